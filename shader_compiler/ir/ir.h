#ifndef SHADER_COMPILER_IR_IR_H_
#define SHADER_COMPILER_IR_IR_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/overload/builtin_table.h"

namespace shc {

class IrBlock;
class IrCloneContext;
class IrControlInstruction;
class IrFunction;
class IrInstruction;
class IrModule;

// One use of a value: operand `index` of `instruction`.
struct IrUsage {
  IrInstruction* instruction = nullptr;
  uint32_t index = 0;
  bool operator==(const IrUsage&) const = default;
};

template <>
struct Hasher<IrUsage> {
  uint64_t operator()(const IrUsage& use) const {
    return Hasher<IrInstruction*>()(use.instruction) * 31 + use.index;
  }
};

using IrUseSet = HashSet<IrUsage, 4>;

// ---------------------------------------------------------------------------------------------
// Values

class IrValue : public Castable<IrValue, CastableObject> {
  SHC_CLASS_INFO(IrValue, CastableObject);

 public:
  virtual const ShaderType* Type() const { return type_; }
  void SetType(const ShaderType* type) { type_ = type; }
  const IrUseSet& Uses() const { return uses_; }
  bool IsUsed() const { return !uses_.IsEmpty(); }
  void AddUse(const IrUsage& use) { uses_.Add(use); }
  void RemoveUse(const IrUsage& use) { uses_.Remove(use); }
  // The copy in the context's module.
  virtual IrValue* CloneIrObject(IrCloneContext& context) = 0;

 protected:
  explicit IrValue(const ShaderType* type) : type_(type) {}
  const ShaderType* type_;
  IrUseSet uses_;
};

class IrConstant : public Castable<IrConstant, IrValue> {
  SHC_CLASS_INFO(IrConstant, IrValue);

 public:
  explicit IrConstant(const ConstantValue* value) : Castable(value->Type()), value_(value) {}
  const ConstantValue* value() const { return value_; }
  IrValue* CloneIrObject(IrCloneContext& context) override;

 private:
  const ConstantValue* value_;
};

// A u32 constant that a SPIR-V dialect call passes as a literal operand (an image-operand mask, a
// member index): written as the bare number instead of an id. Never shared with the module's
// ordinary constant of the same value.
class SpirvLiteralOperand final : public Castable<SpirvLiteralOperand, IrConstant> {
  SHC_CLASS_INFO(SpirvLiteralOperand, IrConstant);

 public:
  explicit SpirvLiteralOperand(const ConstantValue* value) : Castable(value) {}
  IrValue* CloneIrObject(IrCloneContext& context) override;
};

// A binding point of a resource: @group and @binding.
struct IrResourceBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  bool operator==(const IrResourceBinding&) const = default;
};

// How a user-defined shader input or output is interpolated.
struct IrInterpolation {
  InterpolationType type = InterpolationType::kPerspective;
  std::optional<InterpolationSampling> sampling;
  bool operator==(const IrInterpolation&) const = default;
};

// What a value of the shader interface carries besides its type.
struct IrInterfaceAttributes {
  std::optional<BuiltinValue> builtin;
  std::optional<uint32_t> location;
  std::optional<IrInterpolation> interpolation;
  bool invariant = false;
  std::optional<IrResourceBinding> binding;
  std::optional<uint32_t> index;  // the blend source of a fragment output
};

class IrFunctionParam final : public Castable<IrFunctionParam, IrValue> {
  SHC_CLASS_INFO(IrFunctionParam, IrValue);

 public:
  explicit IrFunctionParam(const ShaderType* type) : Castable(type) {}
  IrValue* CloneIrObject(IrCloneContext& context) override;
  std::optional<BuiltinValue> builtin;
  std::optional<uint32_t> location;
  std::optional<IrInterpolation> interpolation;
  bool invariant = false;
  std::optional<IrResourceBinding> binding;
};

class IrBlockParam final : public Castable<IrBlockParam, IrValue> {
  SHC_CLASS_INFO(IrBlockParam, IrValue);

 public:
  explicit IrBlockParam(const ShaderType* type) : Castable(type) {}
  IrValue* CloneIrObject(IrCloneContext& context) override;
};

class IrInstructionResult final : public Castable<IrInstructionResult, IrValue> {
  SHC_CLASS_INFO(IrInstructionResult, IrValue);

 public:
  explicit IrInstructionResult(const ShaderType* type) : Castable(type) {}
  IrInstruction* instruction() const { return instruction_; }
  void SetInstruction(IrInstruction* instruction) { instruction_ = instruction; }
  IrValue* CloneIrObject(IrCloneContext& context) override;

 private:
  IrInstruction* instruction_ = nullptr;
};

// A function: its type is its return type.
class IrFunction final : public Castable<IrFunction, IrValue> {
  SHC_CLASS_INFO(IrFunction, IrValue);

 public:
  enum class Stage : uint32_t { kNone, kVertex, kFragment, kCompute };
  IrFunction(const ShaderType* return_type, Stage stage) : Castable(return_type), stage_(stage) {}
  Stage stage() const { return stage_; }
  void SetStage(Stage stage) { stage_ = stage; }
  const ShaderType* return_type() const { return type_; }
  IrBlock* body() const { return body_; }
  void SetBody(IrBlock* body) { body_ = body; }
  const std::vector<IrFunctionParam*>& params() const { return params_; }
  void SetParams(std::vector<IrFunctionParam*> params) { params_ = std::move(params); }
  IrValue* CloneIrObject(IrCloneContext& context) override;

  std::optional<std::array<uint32_t, 3>> workgroup_size;
  std::optional<BuiltinValue> return_builtin;
  std::optional<uint32_t> return_location;
  std::optional<InterpolationType> return_interpolation;
  std::optional<InterpolationSampling> return_sampling;
  bool return_invariant = false;

 private:
  Stage stage_;
  IrBlock* body_ = nullptr;
  std::vector<IrFunctionParam*> params_;
};

// ---------------------------------------------------------------------------------------------
// Instructions

class IrInstruction : public Castable<IrInstruction, CastableObject> {
  SHC_CLASS_INFO(IrInstruction, CastableObject);

 public:
  // The instruction's name in printed IR.
  virtual std::string FriendlyName() const = 0;
  virtual bool IsTerminator() const { return false; }
  virtual IrInstruction* CloneIrObject(IrCloneContext& context) = 0;

  size_t OperandCount() const { return operands_.Length(); }
  IrValue* Operand(size_t i) const { return i < operands_.Length() ? operands_[i] : nullptr; }
  const InlineVector<IrValue*, 4>& Operands() const { return operands_; }
  // Replaces operand `i`, moving the use from the old value's set to the new one's.
  void SetOperand(size_t i, IrValue* value);
  void AddOperand(IrValue* value);
  void AddOperands(const std::vector<IrValue*>& values) {
    for (IrValue* v : values) AddOperand(v);
  }
  void ClearOperands();

  size_t ResultCount() const { return results_.Length(); }
  IrInstructionResult* Result(size_t i = 0) const { return i < results_.Length() ? results_[i] : nullptr; }
  void AddResult(IrInstructionResult* result) {
    if (result) result->SetInstruction(this);
    results_.Push(result);
  }

  IrBlock* block() const { return block_; }
  IrInstruction* prev() const { return prev_; }
  IrInstruction* next() const { return next_; }
  bool alive() const { return alive_; }

  // Unlinks the instruction from its block; operands and results stay.
  void Remove();
  // Unlinks it, drops its operands' uses and marks it dead.
  virtual void Destroy();

 protected:
  friend class IrBlock;
  IrInstruction() = default;
  // The generic part of a copy: operands remapped through the context, results cloned.
  void CopyPartsInto(IrInstruction* copy, IrCloneContext& context) const;

  InlineVector<IrValue*, 4> operands_;
  InlineVector<IrInstructionResult*, 1> results_;
  IrBlock* block_ = nullptr;
  IrInstruction* prev_ = nullptr;
  IrInstruction* next_ = nullptr;
  bool alive_ = true;
};

// Plain instruction kinds whose meaning is their class, operands and result alone.
#define SHC_IR_PLAIN_INSTRUCTION(Class, Text)                               \
  class Class final : public Castable<Class, IrInstruction> {              \
    SHC_CLASS_INFO(Class, IrInstruction);                                  \
                                                                           \
   public:                                                                 \
    Class() = default;                                                     \
    std::string FriendlyName() const override { return Text; }             \
    IrInstruction* CloneIrObject(IrCloneContext& context) override;        \
  }

SHC_IR_PLAIN_INSTRUCTION(IrLet, "let");
SHC_IR_PLAIN_INSTRUCTION(IrLoad, "load");
SHC_IR_PLAIN_INSTRUCTION(IrStore, "store");
SHC_IR_PLAIN_INSTRUCTION(IrLoadVectorElement, "load_vector_element");
SHC_IR_PLAIN_INSTRUCTION(IrStoreVectorElement, "store_vector_element");
SHC_IR_PLAIN_INSTRUCTION(IrAccess, "access");
SHC_IR_PLAIN_INSTRUCTION(IrConstruct, "construct");
SHC_IR_PLAIN_INSTRUCTION(IrConvert, "convert");
SHC_IR_PLAIN_INSTRUCTION(IrBitcast, "bitcast");
SHC_IR_PLAIN_INSTRUCTION(IrUserCall, "user_function_call");  // operand 0: the function
SHC_IR_PLAIN_INSTRUCTION(IrDiscard, "discard");
#undef SHC_IR_PLAIN_INSTRUCTION

// result: a pointer; operand 0: optional initializer. Module-scope vars of the shader interface
// carry their binding point, or their builtin or location.
class IrVar final : public Castable<IrVar, IrInstruction> {
  SHC_CLASS_INFO(IrVar, IrInstruction);

 public:
  IrVar() = default;
  std::string FriendlyName() const override { return "var"; }
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  IrInterfaceAttributes attributes;
};

class IrSwizzle final : public Castable<IrSwizzle, IrInstruction> {
  SHC_CLASS_INFO(IrSwizzle, IrInstruction);

 public:
  explicit IrSwizzle(std::vector<uint32_t> indices) : indices(std::move(indices)) {}
  std::string FriendlyName() const override { return "swizzle"; }
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  std::vector<uint32_t> indices;
};

class IrUnary final : public Castable<IrUnary, IrInstruction> {
  SHC_CLASS_INFO(IrUnary, IrInstruction);

 public:
  explicit IrUnary(UnaryOp op) : op(op) {}
  std::string FriendlyName() const override;
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  UnaryOp op;
};

class IrBinary final : public Castable<IrBinary, IrInstruction> {
  SHC_CLASS_INFO(IrBinary, IrInstruction);

 public:
  explicit IrBinary(BinaryOp op) : op(op) {}
  std::string FriendlyName() const override;
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  BinaryOp op;
};

class IrCoreBuiltinCall final : public Castable<IrCoreBuiltinCall, IrInstruction> {
  SHC_CLASS_INFO(IrCoreBuiltinCall, IrInstruction);

 public:
  explicit IrCoreBuiltinCall(BuiltinFn fn) : fn(fn) {}
  std::string FriendlyName() const override;
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  BuiltinFn fn;
};

// "wgsl." followed by the builtin's name.
std::string BuiltinCallName(const IrCoreBuiltinCall& call);

// The functions of the SPIR-V dialect: each is written as the one SPIR-V instruction it is named
// after, its arguments being that instruction's operands after the result type and id.
// kNoInstruction names none (the printer reports it and writes nothing).
enum class SpirvDialectFunction : uint8_t {
  kArrayLength,
  kAtomicLoad,
  kAtomicStore,
  kAtomicExchange,
  kAtomicCompareExchange,
  kAtomicIAdd,
  kAtomicISub,
  kAtomicSMin,
  kAtomicUMin,
  kAtomicSMax,
  kAtomicUMax,
  kAtomicAnd,
  kAtomicOr,
  kAtomicXor,
  kDot,
  kSDot,
  kUDot,
  kSampledImage,
  kImageSampleImplicitLod,
  kImageSampleExplicitLod,
  kImageSampleDrefImplicitLod,
  kImageSampleDrefExplicitLod,
  kImageGather,
  kImageDrefGather,
  kImageFetch,
  kImageRead,
  kImageWrite,
  kImageQuerySize,
  kImageQuerySizeLod,
  kSelect,
  kVectorTimesScalar,
  kMatrixTimesScalar,
  kVectorTimesMatrix,
  kMatrixTimesVector,
  kMatrixTimesMatrix,
  kNoInstruction,
};
inline constexpr uint32_t kSpirvDialectFunctionCount = 36;
// The function's name without the "spirv." prefix.
std::string_view SpirvDialectFunctionName(SpirvDialectFunction fn);

// A call of a SPIR-V dialect function; its one result may be of type void.
class IrSpirvBuiltinCall final : public Castable<IrSpirvBuiltinCall, IrInstruction> {
  SHC_CLASS_INFO(IrSpirvBuiltinCall, IrInstruction);

 public:
  explicit IrSpirvBuiltinCall(SpirvDialectFunction fn) : fn(fn) {}
  std::string FriendlyName() const override;
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  SpirvDialectFunction fn;
};

// "spirv." followed by the dialect function's name.
std::string GetSpirvBuiltinCallName(const IrSpirvBuiltinCall& call);

// Control instructions own their blocks.
class IrControlInstruction : public Castable<IrControlInstruction, IrInstruction> {
  SHC_CLASS_INFO(IrControlInstruction, IrInstruction);

 public:
  // Calls `visitor` once per block, in field order, skipping empty slots.
  virtual void ForEachBlock(const std::function<void(IrBlock*)>& visitor) = 0;
  void Destroy() override;

 protected:
  IrControlInstruction() = default;
};

class IrIf final : public Castable<IrIf, IrControlInstruction> {
  SHC_CLASS_INFO(IrIf, IrControlInstruction);

 public:
  IrIf() = default;
  std::string FriendlyName() const override { return "if"; }
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  void ForEachBlock(const std::function<void(IrBlock*)>& visitor) override;
  IrBlock* true_block = nullptr;
  IrBlock* false_block = nullptr;
};

class IrLoop final : public Castable<IrLoop, IrControlInstruction> {
  SHC_CLASS_INFO(IrLoop, IrControlInstruction);

 public:
  IrLoop() = default;
  std::string FriendlyName() const override { return "loop"; }
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  void ForEachBlock(const std::function<void(IrBlock*)>& visitor) override;
  IrBlock* initializer = nullptr;
  IrBlock* body = nullptr;
  IrBlock* continuing = nullptr;
};

class IrSwitch final : public Castable<IrSwitch, IrControlInstruction> {
  SHC_CLASS_INFO(IrSwitch, IrControlInstruction);

 public:
  struct Case {
    std::vector<const ConstantValue*> selectors;  // empty: the default case
    IrBlock* block = nullptr;
  };
  IrSwitch() = default;
  std::string FriendlyName() const override { return "switch"; }
  IrInstruction* CloneIrObject(IrCloneContext& context) override;
  void ForEachBlock(const std::function<void(IrBlock*)>& visitor) override;
  std::vector<Case> cases;
};

class IrTerminator : public Castable<IrTerminator, IrInstruction> {
  SHC_CLASS_INFO(IrTerminator, IrInstruction);

 public:
  bool IsTerminator() const override { return true; }

 protected:
  IrTerminator() = default;
};

// A terminator that leaves (or continues) a control instruction; `target` is that instruction.
#define SHC_IR_TERMINATOR(Class, Text, Target)                              \
  class Class final : public Castable<Class, IrTerminator> {               \
    SHC_CLASS_INFO(Class, IrTerminator);                                   \
                                                                           \
   public:                                                                 \
    explicit Class(Target* target = nullptr) : target(target) {}           \
    std::string FriendlyName() const override { return Text; }             \
    IrInstruction* CloneIrObject(IrCloneContext& context) override;        \
    Target* target;                                                        \
  }

SHC_IR_TERMINATOR(IrReturn, "return", IrFunction);  // operand 0: optional value
SHC_IR_TERMINATOR(IrExitIf, "exit_if", IrIf);
SHC_IR_TERMINATOR(IrExitLoop, "exit_loop", IrLoop);
SHC_IR_TERMINATOR(IrExitSwitch, "exit_switch", IrSwitch);
SHC_IR_TERMINATOR(IrContinue, "continue", IrLoop);
SHC_IR_TERMINATOR(IrNextIteration, "next_iteration", IrLoop);
SHC_IR_TERMINATOR(IrBreakIf, "break_if", IrLoop);  // operand 0: condition
SHC_IR_TERMINATOR(IrUnreachable, "unreachable", IrInstruction);
SHC_IR_TERMINATOR(IrTerminateInvocation, "terminate_invocation", IrInstruction);
#undef SHC_IR_TERMINATOR

// ---------------------------------------------------------------------------------------------
// Blocks

class IrBlock : public Castable<IrBlock, CastableObject> {
  SHC_CLASS_INFO(IrBlock, CastableObject);

 public:
  IrBlock() = default;
  IrInstruction* front() const { return front_; }
  IrInstruction* back() const { return back_; }
  bool IsEmpty() const { return front_ == nullptr; }
  size_t Length() const;
  IrControlInstruction* parent() const { return parent_; }
  void SetParent(IrControlInstruction* parent) { parent_ = parent; }
  IrInstruction* Terminator() const { return back_ && back_->IsTerminator() ? back_ : nullptr; }

  void Append(IrInstruction* instruction);
  void InsertBefore(IrInstruction* before, IrInstruction* instruction);
  void Unlink(IrInstruction* instruction);
  // Destroys every instruction of the block (control instructions with their blocks).
  void DestroyContents();
  // Clones the block's instructions into `into`.
  virtual void CloneInto(IrCloneContext& context, IrBlock* into) const;

 private:
  IrInstruction* front_ = nullptr;
  IrInstruction* back_ = nullptr;
  IrControlInstruction* parent_ = nullptr;
};

// A block entered by branches that carry values: loop bodies and the like.
class IrMultiInBlock final : public Castable<IrMultiInBlock, IrBlock> {
  SHC_CLASS_INFO(IrMultiInBlock, IrBlock);

 public:
  IrMultiInBlock() = default;
  std::vector<IrBlockParam*> params;
  std::vector<IrInstruction*> incoming_branches;
  void CloneInto(IrCloneContext& context, IrBlock* into) const override;
};

// ---------------------------------------------------------------------------------------------
// Module

// The symbol an unnamed object yields.
inline constexpr uint32_t kIrNoNameId = 0xffffffffu;

class IrModule {
 public:
  IrModule();
  IrModule(const IrModule&) = delete;
  IrModule& operator=(const IrModule&) = delete;

  template <typename T, typename... Args>
  T* MakeValue(Args&&... args) {
    T* value = new T(std::forward<Args>(args)...);
    values_.emplace_back(value);
    ++value_count_;
    return value;
  }
  template <typename T, typename... Args>
  T* MakeInstruction(Args&&... args) {
    T* instruction = new T(std::forward<Args>(args)...);
    instructions_.emplace_back(instruction);
    ++instruction_count_;
    return instruction;
  }
  template <typename T = IrBlock>
  T* MakeBlock() {
    T* block = new T();
    blocks_.emplace_back(block);
    ++block_count_;
    return block;
  }

  uint64_t value_count() const { return value_count_; }
  uint64_t instruction_count() const { return instruction_count_; }
  uint64_t block_count() const { return block_count_; }
  // Every instruction made in this module, in creation order, destroyed ones included (check
  // `alive()`). Making instructions while walking it invalidates the walk.
  const std::vector<std::unique_ptr<IrInstruction>>& instruction_arena() const { return instructions_; }

  // The name of an object, or a symbol with id kIrNoNameId.
  Symbol NameOf(const CastableObject* object) const;
  void SetName(const CastableObject* object, std::string_view name);

  // The module's own copy of a type made by another program (or by this module: returned as is).
  const ShaderType* ImportType(const ShaderType* type) {
    if (!type) return nullptr;
    TypeCloneContext context{nullptr, &symbols_, &types_};
    return type->Clone(context);
  }

  // The one IrConstant of a constant value, made on first request.
  IrConstant* GetIrConstant(const ConstantValue* value);

  // Structures that the back end declares as interface blocks (buffer store types).
  void MarkBlockStruct(const StructType* structure) { block_structs_.Add(structure); }
  bool IsBlockStruct(const StructType* structure) const { return block_structs_.Contains(structure); }

  IrBlock* root_block() const { return root_; }
  std::vector<IrFunction*>& functions() { return functions_; }
  const std::vector<IrFunction*>& functions() const { return functions_; }
  SymbolTable& symbols() { return symbols_; }
  TypeManager& types() { return types_; }
  ConstantManager& constants() { return constants_; }

 private:
  std::vector<std::unique_ptr<IrValue>> values_;
  std::vector<std::unique_ptr<IrInstruction>> instructions_;
  std::vector<std::unique_ptr<IrBlock>> blocks_;
  uint64_t value_count_ = 0;
  uint64_t instruction_count_ = 0;
  uint64_t block_count_ = 0;
  SymbolTable symbols_;
  HashMap<const CastableObject*, Symbol, 0> names_;
  HashMap<const ConstantValue*, IrConstant*, 0> ir_constants_;
  HashSet<const StructType*, 0> block_structs_;
  TypeManager types_;
  ConstantManager constants_;
  IrBlock* root_;
  std::vector<IrFunction*> functions_;
};

// Copies inside one module: maps from source values, blocks and instructions to their copies.
class IrCloneContext {
 public:
  explicit IrCloneContext(IrModule& module) : module(module) {}
  IrModule& module;

  // The copy of `value`, made on first request.
  IrValue* Clone(IrValue* value);
  template <typename T>
  T* CloneAs(T* value) {
    return static_cast<T*>(Clone(value));
  }
  // The copy when one was made, else the value itself (values from outside the copied region).
  IrValue* Remap(IrValue* value) const;
  std::vector<IrValue*> Clone(const std::vector<IrValue*>& values);
  IrBlock* CloneBlock(IrBlock* block);
  // The copy of a control instruction when one was made, else the instruction.
  template <typename T>
  T* RemapInstruction(T* instruction) const {
    if (!instruction) return nullptr;
    if (IrInstruction* const* copy = instructions_.Find(static_cast<const IrInstruction*>(instruction))) {
      return static_cast<T*>(*copy);
    }
    return instruction;
  }
  void RecordInstruction(const IrInstruction* from, IrInstruction* to) { instructions_.Replace(from, to); }
  void RecordValue(const IrValue* from, IrValue* to) { values_.Replace(from, to); }
  // Gives `to` the name of `from` when it has one.
  void CopyName(const CastableObject* from, const CastableObject* to);

 private:
  HashMap<const IrValue*, IrValue*, 0> values_;
  HashMap<const IrInstruction*, IrInstruction*, 0> instructions_;
};

inline IrValue* CloneIrObject(IrValue* value, IrCloneContext& context) { return context.Clone(value); }
inline IrInstruction* CloneIrObject(IrInstruction* instruction, IrCloneContext& context) {
  return instruction->CloneIrObject(context);
}

// Use walks and edits.
void ForEachUse(IrValue* value, const std::function<void(IrUsage)>& visitor);
void ReplaceAllUses(IrValue* value, const std::function<IrValue*(IrUsage)>& replacement);
inline void ForEachBlock(IrControlInstruction* control, const std::function<void(IrBlock*)>& visitor) {
  control->ForEachBlock(visitor);
}
void DestroyControlInstruction(IrControlInstruction* control);

// Checks the module's structure; a failure lists the problems after a note carrying `label`.
struct IrValidationResult {
  bool ok = true;
  DiagnosticList diagnostics;
};
IrValidationResult ValidateIrModule(const IrModule& module, std::string_view label);

// Stable text of the module for tests and debugging.
std::string IrModuleToText(const IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_IR_IR_H_
