/*
 * Checks paints and stroke parameters against hand-worked values, then judges the stroker's
 * outlines by the area they cover. Edges turns an outline into directed segments and WindingRow
 * counts their signed crossings along a horizontal line, so outlines with different points but
 * equal coverage pass alike. The cairo comparison runs a Python script that writes cases and
 * expected grids into a temporary directory, and ParsePath rebuilds a case's path from the text
 * left after its stroke settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "graphics/core/paint.h"
#include "graphics/effects/color_effects.h"

namespace graphics {
namespace {

// A shader that counts its destructions.
class CountingShader final : public PaintShader {
 public:
  CountingShader(int* destroyed, bool constant) : destroyed_(destroyed), constant_(constant) {}
  ~CountingShader() override { ++*destroyed_; }
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "CountingShader"; }
  void Flatten(EffectWriter&) const override {}
  bool IsConstantColor() const override { return constant_; }

 private:
  // Borrowed from the test, which declares the counter before its paints; locals die in reverse
  // order, so the counter outlives the shaders that write to it.
  int* destroyed_;
  bool constant_;
};

class NullMaskFilter final : public PaintMaskFilter {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "NullMaskFilter"; }
  void Flatten(EffectWriter&) const override {}
};

TEST(PaintTest, DefaultsAlphaAndColour) {
  Paint paint;
  EXPECT_EQ(paint.color[3], 1);
  EXPECT_EQ(paint.stroke_width, 0);
  EXPECT_EQ(paint.miter_limit, 4);
  EXPECT_EQ(paint.flags, 0u);
  // Alpha is held to [0, 1] and NaN is stored as 0.
  for (auto [value, stored] : {std::pair{1.5f, 1.0f}, {-0.5f, 0.0f}, {std::nanf(""), 0.0f}, {0.25f, 0.25f}}) {
    SetPaintAlpha(&paint, value);
    EXPECT_EQ(paint.color[3], stored) << value;
  }
  // The packed colour has alpha in its top byte, then red, green and blue, while the array runs
  // red, green, blue, alpha: 0x80 lands in color[3] as 128 / 255 and 0x33 in color[2] as 51 / 255
  // = 0.2.
  SetPaintColor(&paint, 0x80FF0033);
  EXPECT_EQ(paint.color[0], 1);
  EXPECT_FLOAT_EQ(paint.color[2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(paint.color[3], 128 / 255.0f);
  // A colour in linear sRGB is stored converted, alpha held to [0, 1].
  const float linear[4] = {0.5f, 0, 1, 7};
  // On the sRGB curve linear 0.5 becomes 1.055 * 0.5^(1 / 2.4) - 0.055, about 0.7354, and 1 stays
  // 1.
  InitPaintWithColor(&paint, linear, GetSharedLinearSrgbColorSpace().get());
  EXPECT_NEAR(paint.color[0], 0.7354f, 1e-3f);
  EXPECT_NEAR(paint.color[2], 1, 1e-5f);
  EXPECT_EQ(paint.color[3], 1);
}

TEST(PaintTest, MoveCopyAndReset) {
  int destroyed = 0;
  Paint paint;
  SetPaintShader(&paint, RefPtr<PaintShader>(new CountingShader(&destroyed, false)));
  SetPaintMaskFilter(&paint, RefPtr<PaintMaskFilter>(new NullMaskFilter));
  SetPaintColorFilter(&paint, GetSrgbToLinearEffect());
  SetPaintColor(&paint, 0xFF102030);
  Paint copy = paint;
  EXPECT_EQ(paint.shader->RefCountForTesting(), 2);
  Paint moved;
  // Moving hands over the six effect pointers without raising their counts, so the shader stays at
  // 2, held by paint and moved.
  MoveAssignPaint(&moved, &copy);
  EXPECT_FALSE(copy.path_effect || copy.shader || copy.mask_filter || copy.color_filter || copy.image_filter ||
               copy.blender);
  EXPECT_FLOAT_EQ(copy.color[0], 0x10 / 255.0f);  // the source keeps its colour
  EXPECT_EQ(moved.shader.get(), paint.shader.get());
  EXPECT_EQ(GetPaintShader(moved)->RefCountForTesting(), 3);  // paint, moved and the getter's
  // This drops one shader reference and the reset below drops the last, so the destructor runs
  // exactly once.
  moved = Paint();
  ResetPaint(&paint);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(paint.shader);
  EXPECT_EQ(paint.color[3], 1);
  EXPECT_EQ(paint.color[0], 0);
}

TEST(PaintTest, ShouldDither) {
  int destroyed = 0;
  struct Case {
    const char* name;
    bool dither;
    int32_t color_type;
    bool mask_filter;
    int shader;  // 0 none, 1 varying, 2 constant
    bool expected;
  };
  // The first two rows set both a mask filter and a varying shader, so that the colour type or the
  // dither bit alone must account for the refusal. Types 2 and 3 dither with no effects, while
  // type 4 needs a mask filter or a varying shader.
  const Case cases[] = {
      {"unknown colour type", true, 0, true, 1, false},
      {"dither bit clear", false, 2, true, 1, false},
      {"565 without effects", true, 2, false, 0, true},
      {"4444 without effects", true, 3, false, 0, true},
      {"8888 with a mask filter", true, 4, true, 0, true},
      {"8888 without a shader", true, 4, false, 0, false},
      {"8888 with a varying shader", true, 4, false, 1, true},
      {"8888 with a constant shader", true, 4, false, 2, false},
  };
  for (const Case& c : cases) {
    Paint paint;
    SetPaintDither(&paint, c.dither);
    if (c.mask_filter) SetPaintMaskFilter(&paint, RefPtr<PaintMaskFilter>(new NullMaskFilter));
    if (c.shader) SetPaintShader(&paint, RefPtr<PaintShader>(new CountingShader(&destroyed, c.shader == 2)));
    EXPECT_EQ(ShouldDitherPaint(paint, c.color_type), c.expected) << c.name;
  }
}

TEST(PaintTest, FoldColorFilter) {
  // Four rows of five, one per output channel: factors for red, green, blue and alpha, then an
  // offset.
  const float m[20] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};  // red becomes 1
  // Without a shader the colour goes through the filter.
  Paint paint;
  SetPaintColor(&paint, 0x80000000);
  SetPaintColorFilter(&paint, MakeRgbaMatrixColorEffect(m));
  FoldPaintColorFilter(&paint);
  EXPECT_FALSE(paint.color_filter);
  EXPECT_NEAR(paint.color[0], 1, 1e-5f);
  EXPECT_NEAR(paint.color[3], 128 / 255.0f, 1e-5f);
  // With a shader, the shader is wrapped and alpha becomes 1.
  int destroyed = 0;
  Paint shaded;
  RefPtr<PaintShader> shader(new CountingShader(&destroyed, false));
  SetPaintShader(&shaded, shader);
  SetPaintAlpha(&shaded, 0.5f);
  SetPaintColorFilter(&shaded, MakeRgbaMatrixColorEffect(m));
  FoldPaintColorFilter(&shaded);
  EXPECT_FALSE(shaded.color_filter);
  EXPECT_NE(shaded.shader.get(), shader.get());
  EXPECT_STREQ(shaded.shader->GetTypeName(), "ColorFilteredShader");
  EXPECT_EQ(shaded.color[3], 1);
  // Two holders remain: the local here and the wrapper, which now refers to the shader in place of
  // the paint.
  EXPECT_EQ(shader->RefCountForTesting(), 2);
  // Without a colour filter nothing changes.
  Paint plain;
  SetPaintAlpha(&plain, 0.5f);
  FoldPaintColorFilter(&plain);
  EXPECT_EQ(plain.color[3], 0.5f);
}

TEST(StrokeParamsTest, StyleRadiusAndPaint) {
  StrokeParams record = MakeStrokeParams(4, 4, kRoundCap, kRoundJoin, false);
  // The radius starts from half the width, 4 / 2 = 2. A miter join multiplies it by the limit, 2 *
  // 4 = 8, and a square cap by kSquareCapFactor.
  EXPECT_EQ(GetStrokeInflationRadius(record), 2);
  record = MakeStrokeParams(4, 4, kButtCap, kMiterJoin, false);
  EXPECT_EQ(GetStrokeInflationRadius(record), 8);
  record = MakeStrokeParams(4, 1, kSquareCap, kBevelJoin, false);
  EXPECT_FLOAT_EQ(GetStrokeInflationRadius(record), 2 * kSquareCapFactor);
  // Width 0 gives radius 1, not 0, whereas a negative width gives no inflation.
  EXPECT_EQ(GetStrokeInflationRadius(MakeStrokeParams(0, 4, 0, 0, false)), 1);
  EXPECT_EQ(GetStrokeInflationRadius(MakeStrokeParams(-1, 4, 0, 0, false)), 0);
  // Width 0 together with a request to fill collapses into a plain fill.
  SetStrokeStyle(&record, 0, true);
  EXPECT_TRUE(record.IsFill());
  EXPECT_FALSE(record.stroke_and_fill());
  record = MakeStrokeParams(3, 7, kSquareCap, kBevelJoin, true);
  Paint paint;
  ApplyStrokeToPaint(record, &paint);
  EXPECT_EQ(paint.style(), kStrokeAndFillStyle);
  EXPECT_EQ(paint.stroke_width, 3);
  EXPECT_EQ(paint.miter_limit, 7);
  EXPECT_EQ(paint.cap(), kSquareCap);
  EXPECT_EQ(paint.join(), kBevelJoin);
  const StrokeParams back = StrokeParamsFromPaint(paint, 2);
  EXPECT_EQ(back.packed, record.packed);
  EXPECT_EQ(back.resolution_scale, 2);
}

TEST(PaintTest, ComputeFillPath) {
  VectorPath square;
  square.MoveTo({0, 0});
  square.LineTo({10, 0});
  square.LineTo({10, 10});
  square.Close();
  Paint paint;
  VectorPath out;
  EXPECT_TRUE(ComputePaintFillPathAtScale(square, paint, &out, nullptr, 1));
  EXPECT_EQ(out.point_count(), square.point_count());
  SetPaintStyle(&paint, kStrokeStyle);
  SetPaintStrokeWidth(&paint, 2);
  EXPECT_FALSE(ComputePaintFillPathAtScale(square, paint, &out, nullptr, 1));
  EXPECT_GT(out.point_count(), square.point_count());
  // One infinite coordinate is enough to empty the result: out still holds the outline from the
  // call before, and both its counts must drop to 0.
  VectorPath infinite = square;
  infinite.LineTo({std::numeric_limits<float>::infinity(), 3});
  EXPECT_FALSE(ComputePaintFillPathAtScale(infinite, paint, &out, nullptr, 1));
  EXPECT_EQ(out.point_count(), 0);
  EXPECT_EQ(out.verb_count(), 0);
}

// Lines of the outline, for the winding number.
struct Edge {
  double x0, y0, x1, y1;
};

// Joins the end of a contour to its start even without a close verb, because crossings balance
// only on closed contours. Verbs are 0 for a move, 1 for a line and 5 for a close; a curve fails
// the test.
std::vector<Edge> Edges(const VectorPath& path) {
  std::vector<Edge> edges;
  const Point* p = path.points();
  int32_t at = 0;
  Point start{}, last{};
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    switch (path.verbs()[v]) {
      case 0:
        // Closes the contour before this move if it was left open. With at still 0 there is no
        // earlier contour, and after a close last equals start, so neither adds an edge.
        if (at > 0 && (last.x != start.x || last.y != start.y)) edges.push_back({last.x, last.y, start.x, start.y});
        start = last = p[at++];
        break;
      case 1:
        edges.push_back({last.x, last.y, p[at].x, p[at].y});
        last = p[at++];
        break;
      case 5:
        edges.push_back({last.x, last.y, start.x, start.y});
        last = start;
        break;
      default:
        ADD_FAILURE() << "the outline holds only lines";
        return edges;
    }
  }
  if (at > 0 && (last.x != start.x || last.y != start.y)) edges.push_back({last.x, last.y, start.x, start.y});
  return edges;
}

// The non-zero winding of every x of `xs` (ascending) on the line at `y`.
std::vector<int> WindingRow(const std::vector<Edge>& edges, double y, const std::vector<double>& xs) {
  std::vector<std::pair<double, int>> crossings;
  for (const Edge& e : edges) {
    // The test is half-open: an end lying exactly on y counts with the smaller values. Two edges
    // meeting on the line thus give one crossing where the outline passes through it, and
    // horizontal edges drop out, which keeps the divisor below from being zero.
    if ((e.y0 <= y) == (e.y1 <= y)) continue;
    const double x = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
    crossings.push_back({x, e.y1 > e.y0 ? 1 : -1});
  }
  // With both lists ascending, the cursor c moves forward and the sum w carries over from one x to
  // the next. A crossing exactly at an x is not yet counted there.
  std::sort(crossings.begin(), crossings.end());
  std::vector<int> winding(xs.size());
  size_t c = 0;
  int w = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    while (c < crossings.size() && crossings[c].first < xs[i]) w += crossings[c++].second;
    winding[i] = w;
  }
  return winding;
}

// Reads up to the end of the stream, so the caller must take the leading fields off first.
VectorPath ParsePath(std::istringstream& in) {
  VectorPath path;
  std::string op;
  while (in >> op) {
    float v[6];
    const int n = op == "M" || op == "L" ? 2 : op == "Q" ? 4 : op == "C" ? 6 : 0;
    for (int i = 0; i < n; ++i) in >> v[i];
    if (op == "M") path.MoveTo({v[0], v[1]});
    if (op == "L") path.LineTo({v[0], v[1]});
    if (op == "Q") path.QuadTo({v[0], v[1]}, {v[2], v[3]});
    if (op == "C") path.CubicTo({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]});
    if (op == "Z") path.Close();
  }
  return path;
}

// Stroke-and-fill covers the inside of a square wound either way, and a stroke does not.
TEST(StrokerTest, StrokeAndFillCoversTheInside) {
  // Under the non-zero rule a fill wound against the outer outline would cancel it instead of
  // adding, so both directions are tried.
  for (bool clockwise : {true, false}) {
    VectorPath square;
    square.MoveTo({10, 10});
    square.LineTo(clockwise ? Point{50, 10} : Point{10, 50});
    square.LineTo({50, 50});
    square.LineTo(clockwise ? Point{10, 50} : Point{50, 10});
    square.Close();
    for (bool and_fill : {false, true}) {
      VectorPath outline;
      ASSERT_TRUE(ApplyStrokeToPath(MakeStrokeParams(4, 4, kButtCap, kMiterJoin, and_fill), square, &outline));
      // Width 4 on edges at 10 and 50 covers x from 8 to 12 and from 48 to 52. So 9, 11, 49 and
      // 51.5 lie in the stroke, 5 and 55 outside, and 13 and 30 are covered when the fill is
      // added.
      const std::vector<int> winding = WindingRow(Edges(outline), 30, {5, 9, 11, 13, 30, 49, 51.5, 55});
      const std::vector<bool> inside = {false, true, true, and_fill, and_fill, true, true, false};
      for (size_t i = 0; i < inside.size(); ++i)
        EXPECT_EQ(winding[i] != 0, inside[i]) << clockwise << and_fill << " point " << i;
    }
  }
  // Widths that are not positive finite numbers decline.
  VectorPath line;
  line.MoveTo({0, 0});
  line.LineTo({10, 0});
  VectorPath out;
  for (float width : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(ApplyStrokeToPath(MakeStrokeParams(width, 4, 0, 0, false), line, &out)) << width;
}

// Polylines, quads and cubics under every cap and join, widths 1 to 30 and miter limits 1 to 10:
// at 20,022 points per case the non-zero winding of our outline agrees with cairo's stroke except
// within 0.05 of either outline.
TEST(StrokerTest, AgreesWithCairo) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/stroke_reference.py " + dir.GetPath().value();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The points sit at the middle of cells 2 units wide, so column 0 is at x = 1 and column 140 at
  // 281.
  constexpr int kWidth = 141, kHeight = 142;
  constexpr double kSpacing = 2, kNear = 0.05;
  std::ifstream cases(dir.GetPath().value() + "/cases.txt");
  std::string line;
  int case_count = 0;
  while (std::getline(cases, line)) {
    std::istringstream in(line);
    int index;
    float width, miter;
    uint32_t cap, join;
    in >> index >> width >> cap >> join >> miter;
    const VectorPath path = ParsePath(in);
    VectorPath outline;
    ASSERT_TRUE(ApplyStrokeToPath(MakeStrokeParams(width, miter, cap, join, false), path, &outline));
    const std::vector<Edge> edges = Edges(outline);
    std::optional<std::string> reference = base::ReadFileToString(
        base::FilePath(dir.GetPath().value() + "/" + std::to_string(index) + ".bin"));
    // The file has one byte per point, row by row: 1 is inside, and 2 marks a point the comparison
    // leaves out.
    ASSERT_TRUE(reference && reference->size() == size_t(kWidth * kHeight)) << line;
    int compared = 0, disagreements = 0;
    for (int j = 0; j < kHeight; ++j) {
      const double y = (j + 0.5) * kSpacing;
      std::vector<double> xs;
      // Three x values per column, 0.05 apart around its centre; as columns are 2 apart, the list
      // ascends as WindingRow requires.
      for (int i = 0; i < kWidth; ++i)
        for (double dx : {-kNear, 0.0, kNear}) xs.push_back((i + 0.5) * kSpacing + dx);
      std::vector<int> rows[3];
      for (int k = 0; k < 3; ++k) rows[k] = WindingRow(edges, y + (k - 1) * kNear, xs);
      for (int i = 0; i < kWidth; ++i) {
        const char expected = (*reference)[j * kWidth + i];
        // Nine samples, three by three around the point, must agree. A non-zero winding clears
        // all_out and a zero winding clears all_in, so a mixed result leaves both false and the
        // point is skipped as too close to our outline.
        bool all_in = true, all_out = true;
        for (const std::vector<int>& row : rows)
          for (int d = 0; d < 3; ++d) (row[3 * i + d] != 0 ? all_out : all_in) = false;
        if (expected == 2 || (!all_in && !all_out)) continue;
        ++compared;
        if (all_in != (expected == 1)) {
          if (++disagreements <= 3)
            ADD_FAILURE() << "case " << line << ": point (" << (i + 0.5) * kSpacing << ", " << y << ") ours "
                          << all_in << " cairo " << int(expected);
        }
      }
    }
    EXPECT_EQ(disagreements, 0) << line;
    // Guards against a pass by skipping: at most 2,021 of the 20,022 points may be left out.
    EXPECT_GT(compared, 18000) << line;
    ++case_count;
  }
  // A shortened or empty case file would otherwise pass unnoticed.
  EXPECT_EQ(case_count, 54);
}

}  // namespace
}  // namespace graphics
