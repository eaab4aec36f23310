/*
 * Two independent passes of the same shape: validate the module, walk the live instructions to
 * fill a work list, then build each replacement right before the listed instruction and swap it
 * in. Collecting first keeps the walk clear of the instructions that rewriting adds and removes.
 * The matrix pass picks one of three helpers by the kind of instruction, while the index pass
 * follows an access's types index by index to decide whether it needs memory. Both hand back the
 * validation result, so an operation that cannot be rewritten shows only as an internal error.
 */
#include "shader_compiler/spirv/ir_passes/value_forms.h"

#include <vector>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

const MatrixType* MatrixOf(const IrValue* value) { return value ? CastTo<MatrixType>(value->Type()) : nullptr; }

// Column `c` of a matrix value.
IrValue* Column(IrBuilder& b, IrValue* matrix, uint32_t c) {
  // The value must be a matrix, since its type is used unchecked. The index is a constant, so
  // IndexValuesThroughCopies has no cause to send this access through a copy.
  const MatrixType* type = MatrixOf(matrix);
  return b.Access(type->column_type(), matrix, {b.ConstantU32(c)})->Result();
}

IrValue* LowerProduct(IrBuilder& b, IrBinary* binary) {
  IrValue* lhs = binary->Operand(0);
  IrValue* rhs = binary->Operand(1);
  // The call keeps the product's own result type, which can differ from both operands: a matrix of
  // 3 columns and 2 rows times a 3-component vector gives a 2-component vector.
  const ShaderType* type = binary->Result()->Type();
  const bool lhs_matrix = MatrixOf(lhs) != nullptr;
  const bool rhs_matrix = MatrixOf(rhs) != nullptr;
  auto call = [&](SpirvDialectFunction fn, IrValue* a, IrValue* c) {
    return b.CreateSpirvBuiltinCall(type, fn, {a, c})->Result();
  };
  if (lhs_matrix && rhs_matrix) return call(SpirvDialectFunction::kMatrixTimesMatrix, lhs, rhs);
  // The work list holds only products with a matrix operand and the case of two is handled above,
  // so exactly one side is a matrix from here on.
  const IrValue* other = lhs_matrix ? rhs : lhs;
  if (IsInstanceOf<VectorType>(other->Type())) {
    return lhs_matrix ? call(SpirvDialectFunction::kMatrixTimesVector, lhs, rhs)
                      : call(SpirvDialectFunction::kVectorTimesMatrix, lhs, rhs);
  }
  // A scalar: SPIR-V takes the matrix first, whichever side it was written on.
  return lhs_matrix ? call(SpirvDialectFunction::kMatrixTimesScalar, lhs, rhs)
                    : call(SpirvDialectFunction::kMatrixTimesScalar, rhs, lhs);
}

IrValue* LowerColumnWise(IrBuilder& b, IrInstruction* instruction) {
  const auto* type = CastTo<MatrixType>(instruction->Result()->Type());
  // Null tells the caller that there is no column form; it reports the error.
  if (!type) return nullptr;
  std::vector<IrValue*> columns;
  for (uint32_t c = 0; c < type->columns(); ++c) {
    if (auto* binary = CastTo<IrBinary>(instruction)) {
      IrValue* lhs = Column(b, binary->Operand(0), c);
      IrValue* rhs = Column(b, binary->Operand(1), c);
      columns.push_back(b.Binary(binary->op, type->column_type(), lhs, rhs)->Result());
    } else {
      // Holds because the caller takes constructs out first, leaving only the binaries and
      // negations of the work list.
      auto* unary = static_cast<IrUnary*>(instruction);
      columns.push_back(b.Unary(unary->op, type->column_type(), Column(b, unary->Operand(0), c))->Result());
    }
  }
  return b.Construct(type, columns)->Result();
}

// A matrix constructed from its scalars, column after column: each column constructed first.
bool IsScalarMatrixConstruct(const IrInstruction* i) {
  if (!IsExactClass<IrConstruct>(i) || !i->Result()) return false;
  const auto* type = CastTo<MatrixType>(i->Result()->Type());
  // The count tells scalars from columns: 2 columns of 3 rows take 6 scalars but only 2 vectors.
  // The construct made by ConstructByColumn has one operand per column, so it does not match
  // again.
  return type && i->OperandCount() == type->columns() * type->rows() && i->Operand(0) &&
         i->Operand(0)->Type() == type->element();
}

IrValue* ConstructByColumn(IrBuilder& b, IrInstruction* construct) {
  const auto* type = CastTo<MatrixType>(construct->Result()->Type());
  std::vector<IrValue*> columns;
  for (uint32_t c = 0; c < type->columns(); ++c) {
    std::vector<IrValue*> scalars;
    // With 3 rows, column 1 takes operands 3, 4 and 5.
    for (uint32_t r = 0; r < type->rows(); ++r) scalars.push_back(construct->Operand(c * type->rows() + r));
    columns.push_back(b.Construct(type->column_type(), scalars)->Result());
  }
  return b.Construct(type, columns)->Result();
}

}  // namespace

StageResult<bool> LowerMatrixArithmetic(IrModule& module) {
  StageResult<bool> valid = ValidateBeforePass(module, "matrix arithmetic");
  if (valid.tag() != 1) return valid;
  std::vector<IrInstruction*> work;
  ForEachLiveInstruction(module, [&](IrInstruction* i) {
    if (!i->Result()) return;
    if (IsScalarMatrixConstruct(i)) {
      work.push_back(i);
    } else if (auto* binary = CastTo<IrBinary>(i); binary && IsExactClass<IrBinary>(i)) {
      if (MatrixOf(binary->Operand(0)) || MatrixOf(binary->Operand(1))) work.push_back(i);
    } else if (auto* unary = CastTo<IrUnary>(i); unary && IsExactClass<IrUnary>(i)) {
      if (unary->op == UnaryOp::kNegation && MatrixOf(unary->Operand(0))) work.push_back(i);
    }
  });
  IrBuilder b(module);
  for (IrInstruction* instruction : work) {
    b.SetInsertionBefore(instruction);
    IrValue* replacement = nullptr;
    auto* binary = CastTo<IrBinary>(instruction);
    // Constructs have to be tested first: `binary` is null for them as it is for negations, and
    // the `!binary` case below would treat them as an IrUnary.
    if (IsExactClass<IrConstruct>(instruction)) {
      replacement = ConstructByColumn(b, instruction);
    } else if (binary && binary->op == BinaryOp::kMultiply) {
      replacement = LowerProduct(b, binary);
    } else if (!binary || ((binary->op == BinaryOp::kAdd || binary->op == BinaryOp::kSubtract) &&
                           MatrixOf(binary->Operand(0)) && MatrixOf(binary->Operand(1)))) {
      replacement = LowerColumnWise(b, instruction);
    }
    // A matrix plus a scalar, for example, ends here and stays in the module as it was.
    if (!replacement) {
      SHC_ICE() << "a matrix operation without a SPIR-V form: " << instruction->FriendlyName();
      continue;
    }
    ReplaceInstructionWithValue(module, instruction, replacement);
  }
  return valid;
}

StageResult<bool> IndexValuesThroughCopies(IrModule& module) {
  StageResult<bool> valid = ValidateBeforePass(module, "run-time indexes into values");
  if (valid.tag() != 1) return valid;
  std::vector<IrAccess*> work;
  ForEachLiveInstruction(module, [&](IrInstruction* i) {
    auto* access = IsExactClass<IrAccess>(i) ? static_cast<IrAccess*>(i) : nullptr;
    if (!access || !access->Result() || !access->Operand(0)) return;
    // A pointer result means the object is already in memory, where SPIR-V access chains take
    // run-time indexes.
    if (IsInstanceOf<PointerType>(access->Result()->Type())) return;
    const ShaderType* current = access->Operand(0)->Type();
    for (size_t k = 1; k < access->OperandCount() && current; ++k) {
      const auto* constant = CastTo<IrConstant>(access->Operand(k));
      // The first run-time index decides. In m[1][i] the constant leads to a column vector, so i
      // picks a component and the access stays; m[i][1] goes through a copy.
      if (!constant) {
        // A vector's component is extracted at run time as it stands.
        if (!IsInstanceOf<VectorType>(current)) work.push_back(access);
        return;
      }
      if (const auto* structure = CastTo<StructType>(current)) {
        // Members can differ in type, so the constant's value matters here, while the elements of
        // an array or matrix share one type. A member out of range gives null, which ends the
        // walk.
        const auto* scalar = CastTo<ScalarValue>(constant->value());
        const uint32_t member = scalar ? scalar->U32Value() : 0;
        current = member < structure->members().size() ? structure->members()[member]->type() : nullptr;
      } else {
        current = current->ElementsOf(nullptr, 0).type;
      }
    }
  });
  IrBuilder b(module);
  TypeManager& types = module.types();
  for (IrAccess* access : work) {
    b.SetInsertionBefore(access);
    IrValue* object = access->Operand(0);
    // Each listed access gets a variable of its own, even when several index the same value.
    IrVar* copy = b.Var("", AddressSpace::kFunction, object->Type(), object);
    std::vector<IrValue*> indices;
    // Constant indexes move to the pointer along with the run-time ones, so the load fetches only
    // the selected element.
    for (size_t k = 1; k < access->OperandCount(); ++k) indices.push_back(access->Operand(k));
    const ShaderType* element = access->Result()->Type();
    IrAccess* pointer =
        b.Access(types.Pointer(AddressSpace::kFunction, element, Access::kReadWrite), copy->Result(), indices);
    ReplaceInstructionWithValue(module, access, b.Load(pointer->Result())->Result());
  }
  return valid;
}

}  // namespace shc
