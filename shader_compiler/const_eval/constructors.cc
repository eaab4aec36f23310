// Constant entries of the value constructors and conversions.

#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/element_support.h"

namespace shc {

using namespace eval;

// A type without a constant zero, such as a runtime-sized array, ends as a failure with no
// diagnostic added here.
EvalResult ConstantEvaluator::Zero(const ShaderType* type, ConstantArgs, const Source&) {
  const ConstantValue* zero = ZeroValue(*builder, type);
  return zero ? EvalResult::Success(zero) : EvalResult::Failure();
}

EvalResult ConstantEvaluator::Identity(const ShaderType*, ConstantArgs args, const Source&) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  return EvalResult::Success(args[0]);
}

// The argument becomes the element as it stands, so it must already have the vector's element
// type.
EvalResult ConstantEvaluator::VecSplat(const ShaderType* type, ConstantArgs args, const Source&) {
  const VectorType* vector = CastTo<VectorType>(type);
  if (!HasArgs(args, 1) || !vector) return EvalResult::Failure();
  return EvalResult::Success(builder->Constants().CreateSplat(type, args[0], vector->width()));
}

// Flattens its arguments in order: a vector (1, 2) followed by the scalar 3 gives 1, 2, 3. The
// caller must pass arguments that add up to the vector's width.
EvalResult ConstantEvaluator::VecInit(const ShaderType* type, ConstantArgs args, const Source&) {
  ConstantList elements;
  for (const ConstantValue* arg : args) {
    // Index gives null for a scalar, so the loop below would drop it.
    if (CastTo<ScalarValue>(arg)) {
      elements.Push(arg);
      continue;
    }
    for (size_t i = 0; const ConstantValue* e = arg->Index(i); ++i) elements.Push(e);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

EvalResult ConstantEvaluator::MatInitScalars(const ShaderType* type, ConstantArgs args, const Source&) {
  const MatrixType* matrix = CastTo<MatrixType>(type);
  // Checked up front because the loops index `args` without further bounds tests.
  if (!matrix || args.size() != size_t{matrix->columns()} * matrix->rows()) {
    SHC_ICE() << "matrix from " << args.size() << " scalars";
    return EvalResult::Failure();
  }
  ConstantList columns;
  for (uint32_t c = 0; c < matrix->columns(); ++c) {
    ConstantList column;
    // Arguments come column by column: with 3 rows, args 0 to 2 fill column 0 and args[1 * 3 + 0]
    // starts column 1.
    for (uint32_t r = 0; r < matrix->rows(); ++r) column.Push(args[c * matrix->rows() + r]);
    columns.Push(builder->Constants().CreateComposite(matrix->column_type(), std::move(column)));
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(columns)));
}

// Passing one object for every column yields a splat; equal but distinct columns stay a list.
EvalResult ConstantEvaluator::MatInitColumns(const ShaderType* type, ConstantArgs args, const Source&) {
  ConstantList columns;
  for (const ConstantValue* arg : args) columns.Push(arg);
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(columns)));
}

namespace {

// Converts depth first and rebuilds the composite under the target type. A splat is visited once
// per index, but its converted scalars are interned to one object, so CreateComposite turns them
// into a splat again.
const ConstantValue* ConvertValue(ProgramBuilder& builder, const ConstantValue* value, const ShaderType* type,
                                  const ScalarConversionContext& context) {
  if (CastTo<ScalarValue>(value)) return ConvertScalar(value, type, context);
  // A structure (the abstract result of modf or frexp) converts member by member to its member's
  // type; the members of the other composites share one element type.
  const auto* structure = CastTo<StructType>(type);
  const ShaderType* element_type = type->ElementsOf(type, 0).type;
  ConstantList elements;
  for (size_t i = 0; const ConstantValue* e = value->Index(i); ++i) {
    if (structure) {
      if (i >= structure->members().size()) return nullptr;
      element_type = structure->members()[i]->type();
    }
    const ConstantValue* converted = ConvertValue(builder, e, element_type, context);
    // One element that fails makes the whole conversion fail.
    if (!converted) return nullptr;
    elements.Push(converted);
  }
  return builder.Constants().CreateComposite(type, std::move(elements));
}

}  // namespace

EvalResult ConstantEvaluator::Conv(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  // The context only borrows the diagnostics and the source, which outlive this call. The last
  // field decides whether an unrepresentable value is an error or a warning with a substitute.
  const ScalarConversionContext context{builder, &builder->Diagnostics(), &source, recover_with_zero};
  const ConstantValue* converted = ConvertValue(*builder, args[0], type, context);
  return converted ? EvalResult::Success(converted) : EvalResult::Failure();
}

}  // namespace shc
