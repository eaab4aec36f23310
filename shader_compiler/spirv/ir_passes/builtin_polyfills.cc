// Builtins that SPIR-V has no instruction for, written with instructions it has: bit counts and
// bit searches by halving (five steps for 32 bits), saturate as a clamp, the 4x8 integer packs
// and unpacks by shifts and masks, and textureSampleBaseClampToEdge of a 2-D texture as a sample
// of level 0 at coordinates kept half a texel inside the edges (external textures are expanded
// before, with their own helper). Each call is replaced in place.

#include <vector>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"
#include "shader_compiler/spirv/ir_passes/polyfills.h"

namespace shc {
namespace {

bool Polyfilled(BuiltinFn fn) {
  switch (fn) {
    case BuiltinFn::kCountLeadingZeros:
    case BuiltinFn::kCountTrailingZeros:
    case BuiltinFn::kFirstLeadingBit:
    case BuiltinFn::kFirstTrailingBit:
    case BuiltinFn::kSaturate:
    case BuiltinFn::kPack4xI8:
    case BuiltinFn::kPack4xU8:
    case BuiltinFn::kPack4xI8Clamp:
    case BuiltinFn::kPack4xU8Clamp:
    case BuiltinFn::kUnpack4xI8:
    case BuiltinFn::kUnpack4xU8:
    case BuiltinFn::kTextureSampleBaseClampToEdge:
      return true;
    default:
      return false;
  }
}

class BuiltinPolyfill {
 public:
  explicit BuiltinPolyfill(IrModule& module) : module_(module), b_(module), types_(module.types()) {}

  void Run() {
    std::vector<IrCoreBuiltinCall*> work;
    ForEachLiveInstruction(module_, [&](IrInstruction* i) {
      auto* call = IsExactClass<IrCoreBuiltinCall>(i) ? static_cast<IrCoreBuiltinCall*>(i) : nullptr;
      if (call && call->Result() && call->Operand(0) && Polyfilled(call->fn)) work.push_back(call);
    });
    for (IrCoreBuiltinCall* call : work) {
      b_.SetInsertionBefore(call);
      IrValue* value = call->fn == BuiltinFn::kTextureSampleBaseClampToEdge
                           ? SampleClampedToEdge(call)
                           : Write(call->fn, call->Operand(0), call->Result()->Type());
      if (!value) {
        SHC_ICE() << "no polyfill of " << BuiltinFnName(call->fn) << " for its argument type";
        continue;
      }
      ReplaceInstructionWithValue(module_, call, value);
    }
  }

 private:
  // The u32 counterpart of an integer scalar or vector type.
  const ShaderType* Unsigned(const ShaderType* type) {
    if (const auto* vector = CastTo<VectorType>(type)) return types_.Vector(types_.U32(), vector->width());
    return types_.U32();
  }
  IrValue* U(uint32_t v, const ShaderType* like) { return MatchWidth(b_, b_.ConstantU32(v), like); }
  IrValue* Bin(BinaryOp op, const ShaderType* type, IrValue* lhs, IrValue* rhs) {
    return b_.Binary(op, type, lhs, rhs)->Result();
  }
  IrValue* Test(BinaryOp op, IrValue* lhs, IrValue* rhs) { return Bin(op, BoolOfWidth(types_, lhs->Type()), lhs, rhs); }
  // `condition ? yes : no`.
  IrValue* Select(IrValue* no, IrValue* yes, IrValue* condition) {
    return b_.Call(BuiltinFn::kSelect, no->Type(), {no, yes, condition})->Result();
  }
  IrValue* Cast(const ShaderType* type, IrValue* value) {
    return value->Type() == type ? value : b_.Bitcast(type, value)->Result();
  }
  // Component `c` of a vector value.
  IrValue* Component(IrValue* vector, uint32_t c) {
    return b_.Access(CastTo<VectorType>(vector->Type())->element(), vector, {b_.ConstantU32(c)})->Result();
  }
  // vec4<u32>(a, b, c, d) as a value.
  IrValue* Lanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return b_.Construct(types_.Vector(types_.U32(), 4),
                       {b_.ConstantU32(a), b_.ConstantU32(b), b_.ConstantU32(c), b_.ConstantU32(d)})
        ->Result();
  }

  struct Step {
    uint32_t shift;
    uint32_t mask;
  };

  // The halving search. Each step tests `v op mask` (masked against zero, or compared with it),
  // shifts `v` by the step's width where the test holds and records that width; the widths add
  // up to the bit position or count. `v` is left as the last step shifted it.
  IrValue* Halve(IrValue*& v, const Step (&steps)[5], bool left, bool compare_less_equal, bool masked_is_zero) {
    const ShaderType* type = v->Type();
    IrValue* sum = nullptr;
    for (const Step& step : steps) {
      IrValue* holds = compare_less_equal
                           ? Test(BinaryOp::kLessThanEqual, v, U(step.mask, type))
                           : Test(masked_is_zero ? BinaryOp::kEqual : BinaryOp::kNotEqual,
                                  Bin(BinaryOp::kAnd, type, v, U(step.mask, type)), U(0, type));
      IrValue* width = Select(U(0, type), U(step.shift, type), holds);
      if (step.shift != 1) v = Bin(left ? BinaryOp::kShiftLeft : BinaryOp::kShiftRight, type, v, width);
      sum = sum ? Bin(BinaryOp::kOr, type, sum, width) : width;
    }
    return sum;
  }

  IrValue* SampleClampedToEdge(IrCoreBuiltinCall* call) {
    IrValue* texture = call->Operand(0);
    IrValue* sampler = call->Operand(1);
    IrValue* coords = call->Operand(2);
    if (!sampler || !coords || !IsInstanceOf<SampledTextureType>(texture->Type())) return nullptr;
    const ShaderType* vec2f = coords->Type();
    IrValue* size = b_.Call(BuiltinFn::kTextureDimensions, types_.Vector(types_.U32(), 2), {texture})->Result();
    IrValue* size_f = b_.Convert(vec2f, size)->Result();
    IrValue* half = Bin(BinaryOp::kDivide, vec2f, b_.Splat(b_.ConstantF32(0.5f), 2), size_f);
    IrValue* high = Bin(BinaryOp::kSubtract, vec2f, b_.Splat(b_.ConstantF32(1.0f), 2), half);
    IrValue* at = b_.Call(BuiltinFn::kClamp, vec2f, {coords, half, high})->Result();
    return b_.Call(BuiltinFn::kTextureSampleLevel, call->Result()->Type(), {texture, sampler, at, b_.ConstantF32(0.0f)})
        ->Result();
  }

  IrValue* Write(BuiltinFn fn, IrValue* x, const ShaderType* result) {
    const ShaderType* type = x->Type();
    switch (fn) {
      case BuiltinFn::kCountLeadingZeros: {
        const ShaderType* u = Unsigned(type);
        IrValue* v = Cast(u, x);
        static constexpr Step kSteps[5] = {
            {16, 0xffff}, {8, 0xffffff}, {4, 0xfffffff}, {2, 0x3fffffff}, {1, 0x7fffffff}};
        IrValue* count = Halve(v, kSteps, true, true, false);
        IrValue* zero = Select(U(0, u), U(1, u), Test(BinaryOp::kEqual, v, U(0, u)));
        return Cast(result, Bin(BinaryOp::kAdd, u, count, zero));
      }
      case BuiltinFn::kCountTrailingZeros:
      case BuiltinFn::kFirstTrailingBit: {
        const ShaderType* u = Unsigned(type);
        IrValue* v = Cast(u, x);
        static constexpr Step kSteps[5] = {{16, 0xffff}, {8, 0xff}, {4, 0xf}, {2, 0x3}, {1, 0x1}};
        IrValue* count = Halve(v, kSteps, false, false, true);
        IrValue* is_zero = Test(BinaryOp::kEqual, v, U(0, u));
        // No bit set: 32 zeros, or no position (all ones).
        if (fn == BuiltinFn::kCountTrailingZeros) {
          return Cast(result, Bin(BinaryOp::kAdd, u, count, Select(U(0, u), U(1, u), is_zero)));
        }
        return Cast(result, Bin(BinaryOp::kOr, u, count, Select(U(0, u), U(0xffffffffu, u), is_zero)));
      }
      case BuiltinFn::kFirstLeadingBit: {
        const ShaderType* u = Unsigned(type);
        IrValue* v = Cast(u, x);
        if (IsSignedIntegerScalarOrVector(type)) {
          // A negative value is searched for its highest 0 bit.
          IrValue* negative = Test(BinaryOp::kLessThan, x, MatchWidth(b_, b_.ConstantI32(0), type));
          v = Select(v, b_.Unary(UnaryOp::kComplement, u, v)->Result(), negative);
        }
        static constexpr Step kSteps[5] = {{16, 0xffff0000u}, {8, 0xff00}, {4, 0xf0}, {2, 0xc}, {1, 0x2}};
        IrValue* position = Halve(v, kSteps, false, false, false);
        IrValue* none = Select(U(0, u), U(0xffffffffu, u), Test(BinaryOp::kEqual, v, U(0, u)));
        return Cast(result, Bin(BinaryOp::kOr, u, position, none));
      }
      case BuiltinFn::kSaturate: {
        const ShaderType* element = type;
        if (const auto* vector = CastTo<VectorType>(type)) element = vector->element();
        IrConstant* zero = nullptr;
        IrConstant* one = nullptr;
        if (IsExactClass<F32Type>(element)) {
          zero = b_.ConstantF32(0.0f);
          one = b_.ConstantF32(1.0f);
        } else if (IsExactClass<F16Type>(element)) {
          zero = b_.ConstantF16(0.0f);
          one = b_.ConstantF16(1.0f);
        } else {
          return nullptr;
        }
        return b_.Call(BuiltinFn::kClamp, type, {x, MatchWidth(b_, zero, type), MatchWidth(b_, one, type)})->Result();
      }
      case BuiltinFn::kPack4xI8Clamp:
      case BuiltinFn::kPack4xU8Clamp:
      case BuiltinFn::kPack4xI8:
      case BuiltinFn::kPack4xU8: {
        const ShaderType* u = Unsigned(type);
        if (fn == BuiltinFn::kPack4xI8Clamp) {
          x = b_.Call(BuiltinFn::kClamp, type,
                      {x, MatchWidth(b_, b_.ConstantI32(-128), type), MatchWidth(b_, b_.ConstantI32(127), type)})
                  ->Result();
        } else if (fn == BuiltinFn::kPack4xU8Clamp) {
          x = b_.Call(BuiltinFn::kMin, type, {x, U(255, type)})->Result();
        }
        IrValue* bytes = Bin(BinaryOp::kAnd, u, Cast(u, x), U(0xff, u));
        IrValue* placed = Bin(BinaryOp::kShiftLeft, u, bytes, Lanes(0, 8, 16, 24));
        IrValue* word = Component(placed, 0);
        for (uint32_t c = 1; c < 4; ++c) word = Bin(BinaryOp::kOr, result, word, Component(placed, c));
        return word;
      }
      case BuiltinFn::kUnpack4xU8: {
        IrValue* splat = b_.Construct(result, {x})->Result();
        IrValue* shifted = Bin(BinaryOp::kShiftRight, result, splat, Lanes(0, 8, 16, 24));
        return Bin(BinaryOp::kAnd, result, shifted, U(0xff, result));
      }
      case BuiltinFn::kUnpack4xI8: {
        // Each byte moved to the top, then shifted down arithmetically to extend its sign.
        IrValue* splat = b_.Construct(result, {Cast(types_.I32(), x)})->Result();
        IrValue* top = Bin(BinaryOp::kShiftLeft, result, splat, Lanes(24, 16, 8, 0));
        return Bin(BinaryOp::kShiftRight, result, top, U(24, Unsigned(result)));
      }
      default:
        return nullptr;
    }
  }

  IrModule& module_;
  IrBuilder b_;
  TypeManager& types_;
};

}  // namespace

StageResult<bool> PolyfillBuiltinCalls(IrModule& module) {
  StageResult<bool> valid = ValidateBeforePass(module, "builtin polyfills");
  if (valid.tag() != 1) return valid;
  BuiltinPolyfill(module).Run();
  return valid;
}

}  // namespace shc
