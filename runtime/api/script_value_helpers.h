// Small conversions that the window layer and a few other modules share: a vector of script values
// as a script array, one property read as a string, rects and points, and the emission of window
// events that carry arguments after the event object (script functions as callbacks are in
// runtime/common/script_function_callback.h). Main thread only.
#ifndef BRONTILE_RUNTIME_API_SCRIPT_VALUE_HELPERS_H_
#define BRONTILE_RUNTIME_API_SCRIPT_VALUE_HELPERS_H_

#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_function_callback.h"
#include "runtime/common/variant_value.h"

namespace runtime {

// An array of the values in order; an empty handle when an element is empty. A store the engine
// refuses is reported and the rest are still stored.
v8::Local<v8::Value> ValueVectorToScriptArray(v8::Isolate* isolate,
                                              const std::vector<v8::Local<v8::Value>>& values);

// The property (undefined when absent) as a string; false when the read throws or the value is not
// a string.
bool ReadPropertyAsString(const ScriptDictionary& dictionary, std::string_view name, std::string* out);

// Rect and point values through the geometry converters: objects with x, y, width and height
// (integers; the sizes become non-negative and never pass the 32-bit limit), and with x and y.
v8::Local<v8::Value> WindowRectToScript(v8::Isolate* isolate, const WindowRect& rect);
bool ScriptToWindowRect(v8::Isolate* isolate, v8::Local<v8::Value> value, WindowRect* out);
v8::Local<v8::Value> WindowPointToScript(v8::Isolate* isolate, const WindowPoint& point);

// Window events with arguments: [name, event, arguments...] passed to the wrapper's emit method.
// Each answers the emit call's result.
v8::Local<v8::Value> EmitWindowEventWithBoundsAndDetails(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                                         std::string_view name, v8::Local<v8::Object> event,
                                                         const WindowRect& bounds,
                                                         v8::Local<v8::Object> details);
v8::Local<v8::Value> EmitWindowEventWithBounds(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                               std::string_view name, v8::Local<v8::Object> event,
                                               const WindowRect& bounds);
v8::Local<v8::Value> EmitWindowEventWithNumber(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                               std::string_view name, v8::Local<v8::Object> event,
                                               float number);
v8::Local<v8::Value> EmitWindowEventWithStringAndDetails(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                                         std::string_view name, v8::Local<v8::Object> event,
                                                         const std::string& text,
                                                         const VariantValue& details);
v8::Local<v8::Value> EmitWindowEventWithPoint(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                              std::string_view name, v8::Local<v8::Object> event,
                                              const WindowPoint& point);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SCRIPT_VALUE_HELPERS_H_
