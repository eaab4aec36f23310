/*
 * Calls script functions and `emit` methods from native code, and builds the event objects and
 * templates this needs. The emitting helpers all go through CallScriptMethodWithArgs; it and
 * CallScriptFunction each hand CallIntoScript two ways of making the call, and the current context
 * decides which one runs. Templates are kept in the isolate's binding data under pointer keys,
 * built on first use and reused afterwards. The emitter's prototype sits in a process-wide
 * registry instead, and has to be stored before GetEventEmitterFunctionTemplate is called.
 */
#include "runtime/common/event_emission.h"

#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/logging.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

// Key of the emitter's function template in the isolate's template store.
const WrapperTypeInfo kEventEmitterTemplateKey = {"EventEmitter"};

// The stored prototypes, one per isolate. Each holder is tracked with the isolate's binding data,
// which frees it (and forgets it here) before the isolate is disposed.
struct PrototypeHolder {
  v8::Isolate* isolate;
  v8::Global<v8::Object> prototype;
};

// The map is shared by all isolates of the process, whichever thread they run on, so each lookup
// or change takes the lock.
struct PrototypeRegistry {
  std::mutex lock;
  std::unordered_map<v8::Isolate*, PrototypeHolder*> by_isolate;
};

PrototypeRegistry& GetPrototypeRegistry() {
  // Allocated once and never deleted, so no static destructor runs for it and a holder destroyed
  // late in process exit still finds the registry.
  static PrototypeRegistry* registry = new PrototypeRegistry;
  return *registry;
}

void DestroyPrototypeHolder(void* pointer) {
  auto* holder = static_cast<PrototypeHolder*>(pointer);
  {
    PrototypeRegistry& registry = GetPrototypeRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.by_isolate.find(holder->isolate);
    // The entry goes only while it still points at this holder; an entry that another holder has
    // under the same isolate address stays.
    if (it != registry.by_isolate.end() && it->second == holder) registry.by_isolate.erase(it);
  }
  // Deleting the holder also releases the Global's handle, which needs a live isolate, so this has
  // to run before the isolate is disposed.
  delete holder;
}

// Outside the runtime's contexts (a sandboxed page's context) there is no make-callback: the function
// is called directly. An exception is logged, not rethrown: no runtime is there to take it (and the
// runtime's uncaught-exception handler refuses contexts that are not its own).
v8::MaybeLocal<v8::Value> CallWithoutRuntime(v8::Isolate* isolate, v8::Local<v8::Value> receiver,
                                             v8::Local<v8::Value> function, const char* what,
                                             std::vector<v8::Local<v8::Value>>& args) {
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::MaybeLocal<v8::Value> result;
  // The handle is empty when looking up the method failed. In that case, and for a value that is
  // not a function, nothing is called and the empty result becomes false in
  // CallScriptMethodWithArgs.
  if (!function.IsEmpty() && function->IsFunction()) {
    result = function.As<v8::Function>()->Call(context, receiver, static_cast<int>(args.size()),
                                               args.data());
  }
  // Termination is not a script error and is not logged. The text pointer is null when the
  // exception cannot be turned into a string, for example because its toString throws.
  if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
    v8::String::Utf8Value text(isolate, try_catch.Exception());
    LOG(ERROR) << "script " << what << " threw: " << (*text ? *text : "(unprintable)");
  }
  return result;
}

// What both calls into script share: inside the runtime's callback scope (when the current context is
// one of the runtime's) `make_callback` makes the call, else `direct`; in a microtask checkpoint scope
// of the queue of `creation`'s context. Empty when the call threw (or the engine is terminating).
template <typename MakeCallback, typename Direct>
v8::MaybeLocal<v8::Value> CallIntoScript(v8::Isolate* isolate, v8::Local<v8::Object> creation,
                                         MakeCallback&& make_callback, Direct&& direct) {
  v8::EscapableHandleScope handles(isolate);
  // Optional because it is opened only in the runtime's contexts, and because it has to be closed
  // by hand below, before the result is escaped.
  std::optional<node::CallbackScope> callback_scope;
  const bool in_runtime = GetRuntimeEnvironmentOfCurrentContext(isolate) != nullptr;
  if (in_runtime) {
    v8::Local<v8::Object> resource = v8::Object::New(isolate);
    callback_scope.emplace(isolate, resource, node::async_context{0, 0});
  }
  v8::Local<v8::Value> result;
  {
    v8::Local<v8::Context> creation_context;
    v8::MicrotaskQueue* queue = nullptr;
    // The microtask queue belongs to the context that `creation` was made in, which may differ
    // from the current one. It stays null when the object has no creation context to give.
    if (creation->GetCreationContext().ToLocal(&creation_context))
      queue = creation_context->GetMicrotaskQueue();
    MicrotaskCheckpointScope microtasks(isolate, queue, /*skip_browser_checkpoint=*/true);
    v8::MaybeLocal<v8::Value> returned;
    if (in_runtime) {
      // A listener's exception goes to the runtime's uncaught-exception handling once, and ends
      // here: the callback scope then closes as a successful one and still runs the ticks and
      // microtasks the listeners queued. Termination is passed on. (A verbose catch would be
      // reported twice: as it is thrown and again when the runtime's scope sees it.)
      v8::TryCatch try_catch(isolate);
      // The callback scope is already open, so MakeCallback runs nested in it: ticks are left to
      // the outer scope, and an exception shows up in `try_catch` with an empty result.
      returned = make_callback();
      if (try_catch.HasTerminated()) {
        try_catch.ReThrow();
      } else if (try_catch.HasCaught()) {
        node::FatalException(isolate, try_catch);
      }
    } else {
      returned = direct();
    }
    // An empty return leaves `result` empty. It is tested only after both scopes have closed, so a
    // call that threw closes them in the same order as one that succeeded.
    std::ignore = returned.ToLocal(&result);
  }
  // Closes after the microtask scope, while `handles` still keeps `result` alive. Script queued by
  // the listeners can run here, so native state may have changed by the time the caller gets its
  // answer.
  callback_scope.reset();
  if (result.IsEmpty()) return {};
  return handles.Escape(result);
}

}  // namespace

node::Environment* GetRuntimeEnvironmentOfCurrentContext(v8::Isolate* isolate) {
  // With no context entered, GetCurrentContext gives an empty handle, so this test has to come
  // first.
  if (!isolate->InContext()) return nullptr;
  // The runtime checks its own context tag in the context's embedder data.
  return node::GetCurrentEnvironment(isolate->GetCurrentContext());
}

void SetEventEmitterPrototype(v8::Isolate* isolate, v8::Local<v8::Object> prototype) {
  PrototypeRegistry& registry = GetPrototypeRegistry();
  PrototypeHolder* holder = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    // For an isolate not yet in the map, operator[] inserts a null pointer, which the next line
    // fills while the lock is still held.
    PrototypeHolder*& slot = registry.by_isolate[isolate];
    if (!slot) slot = new PrototypeHolder{isolate, {}};
    holder = slot;
  }
  holder->prototype.Reset(isolate, prototype);
  IsolateBindingData::Track(isolate, holder, &DestroyPrototypeHolder);
}

v8::Local<v8::Object> GetEventEmitterPrototype(v8::Isolate* isolate) {
  PrototypeRegistry& registry = GetPrototypeRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.by_isolate.find(isolate);
  CHECK(it != registry.by_isolate.end()) << "the event emitter's prototype has not been stored";
  // Get makes a new local in the caller's handle scope, so the caller must have one open.
  return it->second->prototype.Get(isolate);
}

// Lets GetEmitterInstanceTemplate test for the prototype first, as GetEventEmitterPrototype ends
// the process when there is none.
bool HasEventEmitterPrototype(v8::Isolate* isolate) {
  PrototypeRegistry& registry = GetPrototypeRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.by_isolate.count(isolate) > 0;
}

const WrapperTypeInfo EmittedEvent::kWrapperInfo = {"Event"};

const char* EmittedEvent::GetTypeName() { return kWrapperInfo.type_name; }

namespace {

// These two serve only as keys: their addresses tell the two member templates apart in the store.
const WrapperTypeInfo kPreventDefaultKey = {"preventDefault"};
const WrapperTypeInfo kDefaultPreventedKey = {"defaultPrevented"};

// The event's members, made once per isolate under their keys: events of every event template
// share their functions.
template <typename Result>
v8::Local<v8::FunctionTemplate> EventMemberTemplate(v8::Isolate* isolate, const WrapperTypeInfo* key,
                                                    Result (*member)(EmittedEvent*)) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(key);
  if (!tmpl.IsEmpty()) return tmpl;
  InvokerOptions options;
  // The script call's `this` becomes the member's EmittedEvent* parameter, so both members take no
  // arguments from script.
  options.receiver_is_first_argument = true;
  options.receiver_type_name = EmittedEvent::kWrapperInfo.type_name;
  tmpl = CreateMethodTemplate(isolate, std::function<Result(EmittedEvent*)>(member), options);
  data->SetFunctionTemplate(key, tmpl);
  return tmpl;
}

v8::Local<v8::FunctionTemplate> PreventDefaultTemplate(v8::Isolate* isolate) {
  // The result type is spelled out because a lambda converts to a function pointer only when the
  // parameter's type needs no deduction.
  return EventMemberTemplate<void>(isolate, &kPreventDefaultKey, [](EmittedEvent* event) { event->PreventDefault(); });
}

v8::Local<v8::FunctionTemplate> DefaultPreventedTemplate(v8::Isolate* isolate) {
  return EventMemberTemplate<bool>(isolate, &kDefaultPreventedKey,
                                   [](EmittedEvent* event) { return event->default_prevented(); });
}

}  // namespace

WrappableTemplateBuilder EmittedEvent::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                v8::Local<v8::ObjectTemplate> tmpl) {
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("preventDefault", PreventDefaultTemplate(isolate))
      .SetProperty("defaultPrevented", DefaultPreventedTemplate(isolate));
}

CreatedEvent CreateEmittedEvent(v8::Isolate* isolate) {
  auto* event = new EmittedEvent;
  v8::Local<v8::Object> wrapper;
  // An empty answer means the factory has deleted the event.
  if (!event->GetWrapper(isolate).ToLocal(&wrapper)) return CreatedEvent();
  return CreatedEvent{wrapper, event};
}

CreatedEvent CreateEmittedEventWithProperties(v8::Isolate* isolate, const void* key,
                                              std::initializer_list<std::string_view> names) {
  auto* event = new EmittedEvent;
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::ObjectTemplate> tmpl = data->GetObjectTemplate(key);
  // `names` is read only on the first call for a key. Later calls get the stored template whatever
  // they pass, so two different lists must not share a key.
  if (tmpl.IsEmpty()) {
    // The event's own members first, as on every event, then the properties in their order.
    tmpl = event->GetObjectTemplateBuilder(isolate, NewWrapperTemplate(event, isolate, &EmittedEvent::kWrapperInfo))
               .Build();
    // With the names "url" and "line", each event made from this template has preventDefault,
    // defaultPrevented, url and line, in that order.
    for (std::string_view name : names) tmpl->Set(StringToScriptSymbol(isolate, name), v8::Undefined(isolate));
    data->SetObjectTemplate(key, tmpl);
  }
  v8::Local<v8::Object> wrapper;
  if (!CreateScriptWrapperFromTemplate(event, isolate, &EmittedEvent::kWrapperInfo, tmpl).ToLocal(&wrapper))
    return CreatedEvent();
  return CreatedEvent{wrapper, event};
}

v8::Local<v8::Value> CallScriptMethodWithArgs(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                              const char* method,
                                              std::vector<v8::Local<v8::Value>> args) {
  v8::EscapableHandleScope handles(isolate);
  // One of the two lambdas runs, and it does so before CallIntoScript returns, so both can hold
  // `args` by reference.
  v8::MaybeLocal<v8::Value> returned = CallIntoScript(
      isolate, receiver,
      [&] {
        return node::MakeCallback(isolate, receiver, method, static_cast<int>(args.size()), args.data(),
                                  node::async_context{0, 0});
      },
      [&] {
        v8::Local<v8::Value> function;
        if (!receiver->Get(isolate->GetCurrentContext(), StringToScript(isolate, method)).ToLocal(&function))
          function = v8::Local<v8::Value>();
        return CallWithoutRuntime(isolate, receiver, function, (std::string("method ") + method).c_str(), args);
      });
  v8::Local<v8::Value> result;
  // This makes an exception look the same as a method that returned false, which `emit` also does
  // when the event has no listeners.
  if (!returned.ToLocal(&result)) result = v8::False(isolate);
  return handles.Escape(result);
}

// The microtask queue is that of the function's creation context, not the receiver's. The result
// lands in the caller's handle scope, as none is opened here.
v8::MaybeLocal<v8::Value> CallScriptFunction(v8::Isolate* isolate, v8::Local<v8::Function> function,
                                             v8::Local<v8::Object> receiver, std::vector<v8::Local<v8::Value>> args) {
  return CallIntoScript(
      isolate, function,
      [&] {
        return node::MakeCallback(isolate, receiver, function, static_cast<int>(args.size()), args.data(),
                                  node::async_context{0, 0});
      },
      [&] { return CallWithoutRuntime(isolate, receiver, function, "function", args); });
}

v8::Local<v8::Value> CallScriptFunctionWithArgs(v8::Isolate* isolate, v8::Local<v8::Function> function,
                                                v8::Local<v8::Object> receiver,
                                                std::vector<v8::Local<v8::Value>> args) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Value> result;
  if (!CallScriptFunction(isolate, function, receiver, std::move(args)).ToLocal(&result)) result = v8::False(isolate);
  return handles.Escape(result);
}

bool EmitWithEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name,
                   std::vector<v8::Local<v8::Value>> args) {
  // This scope holds the wrapper's handle until the function returns, which keeps the event alive
  // for the read at the end.
  v8::HandleScope handles(isolate);
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (!event.event) return false;
  // Emitting "close" with args {code} calls emit("close", event, code).
  args.insert(args.begin(), {StringToScript(isolate, name), event.wrapper});
  CallScriptMethodWithArgs(isolate, receiver, "emit", std::move(args));
  // The answer comes from the event, not from what emit returned, so a preventDefault() made
  // before another listener threw still counts.
  return event.event->default_prevented();
}

v8::Local<v8::Value> CallEmitWithName(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name) {
  return CallScriptMethodWithArgs(isolate, receiver, "emit", {StringToScript(isolate, name)});
}

// The event is the caller's, so the caller reads default_prevented from it afterwards; the value
// returned here is just what emit answered.
v8::Local<v8::Value> CallEmitWithEventWideStringBool(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                     const char* name, v8::Local<v8::Object> event,
                                                     std::u16string_view text, bool flag) {
  return CallScriptMethodWithArgs(
      isolate, receiver, "emit",
      {StringToScript(isolate, name), event, WideStringToScript(isolate, text), v8::Boolean::New(isolate, flag)});
}

v8::Local<v8::FunctionTemplate> GetEventEmitterFunctionTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kEventEmitterTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, nullptr, v8::Local<v8::Value>(),
                                   v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kAllow);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A template has one function per context, and the link below is made on the prototype object of
  // the current context's function. The caller must therefore have entered the context in which
  // the emitting objects will be made.
  v8::Local<v8::Function> function = tmpl->GetFunction(context).ToLocalChecked();
  v8::Local<v8::Object> emitter_prototype = GetEventEmitterPrototype(isolate);
  v8::Local<v8::Value> prototype =
      function->Get(context, StringToScriptSymbol(isolate, "prototype")).ToLocalChecked();
  CHECK(prototype->IsObject()) << "a function template's function has no prototype object";
  // An instance of an inheriting class then finds `on` or `emit` by going from its class's
  // prototype to this prototype object and on to the emitter's.
  CHECK(prototype.As<v8::Object>()->SetPrototype(context, emitter_prototype).FromMaybe(false))
      << "cannot make the emitter template inherit from the event emitter";
  // Stored only once the link is in place, so a template found in the store has already been
  // through the steps above.
  data->SetFunctionTemplate(&kEventEmitterTemplateKey, tmpl);
  return tmpl;
}

v8::Local<v8::ObjectTemplate> GetEmitterInstanceTemplate(v8::Isolate* isolate, const void* key,
                                                         const char* class_name, int internal_fields) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> constructor = data->GetFunctionTemplate(key);
  if (constructor.IsEmpty()) {
    constructor = v8::FunctionTemplate::New(isolate);
    constructor->SetClassName(StringToScript(isolate, class_name));
    // Decided once, when the class's constructor is made: a class first asked for before the
    // prototype is stored stays without the emitter's methods for the life of the isolate.
    if (HasEventEmitterPrototype(isolate)) constructor->Inherit(GetEventEmitterFunctionTemplate(isolate));
    data->SetFunctionTemplate(key, constructor);
  }
  // InstanceTemplate gives the same template on every call, so callers using one key share the
  // field count and should pass the same number.
  v8::Local<v8::ObjectTemplate> instance = constructor->InstanceTemplate();
  instance->SetInternalFieldCount(internal_fields);
  return instance;
}

}  // namespace runtime
