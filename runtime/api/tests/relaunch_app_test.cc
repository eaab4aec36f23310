// app.relaunch() in a real application, and the relauncher process's own command-line checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// The first instance writes its pid, asks for a relaunch with --x, lingers a little so that the
// relauncher has to wait, marks its exit and exits. The second (it sees --x) reports its
// arguments and whether the first process is gone, and exits.
constexpr char kScript[] = R"JS(
const { app } = require('brontile');
const fs = require('fs');
const out = process.env.RELAUNCH_OUT;
if (process.argv.includes('--x')) {
  const old = fs.readFileSync(out + '/old.pid', 'utf8');
  let gone = true;
  try {
    const stat = fs.readFileSync('/proc/' + old + '/stat', 'utf8');
    gone = stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch (error) {}
  fs.writeFileSync(out + '/new.json', JSON.stringify({
    argv: process.argv.slice(1), pid: process.pid, oldGone: gone,
    oldExited: fs.existsSync(out + '/old.exiting') }));
  app.exit(0);
} else {
  fs.writeFileSync(out + '/old.pid', String(process.pid));
  app.whenReady().then(() => {
    const started = app.relaunch({ args: [__filename, '--x'] });
    console.log('relaunch ' + started);
    setTimeout(() => { fs.writeFileSync(out + '/old.exiting', ''); app.exit(0); }, 300);
  });
}
)JS";

TEST(RelaunchAppTest, NewInstanceStartsAfterTheOldOneIsGone) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath main = dir.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kScript));
  const testing::AppOutcome old = testing::RunApplication(main.value(), dir.GetPath(),
                                                          {{"RELAUNCH_OUT", dir.GetPath().value()}});
  EXPECT_EQ(old.exit_code, 0) << old.err;
  EXPECT_THAT(old.out, HasSubstr("relaunch true"));
  const base::FilePath report = dir.GetPath().Append("new.json");
  for (int i = 0; i < 200 && !base::PathExists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(report, &text)) << "no new instance; old stderr:\n" << old.err;
  EXPECT_THAT(text, HasSubstr("\"--x\""));
  EXPECT_THAT(text, HasSubstr("\"oldGone\":true"));
  EXPECT_THAT(text, HasSubstr("\"oldExited\":true"));
  EXPECT_THAT(text, HasSubstr(main.value()));
}

struct RelauncherRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

RelauncherRun RunRelauncher(const std::string& arguments) {
  base::ScopedTempDir dir;
  EXPECT_TRUE(dir.CreateUniqueTempDir());
  RelauncherRun run;
  const std::string out = dir.GetPath().Append("out").value();
  const std::string err = dir.GetPath().Append("err").value();
  base::Process child = base::LaunchProcess(
      {"/bin/sh", "-c", std::string("timeout 30 '") + BRONTILE_EXECUTABLE + "' --type=relauncher " + arguments +
                            " > '" + out + "' 2> '" + err + "'"},
      base::LaunchOptions());
  EXPECT_TRUE(child.WaitForExit(&run.exit_code));
  base::ReadFileToString(base::FilePath(out), &run.out);
  base::ReadFileToString(base::FilePath(err), &run.err);
  return run;
}

TEST(RelaunchAppTest, RelauncherCommandLines) {
  // Its type switch alone: fewer than four arguments.
  RelauncherRun alone = RunRelauncher("");
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_THAT(alone.err, HasSubstr("four arguments"));
  // A separator with nothing after it.
  RelauncherRun nothing = RunRelauncher("--ready-fd=3 ---");
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_THAT(nothing.err, HasSubstr("no program to start"));
  // A program that cannot be started.
  RelauncherRun missing = RunRelauncher("--ready-fd=3 --- /nonexistent/program");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("could not start program"));
  // A second separator belongs to the application's arguments.
  RelauncherRun echo = RunRelauncher("--ready-fd=3 --- /bin/echo --- hi");
  EXPECT_EQ(echo.exit_code, 0) << echo.err;
  EXPECT_EQ(echo.out, "--- hi\n");
}

}  // namespace
}  // namespace runtime
