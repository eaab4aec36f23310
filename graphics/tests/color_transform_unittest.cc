// The colour transform planner's stage lists, its refusals, and its pixels against lcms2.
#include "graphics/color/color_transform.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "graphics/color/curve_fit.h"
#include "graphics/color/icc_parser.h"

namespace graphics {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies just the count stages in use; the array behind them has a fixed size, and comparing its
// tail would compare leftovers.
std::vector<uint32_t> Stages(const ColorProgram& program) {
  return std::vector<uint32_t>(program.stages, program.stages + program.count);
}

// A plain y = x^g curve without a linear segment. Power(1) is the identity, which the merging test
// uses for a curve that adds no stage.
IccCurve Power(float g) {
  IccCurve curve;
  curve.parametric = TransferFunction{g, 1, 0, 0, 0, 0, 0};
  return curve;
}

// A profile of three table sides that are as full as they get: every curve its own power.
IccProfile FullLutProfile(bool device_to_connection) {
  IccProfile p;
  p.data_color_space = kIccRgbSignature;
  p.connection_space = 0x4C616220;  // "Lab "
  // One fixture serves both directions. The flag picks which table side is filled and marked
  // present, and it also swaps the channel counts, 4 in and 3 out or 3 in and 4 out.
  IccLutTransform& lut = device_to_connection ? p.device_to_connection : p.connection_to_device;
  (device_to_connection ? p.has_device_to_connection : p.has_connection_to_device) = true;
  lut.input_channels = device_to_connection ? 4 : 3;
  lut.output_channels = device_to_connection ? 3 : 4;
  lut.matrix_channels = 3;
  for (int i = 0; i < 4; ++i) {
    // The exponents differ within each set (1.1, 1.2, 1.3, 1.4 for the input), so no set can merge
    // into a single stage and the stage list gets as long as possible.
    lut.input_curves[i] = Power(1.1f + 0.1f * i);
    lut.output_curves[i] = Power(2.1f + 0.1f * i);
  }
  for (int i = 0; i < 3; ++i) lut.matrix_curves[i] = Power(3.1f + 0.1f * i);
  lut.matrix[0][0] = lut.matrix[1][1] = lut.matrix[2][2] = 0.5f;
  return p;
}

IccProfile SampledDestination() {
  // Static because the returned record keeps pointing at these bytes after the function has ended.
  static const uint8_t table[4] = {0, 0, 0xFF, 0xFF};
  IccProfile p = *GetSrgbIccRecord();
  // Channel 1 now has samples and no longer a usable formula, while the other two stay parametric.
  // One such channel is enough for the planner to refuse the record as a destination.
  p.curves[1].table_entries = 2;
  p.curves[1].table_16 = table;
  return p;
}

TEST(ColorTransformTest, StageLists) {
  // Same contents at another address. Passing the identical pointer lets the planner drop the
  // curves altogether, while this copy keeps both curve stages and loses just the matrix, since
  // the two gamuts are equal.
  const IccProfile srgb_copy = *GetSrgbIccRecord();
  const IccProfile* srgb = GetSrgbIccRecord();
  // A store stage is written as 57 plus the load number of its format, so 8888 loads with 5 and
  // stores with 62. A change to the stage numbering has to be carried into these lists.
  const uint32_t load8888 = 5, store8888 = 57 + 5, srgb_curve = 35;
  const uint32_t srgb_inverse = 35;  // the inverse of the sRGB curve, merged into one entry
  const struct {
    const char* name;
    uint32_t source_format, source_alpha;
    const IccProfile* source;
    uint32_t destination_format, destination_alpha;
    const IccProfile* destination;
    std::optional<std::vector<uint32_t>> stages;  // none: refused
  } cases[] = {
      {"same record", kTransformRgba8888, kTransformAlphaUnpremultiplied, srgb, kTransformRgba8888,
       kTransformAlphaUnpremultiplied, srgb, std::vector<uint32_t>{load8888, 17, store8888}},
      {"two sRGB records: no matrix stage", kTransformRgba8888, kTransformAlphaUnpremultiplied, srgb,
       kTransformRgba8888, kTransformAlphaUnpremultiplied, &srgb_copy,
       std::vector<uint32_t>{load8888, srgb_curve, srgb_inverse, 17, store8888}},
      {"premultiplied both sides", kTransformRgba8888, kTransformAlphaPremultiplied, srgb, kTransformRgba8888,
       kTransformAlphaPremultiplied, srgb, std::vector<uint32_t>{load8888, 21, 17, 20, store8888}},
      {"opaque, swapped, float destination unclamped", kTransformRgba8888 + 1, kTransformAlphaOpaque, srgb,
       kTransformRgbaF32 + 1, kTransformAlphaOpaque, srgb, std::vector<uint32_t>{load8888, 16, 19, 19, 16, 57 + 12}},
      {"sRGB-encoded bytes and a clamped half-float source", kTransformRgbaF16Norm, kTransformAlphaUnpremultiplied,
       srgb, kTransformRgba8888Srgb, kTransformAlphaUnpremultiplied, srgb,
       std::vector<uint32_t>{11, 17, 17, 35, store8888}},
      {"sampled destination without a table", kTransformRgba8888, kTransformAlphaUnpremultiplied, srgb,
       kTransformRgba8888, kTransformAlphaUnpremultiplied, nullptr, std::nullopt},
      {"format 38", 38, 0, srgb, kTransformRgba8888, 0, srgb, std::nullopt},
  };
  const IccProfile sampled = SampledDestination();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null destination in the table stands for the sampled record. It must be replaced before
    // the call, because the planner itself takes a null profile to mean sRGB.
    const IccProfile* destination = c.destination ? c.destination : &sampled;
    ColorProgram program;
    ColorPlanStorage storage;
    const bool planned = PlanColorTransform(c.source_format, c.source_alpha, c.source, c.destination_format,
                                            c.destination_alpha, destination, &program, &storage);
    ASSERT_EQ(planned, c.stages.has_value());
    if (planned) {
      EXPECT_EQ(Stages(program), *c.stages);
    }
  }
}

TEST(ColorTransformTest, TwoFullTablesDoNotFitTheProgram) {
  const IccProfile source = FullLutProfile(true);
  const IccProfile destination = FullLutProfile(false);
  ColorProgram program;
  ColorPlanStorage storage;
  // The half-float swapped source and the premultiplied alpha on both sides add format stages on
  // top of the two table sides.
  EXPECT_FALSE(PlanColorTransform(kTransformRgbaF16Norm + 1, kTransformAlphaPremultiplied, &source,
                                  kTransformRgba8888 + 1, kTransformAlphaPremultiplied, &destination, &program,
                                  &storage));
  EXPECT_TRUE(program.overflow);
  // Once full, the program stops taking stages and raises the flag; the count stays at the
  // capacity and does not run past the array.
  EXPECT_EQ(program.count, kColorProgramCapacity);
  uint8_t in[16] = {}, out[16];
  // The fill shows that the refusal comes before any pixel is written.
  std::memset(out, 0xAB, sizeof(out));
  EXPECT_FALSE(TransformPixels(in, kTransformRgbaF16Norm + 1, kTransformAlphaPremultiplied, &source, out,
                               kTransformRgba8888 + 1, kTransformAlphaPremultiplied, &destination, 1));
  EXPECT_EQ(out[0], 0xAB);

  // One full side fits: 14 table stages and the format ones.
  ColorProgram one;
  ASSERT_TRUE(PlanColorTransform(kTransformRgba8888, kTransformAlphaUnpremultiplied, &source, kTransformRgba8888,
                                 kTransformAlphaUnpremultiplied, nullptr, &one, &storage));
  // Ten of the 14 table stages are curves, 4 input, 3 matrix and 3 output, because no two in a set
  // are equal. With the load and the four stages after the table side the total is 19.
  EXPECT_EQ(one.count, 1 + 14 + 1 + 1 + 1 + 1);  // load, table side, matrix, inverse curve, clamp, store
}

TEST(ColorTransformTest, CurveStagesMergeOnlyEqualCurves) {
  IccCurve curves[4] = {Power(2.2f), Power(2.2f), Power(2.2f), Power(1.0f)};
  ColorProgram program;
  // The result is the number of stages added. Three equal colour curves share one entry, and an
  // identity curve is left out.
  EXPECT_EQ(AppendCurveStages(curves, 4, &program), 1);  // the identity alpha curve adds nothing
  EXPECT_EQ(program.stages[0], 30u);
  curves[2] = Power(2.4f);
  curves[3] = Power(0.5f);
  ColorProgram apart;
  EXPECT_EQ(AppendCurveStages(curves, 4, &apart), 4);
  // Channels 0 and 1 still have the same 2.2 power but get stages of their own: merging needs all
  // three colour curves equal.
  EXPECT_EQ(Stages(apart), (std::vector<uint32_t>{26, 27, 28, 29}));
  IccCurve invalid[1];
  invalid[0].parametric = TransferFunction{-2.5f, 1, 0, 0, 0, 0, 0};
  ColorProgram none;
  // With g = -2.5 the curve is of no known kind, so no stage is added and the program stays empty.
  EXPECT_EQ(AppendCurveStages(invalid, 1, &none), 0);
}

TEST(ColorTransformTest, RefusedBuffersAndCounts) {
  std::vector<uint8_t> buffer(64, 7);
  const IccProfile* srgb = GetSrgbIccRecord();
  // In place with equal sizes is fine; partly overlapping or in place with other sizes is not.
  EXPECT_TRUE(TransformPixels(buffer.data(), kTransformRgba8888, 1, srgb, buffer.data(), kTransformRgba8888 + 1, 1,
                              srgb, 16));
  // Eight pixels read bytes 0-31 and write bytes 4-35, so early writes would change pixels still
  // to be read.
  EXPECT_FALSE(TransformPixels(buffer.data(), kTransformRgba8888, 1, srgb, buffer.data() + 4, kTransformRgba8888, 1,
                               srgb, 8));
  // RGB565 takes 2 bytes a pixel against 4, so even the same start address is refused once the
  // sizes differ.
  EXPECT_FALSE(TransformPixels(buffer.data(), kTransformRgba8888, 1, srgb, buffer.data(), kTransformRgb565, 1, srgb, 8));
  EXPECT_FALSE(TransformPixels(buffer.data(), kTransformRgbaF32, 1, srgb, buffer.data() + 32, kTransformRgba8888, 1,
                               srgb, 4));  // source bytes 0-63 reach the destination
  EXPECT_TRUE(TransformPixels(buffer.data(), kTransformRgba8888, 1, srgb, buffer.data() + 32, kTransformRgba8888, 1,
                              srgb, 8));  // adjacent, not overlapping
  // 16 bytes times 2^27 pixels is one more than a signed 32-bit size can hold. The null
  // destination shows that this is settled before memory is touched.
  EXPECT_FALSE(TransformPixels(buffer.data(), kTransformRgbaF32, 1, srgb, nullptr, kTransformRgba8888, 1, srgb,
                               size_t{1} << 27));  // 2^31 source bytes
  // With no pixels to convert, null buffers are accepted and the call succeeds.
  EXPECT_TRUE(TransformPixels(nullptr, kTransformRgba8888, 1, srgb, nullptr, kTransformRgba8888, 1, srgb, 0));
  // 37 is the highest format number; 38 yields size 0, in line with the refusal in the stage list
  // test.
  EXPECT_EQ(TransformPixelSize(37), 1u);
  EXPECT_EQ(TransformPixelSize(38), 0u);
}

// Every 16-bit format round-trips its codes; the swapped member swaps.
TEST(ColorTransformTest, FormatsRoundTrip) {
  const IccProfile* srgb = GetSrgbIccRecord();
  // Both pixels are opaque, so a format's handling of partial alpha does not enter into the
  // comparison.
  const uint8_t rgba[8] = {10, 20, 30, 255, 200, 100, 50, 255};
  for (uint32_t format : std::initializer_list<uint32_t>{kTransformRgba16BigEndian, kTransformRgba16, kTransformRgbaF32, kTransformRgbaF16,
                          kTransformRgba8888Srgb, kTransformArgb8888, kTransformRgba8888 + 1}) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> middle(2 * TransformPixelSize(format));
    uint8_t back[8];
    // The same record on both sides keeps the matrix out, so what is tested is how each format
    // packs and unpacks its codes. Equality is exact, with no allowance for rounding.
    ASSERT_TRUE(TransformPixels(rgba, kTransformRgba8888, 1, srgb, middle.data(), format, 1, srgb, 2));
    ASSERT_TRUE(TransformPixels(middle.data(), format, 1, srgb, back, kTransformRgba8888, 1, srgb, 2));
    EXPECT_EQ(std::memcmp(back, rgba, 8), 0);
  }
  uint8_t swapped[8];
  ASSERT_TRUE(TransformPixels(rgba, kTransformRgba8888, 1, srgb, swapped, kTransformRgba8888 + 1, 1, srgb, 2));
  // Red 10 and blue 30 have changed places.
  EXPECT_EQ(swapped[0], 30);
  EXPECT_EQ(swapped[2], 10);
}

// An unreadable file and an empty one both give an empty result, which the callers take as
// "nothing to test".
Bytes ReadBytes(const std::string& path) {
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(path));
  return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

bool ParseProfile(const Bytes& bytes, IccProfile* profile) {
  const uint8_t priorities[3] = {0, 1, 2};
  return ParseIccProfile(bytes.data(), bytes.size(), priorities, 3, profile);
}

// 4096 RGBA8 pixels over the colour cube, alpha varying.
std::vector<uint8_t> Ramp() {
  // Sixteen levels per colour, multiplied by 17 to span 0 to 255, with red changing fastest and
  // blue slowest. Pixel 300 is (12 * 17, 2 * 17, 1 * 17) = (204, 34, 17), and its alpha is 2100
  // mod 256 = 52.
  std::vector<uint8_t> pixels(4096 * 4);
  for (int i = 0; i < 4096; ++i) {
    pixels[4 * i] = static_cast<uint8_t>((i & 15) * 17);
    pixels[4 * i + 1] = static_cast<uint8_t>(((i >> 4) & 15) * 17);
    pixels[4 * i + 2] = static_cast<uint8_t>((i >> 8) * 17);
    pixels[4 * i + 3] = static_cast<uint8_t>(i * 7);
  }
  return pixels;
}

TEST(ColorTransformTest, SrgbToWideGamutMatchesLcms) {
  const char* const kPaths[] = {"/usr/share/color/icc/colord/ProPhotoRGB.icc",
                                "/usr/share/color/icc/colord/AdobeRGB1998.icc",
                                "/usr/share/color/icc/colord/WideGamutRGB.icc"};
  const std::vector<uint8_t> ramp = Ramp();
  int compared = 0;
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    const Bytes bytes = ReadBytes(path);
    // A profile that is not installed is passed over here; the check on compared at the end keeps
    // the test from succeeding with none at all.
    if (bytes.empty()) continue;
    IccProfile profile;
    ASSERT_TRUE(ParseProfile(bytes, &profile));
    // Sampled curves cannot serve as a destination as they stand, so the profile is prepared
    // first. The lcms2 side reads the unprepared bytes.
    ASSERT_TRUE(MakeUsableAsDestination(&profile));

    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    // lcms2's exact pipeline: its optimised 8-bit tables stray by 2 near black on steep curves, where
    // the exact value (1.29 for sRGB (204, 0, 0) into Adobe RGB's green) rounds as ours does.
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, TYPE_RGBA_8, out, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(transform, nullptr);
    // Starts as zeros, and lcms2 leaves extra channels alone unless told to copy them. Without the
    // copy-alpha flag nearly all alpha bytes would differ from ours.
    std::vector<uint8_t> expected(ramp.size());
    cmsDoTransform(transform, ramp.data(), expected.data(), 4096);
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);

    std::vector<uint8_t> first;
    for (int level = 0; level <= 2; ++level) {
      SetCpuVectorLevelOverride(level);
      // An override the processor cannot honour leaves another level in force, and testing that
      // one again would prove nothing.
      if (GetCpuVectorLevel() != level) continue;
      std::vector<uint8_t> actual(ramp.size());
      ASSERT_TRUE(TransformPixels(ramp.data(), kTransformRgba8888, kTransformAlphaUnpremultiplied, nullptr,
                                  actual.data(), kTransformRgba8888, kTransformAlphaUnpremultiplied, &profile, 4096));
      int worst = 0;
      // Runs over all four bytes of each pixel, alpha included. The bytes widen to int before the
      // subtraction, so a negative difference does not wrap.
      for (size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
      EXPECT_LE(worst, 1) << "executor " << level;
      if (first.empty()) {
        first = actual;
      } else {
        // The allowance of 1 is for lcms2 alone; between our executors the bytes must be
        // identical, so output does not depend on the processor.
        EXPECT_EQ(actual, first) << "executor " << level << " differs from the baseline";
      }
      ++compared;
    }
    // The override is global and outlives the loop, so it is lifted for the tests that follow.
    SetCpuVectorLevelOverride(-1);
  }
  EXPECT_GT(compared, 0) << "icc-profiles-free's colord profiles are needed (scripts/setup)";
}

// Every file of BRONTILE_ICC_CORPUS that parses as an RGB profile usable as a destination ->
// "<file>.ramp": the 4096 sRGB RGBA8 pixels of the ramp, then the same converted into it.
TEST(ColorTransformTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_ICC_CORPUS");
  // An empty value counts as unset, and the test is then reported as skipped, not as passed.
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_ICC_CORPUS is not set";
  ASSERT_TRUE(base::DirectoryExists(base::FilePath(*corpus))) << *corpus;
  const std::vector<uint8_t> ramp = Ramp();
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*corpus))) {
    // Leaves out files with output extensions, since the results are written into the folder being
    // read and a second run would otherwise pick them up.
    if (file.Extension() == ".out" || file.Extension() == ".ramp") continue;
    const Bytes bytes = ReadBytes(file.value());
    IccProfile profile;
    if (bytes.empty() || !ParseProfile(bytes, &profile) || profile.data_color_space != kIccRgbSignature ||
        !MakeUsableAsDestination(&profile)) {
      continue;
    }
    std::vector<uint8_t> converted(ramp.size());
    // A profile can pass the preparation and still be refused by the planner; that is no failure
    // here, and no output is written for it.
    if (!TransformPixels(ramp.data(), kTransformRgba8888, kTransformAlphaUnpremultiplied, nullptr, converted.data(),
                         kTransformRgba8888, kTransformAlphaUnpremultiplied, &profile, 4096)) {
      continue;
    }
    // 16384 bytes of input followed by 16384 of output, so a reader can check the conversion
    // without rebuilding the ramp.
    std::string out(ramp.begin(), ramp.end());
    out.append(converted.begin(), converted.end());
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".ramp"), out)) << file.value();
  }
}

}  // namespace
}  // namespace graphics
