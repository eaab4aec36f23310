/*
 * Checks that a record survives being serialized into a message and read back, that enumeration
 * values out of range are refused, and that tracing yields the expected text. Full builds the
 * sample and Write turns it into a message, which the tests then hand to Valid and to
 * ReadContextUrlRecord. Both work from the end of the header: Valid through claimed_end, the
 * reader through its offset. The trace tests use no such message; they write into a heap buffer
 * and compare its decoded text.
 */
#include "render_common/context_url_record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

// Puts the same list in shared_1 and shared_2, so a record built from a non-null list adds two
// owners to it, while a null list leaves both fields empty. flag_2 is not set here, and the round
// trip relies on it being false by default.
ContextUrlRecord Full(std::shared_ptr<const SharedValueList> shared) {
  ContextUrlRecord r;
  r.flag_1 = true;
  r.kind_1 = 2;
  r.text_1 = "one";
  r.text_2 = "two";
  r.text_3 = "";
  r.flag_3 = true;
  r.shared_1 = shared;
  r.text_4 = "four";
  r.mode = 11;
  r.url = "https://a.test/page";
  r.owned_url = std::make_unique<std::string>("https://b.test/");
  r.owned_value = std::make_unique<int64_t>(-5);
  r.optional_value = 7;
  r.flag_sets = {0, 0};
  r.engine_value = {"engine", 1, 2, 1};
  r.kind_2 = 1;
  r.text_5 = "five";
  r.shared_2 = shared;
  return r;
}

Message Write(const ContextUrlRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeContextUrlRecord(r, f); });
}

// Needs both a true result and an error code of 0, so a validator that recorded an error yet
// returned true would still count as a failure. The context is built anew per call, so no state
// passes from one message to the next.
bool Valid(const Message& m) {
  wire::ValidationContext context(m.data(), m.size(), 0);
  context.claimed_end = kMessageHeaderSize;
  return wire::ValidateContextUrlRecord(m.payload(), &context) && context.error() == 0;
}

TEST(ContextUrlRecordTest, RoundTripSharedListsAndOptionalValue) {
  auto shared = std::make_shared<const SharedValueList>(SharedValueList{{3, -1}});
  // The temporary record dies at the end of this statement, so its two holds on the list are gone
  // before the owners are counted below.
  Message m = Write(Full(shared));
  ASSERT_TRUE(Valid(m));
  std::unique_ptr<ContextUrlRecord> read;
  ASSERT_TRUE(ReadContextUrlRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_TRUE(read->flag_1 && !read->flag_2 && read->flag_3);
  EXPECT_EQ(read->kind_1, 2);
  EXPECT_EQ(read->text_4, "four");
  EXPECT_EQ(read->mode, 11);
  EXPECT_EQ(read->url, "https://a.test/page");
  EXPECT_EQ(*read->owned_url, "https://b.test/");
  EXPECT_EQ(*read->owned_value, -5);
  EXPECT_EQ(read->optional_value, std::optional<int32_t>(7));
  EXPECT_EQ(read->engine_value, (ContextEngineValue{"engine", 1, 2, 1}));
  EXPECT_EQ(read->text_5, "five");
  ASSERT_TRUE(read->shared_1 && read->shared_2);
  EXPECT_EQ(read->shared_1->values, (std::vector<int32_t>{3, -1}));

  // Destroying a record only releases its holds on a list held elsewhere.
  {
    ContextUrlRecord holder = Full(shared);
    // One hold is the local variable and two are the fields of holder, which makes 3. The lists in
    // read were built from the message and do not count.
    EXPECT_EQ(shared.use_count(), 3);
  }
  EXPECT_EQ(shared.use_count(), 1);

  // Null shared lists and a null optional value read as absent: the reader starts afresh.
  ContextUrlRecord sparse = Full(nullptr);
  sparse.optional_value.reset();
  Message n = Write(sparse);
  ASSERT_TRUE(Valid(n));
  // read still owns the full record from the first round trip, so the absent fields checked next
  // also show that nothing of it carried over.
  ASSERT_TRUE(ReadContextUrlRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  EXPECT_FALSE(read->shared_1);
  EXPECT_FALSE(read->shared_2);
  EXPECT_FALSE(read->optional_value);
}

TEST(ContextUrlRecordTest, EnumerationsOutsideTheirRangesFail) {
  // Offset 12 gets both 3 and -1, so a check of only one end of that range would not pass.
  const struct {
    uint64_t offset;
    int32_t value;
  } cases[] = {{12, 3}, {12, -1}, {56, 12}, {60, 3}};
  for (const auto& c : cases) {
    // A fresh message per case keeps an earlier bad value from causing the next refusal.
    Message m = Write(Full(nullptr));
    Put<int32_t>(&m, Field(c.offset), c.value);
    EXPECT_FALSE(Valid(m)) << c.offset;
    std::unique_ptr<ContextUrlRecord> read;
    EXPECT_FALSE(ReadContextUrlRecord(PayloadReader(&m), kMessageHeaderSize, &read)) << c.offset;
    EXPECT_NE(read, nullptr);  // installed all the same, for the caller to drop
  }
}

// The trace holds the 19 entries in field order; what has no trace form is the placeholder.
TEST(ContextUrlRecordTest, TraceWritesNineteenEntriesInOrder) {
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  ContextUrlRecord record = Full(nullptr);
  // With the pointer cleared, the entry has a fixed text to expect, "7: 0".
  record.owned_value.reset();
  WriteContextUrlRecordToTrace(record, &writer);
  const std::optional<std::string> text = tracing::testing::DecodeRaw(message.SerializeAsArray());
  ASSERT_TRUE(text);
  // Each entry is a nested message "11 { 10: "key" <value field> }".
  std::vector<std::string> keys, values;
  // Only lines directly inside an entry, at depth 1, are collected; deeper ones just move the
  // depth. An entry with no value line at depth 1 adds a key alone, so 19 keys stand against 18
  // values and the two lists do not pair up by index to the end.
  std::istringstream in(*text);
  int depth = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed = line.substr(line.find_first_not_of(' '));
    if (trimmed.back() == '{') {
      ++depth;
    } else if (trimmed == "}") {
      --depth;
    } else if (depth == 1 && trimmed.rfind("10: ", 0) == 0) {
      // Drops the prefix, the opening quote and the closing one: 10: "url" has 9 characters, so 3
      // are taken from position 5.
      keys.push_back(trimmed.substr(5, trimmed.size() - 6));
    } else if (depth == 1) {
      values.push_back(trimmed);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"flag_1", "kind_1", "text_1", "text_2", "text_3", "flag_2", "flag_3",
                                            "shared_1", "text_4", "mode", "url", "owned_url", "owned_value",
                                            "optional_value", "flag_sets", "engine_value", "kind_2", "text_5",
                                            "shared_2"}));
  EXPECT_EQ(values, (std::vector<std::string>{"2: 1", "4: 2", "6: \"one\"", "6: \"two\"", "6: \"\"", "2: 0", "2: 1",
                                              "6: \"<value>\"", "6: \"four\"", "4: 11", "6: \"https://a.test/page\"",
                                              "6: \"https://b.test/\"", "7: 0", "6: \"<value>\"", "6: \"<value>\"",
                                              "4: 1", "6: \"five\"", "6: \"<value>\""}));
}

TEST(ContextUrlRecordTest, TextAsTraceEntry) {
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  WriteTextAsTraceEntry("https://a.test", &writer);
  // The fallback text turns a failed decode into an ordinary mismatch instead of an access to an
  // empty optional.
  EXPECT_EQ(tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused"),
            "11 {\n  10: \"text\"\n  6: \"https://a.test\"\n}\n");
}

}  // namespace
}  // namespace render_common
