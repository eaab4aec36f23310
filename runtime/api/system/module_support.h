// What the system service modules share: emitting on an object's wrapper in the wrapper's own
// context, and exporting a module's one object.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_MODULE_SUPPORT_H_
#define BRONTILE_RUNTIME_API_SYSTEM_MODULE_SUPPORT_H_

#include <v8.h>

#include <functional>
#include <vector>

#include "runtime/common/engine_wrappable.h"

namespace runtime {

// Emits `name` with a new event object, then what `make_args` makes, on the object's wrapper;
// whether a listener prevented the default. Nothing (false) without a wrapper.
bool EmitOnObjectWrapper(v8::Isolate* isolate, EngineWrappableBase* object, const char* name,
                         const std::function<std::vector<v8::Local<v8::Value>>()>& make_args = {});
// Calls the wrapper's emit(name, value), the value without an event object before it.
void EmitValueOnObjectWrapper(v8::Isolate* isolate, EngineWrappableBase* object, const char* name,
                              const std::function<v8::Local<v8::Value>()>& make_value);
// Sets exports[name] to the object's wrapper; false when the object has none (it is gone then).
bool ExportObjectWrapper(v8::Local<v8::Context> context, v8::Local<v8::Object> exports, const char* name,
                         v8::MaybeLocal<v8::Object> wrapper, v8::Local<v8::Object>* out = nullptr);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_MODULE_SUPPORT_H_
