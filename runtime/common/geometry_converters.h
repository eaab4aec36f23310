// Converters of the value types that many script modules exchange: points, sizes and rects, the
// description of a display, a window-resize edge and a renderer's resource-usage statistics.
// (Images convert in native_image.h.)
//
// Native-to-script converters return a new object in the current context (stores that the engine
// refuses are ignored); script-to-native converters return false, never throw, and fill their
// output only on success.
#ifndef BRONTILE_RUNTIME_COMMON_GEOMETRY_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_GEOMETRY_CONVERTERS_H_

#include <v8.h>

#include <cstdint>
#include <string>

#include "runtime/common/script_converter.h"

namespace runtime {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr char kWidthKey[] = "width";
inline constexpr char kHeightKey[] = "height";
inline constexpr char kScaleFactorKey[] = "scaleFactor";
static_assert(sizeof(kWidthKey) - 1 == 5 && sizeof(kHeightKey) - 1 == 6 &&
              sizeof(kScaleFactorKey) - 1 == 11);

// {x, y}.
v8::Local<v8::Object> PointToScript(v8::Isolate* isolate, const Point& point);
v8::Local<v8::Object> PointFToScript(v8::Isolate* isolate, const PointF& point);
// Reads "x" and "y" as numbers and rounds each to the nearest integer (halves away from zero),
// saturated to the 32-bit range; NaN gives 0.
bool ScriptToPoint(v8::Isolate* isolate, v8::Local<v8::Value> value, Point* out);
// The same without rounding.
bool ScriptToPointF(v8::Isolate* isolate, v8::Local<v8::Value> value, PointF* out);

// {width, height}.
v8::Local<v8::Object> SizeToScript(v8::Isolate* isolate, const Size& size);
// Width and height as 32-bit integers; negative ones become 0.
bool ScriptToSize(v8::Isolate* isolate, v8::Local<v8::Value> value, Size* out);

// {x, y, width, height}.
v8::Local<v8::Object> RectToScript(v8::Isolate* isolate, const Rect& rect);
// x, y, width and height as 32-bit integers; the width and height are cut so that x + width and
// y + height do not pass the 32-bit limits, and are never negative.
bool ScriptToRect(v8::Isolate* isolate, v8::Local<v8::Value> value, Rect* out);

// A display as the screen code describes it.
struct DisplayRecord {
  // Whether the display has an accelerometer, or touch input.
  enum Support : int32_t { kAvailable = 1, kUnavailable = 2, kUnknown = 0 };

  int64_t id = 0;
  Rect bounds;
  Point native_origin;
  Rect work_area;
  float scale_factor = 1.0f;
  int32_t accelerometer_support = kUnknown;
  int32_t touch_support = kUnknown;
  int32_t color_depth = 24;
  int32_t depth_per_component = 8;
  bool detected = true;
  bool monochrome = false;
  float display_frequency = 60.0f;
  Size maximum_cursor_size;
  std::string label;
  // What the display computes on request.
  std::string color_space = "{primaries:BT709, transfer:SRGB, matrix:RGB, range:FULL}";
  bool internal = false;
  int32_t rotation = 0;
};
v8::Local<v8::Object> DisplayToScript(v8::Isolate* isolate, const DisplayRecord& display);

// The name of a window edge being dragged in a resize, by the window's edge code (ResizeEdge of
// the native window: 0 top-left, 1 top, 2 bottom, 3 top-right, 4 left, 5 right, 6 bottom-left,
// 7 bottom-right); any other value is "unknown".
v8::Local<v8::String> ResizeEdgeToScript(v8::Isolate* isolate, int32_t edge);

// A renderer's cached resources by kind, in this order.
struct ResourceTypeStat {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t live_size = 0;
};
struct ResourceUsage {
  ResourceTypeStat images;
  ResourceTypeStat css_style_sheets;
  ResourceTypeStat scripts;
  ResourceTypeStat xsl_style_sheets;
  ResourceTypeStat fonts;
  ResourceTypeStat other;
};
v8::Local<v8::Object> ResourceUsageToScript(v8::Isolate* isolate, const ResourceUsage& usage);

// Bound parameters of these types read their argument with the converters above.
template <>
struct ScriptConverter<Point> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, Point* out) {
    return ScriptToPoint(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const Point& value) {
    return PointToScript(isolate, value);
  }
};
template <>
struct ScriptConverter<Size> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, Size* out) {
    return ScriptToSize(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const Size& value) {
    return SizeToScript(isolate, value);
  }
};
template <>
struct ScriptConverter<Rect> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, Rect* out) {
    return ScriptToRect(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const Rect& value) {
    return RectToScript(isolate, value);
  }
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_GEOMETRY_CONVERTERS_H_
