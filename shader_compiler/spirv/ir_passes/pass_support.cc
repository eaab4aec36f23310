/*
 * Small building blocks for passes that rewrite the IR: a walk over the instruction arena, the
 * replacement of an instruction by a value, type and name helpers, and validation turned into a
 * stage result.
 */
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {

void ForEachLiveInstruction(const IrModule& module, const std::function<void(IrInstruction*)>& visit) {
  const auto& arena = module.instruction_arena();
  // The size is read once. An instruction that an earlier visit destroyed is passed over by the
  // alive test.
  const size_t count = arena.size();
  for (size_t k = 0; k < count; ++k) {
    IrInstruction* i = arena[k].get();
    if (i->alive() && i->block()) visit(i);
  }
}

void ReplaceInstructionWithValue(IrModule& module, IrInstruction* old, IrValue* value) {
  IrInstructionResult* result = old->Result();
  if (value == result) return;
  if (result) {
    const Symbol name = module.NameOf(result);
    // An unnamed result leaves the name of `value` as it was.
    if (name.id != kIrNoNameId && value) module.SetName(value, SymbolName(name));
    if (value) ReplaceAllUses(result, [&](IrUsage) { return value; });
  }
  // Destruction comes last, after the uses have moved away. With a null `value` they are not
  // redirected.
  old->Destroy();
}

IrConstant* MatchWidth(IrBuilder& builder, IrConstant* scalar, const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return builder.Splat(scalar, vector->width());
  return scalar;
}

const ShaderType* BoolOfWidth(TypeManager& types, const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return types.Vector(types.Bool(), vector->width());
  return types.Bool();
}

std::string HelperTypeName(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) {
    // A three-wide vector gives "v3" followed by the element's display name.
    return "v" + std::to_string(vector->width()) + vector->element()->TypeDisplayName();
  }
  return type ? type->TypeDisplayName() : "none";
}

StageResult<bool> ValidateBeforePass(const IrModule& module, std::string_view pass) {
  IrValidationResult valid = ValidateIrModule(module, pass);
  if (!valid.ok) return StageResult<bool>::Failure(std::move(valid.diagnostics));
  return StageResult<bool>::Success(true);
}

}  // namespace shc
