// The response-side records: golden bytes of the load timing and completion status, the readers'
// rules (null elements, resizing, integer-keyed maps, absent optionals, unions), pickled values
// read without writing the message, and a truncated pickle refused once at the stub.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/context_params.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::I64;
using testing::Put32;
using testing::Put64;
using testing::U64;
using testing::Validate;
using testing::Written;

// Offsets are absolute in the message: the header takes 32 bytes, so the record starts at 32 and
// its field N lies at 32 + N. The golden checks go straight to the bytes, because a round trip
// alone would miss a writer and a reader that agree on the same wrong layout.
TEST(ResponseRecordsTest, LoadTimingGoldenBytes) {
  LoadTimingRecord zero;
  Message m = Written(zero, SerializeLoadTimingRecord);
  // 152 + 16 x 16 + 56 + 6 x 16: every time struct and the sub-struct allocated, none null.
  EXPECT_EQ(m.size() - 32, 560u);
  // The range covers 17 pointers, (144 - 16) / 8 + 1: the 16 times plus the sub-struct at 48. Even
  // an all-default record must set them.
  for (uint64_t field = 16; field <= 144; field += 8) EXPECT_NE(U64(m, 32 + field), 0u) << field;
  const uint64_t sub = Follow(m, 32 + 48);
  for (uint64_t field = 8; field <= 48; field += 8) EXPECT_NE(U64(m, sub + field), 0u) << field;
  EXPECT_EQ(Validate(m, ValidateTimingStruct152), 0);

  // Fields 16 to 19 sit between 4 and 5 natively, but at 120 to 144 on the wire, whose times
  // follow the field numbers in the buffer.
  LoadTimingRecord t = testing::FullTiming();
  // Distinct values, so that two times swapped on the wire would show up as the wrong number at an
  // offset.
  t.time5 = 55;
  t.time6 = 66;
  t.time16 = 1616;
  t.time19 = 1919;
  Message full = Written(t, SerializeLoadTimingRecord);
  // Two steps: the field at 32 holds a pointer, and the time struct it leads to keeps its value at
  // 8, behind an 8-byte struct header.
  EXPECT_EQ(I64(full, Follow(full, 32 + 32) + 8), 55);
  EXPECT_EQ(I64(full, Follow(full, 32 + 40) + 8), 66);
  EXPECT_EQ(I64(full, Follow(full, 32 + 120) + 8), 1616);
  EXPECT_EQ(I64(full, Follow(full, 32 + 144) + 8), 1919);
  // Field 112 is time15 and field 120 is time16, so this compares where their structs were
  // allocated, not where their pointers sit.
  EXPECT_LT(Follow(full, 32 + 112), Follow(full, 32 + 120));
  // The struct of time6 is 16 bytes long, and the sub-struct starts right where it ends.
  // Allocating the sub-struct before or after all the times would break this.
  EXPECT_EQ(Follow(full, 32 + 40) + 16, Follow(full, 32 + 48));  // the sub-struct in place of 7
  // The flag is bit 0 of the byte at 8, the first one after the struct header.
  EXPECT_TRUE(full.data()[32 + 8] & 1);
  PayloadReader reader(&full);
  LoadTimingRecord read;
  ASSERT_TRUE(ReadLoadTimingRecord(reader, 32, &read));
  EXPECT_EQ(read, t);
}

// The three offsets hold pointers to optional parts: 0 stands for absent, and the validator
// accepts both forms.
TEST(ResponseRecordsTest, CompletionStatusWithAndWithoutOptionals) {
  LoadCompletionStatus bare;
  Message m = Written(bare, SerializeLoadCompletionStatus);
  for (uint64_t field : {56, 72, 80}) EXPECT_EQ(U64(m, 32 + field), 0u) << field;
  EXPECT_EQ(Validate(m, ValidateCompletionStatus), 0);

  LoadCompletionStatus full = testing::FullStatus();
  Message f = Written(full, SerializeLoadCompletionStatus);
  EXPECT_EQ(Validate(f, ValidateCompletionStatus), 0);
  for (uint64_t field : {56, 72, 80}) EXPECT_NE(U64(f, 32 + field), 0u) << field;
  PayloadReader reader(&f);
  LoadCompletionStatus read;
  ASSERT_TRUE(ReadLoadCompletionStatus(reader, 32, &read));
  EXPECT_EQ(read, full);
  // Reading the bare one over it drops every optional again.
  PayloadReader bare_reader(&m);
  // The target still holds the full status here. A reader that merely skipped null pointers would
  // leave its optionals engaged and fail the comparison below.
  ASSERT_TRUE(ReadLoadCompletionStatus(bare_reader, 32, &read));
  EXPECT_EQ(read, bare);
}

// The target record is reused across three reads, so the optional goes from present to absent and
// back to present in the same object.
TEST(ResponseRecordsTest, ObservedResponseAndRequestInfoValidateAndReadBack) {
  ObservedResponseRecord observed = testing::FullObserved();
  Message m = Written(observed, SerializeObservedResponseRecord);
  EXPECT_EQ(Validate(m, ValidateStruct96JA), 0);
  PayloadReader reader(&m);
  ObservedResponseRecord read;
  ASSERT_TRUE(ReadObservedResponseRecord(reader, 32, &read));
  EXPECT_EQ(read, observed);

  // Absent optional record: null at 80; read into a record that had one, it is dropped; read
  // present into one without, it is engaged.
  ObservedResponseRecord without = observed;
  without.native_record.reset();
  Message w = Written(without, SerializeObservedResponseRecord);
  EXPECT_EQ(U64(w, 32 + 80), 0u);
  PayloadReader w_reader(&w);
  ASSERT_TRUE(ReadObservedResponseRecord(w_reader, 32, &read));
  EXPECT_FALSE(read.native_record.has_value());
  // The first reader can be used again because it is handed an offset with each call; the earlier
  // read consumed nothing.
  ASSERT_TRUE(ReadObservedResponseRecord(reader, 32, &read));
  EXPECT_EQ(read.native_record, testing::FullNativeRecord());

  RequestInfoRecord info = testing::FullInfo();
  Message i = Written(info, SerializeRequestInfoRecord);
  EXPECT_EQ(Validate(i, ValidateStruct48JC), 0);
  PayloadReader i_reader(&i);
  RequestInfoRecord info_read;
  ASSERT_TRUE(ReadRequestInfoRecord(i_reader, 32, &info_read));
  EXPECT_EQ(info_read, info);
}

// The validity member has no field on the wire: it decides whether an element is written at all,
// and the reader rebuilds it from whether the pointer is null.
TEST(ResponseRecordsTest, StringPairEntriesNullForEmpty) {
  std::vector<StringPairEntry> entries = {{"a", "b", 1}, {"", "", 0}, {"", "", 1}};
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeRecordPointerArray(
      entries, &f, [](const StringPairEntry& e) { return e.validity != 0; },
      SerializeStringPairEntry);
  // The array has an 8-byte header, so its three element pointers lie at 8, 16 and 24 from here.
  const uint64_t array = f.offset;
  EXPECT_EQ(U64(m, array + 16), 0u);  // validity 0: a null element
  const uint64_t empty = Follow(m, array + 24);
  ASSERT_NE(empty, 0u);  // validity 1 with two empty strings: a struct, two empty byte arrays
  EXPECT_NE(Follow(m, empty + 8), 0u);
  EXPECT_NE(Follow(m, empty + 16), 0u);

  // The reader sets validity 1 for what it read and resets null elements to empty, validity 0.
  Message holder(0, 0);
  // The array reader expects the offset of a pointer to the array, while the writer above produced
  // the bare array. The holder supplies that pointer field in front of a copy.
  const uint32_t field = holder.Allocate(8);
  const uint32_t copy = holder.Allocate(m.size() - array);
  // The copy moves the array from 32 to 40. Its element pointers still lead to the right structs
  // because they are relative, and because everything from the array to the end of the message
  // moves together.
  std::memcpy(holder.data() + copy, m.data() + array, m.size() - array);
  LinkOffset(&holder, field, copy);
  // Stale contents for the three outcomes: slot 0 is overwritten, slot 1 is cleared by its null
  // element, and slot 2 goes from validity 0 to 1 though both of its strings read as empty.
  std::vector<StringPairEntry> read = {{"x", "y", 1}, {"old", "old", 1}, {"z", "z", 0}};
  PayloadReader reader(&holder);
  ASSERT_TRUE(ReadRecordPointerArray<NullElement::kReset>(reader, field, &read,
                                                          ReadStringPairEntry));
  EXPECT_EQ(read, entries);
}

// An 80-byte keyed-lists payload from its record, with `edit` applied to the bytes.
KeyedListsRecord ReadKeyed(KeyedListsRecord source, KeyedListsRecord target, bool* ok,
                           void (*edit)(Message*) = nullptr) {
  // The target comes back even when the read fails, so a caller must look at *ok before trusting
  // the contents.
  Message m = Written(source, SerializeKeyedListsRecord);
  // The edit has to run between writing and reading; it patches the finished bytes, since the
  // writer would not produce mismatched counts by itself.
  if (edit) edit(&m);
  PayloadReader reader(&m);
  *ok = ReadKeyedListsRecord(reader, 32, &target);
  return target;
}

TEST(ResponseRecordsTest, KeyedListsMapsOptionalsAndOwnedList) {
  KeyedListsRecord source;
  // Written as given, out of order and with a duplicate: the reader sorts and keeps the first.
  source.strings_by_key = {{5, "a"}, {2, "b"}, {5, "c"}};
  ListsAndFlagsRecord lists;
  // A list with one record and one null element; the comparison with lists further down shows that
  // the null survives the trip.
  lists.three_strings = {ThreeStringRecord{"s1", "s2", -1, "s3", true, false}, std::nullopt};
  lists.strings = {"l"};
  lists.values = {"https://v.test/", std::nullopt};
  lists.l1 = lists.l11 = true;
  source.lists_by_key = {{-3, lists}, {-7, ListsAndFlagsRecord{}}};
  source.three_strings = ThreeStringRecord{};
  source.two_values = StringWithTwoValues{"t", 0, 1, 1};
  source.strings = {"x", "y"};
  bool ok = false;
  KeyedListsRecord read = ReadKeyed(source, KeyedListsRecord{}, &ok);
  ASSERT_TRUE(ok);
  using StringMap = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(read.strings_by_key, (StringMap{{2, "b"}, {5, "a"}}));
  ASSERT_EQ(read.lists_by_key.size(), 2u);
  EXPECT_EQ(read.lists_by_key[0].first, -7);  // signed order
  // Index 1 is key -3, which was written first and ends up behind -7.
  EXPECT_EQ(read.lists_by_key[1].second, lists);
  ASSERT_TRUE(read.three_strings.has_value());
  EXPECT_EQ(read.three_strings->number, -1);  // the default, kept through the wire
  EXPECT_EQ(read.two_values, source.two_values);

  // An absent string-with-two-values reads as "", 1, 0, presence 0; a null list pointer at 64
  // drops the list the target held.
  KeyedListsRecord held;
  // Both members are filled beforehand, so the checks below can tell a reset by the reader from a
  // member that was simply never touched.
  held.flagged_list = FlaggedStringList{{"kept?"}, true, true};
  held.two_values = StringWithTwoValues{"old", 4, 5, 1};
  KeyedListsRecord empty_source;
  read = ReadKeyed(empty_source, std::move(held), &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(read.flagged_list.has_value());
  EXPECT_EQ(read.two_values.text, "");
  // The value for an absent struct is 1, not 0, so clearing the member to zeros would not be
  // enough.
  EXPECT_EQ(read.two_values.first, 1u);
  EXPECT_EQ(read.two_values.second, 0u);
  EXPECT_EQ(read.two_values.presence, 0u);
  EXPECT_FALSE(read.three_strings.has_value());

  // Key and value counts that differ, or a count past its array, fail the read.
  source.strings_by_key = {{1, "a"}, {2, "b"}};
  read = ReadKeyed(source, KeyedListsRecord{}, &ok, [](Message* m) {
    // A map is a struct of two pointers, keys at 8 and values at 16, and an array header holds its
    // byte size at 0 and its element count at 4. The edit changes the key count from 2 to 1 and
    // leaves the byte size alone.
    const uint64_t map = Follow(*m, 32 + 16);
    Put32(m, Follow(*m, map + 8) + 4, 1);  // one key, two values
  });
  EXPECT_FALSE(ok);
  read = ReadKeyed(source, KeyedListsRecord{}, &ok, [](Message* m) {
    const uint64_t map = Follow(*m, 32 + 16);
    // The value array was written with 2 elements, so a reader that trusted the count of 1000
    // would run far past its end.
    Put32(m, Follow(*m, map + 16) + 4, 1000);  // more values than the array holds
  });
  EXPECT_FALSE(ok);
}

// Keys as the writer gave them, read sorted with the first of a repeated key kept: keys already in
// order are taken as they come, so an order that breaks only at the last key must still be sorted.
TEST(ResponseRecordsTest, KeyedMapsReadSortedWhateverTheOrderOfTheirKeys) {
  using StringMap = std::vector<std::pair<int32_t, std::string>>;
  // The pairs in wire order, and what the reader must make of them.
  struct Case {
    StringMap written;
    StringMap read;
  };
  // The last three cases cover the breaks in the order. In -2, 3, 3 the repeat is the final key,
  // so "c" is dropped; in -2, 3, 1 the final key has to move between the others; in 3, 3, 9 the
  // repeat comes first and a larger key still follows. Key -2 staying in front of 1 also needs a
  // signed comparison.
  const Case cases[] = {
      {{}, {}},
      {{{4, "a"}}, {{4, "a"}}},
      {{{-2, "a"}, {3, "b"}, {9, "c"}}, {{-2, "a"}, {3, "b"}, {9, "c"}}},
      {{{-2, "a"}, {3, "b"}, {3, "c"}}, {{-2, "a"}, {3, "b"}}},
      {{{-2, "a"}, {3, "b"}, {1, "c"}}, {{-2, "a"}, {1, "c"}, {3, "b"}}},
      {{{3, "a"}, {3, "b"}, {9, "c"}}, {{3, "a"}, {9, "c"}}},
  };
  for (const Case& c : cases) {
    KeyedListsRecord source;
    source.strings_by_key = c.written;
    KeyedListsRecord held;
    // An old entry under a key that none of the cases uses. It must be gone after each read,
    // including the one of an empty map.
    held.strings_by_key = {{7, "held"}};
    bool ok = false;
    EXPECT_EQ(ReadKeyed(source, std::move(held), &ok).strings_by_key, c.read);
    EXPECT_TRUE(ok);
  }
}

TEST(ResponseRecordsTest, ArrayResizeRulesKeepStorageOnEqualCounts) {
  // Builds a message whose payload is a bare int32 array at 32: an 8-byte header, then 4 bytes per
  // value. The int32 readers below are given the offset of the array itself, not of a pointer to
  // it.
  auto numbers = [](const std::vector<int32_t>& values) {
    Message m(0, 0);
    const uint32_t array = AllocateElementArray(&m, values.size(), 4);
    // An empty vector may return a null data pointer, which must not be passed to memcpy even for
    // 0 bytes.
    if (!values.empty()) std::memcpy(m.data() + array + 8, values.data(), values.size() * 4);
    return m;
  };
  Message none = numbers({});
  PayloadReader none_reader(&none);
  std::vector<int32_t> three = {1, 2, 3};
  ASSERT_TRUE(ReadInt32ArrayIntoNewVector(none_reader, 32, &three));
  EXPECT_TRUE(three.empty());

  Message m = numbers({5, 6, 7});
  PayloadReader reader(&m);
  std::vector<int32_t> same = {0, 0, 0};
  // Remembered so that the check after the read can tell reuse of the buffer from a new one with
  // the same contents.
  const int32_t* storage = same.data();
  ASSERT_TRUE(ReadInt32ArrayIntoNewVector(reader, 32, &same));
  EXPECT_EQ(same.data(), storage);
  EXPECT_EQ(same, (std::vector<int32_t>{5, 6, 7}));
  // One element against three in the message: here the counts differ, so the vector has to grow.
  std::vector<int32_t> one = {9};
  ASSERT_TRUE(DeserializeInt32Array(reader, 32, &one));
  EXPECT_EQ(one, (std::vector<int32_t>{5, 6, 7}));

  // Record arrays: keep leaves a null slot as it was, empty clears it, a count of 0 empties.
  std::vector<std::optional<ThreeStringRecord>> records = {ThreeStringRecord{"a"}, std::nullopt};
  Message r(0, 0);
  // Unlike the int32 readers, the record array reader follows a pointer, so a field is reserved
  // first and linked once the array exists.
  const uint32_t field = r.Allocate(8);
  PayloadFragment f{&r};
  SerializeRecordPointerArray(records, &f, SerializeThreeStringRecord);
  LinkPointer(&r, field, f);
  PayloadReader r_reader(&r);
  std::vector<ThreeStringRecord> kept = {ThreeStringRecord{"x"}, ThreeStringRecord{"y"}};
  ASSERT_TRUE(ReadRecordPointerArray<NullElement::kKeep>(r_reader, field, &kept,
                                                         ReadThreeStringRecord));
  EXPECT_EQ(kept[0].s1, "a");
  // The message has a null element in slot 1. The counts are equal, so the old record is still in
  // that slot and is left there.
  EXPECT_EQ(kept[1].s1, "y");
  // The reverse of the source: slot 0 must become engaged with "a" and slot 1 must lose its "y",
  // which makes the result equal to records.
  std::vector<std::optional<ThreeStringRecord>> emptied = {std::nullopt,
                                                           ThreeStringRecord{"y"}};
  ASSERT_TRUE(ReadRecordPointerArray<NullElement::kEmpty>(r_reader, field, &emptied,
                                                          ReadThreeStringRecord));
  EXPECT_EQ(emptied, records);
}

TEST(ResponseRecordsTest, UrlArraysKeepWhatANullElementCovers) {
  const std::vector<std::string> urls = {"https://a.test/", "https://b.test/"};
  Message m(0, 0);
  const uint32_t field = m.Allocate(8);
  PayloadFragment f{&m};
  SerializeUrlArray(urls, &f);
  LinkPointer(&m, field, f);
  // Element pointers start behind the 8-byte array header, so the second one is at 8 + 8 = 16.
  // Zeroing it makes the element null.
  std::memset(m.data() + f.offset + 16, 0, 8);  // the second element null
  PayloadReader reader(&m);
  std::vector<std::string> fresh;
  ASSERT_TRUE(ReadUrlArray(reader, field, &fresh));
  // The vector was empty and grew to two elements, so the slot under the null element holds a new,
  // empty string.
  EXPECT_EQ(fresh, (std::vector<std::string>{"https://a.test/", ""}));
  std::vector<std::string> held = {"https://old.test/", "https://kept.test/"};
  ASSERT_TRUE(ReadUrlArray(reader, field, &held));
  // With two elements on both sides nothing is rebuilt, so the slot under the null element shows
  // its old URL. A caller that reuses a vector must expect such leftovers.
  EXPECT_EQ(held, (std::vector<std::string>{"https://a.test/", "https://kept.test/"}));
}

TEST(ResponseRecordsTest, UnionReaders) {
  // Lays out a union by hand: its size of 16 at 0, the tag at 4, and at 8 either the value itself
  // or a pointer. This allows tags and data that the writers would not give.
  auto union_of = [](uint32_t tag, uint64_t data) {
    Message m(0, 0);
    const uint32_t at = m.Allocate(16);
    Put32(&m, at, 16);
    Put32(&m, at + 4, tag);
    Put64(&m, at + 8, data);
    return m;
  };
  // Tag 0 carries the flag in the data word itself. The value 3 is binary 11, so a bit besides bit
  // 0 is set too.
  Message flag = union_of(0, 3);
  PayloadReader flag_reader(&flag);
  // Null at first: the reader creates the object. Later reads go into the same pointer, which
  // shows what a failed read leaves behind.
  std::unique_ptr<FlagRecordOrStringUnion> u;
  ASSERT_TRUE(ReadFlagRecordOrStringUnion(flag_reader, 32, &u));
  EXPECT_EQ(u->tag, 0);
  EXPECT_TRUE(u->flag);  // only bit 0 counts
  const FlagRecordOrStringUnion* before = u.get();
  Message unknown = union_of(3, 0);
  PayloadReader unknown_reader(&unknown);
  // Tag 3 names no alternative. The read fails before it touches the target, so both the object
  // and its flag are as they were.
  EXPECT_FALSE(ReadFlagRecordOrStringUnion(unknown_reader, 32, &u));
  EXPECT_EQ(u.get(), before);
  EXPECT_TRUE(u->flag);

  // The other alternatives through their writers.
  for (int tag : {1, 2}) {
    FlagRecordOrStringUnion value;
    value.tag = tag;
    // Both the record and the text are filled in each round, so the tag alone decides which of
    // them is written. The target still holds the alternative of the round before.
    value.record = std::make_unique<UnionTextRecord>(UnionTextRecord{"record"});
    value.text = "text";
    Message m(0, 0);
    const uint32_t at = m.Allocate(16);
    SerializeFlagRecordOrStringUnion(value, &m, at);
    PayloadReader reader(&m);
    ASSERT_TRUE(ReadFlagRecordOrStringUnion(reader, at, &u));
    EXPECT_EQ(u->tag, tag);
    EXPECT_EQ(tag == 1 ? u->record->text : u->text, tag == 1 ? "record" : "text");
  }
  // A string alternative with a null pointer is refused.
  Message null_text = union_of(2, 0);
  PayloadReader null_reader(&null_text);
  EXPECT_FALSE(ReadFlagRecordOrStringUnion(null_reader, 32, &u));

  StringPairOrEngineRecordUnion pair;
  pair.pair = {"name", "value"};
  Message p(0, 0);
  const uint32_t at = p.Allocate(16);
  SerializeStringPairOrEngineRecordUnion(pair, &p, at);
  PayloadReader p_reader(&p);
  std::unique_ptr<StringPairOrEngineRecordUnion> pu;
  ASSERT_TRUE(ReadStringPairOrEngineRecordUnion(p_reader, at, &pu));
  EXPECT_EQ(pu->pair, pair.pair);
  // Overwrites the tag of the written union with 2, which this union does not know. The pointer
  // behind it is still good, so the tag is what makes the read fail.
  Put32(&p, at + 4, 2);
  EXPECT_FALSE(ReadStringPairOrEngineRecordUnion(p_reader, at, &pu));
  EXPECT_EQ(pu->pair, pair.pair);
}

TEST(ResponseRecordsTest, PickledReadsNeverWriteTheMessage) {
  LoadCompletionStatus status = testing::FullStatus();
  Message m = Written(status, SerializeLoadCompletionStatus);
  // A full copy of the bytes. Unpickling in place, or fixing up a pointer during the read, would
  // show as a difference afterwards.
  const std::vector<uint8_t> before(m.data(), m.data() + m.size());
  PayloadReader reader(&m);
  for (int i = 0; i < 2; ++i) {  // twice: nothing of the first read is left behind
    std::optional<PickledNativeRecord> record;
    ASSERT_TRUE(ReadOptionalPickledRecordField(reader, 32 + 72, &record));
    EXPECT_EQ(record, testing::FullNativeRecord());
  }
  EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), before);

  // Truncated: the array claims fewer bytes than the pickle needs.
  const uint64_t array = Follow(m, Follow(m, 32 + 72) + 8);
  // Byte size and count are changed together, 8 + 6 = 14 and 6, so the array header still agrees
  // with itself. What fails is the unpickling, not a check of the array.
  Put32(&m, array, 8 + 6);
  Put32(&m, array + 4, 6);
  // Taken after the edit, because the message now differs from the first copy on purpose.
  const std::vector<uint8_t> truncated(m.data(), m.data() + m.size());
  std::optional<PickledNativeRecord> record;
  EXPECT_FALSE(ReadOptionalPickledRecordField(reader, 32 + 72, &record));
  EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), truncated);

  // A pickled value straight in a byte array.
  Message v(0, 0);
  const uint32_t field = v.Allocate(8);
  PayloadFragment f{&v};
  SerializePickledValue(int32_t{-77}, &f);
  LinkPointer(&v, field, f);
  const std::vector<uint8_t> v_before(v.data(), v.data() + v.size());
  PayloadReader v_reader(&v);
  int32_t value = 0;
  ASSERT_TRUE(ReadPickledValue(v_reader, field, &value));
  EXPECT_EQ(value, -77);
  EXPECT_EQ(std::vector<uint8_t>(v.data(), v.data() + v.size()), v_before);
  // Two bytes of content cannot hold a pickled int32, which needs at least four. The failed read
  // leaves the earlier value in place.
  Put32(&v, f.offset, 8 + 2);
  Put32(&v, f.offset + 4, 2);
  EXPECT_FALSE(ReadPickledValue(v_reader, field, &value));
  EXPECT_EQ(value, -77);
}

// Runs on the endpoint's thread while the test waits on its own, hence the atomics. Echo hands its
// arguments straight back; the other two methods count their calls, so a refused message that was
// delivered anyway would show in the count.
class CountingEcho : public TestRecordEcho {
 public:
  void Echo(LoadTimingRecord timing, LoadCompletionStatus status, ObservedResponseRecord observed,
            RequestInfoRecord info, EchoCallback callback) override {
    std::move(callback).Run(std::move(timing), std::move(status), std::move(observed),
                            std::move(info));
  }
  void Complete(LoadCompletionStatus status) override {
    // Count and error code are stored before the signal, so the test finds them up to date once
    // its wait ends.
    ++calls;
    last_error = status.error_code;
    // Error code 1 marks the last message of the test. The sample status carries -2, so it would
    // be counted but would not end the wait.
    if (status.error_code == 1) done.Signal();
  }
  void Lists(KeyedListsRecord) override { ++calls; }
  std::atomic<int> calls{0};
  std::atomic<int32_t> last_error{0};
  base::WaitableEvent done;
};

// The test plays the sender by hand: it keeps the near end of the pipe, writes two damaged
// messages and then a good one into it, and checks what the stub at the far end reported and what
// it called.
TEST(ResponseRecordsTest, UnreadablePayloadsAreReportedOnceAndNeverCalled) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  base::Thread thread("record echo");
  ASSERT_TRUE(thread.Start());
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  CountingEcho impl;
  TestRecordEchoStub stub(&impl);
  std::shared_ptr<Endpoint> endpoint;
  // The endpoint is bound to the thread's task runner, so it is created, started and later
  // destroyed on that thread.
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(far, TestRecordEchoInfo(), thread.task_runner());
    endpoint->Start(&stub);
  });
  LoadCompletionStatus status = testing::FullStatus();
  Message bad(kTestRecordEcho_CompleteId, 0);
  SerializeTestRecordEcho_Complete_Params(&bad, status);
  // The parameter struct at 32 points to the status at 8, the status to its record at 72, and the
  // record to its byte array at 8.
  const uint64_t record = Follow(bad, Follow(bad, 32 + 8) + 72);
  const uint64_t array = Follow(bad, record + 8);
  // The same cut as in the pickled-read test: the array stays consistent and the pickle inside it
  // is too short. The damage therefore comes to light when the value is read, as a deserialization
  // error.
  Put32(&bad, array, 8 + 6);
  Put32(&bad, array + 4, 6);
  ASSERT_TRUE(bad.WriteTo(near));
  // A map whose key count differs from its value count: refused at reading, never a crash.
  KeyedListsRecord lists;
  lists.strings_by_key = {{1, "a"}, {2, "b"}};
  lists.three_strings.emplace();  // the validator's row wants 8 and 40 set
  lists.two_values.presence = 1;
  Message uneven(kTestRecordEcho_ListsId, 0);
  SerializeTestRecordEcho_Lists_Params(&uneven, lists);
  const uint64_t map = Follow(uneven, Follow(uneven, 32 + 8) + 16);
  Put32(&uneven, Follow(uneven, map + 8) + 4, 1);
  ASSERT_TRUE(uneven.WriteTo(near));
  // The pipe keeps its order, so when this message arrives the two before it have been dealt with.
  // It also shows that a refused message does not stop the endpoint from serving later ones.
  LoadCompletionStatus good;
  good.error_code = 1;
  Message last(kTestRecordEcho_CompleteId, 0);
  SerializeTestRecordEcho_Complete_Params(&last, good);
  ASSERT_TRUE(last.WriteTo(near));
  impl.done.Wait();
  // The one call is the good status; neither damaged message reached the implementation.
  EXPECT_EQ(impl.calls, 1);
  const std::vector<BadMessageReport> reports = watch.reports();
  // One report per damaged message. A second one for the same message, say from both validator and
  // reader, would raise this above 2.
  ASSERT_EQ(reports.size(), 2u);
  for (size_t i = 0; i < reports.size(); ++i) {
    // The validator sees the uneven map first; the reader refuses it too (the keyed-lists test).
    EXPECT_EQ(reports[i].code, reports[i].ordinal == 2 ? kErrorMapCountMismatch
                                                       : kErrorDeserialization);
    EXPECT_EQ(reports[i].interface_name, kTestRecordEchoName);
  }
  EXPECT_EQ(reports[0].ordinal, 1u);
  EXPECT_EQ(reports[1].ordinal, 2u);
  // Destroyed on its own thread and before the test returns, since the stub and the implementation
  // it calls live on this stack.
  testing::RunOn(thread, [&] { endpoint.reset(); });
  core::Close(near);
}

TEST(ResponseRecordsTest, PlatformHandlesMoveIntoAndOutOfAMessage) {
  testing::EnsureTestSetUp();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  PlatformFile write_end(fds[1]);
  PlatformFile read_end(fds[0]);
  Message m(0, 0);
  const uint32_t fields = m.Allocate(16);
  // A handle field takes 4 bytes and the descriptor itself travels beside the payload. Writing it
  // moves the file out of the argument, which is why write_end is invalid below.
  SerializePlatformHandle(&write_end, &m, fields);
  PlatformFile empty;
  // An empty file fills its field but attaches nothing, so the handle count stays at 1.
  SerializePlatformHandle(&empty, &m, fields + 4);
  EXPECT_FALSE(write_end.valid());
  EXPECT_EQ(m.handle_count(), 1u);
  PayloadReader reader(&m);
  PlatformFile back;
  ASSERT_TRUE(ReadPlatformHandle(reader, fields, &back));
  ASSERT_TRUE(back.valid());
  // Bytes written through the file taken from the message come out at the original read end, so it
  // refers to the same pipe.
  ASSERT_EQ(::write(back.get(), "ok", 2), 2);
  char text[2];
  ASSERT_EQ(::read(read_end.get(), text, 2), 2);
  EXPECT_EQ(std::string(text, 2), "ok");
  PlatformFile none(-1);
  // An absent handle is a successful read that gives an invalid file; a caller that requires one
  // must test valid() itself.
  EXPECT_TRUE(ReadPlatformHandle(reader, fields + 4, &none));
  EXPECT_FALSE(none.valid());
  // Reading takes the handle out of the message, so a field can be read once. The second attempt
  // fails instead of handing out the same descriptor twice.
  EXPECT_FALSE(ReadPlatformHandle(reader, fields, &back));  // taken before
}

// Turns the calls into text, with scopes as parentheses, so nesting and order can be compared as
// one string.
class RecordingSink : public TraceArgSink {
 public:
  void BeginScope() override { log += "("; }
  void EndScope() override { log += ")"; }
  void WriteInt(int64_t value) override { log += std::to_string(value); }
  std::string log;
};

TEST(ResponseRecordsTest, TraceArgIdInFiveScopes) {
  RecordingSink sink;
  WriteTraceArgId(&sink, 42);
  EXPECT_EQ(sink.log, "(((((42)))))");
}

// Each parameter record with its members set is accepted by its row and reads back equal.
template <typename Record, typename Write>
void ExpectRoundTrip(Record record, Write write,
                     bool (*read)(const PayloadReader&, uint64_t, Record*),
                     bool (*validator)(const void*, ValidationContext*)) {
  // The record is written at 32, and both the validator and the reader work on the same bytes.
  // Reading goes into a default record, so a member that the reader forgets keeps its default and
  // breaks the comparison.
  Message m = Written(record, write);
  EXPECT_EQ(Validate(m, validator), 0);
  PayloadReader reader(&m);
  Record back;
  ASSERT_TRUE(read(reader, 32, &back));
  EXPECT_EQ(back, record);
}

TEST(ResponseRecordsTest, ParameterRecordsValidateAndReadBack) {
  // Empty lists, a list holding an empty string and filled lists are mixed, so neighbouring lists
  // that were swapped would not compare equal.
  ExpectRoundTrip(RuleListsRecord{true, false, 2, {{"a", "b"}}, {{"c"}}, {}, {{""}}, {}, {{"d"}}},
                  SerializeRuleListsRecord, ReadRuleListsRecord, ValidateRuleListsStruct);
  // A negative number and the largest uint64_t value catch a lost sign or a field cut to fewer
  // bits.
  ExpectRoundTrip(TimedCountersRecord{true, -5, 1, ~uint64_t{0}}, SerializeTimedCountersRecord,
                  ReadTimedCountersRecord, ValidateTimedCountersStruct);
  // 65535 is the highest port and fills all 16 bits.
  ExpectRoundTrip(TwoTextPortRecord{"a", "b", 65535}, SerializeTwoTextPortRecord,
                  ReadTwoTextPortRecord, ValidateTwoTextPortStruct);
  ExpectRoundTrip(TextTimeRecord{"t", 123}, SerializeTextTimeRecord, ReadTextTimeRecord,
                  ValidateTextTimeStruct);
  ExpectRoundTrip(DohServerList{{DohServerConfig{"https://dns.test/{?dns}", 3, {"1.1.1.1"}},
                                 DohServerConfig{}}},
                  SerializeDohServerList, ReadDohServerList, ValidateDohServerList);
  ExpectRoundTrip(AddressList{{NetEndpointRecord{{{10, 0, 0, 1}}, 53}}, 7},
                  SerializeAddressList, ReadAddressList, ValidateAddressListStruct);
  ExpectRoundTrip(UrlWithValuesRecord{"https://u.test/", 3, 5, 2, 1, "s"},
                  SerializeUrlWithValuesRecord, ReadUrlWithValuesRecord, ValidateStruct40JG);
  ExpectRoundTrip(ProxyServerEntry{2, HostAndPort{"proxy.test", 8080}}, SerializeProxyServerEntry,
                  ReadProxyServerEntry, ValidateStruct24JH);

  // A proxy entry without host and port writes pointer 0 at 16; a null owning pointer of the
  // text-port records writes a null element and reads back null.
  ProxyServerEntry direct;
  direct.kind = 0;
  Message m = Written(direct, SerializeProxyServerEntry);
  EXPECT_EQ(U64(m, 32 + 16), 0u);
  TextPortValuesList list{{TextPortValuesRecord{"a", "b", 1, 2, 3, 4}, std::nullopt}};
  Message l = Written(list, SerializeTextPortValuesList);
  // The list struct points to its array at 8, and the second element pointer is at 16 in the
  // array. The round trip below also shows that the validator accepts this null element.
  EXPECT_EQ(U64(l, Follow(l, 32 + 8) + 16), 0u);
  ExpectRoundTrip(list, SerializeTextPortValuesList, ReadTextPortValuesList,
                  ValidateTextPortValuesList);
}

TEST(ResponseRecordsTest, SiteContextUnionsAndHeaderLists) {
  // Kind 0: an empty 8-byte struct behind tag 0.
  Message none(0, 0);
  PayloadFragment f{&none};
  // With false as the last argument the writer allocates the union itself and reports its place in
  // the fragment: 32, the first offset behind the header.
  SerializeSiteContextUnion(SiteContext{}, &f, false);
  EXPECT_EQ(f.offset, 32);
  // Read as one little-endian word, the union has its size in the low half and its tag in the high
  // half, so shifting by 32 leaves the tag.
  EXPECT_EQ(U64(none, 32) >> 32, 0u);
  const uint64_t empty = Follow(none, 40);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(U64(none, empty), 8u);  // {8, 0}

  Message sites(0, 0);
  PayloadFragment s{&sites};
  SerializeSiteContextUnion(SiteContext{1, "https://a.test", "https://b.test", std::nullopt}, &s,
                            false);
  EXPECT_EQ(U64(sites, 32), (uint64_t{1} << 32) | 16);
  const uint64_t body = Follow(sites, 40);
  // Struct size 32 and version 0: an 8-byte header, two site pointers at 8 and 16, and the
  // optional token at 24.
  EXPECT_EQ(U64(sites, body), 32u);
  EXPECT_NE(U64(sites, body + 8), 0u);
  EXPECT_NE(U64(sites, body + 16), 0u);
  EXPECT_EQ(U64(sites, body + 24), 0u);  // no token

  Message flagged(0, 0);
  const uint32_t inline_at = flagged.Allocate(16);
  // With true as the last argument the union goes into space the caller has already reserved, as
  // for a union that is a field of a struct. The fragment must therefore carry the offset
  // beforehand.
  PayloadFragment fl{&flagged, inline_at};
  SerializeSiteContextUnion(SiteFlagContext{1, "https://a.test", true, Token{1, 2}}, &fl, true);
  const uint64_t flag_body = Follow(flagged, inline_at + 8);
  // In this variant the word at 16 holds the flag in bit 0 where the other one has its second
  // site.
  EXPECT_EQ(flagged.data()[flag_body + 16] & 1, 1);
  EXPECT_NE(U64(flagged, flag_body + 24), 0u);

  // Header lists: pairs in order; arrays of different lengths leave the list as it was.
  const std::vector<HeaderPair> pairs = {{"a", "1"}, {"b", "2"}};
  Message h(0, 0);
  PayloadFragment hf{&h};
  SerializeHeaderNameValueLists(pairs, &hf);
  PayloadReader reader(&h);
  std::vector<HeaderPair> read = {{"old", "old"}};
  ASSERT_TRUE(ReadHeaderNameValueLists(reader, 32, &read));
  EXPECT_EQ(read, pairs);
  // Two names and one value cannot be paired up. The struct with the two separate lists is written
  // directly, since a list of pairs always gives equal lengths.
  HeaderNameValueLists uneven{{"a", "b"}, {"1"}};
  // The serializer is overloaded and a template parameter cannot choose among overloads, so the
  // cast names the one that takes the two lists.
  Message u = Written(
      uneven, static_cast<uint32_t (*)(HeaderNameValueLists&, PayloadFragment*)>(
                  SerializeHeaderNameValueLists));
  PayloadReader u_reader(&u);
  EXPECT_FALSE(ReadHeaderNameValueLists(u_reader, 32, &read));
  // The target still holds the pairs of the read before; a partly built list must not reach it.
  EXPECT_EQ(read, pairs);
}

// Kind 1 needs both sites, and here the second is missing. The writer ends the process rather than
// send a union that breaks this rule; the death test runs that in a child process and matches the
// message.
TEST(ResponseRecordsDeathTest, SiteContextWithoutItsSitesEndsTheProcess) {
  Message m(0, 0);
  PayloadFragment f{&m};
  EXPECT_DEATH(SerializeSiteContextUnion(SiteContext{1, "https://a.test", std::nullopt,
                                                     std::nullopt}, &f, false),
               "without its two sites");
}

// Writes the corpus payloads of these records (run with --gtest_also_run_disabled_tests and
// BRONTILE_WRITE_CORPUS=<dir>).
TEST(ResponseRecordsTest, DISABLED_WriteCorpus) {
  const auto write = testing::WriteCorpusFile;
  LoadTimingRecord zero;
  write("zero.ValidateTimingStruct152.e0", Written(zero, SerializeLoadTimingRecord));
  LoadTimingRecord timing = testing::FullTiming();
  write("full.ValidateTimingStruct152.e0", Written(timing, SerializeLoadTimingRecord));
  LoadCompletionStatus bare;
  write("bare.ValidateCompletionStatus.e0", Written(bare, SerializeLoadCompletionStatus));
  LoadCompletionStatus status = testing::FullStatus();
  write("full.ValidateCompletionStatus.e0", Written(status, SerializeLoadCompletionStatus));
  // Written afresh, so the edit does not touch the payload of the accepted full status.
  Message bad = Written(status, SerializeLoadCompletionStatus);
  // This one byte is the difference from the full status; the file name gives the field, 64, and
  // ends in e16 where the accepted payloads end in e0.
  bad.data()[32 + 64] = 12;
  write("enum64.ValidateCompletionStatus.e16", bad);
  ObservedResponseRecord observed = testing::FullObserved();
  write("full.ValidateStruct96JA.e0", Written(observed, SerializeObservedResponseRecord));
}

}  // namespace
}  // namespace ipc::bindings
