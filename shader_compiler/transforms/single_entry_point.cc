#include "shader_compiler/transforms/single_entry_point.h"

#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

TransformResult SingleEntryPoint::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                        TransformDataSet&) const {
  const auto* config = FindTransformInput<EntryPointSelectionConfig>(inputs);
  if (!config) return MissingTransformConfiguration("SingleEntryPoint", "EntryPointSelectionConfig");
  const SemanticTable& semantics = source.Semantics();
  const AstFunction* entry = nullptr;
  for (const AstFunction* f : source.Module().functions()) {
    if (!f->Stage()) continue;
    if (config->entry_point.empty() ? entry == nullptr : SymbolName(f->name()->symbol()) == config->entry_point) {
      entry = f;
    }
  }
  // Nothing to choose from.
  if (!entry && config->entry_point.empty()) return TransformResult::Skip();
  if (!entry) {
    ProgramBuilder failed;
    failed.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                  "entry point '" + config->entry_point + "' not found",
                                  Source{});
    return TransformResult(ShaderProgram(std::move(failed)));
  }
  const auto* sf = semantics.GetAs<SemanticFunction>(entry);
  if (!sf) return TransformResult::Skip();
  std::unordered_set<const AstNode*> kept_functions{entry};
  std::unordered_set<const AstNode*> kept_globals;
  std::vector<const SemanticGlobalVariable*> pending(sf->transitively_referenced_globals.begin(),
                                                    sf->transitively_referenced_globals.end());
  for (const SemanticFunction* callee : sf->called_functions) {
    kept_functions.insert(callee->declaration);
    pending.insert(pending.end(), callee->transitively_referenced_globals.begin(),
                   callee->transitively_referenced_globals.end());
  }
  // A kept declaration keeps what its own initializer refers to.
  while (!pending.empty()) {
    const SemanticGlobalVariable* g = pending.back();
    pending.pop_back();
    if (!g || !kept_globals.insert(g->declaration).second) continue;
    pending.insert(pending.end(), g->referenced_globals.begin(), g->referenced_globals.end());
  }
  ProgramBuilder destination;
  CloneContext clone(&destination);
  clone.CloneSymbolsOf(source.Symbols());
  const auto globals = CloneContext::GlobalList(source.Module());
  bool removed = false;
  for (const AstFunction* f : source.Module().functions()) {
    if (kept_functions.count(f)) continue;
    clone.Remove(globals, f);
    removed = true;
  }
  for (const AstVariable* v : source.Module().global_variables()) {
    if (IsExactClass<AstConst>(v) || kept_globals.count(v)) continue;
    clone.Remove(globals, v);
    removed = true;
  }
  if (!removed) return TransformResult::Skip();
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
