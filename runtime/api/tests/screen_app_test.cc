// The screen module of a real application: displays come from the file BRONTILE_DISPLAYS names,
// and the script's rewrites of it (as any other program's would) become display events on every
// screen object.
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

// Three rewrites, each once both screens heard of the one before: a second display at scale 1.5
// is connected; the first display's work area and scale change; the second is disconnected.
constexpr char kScreenMain[] = R"JS(
const { app, makeScreen } = require('brontile');
const fs = require('fs');
const file = process.env.BRONTILE_DISPLAYS;
const out = [];
try { out.push('early: ' + makeScreen()); } catch (e) { out.push('early: ' + e.message); }
const first = { id: 1, bounds: { x: 0, y: 0, width: 1920, height: 1080 } };
const second = { id: 2, bounds: { x: 1920, y: 0, width: 1280, height: 720 }, scaleFactor: 1.5, rotation: 90 };
const rewrite = (displays) => {
  fs.writeFileSync(file + '.new', JSON.stringify(displays));
  fs.renameSync(file + '.new', file);
};
const round = (p) => JSON.stringify(Object.fromEntries(Object.entries(p).map(([k, v]) => [k, +v.toFixed(3)])));
// Nothing else keeps the script's loop running while it waits for the file's events.
const keepAlive = setInterval(() => {}, 1000);
app.whenReady().then(() => {
  const screens = [makeScreen(), makeScreen()];
  out.push('apart: ' + (screens[0] !== screens[1]) + ' ' + screens[0].constructor.name);
  out.push('start: ' + JSON.stringify(screens[0].listDisplays().map((d) => [d.id, d.bounds, d.scaleFactor])));
  const heard = [[], []];
  const phases = [
    () => rewrite([first, second]),
    () => rewrite([{ ...first, workArea: { x: 0, y: 0, width: 1920, height: 1040 }, scaleFactor: 2 }, second]),
    () => rewrite([{ ...first, workArea: { x: 0, y: 0, width: 1920, height: 1040 }, scaleFactor: 2 }]),
  ];
  let phase = 0;
  const step = () => {
    if (heard[0].length < phase || heard[1].length < phase) return;
    if (phase === 1) {
      const s = screens[0];
      out.push('list: ' + s.listDisplays().map((d) => d.id + '@' + d.scaleFactor + 'r' + d.rotation).join(' '));
      const physical = s.logicalToPhysicalPoint({ x: 2000, y: 100 });
      out.push('points: ' + JSON.stringify(physical) + ' ' + round(s.physicalToLogicalPoint(physical)) + ' ' +
               round(s.physicalToLogicalPoint({ x: 2041, y: 151 })) + ' ' +
               JSON.stringify(s.logicalToPhysicalPoint({ x: 10.4, y: 20.6 })));
      const rect = s.logicalToPhysicalRect(null, { x: 2000, y: 100, width: 100, height: 50 });
      out.push('rects: ' + JSON.stringify(rect) + ' ' + JSON.stringify(s.physicalToLogicalRect(undefined, rect)));
      out.push('nearest: ' + s.displayNearestPoint({ x: 5000, y: 10 }).id + ' ' +
               s.displayMatchingRect({ x: 1900, y: 0, width: 300, height: 100 }).id + ' ' + s.primaryDisplay().id);
      for (const bad of [() => s.physicalToLogicalPoint({ x: 1.5, y: 2 }), () => s.displayNearestPoint({ x: 'a' }),
                         () => s.physicalToLogicalRect({}, rect), () => s.listDisplays.call({})]) {
        try { bad(); out.push('bad: no error'); } catch (e) { out.push('bad: ' + e.constructor.name); }
      }
    }
    if (phase === phases.length) {
      out.push('heard 0: ' + heard[0].join(', '));
      out.push('heard 1: ' + heard[1].join(', '));
      out.push('cursor: ' + JSON.stringify(Object.keys(screens[0].cursorPosition())));
      console.log(out.join('\n'));
      clearInterval(keepAlive);
      app.exit(0);
      return;
    }
    phases[phase++]();
  };
  screens.forEach((s, i) => {
    s.on('display-connected', (e, d) => { heard[i].push('connected ' + d.id + ' ' + d.scaleFactor); step(); });
    s.on('display-disconnected', (e, d) => { heard[i].push('disconnected ' + d.id); step(); });
    s.on('display-changed', (e, d, names) => { heard[i].push('changed ' + d.id + ' ' + JSON.stringify(names)); step(); });
  });
  step();
});
)JS";

// The script moves on by events alone: step runs after each one and waits until both screens have
// heard as many as there were rewrites, so a missing event leaves the run without its output. Each
// rewrite goes to a .new file beside the real one and is renamed over it, so a reader finds the
// old list or the new one, not half of one.
TEST(ScreenAppTest, DisplaysFollowTheirFileOnEveryScreenObject) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value();
  const std::string displays = (dir / "displays.json").string();
  // This is the same display as first in the script, so the first rewrite adds display 2 and
  // changes nothing else. A difference between the two would bring an extra changed event and
  // upset the phases.
  ASSERT_TRUE(base::WriteFile(base::FilePath(displays),
                              R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}}])"));
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("main.js"), kScreenMain));
  const testing::AppOutcome outcome = testing::RunApplication(
      (dir / "main.js").string(), temp.GetPath(),
      {{"BRONTILE_DISPLAYS", displays}, {"BRONTILE_WINDOW_STATE", (dir / "windows.json").string()}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The file gives no scale factor, so the 1 at the end of the start line is the default.
  EXPECT_THAT(outcome.out, HasSubstr("early: makeScreen() cannot be called before the app has emitted ready\n"
                                     "apart: true ScreenObject\n"
                                     "start: [[1,{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080},1]]\n"));
  // Display 2 starts at x 1920 with scale 1.5, so logical x 2000 becomes 1920 + 80 * 1.5 = 2040, y
  // 100 becomes 150, and a size of 100 by 50 becomes 150 by 75. Physical points are rounded (10.4,
  // 20.6 gives 10, 21), while the way back keeps fractions: 2041 gives 1920 + 121 / 1.5 =
  // 2000.667. The rectangle from 1900 to 2200 has 20 units on display 1 and 280 on display 2,
  // which wins. The TypeErrors come from a fractional physical point, a text coordinate, a plain
  // object given as the window and a foreign receiver.
  EXPECT_THAT(outcome.out, HasSubstr("list: 1@1r0 2@1.5r90\n"
                                     "points: {\"x\":2040,\"y\":150} {\"x\":2000,\"y\":100} {\"x\":2000.667,\"y\":100.667} "
                                     "{\"x\":10,\"y\":21}\n"
                                     "rects: {\"x\":2040,\"y\":150,\"width\":150,\"height\":75} "
                                     "{\"x\":2000,\"y\":100,\"width\":100,\"height\":50}\n"
                                     "nearest: 2 2 1\n"
                                     "bad: TypeError\nbad: TypeError\nbad: TypeError\nbad: TypeError\n"));
  // Each rewrite gives one event: the two metrics changed by the second rewrite share it, and
  // display 2 stays silent when display 1 changes. The newline closes the list, so a fourth event
  // on either screen would break the match.
  const std::string events = "connected 2 1.5, changed 1 [\"workArea\",\"scaleFactor\"], disconnected 2\n";
  EXPECT_THAT(outcome.out, HasSubstr("heard 0: " + events + "heard 1: " + events));
  // The keys alone are checked, since the position itself depends on where the pointer is during
  // the run.
  EXPECT_THAT(outcome.out, HasSubstr("cursor: [\"x\",\"y\"]\n"));
}

}  // namespace
}  // namespace runtime
