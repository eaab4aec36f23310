#include "shader_compiler/glsl_prepare/glsl_names.h"

#include <set>
#include <string>

namespace shc {

namespace {

// Words a GLSL program cannot use as names.
const std::set<std::string, std::less<>>& ReservedWords() {
  static const std::set<std::string, std::less<>> words = {
      "attribute", "const", "uniform", "varying", "buffer", "shared", "coherent", "volatile", "restrict",
      "readonly", "writeonly", "atomic_uint", "layout", "centroid", "flat", "smooth", "noperspective", "patch",
      "sample", "break", "continue", "do", "for", "while", "switch", "case", "default", "if", "else",
      "subroutine", "in", "out", "inout", "float", "double", "int", "void", "bool", "true", "false", "invariant",
      "precise", "discard", "return", "mat2", "mat3", "mat4", "dmat2", "dmat3", "dmat4", "mat2x2", "mat2x3",
      "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2", "vec3", "vec4", "ivec2",
      "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4", "uint", "uvec2", "uvec3", "uvec4",
      "lowp", "mediump", "highp", "precision", "sampler2D", "sampler3D", "samplerCube", "struct", "common",
      "partition", "active", "asm", "class", "union", "enum", "typedef", "template", "this", "resource", "goto",
      "inline", "noinline", "public", "static", "extern", "external", "interface", "long", "short", "half",
      "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "fvec2", "fvec3", "fvec4",
      "filter", "sizeof", "cast", "namespace", "using", "main", "texture", "image2D", "sampler", "demote",
      "mod", "not", "and", "or", "xor", "equal", "any", "all", "length", "min", "max", "abs", "sign", "mix",
      "step", "clamp", "dot", "cross", "floor", "ceil", "fract", "round", "trunc", "sqrt", "pow", "exp", "log",
      "exp2", "log2", "sin", "cos", "tan", "asin", "acos", "atan", "radians", "degrees", "distance", "normalize",
      "reflect", "refract", "transpose", "inverse", "determinant", "barrier", "select"};
  return words;
}

}  // namespace

bool IsReservedGlslWord(std::string_view name) { return ReservedWords().count(name) != 0; }

std::vector<std::string> IntDivisionHelperLines(std::string_view name, std::string_view type, bool modulo) {
  const std::string t(type);
  const bool is_signed = t[0] == 'i';
  const bool vector = t.find("vec") != std::string::npos;
  const std::string n = vector ? t.substr(t.size() - 1) : "";
  std::vector<std::string> lines;
  lines.push_back(t + " " + std::string(name) + "(" + t + " lhs, " + t + " rhs) {");
  // The divisor that leaves the undefined cases with WGSL's answer: 1.
  if (!vector) {
    if (is_signed) {
      lines.push_back("  int d = (((rhs == 0) || ((lhs == (-2147483647 - 1)) && (rhs == -1))) ? 1 : rhs);");
    } else {
      lines.push_back("  uint d = ((rhs == 0u) ? 1u : rhs);");
    }
  } else if (is_signed) {
    lines.push_back("  bvec" + n + " bad = bvec" + n + "(uvec" + n + "(equal(rhs, " + t + "(0))) | (uvec" + n +
                    "(equal(lhs, " + t + "(-2147483647 - 1))) & uvec" + n + "(equal(rhs, " + t + "(-1)))));");
    lines.push_back("  " + t + " d = mix(rhs, " + t + "(1), bad);");
  } else {
    lines.push_back("  " + t + " d = mix(rhs, " + t + "(1u), equal(rhs, " + t + "(0u)));");
  }
  if (!modulo) {
    lines.push_back("  return (lhs / d);");
  } else if (is_signed) {
    // GLSL's % is undefined for negative operands; WGSL's truncates like the division.
    lines.push_back("  return (lhs - ((lhs / d) * d));");
  } else {
    lines.push_back("  return (lhs % d);");
  }
  lines.push_back("}");
  lines.push_back("");
  return lines;
}

}  // namespace shc
