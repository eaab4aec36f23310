/*
 * Rewrites fragment entry points that can reach a discard, and the functions they call, so that a
 * discard only clears a private boolean and execution goes on. Run finds those entry points
 * through a memoized search of blocks and callees, creates the flag, then walks each function
 * once. The walk turns discards into stores of false, puts storage stores and side-effecting
 * builtins under an if on the flag, and ends the invocation at the fragment function's own
 * returns.
 */
#include "shader_compiler/spirv/ir_passes/discard_demotion.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

// Only the storage address space counts: stores through function, private or workgroup pointers
// stay unguarded.
bool IsStorageStore(const IrInstruction* i) {
  if (!IsExactClass<IrStore>(i) && !IsExactClass<IrStoreVectorElement>(i)) return false;
  const auto* pointer = i->Operand(0) ? CastTo<PointerType>(i->Operand(0)->Type()) : nullptr;
  return pointer && pointer->address_space() == AddressSpace::kStorage;
}

// Builtins whose effect other invocations or later passes can see.
bool HasSideEffects(const IrInstruction* i) {
  if (const auto* core = CastTo<IrCoreBuiltinCall>(i)) {
    switch (core->fn) {
      case BuiltinFn::kTextureStore:
      case BuiltinFn::kAtomicStore:
      case BuiltinFn::kAtomicAdd:
      case BuiltinFn::kAtomicSub:
      case BuiltinFn::kAtomicMax:
      case BuiltinFn::kAtomicMin:
      case BuiltinFn::kAtomicAnd:
      case BuiltinFn::kAtomicOr:
      case BuiltinFn::kAtomicXor:
      case BuiltinFn::kAtomicExchange:
      case BuiltinFn::kAtomicCompareExchangeWeak:
        return true;
      // A builtin left out of this list runs even after a discard, so one with a visible effect
      // has to be listed here or in the dialect switch below.
      default:
        return false;
    }
  }
  if (const auto* dialect = CastTo<IrSpirvBuiltinCall>(i)) {
    switch (dialect->fn) {
      case SpirvDialectFunction::kAtomicStore:
      case SpirvDialectFunction::kAtomicExchange:
      case SpirvDialectFunction::kAtomicCompareExchange:
      case SpirvDialectFunction::kAtomicIAdd:
      case SpirvDialectFunction::kAtomicISub:
      case SpirvDialectFunction::kAtomicSMin:
      case SpirvDialectFunction::kAtomicUMin:
      case SpirvDialectFunction::kAtomicSMax:
      case SpirvDialectFunction::kAtomicUMax:
      case SpirvDialectFunction::kAtomicAnd:
      case SpirvDialectFunction::kAtomicOr:
      case SpirvDialectFunction::kAtomicXor:
      case SpirvDialectFunction::kImageWrite:
        return true;
      default:
        return false;
    }
  }
  return false;
}

IrFunction* Callee(const IrInstruction* call) { return call->Operand(0) ? CastTo<IrFunction>(call->Operand(0)) : nullptr; }

class DiscardDemotion {
 public:
  explicit DiscardDemotion(IrModule& module) : module_(module), b_(module) {}

  void Run() {
    std::vector<IrFunction*> entries;
    for (IrFunction* f : module_.functions()) {
      // Collected before any rewrite: if a helper shared by two entry points had its discard
      // removed for the first, the search from the second could miss it, and its returns would get
      // no termination.
      if (f->stage() == IrFunction::Stage::kFragment && BlockReachesDiscard(f->body())) entries.push_back(f);
    }
    if (entries.empty()) return;
    b_.SetInsertionPoint(module_.root_block());
    // Private variables are per invocation and this one starts true, so when an entry point
    // without a discard shares a rewritten helper, the guards simply pass.
    flag_ = b_.Var(kContinueExecutionName, AddressSpace::kPrivate, module_.types().Bool(), b_.ConstantBool(true))
                ->Result();
    for (IrFunction* f : entries) RewriteFunction(f);
  }

  // Whether the block holds a discard, directly, in a nested block or in a function it calls.
  bool BlockReachesDiscard(const IrBlock* block) {
    for (const IrInstruction* i = block ? block->front() : nullptr; i; i = i->next()) {
      if (IsExactClass<IrDiscard>(i)) return true;
      if (IsExactClass<IrUserCall>(i)) {
        if (IrFunction* callee = Callee(i); callee && FunctionReachesDiscard(callee)) return true;
      } else if (auto* control = CastTo<IrControlInstruction>(const_cast<IrInstruction*>(i))) {
        bool found = false;
        control->ForEachBlock([&](IrBlock* inner) { found = found || BlockReachesDiscard(inner); });
        if (found) return true;
      }
    }
    return false;
  }

 private:
  bool FunctionReachesDiscard(IrFunction* f) {
    auto [at, inserted] = reaches_.try_emplace(f, false);
    if (!inserted) return at->second;  // known, or being asked (a cycle, which WGSL forbids)
    const bool answer = BlockReachesDiscard(f->body());
    // Stored by key rather than through `at`: the nested search may insert more functions, and a
    // rehash of the map invalidates iterators.
    reaches_[f] = answer;
    return answer;
  }

  void RewriteFunction(IrFunction* f) {
    if (!rewritten_.insert(f).second) return;
    function_ = f;
    DemoteDiscardsInBlock(f->body());
  }

  void DemoteDiscardsInBlock(IrBlock* block) {
    IrInstruction* next = nullptr;
    for (IrInstruction* i = block->front(); i; i = next) {
      // Taken before the rewrite, since `i` may be destroyed or moved into a guard; the
      // instructions inserted around it are not walked.
      next = i->next();
      if (IsExactClass<IrDiscard>(i)) {
        b_.SetInsertionBefore(i);
        b_.Store(flag_, b_.ConstantBool(false));
        i->Destroy();
      } else if (IsExactClass<IrUserCall>(i)) {
        if (IrFunction* callee = Callee(i)) {
          // The callee's walk sets function_ to the callee. It is restored because GuardByFlag
          // places its holder variable in function_ and the return case tests its stage.
          IrFunction* caller = function_;
          RewriteFunction(callee);
          function_ = caller;
        }
      } else if (IsStorageStore(i) || HasSideEffects(i)) {
        // No flow analysis is done: a store ahead of the discard is guarded as well, and runs
        // because the flag is still true there.
        GuardByFlag(i);
      } else if (IsExactClass<IrReturn>(i)) {
        // A helper's return is left alone: control goes back to its caller, and the flag is tested
        // at the fragment function's own return.
        if (function_->stage() == IrFunction::Stage::kFragment) TerminateWhenDiscarded(i);
      } else if (auto* control = CastTo<IrControlInstruction>(i)) {
        control->ForEachBlock([&](IrBlock* inner) { DemoteDiscardsInBlock(inner); });
      }
    }
  }

  // `if (continue_execution) { i }`; a used result is carried out through a function variable.
  void GuardByFlag(IrInstruction* i) {
    IrInstructionResult* result = i->Result();
    b_.SetInsertionBefore(i);
    IrValue* condition = b_.Load(flag_)->Result();
    IrIf* guard = b_.If(condition);
    i->Remove();
    guard->true_block->Append(i);
    b_.SetInsertionPoint(guard->false_block);
    b_.ExitIf(guard);
    if (result && result->IsUsed()) {
      b_.SetInsertionBefore(function_->body()->front());
      IrValue* holder = b_.Var("guarded_result", AddressSpace::kFunction, result->Type())->Result();
      b_.SetInsertionBefore(guard->next());
      IrValue* carried = b_.Load(holder)->Result();
      const Symbol name = module_.NameOf(result);
      // Uses are replaced before the store below is built; in the other order the store's own use
      // of the result would become the load that follows the guard.
      ReplaceAllUses(result, [&](IrUsage) { return carried; });
      if (name.id != kIrNoNameId) module_.SetName(carried, SymbolName(name));
      b_.SetInsertionPoint(guard->true_block);
      b_.Store(holder, result);
    }
    b_.SetInsertionPoint(guard->true_block);
    b_.ExitIf(guard);
  }

  // `if (continue_execution == false) { terminate }` before the return.
  void TerminateWhenDiscarded(IrInstruction* ret) {
    b_.SetInsertionBefore(ret);
    IrValue* flag = b_.Load(flag_)->Result();
    IrValue* cleared = b_.Binary(BinaryOp::kEqual, module_.types().Bool(), flag, b_.ConstantBool(false))->Result();
    IrIf* test = b_.If(cleared);
    b_.SetInsertionPoint(test->true_block);
    b_.TerminateInvocation();
    b_.SetInsertionPoint(test->false_block);
    b_.ExitIf(test);
    b_.SetInsertionBefore(ret);
  }

  IrModule& module_;
  IrBuilder b_;
  IrValue* flag_ = nullptr;
  IrFunction* function_ = nullptr;
  std::unordered_map<const IrFunction*, bool> reaches_;
  std::unordered_set<const IrFunction*> rewritten_;
};

}  // namespace

StageResult<bool> DemoteDiscards(IrModule& module) {
  if (StageResult<bool> valid = ValidateBeforePass(module, "discard demotion"); valid.tag() == 2) return valid;
  DiscardDemotion(module).Run();
  return StageResult<bool>::Success(true);
}

}  // namespace shc
