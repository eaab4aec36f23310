#include "capture/ipc/bitmap_payload.h"

#include <cstring>
#include <vector>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace capture {

namespace wire = ::ipc::bindings;

namespace {

// Bytes per pixel x width, 0 when the product reaches 2^31.
uint64_t PackedRowBytes(int32_t color_type, int64_t width) {
  const int64_t bytes = int64_t{graphics::BytesPerPixelForColorType(color_type)} * width;
  return bytes < 0 || bytes >= (int64_t{1} << 31) ? 0 : static_cast<uint64_t>(bytes);
}

}  // namespace

int32_t BitmapKindFromColorType(const graphics::Bitmap& bitmap) {
  switch (bitmap.color_type()) {
    case graphics::kRgba8888ColorType:
      return 0;
    case graphics::kBgra8888ColorType:
      return 1;
    default:
      base::ReportNotReached();
      return 0;
  }
}

BitmapPixelSpan BitmapPixelBytes(const graphics::Bitmap& bitmap) {
  return {graphics::ComputeImageByteSize(bitmap.info(), bitmap.row_bytes()), bitmap.pixels()};
}

void WriteBitmapPayload(const graphics::Bitmap& bitmap, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 32);
  std::memcpy(m->data() + at + 4, &kBitmapPayloadVersion, 4);
  fragment->offset = at;
  const uint32_t width = static_cast<uint32_t>(bitmap.width());
  const uint32_t height = static_cast<uint32_t>(bitmap.height());
  std::memcpy(m->data() + at + 8, &width, 4);
  std::memcpy(m->data() + at + 12, &height, 4);
  const int32_t kind = BitmapKindFromColorType(bitmap);
  std::memcpy(m->data() + at + 24, &kind, 4);

  const uint64_t packed = PackedRowBytes(bitmap.color_type(), bitmap.width());
  std::vector<uint8_t> rows;
  BitmapPixelSpan span = BitmapPixelBytes(bitmap);
  if (span.pixels == nullptr || span.byte_count == graphics::kInvalidByteSize) span = {};
  if (span.pixels && bitmap.row_bytes() != packed && packed != 0) {
    rows.resize(packed * bitmap.height());
    for (int32_t y = 0; y < bitmap.height(); ++y)
      std::memcpy(rows.data() + packed * y, static_cast<const uint8_t*>(span.pixels) + bitmap.row_bytes() * y,
                  packed);
    span = {rows.size(), rows.data()};
  }
  const uint32_t array = wire::AllocateElementArray(m, span.byte_count, 1);
  if (span.byte_count) std::memcpy(m->data() + array + 8, span.pixels, span.byte_count);
  wire::LinkOffset(m, at + 16, array);
}

bool ReadBitmapPayload(const wire::PayloadReader& r, uint64_t at, graphics::Bitmap* out) {
  graphics::ResetBitmap(out);
  if (!r.Has(at, 8)) return false;
  const uint32_t version = r.Get<uint32_t>(at + 4);
  if (!r.Struct(at, version >= kBitmapPayloadVersion ? 32 : 24)) return false;
  const int32_t width = static_cast<int32_t>(r.Get<uint32_t>(at + 8));
  const int32_t height = static_cast<int32_t>(r.Get<uint32_t>(at + 12));
  const int32_t color_type = version >= kBitmapPayloadVersion && r.Get<int32_t>(at + 24) == 1
                                 ? graphics::kBgra8888ColorType
                                 : graphics::kRgba8888ColorType;
  const graphics::ImageDescription source_info =
      graphics::MakeImageDescription(width, height, color_type, graphics::kPremulAlphaType);
  const uint64_t source_row_bytes = PackedRowBytes(color_type, width);
  const uint64_t required = graphics::ComputeImageByteSize(source_info, source_row_bytes);

  uint64_t pixels_at = 0;
  uint32_t count = 0;
  if (!r.Target(at + 16, &pixels_at) || pixels_at == 0 || !r.Array(pixels_at, 1, &count)) return false;
  if (count < required) return false;

  graphics::Bitmap source;
  // The message's bytes are only read through the wrapped bitmap; nothing writes them.
  if (!graphics::InstallBitmapPixels(&source, source_info, r.message()->data() + pixels_at + 8, source_row_bytes,
                                     nullptr, nullptr))
    return false;
  graphics::ImageDescription target_info = source_info;
  target_info.color_info.color_type = graphics::kBgra8888ColorType;
  const uint64_t target_row_bytes = PackedRowBytes(graphics::kBgra8888ColorType, width);
  const bool ok = graphics::TryAllocBitmapPixels(out, target_info, target_row_bytes) &&
                  graphics::ReadBitmapPixels(source, out->info(), out->pixels(), out->row_bytes(), 0, 0);
  if (!ok) graphics::ResetBitmap(out);
  return ok;
}

bool ReadCaptureBitmap(const wire::PayloadReader& r, uint64_t field, CaptureBitmap* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) {
    graphics::ResetBitmap(out);
    return true;
  }
  return ReadBitmapPayload(r, t, out);
}

void WriteCaptureBitmap(const CaptureBitmap& bitmap, wire::Message* m, uint32_t field) {
  if (bitmap.pixels() == nullptr) return;
  wire::PayloadFragment f{m};
  WriteBitmapPayload(bitmap, &f);
  wire::LinkPointer(m, field, f);
}

}  // namespace capture
