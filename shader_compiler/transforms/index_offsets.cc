/*
 * Finds the variables and structure members that carry the vertex or instance index builtin,
 * declares a uniform buffer with one u32 for each of the two, and turns each read into a sum with
 * the matching buffer member. The first loop fills two maps from semantic node to buffer member
 * name, and two usage flags. A clone rule for expressions then looks values up in those maps while
 * the module is copied, so it has to be registered before CloneModule runs. The flags go to the
 * outputs for any program that is not skipped, even if no buffer was added.
 */
#include "shader_compiler/transforms/index_offsets.h"

#include <string>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/transforms/back_end_layouts.h"

namespace shc {

namespace {

// Takes the value from the semantic expression if the table has one, else parses the identifier's
// text. The exact-class test turns away classes derived from AstBuiltinAttribute; they give
// nullopt, as do other attributes.
std::optional<BuiltinValue> BuiltinOfAttribute(const SemanticTable& semantics, const AstAttribute* attribute) {
  const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
  if (!builtin || !IsExactClass<AstBuiltinAttribute>(attribute)) return std::nullopt;
  if (const auto* value = semantics.GetAs<SemanticBuiltinValueExpression>(builtin->expression())) return value->Value();
  const auto* name = CastTo<AstIdentifierExpression>(builtin->expression());
  if (!name) return std::nullopt;
  return ParseBuiltinValue(name->identifier()->symbol().name);
}

// The member to add for a builtin attribute list, or null.
const char* OffsetMemberOf(const SemanticTable& semantics, std::span<const AstAttribute* const> attributes,
                           bool& vertex, bool& instance) {
  // The first match ends the search. The flags are set here and not cleared, so they add up over
  // the calls for all declarations. An empty optional compares unequal to both builtins and needs
  // no test of its own.
  for (const AstAttribute* attribute : attributes) {
    const std::optional<BuiltinValue> value = BuiltinOfAttribute(semantics, attribute);
    if (value == BuiltinValue::kVertexIndex) {
      vertex = true;
      return kFirstVertexMember;
    }
    if (value == BuiltinValue::kInstanceIndex) {
      instance = true;
      return kFirstInstanceMember;
    }
  }
  return nullptr;
}

}  // namespace

TransformResult IndexOffsetRewrite::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                          TransformDataSet& outputs) const {
  bool any_vertex = false;
  // One vertex entry point is enough for the rewrite to run; it then covers the whole module, not
  // just that function.
  for (const AstFunction* f : source.Module().functions()) any_vertex = any_vertex || f->Stage() == PipelineStage::kVertex;
  if (!any_vertex) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  uint32_t group = 0;
  uint32_t binding = 0;
  if (const auto* config = FindTransformInput<IndexOffsetBinding>(inputs)) {
    group = config->group;
    binding = config->binding;
  }
  const SemanticTable& semantics = source.Semantics();
  // Keyed by semantic node, because the clone rule meets a use and gets from there to the variable
  // or member it refers to. The mapped text is one of the two constant member names, so nothing
  // here owns it.
  std::unordered_map<const SemanticNode*, const char*> variables;
  std::unordered_map<const SemanticNode*, const char*> members;
  bool vertex = false;
  bool instance = false;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    if (const auto* variable = CastTo<AstVariable>(node); variable && !variable->attributes().empty()) {
      if (const char* member = OffsetMemberOf(semantics, variable->attributes(), vertex, instance)) {
        if (const SemanticNode* sv = semantics.Get(variable)) variables[sv] = member;
      }
    } else if (const auto* member = CastTo<AstStructMember>(node); member && !member->attributes().empty()) {
      if (const char* name = OffsetMemberOf(semantics, member->attributes(), vertex, instance)) {
        if (const SemanticNode* sm = semantics.Get(member)) members[sm] = name;
      }
    }
  }
  if (vertex || instance) {
    ProgramBuilder& b = destination;
    const Symbol structure = b.Symbols().NewUniqueSymbol("");
    StructMemberList list;
    // Both members are declared even if only one builtin is read, so the layout stays the same:
    // the vertex offset at byte 0, the instance offset at byte 4.
    for (const char* name : {kFirstVertexMember, kFirstInstanceMember}) {
      list.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, name), b.Expr(Source{}, "u32"), AttributeList{}));
    }
    b.Module().AddTypeDecl(b.Create<AstStruct>(Source{}, MakeIdentifier(b, structure), std::move(list), AttributeList{}));
    const Symbol buffer = b.Symbols().NewUniqueSymbol("");
    AttributeList attributes;
    attributes.Push(b.Create<AstBindingAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, binding, IntSuffix::kNone)));
    attributes.Push(b.Create<AstGroupAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, group, IntSuffix::kNone)));
    // The back end's own buffer: its binding lives beside the shader's, not among them.
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
    b.Module().AddGlobalVariable(b.Create<AstVar>(Source{}, MakeIdentifier(b, buffer), NameExpression(b, structure),
                                                  b.Expr(Source{}, "uniform"), nullptr, nullptr, std::move(attributes)));
    // The copy inside the sum goes through the class rule again: it is left alone then.
    auto copying = std::make_shared<std::unordered_set<const AstNode*>>();
    // The maps are captured by value. The set sits behind a shared_ptr so that copies of this rule
    // share their marks, and so that the lambda, which is not mutable, can change it.
    clone.ReplaceAll<AstExpression>([&clone, &semantics, variables, members, buffer,
                                     copying](const AstExpression* n) -> const AstNode* {
      const auto* e = semantics.GetAs<SemanticValueExpression>(n);
      if (!e || copying->count(n)) return nullptr;
      const char* member = nullptr;
      const SemanticValueExpression* u = StripValueWrappers(e);
      if (const auto* user = CastTo<SemanticVariableUser>(u); user && IsExactClass<SemanticVariableUser>(u)) {
        const auto found = variables.find(user->variable);
        if (found != variables.end()) member = found->second;
      }
      // A value that is not a marked variable may still read a marked member, as in `input.index`;
      // then the whole access, not just its object, gets the offset.
      if (!member) {
        if (const auto* access = CastTo<SemanticStructMemberAccess>(u)) {
          const auto found = members.find(static_cast<const SemanticNode*>(access->member));
          if (found != members.end()) member = found->second;
        }
      }
      if (!member) return nullptr;
      ProgramBuilder& b = *clone.destination();
      const AstExpression* offset =
          b.Create<AstMemberAccessorExpression>(Source{}, NameExpression(b, buffer), b.Ident(Source{}, member));
      // For a read `v` and a buffer `B` the result is `v + B.<member>`. The mark covers just this
      // one copy: once it is erased, another copy of the same node gets its offset again.
      copying->insert(n);
      const AstExpression* copy = clone.CloneSkippingOwnRule(n);
      copying->erase(n);
      return b.Create<AstBinaryExpression>(Source{}, BinaryOp::kAdd, copy, offset);
    });
  }
  // The record is written ahead of the copy and the resolve, so it is present whatever their
  // result.
  outputs.Emplace<IndexOffsetUsage>(vertex, instance);
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
