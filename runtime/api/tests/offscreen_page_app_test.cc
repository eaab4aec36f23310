// Off-screen pages in a real application: `painted` images at the display's scale of 2 in the
// page's background colour with its text drawn (decoded by ffmpeg), the painting switch, frame rates, repaints,
// input through the page's view, and frame subscriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Builds one `report` line from the steps, joined with '|'. Each nextPaint promise is made before
// the action that causes the paint, since a paint arriving with no listener attached would be
// missed and the await would hang. painted.png and frame.png are encoded at scale factor 2 to keep
// every device pixel, and both are written before setSize, so they share one size. The paint
// counter is read while painting is paused, after 200 ms in which the requested repaint could have
// come through.
constexpr char kMain[] = R"JS(
const { app, PageWindow, makeScreen } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const nextPaint = (page) => new Promise((resolve) => page.once('painted', (event, dirty, image) => resolve({ dirty, image })));
app.whenReady().then(async () => {
  makeScreen();  // the displays of BRONTILE_DISPLAYS
  const w = new PageWindow({ width: 300, height: 200, show: false,
                             pagePreferences: { offscreen: true, pageBackgroundColor: '#336699' } });
  const page = w.page;
  const lines = [];
  lines.push('start ' + page.isOffscreen() + ' ' + page.getFrameRate() + ' ' + page.isPainting());
  const rates = [];
  for (const rate of [0, -5, 241, 240, 30]) { page.setFrameRate(rate); rates.push(page.getFrameRate()); }
  lines.push('rates ' + rates.join(','));
  const first = nextPaint(page);
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  const { dirty, image } = await first;
  lines.push('painted ' + JSON.stringify(dirty) + ' ' + JSON.stringify(image.dimensions()));
  fs.writeFileSync(path.join(__dirname, 'painted.png'), image.encodePng({ scaleFactor: 2 }));

  // Paused, a repaint delivers nothing; resumed, it does.
  page.pausePainting();
  let paints = 0;
  page.on('painted', () => ++paints);
  page.requestRepaint();
  await new Promise((resolve) => setTimeout(resolve, 200));
  lines.push('paused ' + page.isPainting() + ' ' + paints);
  const resumed = nextPaint(page);
  page.resumePainting();
  await resumed;
  lines.push('resumed ' + page.isPainting());

  // Mouse and wheel input reach the page's document once each, through the view.
  await page.executeJavaScript("window.seen = []; document.addEventListener('mousedown', (e) => seen.push('down ' + e.clientX + ' ' + e.clientY)); document.addEventListener('wheel', (e) => seen.push('wheel ' + e.deltaY))");
  page.sendInputEvent({ type: 'mouseDown', x: 15, y: 25, button: 'left', clickCount: 1 });
  page.sendInputEvent({ type: 'mouseWheel', x: 15, y: 25, deltaX: 0, deltaY: -120 });
  lines.push('input ' + await page.executeJavaScript('seen.join(",")'));

  // A subscription's frames: the view at its pixel size.
  const frame = await new Promise((resolve) => page.subscribeToFrames((image, rect) => resolve({ image, rect })));
  page.unsubscribeFromFrames();
  lines.push('frame ' + JSON.stringify(frame.rect) + ' ' + JSON.stringify(frame.image.dimensions()));
  fs.writeFileSync(path.join(__dirname, 'frame.png'), frame.image.encodePng({ scaleFactor: 2 }));
  // The window's new size is the view's.
  const grown = nextPaint(page);
  w.setSize(400, 300);
  lines.push('resized ' + JSON.stringify((await grown).dirty));
  // The page hears its view's size and the display's scale.
  lines.push('view ' + await page.executeJavaScript('[innerWidth, innerHeight, devicePixelRatio].join()'));

  // A transparent page's pixels are transparent: by the page's colour, the window's, a transparent
  // window's, the page's transparent background.
  const clears = [];
  for (const options of [{ pagePreferences: { offscreen: true, backgroundColor: '#00000000' } },
                         { backgroundColor: 'transparent', pagePreferences: { offscreen: true } },
                         { transparent: true, pagePreferences: { offscreen: true } },
                         { pagePreferences: { offscreen: true, transparentBackground: true } }]) {
    const t = new PageWindow({ width: 100, height: 50, show: false, ...options });
    const clear = nextPaint(t.page);
    t.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
    const pixels = (await clear).image.readPixels({ scaleFactor: 2 });
    clears.push(pixels.length + ' ' + pixels.every((byte) => byte === 0));
  }
  lines.push('transparent ' + clears.join(','));
  let threw = 'none';
  try { page.subscribeToFrames(); } catch (e) { threw = e.constructor.name; }
  lines.push('bad ' + threw);
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

// Checks the script's report first and then the pixels of the two images it saved, which stay on
// disk after the application has exited.
TEST(OffscreenPageAppTest, PaintedImagesAreThePageAtTheDisplaysScale) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value() / std::filesystem::path("app");
  std::filesystem::create_directories(dir);
  // The paragraph in index.html is the sole content drawn over the background, which is what lets
  // the pixel check below tell text from background by position.
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"}, {"main.js", kMain}, {"index.html", "<p>page</p>"}};
  for (const auto& [name, text] : files) ASSERT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
  const std::string displays = temp.GetPath().value() + "/displays.json";
  // One display with a scale factor of 2. A window of 300 by 200 units therefore paints 600 by 400
  // pixels, which keeps units and pixels from being confused in the expected numbers.
  ASSERT_TRUE(base::WriteFile(base::FilePath(displays),
                              R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "scaleFactor": 2}])"));
  // Runs the directory, so package.json picks main.js. The displays and window state files sit
  // outside the application's directory, in the temporary one above it.
  testing::AppOutcome run = testing::RunApplication(
      dir.string(), temp.GetPath(),
      {{"BRONTILE_DISPLAYS", displays}, {"BRONTILE_WINDOW_STATE", temp.GetPath().value() + "/windows.json"}});
  // Stops here on failure, since the images read below exist only if the script got as far as
  // writing them.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Dirty rectangles are in pixels and image dimensions in units: 600 by 400 against 300 by 200.
  // Frame rates are held to 1 through 240, so 0 and -5 give 1 and 241 gives 240. The wheel event
  // sent with deltaY -120 reaches the document as 120. After the resize, 400 by 300 units give 800
  // by 600 pixels. Each transparent window is 100 by 50 units, or 200 by 100 pixels of 4 bytes,
  // hence 80000 bytes, all zero. Subscribing without a callback is a TypeError.
  EXPECT_NE(run.out.find("report start true 60 true|rates 1,1,240,240,30|"
                         "painted {\"x\":0,\"y\":0,\"width\":600,\"height\":400} {\"width\":300,\"height\":200}|"
                         "paused false 0|resumed true|input down 15 25,wheel 120|"
                         "frame {\"x\":0,\"y\":0,\"width\":600,\"height\":400} {\"width\":300,\"height\":200}|"
                         "resized {\"x\":0,\"y\":0,\"width\":800,\"height\":600}|view 400,300,2|transparent 80000 true,80000 true,80000 true,80000 true|bad TypeError\n"),
            std::string::npos)
      << run.out << run.err;
  for (const char* file : {"painted.png", "frame.png"}) {
    // ffmpeg decodes the PNG, so the check does not rest on the application's own image code.
    std::optional<engine::image::test::RawImage> image =
        engine::image::test::DecodeWithFfmpeg(base::FilePath((dir / file).string()));
    // The result is dereferenced right below, so a file that did not decode has to end the test
    // here.
    ASSERT_TRUE(image) << file;
    // The saved size is in pixels, twice the 300 by 200 units of the window; an image encoded at
    // scale 1 would fail here.
    EXPECT_EQ(image->width, 600) << file;
    EXPECT_EQ(image->height, 400) << file;
    // The page's background, but for its paragraph's text on the first line: 8 units in (the body's
    // margin) and 24 down (the paragraph's too), at twice the pixels. The first paint may come before
    // the document does; the frame, long after, shows the text.
    size_t text = 0, elsewhere = 0;
    // Steps one RGBA pixel of 4 bytes at a time; the bound keeps an incomplete pixel at the end
    // from being read.
    for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
      // Skips pixels that are exactly the page's #336699 at full opacity. Anything else counts as
      // drawn, including the blended edges of letters.
      if (image->rgba.compare(i, 4, std::string("\x33\x66\x99\xff", 4)) == 0) continue;
      // Rows follow one another from the top. In a 600 pixel wide image, i = 120080 is pixel
      // 30020, so x = 20 and y = 50, which falls inside the text's box.
      const size_t x = (i / 4) % size_t(image->width), y = (i / 4) / size_t(image->width);
      // The box starts a little before the text's origin, which is at pixel 16 across (8 units)
      // and 48 down (24 units), to leave room for glyph edges. The conditional picks which of the
      // two counters is incremented.
      ++(x >= 14 && x < 120 && y >= 44 && y < 92 ? text : elsewhere);
    }
    if (std::string(file) == "frame.png") {
      EXPECT_GT(text, 0u) << file;
    }
    // Holds for both images: with or without the text drawn yet, nothing but the background may
    // show outside the box.
    EXPECT_EQ(elsewhere, 0u) << file;
  }
}

}  // namespace
}  // namespace runtime
