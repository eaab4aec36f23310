/*
 * Turns types and their enumerants into text and back, rebuilds types in another program,
 * classifies them and ranks implicit conversions. Names and clones are built recursively: a
 * composite type asks its element, column or store type first, then wraps the result. Clone hands
 * the rebuilt parts to the TypeManager of the context, so the destination gets objects of its own
 * and no pointer into the source program. ConversionRank depends on types being unique per
 * program, since it compares them by address.
 */
#include "shader_compiler/core/type.h"

#include <initializer_list>

#include <algorithm>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {

// The switch has no default, so a compiler can warn about an enumerant without a name; the text
// after it serves values outside the enumeration. ParseAddressSpace matches against these
// spellings, so changing one also changes what is parsed.
std::string_view AddressSpaceName(AddressSpace space) {
  switch (space) {
    case AddressSpace::kUndefined: return "undefined";
    case AddressSpace::kFunction: return "function";
    case AddressSpace::kPrivate: return "private";
    case AddressSpace::kWorkgroup: return "workgroup";
    case AddressSpace::kUniform: return "uniform";
    case AddressSpace::kStorage: return "storage";
    case AddressSpace::kHandle: return "handle";
    case AddressSpace::kPushConstant: return "push_constant";
    case AddressSpace::kPixelLocal: return "pixel_local";
    case AddressSpace::kIn: return "__in";
    case AddressSpace::kOut: return "__out";
  }
  return "<unknown address space>";
}

std::string_view AccessName(Access access) {
  switch (access) {
    case Access::kUndefined: return "undefined";
    case Access::kRead: return "read";
    case Access::kWrite: return "write";
    case Access::kReadWrite: return "read_write";
  }
  return "<unknown access>";
}

// The results are pieces of texture type names: k2dArray gives `2d_array`, which
// SampledTextureType puts behind `texture_`.
std::string_view TextureDimensionName(TextureDimension dimension) {
  switch (dimension) {
    case TextureDimension::kNone: return "none";
    case TextureDimension::k1d: return "1d";
    case TextureDimension::k2d: return "2d";
    case TextureDimension::k2dArray: return "2d_array";
    case TextureDimension::k3d: return "3d";
    case TextureDimension::kCube: return "cube";
    case TextureDimension::kCubeArray: return "cube_array";
  }
  return "<unknown dimension>";
}

// ParseTexelFormat compares its text with these names, so they must stay distinct.
std::string_view TexelFormatName(TexelFormat format) {
  switch (format) {
    case TexelFormat::kUndefined: return "undefined";
    case TexelFormat::kBgra8Unorm: return "bgra8unorm";
    case TexelFormat::kR32Float: return "r32float";
    case TexelFormat::kR32Sint: return "r32sint";
    case TexelFormat::kR32Uint: return "r32uint";
    case TexelFormat::kRg32Float: return "rg32float";
    case TexelFormat::kRg32Sint: return "rg32sint";
    case TexelFormat::kRg32Uint: return "rg32uint";
    case TexelFormat::kRgba16Float: return "rgba16float";
    case TexelFormat::kRgba16Sint: return "rgba16sint";
    case TexelFormat::kRgba16Uint: return "rgba16uint";
    case TexelFormat::kRgba32Float: return "rgba32float";
    case TexelFormat::kRgba32Sint: return "rgba32sint";
    case TexelFormat::kRgba32Uint: return "rgba32uint";
    case TexelFormat::kRgba8Sint: return "rgba8sint";
    case TexelFormat::kRgba8Snorm: return "rgba8snorm";
    case TexelFormat::kRgba8Uint: return "rgba8uint";
    case TexelFormat::kRgba8Unorm: return "rgba8unorm";
  }
  return "<unknown texel format>";
}

// Display names.

std::string VectorType::TypeDisplayName() const {
  StringStream out;
  // The prefix keeps the packed vector's name apart from the ordinary one: `__packed_vec3<f32>`
  // against `vec3<f32>`.
  if (packed_) out << "__packed_";
  out << "vec" << width_ << '<' << element_->TypeDisplayName() << '>';
  return out.str();
}

// A packed vector needs no more than its element's alignment. Otherwise a width of 3 is aligned
// like 4: with f32 elements, vec2 gives 8, and vec3 and vec4 both give 16.
uint32_t VectorType::Align() const {
  if (packed_) return element_->Align();
  return element_->Align() * (width_ == 3 ? 4 : width_);
}

std::string MatrixType::TypeDisplayName() const {
  StringStream out;
  // Columns come before rows: 4 columns of `vec3<f32>` read `mat4x3<f32>`.
  out << "mat" << columns_ << 'x' << rows_ << '<' << element_->TypeDisplayName() << '>';
  return out.str();
}

std::optional<uint32_t> ArrayType::ConstantCount() const {
  if (const ConstantArrayCount* constant = CastTo<ConstantArrayCount>(count_)) return constant->value();
  return std::nullopt;
}

std::string ArrayType::TypeDisplayName() const {
  StringStream out;
  // A stride equal to the implicit one is left out. Four f32 elements with a stride of 16 against
  // an implicit 4 read `@stride(16) array<f32, 4>`.
  if (stride_ != implicit_stride_) out << "@stride(" << stride_ << ") ";
  out << "array<" << element_->TypeDisplayName();
  const std::string count = count_->CountName();
  // A runtime count has an empty name, so the comma must go as well: `array<f32>`.
  if (!count.empty()) out << ", " << count;
  out << '>';
  return out.str();
}

std::string AtomicType::TypeDisplayName() const {
  StringStream out;
  out << "atomic<" << stored_->TypeDisplayName() << '>';
  return out.str();
}

namespace {

// Parses by running the naming function over the candidates, which keeps each spelling in one
// place. The candidate list decides what is accepted; a value left out of it cannot be parsed.
template <typename E>
std::optional<E> ParseByName(std::string_view text, std::initializer_list<E> values, std::string_view (*name)(E)) {
  for (E value : values) {
    if (name(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AddressSpace> ParseAddressSpace(std::string_view text) {
  using A = AddressSpace;
  // kUndefined is not a candidate, so the text `undefined` yields no address space.
  return ParseByName(text, {A::kFunction, A::kPrivate, A::kWorkgroup, A::kUniform, A::kStorage, A::kHandle,
                            A::kPushConstant, A::kIn, A::kOut, A::kPixelLocal},
                     &AddressSpaceName);
}

std::optional<Access> ParseAccess(std::string_view text) {
  return ParseByName(text, {Access::kRead, Access::kWrite, Access::kReadWrite}, &AccessName);
}

std::optional<TexelFormat> ParseTexelFormat(std::string_view text) {
  std::optional<TexelFormat> found;
  // Starts at 1 to pass over kUndefined and relies on consecutive enumerants with kRgba8Unorm
  // last; a format placed after it would not be found. The loop runs on after a match, which is
  // harmless because no two names are equal.
  for (uint32_t i = 1; i <= static_cast<uint32_t>(TexelFormat::kRgba8Unorm); ++i) {
    if (TexelFormatName(static_cast<TexelFormat>(i)) == text) found = static_cast<TexelFormat>(i);
  }
  return found;
}

namespace {

// `lead` brings the opening bracket with it. An undefined space is dropped together with its
// comma: `ptr<function, f32, read_write>` becomes `ptr<f32, read_write>`.
std::string PointerLikeName(std::string_view lead, AddressSpace space, const ShaderType* store, Access access) {
  StringStream out;
  out << lead;
  if (space != AddressSpace::kUndefined) out << AddressSpaceName(space) << ", ";
  out << store->TypeDisplayName() << ", " << AccessName(access) << '>';
  return out.str();
}

}  // namespace

std::string PointerType::TypeDisplayName() const { return PointerLikeName("ptr<", space_, store_, access_); }
std::string ReferenceType::TypeDisplayName() const { return PointerLikeName("ref<", space_, store_, access_); }

std::string SamplerType::TypeDisplayName() const {
  return kind_ == SamplerKind::kSampler ? "sampler" : "sampler_comparison";
}

std::string SampledTextureType::TypeDisplayName() const {
  StringStream out;
  out << "texture_" << TextureDimensionName(dimension()) << '<' << sampled_->TypeDisplayName() << '>';
  return out.str();
}

std::string MultisampledTextureType::TypeDisplayName() const {
  StringStream out;
  out << "texture_multisampled_" << TextureDimensionName(dimension()) << '<' << sampled_->TypeDisplayName() << '>';
  return out.str();
}

std::string DepthTextureType::TypeDisplayName() const {
  return "texture_depth_" + std::string(TextureDimensionName(dimension()));
}

std::string DepthMultisampledTextureType::TypeDisplayName() const {
  return "texture_depth_multisampled_" + std::string(TextureDimensionName(dimension()));
}

// Gives, for example, `texture_storage_2d<rgba8unorm, write>`.
std::string StorageTextureType::TypeDisplayName() const {
  StringStream out;
  out << "texture_storage_" << TextureDimensionName(dimension()) << '<' << TexelFormatName(format_) << ", "
      << AccessName(access_) << '>';
  return out.str();
}

// Cloning into another program.

const ShaderType* BoolType::Clone(TypeCloneContext& c) const { return c.types->Bool(); }
// A scalar has no state, so its clone is the destination's object for the same class.
const ShaderType* I32Type::Clone(TypeCloneContext& c) const { return c.types->I32(); }
const ShaderType* U32Type::Clone(TypeCloneContext& c) const { return c.types->U32(); }
const ShaderType* F32Type::Clone(TypeCloneContext& c) const { return c.types->F32(); }
const ShaderType* F16Type::Clone(TypeCloneContext& c) const { return c.types->F16(); }
const ShaderType* AbstractIntType::Clone(TypeCloneContext& c) const { return c.types->AbstractInt(); }
const ShaderType* AbstractFloatType::Clone(TypeCloneContext& c) const { return c.types->AbstractFloat(); }
const ShaderType* VoidType::Clone(TypeCloneContext& c) const { return c.types->Void(); }

// The element goes first, because the new vector must refer to a type of the destination program.
const ShaderType* VectorType::Clone(TypeCloneContext& c) const {
  return c.types->Vector(element_->Clone(c), width_, packed_);
}
const ShaderType* MatrixType::Clone(TypeCloneContext& c) const {
  // The cast rests on VectorType::Clone returning the manager's vector. Element and row count are
  // not passed, as MatrixType reads them from the column.
  return c.types->Matrix(static_cast<const VectorType*>(column_->Clone(c)), columns_);
}
const ArrayCount* ConstantArrayCount::Clone(TypeCloneContext& c) const { return c.types->ConstantCount(value_); }
const ArrayCount* RuntimeArrayCount::Clone(TypeCloneContext& c) const { return c.types->RuntimeCount(); }
const ShaderType* ArrayType::Clone(TypeCloneContext& c) const {
  // Layout numbers are carried over rather than worked out again, so an explicit stride survives
  // the move.
  return c.types->Array(element_->Clone(c), count_->Clone(c), align_, size_, stride_, implicit_stride_);
}
const ShaderType* AtomicType::Clone(TypeCloneContext& c) const { return c.types->Atomic(stored_->Clone(c)); }
const ShaderType* PointerType::Clone(TypeCloneContext& c) const {
  return c.types->Pointer(space_, store_->Clone(c), access_);
}
const ShaderType* ReferenceType::Clone(TypeCloneContext& c) const {
  return c.types->Reference(space_, store_->Clone(c), access_);
}
const ShaderType* SamplerType::Clone(TypeCloneContext& c) const { return c.types->Sampler(kind_); }
const ShaderType* SampledTextureType::Clone(TypeCloneContext& c) const {
  return c.types->SampledTexture(dimension(), sampled_->Clone(c));
}
const ShaderType* MultisampledTextureType::Clone(TypeCloneContext& c) const {
  return c.types->MultisampledTexture(dimension(), sampled_->Clone(c));
}
const ShaderType* DepthTextureType::Clone(TypeCloneContext& c) const { return c.types->DepthTexture(dimension()); }
const ShaderType* DepthMultisampledTextureType::Clone(TypeCloneContext& c) const {
  return c.types->DepthMultisampledTexture(dimension());
}
const ShaderType* StorageTextureType::Clone(TypeCloneContext& c) const {
  return c.types->StorageTexture(dimension(), format_, access_);
}
const ShaderType* ExternalTextureType::Clone(TypeCloneContext& c) const { return c.types->ExternalTexture(); }

const StructTypeMember* StructTypeMember::Clone(TypeCloneContext& c) const {
  // Symbol ids belong to one program, so the name travels as text and gets an id from the
  // destination table. A copied Symbol would also keep a view into the source table.
  const Symbol name = c.symbols->RegisterSymbol(SymbolName(name_));
  return c.types->StructMember(name, type_->Clone(c), index_, offset_, align_, size_, attributes_);
}

const ShaderType* StructType::Clone(TypeCloneContext& c) const {
  const Symbol name = c.symbols->RegisterSymbol(SymbolName(name_));
  std::vector<const StructTypeMember*> members;
  members.reserve(members_.size());
  // Each member holds a symbol and a type of the source program, so sharing the member objects
  // would tie the clone to that program.
  for (const StructTypeMember* member : members_) members.push_back(member->Clone(c));
  std::vector<const StructType*> targets;
  // The order must be kept, since ConversionRank turns a target's position into its rank.
  for (const StructType* target : conversion_targets_) {
    targets.push_back(static_cast<const StructType*>(target->Clone(c)));
  }
  return c.types->Struct(name, std::move(members), align_, size_, size_no_padding_, std::move(targets));
}

// Predicates.

bool IsFloatScalar(const ShaderType* t) { return IsInstanceOfAny<F16Type, F32Type, AbstractFloatType>(t); }

// Abstract floats count here, because IsFloatScalar accepts them.
bool IsFloatVector(const ShaderType* t) {
  const VectorType* vector = CastTo<VectorType>(t);
  return vector && IsFloatScalar(vector->element());
}

// MatrixType is final, so an exact class test misses no matrix. VectorType can be derived from,
// which is why the vector tests use CastTo.
bool IsFloatMatrix(const ShaderType* t) {
  return IsExactClass<MatrixType>(t) && IsFloatScalar(static_cast<const MatrixType*>(t)->element());
}

bool IsFloatScalarOrVector(const ShaderType* t) { return IsFloatScalar(t) || IsFloatVector(t); }

// Concrete integers only: abstract-int gives false here, but true in IsSignedIntegerScalar and
// therefore in IsIntegerScalarOrVector.
bool IsIntegerScalar(const ShaderType* t) { return IsInstanceOfAny<U32Type, I32Type>(t); }

bool IsSignedIntegerScalar(const ShaderType* t) { return IsInstanceOfAny<I32Type, AbstractIntType>(t); }

bool IsSignedIntegerVector(const ShaderType* t) {
  const VectorType* vector = CastTo<VectorType>(t);
  return vector && IsSignedIntegerScalar(vector->element());
}

bool IsSignedIntegerScalarOrVector(const ShaderType* t) { return IsSignedIntegerScalar(t) || IsSignedIntegerVector(t); }

// Abstract-int is not unsigned: a vec2 of it gives false here and true in the signed test.
bool IsUnsignedIntegerScalarOrVector(const ShaderType* t) {
  if (IsExactClass<U32Type>(t)) return true;
  const VectorType* vector = CastTo<VectorType>(t);
  return vector && IsExactClass<U32Type>(vector->element());
}

bool IsIntegerScalarOrVector(const ShaderType* t) {
  return IsUnsignedIntegerScalarOrVector(t) || IsSignedIntegerScalarOrVector(t);
}

bool IsBoolScalarOrVector(const ShaderType* t) {
  if (IsExactClass<BoolType>(t)) return true;
  const VectorType* vector = CastTo<VectorType>(t);
  return vector && IsExactClass<BoolType>(vector->element());
}

// The test against the TextureType base covers sampled, multisampled, depth, storage and external
// textures at once.
bool IsHandleType(const ShaderType* t) { return IsInstanceOfAny<SamplerType, TextureType>(t); }

// Looks into nested structures, so an `atomic<u32>` two levels down still gives false. Pointers
// are not followed: a pointer to an array gives true.
bool ContainsNoArrayOrAtomic(const ShaderType* t) {
  if (!t) return true;
  if (IsInstanceOfAny<AtomicType, ArrayType>(t)) return false;
  if (const StructType* structure = CastTo<StructType>(t)) {
    for (const StructTypeMember* member : structure->members()) {
      if (!ContainsNoArrayOrAtomic(member->type())) return false;
    }
  }
  return true;
}

// Exact matches and references come first, then the fixed ranks of abstract scalars, then
// composites, which take the rank of their elements. So a vec3 of abstract-int against `vec3<f32>`
// ranks 6, just as the scalars do.
uint32_t ConversionRank(const ShaderType* from, const ShaderType* to) {
  if (!from) return to ? kNoConversion : 0;
  bool from_reference = false;
  if (const ReferenceType* reference = IsExactClass<ReferenceType>(from) ? static_cast<const ReferenceType*>(from)
                                                                         : nullptr) {
    if (reference->store_type() == to) return 0;
    from_reference = true;  // a reference converts to its store type only
  }
  // A reference that did not match skips this block and none of the casts below fit it, so it ends
  // at the last kNoConversion.
  if (!from_reference) {
    if (from == to) return 0;
    if (IsExactClass<AbstractFloatType>(from)) {
      if (IsExactClass<F32Type>(to)) return 1;
      if (IsExactClass<F16Type>(to)) return 2;
      return kNoConversion;
    }
    // Integers are preferred to floats, and f32 to f16. Concrete scalars have no such branch: i32
    // to f32 runs through to kNoConversion.
    if (IsExactClass<AbstractIntType>(from)) {
      if (IsExactClass<I32Type>(to)) return 3;
      if (IsExactClass<U32Type>(to)) return 4;
      if (IsExactClass<AbstractFloatType>(to)) return 5;
      if (IsExactClass<F32Type>(to)) return 6;
      if (IsExactClass<F16Type>(to)) return 7;
      return kNoConversion;
    }
  }
  if (const VectorType* from_vector = CastTo<VectorType>(from)) {
    const VectorType* to_vector = CastTo<VectorType>(to);
    // A vector never changes its width, so the elements are ranked only after the widths agree.
    if (!to_vector || to_vector->width() != from_vector->width()) return kNoConversion;
    return ConversionRank(from_vector->element(), to_vector->element());
  }
  if (IsExactClass<MatrixType>(from)) {
    if (!IsExactClass<MatrixType>(to)) return kNoConversion;
    const auto* from_matrix = static_cast<const MatrixType*>(from);
    const auto* to_matrix = static_cast<const MatrixType*>(to);
    if (from_matrix->columns() != to_matrix->columns() || from_matrix->rows() != to_matrix->rows()) {
      return kNoConversion;
    }
    return ConversionRank(from_matrix->element(), to_matrix->element());
  }
  if (const ArrayType* from_array = CastTo<ArrayType>(from)) {
    const ArrayType* to_array = CastTo<ArrayType>(to);
    // Counts are unique per program, so comparing addresses compares values. An array of 3 does
    // not convert to one of 4, whatever the elements.
    if (!to_array || to_array->count() != from_array->count()) return kNoConversion;
    return ConversionRank(from_array->element(), to_array->element());
  }
  if (const StructType* from_struct = CastTo<StructType>(from)) {
    const auto& targets = from_struct->conversion_targets();
    // The first target gives 1, not 0, because 0 means an exact match.
    for (size_t p = 0; p < targets.size(); ++p) {
      if (targets[p] == to) return static_cast<uint32_t>(p + 1);
    }
    return kNoConversion;
  }
  return kNoConversion;
}

namespace {

// Zero still takes one digit; 128 goes to 12 and then 1, which makes 3.
int DecimalDigits(uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// Writes a head row with the structure's own alignment and size, a row per member with padding
// rows in the gaps, and a closing row. Column widths are fixed beforehand so that the numbers line
// up.
std::string DescribeStructLayout(const StructType* s) {
  const auto& members = s->members();
  if (members.empty()) return {};
  const StructTypeMember* last = members.back();
  // Widened to 64 bits so that the sum cannot wrap. A trailing padding row starts at this offset,
  // so it also sets the width of the offset column.
  const uint64_t last_end = uint64_t{last->offset()} + last->size();
  const int offset_width = DecimalDigits(last_end);
  const int align_width = DecimalDigits(s->Align());
  const int size_width = DecimalDigits(s->Size());

  StringStream out;
  const auto row = [&](uint64_t offset, uint64_t align, uint64_t size, std::string_view text) {
    out << "/* offset(";
    out.WriteAligned(offset, offset_width);
    out << ") align(";
    out.WriteAligned(align, align_width);
    out << ") size(";
    out.WriteAligned(size, size_width);
    out << ") */   " << text << ";\n";
  };

  // Blanks take the place of the offset column, as the structure itself has no offset.
  out << "/*          ";
  out.WriteAligned(" ", offset_width);
  out << "align(";
  out.WriteAligned(s->Align(), align_width);
  out << ") size(";
  out.WriteAligned(s->Size(), size_width);
  out << ") */ struct " << s->TypeDisplayName() << " {\n";

  for (size_t i = 0; i < members.size(); ++i) {
    const StructTypeMember* member = members[i];
    if (i > 0) {
      const StructTypeMember* previous = members[i - 1];
      const uint64_t previous_end = uint64_t{previous->offset()} + previous->size();
      // An f32 ending at 4 followed by a `vec3<f32>` at 16 gives a padding row with offset 4 and
      // size 12. Padding rows show an alignment of 1.
      if (member->offset() != previous_end) {
        row(previous_end, 1, member->offset() - previous_end, "// -- implicit field alignment padding --");
      }
    }
    row(member->offset(), member->align(), member->size(),
        SymbolName(member->name()) + " : " + member->type()->TypeDisplayName());
  }
  // If the last member ends at 28 and the structure's size is 32, this adds a row with offset 28
  // and size 4.
  if (s->Size() != last_end) row(last_end, 1, s->Size() - last_end, "// -- implicit struct size padding --");

  // The blanks cover the fixed text plus the three number columns, which puts the closing brace
  // under `struct`.
  out << "/*                         ";
  out.WriteAligned(" ", offset_width + align_width + size_width);
  out << "*/ };";
  return out.str();
}

}  // namespace shc
