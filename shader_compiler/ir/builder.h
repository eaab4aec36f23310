#ifndef SHADER_COMPILER_IR_BUILDER_H_
#define SHADER_COMPILER_IR_BUILDER_H_

#include <string_view>
#include <vector>

#include "shader_compiler/ir/ir.h"

namespace shc {

// Makes IR objects in one module and appends instructions at its insertion point: the end of a
// block, or before a given instruction.
class IrBuilder {
 public:
  explicit IrBuilder(IrModule& module) : module_(module), block_(module.root_block()) {}

  IrModule& module() { return module_; }
  TypeManager& types() { return module_.types(); }
  void SetInsertionPoint(IrBlock* block) {
    block_ = block;
    before_ = nullptr;
  }
  void SetInsertionBefore(IrInstruction* before) {
    block_ = before->block();
    before_ = before;
  }
  IrBlock* block() const { return block_; }

  // Constants.
  // One IrConstant per constant value.
  IrConstant* Constant(const ConstantValue* value) { return module_.GetIrConstant(value); }
  IrConstant* ConstantI32(int32_t v) { return Constant(module_.constants().CreateI32(types().I32(), v)); }
  IrConstant* ConstantU32(uint32_t v) { return Constant(module_.constants().CreateU32(types().U32(), v)); }
  IrConstant* ConstantF32(float v) { return Constant(module_.constants().CreateF32(types().F32(), v)); }
  IrConstant* ConstantF16(float v) { return Constant(module_.constants().CreateF16(types().F16(), v)); }
  IrConstant* ConstantBool(bool v) { return Constant(module_.constants().CreateBool(types().Bool(), v)); }
  // A vector of `width` copies of a scalar constant.
  IrConstant* Splat(const IrConstant* scalar, uint32_t width);

  // Functions and parameters. A function is added to the module's list.
  IrFunction* Function(std::string_view name, const ShaderType* return_type,
                       IrFunction::Stage stage = IrFunction::Stage::kNone);
  IrFunctionParam* FunctionParam(std::string_view name, const ShaderType* type);
  IrBlockParam* BlockParam(IrMultiInBlock* block, std::string_view name, const ShaderType* type);

  // Instructions.
  IrVar* Var(std::string_view name, AddressSpace space, const ShaderType* store, IrValue* initializer = nullptr);
  IrLet* Let(std::string_view name, IrValue* value);
  IrLoad* Load(IrValue* from);
  IrStore* Store(IrValue* to, IrValue* value);
  IrLoadVectorElement* LoadVectorElement(IrValue* from, IrValue* index);
  IrStoreVectorElement* StoreVectorElement(IrValue* to, IrValue* index, IrValue* value);
  IrAccess* Access(const ShaderType* type, IrValue* object, const std::vector<IrValue*>& indices);
  IrSwizzle* Swizzle(const ShaderType* type, IrValue* object, std::vector<uint32_t> indices);
  IrConstruct* Construct(const ShaderType* type, const std::vector<IrValue*>& args);
  IrConvert* Convert(const ShaderType* type, IrValue* value);
  IrBitcast* Bitcast(const ShaderType* type, IrValue* value);
  IrUnary* Unary(UnaryOp op, const ShaderType* type, IrValue* value);
  IrBinary* Binary(BinaryOp op, const ShaderType* type, IrValue* lhs, IrValue* rhs);
  IrCoreBuiltinCall* Call(BuiltinFn fn, const ShaderType* type, const std::vector<IrValue*>& args);
  IrUserCall* UserCall(IrFunction* function, const std::vector<IrValue*>& args);
  // A call of a SPIR-V dialect function; more arguments may be appended with AddOperand.
  IrSpirvBuiltinCall* CreateSpirvBuiltinCall(const ShaderType* type, SpirvDialectFunction fn,
                                             const std::vector<IrValue*>& args);
  // A new u32 literal operand of a dialect call (never shared with the constant of that value).
  SpirvLiteralOperand* MakeLiteralOperand(uint32_t value);
  IrDiscard* Discard();

  // Control instructions; their blocks are made empty with them.
  IrIf* If(IrValue* condition);
  IrLoop* Loop(bool with_initializer = false);
  IrSwitch* Switch(IrValue* selector);
  IrBlock* AddCase(IrSwitch* control, std::vector<const ConstantValue*> selectors);

  // Terminators.
  IrReturn* Return(IrFunction* function, IrValue* value = nullptr);
  IrExitIf* ExitIf(IrIf* target, const std::vector<IrValue*>& values = {});
  IrExitLoop* ExitLoop(IrLoop* target);
  IrExitSwitch* ExitSwitch(IrSwitch* target);
  // Branches to the continuing block and to the body carry values for their parameters.
  IrContinue* Continue(IrLoop* target, const std::vector<IrValue*>& values = {});
  IrNextIteration* NextIteration(IrLoop* target, const std::vector<IrValue*>& values = {});
  IrBreakIf* BreakIf(IrLoop* target, IrValue* condition);
  IrUnreachable* Unreachable();
  IrTerminateInvocation* TerminateInvocation();

  // Gives `instruction` a result of `type`.
  IrInstructionResult* AddResult(IrInstruction* instruction, const ShaderType* type);

 private:
  template <typename T>
  T* Insert(T* instruction) {
    if (block_) block_->InsertBefore(before_, instruction);
    return instruction;
  }

  IrModule& module_;
  IrBlock* block_;
  IrInstruction* before_ = nullptr;
};

}  // namespace shc

#endif  // SHADER_COMPILER_IR_BUILDER_H_
