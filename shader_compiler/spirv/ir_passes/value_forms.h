#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_VALUE_FORMS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_VALUE_FORMS_H_

// Value forms that SPIR-V has no single instruction for, rewritten into forms it has.
//
// Matrix arithmetic: a product with a matrix operand becomes the dialect call of its SPIR-V
// product (matrix times vector, vector times matrix, matrix times matrix, matrix times scalar with
// the matrix first); addition and subtraction of two matrices and the negation of a matrix are
// written column by column and the columns put together again; a matrix constructed from its
// scalars gets its columns constructed first.
//
// Run-time indexes into values: an access into an array, matrix or structure value whose index is
// known only at run time (and selects among something other than a vector's components) goes
// through a function-local copy of the value: the value is stored into a new function variable,
// the access is made through a pointer into it, and the element is loaded.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

StageResult<bool> LowerMatrixArithmetic(IrModule& module);
StageResult<bool> IndexValuesThroughCopies(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_VALUE_FORMS_H_
