/*
 * Checks quadratic and cubic roots, line crossings of curves, near-equality, UTF-8 encoding, byte
 * hashing and colour conversion against tables and hand-worked values. The tests call the helpers
 * directly and share no state. Roots and crossings that may come in any order go through sorted
 * sets before they are compared. Exact equality is used where the result is representable or
 * pinned, and a tolerance where rounding may differ.
 */
#include "graphics/core/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "graphics/core/hash.h"

namespace graphics {
namespace {

TEST(QuadraticRootsTest, Cases) {
  // The arguments stand for a*t*t - 2*b*t + c = 0, with b as minus half the usual middle
  // coefficient. For (1, 3, 2) the discriminant b*b - a*c is 9 - 2 = 7.
  const QuadraticRootsResult r = QuadraticRoots(1, 3, 2);
  EXPECT_EQ(r.discriminant, 7);
  EXPECT_DOUBLE_EQ(r.root1, 3 + std::sqrt(7.0));
  // The second root is c / (b + sqrt(7)), equal to 3 - sqrt(7) but free of a subtraction that
  // would lose digits.
  EXPECT_DOUBLE_EQ(r.root2, 2 / (3 + std::sqrt(7.0)));

  // With a = 0 the equation is -4t + 8 = 0, and its single root is returned in both places.
  const QuadraticRootsResult linear = QuadraticRoots(0, 2, 8);
  EXPECT_EQ(linear.root1, 2);
  EXPECT_EQ(linear.root2, 2);

  const QuadraticRootsResult none = QuadraticRoots(1, 0, 1);
  EXPECT_TRUE(std::isnan(none.root1) && std::isnan(none.root2));
  EXPECT_EQ(QuadraticRoots(1, 2, 4).root1, 2);  // double root
  // When all coefficients are 0 every t is a solution and 0 is returned; a lone nonzero constant
  // has none, which is reported as NaN.
  EXPECT_EQ(QuadraticRoots(0, 0, 0).root1, 0);
  EXPECT_TRUE(std::isnan(QuadraticRoots(0, 0, 5).root1));
}

TEST(QuadraticRootsTest, CancellationIsCorrectedWithExactProducts) {
  // b*b rounds to exactly a*c, but the true discriminant is 2^-60.
  const double b = 1 + std::ldexp(1.0, -30);
  // b*b is 1 + 2^-29 + 2^-60, and the last term does not fit in a double next to 1. Plain
  // arithmetic would find a discriminant of 0 and merge two distinct roots into one.
  const double c = 1 + std::ldexp(1.0, -29);
  const QuadraticRootsResult r = QuadraticRoots(1, b, c);
  EXPECT_EQ(r.discriminant, std::ldexp(1.0, -60));
  EXPECT_NE(r.root1, r.root2);
}

TEST(QuadraticRootsTest, EvaluateAndLineCrossings) {
  EXPECT_EQ(EvaluateQuadratic(2, 3, 4, 0.5), 2 * 0.25 + 1.5 + 4);
  // An arch from (0, 0) through control (5, 10) to (10, 0); its top is y = 5.
  const Point arch[3] = {{0, 0}, {5, 10}, {10, 0}};
  float out[2];
  // The curve has y = 20t(1 - t) and x = 10t. At y = 2.5, t is (1 ± sqrt(0.5)) / 2, so x is about
  // 1.46 and 8.54. The output holds x positions, not parameters, and needs room for two.
  ASSERT_EQ(QuadraticLineCrossings(arch, 2.5f, out), 2);
  std::set<float> xs(out, out + 2);
  const float offset = 5 * std::sqrt(0.5f);
  EXPECT_NEAR(*xs.begin(), 5 - offset, 1e-5);
  EXPECT_NEAR(*xs.rbegin(), 5 + offset, 1e-5);
  EXPECT_EQ(QuadraticLineCrossings(arch, 6, out), 0);
  ASSERT_EQ(QuadraticLineCrossings(arch, 5, out), 1);  // touches the top once
  EXPECT_NEAR(out[0], 5, 1e-5);
  ASSERT_EQ(QuadraticLineCrossings(arch, 0, out), 2);  // both ends, snapped onto 0 and 1
  std::set<float> ends(out, out + 2);
  EXPECT_EQ(ends, (std::set<float>{0, 10}));
}

TEST(CubicRootsTest, FilterKeepsRootsInTheUnitInterval) {
  struct Case {
    const char* name;
    double a, b, c, d;
    std::vector<double> expected;
  } cases[] = {
      // (t - 1/4)(t - 1/2)(t - 3/4)
      {"three inside", 1, -1.5, 0.6875, -0.09375, {0.25, 0.5, 0.75}},
      // (t + 1)(t - 2)(t - 0.5): only 0.5 lies in [0, 1]
      {"outside dropped", 1, -1.5, -1.5, 1, {0.5}},
      // t (t - 1)(t - 3): exactly 0 and 1 are kept
      {"both ends", 1, -4, 3, 0, {0, 1}},
      // (t - (1 + 1e-12)) (t - 0.5)(t - 2): just above 1 snaps to 1
      {"snapped to 1", 1, -(3.5 + 1e-12), 2.5 * (1 + 1e-12) + 1, -(1 + 1e-12), {0.5, 1}},
      {"quadratic", 0, 1, -1, 0.21, {0.3, 0.7}},
      {"linear", 0, 0, 2, -1, {0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[3];
    const int count = FilterCubicRoots(c.a, c.b, c.c, c.d, roots);
    // A multiset sorts the roots and keeps duplicates, so a root reported twice shows up as a
    // wrong count.
    std::multiset<double> found(roots, roots + count);
    // Has to stop the test on a mismatch: the loop below advances the iterator once per expected
    // root and could run past the end.
    ASSERT_EQ(found.size(), c.expected.size());
    auto it = found.begin();
    for (double e : c.expected) EXPECT_NEAR(*it++, e, 1e-9);
  }
}

TEST(CubicRootsTest, ApproximateEquality) {
  // DBL_EPSILON is the gap between 1.0 and the next double, so these values lie 8 and 64 steps
  // away against a limit of 16.
  EXPECT_TRUE(AlmostEqualUlps(1.0, 1.0 + 8 * DBL_EPSILON, 16));
  EXPECT_FALSE(AlmostEqualUlps(1.0, 1.0 + 64 * DBL_EPSILON, 16));
  EXPECT_TRUE(AlmostEqualUlps(1e-300, -1e-300, 16));  // near 0 the smallest scale rules
  EXPECT_TRUE(NearlyZero(0));
  EXPECT_TRUE(NearlyZero(1e-15));
  EXPECT_FALSE(NearlyZero(1e-6));
  // Two values that both count as zero are equal even with opposite signs; otherwise the
  // comparison is relative to their size.
  EXPECT_TRUE(ApproximatelyEqualOrZero(1e-15, -1e-14));
  EXPECT_FALSE(ApproximatelyEqualOrZero(1e-15, 1e-3));
  EXPECT_TRUE(ApproximatelyEqualOrZero(2.0, 2.0 + DBL_EPSILON));
}

TEST(EncodeUtf8Test, Table) {
  struct Case {
    uint32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like any other value
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char buffer[4] = {};
    const int length = EncodeUtf8(c.code_point, buffer);
    // The encoder adds no terminating zero, so the string is built from the returned length.
    EXPECT_EQ(std::string(buffer, length), c.bytes) << std::hex << c.code_point;
    // A null buffer asks for the length alone.
    EXPECT_EQ(EncodeUtf8(c.code_point, nullptr), length);
  }
  char untouched[4] = {'x', 'x', 'x', 'x'};
  // Just above the last code point, 0x10FFFF: the length is 0 and the buffer must stay as it was.
  EXPECT_EQ(EncodeUtf8(0x110000, untouched), 0);
  EXPECT_EQ(std::string(untouched, 4), "xxxx");
}

TEST(HashBytesTest, PublishedVectors) {
  // The hash family's published reference vectors (seeded by their index) are given for its
  // published default secret; reproducing them checks every length path of the algorithm.
  const uint64_t kPublishedSecret[4] = {0x2d358dccaa6c78a5, 0x8bb84b93962eacc9, 0x4b33a62ed433d4a3,
                                        0x4d5a2da51de1aa47};
  struct Case {
    const char* text;
    uint64_t hash;
  } cases[] = {
      {"", 0x93228a4de0eec5a2},
      {"a", 0xc5bac3db178713c4},
      {"abc", 0xa97f2f7b1d9b3314},
      {"message digest", 0x786d1f1df3801df4},
      {"abcdefghijklmnopqrstuvwxyz", 0xdca5a8138ad37c87},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xb9e734f117cfaf70},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       0x6cc5eab49a92d617},
  };
  // The seed equals the case's index, so the order of the table matters: inserting or moving a
  // case changes the expected hash of those after it.
  uint64_t seed = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(HashBytesWithSecret(c.text, std::strlen(c.text), seed, kPublishedSecret), c.hash)
        << '"' << c.text << '"';
    ++seed;
  }
  // Our constants, pinned so that a change to them is seen.
  EXPECT_EQ(HashBytes("", 0, 0), 0x0409638ee2bde459u);
  EXPECT_EQ(HashBytes(cases[6].text, 80, 6), 0xc39cab13b115aad3u);
}

TEST(HashBytesTest, EveryLengthPathSeesEveryByte) {
  // 0, 3, 4, 16, 17, 48 and 49 bytes cross the length branches; flipping any byte changes the hash.
  uint8_t data[49];
  for (int i = 0; i < 49; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t length : {0u, 3u, 4u, 16u, 17u, 48u, 49u}) {
    const uint64_t base = HashBytes(data, length, 0);
    // For length 0 this seed check is the only one, since the loop over bytes does not run.
    EXPECT_NE(base, HashBytes(data, length, 1)) << length;
    for (size_t i = 0; i < length; ++i) {
      data[i] ^= 0x40;
      EXPECT_NE(HashBytes(data, length, 0), base) << length << " byte " << i;
      // The same XOR restores the byte, so each comparison differs from the base input in exactly
      // one place.
      data[i] ^= 0x40;
    }
  }
}

TEST(ColorHelpersTest, RgbToHsvAndBack) {
  struct Case {
    uint32_t r, g, b;
    float h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 1, 1},
      {0, 0, 255, 240, 1, 1},
      {0, 255, 0, 120, 1, 1},
      {255, 0, 255, 300, 1, 1},
      {128, 128, 128, 0, 0, 128 / 255.0f},
      {255, 128, 0, 30.117647f, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << ", " << c.g << ", " << c.b);
    float hsv[3];
    RgbToHsv(c.r, c.g, c.b, hsv);
    EXPECT_NEAR(hsv[0], c.h, 1e-4);
    EXPECT_NEAR(hsv[1], c.s, 1e-6);
    EXPECT_NEAR(hsv[2], c.v, 1e-6);
    // Converting back must reproduce the integers exactly, with the alpha taken from the first
    // argument. The orange case has the hue 60 * 128 / 255, about 30.12.
    EXPECT_EQ(HsvToColor(0x80, hsv), 0x80000000u | c.r << 16 | c.g << 8 | c.b);
  }
  const float green[3] = {120, 1, 1};
  EXPECT_EQ(HsvToColor(255, green), 0xFF00FF00u);
  const float out_of_range[3] = {400, 2, -1};  // hue outside [0, 360) is 0; s and v are clamped
  // With v clamped to 0 the result is opaque black.
  EXPECT_EQ(HsvToColor(255, out_of_range), 0xFF000000u);
}

TEST(ColorHelpersTest, TwelveFloatRecordsEqual) {
  float a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float b[12];
  std::memcpy(b, a, sizeof(a));
  EXPECT_TRUE(TwelveFloatRecordsEqual(a, b));
  // The comparison is by float value, not by bytes: 0 equals -0, and NaN differs even from itself.
  // Comparing memory would get both cases the other way round.
  b[11] = -0.0f;
  a[11] = 0.0f;
  EXPECT_TRUE(TwelveFloatRecordsEqual(a, b));
  b[7] = 8.5f;
  EXPECT_FALSE(TwelveFloatRecordsEqual(a, b));
  b[7] = a[7] = NAN;
  EXPECT_FALSE(TwelveFloatRecordsEqual(a, b));
}

}  // namespace
}  // namespace graphics
