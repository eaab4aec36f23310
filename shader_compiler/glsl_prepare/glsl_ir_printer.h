#ifndef SHADER_COMPILER_GLSL_PREPARE_GLSL_IR_PRINTER_H_
#define SHADER_COMPILER_GLSL_PREPARE_GLSL_IR_PRINTER_H_

// GLSL from the intermediate representation: the two steps that shape a converted module for
// GLSL (one entry point; its inputs and outputs as module-scope variables) and the printer.

#include <cstdint>
#include <string>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// standard 1 is OpenGL ES ("#version 310 es"), 0 desktop OpenGL ("#version 450").
struct GlslVersion {
  uint32_t standard = 1;
  uint32_t major = 3;
  uint32_t minor = 1;
  bool operator==(const GlslVersion&) const = default;
};

// Keeps the entry point named `entry_point` (the module's first entry point when empty) and the
// functions and module-scope variables it reaches; the other functions and variables go.
StageResult<bool> PrepareIrForGlsl(IrModule& module, const std::string& entry_point);

// Moves the entry point's parameters and result into module-scope `in` and `out` variables
// (named "__in_N" and "__out_N", or carrying their builtin), leaving a function without
// parameters or result.
StageResult<bool> LowerIrForGlsl(IrModule& module);

// Validates the module and prints it as GLSL of `version`. Constructs GLSL cannot express from the
// IR (textures and samplers, f16 on ES, builtins without a GLSL counterpart, buffer layouts GLSL
// would not reproduce) fail with an error that names the IR route.
StageResult<std::string> PrintGlslFromIr(const IrModule& module, const GlslVersion& version);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_GLSL_IR_PRINTER_H_
