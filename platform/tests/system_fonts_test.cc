// The desktop's font choice, checked against fontconfig's own command-line tools on this machine's
// fonts.
#include <gtest/gtest.h>

#include <string>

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
