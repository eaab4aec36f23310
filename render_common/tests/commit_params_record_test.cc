#include "render_common/commit_params_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/commit_params_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

CommitParamsRecord Full() { return FullCommitParams(); }

Message Write(const CommitParamsRecord& r) {
  return Written([&](PayloadFragment* f) { WriteCommitParamsRecord(&r, f); });
}

uint32_t ValidationError(const Message& m, int32_t* field = nullptr) {
  wire::ValidationContext context(m.data(), m.size(), 0);
  context.claimed_end = kMessageHeaderSize;
  wire::ValidateCommitParamsRecord(m.payload(), &context);
  if (field) *field = context.error_field();
  return context.error();
}

std::unique_ptr<CommitParamsRecord> Read(Message& m) {
  std::unique_ptr<CommitParamsRecord> out;
  return ReadCommitParamsRecord(PayloadReader(&m), kMessageHeaderSize, &out) ? std::move(out) : nullptr;
}

TEST(CommitParamsRecordTest, EveryFieldSurvivesWriteValidateAndRead) {
  Message m = Write(Full());
  ASSERT_EQ(ValidationError(m), 0u);
  const auto read = Read(m);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Full());
  // The declarations compare without their self origins: check that one too.
  ASSERT_TRUE(read->declarations[0].self_origin);
  EXPECT_EQ(read->declarations[0].self_origin->Serialize(), "https://self.test");
  EXPECT_FALSE(read->declarations[1].self_origin);
}

TEST(CommitParamsRecordTest, DefaultsWriteAValidRecordWithItsOptionalsAbsent) {
  const CommitParamsRecord defaults;
  EXPECT_EQ(defaults.first_value, ~uint64_t{0});
  Message m = Write(defaults);
  ASSERT_EQ(ValidationError(m), 0u);
  const auto read = Read(m);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->url_b || read->token_b || read->time_a || read->time_b || read->time_c);
  // The required URL-with-kind travels as an empty one.
  EXPECT_EQ(read->url_with_kind, (UrlWithKind{"", 0}));
  // Present optionals that equal the defaults still read engaged.
  CommitParamsRecord zeros;
  zeros.url_b = "";
  zeros.token_b = wire::Token{};
  zeros.time_a = zeros.time_b = zeros.time_c = 0;
  Message written = Write(zeros);
  const auto engaged = Read(written);
  ASSERT_TRUE(engaged);
  EXPECT_TRUE(engaged->url_b && engaged->token_b && engaged->time_a && engaged->time_b && engaged->time_c);
}

TEST(CommitParamsRecordTest, FieldRulesOnTheWire) {
  const uint64_t url_with_kind = Target(Write(Full()), Field(40));
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    uint32_t validation_error;
    bool reads;
    std::function<void(const CommitParamsRecord&)> check;
  } cases[] = {
      {"small kind 11", [](Message* m) { Put<int32_t>(m, Field(48), 11); }, 0, false, nullptr},
      {"small kind 0x10A", [](Message* m) { Put<int32_t>(m, Field(48), 0x10A); }, 0, false, nullptr},
      {"small kind -1", [](Message* m) { Put<int32_t>(m, Field(48), -1); }, 0, false, nullptr},
      {"URL kind 9", [&](Message* m) { Put<int32_t>(m, url_with_kind + 16, 9); }, 0, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.url_with_kind->kind, 1); }},
      {"URL kind -3", [&](Message* m) { Put<int32_t>(m, url_with_kind + 16, -3); }, 0, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.url_with_kind->kind, 1); }},
      {"kind b 4", [](Message* m) { Put<int32_t>(m, Field(84), 4); }, wire::kErrorUnknownEnumValue, false, nullptr},
      {"null text a", [](Message* m) { Null(m, Field(24)); }, wire::kErrorUnexpectedNull, false, nullptr},
      {"null declarations", [](Message* m) { Null(m, Field(120)); }, wire::kErrorUnexpectedNull, false, nullptr},
      {"null url b", [](Message* m) { Null(m, Field(104)); }, 0, true,
       [](const CommitParamsRecord& r) { EXPECT_FALSE(r.url_b); }},
      {"null token b and times", [](Message* m) { for (int f : {160, 168, 176, 184}) Null(m, Field(f)); }, 0, true,
       [](const CommitParamsRecord& r) { EXPECT_FALSE(r.token_b || r.time_a || r.time_b || r.time_c); }},
      {"unknown feature", [](Message* m) {
         const uint64_t array = Target(*m, Field(120));
         Put<int32_t>(m, Target(*m, array + 8) + 8, 100000);
       }, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = Write(Full());
    c.edit(&m);
    EXPECT_EQ(ValidationError(m), c.validation_error);
    if (c.validation_error != 0) continue;
    const auto read = Read(m);
    EXPECT_EQ(read != nullptr, c.reads);
    if (read && c.check) c.check(*read);
  }
}

// A null required pointer names its field.
TEST(CommitParamsRecordTest, NullRequiredFieldsReportTheirNumbers) {
  const struct {
    uint64_t offset;
    int32_t field;
  } cases[] = {{24, 3}, {32, 4}, {40, 5}, {56, 8}, {64, 10}, {88, 14}, {96, 17},
               {112, 19}, {120, 20}, {128, 21}, {136, 23}, {152, 26}};
  for (const auto& c : cases) {
    Message m = Write(Full());
    Null(&m, Field(c.offset));
    int32_t field = -1;
    EXPECT_EQ(ValidationError(m, &field), static_cast<uint32_t>(wire::kErrorUnexpectedNull)) << c.offset;
    EXPECT_EQ(field, c.field) << c.offset;
  }
}

TEST(CommitParamsRecordTest, ReadsReplaceTheOutputsRecord) {
  CommitParamsRecord second;
  second.text_a = "second";
  second.url_with_kind = UrlWithKind{"https://second.test/", 2};
  std::unique_ptr<CommitParamsRecord> out;
  Message first = Write(Full());
  ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&first), kMessageHeaderSize, &out));
  Message m = Write(second);
  ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&m), kMessageHeaderSize, &out));
  EXPECT_EQ(*out, second);

  // A failed read leaves a fresh record holding the fields read before the failing one.
  Message bad = Write(Full());
  Put<int32_t>(&bad, Field(48), 11);
  EXPECT_FALSE(ReadCommitParamsRecord(PayloadReader(&bad), kMessageHeaderSize, &out));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text_a, "a");
  EXPECT_EQ(out->text_b, "");
  EXPECT_TRUE(out->declarations.empty());

  // Through a nullable field: null resets the output.
  Message holder(0, 0);
  const uint32_t box = wire::AllocateBlock(&holder, 16);
  EXPECT_TRUE(ReadOptionalCommitParamsRecord(PayloadReader(&holder), box + 8, &out));
  EXPECT_FALSE(out);
}

// The pickled text is read through a view: a read that succeeds and one that fails both leave
// the message as it came (the array header keeps its byte count).
TEST(CommitParamsRecordTest, APickledTextLeavesTheMessageUnchanged) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "intact");
    Message m = Write(Full());
    const uint64_t bytes = Target(m, Target(m, Field(88)) + 8);
    if (broken) Put<uint32_t>(&m, bytes + 8, 0x7FFFFFFF);
    const std::vector<uint8_t> before(m.data(), m.data() + m.size());
    const auto read = Read(m);
    EXPECT_EQ(read == nullptr, broken);
    if (read) {
      EXPECT_EQ(read->text_d, Full().text_d);
    }
    EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), before);
  }
}

TEST(CommitParamsRecordTest, NullRecordWritesNothing) {
  Message m(0, 0);
  PayloadFragment f{&m};
  WriteCommitParamsRecord(nullptr, &f);
  EXPECT_EQ(f.offset, -1);
  EXPECT_EQ(m.size(), kMessageHeaderSize);
}

}  // namespace
}  // namespace render_common
