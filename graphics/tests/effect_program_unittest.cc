/*
 * Compiles small effect programs from text and checks both what the compiler says and what the
 * programs compute. The language tests work on compiled code directly, through the compiler,
 * verifier, optimizer and interpreter. The effect tests go a level up: text becomes an
 * EffectProgram, which is bound to uniform bytes and children as a colour filter, shader or
 * blender, appended to a pipeline and run on float pixels. Later tests cover the shared program
 * cache, serialisation, the built-in effects, the matrix records that give shaders their
 * coordinates, and an optional corpus of program texts.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "base/environment.h"
#include "fuzz/graphics/effect_program_input.h"
#include "graphics/color/icc_profile.h"
#include "graphics/core/color_space.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/effect_program.h"
#include "graphics/effects/program/interpreter.h"
#include "graphics/effects/program/opcodes.h"
#include "graphics/effects/program/program.h"
#include "graphics/effects/program_effects.h"
#include "graphics/effects/program_source.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

using program::CompileProgram;
using program::CompileSettings;

// Premultiplied colours through an effect's stages, eight to a batch (the last batch short), so
// lanes that take different branches meet in one run.
std::vector<std::array<float, 4>> RunColors(const PaintColorFilter& effect, const std::vector<std::array<float, 4>>& in,
                                            const ColorSpace* destination = nullptr) {
  std::vector<float> pixels;
  for (const auto& c : in) pixels.insert(pixels.end(), c.begin(), c.end());
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  // One buffer serves both the load and the store stage, so the colours are replaced in place.
  // They form a single row, in.size() pixels wide.
  PipelineMemoryContext memory{pixels.data(), in.size()};
  AppendPipelineStage(&builder, kStageLoadF32, &memory);
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  context.destination = destination;
  // An effect that cannot append its stages gives an empty result, which callers detect by
  // comparing sizes before they index into it.
  if (!effect.AppendStages(context, false)) return {};
  AppendPipelineStage(&builder, kStageStoreF32, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, in.size(), 1);
  std::vector<std::array<float, 4>> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) std::memcpy(out[i].data(), &pixels[4 * i], 16);
  return out;
}

// Compiles with default options. A failure is recorded with the compiler's message but does not
// end the calling test, and the returned pointer is then null.
RefPtr<EffectProgram> ColorFilterProgram(const std::string& text) {
  EffectProgramResult made;
  MakeColorFilterEffectProgram(&made, text, {});
  EXPECT_TRUE(made.program) << made.error.c_str();
  return made.program;
}

// Packs the values as four-byte words, the form in which programs take their uniforms; int
// uniforms share the same buffer, one word per component.
RefPtr<SharedBytes> Floats(std::vector<float> values) {
  return MakeSharedBytesCopy(values.data(), values.size() * 4);
}

// ---- The language ---------------------------------------------------------------------------------

TEST(EffectLanguageTest, AcceptsAndRefusesTexts) {
  struct Case {
    int32_t kind;
    const char* text;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {program::kColorFilterProgram, "half4 main(half4 c) { return c; }", nullptr},
      {program::kColorFilterProgram, "uniform float3 w[2]; layout(color) uniform half4 tint;\n"
                                     "half4 main(half4 c) { float3 v = w[1] * 2; return half4(v, c.a) * tint; }", nullptr},
      {program::kShaderProgram, "half4 main(float2 p) { return half4(p.xy / 2, 0, 1); }", nullptr},
      {program::kBlenderProgram, "half4 main(half4 s, half4 d) { return s + d * (1 - s.a); }", nullptr},
      {program::kColorFilterProgram, "half4 main(half4 c) { float2x2 m = float2x2(1, 2, 3, 4); float2 v = m * c.xy;"
                                     " return half4(v, dot(v, v), 1); }", nullptr},
      {program::kColorFilterProgram, "half4 main(half4 c) {\n  return c\n}", "3:1: expected ';'"},
      {program::kColorFilterProgram, "half4 main(half4 c) {\n  for (;;) {}\n}", "2:3: 'for' is not part of the language"},
      {program::kColorFilterProgram, "half4 main(half4 c) { c.rr = half2(1); return c; }", "1:25: a component is assigned twice"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return c.xq; }", "1:31: no component 'q' in float4"},
      {program::kColorFilterProgram, "half4 main(half4 c) { if (c.r > 0) return c; }", "1:1: main must return a value on every path"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return foo(c); }", "1:30: unknown function 'foo'"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return half4(1, 2); }", "1:30: float4 needs 4 components, not 2"},
      {program::kColorFilterProgram, "half4 main(float2 p) { return half4(1); }", "1:1: main must be declared as half4 main(half4 color)"},
      {program::kColorFilterProgram, "half4 f(half4 c) { return c; }", "1:1: only main may be defined here"},
      {program::kColorFilterProgram, "uniform bool b; half4 main(half4 c) { return c; }", "1:9: a uniform cannot be of type bool"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return c; } uniform float x;", "1:35: nothing may follow main"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return c; /* open", "1:33: unterminated comment"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return c @ c; }", "1:32: unexpected character '@'"},
      {program::kColorFilterProgram, "half4 main(half4 c) { float x = 1e; return c; }", "1:33: malformed number"},
      {program::kColorFilterProgram, "half4 main(half4 c) { return c; return c; }", "1:33: unreachable statement after return"},
      {program::kColorFilterProgram, "half4 main(half4 c) { float3 v = c; return c; }", "1:30: expected float3, not float4"},
      {program::kColorFilterProgram, "", "1:1: the program has no main function"},
      {program::kMeshVertexProgram, "uniform shader s; float2 main() { return float2(0); }", "1:9: mesh programs cannot have children"},
  };
  for (const Case& c : cases) {
    program::CompileResult result = CompileProgram(c.text, c.kind, {});
    if (!c.error) {
      EXPECT_TRUE(result.program) << c.text << "\n" << result.error;
    } else {
      EXPECT_FALSE(result.program) << c.text;
      EXPECT_EQ(result.error, c.error) << c.text;
    }
  }
}

TEST(EffectLanguageTest, LimitsBoundTheWork) {
  // One byte past the limit, and all blanks. The length must be checked first, because a blank
  // text within the limit would be refused for having no main function instead.
  EXPECT_EQ(CompileProgram(std::string(program::kMaxProgramTextLength + 1, ' '), program::kColorFilterProgram, {}).error,
            "1:1: the program text is longer than 65536 bytes");
  // 70 parentheses exceed the nesting limit of 64. Only the message is searched for, since the
  // position at which the limit is met is not part of this test.
  std::string deep = "half4 main(half4 c) { return c + " + std::string(70, '(') + "1" + std::string(70, ')') + "; }";
  EXPECT_NE(CompileProgram(deep, program::kColorFilterProgram, {}).error.find("nesting deeper than 64"), std::string::npos);
  // 4096 additions of a uniform fill the instruction and slot budget.
  std::string longer = "uniform float u; half4 main(half4 c) { float x = u;";
  // A statement adds at most 20 characters, so 2500 of them stay near 50000 bytes, under the text
  // limit of 65536. The refusal therefore has to come from the instruction or value budget. The
  // constants all differ, from 0.5 to 2499.5, so they cannot be shared as one value.
  for (int i = 0; i < 2500; ++i) longer += " x = x + u * " + std::to_string(i) + ".5;";
  longer += " return half4(x); }";
  const std::string error = CompileProgram(longer, program::kColorFilterProgram, {}).error;
  // Which of the two budgets runs out first is left open, so either message passes.
  EXPECT_TRUE(error.find("too many values") != std::string::npos || error.find("too long") != std::string::npos) << error;
}

// Lanes of one batch take different branches: masked stores keep the other lanes' values, and a
// return under a mask retires only its lanes.
TEST(EffectLanguageTest, LanesFollowTheirOwnBranches) {
  RefPtr<EffectProgram> p = ColorFilterProgram(R"(
half4 main(half4 c) {
  half4 result = half4(0, 0, 0, 1);
  if (c.r > 0.5) {
    result.g = 1;
    if (c.b > 0.5) return half4(1, 1, 1, 1);
  } else {
    result.b = c.r * 2;
  }
  result.r = c.r > 0.25 ? 0.75 : 0.125;
  return result;
})");
  RefPtr<PaintColorFilter> effect = MakeProgramColorFilterNoChildren(*p, nullptr);
  ASSERT_TRUE(effect);
  std::vector<std::array<float, 4>> in;
  // Eleven colours make one full batch of eight and a short one of three. Red rises from 0 to 1 in
  // tenths and blue alternates between 0 and 1, so neighbouring lanes part at both conditions.
  for (int i = 0; i < 11; ++i) in.push_back({i / 10.0f, 0, (i % 2) ? 1.0f : 0.0f, 1});
  const auto out = RunColors(*effect, in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float r = in[i][0], b = in[i][2];
    std::array<float, 4> expected;
    // The early return wins over the later store to result.r. For example, i = 7 has red 0.7 and
    // blue 1 and gives white, while i = 6 has blue 0 and gives (0.75, 1, 0, 1). At i = 5 red is
    // exactly 0.5, which fails the strict comparison and takes the else branch.
    if (r > 0.5f && b > 0.5f) expected = {1, 1, 1, 1};
    else if (r > 0.5f) expected = {0.75f, 1, 0, 1};
    else expected = {r > 0.25f ? 0.75f : 0.125f, 0, r * 2, 1};
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[i][k], expected[k]) << i << " " << k;
  }
}

TEST(EffectLanguageTest, OptimizingKeepsWhatProgramsCompute) {
  const std::string text = R"(
uniform float k;
half4 main(half4 c) {
  const float two = 2;
  float unused = c.r * 99;
  float3 v = c.rgb * (two * 0.25) + k;
  if (k > 1) { v = v * 0; }
  return half4(v, c.a);
})";
  // The same text is compiled twice because OptimizeProgram rewrites its argument in place; the
  // first result stays as the reference for both code size and output.
  program::CompileResult plain = CompileProgram(text, program::kColorFilterProgram, {});
  program::CompileResult optimized = CompileProgram(text, program::kColorFilterProgram, {});
  ASSERT_TRUE(plain.program && optimized.program);
  program::OptimizeProgram(optimized.program.get(), 50);
  // The unused variable and the constant product two * 0.25 give the optimizer something to
  // remove, so equal sizes would mean it did nothing.
  EXPECT_LT(optimized.program->code.size(), plain.program->code.size());
  // The two values of k fall on either side of the test k > 1, so the masked assignment is run
  // both taken and not taken.
  for (float k : {0.25f, 2.0f}) {
    const float uniforms[1] = {k};
    for (const auto* p : {plain.program.get(), optimized.program.get()}) {
      // One uniform word and no children are what this program declares. The optimized code is
      // verified again as well, since a rewrite must not leave indices that point outside the
      // program.
      ASSERT_TRUE(program::VerifyProgram(*p, 1, 0, nullptr));
      program::ProgramFrame frame(*p);
      // The input colour is placed in slots 0 to 3, one slot per channel with a value for each
      // lane. The values differ by lane, so a mix-up between lanes would show.
      for (int c = 0; c < 4; ++c)
        for (size_t l = 0; l < program::kProgramLanes; ++l) frame.slots()[c][l] = 0.1f * (c + 1) + 0.01f * l;
      program::RunProgram(*p, uniforms, nullptr, &frame);
      for (size_t l = 0; l < program::kProgramLanes; ++l) {
        // two * 0.25 is 0.5. With k = 0.25, lane 3 has red 0.13 and must give 0.13 * 0.5 + 0.25 =
        // 0.315; with k = 2 the colour is zeroed after k was added.
        const float expected = k > 1 ? 0 : (0.1f + 0.01f * l) * 0.5f + k;
        EXPECT_FLOAT_EQ(frame.slots()[p->result_slot][l], expected);
        // The result takes four consecutive slots, so alpha is at result_slot + 3. It is passed
        // through unchanged from the fourth input slot.
        EXPECT_FLOAT_EQ(frame.slots()[p->result_slot + 3][l], 0.4f + 0.01f * l);
      }
    }
  }
}

TEST(EffectLanguageTest, VerifyRefusesIndicesOutsideTheProgram) {
  program::CompileResult compiled =
      CompileProgram("uniform float2 u; uniform colorFilter f; half4 main(half4 c) { return f.eval(c) * u.x; }",
                     program::kColorFilterProgram, {});
  ASSERT_TRUE(compiled.program);
  std::string error;
  // The verifier is told how many uniform words and children will be supplied at run time. This
  // program needs two words for its float2 and one child.
  EXPECT_TRUE(program::VerifyProgram(*compiled.program, 2, 1, &error)) << error;
  EXPECT_FALSE(program::VerifyProgram(*compiled.program, 1, 1, &error));  // one uniform word short
  EXPECT_FALSE(program::VerifyProgram(*compiled.program, 2, 0, &error));  // no child 0
  EXPECT_EQ(error.find("child out of range") != std::string::npos, true) << error;
  // The cases below start from a fresh copy of the accepted program and append one bad
  // instruction, so a refusal can only come from that instruction.
  program::CompiledProgram bad = *compiled.program;
  // Slots are numbered from 0, so slot_count itself is the first index past the end.
  bad.code.push_back({program::kOpAdd, 0, bad.slot_count, 0, 0, 0});
  EXPECT_FALSE(program::VerifyProgram(bad, 2, 1, &error));
  bad = *compiled.program;
  // With jumps limited to forward targets an instruction runs at most once per run, so a program
  // cannot loop.
  bad.code.push_back({program::kOpJump, 0, 0, 0, 0, 0});  // backward
  EXPECT_FALSE(program::VerifyProgram(bad, 2, 1, &error));
  bad = *compiled.program;
  bad.code.push_back({program::kOpCount, 0, 0, 0, 0, 0});
  EXPECT_FALSE(program::VerifyProgram(bad, 2, 1, &error));
}

// ---- Effect programs ----------------------------------------------------------------------------------

TEST(EffectProgramTest, ReflectsUniformsChildrenAndFlags) {
  EffectProgramResult made;
  MakeShaderEffectProgram(&made, R"(
uniform float a;
uniform float3 b[3];
layout(color) uniform half4 tint;
uniform int4 n;
uniform float3x3 m;
uniform shader image;
uniform colorFilter filter;
half4 main(float2 p) { return image.eval(p) + filter.eval(tint) * a + half4(m * b[0], n.x); }
)", {});
  ASSERT_TRUE(made.program) << made.error.c_str();
  const EffectProgram& p = *made.program;
  ASSERT_EQ(p.uniforms().size(), 5u);
  // Offsets are in bytes and packed without padding: a takes 4, b three times 12 and so ends at
  // 40, tint 16 to 56, n 16 to 72, and the nine floats of m 36 to 108, which is the uniform size
  // checked below.
  const struct {
    const char* name;
    uint64_t offset;
    int32_t type, count, flags;
  } expected[] = {{"a", 0, program::kFloatType, 1, kUniformNumeric},
                  {"b", 4, program::kFloat3Type, 3, kUniformNumeric | kUniformArray},
                  {"tint", 40, program::kFloat4Type, 1, kUniformNumeric | kUniformColor},
                  {"n", 56, program::kInt4Type, 1, kUniformNumeric},
                  {"m", 72, program::kFloat3x3Type, 1, kUniformNumeric}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.uniforms()[i].name, expected[i].name);
    EXPECT_EQ(p.uniforms()[i].offset, expected[i].offset) << i;
    EXPECT_EQ(p.uniforms()[i].type, expected[i].type) << i;
    EXPECT_EQ(p.uniforms()[i].count, expected[i].count) << i;
    EXPECT_EQ(p.uniforms()[i].flags, expected[i].flags) << i;
  }
  EXPECT_EQ(p.uniform_size(), 108u);
  ASSERT_EQ(p.children().size(), 2u);
  EXPECT_EQ(p.children()[0].kind, program::kShaderChild);
  EXPECT_EQ(p.children()[1].kind, program::kColorFilterChild);
  // image is sampled at the unchanged coordinates p, so it counts as a passthrough. filter is
  // given tint instead of the program's own input, so its argument is recorded as explicit.
  EXPECT_TRUE(p.sample_usages()[0].passthrough);
  EXPECT_TRUE(p.sample_usages()[1].explicit_coordinates);
  // The mask keeps the low four bits, so this comparison is not disturbed by the higher flags, one
  // of which is tested on the next line.
  EXPECT_EQ(p.flags() & 0xF, kEffectAllowShader | kEffectUsesSampleCoords);
  EXPECT_TRUE(p.flags() & program::kSamplesChildrenElsewhere);

  MakeShaderEffectProgram(&made, "half4 main(float2 p) { return half4(1); }", {});
  ASSERT_TRUE(made.program);
  EXPECT_FALSE(made.program->flags() & kEffectUsesSampleCoords);  // the coordinates are never read
  EffectProgramOptions unoptimized;
  unoptimized.force_unoptimized = 1;
  MakeColorFilterEffectProgram(&made, "half4 main(half4 c) { return c; }", unoptimized);
  ASSERT_TRUE(made.program);
  // Returning the input unchanged keeps its alpha, and the compiler reports that as a flag of its
  // own even when optimizing is turned off.
  EXPECT_EQ(made.program->flags(), kEffectAllowColorFilter | kEffectUnoptimized | program::kKeepsInputAlpha);
  MakeColorFilterEffectProgram(&made, "half4 main(half4 c) { return c; }", {});
  EXPECT_NE(made.program->hash(), 0u);
  const uint32_t plain_hash = made.program->hash();
  MakeColorFilterEffectProgram(&made, "half4 main(half4 c) { return c; }", unoptimized);
  // The options take part in the hash, so the same text compiled with and without optimizing does
  // not count as one program.
  EXPECT_NE(made.program->hash(), plain_hash);

  MakeColorFilterEffectProgram(&made, "half4 main(half4 c) { return c.; }", {});
  EXPECT_FALSE(made.program);
  // The effect layer puts "error: " in front of the compiler's own message and position.
  EXPECT_STREQ(made.error.c_str(), "error: 1:32: expected components");
}

TEST(EffectProgramTest, CacheKeepsElevenProgramsLeastRecentlyUsedOut) {
  // The cache is shared by the whole process, so other tests may have left entries in it. Eleven
  // new texts, numbered from 1000, are enough to push those out.
  EffectProgramCache& cache = GetEffectProgramCache();
  auto text = [](int i) { return "half4 main(half4 c) { return c * " + std::to_string(i) + ".5; }"; };
  // Holding references keeps the programs alive, so the pointer comparison below cannot match a
  // new program placed at a freed address.
  std::vector<RefPtr<EffectProgram>> first;
  for (int i = 0; i < 11; ++i) {
    EffectProgramResult made;
    GetCachedEffectProgram(&made, MakeColorFilterEffectProgram, text(1000 + i));
    ASSERT_TRUE(made.program);
    first.push_back(made.program);
  }
  // The same text gives the same program; asking for it makes it the most recently used.
  EffectProgramResult again;
  GetCachedEffectProgram(&again, MakeColorFilterEffectProgram, text(1000));
  EXPECT_EQ(again.program.get(), first[0].get());
  EffectProgramResult twelfth;
  // Asking for 1000 again left 1001 as the oldest entry, so this twelfth text evicts 1001 and not
  // 1000.
  GetCachedEffectProgram(&twelfth, MakeColorFilterEffectProgram, text(1011));
  // The count and the lookups read shared state directly, so the cache's lock is held for the rest
  // of the test.
  SemaphoreLockHolder hold(cache.lock);
  EXPECT_EQ(cache.count, 11);
  EXPECT_TRUE(FindCachedEffectProgram(&cache, EffectProgramKey(text(1000))));
  EXPECT_FALSE(FindCachedEffectProgram(&cache, EffectProgramKey(text(1001))));  // least recently used
  // Numbers 1002 to 1011 are ten entries, which with 1000 make up the eleven.
  for (int i = 2; i <= 11; ++i) EXPECT_TRUE(FindCachedEffectProgram(&cache, EffectProgramKey(text(1000 + i)))) << i;
}

TEST(EffectProgramTest, ColorFiltersAreCheckedAgainstTheirProgram) {
  RefPtr<EffectProgram> p = ColorFilterProgram(
      "uniform float3 k; uniform colorFilter f; half4 main(half4 c) { return f.eval(c) * half4(k, 1); }");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->uniform_size(), 12u);
  // Children are passed as the base type Flattenable, so the compiler cannot tell a filter from a
  // blender. The factory has to compare their kinds with the program's declarations at run time.
  std::vector<RefPtr<Flattenable>> filter = {GetLinearToSrgbEffect()};
  // The float3 needs exactly 12 bytes, or three words. Both shorter and longer data are refused,
  // as the next lines show.
  EXPECT_TRUE(MakeProgramColorFilter(*p, Floats({1, 1, 1}), filter));
  EXPECT_FALSE(MakeProgramColorFilter(*p, Floats({1, 1}), filter));        // one word short
  EXPECT_FALSE(MakeProgramColorFilter(*p, Floats({1, 1, 1, 1}), filter));  // one word long
  EXPECT_FALSE(MakeProgramColorFilter(*p, Floats({1, 1, 1}), {}));         // a child missing
  RefPtr<PaintBlender> blender;
  {
    EffectProgramResult made;
    MakeBlenderEffectProgram(&made, "half4 main(half4 s, half4 d) { return s; }", {});
    blender = MakeProgramBlender(*made.program, nullptr, {});
    ASSERT_TRUE(blender);
  }
  EXPECT_FALSE(MakeProgramColorFilter(*p, Floats({1, 1, 1}), {RetainRef<Flattenable>(blender.get())}));  // a blender where a filter goes
  // A null entry differs from a missing one: the list must have one entry per declared child, but
  // the entry itself may be null.
  EXPECT_TRUE(MakeProgramColorFilter(*p, Floats({1, 1, 1}), {nullptr}));   // a missing child passes its input on
  EffectProgramResult shader;
  MakeShaderEffectProgram(&shader, "half4 main(float2 p) { return half4(1); }", {});
  EXPECT_FALSE(MakeProgramColorFilter(*shader.program, nullptr, {}));  // not a colour-filter program
}

TEST(EffectProgramTest, LevelsOfBackEnds) {
  struct Caps {
    int32_t version;
    uint8_t flags[6];
  };
  const struct {
    // Level 1 here goes with version 4 and flags 1, 3 and 4, counting from 0. Version 3 gives
    // level 0 even with all six flags set, and so does version 9 once flag 3, 1 or 4 is cleared,
    // in that order.
    Caps caps;
    int32_t level;
  } cases[] = {{{4, {0, 1, 0, 1, 1, 0}}, 1}, {{3, {1, 1, 1, 1, 1, 1}}, 0}, {{9, {1, 1, 1, 0, 1, 1}}, 0},
               {{9, {1, 0, 1, 1, 1, 1}}, 0}, {{9, {0, 1, 0, 1, 0, 0}}, 0}};
  for (const auto& c : cases) {
    ProgramCapabilities caps;
    // The record is ten bytes, a four-byte version followed by six flags. Its fields are copied
    // one by one because the Caps struct may carry padding at its end.
    unsigned char bytes[10] = {};
    std::memcpy(bytes, &c.caps.version, 4);
    std::memcpy(bytes + 4, c.caps.flags, 6);
    SetProgramCapabilitiesLevel(&caps, bytes);
    EXPECT_EQ(caps.level(), c.level) << c.caps.version;
  }
  RefPtr<ProgramCapabilities> raster;
  GetRasterProgramCapabilities(&raster);
  EXPECT_EQ(raster->level(), 0);

  // An index known only when the program runs needs level 1: refused as a colour filter; as a
  // shader it is made, and its stages do not append on the raster back end.
  const char* dynamic = "uniform float3 table[4]; uniform int i; half4 main(%s) { return half4(table[i], 1); }";
  char text[256];
  std::snprintf(text, sizeof(text), dynamic, "half4 c");
  EffectProgramResult made;
  MakeColorFilterEffectProgram(&made, text, {});
  EXPECT_FALSE(made.program);
  EXPECT_STREQ(made.error.c_str(), "error: colour filters cannot use language level 1");
  std::snprintf(text, sizeof(text), dynamic, "float2 p");
  MakeShaderEffectProgram(&made, text, {});
  ASSERT_TRUE(made.program) << made.error.c_str();
  EXPECT_EQ(made.program->required_level(), 1);
  ProgramCapabilities gpu(1);
  EXPECT_TRUE(EffectProgramLevelSupported(gpu, *made.program));
  // The table takes four times three words and the index one more, which makes 13.
  std::vector<float> uniforms(13, 0);
  RefPtr<PaintShader> source = MakeProgramShader(*made.program, Floats(uniforms), {});
  ASSERT_TRUE(source);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  // Creating the shader does not depend on the back end. The level is checked when stages are
  // appended, so callers must handle a false return here.
  EXPECT_FALSE(source->AppendStages(context, TransformMatrix()));
}

TEST(EffectProgramTest, ColorUniformsAreConvertedForTheDestination) {
  EffectProgramResult made;
  MakeColorFilterEffectProgram(&made, R"(
layout(color) uniform half4 four;
layout(color) uniform half3 three;
uniform half4 plain;
half4 main(half4 c) { return four + half4(three, 0) + plain; })", {});
  ASSERT_TRUE(made.program) << made.error.c_str();
  // The words are laid out in order of declaration: four has 0 to 3, three has 4 to 6 and plain
  // has 7 to 10.
  const std::vector<float> values = {0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f, 0.75f};
  RefPtr<SharedBytes> data = Floats(values);
  RefPtr<SharedBytes> same;
  ConvertColorUniforms(&same, made.program->uniforms(), data, nullptr);
  // Without a destination there is nothing to convert, and the result is the same buffer, not a
  // copy. Code that writes to the result would therefore change the caller's data.
  EXPECT_EQ(same.get(), data.get());
  ConvertColorUniforms(&same, made.program->uniforms(), data, GetSharedSrgbColorSpace().get());
  EXPECT_EQ(same.get(), data.get());  // nothing to convert
  RefPtr<SharedBytes> linear;
  ConvertColorUniforms(&linear, made.program->uniforms(), data, GetSharedLinearSrgbColorSpace().get());
  ASSERT_NE(linear.get(), data.get());
  const float* out = static_cast<const float*>(linear->data);
  // Source and destination differ in their transfer function but not in their primaries, so
  // decoding each channel is the whole conversion. For example, 0.5 becomes about 0.214 while 1
  // stays 1.
  auto decode = [](float v) { return EvalTransferFunction(kSrgbTransferFunction, v); };
  // Four floats: colour converted, alpha kept; three floats: the colour only, the next word untouched.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], decode(values[i]), 1e-5f) << i;
  EXPECT_EQ(out[3], 0.5f);
  for (int i = 4; i < 7; ++i) EXPECT_NEAR(out[i], decode(values[i]), 1e-5f) << i;
  // Word 7 directly follows the three-float colour; treating that uniform as four floats would
  // damage it. The plain uniform has no color layout and keeps its values.
  for (int i = 7; i < 11; ++i) EXPECT_EQ(out[i], values[i]) << i;
  ScratchArena arena;
  EffectUniformWords words;
  EffectUniformsForDestination(&words, made.program->uniforms(), data, false, nullptr, &arena);
  // With false the words point straight into the shared data, which must then outlive them.
  EXPECT_EQ(words.words, static_cast<const float*>(data->data));
  EXPECT_EQ(words.count, 11u);
  EffectUniformsForDestination(&words, made.program->uniforms(), data, true, nullptr, &arena);
  // With true the words are a copy in the arena, equal in value even though no destination is
  // given.
  EXPECT_NE(words.words, static_cast<const float*>(data->data));
  EXPECT_EQ(std::vector<float>(words.words, words.words + 11), values);
  // 2^30 words would need 4 GiB. The request ends the process instead of returning a pointer that
  // callers would have to check.
  EXPECT_DEATH(AllocArenaWords(&arena, size_t{1} << 30), "too many uniform words");
}

// A colour filter with a colour-filter child and a blender: the child runs on what the program
// hands it, and a missing child passes its input on.
TEST(EffectProgramTest, ChildrenRunOnWhatTheProgramGivesThem) {
  RefPtr<EffectProgram> p = ColorFilterProgram(
      "uniform colorFilter f; half4 main(half4 c) { return f.eval(half4(c.bgr, 1)) * c.a; }");
  // Four rows of five: one row per output channel, with weights for red, green, blue and alpha and
  // then an offset. Red takes its value from blue and blue from red; green and alpha are kept.
  const float swap[20] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  RefPtr<PaintColorFilter> with_child = MakeProgramColorFilter(*p, nullptr, {MakeRgbaMatrixColorEffect(swap)});
  RefPtr<PaintColorFilter> without = MakeProgramColorFilter(*p, nullptr, {nullptr});
  ASSERT_TRUE(with_child && without);
  const std::vector<std::array<float, 4>> in = {{0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.0f, 0.2f, 0.5f}};
  const auto a = RunColors(*with_child, in), b = RunColors(*without, in);
  ASSERT_EQ(a.size(), 2u);
  // The program swaps red and blue, the child swaps them back.
  EXPECT_NEAR(a[0][0], 0.1f, 1e-6f);
  // The input (0.1, 0.2, 0.3) reaches the child as (0.3, 0.2, 0.1) and leaves it in its first
  // order. Without a child the swap stays visible, so red is 0.3.
  EXPECT_NEAR(a[0][2], 0.3f, 1e-6f);
  EXPECT_NEAR(b[0][0], 0.3f, 1e-6f);
  // The program passes alpha 1 to the child and multiplies by the input's alpha afterwards, so 0.5
  // comes out.
  EXPECT_NEAR(b[1][3], 0.5f, 1e-6f);

  EffectProgramResult blend;
  MakeBlenderEffectProgram(&blend, "half4 main(half4 s, half4 d) { return min(s, d); }", {});
  RefPtr<PaintBlender> blender = MakeProgramBlender(*blend.program, nullptr, {});
  ASSERT_TRUE(blender);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  float color[4] = {0.5f, 0.25f, 0.75f, 1};
  float destination[4] = {0.25f, 0.5f, 0.5f, 1};
  float result[4] = {};
  PipelineMemoryContext dst{destination, 1}, res{result, 1};
  // The blender expects both inputs to be in place: the destination is loaded first, then the
  // source is set to a constant colour. Its own stages must come after these two and before the
  // store.
  AppendPipelineStage(&builder, kStageLoadDestinationF32, &dst);
  AppendPipelineStage(&builder, kStageConstantColor, color);
  ASSERT_TRUE(blender->AppendStages(&builder));
  AppendPipelineStage(&builder, kStageStoreF32, &res);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, 1, 1);
  // The minimum is taken per channel, so red comes from the destination, green from the source and
  // blue from the destination.
  EXPECT_EQ(std::vector<float>(result, result + 4), (std::vector<float>{0.25f, 0.25f, 0.5f, 1}));
}

TEST(EffectProgramTest, ProgramEffectsSurviveSerialisation) {
  // The flattenable types are registered before a record is read back, since the record identifies
  // its effect by name.
  RegisterGraphicsFlattenables();
  RefPtr<EffectProgram> p = ColorFilterProgram("uniform float k; half4 main(half4 c) { return c * k; }");
  RefPtr<PaintColorFilter> effect = MakeProgramColorFilterNoChildren(*p, Floats({0.5f}));
  ASSERT_TRUE(effect);
  EffectWriter writer;
  writer.WriteFlattenable(effect.get());
  // The effect is rebuilt from the bytes alone, so program text and uniforms both have to be in
  // them. The kind passed in is what allows the cast to PaintColorFilter below.
  RefPtr<Flattenable> read = DeserializeFlattenable(kFlattenableColorFilter, writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(read);
  const auto out = RunColors(*static_cast<PaintColorFilter*>(read.get()), {{0.5f, 0.5f, 0.5f, 1}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0][0], 0.25f);
  // Program text from outside is compiled with every limit; bad texts and wrong sizes are refused.
  for (const std::string& text : {std::string("half4 main(half4 c) { return c; "), std::string(70000, 'x')}) {
    EffectWriter bad;
    // The record is put together by hand: the type name, the length of the body, then the body
    // with the program text, empty uniform data and a child count of zero.
    bad.WriteString("ProgramColorEffect");
    EffectWriter body;
    body.WriteString(text);
    body.WriteByteArray(nullptr, 0);
    body.WriteU32(0);
    // The length must match the body that follows, so the body is finished first. The refusal then
    // comes from the program text and not from a broken frame.
    bad.WriteU32(static_cast<uint32_t>(body.bytes().size()));
    std::vector<uint8_t> bytes = bad.bytes();
    bytes.insert(bytes.end(), body.bytes().begin(), body.bytes().end());
    EXPECT_FALSE(DeserializeFlattenable(kFlattenableColorFilter, bytes.data(), bytes.size()));
  }
}

// ---- Built-in program effects -----------------------------------------------------------------------

TEST(ContrastEffectTest, MatchesItsFormulaFromNumpy) {
  const std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/contrast_reference.py";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  // The script's exit status is checked before its output is read, so a script that stopped
  // halfway is not taken for a shorter list of cases.
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream lines(text);
  std::string line;
  int settings = 0;
  std::vector<std::array<float, 4>> in, expected;
  ContrastAdjustSettings current;
  // Runs the colours gathered so far under the current setting and then empties both lists. With
  // nothing gathered, as at the first heading, it returns at once.
  auto check = [&] {
    if (in.empty()) return;
    RefPtr<PaintColorFilter> effect = MakeContrastAdjustEffect(current);
    ASSERT_TRUE(effect);
    const auto out = RunColors(*effect, in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(out[i][k], expected[i][k], 1.0f / 255) << "setting " << settings << " colour " << i << " channel " << k;
    in.clear();
    expected.clear();
  };
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    // A line without an arrow starts a new setting. The colours collected before it belong to the
    // previous one, so they are checked before current is overwritten.
    if (line.find("->") == std::string::npos) {
      check();
      int grayscale, mode;
      float amount;
      row >> grayscale >> mode >> amount;
      current = {static_cast<uint8_t>(grayscale), mode, amount};
      ++settings;
      continue;
    }
    std::array<float, 4> a, b;
    std::string arrow;
    row >> a[0] >> a[1] >> a[2] >> a[3] >> arrow >> b[0] >> b[1] >> b[2] >> b[3];
    in.push_back(a);
    expected.push_back(b);
  }
  // No heading follows the last group, so it has to be checked here.
  check();
  // Guards against empty or cut output, which would otherwise pass without comparing anything.
  EXPECT_EQ(settings, 6);
}

TEST(ContrastEffectTest, SettingsAndSharing) {
  const struct {
    int32_t mode;
    float amount;
    // Modes 0 to 2 and amounts from -1 to 1 are accepted, ends included. NaN compares false with
    // both ends, so a range check has to be written so that it is refused too.
    bool made;
  } cases[] = {{0, 1, true}, {0, -1, true}, {2, 0, true}, {3, 0, false}, {-1, 0, false},
               {0, 1.0001f, false}, {0, -1.0001f, false}, {0, NAN, false}};
  for (const auto& c : cases)
    EXPECT_EQ(MakeContrastAdjustEffect({0, c.mode, c.amount}) != nullptr, c.made) << c.mode << " " << c.amount;
  RefPtr<PaintColorFilter> a = MakeContrastAdjustEffect({0, 0, 0.5f}), b = MakeContrastAdjustEffect({1, 2, -0.5f});
  // Unwraps the effect: the outer layer sets the working colour format, and its child holds the
  // program. The static cast relies on that child being a ProgramColorEffect.
  auto program_of = [](const PaintColorFilter& effect) {
    const auto* working = dynamic_cast<const WorkingFormatColorEffect*>(&effect);
    return &static_cast<const ProgramColorEffect*>(working->child())->program();
  };
  // Mode, amount and the grayscale flag differ, yet the program is the same object. The settings
  // therefore travel as uniforms, and the text is not compiled again for them.
  EXPECT_EQ(program_of(*a), program_of(*b));
  const auto* working = dynamic_cast<const WorkingFormatColorEffect*>(a.get());
  EXPECT_FALSE(working->uses_destination_transfer_function());
  EXPECT_TRUE(working->uses_destination_gamut());
  EXPECT_EQ(working->alpha_type(), kUnpremulAlphaType);
  // The amount is held below 1 before the factor is made: a finite factor.
  RefPtr<PaintColorFilter> hardest = MakeContrastAdjustEffect({0, 0, 1});
  const auto* program_effect =
      static_cast<const ProgramColorEffect*>(dynamic_cast<const WorkingFormatColorEffect*>(hardest.get())->child());
  const float* u = static_cast<const float*>(program_effect->uniform_data()->data);
  EXPECT_TRUE(std::isfinite(u[2]));
  // The factor is (1 + a) / (1 - a). With a held at 1 - 1/4096 it comes to 8191, where an amount
  // of exactly 1 would divide by zero.
  EXPECT_FLOAT_EQ(u[2], (2 - 1.0f / 4096) / (1.0f / 4096));
}

TEST(ContrastEffectTest, BuiltinLuminanceToAlpha) {
  RefPtr<PaintColorFilter> effect = MakeBuiltinProgramEffect();
  ASSERT_TRUE(effect);
  const auto out = RunColors(*effect, {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 0, 1}});
  // Premultiplied (0.5, 0.5, 0.5, 0.5) is white at half coverage. The result is 1 and not 0.5, so
  // luminance is taken from the colour after alpha has been divided out.
  EXPECT_NEAR(out[0][3], 1.0f, 1e-5f);
  EXPECT_NEAR(out[1][3], 0.2126f, 1e-5f);
  EXPECT_EQ(out[1][0], 0.0f);
  RefPtr<PaintColorFilter> again = MakeBuiltinProgramEffect();
  EXPECT_EQ(&static_cast<const ProgramColorEffect*>(again.get())->program(),
            &static_cast<const ProgramColorEffect*>(effect.get())->program());
}

// ---- Matrix records and program sources ----------------------------------------------------------------

std::vector<int32_t> StagesOf(const PipelineBuilder& builder) {
  // The builder links its stages from the last to the first, so inserting at the front restores
  // the order in which they run.
  std::vector<int32_t> stages;
  for (const PipelineStageNode* n = builder.last; n; n = n->previous) stages.insert(stages.begin(), n->stage);
  return stages;
}

TEST(SourceMatrixRecordTest, RecordsCollectAndApplyMatrices) {
  SourceMatrixRecord root;
  // The root's scale by 2 belongs to the drawing matrix and stays out of the local ones. That is
  // why the point below maps to 13 and not to 26.
  InitSourceMatrixRecord(&root, MakeScaleMatrixAboutPoint(2, 2, 0, 0));
  SourceMatrixRecord outer, inner;
  ConcatSourceMatrixRecord(root, &outer, MakeTranslateMatrix(10, 0));
  ConcatSourceMatrixRecord(outer, &inner, MakeScaleMatrixAboutPoint(3, 1, 0, 0));
  // Outer first: translate(10) x scale(3): (1, 1) -> (3, 1) -> (13, 1).
  for (const TransformMatrix* m : {&inner.total_local, &inner.pending_local}) {
    const Point p = MapPointThroughMatrix(*m, {1, 1});
    EXPECT_FLOAT_EQ(p.x, 13);
    EXPECT_FLOAT_EQ(p.y, 1);
  }
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  std::optional<SourceMatrixRecord> applied = ApplySourceMatrixRecord(inner, context, TransformMatrix());
  ASSERT_TRUE(applied);
  // Two local matrices and the drawing matrix end up in one stage: they are multiplied and
  // inverted together, after the coordinates have been seeded once.
  EXPECT_EQ(StagesOf(builder), (std::vector<int32_t>{kStageSeedCoordinates, kStageScaleTranslate}));
  EXPECT_TRUE(applied->drawing_matrix_applied);
  EXPECT_TRUE(IsIdentity(applied->pending_local));
  // Once applied, nothing seeds again and an identity pending matrix adds no stage.
  PipelineBuilder again(&arena);
  context.builder = &again;
  ASSERT_TRUE(ApplySourceMatrixRecord(*applied, context, TransformMatrix()));
  EXPECT_TRUE(StagesOf(again).empty());

  SourceMatrixRecord singular;
  // A zero scale in x cannot be inverted, so applying the record gives no result and the caller
  // has to give up on the source.
  ConcatSourceMatrixRecord(root, &singular, MakeScaleMatrixAboutPoint(0, 1, 0, 0));
  EXPECT_FALSE(ApplySourceMatrixRecord(singular, context, TransformMatrix()));
  PendingInverse inverse;
  GetPendingInverseWith(singular, &inverse, MakeTranslateMatrix(1, 1));
  EXPECT_FALSE(inverse.valid);
  // On failure the matrix is set to identity, so valid has to be read to tell this from a real
  // identity inverse.
  EXPECT_TRUE(IsIdentity(inverse.matrix));
  GetPendingInverseWith(outer, &inverse, MakeTranslateMatrix(1, 1));
  EXPECT_TRUE(inverse.valid);
  // The inverse of translate(10, 0) is combined with translate(1, 1), which gives 1 - 10 = -9. The
  // extra matrix itself is not inverted; that would give -11.
  EXPECT_FLOAT_EQ(inverse.matrix[kTranslateX], -9);
}

// A program shader drawn through a local matrix: each pixel's colour is its source-space position.
TEST(SourceMatrixRecordTest, ProgramSourcesSeeTheirOwnCoordinates) {
  EffectProgramResult made;
  MakeShaderEffectProgram(&made, "uniform float s; half4 main(float2 p) { return half4(p * s, 0, 1); }", {});
  ASSERT_TRUE(made.program);
  RefPtr<PaintShader> program = MakeProgramShader(*made.program, Floats({0.01f}), {});
  ASSERT_TRUE(program);
  RefPtr<PaintShader> source = MakeLocalMatrixColorSource(program, MakeTranslateMatrix(-5, 0));
  ASSERT_NE(source.get(), program.get());
  // An identity matrix adds no wrapper, so the same source comes back and pointer equality holds.
  EXPECT_EQ(MakeLocalMatrixColorSource(program, TransformMatrix()).get(), program.get());
  constexpr size_t kWidth = 12;
  // Four rows of 12 pixels with four floats each; row 3 is the one drawn below.
  std::vector<float> pixels(4 * kWidth * 4);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  PipelineMemoryContext memory{pixels.data(), kWidth};
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  // No load stage comes first, because the source seeds the coordinates itself from the pixel
  // position.
  ASSERT_TRUE(source->AppendStages(context, MakeScaleMatrixAboutPoint(2, 2, 0, 0)));
  AppendPipelineStage(&builder, kStageStoreF32, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 3, kWidth, 1);
  for (size_t x = 0; x < kWidth; ++x) {
    // Device (x + 0.5, 3.5) / 2, then minus the local translation (-5, 0).
    const float* p = &pixels[4 * (3 * kWidth + x)];
    // At x = 0 the device position 0.5 becomes 0.25 after the halving and 5.25 after the
    // translation is undone, so red is 0.0525.
    EXPECT_NEAR(p[0], ((x + 0.5f) / 2 + 5) * 0.01f, 1e-6f) << x;
    EXPECT_NEAR(p[1], 3.5f / 2 * 0.01f, 1e-6f) << x;
  }
  // A source without stored uniforms asks its provider for the destination.
  int asked = 0;
  // The lambda holds asked by reference, so the count must outlive the shader. It is called when
  // stages are appended, once per append in this test.
  RefPtr<PaintShader> provided = MakeProgramShaderWithProvider(
      *made.program, [&](const ColorSpace*) { ++asked; return Floats({1}); }, {});
  PipelineBuilder other(&arena);
  context.builder = &other;
  EXPECT_TRUE(provided->AppendStages(context, TransformMatrix()));
  EXPECT_EQ(asked, 1);
  // A shader child sampled at the program's coordinates.
  EffectProgramResult parent;
  MakeShaderEffectProgram(&parent, "uniform shader inner; half4 main(float2 p) { return inner.eval(p + 100); }", {});
  RefPtr<PaintShader> nested = MakeProgramShader(*parent.program, nullptr, {RetainRef<Flattenable>(program.get())});
  ASSERT_TRUE(nested);
  PipelineBuilder third(&arena);
  context.builder = &third;
  ASSERT_TRUE(nested->AppendStages(context, TransformMatrix()));
  AppendPipelineStage(&third, kStageStoreF32, &memory);
  CompilePipeline(&third, &runner);
  runner(0, 0, 1, 1);
  // Pixel (0, 0) has its centre at 0.5, so the child sees 100.5 and returns 1.005. The value above
  // 1 survives because neither the program nor the float store clamps it.
  EXPECT_NEAR(pixels[0], 100.5f * 0.01f, 1e-6f);
}

// Every file of BRONTILE_EFFECT_PROGRAM_CORPUS compiled and run as the fuzzer does; the corpus
// here is made of programs the language accepts.
TEST(EffectProgramCorpusTest, EveryFileCompilesAndRuns) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_EFFECT_PROGRAM_CORPUS");
  // An unset variable and an empty one are treated alike: the test is skipped, not failed.
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_EFFECT_PROGRAM_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fuzz::RunEffectProgramText(text)) << entry.path();
    ++files;
  }
  // A directory without regular files fails the test, so a wrong path to an empty folder does not
  // pass unnoticed.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace graphics
