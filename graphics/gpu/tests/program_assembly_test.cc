/*
 * Checks the shader text that is assembled from a draw step and a paint, along with the snippet
 * generators and the recipe table behind it. Most assembly tests take a step from the Fixture's
 * recipe set, register paint ids, build the program and search its text for exact strings, so a
 * change in the generated wording has to be repeated here. Many then translate the text as well,
 * because a matching string does not prove that the program compiles. Broader tests walk over
 * AllPrograms, and one of them needs glslangValidator on the search path. The generator tests skip
 * the dictionary and work on nodes built by hand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/gpu/draw_recipes.h"
#include "graphics/gpu/program_check.h"
#include "graphics/gpu/program_support.h"
#include "graphics/gpu/snippet_dictionary.h"
#include "graphics/gpu/snippet_generators.h"
#include "graphics/gpu/tests/program_fixtures.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace graphics::gpu {
namespace {

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The binding numbers of the declarations in `text`, in order.
std::vector<int> Bindings(const std::string& text, const std::string& group) {
  std::vector<int> out;
  // The group number is pasted into the pattern as text, and the bracketed part captures the
  // binding number. Repeated numbers are kept, so the result also shows a binding that was used
  // twice.
  std::regex pattern("@group\\(" + group + "\\) @binding\\(([0-9]+)\\)");
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// A paint's program for one step of the recipe set.
struct Fixture {
  SnippetDictionary snippets;
  RuntimeEffectDictionary effects;
  ProgramCapabilities capabilities;
  // Its initialiser reads capabilities, and members are initialised in the order of their
  // declaration, so it must stay below that member.
  DrawRecipeSet recipes{capabilities, std::make_shared<SharedStepResources>()};

  // Recipe 19 is the mesh whose vertices carry a colour, recipe 17 the one without.
  const DrawStep& MeshStep(bool color = false) const { return *recipes.recipe(color ? 19 : 17).steps[0]; }
  const DrawStep& RRectStep() const { return *recipes.recipe(9).steps[0]; }
  const DrawStep& LcdTextStep() const { return *recipes.recipe(12).steps[0]; }
  // Registers the ids as a paint and builds its program for the step. The ids describe a tree with
  // each parent ahead of its children. The default swizzle leaves the channels in their places.
  FragmentProgramResult Fragment(const DrawStep& step, std::vector<int32_t> ids, bool storage = false,
                                 uint16_t swizzle = 0x3210) {
    FragmentProgramResult result;
    BuildFragmentProgram(result, capabilities, snippets, effects, step, snippets.RegisterPaint(ids), storage, swizzle);
    return result;
  }
};

TEST(ProgramAssemblyTest, EveryRecipeProgramWithEveryTestPaintCompiles) {
  // Counted by kind so that a program list that has shrunk is noticed; the loop alone would pass
  // on an empty list.
  int vertex = 0, fragment = 0, compute = 0;
  for (const NamedProgram& program : AllPrograms(ProgramCapabilities{})) {
    std::string diagnostics;
    EXPECT_TRUE(TranslateProgram(program.text, program.kind, diagnostics))
        << program.name << ":\n" << diagnostics << "\n" << program.text;
    (program.kind == kVertexProgram ? vertex : program.kind == kFragmentProgram ? fragment : compute)++;
  }
  // 25 distinct steps, 18 of which shade; three compute steps build their own programs.
  EXPECT_EQ(vertex, 25 * 4);
  // Grows with the list of test paints, so a new paint needs no change here, while a new shading
  // step does.
  EXPECT_EQ(fragment, 18 * 2 * static_cast<int>(TestPaints().size()));
  EXPECT_EQ(compute, 3);
}

// The program with the prelude, parsed and resolved by the compiler.
shc::ShaderProgram Compile(const std::string& text, shc::SourceFile& file) {
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // A program that failed to parse is returned unresolved. Callers have to check IsValid before
  // they use the semantic information.
  if (builder.IsValid()) shc::ResolveProgram(builder);
  return shc::ShaderProgram(std::move(builder));
}

TEST(ProgramAssemblyTest, UniformOffsetsAgreeWithTheCompilersLayout) {
  // Every "/* offset N */" the assembly writes is where the compiler places that member.
  const std::regex member(R"(/\* offset ([0-9]+) \*/ ([A-Za-z_0-9]+) :)");
  // Counts the comparisons, because a pattern that no longer matches the generated comments would
  // otherwise pass without checking anything.
  int checked = 0;
  for (const NamedProgram& program : AllPrograms(ProgramCapabilities{})) {
    // The compiler needs the prelude to know the shared types and functions. The scan further down
    // reads the text without it, so only members written by the assembly are compared.
    const std::string full = WithPrelude(program.text);
    shc::SourceFile file("program.wgsl", full);
    shc::ShaderProgram compiled = Compile(full, file);
    ASSERT_TRUE(compiled.IsValid()) << program.name;
    std::map<std::string, uint32_t> offsets;
    for (const shc::AstTypeDecl* declaration : compiled.Module().type_decls()) {
      // Declarations that are not structures give null here and are passed over.
      const auto* structure = compiled.Semantics().GetAs<shc::SemanticStruct>(declaration);
      if (!structure) continue;
      // Keyed as "Structure.member", since two structures in one program may have members of the
      // same name.
      for (const shc::StructTypeMember* m : structure->type->members())
        offsets[shc::SymbolName(structure->type->name()) + "." + shc::SymbolName(m->name())] = m->offset();
    }
    // Name of the structure opened last. It carries over from line to line, because a member line
    // does not say where it belongs.
    std::string block;
    std::istringstream lines(program.text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      // The name starts after the 7 characters of "struct " and ends at the next space: "struct
      // Foo {" has that space at 10, which leaves 3 characters, "Foo". Searching backwards from
      // position 0 matches at the start of the line only.
      if (line.rfind("struct ", 0) == 0) block = line.substr(7, line.find(' ', 7) - 7);
      if (!std::regex_search(line, match, member)) continue;
      EXPECT_EQ(offsets[block + "." + match[2].str()], static_cast<uint32_t>(std::stoul(match[1].str())))
          << program.name << " " << block << "." << match[2];
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(ProgramAssemblyTest, EveryProgramBecomesGlslTheReferenceCompilerAccepts) {
  const auto dir = std::filesystem::temp_directory_path() / ("gpu_programs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int index = 0;
  // Pairs each path with its program's name, as the files themselves are merely numbered and a
  // failure should name the program.
  std::vector<std::pair<std::string, std::string>> files;
  for (const NamedProgram& program : AllPrograms(ProgramCapabilities{})) {
    const std::string full = WithPrelude(program.text);
    shc::SourceFile file("program.wgsl", full);
    shc::ShaderProgram compiled = Compile(full, file);
    ASSERT_TRUE(compiled.IsValid()) << program.name;
    shc::GlslOptions options;
    options.version = shc::GlslVersion{0, 4, 5};
    options.texture_queries_from_uniform = true;
    options.texture_query_binding = shc::ResourceBinding{4, 0};
    shc::GlslResult result;
    shc::GenerateGlsl(result, compiled, options, shc::GlslPreparationInputs{"main"});
    // Fatal, because the value read below exists only for a successful result.
    ASSERT_EQ(result.tag(), 1) << program.name << "\n"
                               << (result.diagnostics() ? shc::FormatDiagnostics(*result.diagnostics()) : "");
    // glslangValidator tells the shader stage from the file extension, so these three names must
    // be kept.
    const char* stage = program.kind == kVertexProgram ? "vert" : program.kind == kFragmentProgram ? "frag" : "comp";
    const auto path = dir / (std::to_string(index++) + "." + stage);
    // The temporary stream is closed at the end of the statement; the file is complete before the
    // validator runs.
    std::ofstream(path) << result.value()->glsl;
    files.push_back({path.string(), program.name});
  }
  // One run for all; a failure is looked up file by file.
  std::string command = "glslangValidator";
  for (const auto& [path, name] : files) command += " " + path;
  // The output of the joint run is thrown away. It only tells whether the slower pass over single
  // files is needed.
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
    for (const auto& [path, name] : files) {
      if (std::system(("glslangValidator " + path + " > " + path + ".log 2>&1").c_str()) == 0) continue;
      std::ifstream log(path + ".log");
      // Does not end the test, so all rejected programs are reported and the directory is still
      // removed afterwards.
      ADD_FAILURE() << name << ":\n" << std::string(std::istreambuf_iterator<char>(log), {});
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ProgramAssemblyTest, AProgramThatDoesNotCompileIsReported) {
  std::string diagnostics;
  EXPECT_FALSE(TranslateProgram("@fragment fn main() -> @location(0) half4 { return undefinedName; }",
                                kFragmentProgram, diagnostics));
  // The message has to name the unknown identifier; failing for some other reason is not enough.
  EXPECT_NE(diagnostics.find("undefinedName"), std::string::npos) << diagnostics;
  // The program is a compute shader presented as a vertex program. The kind has to agree with the
  // stage of the entry point.
  EXPECT_FALSE(TranslateProgram("@compute @workgroup_size(1) fn main() {}", kVertexProgram, diagnostics));
}

TEST(ProgramAssemblyTest, TwoNodesAskingForThePaintColorDeclareItOnce) {
  Fixture f;
  // The blend shader comes first, followed by its three children: two that read the paint colour
  // and the blender.
  FragmentProgramResult result = f.Fragment(
      f.MeshStep(), {kSnippetBlendShader, kSnippetPaintColor, kSnippetAlphaOnlyPaintColor, kSnippetBlendModeBlender});
  EXPECT_EQ(CountOf(result.text, "paintColor : float4"), 1u) << result.text;
  // The second request leaves this remark where its declaration would have been.
  EXPECT_EQ(CountOf(result.text, "// paintColor is declared above"), 1u);
  // Both nodes still read the one shared member. The closing bracket in the search text limits the
  // count to places where it ends an argument list.
  EXPECT_EQ(CountOf(result.text, "paintUniforms.paintColor)"), 2u);
  // Other uniforms get the index of their node as a suffix, such as scale_7. The paint colour goes
  // without one, which is what lets two nodes share it.
  EXPECT_EQ(CountOf(result.text, "paintColor_"), 0u);
  // The block counts every uniform it was asked for, the skipped one too.
  EXPECT_EQ(result.paint_uniforms, 3);
  std::string diagnostics;
  EXPECT_TRUE(TranslateProgram(result.text, kFragmentProgram, diagnostics)) << diagnostics;
}

TEST(ProgramAssemblyTest, NodeUniformsCarryTheNodeIndexAndReadThroughTheStorageIndex) {
  // Type 13 is written out as "float". The array is static because the entry below keeps a pointer
  // to it.
  static constexpr UniformSlot kScale[] = {{PackUniformType(13), 0, "scale"}};
  SnippetEntry entry{"Scale", kScale, 1, kSnippetTakesPriorOutput, nullptr, 0, "scale_color",
                     &StaticFunctionCallExpression, nullptr, 0};
  // The final 7 is the node's index and turns "scale" into "scale_7". It is deliberately different
  // from the node's position among the roots, which is 0.
  SnippetNode node{&entry, nullptr, 0, 20, 7};
  SnippetNode* roots[] = {&node};
  Fixture f;
  for (bool storage : {false, true}) {
    PaintProgramInfo info;
    info.roots = roots;
    info.root_count = 1;
    // Null makes the generators read from the uniform block. It has to agree with the storage flag
    // passed to the assembly, which decides how the block is declared.
    info.storage_index = storage ? kStorageIndexExpression : nullptr;
    std::string text;
    int32_t uniforms = 0;
    AssembleFragmentProgram(info, text, f.capabilities, f.MeshStep(), storage, nullptr, uniforms, kIdentitySwizzle);
    EXPECT_EQ(uniforms, 1);
    EXPECT_NE(text.find("scale_7 : float,"), std::string::npos) << text;
    const std::string read = storage ? "scale_color(initialColor, paintStorage[shadingSsboIndex].scale_7)"
                                     : "scale_color(initialColor, paintUniforms.scale_7)";
    EXPECT_NE(text.find(read), std::string::npos) << text;
    // Comparing with the flag tests both directions: the declaration must be there with storage
    // and must be absent without it.
    EXPECT_EQ(text.find("var<storage, read> paintStorage") != std::string::npos, storage);
    EXPECT_EQ(text.find("shadingSsboIndex = in.ssboIndex;") != std::string::npos, storage);
  }
}

TEST(ProgramAssemblyTest, SamplersNumberTheirBindingsAndTheStepsOwnFollow) {
  // Parents come first, and each modulate takes two children: the outer one has an image and the
  // inner modulate, which holds the other two images.
  const std::vector<int32_t> three_images = {kSnippetModulateShader, kSnippetImage, kSnippetModulateShader,
                                             kSnippetImage, kSnippetImage};
  struct Case {
    // When set, a texture and its sampler take a number each: three images use 6, the four atlas
    // pages 8, together 14. When clear, an image takes one number, and 3 + 4 = 7.
    uint8_t separate;
    // Moves the textures from group 1 to group 2. Their numbers start at 0 in either group.
    uint8_t own_space;
    const char* group;
    std::vector<int> paint_bindings;  // texture, sampler, ... of the three images
    int32_t total;                    // with the four atlas pages of the text step
  } cases[] = {
      {1, 0, "1", {0, 1, 2, 3, 4, 5}, 14},
      {0, 0, "1", {0, 1, 2}, 7},
      {1, 1, "2", {0, 1, 2, 3, 4, 5}, 14},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.capabilities.bindings.separate_texture_and_sampler = c.separate;
    f.capabilities.bindings.textures_in_own_space = c.own_space;
    FragmentProgramResult alone = f.Fragment(f.MeshStep(), three_images);
    EXPECT_EQ(Bindings(alone.text, c.group), c.paint_bindings) << alone.text;
    // The mesh step adds no samplers of its own, so the total is that of the paint.
    EXPECT_EQ(alone.sampler_bindings, static_cast<int32_t>(c.paint_bindings.size()));
    FragmentProgramResult with_step = f.Fragment(f.LcdTextStep(), three_images);
    EXPECT_EQ(with_step.sampler_bindings, c.total);
    std::vector<int> all = Bindings(with_step.text, c.group);
    ASSERT_GE(all.size(), c.paint_bindings.size());
    EXPECT_EQ(all[c.paint_bindings.size()], static_cast<int>(c.paint_bindings.size()))
        << "the step's first page continues the paint's numbers";
    std::string diagnostics;
    EXPECT_TRUE(TranslateProgram(with_step.text, kFragmentProgram, diagnostics)) << diagnostics << with_step.text;
  }
}

TEST(ProgramAssemblyTest, CodelessRootsWriteNothingAndTheOutputTakesTheInitialColor) {
  Fixture f;
  // The paint consists of a fixed blend alone, which sets up the hardware blending and has no code
  // to contribute.
  FragmentProgramResult result = f.Fragment(f.MeshStep(), {kSnippetFixedBlendFirst + 5});
  // With no output variable written, the colour the program starts with must reach the output
  // unchanged.
  EXPECT_EQ(result.text.find("outColor_"), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("out.primary = initialColor;"), std::string::npos) << result.text;
  // Paint id 0 builds nothing.
  FragmentProgramResult empty;
  BuildFragmentProgram(empty, f.capabilities, f.snippets, f.effects, f.MeshStep(), 0, false, 0x3210);
  EXPECT_TRUE(empty.text.empty());
  // An empty build leaves the blend settings at their defaults instead of deriving any from the
  // step.
  EXPECT_EQ(empty.blend, FixedBlendSettings{});
  EXPECT_EQ(empty.sampler_bindings + empty.paint_uniforms, 0);
}

TEST(ProgramAssemblyTest, OnlyANonIdentitySwizzleReassignsTheFinalColor) {
  Fixture f;
  const std::string identity = f.Fragment(f.MeshStep(), {kSnippetPaintColor}).text;
  // The identity order must not produce a statement that assigns the colour to itself.
  EXPECT_EQ(identity.find("outColor_0 = outColor_0"), std::string::npos) << identity;
  const std::string bgra = f.Fragment(f.MeshStep(), {kSnippetPaintColor}, false, ParseSwizzle("bgra")).text;
  // A pure reordering of channels can be written as a WGSL swizzle.
  EXPECT_NE(bgra.find("outColor_0 = outColor_0.bgra;"), std::string::npos) << bgra;
  const std::string rgb1 = f.Fragment(f.MeshStep(), {kSnippetPaintColor}, false, ParseSwizzle("rgb1")).text;
  // The constant 1 is not a channel, so no WGSL swizzle can express it and the colour is rebuilt
  // part by part. This form is also translated below.
  EXPECT_NE(rgb1.find("outColor_0 = half4(outColor_0.r, outColor_0.g, outColor_0.b, 1.0);"), std::string::npos);
  std::string diagnostics;
  EXPECT_TRUE(TranslateProgram(rgb1, kFragmentProgram, diagnostics)) << diagnostics;
}

TEST(ProgramAssemblyTest, AttributeLocationsRunOnFromVertexIntoInstanceAttributes) {
  Fixture f;
  // Step C: one vertex attribute, three instance attributes.
  const DrawStep& wedges = *f.recipes.recipe(4).steps[0];
  std::string text;
  BuildVertexProgram(text, f.capabilities.bindings, wedges, false, false);
  const size_t vertex_comment = text.find("// vertex attributes");
  const size_t instance_comment = text.find("// instance attributes");
  ASSERT_NE(vertex_comment, std::string::npos);
  ASSERT_NE(instance_comment, std::string::npos);
  // The locations of one program share a single sequence: 0 for the vertex attribute, then 1, 2
  // and 3 for the instance attributes. If the text were missing, find would return the largest
  // value and the comparison would fail.
  EXPECT_LT(text.find("@location(0) resolveLevelAndIndex : float2"), instance_comment);
  EXPECT_GT(text.find("@location(1) p01 : float4"), instance_comment);
  EXPECT_NE(text.find("@location(2) p23 : float4"), std::string::npos);
  EXPECT_NE(text.find("@location(3) fanPoint : float2"), std::string::npos);
  // A step with vertex attributes only has no instance comment.
  std::string mesh;
  // The mesh step serves as the counterpart, with no instance attributes.
  BuildVertexProgram(mesh, f.capabilities.bindings, f.MeshStep(), false, false);
  EXPECT_EQ(mesh.find("// instance attributes"), std::string::npos);
}

TEST(ProgramAssemblyTest, CoverageSelectsTheHardwareBlendOrBlendsInTheProgram) {
  struct Case {
    std::vector<int32_t> ids;
    // Chooses the LCD text step, which has a coverage value per colour channel, over the rounded
    // rectangle step with its single value.
    bool lcd;
    // The last member tells whether colour is written at all; it is false for the destination mode
    // alone.
    FixedBlendSettings blend;
    // The output statement that has to go with the blend settings, since the hardware factors give
    // the right picture only for the matching output.
    const char* statement;
  } cases[] = {
      // Source-over with one coverage value: one, inverse source alpha.
      {{kSnippetPaintColor, kSnippetFixedBlendFirst + 3}, false, {0, 1, 7, {}, true},
       "out.primary = outColor_0 * outputCoverage;"},
      // The destination mode writes no colour.
      {{kSnippetPaintColor, kSnippetFixedBlendFirst + 2}, false, {0, 0, 1, {}, false}, "out.primary = half4(0);"},
      // Per-channel coverage carries the source alpha in the secondary output.
      {{kSnippetPaintColor, kSnippetFixedBlendFirst + 3}, true, {0, 1, 13, {}, true},
       "out.secondary = outColor_0.a * outputCoverage;"},
      // A blender among the roots blends inside the program; the hardware keeps its defaults.
      {{kSnippetSolidColor, kSnippetBlendModeBlender}, false, {}, "out.primary = outColor_1 * outputCoverage;"},
  };
  for (const Case& c : cases) {
    Fixture f;
    FragmentProgramResult result = f.Fragment(c.lcd ? f.LcdTextStep() : f.RRectStep(), c.ids);
    // Two source-over cases differ here by their coverage: the destination factor is 7 with a
    // single value, and 13 when the secondary output supplies it per channel.
    EXPECT_EQ(result.blend, c.blend) << result.text;
    EXPECT_NE(result.text.find(c.statement), std::string::npos) << result.text;
    std::string diagnostics;
    EXPECT_TRUE(TranslateProgram(result.text, kFragmentProgram, diagnostics)) << diagnostics << result.text;
  }
}

TEST(ProgramAssemblyTest, ThePrimitiveColorOfMeshesFeedsThePaint) {
  Fixture f;
  FragmentProgramResult result = f.Fragment(f.MeshStep(true), {kSnippetPrimitiveColor, kSnippetBlendModeBlender});
  // The variable is declared at module scope, ahead of the entry point, so that functions outside
  // the entry point can use it too.
  EXPECT_LT(result.text.find("var<private> primitiveColor : half4;"), result.text.find("// ---- entry point"));
  // It has to be filled from the vertex input before the first paint node reads it. A missing
  // assignment fails as well, since find then returns the largest value.
  EXPECT_LT(result.text.find("primitiveColor = in.color;"), result.text.find("var outColor_0 = primitiveColor;"));
  std::string diagnostics;
  EXPECT_TRUE(TranslateProgram(result.text, kFragmentProgram, diagnostics)) << diagnostics << result.text;
}

TEST(ProgramAssemblyTest, AKeyMadeByTheBlockCallablesBecomesAProgram) {
  const float red[4] = {1, 0, 0, 1};
  PaintKey key;
  // Adds four blocks that become nodes 0 to 3: the blend shader, its two colours and its blender.
  AppendBlendShaderBlock(key, MakeSolidColorBlockCallable(red), MakePaintColorBlockCallable(red),
                         MakeBlendModeBlenderCallable(9));
  // Adds the second root with its two filters. The Make function returns a callable, and nothing
  // is added to the key until that is called with it.
  MakeComposeColorFilterCallable(MakeColorSpaceBlockCallable(GetSharedSrgbColorSpace(), kPremulAlphaType,
                                                             GetSharedLinearSrgbColorSpace(), kPremulAlphaType),
                                 MakeDatalessBlockCallable(kKeyPriorOutput))(key);
  MakeDatalessBlockCallable(kKeyFixedSourceIn)(key);
  Fixture f;
  FragmentProgramResult result;
  // Just the ids are registered. The colour values gathered in the key have no influence on the
  // program text.
  BuildFragmentProgram(result, f.capabilities, f.snippets, f.effects, f.RRectStep(), f.snippets.RegisterPaint(key.ids),
                       false, kIdentitySwizzle);
  // The suffix counts all nodes, not only roots: nodes 1 to 3 lie below the blend shader, so the
  // next root is number 4. It takes outColor_0, the output of the root before it.
  EXPECT_NE(result.text.find("var outColor_4 = compose_filters_4(outColor_0, half4(1), float2(0));"),
            std::string::npos)
      << result.text;
  // The last block, 42, is source-in: with coverage the secondary output scales the destination.
  EXPECT_EQ(result.blend, (FixedBlendSettings{0, 8, 13, {}, true}));
  std::string diagnostics;
  EXPECT_TRUE(TranslateProgram(result.text, kFragmentProgram, diagnostics)) << diagnostics << result.text;
}

TEST(ProgramAssemblyTest, ChildrensFunctionsPrecedeTheirParents) {
  Fixture f;
  // The image is the child of the local matrix shader, giving the parent index 0 and the child
  // index 1.
  FragmentProgramResult result = f.Fragment(f.MeshStep(), {kSnippetLocalMatrixShader, kSnippetImage});
  const size_t child = result.text.find("fn image_shader_1(");
  const size_t parent = result.text.find("fn local_matrix_shader_0(");
  ASSERT_NE(child, std::string::npos);
  ASSERT_NE(parent, std::string::npos);
  // Numbers are given parent first while functions are written child first, so function 1 stands
  // above function 0.
  EXPECT_LT(child, parent);
  // The path lists positions from the root down: 0.0 is the first child of the first root.
  EXPECT_NE(result.text.find("// node 1 (path 0.0): image_shader"), std::string::npos) << result.text;
  EXPECT_TRUE(result.needs_local_coordinates);
}

// ---- Generators

TEST(SnippetGeneratorTest, EdgesOfTheGenerators) {
  // An entry with no uniforms, no flags and no children, the smallest one the generators can meet.
  SnippetEntry leaf{"Leaf", nullptr, 0, 0, nullptr, 0, "leaf_color", &StaticFunctionCallExpression, nullptr, 0};
  SnippetNode node{&leaf, nullptr, 0, 20, 4};
  PaintProgramInfo info;
  std::string text;
  // Without children there is nothing to compose, and the text must stay empty.
  ComposeFunctionPreamble(text, info, node);
  EXPECT_EQ(text, "");
  // The arguments are offered, but the entry's flags ask for none of them, so the call is written
  // with empty brackets.
  StaticFunctionCallExpression(text, info, node, {"a", "b", "c"});
  EXPECT_EQ(text, "leaf_color()");

  // The blending child of a blend shader always gets "float2(0)" as coordinates.
  SnippetEntry coords{"Coords", nullptr, 0, kSnippetTakesCoordinates | kSnippetTakesPriorOutput |
                                                kSnippetTakesDestination, nullptr, 0, "take", &StaticFunctionCallExpression,
                      nullptr, 0};
  SnippetEntry blend{"Blend", nullptr, 0, 0, nullptr, 0, "blend_shader", &StaticFunctionCallExpression,
                     &BlendChildrenPreamble, 3};
  SnippetNode c0{&coords, nullptr, 0, 20, 1}, c1{&coords, nullptr, 0, 20, 2}, c2{&coords, nullptr, 0, 20, 3};
  // The position decides the role: the first two children supply the colours to be blended and the
  // third one blends them.
  SnippetNode* children[] = {&c0, &c1, &c2};
  SnippetNode parent{&blend, children, 3, 6, 0};
  std::string preamble;
  BlendChildrenPreamble(preamble, info, parent);
  // The third child is given the outputs of the first two in place of the prior colour and the
  // destination.
  EXPECT_NE(preamble.find("var outColor_3 = take(outColor_1, outColor_2, float2(0));"), std::string::npos)
      << preamble;
  // An ordinary child, in contrast, gets the three parameters of the enclosing function passed on
  // unchanged.
  EXPECT_NE(preamble.find("var outColor_1 = take(inColor, destColor, coords);"), std::string::npos);

  // A colour-filter child of a runtime effect keeps the coordinates.
  std::string effect;
  // Functions defined through the callbacks are appended to the string given here, while the
  // sampling calls return their expression.
  EffectCodeCallbacks callbacks(info, parent, effect);
  // Index 1 picks the second child. The given colour replaces the prior one, and the destination
  // is passed on.
  EXPECT_EQ(callbacks.SampleEffectColorFilter(1, "half4(0.5)"), "take(half4(0.5), destColor, coords)");
  // Here the blender gets both colours from the effect and keeps the coordinates, unlike the
  // blender of a blend shader above.
  EXPECT_EQ(callbacks.SampleEffectBlender(2, "s", "d"), "take(s, d, coords)");
  // The suffix is the index of the effect's node, 0 here, which keeps helpers of two effects in
  // one program apart.
  EXPECT_EQ(callbacks.SuffixEffectName("helper"), "helper_0");
  callbacks.DefineEffectFunction("fn helper_0(x : f32) -> f32", "  return x;\n", false);
  // With the last argument true the body is the effect's main function. The declaration passed in
  // is not used, and the header is made from the entry's name and the node index: Blend_0.
  callbacks.DefineEffectFunction("", "  return inColor;\n", true);
  EXPECT_EQ(effect,
            "fn helper_0(x : f32) -> f32 {\n  return x;\n}\n"
            "fn Blend_0(inColor : half4, destColor : half4, coords : float2) -> half4 {\n  return inColor;\n}\n");
  // Effect uniforms follow the storage rule of every other uniform.
  static constexpr UniformSlot kGain{PackUniformType(13), 0, "gain"};
  EXPECT_EQ(callbacks.EffectUniformName(kGain), "paintUniforms.gain_0");
  PaintProgramInfo storage;
  storage.storage_index = kStorageIndexExpression;
  std::string unused;
  // Setting the storage index in the paint info is enough to switch the name; the callbacks get no
  // separate flag.
  EXPECT_EQ(EffectCodeCallbacks(storage, parent, unused).EffectUniformName(kGain),
            "paintStorage[shadingSsboIndex].gain_0");
}

// ---- Recipes

TEST(DrawRecipeTest, TheTwentyFiveRecipesShareTheirSteps) {
  ProgramCapabilities capabilities;
  DrawRecipeSet set(capabilities, std::make_shared<SharedStepResources>());
  ASSERT_EQ(set.recipes().size(), 25u);
  for (int32_t slot = 0; slot < kDrawRecipeCount; ++slot) {
    const DrawRecipe& recipe = set.recipe(slot);
    // Compares addresses: both ways of reaching a recipe must lead to the same object.
    EXPECT_EQ(set.recipes()[static_cast<size_t>(slot)], &recipe);
    // Slots 0 to 3 have three steps, 4 to 7 have two and the other 17 have one, which adds up to
    // 12 + 8 + 17 = 37 uses of 25 steps.
    EXPECT_EQ(recipe.step_count, slot < 4 ? 3 : slot < 8 ? 2 : 1) << slot;
    // The conditions are tried from left to right. What falls through to 4 are the slots 8 to 10,
    // 15 and 16.
    const uint32_t kinds = slot < 8 ? 5u : slot >= 17 ? 2u : (slot >= 11 && slot <= 14) ? 1u : 4u;
    EXPECT_EQ(recipe.draw_kinds, kinds) << slot;
    if (slot >= 8) {
      EXPECT_EQ(recipe.name.rfind("SingleStep[", 0), 0u) << recipe.name;
    }
  }
  EXPECT_EQ(set.recipe(0).steps[2], set.recipe(4).steps[1]) << "recipes 0 and 4 share step D";
  EXPECT_EQ(set.recipe(0).steps[0], set.recipe(2).steps[0]);
  EXPECT_EQ(set.recipe(0).steps[1], set.recipe(2).steps[1]);
  // Recipes 0 and 2 have their first two steps in common and part at the last one.
  EXPECT_NE(set.recipe(0).steps[2], set.recipe(2).steps[2]);
  EXPECT_NE(set.recipe(0).steps[0], set.recipe(1).steps[0]);

  // The cast gives null if the slot holds another type of step, and the assertion then ends the
  // test before the pointer is used.
  const auto* mesh = dynamic_cast<const MeshDrawStep*>(set.recipe(23).steps[0]);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->primitive_type(), 1);
  EXPECT_TRUE(mesh->has_color());
  EXPECT_FALSE(mesh->has_texture_coordinates());
  EXPECT_EQ(mesh->flags(), 2u | 32u);
  EXPECT_EQ(mesh->name(), "TriangleStrip-Color");

  // Every step is owned once; recipes point into the owned list.
  EXPECT_EQ(set.owned_steps().size(), 25u);
  for (const DrawRecipe* recipe : set.recipes()) {
    for (int32_t s = 0; s < recipe->step_count; ++s) {
      bool owned = false;
      // Looks for the same address, not for an equal step, because recipes hold plain pointers
      // that are valid only while the set owns the steps.
      for (const auto& step : set.owned_steps()) owned |= step.get() == recipe->steps[s];
      EXPECT_TRUE(owned) << recipe->name;
    }
  }
  EXPECT_EQ(DrawRecipe{}.tag, 7);
}

}  // namespace
}  // namespace graphics::gpu
