// Value lookup and the memory statements of the function translator: loads, stores, memory copies
// and object copies, with the special built-ins (point size, sample mask) that have no variable
// of the same shape in the output.
#include <bit>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

// Turns ids into expressions of the output program and writes the statements for variables, loads,
// stores and copies. The handling in an id's value record picks the path: normal ids get an
// ordinary expression, while point-size and sample-mask pointers are caught first and treated
// apart. RecordSpecialBuiltins has to mark those variables before a load, store or derived pointer
// asks for their handling. Results written as a let or into a hoisted variable are entered in
// id_types_, and later lookups find them there and use their names.
ValueHandling SpirvFunctionEmitter::HandlingOf(uint32_t id) const {
  const ValueDefRecord* record = GetValueRecord(id);
  return record ? record->handling : ValueHandling::kNormal;
}

// Gives a value record to module-scope variables decorated as point size or as sample-mask input
// or output. Variables with other built-ins get no record here, so HandlingOf reports them as
// kNormal unless something else marks them.
void SpirvFunctionEmitter::RecordSpecialBuiltins() {
  if (!success()) return;
  spv::DecorationAnalysis* decorations = parser_.decorations();
  spv::TypeAnalysis* types = parser_.types();
  for (const auto& instruction : parser_.module()->types_values()) {
    if (instruction->opcode() != spv::OpVariable) continue;
    const uint32_t id = instruction->result_id();
    for (const spv::DecorationRecord& decoration : decorations->DecorationsOf(id)) {
      if (decoration.decoration != spv::DecorationBuiltIn || decoration.operands.empty()) continue;
      const spv::Type* type = types->GetType(instruction->type_id());
      const uint32_t storage_class = type ? type->storage_class : 0;
      ValueHandling handling = ValueHandling::kNormal;
      if (decoration.operands[0] == spv::BuiltInPointSize) {
        handling = ValueHandling::kPointSizePointer;
      } else if (decoration.operands[0] == spv::BuiltInSampleMask && storage_class == spv::StorageClassInput) {
        handling = ValueHandling::kSampleMaskInPointer;
        sample_mask_in_id_ = id;
      } else if (decoration.operands[0] == spv::BuiltInSampleMask && storage_class == spv::StorageClassOutput) {
        handling = ValueHandling::kSampleMaskOutPointer;
        sample_mask_out_id_ = id;
      }
      if (handling == ValueHandling::kNormal) continue;
      auto record = std::make_unique<ValueDefRecord>();
      record->index = value_records_.size();
      record->instruction = instruction.get();
      record->local_part_present = false;
      record->handling = handling;
      // try_emplace leaves a null slot for a new id, and that null is what puts the id on
      // value_ids_; an id that already has a record is not listed twice. The index was read before
      // the slot was made, so a new id arriving when 5 records exist gets index 5.
      if (value_records_.try_emplace(id).first->second == nullptr) value_ids_.push_back(id);
      value_records_[id] = std::move(record);
    }
  }
}

// Works out how a pointer made by an access chain or a copy must be treated, going by its base
// operand. A special base passes its handling on, so copies of copies keep it as long as each
// base's record was marked earlier. Other opcodes give kNormal.
ValueHandling SpirvFunctionEmitter::DerivedPointerHandling(const spv::Instruction& instruction) {
  const uint32_t opcode = instruction.opcode();
  if ((opcode != spv::OpAccessChain && opcode != spv::OpInBoundsAccessChain && opcode != spv::OpCopyObject) ||
      instruction.NumInOperands() == 0) {
    return ValueHandling::kNormal;
  }
  const uint32_t base = instruction.GetSingleWordInOperand(0);
  switch (const ValueHandling handling = HandlingOf(base)) {
    case ValueHandling::kPointSizePointer:
    case ValueHandling::kSampleMaskInPointer:
    case ValueHandling::kSampleMaskOutPointer:
      return handling;
    default:
      break;
  }
  // The point-size member of the per-vertex block.
  const PositionBuiltinRecord& per_vertex = parser_.position_builtin();
  // In operand 0 is the base and in operand 1 the first index. If point_size_member_index is 1, a
  // chain into the block whose first index is the constant 1 becomes a point-size pointer. An
  // index that is no known constant falls through to kNormal. A copy has no index, hence the
  // opcode test.
  if (opcode != spv::OpCopyObject && per_vertex.per_vertex_variable_id != 0 &&
      base == per_vertex.per_vertex_variable_id && instruction.NumInOperands() >= 2) {
    const spv::Constant* index = parser_.constants()->GetConstant(instruction.GetSingleWordInOperand(1));
    if (index && !index->words.empty() && index->ZeroExtended() == per_vertex.point_size_member_index) {
      return ValueHandling::kPointSizePointer;
    }
  }
  return ValueHandling::kNormal;
}

// Writes no statement: the expression waits in the pointer's record, and ValueExpressionFor
// returns it at each use. It has to be a reference, which is tested at lookup and not here.
void SpirvFunctionEmitter::SinkPointer(uint32_t id, const ExprWithType& expr) {
  ValueDefRecord* record = ValueRecord(id);
  if (!record) {
    SHC_ICE() << "pointer %" << id << " sunk without a value record";
    return;
  }
  record->handling = ValueHandling::kSunkPointer;
  record->sunk_expression = expr;
}

// Tries the sources of an expression in a fixed order: special handling, names already written,
// specialization constants, held single-use expressions, constants, undefined values, variables,
// and last the ids defined in blocks that never run. An empty result tells the caller to stop.
ExprWithType SpirvFunctionEmitter::ValueExpressionFor(uint32_t id) {
  if (!success()) return {};
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  SpirvReaderNamer& namer = parser_.namer();
  if (const ValueDefRecord* record = GetValueRecord(id); record && record->handling != ValueHandling::kNormal) {
    switch (record->handling) {
      case ValueHandling::kOpaqueHandle:
        Fail() << "an image, sampler or sampled image cannot be used as a value: id " << id;
        return {};
      case ValueHandling::kPointSizePointer:
        Fail() << "a pointer to the point size cannot be used as a value, only loaded or stored: id " << id;
        return {};
      case ValueHandling::kSampleMaskInPointer:
        Fail() << "a pointer to the sample-mask input cannot be used as a value, only loaded: id " << id;
        return {};
      case ValueHandling::kSunkPointer:
        if (!CastTo<ReaderReference>(record->sunk_expression.type)) {
          SHC_ICE() << "the sunk expression of a pointer is no reference";
        }
        return record->sunk_expression;
      case ValueHandling::kPointSizeValue:
        // EmitStore accepts no point size but 1.0, so a loaded point size can be answered with the
        // literal.
        return {types.F32(), builder.Create<AstFloatLiteral>(PackedSource{}, 1.0, FloatSuffix::kF)};
      case ValueHandling::kSampleMaskOutPointer:
        // The name comes from sample_mask_out_id_ and not from id, because id may be a copy or
        // chain with no declaration of its own.
        return {types.U32(), builder.Expr(PackedSource{}, namer.NameOf(sample_mask_out_id_))};
      case ValueHandling::kNormal:
        break;
    }
  }
  // An id is found here once its let, function variable or hoisted assignment has been written, so
  // definitions must be emitted before their uses.
  if (const auto found = id_types_.find(id); found != id_types_.end()) {
    return {found->second, builder.Expr(PackedSource{}, namer.NameOf(id))};
  }
  spv::DefUse* def_use = parser_.def_use();
  if (parser_.spec_constants().count(id) != 0) {
    const spv::Instruction* definition = def_use->GetDef(id);
    return {parser_.ConvertTypeId(definition->type_id()), builder.Expr(PackedSource{}, namer.NameOf(id))};
  }
  // The expression is copied out before the erase destroys its entry. It is handed out once; a
  // second lookup of the same id goes on to the cases below.
  if (const auto held = single_use_values_.find(id); held != single_use_values_.end()) {
    const ExprWithType expr = held->second;
    single_use_values_.erase(held);
    return expr;
  }
  if (parser_.constants()->GetConstant(id)) return parser_.MakeConstant(id);
  const spv::Instruction* definition = def_use->GetDef(id);
  if (!definition) {
    Fail() << "ID " << id << " has no definition: it cannot be used as a value";
    return {};
  }
  if (definition->opcode() == spv::OpUndef) {
    const ReaderType* type = parser_.ConvertTypeId(definition->type_id());
    const AstExpression* null_value = type ? parser_.NullValue(type) : nullptr;
    return null_value ? ExprWithType{type, null_value} : ExprWithType{};
  }
  if (definition->opcode() == spv::OpVariable) {
    const auto* reference = CastTo<ReaderReference>(parser_.ConvertTypeId(definition->type_id(), 1));
    if (!reference) return {};
    // Address space and access start from the pointer type, but an entry in module_variables()
    // overrides both. The store type comes from the pointer type either way.
    AddressSpace space = reference->address_space();
    Access access = reference->access();
    if (const auto variable = parser_.module_variables().find(id); variable != parser_.module_variables().end()) {
      space = variable->second.address_space;
      access = variable->second.access;
    }
    return {types.Reference(space, reference->store_type(), access), builder.Expr(PackedSource{}, namer.NameOf(id))};
  }
  const spv::Block* block = parser_.module()->BlockOf(definition);
  const SpirvBlockRecord* block_record = block ? GetBlockRecord(block->id()) : nullptr;
  if (block_record && block_record->pos == kNoPosition) {
    // A block that never runs: its values are never read at run time.
    const ReaderType* type = parser_.ConvertTypeId(definition->type_id());
    const AstExpression* null_value = type ? parser_.NullValue(type) : nullptr;
    return null_value ? ExprWithType{type, null_value} : ExprWithType{};
  }
  Fail() << "unhandled expression for ID " << id << " " << spv::Disassemble(*definition);
  return {};
}

// Writes a declaration for each variable in the function body except opaque handles, which cannot
// be used as values. It has to run before the body's loads and stores, since they find these
// variables through id_types_.
bool SpirvFunctionEmitter::EmitFunctionVariables() {
  if (!success()) return false;
  ProgramBuilder& builder = parser_.builder();
  for (const auto& block : function_.blocks()) {
    for (const auto& instruction : block->instructions()) {
      if (instruction->opcode() != spv::OpVariable) continue;
      const uint32_t id = instruction->result_id();
      if (instruction->NumInOperands() == 0 || instruction->GetSingleWordInOperand(0) != spv::StorageClassFunction) {
        return Fail() << "a variable in a function body must be in the Function storage class: "
                      << spv::Disassemble(*instruction);
      }
      if (HandlingOf(id) == ValueHandling::kOpaqueHandle) continue;
      const auto* reference = CastTo<ReaderReference>(parser_.ConvertTypeId(instruction->type_id(), 1));
      if (!reference) {
        if (!success()) return false;
        return Fail() << "the variable's type is no pointer: " << spv::Disassemble(*instruction);
      }
      const AstExpression* initializer = nullptr;
      if (instruction->NumInOperands() >= 2) {
        const ExprWithType value = ValueExpressionFor(instruction->GetSingleWordInOperand(1));
        if (!value) return false;
        initializer = value.expr;
      }
      const AstVar* variable = parser_.MakeVariable(id, AddressSpace::kUndefined, Access::kUndefined,
                                                    reference->store_type(), initializer, AttributeList{});
      if (!variable) return false;
      AddStatement(builder.Create<AstVariableDeclStatement>(PackedSource(parser_.SourceOf(instruction.get())),
                                                            variable));
      // The name stands for memory, so a reference is recorded. With the bare store type, EmitLoad
      // would find neither a pointer nor a reference and would fail.
      id_types_[id] = parser_.type_manager().Reference(AddressSpace::kFunction, reference->store_type(),
                                                      Access::kReadWrite);
    }
  }
  return success();
}

// Returns false and writes nothing when the id needs no hoisted variable, which tells the caller
// to write a let instead. The variable must already be declared under the id's name, since just an
// assignment is added here.
bool SpirvFunctionEmitter::AssignToHoistedVariable(const spv::Instruction& instruction, const ExprWithType& expr) {
  const uint32_t id = instruction.result_id();
  const ValueDefRecord* record = GetValueRecord(id);
  if (!record || !record->needs_hoisted_variable) return false;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  AddStatement(builder.Create<AstAssignmentStatement>(source, builder.Expr(source, parser_.namer().NameOf(id)),
                                                      expr.expr));
  id_types_[id] = expr.type;
  return true;
}

// The let carries no explicit type, so the output takes it from the initializer. The type is
// recorded in id_types_ as well, and from then on the id is used by name.
bool SpirvFunctionEmitter::EmitConstDefinition(const spv::Instruction& instruction, const ExprWithType& expr) {
  if (!expr) return false;
  const uint32_t id = instruction.result_id();
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const std::string& name = parser_.namer().NameOf(id);
  const AstLet* let = builder.Create<AstLet>(source, builder.Ident(source, name), nullptr, expr.expr);
  AddStatement(builder.Create<AstVariableDeclStatement>(source, let));
  id_types_[id] = expr.type;
  return success();
}

bool SpirvFunctionEmitter::EmitConstDefOrWriteToHoistedVar(const spv::Instruction& instruction,
                                                           const ExprWithType& expr) {
  if (!expr) return false;
  // Hoisting is tried first because a let is visible only inside the list that holds it, out of
  // reach for uses elsewhere.
  if (AssignToHoistedVariable(instruction, expr)) return success();
  return EmitConstDefinition(instruction, expr);
}

// Applies the indirection operator to a pointer and gives the result a reference type; an
// expression of another type comes back unchanged. Callers can therefore pass either form, or an
// expression that was dereferenced before.
ExprWithType SpirvFunctionEmitter::Dereference(const ExprWithType& expr) {
  const auto* pointer = CastTo<ReaderPointer>(expr.type);
  if (!pointer) return expr;
  ProgramBuilder& builder = parser_.builder();
  return {parser_.type_manager().Reference(pointer->address_space(), pointer->store_type(), Access::kReadWrite),
          builder.Create<AstUnaryOpExpression>(PackedSource{}, UnaryOp::kIndirection, expr.expr)};
}

// A reference stands for the memory, a SPIR-V pointer for its address. When the instruction's
// result is a pointer, a reference operand gets the address-of operator so that the two agree:
// copying a pointer to a function variable yields &name. Other expressions are returned as they
// are.
ExprWithType SpirvFunctionEmitter::AddressOfIfNeeded(const ExprWithType& expr, const spv::Instruction& instruction) {
  if (!expr) return expr;
  const auto* reference = CastTo<ReaderReference>(expr.type);
  const spv::Type* result_type = parser_.types()->GetType(instruction.type_id());
  if (!reference || !result_type || result_type->kind != spv::TypeKind::kPointer) return expr;
  ProgramBuilder& builder = parser_.builder();
  return {parser_.type_manager().Pointer(reference->address_space(), reference->store_type()),
          builder.Create<AstUnaryOpExpression>(PackedSource{}, UnaryOp::kAddressOf, expr.expr)};
}

ExprWithType SpirvFunctionEmitter::OperandExpression(const spv::Instruction& instruction, size_t in_operand) {
  if (in_operand >= instruction.NumInOperands()) {
    Fail() << "operand " << in_operand << " is missing: " << spv::Disassemble(instruction);
    return {};
  }
  return ValueExpressionFor(instruction.GetSingleWordInOperand(in_operand));
}

// True for a 32-bit float constant whose word is 0x3F800000, the bits of 1.0. A 64-bit constant
// has two words and fails the size test, a 16-bit one fails the width test, and an id that is no
// constant gives false.
bool SpirvFunctionEmitter::IsFloatOne(uint32_t id) {
  const spv::Constant* constant = parser_.constants()->GetConstant(id);
  if (!constant || constant->words.size() != 1) return false;
  const spv::Type* type = parser_.types()->GetType(constant->type_id);
  return type && type->kind == spv::TypeKind::kFloat && type->width == 32 &&
         std::bit_cast<float>(constant->words[0]) == 1.0f;
}

bool SpirvFunctionEmitter::EmitMemoryInstruction(const spv::Instruction& instruction) {
  if (!success()) return false;
  switch (instruction.opcode()) {
    case spv::OpLoad:
      return EmitLoad(instruction);
    case spv::OpStore:
      return EmitStore(instruction);
    case spv::OpCopyMemory: {
      ExprWithType target = OperandExpression(instruction, 0);
      ExprWithType source = OperandExpression(instruction, 1);
      // A failed lookup leaves an empty expression, so this test comes before either operand is
      // dereferenced or assigned.
      if (!success()) return false;
      target = Dereference(target);
      source = Dereference(source);
      ProgramBuilder& builder = parser_.builder();
      AddStatement(builder.Create<AstAssignmentStatement>(PackedSource(parser_.SourceOf(&instruction)), target.expr,
                                                          source.expr));
      return success();
    }
    case spv::OpCopyObject: {
      if (instruction.NumInOperands() == 0) return Fail() << "operand 0 is missing: " << spv::Disassemble(instruction);
      const uint32_t operand = instruction.GetSingleWordInOperand(0);
      const ValueDefRecord* operand_record = GetValueRecord(operand);
      // Copying an id with special handling writes no statement. The result's record takes over
      // the handling, so a load or store through the copy acts as it would through the original.
      // The sunk expression must travel along, because lookups of a sunk pointer return it.
      if (operand_record && operand_record->handling != ValueHandling::kNormal) {
        ValueDefRecord* result = ValueRecord(instruction.result_id());
        if (!result) {
          SHC_ICE() << "copy %" << instruction.result_id() << " has no value record";
          return false;
        }
        result->handling = operand_record->handling;
        result->sunk_expression = operand_record->sunk_expression;
        return true;
      }
      const ExprWithType expr = AddressOfIfNeeded(ValueExpressionFor(operand), instruction);
      if (!expr) return false;
      return EmitConstDefOrWriteToHoistedVar(instruction, expr);
    }
    default:
      return Fail() << "not a memory instruction: " << spv::Disassemble(instruction);
  }
}

bool SpirvFunctionEmitter::EmitLoad(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() == 0) return Fail() << "operand 0 is missing: " << spv::Disassemble(instruction);
  const uint32_t pointer = instruction.GetSingleWordInOperand(0);
  ProgramBuilder& builder = parser_.builder();
  switch (HandlingOf(pointer)) {
    case ValueHandling::kSampleMaskInPointer: {
      // The null value of the i32 type serves as the literal index 0, so the load reads name[0].
      const AstExpression* element0 = parser_.NullValue(parser_.type_manager().I32());
      if (!element0) return false;
      const AstExpression* indexed = builder.Create<AstIndexAccessorExpression>(
          PackedSource{}, builder.Expr(PackedSource{}, parser_.namer().NameOf(sample_mask_in_id_)), element0);
      const ReaderType* loaded = parser_.ConvertTypeId(instruction.type_id());
      if (!loaded) return false;
      // The alias is removed for the test alone; the result keeps the type as converted. Loading
      // the mask as a whole array fails here.
      const ReaderType* scalar = loaded->UnwrapAlias();
      if (!IsInstanceOf<ReaderU32>(scalar) && !IsInstanceOf<ReaderI32>(scalar)) {
        return Fail() << "only the first element of the sample-mask input can be loaded, as an integer: "
                      << spv::Disassemble(instruction);
      }
      return EmitConstDefOrWriteToHoistedVar(instruction, {loaded, indexed});
    }
    case ValueHandling::kPointSizePointer: {
      ValueDefRecord* result = ValueRecord(instruction.result_id());
      if (!result) {
        SHC_ICE() << "load %" << instruction.result_id() << " has no value record";
        return false;
      }
      // Marking the result replaces a statement: later uses of it become the literal 1.0.
      result->handling = ValueHandling::kPointSizeValue;
      return true;
    }
    default:
      break;
  }
  ExprWithType expr = ValueExpressionFor(pointer);
  if (!expr) return false;
  // A let that holds a copied pointer is dereferenced first, so pointers and references share the
  // path below. The result then takes the store type, because a load yields the contents: a
  // reference to f32 gives an f32.
  if (CastTo<ReaderPointer>(expr.type)) expr = Dereference(expr);
  if (const auto* reference = CastTo<ReaderReference>(expr.type)) {
    expr.type = reference->store_type();
  } else {
    return Fail() << "a load needs a pointer or a reference to load from";
  }
  return EmitConstDefOrWriteToHoistedVar(instruction, expr);
}

bool SpirvFunctionEmitter::EmitStore(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() < 2) return Fail() << "operands are missing: " << spv::Disassemble(instruction);
  const uint32_t pointer = instruction.GetSingleWordInOperand(0);
  const uint32_t value = instruction.GetSingleWordInOperand(1);
  const PositionBuiltinRecord& per_vertex = parser_.position_builtin();
  // The comparison is by type id, so it refuses any pointer to the whole block and not just the
  // variable. A pointer to a single member has another type and passes. A pointer_type_id of 0
  // switches the test off.
  if (const spv::Instruction* definition = parser_.def_use()->GetDef(pointer);
      definition && per_vertex.pointer_type_id != 0 && definition->type_id() == per_vertex.pointer_type_id) {
    return Fail() << "storing to the whole per-vertex structure is not supported: " << spv::Disassemble(instruction);
  }
  // The value is looked up before the pointer's handling is known, so a held single-use expression
  // is used up even when a point-size store writes nothing.
  const ExprWithType rhs = ValueExpressionFor(value);
  if (!rhs) return false;
  ProgramBuilder& builder = parser_.builder();
  ExprWithType lhs;
  switch (HandlingOf(pointer)) {
    case ValueHandling::kPointSizePointer:
      // The test is on the constant behind the id, so a value that merely works out to 1.0 at run
      // time is refused. An accepted store needs no statement.
      if (IsFloatOne(value)) return true;
      return Fail() << "the point size can only be given the value 1.0, which is what the output always uses: "
                    << spv::Disassemble(instruction);
    case ValueHandling::kSampleMaskOutPointer: {
      lhs = Dereference(ValueExpressionFor(sample_mask_out_id_));
      if (!lhs) return false;
      const AstExpression* element0 = parser_.NullValue(parser_.type_manager().I32());
      if (!element0) return false;
      lhs.expr = builder.Create<AstIndexAccessorExpression>(PackedSource{}, lhs.expr, element0);
      // The type is peeled to match the indexed expression: a reference gives its store type, then
      // an array gives its element, so a reference to an array of u32 ends as u32. A type that is
      // already scalar stays as it is.
      if (const auto* reference = CastTo<ReaderReference>(lhs.type)) lhs.type = reference->store_type();
      if (const auto* array = CastTo<ReaderArray>(lhs.type ? lhs.type->UnwrapAlias() : nullptr)) {
        lhs.type = array->element();
      }
      if (!lhs.type) {
        SHC_ICE() << "sample mask has no type";
        return false;
      }
      break;
    }
    default:
      lhs = ValueExpressionFor(pointer);
      if (!lhs) return false;
      break;
  }
  // A target that is still a pointer becomes a reference here, since an assignment needs memory on
  // its left side; the sample-mask element passes through unchanged.
  lhs = Dereference(lhs);
  AddStatement(builder.Create<AstAssignmentStatement>(PackedSource(parser_.SourceOf(&instruction)), lhs.expr, rhs.expr));
  return success();
}

}  // namespace shc
