// HLSL text checked by glslang's HLSL front end and the SPIR-V validator: compute shaders and the
// helper functions they call, and every entry point of the WGSL corpora.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

// Compiles every entry point of the generated text.
void ExpectAccepted(const HlslGenerated& generated) {
  ASSERT_TRUE(generated.ok) << generated.messages;
  ASSERT_FALSE(generated.entry_points.empty());
  for (const HlslEntryPointRecord& entry : generated.entry_points) {
    EXPECT_EQ(ValidateHlslWithGlslang(generated.text, entry.stage, entry.name), "")
        << entry.name << "\n" << generated.text;
  }
}

TEST(HlslGlslangTest, ComputeShadersAndTheirHelpersCompile) {
  const char* const shaders[] = {
      // Module-scope variables of every kind the writer declares, a structure constant in an
      // expression, short-circuit temporaries, matrix products, bitcasts, pointer parameters,
      // array results, switch and if with else-if temporaries.
      "struct S { a: f32, b: u32, c: vec2f }\n"
      "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
      "@group(0) @binding(1) var<uniform> settings: S;\n"
      "@group(1) @binding(2) var image: texture_2d<f32>;\n"
      "@group(1) @binding(3) var linear_sampler: sampler;\n"
      "var<private> state: S;\n"
      "var<private> m: mat3x3f = mat3x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0);\n"
      "var<private> v: vec3f;\n"
      "var<private> minus_zero = array(-0.0, 1.0);\n"
      "var<workgroup> shared_words: array<u32, 64>;\n"
      "var<private> flag: bool;\n"
      "fn pick(i: u32) -> S { if (i == 0u) { return S(1.0, 2u, vec2f(3.0, 4.0)); } return S(); }\n"
      "fn pair() -> array<f32, 2> { return array(1.0, 2.0); }\n"
      "fn bump(p: ptr<private, S>) { (*p).b = (*p).b + 1u; }\n"
      "fn check(x: f32) -> bool { return x > 1.0 || (x < -1.0 && flag); }\n"
      "fn classify(n: i32) -> i32 {\n"
      "  switch (n) { case 0: { return 10; } case 1, 2: { return 20; } default: { return 30; } }\n"
      "}\n"
      "fn steer(x: f32) -> u32 {\n"
      "  if (x > 5.0) { return 1u; } else if (flag || x < 0.0) { return 2u; } else { return 3u; }\n"
      "}\n"
      "@compute @workgroup_size(8, 2, 1) fn main(@builtin(global_invocation_id) id: vec3u,\n"
      "                                          @builtin(local_invocation_index) index: u32) {\n"
      "  state = pick(id.x);\n"
      "  v = m * state.c.xyx;\n"
      "  v = state.c.yxx * m;\n"
      "  bump(&state);\n"
      "  state.a = pair()[1] + minus_zero[0];\n"
      "  flag = check(state.a);\n"
      "  state.b = bitcast<u32>(state.a) + steer(state.a) + bitcast<u32>(classify(bitcast<i32>(index)));\n"
      "  shared_words[index] = state.b;\n"
      "}\n",
      // The names HLSL reserves, as the program's own.
      "struct matrix { line: f32, cbuffer: u32 }\n"
      "var<private> float4: matrix;\n"
      "var<workgroup> lerp: array<u32, 4>;\n"
      "fn asuint(x: f32) -> f32 { return x * 2.0; }\n"
      "@compute @workgroup_size(4, 1, 1) fn line(@builtin(local_invocation_index) i: u32) {\n"
      "  float4.line = asuint(float4.line);\n"
      "  lerp[i] = float4.cbuffer;\n"
      "}\n",
      // Loops of every form, locals, constructors and renamed intrinsics.
      "struct P { m: mat2x2f, k: f32 }\n"
      "var<workgroup> words: array<u32, 16>;\n"
      "var<private> flag: bool;\n"
      "@compute @workgroup_size(4) fn loops(@builtin(local_invocation_index) i: u32) {\n"
      "  var total = 0u;\n"
      "  for (var k = 0u; k < 4u; k++) { if (k == i) { continue; } total += k; }\n"
      "  for (var k = 0u; flag || k < 2u; k++) { total += 1u; if (total > 9u) { break; } }\n"
      "  var n = 0u;\n"
      "  while (n < i) { n++; }\n"
      "  while (flag && n < 8u) { n++; }\n"
      "  loop { if (n > 10u) { break; } if (n == 3u) { n += 2u; continue; } continuing { n++; break if n > 12u; } }\n"
      "  let p = P(mat2x2f(1.0, 0.0, 0.0, 1.0), mix(0.0, 1.0, fract(0.25)));\n"
      "  let v = vec3(p.k);\n"
      "  let z = vec4u();\n"
      "  words[i] = total + n + u32(v.y) + z.x + u32(p.m[1].y);\n"
      "}\n",
      // Helpers of the builtins HLSL lacks: numeric, packing, clamped sampling, a uniform load
      // between barriers, struct array writes and a continue inside a switch.
      "struct S { a: array<u32, 4> }\n"
      "@group(0) @binding(0) var image: texture_2d<f32>;\n"
      "@group(0) @binding(1) var smp: sampler;\n"
      "@group(0) @binding(2) var<storage, read_write> out: array<vec4f, 4>;\n"
      "var<workgroup> shared_count: u32;\n"
      "@compute @workgroup_size(4) fn helpers(@builtin(local_invocation_index) i: u32) {\n"
      "  let f = f32(i) * 0.75;\n"
      "  let colour = textureSampleBaseClampToEdge(image, smp, vec2f(f));\n"
      "  if (i == 0u) { shared_count = 3u; }\n"
      "  let n = workgroupUniformLoad(&shared_count);\n"
      "  var s: S;\n"
      "  for (var k = 0u; k < 4u; k++) {\n"
      "    switch (k) { case 2u: { continue; } default: { s.a[k] = k; } }\n"
      "  }\n"
      "  let m = modf(f);\n"
      "  let e = frexp(vec2f(f));\n"
      "  out[i] = colour + vec4f(degrees(f), radians(f), trunc(-f), m.fract + f32(e.exp.y) + f32(n + s.a[i])) +\n"
      "           unpack4x8unorm(pack4x8snorm(vec4f(f))) + vec4f(unpack2x16float(pack2x16float(vec2f(f))), 0.0, 0.0);\n"
      "}\n",
      // Buffer-access helpers (a uniform matrix load, storage loads and stores) come after the
      // buffers they use, though a function and a caller of a helper are declared before them.
      "fn twice(x: f32) -> f32 { return x * 2.0; }\n"
      "fn transform(p: vec4f) -> vec4f { return mvp * p; }\n"
      "@group(0) @binding(0) var<uniform> mvp: mat4x4<f32>;\n"
      "@group(0) @binding(1) var<storage, read_write> out: array<mat2x3f, 2>;\n"
      "@vertex fn vs(@location(0) p: vec4f) -> @builtin(position) vec4f { return transform(p) * twice(0.5); }\n"
      "@compute @workgroup_size(1) fn main() { out[1] = out[0]; out[0][1] = transform(vec4f(1.0)).xyz; }\n",
      // Textures and samplers in the two render stages.
      "@group(0) @binding(0) var image: texture_2d<f32>;\n"
      "@group(0) @binding(1) var smp: sampler;\n"
      "@group(0) @binding(2) var shadow: texture_depth_2d;\n"
      "@group(0) @binding(3) var cmp: sampler_comparison;\n"
      "@group(0) @binding(4) var layers: texture_2d_array<f32>;\n"
      "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
      "  let size = textureDimensions(image, 0);\n"
      "  let texel = textureLoad(image, vec2i(i32(i), 0), 0);\n"
      "  return vec4f(f32(size.x), f32(textureNumLevels(image)), texel.x, 1.0);\n"
      "}\n"
      "@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n"
      "  var colour = textureSample(image, smp, uv);\n"
      "  colour += textureSampleLevel(layers, smp, uv, 1, 0.0);\n"
      "  colour += textureGather(2, image, smp, uv);\n"
      "  let depth = textureSampleCompare(shadow, cmp, uv, 0.5);\n"
      "  return colour * depth;\n"
      "}\n",
  };
  for (const char* wgsl : shaders) {
    SCOPED_TRACE(wgsl);
    InternalErrors errors;
    ExpectAccepted(GenerateFor(wgsl));
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
  }
}

// --- The corpora ---

struct CorpusCounts {
  size_t files = 0;
  size_t accepted = 0;       // entry points glslang compiled
  size_t unchecked = 0;      // written, with what glslang's HLSL front end lacks (16-bit floats, its gaps)
  size_t refused = 0;        // files refused with an error
};

void CheckCorpus(const std::filesystem::path& dir, CorpusCounts& counts) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    Parsed parsed(wgsl::ReadFile(entry.path()), entry.path().string());
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) continue;
    SCOPED_TRACE(entry.path().string());
    ++counts.files;
    const ShaderProgram program(std::move(*parsed.builder));
    InternalErrors errors;
    HlslResult result;
    GenerateHlsl(result, program, {});
    const HlslGenerated generated = FromResult(result);
    // Written, or refused with an error: never an internal error. Until the override, external
    // texture and workgroup-count passes run, only those features are refused.
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    if (!generated.ok) {
      ASSERT_EQ(result.tag(), 2);
      EXPECT_FALSE(generated.messages.empty());
      const bool expected = generated.messages.find("override") != std::string::npos ||
                            generated.messages.find("external textures") != std::string::npos ||
                            generated.messages.find("does not support extension") != std::string::npos ||
                            generated.messages.find("num_workgroups has no HLSL semantic") != std::string::npos;
      EXPECT_TRUE(expected) << generated.messages;
      ++counts.refused;
      continue;
    }
    if (generated.text.find("float16_t") != std::string::npos) {
      ++counts.unchecked;
      continue;
    }
    for (const HlslEntryPointRecord& record : generated.entry_points) {
      const std::string verdict = ValidateHlslWithGlslang(generated.text, record.stage, record.name);
      const bool gap = IsKnownGlslangGap(verdict);
      if (gap) {
        ++counts.unchecked;
        continue;
      }
      EXPECT_EQ(verdict, "") << record.name << "\n" << generated.text;
      ++counts.accepted;
    }
  }
}

void Report(const CorpusCounts& counts) {
  std::cout << counts.files << " files: " << counts.accepted << " entry points accepted by glslang, "
            << counts.unchecked << " unchecked (f16, glslang's gaps), " << counts.refused << " refused\n";
}

// Every sample the compiler's tests hold.
TEST(HlslCorpusTest, InTreeCorpus) {
  CorpusCounts counts;
  CheckCorpus(SHC_SAMPLES_DIR, counts);
  Report(counts);
  EXPECT_GT(counts.files, 0u);
}

// Every .wgsl file of the directory named by BRONTILE_WGSL_CORPUS.
TEST(HlslCorpusTest, CallerCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  CorpusCounts counts;
  CheckCorpus(dir, counts);
  Report(counts);
}

}  // namespace
}  // namespace shc
