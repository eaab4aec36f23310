// What a new user's first applications trip on, each a real application run by the executable: a
// page that loads again after its renderer ended, sandboxed preloads' require, unreferenced
// timers and promises settled by tasks, downloads announced with their response, ES-module mains,
// the unhandled-rejections modes and exit codes, dialog arguments and protocol clients registered
// with the desktop through xdg-mime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// The main script of the opener tests: index.html in a hidden window whose page may open hidden
// windows, its `openKid()` run as a user's action once it has loaded, and the page's first
// `reports` reports printed in sorted order.
std::string OpenerMain(int reports) {
  return R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
pageMessages.on('report', (event, text) => {
  out.push(text);
  if (out.length < )JS" + std::to_string(reports) + R"JS() return;
  console.log(out.sort().join('\n'));
  app.exit(0);
});
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.handleWindowOpen(() => ({ action: 'allow', windowOptions: { show: false } }));
  window.page.once('load-finished', () => window.page.executeJavaScript('openKid(); 0', true));
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";
}

using ::testing::HasSubstr;
using ::testing::Not;

class FirstUseAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  base::FilePath dir() const { return temp_.GetPath(); }
  std::string Path(const std::string& name) const { return dir().Append(name).value(); }

  // Writes the files into <temp>/app and runs that folder (or `entry` in it), with the window
  // model's state, HOME and the XDG folders inside the test's folder.
  testing::AppOutcome RunFiles(const std::map<std::string, std::string>& files, const std::string& switches = "",
                               std::map<std::string, std::string> environment = {}) {
    const base::FilePath app = dir().Append("app");
    for (const auto& [name, text] : files) {
      std::filesystem::create_directories(std::filesystem::path(app.Append(name).value()).parent_path());
      EXPECT_TRUE(base::WriteFile(app.Append(name), text));
    }
    environment["BRONTILE_WINDOW_STATE"] = Path("windows.json");
    environment.emplace("HOME", Path("home"));
    environment.emplace("XDG_CONFIG_HOME", Path("home/.config"));
    environment.emplace("XDG_DATA_HOME", Path("home/.local/share"));
    return testing::RunApplication(app.value(), dir(), environment, switches);
  }
  testing::AppOutcome RunMain(const std::string& main, const std::string& switches = "") {
    return RunFiles({{"package.json", R"({"name": "first-use", "main": "main.js"})"}, {"main.js", main}}, switches);
  }

  base::ScopedTempDir temp_;
};

// A page whose renderer ended loads again in a new renderer process, with its preferences (the
// preload runs again), whether the renderer was terminated or killed, by reload() or loadUrl().
TEST_F(FirstUseAppTest, APageWhoseRendererEndedLoadsInANewRenderer) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"preload.js", "require('brontile').pageIpc.send('preload', location.href.split('/').pop());"},
      {"one.html", "<p>one</p>"},
      {"two.html", "<p>two</p>"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const url = (name) => pathToFileURL(path.join(__dirname, name)).href;
const out = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }).page;
  const pids = new Set();
  pageMessages.on('preload', (event, name) => out.push('preload ' + name));
  // Each step runs once the page has loaded; the renderer then ends, and the next load follows.
  const steps = [
    () => page.terminateRenderer(),
    () => process.kill(page.getRendererSystemProcessId(), 'SIGKILL'),
    () => { console.log(out.join('\n') + '\ndistinct renderers ' + pids.size); app.exit(0); },
  ];
  const loads = [() => page.reload(), () => page.loadUrl(url('two.html'))];
  page.on('load-finished', () => {
    const pid = page.getRendererSystemProcessId();
    out.push('loaded ' + page.getUrl().split('/').pop() + ' pid ' + (pid > 0));
    pids.add(pid);
    steps.shift()();
  });
  page.on('renderer-gone', (event, details) => {
    out.push('gone ' + details.reason + ' pid ' + page.getRendererSystemProcessId());
    loads.shift()();
  });
  page.loadUrl(url('one.html'));
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "preload one.html\nloaded one.html pid true\n"
            "gone abnormal-exit pid 0\n"
            "preload one.html\nloaded one.html pid true\n"
            "gone killed pid 0\n"
            "preload two.html\nloaded two.html pid true\n"
            "distinct renderers 3\n")
      << run.err;
}

// A page that window.open()s gets a window of the framework for the new page: made with what the
// window-open handler answers, counted by PlainWindow.list(), running the opener's preload with the
// options setNextChildOptions gave; the application's create-window event comes first and may
// refuse, as may the handler and a new-page-created listener.
TEST_F(FirstUseAppTest, APageOpenedByAPageGetsAWindow) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"preload.js", "require('brontile').pageIpc.send('preload', location.href.split('/').pop());"},
      {"index.html", "<p>opener</p>"},
      {"kid.html", "<p>kid</p>"},
      {"elsewhere.html", "<p>elsewhere</p>"},
      {"main.js", R"JS(
const { app, PageWindow, PlainWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const preloads = [];
app.on('create-window', (event, openerUrl, targetUrl) => {
  const name = targetUrl.split('/').pop();
  out.push('create-window ' + name);
  if (name === 'refused.html') event.preventDefault();
});
// Every page runs the opener's preload; the children with the options setNextChildOptions gave.
pageMessages.on('preload', (event, where) => {
  preloads.push(`preload ${where} isolated ${event.sender.getStoredWebPreferences().isolatedScriptWorld}`);
  if (preloads.length < 3) return;
  const sizes = PlainWindow.list().map((w) => `${w.getSize().join('x')} ${w.isVisible() ? 'shown' : 'hidden'}`);
  console.log([...out, ...preloads.sort(), 'windows ' + sizes.sort().join(', ')].join('\n'));
  app.exit(0);
});
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  const page = window.page;
  page.handleWindowOpen(({ url, frameName, features }) => {
    out.push(`handler ${url.split('/').pop()} '${frameName}' '${features}'`);
    if (frameName === 'denied') return { action: 'deny' };
    // The features give the size where they have one.
    return { action: 'allow', windowOptions: features ? { show: false } : { show: false, width: 500, height: 400 } };
  });
  page.on('new-page-created', (event, child, disposition, gesture, x, y, width, height, url, frameName) => {
    out.push(`created ${frameName}`);
    if (frameName !== 'prevented') return;
    event.preventDefault();
    // The options for the page after this one.
    page.setNextChildOptions({ isolatedScriptWorld: false });
  });
  // A page opens one window per activation of its own: each open runs as a user gesture.
  page.once('load-finished', async () => {
    for (const name of ['refused', 'denied', 'prevented', 'kid'])
      await page.executeJavaScript(`window.open('${name}.html', '${name}', 'width=320,height=240'); 0`, true);
    await page.executeJavaScript("window.open('elsewhere.html', '_blank', 'noopener'); 0", true);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "create-window refused.html\n"
            "create-window denied.html\nhandler denied.html 'denied' 'width=320,height=240'\n"
            "create-window prevented.html\nhandler prevented.html 'prevented' 'width=320,height=240'\ncreated prevented\n"
            "create-window kid.html\nhandler kid.html 'kid' 'width=320,height=240'\ncreated kid\n"
            "create-window elsewhere.html\nhandler elsewhere.html '' ''\n"
            "preload elsewhere.html isolated true\n"
            "preload index.html isolated true\n"
            "preload kid.html isolated false\n"
            "windows 320x240 hidden, 500x400 hidden, 800x600 hidden\n")
      << run.err;
}

// window.open answers the new window, whose page has the opener as window.opener: the two post
// messages to each other (structured clones, with the sender's origin and window as source), a
// message for another origin is dropped, and a noopener window has neither.
TEST_F(FirstUseAppTest, AnOpenerAndTheWindowItOpenedPostMessages) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", R"HTML(<script>
let kid;
function openKid() { kid = window.open('kid.html', 'kid'); }
function openLone() {
  pageIpc.send('report', 'open answers ' + typeof kid + ', own opener ' + window.opener +
               ', noopener answers ' + window.open('lone.html', '_blank', 'noopener'));
}
window.addEventListener('message', (e) => {
  pageIpc.send('report', 'opener got ' + JSON.stringify(e.data) + ' from ' + e.origin + ', source is kid ' + (e.source === kid));
  e.source.postMessage({ answer: 'welcome' }, '*');
});
</script>)HTML"},
      {"kid.html", R"HTML(<script>
window.onmessage = (e) => pageIpc.send('report', 'kid got ' + JSON.stringify(e.data) + ', source is opener ' + (e.source === window.opener));
window.opener.postMessage('for another origin', 'https://elsewhere.test');
window.opener.postMessage({ hello: [1, 2] }, '*');
</script>)HTML"},
      {"lone.html", "<script>pageIpc.send('report', 'lone opener ' + window.opener);</script>"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
pageMessages.on('report', (event, text) => {
  out.push(text);
  if (out.length < 4) return;
  console.log(out.sort().join('\n'));
  app.exit(0);
});
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.handleWindowOpen(() => ({ action: 'allow', windowOptions: { show: false } }));
  // A page opens one window per activation of its own: each open runs as a user gesture.
  window.page.once('load-finished', async () => {
    await window.page.executeJavaScript('openKid(); 0', true);
    await window.page.executeJavaScript('openLone(); 0', true);
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "kid got {\"answer\":\"welcome\"}, source is opener true\n"
            "lone opener null\n"
            "open answers object, own opener null, noopener answers null\n"
            "opener got {\"hello\":[1,2]} from file://, source is kid true\n")
      << run.err;
}

// Message ports go in a window message between an opener and the window it opened, each page in a
// renderer of its own: both ends talk (what was posted before the port went arrives after it, and
// so does what is posted a while after it arrived), the value holds the ports where it put them, a
// port goes on again in a message back, and a port's closing is seen at its other end. A transfer
// list that is refused sends nothing, and a port already sent cannot be sent again.
TEST_F(FirstUseAppTest, MessagePortsCrossBetweenAnOpenerAndItsWindow) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", R"HTML(<script>
const report = (text) => pageIpc.send('report', text);
let kid;
function openKid() { kid = window.open('kid.html', 'kid'); }
window.addEventListener('message', (e) => {
  if (e.data === 'ready') {
    const one = new MessageChannel(), two = new MessageChannel();
    one.port1.onmessage = (m) => report('opener one got ' + m.data);
    one.port1.onclose = () => report('opener one closed');
    two.port1.onmessage = (m) => report('opener two got ' + m.data);
    one.port1.postMessage('early');
    try { kid.postMessage('refused', '*', [one.port2, one.port2]); } catch (err) { report('listed twice ' + err.name); }
    kid.postMessage({ first: one.port2 }, '*', [one.port2, two.port2]);
    try { kid.postMessage('again', '*', [one.port2]); } catch (err) { report('sent again ' + err.name); }
  } else if (e.data === 'back') {
    e.ports[0].postMessage('to two');
  }
});
</script>)HTML"},
      {"kid.html", R"HTML(<script>
const report = (text) => pageIpc.send('report', text);
window.onmessage = (e) => {
  const [one, two] = e.ports;
  report('kid got ' + JSON.stringify(e.data.first === one ? 'first' : e.data) + ' with ' + e.ports.length + ' ports');
  one.onmessage = (m) => {
    report('kid one got ' + m.data);
    setTimeout(() => { one.postMessage('later'); one.close(); }, 200);
  };
  one.postMessage('pong');
  two.postMessage('from kid');
  window.opener.postMessage('back', '*', [two]);
};
window.opener.postMessage('ready', '*');
</script>)HTML"},
      {"main.js", OpenerMain(9)}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "kid got \"first\" with 2 ports\n"
            "kid one got early\n"
            "listed twice DataCloneError\n"
            "opener one closed\n"
            "opener one got later\n"
            "opener one got pong\n"
            "opener two got from kid\n"
            "opener two got to two\n"
            "sent again DataCloneError\n")
      << run.err;
}

// A window opened at one of the document's blob URLs (by window.open() or a link with a target,
// with an opener or without one) shows the blob under the opener's origin; a revoked one fails to
// load as a network error.
TEST_F(FirstUseAppTest, AWindowOpenedAtABlobUrlShowsTheBlob) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", R"HTML(<script>
const page = (name) => URL.createObjectURL(new Blob([`<p>${name}</p><script>pageIpc.send('report', '${name} shows ' +
  document.querySelector('p').textContent + ' at ' + location.protocol + ' of ' + origin + ', opener ' + (window.opener !== null))<\/script>`],
  { type: 'text/html' }));
function openMade() { window.open(page('made'), 'made'); }
function openRevoked() { const url = page('revoked'); URL.revokeObjectURL(url); window.open(url, 'revoked'); }
function followLink(name = 'linked', target = 'linked', rel = '') {
  const a = document.createElement('a');
  a.href = page(name);
  a.target = target;
  a.rel = rel;
  document.body.append(a);
  a.click();
}
function openAlone() { window.open(page('alone'), '_blank', 'noopener'); }
function openUnreferred() { window.open(page('unreferred'), 'unreferred', 'noreferrer'); }
</script>)HTML"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const note = (text) => {
  out.push(text);
  if (out.length < 6) return;
  console.log(out.sort().join('\n'));
  app.exit(0);
};
pageMessages.on('report', (event, text) => note(text));
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = window.page;
  page.handleWindowOpen(() => ({ action: 'allow', windowOptions: { show: false } }));
  page.on('new-page-created', (event, child, disposition, gesture, x, y, width, height, url, frameName) => {
    child.on('load-failed', (e, code) => note(frameName + ' failed ' + code));
  });
  page.once('load-finished', async () => {
    for (const call of ['openMade()', 'openRevoked()', 'followLink()', 'openAlone()', 'openUnreferred()',
                        "followLink('related', '_blank', 'noopener')"])
      await page.executeJavaScript(call + '; 0', true);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "alone shows alone at blob: of file://, opener false\n"
            "linked shows linked at blob: of file://, opener true\n"
            "made shows made at blob: of file://, opener true\n"
            "related shows related at blob: of file://, opener false\n"
            "revoked failed -6\n"
            "unreferred shows unreferred at blob: of file://, opener false\n")
      << run.err;
}

// ImageBitmaps and OffscreenCanvases go in a window message between an opener and the window it
// opened, each page in a renderer of its own: a bitmap with its pixels, a canvas with its size,
// and an element's canvas that the other page draws on shows in the element; a canvas with a
// context is refused, and what went is closed or detached at the sender.
TEST_F(FirstUseAppTest, CanvasesCrossBetweenAnOpenerAndItsWindow) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", R"HTML(<canvas width=2 height=2></canvas><script>
const report = (text) => pageIpc.send('report', text);
const pixel = (image) => { const x = new OffscreenCanvas(1, 1).getContext('2d'); x.drawImage(image, 0, 0);
  return x.getImageData(0, 0, 1, 1).data.join(' '); };
let kid;
function openKid() { kid = window.open('kid.html', 'kid'); }
window.addEventListener('message', async (e) => {
  if (e.data !== 'ready') {
    const element = document.querySelector('canvas');
    let shown = pixel(element);
    for (let i = 0; i < 300 && shown === '0 0 0 0'; ++i) { await new Promise((r) => setTimeout(r, 10)); shown = pixel(element); }
    report('element shows ' + shown);
    return;
  }
  const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray([40, 50, 60, 255]), 1));
  const free = new OffscreenCanvas(5, 3), drawn = new OffscreenCanvas(1, 1);
  drawn.getContext('2d');
  const linked = document.querySelector('canvas').transferControlToOffscreen();
  try { kid.postMessage(drawn, '*', [drawn]); } catch (err) { report('with a context ' + err.name); }
  kid.postMessage({ bitmap, free, linked }, '*', [bitmap, free, linked]);
  report('sender has ' + [bitmap.width, free.width, linked.width].join(' '));
});
</script>)HTML"},
      {"kid.html", R"HTML(<script>
const report = (text) => pageIpc.send('report', text);
window.onmessage = (e) => {
  const { bitmap, free, linked } = e.data;
  const x = new OffscreenCanvas(1, 1).getContext('2d');
  x.drawImage(bitmap, 0, 0);
  report('kid got bitmap ' + x.getImageData(0, 0, 1, 1).data.join(' ') + ', canvas ' + free.width + 'x' + free.height);
  const draw = linked.getContext('2d');
  draw.fillStyle = 'rgb(0, 0, 255)';
  draw.fillRect(0, 0, 2, 2);
  window.opener.postMessage('drawn', '*');
};
window.opener.postMessage('ready', '*');
</script>)HTML"},
      {"main.js", OpenerMain(4)}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "element shows 0 0 255 255\n"
            "kid got bitmap 40 50 60 255, canvas 5x3\n"
            "sender has 0 0 0\n"
            "with a context InvalidStateError\n")
      << run.err;
}

// A broadcast channel's message reaches the channels of its name in the session's other documents
// of the origin, each page in a renderer of its own and a page's frame, not the channel that sent it:
// never a page of another session, nor one of another origin (served over HTTP here), whose own
// messages reach only their session's and origin's channels.
TEST_F(FirstUseAppTest, BroadcastChannelsMeetWithinTheirOriginAndSession) {
  const std::string page = R"HTML(<script>
const who = new URLSearchParams(location.search).get('who') || 'kid';
const ipc = window.pageIpc || top.pageIpc;  // a frame reports through its page
const channel = new BroadcastChannel('news');
channel.onmessage = (e) => ipc.send('report', `${who} got ${JSON.stringify(e.data)} from ${e.origin.split(':')[0]}`);
window.post = (value) => { channel.postMessage(value); return 0; };
ipc.send('ready', who);
</script>)HTML";
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", page + "<iframe src='kid.html'></iframe>"},
      {"kid.html", page},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const pages = {};
let ready = 0;
const server = http.createServer((request, response) => {
  response.setHeader('Content-Type', 'text/html');
  response.end(fs.readFileSync(path.join(__dirname, new URL(request.url, 'http://x').pathname)));
});
pageMessages.on('report', (event, text) => out.push(text));
pageMessages.on('ready', async () => {
  // Each page and its frame.
  if (++ready < 8) return;
  await pages.one.executeJavaScript("post({ n: 1, text: 'from one' })", true);
  await pages.web.executeJavaScript("post('from the web')", true);
  await pages.two.executeJavaScript("post('from two')", true);
  await pages.elsewhere.executeJavaScript("post('from elsewhere')", true);
  setTimeout(() => { console.log(out.sort().join('\n')); server.close(); app.exit(0); }, 1500);
});
app.whenReady().then(() => server.listen(0, '127.0.0.1', () => {
  const open = (name, url, pagePreferences = {}) => {
    const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false, ...pagePreferences } });
    pages[name] = window.page;
    window.page.loadUrl(url);
  };
  const file = (name) => pathToFileURL(path.join(__dirname, 'index.html')).href + '?who=' + name;
  open('one', file('one'));
  open('two', file('two'));
  open('elsewhere', file('elsewhere'), { partition: 'elsewhere' });
  open('web', `http://127.0.0.1:${server.address().port}/index.html?who=web`);
}));
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "kid got \"from elsewhere\" from file\n"
            "kid got \"from the web\" from http\n"
            "kid got \"from two\" from file\n"
            "kid got \"from two\" from file\n"
            "kid got {\"n\":1,\"text\":\"from one\"} from file\n"
            "kid got {\"n\":1,\"text\":\"from one\"} from file\n"
            "one got \"from two\" from file\n"
            "two got {\"n\":1,\"text\":\"from one\"} from file\n")
      << run.err;
}

// A dedicated worker's broadcast channel meets the channels of its name in its own document and in
// the session's other pages of the origin (each in a renderer of its own), both ways, and never a
// page of another session.
TEST_F(FirstUseAppTest, AWorkersBroadcastChannelMeetsThePagesOfItsSession) {
  testing::AppOutcome run = RunFiles({
      {"package.json", R"({"main": "main.js"})"},
      {"index.html", R"HTML(<script>
const who = new URLSearchParams(location.search).get('who');
const channel = new BroadcastChannel('news');
channel.onmessage = (e) => pageIpc.send('report', `${who} got ${e.data}`);
window.post = (value) => { channel.postMessage(value); return 0; };
if (who === 'one') {
  // This page's posts are its worker's.
  const worker = new Worker('worker.js');
  worker.onmessage = (e) => pageIpc.send(e.data === 'ready' ? 'ready' : 'report', e.data);
  window.post = (value) => { worker.postMessage(value); return 0; };
} else {
  pageIpc.send('ready', who);
}
</script>)HTML"},
      {"worker.js", R"JS(
const channel = new BroadcastChannel('news');
channel.onmessage = (e) => postMessage(`worker got ${e.data}`);
onmessage = (e) => channel.postMessage(e.data);
postMessage('ready');
)JS"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const pages = {};
let ready = 0;
pageMessages.on('report', (event, text) => out.push(text));
pageMessages.on('ready', async () => {
  if (++ready < 3) return;
  await pages.one.executeJavaScript("post('from the worker')", true);
  await new Promise((r) => setTimeout(r, 300));
  await pages.two.executeJavaScript("post('from two')", true);
  await pages.elsewhere.executeJavaScript("post('from elsewhere')", true);
  setTimeout(() => { console.log(out.sort().join('\n')); app.exit(0); }, 1000);
});
app.whenReady().then(() => {
  const open = (name, partition) => {
    const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false, partition } });
    pages[name] = window.page;
    window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href + '?who=' + name);
  };
  open('one');
  open('two');
  open('elsewhere', 'elsewhere');
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "one got from the worker\n"
            "one got from two\n"
            "two got from the worker\n"
            "worker got from two\n")
      << run.err;
}

// A sandboxed preload (no runtimeIntegration) can require only 'brontile', and the error says so
// rather than naming a module as missing; with runtimeIntegration the preload's own files load.
TEST_F(FirstUseAppTest, ASandboxedPreloadSaysWhatItCanRequire) {
  struct Case {
    const char* preferences;
    const char* request;
    const char* expected;
  };
  const Case cases[] = {
      {"{}", "'brontile'", "loaded object"},
      {"{}", "'./helper'",
       "require('./helper') is not available here: a page without runtimeIntegration runs its preload scripts "
       "sandboxed, where require gives only 'brontile' (Node.js modules and the preload's own files need "
       "pagePreferences.runtimeIntegration: true)"},
      {"{}", "'events'", "require('events') is not available here"},
      {"{ runtimeIntegration: true }", "'./helper'", "loaded helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preferences) + " " + c.request);
    testing::AppOutcome run = RunFiles({
        {"package.json", R"({"main": "main.js"})"},
        {"helper.js", "module.exports = 'helper';"},
        {"preload.js", std::string("const got = require(") + c.request + ");\n"
                       "require('brontile').pageIpc.send('report', 'loaded ' + (typeof got === 'string' ? got : typeof got));"},
        {"index.html", "<p>page</p>"},
        {"main.js", std::string(R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
app.whenReady().then(() => {
  const preferences = Object.assign()JS") + c.preferences + R"JS(, { pageScriptFile: path.join(__dirname, 'preload.js') });
  const page = new PageWindow({ show: false, pagePreferences: preferences }).page;
  pageMessages.on('report', (event, text) => { console.log(text); app.exit(0); });
  page.on('console-output', (event, level, message) => { if (level === 4) { console.log(message); app.exit(0); } });
  page.loadUrl(require('url').pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.expected));
    EXPECT_THAT(run.out, Not(HasSubstr("Cannot find module")));
  }
}

// An unreferenced timer keeps nothing alive, yet fires while a window keeps the application
// running; a promise settled by a task of the main thread's own runner runs its reactions then,
// not at the loop's next event (nothing else happens in these applications).
TEST_F(FirstUseAppTest, UnreferencedTimersAndTaskSettledPromisesRunWhileAWindowIsOpen) {
  const char* const mains[] = {
      "app.whenReady().then(() => { new PageWindow({ show: false });\n"
      "  setTimeout(() => { console.log('fired'); app.exit(0); }, 20).unref(); });",
      "app.whenReady().then(() => { new PageWindow({ show: false });\n"
      "  app.setProxy({ mode: 'direct' }).then(() => { console.log('fired'); app.exit(0); }); });",
      // The reaction's own timer runs too.
      "app.whenReady().then(() => { new PageWindow({ show: false });\n"
      "  app.setProxy({ mode: 'direct' }).then(() => setTimeout(() => { console.log('fired'); app.exit(0); }, 1)); });",
  };
  for (const char* main : mains) {
    SCOPED_TRACE(main);
    testing::AppOutcome run = RunMain(std::string("const { app, PageWindow } = require('brontile');\n") + main);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "fired\n");
  }
  // Without a window the unreferenced timer holds nothing: the script is done and the application
  // ends at once, as a script runtime ends.
  testing::AppOutcome alone = RunMain("setTimeout(() => console.log('fired'), 60000).unref(); console.log('done');");
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.out, "done\n");
}

// At the session's download-item event the item knows its response: the server's file name, type
// and length.
TEST_F(FirstUseAppTest, ADownloadIsAnnouncedWithItsResponse) {
  const int port = net::testing::FreeLocalPort();
  const std::string server_script = Path("server.py");
  ASSERT_TRUE(base::WriteFile(base::FilePath(server_script), R"PY(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        if self.path == '/missing':
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        body = b'%PDF-1.4 report'
        self.send_response(200)
        self.send_header('Content-Type', 'application/pdf')
        self.send_header('Content-Disposition', 'attachment; filename="report.pdf"')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)PY"));
  net::testing::LoggedServer server({"python3", server_script, std::to_string(port)}, Path("server.log"), port);
  testing::AppOutcome run = RunMain(R"JS(
const { app, sessionForPartition, PlainWindow } = require('brontile');
const path = require('path');
const base = 'http://127.0.0.1:)JS" + std::to_string(port) + R"JS(';
const out = [];
app.whenReady().then(() => {
  // A download alone does not keep an application running; its window does.
  new PlainWindow({ show: false });
  const session = sessionForPartition('');
  const urls = [base + '/get', base + '/missing', 'http://127.0.0.1:1/refused'];
  session.on('download-item', (event, item) => {
    out.push(`announced ${item.getSourceUrl().split('/').pop()}: ${item.getDisplayFileName()} ` +
             `${item.getContentType() || '-'} ${item.getTotalByteCount()} ${item.getStatus()}`);
    item.setTargetPath(path.join(__dirname, 'saved-' + item.getDisplayFileName()));
    item.once('finished', (e, state) => {
      out.push(`finished ${state}`);
      if (urls.length === 0) { console.log(out.join('\n')); app.exit(0); } else session.startDownload(urls.shift());
    });
  });
  session.startDownload(urls.shift());
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "announced get: report.pdf application/pdf 15 progressing\nfinished completed\n"
            "announced missing: missing - 0 progressing\nfinished interrupted\n"
            "announced refused: refused - -1 progressing\nfinished interrupted\n")
      << run.err;
  std::string saved;
  EXPECT_TRUE(base::ReadFileToString(dir().Append("app/saved-report.pdf"), &saved));
  EXPECT_EQ(saved, "%PDF-1.4 report");
}

// An ES-module main (".mjs", or ".js" under "type": "module") loads as the script runtime loads
// one, importing the framework as 'brontile', with top-level await; so does a utility child's
// module. A failing module is reported and the application ends with 1.
TEST_F(FirstUseAppTest, ESModuleMainsAndChildrenImportTheFramework) {
  constexpr char kMain[] = R"JS(
import { app, launchChildScript } from 'brontile';
import framework from 'brontile';
import { twice } from './lib/twice.js';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
await app.whenReady();
const here = path.dirname(fileURLToPath(import.meta.url));
console.log('main', twice(21), framework.app === app, path.basename(import.meta.url));
const { default: late } = await import('./lib/late.js');
console.log('dynamic', late);
const child = launchChildScript({ scriptPath: path.join(here, 'child.mjs') });
child.on('child-message', (value) => console.log('child says', value));
child.on('child-exited', (code) => { console.log('child exited', code); app.quit(); });
)JS";
  constexpr char kChild[] = R"JS(
import { openParentPort } from 'brontile';
const port = openParentPort();
port.postMessage(typeof port.postMessage + ' ' + import.meta.url.split('/').pop());
process.exit(0);
)JS";
  for (const char* manifest : {R"({"main": "main.mjs"})", R"({"type": "module", "main": "main.js"})"}) {
    SCOPED_TRACE(manifest);
    const std::string main_name = std::string(manifest).find("mjs") != std::string::npos ? "main.mjs" : "main.js";
    testing::AppOutcome run = RunFiles({{"package.json", manifest},
                                        {main_name, kMain},
                                        {"child.mjs", kChild},
                                        {"lib/package.json", R"({"type": "module"})"},
                                        {"lib/twice.js", "export const twice = (n) => 2 * n;"},
                                        {"lib/late.js", "export default 'late';"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "main 42 true " + main_name +
                           "\ndynamic late\nchild says function child.mjs\nchild exited 0\n")
        << run.err;
  }
  testing::AppOutcome broken = RunFiles({{"package.json", R"({"main": "main.mjs"})"},
                                         {"main.mjs", "import { nothing } from 'brontile';\n"}});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, HasSubstr("nothing"));
}

// The unhandled-rejections modes of the command line hold; without one a rejection warns, and an
// orderly quit ends with the code the application asked for.
TEST_F(FirstUseAppTest, UnhandledRejectionModesAndTheExitCode) {
  struct Case {
    const char* switches;
    const char* main;
    const char* out;
    int exit_code;
    const char* err;
  };
  const char* const kRejectThenQuit =
      "const { app } = require('brontile');\n"
      "Promise.reject(new Error('nobody handles this'));\n"
      "app.whenReady().then(() => setTimeout(() => { console.log('quitting'); app.quit(); }, 5));";
  const char* const kRejectThenCode =
      "const { app } = require('brontile');\n"
      "Promise.reject(new Error('nobody handles this'));\n"
      "app.whenReady().then(() => setTimeout(() => { process.exitCode = 4; app.quit(); }, 5));";
  const Case cases[] = {
      {"", kRejectThenQuit, "quitting\n", 0, "nobody handles this"},
      {"", kRejectThenCode, "", 4, "nobody handles this"},
      {"--unhandled-rejections=strict", kRejectThenQuit, "", 1, "nobody handles this"},
      {"--unhandled-rejections=none", kRejectThenQuit, "quitting\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + " " + c.main);
    testing::AppOutcome run = RunMain(c.main, c.switches);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    if (std::string(c.err).empty()) {
      EXPECT_THAT(run.err, Not(HasSubstr("nobody handles this")));
    }
  }
}

// The dialog functions take one options object: a window in its place is refused with a TypeError
// naming the shape, not read as options that lose everything.
TEST_F(FirstUseAppTest, DialogsRefuseAWindowFirst) {
  testing::AppOutcome run = RunMain(R"JS(
const { app, dialog, PlainWindow } = require('brontile');
app.whenReady().then(async () => {
  const win = new PlainWindow({ show: false });
  for (const name of ['runOpenDialog', 'runOpenDialogSync', 'runSaveDialog', 'runMessageBox', 'runMessageBoxSync']) {
    try { dialog[name](win, { title: 'Open' }); console.log(name, 'accepted'); }
    catch (e) { console.log(name, e.name + ': ' + e.message); }
  }
  // The options form with its window: no agent and no display, so the dialog reports a cancel.
  console.log('options form', JSON.stringify(await dialog.runOpenDialog({ window: win, title: 'Open' })));
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const char* const shape = "(options) takes one options object; the owner window goes in it: {window, ...}\n";
  EXPECT_EQ(run.out, std::string("runOpenDialog TypeError: dialog.runOpenDialog") + shape +
                         "runOpenDialogSync TypeError: dialog.runOpenDialogSync" + shape +
                         "runSaveDialog TypeError: dialog.runSaveDialog" + shape +
                         "runMessageBox TypeError: dialog.runMessageBox" + shape +
                         "runMessageBoxSync TypeError: dialog.runMessageBoxSync" + shape +
                         "options form {\"canceled\":true,\"filePaths\":[]}\n");
}

// An application that keeps its windows by id forgets each in its `closed` listener by that id:
// the id stays readable (and read-only) once the window is gone, however it went, while the
// window's other members say it is destroyed.
TEST_F(FirstUseAppTest, AClosedWindowKeepsItsId) {
  testing::AppOutcome run = RunMain(R"JS(
const { app, PageWindow, PlainWindow } = require('brontile');
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const open = new Map();
  const track = (w, how) => {
    const id = w.id;
    open.set(id, how);
    return new Promise((resolve) => w.on('closed', () => {
      let said;
      try { said = open.delete(w.id) ? 'forgotten' : 'unknown id ' + w.id; } catch (e) { said = 'id ' + e.message; }
      try { w.getTitle(); } catch (e) { said += ', title ' + e.message; }
      w.id = 1000;
      console.log(how, said, w.id === id, w.isDestroyed());
      resolve();
    }));
  };
  const kinds = [['page close', new PageWindow({ show: false }), (w) => w.close()],
                 ['page destroy', new PageWindow({ show: false }), (w) => w.destroy()],
                 ['plain close', new PlainWindow({ show: false }), (w) => w.close()]];
  for (const [how, w, end] of kinds) {
    const closed = track(w, how);
    end(w);
    await closed;
  }
  console.log('left', open.size);
  app.exit(0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "page close forgotten, title Object has been destroyed true true\n"
            "page destroy forgotten, title Object has been destroyed true true\n"
            "plain close forgotten, title Object has been destroyed true true\n"
            "left 0\n")
      << run.err;
}

// A protocol client is the desktop's: the application's desktop entry (Exec with %u) registered with
// xdg-mime for x-scheme-handler/<scheme>, read back through xdg-mime, and undone on removal.
TEST_F(FirstUseAppTest, AProtocolClientIsRegisteredWithTheDesktop) {
  if (testing::CommandOutput("command -v xdg-mime").empty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  testing::AppOutcome run = RunFiles(
      {{"package.json", R"({"name": "mainroad-app", "main": "main.js"})"},
       {"main.js", R"JS(
const { app } = require('brontile');
const fs = require('fs');
const path = require('path');
const entry = path.join(process.env.XDG_DATA_HOME, 'applications', 'mainroad-app.desktop');
const out = [];
out.push('before ' + app.isDefaultProtocolClient('mainroad'));
out.push('set ' + app.setAsDefaultProtocolClient('mainroad', process.execPath, ['--open']));
out.push('set second ' + app.setAsDefaultProtocolClient('Second', process.execPath, ['--open']));
out.push('is ' + app.isDefaultProtocolClient('mainroad', process.execPath, ['--open']) + ' ' +
         app.isDefaultProtocolClient('second', process.execPath, ['--open']) + ' other client ' +
         app.isDefaultProtocolClient('mainroad'));
out.push('entry\n' + fs.readFileSync(entry, 'utf8').replace(process.execPath, 'EXE').trim());
out.push('bad scheme ' + app.setAsDefaultProtocolClient('bad scheme') + ' ' + app.setAsDefaultProtocolClient('x;rm'));
out.push('removed ' + app.removeAsDefaultProtocolClient('mainroad', process.execPath, ['--open']) + ' ' +
         app.isDefaultProtocolClient('mainroad', process.execPath, ['--open']));
out.push('second kept ' + app.isDefaultProtocolClient('second', process.execPath, ['--open']));
out.push('removed second ' + app.removeAsDefaultProtocolClient('second', process.execPath, ['--open']));
out.push('entry left ' + fs.existsSync(entry));
console.log(out.join('\n'));
)JS"}},
      "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "before false\nset true\nset second true\nis true true other client false\n"
            "entry\n[Desktop Entry]\nType=Application\nName=mainroad-app\nExec=EXE --open %u\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/mainroad;x-scheme-handler/second;\n"
            "bad scheme false false\n"
            "removed true false\nsecond kept true\nremoved second true\nentry left false\n")
      << run.err;
  // What the desktop itself answers now, with the same folders.
  const std::string env = "HOME='" + Path("home") + "' XDG_CONFIG_HOME='" + Path("home/.config") +
                          "' XDG_DATA_HOME='" + Path("home/.local/share") + "' ";
  EXPECT_EQ(testing::CommandOutput(env + "xdg-mime query default x-scheme-handler/mainroad"), "");
  std::string list;
  ASSERT_TRUE(base::ReadFileToString(dir().Append("home/.config/mimeapps.list"), &list));
  EXPECT_THAT(list, Not(HasSubstr("mainroad-app.desktop")));
}

// --inspect and --inspect-brk open the main script's inspector, the script runtime's own: a
// WebSocket client of the test evaluates in the main script, and a --inspect-brk run waits for it
// and pauses at the main script's first line.
TEST_F(FirstUseAppTest, TheInspectorListensForADebugger) {
  const base::FilePath app = dir().Append("app");
  std::filesystem::create_directories(app.value());
  ASSERT_TRUE(base::WriteFile(app.Append("package.json"), R"({"main": "main.js"})"));
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(const { app } = require('brontile');
globalThis.answer = 21;
// Running until the debugger says so: nothing else keeps the application.
const running = setInterval(() => {}, 1 << 30);
globalThis.finish = (code) => setImmediate(() => { clearInterval(running); app.exit(code); });
app.whenReady().then(() => console.log('ready'));
)JS"));
  // An executable built with the debugging options allowed keeps them.
  for (const char* which : {"--inspect", "--inspect-brk"}) {
    SCOPED_TRACE(which);
    const std::string command = "timeout 60 python3 '" + std::string(INSPECTOR_CLIENT) + "' '" +
                                BRONTILE_DEBUGGING_EXECUTABLE +
                                "' " + which + "=127.0.0.1:0 '" + app.value() + "' 2>&1";
    const std::string expected = std::string(which) == "--inspect-brk" ? "paused main.js\nanswer 42\nexit 5\n"
                                                                       : "answer 42\nexit 5\n";
    EXPECT_EQ(testing::CommandOutput("BRONTILE_WINDOW_STATE='" + Path("windows.json") + "' " + command), expected);
  }
  // The build's own executable keeps them too: its inspector listens, and the application runs.
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(const { app } = require('brontile');
app.whenReady().then(() => { console.log('ran'); app.exit(0); });
)JS"));
  const std::string own = testing::CommandOutput("BRONTILE_WINDOW_STATE='" + Path("windows.json") + "' timeout 30 '" +
                                                 BRONTILE_EXECUTABLE + "' --inspect=127.0.0.1:0 '" + app.value() +
                                                 "' 2>&1");
  EXPECT_THAT(own, HasSubstr("Debugger listening on ws://127.0.0.1:"));
  EXPECT_THAT(own, HasSubstr("\nran\n"));
}

}  // namespace
}  // namespace runtime
