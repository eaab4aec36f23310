/*
 * Checks the text of the eligibility and support headers, first against fixed strings and then
 * through an independent structured-fields parser. The tables pair an eligibility, a support value
 * and a set of alteration bits with the expected header. The string tests go through
 * AddAttributionHeaders and the parser test calls the two serialisers directly, so presence and
 * syntax are checked apart.
 */
#include "net/attribution/attribution_headers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/attribution/tests/structured_test_util.h"

namespace net {
namespace {

using Eligibility = AttributionEligibility;
using Support = AttributionSupport;

// Keeps a header that is missing apart from one sent with an empty value: kUnset expects the
// first, kEmpty the second.
constexpr char kAbsent[] = "<absent>";

std::string HeaderOr(const RequestHeaderList& headers, const char* name) {
  const std::string* value = FindRequestHeader(headers, name);
  return value ? *value : kAbsent;
}

// In each byte of `options`, bit 1 appends a "not-" member, bit 2 gives a member a value, bit 4
// gives it a parameter, and bit 8 aims the last two at the first member instead of the last. So
// 0x04 on "event-source, trigger" changes trigger, and 0x0c changes event-source. The names used
// are keys the header leaves out; where none is left out, as with kWebAndOs, the bits have no
// effect.
TEST(AttributionHeadersTest, HeadersOfARequest) {
  struct Case {
    const char* name;
    Eligibility eligibility;
    Support support;
    bool send_support;
    uint16_t options;
    const char* eligible;
    const char* supported;
  } cases[] = {
      {"unset eligibility: nothing, not even support", Eligibility::kUnset, Support::kWebAndOs, true, 0, kAbsent,
       kAbsent},
      {"empty eligibility", Eligibility::kEmpty, Support::kWeb, true, 0, "", "web"},
      {"support flag clear", Eligibility::kEventSource, Support::kWebAndOs, false, 0, "event-source", kAbsent},
      {"navigation source, no support", Eligibility::kNavigationSource, Support::kNone, true, 0, "navigation-source",
       ""},
      {"trigger, os", Eligibility::kTrigger, Support::kOs, true, 0, "trigger", "os"},
      {"both, web and os", Eligibility::kEventSourceOrTrigger, Support::kWebAndOs, true, 0, "event-source, trigger",
       "os, web"},
      {"an eligibility outside the values places no key", static_cast<Eligibility>(9), Support::kWeb, false, 0, "",
       kAbsent},
      // Alterations: the low byte for eligibility, the high byte for support.
      {"appended member", Eligibility::kTrigger, Support::kWeb, true, 0x0101, "trigger, not-navigation-source",
       "web, not-os"},
      {"replaced item", Eligibility::kTrigger, Support::kWeb, false, 0x02, "trigger=navigation-source", kAbsent},
      {"parameter on the last member", Eligibility::kEventSourceOrTrigger, Support::kWeb, false, 0x04,
       "event-source, trigger;navigation-source", kAbsent},
      {"parameter on the first member", Eligibility::kEventSourceOrTrigger, Support::kWeb, false, 0x0c,
       "event-source;navigation-source, trigger", kAbsent},
      {"second left-out key as parameter", Eligibility::kEventSource, Support::kWeb, false, 0x04,
       "event-source;navigation-source", kAbsent},
      {"alterations on an empty dictionary", Eligibility::kEmpty, Support::kNone, true, 0x0606, "", ""},
      {"appending to an empty dictionary", Eligibility::kEmpty, Support::kNone, true, 0x0100, "", "not-os"},
      {"nothing left out to use", Eligibility::kEmpty, Support::kWebAndOs, true, 0x0707, "", "os, web"},
  };
  for (const Case& c : cases) {
    RequestHeaderList headers;
    // The braces take the support before the eligibility, the reverse of their order in Case.
    AddAttributionHeaders(&headers, {c.support, c.eligibility, c.send_support}, c.options);
    EXPECT_EQ(HeaderOr(headers, kAttributionEligibleHeader), c.eligible) << c.name;
    EXPECT_EQ(HeaderOr(headers, kAttributionSupportHeader), c.supported) << c.name;
  }
}

TEST(AttributionHeadersTest, TheFeatureSwitchTurnsTheSupportHeaderOff) {
  // The first argument enables nothing and the second disables the support feature until the end
  // of the test. The request itself asks for support, so only the switch can account for the
  // missing header, and comparing the whole list shows that eligibility is unaffected.
  testing::ScopedFeatures features("", kAttributionSupportHeaderFeature.name);
  RequestHeaderList headers;
  AddAttributionHeaders(&headers, {Support::kWebAndOs, Eligibility::kTrigger, true}, 0);
  EXPECT_EQ(headers, (RequestHeaderList{{kAttributionEligibleHeader, "trigger"}}));
}

TEST(AttributionHeadersTest, AlterationsOnOneMember) {
  structured_headers::Dictionary dictionary;
  // With a single member, both values of the third argument land on the same one, and the
  // parameters gather in call order: p, then q.
  AppendBareKey(&dictionary, "only");
  AlterDictionary(&dictionary, 3, false, "p");
  AlterDictionary(&dictionary, 3, true, "q");
  AlterDictionary(&dictionary, 2, false, nullptr);  // no text: nothing
  AlterDictionary(&dictionary, 7, false, "x");      // unknown kind: nothing
  EXPECT_EQ(structured_headers::SerializeDictionary(dictionary), "only;p;q");
}

// Every value we write reads back in an outside parser as the dictionary we meant.
TEST(AttributionHeadersTest, ValuesParseOutsideAsTheirDictionaries) {
  const std::string missing = testing::OutsideParserMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  // Expected forms list each member as key, value and parameters, where true is a bare key and
  // "t:" marks a token. Take kNavigationSource with 0x0f: bit 1 appends not-event-source, and bit
  // 8 turns the value event-source and the parameter trigger towards the first member, leaving the
  // appended one bare. kTrigger with 0x07 lacks bit 8, so both land on the appended member, which
  // is now the last. kOs with 0x06 leaves out only web, which then serves as value and parameter
  // alike.
  struct Case {
    std::string text;
    const char* parsed;
  } cases[] = {
      {SerializeEligibleHeader(Eligibility::kEmpty, {}), "[]"},
      {SerializeEligibleHeader(Eligibility::kEventSourceOrTrigger, {}),
       R"([["event-source",true,[]],["trigger",true,[]]])"},
      {SerializeEligibleHeader(Eligibility::kNavigationSource, {0x0f}),
       R"([["navigation-source","t:event-source",[["trigger",true]]],["not-event-source",true,[]]])"},
      {SerializeEligibleHeader(Eligibility::kTrigger, {0x07}),
       R"([["trigger",true,[]],["not-navigation-source","t:navigation-source",[["event-source",true]]]])"},
      {SerializeSupportHeader(Support::kWebAndOs, {}), R"([["os",true,[]],["web",true,[]]])"},
      {SerializeSupportHeader(Support::kNone, {0x05}), R"([["not-os",true,[["web",true]]]])"},
      {SerializeSupportHeader(Support::kOs, {0x06}), R"([["os","t:web",[["web",true]]]])"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  // All texts go to one run of the parser, which answers a line for each in the same order.
  const std::vector<std::string> parsed = testing::ParseOutside("dictionary", texts);
  // ParseOutside returns an empty vector when the command cannot be started, and without this
  // check the loop would then compare nothing and pass.
  ASSERT_EQ(parsed.size(), std::size(cases));
  for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i], cases[i].parsed) << cases[i].text;
}

}  // namespace
}  // namespace net
