/*
 * Exposes one end of a message pipe to script as a single event emitter for the process.
 * openParentPort() hands out one pinned wrapper whose prototype methods call into ParentPort.
 * Outgoing values are serialized and written straight to the pipe; incoming ones are read in
 * OnPipeReady when the watcher fires and emitted by AcceptPortMessage. The watcher is armed for
 * one wake-up at a time, with armed_ tracking that and delivering_ saying whether reading may go
 * on. Until Initialize supplies a pipe, posting, starting and pausing do nothing.
 */
#include "runtime/utility/parent_port.h"

#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/page/message_port_object.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

constexpr char kParentPortClassName[] = "ParentPort";
// Only the address is used, as the key of the cached function template.
const char kParentPortTemplateKey = 0;

// Built on the first call for an isolate and cached. Whether it inherits from the event emitter is
// settled at that moment: a template built before the emitter prototype exists stays without it.
v8::Local<v8::FunctionTemplate> EnsureParentPortTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kParentPortTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScript(isolate, kParentPortClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kParentPortClassName;
  WrappableTemplateBuilder(isolate, kParentPortClassName, tmpl->PrototypeTemplate())
      .SetMethod("postMessage", CreateMethodTemplate(isolate,
                                                     std::function([](ParentPort* self, ScriptArguments* args) {
                                                       v8::Isolate* isolate = args->isolate();
                                                       // postMessage() with no argument posts undefined.
                                                       self->PostMessage(isolate, args->Length() > 0
                                                                                      ? args->At(0)
                                                                                      : v8::Undefined(isolate).As<v8::Value>());
                                                     }),
                                                     options))
      .SetMethod("start", CreateMethodTemplate(isolate, std::function([](ParentPort* self) { self->Start(); }), options))
      .SetMethod("pause", CreateMethodTemplate(isolate, std::function([](ParentPort* self) { self->Pause(); }), options));
  // GetOrCreateWrapper ignores the returned template and calls this function just for these
  // registrations, so they must be in place before it asks for a wrapper.
  data->SetObjectTemplate(&ParentPort::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kParentPortTemplateKey, tmpl);
  return tmpl;
}

void OpenParentPort(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> wrapper = ParentPort::Get()->GetOrCreateWrapper(info.GetIsolate());
  // On failure the return value stays unset, which script sees as undefined unless an exception is
  // pending.
  if (!wrapper.IsEmpty()) info.GetReturnValue().Set(wrapper);
}

void InitParentPortModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                          void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> open = v8::Function::New(context, &OpenParentPort).ToLocalChecked();
  // A throwing set and a refused one both become false here, and either ends the process.
  CHECK(exports->Set(context, StringToScript(isolate, "openParentPort"), open).FromMaybe(false))
      << "cannot export openParentPort";
}

}  // namespace

const WrapperTypeInfo ParentPort::kWrapperInfo = {kParentPortClassName};

ParentPort* ParentPort::Get() {
  static ParentPort* port = new ParentPort();
  return port;
}

v8::Local<v8::Object> ParentPort::GetOrCreateWrapper(v8::Isolate* isolate) {
  v8::EscapableHandleScope handles(isolate);
  if (!pinned_wrapper_.IsEmpty()) return handles.Escape(pinned_wrapper_.Get(isolate));
  EnsureParentPortTemplate(isolate);
  v8::Local<v8::Object> wrapper;
  // The wrapper would own the port: it is held for the process's life, so it is never collected.
  if (!GetWrapper(isolate).ToLocal(&wrapper)) return {};
  pinned_wrapper_.Reset(isolate, wrapper);
  return handles.Escape(wrapper);
}

void ParentPort::Initialize(engine::MessagePortEndpoint endpoint) {
  port_ = std::move(endpoint);
  auto connector = std::make_unique<Connector>();
  // The handle moves into the connector, so port_ is empty until ClosePort hands it back.
  connector->pipe.Attach(port_.TakeHandle());
  connector->watcher = std::make_unique<engine::PipeWatcher>(
      connector->pipe.handle(), base::GetCurrentSequencedTaskRunner(),
      base::BindRepeating(&ParentPort::OnPipeReady, weak_factory_.GetWeakReference()));
  connector_ = std::move(connector);
  closed_ = false;
  armed_ = false;
  // delivering_ survives a replaced pipe. If script had already called start(), the new watcher
  // must be armed here, because Start() returns early while delivering_ is true. After ClosePort
  // the flag is false, so a new pipe waits for another start().
  if (delivering_) {
    armed_ = true;
    connector_->watcher->Arm();
  }
}

void ParentPort::PostMessage(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (closed_ || !has_pipe()) return;
  engine::TransferableValueMessage message;
  engine::InitTransferableValueMessage(&message);
  if (!SerializeScriptValue(isolate, value, &message.message)) return;  // it has thrown
  engine::WritePortMessage(connector_->pipe.handle(), &message);
}

void ParentPort::Start() {
  if (closed_ || !has_pipe() || delivering_) return;
  delivering_ = true;
  // After pause() and a quick start() the earlier arming may still be pending; it then serves the
  // new start as well.
  if (!armed_) {
    armed_ = true;
    connector_->watcher->Arm();
  }
}

void ParentPort::Pause() {
  if (closed_ || !has_pipe()) return;
  // An armed watcher still runs once; it finds delivery paused and leaves the messages waiting.
  delivering_ = false;
}

// Drains the pipe until it is empty, closed or delivery stops. The wake-up has used up the arming,
// so armed_ is cleared first; if the loop ends through a pause it stays false, and the next
// Start() arms again.
void ParentPort::OnPipeReady() {
  armed_ = false;
  base::WeakReference<ParentPort> weak = weak_factory_.GetWeakReference();
  // Rechecked for each message because emitting runs script, which may call pause(). With three
  // messages waiting and a handler that pauses on the first, the other two stay in the pipe.
  while (weak && delivering_ && !closed_ && has_pipe()) {
    engine::TransferableValueMessage message;
    const engine::PortMessageRead read = engine::ReadPortMessage(connector_->pipe.handle(), &message);
    if (read == engine::PortMessageRead::kEmpty) {
      armed_ = true;
      connector_->watcher->Arm();
      return;
    }
    if (read == engine::PortMessageRead::kClosed) return ClosePort();
    // An unreadable message costs only itself: the port stays open and the next one is read.
    if (read == engine::PortMessageRead::kMalformed) {
      LOG(ERROR) << "the parent port refused a message it could not read";
      continue;
    }
    // The message has already left the pipe, so one that fails here is lost, not retried.
    if (!AcceptPortMessage(std::move(message))) LOG(ERROR) << "the parent port could not deliver a message";
  }
}

bool ParentPort::AcceptPortMessage(engine::TransferableValueMessage message) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (!isolate || pinned_wrapper_.IsEmpty()) return false;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = pinned_wrapper_.Get(isolate);
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  // The call comes from the pipe watcher, not from script, so the wrapper's own context has to be
  // entered before objects are made and listeners run.
  v8::Context::Scope scope(context);
  v8::Local<v8::Array> ports = PortsToScript(isolate, engine::TakePortEndpoints(&message));
  v8::Local<v8::Value> data = DeserializeScriptValueFromMessage(isolate, message.message);
  // A value that cannot be deserialized still produces an event, with null as its data and its
  // ports attached.
  if (data.IsEmpty()) data = v8::Null(isolate);
  v8::Local<v8::Object> event = v8::Object::New(isolate);
  if (event->Set(context, StringToScript(isolate, "data"), data).IsNothing() ||
      event->Set(context, StringToScript(isolate, "ports"), ports).IsNothing())
    return false;
  CallEmitWithValue(isolate, wrapper, kParentPortMessageEvent, event);
  return true;
}

void ParentPort::ClosePort() {
  if (closed_ || !has_pipe()) return;
  // The watcher goes first, while the handle it watches is still valid; the handle then returns to
  // port_ and is released there.
  connector_->watcher.reset();
  port_.Attach(connector_->pipe.TakeHandle());
  connector_.reset();
  port_.reset();
  closed_ = true;
  // This also turns started() false, so an open port no longer keeps
  // UtilityScriptService::OnLoopRanDry from ending the script.
  delivering_ = false;
}

BRONTILE_LINKED_MODULE(RegisterParentPortModule, kParentPortModuleName, InitParentPortModule)

}  // namespace runtime
