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

inline constexpr int kHighPrecisionStageCount = 208;  // stage numbers 0 to 207
inline constexpr int kLowPrecisionStageCount = 98;    // stage numbers 0 to 97
inline constexpr size_t kHighPrecisionBatch = 8;
inline constexpr size_t kLowPrecisionBatch = 16;

// The stage numbers the builder and the portable table name.
enum PipelineStage : int32_t {
  kStageMoveSourceToDestination = 0,
  kStageMoveDestinationToSource = 1,
  kStageConstantColor = 2,  // context: four f32, premultiplied
  kStageClampToUnit = 3,
  kStageClampToAlpha = 4,
  kStagePremultiply = 5,
  kStagePremultiplyDestination = 6,
  kStageOpaque = 7,             // alpha = 1
  kStageOpaqueDestination = 8,  // destination alpha = 1
  kStageLoadSavedToDestination = 9,  // the colour kStageSaveColor kept (context: 32 f32) into the destination
  kStageSwapRedBlue = 10,
  kStageSwapDestinationRedBlue = 11,
  kStageAlphaToRed = 12,         // r = a, g = b = 0, a = 1 (one-channel red texels)
  kStageAlphaToGray = 13,        // r = g = b = a, a = 1 (grey texels)
  kStageAlphaWithPaintColor = 14,  // the paint colour (context: four f32, unpremultiplied) at a times its alpha
  kStageSaveColor = 15,            // the working colour kept (context: 32 f32, r then g, b, a lanes)
  kStageSeedCoordinates = 16,
  // Pixel formats: load (into the working colour), destination load and store, in that order;
  // the context is a PipelineMemoryContext.
  kStageLoadA8 = 17,
  kStageLoadDestinationA8 = 18,
  kStageStoreA8 = 19,
  // Gathers: the texel at the working colour's (r, g) of a GatherRecord's pixels, one per format
  // (its load stage + 3).
  kStageGatherA8 = 20,
  kStageLoad565 = 21,
  kStageLoadDestination565 = 22,
  kStageStore565 = 23,
  kStageGather565 = 24,
  kStageLoad4444 = 25,
  kStageLoadDestination4444 = 26,
  kStageStore4444 = 27,
  kStageGather4444 = 28,
  kStageLoad8888 = 29,
  kStageLoadDestination8888 = 30,
  kStageStore8888 = 31,
  kStageGather8888 = 32,
  kStageLoad1010102 = 33,
  kStageLoadDestination1010102 = 34,
  kStageStore1010102 = 35,
  kStageGather1010102 = 36,
  kStageLoadR8 = 37,
  kStageLoadDestinationR8 = 38,
  kStageStoreR8 = 39,
  kStageLoadGray8 = 40,
  kStageLoadDestinationGray8 = 41,
  kStageStoreGray8 = 42,  // luminance of the working colour
  kStageLuminanceToAlpha = 43,  // a = the luminance of r, g, b (kLuminanceWeights); r, g, b kept
  // Coverage of the blitters: the clip shader's coverage kept in its context (16 f32), scaling
  // the working colour and interpolating toward the destination by an 8-bit mask, a 16-bit
  // per-channel mask (both over a PipelineMemoryContext), a float, and the kept clip coverage.
  kStageBilinearClamp8888 = 44,  // the fused bilinear sampling of clamped 32-bit texels (GatherRecord)
  // The working colour from and to the context: four batches of f32 (r, g, b, a), all lanes.
  kStageLoadSourceFromMemory = 45,
  kStageStoreSourceToMemory = 46,
  kStageKeepClipCoverage = 47,
  kStageScaleByMaskA8 = 50,
  kStageScaleByMaskLcd16 = 51,
  kStageScaleByFloat = 52,
  kStageScaleByClipCoverage = 53,
  kStageLerpByMaskA8 = 54,
  kStageLerpByMaskLcd16 = 55,
  kStageLerpByFloat = 56,
  kStageLerpByClipCoverage = 57,
  kStageBlendFirst = 58,  // blend modes 0 to 19 at 58 to 77
  kStageSourceOver8888 = 78,  // loads, blends and stores r, g, b, a bytes
  kStageThreePlaneMask = 96,  // context: the multiply and add planes, two PipelineMemoryContexts
  kStageTranslate = 79,
  kStageScaleTranslate = 80,
  kStageAffineMatrix = 81,
  kStagePerspectiveMatrix = 82,
  // Decal tiling (DecalRecord): which lanes lie outside in x, in y, in both; then those made clear.
  kStageDecalX = 83,
  kStageDecalY = 84,
  kStageDecalXY = 85,
  kStageDecalMask = 86,
  // Gradients: t (in r) held to [0, 1], mirrored and repeated; stops evenly spaced, given, or two.
  kStageClampT = 87,
  kStageMirrorT = 88,
  kStageRepeatT = 89,
  kStageEvenlySpacedStops = 91,  // GradientStopContext
  kStageGradientStops = 92,      // GradientStopContext
  kStageTwoStops = 93,           // eight f32: c1 - c0, then c0
  kStagePolarUnpremultiply = 104,
  kStageRewind = 99,
  kStageWithRewindContext = 100,
  kStageUnpremultiply = 103,
  kStageDither = 105,  // context: the f32 rate
  kStageLoad1010102Xr = 106,
  kStageLoadDestination1010102Xr = 107,
  kStageStore1010102Xr = 108,
  kStageGather1010102Xr = 109,
  kStageLoadF16 = 110,
  kStageLoadDestinationF16 = 111,
  kStageStoreF16 = 112,
  kStageGatherF16 = 113,
  kStageLoadRg88 = 114,
  kStageLoadDestinationRg88 = 115,
  kStageStoreRg88 = 116,
  kStageGatherRg88 = 117,
  kStageLoadA16 = 118,
  kStageLoadDestinationA16 = 119,
  kStageStoreA16 = 120,
  kStageGatherA16 = 121,
  kStageLoadRgF16 = 122,
  kStageLoadDestinationRgF16 = 123,
  kStageStoreRgF16 = 124,
  kStageGatherRgF16 = 125,
  kStageLoadAF16 = 126,
  kStageLoadDestinationAF16 = 127,
  kStageStoreAF16 = 128,
  kStageGatherAF16 = 129,
  kStageLoadF32 = 130,
  kStageLoadDestinationF32 = 131,
  kStageStoreF32 = 132,
  kStageGatherF32 = 133,
  kStageDestinationParametricCurve = 134,  // the curve on the destination colour
  kStageLoadRg1616 = 136,
  kStageLoadDestinationRg1616 = 137,
  kStageStoreRg1616 = 138,
  kStageGatherRg1616 = 139,
  kStageLoad10x6 = 140,
  kStageLoadDestination10x6 = 141,
  kStageStore10x6 = 142,
  kStageGather10x6 = 143,
  kStageLoad16161616 = 144,
  kStageLoadDestination16161616 = 145,
  kStageStore16161616 = 146,
  kStageGather16161616 = 147,
  kStageBlendSecond = 148,  // blend modes 20 to 28 at 148 to 156
  kStageMatrix3x3 = 159,
  kStageColorMatrix = 161,  // context: twenty f32, a 4x5 row-major matrix
  kStageParametricCurve = 163,
  kStagePowerCurve = 164,
  kStagePqLikeCurve = 165,
  kStageHlgLikeCurve = 166,
  kStageHlgInverseLikeCurve = 167,
  kStageRgbToHsl = 168,
  kStageHslToRgb = 169,
  kStageCallback = 162,  // context: a PipelineCallbackContext
  // Out of gradient interpolation spaces (hue first in the polar ones, as a fraction of a turn):
  // Lab to XYZ (D50), OKLab to linear sRGB, LCH (h, c, l) to Lab, OKLCH to OKLab, HWB to sRGB.
  kStageLabToXyz = 170,
  kStageOklabToLinearSrgb = 171,
  kStageLchToLab = 172,
  kStageOklchToOklab = 173,
  kStageHwbToRgb = 174,
  // Image sampling: tiling of x and y (TileRecord), fused bicubic of clamped 32-bit texels, then
  // the taps of bilinear and bicubic sampling (SamplerRecord), accumulated in the destination
  // colour, and the blend of two mip levels (MipBlendRecord).
  kStageMirrorX = 176,
  kStageRepeatX = 177,
  kStageMirrorY = 178,
  kStageRepeatY = 179,
  kStageBicubicClamp8888 = 181,
  kStageBilinearSetup = 182,
  kStageBilinearLeft = 183,
  kStageBilinearRight = 184,
  kStageBilinearTop = 185,
  kStageBilinearBottom = 186,
  kStageBicubicSetup = 187,
  kStageBicubicX0 = 188,  // to 191: x offsets -1.5, -0.5, 0.5, 1.5
  kStageBicubicY0 = 192,  // to 195
  kStageAccumulate = 196,
  kStageMipBlendInit = 197,
  kStageMipBlendUpdate = 198,
  kStageMipBlendFinish = 199,
  // Program evaluation over slot memory: one slot is one batch of 32-bit lanes (kSlotBytes), and
  // slot operands are byte offsets from the batch's slot base. The stages marked "immediate" take
  // no context reference but two 32-bit operands packed into the context (SlotImmediate).
  kStageSetSlotBase = 200,        // the batch's slot base = the context
  kStageInitLaneMasks = 201,      // r, g, b, a = all bits set in the live lanes, 0 in the others
  kStageCopyConstantToThreeSlots = 202,  // immediate {value bits, offset}: the value in 3 slots
  kStageCopyThreeSlots = 203,            // immediate {destination, source}: 3 slots, one by one
  kStageCopyThreeUniformsToSlots = 204,  // immediate {destination, source}: 3 f32 each over a slot
  kStageDotProduct3 = 205,               // context: six slots; s0 = s0 s3 + s1 s4 + s2 s5
  kStageMaxWithConstant = 206,           // immediate {f32 bits, offset}: slot = max(slot, value)
  kStageMinWithConstant = 207,           // immediate {f32 bits, offset}: slot = min(slot, value)
};

inline constexpr size_t kSlotBytes = kHighPrecisionBatch * 4;

// The context field of an immediate stage: `low` in the low 32 bits, `high` in the high ones.
inline void* SlotImmediate(uint32_t low, uint32_t high) {
  static_assert(sizeof(void*) == 8, "slot immediates need 64-bit contexts");
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uint64_t{high} << 32 | low));
}
inline uint32_t SlotImmediateLow(const void* context) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
}
inline uint32_t SlotImmediateHigh(const void* context) {
  return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)) >> 32);
}

// The weights of red, green and blue in the luminance kStageLuminanceToAlpha gives.
inline constexpr float kLuminanceWeights[3] = {0.2126f, 0.7152f, 0.0722f};

// The texels a gather reads: (r, g) truncated to whole texels (rounded down at whole numbers when
// `round_down_at_integer`), clamped into the image.
struct GatherRecord {
  const void* pixels = nullptr;
  uint32_t stride = 0;  // in texels
  float width = 0;
  float height = 0;
  float weights[16] = {};  // cubic: rows for t^0 to t^3, one column per tap
  uint8_t round_down_at_integer = 0;
};
struct TileRecord {
  float scale = 0;  // the level's width (or height)
  float inverse_scale = 0;
  int32_t mirror_bias = -1;
};
struct DecalRecord {
  float limit_x = 0, limit_y = 0;
  float inclusive_x = 0, inclusive_y = 0;  // nearest sampling: the last position inside
  uint8_t nearest = 0;
  float outside_x[kHighPrecisionBatch] = {};
  float outside_y[kHighPrecisionBatch] = {};
  uint8_t test_x = 0, test_y = 0;
};
struct SamplerRecord {
  float x[kHighPrecisionBatch], y[kHighPrecisionBatch];
  float fx[kHighPrecisionBatch], fy[kHighPrecisionBatch];
  float wx[kHighPrecisionBatch], wy[kHighPrecisionBatch];
  float weights[16];
};
struct MipBlendRecord {
  float weight = 0;  // of the lower level
  float scale_x = 0, scale_y = 0;
  float x[kHighPrecisionBatch], y[kHighPrecisionBatch];
  float r[kHighPrecisionBatch], g[kHighPrecisionBatch], b[kHighPrecisionBatch], a[kHighPrecisionBatch];
};
// A gradient's stops: factor x t + bias per channel for the last stop whose position is at most t.
struct GradientStopContext {
  uint64_t stop_count = 0;
  float* factors[4] = {};
  float* biases[4] = {};
  float* positions = nullptr;
};

// One batch of pixels at high precision: the working colour (r, g, b, a; r and g also carry
// coordinates), the destination colour, and where the batch lies.
struct HighPrecisionPixels {
  float r[kHighPrecisionBatch], g[kHighPrecisionBatch], b[kHighPrecisionBatch], a[kHighPrecisionBatch];
  float dr[kHighPrecisionBatch], dg[kHighPrecisionBatch], db[kHighPrecisionBatch], da[kHighPrecisionBatch];
  size_t x, y, count;  // first pixel and how many of the lanes are real (the tail has fewer)
  uint8_t* slots = nullptr;  // the slot memory of program evaluation (kStageSetSlotBase)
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
  // Whole-program runners for the scaled bilinear 32-bit source stored to 32-bit memory: seed,
  // scale-translate, bilinear clamp 8888, then store 8888 (or swap red/blue, store 8888). They give
  // the bytes those stages give; null where no table supplies them.
  PipelineStart high_bilinear_scale_store = nullptr;
  PipelineStart high_bilinear_scale_swap_store = nullptr;
  // Pixels per batch of each table (the wide-vector stages set their own).
  int32_t high_stride = static_cast<int32_t>(kHighPrecisionBatch);
  int32_t low_stride = static_cast<int32_t>(kLowPrecisionBatch);
};

// The tables in use: the portable ones until processor-specific stages replace entries. Written
// only during start-up (and by tests), read when pipelines compile.
PipelineStageTables& GetPipelineStageTables();

// When set, every pipeline compiles at high precision.
// The fused source-over of a constant colour onto 32-bit four-channel memory, for rects: the
// colour's word as the low-precision stages make it (constant colour, clamp, red and blue swapped
// when asked), and rows of `count` words blended with it exactly as the fused stage blends them.
uint32_t LowConstantWord8888(const float* color, bool swap_red_blue);
using SolidSourceOverRow = void (*)(uint32_t* row, size_t count, uint32_t source);
// Whether the low-precision tables hold the stages these stand for (tests may replace them).
bool SolidSourceOverMatchesStages();
// The row routine a processor feature word selects (AVX2 when it has kCpuAvx2, else portable).
SolidSourceOverRow SolidSourceOverRowFor(uint32_t features);

void SetForceHighPrecisionPipelines(bool force);
bool ForceHighPrecisionPipelines();

// The memory of a load or store stage: pixels of `stride` pixels per row.
struct PipelineMemoryContext {
  void* pixels = nullptr;
  size_t stride = 0;
};

// The context of a stage that calls back into code of its own (effect programs): `run` gets the
// batch and the context itself, which it may extend.
struct PipelineCallbackContext {
  void (*run)(HighPrecisionPixels& pixels, PipelineCallbackContext* self) = nullptr;
};

// The builder's rewind context. The portable start functions run stages in a loop that keeps
// nothing on the stack between stages, so the rewind stage has nothing to undo; wide-vector stages
// that chain calls record where to resume here.
struct PipelineRewindContext {
  const PipelineStagePair* resume = nullptr;
};

// Puts in the wide-vector (AVX2) versions of the stages that have one (raster/avx2_stages.cc)
// and sets the two stride values to theirs; each gives the bytes of its portable stage.
void InstallAvx2ColorStages();
// Installs the wide-vector stages when the feature word has all of bits 7 to 11 (F16C, FMA,
// AVX2, BMI1, BMI2); answers whether it did. Library start-up calls it once per process.
bool SelectColorStagesForCpu(uint32_t features);

// The gather stage of colour type 1 to 24 and the stages that complete it (swaps, opaque alpha,
// the sRGB curve as a flag): false for other types.
struct GatherStages {
  int32_t gather = 0;
  bool opaque = false;
  bool swap_red_blue = false;
  int32_t fix = 0;          // kStageAlphaToRed, kStageAlphaToGray or 0
  bool srgb_curve = false;  // decode with the sRGB transfer function
  bool clamp = false;       // half floats held to [0, 1]
};
bool GatherStagesForColorType(int32_t color_type, GatherStages* out);

// The stage of blend mode 0 to 28.
constexpr int32_t BlendModeStage(int32_t mode) {
  return mode < 20 ? kStageBlendFirst + mode : kStageBlendSecond + (mode - 20);
}

namespace internal {
// The portable constant-colour, blend, colour-matrix and HSL stages.
void InstallPortableBlendStages(PipelineStageTables* tables);
// The portable pixel-format stages, put into `tables` when they are made.
void InstallPortableFormatStages(PipelineStageTables* tables);
// The portable coverage, fused source-over, three-plane mask and dither stages of the blitters.
void InstallPortableBlitterStages(PipelineStageTables* tables);
// The portable gather, tiling, sampling, mip-blend, decal and gradient stages.
void InstallPortableSamplingStages(PipelineStageTables* tables);
// The tables as made, before any processor-specific stage replaced an entry.
const PipelineStageTables& PortableStageTables();
// The wide-vector stages into `tables`; whether `function` is the wide-vector low stage `stage`.
void InstallAvx2Stages(PipelineStageTables* tables);
bool IsAvx2LowStage(int32_t stage, LowPrecisionStage function);
}  // namespace internal

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_PIPELINE_STAGES_H_
