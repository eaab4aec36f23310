/*
 * Checks the word-aligned byte format that EffectWriter produces and EffectReader consumes, then
 * the registry that turns such bytes back into effects. The reader tests write a stream, read it
 * back in the same order, and then feed damaged streams to see that the first failure sticks. The
 * flattenable tests build on that: an effect is stored as its type name, a payload length and the
 * payload, and DeserializeFlattenable must return null when any of these does not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/effects/color_effects.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// The division rounds down while the copy takes the whole byte count, so the writer's size must be
// a multiple of 4 or the copy would run past the vector.
std::vector<uint32_t> Words(const EffectWriter& writer) {
  std::vector<uint32_t> words(writer.bytes().size() / 4);
  std::memcpy(words.data(), writer.bytes().data(), writer.bytes().size());
  return words;
}

TEST(EffectReaderTest, CountedArrays) {
  EffectWriter writer;
  const uint8_t three[3] = {1, 2, 3};
  writer.WriteByteArray(three, 3);
  // An empty array still writes its count word, so a null pointer is acceptable with count 0.
  writer.WriteByteArray(nullptr, 0);
  const float scalars[2] = {1.5f, -2};
  writer.WriteScalarArray(scalars, 2);
  writer.WriteU32(77);
  ASSERT_EQ(writer.bytes().size(), 4u + 4 + 4 + 4 + 8 + 4);  // three bytes take four

  EffectReader reader(writer.bytes().data(), writer.bytes().size());
  uint8_t bytes[4] = {9, 9, 9, 9};
  EXPECT_TRUE(reader.ReadByteArray(bytes, 3));
  EXPECT_EQ(bytes[2], 3);
  // The untouched 9 shows that the padding byte after the three data bytes is skipped, not copied
  // out.
  EXPECT_EQ(bytes[3], 9);
  EXPECT_TRUE(reader.ReadByteArray(bytes, 0));
  float read[2];
  EXPECT_TRUE(reader.ReadScalarArray(read, 2));
  EXPECT_EQ(read[1], -2);
  // Reading 77 here proves that the cursor stepped correctly over the padding and the empty array.
  EXPECT_EQ(reader.ReadU32(), 77u);
  EXPECT_TRUE(reader.IsValid());

  // A count other than the expected one fails, and every later read fails.
  EffectReader wrong(writer.bytes().data(), writer.bytes().size());
  EXPECT_FALSE(wrong.ReadByteArray(bytes, 4));
  EXPECT_TRUE(wrong.failed());
  EXPECT_EQ(wrong.available(), 0u);
  // A zero count succeeded on the good reader above; here it must fail because the reader has
  // already failed.
  EXPECT_FALSE(wrong.ReadByteArray(bytes, 0));
  EXPECT_EQ(wrong.ReadU32(), 0u);

  // A cursor off 4-byte alignment fails before the count is read; so does a count beyond the
  // bytes left.
  std::vector<uint8_t> shifted(writer.bytes().size() + 4);
  // Vector storage is suitably aligned, so starting one byte in guarantees a misaligned cursor;
  // the four spare bytes leave room for the shift.
  std::memcpy(shifted.data() + 1, writer.bytes().data(), writer.bytes().size());
  EffectReader unaligned(shifted.data() + 1, writer.bytes().size());
  EXPECT_FALSE(unaligned.ReadByteArray(bytes, 3));
  EXPECT_TRUE(unaligned.failed());
  // The count matches the 1000 requested, so only the size check can refuse it: 4000 bytes are
  // needed and 4 remain.
  const uint32_t big[2] = {1000, 0};
  EffectReader beyond(big, sizeof(big));
  std::vector<float> sink(1000);
  EXPECT_FALSE(beyond.ReadScalarArray(sink.data(), 1000));
  EXPECT_TRUE(beyond.failed());
}

TEST(EffectReaderTest, ScalarsAndFailureRule) {
  EffectWriter writer;
  writer.WriteBool(true);
  writer.WriteF32(0.25f);
  const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  writer.WriteColor4f(color);
  writer.WritePoint(3, 4);
  writer.WriteString("abc");
  const std::vector<uint32_t> words = Words(writer);
  EffectReader reader(writer.bytes().data(), writer.bytes().size());
  EXPECT_TRUE(reader.ReadBool());
  EXPECT_EQ(reader.ReadF32(), 0.25f);
  float c[4];
  EXPECT_TRUE(reader.ReadColor4f(c));
  EXPECT_EQ(c[3], 0.4f);
  float xy[2];
  EXPECT_TRUE(reader.ReadPoint(xy));
  EXPECT_EQ(reader.ReadString(), "abc");
  EXPECT_TRUE(reader.IsValid());
  // A bool word other than 0 or 1 fails; a failed colour read leaves the colour alone.
  const uint32_t two = 2;
  EffectReader bad_bool(&two, 4);
  EXPECT_FALSE(bad_bool.ReadBool());
  EXPECT_TRUE(bad_bool.failed());
  float kept[4] = {5, 5, 5, 5};
  EXPECT_FALSE(bad_bool.ReadColor4f(kept));
  EXPECT_EQ(kept[0], 5);
  // A string without its NUL fails.
  const uint32_t unterminated[2] = {4, 0x64636261};
  EffectReader no_nul(unterminated, sizeof(unterminated));
  EXPECT_EQ(no_nul.ReadString(), "");
  EXPECT_TRUE(no_nul.failed());
}

TEST(FlattenableTest, NestedEffectsAndTheirLimits) {
  RegisterGraphicsFlattenables();
  RegisterGraphicsFlattenables();  // once per process
  const int32_t count = FlattenableFactoryCount();
  EXPECT_GE(count, 6);
  // Strictly increasing names mean the registry is sorted and that the second registration added
  // no duplicates.
  for (int32_t i = 1; i < count; ++i) EXPECT_LT(std::strcmp(FlattenableFactoryName(i - 1), FlattenableFactoryName(i)), 0);

  // A blend inside 31 compositions round-trips; one level more is past the nesting limit.
  const float red[4] = {1, 0, 0, 0.5f};
  RefPtr<PaintColorFilter> blend = MakeBlendColorEffect(red, nullptr, static_cast<int32_t>(BlendMode::kMultiply));
  const float identity[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  RefPtr<PaintColorFilter> effect = blend;
  // Each pass wraps the previous effect, so the longest chain is 31 compositions plus the blend,
  // 32 effects deep; the extra wrap further down makes 33.
  for (int i = 0; i < 31; ++i) effect = MakeComposedColorEffect(MakeRgbaMatrixColorEffect(identity), effect);
  EffectWriter writer;
  writer.WriteFlattenable(effect.get());
  RefPtr<Flattenable> read = DeserializeFlattenable(kFlattenableColorFilter, writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(read);
  EXPECT_STREQ(read->GetTypeName(), "ComposedColorEffect");
  // As another kind of effect, it fails.
  EXPECT_FALSE(DeserializeFlattenable(kFlattenableShader, writer.bytes().data(), writer.bytes().size()));
  effect = MakeComposedColorEffect(MakeRgbaMatrixColorEffect(identity), effect);
  EffectWriter deeper;
  deeper.WriteFlattenable(effect.get());
  EXPECT_FALSE(DeserializeFlattenable(kFlattenableColorFilter, deeper.bytes().data(), deeper.bytes().size()));

  // An unknown name, a length beyond the bytes, a length the factory does not consume, truncation.
  EffectWriter unknown;
  unknown.WriteString("NoSuchEffect");
  unknown.WriteU32(0);
  EXPECT_FALSE(DeserializeFlattenable(kFlattenableColorFilter, unknown.bytes().data(), unknown.bytes().size()));
  EffectWriter one;
  one.WriteFlattenable(blend.get());
  std::vector<uint8_t> bytes = one.bytes();
  const size_t length_at = 4 + 20;  // "BlendColorEffect": 16 characters, a NUL, padding to 20
  uint32_t length;
  std::memcpy(&length, bytes.data() + length_at, 4);
  EXPECT_EQ(length, 20u);
  EXPECT_TRUE(DeserializeFlattenable(kFlattenableColorFilter, bytes.data(), bytes.size()));
  // The four appended bytes make 24 fit the buffer, so it must fail because the factory consumes
  // only 20. With 16 the factory runs short. The last value is a multiple of 4 that would wrap in
  // 32-bit arithmetic: payload offset 28 plus 0xFFFFFFFC gives 24, which looks in range.
  for (uint32_t bad : {24u, 16u, 0xFFFFFFFCu}) {
    std::vector<uint8_t> changed = bytes;
    changed.resize(changed.size() + 4);
    std::memcpy(changed.data() + length_at, &bad, 4);
    EXPECT_FALSE(DeserializeFlattenable(kFlattenableColorFilter, changed.data(), changed.size())) << bad;
  }
  // Tries each whole-word prefix, from empty up to one word short of the full record.
  for (size_t cut = 0; cut < bytes.size(); cut += 4)
    EXPECT_FALSE(DeserializeFlattenable(kFlattenableColorFilter, bytes.data(), cut)) << cut;
}

// Only registered, never called, as nothing here deserializes a "Filler".
Flattenable* NullFactory(EffectReader&) { return nullptr; }

// EXPECT_DEATH runs its block in a child process, so the filled registry does not leak into other
// tests. Filling starts from the current count, so the result does not depend on whether the
// built-in effects were registered earlier. The final string must appear in the child's error
// output, which ties the exit to the registration past capacity and not to one of the fillers.
TEST(FlattenableDeathTest, RegistryFullEndsTheProcess) {
  EXPECT_DEATH(
      {
        for (int i = FlattenableFactoryCount(); i < kFlattenableRegistryCapacity; ++i)
          RegisterFlattenableFactory("Filler", NullFactory);
        RegisterFlattenableFactory("TheOneTooMany", NullFactory);
      },
      "TheOneTooMany");
}

}  // namespace
}  // namespace graphics
