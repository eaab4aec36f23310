// Value constructors and conversions: null constants, composites shared per scope (constant ones
// in the types section, the rest as OpCompositeConstruct) and the element-type conversions.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// Emits value constructors such as vectors, matrices, arrays and structures, and conversions
// between element types. EmitSpirvValueConstructor sorts a call into a null constant, a
// conversion, a matrix built from scalars, or a composite gathered from its operands. Composites
// are cached in builder.scopes under their operand list with the result-id slot at 0; constants
// use the module scope at the front, function instructions the innermost scope at the back. An id
// of 0 means failure and is passed up before anything depending on it is written.
const char* NameOf(const ShaderType* type) { return type ? type->ClassName() : "(null)"; }

const ShaderType* WithoutReference(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return reference->store_type();
  return type;
}

const ShaderType* ElementOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
  return type;
}

// Bool counts as a scalar type here but not as a numeric one; the conversion rules rely on that to
// keep comparisons and selections apart.
bool IsNumericScalar(const ShaderType* type) { return IsInstanceOf<ScalarType>(type) && !IsInstanceOf<BoolType>(type); }

bool IsScalarVector(const ShaderType* type) {
  const auto* vector = CastTo<VectorType>(type);
  return vector && IsInstanceOf<ScalarType>(vector->element());
}

// A constant composite of `count` copies of the constant `scalar`.
uint32_t EmitConstantSplat(SpirvAstBuilder& builder, const ShaderType* vector_type, uint32_t scalar) {
  const auto* vector = CastTo<VectorType>(vector_type);
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, vector_type);
  if (type_id == 0 || scalar == 0 || !vector) return 0;
  // The key holds the type id, so equal constituents in composites of different types stay
  // separate. The real id goes into a copy, as a key containing it would not match a later lookup.
  SpirvOperands key{type_id, 0u};
  for (uint32_t i = 0; i < vector->width(); ++i) AppendSpirvId(key, scalar);
  auto& module_scope = builder.scopes.front();
  if (auto found = module_scope.find(key); found != module_scope.end()) return found->second;
  const uint32_t id = builder.TakeId();
  SpirvOperands operands = key;
  operands[1] = id;
  builder.module.PushType(44, std::move(operands));
  module_scope.emplace(std::move(key), id);
  return id;
}

// The one and zero of a numeric scalar type, for a selection from bool.
bool OneAndZero(const ShaderType* scalar, SpirvScalarConstant& one, SpirvScalarConstant& zero) {
  // The ones are bit patterns: 0x3F800000 is 1.0 in single precision and 0x3C00 is 1.0 in half
  // precision. False is returned for bool and any other type, leaving both outputs untouched.
  if (IsExactClass<F32Type>(scalar)) {
    one = {0x3F800000u, SpirvScalarConstant::kF32};
    zero = {0u, SpirvScalarConstant::kF32};
  } else if (IsExactClass<F16Type>(scalar)) {
    one = {0x3C00u, SpirvScalarConstant::kF16};
    zero = {0u, SpirvScalarConstant::kF16};
  } else if (IsExactClass<U32Type>(scalar)) {
    one = {1u, SpirvScalarConstant::kU32};
    zero = {0u, SpirvScalarConstant::kU32};
  } else if (IsExactClass<I32Type>(scalar)) {
    one = {1u, SpirvScalarConstant::kI32};
    zero = {0u, SpirvScalarConstant::kI32};
  } else {
    return false;
  }
  return true;
}

// False as well when either side is no vector, so two scalars do not count as having the same
// width.
bool SameWidth(const ShaderType* a, const ShaderType* b) {
  const auto* va = CastTo<VectorType>(a);
  const auto* vb = CastTo<VectorType>(b);
  return va && vb && va->width() == vb->width();
}

}  // namespace

namespace {

// A matrix from its scalars, column by column: SPIR-V builds a matrix from column vectors.
uint32_t EmitMatrixFromScalars(SpirvAstBuilder& builder, const SemanticCall* call, const MatrixType* matrix,
                               uint32_t type_id, bool constant) {
  if (call->arguments.size() != matrix->columns() * matrix->rows()) {
    SHC_ICE() << "a matrix constructor with " << call->arguments.size() << " scalars";
    return 0;
  }
  const uint32_t column_type = EmitSpirvTypeFromAst(builder, matrix->column_type());
  if (column_type == 0) return 0;
  // Columns and the finished matrix share one scope, so a matrix with two identical columns refers
  // twice to the same column id.
  auto& scope = constant ? builder.scopes.front() : builder.scopes.back();
  const auto construct = [&](SpirvOperands operands) -> uint32_t {
    if (auto found = scope.find(operands); found != scope.end()) return found->second;
    const uint32_t id = builder.TakeId();
    SpirvOperands key = operands;
    operands[1] = id;
    if (constant) {
      builder.module.PushType(44, std::move(operands));
    } else if (!PushSpirvFunctionInstruction(builder, 80, std::move(operands))) {
      // Returning before the emplace keeps an id that no instruction defines out of the cache.
      return 0;
    }
    scope.emplace(std::move(key), id);
    return id;
  };
  SpirvOperands columns{type_id, 0u};
  for (uint32_t c = 0; c < matrix->columns(); ++c) {
    SpirvOperands column{column_type, 0u};
    for (uint32_t r = 0; r < matrix->rows(); ++r) {
      // Scalars arrive column by column: with 2 columns of 3 rows, argument 3 is the top of the
      // second column (c = 1, r = 0).
      const uint32_t id = EmitSpirvSemanticExpression(builder, call->arguments[c * matrix->rows() + r]);
      if (id == 0) return 0;
      AppendSpirvId(column, id);
    }
    const uint32_t column_id = construct(std::move(column));
    if (column_id == 0) return 0;
    AppendSpirvId(columns, column_id);
  }
  return construct(std::move(columns));
}

}  // namespace

bool IsConstantConstructorExpression(SpirvAstBuilder& builder, const SemanticValueExpression* expression) {
  // Every leaf is a constant and every inner node a constructor. An explicit stack: nesting depth
  // comes from the source.
  std::vector<const SemanticValueExpression*> stack{expression};
  while (!stack.empty()) {
    const SemanticValueExpression* node = stack.back();
    stack.pop_back();
    if (!node) {
      SHC_ICE() << "a null constructor operand";
      return false;
    }
    // A node with a known value counts as a leaf, and its own operands are not looked at.
    if (node->value) continue;
    const auto* call = CastTo<SemanticCall>(node);
    if (!call || !IsInstanceOf<SemanticValueConstructor>(call->target)) return false;
    // Pushed in reverse so that operands are popped in source order. A constructor without
    // operands pushes nothing and therefore counts as constant.
    for (auto it = call->arguments.rbegin(); it != call->arguments.rend(); ++it) stack.push_back(*it);
  }
  (void)builder;
  return true;
}

uint32_t EmitSpirvConversion(SpirvAstBuilder& builder, const ShaderType* to, const SemanticValueExpression* argument,
                             bool module_scope) {
  if (module_scope) {
    SHC_ICE() << "a value conversion at module scope: module-scope initializers are constant and come folded";
    return 0;
  }
  const uint32_t id = builder.TakeId();
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, to);
  if (type_id == 0) return 0;
  const uint32_t value = EmitSpirvSemanticExpression(builder, argument);
  if (value == 0) return 0;
  const ShaderType* from = WithoutReference(argument->type);
  const bool from_vector = IsInstanceOf<VectorType>(from);
  const bool to_vector = IsInstanceOf<VectorType>(to);
  uint32_t opcode = 0;
  // Identical types need no instruction: the operand's id is returned and the one reserved above
  // stays unused.
  if (from == to && IsScalarOrVectorTypeClass(*from->class_info())) return value;
  // The vector rules test mostly the kind of element. Matching widths are ensured by
  // EmitSpirvValueConstructor, which sends a vector pair here only when SameWidth holds.
  if ((IsExactClass<I32Type>(from) && IsFloatScalar(to)) || (IsSignedIntegerVector(from) && IsFloatVector(to))) {
    opcode = 111;  // OpConvertSToF
  } else if ((IsExactClass<U32Type>(from) && IsFloatScalar(to)) ||
             (from_vector && IsUnsignedIntegerScalarOrVector(from) && IsFloatVector(to))) {
    opcode = 112;  // OpConvertUToF
  } else if ((IsFloatScalar(from) && IsExactClass<I32Type>(to)) || (IsFloatVector(from) && IsSignedIntegerVector(to))) {
    opcode = 110;  // OpConvertFToS
  } else if ((IsFloatScalar(from) && IsExactClass<U32Type>(to)) ||
             (IsFloatVector(from) && to_vector && IsUnsignedIntegerScalarOrVector(to))) {
    opcode = 109;  // OpConvertFToU
  } else if ((IsFloatScalar(from) && IsFloatScalar(to)) || (IsFloatVector(from) && IsFloatVector(to) && SameWidth(from, to))) {
    // Equal types returned earlier, so what is left is a change of precision, such as f32 to f16.
    opcode = 115;  // OpFConvert
  } else if ((IsExactClass<I32Type>(from) && IsExactClass<U32Type>(to)) ||
             (IsExactClass<U32Type>(from) && IsExactClass<I32Type>(to)) ||
             (IsSignedIntegerVector(from) && to_vector && IsUnsignedIntegerScalarOrVector(to)) ||
             (from_vector && IsUnsignedIntegerScalarOrVector(from) && IsIntegerScalarOrVector(to))) {
    // Between i32 and u32 the bits stay as they are: -1 becomes 4294967295 and back.
    opcode = 124;  // OpBitcast
  } else if ((IsNumericScalar(from) && IsExactClass<BoolType>(to)) ||
             (from_vector && IsNumericScalar(ElementOf(from)) && to_vector && IsBoolScalarOrVector(to))) {
    const uint32_t zero = EmitSpirvNullConstant(builder, from);
    if (zero == 0) return 0;
    // Bool means "differs from zero". The unordered comparison is also true for NaN, so NaN
    // converts to true, while -0.0 equals zero and gives false.
    const uint32_t compare = IsIntegerScalarOrVector(from) ? 171 : 183;  // OpINotEqual, OpFUnordNotEqual
    return PushSpirvFunctionInstruction(builder, compare, {type_id, id, value, zero}) ? id : 0;
  } else if (IsBoolScalarOrVector(from) && (IsNumericScalar(ElementOf(to)) && (to_vector || !IsInstanceOf<BoolType>(to)))) {
    SpirvScalarConstant one_key, zero_key;
    // SPIR-V has no conversion from bool to a number, so true selects one and false selects zero,
    // both in the target's element type.
    if (!OneAndZero(ElementOf(to), one_key, zero_key)) {
      SHC_ICE() << "a selection from bool to " << NameOf(ElementOf(to));
      return 0;
    }
    uint32_t one = EmitSpirvScalarConstant(builder, one_key);
    uint32_t zero = EmitSpirvScalarConstant(builder, zero_key);
    // A vector condition selects per component and needs vector operands, so both constants are
    // repeated to the target's width.
    if (to_vector) {
      one = EmitConstantSplat(builder, to, one);
      zero = EmitConstantSplat(builder, to, zero);
    }
    if (one == 0 || zero == 0) return 0;
    return PushSpirvFunctionInstruction(builder, 169, {type_id, id, value, one, zero}) ? id : 0;
  } else if (IsInstanceOf<MatrixType>(from) && from == to) {
    return value;
  } else {
    if (IsInstanceOf<MatrixType>(from) && IsInstanceOf<MatrixType>(to)) {
      SHC_ICE() << "a matrix conversion between element types reached the writer; its rewrite runs first";
    } else {
      SHC_ICE() << "no conversion rule";
    }
    SHC_ICE() << "the SPIR-V writer cannot convert to " << NameOf(to) << " from " << NameOf(from);
    return 0;
  }
  return PushSpirvFunctionInstruction(builder, opcode, {type_id, id, value}) ? id : 0;
}

uint32_t EmitSpirvValueConstructor(SpirvAstBuilder& builder, const SemanticCall* call, bool module_scope) {
  const ShaderType* type = WithoutReference(call->type);
  if (call->arguments.empty()) return EmitSpirvNullConstant(builder, type);
  bool constant = IsConstantConstructorExpression(builder, call);
  bool spec = false;
  // A false answer above may also stand for a null operand, so errors are checked before the first
  // operand is dereferenced.
  if (builder.diagnostics.ContainsErrors()) return 0;
  const SemanticValueExpression* first = call->arguments[0];
  const ShaderType* first_type = WithoutReference(first->type);
  // Only the first operand is examined. vec3<f32>(vec3<i32>) is a conversion; vec4<f32>(vec3<f32>,
  // 1.0) is not, as the widths differ, and neither is vec3<f32>(1.0), whose operand is no vector.
  const bool conversion = IsInstanceOf<ScalarType>(type) ||
                          (IsScalarVector(type) && IsScalarVector(first_type) && SameWidth(type, first_type)) ||
                          (IsInstanceOf<MatrixType>(type) && IsInstanceOf<MatrixType>(first_type));
  if (conversion) {
    if (IsInstanceOf<MatrixType>(type) && type == first_type) return EmitSpirvSemanticExpression(builder, first);
    return EmitSpirvConversion(builder, type, first, module_scope);
  }
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  // Only loose scalars need grouping into columns. A matrix given as column vectors goes on to the
  // general path, where each operand is one constituent.
  if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsInstanceOf<ScalarType>(first_type)) {
    return EmitMatrixFromScalars(builder, call, matrix, type_id, constant);
  }
  const ShaderType* element = ElementOf(type);
  // Matrices, arrays and structures take each operand whole. Without this flag a vector member
  // would be split into components by the vector branch below.
  const bool whole_members = IsInstanceOfAny<MatrixType, ArrayType, StructType>(type);
  SpirvOperands operands{type_id, 0u};
  for (const SemanticValueExpression* argument : call->arguments) {
    const ShaderType* argument_type = WithoutReference(argument->type);
    if (argument_type == element || whole_members) {
      const uint32_t id = EmitSpirvSemanticExpression(builder, argument);
      if (id == 0) return 0;
      AppendSpirvId(operands, id);
    } else if (IsInstanceOf<ScalarType>(argument_type) && IsInstanceOf<ScalarType>(element)) {
      const uint32_t id = EmitSpirvConversion(builder, element, argument, module_scope);
      if (id == 0) return 0;
      // A converted constituent is an instruction of the function, not a constant.
      constant = false;
      AppendSpirvId(operands, id);
    } else if (const auto* vector = CastTo<VectorType>(argument_type)) {
      const uint32_t id = EmitSpirvSemanticExpression(builder, argument);
      if (id == 0) return 0;
      const uint32_t element_id = EmitSpirvTypeFromAst(builder, vector->element());
      if (element_id == 0) return 0;
      // Vector operands are flattened: vec4<f32>(vec3<f32>, 1.0) yields three extracts followed by
      // the scalar, four constituents in all.
      for (uint32_t i = 0; i < vector->width(); ++i) {
        const uint32_t component = builder.TakeId();
        // Module scope has no function to hold an extract, so it is written as OpSpecConstantOp
        // (52) in the types section, with the extract opcode 81 as a literal.
        if (module_scope) {
          builder.module.PushType(52, {element_id, component, 81u, id, i});
          spec = true;
        } else {
          if (!PushSpirvFunctionInstruction(builder, 81, {element_id, component, id, i})) return 0;
          // The components are now results of function instructions. A constant composite may not
          // refer to those, even if the source vector was constant.
          constant = false;
        }
        AppendSpirvId(operands, component);
      }
    } else {
      SHC_ICE() << "an unexpected constructor operand " << NameOf(argument_type);
      return 0;
    }
  }
  // A single scalar fills the vector. The loop above ran once, so a conversion is written once and
  // its id repeated: width 3 grows the list from 3 entries to 5.
  if (call->arguments.size() == 1 && IsInstanceOf<VectorType>(type) && IsInstanceOf<ScalarType>(first_type)) {
    const uint32_t width = CastTo<VectorType>(type)->width();
    const SpirvOperand constituent = operands[2];
    while (operands.size() < width + 2) operands.push_back(constituent);
  }
  // Module-level constants are visible everywhere and can be shared by the whole module. Function
  // instructions are reused only within the innermost scope, as an id must be defined on every
  // path leading to its use.
  auto& scope = spec || constant ? builder.scopes.front() : builder.scopes.back();
  if (auto found = scope.find(operands); found != scope.end()) return found->second;
  const uint32_t id = builder.TakeId();
  SpirvOperands key = operands;
  operands[1] = id;
  // Tested ahead of `constant`, which may still be true: constituents made by OpSpecConstantOp
  // call for the spec form of the composite.
  if (spec) {
    builder.module.PushType(51, std::move(operands));
  } else if (constant) {
    builder.module.PushType(44, std::move(operands));
  } else if (!PushSpirvFunctionInstruction(builder, 80, std::move(operands))) {
    return 0;
  }
  scope.emplace(std::move(key), id);
  return id;
}

}  // namespace shc
