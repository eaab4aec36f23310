/*
 * Callbacks that are applied to single uses of a value and patch the instruction using it. One
 * moves the uses of a storage texture to a replacement and exchanges red and blue on stores and
 * loads; the other passes a user call's argument through a function variable.
 */
#include "shader_compiler/spirv/ir_passes/use_rewriters.h"

#include <vector>

#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

// The exchange is its own inverse, so one order serves both stores and loads.
const std::vector<uint32_t> kRedBlueExchanged = {2, 1, 0, 3};

bool IsArrayed(const ShaderType* type) {
  if (const auto* pointer = CastTo<PointerType>(type)) type = pointer->store_type();
  const auto* texture = CastTo<TextureType>(type);
  return texture && (texture->dimension() == TextureDimension::k2dArray || texture->dimension() == TextureDimension::kCubeArray);
}

}  // namespace

void StorageTextureSwizzleRewriter::operator()(IrUsage use) const {
  IrInstruction* user = use.instruction;
  if (!user) {
    SHC_ICE() << "a storage texture use without user";
    return;
  }
  if (IsExactClass<IrLoad>(user)) {
    builder_.SetInsertionBefore(user);
    IrValue* loaded = builder_.Load(replacement_)->Result();
    // Uses of the loaded handle need the same treatment, so a new rewriter follows them.
    ForEachUse(user->Result(), StorageTextureSwizzleRewriter(builder_, loaded, user->Result()));
    user->Destroy();
    return;
  }
  if (auto* call = CastTo<IrCoreBuiltinCall>(user)) {
    call->SetOperand(use.index, replacement_);
    if (call->fn == BuiltinFn::kTextureStore) {
      // An arrayed texture has an array index ahead of the texel, which moves it from operand 2 to
      // 3.
      const size_t texel = IsArrayed(old_->Type()) ? 3 : 2;
      IrValue* value = call->Operand(texel);
      builder_.SetInsertionBefore(call);
      call->SetOperand(texel, builder_.Swizzle(value->Type(), value, kRedBlueExchanged)->Result());
    } else if (call->fn == BuiltinFn::kTextureLoad && call->Result()) {
      IrInstructionResult* result = call->Result();
      IrSwizzle* swizzle = builder_.module().MakeInstruction<IrSwizzle>(kRedBlueExchanged);
      builder_.AddResult(swizzle, result->Type());
      swizzle->AddOperand(replacement_);  // a stand-in, set to the call's result below
      // Uses move before the swizzle reads the result; otherwise the swizzle would become its own
      // operand.
      ReplaceAllUses(result, [&](IrUsage) { return swizzle->Result(); });
      if (call->next()) {
        call->block()->InsertBefore(call->next(), swizzle);
      } else {
        call->block()->Append(swizzle);
      }
      swizzle->SetOperand(0, result);
    }
    return;
  }
  if (IsExactClass<IrUserCall>(user)) {
    user->SetOperand(use.index, replacement_);
    return;
  }
  SHC_ICE() << "unexpected user of a storage texture: " << user->ClassName();
}

void SpillCallArgumentToVariable::operator()(IrUsage use) const {
  IrInstruction* call = use.instruction;
  if (!call || !IsExactClass<IrUserCall>(call)) return;
  // Operand 0 is not an argument, so argument n is operand n + 1.
  IrValue* argument = call->Operand(position_ + 1);
  if (!argument) return;
  builder_.SetInsertionBefore(call);
  IrVar* var = builder_.Var("", AddressSpace::kFunction, argument->Type(), argument);
  call->SetOperand(position_ + 1, var->Result());
}

}  // namespace shc
