// Parses and resolves arbitrary bytes. Resolution of a cleanly parsed program (the uniformity
// analysis included) must not raise an internal compiler error, must report an error whenever it
// fails, must reach the same verdict when its uniformity analysis runs again, must close every
// diagnostic-filter scope, must lay out every structure it resolved with its members in order,
// aligned and inside the structure's size, and must leave every identifier
// of a program whose dependency analysis passed bound to an entry. The expressions of module-scope
// aliases and initializers are then resolved one by one on a second parse: each either resolves or
// reports an error. Last, each function body is resolved statement by statement: it either resolves
// or reports an error, and leaves no diagnostic-filter scope behind.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/uniformity.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  const bool parsed = builder.Diagnostics().empty();

  shc::Resolver resolver(builder);
  const bool resolved = resolver.ResolveProgram();
  Require(resolved || builder.Diagnostics().ContainsErrors(), "resolution failed without an error", input);
  Require(resolver.validator().ScopeDepth() == 1, "resolution left a diagnostic-filter scope open", input);
  if (resolved) {
    const uint64_t errors = builder.Diagnostics().error_count();
    Require(shc::RunUniformityAnalysis(builder, resolver.dependencies()) &&
                builder.Diagnostics().error_count() == errors,
            "a second uniformity analysis of a valid program found an error", input);
  }
  // Every structure that resolved has its members in order inside its size.
  for (const shc::AstTypeDecl* declaration : builder.Module().type_decls()) {
    const auto* structure = builder.Semantics().GetAs<shc::SemanticStruct>(declaration);
    if (!structure) continue;
    uint64_t end = 0;
    for (const shc::StructTypeMember* member : structure->type->members()) {
      Require(member->offset() >= end, "a structure member overlaps the one before", input);
      Require(member->align() != 0 && member->offset() % member->align() == 0, "a misaligned structure member", input);
      end = uint64_t{member->offset()} + member->size();
    }
    Require(end <= structure->type->Size(), "a structure smaller than its members", input);
  }
  if (!parsed) {
    Require(builder.Semantic() == nullptr, "a program with parse errors got a semantic module", input);
    return 0;
  }
  if (builder.Semantic() == nullptr) return 0;  // the dependency analysis failed
  for (size_t i = 0; i < builder.NodeCount(); ++i) {
    const auto* expression = shc::CastTo<shc::AstIdentifierExpression>(builder.NodeAt(i));
    if (!expression) continue;
    Require(resolver.dependencies().resolved_identifiers.Contains(expression->identifier()),
            "an identifier without a resolution", input);
  }

  shc::wgsl::WgslParser again(shc::wgsl::Lex(file));
  again.ParseModule();
  shc::ProgramBuilder expressions = again.TakeBuilder();
  shc::Resolver expression_resolver(expressions);
  if (!expression_resolver.AnalyzeDependencies()) return 0;
  for (const shc::AstNode* declaration : expressions.Module().global_declarations()) {
    const shc::AstExpression* expression = nullptr;
    bool type = false;
    if (const auto* alias = shc::CastTo<shc::AstAlias>(declaration)) {
      expression = alias->type();
      type = true;
    } else if (const auto* variable = shc::CastTo<shc::AstVariable>(declaration)) {
      expression = variable->initializer() ? variable->initializer() : variable->type();
      type = variable->initializer() == nullptr;
    }
    if (!expression) continue;
    const size_t errors = expressions.Diagnostics().error_count();
    const bool ok = type ? expression_resolver.ResolveTypeExpression(expression) != nullptr
                         : expression_resolver.ResolveExpression(expression) != nullptr;
    Require(ok || expressions.Diagnostics().error_count() > errors, "an expression failed without an error", input);
  }

  // Function bodies, each under a semantic function made here (without parameters' types, whose
  // uses then fail with an error).
  shc::wgsl::WgslParser bodies_parser(shc::wgsl::Lex(file));
  bodies_parser.ParseModule();
  shc::ProgramBuilder bodies = bodies_parser.TakeBuilder();
  shc::Resolver body_resolver(bodies);
  if (!body_resolver.AnalyzeDependencies()) return 0;
  for (const shc::AstFunction* function : bodies.Module().functions()) {
    if (!function->body()) continue;
    auto* semantic = bodies.Semantics().Create<shc::SemanticFunction>(function);
    body_resolver.set_current_function(semantic);
    const size_t errors = bodies.Diagnostics().error_count();
    const bool ok = body_resolver.MarkNodeResolved(function->body()) &&
                    body_resolver.ResolveStatement(function->body()) != nullptr;
    Require(ok || bodies.Diagnostics().error_count() > errors, "a function body failed without an error", input);
    Require(body_resolver.validator().ScopeDepth() == 1, "a diagnostic-filter scope was left open", input);
  }
  return 0;
}
