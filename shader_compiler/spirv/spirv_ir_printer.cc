/*
 * Turns a validated IR module into SPIR-V, gathered in the sections of a SpirvModule and, for the
 * function in progress, in current_. GenerateSpirvFromIr drives it: module-scope variables first,
 * then the functions, whose blocks are walked in order with recursion into ifs, loops and
 * switches. Ids of types, constants, values and labels come from caches on first request, and a
 * type or constant is declared at that moment, after its parts. Terminators record the label of
 * the block they end; merge phis read these records once the inner blocks are written, and
 * block-parameter phis are completed at the end of the function. The labels that exits branch to
 * live in members which the constructs save and restore.
 */
#include "shader_compiler/spirv/spirv_ir_printer.h"

#include <algorithm>
#include <unordered_set>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/spirv_dialect.h"

namespace shc {
namespace {

// Opcodes.
enum : uint32_t {
  // The values are fixed by the SPIR-V standard and go into the instructions as they are, so they
  // must not be renumbered.
  kOpUndef = 1,
  kOpName = 5,
  kOpMemberName = 6,
  kOpMemoryModel = 14,
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpTypeVoid = 19,
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeMatrix = 24,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypeArray = 28,
  kOpTypeRuntimeArray = 29,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpTypeFunction = 33,
  kOpConstantTrue = 41,
  kOpConstantFalse = 42,
  kOpConstant = 43,
  kOpConstantComposite = 44,
  kOpConstantNull = 46,
  kOpFunction = 54,
  kOpFunctionParameter = 55,
  kOpFunctionCall = 57,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpAccessChain = 65,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpVectorExtractDynamic = 77,
  kOpVectorShuffle = 79,
  kOpCompositeConstruct = 80,
  kOpCompositeExtract = 81,
  kOpConvertFToU = 109,
  kOpConvertFToS = 110,
  kOpConvertSToF = 111,
  kOpConvertUToF = 112,
  kOpFConvert = 115,
  kOpBitcast = 124,
  kOpSNegate = 126,
  kOpFNegate = 127,
  kOpIAdd = 128,
  kOpFAdd = 129,
  kOpISub = 130,
  kOpFSub = 131,
  kOpIMul = 132,
  kOpFMul = 133,
  kOpUDiv = 134,
  kOpSDiv = 135,
  kOpFDiv = 136,
  kOpUMod = 137,
  kOpSRem = 138,
  kOpFRem = 140,
  kOpLogicalEqual = 164,
  kOpLogicalNotEqual = 165,
  kOpLogicalOr = 166,
  kOpLogicalAnd = 167,
  kOpLogicalNot = 168,
  kOpSelect = 169,
  kOpIEqual = 170,
  kOpINotEqual = 171,
  kOpUGreaterThan = 172,
  kOpSGreaterThan = 173,
  kOpUGreaterThanEqual = 174,
  kOpSGreaterThanEqual = 175,
  kOpULessThan = 176,
  kOpSLessThan = 177,
  kOpULessThanEqual = 178,
  kOpSLessThanEqual = 179,
  kOpFOrdEqual = 180,
  kOpFOrdNotEqual = 182,
  // Ordered comparisons give false when an operand is NaN and the unordered one gives true.
  // EmitConvert relies on the unordered form for float to bool.
  kOpFUnordNotEqual = 183,
  kOpFOrdLessThan = 184,
  kOpFOrdGreaterThan = 186,
  kOpFOrdLessThanEqual = 188,
  kOpFOrdGreaterThanEqual = 190,
  kOpShiftRightLogical = 194,
  kOpShiftRightArithmetic = 195,
  kOpShiftLeftLogical = 196,
  kOpBitwiseOr = 197,
  kOpBitwiseXor = 198,
  kOpBitwiseAnd = 199,
  kOpNot = 200,
  kOpPhi = 245,
  kOpLoopMerge = 246,
  kOpSelectionMerge = 247,
  kOpLabel = 248,
  kOpBranch = 249,
  kOpBranchConditional = 250,
  kOpSwitch = 251,
  kOpKill = 252,
  kOpReturn = 253,
  kOpReturnValue = 254,
  kOpUnreachable = 255,
};

// Capabilities.
enum : uint32_t {
  // Capabilities are requested where the need shows up, such as at a type or a built-in, so a
  // module declares what it uses. Only this one is requested for every module.
  kCapShader = 1,
  kCapFloat16 = 9,
  kCapSampleRateShading = 35,
  kCapSampled1D = 43,
  kCapImage1D = 44,
  kCapSampledCubeArray = 45,
  kCapStorageImageExtendedFormats = 49,
  kCapGroupNonUniform = 61,
  kCapStorageBuffer16BitAccess = 4433,
  kCapUniformAndStorageBuffer16BitAccess = 4434,
  kCapStorageInputOutput16 = 4436,
};

// Decorations.
enum : uint32_t {
  // SPIR-V keeps annotations in a section ahead of the declarations, so an id may be decorated
  // before the instruction that defines it is pushed.
  kDecBlock = 2,
  kDecColMajor = 5,
  kDecArrayStride = 6,
  kDecMatrixStride = 7,
  kDecBuiltIn = 11,
  kDecNoPerspective = 13,
  kDecFlat = 14,
  kDecCentroid = 16,
  kDecSample = 17,
  kDecInvariant = 18,
  kDecNonWritable = 24,
  kDecNonReadable = 25,
  kDecLocation = 30,
  kDecIndex = 32,
  kDecBinding = 33,
  kDecDescriptorSet = 34,
  kDecOffset = 35,
};

constexpr uint32_t kBuiltInFragDepth = 22;

// Maps to the number that SPIR-V expects in pointer types and variables. An address space without
// one gives the marker kSpirvNoOpcode; GetTypeId writes that marker into the pointer type
// unchecked, while EmitIrVar reports the address space.
uint32_t StorageClassOf(AddressSpace space) {
  switch (space) {
    case AddressSpace::kIn: return 1;
    case AddressSpace::kOut: return 3;
    case AddressSpace::kFunction: return 7;
    case AddressSpace::kHandle: return 0;
    case AddressSpace::kPrivate: return 6;
    case AddressSpace::kPushConstant: return 9;
    case AddressSpace::kStorage: return 12;
    case AddressSpace::kUniform: return 2;
    case AddressSpace::kWorkgroup: return 4;
    default: return kSpirvNoOpcode;
  }
}

// Accepts null so that an error message can be built for a missing object too.
const char* ClassName(const CastableObject* object) { return object ? object->class_info()->name : "(null)"; }

// Whether every bit of the constant is zero (a -0.0 is not).
bool AllBitsZero(const ConstantValue* value) {
  // Used to decide whether a composite can be written as OpConstantNull. The test is on bits and
  // not on numeric value, because a null constant would turn -0.0 into +0.0.
  if (!value) return false;
  if (const auto* scalar = CastTo<ScalarValue>(value)) return scalar->bits() == 0;
  // A splat repeats one element, so testing that element covers all of them.
  if (const auto* splat = CastTo<SplatValue>(value)) return AllBitsZero(splat->element());
  if (const auto* composite = CastTo<CompositeValue>(value)) {
    for (const ConstantValue* element : composite->elements()) {
      if (!AllBitsZero(element)) return false;
    }
    return true;
  }
  // A constant of another kind counts as not zero, which sends it down the general path of
  // GetConstantId.
  return false;
}

// Every instruction of a block and of the blocks its control instructions own.
void ForEachInstruction(const IrBlock* block, const std::function<void(const IrInstruction*)>& visit) {
  // Control instructions may lack a block, such as an if without a false branch, so null is
  // skipped.
  if (!block) return;
  for (IrInstruction* i = block->front(); i; i = i->next()) {
    // The control instruction itself is visited before the contents of its blocks, which gives a
    // pre-order walk.
    visit(i);
    if (auto* control = CastTo<IrControlInstruction>(i)) {
      control->ForEachBlock([&](IrBlock* inner) { ForEachInstruction(inner, visit); });
    }
  }
}

}  // namespace

// Adds an instruction to the function in progress. Labels have to be written through here, because
// this is where current_label_ follows the block being filled; EmitIrTerminator copies it for the
// phis, and a label pushed straight into current_ would leave them naming the wrong predecessor.
void SpirvIrPrinter::Append(uint32_t opcode, SpirvOperands operands) {
  // The operand must hold the label as uint32_t, or std::get throws.
  if (opcode == kOpLabel && !operands.empty()) current_label_ = std::get<uint32_t>(operands[0]);
  current_.PushInstruction(opcode, std::move(operands));
}

// The label is handed out on first mention, so a branch can name a block that is written later.
// Writing the OpLabel itself is left to the caller.
uint32_t SpirvIrPrinter::GetBlockLabel(const IrBlock* block) {
  auto [it, added] = block_labels_.emplace(block, 0);
  if (added) it->second = spirv_.TakeNextId();
  return it->second;
}

// The merge point of a construct has no IrBlock of its own, so its label is keyed by the control
// instruction in a separate map.
uint32_t SpirvIrPrinter::GetMergeLabel(const IrControlInstruction* control) {
  auto [it, added] = merge_labels_.emplace(control, 0);
  if (added) it->second = spirv_.TakeNextId();
  return it->second;
}

// ---------------------------------------------------------------------------------------------
// Types

uint32_t SpirvIrPrinter::GetTypeId(const ShaderType* type) {
  // Gives the id of a type and declares the type on first request. SPIR-V allows no two
  // declarations of the same non-aggregate type, so different IR types that look the same to
  // SPIR-V have to end up with one id; the pointer, atomic, packed vector, texture, sampler and
  // sampled-image cases below take care of that.
  if (auto found = types_.find(type); found != types_.end()) return found->second;
  // SPIR-V pointers have no access, and an atomic's pointer is its integer's: one pointer type per
  // storage class and store type id.
  if (const auto* pointer = CastTo<PointerType>(type)) {
    const uint32_t storage_class = StorageClassOf(pointer->address_space());
    // The store type is resolved before the key is made, because the key holds its id. Pointers in
    // storage to u32 with read access and to atomic u32 with read_write access both give the key
    // (12, id of u32) and therefore one OpTypePointer.
    const uint32_t store = GetTypeId(pointer->store_type());
    auto [found, added] = pointer_types_.emplace(std::make_pair(storage_class, store), 0);
    if (added) {
      found->second = spirv_.TakeNextId();
      spirv_.PushType(kOpTypePointer, {found->second, storage_class, store});
    }
    types_.emplace(type, found->second);
    return found->second;
  }
  // An atomic is its stored integer to SPIR-V, whose atomic instructions take plain integers; packed
  // vectors are plain ones.
  if (const auto* atomic = CastTo<AtomicType>(type)) {
    const uint32_t id = GetTypeId(atomic->stored_type());
    types_.emplace(type, id);
    return id;
  }
  if (const auto* vector = CastTo<VectorType>(type); vector && vector->packed()) {
    // Resolves the unpacked vector of the same element and width, and records the packed type
    // under that id as well.
    const uint32_t id = GetTypeId(module_.types().Vector(vector->element(), vector->width()));
    types_.emplace(type, id);
    return id;
  }
  // The id is taken before the ids of the parts, so a vector may have a smaller id than its
  // element. What SPIR-V needs is that declarations stand in order, and that depends on the order
  // of the PushType calls.
  const uint32_t id = spirv_.TakeNextId();
  // Recorded first, so that a type met again while its parts are declared finds its id.
  types_.emplace(type, id);
  if (!type) {
    SHC_ICE() << "SPIR-V type of a null type";
    return id;
  }
  if (IsExactClass<VoidType>(type)) {
    spirv_.PushType(kOpTypeVoid, {id});
  } else if (IsExactClass<BoolType>(type)) {
    spirv_.PushType(kOpTypeBool, {id});
  } else if (IsExactClass<I32Type>(type)) {
    spirv_.PushType(kOpTypeInt, {id, 32u, 1u});
  } else if (IsExactClass<U32Type>(type)) {
    spirv_.PushType(kOpTypeInt, {id, 32u, 0u});
  } else if (IsExactClass<F32Type>(type)) {
    spirv_.PushType(kOpTypeFloat, {id, 32u});
  } else if (IsExactClass<F16Type>(type)) {
    // The type alone does not say whether it will be used in buffers or in stage inputs and
    // outputs, so the capabilities for these uses are requested together with the one for f16
    // arithmetic.
    PushSpirvCapability(spirv_, kCapFloat16);
    PushSpirvCapability(spirv_, kCapUniformAndStorageBuffer16BitAccess);
    PushSpirvCapability(spirv_, kCapStorageBuffer16BitAccess);
    PushSpirvCapability(spirv_, kCapStorageInputOutput16);
    spirv_.PushType(kOpTypeFloat, {id, 16u});
  } else if (const auto* vector = CastTo<VectorType>(type)) {
    // GetTypeId runs while the arguments are built, so the element type is pushed before the
    // vector that refers to it. The matrix below depends on the same order.
    spirv_.PushType(kOpTypeVector, {id, GetTypeId(vector->element()), vector->width()});
  } else if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    spirv_.PushType(kOpTypeMatrix, {id, GetTypeId(matrix->column_type()), matrix->columns()});
  } else if (const auto* array = CastTo<ArrayType>(type)) {
    const uint32_t element = GetTypeId(array->element());
    if (const std::optional<uint32_t> count = array->ConstantCount()) {
      // SPIR-V takes the length of a sized array as the id of a constant and not as a literal, so
      // the count becomes a u32 constant, declared here ahead of the array.
      const uint32_t length = GetConstantId(module_.constants().CreateU32(module_.types().U32(), *count));
      spirv_.PushType(kOpTypeArray, {id, element, length});
    } else {
      if (!IsExactClass<RuntimeArrayCount>(array->count())) {
        SHC_ICE() << "array count is neither a constant nor the runtime count: runtime array";
      }
      spirv_.PushType(kOpTypeRuntimeArray, {id, element});
    }
    // Applies to sized and runtime arrays alike. The stride comes from the IR type, since padding
    // can make it larger than the element's size.
    spirv_.PushAnnotation(kOpDecorate, {id, kDecArrayStride, array->stride()});
  } else if (const auto* structure = CastTo<StructType>(type)) {
    SpirvOperands operands{id};
    // The member types are resolved in a pass of their own, so they are declared before the
    // structure is pushed further down.
    for (const StructTypeMember* member : structure->members()) operands.push_back(GetTypeId(member->type()));
    for (const StructTypeMember* member : structure->members()) {
      const uint32_t index = member->index();
      spirv_.PushAnnotation(kOpMemberDecorate, {id, index, kDecOffset, member->offset()});
      // SPIR-V wants the matrix layout on the structure member even when the matrix sits inside
      // arrays, so the arrays are peeled off first. A member that is an array of arrays of mat3x3
      // still gets its decorations here.
      const ShaderType* inner = member->type();
      while (const auto* nested = CastTo<ArrayType>(inner)) inner = nested->element();
      if (const auto* m = CastTo<MatrixType>(inner)) {
        // The distance between columns: a column of two rows is tightly packed, while one of three
        // rows takes the room of four. For f32 this gives 4 * 2 = 8 bytes with two rows and 4 * 4
        // = 16 with three or four; for f16 with three rows, 2 * 4 = 8.
        const uint32_t stride = m->element()->Size() * (m->rows() == 2 ? 2 : 4);
        spirv_.PushAnnotation(kOpMemberDecorate, {id, index, kDecColMajor});
        spirv_.PushAnnotation(kOpMemberDecorate, {id, index, kDecMatrixStride, stride});
      }
      if (!member->name().name.empty()) {
        spirv_.PushDebug(kOpMemberName, {id, index, SymbolName(member->name())});
      }
    }
    spirv_.PushType(kOpTypeStruct, std::move(operands));
    // Block is only for structures that the module marks as the top level of an interface; nested
    // structures stay without it.
    if (module_.IsBlockStruct(structure)) spirv_.PushAnnotation(kOpDecorate, {id, kDecBlock});
    if (!structure->name().name.empty()) spirv_.PushDebug(kOpName, {id, SymbolName(structure->name())});
  } else if (const auto* texture = CastTo<TextureType>(type)) {
    // EmitTextureType answers with another id when an equal image type was declared earlier. The
    // early record in types_ is then overwritten, and the id taken above stays unused, which
    // leaves a harmless gap in the numbering.
    if (const uint32_t shared = EmitTextureType(texture, id); shared != id) {
      types_[type] = shared;
      return shared;
    }
  } else if (IsInstanceOf<SamplerType>(type)) {
    // Samplers and comparison samplers are one SPIR-V type.
    if (sampler_type_ != 0) {
      types_[type] = sampler_type_;
      return sampler_type_;
    }
    sampler_type_ = id;
    spirv_.PushType(kOpTypeSampler, {id});
  } else if (const auto* sampled_image = CastTo<SpirvSampledImageType>(type)) {
    const uint32_t image = GetTypeId(sampled_image->image());
    // Keyed by the image id and not by the texture type, because several texture types can share
    // one image type and would otherwise declare the same sampled image twice.
    auto [found, added] = sampled_image_types_.emplace(image, id);
    if (!added) {
      types_[type] = found->second;
      return found->second;
    }
    spirv_.PushType(27u, {id, image});  // OpTypeSampledImage
  } else {
    SHC_ICE() << "SPIR-V has no type for the class " << ClassName(type);
  }
  return id;
}

// Declares the image type under the given id, or returns the id of an equal one declared before,
// in which case nothing is pushed. The caller has to use the returned id.
uint32_t SpirvIrPrinter::EmitTextureType(const TextureType* texture, uint32_t id) {
  const auto* sampled = CastTo<SampledTextureType>(texture);
  const auto* multisampled = CastTo<MultisampledTextureType>(texture);
  const auto* storage = CastTo<StorageTextureType>(texture);
  const bool depth = IsInstanceOfAny<DepthTextureType, DepthMultisampledTextureType>(texture);
  uint32_t sampled_type = 0;
  if (depth) {
    // Depth textures carry no sampled type of their own; their samples are f32.
    sampled_type = GetTypeId(module_.types().F32());
  } else if (sampled) {
    sampled_type = GetTypeId(sampled->sampled_type());
  } else if (multisampled) {
    sampled_type = GetTypeId(multisampled->sampled_type());
  } else if (storage) {
    const ShaderType* texel = nullptr;
    switch (storage->texel_format()) {
      // The texel type is the 32-bit type a shader sees, whatever the width in memory: an rgba8
      // format with unsigned integers gives u32, and the normalized and float formats fall to f32
      // in the default case.
      case TexelFormat::kR32Sint: case TexelFormat::kRg32Sint: case TexelFormat::kRgba16Sint:
      case TexelFormat::kRgba32Sint: case TexelFormat::kRgba8Sint:
        texel = module_.types().I32();
        break;
      case TexelFormat::kR32Uint: case TexelFormat::kRg32Uint: case TexelFormat::kRgba16Uint:
      case TexelFormat::kRgba32Uint: case TexelFormat::kRgba8Uint:
        texel = module_.types().U32();
        break;
      default:
        texel = module_.types().F32();
        break;
    }
    sampled_type = GetTypeId(texel);
  } else {
    SHC_ICE() << "SPIR-V has no type for the class " << ClassName(texture);
  }
  uint32_t dim = kSpirvNoOpcode;
  uint32_t arrayed = 0;
  switch (texture->dimension()) {
    case TextureDimension::k1d:
      dim = 0;
      // Sampled and storage textures of one dimension need different capabilities, and the texture
      // class decides which is requested. Cube arrays below are handled alike for the sampled
      // case.
      if (sampled) PushSpirvCapability(spirv_, kCapSampled1D);
      if (storage) PushSpirvCapability(spirv_, kCapImage1D);
      break;
    case TextureDimension::k2d: dim = 1; break;
    case TextureDimension::k2dArray: dim = 1; arrayed = 1; break;
    case TextureDimension::k3d: dim = 2; break;
    case TextureDimension::kCube: dim = 3; break;
    case TextureDimension::kCubeArray:
      dim = 3;
      arrayed = 1;
      if (sampled) PushSpirvCapability(spirv_, kCapSampledCubeArray);
      break;
    default: break;
  }
  const uint32_t ms = multisampled || IsInstanceOf<DepthMultisampledTextureType>(texture) ? 1 : 0;
  // Tells SPIR-V how the image is accessed: 2 for storage images that are read and written without
  // a sampler, 1 for those used with sampling operations.
  const uint32_t sampled_operand = storage ? 2 : 1;
  // Stays 0 for textures that are not storage textures; their format is not part of the type.
  uint32_t format = 0;
  if (storage) {
    switch (storage->texel_format()) {
      case TexelFormat::kRgba8Unorm: format = 4; break;
      case TexelFormat::kRgba8Snorm: format = 5; break;
      case TexelFormat::kRgba8Uint: format = 32; break;
      case TexelFormat::kRgba8Sint: format = 23; break;
      case TexelFormat::kRgba16Uint: format = 31; break;
      case TexelFormat::kRgba16Sint: format = 22; break;
      case TexelFormat::kRgba16Float: format = 2; break;
      case TexelFormat::kR32Uint: format = 33; break;
      case TexelFormat::kR32Sint: format = 24; break;
      case TexelFormat::kR32Float: format = 3; break;
      case TexelFormat::kRgba32Uint: format = 30; break;
      case TexelFormat::kRgba32Sint: format = 21; break;
      case TexelFormat::kRgba32Float: format = 1; break;
      // The two-channel 32-bit formats are outside the basic set of storage formats, so each of
      // them requests the extended capability.
      case TexelFormat::kRg32Uint: PushSpirvCapability(spirv_, kCapStorageImageExtendedFormats); format = 35; break;
      case TexelFormat::kRg32Sint: PushSpirvCapability(spirv_, kCapStorageImageExtendedFormats); format = 25; break;
      case TexelFormat::kRg32Float: PushSpirvCapability(spirv_, kCapStorageImageExtendedFormats); format = 6; break;
      default:
        SHC_ICE() << "SPIR-V has no image format for the texel format " << TexelFormatName(storage->texel_format());
        break;
    }
  }
  // The key is the whole operand list without the result id. Two storage textures that differ only
  // in access have equal operands and share one type; EmitIrVar puts their access on the variable
  // instead.
  SpirvOperands operands{sampled_type, dim, depth ? 1u : 0u, arrayed, ms, sampled_operand, format};
  auto [found, added] = image_types_.emplace(operands, id);
  if (!added) return found->second;
  spirv_.PushType(kOpTypeImage, SpirvOperands{id, sampled_type, dim, depth ? 1u : 0u, arrayed, ms, sampled_operand, format});
  return id;
}

// ---------------------------------------------------------------------------------------------
// Constants and values

uint32_t SpirvIrPrinter::GetValueId(const IrValue* value) {
  // Zero is no valid SPIR-V id and stands for a missing value here.
  if (!value) return 0;
  // A literal operand is written as its number.
  if (const auto* literal = CastTo<SpirvLiteralOperand>(value)) {
    const auto* scalar = CastTo<ScalarValue>(literal->value());
    return scalar ? scalar->U32Value() : 0;
  }
  if (const auto* constant = CastTo<IrConstant>(value)) {
    const uint32_t id = GetConstantId(constant->value());
    const Symbol name = module_.NameOf(constant);
    if (name.id != kIrNoNameId) spirv_.PushDebug(kOpName, {id, SymbolName(name)});
    return id;
  }
  // An id is handed out on the first mention, which may come before the definition: a call can
  // name a function written later, and a loop's phi can name a value computed in the loop body.
  // The definition asks again and gets the same id.
  auto [it, added] = values_.emplace(value, 0);
  if (added) it->second = spirv_.TakeNextId();
  return it->second;
}

// One OpConstantNull per type. It serves as the zero value for empty constructors, for variables
// without an initializer and for the comparisons in EmitConvert.
uint32_t SpirvIrPrinter::GetNullConstantId(const ShaderType* type) {
  if (auto found = null_constants_.find(type); found != null_constants_.end()) return found->second;
  const uint32_t id = spirv_.TakeNextId();
  null_constants_.emplace(type, id);
  spirv_.PushType(kOpConstantNull, {GetTypeId(type), id});
  return id;
}

uint32_t SpirvIrPrinter::GetConstantId(const ConstantValue* value) {
  // The cache is keyed by the constant object, so a repeated request for one object never declares
  // it twice.
  if (auto found = constants_.find(value); found != constants_.end()) return found->second;
  const ShaderType* type = value ? value->Type() : nullptr;
  uint32_t id = 0;
  // Scalars are kept out, so a zero u32 is written as OpConstant with the value 0. A zero vector,
  // matrix, array or structure goes to the null constant of its type, which spares the
  // declarations of its elements.
  if (type && !IsInstanceOf<ScalarType>(type) && AllBitsZero(value)) {
    id = GetNullConstantId(type);
    constants_.emplace(value, id);
    return id;
  }
  id = spirv_.TakeNextId();
  constants_.emplace(value, id);
  if (!type) {
    SHC_ICE() << "SPIR-V constant of no type";
    return id;
  }
  const uint32_t type_id = GetTypeId(type);
  const auto* scalar = CastTo<ScalarValue>(value);
  // Writes a composite from its parts. The recursive GetConstantId calls push the parts first, as
  // SPIR-V requires; a vector (1, 1, 2) lists the id of 1 twice, provided both elements are the
  // same constant object.
  auto elements = [&](uint32_t count) {
    SpirvOperands operands{type_id, id};
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(GetConstantId(value->Index(i)));
    for (uint32_t element : ids) operands.emplace_back(element);
    spirv_.PushType(kOpConstantComposite, std::move(operands));
  };
  if (IsExactClass<BoolType>(type) && scalar) {
    spirv_.PushType(scalar->BoolValue() ? kOpConstantTrue : kOpConstantFalse, {type_id, id});
  } else if ((IsExactClass<I32Type>(type) || IsExactClass<U32Type>(type)) && scalar) {
    spirv_.PushType(kOpConstant, {type_id, id, scalar->U32Value()});
  } else if (IsExactClass<F32Type>(type) && scalar) {
    spirv_.PushType(kOpConstant, {type_id, id, scalar->F32Value()});
  } else if (IsExactClass<F16Type>(type) && scalar) {
    // The literal is the 16-bit encoding in the low half of a word. For 1.0 that is 0x3C00, not
    // the 32-bit pattern of the float.
    spirv_.PushType(kOpConstant, {type_id, id, static_cast<uint32_t>(EncodeF16(scalar->F32Value()))});
  } else if (const auto* vector = CastTo<VectorType>(type)) {
    elements(vector->width());
  } else if (const auto* matrix = CastTo<MatrixType>(type)) {
    elements(matrix->columns());
  } else if (const auto* array = CastTo<ArrayType>(type)) {
    const std::optional<uint32_t> count = array->ConstantCount();
    if (!count) SHC_ICE() << "constant of a runtime-sized array";
    elements(count.value_or(0));
  } else if (const auto* structure = CastTo<StructType>(type)) {
    elements(static_cast<uint32_t>(structure->members().size()));
  } else {
    SHC_ICE() << "SPIR-V has no constant of the class " << ClassName(type);
  }
  return id;
}

// Stands among the module's declarations and not in a function, so one undefined value per type
// serves every function. EmitMergePhis uses it for exits that pass no value.
uint32_t SpirvIrPrinter::GetUndefId(const ShaderType* type) {
  if (auto found = undefs_.find(type); found != undefs_.end()) return found->second;
  const uint32_t id = spirv_.TakeNextId();
  undefs_.emplace(type, id);
  spirv_.PushType(kOpUndef, {GetTypeId(type), id});
  return id;
}

// ---------------------------------------------------------------------------------------------
// Variables

void SpirvIrPrinter::EmitIrVar(const IrVar* var) {
  // Declares a variable at module scope or in the function in progress, depending on the address
  // space of the result's pointer type. Operand 0 is the optional initializer.
  const uint32_t id = GetValueId(var->Result());
  const auto* pointer = var->Result() ? CastTo<PointerType>(var->Result()->Type()) : nullptr;
  if (!pointer) {
    SHC_ICE() << "variable whose result is no pointer";
    return;
  }
  const uint32_t type_id = GetTypeId(pointer);
  const AddressSpace space = pointer->address_space();
  const ShaderType* store = pointer->store_type();
  const IrValue* initializer = var->Operand(0);
  if (space != AddressSpace::kFunction && InsideFunction()) {
    SHC_ICE() << "module-scope variable in a function";
  }
  const uint32_t storage_class = StorageClassOf(space);
  switch (space) {
    case AddressSpace::kHandle:
    case AddressSpace::kStorage:
    case AddressSpace::kUniform: {
      spirv_.PushType(kOpVariable, {type_id, id, storage_class});
      if (var->attributes.binding) {
        spirv_.PushAnnotation(kOpDecorate, {id, kDecDescriptorSet, var->attributes.binding->group});
        spirv_.PushAnnotation(kOpDecorate, {id, kDecBinding, var->attributes.binding->binding});
      } else {
        SHC_ICE() << "resource variable without a binding point";
      }
      // Storage textures state their access in the texture type, buffers in the pointer type.
      // Other textures and samplers keep kUndefined and get no decoration, and read_write needs
      // neither of the two.
      Access access = Access::kUndefined;
      if (const auto* texture = CastTo<StorageTextureType>(store)) {
        access = texture->access();
      } else if (IsInstanceOf<StructType>(store)) {
        access = pointer->access();
      }
      if (access == Access::kRead) spirv_.PushAnnotation(kOpDecorate, {id, kDecNonWritable});
      if (access == Access::kWrite) spirv_.PushAnnotation(kOpDecorate, {id, kDecNonReadable});
      break;
    }
    case AddressSpace::kPushConstant:
      spirv_.PushType(kOpVariable, {type_id, id, storage_class});
      break;
    case AddressSpace::kPrivate: {
      uint32_t init = 0;
      if (initializer) {
        if (!IsInstanceOf<IrConstant>(initializer)) SHC_ICE() << "private variable whose initializer is no constant";
        init = GetValueId(initializer);
      } else {
        // Private variables without an initializer still get an explicit zero, since SPIR-V leaves
        // an uninitialized variable undefined.
        init = GetNullConstantId(store);
      }
      spirv_.PushType(kOpVariable, {type_id, id, storage_class, init});
      break;
    }
    case AddressSpace::kWorkgroup:
      // Without the option the contents start undefined in SPIR-V, and anything that needs zeros
      // has to write them itself.
      if (options_.zero_initialize_workgroup_memory) {
        spirv_.PushType(kOpVariable, {type_id, id, storage_class, GetNullConstantId(store)});
      } else {
        spirv_.PushType(kOpVariable, {type_id, id, storage_class});
      }
      break;
    case AddressSpace::kIn:
    case AddressSpace::kOut:
      spirv_.PushType(kOpVariable, {type_id, id, storage_class});
      EmitIoDecorations(id, var->attributes,
                        space == AddressSpace::kIn ? SpirvIoDirection::kInput : SpirvIoDirection::kOutput);
      break;
    case AddressSpace::kFunction:
      if (!InsideFunction()) {
        SHC_ICE() << "function variable outside a function";
        break;
      }
      if (initializer) {
        // SPIR-V wants a function's variables at the start of its first block, so the declaration
        // goes through PushVariable. The store stays at the place of the IR variable, where its
        // initializer is already computed; inside a loop it runs again on each pass.
        current_.PushVariable({type_id, id, storage_class});
        Append(kOpStore, {id, GetValueId(initializer)});
      } else {
        // Without an initializer the zero is part of the declaration, so no store is written.
        current_.PushVariable({type_id, id, storage_class, GetNullConstantId(store)});
      }
      break;
    default:
      SHC_ICE() << "SPIR-V has no variable in the address space " << AddressSpaceName(space);
      break;
  }
  // Variables are named here, and EmitIrBlockInstructions leaves them out of its own naming so
  // that the name is not written twice.
  const Symbol name = module_.NameOf(var->Result());
  if (name.id != kIrNoNameId) spirv_.PushDebug(kOpName, {id, SymbolName(name)});
}

void SpirvIrPrinter::EmitIoDecorations(uint32_t id, const IrInterfaceAttributes& attributes,
                                       SpirvIoDirection direction) {
  // Writes the attributes of a stage input or output as decorations. Each is optional and
  // independent of the others, and a missing one adds nothing.
  if (attributes.location) spirv_.PushAnnotation(kOpDecorate, {id, kDecLocation, *attributes.location});
  if (attributes.index) spirv_.PushAnnotation(kOpDecorate, {id, kDecIndex, *attributes.index});
  if (attributes.interpolation) {
    // Only flat and linear have a decoration here; another interpolation type leaves the variable
    // undecorated, which in SPIR-V means perspective-correct interpolation.
    if (attributes.interpolation->type == InterpolationType::kFlat) spirv_.PushAnnotation(kOpDecorate, {id, kDecFlat});
    if (attributes.interpolation->type == InterpolationType::kLinear) {
      spirv_.PushAnnotation(kOpDecorate, {id, kDecNoPerspective});
    }
    if (attributes.interpolation->sampling == InterpolationSampling::kSample) {
      PushSpirvCapability(spirv_, kCapSampleRateShading);
      spirv_.PushAnnotation(kOpDecorate, {id, kDecSample});
    } else if (attributes.interpolation->sampling == InterpolationSampling::kCentroid) {
      spirv_.PushAnnotation(kOpDecorate, {id, kDecCentroid});
    }
  }
  if (attributes.builtin) {
    uint32_t builtin = kSpirvNoOpcode;
    switch (*attributes.builtin) {
      // The position is the one attribute whose built-in depends on the direction: as an output it
      // is the vertex position, as an input the fragment's coordinate.
      case BuiltinValue::kPosition: builtin = direction == SpirvIoDirection::kOutput ? 0 : 15; break;
      case BuiltinValue::kFragDepth: builtin = kBuiltInFragDepth; break;
      case BuiltinValue::kPointSize: builtin = 1; break;
      case BuiltinValue::kClipDistances: PushSpirvCapability(spirv_, 32u); builtin = 3; break;  // ClipDistance
      case BuiltinValue::kFrontFacing: builtin = 17; break;
      case BuiltinValue::kSampleIndex: PushSpirvCapability(spirv_, kCapSampleRateShading); builtin = 18; break;
      case BuiltinValue::kSampleMask: builtin = 20; break;
      case BuiltinValue::kVertexIndex: builtin = 42; break;
      case BuiltinValue::kInstanceIndex: builtin = 43; break;
      case BuiltinValue::kLocalInvocationId: builtin = 27; break;
      case BuiltinValue::kLocalInvocationIndex: builtin = 29; break;
      case BuiltinValue::kGlobalInvocationId: builtin = 28; break;
      case BuiltinValue::kWorkgroupId: builtin = 26; break;
      case BuiltinValue::kNumWorkgroups: builtin = 24; break;
      case BuiltinValue::kSubgroupInvocationId: PushSpirvCapability(spirv_, kCapGroupNonUniform); builtin = 41; break;
      case BuiltinValue::kSubgroupSize: PushSpirvCapability(spirv_, kCapGroupNonUniform); builtin = 36; break;
      default:
        // Written all the same, so the module shows where it went wrong.
        SHC_ICE() << "SPIR-V has no builtin for " << BuiltinValueName(*attributes.builtin);
        break;
    }
    spirv_.PushAnnotation(kOpDecorate, {id, kDecBuiltIn, builtin});
  }
  if (attributes.invariant) spirv_.PushAnnotation(kOpDecorate, {id, kDecInvariant});
}

// ---------------------------------------------------------------------------------------------
// Entry points, functions and blocks

void SpirvIrPrinter::EmitEntryPoint(const IrFunction* function, uint32_t id) {
  uint32_t model = kSpirvNoOpcode;
  switch (function->stage()) {
    case IrFunction::Stage::kCompute: model = 5; break;
    case IrFunction::Stage::kFragment: model = 4; break;
    case IrFunction::Stage::kVertex: model = 0; break;
    default: break;
  }
  SpirvOperands operands{model, id, SymbolName(module_.NameOf(function))};
  // The functions the entry point reaches through calls, itself included.
  std::unordered_set<const IrFunction*> reached{function};
  std::vector<const IrFunction*> pending{function};
  std::unordered_set<const IrValue*> used;
  while (!pending.empty()) {
    const IrFunction* f = pending.back();
    pending.pop_back();
    ForEachInstruction(f->body(), [&](const IrInstruction* i) {
      for (const IrValue* operand : i->Operands()) {
        if (!operand) continue;
        used.insert(operand);
        // insert reports whether the function is new, so a helper called from several places is
        // scanned once and the walk ends.
        if (const auto* callee = CastTo<IrFunction>(operand); callee && reached.insert(callee).second) {
          pending.push_back(callee);
        }
      }
    });
  }
  // Walks the root block and not the set, because the order of an unordered set is not stable and
  // the interface list should come out the same each time.
  for (const IrInstruction* i = module_.root_block()->front(); i; i = i->next()) {
    const auto* var = CastTo<IrVar>(i);
    if (!var || !var->Result() || !used.contains(var->Result())) continue;
    const auto* pointer = CastTo<PointerType>(var->Result()->Type());
    if (!pointer || (pointer->address_space() != AddressSpace::kIn && pointer->address_space() != AddressSpace::kOut)) {
      continue;
    }
    operands.push_back(GetValueId(var->Result()));
    // The execution mode belongs to the entry point and not to the variable, so it is set here,
    // where it is known that this entry point touches the depth output. A second fragment shader
    // that does not use it gets no such mode.
    if (var->attributes.builtin == BuiltinValue::kFragDepth) {
      spirv_.PushExecutionMode(kOpExecutionMode, {id, 12u});  // DepthReplacing
    }
  }
  spirv_.PushEntryPoint(kOpEntryPoint, std::move(operands));
}

// Writes one function in three steps: declare its type and parameters, walk the body into
// current_, then complete the phis whose branch labels were not known when they were written.
void SpirvIrPrinter::EmitFunction(const IrFunction* function, uint32_t id) {
  const uint32_t return_type = GetTypeId(function->return_type());
  // The key holds the return type followed by the parameter types, as SPIR-V ids. A function
  // f32(f32, u32) gives {f32, f32, u32}, which is also the operand order of OpTypeFunction after
  // the result id, and functions with the same signature share the declaration.
  std::vector<uint32_t> key{return_type};
  SpirvInstructions params;
  for (const IrFunctionParam* param : function->params()) {
    const uint32_t type_id = GetTypeId(param->Type());
    const uint32_t param_id = GetValueId(param);
    params.emplace_back(kOpFunctionParameter, SpirvOperands{type_id, param_id});
    key.push_back(type_id);
    const Symbol name = module_.NameOf(param);
    if (name.id != kIrNoNameId) spirv_.PushDebug(kOpName, {param_id, SymbolName(name)});
  }
  auto [found, added] = function_types_.emplace(key, 0);
  if (added) {
    found->second = spirv_.TakeNextId();
    SpirvOperands operands{found->second};
    for (uint32_t type_id : key) operands.emplace_back(type_id);
    spirv_.PushType(kOpTypeFunction, std::move(operands));
  }
  SpirvInstruction declaration(kOpFunction, {return_type, id, 0u, found->second});
  const uint32_t label = spirv_.TakeNextId();
  current_ = SpirvFunction(std::move(declaration), label, std::move(params));
  // The first label goes in through the constructor and not through Append, so current_label_ has
  // to be set by hand. Without this, a branch in the first block would record the last label of
  // the previous function.
  current_label_ = label;
  EmitIrBlock(function->body());
  // Labels of branches that were written after the phis they feed.
  for (const auto& [index, block] : pending_phis_) {
    // The index was taken when the phi was appended, so until this point instructions may only be
    // added at the end of the body.
    SpirvOperands& operands = current_.body()[index].operands;
    for (size_t b = 0; b < block->incoming_branches.size(); ++b) {
      const auto label_of = branch_labels_.find(block->incoming_branches[b]);
      if (label_of == branch_labels_.end()) {
        SHC_ICE() << "branch into a block with parameters was not written";
        continue;
      }
      // A phi is laid out as type, result, then pairs of value and label. Branch b has its value
      // at 2 + 2 * b and its label one further; for b = 1 the label is operand 5.
      operands[2 + 2 * b + 1] = label_of->second;
    }
  }
  // The indexes refer to the body of this function and would hit unrelated instructions in the
  // next one.
  pending_phis_.clear();
  spirv_.PushFunction(std::move(current_));
  // The moved-from function is replaced by an empty one. EmitIrBlock tests for an empty body to
  // recognize the first block.
  current_ = SpirvFunction();
}

void SpirvIrPrinter::EmitIrBlock(const IrBlock* block) {
  // The first block of a function already has its label from the SpirvFunction; a second OpLabel
  // would open another block and leave the first without a terminator.
  if (!current_.body().empty()) Append(kOpLabel, {GetBlockLabel(block)});
  if (block->IsEmpty()) {
    // A SPIR-V block has to end in a terminator, so an empty block is written as one that is never
    // reached.
    Append(kOpUnreachable, {});
    return;
  }
  // Phis come before anything else in the block, as SPIR-V demands.
  if (const auto* multi = CastTo<IrMultiInBlock>(block)) EmitBlockParamPhis(multi);
  EmitIrBlockInstructions(block);
}

void SpirvIrPrinter::EmitBlockParamPhis(const IrMultiInBlock* block) {
  // Writes one phi per block parameter, taking operand p of each incoming branch for parameter p.
  // It must be called right after the label of the block that the branches jump to, which for a
  // loop body is the header.
  for (size_t p = 0; p < block->params.size(); ++p) {
    const IrBlockParam* param = block->params[p];
    SpirvOperands operands{GetTypeId(param->Type()), GetValueId(param)};
    for (const IrInstruction* branch : block->incoming_branches) {
      operands.emplace_back(GetValueId(branch->Operand(p)));
      // A loop's back edge is written after the header that holds the phi, so its label cannot be
      // known yet. EmitFunction replaces this zero.
      operands.emplace_back(0u);  // the branch's label, filled in when the function is done
    }
    // The size is read before Append, so it is the index the phi is about to get.
    pending_phis_.emplace_back(current_.body().size(), block);
    Append(kOpPhi, std::move(operands));
  }
}

// ---------------------------------------------------------------------------------------------
// Instructions

void SpirvIrPrinter::EmitIrBlockInstructions(const IrBlock* block) {
  for (const IrInstruction* i = block->front(); i; i = i->next()) {
    const IrInstructionResult* result = i->Result();
    const ShaderType* result_type = result ? result->Type() : nullptr;
    // R and T are lambdas because an instruction without a result must not ask for its type:
    // GetTypeId reports a null type as an error.
    auto R = [&] { return GetValueId(result); };
    auto T = [&] { return GetTypeId(result_type); };
    if (const auto* access = CastTo<IrAccess>(i)) {
      EmitAccess(access);
    } else if (const auto* binary = CastTo<IrBinary>(i)) {
      EmitBinary(binary);
    } else if (IsExactClass<IrBitcast>(i)) {
      // With equal types there is nothing to convert, so the result takes over the operand's id
      // and no instruction is written. A let further down is handled the same way.
      if (i->Operand(0) && result_type == i->Operand(0)->Type()) {
        MapValueToId(result, GetValueId(i->Operand(0)));
      } else {
        Append(kOpBitcast, {T(), R(), GetValueId(i->Operand(0))});
      }
    } else if (const auto* call = CastTo<IrCoreBuiltinCall>(i)) {
      EmitCoreBuiltinCall(call);
    } else if (const auto* dialect = CastTo<IrSpirvBuiltinCall>(i)) {
      EmitSpirvBuiltinCall(dialect);
    } else if (IsExactClass<IrConstruct>(i)) {
      EmitConstruct(i);
    } else if (const auto* convert = CastTo<IrConvert>(i)) {
      EmitConvert(convert);
    } else if (IsExactClass<IrLoad>(i)) {
      Append(kOpLoad, {T(), R(), GetValueId(i->Operand(0))});
    } else if (IsExactClass<IrLoadVectorElement>(i) || IsExactClass<IrStoreVectorElement>(i)) {
      const bool load = IsExactClass<IrLoadVectorElement>(i);
      const auto* pointer = i->Operand(0) ? CastTo<PointerType>(i->Operand(0)->Type()) : nullptr;
      const ShaderType* element = load ? result_type : (i->Operand(2) ? i->Operand(2)->Type() : nullptr);
      if (!pointer) {
        SHC_ICE() << "vector element through a value that is no pointer";
        continue;
      }
      // SPIR-V loads and stores through a pointer to the whole object in question, so a pointer to
      // the single component is made first. Operand 1 is the index; for a store operand 2 is the
      // value, and its type gives the component type.
      const ShaderType* element_pointer =
          module_.types().Pointer(pointer->address_space(), element, pointer->access());
      const uint32_t p = spirv_.TakeNextId();
      Append(kOpAccessChain, {GetTypeId(element_pointer), p, GetValueId(i->Operand(0)), GetValueId(i->Operand(1))});
      if (load) {
        Append(kOpLoad, {T(), R(), p});
      } else {
        Append(kOpStore, {p, GetValueId(i->Operand(2))});
      }
    } else if (const auto* loop = CastTo<IrLoop>(i)) {
      EmitLoop(loop);
    } else if (const auto* control = CastTo<IrSwitch>(i)) {
      EmitSwitch(control);
    } else if (const auto* swizzle = CastTo<IrSwizzle>(i)) {
      // OpVectorShuffle picks from two vectors numbered one after the other. The same vector is
      // passed twice, and the swizzle's indices stay within the first, so zx becomes the literals
      // 2 and 0.
      const uint32_t vector = GetValueId(i->Operand(0));
      SpirvOperands operands{T(), R(), vector, vector};
      for (uint32_t index : swizzle->indices) operands.push_back(index);
      Append(kOpVectorShuffle, std::move(operands));
    } else if (IsExactClass<IrStore>(i)) {
      Append(kOpStore, {GetValueId(i->Operand(0)), GetValueId(i->Operand(1))});
    } else if (IsExactClass<IrUserCall>(i)) {
      SpirvOperands operands{T(), R()};
      // The callee is operand 0 of the IR call, which matches OpFunctionCall: function id first,
      // then the arguments. SPIR-V gives a call a result id even when its type is void.
      for (const IrValue* operand : i->Operands()) operands.push_back(GetValueId(operand));
      Append(kOpFunctionCall, std::move(operands));
    } else if (const auto* unary = CastTo<IrUnary>(i)) {
      EmitUnary(unary);
    } else if (const auto* var = CastTo<IrVar>(i)) {
      EmitIrVar(var);
    } else if (IsExactClass<IrLet>(i)) {
      MapValueToId(result, GetValueId(i->Operand(0)));
    } else if (const auto* branch = CastTo<IrIf>(i)) {
      // An if, loop or switch leaves its merge block open, so the instructions that follow it in
      // this block land there.
      EmitIf(branch);
    } else if (!EmitIrTerminator(i)) {
      SHC_ICE() << "SPIR-V is not written for the instruction class " << ClassName(i);
    }
    if (result && !IsExactClass<IrVar>(i)) {
      const Symbol name = module_.NameOf(result);
      if (name.id != kIrNoNameId) spirv_.PushDebug(kOpName, {R(), SymbolName(name)});
    }
  }
  // EmitIrBlock deals with empty blocks itself; this covers EmitLoop, which calls this method
  // directly for the body.
  if (block->IsEmpty()) Append(kOpUnreachable, {});
}

void SpirvIrPrinter::EmitConstruct(const IrInstruction* construct) {
  const IrInstructionResult* result = construct->Result();
  const ShaderType* type = result ? result->Type() : nullptr;
  const size_t count = construct->OperandCount();
  // Constructing a value from one of its own type is a copy, and the result can share the
  // operand's id.
  if (count == 1 && construct->Operand(0) && construct->Operand(0)->Type() == type) {
    MapValueToId(result, GetValueId(construct->Operand(0)));
    return;
  }
  if (count == 0) {
    // The zero value of the type.
    MapValueToId(result, GetNullConstantId(type));
    return;
  }
  SpirvOperands operands{GetTypeId(type), GetValueId(result)};
  const auto* vector = CastTo<VectorType>(type);
  if (count == 1 && vector && construct->Operand(0) && construct->Operand(0)->Type() == vector->element()) {
    // A splat: the scalar once per component.
    const uint32_t scalar = GetValueId(construct->Operand(0));
    // SPIR-V's OpCompositeConstruct has no short form for a splat: vec3(x) is written with x three
    // times.
    for (uint32_t c = 0; c < vector->width(); ++c) operands.emplace_back(scalar);
  } else {
    // Vector operands are passed as they are, because for a vector result SPIR-V accepts smaller
    // vectors as parts; vec4(v2, a, b) has three operands.
    for (const IrValue* operand : construct->Operands()) operands.emplace_back(GetValueId(operand));
  }
  Append(kOpCompositeConstruct, std::move(operands));
}

void SpirvIrPrinter::EmitAccess(const IrAccess* access) {
  const IrInstructionResult* result = access->Result();
  const ShaderType* result_type = result ? result->Type() : nullptr;
  const IrValue* object = access->Operand(0);
  // Through a pointer the indexes are ids and may be run-time values, constants included, so one
  // OpAccessChain covers the whole path and nothing is loaded yet.
  if (IsExactClass<PointerType>(result_type)) {
    SpirvOperands operands{GetTypeId(result_type), GetValueId(result), GetValueId(object)};
    for (size_t k = 1; k < access->OperandCount(); ++k) operands.emplace_back(GetValueId(access->Operand(k)));
    Append(kOpAccessChain, std::move(operands));
    return;
  }
  SpirvOperands operands{GetTypeId(result_type), GetValueId(result), GetValueId(object)};
  // Follows the type reached so far, so that a run-time index can be checked and the type of an
  // intermediate extract is known. On a value, OpCompositeExtract takes literal indexes only,
  // which is why constants and run-time values part ways here.
  const ShaderType* current = object ? object->Type() : nullptr;
  bool constant_indices = false;
  for (size_t k = 1; k < access->OperandCount(); ++k) {
    const IrValue* index = access->Operand(k);
    if (const auto* constant = CastTo<IrConstant>(index)) {
      const auto* scalar = CastTo<ScalarValue>(constant->value());
      const uint32_t literal = scalar ? scalar->U32Value() : 0;
      operands.emplace_back(literal);
      constant_indices = true;
      if (const auto* structure = CastTo<StructType>(current)) {
        // Members differ in type, so the literal picks the right one; vectors, matrices and arrays
        // have one element type for every index.
        current = literal < structure->members().size() ? structure->members()[literal]->type() : nullptr;
      } else {
        current = current ? current->ElementsOf(nullptr, 0).type : nullptr;
      }
      continue;
    }
    if (!IsInstanceOf<VectorType>(current)) {
      // The pass of run-time indexes into values makes these accesses through a local copy.
      SHC_ICE() << "a run-time index into a composite value that is no vector reached the printer";
    }
    uint32_t vector = GetValueId(object);
    // Extracts the vector under the constant indexes before the run-time one. For member 2 and
    // then component i of a structure, this writes an extract with the literal 2 into a new id,
    // and the dynamic extract reads from that id. With no constant index before it, the object
    // itself is the vector.
    if (constant_indices) {
      vector = spirv_.TakeNextId();
      operands[0] = GetTypeId(current);
      operands[1] = vector;
      Append(kOpCompositeExtract, std::move(operands));
    }
    Append(kOpVectorExtractDynamic, {GetTypeId(result_type), GetValueId(result), vector, GetValueId(index)});
    // Returning inside the loop is right because a vector's component is a scalar, so no further
    // index can follow.
    return;
  }
  Append(kOpCompositeExtract, std::move(operands));
}

// ---------------------------------------------------------------------------------------------
// Operators and conversions

namespace {

// Chooses the opcode by type. Arithmetic looks at the result, but comparisons yield bool whatever
// they compare, so they look at the left operand. Combinations without an opcode give
// kSpirvNoOpcode where the tests are exhaustive; add, subtract and the unconditional cases do not
// check.
uint32_t BinaryOpcode(BinaryOp op, const ShaderType* result, const ShaderType* lhs) {
  const bool r_int = IsIntegerScalarOrVector(result);
  const bool r_float = IsFloatScalarOrVector(result);
  const bool r_signed = IsSignedIntegerScalarOrVector(result);
  const bool r_unsigned = IsUnsignedIntegerScalarOrVector(result);
  const bool r_bool = IsBoolScalarOrVector(result);
  const bool l_bool = IsBoolScalarOrVector(lhs);
  const bool l_float = IsFloatScalarOrVector(lhs);
  const bool l_int = IsIntegerScalarOrVector(lhs);
  const bool l_signed = IsSignedIntegerScalarOrVector(lhs);
  const bool l_unsigned = IsUnsignedIntegerScalarOrVector(lhs);
  // Returns the opcode of the first test that holds, or the marker when none does.
  auto pick = [](std::initializer_list<std::pair<bool, uint32_t>> tests) {
    for (const auto& [holds, opcode] : tests) {
      if (holds) return opcode;
    }
    return kSpirvNoOpcode;
  };
  switch (op) {
    case BinaryOp::kAdd: return r_int ? kOpIAdd : kOpFAdd;
    case BinaryOp::kSubtract: return r_int ? kOpISub : kOpFSub;
    case BinaryOp::kMultiply: return pick({{r_int, kOpIMul}, {r_float, kOpFMul}});
    case BinaryOp::kDivide: return pick({{r_signed, kOpSDiv}, {r_unsigned, kOpUDiv}, {r_float, kOpFDiv}});
    // The remainder takes the sign of the left operand: -7 % 3 is -1.
    case BinaryOp::kModulo: return pick({{r_signed, kOpSRem}, {r_unsigned, kOpUMod}, {r_float, kOpFRem}});
    // SPIR-V's bitwise instructions do not take bool, so and and or on bools become the logical
    // ones. Both operands are already evaluated values, so nothing is skipped at run time.
    case BinaryOp::kAnd: return pick({{r_int, kOpBitwiseAnd}, {r_bool, kOpLogicalAnd}});
    case BinaryOp::kOr: return pick({{r_int, kOpBitwiseOr}, {r_bool, kOpLogicalOr}});
    case BinaryOp::kLogicalAnd: return pick({{r_bool, kOpLogicalAnd}});
    case BinaryOp::kLogicalOr: return pick({{r_bool, kOpLogicalOr}});
    case BinaryOp::kXor: return kOpBitwiseXor;
    case BinaryOp::kEqual: return pick({{l_bool, kOpLogicalEqual}, {l_float, kOpFOrdEqual}, {l_int, kOpIEqual}});
    case BinaryOp::kNotEqual:
      return pick({{l_bool, kOpLogicalNotEqual}, {l_float, kOpFOrdNotEqual}, {l_int, kOpINotEqual}});
    case BinaryOp::kLessThan:
      return pick({{l_float, kOpFOrdLessThan}, {l_signed, kOpSLessThan}, {l_unsigned, kOpULessThan}});
    case BinaryOp::kGreaterThan:
      return pick({{l_float, kOpFOrdGreaterThan}, {l_signed, kOpSGreaterThan}, {l_unsigned, kOpUGreaterThan}});
    case BinaryOp::kLessThanEqual:
      return pick({{l_float, kOpFOrdLessThanEqual}, {l_signed, kOpSLessThanEqual}, {l_unsigned, kOpULessThanEqual}});
    case BinaryOp::kGreaterThanEqual:
      return pick(
          {{l_float, kOpFOrdGreaterThanEqual}, {l_signed, kOpSGreaterThanEqual}, {l_unsigned, kOpUGreaterThanEqual}});
    case BinaryOp::kShiftLeft: return kOpShiftLeftLogical;
    // Signedness decides what is shifted in. With the bits 0x80000000 shifted right by 31, the
    // signed form gives -1 and the unsigned form 1.
    case BinaryOp::kShiftRight: return pick({{r_signed, kOpShiftRightArithmetic}, {r_unsigned, kOpShiftRightLogical}});
  }
  return kSpirvNoOpcode;
}

}  // namespace

// Gives callers outside this file access to the table, which has internal linkage.
uint32_t SpirvBinaryOpcode(BinaryOp op, const ShaderType* result, const ShaderType* lhs) {
  return BinaryOpcode(op, result, lhs);
}

void SpirvIrPrinter::EmitBinary(const IrBinary* binary) {
  const IrValue* lhs = binary->Operand(0);
  const IrValue* rhs = binary->Operand(1);
  const ShaderType* type = binary->Result() ? binary->Result()->Type() : nullptr;
  const ShaderType* lhs_type = lhs ? lhs->Type() : nullptr;
  const ShaderType* rhs_type = rhs ? rhs->Type() : nullptr;
  // Not const, because one of the two is replaced below when a scalar is widened.
  uint32_t lhs_id = GetValueId(lhs);
  uint32_t rhs_id = GetValueId(rhs);
  if (IsInstanceOf<MatrixType>(lhs_type) || IsInstanceOf<MatrixType>(rhs_type)) {
    // The matrix arithmetic pass writes these as products and column-wise operations.
    SHC_ICE() << "a matrix operand reached the printer: run the matrix arithmetic pass first";
    return;
  }
  if (IsInstanceOf<VectorType>(lhs_type) != IsInstanceOf<VectorType>(rhs_type)) {
    // A scalar with a vector: SPIR-V operands have one shape, so the scalar is splat first.
    const bool lhs_vector = IsInstanceOf<VectorType>(lhs_type);
    const auto* vector = CastTo<VectorType>(lhs_vector ? lhs_type : rhs_type);
    const uint32_t scalar = lhs_vector ? rhs_id : lhs_id;
    // The widened scalar belongs to no IR value, so it gets a fresh id that no cache knows. For
    // 2.0 * v with a vec3 it holds (2.0, 2.0, 2.0). The scalar has to be of the vector's element
    // type, since the splat is given the vector's type.
    const uint32_t splat = spirv_.TakeNextId();
    SpirvOperands operands{GetTypeId(vector), splat};
    for (uint32_t c = 0; c < vector->width(); ++c) operands.emplace_back(scalar);
    Append(kOpCompositeConstruct, std::move(operands));
    (lhs_vector ? rhs_id : lhs_id) = splat;
    // BinaryOpcode is asked about the operands as they will be written, so the left type follows
    // the widening.
    if (!lhs_vector) lhs_type = vector;
  }
  const uint32_t opcode = BinaryOpcode(binary->op, type, lhs_type);
  if (opcode == kSpirvNoOpcode) SHC_ICE() << "SPIR-V has no opcode for this binary operation";
  Append(opcode, {GetTypeId(type), GetValueId(binary->Result()), lhs_id, rhs_id});
}

void SpirvIrPrinter::EmitUnary(const IrUnary* unary) {
  const ShaderType* type = unary->Result() ? unary->Result()->Type() : nullptr;
  uint32_t opcode = kSpirvNoOpcode;
  switch (unary->op) {
    case UnaryOp::kComplement: opcode = kOpNot; break;
    case UnaryOp::kNegation:
      // Unsigned integers have no negation and keep the marker, which is reported below.
      if (IsFloatScalarOrVector(type)) opcode = kOpFNegate;
      else if (IsSignedIntegerScalarOrVector(type)) opcode = kOpSNegate;
      break;
    case UnaryOp::kNot:
      if (IsBoolScalarOrVector(type)) opcode = kOpLogicalNot;
      break;
    default: break;
  }
  if (opcode == kSpirvNoOpcode) SHC_ICE() << "SPIR-V has no opcode for this unary operation";
  Append(opcode, {GetTypeId(type), GetValueId(unary->Result()), GetValueId(unary->Operand(0))});
}

// Chooses the conversion by the kinds of source and destination. The order of the tests matters:
// conversions between numbers come first, and the bool cases after them add further operands to
// the list.
void SpirvIrPrinter::EmitConvert(const IrConvert* convert) {
  const IrValue* source = convert->Operand(0);
  const ShaderType* s = source ? source->Type() : nullptr;
  const ShaderType* d = convert->Result() ? convert->Result()->Type() : nullptr;
  SpirvOperands operands{GetTypeId(d), GetValueId(convert->Result())};
  for (const IrValue* operand : convert->Operands()) operands.emplace_back(GetValueId(operand));
  const bool s_float = IsFloatScalarOrVector(s);
  const bool d_float = IsFloatScalarOrVector(d);
  uint32_t opcode = kSpirvNoOpcode;
  if (IsSignedIntegerScalarOrVector(d) && s_float) {
    opcode = kOpConvertFToS;
  } else if (IsUnsignedIntegerScalarOrVector(d) && s_float) {
    opcode = kOpConvertFToU;
  } else if (d_float && IsSignedIntegerScalarOrVector(s)) {
    opcode = kOpConvertSToF;
  } else if (d_float && IsUnsignedIntegerScalarOrVector(s)) {
    opcode = kOpConvertUToF;
  } else if (d_float && s_float && d->Size() != s->Size()) {
    opcode = kOpFConvert;
  } else if (IsIntegerScalarOrVector(d) && IsIntegerScalarOrVector(s) && d->Size() == s->Size()) {
    // Between i32 and u32 the bits stay the same, so -1 becomes 4294967295.
    opcode = kOpBitcast;
  } else if (IsBoolScalarOrVector(d)) {
    // SPIR-V has no conversion to bool, so the source is compared with the zero of its own type: 5
    // gives true and 0 gives false. The float comparison is the unordered one, which makes NaN
    // true.
    opcode = IsIntegerScalarOrVector(s) ? kOpINotEqual : kOpFUnordNotEqual;
    operands.push_back(GetNullConstantId(s));
  } else if (IsBoolScalarOrVector(s)) {
    // SPIR-V has no conversion from bool either, so the source becomes the condition of a select
    // between one and zero of the destination type. For a vector, both are splats of its width,
    // and (true, false) turns into (1, 0).
    const auto* vector = CastTo<VectorType>(d);
    const ShaderType* element = vector ? vector->element() : d;
    ConstantManager& constants = module_.constants();
    const ConstantValue* one = nullptr;
    const ConstantValue* zero = nullptr;
    if (IsExactClass<F32Type>(element)) {
      one = constants.CreateF32(element, 1.0f);
      zero = constants.CreateF32(element, 0.0f);
    } else if (IsExactClass<F16Type>(element)) {
      one = constants.CreateF16(element, 1.0f);
      zero = constants.CreateF16(element, 0.0f);
    } else if (IsExactClass<I32Type>(element)) {
      one = constants.CreateI32(element, 1);
      zero = constants.CreateI32(element, 0);
    } else if (IsExactClass<U32Type>(element)) {
      one = constants.CreateU32(element, 1);
      zero = constants.CreateU32(element, 0);
    } else {
      SHC_ICE() << "conversion from bool to " << (d ? d->TypeDisplayName() : "(null)");
      return;
    }
    if (vector) {
      one = constants.CreateSplat(vector, one, vector->width());
      zero = constants.CreateSplat(vector, zero, vector->width());
    }
    opcode = kOpSelect;
    // The condition was added with the other operands above; OpSelect wants the value for true
    // next and the value for false last.
    operands.push_back(GetConstantId(one));
    operands.push_back(GetConstantId(zero));
  } else {
    SHC_ICE() << "SPIR-V has no conversion from " << (s ? s->TypeDisplayName() : "(null)") << " to "
              << (d ? d->TypeDisplayName() : "(null)");
  }
  Append(opcode, std::move(operands));
}

// ---------------------------------------------------------------------------------------------
// Structured control flow

void SpirvIrPrinter::EmitIf(const IrIf* control) {
  // Writes the header, the branches that have content and then the merge block, which stays open
  // for whatever follows the if.
  const uint32_t merge = GetMergeLabel(control);
  // An inner if overwrites the member, and exits of the outer one written after it need the outer
  // label again.
  const uint32_t saved_if_merge = if_merge_;
  if_merge_ = merge;
  const bool has_results = control->ResultCount() != 0;
  // Finds where a branch should jump. A block that does nothing but leave the if is skipped by
  // jumping straight to the merge block, though only when the if has no results: otherwise the
  // phis need the value and the label of its exit.
  auto target = [&](const IrBlock* block) {
    if (!has_results && block) {
      const size_t length = block->Length();
      if (length == 0 || (length == 1 && IsExactClass<IrExitIf>(block->front()))) return merge;
      if (length == 1 && !block->front()->IsTerminator()) {
        // A block must end in a terminator; the lone instruction is not written.
        SHC_ICE() << "if branch of one instruction that is no terminator";
        return merge;
      }
    }
    return block ? GetBlockLabel(block) : merge;
  };
  const uint32_t true_target = target(control->true_block);
  const uint32_t false_target = target(control->false_block);
  // SPIR-V requires the merge instruction directly before the branch. Ids requested in between may
  // declare constants, but these go to the module's sections and not into the body.
  Append(kOpSelectionMerge, {merge, 0u});
  Append(kOpBranchConditional, {GetValueId(control->Operand(0)), true_target, false_target});
  // A target equal to the merge label means the block was folded away or does not exist, so there
  // is nothing to write.
  if (true_target != merge) EmitIrBlock(control->true_block);
  if (false_target != merge) EmitIrBlock(control->false_block);
  Append(kOpLabel, {merge});
  // Needs the exits that were recorded while the branches were written, and has to follow the
  // merge label directly.
  EmitMergePhis(control);
  if_merge_ = saved_if_merge;
}

// Lays a loop out as optional initializer, header, body, continuing block and merge block. The
// header is a block of its own without an IR counterpart: SPIR-V wants the merge instruction and
// the target of the back edge in one place, while the IR body may itself branch in the middle.
void SpirvIrPrinter::EmitLoop(const IrLoop* control) {
  const uint32_t init = control->initializer ? GetBlockLabel(control->initializer) : 0;
  const uint32_t body = GetBlockLabel(control->body);
  const uint32_t cont = GetBlockLabel(control->continuing);
  const uint32_t header = spirv_.TakeNextId();
  const uint32_t saved_header = loop_header_;
  const uint32_t saved_merge = loop_merge_;
  // Set before any inner block is written, because the initializer's next-iteration already jumps
  // to the header.
  loop_header_ = header;
  const uint32_t merge = GetMergeLabel(control);
  loop_merge_ = merge;
  Append(kOpBranch, {control->initializer ? init : header});
  if (control->initializer) EmitIrBlock(control->initializer);
  Append(kOpLabel, {header});
  // The body's parameters become phis in the header and not in the body, as the header is where
  // the entry edge and the back edge meet.
  if (const auto* multi = CastTo<IrMultiInBlock>(control->body)) EmitBlockParamPhis(multi);
  Append(kOpLoopMerge, {merge, cont, 0u});
  Append(kOpBranch, {body});
  // The label is written here and the instructions are emitted without EmitIrBlock, which would
  // repeat the body's phis after the header already holds them.
  Append(kOpLabel, {body});
  EmitIrBlockInstructions(control->body);
  if (control->continuing && control->continuing->back() && control->continuing->back()->IsTerminator()) {
    EmitIrBlock(control->continuing);
  } else {
    // OpLoopMerge names a continue target, so the block has to exist even if the IR gives it no
    // terminated contents. It then only jumps back to the header.
    Append(kOpLabel, {cont});
    Append(kOpBranch, {header});
  }
  Append(kOpLabel, {merge});
  EmitMergePhis(control);
  // Restored after the loop, so that breaks and continues of an outer loop reach their own labels
  // again.
  loop_merge_ = saved_merge;
  loop_header_ = saved_header;
}

void SpirvIrPrinter::EmitSwitch(const IrSwitch* control) {
  uint32_t default_label = 0;
  bool has_default = false;
  for (const IrSwitch::Case& c : control->cases) {
    // A case is the default when it has no selectors or when one of them is null. With the
    // selectors {null, 3} it is the default and also gets the literal 3 in the list below.
    const bool is_default =
        c.selectors.empty() || std::find(c.selectors.begin(), c.selectors.end(), nullptr) != c.selectors.end();
    if (is_default) {
      default_label = GetBlockLabel(c.block);
      has_default = true;
    }
  }
  // OpSwitch always needs a default target.
  if (!has_default) SHC_ICE() << "switch without a default case";
  SpirvOperands operands{GetValueId(control->Operand(0)), default_label};
  for (const IrSwitch::Case& c : control->cases) {
    const uint32_t label = GetBlockLabel(c.block);
    for (const ConstantValue* selector : c.selectors) {
      const auto* scalar = CastTo<ScalarValue>(selector);
      if (!scalar) continue;
      // The literal is the selector's bit pattern, so -1 is written as 0xFFFFFFFF. Null selectors
      // were skipped above, since the default is operand 1 and not a pair.
      operands.emplace_back(scalar->U32Value());
      operands.emplace_back(label);
    }
  }
  const uint32_t merge = GetMergeLabel(control);
  // Only the switch's own label is exchanged; an exit-loop inside a case still finds loop_merge_
  // of the loop around the switch.
  const uint32_t saved = switch_merge_;
  switch_merge_ = merge;
  Append(kOpSelectionMerge, {merge, 0u});
  Append(kOpSwitch, std::move(operands));
  for (const IrSwitch::Case& c : control->cases) EmitIrBlock(c.block);
  Append(kOpLabel, {merge});
  EmitMergePhis(control);
  switch_merge_ = saved;
}

// ---------------------------------------------------------------------------------------------
// Terminators and merge phis

bool SpirvIrPrinter::EmitIrTerminator(const IrInstruction* instruction) {
  if (!instruction) {
    SHC_ICE() << "terminator of no instruction";
    return true;
  }
  if (!IsInstanceOf<IrTerminator>(instruction)) return false;
  // Records the block that really ends here. If a branch of an if contains another if, its exit
  // stands in the inner merge block, and a phi has to name that label and not the one the branch
  // began with.
  branch_labels_[instruction] = current_label_;
  if (const auto* ret = CastTo<IrReturn>(instruction)) {
    if (ret->OperandCount() > 1) SHC_ICE() << "return of more than one value";
    if (ret->OperandCount() == 0 || !ret->Operand(0)) {
      Append(kOpReturn, {});
    } else {
      Append(kOpReturnValue, {GetValueId(ret->Operand(0))});
    }
  } else if (IsExactClass<IrBreakIf>(instruction)) {
    // True leaves the loop and false starts the next pass.
    Append(kOpBranchConditional, {GetValueId(instruction->Operand(0)), loop_merge_, loop_header_});
  } else if (const auto* next = CastTo<IrContinue>(instruction)) {
    // The target loop is asked directly, and its continuing block may still be unwritten;
    // GetBlockLabel hands out the label early.
    Append(kOpBranch, {next->target ? GetBlockLabel(next->target->continuing) : 0u});
  } else if (const auto* exit_if = CastTo<IrExitIf>(instruction)) {
    // Kept per target for EmitMergePhis, which needs the exiting instruction both for its operands
    // and for its recorded label.
    exits_[exit_if->target].push_back(instruction);
    Append(kOpBranch, {if_merge_});
  } else if (const auto* exit_loop = CastTo<IrExitLoop>(instruction)) {
    exits_[exit_loop->target].push_back(instruction);
    Append(kOpBranch, {loop_merge_});
  } else if (const auto* exit_switch = CastTo<IrExitSwitch>(instruction)) {
    exits_[exit_switch->target].push_back(instruction);
    Append(kOpBranch, {switch_merge_});
  } else if (IsExactClass<IrNextIteration>(instruction)) {
    Append(kOpBranch, {loop_header_});
  } else if (IsExactClass<IrTerminateInvocation>(instruction)) {
    Append(kOpKill, {});
  } else if (IsExactClass<IrUnreachable>(instruction)) {
    Append(kOpUnreachable, {});
  } else {
    SHC_ICE() << "SPIR-V is not written for the terminator " << ClassName(instruction);
  }
  return true;
}

// Writes one phi per result of the construct, where operand r of each exit supplies result r. All
// blocks of the construct must have been written, as only then are the exits and their labels
// complete.
void SpirvIrPrinter::EmitMergePhis(const IrControlInstruction* control) {
  if (control->ResultCount() == 0) return;
  const std::vector<const IrInstruction*>& exits = exits_[control];
  for (size_t r = 0; r < control->ResultCount(); ++r) {
    const IrInstructionResult* result = control->Result(r);
    InlineVector<std::pair<uint32_t, const IrValue*>, 8> pairs;
    for (const IrInstruction* exit : exits) pairs.Push({branch_labels_[exit], exit->Operand(r)});
    // Orders the pairs by label id. Value 7 from label 12 and value 8 from label 10 come out as
    // (8, 10), (7, 12).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SpirvOperands operands{GetTypeId(result->Type()), GetValueId(result)};
    for (const auto& [label, value] : pairs) {
      // An exit may leave a result open with a null operand, but a phi needs a value for each
      // predecessor, hence the undefined value.
      operands.emplace_back(value ? GetValueId(value) : GetUndefId(result->Type()));
      operands.emplace_back(label);
    }
    Append(kOpPhi, std::move(operands));
  }
}

// ---------------------------------------------------------------------------------------------
// The driver

StageResult<bool> GenerateSpirvFromIr(SpirvIrPrinter& printer) {
  // Nothing is written for an invalid module. The emitters count on this check, for example when
  // they dereference blocks and pointers without a test of their own.
  IrValidationResult valid = ValidateIrModule(printer.module_, "SPIR-V writer");
  if (!valid.ok) return StageResult<bool>::Failure(std::move(valid.diagnostics));
  SpirvModule& spirv = printer.spirv_;
  PushSpirvCapability(spirv, kCapShader);
  spirv.PushMemoryModel(kOpMemoryModel, {0u, 1u});
  // Module-scope variables are declared before the functions that use them. This also runs while
  // no function is open, which EmitIrVar checks.
  for (const IrInstruction* i = printer.module_.root_block()->front(); i; i = i->next()) {
    if (const auto* var = CastTo<IrVar>(i)) {
      printer.EmitIrVar(var);
    } else {
      SHC_ICE() << "module-scope instruction of the class " << ClassName(i);
    }
  }
  for (const IrFunction* function : printer.module_.functions()) {
    // May be an id that an earlier function's call has already asked for; definition and call
    // agree through the cache.
    const uint32_t id = printer.GetValueId(function);
    spirv.PushDebug(kOpName, {id, SymbolName(printer.module_.NameOf(function))});
    if (function->stage() != IrFunction::Stage::kNone) {
      if (function->stage() == IrFunction::Stage::kCompute) {
        // A compute stage without a stated size gets a workgroup of 1 by 1 by 1.
        const std::array<uint32_t, 3> size = function->workgroup_size.value_or(std::array<uint32_t, 3>{1, 1, 1});
        spirv.PushExecutionMode(kOpExecutionMode, {id, 17u, size[0], size[1], size[2]});
      } else if (function->stage() == IrFunction::Stage::kFragment) {
        spirv.PushExecutionMode(kOpExecutionMode, {id, 7u});
      }
      printer.EmitEntryPoint(function, id);
    }
    printer.EmitFunction(function, id);
  }
  // The value only signals success; the result itself is in the printer's module.
  return StageResult<bool>::Success(true);
}

}  // namespace shc
