// Conversion of pixel runs between pixel formats, alpha formats and ICC profiles. A call plans a
// short program of numbered stages (each with one context: a curve, a matrix or a lookup table),
// then runs it with the widest stage executor the processor has (baseline, AVX2, AVX-512); the
// three executors give the same bytes.
#ifndef BRONTILE_GRAPHICS_COLOR_COLOR_TRANSFORM_H_
#define BRONTILE_GRAPHICS_COLOR_COLOR_TRANSFORM_H_

#include <cstddef>
#include <cstdint>

#include "graphics/color/icc_profile.h"

namespace graphics {

enum TransformAlphaFormat : uint32_t {
  kTransformAlphaOpaque = 0,  // alpha ignored and forced to 1
  kTransformAlphaUnpremultiplied = 1,
  kTransformAlphaPremultiplied = 2,
};

// Pixel formats in pairs: the odd member stores red and blue swapped ("Bgr" where the even one is
// "Rgb"). Multi-byte integers are little-endian unless named big-endian; floats are f32 or f16.
enum TransformPixelFormat : uint32_t {
  kTransformRgb565 = 0,
  kTransformRgbF32 = 2,  // as a destination: XYZ relative to D50 (the profile's matrix is skipped)
  kTransformRgb888 = 4,
  kTransformRgba4444 = 6,
  kTransformRgba1010102 = 8,
  kTransformRgba8888 = 10,
  kTransformRgba8888Srgb = 12,  // sRGB-encoded bytes: decoded after loading, encoded before storing
  kTransformRgba16BigEndian = 14,
  kTransformRgb16BigEndian = 16,
  kTransformRgba16 = 18,
  kTransformRgb101010x = 20,
  kTransformRgb16 = 22,
  kTransformRgbaF16Norm = 24,  // clamped to [0, 1] after loading
  kTransformRgbaF32Norm = 26,  // clamped to [0, 1] after loading
  kTransformRgbaF16 = 28,      // 28 and above: not clamped before storing
  kTransformRgbaF32 = 30,
  kTransformRgbF16 = 32,
  kTransformArgb8888 = 34,
  kTransformGray8 = 36,
  kTransformPixelFormatCount = 38,
};

// Bytes per pixel; 0 outside 0-37.
size_t TransformPixelSize(uint32_t format);

// Converts `count` pixels. A null profile means sRGB. False, with the destination untouched, when
// a format is unknown, a byte count passes 2^31 - 1, the buffers overlap (other than exactly, with
// equal pixel sizes), a profile lacks what its side needs, a curve or matrix does not invert, or
// the plan does not fit the program.
bool TransformPixels(const void* source, uint32_t source_format, uint32_t source_alpha, const IccProfile* source_profile,
                     void* destination, uint32_t destination_format, uint32_t destination_alpha,
                     const IccProfile* destination_profile, size_t count);

// 0 baseline, 1 AVX2, 2 AVX-512; computed once. The override forces 0 (for tests and benchmarks).
int GetCpuVectorLevel();
void SetCpuVectorLevelOverride(int level);  // -1: none; 0, 1, 2: that executor (never above the CPU's)

// The program a plan makes, for tests: stage numbers and contexts.
inline constexpr int kColorProgramCapacity = 32;
struct ColorProgram {
  uint32_t stages[kColorProgramCapacity] = {};
  const void* contexts[kColorProgramCapacity] = {};
  int count = 0;
  bool overflow = false;
};
// Appends the stages for up to four curves in channel order; answers how many entries it made.
int AppendCurveStages(const IccCurve* curves, int curve_count, ColorProgram* program);

// The stages of the plan TransformPixels would run, without running it. `storage` keeps the
// inverted curves and matrices the contexts point to. False when the plan is refused.
struct ColorPlanStorage {
  IccCurve inverse_curves[3];
  Matrix3x3 matrix;
  IccProfile destination_copy;
};
bool PlanColorTransform(uint32_t source_format, uint32_t source_alpha, const IccProfile* source_profile,
                        uint32_t destination_format, uint32_t destination_alpha,
                        const IccProfile* destination_profile, ColorProgram* program, ColorPlanStorage* storage);

// Stage numbers.
enum ColorStage : uint32_t {
  kColorStageLoadFirst = 0,  // 0-15
  kColorStageSwapRedBlue = 16,
  kColorStageClamp = 17,
  kColorStageInvert = 18,
  kColorStageOpaque = 19,
  kColorStagePremultiply = 20,
  kColorStageUnpremultiply = 21,
  kColorStageMatrix3x3 = 22,
  kColorStageMatrix3x4 = 23,
  kColorStageLabToXyz = 24,
  kColorStageXyzToLab = 25,
  kColorStagePowerFirst = 26,     // 26-30
  kColorStageOrdinaryFirst = 31,  // 31-35
  kColorStagePqFirst = 36,        // 36-40
  kColorStageHlgFirst = 41,       // 41-45
  kColorStageHlgInverseFirst = 46,  // 46-50
  kColorStageSampledFirst = 51,   // 51-54
  kColorStageDeviceToConnection = 55,
  kColorStageConnectionToDevice = 56,
  kColorStageStoreFirst = 57,  // 57-72
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_COLOR_COLOR_TRANSFORM_H_
