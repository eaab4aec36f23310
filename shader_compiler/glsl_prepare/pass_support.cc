/*
 * Small helpers shared by the texture passes: they look up semantic information for syntax nodes
 * and build common nodes. The lookups accept null and pass it on as null or -1, so callers can
 * chain them and check once at the end.
 */
#include "shader_compiler/glsl_prepare/pass_support.h"

#include "shader_compiler/core/type_manager.h"

namespace shc {

const SemanticCall* SemanticCallOf(const SemanticTable& table, const AstCallExpression* call) {
  // A call's node may be wrapped in one or more materialize nodes, which are peeled off to reach
  // the call itself; a syntactic call with no semantic call beneath gives null.
  const SemanticNode* node = table.Get(call);
  while (const auto* materialized = CastTo<SemanticMaterialize>(node)) node = materialized->expression;
  return CastTo<SemanticCall>(node);
}

const SemanticBuiltinFn* BuiltinTargetOf(const SemanticCall* call) {
  return call ? CastTo<SemanticBuiltinFn>(call->target) : nullptr;
}

int BuiltinParameterIndex(const SemanticBuiltinFn* builtin, ParameterUsage usage) {
  return builtin ? builtin->ParameterIndex(static_cast<uint8_t>(usage)) : -1;
}

// Strips the reference from the type, so a `var` and a parameter holding the same texture type
// compare alike.
const ShaderType* StoreTypeOf(const SemanticVariable* variable) {
  return variable ? TypeManager::UnwrapReference(variable->type) : nullptr;
}

const ShaderType* ValueTypeOf(const SemanticValueExpression* expression) {
  return expression ? TypeManager::UnwrapReference(expression->type) : nullptr;
}

const AstIdentifierExpression* NameExpression(ProgramBuilder& builder, Symbol symbol) {
  return builder.Expr(builder.Create<AstIdentifier>(Source{}, symbol));
}

AttributeList BindingAttributes(ProgramBuilder& builder, uint32_t group, uint32_t binding) {
  AttributeList attributes;
  attributes.Push(builder.Create<AstGroupAttribute>(
      Source{}, builder.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(group), IntSuffix::kNone)));
  attributes.Push(builder.Create<AstBindingAttribute>(
      Source{}, builder.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(binding), IntSuffix::kNone)));
  return attributes;
}

}  // namespace shc
