// The main script's prelude and the run of the display tests that drive a page with xdotool on an
// Xvfb of the test's own (keys, pointer, editing): the application is main.js (the prelude and
// the test's script), preload.js and its pages in a folder of the test's.
#ifndef BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_SCRIPT_H_
#define BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_SCRIPT_H_

#include <map>
#include <string>

#include "base/files/file_util.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime::testing {

// `log(...)` prints its parts on a line; `sh(cmd)` runs a shell command (a promise of its output);
// `until(test)` asks the test again until it holds (for ten seconds at the most) and answers its
// last answer; `xid(title)` waits for the viewable X window of that title. A rejection nobody
// handles fails the run.
//
// The page's preload reports what it sees with "seen" and answers the marker key (F12) with "mark"
// (with a state text where it gives one). `mark(command, marker)` runs the shell command, then the
// one that presses the marker, and answers what the page reported meanwhile (and after " | " the
// state, where the page gives one); `act(id, command)` activates the window before each. `openPage(options, page)` makes a window
// (at 40,40, 400 x 300 unless the options say otherwise) with preload.js as its page script, which
// keeps its title, and answers it once the page (index.html when not named) said "ready".
//
// `pageTools(w, id)`, for a page window and its X window: `js(code)` runs code in its page;
// `settle(code, test)` runs it again (for five seconds at the most) until its answer passes `test`,
// and answers the last answer; `rect(selector)` is an element's box in the view; `click(x, y)`
// clicks the window there; `capture()` answers `(x, y) => pixel` (ARGB in hex) of the window's
// page as it is now; `pixelUntil(x, y, test)` captures again until that pixel passes `test`.
inline constexpr char kDisplayPagePrelude[] = R"JS(
const { app, PageWindow, Menu, pageMessages } = require('brontile');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); ++i) await new Promise((r) => setTimeout(r, 25));
  return test();
};
const xid = async (title) => {
  for (let i = 0; i < 400; ++i) {
    const out = await sh(`xdotool search --name '^${title}$'`);
    if (/^\d+/.test(out) && (await sh('xwininfo -id ' + out.trim())).includes('IsViewable')) return out.trim();
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('no X window titled ' + title);
};
process.on('unhandledRejection', (e) => { log('failed', e.stack); app.exit(1); });
let seen = [];
pageMessages.on('seen', (event, text) => seen.push(text));
let marked = null;
pageMessages.on('mark', (event, state) => { if (marked) marked(state); });
const mark = async (command, marker) => {
  await sh(command);
  const done = new Promise((r) => { marked = r; });
  await sh(marker);
  const state = await done;
  const out = seen.join(' ') + (state === undefined ? '' : ' | ' + state);
  seen = [];
  return out;
};
const activate = (id) => `xdotool windowactivate --sync ${id} 2>/dev/null; `;
const act = (id, command) => mark(activate(id) + command, activate(id) + 'xdotool key F12');
const pageTools = (w, id) => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const js = (code) => w.page.executeJavaScript(code);
  const settle = async (code, test) => {
    let value;
    for (let i = 0; i < 200; ++i) {
      value = await js(code);
      if (test(value)) break;
      await pause(25);
    }
    return value;
  };
  const rect = async (selector) =>
    JSON.parse(await js(`JSON.stringify(document.querySelector('${selector}').getBoundingClientRect())`));
  const click = (x, y) => sh(activate(id) + `xdotool mousemove --window ${id} ${Math.round(x)} ${Math.round(y)} click 1`);
  const capture = async () => {
    const image = await w.page.capturePage();
    const { width } = image.dimensions();
    const pixels = image.readPixels({ scaleFactor: 1 });
    return (x, y) => pixels.readUInt32LE((y * width + x) * 4).toString(16);
  };
  const pixelUntil = async (x, y, test) => {
    let pixel;
    for (let i = 0; i < 200; ++i) {
      pixel = (await capture())(x, y);
      if (test(pixel)) break;
      await pause(25);
    }
    return pixel;
  };
  return { js, settle, rect, click, capture, pixelUntil };
};
const openPage = async (options, page = 'index.html') => {
  const w = new PageWindow(Object.assign({ x: 40, y: 40, width: 400, height: 300,
                                           pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }, options));
  // The window keeps its title.
  w.on('page-title-updated', (event) => event.preventDefault());
  const ready = new Promise((r) => pageMessages.once('ready', r));
  w.page.loadUrl(pathToFileURL(path.join(__dirname, page)).href);
  await ready;
  return w;
};
)JS";

// Writes main.js (the prelude, then `script`), preload.js and `files` (name -> text: the pages)
// into `dir` and runs the application on the display, the window model's state in
// dir/windows.json; `environment` adds to that.
inline AppOutcome RunDisplayPage(const base::FilePath& dir, const std::string& display, const std::string& script,
                                 const std::string& preload, const std::map<std::string, std::string>& files,
                                 const std::map<std::string, std::string>& environment = {}) {
  const base::FilePath main = dir.Append("main.js");
  EXPECT_TRUE(base::WriteFile(main, std::string(kDisplayPagePrelude) + script));
  EXPECT_TRUE(base::WriteFile(dir.Append("preload.js"), preload));
  for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(dir.Append(name), text));
  std::map<std::string, std::string> env = environment;
  env["BRONTILE_WINDOW_STATE"] = dir.Append("windows.json").value();
  env["DISPLAY"] = display;
  return RunApplication(main.value(), dir, env);
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_SCRIPT_H_
