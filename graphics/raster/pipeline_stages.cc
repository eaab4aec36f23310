/*
 * Supplies the portable loop versions of the raster pipeline stages and the tables that compiled
 * programs take their function pointers from. A start function cuts a rectangle into batches, and
 * for each batch calls the program's stages in order on one shared pixel struct, so each stage
 * sees what the earlier ones left in its lanes. Slot stages also share the memory behind `slots`.
 * The portable table is built once and kept unchanged, while a second, writable copy is the one
 * that processor-specific stages may alter.
 */
#include "graphics/raster/pipeline_stages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "graphics/color/color_math.h"
#include "graphics/core/cpu_features.h"

namespace graphics {
namespace {

constexpr size_t N = kHighPrecisionBatch;
using Pixels = HighPrecisionPixels;

std::atomic<bool> g_force_high_precision{false};

// An end marker: RunRows compares each entry's function with this address and stops there without
// calling it.
void HighReturn(Pixels&, void*) {}
void LowReturn(LowPrecisionPixels&, void*) {}

// Goes row by row, batch by batch, then stage by stage. With x = 3, x_end = 22 and a batch of 8,
// the batches start at 3, 11 and 19 with counts 8, 8 and 3. An empty rectangle runs no stage.
template <typename P, typename Stage>
void RunRows(size_t x, size_t y, size_t x_end, size_t y_end, const PipelineStagePair* program, Stage end,
             size_t batch) {
  // Lanes past a tail's count keep whatever the batch before left there: stages compute them but
  // never load or store them.
  P pixels{};
  for (; y < y_end; ++y) {
    for (size_t at = x; at < x_end; at += batch) {
      pixels.x = at;
      pixels.y = y;
      pixels.count = std::min(batch, x_end - at);
      // The program must end with the return stage of the same table as `Stage`, since nothing
      // else bounds this walk. The cast back restores the real signature, which the pair stores as
      // a plain function pointer.
      for (const PipelineStagePair* pair = program; reinterpret_cast<Stage>(pair->function) != end; ++pair)
        reinterpret_cast<Stage>(pair->function)(pixels, pair->context);
    }
  }
}

void HighStart(size_t x, size_t y, size_t x_end, size_t y_end, const PipelineStagePair* program) {
  RunRows<Pixels, HighPrecisionStage>(x, y, x_end, y_end, program, HighReturn, N);
}
void LowStart(size_t x, size_t y, size_t x_end, size_t y_end, const PipelineStagePair* program) {
  RunRows<LowPrecisionPixels, LowPrecisionStage>(x, y, x_end, y_end, program, LowReturn, kLowPrecisionBatch);
}

// Copies rather than swaps, so the working colour stays usable by later stages.
void MoveSourceToDestination(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.dr[i] = p.r[i];
    p.dg[i] = p.g[i];
    p.db[i] = p.b[i];
    p.da[i] = p.a[i];
  }
}
void MoveDestinationToSource(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = p.dr[i];
    p.g[i] = p.dg[i];
    p.b[i] = p.db[i];
    p.a[i] = p.da[i];
  }
}
// The argument order matters: std::max returns its first argument unless 0 < v holds, which is
// false for NaN. With the arguments exchanged, NaN would pass through.
float Clamp01(float v) { return std::min(std::max(0.0f, v), 1.0f); }  // NaN becomes 0
void ClampToUnit(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = Clamp01(p.r[i]);
    p.g[i] = Clamp01(p.g[i]);
    p.b[i] = Clamp01(p.b[i]);
    p.a[i] = Clamp01(p.a[i]);
  }
}
// Restores the premultiplied rule that no colour channel exceeds alpha. It sets only an upper
// bound, so negative channels stay negative.
void ClampToAlpha(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = std::min(p.r[i], p.a[i]);
    p.g[i] = std::min(p.g[i], p.a[i]);
    p.b[i] = std::min(p.b[i], p.a[i]);
  }
}
void Premultiply(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] *= p.a[i];
    p.g[i] *= p.a[i];
    p.b[i] *= p.a[i];
  }
}
void Unpremultiply(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // Zero alpha would give an infinite scale and NaN for zero colour, so it scales by 0 and the
    // colour becomes 0. With a = 0.25 the scale is 4, and r = 0.1 becomes 0.4.
    const float scale = p.a[i] == 0 ? 0.0f : 1.0f / p.a[i];
    p.r[i] *= scale;
    p.g[i] *= scale;
    p.b[i] *= scale;
  }
}
void SwapRedBlue(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) std::swap(p.r[i], p.b[i]);
}
void SwapDestinationRedBlue(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) std::swap(p.dr[i], p.db[i]);
}
void LuminanceToAlpha(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // Replaces alpha without reading the old one. For example, r = 1, g = 0.5, b = 0 gives 0.2126
    // + 0.3576 = 0.5702.
    p.a[i] = kLuminanceWeights[0] * p.r[i] + kLuminanceWeights[1] * p.g[i] + kLuminanceWeights[2] * p.b[i];
  }
}
void LoadSourceFromMemory(Pixels& p, void* context) {
  // The context must hold 4 * N = 32 floats even for a tail batch, because whole lanes are copied:
  // r at 0, g at 8, b at 16, a at 24.
  const float* from = static_cast<const float*>(context);
  std::memcpy(p.r, from, sizeof(p.r));
  std::memcpy(p.g, from + N, sizeof(p.g));
  std::memcpy(p.b, from + 2 * N, sizeof(p.b));
  std::memcpy(p.a, from + 3 * N, sizeof(p.a));
}
void StoreSourceToMemory(Pixels& p, void* context) {
  float* to = static_cast<float*>(context);
  std::memcpy(to, p.r, sizeof(p.r));
  std::memcpy(to + N, p.g, sizeof(p.g));
  std::memcpy(to + 2 * N, p.b, sizeof(p.b));
  std::memcpy(to + 3 * N, p.a, sizeof(p.a));
}
// Pixel centres.
void Callback(Pixels& p, void* context) {
  auto* callback = static_cast<PipelineCallbackContext*>(context);
  // The callback gets the live batch by reference, so what it writes is what the next stage reads.
  // `run` has to be set before the program starts.
  callback->run(p, callback);
}
// For a batch at x = 10, y = 4, r holds 10.5 to 17.5 and g holds 4.5 in all lanes. Blue and alpha
// are left alone.
void SeedCoordinates(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = static_cast<float>(p.x + i) + 0.5f;
    p.g[i] = static_cast<float>(p.y) + 0.5f;
  }
}
void Translate(Pixels& p, void* context) {
  const float* t = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] += t[0];
    p.g[i] += t[1];
  }
}
void ScaleTranslate(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);  // sx, sy, tx, ty
  for (size_t i = 0; i < N; ++i) {
    // With scale 2 and offset 3, a coordinate of 10.5 becomes 24: the scale comes first, then the
    // translation.
    p.r[i] = p.r[i] * m[0] + m[2];
    p.g[i] = p.g[i] * m[1] + m[3];
  }
}
void AffineMatrix(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    // Both inputs are saved first, because r is overwritten before g is computed from the old x.
    // The matrix is row-major, three floats per row.
    const float x = p.r[i], y = p.g[i];
    p.r[i] = m[0] * x + m[1] * y + m[2];
    p.g[i] = m[3] * x + m[4] * y + m[5];
  }
}
void PerspectiveMatrix(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    const float x = p.r[i], y = p.g[i];
    // The third row gives the divisor; its reciprocal is taken once and applied to both
    // coordinates.
    const float w = 1.0f / (m[6] * x + m[7] * y + m[8]);
    p.r[i] = (m[0] * x + m[1] * y + m[2]) * w;
    p.g[i] = (m[3] * x + m[4] * y + m[5]) * w;
  }
}
// Does nothing, yet needs its table entry: CompileHighPrecisionProgram answers null when a stage
// has none.
void Rewind(Pixels&, void*) {}
// The stage that hands wide-vector code the builder's rewind context; the portable loop keeps
// nothing between stages, so there is nothing to record.
void WithRewindContext(Pixels&, void*) {}
// The curve on red, green and blue (every family keeps the sign of its input).
void Curve(Pixels& p, void* context) {
  // The whole curve is handed to EvalTransferFunction, which lets this one function serve four
  // stage numbers: the parametric, PQ-like, HLG-like and inverse HLG-like curves.
  const auto& tf = *static_cast<const TransferFunction*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = EvalTransferFunction(tf, p.r[i]);
    p.g[i] = EvalTransferFunction(tf, p.g[i]);
    p.b[i] = EvalTransferFunction(tf, p.b[i]);
  }
}
void PowerCurve(Pixels& p, void* context) {
  const float g = static_cast<const TransferFunction*>(context)->g;
  // std::pow gives NaN for a negative base with a fractional exponent, so the power is taken of
  // the magnitude and the sign put back: with g = 2, -0.5 becomes -0.25.
  auto power = [g](float v) { return std::copysign(std::pow(std::fabs(v), g), v); };
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = power(p.r[i]);
    p.g[i] = power(p.g[i]);
    p.b[i] = power(p.b[i]);
  }
}

// ---- Program evaluation over slot memory ------------------------------------------------------
// Slot stages work on whole batches whatever the tail; copies go slot by slot (and float by float)
// in order, so overlapping operands give the same answer in every version of a stage.

float* SlotAt(const Pixels& p, uint32_t offset) { return reinterpret_cast<float*>(p.slots + offset); }

// Has to come before any stage that adds an offset to `slots`, which starts out null.
void SetSlotBase(Pixels& p, void* context) { p.slots = static_cast<uint8_t*>(context); }
void InitLaneMasks(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // With count = 3, lanes 0 to 2 get all bits set and lanes 3 to 7 get zero. The masks are bit
    // patterns kept in float lanes, hence memcpy instead of a numeric conversion.
    const uint32_t bits = i < p.count ? 0xFFFFFFFFu : 0u;
    std::memcpy(&p.r[i], &bits, 4);
    std::memcpy(&p.g[i], &bits, 4);
    std::memcpy(&p.b[i], &bits, 4);
    std::memcpy(&p.a[i], &bits, 4);
  }
}
void CopyConstantToThreeSlots(Pixels& p, void* context) {
  const uint32_t value = SlotImmediateLow(context);
  uint8_t* to = p.slots + SlotImmediateHigh(context);
  for (size_t i = 0; i < 3 * N; ++i) std::memcpy(to + 4 * i, &value, 4);
}
void CopyThreeSlots(Pixels& p, void* context) {
  uint8_t* to = p.slots + SlotImmediateLow(context);
  const uint8_t* from = p.slots + SlotImmediateHigh(context);
  // memmove allows overlap within a slot, and the ascending order is part of the result: copying
  // from offset 0 to offset 32 spreads the first slot over all three destinations.
  for (size_t slot = 0; slot < 3; ++slot) std::memmove(to + slot * kSlotBytes, from + slot * kSlotBytes, kSlotBytes);
}
void CopyThreeUniformsToSlots(Pixels& p, void* context) {
  uint8_t* to = p.slots + SlotImmediateLow(context);
  const uint8_t* from = p.slots + SlotImmediateHigh(context);
  for (size_t slot = 0; slot < 3; ++slot) {
    uint32_t value;
    // Each value is read only after the previous slot has been filled. Reading all three up front
    // would change the result where source and destination overlap.
    std::memcpy(&value, from + 4 * slot, 4);
    for (size_t i = 0; i < N; ++i) std::memcpy(to + slot * kSlotBytes + 4 * i, &value, 4);
  }
}
// Unlike the other slot operations, the context points straight at the six slots, so `slots` is
// not used. The result replaces the first slot: (1, 2, 3) and (4, 5, 6) in a lane give 4 + 10 + 18
// = 32.
void DotProduct3(Pixels&, void* context) {
  float* s = static_cast<float*>(context);
  for (size_t i = 0; i < N; ++i) s[i] = s[i] * s[3 * N + i] + s[N + i] * s[4 * N + i] + s[2 * N + i] * s[5 * N + i];
}
float ImmediateFloat(const void* context) {
  const uint32_t bits = SlotImmediateLow(context);
  float value;
  // Reinterprets the packed bits as a float; a cast would convert the integer's value instead.
  std::memcpy(&value, &bits, 4);
  return value;
}
void MaxWithConstant(Pixels& p, void* context) {
  const float value = ImmediateFloat(context);
  float* slot = SlotAt(p, SlotImmediateHigh(context));
  // The slot is the first argument, so a NaN lane stays NaN here, unlike in Clamp01.
  // MinWithConstant behaves the same way.
  for (size_t i = 0; i < N; ++i) slot[i] = std::max(slot[i], value);
}
void MinWithConstant(Pixels& p, void* context) {
  const float value = ImmediateFloat(context);
  float* slot = SlotAt(p, SlotImmediateHigh(context));
  for (size_t i = 0; i < N; ++i) slot[i] = std::min(slot[i], value);
}

PipelineStageTables* MakePortableTables() {
  // Value-initialised members leave every entry null until it is assigned, and null is how a stage
  // counts as absent. The table is never freed, so pointers to it last as long as the process.
  auto* t = new PipelineStageTables;
  t->high_return = HighReturn;
  t->high_start = HighStart;
  t->low_return = LowReturn;
  t->low_start = LowStart;
  t->high[kStageMoveSourceToDestination] = MoveSourceToDestination;
  t->high[kStageMoveDestinationToSource] = MoveDestinationToSource;
  t->high[kStageClampToUnit] = ClampToUnit;
  t->high[kStageClampToAlpha] = ClampToAlpha;
  t->high[kStagePremultiply] = Premultiply;
  t->high[kStageSwapRedBlue] = SwapRedBlue;
  t->high[kStageSwapDestinationRedBlue] = SwapDestinationRedBlue;
  t->high[kStageSeedCoordinates] = SeedCoordinates;
  t->high[kStageLuminanceToAlpha] = LuminanceToAlpha;
  t->high[kStageLoadSourceFromMemory] = LoadSourceFromMemory;
  t->high[kStageStoreSourceToMemory] = StoreSourceToMemory;
  t->high[kStageCallback] = Callback;
  t->high[kStageTranslate] = Translate;
  t->high[kStageScaleTranslate] = ScaleTranslate;
  t->high[kStageAffineMatrix] = AffineMatrix;
  t->high[kStagePerspectiveMatrix] = PerspectiveMatrix;
  t->high[kStageRewind] = Rewind;
  t->high[kStageWithRewindContext] = WithRewindContext;
  t->high[kStageUnpremultiply] = Unpremultiply;
  t->high[kStageParametricCurve] = Curve;
  t->high[kStagePowerCurve] = PowerCurve;
  t->high[kStagePqLikeCurve] = Curve;
  t->high[kStageHlgLikeCurve] = Curve;
  t->high[kStageHlgInverseLikeCurve] = Curve;
  t->high[kStageSetSlotBase] = SetSlotBase;
  t->high[kStageInitLaneMasks] = InitLaneMasks;
  t->high[kStageCopyConstantToThreeSlots] = CopyConstantToThreeSlots;
  t->high[kStageCopyThreeSlots] = CopyThreeSlots;
  t->high[kStageCopyThreeUniformsToSlots] = CopyThreeUniformsToSlots;
  t->high[kStageDotProduct3] = DotProduct3;
  t->high[kStageMaxWithConstant] = MaxWithConstant;
  t->high[kStageMinWithConstant] = MinWithConstant;
  internal::InstallPortableFormatStages(t);
  internal::InstallPortableBlendStages(t);
  internal::InstallPortableBlitterStages(t);
  internal::InstallPortableSamplingStages(t);
  return t;
}

}  // namespace

PipelineStageTables& GetPipelineStageTables() {
  // Starts as a copy, so replacing entries here leaves PortableStageTables as it was made. The
  // static makes the first call build it exactly once, but later writes to entries have no lock.
  static PipelineStageTables* tables = new PipelineStageTables(internal::PortableStageTables());
  return *tables;
}

const PipelineStageTables& internal::PortableStageTables() {
  static const PipelineStageTables* tables = MakePortableTables();
  return *tables;
}

// Relaxed order is enough for a lone flag that publishes no other data.
void SetForceHighPrecisionPipelines(bool force) { g_force_high_precision.store(force, std::memory_order_relaxed); }
bool ForceHighPrecisionPipelines() { return g_force_high_precision.load(std::memory_order_relaxed); }

bool SelectColorStagesForCpu(uint32_t features) {
  // Compares against the full mask because a word with only some of the bits must be refused; in
  // that case the tables are not touched.
  if ((features & kCpuAvx2Set) != kCpuAvx2Set) return false;
  InstallAvx2ColorStages();
  return true;
}

}  // namespace graphics
