/*
 * Table-driven tests of the UTF-8 and UTF-16 conversions, the validators and prefix cutting. Each
 * conversion row gives the input, the exact output and whether the input is valid, so a converter
 * and its validator are checked on the same data. Malformed input still converts, with U+FFFD in
 * place of what cannot be decoded.
 */
#include "base/strings/utf.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Utf8Case {
  const char* name;
  // A std::string rather than a char pointer, so that a row can hold a NUL inside its text.
  std::string utf8;
  std::u16string utf16;
  bool valid;
};

// A cut-off but so far well-formed start yields one U+FFFD: E2 82 before C3 A9 gives U+FFFD, then
// U+00E9. In E0 80 AF the 80 cannot follow E0, so each of the three bytes is replaced separately.
TEST(UtfTest, Utf8ToUtf16ReplacesEachMaximalInvalidSubpart) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc", true},
      {"two byte", "\xC3\xA9", u"\u00E9", true},
      {"three byte", "\xE2\x82\xAC", u"\u20AC", true},
      {"four byte pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"max code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"lone continuation", "a\x80z", u"a\uFFFDz", false},
      {"overlong slash C0", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"overlong E0", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong F0", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD", false},
      {"truncated three at end", "a\xE2\x82", u"a\uFFFD", false},
      {"truncated four then ascii", "\xF0\x9F\x98z", u"\uFFFDz", false},
      {"truncated then valid", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9", false},
      {"FF byte", "\xFF", u"\uFFFD", false},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(IsValidUtf8(c.utf8), c.valid);
    // Invalid rows cannot round-trip: FF becomes U+FFFD, which encodes as EF BF BD.
    if (c.valid) {
      EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
  }
}

TEST(UtfTest, Utf16ToUtf8ReplacesLoneSurrogates) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {"lone high at end", std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD", false},
      {"lone low", std::u16string{0xDE00, u'b'}, "\xEF\xBF\xBD" "b", false},
      {"high high low", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
      {"reversed pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(IsValidUtf16(c.utf16), c.valid);
  }
}

// The limit counts characters, not bytes, and one past the end returns the whole text. Stray
// continuation bytes stay with what precedes them, and a run of them at the start counts as one
// character.
TEST(UtfTest, Utf8PrefixNeverCutsACharacter) {
  const struct {
    std::string text;
    size_t characters;
    std::string prefix;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},                 // two-byte characters
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},      // a four-byte one whole
      {"\xF0\x9F\x98\x80", 0, ""},
      {"\x80\x80" "ab", 1, "\x80\x80"},                          // stray continuation bytes
      {"\xC3\xA9\x80" "a", 1, "\xC3\xA9\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.characters), c.prefix) << c.text << " " << c.characters;
}

}  // namespace
}  // namespace base
