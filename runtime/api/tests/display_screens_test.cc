// The screen module on an X display of the test's own: the displays are the server's RandR
// outputs (this Xvfb has one, the size of its screen), and a change of the work area (_NET_WORKAREA)
// is one display-changed. (This Xvfb refuses RandR changes: xrandr --fb cannot make its screen
// larger than it started nor smaller than its one output, its output takes no other mode, and
// xrandr --setmonitor adds no monitor: displays coming and going cannot be shown here.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(DisplayScreensTest, DisplaysAreTheServersScreenAndFollowItsWorkArea) {
  VirtualXDisplay display({.width = 1280, .height = 1024});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, R"JS(
const { app, makeScreen } = require('brontile');
const { execFile } = require('child_process');
const log = (...parts) => console.log(parts.map(String).join(' '));
const bounds = (r) => r.x + ',' + r.y + ' ' + r.width + 'x' + r.height;
// Nothing else keeps the script's loop running while it waits for the server.
const keepAlive = setInterval(() => {}, 1000);
// The script ends once both the output check and the change count are in, whichever comes last.
let pending = 2;
const done = () => { if (--pending === 0) app.quit(); };
app.whenReady().then(() => {
  const screen = makeScreen();
  log('displays', screen.listDisplays().map((d) => bounds(d.bounds) + ' @' + d.scaleFactor).join(' | '));
  // Each display is a RandR output's: its id is the output's.
  execFile('sh', ['-c', 'xrandr --verbose | grep -m1 Identifier'], (error, out) => {
    log('output id', screen.listDisplays()[0].id === parseInt(String(out).trim().split(/\s+/)[1], 16));
    done();
  });
  let changes = 0;
  screen.on('display-changed', (event, display, metrics) => {
    ++changes;
    log('changed', bounds(display.bounds), JSON.stringify(metrics));
    // Any second change would come before the server answers this round trip.
    execFile('xdpyinfo', () => {
      log('changes', changes);
      done();
    });
  });
  // A window manager's panel takes the bottom 24 pixels.
  execFile('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1280, 1000'], (error) => {
    if (error) { log('xprop failed', error.message); app.quit(); }
  });
});
)JS"));
  testing::AppOutcome run = testing::RunApplication(
      main.value(), temp.GetPath(),
      {{"DISPLAY", display.name()}, {"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("displays 0,0 1280x1024 @1\n"));
  EXPECT_THAT(run.out, HasSubstr("output id true\n"));
  // The output check's line may fall between these two.
  EXPECT_THAT(run.out, HasSubstr("changed 0,0 1280x1024 [\"workArea\"]\n"));
  EXPECT_THAT(run.out, HasSubstr("changes 1\n"));
}

// A screen source names the display device that shows it (the server's RandR monitor) where
// display duplication is allowed: its screenId is that display's id, the one in its source id.
TEST(DisplayScreensTest, ScreenSourcesCarryTheirDisplaysIdWhereDisplayDuplicationIsAllowed) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (display.Run("xrandr --listmonitors").empty()) GTEST_SKIP() << "the server lists no RandR monitors";
  const struct {
    const char* switches;
    bool duplicated;
  } kCases[] = {{"", true}, {"--disable-display-duplication", false}};
  for (const auto& c : kCases) {
    base::ScopedTempDir temp;
    ASSERT_TRUE(temp.CreateUniqueTempDir());
    const base::FilePath main = temp.GetPath().Append("main.js");
    ASSERT_TRUE(base::WriteFile(main, R"JS(
const { app, desktopSources } = require('brontile');
app.whenReady().then(async () => {
  const sources = await desktopSources.listSources({ windows: false, previewSize: { width: 0, height: 0 } });
  console.log('screens ' + sources.map((s) => s.id + ' ' + JSON.stringify(s.screenId)).join(', '));
  app.quit();
});
)JS"));
    testing::AppOutcome run = testing::RunApplication(
        main.value(), temp.GetPath(),
        {{"DISPLAY", display.name()}, {"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()}},
        c.switches);
    EXPECT_EQ(run.exit_code, 0) << c.switches << run.out << run.err;
    const size_t line = run.out.find("screens screen:");
    ASSERT_NE(line, std::string::npos) << c.switches << run.out << run.err;
    const std::string screen = run.out.substr(line + 15, run.out.find('\n', line) - line - 15);
    // "<display id>:0 "<screenId>"": one screen, this server's one output.
    const std::string id = screen.substr(0, screen.find(':'));
    EXPECT_EQ(screen, id + ":0 \"" + (c.duplicated ? id : std::string()) + "\"") << c.switches;
  }
}

}  // namespace
}  // namespace runtime
