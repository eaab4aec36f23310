/*
 * Turns native values into script values and back, and calls a wrapper's emit method with the
 * results. The rect and point functions copy fields between the window's records and the geometry
 * converters' types and leave the checking to those converters. Each window-event function
 * converts its payload and passes it to one shared helper, which puts the event name and the event
 * object in front. Results are local handles, so callers need an open handle scope, and an entered
 * context where the current one is read.
 */
#include "runtime/api/script_value_helpers.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

v8::Local<v8::Value> EmitWithArguments(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                       std::string_view name, v8::Local<v8::Object> event,
                                       std::initializer_list<v8::Local<v8::Value>> arguments) {
  std::vector<v8::Local<v8::Value>> list;
  // The two extra slots are for the name and the event: bounds plus details reserves four, so the
  // list never regrows while it is filled.
  list.reserve(arguments.size() + 2);
  list.push_back(StringToScript(isolate, name));
  list.push_back(event);
  list.insert(list.end(), arguments.begin(), arguments.end());
  return CallScriptMethodWithArgs(isolate, wrapper, "emit", std::move(list));
}

}  // namespace

v8::Local<v8::Value> ValueVectorToScriptArray(v8::Isolate* isolate,
                                              const std::vector<v8::Local<v8::Value>>& values) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The length is set up front, so an empty vector gives an empty array, not an empty handle.
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    // Gives up on the whole array: for [a, empty, c] the loop stops at index 1, c is not looked at
    // and the partly filled array is dropped.
    if (values[i].IsEmpty()) return v8::Local<v8::Value>();
    // Defines an own property, so no setter on a prototype runs. FromMaybe(false) counts a thrown
    // exception and a plain refusal alike as a failure.
    if (!array->CreateDataProperty(context, static_cast<uint32_t>(i), values[i]).FromMaybe(false))
      base::ReportNotReached();
  }
  return array;
}

bool ReadPropertyAsString(const ScriptDictionary& dictionary, std::string_view name, std::string* out) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  // The read can run a script getter, which may throw; then `out` is untouched and the exception
  // stays pending for the caller.
  if (!dictionary.object()->Get(context, StringToScript(isolate, name)).ToLocal(&value)) return false;
  return ScriptConverter<std::string>::FromScript(isolate, value, out);
}

// The window's records are the geometry converters' rect and point.
v8::Local<v8::Value> WindowRectToScript(v8::Isolate* isolate, const WindowRect& rect) {
  // The braces fill the record by position, so the order must stay x, y, width, height.
  return RectToScript(isolate, {rect.x, rect.y, rect.width, rect.height});
}

bool ScriptToWindowRect(v8::Isolate* isolate, v8::Local<v8::Value> value, WindowRect* out) {
  if (value.IsEmpty()) return false;
  // Converts into a local first, so `*out` is written only on success and a caller's default
  // survives a failed conversion.
  Rect rect;
  if (!ScriptToRect(isolate, value, &rect)) return false;
  *out = {rect.x, rect.y, rect.width, rect.height};
  return true;
}

v8::Local<v8::Value> WindowPointToScript(v8::Isolate* isolate, const WindowPoint& point) {
  return PointToScript(isolate, {point.x, point.y});
}

v8::Local<v8::Value> EmitWindowEventWithBoundsAndDetails(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                                         std::string_view name, v8::Local<v8::Object> event,
                                                         const WindowRect& bounds,
                                                         v8::Local<v8::Object> details) {
  return EmitWithArguments(isolate, wrapper, name, event, {WindowRectToScript(isolate, bounds), details});
}

v8::Local<v8::Value> EmitWindowEventWithBounds(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                               std::string_view name, v8::Local<v8::Object> event,
                                               const WindowRect& bounds) {
  return EmitWithArguments(isolate, wrapper, name, event, {WindowRectToScript(isolate, bounds)});
}

v8::Local<v8::Value> EmitWindowEventWithNumber(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                               std::string_view name, v8::Local<v8::Object> event,
                                               float number) {
  // A script number is a double, so the float is widened exactly: 0.1f reaches listeners as
  // 0.10000000149011612, not as 0.1.
  return EmitWithArguments(isolate, wrapper, name, event, {v8::Number::New(isolate, number)});
}

v8::Local<v8::Value> EmitWindowEventWithStringAndDetails(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                                         std::string_view name, v8::Local<v8::Object> event,
                                                         const std::string& text,
                                                         const VariantValue& details) {
  return EmitWithArguments(isolate, wrapper, name, event,
                           {StringToScript(isolate, text), VariantValueViewToScript(isolate, details)});
}

v8::Local<v8::Value> EmitWindowEventWithPoint(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                              std::string_view name, v8::Local<v8::Object> event,
                                              const WindowPoint& point) {
  return EmitWithArguments(isolate, wrapper, name, event, {WindowPointToScript(isolate, point)});
}

}  // namespace runtime
