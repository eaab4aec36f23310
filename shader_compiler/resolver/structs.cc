// Type declarations: structures with their member layout (offsets, alignments, sizes and the
// @offset, @align and @size attributes), the IO attributes of their members, the atomic members
// and nesting depth they record; and type aliases.

#include <cinttypes>
#include <cstdio>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// Structures take at most this many members (unless a transform waives the limit).
constexpr size_t kMaxStructMembers = 16383;
// Offsets and sizes are added up in 64 bits and checked against this limit before they are
// narrowed to the 32-bit fields of the types. A sum that passes it is therefore reported and not
// silently wrapped.
constexpr uint64_t kMaxByteSize = 0xffffffffull;

// The longest result is "0x", sixteen digits and the terminator, 19 bytes, so the buffer cannot
// truncate it.
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// Integer division drops the remainder after the value is pushed past the next multiple:
// RoundUp(13, 4) is 16 / 4 * 4 = 16, and RoundUp(16, 4) is 19 / 4 * 4 = 16, so a multiple stays
// put. An alignment of 0 would divide by zero, hence the early return.
uint64_t RoundUp(uint64_t value, uint64_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The match is exact, so an abstract integer fails it. Callers have to materialize a literal such
// as 16 first.
bool IsI32OrU32(const ShaderType* type) { return IsExactClass<I32Type>(type) || IsExactClass<U32Type>(type); }

// The constant integer of a value expression, if it has one.
std::optional<int64_t> IntegerValue(const SemanticValueExpression* value) {
  // A null expression, and one whose value is not a scalar, both give no result.
  const auto* scalar = value ? CastTo<ScalarValue>(value->value) : nullptr;
  if (!scalar) return std::nullopt;
  if (scalar->kind() == ScalarKind::kI32) return scalar->I32Value();
  // The result is 64 bits wide so that the upper half of the u32 range stays positive: 4294967295u
  // comes back as 4294967295 and not as -1.
  if (scalar->kind() == ScalarKind::kU32) return int64_t{scalar->U32Value()};
  return std::nullopt;
}

// The type sits in the low bits and the sampling, plus one, from bit 8 up. The added one keeps "no
// sampling given" (0) apart from the first sampling enumerator: type 1 with sampling 0 packs to
// 0x101, type 1 alone to 0x001.
uint32_t PackInterpolation(const Resolver::Interpolation& interpolation) {
  uint32_t packed = static_cast<uint32_t>(interpolation.type);
  if (interpolation.sampling) packed |= (static_cast<uint32_t>(*interpolation.sampling) + 1) << 8;
  return packed;
}

}  // namespace

// Gives back the semantic node recorded for the declaration, a SemanticStruct or, for an alias, a
// SemanticTypeExpression that holds the aliased type. Null means that resolution failed.
const SemanticNode* Resolver::ResolveTypeDeclaration(const AstTypeDecl* declaration) {
  if (const auto* structure = CastTo<AstStruct>(declaration)) return ResolveStruct(structure);
  if (const auto* alias = CastTo<AstAlias>(declaration)) {
    if (!MarkNodeResolved(alias->name())) return nullptr;
    const ShaderType* type = ResolveTypeExpression(alias->type());
    if (!type) return nullptr;
    // The aliased type is resolved before this loop because a stride attribute needs the array's
    // element size and alignment, and may replace the type.
    for (const AstAttribute* attribute : alias->attributes()) {
      if (!MarkNodeResolved(attribute)) return nullptr;
      const auto* stride = CastTo<AstStrideAttribute>(attribute);
      if (!stride) {
        // Internal attributes, the waiver looked up below among them, carry no layout and are
        // passed over.
        if (IsInstanceOf<AstInternalAttribute>(attribute)) continue;
        ReportInvalidAttribute(attribute, "aliases");
        return nullptr;
      }
      // A generated alias of an array keeps the element stride of the program it came from.
      const auto* array = CastTo<ArrayType>(type);
      // Source text cannot use a stride on an alias: without the waiver, or on a type that is not
      // an array, it is reported like an attribute that does not belong here.
      if (!array || !HasValidationWaiver(alias->attributes(), ValidationWaiverKind::kStructMemberStride)) {
        ReportInvalidAttribute(attribute, "aliases");
        return nullptr;
      }
      if (!validator_.ValidateArrayStride(stride, array->element()->Size(), array->element()->Align())) return nullptr;
      // Element and count are kept and the stride alone changes, so the alias names a different
      // array type from the one its type expression resolved to.
      type = MakeArrayType(alias->source(), array->element(), array->count(), stride->stride());
      if (!type) return nullptr;
    }
    // Uses of the alias name find the type through this node.
    SemanticTable& table = builder_->Semantics();
    // The node is made from the type as it stands after the attributes. It refers to the type
    // expression but is stored under the alias itself.
    const auto* node = table.Create<SemanticTypeExpression>(alias->type(), nullptr, type);
    table.Set(alias, node);
    return node;
  }
  // Reached when the declaration is neither a structure nor an alias.
  SHC_ICE() << "unexpected type declaration " << declaration->ClassName();
  AddInternalErrorDiagnostic(std::string("unexpected type declaration ") + declaration->ClassName(),
                             declaration->source());
  return nullptr;
}

// Evaluates the argument of @offset, @align or @size as a constant i32 or u32. The result is empty
// on failure, and range checks are left to the caller. The missing_at position is used for the
// "requires a const-expression" error alone; a wrong type is reported at the attribute.
std::optional<int64_t> Resolver::ResolveLayoutAttributeValue(const AstAttribute* attribute, const AstExpression* argument,
                                                             const Source& missing_at) {
  const std::string name = "@" + std::string(attribute->Name());
  // This string is a named local declared ahead of the scope, because the scope is handed its
  // c_str(). Locals die in reverse order, so the pointer stays valid until the scope has ended.
  const std::string text = name + " value";
  ConstraintScope constraint(expression_constraint_, {EvaluationStage::kConstant, text.c_str()});
  // Materializing turns an abstract literal into a concrete type, so that @align(16) passes the
  // i32 or u32 test below.
  const SemanticValueExpression* value = MaterializeExpression(ResolveValueExpression(argument), nullptr);
  if (!value) return std::nullopt;
  if (!IsI32OrU32(value->type)) {
    AddErrorDiagnostic(name + " must be an i32 or u32 value", attribute->source());
    return std::nullopt;
  }
  const std::optional<int64_t> number = IntegerValue(value);
  if (!number) AddErrorDiagnostic(name + " requires a const-expression", missing_at);
  return number;
}

// On entry start is the end of the previous member, and align and size are those of the type; the
// attributes overwrite them in place. Each of the three has its own output, so their order in the
// source does not matter. Rounding the start up to the alignment is left to ResolveStruct, which
// has both final values.
bool Resolver::ResolveStructMemberAttributes(const AstStructMember* member, const ShaderType* type, uint64_t end,
                                             uint64_t* start, uint64_t* align, uint64_t* size,
                                             StructMemberAttributes* io) {
  const AstAttribute* offset_attribute = nullptr;
  const AstAttribute* layout_attribute = nullptr;  // @align or @size
  for (const AstAttribute* attribute : member->attributes()) {
    if (!MarkNodeResolved(attribute)) return false;
    if (const auto* offset = CastTo<AstMemberOffsetAttribute>(attribute)) {
      const std::optional<int64_t> number =
          ResolveLayoutAttributeValue(attribute, offset->expression(), offset->expression()->source());
      if (!number) return false;
      // The end is that of the previous member without later padding, so a gap may be left but an
      // overlap may not: after a member that covers bytes 0 to 15, @offset(16) is accepted and
      // @offset(12) is refused.
      if (static_cast<uint64_t>(*number) < end) {
        AddErrorDiagnostic("offsets must be in ascending order", attribute->source());
        return false;
      }
      *start = static_cast<uint64_t>(*number);
      offset_attribute = attribute;
    } else if (const auto* a = CastTo<AstMemberAlignAttribute>(attribute)) {
      const std::optional<int64_t> number = ResolveLayoutAttributeValue(attribute, a->expression(), attribute->source());
      if (!number) return false;
      // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8.
      // Zero would pass that test too, so values under 1 are ruled out first.
      if (*number < 1 || (*number & (*number - 1)) != 0) {
        AddErrorDiagnostic("@align value must be a positive, power-of-two integer", attribute->source());
        return false;
      }
      *align = static_cast<uint64_t>(*number);
      layout_attribute = attribute;
    } else if (const auto* s = CastTo<AstMemberSizeAttribute>(attribute)) {
      const std::optional<int64_t> number = ResolveLayoutAttributeValue(attribute, s->expression(), s->expression()->source());
      if (!number) return false;
      if (*number < 1) {
        AddErrorDiagnostic("@size must be a positive integer", attribute->source());
        return false;
      }
      // Here size still holds the type's own size, as the caller has checked for duplicate
      // attributes. @size can add padding after a member but never shrink it.
      if (static_cast<uint64_t>(*number) < *size) {
        StringStream text;
        text << "@size must be at least as big as the type's size (" << *size << ")";
        AddErrorDiagnostic(text.str(), attribute->source());
        return false;
      }
      *size = static_cast<uint64_t>(*number);
      layout_attribute = attribute;
    } else if (const auto* location = CastTo<AstLocationAttribute>(attribute)) {
      io->location = EvaluateLocationAttribute(location);
      if (!io->location) return false;
    } else if (const auto* index = CastTo<AstIndexAttribute>(attribute)) {
      io->index = EvaluateIndexAttribute(index);
      if (!io->index) return false;
    } else if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
      const std::optional<BuiltinValue> value = ResolveBuiltinAttribute(builtin);
      if (!value) return false;
      io->builtin = static_cast<uint32_t>(*value);
    } else if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
      const std::optional<Interpolation> value = ResolveInterpolateAttribute(interpolate);
      if (!value) return false;
      io->interpolation = PackInterpolation(*value);
    } else if (IsExactClass<AstInvariantAttribute>(attribute)) {
      io->invariant = true;
    } else if (const auto* stride = CastTo<AstStrideAttribute>(attribute)) {
      if (!HasValidationWaiver(member->attributes(), ValidationWaiverKind::kStructMemberStride)) {
        ReportInvalidAttribute(attribute, "structure members");
        return false;
      }
      // A generated member keeps the stride its array had in the program it came from.
      if (const auto* array = CastTo<ArrayType>(type)) {
        if (!validator_.ValidateArrayStride(stride, array->element()->Size(), array->element()->Align())) return false;
      }
    } else if (IsInstanceOf<AstInternalAttribute>(attribute)) {
      continue;
    } else {
      ReportInvalidAttribute(attribute, "structure members");
      return false;
    }
  }
  // Checked after the loop so that the conflict is found whichever attribute comes first. The
  // error is placed at the member because two attributes are involved.
  if (offset_attribute && layout_attribute) {
    AddErrorDiagnostic("@offset cannot be used with @align or @size", member->source());
    return false;
  }
  return true;
}

// Lays the members out in declaration order, builds the structure type and its semantic nodes,
// then validates the whole. The structure is recorded under its declaration and registered only at
// the very end, so a failed one is never found there, although its members may already have nodes.
const SemanticStruct* Resolver::ResolveStruct(const AstStruct* declaration) {
  if (!MarkNodeResolved(declaration->name())) return nullptr;
  const std::string name = SymbolName(declaration->name()->symbol());
  const auto declared_members = declaration->members();
  // Checked before the members are walked, so an oversized structure costs no member resolution.
  // Exactly 16383 members are still accepted.
  if (declared_members.size() > kMaxStructMembers &&
      !HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kStructMemberCount)) {
    StringStream text;
    text << "struct '" << name << "' has " << declared_members.size() << " members, maximum is " << kMaxStructMembers;
    AddErrorDiagnostic(text.str(), declaration->source());
    return nullptr;
  }
  if (!validator_.CheckDuplicateAttributes(declaration->attributes())) return nullptr;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return nullptr;
    if (!IsInstanceOf<AstInternalAttribute>(attribute)) {
      ReportInvalidAttribute(attribute, "struct declarations");
      return nullptr;
    }
  }

  SemanticTable& table = builder_->Semantics();
  TypeManager& types = builder_->Types();
  HashMap<Symbol, const AstStructMember*, 8> names;
  std::vector<const StructTypeMember*> type_members;
  std::vector<SemanticStructMember*> members;
  type_members.reserve(declared_members.size());
  members.reserve(declared_members.size());
  // The first byte after the last placed member, without the padding that the next one may need.
  uint64_t end = 0;
  uint64_t struct_align = 1;
  uint32_t deepest_member = 0;

  for (const AstStructMember* member : declared_members) {
    if (!MarkNodeResolved(member) || !MarkNodeResolved(member->name())) return nullptr;
    const Symbol member_name = member->name()->symbol();
    // The lookup has to come before the Add below, or a member would be found as its own
    // duplicate.
    if (const AstStructMember* const* earlier = names.Find(member_name)) {
      AddErrorDiagnostic("redefinition of '" + SymbolName(member_name) + "'", member->source());
      AddNoteDiagnostic("previous definition is here", (*earlier)->source());
      return nullptr;
    }
    names.Add(member_name, member);

    const ShaderType* type = ResolveTypeExpression(member->type());
    if (!type) return nullptr;
    deepest_member = std::max(deepest_member, NestingDepthOf(type));
    if (!IsPlainType(type)) {
      AddErrorDiagnostic(QuotedType(type) + " cannot be used as the type of a structure member", member->source());
      return nullptr;
    }

    uint64_t align = type->Align();
    uint64_t size = type->Size();
    if (!validator_.CheckDuplicateAttributes(member->attributes())) return nullptr;
    uint64_t start = end;
    StructMemberAttributes io;
    if (!ResolveStructMemberAttributes(member, type, end, &start, &align, &size, &io)) return nullptr;

    // For an f32 followed by a vec3<f32>, the second member starts at RoundUp(4, 16) = 16 and
    // leaves 12 bytes of padding.
    const uint64_t offset = RoundUp(start, align);
    if (offset > kMaxByteSize) {
      AddErrorDiagnostic("struct member offset (" + Hex(offset) + ") must not exceed " + Hex(kMaxByteSize) + " bytes",
                         member->source());
      return nullptr;
    }
    // The member index is the number of members placed so far, so it matches the position in
    // type_members.
    const StructTypeMember* type_member =
        types.StructMember(member_name, type, static_cast<uint32_t>(type_members.size()), static_cast<uint32_t>(offset),
                           static_cast<uint32_t>(align), static_cast<uint32_t>(size), io);
    // The owning structure does not exist yet, since its type needs the finished member list. The
    // null is filled in once the structure is created.
    auto* semantic_member = table.Create<SemanticStructMember>(member, type_member, nullptr);
    table.Set(member, semantic_member);
    type_members.push_back(type_member);
    members.push_back(semantic_member);
    end = offset + size;
    // This is the alignment after @align, so an explicit value on one member also raises the
    // alignment, and possibly the size, of the structure.
    struct_align = std::max(struct_align, align);
  }

  // The size is padded so that array elements stay aligned: a vec3<f32> and two f32 members end at
  // byte 20 and with alignment 16 give a size of 32. The type receives both numbers.
  const uint64_t size = RoundUp(end, struct_align);
  if (size > kMaxByteSize) {
    AddErrorDiagnostic("struct size (" + Hex(size) + ") must not exceed " + Hex(kMaxByteSize) + " bytes",
                       declaration->source());
    return nullptr;
  }
  const StructType* type = types.Struct(declaration->name()->symbol(), type_members,
                                        static_cast<uint32_t>(struct_align), static_cast<uint32_t>(size),
                                        static_cast<uint32_t>(end));
  auto* structure = table.Create<SemanticStruct>(declaration, type);
  for (SemanticStructMember* member : members) {
    member->structure = structure;
    structure->members.push_back(member);
  }
  // The first member that is an atomic, or whose type is already recorded as holding one, settles
  // the entry. In the second case the recorded position is passed on, so an outer structure points
  // at the atomic declared further in.
  for (const SemanticStructMember* member : members) {
    const ShaderType* member_type = member->member->type();
    if (IsExactClass<AtomicType>(member_type)) {
      RecordAtomicMember(type, member->declaration->source());
      break;
    }
    if (const Source* atomic = atomic_members_.Find(member_type)) {
      RecordAtomicMember(type, *atomic);
      break;
    }
  }

  // Outside a function there is no stage to check against, and the validator gets an empty one.
  const std::optional<PipelineStage> stage =
      current_function_ ? current_function_->declaration->Stage() : std::optional<PipelineStage>{};
  if (!validator_.ValidateStructure(structure, stage)) return nullptr;

  // A structure adds one level to its deepest member: members of depth 1 and 3 give 4. Without
  // members the depth is 1.
  const uint32_t depth = deepest_member + 1;
  if (depth > kMaxTypeNestingDepth) {
    StringStream text;
    text << "struct '" << name << "' has nesting depth of " << depth << ", maximum is " << kMaxTypeNestingDepth;
    AddErrorDiagnostic(text.str(), declaration->source());
    return nullptr;
  }
  // Stored only once the limit holds.
  nesting_depth_cache_.Replace(type, depth);
  table.Set(declaration, structure);
  RegisterStruct(structure);
  return structure;
}

}  // namespace shc
