#ifndef SHADER_COMPILER_SEM_QUERIES_H_
#define SHADER_COMPILER_SEM_QUERIES_H_

// Questions asked of a resolved program: the resources a function uses (with their binding points),
// for the reflection of entry points, and the severity of a diagnostic rule at a node, for every
// stage that reports under a rule.

#include <optional>
#include <utility>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// Pairs of a module-scope variable the function uses (itself or through its callees) and what the
// query adds, in the order the function came to use them.
using BoundVariables = std::vector<std::pair<const SemanticGlobalVariable*, ResourceBinding>>;

// Variables in the uniform address space that have a binding point.
BoundVariables ReferencedUniformBuffers(const SemanticFunction& function);
// Variables in the storage address space that have a binding point (callers split them by access).
BoundVariables ReferencedStorageBuffers(const SemanticFunction& function);
// Every @builtin attribute on the declarations of the variables used.
std::vector<std::pair<const SemanticGlobalVariable*, const AstBuiltinAttribute*>> ReferencedBuiltinVariables(
    const SemanticFunction& function);
// The first @builtin attribute of each variable used that has one, in the order of use; `out` is
// cleared first.
using ReferencedBuiltinList = std::vector<std::pair<const SemanticGlobalVariable*, const AstBuiltinAttribute*>>;
void CollectReferencedBuiltinVariables(const SemanticFunction& function, ReferencedBuiltinList& out);
// Variables whose type (without reference) is exactly a sampler of `kind`, with a binding point.
BoundVariables ReferencedSamplers(const SemanticFunction& function, SamplerKind kind);
// Variables whose type is exactly a multisampled texture (`multisampled`) or exactly a sampled one,
// with a binding point; depth and storage textures are in neither answer.
BoundVariables ReferencedSampledTextures(const SemanticFunction& function, bool multisampled);
// Variables whose type is an instance of `type_class`, with a binding point.
BoundVariables ReferencedVariablesOfType(const SemanticFunction& function, const ClassInfo& type_class);
template <typename T>
BoundVariables ReferencedVariablesOfType(const SemanticFunction& function) {
  return ReferencedVariablesOfType(function, T::kClassInfo);
}

// The expression under its loads and materializations.
const SemanticValueExpression* StripValueWrappers(const SemanticValueExpression* expression);

// The variable an expression names, through loads and materializations; null when it names none.
const SemanticVariable* VariableNamedBy(const SemanticValueExpression* expression);

// The severity of `rule` in force at `node`: for a value expression, the setting of its statement
// or of the nearest enclosing statement, then of its function, then of the module; for a statement
// the same from the statement outwards; for a function its own setting, then the module's; for any
// other node (and an expression outside every function) the module's. A node without semantic
// information, or a rule set nowhere, raises an internal error and answers none.
std::optional<RuleSeverity> DiagnosticSeverityAt(const SemanticTable& table, const SemanticModule* module,
                                                 const AstNode* node, const DiagnosticRuleName& rule);

}  // namespace shc

#endif  // SHADER_COMPILER_SEM_QUERIES_H_
