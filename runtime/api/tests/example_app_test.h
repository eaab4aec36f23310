// What the tests of the samples in examples/ share: a folder of the test's own with a home in it,
// a sample started there on a display of the test's own as a person starts it, and a wait until
// something outside answers the text expected.
#ifndef RUNTIME_API_TESTS_EXAMPLE_APP_TEST_H_
#define RUNTIME_API_TESTS_EXAMPLE_APP_TEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "platform/x11/testing/virtual_x_display.h"

namespace runtime::testing {

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExampleAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    dir_ = temp_.GetPath().value();
    std::filesystem::create_directories(dir_ / "home");
  }

  // examples/<sample> started on `display` with the home of the test's folder (HOME and the XDG
  // folders in it, no session bus), its log in the test's folder under `log`, ended after 90 s at
  // the latest. `more` sets (or, with no value, removes) other variables of its environment.
  base::Process Start(const platform::x11::testing::VirtualXDisplay& display, const std::string& sample,
                      const std::string& log, const std::map<std::string, std::optional<std::string>>& more = {}) {
    base::LaunchOptions options;
    options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
    options.environment["NODE_OPTIONS"] = std::nullopt;
    options.environment["DISPLAY"] = display.name();
    options.environment["HOME"] = (dir_ / "home").string();
    options.environment["XDG_CONFIG_HOME"] = (dir_ / "home" / ".config").string();
    options.environment["XDG_DATA_HOME"] = (dir_ / "home" / ".local/share").string();
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
    for (const auto& [name, value] : more) options.environment[name] = value;
    return base::LaunchProcess({"/bin/sh", "-c",
                                "exec timeout 90 '" BRONTILE_EXECUTABLE "' --enable-logging '" BRONTILE_SOURCE_DIR
                                "/examples/" +
                                    sample + "' 2> '" + (dir_ / log).string() + "'"},
                               options);
  }

  // A dialog agent (for BRONTILE_DIALOG_AGENT) that saves to `save` and opens `open`; its path.
  std::string WriteDialogAgent(const std::filesystem::path& save, const std::filesystem::path& open) {
    const std::filesystem::path agent = dir_ / "agent";
    std::ofstream(agent) << "#!/bin/sh\nread request\ncase \"$request\" in\n"
                         << "  *'\"kind\":\"save\"'*) echo '{\"accepted\": true, \"path\": \"" << save.string()
                         << "\"}' ;;\n"
                         << "  *) echo '{\"accepted\": true, \"paths\": [\"" << open.string() << "\"]}' ;;\nesac\n";
    std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
    return agent.string();
  }

  // Waits (ten seconds at most) until `read` answers the text.
  template <typename Read>
  bool Holds(Read read, const std::string& text) {
    std::string now;
    for (int i = 0; i < 400; ++i) {
      if ((now = read()) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "never " << text << ", but " << now;
    return false;
  }

  base::ScopedTempDir temp_;
  std::filesystem::path dir_;
};

}  // namespace runtime::testing

#endif  // RUNTIME_API_TESTS_EXAMPLE_APP_TEST_H_
