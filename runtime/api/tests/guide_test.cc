// docs/guide.md against the running program: scripts/guide-tables.js, run by the executable, finds
// every export of require('brontile') (in the main script and in a page script) and every member of
// the window, page and frame classes described in the guide's tables, and names what a guide that
// lags lacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

class GuideTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  testing::AppOutcome Check(const std::string& guide) {
    return testing::RunApplication(BRONTILE_SOURCE_DIR "/scripts/guide-tables.js", temp_.GetPath(),
                                   {{"GUIDE_FILE", guide},
                                    {"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()}});
  }

  base::ScopedTempDir temp_;
};

TEST_F(GuideTest, TheGuideDescribesEveryExportAndEveryWindowAndPageMember) {
  testing::AppOutcome run = Check(BRONTILE_SOURCE_DIR "/docs/guide.md");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("every member is described"));
}

// A guide without the rows of a page method and of an export, and with a row the program does
// not have, fails and names all three.
TEST_F(GuideTest, AGuideThatLagsIsRefusedWithWhatItLacks) {
  std::string guide;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(BRONTILE_SOURCE_DIR "/docs/guide.md"), &guide));
  // The page's own getTitle row (windows have one too), and an export.
  for (const std::string row : {"| `getTitle()` |", "| `getAllPages()` |"}) {
    const size_t section = row == "| `getTitle()` |" ? guide.find("<!-- members: WebPage -->") : 0;
    ASSERT_NE(section, std::string::npos);
    const size_t at = guide.find(row, section);
    ASSERT_NE(at, std::string::npos) << row;
    guide.erase(at, guide.find('\n', at) + 1 - at);
  }
  const size_t end = guide.find("<!-- end members -->", guide.find("<!-- members: PageView -->"));
  guide.insert(end, "| `resize()` | not a member |\n");
  const base::FilePath lagging = temp_.GetPath().Append("guide.md");
  ASSERT_TRUE(base::WriteFile(lagging, guide));
  testing::AppOutcome run = Check(lagging.value());
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("WebPage: `getTitle()` is missing"));
  EXPECT_THAT(run.out, HasSubstr("require('brontile'): `getAllPages()` is missing"));
  EXPECT_THAT(run.out, HasSubstr("PageView: `resize()` is not in the program"));
}

}  // namespace
}  // namespace runtime
