#ifndef SHADER_COMPILER_AST_TYPE_EXPRESSION_H_
#define SHADER_COMPILER_AST_TYPE_EXPRESSION_H_

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/type.h"

namespace shc {

// A type expression of the clone's destination that names `type` (a type of the source program):
// scalars, vectors, matrices, arrays of a constant or runtime count and the natural stride,
// atomics, pointers, samplers, every texture and structures (by their cloned names). A reference
// names its store type. Null for null; a type without a spelling (among them an array whose count
// depends on an override or whose stride is explicit) is an internal error and null.
const AstExpression* TypeExpressionFor(CloneContext& context, const ShaderType* type);

}  // namespace shc

#endif  // SHADER_COMPILER_AST_TYPE_EXPRESSION_H_
