#ifndef SHADER_COMPILER_CONST_EVAL_CONVERT_H_
#define SHADER_COMPILER_CONST_EVAL_CONVERT_H_

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"

namespace shc {

class ProgramBuilder;

struct ScalarConversionContext {
  ProgramBuilder* builder = nullptr;
  DiagnosticList* diagnostics = nullptr;
  const Source* source = nullptr;
  // A checked conversion whose value does not fit warns and gives the target's nearest limit
  // instead of failing with an error.
  bool recover = false;
};

// Converts a scalar constant to another scalar element type: checked where the value may not fit
// (abstract and integer sources, and every conversion to f16), saturating from f32 and f16 to the
// integer types, bit-preserving between i32 and u32. Returns `value` itself for its own type, and
// null for a null or non-scalar target, a non-scalar value, or a failed checked conversion without
// `recover`.
const ConstantValue* ConvertScalar(const ConstantValue* value, const ShaderType* target,
                                   const ScalarConversionContext& context);

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_CONVERT_H_
