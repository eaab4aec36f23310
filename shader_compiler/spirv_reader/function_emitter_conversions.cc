// Opcodes that are one builtin call, and the four conversions between floats and integers, whose
// result type may have another signedness than the conversion itself gives.
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {
namespace {

// Looks through an alias on the type itself and again on a vector's element, so an alias of a
// vector of f32 gives f32. A matrix or an array is not taken apart and comes back with just its
// alias removed. Null gives null.
const ReaderType* ScalarOf(const ReaderType* type) {
  if (!type) return nullptr;
  type = type->UnwrapAlias();
  if (const auto* vector = CastTo<ReaderVector>(type)) return vector->element()->UnwrapAlias();
  return type;
}

bool IsFloatScalarOrVector(const ReaderType* type) { return IsInstanceOf<ReaderF32>(ScalarOf(type)); }
bool IsIntegerScalarOrVector(const ReaderType* type) { return IsReaderIntegerScalar(ScalarOf(type)); }

}  // namespace

// Wraps the value in a conversion call to u32, unless its type, seen through aliases, is u32
// already. An empty value comes back empty with no message recorded here, so the caller must test
// the result before using its expression.
ExprWithType SpirvFunctionEmitter::ToUnsigned32Operand(const ExprWithType& value) {
  if (!value) return {};
  const ReaderType* type = value.type->UnwrapAlias();
  if (IsInstanceOf<ReaderU32>(type)) return value;
  ProgramBuilder& builder = parser_.builder();
  const ReaderType* u32 = parser_.type_manager().U32();
  const auto* target = CastTo<AstIdentifierExpression>(u32->Build(builder));
  if (!target) return {};
  return {u32, builder.Create<AstCallExpression>(PackedSource{}, target, ExpressionList{value.expr})};
}

// Builds one call from the instruction's operands in their order. `as_u32` is read by operand
// position, and operands past its end are passed as they are, so {false, true, true} converts the
// second and third operands and leaves the first and any fourth alone.
ExprWithType SpirvFunctionEmitter::BuiltinOpcodeCall(const spv::Instruction& instruction,
                                                     const std::vector<bool>& as_u32) {
  const std::string_view name = BuiltinOfOpcode(instruction.opcode());
  if (name.empty()) {
    Fail() << "no builtin function stands for the opcode: " << spv::Disassemble(instruction);
    return {};
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  ExpressionList arguments;
  const ReaderType* first_type = nullptr;
  for (size_t i = 0; i < instruction.NumInOperands(); ++i) {
    ExprWithType argument = ValueOperand(instruction, i);
    if (!argument) return {};
    // Taken before the conversion below, so it is the type the operand was read with. It becomes
    // the type of the call.
    if (i == 0) first_type = argument.type;
    if (i < as_u32.size() && as_u32[i]) argument = ToUnsigned32Operand(argument);
    if (!argument) return {};
    arguments.Push(argument.expr);
  }
  // With one or more operands this type is needed here just to prove that it converts, because the
  // call is typed by its first operand. With no operands it is the type of the call.
  const ReaderType* result_type = parser_.ConvertTypeId(instruction.type_id());
  if (!result_type) {
    Fail() << "the result type of a builtin call does not convert: " << spv::Disassemble(instruction);
    return {};
  }
  const AstExpression* call =
      builder.Create<AstCallExpression>(source, builder.Expr(source, name), std::move(arguments));
  // The call gives the first operand's type; the instruction may name the other signedness.
  return CorrectResultSignedness(instruction, first_type, {first_type ? first_type : result_type, call});
}

// The operands are base, offset and count: the base keeps its type, which decides the type of the
// result, and the other two are passed as u32.
ExprWithType SpirvFunctionEmitter::TranslateBitFieldExtract(const spv::Instruction& instruction) {
  ExprWithType result = BuiltinOpcodeCall(instruction, {false, true, true});
  return result;
}

// The inserted value comes second here, so offset and count sit one position later than in an
// extract.
ExprWithType SpirvFunctionEmitter::TranslateBitFieldInsert(const spv::Instruction& instruction) {
  return BuiltinOpcodeCall(instruction, {false, false, true, true});
}

ExprWithType SpirvFunctionEmitter::TranslateBuiltinOpcode(const spv::Instruction& instruction) {
  return BuiltinOpcodeCall(instruction, {});
}

// Converts with a constructor call and adds a bitcast when the instruction names another type than
// the constructor gives. For OpConvertFToS with a u32 result, -1.5 becomes i32(-1.5), which is -1,
// and the bitcast keeps those bits as 0xFFFFFFFF. Constructing u32 directly from the negative
// float would not give that value.
ExprWithType SpirvFunctionEmitter::TranslateNumericConversion(const spv::Instruction& instruction) {
  const ReaderType* requested = parser_.ConvertTypeId(instruction.type_id());
  const ExprWithType a = ValueOperand(instruction, 0);
  if (!requested || !a) return {};
  ReaderTypeManager& types = parser_.type_manager();
  const auto* vector = CastTo<ReaderVector>(a.type->UnwrapAlias());
  // Gives the scalar the operand's width: with a three-element f32 vector as operand, I32 becomes
  // a three-element i32 vector.
  const auto same_shape = [&](const ReaderType* scalar) {
    return vector ? types.Vector(scalar, vector->size()) : scalar;
  };
  const ReaderType* target = nullptr;
  switch (instruction.opcode()) {
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
      if (!IsIntegerScalarOrVector(a.type)) {
        Fail() << "the operand of an integer-to-float conversion must be an integer scalar or vector: "
               << spv::Disassemble(instruction);
        return {};
      }
      // The float result has no signedness to correct, so the requested type is constructed
      // directly and the comparison below finds no need for a bitcast.
      target = requested;
      break;
    case spv::OpConvertFToS:
    case spv::OpConvertFToU:
      if (!IsFloatScalarOrVector(a.type)) {
        Fail() << "the operand of a float-to-"
               << (instruction.opcode() == spv::OpConvertFToS ? "signed" : "unsigned")
               << " integer conversion must be a float scalar or vector: " << spv::Disassemble(instruction);
        return {};
      }
      // The opcode, not the requested type, picks the signedness of the conversion.
      target = same_shape(instruction.opcode() == spv::OpConvertFToS ? types.I32() : types.U32());
      break;
    // Another opcode gives an empty result without recording a failure here.
    default:
      return {};
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const auto* constructor = CastTo<AstIdentifierExpression>(target->Build(builder));
  if (!constructor) return {};
  const AstExpression* value = builder.Create<AstCallExpression>(source, constructor, ExpressionList{a.expr});
  // Compared by address once aliases are removed, so an alias of the target type needs no bitcast.
  // The result still carries the type the instruction asked for, alias included.
  if (target->UnwrapAlias() == requested->UnwrapAlias()) return {requested, value};
  const AstExpression* requested_type = requested->Build(builder);
  if (!requested_type) return {};
  return {requested, builder.Create<AstBitcastExpression>(source, requested_type, value)};
}

}  // namespace shc
