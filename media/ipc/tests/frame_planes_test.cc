// The plane spans and holder counts a received frame must pass.
#include "media/ipc/frame_planes.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(FramePlanesTest, SpansRunToTheNextOffsetOrTheMappingsEnd) {
  std::vector<FramePlaneSpan> planes;
  ASSERT_TRUE(ComputeSharedMemoryPlanes({0, 100}, {10, 5}, 150, &planes));
  EXPECT_EQ(planes, (std::vector<FramePlaneSpan>{{10, 0, 100}, {5, 100, 50}}));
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
  const Row rows[] = {
      {"four offsets", {0, 10, 20, 30}, {1, 1, 1, 1}, 100},
      {"no offsets", {}, {}, 100},
      {"fewer strides", {0, 50}, {8}, 100},
      {"backwards", {0, 60, 40}, {1, 1, 1}, 100},
      {"past the mapping", {0, 120}, {1, 1}, 100},
      {"first past the mapping", {200}, {1}, 100},
  };
  for (const Row& row : rows) {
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

}  // namespace
}  // namespace media
