// The page's debugger against the script inspector of a real renderer: a page of the application
// scheme defines a variable, and the main script evaluates with it over the debugger protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// The script walks one debugger through its states: unattached, attached, detached with a command
// pending, and attached again. The page handler is registered before loadUrl, and everything else
// waits for load-finished, when `answer` exists in the page. A refused version throws from attach
// and leaves the debugger unattached, as the next command's rejection shows. Bad arguments to
// sendCommand must reject its promise instead of throwing, since a throw would leave the async
// listener before `done`. The pending command is sent and detached in the same turn, so its reply
// can't be handled first.
constexpr char kDebuggerMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const out = [];
const done = () => { console.log(out.join('\n')); app.exit(0); };
app.whenReady().then(() => {
  sessionForPartition('').protocolHandlers.handleSchemeWithBuffer('page', (request, reply) =>
      reply({ mimeType: 'text/html', data: Buffer.from('<script>var answer = 41</script>') }));
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', async () => {
    const debug = page.debugger;
    out.push('same: ' + (debug === page.debugger) + ' ' + debug.constructor.name + ' ' + debug.isAttached());
    try { debug.attach('9.9'); } catch (e) { out.push('version: ' + e.constructor.name + ' ' + e.message); }
    await debug.sendCommand('Runtime.evaluate', { expression: '1' }).catch((e) => out.push('detached: ' + e.message));
    const detaches = [];
    debug.on('detach', (e, reason) => detaches.push(reason));
    const contexts = [];
    debug.on('message', (e, method, params, sessionId) => {
      if (method === 'Runtime.executionContextCreated')
        contexts.push(params.context.auxData.isDefault + ' "' + sessionId + '"');
    });
    debug.attach('1.3');
    out.push('attached: ' + debug.isAttached());
    try { debug.attach(); } catch (e) { out.push('twice: ' + e.message); }
    const sent = [];
    const tracked = (method, params) => debug.sendCommand(method, params).then((r) => { sent.push(method); return r; });
    const first = await tracked('Runtime.evaluate', { expression: 'answer + 1' });
    out.push('answer: ' + first.result.type + ' ' + first.result.value);
    await tracked('Runtime.enable');
    out.push('contexts: ' + contexts.sort().join(','));
    const failed = await debug.sendCommand('No.suchMethod').then(() => 'resolved', (e) => e.message);
    out.push('unknown: ' + failed);
    out.push('bad: ' + await debug.sendCommand(5).catch((e) => e.message) + ' / ' +
             await debug.sendCommand('Runtime.evaluate', {}, '').catch((e) => e.message));
    // Pending commands are rejected by the detach.
    const pending = debug.sendCommand('Runtime.evaluate', { expression: 'answer' }).catch((e) => 'rejected: ' + e.message);
    debug.detach();
    debug.detach();
    out.push('pending: ' + await pending + ' / ' + debug.isAttached() + ' ' + JSON.stringify(detaches));
    debug.attach();
    const again = await debug.sendCommand('Runtime.evaluate', { expression: 'answer * 2' });
    out.push('again: ' + again.result.value);
    done();
  });
  page.loadUrl('page://host/index.html');
});
)JS";

TEST(DebuggerAppTest, CommandsReachTheRenderersInspector) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // A single run covers all the states, because the later steps depend on what the earlier ones
  // left behind, such as the detach listener that is added once and counts over both detach calls.
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kDebuggerMain);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // HasSubstr allows other output before and after, but the lines themselves must follow each
  // other without a gap. With `answer` at 41, the first evaluation gives 41 + 1 = 42 and the one
  // after attaching again 41 * 2 = 82, so the page and its variable outlast a detach. The contexts
  // are sorted, which puts the non-default one first whatever the order of arrival, and the empty
  // quotes are the session id of each message. Two detach calls leave one "Target closed" entry:
  // the second call, made when nothing is attached, raises no event and no error.
  EXPECT_THAT(outcome.out, HasSubstr("same: true Debugger false\n"
                                     "version: TypeError The protocol version asked is not supported\n"
                                     "detached: No target available\n"
                                     "attached: true\n"
                                     "twice: A debugger is already attached to the page\n"
                                     "answer: number 42\n"
                                     "contexts: false \"\",true \"\"\n"
                                     "unknown: 'No.suchMethod' wasn't found\n"
                                     "bad: Invalid method / An empty session id is invalid.\n"
                                     "pending: rejected: Command abandoned, debugger detached / false [\"Target closed\"]\n"
                                     "again: 82\n"))
      << outcome.err;
}

}  // namespace
}  // namespace runtime
