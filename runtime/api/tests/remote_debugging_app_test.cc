// The remote-debugging endpoint of an application run by the executable with the port switch: the
// discovery page and page list over curl, a page's protocol socket from a websockets client, and
// the requests it refuses: among them a remote page's, by every road it has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// The script runs as the application under debugging, and the test then compares everything it
// printed. Once its local page has loaded, it takes that page's socket address from /pages and
// hands it to a page served from another port, which reports back through /report. Only after that
// report does it start the Python client, whose output it passes on, and the client's result
// decides the exit code. The first before-quit is prevented and counted, so the application
// outlives a client's close request and can still print its last line.
constexpr char kRemoteDebuggingMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const { execFile } = require('child_process');
const http = require('http');
let quits = 0;
// A client's close request asks the application to quit, which its script may prevent.
app.on('before-quit', (event) => { if (++quits === 1) event.preventDefault(); });

// A remote page of another server tries the endpoint by every road it has: a read, a read through
// its own server's redirect, and the local page's socket (handed to it, as if it had read it).
const kRemotePage = `<script>
(async () => {
  const q = new URLSearchParams(location.search);
  const list = 'http://127.0.0.1:' + q.get('port') + '/pages';
  const out = [];
  try { await fetch(list); out.push('read'); } catch (e) { out.push('read refused'); }
  const r = await fetch('/to?u=' + encodeURIComponent(list), { mode: 'no-cors', credentials: 'include' });
  out.push(r.type + ' ' + r.status + ' ' + r.body);
  const ws = new WebSocket(q.get('socket'));
  out.push(await new Promise((resolve) => {
    ws.onopen = () => resolve('socket open');
    ws.onclose = (e) => resolve('socket closed ' + e.code);
  }));
  await fetch('/report?r=' + encodeURIComponent(out.join(', ')));
})();
</script>`;

function tryFromRemotePage(done) {
  http.get('http://127.0.0.1:' + process.env.PORT + '/pages', (answer) => {
    let text = '';
    answer.on('data', (chunk) => { text += chunk; });
    answer.on('end', () => {
      const socket = JSON.parse(text).find((p) => p.url === 'page://host/index.html').socket;
      const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        if (url.pathname === '/to') {
          response.writeHead(302, { Location: url.searchParams.get('u') });
          return response.end();
        }
        if (url.pathname === '/report') {
          response.end('ok');
          server.close();
          return done(url.searchParams.get('r'));
        }
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(kRemotePage);
      });
      server.listen(0, '127.0.0.1', () => {
        const remote = new PageWindow({ show: false }).page;
        remote.loadUrl('http://127.0.0.1:' + server.address().port + '/remote.html?port=' + process.env.PORT +
                       '&socket=' + encodeURIComponent(socket));
      });
    });
  });
}

app.whenReady().then(() => {
  sessionForPartition('').protocolHandlers.handleSchemeWithBuffer('page', (request, reply) =>
      reply({ mimeType: 'text/html', data: Buffer.from('<title>Debugged &amp; listed</title><p>hi</p>') }));
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', () => {
    tryFromRemotePage((report) => {
      process.stdout.write('remote page: ' + report + '\n');
      execFile('/usr/bin/python3', [process.env.CLIENT, process.env.PORT], (error, stdout, stderr) => {
        process.stdout.write(stdout + 'quit asked: ' + quits + '\n');
        process.stderr.write(stderr);
        app.exit(error ? 3 : 0);
      });
    });
  });
  page.loadUrl('page://host/index.html');
});
)JS";

TEST(RemoteDebuggingAppTest, PagesAreListedAndDebuggedOverTheirTokenedSocket) {
  // system() gives a nonzero status when the import or the command fails, and the test is then
  // skipped rather than failed. The interpreter checked is the same /usr/bin/python3 that the
  // script later starts for the client.
  if (system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0 || system("curl --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs curl and python3-websockets";
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The port is chosen here because the same number goes into the switch, the script's environment
  // and the expected stderr line.
  const int port = ::net::testing::FreeLocalPort();
  ASSERT_NE(port, 0);
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kRemoteDebuggingMain));
  const testing::AppOutcome outcome = testing::RunApplication(
      main.value(), temp.GetPath(),
      {{"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()},
       {"CLIENT", DEBUGGING_CLIENT},
       {"PORT", std::to_string(port)}},
      "--debugging-port=" + std::to_string(port) + " --debugging-allow-origins=http://allowed.test");
  // Exit code 3 means that the client failed. Its own stderr is relayed into outcome.err, so both
  // streams are printed, and the text is not compared after a failure.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  // The first and last lines are the script's own, and those between are the client's stdout,
  // unchanged. In the first, the redirected no-cors read yields an opaque response, which shows
  // the page status 0 and a null body whatever the server answered, and 1006 is the code for a
  // socket that ended without a close frame. The title's &amp; is listed decoded, as "Debugged &
  // listed". A count of 1 at the end means that one quit was asked for and prevented.
  EXPECT_EQ(outcome.out,
            "remote page: read refused, opaque 0 null, socket closed 1006\n"
            "discovery: 200 True True True\n"
            "pages: 200 1 Debugged & listed ['id', 'socket', 'title', 'url']\n"
            "evaluate: number 2\n"
            "again: 2\n"
            "no token: 403 403\n"
            "evil host: 403 403 403\n"
            "loopback hosts: 200 200\n"
            "web page: 403 403 403 200\n"
            "allowed origin: 200 101\n"
            "close answered first: 2\n"
            "unknown: 404 404\n"
            "quit asked: 1\n")
      << outcome.err;
  // The announcement goes to stderr, which keeps the exact comparison of stdout free of it. Other
  // text may surround it, so only this line is looked for, with the port that was asked for.
  EXPECT_THAT(outcome.err, HasSubstr("Debugging listening on http://127.0.0.1:" + std::to_string(port) + "/\n"));
}

}  // namespace
}  // namespace runtime
