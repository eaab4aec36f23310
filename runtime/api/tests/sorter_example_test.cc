// The photo sorter sample (examples/sorter) run as a person uses it, on an X server of the test's
// own with openbox, driven from outside with xdotool and xclip: a folder of images made by ffmpeg
// opened through the folder dialog (a dialog agent of the test's), the grid walked with the arrow
// keys, an image opened with the desktop's program (an xdg-open of the test's that notes what it was
// asked), one renamed in place and a rename given up with Escape, one moved to the trash after the
// question, one copied to the clipboard and read back by another program, one dragged onto a folder
// of the sidebar; then a second start finds the folder and the window's place again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

class SorterExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    if (HasFatalFailure()) return;
    photos_ = dir_ / "photos";
    fs::create_directories(photos_ / "holiday");
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (dir_ / "opened").string() << "'\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    // The folder dialog answers with the photos, the question before the trash with its first button.
    std::ofstream(dir_ / "agent") << "#!/bin/sh\nread -r request\ncase \"$request\" in\n"
                                  << "  *'\"kind\":\"message\"'*) echo '{\"button\": 100}' ;;\n"
                                  << "  *) echo '{\"accepted\": true, \"paths\": [\"" << photos_.string()
                                  << "\"]}' ;;\nesac\n";
    fs::permissions(dir_ / "agent", fs::perms::owner_all);
  }

  // Five images of 80 x 60 in plain colours, by ffmpeg; false when it could not make them.
  bool MakeImages() {
    for (const char* colour : {"red", "green", "blue", "yellow", "white"}) {
      const std::string name = std::string(1, char('a' + names_.size())) + "_" + colour + ".png";
      const std::string command = "ffmpeg -loglevel error -y -f lavfi -i color=" + std::string(colour) +
                                  ":s=80x60 -frames:v 1 '" + (photos_ / name).string() + "'";
      if (std::system(command.c_str()) != 0) return false;
      names_.push_back(name);
    }
    return true;
  }

  base::Process Launch(const VirtualXDisplay& display, const std::string& log) {
    return Start(display, "sorter", log,
                 {{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")},
                  {"BRONTILE_DIALOG_AGENT", (dir_ / "agent").string()}});
  }

  fs::path photos_;
  std::vector<std::string> names_;
};

// The width and height a PNG's header gives, as "W x H" ("" for no PNG).
std::string PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "";
  const auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  return std::to_string(be32(16)) + " x " + std::to_string(be32(20));
}

TEST_F(SorterExampleTest, AFolderIsBrowsedWithTheKeysAndRememberedAtTheNextStart) {
  for (const char* program : {"xdotool", "xclip", "ffmpeg"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  ASSERT_TRUE(MakeImages());
  VirtualXDisplay display({.width = 1280, .height = 800, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) {
    return display.Run("export DISPLAY=" + display.name() + "; " + commands);
  };
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  const auto place = [&] { return X("xdotool getactivewindow getwindowgeometry 2>/dev/null | sed -n 2,3p"); };
  const auto listing = [&](const fs::path& folder) {
    std::string names;
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names += entry.path().filename().string() + "|";
    return names;
  };
  const auto sorted = [&](const fs::path& folder) {
    // Listed in the directory's order: compare as a set, by sorting the names.
    std::string text = listing(folder);
    std::vector<std::string> parts;
    for (size_t at = 0, bar; (bar = text.find('|', at)) != std::string::npos; at = bar + 1)
      parts.push_back(text.substr(at, bar - at));
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& part : parts) out += part + "|";
    return out;
  };

  base::Process sorter = Launch(display, "sorter.err");
  ASSERT_TRUE(Holds(title, "Sorter\n")) << ReadAll(dir_ / "sorter.err");
  const std::string window = X("xdotool getactivewindow | tr -d '\\n'");
  // Ctrl+O: the folder dialog's answer opens the photos, the first image chosen.
  X("xdotool key ctrl+o");
  ASSERT_TRUE(Holds(title, "a_red.png - photos - Sorter\n")) << ReadAll(dir_ / "sorter.err");
  // Three to a row: Right goes to the second, Down below it to the fifth, Up back, Left to the first,
  // End to the last and Home to the first again.
  const struct {
    const char* keys;
    const char* chosen;
  } walk[] = {{"Right", "b_green.png"}, {"Down", "e_white.png"}, {"Up", "b_green.png"}, {"Left", "a_red.png"},
              {"End", "e_white.png"},   {"Home", "a_red.png"},   {"Left", "a_red.png"}, {"Right Right", "c_blue.png"}};
  for (const auto& step : walk) {
    X(std::string("xdotool key ") + step.keys);
    EXPECT_TRUE(Holds(title, std::string(step.chosen) + " - photos - Sorter\n")) << step.keys;
  }
  // Return opens the chosen image with the desktop's program.
  X("xdotool key Return");
  EXPECT_TRUE(Holds([&] { return ReadAll(dir_ / "opened"); }, (photos_ / "c_blue.png").string() + "\n"));
  // F2 makes its caption a field with the name before the extension selected: typing replaces it
  // and Return renames the file. Escape gives a rename up.
  X("xdotool key F2; sleep 0.2; xdotool type --delay 20 sea; xdotool key Return");
  EXPECT_TRUE(Holds(title, "sea.png - photos - Sorter\n"));
  EXPECT_TRUE(fs::exists(photos_ / "sea.png"));
  EXPECT_FALSE(fs::exists(photos_ / "c_blue.png"));
  X("xdotool key F2; sleep 0.2; xdotool type --delay 20 lost; xdotool key Escape");
  X("xdotool key Right");
  EXPECT_TRUE(Holds(title, "sea.png - photos - Sorter\n"));  // sea.png sorts last
  EXPECT_EQ(sorted(photos_), "a_red.png|b_green.png|d_yellow.png|e_white.png|sea.png|");
  // Delete asks (the agent says "Move to Trash") and the image goes to the desktop's trash; the one
  // before it, the last now, is chosen.
  X("xdotool key Delete");
  const fs::path trash = dir_ / "home" / ".local/share" / "Trash" / "files";
  EXPECT_TRUE(Holds([&] { return listing(trash); }, "sea.png|"));
  EXPECT_TRUE(Holds(title, "e_white.png - photos - Sorter\n"));
  EXPECT_EQ(sorted(photos_), "a_red.png|b_green.png|d_yellow.png|e_white.png|");
  EXPECT_THAT(ReadAll(dir_ / "sorter.err"), Not(HasSubstr("Uncaught")));
  // Ctrl+C puts the chosen image on the clipboard as PNG, which another program reads.
  X("xdotool key Home Right ctrl+c");
  EXPECT_TRUE(Holds(title, "b_green.png - photos - Sorter\n"));
  EXPECT_TRUE(Holds([&] { return PngSize(X("xclip -selection clipboard -t image/png -o 2>/dev/null")); }, "80 x 60"));
  // A thumbnail dragged onto a folder of the sidebar moves its file there (the drag leaves the
  // window through the display and comes back to it as a drop of another program's would).
  X("xdotool mousemove --window " + window + " 390 64 mousedown 1 sleep 0.2 mousemove --window " + window +
    " 380 70 sleep 0.2 mousemove --window " + window + " 200 80 sleep 0.2 mousemove --window " + window +
    " 42 93 sleep 0.3 mouseup 1");
  EXPECT_TRUE(Holds([&] { return listing(photos_ / "holiday"); }, "b_green.png|"));
  EXPECT_TRUE(Holds(title, "a_red.png - photos - Sorter\n"));
  EXPECT_EQ(sorted(photos_), "a_red.png|d_yellow.png|e_white.png|");
  // The window moved somewhere else before the quit comes back there.
  X("xdotool windowmove --sync " + window + " 120 90 2>/dev/null");
  const std::string moved = place();
  X("sleep 0.5; xdotool key ctrl+q");
  int code = -1;
  ASSERT_TRUE(sorter.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "sorter.err");
  EXPECT_THAT(ReadAll(dir_ / "home" / ".config" / "Sorter" / "sorter.json"), HasSubstr(photos_.string()));

  // The next start opens the folder it had, with the window where it was left.
  base::Process again = Launch(display, "again.err");
  ASSERT_TRUE(Holds(title, "a_red.png - photos - Sorter\n")) << ReadAll(dir_ / "again.err");
  EXPECT_TRUE(Holds(place, moved));
  X("xdotool key ctrl+q");
  ASSERT_TRUE(again.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "again.err");
}

}  // namespace
}  // namespace runtime
