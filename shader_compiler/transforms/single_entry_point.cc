/*
 * Reduces a shader module to one entry point by marking what it reaches and then editing a copy.
 * The entry function is chosen first; the functions it calls and the globals it references seed
 * two keep sets, and a worklist extends the globals through their initializers. Removals, id
 * attributes and the move of the entry point are then registered on a CloneContext. CloneModule
 * applies them in one go, so each edit has to be registered before it runs. If nothing was
 * registered, the pass skips and no copy is made.
 */
#include "shader_compiler/transforms/single_entry_point.h"

#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/sem/types.h"

namespace shc {

namespace {

bool HasIdAttribute(const AstOverride* o) {
  for (const AstAttribute* a : o->attributes()) {
    if (IsInstanceOf<AstIdAttribute>(a)) return true;
  }
  return false;
}

// The override with `id` appended to its attributes, so that dropping the other overrides does not
// move the implicit ids the pipeline's constants are keyed by.
const AstNode* WithIdAttribute(CloneContext& clone, const AstOverride* o, uint16_t id) {
  ProgramBuilder& b = *clone.destination();
  AttributeList attributes;
  for (const AstAttribute* a : o->attributes()) attributes.Push(clone.Clone(a));
  attributes.Push(b.Create<AstIdAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, id, IntSuffix::kNone)));
  // Type and initializer are optional, so an absent one is passed on as null. The other parts
  // belong to the source program and are cloned into the destination.
  return b.Create<AstOverride>(o->packed_source(), clone.Clone(o->name()), o->type() ? clone.Clone(o->type()) : nullptr,
                               o->initializer() ? clone.Clone(o->initializer()) : nullptr, std::move(attributes));
}

}  // namespace

TransformResult SingleEntryPointSelection::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                 TransformDataSet&) const {
  return ApplySingleEntryPointSelection(source, inputs);
}

TransformResult ApplySingleEntryPointSelection(const ShaderProgram& source, const TransformDataSet& inputs) {
  const auto* config = FindTransformInput<EntryPointSelectionConfig>(inputs);
  if (!config) return MissingTransformConfiguration("SingleEntryPointSelection", "EntryPointSelectionConfig");
  const SemanticTable& semantics = source.Semantics();
  const AstFunction* entry = nullptr;
  for (const AstFunction* f : source.Module().functions()) {
    if (!f->Stage()) continue;
    // With an empty name this holds only until something is chosen, so the first function with a
    // stage wins. With the name "b" and entry points a, b and c, it holds for b alone.
    if (config->entry_point.empty() ? entry == nullptr : SymbolName(f->name()->symbol()) == config->entry_point) {
      if (!entry) entry = f;
    }
  }
  // Nothing to choose from.
  if (!entry && config->entry_point.empty()) return TransformResult::Skip();
  // Only a name that matched nothing gets here. The error travels in an otherwise empty program,
  // because a skip would look like success.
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
  // The entry point's globals take in those of every function it reaches.
  for (const SemanticFunction* callee : sf->called_functions) kept_functions.insert(callee->declaration);
  // A kept declaration keeps what its own initializer refers to.
  while (!pending.empty()) {
    const SemanticGlobalVariable* g = pending.back();
    pending.pop_back();
    // The insertion fails for a global already kept, which ends the walk on shared references: if
    // b and c both refer to a, a is pushed twice but expanded once.
    if (!g || !kept_globals.insert(g->declaration).second) continue;
    pending.insert(pending.end(), g->referenced_globals.begin(), g->referenced_globals.end());
  }
  ProgramBuilder destination;
  CloneContext clone(&destination);
  clone.CloneSymbolsOf(source.Symbols());
  const auto globals = CloneContext::GlobalList(source.Module());
  bool changed = false;
  for (const AstFunction* f : source.Module().functions()) {
    if (kept_functions.count(f)) continue;
    clone.Remove(globals, f);
    changed = true;
  }
  for (const AstVariable* v : source.Module().global_variables()) {
    // Constants stay even when unreferenced, and do not count as a change.
    if (IsExactClass<AstConst>(v)) continue;
    if (!kept_globals.count(v)) {
      clone.Remove(globals, v);
      changed = true;
      continue;
    }
    const auto* o = CastTo<AstOverride>(v);
    if (!o || HasIdAttribute(o)) continue;
    const auto* sv = semantics.GetAs<SemanticGlobalVariable>(o);
    if (!sv || !sv->override_id) continue;
    const uint16_t id = *sv->override_id;
    // The builder runs later, inside CloneModule, so the id is captured by value. If three
    // overrides resolved to 0, 1 and 2 and only the last is kept, it is written with id 2.
    clone.Replace(o, [&clone, o, id]() { return WithIdAttribute(clone, o, id); });
    changed = true;
  }
  // An alias of an array sized by an override the entry point does not use would name a dropped
  // declaration.
  for (const AstNode* d : source.Module().global_declarations()) {
    const auto* alias = CastTo<AstAlias>(d);
    if (!alias) continue;
    const auto* te = semantics.GetAs<SemanticTypeExpression>(alias);
    const auto* array = te ? CastTo<SemanticArrayType>(te->type) : nullptr;
    if (!array) continue;
    for (const AstOverride* o : array->referenced_overrides()) {
      if (kept_globals.count(o)) continue;
      clone.Remove(globals, alias);
      changed = true;
      // One dropped override is enough, and stopping here registers the removal once per alias.
      break;
    }
  }
  // The entry point goes last, after everything it uses.
  if (globals.empty() || globals.back() != entry) {
    // The removal clears the old position and InsertBack makes the function again at the end;
    // without the removal it would be declared twice.
    clone.Remove(globals, entry);
    clone.InsertBack(globals, [&clone, entry]() -> const AstNode* { return clone.CloneNode(entry); });
    changed = true;
  }
  if (!changed) return TransformResult::Skip();
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
