/*
 * Checks the byte layout of a Pickle and the reads of a PickleIterator over it: an 8-byte header,
 * then values padded to 4 bytes. Values carry no type marks, so reads must follow the order of the
 * writes. A failed read changes neither the output nor the position.
 */
#include "base/pickle.h"

#include <cstring>

#include <gtest/gtest.h>

namespace base {
namespace {

// `at` counts from the start of the header, so the payload begins at 8.
uint32_t Word(const Pickle& p, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}

TEST(PickleTest, LayoutAndRoundTrip) {
  Pickle p;
  EXPECT_EQ(p.size(), 8u);
  p.WriteInt32(-5);
  p.WriteInt64(1ll << 40);
  p.WriteString("abcde");
  p.WriteBool(true);
  p.WriteDouble(0.5);
  p.WriteAttachmentIndex(1);
  // 4 + 8 + (4 + 8) + 4 + 8 + 4 payload bytes, all starting on 4-byte boundaries.
  EXPECT_EQ(p.payload_size(), 40u);
  EXPECT_EQ(Word(p, 0), 40u);
  // 8 header bytes, 4 for the int32 and 8 for the int64 put the length at 20. The text fills bytes
  // 24 to 28, so padding starts at 29.
  EXPECT_EQ(Word(p, 20), 5u);           // the string's length
  EXPECT_EQ(p.data()[29], 0u);          // its padding
  // An index is readable only if it is below this count; index 1 needs at least 2.
  p.set_attachment_count(2);

  PickleIterator it(p);
  int32_t i = 0;
  int64_t l = 0;
  std::string s;
  bool b = false;
  double d = 0;
  uint32_t index = 0;
  EXPECT_TRUE(it.ReadInt32(&i) && it.ReadInt64(&l) && it.ReadString(&s) && it.ReadBool(&b) &&
              it.ReadDouble(&d) && it.ReadAttachmentIndex(&index));
  EXPECT_EQ(i, -5);
  EXPECT_EQ(l, 1ll << 40);
  EXPECT_EQ(s, "abcde");
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(it.AtEnd());
  EXPECT_FALSE(it.ReadInt32(&i));
  EXPECT_EQ(i, -5);
}

TEST(PickleTest, FailedReadsLeaveOutputAndPositionAlone) {
  Pickle p;
  p.WriteUInt32(7);
  // Stored as a length and then the bytes, which is why ReadString can read it below.
  p.WriteData("xy", 2);
  std::string s = "keep";
  PickleIterator it2(p);
  uint32_t u = 0;
  EXPECT_TRUE(it2.ReadUInt32(&u));
  uint32_t index = 3;
  EXPECT_FALSE(it2.ReadAttachmentIndex(&index));  // no attachments
  EXPECT_EQ(index, 3u);
  EXPECT_TRUE(it2.ReadString(&s));  // the position did not move
  EXPECT_EQ(s, "xy");

  // Truncated: the length word says 100.
  uint8_t bytes[16] = {8, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 'a', 'b', 'c', 'd'};
  Pickle t = Pickle::FromBytes(bytes, sizeof bytes);
  // The header's 8 payload bytes match the buffer, so the pickle is valid; the false length inside
  // is found only when the string is read.
  ASSERT_TRUE(t.valid());
  PickleIterator ti(t);
  s = "keep";
  EXPECT_FALSE(ti.ReadString(&s));
  EXPECT_EQ(s, "keep");
  bool b = true;
  uint8_t two[12] = {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  Pickle t2 = Pickle::FromBytes(two, sizeof two);
  PickleIterator bi(t2);
  EXPECT_FALSE(bi.ReadBool(&b));  // only 0 and 1 are bools
  EXPECT_TRUE(b);

  // A header claiming more payload than the bytes hold.
  uint8_t header[8] = {64, 0, 0, 0, 0, 0, 0, 0};
  Pickle bad = Pickle::FromBytes(header, sizeof header);
  EXPECT_FALSE(bad.valid());
  // An iterator may be made over an invalid pickle; its reads then fail.
  PickleIterator bad_it(bad);
  EXPECT_FALSE(bad_it.ReadUInt32(&u));
}

}  // namespace
}  // namespace base
