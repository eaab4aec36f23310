#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_STD140_MATRICES_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_STD140_MATRICES_H_

// Uniform buffers follow std140 rules, where a matrix whose columns are not 16-byte aligned (two
// f32 rows, or f16 columns of up to four rows) cannot carry its own matrix stride. Such a matrix
// member becomes one vector member per column, at the offsets the columns had; the store types of
// the uniform variables holding one are rewritten, and values read from them are converted back
// to the plain types by generated `convert_<Struct>` functions.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Texts of the generated names: `<Struct>_std140`, `<member>_col<i>`, `convert_<Struct>`.
inline constexpr const char* kStd140StructSuffix = "_std140";
inline constexpr const char* kStd140ColumnWord = "_col";
inline constexpr const char* kStd140ConvertPrefix = "convert_";

StageResult<bool> RewriteStd140Types(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_STD140_MATRICES_H_
