// The command stream's capability records through their pickles and native blobs.
#include "gpu/ipc/capability_records.h"

#include <cstring>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/message.h"

namespace gpu::ipc {
namespace {

// A record whose flags differ from their neighbours where the wire order departs from the
// numbering, so that a swapped pair shows up. The local byte is left at its default because it
// does not travel.
ShortCapabilityRecord SampleShort() {
  ShortCapabilityRecord r;
  r.count_a = 3;
  r.count_b = -4;
  r.flag00 = true;
  r.flag01_to_15[14] = true;
  r.flag16 = true;    // travels after flag 17
  r.flag18_to_22[2] = true;
  r.flag23 = true;    // travels after flags 25 and 26
  r.flag25 = false;
  r.flag26 = true;
  r.value_a = 11;
  r.value_b = 12;
  // Bits 0 to 16 set, one for each format code: the largest mask the reader takes.
  r.format_mask = 0x1ffff;
  r.entries = {{1, 2}, {3, 4}};
  // Keys are in ascending order because the reader sorts them; any other order would not compare
  // equal after the round trip.
  r.entries_by_key = {{-1, {}}, {7, {{5, 6}}}};
  r.text = "capabilities";
  return r;
}

base::Pickle Written(const ShortCapabilityRecord& r) {
  base::Pickle pickle;
  WritePickledShortCapabilities(&pickle, r);
  return pickle;
}

// The i32 values of the pickle up to the format mask, in wire order.
std::vector<int32_t> LeadingInts(const base::Pickle& pickle) {
  // 31 values: two counts, flags 0 to 15, flags 17 and 16, flags 18 to 22, flags 25, 26, 23 and
  // 24, then the two values. Flag 17 is therefore at index 2 + 16 = 18.
  std::vector<int32_t> ints(2 + 16 + 2 + 5 + 4 + 2);
  std::memcpy(ints.data(), pickle.payload(), ints.size() * 4);
  return ints;
}

TEST(CapabilityRecordsTest, ShortRecordRoundTripsWithItsWireOrder) {
  const ShortCapabilityRecord sent = SampleShort();
  base::Pickle pickle = Written(sent);
  const std::vector<int32_t> ints = LeadingInts(pickle);
  EXPECT_EQ(ints[18], 0);  // flag17
  EXPECT_EQ(ints[19], 1);  // flag16
  EXPECT_EQ(ints[25], 0);  // flag25
  EXPECT_EQ(ints[26], 1);  // flag26
  EXPECT_EQ(ints[27], 1);  // flag23
  EXPECT_EQ(ints[28], 0);  // flag24
  EXPECT_EQ(ints[29], 11);

  base::PickleIterator it(pickle);
  ShortCapabilityRecord received;
  // Set to a value the sender does not have, to show that the reader leaves this field alone; it
  // goes back to 0 before the records are compared.
  received.local_byte = 9;
  ASSERT_TRUE(ReadPickledShortCapabilities(&it, &received));
  EXPECT_TRUE(it.AtEnd());
  EXPECT_EQ(received.local_byte, 9);
  received.local_byte = 0;
  EXPECT_EQ(received, sent);
}

TEST(CapabilityRecordsTest, FormatMaskLimit) {
  struct Case {
    int64_t mask;
    bool read;
  };
  // 0x20000 is bit 17 alone, one past the last format. The writer passes such a mask through, and
  // it is the reader that refuses it.
  for (const Case& c : {Case{0x1ffff, true}, Case{0x20000, false}, Case{-1, false}, Case{0, true}}) {
    ShortCapabilityRecord r = SampleShort();
    r.format_mask = c.mask;
    base::Pickle pickle = Written(r);
    base::PickleIterator it(pickle);
    ShortCapabilityRecord out;
    EXPECT_EQ(ReadPickledShortCapabilities(&it, &out), c.read) << c.mask;
  }
  ShortCapabilityRecord defaults;
  EXPECT_TRUE(IsFormatInMask(13, defaults));
  EXPECT_TRUE(IsFormatInMask(4, defaults));
  EXPECT_FALSE(IsFormatInMask(8, defaults));
  // With every bit set, only a range check on the code can make the answer false.
  defaults.format_mask = -1;
  EXPECT_FALSE(IsFormatInMask(17, defaults));  // no bit is looked at
}

// A pickle of the record with its lists replaced by the given raw tail.
base::Pickle WithTail(const std::function<void(base::Pickle*)>& tail) {
  // The head comes from a default record, which the reader accepts, so a failed read is down to
  // the tail.
  ShortCapabilityRecord r;
  base::Pickle full = Written(r);
  base::Pickle pickle;
  // Everything before the entries: 31 i32 values and the 64-bit mask.
  for (int i = 0; i < 31; ++i) {
    int32_t v;
    std::memcpy(&v, full.payload() + 4 * i, 4);
    pickle.WriteInt32(v);
  }
  pickle.WriteInt64(r.format_mask);
  tail(&pickle);
  return pickle;
}

TEST(CapabilityRecordsTest, KeyedEntriesAreSortedAndTheFirstOfAKeyKept) {
  base::Pickle pickle = WithTail([](base::Pickle* p) {
    p->WriteInt32(0);  // no entries
    p->WriteInt32(3);
    // Three keyed lists of one entry each, called A, B and C below: A is key 5 with 10, B is key 3
    // with 20, C is key 5 again with 30. The reader gives B, then A, and drops C.
    for (auto [key, first] : {std::pair{5, 10}, {3, 20}, {5, 30}}) {
      p->WriteInt32(key);
      p->WriteInt32(1);
      p->WriteInt32(first);
      p->WriteInt32(0);
    }
    // The text closes the record, so it has to be present, even empty, for the read to succeed.
    p->WriteString("");
  });
  base::PickleIterator it(pickle);
  ShortCapabilityRecord out;
  ASSERT_TRUE(ReadPickledShortCapabilities(&it, &out));
  ASSERT_EQ(out.entries_by_key.size(), 2u);
  EXPECT_EQ(out.entries_by_key[0].first, 3);
  EXPECT_EQ(out.entries_by_key[0].second[0].first, 20);
  EXPECT_EQ(out.entries_by_key[1].first, 5);
  EXPECT_EQ(out.entries_by_key[1].second[0].first, 10);  // A, not C
}

TEST(CapabilityRecordsTest, CountsAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char* name;
    std::function<void(base::Pickle*)> tail;
  };
  // Each tail breaks one count. 0x10000000 is over the limit by itself, while 0x0fffffff is within
  // it and fails because the pickle has no such number of entries left.
  const Case cases[] = {
      {"entries above the limit", [](base::Pickle* p) { p->WriteInt32(0x10000000); }},
      {"entries negative", [](base::Pickle* p) { p->WriteInt32(-1); }},
      {"entries beyond the bytes", [](base::Pickle* p) { p->WriteInt32(0x0fffffff); }},
      {"pairs negative", [](base::Pickle* p) { p->WriteInt32(0); p->WriteInt32(-1); }},
      {"pairs beyond the bytes", [](base::Pickle* p) { p->WriteInt32(0); p->WriteInt32(0x7fffffff); }},
      {"a pair that fails", [](base::Pickle* p) {
         p->WriteInt32(0);
         p->WriteInt32(1);
         p->WriteInt32(4);
         p->WriteInt32(2);  // two entries claimed, none there
       }},
  };
  for (const Case& c : cases) {
    base::Pickle pickle = WithTail(c.tail);
    base::PickleIterator it(pickle);
    ShortCapabilityRecord out;
    // Filled beforehand so that the checks below can see it survive, even in the last case, where
    // the read fails inside a pair after the pair count was accepted.
    out.entries_by_key = {{1, {{9, 9}}}};
    EXPECT_FALSE(ReadPickledShortCapabilities(&it, &out)) << c.name;
    // The keyed entries stay as they were.
    ASSERT_EQ(out.entries_by_key.size(), 1u) << c.name;
    EXPECT_EQ(out.entries_by_key[0].first, 1) << c.name;
  }
}

TEST(CapabilityRecordsTest, LongRecordKeepsItsLocalValues) {
  LongCapabilityRecord sent;
  // Each group gets its own value, often in its first or last slot, so a group that is skipped,
  // cut short or read out of order breaks the final comparison.
  sent.group_a[17] = 1;
  sent.group_b[0] = 2;
  sent.single = 3;
  sent.eight[7] = 4;
  sent.local_values = {55, 66};
  sent.six_a[5] = 5;
  // The first number needs more than 32 bits, so a narrower trip over the wire would lose part of
  // it.
  sent.pairs[2] = {0x123456789, -6};
  sent.six_b[0] = 7;
  sent.wide_a = -8;
  sent.real = 0.75f;
  sent.three[1] = 9;
  sent.wide_b = 10;
  sent.eleven[0] = 11;
  sent.bools = {true, false, true};
  base::Pickle pickle;
  WritePickledLongCapabilities(&pickle, sent);
  base::PickleIterator it(pickle);
  LongCapabilityRecord received;
  // Some slots of this group default to 1, not 0; this is checked before the read overwrites them.
  EXPECT_EQ(received.eleven[3], 1);
  EXPECT_EQ(received.eleven[10], 1);
  ASSERT_TRUE(ReadPickledLongCapabilities(&it, &received));
  EXPECT_TRUE(it.AtEnd());
  // The local values are not sent, so they keep their defaults and are copied over by hand before
  // the whole records are compared.
  EXPECT_EQ(received.local_values, (std::array<int32_t, 2>{0, 0}));
  received.local_values = sent.local_values;
  EXPECT_EQ(received, sent);

  // Only the first group of 18 is written, so the reader runs out of data at the next field and
  // must return false.
  base::Pickle short_pickle;
  WritePickledIntGroup18(&short_pickle, sent.group_a);
  base::PickleIterator short_it(short_pickle);
  EXPECT_FALSE(ReadPickledLongCapabilities(&short_it, &received));
}

TEST(CapabilityRecordsTest, BlobsReadWithoutWritingTheMessage) {
  ::ipc::bindings::Message m(0, 0);
  ::ipc::bindings::PayloadFragment short_blob{&m};
  SerializeShortCapabilityBlob(SampleShort(), &short_blob);
  ::ipc::bindings::PayloadFragment long_blob{&m};
  SerializeLongCapabilityBlob(LongCapabilityRecord{}, &long_blob);
  // The copy is taken once both blobs are in place, because serializing grows the message. The
  // last check compares it after the successful reads and the refused one.
  const std::vector<uint8_t> before(m.data(), m.data() + m.size());
  ::ipc::bindings::PayloadReader reader(&m);
  ShortCapabilityRecord s;
  LongCapabilityRecord l;
  ASSERT_TRUE(ReadShortCapabilityBlob(reader, short_blob.offset, &s));
  ASSERT_TRUE(ReadLongCapabilityBlob(reader, long_blob.offset, &l));
  EXPECT_EQ(s, SampleShort());
  EXPECT_EQ(l, LongCapabilityRecord{});
  // No blob starts at offset 0, so the read is refused.
  EXPECT_FALSE(ReadShortCapabilityBlob(reader, 0, &s));
  EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), before);
}

}  // namespace
}  // namespace gpu::ipc
