// The entry-point interface lowering in its four styles, its GLSL through the intermediate
// representation checked by glslangValidator, and the corpora.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/glsl/tests/glslang_check.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

// Lowers WGSL entry points with EntryPointIoLowering and checks the printed wrappers, then carries
// the GLSL style on through Generate to glslangValidator. Lowered covers the text comparisons: it
// stores a configuration in the input set, runs the pass and prints the program. Tests that need
// the lowered program itself, for diagnostics or GLSL, keep the TransformResult instead.
// CheckCorpus goes through the styles listed here for each usable file of a directory, so a new
// style has to be added to this array to be covered there.
constexpr InterfaceStyle kAllStyles[] = {InterfaceStyle::kModuleVariables, InterfaceStyle::kGlslModuleVariables,
                                         InterfaceStyle::kStructWithBuiltinParameters, InterfaceStyle::kStruct};

// The lowering of `source` in `style` as WGSL ("<skipped>" for the skip marker).
std::string Lowered(const std::string& source, InterfaceStyle style, uint32_t sample_mask = kNoSampleMaskOverride,
                    bool point_size = false) {
  // The pass takes its configuration from the input set, so the configuration has to be stored
  // before the pass runs.
  PassInput input(source);
  input.inputs.Emplace<EntryPointIoConfig>(style, sample_mask, point_size);
  return input.Wgsl(EntryPointIoLowering());
}

// The text of the function named `name` in printed WGSL, up to its closing brace.
std::string FunctionText(const std::string& wgsl, const std::string& name) {
  // The opening parenthesis is part of the search, so asking for "vs" does not find vs_inner.
  const size_t start = wgsl.find("fn " + name + "(");
  if (start == std::string::npos) return "<no fn " + name + ">";
  // Only a brace at the start of a line matches, so the indented braces of nested blocks do not
  // end the text. The 3 keeps the newline, the brace and the final newline in the result.
  return wgsl.substr(start, wgsl.find("\n}\n", start) + 3 - start);
}

// Both configuration errors come back as a result that is not skipped and whose program carries
// the diagnostic, so a caller has to look at the program's diagnostics and not just at skipped().
TEST(EntryPointIoTest, MissingConfigurationAndUnknownStyle) {
  PassInput input("@fragment fn fs() {}\n");
  TransformResult missing = EntryPointIoLowering().Apply(*input.program, input.inputs, input.outputs);
  ASSERT_FALSE(missing.skipped());
  ASSERT_EQ(missing.program().Diagnostics().size(), 1u);
  EXPECT_EQ(missing.program().Diagnostics().diagnostics()[0].message,
            "missing transform data for EntryPointIoLowering: EntryPointIoConfig");
  // The value lies outside the four styles. The same input serves again, now with a configuration,
  // so the pass gets past the missing-data check to the style check.
  input.inputs.Emplace<EntryPointIoConfig>(static_cast<InterfaceStyle>(7));
  TransformResult unknown = EntryPointIoLowering().Apply(*input.program, input.inputs, input.outputs);
  ASSERT_FALSE(unknown.skipped());
  EXPECT_FALSE(unknown.program().IsValid());
  EXPECT_EQ(unknown.program().Diagnostics().diagnostics()[0].message,
            "EntryPointIoLowering: unknown interface style 7");
}

// Without inputs and outputs only GLSL's style has work: the entry point must be called main.
TEST(EntryPointIoTest, EntryPointWithoutInterface) {
  // The helper is called main on purpose: it occupies the name that the GLSL wrapper wants, which
  // forces main_1.
  const std::string source = "fn main() {}\n@fragment fn fs() { main(); }\n";
  EXPECT_EQ(Lowered(source, InterfaceStyle::kModuleVariables), "<skipped>");
  EXPECT_EQ(Lowered(source, InterfaceStyle::kStruct), "<skipped>");
  const std::string glsl = Lowered(source, InterfaceStyle::kGlslModuleVariables);
  // The inner function keeps the name; the wrapper takes "main", made unique.
  EXPECT_EQ(glsl,
            "fn main() {\n}\n\n"
            "fn fs() {\n  main();\n}\n\n"
            "@fragment\nfn main_1() {\n  fs();\n}\n");
  // A sample-mask override gives every fragment entry point work in every style.
  EXPECT_TRUE(Contains(Lowered(source, InterfaceStyle::kModuleVariables, 0x5),
                       "@builtin(sample_mask) @internal(waive_validation_2) var<__out> sample_mask_1 : array<u32, 1>;"));
}

// Mixes the ways an interface can be declared: location inputs in a structure, a loose builtin and
// a loose location. The member name id occurs in both structures, so the module variables made
// from them need different suffixes, id_1 for the input and id_2 for the output. The expected
// texts below depend on these names and on the order of the members.
const char* const kVertexShader =
    "struct VIn { @location(0) pos : vec3<f32>, @location(1) @interpolate(flat) id : u32 }\n"
    "struct VOut { @builtin(position) position : vec4<f32>, @location(0) color : vec3<f32>,\n"
    "              @location(1) @interpolate(flat) id : u32 }\n"
    "@vertex fn vs(v : VIn, @builtin(vertex_index) vi : u32, @location(2) @interpolate(linear) w : f32) -> VOut {\n"
    "  var o : VOut;\n"
    "  o.position = vec4<f32>(v.pos, w);\n"
    "  o.color = vec3<f32>(f32(vi));\n"
    "  o.id = v.id;\n"
    "  return o;\n"
    "}\n";

// In each style the wrapper does the same three steps: it collects the inputs into the arguments
// of the inner function, calls it once, and copies the members of the result to the outputs. The
// styles differ in where inputs and outputs live and in which function keeps the name vs.
TEST(EntryPointIoTest, VertexWrapperPerStyle) {
  // Module variables: interpolation dropped from the vertex inputs (struct member and parameter),
  // the struct parameter rebuilt by its constructor, the flat output kept as it was.
  const std::string variables = Lowered(kVertexShader, InterfaceStyle::kModuleVariables);
  EXPECT_TRUE(Contains(variables, "@location(1) @internal(waive_validation_2) var<__in> id_1 : u32;"));
  EXPECT_TRUE(Contains(variables, "@location(2) @internal(waive_validation_2) var<__in> w_1 : f32;"));
  EXPECT_TRUE(Contains(variables,
                       "@location(1) @interpolate(flat) @internal(waive_validation_2) var<__out> id_2 : u32;"));
  // The source has three as well, but there the third is on the parameter w. A higher count would
  // mean that the attribute stayed on w in the inner function or on an input variable.
  EXPECT_EQ(CountOf(variables, "@interpolate"), 3u) << variables;  // the two structures and id_2
  EXPECT_EQ(FunctionText(variables, "vs"),
            "fn vs() {\n"
            "  let inner_result = vs_inner(VIn(pos_1, id_1), vi_1, w_1);\n"
            "  position_1 = inner_result.position;\n"
            "  color_1 = inner_result.color;\n"
            "  id_2 = inner_result.id;\n"
            "}\n");
  // The wrapper has taken the name vs, so the original body moves to vs_inner. Its structure
  // parameter and return type are unchanged, which lets the body stay as written.
  EXPECT_TRUE(Contains(variables, "fn vs_inner(v : VIn, vi : u32, w : f32) -> VOut {"));

  // GLSL names, and the clip-space fix after the output assignments.
  const std::string glsl = Lowered(kVertexShader, InterfaceStyle::kGlslModuleVariables);
  EXPECT_TRUE(Contains(glsl, "@builtin(vertex_index) @internal(waive_validation_2) var<__in> gl_VertexID : u32;"));
  EXPECT_TRUE(Contains(glsl, "@builtin(position) @internal(waive_validation_2) var<__out> gl_Position : vec4<f32>;"));
  // In this style the names go the other way round: the wrapper is main and the original function
  // stays vs. The last two lines read gl_Position back, so they must follow its assignment. The
  // depth line maps WGSL's clip range of 0 to w onto GL's range of -w to w: with w = 1, a z of 0
  // becomes -1, 0.5 becomes 0 and 1 stays 1.
  EXPECT_EQ(FunctionText(glsl, "main"),
            "fn main() {\n"
            "  let inner_result = vs(VIn(pos_1, id_1), gl_VertexID, w_1);\n"
            "  gl_Position = inner_result.position;\n"
            "  color_1 = inner_result.color;\n"
            "  id_2 = inner_result.id;\n"
            "  gl_Position.y = -gl_Position.y;\n"
            "  gl_Position.z = ((2.0f * gl_Position.z) - gl_Position.w);\n"
            "}\n");

  // Structures: the builtin input a wrapper parameter in style 2, a member in style 3; the output
  // structure with the locations first, placed before the inner function and the wrapper.
  const std::string parameters = Lowered(kVertexShader, InterfaceStyle::kStructWithBuiltinParameters);
  // Members of v and the loose parameter w end up in one flat structure. The interpolation
  // attributes are gone here too, as these are vertex inputs, and vi is absent because it stays a
  // parameter.
  EXPECT_TRUE(Contains(parameters,
                       "struct hule_symbol {\n  @location(0)\n  pos : vec3<f32>,\n  @location(1)\n  id : u32,\n"
                       "  @location(2)\n  w : f32,\n}\n"));
  // VOut declares position first, yet it comes last here because builtins follow the locations.
  // The trailing "fn vs_inner(" in the expected text is what pins the structure's place before the
  // functions.
  EXPECT_TRUE(Contains(parameters,
                       "struct hule_symbol_1 {\n  @location(0)\n  color : vec3<f32>,\n  @location(1) @interpolate(flat)\n"
                       "  id : u32,\n  @builtin(position)\n  position : vec4<f32>,\n}\n\nfn vs_inner("));
  // The copies follow the member order of VOut, not the sorted order of the new structure. They go
  // by member name, so the two orders may differ.
  EXPECT_EQ(FunctionText(parameters, "vs"),
            "fn vs(@builtin(vertex_index) vi : u32, inputs : hule_symbol) -> hule_symbol_1 {\n"
            "  let inner_result = vs_inner(VIn(inputs.pos, inputs.id), vi, inputs.w);\n"
            "  var wrapper_result : hule_symbol_1;\n"
            "  wrapper_result.position = inner_result.position;\n"
            "  wrapper_result.color = inner_result.color;\n"
            "  wrapper_result.id = inner_result.id;\n"
            "  return wrapper_result;\n"
            "}\n");
  // With vi moved into the structure, the wrapper has a single parameter and the call reads
  // inputs.vi.
  const std::string structs = Lowered(kVertexShader, InterfaceStyle::kStruct);
  EXPECT_TRUE(Contains(structs, "  @builtin(vertex_index)\n  vi : u32,\n"));
  EXPECT_TRUE(Contains(structs, "fn vs(inputs : hule_symbol) -> hule_symbol_1 {\n"
                                "  let inner_result = vs_inner(VIn(inputs.pos, inputs.id), inputs.vi, inputs.w);\n"));
}

TEST(EntryPointIoTest, FlatInterpolationOfIntegerInputs) {
  struct Case {
    InterfaceStyle style;
    const char* expected;
  };
  // An integer builtin input has no location: flat in style 0 only. A location input has its
  // own flat attribute, which stays alone.
  const std::string source =
      "@fragment fn fs(@builtin(sample_index) si : u32, @location(0) @interpolate(flat) k : vec2<i32>)\n"
      "    -> @location(0) vec4<f32> { return vec4<f32>(f32(si), vec2<f32>(k), 1.0); }\n";
  // The GLSL row expects the builtin's attribute to be followed directly by the internal one, so
  // an added flat attribute between them would fail the match.
  const Case cases[] = {
      {InterfaceStyle::kModuleVariables,
       "@builtin(sample_index) @interpolate(flat) @internal(waive_validation_2) var<__in> si_1 : u32;"},
      {InterfaceStyle::kGlslModuleVariables,
       "@builtin(sample_index) @internal(waive_validation_2) var<__in> gl_SampleID : u32;"},
  };
  for (const Case& test : cases) {
    const std::string text = Lowered(source, test.style);
    EXPECT_TRUE(Contains(text, test.expected));
    // The attributes are matched as one run of text, so a second flat attribute on k would break
    // the match.
    EXPECT_TRUE(Contains(text, "@location(0) @interpolate(flat) @internal(waive_validation_2) var<__in> k_1 : vec2<i32>;"));
  }
}

// GLSL declares gl_SampleMaskIn and gl_SampleMask as arrays, while WGSL has a plain u32. The
// wrapper bridges the two by reading and writing element 0, so the inner function still takes and
// returns a u32.
TEST(EntryPointIoTest, SampleMaskIsAOneElementArray) {
  const std::string source =
      "@fragment fn fs(@builtin(sample_mask) m : u32) -> @builtin(sample_mask) u32 { return m & 3u; }\n";
  const std::string variables = Lowered(source, InterfaceStyle::kModuleVariables);
  EXPECT_TRUE(Contains(variables, "var<__in> m_1 : array<u32, 1>;"));
  // The return value has no name in the source, so its output variable is called value.
  EXPECT_TRUE(Contains(variables, "var<__out> value : array<u32, 1>;"));
  EXPECT_TRUE(Contains(variables, "let inner_result = fs_inner(m_1[0i]);\n  value[0i] = inner_result;\n"));
  const std::string glsl = Lowered(source, InterfaceStyle::kGlslModuleVariables);
  EXPECT_TRUE(Contains(glsl, "var<__in> gl_SampleMaskIn : array<u32, 1>;"));
  EXPECT_TRUE(Contains(glsl, "var<__out> gl_SampleMask : array<u32, 1>;"));
  EXPECT_TRUE(Contains(glsl, "let inner_result = fs(gl_SampleMaskIn[0i]);\n  gl_SampleMask[0i] = inner_result;\n"));
  // In the structure styles the mask stays a plain value.
  EXPECT_TRUE(Contains(Lowered(source, InterfaceStyle::kStruct), "  @builtin(sample_mask)\n  m : u32,\n"));
}

// The outputs the configuration adds go with the entry point's own; a name taken by an earlier
// output is made unique in the output structure.
TEST(EntryPointIoTest, AddedOutputsAndRepeatedNames) {
  // The shader has its own output called point_size at a location, which is unrelated to the
  // builtin that the configuration adds. The two meet in one output structure, so the added one
  // becomes point_size_1.
  const std::string vertex =
      "struct Out { @builtin(position) p : vec4<f32>, @location(0) point_size : f32 }\n"
      "@vertex fn vs() -> Out { return Out(vec4<f32>(), 2.0); }\n";
  for (InterfaceStyle style : {InterfaceStyle::kStructWithBuiltinParameters, InterfaceStyle::kStruct}) {
    const std::string text = Lowered(vertex, style, kNoSampleMaskOverride, true);
    EXPECT_TRUE(Contains(text, "  @location(0)\n  point_size : f32,\n  @builtin(position)\n  p : vec4<f32>,\n"
                               "  @builtin(__point_size)\n  point_size_1 : f32,\n"));
    // The shader's own value of 2.0 is still copied to its location, and the added builtin gets
    // the constant 1.0.
    EXPECT_TRUE(Contains(text, "  wrapper_result.point_size = inner_result.point_size;\n"
                               "  wrapper_result.point_size_1 = 1.0f;\n"));
  }
  // No suffix is needed here because the added output has GLSL's name. It is written before the
  // clip-space lines.
  EXPECT_TRUE(Contains(Lowered(vertex, InterfaceStyle::kGlslModuleVariables, kNoSampleMaskOverride, true),
                       "  gl_PointSize = 1.0f;\n  gl_Position.y = -gl_Position.y;\n"));
  const std::string fragment = "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(); }\n";
  // The mask is printed in decimal: 0xF0 is 15 * 16 = 240. This shader writes no mask of its own,
  // so the override is stored as it is.
  const std::string mask = Lowered(fragment, InterfaceStyle::kGlslModuleVariables, 0xF0);
  EXPECT_TRUE(Contains(mask, "  value = inner_result;\n  gl_SampleMask[0i] = 240u;\n"));
}

// GLSL has the subgroup built-ins in every function: in its style one helper function per
// built-in reads it, shared by the entry points, and the inner function gets its call. The other
// styles read them as any other builtin input.
TEST(EntryPointIoTest, SubgroupBuiltinsThroughHelperFunctions) {
  // The size is read by both entry points, once as a loose parameter and once as a structure
  // member, so both paths must reach the same helper function.
  const std::string source =
      "enable subgroups;\n"
      "@group(0) @binding(0) var<storage, read_write> out : array<u32, 64>;\n"
      "struct In { @builtin(subgroup_size) size : u32, @builtin(local_invocation_index) index : u32 }\n"
      "@compute @workgroup_size(64) fn a(@builtin(subgroup_invocation_id) lane : u32,\n"
      "                                  @builtin(subgroup_size) size : u32) {\n"
      "  out[lane] = size;\n}\n"
      "@compute @workgroup_size(64) fn b(i : In) { out[i.index] = i.size; }\n";
  // Lowered would return just the text. The program is kept here because GLSL is generated from it
  // further down.
  PassInput input(source);
  input.inputs.Emplace<EntryPointIoConfig>(InterfaceStyle::kGlslModuleVariables);
  TransformResult result = input.Run(EntryPointIoLowering());
  ASSERT_FALSE(result.skipped());
  ASSERT_TRUE(result.program().IsValid());
  const std::string glsl = wgsl::GenerateWgsl(result.program()).wgsl;
  EXPECT_EQ(FunctionText(glsl, "subgroup_lane_read"), "fn subgroup_lane_read() -> u32 {\n  return gl_SubgroupInvocationID;\n}\n");
  EXPECT_EQ(FunctionText(glsl, "subgroup_size_read"), "fn subgroup_size_read() -> u32 {\n  return gl_SubgroupSize;\n}\n");
  EXPECT_TRUE(Contains(glsl, "@builtin(subgroup_size) @internal(waive_validation_2) var<__in> gl_SubgroupSize : u32;"));
  // Three reads are spread over the two entry points, but there is one variable per builtin:
  // gl_SubgroupSize and gl_SubgroupInvocationID. A variable per entry point would give three.
  EXPECT_EQ(CountOf(glsl, "var<__in> gl_Subgroup"), 2u) << glsl;
  EXPECT_EQ(CountOf(glsl, "fn subgroup_"), 2u) << glsl;
  EXPECT_TRUE(Contains(glsl, "  a(subgroup_lane_read(), subgroup_size_read());\n"));
  EXPECT_TRUE(Contains(glsl, "  b(In(subgroup_size_read(), gl_LocalInvocationIndex));\n"));
  // The inner function keeps its parameters; the helper calls stand in the wrapper as arguments.
  EXPECT_TRUE(Contains(glsl, "fn a(lane : u32, size : u32) {"));
  // Through the IR, each entry point reads GLSL's built-ins.
  for (const char* entry : {"main", "main_1"}) {
    // Both wrappers want the name main, so the second is made unique as main_1.
    SCOPED_TRACE(entry);
    for (const GlslVersion& version : {kEs310, kDesktop450}) {
      const Generated text = Generate(result.program(), entry, version);
      ASSERT_TRUE(text.ok) << text.text;
      EXPECT_TRUE(Contains(text.text, "#extension GL_KHR_shader_subgroup_basic : require"));
      // The size is the builtin that both entry points read. The invocation id is used by a alone,
      // so it cannot be checked for both.
      EXPECT_TRUE(Contains(text.text, "gl_SubgroupSize"));
      EXPECT_EQ(ValidateWithGlslang(text.text, PipelineStage::kCompute), "") << text.text;
    }
  }
  // Outside GLSL's style the builtin stays an attribute on a variable, parameter or member, and no
  // helper function may appear.
  for (InterfaceStyle style : {InterfaceStyle::kModuleVariables, InterfaceStyle::kStructWithBuiltinParameters,
                               InterfaceStyle::kStruct}) {
    const std::string text = Lowered(source, style);
    EXPECT_TRUE(Lacks(text, "subgroup_size_read"));
    EXPECT_TRUE(Contains(text, "@builtin(subgroup_size)"));
  }
}

// Vertex and fragment shaders with structure interfaces, lowered for GLSL and written through
// the intermediate representation, are accepted by glslangValidator.
TEST(EntryPointIoTest, GlslangAcceptsTheGlslStyle) {
  struct ShaderCase {
    const char* name;
    const char* source;
    PipelineStage stage;
    // Set for the case that reads the sample index and mask, which core GLSL ES 3.10 does not
    // offer; the loop then leaves out the ES version.
    bool desktop_only;
  };
  const ShaderCase cases[] = {
      {"vertex with struct input and output", kVertexShader, PipelineStage::kVertex, false},
      {"vertex with a single position and a point size",
       "@vertex fn vs(@builtin(instance_index) i : u32) -> @builtin(position) vec4<f32> {\n"
       "  return vec4<f32>(f32(i), 0.0, 0.0, 1.0);\n}\n",
       PipelineStage::kVertex, false},
      {"fragment with struct input and output",
       "struct FIn { @builtin(position) coord : vec4<f32>, @location(0) color : vec3<f32>,\n"
       "             @location(1) @interpolate(flat) id : u32, @builtin(front_facing) facing : bool }\n"
       "struct FOut { @location(0) color : vec4<f32>, @builtin(frag_depth) depth : f32 }\n"
       "@fragment fn fs(f : FIn) -> FOut {\n"
       "  var out : FOut;\n"
       "  out.color = vec4<f32>(select(f.color, -f.color, f.facing), f.coord.x);\n"
       "  out.depth = f32(f.id) / 8.0;\n"
       "  return out;\n}\n",
       PipelineStage::kFragment, false},
      {"fragment with sample index and mask",
       "struct FOut { @location(0) color : vec4<f32>, @builtin(sample_mask) mask : u32 }\n"
       "@fragment fn fs(@builtin(sample_index) si : u32, @builtin(sample_mask) m : u32) -> FOut {\n"
       "  return FOut(vec4<f32>(f32(si)), m & 1u);\n}\n",
       PipelineStage::kFragment, true},
  };
  // More inputs and outputs than the state's lists hold inline.
  std::string inputs;
  std::string outputs;
  // Starting from a zero vector lets each pass of the loop append " + aN" without treating the
  // first term differently. Every input then takes part in the result.
  std::string sum = "vec4<f32>()";
  // Gives locations 0 to 9 on both sides; the position added below makes the eleventh output.
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    inputs += "@location(" + n + ") a" + n + " : vec4<f32>, ";
    outputs += "@location(" + n + ") o" + n + " : vec4<f32>, ";
    sum += " + a" + n;
  }
  // The table row added below points into this string, so it has to outlive the loop over the
  // table.
  const std::string many = "struct Out { " + outputs + "@builtin(position) p : vec4<f32> }\n@vertex fn vs(" + inputs +
                           ") -> Out {\n  var o : Out;\n  o.o9 = " + sum + ";\n  o.p = o.o9;\n  return o;\n}\n";
  // Copied from the array so that the row with generated source can be appended.
  std::vector<ShaderCase> table(std::begin(cases), std::end(cases));
  table.push_back({"vertex with ten inputs and eleven outputs", many.c_str(), PipelineStage::kVertex, false});
  for (const ShaderCase& test : table) {
    SCOPED_TRACE(test.name);
    PassInput input(test.source);
    // The point size is requested for fragment shaders too, but its assignment is looked for in
    // the vertex cases alone.
    input.inputs.Emplace<EntryPointIoConfig>(InterfaceStyle::kGlslModuleVariables, kNoSampleMaskOverride, true);
    TransformResult result = input.Run(EntryPointIoLowering());
    ASSERT_FALSE(result.skipped());
    ASSERT_TRUE(result.program().IsValid());
    for (const GlslVersion& version : {kEs310, kDesktop450}) {
      if (test.desktop_only && version.standard == 1) continue;
      const Generated glsl = Generate(result.program(), "main", version);
      ASSERT_TRUE(glsl.ok) << glsl.text;
      EXPECT_TRUE(Contains(glsl.text, "void main() {"));
      EXPECT_EQ(ValidateWithGlslang(glsl.text, test.stage), "") << glsl.text;
      if (test.stage == PipelineStage::kVertex) {
        EXPECT_TRUE(Contains(glsl.text, "gl_PointSize = 1.0f;"));
      }
    }
  }
}

// Every vertex and fragment entry point of a corpus lowers in every style into a program that
// resolves; in GLSL's style its GLSL is accepted wherever the IR route takes it.
void CheckCorpus(const std::filesystem::path& dir) {
  // Entry points are counted once per file, but accepted and refused count once per GLSL version,
  // so together they can reach twice the number of entry points.
  size_t entry_points = 0;
  size_t accepted = 0;
  size_t refused = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file() || file.path().extension() != ".wgsl") continue;
    Parsed parsed(wgsl::ReadFile(file.path()), file.path().string());
    // Files that do not parse or resolve are passed over, since the pass needs a resolved program.
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) continue;
    // The builder is moved into the program here, so `parsed.builder` must not be used for the
    // module afterwards.
    const ShaderProgram program(std::move(*parsed.builder));
    // The index counts compute entry points as well, although they are not stored. For a file with
    // a compute, a vertex and a fragment entry point this holds (1, vertex) and (2, fragment),
    // which matches their places in `lowered` below.
    std::vector<std::pair<size_t, PipelineStage>> stages;  // index among the entry points, stage
    size_t index = 0;
    for (const AstFunction* function : program.Module().functions()) {
      if (!function->Stage()) continue;
      if (*function->Stage() != PipelineStage::kCompute) stages.emplace_back(index, *function->Stage());
      ++index;
    }
    if (stages.empty()) continue;
    entry_points += stages.size();
    for (InterfaceStyle style : kAllStyles) {
      SCOPED_TRACE(file.path().string() + ", style " + std::to_string(static_cast<uint32_t>(style)));
      // Fresh sets for each style, so that no configuration or output of the previous style is
      // carried over.
      TransformDataSet inputs;
      TransformDataSet outputs;
      inputs.Emplace<EntryPointIoConfig>(style);
      InternalErrors errors;
      TransformResult result = EntryPointIoLowering().Apply(program, inputs, outputs);
      // The message is read just when the check fails, and then the list has at least one element.
      EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
      // A skip is a valid outcome, for example for an entry point without inputs and outputs
      // outside GLSL's style.
      if (result.skipped()) continue;
      ASSERT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics()) << "\n"
                                              << wgsl::GenerateWgsl(result.program()).wgsl;
      if (style != InterfaceStyle::kGlslModuleVariables) continue;
      // The wrappers have new names in this style, such as main and main_1, so they are found by
      // position and not by their source names.
      std::vector<std::string> lowered;  // the entry points keep their order
      for (const AstFunction* function : result.program().Module().functions()) {
        if (function->Stage()) lowered.push_back(SymbolName(function->name()->symbol()));
      }
      for (const auto& [at, stage] : stages) {
        // Guards the index into `lowered` in case the pass dropped an entry point.
        ASSERT_LT(at, lowered.size());
        for (const GlslVersion& version : {kEs310, kDesktop450}) {
          const Generated glsl = Generate(result.program(), lowered[at], version);
          if (!glsl.ok) {
            // A failed generation counts as a refusal if its text is recognised as one; other
            // failures fail the test.
            EXPECT_TRUE(IsIrRouteRefusal(glsl.text)) << glsl.text;
            ++refused;
            continue;
          }
          EXPECT_EQ(ValidateWithGlslang(glsl.text, stage), "") << glsl.text;
          ++accepted;
        }
      }
    }
  }
  std::printf("%s: %zu vertex and fragment entry points, %zu GLSL versions accepted, %zu refused by the IR route\n",
              dir.string().c_str(), entry_points, accepted, refused);
  // Without this a wrong or empty directory would pass, as the loop would check nothing.
  EXPECT_GT(entry_points, 0u);
}

TEST(EntryPointIoCorpusTest, InTreeCorpus) { CheckCorpus(SHC_WGSL_CORPUS_DIR); }

// An extension the GLSL back end does not support is its refusal, not a fault of the corpus run.
TEST(EntryPointIoCorpusTest, UnsupportedExtensionIsARefusal) {
  // An empty path signals that the scratch directory could not be made, so the test stops before
  // walking it.
  const std::filesystem::path dir = WriteScratchCorpus("primitive_index.wgsl", kPrimitiveIndexShader);
  ASSERT_FALSE(dir.empty());
  CheckCorpus(dir);
  // A failed ASSERT inside CheckCorpus returns from that function only, so the directory is still
  // removed.
  std::filesystem::remove_all(dir);
}

TEST(EntryPointIoCorpusTest, ExternalCorpus) {
  // An empty value is treated like an unset one, and the test is then skipped rather than failed.
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace
}  // namespace shc
