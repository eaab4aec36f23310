// A frame's colour space through its 40-byte payload: the writer's values and arrays, the
// validator's ranges and the reader.
#include "media/ipc/color_space_payload.h"

#include <cstring>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/validation/validation_context.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;


// Sends a colour space through its writer, validator and reader, and damages single fields of
// valid messages to see them refused. Sample() gives values in range and Write() turns them into a
// message whose payload starts right after the header. Validate() returns 0 for an accepted
// payload. The reader is also run on messages the validator refused, so its own checks are tested
// without leaning on validation.
int32_t Validate(Message& m) {
  ::ipc::bindings::ValidationContext context(m.data(), m.size(), m.handle_count(),
                                             m.associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  ::ipc::bindings::ValidateColorSpacePayload(m.payload(), &context);
  return context.error();
}

VideoColorSpace Sample() {
  VideoColorSpace cs;
  cs.primaries = ColorPrimaryId::kBt2020;
  cs.transfer = ColorTransferId::kPq;
  cs.matrix = ColorMatrixId::kBt2020Ncl;
  cs.range = ColorRangeId::kLimited;
  // The values rise by 0.5 from 0, so a swapped or shifted parameter breaks the equality check;
  // index 9 holds 4.5.
  for (size_t i = 0; i < cs.custom_params.size(); ++i) cs.custom_params[i] = 0.5f * i;
  return cs;
}

Message Write(const VideoColorSpace& cs) {
  Message m(0, 0);
  ::ipc::bindings::PayloadFragment fragment{&m};
  SerializeColorSpace(cs, &fragment);
  return m;
}

TEST(ColorSpacePayloadTest, RoundTripWithItsTwoFloatArrays) {
  const VideoColorSpace sent = Sample();
  Message m = Write(sent);
  const uint64_t top = kMessageHeaderSize;
  EXPECT_EQ(WireGet<uint32_t>(m, top), 40u);
  EXPECT_EQ(WireGet<int32_t>(m, top + 12), static_cast<int32_t>(ColorTransferId::kPq));
  // Pointers are relative to their own field, so the field's position is added back to the stored
  // offset.
  const uint64_t matrix = top + 24 + WireGet<uint64_t>(m, top + 24);
  const uint64_t transfer = top + 32 + WireGet<uint64_t>(m, top + 32);
  // Sizes are an 8-byte array header plus 4 bytes per float: 8 + 9 * 4 = 44 and 8 + 7 * 4 = 36.
  EXPECT_EQ(WireGet<uint32_t>(m, matrix), 44u);
  EXPECT_EQ(WireGet<uint32_t>(m, matrix + 4), 9u);
  EXPECT_EQ(WireGet<uint32_t>(m, transfer), 36u);
  EXPECT_EQ(WireGet<uint32_t>(m, transfer + 4), 7u);
  EXPECT_EQ(WireGet<float>(m, transfer + 8), 4.5f);  // the tenth parameter starts the second array
  ASSERT_EQ(Validate(m), 0);
  ::ipc::bindings::PayloadReader reader(&m);
  VideoColorSpace received;
  ASSERT_TRUE(ReadColorSpacePayload(reader, top, &received));
  EXPECT_EQ(received, sent);
}

TEST(ColorSpacePayloadTest, OutOfRangeValuesAreSentAsZeroAndRefusedWhenReceived) {
  VideoColorSpace cs = Sample();
  cs.transfer = static_cast<ColorTransferId>(26);
  cs.matrix = static_cast<ColorMatrixId>(255);  // the media layer's invalid matrix
  Message m = Write(cs);
  // The writer replaces both unusable values with 0, so the message it makes still validates.
  EXPECT_EQ(WireGet<int32_t>(m, kMessageHeaderSize + 12), 0);
  EXPECT_EQ(WireGet<int32_t>(m, kMessageHeaderSize + 16), 0);
  EXPECT_EQ(Validate(m), 0);

  struct Case {
    uint32_t at;
    int32_t value;
  };
  // The rows hit primaries, transfer, matrix and range in turn, each with a value too high, then
  // primaries with a negative one.
  for (const Case& c : {Case{8, 16}, Case{12, 26}, Case{16, 12}, Case{20, 4}, Case{8, -1}}) {
    Message bad = Write(Sample());
    WirePut<int32_t>(bad, kMessageHeaderSize + c.at, c.value);
    EXPECT_EQ(Validate(bad), 16) << c.at;
    ::ipc::bindings::PayloadReader reader(&bad);
    VideoColorSpace out;
    EXPECT_FALSE(ReadColorSpacePayload(reader, kMessageHeaderSize, &out)) << c.at;
  }
  Message bare = Write(Sample());
  // The second array is required: a null pointer gives error 8.
  WirePut<uint64_t>(bare, kMessageHeaderSize + 32, 0);
  EXPECT_EQ(Validate(bare), 8);
  Message short_array = Write(Sample());
  const uint64_t matrix = kMessageHeaderSize + 24 + WireGet<uint64_t>(short_array, kMessageHeaderSize + 24);
  // Only the element count changes, from 9 to 8, while the byte size stays 44. Both arrays have a
  // fixed length, so validator and reader must each refuse it.
  WirePut<uint32_t>(short_array, matrix + 4, 8);
  EXPECT_NE(Validate(short_array), 0);
  ::ipc::bindings::PayloadReader reader(&short_array);
  VideoColorSpace out;
  EXPECT_FALSE(ReadColorSpacePayload(reader, kMessageHeaderSize, &out));
}

}  // namespace
}  // namespace media
