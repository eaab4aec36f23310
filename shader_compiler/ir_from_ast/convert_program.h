#ifndef SHADER_COMPILER_IR_FROM_AST_CONVERT_PROGRAM_H_
#define SHADER_COMPILER_IR_FROM_AST_CONVERT_PROGRAM_H_

// The conversion of a resolved program (syntax tree plus semantic table) into an IR module. The
// program is only read.

#include <memory>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Success holds the module; failure the diagnostics: the program's own when it is not valid, else
// the conversion's errors followed by one naming the declarations they were found in.
StageResult<std::unique_ptr<IrModule>> ConvertProgramToIr(const ShaderProgram& program);

}  // namespace shc

#endif  // SHADER_COMPILER_IR_FROM_AST_CONVERT_PROGRAM_H_
