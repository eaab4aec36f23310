// Page script against the document in real applications: a to-do list built with the DOM and
// clicked through sendInputEvent, document.title raising page-title-updated and the window's
// title, history.pushState and navigateBack firing popstate, and a hostile page that leaves the
// application and its other pages working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Drives real applications whose pages are written to disk by the test, and checks what page
// script and main script see of each other. Run stores the pages beside the application, then
// starts the prelude and the test's script there. The script opens windows with open, which
// resolves once the page has loaded, evaluates code in the page with run, and logs the results.
// The tests compare those log lines with strings worked out in C++, so a changed log label or page
// needs its expected text changed too.
class PagePlatformAppTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so pages of one test cannot be found by another.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  testing::AppOutcome Run(const std::string& script, const std::map<std::string, std::string>& pages) {
    // The pages must be on disk before the application starts, since open builds their path from
    // __dirname. EXPECT is used because the fatal ASSERT forms return without a value and do not
    // compile in a function that returns one.
    for (const auto& [name, text] : pages) EXPECT_TRUE(base::WriteFile(temp_.GetPath().Append(name), text));
    return testing::RunAppScript(temp_.GetPath(), std::string(kPrelude) + script, std::string());
  }

  // `open(file, options)`: a window on a page of the test's, resolved once the page has loaded;
  // `run(page, code)` the page's completion value.
  static constexpr char kPrelude[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const win = (i) => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[i];
const open = (file, options = {}) => {
  const window = new PageWindow({ show: false, ...options });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, file)).href);
  return new Promise((resolve) => window.page.once('load-finished', () => resolve(window)));
};
const run = (page, code) => page.executeJavaScript(code);
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
app.on('window-all-closed', () => {});
)JS";

  // Holds both the pages and the running application's folder, so it has to live until Run has
  // returned. Its destructor removes the folder.
  base::ScopedTempDir temp_;
};

// Items are built with createElement and append, with no white space between the nodes, which is
// why the expected HTML has none either. The add handler trims the entry, ignores a blank one and
// clears the field in both cases. The count under the list takes the items without the done class
// and is written again after an addition or a toggle.
constexpr char kTodoPage[] = R"HTML(<!doctype html>
<title>To do</title>
<input id=entry><button id=add>Add</button>
<ul id=list></ul>
<p>Left: <span id=left>0</span></p>
<script>
const list = document.getElementById('list');
const update = () => {
  document.getElementById('left').textContent = String(list.querySelectorAll('li.item:not(.done)').length);
};
const add = (text) => {
  const item = document.createElement('li');
  item.classList.add('item');
  const label = document.createElement('span');
  label.textContent = text;
  const toggle = document.createElement('button');
  toggle.className = 'toggle';
  toggle.textContent = 'done';
  toggle.addEventListener('click', (event) => {
    event.currentTarget.closest('li').classList.toggle('done');
    update();
  });
  item.append(label, toggle);
  list.appendChild(item);
  update();
};
document.getElementById('add').addEventListener('click', () => {
  const entry = document.getElementById('entry');
  if (entry.value.trim()) add(entry.value.trim());
  entry.value = '';
});
</script>
)HTML";

// What the list's HTML must be for `items`, those in `done` toggled (text escaped as written).
std::string ListHtml(const std::vector<std::string>& items, const std::vector<bool>& done) {
  // done is read at the same index as items without a bounds check, so it must be at least as
  // long.
  std::string html;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string text;
    // Only the ampersand is escaped, so "bread & jam" becomes "bread &amp; jam". An item with an
    // angle bracket would need more cases here, because innerHTML escapes those in text as well.
    for (char c : items[i]) text += c == '&' ? std::string("&amp;") : std::string(1, c);
    // The order of the classes matters: the page adds item when it creates the element and done at
    // a later click, so a toggled one reads "item done".
    html += std::string("<li class=\"item") + (done[i] ? " done" : "") + "\"><span>" + text +
            "</span><button class=\"toggle\">done</button></li>";
  }
  return html;
}

TEST_F(PagePlatformAppTest, AToDoListBuiltAndClickedThroughInputEvents) {
  // The same three strings are typed by the script below, one char event per character, and must
  // be kept equal to these. The ampersand is there to tell the text of an item from its HTML.
  const std::vector<std::string> items = {"milk", "bread & jam", "eggs"};
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const w = await open('todo.html');
  const page = w.page;
  const click = async (selector) => {
    await run(page, `document.querySelector(${JSON.stringify(selector)}).focus()`);
    // At the middle of the element: the mouse's events go to the element under their point.
    const [x, y] = JSON.parse(await run(page, `(() => { const r = document.querySelector(${JSON.stringify(selector)})` +
      '.getBoundingClientRect(); return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]); })()'));
    page.sendInputEvent({ type: 'mouseDown', x, y, button: 'left', clickCount: 1 });
    page.sendInputEvent({ type: 'mouseUp', x, y, button: 'left', clickCount: 1 });
  };
  for (const item of ['milk', 'bread & jam', 'eggs']) {
    await run(page, "document.getElementById('entry').focus()");
    for (const ch of item) page.sendInputEvent({ type: 'char', keyCode: ch });
    await click('#add');
  }
  await click('#list li:nth-child(2) .toggle');
  const state = await run(page, `(() => {
    const list = document.getElementById('list');
    const copy = document.createElement('ul');
    copy.innerHTML = list.innerHTML;
    return JSON.stringify({
      items: list.querySelectorAll('li').length,
      done: list.querySelectorAll('li.done').length,
      left: document.getElementById('left').textContent,
      entry: document.getElementById('entry').value,
      labels: Array.from(list.querySelectorAll('li > span'), (s) => s.textContent),
      html: list.innerHTML,
      roundTrip: copy.innerHTML === list.innerHTML && copy.children.length === list.children.length,
    });
  })()`);
  log('state', state);
  app.quit();
});
)JS",
                                {{"todo.html", kTodoPage}});
  // Fatal, since the log lines compared below mean little if the application ended badly.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The script clicks the toggle of li:nth-child(2), counted from 1, which is index 1 here.
  const std::string html = ListHtml(items, {false, true, false});
  std::string quoted;
  // The page returns its state through JSON.stringify, so the quotes within the HTML arrive with a
  // backslash: class="item" is printed as class=\"item\". Nothing else in this HTML needs escaping
  // in JSON.
  for (char c : html) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  // One of three items is done, which leaves 2, a string because it is read from textContent. The
  // entry is empty because the add handler cleared it after the last item. The labels show the
  // plain ampersand where the HTML has the escaped one, and roundTrip tells that parsing the HTML
  // again gives the same HTML and as many children.
  EXPECT_THAT(run.out, HasSubstr("state {\"items\":3,\"done\":1,\"left\":\"2\",\"entry\":\"\",\"labels\":[\"milk\","
                                 "\"bread & jam\",\"eggs\"],\"html\":\"" + quoted + "\",\"roundTrip\":true}\n"))
      << run.err;
}

TEST_F(PagePlatformAppTest, TitleAndHistoryFromPageScript) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const titles = [];
  const w = await open('page.html', { title: 'window' });
  w.on('page-title-updated', (event, title, explicitlySet) => titles.push(title + ' ' + explicitlySet));
  const kept = await open('page.html', { title: 'mine' });
  kept.on('page-title-updated', (event) => event.preventDefault());
  await turn();
  log('first', win(0).title, w.page.getTitle());
  await run(w.page, "document.title = 'after'");
  await run(kept.page, "document.title = 'after'");
  await run(w.page, "document.querySelector('title').textContent = 'again'");
  await turn();
  log('titles', titles.join(','), 'window', win(0).title, 'kept', win(1).title, kept.page.getTitle());

  await run(w.page, `
    window.popped = [];
    addEventListener('popstate', (e) => popped.push(JSON.stringify(e.state) + ' ' + location.search));
    history.pushState({ step: 1 }, '', '?step=1');
    history.pushState({ step: 2 }, '', '?step=2');
  `);
  const navigated = [];
  w.page.on('in-page-navigated', (event, url) => navigated.push(new URL(url).search));
  log('back possible', w.page.canNavigateBack());
  const moved = new Promise((resolve) => w.page.once('in-page-navigated', resolve));
  w.page.navigateBack();
  await moved;
  log('popped', await run(w.page, "popped.join(',') + ' ' + JSON.stringify(history.state) + ' ' + location.search"));
  log('navigated', navigated.join(','));
  app.quit();
});
)JS",
                                {{"page.html", "<title>before</title><p>text</p>"}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The window was created with the title "window", so this shows that the page's title has
  // replaced it by the time the page is loaded and a turn has passed.
  EXPECT_THAT(run.out, HasSubstr("first before before\n"));
  // The kept window took the page's first title before its listener came, and no later one.
  EXPECT_THAT(run.out, HasSubstr("titles after true,again true window again kept before after\n"));
  // Both pushState calls added a history entry without loading anything, and those entries alone
  // make going back possible.
  EXPECT_THAT(run.out, HasSubstr("back possible true\n"));
  // The page stood at step 2, so one step back lands on step 1. pushState itself fires no
  // popstate, hence a single entry in the list. The first half was recorded inside the listener
  // and the second read afterwards, so state and address are already the new ones when popstate
  // fires.
  EXPECT_THAT(run.out, HasSubstr("popped {\"step\":1} ?step=1 {\"step\":1} ?step=1\n"));
  // The listener was added after the two pushes, so it sees the step back alone. The script
  // subscribes to the event before it calls navigateBack and so cannot miss it.
  EXPECT_THAT(run.out, HasSubstr("navigated ?step=1\n"));
}

// A page that nests deeply and parses a huge string: it ends with a bounded tree or an error,
// while the application and another page go on.
TEST_F(PagePlatformAppTest, AHostilePageLeavesTheOthersWorking) {
  // The div elements are never closed, so by the markup each one lies inside the one before it and
  // the word "bottom" inside the last.
  std::string deep = "<title>deep</title><body>";
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "bottom";
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const hostile = await open('deep.html');
  const other = await open('calm.html');
  log('deep', await run(hostile.page, `(() => {
    let most = 0;
    const all = document.querySelectorAll('div');
    for (const e of [all[all.length - 1], all[0]]) { let d = 0; for (let at = e.parentNode; at; at = at.parentNode) ++d; most = Math.max(most, d); }
    const huge = (() => { try { document.body.innerHTML = '<div>'.repeat(10 * 1024 * 1024); return 'parsed'; } catch (e) { return e.name; } })();
    return [all.length, most <= 512, document.body.textContent.endsWith('bottom'), huge].join(' ');
  })()`));
  log('calm', await run(other.page, "document.querySelector('p').textContent"));
  app.quit();
});
)JS",
                                {{"deep.html", deep}, {"calm.html", "<p>still here</p>"}});
  // The exit code covers the application as a whole: had the deep page brought it down, the script
  // would not have reached app.quit().
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // All 100000 elements exist, yet the first and the last have at most 512 ancestors, so the
  // parser stops nesting at some depth and keeps the elements. The second string is 5 characters
  // repeated 10 * 1024 * 1024 times, 52428800 in all, and is refused with an exception. The text
  // is read after that refusal, so its ending in "bottom" also shows that the failed assignment
  // left the old content in place.
  EXPECT_THAT(run.out, HasSubstr("deep 100000 true true NotSupportedError\n"));
  // This page was loaded before the deep one was put to work and is asked afterwards, so its
  // answer shows that it still runs script.
  EXPECT_THAT(run.out, HasSubstr("calm still here\n"));
}

}  // namespace
}  // namespace runtime
