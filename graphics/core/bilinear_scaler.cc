#include "graphics/core/bilinear_scaler.h"

#include <vector>

#include "graphics/core/cpu_features.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace graphics {
namespace {

// Weights in 1/256ths. A vertical blend of two 8-bit channels fills an unsigned 16-bit lane; halved,
// it is a signed one for the horizontal blend's multiply-add into 32 bits.
constexpr int32_t kWeightBits = 8;
constexpr int32_t kOne = 1 << kWeightBits;
// The bits the two blends leave above a channel's eight.
constexpr int32_t kSumBits = 2 * kWeightBits - 1;

// Along one axis: the first of the two source pixels a destination pixel blends (the second is
// the next one) and the weight of the second.
struct Tap {
  int32_t index = 0;
  int32_t weight = 0;
};

// The taps of `count` destination pixels over `source` pixels (source >= 2).
std::vector<Tap> Taps(int32_t source, int32_t count) {
  std::vector<Tap> taps(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // The centre of destination pixel i in source pixels, less the half pixel to the first
    // pixel's centre, in 1/65536ths.
    const int64_t position = ((int64_t{2} * i + 1) * source * 65536) / (int64_t{2} * count) - 32768;
    int32_t index = static_cast<int32_t>(position >> 16);
    int32_t weight = static_cast<int32_t>(((position & 0xFFFF) + (1 << (15 - kWeightBits))) >> (16 - kWeightBits));
    if (weight == kOne) ++index, weight = 0;
    // Past either edge the edge pixel stands alone.
    if (index < 0) {
      index = 0;
      weight = 0;
    } else if (index >= source - 1) {
      index = source - 2;
      weight = kOne;
    }
    taps[static_cast<size_t>(i)] = {index, weight};
  }
  return taps;
}

// One destination pixel, without vectors (the same sums).
uint32_t BlendPixel(const uint8_t* top, const uint8_t* bottom, int32_t row_weight, const Tap& column) {
  const uint8_t* p = top + size_t(column.index) * 4;
  const uint8_t* q = bottom + size_t(column.index) * 4;
  uint32_t pixel = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t left = (p[c] * (kOne - row_weight) + q[c] * row_weight + 1) >> 1;
    const int32_t right = (p[c + 4] * (kOne - row_weight) + q[c + 4] * row_weight + 1) >> 1;
    const int32_t sum = left * (kOne - column.weight) + right * column.weight;
    pixel |= uint32_t((sum + (1 << (kSumBits - 1))) >> kSumBits) << (8 * c);
  }
  return pixel;
}

// One destination row: `top` and `bottom` are the two source rows it blends with weight
// `row_weight` on the lower; `pairs` holds each column's weights (first, second) as 16-bit lanes,
// four times over.
#if defined(__SSE2__)
void BlendRowSse2(const uint8_t* top, const uint8_t* bottom, int32_t row_weight, const Tap* columns,
                  const __m128i* pairs, int32_t width, uint32_t* line) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lower = _mm_set1_epi16(static_cast<int16_t>(row_weight));
  const __m128i upper = _mm_set1_epi16(static_cast<int16_t>(kOne - row_weight));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i half = _mm_set1_epi32(1 << (kSumBits - 1));
  int32_t x = 0;
  // Two pixels at a time: each pair of loads brings a pixel's two columns of one row.
  for (; x + 2 <= width; x += 2) {
    const size_t a = size_t(columns[x].index) * 4, b = size_t(columns[x + 1].index) * 4;
    const __m128i t = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + b)));
    const __m128i u = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + b)));
    // Rows blended: the two columns of each pixel, four channels each, halved into 15 bits.
    const __m128i va = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), upper),
                                    _mm_mullo_epi16(_mm_unpacklo_epi8(u, zero), lower)),
                      one),
        1);
    const __m128i vb = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), upper),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(u, zero), lower)),
                      one),
        1);
    // Columns blended: each channel's two columns side by side, weighed and summed.
    const __m128i sa = _mm_madd_epi16(_mm_unpacklo_epi16(va, _mm_srli_si128(va, 8)), pairs[x]);
    const __m128i sb = _mm_madd_epi16(_mm_unpacklo_epi16(vb, _mm_srli_si128(vb, 8)), pairs[x + 1]);
    const __m128i words = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(sa, half), kSumBits),
                                          _mm_srli_epi32(_mm_add_epi32(sb, half), kSumBits));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(words, words));
  }
  for (; x < width; ++x) line[x] = BlendPixel(top, bottom, row_weight, columns[x]);
}

// The same four pixels at a time, two in each 128-bit lane.
__attribute__((target("avx2"))) void BlendRowAvx2(const uint8_t* top, const uint8_t* bottom, int32_t row_weight,
                                                  const Tap* columns, const __m128i* pairs, int32_t width,
                                                  uint32_t* line) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lower = _mm256_set1_epi16(static_cast<int16_t>(row_weight));
  const __m256i upper = _mm256_set1_epi16(static_cast<int16_t>(kOne - row_weight));
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i half = _mm256_set1_epi32(1 << (kSumBits - 1));
  auto two = [](const uint8_t* row, size_t a, size_t b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b)));
  };
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const size_t a = size_t(columns[x].index) * 4, b = size_t(columns[x + 1].index) * 4;
    const size_t c = size_t(columns[x + 2].index) * 4, d = size_t(columns[x + 3].index) * 4;
    // Lane 0: pixels x and x + 1; lane 1: x + 2 and x + 3.
    const __m256i t = _mm256_inserti128_si256(_mm256_castsi128_si256(two(top, a, b)), two(top, c, d), 1);
    const __m256i u = _mm256_inserti128_si256(_mm256_castsi128_si256(two(bottom, a, b)), two(bottom, c, d), 1);
    const __m256i va = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), upper),
                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(u, zero), lower)),
                         one),
        1);
    const __m256i vb = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), upper),
                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(u, zero), lower)),
                         one),
        1);
    // va holds pixels x (lane 0) and x + 2 (lane 1); vb pixels x + 1 and x + 3.
    const __m256i wa = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[x]), pairs[x + 2], 1);
    const __m256i wb = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[x + 1]), pairs[x + 3], 1);
    const __m256i sa = _mm256_madd_epi16(_mm256_unpacklo_epi16(va, _mm256_bsrli_epi128(va, 8)), wa);
    const __m256i sb = _mm256_madd_epi16(_mm256_unpacklo_epi16(vb, _mm256_bsrli_epi128(vb, 8)), wb);
    const __m256i words = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_add_epi32(sa, half), kSumBits),
                                             _mm256_srli_epi32(_mm256_add_epi32(sb, half), kSumBits));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x + 2), _mm256_extracti128_si256(bytes, 1));
  }
  // The upper halves cleared before code without AVX runs (the rest of the row, and the caller's):
  // left set, they slow every SSE instruction after them.
  _mm256_zeroupper();
  BlendRowSse2(top, bottom, row_weight, columns + x, pairs + x, width - x, line + x);
}
#endif

}  // namespace

bool ScaleBilinear32(const void* source, size_t source_row_bytes, int32_t source_width, int32_t source_height,
                     void* destination, size_t destination_row_bytes, int32_t destination_width,
                     int32_t destination_height) {
  if (!source || !destination || source_width < 2 || source_height < 2 || destination_width <= 0 ||
      destination_height <= 0)
    return false;
  const std::vector<Tap> columns = Taps(source_width, destination_width);
  const std::vector<Tap> rows = Taps(source_height, destination_height);
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
#if defined(__SSE2__)
  // Each column's weights as the pair (first, second) of 16-bit lanes, four times over.
  // (A vector of the register type itself would drop its alignment attribute.)
  struct WeightPair {
    __m128i lanes;
  };
  std::vector<WeightPair> pair_store(columns.size());
  const __m128i* pairs = &pair_store.data()->lanes;
  for (size_t i = 0; i < columns.size(); ++i)
    pair_store[i].lanes = _mm_set1_epi32(static_cast<int32_t>((uint32_t(columns[i].weight) << 16) |
                                                   uint32_t(kOne - columns[i].weight)));
  const bool avx2 = (GetProcessorFeatures() & kCpuAvx2) != 0;
#endif
  for (int32_t y = 0; y < destination_height; ++y) {
    const Tap& row = rows[static_cast<size_t>(y)];
    const uint8_t* top = in + static_cast<size_t>(row.index) * source_row_bytes;
    const uint8_t* bottom = top + source_row_bytes;
    auto* line = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * destination_row_bytes);
#if defined(__SSE2__)
    if (avx2)
      BlendRowAvx2(top, bottom, row.weight, columns.data(), pairs, destination_width, line);
    else
      BlendRowSse2(top, bottom, row.weight, columns.data(), pairs, destination_width, line);
#else
    for (int32_t x = 0; x < destination_width; ++x) line[x] = BlendPixel(top, bottom, row.weight, columns[x]);
#endif
  }
  return true;
}

}  // namespace graphics
