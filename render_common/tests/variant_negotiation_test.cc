/*
 * Checks how a response variant is chosen from request headers: parsing weighted preferences and
 * the variants header, ranking available values per header, and matching or picking variant keys.
 * The tests go from table cases on whole responses down to single parsers. Ranks come from the
 * negotiator made for a header name, and keys are judged by the ranks of their values, axis by
 * axis.
 */
#include "render_common/network/variant_negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace render_common {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Ranked = std::vector<std::string>;

// The negotiator is used without a null check, so `header` must be one that MakeHeaderNegotiator
// knows, in lower case.
Ranked Rank(std::string_view header, const std::vector<std::string>& available,
            std::optional<std::string> request_value) {
  Ranked out;
  MakeHeaderNegotiator(header)->Negotiate(available, request_value, &out);
  return out;
}

TEST(VariantNegotiationTest, ResponseMatching) {
  const Headers request = {{"Accept-Encoding", "gzip, br;q=0.5"}, {"ACCEPT-LANGUAGE", "fr, en;q=0.3"}};
  // Two axes, so a fitting key holds two values in this order. "(br en)" fits although gzip and fr
  // are preferred: a value has to be acceptable, not the best.
  const char* kVariants = "(accept-encoding gzip br), (accept-language en fr)";
  // Having neither header counts as a match, but having one without the other does not. With no
  // axes, the empty key "()" is the one of the right width.
  struct Case {
    const char* name;
    ResponseHeaderMap response;
    bool matches;
  } cases[] = {
      {"neither header", {}, true},
      {"only variants", {{"variants", kVariants}}, false},
      {"only variant-key", {{"variant-key", "(gzip fr)"}}, false},
      {"fitting key", {{"variants", kVariants}, {"variant-key", "(gzip fr)"}}, true},
      {"second key fits", {{"variants", kVariants}, {"variant-key", "(deflate fr), (br en)"}}, true},
      {"no key fits", {{"variants", kVariants}, {"variant-key", "(deflate fr)"}}, false},
      {"key of the wrong width", {{"variants", kVariants}, {"variant-key", "(gzip)"}}, false},
      {"empty key list", {{"variants", kVariants}, {"variant-key", ""}}, false},
      {"malformed variants", {{"variants", "(accept-encoding gzip"}, {"variant-key", "(gzip)"}}, false},
      {"axis on another header", {{"variants", "(accept-encoding gzip), (dpr 1 2)"}, {"variant-key", "(gzip 1)"}}, false},
      {"header names in any case", {{"Variants", "(Accept-Encoding gzip)"}, {"Variant-Key", "(gzip)"}}, true},
      {"zero axes", {{"variants", ""}, {"variant-key", "()"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RequestMatchesVariantKey(request, c.response), c.matches);
  }
}

// Results are sorted by falling weight, and equal weights keep header order: a and b at 0.5 follow
// c at 1.0. A weight outside 0 to 1 or not a number is ignored, so "q=0.4;q=1.5" stays at 0.4 and
// "q=1.5" alone leaves 1.0. Weight 0 removes the entry, and other parameters remain part of the
// value.
TEST(VariantNegotiationTest, WeightedPreferences) {
  struct Case {
    const char* value;
    std::vector<WeightedPreference> parsed;
  } cases[] = {
      {"a;q=0.5, b;q=0.5, c", {{"c", 1.0}, {"a", 0.5}, {"b", 0.5}}},
      {"a;q=1.5", {{"a", 1.0}}},
      {"a;q=-1", {{"a", 1.0}}},
      {"a;q=nan", {{"a", 1.0}}},
      {"a;q=0.4;q=1.5", {{"a", 0.4}}},
      {"a;q=0, b", {{"b", 1.0}}},
      {"text/html;level=1;Q=0.2, , text/*", {{"text/*", 1.0}, {"text/html;level=1", 0.2}}},
      {"a;x=\"1,2\"", {{"a;x=1,2", 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseWeightedPreferences(std::string(c.value)), c.parsed);
  }
  EXPECT_TRUE(ParseWeightedPreferences(std::nullopt).empty());
}

TEST(VariantNegotiationTest, EncodingRanking) {
  const std::vector<std::string> available = {"gzip", "br"};
  // Without the header, identity is the sole choice, even though gzip and br are available.
  EXPECT_EQ(Rank(kAcceptEncodingHeader, available, std::nullopt), Ranked({"identity"}));
  EXPECT_EQ(Rank(kAcceptEncodingHeader, available, "BR, gzip;q=0.5"), Ranked({"br", "gzip", "identity"}));
  EXPECT_EQ(Rank(kAcceptEncodingHeader, available, "gzip;q=0, br"), Ranked({"br", "identity"}));
  // Identity at q=0 drops that preference, so identity comes again at the end.
  EXPECT_EQ(Rank(kAcceptEncodingHeader, available, "identity;q=0, gzip"), Ranked({"gzip", "identity"}));
  // Identity is ranked by its own preference here, so it is not added a second time at the end.
  EXPECT_EQ(Rank(kAcceptEncodingHeader, available, "identity, gzip;q=0.5"), Ranked({"identity", "gzip"}));
}

TEST(VariantNegotiationTest, LanguageAndMediaRanking) {
  // A language matches when it is equal, ignoring case, or goes on with a hyphen. "english" merely
  // begins with the same letters.
  EXPECT_EQ(Rank(kAcceptLanguageHeader, {"en-US", "EN", "english", "fr"}, "en"), Ranked({"en-US", "EN"}));
  EXPECT_EQ(Rank(kAcceptLanguageHeader, {"de", "fr"}, "en, *;q=0.1"), Ranked({"de", "fr"}));
  // With nothing acceptable, the first available value is returned instead of an empty list.
  EXPECT_EQ(Rank(kAcceptLanguageHeader, {"de", "fr"}, "en"), Ranked({"de"}));
  EXPECT_EQ(Rank(kAcceptHeader, {"text/html", "image/png"}, "image/*, */*;q=0.1"),
            Ranked({"image/png", "text/html", "image/png"}));
  EXPECT_EQ(Rank(kAcceptHeader, {"text/html", "image/png"}, "application/json"), Ranked({"text/html"}));
  EXPECT_EQ(Rank(kAcceptHeader, {"text/html;level=1", "text/html"}, "text/html;level=1"),
            Ranked({"text/html;level=1"}));
  EXPECT_EQ(MakeHeaderNegotiator("accept-charset"), nullptr);
  EXPECT_EQ(MakeHeaderNegotiator("Accept"), nullptr);  // names arrive lower-cased
}

TEST(VariantNegotiationTest, PickingTheBestKey) {
  // Encodings rank br 0, gzip 1 and languages fr 0, en 1. "(br en)" is thus (0, 1) and beats
  // "(gzip fr)" at (1, 0), since the first axis is compared first.
  const Headers request = {{"accept-encoding", "br, gzip;q=0.5"}, {"accept-language", "fr, en;q=0.5"}};
  const char* kVariants = "(accept-encoding gzip br), (accept-language en fr)";
  // Axis 0 weighs most: br with en beats gzip with fr.
  EXPECT_EQ(PickBestVariantKey(request, kVariants, {"(gzip fr)", "(br en)", "(deflate fr)"}), 1u);
  // Of two keys with one index the earlier wins.
  EXPECT_EQ(PickBestVariantKey(request, kVariants, {"(gzip en)", "(br fr)", "(br fr)"}), 1u);
  // A value holding several keys is ranked by its best one; malformed values are skipped.
  EXPECT_EQ(PickBestVariantKey(request, kVariants, {"(gzip", "(gzip en), (br fr)", "(br fr)"}), 1u);
  // When no key fits, the result is the number of keys, here 1, which is one past the last index.
  // An unknown axis and a malformed variants header end the same way.
  EXPECT_EQ(PickBestVariantKey(request, kVariants, {"(deflate fr)"}), 1u);
  EXPECT_EQ(PickBestVariantKey(request, "(dpr 1)", {"(1)"}), 1u);
  EXPECT_EQ(PickBestVariantKey(request, "(accept-encoding", {"(gzip)"}), 1u);
}

TEST(VariantNegotiationTest, VariantsHeaderParsing) {
  // An empty header parses to an empty list, which differs from the failure expected for the
  // malformed ones below.
  EXPECT_EQ(ParseVariantsHeader(""), std::vector<VariantAxis>());
  EXPECT_EQ(ParseVariantsHeader("(accept-encoding gzip \"br\")"),
            std::vector<VariantAxis>({{"accept-encoding", {"gzip", "br"}}}));
  // In turn: an item that is not a list, a number as value, a list without a header name, a
  // trailing comma and a boolean as value.
  for (const char* bad : {"accept-encoding", "(accept-encoding 1)", "()", "(a b),", "(a ?1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseVariantsHeader(bad).has_value());
  }
}

}  // namespace
}  // namespace render_common
