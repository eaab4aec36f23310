// Access chains, vector shuffles, the walk of literal indices into composites and array lengths.
#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

namespace {

// The position of a letter is the component number: 0 gives x and 3 gives w. No letter exists past
// 3, so a number has to be bounded before it is used to pick one.
constexpr std::string_view kComponentLetters = "xyzw";
// SPIR-V writes this literal in a shuffle for a component whose value does not matter.
constexpr uint32_t kUndefinedComponent = 0xFFFFFFFF;

}  // namespace

// Rebuilds a reference type with the address space and access recorded for the value `id`, keeping
// its store type. The type comes back unchanged when the id has no record, when it is not a
// reference, or when the record holds no address space, so callers can pass a type through without
// testing first.
const ReaderType* SpirvFunctionEmitter::AdjustToPointerInfo(uint32_t id, const ReaderType* type) {
  const ValueDefRecord* record = GetValueRecord(id);
  const auto* reference = CastTo<ReaderReference>(type);
  if (!record || !reference || record->pointer_info.address_space == AddressSpace::kUndefined) return type;
  return parser_.type_manager().Reference(record->pointer_info.address_space, reference->store_type(),
                                          record->pointer_info.access);
}

// Turns a chain of indices into one nested accessor expression, wrapping the expression built so
// far once per index. `current` holds that expression and its reference type, while `type_id`
// follows the SPIR-V type it stands for; the two must advance together, because the next index is
// interpreted by `type_id`. The finished expression is recorded through SinkPointer under the
// result id. An empty return is not always a failure: special pointers also return empty, after
// marking their record.
ExprWithType SpirvFunctionEmitter::TranslateAccessChain(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() == 0) {
    Fail() << "an access chain must have at least a base pointer: " << spv::Disassemble(instruction);
    return {};
  }
  const uint32_t result_id = instruction.result_id();
  const uint32_t base_id = instruction.GetSingleWordInOperand(0);
  ValueDefRecord* result = ValueRecord(result_id);
  // A chain that continues a sunk chain walks on from the expression the base stands for; any
  // other special base hands its handling on.
  if (const ValueDefRecord* base = GetValueRecord(base_id);
      base && base->handling != ValueHandling::kNormal && base->handling != ValueHandling::kSunkPointer) {
    // The result takes over both the handling and the sunk expression of its base, so a further
    // chain built on this result meets the same test and keeps the mark. No failure is reported on
    // this path.
    if (result) {
      result->handling = base->handling;
      result->sunk_expression = base->sunk_expression;
    }
    return {};
  }
  spv::DefUse* def_use = parser_.def_use();
  spv::TypeAnalysis* spirv_types = parser_.types();
  ProgramBuilder& builder = parser_.builder();
  SpirvReaderNamer& namer = parser_.namer();
  const PackedSource source(parser_.SourceOf(&instruction));
  const spv::Instruction* base_definition = def_use->GetDef(base_id);
  uint32_t pointer_type_id = base_definition ? base_definition->type_id() : 0;
  // `first` is the in-operand where the walk starts. Operand 0 is the base, so it is 1 unless the
  // per-vertex branch below uses up the member index and moves it to 2.
  size_t first = 1;
  ExprWithType current;

  PositionBuiltinRecord& per_vertex = parser_.position_builtin();
  // The per-vertex structure is not walked as a structure. Its first index must be an integer
  // constant, because the member it names decides which treatment the pointer gets, and that has
  // to be known during translation.
  if (per_vertex.per_vertex_variable_id != 0 && base_id == per_vertex.per_vertex_variable_id) {
    if (instruction.NumInOperands() < 2) {
      Fail() << "an access chain into the per-vertex structure needs the index of its member: "
             << spv::Disassemble(instruction);
      return {};
    }
    const spv::Instruction* index_definition = def_use->GetDef(instruction.GetSingleWordInOperand(1));
    if (!index_definition) {
      Fail() << "the first index of an access chain into the per-vertex structure has no definition: "
             << spv::Disassemble(instruction);
      return {};
    }
    const spv::Constant* index = parser_.constants()->GetConstant(index_definition->result_id());
    if (!index) {
      Fail() << "the first index of an access chain into the per-vertex structure must be a constant: "
             << spv::Disassemble(instruction);
      return {};
    }
    const spv::Type* index_type = spirv_types->GetType(index->type_id);
    if (!index_type || index_type->kind != spv::TypeKind::kInteger) {
      Fail() << "the first index of an access chain into the per-vertex structure must be an integer: "
             << spv::Disassemble(instruction);
      return {};
    }
    const uint64_t member = index->ZeroExtended();
    if (member == per_vertex.position_member_index) {
      uint32_t position_pointer = per_vertex.pointer_to_position_member_type_id;
      if (position_pointer == 0) {
        // The recorded pointer type of the position member can be 0, in which case it is looked up
        // from the member type and the storage class of the structure.
        position_pointer = spirv_types->FindPointerToType(per_vertex.position_member_type_id, per_vertex.storage_class);
      }
      // The base name stands for the position itself here, so the member index adds no accessor.
      // With the indices (position member, 2) the walk starts at operand 2 and yields the z
      // component of that variable. `pointer_type_id` must change as well, or the walk would read
      // the next index against the structure instead of the vector.
      current = {parser_.ConvertTypeId(position_pointer, 1), builder.Expr(source, namer.NameOf(base_id))};
      pointer_type_id = position_pointer;
      first = 2;
    } else if (member == per_vertex.point_size_member_index) {
      // The point size gets a mark in place of an expression. Code that meets this id has to look
      // at its handling, since the returned expression is empty although nothing failed.
      if (result) result->handling = ValueHandling::kPointSizePointer;
      return {};
    } else {
      Fail() << "access chain into member " << member
             << " of the per-vertex structure; only the position and the point size can be reached";
      return {};
    }
  }
  if (!current.expr) {
    current = OperandExpression(instruction, 0);
    if (!current) return {};
    current = Dereference(current);
  }

  // The entries are matched to the in-operands by position, so `constants[i]` belongs to operand
  // `i`. An operand without an integer constant is treated as a dynamic index.
  const std::vector<const spv::Constant*> constants = parser_.constants()->InOperandConstants(instruction);
  const spv::Instruction* pointer_type = def_use->GetDef(pointer_type_id);
  if (!pointer_type || pointer_type->opcode() != spv::OpTypePointer) {
    Fail() << "access chain %" << result_id << " has a base that is not a pointer";
    return {};
  }
  // The storage class is read once from the base and reused at each step, since stepping into a
  // part of an object does not change where the object lives.
  const uint32_t storage_class = pointer_type->GetSingleWordInOperand(0);
  uint32_t type_id = pointer_type->GetSingleWordInOperand(1);
  for (size_t i = first, step = 0; i < instruction.NumInOperands(); ++i, ++step) {
    const uint32_t index_id = instruction.GetSingleWordInOperand(i);
    const spv::Constant* constant = i < constants.size() ? constants[i] : nullptr;
    const spv::Type* constant_type = constant ? spirv_types->GetType(constant->type_id) : nullptr;
    const bool is_constant = constant_type && constant_type->kind == spv::TypeKind::kInteger;
    // Sign extension keeps a negative index negative, so the `value < 0` tests below catch it. The
    // 0 used for a dynamic index is a filler that must not be read without `is_constant`.
    const int64_t value = is_constant ? constant->SignExtended() : 0;
    const spv::Instruction* type = def_use->GetDef(type_id);
    if (!type) {
      Fail() << "access chain %" << result_id << ": the type %" << type_id << " reached at index step " << step
             << " is unknown: " << spv::Disassemble(instruction);
      return {};
    }
    const AstExpression* next = nullptr;
    uint32_t next_type_id = 0;
    switch (type->opcode()) {
      case spv::OpTypeVector: {
        const uint32_t count = type->GetSingleWordInOperand(1);
        next_type_id = type->GetSingleWordInOperand(0);
        // A component chosen at run time cannot be written as a letter, so it becomes an index
        // accessor. No range check is possible here because the value is unknown.
        if (!is_constant) {
          next = builder.Create<AstIndexAccessorExpression>(source, current.expr, OperandExpression(instruction, i).expr);
          break;
        }
        // The sign is tested before the cast, as -1 would otherwise become a huge unsigned number.
        // For a vector of 3 elements, 2 passes and gives z, while 3 is refused although the letter
        // table has an entry for it. An index of 4 or more adds a second message.
        if (value < 0 || static_cast<uint64_t>(value) >= count) {
          Fail() << "access chain %" << result_id << " index %" << index_id << " value " << value
                 << " is out of bounds for a vector of " << count << " elements";
          if (value >= 4) Fail() << "the vector component index " << value << " is beyond the last component, 3";
          return {};
        }
        next = SwizzleMember(current.expr, kComponentLetters.substr(static_cast<size_t>(value), 1));
        break;
      }
      case spv::OpTypeMatrix:
      case spv::OpTypeArray:
      case spv::OpTypeRuntimeArray: {
        // Matrices and both kinds of array accept constant and dynamic indices alike, so the
        // operand expression is used as it is. In-operand 0 of each of these types is the type of
        // one column or element.
        const ExprWithType index = OperandExpression(instruction, i);
        if (!index) return {};
        next = builder.Create<AstIndexAccessorExpression>(source, current.expr, index.expr);
        next_type_id = type->GetSingleWordInOperand(0);
        break;
      }
      case spv::OpTypeStruct: {
        // The members of a structure can differ in type, so without a constant index neither the
        // name to emit nor the type of the next step could be determined.
        if (!is_constant) {
          Fail() << "access chain %" << result_id << " index %" << index_id
                 << " is not a constant, as an index into a structure must be; structure %" << type_id;
          return {};
        }
        const size_t member_count = type->NumInOperands();
        if (value < 0 || static_cast<uint64_t>(value) >= member_count) {
          Fail() << "access chain %" << result_id << " index value " << value
                 << " is out of bounds for the structure %" << type_id << ", which has " << member_count
                 << " members";
          return {};
        }
        const std::string member = namer.MemberName(type_id, static_cast<uint32_t>(value));
        next = builder.Create<AstMemberAccessorExpression>(source, current.expr, builder.Ident(source, member));
        next_type_id = type->GetSingleWordInOperand(static_cast<size_t>(value));
        break;
      }
      default:
        Fail() << "an access chain cannot step into a value of type %" << type_id << ": " << spv::Disassemble(*type);
        return {};
    }
    if (!next) return {};
    // Each intermediate result stays a reference in the storage class of the base. The expression
    // names a place that can be loaded from or stored to, so a plain value type would be wrong for
    // it.
    const ReaderType* next_type =
        parser_.ConvertTypeId(spirv_types->FindPointerToType(next_type_id, storage_class), 1);
    if (!IsInstanceOf<ReaderReference>(next_type)) {
      SHC_ICE() << "the element an access chain reaches has no reference type";
    }
    current = {next_type, next};
    type_id = next_type_id;
  }
  // A chain is sunk when it selected something: either indices were walked, or `first` is 2 and
  // the position member was chosen. A per-vertex chain with just the member index has two
  // operands, so the first test fails (2 < 2) and the second one catches it. A chain with a base
  // alone is not sunk.
  if (first < instruction.NumInOperands() || first == 2) SinkPointer(result_id, current);
  // SinkPointer was given the type found by the walk. Once the recorded address space and access
  // are applied, the type is copied into the sunk expression too, so that users of the record and
  // the caller see the same type.
  current.type = AdjustToPointerInfo(result_id, current.type);
  if (const ValueDefRecord* record = GetValueRecord(result_id);
      record && record->handling == ValueHandling::kSunkPointer) {
    ValueRecord(result_id)->sunk_expression.type = current.type;
  }
  return current;
}

// Groups neighbouring components taken from the same vector into one swizzle and joins the
// swizzles in a constructor call. For two vectors a and b of 4 elements, the literals 0, 1, 5, 2
// give the parts a.xy, b.y and a.z. Because an operand can be read several times this way,
// PlanValueScopes asks for both operands to be named.
ExprWithType SpirvFunctionEmitter::TranslateVectorShuffle(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() < 2) {
    Fail() << "a vector shuffle needs two vectors: " << spv::Disassemble(instruction);
    return {};
  }
  const uint32_t first_id = instruction.GetSingleWordInOperand(0);
  const uint32_t second_id = instruction.GetSingleWordInOperand(1);
  const auto count_of = [this](uint32_t id) -> uint32_t {
    const spv::Instruction* definition = parser_.def_use()->GetDef(id);
    const spv::Type* type = definition ? parser_.types()->GetType(definition->type_id()) : nullptr;
    // A value that is not a vector counts 0 components, so no literal can select from it.
    return type && type->kind == spv::TypeKind::kVector ? type->count : 0;
  };
  const uint32_t first_count = count_of(first_id);
  const uint32_t second_count = count_of(second_id);
  const ReaderType* converted = parser_.ConvertTypeId(instruction.type_id());
  const ReaderType* result_type =
      converted && IsInstanceOf<ReaderVector>(converted->UnwrapAlias()) ? converted : nullptr;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  std::string pending;
  uint32_t current_source = 0;
  InlineVector<const AstExpression*, 8> parts;
  bool flush_failed = false;
  // Emits the letters gathered in `pending` as a swizzle of `current_source`. It has to run before
  // `current_source` changes, or the letters would be applied to the wrong vector. A lambda cannot
  // return from the function around it, hence `flush_failed`, which is tested after each call.
  const auto flush = [&] {
    const ExprWithType vector = ValueExpressionFor(current_source);
    if (!vector) {
      flush_failed = true;
      return;
    }
    parts.Push(builder.Create<AstMemberAccessorExpression>(source, vector.expr, builder.Ident(source, pending)));
  };
  for (size_t i = 2; i < instruction.NumInOperands(); ++i) {
    const uint32_t literal = instruction.GetSingleWordInOperand(i);
    uint32_t from = 0;
    uint32_t component = 0;
    // The literals number the components of both vectors in one sequence. With 3 components in the
    // first vector, literal 2 is its z and literal 4 is component 4 - 3 = 1, the y of the second.
    if (literal < first_count) {
      from = first_id;
      component = literal;
    } else if (literal < first_count + second_count) {
      from = second_id;
      component = literal - first_count;
      if (component > 3) SHC_ICE() << "a shuffle component of the second vector is beyond the last";
    } else if (literal == kUndefinedComponent) {
      // An undefined component may take any value, so x of the first vector is used.
      from = first_id;
      component = 0;
    } else {
      Fail() << "vector shuffle of result %" << instruction.result_id() << " has an invalid index " << literal;
      return {};
    }
    // On the first round `pending` is empty, so the initial source 0 is not flushed. Clearing the
    // letters afterwards keeps them from being emitted again with the next part.
    if (from != current_source && !pending.empty()) {
      flush();
      if (flush_failed) return {};
      pending.clear();
    }
    if (component > 3) {
      SHC_ICE() << "shuffle component > 3";
      component = 3;
    }
    pending += kComponentLetters[component];
    current_source = from;
  }
  if (!pending.empty()) {
    flush();
    if (flush_failed) return {};
  }
  if (parts.empty()) {
    Fail() << "a vector shuffle without components: " << spv::Disassemble(instruction);
    return {};
  }
  // One part already has the right number of components, so no constructor is needed: the literals
  // 3, 2, 1, 0 on a vector of 4 become the single swizzle wzyx.
  if (parts.size() == 1) return {result_type, parts[0]};
  if (!result_type) return {};
  // The type doubles as the function being called, which requires that it is built as an
  // identifier expression.
  const auto* target = CastTo<AstIdentifierExpression>(result_type->Build(builder));
  if (!target) return {};
  ExpressionList arguments;
  for (const AstExpression* part : parts) arguments.Push(part);
  return {result_type, builder.Create<AstCallExpression>(source, target, std::move(arguments))};
}

// Follows literal indices from `first_index` on and wraps `composite` in one accessor per index.
// In contrast to an access chain, the operands are the numbers themselves and not ids, and the
// types reached are value types and not references. For a structure whose second member is a
// vector, the indices 1, 2 select that member and then its z. With no indices left, the composite
// comes back unchanged.
ExprWithType SpirvFunctionEmitter::WalkCompositeIndices(const spv::Instruction& instruction,
                                                        const ExprWithType& composite, uint32_t type_id,
                                                        uint32_t first_index) {
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  spv::DefUse* def_use = parser_.def_use();
  ExprWithType current = composite;
  for (size_t i = first_index, step = 0; i < instruction.NumInOperands(); ++i, ++step) {
    const uint32_t index = instruction.GetSingleWordInOperand(i);
    const spv::Instruction* type = def_use->GetDef(type_id);
    if (!type) {
      Fail() << "composite index walk: type %" << type_id << " reached at index step " << step
             << " is unknown: " << spv::Disassemble(instruction);
      return {};
    }
    const uint32_t opcode = instruction.opcode();
    if (opcode != spv::OpCompositeExtract && opcode != spv::OpCompositeInsert) {
      Fail() << "not a composite extract or insert: " << spv::Disassemble(instruction);
      return {};
    }
    const std::string_view name = opcode == spv::OpCompositeExtract ? "OpCompositeExtract" : "OpCompositeInsert";
    const AstExpression* next = nullptr;
    uint32_t next_type_id = 0;
    switch (type->opcode()) {
      case spv::OpTypeVector: {
        const uint32_t count = type->GetSingleWordInOperand(1);
        // The index is unsigned, so one comparison covers the range. It also keeps the letter
        // lookup within the table for vectors of up to 4 elements.
        if (index >= count) {
          Fail() << name << " %" << instruction.result_id() << " index value " << index
                 << " is out of bounds for a vector of " << count << " elements";
          if (index >= 4) Fail() << "the vector component index " << index << " is beyond the last component, 3";
          return {};
        }
        next = SwizzleMember(current.expr, kComponentLetters.substr(index, 1));
        next_type_id = type->GetSingleWordInOperand(0);
        break;
      }
      case spv::OpTypeMatrix: {
        const uint32_t count = type->GetSingleWordInOperand(1);
        if (index >= count) {
          Fail() << name << " %" << instruction.result_id() << " index value " << index
                 << " is out of bounds for a matrix of " << count << " columns";
          return {};
        }
        if (index >= 4) SHC_ICE() << "a matrix column index " << index << " beyond the last column, 3";
        // Columns cannot be selected by letter, so the index is written as an unsigned literal:
        // column 1 of m becomes m[1u]. The type moves on to the column vector, and a following
        // index then picks a component of it.
        next = builder.Create<AstIndexAccessorExpression>(
            source, current.expr, builder.Create<AstIntLiteral>(source, int64_t{index}, IntSuffix::kU));
        next_type_id = type->GetSingleWordInOperand(0);
        break;
      }
      case spv::OpTypeArray:
        next = builder.Create<AstIndexAccessorExpression>(
            source, current.expr, builder.Create<AstIntLiteral>(source, int64_t{index}, IntSuffix::kU));
        next_type_id = type->GetSingleWordInOperand(0);
        break;
      case spv::OpTypeStruct: {
        const size_t count = type->NumInOperands();
        if (index >= count) {
          Fail() << name << " %" << instruction.result_id() << " index value " << index
                 << " is out of bounds for the structure %" << type_id << ", which has " << count << " members";
          return {};
        }
        next = builder.Create<AstMemberAccessorExpression>(
            source, current.expr, builder.Ident(source, parser_.namer().MemberName(type_id, index)));
        next_type_id = type->GetSingleWordInOperand(index);
        break;
      }
      case spv::OpTypeRuntimeArray:
        Fail() << "can't do " << name << " on a runtime-sized array: " << spv::Disassemble(instruction);
        return {};
      default:
        Fail() << name << " cannot step into type %" << type_id << ": " << spv::Disassemble(*type);
        return {};
    }
    current = {parser_.ConvertTypeId(next_type_id), next};
    type_id = next_type_id;
  }
  return current;
}

// The indices of an extract start at in-operand 1, right after the composite. The walk starts from
// the SPIR-V type of the composite's definition, not from the converted type of its expression,
// because the literal indices are defined by the former.
ExprWithType SpirvFunctionEmitter::TranslateCompositeExtract(const spv::Instruction& instruction) {
  const ExprWithType composite = ValueOperand(instruction, 0);
  if (!composite) return {};
  const spv::Instruction* definition = parser_.def_use()->GetDef(instruction.GetSingleWordInOperand(0));
  const uint32_t type_id = definition ? definition->type_id() : 0;
  return WalkCompositeIndices(instruction, composite, type_id, 1);
}

// Produces `arrayLength(&structure.member)`. The instruction supplies a pointer to the structure
// and the number of the array member, while the built-in wants a pointer to the array, so the
// structure is dereferenced, the member selected and the address taken again, in that order.
ExprWithType SpirvFunctionEmitter::TranslateArrayLength(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() != 2) {
    Fail() << "OpArrayLength needs a structure pointer and a member index: " << spv::Disassemble(instruction);
    return {};
  }
  const uint32_t pointer_id = instruction.GetSingleWordInOperand(0);
  const uint32_t member_index = instruction.GetSingleWordInOperand(1);
  const spv::Instruction* pointer = parser_.def_use()->GetDef(pointer_id);
  const spv::Type* pointer_type = pointer ? parser_.types()->GetType(pointer->type_id()) : nullptr;
  // The pointer's element type is the structure, and its id is what the member name is looked up
  // by.
  const uint32_t struct_id = pointer_type ? pointer_type->element_type_id : 0;
  const std::string member = parser_.namer().MemberName(struct_id, member_index);
  if (member.empty()) {
    Fail() << "the member whose array length is asked for has no name: " << spv::Disassemble(instruction);
    return {};
  }
  ExprWithType structure = ValueExpressionFor(pointer_id);
  if (!structure) return {};
  structure = Dereference(structure);
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const AstExpression* array =
      builder.Create<AstMemberAccessorExpression>(source, structure.expr, builder.Ident(source, member));
  const AstExpression* address = builder.Create<AstUnaryOpExpression>(source, UnaryOp::kAddressOf, array);
  return {parser_.ConvertTypeId(instruction.type_id()),
          builder.Create<AstCallExpression>(source, builder.Expr(source, "arrayLength"), ExpressionList{address})};
}

}  // namespace shc
