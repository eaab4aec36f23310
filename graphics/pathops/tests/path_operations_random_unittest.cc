// Random pairs of paths made on the spot (polygons, then contours of quads and cubics) through every
// operation and through simplification: the result's coverage, rasterised by cairo, must equal the
// set operation of the inputs' coverages except within a pixel of an input's outline, and a
// polygon result's area must match Clipper's answer for the same polygons.
#include <gtest/gtest.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "graphics/core/path_queries.h"
#include "graphics/core/vector_path.h"
#include "graphics/pathops/path_file.h"
#include "graphics/pathops/path_operations.h"
#include "graphics/pathops/tests/path_coverage.h"

namespace graphics::pathops {
namespace {

constexpr double kClipperScale = 65536;

// Coverage pixels that differ from the expected set, outside the input outlines' neighbourhood.
// cairo's fill without anti-aliasing also sets pixels that a sliver thinner than a pixel crosses
// without covering the pixel's centre, so a differing pixel counts only when the paths' own
// containment of its centre differs as well.
int CountMismatches(const std::vector<uint8_t>& result, const std::vector<uint8_t>& expected,
                    const std::vector<uint8_t>& near_a, const std::vector<uint8_t>& near_b, const double transform[3],
                    const VectorPath& result_path, const VectorPath& a, const VectorPath* b, PathOperation op) {
  int bad = 0;
  for (int i = 0; i < kSize * kSize; ++i) {
    if (result[i] == expected[i] || near_a[i] || near_b[i]) continue;
    const float x = static_cast<float>((i % kSize + 0.5 - transform[1]) / transform[0]);
    const float y = static_cast<float>((i / kSize + 0.5 - transform[2]) / transform[0]);
    const bool in_a = PathContainsPoint(a, x, y);
    const bool want = b ? SetOp(op, in_a, PathContainsPoint(*b, x, y)) : in_a;
    if (PathContainsPoint(result_path, x, y) != want) ++bad;
  }
  return bad;
}

ClipperLib::Paths ToClipper(const VectorPath& path) {
  ClipperLib::Paths out;
  const Point* p = path.points();
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    if (verb == kPathMove) out.emplace_back();
    if (verb == kPathLine || verb == kPathMove)
      out.back().push_back({static_cast<ClipperLib::cInt>(std::llround(p[0].x * kClipperScale)),
                            static_cast<ClipperLib::cInt>(std::llround(p[0].y * kClipperScale))});
    p += PointsForVerb(verb);
  }
  return out;
}

ClipperLib::PolyFillType FillOf(const VectorPath& path) {
  return (path.fill_type() & 1) ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
}

double AreaOf(const ClipperLib::Paths& paths) {
  double area = 0;
  for (const auto& p : paths) area += ClipperLib::Area(p);
  return std::fabs(area) / (kClipperScale * kClipperScale);
}

// The area Clipper gives for the operation (union with itself for one path).
double ClipperArea(const VectorPath& a, const VectorPath* b, PathOperation op) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(ToClipper(a), ClipperLib::ptSubject, true);
  if (b) clipper.AddPaths(ToClipper(*b), ClipperLib::ptClip, true);
  ClipperLib::ClipType type = ClipperLib::ctUnion;
  PathOperation run = op;
  if (b) {
    switch (op) {
      case kDifference: type = ClipperLib::ctDifference; break;
      case kIntersect: type = ClipperLib::ctIntersection; break;
      case kUnion: type = ClipperLib::ctUnion; break;
      case kXor: type = ClipperLib::ctXor; break;
      case kReverseDifference: {
        ClipperLib::Clipper swapped;
        swapped.AddPaths(ToClipper(*b), ClipperLib::ptSubject, true);
        swapped.AddPaths(ToClipper(a), ClipperLib::ptClip, true);
        ClipperLib::Paths out;
        swapped.Execute(ClipperLib::ctDifference, out, FillOf(*b), FillOf(a));
        return AreaOf(out);
      }
    }
  }
  (void)run;
  ClipperLib::Paths out;
  clipper.Execute(type, out, FillOf(a), b ? FillOf(*b) : FillOf(a));
  return AreaOf(out);
}

Point RandomPoint(std::mt19937& rng, double cx, double cy, double radius) {
  std::uniform_real_distribution<double> u(-1, 1);
  return {static_cast<float>(std::clamp(cx + radius * u(rng), -3000.0, 3000.0)),
          static_cast<float>(std::clamp(cy + radius * u(rng), -3000.0, 3000.0))};
}

// One or two star-shaped polygons; some with their vertices out of order (self-crossing).
VectorPath RandomPolygonPath(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  VectorPath path;
  const int contours = 1 + (u(rng) < 0.3);
  for (int c = 0; c < contours; ++c) {
    const double cx = (u(rng) * 2 - 1) * 2000, cy = (u(rng) * 2 - 1) * 2000, r = 200 + u(rng) * 1000;
    const int n = 3 + static_cast<int>(u(rng) * 10);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      const double a = (i + 0.8 * u(rng)) * 2 * M_PI / n, rr = r * (i % 2 ? 0.3 + 0.4 * u(rng) : 1);
      pts.push_back({static_cast<float>(std::round(std::clamp(cx + rr * std::cos(a), -3000.0, 3000.0))),
                     static_cast<float>(std::round(std::clamp(cy + rr * std::sin(a), -3000.0, 3000.0)))});
    }
    if (u(rng) < 0.25) std::shuffle(pts.begin(), pts.end(), rng);
    if (u(rng) < 0.5) std::reverse(pts.begin(), pts.end());
    path.MoveTo(pts[0]);
    for (int i = 1; i < n; ++i) path.LineTo(pts[i]);
    path.Close();
  }
  path.set_fill_type(u(rng) < 0.5 ? 0 : 1);
  return path;
}

// One contour of quads and cubics (and a line or two) around a centre.
VectorPath RandomCurvedPath(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  VectorPath path;
  const double cx = (u(rng) * 2 - 1) * 2000, cy = (u(rng) * 2 - 1) * 2000, r = 300 + u(rng) * 1000;
  const int n = 2 + static_cast<int>(u(rng) * 4);
  const auto on_circle = [&](int i) {
    const double a = (i + 0.5 * u(rng)) * 2 * M_PI / n;
    return Point{static_cast<float>(std::clamp(cx + r * std::cos(a), -3000.0, 3000.0)),
                 static_cast<float>(std::clamp(cy + r * std::sin(a), -3000.0, 3000.0))};
  };
  path.MoveTo(on_circle(0));
  for (int i = 1; i <= n; ++i) {
    const Point to = i == n ? path.points()[0] : on_circle(i);
    const double kind = u(rng);
    if (kind < 0.4) path.QuadTo(RandomPoint(rng, cx, cy, r * 1.3), to);
    else if (kind < 0.9) path.CubicTo(RandomPoint(rng, cx, cy, r * 1.3), RandomPoint(rng, cx, cy, r * 1.3), to);
    else path.LineTo(to);
  }
  path.Close();
  path.set_fill_type(u(rng) < 0.5 ? 0 : 1);
  return path;
}

struct Tally {
  int operations = 0;
  int failed = 0;
};

void CheckOne(const VectorPath& a, const VectorPath* b, PathOperation op, bool polygons, Tally* tally) {
  double transform[3];
  FitTransform(a, b ? *b : a, transform);
  // A failed operation must leave this as it was.
  VectorPath result;
  result.MoveTo({1, 1}), result.LineTo({2, 1}), result.LineTo({1, 2}), result.Close();
  const VectorPath before = result;
  ++tally->operations;
  const bool ok = b ? CombinePaths(a, *b, op, &result) : SimplifyPath(a, &result);
  const std::string name = b ? "operation " + std::to_string(op) : std::string("simplify");
  const std::string inputs = FormatPathFile(a) + (b ? "--\n" + FormatPathFile(*b) : std::string());
  if (!ok) {
    ++tally->failed;
    EXPECT_FALSE(polygons) << name << " failed on polygons:\n" << inputs;
    EXPECT_TRUE(VectorPathEquals(result, before)) << name << " failed and changed its output";
    return;
  }
  const std::vector<uint8_t> ca = Rasterise(a, transform, false);
  const std::vector<uint8_t> na = Rasterise(a, transform, true);
  const std::vector<uint8_t> cb = b ? Rasterise(*b, transform, false) : ca;
  const std::vector<uint8_t> nb = b ? Rasterise(*b, transform, true) : na;
  std::vector<uint8_t> expected(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i) expected[i] = b ? SetOp(op, ca[i], cb[i]) : ca[i];
  const std::vector<uint8_t> cr = Rasterise(result, transform, false);
  const int bad = CountMismatches(cr, expected, na, nb, transform, result, a, b, op);
  EXPECT_EQ(bad, 0) << name << " covers " << bad << " pixels wrongly\n" << inputs << "== result\n"
                    << FormatPathFile(result);
  if (!polygons || bad != 0) return;
  // The result, read by its own (even-odd) rule, against Clipper's answer.
  const double ours = ClipperArea(result, nullptr, kUnion);
  const double theirs = ClipperArea(a, b, op);
  const double scale = ClipperArea(a, nullptr, kUnion) + (b ? ClipperArea(*b, nullptr, kUnion) : 0);
  EXPECT_LE(std::fabs(ours - theirs), 1e-6 * std::max(scale, 1.0))
      << name << ": area " << ours << ", Clipper's " << theirs << "\n" << inputs;
}

void RunPairs(bool polygons, int pairs, uint32_t seed, Tally* tally) {
  std::mt19937 rng(seed);
  for (int i = 0; i < pairs; ++i) {
    const VectorPath a = polygons ? RandomPolygonPath(rng) : RandomCurvedPath(rng);
    const VectorPath b = polygons ? RandomPolygonPath(rng) : RandomCurvedPath(rng);
    for (int op = kDifference; op <= kReverseDifference; ++op)
      CheckOne(a, &b, static_cast<PathOperation>(op), polygons, tally);
    CheckOne(a, nullptr, kUnion, polygons, tally);
    CheckOne(b, nullptr, kUnion, polygons, tally);
  }
}

// BRONTILE_PATH_OPERATIONS_PAIRS=n runs n pairs of each kind from other seeds (a longer search).
int PairCount(uint32_t* seed) {
  const char* n = std::getenv("BRONTILE_PATH_OPERATIONS_PAIRS");
  if (!n) return 200;
  *seed += 1000;
  return std::atoi(n);
}

TEST(PathOperationsRandom, PolygonPairs) {
  Tally tally;
  uint32_t seed = 203;
  const int pairs = PairCount(&seed);
  RunPairs(true, pairs, seed, &tally);
  EXPECT_EQ(tally.failed, 0);
}

TEST(PathOperationsRandom, CurvedPairs) {
  Tally tally;
  uint32_t seed = 2203;
  const int pairs = PairCount(&seed);
  RunPairs(false, pairs, seed, &tally);
  RecordProperty("operations", tally.operations);
  RecordProperty("failed", tally.failed);
  EXPECT_LE(tally.failed * 100, tally.operations) << tally.failed << " of " << tally.operations << " failed";
}

// BRONTILE_PATH_OPERATIONS_CASES=dir checks every operation file of dir (cases a longer search
// found) the same way.
TEST(PathOperationsRandom, SavedCases) {
  const char* dir = std::getenv("BRONTILE_PATH_OPERATIONS_CASES");
  if (!dir) GTEST_SKIP() << "BRONTILE_PATH_OPERATIONS_CASES is not set";
  Tally tally;
  fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    int op;
    VectorPath a, b;
    std::string error;
    if (!ParseOperationFile({reinterpret_cast<const char*>(data), size}, &op, &a, &b, &error)) return;
    CheckOne(a, op == 5 ? nullptr : &b, op == 5 ? kUnion : static_cast<PathOperation>(op), false, &tally);
  });
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
}  // namespace graphics::pathops
