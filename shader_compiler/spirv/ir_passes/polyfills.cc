/*
 * Gathers the integer shifts, divisions and modulos of a module, or its float-to-integer
 * conversions, and then rewrites them. Shift amounts are masked right before the shift, while
 * divisions and conversions become calls to helper functions that are generated on demand and
 * cached by type. Gathering ends before editing starts, so code placed in helpers is not picked up
 * again. The two entry points validate the module first and then run one of the classes as a
 * temporary.
 */
#include "shader_compiler/spirv/ir_passes/polyfills.h"

#include <bit>
#include <unordered_map>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

// Generated names: the prefix, a 4-character operation or joining word, the type names.
constexpr const char* kPrefix = "poly_";

// Gives the component type of a vector and returns any other type unchanged, so callers can treat
// scalars and vectors alike.
const ShaderType* ElementOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
  return type;
}

class BinaryPolyfill {
 public:
  BinaryPolyfill(IrModule& module, const BinaryPolyfillConfig& config)
      : module_(module), config_(config), b_(module), types_(module.types()) {}

  void Run() {
    // The list is complete before the first edit: a division helper contains a division of its
    // own, which would otherwise be turned into a call of the helper from within itself.
    InlineVector<IrBinary*, 64> work;
    ForEachLiveInstruction(module_, [&](IrInstruction* i) {
      auto* binary = IsExactClass<IrBinary>(i) ? static_cast<IrBinary*>(i) : nullptr;
      if (!binary) return;
      const bool shift = binary->op == BinaryOp::kShiftLeft || binary->op == BinaryOp::kShiftRight;
      const bool divide = binary->op == BinaryOp::kDivide || binary->op == BinaryOp::kModulo;
      if (shift && config_.mask_shift_amounts) work.Push(binary);
      // The result type decides, so float divisions stay as they are.
      if (divide && config_.guard_integer_division_and_modulo && binary->Result() &&
          IsIntegerScalarOrVector(binary->Result()->Type())) {
        work.Push(binary);
      }
    });
    for (IrBinary* binary : work) {
      IrValue* replacement = nullptr;
      switch (binary->op) {
        case BinaryOp::kShiftLeft:
        case BinaryOp::kShiftRight:
          MaskShift(binary);
          replacement = binary->Result();
          break;
        case BinaryOp::kDivide:
        case BinaryOp::kModulo:
          replacement = GuardDivision(binary);
          break;
        default:
          SHC_ICE() << "integer polyfill of an unexpected operator " << BinaryOpText(binary->op);
          return;
      }
      if (!replacement) {
        SHC_ICE() << "integer polyfill produced no value";
        return;
      }
      ReplaceInstructionWithValue(module_, binary, replacement);
    }
  }

 private:
  void MaskShift(IrBinary* shift) {
    IrValue* lhs = shift->Operand(0);
    IrValue* rhs = shift->Operand(1);
    const ShaderType* element = ElementOf(lhs->Type());
    // The mask is the bit width of the shifted component minus one, repeated to the width of the
    // amount. For a 4-byte component it is 4 * 8 - 1 = 31, so an amount of 33 becomes 33 & 31 = 1.
    IrConstant* mask = MatchWidth(b_, b_.ConstantU32(element->Size() * 8 - 1), rhs->Type());
    b_.SetInsertionBefore(shift);
    IrBinary* masked = b_.Binary(BinaryOp::kAnd, rhs->Type(), rhs, mask);
    shift->SetOperand(1, masked->Result());
  }

  IrValue* GuardDivision(IrBinary* binary) {
    const ShaderType* type = binary->Result()->Type();
    auto& cache = binary->op == BinaryOp::kDivide ? divide_helpers_ : modulo_helpers_;
    // A reference into the cache: assigning the new helper through it also registers it for the
    // next operation on this type.
    IrFunction*& helper = cache[type];
    if (!helper) helper = MakeDivisionHelper(binary->op, type);
    // Must follow the helper's creation, which moves the same builder into the helper's body.
    b_.SetInsertionBefore(binary);
    IrValue* lhs = binary->Operand(0);
    IrValue* rhs = binary->Operand(1);
    if (IsInstanceOf<VectorType>(type)) {
      // Both helper parameters have the result type, so a scalar paired with a vector is first
      // spread over all components.
      if (!IsInstanceOf<VectorType>(lhs->Type())) lhs = b_.Construct(type, {lhs})->Result();
      if (!IsInstanceOf<VectorType>(rhs->Type())) rhs = b_.Construct(type, {rhs})->Result();
    }
    return b_.UserCall(helper, {lhs, rhs})->Result();
  }

  // Divides by rhs, or by 1 where dividing by rhs has no valid result. Thus 7 / 0 gives 7, and 7 %
  // 0 gives 7 - 7 * 1 = 0.
  IrFunction* MakeDivisionHelper(BinaryOp op, const ShaderType* type) {
    const bool is_signed = IsSignedIntegerScalarOrVector(type);
    const std::string name =
        std::string(kPrefix) + (op == BinaryOp::kDivide ? "div_" : "mod_") + HelperTypeName(type);
    IrFunction* f = b_.Function(name, type);
    IrFunctionParam* lhs = b_.FunctionParam("lhs", type);
    IrFunctionParam* rhs = b_.FunctionParam("rhs", type);
    f->SetParams({lhs, rhs});
    b_.SetInsertionPoint(f->body());
    IrConstant* one = MatchWidth(b_, is_signed ? b_.ConstantI32(1) : b_.ConstantU32(1), type);
    IrConstant* zero = MatchWidth(b_, is_signed ? b_.ConstantI32(0) : b_.ConstantU32(0), type);
    const ShaderType* bools = BoolOfWidth(types_, type);
    IrValue* condition = b_.Binary(BinaryOp::kEqual, bools, rhs, zero)->Result();
    // Signed division has a second case to avoid: the lowest i32 divided by -1 would be 2^31, one
    // more than i32 can hold. With a divisor of 1 the quotient is the lowest i32 itself and the
    // remainder is 0.
    if (is_signed) {
      IrConstant* minimum = MatchWidth(b_, b_.ConstantI32(std::bit_cast<int32_t>(0x80000000u)), type);
      IrConstant* minus_one = MatchWidth(b_, b_.ConstantI32(-1), type);
      IrValue* is_min = b_.Binary(BinaryOp::kEqual, bools, lhs, minimum)->Result();
      IrValue* is_minus_one = b_.Binary(BinaryOp::kEqual, bools, rhs, minus_one)->Result();
      IrValue* overflow = b_.Binary(BinaryOp::kAnd, bools, is_min, is_minus_one)->Result();
      condition = b_.Binary(BinaryOp::kOr, bools, condition, overflow)->Result();
    }
    // The value for false comes first, so rhs is kept unless the condition holds, separately for
    // each component of a vector.
    IrValue* divisor = b_.Call(BuiltinFn::kSelect, type, {rhs, one, condition})->Result();
    IrValue* quotient = b_.Binary(BinaryOp::kDivide, type, lhs, divisor)->Result();
    IrValue* value = quotient;
    if (op == BinaryOp::kModulo) {
      // The product must use the guarded divisor, not rhs, to match the quotient. For 7 and 3 the
      // quotient is 2 and the result 7 - 2 * 3 = 1.
      IrValue* product = b_.Binary(BinaryOp::kMultiply, type, quotient, divisor)->Result();
      value = b_.Binary(BinaryOp::kSubtract, type, lhs, product)->Result();
    }
    b_.Return(f, value);
    return f;
  }

  IrModule& module_;
  const BinaryPolyfillConfig& config_;
  IrBuilder b_;
  TypeManager& types_;
  std::unordered_map<const ShaderType*, IrFunction*> divide_helpers_;
  std::unordered_map<const ShaderType*, IrFunction*> modulo_helpers_;
};

class ConversionPolyfill {
 public:
  explicit ConversionPolyfill(IrModule& module) : module_(module), b_(module), types_(module.types()) {}

  void Run() {
    InlineVector<IrConvert*, 64> work;
    ForEachLiveInstruction(module_, [&](IrInstruction* i) {
      auto* convert = IsExactClass<IrConvert>(i) ? static_cast<IrConvert*>(i) : nullptr;
      if (!convert || !convert->Operand(0) || !convert->Result()) return;
      if (IsFloatScalarOrVector(convert->Operand(0)->Type()) && IsIntegerScalarOrVector(convert->Result()->Type())) {
        work.Push(convert);
      }
    });
    for (IrConvert* convert : work) {
      IrValue* value = convert->Operand(0);
      const ShaderType* result = convert->Result()->Type();
      const bool f32 = IsExactClass<F32Type>(ElementOf(value->Type()));
      // The result type alone can serve as key within each cache, because the source has as many
      // components as the result and its component kind picks the cache.
      IrFunction*& helper = (f32 ? f32_helpers_ : f16_helpers_)[result];
      if (!helper) helper = MakeHelper(value->Type(), result);
      if (!helper) continue;
      b_.SetInsertionBefore(convert);
      ReplaceInstructionWithValue(module_, convert, b_.UserCall(helper, {value})->Result());
    }
  }

 private:
  IrFunction* MakeHelper(const ShaderType* from, const ShaderType* to) {
    const ShaderType* element = ElementOf(from);
    const bool is_signed = IsSignedIntegerScalarOrVector(to);
    IrConstant* low_float = nullptr;
    IrConstant* high_float = nullptr;
    if (IsExactClass<F32Type>(element)) {
      low_float = b_.ConstantF32(is_signed ? -2147483648.0f : 0.0f);
      high_float = b_.ConstantF32(is_signed ? kF32ToI32High : kF32ToU32High);
    } else if (IsExactClass<F16Type>(element)) {
      low_float = b_.ConstantF16(is_signed ? -kF16Max : 0.0f);
      high_float = b_.ConstantF16(kF16Max);
    } else {
      SHC_ICE() << "float-to-integer conversion from " << element->TypeDisplayName();
      return nullptr;
    }
    low_float = MatchWidth(b_, low_float, from);
    high_float = MatchWidth(b_, high_float, from);
    IrConstant* low_int =
        MatchWidth(b_, is_signed ? b_.ConstantI32(std::bit_cast<int32_t>(0x80000000u)) : b_.ConstantU32(0), to);
    IrConstant* high_int = MatchWidth(b_, is_signed ? b_.ConstantI32(0x7fffffff) : b_.ConstantU32(0xffffffffu), to);
    const std::string name = std::string(kPrefix) + HelperTypeName(from) + "_to_" + HelperTypeName(to);
    IrFunction* f = b_.Function(name, to);
    IrFunctionParam* value = b_.FunctionParam("value", from);
    f->SetParams({value});
    b_.SetInsertionPoint(f->body());
    const ShaderType* bools = BoolOfWidth(types_, to);
    // The value is converted unclamped, and the selects then drop the result where the value was
    // out of range. Converting 3e9 to i32 passes the lower test, fails the upper one and gives
    // 0x7fffffff; -5.0 to u32 fails the lower test and gives 0.
    IrValue* converted = b_.Convert(to, value)->Result();
    IrValue* ge = b_.Binary(BinaryOp::kGreaterThanEqual, bools, value, low_float)->Result();
    IrValue* r1 = b_.Call(BuiltinFn::kSelect, to, {low_int, converted, ge})->Result();
    IrValue* le = b_.Binary(BinaryOp::kLessThanEqual, bools, value, high_float)->Result();
    // Where comparisons with NaN are false, NaN picks low_int first and high_int here, so the
    // order of the two selects decides its result.
    IrValue* r2 = b_.Call(BuiltinFn::kSelect, to, {high_int, r1, le})->Result();
    b_.Return(f, r2);
    return f;
  }

  IrModule& module_;
  IrBuilder b_;
  TypeManager& types_;
  std::unordered_map<const ShaderType*, IrFunction*> f32_helpers_;
  std::unordered_map<const ShaderType*, IrFunction*> f16_helpers_;
};

}  // namespace

StageResult<bool> PolyfillBinaryOperators(IrModule& module, const BinaryPolyfillConfig& config) {
  StageResult<bool> valid = ValidateBeforePass(module, "integer arithmetic polyfill");
  if (valid.tag() != 1) return valid;
  BinaryPolyfill(module, config).Run();
  return valid;
}

StageResult<bool> PolyfillFloatToIntConversion(IrModule& module, const ConversionPolyfillConfig& config) {
  StageResult<bool> valid = ValidateBeforePass(module, "float-to-integer polyfill");
  // Validation runs even when clamping is off, and its result is returned either way.
  if (valid.tag() != 1 || !config.clamp_float_to_int) return valid;
  ConversionPolyfill(module).Run();
  return valid;
}

}  // namespace shc
