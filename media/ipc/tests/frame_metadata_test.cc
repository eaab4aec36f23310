// The frame metadata record through its 192-byte wire form: the writer's encoding, the validator
// and the reader's rules (presence bits, kept fields, refused and saturated nested values).
#include "media/ipc/frame_metadata.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::ValidationContext;

// Runs the frame metadata record through its generated writer, validator and reader. A test writes
// a record, often patches bytes of the message, then validates and reads it, so a refusal can be
// tied to one of the two stages. Validation covers structure, pointers and the rotation code,
// while negative sizes are caught only on reading. The reader fills the caller's record in place,
// and what it leaves alone there matters as much as what it stores.
Message Write(const FrameMetadataRecord& record) {
  Message m(0, 0);
  PayloadFragment fragment{&m};
  ::ipc::bindings::SerializeFrameMetadataRecord(record, &fragment);
  return m;
}

// Zero means accepted. Claiming starts right after the header, where the 192-byte struct lies.
int32_t Validate(Message& m) {
  ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  ::ipc::bindings::ValidateFrameMetadataPayload(m.payload(), &context);
  return context.error();
}

// Does not validate first and does not reset `*out`, so a record that already holds values shows
// which ones a read keeps.
bool Read(Message& m, FrameMetadataRecord* out) {
  PayloadReader reader(&m);
  return ::ipc::bindings::ReadFrameMetadataRecord(reader, kMessageHeaderSize, out);
}

// The message offset of the nested struct the pointer at payload byte `field` names.
uint64_t Nested(Message& m, uint32_t field) {
  // `field` counts from the payload start, so the header size is added before following the
  // pointer, which is relative to its own position.
  const uint64_t at = kMessageHeaderSize + field;
  const uint64_t offset = WireGet<uint64_t>(m, at);
  return offset == 0 ? 0 : at + offset;
}

// The values differ from one another so that two exchanged fields break the equality check. Some
// flags, such as flag4, stay clear, which leaves gaps in the expected bit bytes where a misplaced
// bit would show.
FrameMetadataRecord FullRecord() {
  FrameMetadataRecord r;
  r.flag1 = true;
  r.time1 = 11;
  r.time2 = -12;
  r.count = 4;
  r.rect1 = Rect{1, 2, 3, 4};
  r.size = Size{640, 480};
  // A negative origin is legal; only a negative width or height is refused.
  r.rect2 = Rect{-5, -6, 7, 8};
  r.value = -99;
  r.flag3 = true;
  r.time3 = 13;
  r.real1 = 1.5;
  r.time4 = 14;
  r.flag5 = true;
  r.transformation = PictureTransform{270, true};
  r.flag7 = true;
  r.flag9 = true;
  r.token = Token128{0x1122334455667788, 0x99aabbccddeeff00};
  r.flag12 = true;
  r.real2 = 2.5;
  r.real3 = -3.5;
  r.real4 = 4.5;
  r.real5 = 5.5;
  r.real6 = 6.5;
  r.time5 = 15;
  r.time6 = 16;
  r.time7 = 17;
  r.real7 = 7.5;
  r.time8 = 18;
  // The lowest int64 checks that an extreme time passes through unchanged.
  r.time9 = std::numeric_limits<int64_t>::min();
  return r;
}

TEST(FrameMetadataTest, FullRecordRoundTrips) {
  const FrameMetadataRecord sent = FullRecord();
  Message m = Write(sent);
  EXPECT_EQ(WireGet<uint32_t>(m, kMessageHeaderSize), 192u);
  EXPECT_EQ(WireGet<uint32_t>(m, kMessageHeaderSize + 4), 0u);
  // flag1, count present, flag3, real1 present, flag5; flag7, flag9, flag12, real2/3 present;
  // real4..7 present.
  EXPECT_EQ(WireGet<uint8_t>(m, kMessageHeaderSize + 8), 0x01 | 0x02 | 0x08 | 0x10 | 0x40);
  // Flags and presence bits share these bytes: flag7, flag9 and flag12 are values, while the top
  // two bits say that real2 and real3 are set.
  EXPECT_EQ(WireGet<uint8_t>(m, kMessageHeaderSize + 9), 0x01 | 0x04 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(WireGet<uint8_t>(m, kMessageHeaderSize + 10), 0x0f);
  EXPECT_EQ(WireGet<uint8_t>(m, kMessageHeaderSize + 11), 0);
  EXPECT_EQ(WireGet<int32_t>(m, kMessageHeaderSize + 12), 4);
  EXPECT_EQ(WireGet<int32_t>(m, kMessageHeaderSize + 56), -99);
  // The i32 at +56 ends here, and the four bytes after it are written as zero.
  EXPECT_EQ(WireGet<int32_t>(m, kMessageHeaderSize + 60), 0);
  EXPECT_EQ(WireGet<double>(m, kMessageHeaderSize + 112), -3.5);
  const uint64_t token = Nested(m, 96);
  ASSERT_NE(token, 0u);
  EXPECT_EQ(WireGet<uint64_t>(m, token + 8), 0x1122334455667788u);  // high first
  const uint64_t transformation = Nested(m, 88);
  // The rotation travels as quarter turns: 270 / 90 = 3.
  EXPECT_EQ(WireGet<uint32_t>(m, transformation + 8), 3u);
  ASSERT_EQ(Validate(m), 0);

  FrameMetadataRecord received;
  ASSERT_TRUE(Read(m, &received));
  EXPECT_EQ(received, sent);
}

TEST(FrameMetadataTest, EmptyRecordTravelsAsBitsAndNulls) {
  FrameMetadataRecord sent;
  sent.value = 7;
  Message m = Write(sent);
  // Absent nested values allocate nothing, so the message is just the header and the 192-byte
  // struct.
  ASSERT_EQ(m.size(), kMessageHeaderSize + 192);  // nothing nested
  for (uint32_t at = 8; at < 192; ++at) {
    // Skips the four bytes of `value`, which has no presence bit and is sent as 7. Every other
    // byte after the struct's own 8-byte header must be zero.
    if (at >= 56 && at < 60) continue;
    EXPECT_EQ(WireGet<uint8_t>(m, kMessageHeaderSize + at), 0) << at;
  }
  ASSERT_EQ(Validate(m), 0);
  FrameMetadataRecord received;
  ASSERT_TRUE(Read(m, &received));
  EXPECT_EQ(received, sent);
}

TEST(FrameMetadataTest, ClearPresenceBitsLeaveTheFieldAsItWas) {
  FrameMetadataRecord sent;
  Message m = Write(sent);
  WirePut<int32_t>(m, kMessageHeaderSize + 12, 55);    // a count without its bit
  WirePut<double>(m, kMessageHeaderSize + 104, 9.0);   // real2 without its bit
  // Overwrites the whole byte, so real2's bit 0x40 stays clear while real3's 0x80 is set. The
  // bytes of real3 are still zero, which must read as a present 0.0 and not as absent.
  WirePut<uint8_t>(m, kMessageHeaderSize + 9, 0x80);   // real3 present, its value 0
  ASSERT_EQ(Validate(m), 0);

  FrameMetadataRecord fresh;
  ASSERT_TRUE(Read(m, &fresh));
  EXPECT_FALSE(fresh.count.has_value());
  EXPECT_FALSE(fresh.real2.has_value());
  ASSERT_TRUE(fresh.real3.has_value());
  EXPECT_EQ(*fresh.real3, 0.0);

  FrameMetadataRecord held;
  held.count = 3;
  held.real2 = 1.0;
  held.local_flag = true;
  held.rect1 = Rect{1, 1, 1, 1};  // a null pointer makes a nested value absent
  held.flag4 = true;              // flags are always copied
  ASSERT_TRUE(Read(m, &held));
  // Neither the 55 on the wire nor an empty value replaces the held 3, because the count's
  // presence bit is clear.
  EXPECT_EQ(held.count, 3);
  EXPECT_EQ(held.real2, 1.0);
  // The read does not touch local_flag, so its earlier value stays.
  EXPECT_TRUE(held.local_flag);
  EXPECT_FALSE(held.rect1.has_value());
  EXPECT_FALSE(held.flag4);
}

TEST(FrameMetadataTest, NestedValuesAreCheckedWhenRead) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  FrameMetadataRecord sent;
  sent.rect1 = Rect{0, 0, 1, 1};
  sent.rect2 = Rect{0, 0, 1, 1};
  sent.size = Size{1, 1};
  struct Case {
    const char* name;
    uint32_t field;   // payload offset of the pointer
    uint32_t member;  // offset inside the nested struct
    int32_t wire;
    bool read;
  };
  // Inside a nested rect, x, y, width and height lie at +8, +12, +16 and +20; inside a size, width
  // and height lie at +8 and +12. Zero is accepted, negative values are not.
  const Case cases[] = {
      {"rect1 width -1", 32, 16, -1, false},
      {"rect1 height -1", 32, 20, -1, false},
      {"rect2 width -1", 48, 16, -1, false},
      {"size width -1", 40, 8, -1, false},
      {"size height -1", 40, 12, -1, false},
      {"size width 0", 40, 8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = Write(sent);
    const uint64_t nested = Nested(m, c.field);
    ASSERT_NE(nested, 0u);
    WirePut<int32_t>(m, nested + c.member, c.wire);
    EXPECT_EQ(Validate(m), 0);  // validation does not look inside the values
    FrameMetadataRecord received;
    EXPECT_EQ(Read(m, &received), c.read);
  }

  // x 1000 below the limit with width 5000 keeps the 1000 up to it; the height is unchanged.
  Message m = Write(sent);
  const uint64_t rect = Nested(m, 32);
  WirePut<int32_t>(m, rect + 8, kMax - 1000);
  WirePut<int32_t>(m, rect + 12, 5);
  WirePut<int32_t>(m, rect + 16, 5000);
  WirePut<int32_t>(m, rect + 20, 7);
  WirePut<int32_t>(m, Nested(m, 40) + 8, 0);
  WirePut<int32_t>(m, Nested(m, 40) + 12, 0);
  FrameMetadataRecord received;
  ASSERT_TRUE(Read(m, &received));
  EXPECT_EQ(received.rect1, (Rect{kMax - 1000, 5, 1000, 7}));
  // A size of zero by zero still reads as present, unlike a null pointer, which makes the value
  // absent.
  EXPECT_EQ(received.size, (Size{0, 0}));
}

TEST(FrameMetadataTest, ValidationRefusals) {
  FrameMetadataRecord sent;
  sent.transformation = PictureTransform{90, false};
  {
    Message m = Write(sent);
    // Codes 0 to 3 stand for 0, 90, 180 and 270 degrees, so 4 is the first one refused.
    WirePut<uint32_t>(m, Nested(m, 88) + 8, 4);  // rotation code outside 0..3
    EXPECT_EQ(Validate(m), 16);
  }
  {
    Message m = Write(sent);
    WirePut<uint64_t>(m, kMessageHeaderSize + 88, 4);  // a pointer that is not 8-aligned
    EXPECT_EQ(Validate(m), 1);
  }
  {
    Message m = Write(sent);
    // This offset is a multiple of 8, so it passes the alignment rule and the error comes from its
    // size alone.
    WirePut<uint64_t>(m, kMessageHeaderSize + 88, uint64_t{1} << 40);  // upper bits set
    EXPECT_EQ(Validate(m), 7);
  }
  {
    Message m = Write(sent);
    // 184 is 192 - 8, still a multiple of 8, so the size is wrong only by being too short.
    WirePut<uint32_t>(m, kMessageHeaderSize, 184);  // shorter than the struct
    EXPECT_NE(Validate(m), 0);
  }
}

TEST(FrameMetadataTest, CorpusRoundTripReadsThroughTheNativeRules) {
  // The round trip is looked up by the validator's name, so the string must match a registered
  // one.
  auto round_trip = ::ipc::bindings::FindMediaBindingsRecordRoundTrip("ValidateFrameMetadataPayload");
  ASSERT_NE(round_trip, nullptr);
  FrameMetadataRecord sent;
  sent.rect1 = Rect{0, 0, 1, 1};
  Message in = Write(sent);
  Message out(0, 0);
  EXPECT_TRUE(round_trip(&in, &out));
  // Sets rect1's width to -1. Validation accepts that, as shown above, so the false result has to
  // come from the reader's own rule.
  WirePut<int32_t>(in, Nested(in, 32) + 16, -1);
  Message refused(0, 0);
  EXPECT_FALSE(round_trip(&in, &refused));
}

}  // namespace
}  // namespace media
