/*
 * Rewrites selected function bodies while copying the program into a new builder. Apply picks the
 * functions through ReturnsEarly and gives each its own FunctionRewrite, whose Walk and
 * ProcessBlock call each other down the statement tree and register replacements with one shared
 * CloneContext. Inner replacements must be registered before the enclosing statement is cloned, as
 * the clone picks them up. The new function body is picked up last, by the closing CloneModule.
 */
#include "shader_compiler/spirv_ast/passes/early_return.h"

#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

struct FunctionRewrite {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  const AstFunction* function;
  Symbol flag;
  Symbol value;  // invalid for a function without a return type
  // Selects how later statements are skipped: by a `break` inside a loop or switch, by `if
  // (!flag)` guards elsewhere.
  bool in_loop_or_switch = false;
  // A stack of lists being filled. Each open block owns the entries from its own base upward and
  // pops them before it ends, so the enclosing block finds its list on top again.
  std::vector<StatementList> lists;

  // A statement without semantic information counts as one that just falls through, so it is never
  // walked.
  StatementBehaviors BehaviorsOf(const AstStatement* statement) const {
    const auto* semantic = source.Semantics().GetAs<SemanticStatement>(statement);
    return semantic ? semantic->behaviors : kBehaviorNext;
  }
  bool MayReturn(const AstStatement* statement) const { return (BehaviorsOf(statement) & kBehaviorReturn) != 0; }

  const AstBlockStatement* Block(StatementList statements) {
    return b.Create<AstBlockStatement>(Source{}, std::move(statements), AttributeList{});
  }
  const AstStatement* If(const AstExpression* condition, StatementList body) {
    return b.Create<AstIfStatement>(Source{}, condition, Block(std::move(body)), nullptr, AttributeList{});
  }

  template <typename F>
  void InLoopOrSwitch(F&& walk) {
    // Restoring the saved value, not false, keeps the state right when an inner loop ends inside
    // an outer one.
    const bool saved = in_loop_or_switch;
    in_loop_or_switch = true;
    walk();
    in_loop_or_switch = saved;
  }

  void Walk(const AstStatement* statement) {
    if (!MayReturn(statement)) return;
    if (const auto* block = CastTo<AstBlockStatement>(statement)) {
      ProcessBlock(block, false);
    } else if (const auto* clause = CastTo<AstCaseStatement>(statement)) {
      Walk(clause->body());
    } else if (const auto* loop = CastTo<AstForLoopStatement>(statement)) {
      InLoopOrSwitch([&] { Walk(loop->body()); });
    } else if (const auto* if_statement = CastTo<AstIfStatement>(statement)) {
      Walk(if_statement->body());
      if (if_statement->else_statement()) Walk(if_statement->else_statement());
    } else if (const auto* loop = CastTo<AstLoopStatement>(statement)) {
      // WGSL bars a return from a continuing block, so walking the body is enough.
      InLoopOrSwitch([&] { Walk(loop->body()); });
    } else if (const auto* ret = CastTo<AstReturnStatement>(statement)) {
      // One statement becomes up to three, hence the block: in a loop, `return 2;` turns into `{
      // returned = true; return_value = 2; break; }`.
      StatementList replacement;
      replacement.Push(pass::Assign(b, pass::Name(b, flag), pass::Bool(b, true)));
      if (ret->value()) replacement.Push(pass::Assign(b, pass::Name(b, value), clone.Clone(ret->value())));
      if (in_loop_or_switch) replacement.Push(b.Create<AstBreakStatement>(Source{}));
      clone.ReplaceNode(ret, Block(std::move(replacement)));
    } else if (const auto* switch_statement = CastTo<AstSwitchStatement>(statement)) {
      InLoopOrSwitch([&] {
        for (const AstCaseStatement* clause : switch_statement->cases()) Walk(clause);
      });
    } else if (const auto* loop = CastTo<AstWhileStatement>(statement)) {
      InLoopOrSwitch([&] { Walk(loop->body()); });
    } else {
      SHC_ICE() << "the early-return rewrite has no rule for " << statement->ClassName();
    }
  }

  void ProcessBlock(const AstBlockStatement* block, bool function_body) {
    const size_t base = lists.size();
    lists.emplace_back();
    if (function_body) {
      // Without an initializer a WGSL variable starts at its zero value, so the flag begins as
      // false.
      lists.back().Push(pass::VarStatement(b, flag, pass::Name(b, "bool"), nullptr));
      if (function->return_type()) {
        lists.back().Push(pass::VarStatement(b, value, clone.Clone(function->return_type()), nullptr));
      }
    }
    for (const AstStatement* statement : block->statements()) {
      Walk(statement);
      lists.back().Push(clone.Clone(statement));
      if (!MayReturn(statement)) continue;
      if (!in_loop_or_switch) {
        // Whatever follows goes into a new list, which the loop below wraps in a guard.
        lists.emplace_back();
      } else if (IsInstanceOfAny<AstLoopStatement, AstForLoopStatement, AstWhileStatement, AstSwitchStatement>(statement)) {
        if (BehaviorsOf(statement) & kBehaviorNext) {
          StatementList body;
          body.Push(b.Create<AstBreakStatement>(Source{}));
          lists.back().Push(If(pass::Name(b, flag), std::move(body)));
        } else {
          // With no way to fall through, this point is reached only after a return, so the flag
          // needs no test.
          lists.back().Push(b.Create<AstBreakStatement>(Source{}));
        }
      }
    }
    // Folds from the last list inward. For `if (c) { return 1; } f(); return 2;` the third list is
    // empty and dropped, and the second, holding `f();` and the rewritten return, becomes `if
    // (!returned) { ... }` at the end of the first.
    while (lists.size() > base + 1) {
      StatementList guarded = std::move(lists.back());
      lists.pop_back();
      if (!guarded.empty()) lists.back().Push(If(pass::Unary(b, UnaryOp::kNot, pass::Name(b, flag)), std::move(guarded)));
    }
    if (function_body && function->return_type()) lists.back().Push(pass::Return(b, pass::Name(b, value)));
    StatementList statements = std::move(lists.back());
    lists.pop_back();
    clone.ReplaceNode(block, Block(std::move(statements)));
  }
};

// Whether a return stands anywhere but as the last statement of the function's body.
bool ReturnsEarly(const ShaderProgram& source, const AstFunction* function) {
  if (!function->body()) return false;
  const auto statements = function->body()->statements();
  for (size_t i = 0; i < statements.size(); ++i) {
    const auto* semantic = source.Semantics().GetAs<SemanticStatement>(statements[i]);
    // A return nested in a final `if` or block still counts as early; only a direct last statement
    // is exempt.
    const bool last_return = i + 1 == statements.size() && IsInstanceOf<AstReturnStatement>(statements[i]);
    if (!last_return && semantic && (semantic->behaviors & kBehaviorReturn)) return true;
  }
  return false;
}

}  // namespace

TransformResult EarlyReturnRewrite::Apply(const ShaderProgram& source, const TransformDataSet&,
                                          TransformDataSet&) const {
  std::vector<const AstFunction*> functions;
  for (const AstFunction* function : source.Module().functions()) {
    if (ReturnsEarly(source, function)) functions.push_back(function);
  }
  if (functions.empty()) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  for (const AstFunction* function : functions) {
    // The source's symbols are already copied, so the unique names cannot clash with them.
    FunctionRewrite rewrite{source, destination, clone, function, destination.Symbols().NewUniqueSymbol("returned"),
                            function->return_type() ? destination.Symbols().NewUniqueSymbol("return_value") : Symbol{}};
    rewrite.ProcessBlock(function->body(), true);
  }
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
