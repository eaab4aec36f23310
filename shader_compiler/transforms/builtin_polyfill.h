#ifndef SHADER_COMPILER_TRANSFORMS_BUILTIN_POLYFILL_H_
#define SHADER_COMPILER_TRANSFORMS_BUILTIN_POLYFILL_H_

// Replaces builtin calls a target cannot express as it needs by calls of helper functions written
// into the program (one per builtin and argument type, or per conversion's type pair), and
// storage textures of the bgra8unorm format by rgba8unorm ones with the channels swapped on every
// load and store. Calls with a constant value stay: the constant evaluator has their value.
//
// Levels: `kClampArguments` clamps the offset and count of extractBits/insertBits to the bits that
// exist before the builtin runs; `kRangeGuard` makes acosh and atanh 0 outside their domain;
// `kComplete` computes the builtin from shifts, masks and selects (bit fields) or logarithms
// (acosh, atanh). The four bit scans are computed by a five-step binary search when switched on.
// `float_to_int_conversion` makes f32 to i32/u32 conversions saturate at the integer's range.

#include <cstdint>

#include "shader_compiler/transforms/transform.h"

namespace shc {

enum class PolyfillLevel : uint32_t {
  kNone = 0,
  kClampArguments = 1,
  kRangeGuard = 2,
  kComplete = 3,
};

// Which builtins are replaced, and how.
class BuiltinPolyfillConfig final : public Castable<BuiltinPolyfillConfig, TransformData> {
  SHC_CLASS_INFO(BuiltinPolyfillConfig, TransformData);

 public:
  PolyfillLevel acosh_level = PolyfillLevel::kNone;
  PolyfillLevel atanh_level = PolyfillLevel::kNone;
  bool bgra8unorm = false;
  bool count_leading_zeros = false;
  bool count_trailing_zeros = false;
  bool first_leading_bit = false;
  bool first_trailing_bit = false;
  bool float_to_int_conversion = false;
  PolyfillLevel extract_bits_level = PolyfillLevel::kNone;
  PolyfillLevel insert_bits_level = PolyfillLevel::kNone;
};

// Needs a BuiltinPolyfillConfig; skips a program without calls or types to replace.
class BuiltinPolyfill final : public Castable<BuiltinPolyfill, Transform> {
  SHC_CLASS_INFO(BuiltinPolyfill, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_BUILTIN_POLYFILL_H_
