/*
 * Checks linear gradient shaders, mostly by running their pipeline stages into a float buffer and
 * comparing channels with expected colours. For the tile modes these come from a Cairo script run
 * as a subprocess, elsewhere from values worked out by hand. Other tests cover refused input,
 * reduction to simpler shaders, the choice of stop stages, the description a gradient gives of
 * itself and a serialisation round trip. Pixels are sampled at their centres, so on a horizontal
 * gradient from 0 to 10 pixel x sits at t = (x + 0.5) / 10.
 */
#include "graphics/effects/gradient_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/pipeline_builder.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// Runs a shader over a width x height area and returns four floats per pixel, row by row. The
// result is empty when the shader refuses to append its stages, so callers that index into it rely
// on the shader having accepted.
std::vector<float> Draw(const PaintShader& source, int32_t width, int32_t height) {
  // No expected channel is negative, so a pixel the pipeline did not write stands out as -1.
  std::vector<float> pixels(size_t(width) * height * 4, -1.0f);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  // The stride counts pixels, not floats or bytes. The store stage gets this record by address, so
  // it has to live until the runner has finished.
  PipelineMemoryContext memory{pixels.data(), size_t(width)};
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  if (!source.AppendStages(context, TransformMatrix())) return {};
  // The store goes last because it writes out the colour the shader's stages have left.
  AppendPipelineStage(&builder, kStageStoreF32, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, width, height);
  return pixels;
}

// Returns the reference picture as width * height * 4 bytes read from the script's standard
// output. Stops travel on the command line as position:red:green:blue joined by commas, so red to
// (0, 0.5, 1) becomes 0:1:0:0,1:0:0.5:1. Alpha is not passed on, which limits this helper to
// opaque stops.
std::vector<uint8_t> Cairo(int32_t width, int32_t height, const Point p[2], const char* extend,
                           const std::vector<float>& colors, const std::vector<float>& positions) {
  std::string stops;
  for (size_t i = 0; i < positions.size(); ++i) {
    char stop[96];
    // Nine significant digits are enough to give back a float exactly, so both sides work from the
    // same stops.
    std::snprintf(stop, sizeof(stop), "%s%.9g:%.9g:%.9g:%.9g", i ? "," : "", positions[i], colors[4 * i], colors[4 * i + 1],
                  colors[4 * i + 2]);
    stops += stop;
  }
  char command[1024];
  std::snprintf(command, sizeof(command), "%s %s/gradient_reference.py %d %d %g %g %g %g %s %s", GRAPHICS_PYTHON,
                GRAPHICS_TEST_SCRIPTS, width, height, p[0].x, p[0].y, p[1].x, p[1].y, extend, stops.c_str());
  FILE* pipe = popen(command, "r");
  std::vector<uint8_t> out(size_t(width) * height * 4);
  // A short read fails here and leaves the remaining bytes at zero; the exit status below catches
  // a script that failed.
  EXPECT_EQ(fread(out.data(), 1, out.size(), pipe), out.size());
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

TEST(GradientSourceTest, LinearGradientsMatchCairo) {
  const Point points[2] = {{7.5f, 3}, {41, 19}};
  const std::vector<float> two = {1, 0, 0, 1, 0, 0.5f, 1, 1};
  const std::vector<float> three = {0.2f, 0.9f, 0.1f, 1, 0.8f, 0.1f, 0.6f, 1, 0.1f, 0.3f, 0.9f, 1};
  // Where even is set, the gradient gets no positions and must space the stops itself, while Cairo
  // is still given them explicitly. The stop count is taken from positions, so its length has to
  // match the colours, at four floats each.
  const struct {
    const std::vector<float>* colors;
    std::vector<float> positions;
    bool even;
    int32_t tile;
    const char* extend;
  } cases[] = {{&two, {0, 1}, true, kTileClamp, "pad"},       {&two, {0, 1}, true, kTileRepeat, "repeat"},
               {&two, {0, 1}, true, kTileMirror, "reflect"},  {&three, {0, 0.3f, 1}, false, kTileClamp, "pad"},
               {&three, {0, 0.3f, 1}, false, kTileRepeat, "repeat"}, {&three, {0, 0.5f, 1}, true, kTileMirror, "reflect"}};
  constexpr int32_t kWidth = 64, kHeight = 40;
  for (const auto& c : cases) {
    const int32_t count = int32_t(c.positions.size());
    RefPtr<PaintShader> gradient = MakeLinearGradient(points, c.colors->data(), nullptr, c.even ? nullptr : c.positions.data(),
                                                      count, c.tile, {}, nullptr);
    ASSERT_TRUE(gradient);
    const std::vector<float> got = Draw(*gradient, kWidth, kHeight);
    const std::vector<uint8_t> expected = Cairo(kWidth, kHeight, points, c.extend, *c.colors, c.positions);
    // Draw gives an empty vector when the shader refuses. Without this check the loop would then
    // compare nothing and pass.
    ASSERT_EQ(got.size(), expected.size());
    // The reference is rounded to 8 bits, so one step of 1/255 is allowed, plus a little for float
    // error.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i] / 255.0f, 1.0f / 255 + 1e-4f)
          << c.extend << " " << count << " stops, pixel " << (i / 4) % kWidth << "," << (i / 4) / kWidth << " channel " << i % 4;
  }
}

TEST(GradientSourceTest, SpecialCasesAndSimplification) {
  const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  // Start and end coincide, so there is no direction to interpolate along; with clamping the
  // result is a constant colour instead of a gradient object.
  const Point same[2] = {{5, 5}, {5, 5}};
  RefPtr<PaintShader> degenerate = MakeLinearGradient(same, colors, nullptr, nullptr, 2, kTileClamp, {}, nullptr);
  ASSERT_TRUE(degenerate);
  EXPECT_FALSE(dynamic_cast<LinearGradientSource*>(degenerate.get()));
  EXPECT_TRUE(degenerate->IsConstantColor());
  const Point points[2] = {{0, 0}, {10, 0}};
  EXPECT_TRUE(MakeLinearGradient(points, colors, nullptr, nullptr, 1, kTileClamp, {}, nullptr)->IsConstantColor());
  EXPECT_FALSE(MakeLinearGradient(points, colors, nullptr, nullptr, 2, 4, {}, nullptr));
  EXPECT_FALSE(MakeLinearGradient(points, nullptr, nullptr, nullptr, 2, 0, {}, nullptr));
  // A scale of 0 in x has no inverse, so pixels could not be mapped back to gradient space and the
  // shader is refused.
  const TransformMatrix singular = MakeScaleMatrixAboutPoint(0, 1, 0, 0);
  EXPECT_FALSE(MakeLinearGradient(points, colors, nullptr, nullptr, 2, 0, {}, &singular));
  const Point far[2] = {{0, 0}, {INFINITY, 0}};
  EXPECT_FALSE(MakeLinearGradient(far, colors, nullptr, nullptr, 2, 0, {}, nullptr));

  // Two stops share position 0. Under clamp the first colour still fills everything before the
  // start, so all three are kept; under repeat it is never seen and can go.
  const float positions[3] = {0, 0, 1};
  SimplifiedStops stops;
  SimplifyThreeStopGradient(&stops, colors, positions, 3, kTileClamp);
  EXPECT_EQ(stops.count, 3);  // the first two colours differ
  SimplifyThreeStopGradient(&stops, colors, positions, 3, kTileRepeat);
  EXPECT_EQ(stops.count, 2);
  // The simplified stops point into the caller's array, here one colour (four floats) further on,
  // so that array must outlive them.
  EXPECT_EQ(stops.colors, colors + 4);
  const float end[3] = {0, 1, 1};
  // The mirrored counterpart: with two stops at 1 the last one is dropped, and the colours still
  // begin at the start of the array.
  SimplifyThreeStopGradient(&stops, colors, end, 3, kTileMirror);
  EXPECT_EQ(stops.count, 2);
  EXPECT_EQ(stops.colors, colors);

  // An empty interval is skipped: {0.2, 0.2, 0.8} draws red up to 0.2, then green to blue.
  const float skipped[3] = {0.2f, 0.2f, 0.8f};
  RefPtr<PaintShader> gradient = MakeLinearGradient(points, colors, nullptr, skipped, 3, kTileClamp, {}, nullptr);
  const std::vector<float> row = Draw(*gradient, 10, 1);
  EXPECT_NEAR(row[0 * 4 + 0], 1, 1e-6f);               // t 0.05: the first colour
  // Green runs to blue between 0.2 and 0.8, so at t 0.55 the fraction is (0.55 - 0.2) / 0.6 =
  // 0.583 and green is about 0.417.
  EXPECT_NEAR(row[5 * 4 + 1], 1 - 0.35f / 0.6f, 1e-5f);  // t 0.55
  EXPECT_NEAR(row[9 * 4 + 2], 1, 1e-6f);               // t 0.95 past the last stop

  const float black_white[8] = {0, 0, 0, 1, 1, 1, 1, 1};
  RefPtr<PaintShader> gray = MakeLinearGradient(points, black_white, nullptr, nullptr, 2, kTileClamp, {}, nullptr);
  uint32_t average = 0;
  // The cast holds because no local matrix was given; with one, the maker returns a wrapper of
  // another type. The mean of black and white is 0.5, and 127.5 rounds up to 0x80.
  ASSERT_TRUE(GetGradientAverageColor(*static_cast<GradientSource*>(gray.get()), &average));
  EXPECT_EQ(average, 0xFF808080u);
  EXPECT_TRUE(gray->IsOpaque());
  RefPtr<PaintShader> decal = MakeLinearGradient(points, black_white, nullptr, nullptr, 2, kTileDecal, {}, nullptr);
  // Both stops are opaque, but decal leaves the area beyond the ends transparent, so the shader as
  // a whole is not opaque.
  EXPECT_FALSE(decal->IsOpaque());
  // Fourteen pixels run past the gradient's length of 10: pixel 12 sits at t 1.25.
  const std::vector<float> decal_row = Draw(*decal, 14, 1);
  EXPECT_EQ(decal_row[12 * 4 + 3], 0.0f);  // past the end point
  EXPECT_NEAR(decal_row[5 * 4 + 0], 0.55f, 1e-5f);
}

// The count works both ways: going in it says how many stops the arrays can take, coming back it
// says how many the gradient has. Either array may be null.
GradientInformation InfoWithRoom(int32_t count, float* colors, float* positions) {
  GradientInformation info;
  info.color_count = count;
  info.colors = colors;
  info.positions = positions;
  return info;
}

TEST(GradientSourceTest, DescribesItselfAsALinearGradient) {
  const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 0.5f, 0, 0, 1, 1};
  const float positions[3] = {0.1f, 0.4f, 1};
  const Point points[2] = {{2, 3}, {12, 3}};
  RefPtr<PaintShader> gradient =
      MakeLinearGradient(points, colors, nullptr, positions, 3, kTileMirror, {1, 0, 0}, nullptr);
  ASSERT_TRUE(gradient);
  // Asking for the count first: nothing written into the (absent) arrays.
  GradientInformation info;
  // Starts as a translation so that the identity check below proves the matrix was written, not
  // merely left alone.
  TransformMatrix local = MakeTranslateMatrix(9, 9);
  EXPECT_EQ(gradient->DescribeGradient(&info, &local), kGradientKindLinear);
  EXPECT_EQ(info.color_count, 3);
  EXPECT_EQ(info.tile_mode, kTileMirror);
  EXPECT_EQ(info.flags, kGradientInterpolatesPremultiplied);
  EXPECT_EQ(info.points[0].x, 2);
  EXPECT_EQ(info.points[1].x, 12);
  EXPECT_TRUE(IsIdentity(local));
  // Too little room: the arrays are left alone, the count still told.
  float few[4] = {-1, -1, -1, -1};
  float few_positions[1] = {-1};
  info = InfoWithRoom(1, few, few_positions);
  DescribeLinearGradient(*static_cast<LinearGradientSource*>(gradient.get()), &info, nullptr);
  EXPECT_EQ(info.color_count, 3);
  EXPECT_EQ(few[0], -1);
  EXPECT_EQ(few_positions[0], -1);
  // Room enough: the stops as given.
  float out_colors[12] = {};
  float out_positions[3] = {};
  info = InfoWithRoom(3, out_colors, out_positions);
  EXPECT_EQ(gradient->DescribeGradient(&info, nullptr), kGradientKindLinear);
  // The second stop, green at alpha 0.5, comes back unmultiplied although the gradient
  // interpolates premultiplied; the flag alone reports that.
  EXPECT_EQ(std::vector<float>(out_colors, out_colors + 12), std::vector<float>(colors, colors + 12));
  EXPECT_EQ(std::vector<float>(out_positions, out_positions + 3), std::vector<float>(positions, positions + 3));
  EXPECT_EQ(info.flags, kGradientInterpolatesPremultiplied);
  // Evenly spaced stops report their positions; with neither record nor matrix it only answers.
  RefPtr<PaintShader> even = MakeLinearGradient(points, colors, nullptr, nullptr, 3, kTileClamp, {}, nullptr);
  // A null colour array asks for positions only. None were given to this gradient, so they are
  // worked out as i / (count - 1): 0, 0.5 and 1.
  info = InfoWithRoom(3, nullptr, out_positions);
  EXPECT_EQ(even->DescribeGradient(&info, nullptr), kGradientKindLinear);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(std::vector<float>(out_positions, out_positions + 3), (std::vector<float>{0, 0.5f, 1}));
  EXPECT_EQ(even->DescribeGradient(nullptr, nullptr), kGradientKindLinear);

  // Under a local matrix the wrapper answers for the gradient with that matrix.
  const TransformMatrix scale = MakeScaleMatrixAboutPoint(2, 2, 0, 0);
  RefPtr<PaintShader> wrapped = MakeLinearGradient(points, colors, nullptr, nullptr, 2, kTileRepeat, {}, &scale);
  // A local matrix puts the gradient inside a shader of another type, so code that needs the
  // gradient itself must check before casting.
  ASSERT_FALSE(dynamic_cast<LinearGradientSource*>(wrapped.get()));
  info = InfoWithRoom(0, nullptr, nullptr);
  EXPECT_EQ(wrapped->DescribeGradient(&info, &local), kGradientKindLinear);
  EXPECT_EQ(info.color_count, 2);
  EXPECT_EQ(info.tile_mode, kTileRepeat);
  EXPECT_EQ(local[kScaleX], 2);
  // Not gradients: a solid colour, the degenerate source.
  EXPECT_EQ(MakeLinearGradient(points, colors, nullptr, nullptr, 1, kTileClamp, {}, nullptr)->DescribeGradient(&info, &local),
            kGradientKindNone);
  const Point same[2] = {{5, 5}, {5, 5}};
  EXPECT_EQ(MakeLinearGradient(same, colors, nullptr, nullptr, 2, kTileClamp, {}, nullptr)->DescribeGradient(nullptr, nullptr),
            kGradientKindNone);
}

TEST(GradientSourceTest, StopStagesAndSerialisation) {
  // Collects the stage numbers by walking back from the last node, so they come out in reverse
  // order. The callers only test whether a stage is present. Plain numbers are copied because the
  // builder and arena end with the call.
  auto last_stage = [](const PaintShader& s) {
    ScratchArena arena;
    PipelineBuilder builder(&arena);
    StageContext context;
    context.builder = &builder;
    context.arena = &arena;
    EXPECT_TRUE(s.AppendStages(context, TransformMatrix()));
    std::vector<int32_t> stages;
    for (const PipelineStageNode* n = builder.last; n; n = n->previous) stages.push_back(n->stage);
    return stages;
  };
  const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  const Point points[2] = {{0, 0}, {10, 0}};
  auto has = [](const std::vector<int32_t>& s, int32_t stage) { return std::find(s.begin(), s.end(), stage) != s.end(); };
  EXPECT_TRUE(has(last_stage(*MakeLinearGradient(points, colors, nullptr, nullptr, 2, 0, {}, nullptr)), kStageTwoStops));
  EXPECT_TRUE(has(last_stage(*MakeLinearGradient(points, colors, nullptr, nullptr, 3, 0, {}, nullptr)), kStageEvenlySpacedStops));
  const float positions[3] = {0, 0.25f, 1};
  // Uneven positions rule out the evenly spaced stage, so the general stop table is used.
  const auto given = last_stage(*MakeLinearGradient(points, colors, nullptr, positions, 3, 0, {}, nullptr));
  EXPECT_TRUE(has(given, kStageGradientStops));
  EXPECT_FALSE(has(given, kStageClampT));  // the table holds its ends
  RegisterGraphicsFlattenables();
  RefPtr<PaintShader> gradient = MakeLinearGradient(points, colors, nullptr, positions, 3, kTileMirror, {}, nullptr);
  EffectWriter writer;
  writer.WriteFlattenable(gradient.get());
  RefPtr<Flattenable> read = DeserializeFlattenable(kFlattenableShader, writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(read);
  // Compares what the two shaders draw, float for float. Pixels 10 and 11 lie past the end point,
  // at t 1.05 and 1.15, so the tile mode has to survive the round trip as well.
  EXPECT_EQ(Draw(*static_cast<PaintShader*>(read.get()), 12, 1), Draw(*gradient, 12, 1));
}

// Every interpolation space gives back the stops at their ends; midpoints land where each space
// puts them.
TEST(GradientSourceTest, InterpolationSpaces) {
  // Draws three pixels and returns 12 floats: the start colour at index 0, the midpoint at 4 and
  // the end colour at 8.
  auto draw = [&](const float* colors, uint8_t space, uint8_t hue, bool premultiplied = false) {
    GradientColorMixing mixing{uint8_t(premultiplied), space, hue};
    const Point wide[2] = {{0.5f, 0}, {2.5f, 0}};  // pixel 0 at t 0, pixel 1 at t 0.5, pixel 2 at t 1
    RefPtr<PaintShader> gradient = MakeLinearGradient(wide, colors, nullptr, nullptr, 2, kTileClamp, mixing, nullptr);
    return Draw(*gradient, 3, 1);
  };
  const float red_blue[8] = {1, 0, 0, 1, 0, 0, 1, 1};
  for (uint8_t space = 0; space <= 8; ++space) {
    const std::vector<float> row = draw(red_blue, space, 0);
    // An empty row, from a refused space, has to stop the test here, before the indexing below.
    ASSERT_EQ(row.size(), 12u) << int(space);
    // The tolerance leaves room for the error of converting into the space and back.
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(row[k], red_blue[k], 2e-3f) << "space " << int(space) << " start channel " << k;
      EXPECT_NEAR(row[8 + k], red_blue[4 + k], 2e-3f) << "space " << int(space) << " end channel " << k;
    }
  }
  // HSL from red (hue 0) to blue (hue 2/3): the shorter way passes magenta, increasing passes green.
  const std::vector<float> shorter = draw(red_blue, 7, 0), increasing = draw(red_blue, 7, 2);
  EXPECT_NEAR(shorter[4], 1, 1e-3f);
  EXPECT_NEAR(shorter[5], 0, 1e-3f);
  EXPECT_NEAR(shorter[6], 1, 1e-3f);
  EXPECT_NEAR(increasing[4], 0, 1e-3f);
  EXPECT_NEAR(increasing[5], 1, 1e-3f);
  EXPECT_NEAR(increasing[6], 0, 1e-3f);
  // OKLab's midpoint of black and white has lightness 0.5: linear 0.125, sRGB-encoded about 0.3885.
  const float black_white[8] = {0, 0, 0, 1, 1, 1, 1, 1};
  // OKLab lightness is the cube root of linear light for grays, so 0.5 * 0.5 * 0.5 = 0.125 before
  // encoding.
  const std::vector<float> gray = draw(black_white, 3, 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(gray[4 + k], 0.3885f, 2e-3f);
  // Lab's midpoint of black and white is L 50: Y 0.1842, sRGB-encoded about 0.4663.
  const std::vector<float> lab = draw(black_white, 2, 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(lab[4 + k], 0.4663f, 3e-3f);
  // Premultiplied polar interpolation keeps the hue: half-transparent red to opaque blue.
  const float fading[8] = {1, 0, 0, 0.5f, 0, 0, 1, 1};
  const std::vector<float> polar = draw(fading, 7, 0, true);
  // Alpha is interpolated in a straight line: (0.5 + 1) / 2 = 0.75.
  EXPECT_NEAR(polar[7], 0.75f, 1e-3f);
}

}  // namespace
}  // namespace graphics
