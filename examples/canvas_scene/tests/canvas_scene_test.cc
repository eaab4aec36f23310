// The committed scenes drawn by canvas_scene against cairo's drawing of them: pixels more than 2 px
// from every outline are within 3 per channel; near anti-aliased outlines the mean difference is
// under 10 and 99% of the pixels are within 48 (the rules of the path-fill tests); pixels near
// outlines drawn or clipped without anti-aliasing are not compared.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "engine/common/image/codecs.h"
#include "examples/canvas_scene/scene.h"
#include "fuzz/corpus_files.h"
#include "graphics/core/bitmap.h"
#include "gtest/gtest.h"

namespace {

// Draws scenes with canvas_scene and holds the pixels against an independent drawing or blur, or
// against a second way of drawing the same thing. Some tests run the program through RunScene,
// which leaves a PNG in a temporary directory to be read with ReadFile and decoded. The others
// call canvas_scene::RenderScene in process and get the bitmap and error text directly. Reference
// scripts hand their results back as raw files without a header, so each test checks the file's
// length before indexing into it. Refusals are tested too: the program exits with 1 and prints
// line and column, while RenderScene returns false with the bare line number.
std::string ReadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a script that wrote nothing shows up
  // in the callers' size checks.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Returns the program's exit code, or -1 if the shell did not exit normally. `errors` may be null;
// otherwise it receives all of stderr, which goes through a log beside the PNG, so the PNG's
// directory must exist already. The two paths are quoted for the shell, but `flags` is not, so it
// may be empty or hold several words.
int RunScene(const std::string& scene, const std::string& png, std::string* errors, const std::string& flags = "") {
  const std::string log = png + ".log";
  const std::string command =
      std::string(CANVAS_SCENE_PROGRAM) + " " + flags + " '" + scene + "' '" + png + "' 2>'" + log + "'";
  const int status = std::system(command.c_str());
  if (errors) *errors = ReadFile(log);
  // std::system gives a wait status, not an exit code: on Linux an exit with 1 arrives as 256. The
  // -1 equals neither the 0 nor the 1 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> SceneFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(CANVAS_SCENES))
    if (entry.path().extension() == ".scene") files.push_back(entry.path().string());
  // directory_iterator promises no order; sorting keeps the sequence of scenes the same from run
  // to run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CanvasSceneTest, ScenesMatchCairo) {
  const std::vector<std::string> scenes = SceneFiles();
  // Without a minimum, an empty scene directory would pass because the loop below never ran.
  ASSERT_GE(scenes.size(), 6u);
  for (const std::string& scene : scenes) {
    SCOPED_TRACE(scene);
    // A new directory for each scene, so files left by the previous one cannot be taken for this
    // one's results.
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const std::string out = dir.GetPath().value();
    std::string errors;
    ASSERT_EQ(RunScene(scene, out + "/ours.png", &errors), 0) << errors;
    // The script runs from its own directory, but the scene path was used just before without the
    // cd. CANVAS_SCENES must therefore resolve from both places, as an absolute path does.
    const std::string command = "cd " + std::string(CANVAS_SCENE_SCRIPTS) + " && " + CANVAS_SCENE_PYTHON +
                                " canvas_scene_reference.py '" + scene + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string png = ReadFile(out + "/ours.png");
    graphics::Bitmap bitmap;
    ASSERT_TRUE(engine::image::DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &bitmap));
    const int32_t w = bitmap.width(), h = bitmap.height();
    // reference.rgba has four bytes a pixel, red first. near.u8 has one byte a pixel: 0 is far
    // from outlines, 1 is near an anti-aliased one, and other values leave the pixel out of the
    // comparison.
    const std::string reference = ReadFile(out + "/reference.rgba"), near = ReadFile(out + "/near.u8");
    ASSERT_EQ(reference.size(), size_t(w) * h * 4);
    ASSERT_EQ(near.size(), size_t(w) * h);

    int far_faults = 0, near_count = 0, within = 0, drawn = 0;
    double near_sum = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = static_cast<const uint32_t*>(bitmap.view().AddressOf(0, y));
      for (int32_t x = 0; x < w; ++x) {
        // Index of the pixel in near; its reference bytes start at i * 4. With w = 100, the pixel
        // at x = 3, y = 2 has i = 203 and its red at byte 812.
        const size_t i = size_t(y) * w + x;
        // Opaque pixels: premultiplied and straight are the same.
        const int ours[3] = {int(row[x] >> 16 & 0xFF), int(row[x] >> 8 & 0xFF), int(row[x] & 0xFF)};
        // The largest difference of the three colour channels: 10, 20, 30 against 12, 20, 25 gives
        // 5. The reference goes through uint8_t because char may be signed, which would turn 200
        // into -56.
        int difference = 0;
        for (int c = 0; c < 3; ++c)
          difference = std::max(difference, std::abs(ours[c] - int(uint8_t(reference[i * 4 + c]))));
        // Counts the pixels that are not white, the colour of an untouched canvas.
        drawn += (row[x] & 0xFFFFFF) != 0xFFFFFF;
        if (near[i] == 0) {
          // The count rises only when the difference is over 3, and only the first three such
          // pixels are reported, which fails the test without flooding the log.
          if (difference > 3 && ++far_faults <= 3)
            ADD_FAILURE() << "far from outlines at " << x << "," << y << ": ours " << std::hex << row[x]
                          << ", cairo's differs by " << std::dec << difference;
        } else if (near[i] == 1) {
          // Near pixels are not judged singly; their mean and the share within 48 are checked
          // after the loop.
          ++near_count;
          near_sum += difference;
          within += difference <= 48;
        }
      }
    }
    // More than a twentieth of the canvas must be drawn, so a blank picture cannot pass: at 64 by
    // 48 that means at least 154 pixels.
    EXPECT_GT(drawn, w * h / 20);
    // A scene may have no near pixels, and the mean would then divide by zero.
    if (near_count > 0) {
      EXPECT_LT(near_sum / near_count, 10.0);
      EXPECT_GE(within, 0.99 * near_count);
    }
  }
}

// Every committed scene recorded into a picture and played back is pixel for pixel its direct
// drawing; so is the picture flattened, read back and played.
TEST(CanvasSceneTest, ScenesThroughPicturesAreIdentical) {
  const std::vector<std::string> scenes = SceneFiles();
  ASSERT_GE(scenes.size(), 6u);
  for (const std::string& scene : scenes) {
    SCOPED_TRACE(scene);
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const std::string out = dir.GetPath().value();
    std::string errors;
    ASSERT_EQ(RunScene(scene, out + "/direct.png", &errors), 0) << errors;
    // Both ways are held against the one direct.png; picture.png is overwritten on each turn.
    for (const char* road : {"--through-picture", "--through-flattened-picture"}) {
    SCOPED_TRACE(road);
    ASSERT_EQ(RunScene(scene, out + "/picture.png", &errors, road), 0) << errors;
    graphics::Bitmap direct, played;
    const std::string a = ReadFile(out + "/direct.png"), b = ReadFile(out + "/picture.png");
    ASSERT_TRUE(engine::image::DecodePng(reinterpret_cast<const uint8_t*>(a.data()), a.size(), &direct));
    ASSERT_TRUE(engine::image::DecodePng(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &played));
    // The sizes must agree before the memcmp below, which reads the direct drawing's width from
    // both bitmaps.
    ASSERT_EQ(direct.width(), played.width());
    ASSERT_EQ(direct.height(), played.height());
    // Counts rows, not pixels. Comparing through AddressOf row by row keeps anything stored
    // between rows out of the result.
    int differing = 0;
    for (int32_t y = 0; y < direct.height(); ++y)
      differing += std::memcmp(direct.view().AddressOf(0, y), played.view().AddressOf(0, y),
                               size_t(direct.width()) * 4) != 0;
    EXPECT_EQ(differing, 0) << "rows differ";
    }
  }
}

TEST(CanvasSceneTest, MalformedScenesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"rect 0 0 1 1\n", ":1:1: error: the first line must be size W H"},
      {"size 10 10\ncolor 300 0 0 255\n", ":2:1: error: operand out of range: 300"},
      {"size 10 10\ncolor 1 2 3.5 255\n", ":2:1: error: operand out of range: 3.5"},
      {"size 10 10\ncolor 1 2 3e12 255\n", ":2:1: error: operand out of range: 3e12"},
      {"size 10 10\n\n# comment\nrect 0 0 x 1\n", ":4:1: error: not a number: x"},
      {"size 10 10\npath nonzero\nM 0 0\nL 5 5\n", ":2:1: error: path without end"},
      {"size 10 10\npath nonzero\nM 0 0\nW 5 5\nend\n", ":4:1: error: not a path verb: W"},
      {"size 10 10\nimage 2 2 missing.rgba 0 0\n", ":2:1: error: cannot read missing.rgba"},
      {"size 10 10\nblur 3\n", ":2:1: error: unknown operation: blur"},
      {"size 10 10\nstroke 2 sharp butt 4\n", ":2:1: error: unknown operand: sharp"},
  };
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string scene = dir.GetPath().value() + "/bad.scene", png = dir.GetPath().value() + "/bad.png";
  for (const Case& c : cases) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // text is on disk before the program opens it.
    std::ofstream(scene) << c.text;
    std::string errors;
    EXPECT_EQ(RunScene(scene, png, &errors), 1) << c.text;
    // Searched for rather than compared whole, since the log may hold more text around the
    // message.
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

TEST(CanvasSceneTest, LimitsHoldAndReadingStopsAtTheFirstFault) {
  canvas_scene::SceneLimits limits;
  limits.max_side = 64;
  limits.max_layers = 2;
  graphics::Bitmap bitmap;
  std::string error;
  // One past max_side is already refused.
  EXPECT_FALSE(canvas_scene::RenderScene("size 65 10\n", "", limits, &bitmap, &error));
  EXPECT_EQ(error, "1: operand out of range: 65");
  EXPECT_FALSE(canvas_scene::RenderScene("size 8 8\nlayer 1\nlayer 1\nrestore\nlayer 1\nlayer 1\n", "", limits,
                                         &bitmap, &error));
  EXPECT_EQ(error, "6: too many open layers");
  // The size line of the second scene was valid, yet a refused scene hands out no partly drawn
  // bitmap.
  EXPECT_FALSE(bitmap.pixels());
  ASSERT_TRUE(canvas_scene::RenderScene("size 8 8\ncolor 255 0 0 255\nrect 0 0 4 8\n", "", limits, &bitmap, &error));
  // Pixels read as 0xAARRGGBB. The rect covers x from 0 up to 4, so x = 1 is opaque red and x = 6
  // is still background.
  EXPECT_EQ(static_cast<const uint32_t*>(bitmap.view().AddressOf(1, 1))[0], 0xFFFF0000u);
  EXPECT_EQ(static_cast<const uint32_t*>(bitmap.view().AddressOf(6, 1))[0], 0xFFFFFFFFu);
}

// A black square in a blurred layer on white against scipy's blur of the same square: every pixel
// within 6, the mean within 1.5.
TEST(CanvasSceneTest, LayerBlurMatchesScipy) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string out = dir.GetPath().value();
  constexpr int32_t kW = 64, kH = 48;
  // The size, sigmas and rect here must stay equal to kW, kH, the square built below and the line
  // in cases.txt; otherwise the two blurs have different inputs.
  std::ofstream(out + "/blur.scene") << "size 64 48\ncolor 0 0 0 255\nlayer-blur 3 3\nrect 20 14 44 34\nrestore\n";
  std::string errors;
  ASSERT_EQ(RunScene(out + "/blur.scene", out + "/ours.png", &errors), 0) << errors;
  // The square's coverage, blurred by the reference script with zero outside the canvas.
  std::string square(size_t(kW) * kH, '\0');
  // The rect's right and bottom edges are exclusive: 24 columns from 20 to 43 and 20 rows from 14
  // to 33.
  for (int32_t y = 14; y < 34; ++y)
    for (int32_t x = 20; x < 44; ++x) square[size_t(y) * kW + x] = char(255);
  std::ofstream(out + "/0.u8", std::ios::binary) << square;
  std::ofstream(out + "/cases.txt") << "0 64 48 3 3 0 0\n";
  const std::string command = std::string(CANVAS_SCENE_PYTHON) + " " + CANVAS_SCENE_SCRIPTS +
                              "/mask_blur_reference.py '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string reference = ReadFile(out + "/0.f64");
  // One double a pixel, 64 * 48 * 8 = 24576 bytes.
  ASSERT_EQ(reference.size(), size_t(kW) * kH * 8);
  const std::string png = ReadFile(out + "/ours.png");
  graphics::Bitmap bitmap;
  ASSERT_TRUE(engine::image::DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &bitmap));
  ASSERT_EQ(bitmap.width(), kW);
  double worst = 0, sum = 0;
  for (int32_t y = 0; y < kH; ++y) {
    const uint32_t* row = static_cast<const uint32_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < kW; ++x) {
      double coverage;
      // Copied out because the string's bytes need not be aligned for a double.
      std::memcpy(&coverage, reference.data() + (size_t(y) * kW + x) * 8, 8);
      for (int shift : {0, 8, 16}) {
        // Black over white leaves 255 minus the coverage: coverage 51 should show as 204 in each
        // channel.
        const double difference = std::fabs(double(row[x] >> shift & 0xFF) - (255 - coverage));
        worst = std::max(worst, difference);
        sum += difference;
      }
    }
  }
  EXPECT_LE(worst, 6);
  // The sum took three channels of every pixel, so it is divided by 9216 samples.
  EXPECT_LE(sum / (3.0 * kW * kH), 1.5);
  // Sigmas outside 0 to 500 are refused.
  std::ofstream(out + "/bad.scene") << "size 8 8\nlayer-blur -1 2\n";
  EXPECT_EQ(RunScene(out + "/bad.scene", out + "/bad.png", &errors), 1);
  EXPECT_NE(errors.find(":2:1: error: blur sigma outside 0 to 500"), std::string::npos) << errors;
}

// A black rect drawn through each mask-blur style on white against scipy's blur of it combined by
// the style: every pixel within 4.
TEST(CanvasSceneTest, MaskBlurStylesMatchScipy) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string out = dir.GetPath().value();
  constexpr int32_t kW = 72, kH = 56;
  for (const char* style : {"normal", "solid", "outer", "inner"}) {
    for (const char* sigma : {"1.3", "3.5"}) {
      SCOPED_TRACE(std::string(style) + " " + sigma);
      // The small corner rect after "mask-blur none" shows that the style is really switched off
      // for later drawing.
      const std::string scene = std::string("size 72 56\ncolor 0 0 0 255\nmask-blur ") + style + " " + sigma +
                                "\nrect 18 12 54 44\nmask-blur none\nrect 0 0 2 2\n";
      graphics::Bitmap bitmap;
      std::string error;
      ASSERT_TRUE(canvas_scene::RenderScene(scene, "", canvas_scene::SceneLimits(), &bitmap, &error)) << error;
      // The script is given the same canvas, rect, sigma and style as the scene text, so a change
      // to one needs the other changed too.
      const std::string command = std::string(CANVAS_SCENE_PYTHON) + " " + CANVAS_SCENE_SCRIPTS +
                                  "/mask_style_reference.py 72 56 18 12 54 44 " + sigma + " " + style + " '" + out +
                                  "/ref.f64'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::string reference = ReadFile(out + "/ref.f64");
      ASSERT_EQ(reference.size(), size_t(kW) * kH * 8);
      double worst = 0;
      for (int32_t y = 0; y < kH; ++y) {
        const uint32_t* row = static_cast<const uint32_t*>(bitmap.view().AddressOf(0, y));
        for (int32_t x = 0; x < kW; ++x) {
          // The reference knows only the large rect, so the corner pixels are checked for pure
          // black here and kept out of the comparison.
          if (x < 2 && y < 2) {
            EXPECT_EQ(row[x] & 0xFFFFFF, 0u);  // drawn after "mask-blur none": not blurred
            continue;
          }
          double expected;
          std::memcpy(&expected, reference.data() + (size_t(y) * kW + x) * 8, 8);
          // The reference holds the finished pixel value, not coverage, so it is not taken from
          // 255 as in the layer test. One channel is enough for black on white, which is grey
          // throughout.
          worst = std::max(worst, std::fabs(double(row[x] & 0xFF) - expected));
        }
      }
      EXPECT_LE(worst, 4);
    }
  }
  graphics::Bitmap bitmap;
  std::string error;
  EXPECT_FALSE(canvas_scene::RenderScene("size 8 8\nmask-blur normal 0\n", "", canvas_scene::SceneLimits(), &bitmap,
                                         &error));
  EXPECT_EQ(error, "2: mask-blur needs a positive, finite sigma");
  EXPECT_FALSE(canvas_scene::RenderScene("size 8 8\nmask-blur soft 2\n", "", canvas_scene::SceneLimits(), &bitmap,
                                         &error));
  EXPECT_EQ(error, "2: unknown operand: soft");
}

// Glyphs drawn through strike masks match the same glyphs' outlines filled as paths (glyph origins
// on whole pixels, where masks are placed exactly), in several sizes, colours and both fill
// settings; a font that is not installed is refused with its line.
TEST(CanvasSceneTest, TextMatchesTextOutline) {
  // DejaVu Sans: A, H, O, S, a, e, g, o, r, 0, &.
  const std::string glyphs[] = {"36", "43", "50", "54", "68", "72", "74", "82", "85", "19", "9"};
  for (const char* color : {"0 0 0 255", "30 90 200 255", "200 40 40 160"}) {
    for (const char* size : {"11", "24", "57"}) {
      SCOPED_TRACE(std::string(color) + " size " + size);
      // Both scenes start from the same header, so they differ only in the operation that draws
      // the glyphs.
      std::string text = "size 400 140\ncolor " + std::string(color) + "\naa 1\n", outline = text;
      int x = 4, y = 70;
      for (const std::string& glyph : glyphs) {
        const std::string at = std::to_string(x) + " " + std::to_string(y) + " " + size + " DejaVu_Sans " + glyph;
        text += "text " + at + "\n";
        outline += "text-outline " + at + "\n";
        x += std::atoi(size) + 3;
        // Starts a new line before the right edge. At size 57 the step is 60: six glyphs stand at
        // x = 4 to 304, then 364 is past 330 and the rest go to y = 130, still inside the 140
        // rows.
        if (x > 330) x = 4, y += 60;
      }
      graphics::Bitmap masks, paths;
      std::string error;
      ASSERT_TRUE(canvas_scene::RenderScene(text, "", canvas_scene::SceneLimits(), &masks, &error)) << error;
      ASSERT_TRUE(canvas_scene::RenderScene(outline, "", canvas_scene::SceneLimits(), &paths, &error)) << error;
      int worst = 0;
      long ink = 0;
      for (int32_t row = 0; row < masks.height(); ++row) {
        const uint8_t* a = static_cast<const uint8_t*>(masks.view().AddressOf(0, row));
        const uint8_t* b = static_cast<const uint8_t*>(paths.view().AddressOf(0, row));
        for (int32_t i = 0; i < masks.width() * 4; ++i) {
          // Compares all four bytes of each pixel, alpha included.
          worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
          // White opaque bytes add nothing, so the sum is above zero only if the outlines left a
          // mark; two blank pictures would otherwise match perfectly.
          ink += 255 - b[i];
        }
      }
      EXPECT_GT(ink, 0);
      EXPECT_LE(worst, 2);
    }
  }
  graphics::Bitmap bitmap;
  std::string error;
  EXPECT_FALSE(canvas_scene::RenderScene("size 8 8\ntext 1 1 12 DejaVu_Sans\n", "", canvas_scene::SceneLimits(),
                                         &bitmap, &error));
  EXPECT_EQ(error, "2: text needs X Y SIZE FAMILY and at least one glyph");
  EXPECT_FALSE(canvas_scene::RenderScene("size 8 8\ntext 1 1 0 DejaVu_Sans 36\n", "", canvas_scene::SceneLimits(),
                                         &bitmap, &error));
  EXPECT_EQ(error, "2: text needs a size above 0 and at most 4096");
}

// Every file of BRONTILE_CANVAS_SCENE_CORPUS read as a scene, as the fuzzer does.
TEST(CanvasSceneTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_CANVAS_SCENE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CANVAS_SCENE_CORPUS is not set";
  canvas_scene::SceneLimits limits;
  // Keeps a corpus file from asking for a huge canvas: at four bytes a pixel, 512 by 512 is 1 MiB.
  limits.max_side = 512;
  const size_t files = fuzz::ForEachCorpusFile(directory, [&](const uint8_t* data, size_t size) {
    graphics::Bitmap bitmap;
    std::string error;
    // Either outcome is accepted, but success must come with pixels and refusal with a message.
    // Bitmap and error are new for each file, so an earlier message cannot stand in for a missing
    // one.
    if (canvas_scene::RenderScene(std::string(reinterpret_cast<const char*>(data), size), "", limits, &bitmap, &error))
      EXPECT_TRUE(bitmap.pixels());
    else
      EXPECT_FALSE(error.empty());
  });
  // A directory without files fails instead of passing with nothing read.
  EXPECT_GT(files, 0u);
}

}  // namespace
