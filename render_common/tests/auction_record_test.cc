/*
 * Sends auction records through a message and back to check which ones the reader accepts and what
 * it returns for them. Valid() builds a record that passes, WithComponent() nests a second auction
 * inside one, and the tests change members of these before handing them to ReadBack(). Broken
 * records are serialized as well, so the verdict under test is the reader's return value. The last
 * test edits written bytes instead, to reach union states by their offset in the message.
 */
#include "render_common/auction_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

AdOrigin Https(const char* host) { return {"https", host, std::nullopt}; }

// The tests start from a fresh copy of this record, so it has to pass the reader itself; if it did
// not, the refused cases below would pass for the wrong reason.
AuctionRecord Valid() {
  AuctionRecord a;
  a.seller = Https("seller.test");
  a.text = "text";
  // Both URLs share the seller's origin. A case that changes the seller alone would be refused for
  // its URLs, which is why the HTTP seller case also drops them.
  a.decision_url = "https://seller.test/decide.js";
  a.second_seller_url = "https://seller.test/more";
  a.params.buyers = std::vector<AdOrigin>{Https("buyer.test")};
  // The two unions cover two states: text is pending and carries no value, number is present with
  // -7.
  a.params.text = {kPendingValue, std::nullopt};
  a.params.number = {kPresentValue, -7};
  a.params.per_buyer_priorities =
      std::vector<std::pair<AdOrigin, std::vector<PriorityEntry>>>{{Https("buyer.test"), {{"k", 1.5}}}};
  a.params.all_buyer_priorities = std::vector<PriorityEntry>{{"all", -2}};
  a.params.key_text = "key";
  // Not 0, because first_flag is refused beside a further kind of 0 and the accepted case sets
  // only the flag.
  a.further_kind = 1;
  a.first_group_id = 3;
  a.capabilities = {kFirstCapability, kFirstCapability | kSecondCapability, 0};
  a.trailing_value = 99;
  return a;
}

AuctionRecord WithComponent() {
  AuctionRecord a = Valid();
  // Components beside buyers are refused, so the outer auction gives up its buyers; the component
  // keeps its own.
  a.params.buyers.reset();
  AuctionRecord component = Valid();
  component.seller = Https("component.test");
  component.decision_url = "https://component.test/d";
  // The copied URL is on seller.test, while this component's seller is now component.test, so it
  // would be of another origin.
  component.second_seller_url.reset();
  a.params.component_auctions.push_back(component);
  return a;
}

// Returns the reader's verdict. The record is the first block written, so the read starts right
// behind the message header.
bool ReadBack(const AuctionRecord& record, AuctionRecord* out) {
  Message m = Written([&](PayloadFragment* f) { SerializeAuctionRecord(record, f); });
  return ReadAuctionRecord(PayloadReader(&m), kMessageHeaderSize, out);
}

TEST(AuctionRecordTest, RoundTripKeepsEveryMember) {
  AuctionRecord read;
  ASSERT_TRUE(ReadBack(Valid(), &read));
  const AuctionRecord v = Valid();
  EXPECT_EQ(read.seller, v.seller);
  EXPECT_EQ(read.text, v.text);
  EXPECT_EQ(read.decision_url, v.decision_url);
  EXPECT_EQ(read.second_seller_url, v.second_seller_url);
  EXPECT_EQ(read.params.buyers, v.params.buyers);
  EXPECT_EQ(read.params.text, v.params.text);
  EXPECT_EQ(read.params.number, v.params.number);
  EXPECT_EQ(read.params.per_buyer_priorities, v.params.per_buyer_priorities);
  EXPECT_EQ(read.params.all_buyer_priorities, v.params.all_buyer_priorities);
  EXPECT_EQ(read.params.key_text, v.params.key_text);
  EXPECT_EQ(read.first_group_id, std::optional<uint16_t>(3));
  // The id that was never set must come back absent, not as 0.
  EXPECT_FALSE(read.second_group_id);
  EXPECT_EQ(read.capabilities, v.capabilities);
  EXPECT_EQ(read.trailing_value, std::optional<int64_t>(99));

  // Reads into the record that already holds the first result, and must end with exactly one
  // component.
  ASSERT_TRUE(ReadBack(WithComponent(), &read));
  ASSERT_EQ(read.params.component_auctions.size(), 1u);
  EXPECT_EQ(read.params.component_auctions[0].seller, Https("component.test"));
}

// Each refused row breaks one rule and adjusts other members where they would trip a different
// one. The accepted rows sit just beside those rules: "reservedSignal.x" is refused but
// "ReservedSignal.x" passes, so the prefix is compared with its case.
TEST(AuctionRecordTest, ValidityRules) {
  const struct {
    const char* what;
    std::function<AuctionRecord()> make;
  } refused[] = {
      {"second flag without a key text", [] { auto a = Valid(); a.second_flag = true; a.params.key_text.reset(); return a; }},
      {"second flag without buyers", [] { auto a = Valid(); a.second_flag = true; a.params.buyers->clear(); return a; }},
      {"an HTTP seller", [] { auto a = Valid(); a.seller.scheme = "http"; a.decision_url.reset(); a.second_seller_url.reset(); return a; }},
      {"neither a decision URL nor a text", [] { auto a = Valid(); a.decision_url.reset(); a.text.reset(); return a; }},
      {"a text that is not UTF-8", [] { auto a = Valid(); a.text = "\xff"; return a; }},
      {"a decision URL of another origin", [] { auto a = Valid(); a.decision_url = "https://other.test/"; return a; }},
      {"a second seller URL over HTTP", [] { auto a = Valid(); a.second_seller_url = "http://seller.test/"; return a; }},
      {"an HTTP buyer", [] { auto a = Valid(); a.params.buyers->push_back({"http", "b.test", std::nullopt}); return a; }},
      {"a reserved per-buyer key", [] { auto a = Valid(); (*a.params.per_buyer_priorities)[0].second[0].key = "reservedSignal.x"; return a; }},
      {"a reserved all-buyer key", [] { auto a = Valid(); (*a.params.all_buyer_priorities)[0].key = "reservedSignal."; return a; }},
      {"components beside buyers", [] { auto a = WithComponent(); a.params.buyers = std::vector<AdOrigin>{Https("b.test")}; return a; }},
      {"components without a decision URL", [] { auto a = WithComponent(); a.decision_url.reset(); a.second_seller_url.reset(); return a; }},
      {"a component without a decision URL", [] { auto a = WithComponent(); a.params.component_auctions[0].decision_url.reset(); return a; }},
      {"components with the second flag", [] { auto a = WithComponent(); a.second_flag = true; a.params.buyers = std::vector<AdOrigin>{}; return a; }},
      {"a component with components", [] { auto a = WithComponent(); a.params.component_auctions[0].params.component_auctions.push_back(Valid()); a.params.component_auctions[0].params.buyers.reset(); return a; }},
      {"first flag with further kind 0", [] { auto a = Valid(); a.further_kind = 0; a.first_flag = true; return a; }},
      {"first flag beside a further block", [] { auto a = Valid(); a.further_block = 1; a.first_flag = true; return a; }},
      {"a further block failing its test", [] { auto a = Valid(); a.further_block = -1; return a; }},
  };
  AuctionRecord read;
  for (const auto& c : refused) EXPECT_FALSE(ReadBack(c.make(), &read)) << c.what;

  const struct {
    const char* what;
    std::function<AuctionRecord()> make;
  } accepted[] = {
      {"a prefix in another case", [] { auto a = Valid(); (*a.params.all_buyer_priorities)[0].key = "ReservedSignal.x"; return a; }},
      {"first flag with a further kind and no block", [] { auto a = Valid(); a.first_flag = true; return a; }},
      {"a text without a decision URL", [] { auto a = Valid(); a.decision_url.reset(); return a; }},
      {"the second flag with buyers and a key text", [] { auto a = Valid(); a.second_flag = true; return a; }},
  };
  for (const auto& c : accepted) EXPECT_TRUE(ReadBack(c.make(), &read)) << c.what;
}

TEST(AuctionRecordTest, PendingUnionTags) {
  Message m = Written([&](PayloadFragment* f) { SerializeAuctionRecord(Valid(), f); });
  // The pointer at field offset 40 leads to the params block, whose text union starts 16 bytes in:
  // its tag is at +4 and its data word at +8.
  const uint64_t params = Target(m, Field(40));
  AuctionRecord read;
  // The unedited message has to read first, so that the refusals below can only come from the
  // edits.
  ASSERT_TRUE(ReadAuctionRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.params.text.kind, kPendingValue);
  Put<uint32_t>(&m, params + 16 + 4, 2);
  EXPECT_FALSE(ReadAuctionRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  // Puts the pending tag back, leaving the data word as the one thing wrong in the next read.
  Put<uint32_t>(&m, params + 16 + 4, 0);
  Put<uint64_t>(&m, params + 16 + 8, 8);  // pending with a non-zero data word
  EXPECT_FALSE(ReadAuctionRecord(PayloadReader(&m), kMessageHeaderSize, &read));
}

}  // namespace
}  // namespace render_common
