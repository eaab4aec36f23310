/*
 * Makes named program texts by crossing the draw steps of the built-in recipes with a fixed table
 * of paints, then adds the compute programs of a few small test steps. AllPrograms registers the
 * paints in a snippet dictionary of its own, walks the recipes' steps, and hands each combination
 * to the program builders. The dictionaries and the recipe set live only for that call, and the
 * result holds its own strings.
 */
#include "graphics/gpu/tests/program_fixtures.h"

#include <set>

#include "absl/strings/str_format.h"

namespace graphics::gpu {

// Built on the first call and kept for the life of the process, so the reference stays valid. The
// blends of solid-source-over and xor are offsets 3 and 11 from kSnippetFixedBlendFirst, so
// renumbering the ids changes what these paints draw.
const std::vector<TestPaint>& TestPaints() {
  static const std::vector<TestPaint> paints = {
      {"paint-color", {kSnippetPaintColor}},
      {"solid-source-over", {kSnippetSolidColor, kSnippetFixedBlendFirst + 3}},
      {"gradient", {kSnippetLinearGradient4}},
      {"image", {kSnippetImage}},
      {"local-matrix-image", {kSnippetLocalMatrixShader, kSnippetImage}},
      {"clamped-image", {kSnippetClampShader, kSnippetImage}},
      {"blend-shader",
       {kSnippetBlendShader, kSnippetPaintColor, kSnippetLinearGradient4, kSnippetBlendModeBlender}},
      {"modulate", {kSnippetModulateShader, kSnippetImage, kSnippetSolidColor}},
      {"filters",
       {kSnippetPaintColor, kSnippetComposeColorFilter, kSnippetMatrixColorFilter, kSnippetLumaColorFilter}},
      {"color-space-clear",
       {kSnippetImage, kSnippetColorSpaceTransform, kSnippetInvertColorFilter, kSnippetPremulColorFilter,
        kSnippetFixedBlendFirst + 0}},
      {"alpha-only", {kSnippetPriorOutput, kSnippetAlphaOnlyPaintColor, kSnippetPaintColor}},
      {"shader-blend-root", {kSnippetSolidColor, kSnippetBlendModeBlender}},
      {"xor", {kSnippetPaintColor, kSnippetFixedBlendFirst + 11}},
  };
  return paints;
}

std::vector<std::unique_ptr<ComputeStep>> TestComputeSteps() {
  std::vector<std::unique_ptr<ComputeStep>> steps;
  // The arrayLength test drops ids past the end: with five values, ids 0 to 4 write and the rest
  // do nothing.
  steps.push_back(std::make_unique<TestComputeStep>(
      "FillBuffer", 0,
      std::vector<ComputeResource>{{kComputeUniformBuffer, "fill value", "params : vec4<f32>"},
                                   {kComputeStorageBuffer, "values", "values : array<f32>"}},
      "  if (globalId.x < arrayLength(&values)) {\n    values[globalId.x] = params.x;\n  }\n"));
  // params.z is the row length of the output: with 64, id (3, 2) writes texel 3 + 2 * 64 = 131.
  // The source texture is at index 1 of the list, the number in resourceSampler_1, so keep the two
  // together. The level is explicit because WGSL has no implicit derivatives in compute programs.
  steps.push_back(std::make_unique<TestComputeStep>(
      "SampleImage", 0,
      std::vector<ComputeResource>{{kComputeUniformBuffer, "scale", "params : vec4<f32>"},
                                   {kComputeSampledTexture, "source", "source : texture_2d<f32>"},
                                   {kComputeStorageBuffer, "texels", "texels : array<vec4<f32>>"}},
      "  let uv = vec2<f32>(globalId.xy) * params.xy;\n"
      "  let index = globalId.x + globalId.y * u32(params.z);\n"
      "  if (index < arrayLength(&texels)) {\n"
      "    texels[index] = textureSampleLevel(source, resourceSampler_1, uv, 0.0);\n  }\n"));
  // textureLoad takes whole texel coordinates, so no sampler or scale is needed.
  steps.push_back(std::make_unique<TestComputeStep>(
      "CopyTexture", 0,
      std::vector<ComputeResource>{{kComputeReadableTexture, "source", "source : texture_2d<f32>"},
                                   {kComputeWritableTexture, "destination",
                                    "destination : texture_storage_2d<rgba8unorm, write>"}},
      "  textureStore(destination, globalId.xy, textureLoad(source, globalId.xy, 0));\n"));
  steps.push_back(std::make_unique<TestComputeStep>(
      "Native", kComputeNativeProgram, std::vector<ComputeResource>{}, "",
      "@compute @workgroup_size(1) fn main() {}\n"));
  return steps;
}

std::vector<NamedProgram> AllPrograms(const ProgramCapabilities& capabilities) {
  std::vector<NamedProgram> out;
  SnippetDictionary snippets;
  RuntimeEffectDictionary effects;
  std::vector<uint32_t> paint_ids;
  // paint_ids runs parallel to TestPaints(), which lets one index p give both the id and the name
  // below.
  for (const TestPaint& paint : TestPaints()) paint_ids.push_back(snippets.RegisterPaint(paint.ids));
  DrawRecipeSet set(capabilities, std::make_shared<SharedStepResources>());
  // Recipes may share a step; seen compares addresses, so a shared step gives its programs once
  // and names do not repeat for it.
  std::set<const DrawStep*> seen;
  for (const DrawRecipe* recipe : set.recipes()) {
    for (int32_t s = 0; s < recipe->step_count; ++s) {
      // The cast is unchecked: every step in the set must be a FixedDrawStep.
      const auto* step = static_cast<const FixedDrawStep*>(recipe->steps[s]);
      if (!seen.insert(step).second) continue;
      for (int storage = 0; storage < 2; ++storage) {
        for (int local = 0; local < 2; ++local) {
          NamedProgram vertex{absl::StrFormat("%s.vertex%s%s", step->name(), storage ? ".storage" : "",
                                              local ? ".local" : ""),
                              kVertexProgram, ""};
          BuildVertexProgram(vertex.text, capabilities.bindings, *step, storage != 0, local != 0);
          out.push_back(std::move(vertex));
        }
        // Goes on to the next storage value. A step that does not shade gives 2 * 2 = 4 vertex
        // programs; one that shades adds 2 * 13 fragment programs, 30 in all.
        if (!step->shades()) continue;
        for (size_t p = 0; p < paint_ids.size(); ++p) {
          FragmentProgramResult result;
          BuildFragmentProgram(result, capabilities, snippets, effects, *step, paint_ids[p], storage != 0,
                               0x3210);
          out.push_back({absl::StrFormat("%s.fragment.%s%s", step->name(), TestPaints()[p].name,
                                         storage ? ".storage" : ""),
                         kFragmentProgram, std::move(result.text)});
        }
      }
    }
  }
  for (const auto& step : TestComputeSteps()) {
    // A native step brings its whole text and has an empty body, so there is nothing to build from
    // it.
    if (step->flags() & kComputeNativeProgram) continue;
    NamedProgram compute{absl::StrFormat("%s.compute", step->name()), kComputeProgram, ""};
    BuildComputeProgram(compute.text, capabilities, *step);
    out.push_back(std::move(compute));
  }
  return out;
}

}  // namespace graphics::gpu
