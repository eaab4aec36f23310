/*
 * Pins down the results of the string helpers at their edges: empty input, missing placeholder
 * values, split limits, letters outside ASCII and the form of random identifiers. A table of small
 * functions then builds strings in many ways and checks the capacity that other code relies on.
 */
#include "base/strings/string_capacity.h"
#include "base/strings/string_util.h"
#include "base/strings/text_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace base {
namespace {

TEST(StringUtilTest, StringContainsText) {
  EXPECT_TRUE(StringContainsText("/a/.well-known/b", "/.well-known/"));
  EXPECT_TRUE(StringContainsText("", ""));
  EXPECT_TRUE(StringContainsText("abc", ""));
  EXPECT_FALSE(StringContainsText("/favicon", "/favicon."));
  EXPECT_FALSE(StringContainsText("", "a"));
}

TEST(StringUtilTest, ReplaceStringPlaceholders) {
  std::vector<size_t> offsets;
  EXPECT_EQ(ReplaceStringPlaceholders("$1 of $2, $1 again", {"one", "two"}, &offsets), "one of two, one again");
  // Offsets are positions in the result, not in the format: "one" starts at 0, "two" at 7 and the
  // second "one" at 12.
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 7, 12}));
  // "$$" is a dollar; a placeholder without a value and a trailing "$" stay as written.
  EXPECT_EQ(ReplaceStringPlaceholders("$$1 $3 $0 $", {"x"}), "$1 $3 $0 $");
  EXPECT_EQ(ReplaceStringPlaceholders(u"\u00E9$1", {u"\u20AC"}), u"\u00E9\u20AC");
}

TEST(StringUtilTest, SplitStringView) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitStringView("a b  c", ' '), (V{"a", "b", "", "c"}));
  // Empty text gives one empty piece, not an empty list, so the number of pieces is the number of
  // separators plus one unless a limit applies.
  EXPECT_EQ(SplitStringView("", ' '), (V{""}));
  // The limit counts pieces, and the last one keeps the remaining separators.
  EXPECT_EQ(SplitStringView("a:b:c", ':', 2), (V{"a", "b:c"}));
  EXPECT_EQ(SplitStringView("a:", ':'), (V{"a", ""}));
}

TEST(StringUtilTest, AsciiCaseLeavesOtherCharacters) {
  EXPECT_EQ(ToLowerAscii(u"AbC\u00C9Z"), u"abc\u00C9z");
  EXPECT_EQ(ToUpperAscii(u"abc\u00E9z"), u"ABC\u00E9Z");
}

TEST(StringUtilTest, HexAndRandomIdentifiers) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(HexEncode(bytes), "000AFF");
  // The explicit length fixes the input at two bytes, and the last argument selects lower-case
  // digits.
  EXPECT_EQ(HexEncode(std::string_view("\x01\xab", 2), true), "01ab");

  std::string id = RandomHexId(8);
  // The argument counts random bytes, and each becomes two hex digits: 8 bytes give 16.
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RandomHexId(), RandomHexId());

  std::string uuid = RandomUuid();
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[8], '-');
  // In the 8-4-4-4-12 layout, index 14 holds the version digit, 4 for a random UUID, and index 19
  // the variant digit, whose top two bits are 10: one of 8, 9, a or b.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
}

// Code that grows a string within its own buffer takes kStringMinimumCapacity on trust; every way a
// string comes to be, shrinks or gives its buffer away leaves at least that much.
TEST(StringCapacityTest, NoStringHoldsLessThanTheMinimum) {
  // Each entry returns the string whose capacity is in question. For moves and swaps that is the
  // one that gave its long buffer away, or never had one, and not the one that received it.
  const std::pair<const char*, std::function<std::string()>> cases[] = {
      {"default", [] { return std::string(); }},
      {"short", [] { return std::string("abc"); }},
      {"fifteen", [] { return std::string(15, 'x'); }},
      {"long", [] { return std::string(100, 'x'); }},
      {"long cleared", [] {
         std::string s(100, 'x');
         s.clear();
         return s;
       }},
      {"long shrunk", [] {
         std::string s(100, 'x');
         s.resize(3);
         // resize alone keeps the large buffer; shrink_to_fit is what may bring the capacity down
         // to the least the library holds.
         s.shrink_to_fit();
         return s;
       }},
      {"reserved then shrunk empty", [] {
         std::string s;
         s.reserve(1000);
         s.shrink_to_fit();
         return s;
       }},
      {"moved from long", [] {
         std::string s(100, 'x');
         std::string t = std::move(s);
         return s;
       }},
      {"moved from short", [] {
         std::string s("abc");
         std::string t = std::move(s);
         return s;
       }},
      {"long assigned short", [] {
         std::string s(100, 'x');
         s = "ab";
         return s;
       }},
      {"swapped with short", [] {
         std::string s(100, 'x');
         std::string t("ab");
         // The long buffer goes to t here, which is then returned; the name speaks of the pair,
         // not of the smaller result.
         s.swap(t);
         return t;
       }},
  };
  for (const auto& [name, make] : cases) {
    const std::string text = make();
    EXPECT_GE(text.capacity(), kStringMinimumCapacity) << name;
  }
}

}  // namespace
}  // namespace base
