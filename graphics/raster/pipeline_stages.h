// The process-wide tables of raster pipeline stage functions. A compiled program is an array of
// {stage function, context} pairs ending with the table's return stage; the table's start function
// runs it over a rectangle, one batch of pixels at a time plus a shorter tail batch per row.
//
// High precision keeps every channel as f32 lanes; the portable stages are plain loops over a
// batch that the compiler vectorises. The low-precision table (stages 0 to 97, u16 lanes) may have
// absent entries: a pipeline that needs one runs at high precision instead.
#ifndef BRONTILE_GRAPHICS_RASTER_PIPELINE_STAGES_H_
#define BRONTILE_GRAPHICS_RASTER_PIPELINE_STAGES_H_

#include <cstddef>
#include <cstdint>

namespace graphics {

inline constexpr int kHighPrecisionStageCount = 200;  // stage numbers 0 to 199
inline constexpr int kLowPrecisionStageCount = 98;    // stage numbers 0 to 97
inline constexpr size_t kHighPrecisionBatch = 8;
inline constexpr size_t kLowPrecisionBatch = 16;

// The stage numbers the builder and the portable table name.
enum PipelineStage : int32_t {
  kStageMoveSourceToDestination = 0,
  kStageMoveDestinationToSource = 1,
  kStageClampToUnit = 3,
  kStageClampToAlpha = 4,
  kStagePremultiply = 5,
  kStageSwapRedBlue = 10,
  kStageSwapDestinationRedBlue = 11,
  kStageSeedCoordinates = 16,
  kStageTranslate = 79,
  kStageScaleTranslate = 80,
  kStageAffineMatrix = 81,
  kStagePerspectiveMatrix = 82,
  kStageRewind = 99,
  kStageWithRewindContext = 100,
  kStageUnpremultiply = 103,
  kStageStoreF32 = 132,
  kStageParametricCurve = 163,
  kStagePowerCurve = 164,
  kStagePqLikeCurve = 165,
  kStageHlgLikeCurve = 166,
  kStageHlgInverseLikeCurve = 167,
};

// One batch of pixels at high precision: the working colour (r, g, b, a; r and g also carry
// coordinates), the destination colour, and where the batch lies.
struct HighPrecisionPixels {
  float r[kHighPrecisionBatch], g[kHighPrecisionBatch], b[kHighPrecisionBatch], a[kHighPrecisionBatch];
  float dr[kHighPrecisionBatch], dg[kHighPrecisionBatch], db[kHighPrecisionBatch], da[kHighPrecisionBatch];
  size_t x, y, count;  // first pixel and how many of the lanes are real (the tail has fewer)
};
struct LowPrecisionPixels {
  uint16_t r[kLowPrecisionBatch], g[kLowPrecisionBatch], b[kLowPrecisionBatch], a[kLowPrecisionBatch];
  uint16_t dr[kLowPrecisionBatch], dg[kLowPrecisionBatch], db[kLowPrecisionBatch], da[kLowPrecisionBatch];
  size_t x, y, count;
};

using HighPrecisionStage = void (*)(HighPrecisionPixels& pixels, void* context);
using LowPrecisionStage = void (*)(LowPrecisionPixels& pixels, void* context);

// One program entry; `function` holds a HighPrecisionStage or a LowPrecisionStage, as the
// program's start function expects.
struct PipelineStagePair {
  void (*function)() = nullptr;
  void* context = nullptr;
};
using PipelineStart = void (*)(size_t x, size_t y, size_t x_end, size_t y_end, const PipelineStagePair* program);

struct PipelineStageTables {
  HighPrecisionStage high[kHighPrecisionStageCount] = {};
  HighPrecisionStage high_return = nullptr;
  PipelineStart high_start = nullptr;
  LowPrecisionStage low[kLowPrecisionStageCount] = {};
  LowPrecisionStage low_return = nullptr;
  PipelineStart low_start = nullptr;
  // Pixels per batch of each table (the wide-vector stages set their own).
  int32_t high_stride = static_cast<int32_t>(kHighPrecisionBatch);
  int32_t low_stride = static_cast<int32_t>(kLowPrecisionBatch);
};

// The tables in use: the portable ones until processor-specific stages replace entries. Written
// only during start-up (and by tests), read when pipelines compile.
PipelineStageTables& GetPipelineStageTables();

// When set, every pipeline compiles at high precision.
void SetForceHighPrecisionPipelines(bool force);
bool ForceHighPrecisionPipelines();

// The destination of a store stage: pixels of `stride` pixels per row.
struct PipelineMemoryContext {
  void* pixels = nullptr;
  size_t stride = 0;
};

// The builder's rewind context. The portable start functions run stages in a loop that keeps
// nothing on the stack between stages, so the rewind stage has nothing to undo; wide-vector stages
// that chain calls record where to resume here.
struct PipelineRewindContext {
  const PipelineStagePair* resume = nullptr;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_PIPELINE_STAGES_H_
