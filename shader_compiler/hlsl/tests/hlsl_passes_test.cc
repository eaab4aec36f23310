// The HLSL preparation passes after buffer access lowering, each on its own: which statements they
// select, what they put in their place, and the tables the continue-in-switch rewrite keeps; and
// the three as steps of one copy, against the passes one after the other.

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/hlsl_passes.h"
#include "shader_compiler/hlsl/tests/hlsl_test_support.h"

namespace shc {
namespace {

TEST(StructArrayAssignmentLocalizerTest, OnlyDynamicArrayMembersOfLocalStructuresAreLocalized) {
  struct Case {
    const char* name;
    const char* body;
    bool localized;
  };
  const Case cases[] = {
      {"function structure", "var s: S; s.a[i] = 1.0;", true},
      {"private structure", "p.a[i] = 1.0;", true},
      {"through a pointer", "var s: S; let q = &s; (*q).a[i] = 1.0;", true},
      {"constant index", "var s: S; s.a[2] = 1.0;", false},
      {"plain array", "var a: array<f32, 4>; a[i] = 1.0;", false},
      {"workgroup structure", "w.a[i] = 1.0;", false},
      {"read, not written", "var s: S; let x = s.a[i];", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassInput input(std::string("struct S { a: array<f32, 4>, b: f32 }\n"
                                "var<private> p: S;\n"
                                "var<workgroup> w: S;\n"
                                "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) {\n  ") +
                    c.body + "\n}\n");
    const std::string out = input.Wgsl(StructArrayAssignmentLocalizer());
    if (!c.localized) {
      EXPECT_EQ(out, "<skipped>");
      continue;
    }
    // The array goes to a local, the element is assigned there, and the array is written back.
    EXPECT_TRUE(Contains(out, "var hoisted_array = "));
    EXPECT_TRUE(Contains(out, "hoisted_array[i] = 1.0;"));
    EXPECT_TRUE(Contains(out, ".a = hoisted_array;"));
  }
}

TEST(StructArrayAssignmentLocalizerTest, AValueThatChangesTheArrayIsComputedBeforeTheCopy) {
  PassInput input(
      "struct S { a: array<u32, 4> }\n"
      "var<private> p: S;\n"
      "fn bump() -> u32 { p.a[0] += 1u; return 7u; }\n"
      "fn f(i: u32) { p.a[i] = bump(); }\n");
  const std::string out = input.Wgsl(StructArrayAssignmentLocalizer());
  // Copying first would write the array back over bump's change.
  EXPECT_TRUE(Contains(out, "let hoisted_value = bump();\n    var hoisted_array = p.a;\n    hoisted_array[i] = hoisted_value;\n"
                            "    p.a = hoisted_array;\n"));
}

TEST(StructArrayAssignmentLocalizerTest, TheWalkVisitsTheObjectBeforeTheIndex) {
  // The target's walk meets the index expressions too: a match inside the index is found, and a
  // target whose object side matches is found without walking into the index.
  PassInput input(
      "struct S { a: array<u32, 4> }\n"
      "fn f(i: u32) -> u32 {\n"
      "  var s: S;\n"
      "  var t: array<u32, 4>;\n"
      "  t[s.a[i]] = 1u;\n"
      "  s.a[t[i]] = 2u;\n"
      "  return s.a[0];\n"
      "}\n");
  const SemanticTable& semantics = input.program->Semantics();
  std::vector<bool> found;
  for (size_t n = 0; n < input.program->NodeCount(); ++n) {
    const auto* assignment = CastTo<AstAssignmentStatement>(input.program->NodeAt(n));
    if (!assignment) continue;
    bool walked = false;
    found.push_back(HasDynamicArrayMemberIndex(semantics, assignment->lhs(), walked));
    EXPECT_TRUE(walked);
  }
  EXPECT_EQ(found, (std::vector<bool>{true, true}));
  // Only the second is a write into the structure's array: the first writes a plain array, and
  // the localized copy keeps it as it was.
  const std::string out = input.Wgsl(StructArrayAssignmentLocalizer());
  EXPECT_TRUE(Contains(out, "t[s.a[i]] = 1u;"));
  EXPECT_TRUE(Contains(out, "hoisted_array[t[i]] = 2u;"));
}

// The semantic statement of the first node of `Class` for which `pick` holds.
template <typename Class, typename Pick>
const SemanticStatement* StatementOf(const ShaderProgram& program, Pick&& pick) {
  for (size_t n = 0; n < program.NodeCount(); ++n) {
    const auto* node = CastTo<Class>(program.NodeAt(n));
    if (node && pick(node)) return program.Semantics().GetAs<SemanticStatement>(node);
  }
  return nullptr;
}

TEST(SwitchContinueLoweringTest, TheTables) {
  PassInput input(
      "fn f(n: i32) -> i32 {\n"
      "  var total = 0;\n"
      "  total = 1;\n"
      "  for (var i = 0; i < n; i++) {\n"
      "    total += 2;\n"
      "    switch (i) {\n"
      "      case 0: { continue; }\n"
      "      default: {\n"
      "        switch (n) { case 1: { continue; } default: { total += 3; } }\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "  return total;\n"
      "}\n");
  const ShaderProgram& program = *input.program;
  auto integer = [](int64_t value) {
    return [value](const AstCompoundAssignmentStatement* s) {
      const auto* literal = CastTo<AstIntLiteral>(s->rhs());
      return literal && literal->value() == value;
    };
  };
  const SemanticStatement* in_loop = StatementOf<AstCompoundAssignmentStatement>(program, integer(2));
  const SemanticStatement* in_inner = StatementOf<AstCompoundAssignmentStatement>(program, integer(3));
  const SemanticStatement* outside = StatementOf<AstAssignmentStatement>(program, [](auto*) { return true; });
  ASSERT_TRUE(in_loop && in_inner && outside);
  EXPECT_TRUE(IsExactClass<SemanticLoopBodyBlock>(NearestSwitchOrLoopBody(in_loop)));
  const SemanticCompoundStatement* inner = NearestSwitchOrLoopBody(in_inner);
  ASSERT_TRUE(IsExactClass<SemanticSwitchStatement>(inner));
  EXPECT_EQ(CastTo<AstSwitchStatement>(inner->declaration)->selector()->class_info(),
            &AstIdentifierExpression::kClassInfo);
  EXPECT_EQ(NearestSwitchOrLoopBody(outside), nullptr);

  // The inner switch's record names the loop's body, not the outer switch; asked twice, it is one
  // record and one entry of the list.
  SwitchTables tables;
  const auto* inner_switch = CastTo<AstSwitchStatement>(inner->declaration);
  SwitchRecord* first = GetOrCreateSwitchRecord(program.Semantics(), tables, inner_switch);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->loop_body, NearestSwitchOrLoopBody(in_loop));
  first->nodes.Push(inner_switch);
  SwitchRecord* again = GetOrCreateSwitchRecord(program.Semantics(), tables, inner_switch);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->nodes.size(), 1u);
  EXPECT_EQ(tables.switches, std::vector<const AstSwitchStatement*>{inner_switch});
  EXPECT_FALSE(SetNodeSymbol(tables.node_names, inner_switch, Symbol{}));
  EXPECT_TRUE(SetNodeSymbol(tables.node_names, inner_switch, Symbol{}));
}

TEST(SwitchContinueLoweringTest, ContinuesLeaveTheirSwitchesThroughFlags) {
  PassInput input(
      "fn f(n: i32) -> i32 {\n"
      "  var total = 0;\n"
      "  for (var i = 0; i < n; i++) {\n"
      "    switch (i) {\n"
      "      case 0: { continue; }\n"
      "      default: {\n"
      "        switch (n) { case 1: { continue; } default: { total += 3; } }\n"
      "      }\n"
      "    }\n"
      "    loop { switch (i) { default: { break; } } break; }\n"
      "    total += 1;\n"
      "  }\n"
      "  return total;\n"
      "}\n");
  const std::string out = input.Wgsl(SwitchContinueLowering());
  // The outer switch continues the loop; the inner one hands its flag to the outer switch.
  EXPECT_TRUE(Contains(out, "var continue_flag = false;\n    switch i {"));
  EXPECT_TRUE(Contains(out, "{\n          continue_flag = true;\n          break;\n        }"));
  EXPECT_TRUE(Contains(out, "var continue_flag_1 = false;\n        switch n {"));
  EXPECT_TRUE(Contains(out, "if continue_flag_1 {\n          continue_flag = true;\n          break;\n        }"));
  EXPECT_TRUE(Contains(out, "if continue_flag {\n      continue;\n    }"));
  EXPECT_EQ(CountOf(out, "continue;"), 1u) << out;
  // A switch without a continue is left alone.
  EXPECT_EQ(CountOf(out, "var continue_flag"), 2u);
  PassInput none("fn f(i: i32) { loop { switch (i) { default: { break; } } break; } }\n");
  EXPECT_EQ(none.Wgsl(SwitchContinueLowering()), "<skipped>");
}

TEST(ReturnValueWrappingTest, EveryReturnOfASelectedVertexEntryPointIsWrapped) {
  const char* source =
      "struct Out { @builtin(position) pos: vec4f, @location(0) kept: f32, @location(3) dropped: f32 }\n"
      "@vertex fn vs(@builtin(vertex_index) v: u32) -> Out {\n"
      "  var o: Out;\n"
      "  if (v == 0u) { if (v < 2u) { return o; } }\n"
      "  o.kept = 1.0;\n"
      "  return o;\n"
      "}\n"
      "fn helper() -> Out { var o: Out; return o; }\n"
      "@vertex fn all_read() -> @builtin(position) vec4f { return helper().pos; }\n";
  struct Case {
    const char* name;
    std::optional<std::unordered_set<uint32_t>> locations;
    bool wrapped;
  };
  const Case cases[] = {
      {"no set", std::nullopt, false},
      {"every location read", std::unordered_set<uint32_t>{0, 3}, false},
      {"one location unread", std::unordered_set<uint32_t>{0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassInput input(source);
    if (c.locations) input.inputs.Emplace<HlslInterstageLocations>(*c.locations);
    const std::string out = input.Wgsl(ReturnValueWrapping());
    if (!c.wrapped) {
      EXPECT_EQ(out, "<skipped>");
      continue;
    }
    EXPECT_TRUE(Contains(out, "struct Out_truncated {\n  @builtin(position)\n  pos : vec4f,\n  @location(0)\n  kept : f32,\n}"));
    EXPECT_TRUE(Contains(out, "fn truncate_Out(value : Out) -> Out_truncated {\n  return Out_truncated(value.pos, value.kept);\n}"));
    EXPECT_TRUE(Contains(out, "fn vs(@builtin(vertex_index) v : u32) -> Out_truncated {"));
    // Both returns of the entry point, the nested one too; the other functions keep theirs.
    EXPECT_EQ(CountOf(out, "return truncate_Out(o);"), 2u) << out;
    EXPECT_TRUE(Contains(out, "fn helper() -> Out {\n  var o : Out;\n  return o;\n}"));
  }
  // Through the whole back end: the option reaches the pass, and the text declares the output
  // without the unread location.
  HlslOptions options;
  options.interstage_locations = std::unordered_set<uint32_t>{0};
  const HlslGenerated hlsl = GenerateFor(source, options);
  ASSERT_TRUE(hlsl.ok) << hlsl.messages;
  EXPECT_TRUE(Lacks(hlsl.text, "TEXCOORD3"));
  EXPECT_TRUE(Contains(hlsl.text, "TEXCOORD0"));
  EXPECT_EQ(ValidateHlslWithGlslang(hlsl.text, PipelineStage::kVertex, "vs"), "") << hlsl.text;
}

// Work for every step in one program, in the same functions and blocks: a struct array write beside
// a switch with a continue, and a vertex entry point whose output has an unread location.
TEST(HlslStatementRewritesTest, OneCopyGivesWhatThePassesGiveInTurn) {
  const char* source =
      "struct S { a: array<f32, 4>, n: u32 }\n"
      "struct Out { @builtin(position) pos: vec4f, @location(0) kept: f32, @location(3) dropped: f32 }\n"
      "var<private> p: S;\n"
      "fn continue_flag() -> u32 { return 1u; }\n"
      "fn work(i: u32) -> f32 {\n"
      "  var s: S;\n"
      "  for (var k = 0u; k < 4u; k++) {\n"
      "    s.a[k] = f32(i);\n"
      "    switch (k) {\n"
      "      case 1u: { p.a[i] = s.a[k]; continue; }\n"
      "      default: { switch (i) { case 2u: { continue; } default: { s.a[i % 4u] = 2.0; } } }\n"
      "    }\n"
      "  }\n"
      "  return s.a[i % 4u];\n"
      "}\n"
      "@vertex fn vs(@builtin(vertex_index) v: u32) -> Out {\n"
      "  var o: Out;\n"
      "  o.kept = work(v);\n"
      "  for (var k = 0u; k < v; k++) { switch (k) { case 0u: { continue; } default: { return o; } } }\n"
      "  return o;\n"
      "}\n";
  struct Case {
    const char* name;
    std::vector<HlslStatementStep> steps;
  };
  const Case cases[] = {
      {"all three", {HlslStatementStep::kStructArrayAssignments, HlslStatementStep::kSwitchContinues,
                     HlslStatementStep::kReturnValues}},
      {"two of them", {HlslStatementStep::kStructArrayAssignments, HlslStatementStep::kSwitchContinues}},
      {"switches, then returns", {HlslStatementStep::kSwitchContinues, HlslStatementStep::kReturnValues}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One after the other, each on the previous result.
    PassInput in_turn(source);
    in_turn.inputs.Emplace<HlslInterstageLocations>(std::unordered_set<uint32_t>{0});
    TransformManager manager;
    for (HlslStatementStep step : c.steps) {
      switch (step) {
        case HlslStatementStep::kStructArrayAssignments:
          AddTransform<StructArrayAssignmentLocalizer>(manager);
          break;
        case HlslStatementStep::kSwitchContinues:
          AddTransform<SwitchContinueLowering>(manager);
          break;
        case HlslStatementStep::kReturnValues:
          AddTransform<ReturnValueWrapping>(manager);
          break;
      }
    }
    std::vector<size_t> copies;
    TransformResult separate = manager.Run(*in_turn.program, in_turn.inputs, in_turn.outputs, &copies);
    ASSERT_FALSE(separate.skipped());
    EXPECT_EQ(copies.size(), c.steps.size());
    // The steps gathered into one pass by the pipeline's appender.
    PassInput together(source);
    together.inputs.Emplace<HlslInterstageLocations>(std::unordered_set<uint32_t>{0});
    TransformManager fused;
    for (HlslStatementStep step : c.steps) AppendHlslStatementStep(fused, step);
    ASSERT_EQ(fused.transforms().size(), 1u);
    TransformResult one = fused.Run(*together.program, together.inputs, together.outputs);
    ASSERT_FALSE(one.skipped());
    ASSERT_TRUE(one.program().IsValid()) << FormatDiagnostics(one.program().Diagnostics());
    const std::string expected = wgsl::GenerateWgsl(separate.program()).wgsl;
    EXPECT_EQ(wgsl::GenerateWgsl(one.program()).wgsl, expected);
    EXPECT_TRUE(Contains(expected, "continue_flag_1")) << expected;  // the user's name is kept
  }
  // Steps with nothing to do leave the program to the next pass; another pass in between starts a
  // new group.
  PassInput plain("fn f(i: u32) -> u32 { return i; }\n");
  HlslStatementRewrites idle;
  idle.Add(HlslStatementStep::kStructArrayAssignments);
  idle.Add(HlslStatementStep::kSwitchContinues);
  idle.Add(HlslStatementStep::kReturnValues);
  EXPECT_EQ(plain.Wgsl(idle), "<skipped>");
  TransformManager split;
  AppendHlslStatementStep(split, HlslStatementStep::kStructArrayAssignments);
  AddTransform<SwitchContinueLowering>(split);
  AppendHlslStatementStep(split, HlslStatementStep::kReturnValues);
  EXPECT_EQ(split.transforms().size(), 3u);
}

}  // namespace
}  // namespace shc
