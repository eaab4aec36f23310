/*
 * Drives the resolution of a whole program and holds the resolver's diagnostics and bookkeeping.
 * The dependency analysis runs first and yields the order in which module-scope declarations are
 * resolved; checks needing all of them follow, then the semantic module is attached to the builder
 * and uniformity is analysed. A bitmap indexed by node id is shared by all steps: MarkNodeResolved
 * sets a bit and refuses a second visit, and a final sweep reports nodes that were missed. Steps
 * return false on failure and leave the explanation in the builder's diagnostic list.
 */
#include "shader_compiler/resolver/resolver.h"

#include <cstdio>
#include <memory>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/resolver/uniformity.h"

namespace shc {

bool ResolveProgram(ProgramBuilder& builder) { return ResolveProgram(builder, ResolveOptions{}); }

// Each call uses a fresh Resolver, so marks, caches and scopes do not carry over from one
// resolution to the next.
bool ResolveProgram(ProgramBuilder& builder, const ResolveOptions& options) {
  Resolver resolver(builder);
  resolver.SetOptions(options);
  return resolver.ResolveProgram();
}

// The lookup and the validator are given addresses of this object's members, so the resolver must
// stay in place, and dependencies_ is later filled where it is rather than replaced.
Resolver::Resolver(ProgramBuilder& builder)
    : builder_(&builder),
      diagnostics_(&builder.Diagnostics()),
      constant_evaluator_(builder),
      overload_table_(&Table()),
      semantic_lookup_(builder, dependencies_),
      validator_(builder.Diagnostics()) {
  validator_.Attach(&enabled_extension_set_, &structs_, &atomic_members_, &semantic_lookup_);
}

void Resolver::AddErrorDiagnostic(std::string_view text, const Source& source) {
  diagnostics_->AddError(DiagnosticSystem::kResolver, text, source);
}

void Resolver::AddNoteDiagnostic(std::string_view text, const Source& source) {
  diagnostics_->AddNote(DiagnosticSystem::kResolver, text, source);
}

void Resolver::AddInternalErrorDiagnostic(std::string_view text, const Source& source) {
  Diagnostic diagnostic;
  diagnostic.severity = DiagnosticSeverity::kInternalCompilerError;
  diagnostic.system = DiagnosticSystem::kResolver;
  diagnostic.source = source;
  diagnostic.message = std::string(text);
  diagnostics_->Add(std::move(diagnostic));
}

namespace {

// The address tells apart two nodes of the same class, which may also share a source position.
std::string NodeText(const AstNode* node) {
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(node));
  return std::string(node->ClassName()) + " at " + address;
}

}  // namespace

bool Resolver::MarkNodeResolved(const AstNode* node) {
  if (!node) {
    AddInternalErrorDiagnostic("a null syntax node was marked as resolved", Source{});
    return false;
  }
  const uint64_t id = node->node_id();
  // Nodes made after AnalyzeDependencies sized the bitmap can have larger ids, so it grows on
  // demand: id 120 in a bitmap of 100 resizes it to 121.
  if (id >= marked_nodes_.size()) marked_nodes_.resize(id + 1, false);
  if (marked_nodes_[id]) {
    AddInternalErrorDiagnostic(NodeText(node) + " was resolved twice", node->source());
    return false;
  }
  marked_nodes_[id] = true;
  return true;
}

bool Resolver::AnalyzeDependencies() {
  if (diagnostics_->ContainsErrors()) return false;
  builder_->Semantics().Reserve(builder_->last_node_id() + 1);
  // Ids are used directly as indices, so a last id of 99 needs 100 slots. Assigning also clears
  // marks from an earlier run.
  marked_nodes_.assign(builder_->last_node_id() + 1, false);
  return BuildDependencyGraph(builder_->Module(), *diagnostics_, dependencies_);
}

bool Resolver::ResolveProgram() {
  if (!AnalyzeDependencies()) return false;

  const bool result = ResolveModuleDeclarations();
  // A failing step is expected to have reported why. Without this check the caller would get false
  // and an empty explanation.
  if (!result && !diagnostics_->ContainsErrors()) {
    AddInternalErrorDiagnostic("resolution failed without reporting an error", Source{});
    return false;
  }

  auto module = std::make_unique<SemanticModule>();
  module->declarations.assign(dependencies_.ordered_declarations.begin(), dependencies_.ordered_declarations.end());
  module->extensions.assign(enabled_extensions_.begin(), enabled_extensions_.end());
  module->severities = validator_.ModuleSeverities();
  builder_->SetSemanticModule(std::move(module));

  if (!result) return false;
  // Runs last because it needs every function resolved; when switched off, the program counts as
  // valid.
  return !options_.analyze_uniformity || AnalyzeUniformity();
}

// Stops at the first declaration that fails, since later ones may depend on it. The checks after
// the loop therefore see only fully resolved declarations.
bool Resolver::ResolveModuleDeclarations() {
  // The module is not a syntax node here; its declarations are.
  InlineVector<LocatedControl, 4> directive_controls;
  for (const AstNode* declaration : dependencies_.ordered_declarations) {
    if (!declaration) {
      SHC_ICE() << "null module-scope declaration";
      return false;
    }
    MarkNodeResolved(declaration);
    if (const auto* directive = CastTo<AstDiagnosticDirective>(declaration)) {
      // Gathered here and validated together after the loop, as one control can only be compared
      // with the others once all are known.
      directive_controls.Push(
          LocatedControl{&directive->control(), RuleNameSource(directive->control().rule_name, directive->source())});
      if (!ResolveDiagnosticControl(directive->control(), directive->source())) return false;
    } else if (const auto* enable = CastTo<AstEnable>(declaration)) {
      for (const AstExtension* extension : enable->extensions()) {
        MarkNodeResolved(extension);
        // Add is true only the first time, so enabling an extension twice lists it once. The set
        // answers IsEnabled; the vector keeps the order of enabling.
        if (enabled_extension_set_.Add(extension->extension())) enabled_extensions_.Push(extension->extension());
      }
    } else if (const auto* type = CastTo<AstTypeDecl>(declaration)) {
      if (!ResolveTypeDeclaration(type)) return false;
    } else if (const auto* function = CastTo<AstFunction>(declaration)) {
      if (!ResolveFunctionDeclaration(function)) return false;
    } else if (const auto* variable = CastTo<AstVariable>(declaration)) {
      if (!ResolveModuleVariable(variable)) return false;
    } else if (const auto* assertion = CastTo<AstConstAssert>(declaration)) {
      if (!ResolveConstAssert(assertion)) return false;
    } else {
      SHC_ICE() << "unexpected module-scope declaration " << declaration->ClassName();
      return false;
    }
  }

  if (!AllocateOverrideIds()) return false;
  // Waits until the loop is done, because both the shadowing and the shadowed declaration need
  // their semantic nodes.
  RecordShadowedDeclarations();
  if (!validator_.ValidateDiagnosticControls(directive_controls.Span(), "directive")) return false;
  if (!validator_.ValidateEntryPoints(entry_points_.Span())) return false;
  if (!validator_.ValidateEntryPointResources(entry_points_.Span())) return false;

  // Every node the builder made must have been resolved exactly once.
  bool all_marked = true;
  for (size_t i = 0; i < builder_->NodeCount(); ++i) {
    const AstNode* node = builder_->NodeAt(i);
    const uint64_t id = node->node_id();
    // The size test comes first: a node created late and never marked may have an id past the end
    // of the bitmap. The sweep goes on after a miss, so each unresolved node is reported.
    if (id >= marked_nodes_.size() || !marked_nodes_[id]) {
      AddInternalErrorDiagnostic(NodeText(node) + " was never resolved", node->source());
      all_marked = false;
    }
  }
  return all_marked;
}

void Resolver::RecordShadowedDeclarations() {
  for (const auto& entry : dependencies_.shadows) {
    const AstNode* shadowing = entry.key;
    const AstNode* shadowed_node = entry.value;
    const SemanticNode* shadowed = semantic_lookup_.Get(shadowed_node);
    if (!shadowed) {
      AddInternalErrorDiagnostic(NodeText(shadowed_node) + " has no semantic information", shadowed_node->source());
    }
    const SemanticNode* node = semantic_lookup_.Get(shadowing);
    // Only local variables and parameters record what they shadow; other kinds of node pass
    // through unchanged. The lookup returns const nodes, hence the casts.
    if (const auto* local = IsExactClass<SemanticLocalVariable>(node) ? static_cast<const SemanticLocalVariable*>(node)
                                                                      : nullptr) {
      const_cast<SemanticLocalVariable*>(local)->shadows = shadowed;
    } else if (IsExactClass<SemanticParameter>(node)) {
      const_cast<SemanticParameter*>(static_cast<const SemanticParameter*>(node))->shadows = shadowed;
    }
  }
}

// Callees first, in the dependency order; no extension switches the analysis off in this compiler.
bool Resolver::AnalyzeUniformity() { return RunUniformityAnalysis(*builder_, dependencies_); }

}  // namespace shc
