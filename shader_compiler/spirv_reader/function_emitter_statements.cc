// The function translator's open statement lists and the statements built after their place in a
// list is fixed.
#include <utility>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

// Keeps a stack of open statement lists and turns placeholder statements into real ones when a
// list is finished. A deferred statement takes its place in a list first, while its body is still
// being gathered in a block pushed above it. Finishing that inner block fills in the body, so it
// must be finished before the list that holds the placeholder.
const AstStatement* DeferredIfStatement::Build(ProgramBuilder& builder) const {
  const AstBlockStatement* then_block = builder.Create<AstBlockStatement>(packed_source(), body, AttributeList{});
  const AstStatement* else_statement = nullptr;
  // An else block is built when has_else is set, even if its body is empty, or when the body has
  // statements; otherwise the if gets a null else.
  if (has_else || !else_body.empty()) {
    else_statement = builder.Create<AstBlockStatement>(packed_source(), else_body, AttributeList{});
  }
  return builder.Create<AstIfStatement>(packed_source(), condition, then_block, else_statement, AttributeList{});
}

const AstStatement* DeferredSwitchStatement::Build(ProgramBuilder& builder) const {
  return builder.Create<AstSwitchStatement>(packed_source(), selector, cases, AttributeList{}, AttributeList{});
}

void SpirvFunctionEmitter::PushStatementBlock(const ControlConstructRecord* construct, uint32_t end_id,
                                              std::function<void(const StatementList&)> completion) {
  OpenStatementBlock& block = statement_stack_.Emplace();
  block.construct = construct;
  block.end_id = end_id;
  block.completion = std::move(completion);
}

void SpirvFunctionEmitter::AddStatement(const AstStatement* statement) {
  if (statement_stack_.empty()) {
    SHC_ICE() << "a statement added while no statement list is open";
    return;
  }
  statement_stack_.Back().statements.Push(statement);
}

void SpirvFunctionEmitter::DeferredOnEmptyStack() {
  SHC_ICE() << "a deferred statement added while no statement list is open";
}

void SpirvFunctionEmitter::PushGuardedBlock(const AstExpression* condition, uint32_t end_id) {
  const ControlConstructRecord* construct = statement_stack_.empty() ? nullptr : statement_stack_.Back().construct;
  // The guard joins the current list before the new block is opened; the other order would put the
  // if inside its own body.
  const DeferredIfStatement* guard = AddDeferredStatement<DeferredIfStatement>(condition);
  if (!guard) return;
  PushStatementBlock(construct, end_id, [guard](const StatementList& statements) { guard->body = statements; });
}

void SpirvFunctionEmitter::PushGuard(const std::string& guard_name, uint32_t end_id) {
  PushGuardedBlock(parser_.builder().Expr(PackedSource{}, guard_name), end_id);
}

void SpirvFunctionEmitter::PushTrueGuard(uint32_t end_id) {
  PushGuardedBlock(parser_.builder().Create<AstBoolLiteral>(PackedSource{}, true), end_id);
}

void SpirvFunctionEmitter::FinishStatementBlock(OpenStatementBlock& block) {
  if (block.finished) {
    SHC_ICE() << "a statement list finished twice";
    return;
  }
  ProgramBuilder& builder = parser_.builder();
  // Deferred statements are replaced in place, which keeps their order, and before the completion
  // runs, so the completion receives the built statements.
  for (const AstStatement*& statement : block.statements) {
    if (const auto* deferred = CastTo<DeferredStatement>(statement)) statement = deferred->Build(builder);
  }
  if (block.completion) block.completion(block.statements);
  block.finished = true;
}

}  // namespace shc
