// The clipboard module on an X display of the test's own: what the application writes is another
// client's to read (xclip) byte for byte, what another client puts there is the application's to
// read, in both selections, and a 4 MiB text goes through in chunks (INCR) both ways. Another
// program's 200 MiB (a selection owner of the test's own) is refused past the bound while the
// windows go on being served. A GTK application reads what the application writes, and the other way
// round. What the application leaves on the clipboard at quit stays with a clipboard manager (one of
// the test's own), and the quit never waits long for one that is silent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

// `sh(cmd)` runs a shell command and answers its output (as a Buffer with `raw`); `until(cmd,
// text)` runs it until its output is the text (xclip takes the selection after it returns, and
// serves it from a child that keeps running: its output goes nowhere, for sh to end).
constexpr char kPrelude[] = R"JS(
const { app, clipboard } = require('brontile');
const { execFile } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd, raw) => new Promise((resolve) => execFile('sh', ['-c', cmd], { encoding: raw ? 'buffer' : 'utf8', maxBuffer: 64 << 20 },
                                                           (e, out) => resolve(out)));
const until = async (cmd, text) => {
  for (let i = 0; i < 400; ++i) {
    if ((await sh(cmd)) === text) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return false;
};
const hash = (data) => crypto.createHash('sha256').update(data).digest('hex');
process.on('unhandledRejection', (e) => { log('failed', e.stack); app.exit(1); });
)JS";

class DisplayClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  testing::AppOutcome Run(const std::string& display, const std::string& script,
                          std::map<std::string, std::string> environment = {}) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, std::string(kPrelude) + script));
    environment["BRONTILE_WINDOW_STATE"] = temp_.GetPath().Append("windows.json").value();
    environment["DISPLAY"] = display;
    return testing::RunApplication(main.value(), temp_.GetPath(), environment);
  }
  base::ScopedTempDir temp_;
};

TEST_F(DisplayClipboardTest, WhatTheApplicationWritesAnotherClientReadsByteForByte) {
  VirtualXDisplay display({.width = 640, .height = 480});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!platform::x11::testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  // A PNG of one pixel.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  clipboard.write({ text: 'plain é ✓', html: '<b>bold</b> é' });
  const read = (type) => sh(`xclip -o -selection clipboard -t '${type}'`, true);
  log('text', (await read('UTF8_STRING')).toString('utf8'));
  log('latin1', (await read('STRING')).toString('latin1'));
  log('html', (await read('text/html')).toString('utf8'));
  log('bare text', (await read('text/plain')).toString('utf8'));
  log('targets', (await read('TARGETS')).toString().trim().split('\n').join(','));
  // Raw bytes under a format of the application's own, and a PNG.
  clipboard.writeBuffer('image/png', png);
  log('png', Buffer.compare(await read('image/png'), png) === 0);
  clipboard.writeBuffer('application/x-own', Buffer.from([0, 1, 2, 255]));
  log('own', (await read('application/x-own')).toString('hex'));
  // The selection buffer is PRIMARY.
  clipboard.writeText('the selection', 'selection');
  log('primary', await sh('xclip -o -selection primary'));
  // 4 MiB of text in chunks; it is still the application's own to read.
  const big = Array.from({ length: 600000 }, (_, i) => i.toString(36)).join(',').slice(0, 4 << 20);
  clipboard.writeText(big);
  const out = await read('UTF8_STRING');
  log('big', out.length === Buffer.byteLength(big), hash(out) === hash(big), clipboard.readText() === big);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("text plain é ✓\n"));
  EXPECT_THAT(run.out, HasSubstr("latin1 plain é ?\n"));
  // The HTML says its encoding, for programs that read text/html as a document.
  EXPECT_THAT(run.out, HasSubstr("html <meta charset=\"utf-8\"><b>bold</b> é\nbare text plain é ✓\n"));
  EXPECT_THAT(run.out, HasSubstr("targets TARGETS,TIMESTAMP,MULTIPLE,UTF8_STRING,text/plain;charset=utf-8,text/plain,TEXT,"
                                 "STRING,text/html\n"));
  EXPECT_THAT(run.out, HasSubstr("png true\nown 000102ff\nprimary the selection\nbig true true true\n"));
}

TEST_F(DisplayClipboardTest, WhatAnotherClientPutsThereTheApplicationReads) {
  VirtualXDisplay display({.width = 640, .height = 480});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!platform::x11::testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  // Nobody holds the selections yet.
  log('empty', JSON.stringify(clipboard.readText()), JSON.stringify(clipboard.availableFormats('selection')));
  // The application's text goes when another client takes the clipboard.
  clipboard.writeText('mine');
  const file = path.join(__dirname, 'in.txt');
  fs.writeFileSync(file, 'from xclip é');
  await sh(`xclip -i -selection clipboard < '${file}' >/dev/null 2>&1`);
  await until('xclip -o -selection clipboard', 'from xclip é');
  log('text', clipboard.readText(), JSON.stringify(clipboard.availableFormats()), clipboard.has('text/plain'));
  fs.writeFileSync(file, '<i>markup</i>');
  await sh(`xclip -i -selection clipboard -t text/html < '${file}' >/dev/null 2>&1`);
  await until('xclip -o -selection clipboard -t text/html', '<i>markup</i>');
  log('html', clipboard.readHTML(), JSON.stringify(clipboard.availableFormats()), JSON.stringify(clipboard.readText()));
  // HTML in UTF-16 with its byte-order mark, as some programs write it, and in UTF-8 behind one.
  for (const [name, bytes] of [['utf-16', Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from('<i>ünï</i> ✓', 'utf16le')])],
                               ['utf-8', Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from('<i>ünï</i> ✓')])]]) {
    fs.writeFileSync(file, bytes);
    await sh(`xclip -i -selection clipboard -t text/html < '${file}' >/dev/null 2>&1`);
    for (let i = 0; i < 400 && !clipboard.readHTML().endsWith('✓'); ++i) await new Promise((r) => setTimeout(r, 25));
    log(name, clipboard.readHTML());
    await sh(`xclip -i -selection clipboard < /dev/null >/dev/null 2>&1`);
    for (let i = 0; i < 400 && clipboard.readHTML() !== ''; ++i) await new Promise((r) => setTimeout(r, 25));
  }
  fs.writeFileSync(file, 'primary words');
  await sh(`xclip -i -selection primary < '${file}' >/dev/null 2>&1`);
  await until('xclip -o -selection primary', 'primary words');
  log('primary', clipboard.readText('selection'));
  // 4 MiB in chunks.
  const big = Array.from({ length: 600000 }, (_, i) => (i * 7).toString(36)).join(';').slice(0, 4 << 20);
  fs.writeFileSync(file, big);
  await sh(`xclip -i -selection clipboard < '${file}' >/dev/null 2>&1`);
  for (let i = 0; i < 400 && clipboard.readText().length !== big.length; ++i) await new Promise((r) => setTimeout(r, 25));
  log('big', clipboard.readText() === big);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("empty \"\" []\ntext from xclip é [\"text/plain\"] true\n"));
  EXPECT_THAT(run.out, HasSubstr("html <i>markup</i> [\"text/html\"] \"\"\nutf-16 <i>ünï</i> ✓\nutf-8 <i>ünï</i> ✓\n"));
  EXPECT_THAT(run.out, HasSubstr("primary primary words\nbig true\n"));
}

// GTK applications read the clipboard through GTK's own requests (the text as UTF8_STRING, the
// HTML as text/html bytes they take for UTF-8), and a GTK application that offers HTML does it from a
// widget that owns the selection: what each side offers, the other reads as it was written.
TEST_F(DisplayClipboardTest, AGtkApplicationReadsWhatTheApplicationWritesAndTheOtherWayRound) {
  VirtualXDisplay display({.width = 640, .height = 480});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\" "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no GTK 3 for Python (python3-gi, gir1.2-gtk-3.0)";
  testing::AppOutcome run = Run(display.name(), R"JS(
const { spawn } = require('child_process');
const gtk = (...args) => new Promise((resolve) => execFile('/usr/bin/python3', [process.env.GTK_CLIPBOARD, ...args],
    { encoding: 'utf8' }, (e, out, err) => resolve({ code: e ? e.code : 0, out, err })));
app.whenReady().then(async () => {
  clipboard.write({ text: 'plain é ✓', html: '<b>bold</b> é ✓' });
  const read = await gtk('read');
  if (read.code !== 0) log('gtk failed', read.code, read.err);
  const seen = JSON.parse(read.out);
  log('gtk text', seen.text);
  log('gtk html', seen.html, seen.rich);
  log('gtk targets', seen.targets.join(','));
  // A GTK application takes the clipboard with HTML and its text.
  const owner = spawn('/usr/bin/python3', [process.env.GTK_CLIPBOARD, 'offer', '<i>from gtk</i> ü ✓', 'gtk text ü ✓']);
  owner.stderr.on('data', (d) => process.stderr.write(d));
  await new Promise((resolve) => owner.stdout.on('data', (d) => String(d).includes('ready') && resolve()));
  log('html', clipboard.readHTML());
  log('text', clipboard.readText());
  log('formats', JSON.stringify(clipboard.availableFormats().sort()));
  // Taking the clipboard back is the GTK owner's end.
  const gone = new Promise((resolve) => owner.on('exit', (code) => resolve(code)));
  clipboard.writeText('mine again');
  log('owner gone', await gone);
  app.quit();
});
)JS",
                                {{"GTK_CLIPBOARD", GTK_CLIPBOARD}, {"NO_AT_BRIDGE", "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("gtk text plain é ✓\ngtk html <meta charset=\"utf-8\"><b>bold</b> é ✓ true\n"));
  EXPECT_THAT(run.out, HasSubstr("gtk targets MULTIPLE,STRING,TARGETS,TEXT,TIMESTAMP,UTF8_STRING,text/html,text/plain,"
                                 "text/plain;charset=utf-8\n"));
  EXPECT_THAT(run.out, HasSubstr("html <i>from gtk</i> ü ✓\ntext gtk text ü ✓\nformats [\"text/html\",\"text/plain\"]\n"
                                 "owner gone 0\n"));
}

// A page whose title changes all the time, and a main script that reads the clipboard as a second
// window has loaded (from that window's event, outside the script's own loop turns), while the owner
// holds its chunks back until the main script heard of the first page's title changing, which only a
// loop that serves that page while the read runs brings. A timer set before the read runs after it.
constexpr char kReadWhileAPageChanges[] = R"JS(
const { PageWindow } = require('brontile');
const { pathToFileURL } = require('url');
const url = (name) => pathToFileURL(path.join(__dirname, name)).href;
app.whenReady().then(async () => {
  const ticking = new PageWindow({ show: false }).page;
  await new Promise((resolve) => {
    ticking.once('load-finished', resolve);
    ticking.loadUrl(url('page.html'));
  });
  const reader = new PageWindow({ show: false }).page;
  reader.once('load-finished', () => {
    let reading = false;
    const order = [];
    ticking.on('title-updated', () => {
      if (!reading || order.includes('served')) return;
      order.push('served');
      fs.writeFileSync(process.env.HOLD, '');
    });
    setTimeout(() => order.push('timer'), 0);
    reading = true;
    const text = clipboard.readText();
    reading = false;
    order.push('read');
    setTimeout(() => {
      log('read', text.length, /^y*$/.test(text), order.join(','));
      app.quit();
    }, 20);
  });
  reader.loadUrl(url('reader.html'));
});
)JS";

// Another program offers 200 MiB in chunks, saying it has 1 byte: the read stops past 64 MiB, with an
// error, and gives the empty text; a whole 4 MiB one is read. Both while the window goes on.
TEST_F(DisplayClipboardTest, AnotherProgramsLargeTextIsRefusedPastTheBoundWhileTheWindowsGoOn) {
  VirtualXDisplay display({.width = 640, .height = 480});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"),
                              "<script>let n = 0; setInterval(() => { document.title = 'tick ' + ++n; }, 10);</script>"));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("reader.html"), "<p>reader</p>"));
  struct Case {
    const char* name;
    size_t bytes;
    uint32_t announced;
    const char* expected;
  } const kCases[] = {
      {"200 MiB", size_t{200} << 20, 1, "read 0 true served,read,timer\n"},
      {"4 MiB", size_t{4} << 20, 4u << 20, "read 4194304 true served,read,timer\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string ready = temp_.GetPath().Append(std::string("ready-") + std::to_string(c.bytes)).value();
    const std::string hold = temp_.GetPath().Append(std::string("hold-") + std::to_string(c.bytes)).value();
    // The owner serves in the background; it ends with the display.
    display.Run(std::string(INCR_SELECTION_OWNER) + " " + display.name() + " " + std::to_string(c.bytes) + " " +
                std::to_string(c.announced) + " " + ready + " " + hold + " >/dev/null 2>&1 &");
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(10000);
    ASSERT_EQ(access(ready.c_str(), F_OK), 0);
    const base::FilePath main = temp_.GetPath().Append("main.js");
    ASSERT_TRUE(base::WriteFile(main, std::string(kPrelude) + kReadWhileAPageChanges));
    testing::AppOutcome run =
        testing::RunApplication(main.value(), temp_.GetPath(),
                                {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                 {"DISPLAY", display.name()},
                                 {"HOLD", hold}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.expected)) << run.err;
    const bool refused = run.err.find("more than the 67108864 a read takes: the read is refused") != std::string::npos;
    EXPECT_EQ(refused, c.bytes > (size_t{64} << 20)) << run.err;
  }
}

// At quit the application hands the clipboard to the display's clipboard manager, which takes
// every target in one MULTIPLE request: once the application is gone its text and HTML are still
// there. A manager that never answers, or none, lets the quit go on.
TEST_F(DisplayClipboardTest, TheClipboardStaysWithTheClipboardManagerAfterTheApplicationQuits) {
  if (!platform::x11::testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  struct Case {
    const char* name;
    const char* manager;  // Its argument after the log (nullptr: no manager).
    const char* saved;    // The manager's log.
    const char* text;     // The clipboard's text after the quit.
    const char* html;
  } const kCases[] = {
      {"a manager", "", "saved UTF8_STRING:7 text/plain;charset=utf-8:7 text/plain:7 TEXT:7 STRING:6 text/html:36\n",
       "kept é", "<meta charset=\"utf-8\"><i>kept</i> é"},
      {"a silent manager", "silent", "", "", ""},
      {"no manager", nullptr, "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VirtualXDisplay display({.width = 320, .height = 240});
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    const std::string ready = temp_.GetPath().Append("manager-ready").value();
    const std::string saved = temp_.GetPath().Append("manager.log").value();
    base::DeleteFile(base::FilePath(ready));
    base::DeleteFile(base::FilePath(saved));
    if (c.manager) {
      display.Run(std::string(CLIPBOARD_MANAGER) + " " + display.name() + " " + ready + " " + saved + " " + c.manager +
                  " >/dev/null 2>&1 &");
      for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(10000);
      ASSERT_EQ(access(ready.c_str(), F_OK), 0);
    }
    testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(() => {
  clipboard.write({ text: 'kept é', html: '<i>kept</i> é' });
  log('written', clipboard.readText());
  app.quit();
});
)JS");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("written kept é\n"));
    std::string log;
    base::ReadFileToString(base::FilePath(saved), &log);
    EXPECT_EQ(log, c.saved);
    EXPECT_EQ(display.Run("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null"), c.text);
    EXPECT_EQ(display.Run("xclip -o -selection clipboard -t text/html 2>/dev/null"), c.html);
    EXPECT_EQ(run.err.find("did not take the clipboard") != std::string::npos, std::string(c.name) == "a silent manager")
        << run.err;
  }
}

}  // namespace
}  // namespace runtime
