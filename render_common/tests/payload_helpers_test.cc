#include "render_common/payload_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/command_line.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/initializers.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

TEST(PayloadHelpersTest, GatesPrefixesAndTwoValues) {
  std::unique_ptr<base::FeatureList> saved = base::FeatureList::ClearInstanceForTesting();
  EXPECT_FALSE(FeatureGateWithoutSwitch());
  ASSERT_TRUE(base::FeatureList::InitializeInstance("PayloadGateSecond", ""));
  EXPECT_TRUE(FeatureGateWithoutSwitch());
  base::FeatureList::ClearInstanceForTesting();
  if (saved) base::FeatureList::SetInstance(std::move(saved));

  EXPECT_FALSE(HasPrefixedNonEmptyRemainder({false, "location:x"}));
  EXPECT_FALSE(HasPrefixedNonEmptyRemainder({true, "location:"}));
  EXPECT_FALSE(HasPrefixedNonEmptyRemainder({true, "location:  "}));
  EXPECT_FALSE(HasPrefixedNonEmptyRemainder({true, "place:x"}));
  EXPECT_TRUE(HasPrefixedNonEmptyRemainder({true, "LOCATION:x"}));

  int32_t out = 7;
  EXPECT_FALSE(TwoValueEnumFromWire(2, &out));
  EXPECT_EQ(out, 7);
  EXPECT_TRUE(TwoValueEnumFromWire(1, &out));
  EXPECT_EQ(out, 1);
  EXPECT_EQ(TwoValueEnumToWire(5), 0);
}

TEST(PayloadHelpersTest, OptionalPartUnions) {
  Message m(0, 0);
  const uint32_t s = m.Allocate(24);
  ipc::bindings::InitStructHeader<24>(m.data() + s);
  Put<uint32_t>(&m, s + 8, 16);
  Put<uint32_t>(&m, s + 12, 1);  // tag 1, data 0: the part stays
  std::optional<OptionalPart> part = OptionalPart{3, "kept"};
  EXPECT_TRUE(ReadOptionalPartUnion(PayloadReader(&m), s + 8, &part));
  EXPECT_EQ(part, (OptionalPart{3, "kept"}));
  Put<uint32_t>(&m, s + 16, 1);
  EXPECT_FALSE(ReadOptionalPartUnion(PayloadReader(&m), s + 8, &part));
  Put<uint32_t>(&m, s + 12, 7);
  EXPECT_FALSE(ReadOptionalPartUnion(PayloadReader(&m), s + 8, &part));
  EXPECT_EQ(part, (OptionalPart{3, "kept"}));
}

TEST(PayloadHelpersTest, ListSizeRecordKeepsWhatItReadBeforeANegativeSize) {
  Message m(0, 0);
  const uint32_t s = m.Allocate(40);
  ipc::bindings::InitStructHeader<40>(m.data() + s);
  Put<float>(&m, s + 32, 1.5f);
  const uint32_t array = ipc::bindings::AllocateElementArray(&m, 1, 8);
  const uint32_t element = ipc::bindings::AllocateBlock(&m, 16);
  Put<int32_t>(&m, element + 8, 4);
  Put<int32_t>(&m, element + 12, 5);
  ipc::bindings::LinkPointer(&m, array + 8, PayloadFragment{&m, element});
  ipc::bindings::LinkPointer(&m, s + 8, PayloadFragment{&m, array});
  const uint32_t size = ipc::bindings::AllocateBlock(&m, 16);
  Put<int32_t>(&m, size + 8, -1);
  ipc::bindings::LinkPointer(&m, s + 24, PayloadFragment{&m, size});
  ListSizeRecord record;
  EXPECT_FALSE(ReadListSizeRecord(PayloadReader(&m), s, &record));
  EXPECT_EQ(record.scale, 1.5f);
  ASSERT_EQ(record.sizes.size(), 1u);
  EXPECT_EQ(record.sizes[0], (SizeI{4, 5}));
  Put<int32_t>(&m, size + 8, 0);
  EXPECT_TRUE(ReadListSizeRecord(PayloadReader(&m), s, &record));
  EXPECT_EQ(record.size, (SizeI{0, 0}));
}

LargeOptionalPartRecord FullLarge() {
  LargeOptionalPartRecord r;
  r.first = OptionalPart{1, "first"};
  r.kind = 1;
  r.second = OptionalPart{2, "second"};
  r.third = OptionalPart{3, ""};
  r.fourth = OptionalPart{-4, "fourth"};
  r.two_level = std::optional<OptionalPart>(OptionalPart{5, "inner"});
  r.list = std::optional<std::vector<OptionalPart>>({{6, "a"}, {7, "b"}});
  r.last = OptionalPart{8, "last"};
  r.pointed = OptionalPart{9, "pointed"};
  r.flag = true;
  return r;
}

Message WriteLarge(const LargeOptionalPartRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeLargeOptionalPartRecord(r, f); });
}

TEST(PayloadHelpersTest, LargeOptionalPartRecordRoundTripsEachState) {
  LargeOptionalPartRecord read;
  Message full = WriteLarge(FullLarge());
  ASSERT_TRUE(ReadLargeOptionalPartRecord(PayloadReader(&full), kMessageHeaderSize, &read));
  EXPECT_EQ(read, FullLarge());
  EXPECT_EQ(*OptionalListToMessage(read), (PartListMessage{false, {{6, "a"}, {7, "b"}}}));

  // Absent unions and a null pointer disengage what the record held; the two-level part and the
  // list take their middle state (present, holding nothing).
  LargeOptionalPartRecord sparse;
  sparse.two_level = std::optional<OptionalPart>();
  sparse.list = kDefaultPartList;
  Message m = WriteLarge(sparse);
  read = FullLarge();
  read.two_level.reset();
  ASSERT_TRUE(ReadLargeOptionalPartRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, sparse);
  EXPECT_EQ(*OptionalListToMessage(read), (PartListMessage{true, {}}));
  read.list.reset();
  EXPECT_EQ(OptionalListToMessage(read), nullptr);

  // An absent list union leaves the record's list as it was.
  Message none = WriteLarge(LargeOptionalPartRecord{});
  read = FullLarge();
  ASSERT_TRUE(ReadLargeOptionalPartRecord(PayloadReader(&none), kMessageHeaderSize, &read));
  EXPECT_EQ(read.list, FullLarge().list);
  EXPECT_FALSE(read.two_level);
}

TEST(PayloadHelpersTest, LargeOptionalPartRecordStopsAtTheFirstFailure) {
  // A kind of 2 fails after the first union was read and before the others.
  Message m = WriteLarge(FullLarge());
  Put<int32_t>(&m, Field(124), 2);
  LargeOptionalPartRecord read;
  EXPECT_FALSE(ReadLargeOptionalPartRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.first, FullLarge().first);
  EXPECT_FALSE(read.second);

  // A list union of tag 2 fails after the unions before it.
  Message n = WriteLarge(FullLarge());
  Put<uint32_t>(&n, Field(88 + 4), 2);
  read = {};
  EXPECT_FALSE(ReadLargeOptionalPartRecord(PayloadReader(&n), kMessageHeaderSize, &read));
  EXPECT_EQ(read.two_level, FullLarge().two_level);
  EXPECT_FALSE(read.last);

  // An engaged two-level part keeps its inner value through a union of tag 1 and data 0.
  LargeOptionalPartRecord kept;
  kept.two_level = std::optional<OptionalPart>();
  Message k = WriteLarge(kept);
  read = FullLarge();
  ASSERT_TRUE(ReadLargeOptionalPartRecord(PayloadReader(&k), kMessageHeaderSize, &read));
  EXPECT_EQ(read.two_level, FullLarge().two_level);
}

// Entries keep their order and their own copies of the texts; the other parts stay default.
TEST(PayloadHelpersTest, NumberedTextEntriesAppendInOrder) {
  NumberedTextHolder holder;
  std::string text = "first";
  AppendNumberedTextEntry(&holder, 3, -4, text);
  text = "changed";
  AppendNumberedTextEntry(&holder, 0, 0, std::string_view());
  EXPECT_TRUE(holder.has_entries);
  ASSERT_EQ(holder.entries.size(), 2u);
  EXPECT_EQ(holder.entries[0], (NumberedTextEntry{0, 3, -4, "first", 1, std::nullopt, {}}));
  EXPECT_EQ(holder.entries[1], (NumberedTextEntry{0, 0, 0, "", 1, std::nullopt, {}}));
}

}  // namespace
}  // namespace render_common
