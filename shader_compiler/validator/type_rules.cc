// The validator's type rules: atomics, pointers, textures, implicit conversions, initializers,
// bitcasts, and the host-shareable test.

#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Checks single types and pairs of types: what an atomic, pointer or texture may hold, and when a
// value may initialize, convert to or be bitcast to another type. The small predicates first
// define the groups of scalars, and the Validator methods build on them. The Check methods add one
// error and return false at the first broken rule, while IsHostShareable only answers and leaves
// the report to its caller. None of the methods here changes a type or depends on having been
// called after another.
bool IsI32OrU32(const ShaderType* type) { return IsInstanceOf<I32Type>(type) || IsInstanceOf<U32Type>(type); }

// Unwraps a reference and accepts f32, i32 and u32. F16 is left out, although
// IsConcreteNumericScalar accepts it, so the two tests are not interchangeable.
bool IsSampledType(const ShaderType* type) {
  type = TypeManager::UnwrapReference(type);
  return IsInstanceOf<F32Type>(type) || IsI32OrU32(type);
}

// Lists the accepted classes one by one, so bool and abstract numbers fail. The location, bitcast
// and host-shareable rules all depend on that.
bool IsConcreteNumericScalar(const ShaderType* type) {
  return IsInstanceOfAny<I32Type, U32Type, F32Type, F16Type>(type);
}

}  // namespace

// Replaces a vector by its element and tests that, so vec3<f32> passes and vec3<bool> does not.
// References are not unwrapped: a caller that may hold one must do so first, as CheckBitcast does.
// ValidateLocationAttribute uses this test too.
bool IsNumericScalarOrVector(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) type = vector->element();
  return IsConcreteNumericScalar(type);
}

bool Validator::CheckAtomicType(const AstTemplatedIdentifier* identifier, const AtomicType* atomic) const {
  if (IsI32OrU32(atomic->stored_type())) return true;
  // Points at the template argument, which names the wrong type, and falls back to the identifier
  // when no arguments were written.
  const Source& at = identifier->arguments().empty() ? identifier->source() : identifier->arguments()[0]->source();
  AddError("atomic only supports i32 or u32 types, not " + QuotedType(atomic->stored_type()), at);
  return false;
}

// Tests the address space, then the access mode, then the store type, and hands the rest to
// CheckStoreTypeInAddressSpace. That last call therefore gets a defined address space and a store
// type that is plain, a texture or a sampler.
bool Validator::CheckPointerType(const AstTemplatedIdentifier* identifier, const PointerType* pointer) const {
  if (pointer->address_space() == AddressSpace::kUndefined) {
    AddError("ptr missing address space", identifier->source());
    return false;
  }
  // The template arguments are address space, store type and access mode, so a count of three
  // means the access mode was written out. The test is on the count because pointer->access() does
  // not tell a written mode from a default one.
  if (identifier->arguments().size() == 3 && pointer->address_space() != AddressSpace::kStorage) {
    AddError("only pointers in <storage> address space may specify an access mode", identifier->source());
    return false;
  }
  const ShaderType* store = pointer->store_type();
  if (!IsPlainType(store) && !IsInstanceOfAny<TextureType, SamplerType>(store)) {
    // Argument 1 is the store type. The size test keeps the index in range when fewer arguments
    // were written.
    const Source& at = identifier->arguments().size() > 1 ? identifier->arguments()[1]->source() : identifier->source();
    AddError(QuotedType(store) + " cannot be used as the store type of a pointer", at);
    return false;
  }
  return CheckStoreTypeInAddressSpace(store, pointer->access(), pointer->address_space(), {}, identifier->source());
}

// Read and read_write storage textures need the readable storage textures extension.
bool Validator::CheckStorageTextureType(const StorageTextureType* texture, const Source& source) const {
  const bool readable = IsEnabled(Extension::kReadableStorageTextures);
  // The access mode is settled first, so a texture with several faults is reported for its access.
  // Breaking out of the switch means the mode is allowed and the dimension and format tests
  // follow.
  switch (texture->access()) {
    case Access::kUndefined:
      AddError("storage texture missing access control", source);
      return false;
    case Access::kReadWrite:
      if (readable) break;
      AddError("read_write storage textures require the extension '" +
                   std::string(ExtensionName(Extension::kReadableStorageTextures)) + "'",
               source);
      return false;
    case Access::kRead:
      if (readable) break;
      AddError("read-only storage textures require the extension '" +
                   std::string(ExtensionName(Extension::kReadableStorageTextures)) + "'",
               source);
      return false;
    case Access::kWrite:
      break;
  }
  if (texture->dimension() == TextureDimension::kCube || texture->dimension() == TextureDimension::kCubeArray) {
    AddError("cube dimensions for storage textures are not supported", source);
    return false;
  }
  const auto format = static_cast<uint32_t>(texture->texel_format());
  // This is a range test on enumerator values, so it depends on the order of TexelFormat: the
  // formats allowed for storage must lie between kBgra8Unorm and kRgba8Unorm, both included. A
  // format inserted between them is accepted here without further change.
  if (format < static_cast<uint32_t>(TexelFormat::kBgra8Unorm) || format > static_cast<uint32_t>(TexelFormat::kRgba8Unorm)) {
    AddError("image format must be one of the texel formats specified for storage textures", source);
    return false;
  }
  return true;
}

bool Validator::CheckSampledTextureType(const SampledTextureType* texture, const Source& source) const {
  if (IsSampledType(texture->sampled_type())) return true;
  AddError("texture sampled type must be 'f32', 'i32' or 'u32', not " + QuotedType(texture->sampled_type()), source);
  return false;
}

// The dimension is tested before the sampled type, so a texture wrong in both ways gets the
// dimension error.
bool Validator::CheckMultisampledTextureType(const MultisampledTextureType* texture, const Source& source) const {
  if (texture->dimension() != TextureDimension::k2d) {
    AddError("only 2d multisampled textures are supported", source);
    return false;
  }
  if (!IsSampledType(texture->sampled_type())) {
    AddError("multisampled texture sampled type must be 'f32', 'i32' or 'u32', not " +
                 QuotedType(texture->sampled_type()),
             source);
    return false;
  }
  return true;
}

// ConversionRank takes the source type first, the reverse of this method's parameter order. Any
// rank but kNoConversion is enough; how good the conversion is plays no part.
bool Validator::CheckMaterialization(const ShaderType* to, const ShaderType* from, const Source& source) const {
  if (ConversionRank(from, to) != kNoConversion) return true;
  AddError("cannot convert value of type " + QuotedType(from) + " to type " + QuotedType(to), source);
  return false;
}

bool Validator::CheckVariableInitializer(const AstVariable* declaration, const ShaderType* store,
                                         const SemanticValueExpression* initializer) const {
  // Compares by pointer after unwrapping a reference and tries no conversion. An initializer that
  // needs converting must already have its final type, or it is refused even where
  // CheckMaterialization would allow it.
  if (TypeManager::UnwrapReference(initializer->type) == store) return true;
  AddError("cannot initialize " + std::string(declaration->Kind()) + " of type " + QuotedType(store) + " with value of type " +
               QuotedType(initializer->type),
           declaration->source());
  return false;
}

bool Validator::CheckBitcast(const AstBitcastExpression* expression, const ShaderType* from,
                             const ShaderType* to) const {
  // The operand may be a reference to a variable, and the scalar test does not look through
  // references. The target type is tested as it stands.
  from = TypeManager::UnwrapReference(from);
  if (!IsNumericScalarOrVector(from)) {
    AddError(QuotedType(from) + " cannot be bitcast", expression->operand()->source());
    return false;
  }
  if (!IsNumericScalarOrVector(to)) {
    AddError("cannot bitcast to " + QuotedType(to), expression->type()->source());
    return false;
  }
  // Sizes are compared only once both sides are known to be numeric scalars or vectors. The number
  // of elements may differ: vec2<f16> and u32 both take 4 bytes and convert, while vec3<f32> with
  // 12 bytes does not fit vec2<f32> with 8.
  if (from->Size() != to->Size()) {
    AddError("cannot bitcast from " + QuotedType(from) + " to " + QuotedType(to), expression->source());
    return false;
  }
  return true;
}

// Succeeds only if every type reachable through elements and members ends in a concrete numeric
// scalar. One bool or null anywhere makes the whole type fail. Array counts are ignored, so a
// runtime-sized array of u32 passes.
bool Validator::IsHostShareable(const ShaderType* type) const {
  // Element chains are walked in place; structure members wait on a list.
  std::vector<const ShaderType*> pending{type};
  while (!pending.empty()) {
    const ShaderType* t = pending.back();
    pending.pop_back();
    for (;;) {
      if (!t) return false;
      // A numeric scalar ends this chain only; the outer loop goes on with the members still
      // waiting.
      if (IsConcreteNumericScalar(t)) break;
      if (const auto* vector = CastTo<VectorType>(t)) {
        t = vector->element();
      } else if (IsExactClass<MatrixType>(t)) {
        t = static_cast<const MatrixType*>(t)->element();
      } else if (IsExactClass<SemanticArrayType>(t) || IsExactClass<ArrayType>(t)) {
        t = static_cast<const ArrayType*>(t)->element();
      } else if (IsExactClass<AtomicType>(t)) {
        t = static_cast<const AtomicType*>(t)->stored_type();
      } else if (const auto* structure = CastTo<StructType>(t)) {
        // A structure splits into several chains, which the inner loop cannot follow in place. Its
        // members are queued and the current chain ends. A structure without members queues
        // nothing and passes.
        for (const StructTypeMember* member : structure->members()) pending.push_back(member->type());
        break;
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace shc
