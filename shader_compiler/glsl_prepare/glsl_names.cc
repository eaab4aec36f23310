/*
 * Answers whether an identifier collides with a word GLSL claims, and generates the text of GLSL
 * helper functions that divide integers with defined results. The name half rests on a constant
 * table and one byte comparison, which serves both the binary search and the final equality test,
 * so table order and comparison must agree. The division half is independent of it: it assembles
 * source lines as strings, first choosing a divisor that cannot trigger an undefined case, then
 * emitting the quotient or remainder on that divisor. Nothing here keeps mutable state, so calls
 * may come in any order.
 */
#include "shader_compiler/glsl_prepare/glsl_names.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace shc {

namespace {

// Keywords, reserved words, type names and builtin functions of GLSL ES 3.10 and GLSL 4.50 (with
// the seed's own additions), sorted bytewise for binary search.
constexpr std::string_view kReservedWords[] = {
      "EmitStreamVertex", "EmitVertex", "EndPrimitive", "EndStreamPrimitive", "abs", "acos", "acosh",
      "active", "all", "and", "any", "asin", "asinh", "asm", "atan", "atanh", "atomicAdd", "atomicAnd",
      "atomicCompSwap", "atomicCounter", "atomicCounterDecrement", "atomicCounterIncrement", "atomicExchange",
      "atomicMax", "atomicMin", "atomicOr", "atomicXor", "atomic_uint", "attribute", "barrier", "bitCount",
      "bitfieldExtract", "bitfieldInsert", "bitfieldReverse", "bool", "break", "buffer", "bvec2", "bvec3",
      "bvec4", "case", "cast", "ceil", "centroid", "clamp", "class", "coherent", "common", "const",
      "continue", "cos", "cosh", "cross", "dFdx", "dFdxCoarse", "dFdxFine", "dFdy", "dFdyCoarse", "dFdyFine",
      "default", "degrees", "demote", "determinant", "discard", "distance", "dmat2", "dmat2x2", "dmat2x3",
      "dmat2x4", "dmat3", "dmat3x2", "dmat3x3", "dmat3x4", "dmat4", "dmat4x2", "dmat4x3", "dmat4x4", "do",
      "dot", "double", "dvec2", "dvec3", "dvec4", "else", "enum", "equal", "exp", "exp2", "extern",
      "external", "faceforward", "false", "filter", "findLSB", "findMSB", "fixed", "flat", "float",
      "floatBitsToInt", "floatBitsToUint", "floor", "fma", "for", "fract", "frexp", "ftransform", "fvec2",
      "fvec3", "fvec4", "fwidth", "fwidthCoarse", "fwidthFine", "goto", "greaterThan", "greaterThanEqual",
      "groupMemoryBarrier", "half", "highp", "hvec2", "hvec3", "hvec4", "if", "iimage1D", "iimage1DArray",
      "iimage2D", "iimage2DArray", "iimage2DMS", "iimage2DMSArray", "iimage2DRect", "iimage3D",
      "iimageBuffer", "iimageCube", "iimageCubeArray", "image1D", "image1DArray", "image2D", "image2DArray",
      "image2DMS", "image2DMSArray", "image2DRect", "image3D", "imageAtomicAdd", "imageAtomicAnd",
      "imageAtomicCompSwap", "imageAtomicExchange", "imageAtomicMax", "imageAtomicMin", "imageAtomicOr",
      "imageAtomicXor", "imageBuffer", "imageCube", "imageCubeArray", "imageLoad", "imageSamples",
      "imageSize", "imageStore", "imulExtended", "in", "inline", "inout", "input", "int", "intBitsToFloat",
      "interface", "interpolateAtCentroid", "interpolateAtOffset", "interpolateAtSample", "invariant",
      "inverse", "inversesqrt", "isampler1D", "isampler1DArray", "isampler2D", "isampler2DArray",
      "isampler2DMS", "isampler2DMSArray", "isampler2DRect", "isampler3D", "isamplerBuffer", "isamplerCube",
      "isamplerCubeArray", "isinf", "isnan", "ivec2", "ivec3", "ivec4", "layout", "ldexp", "length",
      "lessThan", "lessThanEqual", "log", "log2", "long", "lowp", "main", "mat2", "mat2x2", "mat2x3",
      "mat2x4", "mat3", "mat3x2", "mat3x3", "mat3x4", "mat4", "mat4x2", "mat4x3", "mat4x4", "matrixCompMult",
      "max", "mediump", "memoryBarrier", "memoryBarrierAtomicCounter", "memoryBarrierBuffer",
      "memoryBarrierImage", "memoryBarrierShared", "min", "mix", "mod", "modf", "namespace", "noinline",
      "noise1", "noise2", "noise3", "noise4", "noperspective", "normalize", "not", "notEqual", "or", "out",
      "outerProduct", "output", "packDouble2x32", "packHalf2x16", "packSnorm2x16", "packSnorm4x8",
      "packUnorm2x16", "packUnorm4x8", "partition", "patch", "pow", "precise", "precision", "public",
      "radians", "readonly", "reflect", "refract", "resource", "restrict", "return", "round", "roundEven",
      "sample", "sampler", "sampler1D", "sampler1DArray", "sampler1DArrayShadow", "sampler1DShadow",
      "sampler2D", "sampler2DArray", "sampler2DArrayShadow", "sampler2DMS", "sampler2DMSArray",
      "sampler2DRect", "sampler2DRectShadow", "sampler2DShadow", "sampler3D", "sampler3DRect",
      "samplerBuffer", "samplerCube", "samplerCubeArray", "samplerCubeArrayShadow", "samplerCubeShadow",
      "select", "shadow1D", "shadow1DLod", "shadow1DProj", "shadow1DProjLod", "shadow2D", "shadow2DLod",
      "shadow2DProj", "shadow2DProjLod", "shared", "short", "sign", "sin", "sinh", "sizeof", "smooth",
      "smoothstep", "sqrt", "static", "step", "struct", "subroutine", "superp", "switch", "tan", "tanh",
      "template", "texelFetch", "texelFetchOffset", "texture", "texture1D", "texture1DLod", "texture1DProj",
      "texture1DProjLod", "texture2D", "texture2DLod", "texture2DProj", "texture2DProjLod", "texture3D",
      "texture3DLod", "texture3DProj", "texture3DProjLod", "textureCube", "textureCubeLod", "textureGather",
      "textureGatherOffset", "textureGatherOffsets", "textureGrad", "textureGradOffset", "textureLod",
      "textureLodOffset", "textureOffset", "textureProj", "textureProjGrad", "textureProjGradOffset",
      "textureProjLod", "textureProjLodOffset", "textureProjOffset", "textureQueryLevels", "textureQueryLod",
      "textureSamples", "textureSize", "this", "transpose", "true", "trunc", "typedef", "uaddCarry",
      "uimage1D", "uimage1DArray", "uimage2D", "uimage2DArray", "uimage2DMS", "uimage2DMSArray",
      "uimage2DRect", "uimage3D", "uimageBuffer", "uimageCube", "uimageCubeArray", "uint", "uintBitsToFloat",
      "umulExtended", "uniform", "union", "unpackDouble2x32", "unpackHalf2x16", "unpackSnorm2x16",
      "unpackSnorm4x8", "unpackUnorm2x16", "unpackUnorm4x8", "unsigned", "usampler1D", "usampler1DArray",
      "usampler2D", "usampler2DArray", "usampler2DMS", "usampler2DMSArray", "usampler2DRect", "usampler3D",
      "usamplerBuffer", "usamplerCube", "usamplerCubeArray", "using", "usubBorrow", "uvec2", "uvec3", "uvec4",
      "varying", "vec2", "vec3", "vec4", "void", "volatile", "while", "writeonly", "xor",
};

}  // namespace

// Case matters, and uppercase sorts before lowercase: "EmitVertex" precedes "abs", and "atomicXor"
// precedes "atomic_uint" because 'X' is 88 and '_' is 95.
int CompareNameWithText(std::string_view name, std::string_view text) {
  const size_t n = std::min(name.size(), text.size());
  for (size_t i = 0; i < n; ++i) {
    // Whether plain char is signed depends on the platform; without the cast, bytes from 0x80 up
    // could compare as negative and sort before ASCII.
    const auto a = static_cast<unsigned char>(name[i]);
    const auto b = static_cast<unsigned char>(text[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // Reached only when the shared prefix is equal, so length decides: "mat2" against "mat2x2" gives
  // -1. Two empty views compare equal.
  if (name.size() == text.size()) return 0;
  return name.size() < text.size() ? -1 : 1;
}

// The span views the static table without copying it, so it stays valid for the whole program.
std::span<const std::string_view> GlslReservedWords() { return kReservedWords; }

// Matches whole words exactly, so "Main" is not reserved though "main" is, and an empty name
// yields false. A word added to the table must go in at its bytewise position, or the search can
// miss it and its neighbours.
bool IsReservedGlslWord(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kReservedWords), std::end(kReservedWords), name,
                                    [](std::string_view entry, std::string_view n) { return CompareNameWithText(entry, n) < 0; });
  // A name past the last entry, such as "zoom" after "xor", gives the end position, which must not
  // be dereferenced. Otherwise the search gives the first entry not below the name, which need not
  // be a match: "mat5" lands on "matrixCompMult" and is rejected here.
  return it != std::end(kReservedWords) && CompareNameWithText(*it, name) == 0;
}

// Returns one string per source line, without newline characters. `name` and `type` go into the
// text unchecked, so the caller must supply a usable identifier and one of the supported types.
std::vector<std::string> IntDivisionHelperLines(std::string_view name, std::string_view type, bool modulo) {
  const std::string t(type);
  // The first letter separates "int" and "ivecN" from "uint" and "uvecN".
  const bool is_signed = t[0] == 'i';
  const bool vector = t.find("vec") != std::string::npos;
  // The last character is the component count, "3" for "ivec3", and is reused to spell the
  // matching bvec3 and uvec3.
  const std::string n = vector ? t.substr(t.size() - 1) : "";
  std::vector<std::string> lines;
  lines.push_back(t + " " + std::string(name) + "(" + t + " lhs, " + t + " rhs) {");
  // The divisor that leaves the undefined cases with WGSL's answer: 1.
  if (!vector) {
    if (is_signed) {
      // With rhs 0, lhs 7 gives d = 1, so the quotient is 7 and the remainder 7 - 7 * 1 = 0. The
      // minimum is spelled as a subtraction because the minus sign is a separate operator and
      // 2147483648 alone exceeds the int range.
      lines.push_back("  int d = (((rhs == 0) || ((lhs == (-2147483647 - 1)) && (rhs == -1))) ? 1 : rhs);");
    } else {
      // Unsigned division cannot overflow, so zero is the only divisor to replace.
      lines.push_back("  uint d = ((rhs == 0u) ? 1u : rhs);");
    }
  } else if (is_signed) {
    // GLSL's || and && take only scalar bools, so the per-component conditions become uvec values
    // of 0 or 1, are combined with | and &, and are turned back into a bvec. For lhs (7, minimum)
    // and rhs (0, -1), both components of `bad` are true.
    lines.push_back("  bvec" + n + " bad = bvec" + n + "(uvec" + n + "(equal(rhs, " + t + "(0))) | (uvec" + n +
                    "(equal(lhs, " + t + "(-2147483647 - 1))) & uvec" + n + "(equal(rhs, " + t + "(-1)))));");
    // With a bvec selector, mix picks whole components rather than blending: 1 where `bad` is
    // true, rhs elsewhere.
    lines.push_back("  " + t + " d = mix(rhs, " + t + "(1), bad);");
  } else {
    lines.push_back("  " + t + " d = mix(rhs, " + t + "(1u), equal(rhs, " + t + "(0u)));");
  }
  // From here on, scalars and vectors share the same text, since the operators work per component
  // and `d` is already adjusted. For signed -7 and 3, the quotient is -2 and the remainder is -7 -
  // (-2 * 3) = -1.
  if (!modulo) {
    lines.push_back("  return (lhs / d);");
  } else if (is_signed) {
    // GLSL's % is undefined for negative operands; WGSL's truncates like the division.
    lines.push_back("  return (lhs - ((lhs / d) * d));");
  } else {
    // Unsigned operands are never negative and `d` is never zero, so the built-in operator is
    // defined: 7u with rhs 0u becomes 7u % 1u = 0u.
    lines.push_back("  return (lhs % d);");
  }
  lines.push_back("}");
  // The empty last element leaves a blank line after the helper once the lines are joined.
  lines.push_back("");
  return lines;
}

}  // namespace shc
