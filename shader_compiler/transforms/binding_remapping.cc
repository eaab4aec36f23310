/*
 * Moves resource variables to new group and binding numbers, and gives storage variables new
 * access modes, as a config keyed by binding point directs. Apply first works out which points
 * will be shared after remapping, then walks the module-scope variables and registers edits on a
 * clone context. The closing CloneModule call carries those edits into the destination program, so
 * they have to be registered before it. Both config maps are looked up by the variable's old
 * point, while the collision set holds new points.
 */
#include "shader_compiler/transforms/binding_remapping.h"

#include <string>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

template <typename T>
const AstAttribute* FirstOf(std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* a : attributes) {
    if (IsExactClass<T>(a)) return a;
  }
  return nullptr;
}

}  // namespace

TransformResult BindingRemapping::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                        TransformDataSet&) const {
  const auto* config = FindTransformInput<BindingRemappingConfig>(inputs);
  if (!config) return MissingTransformConfiguration("BindingRemapping", "BindingRemappingConfig");
  // With both maps empty the transform is skipped even if collisions are allowed, so no waivers
  // are added in that case.
  if (config->new_binding_by_binding.empty() && config->new_access_by_binding.empty()) return TransformResult::Skip();
  const SemanticTable& semantics = source.Semantics();
  // The map is applied once and not followed further, so entries sending A to B and B to A swap
  // the two points. A point without an entry keeps its value.
  auto remapped = [config](ResourceBinding b) {
    const auto found = config->new_binding_by_binding.find(b);
    return found == config->new_binding_by_binding.end() ? b : found->second;
  };
  std::unordered_set<ResourceBinding, ResourceBindingHash> collisions;
  if (config->collisions_allowed) {
    for (const AstFunction* f : source.Module().functions()) {
      const auto* sf = f->Stage() ? semantics.GetAs<SemanticFunction>(f) : nullptr;
      if (!sf) continue;
      // Counted afresh for each entry point: two variables at one point collide only if the same
      // entry point reaches both, directly or through calls. If (0,2) is remapped to (0,1) where
      // another used variable sits, the second visit finds a count of 1 and records (0,1).
      std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash> uses;
      for (const SemanticGlobalVariable* v : sf->transitively_referenced_globals) {
        if (!v->binding_point) continue;
        const ResourceBinding point = remapped(*v->binding_point);
        if (uses[point]++ != 0) collisions.insert(point);
      }
    }
  }
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  ProgramBuilder& b = destination;
  for (const AstVariable* variable : source.Module().global_variables()) {
    const auto* v = CastTo<AstVar>(variable);
    const AstAttribute* group = v ? FirstOf<AstGroupAttribute>(v->attributes()) : nullptr;
    const AstAttribute* binding = v ? FirstOf<AstBindingAttribute>(v->attributes()) : nullptr;
    // Anything that is not a var, or lacks either attribute, is left for the plain clone.
    if (!group || !binding) continue;
    const auto* sv = semantics.GetAs<SemanticGlobalVariable>(v);
    if (!sv || !sv->binding_point) continue;
    const ResourceBinding old_point = *sv->binding_point;
    ResourceBinding point = old_point;
    if (const auto found = config->new_binding_by_binding.find(old_point); found != config->new_binding_by_binding.end()) {
      point = found->second;
      clone.ReplaceNode(group, b.Create<AstGroupAttribute>(
                                   Source{}, b.Create<AstIntLiteral>(Source{}, point.group, IntSuffix::kNone)));
      clone.ReplaceNode(binding, b.Create<AstBindingAttribute>(
                                     Source{}, b.Create<AstIntLiteral>(Source{}, point.binding, IntSuffix::kNone)));
    }
    if (const auto found = config->new_access_by_binding.find(old_point); found != config->new_access_by_binding.end()) {
      // An error returns before CloneModule, so the result carries the diagnostic and no remapped
      // module.
      if (found->second == Access::kUndefined) {
        b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                 "invalid access mode (" + std::string(AccessName(found->second)) + ")", v->source());
        return ResolveTransformResult(std::move(destination));
      }
      if (sv->address_space != AddressSpace::kStorage) {
        b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                 "cannot apply an access mode to a variable in the address space " +
                                     std::string(AddressSpaceName(sv->address_space)),
                                 v->source());
        return ResolveTransformResult(std::move(destination));
      }
      const Access access = found->second;
      // The semantic type of a var is a reference, but its declaration has to spell the store
      // type.
      const ShaderType* store = TypeManager::UnwrapReference(sv->type);
      const bool waiver = collisions.count(point) != 0;
      // Access is part of the declaration itself, so the whole var is rebuilt. Cloning each
      // attribute through the context lets the group and binding replacements registered above
      // take effect here too.
      clone.Replace(v, [&clone, &b, v, store, access, waiver]() -> const AstNode* {
        // The copy does not go through the attribute list's edits: the waiver is added here.
        AttributeList attributes;
        if (waiver) attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
        for (const AstAttribute* a : v->attributes()) attributes.Push(clone.Clone(a));
        return b.Create<AstVar>(v->packed_source(), clone.Clone(v->name()), TypeExpressionFor(clone, store),
                                clone.Clone(v->address_space()), b.Expr(Source{}, AccessName(access)),
                                v->initializer() ? clone.Clone(v->initializer()) : nullptr, std::move(attributes));
      });
      // The rebuilt var already has its waiver, so the insertion below must not run for it.
      continue;
    }
    if (collisions.count(point)) {
      // The front element exists because group and binding attributes were both found above.
      clone.InsertBefore(v->attributes(), v->attributes().front(),
                         b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
    }
  }
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
