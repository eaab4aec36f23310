/*
 * Answers layout and size questions about pixel buffer formats from one constant table indexed by
 * format code. Two lookup helpers guard that table, and the size functions build on each other: a
 * row is padded to its alignment, a plane multiplies the row by its subsampled rows, and a buffer
 * adds up its planes. The Checked forms report failure in their result, while the plain row and
 * buffer forms turn it into 0. A second constant table translates between wire values and format
 * codes in both directions. No state is kept between calls.
 */
#include "gpu/ipc/buffer_formats.h"

#include <limits>

#include "base/logging.h"

namespace gpu::ipc {
namespace {

struct PlaneInfo {
  uint8_t subsampling;  // divides width and height
  uint8_t bytes_per_pixel;
  // Must be a power of two and not 0, because the row padding uses it as a bit mask.
  uint8_t alignment;
};

struct FormatInfo {
  const char* name;
  // Entries of the plane array from this index on are zero-filled, so their subsampling of 0 must
  // not be used as a divisor.
  uint8_t planes;
  PlaneInfo plane[3];
};

// Single-plane formats keep factor 1; their alignment is 4 (8 for the half-float format).
constexpr FormatInfo kFormats[kPixelBufferFormatCount] = {
    {"R8", 1, {{1, 1, 4}}},
    {"R16", 1, {{1, 2, 4}}},
    {"RG88", 1, {{1, 2, 4}}},
    {"BGR565", 1, {{1, 2, 4}}},
    {"RGBA4444", 1, {{1, 2, 4}}},
    {"RGBA5551", 1, {{1, 2, 4}}},
    {"RGBX8888", 1, {{1, 4, 4}}},
    {"RGBA8888", 1, {{1, 4, 4}}},
    {"BGRX8888", 1, {{1, 4, 4}}},
    {"BGRA8888", 1, {{1, 4, 4}}},
    {"RGBA1010102", 1, {{1, 4, 4}}},
    {"BGRA1010102", 1, {{1, 4, 4}}},
    {"RGBAHalfFloat", 1, {{1, 8, 8}}},
    {"YVU420", 3, {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}}},
    {"YUV420Biplanar", 2, {{1, 1, 1}, {2, 2, 2}}},
    {"YUVA420Triplanar", 3, {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}}},
    {"P010", 2, {{1, 2, 2}, {2, 4, 4}}},
};

// Wire value -> code. The wire lists the 8888 formats alpha first and the two biplanar 4:2:0
// formats before the three-plane one.
constexpr uint8_t kWireToCode[kPixelBufferFormatCount] = {0, 1, 2, 3, 4, 5, 7, 6, 9,
                                                          8, 10, 11, 12, 14, 16, 15, 13};

const FormatInfo* Lookup(uint32_t code) {
  if (code >= kPixelBufferFormatCount) {
    base::ReportNotReached();
    return nullptr;
  }
  return &kFormats[code];
}

const PlaneInfo* LookupPlane(uint32_t code, uint32_t plane) {
  const FormatInfo* info = Lookup(code);
  if (info == nullptr) return nullptr;
  // Without this test a second plane of R8 would return a zero-filled entry instead of a failure.
  if (plane >= info->planes) {
    base::ReportNotReached();
    return nullptr;
  }
  return &info->plane[plane];
}

}  // namespace

const char* PixelBufferFormatName(uint32_t code) {
  return code < kPixelBufferFormatCount ? kFormats[code].name : "unknown";
}

uint32_t FormatPlaneCount(uint32_t code) {
  const FormatInfo* info = Lookup(code);
  return info == nullptr ? 0 : info->planes;
}

uint32_t FormatRowAlignment(uint32_t code, uint32_t plane) {
  const PlaneInfo* info = LookupPlane(code, plane);
  return info == nullptr ? 0 : info->alignment;
}

uint32_t FormatPlaneSubsampling(uint32_t code, uint32_t plane) {
  const PlaneInfo* info = LookupPlane(code, plane);
  return info == nullptr ? 0 : info->subsampling;
}

// Rounds the width up to whole samples, multiplies by the bytes per pixel, then pads. R8 at width
// 5 gives 5 bytes, padded to 8. YUV420Biplanar plane 1 at width 5 gives (5 + 1) / 2 = 3 samples, 6
// bytes, already a multiple of 2.
bool FormatRowBytesChecked(int32_t width, uint32_t code, uint32_t plane, uint64_t* out) {
  CHECK_GE(width, 0) << "negative buffer width";
  const PlaneInfo* info = LookupPlane(code, plane);
  if (info == nullptr || info->subsampling == 0) return false;
  // Every intermediate fits in 64 bits (width < 2^31, bytes per pixel <= 8), but the checks stay
  // on the 64-bit arithmetic so a wider size type would keep them.
  uint64_t widened;
  if (__builtin_add_overflow(static_cast<uint64_t>(width), info->subsampling - 1u, &widened)) {
    return false;
  }
  const uint64_t subsampled = widened / info->subsampling;
  uint64_t row;
  if (__builtin_mul_overflow(subsampled, static_cast<uint64_t>(info->bytes_per_pixel), &row)) {
    return false;
  }
  // Adding alignment - 1 and clearing the low bits rounds up to the next multiple; a row that is
  // already aligned keeps its size.
  const uint64_t alignment = info->alignment;
  uint64_t padded;
  if (__builtin_add_overflow(row, alignment - 1, &padded)) return false;
  *out = padded & ~(alignment - 1);
  return true;
}

uint64_t FormatRowBytes(int32_t width, uint32_t code, uint32_t plane) {
  uint64_t bytes = 0;
  return FormatRowBytesChecked(width, code, plane, &bytes) ? bytes : 0;
}

bool FormatPlaneBytesChecked(BufferSize size, uint32_t code, uint32_t plane, uint64_t* out) {
  CHECK_GE(size.width, 0) << "negative buffer width";
  CHECK_GE(size.height, 0) << "negative buffer height";
  uint64_t row;
  if (!FormatRowBytesChecked(size.width, code, plane, &row)) return false;
  // Indexing the table directly is allowed here because the row computation has just succeeded,
  // which proves that code and plane are in range and that the factor is not 0.
  const uint64_t factor = kFormats[code].plane[plane].subsampling;
  // Rounds up so that an odd last line keeps its chroma row: height 5 with factor 2 gives 3 rows.
  const uint64_t rows = (static_cast<uint64_t>(size.height) + factor - 1) / factor;
  return !__builtin_mul_overflow(row, rows, out);
}

bool FormatBufferBytesChecked(BufferSize size, uint32_t code, uint64_t* out) {
  const uint32_t planes = FormatPlaneCount(code);
  // An unknown code has no planes; it is a failure, not an empty buffer.
  if (planes == 0) return false;
  uint64_t total = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    // Collected in locals so that the caller's value changes only once all planes have succeeded.
    // A 4 by 4 YVU420 buffer adds 16 + 4 + 4 = 24.
    uint64_t bytes;
    if (!FormatPlaneBytesChecked(size, code, plane, &bytes)) return false;
    if (__builtin_add_overflow(total, bytes, &total)) return false;
  }
  *out = total;
  return true;
}

uint64_t FormatBufferBytes(BufferSize size, uint32_t code) {
  uint64_t bytes = 0;
  return FormatBufferBytesChecked(size, code, &bytes) ? bytes : 0;
}

uint64_t FormatPlaneBytesSum(BufferSize size, uint32_t code, uint32_t plane_count) {
  if (code <= static_cast<uint32_t>(PixelBufferFormat::kRGBAHalfFloat)) return 0;
  uint64_t total = 0;
  for (uint32_t plane = 0; plane < plane_count; ++plane) {
    uint64_t bytes = 0;
    if (FormatPlaneBytesChecked(size, code, plane, &bytes)) total += bytes;
  }
  return total;
}

// The range test comes before the table access. Wire 6 gives code 7, and wire 13 gives code 14.
bool ReadFormatCode(int32_t wire, PixelBufferFormat* out) {
  if (wire < 0 || wire >= kPixelBufferFormatCount) {
    base::ReportNotReached();
    return false;
  }
  *out = static_cast<PixelBufferFormat>(kWireToCode[wire]);
  return true;
}

// Searches the reading table for the code, so both directions share one table and cannot drift
// apart: code 13 is found at wire 16. The fallback 0 is also the wire value of kR8.
int32_t FormatCodeToWire(PixelBufferFormat code) {
  for (int32_t wire = 0; wire < kPixelBufferFormatCount; ++wire) {
    if (kWireToCode[wire] == static_cast<uint8_t>(code)) return wire;
  }
  base::ReportNotReached();
  return 0;
}

bool ReadFormatCodeList(const int32_t* values, uint32_t count,
                        std::vector<PixelBufferFormat>* out) {
  // A vector that already has the right length is reused, and its elements are overwritten in
  // place.
  if (out->size() != count) *out = std::vector<PixelBufferFormat>(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadFormatCode(values[i], &(*out)[i])) return false;
  }
  return true;
}

}  // namespace gpu::ipc
