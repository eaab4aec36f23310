#ifndef SHADER_COMPILER_RESOLVER_DEPENDENCY_GRAPH_H_
#define SHADER_COMPILER_RESOLVER_DEPENDENCY_GRAPH_H_

// The dependency analysis of module-scope declarations: every identifier bound to what it names,
// the declarations ordered so that each comes after everything it refers to, the shadowing of
// outer names by parameters and locals, and the redeclarations and cycles that make a program
// invalid.

#include <string>
#include <variant>

#include "shader_compiler/ast/module.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/overload/builtin_table.h"

namespace shc {

// What an identifier names, by alternative: 0 nothing (its text), 1 a declaration, then the builtin
// vocabularies.
using ResolvedIdentifier = std::variant<std::string, const AstNode*, BuiltinFn, Access, AddressSpace, BuiltinType,
                                        BuiltinValue, InterpolationSampling, InterpolationType, TexelFormat>;

struct DependencyGraph {
  // Diagnostic and enable directives first in source order, then the other declarations in
  // dependency order. Empty when the analysis fails.
  InlineVector<const AstNode*, 32> ordered_declarations;
  // Keyed by the identifier (not the identifier expression).
  HashMap<const AstNode*, ResolvedIdentifier, 64> resolved_identifiers;
  // A parameter or local -> the declaration of the same name that was in scope where it was declared.
  HashMap<const AstNode*, const AstNode*, 16> shadows;
};

// True when the diagnostics hold no error afterwards. Errors and notes are of system 10.
bool BuildDependencyGraph(const AstModule& module, DiagnosticList& diagnostics, DependencyGraph& graph);

// "struct 'S'", "builtin function 'max'", "unresolved identifier 'x'", ... for messages.
std::string DescribeResolvedIdentifier(const ResolvedIdentifier& resolved);

// The name of a module-scope declaration (the invalid symbol for directives and assertions) and the
// word for its kind in messages.
Symbol DeclaredName(const AstNode* declaration);
std::string_view DeclarationKind(const AstNode* declaration);

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_DEPENDENCY_GRAPH_H_
