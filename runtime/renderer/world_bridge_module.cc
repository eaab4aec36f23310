#include "runtime/renderer/world_bridge_module.h"

#include <tuple>
#include <string>
#include <vector>

#include "base/logging.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/value_converters.h"
#include "runtime/renderer/context_bridge.h"
#include "runtime/renderer/renderer_message_service.h"

namespace runtime {
namespace {

engine::RenderFrame* FrameOfObjectOrDie(v8::Local<v8::Object> object) {
  engine::RenderFrame* frame = GetRenderFrameOfObject(object);
  CHECK(frame) << "the world bridge was used outside a frame's script context";
  return frame;
}

// A world's context of `frame`, made when the world has none yet.
v8::Local<v8::Context> WorldContext(engine::RenderFrame* frame, int world_id) {
  v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
  if (context.IsEmpty()) {
    std::ignore = frame->RunScriptInWorld(world_id, "");
    context = frame->ScriptContextOf(world_id);
  }
  return context;
}

// The object that holds the last element of `path`: the global object followed through each
// element but the last. False when one of them is missing or not an object.
bool FindPathHolder(v8::Isolate* isolate, v8::Local<v8::Context> context, const std::vector<std::string>& path,
                    ScriptDictionary* holder) {
  v8::Context::Scope scope(context);
  *holder = ScriptDictionary(isolate, context->Global());
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!GetDictionaryObject(*holder, path[i], holder)) return false;
  }
  return true;
}

void ExposeApiInWorld(ScriptArguments* args, int32_t world_id, const std::string& key, v8::Local<v8::Value> api) {
  BridgeTraceScope trace("ExposeApiInWorld");
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Context> current = isolate->GetCurrentContext();
  engine::RenderFrame* frame = FrameOfObjectOrDie(current->Global());
  v8::Local<v8::Context> target = WorldContext(frame, world_id);
  CHECK(!target.IsEmpty()) << "no script context for world " << world_id;
  v8::Local<v8::Object> global = target->Global();
  v8::Local<v8::String> name = StringToScript(isolate, key);
  if (global->Has(target, name).FromMaybe(true)) {
    args->ThrowError(kExistingApiKeyMessage);
    return;
  }
  // The framework's world; a page without one has its framework in the caller's world.
  v8::Local<v8::Context> source = frame->ScriptContextOf(kIsolatedWorldId);
  if (source.IsEmpty()) source = current;

  BridgeObjectCache cache;
  v8::Context::Scope scope(target);
  v8::Local<v8::Value> exposed;
  if (!PassValueAcrossWorlds(source, target, api, source->Global(), &cache, /*dynamic_properties=*/false, 0,
                             BridgeErrorSide::kSourceSide)
           .ToLocal(&exposed))
    return;
  if (base::FeatureList::IsEnabled(kMutableExposedGlobals)) {
    std::ignore = global->Set(target, name, exposed);
    return;
  }
  if (exposed->IsObject() && !exposed->IsTypedArray() &&
      !DeepFreezeValue(exposed.As<v8::Object>(), target, std::set<int>()))
    return;
  std::ignore = global->DefineOwnProperty(target, name, exposed,
                                  static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));
}

void SetGlobalValueFromIsolatedWorld(v8::Isolate* isolate, std::vector<std::string> path, v8::Local<v8::Object> value,
                                     bool dynamic_properties) {
  if (path.empty()) return;
  engine::RenderFrame* frame = FrameOfObjectOrDie(value);
  v8::Local<v8::Context> main = WorldContext(frame, engine::kMainWorldId);
  ScriptDictionary holder(isolate, main->Global());
  if (!FindPathHolder(isolate, main, path, &holder)) return;
  v8::Local<v8::Context> source = value->GetCreationContextChecked();
  v8::Context::Scope scope(main);
  BridgeObjectCache cache;
  v8::Local<v8::Value> passed;
  if (!PassValueAcrossWorlds(source, main, value, source->Global(), &cache, dynamic_properties, 1,
                             BridgeErrorSide::kSourceSide)
           .ToLocal(&passed))
    return;
  std::ignore = holder.object()->Set(main, StringToScript(isolate, path.back()), passed);
}

bool DefineGlobalPropertyFromIsolatedWorld(v8::Isolate* isolate, std::vector<std::string> path,
                                           v8::Local<v8::Object> getter, v8::Local<v8::Value> setter) {
  if (path.empty()) return false;
  engine::RenderFrame* frame = FrameOfObjectOrDie(getter);
  v8::Local<v8::Context> main = WorldContext(frame, engine::kMainWorldId);
  ScriptDictionary holder(isolate, main->Global());
  if (!FindPathHolder(isolate, main, path, &holder)) return false;
  v8::Context::Scope scope(main);
  BridgeObjectCache cache;
  // The setter is passed from the getter's world as well.
  v8::Local<v8::Context> source = getter->GetCreationContextChecked();
  v8::Local<v8::Value> getter_proxy, setter_proxy = v8::Undefined(isolate);
  if (!PassValueAcrossWorlds(source, main, getter, source->Global(), &cache, false, 1, BridgeErrorSide::kSourceSide)
           .ToLocal(&getter_proxy))
    return false;
  if (setter->IsObject() &&
      !PassValueAcrossWorlds(source, main, setter, source->Global(), &cache, false, 1, BridgeErrorSide::kSourceSide)
           .ToLocal(&setter_proxy))
    return false;
  v8::PropertyDescriptor accessor(getter_proxy, setter_proxy);
  return holder.object()->DefineProperty(main, StringToScript(isolate, path.back()), accessor).FromMaybe(false);
}

bool IsMainWorldCaller(v8::Isolate* isolate) {
  v8::Local<v8::Context> current = isolate->GetCurrentContext();
  engine::RenderFrame* frame = FrameOfObjectOrDie(current->Global());
  return current == frame->ScriptContextOf(engine::kMainWorldId);
}

}  // namespace

engine::RenderFrame* GetRenderFrameOfObject(v8::Local<v8::Object> object) {
  v8::Local<v8::Context> context;
  if (!object->GetCreationContext().ToLocal(&context)) return nullptr;
  return engine::RenderFrame::ForContext(context);
}

bool DeepFreezeValue(v8::Local<v8::Object> object, v8::Local<v8::Context> context, std::set<int> visited) {
  if (!visited.insert(object->GetIdentityHash()).second) return true;
  v8::Local<v8::Array> names;
  if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> name, value;
    if (!names->Get(context, i).ToLocal(&name) || !object->Get(context, name).ToLocal(&value)) return false;
    if (value->IsObject() && !value->IsTypedArray() && !DeepFreezeValue(value.As<v8::Object>(), context, visited))
      return false;
  }
  return object->SetIntegrityLevel(context, v8::IntegrityLevel::kFrozen).FromMaybe(false);
}

bool GetDictionaryObject(const ScriptDictionary& dictionary, std::string_view key, ScriptDictionary* out) {
  v8::Local<v8::Object> object;
  if (!dictionary.Get(key, &object)) return false;
  *out = ScriptDictionary(dictionary.isolate(), object);
  return true;
}

void InitWorldBridgeModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                           void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod(dictionary, "exposeApiInWorld", &ExposeApiInWorld));
  CHECK(SetDictionaryMethod(dictionary, "setGlobalValueFromIsolatedWorld", &SetGlobalValueFromIsolatedWorld));
  CHECK(SetDictionaryMethod(dictionary, "defineGlobalPropertyFromIsolatedWorld",
                            &DefineGlobalPropertyFromIsolatedWorld));
  CHECK(SetDictionaryMethod(dictionary, "isMainWorldCaller", &IsMainWorldCaller));
}

BRONTILE_LINKED_MODULE(RegisterWorldBridgeModule, kWorldBridgeModuleName, InitWorldBridgeModule)

}  // namespace runtime
