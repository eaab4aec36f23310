/*
 * Decides whether a name is taken by HLSL, as a listed word or as a sized vector or matrix type. A
 * sorted table holds the words, among them the bare scalar types; a second table holds the scalar
 * types that accept a size suffix. A query searches the first table and, if that fails, tries the
 * name against each scalar type with a suffix. The listed words can also be read as a span, which
 * does not spell out the sized forms. All of it is constant data, so calls share no changing state
 * and may come in any order.
 */
#include "shader_compiler/hlsl/hlsl_names.h"

#include <algorithm>
#include <iterator>

namespace shc {

namespace {

// The entries must stay in byte order, because the lookup is a binary search and may miss a word
// that is out of place. In that order digits come before capitals, capitals before the underscore,
// and the underscore before small letters: `WaveReadLaneFirst` precedes `abort`, `RWTexture3D`
// precedes `RasterizerOrderedBuffer`, and `sampler3D`, `samplerCUBE`, `sampler_state` follow one
// another.
constexpr std::string_view kReservedWords[] = {
    "AllMemoryBarrier", "AllMemoryBarrierWithGroupSync", "AppendStructuredBuffer", "BlendState", "Buffer",
    "ByteAddressBuffer", "CheckAccessFullyMapped", "CompileShader", "ComputeShader", "ConstantBuffer",
    "ConsumeStructuredBuffer", "D3DCOLORtoUBYTE4", "DepthStencilState", "DepthStencilView", "DeviceMemoryBarrier",
    "DeviceMemoryBarrierWithGroupSync", "DomainShader", "EvaluateAttributeAtCentroid", "EvaluateAttributeAtSample",
    "EvaluateAttributeSnapped", "GeometryShader", "GetRenderTargetSampleCount", "GetRenderTargetSamplePosition",
    "GroupMemoryBarrier", "GroupMemoryBarrierWithGroupSync", "HullShader", "InputPatch", "InterlockedAdd",
    "InterlockedAnd", "InterlockedCompareExchange", "InterlockedCompareStore", "InterlockedExchange",
    "InterlockedMax", "InterlockedMin", "InterlockedOr", "InterlockedXor", "LineStream", "NULL", "OutputPatch",
    "PixelShader", "PointStream", "Process2DQuadTessFactorsAvg", "Process2DQuadTessFactorsMax",
    "Process2DQuadTessFactorsMin", "ProcessIsolineTessFactors", "ProcessQuadTessFactorsAvg",
    "ProcessQuadTessFactorsMax", "ProcessQuadTessFactorsMin", "ProcessTriTessFactorsAvg", "ProcessTriTessFactorsMax",
    "ProcessTriTessFactorsMin", "QuadReadAcrossDiagonal", "QuadReadAcrossX", "QuadReadAcrossY", "QuadReadLaneAt",
    "RWBuffer", "RWByteAddressBuffer", "RWStructuredBuffer", "RWTexture1D", "RWTexture1DArray", "RWTexture2D",
    "RWTexture2DArray", "RWTexture3D", "RasterizerOrderedBuffer", "RasterizerOrderedByteAddressBuffer",
    "RasterizerOrderedStructuredBuffer", "RasterizerOrderedTexture1D", "RasterizerOrderedTexture1DArray",
    "RasterizerOrderedTexture2D", "RasterizerOrderedTexture2DArray", "RasterizerOrderedTexture3D", "RasterizerState",
    "RenderTargetView", "SamplerComparisonState", "SamplerState", "StructuredBuffer", "Texture1D", "Texture1DArray",
    "Texture2D", "Texture2DArray", "Texture2DMS", "Texture2DMSArray", "Texture3D", "TextureCube", "TextureCubeArray",
    "TriangleStream", "VertexShader", "WaveActiveAllEqual", "WaveActiveAllTrue", "WaveActiveAnyTrue",
    "WaveActiveBallot", "WaveActiveBitAnd", "WaveActiveBitOr", "WaveActiveBitXor", "WaveActiveCountBits",
    "WaveActiveMax", "WaveActiveMin", "WaveActiveProduct", "WaveActiveSum", "WaveGetLaneCount", "WaveGetLaneIndex",
    "WaveIsFirstLane", "WaveMatch", "WaveMultiPrefixBitAnd", "WaveMultiPrefixBitOr", "WaveMultiPrefixBitXor",
    "WaveMultiPrefixCountBits", "WaveMultiPrefixProduct", "WaveMultiPrefixSum", "WavePrefixCountBits",
    "WavePrefixProduct", "WavePrefixSum", "WaveReadLaneAt", "WaveReadLaneFirst", "abort", "abs", "acos", "all", "any",
    "asdouble", "asfloat", "asfloat16", "asin", "asint", "asint16", "asm", "asm_fragment", "asuint", "asuint16",
    "atan", "atan2", "auto", "bool", "bool1", "break", "case", "catch", "cbuffer", "ceil", "centroid", "char",
    "clamp", "class", "clip", "column_major", "compile", "compile_fragment", "const", "const_cast", "continue", "cos",
    "cosh", "countbits", "cross", "ddx", "ddx_coarse", "ddx_fine", "ddy", "ddy_coarse", "ddy_fine", "default",
    "degrees", "delete", "determinant", "discard", "distance", "do", "dot", "dot2add", "dot4add_i8packed",
    "dot4add_u8packed", "double", "dst", "dword", "dynamic_cast", "else", "enum", "errorf", "exp", "exp2", "explicit",
    "export", "extern", "f16tof32", "f32tof16", "faceforward", "false", "firstbithigh", "firstbitlow", "float",
    "float16_t", "float32_t", "float64_t", "floor", "fma", "fmod", "for", "frac", "frexp", "friend", "fwidth",
    "fxgroup", "globallycoherent", "goto", "groupshared", "half", "if", "in", "inline", "inout", "int", "int16_t",
    "int32_t", "int64_t", "interface", "isfinite", "isinf", "isnan", "ldexp", "length", "lerp", "line", "lineadj",
    "linear", "lit", "log", "log10", "log2", "long", "mad", "matrix", "max", "min", "min10float", "min12int",
    "min16float", "min16int", "min16uint", "modf", "msad4", "mul", "mutable", "namespace", "new", "nointerpolation",
    "noise", "noperspective", "normalize", "operator", "out", "pack_clamp_s8", "pack_clamp_u8", "pack_s8", "pack_u8",
    "packoffset", "pass", "pixelfragment", "point", "pow", "precise", "printf", "private", "protected", "public",
    "radians", "rcp", "reflect", "refract", "register", "reinterpret_cast", "return", "reversebits", "round",
    "row_major", "rsqrt", "sample", "sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE", "sampler_state",
    "saturate", "shared", "short", "sign", "signed", "sin", "sincos", "sinh", "sizeof", "smoothstep", "snorm", "sqrt",
    "stateblock", "stateblock_state", "static", "static_cast", "step", "string", "struct", "switch", "tan", "tanh",
    "tbuffer", "technique", "technique10", "technique11", "template", "tex1D", "tex1Dbias", "tex1Dgrad", "tex1Dlod",
    "tex1Dproj", "tex2D", "tex2Dbias", "tex2Dgrad", "tex2Dlod", "tex2Dproj", "tex3D", "tex3Dbias", "tex3Dgrad",
    "tex3Dlod", "tex3Dproj", "texCUBE", "texCUBEbias", "texCUBEgrad", "texCUBElod", "texCUBEproj", "texture",
    "texture1D", "texture2D", "texture3D", "textureCUBE", "this", "throw", "transpose", "triangle", "triangleadj",
    "true", "trunc", "try", "typedef", "typename", "uint", "uint16_t", "uint32_t", "uint64_t", "uniform", "union",
    "unorm", "unpack_s8s16", "unpack_s8s32", "unpack_u8u16", "unpack_u8u32", "unsigned", "vector", "vertexfragment",
    "virtual", "void", "volatile", "while",
};

// The scalar types that have vector and matrix forms.
constexpr std::string_view kScalarTypes[] = {
    "bool",       "double",    "dword",    "float",     "float16_t", "float32_t", "float64_t", "half",      "int",
    "int16_t",    "int32_t",   "int64_t",  "min10float", "min12int", "min16float", "min16int", "min16uint", "uint",
    "uint16_t",   "uint32_t",  "uint64_t",
};

// One is a valid dimension, so `float1` and `float1x1` count as sized forms, while `float0` and
// `float5` do not.
bool IsDimension(char c) { return c >= '1' && c <= '4'; }

// `base` followed by N or RxC (each 1 to 4).
bool IsSizedForm(std::string_view name, std::string_view base) {
  // This test also guards the `substr` below: a name that starts with `base` is at least as long,
  // so the offset is in range.
  if (!name.starts_with(base)) return false;
  const std::string_view rest = name.substr(base.size());
  // A single character is a vector size: `float3` leaves `3`. The bare `float` leaves nothing and
  // falls through to false; it is reserved through the word table instead.
  if (rest.size() == 1) return IsDimension(rest[0]);
  // The length is tested before the characters are read. `float3x4` leaves `3x4` and matches.
  // `float16_t` against `float` leaves `16_t`, four characters, and does not, but `float16_t4`
  // matches with `float16_t` as its base.
  return rest.size() == 3 && IsDimension(rest[0]) && rest[1] == 'x' && IsDimension(rest[2]);
}

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run. Code that
// takes it as the full set of reserved names would miss forms such as `float4x4`, which only the
// function below recognizes.
std::span<const std::string_view> HlslReservedWords() { return kReservedWords; }

// Matching is exact and depends on case: `float4` is reserved, `Float4` is not.
bool IsReservedHlslWord(std::string_view name) {
  if (std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), name)) return true;
  // Each scalar type is tried in turn, so unlike the word table this one needs no order. A new
  // scalar type belongs in both tables: here for its sized forms, and in the word table for its
  // bare name, which no sized form matches.
  return std::any_of(std::begin(kScalarTypes), std::end(kScalarTypes),
                     [&](std::string_view base) { return IsSizedForm(name, base); });
}

}  // namespace shc
