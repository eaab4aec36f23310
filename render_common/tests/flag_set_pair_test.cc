/*
 * Checks small records on their way through the message format: flag words, token pairs, 32-byte
 * values and default request records. A record is serialized into a message and read back from the
 * start of the payload; to reach failure cases, some tests overwrite bytes of the finished message
 * in between. A struct there has eight bytes of header before its fields, and nested structs are
 * reached through pointer fields, which Target resolves to an offset. Readers are given prefilled
 * outputs where it matters whether a value was written, added to or left alone.
 */
#include "render_common/flag_set_pair.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

// The word positions that survive a round trip. They are spread over bits 1 to 12, while on the
// wire they are packed into bits 0 to 6, so the full set travels as 0x7f.
constexpr uint64_t kAllSeven = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 8) | (1u << 10) |
                               (1u << 11) | (1u << 12);

TEST(FlagSetPairTest, EachWireBitMapsToItsNativeBitAndBack) {
  for (int wire_bit = 0; wire_bit < 7; ++wire_bit) {
    const uint64_t word = uint64_t{1} << kFlagSetBits[wire_bit];
    Message m = Written([&](PayloadFragment* f) { SerializeFlagSetPair({word, word}, f); });
    // The pair's first pointer follows its eight-byte header, and the flags byte follows the
    // header of the struct it points to; hence both offsets of 8.
    const uint64_t first = Target(m, kMessageHeaderSize + 8);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(m.data()[first + 8], 1 << wire_bit) << wire_bit;
    FlagSetPair read;
    ASSERT_TRUE(ReadFlagSetPair(PayloadReader(&m), kMessageHeaderSize, &read));
    EXPECT_EQ(read, (FlagSetPair{word, word}));
  }
  // All seven, and bits outside the seven never travel.
  Message m = Written([](PayloadFragment* f) { SerializeFlagSetPair({~uint64_t{0}, 0}, f); });
  EXPECT_EQ(m.data()[Target(m, kMessageHeaderSize + 8) + 8], 0x7f);
  FlagSetPair read;
  ASSERT_TRUE(ReadFlagSetPair(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, (FlagSetPair{kAllSeven, 0}));
}

TEST(FlagSetPairTest, ReadingAddsBitsAndANullPointerLeavesTheWord) {
  Message m = Written([](PayloadFragment* f) { SerializeFlagSetPair({1u << 5, 1u << 12}, f); });
  // Null the second pointer.
  std::memset(m.data() + kMessageHeaderSize + 16, 0, 8);
  // Both words start with a bit that was not sent. The first must end with its old bit and the new
  // one, 0x02 | 0x20 = 0x22, which tells adding from replacing.
  FlagSetPair read{1u << 1, 1u << 2};
  ASSERT_TRUE(ReadFlagSetPair(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.first, (1u << 1) | (1u << 5));
  EXPECT_EQ(read.second, 1u << 2);
}

TEST(FlagSetPairTest, FillFlagSetPair) {
  const uint64_t b1 = 1u << 1, b2 = 1u << 2, b5 = 1u << 5, b8 = 1u << 8, b10 = 1u << 10,
                 b11 = 1u << 11, b12 = 1u << 12;
  // In these rows a sets bit 5 in both words unless c is set, d sets bit 11 in both, and a false b
  // sets bit 12 in the first. e sets bit 10 in the first and, only when b is false, bit 8 there
  // too; the feature repeats that bit 8 in the second word.
  const struct {
    bool a, b, c, d, e, feature;
    FlagSetPair expected;
  } cases[] = {
      {false, true, false, false, false, false, {0, 0}},
      {false, false, false, false, false, false, {b12, 0}},
      {true, true, false, false, false, false, {b5, b5}},
      {true, true, true, false, false, false, {0, 0}},
      {false, true, false, true, false, false, {b11, b11}},
      {false, true, false, false, true, true, {b10, 0}},
      {false, false, false, false, true, false, {b12 | b10 | b8, 0}},
      {false, false, false, false, true, true, {b12 | b10 | b8, b8}},
      {true, false, false, true, true, true, {b12 | b5 | b11 | b10 | b8, b5 | b11 | b8}},
  };
  for (const auto& c : cases) {
    // A new list for each row undoes the previous row's setting, and the feature is disabled
    // explicitly so that its default does not matter.
    base::ScopedFeatureList features;
    if (c.feature) {
      features.InitAndEnableFeature(kFlagSetSecondWordBit8);
    } else {
      features.InitAndDisableFeature(kFlagSetSecondWordBit8);
    }
    FlagSetPair pair;
    FillFlagSetPair(&pair, c.a, c.b, c.c, c.d, c.e);
    EXPECT_EQ(pair, c.expected) << c.a << c.b << c.c << c.d << c.e << c.feature;
    // Bits 1 and 2 can travel on the wire but are not set here for any of the rows.
    EXPECT_EQ(pair.first & (b1 | b2), 0u);
  }
}

TEST(FlagSetPairTest, ThreeWayFromFlags) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool a = bits & 1, b = bits & 2, c = bits & 4;
    // The first flag decides whether there is a result at all; the other two only choose between 1
    // and 2. For bits 5, a and c are set and give 2; for bits 6, a is clear and the answer is 0.
    EXPECT_EQ(ThreeWayFromFlags(a, b, c), !a ? 0 : (b || c) ? 2 : 1) << bits;
  }
}

TEST(TokenPairTest, WriteAndReadBack) {
  TokenPair made, other;
  MakeTokenPair(&made);
  MakeTokenPair(&other);
  EXPECT_FALSE(made.first.is_empty());
  // Tokens must differ within a pair as well as between pairs, or two ends could be taken for each
  // other.
  EXPECT_NE(made.first, made.second);
  EXPECT_NE(made.first, other.first);
  Message m = Written([&](PayloadFragment* f) { SerializeTokenPairStruct(made, f); });
  TokenPair read;
  ASSERT_TRUE(ReadTwoNestedRecords(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, made);

  TokenPair given;
  InitTokenPair(&given, {1, 2}, {3, 4});
  EXPECT_EQ(given, (TokenPair{{1, 2}, {3, 4}}));
}

TEST(TokenPairTest, NullsKeepAndAFailingFirstTokenLeavesSecond) {
  TokenPair sent;
  InitTokenPair(&sent, {1, 2}, {3, 4});
  const TokenPair before{{7, 7}, {8, 8}};
  {
    Message m = Written([&](PayloadFragment* f) { SerializeTokenPairStruct(sent, f); });
    // A null pointer is not an error: the first token keeps its old value and reading goes on to
    // the second.
    std::memset(m.data() + kMessageHeaderSize + 8, 0, 8);
    TokenPair read = before;
    ASSERT_TRUE(ReadTwoNestedRecords(PayloadReader(&m), kMessageHeaderSize, &read));
    EXPECT_EQ(read, (TokenPair{{7, 7}, {3, 4}}));
  }
  {
    // The first token struct holds {0, 0}.
    Message m = Written([&](PayloadFragment* f) { SerializeTokenPairStruct(sent, f); });
    std::memset(m.data() + Target(m, kMessageHeaderSize + 8) + 8, 0, 16);
    TokenPair read = before;
    EXPECT_FALSE(ReadTwoNestedRecords(PayloadReader(&m), kMessageHeaderSize, &read));
    // An all-zero token is refused before anything is stored, and the second token is not read
    // although it is valid.
    EXPECT_EQ(read, before);
  }
  {
    // The first token struct claims fewer bytes than a token takes.
    Message m = Written([&](PayloadFragment* f) { SerializeTokenPairStruct(sent, f); });
    // A token struct needs 24 bytes, 8 of header and 16 of token, so a size of 16 would cut the
    // token in half.
    const uint32_t size = 16;
    std::memcpy(m.data() + Target(m, kMessageHeaderSize + 8), &size, 4);
    TokenPair read = before;
    EXPECT_FALSE(ReadTwoNestedRecords(PayloadReader(&m), kMessageHeaderSize, &read));
    // Only the second token is checked here; the test makes no promise about the first after this
    // failure.
    EXPECT_EQ(read.second, before.second);
  }
}

TEST(Fixed32BytesTest, OnlyExactlyThirtyTwoBytesRead) {
  // The wire type holds an optional string of any length, which makes it possible to send the
  // wrong sizes and the missing value that the reader must refuse.
  auto message_with = [](std::optional<std::string> bytes) {
    return Written([&](PayloadFragment* f) {
      ipc::bindings::Fixed32BytesWire wire{bytes};
      ipc::bindings::SerializeFixed32BytesWire(wire, f);
    });
  };
  std::array<uint8_t, 32> out{};
  out.fill(0xee);
  const std::array<uint8_t, 32> untouched = out;
  for (const std::optional<std::string>& bytes :
       {std::optional<std::string>(std::string(31, 'a')),
        std::optional<std::string>(std::string(33, 'a')), std::optional<std::string>()}) {
    Message m = message_with(bytes);
    EXPECT_FALSE(ReadFixed32Bytes(PayloadReader(&m), kMessageHeaderSize, &out));
    EXPECT_EQ(out, untouched);
  }
  std::string digest(32, '\0');
  // Each byte differs, so a shift or swap would show, and the first is zero, so a copy that
  // stopped at a NUL would fail.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<char>(i);
  Message m = message_with(digest);
  ASSERT_TRUE(ReadFixed32Bytes(PayloadReader(&m), kMessageHeaderSize, &out));
  EXPECT_EQ(std::memcmp(out.data(), digest.data(), 32), 0);
}

TEST(SmallRecordsTest, CloneAndFiveFlags) {
  std::unique_ptr<std::vector<std::string>> clone;
  CloneStringList({"a", "b"}, &clone);
  ASSERT_TRUE(clone);
  EXPECT_EQ(*clone, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*MakeFiveFlagRecord(), (FiveFlagRecord{true, true, false, false, true}));
}

// The default request records are valid on the wire as they come, and each extended request has
// a token of its own.
TEST(SmallRecordsTest, DefaultRequestRecords) {
  // The record's time is taken from the clock, so it can only be checked against readings from
  // before and after.
  const int64_t before = base::Time::Now().ToInternalValue();
  const auto params = MakeDefaultRequestParams();
  EXPECT_GE(params->time_1, before);
  EXPECT_LE(params->time_1, base::Time::Now().ToInternalValue());
  EXPECT_EQ(params->text_with_numbers, (ipc::bindings::TextWithTwoNumbersWire{"", 0, 1}));
  Message p = Written([&](PayloadFragment* f) { ipc::bindings::SerializeRequestParamsRecord(*params, f); });
  ipc::bindings::ValidationContext params_context(p.data(), p.size(), 0);
  // The message header counts as already claimed, so the payload's structs may only claim bytes
  // that come after it.
  params_context.claimed_end = kMessageHeaderSize;
  EXPECT_TRUE(ipc::bindings::ValidateRequestParams(p.payload(), &params_context));

  const auto extended = MakeDefaultExtendedRequest();
  EXPECT_FALSE(ipc::bindings::IsZeroToken(extended->token));
  EXPECT_NE(extended->token, MakeDefaultExtendedRequest()->token);
  EXPECT_EQ(extended->url_lists, ipc::bindings::UrlListsWire{});
  EXPECT_EQ(extended->entry, ipc::bindings::Entry48Wire{});
  EXPECT_EQ(extended->five_flags, (ipc::bindings::FiveFlagsWire{true, true, false, false, true}));
  Message e = Written([&](PayloadFragment* f) { ipc::bindings::SerializeExtendedRequestRecord(*extended, f); });
  ipc::bindings::ValidationContext extended_context(e.data(), e.size(), 0);
  extended_context.claimed_end = kMessageHeaderSize;
  EXPECT_TRUE(ipc::bindings::ValidateExtendedRequest(e.payload(), &extended_context));
  // The five flags land in bits 0 to 4 of their struct's byte 8.
  EXPECT_EQ(e.data()[Target(e, Field(288)) + 8], 0b10011);
}

}  // namespace
}  // namespace render_common
