// What a remote page (served by a node server of the application's own on 127.0.0.1) may reach of a
// real application: the extension pages it may open, the application's own scheme, and a
// download whose server names it past what a folder entry holds. Each application prints what it
// saw; the test reads the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class RemotePageAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path dir() const { return temp_.GetPath().value(); }

  void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(base::WriteFile(base::FilePath(path.string()), text));
  }
  testing::AppOutcome Run(const std::string& main, const std::string& switches = std::string()) {
    Write(dir() / "app" / "package.json", R"({"main": "main.js"})");
    Write(dir() / "app" / "main.js", main);
    std::filesystem::create_directories(dir() / "home");
    return testing::RunApplication((dir() / "app").string(), temp_.GetPath(),
                                   {{"HOME", (dir() / "home").string()},
                                    {"BRONTILE_TEST_DIR", dir().string()},
                                    {"BRONTILE_WINDOW_STATE", (dir() / "windows.json").string()}},
                                   switches);
  }

  base::ScopedTempDir temp_;
};

// The start of a main script with a node server: `serve(handler)` resolves to its origin.
constexpr char kServer[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const http = require('http');
const path = require('path');
const fs = require('fs');
const dir = process.env.BRONTILE_TEST_DIR;
const serve = (handler) => new Promise((resolve) => {
  const server = http.createServer(handler);
  server.listen(0, '127.0.0.1', () => resolve('http://127.0.0.1:' + server.address().port));
});
const load = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
)JS";

// A remote page opens an extension's page only when the extension lists it as web-accessible for
// the page's origin, and then without itself as the opener; a local page of the application opens
// any of them, as the opener.
TEST_F(RemotePageAppTest, ExtensionPagesOpenForTheWebOnlyWhenWebAccessible) {
  const std::string report =
      "<script>const q = new URLSearchParams(location.search);"
      "fetch('http://127.0.0.1:' + q.get('port') + '/report?by=' + q.get('by') + '&page=' + location.pathname.slice(1) +"
      "      '&api=' + typeof addOns + '&opener=' + (window.opener ? 'set' : 'none'));</script>";
  Write(dir() / "extension" / "manifest.json",
        R"({"manifest_version": 3, "version": "1.0", "name": "Pages", "web_accessible_resources": [)"
        R"({"resources": ["open.html"], "matches": ["http://127.0.0.1/*"]},)"
        R"({"resources": ["other.html"], "matches": ["https://elsewhere.test/*"]}]})");
  for (const char* name : {"open.html", "closed.html", "other.html"}) Write(dir() / "extension" / name, report);
  Write(dir() / "app" / "index.html", "<p>local</p>");
  testing::AppOutcome run = Run(std::string(kServer) + R"JS(
const out = [];
let reports = 0;
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const extension = await session.installExtension(path.join(dir, 'extension'));
  const origin = await serve((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/report') {
      out.push('opened ' + [...url.searchParams.values()].join(' '));
      response.end('');
      if (++reports === 2) {
        console.log(out.sort().join('\n'));
        app.exit(0);
      }
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<p>remote</p>');
  });
  const port = new URL(origin).port;
  const remote = new PageWindow({ show: false }).page;
  remote.on('window-open-requested', (e, url) => out.push('requested by remote ' + new URL(url).pathname));
  remote.on('console-output', (e, level, message) => {
    if (message.startsWith('Not allowed')) out.push('remote console: ' + message.replace(extension.url, '<ext>/'));
  });
  await load(remote, origin + '/remote.html');
  for (const name of ['closed.html', 'other.html', 'open.html'])
    await remote.executeJavaScript(`window.open('${extension.url}${name}?by=remote&port=${port}', '${name}')`, true);
  const local = new PageWindow({ show: false }).page;
  await load(local, 'file://' + path.join(__dirname, 'index.html'));
  await local.executeJavaScript(`window.open('${extension.url}closed.html?by=local&port=${port}', 'local')`, true);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("opened local closed.html object set\n"));
  EXPECT_THAT(run.out, HasSubstr("opened remote open.html object none\n"));
  EXPECT_THAT(run.out, HasSubstr("remote console: Not allowed to open <ext>/closed.html?by=remote&port="));
  EXPECT_THAT(run.out, HasSubstr("remote console: Not allowed to open <ext>/other.html?by=remote&port="));
  EXPECT_THAT(run.out, HasSubstr("requested by remote /open.html\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("requested by remote /closed.html")));
  EXPECT_THAT(run.out, Not(HasSubstr("opened remote closed.html")));
}

// The application's own scheme as a remote page names it: the handler hears who asks (the page's
// origin and frame) for the script and the fetch it serves, and the page may not show the scheme's
// pages in a frame or a window, unless the scheme is standard.
TEST_F(RemotePageAppTest, TheAppSchemeNamesItsInitiatorAndStaysOutOfWebWindows) {
  testing::AppOutcome run = Run(std::string(kServer) + R"JS(
const { registerPrivilegedSchemes } = require('brontile');
registerPrivilegedSchemes([{ scheme: 'std', privileges: { standard: true } }]);
const seen = [];
const remotePage = `<script src="app://x/s.js"></script>
<iframe src="app://x/frame.html"></iframe>
<script>
fetch('app://x/data', { mode: 'no-cors' }).then((r) => console.log('fetch ' + r.type), (e) => console.log('fetch ' + e.name));
</script>`;
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  for (const scheme of ['app', 'std']) {
    session.protocolHandlers.handleSchemeWithText(scheme, (request, reply) => {
      const where = scheme + ':' + new URL(request.url).pathname;
      seen.push(where + ' ' + request.initiator + ' ' + (request.frame ? 'main ' + request.frame.isMainFrame : 'no frame'));
      const script = where.endsWith('.js');
      reply({ mimeType: script ? 'text/javascript' : 'text/html', data: script ? "console.log('app script ran')" : '<p>app</p>' });
    });
  }
  const origin = await serve((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(remotePage);
  });
  const page = new PageWindow({ show: false }).page;
  const heard = [];
  page.on('window-open-requested', (e, url) => heard.push('requested ' + url));
  page.on('console-output', (e, level, message) => heard.push('console ' + message));
  const created = new Promise((resolve) => page.on('new-page-created', (e, child) => {
    heard.push('created ' + child.getUrl());
    child.once('load-finished', resolve);
  }));
  await load(page, origin + '/remote.html');
  while (!heard.some((line) => line.startsWith('console fetch'))) await new Promise((r) => setTimeout(r, 10));
  await page.executeJavaScript("window.open('app://x/window.html', 'app')", true);
  await page.executeJavaScript("window.open('std://x/window.html', 'std')", true);
  await created;
  console.log(seen.map((line) => line.replace(origin, '<remote>')).sort().join('\n'));
  console.log(heard.map((line) => line.replace(origin, '<remote>')).sort().join('\n'));
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The handler heard the remote page's script and fetch, with its origin and frame.
  EXPECT_THAT(run.out, HasSubstr("app:/s.js <remote> main true\n"));
  EXPECT_THAT(run.out, HasSubstr("app:/data <remote> main true\n"));
  EXPECT_THAT(run.out, HasSubstr("console app script ran\n"));
  EXPECT_THAT(run.out, HasSubstr("console fetch opaque\n"));
  // The frame and the window of the scheme were refused before the handler heard of them; the
  // standard scheme's window opened.
  EXPECT_THAT(run.out, Not(HasSubstr("app:/frame.html")));
  EXPECT_THAT(run.out, Not(HasSubstr("app:/window.html")));
  EXPECT_THAT(run.out, HasSubstr("console Not allowed to load app://x/frame.html: this page may not show it\n"));
  EXPECT_THAT(run.out, HasSubstr("console Not allowed to open app://x/window.html: this page may not load it\n"));
  EXPECT_THAT(run.out, HasSubstr("requested std://x/window.html\n"));
  EXPECT_THAT(run.out, HasSubstr("std:/window.html "));
}

// Every loader of four frames of one local page: the page itself, a remote frame in it, a data:
// frame and a sandboxed frame of the remote one. Only the local page's own documents read local
// files and the application's scheme; the others are refused (with the rule on the console) and
// see the other site (another host name) opaque or refused, and an opaque document reads the
// scheme only where the handler allows the origin null. Each frame prints "probe <frame> <loader>
// <result>".
TEST_F(RemotePageAppTest, LocalFilesAndTheAppSchemeAreTheLocalDocumentsAlone) {
  Write(dir() / "app" / "index.html", "<p>local</p>");
  testing::AppOutcome run = Run(std::string(kServer) + R"JS(
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
fs.writeFileSync(path.join(dir, 'pixel.png'), Buffer.from(pixel, 'base64'));
fs.writeFileSync(path.join(dir, 'secret.txt'), 'file-secret');
fs.writeFileSync(path.join(dir, 'probe.js'), "loaded.push('file')");
fs.writeFileSync(path.join(dir, 'worker.js'), "console.log('worker file ran')");
fs.writeFileSync(path.join(dir, 'frame.html'), "<script>console.log('probe ' + location.hash.slice(1) + ' iframe-file ran')</script>");
const local = 'file://' + dir;
const probe = (frame, site) => `<script>const F = '${frame}'; const loaded = [];</script>
<script src="${local}/probe.js"></script><script src="app://x/probe.js"></script>
<iframe src="${local}/frame.html#${frame}"></iframe>
<script>
const report = (what, result) => console.log('probe ' + F + ' ' + what + ' ' + result);
const read = (r) => r.text().then((t) => r.type + ' ' + t);
report('script', loaded.join('+') || 'none');
report('origin', self.origin);
(async () => {
  for (const [name, url] of [['file', '${local}/secret.txt'], ['app', 'app://x/secret'], ['open', 'app://x/open'], ['site', '${site}/secret']]) {
    report('fetch-' + name, await fetch(url).then(read, () => 'refused'));
    report('xhr-' + name, await new Promise((done) => {
      const x = new XMLHttpRequest();
      x.onload = () => done('read ' + x.responseText);
      x.onerror = () => done('refused');
      x.open('GET', url);
      x.send();
    }));
    let sync = 'refused';
    try { const x = new XMLHttpRequest(); x.open('GET', url, false); x.send(); sync = 'read ' + x.responseText; } catch {}
    report('sync-' + name, sync);
  }
  report('nocors-site', await fetch('${site}/secret', { mode: 'no-cors' }).then(read, () => 'refused'));
  report('image-file', await new Promise((done) => {
    const image = new Image();
    image.onload = () => done('loaded');
    image.onerror = () => done('refused');
    image.src = '${local}/pixel.png';
  }));
  new Worker('${local}/worker.js');
  report('done', 'yes');
})();
</script>`;
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  session.protocolHandlers.handleSchemeWithText('app', (request, reply) => {
    const where = new URL(request.url).pathname;
    if (where === '/probe.js') return reply({ mimeType: 'text/javascript', data: "loaded.push('app')" });
    if (where === '/open') return reply({ mimeType: 'text/plain', data: 'app-open', headers: { 'Access-Control-Allow-Origin': 'null' } });
    reply({ mimeType: 'text/plain', data: 'app-secret' });
  });
  // The other site: a second server, named by another host name.
  const site = (await serve((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/plain' });
    response.end('site-secret');
  })).replace('127.0.0.1', 'localhost');
  const origin = await serve((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    response.writeHead(200, { 'Content-Type': 'text/html' });
    if (url.pathname === '/sandboxed.html') return response.end(probe('sandboxed', site));
    response.end(probe('remote', site) + '<iframe src="data:text/html,' + encodeURIComponent(probe('data', site)) + '"></iframe>' +
                 '<iframe sandbox="allow-scripts" src="/sandboxed.html"></iframe>');
  });
  fs.writeFileSync(path.join(__dirname, 'index.html'), probe('local', site) + `<iframe src="${origin}/remote.html"></iframe>`);
  const page = new PageWindow({ show: false }).page;
  const lines = [];
  page.on('console-output', (e, level, message) => {
    lines.push(message.split(dir).join('<dir>').split(origin).join('<remote>').split(site).join('<site>'));
    // Every frame done, and the local page's worker and frame heard from.
    if (lines.filter((line) => line.endsWith(' done yes')).length === 4 && lines.includes('worker file ran') &&
        lines.includes('probe local iframe-file ran') && !lines.printed) {
      lines.printed = true;
      console.log(lines.sort().join('\n'));
      app.exit(0);
    }
  });
  page.loadUrl('file://' + path.join(__dirname, 'index.html'));
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string refused = "refused";
  struct Row {
    const char* loader;
    std::string local, remote, data, sandboxed;
  } rows[] = {
      {"origin", "file://", "<remote>", "null", "null"},
      {"script", "file+app", "app", "app", "app"},
      {"iframe-file", "ran", "", "", ""},
      {"image-file", "loaded", refused, refused, refused},
      {"fetch-file", "basic file-secret", refused, refused, refused},
      {"xhr-file", "read file-secret", refused, refused, refused},
      {"sync-file", "read file-secret", refused, refused, refused},
      {"fetch-app", "basic app-secret", refused, refused, refused},
      {"xhr-app", "read app-secret", refused, refused, refused},
      {"sync-app", refused, refused, refused, refused},
      {"fetch-open", "basic app-open", refused, "cors app-open", "cors app-open"},
      {"xhr-open", "read app-open", refused, "read app-open", "read app-open"},
      {"fetch-site", "basic site-secret", refused, refused, refused},
      {"xhr-site", "read site-secret", refused, refused, refused},
      {"sync-site", refused, refused, refused, refused},
      {"nocors-site", "basic site-secret", "opaque ", "opaque ", "opaque "},
  };
  for (const Row& row : rows) {
    const std::pair<const char*, const std::string*> frames[] = {
        {"local", &row.local}, {"remote", &row.remote}, {"data", &row.data}, {"sandboxed", &row.sandboxed}};
    for (const auto& [frame, expected] : frames) {
      const std::string line = std::string("probe ") + frame + " " + row.loader + " ";
      if (expected->empty()) {
        EXPECT_THAT(run.out, Not(HasSubstr(line))) << row.loader << " of " << frame;
      } else {
        EXPECT_THAT(run.out, HasSubstr(line + *expected + "\n")) << row.loader << " of " << frame;
      }
    }
  }
  // The local page's worker ran; the others' were refused, each with the rule on the console.
  EXPECT_THAT(run.out, HasSubstr("worker file ran\n"));
  EXPECT_EQ(run.out.find("worker file ran"), run.out.rfind("worker file ran"));
  EXPECT_THAT(run.out, HasSubstr("Not allowed to load local resource: file://<dir>/worker.js (only the application's "
                                 "own documents may load file: URLs; this document's origin is '<remote>')"));
  EXPECT_THAT(run.out, HasSubstr("Not allowed to load local resource: file://<dir>/secret.txt (only the application's "
                                 "own documents may load file: URLs; this document's origin is 'null')"));
  EXPECT_THAT(run.out, HasSubstr("has been blocked by the cross-origin policy: no Access-Control-Allow-Origin for 'null'"));
}

// A renderer made to break the protocol (the test switch corrupts its first message on a frame's
// channel) is ended by the browser: the application hears renderer-gone once, as killed with the
// browser's reason, and a reload runs the page in a new renderer.
TEST_F(RemotePageAppTest, ARendererThatBreaksTheProtocolIsEndedAndAReloadRunsAnew) {
  Write(dir() / "app" / "index.html", "<script>console.log('page ran')</script>");
  for (const char* kind : {"payload", "header"}) {
    SCOPED_TRACE(kind);
    testing::AppOutcome run = Run(std::string(kServer) + R"JS(
const out = [];
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  page.on('renderer-gone', (e, details) => {
    out.push(['gone', details.reason, typeof details.message, /bad message|refused/.test(details.message), page.isCrashed()].join(' '));
    // From a task of its own: the renderer's end is still being told.
    setTimeout(() => page.reload(), 0);
  });
  page.on('console-output', (e, level, message) => {
    if (message !== 'page ran') return;
    // Only the new renderer's run counts: the broken one may have run the page before it was ended.
    if (!out.length) return;
    out.push('ran ' + page.isCrashed());
    console.log(out.join('\n'));
    app.exit(0);
  });
  page.loadUrl('file://' + path.join(__dirname, 'index.html'));
});
)JS",
                                  std::string("--corrupt-renderer-message-for-testing=") + kind);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "gone killed string true true\nran false\n") << run.err;
  }
}

// A server's file name far past a folder entry's 255 bytes: the display name fits (in bytes of
// UTF-8, cut on a character, its extension kept), and a download saved under it completes.
TEST_F(RemotePageAppTest, ALongServerNameIsSavedUnderItsDisplayName) {
  testing::AppOutcome run = Run(std::string(kServer) + R"JS(
const names = ['a'.repeat(5000) + '.bin', '\u00e9'.repeat(2500) + '.txt'];
const out = [];
app.whenReady().then(async () => {
  const body = Buffer.alloc(1000, 7);
  const origin = await serve((request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment' });
    response.end(body);
  });
  const session = sessionForPartition('');
  const page = new PageWindow({ show: false }).page;
  for (const name of names) {
    const line = await new Promise((resolve) => {
      session.once('download-item', (event, item) => {
        const shown = item.getDisplayFileName();
        const target = path.join(dir, shown);
        item.setTargetPath(target);
        item.once('finished', (e, state) => resolve([Buffer.byteLength(shown), shown.endsWith(name.slice(-4)),
            name.startsWith(shown.slice(0, -4)), state, fs.existsSync(target) && fs.statSync(target).size].join(' ')));
      });
      page.loadUrl(origin + '/files/' + encodeURIComponent(name));
    });
    out.push(line);
  }
  console.log(out.join('\n'));
  console.log('left: ' + fs.readdirSync(dir).filter((f) => f.endsWith('.part')).length);
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("255 true true completed 1000\n254 true true completed 1000\nleft: 0\n"));
}

}  // namespace
}  // namespace runtime
