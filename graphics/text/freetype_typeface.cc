/*
 * Opens font faces through a FreeType library bound at run time and turns their glyphs into
 * outlines, colour layers, bitmaps, advances and metrics at 1 em. The typeface owns the face and
 * answers in em units. The scaler it creates applies text size, matrix and sub-pixel shift to
 * those answers, then fills the results into glyph images. For a colour glyph the scaler first
 * settles the bounds and mask format, and the image step relies on both. Opening and closing faces
 * is serialised by one process-wide lock, while glyph loading uses a lock in each typeface,
 * because FreeType keeps the loaded glyph and the selected size inside the face.
 */
#include "graphics/text/freetype_typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/native_library.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/text/glyph_scaler.h"
#include "graphics/text/typeface.h"
#include "platform/fonts/system_fonts.h"

namespace graphics {
namespace {

constexpr char kFreeTypeLibrary[] = "libfreetype.so.6";

// The decltype operands are never evaluated, so the pointer types follow the FreeType headers
// without the program linking to the library.
struct FreeTypeFunctions {
  decltype(&::FT_Init_FreeType) init;
  decltype(&::FT_New_Face) new_face;
  decltype(&::FT_New_Memory_Face) new_memory_face;
  decltype(&::FT_Done_Face) done_face;
  decltype(&::FT_Load_Glyph) load_glyph;
  decltype(&::FT_Outline_Decompose) outline_decompose;
  decltype(&::FT_Get_Char_Index) get_char_index;
  decltype(&::FT_Select_Size) select_size;
  decltype(&::FT_Get_Color_Glyph_Layer) get_color_glyph_layer;
  decltype(&::FT_Palette_Data_Get) palette_data_get;
  decltype(&::FT_Palette_Select) palette_select;
};

// The lock covers opening and closing faces on the shared library object; work inside one face is
// guarded by that typeface's own lock.
struct FreeType {
  const FreeTypeFunctions* f = nullptr;
  FT_Library library = nullptr;
  std::mutex lock;  // faces are made and destroyed one at a time
};

// Loaded once, kept for the rest of the process; null when FreeType is unavailable.
FreeType* GetFreeType() {
  // A function-local static is initialised once even when threads race here, and a failed load is
  // remembered too: later calls return the same null without trying again.
  static FreeType* const freetype = [] () -> FreeType* {
    const FreeTypeFunctions* f = base::LoadNativeLibraryTable<FreeTypeFunctions>(
        kFreeTypeLibrary, "Text is unavailable", [](FreeTypeFunctions& t, auto bind) {
          bind(t.init, "FT_Init_FreeType");
          bind(t.new_face, "FT_New_Face");
          bind(t.new_memory_face, "FT_New_Memory_Face");
          bind(t.done_face, "FT_Done_Face");
          bind(t.load_glyph, "FT_Load_Glyph");
          bind(t.outline_decompose, "FT_Outline_Decompose");
          bind(t.get_char_index, "FT_Get_Char_Index");
          bind(t.select_size, "FT_Select_Size");
          bind(t.get_color_glyph_layer, "FT_Get_Color_Glyph_Layer");
          bind(t.palette_data_get, "FT_Palette_Data_Get");
          bind(t.palette_select, "FT_Palette_Select");
        });
    if (!f) return nullptr;
    auto* made = new FreeType();
    made->f = f;
    // FreeType reports success as zero. On failure the half-made object is dropped, so a caller
    // that sees a non-null result can rely on both the table and the library handle.
    if (f->init(&made->library) != 0) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return freetype;
}

// Only the bold and italic flags are consulted, so every face reports a weight of 400 or 700,
// whatever finer weight its design has.
FontStyle FaceStyle(FT_Face face) {
  FontStyle style;
  style.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  style.slant = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
  return style;
}

// State handed through FT_Outline_Decompose to the four callbacks below. At() scales font units to
// ems and flips y, since FreeType's y points up and the paths' y points down: with 1000 units per
// em, (500, 700) becomes (0.5, -0.7).
struct OutlineSink {
  VectorPath* path;
  float scale;
  bool open = false;
  Point At(const FT_Vector* v) const { return {v->x * scale, -v->y * scale}; }
};

// FreeType signals the start of a contour but not its end, so each new contour closes the one
// before it, and GetUnitOutline closes the last. As in the other callbacks, returning 0 tells
// FreeType to go on; any other value would abort the decomposition.
int MoveTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink->open) sink->path->Close();
  sink->path->MoveTo(sink->At(to));
  sink->open = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->LineTo(sink->At(to));
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->QuadTo(sink->At(control), sink->At(to));
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->CubicTo(sink->At(c1), sink->At(c2), sink->At(to));
  return 0;
}

// A glyph of colour layers: each layer's outline (at the text size, glyph space) filled with its
// colour, or with the text's colour.
class LayeredGlyphDrawable final : public GlyphDrawable {
 public:
  struct Layer {
    VectorPath path;
    uint32_t argb = 0;
    bool foreground = false;
  };
  // Works on a copy of the paint for each layer, so one layer's colour does not leak into the
  // next. Style and path effect are overridden because layers are plain fills; a foreground layer
  // keeps the paint's own shader and colour.
  void Draw(DrawingCanvas* canvas, const Paint& paint) const override {
    for (const Layer& layer : layers) {
      Paint fill = paint;
      SetPaintStyle(&fill, kFillStyle);
      SetPaintPathEffect(&fill, nullptr);
      if (!layer.foreground) {
        const float alpha = paint.color[3];
        SetPaintShader(&fill, nullptr);
        SetPaintColor(&fill, layer.argb);
        // Must follow SetPaintColor, because fill.color[3] is by then the layer's own alpha. The
        // two multiply: a layer at 0.5 under a paint at 0.5 is drawn at 0.25.
        SetPaintAlpha(&fill, fill.color[3] * alpha);
      }
      DrawCanvasPath(canvas, layer.path, fill);
    }
  }
  size_t ApproximateBytes() const override {
    size_t bytes = sizeof(*this);
    for (const Layer& layer : layers) bytes += sizeof(Layer) + PathApproximateBytesUsed(layer.path);
    return bytes;
  }
  std::vector<Layer> layers;
};

// Serves three kinds of glyph: colour bitmaps, colour layers and plain outlines.
// GenerateColorGlyph tells them apart and marks the first two with kMaskArgb32; GenerateImage then
// branches on that mark.
class FreeTypeGlyphScaler final : public GlyphScaler {
 public:
  FreeTypeGlyphScaler(RefPtr<Typeface> typeface, const GlyphEffects& effects, const GlyphDescriptor& descriptor)
      : GlyphScaler(std::move(typeface), effects, descriptor) {
    GetGlyphLocalMatrix(record(), &local_);
  }
  // The downcast holds because CreateScaler, which constructs this class, passes a
  // FreeTypeTypeface.
  const FreeTypeTypeface& face() const { return static_cast<const FreeTypeTypeface&>(typeface()); }

  // Colour bitmaps: the image's rect at the bitmap size, scaled to 1 em, through the glyph matrix
  // and the sub-pixel shift.
  bool GenerateColorGlyph(GlyphRecord* glyph) override {
    // A true result claims the glyph as a colour glyph even if it turns out empty; false, which
    // comes only from the layered path, leaves it to be handled as an ordinary outline.
    if (!face().has_color_bitmaps()) return GenerateLayeredGlyph(glyph);
    glyph->mask_format = kMaskArgb32;
    // The size is zeroed first so that each early return below leaves an empty glyph, not stale
    // bounds.
    glyph->width = glyph->height = 0;
    const ColorGlyphImage* found = ColorBitmap(glyph->glyph_index());
    if (!found || found->width <= 0 || found->height <= 0) return true;
    const ColorGlyphImage& bits = *found;
    TransformMatrix to_device;
    if (!BitmapToDevice(*glyph, bits, &to_device)) return true;
    const Rect mapped = MapRectThroughMatrix(to_device, Rect::FromSize(float(bits.width), float(bits.height)));
    // Rounding outwards keeps partly covered edge pixels: a span from 1.2 to 9.1 becomes 1 to 10,
    // nine pixels wide.
    const double left = std::floor(mapped.left), top = std::floor(mapped.top);
    const double right = std::ceil(mapped.right), bottom = std::ceil(mapped.bottom);
    // Written as a negated conjunction so that NaN fails it as well. It has to precede the casts,
    // since the record holds left and top in 16 bits and converting an out-of-range double is
    // undefined.
    if (!(left >= INT16_MIN && top >= INT16_MIN && right <= INT16_MAX && bottom <= INT16_MAX)) return true;
    if (right - left <= 0 || bottom - top <= 0 || right - left >= kMaxGlyphImageWidth ||
        bottom - top > UINT16_MAX)
      return true;
    glyph->left = static_cast<int16_t>(left);
    glyph->top = static_cast<int16_t>(top);
    glyph->width = static_cast<uint16_t>(right - left);
    glyph->height = static_cast<uint16_t>(bottom - top);
    return true;
  }
  std::unique_ptr<GlyphDrawable> GenerateDrawable(const GlyphRecord& glyph) override {
    // The layers at the text size, with its horizontal scale and skew, in the glyph's own space:
    // the canvas the drawable is drawn through adds the device transform.
    const GlyphScalerRecord& r = record();
    TransformMatrix text = TransformMatrix::FromEntries(r.text_size * r.pre_scale_x, 0, 0, 0, r.text_size, 0, 0, 0, 1);
    // The skew comes after the scale, so it works on sized coordinates. At size 20 with a skew of
    // -0.25 and no extra horizontal scale, (0.5, -0.7) goes to (10, -14) and then to (13.5, -14).
    if (r.pre_skew_x != 0) ConcatMatrixAfter(&text, TransformMatrix::FromEntries(1, r.pre_skew_x, 0, 0, 1, 0, 0, 0, 1));
    auto drawable = std::make_unique<LayeredGlyphDrawable>();
    // Null covers both a glyph without layers and one whose layers all lack outlines.
    if (!LayersThrough(glyph, text, &drawable->layers) || drawable->layers.empty()) return nullptr;
    return drawable;
  }

  // The em advance is mapped as a vector along x, so a rotated glyph matrix also yields a y part.
  void GenerateAdvance(GlyphRecord* glyph) override {
    const float unit = face().GetUnitAdvance(glyph->glyph_index());
    const Point advance = MapPointThroughMatrix(local_, {unit, 0});
    glyph->advance[0] = advance.x;
    glyph->advance[1] = advance.y;
  }
  void GenerateImage(const GlyphRecord& glyph, uint8_t* image) override {
    // The face test mirrors the one in GenerateColorGlyph, so the pixels are made by the same path
    // that measured the bounds.
    if (glyph.mask_format == kMaskArgb32) {
      if (face().has_color_bitmaps()) {
        GenerateColorImage(glyph, image);
      } else {
        GenerateLayeredImage(glyph, image);
      }
      return;
    }
    VectorPath outline;
    if (!GenerateOutline(glyph, &outline)) return;
    CoverageMask mask;
    GetGlyphMask(glyph, &mask);
    // Points the mask at the caller's buffer, so the scan converter writes the coverage straight
    // into the glyph image.
    mask.image = image;
    GenerateMaskFromOutline(mask, outline, pre_blend(), (record().flags & kRecordLcdBgr) != 0,
                            (record().flags & kRecordLcdVertical) != 0, (record().flags & kRecordA8FromLcd) != 0,
                            false);
  }
  bool GenerateOutline(const GlyphRecord& glyph, VectorPath* out) override {
    // A glyph of colour layers is drawn from them, never from its own (fallback) outline.
    std::vector<ColorGlyphLayer> layers;
    if (face().GetColorGlyphLayers(glyph.glyph_index(), &layers)) return false;
    VectorPath unit;
    if (!face().GetUnitOutline(glyph.glyph_index(), &unit)) return false;
    VectorPath device;
    AddPathToPath(&device, unit, local_, 0);
    // The path built here starts with its own fill type, so the face's even-odd or winding choice
    // is carried over by hand; otherwise counters could fill in.
    device.set_fill_type(unit.fill_type());
    *out = device;
    return true;
  }
  // Metrics arrive at 1 em and scale linearly, so the whole array is multiplied by the text size;
  // entries left at zero stay zero and the flags are untouched.
  void GenerateFontMetrics(FontMetricsRecord* out) override {
    face().GetUnitMetrics(out);
    const float size = record().text_size;
    for (float& v : out->metrics) v *= size;
  }

 private:
  // The glyph's colour layers, their outlines through `matrix`; false when it has none.
  bool LayersThrough(const GlyphRecord& glyph, const TransformMatrix& matrix,
                     std::vector<LayeredGlyphDrawable::Layer>* out) const {
    std::vector<ColorGlyphLayer> layers;
    if (!face().GetColorGlyphLayers(glyph.glyph_index(), &layers)) return false;
    for (const ColorGlyphLayer& layer : layers) {
      VectorPath unit;
      // A layer without a usable outline is skipped and the rest are kept, so the result can be
      // true with nothing appended.
      if (!face().GetUnitOutline(layer.glyph, &unit)) continue;
      LayeredGlyphDrawable::Layer made;
      AddPathToPath(&made.path, unit, matrix, 0);
      made.path.set_fill_type(unit.fill_type());
      made.argb = layer.argb;
      made.foreground = layer.foreground;
      out->push_back(std::move(made));
    }
    return true;
  }
  // The layers in device space: the glyph matrix and the sub-pixel shift.
  bool DeviceLayers(const GlyphRecord& glyph, std::vector<LayeredGlyphDrawable::Layer>* out) const {
    TransformMatrix m = local_;
    // Sub-pixel positions count quarter pixels, so sub_x() of 2 shifts the layers by 0.5. The
    // shift comes after the glyph matrix because it is measured in device pixels.
    ConcatMatrixAfter(&m, MakeTranslateMatrix(glyph.sub_x() * 0.25f, glyph.sub_y() * 0.25f));
    return LayersThrough(glyph, m, out);
  }
  bool GenerateLayeredGlyph(GlyphRecord* glyph) {
    std::vector<LayeredGlyphDrawable::Layer> layers;
    // Returns before the record is modified, so an ordinary glyph of a layered face goes on to the
    // outline path unchanged.
    if (!DeviceLayers(*glyph, &layers)) return false;
    glyph->mask_format = kMaskArgb32;
    glyph->width = glyph->height = 0;
    Rect bounds;
    // Tracks whether a non-empty layer has been met, so the first one replaces the initial
    // rectangle instead of being joined with it.
    bool any = false;
    for (const LayeredGlyphDrawable::Layer& layer : layers) {
      const Rect b = layer.path.bounds();
      if (b.IsEmpty()) continue;
      bounds = any ? Rect{std::min(bounds.left, b.left), std::min(bounds.top, b.top), std::max(bounds.right, b.right),
                          std::max(bounds.bottom, b.bottom)}
                   : b;
      any = true;
    }
    if (!any) return true;
    // One pixel of room for the anti-aliased edges.
    const double left = std::floor(bounds.left) - 1, top = std::floor(bounds.top) - 1;
    const double right = std::ceil(bounds.right) + 1, bottom = std::ceil(bounds.bottom) + 1;
    // The range test includes the extra pixel on each side, and like the one for bitmaps it also
    // rejects NaN. A glyph that is too large stays zero-sized but is still reported as colour.
    if (!(left >= INT16_MIN && top >= INT16_MIN && right <= INT16_MAX && bottom <= INT16_MAX) ||
        right - left >= kMaxGlyphImageWidth || bottom - top > UINT16_MAX)
      return true;
    glyph->left = static_cast<int16_t>(left);
    glyph->top = static_cast<int16_t>(top);
    glyph->width = static_cast<uint16_t>(right - left);
    glyph->height = static_cast<uint16_t>(bottom - top);
    return true;
  }
  // The layers filled, anti-aliased, into the glyph's 32-bit image; layers of the text's colour
  // take the record's foreground colour.
  void GenerateLayeredImage(const GlyphRecord& glyph, uint8_t* image) const {
    std::vector<LayeredGlyphDrawable::Layer> layers;
    // Rebuilds the layers through the same matrix and shift used for measuring, so the drawing
    // matches the bounds already stored in the glyph.
    if (!DeviceLayers(glyph, &layers)) return;
    Bitmap pixels;
    // Lays the bitmap over the caller's buffer, so what the canvas draws lands in the glyph image
    // with no copy afterwards.
    if (!InstallBitmapPixels(&pixels, MakeNative32ImageDescription(glyph.width, glyph.height, kPremulAlphaType), image,
                             GlyphRowBytes(glyph), nullptr, nullptr))
      return;
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(pixels);
    // Moves device space so that the glyph's top-left pixel is the image's origin: with left at
    // -1, device x = -1 falls in column 0.
    TranslateCanvas(canvas.get(), -float(glyph.left), -float(glyph.top));
    // The record's foreground colour is used only when its flag is set; otherwise text-coloured
    // layers are opaque black.
    const uint32_t foreground =
        (record().flags & kRecordNeedsForeground) ? record().foreground_color : 0xFF000000u;
    for (const LayeredGlyphDrawable::Layer& layer : layers) {
      Paint fill;
      SetPaintAntiAlias(&fill, true);
      SetPaintColor(&fill, layer.foreground ? foreground : layer.argb);
      DrawCanvasPath(canvas.get(), layer.path, fill);
    }
  }
  // The glyph's colour bitmap; the last one read is kept, since a glyph's bounds and then its
  // image are asked one after the other (the scaler serves one strike, under its lock).
  const ColorGlyphImage* ColorBitmap(uint16_t glyph) const {
    // A failed lookup is cached as well, through cached_found_, so a glyph without an image is not
    // loaded again. The returned pointer refers to cached_ and its contents change once another
    // glyph is asked for.
    if (!cached_valid_ || cached_glyph_ != glyph) {
      cached_glyph_ = glyph;
      cached_valid_ = true;
      cached_found_ = face().GetColorGlyphImage(glyph, &cached_);
    }
    return cached_found_ ? &cached_ : nullptr;
  }
  // Bitmap pixels to device pixels: the bitmap's placement at 1 em, the glyph matrix, the
  // glyph's sub-pixel position.
  bool BitmapToDevice(const GlyphRecord& glyph, const ColorGlyphImage& bits, TransformMatrix* out) const {
    // The negated test turns away NaN as well as zero and negative sizes before the division.
    if (!(bits.pixels_per_em > 0)) return false;
    const float unit = 1.0f / bits.pixels_per_em;
    TransformMatrix m = local_;
    // Applied before the glyph matrix: it offsets a bitmap pixel by (left, top) and divides by the
    // pixels per em. With 100 pixels per em, left 5 and top -90, the bitmap's corner lands at
    // (0.05, -0.9) em, which a plain size of 20 takes to (1, -18).
    ConcatMatrixBefore(&m, TransformMatrix::FromEntries(unit, 0, bits.left * unit, 0, unit, bits.top * unit, 0, 0, 1));
    ConcatMatrixAfter(&m, MakeTranslateMatrix(glyph.sub_x() * 0.25f, glyph.sub_y() * 0.25f));
    *out = m;
    return std::isfinite(m[kScaleX]) && std::isfinite(m[kScaleY]) && std::isfinite(m[kSkewX]) &&
           std::isfinite(m[kSkewY]) && std::isfinite(m[kTranslateX]) && std::isfinite(m[kTranslateY]);
  }
  // The bitmap resampled into the glyph's bounds: each device pixel averages bilinear samples of
  // the bitmap on a grid fine enough for the scale (premultiplied, transparent outside).
  void GenerateColorImage(const GlyphRecord& glyph, uint8_t* image) const {
    const ColorGlyphImage* found = ColorBitmap(glyph.glyph_index());
    TransformMatrix to_device, to_bitmap;
    // A matrix that cannot be inverted has squashed the bitmap to a line or a point, so there is
    // nothing to sample and the image is left as it was.
    if (!found || !BitmapToDevice(glyph, *found, &to_device) || !InvertMatrix(to_device, &to_bitmap)) return;
    const ColorGlyphImage& bits = *found;
    // The lengths of the inverse matrix's two columns say how many bitmap pixels one device step
    // crosses along x and along y. The larger sets the grid: 100 pixels per em drawn at size 20
    // gives 5, hence 25 samples per pixel. The cap of 8 bounds the work at 64 samples;
    // enlargements use 1.
    const float stretch = std::max(std::hypot(to_bitmap[kScaleX], to_bitmap[kSkewY]),
                                   std::hypot(to_bitmap[kSkewX], to_bitmap[kScaleY]));
    const int32_t grid = std::clamp(static_cast<int32_t>(std::ceil(stretch)), 1, 8);
    const auto texel = [&bits](int32_t x, int32_t y, int32_t channel) -> float {
      // Reading outside the bitmap gives transparent black, which fades the edges during
      // interpolation and guards the index below.
      if (x < 0 || y < 0 || x >= bits.width || y >= bits.height) return 0;
      return static_cast<float>((bits.pixels[size_t(y) * size_t(bits.width) + size_t(x)] >> (8 * channel)) & 0xFF);
    };
    const size_t row_bytes = GlyphRowBytes(glyph);
    for (int32_t y = 0; y < glyph.height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(image + size_t(y) * row_bytes);
      for (int32_t x = 0; x < glyph.width; ++x) {
        float sum[4] = {0, 0, 0, 0};
        for (int32_t gy = 0; gy < grid; ++gy) {
          for (int32_t gx = 0; gx < grid; ++gx) {
            // Samples sit at the centres of the grid cells: a grid of 2 takes offsets 0.25 and
            // 0.75 within the device pixel.
            const Point at = MapPointThroughMatrix(
                to_bitmap, {glyph.left + x + (gx + 0.5f) / grid, glyph.top + y + (gy + 0.5f) / grid});
            // Bitmap pixel i has its centre at i + 0.5, so taking off half makes whole numbers
            // fall on centres. For at.x = 3.75, fx is 3.25: pixel 3 weighs 0.75 and pixel 4 weighs
            // 0.25.
            const float fx = at.x - 0.5f, fy = at.y - 0.5f;
            const float x0 = std::floor(fx), y0 = std::floor(fy);
            // Keeps the conversion to int32_t below defined. A skipped sample still counts in the
            // divisor, so it acts as a transparent one.
            if (!std::isfinite(x0) || !std::isfinite(y0) || std::fabs(x0) > 1e6f || std::fabs(y0) > 1e6f) continue;
            const float tx = fx - x0, ty = fy - y0;
            const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
            for (int32_t c = 0; c < 4; ++c) {
              const float top = texel(ix, iy, c) * (1 - tx) + texel(ix + 1, iy, c) * tx;
              const float bottom = texel(ix, iy + 1, c) * (1 - tx) + texel(ix + 1, iy + 1, c) * tx;
              sum[c] += top * (1 - ty) + bottom * ty;
            }
          }
        }
        const float n = static_cast<float>(grid * grid);
        uint32_t pixel = 0;
        // Alpha is settled first because it is the ceiling for the colour channels in the loop;
        // rounding can push a sum slightly over 255.
        const float alpha = std::min(sum[3] / n, 255.0f);
        for (int32_t c = 0; c < 4; ++c) {
          // Premultiplied: no colour channel above alpha.
          const float v = std::min(sum[c] / n, alpha);
          pixel |= static_cast<uint32_t>(v + 0.5f) << (8 * c);
        }
        row[x] = pixel;
      }
    }
  }

  TransformMatrix local_;
  // Mutable because the const image step reads through the same one-entry cache that the bounds
  // step fills.
  mutable ColorGlyphImage cached_;
  mutable uint16_t cached_glyph_ = 0;
  mutable bool cached_valid_ = false;
  mutable bool cached_found_ = false;
};

}  // namespace

// Takes ownership of the open face. FreeType reads a memory face from the caller's buffer without
// copying it, so data_ has to hold the bytes for as long as the face is open; it is null for faces
// opened from a file.
FreeTypeTypeface::FreeTypeTypeface(void* face, RefPtr<SharedBytes> data, const FontStyle& style, bool fixed_pitch)
    : Typeface(style, fixed_pitch), face_(face), data_(std::move(data)) {
  auto* ft = static_cast<FT_Face>(face_);
  glyph_count_ = static_cast<int32_t>(ft->num_glyphs);
  units_per_em_ = ft->units_per_EM;
  // FreeType leaves the name null when the face does not supply one.
  if (ft->family_name) family_ = ft->family_name;
  // The two flags exclude each other through the scalable test. color_layers_ only says that
  // layers are possible; GetColorGlyphLayers decides for each glyph.
  color_bitmaps_ = FT_HAS_COLOR(ft) && FT_HAS_FIXED_SIZES(ft) && !FT_IS_SCALABLE(ft);
  color_layers_ = FT_HAS_COLOR(ft) && FT_IS_SCALABLE(ft);
}

FreeTypeTypeface::~FreeTypeTypeface() {
  // Non-null here, since a face exists only if the library loaded, and the object is never freed.
  // The destructor body runs before members are destroyed, so the face is closed while data_ still
  // holds its bytes.
  FreeType* freetype = GetFreeType();
  std::lock_guard<std::mutex> hold(freetype->lock);
  freetype->f->done_face(static_cast<FT_Face>(face_));
}

namespace {

// The face when it is scalable (outlines, units per em) or made of colour bitmaps of fixed sizes
// (whose metrics come from the largest size); otherwise closed, and null.
FT_Face KeepScalable(FreeType* freetype, FT_Face face) {
  // Units per em are the divisor for outlines, advances and metrics, so a scalable face reporting
  // zero is refused here.
  if (FT_IS_SCALABLE(face) ? face->units_per_EM != 0 : FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face)) return face;
  // The mutex is not recursive: the caller must have released it, which is why the open functions
  // take it in an inner scope.
  std::lock_guard<std::mutex> hold(freetype->lock);
  freetype->f->done_face(face);
  return nullptr;
}

}  // namespace

RefPtr<FreeTypeTypeface> FreeTypeTypeface::OpenFile(const std::string& path, int32_t face_index) {
  FreeType* freetype = GetFreeType();
  // A negative index would make FreeType merely probe the file instead of opening a face for use.
  if (!freetype || face_index < 0) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> hold(freetype->lock);
    if (freetype->f->new_face(freetype->library, path.c_str(), face_index, &face) != 0) return nullptr;
  }
  if (!KeepScalable(freetype, face)) return nullptr;
  RefPtr<FreeTypeTypeface> typeface(
      new FreeTypeTypeface(face, nullptr, FaceStyle(face), (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0));
  typeface->path_ = path;
  typeface->face_index_ = face_index;
  return typeface;
}

RefPtr<FreeTypeTypeface> FreeTypeTypeface::OpenData(RefPtr<SharedBytes> data, int32_t face_index) {
  FreeType* freetype = GetFreeType();
  // Rejects empty data and anything over 2 GiB before the size is converted to FreeType's signed
  // long.
  if (!freetype || !data || face_index < 0 || data->size == 0 || data->size > (uint64_t{1} << 31)) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> hold(freetype->lock);
    if (freetype->f->new_memory_face(freetype->library, data->bytes(), static_cast<FT_Long>(data->size), face_index,
                                     &face) != 0)
      return nullptr;
  }
  if (!KeepScalable(freetype, face)) return nullptr;
  return RefPtr<FreeTypeTypeface>(new FreeTypeTypeface(face, std::move(data), FaceStyle(face),
                                                       (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0));
}

std::unique_ptr<GlyphScaler> FreeTypeTypeface::CreateScaler(const GlyphEffects& effects,
                                                            const GlyphDescriptor& descriptor) const {
  // The RefPtr built from a raw pointer takes over a reference without adding one, so Ref()
  // supplies it; without that, destroying the scaler would release a reference belonging to
  // someone else.
  Ref();
  return std::make_unique<FreeTypeGlyphScaler>(RefPtr<Typeface>(const_cast<FreeTypeTypeface*>(this)), effects,
                                               descriptor);
}

void FreeTypeTypeface::FilterRecord(GlyphScalerRecord* record) const {
  // Outlines are never hinted.
  record->flags &= static_cast<uint16_t>(~kRecordHintingMask);
}

void FreeTypeTypeface::CharsToGlyphs(const int32_t* chars, int32_t count, uint16_t* glyphs) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  // Negative code points map to glyph 0, the same result FreeType gives for characters the face
  // does not cover.
  for (int32_t i = 0; i < count; ++i)
    glyphs[i] = chars[i] < 0 ? 0 : static_cast<uint16_t>(f->get_char_index(static_cast<FT_Face>(face_), FT_ULong(chars[i])));
}

bool FreeTypeTypeface::GetUnitOutline(uint16_t glyph, VectorPath* out) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  // Held until the outline has been decomposed, because the next load on this face overwrites the
  // glyph slot.
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs || units_per_em_ == 0) return false;
  // FT_LOAD_NO_SCALE yields raw font units, so the result does not depend on any size selected on
  // the face.
  if (f->load_glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  VectorPath path;
  OutlineSink sink{&path, 1.0f / units_per_em_};
  // Zero-initialising also clears shift and delta, so FreeType passes the coordinates on
  // unaltered.
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  if (f->outline_decompose(&face->glyph->outline, &funcs, &sink) != 0) return false;
  if (sink.open) path.Close();
  path.set_fill_type((face->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) ? 1 : 0);
  *out = path;
  return true;
}

namespace {

// Selects the face's largest bitmap size; its pixels per em, or 0 when there is none.
float SelectLargestBitmapSize(const FreeTypeFunctions* f, FT_Face face) {
  if (face->num_fixed_sizes <= 0 || !face->available_sizes) return 0;
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (face->available_sizes[i].y_ppem > face->available_sizes[best].y_ppem) best = i;
  if (f->select_size(face, best) != 0) return 0;
  return static_cast<float>(face->available_sizes[best].y_ppem) / 64.0f;
}

}  // namespace

bool FreeTypeTypeface::GetColorGlyphImage(uint16_t glyph, ColorGlyphImage* out) const {
  if (!color_bitmaps_) return false;
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs) return false;
  const float ppem = SelectLargestBitmapSize(f, face);
  if (!(ppem > 0) || f->load_glyph(face, glyph, FT_LOAD_COLOR) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // Only 32-bit BGRA bitmaps are taken, since the copy below moves four bytes per pixel without
  // conversion.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP || bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) return false;
  const uint32_t pitch = static_cast<uint32_t>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
  // The limits bound the allocation, and the pitch test ensures a row really holds the bytes that
  // the copy reads from it.
  if (bitmap.width > 4096 || bitmap.rows > 4096 || pitch < 4 * bitmap.width || !bitmap.buffer) return false;
  out->width = static_cast<int32_t>(bitmap.width);
  out->height = static_cast<int32_t>(bitmap.rows);
  out->left = slot->bitmap_left;
  // FreeType measures bitmap_top upwards from the baseline, so the sign is flipped for y down: 90
  // becomes -90.
  out->top = -slot->bitmap_top;
  out->pixels_per_em = ppem;
  // The output is packed at exactly width pixels per row, dropping any padding the pitch includes;
  // texel indexing in the scaler relies on that.
  out->pixels.resize(size_t(bitmap.width) * bitmap.rows);
  for (uint32_t y = 0; y < bitmap.rows; ++y) {
    // A negative pitch stores the rows bottom first.
    const uint32_t stored = bitmap.pitch < 0 ? bitmap.rows - 1 - y : y;
    std::memcpy(out->pixels.data() + size_t(y) * bitmap.width, bitmap.buffer + size_t(stored) * pitch,
                size_t(bitmap.width) * 4);
  }
  return true;
}

bool FreeTypeTypeface::GetColorGlyphLayers(uint16_t glyph, std::vector<ColorGlyphLayer>* out) const {
  if (!color_layers_) return false;
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs) return false;
  FT_Palette_Data palettes{};
  FT_Color* palette = nullptr;
  // A missing or unselectable palette is not an error: with palette null, every layer falls back
  // to the text's colour.
  if (f->palette_data_get(face, &palettes) != 0 || palettes.num_palettes == 0 ||
      f->palette_select(face, 0, &palette) != 0)
    palette = nullptr;
  out->clear();
  // The iterator must start zeroed, which tells FreeType to begin at the first layer. The call
  // returns 0 after the last layer, or at once for a glyph that has none.
  FT_LayerIterator iterator{};
  FT_UInt layer_glyph = 0, color_index = 0;
  while (f->get_color_glyph_layer(face, glyph, &layer_glyph, &color_index, &iterator)) {
    ColorGlyphLayer layer;
    layer.glyph = static_cast<uint16_t>(layer_glyph);
    // Index 0xFFFF, or one past the palette, stands for the text's colour.
    if (!palette || color_index == 0xFFFF || color_index >= palettes.num_palette_entries) {
      layer.foreground = true;
    } else {
      const FT_Color& c = palette[color_index];
      // Packs the entry as ARGB with straight alpha: alpha FF, red 12, green 34 and blue 56 in hex
      // give 0xFF123456.
      layer.argb = uint32_t{c.alpha} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
    }
    out->push_back(layer);
    // Bounds the list, so the loop stops once 65536 layers have been gathered.
    if (out->size() > 65535) break;
  }
  return !out->empty();
}

float FreeTypeTypeface::GetUnitAdvance(uint16_t glyph) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs) return 0;
  if (color_bitmaps_) {
    const float ppem = SelectLargestBitmapSize(f, face);
    if (!(ppem > 0) || f->load_glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY) != 0) return 0;
    // The advance is in 26.6 pixels at the selected size: 7680 is 120 pixels, which at 100 pixels
    // per em is 1.2 em.
    return static_cast<float>(face->glyph->advance.x) / 64.0f / ppem;
  }
  if (f->load_glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return 0;
  // Loaded unscaled, the advance is in font units: 600 in a face of 1000 units per em gives 0.6.
  return static_cast<float>(face->glyph->advance.x) / units_per_em_;
}

void FreeTypeTypeface::GetUnitMetrics(FontMetricsRecord* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  *out = FontMetricsRecord{};
  float* m = out->metrics;
  if (color_bitmaps_) {
    // From the largest bitmap size's metrics (26.6 pixels), at 1 em; the bounds are the line's.
    const float ppem = SelectLargestBitmapSize(GetFreeType()->f, face);
    if (!(ppem > 0)) {
      out->flags |= 0x10;
      return;
    }
    const FT_Size_Metrics& size = face->size->metrics;
    const float unit = 1.0f / 64.0f / ppem;
    m[0] = m[1] = -size.ascender * unit;
    m[2] = m[3] = -size.descender * unit;
    // The descender is negative below the baseline, so adding it subtracts its depth and leaves
    // the gap between lines: a height of 120, ascender of 90 and descender of -20 pixels leave 10.
    m[4] = (size.height - size.ascender + size.descender) * unit;
    m[6] = size.max_advance * unit;
    m[8] = m[6];
    return;
  }
  const float unit = 1.0f / units_per_em_;
  // Vertical values are negated to point down, so the ascent comes out negative and the descent
  // positive: an ascender of 900 in 1000 units gives -0.9.
  m[0] = -face->bbox.yMax * unit;
  m[1] = -face->ascender * unit;
  m[2] = -face->descender * unit;
  m[3] = -face->bbox.yMin * unit;
  m[4] = (face->height - face->ascender + face->descender) * unit;
  m[6] = face->max_advance_width * unit;
  m[7] = face->bbox.xMin * unit;
  m[8] = face->bbox.xMax * unit;
  m[11] = face->underline_thickness * unit;
  m[12] = -face->underline_position * unit;
  // An empty or inverted bounding box sets the same flag as a bitmap face for which no size could
  // be selected.
  if (face->bbox.xMin >= face->bbox.xMax || face->bbox.yMin >= face->bbox.yMax) out->flags |= 0x10;
}

// The manager.

RefPtr<Typeface> FreeTypeFontManager::MatchFamilyStyle(const char* family, const FontStyle& style) const {
  return LegacyMakeTypeface(family, style);
}

RefPtr<Typeface> FreeTypeFontManager::MakeFromData(RefPtr<SharedBytes> data, int32_t face_index) const {
  return FreeTypeTypeface::OpenData(std::move(data), face_index);
}

RefPtr<Typeface> FreeTypeFontManager::MakeFromStream(std::unique_ptr<FontStream> stream, int32_t face_index) const {
  // Rewinding makes the copy start at the first byte, even if the stream has been partly read.
  if (!stream || !stream->Rewind()) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  for (size_t n; (n = stream->Read(chunk, sizeof(chunk))) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Checked after every chunk, so an endless or huge stream is dropped at most one chunk past
    // the limit that OpenData enforces.
    if (bytes.size() > (size_t{1} << 31)) return nullptr;
  }
  if (bytes.empty()) return nullptr;
  return FreeTypeTypeface::OpenData(MakeSharedBytesCopy(bytes.data(), bytes.size()), face_index);
}

RefPtr<Typeface> FreeTypeFontManager::LegacyMakeTypeface(const char* family, const FontStyle& style) const {
  // A null family is replaced by an empty name; when no file matches, the result is null and no
  // substitute face is tried here.
  const platform::FontFileMatch match = platform::MatchFontFile(family ? family : "", style.weight, style.slant);
  if (match.path.empty()) return nullptr;
  return OpenSystemTypeface(match.path, match.face_index);
}

}  // namespace graphics
