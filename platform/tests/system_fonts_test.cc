// The desktop's font choice, checked against fontconfig's own command-line tools on this machine's
// fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "platform/fonts/system_fonts.h"

namespace platform {
namespace {

std::string Output(const std::vector<std::string>& argv) {
  std::string output;
  int exit_code = -1;
  if (!base::GetAppOutput(argv, &output, &exit_code) || exit_code != 0) return "(failed)";
  return output;
}

TEST(SystemFontsTest, AnswersWhatTheDesktopsConfigurationPicks) {
  if (Output({"fc-list"}).empty()) GTEST_SKIP() << "no fonts installed";
  for (const char* family : {"serif", "sans-serif", "monospace", "DejaVu Sans"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(MatchFontFamily(family), Output({"fc-match", "-f", "%{family[0]}", family}));
  }
  EXPECT_EQ(MatchFontFamily(""), "");
}

TEST(SystemFontsTest, AFontMustCoverTheLanguageAskedFor) {
  if (Output({"fc-list"}).empty()) GTEST_SKIP() << "no fonts installed";
  for (const char* language : {"en", "ja", "zh-tw", "ar", "th"}) {
    SCOPED_TRACE(language);
    const std::string covering = Output({"fc-list", std::string(":lang=") + language, "family"});
    const std::string matched = MatchFontFamily("sans-serif", language);
    if (covering.empty()) {
      EXPECT_EQ(matched, "");
    } else {
      EXPECT_NE(matched, "");
      EXPECT_NE(covering.find(matched), std::string::npos) << covering;
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

TEST(SystemFontsTest, FamilyListIsFcListsFamiliesSorted) {
  if (Output({"fc-list"}).empty()) GTEST_SKIP() << "no fonts installed";
  // fc-list's families of each font with their languages; the English one names the family.
  const std::string listed = Output({"fc-list", "--format", "%{family}|%{familylang}\\n"});
  std::vector<std::string> expected;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\n', start);
    const std::string line = listed.substr(start, end - start);
    start = end == std::string::npos ? listed.size() : end + 1;
    const size_t bar = line.find('|');
    if (line.empty() || bar == std::string::npos) continue;
    const std::vector<std::string> families = SplitCommas(line.substr(0, bar));
    const std::vector<std::string> langs = SplitCommas(line.substr(bar + 1));
    std::string name = families.front();
    for (size_t i = 0; i < families.size() && i < langs.size(); ++i) {
      if (langs[i] == "en") {
        name = families[i];
        break;
      }
    }
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

  const std::vector<FontFamilyNames> families = ListFontFamilies("en-us");
  std::vector<std::string> names;
  for (const auto& f : families) {
    names.push_back(f.name);
    EXPECT_EQ(f.localized, f.name) << "English asked for";
  }
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  EXPECT_EQ(names, expected);
  // A language no font names itself in keeps the English names.
  const std::vector<FontFamilyNames> other = ListFontFamilies("x-none");
  ASSERT_EQ(other.size(), families.size());
  for (size_t i = 0; i < other.size(); ++i) EXPECT_EQ(other[i].localized, other[i].name);
}

}  // namespace
}  // namespace platform
