/*
 * Checks how ad size texts are parsed, which bidding groups are valid, how a group's size is
 * estimated and how ad keys, seller URLs and optional texts are compared or built. The validity
 * cases each apply one change to a new ValidGroup(). The size estimate is tied to validity, since
 * a group that reaches the limit is refused. The corpus test at the end repeats the parser check
 * on outside data and runs only when its environment variable names a directory.
 */
#include "render_common/bidding_group.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace render_common {
namespace {

// A number with an unknown unit keeps its value, so "3em" gives 3 with the invalid unit, while a
// text that does not parse gives a default AdDimension. Spaces around the text are accepted, as in
// " 7 ", but not between number and unit, and a dot needs a digit after it.
TEST(AdSizeTextTest, NumbersAndUnits) {
  const struct {
    const char* text;
    AdDimension expected;
  } cases[] = {
      {"100", {100, kAdSizePixels}},      {"100px", {100, kAdSizePixels}},   {"50sh", {50, kAdSizeScreenHeight}},
      {"12.5sw", {12.5, kAdSizeScreenWidth}}, {" 7 ", {7, kAdSizePixels}}, {"3em", {3, kAdSizeInvalid}},
      {"junk", {}},                        {"", {}},                          {"-5px", {}},
      {"5 px", {}},                        {"1.px", {}},                      {"0x10", {}},
      {"100px%", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAdSizeText(c.text), c.expected);
  }
  // The length limit: 64 characters still parse and 65 do not, though both are plain digits.
  EXPECT_EQ(ParseAdSizeText(std::string(64, '1')).unit, kAdSizePixels);
  EXPECT_EQ(ParseAdSizeText(std::string(65, '1')), AdDimension{});
}

BiddingGroup ValidGroup() {
  BiddingGroup group;
  group.owner = {"https", "buyer.test", std::nullopt};
  group.name = "g";
  // Must be of the owner's origin; the ad's URL below may be on another host.
  group.first_url = "https://buyer.test/bid.js";
  GroupAd ad;
  ad.url = "https://ads.test/1";
  group.ads = std::vector<GroupAd>{ad};
  return group;
}

TEST(BiddingGroupTest, ValidityRules) {
  EXPECT_TRUE(IsValidBiddingGroup(ValidGroup()));
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(BiddingGroup*);
  } invalid[] = {
      {"an owner not HTTPS", [](BiddingGroup* g) { g->owner.scheme = "http"; }},
      {"a priority not finite", [](BiddingGroup* g) { g->priority = std::numeric_limits<double>::infinity(); }},
      {"a mode above 2", [](BiddingGroup* g) { g->mode = 3; }},
      {"a URL of another origin", [](BiddingGroup* g) { g->second_url = "https://other.test/x"; }},
      {"a fourth URL with a query", [](BiddingGroup* g) { g->fourth_url = "https://buyer.test/u?x=1"; }},
      {"a 13-character short id", [](BiddingGroup* g) { (*g->ads)[0].short_id = std::string(13, 's'); }},
      {"11 origins",
       [](BiddingGroup* g) { (*g->ads)[0].origins = std::vector<AdOrigin>(11, AdOrigin{"https", "o.test", {}}); }},
      {"an ad origin not HTTPS",
       [](BiddingGroup* g) { (*g->ads)[0].origins = std::vector<AdOrigin>{{"http", "o.test", {}}}; }},
      {"a size group that is not there", [](BiddingGroup* g) { (*g->ads)[0].size_group = "s"; }},
      {"a secondary ad with a first id",
       [](BiddingGroup* g) {
         GroupAd ad;
         ad.url = "https://ads.test/2";
         ad.first_id = "f";
         g->secondary_ads = std::vector<GroupAd>{ad};
       }},
      {"an ad size of no unit",
       [](BiddingGroup* g) { g->ad_sizes = std::map<std::string, AdDimension>{{"a", {10, kAdSizeInvalid}}}; }},
      {"size groups without sizes",
       [](BiddingGroup* g) { g->size_groups = std::map<std::string, std::vector<std::string>>{{"s", {"a"}}}; }},
      {"a key beside ads", [](BiddingGroup* g) { g->key = std::array<uint8_t, 32>{}; }},
      {"a last origin not HTTPS", [](BiddingGroup* g) { g->last_origin = AdOrigin{"http", "l.test", {}}; }},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.what);
    // A new group for each case keeps one case's change from causing the next one's refusal.
    BiddingGroup group = ValidGroup();
    c.change(&group);
    EXPECT_FALSE(IsValidBiddingGroup(group));
  }
  // Sizes, their groups and an ad naming one.
  BiddingGroup sized = ValidGroup();
  // The names have to link up: the ad names size group "s", the group lists size "a", and "a" is
  // defined here. The short id has 12 characters, one fewer than the refused case.
  sized.ad_sizes = std::map<std::string, AdDimension>{{"a", ParseAdSizeText("300px")}};
  sized.size_groups = std::map<std::string, std::vector<std::string>>{{"s", {"a"}}};
  (*sized.ads)[0].size_group = "s";
  (*sized.ads)[0].short_id = std::string(12, 's');
  EXPECT_TRUE(IsValidBiddingGroup(sized));
}

TEST(BiddingGroupTest, SizeEstimateAndItsLimit) {
  BiddingGroup group;
  group.owner = {"https", "b.test", std::nullopt};  // "https://b.test": 14
  // The smallest estimate here, 35, for a group with an empty name and no ads.
  EXPECT_EQ(BiddingGroupSize(group), 14u + 13 + 4 + 4);
  // Adds 11: three characters of key and eight bytes for the double.
  group.first_priorities = std::vector<std::pair<std::string, double>>{{"abc", 1}};
  group.ad_sizes = std::map<std::string, AdDimension>{{"x", {1, 1}}};
  GroupAd ad;
  ad.url = "https://a/";  // 10
  ad.first_id = "id";
  ad.origins = std::vector<AdOrigin>{{"https", "o.test", 8443}};  // "https://o.test:8443": 19
  group.ads = std::vector<GroupAd>{ad};
  // A key beside ads makes a group invalid, but only the estimate is asked for here, and it counts
  // both.
  group.key = std::array<uint8_t, 32>{};
  EXPECT_EQ(GroupAdSize(ad), 10u + 2 + 19);
  // The additions come to 11 + 31 + 25 + 32 = 99, which takes the estimate from 35 to 134.
  EXPECT_EQ(BiddingGroupSize(group), 14u + 13 + (3 + 8) + 4 + 31 + (1 + 24) + 32 + 4);

  // The whole estimate below 1048576: a name that brings it to exactly that is one too long.
  BiddingGroup big;
  big.owner = {"https", "b.test", std::nullopt};
  // The other parts take 35, so a name of 1048541 characters lands exactly on the limit.
  big.name.assign(1048576 - (14 + 13 + 4 + 4), 'n');
  EXPECT_EQ(BiddingGroupSize(big), 1048576u);
  EXPECT_FALSE(IsValidBiddingGroup(big));
  // One character fewer gives 1048575, and the group is valid again.
  big.name.pop_back();
  EXPECT_TRUE(IsValidBiddingGroup(big));
}

TEST(BiddingGroupTest, AdKeysSellersAndOptionalTexts) {
  BiddingGroup group = ValidGroup();
  GroupAd ad = (*group.ads)[0];
  // Owner, first URL and ad URL, each ended by a newline; the three key forms share this middle
  // and differ in prefix and last part.
  const std::string middle = "https://buyer.test\nhttps://buyer.test/bid.js\nhttps://ads.test/1\n";
  EXPECT_EQ(AdKey(group, ad), "ad.name-key" + middle + "g");
  ad.second_id = "two";
  EXPECT_EQ(AdKey(group, ad), "ad.second-key:" + middle + "two");
  // The second id is still set, so this shows that the first id wins over it, as the second id won
  // over the group's name.
  ad.first_id = "one";
  EXPECT_EQ(AdKey(group, ad), "bidding-ad.first-id-key" + middle + "one");

  const AdOrigin seller{"https", "seller.test", std::nullopt};
  EXPECT_TRUE(IsValidSellerUrl(seller, "https://seller.test/decide.js"));
  // A written-out 443 equals the absent port of an HTTPS origin; 8443 does not.
  EXPECT_TRUE(IsValidSellerUrl(seller, "https://seller.test:443/decide.js"));
  EXPECT_FALSE(IsValidSellerUrl(seller, "http://seller.test/decide.js"));
  EXPECT_FALSE(IsValidSellerUrl(seller, "https://seller.test:8443/decide.js"));
  EXPECT_FALSE(IsValidSellerUrl(seller, "not a url"));

  // The two helpers differ on an absent text: here it matches a present one, whereas for
  // OptionalStringsEqual it equals another absent one but not "a".
  EXPECT_TRUE(OptionalStringsMatch(std::nullopt, std::string("a")));
  EXPECT_FALSE(OptionalStringsMatch(std::string("a"), std::string("b")));
  EXPECT_FALSE(OptionalStringsEqual(std::nullopt, std::string("a")));
  EXPECT_TRUE(OptionalStringsEqual(std::nullopt, std::nullopt));
}

// Every file of BRONTILE_AD_SIZE_CORPUS: a size text a line, a tab, then the value and unit it
// reads as.
TEST(AdSizeTextCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_AD_SIZE_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_AD_SIZE_CORPUS is not set";
  int lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(entry.path().filename().string() + ": " + line);
      // Splits at the last tab, so the size text may contain tabs itself.
      const size_t tab = line.rfind('\t');
      ASSERT_NE(tab, std::string::npos);
      std::istringstream expected(line.substr(tab + 1));
      AdDimension want;
      ASSERT_TRUE(expected >> want.value >> want.unit);
      EXPECT_EQ(ParseAdSizeText(line.substr(0, tab)), want);
      ++lines;
    }
  }
  // Without this an empty directory would pass with nothing compared.
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace render_common
