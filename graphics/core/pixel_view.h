// PixelView: a non-owning description of pixels in memory {pixels, row bytes, description}, and
// the operations that read pixels out of views, erase and scale them.
#ifndef BRONTILE_GRAPHICS_CORE_PIXEL_VIEW_H_
#define BRONTILE_GRAPHICS_CORE_PIXEL_VIEW_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_format.h"
#include "graphics/core/sampling_choice.h"

namespace graphics {

// A value; copying copies the description (a new reference on its colour space).
struct PixelView {
  void* pixels = nullptr;
  uint64_t row_bytes = 0;
  ImageDescription info;

  int32_t width() const { return info.width; }
  int32_t height() const { return info.height; }
  int32_t color_type() const { return info.color_type(); }
  int32_t alpha_type() const { return info.alpha_type(); }
  // The address of pixel (x, y); the view must have pixels and a known colour type.
  void* AddressOf(int32_t x, int32_t y) const {
    return static_cast<uint8_t*>(pixels) + static_cast<int64_t>(y) * static_cast<int64_t>(row_bytes) +
           static_cast<int64_t>(x) * BytesPerPixelForColorType(info.color_type());
  }
};

// The working record of a pixel read: (x, y) is the source position that lands on the
// destination's first pixel.
struct ReadRectangle {
  void* pixels = nullptr;
  uint64_t row_bytes = 0;
  ImageDescription info;
  int32_t x = 0;
  int32_t y = 0;
};

// The largest width or height a pixel read accepts is one less than this.
inline constexpr int32_t kMaxReadDimension = 1 << 29;

void ResetPixelView(PixelView* view);
void SetPixelViewColorSpace(PixelView* view, RefPtr<ColorSpace> color_space);

// The part of `source` inside `subset`; false (and `result` untouched) when that is empty.
bool ExtractPixelViewSubset(const PixelView& source, PixelView* result, const IntRect& subset);

// Reads the rectangle of the view whose top-left is (x, y) into the destination, converting the
// format. Parts outside the view are not written.
bool ReadPixelViewPixels(const PixelView& view, const ImageDescription& dst_info, void* dst_pixels,
                         uint64_t dst_row_bytes, int32_t x, int32_t y);

// Clips a read against a source of the given size, advancing the destination past the parts that
// fall outside. False when nothing remains.
bool ClipReadRectangle(ReadRectangle* rect, int32_t source_width, int32_t source_height);

// Fills `area` (the whole view when null) of the view with one colour, given unpremultiplied; it
// is premultiplied for a premultiplied view. False when the view has no pixels, an unknown type
// or the area misses the view.
bool ErasePixelViewWithFloatColor(const PixelView& view, const FloatColor& color, const IntRect* area);
// The same with a 32-bit ARGB colour.
bool ErasePixelViewWithColor(const PixelView& view, uint32_t argb, const IntRect* area);

// Scales the source into the destination, sampled as given with clamped edges, replacing the
// destination's pixels. Equal sizes are a plain read.
bool ScalePixelViewPixels(const PixelView& source, const PixelView& destination,
                          const SamplingChoice& sampling);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PIXEL_VIEW_H_
