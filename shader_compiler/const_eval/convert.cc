/*
 * Converts one scalar constant to another scalar type, choosing a path by the source kind and then
 * by the target kind. ConvertScalar settles the trivial and unsupported cases, then runs a
 * Converter that lives for that one call. Its From methods either create the result directly or
 * hand a range verdict to Checked, which reports a misfit and then fails or, when recovering,
 * substitutes the nearest limit of the target. Float sources that saturate reach that limit
 * without a diagnostic.
 */
#include "shader_compiler/const_eval/convert.h"

#include <cmath>
#include <cstdint>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

// Keeps the side on which a value misses, because Limit needs it to pick the highest or the lowest
// value.
enum class Fit { kFits, kAboveHighest, kBelowLowest };

// 2^63 is exact in double, whereas INT64_MAX is not and would round up to it.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kMaxF32 = 3.4028234663852886e38;
constexpr double kMaxF16 = 65504.0;

// The range check of a float source against [low, high] (strict comparisons). f32 and f16 values
// are compared in double, where every float and every limit is exact.
Fit CheckRange(double v, double low, double high) {
  // Expects a finite value, which the creators of ConstantManager ensure for stored floats: NaN
  // fails both comparisons and would count as fitting.
  if (v > high) return Fit::kAboveHighest;
  if (v < low) return Fit::kBelowLowest;
  return Fit::kFits;
}
// Integers are compared as int64_t because a double cannot hold every value beyond 2^53.
Fit CheckRange(int64_t v, int64_t low, int64_t high) {
  if (v > high) return Fit::kAboveHighest;
  if (v < low) return Fit::kBelowLowest;
  return Fit::kFits;
}
// The AbstractInt range check of a float: 2^63 or more is above.
Fit CheckAbstractIntRange(double v) {
  // The bounds are asymmetric: 2^63 is already one too many, while -2^63 is a valid AbstractInt.
  if (v >= kTwoTo63) return Fit::kAboveHighest;
  if (v < -kTwoTo63) return Fit::kBelowLowest;
  return Fit::kFits;
}
Fit CheckIntRange(double v, ScalarKind to) {
  switch (to) {
    case ScalarKind::kAbstractInt:
      return CheckAbstractIntRange(v);
    case ScalarKind::kI32:
      // The value is tested before truncation, so 2147483647.5 counts as above the range although
      // its integer part would fit.
      return CheckRange(v, -2147483648.0, 2147483647.0);
    case ScalarKind::kU32:
      return CheckRange(v, 0.0, 4294967295.0);
    default:
      return Fit::kFits;
  }
}

class Converter {
 public:
  // Dereferences the context's builder, so the caller must have checked it, and keeps a reference
  // to the context, which must outlive the converter.
  Converter(const ScalarValue* value, const ShaderType* target, const ScalarConversionContext& context)
      : value_(value), target_(target), to_(ScalarKindOf(target)), context_(context),
        constants_(context.builder->Constants()) {}

  // Widens the source first: i32 and u32 fit in int64_t, and f32 and f16 are exact in double, so
  // three routines cover all source kinds.
  const ConstantValue* Run() {
    const ScalarKind from = value_->kind();
    switch (from) {
      case ScalarKind::kAbstractInt:
        return FromInteger(value_->AbstractIntValue(), /*checked=*/true);
      case ScalarKind::kI32:
        return FromInteger(value_->I32Value(), false);
      case ScalarKind::kU32:
        return FromInteger(value_->U32Value(), false);
      case ScalarKind::kBool:
        return FromBool(value_->BoolValue());
      case ScalarKind::kAbstractFloat:
        return FromFloat(value_->AbstractFloatValue(), /*saturate=*/false);
      case ScalarKind::kF32:
      case ScalarKind::kF16:
        return FromFloat(value_->F32Value(), /*saturate=*/true);
      case ScalarKind::kNone:
        break;
    }
    return nullptr;
  }

 private:
  // Integer sources: AbstractInt (checked to i32 and u32), i32 and u32 (bits kept between them).
  const ConstantValue* FromInteger(int64_t v, bool abstract) {
    const ScalarKind from = value_->kind();
    switch (to_) {
      case ScalarKind::kAbstractInt:
        return constants_.CreateAbstractInt(target_, v);
      case ScalarKind::kAbstractFloat:
        return constants_.CreateAbstractFloat(target_, static_cast<double>(v));
      case ScalarKind::kI32:
        // Keeps the low 32 bits: u32 4294967295 becomes i32 -1.
        if (!abstract) return constants_.CreateI32(target_, static_cast<int32_t>(static_cast<uint32_t>(v)));
        // The narrowing cast sits in the lambda so that it runs only once the value is known to
        // fit.
        return Checked(CheckRange(v, INT32_MIN, INT32_MAX), [&] { return constants_.CreateI32(target_, int32_t(v)); });
      case ScalarKind::kU32:
        // The reverse of the case above: i32 -1 arrives as int64_t -1 and becomes 4294967295.
        if (!abstract) return constants_.CreateU32(target_, static_cast<uint32_t>(v));
        return Checked(CheckRange(v, 0, UINT32_MAX), [&] { return constants_.CreateU32(target_, uint32_t(v)); });
      case ScalarKind::kF32:
        // AbstractInt rounds twice (to double, then to float); i32 and u32 once.
        if (from == ScalarKind::kAbstractInt) {
          return constants_.CreateF32(target_, static_cast<float>(static_cast<double>(v)));
        }
        return constants_.CreateF32(target_, static_cast<float>(v));
      case ScalarKind::kF16:
        // All integer sources are checked here, i32 and u32 included. The bound applies before
        // rounding, so 65505 is reported although it would round to 65504.
        return Checked(CheckRange(v, -65504, 65504), [&] {
          const float f = from == ScalarKind::kAbstractInt ? static_cast<float>(static_cast<double>(v))
                                                           : static_cast<float>(v);
          return constants_.CreateF16(target_, RoundToF16(f));
        });
      case ScalarKind::kBool:
        return constants_.CreateBool(target_, v != 0);
      case ScalarKind::kNone:
        break;
    }
    return nullptr;
  }

  // Needs no range check, as 0 and 1 are representable in every target.
  const ConstantValue* FromBool(bool v) {
    switch (to_) {
      case ScalarKind::kAbstractInt:
        return constants_.CreateAbstractInt(target_, v ? 1 : 0);
      case ScalarKind::kAbstractFloat:
        return constants_.CreateAbstractFloat(target_, v ? 1.0 : 0.0);
      case ScalarKind::kI32:
        return constants_.CreateI32(target_, v ? 1 : 0);
      case ScalarKind::kU32:
        return constants_.CreateU32(target_, v ? 1 : 0);
      case ScalarKind::kF32:
        return constants_.CreateF32(target_, v ? 1.0f : 0.0f);
      case ScalarKind::kF16:
        return constants_.CreateF16(target_, v ? 1.0f : 0.0f);
      case ScalarKind::kBool:
        return constants_.CreateBool(target_, v);
      case ScalarKind::kNone:
        break;
    }
    return nullptr;
  }

  // Float sources: AbstractFloat checked everywhere, f32 and f16 saturating to the integers.
  const ConstantValue* FromFloat(double v, bool saturate) {
    switch (to_) {
      case ScalarKind::kAbstractInt:
      case ScalarKind::kI32:
      case ScalarKind::kU32: {
        const Fit fit = CheckIntRange(v, to_);
        // Clamps silently: f32 3e9 to i32 gives 2147483647, and -1.0 to u32 gives 0.
        if (saturate && fit != Fit::kFits) return Limit(fit);
        return Checked(fit, [&]() -> const ConstantValue* {
          // Drops the fraction toward zero, so -2.7 becomes -2. The casts below are defined only
          // because the range check came first.
          const double t = std::trunc(v);
          if (to_ == ScalarKind::kAbstractInt) return constants_.CreateAbstractInt(target_, static_cast<int64_t>(t));
          if (to_ == ScalarKind::kI32) return constants_.CreateI32(target_, static_cast<int32_t>(t));
          return constants_.CreateU32(target_, static_cast<uint32_t>(t));
        });
      }
      case ScalarKind::kAbstractFloat:
        return constants_.CreateAbstractFloat(target_, v);
      case ScalarKind::kF32:
        if (saturate) return constants_.CreateF32(target_, static_cast<float>(v));  // f16 to f32: exact
        // The check has to precede the cast, since converting a double outside the range of float
        // is undefined.
        return Checked(CheckRange(v, -kMaxF32, kMaxF32),
                       [&] { return constants_.CreateF32(target_, static_cast<float>(v)); });
      case ScalarKind::kF16:
        // `saturate` plays no part here: f32 70000.0 to f16 is reported just as an AbstractFloat
        // would be.
        return Checked(CheckRange(v, -kMaxF16, kMaxF16),
                       [&] { return constants_.CreateF16(target_, RoundToF16(static_cast<float>(v))); });
      case ScalarKind::kBool:
        return constants_.CreateBool(target_, v != 0.0);
      case ScalarKind::kNone:
        break;
    }
    return nullptr;
  }

  // Calls `make` only for a fitting value. Otherwise it reports the misfit, as a warning when
  // recovering and as an error if not.
  template <typename Make>
  const ConstantValue* Checked(Fit fit, Make make) {
    if (fit == Fit::kFits) return make();
    StringStream message;
    WriteSourceValue(message);
    WriteNotRepresentableTail(message, target_->TypeDisplayName());
    Diagnostic diagnostic;
    diagnostic.severity = context_.recover ? DiagnosticSeverity::kWarning : DiagnosticSeverity::kError;
    diagnostic.system = DiagnosticSystem::kResolver;
    diagnostic.message = message.str();
    if (context_.source) diagnostic.source = *context_.source;
    // Without a diagnostics list the message is dropped, but the result stays the same.
    if (context_.diagnostics) context_.diagnostics->Add(std::move(diagnostic));
    // Null tells the caller that the conversion failed; Conv turns it into a failed EvalResult.
    if (!context_.recover) return nullptr;
    return Limit(fit);
  }

  // The target's highest or lowest value.
  const ConstantValue* Limit(Fit fit) {
    // A fitting value has no limit to stand in for it, so kFits here means a caller skipped its
    // own test.
    if (fit != Fit::kAboveHighest && fit != Fit::kBelowLowest) {
      SHC_ICE() << "unexpected outcome " << static_cast<int>(fit) << " of a range check";
      return nullptr;
    }
    const bool high = fit == Fit::kAboveHighest;
    switch (to_) {
      case ScalarKind::kAbstractInt:
        return constants_.CreateAbstractInt(target_, high ? INT64_MAX : INT64_MIN);
      case ScalarKind::kAbstractFloat:
        return constants_.CreateAbstractFloat(target_, high ? 1.7976931348623157e308 : -1.7976931348623157e308);
      case ScalarKind::kI32:
        return constants_.CreateI32(target_, high ? INT32_MAX : INT32_MIN);
      case ScalarKind::kU32:
        return constants_.CreateU32(target_, high ? UINT32_MAX : 0);
      case ScalarKind::kF32:
        return constants_.CreateF32(target_, static_cast<float>(high ? kMaxF32 : -kMaxF32));
      case ScalarKind::kF16:
        return constants_.CreateF16(target_, static_cast<float>(high ? kMaxF16 : -kMaxF16));
      // Bool and kNone have no limits; neither target is ever range checked.
      default:
        break;
    }
    return nullptr;
  }

  // Writes the source as the start of the message. Bool has no case because FromBool never goes
  // through Checked.
  void WriteSourceValue(StringStream& out) const {
    switch (value_->kind()) {
      case ScalarKind::kAbstractInt:
        out << value_->AbstractIntValue();
        break;
      case ScalarKind::kAbstractFloat:
        WriteDoubleRoundTrip(out, value_->AbstractFloatValue());
        break;
      case ScalarKind::kI32:
        out << value_->I32Value();
        break;
      case ScalarKind::kU32:
        out << value_->U32Value();
        break;
      case ScalarKind::kF32:
      case ScalarKind::kF16:
        WriteFloatRoundTrip(out, value_->F32Value());
        break;
      default:
        break;
    }
  }

  const ScalarValue* value_;
  const ShaderType* target_;
  ScalarKind to_;
  const ScalarConversionContext& context_;
  ConstantManager& constants_;
};

}  // namespace

const ConstantValue* ConvertScalar(const ConstantValue* value, const ShaderType* target,
                                   const ScalarConversionContext& context) {
  if (!target || !value) return nullptr;
  // Returns the same object, and does so before the scalar test, so a composite that already has
  // the target type passes too.
  if (value->Type() == target) return value;
  const ScalarValue* scalar = CastTo<ScalarValue>(value);
  // The builder is tested here because the Converter's constructor dereferences it at once.
  if (!scalar || ScalarKindOf(target) == ScalarKind::kNone || !context.builder) return nullptr;
  return Converter(scalar, target, context).Run();
}

}  // namespace shc
