/*
 * Runs real shell children and checks that a process watcher records one exit code when its child
 * ends, and none when it is stopped first. A watcher is given its process by WatchProcessHandle
 * and set going by StartProcessWatcher. Its destructor waits for the exit, so the counts are read
 * after the inner scope closes.
 */
#include "platform/process_watcher.h"

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "base/process/process.h"

namespace platform {
namespace {

base::Process StartShell(const std::string& script) {
  base::Process child = base::LaunchProcess({"/bin/sh", "-c", script}, base::LaunchOptions());
  EXPECT_TRUE(child.IsValid());
  return child;
}

TEST(ProcessWatcherTest, RecordsTheExitCodeOfTheWatchedProcess) {
  struct Case {
    const char* script;
    int64_t recorded_count;
  } cases[] = {{"exit 0", 1}, {"exit 3", 1}, {"kill -9 $$", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    base::HistogramTester histograms;
    // The short sleep gives the watcher time to start before the child ends.
    base::Process child = StartShell(std::string("sleep 0.1; ") + c.script);
    {
      ProcessWatcher watcher;
      ASSERT_TRUE(WatchProcessHandle(&watcher, base::Process(child.Pid())));
      ASSERT_TRUE(StartProcessWatcher(&watcher));
      // Destruction waits for the exit.
    }
    EXPECT_EQ(histograms.GetTotalCount(kParentExitCodeHistogram), c.recorded_count);
    int code = -1;
    EXPECT_TRUE(child.WaitForExit(&code));  // the watcher left the exit to its owner
  }
}

TEST(ProcessWatcherTest, StopEndsTheWaitWithoutRecording) {
  base::HistogramTester histograms;
  // With exec the sleep takes over the shell's process id, so Terminate below reaches it directly.
  base::Process child = StartShell("exec sleep 30");
  {
    ProcessWatcher watcher;
    ASSERT_TRUE(WatchProcessHandle(&watcher, base::Process(child.Pid())));
    ASSERT_TRUE(StartProcessWatcher(&watcher));
    // Without this the destructor would wait out the sleep.
    StopProcessWatcher(&watcher);
  }
  EXPECT_EQ(histograms.GetTotalCount(kParentExitCodeHistogram), 0);
  child.Terminate(/*force=*/true, /*wait=*/true);
}

TEST(ProcessWatcherTest, RefusesProcessesItCannotWatch) {
  ProcessWatcher watcher;
  EXPECT_FALSE(WatchProcessHandle(&watcher, base::Process()));
  // A process id that names no process.
  EXPECT_FALSE(WatchProcessHandle(&watcher, base::Process(0x3ffffff0)));
}

}  // namespace
}  // namespace platform
