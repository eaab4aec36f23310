#include "runtime/api/script_value_helpers.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

// What a callback made from a script function holds; released with the callback's last copy.
struct ScriptCallbackState {
  v8::Isolate* isolate;
  SharedScriptFunctionRef function;
};

// Calls the held function with itself as the receiver and `argv`, in its creation context, under
// the engine lock; nothing when the function is gone. The result is dropped; an exception is left
// to the caller's scopes.
void CallHeldFunction(const ScriptCallbackState& state, int argc, v8::Local<v8::Value>* argv) {
  EngineLockScope lock(state.isolate);
  v8::HandleScope handles(state.isolate);
  if (!state.function.IsAlive()) return;
  v8::Local<v8::Function> function = state.function.Get(state.isolate);
  v8::Local<v8::Context> context;
  if (!function->GetCreationContext().ToLocal(&context)) return;
  MicrotaskCheckpointScope microtasks(state.isolate, context->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/true);
  v8::Context::Scope context_scope(context);
  v8::MaybeLocal<v8::Value> ignored = function->Call(context, function, argc, argv);
  (void)ignored;
}

v8::Local<v8::Value> EmitWithArguments(v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                       std::string_view name, v8::Local<v8::Object> event,
                                       std::initializer_list<v8::Local<v8::Value>> arguments) {
  std::vector<v8::Local<v8::Value>> list;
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
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].IsEmpty()) return v8::Local<v8::Value>();
    if (!array->CreateDataProperty(context, static_cast<uint32_t>(i), values[i]).FromMaybe(false))
      base::ReportNotReached();
  }
  return array;
}

bool ReadPropertyAsString(const ScriptDictionary& dictionary, std::string_view name, std::string* out) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  if (!dictionary.object()->Get(context, StringToScript(isolate, name)).ToLocal(&value)) return false;
  return ScriptConverter<std::string>::FromScript(isolate, value, out);
}

bool ScriptFunctionToCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, base::RepeatingClosure* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  auto state = std::make_shared<ScriptCallbackState>(
      ScriptCallbackState{isolate, SharedScriptFunctionRef(isolate, value.As<v8::Function>())});
  *out = base::BindRepeating([](const std::shared_ptr<ScriptCallbackState>& held) {
    CallHeldFunction(*held, 0, nullptr);
  }, std::move(state));
  return true;
}

bool ScriptFunctionToMessageCallback(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     WindowMessageCallback* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  auto state = std::make_shared<ScriptCallbackState>(
      ScriptCallbackState{isolate, SharedScriptFunctionRef(isolate, value.As<v8::Function>())});
  *out = base::BindRepeating(
      [](const std::shared_ptr<ScriptCallbackState>& held, v8::Local<v8::Value> first,
         v8::Local<v8::Value> second) {
        v8::Local<v8::Value> argv[] = {first, second};
        CallHeldFunction(*held, 2, argv);
      },
      std::move(state));
  return true;
}

// The window's records are the geometry converters' rect and point.
v8::Local<v8::Value> WindowRectToScript(v8::Isolate* isolate, const WindowRect& rect) {
  return RectToScript(isolate, {rect.x, rect.y, rect.width, rect.height});
}

bool ScriptToWindowRect(v8::Isolate* isolate, v8::Local<v8::Value> value, WindowRect* out) {
  if (value.IsEmpty()) return false;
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
