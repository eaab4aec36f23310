// The builtin polyfill's call-site rules: bgra8unorm storage textures, conversions that saturate,
// nested calls and the calls that stay. What the helpers compute is run on llvmpipe by the GLSL
// back end's tests.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/builtin_polyfill.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

// With these options on, a skipped case shows that its calls need no rewriting, not that an option
// was off.
BuiltinPolyfillConfig AllOn() {
  BuiltinPolyfillConfig config;
  config.acosh_level = PolyfillLevel::kRangeGuard;
  config.atanh_level = PolyfillLevel::kComplete;
  config.bgra8unorm = true;
  config.count_leading_zeros = true;
  config.count_trailing_zeros = true;
  config.first_leading_bit = true;
  config.first_trailing_bit = true;
  config.float_to_int_conversion = true;
  config.extract_bits_level = PolyfillLevel::kComplete;
  config.insert_bits_level = PolyfillLevel::kClampArguments;
  return config;
}

TEST(BuiltinPolyfillTest, Cases) {
  // Each case gives a name, a source, text the output must contain and text it must lack. The
  // `.bgra` swizzle exchanges the first and third channels, so (0.1, 0.2, 0.3, 1) is stored as
  // (0.3, 0.2, 0.1, 1). In the second case three conversions to vec3<u32> share one helper, and a
  // second would show up as f32_to_u32_1, while the scalar i32 conversion gets its own.
  RunPassCases<BuiltinPolyfill>(
      {
          // The value is the fourth argument of an arrayed texture's store.
          {"bgra8unorm textures become rgba8unorm with swapped channels",
           "@group(0) @binding(0) var a : texture_storage_2d_array<bgra8unorm, write>;\n"
           "@group(0) @binding(1) var t : texture_storage_2d<bgra8unorm, write>;\n"
           "@compute @workgroup_size(1) fn main() {\n  let c = vec2<i32>(1, 2);\n  var v = vec4<f32>(0.5);\n"
           "  textureStore(a, c, 3, v);\n  textureStore(t, c, v);\n}\n",
           {"var a : texture_storage_2d_array<rgba8unorm, write>;", "var t : texture_storage_2d<rgba8unorm, write>;",
            "textureStore(a, c, 3, v.bgra);", "textureStore(t, c, v.bgra);"},
           {"bgra8unorm"}},
          {"arguments are rewritten too, conversions share their helper",
           "var<private> v : vec3<f32>;\nfn main() {\n  let a = vec3<u32>(v) + vec3<u32>(v * 2.0);\n"
           "  let b = countLeadingZeros(countTrailingZeros(vec3<u32>(v)));\n  let c = i32(v.x);\n}\n",
           {"fn f32_to_u32(value : vec3<f32>) -> vec3<u32> {", "let a = (f32_to_u32(v) + f32_to_u32((v * 2.0)));",
            "let b = count_leading_zeros(count_trailing_zeros(f32_to_u32(v)));", "fn f32_to_i32(value_1 : f32) -> i32 {"},
           {"f32_to_u32_1"}},
          // Constant calls keep their value; conversions to floats and from other types need nothing.
          {"what stays",
           "var<private> n : i32;\nconst c = countLeadingZeros(1u);\nfn main() {\n  let a = f32(n) + f32(1.5);\n"
           "  let b = countOneBits(n) + i32(true);\n  let d = c + extractBits(7u, 1u, 2u);\n}\n",
           {"<skipped>"}, {}},
      },
      [](PassInput& input) { input.inputs.Add(std::make_unique<BuiltinPolyfillConfig>(AllOn())); });
}

// The source has a float to integer conversion, bit extraction, a leading bit search and acosh,
// all on values known only at run time, so that constant arguments cannot be the reason for the
// skip.
TEST(BuiltinPolyfillTest, OptionsOffChangeNothing) {
  PassInput input(
      "var<private> v : vec2<f32>;\nfn main() {\n  let a = vec2<i32>(v);\n"
      "  let b = extractBits(vec2<u32>(a), 1u, 2u) + firstLeadingBit(vec2<u32>(a));\n  let c = acosh(v);\n}\n");
  // A default configuration is supplied, so this also fixes the defaults as leaving these calls
  // alone.
  input.inputs.Emplace<BuiltinPolyfillConfig>();
  EXPECT_EQ(input.Wgsl(BuiltinPolyfill()), "<skipped>");
}

// The program has nothing to rewrite, yet the result is an error and not a skip: a missing
// configuration is reported even when there is no work.
TEST(BuiltinPolyfillTest, AMissingConfigurationIsAnError) {
  PassInput input("fn main() {}\n");
  TransformResult result = BuiltinPolyfill().Apply(*input.program, input.inputs, input.outputs);
  ASSERT_FALSE(result.skipped());
  // Only the name of the configuration type is matched, so the rest of the message may change
  // freely.
  EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()), "BuiltinPolyfillConfig"));
}

}  // namespace
}  // namespace shc
