// The portable high-precision stages of the pipeline blitter: coverage from the clip shader, 8-bit
// and per-channel masks and a float; interpolation toward the destination by each; the fused
// source-over onto 32-bit four-channel memory; the multiply and add planes of three-plane masks;
// and ordered dithering.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {


constexpr size_t N = kHighPrecisionBatch;
using Pixels = HighPrecisionPixels;

template <typename T>
const T* MaskAddress(const Pixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  return static_cast<const T*>(memory->pixels) + (p.y * memory->stride + p.x);
}

float Lerp(float from, float to, float t) { return from + (to - from) * t; }

// Per-channel coverage of a 16-bit LCD mask pixel (5, 6, 5 bits: red high, blue low).
void Lcd16Coverage(uint16_t v, float& cr, float& cg, float& cb) {
  cr = static_cast<float>(v >> 11) / 31.0f;
  cg = static_cast<float>((v >> 5) & 63) / 63.0f;
  cb = static_cast<float>(v & 31) / 31.0f;
}

void KeepClipCoverage(Pixels& p, void* context) {
  float* coverage = static_cast<float*>(context);
  for (size_t i = 0; i < N; ++i) coverage[i] = p.a[i];
}

void ScaleBy(Pixels& p, const float* c) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] *= c[i];
    p.g[i] *= c[i];
    p.b[i] *= c[i];
    p.a[i] *= c[i];
  }
}
void LerpBy(Pixels& p, const float* c) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = Lerp(p.dr[i], p.r[i], c[i]);
    p.g[i] = Lerp(p.dg[i], p.g[i], c[i]);
    p.b[i] = Lerp(p.db[i], p.b[i], c[i]);
    p.a[i] = Lerp(p.da[i], p.a[i], c[i]);
  }
}

void LoadMaskA8(const Pixels& p, void* context, float* c) {
  const uint8_t* m = MaskAddress<uint8_t>(p, context);
  for (size_t i = 0; i < N; ++i) c[i] = i < p.count ? m[i] * (1.0f / 255.0f) : 0.0f;
}

void ScaleByMaskA8(Pixels& p, void* context) {
  float c[N];
  LoadMaskA8(p, context, c);
  ScaleBy(p, c);
}
void LerpByMaskA8(Pixels& p, void* context) {
  float c[N];
  LoadMaskA8(p, context, c);
  LerpBy(p, c);
}
void ScaleByMaskLcd16(Pixels& p, void* context) {
  const uint16_t* m = MaskAddress<uint16_t>(p, context);
  for (size_t i = 0; i < p.count; ++i) {
    float cr, cg, cb;
    Lcd16Coverage(m[i], cr, cg, cb);
    p.r[i] *= cr;
    p.g[i] *= cg;
    p.b[i] *= cb;
    p.a[i] *= std::max({cr, cg, cb});
  }
}
void LerpByMaskLcd16(Pixels& p, void* context) {
  const uint16_t* m = MaskAddress<uint16_t>(p, context);
  for (size_t i = 0; i < p.count; ++i) {
    float cr, cg, cb;
    Lcd16Coverage(m[i], cr, cg, cb);
    p.r[i] = Lerp(p.dr[i], p.r[i], cr);
    p.g[i] = Lerp(p.dg[i], p.g[i], cg);
    p.b[i] = Lerp(p.db[i], p.b[i], cb);
    p.a[i] = Lerp(p.da[i], p.a[i], std::max({cr, cg, cb}));
  }
}
void ScaleByFloat(Pixels& p, void* context) {
  const float c = *static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] *= c;
    p.g[i] *= c;
    p.b[i] *= c;
    p.a[i] *= c;
  }
}
void LerpByFloat(Pixels& p, void* context) {
  const float c = *static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = Lerp(p.dr[i], p.r[i], c);
    p.g[i] = Lerp(p.dg[i], p.g[i], c);
    p.b[i] = Lerp(p.db[i], p.b[i], c);
    p.a[i] = Lerp(p.da[i], p.a[i], c);
  }
}
void ScaleByClipCoverage(Pixels& p, void* context) { ScaleBy(p, static_cast<const float*>(context)); }
void LerpByClipCoverage(Pixels& p, void* context) { LerpBy(p, static_cast<const float*>(context)); }

// Source-over of the working colour onto r, g, b, a bytes in memory, loaded and stored here.
void SourceOver8888(Pixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  uint8_t* at = static_cast<uint8_t*>(memory->pixels) + (p.y * memory->stride + p.x) * 4;
  auto blend = [](uint8_t& d, float s, float inverse_alpha) {
    const float v = s + d * (1.0f / 255.0f) * inverse_alpha;
    d = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
  };
  for (size_t i = 0; i < p.count; ++i) {
    const float k = 1.0f - p.a[i];
    uint8_t* px = at + 4 * i;
    blend(px[0], p.r[i], k);
    blend(px[1], p.g[i], k);
    blend(px[2], p.b[i], k);
    blend(px[3], p.a[i], k);
  }
}

// The multiply and add planes of a three-plane mask: colour = colour x multiply + add, held to
// [0, alpha] so the colour stays premultiplied.
void ThreePlaneMask(Pixels& p, void* context) {
  const auto* planes = static_cast<const PipelineMemoryContext*>(context);
  const uint8_t* mul = MaskAddress<uint8_t>(p, const_cast<PipelineMemoryContext*>(&planes[0]));
  const uint8_t* add = MaskAddress<uint8_t>(p, const_cast<PipelineMemoryContext*>(&planes[1]));
  for (size_t i = 0; i < p.count; ++i) {
    const float m = mul[i] * (1.0f / 255.0f), a = add[i] * (1.0f / 255.0f);
    p.r[i] = std::clamp(p.r[i] * m + a, 0.0f, p.a[i]);
    p.g[i] = std::clamp(p.g[i] * m + a, 0.0f, p.a[i]);
    p.b[i] = std::clamp(p.b[i] * m + a, 0.0f, p.a[i]);
  }
}

// An 8 x 8 ordered dither around 0, times the rate of the destination format.
void Dither(Pixels& p, void* context) {
  static constexpr uint8_t kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  const float rate = *static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    const float d = ((kBayer[p.y & 7][(p.x + i) & 7] + 0.5f) * (1.0f / 64.0f) - 0.5f) * rate;
    p.r[i] = std::clamp(p.r[i] + d, 0.0f, p.a[i]);
    p.g[i] = std::clamp(p.g[i] + d, 0.0f, p.a[i]);
    p.b[i] = std::clamp(p.b[i] + d, 0.0f, p.a[i]);
  }
}

}  // namespace

namespace internal {

void InstallPortableBlitterStages(PipelineStageTables* t) {
  t->high[kStageKeepClipCoverage] = KeepClipCoverage;
  t->high[kStageScaleByMaskA8] = ScaleByMaskA8;
  t->high[kStageScaleByMaskLcd16] = ScaleByMaskLcd16;
  t->high[kStageScaleByFloat] = ScaleByFloat;
  t->high[kStageScaleByClipCoverage] = ScaleByClipCoverage;
  t->high[kStageLerpByMaskA8] = LerpByMaskA8;
  t->high[kStageLerpByMaskLcd16] = LerpByMaskLcd16;
  t->high[kStageLerpByFloat] = LerpByFloat;
  t->high[kStageLerpByClipCoverage] = LerpByClipCoverage;
  t->high[kStageSourceOver8888] = SourceOver8888;
  t->high[kStageThreePlaneMask] = ThreePlaneMask;
  t->high[kStageDither] = Dither;
}

}  // namespace internal
}  // namespace graphics
