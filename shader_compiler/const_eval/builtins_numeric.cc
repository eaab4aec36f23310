// Element closures and entries of the element-wise numeric builtins: the scalar functions from
// `abs` to `tanh`, the integer bit builtins and the multi-stage float builtins.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "shader_compiler/const_eval/element_support.h"

namespace shc {
namespace {

using namespace eval;

// Null for a composite or any other value that is not a scalar; the closures below answer that
// with NoResult rather than with an error.
const ScalarValue* AsScalar(const ConstantValue& value) { return CastTo<ScalarValue>(&value); }

// The note a multi-step builtin adds after one of its steps failed.
EvalResult FailWithNote(const ConstantEvaluator& ev, const Source& source, std::string_view builtin) {
  ev.AddCalculationNote(builtin, source);
  return EvalResult::Failure();
}


// ---------------------------------------------------------------------------------------------
// Plain float functions of one argument, with an optional domain. Each function is a type with
// `Compute` (at the operand's width: double for abstract floats, float for f32 and f16) and
// `InDomain`; the closure captures only the evaluator and the source.

struct NoDomain {
  // Never reported, because InDomain is always true here, but PlainKernel names this member for
  // every function type, so it has to exist.
  static constexpr const char* kDomainError = "";
  template <typename T>
  static bool InDomain(T) {
    return true;
  }
};

// The expression is pasted into Compute and must call its argument x. The std overloads then pick
// double or float by T.
#define SHC_FLOAT_FN(Name, expr)         \
  struct Name##Fn : NoDomain {           \
    template <typename T>                \
    static T Compute(T x) {              \
      return expr;                       \
    }                                    \
  };
// Fract and ModfFraction differ for negative input: for -1.25, Fract subtracts floor (-2) and
// gives 0.75, while ModfFraction subtracts trunc (-1) and gives -0.25.
SHC_FLOAT_FN(Asinh, std::asinh(x))
SHC_FLOAT_FN(Atan, std::atan(x))
SHC_FLOAT_FN(Ceil, std::ceil(x))
SHC_FLOAT_FN(Cos, std::cos(x))
SHC_FLOAT_FN(Cosh, std::cosh(x))
SHC_FLOAT_FN(Floor, std::floor(x))
SHC_FLOAT_FN(Fract, x - std::floor(x))
SHC_FLOAT_FN(Trunc, std::trunc(x))
SHC_FLOAT_FN(ModfFraction, x - std::trunc(x))
SHC_FLOAT_FN(Sin, std::sin(x))
SHC_FLOAT_FN(Sinh, std::sinh(x))
SHC_FLOAT_FN(Tan, std::tan(x))
SHC_FLOAT_FN(Tanh, std::tanh(x))
#undef SHC_FLOAT_FN

struct AcosFn {
  static constexpr const char* kDomainError = "acos must be called with a value in the range [-1 .. 1] (inclusive)";
  template <typename T>
  static bool InDomain(T x) {
    // Written as the negation of "out of range", so a NaN, for which both comparisons are false,
    // counts as inside and goes on to Compute. The other domain tests below have the same form.
    return !(x < T(-1) || x > T(1));
  }
  template <typename T>
  static T Compute(T x) {
    return std::acos(x);
  }
};

struct AsinFn {
  static constexpr const char* kDomainError = "asin must be called with a value in the range [-1 .. 1] (inclusive)";
  template <typename T>
  static bool InDomain(T x) {
    return !(x < T(-1) || x > T(1));
  }
  template <typename T>
  static T Compute(T x) {
    return std::asin(x);
  }
};

struct AcoshFn {
  static constexpr const char* kDomainError = "acosh must be called with a value >= 1.0";
  template <typename T>
  static bool InDomain(T x) {
    return !(x < T(1));
  }
  template <typename T>
  static T Compute(T x) {
    return std::acosh(x);
  }
};

struct AtanhFn {
  static constexpr const char* kDomainError =
      "atanh must be called with a value in the range (-1 .. 1) (exclusive)";
  template <typename T>
  static bool InDomain(T x) {
    // Both ends are excluded because atanh is infinite at -1 and at 1.
    return !(x <= T(-1) || x >= T(1));
  }
  template <typename T>
  static T Compute(T x) {
    return std::atanh(x);
  }
};

struct LogFn {
  static constexpr const char* kDomainError = "log must be called with a value > 0";
  template <typename T>
  static bool InDomain(T x) {
    // Zero is excluded along with the negative values, since the logarithm of zero is minus
    // infinity. The test also catches -0.0, which compares equal to zero.
    return !(x <= T(0));
  }
  template <typename T>
  static T Compute(T x) {
    return std::log(x);
  }
};

struct Log2Fn {
  static constexpr const char* kDomainError = "log2 must be called with a value > 0";
  template <typename T>
  static bool InDomain(T x) {
    return !(x <= T(0));
  }
  template <typename T>
  static T Compute(T x) {
    return std::log2(x);
  }
};

// The nearest integer, ties to the even neighbour.
struct RoundFn : NoDomain {
  template <typename T>
  static T Compute(T x) {
    T whole;
    // modf cuts toward zero and leaves the exact fraction, so a tie shows up as exactly 0.5 in
    // magnitude. 2.5 splits into 2 and 0.5 and stays 2 because 2 is even; 3.5 splits into 3 and
    // 0.5 and steps to 4; -1.5 splits into -1 and -0.5 and steps to -2.
    const T fraction = std::modf(x, &whole);
    if (std::fabs(fraction) == T(0.5)) {
      // The integer part carries the sign of x (so -0.5 gives -0.0); step away from zero when odd.
      return std::fmod(whole, T(2)) == T(0) ? whole : whole + std::copysign(T(1), x);
    }
    // std::round takes halves away from zero, which is why the ties had to be handled before this
    // point.
    return std::round(x);
  }
};

struct SaturateFn : NoDomain {
  template <typename T>
  static T Compute(T x) {
    // Both comparisons are false for a NaN and for -0.0, so these come back unchanged.
    return x < T(0) ? T(0) : x > T(1) ? T(1) : x;
  }
};

// Float closures: the kernel's `Apply<Kind>` (evaluator, source, first operand's type, operand
// values at the first operand's width) runs for float elements; other element types give no result.
template <typename Kernel, size_t N>
EvalResult ApplyFloatKernel(const ConstantEvaluator& ev, const Source& source,
                            const std::array<const ConstantValue*, N>& operands) {
  // All operands must be scalars; one that is not ends the call with no result before any kernel
  // runs. The first operand alone decides the element kind, and the others are read at that same
  // kind, so callers have to pass operands of one element type.
  std::array<const ScalarValue*, N> scalars{};
  for (size_t i = 0; i < N; ++i) {
    scalars[i] = CastTo<ScalarValue>(operands[i]);
    if (!scalars[i]) return EvalResult::NoResult();
  }
  // Dispatch turns the kind known at run time into a tag type, so that the lambda body is compiled
  // once per kind with Kind as a constant. The non-float kinds need the discarded branch, because
  // the kernels are written for float storage only.
  return Dispatch(scalars[0]->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      // The index pack expands to one As<Kind>() per operand: with N = 3 the kernel receives three
      // values after the type.
      return [&]<size_t... I>(std::index_sequence<I...>) {
        return Kernel::template Apply<Kind>(ev, source, scalars[0]->Type(), scalars[I]->template As<Kind>()...);
      }(std::make_index_sequence<N>{});
    } else {
      return EvalResult::NoResult();
    }
  });
}

// These closures refer to the evaluator and the source instead of holding copies, so neither may
// go away before the last element is mapped. The entries at the end of the file build a closure
// and use it up within one call.
template <typename Kernel>
UnaryClosure FloatClosure1(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a) {
    out = ApplyFloatKernel<Kernel, 1>(ev, source, {&a});
  };
}

template <typename Kernel>
BinaryClosure FloatClosure2(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    out = ApplyFloatKernel<Kernel, 2>(ev, source, {&a, &b});
  };
}

template <typename Kernel>
TernaryClosure FloatClosure3(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a, const ConstantValue& b, const ConstantValue& c) {
    out = ApplyFloatKernel<Kernel, 3>(ev, source, {&a, &b, &c});
  };
}

// A plain function with its domain check.
template <typename Fn>
struct PlainKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T x) {
    // The domain is tested before Compute, so an argument outside it is reported with the
    // function's own text instead of showing up later as a NaN or an infinity.
    if (!Fn::InDomain(x)) return ReportAndRecoverZero(ev, source, type, Fn::kDomainError);
    T r = Fn::Compute(x);
    // f16 values are computed in float, which carries more digits than f16 has, so the result is
    // cut down to f16 precision before the constant is made.
    if constexpr (Kind == K::kF16) r = RoundToF16(r);
    return Make<Kind>(ev, source, type, r);
  }
};

template <typename Fn>
UnaryClosure FloatUnaryClosure(const ConstantEvaluator& ev, const Source& source) {
  return FloatClosure1<PlainKernel<Fn>>(ev, source);
}

// `exp` and `exp2`: a result beyond the type's range (after f16 rounding) is reported with the
// argument.
template <bool base2>
struct ExpKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T x) {
    // Only results that are too large are errors. A strongly negative argument underflows to zero,
    // which is finite and passes: 2^-200 in f32 gives 0.
    T r = base2 ? std::exp2(x) : std::exp(x);
    if constexpr (Kind == K::kF16) r = RoundToF16(r);
    // This test has to follow the f16 rounding. 2^16 is 65536, an ordinary float, but it lies
    // beyond the largest f16 value, 65504, and becomes non-finite only through RoundToF16.
    if (!std::isfinite(r)) {
      StringStream message;
      message << (base2 ? "2^" : "e^");
      // The message shows the argument, as in 2^16, because the result itself is no longer a
      // printable number.
      WriteScalar<Kind>(message, x);
      WriteNotRepresentableTail(message, type->TypeDisplayName());
      return ReportAndRecoverZero(ev, source, type, message.str());
    }
    return Make<Kind>(ev, source, type, r);
  }
};

// ---------------------------------------------------------------------------------------------
// Integer and generic functions of one argument.

UnaryClosure AbsClosure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = AsScalar(a);
    if (!sa) return void(out = EvalResult::NoResult());
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      const T x = sa->As<Kind>();
      // The lowest value is picked out before the negation, since negating it would overflow a
      // signed type, which is undefined. Other negative values are simply negated: -5 gives 5.
      if constexpr (Kind == K::kAbstractInt || Kind == K::kI32) {
        // The lowest value has no positive counterpart and stays itself.
        return Make<Kind>(ev, source, sa->Type(), x == std::numeric_limits<T>::min() ? x : (x < 0 ? T(-x) : x));
      } else if constexpr (Kind == K::kU32) {
        return Make<Kind>(ev, source, sa->Type(), x);
      } else if constexpr (IsFloatKind(Kind)) {
        // fabs also clears the sign of -0.0, which a comparison with zero would leave in place.
        return Make<Kind>(ev, source, sa->Type(), std::fabs(x));
      } else {
        return EvalResult::NoResult();
      }
    });
  };
}

UnaryClosure SignClosure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = AsScalar(a);
    if (!sa) return void(out = EvalResult::NoResult());
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      // u32 is not in this list, so an unsigned element gives no result here, unlike in
      // AbsClosure.
      if constexpr (Kind == K::kAbstractInt || Kind == K::kI32 || IsFloatKind(Kind)) {
        const T x = sa->As<Kind>();
        // Zero of either sign gives a positive zero, and so does a NaN, for which both comparisons
        // are false.
        return Make<Kind>(ev, source, sa->Type(), x > T(0) ? T(1) : x < T(0) ? T(-1) : T(0));
      } else {
        return EvalResult::NoResult();
      }
    });
  };
}

struct SqrtKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T x) {
    // The outcome of the checked root, good or failed, is handed on as it is; no note is added,
    // because there is only one step.
    return FromChecked<Kind>(ev, source, type, CheckedSqrt<Kind>(ev, source, x));
  }
};

enum class Bits { kCountLeadingZeros, kCountOneBits, kCountTrailingZeros, kFirstLeadingBit, kFirstTrailingBit,
                  kReverseBits };

// Works on the raw 32 bits. The signed flag matters for kFirstLeadingBit alone; the other
// operations treat i32 and u32 alike.
template <Bits op>
uint32_t BitElement(uint32_t x, bool is_signed) {
  switch (op) {
    case Bits::kCountLeadingZeros:
      // countl_zero is defined for zero and gives 32, so no special case is needed; the same holds
      // for countr_zero below.
      return static_cast<uint32_t>(std::countl_zero(x));
    case Bits::kCountOneBits:
      return static_cast<uint32_t>(std::popcount(x));
    case Bits::kCountTrailingZeros:
      return static_cast<uint32_t>(std::countr_zero(x));
    case Bits::kFirstLeadingBit: {
      // Signed values look for the highest bit that differs from the sign bit.
      const uint32_t v = is_signed && (x & 0x80000000u) ? ~x : x;
      // For i32 -8 the bits 0xFFFFFFF8 are inverted to 7, which has 29 leading zeros, so the
      // answer is bit 2; the same bits as u32 give 31. Both 0 and, for signed input, -1 leave v at
      // zero and give all ones, which reads as -1 in i32.
      return v == 0 ? 0xFFFFFFFFu : 31u - static_cast<uint32_t>(std::countl_zero(v));
    }
    case Bits::kFirstTrailingBit:
      // Zero has no set bit. Without the test countr_zero would return 32 instead of the all-ones
      // answer.
      return x == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countr_zero(x));
    case Bits::kReverseBits: {
      uint32_t r = 0;
      // Bit i moves to position 31 - i, so 1 becomes 0x80000000.
      for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1u) << (31 - i);
      return r;
    }
  }
  // Every enumerator returns inside the switch; this line only gives the function a value on the
  // path after it.
  return 0;
}

template <Bits op>
UnaryClosure BitClosure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = AsScalar(a);
    if (!sa) return void(out = EvalResult::NoResult());
    if (sa->kind() == K::kI32) {
      // The value passes through uint32_t and back so that shifts and counts act on the bit
      // pattern and not on a signed number.
      const uint32_t r = BitElement<op>(static_cast<uint32_t>(sa->I32Value()), true);
      out = Make<K::kI32>(ev, source, sa->Type(), static_cast<int32_t>(r));
    } else if (sa->kind() == K::kU32) {
      out = Make<K::kU32>(ev, source, sa->Type(), BitElement<op>(sa->U32Value(), false));
    } else {
      out = EvalResult::NoResult();
    }
  };
}

// The range check of `extractBits` and `insertBits`; false when the element must fail. On return
// (o, c) are the offset and count to compute with (clamped after a reported error).
bool CheckBitRange(const ConstantEvaluator& ev, const Source& source, uint32_t offset, uint32_t count, uint32_t* o,
                   uint32_t* c) {
  *o = offset;
  *c = count;
  // offset and count are each tested alone first because their 32-bit sum can wrap: 0xFFFFFFFF + 1
  // is 0 and would pass the last test by itself.
  if (offset > 32 || count > 32 || offset + count > 32) {
    ev.AddError("'offset' + 'count' must be less than or equal to the bit width of 'e'", source);
    // Under recovery the error stays reported and the range is clamped so that o + c never exceeds
    // 32. Offset 30 with count 5 becomes 30 and 2; offset 40 with count 8 becomes 32 and 0.
    if (!ev.recover_with_zero) return false;
    *o = std::min(offset, 32u);
    *c = std::min(count, 32u - *o);
  }
  return true;
}

// A shift by 32 is undefined for a 32-bit value, hence the separate case. LowBits(3) is 7 and
// LowBits(0) is 0.
uint32_t LowBits(uint32_t c) { return c >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu << c); }

uint32_t ArgU32(ConstantArgs args, size_t i) {
  // A missing argument and one that is not a scalar are treated alike, as an internal error with 0
  // in its place.
  const ScalarValue* s = i < args.size() ? CastTo<ScalarValue>(args[i]) : nullptr;
  if (!s) {
    SHC_ICE() << "bit builtin without a scalar argument " << i;
    return 0;
  }
  return s->U32Value();
}

// args points at the entry's own parameter, so the closure must not be kept after that entry
// returns. Offset and count are read through it because they are single scalars that apply to
// every element, while only the first argument is mapped.
UnaryClosure ExtractBitsClosure(const ConstantEvaluator& ev, const Source& source, const ConstantArgs* args) {
  return [&ev, &source, args](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = AsScalar(a);
    if (!sa || (sa->kind() != K::kI32 && sa->kind() != K::kU32)) return void(out = EvalResult::NoResult());
    uint32_t o = 0;
    uint32_t c = 0;
    if (!CheckBitRange(ev, source, ArgU32(*args, 1), ArgU32(*args, 2), &o, &c)) {
      return void(out = EvalResult::Failure());
    }
    const bool is_signed = sa->kind() == K::kI32;
    const uint32_t e = sa->U32Value();
    uint32_t r;
    // An empty field is handled apart for two reasons: o may be 32 here, which would make the
    // shifts below undefined, and c - 1 would wrap in the sign test.
    if (c == 0) {
      r = 0;
    } else if (c == 32) {
      // A count of 32 is only possible with offset 0, so the field is the whole value.
      r = e;
    } else {
      const uint32_t m = LowBits(c);
      // With e = 0xF0, offset 4 and count 4, the mask m is 0xF and r becomes 0xF, which is 15 for
      // u32.
      r = (e & (m << o)) >> o;
      // For i32 the top bit of the field is its sign and is copied into all higher bits: a 4-bit
      // field 0xF turns into 0xFFFFFFFF, that is -1.
      if (is_signed && (r & (1u << (c - 1)))) r |= ~m;
    }
    out = is_signed ? Make<K::kI32>(ev, source, sa->Type(), static_cast<int32_t>(r))
                    : Make<K::kU32>(ev, source, sa->Type(), r);
  };
}

BinaryClosure InsertBitsClosure(const ConstantEvaluator& ev, const Source& source, const ConstantArgs* args) {
  return [&ev, &source, args](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = AsScalar(a);
    const ScalarValue* sb = AsScalar(b);
    // The first operand decides the result kind; the second only has to be a scalar, and its kind
    // is not compared.
    if (!sa || !sb || (sa->kind() != K::kI32 && sa->kind() != K::kU32)) return void(out = EvalResult::NoResult());
    uint32_t o = 0;
    uint32_t c = 0;
    if (!CheckBitRange(ev, source, ArgU32(*args, 2), ArgU32(*args, 3), &o, &c)) {
      return void(out = EvalResult::Failure());
    }
    const uint32_t e = sa->U32Value();
    const uint32_t n = sb->U32Value();
    uint32_t r;
    // As in extraction, an empty field and a full one are taken out first, so that the general
    // case shifts by less than 32. No bits inserted leaves e as it was.
    if (c == 0) {
      r = e;
    } else if (c == 32) {
      r = n;
    } else {
      const uint32_t m = LowBits(c);
      // Clears the field in e, then puts the low c bits of n there; higher bits of n are dropped.
      // With e = 0xFF, n = 0xA5, offset 4 and count 4: 0x0F | 0x50 gives 0x5F.
      r = (e & ~(m << o)) | ((n & m) << o);
    }
    out = sa->kind() == K::kI32 ? Make<K::kI32>(ev, source, sa->Type(), static_cast<int32_t>(r))
                                : Make<K::kU32>(ev, source, sa->Type(), r);
  };
}

// ---------------------------------------------------------------------------------------------
// Functions of two and three arguments.

enum class Pick { kMin, kMax, kStep, kAtan2 };

template <Pick op>
BinaryClosure PickClosure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = AsScalar(a);
    const ScalarValue* sb = AsScalar(b);
    if (!sa || !sb) return void(out = EvalResult::NoResult());
    // The first operand's kind is used for both, so the two must already have the same element
    // type.
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      if constexpr (Kind == K::kBool) {
        return EvalResult::NoResult();
      } else {
        const T x = sa->As<Kind>();
        const T y = sb->As<Kind>();
        if constexpr (op == Pick::kMin) {
          // y replaces x only when it is strictly smaller, so equal operands give the first, and
          // so does a comparison with a NaN.
          return Make<Kind>(ev, source, sa->Type(), y < x ? y : x);
        } else if constexpr (op == Pick::kMax) {
          // Equal operands (also +0.0 against -0.0) give the first.
          return Make<Kind>(ev, source, sa->Type(), y > x ? y : x);
        } else if constexpr (IsFloatKind(Kind)) {
          if constexpr (op == Pick::kStep) {
            // The first operand is the edge and the second the value tested against it. A value
            // equal to the edge gives 1: edge 2 with value 2 is 1, with value 1.5 it is 0.
            return Make<Kind>(ev, source, sa->Type(), y < x ? T(0) : T(1));
          } else {
            // The local x is simply the first operand, which atan2 takes as the ordinate; the
            // names do not stand for coordinates, so the order must not be "corrected".
            T r = std::atan2(x, y);
            if constexpr (Kind == K::kF16) r = RoundToF16(r);
            return Make<Kind>(ev, source, sa->Type(), r);
          }
        } else {
          // Integer elements end here for kStep and kAtan2, while kMin and kMax accept them above.
          return EvalResult::NoResult();
        }
      }
    });
  };
}

template <ScalarKind Kind>
std::string ClampOrderText(ScalarStorageT<Kind> low, ScalarStorageT<Kind> high) {
  StringStream message;
  message << "clamp called with 'low' (";
  WriteScalar<Kind>(message, low);
  message << ") greater than 'high' (";
  WriteScalar<Kind>(message, high);
  message << ")";
  return message.str();
}

TernaryClosure ClampClosure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a, const ConstantValue& b, const ConstantValue& c) {
    const ScalarValue* se = AsScalar(a);
    const ScalarValue* sl = AsScalar(b);
    const ScalarValue* sh = AsScalar(c);
    if (!se || !sl || !sh) return void(out = EvalResult::NoResult());
    out = Dispatch(se->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      if constexpr (Kind == K::kBool) {
        return EvalResult::NoResult();
      } else if constexpr (Kind == K::kF32 || Kind == K::kF16) {
        // f32 and f16 leave both the clamp and the check of the bounds to ClampFloat; a failed
        // result is passed on without another message from here. Abstract floats take the branch
        // below together with the integers.
        const ScalarResult<float> r = ClampFloat(ev, source, se->As<Kind>(), sl->As<Kind>(), sh->As<Kind>());
        if (!r.ok()) return EvalResult::Failure();
        return Make<Kind>(ev, source, se->Type(), r.value);
      } else {
        const T e = se->As<Kind>();
        const T low = sl->As<Kind>();
        const T high = sh->As<Kind>();
        if (low > high) {
          // Under recovery the clamp is computed anyway, which gives high.
          ev.AddError(ClampOrderText<Kind>(low, high), source);
          if (!ev.recover_with_zero) return EvalResult::Failure();
        }
        // The low bound is applied first and the high bound last, so the high one wins when they
        // cross: e = 3, low = 5, high = 2 goes to 5 and then to 2. For ordered bounds the sequence
        // makes no difference.
        const T m = low > e ? low : e;
        return Make<Kind>(ev, source, se->Type(), m > high ? high : m);
      }
    });
  };
}

// `pow`: a negative base, a zero base with a non-positive exponent and a non-finite result are
// errors with the operation's text.
struct PowKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T base,
                          T exponent) {
    T r = std::pow(base, exponent);
    if constexpr (Kind == K::kF16) r = RoundToF16(r);
    // The tests on the base are needed besides the finite test, because std::pow gives ordinary
    // numbers for some refused inputs: (-2)^2 is 4 and 0^0 is 1. The finite test sees the rounded
    // value, so 256^2 fails in f16 but not in f32.
    if (base < T(0) || (base == T(0) && exponent <= T(0)) || !std::isfinite(r)) {
      return ReportAndRecoverZero(ev, source, type, OperationText<Kind>(base, "^", exponent));
    }
    return Make<Kind>(ev, source, type, r);
  }
};

struct InverseSqrtKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T x) {
    // Testing x first gives zero and negative input this message, and it keeps the division below
    // away from a zero root.
    if (x <= T(0)) return ReportAndRecoverZero(ev, source, type, "inverseSqrt must be called with a value > 0");
    // The result comes from two checked steps, a root and then a reciprocal, each in the element
    // type. For x = 4 they give 2 and then 0.5.
    const ScalarResult<T> s = CheckedSqrt<Kind>(ev, source, x);
    if (!s.ok()) return FailWithNote(ev, source, "inverseSqrt");
    const ScalarResult<T> r = CheckedDiv<Kind>(ev, source, T(1), s.value);
    if (!r.ok()) return FailWithNote(ev, source, "inverseSqrt");
    return Make<Kind>(ev, source, type, r.value);
  }
};

UnaryClosure QuantizeToF16Closure(const ConstantEvaluator& ev, const Source& source) {
  return [&ev, &source](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = AsScalar(a);
    if (!sa || sa->kind() != K::kF32) return void(out = EvalResult::NoResult());
    const float x = sa->F32Value();
    // Only the precision changes: q is still held in a float and the constant keeps the operand's
    // f32 type.
    const float q = RoundToF16(x);
    // A value too large for f16, such as 65536, becomes non-finite in the rounding. The message
    // prints the original x, since q no longer tells what was passed.
    if (!std::isfinite(q)) {
      StringStream message;
      WriteFloatRoundTrip(message, x);
      WriteNotRepresentableTail(message, "f16");
      return void(out = ReportAndRecoverZero(ev, source, sa->Type(), message.str()));
    }
    out = MakeF32Scalar(ev, source, sa->Type(), q);
  };
}

// x × 2^n in single precision with one final rounding: the exponent is brought into the range of
// a normal float in at most two exact steps each way, then applied in one multiplication.
float ScaleF32(float x, int64_t n) {
  float y = x;
  // Exponents above 127 do not fit one normal factor, so 2^127 is taken out first. For n = 200
  // that leaves 73 for the final multiplication.
  if (n > 127) {
    y *= 0x1p127f;
    n -= 127;
    if (n > 127) {
      y *= 0x1p127f;
      n -= 127;
      // Capping here loses nothing: the total is then 2^381, which takes even the smallest nonzero
      // float, 2^-149, past the largest one, and zero stays zero.
      if (n > 127) n = 127;
    }
  } else if (n < -126) {
    // Steps of 2^-102 rather than 2^-126 avoid rounding twice. At least 2^-25 is left for the end,
    // so if this step already drops below the normal range, where bits get lost, the final result
    // is below 2^-151 and rounds to zero anyway.
    y *= 0x1p-102f;
    n += 102;
    if (n < -126) {
      y *= 0x1p-102f;
      n += 102;
      // The total is at least as small as 2^-330 by now, which sends any finite float to zero, so
      // the cap does not alter the result.
      if (n < -126) n = -126;
    }
  }
  // n lies between -126 and 127 here, so the biased exponent lies between 1 and 254 and the bits
  // form a normal power of two. For n = 3 it is 130, and 130 << 23 is 0x41000000, which is 8.0.
  const uint32_t scale_bits = static_cast<uint32_t>(0x7f + n) << 23;
  return y * std::bit_cast<float>(scale_bits);
}

struct LdexpCall {
  ConstantArgs args;
  const ShaderType* result_type;
};

EvalResult LdexpElement(const ConstantEvaluator& ev, const Source& source, const LdexpCall& call,
                        const ConstantValue& element, uint32_t index) {
  const ScalarValue* e1 = AsScalar(element);
  const ConstantValue* second = call.args.size() > 1 ? call.args[1] : nullptr;
  // Index(0) is null for a scalar, so a single exponent is kept and used for every element, while
  // a vector supplies the exponent at the same index.
  if (second && second->Index(0)) second = second->Index(index);
  const ScalarValue* e2 = second ? CastTo<ScalarValue>(second) : nullptr;
  if (!e1 || !e2) return EvalResult::NoResult();
  // Widened to 64 bits so that an abstract exponent is compared with the limit in full, before any
  // narrowing.
  const int64_t exponent = e2->kind() == K::kAbstractInt ? e2->AbstractIntValue() : e2->I32Value();
  const ShaderType* type = ScalarElementOf(call.result_type);
  return Dispatch(e1->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      // The limit is one more than the largest exponent of a finite value, because a small
      // fraction can still bring the product into range: 0.5 × 2^128 is 2^127, a valid f32. Beyond
      // it the call is refused whatever the first operand is, even zero. There is no lower limit.
      constexpr int64_t limit = Kind == K::kAbstractFloat ? 1024 : Kind == K::kF32 ? 128 : 16;
      if (exponent > limit) {
        StringStream message;
        message << "e2 must be less than or equal to " << limit;
        return ReportAndRecoverZero(ev, source, e1->Type(), message.str());
      }
      if constexpr (Kind == K::kAbstractFloat) {
        // Very negative exponents are raised to INT_MIN before the cast, because cutting off the
        // upper bits could turn them positive: -4294967295 would become 1. The upper side is
        // already bounded by the limit.
        const int n = static_cast<int>(std::max<int64_t>(exponent, INT_MIN));
        return Make<Kind>(ev, source, type, std::ldexp(e1->AbstractFloatValue(), n));
      } else {
        // f16 scales its value in f32 and is rounded by the creator.
        return Make<Kind>(ev, source, type, ScaleF32(e1->F32Value(), exponent));
      }
    } else {
      return EvalResult::NoResult();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Multi-stage float builtins: every step is one checked operation in the element type.

template <ScalarKind Kind>
ScalarStorageT<Kind> Pi() {
  if constexpr (Kind == K::kAbstractFloat) {
    return 3.141592653589793;
  } else if constexpr (Kind == K::kF32) {
    return 3.1415927f;
  } else {
    // Pi is rounded to f16, which gives 3.140625, so the angle conversions work with the constant
    // as the element type can hold it.
    return RoundToF16(3.1415927f);
  }
}

template <bool to_degrees>
struct AngleKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T x) {
    constexpr const char* name = to_degrees ? "degrees" : "radians";
    const T half_turn = T(180);
    // The factor is formed first and x multiplied afterwards. The order affects both rounding and
    // range: in f16, 400 × 180 is 72000 and too large, while 400 times about 57.3 fits.
    const ScalarResult<T> c = to_degrees ? CheckedDiv<Kind>(ev, source, half_turn, Pi<Kind>())
                                         : CheckedDiv<Kind>(ev, source, Pi<Kind>(), half_turn);
    if (!c.ok()) return FailWithNote(ev, source, name);
    const ScalarResult<T> r = CheckedMul<Kind>(ev, source, x, c.value);
    if (!r.ok()) return FailWithNote(ev, source, name);
    return Make<Kind>(ev, source, type, r.value);
  }
};

// a × b, then + c, each rounded (not fused).
struct FmaKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T a, T b, T c) {
    const ScalarResult<T> m = CheckedMul<Kind>(ev, source, a, b);
    // A product that the checked multiplication refuses fails the whole call, even if adding c
    // would have brought the sum back into range.
    if (!m.ok()) return FailWithNote(ev, source, "fma");
    const ScalarResult<T> r = CheckedAdd<Kind>(ev, source, m.value, c);
    if (!r.ok()) return FailWithNote(ev, source, "fma");
    return Make<Kind>(ev, source, type, r.value);
  }
};

struct SmoothstepKernel {
  template <ScalarKind Kind, typename T>
  static EvalResult Apply(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, T low, T high,
                          T x) {
    // Both differences are computed (and reported) before either is tested.
    const ScalarResult<T> d1 = CheckedSub<Kind>(ev, source, x, low);
    const ScalarResult<T> d2 = CheckedSub<Kind>(ev, source, high, low);
    if (!d1.ok() || !d2.ok()) return FailWithNote(ev, source, "smoothstep");
    // The position of x between the bounds, not yet limited to them. Equal bounds make the divisor
    // zero, and CheckedDiv has to deal with that.
    const ScalarResult<T> q = CheckedDiv<Kind>(ev, source, d1.value, d2.value);
    if (!q.ok()) return FailWithNote(ev, source, "smoothstep");
    // Values of x outside the bounds are flattened to 0 or 1 here, so the polynomial below runs on
    // [0, 1] only.
    const T t = q.value < T(0) ? T(0) : q.value > T(1) ? T(1) : q.value;
    // The rest computes t × t × (3 - 2 × t). With low = 0, high = 4 and x = 1, t is 0.25, t2 is
    // 0.0625, u is 0.5, v is 2.5 and the result is 0.15625. Regrouping the factors could change
    // the rounding.
    const ScalarResult<T> t2 = CheckedMul<Kind>(ev, source, t, t);
    const ScalarResult<T> u = CheckedMul<Kind>(ev, source, T(2), t);
    if (!t2.ok() || !u.ok()) return FailWithNote(ev, source, "smoothstep");
    const ScalarResult<T> v = CheckedSub<Kind>(ev, source, T(3), u.value);
    if (!v.ok()) return FailWithNote(ev, source, "smoothstep");
    const ScalarResult<T> r = CheckedMul<Kind>(ev, source, t2.value, v.value);
    if (!r.ok()) return FailWithNote(ev, source, "smoothstep");
    return Make<Kind>(ev, source, type, r.value);
  }
};

// `select` with a scalar condition: the element of t when the condition holds, else of f.
BinaryClosure SelectClosure(const ConstantEvaluator& ev, const ShaderType* element_type, bool condition) {
  return [&ev, element_type, condition](EvalResult& out, const ConstantValue& f, const ConstantValue& t) {
    // The operands come in the order false value, true value, the same as the builtin's first two
    // arguments.
    const ScalarValue* chosen = AsScalar(condition ? t : f);
    if (!chosen) return void(out = EvalResult::NoResult());
    const ShaderType* type = element_type;
    out = Dispatch(chosen->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      // The chosen value is only copied, so it goes straight to the constant manager without the
      // rounding and range steps of the arithmetic builtins. No kind is excluded, so bool elements
      // work too.
      return EvalResult::Success(ev.builder->Constants().template Create<Kind>(type, chosen->As<Kind>()));
    });
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

#define SHC_UNARY_BUILTIN(Name, make_closure)                                                         \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 1)) return EvalResult::Failure();                                              \
    return MapElementsUnary(*builder, type, make_closure, args[0]);                                   \
  }
// The second macro argument is pasted into the entry's body, so *this, source and args in these
// lines mean that entry's own object and parameters. The closure is built only after HasArgs has
// accepted the argument count; a wrong count is a Failure.
SHC_UNARY_BUILTIN(Abs, AbsClosure(*this, source))
SHC_UNARY_BUILTIN(Acos, FloatUnaryClosure<AcosFn>(*this, source))
SHC_UNARY_BUILTIN(Acosh, FloatUnaryClosure<AcoshFn>(*this, source))
SHC_UNARY_BUILTIN(Asin, FloatUnaryClosure<AsinFn>(*this, source))
SHC_UNARY_BUILTIN(Asinh, FloatUnaryClosure<AsinhFn>(*this, source))
SHC_UNARY_BUILTIN(Atan, FloatUnaryClosure<AtanFn>(*this, source))
SHC_UNARY_BUILTIN(Atanh, FloatUnaryClosure<AtanhFn>(*this, source))
SHC_UNARY_BUILTIN(Ceil, FloatUnaryClosure<CeilFn>(*this, source))
SHC_UNARY_BUILTIN(Cos, FloatUnaryClosure<CosFn>(*this, source))
SHC_UNARY_BUILTIN(Cosh, FloatUnaryClosure<CoshFn>(*this, source))
SHC_UNARY_BUILTIN(CountLeadingZeros, BitClosure<Bits::kCountLeadingZeros>(*this, source))
SHC_UNARY_BUILTIN(CountOneBits, BitClosure<Bits::kCountOneBits>(*this, source))
SHC_UNARY_BUILTIN(CountTrailingZeros, BitClosure<Bits::kCountTrailingZeros>(*this, source))
SHC_UNARY_BUILTIN(Degrees, FloatClosure1<AngleKernel<true>>(*this, source))
SHC_UNARY_BUILTIN(Exp, FloatClosure1<ExpKernel<false>>(*this, source))
SHC_UNARY_BUILTIN(Exp2, FloatClosure1<ExpKernel<true>>(*this, source))
SHC_UNARY_BUILTIN(ExtractBits, ExtractBitsClosure(*this, source, &args))
SHC_UNARY_BUILTIN(FirstLeadingBit, BitClosure<Bits::kFirstLeadingBit>(*this, source))
SHC_UNARY_BUILTIN(FirstTrailingBit, BitClosure<Bits::kFirstTrailingBit>(*this, source))
SHC_UNARY_BUILTIN(Floor, FloatUnaryClosure<FloorFn>(*this, source))
SHC_UNARY_BUILTIN(Fract, FloatUnaryClosure<FractFn>(*this, source))
SHC_UNARY_BUILTIN(InverseSqrt, FloatClosure1<InverseSqrtKernel>(*this, source))
SHC_UNARY_BUILTIN(Log, FloatUnaryClosure<LogFn>(*this, source))
SHC_UNARY_BUILTIN(Log2, FloatUnaryClosure<Log2Fn>(*this, source))
SHC_UNARY_BUILTIN(QuantizeToF16, QuantizeToF16Closure(*this, source))
SHC_UNARY_BUILTIN(Radians, FloatClosure1<AngleKernel<false>>(*this, source))
SHC_UNARY_BUILTIN(ReverseBits, BitClosure<Bits::kReverseBits>(*this, source))
SHC_UNARY_BUILTIN(Round, FloatUnaryClosure<RoundFn>(*this, source))
SHC_UNARY_BUILTIN(Saturate, FloatUnaryClosure<SaturateFn>(*this, source))
SHC_UNARY_BUILTIN(Sign, SignClosure(*this, source))
SHC_UNARY_BUILTIN(Sin, FloatUnaryClosure<SinFn>(*this, source))
SHC_UNARY_BUILTIN(Sinh, FloatUnaryClosure<SinhFn>(*this, source))
SHC_UNARY_BUILTIN(Sqrt, FloatClosure1<SqrtKernel>(*this, source))
SHC_UNARY_BUILTIN(Tan, FloatUnaryClosure<TanFn>(*this, source))
SHC_UNARY_BUILTIN(Tanh, FloatUnaryClosure<TanhFn>(*this, source))
SHC_UNARY_BUILTIN(Trunc, FloatUnaryClosure<TruncFn>(*this, source))
#undef SHC_UNARY_BUILTIN

#define SHC_BINARY_BUILTIN(Name, make_closure)                                                        \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 2)) return EvalResult::Failure();                                              \
    return MapElementsBinary(*builder, type, make_closure, args[0], args[1]);                         \
  }
SHC_BINARY_BUILTIN(Atan2, PickClosure<Pick::kAtan2>(*this, source))
SHC_BINARY_BUILTIN(Max, PickClosure<Pick::kMax>(*this, source))
SHC_BINARY_BUILTIN(Min, PickClosure<Pick::kMin>(*this, source))
SHC_BINARY_BUILTIN(Pow, FloatClosure2<PowKernel>(*this, source))
SHC_BINARY_BUILTIN(Step, PickClosure<Pick::kStep>(*this, source))
#undef SHC_BINARY_BUILTIN

#define SHC_TERNARY_BUILTIN(Name, make_closure)                                                       \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 3)) return EvalResult::Failure();                                              \
    return MapElementsTernary(*builder, type, make_closure, args[0], args[1], args[2]);               \
  }
SHC_TERNARY_BUILTIN(Clamp, ClampClosure(*this, source))
SHC_TERNARY_BUILTIN(Fma, FloatClosure3<FmaKernel>(*this, source))
SHC_TERNARY_BUILTIN(Smoothstep, FloatClosure3<SmoothstepKernel>(*this, source))
#undef SHC_TERNARY_BUILTIN

EvalResult ConstantEvaluator::Modf(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  // The parts take the argument's type, because type names the structure that holds both of them.
  const ShaderType* part_type = args[0]->Type();
  const EvalResult fraction =
      MapElementsUnary(*builder, part_type, FloatUnaryClosure<ModfFractionFn>(*this, source), args[0]);
  // Returned untouched, so the caller can still tell a failure from an argument that gives no
  // result.
  if (!fraction.ok()) return fraction;
  const EvalResult whole = MapElementsUnary(*builder, part_type, FloatUnaryClosure<TruncFn>(*this, source), args[0]);
  if (!whole.ok()) return whole;
  // The fraction goes in first and the whole part second; for -1.25 these are -0.25 and -1, both
  // with the sign of the argument.
  return EvalResult::Success(builder->Constants().CreateComposite(type, {fraction.value, whole.value}));
}

namespace {

// The fraction (magnitude in [0.5, 1), or 0) and the exponent of one element.
EvalResult FrexpElement(const ConstantEvaluator& ev, const Source& source, const ConstantValue* value,
                        const ShaderType* exponent_type, const ConstantValue** exponent) {
  const ScalarValue* s = CastTo<ScalarValue>(value);
  if (!s) return EvalResult::NoResult();
  return Dispatch(s->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      int e = 0;
      // frexp gives 0.5 and 4 for 8, since 0.5 × 2^4 is 8. Taking out a power of two leaves the
      // significant digits alone, so an f16 fraction needs no extra rounding here.
      const ScalarStorageT<Kind> fraction = std::frexp(s->As<Kind>(), &e);
      ConstantManager& constants = ev.builder->Constants();
      *exponent = IsExactClass<AbstractIntType>(exponent_type)
                      ? static_cast<const ConstantValue*>(constants.CreateAbstractInt(exponent_type, e))
                      : constants.CreateI32(exponent_type, e);
      // The exponent has been stored through the pointer by now, but callers must look at this
      // result before they use it; for other kinds the pointer is never written.
      return Make<Kind>(ev, source, s->Type(), fraction);
    } else {
      return EvalResult::NoResult();
    }
  });
}

}  // namespace

EvalResult ConstantEvaluator::Frexp(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  const StructType* structure = CastTo<StructType>(type);
  if (!structure || structure->members().size() != 2) {
    SHC_ICE() << "frexp without its result structure";
    return EvalResult::Failure();
  }
  // The member types come from the result structure by position, the fraction first and the
  // exponent second, and the composites below are filled in that order.
  const ShaderType* fraction_type = structure->members()[0]->type();
  const ShaderType* exponent_type = structure->members()[1]->type();
  const ConstantValue* e = args[0];
  if (CastTo<ScalarValue>(e)) {
    const ConstantValue* exponent = nullptr;
    const EvalResult fraction = FrexpElement(*this, source, e, exponent_type, &exponent);
    if (!fraction.ok()) return fraction;
    return EvalResult::Success(builder->Constants().CreateComposite(type, {fraction.value, exponent}));
  }
  ConstantList fractions;
  ConstantList exponents;
  // Index returns null past the last element, which ends the loop, so the width need not be known.
  // The first element that fails ends the call, and the two partial lists are dropped.
  for (uint32_t i = 0; const ConstantValue* element = e->Index(i); ++i) {
    const ConstantValue* exponent = nullptr;
    // The exponent member of a vector call is itself a vector type, so its scalar element type is
    // what each single exponent is made with.
    const EvalResult fraction = FrexpElement(*this, source, element, ScalarElementOf(exponent_type), &exponent);
    if (!fraction.ok()) return fraction;
    fractions.Push(fraction.value);
    exponents.Push(exponent);
  }
  ConstantManager& constants = builder->Constants();
  const ConstantValue* fraction = constants.CreateComposite(fraction_type, std::move(fractions));
  const ConstantValue* exponent = constants.CreateComposite(exponent_type, std::move(exponents));
  return EvalResult::Success(constants.CreateComposite(type, {fraction, exponent}));
}

EvalResult ConstantEvaluator::InsertBits(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 4)) return EvalResult::Failure();
  // Only the value and the new bits are walked element by element; offset and count reach the
  // closure through &args.
  return MapElementsBinary(*builder, type, InsertBitsClosure(*this, source, &args), args[0], args[1]);
}

EvalResult ConstantEvaluator::Ldexp(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  const LdexpCall call{args, type};
  const ConstantValue* e1 = args[0];
  // No element 0 means that e1 is a scalar, and the result is then a single constant and not a
  // composite.
  if (!e1->Index(0)) return LdexpElement(*this, source, call, *e1, 0);
  ConstantList elements;
  for (uint32_t i = 0; const ConstantValue* element = e1->Index(i); ++i) {
    const EvalResult r = LdexpElement(*this, source, call, *element, i);
    if (!r.ok()) {
      // Whether an element gives a result depends on its kind, which vector elements share. If the
      // first one had a result and a later one has none, the constant itself is inconsistent,
      // hence the internal error.
      if (r.state == EvalState::kNoResult && i > 0) SHC_ICE() << "ldexp element " << i << " gave no result";
      return r;
    }
    elements.Push(r.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

EvalResult ConstantEvaluator::Select(const ShaderType* type, ConstantArgs args, const Source&) {
  if (!HasArgs(args, 3)) return EvalResult::Failure();
  if (const ScalarValue* condition = CastTo<ScalarValue>(args[2])) {
    // One condition serves the whole call, so it is read once and the closure takes the same side
    // for each element pair.
    return MapElementsBinary(*builder, type, SelectClosure(*this, ScalarElementOf(type), condition->BoolValue()),
                             args[0], args[1]);
  }
  // A vector condition chooses each component on its own.
  ConstantList elements;
  for (uint32_t i = 0; const ConstantValue* c = args[2]->Index(i); ++i) {
    const ScalarValue* condition = CastTo<ScalarValue>(c);
    // A true component takes from args[1] and any other from args[0]: condition (true, false) with
    // (1, 2) and (3, 4) gives (3, 2). The existing constants are reused, not made again.
    const ConstantValue* chosen = (condition && condition->BoolValue() ? args[1] : args[0])->Index(i);
    // The loop runs over the condition's width, so an operand with fewer elements shows up as a
    // null from Index.
    if (!chosen) {
      SHC_ICE() << "select with a condition wider than its operands";
      return EvalResult::Failure();
    }
    elements.Push(chosen);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

}  // namespace shc
