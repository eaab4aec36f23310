// The natives of the page's 2-D canvas (_page_canvas.js) over graphics/: a canvas's pixels live in
// an array buffer of its own (premultiplied native 32-bit pixels, rows packed), which each call
// draws into through a drawing canvas made for the call, with the context's clips applied again.
// The script keeps the state (transform, styles, the current path in device space, the clips);
// the natives draw, read back, code images and lay out text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/css_color.h"
#include "engine/common/image/codecs.h"
#include "engine/common/page_url.h"
#include "engine/renderer/canvas_path.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/paint.h"
#include "graphics/core/path_queries.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"
#include "graphics/text/freetype_typeface.h"
#include "graphics/text/glyph_run.h"
#include "graphics/text/glyph_strike.h"
#include "graphics/text/typeface.h"
#include "v8.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;
namespace g = graphics;

// The largest canvas the page gets pixels for: the graphics library's bound on one image.
constexpr uint64_t kMaxCanvasBytes = g::kMaxImageByteSize / 2;

double Num(v8::Local<v8::Context> context, v8::Local<v8::Value> value, double fallback = 0) {
  const double n = value->NumberValue(context).FromMaybe(fallback);
  return std::isfinite(n) ? n : fallback;
}
double NumAt(v8::Local<v8::Context> context, v8::Local<v8::Array> array, uint32_t index, double fallback = 0) {
  v8::Local<v8::Value> value;
  if (!array->Get(context, index).ToLocal(&value)) return fallback;
  return Num(context, value, fallback);
}
v8::Local<v8::Value> At(v8::Local<v8::Context> context, v8::Local<v8::Array> array, uint32_t index) {
  v8::Local<v8::Value> value;
  if (!array->Get(context, index).ToLocal(&value)) return v8::Undefined(context->GetIsolate());
  return value;
}
// Numbers of an array or a typed array.
std::vector<double> Numbers(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::vector<double> out;
  if (value->IsFloat64Array()) {
    v8::Local<v8::Float64Array> typed = value.As<v8::Float64Array>();
    out.resize(typed->Length());
    if (!out.empty()) typed->CopyContents(out.data(), out.size() * sizeof(double));
  } else if (value->IsArray()) {
    v8::Local<v8::Array> array = value.As<v8::Array>();
    out.reserve(array->Length());
    for (uint32_t i = 0; i < array->Length(); ++i) out.push_back(NumAt(context, array, i));
  }
  return out;
}

v8::Local<v8::Float64Array> Float64s(v8::Isolate* isolate, const std::vector<double>& numbers) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, numbers.size() * sizeof(double));
  if (!numbers.empty()) std::memcpy(buffer->GetBackingStore()->Data(), numbers.data(), numbers.size() * sizeof(double));
  return v8::Float64Array::New(buffer, 0, numbers.size());
}

// The path of a command list, each point through `matrix`.
g::VectorPath PathOf(const std::vector<double>& commands, const g::TransformMatrix& matrix, int rule) {
  g::VectorPath path;
  bool open = false;
  auto point = [&](size_t i) {
    const g::Point p{static_cast<float>(commands[i]), static_cast<float>(commands[i + 1])};
    return g::MapPointThroughMatrix(matrix, p);
  };
  for (size_t i = 0; i < commands.size();) {
    const int verb = static_cast<int>(commands[i]);
    if (verb < 0 || verb > canvas::kCloseVerb || i + 1 + canvas::kPathVerbNumbers[verb] > commands.size()) break;
    const size_t at = i + 1;
    // A point that leaves the range the graphics library draws ends the path there.
    bool finite = true;
    for (int k = 0; k < canvas::kPathVerbNumbers[verb]; k += 2) {
      const g::Point p = point(at + k);
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    }
    if (!finite) break;
    switch (verb) {
      case canvas::kMoveVerb:
        path.MoveTo(point(at));
        open = true;
        break;
      case canvas::kLineVerb:
        if (!open) path.MoveTo(point(at)), open = true;
        else path.LineTo(point(at));
        break;
      case canvas::kQuadVerb:
        if (!open) path.MoveTo(point(at)), open = true;
        path.QuadTo(point(at), point(at + 2));
        break;
      case canvas::kCubicVerb:
        if (!open) path.MoveTo(point(at)), open = true;
        path.CubicTo(point(at), point(at + 2), point(at + 4));
        break;
      case canvas::kCloseVerb:
        if (open) path.Close();
        break;
    }
    i = at + canvas::kPathVerbNumbers[verb];
  }
  path.set_fill_type(rule == 1 ? 1 : 0);
  return path;
}

g::TransformMatrix MatrixOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::vector<double> m = Numbers(context, value);
  if (m.size() < 6) return g::MakeIdentityMatrix();
  return g::TransformMatrix::FromEntries(float(m[0]), float(m[2]), float(m[4]), float(m[1]), float(m[3]), float(m[5]), 0,
                                         0, 1);
}

// A canvas's pixels: the array buffer's bytes as a bitmap (not copied).
struct Pixels {
  g::Bitmap bitmap;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* data = nullptr;
  bool ok = false;
};
Pixels PixelsOf(v8::Local<v8::Context> context, v8::Local<v8::Value> buffer, v8::Local<v8::Value> w,
                v8::Local<v8::Value> h) {
  Pixels out;
  if (!buffer->IsArrayBuffer()) return out;
  out.width = static_cast<int32_t>(Num(context, w));
  out.height = static_cast<int32_t>(Num(context, h));
  std::shared_ptr<v8::BackingStore> store = buffer.As<v8::ArrayBuffer>()->GetBackingStore();
  if (out.width <= 0 || out.height <= 0 || store->ByteLength() < uint64_t(out.width) * out.height * 4) return out;
  out.data = static_cast<uint8_t*>(store->Data());
  out.ok = g::InstallBitmapPixels(&out.bitmap, g::MakeNative32ImageDescription(out.width, out.height, g::kPremulAlphaType),
                                  out.data, uint64_t(out.width) * 4, nullptr, nullptr);
  return out;
}

inline uint8_t Premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
inline uint8_t Unpremultiply(uint32_t c, uint32_t a) {
  return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

// Colour stops: offsets and unpremultiplied RGBA.
struct Stop {
  double offset;
  double rgba[4];
};

std::vector<Stop> StopsOf(const std::vector<double>& flat, size_t from) {
  std::vector<Stop> stops;
  for (size_t i = from; i + 1 < flat.size(); i += 2) {
    const uint32_t argb = static_cast<uint32_t>(flat[i + 1]);
    stops.push_back({flat[i],
                     {double((argb >> 16) & 255), double((argb >> 8) & 255), double(argb & 255), double(argb >> 24)}});
  }
  return stops;
}

void StopColor(const std::vector<Stop>& stops, double t, uint8_t* bgra) {
  const double* c = stops.back().rgba;
  double mixed[4];
  if (t <= stops.front().offset) {
    c = stops.front().rgba;
  } else {
    for (size_t i = 1; i < stops.size(); ++i) {
      if (t < stops[i].offset) {
        const Stop& a = stops[i - 1];
        const Stop& b = stops[i];
        const double span = b.offset - a.offset;
        const double f = span > 0 ? (t - a.offset) / span : 1;
        for (int k = 0; k < 4; ++k) mixed[k] = a.rgba[k] + (b.rgba[k] - a.rgba[k]) * f;
        c = mixed;
        break;
      }
    }
  }
  const uint32_t alpha = static_cast<uint32_t>(std::lround(c[3]));
  bgra[0] = Premultiply(static_cast<uint32_t>(std::lround(c[2])), alpha);
  bgra[1] = Premultiply(static_cast<uint32_t>(std::lround(c[1])), alpha);
  bgra[2] = Premultiply(static_cast<uint32_t>(std::lround(c[0])), alpha);
  bgra[3] = static_cast<uint8_t>(alpha);
}

// A gradient of the canvas's styles as the pixels it gives over `area` of the device, each pixel's
// centre taken back to the context's space through `inverse`; null when the gradient paints nothing.
g::RefPtr<g::PaintShader> GradientShader(const std::vector<double>& style, const g::TransformMatrix& inverse,
                                         const g::IntRect& area) {
  const int kind = static_cast<int>(style[0]);
  const size_t first_stop = kind == 0 ? 5 : kind == 1 ? 7 : 4;
  if (style.size() < first_stop) return nullptr;
  std::vector<Stop> stops = StopsOf(style, first_stop);
  if (stops.empty() || area.width() <= 0 || area.height() <= 0) return nullptr;
  const double* s = style.data() + 1;
  if (kind == 0 && s[0] == s[2] && s[1] == s[3]) return nullptr;
  if (kind == 1 && s[0] == s[3] && s[1] == s[4] && s[2] == s[5]) return nullptr;
  g::Bitmap bitmap;
  if (!g::TryAllocNative32BitmapPixels(&bitmap, area.width(), area.height(), false)) return nullptr;
  auto* pixels = static_cast<uint8_t*>(bitmap.pixels());
  const double kTurn = 2 * 3.14159265358979323846;
  for (int32_t y = 0; y < area.height(); ++y) {
    uint8_t* row = pixels + bitmap.row_bytes() * y;
    for (int32_t x = 0; x < area.width(); ++x) {
      const g::Point p = g::MapPointThroughMatrix(inverse, {area.left + x + 0.5f, area.top + y + 0.5f});
      uint8_t* out = row + x * 4;
      double t = 0;
      bool paints = true;
      if (kind == 0) {
        const double dx = s[2] - s[0], dy = s[3] - s[1];
        t = ((p.x - s[0]) * dx + (p.y - s[1]) * dy) / (dx * dx + dy * dy);
      } else if (kind == 1) {
        // The largest omega whose circle, of radius r(omega) >= 0, passes through the point.
        const double cdx = s[3] - s[0], cdy = s[4] - s[1], dr = s[5] - s[2];
        const double pdx = p.x - s[0], pdy = p.y - s[1];
        const double a = cdx * cdx + cdy * cdy - dr * dr;
        const double b = pdx * cdx + pdy * cdy + s[2] * dr;
        const double c = pdx * pdx + pdy * pdy - s[2] * s[2];
        paints = false;
        if (std::fabs(a) < 1e-12) {
          if (b != 0) {
            t = c / (2 * b);
            paints = s[2] + t * dr >= 0;
          }
        } else {
          const double disc = b * b - a * c;
          if (disc >= 0) {
            const double root = std::sqrt(disc);
            const double w1 = std::max((b + root) / a, (b - root) / a), w2 = std::min((b + root) / a, (b - root) / a);
            if (s[2] + w1 * dr >= 0) t = w1, paints = true;
            else if (s[2] + w2 * dr >= 0) t = w2, paints = true;
          }
        }
      } else {
        double angle = std::atan2(p.y - s[2], p.x - s[1]) - s[0];
        angle = std::fmod(angle, kTurn);
        if (angle < 0) angle += kTurn;
        t = angle / kTurn;
      }
      if (!paints || !std::isfinite(t)) {
        std::memset(out, 0, 4);
        continue;
      }
      StopColor(stops, t, out);
    }
  }
  g::SetBitmapImmutable(&bitmap);
  const g::TransformMatrix placed = g::TransformMatrix::FromEntries(1, 0, float(area.left), 0, 1, float(area.top), 0, 0, 1);
  g::TransformMatrix local = inverse;
  g::ConcatMatrixBefore(&local, placed);
  return g::MakeImageColorSource(g::MakeBitmapImageFromBitmap(bitmap, 2), g::kTileDecal, g::kTileDecal,
                                 g::SamplingChoice{}, &local);
}

// What a draw paints with: the context's style, alpha, line and composite settings.
struct DrawState {
  v8::Local<v8::Value> style;
  double alpha = 1;
  int blend = 3;
  bool unbounded = false;
  float line_width = 1;
  uint32_t cap = 0, join = 0;
  float miter = 10;
  std::vector<double> dash;
  float dash_offset = 0;
  uint32_t shadow_color = 0;
  float shadow_blur = 0, shadow_x = 0, shadow_y = 0;
  bool smoothing = true;
  g::TransformMatrix matrix;
  bool invertible = false;
  g::TransformMatrix inverse;
};

// The composite operations that clear what lies outside the shape.
bool IsUnboundedBlend(int mode) { return mode == 1 || mode == 5 || mode == 6 || mode == 7 || mode == 10; }

// op: [style, alpha, blend, lineWidth, cap, join, miter, dash, dashOffset, shadowColor, shadowBlur,
// shadowX, shadowY, smoothing, matrix]
DrawState StateOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  DrawState state;
  if (!value->IsArray()) return state;
  v8::Local<v8::Array> op = value.As<v8::Array>();
  state.style = At(context, op, 0);
  state.alpha = std::clamp(NumAt(context, op, 1, 1), 0.0, 1.0);
  state.blend = std::clamp(static_cast<int>(NumAt(context, op, 2, 3)), 0, g::kLastBlendMode);
  state.unbounded = IsUnboundedBlend(state.blend);
  state.line_width = static_cast<float>(NumAt(context, op, 3, 1));
  state.cap = static_cast<uint32_t>(std::clamp(NumAt(context, op, 4), 0.0, 2.0));
  state.join = static_cast<uint32_t>(std::clamp(NumAt(context, op, 5), 0.0, 2.0));
  state.miter = static_cast<float>(NumAt(context, op, 6, 10));
  state.dash = Numbers(context, At(context, op, 7));
  state.dash_offset = static_cast<float>(NumAt(context, op, 8));
  state.shadow_color = static_cast<uint32_t>(NumAt(context, op, 9));
  state.shadow_blur = static_cast<float>(NumAt(context, op, 10));
  state.shadow_x = static_cast<float>(NumAt(context, op, 11));
  state.shadow_y = static_cast<float>(NumAt(context, op, 12));
  state.smoothing = At(context, op, 13)->BooleanValue(context->GetIsolate());
  state.matrix = MatrixOf(context, At(context, op, 14));
  state.invertible = g::InvertMatrix(state.matrix, &state.inverse);
  return state;
}

void SetArgb(g::Paint* paint, uint32_t argb) {
  const float rgba[4] = {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                         (argb >> 24) / 255.0f};
  g::SetPaintColor4f(paint, rgba, nullptr);
}

// The paint of the style (a colour, a gradient or a pattern) for a draw covering `area`; false when
// the style paints nothing.
bool StylePaint(v8::Local<v8::Context> context, const DrawState& state, const g::IntRect& area, g::Paint* paint) {
  g::SetPaintAntiAlias(paint, true);
  if (state.style->IsNumber()) {
    SetArgb(paint, static_cast<uint32_t>(Num(context, state.style)));
  } else if (state.style->IsArray()) {
    v8::Local<v8::Array> style = state.style.As<v8::Array>();
    const int kind = static_cast<int>(NumAt(context, style, 0));
    if (kind == 3) {
      // [3, pixels, width, height, repeat x, repeat y, matrix]
      Pixels pattern = PixelsOf(context, At(context, style, 1), At(context, style, 2), At(context, style, 3));
      if (!pattern.ok) return false;
      const g::TransformMatrix local = MatrixOf(context, At(context, style, 6));
      const int tile_x = At(context, style, 4)->BooleanValue(context->GetIsolate()) ? g::kTileRepeat : g::kTileDecal;
      const int tile_y = At(context, style, 5)->BooleanValue(context->GetIsolate()) ? g::kTileRepeat : g::kTileDecal;
      const g::SamplingChoice sampling = state.smoothing ? g::SamplingChoice::Linear() : g::SamplingChoice{};
      g::SetPaintShader(paint, g::MakeImageColorSource(g::MakeBitmapImageFromBitmap(pattern.bitmap, 1), tile_x, tile_y,
                                                       sampling, &local));
    } else {
      if (!state.invertible) return false;
      g::RefPtr<g::PaintShader> shader = GradientShader(Numbers(context, style), state.inverse, area);
      if (!shader) return false;
      g::SetPaintShader(paint, std::move(shader));
    }
    paint->color[3] = 1;
  } else {
    return false;
  }
  paint->color[3] *= static_cast<float>(state.alpha);
  return true;
}

void ApplyClips(v8::Local<v8::Context> context, g::DrawingCanvas* canvas, v8::Local<v8::Value> clips) {
  if (!clips->IsArray()) return;
  v8::Local<v8::Array> list = clips.As<v8::Array>();
  g::ResetCanvasMatrix(canvas);
  for (uint32_t i = 0; i + 1 < list->Length(); i += 2) {
    const g::VectorPath path = PathOf(Numbers(context, At(context, list, i)), g::MakeIdentityMatrix(),
                                      static_cast<int>(NumAt(context, list, i + 1)));
    g::ClipCanvasPath(canvas, path, g::kDeviceClipIntersect, g::kClipEdgeSoft);
  }
}

// One draw: `paint_shape` draws the shape with the paint it is given, in the context's space (the
// canvas's matrix set), or only its coverage for the shadow. The shadow goes first; a composite
// operation that clears outside the shape draws the shape on a layer of its own first.
using ShapePainter = std::function<void(g::DrawingCanvas* canvas, const g::Paint& paint, bool shadow)>;

void Draw(v8::Local<v8::Context> context, Pixels& pixels, v8::Local<v8::Value> clips, const DrawState& state,
          const g::Paint& paint, const ShapePainter& paint_shape) {
  std::unique_ptr<g::DrawingCanvas> canvas = g::MakeBitmapCanvas(pixels.bitmap);
  ApplyClips(context, canvas.get(), clips);
  const bool shadow = (state.shadow_color >> 24) != 0 &&
                      (state.shadow_blur > 0 || state.shadow_x != 0 || state.shadow_y != 0);
  auto paint_all = [&](g::DrawingCanvas* target, const g::Paint& with) {
    if (shadow) {
      g::Paint shade;
      g::SetPaintAntiAlias(&shade, true);
      SetArgb(&shade, state.shadow_color);
      shade.color[3] *= static_cast<float>(state.alpha);
      if (state.shadow_blur > 0) g::SetPaintMaskFilter(&shade, g::MakeGaussianMaskFilter(0, state.shadow_blur / 2, false));
      g::TransformMatrix moved = g::TransformMatrix::FromEntries(1, 0, state.shadow_x, 0, 1, state.shadow_y, 0, 0, 1);
      g::TransformMatrix shadow_matrix = moved;
      g::ConcatMatrixBefore(&shadow_matrix, state.matrix);
      g::SetCanvasMatrix(target, shadow_matrix);
      paint_shape(target, shade, true);
    }
    g::SetCanvasMatrix(target, state.matrix);
    paint_shape(target, with, false);
  };
  if (!state.unbounded) {
    g::Paint with = paint;
    if (state.blend != 3) g::SetPaintBlender(&with, g::GetBlendModeBlender(state.blend));
    paint_all(canvas.get(), with);
    return;
  }
  g::Bitmap layer;
  if (!g::TryAllocNative32BitmapPixels(&layer, pixels.width, pixels.height, false)) return;
  g::EraseBitmap(&layer, 0);
  {
    std::unique_ptr<g::DrawingCanvas> layer_canvas = g::MakeBitmapCanvas(layer);
    paint_all(layer_canvas.get(), paint);
  }
  g::Paint composite;
  g::SetPaintBlender(&composite, g::GetBlendModeBlender(state.blend));
  g::ResetCanvasMatrix(canvas.get());
  const g::Rect whole{0, 0, float(pixels.width), float(pixels.height)};
  g::DrawCanvasImageRect(canvas.get(), g::MakeBitmapImageFromBitmap(layer, 2).get(), whole, whole, g::SamplingChoice{},
                         &composite, 1);
}

// The device area a shape of `local` bounds may touch (its stroke's reach added), within the canvas.
g::IntRect DeviceArea(const DrawState& state, g::Rect local, float reach, const Pixels& pixels) {
  local = {local.left - reach, local.top - reach, local.right + reach, local.bottom + reach};
  const g::Point corners[4] = {g::MapPointThroughMatrix(state.matrix, {local.left, local.top}), g::MapPointThroughMatrix(state.matrix, {local.right, local.top}),
                               g::MapPointThroughMatrix(state.matrix, {local.left, local.bottom}),
                               g::MapPointThroughMatrix(state.matrix, {local.right, local.bottom})};
  float l = corners[0].x, t = corners[0].y, r = l, b = t;
  for (const g::Point& p : corners) l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
  const int32_t left = std::max(0, static_cast<int32_t>(std::floor(std::max(l, -1.0f))));
  const int32_t top = std::max(0, static_cast<int32_t>(std::floor(std::max(t, -1.0f))));
  const int32_t right = std::min(pixels.width, static_cast<int32_t>(std::ceil(std::min(r, float(pixels.width) + 1))));
  const int32_t bottom = std::min(pixels.height, static_cast<int32_t>(std::ceil(std::min(b, float(pixels.height) + 1))));
  return {left, top, std::max(left, right), std::max(top, bottom)};
}

void SetStroke(const DrawState& state, g::Paint* paint) {
  g::SetPaintStyle(paint, g::kStrokeStyle);
  g::SetPaintStrokeWidth(paint, state.line_width);
  g::SetPaintCap(paint, state.cap);
  g::SetPaintJoin(paint, state.join);
  g::SetPaintMiterLimit(paint, state.miter);
  if (!state.dash.empty()) {
    std::vector<float> intervals(state.dash.begin(), state.dash.end());
    g::SetPaintPathEffect(paint, g::MakeDashedStrokeEffect(intervals.data(), int32_t(intervals.size()), state.dash_offset));
  }
}

// Fills or strokes a path given in the context's space.
void DrawLocalPath(v8::Local<v8::Context> context, Pixels& pixels, v8::Local<v8::Value> clips, const DrawState& state,
                   const g::VectorPath& path, bool stroke) {
  if (!state.invertible) return;
  const float reach = stroke ? state.line_width * std::max(1.0f, state.miter) + 1 : 1;
  g::Paint paint;
  if (!StylePaint(context, state, DeviceArea(state, path.bounds(), reach, pixels), &paint)) return;
  if (stroke) SetStroke(state, &paint);
  Draw(context, pixels, clips, state, paint, [&](g::DrawingCanvas* canvas, const g::Paint& with, bool shadow) {
    g::Paint used = with;
    if (shadow && stroke) {
      SetStroke(state, &used);
    }
    g::DrawCanvasPath(canvas, path, used);
  });
}

RenderFrame* FrameOf(const Info& info) { return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()); }

// A text argument as UTF-16, lone surrogates and all (the layout reads them as U+FFFD).
std::u16string PageUtf16(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::Local<v8::String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return {};
  std::u16string out(size_t(text->Length()), u'\0');
  if (!out.empty()) text->Write(isolate, reinterpret_cast<uint16_t*>(out.data()), 0, int(out.size()), v8::String::NO_NULL_TERMINATION);
  return out;
}

// font: [families, size, weight, italic, rtl, letterSpacing, wordSpacing, kerning, ligatures].
canvas::TextStyle TextStyleOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = context->GetIsolate();
  canvas::TextStyle style;
  if (!value->IsArray()) return style;
  v8::Local<v8::Array> font = value.As<v8::Array>();
  v8::Local<v8::Value> families = At(context, font, 0);
  if (families->IsArray()) {
    v8::Local<v8::Array> list = families.As<v8::Array>();
    for (uint32_t i = 0; i < list->Length() && i < 64; ++i) style.families.push_back(PageUtf8(isolate, At(context, list, i)));
  }
  style.size = float(std::clamp(NumAt(context, font, 1, 10), 0.0, double(canvas::kMaxTextSize)));
  style.weight = int(std::clamp(NumAt(context, font, 2, 400), 1.0, 1000.0));
  style.slant = At(context, font, 3)->BooleanValue(isolate) ? 1 : 0;
  style.rtl = At(context, font, 4)->BooleanValue(isolate);
  style.letter_spacing = float(std::clamp(NumAt(context, font, 5), -1e6, 1e6));
  style.word_spacing = float(std::clamp(NumAt(context, font, 6), -1e6, 1e6));
  style.kerning = At(context, font, 7)->BooleanValue(isolate);
  style.ligatures = At(context, font, 8)->BooleanValue(isolate);
  // The document's loaded faces (a worker's canvas has none).
  style.web_font_scope = uint64_t(std::clamp(NumAt(context, font, 9, 0), 0.0, 9007199254740992.0));
  return style;
}

// A run of text laid out along the baseline from 0: the outlines of its glyphs, the glyphs that
// have none (colour glyphs, drawn as images), and its measures.
struct TextRun {
  g::VectorPath outline;
  g::GlyphRunList images;
  double width = 0;
  g::Rect ink;
  double ascent = 0;   // the font's, above the baseline (positive)
  double descent = 0;  // below it (positive)
};

TextRun LayOut(const std::u16string& text, const canvas::TextStyle& style) {
  TextRun run;
  const canvas::ShapedText shaped = canvas::ShapeCanvasText(text, style);
  run.ascent = shaped.ascent;
  run.descent = shaped.descent;
  run.width = shaped.width;
  g::Rect image_ink{0, 0, 0, 0};
  bool imaged = false;
  for (const canvas::ShapedRun& piece : shaped.runs) {
    g::TextFont font;
    font.typeface = piece.typeface;
    font.size = style.size;
    font.edging = 1;
    g::StrikeRequest request;
    g::MakeStrikeRequestWithoutDevice(&request, font, nullptr);
    g::BulkGlyphOutlines outlines(request);
    g::GlyphRecord* const* records = outlines.Get(piece.glyphs.data(), int32_t(piece.glyphs.size()));
    // A face of colour bitmaps draws pictures whatever outlines it also has; a glyph without an
    // outline is one of colour layers.
    const auto* file_face = dynamic_cast<const g::FreeTypeTypeface*>(piece.typeface.get());
    const bool bitmaps = file_face && file_face->has_color_bitmaps();
    g::GlyphRun colored;
    colored.font = font;
    for (size_t i = 0; i < piece.glyphs.size(); ++i) {
      const g::GlyphRecord* glyph = records[i];
      if (!glyph) continue;
      const g::Point at = piece.positions[i];
      const g::VectorPath* outline = g::GetGlyphOutlinePath(*glyph);
      if (!bitmaps && outline) {
        const g::TransformMatrix move = g::TransformMatrix::FromEntries(1, 0, at.x, 0, 1, at.y, 0, 0, 1);
        g::AddPathToPath(&run.outline, *outline, move, 0);
      } else if (bitmaps || !outline) {
        colored.glyphs.push_back(piece.glyphs[i]);
        colored.positions.push_back(at);
        // Its box: the advance wide, the face's height tall.
        const g::Rect box{at.x, at.y - float(shaped.ascent), at.x + std::max(glyph->advance[0], 1.0f), at.y + float(shaped.descent)};
        image_ink = imaged ? g::Rect{std::min(image_ink.left, box.left), std::min(image_ink.top, box.top),
                                     std::max(image_ink.right, box.right), std::max(image_ink.bottom, box.bottom)}
                           : box;
        imaged = true;
      }
    }
    if (!colored.glyphs.empty()) run.images.runs.push_back(std::move(colored));
  }
  run.ink = run.outline.bounds();
  if (imaged) {
    run.ink = run.ink.IsEmpty() ? image_ink
                                : g::Rect{std::min(run.ink.left, image_ink.left), std::min(run.ink.top, image_ink.top),
                                          std::max(run.ink.right, image_ink.right), std::max(run.ink.bottom, image_ink.bottom)};
  }
  return run;
}

// text(pixels, width, height, clips, op, text, font, x, y, align, baseline, maxWidth, stroke):
// align 0 left, 1 centre, 2 right; baseline 0 alphabetic, 1 top, 2 hanging, 3 middle,
// 4 ideographic, 5 bottom.
void Text(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 13) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  if (!pixels.ok) return;
  const DrawState state = StateOf(context, info[4]);
  if (!state.invertible) return;
  const canvas::TextStyle style = TextStyleOf(context, info[6]);
  TextRun run = LayOut(PageUtf16(isolate, info[5]), style);
  double x = Num(context, info[7]), y = Num(context, info[8]);
  const int align = int(Num(context, info[9])), baseline = int(Num(context, info[10]));
  const double max_width = Num(context, info[11], -1);
  const bool stroke = info[12]->BooleanValue(isolate);
  double scale = 1;
  if (max_width >= 0 && run.width > max_width) scale = run.width > 0 ? max_width / run.width : 0;
  if (scale == 0) return;
  const double width = run.width * scale;
  if (align == 1) x -= width / 2;
  if (align == 2) x -= width;
  if (baseline == 1 || baseline == 2) y += run.ascent * (baseline == 2 ? 0.8 : 1);
  if (baseline == 3) y += (run.ascent - run.descent) / 2;
  if (baseline == 5 || baseline == 4) y -= run.descent;
  const g::TransformMatrix place = g::TransformMatrix::FromEntries(float(scale), 0, float(x), 0, 1, float(y), 0, 0, 1);
  if (!run.outline.bounds().IsEmpty()) {
    g::VectorPath placed;
    g::AddPathToPath(&placed, run.outline, place, 0);
    placed.set_fill_type(run.outline.fill_type());
    DrawLocalPath(context, pixels, info[3], state, placed, stroke);
  }
  // Colour glyphs are pictures: filled text shows them in their own colours, stroked text not at all.
  if (run.images.runs.empty() || stroke) return;
  g::Rect area = run.ink;
  area = {float(x + area.left * scale), float(y + area.top), float(x + area.right * scale), float(y + area.bottom)};
  g::Paint paint;
  g::SetPaintAntiAlias(&paint, true);
  SetArgb(&paint, 0xFF000000u);
  paint.color[3] = static_cast<float>(state.alpha);
  if (DeviceArea(state, area, 1, pixels).IsEmpty()) return;
  Draw(context, pixels, info[3], state, paint, [&](g::DrawingCanvas* canvas, const g::Paint& with, bool shadow) {
    g::ConcatCanvasMatrix(canvas, place);
    if (shadow) {
      // The shadow of a picture is the shadow of its box.
      g::DrawCanvasRect(canvas, run.ink, with);
      return;
    }
    g::DrawCanvasGlyphRunList(canvas, run.images, g::ColorGlyphPaint(with));
  });
}

// measureText(text, font) -> [width, ink left, ink right, ink ascent, ink descent, font ascent,
// font descent]
void MeasureText(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 2) return;
  const TextRun run = LayOut(PageUtf16(isolate, info[0]), TextStyleOf(context, info[1]));
  const bool inked = !run.ink.IsEmpty();
  info.GetReturnValue().Set(Float64s(isolate, {run.width, inked ? -run.ink.left : 0, inked ? run.ink.right : 0,
                                               inked ? -run.ink.top : 0, inked ? run.ink.bottom : 0, run.ascent,
                                               run.descent}));
}

// path(pixels, width, height, clips, op, commands, rule, stroke): the commands in device space.
void PathDraw(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 8) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  if (!pixels.ok) return;
  const DrawState state = StateOf(context, info[4]);
  if (!state.invertible) return;
  const g::VectorPath path = PathOf(Numbers(context, info[5]), state.inverse, int(Num(context, info[6])));
  DrawLocalPath(context, pixels, info[3], state, path, info[7]->BooleanValue(isolate));
}

// clearRect(pixels, width, height, clips, matrix, x, y, w, h, opaque)
void ClearRect(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 10) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  if (!pixels.ok) return;
  std::unique_ptr<g::DrawingCanvas> canvas = g::MakeBitmapCanvas(pixels.bitmap);
  ApplyClips(context, canvas.get(), info[3]);
  g::SetCanvasMatrix(canvas.get(), MatrixOf(context, info[4]));
  // Cleared pixels are transparent black, or opaque black on a canvas without alpha.
  g::Paint paint;
  g::SetPaintAntiAlias(&paint, true);
  const bool opaque = info[9]->BooleanValue(isolate);
  if (opaque) SetArgb(&paint, 0xFF000000u);
  g::SetPaintBlender(&paint, g::GetBlendModeBlender(opaque ? 1 : 0));
  const float x = float(Num(context, info[5])), y = float(Num(context, info[6]));
  g::DrawCanvasRect(canvas.get(), {x, y, x + float(Num(context, info[7])), y + float(Num(context, info[8]))}, paint);
}

// image(pixels, width, height, clips, op, source pixels, source width, source height, sx, sy, sw,
// sh, dx, dy, dw, dh)
void ImageDraw(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 16) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  Pixels source = PixelsOf(context, info[5], info[6], info[7]);
  if (!pixels.ok || !source.ok) return;
  const DrawState state = StateOf(context, info[4]);
  if (!state.invertible) return;
  float r[8];
  for (int i = 0; i < 8; ++i) r[i] = float(Num(context, info[8 + i]));
  const g::Rect src{r[0], r[1], r[0] + r[2], r[1] + r[3]};
  const g::Rect dst{r[4], r[5], r[4] + r[6], r[5] + r[7]};
  // Copied: the source may be the canvas drawn on.
  g::RefPtr<g::ImmutableImage> image = g::MakeBitmapImageFromBitmap(source.bitmap, 1);
  if (!image) return;
  g::Paint paint;
  g::SetPaintAntiAlias(&paint, true);
  paint.color[3] = float(state.alpha);
  const g::SamplingChoice sampling = state.smoothing ? g::SamplingChoice::Linear() : g::SamplingChoice{};
  Draw(context, pixels, info[3], state, paint, [&](g::DrawingCanvas* canvas, const g::Paint& with, bool shadow) {
    if (shadow) g::DrawCanvasRect(canvas, dst, with);
    else g::DrawCanvasImageRect(canvas, image.get(), src, dst, sampling, &with, 1);
  });
}

// clip list helpers: contains(commands, rule, x, y) for isPointInPath; strokeContains(commands,
// op, x, y) with the commands in device space and the op's line settings.
void Contains(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (info.Length() < 4) return;
  const g::VectorPath path = PathOf(Numbers(context, info[0]), g::MakeIdentityMatrix(), int(Num(context, info[1])));
  info.GetReturnValue().Set(g::PathContainsPoint(path, float(Num(context, info[2])), float(Num(context, info[3]))));
}

void StrokeContains(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (info.Length() < 4) return;
  const DrawState state = StateOf(context, info[1]);
  if (!state.invertible) return info.GetReturnValue().Set(false);
  const g::VectorPath path = PathOf(Numbers(context, info[0]), state.inverse, 0);
  g::Paint paint;
  SetStroke(state, &paint);
  if (paint.stroke_width <= 0) return info.GetReturnValue().Set(false);
  g::VectorPath outline;
  // The stroke's outline (the answer says whether it is filled as it stands, never for a stroke).
  g::ComputePaintFillPath(path, paint, &outline, nullptr, state.matrix);
  const g::Point p = g::MapPointThroughMatrix(state.inverse, {float(Num(context, info[2])), float(Num(context, info[3]))});
  info.GetReturnValue().Set(g::PathContainsPoint(outline, p.x, p.y));
}

// getImageData(pixels, width, height, x, y, w, h, opaque) -> Uint8ClampedArray of unpremultiplied
// RGBA; pixels outside the canvas are transparent black.
void GetImageData(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 8) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  const int64_t x0 = int64_t(Num(context, info[3])), y0 = int64_t(Num(context, info[4]));
  const int64_t w = int64_t(Num(context, info[5])), h = int64_t(Num(context, info[6]));
  const bool opaque = info[7]->BooleanValue(isolate);
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * 4 > kMaxCanvasBytes) return;
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, size_t(w * h * 4));
  auto* out = static_cast<uint8_t*>(buffer->GetBackingStore()->Data());
  std::memset(out, 0, size_t(w * h * 4));
  if (pixels.ok) {
    for (int64_t y = std::max<int64_t>(0, -y0); y < h && y0 + y < pixels.height; ++y) {
      for (int64_t x = std::max<int64_t>(0, -x0); x < w && x0 + x < pixels.width; ++x) {
        const uint8_t* p = pixels.data + ((y0 + y) * pixels.width + (x0 + x)) * 4;
        uint8_t* o = out + (y * w + x) * 4;
        const uint32_t a = opaque ? 255 : p[3];
        o[0] = Unpremultiply(p[2], a);
        o[1] = Unpremultiply(p[1], a);
        o[2] = Unpremultiply(p[0], a);
        o[3] = static_cast<uint8_t>(a);
      }
    }
  }
  info.GetReturnValue().Set(v8::Uint8ClampedArray::New(buffer, 0, size_t(w * h * 4)));
}

// putImageData(pixels, width, height, data, data width, data height, dx, dy, dirty x, dirty y,
// dirty w, dirty h): the dirty rectangle (in the data, already within it) written at dx, dy.
void PutImageData(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 12 || !info[3]->IsArrayBufferView()) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  if (!pixels.ok) return;
  v8::Local<v8::ArrayBufferView> view = info[3].As<v8::ArrayBufferView>();
  const int64_t dw = int64_t(Num(context, info[4])), dh = int64_t(Num(context, info[5]));
  if (dw <= 0 || dh <= 0 || uint64_t(dw) * uint64_t(dh) * 4 > view->ByteLength()) return;
  const auto* data = static_cast<const uint8_t*>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
  const int64_t dx = int64_t(Num(context, info[6])), dy = int64_t(Num(context, info[7]));
  const int64_t rx = std::clamp<int64_t>(int64_t(Num(context, info[8])), 0, dw);
  const int64_t ry = std::clamp<int64_t>(int64_t(Num(context, info[9])), 0, dh);
  const int64_t rw = std::clamp<int64_t>(int64_t(Num(context, info[10])), 0, dw - rx);
  const int64_t rh = std::clamp<int64_t>(int64_t(Num(context, info[11])), 0, dh - ry);
  for (int64_t y = ry; y < ry + rh; ++y) {
    const int64_t ty = dy + y;
    if (ty < 0 || ty >= pixels.height) continue;
    for (int64_t x = rx; x < rx + rw; ++x) {
      const int64_t tx = dx + x;
      if (tx < 0 || tx >= pixels.width) continue;
      const uint8_t* s = data + (y * dw + x) * 4;
      uint8_t* p = pixels.data + (ty * pixels.width + tx) * 4;
      p[0] = Premultiply(s[2], s[3]);
      p[1] = Premultiply(s[1], s[3]);
      p[2] = Premultiply(s[0], s[3]);
      p[3] = s[3];
    }
  }
}

v8::Local<v8::ArrayBuffer> BufferOf(v8::Isolate* isolate, const void* bytes, size_t size) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, size);
  if (size) std::memcpy(buffer->GetBackingStore()->Data(), bytes, size);
  return buffer;
}

// encode(pixels, width, height, opaque, type, quality) -> ArrayBuffer, or null when the pixels do
// not encode. Type "image/jpeg" gives a JPEG (transparent pixels as black), anything else a PNG.
void Encode(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 6) return;
  Pixels pixels = PixelsOf(context, info[0], info[1], info[2]);
  if (!pixels.ok) return info.GetReturnValue().SetNull();
  std::vector<uint8_t> bytes;
  const bool jpeg = PageUtf8(isolate, info[4]) == "image/jpeg";
  bool encoded = false;
  if (jpeg) {
    double quality = Num(context, info[5], -1);
    if (!(quality >= 0 && quality <= 1)) quality = 0.92;
    encoded = image::EncodeJpeg(pixels.bitmap, static_cast<int>(std::lround(quality * 100)), &bytes);
  } else {
    encoded = image::EncodePng(pixels.bitmap, info[3]->BooleanValue(isolate), &bytes);
  }
  if (!encoded) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(BufferOf(isolate, bytes.data(), bytes.size()));
}

// The pixels of a decoded bitmap as a canvas's: [buffer, width, height].
v8::Local<v8::Value> PixelsArray(v8::Isolate* isolate, const g::Bitmap& bitmap) {
  const int32_t w = bitmap.width(), h = bitmap.height();
  if (w <= 0 || h <= 0 || uint64_t(w) * h * 4 > kMaxCanvasBytes) return v8::Null(isolate);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, size_t(w) * h * 4);
  g::Bitmap target;
  if (!g::InstallBitmapPixels(&target, g::MakeNative32ImageDescription(w, h, g::kPremulAlphaType),
                              buffer->GetBackingStore()->Data(), uint64_t(w) * 4, nullptr, nullptr) ||
      !g::ReadBitmapPixels(bitmap, target.info(), target.pixels(), target.row_bytes(), 0, 0))
    return v8::Null(isolate);
  v8::Local<v8::Value> items[] = {buffer, v8::Integer::New(isolate, w), v8::Integer::New(isolate, h)};
  return v8::Array::New(isolate, items, 3);
}

// decode(bytes) -> [buffer, width, height], or null for bytes that are no PNG or JPEG image.
void Decode(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !(info[0]->IsArrayBuffer() || info[0]->IsArrayBufferView()))
    return info.GetReturnValue().SetNull();
  std::string bytes;
  if (info[0]->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = info[0].As<v8::ArrayBufferView>();
    bytes.resize(view->ByteLength());
    if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
  } else {
    std::shared_ptr<v8::BackingStore> store = info[0].As<v8::ArrayBuffer>()->GetBackingStore();
    bytes.assign(static_cast<const char*>(store->Data()), store->ByteLength());
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  g::Bitmap bitmap;
  const uint64_t bound = kMaxCanvasBytes / 4;
  const bool decoded = image::HasPngSignature(data, bytes.size())    ? image::DecodePng(data, bytes.size(), bound, &bitmap)
                       : image::HasJpegSignature(data, bytes.size()) ? image::DecodeJpeg(data, bytes.size(), bound, &bitmap)
                                                                     : false;
  if (!decoded) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(PixelsArray(isolate, bitmap));
}

// imagePixels(img) -> [buffer, width, height, from another origin], or null when the element shows
// no decoded image.
void ImagePixels(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  RenderFrame* frame = FrameOf(info);
  if (!frame || info.Length() < 1) return info.GetReturnValue().SetNull();
  RenderFrame* owner = nullptr;
  const DomNode* element = RenderFrame::NodeOfWrapper(info[0], &owner);
  const RenderFrame::PageImage* image = element && owner ? owner->FindPageImage(element) : nullptr;
  if (!image || !image->pixels) return info.GetReturnValue().SetNull();
  v8::Local<v8::Value> pixels = PixelsArray(isolate, *image->pixels);
  if (!pixels->IsArray()) return info.GetReturnValue().SetNull();
  // Another frame's image counts as another origin's unless the two documents share one.
  const bool foreign = image->cross_origin || owner->document_origin() != frame->document_origin();
  pixels.As<v8::Array>()->Set(isolate->GetCurrentContext(), 3, v8::Boolean::New(isolate, foreign)).Check();
  info.GetReturnValue().Set(pixels);
}

// newPixels(width, height, opaque) -> a canvas's pixels (transparent, or opaque black), or null
// for a size the canvas gets none for.
void NewPixels(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 3) return;
  const double w = Num(context, info[0]), h = Num(context, info[1]);
  if (!(w >= 1 && h >= 1) || w * h * 4 > double(kMaxCanvasBytes)) return info.GetReturnValue().SetNull();
  const size_t bytes = size_t(w) * size_t(h) * 4;
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate, bytes);
  if (!store || store->ByteLength() < bytes) return info.GetReturnValue().SetNull();
  if (info[2]->BooleanValue(isolate)) {
    auto* p = static_cast<uint8_t*>(store->Data());
    for (size_t i = 3; i < bytes; i += 4) p[i] = 255;
  }
  info.GetReturnValue().Set(v8::ArrayBuffer::New(isolate, std::move(store)));
}

// svgPath(text) -> Float64Array of the commands the text reads as.
void SvgPath(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1) return;
  info.GetReturnValue().Set(Float64s(isolate, canvas::ReadSvgPath(PageUtf8(isolate, info[0]))));
}

// ellipseArc(cx, cy, rx, ry, rotation, start, sweep, move first) -> Float64Array of commands.
void EllipseArc(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 8) return;
  std::vector<double> out;
  canvas::AppendEllipseArc(&out, Num(context, info[0]), Num(context, info[1]), Num(context, info[2]),
                           Num(context, info[3]), Num(context, info[4]), Num(context, info[5]), Num(context, info[6]),
                           info[7]->BooleanValue(isolate));
  info.GetReturnValue().Set(Float64s(isolate, out));
}

// parseColor(text) -> ARGB, or -1 for text that is no colour.
void ParseColor(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  uint32_t argb = 0;
  if (info.Length() < 1 || !ParseCssColor(PageUtf8(isolate, info[0]), &argb)) return info.GetReturnValue().Set(-1);
  info.GetReturnValue().Set(static_cast<double>(argb));
}

// cloneableObject() -> an object clones carry as the world's own (an ImageData's).
void CloneableObject(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  RenderFrame* frame = RenderFrame::ForContext(context);
  info.GetReturnValue().Set(frame ? frame->MakeCloneable(context) : v8::Object::New(info.GetIsolate()));
}

// shownPixelsChanged(): a <canvas>'s bitmap or a <video>'s frame may have changed; the page paints.
void ShownPixelsChanged(const Info& info) {
  if (RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()))
    frame->NoteShownPixelsChanged();
}

}  // namespace

void AddCanvasDrawingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  static const PageNative kTable[] = {
      {"canvasNewPixels", NewPixels},       {"canvasPath", PathDraw},         {"canvasClearRect", ClearRect},
      {"canvasImage", ImageDraw},           {"canvasText", Text},             {"canvasMeasureText", MeasureText},
      {"canvasContains", Contains},         {"canvasStrokeContains", StrokeContains},
      {"canvasGetImageData", GetImageData}, {"canvasPutImageData", PutImageData},
      {"canvasEncode", Encode},             {"canvasDecode", Decode},         {"canvasImagePixels", ImagePixels},
      {"canvasSvgPath", SvgPath},           {"canvasEllipseArc", EllipseArc}, {"canvasParseColor", ParseColor},
  };
  AddPageNatives(context, natives, kTable);
}

void AddPageCanvasNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  AddCanvasDrawingNatives(context, natives);
  static const PageNative kTable[] = {{"cloneableObject", CloneableObject},
                                      {"shownPixelsChanged", ShownPixelsChanged}};
  AddPageNatives(context, natives, kTable);
}

}  // namespace engine
