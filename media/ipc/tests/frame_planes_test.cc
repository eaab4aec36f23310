// The plane spans and holder counts a received frame must pass, and the texture alternative read
// back from what its writer wrote.
#include "media/ipc/frame_planes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/media/frame_data_feed.h"
#include "ipc/bindings/runtime/message.h"

namespace media {
namespace {

// Covers the arithmetic that splits a shared memory mapping into planes, the number of texture
// holders accepted for each kind of frame, and the texture alternative written and read back.
// Plane spans list stride, offset and size, and a size runs to the next offset or, for the last
// plane, to the end of the mapping. Refused input must leave the caller's output as it was. The
// last test feeds files from a directory named in the environment.
TEST(FramePlanesTest, SpansRunToTheNextOffsetOrTheMappingsEnd) {
  std::vector<FramePlaneSpan> planes;
  ASSERT_TRUE(ComputeSharedMemoryPlanes({0, 100}, {10, 5}, 150, &planes));
  EXPECT_EQ(planes, (std::vector<FramePlaneSpan>{{10, 0, 100}, {5, 100, 50}}));
  // The fourth stride has no offset to pair with and is ignored. The last plane takes 96 - 80 = 16
  // bytes.
  ASSERT_TRUE(ComputeSharedMemoryPlanes({0, 64, 80}, {8, 4, 4, 99}, 96, &planes));
  EXPECT_EQ(planes.back(), (FramePlaneSpan{4, 80, 16}));
}

TEST(FramePlanesTest, MalformedDescriptionsAreRefused) {
  struct Row {
    const char* what;
    std::vector<uint32_t> offsets;
    std::vector<int32_t> strides;
    uint64_t mapping;
  };
  // Up to three planes are accepted, with at least one stride for each offset. Offsets may not
  // fall, since 60 followed by 40 would give a negative size.
  const Row rows[] = {
      {"four offsets", {0, 10, 20, 30}, {1, 1, 1, 1}, 100},
      {"no offsets", {}, {}, 100},
      {"fewer strides", {0, 50}, {8}, 100},
      {"backwards", {0, 60, 40}, {1, 1, 1}, 100},
      {"past the mapping", {0, 120}, {1, 1}, 100},
      {"first past the mapping", {200}, {1}, 100},
  };
  for (const Row& row : rows) {
    // Starts with one made-up span so that clearing or appending before the refusal would change
    // the count.
    std::vector<FramePlaneSpan> planes = {{1, 2, 3}};
    EXPECT_FALSE(ComputeSharedMemoryPlanes(row.offsets, row.strides, row.mapping, &planes))
        << row.what;
    EXPECT_EQ(planes.size(), 1u) << row.what;  // untouched
  }
}

TEST(FramePlanesTest, HolderCounts) {
  EXPECT_TRUE(IsTextureHolderCountAccepted(VideoFrameDataKind::kTextures, 4));
  EXPECT_FALSE(IsTextureHolderCountAccepted(VideoFrameDataKind::kTextures, 3));
  EXPECT_FALSE(IsTextureHolderCountAccepted(VideoFrameDataKind::kTextures, 5));
  EXPECT_TRUE(IsTextureHolderCountAccepted(VideoFrameDataKind::kGpuBuffer, 2));
  EXPECT_FALSE(IsTextureHolderCountAccepted(VideoFrameDataKind::kGpuBuffer, 5));
}

// The texture alternative as its writer lays it out, read back from the message.
bool RoundTrip(const TextureFrameDataValue& value, TextureFrameDataValue* out) {
  ::ipc::bindings::Message m(0, 0);
  ::ipc::bindings::PayloadFragment fragment{&m};
  // The writer leaves the struct's position in the fragment, and the reader starts there with no
  // validation between, so a refusal is the reader's own.
  SerializeTextureFrameData(value, &fragment);
  ::ipc::bindings::PayloadReader reader(&m);
  return ReadTextureFrameData(reader, fragment.offset, out);
}

// Sets the first and last of the name's bytes, so a shortened or shifted name fails the
// comparison.
TextureHolder Holder(uint8_t first, int8_t name_space, bool verified) {
  TextureHolder holder;
  holder.name[0] = first;
  holder.name[15] = 1;
  holder.sync_token = {verified, name_space, 0x1234, 9};
  holder.texture_target = 0x0de1;
  return holder;
}

TEST(TextureFrameDataTest, FourHoldersAndTheConversionRecordReadBack) {
  TextureFrameDataValue value;
  value.holders = {Holder(1, 1, true), Holder(2, -1, false), TextureHolder{}, Holder(4, 2, true)};
  // Leaves the second holder with a name but a default token, next to a third holder that is
  // default throughout; both must read back equal.
  value.holders[1].sync_token = {};
  value.conversion = TextureConversionInfo{1, 2, 3, 4, 5, 6, 7};
  TextureFrameDataValue read;
  ASSERT_TRUE(RoundTrip(value, &read));
  EXPECT_EQ(read.holders, value.holders);
  EXPECT_EQ(read.conversion, value.conversion);
}

TEST(TextureFrameDataTest, UnverifiedTokensAndOtherCountsAreRefused) {
  TextureFrameDataValue out;
  TextureFrameDataValue value;
  // Default holders are accepted in the test above, so the first holder's token is what refuses
  // here.
  value.holders = {Holder(1, 1, false), {}, {}, {}};  // namespace 1 without its verified bit
  EXPECT_FALSE(RoundTrip(value, &out));
  value.holders = {Holder(1, 1, true), {}, {}};  // three holders
  EXPECT_FALSE(RoundTrip(value, &out));
  // Grows the three holders to five, covering a count above four as well as below.
  value.holders.resize(5);
  EXPECT_FALSE(RoundTrip(value, &out));
  EXPECT_TRUE(out.holders.empty());  // untouched
}

// The harness's inputs: every file of BRONTILE_FRAME_DATA_CORPUS.
TEST(FrameDataCorpusTest, EveryFileReadsWithoutFault) {
  const char* directory = std::getenv("BRONTILE_FRAME_DATA_CORPUS");
  if (directory == nullptr || *directory == '\0') GTEST_SKIP() << "BRONTILE_FRAME_DATA_CORPUS unset";
  // A result of zero fails, so a directory that yields no files cannot pass as a successful run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedFrameData), 0u);
}

}  // namespace
}  // namespace media
