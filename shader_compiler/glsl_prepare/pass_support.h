#ifndef SHADER_COMPILER_GLSL_PREPARE_PASS_SUPPORT_H_
#define SHADER_COMPILER_GLSL_PREPARE_PASS_SUPPORT_H_

// Small queries and node makers the GLSL preparation passes share.

#include <cstdint>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// The semantic call of a call expression, materialization unwrapped; null for anything else.
const SemanticCall* SemanticCallOf(const SemanticTable& table, const AstCallExpression* call);
// The builtin a call targets, or null.
const SemanticBuiltinFn* BuiltinTargetOf(const SemanticCall* call);
// The index of the builtin's parameter with that usage, or -1.
int BuiltinParameterIndex(const SemanticBuiltinFn* builtin, ParameterUsage usage);
// The store type of a variable's semantic node (reference unwrapped).
const ShaderType* StoreTypeOf(const SemanticVariable* variable);
// The type of an expression of the source (reference unwrapped), or null.
const ShaderType* ValueTypeOf(const SemanticValueExpression* expression);

// An identifier expression of the destination naming `symbol`.
const AstIdentifierExpression* NameExpression(ProgramBuilder& builder, Symbol symbol);
// @group(g) @binding(b) with unsuffixed literals, and optional further attributes.
AttributeList BindingAttributes(ProgramBuilder& builder, uint32_t group, uint32_t binding);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_PASS_SUPPORT_H_
