// The wide-vector (AVX2) versions of the pipeline's arithmetic, swizzle, luminance, source memory,
// 8-bit format, fused bilinear sampling, colour matrix, coverage and slot-memory stages, high and
// low precision. Each gives the same bytes as its portable stage: no fused multiply-adds (the
// portable stages are built without them), the same clamps and roundings, and loads and stores
// that touch exactly the batch's live pixels. Lanes past a tail load as 0.
//
// The curve stages keep their portable versions: they are defined by the library's power
// function, which a vector approximation would not reproduce bit for bit.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/cpu_features.h"
#include "graphics/raster/pipeline_stages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRONTILE_AVX2 __attribute__((target("avx,avx2")))
#endif

namespace graphics {

#if defined(__x86_64__) || defined(__i386__)
namespace {

constexpr size_t N = kHighPrecisionBatch;
constexpr size_t L = kLowPrecisionBatch;
using Pixels = HighPrecisionPixels;
using LowPixels = LowPrecisionPixels;

BRONTILE_AVX2 inline __m256 Ld(const float* p) { return _mm256_loadu_ps(p); }
BRONTILE_AVX2 inline void St(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
BRONTILE_AVX2 inline __m256i LdU16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
BRONTILE_AVX2 inline void StU16(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// [0, 1] with NaN as 0, as the portable min(max(0, v), 1).
BRONTILE_AVX2 inline __m256 Clamp01(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}
// Lanes below `count` on (all bits), the others off.
BRONTILE_AVX2 inline __m256i TailMask(size_t count) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lanes);
}
BRONTILE_AVX2 inline __m256i ToCode255(__m256 v) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(Clamp01(v), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
BRONTILE_AVX2 inline __m256 FromCode255(__m256i code) {
  return _mm256_div_ps(_mm256_cvtepi32_ps(code), _mm256_set1_ps(255.0f));
}

template <typename T>
T* Address(const Pixels& p, void* context, size_t bytes) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  return reinterpret_cast<T*>(static_cast<uint8_t*>(memory->pixels) + (p.y * memory->stride + p.x) * bytes);
}

BRONTILE_AVX2 void MoveSourceToDestination(Pixels& p, void*) {
  St(p.dr, Ld(p.r));
  St(p.dg, Ld(p.g));
  St(p.db, Ld(p.b));
  St(p.da, Ld(p.a));
}
BRONTILE_AVX2 void MoveDestinationToSource(Pixels& p, void*) {
  St(p.r, Ld(p.dr));
  St(p.g, Ld(p.dg));
  St(p.b, Ld(p.db));
  St(p.a, Ld(p.da));
}
BRONTILE_AVX2 void ConstantColor(Pixels& p, void* context) {
  const float* c = static_cast<const float*>(context);
  St(p.r, _mm256_set1_ps(c[0]));
  St(p.g, _mm256_set1_ps(c[1]));
  St(p.b, _mm256_set1_ps(c[2]));
  St(p.a, _mm256_set1_ps(c[3]));
}
BRONTILE_AVX2 void ClampToUnit(Pixels& p, void*) {
  St(p.r, Clamp01(Ld(p.r)));
  St(p.g, Clamp01(Ld(p.g)));
  St(p.b, Clamp01(Ld(p.b)));
  St(p.a, Clamp01(Ld(p.a)));
}
BRONTILE_AVX2 void ClampToAlpha(Pixels& p, void*) {
  const __m256 a = Ld(p.a);
  // std::min(x, a) answers x when a is NaN or they are equal: min_ps gives its second operand then.
  St(p.r, _mm256_min_ps(a, Ld(p.r)));
  St(p.g, _mm256_min_ps(a, Ld(p.g)));
  St(p.b, _mm256_min_ps(a, Ld(p.b)));
}
BRONTILE_AVX2 void Premultiply(Pixels& p, void*) {
  const __m256 a = Ld(p.a);
  St(p.r, _mm256_mul_ps(Ld(p.r), a));
  St(p.g, _mm256_mul_ps(Ld(p.g), a));
  St(p.b, _mm256_mul_ps(Ld(p.b), a));
}
BRONTILE_AVX2 void PremultiplyDestination(Pixels& p, void*) {
  const __m256 a = Ld(p.da);
  St(p.dr, _mm256_mul_ps(Ld(p.dr), a));
  St(p.dg, _mm256_mul_ps(Ld(p.dg), a));
  St(p.db, _mm256_mul_ps(Ld(p.db), a));
}
BRONTILE_AVX2 void Unpremultiply(Pixels& p, void*) {
  const __m256 a = Ld(p.a);
  const __m256 zero = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_EQ_OQ);
  const __m256 scale = _mm256_andnot_ps(zero, _mm256_div_ps(_mm256_set1_ps(1.0f), a));
  St(p.r, _mm256_mul_ps(Ld(p.r), scale));
  St(p.g, _mm256_mul_ps(Ld(p.g), scale));
  St(p.b, _mm256_mul_ps(Ld(p.b), scale));
}
BRONTILE_AVX2 void Opaque(Pixels& p, void*) { St(p.a, _mm256_set1_ps(1.0f)); }
BRONTILE_AVX2 void OpaqueDestination(Pixels& p, void*) { St(p.da, _mm256_set1_ps(1.0f)); }
BRONTILE_AVX2 void SwapRedBlue(Pixels& p, void*) {
  const __m256 r = Ld(p.r);
  St(p.r, Ld(p.b));
  St(p.b, r);
}
BRONTILE_AVX2 void SwapDestinationRedBlue(Pixels& p, void*) {
  const __m256 r = Ld(p.dr);
  St(p.dr, Ld(p.db));
  St(p.db, r);
}

// Row-major, summed left to right as the portable stage sums.
BRONTILE_AVX2 inline __m256 Row3(const float* w, __m256 r, __m256 g, __m256 b) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w[0]), r), _mm256_mul_ps(_mm256_set1_ps(w[1]), g)),
                       _mm256_mul_ps(_mm256_set1_ps(w[2]), b));
}
BRONTILE_AVX2 void LuminanceToAlpha(Pixels& p, void*) {
  St(p.a, Row3(kLuminanceWeights, Ld(p.r), Ld(p.g), Ld(p.b)));
}
BRONTILE_AVX2 void LoadSourceFromMemory(Pixels& p, void* context) {
  const float* from = static_cast<const float*>(context);
  St(p.r, Ld(from));
  St(p.g, Ld(from + N));
  St(p.b, Ld(from + 2 * N));
  St(p.a, Ld(from + 3 * N));
}
BRONTILE_AVX2 void StoreSourceToMemory(Pixels& p, void* context) {
  float* to = static_cast<float*>(context);
  St(to, Ld(p.r));
  St(to + N, Ld(p.g));
  St(to + 2 * N, Ld(p.b));
  St(to + 3 * N, Ld(p.a));
}

BRONTILE_AVX2 void Matrix3x3Stage(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);
  const __m256 r = Ld(p.r), g = Ld(p.g), b = Ld(p.b);
  St(p.r, Row3(m, r, g, b));
  St(p.g, Row3(m + 3, r, g, b));
  St(p.b, Row3(m + 6, r, g, b));
}
BRONTILE_AVX2 inline __m256 Row5(const float* w, __m256 r, __m256 g, __m256 b, __m256 a) {
  __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w[0]), r), _mm256_mul_ps(_mm256_set1_ps(w[1]), g));
  v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(w[2]), b));
  v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(w[3]), a));
  return _mm256_add_ps(v, _mm256_set1_ps(w[4]));
}
BRONTILE_AVX2 void ColorMatrix(Pixels& p, void* context) {
  const float* m = static_cast<const float*>(context);
  const __m256 r = Ld(p.r), g = Ld(p.g), b = Ld(p.b), a = Ld(p.a);
  const __m256 r2 = Row5(m, r, g, b, a), g2 = Row5(m + 5, r, g, b, a), b2 = Row5(m + 10, r, g, b, a),
               a2 = Row5(m + 15, r, g, b, a);
  St(p.r, r2);
  St(p.g, g2);
  St(p.b, b2);
  St(p.a, a2);
}

// Bytes r, g, b, a: the little-endian word a << 24 | b << 16 | g << 8 | r.
BRONTILE_AVX2 inline __m256i LoadWords(const uint32_t* at, size_t count) {
  if (count == N) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(at), TailMask(count));
}
BRONTILE_AVX2 inline void SplitWords(__m256i words, float* r, float* g, float* b, float* a) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  St(r, FromCode255(_mm256_and_si256(words, byte)));
  St(g, FromCode255(_mm256_and_si256(_mm256_srli_epi32(words, 8), byte)));
  St(b, FromCode255(_mm256_and_si256(_mm256_srli_epi32(words, 16), byte)));
  St(a, FromCode255(_mm256_srli_epi32(words, 24)));
}
BRONTILE_AVX2 void Load8888(Pixels& p, void* context) {
  SplitWords(LoadWords(Address<uint32_t>(p, context, 4), p.count), p.r, p.g, p.b, p.a);
}
BRONTILE_AVX2 void LoadDestination8888(Pixels& p, void* context) {
  SplitWords(LoadWords(Address<uint32_t>(p, context, 4), p.count), p.dr, p.dg, p.db, p.da);
}
BRONTILE_AVX2 void Store8888(Pixels& p, void* context) {
  uint32_t* at = Address<uint32_t>(p, context, 4);
  const __m256i words = _mm256_or_si256(
      _mm256_or_si256(ToCode255(Ld(p.r)), _mm256_slli_epi32(ToCode255(Ld(p.g)), 8)),
      _mm256_or_si256(_mm256_slli_epi32(ToCode255(Ld(p.b)), 16), _mm256_slli_epi32(ToCode255(Ld(p.a)), 24)));
  if (p.count == N) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), words);
  } else {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(at), TailMask(p.count), words);
  }
}
// The fused bilinear sampling of clamped 32-bit texels: the four taps of every lane gathered at
// once, each channel weighted in the portable stage's order. An image too large for 32-bit texel
// indices takes the portable stage.
BRONTILE_AVX2 inline __m256i FloorToInt(__m256 floored) {
  // NaN as 0, the rest held to +-1e9 first, as the portable floor-to-int.
  const __m256 held = _mm256_min_ps(_mm256_max_ps(floored, _mm256_set1_ps(-1.0e9f)), _mm256_set1_ps(1.0e9f));
  return _mm256_and_si256(_mm256_cvttps_epi32(held), _mm256_castps_si256(_mm256_cmp_ps(floored, floored, _CMP_ORD_Q)));
}
BRONTILE_AVX2 inline __m256i Held(__m256i v, __m256i last) {
  return _mm256_max_epi32(_mm256_min_epi32(v, last), _mm256_setzero_si256());
}
// Eight words at 32-bit indices, by plain loads: the gather instruction is slow where it is microcoded.
BRONTILE_AVX2 inline __m256i GatherWords(const void* pixels, __m256i indices) {
  alignas(32) int32_t at[N];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), indices);
  const uint32_t* words = static_cast<const uint32_t*>(pixels);
  return _mm256_setr_epi32(words[at[0]], words[at[1]], words[at[2]], words[at[3]], words[at[4]], words[at[5]],
                           words[at[6]], words[at[7]]);
}
BRONTILE_AVX2 inline __m256 TexelChannel(__m256i words, int shift) {
  const __m256i code = _mm256_and_si256(_mm256_srli_epi32(words, shift), _mm256_set1_epi32(0xFF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(code), _mm256_set1_ps(1.0f / 255));
}
BRONTILE_AVX2 void BilinearClamp8888(Pixels& p, void* context) {
  const auto& g = *static_cast<const GatherRecord*>(context);
  const int32_t width = static_cast<int32_t>(g.width), height = static_cast<int32_t>(g.height);
  if (width < 1 || height < 1 || uint64_t(height) * g.stride > uint64_t(INT32_MAX)) {
    internal::PortableStageTables().high[kStageBilinearClamp8888](p, context);
    return;
  }
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  const __m256 x = _mm256_sub_ps(Ld(p.r), half), y = _mm256_sub_ps(Ld(p.g), half);
  const __m256 floor_x = _mm256_floor_ps(x), floor_y = _mm256_floor_ps(y);
  const __m256 fx = _mm256_sub_ps(x, floor_x), fy = _mm256_sub_ps(y, floor_y);
  const __m256i x0 = FloorToInt(floor_x), y0 = FloorToInt(floor_y);
  const __m256i last_x = _mm256_set1_epi32(width - 1),
                last_y = _mm256_set1_epi32(height - 1), step = _mm256_set1_epi32(1);
  const __m256i left = Held(x0, last_x), right = Held(_mm256_add_epi32(x0, step), last_x);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(g.stride));
  const __m256i top = _mm256_mullo_epi32(Held(y0, last_y), stride);
  const __m256i bottom = _mm256_mullo_epi32(Held(_mm256_add_epi32(y0, step), last_y), stride);
  const __m256i t00 = GatherWords(g.pixels, _mm256_add_epi32(top, left));
  const __m256i t10 = GatherWords(g.pixels, _mm256_add_epi32(top, right));
  const __m256i t01 = GatherWords(g.pixels, _mm256_add_epi32(bottom, left));
  const __m256i t11 = GatherWords(g.pixels, _mm256_add_epi32(bottom, right));
  const __m256 wx = _mm256_sub_ps(one, fx), wy = _mm256_sub_ps(one, fy);
  float* out[4] = {p.r, p.g, p.b, p.a};
  for (int k = 0; k < 4; ++k) {
    const __m256 upper = _mm256_add_ps(_mm256_mul_ps(TexelChannel(t00, 8 * k), wx), _mm256_mul_ps(TexelChannel(t10, 8 * k), fx));
    const __m256 lower = _mm256_add_ps(_mm256_mul_ps(TexelChannel(t01, 8 * k), wx), _mm256_mul_ps(TexelChannel(t11, 8 * k), fx));
    St(out[k], _mm256_add_ps(_mm256_mul_ps(upper, wy), _mm256_mul_ps(lower, fy)));
  }
}
// The scaled bilinear source stored straight to 32-bit memory (seed, scale and translate, fused
// bilinear sampling, red and blue swapped or not, store): the same arithmetic as those stages run
// one after another, so the same bytes, but each column's taps and weights are worked out once per
// call and each row's once per row, and no channel goes through the batch's memory.
//
// The channels of a pixel sit side by side: a register holds the four channels of pixel j of a group
// of eight in its low half and those of pixel j + 4 in its high half, so that packing the group's four
// registers down to bytes leaves its eight pixels in order. Where a column's right tap is the texel
// after its left one (everywhere but the clamped edges), one 64-bit load brings both taps of a row.

// The bytes of two horizontally adjacent texels (one per half) as the float channels of the first or
// the second, each code times 1/255 as the texel channel above; `order` picks the channels' order.
BRONTILE_AVX2 inline __m256 TapChannels(__m256i pairs, __m256i order) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(pairs, order)), _mm256_set1_ps(1.0f / 255));
}
// The shuffle that puts the bytes r, g, b, a (b, g, r, a when swapping) of the texel at byte `offset`
// of each half into the half's four words.
BRONTILE_AVX2 inline __m256i TapOrder(bool swap, char offset) {
  const char r = static_cast<char>((swap ? 2 : 0) + offset), g = static_cast<char>(1 + offset),
             b = static_cast<char>((swap ? 0 : 2) + offset), a = static_cast<char>(3 + offset), z = -1;
  return _mm256_setr_epi8(r, z, z, z, g, z, z, z, b, z, z, z, a, z, z, z, r, z, z, z, g, z, z, z, b, z, z, z, a, z, z, z);
}
// Two texels from each of two places: the low half gets the pair at `a`, the high half the one at `b`.
BRONTILE_AVX2 inline __m256i PairsAt(const uint32_t* a, const uint32_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}
// The column tables of a call: each column's clamped left and right texel; for each group of eight
// columns, whether every right tap follows its left one, and its weights as four pairs of registers
// (1 - fx, then fx, laid out as the channels are).
struct BilinearColumns {
  const int32_t* left;
  const int32_t* right;
  const uint8_t* paired;
  const float* weights;  // 64 per group
};
template <bool kPaired>
BRONTILE_AVX2 inline __m256i BilinearGroup(const BilinearColumns& t, size_t group, const uint32_t* top,
                                           const uint32_t* bottom, __m256 wy, __m256 fy, __m256i first,
                                           __m256i second) {
  const size_t c = group * N;
  const float* w = t.weights + group * 64;
  __m256i codes[4];
  for (size_t j = 0; j < 4; ++j) {
    const int32_t la = t.left[c + j], lb = t.left[c + j + 4];
    __m256i upper_taps, lower_taps;
    if (kPaired) {
      upper_taps = PairsAt(top + la, top + lb);
      lower_taps = PairsAt(bottom + la, bottom + lb);
    } else {
      const int32_t ra = t.right[c + j], rb = t.right[c + j + 4];
      upper_taps = _mm256_setr_epi32(static_cast<int32_t>(top[la]), static_cast<int32_t>(top[ra]), 0, 0,
                                     static_cast<int32_t>(top[lb]), static_cast<int32_t>(top[rb]), 0, 0);
      lower_taps = _mm256_setr_epi32(static_cast<int32_t>(bottom[la]), static_cast<int32_t>(bottom[ra]), 0, 0,
                                     static_cast<int32_t>(bottom[lb]), static_cast<int32_t>(bottom[rb]), 0, 0);
    }
    const __m256 wx = _mm256_loadu_ps(w + 16 * j), fx = _mm256_loadu_ps(w + 16 * j + 8);
    const __m256 upper = _mm256_add_ps(_mm256_mul_ps(TapChannels(upper_taps, first), wx),
                                       _mm256_mul_ps(TapChannels(upper_taps, second), fx));
    const __m256 lower = _mm256_add_ps(_mm256_mul_ps(TapChannels(lower_taps, first), wx),
                                       _mm256_mul_ps(TapChannels(lower_taps, second), fx));
    // The store's clamp to [0, 1] is left out, with the same codes: texels in [0, 1] mixed by
    // weights in [0, 1] stay at or above 0 and pass 1 by a few roundings at most, far below the
    // 1 + 0.5 / 255 at which the code would reach 256; a mix that is not a number (a coordinate that
    // is not one) converts to the most negative code, which the saturating packs make 0, as the
    // clamp makes it.
    const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(upper, wy), _mm256_mul_ps(lower, fy));
    codes[j] = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(mixed, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
  }
  return _mm256_packus_epi16(_mm256_packus_epi32(codes[0], codes[1]), _mm256_packus_epi32(codes[2], codes[3]));
}
template <bool kSwap>
BRONTILE_AVX2 void BilinearScaleStoreRows(size_t x, size_t y, size_t x_end, size_t y_end,
                                          const PipelineStagePair* program) {
  const float* m = static_cast<const float*>(program[1].context);  // sx, sy, tx, ty
  const auto& g = *static_cast<const GatherRecord*>(program[2].context);
  // The store is the first stage after the sampling that is not a red/blue swap.
  const PipelineStagePair* store = program + 3;
  while (store->function == reinterpret_cast<void (*)()>(SwapRedBlue)) ++store;
  const auto* memory = static_cast<const PipelineMemoryContext*>(store->context);
  const int32_t width = static_cast<int32_t>(g.width), height = static_cast<int32_t>(g.height);
  if (x >= x_end || y >= y_end) return;
  if (width < 1 || height < 1 || uint64_t(height) * g.stride > uint64_t(INT32_MAX) ||
      x_end > size_t(INT32_MAX) || y_end > size_t(INT32_MAX)) {
    GetPipelineStageTables().high_start(x, y, x_end, y_end, program);
    return;
  }
  const size_t columns = x_end - x, groups = (columns + N - 1) / N, padded = groups * N;
  constexpr size_t kInlineGroups = 64;
  alignas(32) int32_t left_inline[kInlineGroups * N], right_inline[kInlineGroups * N];
  alignas(32) float weights_inline[kInlineGroups * 64];
  uint8_t paired_inline[kInlineGroups];
  std::vector<int32_t> left_heap, right_heap;
  std::vector<float> weights_heap;
  std::vector<uint8_t> paired_heap;
  int32_t *left = left_inline, *right = right_inline;
  float* weights = weights_inline;
  uint8_t* paired = paired_inline;
  if (groups > kInlineGroups) {
    left_heap.resize(padded), right_heap.resize(padded), weights_heap.resize(groups * 64), paired_heap.resize(groups);
    left = left_heap.data(), right = right_heap.data(), weights = weights_heap.data(), paired = paired_heap.data();
  }
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  const __m256i step = _mm256_set1_epi32(1), lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last_x = _mm256_set1_epi32(width - 1);
  for (size_t k = 0; k < groups; ++k) {
    const size_t c = k * N;
    // Seeded as the coordinate stage seeds them (lanes past the end are computed, never stored).
    const __m256 seed = _mm256_add_ps(
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(x + c)), lanes)), half);
    const __m256 sx = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(seed, _mm256_set1_ps(m[0])), _mm256_set1_ps(m[2])), half);
    const __m256 floor_x = _mm256_floor_ps(sx);
    const __m256 fx = _mm256_sub_ps(sx, floor_x), wx = _mm256_sub_ps(one, fx);
    const __m256i x0 = FloorToInt(floor_x);
    const __m256i l = Held(x0, last_x), r = Held(_mm256_add_epi32(x0, step), last_x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + c), l);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + c), r);
    paired[k] = _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_add_epi32(l, step), r)) == -1;
    for (int32_t j = 0; j < 4; ++j) {
      const __m256i spread = _mm256_setr_epi32(j, j, j, j, j + 4, j + 4, j + 4, j + 4);
      _mm256_storeu_ps(weights + k * 64 + 16 * j, _mm256_permutevar8x32_ps(wx, spread));
      _mm256_storeu_ps(weights + k * 64 + 16 * j + 8, _mm256_permutevar8x32_ps(fx, spread));
    }
  }
  const BilinearColumns tables{left, right, paired, weights};
  const __m256i first = TapOrder(kSwap, 0), second = TapOrder(kSwap, 4);
  const __m256i last_y = _mm256_set1_epi32(height - 1);
  const uint32_t* pixels = static_cast<const uint32_t*>(g.pixels);
  for (; y < y_end; ++y) {
    const __m256 seed = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_set1_epi32(static_cast<int32_t>(y))), half);
    const __m256 sy = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(seed, _mm256_set1_ps(m[1])), _mm256_set1_ps(m[3])), half);
    const __m256 floor_y = _mm256_floor_ps(sy);
    const __m256 fy = _mm256_sub_ps(sy, floor_y), wy = _mm256_sub_ps(one, fy);
    const __m256i y0 = FloorToInt(floor_y);
    const int32_t top_row = _mm256_cvtsi256_si32(Held(y0, last_y));
    const int32_t bottom_row = _mm256_cvtsi256_si32(Held(_mm256_add_epi32(y0, step), last_y));
    const uint32_t* top = pixels + size_t(top_row) * g.stride;
    const uint32_t* bottom = pixels + size_t(bottom_row) * g.stride;
    uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory->pixels)) + y * memory->stride + x;
    for (size_t k = 0; k < groups; ++k) {
      const __m256i words = paired[k] ? BilinearGroup<true>(tables, k, top, bottom, wy, fy, first, second)
                                      : BilinearGroup<false>(tables, k, top, bottom, wy, fy, first, second);
      const size_t c = k * N, count = columns - c;
      if (count >= N) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), words);
      } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out + c), TailMask(count), words);
      }
    }
  }
}
BRONTILE_AVX2 void LoadA8(Pixels& p, void* context) {
  const uint8_t* at = Address<uint8_t>(p, context, 1);
  uint8_t bytes[N] = {};
  std::memcpy(bytes, at, p.count);
  const __m256i codes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
  St(p.r, _mm256_setzero_ps());
  St(p.g, _mm256_setzero_ps());
  St(p.b, _mm256_setzero_ps());
  St(p.a, FromCode255(codes));
}
BRONTILE_AVX2 void StoreA8(Pixels& p, void* context) {
  const __m256i codes = ToCode255(Ld(p.a));
  const __m128i halves = _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
  const __m128i bytes = _mm_packus_epi16(halves, halves);
  uint8_t out[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  std::memcpy(Address<uint8_t>(p, context, 1), out, p.count);
}

// ---- Low precision: 16 u16 lanes, one register per channel ------------------------------------

BRONTILE_AVX2 void LowClampToUnit(LowPixels& p, void*) {
  const __m256i max = _mm256_set1_epi16(255);
  StU16(p.r, _mm256_min_epu16(LdU16(p.r), max));
  StU16(p.g, _mm256_min_epu16(LdU16(p.g), max));
  StU16(p.b, _mm256_min_epu16(LdU16(p.b), max));
  StU16(p.a, _mm256_min_epu16(LdU16(p.a), max));
}
BRONTILE_AVX2 void LowSwapRedBlue(LowPixels& p, void*) {
  const __m256i r = LdU16(p.r);
  StU16(p.r, LdU16(p.b));
  StU16(p.b, r);
}
// (x * k + 128 + ((x * k + 128) >> 8)) >> 8 on 16-bit lanes, as the portable word blend rounds.
BRONTILE_AVX2 inline __m256i MulDiv255(__m256i x, __m256i k) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, k), _mm256_set1_epi16(0x80));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}
// One byte of sixteen words (eight in each half) as 16 lanes in pixel order.
BRONTILE_AVX2 inline __m256i ChannelOf(__m256i lo, __m256i hi, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i a32 = _mm256_and_si256(_mm256_srl_epi32(lo, count), byte);
  const __m256i b32 = _mm256_and_si256(_mm256_srl_epi32(hi, count), byte);
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(a32, b32), 0xD8);
}
// Sixteen destination words as four 16-lane channels, in pixel order.
BRONTILE_AVX2 inline void SplitLow(const uint32_t* words, __m256i* r, __m256i* g, __m256i* b, __m256i* a) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8));
  *r = ChannelOf(lo, hi, 0);
  *g = ChannelOf(lo, hi, 8);
  *b = ChannelOf(lo, hi, 16);
  *a = ChannelOf(lo, hi, 24);
}
BRONTILE_AVX2 inline void JoinLow(__m256i r, __m256i g, __m256i b, __m256i a, uint32_t* words) {
  // r | g << 8 and b | a << 16 pairs per pixel, then interleaved into words.
  const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
  const __m256i ba = _mm256_or_si256(b, _mm256_slli_epi16(a, 8));
  const __m256i lo = _mm256_unpacklo_epi16(rg, ba);
  const __m256i hi = _mm256_unpackhi_epi16(rg, ba);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}
BRONTILE_AVX2 void LowSourceOver8888(LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  uint32_t* at = static_cast<uint32_t*>(memory->pixels) + (p.y * memory->stride + p.x);
  const size_t count = p.count % L == 0 ? L : p.count % L;
  uint32_t words[L] = {};
  std::memcpy(words, at, count * 4);
  __m256i dr, dg, db, da;
  SplitLow(words, &dr, &dg, &db, &da);
  const __m256i byte = _mm256_set1_epi16(0xFF);
  const __m256i k = _mm256_sub_epi16(byte, LdU16(p.a));
  // The portable blend adds whole words: a channel sum above 255 carries into the next byte.
  uint32_t source[L];
  JoinLow(_mm256_and_si256(LdU16(p.r), byte), _mm256_and_si256(LdU16(p.g), byte),
          _mm256_and_si256(LdU16(p.b), byte), _mm256_and_si256(LdU16(p.a), byte), source);
  uint32_t blended[L];
  JoinLow(MulDiv255(dr, k), MulDiv255(dg, k), MulDiv255(db, k), MulDiv255(da, k), blended);
  for (int half = 0; half < 2; ++half) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 8 * half));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blended + 8 * half));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 8 * half), _mm256_add_epi32(s, d));
  }
  std::memcpy(at, words, count * 4);
}

BRONTILE_AVX2 void PremultiplyLow(LowPixels& p, void*) {
  const __m256i a = LdU16(p.a);
  StU16(p.r, MulDiv255(LdU16(p.r), a));
  StU16(p.g, MulDiv255(LdU16(p.g), a));
  StU16(p.b, MulDiv255(LdU16(p.b), a));
}
BRONTILE_AVX2 void SwapDestinationRedBlueLow(LowPixels& p, void*) {
  const __m256i r = LdU16(p.dr);
  StU16(p.dr, LdU16(p.db));
  StU16(p.db, r);
}
inline size_t LowLiveCount(const LowPixels& p) { return p.count % L == 0 ? L : p.count % L; }
inline uint32_t* LowWordsAt(const LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  return static_cast<uint32_t*>(memory->pixels) + (p.y * memory->stride + p.x);
}
BRONTILE_AVX2 void LoadDestinationRgba8888Low(LowPixels& p, void* context) {
  const uint32_t* at = LowWordsAt(p, context);
  const size_t count = LowLiveCount(p);
  __m256i dr, dg, db, da;
  if (count == L) {
    SplitLow(at, &dr, &dg, &db, &da);
  } else {
    uint32_t words[L] = {};
    std::memcpy(words, at, count * 4);
    SplitLow(words, &dr, &dg, &db, &da);
  }
  StU16(p.dr, dr);
  StU16(p.dg, dg);
  StU16(p.db, db);
  StU16(p.da, da);
}
BRONTILE_AVX2 void StoreRgba8888Low(LowPixels& p, void* context) {
  const __m256i max = _mm256_set1_epi16(255);
  uint32_t* at = LowWordsAt(p, context);
  const size_t count = LowLiveCount(p);
  const __m256i r = _mm256_min_epu16(LdU16(p.r), max), g = _mm256_min_epu16(LdU16(p.g), max),
                b = _mm256_min_epu16(LdU16(p.b), max), a = _mm256_min_epu16(LdU16(p.a), max);
  if (count == L) {
    JoinLow(r, g, b, a, at);
  } else {
    uint32_t words[L];
    JoinLow(r, g, b, a, words);
    std::memcpy(at, words, count * 4);
  }
}
BRONTILE_AVX2 inline __m256i ScaleByCoverage(__m256i x, __m256i c) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, c), _mm256_set1_epi16(255)), 8);
}
BRONTILE_AVX2 void ScaleByCoverage8Low(LowPixels& p, void* context) {
  const auto* memory = static_cast<const PipelineMemoryContext*>(context);
  const uint8_t* at = static_cast<const uint8_t*>(memory->pixels) + (p.y * memory->stride + p.x);
  const size_t count = LowLiveCount(p);
  __m128i bytes;
  if (count == L) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  } else {
    uint8_t c[L] = {};
    std::memcpy(c, at, count);
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  }
  const __m256i c = _mm256_cvtepu8_epi16(bytes);
  StU16(p.r, ScaleByCoverage(LdU16(p.r), c));
  StU16(p.g, ScaleByCoverage(LdU16(p.g), c));
  StU16(p.b, ScaleByCoverage(LdU16(p.b), c));
  StU16(p.a, ScaleByCoverage(LdU16(p.a), c));
}

// ---- Program evaluation over slot memory (see the portable stages) ----------------------------

inline float* SlotAt(const Pixels& p, uint32_t offset) { return reinterpret_cast<float*>(p.slots + offset); }

void SetSlotBase(Pixels& p, void* context) { p.slots = static_cast<uint8_t*>(context); }
BRONTILE_AVX2 void InitLaneMasks(Pixels& p, void*) {
  const __m256 mask = _mm256_castsi256_ps(TailMask(p.count));
  St(p.r, mask);
  St(p.g, mask);
  St(p.b, mask);
  St(p.a, mask);
}
BRONTILE_AVX2 void CopyConstantToThreeSlots(Pixels& p, void* context) {
  const __m256 value = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(SlotImmediateLow(context))));
  float* to = SlotAt(p, SlotImmediateHigh(context));
  St(to, value);
  St(to + N, value);
  St(to + 2 * N, value);
}
BRONTILE_AVX2 void CopyThreeSlots(Pixels& p, void* context) {
  float* to = SlotAt(p, SlotImmediateLow(context));
  const float* from = SlotAt(p, SlotImmediateHigh(context));
  St(to, Ld(from));
  St(to + N, Ld(from + N));
  St(to + 2 * N, Ld(from + 2 * N));
}
BRONTILE_AVX2 void CopyThreeUniformsToSlots(Pixels& p, void* context) {
  float* to = SlotAt(p, SlotImmediateLow(context));
  const float* from = SlotAt(p, SlotImmediateHigh(context));
  St(to, _mm256_broadcast_ss(from));
  St(to + N, _mm256_broadcast_ss(from + 1));
  St(to + 2 * N, _mm256_broadcast_ss(from + 2));
}
BRONTILE_AVX2 void DotProduct3(Pixels&, void* context) {
  float* s = static_cast<float*>(context);
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Ld(s), Ld(s + 3 * N)), _mm256_mul_ps(Ld(s + N), Ld(s + 4 * N))),
                                   _mm256_mul_ps(Ld(s + 2 * N), Ld(s + 5 * N)));
  St(s, sum);
}
BRONTILE_AVX2 inline __m256 ImmediateValue(const void* context) {
  return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(SlotImmediateLow(context))));
}
// std::max(slot, value) answers the slot unless value is greater: max_ps(value, slot) does the
// same, NaN included (it gives its second operand when either is NaN); likewise for min.
BRONTILE_AVX2 void MaxWithConstant(Pixels& p, void* context) {
  float* slot = SlotAt(p, SlotImmediateHigh(context));
  St(slot, _mm256_max_ps(ImmediateValue(context), Ld(slot)));
}
BRONTILE_AVX2 void MinWithConstant(Pixels& p, void* context) {
  float* slot = SlotAt(p, SlotImmediateHigh(context));
  St(slot, _mm256_min_ps(ImmediateValue(context), Ld(slot)));
}

}  // namespace

namespace internal {

void InstallAvx2Stages(PipelineStageTables* t) {
  t->high[kStageMoveSourceToDestination] = MoveSourceToDestination;
  t->high[kStageMoveDestinationToSource] = MoveDestinationToSource;
  t->high[kStageConstantColor] = ConstantColor;
  t->high[kStageClampToUnit] = ClampToUnit;
  t->high[kStageClampToAlpha] = ClampToAlpha;
  t->high[kStagePremultiply] = Premultiply;
  t->high[kStagePremultiplyDestination] = PremultiplyDestination;
  t->high[kStageUnpremultiply] = Unpremultiply;
  t->high[kStageOpaque] = Opaque;
  t->high[kStageOpaqueDestination] = OpaqueDestination;
  t->high[kStageSwapRedBlue] = SwapRedBlue;
  t->high[kStageSwapDestinationRedBlue] = SwapDestinationRedBlue;
  t->high[kStageMatrix3x3] = Matrix3x3Stage;
  t->high[kStageColorMatrix] = ColorMatrix;
  t->high[kStageLuminanceToAlpha] = LuminanceToAlpha;
  t->high[kStageLoadSourceFromMemory] = LoadSourceFromMemory;
  t->high[kStageStoreSourceToMemory] = StoreSourceToMemory;
  t->high[kStageLoad8888] = Load8888;
  t->high[kStageLoadDestination8888] = LoadDestination8888;
  t->high[kStageStore8888] = Store8888;
  t->high[kStageBilinearClamp8888] = BilinearClamp8888;
  t->high_bilinear_scale_store = BilinearScaleStoreRows<false>;
  t->high_bilinear_scale_swap_store = BilinearScaleStoreRows<true>;
  t->high[kStageLoadA8] = LoadA8;
  t->high[kStageStoreA8] = StoreA8;
  t->low[kStageClampToUnit] = LowClampToUnit;
  t->low[kStageSwapRedBlue] = LowSwapRedBlue;
  t->low[kStageSourceOver8888] = LowSourceOver8888;
  t->low[kStagePremultiply] = PremultiplyLow;
  t->low[kStageSwapDestinationRedBlue] = SwapDestinationRedBlueLow;
  t->low[kStageLoadDestination8888] = LoadDestinationRgba8888Low;
  t->low[kStageStore8888] = StoreRgba8888Low;
  t->low[kStageScaleByMaskA8] = ScaleByCoverage8Low;
  t->high[kStageSetSlotBase] = SetSlotBase;
  t->high[kStageInitLaneMasks] = InitLaneMasks;
  t->high[kStageCopyConstantToThreeSlots] = CopyConstantToThreeSlots;
  t->high[kStageCopyThreeSlots] = CopyThreeSlots;
  t->high[kStageCopyThreeUniformsToSlots] = CopyThreeUniformsToSlots;
  t->high[kStageDotProduct3] = DotProduct3;
  t->high[kStageMaxWithConstant] = MaxWithConstant;
  t->high[kStageMinWithConstant] = MinWithConstant;
  t->high_stride = static_cast<int32_t>(N);
  t->low_stride = static_cast<int32_t>(L);
}

bool IsAvx2LowStage(int32_t stage, LowPrecisionStage function) {
  switch (stage) {
    case kStageClampToUnit:
      return function == LowClampToUnit;
    case kStageSwapRedBlue:
      return function == LowSwapRedBlue;
    case kStageSourceOver8888:
      return function == LowSourceOver8888;
    case kStagePremultiply:
      return function == PremultiplyLow;
    case kStageSwapDestinationRedBlue:
      return function == SwapDestinationRedBlueLow;
    case kStageLoadDestination8888:
      return function == LoadDestinationRgba8888Low;
    case kStageStore8888:
      return function == StoreRgba8888Low;
    case kStageScaleByMaskA8:
      return function == ScaleByCoverage8Low;
    default:
      return false;
  }
}

}  // namespace internal

void InstallAvx2ColorStages() {
  // The process's stage tables are written once, before any pipeline compiles with them.
  internal::InstallAvx2Stages(&GetPipelineStageTables());
}

#else

namespace internal {
void InstallAvx2Stages(PipelineStageTables*) {}
bool IsAvx2LowStage(int32_t, LowPrecisionStage) { return false; }
}  // namespace internal
void InstallAvx2ColorStages() {}

#endif

}  // namespace graphics
