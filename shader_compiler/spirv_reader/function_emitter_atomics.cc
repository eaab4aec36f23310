// Atomic instructions. SPIR-V applies them to plain integer memory, the output language only to
// atomic types, so each instruction becomes a call of a body-less stub function that records the
// builtin it stands for; the reader's atomics lowering later makes the memory it reaches atomic and
// calls the builtin itself. The scope and memory-semantics operands are dropped.
#include <string>
#include <vector>

#include "shader_compiler/spirv_reader/function_emitter.h"
#include "shader_compiler/spirv_reader/reader_attributes.h"

namespace shc {

// Declares one stub function for each call and emits the call to it. The arguments become
// parameters p0, p1 and so on, and their expressions become the call's values in the same order.
// An empty argument or a type that cannot be built returns false before the stub joins the module,
// so a caller may pass the result of a failed operand lookup straight in.
bool SpirvFunctionEmitter::EmitAtomicStubCall(const spv::Instruction& instruction, BuiltinFn builtin,
                                              const std::vector<ExprWithType>& arguments) {
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  ParameterList parameters;
  ExpressionList values;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const ExprWithType& argument = arguments[i];
    if (!argument) return false;
    const AstExpression* type = nullptr;
    AttributeList parameter_attributes;
    if (const auto* pointer = CastTo<ReaderPointer>(argument.type)) {
      // The stub reads and writes through the pointer, and it may point into a buffer's member.
      const AstExpression* store = pointer->store_type()->Build(builder);
      if (!store) return false;
      ExpressionList template_arguments;
      template_arguments.Push(builder.Expr(source, AddressSpaceName(pointer->address_space())));
      template_arguments.Push(store);
      // An access mode may be written in a ptr type only for the storage address space, where
      // leaving it out means read-only. A storage pointer therefore gets three template arguments,
      // and a pointer to any other address space gets two.
      if (pointer->address_space() == AddressSpace::kStorage) template_arguments.Push(builder.Expr(source, "read_write"));
      type = builder.Expr(builder.TemplatedIdent(source, "ptr", std::move(template_arguments)));
      parameter_attributes.Push(builder.Create<AstValidationWaiverAttribute>(source, ValidationWaiverKind::kParameter));
      parameter_attributes.Push(
          builder.Create<AstValidationWaiverAttribute>(source, ValidationWaiverKind::kPointerArgumentRoot));
    } else {
      type = argument.type->Build(builder);
    }
    if (!type) return Fail() << "an atomic operand has a type the output cannot name: " << spv::Disassemble(instruction);
    parameters.Push(builder.Create<AstParameter>(source, builder.Ident(source, "p" + std::to_string(i)), type,
                                                 std::move(parameter_attributes)));
    values.Push(argument.expr);
  }
  // An instruction without a result, such as OpAtomicStore, has type id 0. Both type pointers then
  // stay null, the stub declares no return type, and the call is emitted as a statement instead of
  // a value.
  const ReaderType* result_type = instruction.type_id() ? parser_.ConvertTypeId(instruction.type_id()) : nullptr;
  if (instruction.type_id() && !result_type) return false;
  const AstExpression* return_type = result_type ? result_type->Build(builder) : nullptr;
  if (result_type && !return_type) return false;
  AttributeList attributes;
  attributes.Push(builder.Create<AtomicStubAttribute>(source, builtin));
  attributes.Push(builder.Create<AstValidationWaiverAttribute>(source, ValidationWaiverKind::kFunctionWithoutBody));
  // The declaration and the call below use this same string, so they name the same function
  // whatever the namer returns.
  const std::string name = parser_.namer().MakeDerivedName("stub_" + std::string(BuiltinFnName(builtin)));
  builder.Module().AddFunction(builder.Create<AstFunction>(source, builder.Ident(source, name), std::move(parameters),
                                                           return_type, nullptr, std::move(attributes),
                                                           AttributeList{}));
  const auto* call = builder.Create<AstCallExpression>(source, builder.Expr(source, name), std::move(values));
  if (result_type) return EmitConstDefOrWriteToHoistedVar(instruction, {result_type, call});
  AddStatement(builder.Create<AstCallStatement>(source, call));
  return success();
}

// Picks the builtin and orders its arguments. In-operand 0 is the pointer, 1 the scope and 2 the
// semantics, so the value of a one-value instruction is in-operand 3.
bool SpirvFunctionEmitter::TranslateAtomic(const spv::Instruction& instruction) {
  // An operand that names a variable has a reference type, which cannot be passed to a pointer
  // parameter, so its address is taken. An operand that is already a pointer passes through
  // unchanged. A failed lookup gives an empty result, which EmitAtomicStubCall turns into false.
  const auto pointer = [&]() -> ExprWithType {
    const ExprWithType operand = OperandExpression(instruction, 0);
    if (!operand) return {};
    if (const auto* reference = CastTo<ReaderReference>(operand.type)) {
      ProgramBuilder& builder = parser_.builder();
      return {parser_.type_manager().Pointer(reference->address_space(), reference->store_type()),
              builder.Create<AstUnaryOpExpression>(PackedSource{}, UnaryOp::kAddressOf, operand.expr)};
    }
    return operand;
  };
  const auto value = [&](size_t in_operand) { return ValueOperand(instruction, in_operand); };
  // The value 1 of the type the pointer points at.
  const auto one = [&]() -> ExprWithType {
    // Only the type of this pointer is used. The argument list builds its own pointer expression
    // with a separate call.
    const ExprWithType p = pointer();
    const auto* target = p ? CastTo<ReaderPointer>(p.type) : nullptr;
    if (!target) return {};
    const ReaderType* type = target->store_type()->UnwrapAlias();
    ProgramBuilder& builder = parser_.builder();
    // The literal must have the type of the memory it is added to or subtracted from: 1i for an
    // i32 target, 1u otherwise.
    const IntSuffix suffix = IsInstanceOf<ReaderI32>(type) ? IntSuffix::kI : IntSuffix::kU;
    return {type, builder.Create<AstIntLiteral>(PackedSource{}, int64_t{1}, suffix)};
  };
  switch (instruction.opcode()) {
    case spv::OpAtomicLoad: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicLoad, {pointer()});
    case spv::OpAtomicStore: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicStore, {pointer(), value(3)});
    case spv::OpAtomicExchange:
      return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicExchange, {pointer(), value(3)});
    // These carry two semantics operands, one for equal and one for unequal, so the new value
    // moves to in-operand 4 and the comparator is 5.
    case spv::OpAtomicCompareExchange:
    case spv::OpAtomicCompareExchangeWeak:
      // The builtin takes the comparator before the new value.
      return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicCompareExchangeWeak, {pointer(), value(5), value(4)});
    case spv::OpAtomicIIncrement: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicAdd, {pointer(), one()});
    case spv::OpAtomicIDecrement: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicSub, {pointer(), one()});
    case spv::OpAtomicIAdd: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicAdd, {pointer(), value(3)});
    case spv::OpAtomicISub: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicSub, {pointer(), value(3)});
    // The output language has a single min and a single max builtin, which compare according to
    // the type of their operands, so the signed and unsigned forms share a case.
    case spv::OpAtomicSMin:
    case spv::OpAtomicUMin: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicMin, {pointer(), value(3)});
    case spv::OpAtomicSMax:
    case spv::OpAtomicUMax: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicMax, {pointer(), value(3)});
    case spv::OpAtomicAnd: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicAnd, {pointer(), value(3)});
    case spv::OpAtomicOr: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicOr, {pointer(), value(3)});
    case spv::OpAtomicXor: return EmitAtomicStubCall(instruction, BuiltinFn::kAtomicXor, {pointer(), value(3)});
    // Known atomics on flags and floats, for which the output language has no builtin. They fail
    // as the default case does, but with a message that tells them from an unknown opcode.
    case spv::OpAtomicFlagTestAndSet:
    case spv::OpAtomicFlagClear:
    case spv::OpAtomicFMinEXT:
    case spv::OpAtomicFMaxEXT:
    case spv::OpAtomicFAddEXT:
      return Fail() << "unsupported atomic: " << spv::Disassemble(instruction);
    default:
      return Fail() << "unhandled atomic op: " << spv::Disassemble(instruction);
  }
}

}  // namespace shc
