// GLSL through the intermediate representation, checked by glslangValidator for OpenGL ES 3.10
// and desktop GLSL 4.50, with the refusals of the route.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/glsl/tests/glslang_check.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

// A file parsed and, when it parsed, resolved; no expectations on the outcome.
struct Resolved {
  // The source file sits behind a unique_ptr, so its address stays the same if a Resolved is
  // moved. It is declared before the program, so the program is destroyed first and the text it
  // was parsed from last.
  explicit Resolved(const std::string& text) : file(std::make_unique<SourceFile>("corpus.wgsl", text)) {
    wgsl::WgslParser parser(wgsl::Lex(*file));
    parser.ParseModule();
    ProgramBuilder builder = parser.TakeBuilder();
    // Names are resolved only when parsing reported no errors. The program is built from the
    // builder either way, so a caller has something to ask IsValid() even after a parse error.
    if (!builder.Diagnostics().ContainsErrors()) ResolveProgram(builder);
    program = std::make_unique<ShaderProgram>(std::move(builder));
  }
  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ShaderProgram> program;
};

// The stage is written by hand and must match the entry point in the source: the validator is told
// this value, and nothing here derives it from the text.
struct ShaderCase {
  const char* name;
  const char* source;
  PipelineStage stage;
};

// Each source holds exactly one entry point, because the test below passes an empty entry-point
// name. Each must also be expressible in both GLSL versions, so a feature that one of them lacks,
// such as f16 or sample_index, belongs in the separate tests further down.
const ShaderCase kShaders[] = {
    {"compute with storage, uniform, workgroup and atomics",
     "struct Params { scale : f32, count : u32, offset : vec2<f32> }\n"
     "struct Data { values : array<f32> }\n"
     "@group(0) @binding(0) var<uniform> params : Params;\n"
     "@group(0) @binding(1) var<storage, read_write> data : Data;\n"
     "@group(0) @binding(2) var<storage, read_write> counter : atomic<u32>;\n"
     "var<workgroup> tile : array<f32, 64>;\n"
     "var<workgroup> hits : atomic<i32>;\n"
     "fn scaled(x : f32, k : ptr<function, f32>) -> f32 { *k = *k + 1.0; return x * params.scale; }\n"
     "@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) gid : vec3<u32>,\n"
     "                                     @builtin(local_invocation_index) li : u32) {\n"
     "  var k = 0.0;\n"
     "  tile[li] = scaled(data.values[gid.x % arrayLength(&data.values)], &k);\n"
     "  workgroupBarrier();\n"
     "  storageBarrier();\n"
     "  if (gid.x >= params.count || gid.x >= arrayLength(&data.values)) { return; }\n"
     "  var sum = 0.0;\n"
     "  for (var i = 0u; i < 64u; i++) {\n"
     "    if (i == li) { continue; }\n"
     "    switch (i % 4u) { case 0u, 1u: { sum += tile[i]; } case 3u: { break; } default: { sum -= 1.0; } }\n"
     "  }\n"
     "  loop { k += 1.0; if (k > 4.0) { break; } continuing { sum = sum * 0.5; break if sum < 0.01; } }\n"
     "  data.values[gid.x] = select(sum, -sum, sum > 10.0) + k + params.offset.y;\n"
     "  atomicAdd(&counter, 1u);\n"
     "  atomicMax(&hits, i32(li));\n"
     "}\n",
     PipelineStage::kCompute},
    {"compute with matrices, bit operations and short circuits",
     "struct M { m : mat4x4<f32>, v : array<vec4<f32>, 4> }\n"
     "@group(1) @binding(3) var<storage, read> input : M;\n"
     "@group(1) @binding(4) var<storage, read_write> output : array<u32>;\n"
     "var<private> seed : u32 = 7u;\n"
     "fn mixbits(x : u32) -> u32 { return (x ^ (x >> 3u)) * 0x9e37u + countOneBits(x) + reverseBits(x); }\n"
     "@compute @workgroup_size(8, 8) fn main(@builtin(global_invocation_id) id : vec3<u32>) {\n"
     "  let p = input.m * input.v[id.x % 4u];\n"
     "  let ok = p.x > 0.0 && (p.y < 1.0 || p.z == 0.5);\n"
     "  var bits = bitcast<u32>(p.w) & ~seed;\n"
     "  bits |= u32(ok) << 2u;\n"
     "  let t = transpose(mat2x2<f32>(1.0, 2.0, 3.0, 4.0));\n"
     "  output[id.y * 8u + id.x] = mixbits(bits) + u32(t[0].y) + extractBits(bits, 1u, 4u);\n"
     "}\n",
     PipelineStage::kCompute},
    {"vertex with struct output and builtins",
     "struct Out { @builtin(position) position : vec4<f32>, @location(0) color : vec3<f32>, @location(1) @interpolate(flat) id : u32 }\n"
     "@group(0) @binding(0) var<uniform> mvp : mat4x4<f32>;\n"
     "@vertex fn vs(@builtin(vertex_index) vi : u32, @builtin(instance_index) ii : u32,\n"
     "              @location(0) pos : vec3<f32>, @location(1) color : vec3<f32>) -> Out {\n"
     "  var out : Out;\n"
     "  let xs = array<f32, 3>(-1.0, 0.0, 1.0);\n"
     "  out.position = mvp * vec4<f32>(pos.x + xs[vi % 3u], pos.yz, 1.0);\n"
     "  out.color = color * f32(ii + 1u);\n"
     "  out.id = vi;\n"
     "  return out;\n"
     "}\n",
     PipelineStage::kVertex},
    {"vertex with a single position result",
     "@vertex fn main(@location(0) p : vec2<f32>) -> @builtin(position) vec4<f32> {\n"
     "  return vec4<f32>(p, 0.0, 1.0);\n}\n",
     PipelineStage::kVertex},
    {"fragment with inputs, discard and derivatives",
     "@group(0) @binding(0) var<uniform> tint : vec4<f32>;\n"
     "struct FragOut { @location(0) color : vec4<f32>, @builtin(frag_depth) depth : f32 }\n"
     "fn shade(c : vec3<f32>, facing : bool) -> vec3<f32> { if (!facing) { return c * 0.5; } return c; }\n"
     "@fragment fn fs(@builtin(position) coord : vec4<f32>, @builtin(front_facing) facing : bool,\n"
     "                @location(0) color : vec3<f32>, @location(1) @interpolate(flat) id : u32) -> FragOut {\n"
     "  if (coord.x < 0.0) { discard; }\n"
     "  let d = dpdx(color.r) + fwidth(color.g);\n"
     "  var out : FragOut;\n"
     "  out.color = vec4<f32>(shade(color, facing) + vec3<f32>(d), 1.0) * tint;\n"
     "  out.color.a = clamp(out.color.a, 0.0, 1.0);\n"
     "  out.depth = f32(id % 7u) / 7.0;\n"
     "  return out;\n"
     "}\n",
     PipelineStage::kFragment},
    {"compute reading the subgroup built-ins",
     "enable subgroups;\n@group(0) @binding(0) var<storage, read_write> o : array<u32, 64>;\n"
     "@compute @workgroup_size(64) fn main(@builtin(subgroup_invocation_id) lane : u32,\n"
     "                                     @builtin(subgroup_size) size : u32) {\n"
     "  o[lane % 64u] = size;\n}\n",
     PipelineStage::kCompute},
    {"fragment with a plain location result and a while loop",
     "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
     "  var i = 0; var acc = vec2<f32>();\n"
     "  while (i < 3) { acc += uv * f32(i); i++; }\n"
     "  let m = max(acc.x, acc.y) % 1.0;\n"
     "  return vec4<f32>(acc, m, 1.0);\n}\n",
     PipelineStage::kFragment},
};

// Seven sources by two versions give fourteen texts, each handed to the validator with the stage
// from the table.
TEST(GlslIrTest, ValidatorAcceptsTheTable) {
  for (const ShaderCase& test : kShaders) {
    SCOPED_TRACE(test.name);
    PassInput input(test.source);
    // ASSERT returns from the test function, so an invalid source also ends the run for the cases
    // after it. The EXPECT on the validator's answer lets the loop go on.
    ASSERT_TRUE(input.program->IsValid()) << ::testing::PrintToString(wgsl::DiagnosticTexts(*input.program));
    for (const GlslVersion& version : {kEs310, kDesktop450}) {
      const Generated glsl = Generate(*input.program, "", version);
      // When generation fails, the text member holds the diagnostics instead of GLSL, so streaming
      // it shows the reason.
      ASSERT_TRUE(glsl.ok) << glsl.text;
      // The validator's answer is a string that is empty on acceptance. Comparing it with the
      // empty string puts the complaint itself into the failure message, next to the GLSL it is
      // about.
      EXPECT_EQ(ValidateWithGlslang(glsl.text, test.stage), "") << glsl.text;
    }
  }
}

// Desktop GLSL writes f16 with the explicit arithmetic types extension.
TEST(GlslIrTest, F16OnDesktop) {
  // The struct is chosen so that WGSL and GLSL agree on its layout: a is at offset 0, v is aligned
  // to 4 and lands at 4, and m follows at 8. A member at a different offset would be refused by
  // the route, as the refusal table below shows.
  PassInput input(
      "enable f16;\n"
      "struct S { a : f16, v : vec2<f16>, m : mat2x2<f16> }\n"
      "@group(0) @binding(0) var<storage, read_write> s : S;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  var h : f16 = 1.5h;\n"
      "  s.a = h * s.v.x + f16(2.0);\n"
      "  s.m = s.m * 0.5h;\n"
      "}\n");
  const Generated glsl = Generate(*input.program, "", kDesktop450);
  ASSERT_TRUE(glsl.ok) << glsl.text;
  // The half literal 1.5h comes out as a float literal inside a float16_t constructor. The value
  // 1.5 is exact in both formats, so the detour through float loses nothing.
  EXPECT_NE(glsl.text.find("float16_t h = float16_t(1.5f);"), std::string::npos) << glsl.text;
  EXPECT_EQ(ValidateWithGlslang(glsl.text, PipelineStage::kCompute), "") << glsl.text;
}

TEST(GlslIrTest, VersionLines) {
  PassInput input("@compute @workgroup_size(1) fn main() {}\n");
  const Generated es = Generate(*input.program, "", kEs310);
  // The braces hold the standard, the major and the minor number. Standard 0 is desktop, so {0, 3,
  // 3} gives 3 * 100 + 3 * 10 = 330 without the es suffix.
  const Generated desktop = Generate(*input.program, "", GlslVersion{0, 3, 3});
  ASSERT_TRUE(es.ok && desktop.ok);
  EXPECT_EQ(es.text.substr(0, es.text.find('\n')), "#version 310 es");
  EXPECT_EQ(desktop.text.substr(0, desktop.text.find('\n')), "#version 330");
  // Past the version line (and ES's precision lines) the two agree.
  EXPECT_EQ(es.text.substr(es.text.find("\n\n")), desktop.text.substr(desktop.text.find("\n\n")));
}

TEST(GlslIrTest, EntryPointChoiceAndSignatures) {
  // The two entry points differ in workgroup size, so the text can show which one was kept even
  // though the chosen one is printed as main whatever its WGSL name.
  PassInput input(
      "fn add(a : i32, b : ptr<function, i32>) -> i32 { return a + *b; }\n"
      "fn unused() -> f32 { return 1.0; }\n"
      "@compute @workgroup_size(1) fn first() { var x = 1; _ = add(2, &x); }\n"
      "@compute @workgroup_size(2) fn second() {}\n");
  const Generated glsl = Generate(*input.program, "first", kDesktop450);
  ASSERT_TRUE(glsl.ok) << glsl.text;
  // A pointer parameter in the function address space turns into an inout parameter. The call
  // passes &x in WGSL, and the callee can still write through b.
  EXPECT_NE(glsl.text.find("int add(int a, inout int b) {"), std::string::npos) << glsl.text;
  EXPECT_NE(glsl.text.find("void main() {"), std::string::npos) << glsl.text;
  // Nothing reachable from the chosen entry point calls this function, so it must be gone from the
  // text.
  EXPECT_EQ(glsl.text.find("unused"), std::string::npos) << glsl.text;
  // A size of 2 could only come from the entry point that was not chosen.
  EXPECT_EQ(glsl.text.find("local_size_x = 2"), std::string::npos) << glsl.text;
  EXPECT_EQ(ValidateWithGlslang(glsl.text, PipelineStage::kCompute), "") << glsl.text;
  // An unknown name is a plain failure. The text is then the diagnostic alone, with its closing
  // newline, and no GLSL before it.
  const Generated missing = Generate(*input.program, "third", kDesktop450);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "no entry point named third\n");
}

// A module without functions: the version line, one newline and the module-scope text.
TEST(GlslIrTest, PrinterOverAModuleWithoutFunctions) {
  // The module is built by hand and goes straight to the printer, so neither the conversion from a
  // program nor the two preparing IR steps take part in the result.
  IrModule module;
  IrBuilder b(module);
  b.Var("count", AddressSpace::kPrivate, module.types().U32(), b.ConstantU32(3));
  const StageResult<std::string> printed = PrintGlslFromIr(module, kDesktop450);
  // Tag 1 stands for a value and tag 2 for diagnostics. The tag is asserted first because the next
  // line dereferences the value.
  ASSERT_EQ(printed.tag(), 1);
  EXPECT_EQ(*printed.value(), "#version 450\n\nuint count = 3u;\n");
  const StageResult<std::string> es = PrintGlslFromIr(module, kEs310);
  ASSERT_EQ(es.tag(), 1);
  // The ES text differs by the es suffix and by the two default precision lines, which come before
  // the blank line. The declaration after it is the same as on desktop.
  EXPECT_EQ(*es.value(), "#version 310 es\nprecision highp float;\nprecision highp int;\n\nuint count = 3u;\n");

  // A module the IR validator refuses is returned as its diagnostics, with nothing printed.
  IrFunction* broken = b.Function("broken", module.types().Void());
  (void)broken;  // a body without terminator
  // This is the module that printed without trouble above. The added function is the only change,
  // so it alone causes the refusal.
  const StageResult<std::string> refused = PrintGlslFromIr(module, kDesktop450);
  ASSERT_EQ(refused.tag(), 2);
  EXPECT_TRUE(refused.diagnostics()->ContainsErrors());
}

// The two IR steps: one entry point with what it reaches; its parameters read from `in`
// variables at the start and its result stored to `out` variables at every return.
TEST(GlslIrTest, IrStepsKeepOneEntryPointAndMoveItsInterface) {
  // The module gives both steps something to do. The fragment entry point and the private variable
  // that only it reads have to disappear, helper has to stay because vs calls it, and vs returns
  // from two places so that each return needs its own stores.
  PassInput input(
      "struct Out { @builtin(position) p : vec4<f32>, @location(2) c : f32 }\n"
      "var<private> unused_by_vs : f32;\n"
      "fn helper(x : f32) -> f32 { return x * 2.0; }\n"
      "@vertex fn vs(@location(0) a : f32, @builtin(vertex_index) i : u32) -> Out {\n"
      "  if (i == 0u) { return Out(vec4<f32>(a), 1.0); }\n"
      "  return Out(vec4<f32>(helper(a)), 0.0);\n}\n"
      "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(unused_by_vs); }\n");
  StageResult<std::unique_ptr<IrModule>> converted = ConvertProgramToIr(*input.program);
  ASSERT_EQ(converted.tag(), 1);
  // The result owns the module through a unique_ptr, hence the two dereferences. The reference is
  // good only as long as the result object lives, and both steps change the module in place.
  IrModule& module = **converted.value();
  // The step that picks the entry point comes first. The lowering after it takes no name and works
  // on what is left in the module.
  ASSERT_EQ(PrepareIrForGlsl(module, "vs").tag(), 1);
  ASSERT_EQ(LowerIrForGlsl(module).tag(), 1);
  // The rewritten module must still satisfy the IR validator. The text comparison below would not
  // notice a broken rule that the printed form does not show.
  EXPECT_EQ(ValidateIrModule(module, "test").ok, true);
  // The number in a variable's name is its place in the interface and not its location: member c
  // has @location(2) but becomes __out_1. For i == 0 the true branch builds the struct, stores
  // member 0 to __out_0 and member 1 to __out_1, then returns without a value. The path after the
  // if does the same with the result of helper. Value numbers run on across functions, so helper
  // uses %1 and vs starts at %2.
  EXPECT_EQ(IrModuleToText(module),
            "%__in_0:ptr<__in, f32, read> = var @location(0)\n"
            "%__in_1:ptr<__in, u32, read> = var @builtin(vertex_index)\n"
            "%__out_0:ptr<__out, vec4<f32>, read_write> = var @builtin(position)\n"
            "%__out_1:ptr<__out, f32, read_write> = var @location(2)\n"
            "%helper = func(%x:f32):f32 {\n"
            "  %1:f32 = binary * %x, 2.0f\n"
            "  return %1\n"
            "}\n"
            "%vs = @vertex func():void {\n"
            "  %2:f32 = load %__in_0\n"
            "  %3:u32 = load %__in_1\n"
            "  %4:bool = binary == %3, 0u\n"
            "  if %4 [\n"
            "    true: {\n"
            "      %5:vec4<f32> = construct %2\n"
            "      %6:Out = construct %5, 1.0f\n"
            "      %7:vec4<f32> = access %6, 0u\n"
            "      store %__out_0, %7\n"
            "      %8:f32 = access %6, 1u\n"
            "      store %__out_1, %8\n"
            "      return\n"
            "    }\n"
            "    false: {\n"
            "      exit_if\n"
            "    }\n"
            "  ]\n"
            "  %9:f32 = user_function_call %helper, %2\n"
            "  %10:vec4<f32> = construct %9\n"
            "  %11:Out = construct %10, 0.0f\n"
            "  %12:vec4<f32> = access %11, 0u\n"
            "  store %__out_0, %12\n"
            "  %13:f32 = access %11, 1u\n"
            "  store %__out_1, %13\n"
            "  return\n"
            "}\n");
  // A name that the module does not hold is refused by the first step itself, before any lowering.
  EXPECT_EQ(PrepareIrForGlsl(module, "other").tag(), 2);
}

// GLSL has no groups: buffers take the binding the caller maps theirs to, and two buffers of one
// kind left on one binding number are refused.
TEST(GlslIrTest, BindingsAreMappedAndCollisionsRefused) {
  // Without their groups, a and b both end up on binding 1. The uniform buffer u has binding 2 and
  // does not clash with them.
  PassInput input(
      "@group(0) @binding(1) var<storage, read_write> a : f32;\n"
      "@group(1) @binding(1) var<storage, read_write> b : f32;\n"
      "@group(1) @binding(2) var<uniform> u : vec4<f32>;\n"
      "@compute @workgroup_size(1) fn main() { a = b + u.x; }\n");
  GlslOptions options;
  options.use_ir = true;
  GlslResult result;
  // The result is an output argument that each call replaces, so the same object serves the
  // refused call and the accepted one.
  GenerateGlsl(result, *input.program, options, GlslPreparationInputs{});
  ASSERT_EQ(result.tag(), 2);
  EXPECT_NE(result.diagnostics()->diagnostics()[0].message.find("two storage buffers share binding 1"),
            std::string::npos);
  // Only b and u are mapped, and a keeps binding 1. Both mapped buffers go to binding 7 on
  // purpose: b is a storage buffer and u a uniform buffer, and a number has to be unique only
  // within one kind.
  options.binding_map[{1, 1}] = {0, 7};
  options.binding_map[{1, 2}] = {0, 7};
  GenerateGlsl(result, *input.program, options, GlslPreparationInputs{});
  ASSERT_EQ(result.tag(), 1);
  // This reference points into the result, so it must not be used after another GenerateGlsl call
  // on that object.
  const std::string& glsl = result.value()->glsl;
  EXPECT_NE(glsl.find("layout(binding = 1, std430) buffer a_block"), std::string::npos) << glsl;
  EXPECT_NE(glsl.find("layout(binding = 7, std430) buffer b_block"), std::string::npos) << glsl;
  EXPECT_NE(glsl.find("layout(binding = 7, std140) uniform u_block"), std::string::npos) << glsl;
  EXPECT_EQ(ValidateWithGlslang(glsl, PipelineStage::kCompute), "") << glsl;
}

// What the route cannot express is an error naming it, never invalid text.
TEST(GlslIrTest, RefusalsNameTheRoute) {
  // The message is a fragment that has to occur somewhere in the diagnostics, not the whole text.
  struct Case {
    const char* name;
    const char* source;
    GlslVersion version;
    const char* message;
  };
  // Two of the cases turn on layout. With @align(16), b lies at offset 16 in WGSL, while std430
  // would place it at 4, right after a. The columns of a uniform mat2x2<f32> are 8 bytes apart in
  // WGSL but 16 apart in std140. The subgroup case covers a builtin function, since the table at
  // the top shows that the subgroup builtin values are accepted.
  const Case cases[] = {
      {"textures", "@group(0) @binding(0) var t : texture_2d<f32>;\n@group(0) @binding(1) var s : sampler;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return textureSample(t, s, vec2<f32>()); }\n",
       kDesktop450, "the syntax-tree route merges them"},
      {"f16 on ES", "enable f16;\n@compute @workgroup_size(1) fn main() { var h : f16 = 1.0h; h = h * 2.0h; }\n",
       kEs310, "f16 has no GLSL ES form"},
      {"builtin without counterpart",
       "@compute @workgroup_size(1) fn main() { var x = 1.5; let q = quantizeToF16(x); }\n", kDesktop450,
       "the builtin quantizeToF16 has no GLSL counterpart"},
      {"buffer member at another offset",
       "struct S { a : f32, @align(16) b : f32 }\n@group(0) @binding(0) var<storage, read_write> s : S;\n"
       "@compute @workgroup_size(1) fn main() { s.b = s.a; }\n",
       kDesktop450, "the buffer member s.b has another offset in GLSL"},
      {"uniform matrix columns",
       "@group(0) @binding(0) var<uniform> u : mat2x2<f32>;\n"
       "@group(0) @binding(1) var<storage, read_write> o : f32;\n"
       "@compute @workgroup_size(1) fn main() { o = u[0].x; }\n",
       kDesktop450, "the buffer member u has another layout in GLSL"},
      {"sample index on ES",
       "@fragment fn fs(@builtin(sample_index) i : u32) -> @location(0) vec4<f32> { return vec4<f32>(f32(i)); }\n",
       kEs310, "the builtin sample_index has no GLSL counterpart"},
      {"subgroup builtin function",
       "enable subgroups;\n@group(0) @binding(0) var<storage, read_write> o : u32;\n"
       "@compute @workgroup_size(4) fn main() { o = subgroupBroadcast(3u, 0u); }\n",
       kDesktop450, "the builtin subgroupBroadcast has no GLSL counterpart"},
      {"linear interpolation on ES",
       "@fragment fn fs(@location(0) @interpolate(linear) x : f32) -> @location(0) vec4<f32> { return vec4<f32>(x); }\n",
       kEs310, "linear interpolation has no GLSL ES counterpart"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PassInput input(test.source);
    // Every source here is valid WGSL, so the failure expected below comes from GLSL generation
    // and not from the front end.
    ASSERT_TRUE(input.program->IsValid()) << ::testing::PrintToString(wgsl::DiagnosticTexts(*input.program));
    const Generated glsl = Generate(*input.program, "", test.version);
    ASSERT_FALSE(glsl.ok) << glsl.text;
    // The prefix shows which route refused, and the next check shows why.
    EXPECT_NE(glsl.text.find("GLSL from the IR: "), std::string::npos) << glsl.text;
    EXPECT_NE(glsl.text.find(test.message), std::string::npos) << glsl.text;
  }
}

// Every entry point of a corpus is either accepted by glslangValidator or refused by the route
// (never a text the validator rejects, never an internal error); the counts are printed.
void CheckCorpus(const std::filesystem::path& dir) {
  // These two count pairs of entry point and version, so a file with three entry points adds six
  // to them together. The third counter, files, counts only files that resolved to a valid
  // program.
  size_t accepted = 0;
  size_t refused = 0;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // The walk goes into subdirectories, and anything that is not a regular .wgsl file is passed
    // over.
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    const std::string source = wgsl::ReadFile(entry.path());
    Resolved input(source);
    // A corpus may hold files that are invalid on purpose. They are skipped without an expectation
    // and without being counted.
    if (!input.program->IsValid()) continue;
    ++files;
    for (const AstFunction* function : input.program->Module().functions()) {
      const std::optional<PipelineStage> stage = function->Stage();
      // Functions without a stage are helpers. They are covered through the entry points that call
      // them.
      if (!stage) continue;
      const std::string name = SymbolName(function->name()->symbol());
      SCOPED_TRACE(entry.path().string() + ": " + name);
      for (const GlslVersion& version : {kEs310, kDesktop450}) {
        const Generated glsl = Generate(*input.program, name, version);
        if (!glsl.ok) {
          // A failure is acceptable only when its text is recognised as a refusal, so an internal
          // error or some other message fails the test here.
          EXPECT_TRUE(IsIrRouteRefusal(glsl.text)) << glsl.text;
          ++refused;
          continue;
        }
        EXPECT_EQ(ValidateWithGlslang(glsl.text, *stage), "") << glsl.text;
        ++accepted;
      }
    }
  }
  std::printf("%s: %zu files, %zu entry-point versions accepted, %zu refused by the IR route\n",
              dir.string().c_str(), files, accepted, refused);
  // A directory without a single valid shader would otherwise pass with nothing checked.
  EXPECT_GT(files, 0u);
}

TEST(GlslIrCorpusTest, InTreeCorpus) { CheckCorpus(SHC_WGSL_CORPUS_DIR); }

// An extension the GLSL back end does not support is its refusal, not a fault of the corpus run.
TEST(GlslIrCorpusTest, UnsupportedExtensionIsARefusal) {
  const std::filesystem::path dir = WriteScratchCorpus("primitive_index.wgsl", kPrimitiveIndexShader);
  // An empty path means that there is no directory to walk, so the test stops before CheckCorpus
  // opens it.
  ASSERT_FALSE(dir.empty());
  CheckCorpus(dir);
  // CheckCorpus uses only non-fatal expectations, so the scratch directory is removed even when
  // one of them failed.
  std::filesystem::remove_all(dir);
}

TEST(GlslIrCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  // The null test must come before the dereference. An unset and an empty variable are treated
  // alike, and the test is skipped rather than failed on machines without an external corpus.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace
}  // namespace shc
