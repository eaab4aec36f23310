/*
 * Collects pipeline stages as a linked list in an arena, newest first, and flattens that list into
 * an array of function and context pairs that runs oldest first. Callers append stages one by one,
 * through the matrix, transfer curve and pixel format helpers, or by copying another builder, and
 * then compile. Compiling prefers the low precision stage table and falls back to the high
 * precision one, whose programs can also be walked directly over a set of pixels. Nodes and
 * programs live in the builder's arena and keep bare context pointers, so the arena and each
 * context must outlive the compiled program.
 */
#include "graphics/raster/pipeline_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "graphics/color/icc_parser.h"
#include "graphics/color/icc_profile.h"
#include "graphics/core/color_type.h"
#include "graphics/core/fatal_error.h"

namespace graphics {

void AppendPipelineStage(PipelineBuilder* builder, int32_t stage, void* context) {
  builder->last = builder->arena->Make<PipelineStageNode>(PipelineStageNode{builder->last, stage, context});
  ++builder->count;
}

// Only forgets the list: the old nodes stay in the arena, so programs compiled earlier remain
// usable.
void ResetPipelineBuilder(PipelineBuilder* builder) {
  builder->rewind_context = nullptr;
  builder->last = nullptr;
  builder->count = 0;
}

// One rewind context is shared by the whole builder. Creating it also rules out low precision and
// reserves an extra program slot in CompilePipeline.
PipelineRewindContext* EnsureRewindContext(PipelineBuilder* builder) {
  if (!builder->rewind_context) builder->rewind_context = builder->arena->Make<PipelineRewindContext>();
  return builder->rewind_context;
}

// Copies the nodes, so `other` stays unchanged and can be appended to several builders. Apart from
// the rewind context, the copies share their contexts with `other`.
void ExtendPipeline(PipelineBuilder* builder, const PipelineBuilder& other) {
  if (other.count <= 0) return;
  // Must come before the relinking loop, which hands this builder's rewind context to the copied
  // stages.
  if (other.rewind_context) EnsureRewindContext(builder);
  const uint64_t count = static_cast<uint64_t>(other.count);
  if (count * sizeof(PipelineStageNode) >= (uint64_t{1} << 32))
    ReportGraphicsFatalError("pipeline too long to copy");
  PipelineStageNode* copies = builder->arena->MakeArray<PipelineStageNode>(count);
  // `other` runs newest first: fill the array from its end.
  size_t i = count;
  // With stages A, B, C appended in that order, `last` is C: C goes to index 2, B to 1 and A to 0.
  for (const PipelineStageNode* node = other.last; node && i > 0; node = node->previous) copies[--i] = *node;
  for (size_t k = 0; k < count; ++k) {
    // The oldest copy links to this builder's current newest node, so `builder->last` may only be
    // moved after the loop.
    copies[k].previous = k == 0 ? builder->last : &copies[k - 1];
    // The copied context belongs to `other`, but the compiled program rewinds through this
    // builder's own one.
    if (copies[k].stage == kStageWithRewindContext) copies[k].context = builder->rewind_context;
  }
  builder->last = &copies[count - 1];
  builder->count += other.count;
}

// Picks the narrowest stage that can express the matrix, and appends nothing for identity. The
// numbers are copied into `context_arena`, so the matrix may be temporary, but that arena must
// live as long as the program.
void AppendMatrixStages(PipelineBuilder* builder, ScratchArena* context_arena, const TransformMatrix& matrix) {
  const int32_t mask = GetTypeMask(matrix) & kMaskAllTransforms;
  const float* m = matrix.m;
  if (mask == kMaskIdentity) return;
  if (mask == kMaskTranslate) {
    float* context = static_cast<float*>(context_arena->Allocate(2 * sizeof(float), alignof(float)));
    context[0] = m[2];
    context[1] = m[5];
    AppendPipelineStage(builder, kStageTranslate, context);
    return;
  }
  // Also taken by a pure scale, whose translation is then zero. Scaling by 2 and 3 and moving by
  // 10 and 20 gives the context {2, 3, 10, 20}.
  if ((mask & ~(kMaskTranslate | kMaskScale)) == 0) {
    float* context = static_cast<float*>(context_arena->Allocate(4 * sizeof(float), alignof(float)));
    context[0] = m[0];
    context[1] = m[4];
    context[2] = m[2];
    context[3] = m[5];
    AppendPipelineStage(builder, kStageScaleTranslate, context);
    return;
  }
  float* context = static_cast<float*>(context_arena->Allocate(9 * sizeof(float), alignof(float)));
  std::memcpy(context, m, 9 * sizeof(float));
  AppendPipelineStage(builder, (mask & kMaskPerspective) ? kStagePerspectiveMatrix : kStageAffineMatrix, context);
}

// Copies the function into the arena, so `tf` may be temporary. A function of any other kind
// appends nothing and leaves the colour as it is.
void AppendTransferFunctionStages(PipelineBuilder* builder, const TransferFunction& tf) {
  int32_t stage;
  switch (ClassifyTransferFunction(tf)) {
    case TransferFunctionKind::kOrdinary:
      // With a = 1 and b to f all zero the curve is just x to the power g, so the shorter stage is
      // enough.
      stage = tf.a == 1 && tf.b == 0 && tf.c == 0 && tf.d == 0 && tf.e == 0 && tf.f == 0 ? kStagePowerCurve
                                                                                          : kStageParametricCurve;
      break;
    case TransferFunctionKind::kPqLike:
      stage = kStagePqLikeCurve;
      break;
    case TransferFunctionKind::kHlgLike:
      stage = kStageHlgLikeCurve;
      break;
    case TransferFunctionKind::kHlgInverseLike:
      stage = kStageHlgInverseLikeCurve;
      break;
    default:
      return;
  }
  AppendPipelineStage(builder, stage, builder->arena->Make<TransferFunction>(tf));
}

namespace {

enum class FormatStep { kLoad, kLoadDestination, kStore };

// The first of a format's three stages (load; destination load and store follow).
int32_t FormatStages(int32_t color_type) {
  switch (color_type) {
    case kAlpha8ColorType:
      return kStageLoadA8;
    case kRgb565ColorType:
      return kStageLoad565;
    case kArgb4444ColorType:
      return kStageLoad4444;
    case kRgba8888ColorType:
    case kRgb888xColorType:
    case kBgra8888ColorType:
    case kSrgba8888ColorType:
      return kStageLoad8888;
    case kRgba1010102ColorType:
    case kBgra1010102ColorType:
    case kRgb101010xColorType:
    case kBgr101010xColorType:
      return kStageLoad1010102;
    case kBgr101010xXrColorType:
      return kStageLoad1010102Xr;
    case kGray8ColorType:
      return kStageLoadGray8;
    case kR8UnormColorType:
      return kStageLoadR8;
    case kRgbaF16NormColorType:
    case kRgbaF16ColorType:
      return kStageLoadF16;
    case kRgbaF32ColorType:
      return kStageLoadF32;
    case kR8g8UnormColorType:
      return kStageLoadRg88;
    case kA16UnormColorType:
      return kStageLoadA16;
    case kR16g16FloatColorType:
      return kStageLoadRgF16;
    case kA16FloatColorType:
      return kStageLoadAF16;
    case kR16g16UnormColorType:
      return kStageLoadRg1616;
    case kR16g16b16a16UnormColorType:
      return kStageLoad16161616;
    case kRgba10x6ColorType:
      return kStageLoad10x6;
    default:
      return -1;
  }
}

bool RedBlueExchanged(int32_t color_type) {
  return color_type == kBgra8888ColorType || color_type == kBgra1010102ColorType || color_type == kBgr101010xColorType;
}

bool StoresNoAlpha(int32_t color_type) {
  return color_type == kRgb888xColorType || color_type == kRgb101010xColorType || color_type == kBgr101010xColorType;
}

// The store undoes the load in reverse: a load reads, exchanges red and blue, then decodes the
// curve, while a store encodes, exchanges and then writes. A colour type without stages appends
// nothing.
void AppendFormatStages(PipelineBuilder* builder, int32_t color_type, void* context, FormatStep step) {
  const int32_t first = FormatStages(color_type);
  if (first < 0) return;
  const bool swap = RedBlueExchanged(color_type);
  const bool opaque = StoresNoAlpha(color_type);
  switch (step) {
    case FormatStep::kLoad:
      AppendPipelineStage(builder, first, context);
      if (swap) AppendPipelineStage(builder, kStageSwapRedBlue, nullptr);
      if (opaque) AppendPipelineStage(builder, kStageOpaque, nullptr);
      if (color_type == kRgbaF16NormColorType) AppendPipelineStage(builder, kStageClampToUnit, nullptr);
      if (color_type == kSrgba8888ColorType) AppendTransferFunctionStages(builder, kSrgbTransferFunction);
      return;
    case FormatStep::kLoadDestination:
      AppendPipelineStage(builder, first + 1, context);
      if (swap) AppendPipelineStage(builder, kStageSwapDestinationRedBlue, nullptr);
      if (opaque) AppendPipelineStage(builder, kStageOpaqueDestination, nullptr);
      // Appended directly because AppendTransferFunctionStages chooses among the stages that work
      // on the source colour.
      if (color_type == kSrgba8888ColorType)
        AppendPipelineStage(builder, kStageDestinationParametricCurve,
                            builder->arena->Make<TransferFunction>(kSrgbTransferFunction));
      return;
    case FormatStep::kStore:
      if (color_type == kSrgba8888ColorType) AppendTransferFunctionStages(builder, *GetSrgbEncodingTransferFunction());
      if (color_type == kRgbaF16NormColorType) AppendPipelineStage(builder, kStageClampToUnit, nullptr);
      // This exchanges the source colour itself, so a stage appended after the store would see red
      // and blue swapped.
      if (swap) AppendPipelineStage(builder, kStageSwapRedBlue, nullptr);
      if (opaque) AppendPipelineStage(builder, kStageOpaque, nullptr);
      AppendPipelineStage(builder, first + 2, context);
      return;
  }
}

}  // namespace

void AppendLoadStages(PipelineBuilder* builder, int32_t color_type, void* context) {
  AppendFormatStages(builder, color_type, context, FormatStep::kLoad);
}
void AppendDestinationLoadStages(PipelineBuilder* builder, int32_t color_type, void* context) {
  AppendFormatStages(builder, color_type, context, FormatStep::kLoadDestination);
}
void AppendStoreStages(PipelineBuilder* builder, int32_t color_type, void* context) {
  AppendFormatStages(builder, color_type, context, FormatStep::kStore);
}

// Clamps to the unit range for all but the four listed types. For example, 10 appends the clamp,
// 11 appends nothing, and 25 is a fatal error.
void AppendDestinationTypeStage(PipelineBuilder* builder, int32_t color_type) {
  switch (color_type) {
    case 11:
    case 15:
    case 16:
    case 19:
      return;
    default:
      if (color_type < 0 || color_type > 24)
        ReportGraphicsFatalError("no destination stage for colour type " + std::to_string(color_type));
      AppendPipelineStage(builder, kStageClampToUnit, nullptr);
  }
}

// An empty builder leaves the runner in its default state. Otherwise a program is wholly low
// precision or wholly high precision, since the two tables' functions are never mixed.
void CompilePipeline(PipelineBuilder* builder, PipelineRunner* runner) {
  *runner = PipelineRunner{};
  if (builder->count <= 0) return;
  // One slot per stage, one for the closing return and one for the rewind: three stages need 4
  // slots, or 5 with a rewind context.
  const uint64_t n = static_cast<uint64_t>(builder->count) + 1 + (builder->rewind_context ? 1 : 0);
  if (n >= (uint64_t{1} << 28)) ReportGraphicsFatalError("pipeline program too long");
  PipelineStagePair* program = builder->arena->MakeArray<PipelineStagePair>(n);
  const PipelineStageTables& tables = GetPipelineStageTables();

  if (!ForceHighPrecisionPipelines() && !builder->rewind_context && tables.low_start) {
    program[n - 1] = {reinterpret_cast<void (*)()>(tables.low_return), nullptr};
    uint64_t at = n - 1;
    bool complete = true;
    for (const PipelineStageNode* node = builder->last; node; node = node->previous) {
      // A single stage without a low precision version rejects the attempt. The half-filled array
      // is then reused, as the high precision pass overwrites every slot.
      if (node->stage < 0 || node->stage >= kLowPrecisionStageCount || !tables.low[node->stage]) {
        complete = false;
        break;
      }
      program[--at] = {reinterpret_cast<void (*)()>(tables.low[node->stage]), node->context};
    }
    if (complete) {
      *runner = {tables.low_start, program};
      return;
    }
  }

  program[n - 1] = {reinterpret_cast<void (*)()>(tables.high_return), nullptr};
  uint64_t at = n - 1;
  // The list is newest first, so the array fills backwards from the return entry. Here a missing
  // stage is fatal because no further table is left to try.
  for (const PipelineStageNode* node = builder->last; node; node = node->previous) {
    if (node->stage < 0 || node->stage >= kHighPrecisionStageCount || !tables.high[node->stage])
      ReportGraphicsFatalError("no pipeline stage " + std::to_string(node->stage));
    program[--at] = {reinterpret_cast<void (*)()>(tables.high[node->stage]), node->context};
  }
  // The loop stopped at index 1 in this case, which leaves slot 0 free for the rewind to run
  // first.
  if (builder->rewind_context)
    program[0] = {reinterpret_cast<void (*)()>(tables.high[kStageRewind]), builder->rewind_context};
  *runner = {tables.high_start, program};
  // Four stages are the shortest match, and eight is the size of the array below. Only high
  // precision programs get here, as a complete low precision one has already returned.
  if (!builder->rewind_context && builder->count >= 4 && builder->count <= 8) {
    // The scaled bilinear source straight into 32-bit memory (any red/blue swaps between) runs as
    // one fused loop when the tables offer it.
    int32_t stages[8] = {};
    int32_t k = builder->count;
    for (const PipelineStageNode* node = builder->last; node; node = node->previous) stages[--k] = node->stage;
    bool match = stages[0] == kStageSeedCoordinates && stages[1] == kStageScaleTranslate &&
                 stages[2] == kStageBilinearClamp8888 && stages[builder->count - 1] == kStageStore8888;
    int32_t swaps = 0;
    // Everything between the sampler and the store must be a red/blue swap. Pairs cancel out: a
    // six-stage pipeline with two swaps uses the plain loop, a five-stage one with a single swap
    // uses the swapping loop.
    for (int32_t i = 3; match && i < builder->count - 1; ++i, ++swaps) match = stages[i] == kStageSwapRedBlue;
    const PipelineStart fused = swaps % 2 ? tables.high_bilinear_scale_swap_store : tables.high_bilinear_scale_store;
    // Only the entry point changes. The program stays complete, so the general start remains valid
    // when the tables offer no fused loop.
    if (match && fused) runner->start = fused;
  }
}

// Unlike CompilePipeline, returns null for a stage it cannot use, so the caller must check. Rewind
// stages are refused, and an empty builder gives a program holding only the return entry.
const PipelineStagePair* CompileHighPrecisionProgram(PipelineBuilder* builder) {
  const uint64_t n = static_cast<uint64_t>(std::max(builder->count, 0)) + 1;
  if (n >= (uint64_t{1} << 28)) ReportGraphicsFatalError("pipeline program too long");
  PipelineStagePair* program = builder->arena->MakeArray<PipelineStagePair>(n);
  const PipelineStageTables& tables = GetPipelineStageTables();
  program[n - 1] = {reinterpret_cast<void (*)()>(tables.high_return), nullptr};
  uint64_t at = n - 1;
  for (const PipelineStageNode* node = builder->last; node; node = node->previous) {
    if (node->stage < 0 || node->stage >= kHighPrecisionStageCount || !tables.high[node->stage] ||
        node->stage == kStageRewind || node->stage == kStageWithRewindContext)
      return nullptr;
    program[--at] = {reinterpret_cast<void (*)()>(tables.high[node->stage]), node->context};
  }
  return program;
}

// The return entry serves as an end marker, recognised by its address and not called. The program
// must therefore be non-null and end with the high precision return, as
// CompileHighPrecisionProgram builds it.
void RunHighPrecisionProgram(const PipelineStagePair* program, HighPrecisionPixels& pixels) {
  const HighPrecisionStage end = GetPipelineStageTables().high_return;
  for (const PipelineStagePair* pair = program; reinterpret_cast<HighPrecisionStage>(pair->function) != end; ++pair)
    reinterpret_cast<HighPrecisionStage>(pair->function)(pixels, pair->context);
}

// Reports as flags the corrections that a load appends as stages, leaving the caller to apply them
// after gathering. On false, `out` is left untouched.
bool GatherStagesForColorType(int32_t color_type, GatherStages* out) {
  const int32_t first = FormatStages(color_type);
  if (first < 0) return false;
  GatherStages stages;
  if (color_type == kGray8ColorType || color_type == kR8UnormColorType) {
    // One byte read as alpha, then moved where the type keeps it.
    stages.gather = kStageGatherA8;
    stages.fix = color_type == kGray8ColorType ? kStageAlphaToGray : kStageAlphaToRed;
  } else {
    stages.gather = first + 3;
  }
  stages.swap_red_blue = RedBlueExchanged(color_type);
  stages.opaque = StoresNoAlpha(color_type);
  stages.clamp = color_type == kRgbaF16NormColorType;
  stages.srgb_curve = color_type == kSrgba8888ColorType;
  *out = stages;
  return true;
}

}  // namespace graphics
