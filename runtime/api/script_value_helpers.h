// Small conversions that the window layer and a few other modules share: a vector of script values
// as a script array, one property read as a string, script functions as native callbacks (without
// arguments, or with the two values of a window-message hook), and the emission of window events
// that carry arguments after the event object. Main thread only, except that the callbacks may be
// copied and released anywhere (their function is then released on the main thread).
#ifndef BRONTILE_RUNTIME_API_SCRIPT_VALUE_HELPERS_H_
#define BRONTILE_RUNTIME_API_SCRIPT_VALUE_HELPERS_H_

#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/variant_value.h"

namespace runtime {

// An array of the values in order; an empty handle when an element is empty. A store the engine
// refuses is reported and the rest are still stored.
v8::Local<v8::Value> ValueVectorToScriptArray(v8::Isolate* isolate,
                                              const std::vector<v8::Local<v8::Value>>& values);

// The property (undefined when absent) as a string; false when the read throws or the value is not
// a string.
bool ReadPropertyAsString(const ScriptDictionary& dictionary, std::string_view name, std::string* out);

// A function as a callback that calls it with itself as the receiver; false, `out` unchanged, when
// the value is not a function. The callback does nothing once the function is gone.
bool ScriptFunctionToCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RepeatingClosure* out);

using WindowMessageCallback = base::RepeatingCallback<void(v8::Local<v8::Value>, v8::Local<v8::Value>)>;
// The same for a callback that passes its two values to the function.
bool ScriptFunctionToMessageCallback(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     WindowMessageCallback* out);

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
