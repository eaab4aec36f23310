// The shared value writers and readers: golden bytes of their edge cases, and agreement between
// every generated writer of the test definitions and its generated validator.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

// The payload bytes after the 32-byte header, as 32-bit words.
std::vector<uint32_t> Words(const Message& m) {
  std::vector<uint32_t> words((m.size() - kMessageHeaderSize) / 4);
  std::memcpy(words.data(), m.payload(), words.size() * 4);
  return words;
}

TEST(ValuesTest, EmptyString16) {
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeString16(u"", &f);
  EXPECT_EQ(f.offset, 32);
  // {16, 0}, pointer 8 to the array {8, 0}.
  EXPECT_EQ(Words(m), (std::vector<uint32_t>{16, 0, 8, 0, 8, 0}));
}

TEST(ValuesTest, EmptyDictionary) {
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeValueDictionary({}, &f);
  // {24, 0}, keys at +16 from its field, values at +16 from its field; both {8, 0}.
  EXPECT_EQ(Words(m), (std::vector<uint32_t>{24, 0, 16, 0, 16, 0, 8, 0, 8, 0}));
}

TEST(ValuesTest, ListInAListInADictionaryIsWrittenDepthFirst) {
  VariantValue::List inner;
  inner.emplace_back(7);
  VariantValue::List outer;
  outer.emplace_back(std::move(inner));
  VariantValue::Dict dict;
  dict.emplace("k", VariantValue(std::move(outer)));
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeValueUnion(VariantValue(std::move(dict)), &f, false);
  // Offsets are payload offsets; pointers count from their own field.
  const std::vector<uint32_t> expected = {
      16, 6, 8, 0,           // 0: the value union: a dictionary, its struct at 16
      16, 0, 8, 0,           // 16: dictionary struct, map at 32
      24, 0, 16, 0, 40, 0,   // 32: map, keys at 56, values at 88
      16, 1, 8, 0,           // 56: keys array, key at 72
      9, 1, 'k', 0,          // 72: "k", padded to 8
      24, 1,                 // 88: values array of one union
      16, 7, 8, 0,           // 96: a list, its struct at 112
      16, 0, 8, 0,           // 112: list struct, array at 128
      24, 1,                 // 128: array of one union
      16, 7, 8, 0,           // 136: the inner list, its struct at 152
      16, 0, 8, 0,           // 152: list struct, array at 168
      24, 1,                 // 168: array of one union
      16, 2, 7, 0,           // 176: integer 7
  };
  EXPECT_EQ(Words(m), expected);
}

// Each kind's union and blocks, written over a dirtied buffer: alone, as a list's element and as a
// dictionary's value (three copies of the writer), every word set.
TEST(ValuesTest, EachKindIsWrittenInFullAloneInAListAndInADictionary) {
  struct Case {
    const char* name;
    std::function<VariantValue()> make;
    std::vector<uint32_t> words;  // the union, then its blocks
  };
  const Case cases[] = {
      {"none", [] { return VariantValue(); }, {16, 0, 0, 0}},
      {"false", [] { return VariantValue(false); }, {16, 1, 0, 0}},
      {"true", [] { return VariantValue(true); }, {16, 1, 1, 0}},
      {"integer", [] { return VariantValue(-5); }, {16, 2, 0xFFFFFFFBu, 0}},
      {"double", [] { return VariantValue(1.5); }, {16, 3, 0, 0x3FF80000u}},
      {"string", [] { return VariantValue("ab"); }, {16, 4, 8, 0, 10, 2, 'a' | 'b' << 8, 0}},
      {"binary", [] { return VariantValue(VariantValue::Blob{1, 2, 3}); },
       {16, 5, 8, 0, 11, 3, 0x030201, 0}},
      {"list", [] { return VariantValue(VariantValue::List{}); },
       {16, 7, 8, 0, 16, 0, 8, 0, 8, 0}},
      {"dictionary", [] { return VariantValue(VariantValue::Dict{}); },
       {16, 6, 8, 0, 16, 0, 8, 0, 24, 0, 16, 0, 16, 0, 8, 0, 8, 0}},
  };
  const auto write = [](VariantValue value) {
    {
      Message dirty(1, 0);
      const uint32_t at = dirty.Allocate(512);
      std::memset(dirty.data() + at, 0xAB, 512);
    }
    Message m(1, 0);
    PayloadFragment f{&m};
    SerializeValueUnion(value, &f, false);
    return Words(m);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.make()), c.words);

    VariantValue::List list;
    list.push_back(c.make());
    std::vector<uint32_t> in_list = {16, 7, 8, 0, 16, 0, 8, 0, 24, 1};
    in_list.insert(in_list.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(write(VariantValue(std::move(list))), in_list);

    VariantValue::Dict dict;
    dict.emplace("k", c.make());
    std::vector<uint32_t> in_dict = {16, 6, 8, 0, 16, 0, 8, 0, 24, 0, 16, 0, 40, 0,
                                     16, 1, 8, 0, 9, 1, 'k', 0, 24, 1};
    in_dict.insert(in_dict.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(write(VariantValue(std::move(dict))), in_dict);
  }
}

// Strings of every short length (each way of copying them) fill their block exactly: the bytes,
// then zeros up to the next multiple of 8, even where the buffer held other bytes before.
TEST(ValuesTest, StringBlocksOfEveryShortLengthArePaddedWithZeros) {
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    {
      // Leaves a buffer full of 0xAB for the next message of this thread to start from.
      Message dirty(1, 0);
      const uint32_t at = dirty.Allocate(256);
      std::memset(dirty.data() + at, 0xAB, 256);
    }
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    Message m(1, 0);
    PayloadFragment f{&m};
    SerializeValueUnion(VariantValue(text), &f, false);
    const size_t padded = (n + 7) / 8 * 8;
    std::vector<uint8_t> expected(16 + 8 + padded, 0);
    const uint32_t head[] = {16, 4, 8, 0, static_cast<uint32_t>(8 + n), static_cast<uint32_t>(n)};
    std::memcpy(expected.data(), head, sizeof(head));
    std::memcpy(expected.data() + 24, text.data(), n);
    ASSERT_EQ(m.size(), kMessageHeaderSize + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(m.payload(), m.payload() + expected.size()), expected);
  }
}

// Allocated bytes read as zeros whatever the buffer held before, and growing keeps what was
// written; a received message reads as zeros past its end up to a multiple of 8.
TEST(ValuesTest, MessageBufferZeroFillsAndKeepsItsBytesAcrossGrowth) {
  {
    Message dirty(1, 0);
    const uint32_t at = dirty.Allocate(4096);
    std::memset(dirty.data() + at, 0xCD, 4096);
  }
  Message m(7, 0);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t at = m.Allocate(1 + i % 13);
    ASSERT_EQ(at % 8, 0u);
    for (uint32_t b = 0; b < (1 + i % 13 + 7) / 8 * 8; ++b) ASSERT_EQ(m.data()[at + b], 0) << i;
    m.data()[at] = static_cast<uint8_t>(i);
    offsets.push_back(at);
  }
  EXPECT_EQ(m.method_id(), 7u);
  for (uint32_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(m.data()[offsets[i]], uint8_t(i));

  const uint8_t bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const Message received(bytes, sizeof(bytes), {});
  ASSERT_EQ(received.size(), 13u);
  EXPECT_EQ(std::memcmp(received.data(), bytes, 13), 0);
  for (int i = 13; i < 16; ++i) EXPECT_EQ(received.data()[i], 0);
}

// A value is written into the room its message has; one that does not fit there is sized and
// written again, and gives the same bytes. The room before the value varies so that the first
// attempt runs out at each of its blocks in turn.
TEST(ValuesTest, ValueTooLargeForTheBufferIsWrittenAsIfItFitted) {
  // About 490 bytes: the first attempt runs out at every one of its blocks as the room shrinks.
  VariantValue::List inner;
  inner.emplace_back("list text");
  inner.emplace_back(VariantValue::Dict{{"k", VariantValue(std::vector<uint8_t>(20, 7))}});
  inner.emplace_back(2.5);
  // Short keys around one of more than 16 bytes.
  const VariantValue::Dict dict = {{"a", VariantValue(std::string(24, 's'))},
                                   {std::string(48, 'b'), VariantValue(1)},
                                   {"list", VariantValue(inner)}};
  const VariantValue value(dict);
  const struct {
    const char* what;
    std::function<void(Message*)> write;
  } writers[] = {
      {"union", [&](Message* m) { PayloadFragment f{m}; SerializeValueUnion(value, &f, false); }},
      {"inline union",
       [&](Message* m) {
         PayloadFragment f{m, m->Allocate(16)};
         SerializeValueUnion(value, &f, true);
       }},
      {"dictionary", [&](Message* m) { PayloadFragment f{m}; SerializeValueDictionary(dict, &f); }},
      {"dictionary struct",
       [&](Message* m) { PayloadFragment f{m}; SerializeValueDictionaryStruct(dict, &f); }},
  };
  {
    Message grown(1, 0);
    grown.Allocate(1 << 20);
  }
  Message roomy(1, 0);  // takes the buffer just left
  const uint32_t roomy_capacity = roomy.capacity();
  int grew = 0;
  for (const auto& w : writers) {
    for (uint32_t before = 0; before < 512; before += 8) {
      SCOPED_TRACE(std::string(w.what) + ", " + std::to_string(before) + " bytes before");
      // A received message starts a buffer of its own, of the smallest capacity.
      const uint8_t header[kMessageHeaderSize] = {kMessageHeaderSize};
      Message small(header, kMessageHeaderSize, {});
      small.Allocate(before);
      const uint32_t capacity = small.capacity();
      w.write(&small);
      grew += small.capacity() != capacity;
      roomy.Allocate(before);
      const uint32_t at = roomy.size();
      w.write(&roomy);
      ASSERT_EQ(small.size() - kMessageHeaderSize - before, roomy.size() - at);
      ASSERT_EQ(std::memcmp(small.data() + kMessageHeaderSize + before, roomy.data() + at,
                            roomy.size() - at),
                0);
    }
  }
  ASSERT_EQ(roomy.capacity(), roomy_capacity) << "the roomy message grew: it was no reference";
  EXPECT_GT(grew, 200);
  Message m(1, 0);
  writers[0].write(&m);
  ValidationContext context(m.data(), m.size());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  EXPECT_TRUE(ValidateValueUnion(m.payload(), &context, false)) << context.error_text();
  VariantValue back;
  ASSERT_TRUE(PayloadReader(&m).Value(kMessageHeaderSize, &back));
  EXPECT_EQ(back, value);
}

TEST(ValuesTest, StatusCodes) {
  const struct {
    int32_t native;
    int32_t wire;
  } both_ways[] = {{0, 0}, {-1, -1}, {-16, -16}};
  for (const auto& c : both_ways) {
    EXPECT_EQ(StatusCodeToWire(c.native), c.wire);
    int32_t native = 1;
    EXPECT_TRUE(StatusCodeFromWire(c.wire, &native));
    EXPECT_EQ(native, c.native);
  }
  // -17 exists only natively.
  EXPECT_EQ(StatusCodeToWire(-17), -1);
  int32_t native = 1;
  EXPECT_FALSE(StatusCodeFromWire(-17, &native));
  EXPECT_FALSE(StatusCodeFromWire(1, &native));
  EXPECT_EQ(StatusCodeToWire(5), -1);
}

TEST(ValuesTest, ValueRoundTrip) {
  VariantValue::Dict dict;
  dict.emplace("b", VariantValue(true));
  dict.emplace("d", VariantValue(2.5));
  dict.emplace("s", VariantValue("text"));
  dict.emplace("x", VariantValue(std::vector<uint8_t>{1, 2, 3}));
  dict.emplace("n", VariantValue());
  VariantValue::List list;
  list.emplace_back(-4);
  list.emplace_back(std::string(40, 'q'));  // runs of more than 32 bytes
  list.emplace_back(std::vector<uint8_t>(33, 9));
  list.emplace_back(VariantValue::Dict{});
  dict.emplace("l", VariantValue(std::move(list)));
  const VariantValue value(std::move(dict));
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeValueUnion(value, &f, false);
  // What the writer wrote passes the validator of the value.
  ValidationContext context(m.data(), m.size());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  EXPECT_TRUE(ValidateValueUnion(m.payload(), &context, false)) << context.error();
  PayloadReader r(&m);
  VariantValue back;
  ASSERT_TRUE(r.Value(f.offset, &back));
  EXPECT_EQ(back, value);
}

// A peer need not send the keys in order, nor each once: the dictionary read is in key order and
// the last of a repeated key stays.
TEST(ValuesTest, DictionaryReaderOrdersAPeersKeys) {
  const VariantValue::Dict dict = {{"a", VariantValue(1)}, {"b", VariantValue(2)}, {"c", VariantValue(3)}};
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeValueUnion(VariantValue(dict), &f, false);
  // Each key is an array {9, 1} and its byte: the wire keys become c, a, c.
  const std::string rename = "cac";
  for (uint32_t at = kMessageHeaderSize, renamed = 0; at + 8 < m.size(); at += 8) {
    uint32_t header[2];
    std::memcpy(header, m.data() + at, 8);
    if (header[0] == 9 && header[1] == 1) m.data()[at + 8] = rename.at(renamed++);
  }
  VariantValue back;
  ASSERT_TRUE(PayloadReader(&m).Value(f.offset, &back));
  EXPECT_EQ(back, VariantValue(VariantValue::Dict{{"a", VariantValue(2)}, {"c", VariantValue(3)}}));
}

// Faults in the elements of a value's arrays (a dictionary's values, a list inside it) are each
// refused with their own error, once, and the depth is given back.
TEST(ValuesTest, ValueValidatorRefusesEachFaultOfItsElements) {
  VariantValue::List list;
  list.emplace_back(1);
  list.emplace_back("z");
  const VariantValue value(VariantValue::Dict{
      {"b", VariantValue("xy")}, {"l", VariantValue(std::move(list))}, {"n", VariantValue(5)}});
  auto put32 = [](Message& m, uint64_t at, uint32_t v) { std::memcpy(m.data() + at, &v, 4); };
  auto put64 = [](Message& m, uint64_t at, uint64_t v) { std::memcpy(m.data() + at, &v, 8); };
  auto target = [](Message& m, uint64_t field) {
    uint64_t offset;
    std::memcpy(&offset, m.data() + field, 8);
    return field + offset;
  };
  // The values array's element i, and the list's element i.
  auto value_at = [&](Message& m, int i) {
    const uint64_t map = target(m, target(m, kMessageHeaderSize + 8) + 8);
    return target(m, map + 16) + 8 + i * 16;
  };
  auto list_struct = [&](Message& m) { return target(m, value_at(m, 1) + 8); };
  auto list_at = [&](Message& m, int i) { return target(m, list_struct(m) + 8) + 8 + i * 16; };
  const struct {
    const char* what;
    std::function<void(Message&)> corrupt;
    int32_t error;
    int32_t field;
    const char* text = nullptr;  // checked when given
  } cases[] = {
      {"whole", [](Message&) {}, kValidationOk, -1},
      {"null value", [&](Message& m) { put32(m, value_at(m, 2), 0); }, kErrorUnexpectedNull, -1,
       "array of 3 elements holds an invalid element at 2"},
      {"unknown tag", [&](Message& m) { put32(m, value_at(m, 2) + 4, 9); }, kErrorUnknownUnionTag,
       -1},
      {"text without data", [&](Message& m) { put64(m, value_at(m, 0) + 8, 0); },
       kErrorUnexpectedNull, 5},
      {"text offset high", [&](Message& m) { put32(m, value_at(m, 0) + 12, 1); },
       kErrorIllegalPointer, -1},
      {"text count", [&](Message& m) { put32(m, target(m, value_at(m, 0) + 8) + 4, 9); },
       kErrorArrayHeader, -1},
      {"list without data", [&](Message& m) { put64(m, value_at(m, 1) + 8, 0); },
       kErrorUnexpectedNull, 8},
      {"list offset high", [&](Message& m) { put32(m, value_at(m, 1) + 12, 1); },
       kErrorIllegalPointer, -1},
      {"list struct short", [&](Message& m) { put32(m, list_struct(m), 8); }, kErrorIllegalRange,
       -1},
      {"list struct a byte short", [&](Message& m) { put32(m, list_struct(m), 15); },
       kErrorIllegalRange, -1},
      {"list struct a byte past the end",
       [&](Message& m) { put32(m, list_struct(m), m.size() - list_struct(m) + 1); },
       kErrorIllegalRange, -1},
      {"list array offset high", [&](Message& m) { put32(m, list_struct(m) + 12, 1); },
       kErrorIllegalPointer, -1},
      // An offset of exactly 4 GiB is the smallest one with upper bits set.
      {"text offset of 4 GiB", [&](Message& m) { put64(m, value_at(m, 0) + 8, 1ull << 32); },
       kErrorIllegalPointer, -1},
      {"list offset of 4 GiB", [&](Message& m) { put64(m, value_at(m, 1) + 8, 1ull << 32); },
       kErrorIllegalPointer, -1},
      {"list array offset of 4 GiB",
       [&](Message& m) { put64(m, list_struct(m) + 8, 1ull << 32); }, kErrorIllegalPointer, -1},
      {"list text offset of 4 GiB", [&](Message& m) { put64(m, list_at(m, 1) + 8, 1ull << 32); },
       kErrorIllegalPointer, -1},
      {"list array a byte past the end",
       [&](Message& m) {
         const uint64_t array = target(m, list_struct(m) + 8);
         put32(m, array, m.size() - array + 1);
       },
       kErrorIllegalRange, -1},
      {"list struct without its array", [&](Message& m) { put64(m, list_struct(m) + 8, 0); },
       kErrorUnexpectedNull, 1},
      {"list count", [&](Message& m) { put32(m, target(m, list_struct(m) + 8) + 4, 3); },
       kErrorArrayHeader, -1},
      {"null list element", [&](Message& m) { put32(m, list_at(m, 0), 0); }, kErrorUnexpectedNull,
       -1, "array of 2 elements holds an invalid element at 0"},
      {"null last list element", [&](Message& m) { put32(m, list_at(m, 1), 0); },
       kErrorUnexpectedNull, -1, "array of 2 elements holds an invalid element at 1"},
      {"list element tag", [&](Message& m) { put32(m, list_at(m, 1) + 4, 8); },
       kErrorUnknownUnionTag, -1},
      {"list text past the end", [&](Message& m) { put64(m, list_at(m, 1) + 8, 0x100000); },
       kErrorIllegalRange, -1},
      {"list text a byte past the end",
       [&](Message& m) {
         const uint64_t text = target(m, list_at(m, 1) + 8);
         put32(m, text, m.size() - text + 1);
       },
       kErrorIllegalRange, -1},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? ", later pass" : ", first pass"));
      Message m(1, 0);
      PayloadFragment f{&m};
      SerializeValueUnion(value, &f, false);
      c.corrupt(m);
      ValidationContext context(m.data(), m.size());
      context.claimed_end = context.data_begin() + kMessageHeaderSize;
      EXPECT_EQ(ValidateValueUnion(m.payload(), &context, false), c.error == kValidationOk);
      EXPECT_EQ(context.error(), c.error);
      EXPECT_EQ(context.error_field(), c.field);
      EXPECT_EQ(context.report_count(), c.error == kValidationOk ? 0 : 1);
      EXPECT_EQ(context.depth, 0);
      if (c.text != nullptr) {
        EXPECT_EQ(context.error_text(), c.text);
      }
    }
  }
}

TEST(ValuesTest, StringArrayReadsNullsAsEmptyAndReusesAVectorOfTheSameLength) {
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  PayloadFragment f{&m};
  SerializeStringArray({"a", "bb", "c"}, &f);
  std::memset(m.data() + f.offset + 16, 0, 8);  // element 1 null
  LinkPointer(&m, field, f);
  PayloadReader r(&m);
  std::vector<std::string> out = {"x", "y", "z"};
  const std::string* storage = out.data();
  ASSERT_TRUE(DeserializeStringArray(r, field, &out));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(out.data(), storage);
  std::vector<std::string> other = {"only one"};
  ASSERT_TRUE(DeserializeStringArray(r, field, &other));
  EXPECT_EQ(other.size(), 3u);
}

TEST(ValuesTest, ReadersRefuseWhatLiesOutsideTheMessage) {
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  const uint64_t past = 64;
  std::memcpy(m.data() + field, &past, 8);
  PayloadReader r(&m);
  std::string text;
  EXPECT_FALSE(r.String(field, &text));
  VariantValue value;
  EXPECT_FALSE(r.Value(field + 4, &value));  // 16 bytes from there run past the end
  IpcHandle handle = 0;
  EXPECT_FALSE(r.Handle(field, &handle) && handle != 0);
}

// Every writer of the test interfaces writes a payload its validator accepts.
TEST(ValuesTest, GeneratedWritersSatisfyGeneratedValidators) {
  testing::EnsureTestSetUp();
  VariantValue::List list;
  list.emplace_back("x");
  const VariantValue value(std::move(list));
  const struct {
    const char* what;
    std::function<void(Message*)> write;
    MessageValidator validator;
  } cases[] = {
      {"Ping", [](Message* m) { SerializeTestEcho_Ping_Params(m, 5, "five"); },
       ValidateTestEcho_Ping_Params},
      {"Ping reply", [](Message* m) { SerializeTestEcho_Ping_ResponseParams(m, 6, ""); },
       ValidateTestEcho_Ping_ResponseParams},
      {"Echo", [](Message* m) { SerializeTestEcho_Echo_Params(m, "e", true); },
       ValidateTestEcho_Echo_Params},
      {"Notify", [](Message* m) { SerializeTestEcho_Notify_Params(m); },
       ValidateTestEcho_Notify_Params},
      {"SetStatus without note",
       [](Message* m) { SerializeTestEcho_SetStatus_Params(m, -3, std::nullopt); },
       ValidateTestEcho_SetStatus_Params},
      {"SetStatus with note",
       [](Message* m) { SerializeTestEcho_SetStatus_Params(m, 0, std::string("n")); },
       ValidateTestEcho_SetStatus_Params},
      {"SendFile without file", [](Message* m) { SerializeTestEcho_SendFile_Params(m, 0, "t"); },
       ValidateTestEcho_SendFile_Params},
      {"Store",
       [&](Message* m) {
         SerializeTestEcho_Store_Params(m, value, {"a", ""}, {1, 2}, u"title");
       },
       ValidateTestEcho_Store_Params},
      {"Store reply",
       [](Message* m) { SerializeTestEcho_Store_ResponseParams(m, VariantValue(3)); },
       ValidateTestEcho_Store_ResponseParams},
      {"Flagged reply", [](Message* m) { SerializeTestEcho_Flagged_ResponseParams(m, true); },
       ValidateTestEcho_Flagged_ResponseParams},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(1, 0);
    c.write(&m);
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    EXPECT_TRUE(c.validator(m.payload(), &context)) << context.error_text();
  }
  // A method without parameters carries the struct {8, 0}.
  Message m(1, 0);
  SerializeTestEcho_Notify_Params(&m);
  EXPECT_EQ(Words(m), (std::vector<uint32_t>{8, 0}));
}

}  // namespace
}  // namespace ipc::bindings
