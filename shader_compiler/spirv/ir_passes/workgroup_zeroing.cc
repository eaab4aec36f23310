/*
 * Zeroing code is planned from a record of which blocks use which workgroup variables, taken
 * before any rewriting so that the added stores do not count as uses. For each compute function
 * the variables it reaches are split into stores, and the stores are grouped by element count so
 * that equal counts share one loop. The code of each group goes ahead of the function's old first
 * instruction, with a single barrier after the last group. Elements are numbered flat within a
 * group, and each store turns that number back into array indexes.
 */
#include "shader_compiler/spirv/ir_passes/workgroup_zeroing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

using VarSet = std::unordered_set<IrInstruction*>;

// One step from a variable toward the stored part: a structure member, or an array of `count`
// elements indexed from the group's element index.
struct Step {
  bool member = false;
  uint32_t value = 0;  // the member index or the array count
};

// One store of zero into (part of) a variable; `count` is the number of elements its group covers.
struct ZeroStore {
  // The pointer to the whole variable, shared by the parts split from it.
  IrValue* var = nullptr;
  // Ordered from the outermost step inward; empty when the variable is stored whole.
  std::vector<Step> steps;
  // The type left to store once the steps are applied; Decompose narrows it as it adds steps.
  const ShaderType* type = nullptr;
};

// Finds the workgroup variables a function can touch, itself or through the functions it calls.
// Uses are filed by block once, in the constructor; the set of a function is worked out when first
// asked for and then kept, so a helper shared by several entry points is walked once.
class WorkgroupReferenceAnalysis {
 public:
  explicit WorkgroupReferenceAnalysis(IrModule& module) {
    for (IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
      const auto* pointer = i->Result() ? CastTo<PointerType>(i->Result()->Type()) : nullptr;
      if (!IsExactClass<IrVar>(i) || !pointer || pointer->address_space() != AddressSpace::kWorkgroup) continue;
      // C++17 evaluates the right side first, so the size is read before the key is inserted and
      // positions start at 0.
      order_[i] = static_cast<uint32_t>(order_.size());
      for (const auto& use : i->Result()->Uses().map()) {
        // Filed under the block that directly holds the use, which is why CollectBlockReferences
        // has to descend into control instructions.
        if (use.key.instruction && use.key.instruction->block()) direct_[use.key.instruction->block()].insert(i);
      }
    }
  }

  bool Empty() const { return order_.empty(); }
  uint32_t Position(IrInstruction* var) const { return order_.at(var); }

  // The returned reference stays valid while other functions are added, because unordered_map does
  // not move its elements when it grows.
  const VarSet& Transitive(IrFunction* f) {
    if (auto found = transitive_.find(f); found != transitive_.end()) return found->second;
    VarSet set;
    transitive_[f];  // a cycle (which WGSL forbids) ends here
    CollectBlockReferences(f->body(), set);
    return transitive_[f] = std::move(set);
  }

 private:
  // Adds to `out` without clearing it, so one set gathers a whole body with its nested blocks and
  // calls.
  void CollectBlockReferences(IrBlock* block, VarSet& out) {
    if (!block) return;
    if (auto found = direct_.find(block); found != direct_.end()) out.insert(found->second.begin(), found->second.end());
    for (IrInstruction* i = block->front(); i; i = i->next()) {
      if (IsExactClass<IrUserCall>(i)) {
        if (auto* callee = i->Operand(0) ? CastTo<IrFunction>(i->Operand(0)) : nullptr) {
          const VarSet& reached = Transitive(callee);
          out.insert(reached.begin(), reached.end());
        }
      } else if (auto* control = CastTo<IrControlInstruction>(i)) {
        control->ForEachBlock([&](IrBlock* inner) { CollectBlockReferences(inner, out); });
      }
    }
  }

  std::unordered_map<IrInstruction*, uint32_t> order_;
  std::unordered_map<const IrBlock*, VarSet> direct_;
  std::unordered_map<IrFunction*, VarSet> transitive_;
};

class WorkgroupZeroing {
 public:
  explicit WorkgroupZeroing(IrModule& module) : module_(module), b_(module), types_(module.types()), analysis_(module) {}

  void Run() {
    if (analysis_.Empty()) return;
    for (IrFunction* f : std::vector<IrFunction*>(module_.functions())) {
      if (f->stage() != IrFunction::Stage::kCompute) continue;
      const VarSet& reached = analysis_.Transitive(f);
      // An entry point that reaches no workgroup variable gets neither stores nor a barrier.
      if (reached.empty()) continue;
      std::vector<IrInstruction*> vars(reached.begin(), reached.end());
      // The set's order follows pointer hashes and can change from run to run; sorting by
      // declaration keeps the generated code the same.
      std::sort(vars.begin(), vars.end(),
                [&](IrInstruction* a, IrInstruction* c) { return analysis_.Position(a) < analysis_.Position(c); });
      // Groups by element count, in the order the counts are first met.
      std::vector<std::pair<uint32_t, std::vector<ZeroStore>>> groups;
      for (IrInstruction* var : vars) {
        Decompose({var->Result(), {}, CastTo<PointerType>(var->Result()->Type())->store_type()}, 1, groups);
      }
      if (!f->workgroup_size) {
        SHC_ICE() << "a compute entry point without a workgroup size";
        return;
      }
      const auto& size = *f->workgroup_size;
      // The number of invocations in a workgroup. For a size of 2 x 2 x 1 it is 4, so with 10
      // elements invocation 1 stores elements 1, 5 and 9, and no two invocations write the same
      // element.
      const uint32_t stride = size[0] * size[1] * size[2];
      if (f->body()->IsEmpty()) {
        b_.SetInsertionPoint(f->body());
      } else {
        b_.SetInsertionBefore(f->body()->front());
      }
      // Must come after the insertion point is set: it may emit a member access there, and the
      // groups below all use the value.
      IrValue* local_index = LocalIndex(f);
      for (const auto& [count, stores] : groups) {
        // Single values and arrays of one element land here; one invocation is enough for them.
        if (count == 1) {
          IrIf* first = b_.If(b_.Binary(BinaryOp::kEqual, types_.Bool(), local_index, b_.ConstantU32(0))->Result());
          // The instruction that followed before, or null in an empty body. The insertion point
          // goes back to it once the inner blocks are filled, which keeps the groups in order.
          IrInstruction* after = first->next();
          b_.SetInsertionPoint(first->true_block);
          for (const ZeroStore& store : stores) Store(store, b_.ConstantU32(0));
          b_.ExitIf(first);
          b_.SetInsertionPoint(first->false_block);
          b_.ExitIf(first);
          InsertBeforeOrAtEnd(f, after);
          continue;
        }
        IrLoop* loop = b_.Loop(true);
        IrInstruction* after = loop->next();
        b_.SetInsertionPoint(loop->initializer);
        // The counter starts at the invocation's own index, so each invocation begins at a
        // different element.
        b_.NextIteration(loop, {local_index});
        auto* body = CastTo<IrMultiInBlock>(loop->body);
        IrBlockParam* index = b_.BlockParam(body, kZeroingCounterName, types_.U32());
        b_.SetInsertionPoint(body);
        // Tested ahead of the stores, so an invocation whose index is already at or past the count
        // stores nothing.
        IrIf* done = b_.If(b_.Binary(BinaryOp::kGreaterThanEqual, types_.Bool(), index, b_.ConstantU32(count))->Result());
        b_.SetInsertionPoint(done->true_block);
        b_.ExitLoop(loop);
        b_.SetInsertionPoint(done->false_block);
        b_.ExitIf(done);
        b_.SetInsertionPoint(body);
        for (const ZeroStore& store : stores) Store(store, index);
        b_.Continue(loop);
        b_.SetInsertionPoint(loop->continuing);
        b_.NextIteration(loop, {b_.Binary(BinaryOp::kAdd, types_.U32(), index, b_.ConstantU32(stride))->Result()});
        InsertBeforeOrAtEnd(f, after);
      }
      // The insertion point now lies behind the last group and before the original body, so no
      // invocation runs that body until all have finished zeroing.
      b_.Call(BuiltinFn::kWorkgroupBarrier, types_.Void(), {});
    }
  }

 private:
  void InsertBeforeOrAtEnd(IrFunction* f, IrInstruction* before) {
    if (before) {
      b_.SetInsertionBefore(before);
    } else {
      b_.SetInsertionPoint(f->body());
    }
  }

  // Looks through nested structures: an atomic or array at any depth keeps the outer structure
  // from being zeroed with one store.
  static bool HoldsAtomicOrArray(const ShaderType* type) {
    if (IsInstanceOf<AtomicType>(type) || IsInstanceOf<ArrayType>(type)) return true;
    if (const auto* structure = CastTo<StructType>(type)) {
      for (const StructTypeMember* m : structure->members()) {
        if (HoldsAtomicOrArray(m->type())) return true;
      }
    }
    return false;
  }

  // Arrays multiply the element count; structures holding atomics or arrays are split by member.
  void Decompose(ZeroStore store, uint32_t count, std::vector<std::pair<uint32_t, std::vector<ZeroStore>>>& groups) {
    if (const auto* array = CastTo<ArrayType>(store.type)) {
      const std::optional<uint32_t> n = array->ConstantCount();
      if (!n) {
        SHC_ICE() << "a workgroup array without a constant count";
        return;
      }
      store.steps.push_back({false, *n});
      store.type = array->element();
      // An array of 4 arrays of 3 elements ends in the group of 12. An array of 3 structures, each
      // with an atomic and an array of 2, adds to the groups of 3 and 6.
      Decompose(std::move(store), count * *n, groups);
      return;
    }
    if (const auto* structure = CastTo<StructType>(store.type); structure && HoldsAtomicOrArray(structure)) {
      for (const StructTypeMember* m : structure->members()) {
        // A fresh copy for each member, so that one member's steps do not leak into the next.
        ZeroStore part = store;
        part.steps.push_back({true, m->index()});
        part.type = m->type();
        Decompose(std::move(part), count, groups);
      }
      return;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == count; });
    if (group == groups.end()) group = groups.insert(groups.end(), {count, {}});
    group->second.push_back(std::move(store));
  }

  // The store of zero for element `index` of the store's group.
  void Store(const ZeroStore& store, IrValue* index) {
    IrValue* target = store.var;
    if (!store.steps.empty()) {
      std::vector<IrValue*> indices;
      uint32_t inner = 1;  // the element count of the array steps after the current one
      // Traced for an array of 4 arrays of 3 and index 7: `inner` starts at 12, drops to 3 for the
      // outer step, which gets 7 / 3 = 2, then to 1 for the inner step, which gets 7 % 3 = 1. The
      // store goes to element [2][1].
      for (const Step& step : store.steps) inner *= step.member ? 1 : step.value;
      bool outermost = true;
      for (const Step& step : store.steps) {
        if (step.member) {
          indices.push_back(b_.ConstantU32(step.value));
          continue;
        }
        inner /= step.value;
        IrValue* i = index;
        if (inner != 1) i = b_.Binary(BinaryOp::kDivide, types_.U32(), i, b_.ConstantU32(inner))->Result();
        // The outermost array needs no modulo: the index is below the group's count, so the
        // quotient is already below the array's length.
        if (!outermost) i = b_.Binary(BinaryOp::kModulo, types_.U32(), i, b_.ConstantU32(step.value))->Result();
        outermost = false;
        indices.push_back(i);
      }
      target = b_.Access(types_.Pointer(AddressSpace::kWorkgroup, store.type, Access::kReadWrite), store.var, indices)
                   ->Result();
    }
    if (const auto* atomic = CastTo<AtomicType>(store.type)) {
      b_.Call(BuiltinFn::kAtomicStore, types_.Void(), {target, Zero(atomic->stored_type())});
    } else {
      b_.Store(target, Zero(store.type));
    }
  }

  IrConstant* Zero(const ShaderType* type) { return b_.Constant(ZeroValue(type)); }

  // Arrays and atomics do not get this far: Decompose splits them off and Store passes an atomic's
  // stored type. What remains is scalars, vectors, matrices and structures made of these, built up
  // recursively.
  const ConstantValue* ZeroValue(const ShaderType* type) {
    ConstantManager& c = module_.constants();
    if (IsExactClass<BoolType>(type)) return c.CreateBool(type, false);
    if (IsExactClass<I32Type>(type)) return c.CreateI32(type, 0);
    if (IsExactClass<U32Type>(type)) return c.CreateU32(type, 0);
    if (IsExactClass<F32Type>(type)) return c.CreateF32(type, 0.0f);
    if (IsExactClass<F16Type>(type)) return c.CreateF16(type, 0.0f);
    if (const auto* vector = CastTo<VectorType>(type)) return c.CreateSplat(type, ZeroValue(vector->element()), vector->width());
    if (const auto* matrix = CastTo<MatrixType>(type)) {
      return c.CreateSplat(type, ZeroValue(matrix->column_type()), matrix->columns());
    }
    if (const auto* structure = CastTo<StructType>(type)) {
      ConstantList members;
      for (const StructTypeMember* m : structure->members()) members.Push(ZeroValue(m->type()));
      return c.CreateComposite(type, std::move(members));
    }
    SHC_ICE() << "no zero for the workgroup type " << type->TypeDisplayName();
    return c.CreateU32(types_.U32(), 0);
  }

  // The entry point's local invocation index: its parameter, a member of a structure parameter
  // (read at the top of the body), or a new parameter.
  IrValue* LocalIndex(IrFunction* f) {
    const auto code = static_cast<uint32_t>(BuiltinValue::kLocalInvocationIndex);
    for (IrFunctionParam* p : f->params()) {
      if (p->builtin == BuiltinValue::kLocalInvocationIndex) return p;
      if (const auto* structure = CastTo<StructType>(p->Type())) {
        for (const StructTypeMember* m : structure->members()) {
          // Emitted at the current insertion point, which Run has put at the top of the body, so
          // the value is defined before the first group needs it.
          if (m->attributes().builtin == code) return b_.Access(types_.U32(), p, {b_.ConstantU32(m->index())})->Result();
        }
      }
    }
    IrFunctionParam* added = b_.FunctionParam(kLocalIndexParamName, types_.U32());
    added->builtin = BuiltinValue::kLocalInvocationIndex;
    // The list is set as a whole, so the existing parameters are copied first and keep their
    // positions.
    std::vector<IrFunctionParam*> params = f->params();
    params.push_back(added);
    f->SetParams(std::move(params));
    return added;
  }

  IrModule& module_;
  IrBuilder b_;
  TypeManager& types_;
  WorkgroupReferenceAnalysis analysis_;
};

}  // namespace

StageResult<bool> ZeroInitWorkgroupMemory(IrModule& module) {
  if (StageResult<bool> valid = ValidateBeforePass(module, "workgroup zeroing"); valid.tag() == 2) return valid;
  WorkgroupZeroing(module).Run();
  return StageResult<bool>::Success(true);
}

}  // namespace shc
