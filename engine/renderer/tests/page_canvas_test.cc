// The page's 2-D canvas in real pages of the in-process harness: pixels drawn and read back (exact
// for solid fills, clears and image data, within a tolerance where edges are anti-aliased), PNG and
// JPEG output decoded again by ffmpeg, text in a fontconfig font, images of the page drawn with the
// web's errors and a canvas tainted by another origin's image; and the SVG path reader over a corpus.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/canvas_path.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// `text` as a script's string literal.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// A page of a file in a directory of its own: Run answers a script's value as text, Await an async
// body's (or "threw <name>: <message>").
class CanvasPage {
 public:
  explicit CanvasPage(const std::string& html, std::function<void(testing::PageHarness&)> setup = {})
      : dir_(fs::temp_directory_path() / ("engine-canvas-" + std::to_string(::getpid()) + "-" + std::to_string(++pages_))) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "page.html", std::ios::binary) << html;
    if (setup) setup(harness_);
    harness_.LoadUrl(url());
    loaded_ = harness_.RunUntilLogged("loaded:" + url());
  }
  ~CanvasPage() { fs::remove_all(dir_); }
  bool loaded() const { return loaded_; }
  std::string url() const { return "file://" + (dir_ / "page.html").string(); }
  const fs::path& dir() const { return dir_; }

  std::string Run(const std::string& script) {
    // Through the async road: a throw comes back with its name and message.
    return Await("return (0, eval)(" + Quote(script) + ");");
  }
  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }

 private:
  static inline int pages_ = 0;
  fs::path dir_;
  testing::PageHarness harness_;
  bool loaded_ = false;
};

// ffmpeg's RGBA of an image file, or empty when it did not read.
std::vector<uint8_t> DecodeWithFfmpeg(const fs::path& file) {
  const std::string command = "ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgba - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<uint8_t> out;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
  return ::pclose(pipe) == 0 ? out : std::vector<uint8_t>{};
}

// A red and blue 4x2 PNG made by ffmpeg: left half red, right half blue.
bool MakePng(const fs::path& file) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i 'color=c=red:s=2x2[l];color=c=blue:s=2x2[r];[l][r]hstack' "
                              "-frames:v 1 '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A pixel of the canvas as "r,g,b,a".
constexpr char kPixelHelper[] =
    "globalThis.px = (ctx, x, y) => [...ctx.getImageData(x, y, 1, 1).data].join(); "
    "globalThis.near = (ctx, x, y, want, slack = 8) => { const got = ctx.getImageData(x, y, 1, 1).data; "
    "return want.every((v, i) => Math.abs(got[i] - v) <= slack) || [...got].join(); }; 'ready'";

TEST(PageCanvasTest, ContextStateSizeAndSolidPixels) {
  CanvasPage page("<!doctype html><canvas id=c></canvas><canvas id=d width=7 height=3></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run(kPixelHelper);
  // The same context on later calls; other kinds have none; the default and the given sizes.
  EXPECT_EQ(page.Run("const c = document.getElementById('c'); globalThis.ctx = c.getContext('2d'); "
                     "[ctx === c.getContext('2d'), ctx.canvas === c, c.getContext('webgl'), c.getContext('bitmaprenderer'), "
                     "c.width, c.height, document.getElementById('d').width, ctx instanceof CanvasRenderingContext2D, "
                     "JSON.stringify(ctx.getContextAttributes())].join()"),
            "true,true,,,300,150,7,true,{\"alpha\":true,\"colorSpace\":\"srgb\",\"desynchronized\":false,\"willReadFrequently\":false}");
  // Solid fills are exact; a fresh canvas is transparent black; clearRect clears.
  EXPECT_EQ(page.Run("ctx.fillStyle = 'rgb(255, 0, 0)'; ctx.fillRect(10, 10, 20, 20); "
                     "ctx.fillStyle = '#00ff0080'; ctx.fillRect(40, 10, 10, 10); ctx.clearRect(15, 15, 5, 5); "
                     "[px(ctx, 10, 10), px(ctx, 29, 29), px(ctx, 30, 30), px(ctx, 16, 16), px(ctx, 45, 15), ctx.fillStyle].join(' ')"),
            "255,0,0,255 255,0,0,255 0,0,0,0 0,0,0,0 0,255,0,128 rgba(0, 255, 0, 0.5)");
  // Transforms, save and restore, getTransform; a bad colour is ignored.
  EXPECT_EQ(page.Run("ctx.save(); ctx.translate(100, 50); ctx.scale(2, 3); ctx.fillStyle = 'blue'; ctx.fillStyle = 'nonsense'; "
                     "ctx.fillRect(0, 0, 5, 5); const m = ctx.getTransform(); ctx.restore(); "
                     "[px(ctx, 100, 50), px(ctx, 109, 64), px(ctx, 110, 65), [m.a, m.d, m.e, m.f].join(':'), "
                     "ctx.fillStyle, ctx.getTransform().isIdentity].join(' ')"),
            "0,0,255,255 0,0,255,255 0,0,0,0 2:3:100:50 rgba(0, 255, 0, 0.5) true");
  // Composite operations and global alpha.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 300, 150); ctx.fillStyle = 'red'; ctx.fillRect(0, 0, 10, 10); "
                     "ctx.globalCompositeOperation = 'destination-out'; ctx.fillRect(0, 0, 5, 10); "
                     "ctx.globalCompositeOperation = 'copy'; ctx.globalAlpha = 0.5; ctx.fillStyle = 'blue'; ctx.fillRect(0, 20, 5, 5); "
                     "const r = [px(ctx, 2, 2), px(ctx, 7, 7), near(ctx, 2, 22, [0, 0, 255, 128], 1), ctx.globalCompositeOperation]; "
                     "ctx.globalCompositeOperation = 'bogus'; r.push(ctx.globalCompositeOperation); r.join(' ')"),
            // copy clears everything but its shape.
            "0,0,0,0 0,0,0,0 true copy copy");
  // Setting a size clears the pixels and the state, setAttribute() too.
  EXPECT_EQ(page.Run("ctx.globalCompositeOperation = 'source-over'; ctx.globalAlpha = 1; ctx.fillRect(0, 0, 10, 10); ctx.translate(5, 5); "
                     "ctx.canvas.width = 20; const a = [px(ctx, 1, 1), ctx.fillStyle, ctx.getTransform().e, ctx.canvas.width]; "
                     "ctx.fillRect(0, 0, 3, 3); ctx.canvas.setAttribute('height', '40'); "
                     "a.push(px(ctx, 1, 1), ctx.getImageData(0, 0, 100, 100).data.length); a.join(' ')"),
            "0,0,0,0 #000000 0 20 0,0,0,0 40000");
  // An opaque canvas starts black and clears to black.
  EXPECT_EQ(page.Run("const o = document.createElement('canvas').getContext('2d', {alpha: false}); "
                     "const r = [px(o, 0, 0)]; o.fillStyle = 'red'; o.fillRect(0, 0, 4, 4); o.clearRect(0, 0, 2, 2); "
                     "r.push(px(o, 0, 0), px(o, 3, 3)); const t = document.createElement('canvas').getContext('2d'); t.drawImage(o.canvas, 0, 0); "
                     "r.push(px(t, 0, 0)); r.join(' ')"),
            "0,0,0,255 0,0,0,255 255,0,0,255 0,0,0,255");
}

TEST(PageCanvasTest, ImageDataRoundTripsAndTheWebsErrors) {
  CanvasPage page("<!doctype html><canvas id=c width=8 height=8></canvas>");
  ASSERT_TRUE(page.loaded());
  // Opaque pixels come back exactly; translucent ones within rounding; out of the canvas is transparent.
  EXPECT_EQ(page.Run("const ctx = document.getElementById('c').getContext('2d'); "
                     "const d = ctx.createImageData(4, 2); for (let i = 0; i < d.data.length; ++i) d.data[i] = (i * 37) % 256; "
                     "for (let i = 3; i < 16; i += 4) d.data[i] = 255; d.data[19] = 128; d.data[16] = 200; "
                     "ctx.putImageData(d, 2, 3); const back = ctx.getImageData(2, 3, 4, 2).data; "
                     "const exact = [...back.slice(0, 16)].join() === [...d.data.slice(0, 16)].join(); "
                     "const close = Math.abs(back[16] - 200) <= 2 && back[19] === 128; "
                     "const edge = [...ctx.getImageData(-1, -1, 2, 2).data].join(); "
                     // A dirty rectangle writes only its part; negative sizes read from the other corner.
                     "ctx.putImageData(d, 0, 0, 1, 0, 1, 1); const dirty = [...ctx.getImageData(0, 0, 2, 1).data].join(); "
                     "const flipped = [...ctx.getImageData(3, 4, -1, -1).data].join() === [...ctx.getImageData(2, 3, 1, 1).data].join(); "
                     "[exact, close, edge, dirty, flipped].join(' ')"),
            "true true 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 0,0,0,0,148,185,222,255 true");
  EXPECT_EQ(page.Run("const ctx = document.getElementById('c').getContext('2d'); const r = []; "
                     "for (const f of [() => ctx.getImageData(0, 0, 0, 4), () => ctx.getImageData(0, 0, 4, 0), "
                     "() => ctx.createImageData(0, 1), () => new ImageData(new Uint8ClampedArray(7), 1), "
                     "() => new ImageData(new Uint8ClampedArray(8), 3), () => ctx.getImageData(0, 0, NaN, 1), "
                     "() => ctx.putImageData({}, 0, 0), () => ctx.arc(0, 0, -1, 0, 1), () => ctx.arcTo(0, 0, 1, 1, -2), "
                     "() => ctx.createRadialGradient(0, 0, -1, 0, 0, 1), () => ctx.createLinearGradient(0, 0, Infinity, 0), "
                     "() => ctx.createLinearGradient(0, 0, 1, 0).addColorStop(2, 'red'), "
                     "() => ctx.createLinearGradient(0, 0, 1, 0).addColorStop(0, 'no colour'), "
                     "() => ctx.createPattern(ctx.canvas, 'sideways'), () => ctx.drawImage({}, 0, 0), "
                     "() => ctx.drawImage(document.createElement('canvas'), 0, 0, 1), "
                     "() => ctx.drawImage(Object.assign(document.createElement('canvas'), {width: 0}), 0, 0), "
                     "() => ctx.roundRect(0, 0, 5, 5, [1, 2, 3, 4, 5])]) "
                     "{ try { f(); r.push('ok'); } catch (e) { r.push(e.name); } } r.join()"),
            "IndexSizeError,IndexSizeError,IndexSizeError,InvalidStateError,IndexSizeError,TypeError,TypeError,"
            "IndexSizeError,IndexSizeError,IndexSizeError,TypeError,IndexSizeError,SyntaxError,SyntaxError,TypeError,"
            "TypeError,InvalidStateError,RangeError");
}

TEST(PageCanvasTest, PathsClipsStrokesAndHitTests) {
  CanvasPage page("<!doctype html><canvas id=c width=100 height=100></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run(kPixelHelper);
  page.Run("globalThis.ctx = document.getElementById('c').getContext('2d'); 'ready'");
  // An arc's inside is filled, its outside not; anti-aliased edges lie between.
  EXPECT_EQ(page.Run("ctx.fillStyle = '#0000ff'; ctx.beginPath(); ctx.arc(50, 50, 20, 0, 2 * Math.PI); ctx.fill(); "
                     "const edge = ctx.getImageData(64, 64, 1, 1).data[3]; "
                     "[px(ctx, 50, 50), px(ctx, 50, 31), px(ctx, 50, 28), px(ctx, 63, 63), px(ctx, 66, 66), edge > 0 && edge < 255].join(' ')"),
            "0,0,255,255 0,0,255,255 0,0,0,0 0,0,255,255 0,0,0,0 true");
  // Fill rules over two nested squares drawn the same way round; a clip limits what is drawn.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 100); ctx.beginPath(); ctx.rect(10, 10, 40, 40); ctx.rect(20, 20, 20, 20); "
                     "ctx.fillStyle = 'red'; ctx.fill('evenodd'); const a = [px(ctx, 15, 15), px(ctx, 30, 30)]; ctx.fill(); "
                     "a.push(px(ctx, 30, 30)); ctx.clearRect(0, 0, 100, 100); ctx.save(); ctx.beginPath(); ctx.rect(0, 0, 30, 100); "
                     "ctx.clip(); ctx.fillRect(0, 0, 100, 100); ctx.restore(); ctx.fillStyle = 'lime'; ctx.fillRect(90, 90, 10, 10); "
                     "a.push(px(ctx, 29, 5), px(ctx, 30, 5), px(ctx, 95, 95)); a.join(' ')"),
            "255,0,0,255 0,0,0,0 255,0,0,255 255,0,0,255 0,0,0,0 0,255,0,255");
  // Strokes: width, caps, dashes; hit tests against the path and its stroke.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 100); ctx.strokeStyle = 'black'; ctx.lineWidth = 10; ctx.beginPath(); "
                     "ctx.moveTo(20, 50); ctx.lineTo(80, 50); ctx.stroke(); const a = [px(ctx, 50, 46), px(ctx, 50, 53), "
                     "px(ctx, 50, 56), px(ctx, 17, 50)]; ctx.lineCap = 'square'; ctx.stroke(); a.push(px(ctx, 17, 50)); "
                     "ctx.clearRect(0, 0, 100, 100); ctx.lineCap = 'butt'; ctx.setLineDash([10, 10]); ctx.stroke(); "
                     "a.push(px(ctx, 25, 50), px(ctx, 35, 50), ctx.getLineDash().join(':')); ctx.setLineDash([5]); "
                     "a.push(ctx.getLineDash().join(':'), ctx.isPointInPath(50, 50), ctx.isPointInStroke(52, 53), "
                     "ctx.isPointInStroke(52, 58)); ctx.beginPath(); ctx.rect(0, 0, 10, 10); "
                     "a.push(ctx.isPointInPath(5, 5), ctx.isPointInPath(15, 5)); a.join(' ')"),
            "0,0,0,255 0,0,0,255 0,0,0,0 0,0,0,0 0,0,0,255 0,0,0,255 0,0,0,0 10:10 5:5 false true false true false");
  // Path2D from SVG path data and built by calls, transformed when used.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 100); ctx.setLineDash([]); ctx.lineWidth = 1; "
                     "const p = new Path2D('M10 10 h 20 v 20 h -20 z M 60,60 l 10-0 0 10 -10 0Z'); ctx.fillStyle = 'red'; ctx.fill(p); "
                     "const a = [px(ctx, 20, 20), px(ctx, 65, 65), px(ctx, 45, 45), ctx.isPointInPath(p, 20, 20), ctx.isPointInPath(p, 45, 45)]; "
                     "ctx.clearRect(0, 0, 100, 100); ctx.translate(50, 0); ctx.fill(p); a.push(px(ctx, 70, 20), px(ctx, 20, 20), "
                     "ctx.isPointInPath(p, 70, 20)); ctx.resetTransform(); const q = new Path2D(); q.addPath(p, {e: 0, f: 50}); "
                     "q.moveTo(0, 0); q.lineTo(5, 0); ctx.clearRect(0, 0, 100, 100); ctx.fill(q); "
                     "a.push(px(ctx, 20, 70), ctx.isPointInPath(new Path2D('M0 0 L 10 0 L 10 10 Z garbage'), 8, 2)); a.join(' ')"),
            "255,0,0,255 255,0,0,255 0,0,0,0 true false 255,0,0,255 0,0,0,0 true 255,0,0,255 true");
  // Curves, ellipses, round rectangles and arcTo: points well inside are painted.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 100); ctx.fillStyle = 'blue'; ctx.beginPath(); ctx.ellipse(50, 50, 40, 10, 0, 0, 7); "
                     "ctx.fill(); const a = [px(ctx, 15, 50), px(ctx, 50, 30)]; ctx.clearRect(0, 0, 100, 100); ctx.beginPath(); "
                     "ctx.roundRect(10, 10, 80, 80, 20); ctx.fill(); a.push(px(ctx, 11, 11), px(ctx, 50, 11), px(ctx, 16, 16)); "
                     "ctx.clearRect(0, 0, 100, 100); ctx.beginPath(); ctx.moveTo(10, 90); ctx.quadraticCurveTo(50, 10, 90, 90); "
                     "ctx.bezierCurveTo(60, 95, 40, 95, 10, 90); ctx.fill(); a.push(px(ctx, 50, 60), px(ctx, 50, 30)); "
                     "ctx.clearRect(0, 0, 100, 100); ctx.beginPath(); ctx.moveTo(10, 10); ctx.arcTo(90, 10, 90, 90, 30); "
                     "ctx.lineTo(90, 90); ctx.lineTo(10, 90); ctx.fill(); a.push(px(ctx, 88, 12), px(ctx, 70, 20)); a.join(' ')"),
            "0,0,255,255 0,0,0,0 0,0,0,0 0,0,255,255 0,0,255,255 0,0,255,255 0,0,0,0 0,0,0,0 0,0,255,255");
}

TEST(PageCanvasTest, GradientsPatternsShadowsAndCanvasSources) {
  CanvasPage page("<!doctype html><canvas id=c width=100 height=20></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run(kPixelHelper);
  page.Run("globalThis.ctx = document.getElementById('c').getContext('2d'); 'ready'");
  // A linear gradient from red to blue across the canvas, its middle between.
  EXPECT_EQ(page.Run("const g = ctx.createLinearGradient(0, 0, 100, 0); g.addColorStop(0, 'red'); g.addColorStop(1, 'blue'); "
                     "ctx.fillStyle = g; ctx.fillRect(0, 0, 100, 20); "
                     "[ctx.fillStyle === g, near(ctx, 0, 5, [254, 0, 1, 255], 3), near(ctx, 99, 5, [1, 0, 254, 255], 3), "
                     "near(ctx, 50, 5, [127, 0, 128, 255], 3)].join(' ')"),
            "true true true true");
  // Radial: its centre in the first colour, past its circle the last; conic: by the angle.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 20); const r = ctx.createRadialGradient(50, 10, 0, 50, 10, 10); "
                     "r.addColorStop(0, 'white'); r.addColorStop(1, 'black'); ctx.fillStyle = r; ctx.fillRect(0, 0, 100, 20); "
                     "const a = [near(ctx, 50, 10, [240, 240, 240, 255], 12), px(ctx, 70, 10), px(ctx, 5, 5)]; "
                     "const c = ctx.createConicGradient(0, 50, 10); c.addColorStop(0, 'red'); c.addColorStop(0.5, 'red'); "
                     "c.addColorStop(0.5, 'lime'); c.addColorStop(1, 'lime'); ctx.fillStyle = c; ctx.fillRect(0, 0, 100, 20); "
                     "a.push(px(ctx, 50, 18), px(ctx, 50, 2)); a.join(' ')"),
            "true 0,0,0,255 0,0,0,255 255,0,0,255 0,255,0,255");
  // Another canvas as an image and as a pattern; the canvas drawn onto itself.
  EXPECT_EQ(page.Run("const s = document.createElement('canvas'); s.width = 2; s.height = 2; const sx = s.getContext('2d'); "
                     "sx.fillStyle = 'red'; sx.fillRect(0, 0, 1, 1); sx.fillStyle = 'lime'; sx.fillRect(1, 0, 1, 1); "
                     "sx.fillStyle = 'blue'; sx.fillRect(0, 1, 2, 1); ctx.clearRect(0, 0, 100, 20); ctx.drawImage(s, 10, 5); "
                     "const a = [px(ctx, 10, 5), px(ctx, 11, 5), px(ctx, 10, 6), px(ctx, 12, 5)]; "
                     "ctx.imageSmoothingEnabled = false; ctx.drawImage(s, 0, 0, 1, 1, 20, 0, 4, 4); a.push(px(ctx, 23, 3)); "
                     "ctx.fillStyle = ctx.createPattern(s, 'repeat'); ctx.fillRect(40, 0, 6, 6); a.push(px(ctx, 44, 1), px(ctx, 45, 3)); "
                     "ctx.fillStyle = ctx.createPattern(s, 'no-repeat'); ctx.translate(40, 10); ctx.fillRect(0, 0, 6, 6); ctx.resetTransform(); "
                     "a.push(px(ctx, 41, 10), px(ctx, 44, 11)); ctx.drawImage(ctx.canvas, 10, 5, 2, 2, 60, 0, 2, 2); "
                     "a.push(px(ctx, 61, 1)); a.join(' ')"),
            "255,0,0,255 0,255,0,255 0,0,255,255 0,0,0,0 255,0,0,255 0,0,255,255 0,0,255,255 0,255,0,255 0,0,0,0 0,0,255,255");
  // A shadow falls at its offset in its colour.
  EXPECT_EQ(page.Run("ctx.clearRect(0, 0, 100, 20); ctx.shadowColor = 'blue'; ctx.shadowOffsetX = 10; ctx.fillStyle = 'red'; "
                     "ctx.fillRect(0, 0, 5, 5); const a = [px(ctx, 2, 2), px(ctx, 12, 2), px(ctx, 17, 2), ctx.shadowColor]; "
                     "ctx.shadowColor = 'transparent'; a.join(' ')"),
            "255,0,0,255 0,0,255,255 0,0,0,0 #0000ff");
  // ImageBitmaps of a canvas, of image data and of a PNG blob; an OffscreenCanvas.
  EXPECT_EQ(page.Await("const d = new ImageData(new Uint8ClampedArray([9, 8, 7, 255, 1, 2, 3, 255]), 2); "
                       "const b = await createImageBitmap(d); const c = await createImageBitmap(ctx.canvas, 10, 0, 2, 2); "
                       "const o = new OffscreenCanvas(4, 4); const ox = o.getContext('2d'); ox.drawImage(b, 0, 0); ox.drawImage(c, 2, 2); "
                       "const blob = await o.convertToBlob(); const fromBlob = await createImageBitmap(blob); "
                       "const t = o.transferToImageBitmap(); ox.fillRect(0, 0, 1, 1); "
                       "const check = new OffscreenCanvas(4, 4).getContext('2d'); check.drawImage(fromBlob, 0, 0); "
                       "const r = [b.width, b.height, c.width, blob.type, blob.size > 0, t.width, px(check, 0, 0), px(check, 1, 0), "
                       "px(check, 2, 2), px(check, 3, 3)]; b.close(); r.push(b.width); "
                       "try { ctx.drawImage(b, 0, 0); } catch (e) { r.push(e.name); } "
                       "try { await createImageBitmap(new Blob(['not an image'])); } catch (e) { r.push(e.name); } return r.join(' ')"),
            "2 1 2 image/png true 4 9,8,7,255 1,2,3,255 0,0,255,255 0,0,255,255 0 InvalidStateError InvalidStateError");
}

TEST(PageCanvasTest, TextPaintsInTheFontsColourAndMeasures) {
  CanvasPage page("<!doctype html><canvas id=c width=200 height=60></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run("globalThis.ctx = document.getElementById('c').getContext('2d'); 'ready'");
  // Pixels in the fill colour where the text is, none above it; wider text measures wider.
  EXPECT_EQ(page.Run("ctx.font = 'bold 30px DejaVu Sans'; ctx.fillStyle = 'rgb(0, 0, 255)'; ctx.fillText('Hello', 10, 40); "
                     "const d = ctx.getImageData(0, 0, 200, 60).data; let solid = 0, above = 0, other = 0; "
                     "for (let i = 0; i < d.length; i += 4) { if (d[i + 3] === 255) { if (d[i] || d[i + 1] || d[i + 2] !== 255) ++other; "
                     "else ++solid; } if (d[i + 3] && i / 4 / 200 < 14) ++above; } "
                     "const m = ctx.measureText('Hello'), w = ctx.measureText('Hello, world'); "
                     "[solid > 100, above, other, m.width > 50 && m.width < 120, w.width > m.width, m.actualBoundingBoxAscent > 15, "
                     "m.fontBoundingBoxDescent > 0, ctx.measureText('').width, ctx.font].join(' ')"),
            "true 0 0 true true true true 0 bold 30px DejaVu Sans");
  // Alignment and baselines move the text; a maxWidth narrows it; strokeText outlines.
  EXPECT_EQ(page.Run("const inked = () => { const d = ctx.getImageData(0, 0, 200, 60).data; let l = 200, t = 60, r = -1, b = -1; "
                     "for (let i = 0; i < d.length; i += 4) if (d[i + 3]) { const x = (i / 4) % 200, y = Math.floor(i / 800); "
                     "l = Math.min(l, x); r = Math.max(r, x); t = Math.min(t, y); b = Math.max(b, y); } return [l, t, r, b]; }; "
                     "ctx.font = '20px DejaVu Sans'; ctx.clearRect(0, 0, 200, 60); ctx.textAlign = 'right'; ctx.fillText('Wide', 100, 30); "
                     "const right = inked(); ctx.clearRect(0, 0, 200, 60); ctx.textAlign = 'left'; ctx.textBaseline = 'top'; "
                     "ctx.fillText('Wide', 100, 30); const top = inked(); ctx.clearRect(0, 0, 200, 60); ctx.textBaseline = 'alphabetic'; "
                     "ctx.fillText('Wide', 0, 30, 20); const narrow = inked(); "
                     "[right[2] <= 100 && right[2] > 90, top[0] >= 100 && top[1] >= 30, narrow[2] <= 21].join(' ')"),
            "true true true");
  // A font that does not parse is ignored.
  EXPECT_EQ(page.Run("ctx.font = 'not a font'; ctx.font = '12pt serif'; ctx.font"), "12pt serif");
}

// Text laid out as people write it: shaped (ligatures, kerning, marks, Arabic joining), its runs
// ordered by direction, and each character from a face that has it.
TEST(PageCanvasTest, TextIsShapedOrderedAndFallsBackPerCharacter) {
  CanvasPage page("<!doctype html><canvas id=c width=240 height=60></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run("globalThis.ctx = document.getElementById('c').getContext('2d'); globalThis.w = (t) => ctx.measureText(t).width; "
           "globalThis.shot = (t, dir) => { ctx.clearRect(0, 0, 240, 60); ctx.direction = dir; ctx.textAlign = 'left'; "
           "ctx.fillText(t, 10, 40); return Array.from(ctx.getImageData(0, 0, 240, 60).data).join(); }; 'ready'");
  // A ligature is narrower than its letters (kerning off too: it is the ligature), kerning pulls a
  // pair together unless turned off, letter spacing adds after each character and breaks ligatures,
  // word spacing after each space.
  EXPECT_EQ(page.Run("ctx.font = '30px Nimbus Roman'; ctx.fontKerning = 'none'; const r = [w('fi') < w('f') + w('i') - 1]; "
                     "ctx.textRendering = 'optimizeSpeed'; r.push(Math.abs(w('fi') - w('f') - w('i')) < 0.01); "
                     "ctx.textRendering = 'auto'; ctx.fontKerning = 'auto'; ctx.font = '30px DejaVu Sans'; "
                     "r.push(w('AV') < w('A') + w('V') - 1); ctx.fontKerning = 'none'; r.push(Math.abs(w('AV') - w('A') - w('V')) < 0.01); "
                     "ctx.fontKerning = 'normal'; const abc = w('abc'), ab = w('a b'); ctx.letterSpacing = '0.1em'; "
                     "r.push(ctx.letterSpacing, Math.abs(w('abc') - abc - 9) < 0.01); ctx.letterSpacing = 'wide'; r.push(ctx.letterSpacing); "
                     "ctx.letterSpacing = '0px'; ctx.wordSpacing = '5px'; r.push(Math.abs(w('a b') - ab - 5) < 0.01, Math.abs(w('abc') - abc) < 0.01); "
                     "ctx.wordSpacing = '0px'; r.join(' ')"),
            "true true true true 0.1em true 0.1em true true");
  // A combining mark sits on its base: no advance of its own, ink above the letter's; Arabic letters
  // join, so a joined word differs in width from its letters set apart.
  EXPECT_EQ(page.Run("ctx.font = '30px DejaVu Sans'; const e = ctx.measureText('e'), acute = ctx.measureText('e\\u0301'); "
                     "const beh = '\\u0628', joined = w(beh + beh + beh); "
                     "[Math.abs(acute.width - e.width) < 0.01, acute.actualBoundingBoxAscent > e.actualBoundingBoxAscent + 3, "
                     "Math.abs(joined - 3 * w(beh)) > 1].join(' ')"),
            "true true true");
  // Runs are set in the paragraph's direction: a left-to-right word in a right-to-left paragraph
  // comes after (to the left of) the Arabic before it; alignment 'start' is the right edge there.
  EXPECT_EQ(page.Run("ctx.font = '30px DejaVu Sans'; const rtl = shot('W \\u0627', 'rtl'), swapped = shot('\\u0627 W', 'ltr'), "
                     "ltr = shot('W \\u0627', 'ltr'); ctx.clearRect(0, 0, 240, 60); ctx.direction = 'rtl'; ctx.textAlign = 'start'; "
                     "ctx.fillText('W', 100, 40); const d = ctx.getImageData(0, 0, 240, 60).data; let right = -1; "
                     "for (let i = 0; i < d.length; i += 4) if (d[i + 3]) right = Math.max(right, (i / 4) % 240); "
                     "ctx.direction = 'ltr'; [rtl === swapped, rtl !== ltr, right <= 100 && right > 80].join(' ')"),
            "true true true");
  // A character the family lacks comes from a face that has it, not the family's missing glyph; a
  // colour glyph is drawn in its own colours.
  EXPECT_EQ(page.Run("ctx.font = '30px Nimbus Sans'; const beh = w('\\u0628'), none = w('\\u{10FFFD}'); ctx.font = '30px DejaVu Sans'; "
                     "const r = [Math.abs(beh - w('\\u0628')) < 0.01, Math.abs(beh - none) > 1]; ctx.font = '30px Nimbus Sans'; "
                     "r.push(Math.abs(w('A\\u0628') - w('A') - beh) < 0.01); ctx.clearRect(0, 0, 240, 60); ctx.fillStyle = 'black'; "
                     "ctx.fillText('\\u{1F98A}', 10, 40); const d = ctx.getImageData(0, 0, 240, 60).data; let coloured = 0; "
                     "for (let i = 0; i < d.length; i += 4) if (d[i + 3] === 255 && d[i] > d[i + 2] + 60) ++coloured; "
                     "r.push(coloured > 20, w('\\u{1F98A}') > 20); r.join(' ')"),
            "true true true true true");
  // Bad input stays bounded: a lone surrogate reads as U+FFFD, a huge size is clamped, a megabyte of
  // text and a megabyte of font list neither hang nor crash.
  EXPECT_EQ(page.Run("ctx.font = '30px DejaVu Sans'; const r = [w('\\uD800') === w('\\uFFFD'), w('a\\uDC00b') === w('a\\uFFFDb')]; "
                     "ctx.font = '1000000px DejaVu Sans'; r.push(w('a') === w('a') && Number.isFinite(w('a')) && w('a') < 1e5); "
                     "ctx.fillText('big', 0, 10); ctx.font = '10px ' + 'x'.repeat(1 << 20); r.push(ctx.font); "
                     "ctx.font = '10px DejaVu Sans'; const long = 'ab\\u0301 \\u0628\\u0628 '.repeat(1 << 17); "
                     "r.push(Number.isFinite(w(long)), w(long) > 0); ctx.fillText(long, 0, 30); r.join(' ')"),
            "true true true 1000000px DejaVu Sans true true");
}

// A "bitmaprenderer" canvas shows the bitmap it was given, scaled to its size; the bitmap is
// detached; null shows transparent black again.
TEST(PageCanvasTest, BitmapRendererShowsTheBitmapItTakes) {
  CanvasPage page("<!doctype html><canvas id=c width=2 height=2></canvas>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await("const el = document.getElementById('c'); const r = el.getContext('bitmaprenderer');"
                       "const b = await createImageBitmap(new ImageData(new Uint8ClampedArray([0, 255, 0, 255]), 1));"
                       "const read = () => { const x = document.createElement('canvas').getContext('2d'); x.canvas.width = 2; x.canvas.height = 2;"
                       "  x.drawImage(el, 0, 0); return x.getImageData(0, 0, 2, 2).data.join(' '); };"
                       "r.transferFromImageBitmap(b); const shown = read(); const out = [r.canvas === el, el.getContext('2d'),"
                       "  r === el.getContext('bitmaprenderer'), r instanceof ImageBitmapRenderingContext, b.width, shown];"
                       "try { r.transferFromImageBitmap(b); } catch (e) { out.push(e.name); }"
                       "try { r.transferFromImageBitmap({}); } catch (e) { out.push(e.name); }"
                       "r.transferFromImageBitmap(null); out.push(read());"
                       "const off = new OffscreenCanvas(1, 1); const or = off.getContext('bitmaprenderer');"
                       "or.transferFromImageBitmap(await createImageBitmap(new ImageData(new Uint8ClampedArray([9, 8, 7, 255]), 1)));"
                       "out.push(off.getContext('2d'), (await off.convertToBlob()).type); return out.join();"),
            "true,,true,true,0,0 255 0 255 0 255 0 255 0 255 0 255 0 255 0 255,InvalidStateError,TypeError,"
            "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0,,image/png");
}

TEST(PageCanvasTest, EncodedImagesDecodeBackToTheCanvasPixels) {
  CanvasPage page("<!doctype html><canvas id=c width=16 height=8></canvas>");
  ASSERT_TRUE(page.loaded());
  page.Run("globalThis.ctx = document.getElementById('c').getContext('2d'); ctx.fillStyle = 'red'; ctx.fillRect(0, 0, 8, 8); "
           "ctx.fillStyle = 'rgba(0, 0, 255, 0.5)'; ctx.fillRect(8, 0, 8, 4); ctx.fillStyle = 'rgb(10, 200, 30)'; ctx.fillRect(8, 4, 8, 4); 'ready'");
  const std::string png = page.Run("ctx.canvas.toDataURL()");
  ASSERT_TRUE(png.starts_with("data:image/png;base64,")) << png;
  const std::string pixels = page.Run("ctx.getImageData(0, 0, 16, 8).data.join()");
  // Written out and read by ffmpeg: the same RGBA.
  const fs::path file = page.dir() / "out.png";
  {
    std::ofstream out(file, std::ios::binary);
    // The page's binary string back to bytes (its characters are all below 256).
    const std::string latin = page.Run("atob(ctx.canvas.toDataURL().split(',')[1]).split('').map((c) => c.charCodeAt(0)).join()");
    std::stringstream list(latin);
    std::string item;
    while (std::getline(list, item, ',')) out.put(static_cast<char>(std::stoi(item)));
  }
  const std::vector<uint8_t> decoded = DecodeWithFfmpeg(file);
  ASSERT_EQ(decoded.size(), 16u * 8 * 4);
  std::string decoded_text;
  for (uint8_t b : decoded) decoded_text += (decoded_text.empty() ? "" : ",") + std::to_string(b);
  EXPECT_EQ(decoded_text, pixels);
  // JPEG with a quality; its colours close to the canvas's; an empty canvas gives "data:,"; toBlob answers later.
  EXPECT_EQ(page.Run("const j = ctx.canvas.toDataURL('image/jpeg', 0.9); const low = ctx.canvas.toDataURL('image/jpeg', 0.1); "
                     "[j.startsWith('data:image/jpeg;base64,'), low.length < j.length, ctx.canvas.toDataURL('image/webp').slice(0, 14), "
                     "Object.assign(document.createElement('canvas'), {width: 0}).toDataURL()].join(' ')"),
            "true true data:image/png data:,");
  const fs::path jpeg = page.dir() / "out.jpg";
  {
    std::ofstream out(jpeg, std::ios::binary);
    const std::string latin = page.Run("atob(ctx.canvas.toDataURL('image/jpeg', 1).split(',')[1]).split('').map((c) => c.charCodeAt(0)).join()");
    std::stringstream list(latin);
    std::string item;
    while (std::getline(list, item, ',')) out.put(static_cast<char>(std::stoi(item)));
  }
  const std::vector<uint8_t> lossy = DecodeWithFfmpeg(jpeg);
  ASSERT_EQ(lossy.size(), 16u * 8 * 4);
  EXPECT_NEAR(lossy[(2 * 16 + 2) * 4 + 0], 255, 12);
  EXPECT_NEAR(lossy[(2 * 16 + 2) * 4 + 1], 0, 12);
  EXPECT_NEAR(lossy[(6 * 16 + 13) * 4 + 1], 200, 12);
  EXPECT_EQ(page.Await("const blob = await new Promise((done) => ctx.canvas.toBlob(done, 'image/jpeg', 0.5)); "
                       "const png = await new Promise((done) => ctx.canvas.toBlob(done)); "
                       "return [blob.type, new Uint8Array(await blob.arrayBuffer())[0], png.type, "
                       "new Uint8Array(await png.arrayBuffer())[1]].join(' ')"),
            "image/jpeg 255 image/png 80");
}

TEST(PageCanvasTest, PageImagesDrawAndAnotherOriginsImageTaints) {
  std::string foreign_png;
  CanvasPage page("<!doctype html><canvas id=c width=10 height=10></canvas><img id=own src=pic.png>"
                  "<img id=foreign src='http://images.other.test/pic.png'><img id=broken src=missing.png>",
                  [&](testing::PageHarness& harness) {
                    harness.provide_resource = [&](const std::string& url, std::string* body) {
                      if (url != "http://images.other.test/pic.png") return false;
                      *body = foreign_png;
                      return true;
                    };
                  });
  ASSERT_TRUE(MakePng(page.dir() / "pic.png"));
  {
    std::ifstream in(page.dir() / "pic.png", std::ios::binary);
    foreign_png.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(page.loaded());
  page.Run(kPixelHelper);
  // The pixels drawn are those ffmpeg reads from the file.
  const std::vector<uint8_t> reference = DecodeWithFfmpeg(page.dir() / "pic.png");
  ASSERT_EQ(reference.size(), 4u * 2 * 4);
  const auto ffmpeg_pixel = [&](int x, int y) {
    const uint8_t* p = &reference[(y * 4 + x) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
  };
  EXPECT_EQ(page.Await("const load = (img) => new Promise((done) => { img.onload = () => done('load'); img.onerror = () => done('error'); "
                       "img.src = img.getAttribute('src'); }); "
                       "const own = document.getElementById('own'), foreign = document.getElementById('foreign'), "
                       "broken = document.getElementById('broken'); "
                       "const states = [await load(own), await load(foreign), await load(broken)]; "
                       "const ctx = document.getElementById('c').getContext('2d'); ctx.drawImage(own, 0, 0); "
                       "states.push(px(ctx, 0, 0), px(ctx, 3, 1), px(ctx, 4, 0)); "
                       "try { ctx.drawImage(broken, 0, 0); } catch (e) { states.push(e.name); } "
                       "const pending = new Image(); pending.src = 'pic.png'; ctx.drawImage(pending, 5, 5); states.push(px(ctx, 5, 5)); "
                       "const bitmap = await createImageBitmap(own); states.push(bitmap.width + 'x' + bitmap.height); "
                       // Another origin's image draws but the canvas can no longer be read.
                       "ctx.drawImage(foreign, 5, 5); for (const f of [() => ctx.getImageData(0, 0, 1, 1), () => ctx.canvas.toDataURL(), "
                       "() => ctx.canvas.toBlob(() => {})]) { try { f(); states.push('read'); } catch (e) { states.push(e.name); } } "
                       "const other = document.createElement('canvas').getContext('2d'); other.fillStyle = other.createPattern(ctx.canvas, 'repeat'); "
                       "other.fillRect(0, 0, 5, 5); try { other.getImageData(0, 0, 1, 1); states.push('read'); } catch (e) { states.push(e.name); } "
                       // A new size makes the canvas clean again.
                       "ctx.canvas.width = 10; states.push(px(ctx, 0, 0)); return states.join(' ')"),
            "load load error " + ffmpeg_pixel(0, 0) + " " + ffmpeg_pixel(3, 1) + " 0,0,0,0 InvalidStateError 0,0,0,0 4x2 SecurityError SecurityError "
            "SecurityError SecurityError 0,0,0,0");
}

// The SVG path reader: commands as SVG gives them, what reads up to an error, and the files of
// BRONTILE_CANVAS_PATH_CORPUS read without a fault.
TEST(CanvasPathTest, SvgPathDataReadsAsSvgDoes) {
  const auto text = [](const std::vector<double>& commands) {
    std::string out;
    for (double v : commands) {
      char number[32];
      std::snprintf(number, sizeof(number), "%g", v);
      out += (out.empty() ? "" : " ") + std::string(number);
    }
    return out;
  };
  struct Case {
    const char* data;
    const char* commands;
    size_t error_at;
  };
  const Case cases[] = {
      {"M10 20 L30 40", "0 10 20 1 30 40", 13},
      {"m10,20 l5-5 h10 v-2.5e1 z", "0 10 20 1 15 15 1 25 15 1 25 -10 4", 25},
      {"M0 0 10 10 20 0", "0 0 0 1 10 10 1 20 0", 15},
      {"M0 0 Q10 10 20 0 T40 0", "0 0 0 2 10 10 20 0 2 30 -10 40 0", 22},
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0", "0 0 0 3 0 10 10 10 10 0 3 10 -10 20 -10 20 0", 34},
      {"M.5.5L1e1-1", "0 0.5 0.5 1 10 -1", 11},
      // Errors: what read before stays.
      {"M10 10 L20 20 X 30", "0 10 10 1 20 20", 14},
      {"L10 10", "", 0},
      {"M10 10 L20", "0 10 10", 7},
      {"M1 1 A 5 5 0 2 1 3 3", "0 1 1", 5},
      {"", "", 0},
      {"M 0 0 A 0 5 0 0 1 10 0", "0 0 0 1 10 0", 22},
      // Numbers past single precision are errors, so that reflected control points stay finite.
      {"M0 0 L1e39 0", "0 0 0", 5},
      {"M0 0 S0 0 3e38 0 S0 0 0 0", "0 0 0 3 0 0 0 0 3e+38 0 3 6e+38 0 0 0 0 0", 25},
  };
  for (const Case& c : cases) {
    size_t error_at = 99;
    EXPECT_EQ(text(canvas::ReadSvgPath(c.data, &error_at)), c.commands) << c.data;
    EXPECT_EQ(error_at, c.error_at) << c.data;
  }
  // A half circle: two quarter curves ending exactly at the arc's end.
  const std::vector<double> arc = canvas::ReadSvgPath("M0 0 A 10 10 0 0 1 20 0");
  ASSERT_EQ(arc.size(), 3u + 2 * 7);
  EXPECT_EQ(arc[3], canvas::kCubicVerb);
  EXPECT_NEAR(arc[8], 10, 1e-9);   // the top of the arc: (10, -10)
  EXPECT_NEAR(arc[9], -10, 1e-9);
  EXPECT_EQ(arc[15], 20);
  EXPECT_EQ(arc[16], 0);
  // Text past the bound is refused whole.
  EXPECT_TRUE(canvas::ReadSvgPath(std::string(canvas::kMaxPathTextBytes + 1, ' ')).empty());

  const char* corpus = std::getenv("BRONTILE_CANVAS_PATH_CORPUS");
  if (!corpus) GTEST_SKIP() << "BRONTILE_CANVAS_PATH_CORPUS not set";
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    size_t error_at = 0;
    const std::vector<double> commands = canvas::ReadSvgPath(data, &error_at);
    EXPECT_LE(error_at, data.size()) << entry.path();
    for (size_t i = 0; i < commands.size();) {
      const int verb = static_cast<int>(commands[i]);
      ASSERT_TRUE(verb >= 0 && verb <= canvas::kCloseVerb) << entry.path();
      const size_t end = i + 1 + canvas::kPathVerbNumbers[verb];
      ASSERT_LE(end, commands.size()) << entry.path();
      for (size_t k = i + 1; k < end; ++k) EXPECT_TRUE(std::isfinite(commands[k])) << entry.path();
      i = end;
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace engine
