#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/scan_convert.h"
#include "graphics/tests/fill_fixtures.h"

namespace graphics {
namespace {

// Records every call as text.
class CallLog final : public Blitter {
 public:
  void BlitH(int32_t x, int32_t y, int32_t width) override { Log("H", x, y, width, 1); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t*, const int16_t* runs) override {
    int32_t width = 0;
    for (int32_t i = 0; runs[i] > 0; i += runs[i]) width += runs[i];
    Log("AntiH", x, y, width, 1);
  }
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t) override { Log("V", x, y, 1, height); }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override { Log("Rect", x, y, width, height); }
  int Count(const std::string& op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
      return c.compare(0, op.size() + 1, op + "(") == 0;
    }));
  }
  std::vector<std::string> calls;
  int32_t max_right = INT32_MIN;

 private:
  void Log(const char* op, int32_t x, int32_t y, int32_t w, int32_t h) {
    calls.push_back(std::string(op) + "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
                    "," + std::to_string(h) + ")");
    max_right = std::max(max_right, x + w);
  }
};

// The same geometry marked convex.
VectorPath AsConvex(const VectorPath& path) {
  VectorPath convex;
  path.storage().Ref();
  InitVectorPath(&convex, const_cast<VectorPathStorage*>(&path.storage()), path.fill_type(), false, 0, 0);
  return convex;
}

Region RectRegion(const IntRect& rect) {
  Region region;
  RegionSetRect(&region, rect);
  return region;
}

TEST(ScanConvertTest, RectangleInsideRectClipIsOneRect) {
  CallLog log;
  FillPathInRegion(AsConvex(Rectangle(10, 20, 50, 60)), RectRegion({0, 0, 100, 100}), &log);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], "Rect(10,20,40,40)");
  // Not known to be convex: the general walker, one span a row.
  CallLog general;
  FillPathInRegion(Rectangle(10, 20, 50, 60), RectRegion({0, 0, 100, 100}), &general);
  EXPECT_EQ(general.Count("H"), 40);
}

// The convex walker draws what the general walker draws, inside the clip and cut by it.
TEST(ScanConvertTest, ConvexWalkerMatchesGeneralWalker) {
  VectorPath oval, triangle, quad;
  oval.AddOval({10.3f, 7.7f, 50.6f, 40.2f}, 0, 0);
  triangle.MoveTo({12.2f, 3.4f});
  triangle.LineTo({58.9f, 30.1f});
  triangle.LineTo({4.6f, 55.5f});
  triangle.Close();
  quad.MoveTo({30, 2.5f});
  quad.QuadTo({60, 30}, {30, 60.5f});
  quad.LineTo({8.25f, 30});
  quad.Close();
  const IntRect clips[] = {{0, 0, 64, 64}, {20, 15, 64, 64}, {0, 0, 30, 64}, {18, 10, 41, 33}};
  for (const VectorPath* shape : {&oval, &triangle, &quad}) {
    for (const IntRect& rect : clips) {
      for (bool anti_aliased : {false, true}) {
        CoverageImage convex(64, 64), general(64, 64);
        const Region clip = RectRegion(rect);
        if (anti_aliased) {
          FillPathAntiAliasedInRegion(AsConvex(*shape), clip, &convex, true);
          FillPathAntiAliasedInRegion(*shape, clip, &general, true);
        } else {
          FillPathInRegion(AsConvex(*shape), clip, &convex);
          FillPathInRegion(*shape, clip, &general);
        }
        EXPECT_EQ(convex.twice + convex.outside, 0);
        EXPECT_EQ(convex.pixels, general.pixels) << rect.left << "," << rect.top << "," << rect.right << ","
                                                 << rect.bottom << " anti-aliased " << anti_aliased;
        EXPECT_GT(std::count(general.pixels.begin(), general.pixels.end(), 255), 0);
      }
    }
  }
}

TEST(ScanConvertTest, FillRules) {
  VectorPath two;
  for (float offset : {0.0f, 10.0f}) {
    two.MoveTo({10 + offset, 10 + offset});
    two.LineTo({30 + offset, 10 + offset});
    two.LineTo({30 + offset, 30 + offset});
    two.LineTo({10 + offset, 30 + offset});
    two.Close();
  }
  for (int32_t rule : {0, 1}) {
    two.set_fill_type(rule);
    for (bool anti_aliased : {false, true}) {
      CoverageImage image(50, 50);
      if (anti_aliased) FillPathAntiAliasedInRegion(two, RectRegion({0, 0, 50, 50}), &image, false);
      else FillPathInRegion(two, RectRegion({0, 0, 50, 50}), &image);
      EXPECT_EQ(image.twice, 0);
      for (int32_t y = 0; y < 50; ++y) {
        for (int32_t x = 0; x < 50; ++x) {
          const bool first = x >= 10 && x < 30 && y >= 10 && y < 30;
          const bool second = x >= 20 && x < 40 && y >= 20 && y < 40;
          const bool inside = rule == 0 ? (first || second) : (first != second);
          ASSERT_EQ(image.At(x, y), inside ? 255 : 0) << rule << anti_aliased << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ScanConvertTest, InverseFills) {
  const Region clip = RectRegion({10, 10, 40, 30});
  VectorPath outside = Rectangle(60, 0, 80, 100);
  VectorPath above = Rectangle(0, -30, 100, -10);
  VectorPath empty;
  VectorPath inside = Rectangle(20, 15, 30, 25);
  for (VectorPath* path : {&outside, &above, &empty, &inside}) {
    path->set_fill_type(2);
    for (bool anti_aliased : {false, true}) {
      CoverageImage image(50, 50);
      if (anti_aliased) FillPathAntiAliasedInRegion(*path, clip, &image, false);
      else FillPathInRegion(*path, clip, &image);
      EXPECT_EQ(image.twice, 0);
      for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 50; ++x) {
          const bool in_clip = x >= 10 && x < 40 && y >= 10 && y < 30;
          const bool in_path = path == &inside && x >= 20 && x < 30 && y >= 15 && y < 25;
          ASSERT_EQ(image.At(x, y), in_clip && !in_path ? 255 : 0) << anti_aliased << " at " << x << "," << y;
        }
    }
  }
}

TEST(ScanConvertTest, Limits) {
  // Anti-aliased fills whose clipped bounds reach 8192 are drawn aliased; 8191 is still supersampled.
  const Region wide = RectRegion({0, 0, 9000, 10});
  CallLog reaching;
  FillPathAntiAliasedInRegion(Rectangle(8000, 0, 8192, 5), wide, &reaching, true);
  EXPECT_EQ(reaching.Count("AntiH"), 0);
  EXPECT_GT(reaching.Count("H") + reaching.Count("Rect"), 0);
  CallLog within;
  FillPathAntiAliasedInRegion(Rectangle(8000, 0, 8191, 5), wide, &within, true);
  EXPECT_EQ(within.Count("AntiH"), 5);
  EXPECT_EQ(within.Count("H") + within.Count("Rect"), 0);
  // Without forced runs, fully covered rows become one rect.
  CallLog rects;
  FillPathAntiAliasedInRegion(Rectangle(8000, 0, 8191, 5), wide, &rects, false);
  EXPECT_EQ(rects.calls, std::vector<std::string>{"Rect(8000,0,191,5)"});

  // An aliased region to 20000 is cut to 16383.
  CallLog cut;
  FillPathInRegion(Rectangle(16000, 0, 19000, 4), RectRegion({0, 0, 20000, 10}), &cut);
  EXPECT_EQ(cut.max_right, 16383);
  // An anti-aliased region beyond 32767 keeps the path when it lies left of the origin.
  CoverageImage left(20, 4);
  FillPathAntiAliasedInRegion(Rectangle(-10, 0, 5, 4), RectRegion({-20, 0, 40000, 4}), &left, true);
  EXPECT_EQ(left.At(0, 0), 255);
  EXPECT_TRUE(RectExceedsFixedPointLimit({0, 0, 16384, 10}));
  EXPECT_TRUE(RectExceedsFixedPointLimit({-16384, 0, 10, 10}));
  EXPECT_TRUE(RectExceedsFixedPointLimit({5, 5, 5, 10}));
  EXPECT_FALSE(RectExceedsFixedPointLimit({-16383, -16383, 16383, 16383}));
}

TEST(ScanConvertTest, ClipChoice) {
  CallLog log;
  const Region rect = RectRegion({0, 0, 100, 100});
  Region bands;
  ASSERT_TRUE(RegionSetBands(&bands, {{0, 50}, {0, 100}}, 0, {50, 100}));
  struct Case {
    const char* name;
    const Region* region;
    IntRect bounds;
    bool skip_reject, pre_clipped;
    enum { kNone, kSame, kRect, kRegion } want;
    bool want_clip_rect;
  };
  const Case cases[] = {
      {"inside", &rect, {10, 10, 50, 50}, false, false, Case::kSame, false},
      {"cut on the left", &rect, {-10, 10, 50, 50}, false, false, Case::kRect, true},
      {"cut on the right", &rect, {10, 10, 150, 50}, false, false, Case::kRect, true},
      {"cut vertically only", &rect, {10, -10, 50, 150}, false, false, Case::kSame, true},
      {"pre-clipped", &rect, {10, 10, 50, 50}, false, true, Case::kRect, true},
      {"rejected", &rect, {200, 200, 250, 250}, false, false, Case::kNone, true},
      {"inverse keeps", &rect, {200, 200, 250, 250}, true, false, Case::kRect, true},
      {"complex region", &bands, {10, 10, 20, 20}, false, false, Case::kRegion, true},
      {"no region", nullptr, {10, 10, 20, 20}, false, false, Case::kSame, false},
  };
  for (const Case& c : cases) {
    FillClipChoice choice;
    InitFillClipChoice(&choice, &log, c.region, c.bounds, c.skip_reject, c.pre_clipped);
    switch (c.want) {
      case Case::kNone: EXPECT_EQ(choice.blitter, nullptr) << c.name; break;
      case Case::kSame: EXPECT_EQ(choice.blitter, &log) << c.name; break;
      case Case::kRect:
        EXPECT_NE(dynamic_cast<RectClippingBlitter*>(choice.blitter), nullptr) << c.name;
        break;
      case Case::kRegion:
        EXPECT_NE(dynamic_cast<RegionClippingBlitter*>(choice.blitter), nullptr) << c.name;
        break;
    }
    if (c.want != Case::kNone) { EXPECT_EQ(choice.clip_rect != nullptr, c.want_clip_rect) << c.name; }
  }
}

TEST(ScanConvertTest, ComplexRegionClip) {
  // An L-shaped region: bands of one and of two intervals.
  Region region;
  ASSERT_TRUE(RegionSetBands(&region, {{5, 15}, {5, 15, 25, 35}, {}, {30, 40}}, 5, {15, 25, 28, 40}));
  auto in_region = [](int32_t x, int32_t y) {
    if (y >= 5 && y < 15) return x >= 5 && x < 15;
    if (y >= 15 && y < 25) return (x >= 5 && x < 15) || (x >= 25 && x < 35);
    if (y >= 28 && y < 40) return x >= 30 && x < 40;
    return false;
  };
  for (int32_t fill : {0, 2}) {
    for (bool anti_aliased : {false, true}) {
      VectorPath path = Rectangle(0, 0, 32.5f, 45);
      path.set_fill_type(fill);
      CoverageImage image(50, 50);
      if (anti_aliased) FillPathAntiAliasedInRegion(path, region, &image, false);
      else FillPathInRegion(path, region, &image);
      EXPECT_EQ(image.twice, 0);
      for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 50; ++x) {
          // The path covers columns left of 32.5: all of column 32 aliased, half of it supersampled.
          int want = x < 32 ? 255 : x == 32 ? (anti_aliased ? 128 : 255) : 0;
          if (fill == 2) want = (x == 32 && anti_aliased) ? 128 : 255 - want;
          if (!in_region(x, y)) want = 0;
          ASSERT_EQ(image.At(x, y), want) << fill << anti_aliased << " at " << x << "," << y;
        }
    }
  }
}

TEST(ScanConvertTest, EdgeSortEqualsStableSort) {
  std::mt19937 rng(122);
  std::vector<LineEdge> edges(10000);
  for (LineEdge& e : edges) {
    e = LineEdge{};
    e.first_y = static_cast<int32_t>(rng() % 200);
    e.x = static_cast<int32_t>(rng() % 5000) << 8;
  }
  for (int32_t count : {0, 1, 2, 3, 33, 100, 10000}) {
    std::vector<LineEdge*> pointers;
    for (int32_t i = 0; i < count; ++i) pointers.push_back(&edges[i]);
    std::vector<LineEdge*> expected = pointers;
    std::stable_sort(expected.begin(), expected.end(), [](const LineEdge* a, const LineEdge* b) {
      return a->first_y < b->first_y || (a->first_y == b->first_y && a->x < b->x);
    });
    SortEdges(pointers.data(), count);
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(pointers[i]->first_y, expected[i]->first_y) << count << " at " << i;
      ASSERT_EQ(pointers[i]->x, expected[i]->x) << count << " at " << i;
    }
  }
  // Already sorted and reversed inputs (the quicksort's worst cases) come out sorted too.
  std::vector<LineEdge*> pointers;
  for (LineEdge& e : edges) pointers.push_back(&e);
  for (size_t i = 0; i < edges.size(); ++i) edges[i].first_y = static_cast<int32_t>(edges.size() - i);
  SortEdges(pointers.data(), static_cast<int32_t>(pointers.size()));
  for (size_t i = 1; i < pointers.size(); ++i) ASSERT_LE(pointers[i - 1]->first_y, pointers[i]->first_y);
}

// The distance from `p` to the outline of a closed one-cubic contour: the cubic and its closing line.
double DistanceToCubicContour(const Point c[4], double px, double py) {
  auto at = [&](double t, double* x, double* y) {
    const double u = 1 - t, a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
    *x = a * c[0].x + b * c[1].x + cc * c[2].x + d * c[3].x;
    *y = a * c[0].y + b * c[1].y + cc * c[2].y + d * c[3].y;
  };
  auto to_segment = [&](double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0, length = dx * dx + dy * dy;
    const double t = length > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length, 0.0, 1.0) : 0;
    return std::hypot(x0 + t * dx - px, y0 + t * dy - py);
  };
  constexpr int kSteps = 2048;
  double best = to_segment(c[3].x, c[3].y, c[0].x, c[0].y);
  double x0, y0;
  at(0, &x0, &y0);
  for (int i = 1; i <= kSteps; ++i) {
    double x1, y1;
    at(double(i) / kSteps, &x1, &y1);
    best = std::min(best, to_segment(x0, y0, x1, y1));
    x0 = x1;
    y0 = y1;
  }
  return best;
}

// A cubic cut by the clip keeps its inside part on the curve: filled, it covers what the same
// cubic moved wholly inside covers, moved back. Where the two fills differ (aliased: a pixel in one
// and not the other; anti-aliased: any coverage change), the pixel lies at the outline, and an
// anti-aliased pixel's coverage changes by no more than a quarter-pixel shift of its edge.
TEST(ScanConvertTest, ClippedCubicsFillAsTheirMovedCopies) {
  struct Case {
    const char* side;
    Point cubic[4];
    int32_t dx, dy;  // moves the cubic wholly inside
  };
  const Case cases[] = {
      {"top", {{106, 48}, {136, 55}, {105, -12}, {141, -43}}, 0, 100},
      {"top, monotonic in y", {{60, 80}, {95, 55}, {40, 20}, {130, -35}}, 0, 100},
      {"left", {{-35, 190}, {-2, 171}, {93, 194}, {59, 161}}, 100, 0},
      {"left, twice", {{-40, 60}, {70, 20}, {80, 160}, {-30, 120}}, 100, 0},
      {"right", {{291, 190}, {258, 171}, {163, 194}, {197, 161}}, -100, 0},
      {"bottom", {{106, 208}, {136, 201}, {105, 268}, {141, 299}}, 0, -100},
      {"top and left", {{-30, 70}, {40, -50}, {90, 60}, {150, 30}}, 60, 80},
  };
  constexpr int32_t kSize = 256;
  const Region clip = RectRegion({0, 0, kSize, kSize});
  for (const Case& c : cases) {
    VectorPath clipped, moved;
    clipped.MoveTo(c.cubic[0]);
    clipped.CubicTo(c.cubic[1], c.cubic[2], c.cubic[3]);
    clipped.Close();
    auto shift = [&](Point p) { return Point{p.x + float(c.dx), p.y + float(c.dy)}; };
    moved.MoveTo(shift(c.cubic[0]));
    moved.CubicTo(shift(c.cubic[1]), shift(c.cubic[2]), shift(c.cubic[3]));
    moved.Close();
    const Rect inside = moved.bounds();
    ASSERT_TRUE(inside.left >= 0 && inside.top >= 0 && inside.right <= kSize && inside.bottom <= kSize) << c.side;
    for (bool anti_aliased : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.side << (anti_aliased ? ", anti-aliased" : ", aliased"));
      CoverageImage a(kSize, kSize), b(kSize, kSize);
      if (anti_aliased) {
        FillPathAntiAliasedInRegion(clipped, clip, &a, false);
        FillPathAntiAliasedInRegion(moved, clip, &b, false);
      } else {
        FillPathInRegion(clipped, clip, &a);
        FillPathInRegion(moved, clip, &b);
      }
      EXPECT_EQ(a.outside + a.twice, 0);
      int32_t covered = 0, differing = 0;
      for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
          const int32_t mx = x + c.dx, my = y + c.dy;
          if (mx < 0 || my < 0 || mx >= kSize || my >= kSize) continue;
          const int32_t here = a.At(x, y), there = b.At(mx, my);
          covered += here != 0;
          if (here == there) continue;
          ++differing;
          const double distance = DistanceToCubicContour(c.cubic, x + 0.5, y + 0.5);
          if (anti_aliased) {
            // A quarter-pixel shift changes a pixel's coverage by at most a quarter, and only in a
            // pixel the outline meets: its centre within half its diagonal, plus the shift.
            EXPECT_LE(std::abs(here - there), 64) << "pixel " << x << "," << y;
            EXPECT_LE(distance, 0.71 + 0.25) << "pixel " << x << "," << y;
          } else {
            EXPECT_LE(distance, 0.25) << "pixel " << x << "," << y << ": " << here << " against " << there;
          }
        }
      }
      EXPECT_GT(covered, 100);
      RecordProperty(std::string(c.side) + (anti_aliased ? " aa" : "") + " differing", differing);
    }
  }
}

// Geometry far beyond the fixed-point range: what crosses the clip is found in double precision.
TEST(ScanConvertTest, PathsFarBeyondTheClip) {
  const Region clip = RectRegion({4, 2, 60, 46});
  // Out to 1e33 and back: the parts inside the clip's rows lie left of it and cancel.
  VectorPath away;
  away.MoveTo({0, 0});
  away.QuadTo({3e30f, 2.861e33f}, {-3.93e32f, 32});
  away.Close();
  // A triangle and a cubic around the whole clip.
  VectorPath around;
  around.MoveTo({-1e30f, 1e30f});
  around.LineTo({0, -1e30f});
  around.LineTo({1e30f, 1e30f});
  around.Close();
  VectorPath cubic;
  cubic.MoveTo({-1e9f, -1e9f});
  cubic.CubicTo({3e9f, -1e9f}, {3e9f, 3e9f}, {-1e9f, 3e9f});
  cubic.Close();
  for (int32_t fill : {0, 1}) {
    for (bool anti_aliased : {false, true}) {
      for (VectorPath* path : {&away, &around, &cubic}) {
        path->set_fill_type(fill);
        CoverageImage image(64, 48);
        if (anti_aliased) FillPathAntiAliasedInRegion(*path, clip, &image, false);
        else FillPathInRegion(*path, clip, &image);
        EXPECT_EQ(image.twice + image.outside, 0);
        const auto covered = std::count(image.pixels.begin(), image.pixels.end(), 255);
        EXPECT_EQ(covered, path == &away ? 0 : 56 * 44) << fill << anti_aliased;
      }
    }
  }
}

TEST(ScanConvertTest, BadPathsDrawNothing) {
  VectorPath nan_path;
  nan_path.MoveTo({0, 0});
  nan_path.LineTo({std::nanf(""), 10});
  nan_path.LineTo({10, 10});
  VectorPath infinite = Rectangle(0, 0, INFINITY, 10);
  for (VectorPath* path : {&nan_path, &infinite}) {
    for (int fill : {0, 2}) {
      path->set_fill_type(fill);
      CallLog log;
      FillPathInRegion(*path, RectRegion({0, 0, 20, 20}), &log);
      FillPathAntiAliasedInRegion(*path, RectRegion({0, 0, 20, 20}), &log, false);
      EXPECT_TRUE(log.calls.empty());
    }
  }
  // An empty region draws nothing, inverse or not.
  VectorPath inverse = Rectangle(0, 0, 5, 5);
  inverse.set_fill_type(2);
  CallLog log;
  FillPathInRegion(inverse, Region(), &log);
  FillPathAntiAliasedInRegion(inverse, Region(), &log, true);
  EXPECT_TRUE(log.calls.empty());
}

// ---- Fill files -------------------------------------------------------------------------------

CoverageImage Fill(const FillFile& file, bool anti_aliased) {
  CoverageImage image(file.width, file.height);
  const Region clip = RectRegion({0, 0, file.width, file.height});
  if (anti_aliased) FillPathAntiAliasedInRegion(file.path, clip, &image, false);
  else FillPathInRegion(file.path, clip, &image);
  return image;
}

// Stars, self-crossing polygons under both rules, quadratics and cubics, inverse rules,
// coordinates to +-30,000 and paths wider than 8192. Aliased fills against the exact centre-sampled
// fill (cairo's aliased fill is not centre-sampled at vertices): pixels differ only where their
// centre lies on the outline (within 1/64 px of a line, 0.25 px of a curve). Anti-aliased fills
// against cairo's: pixels more than 1 px from the outline are equal, and near it they differ by
// under 10/255 on average, 99% of them by at most 48/255.
TEST(ScanConvertTest, AgreesWithCairo) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/fill_reference.py " + dir.GetPath().value();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int cases = 0;
  for (int index = 0;; ++index) {
    const std::string base = dir.GetPath().value() + "/" + std::to_string(index);
    const std::string text = ReadFile(base + ".path");
    if (text.empty()) break;
    ++cases;
    FillFile file;
    ASSERT_TRUE(ParseFillFile(text, &file)) << base;
    const size_t size = size_t(file.width) * file.height;
    const std::string centre_a8 = ReadFile(base + ".centre.a8"), cairo_aa8 = ReadFile(base + ".cairo.aa8");
    const std::string near = ReadFile(base + ".near");
    ASSERT_EQ(centre_a8.size(), size);
    ASSERT_EQ(cairo_aa8.size(), size);
    ASSERT_EQ(near.size(), size);
    const CoverageImage aliased = Fill(file, false), anti_aliased = Fill(file, true);
    EXPECT_EQ(aliased.twice + aliased.outside, 0) << base;
    EXPECT_EQ(anti_aliased.twice + anti_aliased.outside, 0) << base;
    int aliased_faults = 0, far_faults = 0, near_count = 0, within = 0;
    double near_sum = 0;
    for (size_t i = 0; i < size; ++i) {
      const int ours = aliased.pixels[i], theirs = static_cast<uint8_t>(centre_a8[i]);
      if (ours != theirs && near[i] != 2 && ++aliased_faults <= 3)
        ADD_FAILURE() << base << " aliased at " << i % file.width << "," << i / file.width << ": " << ours << " vs "
                      << theirs;
      const int difference = std::abs(int(anti_aliased.pixels[i]) - int(static_cast<uint8_t>(cairo_aa8[i])));
      if (near[i] == 0) {
        if (difference != 0 && ++far_faults <= 3)
          ADD_FAILURE() << base << " anti-aliased far from the outline at " << i % file.width << ","
                        << i / file.width;
      } else {
        ++near_count;
        near_sum += difference;
        within += difference <= 48;
      }
    }
    if (near_count > 0) {
      EXPECT_LT(near_sum / near_count, 10.0) << base;
      EXPECT_GE(within, 0.99 * near_count) << base;
    }
  }
  EXPECT_EQ(cases, 35);
}

// 200 self-crossing star polygons of about 40 edges at 256 x 256, half of them under each rule, filled
// aliased: every pixel equals the exact centre-sampled fill unless its centre lies on the outline
// (within 1/64 px), and equals cairo's aliased fill wherever it lies more than 1 px from the
// outline. The seed is printed with every failure.
TEST(ScanConvertTest, RandomStarPolygonsAgreeWithCairo) {
  constexpr int kSeed = 160, kCount = 200;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string error;
  const std::vector<StarPolygonReference> stars =
      StarPolygonReferences(GRAPHICS_PYTHON, GRAPHICS_TEST_SCRIPTS, dir.GetPath().value(), kSeed, kCount, &error);
  ASSERT_EQ(stars.size(), size_t{kCount}) << error;
  int faulty_cases = 0;
  for (size_t index = 0; index < stars.size(); ++index) {
    const StarPolygonReference& star = stars[index];
    const CoverageImage aliased = Fill(star.file, false);
    EXPECT_EQ(aliased.twice + aliased.outside, 0) << index;
    int off_centre = 0, off_cairo = 0;
    size_t first = star.centre.size();
    for (size_t i = 0; i < star.centre.size(); ++i) {
      const int ours = aliased.pixels[i];
      const bool centre_wrong = star.near[i] != 2 && ours != static_cast<uint8_t>(star.centre[i]);
      const bool cairo_wrong = star.near[i] == 0 && ours != static_cast<uint8_t>(star.cairo[i]);
      if ((centre_wrong || cairo_wrong) && first == star.centre.size()) first = i;
      off_centre += centre_wrong;
      off_cairo += cairo_wrong;
    }
    if (off_centre + off_cairo > 0 && ++faulty_cases <= 5) {
      ADD_FAILURE() << "case " << index << " (" << star.header << "): " << off_centre
                    << " pixels off the centre fill, " << off_cairo << " off cairo's far from the outline; first at "
                    << first % star.file.width << "," << first / star.file.width;
    }
  }
  EXPECT_EQ(faulty_cases, 0);
}

// Every "*.path" file of BRONTILE_FILL_CORPUS gets "<file>.a8" (aliased) and "<file>.aa8"
// (anti-aliased): width x height coverage bytes, top row first.
TEST(ScanConvertTest, Corpus) {
  const std::optional<std::vector<std::string>> names = CorpusFiles("BRONTILE_FILL_CORPUS", ".path");
  if (!names) GTEST_SKIP() << "BRONTILE_FILL_CORPUS is not set";
  for (const std::string& name : *names) {
    FillFile file;
    if (!ParseFillFile(ReadFile(name), &file)) {
      ADD_FAILURE() << name << " is malformed";
      continue;
    }
    for (bool anti_aliased : {false, true}) WriteBytes(name + (anti_aliased ? ".aa8" : ".a8"), Fill(file, anti_aliased).pixels);
  }
  EXPECT_FALSE(names->empty());
}

}  // namespace
}  // namespace graphics
