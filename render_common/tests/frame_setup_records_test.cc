/*
 * Tests the page and frame setup records through their writers, validators and readers. Most tests
 * build a full sample, write it to a message, and then validate it, read it back or corrupt chosen
 * bytes first. Positions in a message are found with Field for the outermost struct and Target for
 * what a pointer leads to; Null and Put make the edits. Validation comes before reading where both
 * are done, because reading moves the endpoints out of the message. The last tests check header
 * writers, enum checks and token arrays by themselves.
 */
#include "render_common/frame_setup_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

// The record is taken by non-const reference because a serializer may move parts out of it, as the
// view lambda in ReadRulesAndRefusals does. Treat a record as used up once written; the round-trip
// tests build a second sample for the expected values.
template <typename Record, typename Serialize>
Message Write(Record& record, Serialize serialize) {
  return Written([&](PayloadFragment* f) { serialize(record, f); });
}

// The context gets the counts of handles and associated endpoints, against which the indexes in
// the payload can be judged. Claims start where the header ends, since the payload's first struct
// lies there.
bool ValidPage(const Message& m) {
  wire::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  context.claimed_end = kMessageHeaderSize;
  return wire::ValidatePageSetup(m.payload(), &context) && context.error() == 0;
}

bool ValidFrame(const Message& m) {
  wire::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  context.claimed_end = kMessageHeaderSize;
  return wire::ValidateFrameSetup(m.payload(), &context) && context.error() == 0;
}

// The bytes the writers give a full page and a full frame record, and those records without their
// optional parts, digested as they were first recorded.
TEST(FrameSetupRecordsTest, WritersKeepTheirWireBytes) {
  // Each Fnv1a call continues from the digest before it, so one number covers all four messages,
  // their bytes as well as their order. The samples' associated ids depend on how many were made
  // earlier in the process, but they travel only as indexes and so do not disturb the digest.
  uint64_t digest = 0xcbf29ce484222325ull;
  auto page = FullPage();
  digest = Fnv1a(Write(*page, SerializePageSetupRecord), digest);
  auto frame = FullFrame();
  digest = Fnv1a(Write(*frame, SerializeFrameSetupRecord), digest);
  PageSetupRecord bare_page;
  // The tokens are set by hand, as the digest has to come out the same on every run.
  bare_page.token_1 = {21, 22};
  digest = Fnv1a(Write(bare_page, SerializePageSetupRecord), digest);
  FrameSetupRecord bare_frame;
  bare_frame.frame_token = {23, 24};
  bare_frame.token_2 = {25, 26};
  bare_frame.token_3 = {27, 28};
  digest = Fnv1a(Write(bare_frame, SerializeFrameSetupRecord), digest);
  // A change to the sample values in FullPage or FullFrame alters this digest just as a change of
  // the wire layout does. On a mismatch the new value is printed in hex.
  EXPECT_EQ(digest, 0xf33ecec1107b8cabull) << std::hex << digest;
}

TEST(FrameSetupRecordsTest, PageSetupSurvivesWriteValidateAndRead) {
  auto sent = FullPage();
  Message m = Write(*sent, SerializePageSetupRecord);
  ASSERT_TRUE(ValidPage(m));
  std::unique_ptr<PageSetupRecord> read;
  ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  // Built anew and not taken from sent, which was handed to the writer by non-const reference.
  const auto expected = FullPage();
  EXPECT_TRUE(RendererSettingsRecordsEqual(read->settings, expected->settings));
  EXPECT_EQ(read->preferences, expected->preferences);
  EXPECT_EQ(read->text_1, "page");
  EXPECT_EQ(read->kinded_token, expected->kinded_token);
  EXPECT_EQ(*read->frame_state, *expected->frame_state);
  EXPECT_EQ(read->token_1, expected->token_1);
  ASSERT_TRUE(read->first_frame);
  // variant_0 gives null when the union holds the other variant, so this also checks the tag that
  // was read.
  const FrameSetupVariant0* v = read->first_frame->variant_0();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->frame_token, (SetupToken{5, 6}));
  EXPECT_EQ(v->number, 12);
  EXPECT_FALSE(v->flag);
  EXPECT_EQ(v->token_2, (SetupToken{7, 8}));
  ASSERT_TRUE(v->view);
  EXPECT_EQ(v->view->number, 9);
  EXPECT_EQ(v->view->geometry.number_01, 2);
  EXPECT_EQ(v->view->kinded_token, (TwoKindToken{{10, 11}, 0}));
  ASSERT_TRUE(v->part);
  EXPECT_EQ(v->part->kind(), 3);
  EXPECT_EQ(v->kinded_token, (TwoKindToken{{12, 13}, 1}));
  EXPECT_FALSE(read->flag_1);
  EXPECT_TRUE(read->flag_2 && !read->flag_3 && read->flag_4);
  EXPECT_EQ(read->mode_1, 3);
  EXPECT_EQ(read->mode_2, 1);
  EXPECT_EQ(read->origin, expected->origin);
  // Comparing with an engaged optional checks in one step that the number is present and that it
  // is -9.
  EXPECT_EQ(read->number, std::optional<int32_t>(-9));
  EXPECT_EQ(read->token_pair, expected->token_pair);
  EXPECT_EQ(read->mode_3, 2);
}

TEST(FrameSetupRecordsTest, FrameSetupSurvivesWriteValidateAndRead) {
  auto sent = FullFrame();
  Message m = Write(*sent, SerializeFrameSetupRecord);
  ASSERT_TRUE(ValidFrame(m));
  std::unique_ptr<FrameSetupRecord> read;
  ASSERT_TRUE(ReadFrameSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  const auto expected = FullFrame();
  EXPECT_EQ(read->frame_token, expected->frame_token);
  EXPECT_EQ(read->number_1, 5);
  // The sample fills elements 0 and 3 only, so this also checks that the two between them come
  // back with their default values.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read->kinded_tokens[i], expected->kinded_tokens[i]) << i;
  EXPECT_EQ(read->mode, 1);
  EXPECT_EQ(*read->frame_state, *expected->frame_state);
  EXPECT_EQ(read->token_2, expected->token_2);
  EXPECT_EQ(*read->text_record, "text");
  EXPECT_EQ(read->view->number, -3);
  EXPECT_FALSE(read->flag);
  EXPECT_EQ(read->token_3, expected->token_3);
  ASSERT_TRUE(read->owned_handles);
  EXPECT_EQ(read->owned_handles->size, 64u);
}

// The four flags fill bits 0 to 3 of byte 80 in their order; an absent origin and number write
// null pointers at 96 and 104, a present number a 16-byte struct holding it.
TEST(FrameSetupRecordsTest, PageSetupFlagsAndOptionalsOnTheWire) {
  bool PageSetupRecord::*flags[] = {&PageSetupRecord::flag_1, &PageSetupRecord::flag_2, &PageSetupRecord::flag_3,
                                    &PageSetupRecord::flag_4};
  for (int i = 0; i < 4; ++i) {
    auto p = FullPage();
    // All four flags are cleared before one is set, and the whole byte is compared. With i = 2
    // only flag_3 is set and the byte must be 4, so a stray bit from another flag fails the test
    // too.
    for (auto flag : flags) (*p).*flag = false;
    (*p).*flags[i] = true;
    Message m = Write(*p, SerializePageSetupRecord);
    EXPECT_EQ(m.data()[Field(80)], 1 << i) << "flag " << i + 1;
  }
  auto p = FullPage();
  Message with = Write(*p, SerializePageSetupRecord);
  // Target follows the pointer stored at byte 104 and gives a position in the message, or 0 when
  // the pointer is null. The number itself lies 8 bytes into the struct, behind its header.
  const uint64_t number = Target(with, Field(104));
  ASSERT_NE(number, 0u);
  uint32_t header[2];
  int32_t value = 0;
  std::memcpy(header, with.data() + number, 8);
  std::memcpy(&value, with.data() + number + 8, 4);
  EXPECT_EQ(header[0], 16u);
  EXPECT_EQ(value, -9);
  // Both absences have to hold at each stage: null pointers in the bytes, a message that still
  // validates, and disengaged optionals after the read.
  auto bare = FullPage();
  bare->origin.reset();
  bare->number.reset();
  Message without = Write(*bare, SerializePageSetupRecord);
  EXPECT_EQ(Target(without, Field(96)), 0u);
  EXPECT_EQ(Target(without, Field(104)), 0u);
  ASSERT_TRUE(ValidPage(without));
  std::unique_ptr<PageSetupRecord> read;
  ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&without), kMessageHeaderSize, &read));
  EXPECT_FALSE(read->origin || read->number);
}

// The origin is parsed from its text where it lies: a text that is no origin, or none, fails the
// read (a null text reads as an empty one unless the read claims).
TEST(FrameSetupRecordsTest, OriginsAreParsedFromTheirTextOrRefused) {
  // The edits below rely on this text being 22 characters long: they overwrite the characters in
  // place and leave the stored length alone.
  const std::string sent = "https://page.test:8443";
  struct Case {
    const char* what;
    std::function<void(Message*)> change;
    bool claims;
    bool read;
  };
  const Case cases[] = {
      {"as written", [](Message*) {}, false, true},
      {"as written, claiming", [](Message*) {}, true, true},
      {"no origin's text", [&](Message* m) {
         // Two pointers are followed: the one at byte 96 leads to the origin's struct, and the one
         // 8 bytes into that leads to the text. The text has its own 8-byte header, so its
         // characters start at text + 8.
         const uint64_t text = Target(*m, Target(*m, Field(96)) + 8);
         std::memset(m->data() + text + 8, 'x', sent.size());
       }, false, false},
      {"an origin with a path", [&](Message* m) {
         const uint64_t text = Target(*m, Target(*m, Field(96)) + 8);
         // The replacement also has 22 characters; only the colon becomes a slash, which turns the
         // port into a path.
         std::memcpy(m->data() + text + 8, "https://page.test/8443", sent.size());
       }, false, false},
      {"a shorter text", [](Message* m) {
         const uint64_t text = Target(*m, Target(*m, Field(96)) + 8);
         // The count of characters is the second word of the text's header. Cutting it from 22 to
         // 17 drops ":8443" and leaves a valid origin, so this read succeeds.
         Put<uint32_t>(m, text + 4, 17);  // "https://page.test"
       }, false, true},
      {"null text", [](Message* m) { Null(m, Target(*m, Field(96)) + 8); }, false, false},
      {"null text, claiming", [](Message* m) { Null(m, Target(*m, Field(96)) + 8); }, true, false},
  };
  for (const Case& c : cases) {
    auto p = FullPage();
    // Stops the case if the sample's origin is changed without sent, because the edits would then
    // write the wrong number of characters.
    ASSERT_EQ(p->origin->Serialize(), sent);
    Message m = Write(*p, SerializePageSetupRecord);
    c.change(&m);
    std::unique_ptr<PageSetupRecord> read;
    EXPECT_EQ(ReadPageSetupRecord(PayloadReader(&m, c.claims), kMessageHeaderSize, &read), c.read) << c.what;
    if (c.read) {
      EXPECT_TRUE(read->origin) << c.what;
    }
  }
  EXPECT_FALSE(net::Origin::FromSerialized(""));

  // Written, an origin's text struct holds the bytes of its serialisation as any text struct does:
  // {16, 0}, the text 8 bytes on, {8 + n, n}, the bytes and zeros to the next 8 bytes.
  for (const char* origin : {"https://page.test", "https://page.test:8443", "http://[::1]:8", "null"}) {
    auto p = FullPage();
    p->origin = *net::Origin::FromSerialized(origin);
    Message m = Write(*p, SerializePageSetupRecord);
    // The general text writer supplies the expected bytes. Its struct lies at another position in
    // its message, yet the two can be compared directly because a pointer is stored as a distance
    // from its own place.
    Message text_struct = Written([&](PayloadFragment* f) { ipc::bindings::SerializeTextStruct(origin, f); });
    const uint64_t at = Target(m, Field(96));
    const uint32_t bytes = static_cast<uint32_t>(text_struct.size() - kMessageHeaderSize);
    // Keeps the comparison below from running past the end of the message.
    ASSERT_LE(at + bytes, m.size()) << origin;
    EXPECT_EQ(std::memcmp(m.data() + at, text_struct.data() + kMessageHeaderSize, bytes), 0) << origin;
  }
}

// Several blocks read a message without validating it, or after validation has refused it, so they
// show what the reader does by itself. Where the two differ, as with the null holder of token 2,
// the reader may still fill a record.
TEST(FrameSetupRecordsTest, ReadRulesAndRefusals) {
  // A frame token of {0, 0} fails the read.
  {
    auto f = FullFrame();
    f->frame_token = {0, 0};
    Message m = Write(*f, SerializeFrameSetupRecord);
    std::unique_ptr<FrameSetupRecord> read;
    EXPECT_FALSE(ReadFrameSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
    // A failed read still leaves a record behind, so callers must go by the returned bool and not
    // by whether the pointer is set.
    EXPECT_NE(read, nullptr);
  }
  // A null token-2 holder of the first variant keeps its fresh token.
  {
    auto p = FullPage();
    Message m = Write(*p, SerializePageSetupRecord);
    // The union at byte 64 takes 16 bytes: its size at 64, its tag at 68 and the pointer to the
    // variant's struct at 72.
    const uint64_t variant = Target(m, Field(64 + 8));
    Null(&m, variant + 48);
    std::unique_ptr<PageSetupRecord> read;
    ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
    // The new variant comes with a token of its own. It must be neither empty nor the {7, 8} that
    // was sent, which shows that nothing was read through the null pointer.
    const SetupToken kept = read->first_frame->variant_0()->token_2;
    EXPECT_FALSE(kept.is_empty());
    EXPECT_NE(kept, (SetupToken{7, 8}));
  }
  // No first frame: 16 zero bytes, which validation refuses; a tag of 2 fails the read.
  {
    auto p = FullPage();
    p->first_frame.reset();
    Message m = Write(*p, SerializePageSetupRecord);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(std::memcmp(m.data() + Field(64), zeros, 16), 0);
    EXPECT_FALSE(ValidPage(m));
    auto q = FullPage();
    Message n = Write(*q, SerializePageSetupRecord);
    // Tags 0 and 1 are the two variants, so 2 is the first value that names none.
    Put<uint32_t>(&n, Field(64 + 4), 2);
    std::unique_ptr<PageSetupRecord> read;
    EXPECT_FALSE(ReadPageSetupRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  }
  // An empty required endpoint fails the read as it fails validation.
  {
    auto f = FullFrame();
    // The writer accepts the empty receiver and still produces a message; it is the validator and
    // the reader that refuse it.
    f->receiver = wire::PendingAssociated();
    Message m = Write(*f, SerializeFrameSetupRecord);
    EXPECT_FALSE(ValidFrame(m));
    std::unique_ptr<FrameSetupRecord> read;
    EXPECT_FALSE(ReadFrameSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  }
  // Mode 2 outside 0..1 fails validation and the read.
  {
    auto p = FullPage();
    Message m = Write(*p, SerializePageSetupRecord);
    Put<uint32_t>(&m, Field(88), 2);
    EXPECT_FALSE(ValidPage(m));
    std::unique_ptr<PageSetupRecord> read;
    EXPECT_FALSE(ReadPageSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  }
  // The second variant, with and without its struct (a message is read once: its endpoints
  // move out).
  {
    // Returns a newly built message on each call, as the block needs two: one to read as written
    // and one to edit.
    auto with_variant_1 = [] {
      auto p = FullPage();
      auto v1 = std::make_unique<FrameSetupVariant1>();
      v1->frame_token = {9, 9};
      v1->pair_a = std::make_unique<HandlePairRecord>();
      v1->pair_b = std::make_unique<HandlePairRecord>();
      // Setting the second variant replaces the first one the sample put there, after which
      // variant_0 returns null.
      p->first_frame->SetFrameSetupVariant1(std::move(v1));
      EXPECT_EQ(p->first_frame->variant_0(), nullptr);
      return Write(*p, SerializePageSetupRecord);
    };
    Message m = with_variant_1();
    ASSERT_TRUE(ValidPage(m));
    std::unique_ptr<PageSetupRecord> read;
    ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&m), kMessageHeaderSize, &read));
    ASSERT_NE(read->first_frame->variant_1(), nullptr);
    EXPECT_EQ(read->first_frame->variant_1()->frame_token, (SetupToken{9, 9}));
    EXPECT_TRUE(read->first_frame->variant_1()->pair_a && read->first_frame->variant_1()->pair_b);
    Message n = with_variant_1();
    // The tag stays 1 while the pointer to the struct is null. The read succeeds, so code using a
    // record read this way must check variant_1() for null even when tag() is 1. The struct from
    // the first message, still in read until now, must not survive either.
    Null(&n, Field(64 + 8));
    ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&n), kMessageHeaderSize, &read));
    EXPECT_EQ(read->first_frame->tag(), 1u);
    EXPECT_EQ(read->first_frame->variant_1(), nullptr);
  }
  // A view setup read with a null geometry pointer keeps the geometry's defaults.
  {
    ViewSetupRecord view;
    GiveEndpoints(&view, LocalEndpoints());
    // A value is sent in the geometry so that the message has something which the nulled pointer
    // must keep from arriving.
    view.geometry.number_01 = 3;
    // The view is written as part of an otherwise bare frame record and found again through the
    // pointer at byte 120. That message is never validated; only the view inside it is read.
    Message m = Write(view, [](ViewSetupRecord& v, PayloadFragment* f) {
      FrameSetupRecord holder;
      holder.view.emplace(std::move(v));
      SerializeFrameSetupRecord(holder, f);
    });
    const uint64_t at = Target(m, Field(120));
    Null(&m, at + 40);
    std::optional<ViewSetupRecord> read;
    ASSERT_TRUE(ReadViewSetupRecord(PayloadReader(&m), at, &read));
    EXPECT_TRUE(ViewGeometryRecordsEqual(read->geometry, ViewGeometryRecord{}));
  }
}

// Each corruption of one field fails validation with its code and field number (-1: none).
TEST(FrameSetupRecordsTest, ValidatorsReportTheFieldThatFails) {
  using Validator = bool (*)(const void*, wire::ValidationContext*);
  // The temporary pointer from FullPage lives until the whole expression ends, so the reference
  // passed to Write stays valid while the record is being written.
  auto page = [] { return Write(*FullPage(), SerializePageSetupRecord); };
  auto frame = [] { return Write(*FullFrame(), SerializeFrameSetupRecord); };
  auto page_with_variant_1 = [] {
    auto p = FullPage();
    auto v1 = std::make_unique<FrameSetupVariant1>();
    v1->frame_token = {9, 9};
    v1->pair_a = std::make_unique<HandlePairRecord>();
    v1->pair_b = std::make_unique<HandlePairRecord>();
    p->first_frame->SetFrameSetupVariant1(std::move(v1));
    return Write(*p, SerializePageSetupRecord);
  };
  // In these cases 8 goes with a required pointer, union or endpoint that is absent, 15 with an
  // unknown union tag and 16 with a mode out of range. Field numbers count within the struct that
  // fails: a null geometry gives 6, its number in the view, and not the number of the view in the
  // frame.
  struct Case {
    const char* name;
    std::function<Message()> make;
    Validator validate;
    std::function<void(Message*)> edit;
    int32_t error;
    int32_t field;
  } cases[] = {
      {"page: null frame state", page, wire::ValidatePageSetup, [](Message* m) { Null(m, Field(48)); }, 8, 5},
      {"page: null settings", page, wire::ValidatePageSetup, [](Message* m) { Null(m, Field(8)); }, 8, 1},
      {"page: null token pair", page, wire::ValidatePageSetup, [](Message* m) { Null(m, Field(112)); }, 8, 17},
      {"page: mode 1 of 4", page, wire::ValidatePageSetup, [](Message* m) { Put<uint32_t>(m, Field(84), 4); }, 16, -1},
      {"page: mode 3 of 4", page, wire::ValidatePageSetup, [](Message* m) { Put<uint32_t>(m, Field(120), 4); }, 16, -1},
      {"page: first frame tag 2", page, wire::ValidatePageSetup,
       [](Message* m) { Put<uint32_t>(m, Field(64 + 4), 2); }, 15, -1},
      {"page: no first frame", page, wire::ValidatePageSetup,
       [](Message* m) { std::memset(m->data() + Field(64), 0, 16); }, 8, 7},
      {"variant 0: null view setup", page, wire::ValidatePageSetup,
       [](Message* m) { Null(m, Target(*m, Field(64 + 8)) + 64); }, 8, 9},
      {"variant 1: null pair A", page_with_variant_1, wire::ValidatePageSetup,
       [](Message* m) { Null(m, Target(*m, Field(64 + 8)) + 16); }, 8, 2},
      {"frame: null frame token", frame, wire::ValidateFrameSetup, [](Message* m) { Null(m, Field(8)); }, 8, 1},
      {"frame: mode 2", frame, wire::ValidateFrameSetup, [](Message* m) { Put<uint32_t>(m, Field(20), 2); }, 16, -1},
      {"frame: null text record", frame, wire::ValidateFrameSetup, [](Message* m) { Null(m, Field(112)); }, 8, 11},
      {"frame: null third token", frame, wire::ValidateFrameSetup, [](Message* m) { Null(m, Field(136)); }, 8, 14},
      {"view: null geometry", frame, wire::ValidateFrameSetup,
       [](Message* m) { Null(m, Target(*m, Field(120)) + 40); }, 8, 6},
      {"view: no first associated interface", frame, wire::ValidateFrameSetup,
       [](Message* m) { Put<uint32_t>(m, Target(*m, Field(120)) + 12, wire::kInvalidHandleIndex); }, 8, 2},
      {"frame: no interface", frame, wire::ValidateFrameSetup,
       [](Message* m) { Put<uint32_t>(m, Field(88), wire::kInvalidHandleIndex); }, 8, 7},
      {"page: no associated receiver", page, wire::ValidatePageSetup,
       [](Message* m) { Put<uint32_t>(m, Field(92), wire::kInvalidHandleIndex); }, 8, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = c.make();
    {
      // The unedited message has to pass first, so that the failure below can only come from the
      // edit.
      wire::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
      context.claimed_end = kMessageHeaderSize;
      ASSERT_TRUE(c.validate(m.payload(), &context));
    }
    c.edit(&m);
    // A second context is needed, because the first one has already gone through the message and
    // carries the state of that pass.
    wire::ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
    context.claimed_end = kMessageHeaderSize;
    EXPECT_FALSE(c.validate(m.payload(), &context));
    EXPECT_EQ(context.error(), c.error);
    if (c.field >= 0) {
      EXPECT_EQ(context.error_field(), c.field);
    }
  }
}

// The header writers put {size, 0} over whatever the struct held and clear its unions' data words.
TEST(FrameSetupRecordsTest, HeaderWritersZeroTheUnionDataWords) {
  // Each row holds a writer, the size of its struct and the offsets of the 8-byte words it must
  // clear. The offsets must be multiples of 8, or the loop below never meets them.
  const struct {
    void (*init)(wire::Message*, uint32_t);
    uint32_t size;
    std::vector<uint32_t> words;
  } cases[] = {{InitStructHeader128Zero40_72, 128, {40, 72}},
               {InitStructHeader96Zero88, 96, {88}},
               {InitStructHeader64Zero56, 64, {56}},
               {InitStructHeader160Zero32_48_64_80, 160, {32, 48, 64, 80}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Message m(0, 0);
    const uint32_t at = m.Allocate(c.size);
    // Filling the struct with a non-zero byte makes the words the writer leaves alone differ from
    // those it clears.
    std::memset(m.data() + at, 0xAB, c.size);
    c.init(&m, at);
    uint32_t header[2];
    std::memcpy(header, m.data() + at, 8);
    EXPECT_EQ(header[0], c.size);
    EXPECT_EQ(header[1], 0u);
    // Every word after the header is checked both ways: listed ones must be zero and the others
    // must not be. For the struct of 64 bytes only the word at 56 may be zero, while 8 to 48 keep
    // their fill.
    for (uint32_t offset = 8; offset < c.size; offset += 8) {
      uint64_t word = 0;
      std::memcpy(&word, m.data() + at + offset, 8);
      const bool cleared = std::find(c.words.begin(), c.words.end(), offset) != c.words.end();
      EXPECT_EQ(word == 0, cleared) << offset;
    }
  }
}

TEST(FrameSetupRecordsTest, SmallEnumChecks) {
  // Each of the two values may be 0 or 1. The refused pairs put the 2 once in the second place and
  // once in the first, so both checks are exercised.
  for (const auto& [a, b, valid] : {std::tuple{1u, 1u, true}, {0u, 1u, true}, {1u, 2u, false}, {2u, 0u, false}}) {
    Message m(0, 0);
    const uint32_t at = wire::AllocateBlock(&m, 16);
    Put<uint32_t>(&m, at + 8, a);
    Put<uint32_t>(&m, at + 12, b);
    wire::ValidationContext context(m.data(), m.size(), 0);
    context.claimed_end = kMessageHeaderSize;
    EXPECT_EQ(wire::ValidateTwoSmallEnums(m.payload(), &context), valid) << a << ", " << b;
    if (!valid) {
      EXPECT_EQ(context.error(), wire::kErrorUnknownEnumValue);
    }
  }
  // The accepted range is 0 to 53, tried at both ends and one step beyond each. The value is
  // passed directly, so the context needs no message behind it.
  for (const auto& [value, valid] : {std::pair{0, true}, {53, true}, {54, false}, {-1, false}}) {
    wire::ValidationContext context(nullptr, 0, 0);
    EXPECT_EQ(wire::ValidateEnum54(value, &context), valid) << value;
    EXPECT_EQ(context.error(), valid ? 0 : wire::kErrorUnknownEnumValue) << value;
  }
}

TEST(FrameSetupRecordsTest, KindedTokenArraysKeepElementsOfSizeZero) {
  Message m(0, 0);
  // An 8-byte header with the size and the count, then three elements of 16 bytes at offsets 8, 24
  // and 40. Nothing is written at 24, so the middle element has size zero.
  const uint32_t array = m.Allocate(8 + 3 * 16);
  Put<uint32_t>(&m, array, 8 + 3 * 16);
  Put<uint32_t>(&m, array + 4, 3);
  const TwoKindToken first{SetupToken::Create(), 1};
  const TwoKindToken third{SetupToken::Create(), 0};
  SerializeTokenUnion16(first, &m, array + 8);
  SerializeTokenUnion16(third, &m, array + 40);
  const TwoKindToken kept{SetupToken::Create(), 1};
  // The destination already has three elements. The first and third are overwritten, while the
  // second keeps its token because its wire element is empty.
  std::vector<TwoKindToken> tokens = {TwoKindToken{}, kept, TwoKindToken{}};
  PayloadReader r(&m);
  ASSERT_TRUE(ReadTwoKindTokenArray(r, array, &tokens));
  EXPECT_EQ(tokens, (std::vector<TwoKindToken>{first, kept, third}));
  // A destination of another length is brought to the array's count, here from 7 to 3, and the
  // element of size zero then holds a default token.
  std::vector<TwoKindToken> resized(7);
  ASSERT_TRUE(ReadTwoKindTokenArray(r, array, &resized));
  EXPECT_EQ(resized.size(), 3u);
  EXPECT_EQ(resized[1], TwoKindToken{});
  // A tag other than 0 or 1 fails the array.
  Put<uint32_t>(&m, array + 40 + 4, 2);
  EXPECT_FALSE(ReadTwoKindTokenArray(r, array, &tokens));
}

}  // namespace
}  // namespace render_common
