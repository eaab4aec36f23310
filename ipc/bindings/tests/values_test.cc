// The shared value writers and readers: golden bytes of their edge cases, and agreement between
// every generated writer of the test definitions and its generated validator.
#include <cstring>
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
