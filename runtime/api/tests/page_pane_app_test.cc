// Page panes and image panes in real applications: panes that follow their window's size, their
// flags and ids, their page's life and their place among the window's views in the state file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Runs small application scripts in a real runtime process and judges them by what they print. Run
// puts a shared prelude of helpers before a test's script, starts it in the fixture's temporary
// folder and returns the exit code with both output streams. The script creates panes after the
// application is ready, moves or resizes them, logs what it finds and quits by itself. The C++
// side then looks for exact pieces of that log, so the labels in a script and the expected strings
// must change together.
class PagePaneAppTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no application starts without
  // a folder.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // The prelude declares its helpers with const at the top level, so a script that declares one of
  // those names again does not parse. The prelude's empty window-all-closed listener leaves
  // quitting to the script, which therefore has to reach app.quit().
  testing::AppOutcome Run(const std::string& script, const std::string& switches = std::string()) {
    return testing::RunAppScript(temp_.GetPath(), std::string(kPrelude) + script, switches);
  }

  // `log(...)` prints a line, `check(label, fn)` what fn answers or throws, `win(i)` the state
  // file's i-th window, `at(pane)` the pane's bounds as "x,y wxh".
  static constexpr char kPrelude[] = R"JS(
const { app, PlainWindow, PagePane, ImagePane } = require('brontile');
const fs = require('fs');
const log = (...parts) => console.log(parts.map(String).join(' '));
const check = (label, fn) => { try { const r = fn(); log(label, 'gives', r); } catch (e) { log(label, e.name + ': ' + e.message); } };
const win = (i) => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[i];
const at = (pane) => { const b = pane.getBounds(); return b.x + ',' + b.y + ' ' + b.width + 'x' + b.height; };
app.on('window-all-closed', () => {});
)JS";

  base::ScopedTempDir temp_;
};

TEST_F(PagePaneAppTest, PanesFollowTheirWindowsSize) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(() => {
  const w = new PlainWindow({ width: 800, height: 600, show: false, frame: false });
  const proportional = new PagePane({});
  proportional.setBounds({ x: 100, y: 50, width: 200, height: 100 });
  proportional.setAutoResize({ horizontal: true });
  const widening = PagePane();  // no `new`: the same
  widening.setBounds({ x: 30, y: 0, width: 300, height: 80 });
  widening.setAutoResize({ width: true });
  const left = new PagePane({});
  left.setBounds({ x: 0, y: 0, width: 100, height: 100 });
  left.setAutoResize({ horizontal: true, vertical: true });
  w.addChildView(proportional);
  w.addChildView(widening);
  w.addChildView(left);
  log('set', at(proportional), at(widening), at(left));
  w.setSize(1600, 600);
  log('wider', at(proportional), at(widening), at(left));
  w.setSize(1700, 1200);
  log('again', at(proportional), at(widening), at(left));
  const views = win(0).views;
  log('state', ['child0', 'child1', 'child2'].map((name) => { const v = views[name]; return name + ' ' + v.x + ',' + v.y + ' ' + v.width + 'x' + v.height; }).join(' | '));
  // A pane taken out no longer follows.
  w.removeChildView(widening);
  w.setSize(1800, 1200);
  log('removed', at(widening), Object.keys(win(0).views).filter((name) => name.startsWith('child')).length);
  w.destroy();
  app.quit();
});
)JS");
  // The output is streamed into the message because a script that throws early shows up here
  // first, and its error text is in one of the two streams.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("set 100,50 200x100 30,0 300x80 0,0 100x100\n"));
  // x = 1/8 and width = 1/4 of the window; the widening one grows by the window's growth; the
  // one at 0 stays there.
  EXPECT_THAT(run.out, HasSubstr("wider 200,50 400x100 30,0 1100x80 0,0 200x100\n"));
  // At 1700 wide the proportional pane's x is 1700 / 8 = 212.5, cut to 212, and its width 1700 / 4
  // = 425. The widening pane gains the 100 added since the last step, 1100 to 1200. The third pane
  // also scales its height, 100 / 600 of 1200 = 200, while the first keeps its height of 100
  // because it set no vertical flag.
  EXPECT_THAT(run.out, HasSubstr("again 212,50 425x100 30,0 1200x80 0,0 212x200\n"));
  // The state file names the children in the order they were added, and must agree with what
  // getBounds answered.
  EXPECT_THAT(run.out, HasSubstr("state child0 212,50 425x100 | child1 30,0 1200x80 | child2 0,0 212x200\n"));
  // The window grew by another 100 after the removal, so a pane still following would be 1300
  // wide. The 2 counts the child entries left in the state file.
  EXPECT_THAT(run.out, HasSubstr("removed 30,0 1200x80 2\n"));
}

TEST_F(PagePaneAppTest, FlagsIdsReadinessAndThePagesLife) {
  testing::AppOutcome run = Run(R"JS(
check('before ready', () => new PagePane({}));
app.whenReady().then(() => {
  const a = new PagePane({}), b = new PagePane();
  log('ids differ by', b.id - a.id);
  log('page type', a.page.constructor.name, a.page.getType ? a.page.getType() : '');
  const w = new PlainWindow({ width: 400, height: 300, show: false, frame: false });
  w.addChildView(a);
  a.setBounds({ x: 10, y: 20, width: 30, height: 40 });
  log('bounds', at(a));
  check('not an object', () => a.setAutoResize(5));
  check('another receiver', () => PagePane.prototype.getBounds.call(w));
  check('bad bounds', () => a.setBounds('wide'));
  const image = new ImagePane();
  check('set image', () => image.setImage(null));
  check('image on a window', () => ImagePane.prototype.setImage.call(w, null));
  check('image pane as child', () => { w.addChildView(image); return w.getChildViews().length; });
  a.setBackgroundColor('#80112233');
  // A pane whose page went is no longer kept alive: a collection takes it.
  let c = new PagePane({});
  const ref = new WeakRef(c);
  const kept = new WeakRef(new PagePane({}));
  c.page.once('destroyed', () => {
    log('page after destroy', c.page);
    c = null;
    setTimeout(() => {
      global.gc();
      setTimeout(() => { log('collected', ref.deref() === undefined, 'kept', kept.deref() !== undefined); w.destroy(); app.quit(); }, 0);
    }, 0);
  });
  c.page.destroy();
});
)JS",
                                "--js-flags=--expose-gc");
  // The script calls global.gc, which exists because of the --expose-gc switch passed to Run.
  // Without it the timer's callback would throw before it reached app.quit().
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // This check runs while the main script is still loading, ahead of the whenReady callback, so
  // the constructor has to refuse by throwing.
  EXPECT_THAT(run.out, HasSubstr("before ready Error: Cannot create a PagePane before app is ready.\n"));
  // The two panes are created back to back, so ids are expected to be handed out consecutively.
  EXPECT_THAT(run.out, HasSubstr("ids differ by 1\n"));
  EXPECT_THAT(run.out, HasSubstr("bounds 10,20 30x40\n"));
  // For this and the next two checks only the error's type is pinned, and its message may change
  // freely. The receiver check further down pins the whole message.
  EXPECT_THAT(run.out, HasSubstr("not an object TypeError"));
  EXPECT_THAT(run.out, HasSubstr("another receiver TypeError"));
  EXPECT_THAT(run.out, HasSubstr("bad bounds TypeError"));
  EXPECT_THAT(run.out, HasSubstr("set image gives undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("image on a window TypeError: Receiver is not a ImagePane object\n"));
  // The first pane was added to the window earlier, so the image pane makes two children. It shows
  // that a window takes either kind of pane.
  EXPECT_THAT(run.out, HasSubstr("image pane as child gives 2\n"));
  // The property already reads null inside the destroyed listener, so a listener cannot reach the
  // page through its pane.
  EXPECT_THAT(run.out, HasSubstr("page after destroy null\n"));
  // The script drops its own reference in the listener and collects in a later timer turn, because
  // a WeakRef holds its target until the job that made it ends. The second pane has no script
  // reference either, yet it must survive, since its page is still alive.
  EXPECT_THAT(run.out, HasSubstr("collected true kept true\n"));
}

}  // namespace
}  // namespace runtime
