// A session's network log in an application run by the executable: loads from the Python test
// server recorded into JSON files that Python reads, at each capture level and under a size cap,
// and the recorder's refusals.
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// One application runs against a local HTTP server and is then judged twice: by the text its
// script prints and by the JSON files it leaves. The script sets a cookie before the first
// successful capture, so the loads of /cookie send it and the files differ by capture level in how
// they show that header. The captures share one log object and run one after another, because a
// begin during a running capture throws. The Python check starts after the application has exited
// and reads the files from the same temporary folder.
TEST(NetworkLogAppTest, RecordsLoadsIntoJsonFiles) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  // The address and the folder are pasted into single-quoted script strings below, so neither may
  // hold a quote or a backslash.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string dir = temp.GetPath().value();
  // Bad arguments throw at the call, while a missing folder or an idle endCapture rejects the
  // promise, so the script catches the first kind with thrown and the second with failure. The
  // switch passed after the script is there for the Python check, which looks for its name and its
  // value in the recorded command line.
  testing::AppOutcome run = testing::RunAppScript(temp.GetPath(), R"JS(
const { app, sessionForPartition, urlLoading } = require('brontile');
const path = require('path');
const base = ')JS" + base + R"JS(';
const dir = ')JS" + dir + R"JS(';
const report = (name, value) => console.log(name + ' ' + JSON.stringify(value));
const thrown = (f) => { try { f(); return 'none'; } catch (e) { return e.constructor.name + ': ' + e.message; } };
const failure = (promise) => promise.then(() => 'resolved', (e) => e.message);
function loadText(url, session) {
  return new Promise((resolve) => {
    const loader = urlLoading.createURLLoader({ url, session });
    const chunks = [];
    loader.on('data', (event, chunk, resume) => { chunks.push(Buffer.from(chunk)); resume(); });
    loader.on('finished', () => resolve(Buffer.concat(chunks).toString()));
    loader.on('error', (event, text) => resolve(text));
  });
}
app.whenReady().then(async () => {
  const s = sessionForPartition('');
  const log = s.networkLog;
  report('same', log === s.networkLog && log.constructor.name);
  report('refused', [thrown(() => log.beginCapture('')), thrown(() => log.beginCapture(null)),
                     thrown(() => log.beginCapture(path.join(dir, 'x.json'), { captureLevel: 'Everything' })),
                     thrown(() => log.beginCapture(path.join(dir, 'x.json'), { maxBytes: 1.5 })),
                     thrown(() => log.beginCapture(5)), log.recording]);
  report('idle', await failure(log.endCapture()));
  report('missing', [await failure(log.beginCapture(path.join(dir, 'missing', 'x.json'))), log.recording]);
  await s.cookieStore.set({ url: base + '/', name: 'secret', value: 'cookie-value-123' });

  const begun = log.beginCapture(path.join(dir, 'default.json'), 42);
  report('second', [log.recording, thrown(() => log.beginCapture(path.join(dir, 'other.json')))]);
  report('begun', await begun);
  report('load', await loadText(base + '/cookie', s));
  report('ended', [await log.endCapture(), log.recording]);

  await log.beginCapture(path.join(dir, 'everything.json'), { captureLevel: 'everything' });
  await loadText(base + '/cookie', s);
  await log.endCapture();

  await log.beginCapture(path.join(dir, 'capped.json'), { captureLevel: 'detailed', maxBytes: 1200 });
  for (let i = 0; i < 5; ++i) await loadText(base + '/cookie?n=' + i, s);
  await log.endCapture();

  // Ended before its file was made: the stop answers, the begin learns why.
  const early = log.beginCapture(path.join(dir, 'early.json'));
  report('early', [await log.endCapture(), await failure(early), log.recording]);
  app.exit(0);
});
)JS", "--hidden-token=hunter2");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The output is compared whole, so the order of the reports matters. JSON.stringify leaves a
  // bare undefined as undefined but writes it as null inside an array, which is why "begun
  // undefined" stands beside "ended [null,false]".
  EXPECT_EQ(run.out,
            "same \"NetworkLog\"\n"
            "refused [\"Error: beginCapture needs the path of the log file\","
            "\"Error: beginCapture needs the path of the log file\","
            "\"Error: captureLevel must be \\\"default\\\", \\\"detailed\\\" or \\\"everything\\\"\","
            "\"Error: maxBytes must be an integer\",\"TypeError: Argument at index 0 has the wrong type\",false]\n"
            "idle \"No network log is being captured\"\n"
            "missing [\"No such file or directory\",false]\n"
            "second [true,\"Error: The network log is being captured already\"]\n"
            "begun undefined\n"
            "load \"secret=cookie-value-123\"\n"
            "ended [null,false]\n"
            "early [null,\"The capture was ended before its file was made\",false]\n");
  // In the script, requests() keeps events whose url ends in /cookie; an event without params or
  // url becomes the text None and drops out.
  const std::string check = dir + "/check.py";
  ASSERT_TRUE(base::WriteFile(base::FilePath(check), R"PY(
import json, os, sys
d = sys.argv[1]
def load(name):
    return json.load(open(os.path.join(d, name)))
def requests(log):
    return [e for e in log['events'] if str((e.get('params') or {}).get('url')).endswith('/cookie')]
def header_lines(log):
    return [h for e in log['events'] for h in (e.get('params') or {}).get('headers') or [] if isinstance(h, str) and h.lower().startswith('cookie:')]
default, everything = load('default.json'), load('everything.json')
print('urls', len(requests(default)), len(requests(everything)))
print('default', header_lines(default), 'cookie-value-123' in open(os.path.join(d, 'default.json')).read())
print('everything', header_lines(everything))
command = default['constants']['clientInfo']['command_line']
print('command', '--hidden-token' in command, 'hunter2' in command)
capped = load('capped.json')
print('capped', os.path.getsize(os.path.join(d, 'capped.json')) <= 1200, len(capped['events']) < 15)
print('early', os.path.exists(os.path.join(d, 'early.json')) and os.path.getsize(os.path.join(d, 'early.json')))
)PY"));
  // The stripped count is the length of the cookie's text: "secret=" has 7 bytes and
  // "cookie-value-123" has 16, together 23. The switch keeps its name in the recorded command line
  // but loses its value. The last line prints 0 when early.json exists and is empty; if it did not
  // exist, Python would print False.
  EXPECT_EQ(testing::CommandOutput("python3 '" + check + "' '" + dir + "' 2>&1"),
            "urls 1 1\n"
            "default ['Cookie: [23 bytes were stripped]'] False\n"
            "everything ['Cookie: secret=cookie-value-123']\n"
            "command True False\n"
            "capped True True\n"
            "early 0\n");
}

}  // namespace
}  // namespace runtime
