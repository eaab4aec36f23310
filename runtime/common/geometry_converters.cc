/*
 * Builds plain script objects from native geometry, display and resource records, and reads
 * points, sizes and rects back out of script values. The outward converters fill a fresh
 * ScriptDictionary and return its object; the larger records nest the results of the smaller
 * converters. The inward ones check for an object, read their keys through ReadNumber into locals,
 * adjust the numbers and assign the output last, so a failed read leaves it as it was. Nothing is
 * kept between calls, but the isolate needs a current context and the caller an open handle scope.
 */
#include "runtime/common/geometry_converters.h"

#include <cmath>
#include <limits>

#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

// The property as a number: read without a presence test, so an absent key reads as undefined
// and fails the conversion.
template <typename T>
bool ReadNumber(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* key, T* out) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  // Get can run script, through an accessor or a proxy, and comes back empty if that throws; the
  // read then ends before any conversion.
  if (!object->Get(context, StringToScript(isolate, key)).ToLocal(&value)) return false;
  return ConvertFromScript(isolate, value, out);
}

// The order of the checks matters: NaN compares false with both limits, so it has to leave first,
// and the final cast is defined only for values inside the range. 2.5 gives 3, -2.5 gives -3, and
// 3e9 or infinity gives 2147483647.
int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// Two 32-bit values cannot overflow a 64-bit sum, so the limits are compared with the true result:
// 2147483647 + 1 is held at 2147483647 instead of wrapping.
int32_t SaturatedAdd(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

int32_t SaturatedSub(int32_t a, int32_t b) {
  const int64_t difference = static_cast<int64_t>(a) - b;
  if (difference > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (difference < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(difference);
}

// The extent that fits after `origin`: cut at the limit, never negative.
int32_t FittedExtent(int32_t origin, int32_t extent) {
  // Adding the extent and then subtracting the origin shows how much of the extent survived the
  // limit. With origin 2147483000 and extent 1000 the sum stops at 2147483647, which leaves 647;
  // with origin 10 and extent -5 the difference is -5 and the result 0.
  const int32_t fitted = SaturatedSub(SaturatedAdd(origin, extent), origin);
  return fitted <= 0 ? 0 : fitted;
}

// Takes a plain integer because DisplayRecord stores its support fields that way; kUnknown and
// values outside the enum share the default name.
const char* SupportName(int32_t value) {
  switch (value) {
    case DisplayRecord::kAvailable:
      return "available";
    case DisplayRecord::kUnavailable:
      return "unavailable";
    default:
      return "unknown";
  }
}

v8::Local<v8::Object> StatToScript(v8::Isolate* isolate, const ResourceTypeStat& stat) {
  ScriptDictionary entry = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(entry, "count", static_cast<uint32_t>(stat.count));
  // Script numbers are doubles, so the 64-bit sizes are exact up to 2^53 and rounded beyond that.
  ScriptDictionarySet(entry, "size", static_cast<double>(stat.size));
  ScriptDictionarySet(entry, "liveSize", static_cast<double>(stat.live_size));
  return entry.object();
}

}  // namespace

v8::Local<v8::Object> PointToScript(v8::Isolate* isolate, const Point& point) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "x", point.x);
  ScriptDictionarySet(result, "y", point.y);
  return result.object();
}

v8::Local<v8::Object> PointFToScript(v8::Isolate* isolate, const PointF& point) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "x", point.x);
  ScriptDictionarySet(result, "y", point.y);
  return result.object();
}

bool ScriptToPoint(v8::Isolate* isolate, v8::Local<v8::Value> value, Point* out) {
  if (!value->IsObject()) return false;
  // Read as doubles so that fractions reach RoundToInt32: {x: 1.5, y: -0.4} gives {2, 0}. Reading
  // stops at the first key that fails, so y is not looked up after a bad x.
  double x = 0, y = 0;
  if (!ReadNumber(isolate, value.As<v8::Object>(), "x", &x) ||
      !ReadNumber(isolate, value.As<v8::Object>(), "y", &y))
    return false;
  *out = {RoundToInt32(x), RoundToInt32(y)};
  return true;
}

bool ScriptToPointF(v8::Isolate* isolate, v8::Local<v8::Value> value, PointF* out) {
  if (!value->IsObject()) return false;
  float x = 0, y = 0;
  if (!ReadNumber(isolate, value.As<v8::Object>(), "x", &x) ||
      !ReadNumber(isolate, value.As<v8::Object>(), "y", &y))
    return false;
  *out = {x, y};
  return true;
}

v8::Local<v8::Object> SizeToScript(v8::Isolate* isolate, const Size& size) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, kWidthKey, size.width);
  ScriptDictionarySet(result, kHeightKey, size.height);
  return result.object();
}

bool ScriptToSize(v8::Isolate* isolate, v8::Local<v8::Value> value, Size* out) {
  if (!value->IsObject()) return false;
  // These integers come straight from ConvertFromScript, without the RoundToInt32 step of
  // ScriptToPoint. A negative extent is clamped rather than refused: {-5, 20} becomes {0, 20}.
  int32_t width = 0, height = 0;
  if (!ReadNumber(isolate, value.As<v8::Object>(), kWidthKey, &width) ||
      !ReadNumber(isolate, value.As<v8::Object>(), kHeightKey, &height))
    return false;
  *out = {width < 0 ? 0 : width, height < 0 ? 0 : height};
  return true;
}

v8::Local<v8::Object> RectToScript(v8::Isolate* isolate, const Rect& rect) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "x", rect.x);
  ScriptDictionarySet(result, "y", rect.y);
  ScriptDictionarySet(result, kWidthKey, rect.width);
  ScriptDictionarySet(result, kHeightKey, rect.height);
  return result.object();
}

bool ScriptToRect(v8::Isolate* isolate, v8::Local<v8::Value> value, Rect* out) {
  if (!value->IsObject()) return false;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  // Each extent is fitted against its own origin, so the origins have to be known first. x and y
  // pass through unchanged and only the extents shrink: x 2147483640 with width 100 gives width 7.
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (!ReadNumber(isolate, object, "x", &x) || !ReadNumber(isolate, object, "y", &y) ||
      !ReadNumber(isolate, object, kWidthKey, &width) ||
      !ReadNumber(isolate, object, kHeightKey, &height))
    return false;
  *out = {x, y, FittedExtent(x, width), FittedExtent(y, height)};
  return true;
}

v8::Local<v8::Object> DisplayToScript(v8::Isolate* isolate, const DisplayRecord& display) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "accelerometerSupport", std::string(SupportName(display.accelerometer_support)));
  result.SetValue("bounds", RectToScript(isolate, display.bounds));
  ScriptDictionarySet(result, "colorDepth", display.color_depth);
  ScriptDictionarySet(result, "colorSpace", display.color_space);
  ScriptDictionarySet(result, "depthPerComponent", display.depth_per_component);
  ScriptDictionarySet(result, "detected", display.detected);
  ScriptDictionarySet(result, "displayFrequency", display.display_frequency);
  // As a double, the 64-bit id keeps its exact value up to 2^53 in magnitude.
  ScriptDictionarySet(result, "id", static_cast<double>(display.id));
  ScriptDictionarySet(result, "internal", display.internal);
  ScriptDictionarySet(result, "label", display.label);
  result.SetValue("maximumCursorSize", SizeToScript(isolate, display.maximum_cursor_size));
  ScriptDictionarySet(result, "monochrome", display.monochrome);
  result.SetValue("nativeOrigin", PointToScript(isolate, display.native_origin));
  ScriptDictionarySet(result, "rotation", display.rotation);
  ScriptDictionarySet(result, kScaleFactorKey, display.scale_factor);
  // Derived from the bounds, so the two cannot disagree: bounds of {0, 0, 1920, 1080} give a size
  // of {1920, 1080}. workAreaSize follows work_area in the same way.
  result.SetValue("size", SizeToScript(isolate, {display.bounds.width, display.bounds.height}));
  result.SetValue("workArea", RectToScript(isolate, display.work_area));
  result.SetValue("workAreaSize",
                  SizeToScript(isolate, {display.work_area.width, display.work_area.height}));
  ScriptDictionarySet(result, "touchSupport", std::string(SupportName(display.touch_support)));
  return result.object();
}

v8::Local<v8::String> ResizeEdgeToScript(v8::Isolate* isolate, int32_t edge) {
  // The position in this table is the edge code, so entries cannot be reordered, and the 7 in the
  // range test has to follow the table's length. That test must come before the indexing: 3 gives
  // "top-right", while -1 and 8 give "unknown".
  static constexpr const char* kNames[] = {"top-left", "top",   "bottom",      "top-right",
                                           "left",     "right", "bottom-left", "bottom-right"};
  if (edge < 0 || edge > 7) return StringToScript(isolate, "unknown");
  return StringToScript(isolate, kNames[edge]);
}

v8::Local<v8::Object> ResourceUsageToScript(v8::Isolate* isolate, const ResourceUsage& usage) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  // Fields are picked by name, so the order here is free to differ from the struct's, where
  // css_style_sheets comes before scripts.
  result.SetValue("images", StatToScript(isolate, usage.images));
  result.SetValue("scripts", StatToScript(isolate, usage.scripts));
  result.SetValue("cssStyleSheets", StatToScript(isolate, usage.css_style_sheets));
  result.SetValue("xslStyleSheets", StatToScript(isolate, usage.xsl_style_sheets));
  result.SetValue("fonts", StatToScript(isolate, usage.fonts));
  result.SetValue("other", StatToScript(isolate, usage.other));
  return result.object();
}

}  // namespace runtime
