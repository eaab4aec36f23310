#include "runtime/api/page/message_port_object.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/api/page/reply_channel.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

const char kClassTemplateKey = 0;
constexpr char kPortClassName[] = "MessagePortMain";

std::string IndexMessage(size_t index, std::string_view ending) {
  return std::string(kPortIndexPrefix) + std::to_string(index) + std::string(ending);
}

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) { return StringToScript(isolate, text); }

void ThrowScriptError(v8::Isolate* isolate, const std::string& message, bool type_error) {
  v8::Local<v8::String> text = Text(isolate, message);
  isolate->ThrowException(type_error ? v8::Exception::TypeError(text) : v8::Exception::Error(text));
}

v8::Local<v8::FunctionTemplate> EnsurePortClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  // No call handler: ports come from channels and messages only.
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(Text(isolate, kPortClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kPortClassName;
  WrappableTemplateBuilder(isolate, kPortClassName, tmpl->PrototypeTemplate())
      .SetMethod("postMessage",
                 CreateMethodTemplate(isolate, std::function([](MessagePortObject* self, ScriptArguments* args) {
                                        self->Post(args);
                                      }),
                                      options))
      .SetMethod("start", CreateMethodTemplate(isolate, std::function([](MessagePortObject* self) { self->Start(); }),
                                               options))
      .SetMethod("close", CreateMethodTemplate(isolate, std::function([](MessagePortObject* self) { self->Close(); }),
                                               options));
  data->SetObjectTemplate(&MessagePortObject::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kClassTemplateKey, tmpl);
  return tmpl;
}

// A new port with its wrapper; empty when no wrapper could be made (the port is then gone).
PortHandle NewPort(v8::Isolate* isolate) {
  EnsurePortClassTemplate(isolate);
  auto* port = new MessagePortObject(isolate);
  v8::Local<v8::Object> wrapper;
  if (!port->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, port};
}

}  // namespace

const WrapperTypeInfo MessagePortObject::kWrapperInfo = {kPortClassName};

MessagePortObject::MessagePortObject(v8::Isolate* isolate) : isolate_(isolate) {}

MessagePortObject::~MessagePortObject() {
  weak_factory_.InvalidateWeakReferences();
  if (is_attached()) DetachEndpoint();  // the holder goes at once: the pipe closes
  connector_.reset();
  endpoint_.reset();
  pinned_wrapper_.Reset();
}

const char* MessagePortObject::GetTypeName() { return kWrapperInfo.type_name; }

void MessagePortObject::AttachEndpoint(engine::MessagePortEndpoint endpoint) {
  endpoint_ = std::move(endpoint);
  auto connector = std::make_unique<Connector>();
  connector->pipe.Attach(endpoint_.TakeHandle());
  // Paused: the watcher is armed only once the port is started.
  connector->watcher = std::make_unique<engine::PipeWatcher>(
      connector->pipe.handle(), base::GetCurrentSequencedTaskRunner(),
      base::BindRepeating(&MessagePortObject::OnPipeReady, weak_factory_.GetWeakReference()));
  connector_ = std::move(connector);
  if (started_ && !closed_) {
    PinWrapperIfLive();
    connector_->watcher->Arm();
  }
}

std::shared_ptr<engine::MessagePortEndpoint> MessagePortObject::DetachEndpoint() {
  if (connector_) {
    connector_->watcher.reset();
    endpoint_.Attach(connector_->pipe.TakeHandle());
    connector_.reset();
  }
  pinned_wrapper_.Reset();
  return std::make_shared<engine::MessagePortEndpoint>(std::move(endpoint_));
}

void MessagePortObject::PinWrapperIfLive() {
  if (!started_ || closed_ || !is_attached()) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (!wrapper.IsEmpty()) pinned_wrapper_.Reset(isolate_, wrapper);
}

void MessagePortObject::Start() {
  if (closed_ || !is_attached() || started_) return;
  started_ = true;
  PinWrapperIfLive();
  connector_->watcher->Arm();
}

void MessagePortObject::Close() {
  if (closed_) return;
  if (is_attached()) {
    DetachEndpoint()->reset();  // the peer sees its pipe break
    // Stay attached, to a pipe whose other end is already closed.
    auto [first, second] = engine::MessagePortEndpoint::CreatePair();
    AttachEndpoint(std::move(first));
  }
  closed_ = true;
  pinned_wrapper_.Reset();
  if (connector_) connector_->watcher.reset();  // a dead pipe has nothing more to say
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  CallEmitWithName(isolate_, wrapper, kPortCloseEvent);
}

void MessagePortObject::Post(ScriptArguments* args) {
  if (closed_ || !is_attached()) return;
  v8::Isolate* isolate = args->isolate();
  if (args->Length() < 1) return args->ThrowTypeError(kPortMissingMessageError);
  engine::TransferableValueMessage message;
  engine::InitTransferableValueMessage(&message);
  if (!SerializeScriptValue(isolate, args->At(0), &message.message)) return;  // it has thrown
  PortList ports;
  if (args->Length() >= 2 && !args->At(1)->IsUndefined()) {
    v8::Local<v8::Value> list = args->At(1);
    if (!list->IsArray()) return args->ThrowTypeError(kPortBadTransferListError);
    v8::Local<v8::Array> array = list.As<v8::Array>();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> element;
      if (!array->Get(context, i).ToLocal(&element)) return;
      if (!element->IsObject() || element.As<v8::Object>()->InternalFieldCount() != 2)
        return args->ThrowTypeError(IndexMessage(i, kPortNotBoundEnding));
    }
    if (!ScriptArrayToPortList(isolate, list, &ports)) return args->ThrowTypeError(kPortNotPortError);
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].port == this) return ThrowScriptError(isolate, IndexMessage(i, kPortIsSourceEnding), false);
  }
  // Refused here, before any port is detached: the pipe would refuse it without a word.
  if (!CheckMessageFits(isolate, message.message.encoded_message.length)) return;
  bool threw = false;
  std::vector<std::shared_ptr<engine::MessagePortEndpoint>> endpoints = DetachPortsForTransfer(isolate, ports, &threw);
  if (threw) return;
  for (auto& holder : endpoints) engine::AddPortEndpoint(&message, std::move(*holder));
  engine::WritePortMessage(connector_->pipe.handle(), &message);
}

void MessagePortObject::OnPipeReady() {
  base::WeakReference<MessagePortObject> weak = weak_factory_.GetWeakReference();
  while (weak && started_ && !closed_ && is_attached()) {
    engine::TransferableValueMessage message;
    const engine::PortMessageRead read = engine::ReadPortMessage(connector_->pipe.handle(), &message);
    if (read == engine::PortMessageRead::kEmpty) {
      connector_->watcher->Arm();
      return;
    }
    if (read == engine::PortMessageRead::kClosed) return Close();
    if (read == engine::PortMessageRead::kMalformed) {
      LOG(ERROR) << "a message port refused a message it could not read";
      continue;
    }
    AcceptPortMessage(std::move(message));
  }
}

bool MessagePortObject::AcceptPortMessage(engine::TransferableValueMessage message) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return false;
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  v8::Context::Scope scope(context);
  std::vector<std::shared_ptr<engine::MessagePortEndpoint>> holders;
  for (engine::MessagePortEndpoint& endpoint : engine::TakePortEndpoints(&message))
    holders.push_back(std::make_shared<engine::MessagePortEndpoint>(std::move(endpoint)));
  PortList ports = AttachPortEndpoints(isolate_, std::move(holders));
  v8::Local<v8::Value> value = DeserializeScriptValueFromMessage(isolate_, message.message);
  v8::Local<v8::Object> event = v8::Object::New(isolate_);
  CHECK(event->Set(context, Text(isolate_, "data"), value).FromMaybe(false) &&
        event->Set(context, Text(isolate_, "ports"), PortListToScript(isolate_, ports)).FromMaybe(false))
      << "cannot build a port's message event";
  CallEmitWithValue(isolate_, wrapper, kPortMessageEvent, event);
  return true;
}

bool ScriptArrayToPortList(v8::Isolate* isolate, v8::Local<v8::Value> value, PortList* out) {
  if (!value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  PortList list;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    auto* port = UnwrapScriptObjectAs<MessagePortObject>(isolate, element);
    if (!port) return false;
    list.push_back({element.As<v8::Object>(), port});
  }
  *out = std::move(list);
  return true;
}

std::vector<std::shared_ptr<engine::MessagePortEndpoint>> DetachPortsForTransfer(v8::Isolate* isolate,
                                                                                const PortList& ports,
                                                                                bool* threw) {
  *threw = false;
  if (ports.empty()) return {};
  if (ports.size() > engine::kMaxMessagePorts) {
    ThrowScriptError(isolate, engine::TooManyPortsText(ports.size()), false);
    *threw = true;
    return {};
  }
  std::unordered_set<const MessagePortObject*> seen;
  for (size_t i = 0; i < ports.size(); ++i) {
    const MessagePortObject* port = ports[i].port;
    const char* reason = nullptr;
    if (!port)
      reason = "null";
    else if (!port->is_attached())
      reason = kPortNotAttachedReason;
    else if (!seen.insert(port).second)
      reason = "a duplicate";
    if (reason) {
      ThrowScriptError(isolate, IndexMessage(i, std::string(kPortReasonJoin) + reason + "."), false);
      *threw = true;
      return {};
    }
  }
  std::vector<std::shared_ptr<engine::MessagePortEndpoint>> endpoints;
  endpoints.reserve(ports.size());
  for (const PortHandle& handle : ports) endpoints.push_back(handle.port->DetachEndpoint());
  return endpoints;
}

bool CheckMessageFits(v8::Isolate* isolate, size_t num_bytes) {
  if (engine::ChannelPayloadFits(num_bytes + kReplyFramingAllowance)) return true;
  ThrowScriptError(isolate, MessageTooLargeText(num_bytes), false);
  return false;
}

PortList AttachPortEndpoints(v8::Isolate* isolate, std::vector<std::shared_ptr<engine::MessagePortEndpoint>> holders) {
  PortList list;
  for (std::shared_ptr<engine::MessagePortEndpoint>& holder : holders) {
    engine::MessagePortEndpoint endpoint = std::move(*holder);
    holder.reset();
    PortHandle port = NewPort(isolate);
    if (!port.port) continue;  // the endpoint closes here
    port.port->AttachEndpoint(std::move(endpoint));
    list.push_back(port);
  }
  return list;
}

v8::Local<v8::Array> PortListToScript(v8::Isolate* isolate, const PortList& ports) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(ports.size()));
  for (size_t i = 0; i < ports.size(); ++i)
    CHECK(array->Set(context, static_cast<uint32_t>(i), ports[i].wrapper).FromMaybe(false)) << "cannot list ports";
  return handles.Escape(array);
}

v8::Local<v8::Array> PortsToScript(v8::Isolate* isolate, std::vector<engine::MessagePortEndpoint> ports) {
  v8::EscapableHandleScope handles(isolate);
  std::vector<std::shared_ptr<engine::MessagePortEndpoint>> holders;
  for (engine::MessagePortEndpoint& endpoint : ports)
    holders.push_back(std::make_shared<engine::MessagePortEndpoint>(std::move(endpoint)));
  return handles.Escape(PortListToScript(isolate, AttachPortEndpoints(isolate, std::move(holders))));
}

void CallEmitWithValue(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name,
                       v8::Local<v8::Value> value) {
  CHECK(name) << "an event needs a name";
  CallScriptMethodWithArgs(isolate, receiver, "emit", {Text(isolate, name), value});
}

v8::Local<v8::Value> CreateMessageChannel(v8::Isolate* isolate) {
  v8::EscapableHandleScope handles(isolate);
  PortHandle first = NewPort(isolate);
  PortHandle second = NewPort(isolate);
  if (!first.port || !second.port) return handles.Escape(v8::Undefined(isolate));
  auto [one, two] = engine::MessagePortEndpoint::CreatePair();
  first.port->AttachEndpoint(std::move(one));
  second.port->AttachEndpoint(std::move(two));
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> channel = v8::Object::New(isolate);
  CHECK(channel->Set(context, Text(isolate, "port1"), first.wrapper).FromMaybe(false) &&
        channel->Set(context, Text(isolate, "port2"), second.wrapper).FromMaybe(false))
      << "cannot fill a message channel";
  return handles.Escape(channel);
}

namespace {

void InitMessageChannelModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&CreateMessageChannel>(dictionary, "createMessageChannel"))
      << "cannot export createMessageChannel";
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterMessageChannelModule, kMessageChannelModuleName, InitMessageChannelModule)

}  // namespace runtime
