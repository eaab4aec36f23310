/*
 * Builds colour filter effects through their factory functions, runs single colours through them
 * with FilterColorThroughEffect and compares the results with worked values, pixman, a Python
 * script's table or a deserialized copy. Colours going in and out of that call are premultiplied
 * RGBA floats, while the colour given to a blend effect is unpremultiplied. A factory's null
 * result carries meaning: the request was refused, or the effect would change nothing. Effects
 * combine by composition, so order and failure are tested there too.
 */
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "graphics/effects/color_effects.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// The factories take the mode as a plain integer, which is also what lets a test pass numbers that
// are no BlendMode.
constexpr int32_t Mode(BlendMode m) { return static_cast<int32_t>(m); }

// Checks which blends collapse to null or to a simpler mode. For example, source-over is s + d *
// (1 - sa): at alpha 1 only s remains, so it is stored as source, and at alpha 0 only d remains,
// so no effect is made.
TEST(BlendColorEffectTest, Simplifications) {
  struct Case {
    const char* name;
    float rgba[4];
    BlendMode mode;
    bool made;
    // Ignored, like stored_alpha, when made is false, because the loop moves on after the null
    // check.
    BlendMode stored;  // when made
    float stored_alpha;
  };
  const Case cases[] = {
      {"destination", {1, 0, 0, 1}, BlendMode::kDestination, false, {}, 0},
      {"opaque source-over is source", {1, 0, 0, 1}, BlendMode::kSourceOver, true, BlendMode::kSource, 1},
      {"transparent source-over", {1, 0, 0, 0}, BlendMode::kSourceOver, false, {}, 0},
      {"clear is transparent source", {1, 1, 1, 1}, BlendMode::kClear, true, BlendMode::kSource, 0},
      {"transparent xor", {1, 0, 0, 0}, BlendMode::kXor, false, {}, 0},
      {"transparent darken", {1, 0, 0, 0}, BlendMode::kDarken, false, {}, 0},
      {"transparent source paints transparent black", {1, 0, 0, 0}, BlendMode::kSource, true, BlendMode::kSource, 0},
      {"opaque destination-in", {1, 0, 0, 1}, BlendMode::kDestinationIn, false, {}, 0},
      {"half destination-in", {1, 0, 0, 0.5f}, BlendMode::kDestinationIn, true, BlendMode::kDestinationIn, 0.5f},
  };
  for (const Case& c : cases) {
    RefPtr<PaintColorFilter> effect = MakeBlendColorEffect(c.rgba, nullptr, Mode(c.mode));
    ASSERT_EQ(effect != nullptr, c.made) << c.name;
    if (!effect) continue;
    float rgba[4];
    int32_t mode;
    ASSERT_TRUE(GetBlendColorEffect(*effect, rgba, &mode));
    EXPECT_EQ(mode, Mode(c.stored)) << c.name;
    EXPECT_EQ(rgba[3], c.stored_alpha) << c.name;
  }
  const float red[4] = {1, 0, 0, 1};
  // Numbers outside the mode range give null, on both sides of it.
  EXPECT_FALSE(MakeBlendColorEffect(red, nullptr, 29));
  EXPECT_FALSE(MakeBlendColorEffect(red, nullptr, -1));
  // A transparent source blend turns any colour into transparent black.
  const float clear[4] = {0.3f, 0, 0, 0};
  const float in[4] = {0.2f, 0.4f, 0.6f, 1};
  float out[4];
  // The 0.3 red must not leak into the result: premultiplied by alpha 0 it is 0, so the comparison
  // can be exact.
  FilterColorThroughEffect(*MakeBlendColorEffect(clear, nullptr, Mode(BlendMode::kSource)), out, in, nullptr);
  for (float v : out) EXPECT_EQ(v, 0);
  // The colour is converted from its colour space into sRGB.
  const float linear_half[4] = {0.5f, 0.5f, 0.5f, 1};
  RefPtr<PaintColorFilter> from_linear =
      MakeBlendColorEffect(linear_half, GetSharedLinearSrgbColorSpace(), Mode(BlendMode::kSource));
  float rgba[4];
  int32_t mode;
  ASSERT_TRUE(GetBlendColorEffect(*from_linear, rgba, &mode));
  // The sRGB curve gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354.
  EXPECT_NEAR(rgba[0], 0.7354f, 1e-3f);
}

// Premultiplied bytes of a8r8g8b8.
struct Argb {
  uint8_t a, r, g, b;
  // Each byte is widened before its shift, since an alpha of 128 or more shifted by 24 would not
  // fit the int it otherwise promotes to. Alpha 0x80 with red 0x40 gives 0x80400000.
  uint32_t Word() const { return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b; }
};

// Draws alpha first and then each channel from 0 to alpha, which keeps the premultiplied rule that
// no channel exceeds alpha.
Argb RandomPremultiplied(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  Argb c{uint8_t(byte(rng)), 0, 0, 0};
  // Alphas 1 to 7, which leave a channel at most eight levels, never come out. The first draw's 0
  // to 7 is split between fully transparent and opaque instead, so 0 turns up about 4 times in 256
  // and 255 about 5 times.
  if (c.a < 8) c.a = byte(rng) < 128 ? 0 : 255;
  std::uniform_int_distribution<int> channel(0, c.a);
  c.r = uint8_t(channel(rng));
  c.g = uint8_t(channel(rng));
  c.b = uint8_t(channel(rng));
  return c;
}

// Both images wrap the local words without copying them, so the composite writes straight into dst
// and the return value is the blended pixel. The stride of 4 is in bytes, one pixel per row, and
// the null image is the absent mask.
uint32_t PixmanComposite(pixman_op_t op, const Argb& source, const Argb& destination) {
  uint32_t src = source.Word(), dst = destination.Word();
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &src, 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &dst, 4);
  pixman_image_composite32(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1, 1);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return dst;
}

// The blend effect of every mode pixman has equals pixman's composite of a solid onto one pixel.
TEST(BlendColorEffectTest, MatchesPixman) {
  struct Pair {
    BlendMode mode;
    pixman_op_t op;
  };
  const Pair pairs[] = {
      {BlendMode::kClear, PIXMAN_OP_CLEAR},
      {BlendMode::kSource, PIXMAN_OP_SRC},
      {BlendMode::kSourceOver, PIXMAN_OP_OVER},
      {BlendMode::kDestinationOver, PIXMAN_OP_OVER_REVERSE},
      {BlendMode::kSourceIn, PIXMAN_OP_IN},
      {BlendMode::kDestinationIn, PIXMAN_OP_IN_REVERSE},
      {BlendMode::kSourceOut, PIXMAN_OP_OUT},
      {BlendMode::kDestinationOut, PIXMAN_OP_OUT_REVERSE},
      {BlendMode::kSourceAtop, PIXMAN_OP_ATOP},
      {BlendMode::kDestinationAtop, PIXMAN_OP_ATOP_REVERSE},
      {BlendMode::kXor, PIXMAN_OP_XOR},
      {BlendMode::kPlus, PIXMAN_OP_ADD},
      {BlendMode::kScreen, PIXMAN_OP_SCREEN},
      {BlendMode::kOverlay, PIXMAN_OP_OVERLAY},
      {BlendMode::kDarken, PIXMAN_OP_DARKEN},
      {BlendMode::kLighten, PIXMAN_OP_LIGHTEN},
      {BlendMode::kColorDodge, PIXMAN_OP_COLOR_DODGE},
      {BlendMode::kColorBurn, PIXMAN_OP_COLOR_BURN},
      {BlendMode::kHardLight, PIXMAN_OP_HARD_LIGHT},
      {BlendMode::kSoftLight, PIXMAN_OP_SOFT_LIGHT},
      {BlendMode::kDifference, PIXMAN_OP_DIFFERENCE},
      {BlendMode::kExclusion, PIXMAN_OP_EXCLUSION},
      {BlendMode::kMultiply, PIXMAN_OP_MULTIPLY},
      {BlendMode::kHue, PIXMAN_OP_HSL_HUE},
      {BlendMode::kSaturation, PIXMAN_OP_HSL_SATURATION},
      {BlendMode::kColor, PIXMAN_OP_HSL_COLOR},
      {BlendMode::kLuminosity, PIXMAN_OP_HSL_LUMINOSITY},
  };
  // The fixed seed repeats the same colours on every run with a given standard library. The
  // generator is shared by all modes, so adding or moving a pair changes the colours later modes
  // see.
  std::mt19937 rng(120);
  for (const Pair& pair : pairs) {
    int compared = 0;
    for (int i = 0; i < 200; ++i) {
      const Argb source = RandomPremultiplied(rng), destination = RandomPremultiplied(rng);
      // The effect's colour is unpremultiplied; pixman's source the premultiplied bytes.
      const float a = source.a / 255.0f;
      // Alpha 0 has no colour to recover, so the channels become 0 rather than the result of
      // dividing by zero. Otherwise alpha 128 with red 64 gives 0.251 / 0.502 = 0.5.
      const float color[4] = {a ? source.r / 255.0f / a : 0, a ? source.g / 255.0f / a : 0,
                              a ? source.b / 255.0f / a : 0, a};
      const float in[4] = {destination.r / 255.0f, destination.g / 255.0f, destination.b / 255.0f,
                           destination.a / 255.0f};
      // Starts as the destination, so that a null effect leaves the right answer in place.
      float out[4] = {in[0], in[1], in[2], in[3]};
      RefPtr<PaintColorFilter> effect = MakeBlendColorEffect(color, nullptr, Mode(pair.mode));
      if (effect) FilterColorThroughEffect(*effect, out, in, nullptr);  // null: the blend changes nothing
      const uint32_t expected = PixmanComposite(pair.op, source, destination);
      // Reorders pixman's alpha-first word into RGBA. These values are rounded to 8 bits while the
      // effect works in floats, hence the tolerance of two byte steps below.
      const float want[4] = {(expected >> 16 & 0xFF) / 255.0f, (expected >> 8 & 0xFF) / 255.0f,
                             (expected & 0xFF) / 255.0f, (expected >> 24) / 255.0f};
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], want[k], 2.0f / 255) << "mode " << Mode(pair.mode) << " channel " << k << " source "
                                                 << std::hex << source.Word() << " destination " << destination.Word();
      ++compared;
    }
    EXPECT_EQ(compared, 200);
  }
}

TEST(MatrixColorEffectTest, KeepsAlphaAndRefusesNonFiniteEntries) {
  // Four rows of five, one row per output channel: factors for red, green, blue and alpha, then an
  // offset. Here red becomes 0.5 * r + 0.1, and the last row passes alpha through.
  float m[20] = {0.5f, 0, 0, 0, 0.1f, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  RefPtr<PaintColorFilter> effect = MakeRgbaMatrixColorEffect(m);
  ASSERT_TRUE(effect);
  EXPECT_TRUE(MatrixColorEffectKeepsAlpha(*effect));
  EXPECT_TRUE(effect->KeepsAlpha());
  float copy[20];
  EXPECT_TRUE(GetMatrixColorEffectMatrix(*effect, copy));
  EXPECT_EQ(copy[4], 0.1f);
  // Entry 19 is the offset added to alpha. Below kMatrixNearlyZero it counts as zero and alpha
  // still counts as kept; at twice that it does not.
  m[19] = kMatrixNearlyZero * 0.5f;
  EXPECT_TRUE(MatrixColorEffectKeepsAlpha(*MakeRgbaMatrixColorEffect(m)));
  m[19] = kMatrixNearlyZero * 2;
  EXPECT_FALSE(MatrixColorEffectKeepsAlpha(*MakeRgbaMatrixColorEffect(m)));
  for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
    float n[20] = {};
    // A single bad entry is enough to refuse a matrix that is otherwise all zeros.
    n[7] = bad;
    EXPECT_FALSE(MakeRgbaMatrixColorEffect(n));
  }
  // The entries of m are finite here, so the null comes from the domain number 2.
  EXPECT_FALSE(MakeMatrixColorEffect(m, 2));
}

// The script prints the 20 matrix entries, then rows of four input values, a separator token and
// four expected values, all split by whitespace.
TEST(MatrixColorEffectTest, MatchesNumpyTable) {
  const std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/matrix_reference.py";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string text;
  char buffer[4096];
  // Drains the pipe to its end before pclose, which waits for the script and returns its exit
  // status. Closing early could break the script's writes and make it fail.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream in(text);
  float m[20];
  for (float& v : m) ASSERT_TRUE(in >> v);
  RefPtr<PaintColorFilter> effect = MakeRgbaMatrixColorEffect(m);
  ASSERT_TRUE(effect);
  int rows = 0;
  float source[4], expected[4];
  std::string arrow;
  while (in >> source[0] >> source[1] >> source[2] >> source[3] >> arrow >> expected[0] >> expected[1] >> expected[2] >>
         expected[3]) {
    float out[4];
    FilterColorThroughEffect(*effect, out, source, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], expected[k], 1e-5f) << "row " << rows << " channel " << k;
    ++rows;
  }
  // The loop above stops quietly at the first value it can't parse, so this count is what catches
  // a short or malformed table.
  EXPECT_EQ(rows, 1000);
}

TEST(MatrixColorEffectTest, HslDomainRotatesHue) {
  // Adding a third of a turn to the hue takes red to green.
  const float m[20] = {1, 0, 0, 0, 1.0f / 3, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  // Domain 1 applies the matrix to hue, saturation and lightness, with hue counted in turns. Red
  // has hue 0, and the offset of 1/3 moves it to 120 degrees.
  RefPtr<PaintColorFilter> effect = MakeMatrixColorEffect(m, 1);
  const float red[4] = {1, 0, 0, 1};
  float out[4];
  FilterColorThroughEffect(*effect, out, red, nullptr);
  EXPECT_NEAR(out[0], 0, 1e-5f);
  EXPECT_NEAR(out[1], 1, 1e-5f);
  EXPECT_NEAR(out[2], 0, 1e-5f);
}

// An effect that never appends.
class FailingEffect final : public PaintColorFilter {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "FailingEffect"; }
  void Flatten(EffectWriter&) const override {}
  // Returning false is how an effect reports failure; the composed effect test relies on it.
  bool AppendStages(const StageContext&, bool) const override { return false; }
};

TEST(ComposedColorEffectTest, RunsInnerFirstAndFailsWithIt) {
  // Fully opaque, as alpha is 1, so the source blend turns every input into (0, 0, 1, 1).
  const float half_blue[4] = {0, 0, 1, 1};
  RefPtr<PaintColorFilter> blue = MakeBlendColorEffect(half_blue, nullptr, Mode(BlendMode::kSource));
  const float swap[20] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  RefPtr<PaintColorFilter> swap_rb = MakeRgbaMatrixColorEffect(swap);
  const float in[4] = {0.5f, 0.5f, 0.5f, 1};
  float out[4];
  // The second argument is the inner effect and runs first: grey becomes (0, 0, 1, 1), then (1, 0,
  // 0, 1). In the opposite order the result would stay blue.
  FilterColorThroughEffect(*MakeComposedColorEffect(swap_rb, blue), out, in, nullptr);
  EXPECT_NEAR(out[0], 1, 1e-6f);  // blue first, then red and blue exchanged
  EXPECT_NEAR(out[2], 0, 1e-6f);
  // With no inner effect the outer one is returned itself, not a wrapper around it.
  EXPECT_EQ(MakeComposedColorEffect(swap_rb, nullptr).get(), swap_rb.get());

  RefPtr<PaintColorFilter> failing(new FailingEffect);
  // Failure must spread from either position, inner or outer.
  for (RefPtr<PaintColorFilter> composed : {MakeComposedColorEffect(swap_rb, failing), MakeComposedColorEffect(failing, swap_rb)}) {
    // The 9s show that a failed run overwrites the output with transparent black instead of
    // leaving it untouched.
    float result[4] = {9, 9, 9, 9};
    FilterColorThroughEffect(*composed, result, in, nullptr);
    for (float v : result) EXPECT_EQ(v, 0);
  }
}

TEST(ColorSpaceConvertEffectTest, SharedConversions) {
  RefPtr<PaintColorFilter> to_linear = GetSrgbToLinearEffect();
  // Repeated calls hand out the same object.
  EXPECT_EQ(GetSrgbToLinearEffect().get(), to_linear.get());
  const float half[4] = {0.25f, 0.25f, 0.25f, 0.5f};  // premultiplied sRGB 0.5
  float linear[4], back[4];
  FilterColorThroughEffect(*to_linear, linear, half, nullptr);
  // The curve must see the unpremultiplied value: 0.25 / 0.5 = 0.5 maps to 0.2140, which is
  // multiplied by alpha again to 0.1070. Applied directly to 0.25 it would give about 0.051.
  EXPECT_NEAR(linear[0], 0.2140f * 0.5f, 1e-3f);
  EXPECT_EQ(linear[3], 0.5f);
  FilterColorThroughEffect(*GetLinearToSrgbEffect(), back, linear, nullptr);
  EXPECT_NEAR(back[0], 0.25f, 1e-4f);
}

TEST(ColorEffectSerializationTest, ReaderColourEncodings) {
  // Has to come before the registry round trip at the end of this test.
  RegisterGraphicsFlattenables();
  EffectWriter old_form;
  // Packed as alpha, red, green, blue bytes: alpha 128 and full red.
  old_form.WriteColor32(0x80FF0000);
  old_form.WriteU32(Mode(BlendMode::kMultiply));
  EffectWriter current;
  const float rgba[4] = {0, 1, 0, 0.25f};
  current.WriteColor4f(rgba);
  current.WriteU32(Mode(BlendMode::kMultiply));
  struct Case {
    int32_t version;
    const EffectWriter* bytes;
    float red, alpha;
  };
  // Versions 1 to 92 are represented by their two ends and hold a 32-bit colour; from 93 on it is
  // four floats. Version 0 reads as the current form, not as the oldest.
  const Case cases[] = {{92, &old_form, 1, 128 / 255.0f}, {1, &old_form, 1, 128 / 255.0f},
                        {93, &current, 0, 0.25f},         {0, &current, 0, 0.25f}};
  for (const Case& c : cases) {
    EffectReader reader(c.bytes->bytes().data(), c.bytes->bytes().size());
    reader.set_version(c.version);
    RefPtr<Flattenable> effect(ReadBlendColorEffect(reader));
    ASSERT_TRUE(effect) << c.version;
    float color[4];
    int32_t mode;
    // The cast is unchecked and relies on the reader having produced a colour filter.
    ASSERT_TRUE(GetBlendColorEffect(*static_cast<PaintColorFilter*>(effect.get()), color, &mode));
    EXPECT_EQ(color[0], c.red) << c.version;
    EXPECT_FLOAT_EQ(color[3], c.alpha) << c.version;
    EXPECT_EQ(mode, Mode(BlendMode::kMultiply));
  }
  // Every kind round-trips through the registry.
  const float m[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
  // None of these may be null, since the loop dereferences each one. The blend qualifies because
  // screen with a quarter-opaque green does change the destination.
  const RefPtr<PaintColorFilter> effects[] = {MakeBlendColorEffect(rgba, nullptr, Mode(BlendMode::kScreen)),
                                              MakeMatrixColorEffect(m, 1), GetSrgbToLinearEffect(),
                                              MakeComposedColorEffect(GetLinearToSrgbEffect(), MakeRgbaMatrixColorEffect(m))};
  const float in[4] = {0.2f, 0.3f, 0.4f, 0.8f};
  for (const RefPtr<PaintColorFilter>& effect : effects) {
    EffectWriter writer;
    writer.WriteFlattenable(effect.get());
    // The kind passed here is what justifies the cast to PaintColorFilter below.
    RefPtr<Flattenable> read = DeserializeFlattenable(kFlattenableColorFilter, writer.bytes().data(), writer.bytes().size());
    ASSERT_TRUE(read) << effect->GetTypeName();
    float a[4], b[4];
    // Original and copy are compared by what they do to one translucent colour, so the test needs
    // no access to each kind's stored fields.
    FilterColorThroughEffect(*effect, a, in, nullptr);
    FilterColorThroughEffect(*static_cast<PaintColorFilter*>(read.get()), b, in, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a[k], b[k]) << effect->GetTypeName();
  }
}

}  // namespace
}  // namespace graphics
