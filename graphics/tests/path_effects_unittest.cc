/*
 * Checks dash effects joined by composition and by sum, and the shared luminance converters. An
 * effect is applied to a straight line, its dashes are counted by their moves, and it is then
 * serialized, read back and applied again for comparison. The converters are told apart by
 * address.
 */
#include "graphics/effects/path_effects.h"

#include <cmath>

#include "graphics/core/stroker.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/text/flattenable_registry.h"
#include "graphics/text/luminance.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

VectorPath Line(float length) {
  VectorPath path;
  path.MoveTo({0, 0});
  path.LineTo({length, 0});
  return path;
}

// A dash is a contour of its own, so the number of moves is the number of dashes.
int32_t CountMoves(const VectorPath& path) {
  int32_t moves = 0;
  for (int32_t i = 0; i < path.verb_count(); ++i) moves += path.verbs()[i] == kPathMove;
  return moves;
}

TEST(PathEffectsTest, ComposedAndSumEffectsFilterAndRoundTrip) {
  RegisterGraphicsFlattenables();
  const float long_dashes[2] = {10, 10}, short_dashes[2] = {2, 3};
  RefPtr<PaintPathEffect> outer = MakeDashedStrokeEffect(short_dashes, 2, 0);
  RefPtr<PaintPathEffect> inner = MakeDashedStrokeEffect(long_dashes, 2, 0);
  RefPtr<PaintPathEffect> composed = MakeComposedPathEffect(outer, inner);
  RefPtr<PaintPathEffect> sum = MakeSumPathEffect(outer, inner);
  // With one half missing, the other effect itself comes back, with no wrapper around it.
  EXPECT_EQ(MakeComposedPathEffect(nullptr, inner), inner);
  EXPECT_EQ(MakeSumPathEffect(outer, nullptr), outer);

  const VectorPath source = Line(40);
  const TransformMatrix identity = MakeIdentityMatrix();
  // Dashes of 10 on 40: two; each cut in 2-on 3-off pieces: two per dash (0..2, 5..7).
  struct Case {
    const PaintPathEffect* effect;
    // The sum draws both patterns over the whole line: 40 / (2 + 3) = 8 short dashes and the 2
    // long ones.
    int32_t dashes;
  } cases[] = {{inner.get(), 2}, {composed.get(), 4}, {sum.get(), 8 + 2}};
  for (const Case& c : cases) {
    VectorPath out;
    StrokeParams stroke = MakeStrokeParams(1, 4, 0, 0, false);
    ASSERT_TRUE(ForwardPathEffectSlot9(*c.effect, &out, source, &stroke, nullptr, identity)) << c.effect->GetTypeName();
    EXPECT_EQ(CountMoves(out), c.dashes) << c.effect->GetTypeName();

    // Written and read back, the effect cuts the same dashes.
    EffectWriter writer;
    writer.WriteFlattenable(c.effect);
    RefPtr<PaintPathEffect> read = DeserializePathEffect(writer.bytes().data(), writer.bytes().size());
    ASSERT_TRUE(read) << c.effect->GetTypeName();
    VectorPath again;
    ASSERT_TRUE(read->FilterPath(&again, source, &stroke, nullptr, identity));
    EXPECT_TRUE(VectorPathEquals(out, again)) << c.effect->GetTypeName();
    // Cut short, the bytes read as nothing.
    EXPECT_FALSE(DeserializePathEffect(writer.bytes().data(), writer.bytes().size() - 4));
  }
  EXPECT_EQ(PathEffectFlattenableKind(), 6);
}

TEST(LuminanceConverterTest, SharedConvertersByGamma) {
  const LuminanceConverter* standard = &FetchLuminanceConverter(0);
  const LuminanceConverter* linear = &FetchLuminanceConverter(1);
  const LuminanceConverter* power = &FetchLuminanceConverter(2.2f);
  EXPECT_NE(standard, linear);
  EXPECT_NE(standard, power);
  EXPECT_NE(linear, power);
  // The gammas 1.8, 2.2 and NaN share one converter, so it cannot hold a gamma of its own and must
  // be given one with the value.
  EXPECT_EQ(&FetchLuminanceConverter(1.8f), power);
  EXPECT_EQ(&FetchLuminanceConverter(std::nanf("")), power);
  EXPECT_EQ(&FetchLuminanceConverter(0), standard);
  // The power converter works from the gamma it is handed.
  EXPECT_NEAR(power->ToLinear(2, 0.5f), 0.25f, 1e-6);
  EXPECT_NEAR(power->ToLinear(3, 0.5f), 0.125f, 1e-6);
  // 0.02 lies in the straight part of the sRGB curve, below 0.04045, and 0.5 in its power part.
  for (float v : {0.0f, 0.02f, 0.5f, 1.0f}) {
    EXPECT_NEAR(standard->FromLinear(0, standard->ToLinear(0, v)), v, 1e-5);
    EXPECT_EQ(linear->ToLinear(1, v), v);
  }
  // ((0.5 + 0.055) / 1.055)^2.4 is about 0.214.
  EXPECT_NEAR(standard->ToLinear(0, 0.5f), 0.214f, 1e-3);
}

}  // namespace
}  // namespace graphics
