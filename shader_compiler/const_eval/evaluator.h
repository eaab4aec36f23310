#ifndef SHADER_COMPILER_CONST_EVAL_EVALUATOR_H_
#define SHADER_COMPILER_CONST_EVAL_EVALUATOR_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/string_stream.h"

namespace shc {

class ProgramBuilder;

enum class EvalState : uint32_t {
  kNoResult = 0,  // the step does not handle the operand types; nothing was reported
  kSuccess = 1,
  kFailure = 2,  // already reported
};

// The outcome of an evaluation step. A success may carry a null value (an index whose only
// constant part is the index).
struct EvalResult {
  const ConstantValue* value = nullptr;
  EvalState state = EvalState::kNoResult;

  static EvalResult Success(const ConstantValue* v) { return {v, EvalState::kSuccess}; }
  static EvalResult Failure() { return {nullptr, EvalState::kFailure}; }
  static EvalResult NoResult() { return {}; }
  bool ok() const { return state == EvalState::kSuccess; }
  bool failed() const { return state == EvalState::kFailure; }
  // The value of a success. Reading anything else ends the process: the caller broke the protocol.
  const ConstantValue* Get() const;
};

// The result of a scalar helper: the scalar itself.
template <typename T>
struct ScalarResult {
  T value{};
  EvalState state = EvalState::kNoResult;
  bool ok() const { return state == EvalState::kSuccess; }
};

using ConstantArgs = std::span<const ConstantValue* const>;

// The per-element computations, called with the output and the scalar operands in argument order.
using UnaryClosure = SmallFunction<void(EvalResult&, const ConstantValue&)>;
using BinaryClosure = SmallFunction<void(EvalResult&, const ConstantValue&, const ConstantValue&)>;
using TernaryClosure =
    SmallFunction<void(EvalResult&, const ConstantValue&, const ConstantValue&, const ConstantValue&)>;

// Apply a closure element by element, descending through vectors, matrices and any nesting of
// composites; the first failing element ends the walk.
EvalResult MapElementsUnary(ProgramBuilder& builder, const ShaderType* type, const UnaryClosure& closure,
                            const ConstantValue* a);
EvalResult MapElementsBinary(ProgramBuilder& builder, const ShaderType* type, const BinaryClosure& closure,
                             const ConstantValue* a, const ConstantValue* b);
// Like MapElementsBinary, but a scalar operand meets every element of the other.
EvalResult MapElementsBroadcast(ProgramBuilder& builder, const ShaderType* type, const BinaryClosure& closure,
                                const ConstantValue* a, const ConstantValue* b);
EvalResult MapElementsTernary(ProgramBuilder& builder, const ShaderType* type, const TernaryClosure& closure,
                              const ConstantValue* a, const ConstantValue* b, const ConstantValue* c);

// Writes a number so that it reads back as the same number: fixed notation with the shortest tail
// of zeros when that round-trips, else the general format with 17 (double) or 9 (float) digits.
StringStream& WriteDoubleRoundTrip(StringStream& out, double value);
StringStream& WriteFloatRoundTrip(StringStream& out, float value);

// Evaluates WGSL operators on constants. Every entry takes the result type, the argument values in
// source order and the source of the expression.
class ConstantEvaluator {
 public:
  explicit ConstantEvaluator(ProgramBuilder& builder) : builder(&builder) {}

  ProgramBuilder* builder;
  // A step that reports a range or domain error still succeeds, with the value its operation
  // recovers with (zero unless stated otherwise).
  bool recover_with_zero = false;

  void AddError(std::string_view text, const Source& source) const;
  void AddNote(std::string_view text, const Source& source) const;
  // The note a builtin adds after its computation failed: "when calculating <builtin>".
  void AddCalculationNote(std::string_view builtin, const Source& source) const;

  // Success with the zero of `type` when recovering, else failure; for steps that just reported.
  EvalResult RecoverOrFail(const ShaderType* type) const;

  // Binary arithmetic, with scalar broadcast.
  EvalResult OpPlus(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpMinus(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpMultiply(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpDivide(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpModulo(const ShaderType* type, ConstantArgs args, const Source& source);
  // Unary `-`, `~`, `!`.
  EvalResult OpNegation(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpComplement(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpNot(const ShaderType* type, ConstantArgs args, const Source& source);
  // Comparisons, bitwise operators and shifts (equal element counts).
  EvalResult OpEqual(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpNotEqual(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpLessThan(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpGreaterThan(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpLessThanEqual(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpGreaterThanEqual(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpAnd(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpOr(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpXor(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpShiftLeft(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult OpShiftRight(const ShaderType* type, ConstantArgs args, const Source& source);

  // Builtin functions. Element-wise ones map over their arguments (scalars, vectors, matrices);
  // the others reduce or rearrange (`dot`, `cross`, `determinant`, `transpose`, `all`, ...).
  // Range and domain errors are reported at `source` and recover as each builtin states.
  EvalResult Abs(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Acos(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Acosh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult All(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Any(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Asin(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Asinh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Atan(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Atanh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Atan2(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Bitcast(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Ceil(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Clamp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Cos(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Cosh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult CountLeadingZeros(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult CountOneBits(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult CountTrailingZeros(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Cross(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Degrees(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Determinant(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Distance(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Dot(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Dot4I8Packed(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Dot4U8Packed(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Exp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Exp2(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult ExtractBits(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult FaceForward(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult FirstLeadingBit(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult FirstTrailingBit(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Floor(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Fma(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Fract(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Frexp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult InsertBits(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult InverseSqrt(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Ldexp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Length(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Log(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Log2(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Max(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Min(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Mix(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Modf(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Normalize(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack2x16float(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack2x16snorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack2x16unorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4x8snorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4x8unorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4xI8(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4xU8(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4xI8Clamp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pack4xU8Clamp(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Pow(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult QuantizeToF16(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Radians(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Reflect(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Refract(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult ReverseBits(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Round(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Saturate(const ShaderType* type, ConstantArgs args, const Source& source);
  // A scalar condition picks whole arguments; a vector condition picks component by component.
  EvalResult Select(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Sign(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Sin(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Sinh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Smoothstep(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Sqrt(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Step(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Tan(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Tanh(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Transpose(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Trunc(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack2x16float(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack2x16snorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack2x16unorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack4x8snorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack4x8unorm(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack4xI8(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Unpack4xU8(const ShaderType* type, ConstantArgs args, const Source& source);

  // Value constructors and conversions: the zero value, a copy of the argument, a splat of one
  // scalar, the components or columns given one by one (scalars and vectors flattened in order), a
  // matrix from its columns, and a conversion element by element through `ConvertScalar`.
  EvalResult Zero(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Identity(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult VecSplat(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult VecInit(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult MatInitScalars(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult MatInitColumns(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult Conv(const ShaderType* type, ConstantArgs args, const Source& source);

  // Matrix products: each result element is the dot product of a row and a column (checked).
  EvalResult MultiplyMatVec(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult MultiplyVecMat(const ShaderType* type, ConstantArgs args, const Source& source);
  EvalResult MultiplyMatMat(const ShaderType* type, ConstantArgs args, const Source& source);

  // `dot` without its note, for the builtins built on it.
  EvalResult VectorDot(const Source& source, const ConstantValue* a, const ConstantValue* b);

  // The element closures behind the entries, for builtins that compose them.
  BinaryClosure AddClosure(const Source& source);
  BinaryClosure SubClosure(const Source& source);
  BinaryClosure MulClosure(const Source& source);
  BinaryClosure DivClosure(const Source& source);
  BinaryClosure ModClosure(const Source& source);
  UnaryClosure NegateClosure(const Source& source);
};

// The constant part of `object[index]`. `object` may be null when only the index is constant; the
// success then carries no value. An index outside a fixed element count is an error (recovering
// with the element type's zero); a runtime-sized array accepts any index from 0 up.
EvalResult EvaluateIndex(const ConstantEvaluator& evaluator, const ConstantValue* object,
                         const ShaderType* object_type, const ConstantValue* index, const Source& source);

// The element closure `pack2x16float` applies to each component: the binary16 pattern of an f32.
UnaryClosure PackHalfElement(const ConstantEvaluator& evaluator, const Source& source);

// Checked creators of float scalars: a finite value becomes a scalar of `type`; an infinite or NaN
// one is reported as not representable and gives the zero of `type` when recovering, else failure.
EvalResult MakeAbstractFloatScalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                                   double value);
EvalResult MakeF32Scalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                         float value);
// `value` is rounded to f16 first; a value beyond the f16 range becomes infinite there.
EvalResult MakeF16Scalar(const ConstantEvaluator& evaluator, const Source& source, const ShaderType* type,
                         float value);

// A scalar in its kind's number format: integers in decimal, floats in round-trip form.
template <ScalarKind K>
void WriteScalar(StringStream& out, ScalarStorageT<K> value);
// " cannot be represented as '<type>'", the tail of every not-representable value's message.
void WriteNotRepresentableTail(StringStream& out, std::string_view type_name);

// Checked scalar arithmetic of the abstract and float element types. Errors are reported at
// `source`; with recovery the result is 0 of the type.
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedAdd(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b);
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedSub(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b);
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedMul(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b);
// AbstractFloat, f32 and f16: a negative operand is an error.
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedSqrt(const ConstantEvaluator& evaluator, const Source& source,
                                            ScalarStorageT<K> x);
// AbstractFloat, f32 and f16 division by the rule of `/`: a zero divisor or a non-finite quotient is
// an error; with recovery the result is the dividend.
template <ScalarKind K>
ScalarResult<ScalarStorageT<K>> CheckedDiv(const ConstantEvaluator& evaluator, const Source& source,
                                           ScalarStorageT<K> a, ScalarStorageT<K> b);
// f32 and f16: low > high is an error; with recovery the clamp is computed anyway (giving high).
ScalarResult<float> ClampFloat(const ConstantEvaluator& evaluator, const Source& source, float e, float low,
                               float high);

// Writes "'a <op> b' cannot be represented as '<kind>'" with the operands in the kind's format.
template <ScalarKind K>
void WriteOperationError(StringStream& out, ScalarStorageT<K> a, std::string_view op, ScalarStorageT<K> b);

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_EVALUATOR_H_
