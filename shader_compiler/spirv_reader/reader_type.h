// The SPIR-V reader's own types. Each `ReaderType` knows how to spell itself as a type expression
// of the output program; the `ReaderTypeManager` makes each distinct type once and owns it, so
// reader types compare by pointer. Also here: the enum converter (SPIR-V enumerants to the
// compiler's codes) and `HandleUsage`, what the module does with an image or sampler handle.
#ifndef SHADER_COMPILER_SPIRV_READER_READER_TYPE_H_
#define SHADER_COMPILER_SPIRV_READER_READER_TYPE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/spirv_reader/fail_stream.h"

namespace shc {

// The kinds of reader type, for `ReaderTypeText`.
enum class ReaderTypeKind : uint8_t {
  kVoid,
  kBool,
  kI32,
  kU32,
  kF32,
  kVector,
  kMatrix,
  kArray,
  kAlias,
  kStruct,
  kPointer,
  kSampler,
  kSampledTexture,
  kDepthTexture,
  kDepthMultisampledTexture,
  kMultisampledTexture,
  kStorageTexture,
  kOpaque,
  kReference,
};
std::string_view ReaderTypeKindName(ReaderTypeKind kind);

class ReaderType : public Castable<ReaderType, CastableObject> {
  SHC_CLASS_INFO(ReaderType, CastableObject);

 public:
  ~ReaderType() override = default;
  virtual ReaderTypeKind kind() const = 0;
  // The type expression in `builder`; null for a type the output program cannot name (void, an
  // image before its use is known, a function type).
  virtual const AstExpression* Build(ProgramBuilder& builder) const = 0;
  // The type itself when it is no alias, else the type under every alias.
  const ReaderType* UnwrapAlias() const;
  // 1 for a type made of no other, else one more than the deepest type it is made of.
  uint32_t depth() const { return depth_; }

 protected:
  ReaderType() = default;
  void DeeperThan(const ReaderType* inner) {
    if (inner && inner->depth_ >= depth_) depth_ = inner->depth_ + 1;
  }

 private:
  uint32_t depth_ = 1;
};

#define SHC_READER_SCALAR(Class, kind_value, spelling)                                      \
  class Class final : public Castable<Class, ReaderType> {                                 \
    SHC_CLASS_INFO(Class, ReaderType);                                                     \
                                                                                           \
   public:                                                                                 \
    ReaderTypeKind kind() const override { return ReaderTypeKind::kind_value; }            \
    const AstExpression* Build(ProgramBuilder& builder) const override;                    \
    static constexpr std::string_view kSpelling = spelling;                                \
  }
SHC_READER_SCALAR(ReaderBool, kBool, "bool");
SHC_READER_SCALAR(ReaderI32, kI32, "i32");
SHC_READER_SCALAR(ReaderU32, kU32, "u32");
SHC_READER_SCALAR(ReaderF32, kF32, "f32");
#undef SHC_READER_SCALAR

class ReaderVoid final : public Castable<ReaderVoid, ReaderType> {
  SHC_CLASS_INFO(ReaderVoid, ReaderType);

 public:
  ReaderTypeKind kind() const override { return ReaderTypeKind::kVoid; }
  const AstExpression* Build(ProgramBuilder&) const override { return nullptr; }
};

// An image, sampled image, sampler, opaque or function type as the plain type conversion sees it:
// handles take their real types from their uses.
class ReaderOpaque final : public Castable<ReaderOpaque, ReaderType> {
  SHC_CLASS_INFO(ReaderOpaque, ReaderType);

 public:
  explicit ReaderOpaque(uint32_t type_id) : type_id_(type_id) {}
  ReaderTypeKind kind() const override { return ReaderTypeKind::kOpaque; }
  const AstExpression* Build(ProgramBuilder&) const override { return nullptr; }
  uint32_t type_id() const { return type_id_; }

 private:
  uint32_t type_id_;
};

class ReaderVector final : public Castable<ReaderVector, ReaderType> {
  SHC_CLASS_INFO(ReaderVector, ReaderType);

 public:
  ReaderVector(const ReaderType* element, uint32_t size) : element_(element), size_(size) { DeeperThan(element); }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kVector; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  const ReaderType* element() const { return element_; }
  uint32_t size() const { return size_; }

 private:
  const ReaderType* element_;
  uint32_t size_;
};

class ReaderMatrix final : public Castable<ReaderMatrix, ReaderType> {
  SHC_CLASS_INFO(ReaderMatrix, ReaderType);

 public:
  ReaderMatrix(const ReaderType* element, uint32_t columns, uint32_t rows)
      : element_(element), columns_(columns), rows_(rows) {
    DeeperThan(element);
  }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kMatrix; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  const ReaderType* element() const { return element_; }
  uint32_t columns() const { return columns_; }
  uint32_t rows() const { return rows_; }

 private:
  const ReaderType* element_;
  uint32_t columns_;
  uint32_t rows_;
};

// A fixed-size array (`count` > 0) or a runtime array (`count` 0); stride 0 is the implicit one.
class ReaderArray final : public Castable<ReaderArray, ReaderType> {
  SHC_CLASS_INFO(ReaderArray, ReaderType);

 public:
  ReaderArray(const ReaderType* element, uint32_t count, uint32_t stride)
      : element_(element), count_(count), stride_(stride) {
    DeeperThan(element);
  }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kArray; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  const ReaderType* element() const { return element_; }
  uint32_t count() const { return count_; }
  uint32_t stride() const { return stride_; }

 private:
  const ReaderType* element_;
  uint32_t count_;
  uint32_t stride_;
};

class ReaderAlias final : public Castable<ReaderAlias, ReaderType> {
  SHC_CLASS_INFO(ReaderAlias, ReaderType);

 public:
  ReaderAlias(std::string name, const ReaderType* type) : name_(std::move(name)), type_(type) { DeeperThan(type); }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kAlias; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  const std::string& name() const { return name_; }
  const ReaderType* type() const { return type_; }

 private:
  std::string name_;
  const ReaderType* type_;
};

class ReaderStruct final : public Castable<ReaderStruct, ReaderType> {
  SHC_CLASS_INFO(ReaderStruct, ReaderType);

 public:
  ReaderStruct(std::string name, std::vector<const ReaderType*> members)
      : name_(std::move(name)), members_(std::move(members)) {
    for (const ReaderType* member : members_) DeeperThan(member);
  }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kStruct; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  const std::string& name() const { return name_; }
  // Every SPIR-V member's type, built-ins included.
  const std::vector<const ReaderType*>& members() const { return members_; }

 private:
  std::string name_;
  std::vector<const ReaderType*> members_;
};

class ReaderPointer final : public Castable<ReaderPointer, ReaderType> {
  SHC_CLASS_INFO(ReaderPointer, ReaderType);

 public:
  ReaderPointer(AddressSpace address_space, const ReaderType* store_type)
      : address_space_(address_space), store_type_(store_type) {
    DeeperThan(store_type);
  }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kPointer; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  AddressSpace address_space() const { return address_space_; }
  const ReaderType* store_type() const { return store_type_; }

 private:
  AddressSpace address_space_;
  const ReaderType* store_type_;
};

// A value reached through a pointer or a variable: loads read its store type. It has no type
// expression of its own; building it builds the store type.
class ReaderReference final : public Castable<ReaderReference, ReaderType> {
  SHC_CLASS_INFO(ReaderReference, ReaderType);

 public:
  ReaderReference(AddressSpace address_space, const ReaderType* store_type, Access access)
      : address_space_(address_space), store_type_(store_type), access_(access) {
    DeeperThan(store_type);
  }
  ReaderTypeKind kind() const override { return ReaderTypeKind::kReference; }
  const AstExpression* Build(ProgramBuilder& builder) const override { return store_type_->Build(builder); }
  AddressSpace address_space() const { return address_space_; }
  const ReaderType* store_type() const { return store_type_; }
  Access access() const { return access_; }

 private:
  AddressSpace address_space_;
  const ReaderType* store_type_;
  Access access_;
};

class ReaderSampler final : public Castable<ReaderSampler, ReaderType> {
  SHC_CLASS_INFO(ReaderSampler, ReaderType);

 public:
  explicit ReaderSampler(bool comparison) : comparison_(comparison) {}
  ReaderTypeKind kind() const override { return ReaderTypeKind::kSampler; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  bool comparison() const { return comparison_; }

 private:
  bool comparison_;
};

// Every texture kind: the dimension always, the component type for sampled and multisampled
// textures, the format and access for storage textures.
class ReaderTexture final : public Castable<ReaderTexture, ReaderType> {
  SHC_CLASS_INFO(ReaderTexture, ReaderType);

 public:
  ReaderTexture(ReaderTypeKind kind, TextureDimension dimension, const ReaderType* component, TexelFormat format,
                Access access)
      : kind_(kind), dimension_(dimension), component_(component), format_(format), access_(access) {}
  ReaderTypeKind kind() const override { return kind_; }
  const AstExpression* Build(ProgramBuilder& builder) const override;
  TextureDimension dimension() const { return dimension_; }
  const ReaderType* component() const { return component_; }
  TexelFormat format() const { return format_; }
  Access access() const { return access_; }

 private:
  ReaderTypeKind kind_;
  TextureDimension dimension_;
  const ReaderType* component_;
  TexelFormat format_;
  Access access_;
};

// The vector and matrix spellings: the predeclared aliases (vec3f, vec2i, mat4x3f) where the
// element has one, the generic form otherwise.
const AstExpression* BuildReaderVectorType(const ReaderVector& type, ProgramBuilder& builder);
const AstExpression* BuildReaderMatrixType(const ReaderMatrix& type, ProgramBuilder& builder);
// I32 or U32 (null: false).
bool IsReaderIntegerScalar(const ReaderType* type);
// Bool, I32, U32 or F32 (null: false).
bool IsReaderScalar(const ReaderType* type);
// "<reader type of kind " + the kind's name + ">".
std::string ReaderTypeText(const ReaderType& type);

// Makes and owns the reader types; asking twice for the same type gives the same object.
// Aliases and structs are distinct per name.
class ReaderTypeManager {
 public:
  const ReaderType* Void();
  const ReaderType* Bool();
  const ReaderType* I32();
  const ReaderType* U32();
  const ReaderType* F32();
  const ReaderType* Opaque(uint32_t type_id);
  const ReaderType* Vector(const ReaderType* element, uint32_t size);
  const ReaderType* Matrix(const ReaderType* element, uint32_t columns, uint32_t rows);
  const ReaderType* Array(const ReaderType* element, uint32_t count, uint32_t stride);
  const ReaderType* Alias(const std::string& name, const ReaderType* type);
  const ReaderType* Struct(const std::string& name, std::vector<const ReaderType*> members);
  const ReaderType* Pointer(AddressSpace address_space, const ReaderType* store_type);
  const ReaderType* Reference(AddressSpace address_space, const ReaderType* store_type, Access access);
  const ReaderType* Sampler(bool comparison);
  const ReaderType* SampledTexture(TextureDimension dimension, const ReaderType* component);
  const ReaderType* MultisampledTexture(TextureDimension dimension, const ReaderType* component);
  const ReaderType* DepthTexture(TextureDimension dimension);
  const ReaderType* DepthMultisampledTexture(TextureDimension dimension);
  const ReaderType* StorageTexture(TextureDimension dimension, TexelFormat format, Access access);

 private:
  template <typename T, typename... Args>
  const ReaderType* Get(const std::string& key, Args&&... args);

  std::map<std::string, std::unique_ptr<ReaderType>> types_;
};

// What a module does with one image or sampler declaration, accumulated over all its uses.
class HandleUsage {
 public:
  void AddSampler() { sampler_ = true; }
  void AddComparisonSampler() { sampler_ = comparison_sampler_ = true; }
  void AddTexture() { texture_ = true; }
  void AddSampledTexture() { texture_ = sampled_texture_ = true; }
  void AddMultisampledTexture() { texture_ = multisampled_texture_ = true; }
  void AddDepthTexture() { texture_ = depth_texture_ = true; }
  void AddStorageReadTexture() { texture_ = storage_read_ = true; }
  void AddStorageWriteTexture() { texture_ = storage_write_ = true; }
  void Add(const HandleUsage& other);

  // A handle is a sampler or a texture, never both; a texture that is written is a storage
  // texture and so neither sampled, depth nor multisampled.
  bool IsValid() const;
  // Whether the usage says enough to pick a type: a sampler, or a texture of a known kind.
  bool IsComplete() const;
  bool IsSampler() const { return sampler_; }
  bool IsComparisonSampler() const { return comparison_sampler_; }
  bool IsTexture() const { return texture_; }
  bool IsSampledTexture() const { return sampled_texture_; }
  bool IsMultisampledTexture() const { return multisampled_texture_; }
  bool IsDepthTexture() const { return depth_texture_; }
  bool IsStorageReadTexture() const { return storage_read_; }
  bool IsStorageWriteTexture() const { return storage_write_; }
  // "Usage(...)" with the flags that are set.
  std::string ToString() const;
  bool operator==(const HandleUsage&) const = default;

 private:
  bool sampler_ = false;
  bool comparison_sampler_ = false;
  bool texture_ = false;
  bool sampled_texture_ = false;
  bool multisampled_texture_ = false;
  bool depth_texture_ = false;
  bool storage_read_ = false;
  bool storage_write_ = false;
};

// SPIR-V enumerants to the compiler's codes; a value it cannot map is a failure through the
// reader's fail stream.
class SpirvReaderEnumConverter {
 public:
  explicit SpirvReaderEnumConverter(const SpirvReaderFailStream& fail_stream) : fail_stream_(fail_stream) {}

  // Vertex, Fragment and GLCompute; any other execution model fails (the result is then compute).
  PipelineStage ToPipelineStage(uint32_t execution_model);
  // UniformConstant (handles) is the undefined address space; Input and Output the internal in
  // and out spaces; unknown classes fail and give kUndefined.
  AddressSpace ToAddressSpace(uint32_t storage_class);
  // kNone, after a failure, for a dimension the output has no texture of (1-D arrays, buffers,
  // subpass data, rectangles).
  TextureDimension ToTextureDimension(uint32_t dim, bool arrayed);
  // kUndefined for Unknown without a failure; kUndefined after a failure for a format that no
  // storage texture has.
  TexelFormat ToTexelFormat(uint32_t image_format);

 private:
  SpirvReaderFailStream& Fail() { return fail_stream_.Fail(); }
  SpirvReaderFailStream fail_stream_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_READER_TYPE_H_
