// Entries of the vector and matrix builtins: reductions (`dot`, `length`, `determinant`, `all`,
// `any`), chains of element-wise stages (`distance`, `normalize`, `faceForward`, `reflect`,
// `refract`, `mix`) and rearrangements (`cross`, `transpose`).

#include <cmath>
#include <cstdint>

#include "shader_compiler/const_eval/element_support.h"

namespace shc {
namespace {

using namespace eval;

// Checked scalar steps of one element kind; i32 and u32 wrap as their `+`, `-` and `*` do.
template <ScalarKind Kind>
ScalarResult<ScalarStorageT<Kind>> Add(const ConstantEvaluator& ev, const Source& source, ScalarStorageT<Kind> a,
                                       ScalarStorageT<Kind> b) {
  // Unsigned arithmetic is modulo 2^32, so casting through uint32_t avoids the undefined behaviour
  // of signed overflow, and the cast back restores the kind. For i32, 2147483647 + 1 gives
  // -2147483648. This branch cannot fail; the other kinds go through the checked step, whose state
  // the callers must test.
  if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    return {static_cast<ScalarStorageT<Kind>>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)),
            EvalState::kSuccess};
  } else {
    return CheckedAdd<Kind>(ev, source, a, b);
  }
}

// Same split as Add: wrapping for i32 and u32, checked for the rest. For u32, 0 - 1 gives
// 4294967295.
template <ScalarKind Kind>
ScalarResult<ScalarStorageT<Kind>> Sub(const ConstantEvaluator& ev, const Source& source, ScalarStorageT<Kind> a,
                                       ScalarStorageT<Kind> b) {
  if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    return {static_cast<ScalarStorageT<Kind>>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)),
            EvalState::kSuccess};
  } else {
    return CheckedSub<Kind>(ev, source, a, b);
  }
}

// Same split as Add. The low 32 bits of a product are the same for signed and unsigned operands,
// so one unsigned multiplication serves both kinds: 65536 * 65536 gives 0.
template <ScalarKind Kind>
ScalarResult<ScalarStorageT<Kind>> Mul(const ConstantEvaluator& ev, const Source& source, ScalarStorageT<Kind> a,
                                       ScalarStorageT<Kind> b) {
  if constexpr (Kind == K::kI32 || Kind == K::kU32) {
    return {static_cast<ScalarStorageT<Kind>>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)),
            EvalState::kSuccess};
  } else {
    return CheckedMul<Kind>(ev, source, a, b);
  }
}

// Null stands for a null value, a missing component or a component that is not a scalar. The loops
// in VectorLength and Reduce use that null as their end condition, and the fixed-size readers
// treat it as an error.
const ScalarValue* ScalarAt(const ConstantValue* value, size_t i) {
  return value ? CastTo<ScalarValue>(value->Index(i)) : nullptr;
}

// The sum of the products a[i]·b[i], i < n, accumulated left to right.
template <ScalarKind Kind>
ScalarResult<ScalarStorageT<Kind>> DotKernel(const ConstantEvaluator& ev, const Source& source,
                                             const ScalarValue* const* a, const ScalarValue* const* b, uint32_t n) {
  using T = ScalarStorageT<Kind>;
  // Starting from the first product rather than from zero means n must be at least 1 and the first
  // n entries of both arrays must be non-null. For (1, 2, 3) and (4, 5, 6) the sum runs 4, 14, 32.
  ScalarResult<T> sum = Mul<Kind>(ev, source, a[0]->As<Kind>(), b[0]->As<Kind>());
  // The loop condition stops on a failed sum, so the return below hands back the failing state
  // along with the value.
  for (uint32_t i = 1; i < n && sum.ok(); ++i) {
    const ScalarResult<T> product = Mul<Kind>(ev, source, a[i]->As<Kind>(), b[i]->As<Kind>());
    if (!product.ok()) return product;
    sum = Add<Kind>(ev, source, sum.value, product.value);
  }
  return sum;
}

// The determinant of an n×n matrix given column by column (m[c * n + r]), by expansion along the
// first column.
template <ScalarKind Kind>
ScalarResult<ScalarStorageT<Kind>> DetKernel(const ConstantEvaluator& ev, const Source& source,
                                             const ScalarStorageT<Kind>* m, uint32_t n) {
  using T = ScalarStorageT<Kind>;
  if (n == 1) return {m[0], EvalState::kSuccess};
  // With columns (a, b) and (c, d) the array is m = {a, b, c, d}, so the result is m[0]*m[3] -
  // m[2]*m[1]. Columns (1, 2) and (3, 4) give 4 - 6 = -2. Cross calls this case directly and
  // depends on this layout and sign.
  if (n == 2) {
    const ScalarResult<T> ad = Mul<Kind>(ev, source, m[0], m[3]);
    if (!ad.ok()) return ad;
    const ScalarResult<T> cb = Mul<Kind>(ev, source, m[2], m[1]);
    if (!cb.ok()) return cb;
    return Sub<Kind>(ev, source, ad.value, cb.value);
  }
  ScalarResult<T> sum{T(0), EvalState::kSuccess};
  for (uint32_t row = 0; row < n; ++row) {
    // The minor without column 0 and this row.
    T minor[9];
    // The nine slots suffice for the largest matrix Determinant admits: n = 4 leaves a 3×3 minor.
    // A larger n would need a larger array.
    uint32_t k = 0;
    for (uint32_t c = 1; c < n; ++c) {
      for (uint32_t r = 0; r < n; ++r) {
        // Walking columns outside and rows inside keeps the minor in the same column-by-column
        // layout the recursive call expects. For n = 3 and row = 1 it copies m[3], m[5], m[6] and
        // m[8].
        if (r != row) minor[k++] = m[c * n + r];
      }
    }
    const ScalarResult<T> cofactor = DetKernel<Kind>(ev, source, minor, n - 1);
    if (!cofactor.ok()) return cofactor;
    // Column 0 occupies the first n entries, so m[row] is the element whose row and column the
    // minor left out.
    const ScalarResult<T> term = Mul<Kind>(ev, source, m[row], cofactor.value);
    if (!term.ok()) return term;
    // Signs alternate +, -, +, - down the first column. Subtracting on odd rows applies the sign
    // without a separate negation step.
    sum = row % 2 == 0 ? Add<Kind>(ev, source, sum.value, term.value) : Sub<Kind>(ev, source, sum.value, term.value);
    if (!sum.ok()) return sum;
  }
  return sum;
}

// The length of a scalar (its magnitude) or of a vector (the root of the sum of squares).
EvalResult VectorLength(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                        const ConstantValue* value) {
  // A scalar argument is its own first element; otherwise component 0 supplies the kind, and the
  // remaining components are read as that same kind. The result is built in the type the caller
  // passes, which is the scalar type and not the vector's.
  const ScalarValue* scalar = CastTo<ScalarValue>(value);
  const ScalarValue* first = scalar ? scalar : ScalarAt(value, 0);
  if (!first) return EvalResult::NoResult();
  return Dispatch(first->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      using T = ScalarStorageT<Kind>;
      // The magnitude is taken directly, so a scalar needs no squaring and none of the range
      // checks that go with it.
      if (scalar) return Make<Kind>(ev, source, type, std::fabs(scalar->As<Kind>()));
      ScalarResult<T> sum{T(0), EvalState::kSuccess};
      // The loop ends at the first index without a scalar component, so no width is needed. For
      // (3, 4) the sum runs 0, 9, 25 and the root is 5. The squares and partial sums are checked
      // too, so a failure there ends the evaluation before the root is taken.
      for (uint32_t i = 0; const ScalarValue* e = ScalarAt(value, i); ++i) {
        const ScalarResult<T> square = CheckedMul<Kind>(ev, source, e->As<Kind>(), e->As<Kind>());
        if (!square.ok()) return EvalResult::Failure();
        sum = CheckedAdd<Kind>(ev, source, sum.value, square.value);
        if (!sum.ok()) return EvalResult::Failure();
      }
      return FromChecked<Kind>(ev, source, type, CheckedSqrt<Kind>(ev, source, sum.value));
    } else {
      return EvalResult::NoResult();
    }
  });
}

// Passes the result through unchanged. Because the result is computed before this call, the note
// naming the builtin comes after whatever the failing step reported. Helpers such as VectorDot add
// no note themselves, so each builtin can put its own name on a shared step.
EvalResult WithNote(const ConstantEvaluator& ev, const Source& source, std::string_view builtin, EvalResult r) {
  if (r.failed()) ev.AddCalculationNote(builtin, source);
  return r;
}

// The cast is dereferenced untested, so the caller must already know that the value is a scalar.
// Callers dispatch on one operand and use its Kind to read the others, which therefore have to
// share that kind.
template <ScalarKind Kind>
ScalarStorageT<Kind> ValueOf(const ConstantValue* value) {
  return CastTo<ScalarValue>(value)->As<Kind>();
}

// The element routine of `mix`: a·(1 − t) + b·t, each step checked.
EvalResult MixElement(const ConstantEvaluator& ev, const Source& source, const ConstantValue* a,
                      const ConstantValue* b, const ConstantValue* t) {
  const ScalarValue* sa = CastTo<ScalarValue>(a);
  // These tests come before the dispatch because ValueOf requires scalars. The kind comes from a
  // alone, and b and t are read as the same kind.
  if (!sa || !CastTo<ScalarValue>(b) || !CastTo<ScalarValue>(t)) return EvalResult::NoResult();
  return Dispatch(sa->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      using T = ScalarStorageT<Kind>;
      const T x = ValueOf<Kind>(a);
      const T y = ValueOf<Kind>(b);
      const T f = ValueOf<Kind>(t);
      // With a = 2, b = 4 and t = 0.25 the steps are 1 - t = 0.75, p = 1.5, q = 1 and a result of
      // 2.5. The factor t is not clamped, so values outside 0 to 1 extrapolate.
      const ScalarResult<T> one_minus = CheckedSub<Kind>(ev, source, T(1), f);
      if (!one_minus.ok()) return EvalResult::Failure();
      const ScalarResult<T> p = CheckedMul<Kind>(ev, source, x, one_minus.value);
      if (!p.ok()) return EvalResult::Failure();
      const ScalarResult<T> q = CheckedMul<Kind>(ev, source, y, f);
      if (!q.ok()) return EvalResult::Failure();
      return FromChecked<Kind>(ev, source, sa->Type(), CheckedAdd<Kind>(ev, source, p.value, q.value));
    } else {
      return EvalResult::NoResult();
    }
  });
}

// The upper bound matters for memory as well as for typing: VectorDot fills arrays of four slots
// up to the vector's width. A null value is rejected like a wrong type, with an internal error and
// not a user diagnostic.
bool IsVectorOfWidth2To4(const ConstantValue* value, const char* builtin) {
  const VectorType* vector = value ? CastTo<VectorType>(value->Type()) : nullptr;
  if (vector && vector->width() >= 2 && vector->width() <= 4) return true;
  SHC_ICE() << builtin << " of a value that is not a vector of 2 to 4 components";
  return false;
}

// Whether a value's elements are floats: the geometric builtins handle nothing else, and say so
// before any stage could report.
bool HasFloatElements(const ConstantValue* value) {
  return value && IsFloatKind(ScalarKindOf(ScalarElementOf(value->Type())));
}

}  // namespace

// Shared by Dot, FaceForward, Reflect, Refract and the matrix products. The result has the element
// type of a, so callers need not pass a result type.
EvalResult ConstantEvaluator::VectorDot(const Source& source, const ConstantValue* a, const ConstantValue* b) {
  if (!IsVectorOfWidth2To4(a, "dot") || !IsVectorOfWidth2To4(b, "dot")) return EvalResult::Failure();
  const VectorType* vector = CastTo<VectorType>(a->Type());
  const uint32_t n = vector->width();
  const ScalarValue* as[4] = {};
  const ScalarValue* bs[4] = {};
  // The width comes from a, and each component of both operands is tested here because DotKernel
  // dereferences them without a check. A b shorter than a ends in the internal error.
  for (uint32_t i = 0; i < n; ++i) {
    as[i] = ScalarAt(a, i);
    bs[i] = ScalarAt(b, i);
    if (!as[i] || !bs[i]) {
      SHC_ICE() << "dot of vectors without scalar components";
      return EvalResult::Failure();
    }
  }
  return Dispatch(as[0]->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    // Integer kinds are allowed through and wrap in Add and Mul. Only bool is excluded, since it
    // has no product to sum.
    if constexpr (Kind == K::kBool) {
      return EvalResult::NoResult();
    } else {
      return FromChecked<Kind>(*this, source, vector->element(), DotKernel<Kind>(*this, source, as, bs, n));
    }
  });
}

// The result type parameter goes unnamed because VectorDot takes it from the first vector. There
// is no float check here, as integer vectors have a dot product too.
EvalResult ConstantEvaluator::Dot(const ShaderType*, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  return WithNote(*this, source, "dot", VectorDot(source, args[0], args[1]));
}

EvalResult ConstantEvaluator::Length(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  return WithNote(*this, source, "length", VectorLength(*this, source, type, args[0]));
}

EvalResult ConstantEvaluator::Distance(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  // The intermediate difference has the operands' type, while `type` is the scalar type of the
  // final length. Distance between (1, 1) and (4, 5) subtracts to (-3, -4) and then gives 5.
  const EvalResult d = MapElementsBroadcast(*builder, args[0]->Type(), SubClosure(source), args[0], args[1]);
  if (!d.ok()) return WithNote(*this, source, "distance", d);
  return WithNote(*this, source, "distance", VectorLength(*this, source, type, d.value));
}

EvalResult ConstantEvaluator::Normalize(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  // The length is a scalar, so it is built in the element type of the vector result. The division
  // below then broadcasts it over the components: (3, 4) has length 5 and becomes (0.6, 0.8).
  const EvalResult length = VectorLength(*this, source, ScalarElementOf(type), args[0]);
  if (!length.ok()) return WithNote(*this, source, "normalize", length);
  // This test has to precede the division, which would otherwise divide each component by zero.
  // The error is specific enough to stand without a calculation note, and RecoverOrFail decides
  // what is returned for `type`.
  if (length.value->IsZero()) {
    AddError("zero length vector can not be normalized", source);
    return RecoverOrFail(type);
  }
  return WithNote(*this, source, "normalize",
                  MapElementsBroadcast(*builder, type, DivClosure(source), args[0], length.value));
}

EvalResult ConstantEvaluator::FaceForward(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 3)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  // Only the sign of the dot product of the second and third arguments matters; the first argument
  // is what gets returned, as it is or negated.
  const EvalResult d = VectorDot(source, args[1], args[2]);
  if (!d.ok()) return WithNote(*this, source, "faceForward", d);
  const ScalarValue* dot = CastTo<ScalarValue>(d.value);
  bool negative = false;
  switch (dot->kind()) {
    case K::kAbstractFloat:
      negative = dot->AbstractFloatValue() < 0;
      break;
    case K::kF32:
    // An f16 value is read through the same accessor as f32, which is enough for a comparison with
    // zero.
    case K::kF16:
      negative = dot->F32Value() < 0;
      break;
    default:
      return EvalResult::NoResult();
  }
  // The comparison is strict, so a dot product of exactly zero takes the negating path. In the
  // negative case the existing constant is returned and nothing new is built.
  if (negative) return EvalResult::Success(args[0]);
  return WithNote(*this, source, "faceForward", MapElementsUnary(*builder, type, NegateClosure(source), args[0]));
}

// Computes e1 - 2 * dot(e2, e1) * e2 in stages, each tested before the next uses its value. For e1
// = (1, -1) and e2 = (0, 1) the dot is -1, the scale -2, the scaled vector (0, -2) and the result
// (1, 1).
EvalResult ConstantEvaluator::Reflect(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  const ShaderType* element = ScalarElementOf(type);
  const EvalResult d = VectorDot(source, args[1], args[0]);
  if (!d.ok()) return WithNote(*this, source, "reflect", d);
  const ScalarValue* dot = CastTo<ScalarValue>(d.value);
  const EvalResult s = Dispatch(dot->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      // The doubling is a plain multiplication, not a checked one; the product then goes through
      // Make, and the state of that result is tested before it scales the vector.
      return Make<Kind>(*this, source, element, dot->As<Kind>() * ScalarStorageT<Kind>(2));
    } else {
      return EvalResult::NoResult();
    }
  });
  if (!s.ok()) return WithNote(*this, source, "reflect", s);
  const EvalResult t = MapElementsBroadcast(*builder, type, MulClosure(source), s.value, args[1]);
  if (!t.ok()) return WithNote(*this, source, "reflect", t);
  return WithNote(*this, source, "reflect", MapElementsBroadcast(*builder, type, SubClosure(source), args[0], t.value));
}

// With d = dot(e2, e1), this computes k = 1 - eta² * (1 - d²) and, when k is not negative, eta *
// e1 - (eta * d + sqrt(k)) * e2. For eta = 1, e1 = (0, -1) and e2 = (0, 1): d = -1, k = 1, the
// factor of e2 is -1 + 1 = 0, and e1 comes back unchanged.
EvalResult ConstantEvaluator::Refract(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 3)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  const ShaderType* element = ScalarElementOf(type);
  const ScalarValue* eta = CastTo<ScalarValue>(args[2]);
  if (!eta) return EvalResult::NoResult();
  const EvalResult d = VectorDot(source, args[1], args[0]);
  if (!d.ok()) return WithNote(*this, source, "refract", d);
  // The scalar steps, in eta's element type; c is the factor of e2, or null for the zero result.
  const ConstantValue* c = nullptr;
  const EvalResult scalar_steps = Dispatch(eta->kind(), [&](auto tag) -> EvalResult {
    constexpr ScalarKind Kind = decltype(tag)::value;
    if constexpr (IsFloatKind(Kind)) {
      using T = ScalarStorageT<Kind>;
      const T e = eta->As<Kind>();
      const T dv = ValueOf<Kind>(d.value);
      // The intermediates are p = eta², q = d², u = 1 - q, w = p * u and k = 1 - w. With eta = 2
      // and d = 0 that is p = 4, u = 1, w = 4 and k = -3, the case that yields the zero vector.
      const ScalarResult<T> p = CheckedMul<Kind>(*this, source, e, e);
      if (!p.ok()) return EvalResult::Failure();
      const ScalarResult<T> q = CheckedMul<Kind>(*this, source, dv, dv);
      if (!q.ok()) return EvalResult::Failure();
      const ScalarResult<T> u = CheckedSub<Kind>(*this, source, T(1), q.value);
      if (!u.ok()) return EvalResult::Failure();
      const ScalarResult<T> w = CheckedMul<Kind>(*this, source, p.value, u.value);
      if (!w.ok()) return EvalResult::Failure();
      const ScalarResult<T> k = CheckedSub<Kind>(*this, source, T(1), w.value);
      if (!k.ok()) return EvalResult::Failure();
      // Building k as a constant puts it through Make before its sign is looked at, so a k that
      // Make turns down ends the evaluation even when it is negative. The constant itself is not
      // used further.
      const EvalResult k_value = Make<Kind>(*this, source, element, k.value);
      if (!k_value.ok()) return k_value;
      // Success with a null value is a signal local to this function: c stays null and the code
      // after the dispatch tests c, not this result's value. Returning here also keeps a negative
      // number away from the square root.
      if (k.value < T(0)) return EvalResult::Success(nullptr);
      const ScalarResult<T> r = CheckedSqrt<Kind>(*this, source, k.value);
      if (!r.ok()) return EvalResult::Failure();
      const ScalarResult<T> m = CheckedMul<Kind>(*this, source, e, dv);
      if (!m.ok()) return EvalResult::Failure();
      const ScalarResult<T> sum = CheckedAdd<Kind>(*this, source, m.value, r.value);
      if (!sum.ok()) return EvalResult::Failure();
      const EvalResult made = Make<Kind>(*this, source, element, sum.value);
      // c is written through the reference capture even if Make did not succeed. That is harmless
      // because the state of scalar_steps is tested before c is read.
      c = made.value;
      return made;
    } else {
      return EvalResult::NoResult();
    }
  });
  if (!scalar_steps.ok()) return WithNote(*this, source, "refract", scalar_steps);
  // A negative k: total internal reflection, the zero vector.
  if (!c) return EvalResult::Success(ZeroValue(*builder, type));
  // eta and c are scalars and the other operands vectors, so both products rely on broadcasting.
  // They are finished before the subtraction, whose operand order matters.
  const EvalResult a = MapElementsBroadcast(*builder, type, MulClosure(source), eta, args[0]);
  if (!a.ok()) return WithNote(*this, source, "refract", a);
  const EvalResult b = MapElementsBroadcast(*builder, type, MulClosure(source), c, args[1]);
  if (!b.ok()) return WithNote(*this, source, "refract", b);
  return WithNote(*this, source, "refract", MapElementsBroadcast(*builder, type, SubClosure(source), a.value, b.value));
}

EvalResult ConstantEvaluator::Mix(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 3)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  if (CastTo<ScalarValue>(args[0])) return WithNote(*this, source, "mix", MixElement(*this, source, args[0], args[1], args[2]));
  // The factor may be one scalar for all components or a vector with one factor per component. The
  // choice is made once and applied in the loop below.
  const bool scalar_factor = CastTo<ScalarValue>(args[2]) != nullptr;
  ConstantList elements;
  for (uint32_t i = 0; const ConstantValue* a = args[0]->Index(i); ++i) {
    const EvalResult r = MixElement(*this, source, a, args[1]->Index(i), scalar_factor ? args[2] : args[2]->Index(i));
    if (!r.ok()) {
      // Components of one vector share a kind, so if element 0 produced a value a later one should
      // as well; a gap there is an internal inconsistency. No result at element 0 is an ordinary
      // outcome and is passed on silently.
      if (r.state == EvalState::kNoResult && i > 0) SHC_ICE() << "mix element " << i << " gave no result";
      return WithNote(*this, source, "mix", r);
    }
    elements.Push(r.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

EvalResult ConstantEvaluator::Determinant(const ShaderType*, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  const MatrixType* matrix = CastTo<MatrixType>(args[0]->Type());
  // Besides rejecting non-square input, the upper limit of 4 guarantees that the 16-entry array
  // below and the 9-entry minor in DetKernel are large enough.
  if (!matrix || matrix->columns() != matrix->rows() || matrix->columns() < 2 || matrix->columns() > 4) {
    SHC_ICE() << "determinant of a value that is not a square matrix of size 2 to 4";
    return EvalResult::Failure();
  }
  const uint32_t n = matrix->columns();
  const ScalarValue* first = ScalarAt(args[0]->Index(0), 0);
  if (!first) return EvalResult::NoResult();
  return WithNote(*this, source, "determinant", Dispatch(first->kind(), [&](auto tag) -> EvalResult {
                    constexpr ScalarKind Kind = decltype(tag)::value;
                    if constexpr (IsFloatKind(Kind)) {
                      ScalarStorageT<Kind> m[16];
                      for (uint32_t c = 0; c < n; ++c) {
                        // The outer index of a matrix value selects the column and the inner one
                        // the row. Storing at c * n + r gives DetKernel the layout it expects.
                        for (uint32_t r = 0; r < n; ++r) m[c * n + r] = ValueOf<Kind>(args[0]->Index(c)->Index(r));
                      }
                      return FromChecked<Kind>(*this, source, matrix->element(), DetKernel<Kind>(*this, source, m, n));
                    } else {
                      return EvalResult::NoResult();
                    }
                  }));
}

EvalResult ConstantEvaluator::Cross(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  if (!HasFloatElements(args[0])) return EvalResult::NoResult();
  const ScalarValue* a[3];
  const ScalarValue* b[3];
  // Exactly three components are read from each operand, and all six are tested here because the
  // loop below dereferences them through cyclic indices.
  for (uint32_t i = 0; i < 3; ++i) {
    a[i] = ScalarAt(args[0], i);
    b[i] = ScalarAt(args[1], i);
    if (!a[i] || !b[i]) {
      SHC_ICE() << "cross of values that are not three-component vectors";
      return EvalResult::Failure();
    }
  }
  const ShaderType* element = ScalarElementOf(type);
  return WithNote(*this, source, "cross", Dispatch(a[0]->kind(), [&](auto tag) -> EvalResult {
                    constexpr ScalarKind Kind = decltype(tag)::value;
                    if constexpr (IsFloatKind(Kind)) {
                      ConstantList elements;
                      for (uint32_t i = 0; i < 3; ++i) {
                        // Component i is the 2×2 determinant of the two other components.
                        const uint32_t j = (i + 1) % 3;
                        const uint32_t k = (i + 2) % 3;
                        // The columns are (a[j], a[k]) and (b[j], b[k]), so DetKernel returns
                        // a[j]*b[k] - b[j]*a[k]. For (1, 0, 0) and (0, 1, 0), component 2 is 1*1 -
                        // 0*0 = 1. Swapping j and k would flip the sign of the result.
                        const ScalarStorageT<Kind> m[4] = {a[j]->As<Kind>(), a[k]->As<Kind>(), b[j]->As<Kind>(),
                                                           b[k]->As<Kind>()};
                        const EvalResult r =
                            FromChecked<Kind>(*this, source, element, DetKernel<Kind>(*this, source, m, 2));
                        if (!r.ok()) return r;
                        elements.Push(r.value);
                      }
                      return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
                    } else {
                      return EvalResult::NoResult();
                    }
                  }));
}

EvalResult ConstantEvaluator::Transpose(const ShaderType* type, ConstantArgs args, const Source&) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  const MatrixType* result = CastTo<MatrixType>(type);
  const MatrixType* matrix = CastTo<MatrixType>(args[0]->Type());
  // The shapes must mirror each other: a matrix of 3 columns and 2 rows needs a result of 2
  // columns and 3 rows. The loops below take their bounds from the result type, so this check also
  // keeps their reads inside the argument.
  if (!result || !matrix || result->columns() != matrix->rows() || result->rows() != matrix->columns()) {
    SHC_ICE() << "transpose to a type that is not the transposed matrix";
    return EvalResult::Failure();
  }
  ConstantList columns;
  for (uint32_t c = 0; c < result->columns(); ++c) {
    ConstantList column;
    // Column c of the result is row c of the argument, hence the swapped indices. Existing
    // component constants are reused and nothing is calculated, so no step can report and the
    // source goes unused.
    for (uint32_t r = 0; r < result->rows(); ++r) column.Push(args[0]->Index(r)->Index(c));
    columns.Push(builder->Constants().CreateComposite(result->column_type(), std::move(column)));
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(columns)));
}

namespace {

// Row r of a matrix value as a vector of the matrix's element type.
const ConstantValue* MatrixRow(ProgramBuilder& builder, const ConstantValue* matrix, const MatrixType* type,
                               uint32_t r) {
  // Values are held by column, so a row has to be gathered one component from each column. The
  // composite gets a real vector type, as wide as the matrix has columns, because VectorDot
  // inspects the type of its operand.
  ConstantList row;
  for (uint32_t c = 0; c < type->columns(); ++c) row.Push(matrix->Index(c)->Index(r));
  return builder.Constants().CreateComposite(builder.Types().Vector(type->element(), type->columns()),
                                             std::move(row));
}

}  // namespace

// Component r of the result is the dot product of row r with the vector. Columns (1, 2) and (3, 4)
// times (5, 6) use the rows (1, 3) and (2, 4) and give (23, 39). The first row that does not
// succeed ends the product, and its state is returned without a note.
EvalResult ConstantEvaluator::MultiplyMatVec(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  const MatrixType* matrix = CastTo<MatrixType>(args[0]->Type());
  if (!matrix || matrix->columns() < 2) {
    SHC_ICE() << "matrix product of a value that is not a matrix";
    return EvalResult::Failure();
  }
  ConstantList elements;
  for (uint32_t r = 0; r < matrix->rows(); ++r) {
    const EvalResult e = VectorDot(source, MatrixRow(*builder, args[0], matrix, r), args[1]);
    if (!e.ok()) return e;
    elements.Push(e.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

// Component c is the dot product of the vector with column c. Columns are already vector values,
// so no rows need gathering. (5, 6) times columns (1, 2) and (3, 4) gives (17, 39).
EvalResult ConstantEvaluator::MultiplyVecMat(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  ConstantList elements;
  for (uint32_t c = 0; const ConstantValue* column = args[1]->Index(c); ++c) {
    const EvalResult e = VectorDot(source, args[0], column);
    if (!e.ok()) return e;
    elements.Push(e.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

// Column c of the product is the left matrix times column c of the right one, so the work is
// delegated to MultiplyMatVec with the result's column type. Swapping the operands would compute a
// different product.
EvalResult ConstantEvaluator::MultiplyMatMat(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 2)) return EvalResult::Failure();
  const MatrixType* result = CastTo<MatrixType>(type);
  if (!result) {
    SHC_ICE() << "matrix product to a type that is not a matrix";
    return EvalResult::Failure();
  }
  ConstantList columns;
  for (uint32_t c = 0; const ConstantValue* column = args[1]->Index(c); ++c) {
    // A two-element argument list built on the stack for each column, needed just for the duration
    // of the call.
    const ConstantValue* pair[] = {args[0], column};
    const EvalResult product = MultiplyMatVec(result->column_type(), pair, source);
    if (!product.ok()) return product;
    columns.Push(product.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(columns)));
}

namespace {

// Serves both reductions through one flag, which is also the value each starts from: true for
// `all`, false for `any`. A scalar bool is its own reduction, rebuilt in the result type.
EvalResult Reduce(ProgramBuilder& builder, const ShaderType* type, const ConstantValue* value, bool all) {
  if (const ScalarValue* scalar = CastTo<ScalarValue>(value)) {
    return EvalResult::Success(builder.Constants().CreateBool(type, scalar->BoolValue()));
  }
  bool result = all;
  for (uint32_t i = 0; const ScalarValue* e = ScalarAt(value, i); ++i) {
    // The first component that differs from the starting value settles the answer, so the scan
    // stops. For (true, false, true), `all` stops at index 1 with false and `any` stops at index 0
    // with true.
    if (e->BoolValue() != all) {
      result = !all;
      break;
    }
  }
  return EvalResult::Success(builder.Constants().CreateBool(type, result));
}

}  // namespace

// No arithmetic takes place, so there is no failure to annotate and the source is unused; the same
// holds for Any.
EvalResult ConstantEvaluator::All(const ShaderType* type, ConstantArgs args, const Source&) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  return Reduce(*builder, type, args[0], true);
}

EvalResult ConstantEvaluator::Any(const ShaderType* type, ConstantArgs args, const Source&) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  return Reduce(*builder, type, args[0], false);
}

}  // namespace shc
