#include "runtime/common/script_function_callback.h"

#include <memory>
#include <utility>
#include <vector>

#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/shared_script_function.h"

namespace runtime {
namespace {

// What a callback made from a script function holds; released with the callback's last copy.
struct ScriptCallbackState {
  v8::Isolate* isolate;
  SharedScriptFunctionRef function;
};

std::shared_ptr<ScriptCallbackState> HoldFunction(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  return std::make_shared<ScriptCallbackState>(
      ScriptCallbackState{isolate, SharedScriptFunctionRef(isolate, value.As<v8::Function>())});
}

void CallHeldFunction(const ScriptCallbackState& state, int argc, v8::Local<v8::Value>* argv) {
  EngineLockScope lock(state.isolate);
  v8::HandleScope handles(state.isolate);
  if (!state.function.IsAlive()) return;
  v8::Local<v8::Function> function = state.function.Get(state.isolate);
  v8::Local<v8::Context> context;
  if (!function->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope context_scope(context);
  // Through the runtime, so that an exception the function throws is its uncaught exception, taken
  // once, and leaves the engine ready for the next call.
  CallScriptFunctionWithArgs(state.isolate, function, function, std::vector<v8::Local<v8::Value>>(argv, argv + argc));
}

}  // namespace

bool ScriptFunctionToCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RepeatingClosure* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held) { CallHeldFunction(*held, 0, nullptr); },
      HoldFunction(isolate, value));
  return true;
}

bool ScriptFunctionToMessageCallback(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     WindowMessageCallback* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held, v8::Local<v8::Value> first,
         v8::Local<v8::Value> second) {
        v8::Local<v8::Value> argv[] = {first, second};
        CallHeldFunction(*held, 2, argv);
      },
      HoldFunction(isolate, value));
  return true;
}

bool ConvertToCompletionFunction(v8::Isolate* isolate, v8::Local<v8::Value> value, CompletionCallback* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held, v8::Local<v8::Value> result) {
        CallHeldFunction(*held, 1, &result);
      },
      HoldFunction(isolate, value));
  return true;
}

bool ScriptFunctionToBoolStringCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, BoolStringCallback* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held, bool flag, const std::string& text) {
        EngineLockScope lock(held->isolate);
        v8::HandleScope handles(held->isolate);
        v8::Local<v8::Value> argv[] = {v8::Boolean::New(held->isolate, flag), StringToScript(held->isolate, text)};
        CallHeldFunction(*held, 2, argv);
      },
      HoldFunction(isolate, value));
  return true;
}

bool ScriptFunctionToImageRectCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, ImageRectCallback* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held, const engine::image::ImageValue& image, const Rect& rect) {
        EngineLockScope lock(held->isolate);
        v8::HandleScope handles(held->isolate);
        NativeImageHandle wrapped = WrapNativeImage(held->isolate, image);
        v8::Local<v8::Value> argv[] = {
            wrapped.wrapper.IsEmpty() ? v8::Local<v8::Value>(v8::Null(held->isolate)) : v8::Local<v8::Value>(wrapped.wrapper),
            RectToScript(held->isolate, rect)};
        CallHeldFunction(*held, 2, argv);
      },
      HoldFunction(isolate, value));
  return true;
}

}  // namespace runtime
