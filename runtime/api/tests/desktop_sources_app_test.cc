// Desktop sources in a real application: two shown windows and one display, previews drawn from
// the windows' pages, icons only when asked, nothing started when no kind is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

// Collects its results in `lines` and prints them as a single report line, sections joined by '|'
// in the order plain, icons, screens, threw. `describe` writes a source as name, the kind before
// the ':' of its id, preview dimensions, screenId and an icon word, where null (no icon) and a
// blank image (blank icon) stay apart. icons[0] and icons[2] are saved as PNG files, so the list
// has to be First, Second, screen in that order for the pixel checks to look at the right images.
constexpr char kSourcesMain[] = R"JS(
const { app, PageWindow, desktopSources, imageModule } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const first = new PageWindow({ width: 300, height: 200, title: 'First', pagePreferences: { pageBackgroundColor: '#ff0000' } });
  const second = new PageWindow({ width: 200, height: 200, title: 'Second', pagePreferences: { pageBackgroundColor: '#00ff00' } });
  const hidden = new PageWindow({ show: false, title: 'Hidden' });
  first.setIcon(imageModule.createFromPixels(Buffer.alloc(16 * 16 * 4, 0xff), { width: 16, height: 16 }));
  // The pages' surfaces are their background colours once they have documents.
  await Promise.all([first, second].map((w) => new Promise((resolve) => {
    w.page.once('main-frame-ready', resolve);
    w.page.loadUrl(pathToFileURL(path.join(__dirname, w.getTitle() + '.html')).href);
  })));
  const describe = (s) => [s.name, s.id.split(':')[0], JSON.stringify(s.preview.dimensions()), JSON.stringify(s.screenId),
                           s.windowIcon === null ? 'no icon' : (s.windowIcon.isBlank() ? 'blank icon' : 'icon')].join(' ');
  const lines = [];
  const plain = await desktopSources.listSources({ previewSize: { width: 100, height: 100 } });
  lines.push('plain ' + plain.map(describe).join(', '));
  const icons = await desktopSources.listSources({ previewSize: { width: 100, height: 100 }, windowIcons: true });
  lines.push('icons ' + icons.map(describe).join(', '));
  fs.writeFileSync(path.join(__dirname, 'first.png'), icons[0].preview.encodePng());
  fs.writeFileSync(path.join(__dirname, 'screen.png'), icons[2].preview.encodePng());
  const screens = await desktopSources.listSources({ windows: false, previewSize: { width: 0, height: 0 } });
  lines.push('screens ' + screens.map(describe).join(', '));
  // Neither kind: nothing answers.
  const idle = desktopSources.createSourceCapturer();
  idle.deliverSources = () => lines.push('answered');
  idle.beginEnumeration(false, false, { width: 10, height: 10 }, false);
  try { idle.beginEnumeration(true, true); } catch (e) { lines.push('threw ' + e.message); }
  await new Promise((resolve) => setTimeout(resolve, 300));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

// Builds an application directory, runs it once and checks the result in two ways: the text of the
// report line for names, order, sizes and icons, and the two PNG files the script left behind for
// the colours actually drawn.
TEST(DesktopSourcesAppTest, WindowsThenScreensWithPreviewsOfTheirPages) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::string displays = temp.GetPath().value() + "/displays.json";
  // One display of 1000 x 500 makes the expected screen preview computable: fitted into the 100 x
  // 100 asked for, it is scaled by 0.1 to 100 x 50, which the matches below spell out.
  ASSERT_TRUE(base::WriteFile(base::FilePath(displays),
                              R"([{"id": 7, "bounds": {"x": 0, "y": 0, "width": 1000, "height": 500}, "scaleFactor": 1}])"));
  // The right operand has to be a filesystem::path: the operator is found through it, and the
  // string on the left is then converted. Two plain strings would not compile.
  const std::filesystem::path dir = temp.GetPath().value() / std::filesystem::path("app");
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(base::WriteFile(base::FilePath((dir / "package.json").string()), R"({"main": "main.js"})"));
  ASSERT_TRUE(base::WriteFile(base::FilePath((dir / "main.js").string()), kSourcesMain));
  // The file names must equal the window titles, because the script loads getTitle() + '.html'.
  // The title element repeats the name, so the source keeps the expected name even if the window
  // takes over its page's title.
  for (const char* name : {"First", "Second"})
    ASSERT_TRUE(base::WriteFile(base::FilePath((dir / (std::string(name) + ".html")).string()),
                                "<title>" + std::string(name) + "</title>"));
  // The window state and the display list go to files of this test's own directory. Nothing
  // creates the no-bus path, so a connection to that session bus cannot succeed.
  testing::AppOutcome run = testing::RunApplication(
      dir.string(), temp.GetPath(),
      {{"BRONTILE_WINDOW_STATE", temp.GetPath().value() + "/windows.json"},
       {"BRONTILE_DISPLAYS", displays},
       // No desktop picker: the lists are the application's own.
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temp.GetPath().value() + "/no-bus"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const size_t report = run.out.find("report plain ");
  ASSERT_NE(report, std::string::npos) << run.out << run.err;
  // Cuts the report out of whatever else was printed. If no newline follows, find gives npos, and
  // npos minus `report` is still larger than the text, so substr takes the rest.
  const std::string line = run.out.substr(report, run.out.find('\n', report) - report);
  // The hidden window is no source; the screen's preview keeps the display's 2:1.
  EXPECT_NE(line.find("plain First window {\"width\":100,"), std::string::npos) << line;
  // The height of a window's preview is left open and only its width of 100 is matched. The quoted
  // part before the icon word is the screenId as JSON.stringify prints it.
  EXPECT_NE(line.find("\"\" no icon, Second window {\"width\":100,"), std::string::npos) << line;
  // The closing '|' belongs to the match: it shows that the screen is the last source of this
  // section and that no further one follows it.
  EXPECT_NE(line.find("\"\" no icon, Entire Screen screen {\"width\":100,\"height\":50} \"\" no icon|"), std::string::npos)
      << line;
  EXPECT_NE(line.find("|icons First window"), std::string::npos) << line;
  // First was given an icon with setIcon, so asking for windowIcons turns its "no icon" into
  // "icon".
  EXPECT_NE(line.find("\"\" icon, Second window"), std::string::npos) << line;
  // Second has no icon of its own, which shows as a blank image once icons are asked for. The
  // screen keeps null even then, so the two cases must not be merged.
  EXPECT_NE(line.find("\"\" blank icon, Entire Screen screen {\"width\":100,\"height\":50} \"\" no icon|"),
            std::string::npos)
      << line;
  // A preview size of 0 x 0 still lists the screen, with an empty preview. "threw" comes right
  // after it: beginEnumeration with two of its four arguments throws, and nothing was reported in
  // between.
  EXPECT_NE(line.find("|screens Entire Screen screen {\"width\":0,\"height\":0} \"\" no icon|threw "), std::string::npos)
      << line;
  // The script waits 300 ms after the enumeration of neither kind before it prints, so a late call
  // of deliverSources would still have put "answered" into the line.
  EXPECT_EQ(line.find("answered"), std::string::npos) << line;
  EXPECT_EQ(line.find("Hidden"), std::string::npos) << line;

  // The first window's preview is its page's red; the screen's shows the windows over the desktop.
  std::optional<engine::image::test::RawImage> first =
      engine::image::test::DecodeWithFfmpeg(base::FilePath((dir / "first.png").string()));
  // A fatal check, since the lines below read through the optional.
  ASSERT_TRUE(first);
  // Byte offset of the centre pixel, with rows stored one after another and four bytes a pixel.
  // For an image 100 wide and 66 high this is (33 * 100 + 50) * 4 = 13400. The size_t cast comes
  // first so that the whole product is computed in that type.
  const size_t middle = (size_t(first->height / 2) * first->width + first->width / 2) * 4;
  // The length 4 is needed because the literal contains zero bytes: without it the string would
  // end after \xff.
  EXPECT_EQ(first->rgba.substr(middle, 4), std::string("\xff\x00\x00\xff", 4));
  std::optional<engine::image::test::RawImage> screen =
      engine::image::test::DecodeWithFfmpeg(base::FilePath((dir / "screen.png").string()));
  ASSERT_TRUE(screen);
  // Counting colours over the whole image avoids any assumption about where the windows are placed
  // on the display.
  size_t red = 0, black = 0;
  // Steps by whole pixels. The bound is written as i + 3 < size and not i < size - 3, because the
  // unsigned subtraction would wrap for an empty image.
  for (size_t i = 0; i + 3 < screen->rgba.size(); i += 4) {
    // Only exact, opaque red counts, so pixels blended by scaling at a window's edge fall into
    // neither count.
    if (screen->rgba.compare(i, 4, std::string("\xff\x00\x00\xff", 4)) == 0) ++red;
    if (screen->rgba.compare(i, 4, std::string("\x00\x00\x00\xff", 4)) == 0) ++black;
  }
  EXPECT_GT(red, 0u);
  EXPECT_GT(black, 0u);
}

// Both kinds asked for: the desktop's own picker (a screen-cast portal of the test's own) shows
// them together; what the user picks is the one source, a dismissed picker the failure.
constexpr char kPickerMain[] = R"JS(
const { app, desktopSources } = require('brontile');
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(async () => {
  const capturer = desktopSources.createSourceCapturer();
  const answer = await new Promise((resolve) => {
    capturer.deliverSources = (sources) => resolve('sources ' + sources.map((s) => [s.name, s.id,
      JSON.stringify(s.preview.dimensions()), JSON.stringify(s.screenId),
      s.windowIcon === null ? 'no icon' : (s.windowIcon.isBlank() ? 'blank icon' : 'icon')].join(' ')).join(', '));
    capturer.deliverFailure = (message) => resolve('failure ' + message);
    const side = Number(process.env.PREVIEW_SIDE);
    capturer.beginEnumeration(true, true, { width: side, height: side }, true);
  });
  const listed = await desktopSources.listSources().then((sources) => 'listed ' + sources.length, (e) => 'rejected ' + e.message);
  console.log('report ' + answer + '|' + listed);
  app.exit(0);
});
)JS";

// Gives each test a session bus of its own, on which Run starts the portal and then the
// application. The script asks twice, first through a capturer and then through listSources, so
// one Run makes the portal answer two picks. It prints both outcomes on one line, separated by
// '|'.
class DesktopPickerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    // The line the daemon prints is the address of the bus. Both the portal and the application
    // get it as DBUS_SESSION_BUS_ADDRESS, which is how they find each other.
    bus_ = testing::StartPrivateSessionBus(temp_.GetPath().value());
    // A fatal failure in SetUp keeps the test body from running, so Run can rely on a usable
    // address.
    ASSERT_FALSE(bus_->line().empty()) << "dbus-daemon did not start";
  }
  // The report line of the application with the portal answering `answer`, previews of
  // `preview_side` x `preview_side` asked for.
  std::string Run(const std::string& answer, int preview_side = 100) {
    // The command goes through `env` so that the portal process gets the private bus's address.
    // `answer` is its last argument and decides what the user "picks": window, screen or cancel. A
    // second Run in one test would construct the new portal before the assignment destroys the old
    // one.
    portal_ = std::make_unique<testing::ReadyChild>(std::vector<std::string>{
        "env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->line(), BRONTILE_DEBIAN_PYTHON, BRONTILE_SCREENCAST_PORTAL,
        PortalLog(), answer});
    // Waits for the portal's word before the application is launched; otherwise the first request
    // could come before there is anybody to answer it.
    EXPECT_EQ(portal_->line(), "ready");
    const std::filesystem::path dir = temp_.GetPath().value() / std::filesystem::path("app");
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(base::WriteFile(base::FilePath((dir / "package.json").string()), R"({"main": "main.js"})"));
    EXPECT_TRUE(base::WriteFile(base::FilePath((dir / "main.js").string()), kPickerMain));
    // PREVIEW_SIDE carries preview_side into the script, which uses it for both width and height
    // of the capturer's request. The later listSources call takes no options and is not affected
    // by it.
    testing::AppOutcome run = testing::RunApplication(
        dir.string(), temp_.GetPath(),
        {{"BRONTILE_WINDOW_STATE", temp_.GetPath().value() + "/windows.json"},
         {"DBUS_SESSION_BUS_ADDRESS", bus_->line()},
         {"PREVIEW_SIDE", std::to_string(preview_side)}});
    // The script exits with 3 after 30 seconds without a result, so a pick that is never answered
    // shows up here as a wrong exit code.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const size_t report = run.out.find("report ");
    // Without a report both streams are returned instead, so the comparison in the test fails and
    // prints what the application said.
    if (report == std::string::npos) return run.out + run.err;
    return run.out.substr(report, run.out.find('\n', report) - report);
  }
  // Written by the portal, which gets the path as an argument, and read back by the test that
  // checks the calls.
  std::string PortalLog() const { return temp_.GetPath().value() + "/portal.log"; }

  // The order of these members matters: they are destroyed in reverse, so the portal goes before
  // the bus it is connected to, and both go before the directory that holds their files.
  base::ScopedTempDir temp_;
  std::unique_ptr<testing::ReadyChild> bus_;
  std::unique_ptr<testing::ReadyChild> portal_;
};

// The same pick has to arrive by both routes: the part before '|' is the source the capturer
// delivered, "listed 1" the length of the list that listSources resolved to.
TEST_F(DesktopPickerAppTest, ThePickedWindowIsTheOneSource) {
  EXPECT_EQ(Run("window"),
            "report sources Shared window window:42:0 {\"width\":0,\"height\":0} \"\" blank icon|listed 1");
  std::string log;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(PortalLog()), &log));
  // Two picks, each its own session: a screen or a window, one of them.
  const std::string pick =
      "{\"call\": \"CreateSession\", \"options\": [\"handle_token\", \"session_handle_token\"]}\n"
      "{\"call\": \"SelectSources\", \"options\": {\"multiple\": false, \"types\": 3}, \"session\": "
      "\"/org/freedesktop/portal/desktop/session/1\"}\n"
      "{\"call\": \"Start\", \"parent\": \"\", \"session\": \"/org/freedesktop/portal/desktop/session/1\"}\n";
  // Compares the whole log, so an extra call, a missing one or another order fails, and the second
  // pick has to make the same three calls as the first.
  EXPECT_EQ(log, pick + pick);
}

// No preview asked for: the selection is the answer, without waiting for its thumbnail.
TEST_F(DesktopPickerAppTest, WithoutAPreviewThePickedScreenIsTheAnswerAtOnce) {
  EXPECT_EQ(Run("screen", 0),
            "report sources Shared screen screen:7:0 {\"width\":0,\"height\":0} \"\" blank icon|listed 1");
}

// A cancelled pick reaches the capturer through deliverFailure and listSources as a rejected
// promise, both with the same message and neither with an empty list.
TEST_F(DesktopPickerAppTest, ADismissedPickerIsTheFailure) {
  EXPECT_EQ(Run("cancel"), "report failure Failed to get sources.|rejected Failed to get sources.");
}

}  // namespace
}  // namespace runtime
