// Type conversion: SPIR-V types into reader types, with the struct and alias declarations of the
// output program made in module order.
#include <string>
#include <utility>
#include <vector>

#include "shader_compiler/spirv_reader/parser.h"

namespace shc {

// Turns SPIR-V type ids into reader types, adding declarations to the output module on the way.
// ConvertModuleTypes drives the whole module; ConvertTypeId serves one id from the cache or passes
// it to ConvertTypeOnce, which comes back to ConvertTypeId for the types nested inside. Converting
// a struct fills shared records (the position built-in, the buffer-block structs) that pointer
// conversion reads, so a pointee is converted before its pointer is classified. A failure clears
// success_ and stops later conversions. A null result while success_ still holds is no error in
// itself: a struct with only built-ins gives one.
const ReaderType* SpirvReaderParser::ConvertTypeId(uint32_t type_id, uint8_t pointer_form) {
  if (!success_) return nullptr;
  if (!types_) {
    Fail() << "a type conversion was asked for before the SPIR-V module was built";
    return nullptr;
  }
  const spv::Type* type = types_->GetType(type_id);
  if (!type) {
    Fail() << "the id is not a SPIR-V type: " << type_id;
    return nullptr;
  }
  // Handled before the cache lookup because the cache is keyed by id alone and holds the plain
  // pointer form; a reference stored there would be handed to callers asking for form 0.
  if (pointer_form == 1 && type->kind == spv::TypeKind::kPointer) {
    // The reference form of a pointer type: what an access chain or a variable names.
    const auto* pointer = CastTo<ReaderPointer>(ConvertTypeId(type_id, 0));
    if (!pointer) return nullptr;
    // For storage the access depends on the store type, so it is worked out per variable type;
    // references in the other address spaces are made read-write.
    const Access access = pointer->address_space() == AddressSpace::kStorage
                              ? VariableAccess(pointer->store_type(), pointer->address_space())
                              : Access::kReadWrite;
    return type_manager_.Reference(pointer->address_space(), pointer->store_type(), access);
  }
  // Null results are never stored, so a struct with only built-ins is walked again on each
  // request. That repeats no declaration, since ConvertStructType returns before it adds one.
  if (const auto found = converted_types_.find(type_id); found != converted_types_.end()) return found->second;
  // Words nobody validated may nest a type in itself.
  if (!types_in_conversion_.insert(type_id).second) {
    Fail() << "the type contains itself: " << DescribeTypeId(type_id);
    return nullptr;
  }
  const ReaderType* result = ConvertTypeOnce(*type, pointer_form);
  types_in_conversion_.erase(type_id);
  // Types nest as deep as the module likes; everything that walks them (building their type
  // expressions, constants of them, the resolver) walks them recursively.
  if (result && success_ && result->depth() > kMaxTypeNesting) {
    Fail() << "types nest more than " << kMaxTypeNesting << " deep: " << DescribeTypeId(type_id);
    return nullptr;
  }
  if (result && success_) converted_types_[type_id] = result;
  return success_ ? result : nullptr;
}

// Does the uncached conversion of one type, chosen by its kind. Element and pointee types go
// through ConvertTypeId rather than straight back here, which keeps the cache and the
// self-containment check in force at every level.
const ReaderType* SpirvReaderParser::ConvertTypeOnce(const spv::Type& type_record, uint8_t pointer_form) {
  const spv::Type* type = &type_record;
  const uint32_t type_id = type->id;
  const ReaderType* result = nullptr;
  switch (type->kind) {
    case spv::TypeKind::kVoid: result = type_manager_.Void(); break;
    case spv::TypeKind::kBool: result = type_manager_.Bool(); break;
    case spv::TypeKind::kInteger:
      if (type->width != 32) {
        Fail() << "only 32-bit integer types are supported: " << DescribeTypeId(type_id);
        return nullptr;
      }
      result = type->is_signed ? type_manager_.I32() : type_manager_.U32();
      break;
    case spv::TypeKind::kFloat:
      if (type->width != 32) {
        Fail() << "only 32-bit float types are supported: " << DescribeTypeId(type_id);
        return nullptr;
      }
      result = type_manager_.F32();
      break;
    case spv::TypeKind::kVector: {
      const ReaderType* element = ConvertTypeId(type->element_type_id);
      if (!element) return nullptr;
      result = type_manager_.Vector(element, type->count);
      break;
    }
    case spv::TypeKind::kMatrix: {
      // The matrix record names its column vector type, so the scalar is two steps down. A matrix
      // of 3 columns with 2 rows has type->count 3 and column->count 2.
      const spv::Type* column = types_->GetType(type->element_type_id);
      const ReaderType* element = column ? ConvertTypeId(column->element_type_id) : nullptr;
      if (!element) {
        // A nested conversion may already have reported its own error; this message is added only
        // when none was.
        if (success_) Fail() << "the matrix's column type is not a vector: " << DescribeTypeId(type_id);
        return nullptr;
      }
      result = type_manager_.Matrix(element, type->count, column->count);
      break;
    }
    case spv::TypeKind::kImage:
    case spv::TypeKind::kSampler:
    case spv::TypeKind::kSampledImage:
    case spv::TypeKind::kOpaque:
    // These kinds carry just their id forward, so a module that declares them still converts.
    case spv::TypeKind::kFunction: result = type_manager_.Opaque(type_id); break;
    case spv::TypeKind::kArray:
    case spv::TypeKind::kRuntimeArray: {
      const ReaderType* element = ConvertTypeId(type->element_type_id);
      if (!element) return nullptr;
      // A count of 0 stands for a runtime array, which skips the length lookup below.
      uint32_t count = 0;
      if (type->kind == spv::TypeKind::kArray) {
        const spv::Constant* length = constants_->GetConstant(type->length_id);
        if (!length || length->width == 0) {
          Fail() << "the length of an array must be a constant integer, not a specialization constant: "
                 << DescribeTypeId(type_id);
          return nullptr;
        }
        const uint64_t value = length->ZeroExtended();
        // A fixed length of 0 would look like a runtime array to Array(). The upper bound matters
        // for 64-bit constants: 4294967296 would become 0 in the cast below.
        if (value == 0 || value > UINT32_MAX) {
          Fail() << "array length " << value << " is out of range: " << DescribeTypeId(type_id);
          return nullptr;
        }
        count = static_cast<uint32_t>(value);
      }
      uint32_t stride = 0;
      if (!ReadArrayStride(*type, &stride)) return nullptr;
      // The stride is part of the array type itself; MakeArrayAlias then decides whether the type
      // also needs a declared name.
      result = MakeArrayAlias(type_id, *type, type_manager_.Array(element, count, stride));
      break;
    }
    case spv::TypeKind::kStruct: result = ConvertStructType(type_id); break;
    case spv::TypeKind::kPointer: {
      // The pointee has to come first: converting a struct is what sets struct_type_id and fills
      // buffer_block_structs_, and both are read below.
      const ReaderType* store = ConvertTypeId(type->element_type_id, pointer_form);
      if (!success_) return nullptr;
      // Keeps the first pointer to the struct that holds the position built-in; later pointers to
      // it leave the record alone. The test against 0 stops an unset record from matching. This
      // must run before the null return below, because a struct with only built-ins yields a null
      // store type and its pointer would go unrecorded.
      if (type->element_type_id == position_builtin_.struct_type_id && position_builtin_.struct_type_id != 0 &&
          position_builtin_.pointer_type_id == 0) {
        position_builtin_.pointer_type_id = type_id;
        position_builtin_.storage_class = type->storage_class;
      }
      // A pointer to a struct that has only built-ins has no type of its own.
      if (!store) return nullptr;
      AddressSpace space = enum_converter_.ToAddressSpace(type->storage_class);
      if (!success_) return nullptr;
      // A struct decorated BufferBlock is a storage buffer although its pointer says Uniform, so
      // the decoration overrides the storage class.
      if (space == AddressSpace::kUniform && buffer_block_structs_.count(type->element_type_id)) {
        space = AddressSpace::kStorage;
      }
      result = type_manager_.Pointer(space, store);
      break;
    }
    case spv::TypeKind::kOther:
    default:
      Fail() << "the SPIR-V type is not handled: " << type_id << ": " << DescribeTypeId(type_id);
      return nullptr;
  }
  return result;
}

// Converts a struct in three stages: it checks the struct's own decorations, converts each member
// while setting built-ins aside, then names and declares what is left. Returns null without
// failing when every member is a built-in.
const ReaderType* SpirvReaderParser::ConvertStructType(uint32_t struct_id) {
  if (!success_) return nullptr;
  const spv::Instruction* definition = def_use_->GetDef(struct_id);
  const std::vector<spv::DecorationRecord>& decorations = decorations_->DecorationsOf(struct_id);
  if (decorations.size() == 1) {
    const uint32_t decoration = decorations[0].decoration;
    if (decoration == spv::DecorationBufferBlock) {
      // Remembered for the pointer case of ConvertTypeOnce, which moves such structs to the
      // storage address space.
      buffer_block_structs_.insert(struct_id);
    } else if (decoration != spv::DecorationBlock) {
      Fail() << "struct with ID " << struct_id << " has unrecognized decoration " << decoration;
    }
  } else if (decorations.size() > 1) {
    Fail() << "struct with ID " << struct_id << " has more than one decoration; the reader takes one at most: "
           << decorations.size() << " decorations";
    return nullptr;
  }
  if (!success_) return nullptr;

  // Each in-operand of the struct instruction is one member's type id, so the operand index is
  // also the member index.
  const size_t member_count = definition ? definition->NumInOperands() : 0;
  if (member_count == 0) {
    Fail() << "a struct must have at least one member; the output language has no empty struct: "
           << (definition ? spv::Disassemble(*definition) : DescribeTypeId(struct_id));
    return nullptr;
  }
  const Source source = SourceOf(definition);
  std::vector<const ReaderType*> member_types;
  StructMemberList members;
  uint32_t read_only_members = 0;
  for (uint32_t i = 0; i < member_count; ++i) {
    const uint32_t member_type_id = definition->GetSingleWordInOperand(i);
    const ReaderType* member_type = ConvertTypeId(member_type_id);
    // The inner type may have come back null without an error, for instance a nested struct with
    // only built-ins. That has no place as a member, so it becomes a failure here.
    if (!member_type) {
      if (success_) Fail() << "member " << i << " of struct " << struct_id << " has a type without a form here";
      return nullptr;
    }
    // Built-in members are recorded here too, though they are left out of the declaration. Indices
    // into the reader type therefore match the SPIR-V member indices, while positions in the
    // declared struct may not.
    member_types.push_back(member_type);
    const std::vector<spv::DecorationRecord>& member_decorations = decorations_->MemberDecorationsOf(struct_id, i);
    bool builtin = false;
    for (const spv::DecorationRecord& decoration : member_decorations) {
      // A BuiltIn decoration without its operand is not taken as a built-in; it falls through to
      // MemberDecorationAttributes, which rejects it.
      if (decoration.decoration != spv::DecorationBuiltIn || decoration.operands.empty()) continue;
      builtin = true;
      switch (decoration.operands[0]) {
        case spv::BuiltInPosition:
          position_builtin_.struct_type_id = struct_id;
          position_builtin_.position_member_index = i;
          position_builtin_.position_member_type_id = member_type_id;
          break;
        case spv::BuiltInPointSize: position_builtin_.point_size_member_index = i; break;
        case spv::BuiltInClipDistance:
        // Clip and cull distances are accepted and dropped: no record is kept of them, and the
        // member is left out of the declaration.
        case spv::BuiltInCullDistance: break;
        default: Fail() << "unrecognized builtin " << decoration.operands[0]; return nullptr;
      }
    }
    // Skips the declaration, the remaining decorations and the read-only count for this member.
    if (builtin) continue;
    AttributeList attributes;
    for (const spv::DecorationRecord& decoration : member_decorations) {
      switch (decoration.decoration) {
        case spv::DecorationNoPerspective:
        case spv::DecorationFlat:
        case spv::DecorationCentroid:
        case spv::DecorationSample:
        case spv::DecorationLocation: continue;  // pipeline interface only
        case spv::DecorationNonWritable: ++read_only_members; continue;
        default: break;
      }
      // Rebuilds the flat word form that MemberDecorationAttributes expects, decoration first and
      // operands after. An Offset of 16 becomes {Offset, 16}, which is why that method checks for
      // a size of 2.
      std::vector<uint32_t> words = {decoration.decoration};
      words.insert(words.end(), decoration.operands.begin(), decoration.operands.end());
      const AttributeList converted = MemberDecorationAttributes(struct_id, i, member_type, words);
      if (!success_) return nullptr;
      for (const AstAttribute* attribute : converted) attributes.Push(attribute);
    }
    const AstExpression* ast_type = member_type->Build(builder_);
    if (!ast_type) {
      Fail() << "member " << i << " of struct " << struct_id << " has a type the output cannot name: "
             << DescribeTypeId(member_type_id);
      return nullptr;
    }
    const std::string member_name = namer_.MemberName(struct_id, i);
    members.Push(builder_.Create<AstStructMember>(source, builder_.Ident(source, member_name), ast_type,
                                                  std::move(attributes)));
  }
  // success_ stays true here, so callers must tell this null from a failure.
  if (members.empty()) return nullptr;  // only built-ins: the position variable stands for it

  // The suggestion has to precede NameOf, which settles the name used for the declaration, the
  // lookup tables and the reader type alike.
  namer_.SuggestName(struct_id, "S");
  const std::string name = namer_.NameOf(struct_id);
  builder_.Symbols().RegisterSymbol(name);
  const AstStruct* declaration =
      builder_.Create<AstStruct>(source, builder_.Ident(source, name), std::move(members), AttributeList{});
  // Compared with the full member count, built-ins included, so a single writable or built-in
  // member keeps the struct out of the set. With 3 members, 2 marked NonWritable are not enough.
  if (read_only_members == member_count) read_only_structs_.insert(name);
  builder_.Module().AddTypeDecl(declaration);
  struct_id_by_name_[name] = struct_id;
  return type_manager_.Struct(name, std::move(member_types));
}

// Translates one member decoration into zero or more attributes. An empty list is a normal answer
// for decorations that need no output, so callers have to check success_ to see a failure.
AttributeList SpirvReaderParser::MemberDecorationAttributes(uint32_t struct_id, uint32_t member_index,
                                                            const ReaderType* member_type,
                                                            const std::vector<uint32_t>& decoration) {
  AttributeList attributes;
  if (decoration.empty()) {
    Fail() << "malformed SPIR-V decoration: it's empty";
    return attributes;
  }
  switch (decoration[0]) {
    case spv::DecorationRelaxedPrecision:
    case spv::DecorationColMajor:
    case spv::DecorationNonWritable:
    case spv::DecorationNonReadable: return attributes;
    case spv::DecorationRowMajor:
      Fail() << "row-major matrices have no form in the output language: can't translate member " << member_index
             << " of " << DescribeTypeId(struct_id);
      return attributes;
    case spv::DecorationMatrixStride: {
      if (decoration.size() != 2) {
        Fail() << "malformed MatrixStride decoration: expected 1 literal operand, has " << decoration.size() - 1
               << ": member " << member_index << " of " << DescribeTypeId(struct_id);
        return attributes;
      }
      // The stride may be set on a member that is an array of matrices, at any nesting, so aliases
      // and arrays are peeled off until the matrix itself is reached.
      const ReaderType* inner = member_type->UnwrapAlias();
      while (const auto* array = CastTo<ReaderArray>(inner)) inner = array->element()->UnwrapAlias();
      const auto* matrix = CastTo<ReaderMatrix>(inner);
      if (!matrix) {
        Fail() << "MatrixStride cannot be applied to type <no-type-info>";
        return attributes;
      }
      const uint32_t stride = decoration[1];
      // Columns of 2 rows are 8 bytes apart; columns of 3 or 4 rows are 16 apart, since a
      // 3-component vector is aligned to 16. A stride of 16 on a 2-row matrix is therefore custom
      // and gets an attribute, while on a 4-row matrix it needs none.
      const uint32_t natural_stride = matrix->rows() == 2 ? 8 : 16;
      if (stride == natural_stride) return attributes;
      // Tests the member's own type, not the peeled one: an array of matrices passes with the
      // natural stride above but cannot carry a custom one.
      if (!IsExactClass<ReaderMatrix>(member_type)) {
        Fail() << "custom matrix strides are not supported on arrays of matrices: member " << member_index << " of "
               << DescribeTypeId(struct_id);
        return attributes;
      }
      attributes.Push(builder_.Create<AstStrideAttribute>(PackedSource{}, stride));
      attributes.Push(
          builder_.Create<AstValidationWaiverAttribute>(PackedSource{}, ValidationWaiverKind::kStructMemberStride));
      return attributes;
    }
    case spv::DecorationOffset:
      if (decoration.size() != 2) {
        Fail() << "malformed Offset decoration: expected 1 literal operand, has " << decoration.size() - 1
               << ": member " << member_index << " of " << DescribeTypeId(struct_id);
        return attributes;
      }
      attributes.Push(builder_.Create<AstMemberOffsetAttribute>(
          PackedSource{}, builder_.Create<AstIntLiteral>(PackedSource{}, int64_t{decoration[1]}, IntSuffix::kNone)));
      return attributes;
    default: break;
  }
  Fail() << "unhandled member decoration: " << decoration[0] << " on member " << member_index << " of "
         << DescribeTypeId(struct_id);
  return attributes;
}

// Leaves 0 in *stride when the array has no ArrayStride, so 0 means "not given" to the callers.
// This is also why an explicit stride of 0 is refused. Any other decoration on the array type
// fails the conversion.
bool SpirvReaderParser::ReadArrayStride(const spv::Type& type, uint32_t* stride) {
  *stride = 0;
  for (const spv::DecorationRecord& decoration : decorations_->DecorationsOf(type.id)) {
    if (decoration.decoration == spv::DecorationArrayStride && decoration.operands.size() == 1) {
      if (decoration.operands[0] == 0) {
        return Fail() << "invalid array type ID " << type.id << ": ArrayStride can't be 0";
      }
      *stride = decoration.operands[0];
      continue;
    }
    return Fail() << "invalid array type ID " << type.id << ": unknown decoration " << decoration.decoration
                  << " with " << decoration.operands.size() + 1 << " total words";
  }
  return true;
}

namespace {

// The spacing of array elements of a scalar or vector type in memory; 0 when the reader does not
// work it out (structures, matrices, arrays).
uint32_t NaturalElementStride(const ReaderType* element) {
  element = element->UnwrapAlias();
  if (IsReaderScalar(element)) return 4;
  if (const auto* vector = CastTo<ReaderVector>(element); vector && IsReaderScalar(vector->element()->UnwrapAlias())) {
    // A 3-component vector fills 12 bytes but is spaced at 16, the same as a 4-component one.
    return vector->size() == 2 ? 8 : 16;
  }
  return 0;
}

}  // namespace

// Gives an array type a named alias where it needs one. Runtime arrays get one always, fixed
// arrays only when decorated; an undecorated fixed array is returned as it came and is written out
// in place.
const ReaderType* SpirvReaderParser::MakeArrayAlias(uint32_t type_id, const spv::Type& type,
                                                    const ReaderType* converted) {
  if (!success_) return nullptr;
  if (type.kind == spv::TypeKind::kRuntimeArray) {
    namer_.SuggestName(type_id, "RTArr");
  } else if (type.kind == spv::TypeKind::kArray) {
    if (decorations_->DecorationsOf(type_id).empty()) return converted;
    namer_.SuggestName(type_id, "Arr");
  } else {
    return converted;
  }
  if (!converted) {
    Fail() << "the array's type could not be converted for its alias: " << type_id;
    return nullptr;
  }
  const AstExpression* ast_type = converted->Build(builder_);
  if (!ast_type) {
    Fail() << "the array's element type has no form in the output: " << DescribeTypeId(type_id);
    return nullptr;
  }
  const std::string name = namer_.NameOf(type_id);
  builder_.Symbols().RegisterSymbol(name);
  const Source source = SourceOf(type.instruction);
  // An element stride other than the natural one (or one the reader cannot tell from the element's
  // type) goes with the alias; the strided array lowering turns it into wrapped elements.
  AttributeList attributes;
  const auto* array = CastTo<ReaderArray>(converted);
  // An f32 array with stride 16 gets the attribute, as its natural spacing is 4; with stride 4 it
  // gets none. For struct, matrix or array elements the natural value is 0, so any given stride is
  // written out.
  if (array && array->stride() != 0 && array->stride() != NaturalElementStride(array->element())) {
    attributes.Push(builder_.Create<AstStrideAttribute>(source, array->stride()));
    attributes.Push(builder_.Create<AstValidationWaiverAttribute>(source, ValidationWaiverKind::kStructMemberStride));
  }
  builder_.Module().AddTypeDecl(
      builder_.Create<AstAlias>(source, builder_.Ident(source, name), ast_type, std::move(attributes)));
  // The result wraps the array, so code that needs the array itself has to call UnwrapAlias first,
  // as the MatrixStride case does.
  return type_manager_.Alias(name, converted);
}

// Runs in three steps whose order matters: collect the structs that buffer variables point to,
// convert the types in module order, then complete the position record from what those conversions
// found.
bool SpirvReaderParser::ConvertModuleTypes() {
  if (!success_) return false;
  for (const auto& instruction : module_->types_values()) {
    if (instruction->opcode() != spv::OpVariable) continue;
    const uint32_t storage_class = instruction->GetSingleWordInOperand(0);
    if (storage_class != spv::StorageClassUniform && storage_class != spv::StorageClassStorageBuffer) continue;
    const spv::Instruction* pointer = def_use_->GetDef(instruction->type_id());
    if (!pointer || pointer->opcode() != spv::OpTypePointer) {
      return Fail() << "the type of a buffer variable must be a pointer: " << spv::Disassemble(*instruction);
    }
    const spv::Instruction* pointee = def_use_->GetDef(pointer->GetSingleWordInOperand(1));
    if (pointee && pointee->opcode() == spv::OpTypeStruct) {
      buffer_store_structs_.insert(pointee->result_id());
    } else {
      // The loop carries on after this failure, but the conversion loop below stops at once
      // because success_ is now false.
      Fail() << "the store type of a buffer variable must be a struct: " << spv::Disassemble(*instruction);
    }
  }
  // By index: the analyses may append to the section.
  for (size_t i = 0; i < module_->types_values().size(); ++i) {
    const spv::Instruction* instruction = module_->types_values()[i].get();
    if (!success_) break;
    // The section also holds constants and variables; instructions without a result id, or whose
    // id is not a type, are passed over.
    if (instruction->result_id() == 0 || !types_->GetType(instruction->result_id())) continue;
    ConvertTypeId(instruction->result_id());
  }
  // Waits until all types are converted, since the struct and the pointer to it are both recorded
  // during that loop. If no pointer to the struct turned up, the storage class is still unset and
  // there is nothing to look for.
  if (success_ && position_builtin_.struct_type_id != 0 && position_builtin_.pointer_to_position_member_type_id == 0 &&
      position_builtin_.storage_class != PositionBuiltinRecord::kNoStorageClass) {
    position_builtin_.pointer_to_position_member_type_id =
        types_->FindPointerToType(position_builtin_.position_member_type_id, position_builtin_.storage_class);
    ConvertTypeId(position_builtin_.pointer_to_position_member_type_id);
  }
  return success_;
}

}  // namespace shc
