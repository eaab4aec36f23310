// Calls of builtins, value constructors and conversions: the HLSL intrinsic names, the texture
// methods (dimension queries through GetDimensions, sampling, loading, gathering, storing) and the
// type constructors.

#include <string>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

// Reference types are stripped here before a type test or a width count: `CastTo<VectorType>`
// looks at the type it is given, not at the type behind a reference.
const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// Component count of an unreferenced type: 3 for a three-component vector, 1 for whatever is not a
// vector. A reference to a vector would also count as 1, so pass the type through `Unref` first.
uint32_t WidthOf(const ShaderType* type) {
  if (const auto* v = CastTo<VectorType>(type)) return v->width();
  return 1;
}

// Writes `(a, b, c)`, or `()` for a call without arguments. On failure the text written so far
// stays in `out`, so callers have to pass the false on instead of using the stream.
bool EmitArgumentList(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  ScopedParen paren(out);
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    if (i) out << ", ";
    if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) return false;
  }
  return true;
}

// Serves in two ways: indexed for a single component, and cut to its first n letters for a
// swizzle, so n = 2 gives `xy`. Neither use may go past four.
constexpr char kComponents[] = "xyzw";

}  // namespace

// Maps builtins that need nothing but another name, with arguments in the same order. Those that
// need a different call shape are handled in `EmitHlslBuiltinCall` before it asks for a name; one
// that reaches the default case here is reported as an error.
std::string HlslBuiltinName(HlslTextWriter& writer, const SemanticBuiltinFn* builtin) {
  // The number is checked before the cast to the enum, because the name lookup used in the last
  // error message needs a valid enumerator.
  if (builtin->builtin >= kBuiltinFnCount) {
    writer.AddError("Unknown builtin method: " + std::to_string(builtin->builtin));
    return "";
  }
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  switch (fn) {
    case BuiltinFn::kDpdxFine: return "ddx_fine";
    case BuiltinFn::kDpdyFine: return "ddy_fine";
    case BuiltinFn::kFract: return "frac";
    case BuiltinFn::kMix: return "lerp";
    case BuiltinFn::kReverseBits: return "reversebits";
    case BuiltinFn::kSubgroupBroadcast: return "WaveReadLaneAt";
    case BuiltinFn::kDpdx: return "ddx";
    case BuiltinFn::kDpdy: return "ddy";
    case BuiltinFn::kDpdxCoarse: return "ddx_coarse";
    case BuiltinFn::kDpdyCoarse: return "ddy_coarse";
    case BuiltinFn::kFma: return "mad";
    case BuiltinFn::kCountOneBits: return "countbits";
    case BuiltinFn::kInverseSqrt: return "rsqrt";
    // HLSL has a single `fwidth`, so the coarse and fine variants share it, unlike `ddx` and
    // `ddy`, which have a form for each.
    case BuiltinFn::kFwidth:
    case BuiltinFn::kFwidthCoarse:
    case BuiltinFn::kFwidthFine: return "fwidth";
    case BuiltinFn::kFaceForward: return "faceforward";
    case BuiltinFn::kSmoothstep: return "smoothstep";
    // Storage buffers and textures are both device memory in HLSL, so the two barriers become the
    // same call. Workgroup variables are groupshared memory and need the group barrier.
    case BuiltinFn::kStorageBarrier:
    case BuiltinFn::kTextureBarrier: return "DeviceMemoryBarrierWithGroupSync";
    case BuiltinFn::kWorkgroupBarrier: return "GroupMemoryBarrierWithGroupSync";
    // From here on the HLSL intrinsic has the same spelling as the source builtin, so the table's
    // own name is returned. Add a builtin to this list only if the spelling and the argument order
    // both match.
    case BuiltinFn::kAbs:
    case BuiltinFn::kAcos:
    case BuiltinFn::kAll:
    case BuiltinFn::kAny:
    case BuiltinFn::kAsin:
    case BuiltinFn::kAtan:
    case BuiltinFn::kAtan2:
    case BuiltinFn::kCeil:
    case BuiltinFn::kClamp:
    case BuiltinFn::kCos:
    case BuiltinFn::kCosh:
    case BuiltinFn::kCross:
    case BuiltinFn::kDeterminant:
    case BuiltinFn::kDistance:
    case BuiltinFn::kDot:
    case BuiltinFn::kExp:
    case BuiltinFn::kExp2:
    case BuiltinFn::kFloor:
    case BuiltinFn::kLdexp:
    case BuiltinFn::kLength:
    case BuiltinFn::kLog:
    case BuiltinFn::kLog2:
    case BuiltinFn::kMax:
    case BuiltinFn::kMin:
    case BuiltinFn::kNormalize:
    case BuiltinFn::kPow:
    case BuiltinFn::kReflect:
    case BuiltinFn::kRefract:
    case BuiltinFn::kRound:
    case BuiltinFn::kSaturate:
    case BuiltinFn::kSin:
    case BuiltinFn::kSinh:
    case BuiltinFn::kSqrt:
    case BuiltinFn::kStep:
    case BuiltinFn::kTan:
    case BuiltinFn::kTanh:
    case BuiltinFn::kTranspose: return std::string(BuiltinFnName(fn));
    default: break;
  }
  writer.AddError("Unknown builtin method: " + std::string(BuiltinFnName(fn)));
  return "";
}

// Used for coordinates and for the trailing arguments of a texture method. A constant splat of
// signed integers is wrapped in its vector type, as in `int2(...)`; other expressions, including
// those without a semantic value, are written as they are.
bool EmitHlslTextureArgument(HlslTextWriter& writer, StringStream& out, const AstExpression* expression) {
  const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(expression);
  if (sem && IsInstanceOf<SplatValue>(sem->value) && IsSignedIntegerVector(sem->value->Type())) {
    // A splat is otherwise a swizzle of a scalar literal, which would lose the vector type.
    if (!EmitHlslType(writer, out, sem->value->Type(), AddressSpace::kUndefined, Access::kUndefined, "")) return false;
    ScopedParen paren(out);
    return EmitHlslExpression(writer, out, expression);
  }
  return EmitHlslExpression(writer, out, expression);
}

namespace {

// textureDimensions, textureNumLayers, textureNumLevels, textureNumSamples.
bool EmitDimensionQuery(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                        const SemanticBuiltinFn* builtin, const TextureType* texture, const AstExpression* object) {
  // `GetDimensions` returns nothing and reports through out parameters, so it can't stand inside
  // an expression. The query declares a `uint` temporary, fills it in a statement ahead of the
  // current one, and leaves `out` with just the temporary and a swizzle. `count` is the number of
  // values the chosen overload reports, `swizzle` the part of them that was asked for.
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  // Negative when the builtin has no level parameter; the tests on `level >= 0` below rely on
  // that.
  const int level = builtin->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kLevel));
  const TextureDimension dimension = texture->dimension();
  const bool multisampled = IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(texture);
  const bool arrayed = dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray;
  // Zero stands for a combination of query and dimension that no case below covers, and it is
  // rejected after the switch.
  uint32_t count = 0;
  std::string swizzle;
  switch (fn) {
    case BuiltinFn::kTextureDimensions:
      switch (dimension) {
        case TextureDimension::k1d: count = 1; break;
        case TextureDimension::k2d:
        // A multisampled texture reports its sample count behind width and height, so three values
        // are fetched and two are kept.
        case TextureDimension::kCube: count = multisampled ? 3 : 2; swizzle = multisampled ? ".xy" : ""; break;
        case TextureDimension::k2dArray:
        // The third value is the number of array elements, which is not part of the dimensions.
        case TextureDimension::kCubeArray: count = 3; swizzle = ".xy"; break;
        case TextureDimension::k3d: count = 3; break;
        default: break;
      }
      break;
    case BuiltinFn::kTextureNumLayers:
      // An array texture reports width, height and elements, in that order, so the layer count is
      // the third value.
      count = 3;
      swizzle = ".z";
      if (!arrayed) {
        SHC_ICE() << "HLSL writer: a layer count of a texture without layers";
        return false;
      }
      break;
    case BuiltinFn::kTextureNumLevels:
      // The level count comes last, behind the sizes: one size for 1D, two for 2D and cube, three
      // for 3D. For the arrayed kinds the element count takes the third place, which puts the
      // levels in `.w`.
      switch (dimension) {
        case TextureDimension::k1d: count = 2; swizzle = ".y"; break;
        case TextureDimension::k2d:
        case TextureDimension::kCube: count = 3; swizzle = ".z"; break;
        case TextureDimension::k2dArray:
        case TextureDimension::k3d:
        case TextureDimension::kCubeArray: count = 4; swizzle = ".w"; break;
        default: break;
      }
      break;
    case BuiltinFn::kTextureNumSamples: count = 3; swizzle = ".z"; break;
    default: break;
  }
  if (count == 0) {
    SHC_ICE() << "HLSL writer: a dimension query of texture dimension " << static_cast<uint32_t>(dimension);
    return false;
  }
  if (level >= 0) {
    // GetDimensions with a level also reports the level count: one more value, left off the result.
    ++count;
    // A missing swizzle meant that the whole result was wanted, so it now has to cut off the extra
    // level count. For a 3D texture `count` goes from 3 to 4 and the swizzle becomes `.xyz`; for
    // 1D it goes from 1 to 2 and becomes `.x`. A swizzle that is already set names leading or
    // fixed places and stays valid.
    if (swizzle.empty()) swizzle = std::string(".") + std::string(kComponents, count - 1);
  }
  // The temporary is one HLSL vector, which holds at most four components.
  if (count > 4) {
    SHC_ICE() << "HLSL writer: a dimension query that returns " << count << " values";
    return false;
  }
  const std::string temporary = writer.UniqueIdentifier("hule_tmp");
  {
    LineWriter line(writer.current_buffer);
    line << "uint";
    // A single value is declared as plain `uint`, which matches the unswizzled use of the
    // temporary in the call below.
    if (count > 1) line << count;
    line << ' ' << temporary << ';';
  }
  {
    LineWriter line(writer.current_buffer);
    if (!EmitHlslExpression(writer, line.stream(), object)) return false;
    line << ".GetDimensions(";
    // The overloads that report a level count take a mip level as their first argument. A level
    // count query has no level of its own to pass, so it asks about level 0; the count is the same
    // whichever level is named.
    if (level >= 0) {
      if (!EmitHlslExpression(writer, line.stream(), call->arguments[level]->declaration)) return false;
      line << ", ";
    } else if (fn == BuiltinFn::kTextureNumLevels) {
      line << "0, ";
    }
    if (count == 1) {
      line << temporary;
    } else {
      // Each out parameter gets its own component: with `count` 3 this writes `tmp.x, tmp.y,
      // tmp.z` for a temporary called `tmp`.
      for (uint32_t i = 0; i < count; ++i) line << (i ? ", " : "") << temporary << '.' << kComponents[i];
    }
    line << ");";
  }
  out << temporary << swizzle;
  return true;
}

// The coordinates with one more component: an array index or a level packed behind them.
bool EmitPackedCoordinates(HlslTextWriter& writer, StringStream& out, const SemanticValueExpression* coords,
                           const SemanticValueExpression* packed) {
  // The component type follows the coordinates, since HLSL takes float locations for sampling and
  // integer ones for loads and stores. Float coordinates of width 2 with an array index give
  // `float3(coords, float(index))`; a scalar signed coordinate with a level gives `int2(coord,
  // level)`.
  const ShaderType* type = Unref(coords->type);
  const ShaderType* element = IsInstanceOf<VectorType>(type) ? CastTo<VectorType>(type)->element() : type;
  const bool is_float = IsFloatScalar(element);
  out << (is_float ? "float" : IsExactClass<U32Type>(element) ? "uint" : "int") << WidthOf(type) + 1;
  ScopedParen paren(out);
  if (!EmitHlslTextureArgument(writer, out, coords->declaration)) return false;
  out << ", ";
  // The index or level is an integer, so it is converted explicitly before it joins float
  // coordinates.
  if (is_float) {
    out << "float";
    ScopedParen inner(out);
    return EmitHlslExpression(writer, out, packed->declaration);
  }
  return EmitHlslExpression(writer, out, packed->declaration);
}

// Turns a texture builtin into a method call on the texture object. Dimension queries and the
// clamped base sample branch off early; the rest is written left to right as object, method,
// sampler, packed coordinates, remaining arguments and a final swizzle. Parameters are found by
// usage rather than by position, so one path serves overloads with different argument lists.
bool EmitTextureCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                     const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  auto index = [&](ParameterUsage usage) { return builtin->ParameterIndex(static_cast<uint8_t>(usage)); };
  // An absent parameter has a negative index and becomes null here, which is how the code below
  // tells overloads apart.
  auto argument = [&](int i) { return i >= 0 ? call->arguments[i] : nullptr; };
  const int ti = index(ParameterUsage::kTexture);
  const auto* texture = ti >= 0 ? CastTo<TextureType>(Unref(call->arguments[ti]->type)) : nullptr;
  if (!texture) {
    SHC_ICE() << "HLSL writer: a texture builtin without a texture";
    return false;
  }
  if (IsExactClass<ExternalTextureType>(texture)) {
    // Its planes and conversion parameters come from a preparation pass that HLSL does not run yet.
    writer.AddError("HLSL writer: external textures are not supported",
                    call->declaration ? call->declaration->source() : Source{});
    return false;
  }
  const AstExpression* object = call->arguments[ti]->declaration;
  // These builtins leave before the coordinate check because dimension queries have no
  // coordinates.
  switch (fn) {
    case BuiltinFn::kTextureDimensions:
    case BuiltinFn::kTextureNumLayers:
    case BuiltinFn::kTextureNumLevels:
    case BuiltinFn::kTextureNumSamples: return EmitDimensionQuery(writer, out, call, builtin, texture, object);
    case BuiltinFn::kTextureSampleBaseClampToEdge: return EmitHlslSampleBaseClampToEdgeCall(writer, out, call, builtin);
    default: break;
  }

  const bool multisampled = IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(texture);
  const bool storage = IsInstanceOf<StorageTextureType>(texture);
  const SemanticValueExpression* coords = argument(index(ParameterUsage::kCoords));
  if (!coords) {
    SHC_ICE() << "HLSL writer: a texture call without coordinates";
    return false;
  }
  const SemanticValueExpression* array_index = argument(index(ParameterUsage::kArrayIndex));
  const SemanticValueExpression* level = argument(index(ParameterUsage::kLevel));
  // What goes behind the coordinates: the array index, and for a load the level.
  const SemanticValueExpression* packed = array_index;
  const SemanticValueExpression* packed_level = nullptr;
  // HLSL's `Load` on a sampled texture expects the mip level as the last component of the
  // location. Multisampled and storage textures have no mip level to select in a load, so theirs
  // stays unpacked.
  if (fn == BuiltinFn::kTextureLoad && !multisampled && !storage) packed_level = level;

  if (!EmitHlslExpression(writer, out, object)) return false;
  // A store has no method in HLSL: it is an assignment to an indexed element, `texture[coords] =
  // value`, with an array index packed into the subscript. It returns here, before method names
  // and result swizzles come into play.
  if (fn == BuiltinFn::kTextureStore) {
    out << '[';
    if (packed) {
      if (!EmitPackedCoordinates(writer, out, coords, packed)) return false;
    } else if (!EmitHlslExpression(writer, out, coords->declaration)) {
      return false;
    }
    out << "] = ";
    return EmitHlslExpression(writer, out, argument(index(ParameterUsage::kValue))->declaration);
  }

  // Number of components the HLSL method yields, compared at the end with what the source builtin
  // returns. The depth comparison samples lower it to 1; a comparison gather still yields four.
  uint32_t returned = 4;
  switch (fn) {
    case BuiltinFn::kTextureSample: out << ".Sample("; break;
    case BuiltinFn::kTextureSampleBias: out << ".SampleBias("; break;
    case BuiltinFn::kTextureSampleLevel: out << ".SampleLevel("; break;
    case BuiltinFn::kTextureSampleGrad: out << ".SampleGrad("; break;
    case BuiltinFn::kTextureSampleCompare: out << ".SampleCmp("; returned = 1; break;
    case BuiltinFn::kTextureSampleCompareLevel: out << ".SampleCmpLevelZero("; returned = 1; break;
    case BuiltinFn::kTextureLoad: out << ".Load("; break;
    case BuiltinFn::kTextureGatherCompare: out << ".GatherCmp("; break;
    case BuiltinFn::kTextureGather: {
      out << ".Gather";
      // HLSL puts the gathered channel into the method name, so the component has to be known
      // while the text is written: component 2 gives `.GatherBlue(`. Without a component parameter
      // the name stays `.Gather(`.
      if (const SemanticValueExpression* component = argument(index(ParameterUsage::kComponent))) {
        const auto* value = CastTo<ScalarValue>(component->value);
        if (!value) {
          SHC_ICE() << "HLSL writer: a gather component that is not a constant";
          return false;
        }
        static constexpr const char* kColours[] = {"Red", "Green", "Blue", "Alpha"};
        const int64_t c = static_cast<int64_t>(value->bits());
        // Guards the index into the four channel names.
        if (c < 0 || c > 3) {
          SHC_ICE() << "HLSL writer: gather component " << c;
          return false;
        }
        out << kColours[c];
      }
      out << '(';
      break;
    }
    default:
      SHC_ICE() << "HLSL writer: texture builtin " << BuiltinFnName(fn);
      return false;
  }
  // The sampler comes first in HLSL's sampling and gathering methods; a load has none and starts
  // with its location.
  if (const SemanticValueExpression* sampler = argument(index(ParameterUsage::kSampler))) {
    if (!EmitHlslExpression(writer, out, sampler->declaration)) return false;
    out << ", ";
  }
  if (packed && packed_level) {
    // Two more components: the array index, then the level.
    const ShaderType* type = Unref(coords->type);
    // Reached only by a load from an array texture, where the location is integral. Coordinates of
    // width 2 make an `int4`: x, y, array index, level.
    out << "int" << WidthOf(type) + 2;
    ScopedParen paren(out);
    if (!EmitHlslTextureArgument(writer, out, coords->declaration)) return false;
    out << ", ";
    if (!EmitHlslExpression(writer, out, packed->declaration)) return false;
    out << ", ";
    if (!EmitHlslExpression(writer, out, packed_level->declaration)) return false;
  } else if (packed || packed_level) {
    // Exactly one of the two is set here: the array index of a sample, gather or load, or the
    // level of a load from a texture without layers.
    if (!EmitPackedCoordinates(writer, out, coords, packed ? packed : packed_level)) return false;
  } else if (!EmitHlslTextureArgument(writer, out, coords->declaration)) {
    return false;
  }
  // The remaining arguments, in HLSL's order.
  static constexpr ParameterUsage kRest[] = {ParameterUsage::kDepthRef, ParameterUsage::kBias,
                                             ParameterUsage::kLevel,    ParameterUsage::kDdx,
                                             ParameterUsage::kDdy,      ParameterUsage::kSampleIndex,
                                             ParameterUsage::kOffset};
  // A call has just some of these usages, and absent ones are skipped. A sample with gradients
  // picks up ddx, ddy and then a possible offset; a multisampled load picks up the sample index.
  for (ParameterUsage usage : kRest) {
    const SemanticValueExpression* a = argument(index(usage));
    // The level of a load is already inside the location, and writing it again would add an
    // argument that `Load` reads as something else. For a level sample `packed_level` is null, so
    // its level is written here as an argument of its own.
    if (!a || a == packed_level) continue;
    out << ", ";
    if (!EmitHlslTextureArgument(writer, out, a->declaration)) return false;
  }
  out << ')';
  // Methods may yield more than the source builtin does. A load whose result is a scalar wants 1
  // of 4 components and gets `.x`; a result of four gets no swizzle. The reverse can't be mended
  // by a swizzle and is an internal error.
  const uint32_t wanted = WidthOf(Unref(call->type));
  if (wanted > returned) {
    SHC_ICE() << "HLSL writer: a result of " << wanted << " components from a method that returns " << returned
              << " for " << BuiltinFnName(fn);
    return false;
  }
  if (wanted < returned) out << '.' << std::string(kComponents, wanted);
  return true;
}

}  // namespace

// Tries the special forms first: texture builtins, atomics, then the cases whose argument order,
// result type or shape differs from HLSL. What falls through is a plain call under the name from
// `HlslBuiltinName`. Some forms write statements to `current_buffer` before the expression in
// `out`, so that buffer must be the block the expression's statement goes into.
bool EmitHlslBuiltinCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                         const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  // A number outside the enum skips the special forms and reaches `HlslBuiltinName`, which reports
  // it.
  if (builtin->builtin < kBuiltinFnCount) {
    // Relies on the order of the enum: texture builtins have to lie together between these two
    // enumerators. The atomic test below and the pack and unpack tests in the default case depend
    // on their ranges in the same way.
    if (fn >= BuiltinFn::kTextureDimensions && fn <= BuiltinFn::kTextureLoad) {
      return EmitTextureCall(writer, out, call, builtin);
    }
    if (fn >= BuiltinFn::kAtomicLoad && fn <= BuiltinFn::kAtomicCompareExchangeWeak) {
      return EmitHlslWorkgroupAtomicCall(writer, out, call, builtin);
    }
    auto argument = [&](size_t i) { return call->arguments[i]->declaration; };
    // `name(argument)` around one more wrapper: a conversion or reinterpretation of the result.
    auto wrapped = [&](std::string_view outer, std::string_view inner) {
      out << outer << '(' << inner << '(';
      if (!EmitHlslExpression(writer, out, argument(0))) return false;
      out << "))";
      return true;
    };
    switch (fn) {
      // The inner call rounds to a 16-bit float pattern and the outer one widens it again, so the
      // value keeps its 32-bit type but has half precision.
      case BuiltinFn::kQuantizeToF16: return wrapped("f16tof32", "f32tof16");
      case BuiltinFn::kArrayLength: return EmitHlslArrayLength(writer, out, call);
      case BuiltinFn::kModf: return EmitHlslModfCall(writer, out, call, builtin);
      case BuiltinFn::kFrexp: return EmitHlslFrexpCall(writer, out, call, builtin);
      case BuiltinFn::kDegrees:
      case BuiltinFn::kRadians: return EmitHlslDegreesRadiansCall(writer, out, call, builtin);
      case BuiltinFn::kTrunc: return EmitHlslTruncCall(writer, out, call, builtin);
      case BuiltinFn::kDot4I8Packed:
      case BuiltinFn::kDot4U8Packed: return EmitHlslDot4PackedCall(writer, out, call, builtin);
      case BuiltinFn::kAcosh:
      case BuiltinFn::kAsinh:
      case BuiltinFn::kAtanh:
      case BuiltinFn::kCountLeadingZeros:
      case BuiltinFn::kCountTrailingZeros:
      case BuiltinFn::kExtractBits:
      case BuiltinFn::kInsertBits: return EmitHlslBitHelperCall(writer, out, call, builtin);
      // HLSL's bit searches answer uint; the source's answer has the argument's type.
      case BuiltinFn::kFirstLeadingBit: return wrapped(IsSignedIntegerScalarOrVector(Unref(call->type)) ? "asint" : "asuint", "firstbithigh");
      case BuiltinFn::kFirstTrailingBit: return wrapped(IsSignedIntegerScalarOrVector(Unref(call->type)) ? "asint" : "asuint", "firstbitlow");
      case BuiltinFn::kSign: {
        // HLSL's sign answers int: the result converts back to the argument's type.
        if (!EmitHlslType(writer, out, Unref(call->type), AddressSpace::kUndefined, Access::kUndefined, "")) return false;
        out << "(sign(";
        if (!EmitHlslExpression(writer, out, argument(0))) return false;
        out << "))";
        return true;
      }
      case BuiltinFn::kSelect: {
        // select(false_value, true_value, condition); a vector condition picks per component.
        ScopedParen paren(out);
        // The source's condition is its last argument, HLSL's comes first, so the arguments are
        // written in reverse: `(condition ? true_value : false_value)`. The parentheses are needed
        // because `?:` binds more loosely than nearly every operator that may surround it.
        if (!EmitHlslExpression(writer, out, argument(2))) return false;
        out << " ? ";
        if (!EmitHlslExpression(writer, out, argument(1))) return false;
        out << " : ";
        return EmitHlslExpression(writer, out, argument(0));
      }
      case BuiltinFn::kWorkgroupUniformLoad: {
        // The value is read between two barriers of the workgroup.
        const std::string value = writer.UniqueIdentifier("hule_tmp");
        AppendTextLine(*writer.current_buffer, "GroupMemoryBarrierWithGroupSync();");
        {
          LineWriter line(writer.current_buffer);
          if (!EmitHlslTypeAndName(writer, line.stream(), Unref(call->type), AddressSpace::kUndefined,
                                   Access::kUndefined, value)) {
            return false;
          }
          line << " = ";
          if (!EmitHlslExpression(writer, line.stream(), argument(0))) return false;
          line << ';';
        }
        AppendTextLine(*writer.current_buffer, "GroupMemoryBarrierWithGroupSync();");
        out << value;
        return true;
      }
      // The name differs and so does nothing else, so the argument list is written unchanged.
      case BuiltinFn::kSubgroupBallot:
        out << "WaveActiveBallot";
        return EmitArgumentList(writer, out, call);
      default:
        if (fn >= BuiltinFn::kPack2x16float && fn <= BuiltinFn::kPack4xU8Clamp) {
          return EmitHlslPackCall(writer, out, call, builtin);
        }
        if (fn >= BuiltinFn::kUnpack2x16float && fn <= BuiltinFn::kUnpack4xU8) {
          return EmitHlslUnpackCall(writer, out, call, builtin);
        }
        break;
    }
  }
  const std::string name = HlslBuiltinName(writer, builtin);
  // The error has already been reported by `HlslBuiltinName`, so the failure is just passed on.
  if (name.empty()) return false;
  out << name;
  return EmitArgumentList(writer, out, call);
}

namespace {

// True when the call itself is the whole initializer of a local variable. The comparison is
// between syntax nodes, so a constructor nested in a larger initializer, such as an argument of a
// function call, does not count; nor does a call without an enclosing statement.
bool IsInitializerOfDeclaration(const SemanticCall* call) {
  if (!call->statement) return false;
  const auto* statement = CastTo<AstVariableDeclStatement>(call->statement->declaration);
  return statement && statement->variable()->initializer() == call->declaration;
}

// Writes the arguments between braces and calls itself for nested aggregates, so a structure
// holding a number and an array of two becomes `{1, {2, 3}}` without a temporary for the array.
bool EmitHlslBracedArguments(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  out << '{';
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    if (i) out << ", ";
    // A structure or array built inside a brace list nests as a brace list of its own.
    const auto* inner = CastTo<SemanticCall>(StripValueWrappers(call->arguments[i]));
    // Nested braces are used for a constructor with arguments and no constant value. Constants and
    // empty constructors go through `EmitHlslExpression` instead, since there are no arguments
    // here to spell out or the value is already known.
    if (inner && !inner->value && IsExactClass<SemanticValueConstructor>(inner->target) && !inner->arguments.empty() &&
        IsInstanceOfAny<ArrayType, StructType>(Unref(inner->type))) {
      if (!EmitHlslBracedArguments(writer, out, inner)) return false;
    } else if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) {
      return false;
    }
  }
  out << '}';
  return true;
}

}  // namespace

// Picks one of three forms: the zero value when there are no arguments, a brace list for arrays
// and structures, and `type(arguments)` for the rest.
bool EmitHlslValueConstructor(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  const ShaderType* type = Unref(call->type);
  // Has to come first: the checks below read `arguments[0]`, and an empty brace list would not
  // spell out a zero value.
  if (call->arguments.empty()) return EmitHlslValue(writer, out, type, 0);
  if (IsInstanceOf<MatrixType>(type) && call->arguments.size() == 1) {
    // One argument builds a matrix only as a conversion of another float matrix.
    if (!IsFloatMatrix(Unref(call->arguments[0]->type))) {
      SHC_ICE() << "HLSL writer: a matrix constructed from one argument that is not a float matrix";
      return false;
    }
  }
  const bool braced = IsInstanceOfAny<ArrayType, StructType>(type);
  if (braced && !IsInitializerOfDeclaration(call)) {
    // HLSL takes a brace list only as an initializer: elsewhere the value goes through a temporary.
    const std::string temporary = writer.UniqueIdentifier("hule_tmp");
    {
      LineWriter line(writer.current_buffer);
      if (!EmitHlslTypeAndName(writer, line.stream(), type, AddressSpace::kUndefined, Access::kReadWrite, temporary)) {
        return false;
      }
      line << " = ";
      if (!EmitHlslBracedArguments(writer, line.stream(), call)) return false;
      line << ';';
    }
    // The declaration is already in the statement buffer, so the surrounding expression needs just
    // the name.
    out << temporary;
    return true;
  }
  // Here the constructor is the variable's initializer, so the brace list can stand directly
  // behind its `=`.
  if (braced) return EmitHlslBracedArguments(writer, out, call);
  if (!EmitHlslType(writer, out, type, AddressSpace::kUndefined, Access::kReadWrite, "")) return false;
  out << '(';
  // A vector of one scalar replicates it by a swizzle.
  const bool splat = IsInstanceOf<VectorType>(type) && call->arguments.size() == 1 &&
                     !IsInstanceOf<VectorType>(Unref(call->arguments[0]->type));
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    if (i) out << ", ";
    if (splat) {
      {
        // The parentheses keep the swizzle on the whole argument: `(a + b).xxx`, where `a + b.xxx`
        // would swizzle `b` alone. The inner block closes them before the swizzle is written,
        // giving `float3((a + b).xxx)` for a width of 3.
        ScopedParen paren(out);
        if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) return false;
      }
      out << '.' << std::string(WidthOf(type), 'x');
    } else if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) {
      return false;
    }
  }
  out << ')';
  return true;
}

// Writes a conversion as `type(argument)` using the call's first argument, which must be present.
// Unlike the value constructor, it has no separate handling for zero values, splats or aggregates.
bool EmitHlslValueConversion(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  if (!EmitHlslType(writer, out, Unref(call->type), AddressSpace::kUndefined, Access::kReadWrite, "")) return false;
  ScopedParen paren(out);
  return EmitHlslExpression(writer, out, call->arguments[0]->declaration);
}

}  // namespace shc
