// The portable high-precision colour stages of the colour effects: the constant colour, the blend
// of every blend mode (the working colour is the source, the destination colour the destination,
// both premultiplied; the result replaces the working colour), the 4x5 colour matrix and the
// conversions into and out of HSL, the matrix effect's alternative domain.
#include <algorithm>
#include <cmath>

#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

// Each stage rewrites a batch of N pixels in place, with every channel in its own array and an
// untyped context that only the constant colour and the colour matrix read. Blend applies a
// one-channel formula to red, green and blue in turn, while NonSeparable works on the three
// together because its modes mix channels. No stage writes the destination arrays dr, dg, db and
// da. The functions are private to the unnamed namespace and are reached through the
// high-precision table that InstallPortableBlendStages fills.
constexpr size_t N = kHighPrecisionBatch;
using Pixels = HighPrecisionPixels;

// The context must point to four floats in r, g, b, a order; they are copied without clamping.
void ConstantColor(Pixels& p, void* context) {
  const float* c = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    p.r[i] = c[0];
    p.g[i] = c[1];
    p.b[i] = c[2];
    p.a[i] = c[3];
  }
}

// Blend modes whose colour channels follow one formula of (s, sa, d, da); alpha follows it too
// (the Porter-Duff and arithmetic modes) or is source-over (the separable blend modes).
template <float (*F)(float s, float sa, float d, float da), bool kSourceOverAlpha>
void Blend(Pixels& p, void*) {
  // Both alphas are read before any write, since p.a is overwritten in the same pass. For a
  // uniform mode alpha goes through F as if it were a colour: Xor with sa = da = 0.5 gives 0.25 +
  // 0.25 = 0.5.
  for (size_t i = 0; i < N; ++i) {
    const float sa = p.a[i], da = p.da[i];
    p.r[i] = F(p.r[i], sa, p.dr[i], da);
    p.g[i] = F(p.g[i], sa, p.dg[i], da);
    p.b[i] = F(p.b[i], sa, p.db[i], da);
    p.a[i] = kSourceOverAlpha ? sa + da - sa * da : F(sa, sa, da, da);
  }
}
template <float (*F)(float, float, float, float)>
constexpr HighPrecisionStage Uniform = Blend<F, false>;
template <float (*F)(float, float, float, float)>
constexpr HighPrecisionStage Separable = Blend<F, true>;

float Clear(float, float, float, float) { return 0; }
float Source(float s, float, float, float) { return s; }
float Destination(float, float, float d, float) { return d; }
float SourceOver(float s, float sa, float d, float) { return s + d * (1 - sa); }
float DestinationOver(float s, float, float d, float da) { return d + s * (1 - da); }
float SourceIn(float s, float, float, float da) { return s * da; }
float DestinationIn(float, float sa, float d, float) { return d * sa; }
float SourceOut(float s, float, float, float da) { return s * (1 - da); }
float DestinationOut(float, float sa, float d, float) { return d * (1 - sa); }
float SourceAtop(float s, float sa, float d, float da) { return s * da + d * (1 - sa); }
float DestinationAtop(float s, float sa, float d, float da) { return d * sa + s * (1 - da); }
float Xor(float s, float sa, float d, float da) { return s * (1 - da) + d * (1 - sa); }
// The cap at 1 applies to alpha as well, because Plus is installed as a uniform mode.
float Plus(float s, float, float d, float) { return std::min(s + d, 1.0f); }
float Modulate(float s, float, float d, float) { return s * d; }
float Screen(float s, float, float d, float) { return s + d - s * d; }

// The separable modes' own term B(s, d) joins the two uncovered parts.
float Uncovered(float s, float sa, float d, float da) { return s * (1 - da) + d * (1 - sa); }
float HardLightTerm(float s, float sa, float d, float da) {
  return 2 * s <= sa ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s);
}
// Hard light with the roles swapped: the destination picks the branch.
float Overlay(float s, float sa, float d, float da) { return Uncovered(s, sa, d, da) + HardLightTerm(d, da, s, sa); }
float HardLight(float s, float sa, float d, float da) { return Uncovered(s, sa, d, da) + HardLightTerm(s, sa, d, da); }
// Equals Uncovered plus min(s * da, d * sa), because the larger product cancels out of the sum.
float Darken(float s, float sa, float d, float da) { return s + d - std::max(s * da, d * sa); }
float Lighten(float s, float sa, float d, float da) { return s + d - std::min(s * da, d * sa); }
float ColorDodge(float s, float sa, float d, float da) {
  float term;
  if (d == 0)
    term = 0;
  else if (d * sa >= sa * da - s * da || sa - s == 0)
    term = sa * da;
  else
    term = sa * sa * d / (sa - s);
  return Uncovered(s, sa, d, da) + term;
}
// A full destination stays full even when s is 0, so that test comes first. The next one holds the
// term at zero and avoids dividing by s == 0. Opaque, s = 0.5 and d = 0.75 give 1 - 0.25 / 0.5 =
// 0.5.
float ColorBurn(float s, float sa, float d, float da) {
  float term;
  if (d >= da)
    term = sa * da;
  else if (sa * (da - d) >= s * da || s == 0)
    term = 0;
  else
    term = sa * (da - sa * (da - d) / s);
  return Uncovered(s, sa, d, da) + term;
}
// The da == 0 case comes first because later branches divide by da. The polynomial and the square
// root meet at 4 * d == da: opaque, s = 0.75 and d = 0.25 give 0.375 from either.
float SoftLight(float s, float sa, float d, float da) {
  float term;
  if (da == 0)
    term = d * sa;
  else if (2 * s <= sa)
    term = d * sa - d * (da - d) * (sa - 2 * s) / da;
  else if (4 * d <= da)
    term = d * sa + (2 * s - sa) * d * ((16 * d / da - 12) * d / da + 3);
  else
    term = d * sa + (std::sqrt(d * da) - d) * (2 * s - sa);
  return Uncovered(s, sa, d, da) + term;
}
float Difference(float s, float sa, float d, float da) { return s + d - 2 * std::min(s * da, d * sa); }
float Exclusion(float s, float, float d, float) { return s + d - 2 * s * d; }
float Multiply(float s, float sa, float d, float da) { return Uncovered(s, sa, d, da) + s * d; }

// The non-separable (HSL) modes.
struct Rgb {
  float r, g, b;
};
// The weights add up to 1, so adding the same amount to all three channels moves the luminosity by
// exactly that amount; SetLuminosity relies on this.
float Luminosity(const Rgb& c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }
float Saturation(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
// Pulls channels towards the luminosity l, which keeps l while bringing the extremes to 0 or a.
// With l = 0.3 and a lowest channel of -0.1, that channel becomes 0.3 - 0.4 * 0.3 / 0.4 = 0. The
// pointers let one loop edit the fields in place, and t == 0 means all channels are equal, where
// the division would fail.
void ClipColor(Rgb& c, float a) {
  const float l = Luminosity(c);
  const float n = std::min({c.r, c.g, c.b});
  const float x = std::max({c.r, c.g, c.b});
  float* channels[3] = {&c.r, &c.g, &c.b};
  if (n < 0) {
    const float t = l - n;
    for (float* v : channels) *v = t == 0 ? 0 : l + (*v - l) * l / t;
  }
  if (x > a) {
    const float t = x - l;
    for (float* v : channels) *v = t == 0 ? a : l + (*v - l) * (a - l) / t;
  }
}
void SetLuminosity(Rgb& c, float a, float l) {
  const float delta = l - Luminosity(c);
  c.r += delta;
  c.g += delta;
  c.b += delta;
  ClipColor(c, a);
}
// Sorting pointers rather than values lets the results land in the right channels. The middle
// value must be computed before the maximum and minimum are overwritten: (0.2, 0.5, 0.8) with
// saturation 0.3 becomes (0, 0.15, 0.3). A grey has no spread to scale and turns to zero;
// SetLuminosity then restores its brightness.
void SetSaturation(Rgb& c, float saturation) {
  float* v[3] = {&c.r, &c.g, &c.b};
  std::sort(v, v + 3, [](const float* x, const float* y) { return *x < *y; });
  const float t = *v[2] - *v[0];
  if (t == 0) {
    *v[1] = *v[2] = 0;
  } else {
    *v[1] = (*v[1] - *v[0]) * saturation / t;
    *v[2] = saturation;
  }
  *v[0] = 0;
}
Rgb Scaled(const Rgb& c, float k) { return {c.r * k, c.g * k, c.b * k}; }

template <int kMode>
void NonSeparable(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    const float sa = p.a[i], da = p.da[i];
    // Copies, because p.r, p.g and p.b are overwritten below while s is still needed.
    const Rgb s{p.r[i], p.g[i], p.b[i]};
    const Rgb d{p.dr[i], p.dg[i], p.db[i]};
    // Colours and target values are multiplied by the other side's alpha, so everything is on the
    // sa * da scale that SetLuminosity clips to. Saturation is set before luminosity, since
    // changing it shifts the luminosity.
    Rgb term;
    if (kMode == 25) {  // hue
      term = Scaled(s, da);
      SetSaturation(term, Saturation(d) * sa);
      SetLuminosity(term, sa * da, Luminosity(d) * sa);
    } else if (kMode == 26) {  // saturation
      term = Scaled(d, sa);
      SetSaturation(term, Saturation(s) * da);
      SetLuminosity(term, sa * da, Luminosity(d) * sa);
    } else if (kMode == 27) {  // colour
      term = Scaled(s, da);
      SetLuminosity(term, sa * da, Luminosity(d) * sa);
    } else {  // luminosity
      term = Scaled(d, sa);
      SetLuminosity(term, sa * da, Luminosity(s) * da);
    }
    p.r[i] = Uncovered(s.r, sa, d.r, da) + term.r;
    p.g[i] = Uncovered(s.g, sa, d.g, da) + term.g;
    p.b[i] = Uncovered(s.b, sa, d.b, da) + term.b;
    p.a[i] = sa + da - sa * da;
  }
}

// r' = m0 r + m1 g + m2 b + m3 a + m4, and so on for each row.
void ColorMatrix(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);
  for (size_t i = 0; i < N; ++i) {
    // All four inputs are saved first because each row reads the old values. Results are not
    // clamped here and may leave 0..1.
    const float r = p.r[i], g = p.g[i], b = p.b[i], a = p.a[i];
    p.r[i] = m[0] * r + m[1] * g + m[2] * b + m[3] * a + m[4];
    p.g[i] = m[5] * r + m[6] * g + m[7] * b + m[8] * a + m[9];
    p.b[i] = m[10] * r + m[11] * g + m[12] * b + m[13] * a + m[14];
    p.a[i] = m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19];
  }
}

// Unpremultiplied RGB into (hue / 360°, saturation, lightness) and back.
void RgbToHsl(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    const float r = p.r[i], g = p.g[i], b = p.b[i];
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    const float l = (mx + mn) * 0.5f;
    float h = 0, s = 0;
    // Greys keep hue and saturation at 0, which also avoids dividing by d. For (0.2, 0.4, 0.6), d
    // = 0.4 and l = 0.4, so h = (-0.2 / 0.4 + 4) / 6 = 0.583 and s = 0.4 / 0.8 = 0.5.
    if (d != 0) {
      if (mx == r)
        h = (g - b) / d + (g < b ? 6.0f : 0.0f);
      else if (mx == g)
        h = (b - r) / d + 2;
      else
        h = (r - g) / d + 4;
      h /= 6;
      const float denominator = 1 - std::fabs(2 * l - 1);
      s = denominator == 0 ? 0 : d / denominator;
    }
    p.r[i] = h;
    p.g[i] = s;
    p.b[i] = l;
  }
}
void HslToRgb(Pixels& p, void*) {
  for (size_t i = 0; i < N; ++i) {
    // Taking off the floor wraps the hue into one turn, so -0.25 acts as 0.75.
    const float h = p.r[i] - std::floor(p.r[i]), s = p.g[i], l = p.b[i];
    const float c = (1 - std::fabs(2 * l - 1)) * s;
    // One curve over twelve hue steps serves all channels, shifted by n. Hue 7/12, s = 0.5, l =
    // 0.4 gives c = 0.4 and k = 7, 3 and 11 for red, green and blue, hence 0.2, 0.4 and 0.6.
    auto channel = [&](float n) {
      const float k = std::fmod(n + h * 12, 12.0f);
      return l - c * 0.5f * std::max(-1.0f, std::min({k - 3, 9 - k, 1.0f}));
    };
    p.r[i] = channel(0);
    p.g[i] = channel(8);
    p.b[i] = channel(4);
  }
}

}  // namespace

namespace internal {

void InstallPortableBlendStages(PipelineStageTables* t) {
  t->high[kStageConstantColor] = ConstantColor;
  // The position in this array is the blend mode number, so the order must not change;
  // NonSeparable<25> to NonSeparable<28> sit at the indices they name.
  static constexpr HighPrecisionStage kModes[29] = {
      Uniform<Clear>,     Uniform<Source>,        Uniform<Destination>,    Uniform<SourceOver>,
      Uniform<DestinationOver>, Uniform<SourceIn>, Uniform<DestinationIn>, Uniform<SourceOut>,
      Uniform<DestinationOut>, Uniform<SourceAtop>, Uniform<DestinationAtop>, Uniform<Xor>,
      Uniform<Plus>,      Uniform<Modulate>,      Uniform<Screen>,         Separable<Overlay>,
      Separable<Darken>,  Separable<Lighten>,     Separable<ColorDodge>,   Separable<ColorBurn>,
      Separable<HardLight>, Separable<SoftLight>, Separable<Difference>,   Separable<Exclusion>,
      Separable<Multiply>, NonSeparable<25>,      NonSeparable<26>,        NonSeparable<27>,
      NonSeparable<28>};
  for (int mode = 0; mode < 29; ++mode) t->high[BlendModeStage(mode)] = kModes[mode];
  t->high[kStageColorMatrix] = ColorMatrix;
  t->high[kStageRgbToHsl] = RgbToHsl;
  t->high[kStageHslToRgb] = HslToRgb;
}

}  // namespace internal
}  // namespace graphics
