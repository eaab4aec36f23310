// The note editor sample (examples/jotter) run as a person uses it, on an X server of the test's
// own with openbox, driven from outside with xdotool and xclip, its dialogs answered by an agent of
// the test's: a note typed, previewed in its own window and saved; another opened, searched with the
// find bar (the match it stops on copied), printed to a PDF that pdfinfo reads, its preview copied
// as an image; a close cancelled and a quit that saves first; at the next start the note comes back
// from the File menu's recent notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/example_app_test.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

constexpr char kPlan[] =
    "# Plan\n"
    "\n"
    "Tea at four, **not** five.\n"
    "- buy tea\n"
    "- ask about the *Tea* room\n";

class JotterExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    fs::create_directories(dir_ / "notes");
    std::string plan = kPlan;
    // Long enough for a second sheet of paper.
    for (int i = 1; i <= 80; ++i) plan += "\nLine " + std::to_string(i) + " of the plan.\n";
    std::ofstream(dir_ / "notes" / "plan.txt") << plan;
    // The dialog agent answers each dialog with the line the test wrote into `answer`, and keeps
    // the requests it had.
    agent_ = (dir_ / "agent").string();
    std::ofstream(agent_) << "#!/bin/sh\nread request\necho \"$request\" >> '" << (dir_ / "requests").string()
                          << "'\ncat '" << (dir_ / "answer").string() << "'\n";
    fs::permissions(agent_, fs::perms::owner_all);
  }

  void Answer(const std::string& json) { std::ofstream(dir_ / "answer") << json << "\n"; }
  void AnswerFile(const fs::path& file, const char* kind) {
    Answer(std::string(kind) == "save" ? R"({"accepted": true, "path": ")" + file.string() + "\"}"
                                       : R"({"accepted": true, "paths": [")" + file.string() + "\"]}");
  }

  // Waits (ten seconds at most) until the log holds the text.
  bool Logs(const std::string& log, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (ReadAll(dir_ / log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the log never said " << text << ":\n" << ReadAll(dir_ / log);
    return false;
  }

  std::string agent_;
};

TEST_F(JotterExampleTest, APersonWritesFindsPrintsAndComesBackToANote) {
  for (const char* program : {"xdotool", "xclip", "pdfinfo"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  const auto preview = [&] { return X("xdotool search --name ' - Preview$' getwindowname 2>/dev/null"); };
  const auto clipboard = [&] { return X("timeout 5 xclip -o -selection clipboard 2>/dev/null"); };
  const auto type = [](const std::string& text) { return "xdotool type --delay 10 -- '" + text + "'"; };
  const fs::path notes = dir_ / "notes";
  int code = -1;
  {
    base::Process jotter = Start(display, "jotter", "first.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
    ASSERT_TRUE(Holds(title, "Untitled - Jotter\n")) << ReadAll(dir_ / "first.err");

    // A note typed: its title says it is not saved; the preview, shown beside it without taking
    // the keys, follows what is typed.
    X(type("# Shopping") + "; xdotool key Return; " + type("- milk"));
    EXPECT_TRUE(Holds(title, "Untitled* - Jotter\n"));
    X("xdotool key ctrl+shift+p");
    EXPECT_TRUE(Holds(preview, "Shopping - Preview\n"));
    EXPECT_TRUE(Holds(title, "Untitled* - Jotter\n"));
    X("xdotool key ctrl+Home; " + type("x"));
    EXPECT_TRUE(Holds(preview, "Untitled - Preview\n"));
    X("xdotool key ctrl+z");
    EXPECT_TRUE(Holds(preview, "Shopping - Preview\n"));

    AnswerFile(notes / "shopping.txt", "save");
    X("xdotool key ctrl+s");
    EXPECT_TRUE(Holds(title, "shopping.txt - Jotter\n"));
    EXPECT_EQ(ReadAll(notes / "shopping.txt"), "# Shopping\n- milk");

    // Another note opens in a window of its own.
    AnswerFile(notes / "plan.txt", "open");
    X("xdotool key ctrl+o");
    ASSERT_TRUE(Holds(title, "plan.txt - Jotter\n")) << ReadAll(dir_ / "first.err");

    // The find bar: found case-folded, in the note's text only (not in the bar's own field); Return
    // goes on to the next match and Shift+Return back; Escape hands the match to the editor.
    // What the find bar said last.
    const auto found = [&] {
      const std::string log = ReadAll(dir_ / "first.err");
      const std::string said = R"(find "TEA": )";
      const size_t at = log.rfind(said);
      return at == std::string::npos ? std::string() : log.substr(at + said.size(), log.find('"', at + said.size()) - at - said.size());
    };
    X("xdotool key ctrl+f; sleep 0.3; " + type("TEA") + "; xdotool key Return");
    EXPECT_TRUE(Holds(found, "1 of 3"));
    X("xdotool key Return; sleep 0.2; xdotool key Return");
    EXPECT_TRUE(Holds(found, "3 of 3"));
    X("xdotool key shift+Return");
    EXPECT_TRUE(Holds(found, "2 of 3"));
    X("xdotool key Escape; sleep 0.3; xdotool key ctrl+c");
    EXPECT_TRUE(Holds(clipboard, "tea"));
    X(type("coffee"));
    EXPECT_TRUE(Holds(title, "plan.txt* - Jotter\n"));

    // Printed whole: the note is longer than its window, and than a sheet.
    AnswerFile(notes / "plan.pdf", "save");
    X("xdotool key ctrl+p");
    EXPECT_TRUE(Logs("first.err", "Printed plan.pdf"));
    const std::string info = X("pdfinfo '" + (notes / "plan.pdf").string() + "' 2>&1");
    EXPECT_THAT(info, HasSubstr("Page size:       612 x 792 pts (letter)")) << info;
    EXPECT_GE(std::atoi(X("pdfinfo '" + (notes / "plan.pdf").string() + "' | sed -n 's/^Pages: *//p'").c_str()), 3)
        << info;
    // The first sheet at 20 dots an inch (170 x 220, grey): its right quarter is blank paper, with
    // no scroll bar of a view shorter than the note.
    if (HasProgram("pdftoppm")) {
      X("pdftoppm -r 20 -gray -f 1 -l 1 -singlefile '" + (notes / "plan.pdf").string() + "' '" + (dir_ / "sheet").string() + "'");
      const std::string sheet = ReadAll(dir_ / "sheet.pgm");
      const std::string head = "P5\n170 220\n255\n";
      EXPECT_EQ(sheet.substr(0, head.size()), head);
      if (sheet.size() == head.size() + 170 * 220) {
        int darkest = 255;
        for (int y = 20; y < 200; ++y)
          for (int x = 130; x < 170; ++x)
            darkest = std::min(darkest, static_cast<int>(static_cast<unsigned char>(sheet[head.size() + y * 170 + x])));
        EXPECT_GE(darkest, 250);
      }
    }

    // The preview copied as an image, from the editor's context menu (its last item).
    X("xdotool getactivewindow mousemove --window %1 200 120 click 3; sleep 0.3; xdotool key Up Return");
    EXPECT_TRUE(Logs("first.err", "Copied the preview, "));
    EXPECT_THAT(X("timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null"), HasSubstr("image/png"));
    EXPECT_EQ(X("timeout 5 xclip -o -selection clipboard -t image/png 2>/dev/null | head -c 4 | tail -c 3"), "PNG");

    // A close asked about and cancelled keeps the note; a quit saves it first.
    Answer(R"({"button": 102})");
    X("xdotool key ctrl+w");
    EXPECT_TRUE(Logs("requests", "Save the changes to plan.txt?"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(title(), "plan.txt* - Jotter\n");
    Answer(R"({"button": 100})");
    X("xdotool key ctrl+q");
    ASSERT_TRUE(jotter.WaitForExit(&code));
    EXPECT_EQ(code, 0) << ReadAll(dir_ / "first.err");
  }
  const std::string plan = ReadAll(notes / "plan.txt");
  EXPECT_THAT(plan, HasSubstr("- buy coffee\n")) << plan;
  const std::string used = ReadAll(dir_ / "home" / ".local" / "share" / "recently-used.xbel");
  EXPECT_THAT(used, HasSubstr("file://" + (notes / "plan.txt").string()));
  EXPECT_THAT(used, HasSubstr("file://" + (notes / "shopping.txt").string()));

  // The next start: File > Open Recent lists the notes, the latest first.
  base::Process jotter = Start(display, "jotter", "second.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
  ASSERT_TRUE(Holds(title, "Untitled - Jotter\n")) << ReadAll(dir_ / "second.err");
  X("xdotool key F10; sleep 0.3; xdotool key Down Down Right; sleep 0.3; xdotool key Return");
  EXPECT_TRUE(Holds(title, "plan.txt - Jotter\n")) << ReadAll(dir_ / "second.err");
  X("xdotool key ctrl+q");
  ASSERT_TRUE(jotter.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "second.err");
  EXPECT_THAT(ReadAll(dir_ / "second.err"), Not(HasSubstr("Cannot open")));
}

}  // namespace
}  // namespace runtime
