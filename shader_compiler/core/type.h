/*
 * Models resolved shader types as a class tree under ShaderType, with array counts and structure
 * members as separate castable objects beside it. Composite types hold plain pointers to their
 * parts and do not own them. One object stands for one distinct type of a program, so a type
 * belongs with that program and reaches another through Clone. Vectors, matrices and atomics work
 * out size and alignment from their parts, while arrays and structures carry the numbers given at
 * construction.
 */
#ifndef SHADER_COMPILER_CORE_TYPE_H_
#define SHADER_COMPILER_CORE_TYPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/symbol.h"

namespace shc {

class SymbolTable;
// A forward declaration is enough for the pointers in this header; the Clone bodies call into the
// manager and need its full definition.
class TypeManager;

// A new enumerant also needs a case in AddressSpaceName and, to be parsed, a place in the list of
// ParseAddressSpace.
enum class AddressSpace : uint8_t {
  // Pointer and reference names leave the space out when it has this value.
  kUndefined = 0,  // none given
  kFunction,
  kPrivate,
  kWorkgroup,
  kUniform,
  kStorage,
  kHandle,
  kPushConstant,
  kIn,
  kOut,
  kPixelLocal,  // needs the pixel-local extension
};

// ParseAccess yields the three real modes; kUndefined stands for a missing one and is not parsed.
enum class Access : uint8_t {
  kUndefined = 0,
  kRead,
  kWrite,
  kReadWrite,
};

// The shape alone. Whether a texture is sampled, multisampled, depth or storage is told by the
// class of its type.
enum class TextureDimension : uint32_t {
  kNone = 0,
  k1d,
  k2d,
  k2dArray,
  k3d,
  kCube,
  kCubeArray,
};

enum class TexelFormat : uint8_t {
  kUndefined = 0,
  kBgra8Unorm,
  kR32Float,
  kR32Sint,
  kR32Uint,
  kRg32Float,
  kRg32Sint,
  kRg32Uint,
  kRgba16Float,
  kRgba16Sint,
  kRgba16Uint,
  kRgba32Float,
  kRgba32Sint,
  kRgba32Uint,
  kRgba8Sint,
  kRgba8Snorm,
  kRgba8Uint,
  // Must stay last, because the loop in ParseTexelFormat ends at this value.
  kRgba8Unorm,
};

// These name functions return views of string literals, which stay valid for the whole run. A
// value outside the enumeration gives a text in angle brackets, such as `<unknown access>`.
std::string_view AddressSpaceName(AddressSpace space);
std::string_view AccessName(Access access);
std::string_view TextureDimensionName(TextureDimension dimension);
std::string_view TexelFormatName(TexelFormat format);
// The enumerants as the language spells them; none for any other text (and for internal spaces).
std::optional<AddressSpace> ParseAddressSpace(std::string_view text);
std::optional<Access> ParseAccess(std::string_view text);
std::optional<TexelFormat> ParseTexelFormat(std::string_view text);

// Where Clone puts a type: the destination program's symbols and types.
struct TypeCloneContext {
  void* reserved = nullptr;
  // Takes the names of structures and their members; a type with no structure inside clones
  // without touching it.
  SymbolTable* symbols = nullptr;
  // Supplies the cloned objects. It must belong to the same program as `symbols`, or a structure
  // would mix the names of one program with the types of another.
  TypeManager* types = nullptr;
};

class ShaderType;

// The answer of ElementsOf. `type` is the direct part, not the innermost scalar: `mat4x3<f32>`
// gives `vec3<f32>` and 4.
struct TypeAndCount {
  const ShaderType* type;
  uint32_t count;
};

// A resolved WGSL type. Types are made only by a program's TypeManager, which returns one object per
// distinct type, so types compare by pointer.
class ShaderType : public Castable<ShaderType, CastableObject> {
  SHC_CLASS_INFO(ShaderType, CastableObject);

 public:
  virtual std::string TypeDisplayName() const = 0;
  // Void, pointers, references, samplers and textures keep this 0, and the 0 of Align, since they
  // have no size in bytes here.
  virtual uint32_t Size() const { return 0; }
  virtual uint32_t Align() const { return 0; }
  // Returns the matching type of the destination program and leaves this one unchanged. The result
  // belongs to the destination and must not be compared by address with types of the source.
  virtual const ShaderType* Clone(TypeCloneContext& context) const = 0;
  // {component type, width} of a vector, {column type, columns} of a matrix, {element type, count
  // (0 when not constant)} of an array; the defaults for every other type.
  virtual TypeAndCount ElementsOf(const ShaderType* default_type, uint32_t default_count) const {
    // The caller picks the answer for types without parts. Passing the type itself and 1 lets an
    // f32 be handled like a vector with one component.
    return {default_type, default_count};
  }

 protected:
  ShaderType() = default;
};

// Common base of bool, the concrete numbers and the abstract numbers, so one class test covers
// them all.
class ScalarType : public Castable<ScalarType, ShaderType> {
  SHC_CLASS_INFO(ScalarType, ShaderType);

 protected:
  ScalarType() = default;
};

// Declares one scalar class. `size` serves as both byte size and alignment, and Clone is merely
// declared, so each use of the macro needs a Clone body elsewhere.
#define SHC_SCALAR_TYPE(Class, Base, display, size)                                     \
  class Class final : public Castable<Class, Base> {                                   \
    SHC_CLASS_INFO(Class, Base);                                                        \
                                                                                        \
   public:                                                                              \
    Class() = default;                                                                  \
    std::string TypeDisplayName() const override { return display; }                   \
    uint32_t Size() const override { return size; }                                     \
    uint32_t Align() const override { return size; }                                    \
    const ShaderType* Clone(TypeCloneContext& context) const override;                  \
  }

SHC_SCALAR_TYPE(BoolType, ScalarType, "bool", 4);
SHC_SCALAR_TYPE(I32Type, ScalarType, "i32", 4);
SHC_SCALAR_TYPE(U32Type, ScalarType, "u32", 4);
SHC_SCALAR_TYPE(F32Type, ScalarType, "f32", 4);
// With 2 bytes per element, a vec3 of f16 has a size of 6 and an alignment of 8.
SHC_SCALAR_TYPE(F16Type, ScalarType, "f16", 2);

// Base of the WGSL number types whose concrete type is still open. ConversionRank has fixed ranks
// for turning them into concrete scalars.
class AbstractNumericType : public Castable<AbstractNumericType, ScalarType> {
  SHC_CLASS_INFO(AbstractNumericType, ScalarType);

 protected:
  AbstractNumericType() = default;
};

// Abstract numbers have no layout in memory, hence the 0. It carries over: a vector of them also
// has size 0 and alignment 0.
SHC_SCALAR_TYPE(AbstractIntType, AbstractNumericType, "abstract-int", 0);
SHC_SCALAR_TYPE(AbstractFloatType, AbstractNumericType, "abstract-float", 0);
#undef SHC_SCALAR_TYPE

class VoidType final : public Castable<VoidType, ShaderType> {
  SHC_CLASS_INFO(VoidType, ShaderType);

 public:
  VoidType() = default;
  std::string TypeDisplayName() const override { return "void"; }
  const ShaderType* Clone(TypeCloneContext& context) const override;
};

class VectorType : public Castable<VectorType, ShaderType> {
  SHC_CLASS_INFO(VectorType, ShaderType);

 public:
  VectorType(const ShaderType* element, uint32_t width, bool packed)
      : element_(element), width_(width), packed_(packed) {}
  const ShaderType* element() const { return element_; }
  uint32_t width() const { return width_; }
  bool packed() const { return packed_; }

  std::string TypeDisplayName() const override;
  // Width 3 gets no padding here: `vec3<f32>` has 12 bytes although it is aligned to 16, so an f32
  // can follow it directly at offset 12.
  uint32_t Size() const override { return element_->Size() * width_; }
  uint32_t Align() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;
  TypeAndCount ElementsOf(const ShaderType*, uint32_t) const override { return {element_, width_}; }

 private:
  const ShaderType* element_;
  uint32_t width_;
  // Lowers the alignment to that of the element and marks the name; the size stays the same.
  bool packed_;
};

class MatrixType final : public Castable<MatrixType, ShaderType> {
  SHC_CLASS_INFO(MatrixType, ShaderType);

 public:
  // Element and row count are read from `column`, so they cannot disagree with it. `column` must
  // not be null.
  MatrixType(const VectorType* column, uint32_t columns)
      : element_(column->element()), column_(column), rows_(column->width()), columns_(columns) {}
  const ShaderType* element() const { return element_; }
  const VectorType* column_type() const { return column_; }
  uint32_t rows() const { return rows_; }
  uint32_t columns() const { return columns_; }

  std::string TypeDisplayName() const override;
  // Columns are spaced by their alignment, not their size: three columns of `vec3<f32>` take 3
  // times 16, so 48 bytes instead of 36.
  uint32_t Size() const override { return column_->Align() * columns_; }
  uint32_t Align() const override { return column_->Align(); }
  const ShaderType* Clone(TypeCloneContext& context) const override;
  TypeAndCount ElementsOf(const ShaderType*, uint32_t) const override { return {column_, columns_}; }

 private:
  const ShaderType* element_;
  const VectorType* column_;
  uint32_t rows_;
  uint32_t columns_;
};

// The count of an array type; unique per program like types.
class ArrayCount : public Castable<ArrayCount, CastableObject> {
  SHC_CLASS_INFO(ArrayCount, CastableObject);

 public:
  // The count as written in a type name; empty for a runtime-sized array.
  virtual std::string CountName() const = 0;
  // A count belongs to one program, so cloning an array has to clone its count too.
  virtual const ArrayCount* Clone(TypeCloneContext& context) const = 0;

 protected:
  ArrayCount() = default;
};

// ArrayType::ConstantCount recognises this class by a cast, and ElementsOf gets its number that
// way.
class ConstantArrayCount final : public Castable<ConstantArrayCount, ArrayCount> {
  SHC_CLASS_INFO(ConstantArrayCount, ArrayCount);

 public:
  explicit ConstantArrayCount(uint32_t value) : value_(value) {}
  uint32_t value() const { return value_; }
  std::string CountName() const override { return std::to_string(value_); }
  const ArrayCount* Clone(TypeCloneContext& context) const override;

 private:
  uint32_t value_;
};

// Has no state, so a single object can serve every runtime-sized array of a program.
class RuntimeArrayCount final : public Castable<RuntimeArrayCount, ArrayCount> {
  SHC_CLASS_INFO(RuntimeArrayCount, ArrayCount);

 public:
  RuntimeArrayCount() = default;
  std::string CountName() const override { return {}; }
  const ArrayCount* Clone(TypeCloneContext& context) const override;
};

class ArrayType : public Castable<ArrayType, ShaderType> {
  SHC_CLASS_INFO(ArrayType, ShaderType);

 public:
  // The four layout numbers come from the caller and are stored as given; Size and Align return
  // them without looking at the element.
  ArrayType(const ShaderType* element, const ArrayCount* count, uint32_t align, uint32_t size, uint32_t stride,
            uint32_t implicit_stride)
      : element_(element), count_(count), align_(align), size_(size), stride_(stride), implicit_stride_(implicit_stride) {}
  const ShaderType* element() const { return element_; }
  const ArrayCount* count() const { return count_; }
  uint32_t stride() const { return stride_; }
  uint32_t implicit_stride() const { return implicit_stride_; }
  // The element count, or nullopt for a runtime-sized array.
  std::optional<uint32_t> ConstantCount() const;

  std::string TypeDisplayName() const override;
  uint32_t Size() const override { return size_; }
  uint32_t Align() const override { return align_; }
  const ShaderType* Clone(TypeCloneContext& context) const override;
  TypeAndCount ElementsOf(const ShaderType*, uint32_t) const override {
    // A runtime-sized array has no constant count and answers 0 here; call ConstantCount to get
    // nullopt instead.
    return {element_, ConstantCount().value_or(0)};
  }

 private:
  const ShaderType* element_;
  const ArrayCount* count_;
  uint32_t align_;
  uint32_t size_;
  // Bytes from the start of one element to the start of the next. The type name shows it when it
  // differs from implicit_stride_.
  uint32_t stride_;
  uint32_t implicit_stride_;
};

// A wrapper that adds no bytes: `atomic<u32>` has the size and alignment of u32, 4 each.
class AtomicType : public Castable<AtomicType, ShaderType> {
  SHC_CLASS_INFO(AtomicType, ShaderType);

 public:
  explicit AtomicType(const ShaderType* stored) : stored_(stored) {}
  const ShaderType* stored_type() const { return stored_; }
  std::string TypeDisplayName() const override;
  uint32_t Size() const override { return stored_->Size(); }
  uint32_t Align() const override { return stored_->Align(); }
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const ShaderType* stored_;
};

// Attributes a structure member carries into the resolved program.
struct StructMemberAttributes {
  // An unset optional means the attribute is absent. A plain number could not say that, because 0
  // is a valid location.
  std::optional<uint32_t> location;
  std::optional<uint32_t> index;
  std::optional<uint32_t> color;
  std::optional<uint32_t> builtin;        // the builtin-value code
  std::optional<uint32_t> interpolation;  // type and sampling codes, packed by the resolver
  bool invariant = false;
  // The defaulted comparison covers every field, so a field added above takes part without further
  // work.
  bool operator==(const StructMemberAttributes&) const = default;
};

// A member with its place in the layout; it is not a ShaderType itself. Offset, alignment and size
// are stored rather than derived from the type, so they can differ from what the type reports.
class StructTypeMember final : public Castable<StructTypeMember, CastableObject> {
  SHC_CLASS_INFO(StructTypeMember, CastableObject);

 public:
  StructTypeMember(Symbol name, const ShaderType* type, uint32_t index, uint32_t offset, uint32_t align,
                   uint32_t size, StructMemberAttributes attributes)
      : name_(name), type_(type), index_(index), offset_(offset), align_(align), size_(size),
        attributes_(std::move(attributes)) {}
  Symbol name() const { return name_; }
  const ShaderType* type() const { return type_; }
  uint32_t index() const { return index_; }
  uint32_t offset() const { return offset_; }
  uint32_t align() const { return align_; }
  uint32_t size() const { return size_; }
  const StructMemberAttributes& attributes() const { return attributes_; }

  const StructTypeMember* Clone(TypeCloneContext& context) const;

 private:
  // The accessors and Clone are const and hand out no way to change a member, so the manager needs
  // this access to alter the attributes.
  friend class TypeManager;  // owns the members; clears their interface attributes

  Symbol name_;
  const ShaderType* type_;
  uint32_t index_;
  // Counted in bytes from the start of the structure. It may lie beyond the end of the previous
  // member, and DescribeStructLayout shows that gap as padding.
  uint32_t offset_;
  uint32_t align_;
  uint32_t size_;
  StructMemberAttributes attributes_;
};

// Known by its name in messages, while DescribeStructLayout prints the members. That table takes
// gaps from neighbouring members, so it expects them in rising offset order.
class StructType : public Castable<StructType, ShaderType> {
  SHC_CLASS_INFO(StructType, ShaderType);

 public:
  StructType(Symbol name, std::vector<const StructTypeMember*> members, uint32_t align, uint32_t size,
             uint32_t size_no_padding, std::vector<const StructType*> conversion_targets)
      : name_(name), members_(std::move(members)), align_(align), size_(size), size_no_padding_(size_no_padding),
        conversion_targets_(std::move(conversion_targets)) {}
  Symbol name() const { return name_; }
  const std::vector<const StructTypeMember*>& members() const { return members_; }
  uint32_t size_no_padding() const { return size_no_padding_; }
  // The structures an abstract builtin result converts to, in rank order; empty for ordinary ones.
  const std::vector<const StructType*>& conversion_targets() const { return conversion_targets_; }

  std::string TypeDisplayName() const override { return SymbolName(name_); }
  uint32_t Size() const override { return size_; }
  uint32_t Align() const override { return align_; }
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  Symbol name_;
  std::vector<const StructTypeMember*> members_;
  uint32_t align_;
  uint32_t size_;
  uint32_t size_no_padding_;
  // The position is the rank: the first entry converts at 1, the second at 2. Entries are matched
  // by address, so they must be types of the same program.
  std::vector<const StructType*> conversion_targets_;
};

// Space, store type and access mode all appear in the name, so `ptr<function, f32, read>` and
// `ptr<function, f32, read_write>` read as different types.
class PointerType final : public Castable<PointerType, ShaderType> {
  SHC_CLASS_INFO(PointerType, ShaderType);

 public:
  PointerType(AddressSpace space, const ShaderType* store, Access access)
      : store_(store), space_(space), access_(access) {}
  const ShaderType* store_type() const { return store_; }
  AddressSpace address_space() const { return space_; }
  Access access() const { return access_; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const ShaderType* store_;
  AddressSpace space_;
  Access access_;
};

// Has the same parts as PointerType but is a class of its own, because ConversionRank treats the
// two differently: a reference converts to its store type at rank 0, a pointer does not.
class ReferenceType final : public Castable<ReferenceType, ShaderType> {
  SHC_CLASS_INFO(ReferenceType, ShaderType);

 public:
  ReferenceType(AddressSpace space, const ShaderType* store, Access access)
      : store_(store), space_(space), access_(access) {}
  const ShaderType* store_type() const { return store_; }
  AddressSpace address_space() const { return space_; }
  Access access() const { return access_; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const ShaderType* store_;
  AddressSpace space_;
  Access access_;
};

enum class SamplerKind : uint32_t {
  kSampler = 0,
  kComparisonSampler = 1,
};

class SamplerType : public Castable<SamplerType, ShaderType> {
  SHC_CLASS_INFO(SamplerType, ShaderType);

 public:
  explicit SamplerType(SamplerKind kind) : kind_(kind) {}
  SamplerKind kind() const { return kind_; }
  bool IsComparison() const { return kind_ != SamplerKind::kSampler; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  SamplerKind kind_;
};

// Holds what all textures share. The constructor is protected, so a texture is made as one of the
// derived classes, and a test against this base accepts any of them.
class TextureType : public Castable<TextureType, ShaderType> {
  SHC_CLASS_INFO(TextureType, ShaderType);

 public:
  TextureDimension dimension() const { return dimension_; }

 protected:
  explicit TextureType(TextureDimension dimension) : dimension_(dimension) {}

 private:
  TextureDimension dimension_;
};

class SampledTextureType : public Castable<SampledTextureType, TextureType> {
  SHC_CLASS_INFO(SampledTextureType, TextureType);

 public:
  // The direct base is the Castable template, so the dimension goes through it to the TextureType
  // constructor.
  SampledTextureType(TextureDimension dimension, const ShaderType* sampled) : Castable(dimension), sampled_(sampled) {}
  const ShaderType* sampled_type() const { return sampled_; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const ShaderType* sampled_;
};

// Stands beside SampledTextureType and does not derive from it, so a cast to one does not find the
// other, although both hold a dimension and a sampled type.
class MultisampledTextureType : public Castable<MultisampledTextureType, TextureType> {
  SHC_CLASS_INFO(MultisampledTextureType, TextureType);

 public:
  MultisampledTextureType(TextureDimension dimension, const ShaderType* sampled)
      : Castable(dimension), sampled_(sampled) {}
  const ShaderType* sampled_type() const { return sampled_; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const ShaderType* sampled_;
};

// Stores no sampled type, since depth textures in WGSL yield f32.
class DepthTextureType : public Castable<DepthTextureType, TextureType> {
  SHC_CLASS_INFO(DepthTextureType, TextureType);

 public:
  explicit DepthTextureType(TextureDimension dimension) : Castable(dimension) {}
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;
};

// Not derived from DepthTextureType; code meant for both kinds of depth texture has to test for
// each.
class DepthMultisampledTextureType : public Castable<DepthMultisampledTextureType, TextureType> {
  SHC_CLASS_INFO(DepthMultisampledTextureType, TextureType);

 public:
  explicit DepthMultisampledTextureType(TextureDimension dimension) : Castable(dimension) {}
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;
};

// Has a texel format and an access mode where sampled textures have a sampled type. Both are part
// of the name and are passed on by Clone.
class StorageTextureType : public Castable<StorageTextureType, TextureType> {
  SHC_CLASS_INFO(StorageTextureType, TextureType);

 public:
  StorageTextureType(TextureDimension dimension, TexelFormat format, Access access)
      : Castable(dimension), format_(format), access_(access) {}
  TexelFormat texel_format() const { return format_; }
  Access access() const { return access_; }
  std::string TypeDisplayName() const override;
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  TexelFormat format_;
  Access access_;
};

class ExternalTextureType final : public Castable<ExternalTextureType, TextureType> {
  SHC_CLASS_INFO(ExternalTextureType, TextureType);

 public:
  // The dimension is fixed, so code that reads dimension() can treat an external texture as 2d;
  // the name does not show it.
  ExternalTextureType() : Castable(TextureDimension::k2d) {}
  std::string TypeDisplayName() const override { return "texture_external"; }
  const ShaderType* Clone(TypeCloneContext& context) const override;
};

// Type predicates shared by the evaluator, overload resolution and the writers. Null gives false
// (ContainsNoArrayOrAtomic: true).
bool IsFloatScalar(const ShaderType* type);
bool IsFloatVector(const ShaderType* type);
bool IsFloatMatrix(const ShaderType* type);
bool IsFloatScalarOrVector(const ShaderType* type);
bool IsIntegerScalar(const ShaderType* type);
bool IsSignedIntegerScalar(const ShaderType* type);
bool IsSignedIntegerVector(const ShaderType* type);
bool IsSignedIntegerScalarOrVector(const ShaderType* type);
bool IsUnsignedIntegerScalarOrVector(const ShaderType* type);
bool IsIntegerScalarOrVector(const ShaderType* type);
bool IsBoolScalarOrVector(const ShaderType* type);
bool IsHandleType(const ShaderType* type);
bool ContainsNoArrayOrAtomic(const ShaderType* type);

// The largest 32-bit value, so a search for the smallest rank does not prefer it to a real one.
// Test for it before adding ranks up, because adding 1 wraps to 0, the best rank.
inline constexpr uint32_t kNoConversion = 0xFFFFFFFFu;

// The cost of converting an argument of type `from` to a parameter of type `to`: 0 none, smaller
// is better, kNoConversion when no implicit conversion exists.
uint32_t ConversionRank(const ShaderType* from, const ShaderType* to);

// The layout table of a structure for validator messages; empty for one without members.
std::string DescribeStructLayout(const StructType* structure);

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_TYPE_H_
