/*
 * Converts the reader's types into type expressions of the output program and interns them so that
 * equal requests share one object. Composite types build their inner types first through the
 * virtual `Build`, and a null result from an inner type makes the outer one null too. The
 * manager's factories turn their arguments into a text key and hand it to `Get`, which looks it up
 * in the one map that owns the types. `HandleUsage` merges flags gathered from separate uses and
 * checks them for conflicts. The enum converter maps SPIR-V numbers and, on an unmapped one,
 * reports to the fail stream but still returns a placeholder value.
 */
#include "shader_compiler/spirv_reader/reader_type.h"

#include <utility>

#include "shader_compiler/spirv_reader/module/spirv_grammar_table.h"

namespace shc {
namespace {

const AstExpression* Named(ProgramBuilder& b, std::string_view name) { return b.Expr(PackedSource{}, name); }

const AstExpression* Templated(ProgramBuilder& b, std::string_view name, ExpressionList arguments) {
  return b.Expr(b.TemplatedIdent(PackedSource{}, name, std::move(arguments)));
}

// The one-letter suffix of the predeclared aliases for an element type; 0 for none.
char AliasSuffix(const ReaderType* element) {
  // The test is on the exact class, so an alias of f32 gets no suffix and its vector takes the
  // generic form. Bool has none either.
  if (IsExactClass<ReaderF32>(element)) return 'f';
  if (IsExactClass<ReaderU32>(element)) return 'u';
  if (IsExactClass<ReaderI32>(element)) return 'i';
  return 0;
}

// An address can stand for a type inside a key because the manager makes one object per type and
// its map never drops an entry, so the address is not reused while the manager lives. Inner types
// should therefore come from the same manager as the type built on them.
std::string KeyOf(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

std::string_view ReaderTypeKindName(ReaderTypeKind kind) {
  switch (kind) {
    case ReaderTypeKind::kVoid: return "void";
    case ReaderTypeKind::kBool: return "bool";
    case ReaderTypeKind::kI32: return "i32";
    case ReaderTypeKind::kU32: return "u32";
    case ReaderTypeKind::kF32: return "f32";
    case ReaderTypeKind::kVector: return "vector";
    case ReaderTypeKind::kMatrix: return "matrix";
    case ReaderTypeKind::kArray: return "array";
    case ReaderTypeKind::kAlias: return "alias";
    case ReaderTypeKind::kStruct: return "struct";
    case ReaderTypeKind::kPointer: return "pointer";
    case ReaderTypeKind::kSampler: return "sampler";
    case ReaderTypeKind::kSampledTexture: return "sampled texture";
    case ReaderTypeKind::kDepthTexture: return "depth texture";
    case ReaderTypeKind::kDepthMultisampledTexture: return "depth multisampled texture";
    case ReaderTypeKind::kMultisampledTexture: return "multisampled texture";
    case ReaderTypeKind::kStorageTexture: return "storage texture";
    case ReaderTypeKind::kOpaque: return "opaque";
    case ReaderTypeKind::kReference: return "reference";
  }
  // Reached only for a value outside the enumerators. With no default case in the switch,
  // compilers can warn when a new kind is added without a name.
  return "<unknown kind>";
}

// Follows a chain of aliases to its end: for A naming B naming f32 it returns f32. Only the outer
// layers are removed, so a vector whose element is an alias comes back unchanged.
const ReaderType* ReaderType::UnwrapAlias() const {
  const ReaderType* type = this;
  while (const auto* alias = CastTo<ReaderAlias>(type)) type = alias->type();
  return type;
}

const AstExpression* ReaderBool::Build(ProgramBuilder& builder) const { return Named(builder, kSpelling); }
const AstExpression* ReaderI32::Build(ProgramBuilder& builder) const { return Named(builder, kSpelling); }
const AstExpression* ReaderU32::Build(ProgramBuilder& builder) const { return Named(builder, kSpelling); }
const AstExpression* ReaderF32::Build(ProgramBuilder& builder) const { return Named(builder, kSpelling); }

const AstExpression* ReaderVector::Build(ProgramBuilder& builder) const { return BuildReaderVectorType(*this, builder); }
const AstExpression* ReaderMatrix::Build(ProgramBuilder& builder) const { return BuildReaderMatrixType(*this, builder); }

const AstExpression* ReaderArray::Build(ProgramBuilder& builder) const {
  const AstExpression* element = element_->Build(builder);
  // Void and opaque elements have no expression, so the array has none either; the check keeps a
  // null out of the argument list.
  if (!element) return nullptr;
  ExpressionList arguments;
  arguments.Push(element);
  // A count of 0 marks a runtime array, which is spelled with the element alone: `array<f32>`
  // against `array<f32, 4u>`. The stride is not part of the spelling, so two arrays that differ
  // only in stride are distinct reader types with the same expression.
  if (count_ != 0) arguments.Push(builder.Create<AstIntLiteral>(PackedSource{}, int64_t{count_}, IntSuffix::kU));
  return Templated(builder, "array", std::move(arguments));
}

// Aliases and structs are spelled by name alone. The aliased type or the members are not built
// here, so this gives an expression even when one of them would build to null, and the name has to
// be declared in the output program for it to resolve.
const AstExpression* ReaderAlias::Build(ProgramBuilder& builder) const { return Named(builder, name_); }
const AstExpression* ReaderStruct::Build(ProgramBuilder& builder) const { return Named(builder, name_); }

const AstExpression* ReaderPointer::Build(ProgramBuilder& builder) const {
  const AstExpression* store = store_type_->Build(builder);
  if (!store) return nullptr;
  // Pipeline inputs and outputs are private variables of the output program.
  AddressSpace space = address_space_;
  // Only the spelling changes: `address_space()` still reports in or out, so code that compares
  // spaces must not expect private there. A pointer to f32 in the input space is written
  // `ptr<private, f32>`.
  if (space == AddressSpace::kIn || space == AddressSpace::kOut) space = AddressSpace::kPrivate;
  ExpressionList arguments;
  arguments.Push(Named(builder, AddressSpaceName(space)));
  arguments.Push(store);
  return Templated(builder, "ptr", std::move(arguments));
}

const AstExpression* ReaderSampler::Build(ProgramBuilder& builder) const {
  return Named(builder, comparison_ ? "sampler_comparison" : "sampler");
}

const AstExpression* ReaderTexture::Build(ProgramBuilder& builder) const {
  // Copied into a `std::string` because the literals below are joined to it with `+`, which
  // `std::string_view` does not offer here.
  const std::string dimension(TextureDimensionName(dimension_));
  ExpressionList arguments;
  switch (kind_) {
    case ReaderTypeKind::kSampledTexture:
    case ReaderTypeKind::kMultisampledTexture: {
      // Only these two kinds carry a component type; the other factories pass null for it. A
      // missing component and one that cannot be spelled both end in a null expression.
      const AstExpression* component = component_ ? component_->Build(builder) : nullptr;
      if (!component) return nullptr;
      arguments.Push(component);
      return Templated(builder,
                       (kind_ == ReaderTypeKind::kSampledTexture ? "texture_" : "texture_multisampled_") + dimension,
                       std::move(arguments));
    }
    // Depth textures take no template arguments, so the whole type is a plain name.
    case ReaderTypeKind::kDepthTexture: return Named(builder, "texture_depth_" + dimension);
    case ReaderTypeKind::kDepthMultisampledTexture: return Named(builder, "texture_depth_multisampled_" + dimension);
    case ReaderTypeKind::kStorageTexture:
      // The order matters: the language expects the texel format first and the access mode second.
      arguments.Push(Named(builder, TexelFormatName(format_)));
      arguments.Push(Named(builder, AccessName(access_)));
      return Templated(builder, "texture_storage_" + dimension, std::move(arguments));
    // The constructor accepts any kind, so one that is not a texture ends up here and has no
    // expression.
    default: return nullptr;
  }
}

const AstExpression* BuildReaderVectorType(const ReaderVector& type, ProgramBuilder& builder) {
  // A suffix of 0 reads as false and falls through to the generic form. Size 3 with f32 gives
  // `vec3f`, while size 2 with bool gives `vec2<bool>`.
  if (const char suffix = AliasSuffix(type.element())) {
    return Named(builder, "vec" + std::to_string(type.size()) + suffix);
  }
  const AstExpression* element = type.element()->Build(builder);
  if (!element) return nullptr;
  ExpressionList arguments;
  arguments.Push(element);
  return Templated(builder, "vec" + std::to_string(type.size()), std::move(arguments));
}

const AstExpression* BuildReaderMatrixType(const ReaderMatrix& type, ProgramBuilder& builder) {
  // Columns come before rows, as in the output language: 4 columns of 3 rows give `mat4x3`, then
  // `mat4x3f` for f32.
  const std::string shape = "mat" + std::to_string(type.columns()) + "x" + std::to_string(type.rows());
  // Only f32 takes the short form here; `AliasSuffix` is not used because it also returns letters
  // for integers, and there are no integer matrix aliases.
  if (IsExactClass<ReaderF32>(type.element())) return Named(builder, shape + "f");
  const AstExpression* element = type.element()->Build(builder);
  if (!element) return nullptr;
  ExpressionList arguments;
  arguments.Push(element);
  return Templated(builder, shape, std::move(arguments));
}

// Aliases are not looked through: an alias of i32 gives false, so unwrap it first if the
// underlying type is what counts. The same holds for `IsReaderScalar`.
bool IsReaderIntegerScalar(const ReaderType* type) { return IsInstanceOfAny<ReaderI32, ReaderU32>(type); }

bool IsReaderScalar(const ReaderType* type) {
  return IsInstanceOfAny<ReaderBool, ReaderI32, ReaderU32, ReaderF32>(type);
}

std::string ReaderTypeText(const ReaderType& type) {
  return "<reader type of kind " + std::string(ReaderTypeKindName(type.kind())) + ">";
}

// The key alone decides identity: on a hit the other arguments are ignored and the existing object
// is returned. Each factory must therefore put everything that distinguishes its type into the
// key, and start it with a word no other factory uses. Asking for a vector of f32 with size 3
// twice constructs one object and returns its address both times. Returned pointers stay valid as
// long as the manager, since map entries own their types through `unique_ptr`.
template <typename T, typename... Args>
const ReaderType* ReaderTypeManager::Get(const std::string& key, Args&&... args) {
  auto found = types_.find(key);
  if (found == types_.end()) found = types_.emplace(key, std::make_unique<T>(std::forward<Args>(args)...)).first;
  return found->second.get();
}

const ReaderType* ReaderTypeManager::Void() { return Get<ReaderVoid>("void"); }
const ReaderType* ReaderTypeManager::Bool() { return Get<ReaderBool>("bool"); }
const ReaderType* ReaderTypeManager::I32() { return Get<ReaderI32>("i32"); }
const ReaderType* ReaderTypeManager::U32() { return Get<ReaderU32>("u32"); }
const ReaderType* ReaderTypeManager::F32() { return Get<ReaderF32>("f32"); }
// Keyed by the SPIR-V type id, so two ids never share an opaque type even when they declare
// similar things.
const ReaderType* ReaderTypeManager::Opaque(uint32_t type_id) {
  return Get<ReaderOpaque>("opaque " + std::to_string(type_id), type_id);
}
const ReaderType* ReaderTypeManager::Vector(const ReaderType* element, uint32_t size) {
  return Get<ReaderVector>("vec " + KeyOf(element) + " " + std::to_string(size), element, size);
}
const ReaderType* ReaderTypeManager::Matrix(const ReaderType* element, uint32_t columns, uint32_t rows) {
  return Get<ReaderMatrix>("mat " + KeyOf(element) + " " + std::to_string(columns) + " " + std::to_string(rows),
                           element, columns, rows);
}
const ReaderType* ReaderTypeManager::Array(const ReaderType* element, uint32_t count, uint32_t stride) {
  return Get<ReaderArray>("array " + KeyOf(element) + " " + std::to_string(count) + " " + std::to_string(stride),
                          element, count, stride);
}
// The name is the whole key. A second call with the same name but another type returns the first
// alias and drops the new type, so callers need unique names.
const ReaderType* ReaderTypeManager::Alias(const std::string& name, const ReaderType* type) {
  return Get<ReaderAlias>("alias " + name, name, type);
}
// As with aliases, members are not in the key: reusing a name returns the struct first made under
// it, with its original members.
const ReaderType* ReaderTypeManager::Struct(const std::string& name, std::vector<const ReaderType*> members) {
  return Get<ReaderStruct>("struct " + name, name, std::move(members));
}
// The key holds the space as given, before `Build` rewrites it, so input, output and private
// pointers to one store type stay three objects although they are spelled alike.
const ReaderType* ReaderTypeManager::Pointer(AddressSpace address_space, const ReaderType* store_type) {
  return Get<ReaderPointer>("ptr " + std::to_string(static_cast<int>(address_space)) + " " + KeyOf(store_type),
                            address_space, store_type);
}
// Access is part of the key, so a read-only and a read-write reference to the same store type are
// different objects, even though both build to the store type's expression.
const ReaderType* ReaderTypeManager::Reference(AddressSpace address_space, const ReaderType* store_type,
                                               Access access) {
  return Get<ReaderReference>("ref " + std::to_string(static_cast<int>(address_space)) + " " +
                                  std::to_string(static_cast<int>(access)) + " " + KeyOf(store_type),
                              address_space, store_type, access);
}
const ReaderType* ReaderTypeManager::Sampler(bool comparison) {
  return Get<ReaderSampler>(comparison ? "sampler comparison" : "sampler", comparison);
}

namespace {
// One key layout serves all texture kinds, with the kind in it to keep, say, sampled and
// multisampled textures of equal dimension and component apart. The spaces keep neighbouring
// numbers from running together: 1 and 12 must not read like 11 and 2.
std::string TextureKey(ReaderTypeKind kind, TextureDimension dimension, const ReaderType* component, TexelFormat format,
                       Access access) {
  return "texture " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(static_cast<int>(dimension)) +
         " " + KeyOf(component) + " " + std::to_string(static_cast<int>(format)) + " " +
         std::to_string(static_cast<int>(access));
}
}  // namespace

const ReaderType* ReaderTypeManager::SampledTexture(TextureDimension dimension, const ReaderType* component) {
  const auto kind = ReaderTypeKind::kSampledTexture;
  return Get<ReaderTexture>(TextureKey(kind, dimension, component, TexelFormat::kUndefined, Access::kUndefined), kind,
                            dimension, component, TexelFormat::kUndefined, Access::kUndefined);
}
const ReaderType* ReaderTypeManager::MultisampledTexture(TextureDimension dimension, const ReaderType* component) {
  const auto kind = ReaderTypeKind::kMultisampledTexture;
  return Get<ReaderTexture>(TextureKey(kind, dimension, component, TexelFormat::kUndefined, Access::kUndefined), kind,
                            dimension, component, TexelFormat::kUndefined, Access::kUndefined);
}
// Fields that a depth texture does not have are filled with null and undefined, the same in the
// key and in the object, so repeated requests match.
const ReaderType* ReaderTypeManager::DepthTexture(TextureDimension dimension) {
  const auto kind = ReaderTypeKind::kDepthTexture;
  return Get<ReaderTexture>(TextureKey(kind, dimension, nullptr, TexelFormat::kUndefined, Access::kUndefined), kind,
                            dimension, nullptr, TexelFormat::kUndefined, Access::kUndefined);
}
const ReaderType* ReaderTypeManager::DepthMultisampledTexture(TextureDimension dimension) {
  const auto kind = ReaderTypeKind::kDepthMultisampledTexture;
  return Get<ReaderTexture>(TextureKey(kind, dimension, nullptr, TexelFormat::kUndefined, Access::kUndefined), kind,
                            dimension, nullptr, TexelFormat::kUndefined, Access::kUndefined);
}
const ReaderType* ReaderTypeManager::StorageTexture(TextureDimension dimension, TexelFormat format, Access access) {
  const auto kind = ReaderTypeKind::kStorageTexture;
  return Get<ReaderTexture>(TextureKey(kind, dimension, nullptr, format, access), kind, dimension, nullptr, format,
                            access);
}

// Flags are only ever set, so the order of merging does not matter and merging the same usage
// twice changes nothing. Two valid usages can merge into an invalid one, for example a sampler
// with a texture, so validity has to be checked on the result.
void HandleUsage::Add(const HandleUsage& other) {
  sampler_ |= other.sampler_;
  comparison_sampler_ |= other.comparison_sampler_;
  texture_ |= other.texture_;
  sampled_texture_ |= other.sampled_texture_;
  multisampled_texture_ |= other.multisampled_texture_;
  depth_texture_ |= other.depth_texture_;
  storage_read_ |= other.storage_read_;
  storage_write_ |= other.storage_write_;
}

// Looks for contradictions only: an empty usage is valid, and so is a storage texture that is both
// read and written.
bool HandleUsage::IsValid() const {
  if (sampler_ && texture_) return false;
  if (storage_write_ && (sampled_texture_ || depth_texture_ || multisampled_texture_)) return false;
  return true;
}

bool HandleUsage::IsComplete() const {
  // `texture_` is left out on purpose of the test: after `AddTexture` alone the kind is still
  // open. The comparison flag needs no mention because `AddComparisonSampler` also sets
  // `sampler_`. A complete usage can still be invalid, so this does not replace `IsValid`.
  return sampler_ || sampled_texture_ || multisampled_texture_ || depth_texture_ || storage_read_ || storage_write_;
}

std::string HandleUsage::ToString() const {
  std::string text = "Usage(";
  const auto add = [&](bool flag, const char* name) {
    if (!flag) return;
    // The text ends in `(` only before the first name, so the space goes between names and not in
    // front. A depth texture gives `Usage(Texture depth)`, and no flags give `Usage()`.
    if (text.back() != '(') text += ' ';
    text += name;
  };
  add(sampler_, "Sampler");
  add(comparison_sampler_, "comparison");
  add(texture_, "Texture");
  add(sampled_texture_, "sampled");
  add(multisampled_texture_, "multisampled");
  add(depth_texture_, "depth");
  add(storage_read_, "read");
  add(storage_write_, "write");
  return text + ")";
}

PipelineStage SpirvReaderEnumConverter::ToPipelineStage(uint32_t execution_model) {
  switch (execution_model) {
    case spv::ExecutionModelVertex: return PipelineStage::kVertex;
    case spv::ExecutionModelFragment: return PipelineStage::kFragment;
    case spv::ExecutionModelGLCompute: return PipelineStage::kCompute;
    default: break;
  }
  // Compute is also a genuine result, so the return value alone does not reveal the failure;
  // callers have to look at the fail stream.
  Fail() << "unknown SPIR-V execution model: " << execution_model;
  return PipelineStage::kCompute;
}

AddressSpace SpirvReaderEnumConverter::ToAddressSpace(uint32_t storage_class) {
  switch (storage_class) {
    // Handles get kUndefined without a failure, the same value an unknown class returns after one.
    // Only the fail stream tells the two apart.
    case spv::StorageClassUniformConstant: return AddressSpace::kUndefined;
    case spv::StorageClassInput: return AddressSpace::kIn;
    case spv::StorageClassOutput: return AddressSpace::kOut;
    case spv::StorageClassUniform: return AddressSpace::kUniform;
    case spv::StorageClassWorkgroup: return AddressSpace::kWorkgroup;
    case spv::StorageClassPrivate: return AddressSpace::kPrivate;
    case spv::StorageClassFunction: return AddressSpace::kFunction;
    case spv::StorageClassPushConstant: return AddressSpace::kPushConstant;
    case spv::StorageClassStorageBuffer: return AddressSpace::kStorage;
    default: break;
  }
  Fail() << "unknown SPIR-V storage class: " << storage_class;
  return AddressSpace::kUndefined;
}

TextureDimension SpirvReaderEnumConverter::ToTextureDimension(uint32_t dim, bool arrayed) {
  switch (dim) {
    case spv::Dim1D:
      // 1-D and 3-D images have no arrayed form in the output, so they fail with their own message
      // instead of the general one below. 2-D and cube images map either way.
      if (!arrayed) return TextureDimension::k1d;
      Fail() << "arrayed 1-D images are not supported";
      return TextureDimension::kNone;
    case spv::Dim2D: return arrayed ? TextureDimension::k2dArray : TextureDimension::k2d;
    case spv::Dim3D:
      if (!arrayed) return TextureDimension::k3d;
      Fail() << "arrayed 3-D images are not supported";
      return TextureDimension::kNone;
    case spv::DimCube: return arrayed ? TextureDimension::kCubeArray : TextureDimension::kCube;
    default: break;
  }
  Fail() << "SPIR-V image dimension " << dim << " has no texture dimension";
  return TextureDimension::kNone;
}

TexelFormat SpirvReaderEnumConverter::ToTexelFormat(uint32_t image_format) {
  switch (image_format) {
    // An image may leave its format unknown, so this is accepted quietly and the caller must cope
    // with kUndefined.
    case spv::ImageFormatUnknown: return TexelFormat::kUndefined;
    case spv::ImageFormatRgba32f: return TexelFormat::kRgba32Float;
    case spv::ImageFormatRgba16f: return TexelFormat::kRgba16Float;
    case spv::ImageFormatR32f: return TexelFormat::kR32Float;
    // Plain Rgba8 in SPIR-V is the unsigned normalized format; the signed, integer and unsigned
    // integer variants have enumerants of their own.
    case spv::ImageFormatRgba8: return TexelFormat::kRgba8Unorm;
    case spv::ImageFormatRgba8Snorm: return TexelFormat::kRgba8Snorm;
    case spv::ImageFormatRg32f: return TexelFormat::kRg32Float;
    case spv::ImageFormatRgba32i: return TexelFormat::kRgba32Sint;
    case spv::ImageFormatRgba16i: return TexelFormat::kRgba16Sint;
    case spv::ImageFormatRgba8i: return TexelFormat::kRgba8Sint;
    case spv::ImageFormatR32i: return TexelFormat::kR32Sint;
    case spv::ImageFormatRg32i: return TexelFormat::kRg32Sint;
    case spv::ImageFormatRgba32ui: return TexelFormat::kRgba32Uint;
    case spv::ImageFormatRgba16ui: return TexelFormat::kRgba16Uint;
    case spv::ImageFormatRgba8ui: return TexelFormat::kRgba8Uint;
    case spv::ImageFormatR32ui: return TexelFormat::kR32Uint;
    case spv::ImageFormatRg32ui: return TexelFormat::kRg32Uint;
    default: break;
  }
  // Valid SPIR-V formats without a counterpart in the table, such as Rg16f, also end here, not
  // just unknown numbers.
  Fail() << "SPIR-V image format " << image_format << " has no texel format";
  return TexelFormat::kUndefined;
}

}  // namespace shc
