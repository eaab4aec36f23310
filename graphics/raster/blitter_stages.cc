// The portable stages of the pipeline blitter (high precision, and the low-precision ones: the
// constant colour's fused source-over route, premultiplication, the destination's red-blue swap,
// 32-bit four-channel destination loads and stores, 8-bit coverage): coverage from the clip shader, 8-bit
// and per-channel masks and a float; interpolation toward the destination by each; the fused
// source-over onto 32-bit four-channel memory; the multiply and add planes of three-plane masks;
// and ordered dithering.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graphics/core/cpu_features.h"
#include "graphics/raster/pipeline_stages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// ---- Low precision: u16 lanes holding 0..255 ---------------------------------------------------

constexpr size_t L = kLowPrecisionBatch;
using LowPixels = LowPrecisionPixels;

inline uint16_t Div255Low(uint32_t v) { return static_cast<uint16_t>((v * 257 + 32896) >> 16); }

void LowConstantColor(LowPixels& p, void* context) {
  const float* c = static_cast<const float*>(context);
  auto byte = [](float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const uint16_t r = byte(c[0]), g = byte(c[1]), b = byte(c[2]), a = byte(c[3]);
  for (size_t i = 0; i < L; ++i) {
    p.r[i] = r;
    p.g[i] = g;
    p.b[i] = b;
    p.a[i] = a;
  }
}
void LowClampToUnit(LowPixels& p, void*) {
  for (size_t i = 0; i < L; ++i) {
    p.r[i] = std::min<uint16_t>(p.r[i], 255);
    p.g[i] = std::min<uint16_t>(p.g[i], 255);
    p.b[i] = std::min<uint16_t>(p.b[i], 255);
    p.a[i] = std::min<uint16_t>(p.a[i], 255);
  }
}
void LowSwapRedBlue(LowPixels& p, void*) {
  for (size_t i = 0; i < L; ++i) std::swap(p.r[i], p.b[i]);
}
// Two 8-bit channels 16 bits apart times k (0..255), each divided by 255 rounded.
inline uint32_t MulDiv255Lanes(uint32_t pair, uint32_t k) {
  const uint32_t x = pair * k + 0x00800080u;
  return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}
inline uint32_t SourceOverWord(uint32_t s, uint32_t d, uint32_t k) {
  return s + (MulDiv255Lanes(d & 0x00FF00FFu, k) | MulDiv255Lanes((d >> 8) & 0x00FF00FFu, k) << 8);
}
// Memory holds r, g, b, a bytes: the little-endian word a << 24 | b << 16 | g << 8 | r.
void LowSourceOver8888(LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  uint32_t* at = static_cast<uint32_t*>(memory->pixels) + (p.y * memory->stride + p.x);
  uint32_t source[L], inverse[L];
  for (size_t i = 0; i < L; ++i) {
    source[i] = uint32_t{p.a[i]} << 24 | uint32_t{p.b[i]} << 16 | uint32_t{p.g[i]} << 8 | p.r[i];
    inverse[i] = 255u - p.a[i];
  }
  if (p.count == L) {
    uint32_t words[L];
    std::memcpy(words, at, sizeof(words));
    for (size_t i = 0; i < L; ++i) words[i] = SourceOverWord(source[i], words[i], inverse[i]);
    std::memcpy(at, words, sizeof(words));
  } else {
    for (size_t i = 0; i < p.count; ++i) {
      uint32_t word;
      std::memcpy(&word, at + i, 4);
      word = SourceOverWord(source[i], word, inverse[i]);
      std::memcpy(at + i, &word, 4);
    }
  }
}

// The live lanes of a low-precision batch: the tail modulo the batch, a full batch for 0.
inline size_t LowLiveCount(const LowPixels& p) { return p.count % L == 0 ? L : p.count % L; }
// x * k / 255 rounded, on 16-bit lanes: t = x * k + 128, then (t + (t >> 8)) >> 8.
inline uint16_t LowMulDiv255(uint16_t x, uint16_t k) {
  const uint16_t t = static_cast<uint16_t>(uint32_t{x} * k + 128u);
  return static_cast<uint16_t>(static_cast<uint16_t>(t + (t >> 8)) >> 8);
}
void PremultiplyLow(LowPixels& p, void*) {
  for (size_t i = 0; i < L; ++i) {
    p.r[i] = LowMulDiv255(p.r[i], p.a[i]);
    p.g[i] = LowMulDiv255(p.g[i], p.a[i]);
    p.b[i] = LowMulDiv255(p.b[i], p.a[i]);
  }
}
void SwapDestinationRedBlueLow(LowPixels& p, void*) {
  for (size_t i = 0; i < L; ++i) std::swap(p.dr[i], p.db[i]);
}
uint32_t* LowWordsAt(const LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  return static_cast<uint32_t*>(memory->pixels) + (p.y * memory->stride + p.x);
}
// r, g, b, a bytes (the word a << 24 | b << 16 | g << 8 | r); lanes past the tail load 0.
void LoadDestinationRgba8888Low(LowPixels& p, void* context) {
  uint32_t words[L] = {};
  std::memcpy(words, LowWordsAt(p, context), LowLiveCount(p) * 4);
  for (size_t i = 0; i < L; ++i) {
    p.dr[i] = static_cast<uint16_t>(words[i] & 0xFF);
    p.dg[i] = static_cast<uint16_t>(words[i] >> 8 & 0xFF);
    p.db[i] = static_cast<uint16_t>(words[i] >> 16 & 0xFF);
    p.da[i] = static_cast<uint16_t>(words[i] >> 24);
  }
}
void StoreRgba8888Low(LowPixels& p, void* context) {
  uint32_t words[L];
  auto byte = [](uint16_t v) { return uint32_t{std::min<uint16_t>(v, 255)}; };
  for (size_t i = 0; i < L; ++i)
    words[i] = byte(p.r[i]) | byte(p.g[i]) << 8 | byte(p.b[i]) << 16 | byte(p.a[i]) << 24;
  std::memcpy(LowWordsAt(p, context), words, LowLiveCount(p) * 4);
}
// Coverage c of a row of bytes scales every channel: (x * c + 255) >> 8, so that full coverage
// keeps the colour and none clears it. Lanes past the tail have coverage 0.
void ScaleByCoverage8Low(LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  uint8_t c[L] = {};
  std::memcpy(c, static_cast<const uint8_t*>(memory->pixels) + (p.y * memory->stride + p.x), LowLiveCount(p));
  auto scale = [](uint16_t x, uint8_t k) { return static_cast<uint16_t>(static_cast<uint16_t>(uint32_t{x} * k + 255u) >> 8); };
  for (size_t i = 0; i < L; ++i) {
    p.r[i] = scale(p.r[i], c[i]);
    p.g[i] = scale(p.g[i], c[i]);
    p.b[i] = scale(p.b[i], c[i]);
    p.a[i] = scale(p.a[i], c[i]);
  }
}

void SolidSourceOverRowPortable(uint32_t* row, size_t count, uint32_t source) {
  const uint32_t inverse = 255u - (source >> 24);
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, row + i, 4);
    word = SourceOverWord(source, word, inverse);
    std::memcpy(row + i, &word, 4);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight words at a time: each 16-bit lane holds one byte times (255 - alpha), so the lane-wise
// products and roundings are those of MulDiv255Lanes exactly.
__attribute__((target("avx2"), always_inline)) inline __m256i MulDiv255Avx2(__m256i pairs, __m256i k) {
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(pairs, k), _mm256_set1_epi16(0x0080));
  return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

__attribute__((target("avx2"))) void SolidSourceOverRowAvx2(uint32_t* row, size_t count, uint32_t source) {
  const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(source));
  const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(255u - (source >> 24)));
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i even = MulDiv255Avx2(_mm256_and_si256(d, low_bytes), k);
    const __m256i odd = MulDiv255Avx2(_mm256_srli_epi16(d, 8), k);
    const __m256i blended = _mm256_add_epi32(s, _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), blended);
  }
  SolidSourceOverRowPortable(row + i, count - i, source);
}
#endif

}  // namespace

uint32_t LowConstantWord8888(const float* color, bool swap_red_blue) {
  LowPixels p;
  LowConstantColor(p, const_cast<float*>(color));
  LowClampToUnit(p, nullptr);
  if (swap_red_blue) LowSwapRedBlue(p, nullptr);
  return uint32_t{p.a[0]} << 24 | uint32_t{p.b[0]} << 16 | uint32_t{p.g[0]} << 8 | p.r[0];
}

bool SolidSourceOverMatchesStages() {
  const PipelineStageTables& t = GetPipelineStageTables();
  // The wide-vector stages give the portable stages' bytes.
  auto is = [&t](int32_t stage, LowPrecisionStage portable) {
    return t.low[stage] == portable || internal::IsAvx2LowStage(stage, t.low[stage]);
  };
  return t.low[kStageConstantColor] == LowConstantColor && is(kStageClampToUnit, LowClampToUnit) &&
         is(kStageSwapRedBlue, LowSwapRedBlue) && is(kStageSourceOver8888, LowSourceOver8888);
}

SolidSourceOverRow SolidSourceOverRowFor(uint32_t features) {
#if defined(__x86_64__) || defined(__i386__)
  if (features & kCpuAvx2) return SolidSourceOverRowAvx2;
#else
  (void)features;
#endif
  return SolidSourceOverRowPortable;
}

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
  // The fused source-over route of a constant colour runs entirely at low precision.
  t->low[kStageConstantColor] = LowConstantColor;
  t->low[kStageClampToUnit] = LowClampToUnit;
  t->low[kStageSwapRedBlue] = LowSwapRedBlue;
  t->low[kStageSourceOver8888] = LowSourceOver8888;
  t->low[kStagePremultiply] = PremultiplyLow;
  t->low[kStageSwapDestinationRedBlue] = SwapDestinationRedBlueLow;
  t->low[kStageLoadDestination8888] = LoadDestinationRgba8888Low;
  t->low[kStageStore8888] = StoreRgba8888Low;
  t->low[kStageScaleByMaskA8] = ScaleByCoverage8Low;
}

}  // namespace internal
}  // namespace graphics
