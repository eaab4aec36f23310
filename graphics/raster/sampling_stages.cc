// The portable stages of image sampling (tiling, decal, the bilinear and bicubic taps, the fused
// 32-bit clamp samplers, mip blending), the colour fix-ups of gathered texels, and the stages of
// gradients (tiling of t, the stop tables).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

// Stages work on a full batch of N pixels in place. Before a fetch, r and g hold the sample's x
// and y (r alone holds t for gradients); afterwards r, g, b and a hold colour. The void pointer
// must address the record type that the stage casts it to.
constexpr size_t N = kHighPrecisionBatch;
using Pixels = HighPrecisionPixels;

// ---- Texel fix-ups ----------------------------------------------------------------------------------

void AlphaToRed(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // Alpha has to be read before it is set to 1: alpha 0.4 becomes (0.4, 0, 0, 1).
    p.r[i] = p.a[i];
    p.g[i] = p.b[i] = 0;
    p.a[i] = 1;
  }
}
void AlphaToGray(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = p.g[i] = p.b[i] = p.a[i];
    p.a[i] = 1;
  }
}
void AlphaWithPaintColor(Pixels& p, void* context) {
  const float* c = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = c[0];
    p.g[i] = c[1];
    p.b[i] = c[2];
    // Only alpha is scaled by the texel; the paint's r, g and b pass unscaled, so the result is
    // not premultiplied by the texel's alpha.
    p.a[i] = c[3] * p.a[i];
  }
}

// The context is a buffer of 4 * N floats, one whole channel after another; LoadSavedToDestination
// relies on the same layout.
void SaveColor(Pixels& p, void* context) {
  float* saved = static_cast<float*>(context);
  std::memcpy(saved, p.r, sizeof(p.r));
  std::memcpy(saved + N, p.g, sizeof(p.g));
  std::memcpy(saved + 2 * N, p.b, sizeof(p.b));
  std::memcpy(saved + 3 * N, p.a, sizeof(p.a));
}
void LoadSavedToDestination(Pixels& p, void* context) {
  const float* saved = static_cast<const float*>(context);
  std::memcpy(p.dr, saved, sizeof(p.dr));
  std::memcpy(p.dg, saved + N, sizeof(p.dg));
  std::memcpy(p.db, saved + 2 * N, sizeof(p.db));
  std::memcpy(p.da, saved + 3 * N, sizeof(p.da));
}

// ---- Tiling -------------------------------------------------------------------------------------------

inline float Repeat(float v, const TileRecord& t) { return v - std::floor(v * t.inverse_scale) * t.scale; }
inline float Mirror(float v, const TileRecord& t) {
  // Period 2 x scale, the second half backwards.
  const float s = t.scale;
  const float u = v - s;
  // With scale 4, v = 5 gives u = 1 and m = -3, so the result is 3; v = -1 gives u = -5 and m =
  // -1, so the result is 1.
  const float m = u - std::floor(u * t.inverse_scale * 0.5f) * 2 * s - s;
  float result = std::fabs(m);
  // Nearest sampling keeps the far edge inside.
  if (t.mirror_bias > 0 && result >= s) result = std::nextafter(s, 0.0f);
  return result;
}
void RepeatX(Pixels& p, void* c) {
  const auto& t = *static_cast<const TileRecord*>(c);
  for (size_t i = 0; i < N; ++i) p.r[i] = Repeat(p.r[i], t);
}
void RepeatY(Pixels& p, void* c) {
  const auto& t = *static_cast<const TileRecord*>(c);
  for (size_t i = 0; i < N; ++i) p.g[i] = Repeat(p.g[i], t);
}
void MirrorX(Pixels& p, void* c) {
  const auto& t = *static_cast<const TileRecord*>(c);
  for (size_t i = 0; i < N; ++i) p.r[i] = Mirror(p.r[i], t);
}
void MirrorY(Pixels& p, void* c) {
  const auto& t = *static_cast<const TileRecord*>(c);
  for (size_t i = 0; i < N; ++i) p.g[i] = Mirror(p.g[i], t);
}

// Nearest sampling accepts a coordinate equal to `inclusive`, while other sampling already rejects
// one equal to `limit`. NaN fails each ordinary comparison, so it needs its own test to count as
// outside.
inline float Outside(float v, float limit, float inclusive, bool nearest) {
  if (nearest) return (v < 0 || v > inclusive || !(v == v)) ? 1.0f : 0.0f;
  return (v < 0 || v >= limit || !(v == v)) ? 1.0f : 0.0f;
}
// Has to run while r still holds x, since the fetch replaces it with colour. The flags wait in the
// record until DecalMask.
void DecalX(Pixels& p, void* c) {
  auto& d = *static_cast<DecalRecord*>(c);
  for (size_t i = 0; i < N; ++i) d.outside_x[i] = Outside(p.r[i], d.limit_x, d.inclusive_x, d.nearest);
}
void DecalY(Pixels& p, void* c) {
  auto& d = *static_cast<DecalRecord*>(c);
  for (size_t i = 0; i < N; ++i) d.outside_y[i] = Outside(p.g[i], d.limit_y, d.inclusive_y, d.nearest);
}
void DecalXY(Pixels& p, void* c) {
  DecalX(p, c);
  DecalY(p, c);
}
void DecalMask(Pixels& p, void* c) {
  const auto& d = *static_cast<const DecalRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    // The test flags select the axes that count, so an axis whose decal stage did not run for this
    // batch must have its flag off, or old results would be used.
    const bool outside = (d.test_x && d.outside_x[i] != 0) || (d.test_y && d.outside_y[i] != 0);
    if (outside) p.r[i] = p.g[i] = p.b[i] = p.a[i] = 0;
  }
}

// ---- Bilinear and bicubic taps ------------------------------------------------------------------------

void BilinearSetup(Pixels& p, void* c) {
  auto& s = *static_cast<SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    s.x[i] = p.r[i];
    s.y[i] = p.g[i];
    s.fx[i] = (p.r[i] + 0.5f) - std::floor(p.r[i] + 0.5f);
    s.fy[i] = (p.g[i] + 0.5f) - std::floor(p.g[i] + 0.5f);
    p.dr[i] = p.dg[i] = p.db[i] = p.da[i] = 0;
  }
}
template <int kOffset>  // -1 left, +1 right
void BilinearX(Pixels& p, void* c) {
  auto& s = *static_cast<SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    // For x = 3.2 the left tap is at 2.7 (texel 2, weight 0.3) and the right tap at 3.7 (texel 3,
    // weight 0.7).
    p.r[i] = s.x[i] + 0.5f * kOffset;
    s.wx[i] = kOffset < 0 ? 1 - s.fx[i] : s.fx[i];
  }
}
template <int kOffset>
void BilinearY(Pixels& p, void* c) {
  auto& s = *static_cast<SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    p.g[i] = s.y[i] + 0.5f * kOffset;
    s.wy[i] = kOffset < 0 ? 1 - s.fy[i] : s.fy[i];
  }
}

void BicubicSetup(Pixels& p, void* c) { BilinearSetup(p, c); }
// Tap k of four at offset k - 1.5 with the weight of column k of the cubic matrix.
inline float CubicWeight(const float* m, int k, float t) {
  // Evaluates a cubic in t by Horner's rule. The 16 floats hold one row per power of t, constants
  // first, and one column per tap; at t = 0 the weight is simply m[k].
  return m[k] + t * (m[4 + k] + t * (m[8 + k] + t * m[12 + k]));
}
template <int kTap>
void BicubicX(Pixels& p, void* c) {
  auto& s = *static_cast<SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    // For x = 3.2 the four taps fall at 1.7, 2.7, 3.7 and 4.7, which are texels 1 to 4.
    p.r[i] = s.x[i] + (kTap - 1.5f);
    s.wx[i] = CubicWeight(s.weights, kTap, s.fx[i]);
  }
}
template <int kTap>
void BicubicY(Pixels& p, void* c) {
  auto& s = *static_cast<SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    p.g[i] = s.y[i] + (kTap - 1.5f);
    s.wy[i] = CubicWeight(s.weights, kTap, s.fy[i]);
  }
}
// Adds one tap, weighted by the product of its x and y weights, to the sum that the setup stage
// cleared. Cubic weights can be negative, so the sum may leave the range 0 to 1, and it is not
// clamped here.
void Accumulate(Pixels& p, void* c) {
  const auto& s = *static_cast<const SamplerRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    const float w = s.wx[i] * s.wy[i];
    p.dr[i] += p.r[i] * w;
    p.dg[i] += p.g[i] * w;
    p.db[i] += p.b[i] * w;
    p.da[i] += p.a[i] * w;
  }
}

// ---- Fused 32-bit samplers over clamped texels ----------------------------------------------------------

inline void Texel8888(const GatherRecord& g, int32_t x, int32_t y, float out[4]) {
  // Clamping repeats the edge texels for coordinates outside the image. Width and height must be
  // at least 1, or the upper bound would fall below the lower one.
  x = std::clamp(x, 0, static_cast<int32_t>(g.width) - 1);
  y = std::clamp(y, 0, static_cast<int32_t>(g.height) - 1);
  // The stride counts pixels, not bytes: the factor 4 is applied after x is added.
  const uint8_t* t = static_cast<const uint8_t*>(g.pixels) + (size_t(y) * g.stride + size_t(x)) * 4;
  for (int k = 0; k < 4; ++k) out[k] = t[k] * (1.0f / 255);
}
inline int32_t FloorInt(float v) {
  if (!(v == v)) return 0;
  // The limit of 1e9 keeps the cast defined and leaves room for the callers to add or subtract
  // small tap offsets without overflow.
  return static_cast<int32_t>(std::clamp(std::floor(v), -1.0e9f, 1.0e9f));
}

void BilinearClamp8888(Pixels& p, void* c) {
  const auto& g = *static_cast<const GatherRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    // Subtracting 0.5 puts texel centres on whole numbers: x = 3.2 becomes 2.7, so texels 2 and 3
    // are mixed with fx = 0.7, the same weights as in the separate bilinear stages. The sum is
    // kept in locals, so the destination channels are left alone.
    const float x = p.r[i] - 0.5f, y = p.g[i] - 0.5f;
    const int32_t x0 = FloorInt(x), y0 = FloorInt(y);
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    float t00[4], t10[4], t01[4], t11[4];
    Texel8888(g, x0, y0, t00);
    Texel8888(g, x0 + 1, y0, t10);
    Texel8888(g, x0, y0 + 1, t01);
    Texel8888(g, x0 + 1, y0 + 1, t11);
    float out[4];
    for (int k = 0; k < 4; ++k)
      out[k] = (t00[k] * (1 - fx) + t10[k] * fx) * (1 - fy) + (t01[k] * (1 - fx) + t11[k] * fx) * fy;
    p.r[i] = out[0];
    p.g[i] = out[1];
    p.b[i] = out[2];
    p.a[i] = out[3];
  }
}

void BicubicClamp8888(Pixels& p, void* c) {
  const auto& g = *static_cast<const GatherRecord*>(c);
  for (size_t i = 0; i < N; ++i) {
    const float x = p.r[i] - 0.5f, y = p.g[i] - 0.5f;
    const int32_t x0 = FloorInt(x), y0 = FloorInt(y);
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    float out[4] = {};
    for (int ty = 0; ty < 4; ++ty) {
      const float wy = CubicWeight(g.weights, ty, fy);
      for (int tx = 0; tx < 4; ++tx) {
        const float w = wy * CubicWeight(g.weights, tx, fx);
        float t[4];
        // The taps cover x0 - 1 to x0 + 2 in both directions, with x0 - 1 matching column 0 of the
        // weights.
        Texel8888(g, x0 - 1 + tx, y0 - 1 + ty, t);
        for (int k = 0; k < 4; ++k) out[k] += t[k] * w;
      }
    }
    p.r[i] = out[0];
    p.g[i] = out[1];
    p.b[i] = out[2];
    p.a[i] = out[3];
  }
}

// ---- Mip blending ----------------------------------------------------------------------------------------

void MipBlendInit(Pixels& p, void* c) {
  auto& m = *static_cast<MipBlendRecord*>(c);
  std::memcpy(m.x, p.r, sizeof(m.x));
  std::memcpy(m.y, p.g, sizeof(m.y));
}
void MipBlendUpdate(Pixels& p, void* c) {
  auto& m = *static_cast<MipBlendRecord*>(c);
  // The first level's colour must be stored before r and g are reused for coordinates, which are
  // scaled from the saved originals to the second level's size.
  std::memcpy(m.r, p.r, sizeof(m.r));
  std::memcpy(m.g, p.g, sizeof(m.g));
  std::memcpy(m.b, p.b, sizeof(m.b));
  std::memcpy(m.a, p.a, sizeof(m.a));
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = m.x[i] * m.scale_x;
    p.g[i] = m.y[i] * m.scale_y;
  }
}
void MipBlendFinish(Pixels& p, void* c) {
  const auto& m = *static_cast<const MipBlendRecord*>(c);
  const float w = m.weight;
  for (size_t i = 0; i < N; ++i) {
    // A weight of 0 keeps the first level and 1 takes the second: 0.8 and 0.4 at weight 0.25 give
    // 0.7.
    p.r[i] = m.r[i] + (p.r[i] - m.r[i]) * w;
    p.g[i] = m.g[i] + (p.g[i] - m.g[i]) * w;
    p.b[i] = m.b[i] + (p.b[i] - m.b[i]) * w;
    p.a[i] = m.a[i] + (p.a[i] - m.a[i]) * w;
  }
}

// ---- Gradients ---------------------------------------------------------------------------------------------

void ClampT(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) p.r[i] = std::min(std::max(p.r[i], 0.0f), 1.0f);
}
void RepeatT(Pixels& p, void*) {
  // Keeps the fractional part, so -0.25 becomes 0.75 and exactly 1 becomes 0.
  for (size_t i = 0; i < N; ++i) p.r[i] = p.r[i] - std::floor(p.r[i]);
}
void MirrorT(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    const float t = p.r[i] - 1;
    // A triangle wave of period 2: t = 1.25 folds to 0.75 and t = -0.25 to 0.25.
    p.r[i] = std::fabs(t - 2 * std::floor(t * 0.5f) - 1);
  }
}
void TwoStops(Pixels& p, void* c) {
  const float* d = static_cast<const float*>(c);
  for (size_t i = 0; i < N; ++i) {
    const float t = p.r[i];
    // The eight floats are four factors, then four biases: the bias is the colour at t = 0, and
    // factor plus bias the colour at t = 1.
    p.r[i] = t * d[0] + d[4];
    p.g[i] = t * d[1] + d[5];
    p.b[i] = t * d[2] + d[6];
    p.a[i] = t * d[3] + d[7];
  }
}
void EvenlySpacedStops(Pixels& p, void* c) {
  const auto& g = *static_cast<const GradientStopContext*>(c);
  const float last = static_cast<float>(g.stop_count - 1);
  for (size_t i = 0; i < N; ++i) {
    const float t = p.r[i];
    // Only the index is clamped; the colour uses t itself. With 5 stops, t = 0.6 scales to 2.4 and
    // picks entry 2, while t = 1 picks entry 4, so the tables need stop_count entries.
    const float scaled = std::min(std::max(t * last, 0.0f), last);
    const size_t k = static_cast<size_t>(scaled);
    p.r[i] = t * g.factors[0][k] + g.biases[0][k];
    p.g[i] = t * g.factors[1][k] + g.biases[1][k];
    p.b[i] = t * g.factors[2][k] + g.biases[2][k];
    p.a[i] = t * g.factors[3][k] + g.biases[3][k];
  }
}
void GradientStops(Pixels& p, void* c) {
  const auto& g = *static_cast<const GradientStopContext*>(c);
  for (size_t i = 0; i < N; ++i) {
    const float t = p.r[i];
    size_t k = 0;
    // Keeps the last stop at or before t, so among stops at the same position the later one wins.
    // positions[0] is not read: a t before stop 1 falls to entry 0. Factors apply to t, not to the
    // distance from the stop, so biases must allow for that.
    for (size_t s = 1; s < g.stop_count; ++s)
      if (g.positions[s] <= t) k = s;
    p.r[i] = t * g.factors[0][k] + g.biases[0][k];
    p.g[i] = t * g.factors[1][k] + g.biases[1][k];
    p.b[i] = t * g.factors[2][k] + g.biases[2][k];
    p.a[i] = t * g.factors[3][k] + g.biases[3][k];
  }
}
// Polar spaces keep their hue in r: only the other two colour channels were premultiplied.
void PolarUnpremultiply(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // Zero alpha gives a scale of 0, which avoids infinities and NaN from the division.
    const float scale = p.a[i] == 0 ? 0.0f : 1.0f / p.a[i];
    p.g[i] *= scale;
    p.b[i] *= scale;
  }
}

// ---- Gradient interpolation spaces ------------------------------------------------------------------------

// The D50 white of Lab.
constexpr float kWhiteX = 0.9642957f, kWhiteZ = 0.8251046f;

// Takes lightness on a scale of 0 to 100, with a and b unscaled. The curve is a cube above a
// threshold and a straight line below it; kKappa * kEpsilon is 8, the lightness where the two
// meet. Lightness 100 with a = b = 0 gives the white point, whose Y is 1.
void LabToXyz(Pixels& p, void*) {
  constexpr float kEpsilon = 216.0f / 24389, kKappa = 24389.0f / 27;
  for (size_t i = 0; i < N; ++i) {
    const float l = p.r[i], a = p.g[i], b = p.b[i];
    const float fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto inverse = [&](float f) { return f * f * f > kEpsilon ? f * f * f : (116 * f - 16) / kKappa; };
    p.r[i] = inverse(fx) * kWhiteX;
    p.g[i] = l > kKappa * kEpsilon ? fy * fy * fy : l / kKappa;
    p.b[i] = inverse(fz) * kWhiteZ;
  }
}
void OklabToLinearSrgb(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    const float L = p.r[i], a = p.g[i], b = p.b[i];
    float l = L + 0.3963377774f * a + 0.2158037573f * b;
    float m = L - 0.1055613458f * a - 0.0638541728f * b;
    float s = L - 0.0894841775f * a - 1.2914855480f * b;
    // Cubing undoes the cube root in Oklab's definition. Each row of the matrix below sums to 1,
    // so L = 1 with a = b = 0 gives white; colours outside the sRGB gamut are not clamped.
    l = l * l * l;
    m = m * m * m;
    s = s * s * s;
    p.r[i] = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
    p.g[i] = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
    p.b[i] = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  }
}
// (hue, chroma, lightness) to (lightness, a, b).
void PolarToRect(Pixels& p) {
  for (size_t i = 0; i < N; ++i) {
    // Hue is in turns, so whole turns drop out. All three inputs are read before r, g and b are
    // overwritten: hue 0.25, chroma 0.2 and lightness 0.5 give about (0.5, 0, 0.2).
    const float h = (p.r[i] - std::floor(p.r[i])) * 6.2831853f, c = p.g[i], l = p.b[i];
    p.r[i] = l;
    p.g[i] = c * std::cos(h);
    p.b[i] = c * std::sin(h);
  }
}
void LchToLab(Pixels& p, void*) { PolarToRect(p); }
void OklchToOklab(Pixels& p, void*) { PolarToRect(p); }
void HwbToRgb(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    const float h = p.r[i] - std::floor(p.r[i]);
    // Whiteness and blackness are copied because g is written before the last channel is computed.
    float w = p.g[i], b = p.b[i];
    // When the two leave no room for the hue, the result is gray in their proportion: 0.6 and 0.6
    // give 0.5.
    if (w + b >= 1) {
      const float gray = w / (w + b);
      p.r[i] = p.g[i] = p.b[i] = gray;
      continue;
    }
    auto channel = [&](float n) {
      const float k = std::fmod(n + h * 12, 12.0f);
      // The pure hue's channel, from 0 to 1, is then squeezed between w and 1 - b. Hue 0 with w =
      // 0.2 and b = 0.3 gives red 0.7 and green and blue 0.2.
      const float pure = 0.5f - 0.5f * std::max(-1.0f, std::min({k - 3, 9 - k, 1.0f}));
      return pure * (1 - w - b) + w;
    };
    p.r[i] = channel(0);
    p.g[i] = channel(8);
    p.b[i] = channel(4);
  }
}

}  // namespace

namespace internal {

// Fills entries of the high table only; the order of the assignments does not matter.
void InstallPortableSamplingStages(PipelineStageTables* t) {
  t->high[kStageLabToXyz] = LabToXyz;
  t->high[kStageOklabToLinearSrgb] = OklabToLinearSrgb;
  t->high[kStageLchToLab] = LchToLab;
  t->high[kStageOklchToOklab] = OklchToOklab;
  t->high[kStageHwbToRgb] = HwbToRgb;
  t->high[kStageSaveColor] = SaveColor;
  t->high[kStageLoadSavedToDestination] = LoadSavedToDestination;
  t->high[kStageAlphaToRed] = AlphaToRed;
  t->high[kStageAlphaToGray] = AlphaToGray;
  t->high[kStageAlphaWithPaintColor] = AlphaWithPaintColor;
  t->high[kStageBilinearClamp8888] = BilinearClamp8888;
  t->high[kStageDecalX] = DecalX;
  t->high[kStageDecalY] = DecalY;
  t->high[kStageDecalXY] = DecalXY;
  t->high[kStageDecalMask] = DecalMask;
  t->high[kStageClampT] = ClampT;
  t->high[kStageMirrorT] = MirrorT;
  t->high[kStageRepeatT] = RepeatT;
  t->high[kStageEvenlySpacedStops] = EvenlySpacedStops;
  t->high[kStageGradientStops] = GradientStops;
  t->high[kStageTwoStops] = TwoStops;
  t->high[kStagePolarUnpremultiply] = PolarUnpremultiply;
  t->high[kStageMirrorX] = MirrorX;
  t->high[kStageRepeatX] = RepeatX;
  t->high[kStageMirrorY] = MirrorY;
  t->high[kStageRepeatY] = RepeatY;
  t->high[kStageBicubicClamp8888] = BicubicClamp8888;
  t->high[kStageBilinearSetup] = BilinearSetup;
  t->high[kStageBilinearLeft] = BilinearX<-1>;
  t->high[kStageBilinearRight] = BilinearX<1>;
  t->high[kStageBilinearTop] = BilinearY<-1>;
  t->high[kStageBilinearBottom] = BilinearY<1>;
  t->high[kStageBicubicSetup] = BicubicSetup;
  // The tap number is added to the first stage's value, so the four X stages must be consecutive
  // in the enumeration, and likewise the four Y stages.
  t->high[kStageBicubicX0] = BicubicX<0>;
  t->high[kStageBicubicX0 + 1] = BicubicX<1>;
  t->high[kStageBicubicX0 + 2] = BicubicX<2>;
  t->high[kStageBicubicX0 + 3] = BicubicX<3>;
  t->high[kStageBicubicY0] = BicubicY<0>;
  t->high[kStageBicubicY0 + 1] = BicubicY<1>;
  t->high[kStageBicubicY0 + 2] = BicubicY<2>;
  t->high[kStageBicubicY0 + 3] = BicubicY<3>;
  t->high[kStageAccumulate] = Accumulate;
  t->high[kStageMipBlendInit] = MipBlendInit;
  t->high[kStageMipBlendUpdate] = MipBlendUpdate;
  t->high[kStageMipBlendFinish] = MipBlendFinish;
}

}  // namespace internal
}  // namespace graphics
