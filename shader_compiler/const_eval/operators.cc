// Element closures and entries of the arithmetic, unary, comparison, bitwise and shift operators.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "shader_compiler/const_eval/element_support.h"

namespace shc {
namespace {

using namespace eval;

// Wrapping arithmetic of the 32-bit integers.
template <typename T, typename F>
T Wrap(T a, T b, F op) {
  // Both operands go through uint32_t because signed overflow is undefined in C++ while unsigned
  // arithmetic wraps modulo 2^32. For i32, 2147483647 + 1 becomes 2147483648 as unsigned and casts
  // back to -2147483648.
  return static_cast<T>(op(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}

// Used as a template argument of ArithClosure and passed on as a plain value to ArithElement,
// which switches on it.
enum class Arith { kAdd, kSub, kMul, kDiv, kMod };

// Computes one scalar pair. Add, subtract and multiply return from inside the switches; divide and
// modulo break out of them and share the code after the kind branches. A kind that reaches neither
// branch would fall through to the division code whatever its operator, so a new numeric kind
// needs a branch of its own.
template <ScalarKind Kind>
EvalResult ArithElement(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, Arith op,
                        ScalarStorageT<Kind> a, ScalarStorageT<Kind> b) {
  using T = ScalarStorageT<Kind>;
  // Bool has no arithmetic, so callers must filter it out at compile time, as ArithClosure does
  // with its if constexpr.
  static_assert(Kind != K::kBool);
  if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    // The concrete 32-bit kinds wrap silently: no error is reported for overflow in these three
    // operators.
    switch (op) {
      case Arith::kAdd:
        return Make<Kind>(ev, source, type, Wrap(a, b, [](uint32_t x, uint32_t y) { return x + y; }));
      case Arith::kSub:
        return Make<Kind>(ev, source, type, Wrap(a, b, [](uint32_t x, uint32_t y) { return x - y; }));
      case Arith::kMul:
        return Make<Kind>(ev, source, type, Wrap(a, b, [](uint32_t x, uint32_t y) { return x * y; }));
      case Arith::kDiv:
      case Arith::kMod:
        break;
    }
  } else if constexpr (Kind == K::kAbstractInt || IsFloatKind(Kind)) {
    // Abstract integers and floats use the Checked helpers instead of Wrap, and FromChecked turns
    // their outcome into the element's result.
    switch (op) {
      case Arith::kAdd:
        return FromChecked<Kind>(ev, source, type, CheckedAdd<Kind>(ev, source, a, b));
      case Arith::kSub:
        return FromChecked<Kind>(ev, source, type, CheckedSub<Kind>(ev, source, a, b));
      case Arith::kMul:
        return FromChecked<Kind>(ev, source, type, CheckedMul<Kind>(ev, source, a, b));
      case Arith::kDiv:
      case Arith::kMod:
        break;
    }
  }
  // Only kDiv and kMod get this far, so anything that is not a division is a modulo.
  const bool divide = op == Arith::kDiv;
  const char* symbol = divide ? "/" : "%";
  // `/` recovers with its left operand, `%` with zero.
  const T recovered = divide ? a : T{0};
  // Both integer tests must come before the C++ operators at the end of this branch, since a zero
  // divisor and the minimum divided by -1 are undefined behaviour there for / and % alike.
  if constexpr (IsIntKind(Kind)) {
    if (b == 0) return ReportAndRecover<Kind>(ev, source, type, DivisionByZeroText<Kind>(a, symbol, b), recovered);
    // The overflow test is compiled for signed types only. For u32 the minimum is 0 and -1 would
    // convert to 4294967295, so the valid 0 / 4294967295 would be reported.
    if constexpr (std::is_signed_v<T>) {
      // The true quotient does not fit: for i32, -2147483648 / -1 would be 2147483648. The
      // recovery value for / is then the left operand, which is also the wrapped quotient, and for
      // % it is 0, the exact remainder.
      if (a == std::numeric_limits<T>::min() && b == -1) {
        return ReportAndRecover<Kind>(ev, source, type, OperationText<Kind>(a, symbol, b), recovered);
      }
    }
    // C++ truncates toward zero, so -7 / 2 gives -3 and -7 % 2 gives -1, the remainder taking the
    // sign of the left operand.
    return Make<Kind>(ev, source, type, divide ? static_cast<T>(a / b) : static_cast<T>(a % b));
  } else {
    // Float division leaves here for every divisor, zero included, so the lines below deal with %
    // only.
    if (divide) return FromChecked<Kind>(ev, source, type, CheckedDiv<Kind>(ev, source, a, b));
    if (b == T{0}) return ReportAndRecover<Kind>(ev, source, type, DivisionByZeroText<Kind>(a, symbol, b), recovered);
    // Truncated remainder, which takes the sign of the left operand: for -7.5 % 2 the quotient
    // -3.75 truncates to -3, and -7.5 + 6 gives -1.5.
    T r = a - b * std::trunc(a / b);
    // The formula runs in the storage type, so an f16 result has to be rounded back to a value f16
    // can hold, and this must precede the finiteness test.
    if constexpr (Kind == K::kF16) r = RoundToF16(r);
    // The remainder can fail even with a nonzero divisor: if a / b overflows to infinity, r is no
    // longer finite and is reported like an overflow.
    if (!std::isfinite(r)) return ReportAndRecover<Kind>(ev, source, type, OperationText<Kind>(a, symbol, b), recovered);
    return Make<Kind>(ev, source, type, r);
  }
}

template <Arith op>
BinaryClosure ArithClosure(const ConstantEvaluator& ev, const Source& source) {
  // The closure holds references to the evaluator and the source, so it must not outlive either.
  // The operator is a template argument and takes no capture space.
  return [&ev, &source](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = CastTo<ScalarValue>(&a);
    const ScalarValue* sb = CastTo<ScalarValue>(&b);
    // An operand that is not a scalar gives no result rather than an error.
    if (!sa || !sb) {
      out = EvalResult::NoResult();
      return;
    }
    // The left operand's kind selects the instantiation, and the right operand is read as that
    // same kind. The result also takes the left operand's type, so no result type has to be passed
    // in.
    out = Dispatch(sa->kind(), [&](auto tag) {
      constexpr ScalarKind Kind = decltype(tag)::value;
      if constexpr (Kind == K::kBool) {
        return EvalResult::NoResult();
      } else {
        return ArithElement<Kind>(ev, source, sa->Type(), op, sa->As<Kind>(), sb->As<Kind>());
      }
    });
  };
}

// Unlike Arith, this is captured by the closure at run time, so every operator is compiled for
// every scalar kind and the if constexpr tests drop the invalid pairs.
enum class Unary { kNegate, kComplement, kNot };

UnaryClosure UnaryOpClosure(const ConstantEvaluator& ev, const Source& source, Unary op) {
  return [&ev, &source, op](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* sa = CastTo<ScalarValue>(&a);
    if (!sa) {
      out = EvalResult::NoResult();
      return;
    }
    // The explicit return type lets the differing return statements of each instantiation agree on
    // EvalResult.
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      const T v = sa->As<Kind>();
      switch (op) {
        case Unary::kNegate:
          if constexpr (Kind == K::kAbstractInt || Kind == K::kI32) {
            using U = std::make_unsigned_t<T>;
            // Subtracting from zero in the unsigned type avoids the undefined negation of the
            // minimum. For i32, -2147483648 has the bits 0x80000000, and 0 - 0x80000000 is
            // 0x80000000 again, so the value maps to itself without an error.
            return Make<Kind>(ev, source, sa->Type(), static_cast<T>(U{0} - static_cast<U>(v)));
          } else if constexpr (IsFloatKind(Kind)) {
            // Negation only flips the sign, so an f16 value stays representable and needs no
            // rounding.
            return Make<Kind>(ev, source, sa->Type(), -v);
          }
          break;
        case Unary::kComplement:
          if constexpr (IsIntKind(Kind)) return Make<Kind>(ev, source, sa->Type(), static_cast<T>(~v));
          break;
        case Unary::kNot:
          if constexpr (Kind == K::kBool) return Make<Kind>(ev, source, sa->Type(), !v);
          break;
      }
      // Reached when the operator does not apply to the kind, such as negating a u32,
      // complementing a float or applying ! to a number.
      return EvalResult::NoResult();
    });
  };
}

// Equality works for all scalar kinds; the four orderings exclude bool.
enum class Compare { kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual };

// The source parameter is unnamed because a comparison reports no errors itself. The result type
// is needed here, unlike in arithmetic, because the result is bool whatever the operands are.
BinaryClosure CompareClosure(const ConstantEvaluator& ev, const Source&, const ShaderType* result_type,
                             Compare op) {
  // Resolved once, outside the closure, so that each element pair reuses the same scalar type.
  const ShaderType* element_type = ScalarElementOf(result_type);
  return [&ev, element_type, op](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = CastTo<ScalarValue>(&a);
    const ScalarValue* sb = CastTo<ScalarValue>(&b);
    if (!sa || !sb) {
      out = EvalResult::NoResult();
      return;
    }
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      const auto x = sa->As<Kind>();
      const auto y = sb->As<Kind>();
      bool r = false;
      switch (op) {
        case Compare::kEqual:
          r = x == y;
          break;
        case Compare::kNotEqual:
          r = !(x == y);
          break;
        case Compare::kLess:
        case Compare::kGreater:
        case Compare::kLessEqual:
        case Compare::kGreaterEqual:
          // Bool operands have no order, so these operators yield no result for them.
          if constexpr (Kind == K::kBool) {
            return EvalResult::NoResult();
          } else {
            r = op == Compare::kLess      ? x < y
                : op == Compare::kGreater ? x > y
                : op == Compare::kLessEqual ? x <= y
                                            : x >= y;
          }
          break;
      }
      return EvalResult::Success(ev.builder->Constants().CreateBool(element_type, r));
    });
  };
}

// Integers accept all three operators, bool only the first two.
enum class Bitwise { kAnd, kOr, kXor };

// The operator is a template argument so that the captures fit the closure's inline room.
template <Bitwise op>
BinaryClosure BitwiseClosure(const ConstantEvaluator& ev, const Source& source, const ShaderType* result_type) {
  const ShaderType* element_type = ScalarElementOf(result_type);
  return [&ev, &source, element_type](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = CastTo<ScalarValue>(&a);
    const ScalarValue* sb = CastTo<ScalarValue>(&b);
    if (!sa || !sb) {
      out = EvalResult::NoResult();
      return;
    }
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      using T = ScalarStorageT<Kind>;
      const T x = sa->As<Kind>();
      const T y = sb->As<Kind>();
      if constexpr (IsIntKind(Kind)) {
        // The casts bring each expression back to T, so the three branches of the conditional
        // share one type.
        const T r = op == Bitwise::kAnd ? T(x & y) : op == Bitwise::kOr ? T(x | y) : T(x ^ y);
        return Make<Kind>(ev, source, element_type, r);
      } else if constexpr (Kind == K::kBool) {
        // Exclusive or is not defined here for bool operands and yields no result.
        if (op == Bitwise::kXor) return EvalResult::NoResult();
        return Make<Kind>(ev, source, element_type, op == Bitwise::kAnd ? (x && y) : (x || y));
      } else {
        return EvalResult::NoResult();
      }
    });
  };
}

constexpr const char* kShiftLosesBits = "shift left operation results in sign change";
constexpr const char* kShiftLeftWidth = "shift left value must be less than the bit width of the lhs, which is ";
constexpr const char* kShiftRightWidth = "shift right value must be less than the bit width of the lhs, which is ";

// Whether the top n + 1 bits of a `width`-bit value are all zeros or all ones (n < width).
bool TopBitsUniform(uint64_t value, uint32_t n, uint32_t width) {
  // Shifting left by n keeps the sign only if the sign bit and the n bits below it agree. With
  // width 32 and n = 1, 0x40000000 >> 30 is 1, neither 0 nor 3, so it fails; 0xC0000000 >> 30 is 3
  // and passes. The value must have no bits set above `width`.
  const uint64_t top = value >> (width - 1 - n);
  // A mask of 64 ones is written out separately because shifting a 64-bit value by 64 is
  // undefined; this happens for n = 63.
  const uint64_t ones = n + 1 >= 64 ? ~uint64_t{0} : (uint64_t{1} << (n + 1)) - 1;
  return top == 0 || top == ones;
}

template <ScalarKind Kind>
EvalResult ShiftLeftElement(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                            ScalarStorageT<Kind> a, ScalarStorageT<Kind> b) {
  using T = ScalarStorageT<Kind>;
  if constexpr (Kind == K::kAbstractInt) {
    // A negative count would convert to a huge unsigned one and so end up in the branch for counts
    // above 63.
    const uint64_t n = static_cast<uint64_t>(b);
    const uint64_t ua = static_cast<uint64_t>(a);
    if (n > 63) {
      // Zero shifted by any count is still zero, so it is exempt from the error.
      if (a == 0) return Make<Kind>(ev, source, type, 0);
      return ReportAndRecover<Kind>(ev, source, type, OperationText<Kind>(a, "<<", b), a);
    }
    if (!TopBitsUniform(ua, static_cast<uint32_t>(n), 64)) {
      // When recovery is on, the error is recorded and the shifted bits are still returned, so
      // later evaluation has a value to work with.
      ev.AddError(kShiftLosesBits, source);
      if (!ev.recover_with_zero) return EvalResult::Failure();
    }
    return Make<Kind>(ev, source, type, static_cast<int64_t>(ua << n));
  } else if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    uint32_t n = static_cast<uint32_t>(b);
    const uint32_t ua = static_cast<uint32_t>(a);
    // This must come before the bit tests and the shift, which all need a count below 32.
    if (n >= 32) {
      StringStream message;
      message << kShiftLeftWidth << 32;
      ev.AddError(message.str(), source);
      if (!ev.recover_with_zero) return EvalResult::Failure();
      // In recovery the count is reduced to its low five bits, so 33 shifts by 1. The tests below
      // then run on the reduced count and may add a second error.
      n %= 32;
    }
    if constexpr (Kind == K::kI32) {
      if (!TopBitsUniform(ua, n, 32)) {
        ev.AddError(kShiftLosesBits, source);
        if (!ev.recover_with_zero) return EvalResult::Failure();
      }
    } else {
      // For u32 the error is losing a set bit: 0x80000000 << 1 gives 0x80000000 >> 31 = 1 and is
      // reported. The n != 0 test comes first because a shift by 32 would be undefined.
      if (n != 0 && (ua >> (32 - n)) != 0) {
        ev.AddError(OperationText<Kind>(a, "<<", b), source);
        if (!ev.recover_with_zero) return EvalResult::Failure();
      }
    }
    return Make<Kind>(ev, source, type, static_cast<T>(ua << n));
  } else {
    return EvalResult::NoResult();
  }
}

// Right shifts have no lost-bits test; for the 32-bit kinds the only error is a count of 32 or
// more.
template <ScalarKind Kind>
EvalResult ShiftRightElement(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                             ScalarStorageT<Kind> a, ScalarStorageT<Kind> b) {
  using T = ScalarStorageT<Kind>;
  if constexpr (Kind == K::kAbstractInt) {
    const uint64_t n = static_cast<uint64_t>(b);
    return Make<Kind>(ev, source, type, n > 63 ? 0 : static_cast<int64_t>(a >> n));
  } else if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    uint32_t n = static_cast<uint32_t>(b);
    if (n >= 32) {
      StringStream message;
      message << kShiftRightWidth << 32;
      ev.AddError(message.str(), source);
      if (!ev.recover_with_zero) return EvalResult::Failure();
      n %= 32;
    }
    // Arithmetic for i32 (signed >> copies the sign bit), logical for u32.
    return Make<Kind>(ev, source, type, static_cast<T>(a >> n));
  } else {
    return EvalResult::NoResult();
  }
}

// The direction is a template argument, so the closure captures the same three things for both
// directions.
template <bool left>
BinaryClosure ShiftClosure(const ConstantEvaluator& ev, const Source& source, const ShaderType* result_type) {
  const ShaderType* element_type = ScalarElementOf(result_type);
  return [&ev, &source, element_type](EvalResult& out, const ConstantValue& a, const ConstantValue& b) {
    const ScalarValue* sa = CastTo<ScalarValue>(&a);
    const ScalarValue* sb = CastTo<ScalarValue>(&b);
    if (!sa || !sb) {
      out = EvalResult::NoResult();
      return;
    }
    out = Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
      constexpr ScalarKind Kind = decltype(tag)::value;
      // The count is read at the left operand's width.
      if constexpr (left) {
        return ShiftLeftElement<Kind>(ev, source, element_type, sa->As<Kind>(), sb->As<Kind>());
      } else {
        return ShiftRightElement<Kind>(ev, source, element_type, sa->As<Kind>(), sb->As<Kind>());
      }
    });
  };
}

}  // namespace

// These members hand out the element closures by themselves. Each keeps references to this
// evaluator and to `source`, so both must stay alive while the closure is in use.
BinaryClosure ConstantEvaluator::AddClosure(const Source& source) { return ArithClosure<Arith::kAdd>(*this, source); }
BinaryClosure ConstantEvaluator::SubClosure(const Source& source) { return ArithClosure<Arith::kSub>(*this, source); }
BinaryClosure ConstantEvaluator::MulClosure(const Source& source) { return ArithClosure<Arith::kMul>(*this, source); }
BinaryClosure ConstantEvaluator::DivClosure(const Source& source) { return ArithClosure<Arith::kDiv>(*this, source); }
BinaryClosure ConstantEvaluator::ModClosure(const Source& source) { return ArithClosure<Arith::kMod>(*this, source); }
UnaryClosure ConstantEvaluator::NegateClosure(const Source& source) {
  return UnaryOpClosure(*this, source, Unary::kNegate);
}

// Defines an entry whose element work is done by one of the closure members above. The argument
// check has to come before args[0] and args[1] are read, and the closure lives only for the
// duration of the mapping call.
#define SHC_BROADCAST_ENTRY(Name, Closure)                                                          \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 2)) return EvalResult::Failure();                                              \
    return MapElementsBroadcast(*builder, type, Closure(source), args[0], args[1]);                  \
  }
// The arithmetic operators map with MapElementsBroadcast, while comparisons, bitwise operators and
// shifts use MapElementsBinary.
SHC_BROADCAST_ENTRY(OpPlus, AddClosure)
SHC_BROADCAST_ENTRY(OpMinus, SubClosure)
SHC_BROADCAST_ENTRY(OpMultiply, MulClosure)
SHC_BROADCAST_ENTRY(OpDivide, DivClosure)
SHC_BROADCAST_ENTRY(OpModulo, ModClosure)
#undef SHC_BROADCAST_ENTRY

#define SHC_UNARY_ENTRY(Name, Op)                                                                     \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 1)) return EvalResult::Failure();                                              \
    return MapElementsUnary(*builder, type, UnaryOpClosure(*this, source, Op), args[0]);             \
  }
SHC_UNARY_ENTRY(OpNegation, Unary::kNegate)
SHC_UNARY_ENTRY(OpComplement, Unary::kComplement)
SHC_UNARY_ENTRY(OpNot, Unary::kNot)
#undef SHC_UNARY_ENTRY

#define SHC_BINARY_ENTRY(Name, Make)                                                                  \
  EvalResult ConstantEvaluator::Name(const ShaderType* type, ConstantArgs args, const Source& source) { \
    if (!HasArgs(args, 2)) return EvalResult::Failure();                                              \
    return MapElementsBinary(*builder, type, Make, args[0], args[1]);                                \
  }
SHC_BINARY_ENTRY(OpEqual, CompareClosure(*this, source, type, Compare::kEqual))
SHC_BINARY_ENTRY(OpNotEqual, CompareClosure(*this, source, type, Compare::kNotEqual))
SHC_BINARY_ENTRY(OpLessThan, CompareClosure(*this, source, type, Compare::kLess))
SHC_BINARY_ENTRY(OpGreaterThan, CompareClosure(*this, source, type, Compare::kGreater))
SHC_BINARY_ENTRY(OpLessThanEqual, CompareClosure(*this, source, type, Compare::kLessEqual))
SHC_BINARY_ENTRY(OpGreaterThanEqual, CompareClosure(*this, source, type, Compare::kGreaterEqual))
SHC_BINARY_ENTRY(OpAnd, BitwiseClosure<Bitwise::kAnd>(*this, source, type))
SHC_BINARY_ENTRY(OpOr, BitwiseClosure<Bitwise::kOr>(*this, source, type))
SHC_BINARY_ENTRY(OpXor, BitwiseClosure<Bitwise::kXor>(*this, source, type))
#undef SHC_BINARY_ENTRY

namespace {

// Checks the scalar element of the count, so a vector of u32 counts passes too. Anything else,
// including a null count argument, is raised as an internal compiler error rather than a message
// about the shader. It reads args[1], so HasArgs must have succeeded first.
bool ShiftCountIsU32(ConstantArgs args) {
  const ShaderType* count_type = args[1] ? ScalarElementOf(args[1]->Type()) : nullptr;
  if (ScalarKindOf(count_type) == K::kU32) return true;
  SHC_ICE() << "shift count of type " << (count_type ? count_type->TypeDisplayName() : std::string("none"))
            << ", not u32";
  return false;
}

}  // namespace

EvalResult ConstantEvaluator::OpShiftLeft(const ShaderType* type, ConstantArgs args, const Source& source) {
  // The order matters: || stops at a failed HasArgs before ShiftCountIsU32 indexes the arguments.
  if (!HasArgs(args, 2) || !ShiftCountIsU32(args)) return EvalResult::Failure();
  return MapElementsBinary(*builder, type, ShiftClosure<true>(*this, source, type), args[0], args[1]);
}

EvalResult ConstantEvaluator::OpShiftRight(const ShaderType* type, ConstantArgs args, const Source& source) {
  // Same preconditions as the left shift; only the template argument of the closure differs.
  if (!HasArgs(args, 2) || !ShiftCountIsU32(args)) return EvalResult::Failure();
  return MapElementsBinary(*builder, type, ShiftClosure<false>(*this, source, type), args[0], args[1]);
}

}  // namespace shc
