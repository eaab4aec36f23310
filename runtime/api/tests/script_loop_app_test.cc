// The main script's event loop in real applications: work that promise continuations queue from
// outside a loop turn (the ready event and its promise come from the start-up stages) runs as
// soon as the loop can take it. Each script keeps a timer far in the future as the loop's only
// deadline; should that timer fire first, the queued work waited for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using Outcome = testing::AppOutcome;

class ScriptLoopAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  Outcome Run(const std::string& script) { return testing::RunAppScript(temp_.GetPath(), script); }
  base::ScopedTempDir temp_;
};

// `finish(what)` prints the first outcome only and quits; the late timer is one of the outcomes.
constexpr char kPrelude[] = R"JS(
const { app, PlainWindow } = require('brontile');
let finished = false;
const finish = (what) => {
  if (finished) return;
  finished = true;
  clearTimeout(late);
  console.log(what);
  app.quit();
};
const late = setTimeout(() => finish('the late timer came first'), 4000);
)JS";

TEST_F(ScriptLoopAppTest, AnImmediateQueuedByTheReadyPromiseRunsBeforeALaterTimer) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
app.whenReady().then(() => setImmediate(() => finish('immediate')));
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "immediate\n");
}

TEST_F(ScriptLoopAppTest, ImmediatesChainedThroughPromisesRunWhileAHiddenWindowIsOpen) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
let steps = 0;
const next = () => {
  if (++steps === 50) return finish('steps ' + steps);
  Promise.resolve().then(() => setImmediate(next));
};
// A hidden window: it keeps the application running without posting window events.
app.on('ready', () => {
  new PlainWindow({ title: 'kept open', show: false });
  next();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "steps 50\n");
}

// A promise settled by a task of the thread's own runner (the proxy setting answers from one): its
// continuation, and the tick and the immediate that continuations queue, run without waiting for
// another event of the loop.
TEST_F(ScriptLoopAppTest, APromiseSettledByATaskOfTheThreadsRunnerContinuesAtOnce) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
app.whenReady().then(() => {
  app.setProxy({ mode: 'direct' }).then(() => process.nextTick(() => {
    app.setProxy({ mode: 'system' }).then(() => setImmediate(() => finish('settled twice')));
  }));
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "settled twice\n");
}

// A quit or an exit that leaves such a task queued: the task goes unrun and its promise with it,
// and the process still ends as the script asked.
TEST_F(ScriptLoopAppTest, ATaskLeftQueuedByTheEndGoesWithoutHarm) {
  for (const char* end : {"app.quit()", "app.exit(3)"}) {
    SCOPED_TRACE(end);
    Outcome run = Run(std::string(R"JS(
const { app } = require('brontile');
app.whenReady().then(() => setTimeout(() => {
  console.log('ending');
  )JS") + end + R"JS(;
  app.setProxy({ mode: 'direct' }).then(() => console.log('settled'));
}, 0));
)JS");
    EXPECT_EQ(run.exit_code, std::string(end) == "app.exit(3)" ? 3 : 0) << run.err;
    EXPECT_THAT(run.out, ::testing::StartsWith("ending\n"));
  }
}

}  // namespace
}  // namespace runtime
