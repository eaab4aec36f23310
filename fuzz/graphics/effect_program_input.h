// Effect-program texts from outside: compiled with every limit as a colour filter, shader or
// blender, or as a mesh program over fixed attributes and varyings; what compiles is optimised,
// checked and run on a batch of pixels through the pipeline stage. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_GRAPHICS_EFFECT_PROGRAM_INPUT_H_
#define BRONTILE_FUZZ_GRAPHICS_EFFECT_PROGRAM_INPUT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "graphics/effects/effect_program.h"
#include "graphics/effects/mesh_specification.h"
#include "graphics/effects/program_effects.h"
#include "graphics/effects/program_source.h"

namespace graphics::fuzz {

// Runs `text`; answers whether any kind accepted it.
inline bool RunEffectProgramText(std::string_view text) {
  bool accepted = false;
  std::vector<float> pixels(4 * 9, 0.5f);
  for (int32_t kind : {program::kColorFilterProgram, program::kShaderProgram, program::kBlenderProgram}) {
    EffectProgramResult made;
    MakeEffectProgram(&made, text, {}, kind);
    if (!made.program) continue;
    accepted = true;
    std::vector<uint8_t> zeros(static_cast<size_t>(made.program->uniform_size()), 0);
    RefPtr<SharedBytes> uniforms = MakeSharedBytesCopy(zeros.data(), zeros.size());
    std::vector<RefPtr<Flattenable>> children(made.program->children().size());
    ScratchArena arena;
    PipelineBuilder builder(&arena);
    PipelineMemoryContext memory{pixels.data(), 9};
    StageContext context;
    context.builder = &builder;
    context.arena = &arena;
    AppendPipelineStage(&builder, kStageLoadF32, &memory);
    AppendPipelineStage(&builder, kStageLoadDestinationF32, &memory);
    bool appended = false;
    if (kind == program::kColorFilterProgram) {
      if (RefPtr<PaintColorFilter> f = MakeProgramColorFilter(*made.program, uniforms, children))
        appended = f->AppendStages(context, false);
    } else if (kind == program::kShaderProgram) {
      if (RefPtr<PaintShader> s = MakeProgramShader(*made.program, uniforms, children))
        appended = s->AppendStages(context, TransformMatrix());
    } else if (RefPtr<PaintBlender> b = MakeProgramBlender(*made.program, uniforms, children)) {
      appended = b->AppendStages(&builder);
    }
    if (!appended) continue;
    AppendPipelineStage(&builder, kStageStoreF32, &memory);
    PipelineRunner runner;
    CompilePipeline(&builder, &runner);
    runner(0, 0, 9, 1);
  }
  static const std::vector<MeshAttribute> kAttributes = {{kMeshFloat2, 0, "position"}, {kMeshFloat4, 8, "tint"}};
  static const std::vector<MeshVarying> kVaryings = {{kMeshVaryingHalf4, "shade"}, {1, "uv"}};
  MeshSpecificationResult mesh =
      MakeMeshSpecification(kAttributes, 24, kVaryings, text, "float2 main() { return uv; }", nullptr, 0);
  if (mesh.specification) accepted = true;
  mesh = MakeMeshSpecification(kAttributes, 24, kVaryings, "float2 main() { return position; }", text, GetSharedSrgbColorSpace(), 2);
  if (mesh.specification) accepted = true;
  return accepted;
}

}  // namespace graphics::fuzz

#endif  // BRONTILE_FUZZ_GRAPHICS_EFFECT_PROGRAM_INPUT_H_
