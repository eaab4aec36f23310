// The GLSL text writer through the back end's text route, checked with glslangValidator, and the
// override and buffer-block passes it relies on.

#include "shader_compiler/glsl/glsl_writer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/glsl/tests/glslang_check.h"
#include "shader_compiler/transforms/buffer_block_wrapping.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

// Turns small WGSL programs into GLSL and compares the result with expected text, then has
// glslangValidator accept that text as a real shader. The helpers here join messages and run the
// whole text route, so that a test sees a single string, either the GLSL or a marked failure. The
// corpus tests send entry points through both the text and the IR route, adding to counters that
// the caller owns. The pass tests at the end run one transform alone and look at the WGSL printed
// from its result, because the writer expects overrides to be replaced and buffers to be wrapped
// already.
std::string Messages(const GlslResult& result) {
  std::string out;
  // The diagnostics pointer can be null, in which case the text stays empty and a failure reads
  // just "FAILED: ".
  if (const DiagnosticList* list = result.diagnostics()) {
    for (const Diagnostic& d : list->diagnostics()) out += d.message + "\n";
  }
  return out;
}

// The text route's GLSL for one entry point (the first when empty); failures give their messages
// after "FAILED: ".
std::string Text(const std::string& wgsl, const GlslVersion& version = kEs310, const std::string& entry = {}) {
  PassInput input(wgsl);
  GlslOptions options;
  options.version = version;
  GlslResult result;
  GenerateGlsl(result, *input.program, options, GlslPreparationInputs{entry});
  // Tag 1 marks success, and only then is value() read. The failure prefix is what the table test
  // looks for before it validates, so the two must keep the same word.
  if (result.tag() != 1) return "FAILED: " + Messages(result);
  return result.value()->glsl;
}

// Tells the stage from the generated text alone: a compute shader has a local size line. An empty
// answer means not compute, which the table test takes as a fragment shader, so a vertex shader
// needs its own validation call.
std::string StageSuffixOf(const std::string& text) {
  if (text.find("layout(local_size_x") != std::string::npos) return "comp";
  return "";
}

// --- Every entry point of a corpus through both routes ---

struct RouteCounts {
  // Counts go up once per entry point and GLSL version, so a file with one entry point adds 2 to
  // each route's total of accepted and refused.
  size_t accepted = 0;
  size_t refused = 0;
};

// The counters are added to and not reset, so that several directories can share one total. The
// function returns void because a failing ASSERT inside it needs that; such a failure leaves this
// function, not the calling test.
void WriteCorpus(const std::filesystem::path& dir, RouteCounts& text_route, RouteCounts& ir_route) {
  // This form of the iterator throws when the directory does not exist, so a wrong corpus path
  // fails the test and does not pass as an empty corpus.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file() || file.path().extension() != ".wgsl") continue;
    Parsed parsed(wgsl::ReadFile(file.path()), file.path().string());
    // A file with any parse diagnostic, or one that does not resolve, is left out of both counts.
    // Resolution is tried only after a parse without diagnostics.
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) continue;
    // The builder is moved into the program, so `parsed` must not be used for building after this.
    // The one const program then serves all entry points, versions and routes of the file.
    const ShaderProgram program(std::move(*parsed.builder));
    for (const AstFunction* function : program.Module().functions()) {
      // Only entry points have a stage; the later dereferences of Stage() depend on this check.
      if (!function->Stage()) continue;
      const std::string entry(SymbolName(function->name()->symbol()));
      for (const GlslVersion& version : {kEs310, kDesktop450}) {
        SCOPED_TRACE(file.path().string() + " " + entry + (version.standard == 1 ? " es" : " desktop"));
        {
          // The collector belongs to this block, so it is gone before the IR route runs below and
          // covers the text route alone.
          InternalErrors errors;
          GlslOptions options;
          options.version = version;
          // OpenGL ES has no level or sample queries: the back end reads them from a buffer there.
          options.texture_queries_from_uniform = version.standard == 1;
          options.texture_query_binding = {7, 0};
          GlslResult result;
          GenerateGlsl(result, program, options, GlslPreparationInputs{entry});
          // The streamed message is evaluated only when the expectation fails, so messages()[0] is
          // not reached on an empty list.
          EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
          if (result.tag() == 1) {
            ++text_route.accepted;
            // The validator's answer is empty on acceptance. Comparing it with "" makes its
            // complaint part of the failure output, next to the shader that caused it.
            EXPECT_EQ(ValidateWithGlslang(result.value()->glsl, *function->Stage()), "") << result.value()->glsl;
          } else {
            ++text_route.refused;
            // Guards the dereferences that follow. When it fails, the rest of the corpus is not
            // visited.
            ASSERT_NE(result.diagnostics(), nullptr);
            EXPECT_FALSE(result.diagnostics()->empty());
            for (const Diagnostic& d : result.diagnostics()->diagnostics()) {
              // A refusal is an allowed outcome as long as it is an ordinary error; an internal
              // compiler error means the back end broke on valid input.
              EXPECT_NE(d.severity, DiagnosticSeverity::kInternalCompilerError) << d.message;
            }
          }
        }
        // Generate builds its own options, so the texture query settings above do not reach the IR
        // route.
        const Generated ir = Generate(program, entry, version);
        if (ir.ok) {
          ++ir_route.accepted;
          EXPECT_EQ(ValidateWithGlslang(ir.text, *function->Stage()), "") << ir.text;
        } else {
          ++ir_route.refused;
          // Refusals are recognised by their wording. A new or reworded refusal in the IR route
          // fails here until IsIrRouteRefusal knows its text.
          EXPECT_TRUE(IsIrRouteRefusal(ir.text)) << ir.text;
        }
      }
    }
  }
}

// Prints the totals without judging them. The in-tree test sets its own bound on them, while the
// external one accepts any ratio.
void ReportCounts(const char* corpus, const RouteCounts& text_route, const RouteCounts& ir_route) {
  std::cout << corpus << ": text route " << text_route.accepted << " accepted, " << text_route.refused
            << " refused; IR route " << ir_route.accepted << " accepted, " << ir_route.refused << " refused\n";
}

// Both directories add to the same totals, so the bound at the end holds for them together and not
// for each one.
TEST(GlslWriterCorpusTest, InTreeCorpora) {
  RouteCounts text_route;
  RouteCounts ir_route;
  WriteCorpus(SHC_WGSL_CORPUS_DIR, text_route, ir_route);
  WriteCorpus(SHC_GLSL_WRITER_CORPUS_DIR, text_route, ir_route);
  ReportCounts("in-tree corpora", text_route, ir_route);
  // The comparison is strict, so it also fails when nothing was found at all: 0 is not greater
  // than 0.
  EXPECT_GT(text_route.accepted, text_route.refused);
}

// Runs only when the environment names a corpus. The checks on each shader are the same as for the
// in-tree files, but no share of accepted shaders is required.
TEST(GlslWriterCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  // The null test comes before the dereference, and an empty value counts as unset. GTEST_SKIP
  // returns from the test, so nothing below runs with a null path.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  RouteCounts text_route;
  RouteCounts ir_route;
  WriteCorpus(dir, text_route, ir_route);
  ReportCounts(dir, text_route, ir_route);
}

// --- Exact text ---

struct TextCase {
  const char* name;
  const char* wgsl;
  GlslVersion version;
  // Fragments that must each occur in the output. They are looked up one by one, so their order
  // here says nothing about their order in the shader; where order or indentation matters, one
  // fragment spans several lines.
  std::vector<const char*> present;
  // Fragments that must not occur, such as a precision line in desktop GLSL or the name of a
  // helper that should not have been made.
  std::vector<const char*> absent;
};

constexpr GlslVersion kEs = kEs310;
constexpr GlslVersion kGl = kDesktop450;

// Each row goes through the whole text route, so the effects of the passes show: a buffer `o` of a
// plain type is read as `o.inner`, while a struct used only as a buffer keeps direct members, as
// in `s.data`. Helpers are shared per type: two scalar calls and one vec3 call of degrees give
// hule_degrees and hule_degrees_1, and hule_degrees_2 in the absent list would mean a third was
// made. A constant shift amount of 2u stays as it is, while a variable one gets `& 31u`.
const TextCase kTextCases[] = {
    {"compute layout line", "@compute @workgroup_size(8, 1, 1) fn cs() {}", kEs,
     {"\nlayout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;\nvoid main() {\n  cs();\n  return;\n}\n"},
     {"precision"}},
    {"atomics", "var<workgroup> a : atomic<u32>;\nvar<workgroup> counter : atomic<i32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  atomicSub(&a, 1u);\n  let x = atomicLoad(&a);\n"
     "  let y = atomicLoad(&counter);\n  atomicStore(&counter, y + i32(x));\n}",
     kEs, {"atomicAdd(a, -(1u));", "uint x = atomicOr(a, 0u);", "int y = atomicOr(counter, 0);",
           "atomicExchange(counter, (y + int(x)));"}, {}},
    {"array texture dimensions", "@group(0) @binding(0) var t : texture_2d_array<f32>;\n"
     "@group(0) @binding(1) var<storage, read_write> o : vec2<u32>;\n"
     "@compute @workgroup_size(1) fn main() { o = textureDimensions(t); }",
     kEs, {"o.inner = uvec2(textureSize(t, 0).xy);"}, {}},
    {"fine derivative on ES", "@fragment fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
     "  return vec4<f32>(dpdxFine(v));\n}", kEs, {"dFdx(v)", "#version 310 es\nprecision highp float;\nprecision highp int;\n"},
     {"dFdxFine"}},
    {"fine derivative on desktop", "@fragment fn main(@location(0) v : f32) -> @location(0) vec4<f32> {\n"
     "  return vec4<f32>(dpdxFine(v));\n}", kGl, {"#version 450\n", "dFdxFine(v)"}, {"precision"}},
    {"one degrees helper per type", "@group(0) @binding(0) var<storage, read_write> o : vec3<f32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  let a = degrees(o.x);\n  let b = degrees(o.y);\n"
     "  o = degrees(o) + vec3<f32>(a + b);\n}",
     kEs, {"float hule_degrees(float param_0) {\n  return (param_0 * 57.29577951308232286465f);\n}\n",
           "vec3 hule_degrees_1(vec3 param_0) {", "float a = hule_degrees(o.inner.x);",
           "float b = hule_degrees(o.inner.y);"}, {"hule_degrees_2"}},
    {"value shortcuts", "@group(0) @binding(0) var<storage, read_write> o : u32;\n"
     "@compute @workgroup_size(1) fn main() {\n  let u = o;\n  let b = u > 3u;\n"
     "  o = abs(u) + select(0u, 1u, any(b)) + bitcast<u32>(bitcast<f32>(u)) + u32(bitcast<i32>(u));\n}",
     kEs, {"o.inner = (((u + (b ? 1u : 0u)) + floatBitsToUint(uintBitsToFloat(u))) + uint(int(u)));"},
     {"abs(u)", "any(b)"}},
    {"float modulo helpers", "@group(0) @binding(0) var<storage, read_write> o : vec3<f32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  let a = o.x % o.y;\n  let b = o.y % o.z;\n  o = o % o + vec3<f32>(a + b);\n}",
     kEs, {"float hule_float_modulo(float lhs, float rhs) {\n  return (lhs - (rhs * trunc((lhs / rhs))));\n}",
           "vec3 hule_float_modulo_1(vec3 lhs, vec3 rhs) {"}, {"hule_float_modulo_2"}},
    {"else-if temporaries stay in their else",
     "@group(0) @binding(0) var<storage, read_write> o : i32;\nfn f() -> bool { o = o + 1; return true; }\n"
     "@compute @workgroup_size(1) fn main() {\n  if (o == 0) { o = 1; } else if (o == 2 && f()) { o = 3; } else { o = 4; }\n}",
     kEs, {"  if ((o.inner == 0)) {\n    o.inner = 1;\n  } else {\n    bool hule_symbol = (o.inner == 2);\n"
           "    if (hule_symbol) {\n      hule_symbol = f();\n    }\n    if (hule_symbol) {\n      o.inner = 3;\n"
           "    } else {\n      o.inner = 4;\n    }\n  }\n"}, {}},
    {"one-line for", "@group(0) @binding(0) var<storage, read_write> o : i32;\n"
     "@compute @workgroup_size(1) fn main() {\n  var x : f32;\n  for (var i = 0; i < 4; i++) {\n"
     "    if (i == 1) { continue; }\n    o += i;\n  }\n  o += i32(x);\n}",
     kEs, {"  float x = 0.0f;\n  {\n    for (int i = 0; (i < 4); i = (i + 1)) {\n      if ((i == 1)) {\n"
           "        continue;\n      }\n      o.inner = (o.inner + i);\n    }\n  }\n"}, {}},
    {"module-scope declarations",
     "struct S { a : f32, data : array<u32> }\nstruct Params { v : vec4<f32> }\nconst k = 3;\n"
     "var<private> p : vec4<f32>;\n@group(0) @binding(3) var<storage, read_write> s : S;\n"
     "@group(0) @binding(1) var<uniform> u1 : Params;\n@group(1) @binding(2) var<uniform> u2 : Params;\n"
     "@fragment fn main() -> @location(0) vec4<f32> {\n  s.data[0] = u32(k);\n  return p + u1.v + u2.v;\n}",
     kGl, {"vec4 p = vec4(0.0f, 0.0f, 0.0f, 0.0f);\n", "layout(binding = 3, std430) buffer S_ssbo {\n  float a;\n  uint data[];\n} s;\n",
           "layout(binding = 1, std140) uniform Params_ubo {\n  vec4 v;\n} u1;\n",
           "layout(binding = 2, std140) uniform Params_ubo_1 {\n  vec4 v;\n} u2;\n"},
     {"struct S {", "struct Params {", "k =", "precision"}},
    {"compare at level 0", "@group(0) @binding(0) var d2 : texture_depth_2d;\n"
     "@group(0) @binding(1) var da : texture_depth_2d_array;\n@group(0) @binding(2) var dc : texture_depth_cube;\n"
     "@group(0) @binding(3) var cmp : sampler_comparison;\n@group(0) @binding(4) var<storage, read_write> o : vec4<f32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  let uv = o.xy;\n"
     "  o = vec4<f32>(textureSampleCompareLevel(d2, cmp, uv, 0.5, vec2<i32>(1, 0)),\n"
     "                textureSampleCompareLevel(da, cmp, uv, 1u, 0.5, vec2<i32>(0, 1)),\n"
     "                textureSampleCompareLevel(dc, cmp, vec3<f32>(uv, 1.0), 0.5), 0.0);\n}",
     kEs, {"textureLodOffset(d2_cmp, vec3(uv, 0.5f), 0.0f, ivec2(1, 0))",
           "textureGradOffset(da_cmp, vec4(uv, float(1u), 0.5f), vec2(0.0f), vec2(0.0f), ivec2(0, 1))",
           "textureGrad(dc_cmp, vec4(vec3(uv, 1.0f), 0.5f), vec3(0.0f), vec3(0.0f))"}, {}},
    {"cube arrays on ES 3.10: through the extension that declares them",
     "@group(0) @binding(0) var t : texture_cube_array<f32>;\n@group(0) @binding(1) var s : sampler;\n"
     "@fragment fn main(@location(0) d : vec3<f32>) -> @location(0) vec4<f32> {\n"
     "  return textureSample(t, s, d, 1) + textureSampleLevel(t, s, d, 2, 0.0);\n}",
     kEs, {"#version 310 es\n#extension GL_EXT_texture_cube_map_array : require\n", "uniform highp samplerCubeArray t_s;"}, {}},
    {"cube arrays on desktop GLSL: no extension",
     "@group(0) @binding(0) var t : texture_cube_array<f32>;\n@group(0) @binding(1) var s : sampler;\n"
     "@fragment fn main(@location(0) d : vec3<f32>) -> @location(0) vec4<f32> {\n  return textureSample(t, s, d, 1);\n}",
     kGl, {"samplerCubeArray t_s;"}, {"#extension"}},
    {"shift amounts", "@group(0) @binding(0) var<storage, read_write> o : vec2<u32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  o = vec2<u32>(o.x << 2u, o.y >> o.x);\n  o.x <<= o.y;\n}",
     kEs, {"uvec2((o.inner.x << 2u), (o.inner.y >> (o.inner.x & 31u)))", "o.inner.x = (o.inner.x << (o.inner.y & 31u));"}, {}},
    {"integer division", "@group(0) @binding(0) var<storage, read_write> o : vec2<i32>;\n"
     "@compute @workgroup_size(1) fn main() {\n  o = o / vec2<i32>(o.x) + vec2<i32>(o.x % o.y);\n}",
     kEs, {"ivec2 hule_div_ivec2(ivec2 lhs, ivec2 rhs) {", "int hule_mod_int(int lhs, int rhs) {",
           "hule_div_ivec2(o.inner, ivec2(o.inner.x))"}, {" / ivec2(o"}},
};

TEST(GlslWriterTextTest, Table) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    // A new collector for each row keeps an internal error from being reported against later rows.
    InternalErrors errors;
    std::string text = Text(c.wgsl, c.version);
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    for (const char* part : c.present) EXPECT_TRUE(Contains(text, part));
    for (const char* part : c.absent) EXPECT_TRUE(Lacks(text, part));
    const std::string suffix = StageSuffixOf(text);
    // Failed output is a message and not a shader, so it is not sent to the validator. The row
    // still fails, because its present fragments are missing from the message.
    if (text.rfind("FAILED", 0) != 0) {
      const PipelineStage stage = suffix == "comp" ? PipelineStage::kCompute : PipelineStage::kFragment;
      EXPECT_EQ(ValidateWithGlslang(text, stage), "") << text;
    }
  }
}

// Compares a complete output for equality, which fixes the empty lines and the order of parts that
// the fragment checks of the table leave open.
TEST(GlslWriterTextTest, EntryPointReturnAndModuleWithoutHelpers) {
  // No helpers: the declarations follow the empty line after the version line at once.
  // An entry point whose body ends in a return gets no second one.
  EXPECT_EQ(Text("@compute @workgroup_size(2, 3, 4) fn cs() { return; }"),
            "#version 310 es\n\nvoid cs() {\n  return;\n}\n\n"
            "layout(local_size_x = 2, local_size_y = 3, local_size_z = 4) in;\nvoid main() {\n  cs();\n  return;\n}\n");
  // Helpers come after one empty line, before the declarations' empty line.
  const std::string helped = Text(
      "@group(0) @binding(0) var<storage, read_write> o : f32;\n@compute @workgroup_size(1) fn main() { o = o % 2.0; }");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // helper must directly follow the version line and its one empty line.
  EXPECT_EQ(helped.rfind("#version 310 es\n\nfloat hule_float_modulo(float lhs, float rhs) {", 0), 0u) << helped;
  // A vertex entry point starts by setting the point size.
  const std::string vertex = Text("@vertex fn main() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }");
  EXPECT_TRUE(Contains(vertex, "void main() {\n  gl_PointSize = 1.0;\n"));
  // The stage is given outright, since StageSuffixOf does not recognise vertex shaders.
  EXPECT_EQ(ValidateWithGlslang(vertex, PipelineStage::kVertex), "") << vertex;
}

// Unsupported input must end in an error that names the cause, with no internal error raised on
// the way.
TEST(GlslWriterTextTest, RefusalsArePlainErrors) {
  struct Refusal {
    const char* wgsl;
    // Part of the expected message; the surrounding words are free to change.
    const char* message;
  };
  const Refusal refusals[] = {
      {"@group(0) @binding(0) var t : texture_external;\n@group(0) @binding(1) var<storage, read_write> o : u32;\n"
       "@compute @workgroup_size(1) fn main() { o = textureDimensions(t).x; }",
       "no new binding points were given for the external texture at (0,0)"},
      {"override n : u32;\n@compute @workgroup_size(1) fn main() { _ = n; }", "neither an initializer nor a value"},
      {"@group(0) @binding(0) var<storage, read_write> o : u32;\n"
       "@compute @workgroup_size(1) fn main() { o = pack4xU8(vec4<u32>(o)); }",
       "'pack4xU8' is not supported"},
      // GLSL ES has no offset form of the implicit-level lookup for 2-d array shadow samplers.
      {"@group(0) @binding(0) var da : texture_depth_2d_array;\n@group(0) @binding(1) var cmp : sampler_comparison;\n"
       "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
       "  return vec4<f32>(textureSampleCompare(da, cmp, uv, 1, 0.5, vec2<i32>(1, 1)));\n}",
       "textureSampleCompare with an offset on a depth 2-d array texture has no OpenGL ES form"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.wgsl);
    InternalErrors errors;
    // No version is passed, so the shaders are written for ES 3.10, which the last row depends on.
    EXPECT_TRUE(Contains(Text(r.wgsl), r.message));
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
  }
}

TEST(GlslWriterTextTest, StorageTextureTypes) {
  // The validator refuses read-write storage textures without an extension, so the type is spelled
  // directly: outside the single-channel 32-bit formats it is an error naming the format.
  struct Case {
    TexelFormat format;
    Access access;
    // Null in the rows that expect an error, just as `error` is null in the rows that expect a
    // spelling. The loop picks its checks by `error`.
    const char* spelled;
    const char* error;
  };
  // The same format appears with different access: rgba8unorm is fine as write-only and refused as
  // read-write, so the error comes from the pair and not from the format alone.
  const Case cases[] = {
      {TexelFormat::kR32Uint, Access::kReadWrite, "uniform highp uimage2D", nullptr},
      {TexelFormat::kR32Float, Access::kReadWrite, "uniform highp image2D", nullptr},
      {TexelFormat::kR32Sint, Access::kRead, "uniform highp readonly iimage2D", nullptr},
      {TexelFormat::kRgba8Unorm, Access::kWrite, "uniform highp writeonly image2D", nullptr},
      {TexelFormat::kRgba8Unorm, Access::kReadWrite, nullptr, "format 'rgba8unorm'"},
      {TexelFormat::kRgba32Float, Access::kReadWrite, nullptr, "format 'rgba32float'"},
  };
  // The program is there because a writer needs one; the texture types under test are built by
  // hand and do not occur in it.
  PassInput input("@compute @workgroup_size(1) fn main() {}");
  for (const Case& c : cases) {
    SCOPED_TRACE(TexelFormatName(c.format));
    // A new writer per case, since its diagnostics are read after each call and an earlier error
    // would otherwise show up in the next case.
    GlslWriter writer(*input.program, kEs310);
    const StorageTextureType texture(TextureDimension::k2d, c.format, c.access);
    const std::string spelled = writer.Type(&texture, AddressSpace::kHandle, c.access);
    const std::string messages = FormatDiagnostics(writer.Diagnostics());
    if (c.error) {
      EXPECT_TRUE(Contains(messages, std::string("read-write storage texture of ") + c.error));
    } else {
      EXPECT_EQ(spelled, c.spelled);
      EXPECT_EQ(messages, "");
    }
  }
  // The other texture kinds.
  GlslWriter writer(*input.program, kEs310);
  // The texture types hold pointers to these element types, so the elements are declared first and
  // outlive them.
  F32Type f32;
  I32Type i32;
  const SampledTextureType array(TextureDimension::k2dArray, &f32);
  const SampledTextureType volume(TextureDimension::k3d, &i32);
  const DepthTextureType depth(TextureDimension::k2d);
  const DepthMultisampledTextureType depth_ms(TextureDimension::k2d);
  // Called without the handle address space, Type gives no leading `uniform`, unlike the storage
  // cases above. The element type picks the prefix: none for f32, `i` for i32.
  EXPECT_EQ(writer.Type(&array), "highp sampler2DArray");
  EXPECT_EQ(writer.Type(&volume), "highp isampler3D");
  // A plain depth texture becomes a shadow sampler, while the multisampled one below gets the
  // ordinary sampler2DMS.
  EXPECT_EQ(writer.Type(&depth), "highp sampler2DShadow");
  EXPECT_EQ(writer.Type(&depth_ms), "highp sampler2DMS");
}

TEST(GlslWriterTextTest, UniformMatricesWithTwoRowsAreRefused) {
  // std140 would place their columns 16 bytes apart, WGSL 8. The preparation stores them as columns;
  // the writer alone refuses them.
  PassInput input("struct U { m : mat2x2<f32> }\n@group(0) @binding(0) var<uniform> u : U;\n"
                  "@group(0) @binding(1) var<storage, read_write> o : f32;\n"
                  "@compute @workgroup_size(1) fn cs() { o = u.m[0][0]; }\n");
  // Calls the writer directly, without the preparation, so the matrix is still in the uniform
  // struct and must be refused.
  const GlslTextWriterResult written = GenerateGlslText(*input.program, kEs310);
  ASSERT_FALSE(written.ok);
  EXPECT_TRUE(Contains(FormatDiagnostics(written.diagnostics), "two rows in a uniform buffer"));
  GlslResult result;
  // The same program through the whole route succeeds, because the matrix is split before the
  // writer sees it.
  GenerateGlsl(result, *input.program, GlslOptions{}, GlslPreparationInputs{});
  ASSERT_EQ(result.tag(), 1) << FormatDiagnostics(*result.diagnostics());
  // Column 0 of `m` is now the member `m_0`, so `u.m[0][0]` turns into that member indexed by the
  // row.
  EXPECT_TRUE(Contains(result.value()->glsl, "u.m_0[0u]"));
}

// --- Override substitution ---

struct OverrideCase {
  const char* type;
  // Configured values arrive as doubles whatever the override's type, which is why each type needs
  // its own conversion and range check.
  double value;
  const char* literal;  // the const's initializer as WGSL prints it, or the error's words
  // Chooses how `literal` is read: as the expected initializer when false, as part of the error
  // when true.
  bool error;
};

TEST(OverrideToConstantTest, ConfiguredValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Integers are cut toward zero: 2.7 gives 2 and -1.5 gives -1. For bool only zero is false, so
  // NaN and -3.0 are true. The range rows sit at the edges: 4294967295 is the largest u32 and
  // passes, 2147483648 is one above the largest i32 and fails, and 70000 is beyond the largest
  // f16, 65504.
  const OverrideCase cases[] = {
      {"i32", 2.7, "2i", false},        {"u32", 2.7, "2u", false},
      {"i32", -1.5, "-1i", false},      {"bool", 0.0, "false", false},
      {"bool", nan, "true", false},     {"bool", -3.0, "true", false},
      {"f32", 0.5, "0.5f", false},      {"u32", 4294967295.0, "4294967295u", false},
      {"i32", nan, "not a finite number", true},
      {"u32", -1.0, "outside the range of u32", true},
      {"i32", 2147483648.0, "outside the range of i32", true},
      {"f32", inf, "not a finite number", true},
      {"f16", 70000.0, "outside the range of f16", true},
  };
  for (const OverrideCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
    // WGSL allows the f16 type only after this directive; the other types are tested without it.
    const std::string enable = std::string(c.type) == "f16" ? "enable f16;\n" : "";
    PassInput input(enable + "@id(3) override o : " + c.type +
                    ";\n@compute @workgroup_size(1) fn main() { _ = o; }\n");
    // The key 3 must match the @id(3) in the source, as values are found by id and not by name.
    input.inputs.Emplace<OverrideValueMap>(std::unordered_map<uint16_t, double>{{3, c.value}});
    TransformResult result = OverrideToConstant().Apply(*input.program, input.inputs, input.outputs);
    // A rejected value does not count as a skip: the transform still returns a program, but an
    // invalid one whose diagnostics hold the error.
    ASSERT_FALSE(result.skipped());
    if (c.error) {
      EXPECT_FALSE(result.program().IsValid());
      EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()), c.literal));
    } else {
      ASSERT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics());
      EXPECT_TRUE(Contains(wgsl::GenerateWgsl(result.program()).wgsl,
                           std::string("const o : ") + c.type + " = " + c.literal + ";"));
    }
  }
}

// Covers both sources of a value: `h` takes the configured one through id 0, while `w` has none
// configured and falls back to its initializer.
TEST(OverrideToConstantTest, F16IsQuantisedAndInitializersServeWithoutValue) {
  PassInput input("enable f16;\n@id(0) override h : f16;\noverride w : u32 = 4u;\n"
                  "@compute @workgroup_size(w) fn main() { _ = h; }\n");
  input.inputs.Emplace<OverrideValueMap>(std::unordered_map<uint16_t, double>{{0, 0.1}});
  TransformResult result = input.Run(OverrideToConstant());
  ASSERT_FALSE(result.skipped());
  const AstConst* h = nullptr;
  for (const AstVariable* v : result.program().Module().global_variables()) {
    // No override may be left at module scope after the pass, whichever source its value came
    // from.
    EXPECT_FALSE(IsExactClass<AstOverride>(v));
    if (SymbolName(v->name()->symbol()) == "h") h = CastTo<AstConst>(v);
  }
  ASSERT_NE(h, nullptr);
  const auto* literal = CastTo<AstFloatLiteral>(h->initializer());
  ASSERT_NE(literal, nullptr);
  // 0.1 has no exact f16 form; the nearest one is 0.0999755859375, and the literal must hold that
  // value.
  EXPECT_EQ(literal->value(), static_cast<double>(RoundToF16(0.1f)));
  // Shows that rounding took place: a literal that kept the f32 value would differ from the f16
  // one and be caught here.
  EXPECT_NE(literal->value(), static_cast<double>(0.1f));
  EXPECT_EQ(literal->suffix(), FloatSuffix::kH);
  EXPECT_TRUE(Contains(wgsl::GenerateWgsl(result.program()).wgsl, "const w : u32 = 4u;"));
  // Through the whole text route the workgroup size is the initializer's.
  EXPECT_TRUE(Contains(Text("override w : u32 = 4u;\n@compute @workgroup_size(w) fn main() {}\n"),
                       "layout(local_size_x = 4, local_size_y = 1, local_size_z = 1) in;"));
  PassInput none("override n : i32;\n@compute @workgroup_size(1) fn main() { _ = n; }\n");
  // With neither a configured value nor an initializer there is nothing to substitute, so the pass
  // runs and reports the override by name.
  TransformResult missing = OverrideToConstant().Apply(*none.program, none.inputs, none.outputs);
  ASSERT_FALSE(missing.skipped());
  EXPECT_TRUE(Contains(FormatDiagnostics(missing.program().Diagnostics()),
                       "override 'n' has neither an initializer nor a value"));
  PassInput plain("@compute @workgroup_size(1) fn main() {}\n");
  // A module without overrides is left alone and reported as skipped.
  EXPECT_TRUE(plain.Run(OverrideToConstant()).skipped());
}

// --- Buffer blocks ---

TEST(BufferBlockWrappingTest, MarksOrWraps) {
  // The program sets up each case at once: S used only by buffers, T used by a buffer and also by
  // plain variables, a user struct that already has the name f_block, and two buffers of the same
  // array type.
  PassInput input(
      "struct S { a : f32 }\nstruct T { b : u32 }\n"
      "@group(0) @binding(0) var<storage, read_write> s1 : S;\n@group(0) @binding(1) var<storage, read> s2 : S;\n"
      "@group(0) @binding(2) var<uniform> f : f32;\nstruct f_block { x : u32 }\n"
      "@group(0) @binding(3) var<storage, read_write> r1 : array<u32>;\n"
      "@group(0) @binding(4) var<storage, read_write> r2 : array<u32>;\n"
      "@group(0) @binding(5) var<uniform> t : T;\nvar<private> p : T;\nvar<workgroup> w : f32;\n"
      "@compute @workgroup_size(1) fn main() {\n  var l : T = t;\n  s1.a = f + s2.a + f32(p.b) + w;\n"
      "  r1[0] = r2[1] + l.b;\n}\n");
  // The four marks expected below belong to S, f_block_1, r1_block and t_block. T and the user's
  // f_block get none.
  const std::string text = input.Wgsl(BufferBlockWrapping());
  // S is only ever a buffer: one mark for both its buffers. T is also a value: wrapped.
  EXPECT_EQ(CountOf(text, "@internal(buffer_block)"), 4u) << text;
  EXPECT_TRUE(Contains(text, "@internal(buffer_block)\nstruct S {"));
  EXPECT_TRUE(Contains(text, "struct T {\n  b : u32,\n}"));
  // The wrapper is named after its variable, but f_block is taken by the user's struct, so it gets
  // the suffix _1.
  EXPECT_TRUE(Contains(text, "struct f_block_1 {\n  inner : f32,\n}\n\n@group(0) @binding(2) var<uniform> f : f_block_1;"));
  EXPECT_TRUE(Contains(text, "struct r1_block {\n  inner : array<u32>,\n}\n\n@group(0) @binding(3)"));
  // r2 has the same store type as r1, so it reuses r1_block instead of getting a wrapper of its
  // own.
  EXPECT_TRUE(Contains(text, "var<storage, read_write> r2 : r1_block;"));
  EXPECT_TRUE(Contains(text, "var<uniform> t : t_block;"));
  // The local keeps the type T, so a read of the whole buffer must go through `inner`; without it
  // the types would not match.
  EXPECT_TRUE(Contains(text, "var l : T = t.inner;"));
  EXPECT_TRUE(Contains(text, "s1.a = (f.inner + s2.a + f32(p.b) + w);"));
  EXPECT_TRUE(Contains(text, "r1.inner[0] = (r2.inner[1] + l.b);"));
  // Private and workgroup variables are not buffers, so neither their types nor their uses change.
  EXPECT_TRUE(Contains(text, "var<private> p : T;"));
  EXPECT_TRUE(Contains(text, "var<workgroup> w : f32;"));
  PassInput plain("var<private> p : f32;\n@compute @workgroup_size(1) fn main() { p = 1.0; }\n");
  // With no buffer in the module the pass has nothing to do, and the test support prints this word
  // in place of WGSL.
  EXPECT_EQ(plain.Wgsl(BufferBlockWrapping()), "<skipped>");
}

}  // namespace
}  // namespace shc
