// Runs the brontile executable on an application (a directory, an archive or a script), its two
// output streams captured in files of a folder of the test's.
#ifndef BRONTILE_RUNTIME_API_TESTS_APP_RUNNER_H_
#define BRONTILE_RUNTIME_API_TESTS_APP_RUNNER_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/files/file_util.h"
#include "base/process/process.h"
#include "base/testing/command_output.h"

namespace runtime::testing {

struct AppOutcome {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// A run that never quits is ended after 90 seconds (exit code 124), so a broken quit fails instead
// of hanging; under the thread sanitizer, which runs a program several times slower, after five
// times as long (as its tests get).
// `environment` adds to the test's own, without the script-mode variables; `switches` go before the
// application (each quoted by the caller when it needs it). `executable` runs in place of the
// build's own (a copy beside resources of the test's, say).
#if defined(__SANITIZE_THREAD__)
inline constexpr int kRunTimeoutSeconds = 450;
#else
inline constexpr int kRunTimeoutSeconds = 90;
#endif

inline AppOutcome RunApplication(const std::string& app, const base::FilePath& capture,
                                 const std::map<std::string, std::string>& environment = {},
                                 const std::string& switches = std::string(),
                                 const std::string& executable = BRONTILE_EXECUTABLE) {
  const std::string out = capture.Append("out").value();
  const std::string err = capture.Append("err").value();
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["NODE_OPTIONS"] = std::nullopt;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  base::Process child = base::LaunchProcess(
      {"/bin/sh", "-c",
       "timeout " + std::to_string(kRunTimeoutSeconds) + " '" + executable + "' " + switches + " '" + app + "' > '" +
           out + "' 2> '" + err + "'"},
      options);
  AppOutcome outcome;
  EXPECT_TRUE(child.WaitForExit(&outcome.exit_code));
  base::ReadFileToString(base::FilePath(out), &outcome.out);
  base::ReadFileToString(base::FilePath(err), &outcome.err);
  return outcome;
}

// Writes the script to <dir>/main.js and runs it as an application, with the window model's state
// in <dir>/windows.json.
inline AppOutcome RunAppScript(const base::FilePath& dir, const std::string& script,
                               const std::string& switches = std::string()) {
  const base::FilePath main = dir.Append("main.js");
  EXPECT_TRUE(base::WriteFile(main, script));
  return RunApplication(main.value(), dir, {{"BRONTILE_WINDOW_STATE", dir.Append("windows.json").value()}}, switches);
}

// Writes `files` (name -> text) into <dir>/app and runs the application `entry` names there (the
// folder itself when empty), with the window model's state in <dir>/windows.json.
inline AppOutcome RunAppFiles(const base::FilePath& dir, const std::map<std::string, std::string>& files,
                              const std::string& entry = std::string()) {
  const base::FilePath app = dir.Append("app");
  std::filesystem::create_directories(app.value());
  for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(app.Append(name), text));
  return RunApplication(entry.empty() ? app.value() : app.Append(entry).value(), dir,
                        {{"BRONTILE_WINDOW_STATE", dir.Append("windows.json").value()}});
}

using base::testing::CommandOutput;

// The addresses `getent <database> <name>` gives, as "address/IPv4" or "address/IPv6".
inline std::set<std::string> GetentAddresses(const std::string& database, const std::string& name) {
  std::set<std::string> seen;
  FILE* pipe = popen(("getent " + database + " " + name).c_str(), "r");
  char line[512];
  while (pipe && fgets(line, sizeof(line), pipe)) {
    std::string address = std::string(line).substr(0, std::string(line).find_first_of(" \t\n"));
    seen.insert(address + (address.find(':') == std::string::npos ? "/IPv4" : "/IPv6"));
  }
  if (pipe) pclose(pipe);
  return seen;
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_TESTS_APP_RUNNER_H_
