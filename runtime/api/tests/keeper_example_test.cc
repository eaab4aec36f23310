// The password keeper sample (examples/keeper) run as a person uses it, on an X server of the
// test's own with openbox, driven from outside with xdotool, xclip and wmctrl: the passphrase
// asked at start, an entry saved and found again in a later launch (also from a packed archive),
// its password copied with Ctrl+C on the list and cleared from the clipboard a little later, an
// export through the save dialog, the window hidden by its close button and brought back by a
// second launch, a delete confirmed in a box, and no secret left behind in the logs or the files it
// wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "platform/x11/testing/virtual_x_display.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;

constexpr char kPassphrase[] = "Corr3ct-Horse-Battery";
constexpr char kPassword[] = "S3cret-Mail-Pw";

// Runs shell commands (several, with ";") on the display.
std::string X(const VirtualXDisplay& display, const std::string& commands) {
  return display.Run("export DISPLAY=" + display.name() + "; " + commands);
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KeeperExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    home_ = fs::path(temp_.GetPath().value()) / "home";
    fs::create_directories(home_ / "Documents");
    // The dialog agent answers the export with a file of the test's and a delete with "Delete".
    agent_ = fs::path(temp_.GetPath().value()) / "agent";
    std::ofstream(agent_) << "#!/bin/sh\nread request\ncase \"$request\" in\n"
                             "  *'\"kind\":\"save\"'*) echo '{\"accepted\": true, \"path\": \""
                          << (home_ / "Documents" / "export.json").string()
                          << "\"}' ;;\n  *) echo '{\"button\": 100}' ;;\nesac\n";
    fs::permissions(agent_, fs::perms::owner_all);
  }

  // Starts the keeper (the folder, or an archive) in the background; its output goes to
  // <temp>/<name>.out and .err, with logging on so that the page's console lines come too.
  base::Process Launch(const VirtualXDisplay& display, const std::string& app, const std::string& name) {
    const fs::path dir = temp_.GetPath().value();
    base::LaunchOptions options;
    options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
    options.environment["NODE_OPTIONS"] = std::nullopt;
    options.environment["DISPLAY"] = display.name();
    options.environment["HOME"] = home_.string();
    options.environment["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    options.environment["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    options.environment["XDG_CACHE_HOME"] = (home_ / ".cache").string();
    options.environment["TMPDIR"] = (dir / "tmp").string();
    fs::create_directories(dir / "tmp");
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
    options.environment["BRONTILE_DIALOG_AGENT"] = agent_.string();
    options.environment["KEEPER_CLEAR"] = "2";
    return base::LaunchProcess({"/bin/sh", "-c",
                                "exec timeout 90 '" BRONTILE_EXECUTABLE "' --enable-logging '" + app + "' > '" +
                                    (dir / (name + ".out")).string() + "' 2> '" + (dir / (name + ".err")).string() +
                                    "'"},
                               options);
  }

  // Waits (ten seconds at most) until the run's output or error stream holds the text.
  bool Saw(const std::string& name, const std::string& stream, const std::string& text) {
    const fs::path file = fs::path(temp_.GetPath().value()) / (name + "." + stream);
    for (int i = 0; i < 400; ++i) {
      if (ReadAll(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << name << " never wrote " << text << "\n" << ReadAll(file);
    return false;
  }
  bool Said(const std::string& name, const std::string& status) {
    return Saw(name, "err", "console log: \"" + status + "\"");
  }

  // The keeper's window, once it shows; activated.
  std::string Window(const VirtualXDisplay& display) {
    for (int i = 0; i < 400; ++i) {
      std::string id = X(display, "xdotool search --onlyvisible --name '^Keeper$' | head -1");
      if (!id.empty()) {
        id = id.substr(0, id.find('\n'));
        X(display, "xdotool windowactivate --sync " + id);
        return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }

  std::string Clipboard(const VirtualXDisplay& display) {
    return X(display, "timeout 5 xclip -o -selection clipboard 2>/dev/null");
  }

  base::ScopedTempDir temp_;
  fs::path home_;
  fs::path agent_;
};

TEST_F(KeeperExampleTest, APersonKeepsAPasswordAndNoSecretIsLeftBehind) {
  for (const char* program : {"xdotool", "xclip", "wmctrl"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const std::string example = std::string(BRONTILE_SOURCE_DIR) + "/examples/keeper";

  base::Process first = Launch(display, example, "first");
  ASSERT_FALSE(Window(display).empty());
  ASSERT_TRUE(Said("first", "asking for the passphrase"));
  X(display, std::string("xdotool type --delay 10 '") + kPassphrase + "'; xdotool key Return");
  ASSERT_TRUE(Said("first", "status: unlocked, 0 entries"));
  // From the search field to the entry's name, user name and password; Return saves.
  X(display, std::string("xdotool key Tab Tab; xdotool type --delay 10 mail; xdotool key Tab; "
                          "xdotool type --delay 10 alice; xdotool key Tab; xdotool type --delay 10 '") +
              kPassword + "'; xdotool key Return");
  ASSERT_TRUE(Said("first", "status: saved mail"));
  // Back to the list; Ctrl+C there copies the chosen entry's password, cleared two seconds later.
  X(display, "xdotool key shift+Tab shift+Tab shift+Tab Down ctrl+c");
  ASSERT_TRUE(Said("first", "status: copied the password of mail"));
  EXPECT_EQ(Clipboard(display), kPassword);
  ASSERT_TRUE(Saw("first", "out", "[keeper] clipboard cleared"));
  EXPECT_EQ(Clipboard(display), "");
  // File > Export... through the save dialog.
  X(display, "xdotool key alt+f; sleep 0.5; xdotool key Return");
  ASSERT_TRUE(Said("first", "status: exported 1 entries"));
  EXPECT_THAT(ReadAll(home_ / "Documents" / "export.json"), HasSubstr(kPassword));
  // The close button hides the window; a second launch brings it back and ends.
  X(display, "wmctrl -c Keeper");
  ASSERT_TRUE(Saw("first", "out", "[keeper] hidden instead of closed"));
  EXPECT_EQ(X(display, "xdotool search --onlyvisible --name '^Keeper$'"), "");
  base::Process second = Launch(display, example, "second");
  int second_code = -1;
  ASSERT_TRUE(second.WaitForExit(&second_code));
  EXPECT_EQ(second_code, 0);
  ASSERT_TRUE(Saw("first", "out", "[keeper] second instance"));
  ASSERT_FALSE(Window(display).empty());
  X(display, "xdotool key ctrl+q");
  int code = -1;
  ASSERT_TRUE(first.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(fs::path(temp_.GetPath().value()) / "first.err");

  // Packed into an archive and run from it: the entry is there again, under the passphrase alone.
  const std::string archive = (fs::path(temp_.GetPath().value()) / "keeper.vult").string();
  ASSERT_EQ(std::system(("'" BRONTILE_SOURCE_DIR "/scripts/pack-app' '" + example + "' '" + archive + "'").c_str()), 0);
  base::Process again = Launch(display, archive, "again");
  ASSERT_FALSE(Window(display).empty());
  ASSERT_TRUE(Said("again", "asking for the passphrase"));
  X(display, "xdotool type --delay 10 wrong; xdotool key Return");
  ASSERT_TRUE(Said("again", "unlock failed"));
  X(display, std::string("xdotool key ctrl+a; xdotool type --delay 10 '") + kPassphrase + "'; xdotool key Return");
  ASSERT_TRUE(Said("again", "status: unlocked, 1 entries"));
  // Delete with the list's Delete key, after the confirming box.
  X(display, "xdotool key Down Down Delete");
  ASSERT_TRUE(Said("again", "status: deleted mail"));
  X(display, "xdotool key ctrl+q");
  ASSERT_TRUE(again.WaitForExit(&code));
  EXPECT_EQ(code, 0);

  // No secret in what the program and the pages logged, nor in a file it left but the export
  // asked for.
  for (const char* run : {"first", "second", "again"})
    for (const char* stream : {".out", ".err"}) {
      const std::string text = ReadAll(fs::path(temp_.GetPath().value()) / (std::string(run) + stream));
      EXPECT_THAT(text, Not(HasSubstr(kPassword))) << run << stream;
      EXPECT_THAT(text, Not(HasSubstr(kPassphrase))) << run << stream;
    }
  for (const fs::path& folder : {home_, fs::path(temp_.GetPath().value()) / "tmp"})
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path() == home_ / "Documents" / "export.json") continue;
      const std::string text = ReadAll(entry.path());
      EXPECT_THAT(text, Not(HasSubstr(kPassword))) << entry.path();
      EXPECT_THAT(text, Not(HasSubstr(kPassphrase))) << entry.path();
    }
  EXPECT_TRUE(fs::exists(home_ / ".config" / "Keeper" / "vault.sealed"));
}

}  // namespace
}  // namespace runtime
