/*
 * Scans the module's root block for buffer variables, marks the structures among their store types
 * as blocks and wraps the rest. Each wrapped variable is replaced by one of the wrapper type, its
 * uses are redirected through an access of member 0, and accesses stacked on that one are folded
 * into it. The IR must validate first; on failure the module is returned unchanged with the
 * diagnostics.
 */
#include "shader_compiler/spirv/ir_passes/buffer_blocks.h"

#include <vector>

namespace shc {

IrValue* WrappedVariableUseRewriter::operator()(IrInstruction* user) {
  const ShaderType* type = old_var_->Result() ? old_var_->Result()->Type() : nullptr;
  builder_.SetInsertionBefore(user);
  // Keeping the old pointer type means the user sees an operand of the same type as before and
  // needs no retyping.
  IrAccess* access = builder_.Access(type, wrapper_, {builder_.ConstantU32(0)});
  return access->Result();
}

void NestedAccessFolder::operator()(IrUsage use) const {
  IrInstruction* user = use.instruction;
  // Operand 0 is the object; a use at a later position is an index and must stay.
  if (!IsExactClass<IrAccess>(user) || use.index != 0) return;
  InlineVector<IrValue*, 4> operands;
  operands.Push(outer_->Operand(0));
  // Outer indices go before the user's own: access(wrapper, 0) followed by access(that, i) becomes
  // access(wrapper, 0, i). The user keeps its result, since it still points at the same element.
  for (size_t k = 1; k < outer_->OperandCount(); ++k) operands.Push(outer_->Operand(k));
  for (size_t k = 1; k < user->OperandCount(); ++k) operands.Push(user->Operand(k));
  user->ClearOperands();
  for (IrValue* operand : operands) user->AddOperand(operand);
}

StageResult<bool> WrapBufferVariables(IrModule& module) {
  IrValidationResult valid = ValidateIrModule(module, "buffer blocks");
  if (!valid.ok) return StageResult<bool>::Failure(std::move(valid.diagnostics));
  std::vector<IrVar*> wrap;
  for (IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
    auto* var = CastTo<IrVar>(i);
    const auto* pointer = var && var->Result() ? CastTo<PointerType>(var->Result()->Type()) : nullptr;
    if (!pointer) continue;
    const AddressSpace space = pointer->address_space();
    if (space != AddressSpace::kStorage && space != AddressSpace::kUniform && space != AddressSpace::kPushConstant) {
      continue;
    }
    if (const auto* structure = CastTo<StructType>(pointer->store_type())) {
      module.MarkBlockStruct(structure);
    } else {
      // Wrapped in a second loop, since wrapping inserts into and destroys from the block being
      // walked here.
      wrap.push_back(var);
    }
  }
  IrBuilder builder(module);
  for (IrVar* var : wrap) {
    const auto* pointer = CastTo<PointerType>(var->Result()->Type());
    const Symbol var_name = module.NameOf(var->Result());
    const std::string base = var_name.id == kIrNoNameId ? "buffer" : SymbolName(var_name);
    const Symbol struct_name = module.symbols().NewUniqueSymbol(base + "_block");
    // A variable `data` of type array<u32> becomes `data` of type `data_block` with the member
    // `inner`; an unnamed one gets `buffer_block`.
    const StructType* wrapper = module.types().Struct(
        struct_name, std::vector<TypeManager::MemberDescription>{
                         {module.symbols().RegisterSymbol("inner"), pointer->store_type(), {}}});
    module.MarkBlockStruct(wrapper);
    auto* replacement = module.MakeInstruction<IrVar>();
    builder.AddResult(replacement, module.types().Pointer(pointer->address_space(), wrapper, pointer->access()));
    replacement->attributes = var->attributes;
    module.root_block()->InsertBefore(var, replacement);
    if (var_name.id != kIrNoNameId) module.SetName(replacement->Result(), SymbolName(var_name));
    WrappedVariableUseRewriter rewriter(builder, var, replacement->Result());
    std::vector<IrAccess*> made;
    ReplaceAllUses(var->Result(), [&](IrUsage use) {
      IrValue* access = rewriter(use.instruction);
      made.push_back(CastTo<IrAccess>(CastTo<IrInstructionResult>(access)->instruction()));
      return access;
    });
    var->Destroy();
    // An access through the new member access becomes one access of the wrapper.
    for (IrAccess* access : made) {
      const NestedAccessFolder folder(access);
      ForEachUse(access->Result(), [&](IrUsage use) { folder(use); });
      // The access survives where something other than an access uses it, such as arrayLength,
      // whose lowering looks for exactly this one-index access.
      if (!access->Result()->IsUsed()) access->Destroy();
    }
  }
  return StageResult<bool>::Success(true);
}

}  // namespace shc
