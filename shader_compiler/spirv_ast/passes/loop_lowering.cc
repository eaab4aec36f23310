/*
 * Turns `for` and `while` statements into plain `loop` statements as the program is cloned. Both
 * passes skip a program without their kind of loop; otherwise they register a replacement rule,
 * which must precede CloneModule, and build the new loop through GuardedLoop. The `for` pass adds
 * a block around the loop when there is an initializer.
 */
#include "shader_compiler/spirv_ast/passes/loop_lowering.h"

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

template <typename T>
bool Contains(const ShaderProgram& source) {
  // Scans all nodes of the program, so a loop at any nesting depth is found before a builder is
  // set up.
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    if (IsExactClass<T>(source.NodeAt(i))) return true;
  }
  return false;
}

const AstBlockStatement* Block(ProgramBuilder& b, StatementList statements) {
  return b.Create<AstBlockStatement>(Source{}, std::move(statements), AttributeList{});
}

// `if (!(condition)) { break; }`
const AstStatement* BreakUnless(ProgramBuilder& b, const AstExpression* condition) {
  StatementList body;
  body.Push(b.Create<AstBreakStatement>(Source{}));
  return b.Create<AstIfStatement>(Source{}, pass::Unary(b, UnaryOp::kNot, condition), Block(b, std::move(body)),
                                  nullptr, AttributeList{});
}

// A loop of `condition` (may be null) guarding a copy of `body`, with `continuing` (may be null).
const AstLoopStatement* GuardedLoop(ProgramBuilder& b, CloneContext& clone, const AstExpression* condition,
                                    const AstBlockStatement* body, const AstStatement* continuing) {
  StatementList statements;
  // As the first statement of the body, the test runs before each iteration, including the first.
  // With no condition, the loop ends only through the body's own exits.
  if (condition) statements.Push(BreakUnless(b, clone.Clone(condition)));
  // Cloning statement by statement puts the body beside the test in one block and applies the
  // replacement rule to nested loops too.
  for (const AstStatement* statement : body->statements()) statements.Push(clone.Clone(statement));
  const AstBlockStatement* continuing_block = nullptr;
  // In a continuing block the step also runs after a `continue` in the body, which would jump past
  // it if it were simply the last statement.
  if (continuing) {
    StatementList continuing_statements;
    continuing_statements.Push(clone.Clone(continuing));
    continuing_block = Block(b, std::move(continuing_statements));
  }
  return b.Create<AstLoopStatement>(Source{}, Block(b, std::move(statements)), continuing_block, AttributeList{});
}

}  // namespace

TransformResult LowerForLoops::Apply(const ShaderProgram& source, const TransformDataSet&, TransformDataSet&) const {
  if (!Contains<AstForLoopStatement>(source)) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  clone.ReplaceAll<AstForLoopStatement>([&](const AstForLoopStatement* loop) -> const AstNode* {
    // For example, `for (var i = 0; i < 3; i++) { f(i); }` becomes `{ var i = 0; loop { if (!(i <
    // 3)) { break; } f(i); continuing { i++; } } }`.
    const AstLoopStatement* lowered = GuardedLoop(destination, clone, loop->condition(), loop->body(), loop->continuing());
    if (!loop->initializer()) return lowered;
    // The block keeps the initializer's declaration local to the loop.
    StatementList statements;
    statements.Push(clone.Clone(loop->initializer()));
    statements.Push(lowered);
    return Block(destination, std::move(statements));
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

TransformResult WhileToLoopRewrite::Apply(const ShaderProgram& source, const TransformDataSet&,
                                          TransformDataSet&) const {
  if (!Contains<AstWhileStatement>(source)) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  clone.ReplaceAll<AstWhileStatement>([&](const AstWhileStatement* loop) -> const AstNode* {
    // A `while` has no step, so a `continue` goes straight back to the test at the top.
    return GuardedLoop(destination, clone, loop->condition(), loop->body(), nullptr);
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
