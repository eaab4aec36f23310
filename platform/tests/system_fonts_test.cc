// The desktop's font choice, checked against fontconfig's own command-line tools on this machine's
// fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A face asked for a character has it: the family's own face when it has it, fc-match's answer for
// the family with that character otherwise, and none when no installed font covers it.
TEST(SystemFontsTest, AFaceAskedForACharacterCoversIt) {
  if (Output({"fc-list"}).empty()) GTEST_SKIP() << "no fonts installed";
  struct Case {
    const char* family;
    char32_t character;
    const char* hex;
  };
  for (const Case& c : {Case{"Nimbus Sans", U'A', "41"}, Case{"Nimbus Sans", U'\u0627', "627"},
                        Case{"DejaVu Sans", U'\u0627', "627"}, Case{"sans-serif", U'\U0001F600', "1f600"}}) {
    SCOPED_TRACE(c.hex);
    const std::string listed = Output({"fc-list", std::string(":charset=") + c.hex, "file"});
    const FontFileMatch match = MatchFontFile(c.family, 400, 0, c.character);
    if (listed.empty()) {
      EXPECT_EQ(match.path, "");
      continue;
    }
    EXPECT_EQ(match.path, Output({"fc-match", "-f", "%{file}", std::string(c.family) + ":charset=" + c.hex}));
    EXPECT_NE(listed.find(match.path), std::string::npos) << listed;
  }
  // A character no font has (a private-use one of the last plane) gets no face at all.
  EXPECT_EQ(MatchFontFile("sans-serif", 400, 0, U'\U0010FFFD').path, "");
  EXPECT_EQ(MatchFontFile("Nimbus Sans", 400, 0).path, Output({"fc-match", "-f", "%{file}", "Nimbus Sans"}));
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

namespace platform {
namespace {

// fc-match's text settings for the default pattern, in FontRenderSettings' terms ("(failed)" when
// fc-match fails).
std::string FcMatchTextSettings() {
  const std::string out = Output({"fc-match", "-f",
                                  "%{antialias:-True}|%{hinting:-True}|%{hintstyle:-1}|%{autohint:-False}|"
                                  "%{embeddedbitmap:-False}|%{rgba:-5}",
                                  ""});
  if (out == "(failed)") return out;
  std::vector<std::string> f;
  for (size_t start = 0;;) {
    const size_t bar = out.find('|', start);
    f.push_back(out.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (f.size() != 6) return "(failed) " + out;
  const int rgba = std::atoi(f[5].c_str());
  const bool subpixel = rgba >= 1 && rgba <= 4;
  return f[0] + "|" + (f[1] == "True" ? f[2] : "0") + "|" + f[3] + "|" + f[4] + "|" + std::to_string(rgba) + "|" +
         (subpixel ? "True" : "False");
}

std::string Text(const FontRenderSettings& s) {
  auto b = [](bool v) { return std::string(v ? "True" : "False"); };
  return b(s.antialias) + "|" + std::to_string(s.hint_style) + "|" + b(s.autohint) + "|" + b(s.embedded_bitmaps) +
         "|" + std::to_string(s.subpixel_order) + "|" + b(s.subpixel_positioning);
}

// In a fresh process (so that the configuration is loaded after FONTCONFIG_FILE is set): the
// settings asked first, and again once a font question has been answered, against fc-match. Exits
// 0 when all three agree; writes them on standard error otherwise.
[[noreturn]] void CompareTextSettingsInFreshProcess() {
  const std::string expected = FcMatchTextSettings();
  const std::string first = Text(GetFontRenderSettings());
  MatchFontFamily("sans-serif");
  const std::string later = Text(GetFontRenderSettings());
  if (first == expected && later == expected) std::_Exit(0);
  std::fprintf(stderr, "fc-match %s, first %s, later %s\n", expected.c_str(), first.c_str(), later.c_str());
  std::_Exit(1);
}

TEST(SystemFontsTest, TextSettingsAreTheConfigurationsForTheDefaultPattern) {
  if (Output({"fc-list"}).empty()) GTEST_SKIP() << "no fonts installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The desktop's own configuration.
  EXPECT_EXIT(CompareTextSettingsInFreshProcess(), ::testing::ExitedWithCode(0), "");

  // One that sets every value away from the defaults, partly by rules on the matched font.
  const std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) / "system-fonts-settings";
  std::filesystem::create_directories(directory);
  const std::filesystem::path file = directory / "fonts.conf";
  std::ofstream(file) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern"><edit name="hintstyle" mode="assign"><const>hintfull</const></edit></match>
  <match target="pattern"><edit name="autohint" mode="assign"><bool>true</bool></edit></match>
  <match target="font"><edit name="rgba" mode="assign"><const>bgr</const></edit></match>
  <match target="font"><test name="family" compare="not_eq"><string>no such family</string></test>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
    <edit name="antialias" mode="assign"><bool>false</bool></edit></match>
</fontconfig>
)";
  const char* previous = std::getenv("FONTCONFIG_FILE");
  const std::string kept = previous ? previous : "";
  setenv("FONTCONFIG_FILE", file.c_str(), 1);
  EXPECT_EQ(FcMatchTextSettings(), "False|3|True|False|2|True") << "the test configuration is not in effect";
  EXPECT_EXIT(CompareTextSettingsInFreshProcess(), ::testing::ExitedWithCode(0), "");
  if (previous) {
    setenv("FONTCONFIG_FILE", kept.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace platform
