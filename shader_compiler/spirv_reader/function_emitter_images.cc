// Image instructions: the queries (sizes, layers, levels, samples) and the accesses (sampling,
// gathers, fetches, reads and writes) as the output language's texture builtins. Images and
// samplers are opaque handles: each instruction is traced back to the variable or parameter that
// declares its image and sampler, and the builtins name those.
#include <bit>
#include <string>
#include <string_view>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {
namespace {

// The number of coordinate axes of a dimension (0 for none).
uint32_t CoordinateAxes(TextureDimension dimension) {
  switch (dimension) {
    case TextureDimension::k1d: return 1;
    case TextureDimension::k2d:
    case TextureDimension::k2dArray: return 2;
    case TextureDimension::k3d:
    case TextureDimension::kCube:
    case TextureDimension::kCubeArray: return 3;
    default: return 0;
  }
}

// These dimensions take a layer index after their axes, so an access needs one more coordinate
// component and a size query reports one more number.
bool IsArrayedDimension(TextureDimension dimension) {
  return dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray;
}

// How many channels a storage format stores, and the scalar of its texel type.
struct StorageFormatInfo {
  // Zero channels and kNone are the defaults for a format that cannot be written; the write path
  // tests the scalar.
  uint32_t channels = 0;
  enum class Scalar : uint8_t { kNone, kF32, kI32, kU32 } scalar = Scalar::kNone;
};

// Describes what a shader sees, not how the texel is stored: the normalised 8-bit formats count as
// f32 because their texels are floats in the shader. A format outside the listed cases gets the
// defaults, with kNone as its scalar.
StorageFormatInfo FormatInfoOf(TexelFormat format) {
  using Scalar = StorageFormatInfo::Scalar;
  switch (format) {
    case TexelFormat::kR32Float: return {1, Scalar::kF32};
    case TexelFormat::kR32Sint: return {1, Scalar::kI32};
    case TexelFormat::kR32Uint: return {1, Scalar::kU32};
    case TexelFormat::kRg32Float: return {2, Scalar::kF32};
    case TexelFormat::kRg32Sint: return {2, Scalar::kI32};
    case TexelFormat::kRg32Uint: return {2, Scalar::kU32};
    case TexelFormat::kBgra8Unorm:
    case TexelFormat::kRgba16Float:
    case TexelFormat::kRgba32Float:
    case TexelFormat::kRgba8Snorm:
    case TexelFormat::kRgba8Unorm: return {4, Scalar::kF32};
    case TexelFormat::kRgba16Sint:
    case TexelFormat::kRgba32Sint:
    case TexelFormat::kRgba8Sint: return {4, Scalar::kI32};
    case TexelFormat::kRgba16Uint:
    case TexelFormat::kRgba32Uint:
    case TexelFormat::kRgba8Uint: return {4, Scalar::kU32};
    case TexelFormat::kUndefined: break;
  }
  return {};
}

// Strips one reference but no alias, which is why callers unwrap aliases on the result.
const ReaderType* Unreferenced(const ReaderType* type) {
  if (const auto* reference = CastTo<ReaderReference>(type)) return reference->store_type();
  return type;
}

// The scalar of a scalar or vector type; null for anything else.
const ReaderType* ScalarOfShape(const ReaderType* type) {
  if (!type) return nullptr;
  type = type->UnwrapAlias();
  if (const auto* vector = CastTo<ReaderVector>(type)) return vector->element()->UnwrapAlias();
  return IsReaderScalar(type) ? type : nullptr;
}

// Gives 1 for whatever is not a vector, so the caller must know that it has a scalar or a vector.
// The type must not be null.
uint32_t ComponentCount(const ReaderType* type) {
  if (const auto* vector = CastTo<ReaderVector>(type->UnwrapAlias())) return vector->size();
  return 1;
}

// Relies on the sampling opcodes being consecutive in SPIR-V. The answer decides whether a sampler
// argument follows the image and, at the end of an access, whether the sampled type has to be f32.
bool UsesSampler(uint32_t opcode) {
  return (opcode >= spv::OpImageSampleImplicitLod && opcode <= spv::OpImageSampleProjDrefExplicitLod) ||
         opcode == spv::OpImageGather || opcode == spv::OpImageDrefGather || opcode == spv::OpImageQueryLod;
}

bool IsSamplingOpcode(uint32_t opcode) {
  return opcode >= spv::OpImageSampleImplicitLod && opcode <= spv::OpImageSampleProjDrefExplicitLod;
}

// OpImageDrefGather compares too but is left out, since the access code gives it a branch and a
// builtin of its own.
bool IsComparisonSampling(uint32_t opcode) {
  switch (opcode) {
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod: return true;
    default: return false;
  }
}

bool IsDepthKind(const ReaderTexture& texture) {
  return texture.kind() == ReaderTypeKind::kDepthTexture || texture.kind() == ReaderTypeKind::kDepthMultisampledTexture;
}

// Bits of the SPIR-V image operands mask. Their values follow the mask in ascending bit order, so
// the code that consumes them must test the bits in this order. Bits without a constant here are
// reported as unhandled.
constexpr uint32_t kImageOperandBias = 0x1;
constexpr uint32_t kImageOperandLod = 0x2;
constexpr uint32_t kImageOperandGrad = 0x4;
constexpr uint32_t kImageOperandConstOffset = 0x8;
constexpr uint32_t kImageOperandSample = 0x40;

}  // namespace

// Turns u32, or a vector of it, into the i32 form by calling the target type as a constructor: a
// vec2u v becomes vec2i(v). Floats and signed values come back unchanged, so float and integer
// coordinates can both be passed.
ExprWithType SpirvFunctionEmitter::ToSignedOperand(const ExprWithType& value) {
  if (!value) return {};
  const ReaderType* scalar = ScalarOfShape(value.type);
  if (!IsInstanceOf<ReaderU32>(scalar)) return value;
  ReaderTypeManager& types = parser_.type_manager();
  const auto* vector = CastTo<ReaderVector>(value.type->UnwrapAlias());
  const ReaderType* target = vector ? types.Vector(types.I32(), vector->size()) : types.I32();
  ProgramBuilder& builder = parser_.builder();
  const auto* constructor = CastTo<AstIdentifierExpression>(target->Build(builder));
  if (!constructor) return {};
  return {target, builder.Create<AstCallExpression>(PackedSource{}, constructor, ExpressionList{value.expr})};
}

// Unlike ToSignedOperand, this converts whatever is not already i32, floats included, and yields a
// single i32. It serves arguments that must be one integer: layer index, gather component, sample
// index and the level of a depth texture.
ExprWithType SpirvFunctionEmitter::ToSigned32Operand(const ExprWithType& value) {
  if (!value) return {};
  const ReaderType* type = Unreferenced(value.type)->UnwrapAlias();
  if (IsInstanceOf<ReaderI32>(type)) return value;
  ProgramBuilder& builder = parser_.builder();
  const ReaderType* i32 = parser_.type_manager().I32();
  const auto* constructor = CastTo<AstIdentifierExpression>(i32->Build(builder));
  if (!constructor) return {};
  return {i32, builder.Create<AstCallExpression>(PackedSource{}, constructor, ExpressionList{value.expr})};
}

// True for a 32-bit float constant equal to zero. -0.0 qualifies too, because the comparison is
// numeric and not by bits. An id that is no constant gives false, whatever its value would be at
// run time.
bool SpirvFunctionEmitter::IsFloatZero(uint32_t id) {
  const spv::Constant* constant = parser_.constants()->GetConstant(id);
  if (!constant) return false;
  const spv::Type* type = parser_.types()->GetType(constant->type_id);
  if (!type || type->kind != spv::TypeKind::kFloat || type->width != 32) return false;
  // A null constant has no words.
  return constant->words.empty() || (constant->words.size() == 1 && std::bit_cast<float>(constant->words[0]) == 0.0f);
}

// Traces in-operand 0 to what declares the image. The flag true asks for the image;
// MakeSamplerReference follows the same operand with false, since a sampled image combines both.
const spv::Instruction* SpirvFunctionEmitter::FindImageDeclaration(const spv::Instruction& instruction) {
  if (instruction.NumInOperands() == 0) {
    Fail() << "an image instruction has no image operand: " << spv::Disassemble(instruction);
    return nullptr;
  }
  const spv::Instruction* declaration = parser_.HandleDeclarationOf(instruction.GetSingleWordInOperand(0), true);
  // Reported only if the tracing has not failed already, so that one cause gives one message.
  if (!declaration && success()) {
    Fail() << "the image does not trace back to a variable: " << spv::Disassemble(instruction);
  }
  return declaration;
}

const ReaderTexture* SpirvFunctionEmitter::FindImageTextureType(const spv::Instruction& declaration) {
  const ReaderType* type = parser_.HandleTypeOf(declaration);
  if (!success()) return nullptr;
  if (!type) {
    SHC_ICE() << "an image declaration has no type";
    return nullptr;
  }
  type = type->UnwrapAlias();
  // Accepts a pointer to a texture as well as the texture itself, with aliases stripped at both
  // levels.
  if (const auto* pointer = CastTo<ReaderPointer>(type)) type = pointer->store_type()->UnwrapAlias();
  const auto* texture = CastTo<ReaderTexture>(type);
  if (!texture) {
    Fail() << "the image is no texture: " << spv::Disassemble(declaration);
    return nullptr;
  }
  return texture;
}

// Yields the declared name as an expression placed at the instruction. A caller that needs the
// image in two calls asks twice and gets two nodes, as the size query does for its layer count.
const AstExpression* SpirvFunctionEmitter::MakeImageReference(const spv::Instruction& instruction) {
  const spv::Instruction* declaration = FindImageDeclaration(instruction);
  if (!declaration) return nullptr;
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  return builder.Expr(source, parser_.namer().NameOf(declaration->result_id()));
}

const AstExpression* SpirvFunctionEmitter::MakeSamplerReference(const spv::Instruction& instruction) {
  const spv::Instruction* declaration =
      instruction.NumInOperands() == 0 ? nullptr : parser_.HandleDeclarationOf(instruction.GetSingleWordInOperand(0), false);
  if (!success()) return nullptr;
  if (!declaration) {
    Fail() << "the sampler does not trace back to a variable: " << spv::Disassemble(instruction);
    return nullptr;
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  return builder.Expr(source, parser_.namer().NameOf(declaration->result_id()));
}

// Takes the leading axes and, for projective sampling, divides them by the component that follows:
// with two axes and a vec3f c the result is c.xy / c.z. The caller must have checked that enough
// components exist; a scalar fits only one axis without projection.
ExprWithType SpirvFunctionEmitter::CoordinatePrefix(uint32_t axes, const ReaderType* component_type, bool projective,
                                                    const ExprWithType& coordinates) {
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  constexpr std::string_view kLetters = "xyzw";
  const bool is_vector = IsInstanceOf<ReaderVector>(Unreferenced(coordinates.type)->UnwrapAlias());
  // One axis yields a scalar, because there is no vector type of one component.
  const ReaderType* prefix_type = axes == 1 ? component_type : types.Vector(component_type, axes);
  const AstExpression* prefix = coordinates.expr;
  if (is_vector) prefix = SwizzleMember(coordinates.expr, kLetters.substr(0, axes));
  if (projective) {
    const AstExpression* divisor = SwizzleMember(coordinates.expr, kLetters.substr(axes, 1));
    prefix = builder.Create<AstBinaryExpression>(PackedSource{}, BinaryOp::kDivide, prefix, divisor);
  }
  return ToSignedOperand({prefix_type, prefix});
}

// Gives one expression, or two for an arrayed texture, whose layer index is a separate argument;
// empty means failure. A 2-D array sampled with a vec3f c gives c.xy and i32(round(c.z)).
std::vector<const AstExpression*> SpirvFunctionEmitter::BuildImageCoordinates(const spv::Instruction& instruction) {
  if (!success()) return {};
  const spv::Instruction* declaration = FindImageDeclaration(instruction);
  if (!declaration) return {};
  const ExprWithType c = OperandExpression(instruction, 1);
  if (!c) return {};
  const ReaderTexture* texture = FindImageTextureType(*declaration);
  if (!texture) return {};
  const uint32_t axes = CoordinateAxes(texture->dimension());
  const bool arrayed = IsArrayedDimension(texture->dimension());
  if (axes < 1 || axes > 3) {
    Fail() << "the texture's dimension has no coordinates: " << ReaderTypeText(*texture) << " for the image of "
           << spv::Disassemble(instruction);
    return {};
  }
  const uint32_t opcode = instruction.opcode();
  const bool projective = opcode >= spv::OpImageSampleProjImplicitLod && opcode <= spv::OpImageSampleProjDrefExplicitLod;
  // A cube array needs 3 + 1 = 4 components and a projective 2-D sample 2 + 1 = 3. SPIR-V allows
  // surplus components at the end, so only a shortfall is an error.
  const uint32_t needed = axes + (arrayed ? 1 : 0) + (projective ? 1 : 0);
  const ReaderType* t = Unreferenced(c.type)->UnwrapAlias();
  uint32_t count = 0;
  const ReaderType* component_type = nullptr;
  if (IsInstanceOf<ReaderF32>(t) || IsReaderIntegerScalar(t)) {
    count = 1;
    component_type = t;
  } else if (const auto* vector = CastTo<ReaderVector>(t); vector && vector->size() > 0) {
    count = vector->size();
    component_type = vector->element()->UnwrapAlias();
  } else {
    Fail() << "image coordinates must be a scalar or vector of floats or integers: " << spv::Disassemble(instruction);
    return {};
  }
  if (count < needed) {
    Fail() << "the image access needs " << needed << " coordinate components, but only " << count
           << " are given: " << spv::Disassemble(instruction);
    return {};
  }
  const ExprWithType prefix = CoordinatePrefix(axes, component_type, projective, c);
  if (!prefix) return {};
  if (arrayed) {
    constexpr std::string_view kLetters = "xyzw";
    ExprWithType index{component_type, SwizzleMember(c.expr, kLetters.substr(axes, 1))};
    // Rounding must come before the conversion, because i32() truncates: 1.6 has to select layer
    // 2, not 1.
    if (IsInstanceOf<ReaderF32>(component_type)) {
      ProgramBuilder& builder = parser_.builder();
      index.expr = builder.Create<AstCallExpression>(PackedSource{}, builder.Expr(PackedSource{}, "round"),
                                                     ExpressionList{index.expr});
    }
    const ExprWithType signed_index = ToSigned32Operand(index);
    if (!signed_index) return {};
    return {prefix.expr, signed_index.expr};
  }
  // Surplus or divided components call for the prefix; an exact fit passes the operand whole,
  // without a swizzle.
  if (projective || count > needed) return {prefix.expr};
  const ExprWithType whole = ToSignedOperand({t, c.expr});
  if (!whole) return {};
  return {whole.expr};
}

// The builtin takes four components whatever the format stores, so a shorter texel is padded with
// zeros. On that path texel is replaced by the widened value and its type; on the others it is
// left alone.
const AstExpression* SpirvFunctionEmitter::WidenTexelForStorageWrite(const spv::Instruction& instruction,
                                                                     ExprWithType& texel,
                                                                     const ReaderTexture& texture) {
  if (texture.kind() != ReaderTypeKind::kStorageTexture) {
    Fail() << "only a storage texture can be written: " << spv::Disassemble(instruction);
    return nullptr;
  }
  const ReaderType* r = Unreferenced(texel.type)->UnwrapAlias();
  const StorageFormatInfo info = FormatInfoOf(texture.format());
  if (info.scalar == StorageFormatInfo::Scalar::kNone) {
    Fail();
    return nullptr;
  }
  ReaderTypeManager& types = parser_.type_manager();
  const ReaderType* s_element = info.scalar == StorageFormatInfo::Scalar::kF32   ? types.F32()
                                : info.scalar == StorageFormatInfo::Scalar::kI32 ? types.I32()
                                                                                 : types.U32();
  const ReaderType* s = types.Vector(s_element, 4);
  // Types are compared by pointer. A match means the texel is already a vec4 of the format's
  // scalar.
  if (r == s) return texel.expr;
  const ReaderType* r_scalar = ScalarOfShape(r);
  // The same answer in all three tests means the same scalar kind. A u32 texel for an i32 format
  // is refused, not converted.
  const bool kinds_agree = IsInstanceOf<ReaderF32>(r_scalar) == IsInstanceOf<ReaderF32>(s_element) &&
                           IsInstanceOf<ReaderU32>(r_scalar) == IsInstanceOf<ReaderU32>(s_element) &&
                           IsInstanceOf<ReaderI32>(r_scalar) == IsInstanceOf<ReaderI32>(s_element);
  if (!r_scalar || !kinds_agree) {
    Fail() << "the texel written to a storage texture must be of the format's kind (float, signed or unsigned "
              "integer) and a scalar or vector: "
           << spv::Disassemble(instruction);
    return nullptr;
  }
  const uint32_t k = info.channels;
  const uint32_t n = IsReaderScalar(r) ? 1 : ComponentCount(r);
  // More components than the format stores are fine, fewer are not: a two-channel float format
  // takes a vec2f or a vec3f, while rgba8unorm refuses a vec3f.
  if (n < k) {
    Fail() << "the texel written to a storage texture has " << n << " components, but " << k
           << " are needed: " << spv::Disassemble(instruction);
    return nullptr;
  }
  if (n == 4) return texel.expr;
  ProgramBuilder& builder = parser_.builder();
  const ReaderType* widened = types.Vector(r_scalar, 4);
  const auto* constructor = CastTo<AstIdentifierExpression>(widened->Build(builder));
  if (!constructor) return nullptr;
  ExpressionList arguments{texel.expr};
  // A vec2f t has n = 2, so two zeros follow it in the vec4f constructor.
  for (uint32_t i = n; i < 4; ++i) arguments.Push(parser_.NullValue(r_scalar));
  texel = {widened, builder.Create<AstCallExpression>(PackedSource{}, constructor, std::move(arguments))};
  return texel.expr;
}

// Returns false on failure. The texture type matters to the size queries, where cubes and arrays
// divide the size differently from SPIR-V.
bool SpirvFunctionEmitter::TranslateImageQuery(const spv::Instruction& instruction) {
  const spv::Instruction* declaration = FindImageDeclaration(instruction);
  if (!declaration) return false;
  const ReaderTexture* texture = FindImageTextureType(*declaration);
  if (!texture) return false;
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  const PackedSource source(parser_.SourceOf(&instruction));
  const auto call = [&](std::string_view name, ExpressionList arguments) -> const AstExpression* {
    return builder.Create<AstCallExpression>(source, builder.Expr(source, name), std::move(arguments));
  };
  const ReaderType* result_type = parser_.ConvertTypeId(instruction.type_id());
  if (!result_type) return false;
  switch (instruction.opcode()) {
    case spv::OpImageQuerySizeLod:
    case spv::OpImageQuerySize: {
      const AstExpression* image = MakeImageReference(instruction);
      if (!image) return false;
      ExpressionList arguments{image};
      if (instruction.opcode() == spv::OpImageQuerySizeLod) {
        const ExprWithType level = ValueOperand(instruction, 1);
        if (!level) return false;
        arguments.Push(level.expr);
      }
      const AstExpression* dims = call("textureDimensions", std::move(arguments));
      const TextureDimension dimension = texture->dimension();
      // A cube has three coordinate axes, but SPIR-V reports its size as width and height.
      if (dimension == TextureDimension::kCube || dimension == TextureDimension::kCubeArray) {
        dims = SwizzleMember(dims, "xy");
      }
      ExpressionList components{dims};
      // SPIR-V returns the layer count as the last component of the size, while the output
      // language has a separate builtin for it.
      if (IsArrayedDimension(dimension)) {
        const AstExpression* layers_image = MakeImageReference(instruction);
        if (!layers_image) return false;
        components.Push(call("textureNumLayers", ExpressionList{layers_image}));
      }
      // The builtins count in u32; the value is given the result type's signedness.
      const ReaderType* scalar = ScalarOfShape(result_type);
      if (!IsReaderIntegerScalar(scalar)) {
        return Fail() << "the result of an image size query must be an integer scalar or vector: "
                      << spv::Disassemble(instruction);
      }
      // The unsigned type has as many components as the result. A 64x32 array of 6 layers builds a
      // vec3u from (64, 32) and 6, which is then converted to vec3i if the result is signed.
      const uint32_t count = ComponentCount(result_type);
      const ReaderType* unsigned_type = count == 1 ? types.U32() : types.Vector(types.U32(), count);
      ExprWithType value{unsigned_type, dims};
      // With a single part the dimensions stand as they are and no constructor is needed.
      if (components.size() > 1) {
        const auto* constructor = CastTo<AstIdentifierExpression>(unsigned_type->Build(builder));
        if (!constructor) return false;
        value.expr = builder.Create<AstCallExpression>(source, constructor, std::move(components));
      }
      if (IsInstanceOf<ReaderI32>(scalar)) value = ToSignedOperand(value);
      if (!value) return false;
      return EmitConstDefOrWriteToHoistedVar(instruction, {result_type, value.expr});
    }
    case spv::OpImageQueryLevels:
    case spv::OpImageQuerySamples: {
      const AstExpression* image = MakeImageReference(instruction);
      if (!image) return false;
      const AstExpression* value = call(
          instruction.opcode() == spv::OpImageQueryLevels ? "textureNumLevels" : "textureNumSamples", ExpressionList{image});
      // The builtin returns u32, so another integer result type, such as i32, wraps the call in
      // its constructor.
      if (result_type->UnwrapAlias() != types.U32()) {
        const auto* constructor = CastTo<AstIdentifierExpression>(result_type->Build(builder));
        if (!constructor) return false;
        value = builder.Create<AstCallExpression>(source, constructor, ExpressionList{value});
      }
      return EmitConstDefOrWriteToHoistedVar(instruction, {result_type, value});
    }
    case spv::OpImageQueryLod:
      return Fail() << "the level of detail an image access would use cannot be queried in the output: "
                    << spv::Disassemble(instruction);
    default:
      return Fail() << "unhandled image query: " << spv::Disassemble(instruction);
  }
}

// Collects arguments in the order the builtin expects: image, sampler, coordinates, reference
// value or texel, then the optional image operands. The name grows along the way, so a comparison
// with an explicit level ends as textureSampleCompareLevel. A write ends as a statement, the other
// accesses as a value.
bool SpirvFunctionEmitter::TranslateImageAccess(const spv::Instruction& instruction) {
  ExpressionList arguments;
  const uint32_t opcode = instruction.opcode();
  const spv::Instruction* declaration = FindImageDeclaration(instruction);
  if (!declaration) return false;
  const AstExpression* image = MakeImageReference(instruction);
  if (!image) return false;
  arguments.Push(image);
  if (UsesSampler(opcode)) {
    const AstExpression* sampler = MakeSamplerReference(instruction);
    if (!sampler) return false;
    arguments.Push(sampler);
  }
  const ReaderTexture* texture = FindImageTextureType(*declaration);
  if (!texture) {
    Fail();
    return false;
  }
  const std::vector<const AstExpression*> coordinates = BuildImageCoordinates(instruction);
  if (coordinates.empty()) return false;
  for (const AstExpression* coordinate : coordinates) arguments.Push(coordinate);
  // Operands 0 and 1 are the image and the coordinates. This index must pass every operand that
  // belongs to the opcode itself before the mask is read, or a value would be taken for the mask.
  uint32_t next = 2;
  const uint32_t operand_count = instruction.NumInOperands();

  std::string name;
  const bool comparison = IsComparisonSampling(opcode);
  const bool gather = opcode == spv::OpImageGather || opcode == spv::OpImageDrefGather;
  const bool depth = IsDepthKind(*texture);
  bool writes = false;
  const AstExpression* gather_component = nullptr;  // the first argument of a gather of colours
  if (IsSamplingOpcode(opcode)) {
    name = comparison ? "textureSampleCompare" : "textureSample";
    if (comparison) {
      const ExprWithType reference = ValueOperand(instruction, next++);
      if (!reference) return false;
      arguments.Push(reference.expr);
    }
  } else if (opcode == spv::OpImageDrefGather) {
    name = "textureGatherCompare";
    const ExprWithType reference = ValueOperand(instruction, next++);
    if (!reference) return false;
    arguments.Push(reference.expr);
  } else if (opcode == spv::OpImageGather) {
    name = "textureGather";
    const ExprWithType component = ValueOperand(instruction, next++);
    if (!component) return false;
    // The component operand is consumed in both cases to keep the index right, but a depth texture
    // has one channel and its gather takes no component.
    if (!depth) {
      const ExprWithType signed_component = ToSigned32Operand(component);
      if (!signed_component) return false;
      gather_component = signed_component.expr;
    }
  } else if (opcode == spv::OpImageFetch || opcode == spv::OpImageRead) {
    name = "textureLoad";
  } else if (opcode == spv::OpImageWrite) {
    name = "textureStore";
    writes = true;
    if (next >= operand_count) return Fail() << "an image write has no texel to write: " << spv::Disassemble(instruction);
    ExprWithType texel = ValueOperand(instruction, next++);
    if (!texel) return false;
    const AstExpression* widened = WidenTexelForStorageWrite(instruction, texel, *texture);
    if (!widened) return false;
    arguments.Push(widened);
  } else {
    return Fail() << "unhandled image access instruction: " << spv::Disassemble(instruction);
  }

  // The optional image operands, each taking the operands that follow the mask in bit order.
  const auto consume_operand = [&]() -> bool {
    if (next < operand_count) {
      const ExprWithType operand = ValueOperand(instruction, next++);
      if (!operand) return false;
      arguments.Push(operand.expr);
      return true;
    }
    Fail() << "an image operand is missing its value at the end of the operands: " << spv::Disassemble(instruction);
    return success();
  };
  // The mask is optional, and 0 stands for its absence. Each handled bit is cleared, so what is
  // left at the end is unsupported.
  uint32_t mask = next < operand_count ? instruction.GetSingleWordInOperand(next++) : 0;
  bool has_lod = false;
  if (mask & kImageOperandBias) {
    if (comparison) return Fail() << "a depth-comparison sample cannot take a bias: " << spv::Disassemble(instruction);
    if (gather) return Fail() << "a gather cannot take a bias: " << spv::Disassemble(instruction);
    name += "Bias";
    if (!consume_operand()) return false;
    mask &= ~kImageOperandBias;
  }
  if (mask & kImageOperandLod) {
    has_lod = true;
    if (IsSamplingOpcode(opcode)) name += "Level";
    // These builtins have no level parameter, so the operand is checked and skipped instead of
    // passed. The check looks for a constant: a level computed at run time is refused even if it
    // would be 0.
    if (comparison || gather) {
      if (next >= operand_count || !IsFloatZero(instruction.GetSingleWordInOperand(next))) {
        return Fail() << "a depth-comparison sample or a gather can only take a level of detail of 0.0: "
                      << spv::Disassemble(instruction);
      }
      ++next;  // level 0 is what the builtin reads
    } else if (depth) {
      if (next >= operand_count) return consume_operand();
      // The builtins take an integer level for a depth texture, while SPIR-V samples with a float
      // one: 2.0 is passed as i32(2.0).
      const ExprWithType level = ToSigned32Operand(ValueOperand(instruction, next++));
      if (!level) return false;
      arguments.Push(level.expr);
    } else if (!consume_operand()) {
      return false;
    }
    mask &= ~kImageOperandLod;
  }
  // textureLoad wants a level for an ordinary sampled texture, which SPIR-V lets a fetch leave
  // out, so level 0 is supplied. Multisampled textures take a sample index in that place and
  // storage textures take nothing.
  if ((opcode == spv::OpImageFetch || opcode == spv::OpImageRead) && !has_lod &&
      texture->kind() != ReaderTypeKind::kMultisampledTexture &&
      texture->kind() != ReaderTypeKind::kDepthMultisampledTexture &&
      texture->kind() != ReaderTypeKind::kStorageTexture) {
    arguments.Push(parser_.builder().Create<AstIntLiteral>(PackedSource{}, int64_t{0}, IntSuffix::kI));
  }
  // This one bit is followed by two values, the derivative in x and then the one in y.
  if (mask & kImageOperandGrad) {
    if (comparison) {
      return Fail() << "a depth-comparison sample cannot take gradients: " << spv::Disassemble(instruction);
    }
    if (gather) return Fail() << "a gather cannot take gradients: " << spv::Disassemble(instruction);
    name += "Grad";
    if (!consume_operand() || !consume_operand()) return false;
    mask &= ~kImageOperandGrad;
  }
  if (mask & kImageOperandConstOffset) {
    if (!IsSamplingOpcode(opcode) && !gather) {
      return Fail() << "a constant offset is taken only by sampling and gathers, not by fetches, reads or writes: "
                    << spv::Disassemble(instruction);
    }
    const TextureDimension dimension = texture->dimension();
    if (dimension != TextureDimension::k2d && dimension != TextureDimension::k2dArray &&
        dimension != TextureDimension::k3d) {
      return Fail() << "a constant offset needs a 2-D, 2-D array or 3-D texture: " << spv::Disassemble(instruction);
    }
    // Pushed after the bias, level or gradients, which is its place among the builtin's
    // parameters, and made signed because the builtin takes i32 offsets.
    const ExprWithType offset = ToSignedOperand(ValueOperand(instruction, next++));
    if (!offset) return false;
    arguments.Push(offset.expr);
    mask &= ~kImageOperandConstOffset;
  }
  if (mask & kImageOperandSample) {
    // The sample index directly follows the coordinates, since no default level was added for a
    // multisampled texture.
    const ExprWithType sample = ToSigned32Operand(ValueOperand(instruction, next++));
    if (!sample) return false;
    arguments.Push(sample.expr);
    mask &= ~kImageOperandSample;
  }
  if (mask != 0) {
    return Fail() << "unhandled image operands left: " << mask << " in " << spv::Disassemble(instruction);
  }
  for (const AstExpression* argument : arguments) {
    if (!argument) return false;
  }

  // A colour gather takes the component as its first parameter, ahead of the image. Prepending it
  // at the end keeps the pushes above the same for all opcodes.
  if (gather_component) {
    ExpressionList with_component{gather_component};
    for (const AstExpression* argument : arguments) with_component.Push(argument);
    arguments = std::move(with_component);
  }
  ProgramBuilder& builder = parser_.builder();
  const PackedSource source(parser_.SourceOf(&instruction));
  const AstExpression* value =
      builder.Create<AstCallExpression>(source, builder.Expr(source, name), std::move(arguments));
  // A store yields no value and OpImageWrite has no result type, so this must return before the
  // result type is converted.
  if (writes) {
    AddStatement(builder.Create<AstCallStatement>(source, CastTo<AstCallExpression>(value)));
    return success();
  }

  const ReaderType* result_type = parser_.ConvertTypeId(instruction.type_id());
  if (!result_type) return false;
  const auto* result_vector = CastTo<ReaderVector>(result_type->UnwrapAlias());
  const ReaderType* element = result_vector ? result_vector->element()->UnwrapAlias() : result_type->UnwrapAlias();
  const bool plain_sample = IsSamplingOpcode(opcode) && !comparison;
  // A vec4f result is built from the value and three zeros. Gathers already return four values and
  // comparisons give a scalar, so neither is widened.
  if (depth && (opcode == spv::OpImageFetch || plain_sample) && result_vector) {
    // A depth texture gives one value; SPIR-V reads it as the first of four.
    const auto* constructor = CastTo<AstIdentifierExpression>(result_type->Build(builder));
    if (!constructor) return false;
    ExpressionList parts{value};
    for (uint32_t i = 1; i < result_vector->size(); ++i) parts.Push(parser_.NullValue(element));
    value = builder.Create<AstCallExpression>(source, constructor, std::move(parts));
  }
  const spv::Instruction* image_type = parser_.HandleStoreTypeOf(*declaration);
  if (!image_type || image_type->opcode() != spv::OpTypeImage) {
    return Fail() << "the image of an image access does not have an image type: " << spv::Disassemble(*declaration);
  }
  // In-operand 0 of OpTypeImage is the sampled type, the scalar kind that the texture's texels
  // have.
  const ReaderType* sampled_type = parser_.ConvertTypeId(image_type->GetSingleWordInOperand(0));
  if (!sampled_type) return false;
  sampled_type = sampled_type->UnwrapAlias();
  // The instruction may name the other signedness: with i32 texels and a vec4u result the value
  // goes through a bitcast to vec4u, which keeps the bits.
  if (sampled_type != element) {
    const AstExpression* type_expression = result_type->Build(builder);
    if (!type_expression) return false;
    value = builder.Create<AstBitcastExpression>(source, type_expression, value);
  }
  // Applies to gathers as well as samples; fetches and reads of integer textures pass.
  if (UsesSampler(opcode) && !IsInstanceOf<ReaderF32>(sampled_type)) {
    return Fail() << "only textures of 32-bit floats can be sampled: " << spv::Disassemble(instruction);
  }
  return EmitConstDefOrWriteToHoistedVar(instruction, {result_type, value});
}

}  // namespace shc
