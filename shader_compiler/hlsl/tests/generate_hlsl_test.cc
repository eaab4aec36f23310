// The HLSL back end's entry: which diagnostics a failure carries, the entry-point records, the
// extension gate, internal errors and the preparation table.

#include "shader_compiler/hlsl/generate_hlsl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"

namespace shc {
namespace {

// Feeds small WGSL sources to the HLSL generator and checks what comes back; in the raw result,
// tag 1 is success and tag 2 carries diagnostics. Tests that need the raw result parse, resolve
// and move the builder into a ShaderProgram themselves, in that order. The others go through
// GenerateFor, which hands back the text, messages and entry-point records together. The last test
// also reads the preparation table directly, so adding, removing or reordering a written pass has
// to be mirrored there.
TEST(GenerateHlslTest, AnInvalidProgramGivesExactlyItsOwnDiagnostics) {
  // The resolver's errors; a pass that ran would have added its own, or a valid copy.
  Parsed parsed("fn f() -> u32 { return 1.5; }\n@compute @workgroup_size(1) fn main() { let x: i32 = 1u; }\n");
  // Both mistakes are type errors, so parsing must be silent; otherwise the comparison below would
  // not be about the resolver's output.
  ASSERT_TRUE(parsed.diagnostics().empty());
  EXPECT_FALSE(ResolveProgram(*parsed.builder));
  const ShaderProgram program(std::move(*parsed.builder));
  ASSERT_FALSE(program.IsValid());
  HlslResult result;
  GenerateHlsl(result, program, {});
  ASSERT_EQ(result.tag(), 2);
  EXPECT_EQ(MessagesOf(*result.diagnostics()), MessagesOf(program.Diagnostics()));
}

TEST(GenerateHlslTest, APreparedCopyThatIsNotValidGivesTheCopysDiagnostics) {
  // The source is valid; the override substitution refuses the value the caller gives.
  const std::string wgsl = "@id(3) override n: u32 = 4;\n@compute @workgroup_size(n) fn main() {}\n";
  HlslOptions options;
  // Key 3 matches @id(3) in the source, and -1.0 has no u32 value, so substitution fails although
  // the program itself resolved.
  options.override_values[3] = -1.0;
  const HlslGenerated refused = GenerateFor(wgsl, options);
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(Contains(refused.messages, "n")) << refused.messages;
  // The back end's own refusals name HLSL, as the extension gate's does; these messages must come
  // from the prepared copy instead.
  EXPECT_TRUE(Lacks(refused.messages, "HLSL"));
  // Without a value the initializer counts.
  const HlslGenerated written = GenerateFor(wgsl);
  ASSERT_TRUE(written.ok) << written.messages;
  EXPECT_TRUE(Contains(written.text, "[numthreads(4, 1, 1)]\nvoid main() {"));
}

TEST(GenerateHlslTest, EntryPointRecordsFollowTheFunctionsWithTheirStages) {
  const HlslGenerated none = GenerateFor("fn helper() -> f32 { return 1.0; }\n");
  ASSERT_TRUE(none.ok) << none.messages;
  EXPECT_TRUE(none.entry_points.empty());

  const HlslGenerated two = GenerateFor(
      "@fragment fn f() {}\n"
      "fn helper() {}\n"
      "@compute @workgroup_size(2) fn c() { helper(); }\n");
  ASSERT_TRUE(two.ok) << two.messages;
  // Records keep declaration order, f before c, and the plain function between them adds none.
  EXPECT_EQ(two.entry_points, (std::vector<HlslEntryPointRecord>{{"f", PipelineStage::kFragment},
                                                                 {"c", PipelineStage::kCompute}}));
  // A record carries the name the text uses.
  const HlslGenerated renamed = GenerateFor("@compute @workgroup_size(1) fn lerp() {}\n");
  ASSERT_TRUE(renamed.ok) << renamed.messages;
  ASSERT_EQ(renamed.entry_points.size(), 1u);
  EXPECT_EQ(renamed.entry_points[0].name, "lerp_1");
  EXPECT_TRUE(Contains(renamed.text, "void lerp_1() {"));
}

TEST(GenerateHlslTest, TheExtensionGateRefusesWhatHlslCannotExpress) {
  struct Case {
    const char* enable;
    bool accepted;
  };
  const Case cases[] = {
      {"f16", true},
      {"dual_source_blending", true},
      {"subgroups", true},
      {"pixel_local", false},
      {"framebuffer_fetch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    Parsed parsed("enable " + std::string(c.enable) + ";\n@compute @workgroup_size(1) fn main() {}\n");
    // A source that fails before generation is reported here and skipped, so it cannot pass for a
    // refusal by the gate, and the remaining extensions still run.
    if (!parsed.diagnostics().empty() || !ResolveProgram(*parsed.builder)) {
      ADD_FAILURE() << "the source does not resolve";
      continue;
    }
    const ShaderProgram program(std::move(*parsed.builder));
    HlslResult result;
    GenerateHlsl(result, program, {});
    if (c.accepted) {
      EXPECT_EQ(result.tag(), 1) << (result.diagnostics() ? MessagesOf(*result.diagnostics()) : "");
    } else {
      ASSERT_EQ(result.tag(), 2);
      // The whole text is compared, so a second diagnostic beside the gate's would fail the case.
      EXPECT_EQ(MessagesOf(*result.diagnostics()),
                "HLSL backend does not support extension '" + std::string(c.enable) + "'\n");
    }
  }
}

TEST(GenerateHlslTest, TheTableRunsTheWrittenPassesInOrder) {
  std::vector<std::string> written;
  for (const HlslPreparationPass& pass : HlslPreparationPasses()) {
    // Entries without an add function are left out of the list.
    if (pass.add) written.push_back(pass.name);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"override substitution", "entry-point IO", "buffer access lowering",
                                               "struct array assignments", "switches in loops",
                                               "return value wrapping"}));
  // The interface lowering gives compute entry points with builtins one input structure.
  const HlslGenerated lowered = GenerateFor(
      "var<private> seen: u32;\n"
      "@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) { seen = i; }\n");
  ASSERT_TRUE(lowered.ok) << lowered.messages;
  // The semicolon straight after the semantic marks a structure member; a plain parameter would be
  // followed by a comma or parenthesis.
  EXPECT_TRUE(Contains(lowered.text, " : SV_GroupIndex;"));
  EXPECT_TRUE(Contains(lowered.text, "[numthreads(4, 1, 1)]\nvoid main("));
}

}  // namespace
}  // namespace shc
