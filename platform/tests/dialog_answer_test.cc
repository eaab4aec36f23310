// The readers of a dialog agent's answers, on the answers that need care, and on every file of
// $BRONTILE_DIALOG_ANSWER_CORPUS when it is set (fuzz/dialog/corpus holds seeds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dialog/dialog_runner.h"

namespace platform {
namespace {

// Answers arrive as JSON text, and each reader either accepts the whole text or returns false. The
// table pins the message box reader, and a few single texts pin the two file dialog readers.
// Corpus files then go through all three, checked against what must hold for whatever text comes
// in: an accepted answer has usable paths and a refused one leaves none behind.
TEST(DialogAnswerTest, ReadersTakeWholeAnswersOnly) {
  // Fractions and numbers beyond int32_t are refused, not rounded or cut: 2147483648 is one past
  // the largest value.
  const struct {
    const char* text;
    bool box;
    int32_t button;
    bool checked;
  } kCases[] = {
      {R"({"button": 101, "checked": true})", true, 101, true},
      {R"({"button": 6})", true, 6, false},  // the check box keeps its first state
      {R"({"button": -1, "checked": false})", true, -1, false},
      {R"({"button": 1e40})", false, 0, false},
      {R"({"button": 1.5})", false, 0, false},
      {R"({"button": 2147483648})", false, 0, false},
      {R"({"button": 1, "checked": null})", true, 1, false},
      {R"({"button": 1} trailing)", false, 0, false},
      {R"({"button": 1, "button": 2})", false, 0, false},  // a key twice
      {"[[[[[[[[[[[[[[[[[[[[[[[[", false, 0, false},
  };
  const std::string too_deep = std::string(1500, '[') + std::string(1500, ']');  // past the reader's limit
  for (const auto& c : kCases) {
    MessageBoxAnswer answer;
    // The false passed in is the check box's first state, which stays when "checked" is absent or
    // null.
    EXPECT_EQ(ParseMessageBoxAnswer(c.text, false, &answer), c.box) << c.text;
    if (c.box) {
      EXPECT_EQ(answer.button, c.button) << c.text;
      EXPECT_EQ(answer.checked, c.checked) << c.text;
    }
  }
  OpenDialogAnswer open;
  // The second path decodes to a single null character, and one bad path refuses the whole answer,
  // so "/a" must not remain in the list either.
  EXPECT_FALSE(ParseOpenDialogAnswer(R"({"accepted": true, "paths": ["/a", "\u0000"]})", &open));
  EXPECT_TRUE(open.paths.empty());
  EXPECT_FALSE(ParseOpenDialogAnswer(too_deep, &open));
  SaveDialogAnswer save;
  EXPECT_FALSE(ParseSaveDialogAnswer(R"({"accepted": true, "path": ""})", &save));
}

TEST(DialogAnswerTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DIALOG_ANSWER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DIALOG_ANSWER_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OpenDialogAnswer open;
    if (ParseOpenDialogAnswer(text, &open)) {
      EXPECT_TRUE(open.accepted);
      EXPECT_FALSE(open.paths.empty());
      // An embedded null would end the path early wherever it is used as a C string.
      for (const std::string& path : open.paths) EXPECT_FALSE(path.empty() || path.find('\0') != std::string::npos);
    } else {
      EXPECT_TRUE(open.paths.empty());
    }
    SaveDialogAnswer save;
    if (ParseSaveDialogAnswer(text, &save))
      EXPECT_FALSE(save.path.empty() || save.path.find('\0') != std::string::npos);
    else
      EXPECT_TRUE(save.path.empty());
    MessageBoxAnswer box;
    // The result is ignored because either outcome is allowed; the call only has to return on
    // whatever bytes the file holds.
    ParseMessageBoxAnswer(text, false, &box);
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace platform
