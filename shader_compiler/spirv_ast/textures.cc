// Texture builtins: size and count queries, loads, stores, gathers and samples as SPIR-V image
// instructions, with the sampled-image type declared once per texture type.

#include <algorithm>
#include <functional>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// Strips one reference level, so that a variable and the value loaded from it give the same type.
// The coordinate, layer and level checks below compare or classify types and would miss a match on
// the reference itself.
const ShaderType* WithoutReference(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return reference->store_type();
  return type;
}

// One optional image operand: its bit in the image-operands mask and the id of its value. Two
// entries may share a bit, as the two gradients do.
struct ImageOperand {
  uint32_t mask;
  uint32_t id;
};

// One texture call being written.
struct TextureCall {
  // The first five fields are filled by position when EmitSpirvTextureBuiltin builds the call, so
  // their order must match that initializer. The remaining fields start from their defaults.
  SpirvAstBuilder& builder;
  const SemanticCall* call;
  const SemanticBuiltinFn* builtin;
  uint32_t result_type;
  uint32_t result;
  const TextureType* texture = nullptr;
  // The operand words in their final order. The helpers append as they go, so the order in which
  // they are called is the operand order of the finished instruction.
  SpirvOperands operands;
  std::vector<ImageOperand> image_operands;
  // Runs after the main instruction has been pushed, for results that must first be cut down from
  // a wider temporary. The default does nothing and succeeds.
  std::function<bool()> post_step = [] { return true; };

  // Returns null both when the overload has no parameter of this usage and when the call passes
  // fewer arguments. The switch below relies on this to detect optional operands such as a level
  // or an offset.
  const SemanticValueExpression* Argument(ParameterUsage usage) const {
    const int index = builtin->ParameterIndex(static_cast<uint8_t>(usage));
    if (index < 0 || static_cast<size_t>(index) >= call->arguments.size()) return nullptr;
    return call->arguments[static_cast<size_t>(index)];
  }
  // The id of a required argument; 0 (with an internal error when it is missing) on failure.
  uint32_t Emit(ParameterUsage usage) {
    const SemanticValueExpression* argument = Argument(usage);
    if (!argument) {
      SHC_ICE() << "a texture builtin without its argument of usage " << static_cast<int>(usage);
      return 0;
    }
    const uint32_t id = EmitSpirvSemanticExpression(builder, argument);
    // An argument that is still a reference yields a pointer id, so the value is loaded first.
    // Image instructions take values, not pointers.
    if (id == 0 || !IsInstanceOf<ReferenceType>(argument->type)) return id;
    return EmitSpirvLoad(builder, argument->type, id);
  }
  bool Append(ParameterUsage usage) {
    const uint32_t id = Emit(usage);
    if (id == 0) return false;
    AppendSpirvId(operands, id);
    return true;
  }
  bool AddImageOperand(uint32_t mask, ParameterUsage usage) {
    const uint32_t id = Emit(usage);
    if (id == 0) return false;
    image_operands.push_back({mask, id});
    return true;
  }
};

bool IsMultisampledOrStorage(const TextureType* texture) {
  return IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType, StorageTextureType>(texture);
}

// Appends the result type and result id, which must come before the other operands. With no
// components the instruction writes the call's result directly and count is unused. Otherwise it
// writes a temporary vector of count elements, and post_step picks the listed components out of
// it.
bool AppendQueryResult(TextureCall& c, uint32_t count, std::vector<uint32_t> components) {
  if (components.empty()) {
    AppendSpirvId(c.operands, c.result_type);
    AppendSpirvId(c.operands, c.result);
    return true;
  }
  const ShaderType* return_type = c.builtin->return_type;
  // The temporary keeps the builtin's own element type. A vec2<u32> return with count 3 gives a
  // vec3<u32> temporary, and a plain u32 return gives the same.
  const ShaderType* element = return_type;
  if (const auto* vector = CastTo<VectorType>(return_type)) element = vector->element();
  const uint32_t vector_type = EmitSpirvTypeFromAst(c.builder, c.builder.types.Vector(element, count));
  if (vector_type == 0) return false;
  const uint32_t temporary = c.builder.TakeId();
  AppendSpirvId(c.operands, vector_type);
  AppendSpirvId(c.operands, temporary);
  // The closure holds the call by reference and is stored inside that same call. The TextureCall
  // must therefore stay where it is until post_step has run; a copy would still point at the first
  // one.
  c.post_step = [&c, temporary, components = std::move(components)] {
    SpirvOperands operands{c.result_type, c.result, temporary};
    // One component, such as {2} for the layer count, is taken out as a scalar. Several, such as
    // {0, 1} for the size of a layered texture, are shuffled from the temporary, which is passed
    // as both source vectors.
    if (components.size() == 1) {
      AppendSpirvId(operands, components[0]);
      return PushSpirvFunctionInstruction(c.builder, 81, std::move(operands));
    }
    AppendSpirvId(operands, temporary);
    for (uint32_t component : components) AppendSpirvId(operands, component);
    return PushSpirvFunctionInstruction(c.builder, 79, std::move(operands));
  };
  return true;
}

bool AppendSampleResult(TextureCall& c) {
  // A depth texture is declared as an f32 sampled texture, so reading it yields four components
  // while the builtin returns one f32. The read goes into a vec4 temporary and post_step takes
  // component 0. Other textures already return the type the instruction produces.
  if (!IsInstanceOfAny<DepthTextureType, DepthMultisampledTextureType>(c.texture)) {
    AppendSpirvId(c.operands, c.result_type);
    AppendSpirvId(c.operands, c.result);
    return true;
  }
  const uint32_t vec4 = EmitSpirvTypeFromAst(c.builder, c.builder.types.Vector(c.builder.types.F32(), 4));
  if (vec4 == 0) return false;
  const uint32_t temporary = c.builder.TakeId();
  AppendSpirvId(c.operands, vec4);
  AppendSpirvId(c.operands, temporary);
  c.post_step = [&c, temporary] {
    return PushSpirvFunctionInstruction(c.builder, 81, {c.result_type, c.result, temporary, 0u});
  };
  return true;
}

// The coordinates, with the array index as their last component when there is one.
bool AppendCoordinates(TextureCall& c) {
  const uint32_t coordinates = c.Emit(ParameterUsage::kCoords);
  if (coordinates == 0) return false;
  const SemanticValueExpression* array_index = c.Argument(ParameterUsage::kArrayIndex);
  if (!array_index) {
    AppendSpirvId(c.operands, coordinates);
    return true;
  }
  uint32_t layer = c.Emit(ParameterUsage::kArrayIndex);
  if (layer == 0) return false;
  // The arguments' types may still be references even though Emit has loaded the values, so both
  // are stripped before they are compared.
  const ShaderType* coordinates_type = WithoutReference(c.Argument(ParameterUsage::kCoords)->type);
  const auto* vector = CastTo<VectorType>(coordinates_type);
  const ShaderType* element = vector ? vector->element() : coordinates_type;
  const ShaderType* layer_type = WithoutReference(array_index->type);
  const uint32_t element_type = EmitSpirvTypeFromAst(c.builder, element);
  if (element_type == 0) return false;
  // Types are compared by pointer. With vec2<f32> coordinates and an i32 layer they differ and the
  // layer is converted to f32; with vec2<i32> coordinates and an i32 layer it is used unchanged.
  if (layer_type != element) {
    // The layer takes the coordinates' element type: converted to float, or its bits reinterpreted.
    uint32_t opcode = 124;  // OpBitcast
    if (IsFloatScalar(element)) opcode = IsExactClass<U32Type>(layer_type) ? 112 : 111;
    const uint32_t converted = c.builder.TakeId();
    if (!PushSpirvFunctionInstruction(c.builder, opcode, {element_type, converted, layer})) return false;
    layer = converted;
  }
  // A scalar coordinate counts as width 1. For vec2<f32> coordinates the combined operand is a
  // vec3<f32> laid out as x, y, layer.
  const uint32_t width = vector ? vector->width() : 1;
  const uint32_t type = EmitSpirvTypeFromAst(c.builder, c.builder.types.Vector(element, width + 1));
  if (type == 0) return false;
  const uint32_t id = c.builder.TakeId();
  if (!PushSpirvFunctionInstruction(c.builder, 80, {type, id, coordinates, layer})) return false;
  AppendSpirvId(c.operands, id);
  return true;
}

}  // namespace

// Tests a range, so it depends on the order of the enumerators: whatever is declared between these
// two counts as a texture builtin. A new one placed outside them would not be recognised.
bool IsSpirvTextureBuiltin(BuiltinFn fn) { return fn >= BuiltinFn::kTextureDimensions && fn <= BuiltinFn::kTextureLoad; }

bool IsSpirvImageQueryBuiltin(BuiltinFn fn) {
  return fn == BuiltinFn::kTextureDimensions || fn == BuiltinFn::kTextureNumLayers ||
         fn == BuiltinFn::kTextureNumLevels || fn == BuiltinFn::kTextureNumSamples;
}

// Combines an image and a sampler into one value and returns its id, or 0 on failure. The type is
// declared once and cached, but the value is made anew for each call, because SPIR-V requires a
// sampled image to be used in the block that creates it.
uint32_t EmitSpirvSampledImage(SpirvAstBuilder& builder, const TextureType* texture, uint32_t image, uint32_t sampler) {
  const ShaderType* type = texture;
  // A depth texture shares its SPIR-V image type with the f32 sampled texture of the same
  // dimension. Mapping it before the lookup gives both one cache entry, since SPIR-V forbids
  // declaring the same non-aggregate type twice.
  if (IsExactClass<DepthTextureType>(texture)) type = builder.types.SampledTexture(texture->dimension(), builder.types.F32());
  uint32_t sampled_type = 0;
  if (auto found = builder.sampled_image_type_ids.find(type); found != builder.sampled_image_type_ids.end()) {
    sampled_type = found->second;
  } else {
    const uint32_t image_type = EmitSpirvTypeFromAst(builder, type);
    if (image_type == 0) return 0;
    sampled_type = builder.TakeId();
    builder.module.PushType(27, {sampled_type, image_type});
    builder.sampled_image_type_ids.emplace(type, sampled_type);
  }
  const uint32_t id = builder.TakeId();
  return PushSpirvFunctionInstruction(builder, 86, {sampled_type, id, image, sampler}) ? id : 0;
}

// Collects the operands for one call, pushes the main instruction and then runs post_step, which
// defines the result when a temporary was needed. Returns false as soon as a part fails;
// instructions already pushed for the arguments are not taken back.
bool EmitSpirvTextureBuiltin(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                             uint32_t result_type, uint32_t result) {
  TextureCall c{builder, call, builtin, result_type, result};
  const SemanticValueExpression* texture_argument = c.Argument(ParameterUsage::kTexture);
  if (!texture_argument) {
    SHC_ICE() << "a texture builtin without a texture";
    return false;
  }
  c.texture = CastTo<TextureType>(WithoutReference(texture_argument->type));
  if (!c.texture) {
    SHC_ICE() << "a texture builtin on something that is no texture";
    return false;
  }
  c.operands.reserve(8);
  c.image_operands.reserve(4);
  const auto image = [&] { return c.Append(ParameterUsage::kTexture); };
  const auto sampled_image = [&] {
    const uint32_t sampler = c.Emit(ParameterUsage::kSampler);
    if (sampler == 0) return false;
    const uint32_t texture = c.Emit(ParameterUsage::kTexture);
    if (texture == 0) return false;
    const uint32_t id = EmitSpirvSampledImage(builder, c.texture, texture, sampler);
    if (id == 0) return false;
    AppendSpirvId(c.operands, id);
    return true;
  };
  const auto i32_constant = [&](uint32_t value) {
    const uint32_t id = EmitSpirvScalarConstant(builder, {value, SpirvScalarConstant::kI32});
    if (id != 0) AppendSpirvId(c.operands, id);
    return id != 0;
  };
  const TextureDimension dimension = c.texture->dimension();
  const bool arrayed = dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray;
  // These textures have no mip chain to choose from, so their size query takes no level operand.
  const bool no_lod = IsMultisampledOrStorage(c.texture);
  const BuiltinFn fn = static_cast<BuiltinFn>(builtin->builtin);
  uint32_t opcode = 0;
  bool ok = true;
  switch (fn) {
    case BuiltinFn::kTextureDimensions:
      if (dimension == TextureDimension::kNone) {
        SHC_ICE() << "the size of a texture without a dimension";
        return false;
      }
      // The chained && fixes the operand order, result before image, and stops at the first
      // failure. The size of a layered texture comes back as width, height, layers, so a
      // three-component query is cut to the first two. An absent level means level 0.
      ok = (arrayed ? AppendQueryResult(c, 3, {0, 1}) : AppendQueryResult(c, 0, {})) && image();
      if (ok && !no_lod) ok = c.Argument(ParameterUsage::kLevel) ? c.Append(ParameterUsage::kLevel) : i32_constant(0);
      opcode = no_lod ? 104 : 103;
      break;
    case BuiltinFn::kTextureNumLayers:
      if (!arrayed) {
        SHC_ICE() << "the layers of an unlayered texture";
        return false;
      }
      // The layer count is the third component of the same size query. It does not depend on the
      // mip level, so where a level operand is required a constant 0 will do.
      ok = AppendQueryResult(c, 3, {2}) && image();
      if (ok && !IsInstanceOfAny<MultisampledTextureType, StorageTextureType>(c.texture)) ok = i32_constant(0);
      opcode = IsInstanceOfAny<MultisampledTextureType, StorageTextureType>(c.texture) ? 104 : 103;
      break;
    case BuiltinFn::kTextureNumLevels:
    case BuiltinFn::kTextureNumSamples:
      ok = AppendQueryResult(c, 0, {}) && image();
      opcode = fn == BuiltinFn::kTextureNumLevels ? 106 : 107;
      break;
    case BuiltinFn::kTextureLoad:
      ok = AppendSampleResult(c) && image() && AppendCoordinates(c);
      if (ok && c.Argument(ParameterUsage::kLevel)) ok = c.AddImageOperand(0x2, ParameterUsage::kLevel);
      if (ok && c.Argument(ParameterUsage::kSampleIndex)) ok = c.AddImageOperand(0x40, ParameterUsage::kSampleIndex);
      opcode = IsInstanceOf<StorageTextureType>(c.texture) ? 98 : 95;
      break;
    case BuiltinFn::kTextureStore:
      // A store yields no value, so no result type or id is appended and the operands start with
      // the image.
      ok = image() && AppendCoordinates(c) && c.Append(ParameterUsage::kValue);
      opcode = 99;
      break;
    case BuiltinFn::kTextureSample:
    case BuiltinFn::kTextureSampleBias:
    case BuiltinFn::kTextureSampleGrad:
      ok = AppendSampleResult(c) && sampled_image() && AppendCoordinates(c);
      if (ok && fn == BuiltinFn::kTextureSampleBias) ok = c.AddImageOperand(0x1, ParameterUsage::kBias);
      if (ok && fn == BuiltinFn::kTextureSampleGrad) {
        // Both gradients belong to a single mask bit, which is followed by two ids, ddx and then
        // ddy.
        ok = c.AddImageOperand(0x4, ParameterUsage::kDdx) && c.AddImageOperand(0x4, ParameterUsage::kDdy);
      }
      opcode = fn == BuiltinFn::kTextureSampleGrad ? 88 : 87;
      break;
    case BuiltinFn::kTextureSampleLevel: {
      ok = AppendSampleResult(c) && sampled_image() && AppendCoordinates(c);
      if (!ok) break;
      uint32_t level = c.Emit(ParameterUsage::kLevel);
      if (level == 0) return false;
      const ShaderType* level_type = WithoutReference(c.Argument(ParameterUsage::kLevel)->type);
      // The explicit level operand of a sample must be a float, so an integer level is converted
      // first.
      if (IsIntegerScalar(level_type)) {
        const uint32_t f32 = EmitSpirvTypeFromAst(builder, builder.types.F32());
        if (f32 == 0) return false;
        const uint32_t converted = builder.TakeId();
        // An unsigned level converts as unsigned: a signed conversion would read large levels as negative.
        const uint32_t convert = IsExactClass<U32Type>(level_type) ? 112 : 111;
        if (!PushSpirvFunctionInstruction(builder, convert, {f32, converted, level})) return false;
        level = converted;
      }
      c.image_operands.push_back({0x2, level});
      opcode = 88;
      break;
    }
    case BuiltinFn::kTextureSampleCompare:
    case BuiltinFn::kTextureSampleCompareLevel:
      // A depth comparison already yields a scalar, so the result is written directly, without the
      // vec4 temporary that AppendSampleResult would use for a depth texture.
      ok = AppendQueryResult(c, 0, {}) && sampled_image() && AppendCoordinates(c) && c.Append(ParameterUsage::kDepthRef);
      if (ok && fn == BuiltinFn::kTextureSampleCompareLevel) {
        // This builtin reads no level argument here; the level is fixed at 0.0.
        const uint32_t zero = EmitSpirvScalarConstant(builder, {0, SpirvScalarConstant::kF32});
        if (zero == 0) return false;
        c.image_operands.push_back({0x2, zero});
      }
      opcode = fn == BuiltinFn::kTextureSampleCompare ? 89 : 90;
      break;
    case BuiltinFn::kTextureGather:
      // A gather returns four components even from a depth texture, so nothing is extracted
      // afterwards. Without a component argument, component 0 is gathered.
      ok = AppendQueryResult(c, 0, {}) && sampled_image() && AppendCoordinates(c);
      if (ok) ok = c.Argument(ParameterUsage::kComponent) ? c.Append(ParameterUsage::kComponent) : i32_constant(0);
      opcode = 96;
      break;
    case BuiltinFn::kTextureGatherCompare:
      ok = AppendQueryResult(c, 0, {}) && sampled_image() && AppendCoordinates(c) && c.Append(ParameterUsage::kDepthRef);
      opcode = 97;
      break;
    default:
      SHC_ICE() << "a texture builtin without a case";
      return false;
  }
  if (!ok) return false;
  if (c.Argument(ParameterUsage::kOffset) && !c.AddImageOperand(0x8, ParameterUsage::kOffset)) return false;
  if (!c.image_operands.empty()) {
    // SPIR-V expects the operands in the order of their mask bits, lowest first. The sort must be
    // stable because ddx and ddy share bit 0x4 and would otherwise be free to swap. A gradient
    // sample with an offset gives mask 0xC, then ddx, ddy, offset.
    std::stable_sort(c.image_operands.begin(), c.image_operands.end(),
                     [](const ImageOperand& a, const ImageOperand& b) { return a.mask < b.mask; });
    uint32_t mask = 0;
    for (const ImageOperand& operand : c.image_operands) mask |= operand.mask;
    AppendSpirvId(c.operands, mask);
    for (const ImageOperand& operand : c.image_operands) AppendSpirvId(c.operands, operand.id);
  }
  // The main instruction must come before post_step, which reads the temporary defined here.
  if (!PushSpirvFunctionInstruction(builder, opcode, std::move(c.operands))) return false;
  return c.post_step();
}

}  // namespace shc
