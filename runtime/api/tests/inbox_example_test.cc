// The inbox sample (examples/inbox) run as a person uses it, on an X server of the test's own with
// openbox: files dragged onto its window by another program (xdnd_drag_source, the desktop's
// drag protocol) land in the inbox folder, a second one of the same name beside the first; the
// File menu's items, disabled until a file is chosen with the keys, open it and its folder with
// the desktop's program (an xdg-open of the test's own that notes what it was asked) and move it
// to the bin under XDG_DATA_HOME, by their accelerators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/example_app_test.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

class InboxExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "a note.txt") << "first file\n";
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (dir_ / "opened").string() << "'\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
};

TEST_F(InboxExampleTest, FilesDroppedFromOutsideAreKeptOpenedShownAndBinned) {
  for (const char* program : {"xdotool", "xprop"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) {
    return display.Run("export DISPLAY=" + display.name() + "; " + commands);
  };
  base::Process inbox = Start(display, "inbox", "inbox.err", {{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")}});
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  ASSERT_TRUE(Holds(title, "Inbox\n")) << ReadAll(dir_ / "inbox.err");
  const std::string window = X("xdotool getactivewindow | tr -d '\\n'");
  const fs::path kept = dir_ / "home" / ".config" / "Inbox" / "inbox";
  const auto listing = [&] {
    std::string names;
    if (fs::exists(kept))
      for (const auto& entry : fs::directory_iterator(kept)) names += entry.path().filename().string() + "|";
    return names;
  };
  const auto opened = [&] { return ReadAll(dir_ / "opened"); };
  // Dropped twice: the second copy takes a number.
  const std::string drop = "'" XDND_DRAG_SOURCE "' " + display.name() + " " + window +
                           " drop text/uri-list 'file://" + (dir_ / "outside").string() + "/a%20note.txt\\r\\n'";
  EXPECT_EQ(X(drop), "status 1 XdndActionCopy\nstatus 1 XdndActionCopy\nfinished 1 XdndActionCopy\n");
  ASSERT_TRUE(Holds(listing, "a note.txt|"));
  X(drop);
  ASSERT_TRUE(Holds([&] { return std::to_string(listing().size()); }, "26"));
  // The name is there as the copy starts: its bytes follow.
  EXPECT_TRUE(Holds([&] { return ReadAll(kept / "a note (2).txt"); }, "first file\n"));
  // Nothing chosen: Ctrl+O does nothing. Down chooses the first file, Down again the second; Ctrl+O
  // opens it, Ctrl+Shift+R its folder (no file manager answers on the bus).
  X("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key ctrl+o Down");
  ASSERT_TRUE(Holds(title, "a note (2).txt - Inbox\n"));
  X("xdotool key Down");
  ASSERT_TRUE(Holds(title, "a note.txt - Inbox\n"));
  X("xdotool key ctrl+o");
  EXPECT_TRUE(Holds(opened, (kept / "a note.txt").string() + "\n"));
  X("xdotool key ctrl+shift+r");
  EXPECT_TRUE(Holds(opened, (kept / "a note.txt").string() + "\n" + kept.string() + "\n"));
  // Delete moves the chosen file to the bin, and the items are disabled again.
  X("xdotool key Delete");
  const fs::path bin = dir_ / "home" / ".local/share" / "Trash" / "files" / "a note.txt";
  EXPECT_TRUE(Holds([&] { return fs::exists(bin) ? ReadAll(bin) : std::string(); }, "first file\n"));
  EXPECT_TRUE(Holds(listing, "a note (2).txt|"));
  EXPECT_TRUE(Holds(title, "Inbox\n"));
  X("xdotool key ctrl+o ctrl+q");
  int code = -1;
  ASSERT_TRUE(inbox.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "inbox.err");
  EXPECT_EQ(opened(), (kept / "a note.txt").string() + "\n" + kept.string() + "\n");
}

}  // namespace
}  // namespace runtime
