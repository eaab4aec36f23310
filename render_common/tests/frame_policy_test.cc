/*
 * Tests the frame policy record in memory and on the wire. The in-memory tests cover how the table
 * of required values is built, compared and copied. The wire tests start from the record made by
 * Full, turn it into a message with Write, and read it back from the end of the message header.
 * Some edit the record or the message first, to fix what the reader keeps, merges or refuses.
 */
#include "render_common/frame_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

// Of the two entries with key 3 the earlier one, x, wins and z is dropped; key 1 moves to the
// front although it was given second.
TEST(FramePolicyTest, TablesSortKeepTheFirstOfEqualKeysAndCompareInOrder) {
  const PolicyValue x = BoolPolicyValue(true), y = DoublePolicyValue(1), z = DoublePolicyValue(2);
  const RequiredPolicyValues table = BuildRequiredPolicyValues({{3, x}, {1, y}, {3, z}});
  EXPECT_EQ(table, (RequiredPolicyValues{{1, y}, {3, x}}));

  FramePolicyRecord fresh, other;
  EXPECT_TRUE(FramePolicyValuesEqual(fresh.required_values, other.required_values));
  EXPECT_TRUE(fresh.required_values.empty());
  // Three ways to differ from the table: the same keys with another value under 3, one entry
  // fewer, and key 2 in place of key 1.
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{1, y}, {3, z}})));
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{1, y}})));
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{2, y}, {3, x}})));

  // A copy is its own.
  fresh.declarations.emplace_back(7);
  fresh.required_values = table;
  FramePolicyRecord copy = fresh;
  fresh.declarations.clear();
  EXPECT_EQ(copy.declarations.size(), 1u);
  EXPECT_TRUE(FramePolicyValuesEqual(copy.required_values, table));
}

using namespace render_common::testing;
namespace wire = ipc::bindings;

// Without a self text the self_origin stays disengaged, which is a different state from holding a
// default origin.
PolicyDeclaration Declaration(int32_t feature, std::string first, std::optional<std::string> self) {
  PolicyDeclaration d(feature);
  d.sources.push_back({first, "second", 4, "", true, false});
  if (self) d.self_origin = net::Origin::Create(*self);
  d.flag_b = true;
  return d;
}

FramePolicyRecord Full() {
  FramePolicyRecord r;
  r.sandbox_flags = 0x30;
  r.declarations = {Declaration(3, "https://a.test", "https://self.test:8443"), Declaration(5, "'self'", std::nullopt)};
  // The keys are given as 12 then 2, so the builder has to reorder them before the record is
  // written.
  r.required_values = BuildRequiredPolicyValues({{12, BoolPolicyValue(false)}, {2, MakeMaxPolicyValue(2)}});
  return r;
}

Message Write(const FramePolicyRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeFramePolicyRecordStruct(r, f); });
}

// Passing needs both a true result and an error code of 0. The context is told of no handles, as
// this record carries none.
bool Valid(const Message& m) {
  wire::ValidationContext context(m.data(), m.size(), 0);
  context.claimed_end = kMessageHeaderSize;
  return wire::ValidateFramePolicy(m.payload(), &context) && context.error() == 0;
}

TEST(FramePolicyTest, WireRoundTripKeepsEveryPart) {
  Message m = Write(Full());
  ASSERT_TRUE(Valid(m));
  FramePolicyRecord read;
  ASSERT_TRUE(ReadFramePolicyRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.sandbox_flags, 0x30u);
  ASSERT_EQ(read.declarations.size(), 2u);
  EXPECT_EQ(read.declarations, Full().declarations);
  ASSERT_TRUE(read.declarations[0].self_origin);
  // The port is not the default one for https, so it has to appear in the serialised text.
  EXPECT_EQ(read.declarations[0].self_origin->Serialize(), "https://self.test:8443");
  EXPECT_FALSE(read.declarations[1].self_origin);
  // An empty third text is accepted, unlike an empty first text, which DeclarationReadRefusals
  // shows failing the read.
  EXPECT_TRUE(read.declarations[0].sources[0].third.empty());
  EXPECT_TRUE(FramePolicyValuesEqual(read.required_values, Full().required_values));
}

// The reader's rules on a record that already holds something: a null declaration list empties
// it, a null value map keeps the table, a present map adds its keys without replacing old ones.
TEST(FramePolicyTest, NullListsAndMapsOnAFilledRecord) {
  FramePolicyRecord empty;
  Message m = Write(empty);
  Null(&m, Field(16));
  Null(&m, Field(24));
  // The destination starts full, as a fresh record could not tell a list that was cleared from one
  // left alone.
  FramePolicyRecord read = Full();
  ASSERT_TRUE(ReadFramePolicyRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_TRUE(read.declarations.empty());
  EXPECT_EQ(read.required_values.size(), 2u);

  FramePolicyRecord other;
  // Key 2 is in both tables with different values and key 7 is new. The read keeps the old value
  // of 2 and places 7 between 2 and 12, so the merged table stays sorted.
  other.required_values = BuildRequiredPolicyValues({{2, BoolPolicyValue(true)}, {7, BoolPolicyValue(true)}});
  Message n = Write(other);
  read = Full();
  ASSERT_TRUE(ReadFramePolicyRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  EXPECT_EQ(read.required_values,
            BuildRequiredPolicyValues(
                {{2, MakeMaxPolicyValue(2)}, {7, BoolPolicyValue(true)}, {12, BoolPolicyValue(false)}}));
}

TEST(FramePolicyTest, DeclarationReadRefusals) {
  const struct {
    const char* what;
    std::function<void(FramePolicyRecord*)> change;
  } cases[] = {
      {"an empty first text", [](FramePolicyRecord* r) { r->declarations[0].sources[0].first.clear(); }},
      {"an unknown feature", [](FramePolicyRecord* r) { r->declarations[1].feature = 900; }},
      {"a negative feature", [](FramePolicyRecord* r) { r->declarations[0].feature = -1; }},
      {"a value of no document feature", [](FramePolicyRecord* r) { r->required_values.emplace_back(13, PolicyValue{}); }},
      {"a value of a negative feature", [](FramePolicyRecord* r) { r->required_values.insert(r->required_values.begin(), {-2, PolicyValue{}}); }},
  };
  // Each case changes its own fresh record. The writer lets all these values through, so the
  // refusal comes from the reader.
  for (const auto& c : cases) {
    FramePolicyRecord r = Full();
    c.change(&r);
    Message m = Write(r);
    FramePolicyRecord read;
    EXPECT_FALSE(ReadFramePolicyRecord(PayloadReader(&m), kMessageHeaderSize, &read)) << c.what;
  }
  // A self origin that is no serialised origin.
  wire::FramePolicyWire w = FramePolicyRecordToWire(Full());
  // A record holds its self origin already parsed, so the text with a path is put into the wire
  // form, where the origin is still plain text.
  w.declarations[0].self_origin = "https://a.test/path";
  Message m = Written([&](PayloadFragment* f) { wire::SerializeFramePolicyWire(w, f); });
  FramePolicyRecord read;
  EXPECT_FALSE(ReadFramePolicyRecord(PayloadReader(&m), kMessageHeaderSize, &read));
}

// Callers that care about the self origin, the endpoint or the extra value must compare them
// separately, since two declarations differing in all three still count as equal.
TEST(FramePolicyTest, DeclarationsCompareWithoutSelfOriginEndpointOrExtraValue) {
  PolicyDeclaration a = Declaration(3, "x", "https://a.test"), b = a;
  b.self_origin = net::Origin();
  b.endpoint = "reports";
  b.extra_value = 9;
  EXPECT_TRUE(PolicyDeclarationsEqual(a, b));
  b.flag_a = true;
  EXPECT_FALSE(PolicyDeclarationsEqual(a, b));
  // Starting again from a leaves the source's number, 5 against 4, as the one difference.
  b = a;
  b.sources[0].number = 5;
  EXPECT_FALSE(PolicyDeclarationsEqual(a, b));
}

}  // namespace
}  // namespace render_common
