#include "runtime/renderer/context_bridge.h"

#include <tuple>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/threading/stack_room.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/render_frame.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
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

// The private keys of an isolate, made once each: a key is an engine symbol found by its text,
// which otherwise costs a new string and a table search on every use. Freed with the isolate's
// binding data.
struct PrivateKeyCache {
  v8::Isolate* isolate = nullptr;
  std::vector<std::pair<std::string, v8::Global<v8::Private>>> keys;
};
std::mutex g_private_key_caches_lock;
std::unordered_map<v8::Isolate*, PrivateKeyCache*>& PrivateKeyCaches() {
  static auto* caches = new std::unordered_map<v8::Isolate*, PrivateKeyCache*>;
  return *caches;
}
// Every call of a proxy and every bridged promise asks for a key: a thread asks for its own
// isolate's again and again, so the last one it found is kept beside the table, valid while no
// cache has been freed since (a freed cache's isolate may be followed by another at its address).
std::atomic<uint64_t> g_private_key_caches_freed{0};
struct LastPrivateKeyCache {
  v8::Isolate* isolate = nullptr;
  PrivateKeyCache* cache = nullptr;
  uint64_t freed = 0;
};
thread_local LastPrivateKeyCache t_last_private_key_cache;

void DestroyPrivateKeyCache(void* object) {
  auto* cache = static_cast<PrivateKeyCache*>(object);
  {
    std::lock_guard<std::mutex> hold(g_private_key_caches_lock);
    PrivateKeyCaches().erase(cache->isolate);
    g_private_key_caches_freed.fetch_add(1, std::memory_order_release);
  }
  delete cache;
}

PrivateKeyCache* PrivateKeyCacheOf(v8::Isolate* isolate) {
  LastPrivateKeyCache& last = t_last_private_key_cache;
  const uint64_t freed = g_private_key_caches_freed.load(std::memory_order_acquire);
  if (last.isolate == isolate && last.freed == freed) return last.cache;
  PrivateKeyCache* cache = nullptr;
  bool made = false;
  {
    std::lock_guard<std::mutex> hold(g_private_key_caches_lock);
    PrivateKeyCache*& slot = PrivateKeyCaches()[isolate];
    if (!slot) {
      slot = new PrivateKeyCache;
      slot->isolate = isolate;
      made = true;
    }
    cache = slot;
  }
  if (made) IsolateBindingData::Track(isolate, cache, &DestroyPrivateKeyCache);
  last = {isolate, cache, freed};
  return cache;
}

v8::Local<v8::Private> PrivateKey(v8::Isolate* isolate, std::string_view key) {
  PrivateKeyCache* cache = PrivateKeyCacheOf(isolate);
  for (const auto& [text, symbol] : cache->keys)
    if (text == key) return symbol.Get(isolate);
  v8::Local<v8::Private> symbol = v8::Private::ForApi(isolate, StringToScript(isolate, key));
  cache->keys.emplace_back(std::string(key), v8::Global<v8::Private>(isolate, symbol));
  return symbol;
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

enum FunctionProxyField : int {
  kProxiedFunctionField = 0,
  kProxyReceiverField = 1,
  kDynamicPropertiesField = 2,
  kFunctionProxyFieldCount = 3,
};
constexpr char kFunctionProxyStateTemplateKey = 0;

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
  // The proxy's state is read on every call: fields of an object of the isolate's template, not
  // private keys (each of them a search).
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::ObjectTemplate> state_template = data->GetObjectTemplate(&kFunctionProxyStateTemplateKey);
  if (state_template.IsEmpty()) {
    state_template = v8::ObjectTemplate::New(isolate);
    state_template->SetInternalFieldCount(kFunctionProxyFieldCount);
    data->SetObjectTemplate(&kFunctionProxyStateTemplateKey, state_template);
  }
  v8::Local<v8::Object> state;
  if (!state_template->NewInstance(destination).ToLocal(&state)) return {};
  state->SetInternalField(kProxiedFunctionField, function);
  state->SetInternalField(kProxyReceiverField, parent);
  state->SetInternalField(kDynamicPropertiesField, v8::Boolean::New(isolate, dynamic_properties));
  v8::Local<v8::Function> proxy;
  if (!v8::Function::New(destination, &InvokeProxiedFunction, state, 0, v8::ConstructorBehavior::kAllow)
           .ToLocal(&proxy))
    return {};
  SetPrivateValue(destination, proxy, kOriginalFunctionKey, function);
  cache->CacheBridgedValue(function, proxy);
  return proxy;
}

// A bridged promise costs no native record, handle or function of its own: its state (the
// destination promise's resolver, an object of the source world standing for that world, and which
// of the two worlds were in a frame) lives in two script closures, the reactions on the source
// promise. Each destination world makes its closure maker once, bound to the world's native
// functions SettleBridgedPromise(resolver, anchor, frames, value, fulfilled) and
// AttachBridgedPromiseReactions(on_fulfilled, on_rejected), and keeps it under a private key of its
// global object: a bridged promise then costs one call of the maker, which hands the two closures
// straight to the attaching function (no array to build and read back). The source promise itself
// never reaches script: the attaching function finds it in the thread's attachment in progress.
constexpr int32_t kSourceInFrame = 1;
constexpr int32_t kDestinationInFrame = 2;
constexpr char kPromiseReactionsKey[] = "brontile:bridge:promiseReactions";
constexpr char kPromiseReactionsSource[] =
    "(function (settle, attach) {\n"
    "  'use strict';\n"
    "  return function (resolver, anchor, frames) {\n"
    "    attach(function (value) { settle(resolver, anchor, frames, value, true); },\n"
    "           function (reason) { settle(resolver, anchor, frames, reason, false); });\n"
    "  };\n"
    "})";
// Keys of the per-isolate templates.
constexpr char kSettleBridgedPromiseTemplateKey = 0;
constexpr char kAttachBridgedPromiseTemplateKey = 0;

// The attachment a PassPromise on this thread is making (the innermost: the source promise's
// then may run script that bridges another promise).
struct PromiseAttachment {
  v8::Local<v8::Context> source;
  v8::Local<v8::Promise> promise;
  bool attached = false;
  bool then_failed = false;
};
thread_local PromiseAttachment* t_promise_attachment = nullptr;

// Called once by the maker with the two reactions: attaches them to the source promise, in its world.
void AttachBridgedPromiseReactions(const v8::FunctionCallbackInfo<v8::Value>& info) {
  PromiseAttachment* attachment = t_promise_attachment;
  if (!attachment || attachment->attached || info.Length() < 2 || !info[0]->IsFunction() || !info[1]->IsFunction())
    return;
  attachment->attached = true;
  v8::Context::Scope source_scope(attachment->source);
  attachment->then_failed =
      attachment->promise->Then(attachment->source, info[0].As<v8::Function>(), info[1].As<v8::Function>())
          .IsEmpty();
}

// A world whose frame has released it counts as gone even before the engine collects it.
bool WorldGone(v8::Local<v8::Context> context, bool was_in_frame) {
  return was_in_frame && !engine::RenderFrame::ForContext(context);
}

void SettleBridgedPromise(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // A resolver is the promise it settles.
  if (info.Length() < 5 || !info[0]->IsPromise() || !info[1]->IsObject() || !info[2]->IsInt32()) return;
  v8::Local<v8::Promise::Resolver> resolver = info[0].As<v8::Promise::Resolver>();
  v8::Local<v8::Object> anchor = info[1].As<v8::Object>();
  const int32_t frames = info[2].As<v8::Int32>()->Value();
  v8::Local<v8::Context> source, destination;
  if (!anchor->GetCreationContext().ToLocal(&source) || !resolver->GetCreationContext().ToLocal(&destination) ||
      WorldGone(source, frames & kSourceInFrame) || WorldGone(destination, frames & kDestinationInFrame))
    return;  // a world has gone: the destination promise stays pending
  const bool fulfilled = info[4]->IsTrue();
  BridgeObjectCache cache;
  v8::Local<v8::Value> passed;
  bool ok = false;
  v8::Local<v8::String> failure;
  {
    v8::TryCatch try_catch(isolate);
    ok = PassValueAcrossWorlds(source, destination, info[3], source->Global(), &cache,
                               /*dynamic_properties=*/false, 0, BridgeErrorSide::kDestinationSide)
             .ToLocal(&passed);
    if (try_catch.HasCaught()) {
      v8::Local<v8::Message> message = try_catch.Message();
      failure = message.IsEmpty() ? StringToScript(isolate, kBridgedPromiseMessage) : message->Get();
    }
  }
  if (!failure.IsEmpty()) {
    MicrotaskCheckpointScope microtasks(isolate, destination->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/false);
    v8::Context::Scope scope(destination);
    std::ignore = resolver->Reject(destination, v8::Exception::Error(failure));
    return;
  }
  if (!ok) return;  // nothing to settle with, and no error: left pending
  MicrotaskCheckpointScope microtasks(isolate, destination->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/false);
  v8::Context::Scope scope(destination);
  if (fulfilled) {
    std::ignore = resolver->Resolve(destination, passed);
  } else {
    std::ignore = resolver->Reject(destination, passed);
  }
}

// The closure maker of `destination` (made on first use); empty when the world cannot make it.
v8::MaybeLocal<v8::Function> PromiseReactionsMaker(v8::Local<v8::Context> destination) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Local<v8::Object> global = destination->Global();
  v8::Local<v8::Private> key = PrivateKey(isolate, kPromiseReactionsKey);
  v8::Local<v8::Value> maker;
  if (global->GetPrivate(destination, key).ToLocal(&maker) && maker->IsFunction()) return maker.As<v8::Function>();
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  auto native_template = [&](const char* key, v8::FunctionCallback callback, int length) {
    v8::Local<v8::FunctionTemplate> made = data->GetFunctionTemplate(key);
    if (made.IsEmpty()) {
      made = v8::FunctionTemplate::New(isolate, callback, v8::Local<v8::Value>(), v8::Local<v8::Signature>(), length,
                                       v8::ConstructorBehavior::kThrow);
      data->SetFunctionTemplate(key, made);
    }
    return made;
  };
  v8::Local<v8::FunctionTemplate> settle_template =
      native_template(&kSettleBridgedPromiseTemplateKey, &SettleBridgedPromise, 5);
  v8::Local<v8::FunctionTemplate> attach_template =
      native_template(&kAttachBridgedPromiseTemplateKey, &AttachBridgedPromiseReactions, 2);
  v8::TryCatch ignored(isolate);
  v8::Local<v8::Function> settle, attach;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> binder;
  if (!settle_template->GetFunction(destination).ToLocal(&settle) ||
      !attach_template->GetFunction(destination).ToLocal(&attach) ||
      !v8::Script::Compile(destination, StringToScript(isolate, kPromiseReactionsSource)).ToLocal(&script) ||
      !script->Run(destination).ToLocal(&binder) || !binder->IsFunction())
    return {};
  v8::Local<v8::Value> natives[] = {settle, attach};
  if (!binder.As<v8::Function>()->Call(destination, v8::Undefined(isolate), 2, natives).ToLocal(&maker) ||
      !maker->IsFunction())
    return {};
  SetPrivateValue(destination, global, kPromiseReactionsKey, maker);
  return maker.As<v8::Function>();
}

// Makes the two reactions of a bridged promise in `destination` and attaches them to
// `source_promise` in `source`. Nothing is attached when the world cannot make them (that failure is
// not the caller's); an exception of the attaching itself (the source promise's then) stays pending,
// as the caller's.
void AttachBridgedPromise(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                          v8::Local<v8::Promise> source_promise, v8::Local<v8::Promise::Resolver> resolver,
                          v8::Local<v8::Object> anchor, int32_t frames) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Local<v8::Function> maker;
  if (!PromiseReactionsMaker(destination).ToLocal(&maker)) return;
  v8::Local<v8::Value> args[] = {resolver, anchor, v8::Integer::New(isolate, frames)};
  PromiseAttachment attachment{source, source_promise};
  PromiseAttachment* const outer = std::exchange(t_promise_attachment, &attachment);
  v8::TryCatch try_catch(isolate);
  std::ignore = maker->Call(destination, v8::Undefined(isolate), 3, args);
  t_promise_attachment = outer;
  if (try_catch.HasTerminated() || (try_catch.HasCaught() && attachment.then_failed)) try_catch.ReThrow();
}

// Rule for promises: a new promise of the destination world that follows the source promise.
v8::Local<v8::Value> PassPromise(v8::Local<v8::Context> source, v8::Local<v8::Context> destination,
                                 v8::Local<v8::Promise> source_promise, BridgeObjectCache* cache) {
  v8::Isolate* isolate = destination->GetIsolate();
  v8::Context::Scope scope(destination);
  v8::Local<v8::Promise::Resolver> resolver;
  CHECK(v8::Promise::Resolver::New(destination).ToLocal(&resolver)) << "no promise resolver";
  v8::Local<v8::Promise> bridged = resolver->GetPromise();
  int32_t frames = 0;
  if (engine::RenderFrame::ForContext(source)) frames |= kSourceInFrame;
  if (engine::RenderFrame::ForContext(destination)) frames |= kDestinationInFrame;
  // The source promise stands for its world: its creation context is the source's.
  v8::Local<v8::Object> anchor = source_promise;
  v8::Local<v8::Context> home;
  if (!source_promise->GetCreationContext().ToLocal(&home) || home != source) {
    v8::Context::Scope source_scope(source);
    anchor = v8::Object::New(isolate);
  }
  AttachBridgedPromise(source, destination, source_promise, resolver, anchor, frames);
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
            !copy->CreateDataProperty(destination, i, passed).FromMaybe(false))
          return {};
        continue;
      }
      element = element_scope.Escape(read);
    }
    v8::Local<v8::Value> passed;
    if (!PassValueAcrossWorlds(source, destination, element, array, cache, dynamic_properties, depth + 1, error_side)
             .ToLocal(&passed))
      return {};
    if (!copy->CreateDataProperty(destination, i, passed).FromMaybe(false)) return {};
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
  if (!hashed_) {
    if (recent_.size() < kRecentPairs) {
      recent_.emplace_back(object, bridged);
      return;
    }
    // In the order they came, so that each hash's list stays newest last.
    for (const Pair& pair : recent_) pairs_[pair.first->GetIdentityHash()].push_back(pair);
    recent_.clear();
    hashed_ = true;
  }
  pairs_[object->GetIdentityHash()].emplace_back(object, bridged);
}

v8::MaybeLocal<v8::Value> BridgeObjectCache::FindBridgedValue(v8::Local<v8::Value> source) const {
  if (!source->IsObject()) return {};
  v8::Local<v8::Object> object = source.As<v8::Object>();
  if (!hashed_) {
    for (auto pair = recent_.rbegin(); pair != recent_.rend(); ++pair) {
      if (pair->first == object) return pair->second;
    }
    return {};
  }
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
  // The depth bound holds on a thread with stack to spare; one with less (a small thread stack, a
  // caller deep in its own recursion, a build with larger frames) stops at the same error sooner.
  if (depth >= kMaxBridgeDepth || base::StackRoomLeft() < kBridgeStackReserve) {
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
    v8::Local<v8::Name> name = KeyAt(keys, destination, i);
    {
      v8::EscapableHandleScope key_scope(isolate);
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
    // An own data property: a key named "__proto__" must not replace the proxy's prototype.
    std::ignore = proxy->CreateDataProperty(destination, name, passed);
  }
  return proxy;
}

void InvokeProxiedFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
  BridgeTraceScope trace("InvokeProxiedFunction");
  v8::Isolate* isolate = info.GetIsolate();
  CHECK(info.Data()->IsObject()) << "a function proxy without its state";
  v8::Local<v8::Object> state = info.Data().As<v8::Object>();
  v8::Local<v8::Context> calling = isolate->GetCurrentContext();

  if (state->InternalFieldCount() != kFunctionProxyFieldCount) return;
  v8::Local<v8::Value> flag = state->GetInternalField(kDynamicPropertiesField);
  v8::Local<v8::Value> function_value = state->GetInternalField(kProxiedFunctionField);
  v8::Local<v8::Value> receiver = state->GetInternalField(kProxyReceiverField);
  if (!flag->IsBoolean() || !function_value->IsFunction()) return;
  const bool dynamic_properties = flag->IsTrue();
  v8::Local<v8::Function> function = function_value.As<v8::Function>();
  v8::Local<v8::Context> home;
  if (!function->GetCreationContext().ToLocal(&home)) return;
  v8::Context::Scope home_scope(home);

  BridgeObjectCache cache;
  absl::InlinedVector<v8::Local<v8::Value>, 4> arguments;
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
