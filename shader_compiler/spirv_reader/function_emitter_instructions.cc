// Instruction dispatch and pure values of the function translator: arithmetic, logic, comparisons,
// shifts, bitcasts, selections and composite values, held back for their single use or named, and
// the translations of calls, dynamic vector inserts, composite inserts, outer products and barriers.
#include <bit>
#include <limits>
#include <string_view>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

namespace {

// What an integer opcode asks of the signedness of its operands.
enum class Signedness : uint8_t {
  // Adding a row of this kind for an integer opcode would leave mixed i32 and u32 operands as they
  // are, so it fits opcodes whose operands already agree.
  kNone,      // floats and bools, or the operand as it is
  kAny,       // the second operand follows the first
  // Both operands are reinterpreted as i32, or as vectors of it, before the operator is applied:
  // in the output language the operand type decides whether a division, remainder or comparison is
  // signed.
  kSigned,
  // The u32 counterpart: a module may apply OpUDiv to values it declared signed, and without the
  // cast the operator would divide them as signed numbers.
  kUnsigned,
};

// One row serves two lookups: TranslatePureValue takes the operator from it, and SignednessOf
// takes the operand rule. A new row therefore sets both the emitted operator and the casts around
// it, and the opcode no longer reaches the later switches of TranslatePureValue.
struct BinaryOpcode {
  uint32_t opcode;
  BinaryOp op;
  Signedness signedness;
};

// The opcodes that are one binary operator of the output language. OpSMod and OpFMod are not
// here: the modulo operator truncates, while they take the sign of the divisor.
constexpr BinaryOpcode kBinaryOpcodes[] = {
    {spv::OpIAdd, BinaryOp::kAdd, Signedness::kAny},
    {spv::OpFAdd, BinaryOp::kAdd, Signedness::kNone},
    {spv::OpISub, BinaryOp::kSubtract, Signedness::kAny},
    {spv::OpFSub, BinaryOp::kSubtract, Signedness::kNone},
    {spv::OpIMul, BinaryOp::kMultiply, Signedness::kAny},
    {spv::OpFMul, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpUDiv, BinaryOp::kDivide, Signedness::kUnsigned},
    {spv::OpSDiv, BinaryOp::kDivide, Signedness::kSigned},
    {spv::OpFDiv, BinaryOp::kDivide, Signedness::kNone},
    {spv::OpUMod, BinaryOp::kModulo, Signedness::kUnsigned},
    {spv::OpSRem, BinaryOp::kModulo, Signedness::kSigned},
    {spv::OpFRem, BinaryOp::kModulo, Signedness::kNone},
    {spv::OpVectorTimesScalar, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpMatrixTimesScalar, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpVectorTimesMatrix, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpMatrixTimesVector, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpMatrixTimesMatrix, BinaryOp::kMultiply, Signedness::kNone},
    {spv::OpLogicalEqual, BinaryOp::kEqual, Signedness::kNone},
    {spv::OpLogicalNotEqual, BinaryOp::kNotEqual, Signedness::kNone},
    {spv::OpLogicalOr, BinaryOp::kOr, Signedness::kNone},
    {spv::OpLogicalAnd, BinaryOp::kAnd, Signedness::kNone},
    {spv::OpIEqual, BinaryOp::kEqual, Signedness::kAny},
    {spv::OpINotEqual, BinaryOp::kNotEqual, Signedness::kAny},
    {spv::OpUGreaterThan, BinaryOp::kGreaterThan, Signedness::kUnsigned},
    {spv::OpSGreaterThan, BinaryOp::kGreaterThan, Signedness::kSigned},
    {spv::OpUGreaterThanEqual, BinaryOp::kGreaterThanEqual, Signedness::kUnsigned},
    {spv::OpSGreaterThanEqual, BinaryOp::kGreaterThanEqual, Signedness::kSigned},
    {spv::OpULessThan, BinaryOp::kLessThan, Signedness::kUnsigned},
    {spv::OpSLessThan, BinaryOp::kLessThan, Signedness::kSigned},
    {spv::OpULessThanEqual, BinaryOp::kLessThanEqual, Signedness::kUnsigned},
    {spv::OpSLessThanEqual, BinaryOp::kLessThanEqual, Signedness::kSigned},
    {spv::OpFOrdEqual, BinaryOp::kEqual, Signedness::kNone},
    {spv::OpFOrdNotEqual, BinaryOp::kNotEqual, Signedness::kNone},
    {spv::OpFOrdLessThan, BinaryOp::kLessThan, Signedness::kNone},
    {spv::OpFOrdGreaterThan, BinaryOp::kGreaterThan, Signedness::kNone},
    {spv::OpFOrdLessThanEqual, BinaryOp::kLessThanEqual, Signedness::kNone},
    {spv::OpFOrdGreaterThanEqual, BinaryOp::kGreaterThanEqual, Signedness::kNone},
    {spv::OpBitwiseOr, BinaryOp::kOr, Signedness::kAny},
    {spv::OpBitwiseXor, BinaryOp::kXor, Signedness::kAny},
    {spv::OpBitwiseAnd, BinaryOp::kAnd, Signedness::kAny},
};

// Unordered comparisons: the logical not of the opposite ordered comparison.
struct UnorderedOpcode {
  uint32_t opcode;
  // The complement, not the mirror image: less-than is paired with greater-or-equal. With a NaN
  // operand the ordered comparison is false, so its negation is true, as an unordered comparison
  // requires: for NaN < 1 the code emits !(NaN >= 1), which is !false.
  BinaryOp negated;
};
constexpr UnorderedOpcode kUnorderedOpcodes[] = {
    {spv::OpFUnordEqual, BinaryOp::kNotEqual},
    {spv::OpFUnordNotEqual, BinaryOp::kEqual},
    {spv::OpFUnordLessThan, BinaryOp::kGreaterThanEqual},
    {spv::OpFUnordGreaterThan, BinaryOp::kLessThanEqual},
    {spv::OpFUnordLessThanEqual, BinaryOp::kGreaterThan},
    {spv::OpFUnordGreaterThanEqual, BinaryOp::kLessThan},
};

// The opcodes that are one builtin call, with the builtin's name.
struct BuiltinOpcode {
  uint32_t opcode;
  // Also a key: TranslatePureValue compares this text with "insertBits" and "extractBits" to pick
  // their own translations, so a changed spelling there would send the opcode down the general
  // path.
  std::string_view builtin;
};
// The signed and unsigned extracts share one name, because the builtin follows the type of its
// argument. The name alone cannot tell them apart, so the translation of an extract is handed the
// whole instruction.
constexpr BuiltinOpcode kBuiltinOpcodes[] = {
    {spv::OpDot, "dot"},
    {spv::OpBitFieldInsert, "insertBits"},
    {spv::OpBitFieldSExtract, "extractBits"},
    {spv::OpBitFieldUExtract, "extractBits"},
    {spv::OpBitReverse, "reverseBits"},
    {spv::OpBitCount, "countOneBits"},
    {spv::OpDPdx, "dpdx"},
    {spv::OpDPdy, "dpdy"},
    {spv::OpFwidth, "fwidth"},
    {spv::OpDPdxFine, "dpdxFine"},
    {spv::OpDPdyFine, "dpdyFine"},
    {spv::OpFwidthFine, "fwidthFine"},
    {spv::OpDPdxCoarse, "dpdxCoarse"},
    {spv::OpDPdyCoarse, "dpdyCoarse"},
    {spv::OpFwidthCoarse, "fwidthCoarse"},
};

}  // namespace

// A linear search of the table. An opcode without a row gives an empty view; the views that are
// found point at string literals and stay valid for the whole run.
std::string_view SpirvFunctionEmitter::BuiltinOfOpcode(uint32_t opcode) {
  for (const BuiltinOpcode& entry : kBuiltinOpcodes) {
    if (entry.opcode == opcode) return entry.builtin;
  }
  return {};
}

namespace {

// Looks in the operator table first, then at the few opcodes that have no row there. Anything else
// gives kNone, which means no cast, so an integer opcode that needs one must be listed here or
// cast its operands itself, as the shifts do in TranslatePureValue.
Signedness SignednessOf(uint32_t opcode) {
  for (const BinaryOpcode& entry : kBinaryOpcodes) {
    if (entry.opcode == opcode) return entry.signedness;
  }
  switch (opcode) {
    case spv::OpSNegate:
    case spv::OpSMod:
      return Signedness::kSigned;
    // With a single operand there is nothing to follow, so RectifyOperand leaves it as it is. The
    // complement gives the same bits for i32 and u32, and only the result may need a cast.
    case spv::OpNot:
      return Signedness::kAny;
    default:
      return Signedness::kNone;
  }
}

bool IsAtomicOpcode(uint32_t opcode) {
  // The range test relies on the SPIR-V numbering, where the core atomics from load to xor are
  // contiguous. The flag operations and the float extensions are numbered elsewhere and have to be
  // named one by one.
  return (opcode >= spv::OpAtomicLoad && opcode <= spv::OpAtomicXor) || opcode == spv::OpAtomicFlagTestAndSet ||
         opcode == spv::OpAtomicFlagClear || opcode == spv::OpAtomicFMinEXT || opcode == spv::OpAtomicFMaxEXT ||
         opcode == spv::OpAtomicFAddEXT;
}

// The integer scalar of a type (itself or its vector's element); null for any other type.
const ReaderType* IntegerScalarOf(const ReaderType* type) {
  // A null type is accepted and answered with null, so callers can pass a type without testing it
  // first.
  if (!type) return nullptr;
  type = type->UnwrapAlias();
  // Aliases are removed at both levels, from the type and from the vector's element, since either
  // would hide the class that the casts look for. A vec3<u32> gives u32; a matrix or an array is
  // left whole and ends as null.
  if (const auto* vector = CastTo<ReaderVector>(type)) type = vector->element()->UnwrapAlias();
  return IsReaderIntegerScalar(type) ? type : nullptr;
}

// Indexed by component number: the outer product takes one letter with substr(r, 1), so row 2
// reads "z". Vectors have at most four components, which bounds the index.
constexpr std::string_view kComponentLetters = "xyzw";

}  // namespace

// The common way to read an operand as a value. Each call asks OperandExpression for an
// expression; a translation that needs the operand twice calls this twice.
ExprWithType SpirvFunctionEmitter::ValueOperand(const spv::Instruction& instruction, size_t in_operand) {
  ExprWithType value = OperandExpression(instruction, in_operand);
  // Only the type changes, not the expression: the output language loads from a reference by
  // itself where a value is expected. Without this step the type tests of the callers would see a
  // reference instead of the integer, vector or matrix behind it.
  if (const auto* reference = CastTo<ReaderReference>(value.type)) value.type = reference->store_type();
  return value;
}

// The same shape with the other signedness, through a bitcast.
ExprWithType SpirvFunctionEmitter::AsSigned(const ExprWithType& value) {
  const ReaderType* scalar = IntegerScalarOf(value.type);
  // Floats, bools and values that are already i32 pass through unchanged, so callers may apply
  // this to any operand without asking first.
  if (!scalar || IsInstanceOf<ReaderI32>(scalar)) return value;
  ReaderTypeManager& types = parser_.type_manager();
  const auto* vector = CastTo<ReaderVector>(value.type->UnwrapAlias());
  // The component count is kept, so a vec3<u32> becomes a vec3<i32>. The cast keeps the bits and
  // not the number: 4294967295 becomes -1.
  const ReaderType* target = vector ? types.Vector(types.I32(), vector->size()) : types.I32();
  ProgramBuilder& builder = parser_.builder();
  return {target, builder.Create<AstBitcastExpression>(PackedSource{}, target->Build(builder), value.expr)};
}

// The mirror of AsSigned, with the same pass-through for values that have no integer scalar or are
// already u32. An i32 of -1 becomes 4294967295.
ExprWithType SpirvFunctionEmitter::AsUnsigned(const ExprWithType& value) {
  const ReaderType* scalar = IntegerScalarOf(value.type);
  if (!scalar || IsInstanceOf<ReaderU32>(scalar)) return value;
  ReaderTypeManager& types = parser_.type_manager();
  const auto* vector = CastTo<ReaderVector>(value.type->UnwrapAlias());
  const ReaderType* target = vector ? types.Vector(types.U32(), vector->size()) : types.U32();
  ProgramBuilder& builder = parser_.builder();
  return {target, builder.Create<AstBitcastExpression>(PackedSource{}, target->Build(builder), value.expr)};
}

// For a sole or first operand. kAny lands in the default branch with kNone, because under that
// rule the first operand sets the signedness and only the second one has to move.
ExprWithType SpirvFunctionEmitter::RectifyOperand(const spv::Instruction& instruction, const ExprWithType& operand) {
  switch (SignednessOf(instruction.opcode())) {
    case Signedness::kSigned: return AsSigned(operand);
    case Signedness::kUnsigned: return AsUnsigned(operand);
    default: return operand;
  }
}

// The first operand must already be rectified, since its type is what a kAny opcode follows. For
// OpIAdd of an i32 and a u32 the second operand is bitcast to i32; left alone, the two sides would
// have different types, which the operator does not accept in the output language.
ExprWithType SpirvFunctionEmitter::RectifySecondOperand(const spv::Instruction& instruction, const ExprWithType& first,
                                                        const ExprWithType& second) {
  if (SignednessOf(instruction.opcode()) != Signedness::kAny) return RectifyOperand(instruction, second);
  const ReaderType* scalar = IntegerScalarOf(first.type);
  // A first operand that is neither an integer nor an integer vector gives nothing to follow, so
  // the second one stays as it is.
  if (!scalar) return second;
  return IsInstanceOf<ReaderI32>(scalar) ? AsSigned(second) : AsUnsigned(second);
}

// Undoes what the operand casts did to the type. The given result carries the type the expression
// really has, and this brings it to the type the instruction declares, so that later uses can rely
// on the declared one. For an OpSDiv declared as u32, the operands are cast to i32, the quotient
// is i32, and a bitcast to u32 goes around it.
ExprWithType SpirvFunctionEmitter::CorrectResultSignedness(const spv::Instruction& instruction,
                                                           const ReaderType* first_operand_type,
                                                           const ExprWithType& result) {
  (void)first_operand_type;
  if (!result) return {};
  const ReaderType* wanted = instruction.type_id() ? parser_.ConvertTypeId(instruction.type_id()) : nullptr;
  if (!wanted) return result;
  const ReaderType* have_scalar = IntegerScalarOf(result.type);
  const ReaderType* wanted_scalar = IntegerScalarOf(wanted);
  // With no integer on one side, or the same integer scalar on both, the expression is kept and
  // only relabelled with the declared type, alias included. That covers floats and the bools of
  // comparisons.
  if (!have_scalar || !wanted_scalar || have_scalar == wanted_scalar) return {wanted, result.expr};
  ProgramBuilder& builder = parser_.builder();
  return {wanted, builder.Create<AstBitcastExpression>(PackedSource{}, wanted->Build(builder), result.expr)};
}

// Reads both operands, rectifies the first and then the second against it, applies the operator,
// and casts the result back to the declared type. An operand that fails makes the whole value
// empty.
ExprWithType SpirvFunctionEmitter::BinaryValue(const spv::Instruction& instruction, BinaryOp op,
                                               const ReaderType* result_type) {
  ExprWithType a = ValueOperand(instruction, 0);
  ExprWithType b = ValueOperand(instruction, 1);
  if (!a || !b) return {};
  const ReaderType* first_type = a.type;
  a = RectifyOperand(instruction, a);
  // This must come after the first operand is rectified: it looks at the type of a as it is now,
  // not as the module declared it.
  b = RectifySecondOperand(instruction, a, b);
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const AstExpression* expr = builder.Create<AstBinaryExpression>(source, op, a.expr, b.expr);
  // Integer arithmetic has the type of its operands, and saying so is what lets
  // CorrectResultSignedness see a mismatch; passing the declared type here would hide it and drop
  // the bitcast. A comparison yields bool whatever it compares, and products with matrices have
  // another shape than their first operand, so these take the declared type.
  const bool integer_result = !IsComparison(op) && IntegerScalarOf(a.type) != nullptr;
  return CorrectResultSignedness(instruction, first_type, {integer_result ? a.type : result_type, expr});
}

// Passes every in-operand on as an argument, in the order of the instruction and without any cast.
// It fits opcodes whose operand order and types are those of the builtin; the others need a
// translation of their own.
ExprWithType SpirvFunctionEmitter::BuiltinCall(const spv::Instruction& instruction, std::string_view builtin,
                                               const ReaderType* result_type) {
  ProgramBuilder& builder = parser_.builder();
  ExpressionList arguments;
  for (size_t i = 0; i < instruction.NumInOperands(); ++i) {
    const ExprWithType argument = ValueOperand(instruction, i);
    if (!argument) return {};
    arguments.Push(argument.expr);
  }
  const PackedSource source(parser_.SourceOf(&instruction));
  return {result_type, builder.Create<AstCallExpression>(source, builder.Expr(source, builtin), std::move(arguments))};
}

// The entry point for one instruction. It first asks TranslatePureValue for an expression and
// decides what becomes of it: sunk as a pointer, held back for its single use, or given a name. If
// no expression comes back, the opcode is dispatched to code that emits statements. False means
// that the translation has failed.
bool SpirvFunctionEmitter::TranslateInstruction(const spv::Instruction& instruction) {
  if (!success()) return false;
  const PositionBuiltinRecord& per_vertex = parser_.position_builtin();
  // An id of 0 stands for no such structure. Without the first test, an instruction that has no
  // type, whose type_id is also 0, would match and be refused.
  if (per_vertex.struct_type_id != 0 && instruction.type_id() == per_vertex.struct_type_id) {
    return Fail() << "a value of the per-vertex structure type cannot be translated: " << spv::Disassemble(instruction);
  }
  if (per_vertex.pointer_type_id != 0 && instruction.type_id() == per_vertex.pointer_type_id) {
    return Fail() << "a pointer to the per-vertex structure can only be the variable or an access chain into it: "
                  << spv::Disassemble(instruction);
  }
  const uint32_t id = instruction.result_id();
  // Instructions without a result, such as stores and barriers, have id 0 and go straight to the
  // dispatch below.
  if (ValueDefRecord* record = id ? ValueRecord(id) : nullptr) {
    // A value with any other handling gets no code at its definition, so it counts as translated.
    if (record->handling != ValueHandling::kNormal) return true;
    const ExprWithType pure = TranslatePureValue(instruction);
    if (!success()) return false;
    // Tested a second time because the translation of the value can change the handling of its
    // record. The expression is then dropped and nothing is emitted here.
    if (record->handling != ValueHandling::kNormal) return true;
    if (pure.expr) {
      if (!record->local_part_present) {
        SHC_ICE() << "value %" << id << " has no local part";
        return false;
      }
      if (!pure.type) return Fail() << "the value has no type: " << spv::Disassemble(instruction);
      // A pointer with no index stays a reference: a let of it would read the value instead.
      if (IsInstanceOf<ReaderReference>(pure.type)) {
        SinkPointer(id, pure);
        return success();
      }
      // Holding back moves the expression into its one user, so it is limited to values used
      // exactly once that need neither a variable nor a name. The depth limit stops chains of
      // single-use values from nesting without end: a value beyond it is named, and its user
      // starts again from an identifier. A value with no use is named too.
      if (!record->needs_hoisted_variable && !record->needs_named_let && record->use_count == 1 &&
          pure.expr->depth() <= kMaxInlineDepth) {
        HoldBackSingleUse(id, pure);
        return success();
      }
      return EmitConstDefOrWriteToHoistedVar(instruction, pure);
    }
  }
  if (!success()) return false;
  // No expression and no failure means that the opcode is not a pure value, so it is tried as one
  // that emits code at its own place.
  const uint32_t opcode = instruction.opcode();
  // Both image tests are ranges over the SPIR-V numbering. The opcodes numbered between them,
  // OpImage and the format and order queries, belong to neither and go on to the switch.
  if (opcode >= spv::OpImageQuerySizeLod && opcode <= spv::OpImageQuerySamples) {
    return TranslateImageQuery(instruction);
  }
  if (opcode >= spv::OpImageSampleImplicitLod && opcode <= spv::OpImageWrite) return TranslateImageAccess(instruction);
  if (IsAtomicOpcode(opcode)) return TranslateAtomic(instruction);
  switch (opcode) {
    case spv::OpFunctionCall:
      return EmitFunctionCall(instruction);
    // Loads and copies have results, but TranslatePureValue returns nothing for them, so they
    // arrive here together with the stores.
    case spv::OpLoad:
    case spv::OpStore:
    case spv::OpCopyMemory:
    case spv::OpCopyObject:
      return EmitMemoryInstruction(instruction);
    case spv::OpNop:
    // A phi emits nothing at its own position.
    case spv::OpPhi:
      return true;
    case spv::OpExtInst:
      // TranslatePureValue returns an empty value for an ignored set without reporting a failure;
      // here the instruction is accepted and leaves no trace in the output. For other sets the
      // break leads to the failure at the end.
      if (instruction.NumInOperands() >= 1 &&
          parser_.ignored_imports().count(instruction.GetSingleWordInOperand(0)) != 0) {
        return true;
      }
      break;
    // Both inserts change one part of a copy, which takes a variable and an assignment. They emit
    // statements and so cannot be pure values.
    case spv::OpVectorInsertDynamic:
      return BuildDynamicVectorInsert(instruction);
    case spv::OpCompositeInsert:
      return BuildCompositeInsert(instruction);
    // Built as one expression, yet named or written to its variable at once: it does not pass
    // through the single-use test above, so it is not held back.
    case spv::OpOuterProduct:
      return EmitConstDefOrWriteToHoistedVar(instruction, BuildOuterProduct(instruction));
    case spv::OpIAddCarry:
    case spv::OpISubBorrow:
    case spv::OpUMulExtended:
    case spv::OpSMulExtended:
      return Fail() << "extended arithmetic (add with carry, subtract with borrow, extended multiplication) is not "
                       "supported: "
                    << spv::Disassemble(instruction);
    case spv::OpControlBarrier:
      return TranslateControlBarrier(instruction);
    default:
      break;
  }
  // Also reached by an opcode that TranslatePureValue does know, when it gave up without reporting
  // a failure, for example because an operand came back empty.
  return Fail() << "unhandled instruction with opcode " << opcode << ": " << spv::Disassemble(instruction);
}

// Returns an expression and emits no statement for the opcodes handled in place. An empty result
// has two meanings, told apart by success(): a failure was reported, or the opcode is not one of
// the pure ones and the caller should dispatch it. The tables and switches are tried in turn, and
// the first match decides.
ExprWithType SpirvFunctionEmitter::TranslatePureValue(const spv::Instruction& instruction) {
  if (instruction.result_id() == 0) return {};
  const ReaderType* result_type = nullptr;
  if (instruction.type_id() != 0) {
    result_type = parser_.ConvertTypeId(instruction.type_id());
    // Reported at once, since an empty result alone would be taken for an opcode that is not pure.
    if (!result_type) {
      Fail() << "the result type cannot be converted: " << spv::Disassemble(instruction);
      return {};
    }
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const uint32_t opcode = instruction.opcode();
  for (const BinaryOpcode& entry : kBinaryOpcodes) {
    if (entry.opcode == opcode) return BinaryValue(instruction, entry.op, result_type);
  }
  switch (opcode) {
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpNot:
    case spv::OpLogicalNot: {
      ExprWithType operand = ValueOperand(instruction, 0);
      if (!operand) return {};
      const ReaderType* first_type = operand.type;
      // Matters for OpSNegate, whose operand may be declared u32. Negating 5 becomes a bitcast to
      // i32, the negation -5, and a bitcast back to the declared u32, which reads 4294967291.
      operand = RectifyOperand(instruction, operand);
      const UnaryOp op = opcode == spv::OpNot          ? UnaryOp::kComplement
                         : opcode == spv::OpLogicalNot ? UnaryOp::kNot
                                                       : UnaryOp::kNegation;
      // A unary operator keeps the type of its operand, so the rectified type is passed on, and a
      // cast is added only where the declared type has the other signedness.
      return CorrectResultSignedness(instruction, first_type,
                                     {operand.type, builder.Create<AstUnaryOpExpression>(source, op, operand.expr)});
    }
    default:
      break;
  }
  for (const UnorderedOpcode& entry : kUnorderedOpcodes) {
    if (entry.opcode != opcode) continue;
    const ExprWithType a = ValueOperand(instruction, 0);
    const ExprWithType b = ValueOperand(instruction, 1);
    if (!a || !b) return {};
    // The operands go in unrectified, because these opcodes compare floats only, and in their
    // original order, because the table negates the operator instead of swapping the sides.
    const AstExpression* ordered = builder.Create<AstBinaryExpression>(source, entry.negated, a.expr, b.expr);
    return {result_type, builder.Create<AstUnaryOpExpression>(source, UnaryOp::kNot, ordered)};
  }
  switch (opcode) {
    case spv::OpAny: return BuiltinCall(instruction, "any", result_type);
    case spv::OpAll: return BuiltinCall(instruction, "all", result_type);
    case spv::OpTranspose: return BuiltinCall(instruction, "transpose", result_type);
    case spv::OpIsNan: {
      // The output language has no such builtin: NaN is the one value unequal to itself. The
      // operand is named, so it is read twice.
      const ExprWithType a = ValueOperand(instruction, 0);
      const ExprWithType b = ValueOperand(instruction, 0);
      if (!a || !b) return {};
      return {result_type, builder.Create<AstBinaryExpression>(source, BinaryOp::kNotEqual, a.expr, b.expr)};
    }
    case spv::OpIsInf: {
      // The test is abs(x) > the largest finite float. The comparison is strict, so the largest
      // finite value itself gives false; both infinities give true, and NaN gives false because it
      // compares false with everything.
      const ExprWithType a = ValueOperand(instruction, 0);
      if (!a) return {};
      const AstExpression* magnitude =
          builder.Create<AstCallExpression>(source, builder.Expr(source, "abs"), ExpressionList{a.expr});
      const AstExpression* largest = builder.Create<AstFloatLiteral>(
          source, static_cast<double>(std::numeric_limits<float>::max()), FloatSuffix::kF);
      // The comparison needs the same shape on both sides, so for a vector the limit goes through
      // the vector's constructor, which repeats it in each component. The result is then a vector
      // of bools.
      if (const auto* vector = CastTo<ReaderVector>(a.type->UnwrapAlias())) {
        const auto* target = CastTo<AstIdentifierExpression>(vector->Build(builder));
        if (!target) return {};
        largest = builder.Create<AstCallExpression>(source, target, ExpressionList{largest});
      }
      return {result_type, builder.Create<AstBinaryExpression>(source, BinaryOp::kGreaterThan, magnitude, largest)};
    }
    default:
      break;
  }
  for (const BuiltinOpcode& entry : kBuiltinOpcodes) {
    if (entry.opcode != opcode) continue;
    // The bit field builtins leave the general path here. They must be tested before the last
    // return, since their opcodes are in the same table and would otherwise be translated as plain
    // calls.
    if (entry.builtin == "insertBits") return TranslateBitFieldInsert(instruction);
    if (entry.builtin == "extractBits") return TranslateBitFieldExtract(instruction);
    return TranslateBuiltinOpcode(instruction);
  }
  switch (opcode) {
    case spv::OpFMod:
      return TranslateFloatModulo(instruction, result_type);
    case spv::OpSMod: {
      // The remainder takes the sign of the divisor: r = a % b, moved by b when the signs differ.
      // Both operands are named, so they are read again for each part.
      ExprWithType a = AsSigned(ValueOperand(instruction, 0));
      if (!a) return {};
      const ReaderType* first_type = ValueOperand(instruction, 0).type;
      // Each call builds a new node with newly read operands, so no node appears at two places of
      // the tree. A failed operand gives null, which is caught once for all parts below.
      const auto remainder = [&]() -> const AstExpression* {
        const ExprWithType x = AsSigned(ValueOperand(instruction, 0));
        const ExprWithType y = AsSigned(ValueOperand(instruction, 1));
        if (!x || !y) return nullptr;
        return builder.Create<AstBinaryExpression>(source, BinaryOp::kModulo, x.expr, y.expr);
      };
      const auto divisor = [&]() -> const AstExpression* { return AsSigned(ValueOperand(instruction, 1)).expr; };
      // Takes the shape of the first operand, so for vectors the zero is a vector and the
      // comparisons work component by component.
      const auto zero = [&]() { return parser_.NullValue(a.type); };
      // Four copies of a % b: for the zero test, for the sign test, as the base of the moved
      // value, and as the unmoved result. For -7 and 3 the remainder is -1, the signs differ, and
      // the result is -1 + 3 = 2; for 7 and -3 it is 1 - 3 = -2.
      const AstExpression* r1 = remainder();
      const AstExpression* r2 = remainder();
      const AstExpression* r3 = remainder();
      const AstExpression* r4 = remainder();
      const AstExpression* b1 = divisor();
      const AstExpression* b2 = divisor();
      const AstExpression* z1 = zero();
      const AstExpression* z2 = zero();
      const AstExpression* z3 = zero();
      if (!r1 || !r2 || !r3 || !r4 || !b1 || !b2 || !z1 || !z2 || !z3) return {};
      // An exact division must stay at 0. For 6 and -3 the remainder 0 counts as not negative
      // while the divisor is negative, so the sign test alone would give 0 + -3 = -3.
      const AstExpression* nonzero = builder.Create<AstBinaryExpression>(source, BinaryOp::kNotEqual, r1, z1);
      const AstExpression* signs_differ = builder.Create<AstBinaryExpression>(
          source, BinaryOp::kNotEqual, builder.Create<AstBinaryExpression>(source, BinaryOp::kLessThan, r2, z2),
          builder.Create<AstBinaryExpression>(source, BinaryOp::kLessThan, b1, z3));
      // The operator without short circuit is used because it also accepts vectors of bools, where
      // each component decides for itself.
      const AstExpression* adjust = builder.Create<AstBinaryExpression>(source, BinaryOp::kAnd, nonzero, signs_differ);
      const AstExpression* moved = builder.Create<AstBinaryExpression>(source, BinaryOp::kAdd, r3, b2);
      // The arguments are the value for false, the value for true and the condition: the plain
      // remainder comes first and the moved one second.
      const AstExpression* select = builder.Create<AstCallExpression>(source, builder.Expr(source, "select"),
                                                                      ExpressionList{r4, moved, adjust});
      return CorrectResultSignedness(instruction, first_type, {a.type, select});
    }
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain:
      // A reference that comes back from here is sunk by TranslateInstruction instead of being
      // named.
      return TranslateAccessChain(instruction);
    case spv::OpBitcast: {
      const ExprWithType operand = ValueOperand(instruction, 0);
      if (!operand || !result_type) return {};
      const AstExpression* type = result_type->Build(builder);
      if (!type) return {};
      return {result_type, builder.Create<AstBitcastExpression>(source, type, operand.expr)};
    }
    case spv::OpShiftLeftLogical:
    case spv::OpShiftRightLogical:
    case spv::OpShiftRightArithmetic: {
      ExprWithType a = ValueOperand(instruction, 0);
      // The output language takes only unsigned shift amounts, while SPIR-V allows either
      // signedness, so the amount is cast for all three opcodes.
      const ExprWithType b = AsUnsigned(ValueOperand(instruction, 1));
      if (!a || !b) return {};
      const ReaderType* first_type = a.type;
      // There is one right shift operator, and the type of its left operand selects its meaning:
      // u32 fills with zeros, i32 repeats the sign bit. For 0x80000000 shifted by 4 the logical
      // form gives 0x08000000 and the arithmetic one 0xF8000000. A left shift gives the same bits
      // either way, so its operand is not cast.
      if (opcode == spv::OpShiftRightLogical) a = AsUnsigned(a);
      if (opcode == spv::OpShiftRightArithmetic) a = AsSigned(a);
      const BinaryOp op = opcode == spv::OpShiftLeftLogical ? BinaryOp::kShiftLeft : BinaryOp::kShiftRight;
      return CorrectResultSignedness(instruction, first_type,
                                     {a.type, builder.Create<AstBinaryExpression>(source, op, a.expr, b.expr)});
    }
    case spv::OpVectorExtractDynamic: {
      const ExprWithType vector = ValueOperand(instruction, 0);
      const ExprWithType index = ValueOperand(instruction, 1);
      if (!vector || !index) return {};
      return {result_type, builder.Create<AstIndexAccessorExpression>(source, vector.expr, index.expr)};
    }
    case spv::OpCompositeConstruct: {
      if (!result_type) return {};
      // The constructor is written as a call of the type's name, so the built type has to be an
      // identifier; any other form cannot be a call target and is reported.
      const auto* target = CastTo<AstIdentifierExpression>(result_type->Build(builder));
      if (!target) {
        Fail() << "the constructed type has no form in the output: " << spv::Disassemble(instruction);
        return {};
      }
      bool all_same = instruction.NumInOperands() > 0;
      for (size_t i = 1; all_same && i < instruction.NumInOperands(); ++i) {
        all_same = instruction.GetSingleWordInOperand(i) == instruction.GetSingleWordInOperand(0);
      }
      const bool splat = all_same && IsInstanceOf<ReaderVector>(result_type->UnwrapAlias());
      ExpressionList arguments;
      for (size_t i = 0; i < (splat ? 1 : instruction.NumInOperands()); ++i) {
        const ExprWithType argument = ValueOperand(instruction, i);
        if (!argument) return {};
        arguments.Push(argument.expr);
      }
      return {result_type, builder.Create<AstCallExpression>(source, target, std::move(arguments))};
    }
    case spv::OpCompositeExtract:
      return TranslateCompositeExtract(instruction);
    case spv::OpVectorShuffle:
      return TranslateVectorShuffle(instruction);
    case spv::OpExtInst: {
      if (instruction.NumInOperands() < 2) return {};
      const uint32_t import = instruction.GetSingleWordInOperand(0);
      // Empty without a failure, on purpose: TranslateInstruction then reaches its own test for
      // ignored sets and accepts the instruction.
      if (parser_.ignored_imports().count(import) != 0) return {};
      if (parser_.glsl_std_450_imports().count(import) != 0) return TranslateGlslStd450Instruction(instruction);
      Fail() << "an instruction of an unhandled extended instruction set, import id " << import;
      return {};
    }
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
      return TranslateNumericConversion(instruction);
    case spv::OpUndef: {
      if (!result_type) return {};
      // An undefined value may be anything, so the zero value of the type is a valid choice, and
      // it gives the users an expression to read.
      const AstExpression* null_value = parser_.NullValue(result_type);
      if (!null_value) return {};
      return {result_type, null_value};
    }
    case spv::OpArrayLength:
      return TranslateArrayLength(instruction);
    case spv::OpSelect:
      return TranslateSelect(instruction, result_type);
    default:
      // Not a failure: the caller goes on to the opcodes that emit statements.
      return {};
  }
}

ExprWithType SpirvFunctionEmitter::TranslateSelect(const spv::Instruction& instruction, const ReaderType* result_type) {
  const ExprWithType condition = ValueOperand(instruction, 0);
  const ExprWithType on_true = ValueOperand(instruction, 1);
  const ExprWithType on_false = ValueOperand(instruction, 2);
  if (!condition || !on_true || !on_false) return {};
  const ReaderType* value_type = result_type ? result_type->UnwrapAlias() : nullptr;
  // The select builtin works on scalars and vectors. A selection between pointers, matrices,
  // arrays or structures is reported here instead of producing a call that the output language
  // rejects. The alias is removed for the test only; the result keeps its declared type.
  if (!IsReaderScalar(value_type) && !IsInstanceOf<ReaderVector>(value_type)) {
    Fail() << "only scalars and vectors can be selected: " << spv::Disassemble(instruction);
    return {};
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  // The order is reversed: OpSelect has the condition, the value for true and the value for false,
  // while the builtin takes the value for false first and the condition last.
  return {result_type, builder.Create<AstCallExpression>(source, builder.Expr(source, "select"),
                                                         ExpressionList{on_false.expr, on_true.expr, condition.expr})};
}

ExprWithType SpirvFunctionEmitter::TranslateFloatModulo(const spv::Instruction& instruction,
                                                        const ReaderType* result_type) {
  // x - y * floor(x / y): the result takes the sign of y. Both operands are named.
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const ExprWithType x1 = ValueOperand(instruction, 0);
  const ExprWithType x2 = ValueOperand(instruction, 0);
  const ExprWithType y1 = ValueOperand(instruction, 1);
  const ExprWithType y2 = ValueOperand(instruction, 1);
  if (!x1 || !x2 || !y1 || !y2) return {};
  // For x = -7 and y = 3 the quotient is about -2.33, its floor is -3, the product is -9, and the
  // result is -7 + 9 = 2. The truncating operator would give -1. The quotient uses its own nodes
  // for x and y, apart from those of the product and the difference.
  const AstExpression* quotient = builder.Create<AstBinaryExpression>(source, BinaryOp::kDivide, x2.expr, y2.expr);
  const AstExpression* floored =
      builder.Create<AstCallExpression>(source, builder.Expr(source, "floor"), ExpressionList{quotient});
  const AstExpression* product = builder.Create<AstBinaryExpression>(source, BinaryOp::kMultiply, y1.expr, floored);
  return {result_type, builder.Create<AstBinaryExpression>(source, BinaryOp::kSubtract, x1.expr, product)};
}

// All checks of the operands, scopes and semantics come before the first statement is added, so a
// barrier that is refused leaves nothing behind.
bool SpirvFunctionEmitter::TranslateControlBarrier(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() < 3) return Fail() << "operands are missing: " << spv::Disassemble(instruction);
  const auto constant_value = [this](uint32_t id, uint32_t* value) {
    const spv::Constant* constant = parser_.constants()->GetConstant(id);
    // Only a constant held in exactly one word is accepted, since a scope or a mask is read as a
    // single 32-bit number.
    if (!constant || constant->words.size() != 1) return false;
    *value = constant->words[0];
    return true;
  };
  // The memory scope says nothing more: the output's barriers are all workgroup-wide.
  uint32_t execution = 0, memory = 0, semantics = 0;
  if (!constant_value(instruction.GetSingleWordInOperand(0), &execution) ||
      !constant_value(instruction.GetSingleWordInOperand(1), &memory) ||
      !constant_value(instruction.GetSingleWordInOperand(2), &semantics)) {
    return Fail() << "the scopes and semantics of a barrier must be constants: " << spv::Disassemble(instruction);
  }
  // The memory scope is checked for its range only: the scopes numbered up to invocation pass, and
  // higher ones, such as queue family, are refused.
  if (execution != spv::ScopeWorkgroup || memory > spv::ScopeInvocation) {
    return Fail() << "only workgroup barriers of a known memory scope are supported: " << spv::Disassemble(instruction);
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const auto call = [&](std::string_view name) {
    AddStatement(builder.Create<AstCallStatement>(
        source, builder.Create<AstCallExpression>(source, builder.Expr(source, name), ExpressionList{})));
  };
  // The ordering bits are accepted but select nothing below; only the three memory bits choose a
  // call. Acquire-release with workgroup memory, for example, gives a single workgroupBarrier.
  constexpr uint32_t kKnown = spv::MemorySemanticsAcquire | spv::MemorySemanticsRelease |
                              spv::MemorySemanticsAcquireRelease | spv::MemorySemanticsSequentiallyConsistent |
                              spv::MemorySemanticsWorkgroupMemory | spv::MemorySemanticsUniformMemory |
                              spv::MemorySemanticsImageMemory;
  // An unknown bit is refused instead of dropped, since dropping it would quietly weaken the
  // synchronization that the shader asked for.
  if ((semantics & ~kKnown) != 0) {
    return Fail() << "the barrier's memory semantics are not supported: " << spv::Disassemble(instruction);
  }
  bool any = false;
  // Each memory class adds its own call, so a mask that names all three gives three barriers in a
  // row, in this order.
  if (semantics & spv::MemorySemanticsWorkgroupMemory) {
    call("workgroupBarrier");
    any = true;
  }
  if (semantics & spv::MemorySemanticsUniformMemory) {
    call("storageBarrier");
    any = true;
  }
  if (semantics & spv::MemorySemanticsImageMemory) {
    call("textureBarrier");
    any = true;
  }
  // A barrier of execution only still makes every invocation wait.
  if (!any) call("workgroupBarrier");
  return success();
}

// Component r of the first vector times component c of the second becomes column c, row r. A vec2
// and a vec3 thus give a matrix of three columns with two rows each. The first reading of the
// operands serves the type checks; the factors are read again for each element.
ExprWithType SpirvFunctionEmitter::BuildOuterProduct(const spv::Instruction& instruction) {
  const ExprWithType a = ValueOperand(instruction, 0);
  const ExprWithType b = ValueOperand(instruction, 1);
  if (!a || !b) return {};
  const ReaderType* result_type = parser_.ConvertTypeId(instruction.type_id());
  const auto* a_vector = CastTo<ReaderVector>(a.type->UnwrapAlias());
  const auto* b_vector = CastTo<ReaderVector>(b.type->UnwrapAlias());
  const auto* matrix = CastTo<ReaderMatrix>(result_type ? result_type->UnwrapAlias() : nullptr);
  // The sizes cross over: the second vector gives the number of columns and the first the number
  // of rows. The checks also guard the component letters below, which are taken by row and column
  // number.
  if (!a_vector || !b_vector || !matrix || matrix->element() != a_vector->element() ||
      matrix->element() != b_vector->element() || matrix->columns() != b_vector->size() ||
      matrix->rows() != a_vector->size()) {
    Fail() << "an outer product needs two vectors that match its matrix: " << spv::Disassemble(instruction);
    return {};
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  // The matrix is built from whole columns, so each column needs a vector type with as many
  // components as the matrix has rows.
  const ReaderType* column_type = parser_.type_manager().Vector(matrix->element(), matrix->rows());
  ExpressionList columns;
  for (uint32_t c = 0; c < matrix->columns(); ++c) {
    ExpressionList rows;
    for (uint32_t r = 0; r < matrix->rows(); ++r) {
      // Each factor is its own node: the operands are named, so reading them again is cheap.
      const ExprWithType left = ValueOperand(instruction, 0);
      const ExprWithType right = ValueOperand(instruction, 1);
      if (!left || !right) return {};
      rows.Push(builder.Create<AstBinaryExpression>(
          source, BinaryOp::kMultiply, SwizzleMember(left.expr, kComponentLetters.substr(r, 1)),
          SwizzleMember(right.expr, kComponentLetters.substr(c, 1))));
    }
    // Built anew for every column, since each constructor call takes its own type node.
    const auto* column = CastTo<AstIdentifierExpression>(column_type->Build(builder));
    if (!column) return {};
    columns.Push(builder.Create<AstCallExpression>(source, column, std::move(rows)));
  }
  const auto* target = CastTo<AstIdentifierExpression>(result_type->Build(builder));
  if (!target) return {};
  return {result_type, builder.Create<AstCallExpression>(source, target, std::move(columns))};
}

// Copies the vector into a variable, overwrites one component by index, and makes the result
// available under its own name. The operands are read before any statement is added. A result with
// a hoisted variable uses that as the copy; any other gets a variable of its own and a constant
// definition after it.
bool SpirvFunctionEmitter::BuildDynamicVectorInsert(const spv::Instruction& instruction) {
  const ExprWithType vector = ValueOperand(instruction, 0);
  const ExprWithType component = ValueOperand(instruction, 1);
  const ExprWithType index = ValueOperand(instruction, 2);
  if (!vector || !component || !index) return false;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const std::string& name = parser_.namer().NameOf(instruction.result_id());
  std::string target = name;
  // True means that the result has a hoisted variable and that the vector has just been assigned
  // to it, so only the component is still to be written.
  const bool hoisted = AssignToHoistedVariable(instruction, vector);
  if (!hoisted) {
    // The result's own name is kept for the constant definition at the end, so the working
    // variable needs another one derived from it.
    target = parser_.namer().MakeDerivedName(name);
    const AstVar* variable = builder.Create<AstVar>(source, builder.Ident(source, target), nullptr, nullptr, nullptr,
                                                    vector.expr, AttributeList{});
    AddStatement(builder.Create<AstVariableDeclStatement>(source, variable));
  }
  AddStatement(builder.Create<AstAssignmentStatement>(
      source, builder.Create<AstIndexAccessorExpression>(source, builder.Expr(source, target), index.expr),
      component.expr));
  // The hoisted variable already bears the result's name and holds the finished value, so a
  // definition would declare it twice.
  if (hoisted) return success();
  return EmitConstDefinition(instruction, {vector.type, builder.Expr(source, target)});
}

// Works like the dynamic insert, with two differences: the inserted object is the first operand
// and the composite the second, and the place is a path of literal indices instead of one computed
// index.
bool SpirvFunctionEmitter::BuildCompositeInsert(const spv::Instruction& instruction) {
  const ExprWithType object = ValueOperand(instruction, 0);
  const ExprWithType composite = ValueOperand(instruction, 1);
  if (!object || !composite) return false;
  const spv::Instruction* composite_definition = parser_.def_use()->GetDef(instruction.GetSingleWordInOperand(1));
  // The id of the SPIR-V type goes along with the converted type, because the walk over the
  // indices is given both.
  const uint32_t composite_type_id = composite_definition ? composite_definition->type_id() : 0;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const std::string& name = parser_.namer().NameOf(instruction.result_id());
  std::string target = name;
  const bool hoisted = AssignToHoistedVariable(instruction, composite);
  if (!hoisted) {
    target = parser_.namer().MakeDerivedName(name);
    const AstVar* variable = builder.Create<AstVar>(source, builder.Ident(source, target), nullptr, nullptr, nullptr,
                                                    composite.expr, AttributeList{});
    AddStatement(builder.Create<AstVariableDeclStatement>(source, variable));
  }
  // The walk starts from the variable and not from the composite operand, so the path it returns
  // can be assigned to. The 2 is the position of the first index, after the object and the
  // composite.
  const ExprWithType place =
      WalkCompositeIndices(instruction, {composite.type, builder.Expr(source, target)}, composite_type_id, 2);
  if (!place) return false;
  AddStatement(builder.Create<AstAssignmentStatement>(source, place.expr, object.expr));
  if (hoisted) return success();
  // Fixes the finished value under the result's name; later uses read that and not the working
  // variable.
  return EmitConstDefinition(instruction, {composite.type, builder.Expr(source, target)});
}

// Operand 0 is the callee and the arguments follow. Images and samplers are passed by the name of
// their declaration, everything else by its expression. The call is emitted at its own place in
// either case, as a statement or as a named result.
bool SpirvFunctionEmitter::EmitFunctionCall(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() == 0) return Fail() << "a call without a callee: " << spv::Disassemble(instruction);
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const uint32_t callee = instruction.GetSingleWordInOperand(0);
  // An entry point's own function is declared under its inner name.
  std::string callee_name = parser_.namer().NameOf(callee);
  if (const auto found = parser_.entry_points().find(callee);
      found != parser_.entry_points().end() && !found->second.empty()) {
    callee_name = found->second.front().inner_name;
  }
  ExpressionList arguments;
  for (size_t i = 1; i < instruction.NumInOperands(); ++i) {
    const uint32_t argument_id = instruction.GetSingleWordInOperand(i);
    // Such an argument is replaced by the module declaration it can be traced to, and the name of
    // that declaration is what the call receives.
    if (HandlingOf(argument_id) == ValueHandling::kOpaqueHandle) {
      const spv::Instruction* definition = parser_.def_use()->GetDef(argument_id);
      const spv::Type* type = definition ? parser_.types()->GetType(definition->type_id()) : nullptr;
      while (type && type->kind == spv::TypeKind::kPointer) type = parser_.types()->GetType(type->element_type_id);
      // Anything that is not a sampler counts as an image, and this tells the search which kind of
      // declaration to look for. A type that cannot be found counts as a sampler.
      const bool image = type && type->kind != spv::TypeKind::kSampler;
      const spv::Instruction* declaration = parser_.HandleDeclarationOf(argument_id, image);
      if (!declaration) return Fail() << "no declaration was found for the image or sampler argument %" << argument_id;
      arguments.Push(builder.Expr(source, parser_.namer().NameOf(declaration->result_id())));
      continue;
    }
    // OperandExpression and not ValueOperand, because the reference type has to survive: the next
    // step needs it to see that an address must be taken for a pointer parameter.
    ExprWithType argument = OperandExpression(instruction, i);
    if (const spv::Instruction* definition = parser_.def_use()->GetDef(argument_id)) {
      argument = AddressOfIfNeeded(argument, *definition);
    }
    if (!argument) return false;
    arguments.Push(argument.expr);
  }
  const AstCallExpression* call =
      builder.Create<AstCallExpression>(source, builder.Expr(source, callee_name), std::move(arguments));
  const ReaderType* result_type = parser_.ConvertTypeId(instruction.type_id());
  if (!result_type) return Fail() << "the result type of the call cannot be converted: " << spv::Disassemble(instruction);
  // A void call has no value to name, so it becomes a statement of its own.
  if (IsInstanceOf<ReaderVoid>(result_type)) {
    AddStatement(builder.Create<AstCallStatement>(source, call));
    return success();
  }
  // Named even for a single use or none. A call can have side effects, and holding it back would
  // move it past the statements that follow, or lose it.
  return EmitConstDefOrWriteToHoistedVar(instruction, {result_type, call});
}

// Builds object.letters with a new identifier each time. One letter selects a component, as the
// outer product does. The node carries no source position.
const AstExpression* SpirvFunctionEmitter::SwizzleMember(const AstExpression* object, std::string_view letters) {
  ProgramBuilder& builder = parser_.builder();
  return builder.Create<AstMemberAccessorExpression>(PackedSource{}, object, builder.Ident(PackedSource{}, letters));
}

}  // namespace shc
