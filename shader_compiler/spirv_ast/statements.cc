// Statements: blocks, assignments, declarations, break, break-if, continue, discard, and the
// structured if, switch and loop constructs with return.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// The text both the break-if and the loop emitter give a missing back edge.
constexpr char kNoBackEdge[] = "a loop without its pending back edge";

// The scope keeps composites built in this block from being reused after it, where the block may
// not have run. It is popped on failure too, so pushes and pops stay paired.
bool EmitStatements(SpirvAstBuilder& builder, const AstBlockStatement* block) {
  PushSpirvScope(builder);
  const bool ok = EmitSpirvStatementList(builder, block->statements());
  PopSpirvScope(builder);
  return ok;
}

// Starts a new basic block. The previous block must already have its terminator, and
// `current_label` changes only once the label has been written.
bool OpenBlock(SpirvAstBuilder& builder, uint32_t label) {
  if (!PushSpirvFunctionInstruction(builder, 248, {label})) return false;
  builder.current_label = label;
  return true;
}

// A block takes exactly one terminator, so one that has already ended is left alone and counts as
// success. In `if (c) { return; }` the arm ends with the return and gets no branch to the merge
// block.
bool BranchIfOpen(SpirvAstBuilder& builder, uint32_t target) {
  return !IsSpirvBlockOpen(builder) || PushSpirvFunctionInstruction(builder, 249, {target});
}

// Assigning to the phony target still evaluates the right side for its effects, but stores
// nothing. Otherwise the target's pointer is computed before the value, so in `a[f()] = g()` the
// call to `f` comes first.
bool EmitAssignment(SpirvAstBuilder& builder, const AstAssignmentStatement* statement) {
  if (IsInstanceOf<AstPhonyExpression>(statement->lhs())) return EmitSpirvExpression(builder, statement->rhs()) != 0;
  const uint32_t pointer = EmitSpirvExpression(builder, statement->lhs());
  if (pointer == 0) return false;
  const uint32_t value = EmitSpirvExpression(builder, statement->rhs());
  if (value == 0) return false;
  return EmitSpirvStore(builder, pointer, value);
}

// Loops and switches both push their merge label, so the top entry belongs to the innermost of
// either: a break in a switch inside a loop leaves only the switch.
bool EmitBreak(SpirvAstBuilder& builder) {
  if (builder.merge_stack.empty()) {
    SHC_ICE() << "a break outside every loop and switch";
    return false;
  }
  return PushSpirvFunctionInstruction(builder, 249, {builder.merge_stack.back()});
}

// Only loops push here, so a continue inside a switch passes over it to the enclosing loop.
bool EmitContinue(SpirvAstBuilder& builder) {
  if (builder.continue_stack.empty()) {
    SHC_ICE() << "a continue outside every loop";
    return false;
  }
  return PushSpirvFunctionInstruction(builder, 249, {builder.continue_stack.back()});
}

// Writes the condition into the continuing block but no branch. It replaces the pending back edge,
// which EmitLoop writes once the continuing statements are done.
bool EmitBreakIf(SpirvAstBuilder& builder, const AstBreakIfStatement* statement) {
  if (builder.back_edge_stack.empty() || builder.loop_stack.empty()) {
    SHC_ICE() << kNoBackEdge;
    return false;
  }
  const uint32_t condition = EmitSpirvExpression(builder, statement->condition());
  if (condition == 0) return false;
  const SpirvLoopEntry& loop = builder.loop_stack.back();
  // The first label is taken when the condition is true: true leaves through the merge block,
  // false starts the next iteration at the header.
  builder.back_edge_stack.back() = SpirvInstruction(250, {condition, loop.merge_label, loop.header_label});
  return true;
}

bool EmitVariableDecl(SpirvAstBuilder& builder, const AstVariableDeclStatement* statement) {
  const AstVariable* declaration = statement->variable();
  if (IsInstanceOf<AstConst>(declaration)) return true;
  const auto* variable = builder.semantics.GetAs<SemanticVariable>(declaration);
  if (!variable) {
    SHC_ICE() << "a local declaration without semantic information";
    return false;
  }
  // Zero stands for "no initializer" from here on; a failed initializer also yields zero, but
  // returns at once and never reaches the code below.
  uint32_t initializer = 0;
  if (declaration->initializer()) {
    initializer = EmitSpirvExpression(builder, declaration->initializer());
    if (initializer == 0) return false;
  }
  if (IsInstanceOf<AstLet>(declaration)) {
    if (initializer == 0) {
      SHC_ICE() << "a let without initializer";
      return false;
    }
    // A let needs no memory: its name is bound directly to the id of the computed value. If that
    // id already has an entry in `variables_by_id`, the newer let replaces it.
    builder.variable_ids[variable] = initializer;
    builder.variables_by_id[initializer] = variable;
    return true;
  }
  const uint32_t id = builder.TakeId();
  const uint32_t type_id =
      EmitSpirvTypeFromAst(builder, builder.types.Reference(AddressSpace::kFunction, variable->type, variable->access));
  if (type_id == 0) return false;
  builder.module.PushDebug(5, {id, SymbolName(declaration->name()->symbol())});
  const uint32_t null = EmitSpirvNullConstant(builder, variable->type);
  if (null == 0) return false;
  // SPIR-V accepts only constants or module-scope variables as a variable's own initializer, so
  // the declaration carries a null constant and the written initializer, which may be a run-time
  // value, follows as a store.
  PushSpirvFunctionVariable(builder, {type_id, id, 7u, null});
  if (initializer != 0 && !EmitSpirvStore(builder, id, initializer)) return false;
  builder.variable_ids[variable] = id;
  builder.variables_by_id[id] = variable;
  return true;
}

// The condition goes into the current block, then each arm gets a block of its own. On success the
// merge block is left open for whatever follows the if.
bool EmitIf(SpirvAstBuilder& builder, const AstExpression* condition_expression, const AstBlockStatement* body,
            const AstStatement* else_statement) {
  const uint32_t condition = EmitSpirvExpression(builder, condition_expression);
  if (condition == 0) return false;
  const uint32_t merge = builder.TakeId();
  // The merge instruction must stand directly before the branch that ends the block, so the
  // condition is complete by now. Taking ids in between only reserves numbers and writes nothing.
  if (!PushSpirvFunctionInstruction(builder, 247, {merge, 0u})) return false;
  const uint32_t true_label = builder.TakeId();
  // Without an else, a false condition goes straight to the merge block.
  const uint32_t false_label = else_statement ? builder.TakeId() : merge;
  if (!PushSpirvFunctionInstruction(builder, 250, {condition, true_label, false_label})) return false;
  if (!OpenBlock(builder, true_label) || !EmitStatements(builder, body) || !BranchIfOpen(builder, merge)) return false;
  if (else_statement) {
    if (!OpenBlock(builder, false_label)) return false;
    bool ok = false;
    if (const auto* block = CastTo<AstBlockStatement>(else_statement)) {
      ok = EmitStatements(builder, block);
    } else if (const auto* nested = CastTo<AstIfStatement>(else_statement)) {
      // The nested if has its own merge block and leaves it open; the branch below then joins it
      // to the outer merge. For `if a {} else if b {}` the inner merge block holds just that
      // branch.
      ok = EmitIf(builder, nested->condition(), nested->body(), nested->else_statement());
    } else {
      SHC_ICE() << "an else that is no block and no if: " << else_statement->ClassName();
    }
    if (!ok || !BranchIfOpen(builder, merge)) return false;
  }
  // Opened even when both arms return, because the merge instruction has already named this label
  // and it must exist.
  return OpenBlock(builder, merge);
}

// Labels are chosen for all clauses first, since the switch instruction lists every target before
// any body is written. For `case 1, 2` with label A and a default clause with label D, the
// operands are selector, D, 1, A, 2, A. A body that is still open at its end branches to the merge
// block, so clauses do not fall through.
bool EmitSwitch(SpirvAstBuilder& builder, const AstSwitchStatement* statement) {
  const uint32_t merge = builder.TakeId();
  builder.merge_stack.push_back(merge);
  const uint32_t selector = EmitSpirvExpression(builder, statement->selector());
  if (selector == 0) return false;
  const uint32_t default_label = builder.TakeId();
  SpirvOperands operands{selector, default_label};
  std::vector<uint32_t> labels;
  bool has_default = false;
  for (const AstCaseStatement* clause : statement->cases()) {
    const bool is_default = clause->ContainsDefault();
    has_default = has_default || is_default;
    // A clause that lists default among other selectors shares the default label, so in `case 3,
    // default` the literal 3 is paired with that label as well.
    const uint32_t label = is_default ? default_label : builder.TakeId();
    // Pushed before the early `continue` below, so `labels[i]` matches `cases[i]` for every
    // clause.
    labels.push_back(label);
    const auto* semantic = builder.semantics.GetAs<SemanticCaseStatement>(clause);
    if (!semantic) {
      SHC_ICE() << "a case clause without semantic information";
      return false;
    }
    if (clause->selectors().size() == 1 && is_default) continue;
    for (const SemanticCaseSelector* selector_value : semantic->selectors) {
      const auto* scalar = CastTo<ScalarValue>(selector_value->value);
      // A selector without a scalar value adds no literal; the default label in the operands
      // already covers default.
      if (!scalar) continue;
      // Each literal takes one 32-bit word; higher bits are dropped.
      AppendSpirvId(operands, static_cast<uint32_t>(scalar->bits()));
      AppendSpirvId(operands, label);
    }
  }
  if (!PushSpirvFunctionInstruction(builder, 247, {merge, 0u}) ||
      !PushSpirvFunctionInstruction(builder, 251, std::move(operands))) {
    return false;
  }
  const auto cases = statement->cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!OpenBlock(builder, labels[i]) || !EmitStatements(builder, cases[i]->body()) || !BranchIfOpen(builder, merge)) {
      return false;
    }
  }
  // The switch instruction names a default target in every case, so without a default clause that
  // label still needs a block, which only branches on to the merge block.
  if (!has_default) {
    if (!OpenBlock(builder, default_label) || !PushSpirvFunctionInstruction(builder, 249, {merge})) return false;
  }
  // Popped before the code after the switch is written, so a later break finds the enclosing
  // construct again.
  builder.merge_stack.pop_back();
  return OpenBlock(builder, merge);
}

// Writes the blocks in the order header, body, continuing block, merge block. The merge and
// continue labels and the pending back edge are stacked before the body, so nested break, continue
// and break-if statements find their targets, and are removed only after the back edge is written.
bool EmitLoop(SpirvAstBuilder& builder, const AstLoopStatement* statement) {
  const uint32_t header = builder.TakeId();
  // The header has to be a block of its own, because the back edge returns to it and must not
  // repeat the code that precedes the loop.
  if (!PushSpirvFunctionInstruction(builder, 249, {header}) || !OpenBlock(builder, header)) return false;
  const uint32_t merge = builder.TakeId();
  const uint32_t continue_label = builder.TakeId();
  const uint32_t body = builder.TakeId();
  if (!PushSpirvFunctionInstruction(builder, 246, {merge, continue_label, 0u})) return false;
  builder.continue_stack.push_back(continue_label);
  builder.merge_stack.push_back(merge);
  // By default the loop returns to its header unconditionally; a break-if in the continuing block
  // overwrites this entry.
  builder.back_edge_stack.emplace_back(249, SpirvOperands{header});
  if (!PushSpirvFunctionInstruction(builder, 249, {body}) || !OpenBlock(builder, body)) return false;
  PushSpirvScope(builder);
  // Undoes the one scope open at any point where it is called; the scope swap below keeps that
  // count at one.
  auto fail = [&] {
    PopSpirvScope(builder);
    return false;
  };
  if (!EmitSpirvStatementList(builder, statement->body()->statements())) return fail();
  // The continuing block is opened even if the body never falls through to it, since the loop's
  // merge instruction names its label.
  if (!BranchIfOpen(builder, continue_label) || !OpenBlock(builder, continue_label)) return fail();
  const AstBlockStatement* continuing = statement->continuing();
  if (continuing && !continuing->statements().empty()) {
    // The body does not dominate the continuing block (a continue may leave it early), so the
    // continuing block shares none of the body's constructions.
    PopSpirvScope(builder);
    PushSpirvScope(builder);
    // Break-if checks this entry and takes both labels from it, so it must be in place only while
    // the continuing statements are written.
    builder.loop_stack.push_back({continuing->statements().back(), header, merge});
    if (!EmitSpirvStatementList(builder, continuing->statements())) return fail();
    builder.loop_stack.pop_back();
  }
  PopSpirvScope(builder);
  if (builder.back_edge_stack.empty()) {
    SHC_ICE() << kNoBackEdge;
    return false;
  }
  // Taken from the stack only now, after the continuing statements, so that a conditional back
  // edge follows the instructions that compute its condition.
  SpirvInstruction back_edge = std::move(builder.back_edge_stack.back());
  builder.back_edge_stack.pop_back();
  if (!PushSpirvFunctionInstruction(builder, back_edge.opcode, std::move(back_edge.operands))) return false;
  builder.merge_stack.pop_back();
  builder.continue_stack.pop_back();
  return OpenBlock(builder, merge);
}

// The value is computed first because the return ends the block.
bool EmitReturn(SpirvAstBuilder& builder, const AstReturnStatement* statement) {
  if (!statement->value()) return PushSpirvFunctionInstruction(builder, 253, {});
  const uint32_t value = EmitSpirvExpression(builder, statement->value());
  if (value == 0) return false;
  return PushSpirvFunctionInstruction(builder, 254, {value});
}

}  // namespace

bool EmitSpirvStatementList(SpirvAstBuilder& builder, std::span<const AstStatement* const> statements) {
  for (const AstStatement* statement : statements) {
    // Tested before each statement, as the previous one may have ended the block; stopping here is
    // success. An if leaves its merge block open, so statements after an if whose arms both return
    // are still written.
    if (!IsSpirvBlockOpen(builder)) break;
    if (!EmitSpirvStatement(builder, statement)) return false;
  }
  return true;
}

// Picks the emitter by the statement's class. Branches, returns and discards end the current
// block, while ifs, switches and loops end it and leave a new one open.
bool EmitSpirvStatement(SpirvAstBuilder& builder, const AstStatement* statement) {
  if (!statement) {
    SHC_ICE() << "a null statement";
    return false;
  }
  if (const auto* assignment = CastTo<AstAssignmentStatement>(statement)) return EmitAssignment(builder, assignment);
  if (const auto* block = CastTo<AstBlockStatement>(statement)) return EmitStatements(builder, block);
  if (IsInstanceOf<AstBreakStatement>(statement)) return EmitBreak(builder);
  if (const auto* break_if = CastTo<AstBreakIfStatement>(statement)) return EmitBreakIf(builder, break_if);
  // The result id is unused except as a success flag, so a call without a return value must still
  // yield a nonzero id.
  if (const auto* call = CastTo<AstCallStatement>(statement)) return EmitSpirvCallExpression(builder, call->call()) != 0;
  if (IsInstanceOf<AstContinueStatement>(statement)) return EmitContinue(builder);
  if (IsInstanceOf<AstDiscardStatement>(statement)) return PushSpirvFunctionInstruction(builder, 252, {});
  if (const auto* if_statement = CastTo<AstIfStatement>(statement)) {
    return EmitIf(builder, if_statement->condition(), if_statement->body(), if_statement->else_statement());
  }
  if (const auto* loop = CastTo<AstLoopStatement>(statement)) return EmitLoop(builder, loop);
  if (const auto* ret = CastTo<AstReturnStatement>(statement)) return EmitReturn(builder, ret);
  if (const auto* switch_statement = CastTo<AstSwitchStatement>(statement)) return EmitSwitch(builder, switch_statement);
  if (const auto* declaration = CastTo<AstVariableDeclStatement>(statement)) return EmitVariableDecl(builder, declaration);
  // A const assertion produces no instructions.
  if (IsInstanceOf<AstConstAssert>(statement)) return true;
  // For and while loops, increments and compound assignments are rewritten by the preparation.
  SHC_ICE() << "the SPIR-V writer has no statement " << statement->ClassName();
  return false;
}

}  // namespace shc
