#include "render_common/commit_params_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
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

// Self origins of one length that differ in a single byte (the last of a word or of the text, the
// first of the second word, at lengths about the 8- and 16-byte words texts are compared in): a declaration shares the
// origin before it only where the two are the same, for a reader that claims and one that does
// not; the last declaration's text ends the block.
TEST(CommitParamsRecordTest, SelfOriginsOfOneLengthAreSharedOnlyWhenTheSame) {
  const struct {
    const char* a;
    const char* b;
  } pairs[] = {
      {"http://a", "http://b"},                      // 8 bytes, the last differs
      {"http://ab", "http://ac"},                    // 9
      {"https://a.b", "https://a.c"},                // 11
      {"https://a.test", "https://b.test"},          // 14, the first of the second word
      {"https://app.tesa", "https://app.tesb"},      // 16, the last
      {"https://app.test:1", "https://app.test:2"},  // 18, past two words
      {"http://b", "https://b"},                     // 8 and 9
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair.a) + " / " + pair.b);
    const std::optional<net::Origin> a = net::Origin::Create(pair.a), b = net::Origin::Create(pair.b);
    ASSERT_TRUE(a && b);
    const std::optional<net::Origin> origins[] = {a, b, b, a, a, b};
    CommitParamsRecord r;
    for (const std::optional<net::Origin>& origin : origins) {
      PolicyDeclaration d(3);
      d.self_origin = origin;
      r.declarations.push_back(std::move(d));
    }
    for (const bool claims : {true, false}) {
      SCOPED_TRACE(claims ? "claiming" : "not claiming");
      Message m = Write(r);
      std::unique_ptr<CommitParamsRecord> read;
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read));
      ASSERT_EQ(read->declarations.size(), std::size(origins));
      for (size_t i = 0; i < std::size(origins); ++i) {
        ASSERT_TRUE(read->declarations[i].self_origin) << i;
        EXPECT_EQ(*read->declarations[i].self_origin, *origins[i]) << i;
      }
      // a, b, b shared, a, a shared, b.
      EXPECT_EQ(read->declarations.self_origin_count(), 4u);
    }
  }
}

// Declarations sharing a self origin, in runs and alternating, with opaque ones between (three
// alike in a row): each reads back as written, and every opaque one is a fresh origin of its own.
TEST(CommitParamsRecordTest, SelfOriginsReadBackAsWrittenAndOpaqueOnesStayApart) {
  const std::optional<net::Origin> a = net::Origin::Create("https://a.test");
  const std::optional<net::Origin> b = net::Origin::Create("https://b.test:8443");
  const std::optional<net::Origin> opaque = net::Origin();
  const std::optional<net::Origin> origins[] = {a, a, opaque, opaque, opaque, b, a, std::nullopt, b, b, opaque, a};
  CommitParamsRecord r;
  for (const std::optional<net::Origin>& origin : origins) {
    PolicyDeclaration d(3);
    d.self_origin = origin;
    r.declarations.push_back(std::move(d));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Message m = Write(r);
    ASSERT_EQ(ValidationError(m), 0u);
    const auto read = Read(m);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->declarations.size(), std::size(origins));
    std::vector<net::Origin> opaque_read;
    for (size_t i = 0; i < std::size(origins); ++i) {
      SCOPED_TRACE(i);
      const std::optional<net::Origin>& got = read->declarations[i].self_origin;
      ASSERT_EQ(got.has_value(), origins[i].has_value());
      if (!got) continue;
      EXPECT_EQ(got->Serialize(), origins[i]->Serialize());
      if (origins[i]->opaque()) {
        EXPECT_TRUE(got->opaque());
        for (const net::Origin& earlier : opaque_read) EXPECT_FALSE(*got == earlier);
        opaque_read.push_back(*got);
      } else {
        EXPECT_EQ(*got, *origins[i]);
      }
    }
    EXPECT_EQ(opaque_read.size(), 4u);
  }
}

// The record as the wire record carries it, converted member by member: the writer's form before
// it wrote the native record straight into the message.
wire::CommitParamsWire ToWireRecord(const CommitParamsRecord& r) {
  wire::CommitParamsWire out;
  out.first_value = r.first_value;
  out.second_value = r.second_value;
  out.text_a = r.text_a;
  out.url_a = r.url_a;
  if (r.url_with_kind) out.url_with_kind = {r.url_with_kind->url, r.url_with_kind->kind};
  out.small_kind = r.small_kind;
  out.flag_a = r.flag_a;
  out.text_b = r.text_b;
  out.flag_b = r.flag_b;
  out.text_c = r.text_c;
  out.third_value = r.third_value;
  out.int_a = r.int_a;
  out.flag_c = r.flag_c;
  out.text_d.text = r.text_d;
  out.flag_d = r.flag_d;
  out.flag_e = r.flag_e;
  out.value_a = r.value_a;
  out.url_b = r.url_b;
  out.text_e = r.text_e;
  for (const PolicyDeclaration& d : r.declarations) out.declarations.push_back(PolicyDeclarationToWire(d));
  out.texts_by_id = r.texts_by_id;
  out.kind_b = r.kind_b;
  out.ints = r.ints;
  out.flag_f = r.flag_f;
  out.int_b = r.int_b;
  out.token_a = r.token_a;
  out.token_b = r.token_b;
  out.time_a = r.time_a;
  out.time_b = r.time_b;
  out.time_c = r.time_c;
  return out;
}

TEST(CommitParamsRecordTest, TheDirectWriterWritesTheWireRecordsBytes) {
  std::vector<std::pair<const char*, CommitParamsRecord>> table;
  table.push_back({"defaults", CommitParamsRecord{}});
  table.push_back({"full", Full()});
  CommitParamsRecord zeros;
  zeros.url_b = "";
  zeros.token_b = wire::Token{};
  zeros.time_a = zeros.time_b = zeros.time_c = 0;
  zeros.url_with_kind = UrlWithKind{};
  table.push_back({"present zeros", zeros});
  CommitParamsRecord many = Full();
  many.url_with_kind.reset();
  many.text_d = std::string(300, 'd');
  for (int i = 0; i < 20; ++i) {
    PolicyDeclaration d(i);
    d.flag_a = i % 2;
    d.flag_b = i % 3 == 0;
    for (int j = 0; j < i % 4; ++j) d.sources.push_back({"https", "s" + std::to_string(j) + ".test", j, "third", j % 2 == 0, true});
    if (i % 3) d.self_origin = net::Origin::Create("https://o" + std::to_string(i) + ".test:8443");
    many.declarations.push_back(std::move(d));
  }
  many.texts_by_id.clear();
  many.ints.clear();
  table.push_back({"many declarations", many});
  uint64_t digest = 0xcbf29ce484222325ull;
  for (auto& [name, record] : table) {
    SCOPED_TRACE(name);
    const Message direct = Write(record);
    wire::CommitParamsWire wire_record = ToWireRecord(record);
    const Message through_wire = Written([&](PayloadFragment* f) { wire::SerializeCommitParamsWire(wire_record, f); });
    ASSERT_EQ(direct.size(), through_wire.size());
    EXPECT_EQ(std::memcmp(direct.data(), through_wire.data(), direct.size()), 0);
    digest = Fnv1a(direct, digest);
  }
  // The bytes of the table as the wire-record writer wrote them before the direct writer.
  EXPECT_EQ(digest, 0x6b23e563da53b358ull) << std::hex << digest;
  // Shapes the table leaves out: an odd number of keys (their array padded), empty and long map
  // values, one integer and none, each optional absent but for one time, empty and long texts;
  // written into a buffer a dropped message left full of junk, so that a byte the writer leaves
  // unwritten shows.
  CommitParamsRecord odd = Full();
  odd.texts_by_id = {{-3, ""}, {5, std::string(40, 'x')}, {9, "nine"}};
  odd.ints = {5};
  odd.url_b.reset();
  odd.token_b.reset();
  odd.time_a.reset();
  odd.time_c.reset();
  odd.text_a.clear();
  odd.text_e = std::string(100, 'e');
  odd.url_a = std::string(17, 'u');
  CommitParamsRecord odder = odd;
  odder.texts_by_id = {{1, std::string(16, 'k')}};
  odder.ints.clear();
  odder.time_b.reset();
  odder.url_with_kind.reset();
  odder.text_d.clear();
  for (const CommitParamsRecord* record : {&odd, &odder}) {
    const uint8_t* dirty = nullptr;
    {
      Message used(0, 0);
      const uint32_t at = used.AllocateUnfilled(8192);
      std::memset(used.data() + at, 0xA5, 8192);
      dirty = used.data();
    }
    const Message direct = Write(*record);
    ASSERT_EQ(direct.data(), dirty) << "the test needs the dropped message's buffer";
    wire::CommitParamsWire wire_record = ToWireRecord(*record);
    const Message through_wire = Written([&](PayloadFragment* f) { wire::SerializeCommitParamsWire(wire_record, f); });
    ASSERT_EQ(direct.size(), through_wire.size());
    EXPECT_EQ(std::memcmp(direct.data(), through_wire.data(), direct.size()), 0);
  }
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

  // A failed read leaves no record, neither a half-read one nor the one it read into.
  Message bad = Write(Full());
  Put<int32_t>(&bad, Field(48), 11);
  EXPECT_FALSE(ReadCommitParamsRecord(PayloadReader(&bad), kMessageHeaderSize, &out));
  EXPECT_FALSE(out);
  EXPECT_FALSE(ReadCommitParamsRecord(PayloadReader(&bad), kMessageHeaderSize, &out));
  EXPECT_FALSE(out);

  // Through a nullable field: null resets the output.
  Message holder(0, 0);
  const uint32_t box = wire::AllocateBlock(&holder, 16);
  EXPECT_TRUE(ReadOptionalCommitParamsRecord(PayloadReader(&holder), box + 8, &out));
  EXPECT_FALSE(out);
}

// Each declaration's self origin as text ("-" for none): the records' equality leaves them out.
std::vector<std::string> SelfOrigins(const CommitParamsRecord& r) {
  std::vector<std::string> out;
  for (const PolicyDeclarationList::Declaration d : r.declarations)
    out.push_back(d.self_origin ? d.self_origin->Serialize() : "-");
  return out;
}

// A record read into one that holds an earlier read (more or fewer declarations, sources and
// self origins, fields then left null) is the record a read into a new one gives: each
// declaration's range of sources its own, nothing of the earlier read left over.
TEST(CommitParamsRecordTest, AReadIntoAHeldRecordReadsAsIntoANewOne) {
  CommitParamsRecord many = Full();
  for (int i = 0; i < 12; ++i) {
    PolicyDeclaration d(i);
    d.flag_a = i % 2;
    for (int j = 0; j < i % 4; ++j)
      d.sources.push_back({"https", "s" + std::to_string(i * 10 + j) + ".test", j, "", true, j % 2 == 0});
    if (i % 3) d.self_origin = net::Origin::Create(i % 2 ? "https://odd.test" : "https://even.test:8443");
    if (i == 7) d.self_origin = net::Origin();
    many.declarations.push_back(d);
  }
  CommitParamsRecord one = Full();
  one.declarations = {PolicyDeclaration(5)};
  one.declarations.push_back(Full().declarations[0]);
  struct Case {
    const char* name;
    const CommitParamsRecord* record;
    std::function<void(Message*)> edit;  // read by a reader that makes no claims
  };
  const CommitParamsRecord defaults, full = Full();
  const Case cases[] = {
      {"full", &full, nullptr},
      {"many declarations", &many, nullptr},
      {"defaults", &defaults, nullptr},
      {"one of them", &one, nullptr},
      {"null optionals and box", &full,
       [](Message* m) { for (int f : {96, 104, 160, 168, 176, 184}) Null(m, Field(f)); }},
      {"null declaration array", &many, [](Message* m) { Null(m, Field(120)); }},
      {"null declaration and source", &many, [](Message* m) {
         const uint64_t array = Target(*m, Field(120));
         Null(m, array + 8 + 8 * 3);
         const uint64_t sources = Target(*m, Target(*m, array + 8 + 8 * 5) + 16);  // three sources
         Null(m, sources + 8 + 8 * 1);
       }},
  };
  auto message = [](const Case& c) {
    Message m = Write(*c.record);
    if (c.edit) c.edit(&m);
    return m;
  };
  for (const Case& earlier : cases) {
    for (const Case& later : cases) {
      SCOPED_TRACE(std::string(earlier.name) + " then " + later.name);
      Message first = message(earlier), second = message(later), again = message(later);
      std::unique_ptr<CommitParamsRecord> held, fresh;
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&first), kMessageHeaderSize, &held));
      const CommitParamsRecord* const storage = held.get();
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&second), kMessageHeaderSize, &held));
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&again), kMessageHeaderSize, &fresh));
      EXPECT_EQ(held.get(), storage);
      EXPECT_EQ(*held, *fresh);
      EXPECT_EQ(SelfOrigins(*held), SelfOrigins(*fresh));
      EXPECT_EQ(held->value_a, fresh->value_a);
      // The held list keeps only this read's declarations, as one block: it writes the bytes the
      // new one writes.
      EXPECT_TRUE(held->declarations.holds_block());
      size_t sources = 0;
      for (size_t i = 0; i < fresh->declarations.size(); ++i) sources += fresh->declarations[i].sources.size();
      EXPECT_EQ(held->declarations.source_count(), sources);
      const Message held_bytes = Write(*held), fresh_bytes = Write(*fresh);
      ASSERT_EQ(held_bytes.size(), fresh_bytes.size());
      EXPECT_EQ(std::memcmp(held_bytes.data(), fresh_bytes.data(), held_bytes.size()), 0);
    }
  }
}

// Source texts of every length around the 8- and 16-byte words they are copied and written in:
// the bytes the wire record's writer gives, read back whole, and written again the same after a
// read of a message whose padding bytes held junk (a read copies a short text with what follows
// it on the wire; a write must zero all of that).
TEST(CommitParamsRecordTest, SourceTextsOfEveryLengthTravelWholeWithTheirPaddingZeroed) {
  const size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 40};
  CommitParamsRecord r;
  r.url_with_kind.emplace();  // as it reads back
  for (size_t i = 0; i < std::size(lengths); ++i) {
    PolicyDeclaration d(static_cast<int32_t>(i));
    const size_t other = lengths[std::size(lengths) - 1 - i];
    d.sources.push_back({std::string(lengths[i], static_cast<char>('a' + i)), std::string(other, 'z'),
                         static_cast<int32_t>(i), "", i % 2 == 0, false});
    // An empty second text, and a third one, which never travels and the list does not hold: the
    // record still equals what it reads back.
    d.sources.push_back({"h", "", 0, "not sent", false, true});
    // Self origins of 4 ("null"), 11, 16 and 24 bytes, and none.
    const char* const origins[] = {nullptr, "https://a.b", "https://app.test", "https://long.test:8443"};
    if (i % 5 == 4) d.self_origin = net::Origin();
    else if (origins[i % 4]) d.self_origin = net::Origin::Create(origins[i % 4]);
    r.declarations.push_back(std::move(d));
  }
  const Message clean = Write(r);
  wire::CommitParamsWire wire_record = ToWireRecord(r);
  const Message through_wire = Written([&](PayloadFragment* f) { wire::SerializeCommitParamsWire(wire_record, f); });
  ASSERT_EQ(clean.size(), through_wire.size());
  EXPECT_EQ(std::memcmp(clean.data(), through_wire.data(), clean.size()), 0);

  Message junk = Write(r);
  const uint64_t declarations = Target(junk, Field(120));
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const uint64_t sources = Target(junk, Target(junk, declarations + 8 + 8 * i) + 16);
    for (uint64_t j = 0; j < 2; ++j) {
      const uint64_t source = Target(junk, sources + 8 + 8 * j);
      for (uint64_t field : {source + 8, source + 16}) {
        const uint64_t text = Target(junk, field);
        uint32_t n = 0;
        std::memcpy(&n, junk.data() + text + 4, 4);
        for (uint64_t at = text + 8 + n; at % 8 != 0; ++at) junk.data()[at] = 0xA5;
      }
    }
  }
  ASSERT_EQ(ValidationError(junk), 0u);
  std::unique_ptr<CommitParamsRecord> held;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&junk), kMessageHeaderSize, &held));
    EXPECT_EQ(*held, r);
    ASSERT_EQ(held->declarations.size(), std::size(lengths));
    EXPECT_EQ(held->declarations[4].sources[0].first, std::string(lengths[4], 'e'));
    const Message again = Write(*held);
    ASSERT_EQ(again.size(), clean.size());
    EXPECT_EQ(std::memcmp(again.data(), clean.data(), clean.size()), 0);
  }
}

// Where the objects of the declarations lie in a message the writer made: the array of pointers
// and, declaration by declaration, its struct, source array, each source's struct and two texts,
// and the self origin's struct and text (0 where there is none).
struct DeclarationObjects {
  uint64_t array = 0;
  struct Source {
    uint64_t at, first, second;
  };
  struct Declaration {
    uint64_t at, sources;
    std::vector<Source> source;
    uint64_t origin, origin_text;
  };
  std::vector<Declaration> declarations;
};
DeclarationObjects FindDeclarationObjects(const Message& m) {
  DeclarationObjects out;
  out.array = Target(m, Field(120));
  uint32_t n = 0;
  std::memcpy(&n, m.data() + out.array + 4, 4);
  for (uint32_t i = 0; i < n; ++i) {
    DeclarationObjects::Declaration d{};
    d.at = Target(m, out.array + 8 + 8 * i);
    d.sources = Target(m, d.at + 16);
    uint32_t count = 0;
    if (d.sources) std::memcpy(&count, m.data() + d.sources + 4, 4);
    for (uint32_t j = 0; j < count; ++j) {
      const uint64_t at = Target(m, d.sources + 8 + 8 * j);
      d.source.push_back({at, Target(m, at + 8), Target(m, at + 16)});
    }
    d.origin = Target(m, d.at + 24);
    d.origin_text = d.origin ? Target(m, d.origin + 8) : 0;
    out.declarations.push_back(std::move(d));
  }
  return out;
}

// Every pointer field that may point past an object of the declarations: the record struct's and
// those of the declarations' objects (the other objects point only to their own parts).
std::vector<uint64_t> PointerFieldsAcrossDeclarations(const Message& m) {
  std::vector<uint64_t> fields;
  for (uint64_t f : {24, 32, 40, 56, 64, 88, 96, 104, 112, 120, 128, 136, 152, 160, 168, 176, 184}) fields.push_back(Field(f));
  const DeclarationObjects objects = FindDeclarationObjects(m);
  for (size_t i = 0; i < objects.declarations.size(); ++i) {
    const auto& d = objects.declarations[i];
    fields.insert(fields.end(), {objects.array + 8 + 8 * i, d.at + 16, d.at + 24});
    for (size_t j = 0; j < d.source.size(); ++j)
      fields.insert(fields.end(), {d.sources + 8 + 8 * j, d.source[j].at + 8, d.source[j].at + 16});
    if (d.origin) fields.push_back(d.origin + 8);
  }
  return fields;
}

// Eight zero bytes before the object at `at`, every pointer across them lengthened.
void InsertGapBefore(Message* m, uint64_t at) {
  std::vector<uint64_t> across;
  for (uint64_t field : PointerFieldsAcrossDeclarations(*m))
    if (field < at && Target(*m, field) >= at) across.push_back(field);
  const uint32_t old_size = m->size();
  m->Allocate(8);
  std::memmove(m->data() + at + 8, m->data() + at, old_size - at);
  std::memset(m->data() + at, 0, 8);
  for (uint64_t field : across) Put<uint64_t>(m, field, Target(*m, field) - field + 8);
}

// The targets of two pointer fields exchanged.
void SwapTargets(Message* m, uint64_t a, uint64_t b) {
  const uint64_t to_a = Target(*m, a), to_b = Target(*m, b);
  Put<uint64_t>(m, a, to_b - a);
  Put<uint64_t>(m, b, to_a - b);
}

// Declarations are read as one run of objects when they lie one after another as the writer lays
// them out, and object by object otherwise. A gap before an object, an object overlapping the
// one before it (its predecessor's header claiming 8 bytes more), two objects exchanged or an
// object whose header claims bytes past the message's end, at each object of the first, a middle
// and the last declaration, of their own or repeating the first's objects: the read accepts and
// refuses what the wire record's reader does, with the validator's verdict when claiming, and
// reads what it reads.
TEST(CommitParamsRecordTest, DeclarationsReadAsTheWireRecordsReaderReadsThemInAnyLayout) {
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "declarations repeating the first" : "declarations of their own");
    CommitParamsRecord r = Full();
    r.declarations.clear();
    const char* const origins[] = {"https://one.test", "https://two.test:8443", "https://three.test"};
    for (int i = 0; i < 3; ++i) {
      // Declarations of their own, or the second and third repeating the first's objects.
      const int k = repeated ? 0 : i;
      PolicyDeclaration d(i + 1);
      d.flag_a = i == 1;
      d.flag_b = i != 1;
      d.sources.push_back({"https", "s" + std::to_string(k) + ".test", k, "", true, false});
      d.sources.push_back({"wss", "a much longer host name " + std::to_string(k) + ".test", -k, "", false, true});
      d.self_origin = net::Origin::Create(origins[k]);
      r.declarations.push_back(std::move(d));
    }
    r.declarations.push_back(PolicyDeclaration(4));  // no sources, no self origin
    const Message written = Write(r);
    const DeclarationObjects objects = FindDeclarationObjects(written);

    // The objects by where they begin, to find the one before each.
    std::vector<uint64_t> starts = {objects.array};
    for (const auto& d : objects.declarations) {
      starts.push_back(d.at);
      if (d.sources) starts.push_back(d.sources);
      for (const auto& s : d.source) starts.insert(starts.end(), {s.at, s.first, s.second});
      if (d.origin) starts.insert(starts.end(), {d.origin, d.origin_text});
    }
    std::sort(starts.begin(), starts.end());
    auto before = [&](uint64_t at) { return *(std::lower_bound(starts.begin(), starts.end(), at) - 1); };

    enum Edit { kGap, kOverlap, kExchange, kPastTheEnd };
    struct Object {
      const char* name;
      // The object of declaration `i`, the pointer field naming it and another field of its kind.
      std::function<uint64_t(size_t i)> at, field, other_field;
    };
    const auto& ds = objects.declarations;
    auto next = [](size_t i) { return (i + 1) % 3; };
    const Object kinds[] = {
        {"declaration", [&](size_t i) { return ds[i].at; }, [&](size_t i) { return objects.array + 8 + 8 * i; },
         [&](size_t i) { return objects.array + 8 + 8 * next(i); }},
        {"source array", [&](size_t i) { return ds[i].sources; }, [&](size_t i) { return ds[i].at + 16; },
         [&](size_t i) { return ds[next(i)].at + 16; }},
        {"first source", [&](size_t i) { return ds[i].source[0].at; }, [&](size_t i) { return ds[i].sources + 8; },
         [&](size_t i) { return ds[i].sources + 16; }},
        {"first text", [&](size_t i) { return ds[i].source[0].first; },
         [&](size_t i) { return ds[i].source[0].at + 8; }, [&](size_t i) { return ds[i].source[0].at + 16; }},
        {"second text", [&](size_t i) { return ds[i].source[0].second; },
         [&](size_t i) { return ds[i].source[0].at + 16; }, [&](size_t i) { return ds[i].source[1].at + 16; }},
        {"last source", [&](size_t i) { return ds[i].source[1].at; }, [&](size_t i) { return ds[i].sources + 16; },
         [&](size_t i) { return ds[next(i)].sources + 16; }},
        {"last source's second text", [&](size_t i) { return ds[i].source[1].second; },
         [&](size_t i) { return ds[i].source[1].at + 16; }, [&](size_t i) { return ds[next(i)].source[1].at + 16; }},
        {"self origin", [&](size_t i) { return ds[i].origin; }, [&](size_t i) { return ds[i].at + 24; },
         [&](size_t i) { return ds[next(i)].at + 24; }},
        {"self origin's text", [&](size_t i) { return ds[i].origin_text; }, [&](size_t i) { return ds[i].origin + 8; },
         [&](size_t i) { return ds[next(i)].origin + 8; }},
    };

    // What the read gives against the wire record's reader, for a reader that claims and one that
    // does not; `claiming_reads` what the claiming one must give.
    auto compare = [&](Message& m, bool claiming_reads) {
      for (const bool claims : {true, false}) {
        SCOPED_TRACE(claims ? "claiming" : "not claiming");
        std::unique_ptr<CommitParamsRecord> read;
        const bool reads = ReadCommitParamsRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read);
        wire::CommitParamsWire expected;
        const bool wire_reads = wire::ReadCommitParamsWire(PayloadReader(&m, claims), kMessageHeaderSize, &expected);
        ASSERT_EQ(reads, wire_reads);
        if (claims) {
          EXPECT_EQ(reads, claiming_reads);
          EXPECT_EQ(ValidationError(m) == 0, reads);
        }
        if (!reads) continue;
        ASSERT_EQ(read->declarations.size(), expected.declarations.size());
        for (size_t i = 0; i < expected.declarations.size(); ++i) {
          SCOPED_TRACE(i);
          const PolicyDeclarationList::Declaration got = read->declarations[i];
          const wire::PolicyDeclarationWire& want = expected.declarations[i];
          EXPECT_EQ(got.feature, want.feature);
          EXPECT_EQ(got.flag_a, want.flag_a);
          EXPECT_EQ(got.flag_b, want.flag_b);
          ASSERT_EQ(got.sources.size(), want.sources.size());
          for (size_t j = 0; j < want.sources.size(); ++j) {
            const PolicyDeclarationList::SourceView source = got.sources[j];
            EXPECT_EQ(source.first, want.sources[j].first);
            EXPECT_EQ(source.second, want.sources[j].second);
            EXPECT_EQ(source.number, want.sources[j].number);
            EXPECT_EQ(source.flag_1, want.sources[j].flag_1);
            EXPECT_EQ(source.flag_2, want.sources[j].flag_2);
          }
          ASSERT_EQ(got.self_origin.has_value(), want.self_origin.has_value());
          if (want.self_origin) {
            EXPECT_EQ(got.self_origin->Serialize(), *want.self_origin);
          }
        }
        EXPECT_EQ(read->text_e, expected.text_e);
        EXPECT_EQ(read->texts_by_id, expected.texts_by_id);
      }
    };

    {
      SCOPED_TRACE("as written");
      Message m = Write(r);
      compare(m, true);
      std::unique_ptr<CommitParamsRecord> read;
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&m, true), kMessageHeaderSize, &read));
      EXPECT_EQ(*read, r);
    }
    for (const Object& kind : kinds) {
      for (const size_t i : {size_t{0}, size_t{1}, size_t{2}}) {
        for (const Edit edit : {kGap, kOverlap, kExchange, kPastTheEnd}) {
          SCOPED_TRACE(std::string(kind.name) + " of declaration " + std::to_string(i) + ": " +
                       (edit == kGap       ? "gap"
                        : edit == kOverlap ? "overlap"
                        : edit == kExchange ? "exchanged"
                                            : "past the end"));
          Message m = Write(r);
          const uint64_t at = kind.at(i);
          ASSERT_EQ(Target(m, kind.field(i)), at);
          if (edit == kGap) InsertGapBefore(&m, at);
          if (edit == kOverlap) {
            const uint64_t previous = before(at);
            uint32_t claimed = 0;
            std::memcpy(&claimed, m.data() + previous, 4);
            Put<uint32_t>(&m, previous, claimed + 8);
          }
          if (edit == kExchange) SwapTargets(&m, kind.field(i), kind.other_field(i));
          if (edit == kPastTheEnd) Put<uint32_t>(&m, at, static_cast<uint32_t>(m.size() - at + 8));
          // A claiming read takes gaps; it refuses objects that overlap, come back or run past the end.
          compare(m, edit == kGap);
        }
      }
    }
  }
}

// Declarations whose objects repeat those of the one before them but for the feature and flags
// (one allowlist and self origin for many features) are read with their own feature and flags and
// the first one's sources and self origin; any other byte differing makes a declaration one of its
// own, and so does one whose pointers or headers differ though its objects' bytes are the same.
// Each edit, on a reader that claims and one that does not, reads as the wire record's reader
// reads it, but for an unknown feature, which the record refuses; an accepted read writes the
// edited message's bytes again, or the message as written where the edit changed the layout
// alone or set padding bits, which it writes as zeros (objects shared between declarations are
// written for each).
TEST(CommitParamsRecordTest, DeclarationsRepeatingTheOneBeforeReadAsTheWireRecordsReaderReadsThem) {
  CommitParamsRecord r = Full();
  r.declarations.clear();
  for (int i = 0; i < 6; ++i) {
    PolicyDeclaration d(i + 1);
    d.flag_a = i % 2 == 0;
    d.flag_b = i % 3 == 0;
    d.sources.push_back({"https", "a.test", 443, "", false, false});
    d.sources.push_back({"https", "b.test", 8443, "", true, false});
    d.self_origin = net::Origin::Create("https://app.test");
    r.declarations.push_back(std::move(d));
  }
  const Message written = Write(r);
  const DeclarationObjects objects = FindDeclarationObjects(written);
  const auto& ds = objects.declarations;
  int32_t unknown = 127;
  while (IsKnownPermissionsPolicyFeature(unknown)) --unknown;
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    bool as_written;  // the edit sets padding bits or moves objects only: reads as the unedited message
    bool refused = false;
  };
  const Case cases[] = {
      {"as written", [](Message*) {}, false},
      {"a later one's text differs in its last byte",
       [&](Message* m) { Put<uint8_t>(m, ds[3].source[1].second + 8 + 5, 'X'); }, false},
      {"a later one's number differs", [&](Message* m) { Put<int32_t>(m, ds[2].source[0].at + 24, 7); }, false},
      {"the first one's number differs", [&](Message* m) { Put<int32_t>(m, ds[0].source[1].at + 24, 7); }, false},
      {"a later one's feature unknown", [&](Message* m) { Put<int32_t>(m, ds[4].at + 8, unknown); }, false, true},
      {"the last one's feature unknown", [&](Message* m) { Put<int32_t>(m, ds[5].at + 8, unknown); }, false, true},
      {"padding bits in a later one's flags",
       [&](Message* m) { Put<uint32_t>(m, ds[2].at + 12, 0xF0u | (r.declarations[2].flag_a ? 1u : 0u)); }, true},
      {"padding after a later one's text", [&](Message* m) { Put<uint8_t>(m, ds[1].source[0].first + 8 + 5, 1); },
       true},
      // Only a reader that makes no claims takes objects shared or overlapping.
      // The next one's objects differ from the first's: taken as they lie, they are read.
      {"a later one's source array the next one's",
       [&](Message* m) {
         Put<uint64_t>(m, ds[3].at + 16, ds[4].sources - (ds[3].at + 16));
         Put<int32_t>(m, ds[4].source[0].at + 24, 7);
       },
       false},
      {"a later one's self origin the next one's",
       [&](Message* m) {
         Put<uint64_t>(m, ds[3].at + 24, ds[4].origin - (ds[3].at + 24));
         Put<uint8_t>(m, ds[4].origin_text + 8 + 15, 'x');
       },
       false},
      {"a later one's source array 8 bytes longer", [&](Message* m) { Put<uint32_t>(m, ds[3].sources, 8 + 16 + 8); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool claims : {true, false}) {
      SCOPED_TRACE(claims ? "claiming" : "not claiming");
      Message m = Write(r);
      c.edit(&m);
      std::unique_ptr<CommitParamsRecord> read;
      const bool reads = ReadCommitParamsRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read);
      wire::CommitParamsWire expected;
      const bool wire_reads = wire::ReadCommitParamsWire(PayloadReader(&m, claims), kMessageHeaderSize, &expected);
      ASSERT_EQ(reads, wire_reads && !c.refused);
      if (!reads) continue;
      ASSERT_EQ(read->declarations.size(), expected.declarations.size());
      for (size_t i = 0; i < expected.declarations.size(); ++i)
        EXPECT_EQ(PolicyDeclarationToWire(read->declarations[i]), expected.declarations[i]) << i;
      if (Target(m, ds[3].at + 16) != ds[3].sources || Target(m, ds[3].at + 24) != ds[3].origin) continue;
      EXPECT_EQ(read->declarations.self_origin_count(), 1u);
      const Message again = Write(*read);
      const Message& want = c.as_written ? written : m;
      ASSERT_EQ(again.size(), want.size());
      EXPECT_EQ(std::memcmp(again.data(), want.data(), want.size()), 0);
    }
  }
}

// A record whose plain words name no object of its message (FindInOrderObjects): its values,
// features, numbers and flags land on no object's start.
CommitParamsRecord PlainWordsRecord() {
  CommitParamsRecord r;
  r.first_value = 1;
  r.second_value = 3;
  r.text_a = "navigation";
  r.url_a = "https://app.test/index.html";
  r.url_with_kind.emplace(UrlWithKind{"https://app.test/", 2});
  r.small_kind = 3;
  r.flag_a = r.flag_c = r.flag_f = true;
  r.text_b = "b";
  r.text_c = "a text of seventeen";
  r.third_value = 7;
  r.int_a = 5;
  r.text_d = "pickled text of the commit";
  r.value_a = 9;
  r.url_b = "https://app.test/other.html";
  r.text_e = "e";
  PolicyDeclaration one(1), two(2), three(3), five(5);
  one.sources.push_back({"https", "a.test", 443, "", false, false});
  one.sources.push_back({"https", "b.test", 8443, "", true, false});
  one.self_origin = net::Origin::Create("https://app.test");
  two.flag_a = true;
  two.sources.push_back({"wss", "c.test", 1, "", false, true});
  two.self_origin = one.self_origin;
  five.sources.push_back({"https", "d.test", 3, "", true, true});
  five.self_origin = net::Origin::Create("https://b.test:8443");
  for (const PolicyDeclaration* d : {&one, &two, &three, &five}) r.declarations.push_back(*d);
  r.texts_by_id = {{1, "one"}, {2, "two"}};
  r.kind_b = 1;
  r.ints = {1, 2, 3, 4};
  r.int_b = 11;
  r.token_a = {1, 2};
  r.token_b = wire::Token{3, 5};
  r.time_a = 5;
  r.time_b = 13;
  return r;
}

// A record laid out as the writer lays it out is read as runs of objects, and otherwise object by
// object: each edit of the layout at each of its objects (the record's own and its declarations')
// reads as the wire record's reader, which checks each object on its own, reads it, whether or not
// the reader claims, and a claiming read ends its claims where that reader does.
TEST(CommitParamsRecordTest, ReadInOneRunAsObjectByObjectInAnyLayout) {
  const CommitParamsRecord sent = PlainWordsRecord();
  const Message written = Write(sent);
  const InOrderObjects objects = FindInOrderObjects(written);
  int refused = 0;
  ForEachLayoutEdit(objects, [&](LayoutEdit edit, size_t k, bool claims) {
    Message m = EditedLayout(written, objects, edit, k), oracle = EditedLayout(written, objects, edit, k);
    const PayloadReader reader(&m, claims), oracle_reader(&oracle, claims);
    std::unique_ptr<CommitParamsRecord> read;
    wire::CommitParamsWire expected;
    const bool reads = ReadCommitParamsRecord(reader, kMessageHeaderSize, &read);
    ASSERT_EQ(reads, wire::ReadCommitParamsWire(oracle_reader, kMessageHeaderSize, &expected));
    if (reads) {
      EXPECT_TRUE(ToWireRecord(*read) == expected);
      if (claims) ExpectClaimsEndAlike(m, reader, oracle_reader);
    }
    refused += !reads;
    Message run = EditedLayout(written, objects, edit, k);
    CommitParamsRecord by_run;
    EXPECT_EQ(ReadCommitParamsRecordInOneRun(PayloadReader(&run, claims), kMessageHeaderSize, &by_run),
              edit == LayoutEdit::kAsWritten);
    if (edit == LayoutEdit::kAsWritten) {
      EXPECT_EQ(by_run, sent);
    }
  });
  EXPECT_GT(refused, 0);
}

// What the runs leave to the object-by-object reader: values its rules refuse or change, a map
// whose keys are out of order or repeated, null optionals and a null box; each read as that reader
// reads it (FieldRulesOnTheWire holds the rules against the validator).
TEST(CommitParamsRecordTest, WhatTheRunsLeaveIsReadObjectByObject) {
  const CommitParamsRecord sent = PlainWordsRecord();
  auto first_key = [](const Message& m) { return Target(m, Target(m, Field(128)) + 8) + 8; };
  using Texts = std::vector<std::pair<int32_t, std::string>>;
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    bool in_one_run, claiming_reads, reads;
    std::function<void(const CommitParamsRecord&)> check;
  } cases[] = {
      {"small kind 11", [](Message* m) { Put<int32_t>(m, Field(48), 11); }, false, false, false, nullptr},
      {"kind b 4", [](Message* m) { Put<int32_t>(m, Field(84), 4); }, false, false, false, nullptr},
      {"unknown feature", [](Message* m) { Put<int32_t>(m, Target(*m, Target(*m, Field(120)) + 8) + 8, 100000); },
       false, false, false, nullptr},
      {"URL kind 9", [](Message* m) { Put<int32_t>(m, Target(*m, Field(40)) + 16, 9); }, true, true, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.url_with_kind->kind, kUrlKindDefault); }},
      {"keys out of order", [&](Message* m) { Put<int32_t>(m, first_key(*m), 7); }, false, true, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.texts_by_id, (Texts{{2, "two"}, {7, "one"}})); }},
      {"a repeated key", [&](Message* m) { Put<int32_t>(m, first_key(*m), 2); }, false, true, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.texts_by_id, (Texts{{2, "one"}})); }},
      // (What they pointed to stays where it was: the objects after it are no longer where the
      // run looks for them.)
      {"null URL b, token b and times", [](Message* m) { for (int f : {104, 160, 168, 176, 184}) Null(m, Field(f)); },
       false, true, true,
       [](const CommitParamsRecord& r) { EXPECT_FALSE(r.url_b || r.token_b || r.time_a || r.time_b || r.time_c); }},
      {"null box", [](Message* m) { Null(m, Field(96)); }, false, false, true,
       [](const CommitParamsRecord& r) { EXPECT_EQ(r.value_a, 0u); }},
  };
  for (const Case& c : cases) {
    for (const bool claims : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (claims ? ", claiming" : ", not claiming"));
      Message m = Write(sent);
      c.edit(&m);
      Message run = CopyOf(m);
      std::unique_ptr<CommitParamsRecord> read;
      const bool reads = ReadCommitParamsRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read);
      EXPECT_EQ(reads, claims ? c.claiming_reads : c.reads);
      if (reads && c.check) c.check(*read);
      CommitParamsRecord by_run;
      EXPECT_EQ(ReadCommitParamsRecordInOneRun(PayloadReader(&run, claims), kMessageHeaderSize, &by_run),
                c.in_one_run);
    }
  }
  // A map struct 8 bytes longer, its keys right behind it: a claiming reader holds a map struct to
  // its exact header and refuses it; one that does not claim reads it, in one run.
  const Message written = Write(sent);
  const InOrderObjects objects = FindInOrderObjects(written);
  const uint64_t map = Target(written, Field(128)), keys = Target(written, map + 8);
  const size_t keys_object = std::find(objects.starts.begin(), objects.starts.end(), keys) - objects.starts.begin();
  ASSERT_LT(keys_object, objects.starts.size());
  for (const bool claims : {true, false}) {
    SCOPED_TRACE(claims ? "a longer map struct, claiming" : "a longer map struct, not claiming");
    Message longer = EditedLayout(written, objects, LayoutEdit::kGap, keys_object);
    Put<uint32_t>(&longer, map, 32);
    Message run = CopyOf(longer);
    std::unique_ptr<CommitParamsRecord> read;
    EXPECT_EQ(ReadCommitParamsRecord(PayloadReader(&longer, claims), kMessageHeaderSize, &read), !claims);
    if (read) {
      EXPECT_EQ(*read, sent);
    }
    CommitParamsRecord by_run;
    EXPECT_EQ(ReadCommitParamsRecordInOneRun(PayloadReader(&run, claims), kMessageHeaderSize, &by_run), !claims);
  }
  // Optionals the writer leaves out, and no declarations, still make one run.
  CommitParamsRecord bare = sent;
  bare.url_b.reset();
  bare.token_b.reset();
  bare.time_a.reset();
  bare.time_b.reset();
  bare.declarations.clear();
  bare.texts_by_id.clear();
  bare.ints.clear();
  Message m = Write(bare);
  CommitParamsRecord by_run;
  ASSERT_TRUE(ReadCommitParamsRecordInOneRun(PayloadReader(&m, true), kMessageHeaderSize, &by_run));
  EXPECT_EQ(by_run, bare);
}

// A list read from a message keeps the declarations' bytes, and whichever way it was made it
// writes what the list built by code writes: read from the writer's layout with junk where the
// wire holds padding (unused flag bits, the bytes after a text), and from other layouts the
// readers take; then with a declaration added after the read.
TEST(CommitParamsRecordTest, AReadListWritesTheBytesOfTheListBuiltByCode) {
  CommitParamsRecord r;
  r.url_with_kind.emplace();  // as it reads back
  const char* const origins[] = {"https://a.b", "https://app.test", "https://long.test:8443"};
  for (int i = 0; i < 5; ++i) {
    PolicyDeclaration d(i + 2);
    d.flag_a = i % 2 == 0;
    d.flag_b = i == 3;
    for (int j = 0; j < i % 3; ++j)
      d.sources.push_back({"https", std::string(1 + 7 * j + i, 'h'), 80 + j, "", j == 0, i % 2 == 1});
    if (i == 4) d.self_origin = net::Origin();
    else if (i != 1) d.self_origin = net::Origin::Create(origins[i % 3]);
    r.declarations.push_back(std::move(d));
  }
  CommitParamsRecord longer = r;
  PolicyDeclaration added(9);
  added.sources.push_back({"wss", "added.test", 1, "", true, true});
  added.self_origin = net::Origin::Create("https://app.test");
  longer.declarations.push_back(added);
  const Message clean = Write(r), clean_longer = Write(longer);

  const DeclarationObjects objects = FindDeclarationObjects(clean);
  const auto& ds = objects.declarations;
  // Junk in the bytes from `at` up to the next multiple of 8.
  auto junk_to_word_end = [](Message* m, uint64_t at) {
    for (; at % 8 != 0; ++at) m->data()[at] = 0xA5;
  };
  auto text_end = [](const Message& m, uint64_t text) {
    uint32_t n = 0;
    std::memcpy(&n, m.data() + text + 4, 4);
    return text + 8 + n;
  };
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
  };
  const Case cases[] = {
      {"as written", nullptr},
      {"a declaration's flag word", [&](Message* m) { m->data()[ds[0].at + 12] |= 0xFC; junk_to_word_end(m, ds[0].at + 13); }},
      {"a source's flag word", [&](Message* m) { m->data()[ds[2].source[1].at + 28] |= 0xF0; junk_to_word_end(m, ds[2].source[1].at + 29); }},
      {"after a source's texts", [&](Message* m) {
         junk_to_word_end(m, text_end(*m, ds[1].source[0].first));
         junk_to_word_end(m, text_end(*m, ds[2].source[1].second));
       }},
      {"after a self origin's text", [&](Message* m) { junk_to_word_end(m, text_end(*m, ds[0].origin_text)); }},
      {"after the last text", [&](Message* m) { junk_to_word_end(m, text_end(*m, ds[4].origin_text)); }},
      {"a gap before a source", [&](Message* m) { InsertGapBefore(m, ds[2].source[1].at); }},
      {"a declaration's struct 8 bytes longer", [&](Message* m) {
         InsertGapBefore(m, ds[3].sources);
         Put<uint32_t>(m, ds[3].at, 40);
       }},
  };
  for (const Case& c : cases) {
    for (const bool claims : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (claims ? ", claiming" : ", not claiming"));
      Message m = Write(r);
      if (c.edit) c.edit(&m);
      ASSERT_EQ(ValidationError(m), 0u);
      std::unique_ptr<CommitParamsRecord> read;
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read));
      EXPECT_EQ(*read, r);
      EXPECT_EQ(SelfOrigins(*read), SelfOrigins(r));
      EXPECT_TRUE(read->declarations.holds_block());
      const Message again = Write(*read);
      ASSERT_EQ(again.size(), clean.size());
      EXPECT_EQ(std::memcmp(again.data(), clean.data(), clean.size()), 0);
      read->declarations.push_back(added);
      EXPECT_EQ(*read, longer);
      EXPECT_EQ(SelfOrigins(*read), SelfOrigins(longer));
      const Message added_after = Write(*read);
      ASSERT_EQ(added_after.size(), clean_longer.size());
      EXPECT_EQ(std::memcmp(added_after.data(), clean_longer.data(), clean_longer.size()), 0);
    }
  }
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

// Lists past the room their storage starts with: declarations whose block is larger than a read
// first makes room for, more declarations than a list first holds, self origins too long to be held
// in place, long ones and short ones in turn; and runs of declarations repeating the one before
// them, of every length up to 12. Each is written as the wire record's writer writes
// it, read back as written (laid out as the writer lays it out, and with a gap before its first
// declaration, read object by object), and its copies, made and assigned, read and write the same
// after the record they were copied from has read another.
TEST(CommitParamsRecordTest, DeclarationListsKeepEveryDeclarationAsTheyGrowAndWhenCopied) {
  const std::string long_host = std::string(60, 'h') + ".test";
  CommitParamsRecord large = Full();
  large.declarations.clear();
  for (int i = 0; i < 3; ++i) {
    PolicyDeclaration d(i + 1);
    d.sources.push_back({"https", std::string(2000 + i, 'a') + ".test", i, "", true, false});
    d.sources.push_back({"https", std::string(1500, 'b') + ".test", 443, "", false, true});
    d.self_origin = net::Origin::Create("https://" + long_host);
    large.declarations.push_back(std::move(d));
  }
  CommitParamsRecord many = Full();
  many.declarations.clear();
  for (int i = 0; i < 70; ++i) {
    PolicyDeclaration d(i % 40);
    d.flag_b = i % 2;
    d.sources.push_back({"https", "s" + std::to_string(i) + ".test", i, "", false, false});
    // Runs of three of one origin: long, short, none, a second long one.
    const int run = i / 3 % 4;
    if (run == 0) d.self_origin = net::Origin::Create("https://" + long_host);
    if (run == 1) d.self_origin = net::Origin::Create("https://short.test");
    if (run == 3) d.self_origin = net::Origin::Create("https://" + long_host + ":8443");
    many.declarations.push_back(std::move(d));
  }
  // Runs of 0 to 12 declarations repeating the one before them (alike but for their feature and
  // flags), each after one of its own: more runs than a read notes as not to be copied.
  CommitParamsRecord runs = Full();
  runs.declarations.clear();
  for (int r = 0; r <= 12; ++r) {
    PolicyDeclaration own(r);
    own.sources.push_back({"https", "u" + std::to_string(r) + ".test", r, "", r % 2 == 0, false});
    if (r % 3) own.self_origin = net::Origin::Create(r % 3 == 1 ? "https://" + long_host : "https://r.test");
    runs.declarations.push_back(own);
    for (int k = 0; k < r; ++k) {
      PolicyDeclaration repeat = own;
      repeat.feature = (r + k + 1) % 40;
      repeat.flag_a = k % 2;
      repeat.flag_b = k % 3 == 0;
      runs.declarations.push_back(repeat);
    }
  }
  const std::pair<const char*, const CommitParamsRecord*> table[] = {
      {"large sources, long origins", &large}, {"many declarations", &many}, {"runs of repeats", &runs}};
  for (const auto& [name, record] : table) {
    SCOPED_TRACE(name);
    const Message written = Write(*record);
    wire::CommitParamsWire wire_record = ToWireRecord(*record);
    const Message through_wire = Written([&](PayloadFragment* f) { wire::SerializeCommitParamsWire(wire_record, f); });
    ASSERT_EQ(written.size(), through_wire.size());
    EXPECT_EQ(std::memcmp(written.data(), through_wire.data(), written.size()), 0);
    auto expect_as_written = [&](const CommitParamsRecord& read) {
      EXPECT_EQ(read, *record);
      EXPECT_EQ(SelfOrigins(read), SelfOrigins(*record));
      const Message again = Write(read);
      ASSERT_EQ(again.size(), written.size());
      EXPECT_EQ(std::memcmp(again.data(), written.data(), written.size()), 0);
    };
    Message in_order = Write(*record), with_gap = Write(*record);
    InsertGapBefore(&with_gap, FindDeclarationObjects(with_gap).declarations[0].at);
    for (Message* m : {&in_order, &with_gap}) {
      SCOPED_TRACE(m == &in_order ? "in order" : "object by object");
      auto read = Read(*m);
      ASSERT_TRUE(read);
      expect_as_written(*read);
      const CommitParamsRecord made(*read);
      CommitParamsRecord assigned = Full();
      assigned = *read;
      Message other = Write(record == &large ? runs : large);
      ASSERT_TRUE(ReadCommitParamsRecord(PayloadReader(&other), kMessageHeaderSize, &read));
      expect_as_written(made);
      expect_as_written(assigned);
    }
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
