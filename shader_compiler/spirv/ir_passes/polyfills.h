#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_POLYFILLS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_POLYFILLS_H_

// Integer arithmetic that behaves alike on every driver: shift amounts masked to the bit width,
// integer division and modulo through helpers that never divide by zero nor overflow, and
// float-to-integer conversions through helpers that clamp into the target range first. The
// helpers are ordinary IR functions, made once per operation (or source kind) and result type.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

struct BinaryPolyfillConfig {
  bool mask_shift_amounts = false;
  bool guard_integer_division_and_modulo = false;
};

struct ConversionPolyfillConfig {
  bool clamp_float_to_int = false;
};

StageResult<bool> PolyfillBinaryOperators(IrModule& module, const BinaryPolyfillConfig& config);
StageResult<bool> PolyfillFloatToIntConversion(IrModule& module, const ConversionPolyfillConfig& config);

// countLeadingZeros, countTrailingZeros, firstLeadingBit, firstTrailingBit, saturate, the 4x8
// integer packs and unpacks and textureSampleBaseClampToEdge of a 2-D texture, which SPIR-V has
// no instruction for, written with instructions it has, in place of each call.
StageResult<bool> PolyfillBuiltinCalls(IrModule& module);

// The high float limits of the conversion helpers: the largest f32 values that convert into i32
// and into u32 (2^31 - 128 and 2^32 - 256), and the f16 limits (the largest finite f16).
inline constexpr float kF32ToI32High = 2147483520.0f;
inline constexpr float kF32ToU32High = 4294967040.0f;
inline constexpr float kF16Max = 65504.0f;

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_POLYFILLS_H_
