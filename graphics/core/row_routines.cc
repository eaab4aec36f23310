/*
 * Converts rows of pixels and fills runs and rectangles with a repeated value, in several versions
 * for different processor features. Always-inlined bodies hold the plain loops; the portable,
 * SSSE3 and AVX2 functions wrap them, and the hand-vectorised ones use them for the pixels left
 * over. The functions are gathered in constant tables, the Select functions build a choice from a
 * feature word, and the functions in namespace internal copy it into the process-wide tables that
 * the Get functions return. Those tables are plain globals without locking, so they must be
 * installed before other threads read them.
 */
#include "graphics/core/row_routines.h"

#include <immintrin.h>

#include <cstring>

#include "graphics/core/pixel_format.h"

namespace graphics {
namespace {

// ---- Portable bodies, shared by every set (the other sets compile them for their processor and
// hand-vectorise what gains from it) -------------------------------------------------------------

#define ROW_BODY(name) inline __attribute__((always_inline)) void name(void* d, const void* s, int32_t n)

// All four bytes are read before any is written, so the source and destination may be the same
// row. A count of 0 or less does nothing.
ROW_BODY(SwapRedBlueBody) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 4) {
    const uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = a;
  }
}

ROW_BODY(PremultiplyBody) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 4) {
    const uint8_t a = in[3];
    const uint8_t c0 = PremultiplyByte(in[0], a), c1 = PremultiplyByte(in[1], a), c2 = PremultiplyByte(in[2], a);
    out[0] = c0;
    out[1] = c1;
    out[2] = c2;
    out[3] = a;
  }
}

// Scaling by alpha does not depend on channel order, so both steps fit in one pass: only the
// stores of c0 and c2 trade places. Bytes 10, 20, 30, 255 become 30, 20, 10, 255.
ROW_BODY(PremultiplySwapBody) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 4) {
    const uint8_t a = in[3];
    const uint8_t c0 = PremultiplyByte(in[0], a), c1 = PremultiplyByte(in[1], a), c2 = PremultiplyByte(in[2], a);
    out[0] = c2;
    out[1] = c1;
    out[2] = c0;
    out[3] = a;
  }
}

// Each pixel grows from 3 to 4 bytes, so the destination must not be the source row: writing pixel
// 0 would put 255 over the first byte of pixel 1 before it is read. kSwap is settled when the
// template is instantiated, not tested per pixel.
template <bool kSwap>
inline __attribute__((always_inline)) void RgbToXBody(void* d, const void* s, int32_t n) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 3) {
    out[0] = kSwap ? in[2] : in[0];
    out[1] = in[1];
    out[2] = kSwap ? in[0] : in[2];
    out[3] = 255;
  }
}

ROW_BODY(GrayToRgbxBody) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4) {
    out[0] = out[1] = out[2] = in[i];
    out[3] = 255;
  }
}

template <bool kPremultiply>
inline __attribute__((always_inline)) void GrayAlphaBody(void* d, const void* s, int32_t n) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 2) {
    // The three channels are equal, so one multiplication serves them all. Grey 200 with alpha 128
    // gives about 100 in each channel when premultiplying and 200 otherwise; alpha stays 128 in
    // both cases.
    const uint8_t v = kPremultiply ? PremultiplyByte(in[0], in[1]) : in[0];
    out[0] = out[1] = out[2] = v;
    out[3] = in[1];
  }
}

template <bool kSwap>
inline __attribute__((always_inline)) void InvertedCmykBody(void* d, const void* s, int32_t n) {
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  for (int32_t i = 0; i < n; ++i, out += 4, in += 4) {
    // Inverted inks: colour = (255 - ink) * (255 - black) / 255, stored already inverted.
    const uint8_t k = in[3];
    // As the inks are stored inverted, the black byte acts like an alpha: 255 leaves the colour as
    // it is and 0 makes it black. A stored 200 with black 128 gives 200 * 128 / 255, about 100.
    const uint8_t r = PremultiplyByte(in[0], k), g = PremultiplyByte(in[1], k), b = PremultiplyByte(in[2], k);
    out[0] = kSwap ? b : r;
    out[1] = g;
    out[2] = kSwap ? r : b;
    out[3] = 255;
  }
}

// ---- Portable set ---------------------------------------------------------------------------

void SwapRedBluePortable(void* d, const void* s, int32_t n) { SwapRedBlueBody(d, s, n); }
void PremultiplyPortable(void* d, const void* s, int32_t n) { PremultiplyBody(d, s, n); }
void PremultiplySwapPortable(void* d, const void* s, int32_t n) { PremultiplySwapBody(d, s, n); }
void RgbToRgbxPortable(void* d, const void* s, int32_t n) { RgbToXBody<false>(d, s, n); }
void RgbToBgrxPortable(void* d, const void* s, int32_t n) { RgbToXBody<true>(d, s, n); }
void GrayToRgbxPortable(void* d, const void* s, int32_t n) { GrayToRgbxBody(d, s, n); }
void GrayAlphaPremulPortable(void* d, const void* s, int32_t n) { GrayAlphaBody<true>(d, s, n); }
void GrayAlphaPortable(void* d, const void* s, int32_t n) { GrayAlphaBody<false>(d, s, n); }
void CmykToRgbxPortable(void* d, const void* s, int32_t n) { InvertedCmykBody<false>(d, s, n); }
void CmykToBgrxPortable(void* d, const void* s, int32_t n) { InvertedCmykBody<true>(d, s, n); }

// ---- SSSE3 set: byte shuffles for the reorderings, the rest compiled for SSSE3 -----------------

#define SSSE3 __attribute__((target("ssse3")))

SSSE3 void SwapRedBlueSsse3(void* d, const void* s, int32_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, in += 16, out += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order));
  // The pointers have advanced with the loop, so the body finishes the 0 to 3 pixels left. For n =
  // 11 the loop handles 8 and the body 3.
  SwapRedBlueBody(out, in, n - i);
}

template <bool kSwap>
SSSE3 void RgbToXSsse3(void* d, const void* s, int32_t n) {
  // Four pixels from 12 bytes per step; the 16-byte load needs 16 readable bytes, so the last
  // pixels go through the portable body.
  const __m128i order = kSwap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The shuffle writes 0 wherever its index is -1, which lets a plain OR set the fourth byte to
  // 255. On little-endian x86 the top byte of each 32-bit lane is the fourth in memory.
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  int32_t i = 0;
  // The bound is 6 although a step consumes 4 pixels: 5 pixels are 15 bytes, one short of the
  // load, while 6 are 18. For n = 9 one step runs and 5 pixels go to the body.
  for (; i + 6 <= n; i += 4, in += 12, out += 16) {
    const __m128i pixels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(pixels, alpha));
  }
  RgbToXBody<kSwap>(out, in, n - i);
}

// No intrinsics are used here: the shared body is inlined and compiled with SSSE3 allowed, so the
// compiler may use those instructions while the arithmetic stays that of the portable version.
SSSE3 void PremultiplySsse3(void* d, const void* s, int32_t n) { PremultiplyBody(d, s, n); }
SSSE3 void PremultiplySwapSsse3(void* d, const void* s, int32_t n) { PremultiplySwapBody(d, s, n); }
SSSE3 void RgbToRgbxSsse3(void* d, const void* s, int32_t n) { RgbToXSsse3<false>(d, s, n); }
SSSE3 void RgbToBgrxSsse3(void* d, const void* s, int32_t n) { RgbToXSsse3<true>(d, s, n); }
SSSE3 void GrayToRgbxSsse3(void* d, const void* s, int32_t n) { GrayToRgbxBody(d, s, n); }
SSSE3 void GrayAlphaPremulSsse3(void* d, const void* s, int32_t n) { GrayAlphaBody<true>(d, s, n); }
SSSE3 void GrayAlphaSsse3(void* d, const void* s, int32_t n) { GrayAlphaBody<false>(d, s, n); }
SSSE3 void CmykToRgbxSsse3(void* d, const void* s, int32_t n) { InvertedCmykBody<false>(d, s, n); }
SSSE3 void CmykToBgrxSsse3(void* d, const void* s, int32_t n) { InvertedCmykBody<true>(d, s, n); }

// ---- AVX2 set ------------------------------------------------------------------------------

#define AVX2 __attribute__((target("avx2,fma,f16c,bmi,bmi2")))

AVX2 void SwapRedBlueAvx2(void* d, const void* s, int32_t n) {
  // The 256-bit shuffle works within each 128-bit half and cannot move bytes across, so the
  // 16-index pattern is written twice.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
                                         4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8, in += 32, out += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), order));
  SwapRedBlueBody(out, in, n - i);
}

AVX2 void GrayToRgbxAvx2(void* d, const void* s, int32_t n) {
  // Eight grey bytes widened to 32 bits, spread over three bytes, with opaque alpha.
  const __m256i spread = _mm256_set1_epi32(0x010101);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  auto* out = static_cast<uint8_t*>(d);
  const auto* in = static_cast<const uint8_t*>(s);
  int32_t i = 0;
  // The load reads exactly 8 bytes, so unlike the RGB loop this one can run up to the last full
  // group without reading past the row.
  for (; i + 8 <= n; i += 8, in += 8, out += 32) {
    const __m256i grey = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
    // A grey of 0x40 times 0x010101 is 0x404040, and the OR makes it 0xFF404040. Even 0xFF gives
    // only 0xFFFFFF, so the product never carries into the alpha byte.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(_mm256_mullo_epi32(grey, spread), alpha));
  }
  GrayToRgbxBody(out, in, n - i);
}

AVX2 void PremultiplyAvx2(void* d, const void* s, int32_t n) { PremultiplyBody(d, s, n); }
AVX2 void PremultiplySwapAvx2(void* d, const void* s, int32_t n) { PremultiplySwapBody(d, s, n); }
AVX2 void GrayAlphaPremulAvx2(void* d, const void* s, int32_t n) { GrayAlphaBody<true>(d, s, n); }
AVX2 void GrayAlphaAvx2(void* d, const void* s, int32_t n) { GrayAlphaBody<false>(d, s, n); }
AVX2 void CmykToRgbxAvx2(void* d, const void* s, int32_t n) { InvertedCmykBody<false>(d, s, n); }
AVX2 void CmykToBgrxAvx2(void* d, const void* s, int32_t n) { InvertedCmykBody<true>(d, s, n); }

// ---- Fill routines ---------------------------------------------------------------------------

template <typename T>
inline __attribute__((always_inline)) void FillBody(T* d, T v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = v;
}

// row_bytes is the distance in bytes between row starts, so the pointer steps as bytes and is cast
// back for each row. Bytes between the end of the width and the next row keep their content.
template <typename T>
inline __attribute__((always_inline)) void FillRectBody(T* first, T v, int32_t width, uint64_t row_bytes,
                                                        int32_t height) {
  auto* row = reinterpret_cast<uint8_t*>(first);
  for (int32_t y = 0; y < height; ++y, row += row_bytes) FillBody(reinterpret_cast<T*>(row), v, width);
}

void Fill16Portable(uint16_t* d, uint16_t v, int32_t n) { FillBody(d, v, n); }
void Fill32Portable(uint32_t* d, uint32_t v, int32_t n) { FillBody(d, v, n); }
void Fill64Portable(uint64_t* d, uint64_t v, int32_t n) { FillBody(d, v, n); }
void Fill8Portable(uint8_t* d, uint8_t v, int32_t n) { FillBody(d, v, n); }
void FillRect32Portable(uint32_t* f, uint32_t v, int32_t w, uint64_t rb, int32_t h) { FillRectBody(f, v, w, rb, h); }
void FillRect16Portable(uint16_t* f, uint16_t v, int32_t w, uint64_t rb, int32_t h) { FillRectBody(f, v, w, rb, h); }

// Plain AVX is enough for the fills because they need only a broadcast value and unaligned 256-bit
// stores, not the 256-bit integer arithmetic that requires AVX2.
#define AVX __attribute__((target("avx")))

AVX void Fill32Avx(uint32_t* d, uint32_t v, int32_t n) {
  const __m256i value = _mm256_set1_epi32(static_cast<int32_t>(v));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), value);
  FillBody(d + i, v, n - i);
}
AVX void Fill16Avx(uint16_t* d, uint16_t v, int32_t n) {
  const __m256i value = _mm256_set1_epi16(static_cast<int16_t>(v));
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), value);
  FillBody(d + i, v, n - i);
}
AVX void Fill64Avx(uint64_t* d, uint64_t v, int32_t n) {
  const __m256i value = _mm256_set1_epi64x(static_cast<int64_t>(v));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), value);
  FillBody(d + i, v, n - i);
}
AVX void Fill8Avx(uint8_t* d, uint8_t v, int32_t n) {
  const __m256i value = _mm256_set1_epi8(static_cast<char>(v));
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), value);
  FillBody(d + i, v, n - i);
}
AVX void FillRect32Avx(uint32_t* f, uint32_t v, int32_t w, uint64_t rb, int32_t h) {
  auto* row = reinterpret_cast<uint8_t*>(f);
  for (int32_t y = 0; y < h; ++y, row += rb) Fill32Avx(reinterpret_cast<uint32_t*>(row), v, w);
}
AVX void FillRect16Avx(uint16_t* f, uint16_t v, int32_t w, uint64_t rb, int32_t h) {
  auto* row = reinterpret_cast<uint8_t*>(f);
  for (int32_t y = 0; y < h; ++y, row += rb) Fill16Avx(reinterpret_cast<uint16_t*>(row), v, w);
}

// Runs shorter than this many bytes go to the fallback routines: the string stores pay a start-up
// cost.
constexpr int64_t kErmsMinimumBytes = 128;

// What the ERMS routines use for short runs: the portable routines until start-up.
FillRoutineTable& FallbackFills();

// 31 values are 124 bytes and go to the fallback; 32 are 128 and use the string store. A negative
// count also takes the fallback, whose loops then do nothing, so the cast to an unsigned count
// never sees one.
void Fill32Erms(uint32_t* d, uint32_t v, int32_t n) {
  if (static_cast<int64_t>(n) * 4 < kErmsMinimumBytes) return FallbackFills().fill32(d, v, n);
  uint64_t count = static_cast<uint64_t>(n);
  // The instruction advances the destination register and counts the count register down to 0, so
  // both are read-write operands. The memory clobber tells the compiler that stored data has
  // changed.
  asm volatile("rep stosl" : "+D"(d), "+c"(count) : "a"(v) : "memory");
}
void Fill16Erms(uint16_t* d, uint16_t v, int32_t n) {
  if (static_cast<int64_t>(n) * 2 < kErmsMinimumBytes) return FallbackFills().fill16(d, v, n);
  uint64_t count = static_cast<uint64_t>(n);
  asm volatile("rep stosw" : "+D"(d), "+c"(count) : "a"(v) : "memory");
}
void Fill64Erms(uint64_t* d, uint64_t v, int32_t n) {
  if (static_cast<int64_t>(n) * 8 < kErmsMinimumBytes) return FallbackFills().fill64(d, v, n);
  uint64_t count = static_cast<uint64_t>(n);
  asm volatile("rep stosq" : "+D"(d), "+c"(count) : "a"(v) : "memory");
}
void Fill8Erms(uint8_t* d, uint8_t v, int32_t n) {
  if (n < kErmsMinimumBytes) return FallbackFills().fill8(d, v, n);
  uint64_t count = static_cast<uint64_t>(n);
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(v) : "memory");
}
// The choice between string store and fallback is made for each row from its width alone, so a
// tall rectangle 10 pixels wide goes through the fallback on every row.
void FillRect32Erms(uint32_t* f, uint32_t v, int32_t w, uint64_t rb, int32_t h) {
  auto* row = reinterpret_cast<uint8_t*>(f);
  for (int32_t y = 0; y < h; ++y, row += rb) Fill32Erms(reinterpret_cast<uint32_t*>(row), v, w);
}
void FillRect16Erms(uint16_t* f, uint16_t v, int32_t w, uint64_t rb, int32_t h) {
  auto* row = reinterpret_cast<uint8_t*>(f);
  for (int32_t y = 0; y < h; ++y, row += rb) Fill16Erms(reinterpret_cast<uint16_t*>(row), v, w);
}

// The order must match RowRoutineIndex: functions are picked by position and all share one type,
// so the compiler cannot catch two entries that trade places.
constexpr RowRoutineTable kPortableRows = {{SwapRedBluePortable, PremultiplyPortable, PremultiplySwapPortable,
                                            RgbToRgbxPortable, RgbToBgrxPortable, GrayToRgbxPortable,
                                            GrayAlphaPremulPortable, GrayAlphaPortable, CmykToRgbxPortable,
                                            CmykToBgrxPortable}};
constexpr RowRoutineTable kSsse3Rows = {{SwapRedBlueSsse3, PremultiplySsse3, PremultiplySwapSsse3, RgbToRgbxSsse3,
                                         RgbToBgrxSsse3, GrayToRgbxSsse3, GrayAlphaPremulSsse3, GrayAlphaSsse3,
                                         CmykToRgbxSsse3, CmykToBgrxSsse3}};
// Entries 3 and 4 have no AVX2 versions of their own: the SSSE3 ones serve there too.
constexpr RowRoutineTable kAvx2Rows = {{SwapRedBlueAvx2, PremultiplyAvx2, PremultiplySwapAvx2, RgbToRgbxSsse3,
                                        RgbToBgrxSsse3, GrayToRgbxAvx2, GrayAlphaPremulAvx2, GrayAlphaAvx2,
                                        CmykToRgbxAvx2, CmykToBgrxAvx2}};
constexpr FillRoutineTable kPortableFills = {Fill16Portable, Fill32Portable, Fill64Portable,
                                             Fill8Portable,  FillRect32Portable, FillRect16Portable};
constexpr FillRoutineTable kAvxFills = {Fill16Avx, Fill32Avx, Fill64Avx, Fill8Avx, FillRect32Avx, FillRect16Avx};
constexpr FillRoutineTable kErmsFills = {Fill16Erms, Fill32Erms, Fill64Erms, Fill8Erms, FillRect32Erms, FillRect16Erms};

// These start from constants, so the tables already hold working portable routines before any
// installation.
RowRoutineTable g_rows = kPortableRows;
FillRoutineTable g_fills = kPortableFills;
FillRoutineTable g_fill_fallback = kPortableFills;

FillRoutineTable& FallbackFills() { return g_fill_fallback; }

}  // namespace

const RowRoutineTable& PortableRowRoutines() { return kPortableRows; }
const RowRoutineTable& Ssse3RowRoutines() { return kSsse3Rows; }
const RowRoutineTable& Avx2RowRoutines() { return kAvx2Rows; }

void InstallSsse3RowRoutines(RowRoutineTable* table) { *table = kSsse3Rows; }

void InstallAvx2RowRoutines(RowRoutineTable* table) {
  // Entries 3 and 4 are left as found. If the feature word lacks bit 3 they therefore stay
  // portable instead of receiving the SSSE3 functions that kAvx2Rows lists there.
  for (int32_t i : {0, 1, 2, 5, 6, 7, 8, 9}) table->routines[i] = kAvx2Rows.routines[i];
}

RowRoutineTable SelectRowRoutines(uint32_t features) {
  RowRoutineTable table = kPortableRows;
  if (features & (1u << 3)) InstallSsse3RowRoutines(&table);
  // All five bits must be set, as the AVX2 functions are compiled for several extensions at once.
  // 0xF88 gives the SSSE3 set with AVX2 over it; 0x888 has only two of the five and stays with
  // SSSE3.
  if ((features & 0xF80u) == 0xF80u) InstallAvx2RowRoutines(&table);
  return table;
}

const RowRoutineTable& GetRowRoutines() { return g_rows; }

const FillRoutineTable& PortableFillRoutines() { return kPortableFills; }
const FillRoutineTable& AvxFillRoutines() { return kAvxFills; }
const FillRoutineTable& ErmsFillRoutines() { return kErmsFills; }

FillRoutineSelection SelectFillRoutines(uint32_t features) {
  FillRoutineSelection selection{kPortableFills, kPortableFills};
  if (features & (1u << 6)) selection.table = kAvxFills;
  if (features & (1u << 20)) {
    // This copy must come before the ERMS table replaces selection.table: with ERMS routines as
    // the fallback, a short run would call itself without end. Features 0x100040 give ERMS over
    // AVX, 0x100000 ERMS over portable.
    selection.fallback = selection.table;
    selection.table = kErmsFills;
  }
  return selection;
}

const FillRoutineTable& GetFillRoutines() { return g_fills; }
const FillRoutineTable& GetFallbackFillRoutines() { return g_fill_fallback; }

namespace internal {

void InstallRowRoutines(const RowRoutineTable& table) { g_rows = table; }

void InstallFillRoutines(const FillRoutineSelection& selection) {
  g_fill_fallback = selection.fallback;
  g_fills = selection.table;
}

}  // namespace internal

}  // namespace graphics
