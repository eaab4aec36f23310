#ifndef SHADER_COMPILER_CONST_EVAL_ELEMENT_SUPPORT_H_
#define SHADER_COMPILER_CONST_EVAL_ELEMENT_SUPPORT_H_

// What the element closures of the operators and builtins share: dispatch on the exact scalar kind,
// result making through the checked creators, and the common message texts. Internal to const_eval.

#include <string>
#include <string_view>
#include <type_traits>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/internal_error.h"

namespace shc::eval {

using K = ScalarKind;

template <ScalarKind Kind>
using Tag = std::integral_constant<ScalarKind, Kind>;

// Calls f with the tag of `kind`; no result for kNone.
template <typename F>
EvalResult Dispatch(ScalarKind kind, F&& f) {
  switch (kind) {
    case K::kAbstractInt:
      return f(Tag<K::kAbstractInt>{});
    case K::kAbstractFloat:
      return f(Tag<K::kAbstractFloat>{});
    case K::kF32:
      return f(Tag<K::kF32>{});
    case K::kI32:
      return f(Tag<K::kI32>{});
    case K::kU32:
      return f(Tag<K::kU32>{});
    case K::kF16:
      return f(Tag<K::kF16>{});
    case K::kBool:
      return f(Tag<K::kBool>{});
    case K::kNone:
      break;
  }
  return EvalResult::NoResult();
}

constexpr bool IsFloatKind(ScalarKind k) { return k == K::kAbstractFloat || k == K::kF32 || k == K::kF16; }
constexpr bool IsIntKind(ScalarKind k) { return k == K::kAbstractInt || k == K::kI32 || k == K::kU32; }

// A result element of kind `Kind`: floats through the checked creators, the rest directly.
template <ScalarKind Kind>
EvalResult Make(const ConstantEvaluator& ev, const Source& source, const ShaderType* type, ScalarStorageT<Kind> v) {
  if constexpr (Kind == K::kAbstractFloat) {
    return MakeAbstractFloatScalar(ev, source, type, v);
  } else if constexpr (Kind == K::kF32) {
    return MakeF32Scalar(ev, source, type, v);
  } else if constexpr (Kind == K::kF16) {
    return MakeF16Scalar(ev, source, type, v);
  } else {
    return EvalResult::Success(ev.builder->Constants().template Create<Kind>(type, v));
  }
}

template <ScalarKind Kind>
EvalResult FromChecked(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                       ScalarResult<ScalarStorageT<Kind>> r) {
  if (!r.ok()) return EvalResult::Failure();
  return Make<Kind>(ev, source, type, r.value);
}

// Reports `message` and recovers with `recovered` (an element of the operation's own choosing).
template <ScalarKind Kind>
EvalResult ReportAndRecover(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                            const std::string& message, ScalarStorageT<Kind> recovered) {
  ev.AddError(message, source);
  if (!ev.recover_with_zero) return EvalResult::Failure();
  return Make<Kind>(ev, source, type, recovered);
}

// Reports `message` and recovers with the zero of `type`.
inline EvalResult ReportAndRecoverZero(const ConstantEvaluator& ev, const Source& source, const ShaderType* type,
                                       std::string_view message) {
  ev.AddError(message, source);
  return ev.RecoverOrFail(type);
}

template <ScalarKind Kind>
std::string OperationText(ScalarStorageT<Kind> a, std::string_view op, ScalarStorageT<Kind> b) {
  StringStream message;
  WriteOperationError<Kind>(message, a, op, b);
  return message.str();
}

template <ScalarKind Kind>
std::string DivisionByZeroText(ScalarStorageT<Kind> a, std::string_view op, ScalarStorageT<Kind> b) {
  StringStream message;
  message << '\'';
  WriteScalar<Kind>(message, a);
  message << ' ' << op << ' ';
  WriteScalar<Kind>(message, b);
  message << "' is invalid: division by zero";
  return message.str();
}

// The scalar element type of a scalar, vector or matrix type.
inline const ShaderType* ScalarElementOf(const ShaderType* type) {
  if (const VectorType* vector = CastTo<VectorType>(type)) return vector->element();
  if (const MatrixType* matrix = CastTo<MatrixType>(type)) return matrix->element();
  return type;
}

inline bool HasArgs(ConstantArgs args, size_t count) {
  if (args.size() >= count) return true;
  SHC_ICE() << "operator given " << args.size() << " arguments, needs " << count;
  return false;
}

}  // namespace shc::eval

#endif  // SHADER_COMPILER_CONST_EVAL_ELEMENT_SUPPORT_H_
