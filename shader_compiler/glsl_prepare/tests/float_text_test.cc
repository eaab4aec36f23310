// Float literal text: the WGSL printer's forms of every class of value, and the GLSL writers'
// literals, which never spell an infinity or a NaN.

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/glsl_prepare/float_literal.h"
#include "shader_compiler/wgsl/float_to_text.h"

#include "float_text_cases.inc"

namespace shc {
namespace {

// Expected texts from the generator (Python's float.hex over the unpacked values).
TEST(FloatToTextTest, ValuesWithoutDecimalTextAgreeWithTheGenerator) {
  const struct {
    uint32_t bits;
    const char* text;
  } f32_cases[] = {SHC_F32_TEXT_CASES};
  for (const auto& c : f32_cases) EXPECT_EQ(FloatToText(std::bit_cast<float>(c.bits)), c.text) << std::hex << c.bits;
  const struct {
    uint64_t bits;
    const char* text;
  } f64_cases[] = {SHC_F64_TEXT_CASES};
  for (const auto& c : f64_cases) EXPECT_EQ(DoubleToText(std::bit_cast<double>(c.bits)), c.text) << std::hex << c.bits;
}

// Zero and normal values keep the decimal text, which reads back as the same value; the sign bit
// always gives a leading minus.
TEST(FloatToTextTest, NormalValuesAreDecimalAndReadBack) {
  EXPECT_EQ(FloatToText(-0.0f), "-0.0");
  EXPECT_EQ(DoubleToText(-0.0), "-0.0");
  EXPECT_EQ(FloatToText(std::numeric_limits<float>::min()), "1.17549435e-38");
  EXPECT_EQ(FloatToText(-std::bit_cast<float>(0x7FC00000u)), "-0x1.8p+128");
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const auto f = std::bit_cast<float>(static_cast<uint32_t>(random()));
    const auto d = std::bit_cast<double>(random());
    if (std::fpclassify(f) == FP_NORMAL) {
      const std::string text = FloatToText(f);
      ASSERT_EQ(text.find("0x"), std::string::npos) << text;
      double read = 0;
      std::from_chars(text.data() + (text[0] == '-'), text.data() + text.size(), read);
      EXPECT_EQ(static_cast<float>(text[0] == '-' ? -read : read), f) << text;
    }
    if (std::fpclassify(d) == FP_NORMAL) {
      const std::string text = DoubleToText(d);
      ASSERT_EQ(text.find("0x"), std::string::npos) << text;
      double read = 0;
      std::from_chars(text.data() + (text[0] == '-'), text.data() + text.size(), read);
      EXPECT_EQ(text[0] == '-' ? -read : read, d) << text;
    }
  }
}

std::string F32Literal(float value) {
  StringStream out;
  WriteF32Literal(out, value);
  return out.str();
}
std::string F16Literal(float value) {
  StringStream out;
  WriteFloatLiteralAlt(out, value);
  return out.str();
}

TEST(FloatLiteralTest, GlslLiteralsReplaceInfinitiesAndNans) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(F32Literal(1.5f), "1.5f");
  EXPECT_EQ(F32Literal(-0.0f), "-0.0f");
  EXPECT_EQ(F32Literal(std::numeric_limits<float>::denorm_min()), "1.40129846e-45f");
  EXPECT_EQ(F32Literal(kInf), "0.0f /* inf */");
  EXPECT_EQ(F32Literal(-kInf), "0.0f /* -inf */");
  EXPECT_EQ(F32Literal(nan), "0.0f /* nan */");
  EXPECT_EQ(F32Literal(-nan), "0.0f /* nan */");
  EXPECT_EQ(F16Literal(0.5f), "0.5hf");
  EXPECT_EQ(F16Literal(kInf), "0.0hf /* inf */");
  EXPECT_EQ(F16Literal(-kInf), "0.0hf /* -inf */");
  EXPECT_EQ(F16Literal(nan), "0.0hf /* nan */");
  // The fixed texts have the lengths the writers rely on.
  EXPECT_EQ(kF32SpecialLead.size(), 5u);
  EXPECT_EQ(kF16SpecialLead.size(), 6u);
  EXPECT_EQ(kPositiveInfinityText.size(), 9u);
  EXPECT_EQ(kNegativeInfinityText.size(), 10u);
  EXPECT_EQ(kF32NanText.size(), 14u);
  EXPECT_EQ(kF16NanText.size(), 15u);
  // An infinity or NaN is never the formatter's text (hexadecimal or a bare "inf"/"nan"): always a
  // zero literal with the value in a comment.
  for (const float value : {kInf, -kInf, nan, -nan}) {
    for (const std::string& text : {F32Literal(value), F16Literal(value)}) {
      EXPECT_EQ(text.find("0x"), std::string::npos) << text;
      EXPECT_EQ(text.rfind("0.0", 0), 0u) << text;
      EXPECT_NE(text.find(" /* "), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace shc
