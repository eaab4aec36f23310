/*
 * Rewrites read-modify-write statements into plain assignments on a clone of the program. Apply
 * scans the nodes first and skips the pass when there is nothing to expand. Otherwise each such
 * statement goes to ExpandToAssignment, which chooses how the left operand can be written twice,
 * has the lets it needs inserted ahead of the statement and registers the new assignment as the
 * statement's replacement. The module itself is copied last, by CloneModule, so each insertion and
 * replacement must be registered on the shared clone context before that call.
 */
#include "shader_compiler/transforms/compound_assignment_expansion.h"

#include <functional>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/transforms/pass_makers.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

struct CompoundState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  StatementHoister hoister;
};

// Builds a fresh expression for the left operand at each call.
using LeftOperandBuilder = std::function<const AstExpression*()>;

// Looks through a reference, so a vector variable and a vector value both count.
bool ObjectIsVector(const CompoundState& s, const AstAccessorExpression* accessor) {
  const auto* object = s.source.Semantics().GetAs<SemanticValueExpression>(accessor->object());
  return object && IsInstanceOf<VectorType>(TypeManager::UnwrapReference(object->type));
}

// `let <fresh> = value;` before `statement`; the let's name.
Symbol SaveInLet(CompoundState& s, const SemanticStatement* statement, const AstExpression* value) {
  const Symbol name = s.b.Symbols().NewUniqueSymbol("");
  s.hoister.InsertBeforeStatement(statement, pass::LetStatement(s.b, name, value));
  return name;
}

// Saves the indices with side effects on the way to `left` in lets, root first (the order they are
// evaluated in), and names the lets in their place. The writers print a pointer let as the memory
// view it was made from, at each use: an index with side effects would run at each of them.
void SaveIndicesWithSideEffects(CompoundState& s, const SemanticStatement* statement, const AstExpression* left) {
  // The walk starts at the outermost accessor: for `a[i()][j()]` it finds j() first and i()
  // second, and the loop below runs backwards to emit i() before j(). Unary operators are passed
  // through to reach the indices under a dereference such as `(*p)[k()]`.
  InlineVector<const AstExpression*, 8> indices;
  for (const AstExpression* e = left; e;) {
    if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
      const auto* value = s.source.Semantics().GetAs<SemanticValueExpression>(index->index());
      if (value && value->has_side_effects) indices.Push(index->index());
      e = index->object();
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
      e = member->object();
    } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
      e = unary->operand();
    } else {
      break;
    }
  }
  for (size_t i = indices.size(); i-- > 0;) {
    // The index is cloned before its replacement is registered: the let needs the real expression,
    // and later clones of the left operand then get the let's name.
    const Symbol name = SaveInLet(s, statement, s.clone.Clone(indices[i]));
    s.clone.ReplaceNode(indices[i], pass::Name(s.b, name));
  }
}

void ExpandToAssignment(CompoundState& s, const AstStatement* statement, const AstExpression* left,
                        const AstExpression* right, BinaryOp op) {
  const auto* semantic = s.source.Semantics().GetAs<SemanticStatement>(statement);
  ProgramBuilder& b = s.b;
  LeftOperandBuilder operand;
  const auto* member = CastTo<AstMemberAccessorExpression>(left);
  const auto* index = CastTo<AstIndexAccessorExpression>(left);
  if (IsExactClass<AstIdentifierExpression>(left) || (member && IsExactClass<AstIdentifierExpression>(member->object()))) {
    operand = [&s, left] { return s.clone.Clone(left); };
    SaveIndicesWithSideEffects(s, semantic, left);
  } else if (index && ObjectIsVector(s, index)) {
    SaveIndicesWithSideEffects(s, semantic, index->object());
    // `v[f()] += 2` becomes `let p = &v; let k = f(); (*p)[k] = (*p)[k] + 2;`. The index is saved
    // even without side effects, after the pointer, so the object is still evaluated before it.
    const Symbol pointer = SaveInLet(s, semantic, pass::AddressOf(b, s.clone.Clone(index->object())));
    const Symbol saved_index = SaveInLet(s, semantic, s.clone.Clone(index->index()));
    operand = [&b, pointer, saved_index] {
      return pass::Index(b, pass::Deref(b, pass::Name(b, pointer)), pass::Name(b, saved_index));
    };
  } else if (member && ObjectIsVector(s, member)) {
    SaveIndicesWithSideEffects(s, semantic, member->object());
    const Symbol pointer = SaveInLet(s, semantic, pass::AddressOf(b, s.clone.Clone(member->object())));
    operand = [&s, pointer, member] {
      return s.b.Create<AstMemberAccessorExpression>(Source{}, pass::Deref(s.b, pass::Name(s.b, pointer)),
                                                     s.clone.Clone(member->member()));
    };
  } else {
    SaveIndicesWithSideEffects(s, semantic, left);
    // `a[f()] += 2` becomes `let k = f(); let p = &a[k]; *p = *p + 2;`.
    const Symbol pointer = SaveInLet(s, semantic, pass::AddressOf(b, s.clone.Clone(left)));
    operand = [&b, pointer] { return pass::Deref(b, pass::Name(b, pointer)); };
  }
  // The right operand enters as one subtree, so `a *= b + c` multiplies a by the whole sum.
  const AstExpression* value = pass::Binary(b, op, operand(), right);
  const AstStatement* assignment = pass::Assign(b, operand(), value);
  s.clone.ReplaceNode(statement, assignment);
}

}  // namespace

TransformResult CompoundAssignmentExpansion::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                   TransformDataSet&) const {
  bool found = false;
  for (size_t i = 0; i < source.NodeCount() && !found; ++i) {
    found = IsInstanceOfAny<AstCompoundAssignmentStatement, AstIncrementDecrementStatement>(source.NodeAt(i));
  }
  if (!found) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  {
    // The state holds the hoister and must live until CloneModule has run, which is why that call
    // is inside this scope.
    CompoundState s{source, destination, clone, StatementHoister(clone)};
    for (size_t i = 0; i < source.NodeCount(); ++i) {
      const AstNode* node = source.NodeAt(i);
      if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(node)) {
        ExpandToAssignment(s, compound, compound->lhs(), clone.Clone(compound->rhs()), compound->op());
      } else if (const auto* step = CastTo<AstIncrementDecrementStatement>(node)) {
        ExpandToAssignment(s, step, step->lhs(), pass::Int(destination, 1),
                           step->increment() ? BinaryOp::kAdd : BinaryOp::kSubtract);
      }
    }
    clone.CloneModule(source.Module());
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
