// The signup sample (examples/signup) run as a person uses it, on an X server of the test's own
// with openbox, driven from outside with xdotool, xclip and wmctrl: the form filled in with the
// keys (text typed, Tab between fields, Space on check boxes, the arrows on the radio buttons and
// the volume, a letter at the select), a password too short refused with its message, the save
// asked in the page's dialog and kept, the clearing asked in the confirm box (a dialog agent
// answers it) and refused, then accepted; at the next start the form is filled in again from the
// page's storage, which never held the password.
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

class SignupExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    if (HasFatalFailure()) return;
    // The agent answers each confirm box with the button the file `answer` names.
    agent_ = (dir_ / "agent").string();
    std::ofstream(agent_) << "#!/bin/sh\nread request\ncat '" << (dir_ / "answer").string() << "'\n";
    fs::permissions(agent_, fs::perms::owner_all);
  }
  void Answer(int button) { std::ofstream(dir_ / "answer") << "{\"button\": " << button << "}\n"; }

  std::string agent_;
};

TEST_F(SignupExampleTest, APersonFillsInTheFormSavesItAndFindsItAgain) {
  for (const char* program : {"xdotool", "xclip", "wmctrl"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  const auto clipboard = [&] { return X("timeout 5 xclip -o -selection clipboard 2>/dev/null"); };
  int code = -1;
  {
    base::Process signup = Start(display, "signup", "first.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
    ASSERT_TRUE(Holds(title, "New account - Signup\n")) << ReadAll(dir_ / "first.err");
    // The name has the focus; each field left with Tab, the password too short.
    X("xdotool type --delay 10 'Ann Lee'; xdotool key Tab; xdotool type --delay 10 ann@example.org; xdotool key Tab; "
      "xdotool type --delay 10 ann_1; xdotool key Tab; xdotool type --delay 10 42; xdotool key Tab; "
      "xdotool type --delay 10 short; xdotool key Return");
    EXPECT_TRUE(Holds(title, "password: Please lengthen this text to 8 characters or more (you are currently using 5 "
                             "characters). - Signup\n"));
    // A longer one; the newsletter and the advanced settings checked, the dark theme, the volume
    // up two, German chosen by its letter, the port the advanced settings let in; Return asks.
    X("xdotool key ctrl+a; xdotool type --delay 10 'long enough'; xdotool key Tab space Tab space Tab Right Tab Right Right Tab; "
      "xdotool type g; xdotool key Tab ctrl+a; xdotool type --delay 10 9000; xdotool key Return");
    // The dialog's Save has the focus.
    X("sleep 0.3; xdotool key Return");
    EXPECT_TRUE(Holds(title, "Saved: Ann Lee (1 saves in all) - Signup\n"));
    // From the port (the focus came back to it) to Clear; the box's Cancel keeps the form.
    Answer(2);
    X("xdotool key Tab Tab Return");
    EXPECT_TRUE(Holds(title, "Kept - Signup\n"));
    X("wmctrl -c 'Kept - Signup'");
    ASSERT_TRUE(signup.WaitForExit(&code));
    EXPECT_EQ(code, 0) << ReadAll(dir_ / "first.err");
  }
  // The page's storage holds what was saved, never the password.
  const fs::path data = dir_ / "home" / ".config" / "Signup";
  bool stored = false;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadAll(entry.path());
    EXPECT_EQ(bytes.find("long enough"), std::string::npos) << entry.path();
    stored = stored || bytes.find("ann@example.org") != std::string::npos;
  }
  EXPECT_TRUE(stored);

  base::Process signup = Start(display, "signup", "second.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
  ASSERT_TRUE(Holds(title, "Welcome back, Ann Lee: dark, German, volume 7 (1 saves) - Signup\n"))
      << ReadAll(dir_ / "second.err");
  // The fields hold what was saved: Tab selects a field's text, Ctrl+C copies it.
  X("xdotool key Tab Tab Tab ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "42"));
  // Back round to Clear; OK clears the form, and the name is then missing.
  Answer(1);
  X("xdotool key shift+Tab shift+Tab shift+Tab shift+Tab Return");
  EXPECT_TRUE(Holds(title, "Cleared - Signup\n"));
  // From Clear round to the name, and Return.
  X("xdotool key Tab Return");
  EXPECT_TRUE(Holds(title, "name: Please fill out this field. - Signup\n"));
  X("wmctrl -c 'name: Please fill out this field. - Signup'");
  ASSERT_TRUE(signup.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "second.err");
}

}  // namespace
}  // namespace runtime
