/*
 * Gives functions that return from inside a construct a single exit at the end of their body. A
 * first walk marks the constructs that hold a return; if there are any, a boolean flag is added
 * and, for a non-void function, a variable for the value. A second walk turns nested returns into
 * stores and an exit, and moves instructions after a marked construct into an if on the flag. In
 * `if (c) { return 1; } x = 2; return 3;` the last return loads 1 when c holds, with x = 2
 * skipped, and 3 otherwise.
 */
#include "shader_compiler/spirv/ir_passes/early_returns.h"

#include <unordered_set>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

bool IsExit(const IrInstruction* i) {
  return IsExactClass<IrExitIf>(i) || IsExactClass<IrExitLoop>(i) || IsExactClass<IrExitSwitch>(i);
}

class EarlyReturns {
 public:
  explicit EarlyReturns(IrModule& module) : module_(module), b_(module) {}

  void Run() {
    for (IrFunction* f : module_.functions()) RewriteFunction(f);
  }

 private:
  // Marks the constructs holding a return; true when the block holds one below its own level.
  bool CollectReturns(IrBlock* block, bool top) {
    bool any = false;
    for (IrInstruction* i = block->front(); i; i = i->next()) {
      if (IsExactClass<IrReturn>(i)) {
        any = any || !top;
      } else if (auto* control = CastTo<IrControlInstruction>(i)) {
        bool inside = false;
        // The recursive call comes first in the `||`, so that each inner block is walked and its
        // constructs marked even after a return was found.
        control->ForEachBlock([&](IrBlock* inner) { inside = CollectReturns(inner, false) || inside; });
        if (inside) returning_.insert(control);
        any = any || inside;
      }
    }
    return any;
  }

  void RewriteFunction(IrFunction* f) {
    returning_.clear();
    // A return directly in the body does not count, so a function whose only return is its last
    // stays unchanged.
    if (!f->body() || !CollectReturns(f->body(), true)) return;
    function_ = f;
    // Null when the body does not end in a return; RewriteReturnsInBlock then treats no return as
    // the last one, and a new return is appended below.
    final_return_ = IsExactClass<IrReturn>(f->body()->back()) ? static_cast<IrReturn*>(f->body()->back()) : nullptr;
    const bool has_value = !IsExactClass<VoidType>(f->return_type());
    b_.SetInsertionBefore(f->body()->front());
    flag_ = b_.Var("continue_flag", AddressSpace::kFunction, module_.types().Bool(), b_.ConstantBool(true))->Result();
    value_ = has_value ? b_.Var("return_value", AddressSpace::kFunction, f->return_type())->Result() : nullptr;
    RewriteReturnsInBlock(f->body());
    if (!final_return_) {
      // The body ended in a construct that always returns (and an unreachable, now gone).
      b_.SetInsertionPoint(f->body());
      b_.Return(f, value_ ? b_.Load(value_)->Result() : nullptr);
    }
  }

  IrIf* OpenGuard(IrInstruction* after) {
    if (after->next()) {
      b_.SetInsertionBefore(after->next());
    } else {
      b_.SetInsertionPoint(after->block());
    }
    IrIf* guard = b_.If(b_.Load(flag_)->Result());
    b_.SetInsertionPoint(guard->false_block);
    b_.ExitIf(guard);
    return guard;
  }

  // The exit of the construct owning `block`, carrying `values`.
  void ExitOwner(IrBlock* block, const std::vector<IrValue*>& values) {
    b_.SetInsertionPoint(block);
    IrControlInstruction* owner = block->parent();
    if (auto* control = CastTo<IrIf>(owner)) {
      b_.ExitIf(control, values);
    } else if (auto* loop = CastTo<IrLoop>(owner)) {
      b_.ExitLoop(loop);
    } else if (auto* choice = CastTo<IrSwitch>(owner)) {
      b_.ExitSwitch(choice);
    } else {
      SHC_ICE() << "a return outside any construct that is not the last";
    }
    if (owner && owner->ResultCount() != values.size()) SHC_ICE() << "an early return out of a construct with results";
  }

  void RewriteReturnsInBlock(IrBlock* block) {
    IrIf* guard = nullptr;
    IrInstruction* next = nullptr;
    for (IrInstruction* i = block->front(); i; i = next) {
      // Read first, because `i` may be moved or destroyed; a guard opened after `i` lies between
      // it and `next` and so is not walked itself.
      next = i->next();
      if (i == final_return_) {
        if (!value_) break;
        if (!guard) guard = OpenGuard(i->prev());
        b_.SetInsertionPoint(guard->true_block);
        // The returned value may be computed inside the guard, where code after it cannot use it,
        // so it travels through the variable. With the flag cleared this store is skipped and the
        // load below yields the early return's value.
        b_.Store(value_, i->Operand(0));
        b_.ExitIf(guard);
        b_.SetInsertionBefore(i);
        i->SetOperand(0, b_.Load(value_)->Result());
        return;  // the guard is closed
      }
      if (IsExactClass<IrReturn>(i)) {
        IrBlock* target = guard ? guard->true_block : i->block();
        b_.SetInsertionPoint(target);
        b_.Store(flag_, b_.ConstantBool(false));
        if (value_) b_.Store(value_, i->Operand(0));
        i->Destroy();
        ExitOwner(target, {});
        break;
      }
      if (IsExactClass<IrUnreachable>(i)) {
        i->Destroy();
        break;
      }
      if (guard) {
        i->Remove();
        guard->true_block->Append(i);
      }
      auto* control = CastTo<IrControlInstruction>(i);
      if (control && returning_.contains(control)) {
        control->ForEachBlock([&](IrBlock* inner) { RewriteReturnsInBlock(inner); });
        // No guard is needed when nothing is left to skip: the block ends here, leaves its
        // construct anyway, or reaches the void return that both paths share.
        const bool skip = !next || IsExit(next) || IsExactClass<IrUnreachable>(next) ||
                          (next == final_return_ && !value_);
        if (!skip && !guard) guard = OpenGuard(i);
      }
    }
    if (guard) CloseGuard(guard);
  }

  void CloseGuard(IrIf* guard) {
    IrInstruction* last = guard->true_block->back();
    if (last && IsExactClass<IrExitIf>(last)) {
      auto* exit = static_cast<IrExitIf*>(last);
      // A moved exit still names the if that used to own it. It now ends the guard's true block,
      // so it is pointed at the guard, and the values it carries become results of the guard.
      if (exit->target != guard) {
        exit->target = guard;
        for (size_t k = 0; k < exit->OperandCount(); ++k) b_.AddResult(guard, exit->Operand(k)->Type());
      }
    } else if (!last || !last->IsTerminator()) {
      b_.SetInsertionPoint(guard->true_block);
      b_.ExitIf(guard);
    }
    // Carry the guard's results out through the constructs around it.
    IrIf* inner = guard;
    while (inner) {
      IrBlock* holder = inner->block();
      if (!holder || holder->Terminator()) break;
      std::vector<IrValue*> results;
      for (size_t k = 0; k < inner->ResultCount(); ++k) results.push_back(inner->Result(k));
      if (!holder->parent()) {
        // The function body: what follows the guard is the function's end.
        break;
      }
      // The block's own terminator is gone, moved into the guard or destroyed as a return, so it
      // needs a new one. In a loop body this is an exit from the loop: with the flag cleared, no
      // further iteration runs.
      ExitOwner(holder, results);
      inner = CastTo<IrIf>(holder->parent());
    }
    if (guard->ResultCount() != 0) SHC_ICE() << "an early return out of a construct with results";
  }

  IrModule& module_;
  IrBuilder b_;
  IrFunction* function_ = nullptr;
  IrReturn* final_return_ = nullptr;
  IrValue* flag_ = nullptr;
  IrValue* value_ = nullptr;
  std::unordered_set<const IrControlInstruction*> returning_;
};

}  // namespace

StageResult<bool> IrEarlyReturnRewrite(IrModule& module) {
  if (StageResult<bool> valid = ValidateBeforePass(module, "early returns"); valid.tag() == 2) return valid;
  EarlyReturns(module).Run();
  return StageResult<bool>::Success(true);
}

}  // namespace shc
