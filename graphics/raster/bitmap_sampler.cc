/*
 * Turns a span of destination pixels into 32-bit colours by mapping pixel centres through an
 * inverse matrix into an image level and reading the texels found there. InitBitmapSampler records
 * the image and tile modes, SetupBitmapSampler picks the level, matrix and filtering,
 * ChooseBitmapSamplerProcs picks the procedures, and SampleBitmapSpan then runs them, in that
 * order. A span goes either to one whole-span procedure or, in batches, through a matrix procedure
 * that writes packed texel indices and a sample procedure that reads them. Both halves must agree
 * on the index format, which follows from the filter and point_indices fields of the shared state.
 */
#include "graphics/raster/bitmap_sampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/canvas/mipmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/row_routines.h"

namespace graphics {

namespace {

// Positions within this of a whole number count as whole.
constexpr float kWholeTolerance = 1.0f / 4096;

// An infinite or NaN input makes the difference NaN, so the comparison fails and the value does
// not count as whole.
bool NearlyWhole(float v) { return std::fabs(v - std::round(v)) <= kWholeTolerance; }

// Converts to 16.16 fixed point, so 1.5 becomes 98304. The product is taken in double because the
// limits of int32_t are exact there, and an out-of-range cast to an integer would be undefined
// behaviour.
int32_t SaturateToFixed(float v) {
  const double f = double(v) * 65536.0;
  // Only NaN differs from itself; it maps to position 0.
  if (!(f == f)) return 0;
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

// Identity passes as well, since the test only asks that no bit other than translate is set among
// the low four.
bool TranslateOnly(const TransformMatrix& m) { return (GetTypeMask(m) & ~kMaskTranslate & 0x0F) == 0; }
bool AffineOrPerspective(const TransformMatrix& m) { return (GetTypeMask(m) & (kMaskAffine | kMaskPerspective)) != 0; }

Point MapPerspective(const TransformMatrix& m, float x, float y) { return MapPointThroughMatrix(m, {x, y}); }
Point MapIdentity(const TransformMatrix&, float x, float y) { return {x, y}; }

// Tests the most general bit first, because a perspective matrix may also carry the affine, scale
// and translate bits and a simpler procedure would ignore part of it.
SamplerMapProc MapProcFor(int32_t mask) {
  // The sixteen combinations of the translate, scale, affine and perspective bits.
  if (mask & kMaskPerspective) return MapPerspective;
  if (mask & kMaskAffine) return MapPointAffine;
  if (mask & kMaskScale) return MapPointScale;
  if (mask & kMaskTranslate) return MapPointTranslate;
  return MapIdentity;
}

// Multiplies two channels at a time, each with eight spare bits above it. s may be at most 256:
// 255 * 256 still fits in 16 bits, while more could spill into the neighbouring channel. At 256
// the colour comes back unchanged; at 128 a channel of 255 becomes 127.
uint32_t ScaleColor(uint32_t c, uint32_t s) {
  return (((c & 0xFF00FF) * s >> 8) & 0xFF00FF) | ((((c >> 8) & 0xFF00FF) * s) & 0xFF00FF00);
}

// y must already be tiled into the image, as there is no bounds check. The offset is computed in
// 64 bits so that a tall image with long rows cannot overflow it.
const uint32_t* Row(const BitmapSamplerState& state, int32_t y) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(state.source.pixels) +
                                           int64_t(y) * int64_t(state.source.row_bytes));
}

// ---- Tiling of 16.16 positions ----------------------------------------------------------------------------
// Clamp works in texel units; repeat and mirror in units of the image's size (the matrix is
// normalised for them), 0x10000 a whole image.

int32_t TileIndex(int32_t mode, int64_t f, int32_t size) {
  switch (mode) {
    // The shift rounds down for negative positions too, so everything left of texel 0 goes below
    // zero and is clamped to it.
    case kSamplerClamp: return static_cast<int32_t>(std::clamp<int64_t>(f >> 16, 0, size - 1));
    // Keeping the low 16 bits drops whole periods, also for negative positions. With size 10,
    // 0x18000 (one and a half images) leaves 0x8000 and gives texel 5; the result stays below size
    // because the fraction is below 0x10000.
    case kSamplerRepeat: return static_cast<int32_t>(((f & 0xFFFF) * size) >> 16);
    default: {
      // Mirror: every other period runs backwards.
      int64_t t = f & 0x1FFFF;
      // Reflects the second half of the two-image period. With size 10, 0x18000 becomes 0x7FFF and
      // gives texel 4.
      if (t & 0x10000) t = 0x1FFFF - t;
      return static_cast<int32_t>(std::min<int64_t>(((t & 0xFFFF) * size) >> 16, size - 1));
    }
  }
}

// The pair of texels around a position and the weight toward the second, in sixteenths.
uint32_t TilePair(int32_t mode, int64_t f, int32_t size, int32_t factor) {
  // The word holds the first index from bit 18, the weight in bits 14 to 17 and the second index
  // in the low 14 bits, so indices must stay below 16384. SetupBitmapSampler turns filtering off
  // for large levels.
  if (mode == kSamplerClamp) {
    // Texel centres lie at half positions, so half a texel is taken off to find the centre at or
    // before f. For 2.75 (0x2C000) g is 0x24000: first is 2, second is 3 and the weight is 4
    // sixteenths.
    const int64_t g = f - 0x8000;
    const int32_t first = static_cast<int32_t>(std::clamp<int64_t>(g >> 16, 0, size - 1));
    // Clamped on its own, so beyond an edge both indices name the same edge texel and the weight
    // no longer matters.
    const int32_t second = static_cast<int32_t>(std::clamp<int64_t>((g >> 16) + 1, 0, size - 1));
    const uint32_t weight = static_cast<uint32_t>((g >> 12) & 0xF);
    return uint32_t(first) << 18 | weight << 14 | uint32_t(second);
  }
  // Here factor is one texel in units of the image's size. In repeat mode with size 4 it is 16384,
  // and f = 0 gives g = -8192: first is texel 3, second is texel 0 and the weight is 8, an even
  // blend across the seam.
  const int64_t g = f - factor / 2;
  const int32_t first = TileIndex(mode, g, size), second = TileIndex(mode, g + factor, size);
  // Multiplying by size brings the position back to texel units, where the four bits below the
  // point are the weight.
  const uint32_t weight = static_cast<uint32_t>(((g * size) >> 12) & 0xF);
  return uint32_t(first) << 18 | weight << 14 | uint32_t(second);
}

// The result is 64 bits wide so that adding the step once per pixel can run past the 32-bit range
// without overflowing.
int64_t ToFixed(const BitmapSamplerState& state, float v) { return SaturateToFixed(v); }

// Rows without skew: one y for the run, x stepping by the fixed scale.
template <bool kFilter>
void ScaleMatrixProc(const BitmapSamplerState& state, uint32_t* out, int32_t count, int32_t x, int32_t y) {
  // The half offsets aim at the pixel's centre. Only the first pixel is mapped; the others are
  // reached by adding fixed_step_x, which must match the matrix in use.
  const Point p = state.map_proc(state.inverse, x + 0.5f, y + 0.5f);
  int64_t fx = ToFixed(state, p.x);
  const int64_t fy = ToFixed(state, p.y);
  const int32_t w = state.source.width(), h = state.source.height();
  if constexpr (kFilter) {
    *out++ = TilePair(state.tile_y, fy, h, state.tile_factor_y);
    for (int32_t i = 0; i < count; ++i, fx += state.fixed_step_x) *out++ = TilePair(state.tile_x, fx, w, state.tile_factor_x);
  } else {
    *out++ = static_cast<uint32_t>(TileIndex(state.tile_y, fy, h));
    auto* columns = reinterpret_cast<uint16_t*>(out);
    for (int32_t i = 0; i < count; ++i, fx += state.fixed_step_x) columns[i] = static_cast<uint16_t>(TileIndex(state.tile_x, fx, w));
  }
}

// Any other matrix: each pixel's centre mapped on its own.
template <bool kFilter>
void PointMatrixProc(const BitmapSamplerState& state, uint32_t* out, int32_t count, int32_t x, int32_t y) {
  const int32_t w = state.source.width(), h = state.source.height();
  for (int32_t i = 0; i < count; ++i) {
    const Point p = state.map_proc(state.inverse, x + i + 0.5f, y + 0.5f);
    const int64_t fx = ToFixed(state, p.x), fy = ToFixed(state, p.y);
    if constexpr (kFilter) {
      *out++ = TilePair(state.tile_y, fy, h, state.tile_factor_y);
      *out++ = TilePair(state.tile_x, fx, w, state.tile_factor_x);
    } else {
      *out++ = static_cast<uint32_t>(TileIndex(state.tile_y, fy, h)) << 16 | static_cast<uint32_t>(TileIndex(state.tile_x, fx, w));
    }
  }
}

// Translate-only, unfiltered, repeat and mirror: the row format in texel units.
template <int32_t kMode>
void TranslateMatrixProc(const BitmapSamplerState& state, uint32_t* out, int32_t count, int32_t x, int32_t y) {
  const Point p = state.map_proc(state.inverse, x + 0.5f, y + 0.5f);
  const int32_t w = state.source.width(), h = state.source.height();
  auto tile = [](int64_t v, int32_t size) {
    if (kMode == kSamplerRepeat) {
      // The remainder takes the sign of v, so a negative one is moved up by a period: with size 3,
      // v = -1 gives 2.
      const int64_t m = v % size;
      return static_cast<int32_t>(m < 0 ? m + size : m);
    }
    // One mirror period is two images long. With size 3, v = 3 reads texel 2 again, and v = -1
    // becomes 5 and reads texel 0, so edge texels appear twice in a row.
    int64_t m = v % (2 * int64_t(size));
    if (m < 0) m += 2 * size;
    return static_cast<int32_t>(m < size ? m : 2 * size - 1 - m);
  };
  *out++ = static_cast<uint32_t>(tile(static_cast<int64_t>(std::floor(p.y)), h));
  auto* columns = reinterpret_cast<uint16_t*>(out);
  // Floor, not a plain cast, because truncation would send positions between -1 and 0 to texel 0
  // instead of -1.
  const int64_t first = static_cast<int64_t>(std::floor(p.x));
  for (int32_t i = 0; i < count; ++i) columns[i] = static_cast<uint16_t>(tile(first + i, w));
}

// The dedicated whole-span procedure of opaque, unfiltered, clamped scaling.
void ClampScaleN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  const Point p = state.map_proc(state.inverse, x + 0.5f, y + 0.5f);
  const int32_t w = state.source.width(), h = state.source.height();
  const uint32_t* row = Row(state, TileIndex(kSamplerClamp, ToFixed(state, p.y), h));
  int64_t fx = ToFixed(state, p.x);
  for (int32_t i = 0; i < count; ++i, fx += state.fixed_step_x) colors[i] = row[TileIndex(kSamplerClamp, fx, w)];
}

// Clamped integer translation: rows copied with their edges repeated.
void ClampTranslateN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  const int32_t w = state.source.width(), h = state.source.height();
  const uint32_t* row = Row(state, std::clamp(y + state.tile_factor_y, 0, h - 1));
  const FillRoutineTable& fill = GetFillRoutines();
  int32_t sx = x + state.tile_factor_x, i = 0;
  if (sx < 0) {
    // Negated in 64 bits because the lowest int32_t has no 32-bit negative; the count caps a span
    // that lies wholly left of the image.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, -int64_t(sx)));
    fill.fill32(colors, row[0], n);
    i = n;
    sx += n;
  }
  if (i < count && sx < w) {
    const int32_t n = std::min(count - i, w - sx);
    std::memcpy(colors + i, row + sx, size_t(n) * 4);
    i += n;
  }
  if (i < count) fill.fill32(colors + i, row[w - 1], count - i);
}

// Translation with fractional positions, unfiltered: each pixel's texel under the tile modes.
void TranslateN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  constexpr int32_t kBatch = 128;
  // Room for the unfiltered row form only: one word for y and 128 columns of 16 bits. A matrix
  // procedure that writes point or filtered indices would overrun it.
  uint32_t indices[1 + kBatch / 2];
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kBatch);
    state.matrix_proc(state, indices, n, x + done, y);
    SampleN32Nearest(state, indices, n, colors + done);
    done += n;
  }
}

// One column: every pixel of a destination row takes the column's value at that row.
template <bool kFilter>
void SingleColumnN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  const Point p = state.map_proc(state.inverse, x + 0.5f, y + 0.5f);
  const int32_t h = state.source.height();
  const int64_t fy = ToFixed(state, p.y);
  uint32_t c;
  if (kFilter) {
    const uint32_t pair = TilePair(state.tile_y, fy, h, state.tile_factor_y);
    const uint32_t a = Row(state, int32_t(pair >> 18))[0], b = Row(state, int32_t(pair & 0x3FFF))[0];
    // The two weights add up to 16, so the shift by 4 keeps each channel within 0 to 255.
    const uint32_t wb = (pair >> 14) & 0xF, wa = 16 - wb;
    c = 0;
    for (int shift = 0; shift < 32; shift += 8)
      c |= ((((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb) >> 4) << shift;
  } else {
    c = Row(state, TileIndex(state.tile_y, fy, h))[0];
  }
  GetFillRoutines().fill32(colors, ScaleColor(c, state.alpha_scale), count);
}

using TileProcTable = SamplerMatrixProc[4];
// Indexed by ChooseMatrixProc: filtering adds 1 and point mapping adds 2, so the order of the
// entries must match that sum.
constexpr TileProcTable kMatrixProcs = {ScaleMatrixProc<false>, ScaleMatrixProc<true>, PointMatrixProc<false>,
                                        PointMatrixProc<true>};

// Four texels blended by their weights (sixteenths), then the alpha scale.
inline uint32_t Bilinear(uint32_t a00, uint32_t a01, uint32_t a10, uint32_t a11, uint32_t x, uint32_t y, uint32_t scale) {
  // The four products always add up to 256, which the shift by 8 divides out. For x = 4 and y = 8
  // they are 96, 32, 96 and 32.
  const uint32_t w00 = (16 - x) * (16 - y), w01 = x * (16 - y), w10 = (16 - x) * y, w11 = x * y;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t v = ((a00 >> shift) & 0xFF) * w00 + ((a01 >> shift) & 0xFF) * w01 + ((a10 >> shift) & 0xFF) * w10 +
                       ((a11 >> shift) & 0xFF) * w11;
    out |= (v >> 8) << shift;
  }
  return scale >= 256 ? out : ScaleColor(out, scale);
}

}  // namespace

// Reads the unfiltered index forms: a y and x pair in each word when point_indices is set,
// otherwise one y word followed by 16-bit columns.
void SampleN32Nearest(const BitmapSamplerState& state, const uint32_t* indices, int32_t count, uint32_t* colors) {
  const uint32_t s = state.alpha_scale;
  if (state.point_indices) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t c = Row(state, int32_t(indices[i] >> 16))[indices[i] & 0xFFFF];
      colors[i] = s >= 256 ? c : ScaleColor(c, s);
    }
    return;
  }
  const uint32_t* row = Row(state, static_cast<int32_t>(indices[0]));
  // With a single column every tiled index is 0, so one fill replaces the lookups.
  if (state.source.width() == 1) {
    GetFillRoutines().fill32(colors, s >= 256 ? row[0] : ScaleColor(row[0], s), count);
    return;
  }
  const auto* columns = reinterpret_cast<const uint16_t*>(indices + 1);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint32_t c0 = row[columns[i]], c1 = row[columns[i + 1]], c2 = row[columns[i + 2]], c3 = row[columns[i + 3]];
    // No test for full alpha is needed here, since ScaleColor returns the colour unchanged at 256.
    colors[i] = ScaleColor(c0, s);
    colors[i + 1] = ScaleColor(c1, s);
    colors[i + 2] = ScaleColor(c2, s);
    colors[i + 3] = ScaleColor(c3, s);
  }
  for (; i < count; ++i) colors[i] = ScaleColor(row[columns[i]], s);
}

// Unpacks the words made by TilePair: the high 14 bits and the low 14 bits are the two texels,
// with the weight toward the second between them. In point form each pixel has its own y and x
// words; in row form the first word gives both rows and the vertical weight for the whole run.
void BilinearSamplePortable(const BitmapSamplerState& state, const uint32_t* indices, int32_t count, uint32_t* colors) {
  const uint32_t scale = state.alpha_scale;
  if (state.point_indices) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t py = indices[2 * i], px = indices[2 * i + 1];
      const uint32_t* r0 = Row(state, int32_t(py >> 18));
      const uint32_t* r1 = Row(state, int32_t(py & 0x3FFF));
      const uint32_t x0 = px >> 18, x1 = px & 0x3FFF;
      colors[i] = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], (px >> 14) & 0xF, (py >> 14) & 0xF, scale);
    }
    return;
  }
  const uint32_t py = indices[0];
  const uint32_t* r0 = Row(state, int32_t(py >> 18));
  const uint32_t* r1 = Row(state, int32_t(py & 0x3FFF));
  const uint32_t wy = (py >> 14) & 0xF;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t px = indices[1 + i];
    const uint32_t x0 = px >> 18, x1 = px & 0x3FFF;
    colors[i] = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], (px >> 14) & 0xF, wy, scale);
  }
}

namespace {

// Gives the same result as Bilinear, computing all four channels at once. The target attribute
// allows SSSE3 instructions in this function alone, so it may run only on a CPU that has them.
__attribute__((target("ssse3"))) inline uint32_t BilinearSse(uint32_t a00, uint32_t a01, uint32_t a10, uint32_t a11,
                                                               uint32_t x, uint32_t y, uint32_t scale) {
  // The four texels widened to 16-bit lanes, multiplied by their weights and summed.
  const __m128i zero = _mm_setzero_si128();
  // The left texel fills the low four lanes and the right one the high four; wx below follows the
  // same order.
  const __m128i top = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(a01), int(a00)), zero);
  const __m128i bottom = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(a11), int(a10)), zero);
  const __m128i wx = _mm_set_epi16(short(x), short(x), short(x), short(x), short(16 - x), short(16 - x), short(16 - x),
                                   short(16 - x));
  // Blending vertically first leaves at most 255 * 16 = 4080 in a lane.
  const __m128i rows = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(16 - y))),
                                     _mm_mullo_epi16(bottom, _mm_set1_epi16(short(y))));
  const __m128i weighted = _mm_mullo_epi16(rows, wx);
  // Moves the right texel's products onto the left's and adds them. The sum is at most 4080 * 16 =
  // 65280, which fits an unsigned 16-bit lane, and the shift must be the logical one because the
  // top bit may be set.
  const __m128i sum = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
  return scale >= 256 ? out : ScaleColor(out, scale);
}

}  // namespace

// Walks the indices exactly as BilinearSamplePortable does, so a change to the packed format must
// be made in both.
__attribute__((target("ssse3"))) void BilinearSampleSsse3(const BitmapSamplerState& state, const uint32_t* indices,
                                                         int32_t count, uint32_t* colors) {
  const uint32_t scale = state.alpha_scale;
  if (state.point_indices) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t py = indices[2 * i], px = indices[2 * i + 1];
      const uint32_t* r0 = Row(state, int32_t(py >> 18));
      const uint32_t* r1 = Row(state, int32_t(py & 0x3FFF));
      const uint32_t x0 = px >> 18, x1 = px & 0x3FFF;
      colors[i] = BilinearSse(r0[x0], r0[x1], r1[x0], r1[x1], (px >> 14) & 0xF, (py >> 14) & 0xF, scale);
    }
    return;
  }
  const uint32_t py = indices[0];
  const uint32_t* r0 = Row(state, int32_t(py >> 18));
  const uint32_t* r1 = Row(state, int32_t(py & 0x3FFF));
  const uint32_t wy = (py >> 14) & 0xF;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t px = indices[1 + i];
    const uint32_t x0 = px >> 18, x1 = px & 0x3FFF;
    colors[i] = BilinearSse(r0[x0], r0[x1], r1[x0], r1[x1], (px >> 14) & 0xF, wy, scale);
  }
}

// The portable version is the fallback whenever the SSSE3 bit is absent from features.
SamplerSampleProc BilinearSampleProcFor(uint32_t features) {
  return (features & kCpuSsse3) ? BilinearSampleSsse3 : BilinearSamplePortable;
}

// Keeps only the address of the image, which must therefore outlive the state's use in
// SetupBitmapSampler.
void InitBitmapSampler(BitmapSamplerState* state, const ImmutableImage& image, int32_t tile_x, int32_t tile_y) {
  state->image = &image;
  state->tile_x = tile_x;
  state->tile_y = tile_y;
  state->inverse = MakeIdentityMatrix();
}

// Needs InitBitmapSampler first, as it reads the image from the state. On false no level was
// obtained, and the matrix, alpha and filter fields keep their earlier values.
bool SetupBitmapSampler(BitmapSamplerState* state, const TransformMatrix& inverse, uint8_t paint_alpha,
                        const SamplingChoice& sampling) {
  ResetPixelView(&state->source);
  state->arena.Reset();
  MipLevelSelector* selector =
      MakeMipLevelSelector(&state->arena, *state->image, inverse, static_cast<int32_t>(sampling.mipmap));
  if (!selector) return false;
  state->source = selector->upper;
  // Device positions to image positions, then to the level's.
  state->inverse = inverse;
  ConcatMatrixAfter(&state->inverse, selector->upper_scale);
  state->paint_alpha = paint_alpha;
  state->filter = sampling.filter == FilterMode::kLinear;
  // With a whole offset each pixel centre lands on a texel centre, so blending would add nothing
  // and the cheaper unfiltered procedures can be used.
  if (TranslateOnly(state->inverse) && NearlyWhole(state->inverse[kTranslateX]) && NearlyWhole(state->inverse[kTranslateY])) {
    state->filter = false;
  } else if ((GetTypeMask(state->inverse) & (kMaskAffine | kMaskPerspective)) == 0) {
    // A scale that is 1 within the tolerance is a translation: sample it as one.
    TransformMatrix forward;
    // Measures the scale in the forward direction, from image to device. A matrix that cannot be
    // inverted is left as it is.
    if (InvertMatrix(state->inverse, &forward) && std::fabs(forward[kScaleX] - 1) <= kWholeTolerance &&
        std::fabs(forward[kScaleY] - 1) <= kWholeTolerance) {
      // With scale 1, undoing a forward move by t is a move by -t. Dropping the tiny scale error
      // lets the translate-only procedures apply.
      state->inverse = MakeTranslateMatrix(-forward[kTranslateX], -forward[kTranslateY]);
      if (NearlyWhole(state->inverse[kTranslateX]) && NearlyWhole(state->inverse[kTranslateY])) state->filter = false;
    }
  }
  // TilePair has only 14 bits for each index, so levels this large are sampled unfiltered. This
  // comes last so that it overrides the choices above.
  if (state->source.width() >= kMaxFilteredSamplerSize || state->source.height() >= kMaxFilteredSamplerSize)
    state->filter = false;
  return true;
}

// On success it replaces the tile factors with the whole offsets that the two copying procedures
// read; on failure they stay untouched. For a translation of (3, -2) without filtering, the centre
// maps to (3.5, -1.5) and the offsets become 3 and -2.
bool FindIntegerTranslation(BitmapSamplerState* state) {
  const Point p = MapPointThroughMatrix(state->inverse, {0.5f, 0.5f});
  // In texel units: with filtering half of each tile factor (a whole texel is 0x10000), else half
  // a texel.
  const float half_x = state->filter ? state->tile_factor_x / 131072.0f : 0.5f;
  const float half_y = state->filter ? state->tile_factor_y / 131072.0f : 0.5f;
  const float x = p.x - half_x, y = p.y - half_y;
  if (!NearlyWhole(x) || !NearlyWhole(y)) return false;
  state->tile_factor_x = static_cast<int32_t>(std::round(x));
  state->tile_factor_y = static_cast<int32_t>(std::round(y));
  return true;
}

// Besides choosing, this sets point_indices and the tile factors, and for repeat and mirror may
// rewrite the matrix. Running it twice on the same setup would divide the matrix by the size
// twice. It returns null when the two tile modes differ.
SamplerMatrixProc ChooseMatrixProc(BitmapSamplerState* state, bool translate_only) {
  if (state->tile_x != state->tile_y) return nullptr;
  const int32_t mode = state->tile_x;
  // Leaves before the matrix is normalised, since these procedures work in texel units.
  if (translate_only && !state->filter) {
    state->point_indices = false;
    if (mode == kSamplerClamp) return ClampTranslateMatrixProc;
    return mode == kSamplerRepeat ? TranslateMatrixProc<kSamplerRepeat> : TranslateMatrixProc<kSamplerMirror>;
  }
  const int32_t w = state->source.width(), h = state->source.height();
  if (mode != kSamplerClamp) {
    // One texel as a fraction of the image in 16.16, so a width of 256 gives 256.
    state->tile_factor_x = 65536 / w;
    state->tile_factor_y = 65536 / h;
    // Repeat and mirror tile positions in units of the image's size.
    ScaleMatrixRowsByInverse(&state->inverse, w, h);
    // Dividing by the size can turn a pure translation into a matrix with scale, so the mapping
    // procedure and the steps taken from the old matrix must be derived again.
    state->map_proc = MapProcFor(GetTypeMask(state->inverse));
    state->fixed_step_x = SaturateToFixed(state->inverse[kScaleX]);
    state->fixed_step_y = SaturateToFixed(state->inverse[kSkewY]);
  } else {
    state->tile_factor_x = state->tile_factor_y = 65536;
  }
  const bool points = AffineOrPerspective(state->inverse);
  state->point_indices = points;
  return kMatrixProcs[(points ? 2 : 0) + (state->filter ? 1 : 0)];
}

// Must follow ChooseMatrixProc, because it looks at the matrix as that left it and at matrix_proc.
// Null means that spans go through the matrix and sample procedures, if there are any.
SamplerShaderProc ChooseN32ShaderProc(BitmapSamplerState* state) {
  if (state->source.color_type() != kNative32ColorType) return nullptr;
  const bool simple = !AffineOrPerspective(state->inverse);
  const bool translate = TranslateOnly(state->inverse);
  if (state->source.width() == 1 && simple) {
    if (state->filter) return SingleColumnN32Proc<true>;
    if (translate && !FindIntegerTranslation(state)) return SingleColumnN32Proc<false>;
    return SingleColumnN32Proc<true>;
  }
  // The procedures chosen here copy texels without scaling, so the paint must be fully opaque.
  if (state->alpha_scale > 255 && translate && !state->filter) {
    SamplerShaderProc chosen = nullptr;
    if (state->tile_x == kSamplerClamp && state->tile_y == kSamplerClamp) chosen = ClampTranslateN32Proc;
    else if (state->tile_x == kSamplerRepeat && state->tile_y == kSamplerRepeat) chosen = RepeatTranslateN32Proc;
    else return nullptr;
    // Whole offsets allow rows to be copied in blocks; otherwise each pixel's column is worked out
    // through matrix_proc.
    if (FindIntegerTranslation(state)) return chosen;
    return state->matrix_proc ? TranslateN32Proc : nullptr;
  }
  return nullptr;
}

// Run it once after each successful SetupBitmapSampler. False means that no procedure fits and
// SampleBitmapSpan would draw nothing.
bool ChooseBitmapSamplerProcs(BitmapSamplerState* state) {
  state->map_proc = MapProcFor(GetTypeMask(state->inverse));
  state->fixed_step_x = SaturateToFixed(state->inverse[kScaleX]);
  state->fixed_step_y = SaturateToFixed(state->inverse[kSkewY]);
  // Shifts alpha from 0..255 to 1..256 so that the division by 256 is exact at full opacity: 255
  // becomes 256 and leaves colours alone, while 0 becomes 1 and brings every channel to 0.
  state->alpha_scale = static_cast<uint16_t>(state->paint_alpha + 1);
  const bool translate_only = TranslateOnly(state->inverse);
  // Comes before any call of FindIntegerTranslation, which reuses the tile factors that this may
  // set.
  state->matrix_proc = ChooseMatrixProc(state, translate_only);
  state->sample_proc = state->filter ? BilinearSampleProc() : SampleN32Nearest;
  state->shader_proc = nullptr;
  if (!state->filter && state->alpha_scale == 256 && state->tile_x == kSamplerClamp && state->tile_y == kSamplerClamp &&
      !AffineOrPerspective(state->inverse) && state->source.color_type() == kNative32ColorType) {
    // The integer test runs only for translations; if it fails, the scaling procedure handles the
    // fractional offset with a step of one texel.
    state->shader_proc = translate_only && FindIntegerTranslation(state) ? ClampTranslateN32Proc : ClampScaleN32Proc;
  } else {
    state->shader_proc = ChooseN32ShaderProc(state);
  }
  return state->matrix_proc != nullptr || state->shader_proc != nullptr;
}

// Produces the unfiltered row form for a step of exactly one texel, so the columns are a run of 0,
// then consecutive indices, then a run of w - 1, with no clamping per pixel.
void ClampTranslateMatrixProc(const BitmapSamplerState& state, uint32_t* out, int32_t count, int32_t x, int32_t y) {
  const Point p = state.map_proc(state.inverse, x + 0.5f, y + 0.5f);
  const int32_t fx = SaturateToFixed(p.x), fy = SaturateToFixed(p.y);
  const int32_t w = state.source.width(), h = state.source.height();
  *out++ = static_cast<uint32_t>(std::clamp(fy >> 16, 0, h - 1));
  auto* columns = reinterpret_cast<uint16_t*>(out);
  const FillRoutineTable& fill = GetFillRoutines();
  if (w == 1) {
    fill.fill16(columns, 0, count);
    return;
  }
  // The shift rounds down, so a position just left of the image gives -1 and falls into the left
  // run.
  int32_t ix = fx >> 16, i = 0;
  if (ix < 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, -int64_t(ix)));
    fill.fill16(columns, 0, n);
    i = n;
    ix += n;
  }
  for (; i < count && ix < w; ++i, ++ix) columns[i] = static_cast<uint16_t>(ix);
  if (i < count) fill.fill16(columns + i, static_cast<uint16_t>(w - 1), count - i);
}

// Like ClampTranslateN32Proc, it takes the tile factors as whole offsets and copies without alpha.
void RepeatTranslateN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  const int32_t w = state.source.width(), h = state.source.height();
  // Wraps negative values upward: with m = 5, -1 gives 4 and -5 gives 0. The 64-bit argument keeps
  // the sum of position and offset from overflowing.
  auto wrap = [](int64_t v, int64_t m) { return static_cast<int32_t>(v >= 0 ? v % m : m - ((-v - 1) % m) - 1); };
  const uint32_t* row = Row(state, wrap(int64_t(y) + state.tile_factor_y, h));
  const int32_t start = wrap(int64_t(x) + state.tile_factor_x, w);
  // The first copy runs to the end of the row, and the later ones start at column 0. With width 5,
  // start 3 and 9 pixels the copies are 2, 5 and 2 long.
  int32_t n = std::min(count, w - start);
  std::memcpy(colors, row + start, size_t(n) * 4);
  for (int32_t done = n; done < count; done += n) {
    n = std::min(count - done, w);
    std::memcpy(colors + done, row, size_t(n) * 4);
  }
}

// Returns false, with colors untouched, when there is neither a whole-span procedure nor a
// complete matrix and sample pair.
bool SampleBitmapSpan(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count) {
  if (state.shader_proc) {
    state.shader_proc(state, x, y, colors, count);
    return true;
  }
  if (!state.matrix_proc || !state.sample_proc) return false;
  // Batches small enough for an index buffer on the stack.
  constexpr int32_t kBatch = 128;
  // Sized for the largest form, filtered points, which take two words per pixel; the row forms
  // need at most one word per pixel plus the y word.
  uint32_t indices[2 * kBatch + 1];
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kBatch);
    // Each batch maps its own first pixel again, so rounding in the fixed step builds up over at
    // most 128 pixels.
    state.matrix_proc(state, indices, n, x + done, y);
    state.sample_proc(state, indices, n, colors + done);
    done += n;
  }
  return true;
}

}  // namespace graphics
