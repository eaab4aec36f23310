/*
 * Turns drawing calls given in view units into calls in device pixels, which are painted on a
 * raster canvas at once, kept in a list, or both. Most methods check their input, fill a
 * CanvasCall through ToDevice and hand it to Record, which drops what misses the clip, paints
 * through Draw and then stores the call. Offset, scale and clip bounds live in one state that Save
 * and Restore stack in step with the raster's own. Draw still reads that state's scale for strokes
 * and plain text, so a call has to be painted before the state changes. The solid and empty
 * backgrounds and borders at the end are built on FillRect.
 */
#include "engine/views/canvas.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/views/text_shaper.h"
#include "engine/views/view.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/paint.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/gradient_source.h"
#include "graphics/effects/image_source.h"
#include "graphics/text/glyph_run.h"

namespace views {

Canvas::Canvas(float image_scale) : image_scale_(image_scale) { state_.scale = image_scale; }
// Without a raster the calls are recorded whatever `record` says, since the list is then the only
// result. The raster is held as a plain pointer, so it must outlive the canvas's use of it.
Canvas::Canvas(float image_scale, graphics::DrawingCanvas* raster, bool record)
    : image_scale_(image_scale), raster_(raster), record_(record || !raster) {
  state_.scale = image_scale;
}
Canvas::~Canvas() = default;

// Copies the whole state, so the matching Restore brings back offset, scale and clip together. The
// raster is saved as well because its clip is changed directly by the Clip methods.
void Canvas::Save() {
  saved_.push_back(state_);
  if (raster_) graphics::SaveCanvas(raster_);
}

void Canvas::Restore() {
  // A Restore without a Save does nothing on either side, so the raster's stack is never popped
  // further than this canvas pushed it. Recorded calls are not undone by a Restore.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
  if (raster_) graphics::RestoreCanvas(raster_);
}

void Canvas::Translate(int32_t dx, int32_t dy) {
  // The offset is kept in device pixels, so the step is scaled as it is added: at scale 2,
  // Translate(10, 0) moves the origin by 20. Steps taken before a change of scale thus keep their
  // length.
  state_.dx += dx * state_.scale;
  state_.dy += dy * state_.scale;
}

// Offset plus scaled position; sizes are scaled only. With dx 20 and scale 2, a rectangle at x 5
// with width 10 lands at x 30 with width 20.
RectF Canvas::ToDevice(const RectF& r) const {
  return {state_.dx + r.x * state_.scale, state_.dy + r.y * state_.scale, r.width * state_.scale,
          r.height * state_.scale};
}

PointF Canvas::ToDevice(const PointF& p) const {
  return {state_.dx + p.x * state_.scale, state_.dy + p.y * state_.scale};
}

namespace {

// From position and size to the raster's left, top, right and bottom edges. The sums are made in
// double and narrowed to float only at the end.
graphics::Rect ToRaster(const RectF& r) {
  return {float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height)};
}

// Clip operations of the raster canvas.
constexpr int32_t kClipDifference = 0;
constexpr int32_t kClipIntersect = 1;

// The eight radii are four pairs, a horizontal and a vertical one for each corner. Callers look at
// the result's `kind` to see whether the shape is empty before they clip to it or use it as a
// hole.
graphics::RoundedRect ToRounded(const RectF& r, const std::array<double, 8>& radii) {
  graphics::Point points[4];
  for (int corner = 0; corner < 4; ++corner) points[corner] = {float(radii[2 * corner]), float(radii[2 * corner + 1])};
  graphics::RoundedRect rounded;
  // Sorts the rectangle, drops radii that are no lengths and scales down those that overlap.
  graphics::SetRoundedRectRectAndRadii(&rounded, ToRaster(r), points);
  return rounded;
}

// Radii are lengths, so they take the scale but never the offset. They need the same scale as the
// rectangle they belong to.
std::array<double, 8> ScaledRadii(const std::array<double, 8>& radii, double scale) {
  std::array<double, 8> out;
  for (size_t i = 0; i < radii.size(); ++i) out[i] = radii[i] * scale;
  return out;
}

// The part of the outer rectangle that belongs to `sides`: for each side the polygon from its two
// outer corners through the inner ones to the inner rectangle's centre, so that the four parts
// together cover all of it.
graphics::VectorPath SidesArea(const RectF& outer, const RectF& inner, uint32_t sides) {
  const graphics::Point o[4] = {{float(outer.x), float(outer.y)},
                                {float(outer.x + outer.width), float(outer.y)},
                                {float(outer.x + outer.width), float(outer.y + outer.height)},
                                {float(outer.x), float(outer.y + outer.height)}};
  const graphics::Point i[4] = {{float(inner.x), float(inner.y)},
                                {float(inner.x + inner.width), float(inner.y)},
                                {float(inner.x + inner.width), float(inner.y + inner.height)},
                                {float(inner.x), float(inner.y + inner.height)}};
  const graphics::Point centre{float(inner.x + inner.width / 2), float(inner.y + inner.height / 2)};
  graphics::VectorPath path;
  // Side k runs from corner k to corner k + 1 (top, right, bottom, left), each one clockwise.
  for (int side = 0; side < 4; ++side) {
    // Bit 0 is the top side, bit 1 the right, bit 2 the bottom and bit 3 the left, so a mask of 5
    // picks the top and the bottom.
    if (!(sides & (1u << side))) continue;
    const int next = (side + 1) % 4;
    path.MoveTo(o[side]);
    path.LineTo(o[next]);
    path.LineTo(i[next]);
    path.LineTo(centre);
    path.LineTo(i[side]);
    path.Close();
  }
  return path;
}

// The length of a rounded rectangle's edge: its straight parts and its corners' quarter ellipses
// (Ramanujan's approximation).
double EdgeLength(const RectF& r, const std::array<double, 8>& radii) {
  double length = 2 * (r.width + r.height);
  for (int corner = 0; corner < 4; ++corner) {
    const double a = radii[2 * corner], b = radii[2 * corner + 1];
    // A corner with either radius at zero is square, and its full straight edges are already in
    // the sum.
    if (!(a > 0) || !(b > 0)) continue;
    const double h = (a - b) * (a - b) / ((a + b) * (a + b));
    // Adds the quarter ellipse and takes off the two straight pieces it replaces. For a 100 by 50
    // rectangle with all radii 10, each corner adds 15.71 and removes 20, so 300 becomes about
    // 282.8.
    length += M_PI * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h))) / 4 - a - b;
  }
  return length;
}

// A dashed or dotted ring: the line half way between its edges stroked as wide as the ring's
// widest side in marks spread evenly round it, cut to the ring.
void PaintDashedRing(graphics::DrawingCanvas* raster, const CanvasCall& call, const graphics::RoundedRect& outer,
                     const graphics::RoundedRect& inner, graphics::Paint paint) {
  const RectF& o = call.rect;
  const RectF& i = call.inner;
  // In the order of the side bits: top, right, bottom, left.
  const double widths[4] = {i.y - o.y, o.x + o.width - i.x - i.width, o.y + o.height - i.y - i.height, i.x - o.x};
  // Only the sides being painted count, so a wide side that is left out doesn't stretch the marks.
  // The width is in device pixels already, as both rectangles are.
  double width = 0;
  for (int side = 0; side < 4; ++side)
    if (call.sides & (1u << side)) width = std::max(width, widths[side]);
  if (!(width > 0)) return;
  // The line midway between the edges has the average of both rectangles and, below, of both sets
  // of radii. A stroke as wide as the widest side then covers the narrower ones too, and the clips
  // cut off what spills over.
  const RectF middle{(o.x + i.x) / 2, (o.y + i.y) / 2, (o.width + i.width) / 2, (o.height + i.height) / 2};
  std::array<double, 8> radii;
  for (size_t k = 0; k < radii.size(); ++k) radii[k] = (call.radii[k] + call.inner_radii[k]) / 2;
  const double length = EdgeLength(middle, radii);
  if (!(length > 0)) return;
  // A dash three widths long with a gap as long; a dot as wide as the line with a gap as wide.
  const double period = call.dash == 2 ? 2 * width : 6 * width;
  // A whole number of marks makes the pattern close on itself without a cut mark at the seam. With
  // width 4 and length 282.8, dashes have a period of 24; 11.78 periods round to 12 marks, giving
  // a step of 23.57, half of it dash and half gap. At least one mark is kept on a very short ring.
  const double marks = std::max(1.0, std::round(length / period));
  const double step = length / marks;
  // A dot is a mark of almost no length whose round caps make it a disc.
  const float dot = 0.01f;
  // The two intervals add up to one step in both cases. For dots the gap takes nearly all of it,
  // and the caps, half a line width at each end, fill part of that gap.
  const float intervals[2] = {call.dash == 2 ? dot : float(step / 2), call.dash == 2 ? float(step) - dot : float(step / 2)};
  graphics::SetPaintStyle(&paint, graphics::kStrokeStyle);
  graphics::SetPaintStrokeWidth(&paint, float(width));
  if (call.dash == 2) graphics::SetPaintCap(&paint, 1);  // round
  graphics::SetPaintPathEffect(&paint, graphics::MakeDashedStrokeEffect(intervals, 2, 0));
  graphics::SaveCanvas(raster);
  graphics::ClipCanvasRRect(raster, outer, kClipIntersect, graphics::kClipEdgeSoft);
  // An empty inner shape leaves no hole to cut, so the ring is then bounded by its outer edge
  // alone.
  if (inner.kind != graphics::kRoundedRectEmpty)
    graphics::ClipCanvasRRect(raster, inner, kClipDifference, graphics::kClipEdgeSoft);
  graphics::VectorPath path;
  path.AddRoundedRect(ToRounded(middle, radii), 0, 0);
  graphics::DrawCanvasPath(raster, path, paint);
  graphics::RestoreCanvas(raster);
}

// A gradient's stop in premultiplied colour (0 to 1 each, red, green, blue, alpha).
struct PremultipliedStop {
  float offset = 0;
  std::array<float, 4> color{};
};

// Colours are multiplied by their alpha before any mixing, so a transparent stop doesn't tint its
// neighbours with a colour nobody sees. 0x80FF0000 becomes red 0.502, green 0, blue 0 and alpha
// 0.502. Offsets and order are kept as given.
std::vector<PremultipliedStop> PremultipliedStops(const std::vector<std::pair<float, Color>>& stops) {
  std::vector<PremultipliedStop> out;
  for (const auto& [offset, color] : stops) {
    const float alpha = float(color >> 24) / 255.f;
    out.push_back({offset,
                   {float((color >> 16) & 0xFF) / 255.f * alpha, float((color >> 8) & 0xFF) / 255.f * alpha,
                    float(color & 0xFF) / 255.f * alpha, alpha}});
  }
  return out;
}

// A premultiplied colour as a native 32-bit pixel.
uint32_t NativePixel(const std::array<float, 4>& c) {
  auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  const uint32_t alpha = byte(c[3]);
  // In a premultiplied pixel no channel may exceed alpha. Rounding and float error in a mix can
  // push one a step above it, so each is capped.
  auto channel = [&](float v) { return std::min(byte(v), alpha); };
  return (alpha << 24) | (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
}

// The colour at `t` along stops in order: the nearest end's colour past them, else mixed between
// the two around it.
uint32_t GradientPixel(const std::vector<PremultipliedStop>& stops, float t) {
  // The negated tests send a `t` that is not a number to the first colour. What gets past both
  // lies strictly between the first and last offsets, so the search finds a stop that has another
  // before it.
  if (!(t > stops.front().offset)) return NativePixel(stops.front().color);
  if (!(t < stops.back().offset)) return NativePixel(stops.back().color);
  // Finds the first stop beyond `t`. With two stops at 0.5, a `t` of exactly 0.5 starts from the
  // second of them, which makes a hard change of colour at that point.
  const auto after = std::upper_bound(stops.begin(), stops.end(), t,
                                      [](float value, const PremultipliedStop& stop) { return value < stop.offset; });
  const PremultipliedStop& to = *after;
  const PremultipliedStop& from = *(after - 1);
  const float span = to.offset - from.offset;
  const float mix = span > 0 ? (t - from.offset) / span : 1.f;
  std::array<float, 4> c;
  for (int k = 0; k < 4; ++k) c[k] = from.color[k] + (to.color[k] - from.color[k]) * mix;
  return NativePixel(c);
}

// Where a device pixel's centre lies along a gradient (in its stops' units).
float GradientPosition(const CanvasCall& call, double px, double py) {
  const PointF& start = call.gradient_line[0];
  switch (call.gradient.kind) {
    case CanvasCall::GradientShape::Kind::kLinear: {
      const PointF& end = call.gradient_line[1];
      const double dx = end.x - start.x, dy = end.y - start.y, length = dx * dx + dy * dy;
      // Projects the pixel onto the line; dividing by the squared length makes the result a
      // fraction of it. From (0, 0) to (10, 0), a pixel at x 2.5 gives 25 / 100 = 0.25. Start and
      // end on the same point give 0 everywhere.
      return length > 0 ? float(((px - start.x) * dx + (py - start.y) * dy) / length) : 0.f;
    }
    case CanvasCall::GradientShape::Kind::kRadial: {
      // An ellipse of no width or height is one as thin as may be: past it is the last colour.
      const double rx = std::max(call.gradient.radius_x, 1e-6), ry = std::max(call.gradient.radius_y, 1e-6);
      return float(std::hypot((px - start.x) / rx, (py - start.y) / ry));
    }
    case CanvasCall::GradientShape::Kind::kConic: {
      // Clockwise from straight up (y runs down).
      double degrees = std::atan2(px - start.x, start.y - py) * 180 / M_PI - call.gradient.angle;
      degrees = std::fmod(degrees, 360.0);
      if (degrees < 0) degrees += 360;
      return float(degrees / 360);
    }
  }
  return 0;
}

// The pixels of a gradient over `area` (device pixels, within the raster's clip), drawn as an
// image of the same size.
void PaintSampledGradient(graphics::DrawingCanvas* raster, const CanvasCall& call) {
  if (call.stops.empty() || call.gradient_line.empty()) return;
  // Only pixels inside the raster's current clip are computed, so a huge area seen through a small
  // clip stays cheap. Rounding outward takes in pixels the area covers in part.
  const graphics::IntRect clip = graphics::GetCanvasDeviceClipBounds(*raster);
  const int32_t left = std::max(clip.left, int32_t(std::max(std::floor(call.rect.x), -1.0e7)));
  const int32_t top = std::max(clip.top, int32_t(std::max(std::floor(call.rect.y), -1.0e7)));
  const int32_t right = std::min(clip.right, int32_t(std::min(std::ceil(call.rect.x + call.rect.width), 1.0e7)));
  const int32_t bottom = std::min(clip.bottom, int32_t(std::min(std::ceil(call.rect.y + call.rect.height), 1.0e7)));
  if (right <= left || bottom <= top) return;
  const int32_t width = right - left, height = bottom - top;
  // The limit is 67,108,864 pixels, or 8192 by 8192; a larger visible area is not painted at all.
  // The product is taken in 64 bits because it could overflow 32.
  if (int64_t(width) * height > (int64_t{1} << 26)) return;
  const std::vector<PremultipliedStop> stops = PremultipliedStops(call.stops);
  const float first = stops.front().offset, span = stops.back().offset - first;
  // A repeating gradient of no span shows the mean of its colours.
  std::optional<uint32_t> solid;
  // Without this the wrap below would divide by a span of zero or nearly so. Each stop has the
  // same weight in the mean.
  if (call.gradient.repeating && !(span > 1e-6f)) {
    std::array<float, 4> mean{};
    for (const PremultipliedStop& stop : stops)
      for (int k = 0; k < 4; ++k) mean[k] += stop.color[k] / float(stops.size());
    solid = NativePixel(mean);
  }
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t& pixel = pixels[size_t(y) * size_t(width) + size_t(x)];
      if (solid) {
        pixel = *solid;
        continue;
      }
      // The half pixel samples at the pixel's centre, and adding `left` and `top` turns a place in
      // the buffer into device pixels, which the gradient's points are in as well.
      float t = GradientPosition(call, left + x + 0.5, top + y + 0.5);
      if (call.gradient.repeating) {
        // Wraps `t` into the stops' range, which need not start at 0. With stops from 0.2 to 0.7,
        // 1.3 becomes 0.3; a `t` of 0 leaves a remainder of -0.2, which is raised by the span and
        // ends at 0.5.
        t = std::fmod(t - first, span);
        if (t < 0) t += span;
        t += first;
      }
      pixel = GradientPixel(stops, t);
    }
  }
  graphics::Bitmap bitmap;
  // The bitmap is set up over the vector's memory, with rows of width * 4 bytes, so `pixels` has
  // to stay in place and unchanged until the image has been drawn.
  if (!graphics::InstallBitmapPixels(&bitmap,
                                     graphics::MakeNative32ImageDescription(width, height, graphics::kPremulAlphaType),
                                     pixels.data(), uint64_t(width) * 4, nullptr, nullptr))
    return;
  graphics::RefPtr<graphics::ImmutableImage> image = graphics::MakeBitmapImageFromBitmap(bitmap, 1);
  if (!image) return;
  graphics::SaveCanvas(raster);
  // The image covers whole pixels, while the rectangle may end inside one; the clip holds the
  // painting to the rectangle itself.
  graphics::ClipCanvasRect(raster, ToRaster(call.rect), kClipIntersect, graphics::kClipEdgeHard);
  graphics::Paint paint;
  graphics::DrawCanvasImageRect(raster, image.get(), {0, 0, float(width), float(height)},
                                {float(left), float(top), float(right), float(bottom)}, graphics::SamplingChoice{},
                                &paint, 1);
  graphics::RestoreCanvas(raster);
}

// How far past its shape a shadow's blur reaches.
double ShadowReach(double blur) { return blur > 0 ? blur / 2 * graphics::kBlurBoundsSigmas + 1 : 0; }

// Here `rect` is the shadow's own shape, `inner` the box that casts it and `radius` the blur
// rather than a corner radius.
void PaintShadow(graphics::DrawingCanvas* raster, const CanvasCall& call) {
  graphics::Paint paint;
  graphics::SetPaintColor(&paint, call.flags.color);
  graphics::SetPaintAntiAlias(&paint, true);
  if (call.radius > 0) graphics::SetPaintMaskFilter(&paint, graphics::MakeGaussianMaskFilter(0, float(call.radius / 2), false));
  const graphics::RoundedRect shape = ToRounded(call.rect, call.radii);
  const graphics::RoundedRect box = ToRounded(call.inner, call.inner_radii);
  graphics::SaveCanvas(raster);
  if (call.inset) {
    // The shadow falls inside the box from everything outside its shape: a frame around the
    // shape reaching past the box by the blur's reach, blurred, then cut to the box.
    graphics::ClipCanvasRRect(raster, box, kClipIntersect, graphics::kClipEdgeSoft);
    // The frame's outer edge is blurred too. It is put further out than the blur reaches so that
    // its fading rim stays outside the box.
    const double reach = ShadowReach(call.radius) + 1;
    const double left = std::min(call.inner.x, call.rect.x) - reach, top = std::min(call.inner.y, call.rect.y) - reach;
    const double right = std::max(call.inner.x + call.inner.width, call.rect.x + call.rect.width) + reach;
    const double bottom = std::max(call.inner.y + call.inner.height, call.rect.y + call.rect.height) + reach;
    const graphics::RoundedRect frame = ToRounded({left, top, right - left, bottom - top}, {});
    // A shape shrunk to nothing leaves no hole, so the shadow fills the whole box.
    if (shape.kind == graphics::kRoundedRectEmpty) graphics::DrawCanvasRRect(raster, frame, paint);
    else graphics::DrawCanvasDRRect(raster, frame, shape, paint);
  } else {
    // An outer shadow is kept out from under the box, so it doesn't show through a box that is
    // partly transparent.
    if (box.kind != graphics::kRoundedRectEmpty)
      graphics::ClipCanvasRRect(raster, box, kClipDifference, graphics::kClipEdgeSoft);
    if (shape.kind != graphics::kRoundedRectEmpty) graphics::DrawCanvasRRect(raster, shape, paint);
  }
  graphics::RestoreCanvas(raster);
}

}  // namespace

// Tracks the clip as one device rectangle, which Visible uses to drop calls. The first clip is
// taken as it is; later ones can only make it smaller. Clips that don't meet leave a width or
// height of 0, after which nothing is visible until a Restore.
void Canvas::IntersectClip(const RectF& d) {
  if (!state_.has_clip) {
    state_.clip = d;
    state_.has_clip = true;
    return;
  }
  double left = std::max(d.x, state_.clip.x), top = std::max(d.y, state_.clip.y);
  double right = std::min(d.x + d.width, state_.clip.x + state_.clip.width);
  double bottom = std::min(d.y + d.height, state_.clip.y + state_.clip.height);
  state_.clip = {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

// The raster's clip and the tracked one are narrowed together. Both come back with Restore, the
// raster's because Save saved it too.
void Canvas::ClipRect(const Rect& rect) {
  RectF d = ToDevice(RectF{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())});
  if (raster_) graphics::ClipCanvasRect(raster_, ToRaster(d), kClipIntersect, graphics::kClipEdgeHard);
  IntersectClip(d);
}

void Canvas::ClipRoundedRect(const RectF& rect, const std::array<double, 8>& radii) {
  const RectF d = ToDevice(rect);
  if (raster_)
    graphics::ClipCanvasRRect(raster_, ToRounded(d, ScaledRadii(radii, state_.scale)), kClipIntersect,
                              graphics::kClipEdgeSoft);
  // What is recorded is bounded by the rectangle around the corners.
  IntersectClip(d);
}

// A rectangle with a hole can't be held in the tracked clip, so that one stays as it was and calls
// inside the hole are still recorded. The cut itself goes into the list, where its place matters:
// it concerns the calls after it. It skips Record, which could drop it.
void Canvas::ClipOutRect(const RectF& rect) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::kClipOutRect;
  call.rect = ToDevice(rect);
  if (raster_) graphics::ClipCanvasRect(raster_, ToRaster(call.rect), kClipDifference, graphics::kClipEdgeHard);
  if (record_) calls_.push_back(std::move(call));
}

// Later calls are taken as device pixels, while the offset gathered so far stays. After
// Translate(10, 0) at scale 2, a rectangle at x 3 lands at 23. The old scale is returned for the
// caller to apply; a Restore to an earlier Save brings it back here.
float Canvas::UndoDeviceScaleFactor() {
  float undone = static_cast<float>(state_.scale);
  state_.scale = 1;
  return undone;
}

bool Canvas::Visible(const RectF& d) const {
  if (!state_.has_clip) return true;
  const RectF& c = state_.clip;
  // Lines and paths may have no area: a touch of the clip counts.
  return d.x <= c.x + c.width && c.x <= d.x + d.width && d.y <= c.y + c.height && c.y <= d.y + d.height &&
         c.width > 0 && c.height > 0;
}

// Takes the call by value and moves it into the list last, so painting must come first. A dropped
// call is neither painted nor recorded.
void Canvas::Record(CanvasCall call) {
  if (!Visible(call.rect)) return;
  if (raster_) Draw(call);
  if (record_) calls_.push_back(std::move(call));
}

// The geometry in a call is already in device pixels, so nothing here adds the offset again. Needs
// a raster, which the callers check.
void Canvas::Draw(const CanvasCall& call) {
  graphics::Paint paint;
  graphics::SetPaintColor(&paint, call.flags.color);
  graphics::SetPaintAntiAlias(&paint, call.flags.anti_alias);
  // A line has no inside to fill, so it is stroked whatever its flags say.
  const bool stroke = call.flags.style == PaintFlags::Style::kStroke || call.kind == CanvasCall::Kind::kDrawLine;
  if (stroke) {
    graphics::SetPaintStyle(&paint, graphics::kStrokeStyle);
    // The width is scaled here because the flags keep it in view units, and they are recorded that
    // way too.
    graphics::SetPaintStrokeWidth(&paint, float(call.flags.stroke_width * state_.scale));
  }
  switch (call.kind) {
    case CanvasCall::Kind::kFillRect:
    case CanvasCall::Kind::kDrawRect:
      graphics::DrawCanvasRect(raster_, ToRaster(call.rect), paint);
      break;
    case CanvasCall::Kind::kDrawRoundRect: {
      graphics::VectorPath path;
      graphics::AddRoundRectToPath(&path, ToRaster(call.rect), float(call.radius), float(call.radius), 0);
      graphics::DrawCanvasPath(raster_, path, paint);
      break;
    }
    case CanvasCall::Kind::kDrawLine:
    case CanvasCall::Kind::kDrawPath: {
      if (call.points.empty()) break;
      graphics::VectorPath path;
      path.MoveTo({float(call.points[0].x), float(call.points[0].y)});
      for (size_t i = 1; i < call.points.size(); ++i) path.LineTo({float(call.points[i].x), float(call.points[i].y)});
      // A filled path is closed into a shape, while a stroked one stays open, with no line from
      // its last point to its first.
      if (!stroke) path.Close();
      graphics::DrawCanvasPath(raster_, path, paint);
      break;
    }
    case CanvasCall::Kind::kDrawText:
      PaintText(call);
      break;
    case CanvasCall::Kind::kFillRoundedRect:
      graphics::SetPaintAntiAlias(&paint, true);
      graphics::DrawCanvasRRect(raster_, ToRounded(call.rect, call.radii), paint);
      break;
    case CanvasCall::Kind::kFillRing: {
      graphics::SetPaintAntiAlias(&paint, true);
      const graphics::RoundedRect outer = ToRounded(call.rect, call.radii);
      const graphics::RoundedRect inner = ToRounded(call.inner, call.inner_radii);
      const bool whole = (call.sides & 15u) == 15u;
      // With all four sides there is nothing to divide. Otherwise the clip limits whichever of the
      // three ways of painting follows to the wanted sides, and the Restore below has to match
      // this Save.
      if (!whole) {
        graphics::SaveCanvas(raster_);
        graphics::ClipCanvasPath(raster_, SidesArea(call.rect, call.inner, call.sides), kClipIntersect,
                                 graphics::kClipEdgeHard);
      }
      if (call.dash) PaintDashedRing(raster_, call, outer, inner, paint);
      else if (inner.kind == graphics::kRoundedRectEmpty) graphics::DrawCanvasRRect(raster_, outer, paint);
      else graphics::DrawCanvasDRRect(raster_, outer, inner, paint);
      if (!whole) graphics::RestoreCanvas(raster_);
      break;
    }
    // ClipRoundedRect has changed the raster's clip itself, so there is nothing to paint here.
    case CanvasCall::Kind::kClipRoundedRect:
      break;
    case CanvasCall::Kind::kFillLinearGradient: {
      if (call.gradient_line.size() != 2 || call.stops.empty()) break;
      std::vector<float> colors, offsets;
      for (const auto& [offset, color] : call.stops) {
        offsets.push_back(offset);
        // A colour is packed as alpha, red, green, blue from the top byte down; the shifts take it
        // apart as red, green, blue, alpha. Four floats go in for each offset, so both arrays
        // describe the same stops.
        for (int shift : {16, 8, 0, 24}) colors.push_back(float((color >> shift) & 0xFF) / 255.f);
      }
      const graphics::Point points[2] = {{float(call.gradient_line[0].x), float(call.gradient_line[0].y)},
                                         {float(call.gradient_line[1].x), float(call.gradient_line[1].y)}};
      graphics::Paint gradient;
      graphics::SetPaintShader(&gradient, graphics::MakeLinearGradient(points, colors.data(), nullptr, offsets.data(),
                                                                       int32_t(offsets.size()), graphics::kTileClamp,
                                                                       {/*premultiplied=*/1, 0, 0}, nullptr));
      graphics::SetPaintAntiAlias(&gradient, true);
      graphics::DrawCanvasRect(raster_, ToRaster(call.rect), gradient);
      break;
    }
    case CanvasCall::Kind::kFillGradient:
      PaintSampledGradient(raster_, call);
      break;
    case CanvasCall::Kind::kFillShadow:
      PaintShadow(raster_, call);
      break;
    case CanvasCall::Kind::kDrawImagePattern: {
      if (!call.image_pixels || call.image_width <= 0 || call.image_height <= 0 || !(call.tile.width > 0) ||
          !(call.tile.height > 0))
        break;
      graphics::Bitmap bitmap;
      if (!graphics::InstallBitmapPixels(
              &bitmap,
              graphics::MakeNative32ImageDescription(call.image_width, call.image_height, graphics::kPremulAlphaType),
              const_cast<void*>(call.image_pixels), uint64_t(call.image_width) * 4, nullptr, nullptr))
        break;
      graphics::RefPtr<graphics::ImmutableImage> image = graphics::MakeBitmapImageFromBitmap(bitmap, 2);
      if (!image) break;
      // The image's pixels onto the tile: scaled, then moved to the tile's corner.
      const float sx = float(call.tile.width / call.image_width), sy = float(call.tile.height / call.image_height);
      const graphics::TransformMatrix local =
          graphics::TransformMatrix::FromEntries(sx, 0, float(call.tile.x), 0, sy, float(call.tile.y), 0, 0, 1);
      graphics::Paint image_paint;
      // Bit 1 repeats the tile across and bit 2 repeats it downwards. In a direction without its
      // bit nothing is painted beyond the single tile.
      graphics::SetPaintShader(&image_paint,
                               graphics::MakeImageColorSource(
                                   image, (call.repeat & 1u) ? graphics::kTileRepeat : graphics::kTileDecal,
                                   (call.repeat & 2u) ? graphics::kTileRepeat : graphics::kTileDecal,
                                   graphics::SamplingChoice::Linear(), &local));
      graphics::DrawCanvasRect(raster_, ToRaster(call.rect), image_paint);
      break;
    }
    // ClipOutRect has already cut the raster, so the recorded call paints nothing.
    case CanvasCall::Kind::kClipOutRect:
      break;
    case CanvasCall::Kind::kDrawImage: {
      if (!call.image_pixels || call.image_width <= 0 || call.image_height <= 0) break;
      graphics::Bitmap bitmap;
      if (!graphics::InstallBitmapPixels(
              &bitmap,
              graphics::MakeNative32ImageDescription(call.image_width, call.image_height, graphics::kPremulAlphaType),
              const_cast<void*>(call.image_pixels), uint64_t(call.image_width) * 4, nullptr, nullptr))
        break;
      // Shared, not copied: the pixels outlive the draw.
      graphics::RefPtr<graphics::ImmutableImage> image = graphics::MakeBitmapImageFromBitmap(bitmap, 2);
      if (!image) break;
      graphics::Paint image_paint;
      const graphics::Rect source{0, 0, float(call.image_width), float(call.image_height)};
      graphics::DrawCanvasImageRect(raster_, image.get(), source, ToRaster(call.rect), graphics::SamplingChoice::Linear(),
                                    &image_paint, 1);
      break;
    }
    case CanvasCall::Kind::kDrawGlyphs: {
      if (!call.glyphs) break;
      graphics::Paint text_paint;
      graphics::SetPaintColor(&text_paint, call.flags.color);
      graphics::SetPaintAntiAlias(&text_paint, true);
      // In device pixels: the faces at the scaled size (a scaled canvas would scale the glyphs'
      // places, not their masks).
      graphics::GlyphRunList device = *call.glyphs;
      const float scale = float(call.glyph_scale);
      for (graphics::GlyphRun& run : device.runs) {
        run.font.size *= scale;
        for (graphics::Point& point : run.positions) point = {point.x * scale, point.y * scale};
      }
      // The run's origin is in view units, the offset in device pixels. With an offset of 10, an
      // origin of 5 and scale 2, the text starts at 20.
      device.origin = {float(call.glyph_offset.x) + device.origin.x * scale,
                       float(call.glyph_offset.y) + device.origin.y * scale};
      graphics::SaveCanvas(raster_);
      graphics::ClipCanvasRect(raster_, ToRaster(call.rect), kClipIntersect, graphics::kClipEdgeHard);
      graphics::DrawCanvasGlyphRunList(raster_, device, text_paint);
      graphics::RestoreCanvas(raster_);
      break;
    }
  }
}

// Offset and scale are stored in the call, so the glyphs can be placed from the call alone,
// whatever the state is later. `bounds` decides whether the call is visible and also clips the
// glyphs; with no area nothing is drawn or recorded.
void Canvas::DrawGlyphs(std::shared_ptr<const graphics::GlyphRunList> glyphs, Color color, const RectF& bounds,
                        std::u16string text, float size) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::kDrawGlyphs;
  call.rect = ToDevice(bounds);
  call.flags.color = color;
  call.text = std::move(text);
  call.text_size = size;
  call.glyphs = std::move(glyphs);
  call.glyph_offset = {state_.dx, state_.dy};
  call.glyph_scale = state_.scale;
  if (bounds.width > 0 && bounds.height > 0) Record(std::move(call));
}

// Shapes the text at its device size, so the places that come back need no more scaling. The text
// starts at the rectangle's left edge and is cut at its borders, not wrapped or shortened.
void Canvas::PaintText(const CanvasCall& call) {
  ShapedText shaped;
  const float size = float(call.text_size * state_.scale);
  if (!ShapeText(call.text, "sans-serif", size, &shaped)) {
    // Counts text that could not be shaped. Text that shapes to no glyphs is not counted, as it
    // has nothing to paint.
    ++unpainted_text_calls_;
    return;
  }
  if (shaped.glyphs.empty()) return;
  graphics::GlyphRunList list;
  graphics::GlyphRun run;
  run.font.typeface = shaped.typeface;
  run.font.size = shaped.size;
  run.font.edging = 1;  // anti-aliased
  run.glyphs = shaped.glyphs;
  for (size_t i = 0; i < shaped.glyphs.size(); ++i) run.positions.push_back({shaped.x[i], shaped.y[i]});
  list.runs.push_back(std::move(run));
  // The line centred on the rectangle's height, its baseline on a whole pixel.
  const double line = shaped.ascent + shaped.descent;
  list.origin = {float(std::round(call.rect.x)),
                 float(std::round(call.rect.y + (call.rect.height - line) / 2 + shaped.ascent))};
  graphics::Paint paint;
  graphics::SetPaintColor(&paint, call.flags.color);
  graphics::SetPaintAntiAlias(&paint, true);
  graphics::SaveCanvas(raster_);
  graphics::ClipCanvasRect(raster_, ToRaster(call.rect), kClipIntersect, graphics::kClipEdgeHard);
  graphics::DrawCanvasGlyphRunList(raster_, list, paint);
  graphics::RestoreCanvas(raster_);
}

void Canvas::FillRect(const Rect& rect, Color color) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillRect;
  call.rect = ToDevice(RectF{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())});
  call.flags.color = color;
  if (!rect.IsEmpty()) Record(std::move(call));
}

// The pixels are rows of width * 4 bytes in native 32-bit premultiplied form. They are not copied
// here: the call holds `owner` as long as it is recorded, so `pixels` must stay valid for as long
// as `owner` is held.
void Canvas::DrawImage(const RectF& rect, std::shared_ptr<const void> owner, const void* pixels, int32_t width,
                       int32_t height) {
  // Written as "not greater than zero", the size tests also turn away values that are not numbers.
  // The other fill methods do the same.
  if (!pixels || width <= 0 || height <= 0 || !(rect.width > 0) || !(rect.height > 0)) return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kDrawImage;
  call.rect = ToDevice(rect);
  call.image = std::move(owner);
  call.image_pixels = pixels;
  call.image_width = width;
  call.image_height = height;
  Record(std::move(call));
}

void Canvas::FillRoundedRect(const RectF& rect, const std::array<double, 8>& radii, Color color) {
  if (!(rect.width > 0) || !(rect.height > 0)) return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillRoundedRect;
  call.rect = ToDevice(rect);
  call.radii = ScaledRadii(radii, state_.scale);
  call.flags.color = color;
  call.flags.anti_alias = true;
  Record(std::move(call));
}

// `outer` and `inner` are the ring's two edges, so the width of each side is the gap between them.
// The mask keeps four side bits, and a call with none of them set is dropped.
void Canvas::FillRing(const RectF& outer, const std::array<double, 8>& outer_radii, const RectF& inner,
                      const std::array<double, 8>& inner_radii, uint32_t sides, Color color, uint32_t dash) {
  if (!(outer.width > 0) || !(outer.height > 0) || (sides & 15u) == 0) return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillRing;
  call.rect = ToDevice(outer);
  call.radii = ScaledRadii(outer_radii, state_.scale);
  call.inner = ToDevice(inner);
  call.inner_radii = ScaledRadii(inner_radii, state_.scale);
  call.sides = sides & 15u;
  // 0 is a solid ring, 1 dashes and 2 dots; anything higher is painted solid.
  call.dash = dash <= 2 ? dash : 0;
  call.flags.color = color;
  call.flags.anti_alias = true;
  Record(std::move(call));
}

// `area` is what gets painted, and `tile` is where one copy of the image lies, which also sets the
// size and phase of the repeats. `owner` keeps the pixels alive as in DrawImage.
void Canvas::DrawImagePattern(const RectF& area, const RectF& tile, uint32_t repeat, std::shared_ptr<const void> owner,
                              const void* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0 || !(area.width > 0) || !(area.height > 0) || !(tile.width > 0) ||
      !(tile.height > 0))
    return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kDrawImagePattern;
  call.rect = ToDevice(area);
  call.tile = ToDevice(tile);
  call.repeat = repeat & 3u;
  call.image = std::move(owner);
  call.image_pixels = pixels;
  call.image_width = width;
  call.image_height = height;
  Record(std::move(call));
}

// The stops' offsets run from 0 at `start` to 1 at `end` and have no unit, so only the points are
// converted. A single stop is enough; an empty list paints nothing.
void Canvas::FillLinearGradient(const RectF& area, const PointF& start, const PointF& end,
                                std::vector<std::pair<float, Color>> stops) {
  if (!(area.width > 0) || !(area.height > 0) || stops.empty()) return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillLinearGradient;
  call.rect = ToDevice(area);
  call.gradient_line = {ToDevice(start), ToDevice(end)};
  call.stops = std::move(stops);
  Record(std::move(call));
}

void Canvas::FillGradient(const RectF& area, const CanvasCall::GradientShape& shape, const PointF& start,
                          const PointF& end, std::vector<std::pair<float, Color>> stops) {
  if (!(area.width > 0) || !(area.height > 0) || stops.empty()) return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillGradient;
  call.rect = ToDevice(area);
  call.gradient = shape;
  // The radii are lengths and take the scale; the angle and the stops' offsets don't depend on it
  // and are copied as they are.
  call.gradient.radius_x = shape.radius_x * state_.scale;
  call.gradient.radius_y = shape.radius_y * state_.scale;
  call.gradient_line = {ToDevice(start), ToDevice(end)};
  call.stops = std::move(stops);
  Record(std::move(call));
}

void Canvas::FillShadow(const RectF& shape, const std::array<double, 8>& shape_radii, const RectF& box,
                        const std::array<double, 8>& box_radii, double blur, bool inset, Color color) {
  // A shape of zero width or height is let through, unlike the box: an inset shadow with such a
  // shape fills the box. A fully transparent colour would leave no mark, so it is not even
  // recorded.
  if (ColorAlpha(color) == 0 || !(blur >= 0) || !(shape.width >= 0) || !(shape.height >= 0) || !(box.width > 0) ||
      !(box.height > 0))
    return;
  CanvasCall call;
  call.kind = CanvasCall::Kind::kFillShadow;
  call.rect = ToDevice(shape);
  call.radii = ScaledRadii(shape_radii, state_.scale);
  call.inner = ToDevice(box);
  call.inner_radii = ScaledRadii(box_radii, state_.scale);
  call.radius = blur * state_.scale;
  call.inset = inset;
  call.flags.color = color;
  call.flags.anti_alias = true;
  // What it may touch: the box for an inset one, else the shape with its blur's reach.
  const double reach = ShadowReach(call.radius);
  const RectF touched = inset ? call.inner
                              : RectF{call.rect.x - reach, call.rect.y - reach, call.rect.width + 2 * reach,
                                      call.rect.height + 2 * reach};
  // Does Record's work by hand, since Record tests `rect` alone. A shadow whose shape lies outside
  // the clip can still reach into it with its blur.
  if (!Visible(touched)) return;
  if (raster_) Draw(call);
  if (record_) calls_.push_back(std::move(call));
}

void Canvas::DrawRect(const RectF& rect, const PaintFlags& flags) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::kDrawRect;
  call.rect = ToDevice(rect);
  call.flags = flags;
  Record(std::move(call));
}

void Canvas::DrawRoundRect(const RectF& rect, double radius, const PaintFlags& flags) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::kDrawRoundRect;
  call.rect = ToDevice(rect);
  call.radius = radius * state_.scale;
  call.flags = flags;
  Record(std::move(call));
}

void Canvas::DrawLine(const PointF& from, const PointF& to, const PaintFlags& flags) {
  RecordPath(CanvasCall::Kind::kDrawLine, {from, to}, flags);
}

void Canvas::DrawPath(const std::vector<PointF>& points, const PaintFlags& flags) {
  RecordPath(CanvasCall::Kind::kDrawPath, points, flags);
}

// Shared by lines and paths. The points are stored in device pixels and the box around them
// becomes `rect`, which Record needs for its test. The limits start far out on the wrong side, so
// the first point sets all four. A level line gives a box of no height, which Visible accepts.
void Canvas::RecordPath(CanvasCall::Kind kind, const std::vector<PointF>& points, const PaintFlags& flags) {
  if (points.empty()) return;
  CanvasCall call;
  call.kind = kind;
  call.flags = flags;
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const PointF& p : points) {
    PointF d = ToDevice(p);
    call.points.push_back(d);
    left = std::min(left, d.x), top = std::min(top, d.y);
    right = std::max(right, d.x), bottom = std::max(bottom, d.y);
  }
  call.rect = {left, top, right - left, bottom - top};
  Record(std::move(call));
}

// Stores the text with its unscaled size; it is shaped only when it is painted, so a canvas that
// just records never shapes it.
void Canvas::DrawStringRect(const std::u16string& text, Color color, const Rect& rect, float size) {
  CanvasCall call;
  call.text_size = size;
  call.kind = CanvasCall::Kind::kDrawText;
  call.rect = ToDevice(RectF{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())});
  call.flags.color = color;
  call.text = text;
  Record(std::move(call));
}

namespace {

class SolidBackground : public Background {
 public:
  explicit SolidBackground(Color color) : color_(color) {}
  void Paint(Canvas* canvas, View* view) const override { canvas->FillRect(view->GetLocalBounds(), color_); }
  Color color() const override { return color_; }

 private:
  Color color_;
};

class SolidBorder : public Border {
 public:
  // A negative thickness becomes 0, which paints nothing and takes no space.
  SolidBorder(int32_t thickness, Color color) : thickness_(std::max(thickness, 0)), color_(color) {}
  void Paint(const View& view, Canvas* canvas) override {
    Rect b = view.GetLocalBounds();
    if (thickness_ == 0 || b.IsEmpty()) return;
    // A border thicker than the view is cut to the view's smaller dimension, so no strip starts
    // outside it.
    int32_t t = std::min({thickness_, b.width(), b.height()});
    canvas->FillRect(Rect(0, 0, b.width(), t), color_);
    canvas->FillRect(Rect(0, b.height() - t, b.width(), t), color_);
    // The upright strips lie between the top and bottom ones, so the corners are not painted
    // twice. In a view of 100 by 50 with thickness 4 they start at y 4 and are 42 high.
    canvas->FillRect(Rect(0, t, t, b.height() - 2 * t), color_);
    canvas->FillRect(Rect(b.width() - t, t, t, b.height() - 2 * t), color_);
  }
  // Reports the thickness as asked for, even when Paint had to use less in a small view, so the
  // insets don't depend on the view's size.
  Insets GetInsets() const override { return Insets::All(thickness_); }

 private:
  int32_t thickness_;
  Color color_;
};

// Takes up space through its insets and leaves it unpainted.
class EmptyBorder : public Border {
 public:
  explicit EmptyBorder(const Insets& insets) : insets_(insets) {}
  void Paint(const View& view, Canvas* canvas) override {}
  Insets GetInsets() const override { return insets_; }

 private:
  Insets insets_;
};

}  // namespace

std::unique_ptr<Background> CreateSolidBackground(Color color) { return std::make_unique<SolidBackground>(color); }
std::unique_ptr<Border> CreateSolidBorder(int32_t thickness, Color color) {
  return std::make_unique<SolidBorder>(thickness, color);
}
std::unique_ptr<Border> CreateEmptyBorder(const Insets& insets) { return std::make_unique<EmptyBorder>(insets); }

}  // namespace views
