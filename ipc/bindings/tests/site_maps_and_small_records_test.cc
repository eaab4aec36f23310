// The site-keyed maps, the three-time record and the two-string flag record: golden bytes, round
// trips, the map reading rule (sorted by site, the first of repeated sites kept, null elements
// default, a null map kept), the swap-in read that keeps what it read before a failure, the 64-bit
// array reader, the record list copy and the trace text of an absent value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validators.h"
#include "tracing/core/trace_arg_writer.h"
#include "tracing/proto/heap_buffered.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::I64;
using testing::Put32;
using testing::Put64;
using testing::U64;
using testing::Validate;
using testing::Written;
using Bytes = std::vector<uint8_t>;

Bytes PayloadBytes(const Message& m) { return Bytes(m.data() + kMessageHeaderSize, m.data() + m.size()); }

void Append64(Bytes* b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(ThreeTimeRecordTest, GoldenBytesAndRoundTrip) {
  ThreeTimeRecord record{0x1122334455667788ull, false, true, -1, 0, 1700000000000000};
  Message m = Written(record, SerializeThreeTimeRecord);
  // The 48-byte struct, then the three time structs in order, each pointer relative to its field.
  Bytes want;
  Append32(&want, 48);
  Append32(&want, 0);
  Append64(&want, 0x1122334455667788ull);
  Append64(&want, 0b10);  // B0 clear, B1 set
  Append64(&want, 48 - 24);
  Append64(&want, 64 - 32);
  Append64(&want, 80 - 40);
  for (int64_t t : {int64_t{-1}, int64_t{0}, int64_t{1700000000000000}}) {
    Append32(&want, 16);
    Append32(&want, 0);
    Append64(&want, static_cast<uint64_t>(t));
  }
  EXPECT_EQ(PayloadBytes(m), want);
  EXPECT_EQ(Validate(m, ValidateThreeTimeStruct), 0);
  ThreeTimeRecord back;
  ASSERT_TRUE(ReadThreeTimeRecord(PayloadReader(&m), kMessageHeaderSize, &back));
  EXPECT_EQ(back, record);

  // A missing time is refused by the row and by the reader.
  Put64(&m, kMessageHeaderSize + 32, 0);
  EXPECT_NE(Validate(m, ValidateThreeTimeStruct), 0);
  EXPECT_FALSE(ReadThreeTimeRecord(PayloadReader(&m), kMessageHeaderSize, &back));
}

TEST(TwoStringFlagRecordTest, GoldenBytesRoundTripAndTheStateIsNotCarried) {
  TwoStringFlagRecord record{"ab", "", true, 7};
  Message m = Written(record, SerializeTwoStringFlagRecord);
  Bytes want;
  Append32(&want, 32);
  Append32(&want, 0);
  Append64(&want, 32 - 8);       // S0's array right after the struct
  Append64(&want, 48 - 16);      // S1's after S0's (8 + 2 bytes, padded to 16)
  Append64(&want, 1);            // F in bit 0; the state has no place
  Append32(&want, 8 + 2);
  Append32(&want, 2);
  want.insert(want.end(), {'a', 'b', 0, 0, 0, 0, 0, 0});
  Append32(&want, 8);
  Append32(&want, 0);
  EXPECT_EQ(PayloadBytes(m), want);
  EXPECT_EQ(Validate(m, ValidateTwoStringFlagStruct), 0);

  TwoStringFlagRecord back{"old", "old", false, 0};
  ASSERT_TRUE(ReadTwoStringFlagRecord(PayloadReader(&m), kMessageHeaderSize, &back));
  EXPECT_EQ(back, (TwoStringFlagRecord{"ab", "", true, 1}));
}

TEST(TwoStringFlagRecordTest, AFailedReadLeavesWhatWasReadBeforeIt) {
  TwoStringFlagRecord record{"first", "second", true, 0};
  Message m = Written(record, SerializeTwoStringFlagRecord);
  // The second string's pointer leads past the message.
  Put64(&m, kMessageHeaderSize + 16, 0x10000);
  TwoStringFlagRecord target{"old", "old", true, 5};
  EXPECT_FALSE(ReadTwoStringFlagRecord(PayloadReader(&m), kMessageHeaderSize, &target));
  EXPECT_EQ(target.s0, "first");
  EXPECT_EQ(target.s1, "");
  EXPECT_FALSE(target.flag);
  EXPECT_EQ(target.state, 1u);

  // A struct that is not there at all still leaves an emptied target in state 1.
  Message empty(0, 0);
  target = {"old", "old", true, 5};
  EXPECT_FALSE(ReadTwoStringFlagRecord(PayloadReader(&empty), kMessageHeaderSize, &target));
  EXPECT_EQ(target, (TwoStringFlagRecord{"", "", false, 1}));

  TwoStringFlagRecord a{"a0", "a1", true, 3};
  TwoStringFlagRecord b{"b0", "b1", false, 4};
  SwapTwoStringFlagRecord(a, b);
  EXPECT_EQ(a, (TwoStringFlagRecord{"b0", "b1", false, 3}));
  EXPECT_EQ(b, (TwoStringFlagRecord{"a0", "a1", true, 4}));
}

TEST(SiteMapsRecordTest, GoldenBytesOfAnEmptyMapAndOfOneEntry) {
  SiteMapsRecord empty;
  Message e = Written(empty, SerializeSiteMapsRecord);
  const uint64_t map = Follow(e, kMessageHeaderSize + 8);
  EXPECT_EQ(U64(e, map), 24u);  // header {24, 0}
  for (uint64_t field : {map + 8, map + 16}) {
    const uint64_t array = Follow(e, field);
    EXPECT_EQ(U64(e, array), 8u) << "an empty array {8, 0}";
  }
  EXPECT_EQ(Validate(e, ValidateSiteMapsStruct), 0);

  SiteMapsRecord one;
  one.numbers = {{"https://a.test", -2}};
  Message m = Written(one, SerializeSiteMapsRecord);
  // The record, the empty value map, then the number map: map struct, keys array, the site
  // struct, the origin's text struct and its bytes, the values array.
  const uint64_t numbers = Follow(m, kMessageHeaderSize + 16);
  Bytes got(m.data() + numbers, m.data() + m.size());
  Bytes want;
  Append32(&want, 24);
  Append32(&want, 0);
  Append64(&want, 24 - 8);        // keys array right after the map struct
  Append64(&want, 24 + 16 + 16 + 16 + 24 - 16);  // values after the key's struct and text
  Append32(&want, 16);            // keys {16, 1}
  Append32(&want, 1);
  Append64(&want, 8);             // the site struct right after the array
  Append32(&want, 16);            // site {16, 0}
  Append32(&want, 0);
  Append64(&want, 8);             // its origin's text struct
  Append32(&want, 16);            // text struct {16, 0}
  Append32(&want, 0);
  Append64(&want, 8);
  Append32(&want, 8 + 14);        // "https://a.test"
  Append32(&want, 14);
  for (char c : std::string("https://a.test")) want.push_back(static_cast<uint8_t>(c));
  want.insert(want.end(), {0, 0});
  Append32(&want, 16);            // values {16, 1}
  Append32(&want, 1);
  Append64(&want, static_cast<uint64_t>(int64_t{-2}));
  EXPECT_EQ(got, want);
  EXPECT_EQ(Validate(m, ValidateSiteMapsStruct), 0);
}

TEST(SiteMapsRecordTest, RoundTripAndTheMapRule) {
  SiteMapsRecord record;
  record.values = {{"https://a.test", {1}}, {"https://b.test", {2}}};
  record.numbers = {{"https://a.test", 10}, {"https://c.test", -30}};
  Message m = Written(record, SerializeSiteMapsRecord);
  ASSERT_EQ(Validate(m, ValidateSiteMapsStruct), 0);
  SiteMapsRecord back;
  ASSERT_TRUE(ReadSiteMapsRecord(PayloadReader(&m), kMessageHeaderSize, &back));
  EXPECT_EQ(back, record);

  // Written as given: unsorted, a site twice. Read sorted, the first value of a site kept, and
  // whatever the target held before replaced.
  SiteMapsRecord unsorted;
  unsorted.values = {{"https://z.test", {1}}, {"https://a.test", {2}}, {"https://z.test", {3}}};
  unsorted.numbers = {{"https://z.test", 1}, {"https://z.test", 2}, {"https://m.test", 3}};
  Message u = Written(unsorted, SerializeSiteMapsRecord);
  EXPECT_EQ(Validate(u, ValidateSiteMapsStruct), 0);
  SiteMapsRecord read;
  read.values = {{"https://old.test", {9}}};
  read.numbers = {{"https://old.test", 9}};
  ASSERT_TRUE(ReadSiteMapsRecord(PayloadReader(&u), kMessageHeaderSize, &read));
  EXPECT_EQ(read.values, (std::vector<std::pair<std::string, EngineRecordBox>>{{"https://a.test", {2}},
                                                                              {"https://z.test", {1}}}));
  EXPECT_EQ(read.numbers, (SiteInt64Map{{"https://m.test", 3}, {"https://z.test", 1}}));

  // A null key or value element reads as a default one (the row refuses it; the reader is safe).
  const uint64_t map = Follow(u, kMessageHeaderSize + 8);
  Put64(&u, Follow(u, map + 8) + 8 + 8, 0);    // key 1
  Put64(&u, Follow(u, map + 16) + 8, 0);       // value 0
  ASSERT_TRUE(ReadSiteMapsRecord(PayloadReader(&u), kMessageHeaderSize, &read));
  EXPECT_EQ(read.values, (std::vector<std::pair<std::string, EngineRecordBox>>{{"", {2}},
                                                                              {"https://z.test", {}}}));

  // Unequal key and value counts are refused by the row and by the reader.
  Put32(&u, Follow(u, map + 8) + 4, 2);
  EXPECT_NE(Validate(u, ValidateSiteMapsStruct), 0);
  EXPECT_FALSE(ReadSiteMapsRecord(PayloadReader(&u), kMessageHeaderSize, &read));
}

TEST(SiteMapsRecordTest, ANullMapLeavesTheTargetAsItWas) {
  Message m(0, 0);
  const uint32_t field = AllocateBlock(&m, 16);
  SiteInt64Map numbers = {{"https://kept.test", 1}};
  ASSERT_TRUE(ReadSiteInt64Map(PayloadReader(&m), field + 8, &numbers));
  EXPECT_EQ(numbers, (SiteInt64Map{{"https://kept.test", 1}}));
  std::vector<std::pair<std::string, EngineRecordBox>> values = {{"https://kept.test", {5}}};
  ASSERT_TRUE(ReadSiteValueMap<EngineRecordBox>(PayloadReader(&m), field + 8, &values, ReadEngineRecordBox));
  EXPECT_EQ(values.size(), 1u);
}

TEST(Int64ArrayTest, ReplacesAListOfAnotherSizeAndCopiesInOrder) {
  Message m(0, 0);
  const uint32_t holder = AllocateBlock(&m, 24);
  const uint32_t array = AllocateElementArray(&m, 3, 8);
  for (int i = 0; i < 3; ++i) Put64(&m, array + 8 + i * 8, static_cast<uint64_t>(int64_t{-1} - i));
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  const uint32_t none = AllocateElementArray(&m, 0, 8);
  LinkPointer(&m, holder + 16, PayloadFragment{&m, none});

  std::vector<int64_t> list = {7};
  ASSERT_TRUE(DeserializeInt64Array(PayloadReader(&m), holder + 8, &list));
  EXPECT_EQ(list, (std::vector<int64_t>{-1, -2, -3}));
  ASSERT_TRUE(DeserializeInt64Array(PayloadReader(&m), holder + 16, &list));
  EXPECT_TRUE(list.empty());
  // A count that runs past the message is refused.
  Put32(&m, array + 4, 1000);
  EXPECT_FALSE(DeserializeInt64Array(PayloadReader(&m), holder + 8, &list));
}

TEST(RecordListTest, CopiesTheRangeInOrder) {
  const std::vector<ThreeTimeRecord> source = {{1, true, false, 1, 2, 3}, {2, false, true, 4, 5, 6}};
  std::vector<ThreeTimeRecord> copy = {{9, true, true, 9, 9, 9}};
  CopyRecordList(&copy, source.data(), source.data() + source.size());
  EXPECT_EQ(copy, source);
  CopyRecordList(&copy, source.data(), source.data());
  EXPECT_TRUE(copy.empty());
}

Bytes TraceBytes(const std::optional<std::string>& value) {
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  TraceOptionalValueText(&writer, value);
  return message.SerializeAsArray();
}

TEST(TraceValueTextTest, AnAbsentValueIsANullPointerNotAnEmptyString) {
  EXPECT_EQ(TraceBytes(std::nullopt), (Bytes{0x38, 0x00}));
  EXPECT_EQ(TraceBytes(std::string()), (Bytes{0x32, 0x00}));
  EXPECT_EQ(TraceBytes(std::string("https://a.test")),
            (Bytes{0x32, 14, 'h', 't', 't', 'p', 's', ':', '/', '/', 'a', '.', 't', 'e', 's', 't'}));
}

// The corpus files of these records (BRONTILE_WRITE_CORPUS names the directory).
TEST(SiteMapsAndSmallRecordsCorpus, DISABLED_WriteCorpus) {
  const auto write = testing::WriteCorpusFile;
  ThreeTimeRecord times{5, true, true, -1, 0, 1700000000000000};
  write("times.ValidateThreeTimeStruct.e0", Written(times, SerializeThreeTimeRecord));
  TwoStringFlagRecord strings{"first", "second", true, 0};
  write("strings.ValidateTwoStringFlagStruct.e0", Written(strings, SerializeTwoStringFlagRecord));
  SiteMapsRecord maps;
  maps.values = {{"https://a.test", {1}}, {"https://b.test", {2}}};
  maps.numbers = {{"https://a.test", -1}, {"https://c.test", 3}};
  write("maps.ValidateSiteMapsStruct.e0", Written(maps, SerializeSiteMapsRecord));
  SiteMapsRecord empty;
  write("empty.ValidateSiteMapsStruct.e0", Written(empty, SerializeSiteMapsRecord));
  // Sites out of order and one twice: valid on the wire, sorted and deduplicated as read.
  SiteMapsRecord unsorted;
  unsorted.values = {{"https://z.test", {1}}, {"https://a.test", {2}}, {"https://z.test", {3}}};
  unsorted.numbers = {{"https://z.test", 1}, {"https://z.test", 2}, {"https://m.test", 3}};
  write("unsorted.ValidateSiteMapsStruct.e0", Written(unsorted, SerializeSiteMapsRecord));
}

}  // namespace
}  // namespace ipc::bindings
