/*
 * Converts runs of pixels by planning a short list of numbered stages and then running it over
 * blocks of 16 pixels held as floats. TransformPixels checks sizes and overlap, has
 * PlanColorTransform fill a ColorProgram, and hands the result to one of three executors built
 * from the same inlined RunAll. The plan goes load, linearise, source profile to XYZ, XYZ to
 * destination profile, alpha handling, store. Stage contexts are bare pointers into the profiles
 * and the ColorPlanStorage, so both must outlive the run. Refusals come before the first store,
 * which is why a failed call leaves the destination alone.
 */
#include "graphics/color/color_transform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "graphics/color/color_math.h"
#include "graphics/color/icc_parser.h"
#include "graphics/core/half_float.h"

namespace graphics {
namespace {

constexpr uint32_t kCmykSignature = 0x434D594B;  // "CMYK"
constexpr uint32_t kLabSignature = 0x4C616220;   // "Lab "

// Maps a format pair to its byte size and memory layout. Pairs 5 and 6, 12 and 14, and 13 and 15
// share a layout: they differ only in stages the planner adds around the load and store. Layouts
// must stay within 0-15, because RunBlock takes stages below 16 as loads and those from 57 as
// stores.
struct PairInfo {
  uint8_t size;
  uint8_t layout;  // load stage = layout, store stage = 57 + layout
};
// Indexed by pair (format / 2).
constexpr PairInfo kPairs[19] = {
    {2, 0},  {12, 1}, {3, 2},  {2, 3},   {4, 4},  {4, 5},  {4, 5},  {8, 6},  {6, 7}, {8, 8},
    {4, 9},  {6, 10}, {8, 11}, {16, 12}, {8, 11}, {16, 12}, {6, 13}, {4, 14}, {1, 15}};
// The pair of formats 12 and 13. It loads with the same layout as pair 5, so the planner has to
// add the sRGB curve itself.
constexpr uint32_t kSrgbPair = 6;

// Per channel: pure power, ordinary, PQ-like, HLG-like, HLG-inverse-like, sampled.
constexpr uint32_t kCurveStages[4][6] = {{26, 31, 36, 41, 46, 51},
                                         {27, 32, 37, 42, 47, 52},
                                         {28, 33, 38, 43, 48, 53},
                                         {29, 34, 39, 44, 49, 54}};

constexpr float kIdentity3x4[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Once the program is full, further stages are dropped and only the overflow flag records it. The
// flag is never cleared here, so PlanColorTransform can append freely and test it once at the end.
void Append(ColorProgram* program, uint32_t stage, const void* context = nullptr) {
  if (program->count == kColorProgramCapacity) {
    program->overflow = true;
    return;
  }
  program->stages[program->count] = stage;
  program->contexts[program->count] = context;
  ++program->count;
}

// -1 means no override. It is a lone value that guards no other data, so relaxed loads and stores
// are enough.
std::atomic<int> g_override{-1};

// ---- CPU level -------------------------------------------------------------------------------

int DetectCpuVectorLevel() {
#if defined(__x86_64__) || defined(__i386__)
  // Leaf 1 must report SSE to SSE4.2, FMA, XSAVE, OSXSAVE, AVX and F16C before anything above the
  // baseline is considered. OSXSAVE matters most for the order here: xgetbv faults without it, so
  // this test has to come before the asm statement.
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  const unsigned need_edx = (1u << 25) | (1u << 26);
  const unsigned need_ecx = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 26) | (1u << 27) |
                            (1u << 28) | (1u << 29);
  if ((edx & need_edx) != need_edx || (ecx & need_ecx) != need_ecx) return 0;
  unsigned xcr_low, xcr_high;
  __asm__("xgetbv" : "=a"(xcr_low), "=d"(xcr_high) : "c"(0));
  // XCR0 bits 1 and 2 say that the operating system saves the SSE and AVX registers on a context
  // switch. A processor that has AVX under a system that does not enable it must stay at level 0.
  if ((xcr_low & 6) != 6) return 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & (1u << 5))) return 0;
  // AVX-512 F, DQ, CD, BW and VL are required together, matching the target list of RunAvx512.
  // XCR0 bits 5 to 7 (0xE0) add the mask registers and the wide register state; if either test
  // fails, the answer falls back to 1.
  const unsigned need_512 = (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
  if ((ebx & need_512) == need_512 && (xcr_low & 0xE0) == 0xE0) return 2;
  return 1;
#else
  return 0;
#endif
}

// call_once makes concurrent first callers wait for a single detection, after which the level is
// only read.
int DetectedLevel() {
  static int level = -1;
  static std::once_flag once;
  std::call_once(once, [] { level = DetectCpuVectorLevel(); });
  return level;
}

// ---- stage bodies ----------------------------------------------------------------------------
//
// Inline over 16 lanes, so that each executor's copy is vectorised for its own instruction set;
// the file is built without contracted multiply-adds, so every copy rounds the same way.

constexpr int K = 16;
// One block of pixels, stored channel by channel so that a stage is a plain loop over an array.
// The names describe the load only: in mid-program the same arrays hold XYZ, Lab or table
// channels.
struct Lanes {
  float r[K], g[K], b[K], a[K];
};

#define CT_INLINE inline __attribute__((always_inline))

CT_INLINE float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
// Through a signed conversion, which vectorises (the value is at most 65535.5).
CT_INLINE uint32_t ToUnorm(float v, float max) {
  // Clamps first, then rounds half up by adding 0.5 and truncating. With max 255, 0.5 gives 127.5
  // + 0.5 = 128, and 1.0 gives 255.5, cut to 255, so the top code is never exceeded.
  return static_cast<uint32_t>(static_cast<int32_t>(Clamp01(v) * max + 0.5f));
}

CT_INLINE uint32_t BitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}
CT_INLINE float FloatOf(uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}
// The library's fast power function, in a form each executor inlines.
CT_INLINE float Log2Approx(float x) {
  // Read as an integer and divided by 2^23, a float is its biased exponent plus its mantissa
  // fraction, already a rough log2. The mantissa, moved into [0.5, 1), feeds a rational
  // correction. For x = 1, e is 127 and m is 0.5, and the terms cancel to about 0.
  const uint32_t bits = BitsOf(x);
  const float e = static_cast<float>(static_cast<int32_t>(bits)) * (1.0f / (1 << 23));
  const float m = FloatOf((bits & 0x007FFFFF) | 0x3F000000);
  return e - 124.225514990f - 1.498030302f * m - 1.725879990f / (0.3520887068f + m);
}
CT_INLINE float Exp2Approx(float t) {
  // The limits keep the rebuilt exponent field within the normal float range. The sum below is the
  // wanted bit pattern divided by 2^23: for t = 0 it comes to about 127, and 127 * 2^23 is the bit
  // pattern of 1.0.
  t = std::min(std::max(t, -126.0f), 126.0f);
  // floor rather than a truncation and a compare: the compare-and-select form keeps the loop scalar.
  const float whole = std::floor(t);
  const float fraction = t - whole;
  const float v = (1 << 23) * (t + 121.274057500f - 1.490129070f * fraction + 27.728023300f / (4.84252568f - fraction));
  return FloatOf(static_cast<uint32_t>(static_cast<int32_t>(std::max(v, 0.0f))));
}
CT_INLINE float PowApprox(float x, float y) {
  const float p = Exp2Approx(Log2Approx(x) * y);
  // 0 and 1 map to themselves; chosen through a mask, as a select here keeps the ordinary curve's
  // loop (with its own select of the linear piece) from vectorising.
  const uint32_t keep = -static_cast<uint32_t>(x == 0.0f) | -static_cast<uint32_t>(x == 1.0f);
  return FloatOf((BitsOf(x) & keep) | (BitsOf(p) & ~keep));
}
// Branch-free, so that every executor vectorises it: the curve on |x| with the sign of x.
CT_INLINE float Ordinary(const TransferFunction& tf, float x) {
  // Both pieces are worked out for every lane and one is picked at the end. The max with 0 matters
  // even for lanes that take the linear piece, since PowApprox reads the bits of its argument and
  // expects no sign.
  const float v = std::fabs(x);
  const float linear = tf.c * v + tf.f;
  const float power = PowApprox(std::max(tf.a * v + tf.b, 0.0f), tf.g) + tf.e;
  return std::copysign(v < tf.d ? linear : power, x);
}
CT_INLINE float Power(float g, float x) { return std::copysign(PowApprox(std::fabs(x), g), x); }

CT_INLINE float* Channel(Lanes& p, uint32_t index) {
  switch (index) {
    case 0:
      return p.r;
    case 1:
      return p.g;
    case 2:
      return p.b;
    default:
      return p.a;
  }
}

template <typename F>
CT_INLINE void ForCurveChannels(Lanes& p, uint32_t member, F f) {
  // Member 4 is the merged form AppendCurveStages emits when red, green and blue share a curve;
  // alpha is left out of it. Members 0 to 3 touch a single channel, 3 being alpha.
  if (member == 4) {
    for (int i = 0; i < K; ++i) p.r[i] = f(p.r[i]);
    for (int i = 0; i < K; ++i) p.g[i] = f(p.g[i]);
    for (int i = 0; i < K; ++i) p.b[i] = f(p.b[i]);
  } else {
    float* c = Channel(p, member);
    for (int i = 0; i < K; ++i) c[i] = f(c[i]);
  }
}

CT_INLINE uint16_t Read16(const uint8_t* p, bool big_endian) {
  // Assembled from single bytes, so neither alignment nor host byte order matters. Bytes 12 34
  // (hex) read as 0x1234 big-endian and 0x3412 little-endian.
  return big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}
CT_INLINE void Write16(uint8_t* p, uint32_t v, bool big_endian) {
  if (big_endian) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}
CT_INLINE float ReadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
CT_INLINE void WriteF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

CT_INLINE void LoadPixel(uint32_t layout, const uint8_t* p, float& r, float& g, float& b, float& a) {
  // Layouts without alpha leave this value in place, so they load as opaque.
  a = 1;
  switch (layout) {
    case 0: {
      // Red sits in the top five bits: 0xF800 gives 31 / 31 = 1 for red and 0 for the others.
      // Dividing by the channel's own maximum makes a full code exactly 1.
      const uint32_t v = p[0] | p[1] << 8;
      r = static_cast<float>(v >> 11) / 31;
      g = static_cast<float>((v >> 5) & 63) / 63;
      b = static_cast<float>(v & 31) / 31;
      break;
    }
    case 1:
      r = ReadF32(p);
      g = ReadF32(p + 4);
      b = ReadF32(p + 8);
      break;
    case 2:
      r = p[0] / 255.0f;
      g = p[1] / 255.0f;
      b = p[2] / 255.0f;
      break;
    case 3: {
      const uint32_t v = p[0] | p[1] << 8;
      r = static_cast<float>(v >> 12) / 15;
      g = static_cast<float>((v >> 8) & 15) / 15;
      b = static_cast<float>((v >> 4) & 15) / 15;
      a = static_cast<float>(v & 15) / 15;
      break;
    }
    case 4:
    case 9: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      r = static_cast<float>(v & 1023) / 1023;
      g = static_cast<float>((v >> 10) & 1023) / 1023;
      b = static_cast<float>((v >> 20) & 1023) / 1023;
      // Layout 9 has the same three 10-bit fields but ignores the top two bits, so its alpha stays
      // at 1.
      if (layout == 4) a = static_cast<float>(v >> 30) / 3;
      break;
    }
    case 5:
      r = p[0] / 255.0f;
      g = p[1] / 255.0f;
      b = p[2] / 255.0f;
      a = p[3] / 255.0f;
      break;
    case 6:
    case 8: {
      const bool be = layout == 6;
      r = Read16(p, be) / 65535.0f;
      g = Read16(p + 2, be) / 65535.0f;
      b = Read16(p + 4, be) / 65535.0f;
      a = Read16(p + 6, be) / 65535.0f;
      break;
    }
    case 7:
    case 10: {
      const bool be = layout == 7;
      r = Read16(p, be) / 65535.0f;
      g = Read16(p + 2, be) / 65535.0f;
      b = Read16(p + 4, be) / 65535.0f;
      break;
    }
    case 11:
      r = HalfToFloat(Read16(p, false));
      g = HalfToFloat(Read16(p + 2, false));
      b = HalfToFloat(Read16(p + 4, false));
      a = HalfToFloat(Read16(p + 6, false));
      break;
    case 12:
      r = ReadF32(p);
      g = ReadF32(p + 4);
      b = ReadF32(p + 8);
      a = ReadF32(p + 12);
      break;
    case 13:
      r = HalfToFloat(Read16(p, false));
      g = HalfToFloat(Read16(p + 2, false));
      b = HalfToFloat(Read16(p + 4, false));
      break;
    case 14:
      a = p[0] / 255.0f;
      r = p[1] / 255.0f;
      g = p[2] / 255.0f;
      b = p[3] / 255.0f;
      break;
    default:
      // A single byte feeds the three colour channels, so later stages need no special case for
      // gray.
      r = g = b = p[0] / 255.0f;
      break;
  }
}

// Mirror of LoadPixel and must be kept in step with it, case by case. Integer layouts clamp and
// round through ToUnorm; float layouts write the value as it stands, including values outside [0,
// 1].
CT_INLINE void StorePixel(uint32_t layout, uint8_t* p, float r, float g, float b, float a) {
  switch (layout) {
    case 0: {
      const uint32_t v = ToUnorm(r, 31) << 11 | ToUnorm(g, 63) << 5 | ToUnorm(b, 31);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 1:
      WriteF32(p, r);
      WriteF32(p + 4, g);
      WriteF32(p + 8, b);
      break;
    case 2:
      p[0] = static_cast<uint8_t>(ToUnorm(r, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(g, 255));
      p[2] = static_cast<uint8_t>(ToUnorm(b, 255));
      break;
    case 3: {
      const uint32_t v = ToUnorm(r, 15) << 12 | ToUnorm(g, 15) << 8 | ToUnorm(b, 15) << 4 | ToUnorm(a, 15);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 4:
    case 9: {
      // The two spare bits of layout 9 are written as ones, so the output does not depend on the
      // alpha lane.
      const uint32_t top = layout == 4 ? ToUnorm(a, 3) : 3;
      const uint32_t v = ToUnorm(r, 1023) | ToUnorm(g, 1023) << 10 | ToUnorm(b, 1023) << 20 | top << 30;
      std::memcpy(p, &v, 4);
      break;
    }
    case 5:
      p[0] = static_cast<uint8_t>(ToUnorm(r, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(g, 255));
      p[2] = static_cast<uint8_t>(ToUnorm(b, 255));
      p[3] = static_cast<uint8_t>(ToUnorm(a, 255));
      break;
    case 6:
    case 8: {
      const bool be = layout == 6;
      Write16(p, ToUnorm(r, 65535), be);
      Write16(p + 2, ToUnorm(g, 65535), be);
      Write16(p + 4, ToUnorm(b, 65535), be);
      Write16(p + 6, ToUnorm(a, 65535), be);
      break;
    }
    case 7:
    case 10: {
      const bool be = layout == 7;
      Write16(p, ToUnorm(r, 65535), be);
      Write16(p + 2, ToUnorm(g, 65535), be);
      Write16(p + 4, ToUnorm(b, 65535), be);
      break;
    }
    case 11:
      Write16(p, FloatToHalf(r), false);
      Write16(p + 2, FloatToHalf(g), false);
      Write16(p + 4, FloatToHalf(b), false);
      Write16(p + 6, FloatToHalf(a), false);
      break;
    case 12:
      WriteF32(p, r);
      WriteF32(p + 4, g);
      WriteF32(p + 8, b);
      WriteF32(p + 12, a);
      break;
    case 13:
      Write16(p, FloatToHalf(r), false);
      Write16(p + 2, FloatToHalf(g), false);
      Write16(p + 4, FloatToHalf(b), false);
      break;
    case 14:
      p[0] = static_cast<uint8_t>(ToUnorm(a, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(r, 255));
      p[2] = static_cast<uint8_t>(ToUnorm(g, 255));
      p[3] = static_cast<uint8_t>(ToUnorm(b, 255));
      break;
    default:
      // Only red is written. No luminance is computed here, so green, blue and alpha are dropped.
      p[0] = static_cast<uint8_t>(ToUnorm(r, 255));
      break;
  }
}

// Grid interpolation of a lookup table: `inputs` channels in [0, 1] into `outputs` values.
void LookUp(const IccLutTransform& lut, uint32_t inputs, uint32_t outputs, const float* in, float* out) {
  // Blends the 2^inputs grid points around the input, each weighted by its nearness per axis. The
  // local arrays hold four entries, so at most four inputs are allowed.
  int low[4] = {0, 0, 0, 0};
  float fraction[4] = {0, 0, 0, 0};
  int stride[4] = {0, 0, 0, 0};
  int step = static_cast<int>(outputs);
  // Runs from the last input to the first because the last one varies fastest in the table. With
  // three inputs of 17 points and three outputs, the strides become 867, 51 and 3.
  for (int i = static_cast<int>(inputs) - 1; i >= 0; --i) {
    const int points = std::max<int>(lut.grid_points[i], 1);
    const float x = Clamp01(in[i]) * static_cast<float>(points - 1);
    // The lower point stops at points - 2 so that its upper neighbour exists. With 17 points and
    // an input of 1, x is 16, low is 15 and fraction is 1, which puts the full weight on point 16.
    // An axis with one point gets low 0 and fraction 0.
    low[i] = std::min(static_cast<int>(x), std::max(points - 2, 0));
    fraction[i] = points > 1 ? x - static_cast<float>(low[i]) : 0.0f;
    stride[i] = step;
    step *= points;
  }
  for (uint32_t o = 0; o < outputs; ++o) out[o] = 0;
  for (uint32_t corner = 0; corner < (1u << inputs); ++corner) {
    float weight = 1;
    int offset = 0;
    for (uint32_t i = 0; i < inputs; ++i) {
      // Bit i of the corner number picks the upper point on axis i. The check on grid_points keeps
      // a one-point axis from stepping past its only sample; its upper corner has weight 0 anyway.
      const bool high = corner & (1u << i);
      weight *= high ? fraction[i] : 1 - fraction[i];
      offset += (low[i] + (high && lut.grid_points[i] > 1 ? 1 : 0)) * stride[i];
    }
    // Skips the table reads for corners that add nothing; an input lying exactly on a grid point
    // then costs a single corner.
    if (weight == 0) continue;
    for (uint32_t o = 0; o < outputs; ++o) {
      // Offsets count samples, not bytes, hence the factor 2 for 16-bit tables, whose samples are
      // big-endian. When grid_16 is null the 8-bit table is used.
      const float v = lut.grid_16 ? Read16(lut.grid_16 + 2 * (offset + o), true) / 65535.0f
                                  : lut.grid_8[offset + o] / 255.0f;
      out[o] += weight * v;
    }
  }
}

// XYZ of the D50 white with Y scaled to 1. The Lab stages divide and multiply by it, so XYZ
// between stages is relative to this white.
constexpr float kD50[3] = {0.9642f, 1.0f, 0.8249f};
// CIE Lab curve: a cube root above (6/29)^3 = 216/24389 and a straight line below, where the cube
// root grows too steep. LabInverseF switches at 6/29, the same point seen from the other side, so
// the pair must be changed together.
CT_INLINE float LabF(float t) { return t > 216.0f / 24389 ? std::cbrt(t) : t * (24389.0f / 27 / 116) + 16.0f / 116; }
CT_INLINE float LabInverseF(float t) { return t > 6.0f / 29 ? t * t * t : (t - 16.0f / 116) * (27.0f * 116 / 24389); }

// What an executor needs for one call. It owns nothing, and the two sizes are bytes per pixel.
struct Run {
  const uint32_t* stages;
  const void* const* contexts;
  int count;
  const uint8_t* source;
  uint8_t* destination;
  size_t source_size, destination_size;
};

// Applies the whole program to one block before the next block is loaded. That order is what lets
// source and destination be the same buffer: a block's pixels are read before they are
// overwritten. `at` is a pixel index and `n` the number of real pixels, 1 to 16.
CT_INLINE void RunBlock(const Run& run, size_t at, int n, Lanes& p) {
  for (int s = 0; s < run.count; ++s) {
    const uint32_t stage = run.stages[s];
    const void* context = run.contexts[s];
    if (stage < 16) {
      const uint8_t* src = run.source + at * run.source_size;
      for (int i = 0; i < n; ++i) LoadPixel(stage, src + i * run.source_size, p.r[i], p.g[i], p.b[i], p.a[i]);
      // Later stages loop over all 16 lanes whatever n is, so the unused ones get defined values.
      // The store writes only the first n.
      for (int i = n; i < K; ++i) p.r[i] = p.g[i] = p.b[i] = p.a[i] = 0;
      continue;
    }
    if (stage >= 57) {
      uint8_t* dst = run.destination + at * run.destination_size;
      for (int i = 0; i < n; ++i) StorePixel(stage - 57, dst + i * run.destination_size, p.r[i], p.g[i], p.b[i], p.a[i]);
      continue;
    }
    switch (stage) {
      case kColorStageSwapRedBlue:
        for (int i = 0; i < K; ++i) std::swap(p.r[i], p.b[i]);
        break;
      case kColorStageClamp:
        for (int i = 0; i < K; ++i) {
          p.r[i] = Clamp01(p.r[i]);
          p.g[i] = Clamp01(p.g[i]);
          p.b[i] = Clamp01(p.b[i]);
          p.a[i] = Clamp01(p.a[i]);
        }
        break;
      case kColorStageInvert:
        for (int i = 0; i < K; ++i) {
          p.r[i] = 1 - p.r[i];
          p.g[i] = 1 - p.g[i];
          p.b[i] = 1 - p.b[i];
        }
        break;
      case kColorStageOpaque:
        for (int i = 0; i < K; ++i) p.a[i] = 1;
        break;
      case kColorStagePremultiply:
        for (int i = 0; i < K; ++i) {
          p.r[i] *= p.a[i];
          p.g[i] *= p.a[i];
          p.b[i] *= p.a[i];
        }
        break;
      case kColorStageUnpremultiply:
        for (int i = 0; i < K; ++i) {
          // Alpha 0 has no recoverable colour, and dividing by it would give infinities or NaN, so
          // the colour becomes 0.
          const float scale = p.a[i] == 0 ? 0.0f : 1.0f / p.a[i];
          p.r[i] *= scale;
          p.g[i] *= scale;
          p.b[i] *= scale;
        }
        break;
      case kColorStageMatrix3x3: {
        const float* m = static_cast<const float*>(context);
        for (int i = 0; i < K; ++i) {
          // The inputs are copied first because the next lines overwrite the lanes they come from.
          // The matrix is row-major and alpha is not touched.
          const float r = p.r[i], g = p.g[i], b = p.b[i];
          p.r[i] = m[0] * r + m[1] * g + m[2] * b;
          p.g[i] = m[3] * r + m[4] * g + m[5] * b;
          p.b[i] = m[6] * r + m[7] * g + m[8] * b;
        }
        break;
      }
      case kColorStageMatrix3x4: {
        const float* m = static_cast<const float*>(context);
        for (int i = 0; i < K; ++i) {
          const float r = p.r[i], g = p.g[i], b = p.b[i];
          p.r[i] = m[0] * r + m[1] * g + m[2] * b + m[3];
          p.g[i] = m[4] * r + m[5] * g + m[6] * b + m[7];
          p.b[i] = m[8] * r + m[9] * g + m[10] * b + m[11];
        }
        break;
      }
      case kColorStageLabToXyz:
        for (int i = 0; i < K; ++i) {
          // Undoes the [0, 1] encoding of Lab: L spans 0 to 100, a and b are shifted by 128. Red 1
          // with green and blue 128/255 means L = 100, a = b = 0, so fx = fy = fz = 1 and the
          // result is the D50 white.
          const float l = p.r[i] * 100, aa = p.g[i] * 255 - 128, bb = p.b[i] * 255 - 128;
          const float fy = (l + 16) / 116, fx = fy + aa / 500, fz = fy - bb / 200;
          p.r[i] = LabInverseF(fx) * kD50[0];
          p.g[i] = LabInverseF(fy) * kD50[1];
          p.b[i] = LabInverseF(fz) * kD50[2];
        }
        break;
      case kColorStageXyzToLab:
        for (int i = 0; i < K; ++i) {
          const float fx = LabF(p.r[i] / kD50[0]), fy = LabF(p.g[i] / kD50[1]), fz = LabF(p.b[i] / kD50[2]);
          p.r[i] = (116 * fy - 16) / 100;
          p.g[i] = (500 * (fx - fy) + 128) / 255;
          p.b[i] = (200 * (fy - fz) + 128) / 255;
        }
        break;
      case kColorStageDeviceToConnection:
      case kColorStageConnectionToDevice: {
        const auto& lut = *static_cast<const IccLutTransform*>(context);
        const bool forward = stage == kColorStageDeviceToConnection;
        // The connection side has three channels in both directions; the device side may have up
        // to four, the fourth travelling in the alpha lane.
        const uint32_t inputs = forward ? lut.input_channels : 3;
        const uint32_t outputs = forward ? 3 : lut.output_channels;
        for (int i = 0; i < K; ++i) {
          float in[4] = {p.r[i], p.g[i], p.b[i], p.a[i]}, out[4] = {0, 0, 0, p.a[i]};
          LookUp(lut, inputs, outputs, in, out);
          p.r[i] = out[0];
          p.g[i] = out[1];
          p.b[i] = out[2];
          if (outputs == 4) p.a[i] = out[3];
        }
        break;
      }
      default: {
        // Stages 55 and 56 would pass this test too, so they need their own cases above. A sampled
        // stage's context is an IccCurve, while the stages below carry a bare TransferFunction.
        if (stage >= kColorStageSampledFirst) {
          const auto& curve = *static_cast<const IccCurve*>(context);
          float* c = Channel(p, stage - kColorStageSampledFirst);
          for (int i = 0; i < K; ++i) c[i] = EvalCurve(curve, c[i]);
          break;
        }
        // Curve stages are laid out as five members per family. Stage 35 gives (35 - 26) / 5 = 1
        // and remainder 4: the ordinary curve on red, green and blue. Families 2 to 4 go through
        // EvalTransferFunction.
        const uint32_t family = (stage - kColorStagePowerFirst) / 5, member = (stage - kColorStagePowerFirst) % 5;
        const TransferFunction tf = *static_cast<const TransferFunction*>(context);
        if (family == 0) {
          const float g = tf.g;
          ForCurveChannels(p, member, [g](float v) { return Power(g, v); });
        } else if (family == 1) {
          ForCurveChannels(p, member, [tf](float v) { return Ordinary(tf, v); });
        } else {
          ForCurveChannels(p, member, [&tf](float v) { return EvalTransferFunction(tf, v); });
        }
        break;
      }
    }
  }
}

CT_INLINE void RunAll(const Run& run, size_t count) {
  // The lanes start uninitialised, so a program must begin with a load stage. A count of 0 runs no
  // block.
  Lanes p;
  for (size_t at = 0; at < count; at += K) {
    const int n = static_cast<int>(std::min<size_t>(K, count - at));
    RunBlock(run, at, n, p);
  }
}

void RunBaseline(const Run& run, size_t count) { RunAll(run, count); }
#if defined(__x86_64__) || defined(__i386__)
// RunAll is forced inline, so its loops are compiled afresh here under this function's target. It
// may be called only when GetCpuVectorLevel answers this level, as the instructions fault
// elsewhere.
__attribute__((target("avx2,fma,f16c,bmi,bmi2"))) void RunAvx2(const Run& run, size_t count) { RunAll(run, count); }
__attribute__((target("avx512f,avx512dq,avx512cd,avx512bw,avx512vl,avx2,fma,f16c,bmi,bmi2"))) void RunAvx512(
    const Run& run, size_t count) {
  RunAll(run, count);
}
#endif

bool HasCurvesAndMatrix(const IccProfile& profile) { return profile.has_curves && profile.has_matrix; }

bool Overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  // Treats both as half-open ranges, so buffers that merely touch do not overlap: 0-16 and 16-32
  // fail the second test since 16 < 16 is false. Comparing integers avoids relational comparison
  // of pointers into unrelated objects.
  return x < y + b_bytes && y < x + a_bytes;
}

}  // namespace

size_t TransformPixelSize(uint32_t format) {
  return format < kTransformPixelFormatCount ? kPairs[format / 2].size : 0;
}

int GetCpuVectorLevel() {
  const int level = DetectedLevel();
  const int forced = g_override.load(std::memory_order_relaxed);
  // The override can only lower the level, so forcing 2 on an AVX2 machine still gives 1.
  return forced >= 0 ? std::min(forced, level) : level;
}

void SetCpuVectorLevelOverride(int level) { g_override.store(level, std::memory_order_relaxed); }

// Contexts point at the caller's curves, which must stay in place until the program has run.
// Channels that need no work add no entry, so the answer can be below curve_count.
int AppendCurveStages(const IccCurve* curves, int curve_count, ColorProgram* program) {
  const int start = program->count;
  for (int i = 0; i < curve_count && i < 4; ++i) {
    const IccCurve& curve = curves[i];
    if (curve.table_entries != 0) {
      Append(program, kCurveStages[i][5], &curve);
    } else {
      const TransferFunction& tf = curve.parametric;
      // A plain power is recognised before classification because its stage is cheaper than the
      // ordinary one. An exponent of 1 is the identity and adds nothing.
      if (tf.g > 0 && tf.a == 1 && tf.b == 0 && tf.c == 0 && tf.d == 0 && tf.e == 0 && tf.f == 0) {
        if (tf.g != 1) Append(program, kCurveStages[i][0], &tf);
      } else {
        switch (ClassifyTransferFunction(tf)) {
          case TransferFunctionKind::kOrdinary:
            Append(program, kCurveStages[i][1], &tf);
            break;
          case TransferFunctionKind::kPqLike:
            Append(program, kCurveStages[i][2], &tf);
            break;
          case TransferFunctionKind::kHlgLike:
            Append(program, kCurveStages[i][3], &tf);
            break;
          case TransferFunctionKind::kHlgInverseLike:
            Append(program, kCurveStages[i][4], &tf);
            break;
          case TransferFunctionKind::kInvalid:
            break;
        }
      }
    }
    // Three neighbouring curves of one family with byte-equal parameters become one stage: 31, 32,
    // 33 turn into 35. This needs exactly three entries, so an identity curve among them prevents
    // it. It runs before a fourth curve is appended, which then follows the merged stage.
    if (i == 2 && program->count - start == 3) {
      const uint32_t x = program->stages[start];
      // Sampled stages are excluded because their contexts are IccCurve objects, and the
      // comparison below reads a TransferFunction.
      const bool family = (x - kColorStagePowerFirst) % 5 == 0 && x >= kColorStagePowerFirst && x < kColorStageSampledFirst &&
                          program->stages[start + 1] == x + 1 && program->stages[start + 2] == x + 2;
      if (family && std::memcmp(program->contexts[start], program->contexts[start + 1], sizeof(TransferFunction)) == 0 &&
          std::memcmp(program->contexts[start], program->contexts[start + 2], sizeof(TransferFunction)) == 0) {
        program->stages[start] = x + 4;
        // The two leftover entries stay in the arrays beyond count and are overwritten by later
        // appends.
        program->count = start + 1;
      }
    }
  }
  return program->count - start;
}

namespace {

// The source's way to the connection space: its table side, or its three curves.
void AppendSourceSide(const IccProfile& src, ColorProgram* program) {
  // Without a table side only the curves are added. The matrix is left to PlanColorTransform,
  // which can fold it into the destination's inverse.
  if (!src.has_device_to_connection) {
    AppendCurveStages(src.curves, 3, program);
    return;
  }
  const IccLutTransform& lut = src.device_to_connection;
  // Order matters from here on: input curves, table, matrix curves, matrix, output curves. No
  // input channels means the profile has no table step, and the matrix part may stand alone.
  if (lut.input_channels != 0) {
    AppendCurveStages(lut.input_curves, static_cast<int>(lut.input_channels), program);
    Append(program, kColorStageClamp);
    Append(program, kColorStageDeviceToConnection, &lut);
  }
  if (lut.matrix_channels == 3) {
    AppendCurveStages(lut.matrix_curves, 3, program);
    if (std::memcmp(lut.matrix, kIdentity3x4, sizeof(kIdentity3x4)) != 0) {
      Append(program, kColorStageMatrix3x4, lut.matrix);
    }
  }
  if (lut.output_channels == 3) AppendCurveStages(lut.output_curves, 3, program);
  // Ends in XYZ even for a Lab profile, so the destination side has a single starting point.
  if (src.connection_space == kLabSignature) Append(program, kColorStageLabToXyz);
}

}  // namespace

// Appends to the program as it is given, so pass a fresh one. After a false answer the program may
// be partly filled and must not be run.
bool PlanColorTransform(uint32_t source_format, uint32_t source_alpha, const IccProfile* source_profile,
                        uint32_t destination_format, uint32_t destination_alpha,
                        const IccProfile* destination_profile, ColorProgram* program, ColorPlanStorage* storage) {
  if (source_format >= kTransformPixelFormatCount || destination_format >= kTransformPixelFormatCount) return false;
  // Two null profiles give the same pointer, so the src != dst test below skips the colour
  // conversion. That test compares addresses, not contents: two equal profiles at different
  // addresses go through the full plan.
  const IccProfile* src = source_profile ? source_profile : GetSrgbIccRecord();
  const IccProfile* dst = destination_profile ? destination_profile : GetSrgbIccRecord();
  const uint32_t source_pair = source_format / 2, destination_pair = destination_format / 2;

  Append(program, kPairs[source_pair].layout);
  // Decoding comes before unpremultiplying, the reverse of the store side, where the sRGB curve is
  // applied after premultiplying.
  if (source_pair == kSrgbPair) Append(program, kColorStageOrdinaryFirst + 4, &kSrgbTransferFunction);
  if (source_format == kTransformRgbaF16Norm || source_format == kTransformRgbaF32Norm) {
    Append(program, kColorStageClamp);
  }
  if (source_format & 1) Append(program, kColorStageSwapRedBlue);

  // An XYZ destination uses a copy of the profile with a default matrix, kept in storage because
  // contexts may point into it. It must happen before the src != dst test: the new address makes
  // that test true even when both sides name one profile.
  if (destination_pair == 1) {
    storage->destination_copy = *dst;
    storage->destination_copy.to_xyz_d50 = Matrix3x3();
    storage->destination_copy.has_matrix = true;
    dst = &storage->destination_copy;
  }
  if (src->data_color_space == kCmykSignature) {
    Append(program, kColorStageInvert);
  } else if (source_alpha == kTransformAlphaOpaque) {
    Append(program, kColorStageOpaque);
  } else if (source_alpha == kTransformAlphaPremultiplied) {
    Append(program, kColorStageUnpremultiply);
  }

  if (src != dst) {
    const bool source_lut = src->has_device_to_connection;
    Matrix3x3 inverse;
    // Everything that can refuse a matrix destination is checked here. Sampled curves are refused
    // since only parametric ones are inverted, and the inverses live in storage because stage
    // contexts will point at them.
    if (!dst->has_connection_to_device) {
      if (!HasCurvesAndMatrix(*dst)) return false;
      for (int i = 0; i < 3; ++i) {
        if (dst->curves[i].table_entries != 0) return false;
        storage->inverse_curves[i] = IccCurve();
        if (!InvertTransferFunction(dst->curves[i].parametric, &storage->inverse_curves[i].parametric)) return false;
      }
      if (!InvertMatrix3x3(dst->to_xyz_d50, &inverse)) return false;
    }
    if (!source_lut && !HasCurvesAndMatrix(*src)) return false;
    AppendSourceSide(*src, program);
    if (!dst->has_connection_to_device) {
      // A table source has already reached XYZ, so it brings no matrix of its own. Otherwise
      // source and destination matrices become one product, source applied first. If the two are
      // byte-equal, the product would be the identity and no stage is added.
      const Matrix3x3 s = source_lut ? Matrix3x3() : src->to_xyz_d50;
      if (std::memcmp(&s, &dst->to_xyz_d50, sizeof(Matrix3x3)) != 0) {
        storage->matrix = MultiplyMatrix3x3(inverse, s);
        Append(program, kColorStageMatrix3x3, &storage->matrix);
      }
      AppendCurveStages(storage->inverse_curves, 3, program);
    } else {
      // A table destination expects XYZ, so here the source matrix needs a stage of its own.
      if (!source_lut) Append(program, kColorStageMatrix3x3, &src->to_xyz_d50);
      const IccLutTransform& lut = dst->connection_to_device;
      // The source side backwards: Lab encoding, input curves, matrix, matrix curves, table,
      // output curves. In this direction the matrix comes before its curves.
      if (dst->connection_space == kLabSignature) Append(program, kColorStageXyzToLab);
      if (lut.input_channels == 3) AppendCurveStages(lut.input_curves, 3, program);
      if (lut.matrix_channels == 3) {
        if (std::memcmp(lut.matrix, kIdentity3x4, sizeof(kIdentity3x4)) != 0) {
          Append(program, kColorStageMatrix3x4, lut.matrix);
        }
        AppendCurveStages(lut.matrix_curves, 3, program);
      }
      if (lut.output_channels != 0) {
        Append(program, kColorStageClamp);
        Append(program, kColorStageConnectionToDevice, &lut);
        AppendCurveStages(lut.output_curves, static_cast<int>(lut.output_channels), program);
      }
    }
  }

  // Clamping must precede premultiplying, so that colour cannot exceed alpha. Red 1.2 with alpha
  // 0.5 becomes 1 and then 0.5; clamped afterwards it would stay at 0.6.
  if (destination_format < kTransformRgbaF16) Append(program, kColorStageClamp);
  if (dst->data_color_space == kCmykSignature) {
    Append(program, kColorStageInvert);
  } else if (destination_alpha == kTransformAlphaOpaque) {
    Append(program, kColorStageOpaque);
  } else if (destination_alpha == kTransformAlphaPremultiplied) {
    Append(program, kColorStagePremultiply);
  }
  // The swap comes last among the channel steps, since the profile and alpha stages work in red,
  // green, blue order.
  if (destination_format & 1) Append(program, kColorStageSwapRedBlue);
  if (destination_pair == kSrgbPair) Append(program, kColorStageOrdinaryFirst + 4, GetSrgbEncodingTransferFunction());
  Append(program, kColorStageStoreFirst + kPairs[destination_pair].layout);
  return !program->overflow;
}

bool TransformPixels(const void* source, uint32_t source_format, uint32_t source_alpha, const IccProfile* source_profile,
                     void* destination, uint32_t destination_format, uint32_t destination_alpha,
                     const IccProfile* destination_profile, size_t count) {
  const size_t source_size = TransformPixelSize(source_format);
  const size_t destination_size = TransformPixelSize(destination_format);
  // Size 0 marks an unknown format; returning here also keeps the divisions below from dividing by
  // zero.
  if (source_size == 0 || destination_size == 0) return false;
  constexpr size_t kLimit = 2147483647;
  // Dividing the limit instead of multiplying the count avoids overflow in the test itself. With 4
  // bytes per pixel up to 536870911 pixels pass.
  if (count > kLimit / source_size || count > kLimit / destination_size) return false;
  const size_t source_bytes = count * source_size, destination_bytes = count * destination_size;
  // Working in place needs equal pixel sizes, since a wider output would overwrite pixels not yet
  // loaded. Any other shared byte is refused.
  if (source == destination ? source_size != destination_size
                            : Overlap(source, source_bytes, destination, destination_bytes)) {
    return false;
  }
  // Both stay on this frame until the executor returns, which keeps the contexts valid.
  ColorProgram program;
  ColorPlanStorage storage;
  if (!PlanColorTransform(source_format, source_alpha, source_profile, destination_format, destination_alpha,
                          destination_profile, &program, &storage)) {
    return false;
  }
  const Run run{program.stages, program.contexts, program.count, static_cast<const uint8_t*>(source),
                static_cast<uint8_t*>(destination), source_size, destination_size};
#if defined(__x86_64__) || defined(__i386__)
  switch (GetCpuVectorLevel()) {
    case 1:
      RunAvx2(run, count);
      return true;
    case 2:
      RunAvx512(run, count);
      return true;
    default:
      break;
  }
#endif
  // Reached for level 0, on other processors, and when the override forces the baseline.
  RunBaseline(run, count);
  return true;
}

}  // namespace graphics
