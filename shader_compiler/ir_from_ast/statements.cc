// Statements and variable declarations, and the structured control flow they make.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir_from_ast/conversion_state.h"

namespace shc {

// Converts statements and variable declarations by appending instructions to the state's current
// block. Structured constructs make a control instruction, push it on the control stack, convert
// their parts into its blocks and then restore the block they started from. Break and continue
// search that stack for their target. Each block gets one terminator: an explicit one from the
// source, or else a default exit added when its statements are done. An expression that gives no
// value makes its statement stop early without a result.
IrBinary* EmitBinaryForOperator(IrConversionState& state, const ShaderType* type, IrValue* lhs, IrValue* rhs,
                                BinaryOp op);

namespace {

// A null or empty block counts as not terminated.
bool Terminated(const IrBlock* block) { return block && block->back() && block->back()->IsTerminator(); }

// Converts `statements` into `block` inside a new scope and restores the current block.
void ConvertInto(IrConversionState& state, IrBlock* block, std::span<const AstStatement* const> statements) {
  IrBlock* previous = state.current_block;
  state.current_block = block;
  state.PushScope();
  ConvertStatementList(state, statements);
  state.PopScope();
  state.current_block = previous;
}

// Ends `block` with `make()` when nothing ended it yet.
template <typename Make>
void EndBlock(IrConversionState& state, IrBlock* block, Make make) {
  // The source may have ended the block already with a return, break or continue, and a second
  // terminator must not follow it.
  if (Terminated(block)) return;
  IrBuilder b(*state.module);
  b.SetInsertionPoint(block);
  make(b);
}

// Keeps the control instruction on the stack for exactly as long as its parts are being converted.
// The destructor pops it on every way out, so scopes must nest strictly.
struct ControlScope {
  ControlScope(IrConversionState& state, IrControlInstruction* control) : state(state) {
    state.control_stack.Push(control);
  }
  ~ControlScope() { state.control_stack.Pop(); }
  IrConversionState& state;
};

void ConvertIfStatement(IrConversionState& state, const AstIfStatement* statement) {
  IrValue* condition = ConvertValueExpression(state, statement->condition());
  // Without a condition no if is made, and the branches are not converted either.
  if (!condition) return;
  IrIf* control = state.At().If(condition);
  ControlScope scope(state, control);
  ConvertInto(state, control->true_block, statement->body()->statements());
  // Falling off the end of the branch resumes after the if.
  EndBlock(state, control->true_block, [&](IrBuilder& b) { b.ExitIf(control); });
  if (const AstStatement* otherwise = statement->else_statement()) {
    if (const auto* block = CastTo<AstBlockStatement>(otherwise)) {
      ConvertInto(state, control->false_block, block->statements());
    } else {
      // An else-if is a single statement and not a block. It is wrapped in a list of one and
      // becomes an if nested inside the false block.
      const AstStatement* chained[] = {otherwise};
      ConvertInto(state, control->false_block, chained);
    }
  }
  // Runs without an else as well: the false block is then empty and holds only this exit.
  EndBlock(state, control->false_block, [&](IrBuilder& b) { b.ExitIf(control); });
}

// In the loop body: leaves the loop when `condition` is false.
void ExitLoopUnless(IrConversionState& state, IrLoop* loop, const AstExpression* condition) {
  IrValue* value = ConvertValueExpression(state, condition);
  if (!value) return;
  IrIf* test = state.At().If(value);
  ControlScope scope(state, test);
  // The true branch merely leaves the test, so the loop body goes on in the block that holds it.
  // The false branch exits the loop from inside the test.
  EndBlock(state, test->true_block, [&](IrBuilder& b) { b.ExitIf(test); });
  EndBlock(state, test->false_block, [&](IrBuilder& b) { b.ExitLoop(loop); });
}

// The loop's body and continuing block; `before_body` runs first inside the body's scope.
template <typename BeforeBody, typename Continuing>
void ConvertLoopParts(IrConversionState& state, IrLoop* loop, std::span<const AstStatement* const> body,
                      BeforeBody before_body, Continuing continuing) {
  ControlScope scope(state, loop);
  IrBlock* previous = state.current_block;
  state.current_block = loop->body;
  state.PushScope();
  // For and while loops put their condition test here, so it runs at the start of every iteration
  // and before the body's statements.
  before_body();
  if (!Terminated(state.current_block)) ConvertStatementList(state, body);
  // Reaching the end of the body acts like a continue and goes to the continuing block.
  EndBlock(state, state.current_block, [&](IrBuilder& b) { b.Continue(loop); });
  // The continuing block sees the body's declarations in the source, but it is a block of its own
  // in the IR: a use of one is refused.
  state.current_block = loop->continuing;
  // Saved because loops nest: a loop inside this continuing block sets its own guard and must put
  // this one back.
  const int saved_guard = state.loop_body_scope;
  // The index of the body's scope, which is on top of the stack now. For a loop directly in a
  // function body there are four scopes (module, parameters, function body, loop body), so the
  // guard is 3.
  state.loop_body_scope = static_cast<int>(state.scopes.size()) - 1;
  continuing();
  state.loop_body_scope = saved_guard;
  // Skipped when the continuing part ended in a break-if, which is itself the terminator of this
  // block.
  EndBlock(state, loop->continuing, [&](IrBuilder& b) { b.NextIteration(loop); });
  // The body's scope stays open until the continuing part is done, so its names still resolve
  // there and the guard can recognise them.
  state.PopScope();
  state.current_block = previous;
}

void ConvertLoopStatement(IrConversionState& state, const AstLoopStatement* statement) {
  IrLoop* loop = state.At().Loop();
  ConvertLoopParts(
      state, loop, statement->body()->statements(), [] {},
      [&] {
        // With no continuing part the block only starts the next iteration.
        if (!statement->continuing()) return;
        state.PushScope();
        ConvertStatementList(state, statement->continuing()->statements());
        state.PopScope();
      });
}

void ConvertForLoopStatement(IrConversionState& state, const AstForLoopStatement* statement) {
  // The initializer runs once before the loop, in a scope of the loop's own.
  state.PushScope();
  if (statement->initializer()) ConvertStatement(state, statement->initializer());
  IrLoop* loop = state.At().Loop();
  ConvertLoopParts(
      state, loop, statement->body()->statements(),
      [&] {
        // A for loop without a condition gets no test and ends only through a break or return in
        // its body.
        if (statement->condition()) ExitLoopUnless(state, loop, statement->condition());
      },
      [&] {
        if (statement->continuing()) ConvertStatement(state, statement->continuing());
      });
  state.PopScope();
}

void ConvertWhileStatement(IrConversionState& state, const AstWhileStatement* statement) {
  IrLoop* loop = state.At().Loop();
  ConvertLoopParts(
      state, loop, statement->body()->statements(), [&] { ExitLoopUnless(state, loop, statement->condition()); },
      [] {});
}

void ConvertSwitchStatement(IrConversionState& state, const AstSwitchStatement* statement) {
  IrValue* selector = ConvertValueExpression(state, statement->selector());
  if (!selector) return;
  IrSwitch* control = state.At().Switch(selector);
  ControlScope scope(state, control);
  for (const AstCaseStatement* clause : statement->cases()) {
    std::vector<const ConstantValue*> selectors;
    bool is_default = false;
    for (const AstCaseSelector* s : clause->selectors()) {
      const auto* semantic = state.program->Semantics().GetAs<SemanticCaseSelector>(s);
      // A selector without a value is the default one.
      if (!semantic || !semantic->value) {
        is_default = true;
        continue;
      }
      IrConstant* value = state.CarryConstant(semantic->value);
      if (!value) {
        state.AddConversionError(s->source(), "the case selector's value cannot be used here");
        continue;
      }
      // A case clause of 1 and 2 lists both constants, one that also names default lists 1, 2 and
      // null, and a clause with default alone has an empty list.
      selectors.push_back(value->value());
    }
    // A clause that is also the default case lists a null selector.
    if (is_default && !selectors.empty()) selectors.push_back(nullptr);
    IrBlock* block = state.builder.AddCase(control, std::move(selectors));
    ConvertInto(state, block, clause->body()->statements());
    // Cases do not fall through: a clause that reaches its end leaves the switch.
    EndBlock(state, block, [&](IrBuilder& b) { b.ExitSwitch(control); });
  }
}

// Reads the memory a binding names.
IrValue* LoadBinding(IrConversionState& state, const ExpressionBinding& binding) {
  if (binding.kind == ExpressionBinding::Kind::kValue && binding.value) {
    return state.At().Load(binding.value)->Result();
  }
  if (binding.kind == ExpressionBinding::Kind::kVectorElement) {
    return state.At().LoadVectorElement(binding.element.vector, binding.element.index)->Result();
  }
  return nullptr;
}

// Mirrors LoadBinding. A binding with nothing to store to is passed over silently, as when the
// target expression did not convert.
void StoreBinding(IrConversionState& state, const ExpressionBinding& binding, IrValue* value) {
  if (binding.kind == ExpressionBinding::Kind::kValue && binding.value) {
    state.At().Store(binding.value, value);
  } else if (binding.kind == ExpressionBinding::Kind::kVectorElement) {
    state.At().StoreVectorElement(binding.element.vector, binding.element.index, value);
  }
}

void ConvertCompoundAssignment(IrConversionState& state, const ExpressionBinding& binding, IrValue* rhs,
                               BinaryOp op) {
  // The load and the store share one binding, so the target's index expressions are evaluated
  // once: in a[f()] += 1 the function f is called a single time.
  IrValue* current = LoadBinding(state, binding);
  if (!current) return;
  // The operation has the type of the target and not of the right side, so a vector scaled by a
  // float stays a vector.
  IrBinary* result = EmitBinaryForOperator(state, current->Type(), current, rhs, op);
  if (!result) return;
  // The operator helper returns an instruction that is not in a block yet, so it has to be
  // appended before the store uses its result.
  state.current_block->Append(result);
  StoreBinding(state, binding, result->Result());
}

// True means that the statement was recognised, even if its conversion gave up partway. False lets
// the caller go on to its last checks.
bool ConvertOtherStatement(IrConversionState& state, const AstStatement* statement) {
  if (const auto* step = CastTo<AstIncrementDecrementStatement>(statement)) {
    const ExpressionBinding binding = ConvertExpression(state, step->lhs());
    IrValue* current = LoadBinding(state, binding);
    if (!current) return true;
    // The constant must match the operand's type; whatever is not u32 is stepped by an i32 one.
    IrConstant* one = IsExactClass<U32Type>(current->Type()) ? state.ConstantU32(1) : state.builder.ConstantI32(1);
    IrBinary* result = EmitBinaryForOperator(state, current->Type(), current, one,
                                             step->increment() ? BinaryOp::kAdd : BinaryOp::kSubtract);
    if (!result) return true;
    state.current_block->Append(result);
    StoreBinding(state, binding, result->Result());
    return true;
  }
  return false;
}

template <typename T>
T* Innermost(IrConversionState& state) {
  // Searches from the top of the stack, passing over other kinds: a continue inside an if inside a
  // switch still finds the loop around them.
  for (size_t i = state.control_stack.Length(); i-- > 0;) {
    if (T* found = CastTo<T>(state.control_stack[i])) return found;
  }
  return nullptr;
}

}  // namespace

// Takes over a terminator that is not in any block yet. It is destroyed when there is no current
// block or that block has already ended, so the caller must not use it afterwards.
void SetBlockTerminator(IrConversionState& state, IrInstruction* terminator) {
  if (!state.current_block || Terminated(state.current_block)) {
    terminator->Destroy();
    return;
  }
  state.current_block->Append(terminator);
}

void ConvertStatementList(IrConversionState& state, std::span<const AstStatement* const> statements) {
  for (const AstStatement* statement : statements) {
    // What follows a terminator of this block can never run.
    if (Terminated(state.current_block)) return;
    ConvertStatement(state, statement);
  }
}

void ConvertStatement(IrConversionState& state, const AstStatement* statement) {
  if (!statement) {
    SHC_ICE() << "a null statement";
    return;
  }
  IrBuilder detached(*state.module);
  // With no insertion point, the terminators built here stay out of the block until
  // SetBlockTerminator decides whether they may go in.
  detached.SetInsertionPoint(nullptr);
  if (const auto* assign = CastTo<AstAssignmentStatement>(statement)) {
    if (IsExactClass<AstPhonyExpression>(assign->lhs())) {
      // The value is dropped, but the expression is still converted, so the calls in it are kept.
      ConvertValueExpression(state, assign->rhs());
      return;
    }
    // The target comes before the value, so the instructions that compute its address or index
    // also run first.
    const ExpressionBinding target = ConvertExpression(state, assign->lhs());
    IrValue* value = ConvertValueExpression(state, assign->rhs());
    if (!value) return;
    StoreBinding(state, target, value);
  } else if (const auto* block = CastTo<AstBlockStatement>(statement)) {
    // A nested block opens a scope for names only; its instructions go into the same IR block.
    state.PushScope();
    ConvertStatementList(state, block->statements());
    state.PopScope();
  } else if (IsExactClass<AstBreakStatement>(statement)) {
    // The nearest switch or loop is the target and ifs are passed over, so a break in a switch
    // inside a loop leaves just the switch.
    for (size_t i = state.control_stack.Length(); i-- > 0;) {
      IrControlInstruction* control = state.control_stack[i];
      if (auto* sw = CastTo<IrSwitch>(control)) return SetBlockTerminator(state, detached.ExitSwitch(sw));
      if (auto* loop = CastTo<IrLoop>(control)) return SetBlockTerminator(state, detached.ExitLoop(loop));
    }
    SHC_ICE() << "break outside a loop or switch";
  } else if (const auto* break_if = CastTo<AstBreakIfStatement>(statement)) {
    IrLoop* loop = Innermost<IrLoop>(state);
    IrValue* condition = ConvertValueExpression(state, break_if->condition());
    if (!condition) return;
    if (!loop) {
      SHC_ICE() << "break-if outside a loop";
      return;
    }
    SetBlockTerminator(state, detached.BreakIf(loop, condition));
  } else if (const auto* call = CastTo<AstCallStatement>(statement)) {
    ConvertValueExpression(state, call->call());
  } else if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(statement)) {
    const ExpressionBinding target = ConvertExpression(state, compound->lhs());
    IrValue* value = ConvertValueExpression(state, compound->rhs());
    if (!value) return;
    ConvertCompoundAssignment(state, target, value, compound->op());
  } else if (IsExactClass<AstContinueStatement>(statement)) {
    IrLoop* loop = Innermost<IrLoop>(state);
    if (!loop) {
      SHC_ICE() << "continue outside a loop";
      return;
    }
    SetBlockTerminator(state, detached.Continue(loop));
  } else if (IsExactClass<AstDiscardStatement>(statement)) {
    // Discard is appended as an ordinary instruction and not as a terminator, so the statements
    // after it are still converted.
    state.At().Discard();
  } else if (const auto* if_statement = CastTo<AstIfStatement>(statement)) {
    ConvertIfStatement(state, if_statement);
  } else if (const auto* loop = CastTo<AstLoopStatement>(statement)) {
    ConvertLoopStatement(state, loop);
  } else if (const auto* for_loop = CastTo<AstForLoopStatement>(statement)) {
    ConvertForLoopStatement(state, for_loop);
  } else if (const auto* while_loop = CastTo<AstWhileStatement>(statement)) {
    ConvertWhileStatement(state, while_loop);
  } else if (const auto* ret = CastTo<AstReturnStatement>(statement)) {
    if (ret->value()) {
      IrValue* value = ConvertValueExpression(state, ret->value());
      if (!value) return;
      SetBlockTerminator(state, detached.Return(state.current_function, value));
    } else {
      SetBlockTerminator(state, detached.Return(state.current_function));
    }
  } else if (const auto* sw = CastTo<AstSwitchStatement>(statement)) {
    ConvertSwitchStatement(state, sw);
  } else if (const auto* decl = CastTo<AstVariableDeclStatement>(statement)) {
    ConvertVariableDeclaration(state, decl->variable());
  } else if (!ConvertOtherStatement(state, statement) && !IsExactClass<AstConstAssert>(statement)) {
    SHC_ICE() << "unexpected statement " << statement->ClassName();
  }
}

void ConvertVariableDeclaration(IrConversionState& state, const AstVariable* declaration) {
  if (!declaration) {
    SHC_ICE() << "a null variable declaration";
    return;
  }
  const auto* semantic = state.program->Semantics().GetAs<SemanticVariable>(declaration);
  const std::string name = SymbolName(declaration->name()->symbol());
  if (IsExactClass<AstVar>(declaration)) {
    if (!semantic) {
      SHC_ICE() << "var " << name << " has no semantic node";
      return;
    }
    IrModule& module = *state.module;
    IrVar* var = module.MakeInstruction<IrVar>();
    state.builder.AddResult(var, module.types().Pointer(semantic->address_space, module.ImportType(semantic->type),
                                                        semantic->access));
    IrValue* initializer = nullptr;
    if (declaration->initializer()) {
      // The var exists by now but is neither in the block nor bound. The initializer's
      // instructions therefore come before it, and a use of the same name in the initializer means
      // the outer declaration.
      initializer = ConvertValueExpression(state, declaration->initializer());
      if (!initializer) {
        // The var was never appended, so it is destroyed rather than left without an owner.
        var->Destroy();
        return;
      }
    }
    // The operand is added even when it is null, so a var always has its initializer slot.
    var->AddOperand(initializer);
    state.current_block->Append(var);
    if (const auto* global = CastTo<SemanticGlobalVariable>(semantic)) {
      if (global->binding_point) {
        var->attributes.binding = IrResourceBinding{global->binding_point->group, global->binding_point->binding};
      }
    }
    state.Bind(declaration->name()->symbol(), var->Result());
    module.SetName(var->Result(), name);
  } else if (IsExactClass<AstLet>(declaration)) {
    // Remembers the end of the block, to tell later whether the initializer added instructions of
    // its own.
    const IrInstruction* last = state.current_block->back();
    IrValue* value = ConvertValueExpression(state, declaration->initializer());
    if (!value) return;
    // A fresh, unnamed result can simply take the let's name: let x = a + b names the sum. A
    // constant, a parameter or a result that already has a name gets a separate let instruction,
    // so that the existing name is not overwritten.
    if (state.current_block->back() != last && IsInstanceOf<IrInstructionResult>(value) &&
        state.module->NameOf(value).id == kIrNoNameId) {
      state.module->SetName(value, name);
      state.Bind(declaration->name()->symbol(), value);
    } else {
      IrLet* let = state.At().Let(name, value);
      state.Bind(declaration->name()->symbol(), let->Result());
    }
  } else if (IsExactClass<AstConst>(declaration)) {
    // Every use of a const is a constant of its own.
  } else if (IsExactClass<AstOverride>(declaration)) {
    // This error makes the whole conversion fail, even if nothing uses the override.
    state.AddConversionError(declaration->source(),
                             "override " + name + ": pipeline-overridable constants are not supported by the IR route");
  } else {
    SHC_ICE() << "unexpected variable declaration " << declaration->ClassName();
  }
}

}  // namespace shc
