// Native code calling script methods and emitting events on script objects that derive from the
// script runtime's event emitter.
//
//   CreatedEvent event = CreateEmittedEvent(isolate);
//   CallScriptMethodWithArgs(isolate, receiver, "emit", {name, event.wrapper, details});
//   if (!event.event->default_prevented()) RunDefaultAction();
//
// Every call into script goes through CallScriptMethodWithArgs: inside the runtime's callback
// scope (when the current context is one of the runtime's), so that the ticks and microtasks that
// listeners queue run when it closes, and inside a MicrotaskCheckpointScope.
#ifndef BRONTILE_RUNTIME_COMMON_EVENT_EMISSION_H_
#define BRONTILE_RUNTIME_COMMON_EVENT_EMISSION_H_

#include <node.h>
#include <v8.h>

#include <initializer_list>
#include <string_view>
#include <vector>

#include "runtime/common/engine_wrappable.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

inline ScriptErrorThrower InitScriptErrorThrowerForCurrentIsolate() {
  return ScriptErrorThrower::ForCurrentIsolate();
}

// The runtime environment of the isolate's current context; null when there is none or the
// context is not one of the runtime's.
node::Environment* GetRuntimeEnvironmentOfCurrentContext(v8::Isolate* isolate);

// The runtime's set-up stores the event emitter's prototype (require('events').prototype) once per
// isolate; emitting classes inherit from it. Getting it before it was stored is a broken invariant.
void SetEventEmitterPrototype(v8::Isolate* isolate, v8::Local<v8::Object> prototype);
v8::Local<v8::Object> GetEventEmitterPrototype(v8::Isolate* isolate);
// Whether the prototype has been stored for the isolate.
bool HasEventEmitterPrototype(v8::Isolate* isolate);

// The event object handed to listeners as the first argument after the event's name. Its script
// side has `preventDefault()` and the read-only `defaultPrevented`.
class EmittedEvent : public EngineWrappable<EmittedEvent> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  EmittedEvent() = default;

  bool default_prevented() const { return default_prevented_; }
  void PreventDefault() { default_prevented_ = true; }

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                    v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  bool default_prevented_ = false;
};

// The wrapper owns the event: `event` stays valid while `wrapper` is held. Both are empty when no
// wrapper could be made.
struct CreatedEvent {
  v8::Local<v8::Object> wrapper;
  EmittedEvent* event = nullptr;
};
CreatedEvent CreateEmittedEvent(v8::Isolate* isolate);
// The same event with the data properties `names` on its wrapper besides (after the event's own
// members, in this order, undefined until the caller sets them), made from a template kept under
// `key`: an event whose properties are set in place rather than added one by one. Every call with
// one key passes the same names.
CreatedEvent CreateEmittedEventWithProperties(v8::Isolate* isolate, const void* key,
                                              std::initializer_list<std::string_view> names);

// Calls receiver[method](...args) through the runtime's make-callback. Answers the method's result,
// or false when it threw: the exception is the runtime's (its uncaught-exception handling), not
// the native caller's.
v8::Local<v8::Value> CallScriptMethodWithArgs(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                              const char* method,
                                              std::vector<v8::Local<v8::Value>> args);

// Calls function(...args) with `receiver` as its this, the same way: for native callbacks made from
// script functions, which run from the loop with no script below them.
v8::Local<v8::Value> CallScriptFunctionWithArgs(v8::Isolate* isolate, v8::Local<v8::Function> function,
                                                v8::Local<v8::Object> receiver,
                                                std::vector<v8::Local<v8::Value>> args);

// The same call, for a caller that must tell a result from an exception: empty when the function
// threw (its exception then taken as above) or the engine is terminating.
v8::MaybeLocal<v8::Value> CallScriptFunction(v8::Isolate* isolate, v8::Local<v8::Function> function,
                                             v8::Local<v8::Object> receiver, std::vector<v8::Local<v8::Value>> args);

// Calls the receiver's emit method with the event's name alone; the method's result.
v8::Local<v8::Value> CallEmitWithName(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name);

// Emits `name` with a new event object followed by `args`; whether a listener prevented the
// default. False when no event could be made (nothing is emitted then).
bool EmitWithEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name,
                   std::vector<v8::Local<v8::Value>> args = {});

// Calls the receiver's emit method with (name, event, text, flag), the UTF-16 text as a script
// string; the emit call's result.
v8::Local<v8::Value> CallEmitWithEventWideStringBool(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                     const char* name, v8::Local<v8::Object> event,
                                                     std::u16string_view text, bool flag);

// A function template whose instances' prototypes inherit from the event emitter's prototype;
// emitting classes inherit from it. One per isolate.
v8::Local<v8::FunctionTemplate> GetEventEmitterFunctionTemplate(v8::Isolate* isolate);

// The instance template of an emitting wrappable class: the class's constructor (made once per
// isolate under `key`, named `class_name`, inheriting from the event emitter when the isolate has
// one) with `internal_fields` internal fields. For GetObjectTemplateBuilder of such a class.
v8::Local<v8::ObjectTemplate> GetEmitterInstanceTemplate(v8::Isolate* isolate, const void* key,
                                                         const char* class_name, int internal_fields);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_EVENT_EMISSION_H_
