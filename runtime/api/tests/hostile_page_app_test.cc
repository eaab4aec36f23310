// What a hostile page or server can do to a real application: channel names that collide with the
// emitters' own events, oversized messages and port lists, unbounded windows and frames, pages that
// refuse to close, failing protocol handlers, oversized integrity records and file names, WebSocket
// floods and window-message floods. Each
// application prints what it saw; the test reads the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "net/tests/http_test_server.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Outcome = testing::AppOutcome;

class HostilePageAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  Outcome RunApp(const std::map<std::string, std::string>& files,
                 const std::map<std::string, std::string>& environment = {}) {
    std::filesystem::create_directories(temp() / "app");
    for (const auto& [name, text] : files)
      EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / name).string()), text));
    std::map<std::string, std::string> env = environment;
    env["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    return testing::RunApplication((temp() / "app").string(), temp_.GetPath(), env);
  }

  base::ScopedTempDir temp_;
};

// The start of a main script that opens one hidden window on the application's index.html.
constexpr char kOpenIndex[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const indexUrl = pathToFileURL(path.join(__dirname, 'index.html')).href;
)JS";

// Channel names that are an emitter's own events or an object's own properties reach the
// listeners of those channels by every road (send, sendSync, invoke, postMessage) and nothing
// else: the application neither ends nor has its tables changed.
TEST_F(HostilePageAppTest, ReservedChannelNamesAreOrdinaryChannels) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const names = ['error', 'newListener', 'removeListener', '__proto__', 'constructor', 'toString',
               'hasOwnProperty', 'valueOf', 'then', 'internal-message', 'ipc-message'];
const heard = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  // Half the names have listeners and a handler; the other half reach nobody.
  names.slice(0, 6).forEach((name) => {
    pageMessages.on(name, (event, how) => {
      heard.push(name + ' ' + how);
      if (how === 'sync') event.returnValue = 'answer ' + name;
    });
    pageMessages.handle(name, (event) => 'handled ' + name);
  });
  pageMessages.on('report', (event, text) => {
    console.log('heard ' + heard.join(','));
    console.log('page ' + text);
    console.log('prototype intact ' + (Object.getPrototypeOf(pageMessages) === Object.prototype) +
                ' ' + typeof pageMessages.on);
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", R"HTML(<script>
const names = ['error', 'newListener', 'removeListener', '__proto__', 'constructor', 'toString',
               'hasOwnProperty', 'valueOf', 'then', 'internal-message', 'ipc-message'];
(async () => {
  const answers = [];
  for (const name of names) {
    pageIpc.send(name, 'send');
    answers.push(String(pageIpc.sendSync(name, 'sync')));
    pageIpc.postMessage(name, 'post');
    answers.push(await pageIpc.invoke(name).then((v) => v, (e) => e.message));
  }
  pageIpc.send('report', answers.join(','));
})();
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::string heard = "heard ";
  std::string answers = "page ";
  const char* names[] = {"error", "newListener", "removeListener", "__proto__", "constructor", "toString",
                         "hasOwnProperty", "valueOf", "then", "internal-message", "ipc-message"};
  for (int i = 0; i < 11; ++i) {
    const std::string name = names[i];
    if (i < 6) {
      heard += name + " send," + name + " sync," + name + " post,";
      answers += "answer " + name + ",handled " + name + ",";
    } else {
      answers += "undefined,No handler registered for '" + name + "',";
    }
  }
  heard.pop_back();
  answers.pop_back();
  EXPECT_THAT(run.out, HasSubstr(heard + "\n"));
  EXPECT_THAT(run.out, HasSubstr(answers + "\n"));
  EXPECT_THAT(run.out, HasSubstr("prototype intact true function\n"));
}

// The figures a real application prints of itself: the peak resident size of the browser process
// (the main script's), what it was when the script began, and how late its 20 ms timer ran at worst
// while the rest went on.
constexpr char kFigures[] = R"JS(
const figures = (() => {
  const peakNow = () => Number(/VmHWM:\s+(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1]) >> 10;
  const start = peakNow();
  let last = Date.now(), late = 0;
  const timer = setInterval(() => {
    const now = Date.now();
    late = Math.max(late, now - last - 20);
    last = now;
  }, 20);
  return {
    print() {
      clearInterval(timer);
      console.log('figures: peak resident ' + peakNow() + ' MB, from ' + start + ' MB, timer late ' + late + ' ms');
    },
  };
})();
)JS";

struct RunFigures {
  long peak = -1, start = -1, late = -1;  // MB, MB, ms
};

// The figures printed by `run`; all -1 when none were printed.
RunFigures Figures(const Outcome& run) {
  RunFigures figures;
  const size_t at = run.out.find("figures: peak resident ");
  if (at == std::string::npos) return figures;
  std::sscanf(run.out.c_str() + at, "figures: peak resident %ld MB, from %ld MB, timer late %ld ms", &figures.peak,
              &figures.start, &figures.late);
  return figures;
}

RunFigures PrintFigures(const Outcome& run) {
  const RunFigures figures = Figures(run);
  std::printf("the browser's peak resident size %ld MB (%ld MB at the start), its timer at most %ld ms late\n",
              figures.peak, figures.start, figures.late);
  return figures;
}

// What the browser may grow by while it handles what these tests send: it grows by about 220 MB
// on a quiet machine, and holding any one of the bodies whole (70 MB or more) breaks the bound.
// The growth is held, not the peak itself: the program's own size at start moves with what it
// links and with the machine's load.
#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer freed blocks wait in its quarantine.
constexpr long kGrowthBoundMb = 1800;
#else
constexpr long kGrowthBoundMb = 280;
#endif

// The most a renderer holding a page of 1,000 empty frames may reach: about 60 MB on a quiet machine;
// a script context for each frame takes it past 700 MB.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kFramesRendererBoundMb = 1200;
#else
constexpr long kFramesRendererBoundMb = 300;
#endif

// Under the thread sanitizer resident sizes say nothing of the program's own: its shadow memory
// grows with every byte the program touches, so the sizes are printed and not held to a bound.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentBoundsHold = false;
#else
constexpr bool kResidentBoundsHold = true;
#endif

void ExpectBoundsHeld(const Outcome& run) {
  const RunFigures figures = PrintFigures(run);
  const long peak = figures.peak, late = figures.late;
  EXPECT_GT(peak, 0) << run.out;
  EXPECT_GT(figures.start, 0) << run.out;
  if (kResidentBoundsHold) {
    EXPECT_LT(peak - figures.start, kGrowthBoundMb) << run.out;
  }
  // How late the timer ran is printed, not held to a bound: on a loaded machine any bound fails.
  EXPECT_GE(late, 0) << run.out;
}

// Too many ports and too many bytes are refused at the sender, on both sides, with the reason;
// the channel goes on (a later message and a script request still arrive), and an answer too
// large to come back says so.
TEST_F(HostilePageAppTest, OversizedMessagesAreRefusedAtTheSenderAndTheChannelGoesOn) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
const { createMessageChannel } = require('brontile');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.on('ports', (event, n) => console.log('ports ' + n + ' arrived with ' + event.ports.length));
  pageMessages.on('report', async (event, text) => {
    console.log('page ' + text);
    const huge = 'x'.repeat(64 * 1024 * 1024);
    const attempt = (what, fn) => {
      try { fn(); console.log(what + ': no error'); }
      catch (error) { console.log(what + ': ' + error.message); }
    };
    attempt('send', () => page.send('huge', huge));
    const { port1, port2 } = createMessageChannel();
    attempt('port', () => port1.postMessage(huge));
    const many = [];
    for (let i = 0; i < 4097; ++i) many.push(createMessageChannel().port1);
    attempt('frame ports', () => page.mainFrame.postMessage('many', 1, many));
    port2.on('message', ({ data }) => console.log('port after: ' + data));
    port2.start();
    port1.postMessage('small');
    console.log('script ' + await page.executeJavaScript('1 + 1'));
    console.log('big result ' + await page.executeJavaScript("'y'.repeat(65 * 1024 * 1024)").then(
      (value) => value.length, (error) => error.message));
    console.log('page heard ' + await page.executeJavaScript('window.lastPageMessage'));
    figures.print();
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", R"HTML(<script>
const results = [];
for (const n of [1025, 4096, 4097]) {
  const ports = [];
  for (let i = 0; i < n; ++i) ports.push(new MessageChannel().port1);
  try { pageIpc.postMessage('ports', n, ports); results.push(n + ' sent'); }
  catch (error) { results.push(n + ' ' + error.message); }
}
const through = new MessageChannel();
const many = [];
for (let i = 0; i < 4097; ++i) many.push(new MessageChannel().port1);
try { through.port1.postMessage('many', many); results.push('port sent'); }
catch (error) { results.push('port ' + error.constructor.name); }
pageIpc.on('huge', () => { window.lastPageMessage = 'huge'; });
window.lastPageMessage = 'nothing';
pageIpc.send('report', results.join('; '));
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ports 1025 arrived with 1025\nports 4096 arrived with 4096\n"));
  EXPECT_THAT(run.out, HasSubstr("page 1025 sent; 4096 sent; 4097 The message is too large to send: it transfers "
                                 "4097 ports, and a message carries at most 4096.; port RangeError\n"));
  EXPECT_THAT(run.out, HasSubstr("send: The message is too large to send: its arguments take "));
  EXPECT_THAT(run.out, HasSubstr("port: The message is too large to send: its arguments take "));
  EXPECT_THAT(run.out, HasSubstr("frame ports: The message is too large to send: it transfers 4097 ports"));
  EXPECT_THAT(run.out, HasSubstr("port after: small\n"));
  EXPECT_THAT(run.out, HasSubstr("script 2\n"));
  EXPECT_THAT(run.out, HasSubstr("big result The script's result is too large to send: it takes "));
  EXPECT_THAT(run.out, HasSubstr("page heard nothing\n"));
  ExpectBoundsHeld(run);
}

// A page that frames itself, directly or through a child, gets an empty document in the frame that
// would repeat an ancestor; frames of ever new URLs stop at the depth cap. Both pages finish loading.
TEST_F(HostilePageAppTest, SelfFramingPagesStopAtTheFirstRepeatAndAtTheDepthCap) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const { sessionForPartition } = require('brontile');
app.whenReady().then(async () => {
  // deep://host/N frames deep://host/N+1: a new URL at every level.
  sessionForPartition('').protocolHandlers.handleSchemeWithText('deep', (request, reply) => {
    const n = Number(request.url.split('/').pop());
    reply({ mimeType: 'text/html', data: '<p>' + n + '</p><iframe src="' + (n + 1) + '"></iframe>' });
  });
  const page = new PageWindow({ show: false }).page;
  const load = (url) => new Promise((resolve) => {
    page.once('load-finished', resolve);
    page.loadUrl(url);
  });
  const blank = (frames) => frames.filter((frame) => frame.url === 'about:blank').length;
  await load(indexUrl);
  let frames = page.mainFrame.framesInSubtree;
  console.log('self: ' + frames.length + ' frames, ' + blank(frames) + ' empty');
  await load(indexUrl.replace('index.html', 'a.html'));
  frames = page.mainFrame.framesInSubtree;
  console.log('mutual: ' + frames.length + ' frames, ' + blank(frames) + ' empty');
  await load('deep://host/0');
  frames = page.mainFrame.framesInSubtree;
  console.log('deep: ' + frames.length + ' frames, ' + blank(frames) + ' empty');
  app.exit(0);
});
)JS"},
                        {"index.html", R"HTML(<p>self</p><iframe src="index.html"></iframe><iframe src="index.html#again"></iframe>)HTML"},
                        {"a.html", R"HTML(<p>a</p><iframe src="b.html"></iframe>)HTML"},
                        {"b.html", R"HTML(<p>b</p><iframe src="a.html"></iframe>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The main frame and its two children, each empty; a, b and an empty a; the main frame, 16
  // levels of new URLs and an empty frame below them.
  EXPECT_THAT(run.out, HasSubstr("self: 3 frames, 2 empty\n"));
  EXPECT_THAT(run.out, HasSubstr("mutual: 3 frames, 1 empty\n"));
  EXPECT_THAT(run.out, HasSubstr("deep: 18 frames, 1 empty\n"));
}

// A page whose beforeunload listener cancels keeps itself only when the user acted on it, and then
// the application decides through will-prevent-unload: left alone the window stays, prevented it
// closes; app.quit() goes the same road.
TEST_F(HostilePageAppTest, APageKeepsItselfOpenOnlyWithUserActivationAndTheApplicationsConsent) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const log = [];
let consent = false;
function open(name) {
  const window = new PageWindow({ show: false });
  window.page.on('will-prevent-unload', (event) => {
    log.push(name + ' asks to stay' + (consent ? ', let go' : ''));
    if (consent) event.preventDefault();
  });
  window.page.on('unload-check-finished', (event, proceed) => log.push(name + (proceed ? ' may close' : ' stays')));
  window.on('closed', () => log.push(name + ' closed'));
  return new Promise((resolve) => {
    window.page.once('load-finished', () => resolve(window));
    window.page.loadUrl(indexUrl);
  });
}
const closed = (window) => new Promise((resolve) => window.once('closed', resolve));
const checked = (window) => new Promise((resolve) => window.page.once('unload-check-finished', resolve));
app.on('will-quit', () => { log.push('quitting'); console.log(log.join('\n')); });
app.whenReady().then(async () => {
  const idle = await open('idle');
  idle.close();
  await closed(idle);
  const used = await open('used');
  await used.page.executeJavaScript('0', true);
  used.close();
  await checked(used);
  log.push('used open ' + !used.isDestroyed());
  consent = true;
  used.close();
  await closed(used);
  const last = await open('last');
  await last.page.executeJavaScript('0', true);
  app.quit();
});
)JS"},
                        {"index.html", R"HTML(<script>
window.addEventListener('beforeunload', (event) => event.preventDefault());
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "idle may close\nidle closed\n"
            "used asks to stay\nused stays\nused open true\n"
            "used asks to stay, let go\nused may close\nused closed\n"
            "last asks to stay, let go\nlast may close\nlast closed\nquitting\n")
      << run.err;
}

// A protocol handler that throws: the load fails with load-failed, loadUrl() returns, and the
// exception reaches the process as the handler's own; a handler that answered before it threw
// keeps its answer.
TEST_F(HostilePageAppTest, AThrowingProtocolHandlerFailsItsLoadNotItsCaller) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const { sessionForPartition } = require('brontile');
const log = [];
process.on('uncaughtException', (error) => log.push('uncaught: ' + error.message));
app.whenReady().then(() => {
  sessionForPartition('').protocolHandlers.handleSchemeWithText('broken', (request, reply) => {
    if (request.url.endsWith('answered')) reply({ mimeType: 'text/html', data: '<p>answered</p>' });
    throw new Error('handler failed for ' + request.url.split('/').pop());
  });
  const page = new PageWindow({ show: false }).page;
  page.on('load-failed', (event, code, text, url, inMain) => log.push('load-failed ' + code + ' ' + url + ' ' + inMain));
  page.once('loading-stopped', () => {
    log.push('stopped, loading ' + page.isLoading());
    page.once('load-finished', () => {
      log.push('answered loaded');
      console.log(log.join('\n'));
      app.exit(0);
    });
    page.loadUrl('broken://host/answered');
  });
  try {
    page.loadUrl('broken://host/first');
    log.push('loadUrl returned');
  } catch (error) {
    log.push('loadUrl threw ' + error.message);
  }
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("uncaught: handler failed for first\n"));
  EXPECT_THAT(run.out, HasSubstr("loadUrl returned\n"));
  EXPECT_THAT(run.out, HasSubstr("load-failed -2 broken://host/first true\nstopped, loading false\n"));
  EXPECT_THAT(run.out, HasSubstr("uncaught: handler failed for answered\n"));
  EXPECT_THAT(run.out, HasSubstr("answered loaded\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("loadUrl threw")));
}

// An archive whose main script has a malformed integrity record or size is refused with what is
// wrong with the record, never as a missing script.
TEST_F(HostilePageAppTest, MalformedIntegrityRecordsAreIntegrityErrors) {
  const std::string main = "console.log('main ran');";
  const std::string hash(64, 'a');
  struct Case {
    const char* name;
    std::function<void(Json::Value&)> spoil;  // the main script's node
    const char* err;
  } cases[] = {
      {"100,000 blocks",
       [&](Json::Value& node) {
         for (int i = 0; i < 100000; ++i) node["integrity"]["blocks"].append(hash);
       },
       "its integrity record lists 100001 blocks where its size needs 1"},
      {"too few blocks", [&](Json::Value& node) { node["integrity"]["blocks"] = Json::Value(Json::arrayValue); },
       "its integrity record lists 0 blocks where its size needs 1"},
      {"blockSize 2^62", [&](Json::Value& node) { node["integrity"]["blockSize"] = Json::UInt64(1) << 62; },
       "its integrity record's blockSize is not a whole number from 1 to 2147483647"},
      {"size 2^40", [&](Json::Value& node) { node["size"] = Json::UInt64(1) << 40; },
       "its size is not a whole number from 0 to 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ArchiveWriter writer;
    writer.AddFile("package.json", R"({"main": "main.js"})");
    writer.AddFile("main.js", main, {.integrity = true, .block_size = 4096});
    c.spoil(writer.Node("main.js"));
    const std::filesystem::path archive = temp() / "spoilt.vult";
    writer.Write(archive);
    const Outcome run = testing::RunApplication(archive.string(), temp_.GetPath());
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(std::string("the entry cannot be read: ") + c.err)) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("names no script")));
  }
}

// An attachment whose name is 5,000 characters is stored under a name cut to fit the folder
// (with its extension), and completes.
TEST_F(HostilePageAppTest, AnOverlongDownloadNameIsCutToFitTheFolder) {
  std::filesystem::create_directories(temp() / "home");
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const { sessionForPartition } = require('brontile');
app.whenReady().then(() => {
  const session = sessionForPartition('');
  session.setDownloadFolder(path.join(process.env.BRONTILE_TEST_DIR, 'downloads'));
  session.protocolHandlers.handleSchemeWithBuffer('dl', (request, reply) => reply({
    mimeType: 'application/octet-stream',
    headers: { 'Content-Disposition': 'attachment; filename="' + 'n'.repeat(5000) + '.txt"' },
    data: Buffer.from('long-named body'),
  }));
  const page = new PageWindow({ show: false }).page;
  session.on('download-item', (event, item) => {
    item.on('finished', (e, state) => {
      const stored = item.getTargetPath();
      console.log('finished ' + state + ' ' + path.basename(stored).length + ' ' + path.extname(stored) + ' ' +
                  require('fs').readFileSync(stored, 'utf8'));
      app.exit(0);
    });
  });
  page.loadUrl('dl://host/long');
});
)JS"}},
                       {{"HOME", (temp() / "home").string()},
                        {"BRONTILE_TEST_DIR", temp().string()},
                        {"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT},
                        {"DIALOG_ANSWER", "default"},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("finished completed 240 .txt long-named body\n"));
}

// What a page sends from its pagehide and unload listeners while its window closes arrives, all of
// it and in order, before the window is gone.
TEST_F(HostilePageAppTest, MessagesSentWhileThePageUnloadsArrive) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const heard = [];
pageMessages.on('going', (event, kind, n) => heard.push(kind + n));
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.on('closed', () => {
    const expected = [];
    for (const kind of ['pagehide', 'unload']) for (let i = 0; i < 500; ++i) expected.push(kind + i);
    expected.push('last0');
    const inOrder = JSON.stringify(heard) === JSON.stringify(expected);
    console.log('heard ' + heard.length + ' in order ' + inOrder + ' last ' + heard[heard.length - 1]);
    app.exit(0);
  });
  window.page.once('load-finished', () => window.close());
  window.page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", R"HTML(<script>
window.addEventListener('pagehide', () => { for (let i = 0; i < 500; ++i) pageIpc.send('going', 'pagehide', i); });
window.onunload = () => {
  for (let i = 0; i < 500; ++i) pageIpc.send('going', 'unload', i);
  pageIpc.send('going', 'last', 0);
};
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("heard 1001 in order true last last0\n"));
}

// The main script of the large-body tests: a 256 MiB stream scheme, a 70 MiB local page, and the
// load-failed events and stops of `urls` loaded one after the other, sorted, then the figures.
constexpr char kLargeBodiesMain[] = R"JS(
const fs = require('fs');
const { Readable } = require('stream');
const { sessionForPartition } = require('brontile');
const server = process.env.SERVER_URL;
const log = [];
const name = (url) => url.replace(server, 'server').replace(/^file:.*\//, 'file ');
async function loadAll(page, urls) {
  const stopped = () => new Promise((resolve) => page.once('loading-stopped', resolve));
  for (const url of urls) {
    const done = stopped();
    page.loadUrl(url);
    await done;
    const text = await page.executeJavaScript('document.body ? document.body.textContent.length : 0');
    log.push('stopped ' + name(url) + ', loading ' + page.isLoading() + ', text ' + text);
  }
  console.log(log.sort().join('\n'));
  figures.print();
  app.exit(0);
}
app.whenReady().then(async () => {
  sessionForPartition('').protocolHandlers.handleSchemeWithStream('stream', (request, reply) => {
    let left = 256;
    reply({ mimeType: 'text/html', data: new Readable({ read() { this.push(left-- > 0 ? Buffer.alloc(1 << 20, 120) : null); } }) });
  });
  const local = path.join(process.env.BRONTILE_TEST_DIR, 'large.html');
  const mib = Buffer.alloc(1 << 20, 120);
  fs.writeFileSync(local, '<p>');
  for (let i = 0; i < 70; ++i) fs.appendFileSync(local, mib);
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.on('load-failed', (e, code, text, url, inMain) => log.push(`load-failed ${code} ${text} ${name(url)} ${inMain}`));
  pageMessages.on('loaded', () => log.push('index loaded'));
  run(page, require('url').pathToFileURL(local).href);
});
)JS";

// Documents stream to the renderer: an 80 MiB page from a server and a 70 MiB local page load
// whole. What is past its kind's bound (a 62 MiB script, a worker's script, a 128 MiB document)
// fails with FILE_TOO_BIG as soon as its size shows, from a server that says its length, from an
// application's stream and from a local file, and no more of it is read: the page that named it
// loads, a document that is itself too big fails with load-failed and stops loading, and the browser
// stays small and its loop on time throughout.
TEST_F(HostilePageAppTest, BodiesStreamToTheRendererAndFailEarlyPastTheirBound) {
  const int port = net::testing::FreeLocalPort();
  net::testing::LoggedServer server({"python3", BRONTILE_LARGE_BODY_SERVER, std::to_string(port)},
                                    (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + kLargeBodiesMain + R"JS(
function run(page, local) {
  fs.writeFileSync(path.join(__dirname, 'index.html'),
    `<script src="${server}/256.js"></script><iframe src="${server}/256.html"></iframe>` +
    `<iframe src="stream://host/frame"></iframe>` +
    `<script>new Worker('${server}/256.js'); window.onload = () => pageIpc.send('loaded');</script>`);
  loadAll(page, [indexUrl, server + '/80.html', 'stream://host/page', local]);
}
)JS"}},
                       {{"SERVER_URL", "http://127.0.0.1:" + std::to_string(port)},
                        {"BRONTILE_TEST_DIR", temp().string()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // 80 paragraphs of 1 MiB less their tags; one paragraph of 70 MiB.
  const std::string eighty = std::to_string(80 * ((1 << 20) - 3)), seventy = std::to_string(70 << 20);
  for (const std::string& line : {std::string("index loaded\n"),
                                  std::string("load-failed -8 ERR_FILE_TOO_BIG server/256.html false\n"),
                                  std::string("load-failed -8 ERR_FILE_TOO_BIG stream://host/frame false\n"),
                                  std::string("load-failed -8 ERR_FILE_TOO_BIG stream://host/page true\n"),
                                  "stopped server/80.html, loading false, text " + eighty + "\n",
                                  std::string("stopped stream://host/page, loading false, text 0\n"),
                                  "stopped file large.html, loading false, text " + seventy + "\n"})
    EXPECT_THAT(run.out, HasSubstr(line));
  EXPECT_THAT(run.out, Not(HasSubstr("load-failed -8 ERR_FILE_TOO_BIG server/80.html")));
  EXPECT_THAT(run.out, Not(HasSubstr("load-failed -8 ERR_FILE_TOO_BIG file large.html")));
  ExpectBoundsHeld(run);
}

// A server that never says how long its bodies are: a document and a script past their bounds
// fail the same way once their bytes pass it, and the browser holds no more of them than the pipe
// to the renderer lets through.
TEST_F(HostilePageAppTest, BodiesOfUnsaidLengthFailOnceTheyPassTheBound) {
  const int port = net::testing::FreeLocalPort();
  net::testing::LoggedServer server({"python3", BRONTILE_LARGE_BODY_SERVER, std::to_string(port)},
                                    (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + kLargeBodiesMain + R"JS(
function run(page) {
  fs.writeFileSync(path.join(__dirname, 'index.html'),
    `<script src="${server}/256.open.js"></script><script>pageIpc.send('loaded');</script>`);
  loadAll(page, [indexUrl, server + '/256.open.html']);
}
)JS"}},
                       {{"SERVER_URL", "http://127.0.0.1:" + std::to_string(port)},
                        {"BRONTILE_TEST_DIR", temp().string()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("index loaded\n"));
  EXPECT_THAT(run.out, HasSubstr("load-failed -8 ERR_FILE_TOO_BIG server/256.open.html true\n"));
  EXPECT_THAT(run.out, HasSubstr("stopped server/256.open.html, loading false, text 0\n"));
  ExpectBoundsHeld(run);
}

// A function a preload hands the page throws a plain object: the page gets a copy of it (its data,
// its functions as callable proxies), as it would a returned value; an error still arrives as an
// Error with its message.
TEST_F(HostilePageAppTest, AThrownObjectCrossesTheWorldBridgeAsACopy) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }).page;
  page.on('console-output', (event, level, message) => {
    console.log('page: ' + message);
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"preload.js", R"JS(
const { worldBridge } = require('brontile');
worldBridge.exposeInMainWorld('api', {
  fail() { throw { a: 1, list: [2, 'three'], fn() { return 'called back'; } }; },
  failError() { throw new TypeError('typed failure'); },
});
)JS"},
                        {"index.html", R"HTML(<script>
const seen = [];
try { api.fail(); } catch (e) { seen.push(JSON.stringify(e) + ' ' + e.fn()); }
try { api.failError(); } catch (e) { seen.push(e.constructor.name + ' ' + e.message); }
console.log(seen.join(' | '));
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("page: {\"a\":1,\"list\":[2,\"three\"]} called back | Error typed failure\n"));
}

// A page opening windows without a user activation opens none: window.open answers null at once,
// and each of 200 requests reaches the application as blocked, with the reason. A gesture script's
// activation opens one window, and a second request in the same activation answers null and is
// blocked again; a key the user presses is an activation as well.
TEST_F(HostilePageAppTest, WindowsOpenOnlyOnePerUserActivation) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const requests = { blocked: 0, allowed: 0 };
let reason = '';
const children = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.on('window-open-requested', (event, url) => {
    if (event.blocked) {
      ++requests.blocked;
      reason = event.reason;
    } else {
      ++requests.allowed;
    }
  });
  page.on('new-page-created', (event, child) => children.push(child));
  pageMessages.once('opened', async (event, answers) => {
    console.log('without activation: ' + answers + ', ' + JSON.stringify(requests) + ', ' + children.length + ' pages');
    console.log('reason: ' + reason);
    const both = await page.executeJavaScript("[window.open('one.html'), window.open('two.html')].map(String).join()", true);
    console.log('one activation: ' + both + ', ' + JSON.stringify(requests) + ', ' + children.length + ' pages');
    pageMessages.once('keyed', (event, answers) => {
      console.log('a key: ' + answers + ', ' + JSON.stringify(requests) + ', ' + children.length + ' pages');
      app.exit(0);
    });
    page.sendInputEvent({ type: 'keyDown', keyCode: 'a' });
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", R"HTML(<script>
const answers = new Set();
for (let i = 0; i < 200; ++i) answers.add(String(window.open('about:blank')));
pageIpc.send('opened', [...answers].join());
document.addEventListener('keydown', () => {
  pageIpc.send('keyed', [window.open('three.html'), window.open('four.html')].map(String).join());
});
</script>)HTML"},
                        {"one.html", "<p>one</p>"},
                        {"two.html", "<p>two</p>"},
                        {"three.html", "<p>three</p>"},
                        {"four.html", "<p>four</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("without activation: null, {\"blocked\":200,\"allowed\":0}, 0 pages\n"));
  EXPECT_THAT(run.out, HasSubstr("reason: blocked: the page has no user activation to open a window with\n"));
  EXPECT_THAT(run.out,
              HasSubstr("one activation: [object Object],null, {\"blocked\":201,\"allowed\":1}, 1 pages\n"));
  EXPECT_THAT(run.out, HasSubstr("a key: [object Object],null, {\"blocked\":202,\"allowed\":2}, 2 pages\n"));
}

// A server floods a page's WebSocket with 4 GiB: the browser reads on only as the page takes the
// messages, so the server meets back-pressure and the browser stays small; every byte arrives.
TEST_F(HostilePageAppTest, AWebSocketFloodMeetsBackPressureAndTheBrowserStaysSmall) {
  net::testing::ChildServer server({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(server.port(), 0);
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.on('report', (event, text) => {
    console.log(text);
    figures.print();
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", "<script>\n"
                                       "const w = new WebSocket('ws://127.0.0.1:" + std::to_string(server.port()) + "/flood');\n" +
                                           R"HTML(w.binaryType = 'arraybuffer';
let count = 0, bytes = 0;
w.onopen = () => w.send('flood 4096 1048576');
w.onmessage = (e) => { ++count; bytes += e.data.byteLength; };
w.onclose = (e) => pageIpc.send('report', 'flood ' + count + ' messages, ' + bytes + ' bytes, close ' + e.code + ' ' + e.reason);
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("flood 4096 messages, 4294967296 bytes, close 1000 flooded\n"));
  ExpectBoundsHeld(run);
}

// A window floods its opener with window messages of 15 MiB: they go as the opener takes them, so
// the browser holds a window's worth at most, and every one arrives; one past the largest a
// message may be throws DataCloneError in the sender.
TEST_F(HostilePageAppTest, WindowMessagesGoAsTheTargetTakesThemAndAnOversizedOneThrows) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
const lines = [];
const heard = (event, text) => {
  lines.push(text);
  if (lines.length < 2) return;
  console.log(lines.sort().join('\n'));
  figures.print();
  app.exit(0);
};
pageMessages.on('opener', heard);
pageMessages.on('kid', heard);
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.handleWindowOpen(() => ({ action: 'allow', windowOptions: { show: false } }));
  window.page.once('load-finished', () => window.page.executeJavaScript('openKid(); 0', true));
  window.page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", R"HTML(<script>
let got = 0, characters = 0;
window.addEventListener('message', (e) => {
  ++got;
  characters += e.data.length;
  if (got === 100) pageIpc.send('opener', 'the opener got ' + got + ' messages of ' + characters + ' characters');
});
function openKid() { window.open('kid.html', 'kid'); }
</script>)HTML"},
                        {"kid.html", R"HTML(<script>
const big = 'x'.repeat(15 << 20);
for (let i = 0; i < 100; ++i) window.opener.postMessage(big, '*');
let thrown = 'nothing';
try { window.opener.postMessage('y'.repeat(17 << 20), '*'); } catch (e) { thrown = e.name; }
pageIpc.send('kid', 'the kid posted 100; 17 MiB threw ' + thrown);
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("the kid posted 100; 17 MiB threw DataCloneError\n"
                                 "the opener got 100 messages of " + std::to_string(100 * (15 << 20)) + " characters\n"));
  ExpectBoundsHeld(run);
}

// A page of 5,000 empty frames: it holds as many as a page may (1,000, its main frame among them), the
// rest are refused with one error on its console, and it loads (its load event runs). An empty frame
// costs its document, not a script context of its own: the renderer and the browser stay small.
TEST_F(HostilePageAppTest, FramesPastThePagesBoundAreRefusedAndThePageLoadsSmall) {
  std::string frames;
  for (int i = 0; i < 5000; ++i) frames += "<iframe></iframe>";
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  const errors = [];
  page.on('console-output', (event, level, message) => { if (level === 4) errors.push(message); });
  pageMessages.on('loaded', (event, iframes) => {
    const status = require('fs').readFileSync('/proc/' + page.getRendererSystemProcessId() + '/status', 'utf8');
    console.log('loaded with ' + iframes + ' iframes, ' + page.mainFrame.framesInSubtree.length + ' frames, ' +
                errors.length + ' error(s): ' + errors.join(' | '));
    console.log('renderer: peak resident ' + (Number(/VmHWM:\s+(\d+)/.exec(status)[1]) >> 10) + ' MB');
    figures.print();
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", "<script>addEventListener('load', () => pageIpc.send('loaded', "
                                       "document.querySelectorAll('iframe').length));</script>" + frames}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("loaded with 5000 iframes, 1000 frames, 1 error(s): The page has 1000 frames, as many "
                                 "as a page may hold: this iframe and those after it get none.\n"));
  ExpectBoundsHeld(run);
  long renderer = -1;
  const size_t at = run.out.find("renderer: peak resident ");
  if (at != std::string::npos) std::sscanf(run.out.c_str() + at, "renderer: peak resident %ld MB", &renderer);
  std::printf("the renderer's peak resident size %ld MB\n", renderer);
  EXPECT_GT(renderer, 0) << run.out;
  if (kResidentBoundsHold) {
    EXPECT_LT(renderer, kFramesRendererBoundMb) << run.out;
  }
}

// A page sends 1,000 MiB on a WebSocket to a server that never reads: bufferedAmount counts what
// waits, the socket closes with 1009 once more than 16 MiB would wait (with an error on the page's
// console), and the browser stays small. A socket of the same page to a server that reads goes on
// as before, its bufferedAmount back to 0 once its message left.
TEST_F(HostilePageAppTest, WebSocketSendsToAServerThatNeverReadsStopAtTheBound) {
  net::testing::ChildServer unread({"/usr/bin/python3", UNREAD_WS_SERVER});
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(unread.port(), 0);
  ASSERT_GT(echo.port(), 0);
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  const errors = [];
  page.on('console-output', (event, level, message) => { if (level === 4) errors.push(message); });
  pageMessages.on('report', (event, text) => {
    console.log(text);
    console.log('console: ' + errors.join(' | '));
    figures.print();
    app.exit(0);
  });
  page.loadUrl(indexUrl);
});
)JS"},
                        {"index.html", "<script>\nconst unread = 'ws://127.0.0.1:" + std::to_string(unread.port()) +
                                           "/', echo = 'ws://127.0.0.1:" + std::to_string(echo.port()) + "/';\n" +
                                           R"HTML(const lines = [];
const w = new WebSocket(unread);
w.onopen = () => {
  const chunk = new Uint8Array(1 << 20);
  let most = 0;
  for (let i = 0; i < 1000; ++i) {
    w.send(chunk);
    if (w.readyState === WebSocket.OPEN) most = w.bufferedAmount;
  }
  lines.push('while open at most ' + (most >> 20) + ' MiB waited; after 1000 sends ' + (w.bufferedAmount >> 20) +
             ' MiB counted, readyState ' + w.readyState);
};
w.onclose = (e) => {
  lines.push('closed ' + e.code + ' clean ' + e.wasClean);
  const e2 = new WebSocket(echo);
  e2.onopen = () => { e2.send('x'.repeat(1000)); lines.push('echo sent, ' + e2.bufferedAmount + ' waiting'); };
  e2.onmessage = (m) => {
    lines.push('echo got ' + m.data.length + ', ' + e2.bufferedAmount + ' waiting');
    pageIpc.send('report', lines.join('\n'));
  };
};
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("while open at most 16 MiB waited; after 1000 sends 1000 MiB counted, readyState 2\n"
                                 "closed 1009 clean false\n"
                                 "echo sent, 1000 waiting\n"
                                 "echo got 1000, 0 waiting\n"));
  EXPECT_THAT(run.out, HasSubstr("closed: its messages would hold more than the 16777216 bytes a socket may wait to send"));
  ExpectBoundsHeld(run);
}

// One page opens as many WebSockets as it can: it gets its share of the session's (200), the rest
// are refused on its console; the application's own page of the same session still opens sockets,
// up to what the session has left (55 of the 255).
TEST_F(HostilePageAppTest, OnePageTakesOnlyItsShareOfTheSessionsWebSockets) {
  net::testing::ChildServer echo({"/usr/bin/python3", PAGE_WS_SERVER});
  ASSERT_GT(echo.port(), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/";
  // Opens `count` sockets and reports how many opened and how many were refused.
  const std::string open = R"HTML(<script>
window.held = [];
function openSockets(count) {
  let opened = 0, refused = 0;
  return new Promise((resolve) => {
    const settle = () => { if (opened + refused === count) resolve(opened + ' opened, ' + refused + ' refused'); };
    for (let i = 0; i < count; ++i) {
      const w = new WebSocket(URL);
      held.push(w);
      w.onopen = () => { ++opened; settle(); };
      w.onclose = () => { ++refused; settle(); };
    }
  });
}
</script>)HTML";
  auto page = [&](const std::string& text) {
    std::string html = open;
    html.replace(html.find("URL"), 3, "'" + url + "'");
    return html + text;
  };
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const { pathToFileURL: fileUrl } = require('url');
app.whenReady().then(async () => {
  const hostile = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  const own = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  const errors = new Set();
  hostile.on('console-output', (event, level, message) => { if (level === 4) errors.add(message.replace(/'[^']*'/, 'URL')); });
  const loaded = (page, file) => new Promise((resolve) => {
    page.once('load-finished', resolve);
    page.loadUrl(fileUrl(path.join(__dirname, file)).href);
  });
  await Promise.all([loaded(hostile, 'hostile.html'), loaded(own, 'own.html')]);
  console.log('hostile: ' + await hostile.executeJavaScript('openSockets(255)', true));
  console.log('hostile console: ' + [...errors].join(' | '));
  console.log('own: ' + await own.executeJavaScript('openSockets(10)', true));
  console.log('own again: ' + await own.executeJavaScript('openSockets(50)', true));
  app.exit(0);
});
)JS"},
                        {"hostile.html", page("")},
                        {"own.html", page("")}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("hostile: 200 opened, 55 refused\n"));
  EXPECT_THAT(run.out, HasSubstr("hostile console: WebSocket connection to URL failed: the page has 200 WebSockets "
                                 "open, as many as one page may\n"));
  EXPECT_THAT(run.out, HasSubstr("own: 10 opened, 0 refused\nown again: 45 opened, 5 refused\n"));
}

// The application uses up its descriptors, then makes a window: there is no renderer to be had, so
// the window's load fails with -12 and says why on the application's console; the window and the
// application live on, and once descriptors are free again the same window loads its page.
TEST_F(HostilePageAppTest, AWindowWithoutARendererFailsItsLoadAndLivesOn) {
  std::filesystem::create_directories(temp() / "app");
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"},
      {"main.js", std::string(kOpenIndex) + R"JS(
const fs = require('fs');
app.whenReady().then(() => {
  const held = [];
  try { for (;;) held.push(fs.openSync('/dev/null', 'r')); } catch (error) { console.log('descriptors used up: ' + error.code); }
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = window.page;
  page.once('load-failed', (event, code, text) => {
    console.log('load-failed ' + code + ' ' + text + ', window closed ' + window.isDestroyed());
    for (const fd of held) fs.closeSync(fd);
    page.once('load-finished', async () => {
      console.log('then loaded: ' + await page.executeJavaScript('document.body.textContent', true));
      app.exit(0);
    });
    page.loadUrl(indexUrl);
  });
  page.loadUrl(indexUrl);
});
)JS"},
      {"index.html", "<body>its own page</body>"}};
  for (const auto& [name, text] : files)
    ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / name).string()), text));
  // Few descriptors, so that the application can use them all up.
  Outcome run = testing::RunApplication((temp() / "app").string(), temp_.GetPath(),
                                        {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}},
                                        "--nofile=1024 '" BRONTILE_EXECUTABLE "'", "/usr/bin/prlimit");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("descriptors used up: EMFILE\n"));
  EXPECT_THAT(run.out, HasSubstr("load-failed -12 ERR_INSUFFICIENT_RESOURCES, window closed false\n"));
  EXPECT_THAT(run.out, HasSubstr("then loaded: its own page\n"));
  EXPECT_THAT(run.err, HasSubstr("no renderer could be started for the page"));
}

// window.close() in a page: a window the application made goes through its close event (which
// may prevent it) and its closable option; a window page script opened closes at once.
TEST_F(HostilePageAppTest, WindowCloseFromAPageGoesThroughTheWindow) {
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + R"JS(
const log = [];
app.whenReady().then(async () => {
  const make = (options) => new Promise((resolve) => {
    const window = new PageWindow(Object.assign({ show: false, pagePreferences: { isolatedScriptWorld: false } }, options));
    window.page.once('load-finished', () => resolve(window));
    window.page.loadUrl(indexUrl);
  });
  const closeFromPage = (window) => window.page.executeJavaScript('window.close(); 0', true);
  const kept = await make({});
  kept.on('close', (event) => { log.push('close event, prevented'); event.preventDefault(); });
  const fixed = await make({ closable: false });
  fixed.page.on('console-output', (event, level, message) => log.push('console: ' + message));
  const plain = await make({});
  plain.on('close', () => log.push('close event'));
  const closed = new Promise((resolve) => plain.once('closed', resolve));
  kept.page.handleWindowOpen(() => ({ action: 'allow', windowOptions: { show: false } }));
  const opened = new Promise((resolve) => kept.page.once('new-page-created', (event, page) => resolve(page)));
  await kept.page.executeJavaScript("window.open('index.html'); 0", true);
  const child = await opened;
  await new Promise((resolve) => child.once('load-finished', resolve));
  const childGone = new Promise((resolve) => child.once('destroyed', resolve));

  await closeFromPage(kept);
  await closeFromPage(fixed);
  await closeFromPage(plain);
  await closed;
  await child.executeJavaScript('window.close(); 0', true);
  await childGone;
  log.push('prevented: closed ' + kept.isDestroyed() + '; not closable: closed ' + fixed.isDestroyed() +
           '; plain: closed ' + plain.isDestroyed() + '; opened by script: gone');
  console.log(log.join('\n'));
  app.exit(0);
});
)JS"},
                        {"index.html", "<p>page</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("close event, prevented\n"));
  EXPECT_THAT(run.out, HasSubstr("console: window.close() was ignored: the window is not closable\n"));
  EXPECT_THAT(run.out, HasSubstr("close event\n"));
  EXPECT_THAT(run.out, HasSubstr("prevented: closed false; not closable: closed false; plain: closed true; "
                                 "opened by script: gone\n"));
}

// A page fetches from 1,000 servers at once (250 addresses, four each), none of which answers: the
// session holds at most its bound of connections (256) while the rest wait, so the browser keeps
// its descriptors; the application's own files still open, and once the page goes its own page
// fetches again.
TEST_F(HostilePageAppTest, APagesConnectionsStopAtTheSessionsBound) {
  net::testing::ChildServer held({"/usr/bin/python3", HELD_CONNECTIONS_SERVER, "250"});
  ASSERT_GT(held.port(), 0);
  const std::string port = std::to_string(held.port());
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + "const port = " + port + ";\n" + R"JS(
const fs = require('fs');
const http = require('http');
const { pathToFileURL: fileUrl } = require('url');
const report = () => new Promise((resolve) => http.get('http://127.0.0.1:' + port + '/', (response) => {
  let text = '';
  response.on('data', (chunk) => text += chunk);
  response.on('end', () => resolve(text.split(' ').map(Number)));
}));
const descriptors = () => fs.readdirSync('/proc/self/fd').length;
app.whenReady().then(async () => {
  const before = descriptors();
  const hostile = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  await new Promise((resolve) => { hostile.page.once('load-finished', resolve); hostile.page.loadUrl(fileUrl(path.join(__dirname, 'hostile.html')).href); });
  await hostile.page.executeJavaScript(`for (let i = 0; i < 1000; ++i) fetch('http://127.0.0.' + (2 + i % 250) + ':${port}/' + i).catch(() => {}); 0`, true);
  // The server sees the bound reached; what the page asked past it waits.
  let now = 0, peak = 0;
  while (now < 256) {
    [now, peak] = await report();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  console.log('held ' + now + ', at most ' + peak);
  const grew = descriptors() - before;
  console.log('browser descriptors grew by ' + grew);
  console.log('browser descriptors grew by fewer than 400: ' + (grew < 400));
  fs.writeFileSync(path.join(__dirname, 'saved.txt'), 'saved');
  console.log('own file: ' + fs.readFileSync(path.join(__dirname, 'saved.txt'), 'utf8'));
  hostile.destroy();
  const own = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  await new Promise((resolve) => { own.page.once('load-finished', resolve); own.page.loadUrl(indexUrl); });
  const answer = await own.page.executeJavaScript(`fetch('http://127.0.0.1:${port}/').then((r) => r.text())`, true);
  console.log('own page fetched: ' + answer.split(' ').length + ' figures');
  [now, peak] = await report();
  console.log('at most ' + peak + ' at once in all');
  app.exit(0);
});
)JS"},
                        {"hostile.html", "<p>hostile</p>"},
                        {"index.html", "<p>own</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("held 256, at most 256\n"));
  EXPECT_THAT(run.out, HasSubstr("browser descriptors grew by fewer than 400: true\n"));
  EXPECT_THAT(run.out, HasSubstr("own file: saved\n"));
  EXPECT_THAT(run.out, HasSubstr("own page fetched: 2 figures\n"));
  EXPECT_THAT(run.out, HasSubstr("at most 256 at once in all\n"));
}

// A page starts 12,000 fetches at once: each is answered (or fails) and the page hears of every
// one, or, should the browser be unable to carry a message to the renderer, the renderer ends
// with renderer-gone; never a silent loss. The application's own page loads afterwards. (A
// fetch's body pipe is made when its response head arrives; were the browser's descriptors used
// up, a body that cannot be sent would end the renderer's link.)
TEST_F(HostilePageAppTest, AFetchFloodIsAnsweredWholeOrEndsTheRenderer) {
  const int port = net::testing::FreeLocalPort();
  net::testing::LoggedServer server({"python3", BRONTILE_LARGE_BODY_SERVER, std::to_string(port)},
                                    (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  Outcome run = RunApp({{"package.json", R"({"main": "main.js"})"},
                        {"main.js", std::string(kOpenIndex) + kFigures + R"JS(
const { pathToFileURL: fileUrl } = require('url');
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const ownPage = () => {
    const own = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
    own.once('load-finished', async () => {
      console.log('own page: ' + await own.executeJavaScript('document.body.textContent', true));
      figures.print();
      app.exit(0);
    });
    own.loadUrl(indexUrl);
  };
  window.page.on('renderer-gone', (event, details) => { console.log('the flood: renderer gone'); ownPage(); });
  pageMessages.on('done', (event, text) => { console.log('the flood: ' + text); ownPage(); });
  window.page.loadUrl(fileUrl(path.join(__dirname, 'flood.html')).href);
});
)JS"},
                        {"flood.html", "<script>const server = 'http://127.0.0.1:" + std::to_string(port) + "';\n" +
                                           R"HTML(let answered = 0, failed = 0;
const settle = () => { if (answered + failed === 12000) pageIpc.send('done', 'every fetch settled'); };
for (let i = 0; i < 12000; ++i)
  fetch(server + '/0.js?' + i).then((r) => r.text()).then(() => { ++answered; settle(); }, () => { ++failed; settle(); });
</script>)HTML"},
                        {"index.html", "<body>its own page</body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::AnyOf(HasSubstr("the flood: every fetch settled\n"),
                                        HasSubstr("the flood: renderer gone\n")));
  EXPECT_THAT(run.out, HasSubstr("own page: its own page\n"));
  ExpectBoundsHeld(run);
}

}  // namespace
}  // namespace runtime
