/*
 * Measures paths by distance along them and checks the dash effect that works on such distances.
 * An iterator is set up on a path and yields one length table per contour until it returns null;
 * the table then answers for lengths, pieces and positions. Curve lengths are compared with a
 * Python script's results, dashes with positions worked out by hand. The last test feeds the dash
 * effect's reader hand-built bytes, including counts that the data cannot back up.
 */
#include "graphics/core/contour_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/effects/dash_effect.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// Gathers the length of each contour the iterator yields, in path order. Contours that cannot be
// measured leave no entry, so an empty result means that nothing was measurable.
std::vector<float> Lengths(const VectorPath& path, bool force_closed = false, float scale = 1) {
  ContourLengthTableIterator it;
  InitContourLengthTableIterator(&it, path, force_closed, scale);
  std::vector<float> lengths;
  while (RefPtr<ContourLengthTable> m = NextContourLengthTable(&it)) lengths.push_back(m->length());
  return lengths;
}

// Three sides of 10 are drawn and closing adds the fourth, hence 30 open and 40 closed or forced
// closed.
VectorPath Square(bool close) {
  VectorPath p;
  p.MoveTo({0, 0});
  p.LineTo({10, 0});
  p.LineTo({10, 10});
  p.LineTo({0, 10});
  if (close) p.Close();
  return p;
}

TEST(ContourMeasureTest, ContoursAndTheirLengths) {
  EXPECT_EQ(Lengths(Square(true)), std::vector<float>{40});
  EXPECT_EQ(Lengths(Square(false)), std::vector<float>{30});
  EXPECT_EQ(Lengths(Square(false), true), std::vector<float>{40});
  VectorPath two = Square(true);
  two.MoveTo({50, 50});  // a contour of only a move
  two.MoveTo({20, 20});
  two.LineTo({23, 24});
  // From (20, 20) to (23, 24) is a 3-4-5 triangle, so 5. The lone move before it yields no table,
  // not a length of 0.
  EXPECT_EQ(Lengths(two), (std::vector<float>{40, 5}));
  VectorPath bad;
  bad.MoveTo({0, 0});
  bad.LineTo({NAN, 1});
  EXPECT_TRUE(Lengths(bad).empty());
}

TEST(ContourMeasureTest, CurveLengthsAgreeWithNumericalIntegration) {
  struct Curve {
    std::string line;
    VectorPath path;
  };
  std::vector<Curve> curves;
  // Writes the numbers as text for the script and builds the path from the same numbers, so the
  // two sides cannot drift apart. The first two values are the starting point.
  auto add = [&](const char* kind, std::vector<float> v, auto build) {
    std::ostringstream line;
    line << kind;
    for (float f : v) line << ' ' << f;
    VectorPath p;
    p.MoveTo({v[0], v[1]});
    build(p, v);
    curves.push_back({line.str(), p});
  };
  add("quad", {0, 0, 50, 80, 100, 0}, [](VectorPath& p, auto& v) { p.QuadTo({v[2], v[3]}, {v[4], v[5]}); });
  add("cubic", {0, 0, 30, 90, 70, -40, 100, 20}, [](VectorPath& p, auto& v) { p.CubicTo({v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}); });
  add("cubic", {0, 0, 100, 100, 0, 100, 100, 0}, [](VectorPath& p, auto& v) { p.CubicTo({v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}); });
  // The two tangents meet at a right angle and the weight is cos 45°, so this is a quarter circle
  // of radius 84.85, about 133.3 long.
  add("conic", {0, 0, 60, 60, 120, 0, 0.7071f}, [](VectorPath& p, auto& v) { p.ConicTo({v[2], v[3]}, {v[4], v[5]}, v[6]); });
  add("conic", {0, 0, 60, 60, 120, 0, 3}, [](VectorPath& p, auto& v) { p.ConicTo({v[2], v[3]}, {v[4], v[5]}, v[6]); });
  std::string input;
  for (const Curve& c : curves) input += c.line + "\n";
  // mkstemp replaces the X characters in place, so the name has to be a writable array.
  char path[] = "/tmp/curve_lengths_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
  close(fd);
  const std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/curve_length_reference.py < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  for (const Curve& c : curves) {
    double expected = 0;
    // The script answers in the order of the input lines, one number each, so both loops must walk
    // the curves in the same order.
    ASSERT_EQ(fscanf(pipe, "%lf", &expected), 1);
    const std::vector<float> got = Lengths(c.path, false, 100);
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_NEAR(got[0], expected, expected * 1e-4) << c.line;
  }
  // Zero means that the script also exited cleanly, not just that it printed enough numbers.
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
}

TEST(ContourMeasureTest, ConicWeightsThatAreNotUsableCountAsOne) {
  auto conic = [](float w) {
    VectorPath p;
    p.MoveTo({0, 0});
    p.ConicTo({50, 50}, {100, 0}, w);
    return Lengths(p);
  };
  const std::vector<float> one = conic(1);
  EXPECT_EQ(conic(NAN), one);
  EXPECT_EQ(conic(-2), one);
  // With weight 1 a conic is an ordinary quadratic. The lengths must be exactly equal, which holds
  // if the weight is replaced before measuring.
  EXPECT_EQ(conic(0), one);
}

TEST(ContourMeasureTest, SegmentsBetweenDistances) {
  ContourLengthTableIterator it;
  InitContourLengthTableIterator(&it, Square(false), false, 1);
  RefPtr<ContourLengthTable> m = NextContourLengthTable(&it);
  ASSERT_TRUE(m);
  VectorPath piece;
  // Distance 5 is halfway along the first side and 15 is halfway up the second, so the piece runs
  // (5, 0), (10, 0), (10, 5). The last argument makes it begin with a move of its own.
  ASSERT_TRUE(GetContourSegment(*m, 5, 15, &piece, true));
  ASSERT_EQ(piece.point_count(), 3);  // move, the corner, the end
  EXPECT_EQ(piece.points()[0].x, 5);
  EXPECT_EQ(piece.points()[1].x, 10);
  EXPECT_EQ(piece.points()[2].y, 5);
  // A stop past the end is the end; a start below 0 is 0.
  VectorPath whole;
  ASSERT_TRUE(GetContourSegment(*m, -3, 99, &whole, true));
  EXPECT_EQ(whole.LastPoint().x, 0);
  EXPECT_EQ(whole.LastPoint().y, 10);
  // An empty piece on a non-empty path is a zero-length line at its end.
  const int32_t before = whole.point_count();
  // Without a move the piece joins on to what is there, and the single point added is the line's
  // end.
  ASSERT_TRUE(GetContourSegment(*m, 5, 5, &whole, false));
  EXPECT_EQ(whole.point_count(), before + 1);
  EXPECT_EQ(whole.LastPoint().y, 10);
  // A start beyond the stop is refused, unlike equal distances.
  EXPECT_FALSE(GetContourSegment(*m, 20, 10, &whole, false));
  Point at, tangent;
  ASSERT_TRUE(GetContourPositionAndTangent(*m, 15, &at, &tangent));
  EXPECT_FLOAT_EQ(at.x, 10);
  EXPECT_FLOAT_EQ(at.y, 5);
  EXPECT_FLOAT_EQ(tangent.y, 1);
}

TEST(DashEffectTest, DashesAlongAContour) {
  const float intervals[4] = {4, 2, 1, 3};
  RefPtr<PaintPathEffect> effect = MakeDashedStrokeEffect(intervals, 4, 1);
  ASSERT_TRUE(effect);
  VectorPath line;
  line.MoveTo({0, 0});
  line.LineTo({20, 0});
  VectorPath dashed;
  ASSERT_TRUE(effect->FilterPath(&dashed, line, nullptr, nullptr, TransformMatrix()));
  // Phase 1: on 3 (0-3), off 2, on 1 (5-6), off 3, on 4 (9-13), off 2, on 1 (15-16), off 3, on... (19-20).
  const std::vector<float> starts = {0, 5, 9, 15, 19}, ends = {3, 6, 13, 16, 20};
  ASSERT_EQ(dashed.point_count(), 10);
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_FLOAT_EQ(dashed.points()[2 * i].x, starts[i]) << i;
    EXPECT_FLOAT_EQ(dashed.points()[2 * i + 1].x, ends[i]) << i;
  }
  const float odd[3] = {1, 2, 3}, negative[2] = {1, -1}, zero[2] = {0, 0};
  // Refused in turn: an odd number of intervals, a negative interval, intervals that sum to 0 and
  // so would never advance, and a phase that is not finite.
  EXPECT_FALSE(MakeDashedStrokeEffect(odd, 3, 0));
  EXPECT_FALSE(MakeDashedStrokeEffect(negative, 2, 0));
  EXPECT_FALSE(MakeDashedStrokeEffect(zero, 2, 0));
  EXPECT_FALSE(MakeDashedStrokeEffect(intervals, 4, INFINITY));
  RefPtr<PaintPathEffect> negative_phase = MakeDashedStrokeEffect(intervals, 4, -1);
  auto* dash = static_cast<DashedStrokeEffect*>(negative_phase.get());
  // The period is 4 + 2 + 1 + 3 = 10, so a phase of -1 becomes 9.
  EXPECT_FLOAT_EQ(dash->phase(), 9);  // counted back from the period's end
  float buffer[2];
  DashDescription small{buffer, 2};
  buffer[0] = -7;
  // The description goes in with the room available, 2, and comes back with the number needed, 4.
  // A caller can size its buffer from that and ask again.
  EXPECT_EQ(DescribeDash(*static_cast<DashedStrokeEffect*>(effect.get()), &small), 1);
  EXPECT_EQ(small.count, 4);
  EXPECT_EQ(small.phase, 1);
  EXPECT_EQ(buffer[0], -7);  // too small: nothing copied
}

TEST(DashEffectTest, ReadingCountsBeforeReserving) {
  // Reading looks the effect up by its name, so the names have to be registered first.
  RegisterGraphicsFlattenables();
  auto read = [](const std::vector<uint32_t>& words) {
    // Builds a record by hand: the name, a 4-byte payload length, then the payload of phase,
    // interval count and intervals. The stated length is correct, so what the failing cases test
    // is the count inside.
    EffectWriter name;
    name.WriteString("DashedStrokeEffect");
    std::vector<uint8_t> bytes = name.bytes();
    const uint32_t length = static_cast<uint32_t>(words.size() * 4);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 4);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(words.data()),
                 reinterpret_cast<const uint8_t*>(words.data()) + length);
    return DeserializeFlattenable(kFlattenablePathEffect, bytes.data(), bytes.size());
  };
  auto f = [](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  std::vector<uint32_t> many = {f(0.5f), 34};
  // The values cycle through 1, 2 and 3, and there is an even number of them, so the intervals
  // themselves give no cause for refusal.
  for (int i = 0; i < 34; ++i) many.push_back(f(1 + i % 3));
  RefPtr<Flattenable> effect = read(many);
  ASSERT_TRUE(effect);  // 34 intervals, through heap storage
  EXPECT_EQ(static_cast<DashedStrokeEffect*>(effect.get())->intervals().size(), 34u);
  // Claims 40 intervals with two present.
  std::vector<uint32_t> short_stream = {f(0), 40, f(1), f(2)};
  EXPECT_FALSE(read(short_stream));
  // This count times 4 bytes is 2^32, which wraps to 0 in 32 bits and would look like an empty
  // list to a check made after multiplying.
  std::vector<uint32_t> huge = {f(0), 0x40000000u};
  EXPECT_FALSE(read(huge));
  // Round trip.
  const float intervals[2] = {3, 1};
  RefPtr<PaintPathEffect> made = MakeDashedStrokeEffect(intervals, 2, 0.5f);
  EffectWriter writer;
  writer.WriteFlattenable(made.get());
  RefPtr<Flattenable> again = DeserializeFlattenable(kFlattenablePathEffect, writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(again);
  EXPECT_EQ(static_cast<DashedStrokeEffect*>(again.get())->phase(), 0.5f);
}

}  // namespace
}  // namespace graphics
