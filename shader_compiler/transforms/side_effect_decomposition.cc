/*
 * Works in two passes: HoistCandidateAnalysis reads the source program and decides, then
 * SideEffectDecomposer carries the decisions out during the copy. Collect walks an expression in
 * evaluation order and keeps a list of values already read that a later side effect could change;
 * meeting such an effect moves them into `to_hoist`. Decompose walks the same expressions in the
 * same order and builds new statements, which the hoister places. `statements` links the passes: a
 * statement absent from it is not decomposed, and if the set is empty the transform is skipped.
 */
#include "shader_compiler/transforms/side_effect_decomposition.h"

#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/transforms/pass_makers.h"
#include "shader_compiler/transforms/statement_hoister.h"

namespace shc {

namespace {

using PendingList = InlineVector<const AstExpression*, 8>;
using InsertList = InlineVector<const AstStatement*, 8>;

constexpr char kMissingNode[] = "missing node";
constexpr char kUnhandledClass[] = "unhandled node class: ";

bool IsLogical(const AstBinaryExpression* binary) {
  return binary->op() == BinaryOp::kLogicalAnd || binary->op() == BinaryOp::kLogicalOr;
}

// The analysis: which expressions must be hoisted, and which statements need rewriting.
struct HoistCandidateAnalysis {
  const SemanticTable& semantics;
  std::unordered_set<const AstExpression*> to_hoist;
  // Keeps the negative answers of HasSideEffects, since Collect asks about the same subtrees again
  // at each level.
  std::unordered_set<const AstExpression*> side_effect_free;
  std::unordered_set<const AstStatement*> statements;  // those with a hoist or a logical rewrite
  const AstStatement* statement = nullptr;              // the statement being walked

  bool HasSideEffects(const AstExpression* e);
  bool Collect(const AstExpression* e, PendingList& pending);
  // Called when a side effect is met: what was read before it must be copied. An empty list marks
  // nothing, so a plain `x = f();` causes no rewrite.
  void Flush(PendingList& pending) {
    if (!pending.empty() && statement) statements.insert(statement);
    for (const AstExpression* e : pending) to_hoist.insert(e);
    pending.Clear();
  }
  // What is still pending at the end has no side effect after it and stays in place; the root's
  // own answer is ignored for the same reason.
  void CollectRoot(const AstExpression* e) {
    PendingList pending;
    Collect(e, pending);
  }
};

bool HoistCandidateAnalysis::HasSideEffects(const AstExpression* e) {
  if (side_effect_free.contains(e)) return false;
  if (e == nullptr) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  bool result = false;
  if (const auto* call = CastTo<AstCallExpression>(e)) {
    // The flag in the semantic table answers for the call; its arguments are not walked here.
    const auto* value = semantics.GetAs<SemanticValueExpression>(call);
    return value && value->has_side_effects;
  } else if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
    result = HasSideEffects(binary->lhs()) || HasSideEffects(binary->rhs());
  } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
    result = HasSideEffects(index->object()) || HasSideEffects(index->index());
  } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
    result = HasSideEffects(member->object());
  } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
    result = HasSideEffects(bitcast->operand());
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    result = HasSideEffects(unary->operand());
  } else if (!IsInstanceOfAny<AstIdentifierExpression, AstLiteralExpression, AstPhonyExpression>(e)) {
    SHC_ICE() << kUnhandledClass << e->ClassName();
    return false;
  }
  if (!result) side_effect_free.insert(e);
  return result;
}

// Returns whether a side effect that comes later could still change the value of `e`; the caller
// then lists `e` itself or passes the answer up. Parts of `e` that may need a copy of their own
// are put on `pending` along the way, whatever the answer.
bool HoistCandidateAnalysis::Collect(const AstExpression* e, PendingList& pending) {
  if (e == nullptr) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* call = CastTo<AstCallExpression>(e)) {
    // Settles what the surrounding expression read before this call, since flushing `arguments`
    // never reaches the caller's list.
    if (HasSideEffects(call)) Flush(pending);
    // The arguments get a list of their own: what they leave pending is dropped.
    PendingList arguments;
    for (const AstExpression* argument : call->arguments()) {
      // Take `f(a, g(), b)` with variables `a` and `b` and a `g` that has side effects. Collecting
      // `g()` flushes `a`, then `g()` itself is added and flushed, while `b` is read after both
      // and stays: `let x = a; let y = g(); f(x, y, b)`.
      if (Collect(argument, arguments)) arguments.Push(argument);
      if (HasSideEffects(argument)) Flush(arguments);
    }
    // Even a call without side effects may have read a variable that a later one changes.
    return true;
  }
  if (const auto* identifier = CastTo<AstIdentifierExpression>(e)) {
    const auto* user = CastTo<SemanticVariableUser>(StripValueWrappers(semantics.GetAs<SemanticValueExpression>(identifier)));
    // A constant cannot change, and an identifier that names no variable has no value to copy.
    if (!user || user->value) return false;
    const SemanticVariable* variable = user->variable;
    // A read-only variable cannot be written by a later side effect, and WGSL does not let a `let`
    // hold a texture or sampler.
    return variable->access != Access::kRead && !IsInstanceOfAny<TextureType, SamplerType>(variable->type);
  }
  if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
    if (IsLogical(binary) && HasSideEffects(binary)) {
      if (statement) statements.insert(statement);
      // The operands' answers are dropped because Decompose stores the result in a new variable
      // that no later side effect touches. Both still share `pending`, so in `c + (a && f())` the
      // call flushes `c`.
      Collect(binary->lhs(), pending);
      Collect(binary->rhs(), pending);
      return false;
    }
    // Without side effects inside, the operation is offered as one candidate: `(a + b) * f()`
    // copies `a + b` into a single let, not two.
    if (!HasSideEffects(binary->lhs()) && !HasSideEffects(binary->rhs())) {
      const bool left = Collect(binary->lhs(), pending);
      const bool right = Collect(binary->rhs(), pending);
      return left || right;
    }
    // The operands are listed one by one, so the operation as a whole needs no copy. `a + f()`
    // ends with both operands hoisted; `f() + a` hoists only `f()` and leaves `a` pending for
    // whatever follows.
    for (const AstExpression* operand : {binary->lhs(), binary->rhs()}) {
      if (Collect(operand, pending)) pending.Push(operand);
      if (HasSideEffects(operand)) Flush(pending);
    }
    return false;
  }
  if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) return Collect(bitcast->operand(), pending);
  if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    const bool result = Collect(unary->operand(), pending);
    // Writing to memory does not change its address. In `&v[i]` the index is already pending, so
    // only `i` may need a copy.
    return unary->op() == UnaryOp::kAddressOf ? false : result;
  }
  if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
    bool result = Collect(index->object(), pending);
    // In `f()[i]` the call has to run before `i` is read, so it is hoisted at once; an element of
    // that copy can no longer change.
    if (result && HasSideEffects(index->object())) {
      pending.Push(index->object());
      Flush(pending);
      result = false;
    }
    if (index->index()) {
      // The index gets an entry of its own, so that a store target such as `v[i]` can stay a
      // reference while `i` is copied.
      if (Collect(index->index(), pending)) pending.Push(index->index());
      if (HasSideEffects(index->index())) Flush(pending);
    }
    return result;
  }
  if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
    const bool result = Collect(member->object(), pending);
    if (result && HasSideEffects(member->object())) {
      pending.Push(member->object());
      Flush(pending);
      return false;
    }
    return result;
  }
  if (IsInstanceOfAny<AstLiteralExpression, AstPhonyExpression>(e)) return false;
  SHC_ICE() << kUnhandledClass << e->ClassName();
  return false;
}

// The rewriting, while the program is copied.
struct SideEffectDecomposer {
  const SemanticTable& semantics;
  ProgramBuilder& b;
  CloneContext& clone;
  StatementHoister& hoister;
  std::unordered_set<const AstExpression*> to_hoist;
  std::unordered_set<const AstStatement*> statements;

  const AstExpression* Decompose(const AstExpression* e, InsertList& list);
  // Must run after the operands of `e` have been replaced: Clone picks those replacements up, so
  // the copy refers to the lets made earlier.
  const AstExpression* CloneOrHoist(const AstExpression* e, InsertList& list) {
    const AstExpression* copy = clone.Clone(e);
    if (!to_hoist.contains(e)) return copy;
    const Symbol name = b.Symbols().NewUniqueSymbol("");
    list.Push(pass::LetStatement(b, name, copy));
    return pass::Name(b, name);
  }
  // Decomposes `e`, the expression of `statement` evaluated at its place; the statements it needs
  // go just before that place.
  void DecomposeRoot(const AstStatement* statement, const AstExpression* e) {
    if (e == nullptr) return;
    InsertList list;
    const AstExpression* result = Decompose(e, list);
    const auto* semantic = semantics.GetAs<SemanticStatement>(statement);
    // The list is in evaluation order and is handed to the hoister in that order.
    for (const AstStatement* inserted : list) hoister.InsertBeforeStatement(semantic, inserted);
    clone.ReplaceNode(e, result);
  }
  void DecomposeStatement(const AstStatement* s);
};

const AstExpression* SideEffectDecomposer::Decompose(const AstExpression* e, InsertList& list) {
  if (e == nullptr) {
    SHC_ICE() << kMissingNode;
    return nullptr;
  }
  // Registers the rewritten operand for the Clone in CloneOrHoist; an absent operand is passed
  // over.
  auto child = [&](const AstExpression* operand) {
    if (operand) clone.ReplaceNode(operand, Decompose(operand, list));
  };
  if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
    const auto* left = semantics.GetAs<SemanticValueExpression>(binary->lhs());
    const auto* right = semantics.GetAs<SemanticValueExpression>(binary->rhs());
    if (IsLogical(binary) && ((left && left->has_side_effects) || (right && right->has_side_effects))) {
      const Symbol t = b.Symbols().NewUniqueSymbol("");
      // Decomposed into the outer list before `t` is declared, because the initializer of `t` may
      // use the lets this adds.
      const AstExpression* l = Decompose(binary->lhs(), list);
      list.Push(pass::VarStatement(b, t, nullptr, l));
      const AstExpression* condition =
          binary->op() == BinaryOp::kLogicalAnd ? static_cast<const AstExpression*>(pass::Name(b, t))
                                                : MakeNot(b, pass::Name(b, t));
      // The right side gets a list of its own that ends up inside the branch, so its lets and
      // calls run only when the left side has not decided the result.
      InsertList branch;
      const AstExpression* r = Decompose(binary->rhs(), branch);
      branch.Push(pass::Assign(b, pass::Name(b, t), r));
      StatementList body;
      for (const AstStatement* statement : branch) body.Push(statement);
      list.Push(MakeIf(b, condition, MakeBlock(b, std::move(body)), nullptr));
      // Returned without CloneOrHoist: Collect answers false for such an operation, so no caller
      // puts it on a pending list.
      return pass::Name(b, t);
    }
    child(binary->lhs());
    child(binary->rhs());
  } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
    child(index->object());
    child(index->index());
  } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
    child(member->object());
  } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
    child(bitcast->operand());
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    child(unary->operand());
  } else if (const auto* call = CastTo<AstCallExpression>(e)) {
    for (const AstExpression* argument : call->arguments()) child(argument);
  } else if (!IsInstanceOfAny<AstLiteralExpression, AstIdentifierExpression, AstPhonyExpression>(e)) {
    SHC_ICE() << kUnhandledClass << e->ClassName();
    return nullptr;
  }
  // Operands come before their parent, so when `i` and `v[i]` are both hoisted the list reads `let
  // x = i; let y = v[x];`.
  return CloneOrHoist(e, list);
}

// Rewrites only expressions the statement itself evaluates; statements in nested blocks are
// reached through the block callback in Apply. The kinds handled here match those Apply collects
// from, so a kind added to one place belongs in the other too.
void SideEffectDecomposer::DecomposeStatement(const AstStatement* s) {
  if (s == nullptr || !statements.contains(s)) return;
  if (const auto* assignment = CastTo<AstAssignmentStatement>(s)) {
    // Both sides share one list: the left side is evaluated first.
    InsertList list;
    const AstExpression* lhs = Decompose(assignment->lhs(), list);
    const AstExpression* rhs = Decompose(assignment->rhs(), list);
    const auto* semantic = semantics.GetAs<SemanticStatement>(s);
    for (const AstStatement* inserted : list) hoister.InsertBeforeStatement(semantic, inserted);
    clone.ReplaceNode(assignment->lhs(), lhs);
    clone.ReplaceNode(assignment->rhs(), rhs);
  } else if (const auto* call = CastTo<AstCallStatement>(s)) {
    DecomposeRoot(s, call->call());
  } else if (const auto* declaration = CastTo<AstVariableDeclStatement>(s)) {
    DecomposeRoot(s, declaration->variable()->initializer());
  } else if (const auto* branch = CastTo<AstIfStatement>(s)) {
    DecomposeRoot(s, branch->condition());
  } else if (const auto* loop = CastTo<AstWhileStatement>(s)) {
    DecomposeRoot(s, loop->condition());
  } else if (const auto* selection = CastTo<AstSwitchStatement>(s)) {
    DecomposeRoot(s, selection->selector());
  } else if (const auto* result = CastTo<AstReturnStatement>(s)) {
    DecomposeRoot(s, result->value());
  } else if (const auto* for_loop = CastTo<AstForLoopStatement>(s)) {
    DecomposeRoot(s, for_loop->condition());
  }
}

}  // namespace

TransformResult SideEffectDecomposition::Apply(const ShaderProgram& source, const TransformDataSet&,
                                               TransformDataSet&) const {
  HoistCandidateAnalysis analysis{source.Semantics(), {}, {}, {}, nullptr};
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* statement = CastTo<AstStatement>(source.NodeAt(i));
    if (!statement) continue;
    // Set before collecting, as Flush marks whichever statement is current. The node list is flat,
    // so nested statements get their own turn.
    analysis.statement = statement;
    if (const auto* assignment = CastTo<AstAssignmentStatement>(statement)) {
      // One list for both sides lets an effect on the right settle what the left has read: `v[i] =
      // f()` becomes `let x = i; v[x] = f();`. The left side's own answer is dropped, since it is
      // a place to write and not a value.
      PendingList pending;
      analysis.Collect(assignment->lhs(), pending);
      analysis.Collect(assignment->rhs(), pending);
    } else if (const auto* call = CastTo<AstCallStatement>(statement)) {
      analysis.CollectRoot(call->call());
    } else if (const auto* loop = CastTo<AstWhileStatement>(statement)) {
      analysis.CollectRoot(loop->condition());
    } else if (const auto* branch = CastTo<AstIfStatement>(statement)) {
      analysis.CollectRoot(branch->condition());
    } else if (const auto* selection = CastTo<AstSwitchStatement>(statement)) {
      analysis.CollectRoot(selection->selector());
    } else if (const auto* result = CastTo<AstReturnStatement>(statement)) {
      if (result->value()) analysis.CollectRoot(result->value());
    } else if (const auto* for_loop = CastTo<AstForLoopStatement>(statement)) {
      if (for_loop->condition()) analysis.CollectRoot(for_loop->condition());
    } else if (const auto* declaration = CastTo<AstVariableDeclStatement>(statement)) {
      if (declaration->variable()->initializer()) analysis.CollectRoot(declaration->variable()->initializer());
    }
  }
  // Nothing to reorder: the program stays as it is.
  if (analysis.statements.empty()) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  {
    // The callback uses the decomposer, which refers to the hoister, so both must live through
    // CloneModule; they are gone before the builder is moved.
    StatementHoister hoister(clone);
    SideEffectDecomposer decomposer{source.Semantics(), destination, clone, hoister, std::move(analysis.to_hoist),
                                    std::move(analysis.statements)};
    // Registers replacements and insertions for a block's statements before they are copied; the
    // null result then lets the ordinary copy of the block pick them up.
    clone.ReplaceAll<AstBlockStatement>([&decomposer](const AstBlockStatement* block) -> const AstNode* {
      for (const AstStatement* statement : block->statements()) {
        decomposer.DecomposeStatement(statement);
        // An else-if's condition is evaluated in its own branch: it is decomposed there.
        for (const auto* branch = CastTo<AstIfStatement>(statement); branch;
             branch = CastTo<AstIfStatement>(branch->else_statement())) {
          // The chain starts at `statement`, which is already decomposed; a second pass would
          // insert its new statements twice.
          if (branch != statement) decomposer.DecomposeStatement(branch);
        }
        // A for loop's initializer and continuing statement stand in no block's statement list, so
        // they are visited from the loop.
        if (const auto* loop = CastTo<AstForLoopStatement>(statement)) {
          decomposer.DecomposeStatement(loop->initializer());
          decomposer.DecomposeStatement(loop->continuing());
        }
      }
      return nullptr;
    });
    clone.CloneModule(source.Module());
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
