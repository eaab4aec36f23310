// navigator.onLine and its online and offline events in applications run by the executable, in a
// network namespace of the test's own (unshare -rn): it starts with loopback alone, so the machine
// is offline, until the main script brings up a pair of virtual interfaces and takes them away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

constexpr char kOnlineScript[] = R"JS(
const { app, PageWindow } = require('brontile');
const { execFileSync } = require('child_process');
const out = [];
const ip = (...args) => execFileSync('ip', args);
const guard = setTimeout(() => { console.log(out.join('\n') + '\ntimed out'); app.exit(3); }, 20000);
const page = `<script>
  for (const name of ['online', 'offline']) addEventListener(name, () => console.log('main ' + name + ' ' + navigator.onLine));
</script><iframe src="data:text/html,<script>addEventListener('offline', () => console.log('frame offline ' + navigator.onLine))</script>"></iframe>`;
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const heard = [];
  let waiting = null;
  w.page.on('console-output', (event, level, message) => {
    heard.push(message);
    if (waiting && heard.filter((m) => m.startsWith('main ')).length >= waiting.count) waiting.resolve();
  });
  const until = (count) => new Promise((resolve) => { waiting = { count, resolve }; });
  w.page.loadUrl('data:text/html,' + encodeURIComponent(page));
  await new Promise((resolve) => w.page.once('load-finished', resolve));
  out.push('at start ' + await w.page.executeJavaScript('navigator.onLine'));
  let next = until(1);
  ip('link', 'add', 'test0', 'type', 'veth', 'peer', 'name', 'test1');
  ip('link', 'set', 'test0', 'up');
  ip('link', 'set', 'test1', 'up');
  await next;
  out.push('up ' + await w.page.executeJavaScript('navigator.onLine'));
  next = until(2);
  ip('link', 'del', 'test0');
  await next;
  // The frame's listener ran in the same round as the main frame's.
  await new Promise((resolve) => setTimeout(resolve, 200));
  out.push('down ' + await w.page.executeJavaScript('navigator.onLine'));
  out.push('heard ' + heard.join(', '));
  clearTimeout(guard);
  console.log(out.join('\n'));
  app.exit(0);
});
)JS";

TEST(OnlineStateAppTest, PagesFollowTheMachinesConnection) {
  // Creating interfaces takes a namespace of one's own with its own root.
  if (testing::CommandOutput("unshare -rn sh -c 'ip link add t0 type veth peer name t1 && echo made' 2>/dev/null") !=
      "made\n")
    GTEST_SKIP() << "no network namespace with virtual interfaces here";
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kOnlineScript));
  const testing::AppOutcome outcome = testing::RunApplication(
      main.value(), temp.GetPath(), {{"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()}},
      std::string("-rn '") + BRONTILE_EXECUTABLE + "'", "/usr/bin/unshare");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("at start false\nup true\ndown false\n")) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("heard main online true, main offline false, frame offline false\n"));
}

}  // namespace
}  // namespace runtime
