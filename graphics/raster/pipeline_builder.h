// PipelineBuilder: collects numbered raster pipeline stages in a scratch arena (newest first),
// appends the standard stage groups (matrix, transfer function, destination clamp) and compiles
// the list into a program over the low-precision stage table when every stage has an entry there,
// else over the high-precision table.
#ifndef BRONTILE_GRAPHICS_RASTER_PIPELINE_BUILDER_H_
#define BRONTILE_GRAPHICS_RASTER_PIPELINE_BUILDER_H_

#include <cstddef>
#include <cstdint>

#include "graphics/color/color_math.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/raster/pipeline_stages.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

struct PipelineStageNode {
  PipelineStageNode* previous;
  int32_t stage;
  void* context;
};

struct PipelineBuilder {
  explicit PipelineBuilder(ScratchArena* arena) : arena(arena) {}

  ScratchArena* arena;
  PipelineRewindContext* rewind_context = nullptr;
  PipelineStageNode* last = nullptr;
  int32_t count = 0;
};

// Runs a compiled program over (x, y, width, height). An empty runner does nothing.
struct PipelineRunner {
  PipelineStart start = nullptr;
  const PipelineStagePair* program = nullptr;

  void operator()(size_t x, size_t y, size_t width, size_t height) const {
    if (start) start(x, y, x + width, y + height, program);
  }
};

void AppendPipelineStage(PipelineBuilder* builder, int32_t stage, void* context);
// Clears the rewind context and the stages; the arena keeps its memory.
void ResetPipelineBuilder(PipelineBuilder* builder);
// The builder's rewind context, made in its arena on first need.
PipelineRewindContext* EnsureRewindContext(PipelineBuilder* builder);
// Appends copies of `other`'s stages, oldest first; copied stages 100 take the builder's rewind
// context.
void ExtendPipeline(PipelineBuilder* builder, const PipelineBuilder& other);
// Nothing for the identity; 79, 80, 81 or 82 with a context from `context_arena`.
void AppendMatrixStages(PipelineBuilder* builder, ScratchArena* context_arena, const TransformMatrix& matrix);
// 163 (164 for a pure power), or 165 to 167 for the other families; nothing for an invalid curve.
// The context is a copy of the curve in the builder's arena.
void AppendTransferFunctionStages(PipelineBuilder* builder, const TransferFunction& tf);
// The stage sequences of each colour type 1 to 24 over memory `context` (a PipelineMemoryContext):
// load into the working colour, load into the destination colour, store the working colour. Types
// without alpha load alpha 1 and store their fixed bits; alpha-only types load colour 0; type 23
// decodes and encodes the sRGB curve around its bytes. Other colour types append nothing.
void AppendLoadStages(PipelineBuilder* builder, int32_t color_type, void* context);
void AppendDestinationLoadStages(PipelineBuilder* builder, int32_t color_type, void* context);
void AppendStoreStages(PipelineBuilder* builder, int32_t color_type, void* context);
// The clamp (stage 3) a destination of this colour type needs: none for the extended-range and
// floating-point types 11, 15, 16 and 19; a colour type outside 0..24 ends the process.
void AppendDestinationTypeStage(PipelineBuilder* builder, int32_t color_type);
// Compiles into `runner`; the program lives in the builder's arena.
void CompilePipeline(PipelineBuilder* builder, PipelineRunner* runner);
// A high-precision program of the builder's stages (in its arena) that a stage can run on its own
// batch: RunHighPrecisionProgram. Null when a stage has no high-precision entry.
const PipelineStagePair* CompileHighPrecisionProgram(PipelineBuilder* builder);
void RunHighPrecisionProgram(const PipelineStagePair* program, HighPrecisionPixels& pixels);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_PIPELINE_BUILDER_H_
