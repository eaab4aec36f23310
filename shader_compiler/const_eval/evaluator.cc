/*
 * Evaluates constants element by element and reports results that their type cannot hold. The map
 * functions walk nested operands in step, hand the scalars to a closure, pass the outcomes through
 * `Collect` and build a composite from the collected list. Inside a closure, the `Checked` helpers
 * do one scalar step and return a bare number with a state, and the `Make...Scalar` creators turn
 * a number into a constant. Both send errors to the builder's diagnostics, after which
 * `recover_with_zero` decides between a replacement value and a failure that ends the walk.
 */
#include "shader_compiler/const_eval/evaluator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/element_support.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {

const ConstantValue* EvalResult::Get() const {
  if (state != EvalState::kSuccess) {
    // A caller that reads a value it does not have would go on with garbage.
    SHC_ICE() << "value of an evaluation result in state " << static_cast<uint32_t>(state) << " read";
    std::abort();
  }
  // Only the state is tested, so a success that carries a null value is handed out as null.
  return value;
}

// ---------------------------------------------------------------------------------------------
// Mapping

namespace {

// Adds an element result to the list; false (with `out` set) when the walk must stop.
bool Collect(const EvalResult& r, ConstantList& list, EvalResult& out) {
  if (r.state == EvalState::kSuccess) {
    list.Push(r.value);
    return true;
  }
  // The failure was reported where it arose, so it is passed on unchanged and the remaining
  // elements are not evaluated: a vector adds errors for its first bad component only.
  if (r.state == EvalState::kFailure) {
    out = r;
    return false;
  }
  // An element the closure does not handle, inside a composite the caller let through.
  SHC_ICE() << "element closure gave no result inside a composite";
  out = EvalResult::NoResult();
  return false;
}

// `default_count` is the count to use for a value without elements or without a type. The
// broadcast passes 1, so that a scalar counts as one element; the other maps pass 0 and recognise
// a scalar by the null element type.
TypeAndCount ElementsOfValue(const ConstantValue* value, uint32_t default_count) {
  const ShaderType* type = value->Type();
  return type ? type->ElementsOf(nullptr, default_count) : TypeAndCount{nullptr, default_count};
}

// The type is passed as its own fallback, for a type that has no elements; a null type stays null.
const ShaderType* ResultElementType(const ShaderType* type) { return type ? type->ElementsOf(type, 0).type : nullptr; }

// Scalars have no elements, so the recursion on them would only call the closure: do that here.
bool IsScalar(const ConstantValue* value) { return IsExactClass<ScalarValue>(value); }

}  // namespace

// Value and result type are descended in step. For a 2x2 matrix the first level visits two columns
// and each recursion two scalars; `element_type` is then the column type that the inner composite
// is created with. The closure is given no type, so it has to know the type of its result by other
// means, such as a capture.
EvalResult MapElementsUnary(ProgramBuilder& builder, const ShaderType* type, const UnaryClosure& closure,
                            const ConstantValue* a) {
  const TypeAndCount elements = ElementsOfValue(a, 0);
  // A scalar at the top returns whatever the closure set, so kNoResult can reach the caller from
  // here, while inside a composite `Collect` treats it as an internal error.
  if (!elements.type) {
    EvalResult r;
    closure(r, *a);
    return r;
  }
  const ShaderType* element_type = ResultElementType(type);
  ConstantList list;
  EvalResult out;
  for (uint32_t i = 0; i < elements.count; ++i) {
    const ConstantValue* ai = a->Index(i);
    EvalResult r;
    if (IsScalar(ai)) {
      closure(r, *ai);
    } else {
      r = MapElementsUnary(builder, element_type, closure, ai);
    }
    if (!Collect(r, list, out)) return out;
  }
  return EvalResult::Success(builder.Constants().CreateComposite(type, std::move(list)));
}

EvalResult MapElementsBinary(ProgramBuilder& builder, const ShaderType* type, const BinaryClosure& closure,
                             const ConstantValue* a, const ConstantValue* b) {
  const TypeAndCount elements = ElementsOfValue(a, 0);
  if (!elements.type) {
    EvalResult r;
    closure(r, *a, *b);
    return r;
  }
  const uint32_t b_count = ElementsOfValue(b, 0).count;
  // One counter indexes both operands below, so unequal counts must stop here. The recursion
  // repeats the test for nested composites, which means two matrices are compared by columns first
  // and then by the rows of each column pair.
  if (b_count != elements.count) {
    SHC_ICE() << "element counts differ: " << elements.count << " and " << b_count;
    return EvalResult::Failure();
  }
  const ShaderType* element_type = ResultElementType(type);
  ConstantList list;
  EvalResult out;
  for (uint32_t i = 0; i < elements.count; ++i) {
    const ConstantValue* ai = a->Index(i);
    const ConstantValue* bi = b->Index(i);
    EvalResult r;
    if (IsScalar(ai)) {
      closure(r, *ai, *bi);
    } else {
      r = MapElementsBinary(builder, element_type, closure, ai, bi);
    }
    if (!Collect(r, list, out)) return out;
  }
  return EvalResult::Success(builder.Constants().CreateComposite(type, std::move(list)));
}

EvalResult MapElementsBroadcast(ProgramBuilder& builder, const ShaderType* type, const BinaryClosure& closure,
                                const ConstantValue* a, const ConstantValue* b) {
  const uint32_t na = ElementsOfValue(a, 1).count;
  const uint32_t nb = ElementsOfValue(b, 1).count;
  // For a vec3 and a scalar, na = 3 and nb = 1 give n = 3, and the scalar is reused for i = 0, 1
  // and 2. If both operands have more than one element, their counts must match, because both are
  // then indexed up to n.
  const uint32_t n = std::max(na, nb);
  if (n == 1) {
    EvalResult r;
    closure(r, *a, *b);
    return r;
  }
  const ShaderType* element_type = ResultElementType(type);
  ConstantList list;
  EvalResult out;
  for (uint32_t i = 0; i < n; ++i) {
    const ConstantValue* ai = na == 1 ? a : a->Index(i);
    const ConstantValue* bi = nb == 1 ? b : b->Index(i);
    EvalResult r;
    if (IsScalar(ai) && IsScalar(bi)) {
      closure(r, *ai, *bi);
    } else {
      // With a matrix and a scalar, `ai` is a column and `bi` the whole scalar, so the next level
      // broadcasts it again over the components of that column.
      r = MapElementsBroadcast(builder, element_type, closure, ai, bi);
    }
    if (!Collect(r, list, out)) return out;
  }
  return EvalResult::Success(builder.Constants().CreateComposite(type, std::move(list)));
}

EvalResult MapElementsTernary(ProgramBuilder& builder, const ShaderType* type, const TernaryClosure& closure,
                              const ConstantValue* a, const ConstantValue* b, const ConstantValue* c) {
  const TypeAndCount elements = ElementsOfValue(a, 0);
  if (!elements.type) {
    EvalResult r;
    closure(r, *a, *b, *c);
    return r;
  }
  const ShaderType* element_type = ResultElementType(type);
  ConstantList list;
  EvalResult out;
  // The count comes from `a` alone, so `b` and `c` must have the same shape. Scalar elements go
  // through the recursion as well and end in the branch above.
  for (uint32_t i = 0; i < elements.count; ++i) {
    if (!Collect(MapElementsTernary(builder, element_type, closure, a->Index(i), b->Index(i), c->Index(i)), list,
                 out)) {
      return out;
    }
  }
  return EvalResult::Success(builder.Constants().CreateComposite(type, std::move(list)));
}

// ---------------------------------------------------------------------------------------------
// Round-trip number text

namespace {

// Tries fixed notation first and keeps it only if the text parses back to the same value. 0.5 is
// written with 20 decimals, reads back equal and is trimmed to 0.5. 1e-30 comes out as all zeros,
// reads back as 0 and falls through to the general format, whose exponent keeps the digits.
template <typename T>
void WriteRoundTrip(StringStream& out, T value, int fallback_precision) {
  std::ostringstream fixed;
  // The classic locale fixes the decimal point as '.', which both from_chars and the trimming loop
  // depend on.
  fixed.imbue(std::locale::classic());
  fixed.setf(std::ios_base::fixed | std::ios_base::showpoint);
  fixed.precision(20);
  fixed << static_cast<double>(value);
  std::string text = fixed.str();
  // A text that does not parse leaves the NaN in place, which never compares equal.
  double back = std::numeric_limits<double>::quiet_NaN();
  std::from_chars(text.data(), text.data() + text.size(), back);
  // The comparison is made in T, so a float only has to return to the same float, not to the same
  // double. Trimming leaves one digit after the point: 1 is written as 1.0 and still looks like a
  // float.
  if (static_cast<T>(back) == value) {
    while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    out << text;
    return;
  }
  std::ostringstream general;
  general.imbue(std::locale::classic());
  general.precision(fallback_precision);
  general << static_cast<double>(value);
  out << general.str();
}

}  // namespace

StringStream& WriteDoubleRoundTrip(StringStream& out, double value) {
  // 17 significant digits are enough to tell any two doubles apart, and the 9 used below do the
  // same for floats; fewer could make the fallback text read back as a neighbouring value.
  WriteRoundTrip(out, value, 17);
  return out;
}

StringStream& WriteFloatRoundTrip(StringStream& out, float value) {
  WriteRoundTrip(out, value, 9);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reporting and checked creators

void ConstantEvaluator::AddError(std::string_view text, const Source& source) const {
  builder->Diagnostics().AddError(DiagnosticSystem::kResolver, text, source);
}

void ConstantEvaluator::AddNote(std::string_view text, const Source& source) const {
  builder->Diagnostics().AddNote(DiagnosticSystem::kResolver, text, source);
}

void ConstantEvaluator::AddCalculationNote(std::string_view builtin, const Source& source) const {
  StringStream text;
  text << "when calculating " << builtin;
  AddNote(text.str(), source);
}

EvalResult ConstantEvaluator::RecoverOrFail(const ShaderType* type) const {
  // No message is added here, so a caller that has not reported anything would fail silently.
  if (!recover_with_zero) return EvalResult::Failure();
  return EvalResult::Success(ZeroValue(*builder, type));
}

template <ScalarKind K>
void WriteScalar(StringStream& out, ScalarStorageT<K> value) {
  if constexpr (K == ScalarKind::kAbstractFloat) {
    WriteDoubleRoundTrip(out, value);
  } else if constexpr (K == ScalarKind::kF32 || K == ScalarKind::kF16) {
    // An f16 value is stored as a float, so both kinds share one path.
    WriteFloatRoundTrip(out, value);
  } else if constexpr (K == ScalarKind::kBool) {
    out << (value ? "true" : "false");
  } else {
    out << value;
  }
}

// The template is defined in this source file only, so each kind used elsewhere needs an
// instantiation here; without it the program would not link.
template void WriteScalar<ScalarKind::kAbstractInt>(StringStream&, int64_t);
template void WriteScalar<ScalarKind::kAbstractFloat>(StringStream&, double);
template void WriteScalar<ScalarKind::kI32>(StringStream&, int32_t);
template void WriteScalar<ScalarKind::kU32>(StringStream&, uint32_t);
template void WriteScalar<ScalarKind::kF32>(StringStream&, float);
template void WriteScalar<ScalarKind::kF16>(StringStream&, float);
template void WriteScalar<ScalarKind::kBool>(StringStream&, bool);

void WriteNotRepresentableTail(StringStream& out, std::string_view type_name) {
  out << " cannot be represented as '" << type_name << "'";
}

namespace {

template <ScalarKind K>
EvalResult MakeCheckedFloat(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                            ScalarStorageT<K> value) {
  // This has to run before the message below reads the type's name. For a vector result the caller
  // must pass the element type, not the vector type.
  if (!CastTo<ScalarType>(type)) {
    SHC_ICE() << "checked float scalar of non-scalar type " << (type ? type->ClassName() : "null");
    return EvalResult::Failure();
  }
  if (std::isfinite(value)) {
    return EvalResult::Success(evaluator.builder->Constants().template Create<K>(type, value));
  }
  StringStream message;
  WriteScalar<K>(message, value);
  WriteNotRepresentableTail(message, type->TypeDisplayName());
  evaluator.AddError(message.str(), source);
  return evaluator.RecoverOrFail(type);
}

}  // namespace

EvalResult MakeAbstractFloatScalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                                   double value) {
  return MakeCheckedFloat<ScalarKind::kAbstractFloat>(evaluator, source, type, value);
}

EvalResult MakeF32Scalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                         float value) {
  return MakeCheckedFloat<ScalarKind::kF32>(evaluator, source, type, value);
}

EvalResult MakeF16Scalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                         float value) {
  const float rounded = RoundToF16(value);
  // Report the value as computed when rounding is what made it infinite.
  if (!std::isfinite(rounded) && std::isfinite(value)) {
    // For a wrong type the common path raises the internal error, before the type's name is read
    // below.
    if (!CastTo<ScalarType>(type)) return MakeCheckedFloat<ScalarKind::kF16>(evaluator, source, type, rounded);
    StringStream message;
    WriteFloatRoundTrip(message, value);
    WriteNotRepresentableTail(message, type->TypeDisplayName());
    evaluator.AddError(message.str(), source);
    return evaluator.RecoverOrFail(type);
  }
  return MakeCheckedFloat<ScalarKind::kF16>(evaluator, source, type, rounded);
}

// ---------------------------------------------------------------------------------------------
// Checked scalar arithmetic

template <ScalarKind K>
void WriteOperationError(StringStream& out, ScalarStorageT<K> a, std::string_view op, ScalarStorageT<K> b) {
  out << '\'';
  WriteScalar<K>(out, a);
  out << ' ' << op << ' ';
  WriteScalar<K>(out, b);
  out << '\'';
  // Scalar helpers work without a ShaderType, so the name is taken from the kind.
  WriteNotRepresentableTail(out, ScalarKindName(K));
}

template void WriteOperationError<ScalarKind::kAbstractInt>(StringStream&, int64_t, std::string_view, int64_t);
template void WriteOperationError<ScalarKind::kAbstractFloat>(StringStream&, double, std::string_view, double);
template void WriteOperationError<ScalarKind::kI32>(StringStream&, int32_t, std::string_view, int32_t);
template void WriteOperationError<ScalarKind::kU32>(StringStream&, uint32_t, std::string_view, uint32_t);
template void WriteOperationError<ScalarKind::kF32>(StringStream&, float, std::string_view, float);
template void WriteOperationError<ScalarKind::kF16>(StringStream&, float, std::string_view, float);

namespace {

template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> ReportOperation(const ConstantEvaluator& evaluator, const Source& source,
                                                ScalarStorageT<K> a, std::string_view op, ScalarStorageT<K> b) {
  StringStream message;
  WriteOperationError<K>(message, a, op, b);
  evaluator.AddError(message.str(), source);
  // The value is 0 in both cases and only the state differs, so a caller has to test the state
  // before using the number.
  if (evaluator.recover_with_zero) return {ScalarStorageT<K>{0}, EvalState::kSuccess};
  return {ScalarStorageT<K>{0}, EvalState::kFailure};
}

enum class ArithOp { kAdd, kSub, kMul };

template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> Checked(const ConstantEvaluator& evaluator, const Source& source, ArithOp op,
                                        ScalarStorageT<K> a, ScalarStorageT<K> b) {
  using T = ScalarStorageT<K>;
  const char* symbol = op == ArithOp::kAdd ? "+" : op == ArithOp::kSub ? "-" : "*";
  T r{};
  if constexpr (K == ScalarKind::kAbstractInt) {
    // Signed overflow is undefined in C++, so the builtins do the arithmetic and tell whether the
    // result fits 64 bits. 9223372036854775807 + 1 does not: it is reported, and the wrapped `r`
    // is dropped.
    const bool overflow = op == ArithOp::kAdd   ? __builtin_add_overflow(a, b, &r)
                          : op == ArithOp::kSub ? __builtin_sub_overflow(a, b, &r)
                                                : __builtin_mul_overflow(a, b, &r);
    if (overflow) return ReportOperation<K>(evaluator, source, a, symbol, b);
    return {r, EvalState::kSuccess};
  } else {
    // Keeps i32 and u32 out at compile time; here they would meet a finiteness test that says
    // nothing about integer overflow.
    static_assert(K == ScalarKind::kAbstractFloat || K == ScalarKind::kF32 || K == ScalarKind::kF16);
    r = op == ArithOp::kAdd ? a + b : op == ArithOp::kSub ? a - b : a * b;
    // f16 operands are computed as floats, so rounding must come before the range test. 60000 +
    // 10000 is a finite float, but 70000 rounds to infinity as f16 and is then reported.
    if constexpr (K == ScalarKind::kF16) r = RoundToF16(r);
    if (!std::isfinite(r)) return ReportOperation<K>(evaluator, source, a, symbol, b);
    return {r, EvalState::kSuccess};
  }
}

}  // namespace

template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedAdd(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b) {
  return Checked<K>(evaluator, source, ArithOp::kAdd, a, b);
}
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedSub(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b) {
  return Checked<K>(evaluator, source, ArithOp::kSub, a, b);
}
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedMul(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b) {
  return Checked<K>(evaluator, source, ArithOp::kMul, a, b);
}

template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedSqrt(const ConstantEvaluator& evaluator, const Source& source,
                                            ScalarStorageT<K> x) {
  using T = ScalarStorageT<K>;
  // Negative zero passes, since -0.0 < 0 is false. With recovery a negative operand gives 0 and
  // the caller goes on as after a success.
  if (x < T{0}) {
    evaluator.AddError("sqrt must be called with a value >= 0", source);
    return {T{0}, evaluator.recover_with_zero ? EvalState::kSuccess : EvalState::kFailure};
  }
  T r = std::sqrt(x);
  // No range test follows as it does in `Checked`, because the root of a finite, non-negative
  // value is finite.
  if constexpr (K == ScalarKind::kF16) r = RoundToF16(r);
  return {r, EvalState::kSuccess};
}

// Each use supplies the closing semicolon. The list below cannot take i32 or u32, which the
// assertion in `Checked` rejects.
#define SHC_INSTANTIATE_CHECKED(K)                                                                               \
  template ScalarResult<ScalarStorageT<K>> CheckedAdd<K>(const ConstantEvaluator&, const Source&, ScalarStorageT<K>, \
                                                         ScalarStorageT<K>);                                     \
  template ScalarResult<ScalarStorageT<K>> CheckedSub<K>(const ConstantEvaluator&, const Source&, ScalarStorageT<K>, \
                                                         ScalarStorageT<K>);                                     \
  template ScalarResult<ScalarStorageT<K>> CheckedMul<K>(const ConstantEvaluator&, const Source&, ScalarStorageT<K>, \
                                                         ScalarStorageT<K>)
SHC_INSTANTIATE_CHECKED(ScalarKind::kAbstractInt);
SHC_INSTANTIATE_CHECKED(ScalarKind::kAbstractFloat);
SHC_INSTANTIATE_CHECKED(ScalarKind::kF32);
SHC_INSTANTIATE_CHECKED(ScalarKind::kF16);
#undef SHC_INSTANTIATE_CHECKED
template ScalarResult<double> CheckedSqrt<ScalarKind::kAbstractFloat>(const ConstantEvaluator&, const Source&, double);
template ScalarResult<float> CheckedSqrt<ScalarKind::kF32>(const ConstantEvaluator&, const Source&, float);
template ScalarResult<float> CheckedSqrt<ScalarKind::kF16>(const ConstantEvaluator&, const Source&, float);

template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedDiv(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b) {
  using T = ScalarStorageT<K>;
  static_assert(K == ScalarKind::kAbstractFloat || K == ScalarKind::kF32 || K == ScalarKind::kF16);
  std::string message;
  T r{};
  // The divisor is tested first to give this case its own message; otherwise 1.0 / 0.0 would
  // become infinity and be reported as not representable. Negative zero compares equal to 0 and is
  // caught too.
  if (b == T{0}) {
    message = eval::DivisionByZeroText<K>(a, "/", b);
  } else {
    r = a / b;
    // As in `Checked`, rounding comes before the finiteness test: 1000 / 0.01 is about 100000,
    // finite as a float but infinite as f16.
    if constexpr (K == ScalarKind::kF16) r = RoundToF16(r);
    if (std::isfinite(r)) return {r, EvalState::kSuccess};
    message = eval::OperationText<K>(a, "/", b);
  }
  evaluator.AddError(message, source);
  // Both error paths end here. With recovery 1.0 / 0.0 yields 1.0, where the other checked helpers
  // yield 0. Without recovery the dividend is still in the value, but the state marks it as a
  // failure.
  return {a, evaluator.recover_with_zero ? EvalState::kSuccess : EvalState::kFailure};
}

template ScalarResult<double> CheckedDiv<ScalarKind::kAbstractFloat>(const ConstantEvaluator&, const Source&, double,
                                                                     double);
template ScalarResult<float> CheckedDiv<ScalarKind::kF32>(const ConstantEvaluator&, const Source&, float, float);
template ScalarResult<float> CheckedDiv<ScalarKind::kF16>(const ConstantEvaluator&, const Source&, float, float);

ScalarResult<float> ClampFloat(const ConstantEvaluator& evaluator, const Source& source, float e, float low,
                               float high) {
  if (low > high) {
    StringStream message;
    message << "clamp called with 'low' (";
    WriteFloatRoundTrip(message, low);
    message << ") greater than 'high' (";
    WriteFloatRoundTrip(message, high);
    message << ")";
    evaluator.AddError(message.str(), source);
    // When recovering, control goes on to the normal computation, so the error is reported and a
    // value is still produced.
    if (!evaluator.recover_with_zero) return {0.0f, EvalState::kFailure};
  }
  // The lower bound is applied first and the upper one last, so `high` wins when the bounds cross.
  // With e = 5, low = 3 and high = 1, m is 5 and the result 1; with e = 0, m is 3 and the result
  // is again 1.
  const float m = low > e ? low : e;
  return {m > high ? high : m, EvalState::kSuccess};
}

}  // namespace shc
