#include "graphics/core/pixel_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace graphics {
namespace {

// Sizes a read accepts, with both types set (and inside their tables, so that no later step
// asks the pixel size of a colour type that does not exist).
bool DimensionsReadable(const ImageDescription& d) {
  return d.width >= 1 && d.width < kMaxReadDimension && d.height >= 1 &&
         d.height < kMaxReadDimension && d.color_type() > kUnknownColorType &&
         d.color_type() <= kLastColorType && d.alpha_type() > kUnknownAlphaType &&
         d.alpha_type() <= kLastAlphaType;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void ResetPixelView(PixelView* view) {
  view->pixels = nullptr;
  view->row_bytes = 0;
  view->info = ImageDescription();
}

void SetPixelViewColorSpace(PixelView* view, RefPtr<ColorSpace> color_space) {
  view->info.color_info.color_space = std::move(color_space);
}

bool ExtractPixelViewSubset(const PixelView& source, PixelView* result, const IntRect& subset) {
  IntRect bounds;
  if (!IntersectIntRects(subset, IntRect::FromSize(source.width(), source.height()), &bounds))
    return false;
  PixelView out;
  out.pixels = source.pixels ? source.AddressOf(bounds.left, bounds.top) : nullptr;
  out.row_bytes = source.row_bytes;
  out.info = source.info;
  out.info.width = bounds.width();
  out.info.height = bounds.height();
  *result = std::move(out);
  return true;
}

bool ClipReadRectangle(ReadRectangle* rect, int32_t source_width, int32_t source_height) {
  if (!rect->pixels || rect->info.width <= 0 || rect->info.height <= 0) return false;
  const int64_t min_row_bytes =
      int64_t{BytesPerPixelForColorType(rect->info.color_type())} * rect->info.width;
  if (min_row_bytes < (int64_t{1} << 31) && static_cast<uint64_t>(min_row_bytes) > rect->row_bytes)
    return false;
  const IntRect wanted{rect->x, rect->y, ClampToInt32(int64_t{rect->x} + rect->info.width),
                     ClampToInt32(int64_t{rect->y} + rect->info.height)};
  IntRect clipped;
  if (!IntersectIntRects(wanted, IntRect::FromSize(source_width, source_height), &clipped)) return false;
  auto* pixels = static_cast<uint8_t*>(rect->pixels);
  if (rect->x < 0)
    pixels += -int64_t{rect->x} * BytesPerPixelForColorType(rect->info.color_type());
  if (rect->y < 0) pixels += -int64_t{rect->y} * static_cast<int64_t>(rect->row_bytes);
  rect->pixels = pixels;
  rect->info.width = clipped.width();
  rect->info.height = clipped.height();
  rect->x = clipped.left;
  rect->y = clipped.top;
  return true;
}

bool ReadPixelViewPixels(const PixelView& view, const ImageDescription& dst_info, void* dst_pixels,
                         uint64_t dst_row_bytes, int32_t x, int32_t y) {
  if (!DimensionsReadable(dst_info) || !DimensionsReadable(view.info)) return false;
  if (!view.pixels) return false;
  ReadRectangle rect{dst_pixels, dst_row_bytes, dst_info, x, y};
  if (!ClipReadRectangle(&rect, view.width(), view.height())) return false;
  const void* source = view.AddressOf(rect.x, rect.y);
  ImageDescription source_info{view.info.color_info, rect.info.width, rect.info.height};
  return ConvertPixels(rect.info, rect.pixels, rect.row_bytes, source_info, source, view.row_bytes);
}

bool ErasePixelViewWithFloatColor(const PixelView& view, const FloatColor& color, const IntRect* area) {
  if (!view.pixels || view.color_type() <= kUnknownColorType || view.color_type() > kLastColorType)
    return false;
  IntRect bounds = IntRect::FromSize(view.width(), view.height());
  if (area && !IntersectIntRects(*area, bounds, &bounds)) return false;
  if (bounds.IsEmpty()) return false;
  FloatColor c = color;
  if (view.alpha_type() == kPremulAlphaType) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    c = {c.r * a, c.g * a, c.b * a, a};
  }
  const int32_t bpp = BytesPerPixelForColorType(view.color_type());
  uint8_t pixel[16];
  StorePixel(view.color_type(), c, pixel);
  for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
    auto* row = static_cast<uint8_t*>(view.AddressOf(bounds.left, y));
    for (int32_t x = bounds.left; x < bounds.right; ++x, row += bpp) std::copy_n(pixel, bpp, row);
  }
  return true;
}

bool ErasePixelViewWithColor(const PixelView& view, uint32_t argb, const IntRect* area) {
  return ErasePixelViewWithFloatColor(view, ColorFromArgb(argb), area);
}

namespace {

// Mitchell-Netravali family cubic weight of distance x with coefficients (b, c).
float CubicWeight(float x, float b, float c) {
  x = std::fabs(x);
  if (x < 1)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
            (8 * b + 24 * c)) / 6;
  return 0;
}

}  // namespace

bool ScalePixelViewPixels(const PixelView& source, const PixelView& destination,
                          const SamplingChoice& sampling) {
  if (source.width() <= 0 || source.height() <= 0 || destination.width() <= 0 ||
      destination.height() <= 0)
    return false;
  if (source.width() == destination.width() && source.height() == destination.height()) {
    return ReadPixelViewPixels(source, destination.info, destination.pixels, destination.row_bytes,
                               0, 0);
  }
  if (!source.pixels || !destination.pixels || !DimensionsReadable(source.info) ||
      !DimensionsReadable(destination.info) || source.row_bytes < MinRowBytes(source.info) ||
      destination.row_bytes < MinRowBytes(destination.info))
    return false;
  if (source.info.color_space() && destination.info.color_space() &&
      !ColorSpaceEquals(source.info.color_space(), destination.info.color_space()))
    return false;

  // Both unpremultiplied: filter the unpremultiplied values directly and only clamp them;
  // otherwise filter premultiplied colour. Source rows are converted to four floats when first
  // needed and kept in a ring of four (the most a destination row's taps span); texels are clamped
  // to the edges.
  const bool unpremul_both = source.alpha_type() == kUnpremulAlphaType &&
                             destination.alpha_type() == kUnpremulAlphaType;
  const int32_t sw = source.width();
  const int32_t sh = source.height();
  auto known_alpha = [](int32_t alpha_type) { return alpha_type == kUnknownAlphaType ? kPremulAlphaType : alpha_type; };
  const int32_t source_alpha = known_alpha(source.alpha_type());
  const int32_t texel_alpha = source_alpha == kUnpremulAlphaType && !unpremul_both ? kPremulAlphaType : source_alpha;
  const ImageDescription source_row = MakeImageDescription(sw, 1, source.color_type(), source_alpha);
  const ImageDescription texel_row = MakeImageDescription(sw, 1, kRgbaF32ColorType, texel_alpha);
  std::vector<FloatColor> rows[4];
  int32_t row_y[4] = {-1, -1, -1, -1};
  int next_row = 0;
  auto source_row_at = [&](int32_t y) -> const FloatColor* {
    for (int i = 0; i < 4; ++i)
      if (row_y[i] == y) return rows[i].data();
    std::vector<FloatColor>& row = rows[next_row];
    row.resize(static_cast<size_t>(sw));
    if (!ConvertPixels(texel_row, row.data(), static_cast<uint64_t>(sw) * sizeof(FloatColor), source_row,
                       source.AddressOf(0, y), MinRowBytes(source_row)))
      std::fill(row.begin(), row.end(), FloatColor{});
    if (source.alpha_type() == kOpaqueAlphaType)
      for (FloatColor& c : row) c.a = 1;
    row_y[next_row] = y;
    next_row = (next_row + 1) % 4;
    return row.data();
  };
  auto texel = [&](int32_t x, int32_t y) {
    return source_row_at(std::clamp(y, 0, sh - 1))[std::clamp(x, 0, sw - 1)];
  };

  const float scale_x = static_cast<float>(sw) / static_cast<float>(destination.width());
  const float scale_y = static_cast<float>(sh) / static_cast<float>(destination.height());
  // Each destination row is filtered into four floats, then stored as it stands.
  const int32_t destination_alpha = known_alpha(destination.alpha_type());
  const ImageDescription out_row = MakeImageDescription(destination.width(), 1, destination.color_type(), destination_alpha);
  const ImageDescription filtered_row = MakeImageDescription(destination.width(), 1, kRgbaF32ColorType, destination_alpha);
  std::vector<FloatColor> filtered(static_cast<size_t>(destination.width()));
  for (int32_t dy = 0; dy < destination.height(); ++dy) {
    const float sy = (static_cast<float>(dy) + 0.5f) * scale_y - 0.5f;
    for (int32_t dx = 0; dx < destination.width(); ++dx) {
      const float sx = (static_cast<float>(dx) + 0.5f) * scale_x - 0.5f;
      FloatColor c;
      if (sampling.use_cubic) {
        const int32_t x0 = static_cast<int32_t>(std::floor(sx));
        const int32_t y0 = static_cast<int32_t>(std::floor(sy));
        for (int32_t j = -1; j <= 2; ++j) {
          const float wy = CubicWeight(sy - static_cast<float>(y0 + j), sampling.cubic_b, sampling.cubic_c);
          for (int32_t i = -1; i <= 2; ++i) {
            const float w =
                wy * CubicWeight(sx - static_cast<float>(x0 + i), sampling.cubic_b, sampling.cubic_c);
            const FloatColor t = texel(x0 + i, y0 + j);
            c.r += w * t.r;
            c.g += w * t.g;
            c.b += w * t.b;
            c.a += w * t.a;
          }
        }
        c.a = std::clamp(c.a, 0.0f, 1.0f);
        const float limit = unpremul_both ? 1.0f : c.a;
        c.r = std::clamp(c.r, 0.0f, limit);
        c.g = std::clamp(c.g, 0.0f, limit);
        c.b = std::clamp(c.b, 0.0f, limit);
      } else if (sampling.filter == FilterMode::kLinear) {
        const int32_t x0 = static_cast<int32_t>(std::floor(sx));
        const int32_t y0 = static_cast<int32_t>(std::floor(sy));
        const float fx = sx - static_cast<float>(x0);
        const float fy = sy - static_cast<float>(y0);
        const FloatColor t00 = texel(x0, y0);
        const FloatColor t10 = texel(x0 + 1, y0);
        const FloatColor t01 = texel(x0, y0 + 1);
        const FloatColor t11 = texel(x0 + 1, y0 + 1);
        auto mix = [&](float a, float b, float cc, float d) {
          return (a * (1 - fx) + b * fx) * (1 - fy) + (cc * (1 - fx) + d * fx) * fy;
        };
        c = {mix(t00.r, t10.r, t01.r, t11.r), mix(t00.g, t10.g, t01.g, t11.g),
             mix(t00.b, t10.b, t01.b, t11.b), mix(t00.a, t10.a, t01.a, t11.a)};
      } else {
        c = texel(static_cast<int32_t>(std::floor(sx + 0.5f)), static_cast<int32_t>(std::floor(sy + 0.5f)));
      }
      if (destination.alpha_type() == kUnpremulAlphaType && !unpremul_both) {
        const float inv = c.a == 0 ? 0.0f : 1.0f / c.a;
        c.r *= inv;
        c.g *= inv;
        c.b *= inv;
      }
      filtered[static_cast<size_t>(dx)] = c;
    }
    ConvertPixels(out_row, destination.AddressOf(0, dy), MinRowBytes(out_row), filtered_row, filtered.data(),
                  filtered.size() * sizeof(FloatColor));
  }
  return true;
}

}  // namespace graphics
