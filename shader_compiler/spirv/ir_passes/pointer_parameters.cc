/*
 * Removes pointer parameters of chosen address spaces by making copies of the functions that take
 * them, one per distinct shape of pointer passed. For a call, the argument is traced back to its
 * root; struct members on the way become part of the copy, while array, matrix and vector indices
 * travel as a u32 array. The copy rebuilds the pointer at the top of its body. A work list starts
 * with the functions that keep their signature and takes in each copy as it is made, since its
 * calls may pass the rebuilt pointers on. The originals are removed at the end, when the calls
 * have been retargeted.
 */
#include "shader_compiler/spirv/ir_passes/pointer_parameters.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {

bool PointerParameterConfig::Rewrites(const IrFunctionParam* param) const {
  // A null or non-pointer parameter is not rewritten. The mask holds one bit per address space.
  const auto* pointer = param ? CastTo<PointerType>(param->Type()) : nullptr;
  return pointer && (address_spaces & Bit(pointer->address_space())) != 0;
}

namespace {

// The part of a shape that decides its variant: root, root kind, and per step its kind and, for a
// member step, the member index.
using ShapeKey = std::tuple<const CastableObject*, uint32_t, std::vector<uint32_t>>;
using SignatureKey = std::vector<std::pair<uint32_t, ShapeKey>>;  // parameter index, shape

// Stands in a key for an index whose value is left out, so calls that differ just in such indices
// share a variant. A pointer to buf.items[i].pos, with items as member 1 and pos as member 0, has
// the steps {1, kDynamicStep, 0}.
constexpr uint32_t kDynamicStep = 0xffffffffu;

struct Variant {
  IrFunction* function = nullptr;
};

// Exists for functions with at least one parameter to rewrite. The flags follow the original
// parameter order, and the variants are found by the shapes of the rewritten parameters taken
// together.
struct PointerParamInfo {
  std::vector<bool> rewritten;  // per parameter
  std::map<SignatureKey, Variant> variants;
};

class PointerParameterSpecializer {
 public:
  PointerParameterSpecializer(IrModule& module, const PointerParameterConfig& config)
      : module_(module), config_(config), b_(module) {}

  void Run() {
    for (IrFunction* f : module_.functions()) {
      std::vector<bool> rewritten;
      bool any = false;
      for (const IrFunctionParam* p : f->params()) {
        rewritten.push_back(config_.Rewrites(p));
        any = any || rewritten.back();
      }
      // The set of functions to specialize is fixed here, before any copy exists. A copy may still
      // take a pointer in a configured address space as its root parameter, but it has no entry
      // and is not specialized again.
      if (any) infos_[f].rewritten = std::move(rewritten);
    }
    if (infos_.empty()) return;
    // Functions that keep their signature are walked; each variant is walked once made. The
    // originals of the rewritten functions are only reached through calls that get retargeted.
    std::vector<IrFunction*> work;
    for (IrFunction* f : module_.functions()) {
      if (!infos_.contains(f)) work.push_back(f);
    }
    while (!work.empty()) {
      IrFunction* f = work.back();
      // Popped before the walk, because the walk may push new variants onto the same vector.
      work.pop_back();
      CollectCallShapes(f, work);
    }
    std::vector<IrFunction*>& functions = module_.functions();
    for (auto& [original, info] : infos_) {
      // The bodies are emptied before the functions leave the list, so their instructions stop
      // counting as uses of module variables and other functions. An original that nobody called
      // goes as well.
      original->body()->DestroyContents();
      functions.erase(std::remove(functions.begin(), functions.end(), original), functions.end());
    }
  }

 private:
  void CollectCallShapes(IrFunction* f, std::vector<IrFunction*>& work) {
    // An explicit stack of blocks reaches calls nested in ifs, loops and other control
    // instructions.
    InlineVector<IrBlock*, 8> blocks;
    InlineVector<IrUserCall*, 8> calls;
    blocks.Push(f->body());
    while (!blocks.IsEmpty()) {
      IrBlock* block = blocks.Back();
      blocks.Pop();
      for (IrInstruction* i = block->front(); i; i = i->next()) {
        if (auto* call = CastTo<IrUserCall>(i)) {
          auto* callee = call->Operand(0) ? CastTo<IrFunction>(call->Operand(0)) : nullptr;
          // Variants have no entry in infos_, so a call that already targets one is left alone.
          if (callee && infos_.contains(callee)) calls.Push(call);
        } else if (auto* control = CastTo<IrControlInstruction>(i)) {
          control->ForEachBlock([&](IrBlock* inner) { blocks.Push(inner); });
        }
      }
    }
    // Calls are rewritten after the walk, since rewriting inserts and destroys instructions in the
    // blocks being walked.
    for (IrUserCall* call : calls) RewriteCall(call, work);
  }

  void RewriteCall(IrUserCall* call, std::vector<IrFunction*>& work) {
    auto* callee = static_cast<IrFunction*>(call->Operand(0));
    PointerParamInfo& info = infos_[callee];
    // Index conversions made by Trace() and the index array below are emitted at this point, ahead
    // of the call.
    b_.SetInsertionBefore(call);
    // Slot 0 holds the callee for now and is overwritten once the variant is known.
    std::vector<IrValue*> args{callee};
    std::vector<IrValue*> replaced;
    SignatureKey signature;
    std::vector<PointerAccessShape> shapes;
    for (size_t k = 1; k < call->OperandCount(); ++k) {
      IrValue* arg = call->Operand(k);
      // Operand 0 is the callee, so operand k belongs to parameter k - 1.
      const size_t param = k - 1;
      if (param >= info.rewritten.size() || !info.rewritten[param]) {
        args.push_back(arg);
        continue;
      }
      PointerAccessShape shape;
      // On an internal error the call still has its old operands, because they are not cleared
      // until every argument has been traced.
      if (!Trace(arg, shape)) return;
      std::vector<uint32_t> steps;
      std::vector<IrValue*> indices;
      for (const AccessOp& op : shape.ops) {
        // Kind 0 is a constant struct member and goes into the key by value. Kind 1 is an index
        // known at run time: the key gets the marker and the value goes into the array argument.
        // For buf.items[i].pos the array holds just i.
        if (op.kind == 0) {
          steps.push_back(static_cast<const ScalarValue*>(static_cast<IrConstant*>(op.value)->value())->U32Value());
        } else {
          steps.push_back(kDynamicStep);
          indices.push_back(op.value);
        }
      }
      // A module-scope root needs no argument, since the variant can name the variable itself. The
      // order here, root and then indices, must match the order in which MakeVariant() adds
      // parameters.
      if (shape.root_kind == 1) args.push_back(shape.root_value);
      if (!indices.empty()) {
        const ShaderType* array = module_.types().Array(module_.types().U32(), static_cast<uint32_t>(indices.size()));
        args.push_back(b_.Construct(array, indices)->Result());
      }
      signature.emplace_back(static_cast<uint32_t>(param), ShapeKey{shape.root, shape.root_kind, std::move(steps)});
      shapes.push_back(std::move(shape));
      replaced.push_back(arg);
    }
    // Dropping the operands also drops their uses, without which DeleteDeadChain() would find the
    // old pointers still in use.
    call->ClearOperands();
    // The first call with a signature creates the variant and queues it for its own walk; later
    // calls with an equal signature just reuse it.
    auto [at, inserted] = info.variants.try_emplace(signature);
    if (inserted) {
      at->second.function = MakeVariant(callee, info, shapes);
      if (at->second.function) work.push_back(at->second.function);
    }
    args[0] = at->second.function ? at->second.function : callee;
    call->AddOperands(args);
    for (IrValue* value : replaced) DeleteDeadChain(value);
  }

  // The shape of a pointer argument, steps root first; false after an internal error.
  bool Trace(IrValue* value, PointerAccessShape& shape) {
    std::vector<std::vector<AccessOp>> per_access;  // leaf access first
    while (true) {
      // The loop climbs from the argument towards its root. A parameter or variable ends it, a let
      // is looked through, and an access contributes its steps.
      if (auto* param = CastTo<IrFunctionParam>(value)) {
        // For a passed root the key holds the type and not the value, so two locals of the same
        // type can share a variant.
        shape.root = param->Type();
        shape.root_value = param;
        shape.root_kind = 1;
        break;
      }
      auto* result = CastTo<IrInstructionResult>(value);
      IrInstruction* producer = result ? result->instruction() : nullptr;
      if (producer && !producer->alive()) {
        SHC_ICE() << "pointer argument is destroyed";
        return false;
      }
      if (!producer) {
        SHC_ICE() << "unexpected pointer argument " << (value ? value->ClassName() : "null");
        return false;
      }
      if (IsExactClass<IrVar>(producer)) {
        if (producer->block() == module_.root_block()) {
          // For a module-scope variable the key holds the instruction itself. Two variables of
          // equal type get separate variants, because each variant's body refers to its variable
          // directly.
          shape.root = producer;
          shape.root_kind = 0;
        } else {
          shape.root = value->Type();
          shape.root_value = value;
          shape.root_kind = 1;
        }
        break;
      }
      if (IsExactClass<IrLet>(producer)) {
        value = producer->Operand(0);
        continue;
      }
      if (!IsExactClass<IrAccess>(producer)) {
        SHC_ICE() << "unexpected pointer producer " << producer->ClassName();
        return false;
      }
      IrValue* object = producer->Operand(0);
      const auto* pointer = object ? CastTo<PointerType>(object->Type()) : nullptr;
      const ShaderType* current = pointer ? pointer->store_type() : nullptr;
      std::vector<AccessOp> ops;
      // Follows the type down from the pointee of the accessed object, because the type decides
      // whether a step is a member or an index.
      for (size_t k = 1; k < producer->OperandCount() && current; ++k) {
        IrValue* index = producer->Operand(k);
        if (const auto* structure = CastTo<StructType>(current)) {
          auto* constant = CastTo<IrConstant>(index);
          const auto* scalar = constant ? CastTo<ScalarValue>(constant->value()) : nullptr;
          // A member must be a constant within range, since the type of the next step depends on
          // which member it is.
          if (!scalar || scalar->U32Value() >= structure->members().size()) {
            SHC_ICE() << "a member index is no constant";
            return false;
          }
          const uint32_t member = scalar->U32Value();
          // The index is remade as a u32 constant, whatever integer type the access used.
          ops.push_back({b_.ConstantU32(member), 0});
          current = structure->members()[member]->type();
          continue;
        }
        // The index array has u32 elements, so other index types are converted. A constant index
        // takes this path too, so &a[0] and &a[1] lead to the same variant.
        if (!IsExactClass<U32Type>(index->Type())) index = b_.Convert(module_.types().U32(), index)->Result();
        ops.push_back({index, 1});
        if (const auto* array = CastTo<ArrayType>(current)) {
          current = array->element();
        } else if (const auto* matrix = CastTo<MatrixType>(current)) {
          current = matrix->column_type();
        } else if (const auto* vector = CastTo<VectorType>(current)) {
          current = vector->element();
        } else {
          current = nullptr;
        }
      }
      const auto* leaf = CastTo<PointerType>(result->Type());
      // The steps must end at the argument's own pointee type, otherwise the rebuilt pointer would
      // have the wrong type. A step into something that is no array, matrix or vector leaves
      // `current` null and fails here too.
      if (!current || !leaf || current != leaf->store_type()) {
        SHC_ICE() << "the access steps of a pointer argument do not end at its pointee type";
        return false;
      }
      per_access.push_back(std::move(ops));
      value = object;
    }
    // Accesses were collected leaf first, but the steps inside one access already run root first,
    // so just the outer order is reversed. With p = &s.a, where a is member 0, and the argument
    // &p[i], the lists [i], [0] become 0, i.
    for (auto it = per_access.rbegin(); it != per_access.rend(); ++it) {
      for (const AccessOp& op : *it) shape.ops.Push(op);
    }
    return true;
  }

  IrFunction* MakeVariant(IrFunction* callee, const PointerParamInfo& info, const std::vector<PointerAccessShape>& shapes) {
    IrCloneContext context(module_);
    auto* copy = static_cast<IrFunction*>(context.Clone(callee));
    module_.functions().push_back(copy);
    std::string name = SymbolName(module_.NameOf(callee));
    std::vector<IrFunctionParam*> params;
    // Advances for rewritten parameters alone, in the order in which RewriteCall() collected the
    // shapes.
    size_t shape_index = 0;
    for (size_t k = 0; k < copy->params().size(); ++k) {
      IrFunctionParam* old = copy->params()[k];
      if (k >= info.rewritten.size() || !info.rewritten[k]) {
        params.push_back(old);
        continue;
      }
      const PointerAccessShape& shape = shapes[shape_index++];
      const std::string old_name = SymbolName(module_.NameOf(old));
      IrValue* root = nullptr;
      if (shape.root_kind == 0) {
        root = static_cast<const IrInstruction*>(shape.root)->Result();
        // The name records the path: f called with buf.items[i].pos becomes "f_buf_items_X_pos",
        // where X marks a run-time index.
        name += "_" + SymbolName(module_.NameOf(root));
      } else if (shape.root_kind == 1) {
        IrFunctionParam* p = b_.FunctionParam(old_name + kRootParamSuffix, shape.root_value->Type());
        params.push_back(p);
        root = p;
        // The root's name comes from the call that created the variant. Later calls may pass a
        // differently named root of the same type.
        name += "_" + SymbolName(module_.NameOf(shape.root_value));
      } else {
        SHC_ICE() << "unexpected root kind of a pointer";
        return nullptr;
      }
      uint32_t dynamic = 0;
      // Kinds are 0 or 1, so the sum counts the run-time indices: kinds 0, 1, 0 give 1. It matches
      // the length of the array built at the call.
      for (const AccessOp& op : shape.ops) dynamic += op.kind;
      IrFunctionParam* indices = nullptr;
      if (dynamic != 0) {
        indices = b_.FunctionParam(old_name + kIndicesParamSuffix, module_.types().Array(module_.types().U32(), dynamic));
        params.push_back(indices);
      }
      // The pointer rebuilt at the top of the body.
      IrValue* rebuilt = root;
      // Without steps the root itself replaces the parameter and no access is needed.
      if (!shape.ops.IsEmpty()) {
        if (copy->body()->IsEmpty()) {
          b_.SetInsertionPoint(copy->body());
        } else {
          // Placed before the first instruction so that the rebuilt pointer is available
          // throughout the body. An empty body has no front to insert before.
          b_.SetInsertionBefore(copy->body()->front());
        }
        std::vector<IrValue*> steps;
        uint32_t i = 0;
        const ShaderType* current = CastTo<PointerType>(root->Type())->store_type();
        for (const AccessOp& op : shape.ops) {
          const auto* structure = CastTo<StructType>(current);
          if (op.kind == 0 && structure) {
            const uint32_t member =
                static_cast<const ScalarValue*>(static_cast<IrConstant*>(op.value)->value())->U32Value();
            steps.push_back(b_.ConstantU32(member));
            name += "_" + SymbolName(structure->members()[member]->name());
            current = structure->members()[member]->type();
            continue;
          }
          // Run-time steps take the elements of the index array in turn, the order in which the
          // call filled it.
          steps.push_back(b_.Access(module_.types().U32(), indices, {b_.ConstantU32(i++)})->Result());
          name += "_X";
          if (const auto* array = CastTo<ArrayType>(current)) {
            current = array->element();
          } else if (const auto* matrix = CastTo<MatrixType>(current)) {
            current = matrix->column_type();
          } else if (const auto* vector = CastTo<VectorType>(current)) {
            current = vector->element();
          }
        }
        // Given the old parameter's type, so the instructions that used the parameter see no
        // change of type.
        rebuilt = b_.Access(old->Type(), root, steps)->Result();
      }
      ReplaceAllUses(old, [&](IrUsage) { return rebuilt; });
    }
    // The new list is set after the loop, which still reads the old parameters from the copy.
    copy->SetParams(std::move(params));
    module_.SetName(copy, name);
    return copy;
  }

  void DeleteDeadChain(IrValue* value) {
    while (auto* result = CastTo<IrInstructionResult>(value)) {
      IrInstruction* producer = result->instruction();
      // Stops at the first value that is still used or is made by something other than an access
      // or let, so variables stay. A pointer passed for two parameters comes here twice; the
      // second time its producer is no longer alive.
      if (result->IsUsed() || !producer || !producer->alive() ||
          !(IsExactClass<IrAccess>(producer) || IsExactClass<IrLet>(producer))) {
        return;
      }
      // The operand is read before the producer is destroyed. Destroying it removes a use of that
      // operand, which may free the next link of the chain.
      value = producer->Operand(0);
      producer->Destroy();
    }
  }

  IrModule& module_;
  const PointerParameterConfig& config_;
  IrBuilder b_;
  // Filled at the start of Run(). Membership is what marks a function as one whose calls get
  // rewritten and whose original is removed.
  std::unordered_map<IrFunction*, PointerParamInfo> infos_;
};

}  // namespace

StageResult<bool> SpecializePointerParameters(IrModule& module, const PointerParameterConfig& config) {
  // Tracing and cloning assume well-formed IR, so a validation result that stops the pass is
  // returned before either starts.
  if (StageResult<bool> valid = ValidateBeforePass(module, "pointer parameters"); valid.tag() == 2) return valid;
  PointerParameterSpecializer(module, config).Run();
  return StageResult<bool>::Success(true);
}

}  // namespace shc
