// What a store type must satisfy in an address space: layout rules of the host-shareable address
// spaces, access modes, the pixel-local and push-constant spaces, and where atomics may live.

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Decides whether a variable's store type may live in its address space, reporting the first
// broken rule and returning false. CheckStoreTypeInAddressSpace is the entry: it runs the layout
// check, then the rules of the space itself, then those for atomics. CheckAddressSpaceLayout
// recurses through struct members and array elements, and the set verified_layouts_ keeps a type
// and space pair from being examined twice. When a nested type fails, each enclosing struct adds
// its own notes on the way out, so messages run from the innermost type to the outermost.
std::string SpaceName(AddressSpace space) { return "'" + std::string(AddressSpaceName(space)) + "'"; }

// The scalar at the bottom of arrays, vectors and matrices.
const ShaderType* InnermostElement(const ShaderType* type) {
  // Peels one layer per turn: for array<array<vec3<f16>, 2>, 4> it passes two arrays and the
  // vector and ends at f16. A struct stops the loop and is returned itself, so scalars inside
  // structs are reached through the member recursion of the layout check.
  for (;;) {
    if (const auto* array = CastTo<ArrayType>(type)) {
      type = array->element();
    } else if (const auto* vector = CastTo<VectorType>(type)) {
      type = vector->element();
    } else if (const auto* matrix = CastTo<MatrixType>(type)) {
      type = matrix->element();
    } else {
      return type;
    }
  }
}

// Ends in a line break so that the layout description starts on a line of its own.
constexpr const char* kLayoutHeading = "see layout of struct:\n";

}  // namespace

// Returns null for a type that is not a struct, when there is no struct table, or when the table
// has no entry. Callers then skip the checks that need member data.
const SemanticStruct* Validator::SemanticStructOf(const ShaderType* type) const {
  const auto* structure = CastTo<StructType>(type);
  if (!structure || !structs_) return nullptr;
  const SemanticStruct* const* found = structs_->Find(structure);
  return found ? *found : nullptr;
}

// Adds a note, not an error, so the caller must already have reported the failure it belongs to.
void Validator::NoteAddressSpaceUsage(const ShaderType* store, AddressSpace space, const Source& source) const {
  AddNote(QuotedType(store) + " used in address space " + SpaceName(space) + " here", source);
}

bool Validator::CheckStoreTypeInAddressSpace(const ShaderType* store, Access access, AddressSpace space,
                                             std::span<const AstAttribute* const> attributes,
                                             const Source& source) const {
  // Layout goes first because it descends into nested types; its errors are already reported when
  // it returns false.
  if (!CheckAddressSpaceLayout(store, space, source)) return false;
  switch (space) {
    case AddressSpace::kPixelLocal: {
      if (!IsInstanceOf<StructType>(store)) {
        AddError("'pixel_local' variables only support struct storage types", source);
        return false;
      }
      // Without member data the struct is accepted here and its members go unexamined.
      if (const SemanticStruct* structure = SemanticStructOf(store)) {
        for (const SemanticStructMember* member : structure->members) {
          const ShaderType* type = member->member->type();
          if (IsExactClass<I32Type>(type) || IsExactClass<U32Type>(type) || IsExactClass<F32Type>(type)) continue;
          // Points at the offending member where its declaration is known, otherwise at the
          // variable; the note that follows ties the error back to the variable.
          AddError("'pixel_local' variable only supports struct members of type 'i32', 'u32' or 'f32', not " +
                       QuotedType(type),
                   member->declaration ? member->declaration->source() : source);
          AddNote("struct " + QuotedType(store) + " used in 'pixel_local' address space here", source);
          return false;
        }
      }
      break;
    }
    case AddressSpace::kStorage:
      if (access == Access::kWrite) {
        AddError("access mode 'write' is not valid for the 'storage' address space", source);
        return false;
      }
      break;
    case AddressSpace::kPushConstant:
      // Either the extension or a waiver among the variable's attributes is enough; the error
      // needs both to be absent.
      if (!IsEnabled(Extension::kPushConstant) && !HasValidationWaiver(attributes, ValidationWaiverKind::kAddressSpace)) {
        AddError("the 'push_constant' address space requires its extension to be enabled", source);
        return false;
      }
      break;
    default:
      break;
  }

  // A null store type has no atomics to look for, so it passes once the rules of the space hold.
  if (!store) return true;
  if (IsInstanceOf<AtomicType>(store)) {
    // In workgroup memory the access mode does not matter for an atomic, while storage demands
    // read_write.
    if (space == AddressSpace::kWorkgroup) return true;
    if (space == AddressSpace::kStorage) {
      if (access == Access::kReadWrite) return true;
      AddError("atomic variables in the 'storage' address space must have 'read_write' access mode", source);
      return false;
    }
    AddError("atomic variables must have the 'storage' or 'workgroup' address space", source);
    return false;
  }
  // Atomics nested in a struct or array are not visible from the outer type, so the search for
  // them is handed on with the same space and access.
  if (IsInstanceOf<StructType>(store) || IsExactClass<SemanticArrayType>(store)) {
    return CheckAtomicAddressSpace(store, space, access, source);
  }
  return true;
}

// Checks one type and, by recursion, what it contains. The result true means that this call
// reported nothing.
bool Validator::CheckAddressSpaceLayout(const ShaderType* store, AddressSpace space, const Source& source) const {
  // The pair is recorded before it is checked, so a repeat returns true at once and messages are
  // not duplicated. The space belongs to the key because a struct that fits storage must still be
  // checked against the stricter uniform rules.
  if (verified_layouts_.Add(LayoutKey{store, space}, true).action != HashMapAction::kAdded) return true;
  if (space != AddressSpace::kPushConstant && space != AddressSpace::kStorage && space != AddressSpace::kUniform) {
    return true;
  }
  if (IsExactClass<F16Type>(InnermostElement(store)) && space == AddressSpace::kPushConstant) {
    AddError("using f16 types in the 'push_constant' address space is not implemented yet", source);
    return false;
  }
  // No extension of this compiler relaxes the uniform layout rules.
  const bool uniform = space == AddressSpace::kUniform;

  // A struct without members falls through to the array test and ends at the final return.
  if (const SemanticStruct* structure = SemanticStructOf(store); structure && !structure->members.empty()) {
    const auto* type = static_cast<const StructType*>(store);
    auto layout_note = [&](const SemanticStruct* s) {
      AddNote(kLayoutHeading + DescribeStructLayout(s->type), s->declaration ? s->declaration->source() : source);
    };
    for (size_t i = 0; i < structure->members.size(); ++i) {
      const SemanticStructMember* member = structure->members[i];
      const ShaderType* member_type = member->member->type();
      uint32_t required = member_type->Align();
      if (uniform && (IsExactClass<SemanticArrayType>(member_type) || IsInstanceOf<StructType>(member_type))) {
        // Rounds up to the next multiple of 16, as uniform asks of nested arrays and structs: 4
        // becomes (4 + 15) & ~15 = 16, 16 stays 16, and 20 would become 32.
        required = (required + 15) & ~15u;
      }
      const Source& member_type_source =
          member->declaration && member->declaration->type() ? member->declaration->type()->source() : source;
      // The member's type is checked before its offset, so an error deep inside comes first and
      // this level only adds its layout and usage notes.
      if (!CheckAddressSpaceLayout(member_type, space, member_type_source)) {
        layout_note(structure);
        NoteAddressSpaceUsage(type, space, source);
        return false;
      }
      const Source& member_source = member->declaration ? member->declaration->source() : source;
      const uint32_t offset = member->member->offset();
      // The zero test guards the modulo. With a required alignment of 16, offset 32 passes, while
      // offset 20 leaves 4 and is an error.
      if (required != 0 && offset % required != 0) {
        StringStream text;
        text << "the offset of a struct member of type "
             << QuotedType(TypeManager::UnwrapReference(member_type)) << " in address space " << SpaceName(space)
             << " must be a multiple of " << required << " bytes, but '" << SymbolName(member->member->name())
             << "' is currently at offset " << offset << ". Consider setting @align(" << required
             << ") on this member";
        AddError(text.str(), member_source);
        layout_note(structure);
        // When the member is a struct, its layout is shown too, since the required alignment comes
        // from that type.
        if (const SemanticStruct* inner = SemanticStructOf(member_type)) layout_note(inner);
        NoteAddressSpaceUsage(type, space, source);
        return false;
      }
      if (i > 0 && uniform) {
        const SemanticStructMember* previous = structure->members[i - 1];
        if (IsInstanceOf<StructType>(previous->member->type())) {
          // Distance between the two starts, not the gap after the previous struct: starts at 0
          // and 24 give 24, which leaves 8 and fails; 0 and 32 pass. The subtraction is unsigned
          // and relies on offsets ascending in member order.
          const uint32_t spacing = offset - previous->member->offset();
          if (spacing % 16 != 0) {
            StringStream text;
            text << "uniform storage requires that the number of bytes between the start of the previous member of "
                    "type struct and the current member be a multiple of 16 bytes, but there are currently "
                 << spacing << " bytes between '" << SymbolName(previous->member->name()) << "' and '"
                 << SymbolName(member->member->name()) << "'. Consider setting @align(16) on this member";
            AddError(text.str(), member_source);
            layout_note(structure);
            if (const SemanticStruct* inner = SemanticStructOf(previous->member->type())) layout_note(inner);
            NoteAddressSpaceUsage(type, space, source);
            return false;
          }
        }
      }
    }
    return true;
  }

  if (IsExactClass<SemanticArrayType>(store)) {
    const auto* array = static_cast<const ArrayType*>(store);
    // Elements go first, so for an array of arrays the inner stride is judged before the outer
    // one.
    if (!CheckAddressSpaceLayout(array->element(), space, source)) return false;
    // The stride is the distance between neighbouring elements: array<f32> has 4 and fails,
    // array<vec4<f32>> has 16 and passes.
    if (uniform && array->stride() % 16 != 0) {
      const ShaderType* element = array->element();
      const char* hint = "Consider wrapping the element type in a struct and using the @size attribute.";
      if (IsInstanceOf<ScalarType>(element)) {
        hint = "Consider using a vector or struct as the element type instead.";
      } else if (const auto* vector = CastTo<VectorType>(element); vector && vector->element()->Size() == 4) {
        hint = "Consider using a vec4 instead.";
      } else if (SemanticStructOf(element)) {
        hint = "Consider using the @size attribute on the last struct member.";
      }
      StringStream text;
      text << "uniform storage requires that array elements are aligned to 16 bytes, but array element of type "
           << QuotedType(element) << " has a stride of " << array->stride() << " bytes. " << hint;
      AddError(text.str(), source);
      return false;
    }
  }
  return true;
}

}  // namespace shc
