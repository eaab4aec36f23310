// The validator's rules of structures, arrays and their constructors: the plain-type and
// footprint tests, structure and array constructors, vector, matrix and array element types, array
// strides, where atomics may live, and the member rules of a resolved structure (layout attributes,
// locations, blend indices, interpolation and invariance).

#include <string>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Decides whether vectors, matrices, arrays, structures and their constructors are well formed.
// The free functions answer questions about a type and report nothing, while the Validator methods
// add an error and return false at the first rule broken. Argument types come from lookup_, so the
// arguments must be resolved before a constructor is checked. HasFixedFootprint looks only at the
// last member of a structure, so its answer holds for structures that already obey
// ValidateStructure; nested types therefore need checking before the types that contain them.
constexpr const char* kOverrideSizedElement =
    "array with an 'override' element count can only be used as the store type of a 'var<workgroup>'";

// Named and unnamed override counts are separate classes but follow the same rules, so both are
// tested here and callers need not tell them apart.
bool IsOverrideCount(const ArrayCount* count) {
  return IsInstanceOfAny<NamedOverrideArrayCount, UnnamedOverrideArrayCount>(count);
}

// Looks through a reference first, then at the outermost array only: an override-sized array
// nested inside a structure is not found here. The exact class test is what permits the
// static_cast to reach count().
bool IsOverrideSized(const ShaderType* type) {
  type = TypeManager::UnwrapReference(type);
  return IsExactClass<SemanticArrayType>(type) && IsOverrideCount(static_cast<const SemanticArrayType*>(type)->count());
}

// Matches the exact class, so an attribute of a derived class yields null. ValidateStructure
// relies on the null result to fall through to the next kind in its chain.
template <typename T>
const T* As(const AstAttribute* attribute) {
  return IsExactClass<T>(attribute) ? static_cast<const T*>(attribute) : nullptr;
}

std::string DirectionWord(bool is_input) { return is_input ? "input" : "output"; }

}  // namespace

// Looks at the outermost type only. An array or structure counts as plain whatever it contains, so
// contents have to be checked separately, as ValidateArrayElementType does with its footprint
// test.
bool IsPlainType(const ShaderType* type) {
  return IsInstanceOfAny<ScalarType, AtomicType, VectorType, MatrixType, ArrayType, StructType>(type);
}

// Follows a single chain down through array elements and last members, and fails only on a
// runtime-sized count. An override count passes, since the size is settled before the shader runs.
// For a structure of {u32, array<f32>} the loop steps to the array, sees the runtime count and
// returns false; with array<f32, 4> it goes on to f32 and returns true.
bool HasFixedFootprint(const ShaderType* type) {
  for (;;) {
    if (const auto* array = CastTo<ArrayType>(type)) {
      if (IsInstanceOf<RuntimeArrayCount>(array->count())) return false;
      type = array->element();
      continue;
    }
    if (const auto* structure = CastTo<StructType>(type)) {
      // Only the last member may be runtime-sized; the structure rules refuse it anywhere else.
      if (structure->members().empty()) return true;
      type = structure->members().back()->type();
      continue;
    }
    return true;
  }
}

// Stricter than HasFixedFootprint: only constant counts pass, so array<f32, 4> is accepted but an
// override-sized array is not. An override count may sit in any member, not just the last, so all
// members go on the pending list instead of one chain being followed.
bool HasCreationFixedFootprint(const ShaderType* type) {
  std::vector<const ShaderType*> pending{type};
  while (!pending.empty()) {
    const ShaderType* t = pending.back();
    pending.pop_back();
    if (const auto* array = CastTo<ArrayType>(t)) {
      if (!IsInstanceOf<ConstantArrayCount>(array->count())) return false;
      pending.push_back(array->element());
    } else if (const auto* structure = CastTo<StructType>(t)) {
      for (const StructTypeMember* member : structure->members()) pending.push_back(member->type());
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Constructors

bool Validator::ValidateStructConstructor(const AstCallExpression* call, const StructType* structure) const {
  if (!IsConstructible(structure)) {
    AddError("structure constructor has non-constructible type", call->source());
    return false;
  }
  const auto arguments = call->arguments();
  // A call without arguments builds the zero value, so the count test below must not see it.
  if (arguments.empty()) return true;
  const auto& members = structure->members();
  if (arguments.size() != members.size()) {
    StringStream text;
    text << "structure constructor has too " << (arguments.size() < members.size() ? "few" : "many")
         << " inputs: expected " << members.size() << ", found " << arguments.size();
    AddError(text.str(), call->source());
    return false;
  }
  for (const StructTypeMember* member : members) {
    // Arguments are picked by the member's own index. The size test above keeps this in range,
    // given that indices run from 0 to one less than the member count.
    const AstExpression* argument = arguments[member->index()];
    const auto* value = lookup_ ? CastTo<SemanticValueExpression>(lookup_->Get(argument)) : nullptr;
    const ShaderType* type = value ? value->type : nullptr;
    // Types are compared by pointer, so equal types must share one object. No conversion is
    // considered here, unlike in an array constructor: an argument that could merely convert to
    // the member type is refused.
    if (TypeManager::UnwrapReference(type) != member->type()) {
      AddError("type in structure constructor does not match struct member type: expected " +
                   QuotedType(member->type()) + ", found " + QuotedType(type),
               argument->source());
      return false;
    }
  }
  return true;
}

// Checks the arguments first, then the kind of count, then the element type, and last the number
// of arguments. The order decides which error is given when several rules are broken: a badly
// typed argument is reported even if the array is runtime-sized.
bool Validator::ValidateArrayConstructor(const AstCallExpression* call, const SemanticArrayType* array) const {
  const ShaderType* element = array->element();
  const auto arguments = call->arguments();
  for (const AstExpression* argument : arguments) {
    const auto* value = lookup_ ? CastTo<SemanticValueExpression>(lookup_->Get(argument)) : nullptr;
    const ShaderType* type = TypeManager::UnwrapReference(value ? value->type : nullptr);
    // The null test comes first so that ConversionRank is not asked about an argument without a
    // value type. Any rank other than kNoConversion will do, so the argument need not have exactly
    // the element type.
    if (!type || ConversionRank(type, element) == kNoConversion) {
      AddError(QuotedType(type) + " cannot be used to construct an array of " + QuotedType(element),
               argument->source());
      return false;
    }
  }
  const ArrayCount* count = array->count();
  // Returns false so that both callers can report and leave in one statement.
  auto not_constructible = [&] {
    AddError("array constructor has non-constructible element type", call->source());
    return false;
  };
  // A missing count is expected only when the element type cannot be constructed. With a
  // constructible element it means an earlier step failed to set the count, which is an internal
  // error and not a mistake in the shader.
  if (!count) {
    if (IsConstructible(element)) {
      SHC_ICE() << "an array constructor of a constructible element without a count";
      return false;
    }
    return not_constructible();
  }
  if (IsInstanceOf<RuntimeArrayCount>(count)) {
    AddError("cannot construct a runtime-sized array", call->source());
    return false;
  }
  if (IsOverrideCount(count)) {
    AddError("cannot construct an array that has an override-expression count", call->source());
    return false;
  }
  // Runtime and override counts have been refused by now, so those errors take precedence over
  // this one.
  if (!IsConstructible(element)) return not_constructible();
  const auto* constant = CastTo<ConstantArrayCount>(count);
  // With the runtime and override classes handled, a constant count is the only kind left; a new
  // count class would end up here until it is given a rule of its own.
  if (!constant) {
    SHC_ICE() << "an array count of class " << count->ClassName();
    return false;
  }
  // No arguments means the zero value and fits any constant count. Otherwise the number must match
  // exactly: array<i32, 3>(1, 2) gives "too few elements: expected 3, found 2".
  if (arguments.empty() || arguments.size() == constant->value()) return true;
  StringStream text;
  text << "array constructor has too " << (arguments.size() < constant->value() ? "few" : "many")
       << " elements: expected " << constant->value() << ", found " << arguments.size();
  AddError(text.str(), call->source());
  return false;
}

// ---------------------------------------------------------------------------------------------
// Element types and strides

bool Validator::ValidateVectorElementType(const ShaderType* element, const Source& source) const {
  if (IsInstanceOf<ScalarType>(element)) return true;
  AddError("vector element type must be a scalar type, not " + QuotedType(element), source);
  return false;
}

bool Validator::ValidateMatrixElementType(const ShaderType* element, const Source& source) const {
  if (IsFloatScalar(element)) return true;
  AddError("matrix element type must be 'f32' or 'f16', not " + QuotedType(element), source);
  return false;
}

// Each test depends on the one before: the null and plain-type test protects the footprint walk,
// and the footprint test removes runtime-sized elements before override-sized ones are considered.
// An array nested directly in another therefore needs a constant count.
bool Validator::ValidateArrayElementType(const SemanticArrayType* array, const Source& source) const {
  const ShaderType* element = array->element();
  if (!element || !IsPlainType(element)) {
    AddError(QuotedType(element) + " cannot be used as an element type of an array", source);
    return false;
  }
  if (!HasFixedFootprint(element)) {
    AddError("an array element type cannot contain a runtime-sized array", source);
    return false;
  }
  if (IsOverrideSized(element)) {
    AddError(kOverrideSizedElement, source);
    return false;
  }
  return true;
}

bool Validator::ValidateArrayStride(const AstStrideAttribute* attribute, uint32_t size, uint32_t align) const {
  const uint32_t stride = attribute->stride();
  // The align != 0 test must stay ahead of the modulo, which would otherwise divide by zero. For
  // an element of size 12 and alignment 16, a stride of 16 passes, 8 is smaller than the element,
  // and 24 fails because 24 % 16 is 8.
  if (stride >= size && stride >= align && align != 0 && stride % align == 0) return true;
  // An alignment of zero imposes no multiple, so only the size limits the stride.
  if (align == 0 && stride >= size) return true;
  AddError("arrays decorated with the stride attribute must have a stride that is at least the size of the element "
           "type, and be a multiple of the element type's alignment value",
           attribute->source());
  return false;
}

// atomic_members_ maps a store type to the place where its atomic part is declared. A type without
// an entry passes in every address space, so the map has to be filled before this is called.
// Workgroup accepts any access mode, while storage needs read_write.
bool Validator::CheckAtomicAddressSpace(const ShaderType* store, AddressSpace space, Access access,
                                        const Source& source) const {
  const Source* atomic = atomic_members_ ? atomic_members_->Find(store) : nullptr;
  if (!atomic || space == AddressSpace::kWorkgroup) return true;
  if (space == AddressSpace::kStorage && access == Access::kReadWrite) return true;
  AddError(space == AddressSpace::kStorage
               ? "atomic variables in the 'storage' address space must have 'read_write' access mode"
               : "atomic variables must have the 'storage' or 'workgroup' address space",
           source);
  AddNote("atomic sub-type of " + QuotedType(store) + " is declared here", *atomic);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Structure members

bool Validator::ValidateLocationAttribute(const AstLocationAttribute* attribute, const ShaderType* type,
                                          std::optional<PipelineStage> stage, const Source& declaration,
                                          bool is_input) const {
  // An absent stage compares unequal to kCompute, so a structure not tied to a stage goes on to
  // the type test alone.
  if (stage == PipelineStage::kCompute) {
    AddError("'" + std::string(attribute->Name()) + "' attribute is not valid for compute shader " +
                 DirectionWord(is_input),
             attribute->source());
    return false;
  }
  // Bool and composite types fail here. The error points at the declaration, whose type is wrong,
  // and the note at the attribute that makes the type matter.
  if (IsNumericScalarOrVector(type)) return true;
  AddError("cannot apply @location to declaration of type " + QuotedType(type), declaration);
  AddNote("@location must only be applied to declarations of numeric scalar or numeric vector type",
          attribute->source());
  return false;
}

// The extension is tested before the stage, so without it the use is refused everywhere. With it,
// the fragment stage and an absent stage pass.
bool Validator::ValidateIndexAttribute(const AstIndexAttribute* attribute, std::optional<PipelineStage> stage) const {
  if (!IsEnabled(Extension::kDualSourceBlending)) {
    AddError("use of @index requires enabling extension '" + std::string(ExtensionName(Extension::kDualSourceBlending)) +
                 "'",
             attribute->source());
    return false;
  }
  if (stage == PipelineStage::kVertex || stage == PipelineStage::kCompute) {
    AddError("'" + std::string(attribute->Name()) + "' attribute is not valid for " +
                 (stage == PipelineStage::kVertex ? "vertex" : "compute") + " shaders",
             attribute->source());
    return false;
  }
  return true;
}

// Walks the members in order. For each one it checks the type, then collects the attributes while
// checking them singly, then applies the rules that tie attributes together. The set of locations
// outlives the loop body because duplicates are a matter between members.
bool Validator::ValidateStructure(const SemanticStruct* structure, std::optional<PipelineStage> stage) const {
  if (structure->members.empty()) {
    AddError("structures must have at least one member", structure->declaration->source());
    return false;
  }
  // Stands for "no @index" in a Pair, so that a member with only a location still has a complete
  // key.
  constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  struct Pair {
    uint32_t location;
    uint32_t index;
    bool operator==(const Pair&) const = default;
  };
  struct PairHasher {
    // Location fills the upper 32 bits and index the lower, so different pairs give different
    // 64-bit values. Multiplying by an odd constant keeps them different and spreads them over the
    // upper bits.
    uint64_t operator()(const Pair& pair) const { return (uint64_t{pair.location} << 32 | pair.index) * 0x9e3779b97f4a7c15ull; }
  };
  HashSet<Pair, 12, PairHasher> locations;
  bool index_seen = false;

  const size_t count = structure->members.size();
  for (size_t i = 0; i < count; ++i) {
    const SemanticStructMember* member = structure->members[i];
    const AstStructMember* declaration = member->declaration;
    const ShaderType* type = member->member->type();
    if (IsExactClass<SemanticArrayType>(type)) {
      const auto* array = static_cast<const SemanticArrayType*>(type);
      // A runtime-sized array takes whatever space is left in the buffer, so a member after it
      // would have no fixed offset. HasFixedFootprint depends on this rule when it looks at the
      // last member only.
      if (IsInstanceOf<RuntimeArrayCount>(array->count()) && i + 1 != count) {
        AddError("runtime arrays may only appear as the last member of a struct", declaration->source());
        return false;
      }
      if (IsOverrideSized(type)) {
        AddError(kOverrideSizedElement, declaration->type()->source());
        return false;
      }
    } else if (!HasFixedFootprint(type)) {
      // Being the last member does not help here: a structure ending in a runtime array is refused
      // in any position, whereas the array itself is allowed at the end.
      AddError("a struct that contains a runtime array cannot be nested inside another struct", declaration->source());
      return false;
    }

    // The resolved attribute values are read from here. The declaration's attribute nodes, walked
    // below, tell which attributes were written and where errors should point.
    const StructMemberAttributes& io = member->member->attributes();
    const AstInvariantAttribute* invariant = nullptr;
    const AstLocationAttribute* location = nullptr;
    const AstIndexAttribute* index = nullptr;
    const AstInterpolateAttribute* interpolate = nullptr;
    bool has_position = false;
    // Attributes may be written in any order, so the loop only records them and leaves rules about
    // pairs for later. Testing @invariant on the spot would refuse "@invariant
    // @builtin(position)", where the builtin has not been seen yet.
    for (const AstAttribute* attribute : declaration->attributes()) {
      if (const auto* a = As<AstInvariantAttribute>(attribute)) {
        invariant = a;
      } else if (const auto* a = As<AstLocationAttribute>(attribute)) {
        if (!io.location) SHC_ICE() << "a location attribute without its value";
        if (!ValidateLocationAttribute(a, type, stage, declaration->source(), false)) return false;
        location = a;
      } else if (const auto* a = As<AstIndexAttribute>(attribute)) {
        index_seen = true;
        index = a;
        if (!ValidateIndexAttribute(a, stage)) return false;
      } else if (const auto* a = As<AstBuiltinAttribute>(attribute)) {
        if (!CheckBuiltinAttribute(a, type, stage, false)) return false;
        has_position = has_position || io.builtin == static_cast<uint32_t>(BuiltinValue::kPosition);
      } else if (const auto* a = As<AstInterpolateAttribute>(attribute)) {
        interpolate = a;
        if (!CheckInterpolateAttribute(a, type)) return false;
      } else if (IsExactClass<AstMemberSizeAttribute>(attribute)) {
        // An explicit size has to be compared with the type's own size, which is not known while
        // an override or runtime count is open.
        if (!HasCreationFixedFootprint(type)) {
          AddError("@size can only be applied to members where the member's type size can be fully determined at "
                   "shader creation time",
                   attribute->source());
          return false;
        }
      }
    }

    if (invariant && !has_position) {
      AddError("@invariant must only be applied to a position builtin", invariant->source());
      return false;
    }
    uint32_t pair_index = kNoIndex;
    if (index) {
      if (!location) {
        AddError("@index can only be used with @location", index->source());
        return false;
      }
      // A missing value counts as 0 here and passes; the test for an absent location further down
      // then reports it as an internal error.
      if (io.location.value_or(0) != 0) {
        AddError("@index can only be used with @location(0)", index->source());
        return false;
      }
      if (!io.index) {
        SHC_ICE() << "an index attribute without its value";
        return false;
      }
      pair_index = *io.index;
    } else {
      if (interpolate && !location) {
        AddError("@interpolate can only be used with @location", interpolate->source());
        return false;
      }
      // Without @location there is nothing to compare with other members.
      if (!location) continue;
    }
    if (!io.location) {
      SHC_ICE() << "a location attribute without its value";
      return false;
    }
    const uint32_t l = *io.location;
    if (index_seen && l != 0) {
      StringStream text;
      text << "@location(" << l << ") is not allowed once a member uses @index: only @location(0) may be used then";
      AddError(text.str(), location->source());
      return false;
    }
    // Add returns false for a key already present. Two members at @location(2) without @index both
    // give {2, kNoIndex}, so the second is reported, while {0, 0} and {0, 1} differ and can stand
    // side by side.
    if (!locations.Add(Pair{l, pair_index})) {
      StringStream text;
      text << "@location(" << l << ")";
      if (index) text << " @index(" << pair_index << ")";
      text << " appears multiple times";
      AddError(text.str(), index ? index->source() : location->source());
      return false;
    }
  }
  return true;
}

}  // namespace shc
