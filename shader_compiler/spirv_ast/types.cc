// Types, constants and the storage-class, BuiltIn and image-format tables.

#include <bit>
#include <cstring>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// Accepts null, so that an error message can name an object that may be missing.
const char* ClassNameOf(const CastableObject* object) { return object ? object->ClassName() : "(null)"; }

// Capabilities the type emitters declare.
constexpr uint32_t kCapSampled1D = 43;
constexpr uint32_t kCapImage1D = 44;
constexpr uint32_t kCapSampledCubeArray = 45;
constexpr uint32_t kCapStorageImageExtendedFormats = 49;

// Returns the image format operand for a texel format. The two-channel formats lie outside the
// basic storage set, so they also declare the capability that SPIR-V demands for them.
uint32_t ImageFormatOfTexelFormat(SpirvAstBuilder& builder, TexelFormat format) {
  switch (format) {
    case TexelFormat::kRgba32Float: return 1;
    case TexelFormat::kRgba16Float: return 2;
    case TexelFormat::kR32Float: return 3;
    case TexelFormat::kRgba8Unorm: return 4;
    case TexelFormat::kRgba8Snorm: return 5;
    case TexelFormat::kRgba32Sint: return 21;
    case TexelFormat::kRgba16Sint: return 22;
    case TexelFormat::kRgba8Sint: return 23;
    case TexelFormat::kR32Sint: return 24;
    case TexelFormat::kRgba32Uint: return 30;
    case TexelFormat::kRgba16Uint: return 31;
    case TexelFormat::kRgba8Uint: return 32;
    case TexelFormat::kR32Uint: return 33;
    case TexelFormat::kRg32Float:
      PushSpirvCapability(builder.module, kCapStorageImageExtendedFormats);
      return 6;
    case TexelFormat::kRg32Sint:
      PushSpirvCapability(builder.module, kCapStorageImageExtendedFormats);
      return 25;
    case TexelFormat::kRg32Uint:
      PushSpirvCapability(builder.module, kCapStorageImageExtendedFormats);
      return 35;
    case TexelFormat::kBgra8Unorm:
    case TexelFormat::kUndefined:
      break;
  }
  // Unknown: the format is left for the device to take from the view.
  return 0;
}

// Declares an image type under an id the caller has already taken. Depth textures do not arrive
// here as such: EmitSpirvTypeFromAst has replaced them with f32 sampled or multisampled ones,
// which leaves three kinds to handle.
bool EmitTextureType(SpirvAstBuilder& builder, const TextureType* texture, uint32_t id) {
  if (!texture) {
    SHC_ICE() << "a texture type that is null";
    return false;
  }
  if (IsInstanceOf<ExternalTextureType>(texture)) {
    SHC_ICE() << "an external texture reached the SPIR-V writer unlowered";
    return false;
  }
  const TextureDimension dimension = texture->dimension();
  // An array has the same dim as its single-layer form, and the separate arrayed operand tells
  // them apart. A texture without a dimension keeps the value of 2d.
  uint32_t dim = 1;
  switch (dimension) {
    case TextureDimension::k1d: dim = 0; break;
    case TextureDimension::k2d:
    case TextureDimension::k2dArray: dim = 1; break;
    case TextureDimension::k3d: dim = 2; break;
    case TextureDimension::kCube:
    case TextureDimension::kCubeArray: dim = 3; break;
    case TextureDimension::kNone: break;
  }
  const auto* sampled = CastTo<SampledTextureType>(texture);
  const auto* multisampled = CastTo<MultisampledTextureType>(texture);
  const auto* storage = CastTo<StorageTextureType>(texture);
  // One-dimensional images need a capability of their own, and it differs between sampled and
  // storage use.
  if (dimension == TextureDimension::k1d) {
    if (sampled) PushSpirvCapability(builder.module, kCapSampled1D);
    if (storage) PushSpirvCapability(builder.module, kCapImage1D);
  }
  if (dimension == TextureDimension::kCubeArray && sampled) PushSpirvCapability(builder.module, kCapSampledCubeArray);
  const ShaderType* sample_type = nullptr;
  if (sampled) {
    sample_type = sampled->sampled_type();
  } else if (multisampled) {
    sample_type = multisampled->sampled_type();
  } else if (storage) {
    // A storage texture carries a texel format instead of a sampled type, so the type is derived
    // from the channels: signed formats give i32, unsigned ones u32. The normalized and float
    // formats read as f32 and take the default.
    switch (storage->texel_format()) {
      case TexelFormat::kR32Sint: case TexelFormat::kRg32Sint: case TexelFormat::kRgba16Sint:
      case TexelFormat::kRgba32Sint: case TexelFormat::kRgba8Sint:
        sample_type = builder.types.I32();
        break;
      case TexelFormat::kR32Uint: case TexelFormat::kRg32Uint: case TexelFormat::kRgba16Uint:
      case TexelFormat::kRgba32Uint: case TexelFormat::kRgba8Uint:
        sample_type = builder.types.U32();
        break;
      default:
        sample_type = builder.types.F32();
        break;
    }
  } else {
    SHC_ICE() << "the SPIR-V writer has no image type for " << ClassNameOf(texture);
    return false;
  }
  // Emitted before the image type is pushed, because SPIR-V requires a type to be declared ahead
  // of its use.
  const uint32_t sampled_type_id = EmitSpirvTypeFromAst(builder, sample_type);
  if (sampled_type_id == 0) return false;
  const uint32_t arrayed =
      dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray ? 1 : 0;
  const uint32_t format = storage ? ImageFormatOfTexelFormat(builder, storage->texel_format()) : 0;
  // A 2d array sampled as f32 gets dim 1, arrayed 1, multisampled 0, use 1 and format 0. An
  // rgba8unorm 2d storage texture gets dim 1, arrayed 0, multisampled 0, use 2 and format 4.
  builder.module.PushType(25, {id, sampled_type_id, dim, 0u, arrayed, multisampled ? 1u : 0u,
                               storage ? 2u : 1u, format});
  return true;
}

// A runtime array is declared without a length. A constant length is passed as the id of a u32
// constant rather than as a literal, so that constant has to be emitted before the array type.
bool EmitArrayType(SpirvAstBuilder& builder, const ArrayType* array, uint32_t id) {
  const uint32_t element = EmitSpirvTypeFromAst(builder, array->element());
  if (element == 0) return false;
  if (IsInstanceOf<RuntimeArrayCount>(array->count())) {
    builder.module.PushType(29, {id, element});
  } else if (const auto* count = CastTo<ConstantArrayCount>(array->count())) {
    const uint32_t count_id = EmitSpirvScalarConstant(builder, {count->value(), SpirvScalarConstant::kU32});
    if (count_id == 0) return false;
    builder.module.PushType(28, {id, element, count_id});
  } else {
    SHC_ICE() << ClassNameOf(array->count());
    return false;
  }
  // The stride belongs to the array type, not to the member that holds it, so runtime and fixed
  // arrays are both decorated here.
  builder.module.PushAnnotation(71, {id, 6u, array->stride()});
  return true;
}

// A matrix is declared as a number of column vectors, each as long as the matrix has rows. Three
// columns of two rows become a vec2 column type with count 3.
bool EmitMatrixType(SpirvAstBuilder& builder, const MatrixType* matrix, uint32_t id) {
  const uint32_t column = EmitSpirvTypeFromAst(builder, builder.types.Vector(matrix->element(), matrix->rows()));
  if (column == 0) return false;
  builder.module.PushType(24, {id, column, matrix->columns()});
  return true;
}

bool EmitVectorType(SpirvAstBuilder& builder, const VectorType* vector, uint32_t id) {
  const uint32_t element = EmitSpirvTypeFromAst(builder, vector->element());
  if (element == 0) return false;
  builder.module.PushType(23, {id, element, vector->width()});
  return true;
}

bool EmitPointerType(SpirvAstBuilder& builder, const PointerType* pointer, uint32_t id) {
  const uint32_t pointee = EmitSpirvTypeFromAst(builder, pointer->store_type());
  if (pointee == 0) return false;
  const uint32_t storage_class = ConvertSpirvStorageClass(pointer->address_space());
  // The check is against the sentinel and not 0, because 0 is the valid storage class of handles.
  if (storage_class == kSpirvNoStorageClass) {
    SHC_ICE() << "an address space without a SPIR-V storage class";
    return false;
  }
  builder.module.PushType(32, {id, storage_class, pointee});
  return true;
}

// Offset, and for matrices (also inside arrays) ColMajor and MatrixStride; the member's type id.
uint32_t EmitStructMember(SpirvAstBuilder& builder, uint32_t struct_id, uint32_t index,
                          const StructTypeMember* member) {
  builder.module.PushDebug(6, {struct_id, index, SymbolName(member->name())});
  builder.module.PushAnnotation(72, {struct_id, index, 35u, member->offset()});
  // The matrix layout is given on the struct member even when the matrix sits inside arrays, so
  // the loop looks through every array level to find it.
  const ShaderType* inner = member->type();
  while (const auto* array = CastTo<ArrayType>(inner)) inner = array->element();
  if (const auto* matrix = CastTo<MatrixType>(inner); matrix && IsExactClass<MatrixType>(inner)) {
    builder.module.PushAnnotation(72, {struct_id, index, 5u});
    // The distance between columns: a three-row column is padded to four elements. With f32
    // elements of 4 bytes, two rows give 8 and three or four rows give 16; with f16 elements of 2
    // bytes, three rows give 8.
    const uint32_t stride = matrix->element()->Size() * (matrix->rows() == 2 ? 2 : 4);
    builder.module.PushAnnotation(72, {struct_id, index, 7u, stride});
  }
  return EmitSpirvTypeFromAst(builder, member->type());
}

// Names and decorates the struct, then declares it. The member index used in the decorations is
// the position in members(), which is also the order of the type operands, so the two must stay in
// step.
bool EmitStructType(SpirvAstBuilder& builder, const StructType* structure, uint32_t id) {
  if (structure->name().IsValid()) builder.module.PushDebug(5, {id, SymbolName(structure->name())});
  // The block decoration depends on an attribute of the declaration, not on the type. A struct
  // with no entry here stays undecorated, and the break keeps a repeated attribute from decorating
  // it twice.
  if (auto found = builder.struct_declarations.find(structure); found != builder.struct_declarations.end()) {
    for (const AstAttribute* attribute : found->second->attributes()) {
      if (IsExactClass<AstBufferBlockAttribute>(attribute)) {
        builder.module.PushAnnotation(71, {id, 2u});
        break;
      }
    }
  }
  SpirvOperands operands{id};
  for (size_t i = 0; i < structure->members().size(); ++i) {
    // Emitting a member may itself push new types, so the struct's own instruction is pushed after
    // the loop, once its member types exist.
    const uint32_t member = EmitStructMember(builder, id, static_cast<uint32_t>(i), structure->members()[i]);
    if (member == 0) return false;
    AppendSpirvId(operands, member);
  }
  builder.module.PushType(30, std::move(operands));
  return true;
}

// The 16-bit pattern of an f32 that holds an f16 value (rounded to nearest even when it does not).
uint32_t HalfBits(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF);
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity keeps an empty mantissa. Any NaN becomes one quiet NaN pattern that keeps its sign.
  if (exponent == 0xFF) return sign | 0x7C00u | (mantissa ? 0x200u : 0u);
  // Moves the exponent from the f32 bias of 127 to the f16 bias of 15. At 31 or above the value is
  // too large for a finite f16 and becomes infinity.
  int32_t half_exponent = exponent - 127 + 15;
  if (half_exponent >= 0x1F) return sign | 0x7C00u;
  if (half_exponent <= 0) {
    // Below half of the smallest f16 subnormal, so it rounds to a zero that keeps its sign. At
    // exactly -10 the value may still round up to 1.
    if (half_exponent < -10) return sign;
    // Subnormals have no implicit leading one, so it is made explicit before shifting. The shift
    // runs from 14 at exponent 0 to 24 at exponent -10.
    mantissa |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - half_exponent);
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    // Rounds to nearest, with ties going to the even pattern. For 2^-25 the shifted result is 0
    // and the rest is exactly halfway, so it stays 0.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return sign | half;
  }
  uint32_t half = (static_cast<uint32_t>(half_exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFFu;
  // A carry out of the mantissa moves into the exponent, which is the wanted result. For 65520 the
  // pattern 0x7BFF is odd with a rest of exactly 0x1000, so it becomes 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
  return sign | half;
}

// Every bit of the value zero: -0.0 is not, so it keeps its sign in the module.
bool AllBitsZero(const ConstantValue* value) {
  if (const auto* scalar = CastTo<ScalarValue>(value)) return scalar->bits() == 0;
  if (const auto* splat = CastTo<SplatValue>(value)) return AllBitsZero(splat->element());
  if (const auto* composite = CastTo<CompositeValue>(value)) {
    for (const ConstantValue* element : composite->elements()) {
      if (!AllBitsZero(element)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// Walks the base chain for each listed class, so a class derived from one of them also matches,
// not just the class itself.
bool IsScalarOrVectorTypeClass(const ClassInfo& type_class) {
  for (const ClassInfo* info : {&BoolType::kClassInfo, &F32Type::kClassInfo, &I32Type::kClassInfo,
                                &U32Type::kClassInfo, &F16Type::kClassInfo, &VectorType::kClassInfo}) {
    for (const ClassInfo* c = &type_class; c; c = c->base) {
      if (c == info) return true;
    }
  }
  return false;
}

// Returns kSpirvNoStorageClass for address spaces that have no counterpart. Callers must test for
// that value, since 0 is a real storage class here.
uint32_t ConvertSpirvStorageClass(AddressSpace space) {
  switch (space) {
    case AddressSpace::kIn: return 1;
    case AddressSpace::kOut: return 3;
    case AddressSpace::kFunction: return 7;
    case AddressSpace::kHandle: return 0;  // UniformConstant
    case AddressSpace::kPrivate: return 6;
    case AddressSpace::kPushConstant: return 9;
    case AddressSpace::kStorage: return 12;
    case AddressSpace::kUniform: return 2;
    case AddressSpace::kWorkgroup: return 4;
    case AddressSpace::kUndefined:
    case AddressSpace::kPixelLocal:
      break;
  }
  return kSpirvNoStorageClass;
}

// Returns the BuiltIn number and declares the capability that some of them require. As with
// storage classes, 0 is a valid answer, so a value without a match returns kSpirvNoStorageClass.
uint32_t ConvertSpirvBuiltIn(SpirvAstBuilder& builder, BuiltinValue value, AddressSpace space) {
  switch (value) {
    // The same position value has two meanings: as an output it is the vertex position, and in any
    // other address space it is the fragment coordinate.
    case BuiltinValue::kPosition: return space == AddressSpace::kOut ? 0 : 15;  // Position, FragCoord
    case BuiltinValue::kPointSize: return 1;
    case BuiltinValue::kClipDistances:
      PushSpirvCapability(builder.module, 32);  // ClipDistance
      return 3;
    case BuiltinValue::kVertexIndex: return 42;
    case BuiltinValue::kInstanceIndex: return 43;
    case BuiltinValue::kFrontFacing: return 17;
    case BuiltinValue::kFragDepth: return 22;
    case BuiltinValue::kLocalInvocationId: return 27;
    case BuiltinValue::kLocalInvocationIndex: return 29;
    case BuiltinValue::kGlobalInvocationId: return 28;
    case BuiltinValue::kWorkgroupId: return 26;
    case BuiltinValue::kNumWorkgroups: return 24;
    case BuiltinValue::kSampleIndex:
      PushSpirvCapability(builder.module, 35);  // SampleRateShading
      return 18;
    case BuiltinValue::kSampleMask: return 20;
    case BuiltinValue::kSubgroupInvocationId:
      PushSpirvCapability(builder.module, 61);  // GroupNonUniform
      return 41;
    case BuiltinValue::kSubgroupSize:
      PushSpirvCapability(builder.module, 61);
      return 36;
    case BuiltinValue::kPrimitiveIndex:
      PushSpirvCapability(builder.module, 2);  // Geometry declares PrimitiveId for fragments
      return 7;
  }
  return kSpirvNoStorageClass;
}

// Returns the id of a type, declaring it and the types it is built from on first use. The type is
// first reduced to the form SPIR-V can tell apart, then looked up, so that variants with one
// SPIR-V meaning share one declaration. Returns 0 on failure.
uint32_t EmitSpirvTypeFromAst(SpirvAstBuilder& builder, const ShaderType* type) {
  while (const auto* atomic = CastTo<AtomicType>(type)) type = atomic->stored_type();
  if (!type) {
    SHC_ICE() << "the SPIR-V writer was asked for a null type";
    return 0;
  }
  if (const auto* depth = CastTo<DepthTextureType>(type)) {
    type = builder.types.SampledTexture(depth->dimension(), builder.types.F32());
  } else if (const auto* depth_ms = CastTo<DepthMultisampledTextureType>(type)) {
    type = builder.types.MultisampledTexture(depth_ms->dimension(), builder.types.F32());
  } else if (const auto* pointer = CastTo<PointerType>(type)) {
    // SPIR-V pointer types carry no access mode, so pointers and references are all mapped to the
    // read-write pointer before the lookup. A read-only and a read-write pointer to the same type
    // then get one id.
    type = builder.types.Pointer(pointer->address_space(), pointer->store_type(), Access::kReadWrite);
  } else if (const auto* reference = CastTo<ReferenceType>(type)) {
    type = builder.types.Pointer(reference->address_space(), reference->store_type(), Access::kReadWrite);
  }
  if (auto found = builder.type_ids.find(type); found != builder.type_ids.end()) return found->second;
  // The id is taken before the parts are emitted, so a part declared on the way has a higher
  // number although its instruction comes earlier. Order in the module matters, not the size of
  // the ids.
  uint32_t id = builder.TakeId();
  bool ok = true;
  if (const auto* array = CastTo<ArrayType>(type)) {
    ok = EmitArrayType(builder, array, id);
  } else if (IsExactClass<BoolType>(type)) {
    builder.module.PushType(20, {id});
  } else if (IsExactClass<F32Type>(type)) {
    builder.module.PushType(22, {id, 32u});
  } else if (IsExactClass<F16Type>(type)) {
    builder.module.PushType(22, {id, 16u});
  } else if (IsExactClass<I32Type>(type)) {
    builder.module.PushType(21, {id, 32u, 1u});
  } else if (const auto* matrix = CastTo<MatrixType>(type)) {
    ok = EmitMatrixType(builder, matrix, id);
  } else if (const auto* pointer = CastTo<PointerType>(type)) {
    ok = EmitPointerType(builder, pointer, id);
  } else if (const auto* structure = CastTo<StructType>(type)) {
    ok = EmitStructType(builder, structure, id);
  } else if (IsExactClass<U32Type>(type)) {
    builder.module.PushType(21, {id, 32u, 0u});
  } else if (const auto* vector = CastTo<VectorType>(type)) {
    ok = EmitVectorType(builder, vector, id);
  } else if (IsExactClass<VoidType>(type)) {
    builder.module.PushType(19, {id});
  } else if (const auto* texture = CastTo<TextureType>(type)) {
    ok = EmitTextureType(builder, texture, id);
  } else if (const auto* sampler = CastTo<SamplerType>(type)) {
    builder.module.PushType(26, {id});
    // Both kinds of sampler are one SPIR-V type.
    const SamplerKind other = sampler->IsComparison() ? SamplerKind::kSampler : SamplerKind::kComparisonSampler;
    // Registers the other kind under the same id at once. A later request for it is then a cache
    // hit and does not push a second sampler type.
    builder.type_ids.emplace(builder.types.Sampler(other), id);
  } else {
    SHC_ICE() << "the SPIR-V writer has no type for " << ClassNameOf(type);
    ok = false;
  }
  // A failure is cached as 0 as well, so a later request for the same type returns 0 without
  // trying or reporting again.
  if (!ok) id = 0;
  builder.type_ids.emplace(type, id);
  return id;
}

// Finds or declares the type of a function. The key is the return type followed by the parameter
// types, so functions with equal signatures share one id. A function without a return type counts
// as returning void.
uint32_t EmitSpirvFunctionType(SpirvAstBuilder& builder, const SemanticFunction* function) {
  const ShaderType* return_type = function->return_type ? function->return_type : builder.types.Void();
  SpirvSignature signature{return_type};
  for (const SemanticParameter* parameter : function->parameters) signature.push_back(parameter->type);
  if (auto found = builder.function_type_ids.find(signature); found != builder.function_type_ids.end()) {
    return found->second;
  }
  uint32_t id = builder.TakeId();
  SpirvOperands operands{id};
  // The signature has the order the instruction needs, return type first, so one loop writes every
  // operand. If a type fails, nothing is pushed and 0 is cached for the signature.
  for (const ShaderType* type : signature) {
    const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
    if (type_id == 0) {
      id = 0;
      break;
    }
    AppendSpirvId(operands, type_id);
  }
  if (id != 0) builder.module.PushType(33, std::move(operands));
  builder.function_type_ids.emplace(std::move(signature), id);
  return id;
}

// Declares a scalar constant once per pair of value and kind. The kind has to be part of the key
// because 1 as i32 and 1 as u32 are different constants. Returns 0 for an unknown kind or when the
// type fails.
uint32_t EmitSpirvScalarConstant(SpirvAstBuilder& builder, SpirvScalarConstant key) {
  if (auto found = builder.scalar_constant_ids.find(key); found != builder.scalar_constant_ids.end()) {
    return found->second;
  }
  const ShaderType* type = nullptr;
  switch (key.kind) {
    case SpirvScalarConstant::kBool: type = builder.types.Bool(); break;
    case SpirvScalarConstant::kU32: type = builder.types.U32(); break;
    case SpirvScalarConstant::kI32: type = builder.types.I32(); break;
    case SpirvScalarConstant::kF32: type = builder.types.F32(); break;
    case SpirvScalarConstant::kF16: type = builder.types.F16(); break;
    default: return 0;
  }
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  const uint32_t id = builder.TakeId();
  // The value is a bit pattern, not a number to convert: f32 1.0 arrives as 0x3F800000. An f16
  // pattern sits in the low 16 bits of the word.
  const uint32_t word = static_cast<uint32_t>(key.value);
  switch (key.kind) {
    // Booleans have no literal operand; true and false are two separate instructions.
    case SpirvScalarConstant::kBool: builder.module.PushType(key.value ? 41 : 42, {type_id, id}); break;
    case SpirvScalarConstant::kF32: builder.module.PushType(43, {type_id, id, std::bit_cast<float>(word)}); break;
    default: builder.module.PushType(43, {type_id, id, word}); break;
  }
  builder.scalar_constant_ids.emplace(key, id);
  return id;
}

// One null constant is kept per type. It covers scalars and whole aggregates alike, so a zeroed
// array takes a single instruction instead of one id per element.
uint32_t EmitSpirvNullConstant(SpirvAstBuilder& builder, const ShaderType* type) {
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  if (auto found = builder.null_constant_ids.find(type); found != builder.null_constant_ids.end()) {
    return found->second;
  }
  const uint32_t id = builder.TakeId();
  builder.module.PushType(46, {type_id, id});
  builder.null_constant_ids.emplace(type, id);
  return id;
}

// Turns a constant from the semantic tree into an id. Zero values become null constants, scalars
// go to EmitSpirvScalarConstant as bit patterns, and aggregates recurse through
// EmitSpirvConstantComposite with their element count. Returns 0 on failure.
uint32_t EmitSpirvConstantValue(SpirvAstBuilder& builder, const ConstantValue* value) {
  if (!value) {
    SHC_ICE() << "a null constant value";
    return 0;
  }
  const ShaderType* type = value->Type();
  if (!type) {
    SHC_ICE() << "a constant without a type";
    return 0;
  }
  // Tested before the type is examined, so it applies to zeros of every kind. Since it looks at
  // bits, -0.0 does not pass and is written out as a scalar.
  if (AllBitsZero(value)) return EmitSpirvNullConstant(builder, type);
  const auto* scalar = CastTo<ScalarValue>(value);
  if (IsExactClass<BoolType>(type) && scalar) {
    return EmitSpirvScalarConstant(builder, {scalar->BoolValue() ? 1u : 0u, SpirvScalarConstant::kBool});
  }
  if (IsExactClass<F32Type>(type) && scalar) {
    // The float is passed by its bits, which keeps the sign of zero and makes the cache compare
    // patterns rather than float values.
    return EmitSpirvScalarConstant(builder, {std::bit_cast<uint32_t>(scalar->F32Value()), SpirvScalarConstant::kF32});
  }
  if (IsExactClass<F16Type>(type) && scalar) {
    return EmitSpirvScalarConstant(builder, {HalfBits(scalar->F16Value()), SpirvScalarConstant::kF16});
  }
  if (IsExactClass<I32Type>(type) && scalar) {
    return EmitSpirvScalarConstant(builder, {static_cast<uint32_t>(scalar->I32Value()), SpirvScalarConstant::kI32});
  }
  if (IsExactClass<U32Type>(type) && scalar) {
    return EmitSpirvScalarConstant(builder, {scalar->U32Value(), SpirvScalarConstant::kU32});
  }
  if (const auto* vector = CastTo<VectorType>(type)) return EmitSpirvConstantComposite(builder, value, vector->width());
  if (const auto* matrix = CastTo<MatrixType>(type)) return EmitSpirvConstantComposite(builder, value, matrix->columns());
  if (const auto* array = CastTo<ArrayType>(type)) {
    // A constant needs a known number of elements, so an array sized at run time is refused.
    const auto* count = CastTo<ConstantArrayCount>(array->count());
    if (!count) {
      SHC_ICE() << ClassNameOf(array->count());
      return 0;
    }
    return EmitSpirvConstantComposite(builder, value, count->value());
  }
  if (const auto* structure = CastTo<StructType>(type)) {
    return EmitSpirvConstantComposite(builder, value, static_cast<uint32_t>(structure->members().size()));
  }
  SHC_ICE() << "the SPIR-V writer has no constant of " << ClassNameOf(type);
  return 0;
}

// Emits the elements first and then the composite that lists them. Elements that are composites
// come back here through EmitSpirvConstantValue, so nested values are declared from the inside
// out. One failing element makes the whole constant fail.
uint32_t EmitSpirvConstantComposite(SpirvAstBuilder& builder, const ConstantValue* value, uint32_t count) {
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, value->Type());
  if (type_id == 0) return 0;
  SpirvOperands operands;
  operands.reserve(count + 2);
  AppendSpirvId(operands, type_id);
  // Holds the place of the result id. It stays 0 while the operands serve as a lookup key, since
  // an id in it would keep equal composites from ever matching.
  AppendSpirvId(operands, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t element = EmitSpirvConstantValue(builder, value->Index(i));
    if (element == 0) return 0;
    AppendSpirvId(operands, element);
  }
  return InternSpirvConstantComposite(builder, std::move(operands));
}

// Returns the id of an equal composite if there is one, or declares it. Expects the type in
// operand 0, a 0 in operand 1 and the element ids after that.
uint32_t InternSpirvConstantComposite(SpirvAstBuilder& builder, SpirvOperands operands) {
  // Constants are declared at module level, so they are recorded in the outermost scope, where
  // later functions can find them too.
  auto& module_scope = builder.scopes.front();
  if (auto found = module_scope.find(operands); found != module_scope.end()) return found->second;
  const uint32_t id = builder.TakeId();
  // The key is copied before the id is written in. For elements a and b it stays {type, 0, a, b},
  // while the pushed instruction is {type, id, a, b}.
  SpirvOperands key = operands;
  operands[1] = id;
  builder.module.PushType(44, std::move(operands));
  module_scope.emplace(std::move(key), id);
  return id;
}

}  // namespace shc
