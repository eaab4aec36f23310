#ifndef SHADER_COMPILER_CORE_TYPE_MANAGER_H_
#define SHADER_COMPILER_CORE_TYPE_MANAGER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/type.h"

namespace shc {

// Makes and owns the types of one program. Each distinct type exists once: asking again with the
// same class and parameters returns the same object, so types (and array counts) compare by
// pointer. Structures are unique by name; members are made fresh for each structure.
class TypeManager {
 public:
  TypeManager() = default;
  TypeManager(const TypeManager&) = delete;
  TypeManager& operator=(const TypeManager&) = delete;
  TypeManager(TypeManager&&) = default;
  TypeManager& operator=(TypeManager&&) = default;

  const BoolType* Bool() { return Get<BoolType>(); }
  const I32Type* I32() { return Get<I32Type>(); }
  const U32Type* U32() { return Get<U32Type>(); }
  const F32Type* F32() { return Get<F32Type>(); }
  const F16Type* F16() { return Get<F16Type>(); }
  const AbstractIntType* AbstractInt() { return Get<AbstractIntType>(); }
  const AbstractFloatType* AbstractFloat() { return Get<AbstractFloatType>(); }
  const VoidType* Void() { return Get<VoidType>(); }

  const VectorType* Vector(const ShaderType* element, uint32_t width, bool packed = false) {
    return Get<VectorType>(Words(element, width, packed), element, width, packed);
  }
  const MatrixType* Matrix(const VectorType* column, uint32_t columns) {
    return Get<MatrixType>(Words(column, columns), column, columns);
  }
  // The matrix of `columns` columns and `rows` rows of `element`.
  const MatrixType* Matrix(const ShaderType* element, uint32_t columns, uint32_t rows) {
    return Matrix(Vector(element, rows), columns);
  }

  const ConstantArrayCount* ConstantCount(uint32_t value) { return Get<ConstantArrayCount>(Words(value), value); }
  const RuntimeArrayCount* RuntimeCount() { return Get<RuntimeArrayCount>(); }

  const ArrayType* Array(const ShaderType* element, const ArrayCount* count, uint32_t align, uint32_t size,
                         uint32_t stride, uint32_t implicit_stride) {
    return Get<ArrayType>(Words(element, count, align, size, stride, implicit_stride), element, count, align, size,
                          stride, implicit_stride);
  }
  // An array with the natural layout of its element: stride = size rounded up to the alignment.
  const ArrayType* Array(const ShaderType* element, uint32_t count);
  const ArrayType* RuntimeArray(const ShaderType* element);

  const AtomicType* Atomic(const ShaderType* stored) { return Get<AtomicType>(Words(stored), stored); }
  const PointerType* Pointer(AddressSpace space, const ShaderType* store, Access access) {
    return Get<PointerType>(Words(space, store, access), space, store, access);
  }
  const ReferenceType* Reference(AddressSpace space, const ShaderType* store, Access access) {
    return Get<ReferenceType>(Words(space, store, access), space, store, access);
  }
  const SamplerType* Sampler(SamplerKind kind) { return Get<SamplerType>(Words(kind), kind); }
  const SampledTextureType* SampledTexture(TextureDimension dimension, const ShaderType* sampled) {
    return Get<SampledTextureType>(Words(dimension, sampled), dimension, sampled);
  }
  const MultisampledTextureType* MultisampledTexture(TextureDimension dimension, const ShaderType* sampled) {
    return Get<MultisampledTextureType>(Words(dimension, sampled), dimension, sampled);
  }
  const DepthTextureType* DepthTexture(TextureDimension dimension) {
    return Get<DepthTextureType>(Words(dimension), dimension);
  }
  const DepthMultisampledTextureType* DepthMultisampledTexture(TextureDimension dimension) {
    return Get<DepthMultisampledTextureType>(Words(dimension), dimension);
  }
  const StorageTextureType* StorageTexture(TextureDimension dimension, TexelFormat format, Access access) {
    return Get<StorageTextureType>(Words(dimension, format, access), dimension, format, access);
  }
  const ExternalTextureType* ExternalTexture() { return Get<ExternalTextureType>(); }

  // A new member (members are not shared between structures).
  const StructTypeMember* StructMember(Symbol name, const ShaderType* type, uint32_t index, uint32_t offset,
                                       uint32_t align, uint32_t size, StructMemberAttributes attributes = {});
  // The structure named `name`: made on the first request, returned unchanged on later ones.
  const StructType* Struct(Symbol name, std::vector<const StructTypeMember*> members, uint32_t align, uint32_t size,
                           uint32_t size_no_padding, std::vector<const StructType*> conversion_targets = {});
  // A structure with the natural layout of its members (offsets rounded up to each member's
  // alignment, size rounded up to the largest alignment).
  struct MemberDescription {
    Symbol name;
    const ShaderType* type;
    StructMemberAttributes attributes;
  };
  const StructType* Struct(Symbol name, const std::vector<MemberDescription>& members,
                           std::vector<const StructType*> conversion_targets = {});
  const StructType* FindStruct(Symbol name) const;
  // Drops the shader-interface attributes (location, index, color, builtin, interpolation,
  // invariant) of every member of a structure this manager made, once its members no longer stand
  // for entry-point inputs or outputs.
  void ClearMemberIoAttributes(const StructType* structure);

  // A type or array count of a class defined outside core (the resolver's arrays and counts), unique
  // by class and `key`; the arguments construct it the first time.
  template <typename T, typename... Args>
  const T* Make(std::array<uint64_t, 6> key, Args&&... args) {
    return Get<T>(key, std::forward<Args>(args)...);
  }
  template <typename... Ts>
  static std::array<uint64_t, 6> KeyOf(const Ts&... values) {
    return Words(values...);
  }

  // The store type of a reference, any other type itself (null stays null).
  static const ShaderType* UnwrapReference(const ShaderType* type) {
    if (const ReferenceType* reference = CastTo<ReferenceType>(type)) return reference->store_type();
    return type;
  }

  size_t TypeCount() const { return owned_.size(); }

 private:
  struct Key {
    const ClassInfo* class_info = nullptr;
    std::array<uint64_t, 6> words{};
    bool operator==(const Key&) const = default;
  };
  struct KeyHasher {
    uint64_t operator()(const Key& key) const {
      uint64_t h = HashPointer(key.class_info);
      for (uint64_t word : key.words) h = HashPointerBits(h ^ word) + 0x9e3779b97f4a7c15ull;
      return h;
    }
  };

  template <typename... Ts>
  static std::array<uint64_t, 6> Words(const Ts&... values) {
    static_assert(sizeof...(Ts) <= 6);
    std::array<uint64_t, 6> words{};
    size_t i = 0;
    ((words[i++] = ToWord(values)), ...);
    return words;
  }
  template <typename T>
  static uint64_t ToWord(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    } else {
      return static_cast<uint64_t>(value);
    }
  }

  template <typename T, typename... Args>
  const T* Get(std::array<uint64_t, 6> words = {}, Args&&... args) {
    const Key key{&T::kClassInfo, words};
    if (const CastableObject* const* known = unique_.Find(key)) return static_cast<const T*>(*known);
    T* made = new T(std::forward<Args>(args)...);
    owned_.emplace_back(made);
    unique_.Add(key, made);
    return made;
  }

  HashMap<Key, const CastableObject*, 0, KeyHasher> unique_;
  HashMap<Symbol, const StructType*, 0> structs_;
  std::vector<std::unique_ptr<CastableObject>> owned_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_TYPE_MANAGER_H_
