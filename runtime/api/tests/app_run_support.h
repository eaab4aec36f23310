// Running a script as the main script of an application started from the brontile executable
// (BRONTILE_EXECUTABLE), with the window model's state in <dir>/windows.json.
#ifndef BRONTILE_RUNTIME_API_TESTS_APP_RUN_SUPPORT_H_
#define BRONTILE_RUNTIME_API_TESTS_APP_RUN_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/process/process.h"

namespace runtime::test {

struct AppOutcome {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Writes the script to <dir>/main.js and runs it, the executable's own switches (`switches`, each
// quoted by the caller when it needs it) before it. A run that never quits is ended after 30
// seconds (exit code 124), so a broken quit fails instead of hanging.
inline AppOutcome RunAppScript(const base::FilePath& dir, const std::string& script,
                               const std::string& switches = std::string()) {
  const base::FilePath main = dir.Append("main.js");
  EXPECT_TRUE(base::WriteFile(main, script));
  const std::string out = dir.Append("out").value();
  const std::string err = dir.Append("err").value();
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["NODE_OPTIONS"] = std::nullopt;
  options.environment["BRONTILE_WINDOW_STATE"] = dir.Append("windows.json").value();
  base::Process child = base::LaunchProcess(
      {"/bin/sh", "-c",
       "timeout 30 '" BRONTILE_EXECUTABLE "' " + switches + " '" + main.value() + "' > '" + out + "' 2> '" + err + "'"},
      options);
  AppOutcome outcome;
  EXPECT_TRUE(child.WaitForExit(&outcome.exit_code));
  base::ReadFileToString(base::FilePath(out), &outcome.out);
  base::ReadFileToString(base::FilePath(err), &outcome.err);
  return outcome;
}

}  // namespace runtime::test

#endif  // BRONTILE_RUNTIME_API_TESTS_APP_RUN_SUPPORT_H_
