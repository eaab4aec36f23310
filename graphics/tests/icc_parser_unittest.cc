// The ICC profile parser: header and tag-table checks on profiles made by the test writer, the
// curve and lookup-table readers, and Debian's own profiles against lcms2.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "graphics/color/icc_parser.h"
#include "graphics/core/color_space.h"
#include "graphics/tests/icc_writer.h"

namespace graphics {
namespace {

using testing::Bytes;
using testing::IccWriter;

// The intents are tried in this order, so an A2B0 tag is taken before A2B1 and A2B1 before A2B2,
// and likewise for B2A.
constexpr uint8_t kDefaultPriorities[3] = {0, 1, 2};

// The record keeps pointers into bytes instead of copying them. A caller that follows table or
// grid pointers afterwards must hold the bytes in a variable; after parsing a temporary, only
// plain values and flags may be read. An empty priority list arrives as a count of 0.
bool Parse(const Bytes& bytes, IccProfile* profile, std::vector<uint8_t> priorities = {0, 1, 2}) {
  return ParseIccProfile(bytes.data(), bytes.size(), priorities.data(), static_cast<int>(priorities.size()),
                         profile);
}

// The header takes 128 bytes and the tag count 4, then each entry takes 12: signature, offset at
// +4, size at +8. Entry 5 is therefore at 132 + 60 = 192.
size_t TagEntry(size_t i) { return 132 + 12 * i; }

// An mAB with a 2-point grid that the other tests can change.
testing::ModernLut SmallA2b() {
  // An empty curv reads as the identity and the writer's other defaults stay, so a caller that
  // changes the channel count must also change the A curves and the grid axes to match.
  testing::ModernLut lut;
  lut.b_curves = {testing::Curv({}), testing::Curv({}), testing::Curv({})};
  lut.a_curves = {testing::Curv({}), testing::Curv({}), testing::Curv({})};
  lut.grid_points = {2, 2, 2};
  return lut;
}

// Each case breaks one rule of an otherwise good profile, so a wrong result points at the check
// for that rule. The accepted cases guard against checks that are too strict.
TEST(IccParserTest, HeaderAndTagTable) {
  const Bytes good = testing::MatrixCurveProfile().Build();
  struct Case {
    const char* name;
    // Edits the copy in place, and may also shorten it. Offsets used below: 0 size, 8 version, 20
    // connection space, 36 signature, 68 white point, 128 tag count.
    std::function<void(Bytes&)> change;
    bool parses;
  };
  // The good profile has 310 bytes. A count of 1000 tags would need 132 + 12000 bytes. The last
  // tag starts at 296, so a size of 15 ends at 311, one past the end.
  const Case cases[] = {
      {"unchanged", [](Bytes&) {}, true},
      {"131 bytes", [](Bytes& b) { b.resize(131); }, false},
      {"size field past the buffer", [](Bytes& b) { testing::SetU32(b, 0, b.size() + 1); }, false},
      {"no acsp", [](Bytes& b) { b[36] = 'x'; }, false},
      {"version 5", [](Bytes& b) { b[8] = 5; }, false},
      {"version 2", [](Bytes& b) { b[8] = 2; }, true},
      {"tag table past the size", [](Bytes& b) { testing::SetU32(b, 128, 1000); }, false},
      // 12 x 0x15555556 wraps to 8 in 32 bits.
      {"tag count wrapping 32 bits", [](Bytes& b) { testing::SetU32(b, 128, 0x15555556); }, false},
      {"last tag one byte past the size",
       [](Bytes& b) { testing::SetU32(b, TagEntry(5) + 8, 15); }, false},
      {"tag offset plus size wrapping 32 bits",
       [](Bytes& b) {
         // 0xFFFFFFF0 + 0x20 is 0x10 when kept in 32 bits, which would look like an end well
         // inside the profile. The sum has to be checked without wrapping.
         testing::SetU32(b, TagEntry(0) + 4, 0xFFFFFFF0);
         testing::SetU32(b, TagEntry(0) + 8, 0x20);
       },
       false},
      {"white off by 0.002", [](Bytes& b) { testing::SetU32(b, 68, static_cast<uint32_t>(0.9662 * 65536)); },
       false},
      {"RGB connection space", [](Bytes& b) { std::copy_n("RGB ", 4, b.begin() + 20); }, false},
      {"Lab connection space", [](Bytes& b) { std::copy_n("Lab ", 4, b.begin() + 20); }, true},
      {"rXYZ of 19 bytes", [](Bytes& b) { testing::SetU32(b, TagEntry(0) + 8, 19); }, false},
      {"rXYZ of another type", [](Bytes& b) { std::copy_n("XYZZ", 4, b.begin() + 204); }, false},
      {"unreadable gTRC", [](Bytes& b) { testing::SetU32(b, TagEntry(4) + 8, 11); }, false},
  };
  // The last tag is the bTRC "curv" of 14 bytes, ending exactly at the size.
  ASSERT_EQ(good.size(), 204u + 3 * 20 + 16 + 16 + 14);
  // Every case starts from a new copy of the good bytes and a new record, so neither changes nor
  // results carry over to the next.
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.change(bytes);
    IccProfile profile;
    EXPECT_EQ(Parse(bytes, &profile), c.parses) << c.name;
  }

  IccProfile profile;
  ASSERT_TRUE(Parse(good, &profile));
  // Pointer equality shows that the record refers to the caller's buffer, which must therefore
  // outlive every use of its tables.
  EXPECT_EQ(profile.buffer, good.data());
  EXPECT_EQ(profile.size, good.size());
  EXPECT_EQ(profile.data_color_space, kIccRgbSignature);
  EXPECT_EQ(profile.connection_space, kIccXyzSignature);
  EXPECT_EQ(profile.tag_count, 6u);
  EXPECT_TRUE(profile.has_curves && profile.has_matrix);
  EXPECT_FALSE(profile.has_device_to_connection || profile.has_connection_to_device || profile.has_code_points);
  // 2.2 has no exact 16.16 form. Rounding to the nearest 1/65536 is off by less than 0.8e-5, hence
  // a tolerance of 1e-5 where the next curve can be compared as a float.
  EXPECT_NEAR(profile.curves[0].parametric.g, 2.2f, 1e-5);
  // A curv with a single entry holds an exponent in 8.8 fixed point: 563 / 256 = 2.19921875, which
  // a float holds exactly.
  EXPECT_FLOAT_EQ(profile.curves[1].parametric.g, 563 / 256.0f);
  // Columns are the primaries' XYZ.
  EXPECT_FLOAT_EQ(profile.to_xyz_d50.m[0][0], std::lround(0.4361 * 65536) / 65536.0f);
  // The first index is the row (X, Y, Z) and the second the colorant, so this is the red primary's
  // Y. A transposed matrix would fail here and on the next line.
  EXPECT_FLOAT_EQ(profile.to_xyz_d50.m[1][0], std::lround(0.2225 * 65536) / 65536.0f);
  EXPECT_FLOAT_EQ(profile.to_xyz_d50.m[0][1], std::lround(0.3851 * 65536) / 65536.0f);
  EXPECT_FALSE(ParseIccProfile(good.data(), good.size(), kDefaultPriorities, 3, nullptr));
}

// Every field of the record is zero (pointers null, flags false).
void ExpectAllZeroes(const IccProfile& p) {
  // A zeroed curve is not an identity curve: the identity that the reader makes of an empty curv
  // has g = 1 and a = 1, while here every parameter is 0.
  auto curve_is_zero = [](const IccCurve& c) {
    const TransferFunction& f = c.parametric;
    return c.table_entries == 0 && !c.table_8 && !c.table_16 && f.g == 0 && f.a == 0 && f.b == 0 && f.c == 0 &&
           f.d == 0 && f.e == 0 && f.f == 0;
  };
  // Walks the whole arrays, not just the channels in use, because the channel counts are zero here
  // and leftovers in the unused slots would otherwise go unseen.
  auto lut_is_zero = [&](const IccLutTransform& t) {
    bool zero = t.input_channels == 0 && t.matrix_channels == 0 && t.output_channels == 0 && !t.grid_8 && !t.grid_16;
    for (const IccCurve& c : t.input_curves) zero = zero && curve_is_zero(c);
    for (const IccCurve& c : t.matrix_curves) zero = zero && curve_is_zero(c);
    for (const IccCurve& c : t.output_curves) zero = zero && curve_is_zero(c);
    for (uint8_t g : t.grid_points) zero = zero && g == 0;
    for (const auto& row : t.matrix)
      for (float v : row) zero = zero && v == 0;
    return zero;
  };
  EXPECT_TRUE(!p.buffer && p.size == 0 && p.data_color_space == 0 && p.connection_space == 0 && p.tag_count == 0);
  EXPECT_FALSE(p.has_curves || p.has_matrix || p.has_device_to_connection || p.has_connection_to_device ||
               p.has_code_points);
  for (const IccCurve& c : p.curves) EXPECT_TRUE(curve_is_zero(c));
  for (const auto& row : p.to_xyz_d50.m)
    for (float v : row) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(lut_is_zero(p.device_to_connection));
  EXPECT_TRUE(lut_is_zero(p.connection_to_device));
  for (uint8_t v : p.code_points) EXPECT_EQ(v, 0);
}

// A fresh record is all zeroes, and so is one whose bytes are refused before any tag is read.
TEST(IccParserTest, AFreshRecordIsAllZeroes) {
  IccProfile fresh;
  ExpectAllZeroes(fresh);
  // Starts from a copy of the sRGB record, not a fresh one, so that values left behind by the
  // refused parse would show.
  IccProfile refused = *GetSrgbIccRecord();
  // One byte less than the 132 that the header and tag count need, so the refusal comes before the
  // tag table can be looked at.
  const Bytes short_bytes(131, 0);
  EXPECT_FALSE(Parse(short_bytes, &refused));
  ExpectAllZeroes(refused);
}

TEST(IccParserTest, TagChoices) {
  // A tag of size 3 refuses the profile even when nothing reads it.
  IccWriter unused = testing::MatrixCurveProfile();
  // Three bytes cannot even hold the four-byte type signature that begins each tag.
  unused.Add("desc", Bytes{1, 2, 3});
  IccProfile profile;
  EXPECT_FALSE(Parse(unused.Build(), &profile));

  // Two rTRC: the first counts.
  IccWriter twice = testing::MatrixCurveProfile(testing::Para(0, {1.8}));
  // The exponents 1.8 and 2.6 are far enough apart to tell which of the two tags was read.
  twice.Add("rTRC", testing::Para(0, {2.6}));
  ASSERT_TRUE(Parse(twice.Build(), &profile));
  EXPECT_NEAR(profile.curves[0].parametric.g, 1.8f, 1e-5);

  // Two of the three colorants and no A2B tag: nothing usable.
  IccWriter two_xyz;
  two_xyz.Add("rXYZ", testing::Xyz(0.4, 0.2, 0)).Add("gXYZ", testing::Xyz(0.4, 0.7, 0.1));
  for (const char* trc : {"rTRC", "gTRC", "bTRC"}) two_xyz.Add(trc, testing::Curv({}));
  EXPECT_FALSE(Parse(two_xyz.Build(), &profile));
  // A refusal that comes after tags were read leaves what was read in the record, unlike the early
  // refusal that leaves it all zero. Only the return value tells whether the profile is usable.
  EXPECT_TRUE(profile.has_curves);
  EXPECT_FALSE(profile.has_matrix);

  // Gray: the curve three times; the header white on the diagonal with an XYZ connection space,
  // no matrix (and so no profile) with Lab, unless an A2B table is there.
  IccWriter gray;
  gray.data_space = "GRAY";
  gray.Add("kTRC", testing::Curv({0, 30000, 65535}));
  const Bytes gray_xyz = gray.Build();
  // The bytes are held in a variable because the table pointers compared below lead into them.
  ASSERT_TRUE(Parse(gray_xyz, &profile));
  EXPECT_EQ(profile.curves[2].table_entries, 3u);
  // All three channels share the one kTRC table in the profile's bytes; the samples are not stored
  // three times.
  EXPECT_EQ(profile.curves[1].table_16, profile.curves[0].table_16);
  EXPECT_FLOAT_EQ(profile.to_xyz_d50.m[2][2], std::lround(0.8249 * 65536) / 65536.0f);
  EXPECT_EQ(profile.to_xyz_d50.m[0][1], 0.0f);
  gray.connection_space = "Lab ";
  EXPECT_FALSE(Parse(gray.Build(), &profile));
  EXPECT_TRUE(profile.has_curves);
  EXPECT_FALSE(profile.has_matrix);
  testing::ModernLut gray_lut = SmallA2b();
  // One input needs one A curve and one grid axis, so all three settings change together.
  gray_lut.inputs = 1;
  gray_lut.a_curves.resize(1);
  gray_lut.grid_points = {2};
  // There is no A2B0 here, so the default list {0, 1, 2} moves on to this tag. With it the profile
  // parses although the Lab connection space still rules out a matrix.
  gray.Add("A2B1", testing::Modern(gray_lut));
  EXPECT_TRUE(Parse(gray.Build(), &profile));
  EXPECT_EQ(profile.device_to_connection.input_channels, 1u);

  // Intent priorities: {1, 0} takes A2B1 over A2B0; a number above 2 refuses at once.
  IccWriter tables;
  // With no curve or colorant tags, the result rests on the lookup tables alone.
  tables.data_space = "Lab ";
  tables.connection_space = "Lab ";
  testing::ModernLut second = SmallA2b();
  // The grid size marks the tag: 2 points means A2B0 was taken, 3 points A2B1.
  second.grid_points = {3, 3, 3};
  tables.Add("A2B0", testing::Modern(SmallA2b())).Add("A2B1", testing::Modern(second));
  const Bytes both = tables.Build();
  ASSERT_TRUE(Parse(both, &profile, {1, 0}));
  EXPECT_EQ(profile.device_to_connection.grid_points[0], 3);
  // No A2B2 exists, so the walk passes over the 2 and settles on A2B0. A missing intent is no
  // error, while an out-of-range number that is reached is one.
  ASSERT_TRUE(Parse(both, &profile, {2, 0}));
  EXPECT_EQ(profile.device_to_connection.grid_points[0], 2);
  EXPECT_FALSE(Parse(both, &profile, {3}));
  EXPECT_FALSE(Parse(both, &profile, {}));
  // Only the entries walked are checked: A2B0 is found before the 7, but the B2A walk, finding no
  // B2A0, goes on to it.
  EXPECT_FALSE(Parse(both, &profile, {0, 7}));
  // With B2A0 present, both walks end at the leading 0 and neither reaches the 7, so the list that
  // was refused above is now accepted. The type must be mBA, as the B2A reader does not take an
  // mAB.
  tables.Add("B2A0", testing::Modern([] { testing::ModernLut l = SmallA2b(); l.type = "mBA "; return l; }()));
  EXPECT_TRUE(Parse(tables.Build(), &profile, {0, 7}));
  EXPECT_TRUE(profile.has_connection_to_device);

  // Code points: bytes 8 to 11 of a 12-byte "cicp"; 11 bytes refuse the profile.
  IccWriter coded = testing::MatrixCurveProfile();
  coded.Add("cicp", testing::Cicp(9, 16, 0, 1));
  ASSERT_TRUE(Parse(coded.Build(), &profile));
  ASSERT_TRUE(profile.has_code_points);
  EXPECT_EQ(profile.code_points[0], 9);
  EXPECT_EQ(profile.code_points[1], 16);
  EXPECT_EQ(profile.code_points[3], 1);
  // Cuts the tag from 12 bytes to 11. An optional tag that is present but too short refuses the
  // profile instead of being ignored.
  coded.tags.back().second.pop_back();
  EXPECT_FALSE(Parse(coded.Build(), &profile));
}

TEST(IccParserTest, Curves) {
  struct Case {
    const char* name;
    Bytes tag;
    bool reads;
    // In the order g, a, b, c, d, e, f, meaning (a x + b)^g + e from d upwards and c x + f below
    // it.
    TransferFunction expected;  // for a parametric result
    // Bytes the curve takes: 12 plus 2 per entry for a curv, 12 plus 4 per parameter for a para.
    // Para 3 has five parameters, so 12 + 20 = 32.
    uint32_t used;
  };
  // Para 1 and 2 give no threshold, so d is derived as -b/a: 0.5 / 2 = 0.25. With a = 0.5 and b =
  // 0.25 it would be -0.5 and the curve is refused; with a = 0 it does not exist. Para 2 adds its
  // constant on both sides of the threshold, so it appears as both e and f. A count of 2^31
  // entries takes 2^32 bytes, which is 0 in 32 bits and would seem to fit in 12.
  const Case cases[] = {
      {"empty curv: identity", testing::Curv({}), true, {1, 1, 0, 0, 0, 0, 0}, 12},
      {"one entry: power", testing::Curv({640}), true, {2.5f, 1, 0, 0, 0, 0, 0}, 14},
      {"para 0", testing::Para(0, {2.25}), true, {2.25f, 1, 0, 0, 0, 0, 0}, 16},
      {"para 1", testing::Para(1, {2, 2, -0.5}), true, {2, 2, -0.5f, 0, 0.25f, 0, 0}, 24},
      {"para 1 with its threshold below 0", testing::Para(1, {2, 0.5, 0.25}), false, {}, 0},
      {"para 1, a = 0", testing::Para(1, {2, 0, 0.25}), false, {}, 0},
      {"para 2", testing::Para(2, {2, 2, -0.5, 0.125}), true, {2, 2, -0.5f, 0, 0.25f, 0.125f, 0.125f}, 28},
      {"para 2, a = 0", testing::Para(2, {2, 0, 0.5, 0.125}), false, {}, 0},
      {"para 3", testing::Para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}), true,
       {2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f, 0.04045f, 0, 0}, 32},
      {"para 4", testing::Para(4, {2, 1, 0, 0.5, 0.25, 0.125, 0.0625}), true, {2, 1, 0, 0.5f, 0.25f, 0.125f, 0.0625f}, 40},
      {"para 5", testing::Para(5, {2, 1, 0, 0, 0, 0, 0}), false, {}, 0},
      {"para with a negative slope", testing::Para(3, {2, 1, 0, -1, 0.5}), false, {}, 0},
      {"para one parameter short", [] { Bytes b = testing::Para(3, {2, 1, 0, 1, 0.5}); b.resize(28); return b; }(),
       false, {}, 0},
      {"curv one byte short", [] { Bytes b = testing::Curv({0, 65535}); b.pop_back(); return b; }(), false, {}, 0},
      {"curv counting 2^31 entries", [] { Bytes b = testing::Curv({}); testing::SetU32(b, 8, 0x80000000); return b; }(),
       false, {}, 0},
      {"11-byte para", [] { Bytes b = testing::Para(0, {2}); b.resize(11); return b; }(), false, {}, 0},
      {"another type", [] { Bytes b = testing::Curv({}); b[0] = 'k'; return b; }(), false, {}, 0},
  };
  for (const Case& c : cases) {
    IccCurve curve;
    uint32_t used = 0;
    ASSERT_EQ(ReadIccCurve(c.tag.data(), c.tag.size(), &curve, &used), c.reads) << c.name;
    // For a refused curve the expected parameters and length are only placeholders, so nothing
    // more is compared.
    if (!c.reads) continue;
    EXPECT_EQ(used, c.used) << c.name;
    // Zero entries mark a parametric curve; any other count means that the samples are to be used.
    EXPECT_EQ(curve.table_entries, 0u) << c.name;
    const float got[7] = {curve.parametric.g, curve.parametric.a, curve.parametric.b, curve.parametric.c,
                          curve.parametric.d, curve.parametric.e, curve.parametric.f};
    const float want[7] = {c.expected.g, c.expected.a, c.expected.b, c.expected.c,
                           c.expected.d, c.expected.e, c.expected.f};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << c.name << " parameter " << i;
  }

  const Bytes sampled = testing::Curv({0, 1000, 65535});
  IccCurve curve;
  ASSERT_TRUE(ReadIccCurve(sampled.data(), sampled.size(), &curve, nullptr));
  EXPECT_EQ(curve.table_entries, 3u);
  // The samples start after the 12-byte curv header and are used where they lie in the tag.
  EXPECT_EQ(curve.table_16, sampled.data() + 12);
  // Three samples span two intervals, so 0.25 falls at 0.25 x 2 = 0.5, halfway between 0 and 1000,
  // which is 500.
  EXPECT_FLOAT_EQ(EvalCurve(curve, 0.25f), 500 / 65535.0f);
  // Refused in turn: fewer bytes than a type signature, no data, and nowhere to put the curve.
  // Only the pointer for the used length may be null.
  EXPECT_FALSE(ReadIccCurve(sampled.data(), 3, &curve, nullptr));
  EXPECT_FALSE(ReadIccCurve(nullptr, 12, &curve, nullptr));
  EXPECT_FALSE(ReadIccCurve(sampled.data(), sampled.size(), nullptr, nullptr));
}

// The size is separate from the vector's so that a test can present a shortened tag without
// copying it. The view borrows the bytes, which must outlive it and number at least four, since
// the type is read from them big-endian.
IccTagView ViewOf(const Bytes& bytes, uint32_t size) {
  IccTagView view;
  view.type = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  view.size = size;
  view.data = bytes.data();
  return view;
}

TEST(IccParserTest, LegacyTables) {
  // A 16-bit table: 3 inputs of 5 grid points, 4 entries per table.
  const Bytes a2b = testing::Mft2(3, 3, 5, 4);
  // 125 grid nodes x 3 outputs x 2 bytes = 750. The tag is the 52-byte header, 24 bytes of input
  // tables, the grid, then 24 bytes of output tables: 850 in all.
  const size_t grid_bytes = 5 * 5 * 5 * 3 * 2;
  ASSERT_EQ(a2b.size(), 52 + 3 * 4 * 2 + grid_bytes + 3 * 4 * 2);
  IccLutTransform lut;
  // The last argument says whether the connection space is XYZ, which decides below whether a B2A
  // matrix is kept.
  ASSERT_TRUE(ReadA2bTag(ViewOf(a2b, a2b.size()), &lut, true));
  EXPECT_EQ(lut.input_channels, 3u);
  EXPECT_EQ(lut.input_curves[2].table_entries, 4u);
  // Tables follow each other channel by channel. The first takes 4 entries x 2 bytes, so the
  // second starts 8 bytes later.
  EXPECT_EQ(lut.input_curves[1].table_16, a2b.data() + 52 + 8);
  EXPECT_EQ(lut.grid_points[0], 5);
  // Legacy tables store a single grid size, which is copied to each input axis; the fourth axis
  // stays 0 with three inputs.
  EXPECT_EQ(lut.grid_points[3], 0);
  EXPECT_EQ(lut.grid_16, a2b.data() + 52 + 24);
  EXPECT_EQ(lut.grid_8, nullptr);
  EXPECT_EQ(lut.matrix_channels, 0u);
  EXPECT_EQ(lut.output_channels, 3u);
  EXPECT_EQ(lut.output_curves[0].table_16, a2b.data() + 52 + 24 + grid_bytes);

  // One byte short of what the grid and tables need; a grid past the tag; wrong channel counts.
  EXPECT_FALSE(ReadA2bTag(ViewOf(a2b, a2b.size() - 1), &lut, true));
  Bytes big_grid = a2b;
  // Byte 10 is the grid size. 255 points would need 255^3 x 3 x 2 bytes, about 99 million, far
  // more than the tag has.
  big_grid[10] = 255;
  EXPECT_FALSE(ReadA2bTag(ViewOf(big_grid, big_grid.size()), &lut, true));
  Bytes one_point = a2b;
  // A single point leaves no interval to interpolate over, so each axis needs at least two.
  one_point[10] = 1;
  EXPECT_FALSE(ReadA2bTag(ViewOf(one_point, one_point.size()), &lut, true));
  const Bytes four_outputs = testing::Mft2(3, 4, 2, 2);
  // The connection side must have three channels. Four outputs are thus wrong for A2B, where the
  // outputs are the connection side, but right for B2A, where they are the device side.
  EXPECT_FALSE(ReadA2bTag(ViewOf(four_outputs, four_outputs.size()), &lut, true));
  ASSERT_TRUE(ReadB2aTag(ViewOf(four_outputs, four_outputs.size()), &lut, true));
  EXPECT_EQ(lut.output_channels, 4u);
  Bytes one_entry = a2b;
  // Sets two 16-bit counts at once: 1 entry per input table and 4 per output table. One entry is
  // refused for the same reason as a one-point grid axis.
  testing::SetU32(one_entry, 48, 0x00010004);
  EXPECT_FALSE(ReadA2bTag(ViewOf(one_entry, one_entry.size()), &lut, true));

  // B2A from XYZ: a matrix other than the identity goes before the input tables, which become
  // the matrix curves; with Lab, or as the identity, the matrix is left out.
  const double matrix[9] = {0.5, 0, 0, 0, 1, 0, 0, 0.25, 1};
  const Bytes b2a = testing::Mft2(3, 3, 2, 2, matrix);
  ASSERT_TRUE(ReadB2aTag(ViewOf(b2a, b2a.size()), &lut, true));
  EXPECT_EQ(lut.matrix_channels, 3u);
  EXPECT_EQ(lut.matrix[0][0], 0.5f);
  EXPECT_EQ(lut.matrix[2][1], 0.25f);
  // The fourth column is the offset, which this tag type does not have, so it stays 0.
  EXPECT_EQ(lut.matrix[1][3], 0.0f);
  // The tables have moved to the matrix curves, so the input curves must be left empty; otherwise
  // the samples would be applied twice.
  EXPECT_EQ(lut.input_curves[0].table_entries, 0u);
  EXPECT_EQ(lut.matrix_curves[0].table_entries, 2u);
  // The same bytes read as coming from Lab: the matrix is dropped and the tables are input curves
  // again.
  ASSERT_TRUE(ReadB2aTag(ViewOf(b2a, b2a.size()), &lut, false));
  EXPECT_EQ(lut.matrix_channels, 0u);
  EXPECT_EQ(lut.input_curves[0].table_entries, 2u);
}

TEST(IccParserTest, ModernTables) {
  testing::ModernLut full = SmallA2b();
  full.inputs = 4;
  // The fourth A curve has its own exponent and the second axis its own size, so that a mix-up of
  // channels shows in the checks below.
  full.a_curves.push_back(testing::Para(0, {1.5}));
  full.grid_points = {2, 3, 2, 2};
  full.precision = 1;
  full.matrix = true;
  // One parametric, one sampled and one empty curve, so the reader has to step over three
  // different lengths to find each next one.
  full.m_curves = {testing::Para(0, {2}), testing::Curv({0, 65535}), testing::Curv({})};
  const Bytes a2b = testing::Modern(full);
  IccLutTransform lut;
  ASSERT_TRUE(ReadA2bTag(ViewOf(a2b, a2b.size()), &lut, true));
  EXPECT_EQ(lut.input_channels, 4u);
  EXPECT_FLOAT_EQ(lut.input_curves[3].parametric.g, 1.5f);
  EXPECT_EQ(lut.grid_points[1], 3);
  // The precision is the number of bytes per grid value: 1 fills only the 8-bit pointer, 2 only
  // the 16-bit one.
  EXPECT_NE(lut.grid_8, nullptr);
  EXPECT_EQ(lut.grid_16, nullptr);
  EXPECT_EQ(lut.matrix_channels, 3u);
  EXPECT_FLOAT_EQ(lut.matrix[0][0], 0.5f);
  EXPECT_NEAR(lut.matrix[0][1], 0.1f, 1e-4);
  // Column 3 is the offset, which this tag type does store. 0.1 and 0.11 are rounded to 16.16,
  // hence the tolerance.
  EXPECT_NEAR(lut.matrix[2][3], 0.11f, 1e-4);
  EXPECT_FLOAT_EQ(lut.matrix_curves[0].parametric.g, 2.0f);
  EXPECT_EQ(lut.matrix_curves[1].table_entries, 2u);
  EXPECT_EQ(lut.output_channels, 3u);

  // Without A curves and grid, the device side must have three channels.
  testing::ModernLut curves_only;
  curves_only.b_curves = full.b_curves;
  const Bytes plain = testing::Modern(curves_only);
  ASSERT_TRUE(ReadA2bTag(ViewOf(plain, plain.size()), &lut, true));
  // Zero input channels mean that there is no A curve and grid stage at all, not that the table is
  // unusable.
  EXPECT_EQ(lut.input_channels, 0u);
  EXPECT_FALSE(ReadB2aTag(ViewOf(plain, plain.size()), &lut, true));  // an mAB is not an mBA

  struct Case {
    const char* name;
    std::function<void(testing::ModernLut&)> change;
    // Bytes taken off the size given in the view only; the bytes themselves stay as written.
    uint32_t shorten = 0;
  };
  // Each change breaks one agreement in a table that was just read successfully. The 2 bytes cut
  // in the last case come off the final A curve, a para of 16 bytes that then lacks half of its
  // exponent.
  const Case refused[] = {
      {"no B curves", [](testing::ModernLut& l) { l.b_curves.clear(); }},
      {"grid without A curves", [](testing::ModernLut& l) { l.a_curves.clear(); }},
      {"matrix without M curves", [](testing::ModernLut& l) { l.m_curves.clear(); }},
      {"precision 3", [](testing::ModernLut& l) { l.precision = 3; }},
      {"a grid axis of 1 point", [](testing::ModernLut& l) { l.grid_points[2] = 1; }},
      {"four connection channels", [](testing::ModernLut& l) { l.outputs = 4; }},
      {"five device channels", [](testing::ModernLut& l) { l.inputs = 5; }},
      {"cut inside the A curves", [](testing::ModernLut&) {}, 2},
  };
  for (const Case& c : refused) {
    testing::ModernLut changed = full;
    c.change(changed);
    const Bytes bytes = testing::Modern(changed);
    EXPECT_FALSE(ReadA2bTag(ViewOf(bytes, bytes.size() - c.shorten), &lut, true)) << c.name;
  }
  // An offset that points past the tag.
  Bytes past = a2b;
  // Field 24 holds the offset of the grid. Only ten bytes are left behind it, too few for the
  // 16-byte list of axis sizes.
  testing::SetU32(past, 24, static_cast<uint32_t>(past.size()) - 10);
  EXPECT_FALSE(ReadA2bTag(ViewOf(past, past.size()), &lut, true));
  // Adding 16 to this offset gives 0 in 32 bits, so a wrapped sum would seem to lie inside the
  // tag.
  testing::SetU32(past, 24, 0xFFFFFFF0);
  EXPECT_FALSE(ReadA2bTag(ViewOf(past, past.size()), &lut, true));

  // mBA: B curves on the connection side, then matrix, M curves, grid and A curves to 4 channels.
  testing::ModernLut to_device = full;
  // The four A curves now belong to the output side, so the one with exponent 1.5 becomes output
  // curve 3, and the grid has one axis for each of the three inputs.
  to_device.type = "mBA ";
  to_device.inputs = 3;
  to_device.outputs = 4;
  to_device.grid_points = {2, 2, 3};
  to_device.precision = 2;
  const Bytes b2a = testing::Modern(to_device);
  ASSERT_TRUE(ReadB2aTag(ViewOf(b2a, b2a.size()), &lut, false));
  EXPECT_EQ(lut.input_channels, 3u);
  // Unlike the legacy table, an mBA keeps its matrix when the connection space is Lab.
  EXPECT_EQ(lut.matrix_channels, 3u);
  EXPECT_EQ(lut.output_channels, 4u);
  EXPECT_FLOAT_EQ(lut.output_curves[3].parametric.g, 1.5f);
  EXPECT_EQ(lut.grid_points[2], 3);
  EXPECT_NE(lut.grid_16, nullptr);
  EXPECT_FALSE(ReadB2aTag(ViewOf(b2a, b2a.size() - 1), &lut, false));
}

// What the corpus test writes for one profile: "parsed" or "refused"; for curves and a matrix, the
// matrix row-major and each curve at i/16.
std::string Describe(const Bytes& bytes) {
  IccProfile profile;
  if (!ParseIccProfile(bytes.data(), bytes.size(), kDefaultPriorities, 3, &profile)) return "refused\n";
  std::string out = "parsed\n";
  // Profiles that work through lookup tables alone get just the word "parsed"; their tables are
  // not evaluated.
  if (!profile.has_curves || !profile.has_matrix) return out;
  char text[32];
  out += "matrix";
  for (int i = 0; i < 9; ++i) {
    // Nine significant digits are enough to tell any two floats apart, so outputs can be compared
    // as text without hiding a difference.
    std::snprintf(text, sizeof(text), " %.9g", profile.to_xyz_d50.m[i / 3][i % 3]);
    out += text;
  }
  out += "\n";
  for (const IccCurve& curve : profile.curves) {
    out += "curve";
    for (int i = 0; i <= 16; ++i) {
      std::snprintf(text, sizeof(text), " %.9g", EvalCurve(curve, i / 16.0f));
      out += text;
    }
    out += "\n";
  }
  return out;
}

// Every file of BRONTILE_ICC_CORPUS -> "<file>.out".
TEST(IccParserTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_ICC_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_ICC_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*corpus))) {
    // Results are written next to the profiles, so a second run would otherwise take them for
    // input.
    if (file.Extension() == ".out") continue;
    std::optional<std::string> text = base::ReadFileToString(file);
    if (!text) continue;
    const Bytes bytes(text->begin(), text->end());
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".out"), Describe(bytes))) << file.value();
  }
}

std::vector<base::FilePath> DebianProfiles() {
  std::vector<base::FilePath> files;
  for (const char* dir : {"/usr/share/color/icc", "/usr/share/color/icc/colord"})
    for (const base::FilePath& file : base::ListDirectory(base::FilePath(dir))) {
      // The comparison is case-sensitive; these two spellings are the ones accepted.
      const std::string extension = file.Extension();
      if (extension == ".icc" || extension == ".ICM") files.push_back(file);
    }
  return files;
}

Bytes ReadBytes(const base::FilePath& file) {
  std::optional<std::string> text = base::ReadFileToString(file);
  // An unreadable file becomes an empty buffer, which the parser refuses, so its name turns up in
  // the list of refused profiles and fails the test there.
  return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

// Debian's profiles: all but the named-colour ones and the gray one over Lab parse; colorants and
// curves agree with what lcms2 reads.
TEST(IccParserTest, DebianProfilesAgreeWithLcms2) {
  const std::vector<base::FilePath> files = DebianProfiles();
  // Without this minimum, a machine that lacks the packages would have nothing to compare in the
  // loop.
  ASSERT_GE(files.size(), 30u) << "icc-profiles-free and colord-data are needed (scripts/setup)";
  std::vector<std::string> refused;
  for (const base::FilePath& file : files) {
    const Bytes bytes = ReadBytes(file);
    IccProfile profile;
    if (!Parse(bytes, &profile)) {
      refused.push_back(file.BaseName().value());
      continue;
    }
    cmsHPROFILE reference = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(reference, nullptr) << file.value();
    // A gray profile's matrix is built from the header white and has no colorant tags to compare
    // with.
    if (profile.has_matrix && profile.data_color_space != kIccGraySignature) {
      const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
      for (int column = 0; column < 3; ++column) {
        // The value belongs to the lcms2 profile: it is not freed here and is valid only until
        // that profile is closed.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(reference, colorants[column]));
        ASSERT_NE(xyz, nullptr) << file.value();
        EXPECT_NEAR(profile.to_xyz_d50.m[0][column], xyz->X, 1e-6) << file.value();
        EXPECT_NEAR(profile.to_xyz_d50.m[1][column], xyz->Y, 1e-6) << file.value();
        EXPECT_NEAR(profile.to_xyz_d50.m[2][column], xyz->Z, 1e-6) << file.value();
      }
    }
    if (profile.has_curves) {
      // A gray profile's three curves all come from kTRC, so each is compared with that one tag.
      const bool gray = profile.data_color_space == kIccGraySignature;
      const cmsTagSignature tags[3] = {gray ? cmsSigGrayTRCTag : cmsSigRedTRCTag,
                                       gray ? cmsSigGrayTRCTag : cmsSigGreenTRCTag,
                                       gray ? cmsSigGrayTRCTag : cmsSigBlueTRCTag};
      for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(reference, tags[c]));
        ASSERT_NE(curve, nullptr) << file.value();
        // lcms2 evaluates sampled curves in 16-bit steps.
        const double tolerance = profile.curves[c].table_entries == 0 ? 1e-5 : 2.5e-4;
        // Steps of 1/1024 are exact in a float, so both libraries evaluate the same x, with 0 and
        // 1 included.
        for (int i = 0; i <= 1024; ++i) {
          const float x = i / 1024.0f;
          ASSERT_NEAR(EvalCurve(profile.curves[c], x), cmsEvalToneCurveFloat(curve, x), tolerance)
              << file.value() << " curve " << c << " at " << x;
        }
      }
    }
    cmsCloseProfile(reference);
  }
  // Comparing the whole list also catches a profile that is newly accepted. The order counts: it
  // is the one in which the files were listed.
  EXPECT_EQ(refused, (std::vector<std::string>{"Gray-CIE_L.icc", "Crayons.icc", "x11-colors.icc"}));
}

TEST(IccParserTest, DebianSrgbProfilesGiveTheSharedSrgbSpace) {
  RefPtr<ColorSpace> srgb = GetSharedSrgbColorSpace();
  for (const char* path : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc"}) {
    const Bytes bytes = ReadBytes(base::FilePath(path));
    IccProfile profile;
    ASSERT_TRUE(Parse(bytes, &profile)) << path;
    // The colord profile has parametric curves, so no entries, while the other one samples its
    // curves at 1024 points.
    const uint32_t entries = std::string(path).find("colord") == std::string::npos ? 1024u : 0u;
    EXPECT_EQ(profile.curves[0].table_entries, entries) << path;
    // Compares pointers, not values: both forms of the curve must be recognised as sRGB and give
    // the one shared object.
    EXPECT_EQ(MakeColorSpaceFromIccRecord(profile).get(), srgb.get()) << path;
  }
}

TEST(IccParserTest, ConstantCurves) {
  const TransferFunction* encoding = GetSrgbEncodingTransferFunction();
  // The two functions must stay next to each other in this order, as the second is expected right
  // behind the first.
  EXPECT_EQ(GetConstantTransferFunction(), encoding + 1);
  // Encoding undoes decoding: 0.5 taken to linear light and back must return to 0.5. The ends
  // matter more, so 1 must map to exactly 1 below.
  EXPECT_NEAR(EvalTransferFunction(*encoding, EvalTransferFunction(kSrgbTransferFunction, 0.5f)), 0.5f, 1e-4);
  EXPECT_EQ(EvalTransferFunction(*encoding, 1.0f), 1.0f);
  EXPECT_EQ(EvalTransferFunction(*GetConstantTransferFunction(), 0.3f), 0.3f);
}

// Writes the writer's profiles as fuzzer seeds into BRONTILE_ICC_SEED_DIR.
TEST(IccParserTest, WriteFuzzerSeeds) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_ICC_SEED_DIR");
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_ICC_SEED_DIR is not set";
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("matrix_curve.icc", testing::MatrixCurveProfile().Build());
  seeds.emplace_back("sampled.icc", testing::MatrixCurveProfile(testing::Curv({0, 900, 5000, 20000, 65535})).Build());
  IccWriter gray;
  gray.data_space = "GRAY";
  gray.Add("kTRC", testing::Curv({0, 30000, 65535}));
  seeds.emplace_back("gray.icc", gray.Build());
  IccWriter tables;
  tables.data_space = "CMYK";
  tables.connection_space = "Lab ";
  testing::ModernLut a2b = SmallA2b();
  a2b.inputs = 4;
  // CMYK has four inputs, so a fourth A curve and a fourth grid axis are added together; a
  // mismatch would make the seed one that is refused early.
  a2b.a_curves.push_back(testing::Para(3, {2.4, 0.9, 0.05, 0.07, 0.04}));
  a2b.grid_points = {2, 2, 2, 2};
  a2b.matrix = true;
  // A matrix is only accepted together with M curves, so the identity B curves are reused for
  // them.
  a2b.m_curves = a2b.b_curves;
  testing::ModernLut b2a = a2b;
  b2a.type = "mBA ";
  b2a.inputs = 3;
  b2a.outputs = 4;
  b2a.grid_points = {2, 2, 2};
  // With the list {1, 2, 0} the A2B walk finds no A2B1 and takes the legacy A2B2, while the B2A
  // walk takes B2A1 at once. Other lists lead to the mAB in A2B0, so one seed can reach all three
  // table formats.
  tables.Add("A2B0", testing::Modern(a2b)).Add("B2A1", testing::Modern(b2a)).Add("A2B2", testing::Mft2(4, 3, 2, 8));
  tables.Add("cicp", testing::Cicp(1, 13, 0, 1));
  seeds.emplace_back("tables.icc", tables.Build());
  for (auto& [name, bytes] : seeds) {
    // The harness reads its priority list from the first byte, then the profile: 0x27 is the
    // list {1, 2, 0}.
    bytes.insert(bytes.begin(), 0x27);
    // Built from iterators, the string keeps the zero bytes that profiles are full of; a C string
    // would end at the first one.
    ASSERT_TRUE(base::WriteFile(base::FilePath(*dir).Append(name), std::string(bytes.begin(), bytes.end())));
  }
}

}  // namespace
}  // namespace graphics
