/*
 * Turns a native updater failure into a script Error and emits it on the updater's wrapper object.
 * Both public error methods funnel into one routine, which enters the wrapper's own context,
 * builds the error, adds the code and domain when given, and picks the event name. The
 * process-wide slot only stores a pointer through which callers find the delegate.
 */
#include "runtime/browser/auto_updater_delegate.h"

#include "base/logging.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

// Not owned. The base destructor does not clear it, so a registered delegate has to be replaced or
// set to null before it is destroyed.
AutoUpdaterDelegate* g_delegate = nullptr;

// Needs an entered context: both the error's creation and ToObject use the current one.
v8::Local<v8::Object> MakeError(v8::Isolate* isolate, const std::string& message) {
  v8::Local<v8::Value> error = v8::Exception::Error(StringToScript(isolate, message));
  return error->ToObject(isolate->GetCurrentContext()).ToLocalChecked();
}

// How many listeners the emitter has for `name` (0 when it cannot say).
int64_t ListenerCount(v8::Isolate* isolate, v8::Local<v8::Object> emitter, const char* name) {
  // Looks the method up on the emitter at run time; a failed lookup, a failed call or a result
  // that does not convert all count as no listeners.
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> method;
  if (!emitter->Get(context, StringToScript(isolate, "listenerCount")).ToLocal(&method) || !method->IsFunction())
    return 0;
  v8::Local<v8::Value> argument = StringToScript(isolate, name);
  v8::Local<v8::Value> count;
  if (!method.As<v8::Function>()->Call(context, emitter, 1, &argument).ToLocal(&count)) return 0;
  return count->IntegerValue(context).FromMaybe(0);
}

}  // namespace

void SetAutoUpdaterDelegate(AutoUpdaterDelegate* delegate) { g_delegate = delegate; }
AutoUpdaterDelegate* GetAutoUpdaterDelegate() { return g_delegate; }

v8::Local<v8::Value> CallEmitWithValueAndString(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                const char* name, v8::Local<v8::Value> value,
                                                const std::string& text) {
  return CallScriptMethodWithArgs(isolate, receiver, "emit",
                                  {StringToScript(isolate, name), value, StringToScript(isolate, text)});
}

void AutoUpdaterDelegate::OnUpdaterError(const std::string& message) { Notify(message, nullptr, nullptr); }

void AutoUpdaterDelegate::OnUpdaterErrorWithCode(const std::string& message, int32_t code, const std::string& domain) {
  Notify(message, &code, &domain);
}

// `code` and `domain` go together: `domain` is dereferenced whenever `code` is not null.
void AutoUpdaterDelegate::Notify(const std::string& message, const int32_t* code, const std::string* domain) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper;
  if (!GetOrCreateUpdaterWrapper(isolate_).ToLocal(&wrapper)) return;
  // The native caller need not have a context entered, so the wrapper's creation context is used
  // for the error, the properties and the emit.
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Object> error = MakeError(isolate_, message);
  if (code) {
    CHECK(error->Set(context, StringToScript(isolate_, kUpdaterErrorCodeKey), v8::Integer::New(isolate_, *code))
              .FromMaybe(false));
    CHECK(error->Set(context, StringToScript(isolate_, kUpdaterErrorDomainKey), StringToScript(isolate_, *domain))
              .FromMaybe(false));
    // Without a listener the emitter would throw the error at the updater: nobody hears it then.
    if (ListenerCount(isolate_, wrapper, kUpdaterErrorEvent) == 0) return;
  }
  MicrotaskCheckpointScope microtasks(isolate_, context->GetMicrotaskQueue(), true);
  // The uncoded event needs no listener check, because an emitter throws only for an unheard
  // "error".
  CallEmitWithValueAndString(isolate_, wrapper, code ? kUpdaterErrorEvent : kUpdaterFailedEvent, error, message);
}

}  // namespace runtime
