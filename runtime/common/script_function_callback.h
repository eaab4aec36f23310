// Script functions held as native callbacks. Each callback holds its function through a
// SharedScriptFunction, so copies may travel and be released on any thread (the function is then
// released on the main thread). Running one is valid on the isolate's thread only: under the
// engine lock, in the function's creation context, with the function as its own receiver; the
// result is dropped, an exception is left to the caller's scopes, and a callback whose function is
// gone does nothing.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_FUNCTION_CALLBACK_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_FUNCTION_CALLBACK_H_

#include <v8.h>

#include <string>

#include "base/functional/callback.h"
#include "engine/common/image/image_value.h"
#include "runtime/common/geometry_converters.h"

namespace runtime {

// Each is true when the value is a function, and then fills `out`; false, `out` untouched,
// otherwise.

// A callback without arguments.
bool ScriptFunctionToCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RepeatingClosure* out);

// A callback that passes its two values (a window-message hook's parameters).
using WindowMessageCallback = base::RepeatingCallback<void(v8::Local<v8::Value>, v8::Local<v8::Value>)>;
bool ScriptFunctionToMessageCallback(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     WindowMessageCallback* out);

// A completion callback that passes its one value.
using CompletionCallback = base::RepeatingCallback<void(v8::Local<v8::Value>)>;
bool ConvertToCompletionFunction(v8::Isolate* isolate, v8::Local<v8::Value> value, CompletionCallback* out);

// A callback of an outcome: a success flag and a text.
using BoolStringCallback = base::RepeatingCallback<void(bool, const std::string&)>;
bool ScriptFunctionToBoolStringCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, BoolStringCallback* out);
// A callback of an image (reaching the function as a native image object) and a rectangle.
using ImageRectCallback = base::RepeatingCallback<void(const engine::image::ImageValue&, const Rect&)>;
bool ScriptFunctionToImageRectCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, ImageRectCallback* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_FUNCTION_CALLBACK_H_
