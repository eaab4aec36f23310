/*
 * Collects the structure members and compute parameters that carry the num_workgroups builtin,
 * removes them from the copy and turns the values read from them into accesses to a new uniform
 * buffer. Structures are scanned first, because a parameter also goes when its structure type has
 * lost its last member. The scan can end in a skip or a configuration error before any builder
 * exists. After that the removals and the expression rule are registered on the clone context, and
 * they take effect when the module is cloned.
 */
#include "shader_compiler/transforms/num_workgroups_from_uniform.h"

#include <memory>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

// The first builtin attribute whose expression can be read decides the answer; a list without one
// gives false. The semantic value comes first, and the identifier's text is parsed only where the
// table holds none.
bool IsNumWorkgroups(const SemanticTable& semantics, std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* attribute : attributes) {
    const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
    if (!builtin || !IsExactClass<AstBuiltinAttribute>(attribute)) continue;
    if (const auto* value = semantics.GetAs<SemanticBuiltinValueExpression>(builtin->expression()))
      return value->Value() == BuiltinValue::kNumWorkgroups;
    if (const auto* name = CastTo<AstIdentifierExpression>(builtin->expression()))
      return ParseBuiltinValue(name->identifier()->symbol().name) == BuiltinValue::kNumWorkgroups;
  }
  return false;
}

}  // namespace

TransformResult NumWorkgroupsFromUniform::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  // The structures with the builtin among their members, and those left empty without it.
  std::unordered_set<const SemanticNode*> members;
  // Kept by name, since the parameter scan below knows a structure type only by the identifier
  // written there.
  std::unordered_set<uint32_t> emptied;  // symbol ids
  std::vector<std::pair<const AstStruct*, const AstStructMember*>> removed_members;
  for (const AstTypeDecl* decl : source.Module().type_decls()) {
    const auto* structure = CastTo<AstStruct>(decl);
    if (!structure) continue;
    size_t count = 0;
    for (const AstStructMember* member : structure->members()) {
      if (!IsNumWorkgroups(semantics, member->attributes())) continue;
      ++count;
      if (const SemanticNode* sm = semantics.Get(member)) members.insert(sm);
      removed_members.emplace_back(structure, member);
    }
    // Counts as emptied only if the builtin was all it held: with three members and one removed,
    // the structure stays with two. The test for zero keeps out a structure that had no members
    // from the start, where 0 == 0 would match.
    if (count != 0 && count == structure->members().size()) emptied.insert(structure->name()->symbol().id);
  }
  std::unordered_set<const SemanticNode*> parameters;
  std::vector<std::pair<const AstFunction*, const AstParameter*>> removed_parameters;
  for (const AstFunction* f : source.Module().functions()) {
    // Parameters of plain functions and of other stages are passed over; a structure member is
    // collected whoever uses it.
    if (f->Stage() != PipelineStage::kCompute) continue;
    for (const AstParameter* parameter : f->parameters()) {
      // Null when the type is not written as an identifier; such a parameter can go only through
      // its own attribute.
      const auto* type = CastTo<AstIdentifierExpression>(parameter->type());
      if (IsNumWorkgroups(semantics, parameter->attributes())) {
        if (const SemanticNode* sv = semantics.Get(parameter)) parameters.insert(sv);
        removed_parameters.emplace_back(f, parameter);
      } else if (type && emptied.count(type->identifier()->symbol().id)) {
        // Not added to `parameters`: reads through this parameter name a member, so the rule finds
        // them in `members`.
        removed_parameters.emplace_back(f, parameter);
      }
    }
  }
  if (members.empty() && parameters.empty()) return TransformResult::Skip();
  // Asked for after the skip, so a program without the builtin needs no NumWorkgroupsBinding.
  const auto* config = FindTransformInput<NumWorkgroupsBinding>(inputs);
  if (!config) return MissingTransformConfiguration("NumWorkgroupsFromUniform", "NumWorkgroupsBinding");

  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  ProgramBuilder& b = destination;
  const Symbol structure = b.Symbols().NewUniqueSymbol("");
  StructMemberList list;
  list.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, kNumWorkgroupsMember), b.Expr(Source{}, "vec3u"),
                                      AttributeList{}));
  b.Module().AddTypeDecl(b.Create<AstStruct>(Source{}, MakeIdentifier(b, structure), std::move(list), AttributeList{}));
  const Symbol buffer = b.Symbols().NewUniqueSymbol("");
  AttributeList attributes;
  attributes.Push(b.Create<AstBindingAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, config->binding, IntSuffix::kNone)));
  attributes.Push(b.Create<AstGroupAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, config->group, IntSuffix::kNone)));
  // The back end's own buffer: its binding lives beside the shader's, not among them.
  attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
  b.Module().AddGlobalVariable(b.Create<AstVar>(Source{}, MakeIdentifier(b, buffer), NameExpression(b, structure),
                                                b.Expr(Source{}, "uniform"), nullptr, nullptr, std::move(attributes)));
  // Removals and the rule below belong together. Without the rule, the copy would still read a
  // parameter or member that is no longer declared.
  for (const auto& [owner, member] : removed_members) clone.Remove(owner->members(), member);
  for (const auto& [function, parameter] : removed_parameters) clone.Remove(function->parameters(), parameter);
  // WGSL has no structures without members, so the declaration goes as well.
  for (const AstTypeDecl* decl : source.Module().type_decls())
    if (emptied.count(decl->name()->symbol().id)) clone.Remove(CloneContext::GlobalList(source.Module()), decl);
  clone.ReplaceAll<AstExpression>([&semantics, parameters, members, buffer, &clone](const AstExpression* n) -> const AstNode* {
    const auto* e = semantics.GetAs<SemanticValueExpression>(n);
    if (!e) return nullptr;
    const SemanticValueExpression* u = StripValueWrappers(e);
    bool read = false;
    if (const auto* user = CastTo<SemanticVariableUser>(u); user && IsExactClass<SemanticVariableUser>(u))
      read = parameters.count(user->variable) != 0;
    if (!read) {
      if (const auto* access = CastTo<SemanticStructMemberAccess>(u))
        read = members.count(static_cast<const SemanticNode*>(access->member)) != 0;
    }
    // Null leaves the expression to the ordinary copy.
    if (!read) return nullptr;
    ProgramBuilder& b = *clone.destination();
    // The original expression is not cloned into the result. For `input.groups` that drops the use
    // of `input` too, which is what allows its parameter to be removed.
    return b.Create<AstMemberAccessorExpression>(Source{}, NameExpression(b, buffer), b.Ident(Source{}, kNumWorkgroupsMember));
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
