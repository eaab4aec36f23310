// The canvas of the toolkit. It records every fill and draw call with its rectangle (in device
// pixels of the canvas, after its translations and scale), colour and stroke, so that the painting
// of views can be read back; a canvas made over a raster canvas of the 2-D graphics library (a
// window's bitmap) also draws each call there, in device pixels, under the same saves and clips.
// Both take the same calls. Text is shaped (text_shaper.h) and drawn as a glyph run of the
// desktop's sans-serif face, inside its rectangle. Backgrounds and borders paint through it.
#ifndef BRONTILE_ENGINE_VIEWS_CANVAS_H_
#define BRONTILE_ENGINE_VIEWS_CANVAS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/views/geometry.h"

namespace graphics {
class DrawingCanvas;
struct GlyphRunList;
}

namespace views {

using Color = uint32_t;  // ARGB
inline constexpr uint8_t ColorAlpha(Color c) { return static_cast<uint8_t>(c >> 24); }
inline constexpr Color ColorWithAlpha(Color c, uint8_t alpha) { return (c & 0x00FFFFFFu) | (Color{alpha} << 24); }

struct PaintFlags {
  enum class Style : int32_t { kFill = 0, kStroke = 1 };
  Color color = 0xFF000000;
  Style style = Style::kFill;
  float stroke_width = 0;
  bool anti_alias = false;
  friend bool operator==(const PaintFlags&, const PaintFlags&) = default;
};

struct RectF {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct CanvasCall {
  enum class Kind : int32_t {
    kFillRect, kDrawRect, kDrawRoundRect, kDrawLine, kDrawPath, kDrawText, kClipOutRect, kDrawGlyphs, kDrawImage,
    kFillRoundedRect, kClipRoundedRect, kFillRing, kDrawImagePattern, kFillLinearGradient, kFillGradient,
    kFillShadow
  };
  Kind kind = Kind::kFillRect;
  // Device pixels: the rectangle drawn (the bounds of a line or a path).
  RectF rect;
  PaintFlags flags;
  double radius = 0;
  // kFillRoundedRect, kClipRoundedRect, kFillRing: the corners' radii in device pixels (horizontal
  // then vertical, top-left, top-right, bottom-right, bottom-left); a ring's inner edge and radii,
  // and the sides it fills (1 top, 2 right, 4 bottom, 8 left).
  std::array<double, 8> radii{};
  RectF inner;
  std::array<double, 8> inner_radii{};
  uint32_t sides = 15;
  uint32_t dash = 0;  // kFillRing: 0 whole, 1 dashed, 2 dotted
  // kDrawImagePattern: where one copy of the image lies (device pixels) and whether it repeats
  // along x (1) and y (2); `rect` is the area filled.
  RectF tile;
  uint32_t repeat = 0;
  // kFillLinearGradient: the gradient's line (device pixels) and its stops' offsets and colours.
  // kFillGradient: its shape (`gradient_line` its line, or its centre alone) and stops.
  std::vector<PointF> gradient_line;
  std::vector<std::pair<float, Color>> stops;
  struct GradientShape {
    enum class Kind : int32_t { kLinear, kRadial, kConic };
    Kind kind = Kind::kLinear;
    double radius_x = 0, radius_y = 0;  // kRadial, device pixels
    double angle = 0;                   // kConic: degrees clockwise from straight up
    bool repeating = false;
  };
  GradientShape gradient;
  // kFillShadow: `rect` and `radii` the shadow's shape, `inner` and `inner_radii` the box it
  // shows outside (inside when `inset`), `radius` its blur length (device pixels).
  bool inset = false;
  // The points of a line (two) or a path, in device pixels.
  std::vector<PointF> points;
  std::u16string text;
  // The pixel size of a text's font (DIPs).
  float text_size = 12;
  // kDrawGlyphs: the glyphs shaped already (positions in DIPs from the list's origin), and the
  // device offset and scale they are drawn at.
  std::shared_ptr<const graphics::GlyphRunList> glyphs;
  PointF glyph_offset;
  double glyph_scale = 1;
  // kDrawImage: premultiplied native 32-bit pixels (rows image_width * 4 bytes apart), scaled into
  // `rect`; `image` keeps them alive.
  std::shared_ptr<const void> image;
  const void* image_pixels = nullptr;
  int32_t image_width = 0, image_height = 0;
};

class Canvas {
 public:
  // `image_scale` is the device scale the canvas starts with (DIPs to pixels).
  explicit Canvas(float image_scale = 1.0f);
  // A canvas that draws into `raster` (not owned; its transform is left as it is, the identity for
  // device pixels), recording only when `record` is set.
  Canvas(float image_scale, graphics::DrawingCanvas* raster, bool record = false);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas();

  float image_scale() const { return image_scale_; }

  void Save();
  void Restore();
  void Translate(int32_t dx, int32_t dy);
  // Intersects the clip with the rectangle (current coordinates); calls outside it are not recorded.
  void ClipRect(const Rect& rect);
  // Intersects the clip with a rounded rectangle (anti-aliased edges); the radii as CanvasCall's.
  void ClipRoundedRect(const RectF& rect, const std::array<double, 8>& radii);
  // Records a clip-out (the rectangle is excluded for later calls of this save level).
  void ClipOutRect(const RectF& rect);
  // Makes the current coordinates device pixels; answers the scale that was undone.
  float UndoDeviceScaleFactor();

  void FillRect(const Rect& rect, Color color);
  void DrawRect(const RectF& rect, const PaintFlags& flags);
  void DrawRoundRect(const RectF& rect, double radius, const PaintFlags& flags);
  // Anti-aliased fills of a rectangle with elliptical corners (radii scaled down where a side's
  // two exceed it), and of the ring between an outer and an inner one, whole or the parts of
  // `sides` (each part bounded by the lines from the outer corners to the inner ones).
  void FillRoundedRect(const RectF& rect, const std::array<double, 8>& radii, Color color);
  // `dash` 1 draws the ring as dashes, 2 as round dots, along the line half way between its
  // edges and round the corners, as many as fit evenly along it, each cut to the ring.
  void FillRing(const RectF& outer, const std::array<double, 8>& outer_radii, const RectF& inner,
                const std::array<double, 8>& inner_radii, uint32_t sides, Color color, uint32_t dash = 0);
  // `area` filled with copies of the image (as DrawImage's pixels) scaled into `tile`, repeated
  // along x when `repeat` has 1 and along y when it has 2 (else shown once).
  void DrawImagePattern(const RectF& area, const RectF& tile, uint32_t repeat, std::shared_ptr<const void> owner,
                        const void* pixels, int32_t width, int32_t height);
  // `area` filled with the colours of `stops` (offsets from 0 to 1 in order) along the line from
  // `start` to `end`, the end colours held past it.
  void FillLinearGradient(const RectF& area, const PointF& start, const PointF& end,
                          std::vector<std::pair<float, Color>> stops);
  // `area` filled with a gradient of any kind, its colours worked out per device pixel (in
  // premultiplied colours, as CSS mixes them): along the line from `start` to `end`; or out from
  // `start` to the ellipse of `shape`'s radii (current units) around it; or turning clockwise
  // round `start` from `shape.angle`. A repeating one repeats the span from its first stop to its
  // last; otherwise the end colours are held past them.
  void FillGradient(const RectF& area, const CanvasCall::GradientShape& shape, const PointF& start, const PointF& end,
                    std::vector<std::pair<float, Color>> stops);
  // A box's shadow: the rounded rectangle `shape` blurred by a Gaussian of deviation `blur` / 2,
  // shown only outside the rounded `box`; inset, what lies outside `shape` blurred, shown only
  // inside `box`.
  void FillShadow(const RectF& shape, const std::array<double, 8>& shape_radii, const RectF& box,
                  const std::array<double, 8>& box_radii, double blur, bool inset, Color color);
  void DrawLine(const PointF& from, const PointF& to, const PaintFlags& flags);
  void DrawPath(const std::vector<PointF>& points, const PaintFlags& flags);
  // The text from the rectangle's left, centred on its height and clipped to it; `size` is the
  // font's pixel size in DIPs.
  // Premultiplied native 32-bit pixels of `width` x `height`, rows tightly packed, scaled into
  // `rect` (smoothly); `owner` keeps `pixels` alive while the call is recorded.
  void DrawImage(const RectF& rect, std::shared_ptr<const void> owner, const void* pixels, int32_t width,
                 int32_t height);
  void DrawStringRect(const std::u16string& text, Color color, const Rect& rect, float size = 12);
  // Glyphs shaped by the caller (their list's origin and positions in current coordinates), in
  // `color`, clipped to `bounds`; recorded with `text`, what they spell, and their font's size.
  void DrawGlyphs(std::shared_ptr<const graphics::GlyphRunList> glyphs, Color color, const RectF& bounds,
                  std::u16string text, float size);

  const std::vector<CanvasCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  graphics::DrawingCanvas* raster() const { return raster_; }
  // Text calls that reached the raster side unpainted (no face to draw them with).
  int32_t unpainted_text_calls() const { return unpainted_text_calls_; }

 private:
  // Narrows the recorded clip to `d` (device space), or sets it to `d` when there is none.
  void IntersectClip(const RectF& d);
  struct State {
    double scale = 1;
    double dx = 0, dy = 0;  // in device pixels
    RectF clip;             // in device pixels
    bool has_clip = false;
  };
  RectF ToDevice(const RectF& rect) const;
  PointF ToDevice(const PointF& p) const;
  bool Visible(const RectF& device_rect) const;
  void Record(CanvasCall call);
  void RecordPath(CanvasCall::Kind kind, const std::vector<PointF>& points, const PaintFlags& flags);
  // The raster side of a call, in device pixels.
  void Draw(const CanvasCall& call);
  // A text call's glyph run, painted into the raster canvas.
  void PaintText(const CanvasCall& call);

  float image_scale_;
  graphics::DrawingCanvas* raster_ = nullptr;
  bool record_ = true;
  int32_t unpainted_text_calls_ = 0;
  State state_;
  std::vector<State> saved_;
  std::vector<CanvasCall> calls_;
};

class View;

class Background {
 public:
  virtual ~Background() = default;
  virtual void Paint(Canvas* canvas, View* view) const = 0;
  // The colour of a solid background (0 for others).
  virtual Color color() const { return 0; }
};

class Border {
 public:
  virtual ~Border() = default;
  virtual void Paint(const View& view, Canvas* canvas) = 0;
  virtual Insets GetInsets() const = 0;
};

// A background that fills the view's local bounds with one colour.
std::unique_ptr<Background> CreateSolidBackground(Color color);
// A border of `thickness` units on every side in one colour.
std::unique_ptr<Border> CreateSolidBorder(int32_t thickness, Color color);
// A border that only takes space.
std::unique_ptr<Border> CreateEmptyBorder(const Insets& insets);

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_CANVAS_H_
