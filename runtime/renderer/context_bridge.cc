#include "runtime/renderer/context_bridge.h"

#include <tuple>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/render_frame.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_promise.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/serialized_value.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {

tracing::TraceCategory* FrameworkCategory() {
  static tracing::TraceCategory* const category = tracing::GetTraceCategory(kFrameworkTraceCategory);
  return category;
}
std::atomic<uint64_t> g_trace_events{0};

v8::Local<v8::Private> PrivateKey(v8::Isolate* isolate, std::string_view key) {
  return v8::Private::ForApi(isolate, StringToScript(isolate, key));
}

std::string ScriptStringToUtf8(v8::Isolate* isolate, v8::Local<v8::String> text) {
  v8::String::Utf8Value utf8(isolate, text);
  return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
}

v8::MaybeLocal<v8::Value> GetPrivateValue(v8::Local<v8::Context> context, v8::Local<v8::Object> object,
                                          std::string_view key) {
  return object->GetPrivate(context, PrivateKey(context->GetIsolate(), key));
}

// Throws a TypeError made in `context`.
void ThrowTypeErrorIn(v8::Local<v8::Context> context, std::string_view message) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Context::Scope scope(context);
  isolate->ThrowException(v8::Exception::TypeError(StringToScript(isolate, message)));
}

// Throws a plain Error made in `context`.
void ThrowErrorIn(v8::Local<v8::Context> context, v8::Local<v8::String> message) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Context::Scope scope(context);
  isolate->ThrowException(v8::Exception::Error(message));
}

v8::Local<v8::Context> ErrorSideContext(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                        BridgeErrorSide side) {
  return side == BridgeErrorSide::kSourceSide ? source : destination;
}

// Rule for functions: the function itself when `function` is a proxy travelling back to its own
// world, a new proxy otherwise.
v8::MaybeLocal<v8::Value> PassFunction(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                       v8::Local<v8::Function> function, v8::Local<v8::Value> parent,
                                       BridgeObjectCache* cache, bool dynamic_properties) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Local<v8::Value> original;
  const bool has_original = GetPrivateValue(source, function, kOriginalFunctionKey).ToLocal(&original);
  v8::Context::Scope scope(destination);
  if (has_original && original->IsFunction()) {
    v8::Local<v8::Context> home;
    if (original.As<v8::Function>()->GetCreationContext().ToLocal(&home) && home == destination) return original;
  }
  v8::Local<v8::Object> state = v8::Object::New(isolate);
  SetPrivateValue(destination, state, kProxiedFunctionKey, function);
  SetPrivateValue(destination, state, kProxyReceiverKey, parent);
  SetPrivateValue(destination, state, kDynamicPropertiesKey, v8::Boolean::New(isolate, dynamic_properties));
  v8::Local<v8::Function> proxy;
  if (!v8::Function::New(destination, &InvokeProxiedFunction, state, 0, v8::ConstructorBehavior::kAllow)
           .ToLocal(&proxy))
    return {};
  SetPrivateValue(destination, proxy, kOriginalFunctionKey, function);
  cache->CacheBridgedValue(function, proxy);
  return proxy;
}

// What one settle callback of a bridged promise holds. Each callback owns one; the destination
// promise is shared by the two.
struct PromiseForwardState {
  std::shared_ptr<ScriptPromise> promise;
  v8::Isolate* isolate = nullptr;
  // Weak: the worlds may go before the source settles.
  v8::Global<v8::Context> source;
  v8::Global<v8::Context> destination;
  // Whether each context was a frame's when the promise was bridged: a frame's context that its
  // frame has released counts as gone even before the engine collects it.
  bool source_in_frame = false;
  bool destination_in_frame = false;
};

void DestroyPromiseForwardState(PromiseForwardState* state) { delete state; }

bool ContextGone(v8::Isolate* isolate, const v8::Global<v8::Context>& handle, bool was_in_frame,
                 v8::Local<v8::Context>* out) {
  if (handle.IsEmpty()) return true;
  *out = handle.Get(isolate);
  return was_in_frame && !engine::RenderFrame::ForContext(*out);
}

// ForwardPromiseFulfilment and ForwardPromiseRejection.
void ForwardPromiseSettlement(std::unique_ptr<PromiseForwardState, void (*)(PromiseForwardState*)> state,
                              bool fulfilled, ScriptArguments* args) {
  v8::Isolate* isolate = state->isolate;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> value = args->Length() > 0 ? args->At(0) : v8::Undefined(isolate).As<v8::Value>();
  // Consumed by this run: the handles go when `state` does.
  std::shared_ptr<ScriptPromise> promise = std::move(state->promise);
  v8::Local<v8::Context> source, destination;
  if (ContextGone(isolate, state->source, state->source_in_frame, &source) ||
      ContextGone(isolate, state->destination, state->destination_in_frame, &destination))
    return;  // a world has gone: the destination promise stays pending
  BridgeObjectCache cache;
  v8::Local<v8::Value> passed;
  bool ok = false;
  std::optional<std::string> failure;
  {
    v8::TryCatch try_catch(isolate);
    ok = PassValueAcrossWorlds(source, destination, value, source->Global(), &cache,
                               /*dynamic_properties=*/false, 0, BridgeErrorSide::kDestinationSide)
             .ToLocal(&passed);
    if (try_catch.HasCaught()) {
      v8::Local<v8::Message> message = try_catch.Message();
      failure = message.IsEmpty() ? std::string(kBridgedPromiseMessage) : ScriptStringToUtf8(isolate, message->Get());
    }
  }
  if (failure) {
    std::ignore = RejectScriptPromiseWithError(*promise, *failure);
    return;
  }
  if (!ok) return;  // nothing to settle with, and no error: left pending
  if (fulfilled) {
    std::ignore = ResolveScriptPromiseWithHandle(*promise, passed);
  } else {
    std::ignore = RejectScriptPromiseWithValue(*promise, passed);
  }
}

// Rule for promises: a new promise of the destination world that follows the source promise.
v8::Local<v8::Value> PassPromise(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                 v8::Local<v8::Promise> source_promise, BridgeObjectCache* cache) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Context::Scope scope(destination);
  auto promise = std::make_shared<ScriptPromise>(isolate);
  v8::Local<v8::Promise> bridged = promise->GetHandle();
  const bool source_in_frame = engine::RenderFrame::ForContext(source) != nullptr;
  const bool destination_in_frame = engine::RenderFrame::ForContext(destination) != nullptr;
  auto make_callback = [&](bool fulfilled) {
    std::unique_ptr<PromiseForwardState, void (*)(PromiseForwardState*)> state(new PromiseForwardState,
                                                                                &DestroyPromiseForwardState);
    state->promise = promise;
    state->isolate = isolate;
    state->source.Reset(isolate, source);
    state->source.SetWeak();
    state->destination.Reset(isolate, destination);
    state->destination.SetWeak();
    state->source_in_frame = source_in_frame;
    state->destination_in_frame = destination_in_frame;
    return OnceCallbackToScriptFunction(isolate, base::BindOnce(&ForwardPromiseSettlement, std::move(state), fulfilled));
  };
  v8::Local<v8::Function> on_fulfilled = make_callback(true);
  v8::Local<v8::Function> on_rejected = make_callback(false);
  if (!on_fulfilled.IsEmpty() && !on_rejected.IsEmpty()) {
    v8::Context::Scope source_scope(source);
    std::ignore = source_promise->Then(source, on_fulfilled, on_rejected);
  }
  cache->CacheBridgedValue(source_promise, bridged);
  return bridged;
}

// Rule for native errors: a new Error of the destination world with the message text only.
v8::Local<v8::Value> PassError(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                               v8::Local<v8::Object> error) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Context::Scope scope(destination);
  v8::Local<v8::Value> message;
  {
    v8::TryCatch ignored(isolate);
    if (!error->Get(source, StringToScript(isolate, "message")).ToLocal(&message)) message.Clear();
  }
  if (!message.IsEmpty() && message->IsString()) return v8::Exception::Error(message.As<v8::String>());
  return v8::Exception::Error(v8::Exception::CreateMessage(isolate, error)->Get());
}

v8::MaybeLocal<v8::Value> PassArray(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                    v8::Local<v8::Array> array, BridgeObjectCache* cache, bool dynamic_properties,
                                    int depth, BridgeErrorSide error_side) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Context::Scope scope(destination);
  const uint32_t length = array->Length();
  v8::Local<v8::Array> copy = v8::Array::New(isolate, static_cast<int>(length));
  for (uint32_t i = 0; i < length; ++i) {
    v8::Local<v8::Value> element;
    {
      // What is not an object leaves no handle behind; an object stays for the cache.
      v8::EscapableHandleScope element_scope(isolate);
      v8::Local<v8::Value> read;
      if (!array->Get(source, i).ToLocal(&read)) return {};
      if (!read->IsObject()) {
        v8::Local<v8::Value> passed;
        if (!PassValueAcrossWorlds(source, destination, read, array, cache, dynamic_properties, depth + 1, error_side)
                 .ToLocal(&passed) ||
            !copy->Set(destination, i, passed).FromMaybe(false))
          return {};
        continue;
      }
      element = element_scope.Escape(read);
    }
    v8::Local<v8::Value> passed;
    if (!PassValueAcrossWorlds(source, destination, element, array, cache, dynamic_properties, depth + 1, error_side)
             .ToLocal(&passed))
      return {};
    if (!copy->Set(destination, i, passed).FromMaybe(false)) return {};
  }
  cache->CacheBridgedValue(array, copy);
  return copy;
}

// Rule for what has no rule of its own: a structured clone through the serializer.
v8::MaybeLocal<v8::Value> PassByCloning(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                        v8::Local<v8::Value> value, BridgeObjectCache* cache,
                                        BridgeErrorSide error_side) {
  v8::Local<v8::Context> error_context = ErrorSideContext(source, destination, error_side);
  engine::SerializedValueMessage message{};
  {
    v8::Context::Scope scope(error_context);
    if (!ForwardSerializeScriptValue(error_context->GetIsolate(), value, &message)) return {};
  }
  v8::Context::Scope scope(destination);
  v8::Local<v8::Value> clone = DeserializeScriptValueFromMessage(destination->GetIsolate(), message);
  cache->CacheBridgedValue(value, clone);
  return clone;
}

// A key of a property listing as a name (numeric keys come as numbers); a key that cannot be read
// is a broken invariant.
v8::Local<v8::Name> KeyAt(v8::Local<v8::Array> keys, v8::Local<v8::Context> context, uint32_t index) {
  v8::Local<v8::Value> key = keys->Get(context, index).ToLocalChecked();
  if (key->IsName()) return key.As<v8::Name>();
  return key->ToString(context).ToLocalChecked();
}

enum class AccessorPass { kDefined, kSkipped, kNotAccessor };

// A dynamic proxy's accessor: the getter and setter of the source property become function
// proxies (passed at depth 1) of an accessor of the proxy. A getter or setter that cannot be
// passed leaves the key out.
AccessorPass PassAccessor(v8::Local<v8::Object> object, v8::Local<v8::Context> source,
                          v8::Local<v8::Context> destination, v8::Local<v8::Object> proxy, v8::Local<v8::Name> name,
                          BridgeObjectCache* cache, BridgeErrorSide error_side) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Local<v8::Value> descriptor;
  {
    v8::Context::Scope source_scope(source);
    if (!object->GetOwnPropertyDescriptor(source, name).ToLocal(&descriptor) || !descriptor->IsObject())
      return AccessorPass::kSkipped;
  }
  v8::Local<v8::Object> fields = descriptor.As<v8::Object>();
  v8::Local<v8::String> get_key = StringToScript(isolate, "get");
  v8::Local<v8::String> set_key = StringToScript(isolate, "set");
  if (!fields->Has(source, get_key).FromMaybe(false) && !fields->Has(source, set_key).FromMaybe(false))
    return AccessorPass::kNotAccessor;
  v8::Local<v8::Value> getter = fields->Get(source, get_key).FromMaybe(v8::Local<v8::Value>());
  v8::Local<v8::Value> setter = fields->Get(source, set_key).FromMaybe(v8::Local<v8::Value>());
  v8::Context::Scope scope(destination);
  v8::Local<v8::Value> getter_proxy = v8::Undefined(isolate);
  v8::Local<v8::Value> setter_proxy = v8::Undefined(isolate);
  if (!getter.IsEmpty() && !getter->IsUndefined() &&
      !PassValueAcrossWorlds(source, destination, getter, object, cache, true, 1, error_side).ToLocal(&getter_proxy))
    return AccessorPass::kSkipped;
  if (!setter.IsEmpty() && !setter->IsUndefined() &&
      !PassValueAcrossWorlds(source, destination, setter, object, cache, true, 1, error_side).ToLocal(&setter_proxy))
    return AccessorPass::kSkipped;
  v8::PropertyDescriptor accessor(getter_proxy, setter_proxy);
  std::ignore = proxy->DefineProperty(destination, name, accessor);
  return AccessorPass::kDefined;
}

}  // namespace

BridgeObjectCache::BridgeObjectCache() = default;

void BridgeObjectCache::CacheBridgedValue(v8::Local<v8::Value> source, v8::Local<v8::Value> bridged) {
  if (!source->IsObject()) return;
  v8::Local<v8::Object> object = source.As<v8::Object>();
  pairs_[object->GetIdentityHash()].emplace_back(object, bridged);
}

v8::MaybeLocal<v8::Value> BridgeObjectCache::FindBridgedValue(v8::Local<v8::Value> source) const {
  if (!source->IsObject()) return {};
  v8::Local<v8::Object> object = source.As<v8::Object>();
  auto it = pairs_.find(object->GetIdentityHash());
  if (it == pairs_.end()) return {};
  for (auto pair = it->second.rbegin(); pair != it->second.rend(); ++pair) {
    if (pair->first == object) return pair->second;
  }
  return {};
}

void SetPrivateValue(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view key,
                     v8::Local<v8::Value> value) {
  CHECK(object->SetPrivate(context, PrivateKey(context->GetIsolate(), key), value).FromMaybe(false))
      << "cannot store the private value " << key;
}

bool IsPlainBridgeObject(v8::Local<v8::Value> value) {
  return value->IsObject() && !value->IsDate() && !value->IsArgumentsObject() && !value->IsBigIntObject() &&
         !value->IsBooleanObject() && !value->IsNumberObject() && !value->IsStringObject() &&
         !value->IsSymbolObject() && !value->IsNativeError() && !value->IsRegExp() && !value->IsGeneratorObject() &&
         !value->IsPromise() && !value->IsMap() && !value->IsSet() && !value->IsMapIterator() &&
         !value->IsSetIterator() && !value->IsWeakMap() && !value->IsWeakSet() && !value->IsArrayBuffer() &&
         !value->IsArrayBufferView() && !value->IsArray() && !value->IsDataView() &&
         !value->IsSharedArrayBuffer() && !value->IsProxy() && !value->IsWasmModuleObject() &&
         !value->IsWasmMemoryObject() && !value->IsModuleNamespaceObject();
}

v8::MaybeLocal<v8::Value> PassValueAcrossWorlds(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                                v8::Local<v8::Value> value, v8::Local<v8::Value> parent,
                                                BridgeObjectCache* cache, bool dynamic_properties, int depth,
                                                BridgeErrorSide error_side) {
  BridgeTraceScope trace("PassValueAcrossWorlds");
  if (depth >= kMaxBridgeDepth) {
    ThrowTypeErrorIn(ErrorSideContext(source, destination, error_side), kBridgeDepthMessage);
    return {};
  }
  // Shared by every world: no copy, no cache.
  if (value->IsString() || value->IsNumber() || value->IsNullOrUndefined() || value->IsBoolean() ||
      value->IsSymbol() || value->IsBigInt())
    return value;
  v8::Local<v8::Value> cached;
  if (cache->FindBridgedValue(value).ToLocal(&cached)) return cached;

  if (value->IsFunction())
    return PassFunction(source, destination, value.As<v8::Function>(), parent, cache, dynamic_properties);
  if (value->IsPromise()) return PassPromise(source, destination, value.As<v8::Promise>(), cache);
  if (value->IsNativeError()) return PassError(source, destination, value.As<v8::Object>());
  if (value->IsArray() && !value->IsTypedArray())
    return PassArray(source, destination, value.As<v8::Array>(), cache, dynamic_properties, depth, error_side);
  if (engine::IsElementWrapper(value) || engine::IsBlobWrapper(value)) {
    v8::Context::Scope scope(destination);
    v8::Local<v8::Object> rewrapped;
    if (engine::RewrapForContext(value, destination).ToLocal(&rewrapped)) return rewrapped;
    ThrowTypeErrorIn(ErrorSideContext(source, destination, error_side), kBridgeWrapperMessage);
    return {};
  }
  if (IsPlainBridgeObject(value)) {
    v8::Local<v8::Object> proxy;
    if (!CreateApiProxy(value.As<v8::Object>(), source, destination, cache, dynamic_properties, depth + 1,
                        error_side)
             .ToLocal(&proxy))
      return {};
    return proxy;
  }
  return PassByCloning(source, destination, value, cache, error_side);
}

v8::MaybeLocal<v8::Object> CreateApiProxy(v8::Local<v8::Object> object, v8::Local<v8::Context> source,
                                          v8::Local<v8::Context> destination, BridgeObjectCache* cache,
                                          bool dynamic_properties, int depth, BridgeErrorSide error_side) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Context::Scope scope(destination);
  v8::Local<v8::Object> proxy = v8::Object::New(isolate);
  // Before any property: a cycle through plain objects comes back to this proxy.
  cache->CacheBridgedValue(object, proxy);

  v8::Local<v8::Array> keys;
  if (!object->GetOwnPropertyNames(source, v8::ONLY_ENUMERABLE, v8::KeyConversionMode::kKeepNumbers)
           .ToLocal(&keys))
    return proxy;
  const uint32_t count = keys->Length();
  for (uint32_t i = 0; i < count; ++i) {
    if (dynamic_properties) {
      switch (PassAccessor(object, source, destination, proxy, KeyAt(keys, destination, i), cache, error_side)) {
        case AccessorPass::kDefined:
        case AccessorPass::kSkipped:
          continue;
        case AccessorPass::kNotAccessor:
          break;
      }
    }
    // The key's temporaries go with this scope; only an object value stays, for the cache.
    v8::Local<v8::Value> value;
    {
      v8::EscapableHandleScope key_scope(isolate);
      v8::Local<v8::Name> name = KeyAt(keys, destination, i);
      if (!object->Has(source, name).FromMaybe(false)) continue;
      v8::Local<v8::Value> read;
      if (!object->Get(source, name).ToLocal(&read)) return {};
      if (!read->IsObject()) {
        v8::Local<v8::Value> passed;
        if (!PassValueAcrossWorlds(source, destination, read, object, cache, dynamic_properties, depth + 1, error_side)
                 .ToLocal(&passed))
          return {};
        std::ignore = proxy->CreateDataProperty(destination, name, passed);
        continue;
      }
      value = key_scope.Escape(read);
    }
    v8::Local<v8::Value> passed;
    if (!PassValueAcrossWorlds(source, destination, value, object, cache, dynamic_properties, depth + 1, error_side)
             .ToLocal(&passed))
      return {};
    v8::HandleScope define_scope(isolate);
    // An own data property: a key named "__proto__" must not replace the proxy's prototype.
    std::ignore = proxy->CreateDataProperty(destination, KeyAt(keys, destination, i), passed);
  }
  return proxy;
}

void InvokeProxiedFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
  BridgeTraceScope trace("InvokeProxiedFunction");
  v8::Isolate* isolate = info.GetIsolate();
  CHECK(info.Data()->IsObject()) << "a function proxy without its state";
  v8::Local<v8::Object> state = info.Data().As<v8::Object>();
  v8::Local<v8::Context> calling = isolate->GetCurrentContext();

  v8::Local<v8::Value> flag, function_value, receiver;
  if (!GetPrivateValue(calling, state, kDynamicPropertiesKey).ToLocal(&flag) || !flag->IsBoolean() ||
      !GetPrivateValue(calling, state, kProxiedFunctionKey).ToLocal(&function_value) ||
      !function_value->IsFunction() || !GetPrivateValue(calling, state, kProxyReceiverKey).ToLocal(&receiver))
    return;
  const bool dynamic_properties = flag->IsTrue();
  v8::Local<v8::Function> function = function_value.As<v8::Function>();
  v8::Local<v8::Context> home;
  if (!function->GetCreationContext().ToLocal(&home)) return;
  v8::Context::Scope home_scope(home);

  BridgeObjectCache cache;
  std::vector<v8::Local<v8::Value>> arguments;
  arguments.reserve(static_cast<size_t>(info.Length()));
  for (int i = 0; i < info.Length(); ++i) {
    v8::Local<v8::Value> passed;
    if (!PassValueAcrossWorlds(calling, home, info[i], calling->Global(), &cache, dynamic_properties, 0,
                               BridgeErrorSide::kSourceSide)
             .ToLocal(&passed))
      return;  // the pass's exception stays pending for the caller
    arguments.push_back(passed);
  }

  // An error's text crosses back, and a thrown plain object crosses as a copy by the rules of
  // values (its data kept, its functions as proxies): the thrown object itself never does.
  v8::Local<v8::String> error_text;
  v8::Local<v8::Value> thrown_copy;
  v8::Local<v8::Value> result;
  {
    v8::TryCatch try_catch(isolate);
    const bool returned =
        function->Call(home, receiver, static_cast<int>(arguments.size()), arguments.data()).ToLocal(&result);
    if (try_catch.HasTerminated()) {
      try_catch.ReThrow();
      return;
    }
    if (try_catch.HasCaught()) {
      v8::Local<v8::Value> exception = try_catch.Exception();
      if (exception->IsObject() && !exception->IsNativeError() && !exception->IsFunction() &&
          !exception->IsPromise()) {
        v8::TryCatch pass_failed(isolate);
        if (!PassValueAcrossWorlds(home, calling, exception, home->Global(), &cache, dynamic_properties, 0,
                                   BridgeErrorSide::kDestinationSide)
                 .ToLocal(&thrown_copy))
          thrown_copy.Clear();
      }
      if (thrown_copy.IsEmpty() && exception->IsObject()) {
        v8::TryCatch ignored(isolate);
        v8::Local<v8::Value> message;
        if (exception.As<v8::Object>()->Get(home, StringToScript(isolate, "message")).ToLocal(&message) &&
            message->IsString())
          error_text = message.As<v8::String>();
      }
      if (error_text.IsEmpty() && thrown_copy.IsEmpty())
        error_text = StringToScript(isolate, kProxiedFunctionThrewMessage);
    } else if (!returned) {
      return;
    }
  }
  if (!thrown_copy.IsEmpty()) {
    v8::Context::Scope calling_scope(calling);
    isolate->ThrowException(thrown_copy);
    return;
  }
  if (!error_text.IsEmpty()) {
    ThrowErrorIn(calling, error_text);
    return;
  }

  v8::Local<v8::Value> passed;
  bool ok = false;
  {
    v8::TryCatch try_catch(isolate);
    ok = PassValueAcrossWorlds(home, calling, result, home->Global(), &cache, dynamic_properties, 0,
                               BridgeErrorSide::kDestinationSide)
             .ToLocal(&passed);
    if (try_catch.HasCaught()) {
      v8::Local<v8::Message> message = try_catch.Message();
      error_text = message.IsEmpty() ? StringToScript(isolate, kProxiedResultMessage) : message->Get();
    }
  }
  if (!error_text.IsEmpty()) {
    ThrowErrorIn(calling, error_text);
    return;
  }
  if (ok) info.GetReturnValue().Set(passed);
}

BridgeTraceScope::BridgeTraceScope(const char* name) : recording_(FrameworkCategory()->enabled()), name_(name) {
  if (recording_)
    tracing::AddTraceLogEvent('B', FrameworkCategory()->flag_pointer(), name_, tracing::TraceLogArgs{});
}
BridgeTraceScope::~BridgeTraceScope() {
  if (!recording_) return;
  g_trace_events.fetch_add(1, std::memory_order_relaxed);
  tracing::AddTraceLogEvent('E', FrameworkCategory()->flag_pointer(), name_, tracing::TraceLogArgs{});
}

void SetContextBridgeTracingEnabled(bool enabled) {
  // For an observer: the scopes count, and a session that records the category gets the events.
  tracing::SetTraceCategoryFlags(FrameworkCategory(), tracing::kCategoryEnabledForEventCallback, enabled);
}
uint64_t ContextBridgeTraceEventCount() { return g_trace_events.load(); }

}  // namespace runtime
