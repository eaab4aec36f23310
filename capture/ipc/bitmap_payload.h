// The wire form of a bitmap in the capture interfaces:
//   BitmapPayload {32, 5}: +8 u32 width, +12 u32 height, +16 pointer to the pixel bytes (rows one
//   after another, width x bytes per pixel each), +24 i32 kind (from version 5): 0 colour type 4
//   (bytes r, g, b, a), 1 colour type 6 (the native 32-bit type). Below version 5 the pixels are in
//   colour type 4. Received pixels are checked against the described size and converted into a
//   bitmap of the native 32-bit type that owns its own copy.
#ifndef BRONTILE_CAPTURE_IPC_BITMAP_PAYLOAD_H_
#define BRONTILE_CAPTURE_IPC_BITMAP_PAYLOAD_H_

#include <cstdint>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace capture {

using CaptureBitmap = graphics::Bitmap;

inline constexpr uint32_t kBitmapPayloadVersion = 5;

struct BitmapPixelSpan {
  uint64_t byte_count = 0;
  const void* pixels = nullptr;
};

// 0 for colour type 4, 1 for colour type 6; any other type is reported as an impossible case and
// gives 0.
int32_t BitmapKindFromColorType(const graphics::Bitmap& bitmap);
// The bytes the payload carries: the image byte size at the bitmap's row bytes, and its pixels.
BitmapPixelSpan BitmapPixelBytes(const graphics::Bitmap& bitmap);

// Writes the payload. Rows wider than width x bytes per pixel are packed first, since the reader
// takes rows to be exactly that long.
void WriteBitmapPayload(const graphics::Bitmap& bitmap, ::ipc::bindings::PayloadFragment* fragment);
// The struct at `at` into `*out` (colour type 6, premultiplied alpha). False for pixels shorter
// than the described image, a description the graphics library refuses or a failed allocation.
bool ReadBitmapPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at, graphics::Bitmap* out);

// Behind the pointer field at `field`: a null pointer reads as an empty bitmap, and an empty
// bitmap (no pixels) is written as a null pointer.
bool ReadCaptureBitmap(const ::ipc::bindings::PayloadReader& r, uint64_t field, CaptureBitmap* out);
void WriteCaptureBitmap(const CaptureBitmap& bitmap, ::ipc::bindings::Message* m, uint32_t field);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_IPC_BITMAP_PAYLOAD_H_
