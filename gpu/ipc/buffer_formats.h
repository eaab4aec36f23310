// Pixel buffer formats of shared GPU buffers: plane counts, row alignment and the overflow-checked
// byte counts of a row, a plane and a whole buffer, and the reader of received format codes.
#ifndef BRONTILE_GPU_IPC_BUFFER_FORMATS_H_
#define BRONTILE_GPU_IPC_BUFFER_FORMATS_H_

#include <cstdint>
#include <vector>

namespace gpu::ipc {

// An 8-bit code from 0 to 16. Codes 0 to 12 have one plane, 13 to 16 two or three.
enum class PixelBufferFormat : uint8_t {
  kR8 = 0,
  kR16 = 1,
  kRG88 = 2,
  kBGR565 = 3,
  kRGBA4444 = 4,
  kRGBA5551 = 5,
  kRGBX8888 = 6,
  kRGBA8888 = 7,
  kBGRX8888 = 8,
  kBGRA8888 = 9,
  kRGBA1010102 = 10,
  kBGRA1010102 = 11,
  kRGBAHalfFloat = 12,
  kYVU420 = 13,             // Y, V, U planes; chroma halved both ways (yuv420p with V first)
  kYUV420Biplanar = 14,     // Y plane, interleaved UV plane (nv12)
  kYUVA420Triplanar = 15,   // Y, interleaved UV, full-size alpha
  kP010 = 16,               // 16-bit samples, Y plane and interleaved UV plane (p010le)
};
inline constexpr int kPixelBufferFormatCount = 17;

// A width and height pair as buffers are requested.
struct BufferSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Name of a format ("R8", "YUV420Biplanar"); "unknown" outside the table.
const char* PixelBufferFormatName(uint32_t code);

// 1 for codes 0 to 12, 2 or 3 for 13 to 16, 0 (reported as impossible) for any other code.
uint32_t FormatPlaneCount(uint32_t code);
// 4 for codes 0 to 11, 8 for 12, 1 for 13, per plane for 14 to 16; 0 outside the table.
uint32_t FormatRowAlignment(uint32_t code, uint32_t plane);

// The factor that divides the width and height of `plane` (1 or 2); 0 outside the table.
uint32_t FormatPlaneSubsampling(uint32_t code, uint32_t plane);

// Bytes of one row of `plane`, rounded up to the row alignment. False on overflow, an unknown
// code or plane. A negative width ends the process.
bool FormatRowBytesChecked(int32_t width, uint32_t code, uint32_t plane, uint64_t* out);
uint64_t FormatRowBytes(int32_t width, uint32_t code, uint32_t plane);

// Bytes of one plane: row bytes times its (subsampled) rows. A negative width or height ends the
// process.
bool FormatPlaneBytesChecked(BufferSize size, uint32_t code, uint32_t plane, uint64_t* out);

// Sum of every plane in plane order: 0 (unchecked) or false with `out` untouched (checked) when a
// plane fails, the sum overflows or the code is unknown.
uint64_t FormatBufferBytes(BufferSize size, uint32_t code);
bool FormatBufferBytesChecked(BufferSize size, uint32_t code, uint64_t* out);

// Sum of the first `plane_count` planes of a multi-planar format, a failing plane adding 0; 0 for
// single-plane codes.
uint64_t FormatPlaneBytesSum(BufferSize size, uint32_t code, uint32_t plane_count);

// The wire carries formats through a fixed one-to-one table of its own; 11 stays 11.
bool ReadFormatCode(int32_t wire, PixelBufferFormat* out);
int32_t FormatCodeToWire(PixelBufferFormat code);
// Replaces `out` by a vector of the array's count when the lengths differ, then converts each
// element; the first value outside the table fails the read (earlier elements stay converted).
bool ReadFormatCodeList(const int32_t* values, uint32_t count, std::vector<PixelBufferFormat>* out);

}  // namespace gpu::ipc

#endif  // BRONTILE_GPU_IPC_BUFFER_FORMATS_H_
