#ifndef SHADER_COMPILER_AST_TYPE_EXPRESSION_H_
#define SHADER_COMPILER_AST_TYPE_EXPRESSION_H_

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/type.h"

namespace shc {

// A type expression of the clone's destination that names `type` (a type of the source program):
// scalars, vectors, matrices, arrays (with a @stride attribute when the stride is not the natural
// one), atomics, pointers, samplers, every texture and structures (by their cloned names). A
// reference names its store type. Null for null; a type without a spelling is an internal error
// and null.
const AstExpression* TypeExpressionFor(CloneContext& context, const ShaderType* type);

}  // namespace shc

#endif  // SHADER_COMPILER_AST_TYPE_EXPRESSION_H_
