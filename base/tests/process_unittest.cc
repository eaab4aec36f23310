/*
 * Launches real child processes and checks what comes back: exit codes, a signal's code, a failed
 * launch, environment, working directory and captured output. Results cross the process boundary
 * only through the exit status, a file in a temporary directory or a pipe. Each child has to be
 * collected before its code is compared.
 */
#include "base/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace base {
namespace {

TEST(ProcessTest, ExitCodesAndSignals) {
  Process child = LaunchProcess({"/bin/sh", "-c", "exit 3"}, LaunchOptions());
  ASSERT_TRUE(child.IsValid());
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(child.WaitForExit(&code));  // already collected

  Process sleeper = LaunchProcess({"sleep", "30"}, LaunchOptions());  // found through PATH
  ASSERT_TRUE(sleeper.IsValid());
  // Ten milliseconds against a 30 second sleep must time out, and a timeout leaves the child
  // uncollected, so it can still be terminated and waited for.
  EXPECT_FALSE(sleeper.WaitForExitWithTimeout(Milliseconds(10), &code));
  ASSERT_TRUE(sleeper.Terminate(/*force=*/false, /*wait=*/false));
  ASSERT_TRUE(sleeper.WaitForExitWithTimeout(Seconds(30), &code));
  // A child ended by a signal reports 128 plus the signal number, as shells do: 128 + 15 = 143 for
  // SIGTERM.
  EXPECT_EQ(code, 128 + SIGTERM);

  Process missing = LaunchProcess({"/nonexistent/program"}, LaunchOptions());
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessTest, EnvironmentDirectoryAndOutput) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  setenv("BRONTILE_PROCESS_TEST_REMOVED", "x", 1);
  LaunchOptions options;
  options.environment["BRONTILE_PROCESS_TEST"] = "value with space";
  options.environment["BRONTILE_PROCESS_TEST_REMOVED"] = std::nullopt;
  options.current_directory = dir.GetPath();
  CommandLine line(FilePath("/bin/sh"));
  line.AppendArg("-c");
  // Without a colon, ${NAME-unset} falls back only when the variable is absent, so one passed on
  // empty would print nothing and fail the comparison.
  line.AppendArg("printf '%s|%s|' \"$BRONTILE_PROCESS_TEST\" \"${BRONTILE_PROCESS_TEST_REMOVED-unset}\" > out; pwd >> out");
  Process child = LaunchProcess(line, options);
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileToString(dir.GetPath().Append("out")),
            "value with space|unset|" + MakeAbsoluteFilePath(dir.GetPath()).value() + "\n");
  unsetenv("BRONTILE_PROCESS_TEST_REMOVED");

  std::string output;
  ASSERT_TRUE(GetAppOutput({"/bin/sh", "-c", "echo hello; exit 4"}, &output, &code));
  EXPECT_EQ(output, "hello\n");
  EXPECT_EQ(code, 4);
  EXPECT_GE(NumberOfProcessors(), 1);
}

}  // namespace
}  // namespace base
