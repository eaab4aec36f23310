// The GLSL back end's entry over fake and real stages, and the preparation step.

#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/glsl/tests/glslang_check.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/glsl_prepare/glsl_names.h"
#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

// Each entry point has a helper of its own, so a test can tell from the absence of helper_a that
// choosing fs dropped everything only vs reaches. The helpers also stand between the entry points,
// which shows that lists of entry points leave ordinary functions out.
constexpr const char* kTwoStages =
    "fn helper_a() -> f32 { return 1.0; }\n"
    "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(helper_a()); }\n"
    "fn helper_b() -> f32 { return 2.0; }\n"
    "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(helper_b()); }\n";

// A list with one message lets the failure tests compare the reported messages exactly and so
// notice anything added or lost on the way.
DiagnosticList OneError(const std::string& message) {
  DiagnosticList list;
  list.AddError(DiagnosticSystem::kTransform, message, Source{});
  return list;
}

// A result without diagnostics gives an empty list, so this can be streamed into the message of
// any assertion, whatever state the result is in.
std::vector<std::string> Messages(const GlslResult& result) {
  std::vector<std::string> out;
  if (const DiagnosticList* list = result.diagnostics()) {
    for (const Diagnostic& d : list->diagnostics()) out.push_back(d.message);
  }
  return out;
}

// Fake stages that log their runs; each can be told to fail.
struct FakeStages {
  // The lambdas capture this, so a FakeStages object must stay where it was built: the stages of a
  // copy would still log to the first object and read its flags. The flags are read when a stage
  // runs, so a test may set them after construction.
  FakeStages() {
    stages.prepare = [this](const ShaderProgram& program, const GlslOptions&, const GlslPreparationInputs&) {
      log += "prepare ";
      GlslPreparedProgram prepared;
      ProgramBuilder b;
      // A failed preparation still returns a program. The error goes into the builder before the
      // program is made from it, so the failure shows as an invalid program and not as a null
      // pointer.
      if (prepare_fails) b.Diagnostics().AddError(DiagnosticSystem::kTransform, "preparation error", Source{});
      CloneContext ctx(&b);
      // The clone carries over the symbols and the module, so the prepared program has the same
      // entry points as the input.
      ctx.CloneSymbolsOf(program.Symbols());
      ctx.CloneModule(program.Module());
      ResolveProgram(b);
      prepared.program = std::make_unique<ShaderProgram>(std::move(b));
      // The flag and the map entry are recognisable values with no meaning of their own. A later
      // test looks for them in the output to show that preparation results are passed on.
      prepared.flag = true;
      prepared.map[{0, 1}] = {5, 6};
      return prepared;
    };
    stages.write_text = [this](const ShaderProgram&, const GlslVersion& version) {
      log += "write ";
      GlslTextWriterResult out;
      // The text is filled in on failure too, so only this flag tells the caller whether the text
      // counts.
      out.ok = !write_fails;
      out.text = GlslVersionLine(version) + "\n";
      if (write_fails) out.diagnostics = OneError("writer error");
      return out;
    };
    stages.convert_to_ir = [this](const ShaderProgram&) {
      log += "convert ";
      // A default-constructed result is neither a success nor a failure, which is the state that
      // the test of a missing value needs.
      if (convert_without_value) return StageResult<std::unique_ptr<IrModule>>();
      return StageResult<std::unique_ptr<IrModule>>::Success(std::make_unique<IrModule>());
    };
    stages.first_ir_step = [this](IrModule&, const std::string&) {
      log += "first ";
      // The failure carries its own message, so the test can tell that it came from this step.
      return first_fails ? StageResult<bool>::Failure(OneError("first step error")) : StageResult<bool>::Success(true);
    };
    stages.second_ir_step = [this](IrModule&) {
      log += "second ";
      return StageResult<bool>::Success(true);
    };
    stages.print_from_ir = [this](const IrModule&, const GlslVersion&) {
      log += "print ";
      // The stage reports an internal error and then goes on to return a success. The caller
      // therefore has to notice the report itself, since the returned value gives no hint.
      if (print_raises) SHC_ICE() << "printer fault";
      return StageResult<std::string>::Success("ir text");
    };
  }
  // The fifth argument replaces the real stages. Each run gets a fresh result, but the log is
  // never cleared, so several runs on one object add up in it.
  GlslResult Run(const ShaderProgram& program, const GlslOptions& options = {}) {
    GlslResult result;
    GenerateGlsl(result, program, options, GlslPreparationInputs{}, stages);
    return result;
  }
  GlslStages stages;
  // Every stage appends its word and a space, so one string comparison checks which stages ran, in
  // which order and how often.
  std::string log;
  bool prepare_fails = false;
  bool write_fails = false;
  bool convert_without_value = false;
  bool first_fails = false;
  bool print_raises = false;
};

TEST(GenerateGlslTest, AnInvalidProgramFailsWithItsOwnDiagnostics) {
  // The declaration parses, but 1.5 cannot become a u32, so the error appears only when names and
  // types are resolved.
  Parsed parsed("const x : u32 = 1.5;\n");
  ResolveProgram(*parsed.builder);
  const ShaderProgram program(std::move(*parsed.builder));
  ASSERT_FALSE(program.IsValid());
  FakeStages fake;
  // One fake serves both routes, so the empty log checked after the loop covers the two together.
  for (const bool use_ir : {false, true}) {
    GlslOptions options;
    options.use_ir = use_ir;
    const GlslResult result = fake.Run(program, options);
    ASSERT_EQ(result.tag(), 2);
    ASSERT_EQ(result.diagnostics()->size(), program.Diagnostics().size());
    // The formatted text is compared as well as the count, so the program's diagnostics have to
    // arrive unchanged.
    EXPECT_EQ(FormatDiagnostics(*result.diagnostics()), FormatDiagnostics(program.Diagnostics()));
  }
  EXPECT_EQ(fake.log, "");
}

TEST(GenerateGlslTest, EntryPointsInModuleOrder) {
  PassInput input(kTwoStages);
  FakeStages fake;
  const GlslResult result = fake.Run(*input.program);
  ASSERT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
  // The text route runs two stages and touches none of the IR stages.
  EXPECT_EQ(fake.log, "prepare write ");
  const GlslOutput& output = *result.value();
  EXPECT_EQ(output.glsl, "#version 310 es\n");
  // The order is that of the declarations in the module, with the helpers between them left out.
  EXPECT_EQ(output.entry_points,
            (std::vector<GlslEntryPoint>{{"vs", PipelineStage::kVertex}, {"fs", PipelineStage::kFragment}}));
  EXPECT_TRUE(output.preparation_flag);
  EXPECT_EQ(output.preparation_map.at(ResourceBinding{0, 1}), (ResourceBinding{5, 6}));
}

TEST(GenerateGlslTest, TheIrPipelineGivesTheTextOnly) {
  PassInput input(kTwoStages);
  FakeStages fake;
  GlslOptions options;
  options.use_ir = true;
  const GlslResult result = fake.Run(*input.program, options);
  ASSERT_EQ(result.tag(), 1);
  // Preparation does not run on this route, which is why the flag and the map keep their defaults
  // below.
  EXPECT_EQ(fake.log, "convert first second print ");
  EXPECT_EQ(result.value()->glsl, "ir text");
  // The list is empty although the program has two entry points, because the fake conversion hands
  // over an empty IR module. With the real stages the list is filled, as DefaultStages shows.
  EXPECT_TRUE(result.value()->entry_points.empty());
  EXPECT_FALSE(result.value()->preparation_flag);
  EXPECT_TRUE(result.value()->preparation_map.empty());
}

TEST(GenerateGlslTest, TheFirstFailingStageEndsTheCall) {
  PassInput input(kTwoStages);
  GlslOptions ir;
  ir.use_ir = true;
  // Each case names a flag of FakeStages through a pointer to member. The expected log ends with
  // the word of the failing stage: after "convert first " there is neither "second " nor "print ".
  const struct {
    const char* name;
    bool FakeStages::*failure;
    bool use_ir;
    std::string log;
    std::vector<std::string> messages;
  } cases[] = {
      {"writer", &FakeStages::write_fails, false, "prepare write ", {"writer error"}},
      {"preparation", &FakeStages::prepare_fails, false, "prepare ", {"preparation error"}},
      {"first IR step", &FakeStages::first_fails, true, "convert first ", {"first step error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps the flag and the log of one case out of the next.
    FakeStages fake;
    // The member access binds tighter than the pointer-to-member operator, so this sets the flag
    // that c.failure points to.
    fake.*c.failure = true;
    GlslOptions options;
    options.use_ir = c.use_ir;
    const GlslResult result = fake.Run(*input.program, options);
    EXPECT_EQ(result.tag(), 2);
    EXPECT_EQ(fake.log, c.log);
    // The stage's own message has to be the only one, with nothing wrapped around it or added
    // after it.
    EXPECT_EQ(Messages(result), c.messages);
  }
}

// A stage result without value is an internal error and a failure, not a crash.
TEST(GenerateGlslTest, AStageResultWithoutValueFails) {
  // The collector is created before the run so that it is in place when the internal error is
  // reported.
  InternalErrors errors;
  PassInput input(kTwoStages);
  FakeStages fake;
  fake.convert_without_value = true;
  GlslOptions options;
  options.use_ir = true;
  const GlslResult result = fake.Run(*input.program, options);
  ASSERT_EQ(result.tag(), 2);
  EXPECT_EQ(fake.log, "convert ");
  // The missing value shows up in two places, once as the result's only diagnostic and once as the
  // only message in the collector.
  ASSERT_EQ(result.diagnostics()->size(), 1u);
  EXPECT_EQ(result.diagnostics()->diagnostics()[0].severity, DiagnosticSeverity::kInternalCompilerError);
  EXPECT_EQ(errors.messages().size(), 1u);
  // A result that nothing has filled has tag -1, distinct from 1 for a value and 2 for
  // diagnostics.
  EXPECT_EQ(GlslResult().tag(), -1);
}

// A stage that reports an internal error and goes on still fails the call.
TEST(GenerateGlslTest, AnInternalErrorOfAStageFailsTheCall) {
  InternalErrors errors;
  PassInput input(kTwoStages);
  FakeStages fake;
  fake.print_raises = true;
  GlslOptions options;
  options.use_ir = true;
  const GlslResult result = fake.Run(*input.program, options);
  ASSERT_EQ(result.tag(), 2);
  // All four stages ran and the last one returned a success, so the failure can only come from the
  // reported internal error.
  EXPECT_EQ(fake.log, "convert first second print ");
  ASSERT_EQ(result.diagnostics()->size(), 1u);
  EXPECT_EQ(result.diagnostics()->diagnostics()[0].severity, DiagnosticSeverity::kInternalCompilerError);
}

TEST(GenerateGlslTest, DefaultStages) {
  // The first number selects the standard, where 1 is ES and 0 is desktop. The other two are the
  // major and minor version, so {1, 3, 1} becomes 310 with the es suffix.
  EXPECT_EQ(GlslVersionLine({1, 3, 1}), "#version 310 es");
  EXPECT_EQ(GlslVersionLine({0, 3, 3}), "#version 330");
  EXPECT_EQ(GlslVersionLine({0, 4, 5}), "#version 450");
  PassInput input(kTwoStages);
  // The text route writes the chosen entry point alone, as main.
  {
    GlslOptions options;
    GlslResult result;
    // This call passes no stages, so the real ones run. The entry point's name is the first member
    // of the preparation inputs.
    GenerateGlsl(result, *input.program, options, GlslPreparationInputs{"fs"});
    ASSERT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(result.value()->glsl.rfind("#version 310 es\n", 0), 0u) << result.value()->glsl;
    EXPECT_TRUE(Contains(result.value()->glsl, "void main() {"));
    // Only vs calls helper_a, so its absence shows that the other entry point was removed together
    // with what it reaches.
    EXPECT_TRUE(Lacks(result.value()->glsl, "helper_a"));
    // This route reports the entry point under the name it has after preparation, which is main.
    // The IR route below reports the WGSL name fs for the same choice, so a caller cannot look up
    // either name in the same way.
    EXPECT_EQ(result.value()->entry_points, (std::vector<GlslEntryPoint>{{"main", PipelineStage::kFragment}}));
    // The result still holds the earlier success. The failing call has to replace it completely,
    // which the tag and the single message confirm.
    GenerateGlsl(result, *input.program, options, GlslPreparationInputs{"missing"});
    ASSERT_EQ(result.tag(), 2);
    EXPECT_EQ(Messages(result), (std::vector<std::string>{"entry point 'missing' not found"}));
  }
  // The IR route writes the chosen entry point alone, as main.
  {
    GlslOptions options;
    options.use_ir = true;
    GlslResult result;
    GenerateGlsl(result, *input.program, options, GlslPreparationInputs{"fs"});
    ASSERT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
    EXPECT_EQ(result.value()->glsl.rfind("#version 310 es\n", 0), 0u) << result.value()->glsl;
    EXPECT_NE(result.value()->glsl.find("void main() {"), std::string::npos);
    EXPECT_EQ(result.value()->glsl.find("helper_a"), std::string::npos);
    EXPECT_EQ(result.value()->entry_points, (std::vector<GlslEntryPoint>{{"fs", PipelineStage::kFragment}}));
    // Its gate takes the subgroups extension, which the text writer's refuses.
    PassInput subgroups("enable subgroups;\n@compute @workgroup_size(1) fn main() {}\n");
    GenerateGlsl(result, *subgroups.program, options, GlslPreparationInputs{});
    EXPECT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
    PassInput clip("enable clip_distances;\n@compute @workgroup_size(1) fn main() {}\n");
    // The wording of the refusal matches that of the text writer, but the set of accepted
    // extensions is the route's own.
    GenerateGlsl(result, *clip.program, options, GlslPreparationInputs{});
    ASSERT_EQ(result.tag(), 2);
    ASSERT_EQ(Messages(result).size(), 1u);
    EXPECT_EQ(Messages(result)[0], "GLSL backend does not support extension 'clip_distances'");
  }
  // The writer's extension gate comes first.
  PassInput subgroups("enable subgroups;\n@compute @workgroup_size(1) fn main() {}\n");
  const GlslTextWriterResult refused = GenerateGlslText(*subgroups.program, GlslVersion{});
  // The writer is called directly here, without the preparation table, and reports the extension
  // through its own result type.
  EXPECT_FALSE(refused.ok);
  ASSERT_EQ(refused.diagnostics.size(), 1u);
  EXPECT_EQ(refused.diagnostics.diagnostics()[0].message, "GLSL backend does not support extension 'subgroups'");
}

TEST(GlslPreparationTest, PassTableOrder) {
  std::vector<std::string> names;
  std::vector<std::string> written;
  for (const GlslPreparationPass& pass : GlslPreparationPasses()) {
    names.push_back(pass.name);
    // A row may carry a name without a function that adds its pass. Comparing the two lists
    // afterwards shows whether such a row exists.
    if (pass.add) written.push_back(pass.name);
  }
  // The size is asserted first, since front() and back() may not be called on an empty vector.
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "single entry point");
  EXPECT_EQ(names.back(), "renaming");
  // Every row is written.
  EXPECT_EQ(written, names);
  // The complete order is fixed here, so adding, removing or moving a pass means changing this
  // list and the count of 26. Choosing the entry point comes first, so the passes after it see
  // only the code that was kept. Renaming comes last, so it also sees the names that earlier
  // passes introduced.
  EXPECT_EQ(names, (std::vector<std::string>{"single entry point", "override substitution", "phony assignments",
                                             "builtin polyfills", "external textures", "side-effect decomposition",
                                             "compound assignments", "out-of-bounds guard", "workgroup zeroing",
                                             "pointer parameters", "index offsets", "entry-point IO",
                                             "deferred discard", "uniform matrices", "runtime array lengths",
                                             "texture queries", "one-dimensional textures", "texture-sampler merging",
                                             "binding remapping", "buffer blocks", "padding preservation",
                                             "struct padding", "constructor hoisting", "scalar matrix constructors",
                                             "shadowed names", "renaming"}));
}

TEST(GlslPreparationTest, PassesRunWithTheirConfiguration) {
  // One shader gives several passes work at once: a one-dimensional texture, a separate sampler, a
  // level query, a struct with a gap and a binding outside group 0. In U, a ends at byte 4 and b
  // starts at byte 16, which leaves 12 bytes to fill.
  PassInput input(
      "@group(0) @binding(1) var t : texture_1d<f32>;\n@group(0) @binding(2) var s : sampler;\n"
      "struct U { a : f32, b : vec4<f32> }\n@group(1) @binding(0) var<uniform> u : U;\n"
      "@fragment fn main(@location(0) x : f32) -> @location(0) vec4<f32> {\n"
      "  return textureSample(t, s, x) * f32(textureNumLevels(t)) + u.b;\n}\n");
  GlslOptions options;
  options.texture_queries_from_uniform = true;
  // The uniform buffer for the query results goes to group 2, binding 0, which the shader itself
  // does not use. The attribute check below looks for exactly that point.
  options.texture_query_binding = {2, 0};
  // The key names the sampler first and the texture second: s is at {0, 2} and t at {0, 1}. With
  // the order swapped the pair would not match and the name would not be used.
  options.sampler_texture_names[{{0, 2}, {0, 1}}] = "combined";
  options.binding_map[{1, 0}] = {0, 4};
  GlslPreparedProgram prepared = PrepareForGlsl(*input.program, options, GlslPreparationInputs{});
  ASSERT_NE(prepared.program, nullptr);
  ASSERT_TRUE(prepared.program->IsValid()) << FormatDiagnostics(prepared.program->Diagnostics());
  // The flag reports that the prepared program reads a query result from the uniform buffer. With
  // the option turned off below it is false.
  EXPECT_TRUE(prepared.flag);
  EXPECT_EQ(prepared.map, options.binding_map);
  // The prepared program is still a WGSL syntax tree, so it can be written out as WGSL and the
  // work of each pass looked up in the text.
  const std::string text = wgsl::GenerateWgsl(*prepared.program).wgsl;
  EXPECT_TRUE(Contains(text, "var combined : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(text, "@group(2) @binding(0) var<uniform>"));
  // The one-dimensional coordinate x gets a second component of 0.5, the middle of a texture one
  // row high. A placeholder takes the sampler's argument, because the merged texture stands for
  // the pair.
  EXPECT_TRUE(Contains(text, "textureSample(combined, placeholder_sampler, vec2(x, 0.5))"));
  // This is the last filler member in the gap between a and b.
  EXPECT_TRUE(Contains(text, "  pad_5 : u32,\n  b : vec4<f32>,"));
  // Without the buffer the queries stay.
  options.texture_queries_from_uniform = false;
  prepared = PrepareForGlsl(*input.program, options, GlslPreparationInputs{});
  ASSERT_NE(prepared.program, nullptr);
  EXPECT_FALSE(prepared.flag);
  // The query is back as a builtin call, yet on the merged name, so merging does not depend on the
  // query option.
  EXPECT_TRUE(Contains(wgsl::GenerateWgsl(*prepared.program).wgsl, "textureNumLevels(combined)"));
}

// Slots another stage of the program gave out stay theirs: a texture found there keeps its slot,
// a new one takes the offset after the last, and the block has a member for each slot.
TEST(GlslPreparationTest, TextureQuerySlotsContinueTheProgramsTable) {
  PassInput input(
      "@group(0) @binding(1) var a : texture_2d<f32>;\n@group(0) @binding(3) var b : texture_2d<f32>;\n"
      "@fragment fn main() -> @location(0) vec4<f32> {\n"
      "  return vec4<f32>(f32(textureNumLevels(a)), f32(textureNumLevels(b)), 0.0, 1.0);\n}\n");
  GlslOptions options;
  options.texture_queries_from_uniform = true;
  options.texture_query_binding = {5, 0};
  // The texture a at {0, 1} already has offset 4. The slot of {0, 7} at offset 0 belongs to a
  // texture that this shader does not declare, and it has to survive all the same.
  options.texture_query_slots[{0, 1}] = {TextureQueryKind::kNumLevels, 4};
  options.texture_query_slots[{0, 7}] = {TextureQueryKind::kNumSamples, 0};
  GlslPreparedProgram prepared = PrepareForGlsl(*input.program, options, GlslPreparationInputs{});
  ASSERT_NE(prepared.program, nullptr);
  ASSERT_TRUE(prepared.program->IsValid()) << FormatDiagnostics(prepared.program->Diagnostics());
  // The highest offset handed out is 4 and a slot takes 4 bytes, so the new texture b at {0, 3}
  // gets offset 8. The two given entries are unchanged.
  const TextureQuerySlotTable expected = {{{0, 1}, {TextureQueryKind::kNumLevels, 4}},
                                          {{0, 7}, {TextureQueryKind::kNumSamples, 0}},
                                          {{0, 3}, {TextureQueryKind::kNumLevels, 8}}};
  EXPECT_EQ(prepared.texture_query_slots, expected);
  const std::string text = wgsl::GenerateWgsl(*prepared.program).wgsl;
  // The member number is the offset divided by 4, so offsets 0, 4 and 8 give members 0, 1 and 2.
  // Member 0 is declared although this shader never reads it, because otherwise the members after
  // it would move.
  for (const char* member : {"texture_query_n_value_0 : u32", "texture_query_n_value_1 : u32",
                             "texture_query_n_value_2 : u32"})
    EXPECT_TRUE(Contains(text, member)) << member << "\n" << text;
  // The closing parenthesis makes this match a read inside the f32 conversion and not the
  // declaration, which continues with a colon.
  EXPECT_TRUE(Contains(text, ".texture_query_n_value_1)")) << text;
  EXPECT_TRUE(Contains(text, ".texture_query_n_value_2)")) << text;
}

// Every valid file of the corpus prepares to a valid program.
void PrepareCorpus(const std::filesystem::path& dir) {
  // This counts the files that reached preparation, including those whose preparation ended in one
  // of the accepted refusals.
  size_t prepared_files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    SCOPED_TRACE(entry.path().string());
    Parsed parsed(wgsl::ReadFile(entry.path()), entry.path().string());
    // Any parse diagnostic skips the file, not only an error. Resolution runs only after a clean
    // parse, since the second operand is not evaluated otherwise.
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) continue;
    const ShaderProgram program(std::move(*parsed.builder));
    GlslOptions options;
    // The query option is turned on so that its pass has work in the corpus too. No entry point is
    // named, so the module is prepared as a whole.
    options.texture_queries_from_uniform = true;
    options.texture_query_binding = {7, 0};
    // A new collector for each file ties an internal error to the file named in the trace.
    InternalErrors errors;
    const GlslPreparedProgram prepared = PrepareForGlsl(program, options, GlslPreparationInputs{});
    // The refusals: an override the caller gives no value and that has no initializer, and an
    // external texture without bindings for its planes.
    if (prepared.program && !prepared.program->IsValid()) {
      const std::string messages = FormatDiagnostics(prepared.program->Diagnostics());
      EXPECT_TRUE(Contains(messages, "neither an initializer nor a value") ||
                  Contains(messages, "no new binding points were given for the external texture"))
          << messages;
    }
    // The streamed operand is evaluated only when the expectation fails, which is when the list
    // has a first element.
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    ++prepared_files;
  }
  EXPECT_GT(prepared_files, 0u);
}

// The vertex and instance offsets reach the generated vertex shader, which glslang accepts.
TEST(GlslPreparationTest, IndexOffsetsInTheVertexShader) {
  // The shader declares no buffers, so the uniform block found in the output can only be the one
  // made for the offsets.
  PassInput input(
      "@vertex fn main(@builtin(vertex_index) v : u32, @builtin(instance_index) i : u32) -> @builtin(position) "
      "vec4<f32> {\n  return vec4<f32>(f32(v), f32(i), 0.0, 1.0);\n}\n");
  GlslOptions options;
  options.version = GlslVersion{1, 3, 1};
  // This binding is needed for the offsets block to have a place. Its number 7 returns in the
  // layout line checked below.
  options.index_offset_binding = {0, 7};
  GlslResult result;
  GenerateGlsl(result, *input.program, options, GlslPreparationInputs{});
  ASSERT_EQ(result.tag(), 1) << FormatDiagnostics(*result.diagnostics());
  const GlslOutput& out = *result.value();
  // The two flags tell a caller which offsets the shader reads and so have to be supplied.
  EXPECT_TRUE(out.uses_first_vertex_offset);
  EXPECT_TRUE(out.uses_first_instance_offset);
  EXPECT_TRUE(Contains(out.glsl, "layout(binding = 7, std140) uniform"));
  EXPECT_TRUE(Contains(out.glsl, "first_vertex_offset"));
  // GLSL's gl_VertexID is a signed int while vertex_index is a u32 in WGSL, so the value is
  // converted first, inside the larger expression that the opening parenthesis starts.
  EXPECT_TRUE(Contains(out.glsl, "(uint(gl_VertexID)"));
  EXPECT_EQ(ValidateWithGlslang(out.glsl, PipelineStage::kVertex), "") << out.glsl;
}

TEST(GlslPreparationTest, InTreeCorpus) { PrepareCorpus(SHC_SAMPLES_DIR); }

TEST(GlslPreparationTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  PrepareCorpus(dir);
}

// Every entry point of every valid file, through the whole preparation table and the text writer
// for GLSL ES 3.10 and GLSL 4.50: glslang accepts the text, or the generation fails with plain
// errors (no internal error).
void CompileCorpusEntryPoints(const std::filesystem::path& dir) {
  // This counts pairs of entry point and version that produced GLSL.
  size_t compiled = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    Parsed parsed(wgsl::ReadFile(entry.path()), entry.path().string());
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) continue;
    const ShaderProgram program(std::move(*parsed.builder));
    for (const AstFunction* function : program.Module().functions()) {
      if (!function->Stage()) continue;
      for (const GlslVersion& version : {kEs310, kDesktop450}) {
        const std::string name(function->name()->symbol().name);
        SCOPED_TRACE(entry.path().string() + " " + name + " " + GlslVersionLine(version));
        GlslOptions options;
        options.version = version;
        InternalErrors errors;
        GlslResult result;
        // Each entry point is generated by itself, because a GLSL text has a single main. A module
        // with a vertex and a fragment function thus gives two texts for each version.
        GenerateGlsl(result, program, options, GlslPreparationInputs{name});
        EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
        if (result.tag() == 1) {
          EXPECT_EQ(ValidateWithGlslang(result.value()->glsl, *function->Stage()), "") << result.value()->glsl;
          ++compiled;
          continue;
        }
        // ASSERT returns from this helper, so a result that is neither a value nor diagnostics
        // ends the walk through the corpus.
        ASSERT_EQ(result.tag(), 2);
        for (const Diagnostic& d : result.diagnostics()->diagnostics()) {
          // Severity and wording are both checked, so an internal error passed on as an ordinary
          // error is still caught by its text.
          EXPECT_NE(d.severity, DiagnosticSeverity::kInternalCompilerError) << d.message;
          EXPECT_EQ(d.message.find("internal compiler error"), std::string::npos) << d.message;
        }
      }
    }
  }
  // If every entry point were refused, the checks above could all pass without one text reaching
  // the validator. This demands at least one.
  EXPECT_GT(compiled, 0u);
}

// Every sample the compiler's tests hold.
TEST(GlslPreparationTest, InTreeCorpusEntryPointsCompile) { CompileCorpusEntryPoints(SHC_SAMPLES_DIR); }

TEST(GlslPreparationTest, ExternalCorpusEntryPointsCompile) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CompileCorpusEntryPoints(dir);
}

// Every GLSL reserved word that WGSL lets a program use as a name, with gl_Foo and a__b: each is
// renamed, and the GLSL of both versions compiles.
TEST(GlslPreparationTest, EveryReservedWordIsRenamed) {
  // The two names at the start are reserved by their form: GLSL keeps the gl_ prefix and double
  // underscores for itself.
  std::vector<std::string> names{"gl_Foo", "a__b"};
  for (std::string_view word : GlslReservedWords()) {
    // Words WGSL itself keeps (keywords, its reserved words) cannot be a WGSL name.
    Parsed probe("var<private> " + std::string(word) + " : i32;\n");
    // A word WGSL refuses may fail in the parser or only in resolution, so a name is taken only
    // after both accept it.
    if (probe.diagnostics().empty() && ResolveProgram(*probe.builder)) names.emplace_back(word);
  }
  // The lower bound keeps the test meaningful: if the probe rejected nearly everything, the loops
  // below would have little to check.
  ASSERT_GT(names.size(), 300u);
  // Locals of a function without index accesses: the guard's own min() calls stay unshadowed.
  std::string wgsl = "@group(0) @binding(0) var<storage, read_write> dst : array<i32>;\nfn values() -> i32 {\n";
  wgsl += "  var sum = 0;\n";
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name is declared and then read, so a rename that missed either place would break the
    // program. For the first name this writes a variable gl_Foo with value 0 and adds it to sum.
    wgsl += "  var " + names[i] + " : i32 = " + std::to_string(i) + ";\n  sum += " + names[i] + ";\n";
  }
  wgsl += "  return sum;\n}\n@compute @workgroup_size(1) fn cs() { dst[0] = values(); }\n";
  PassInput input(wgsl);
  // The renaming pass first runs alone, because its table of remapped names can be read from the
  // outputs here. The full generation afterwards checks the resulting text.
  input.inputs.Emplace<RenameConfig>(kGlslReserved);
  input.Run(IdentifierRenaming());
  const auto* data = input.outputs.Get<RenameData>();
  ASSERT_NE(data, nullptr);
  for (const std::string& name : names) EXPECT_EQ(data->remappings.count(name), 1u) << name;
  // Names that GLSL does not reserve must be left alone, otherwise the pass would pass this test
  // by renaming everything.
  EXPECT_EQ(data->remappings.count("dst"), 0u);
  EXPECT_EQ(data->remappings.count("cs"), 0u);
  for (const GlslVersion& version : {kEs310, kDesktop450}) {
    SCOPED_TRACE(version.standard == 1 ? "es" : "desktop");
    InternalErrors errors;
    GlslOptions options;
    options.version = version;
    GlslResult result;
    GenerateGlsl(result, *input.program, options, GlslPreparationInputs{"cs"});
    ASSERT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    EXPECT_EQ(ValidateWithGlslang(result.value()->glsl, PipelineStage::kCompute), "") << result.value()->glsl;
    // The text is searched as well, so the result does not rest on how strictly the validator
    // treats these two names.
    EXPECT_TRUE(Lacks(result.value()->glsl, "gl_Foo"));
    EXPECT_TRUE(Lacks(result.value()->glsl, "a__b"));
  }
}

// Through the whole table: a shadowing let is renamed, the module constant and GLSL's own names stay.
TEST(GlslPreparationTest, RenamingKeepsBuiltinsAndShadowedConstant) {
  PassInput input(R"(
const limit = 4;
@group(0) @binding(0) var<storage, read_write> out : array<vec4<f32>, 2>;
@compute @workgroup_size(1) fn cs(@builtin(local_invocation_index) i : u32) {
  let texture = vec4<f32>(f32(i));
  { let limit = 2; out[0] = vec4<f32>(f32(limit)); }
  out[1] = max(texture.wzyx, vec4<f32>(f32(limit)));
}
)");
  GlslOptions options;
  GlslResult result;
  GenerateGlsl(result, *input.program, options, GlslPreparationInputs{"cs"});
  ASSERT_EQ(result.tag(), 1) << ::testing::PrintToString(Messages(result));
  const std::string& glsl = result.value()->glsl;
  EXPECT_EQ(ValidateWithGlslang(glsl, PipelineStage::kCompute), "") << glsl;
  // The inner let becomes limit_1 with its value 2, while the second assignment still sees the
  // module constant and is written with 4. If the two were mixed up, vec4(4.0f) would be missing.
  // The other strings are builtin names and a swizzle, which the renaming must not touch.
  for (const char* kept : {"limit_1 = 2", "vec4(4.0f)", "max(", ".wzyx", "gl_LocalInvocationIndex"}) {
    EXPECT_TRUE(Contains(glsl, kept));
  }
  // The search matches any substring, so the new name of the let may not even contain the old one.
  // The shader has no texture access that could bring in the word legitimately.
  EXPECT_TRUE(Lacks(glsl, "texture"));
}

}  // namespace
}  // namespace shc
