#include "runtime/renderer/renderer_message_service.h"

#include <node.h>
#include <tuple>
#include <unistd.h>

#include <optional>
#include <utility>

#include "base/logging.h"
#include "base/threading/scoped_blocking_call.h"
#include "ipc/core/core.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/heap_snapshot.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/serialized_value.h"
#include "runtime/renderer/runtime_bindings.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

v8::Local<v8::Array> ToArray(v8::Isolate* isolate, const std::vector<v8::Local<v8::Value>>& values) {
  return v8::Array::New(isolate, const_cast<v8::Local<v8::Value>*>(values.data()), values.size());
}

}  // namespace

// ---- InterfaceBinderTable ----

void InterfaceBinderTable::Add(const std::string& name, Binder binder) {
  binders_.erase(name);
  binders_.emplace(name, std::move(binder));
}

std::unique_ptr<engine::ChannelReceiver> InterfaceBinderTable::TryBind(const std::string& name) const {
  auto it = binders_.find(name);
  if (it == binders_.end()) {
    LOG(ERROR) << "no binder for the interface \"" << name << "\"";
    return nullptr;
  }
  return it->second.Run();
}

// ---- EmitMessageToPage ----

void EmitMessageToPage(v8::Local<v8::Context> context, bool internal, const std::string& channel,
                       const std::vector<v8::Local<v8::Value>>& ports, v8::Local<v8::Value> arguments) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  std::optional<v8::MicrotasksScope> microtasks;
  if (isolate->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kScoped)
    microtasks.emplace(isolate, context->GetMicrotaskQueue(), v8::MicrotasksScope::kRunMicrotasks);
  v8::Local<v8::Value> argv[] = {v8::Boolean::New(isolate, internal), Text(isolate, channel), ToArray(isolate, ports),
                                 arguments};
  // Ends before the microtasks scope closes.
  TRACE_EVENT1(kFrameworkTraceCategory, "EmitMessageToPage", "channel", channel);
  v8::Local<v8::Private> key = v8::Private::ForApi(isolate, StringToScriptSymbol(isolate, kPrivateMessagingKey));
  v8::Local<v8::Value> value;
  if (!context->Global()->GetPrivate(context, key).ToLocal(&value) || !value->IsObject()) {
    LOG(ERROR) << "the page has no private messaging object: the message on \"" << channel << "\" is dropped";
  } else {
    v8::Local<v8::Object> messaging = value.As<v8::Object>();
    const bool has_runtime = node::GetCurrentEnvironment(context) != nullptr;
    std::optional<node::CallbackScope> runtime_scope;
    if (has_runtime) runtime_scope.emplace(isolate, messaging, node::async_context{0, 0});
    // Not handled here: an exception is reported as uncaught (by the runtime where the context
    // has one, on the frame's console otherwise), and delivery goes on.
    v8::TryCatch try_catch(isolate);
    try_catch.SetVerbose(has_runtime);
    v8::Local<v8::Value> on_message;
    if (messaging->Get(context, StringToScriptSymbol(isolate, "onMessage")).ToLocal(&on_message) &&
        on_message->IsFunction())
      std::ignore = on_message.As<v8::Function>()->Call(context, messaging, 4, argv);
    if (try_catch.HasCaught() && !has_runtime) {
      if (engine::RenderFrame* frame = engine::RenderFrame::ForContext(context))
        frame->ReportUncaughtException(context, try_catch);
    }
  }
  // Where nothing else runs them, the microtasks that onMessage queued run before delivery ends.
  if (isolate->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kExplicit) isolate->PerformMicrotaskCheckpoint();
}

// ---- RendererMessageService ----

// The bound end of the interface on the frame's channel.
class RendererMessageService::Receiver : public engine::ChannelReceiver {
 public:
  explicit Receiver(base::WeakReference<RendererMessageService> service) : service_(std::move(service)) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    RendererMessageService* service = service_.get();
    if (!service) return true;
    if (!service->document_element_created_) {
      // Parked until the document element exists.
      Parked parked{method, std::string(payload.Remaining()), payload.TakeHandles(), std::move(responder)};
      service->parked_.push_back(std::move(parked));
      return true;
    }
    return service->Dispatch(method, payload, std::move(responder));
  }

 private:
  base::WeakReference<RendererMessageService> service_;
};

RendererMessageService* RendererMessageService::Create(engine::RenderFrame* frame) {
  return new RendererMessageService(frame);
}

RendererMessageService::RendererMessageService(engine::RenderFrame* frame) : frame_(frame) {
  frame_->AddObserver(this);
  binders_.Add(kFrameworkRendererInterface,
               base::BindRepeating(&RendererMessageService::BindRendererInterface, this));
}

RendererMessageService::~RendererMessageService() {
  for (Parked& parked : parked_) {
    for (ipc::core::IpcHandle handle : parked.handles) {
      if (handle) ipc::core::Close(handle);
    }
  }
}

std::unique_ptr<engine::ChannelReceiver> RendererMessageService::BindRendererInterface() {
  bound_ = true;
  return std::make_unique<Receiver>(weak_factory_.GetWeakReference());
}

std::unique_ptr<engine::ChannelReceiver> RendererMessageService::OnInterfaceRequest(const std::string& name) {
  if (!binders_.Has(name)) return nullptr;  // left for other observers
  return binders_.TryBind(name);
}

void RendererMessageService::OnDocumentElementCreated() {
  if (document_element_created_) return;
  document_element_created_ = true;
  // The parked messages run after the notification, in their order.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&RendererMessageService::DeliverParked, weak_factory_.GetWeakReference()));
}

void RendererMessageService::DeliverParked() {
  base::WeakReference<RendererMessageService> weak = weak_factory_.GetWeakReference();
  while (weak && !parked_.empty()) {
    Parked parked = std::move(parked_.front());
    parked_.pop_front();
    engine::PayloadReader reader(parked.payload, &parked.handles);
    if (!Dispatch(parked.method, reader, std::move(parked.responder)))
      LOG(ERROR) << "a malformed message for the framework's renderer interface was dropped";
    for (ipc::core::IpcHandle handle : parked.handles) {
      if (handle) ipc::core::Close(handle);
    }
  }
}

void RendererMessageService::OnFrameDestroyed() { delete this; }

bool RendererMessageService::Dispatch(uint32_t method, engine::PayloadReader& payload,
                                      engine::ChannelResponder responder) {
  switch (method) {
    case kDeliverMessageMethod: {
      FrameworkChannelMessage message;
      if (!ReadDeliverMessage(&payload, &message)) return false;
      DeliverMessage(message.internal, message.channel, std::move(message.arguments));
      return true;
    }
    case kDeliverPostMessageMethod: {
      std::string channel;
      engine::TransferableValueMessage message;
      if (!ReadFrameworkPostMessage(&payload, &channel, &message)) return false;
      DeliverPostMessage(channel, std::move(message));
      return true;
    }
    case kWriteHeapSnapshotMethod: {
      ipc::core::IpcHandle file = 0;
      if (!payload.Handle(&file) || !payload.AtEnd()) return false;
      engine::PayloadWriter reply;
      reply.Bool(WriteHeapSnapshot(file));
      responder.Reply(reply.TakeBytes());
      return true;
    }
  }
  return false;
}

void RendererMessageService::DeliverMessage(bool internal, const std::string& channel,
                                            engine::SerializedValueMessage arguments) {
  v8::Isolate* isolate = frame_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = GetFrameworkContext(frame_, isolate);
  if (context.IsEmpty()) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> value = DeserializeScriptValueFromMessage(isolate, arguments);
  EmitMessageToPage(context, internal, channel, {}, value);
}

void RendererMessageService::DeliverPostMessage(const std::string& channel, engine::TransferableValueMessage message) {
  v8::Isolate* isolate = frame_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = GetFrameworkContext(frame_, isolate);
  if (context.IsEmpty()) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> value = DeserializeScriptValue(
      isolate, {message.message.encoded_message.data, message.message.encoded_message.length});
  std::vector<v8::Local<v8::Value>> ports;
  for (engine::MessagePortEndpoint& endpoint : engine::TakePortEndpoints(&message)) {
    v8::Local<v8::Object> port;
    if (engine::AttachMessagePort(context, std::move(endpoint)).ToLocal(&port)) ports.push_back(port);
  }
  EmitMessageToPage(context, /*internal=*/false, channel, ports, ToArray(isolate, {value}));
}

bool RendererMessageService::WriteHeapSnapshot(ipc::core::IpcHandle file) {
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::WILL_BLOCK);
  ipc::core::PlatformHandleRecord record{sizeof(ipc::core::PlatformHandleRecord), 0, 0};
  if (ipc::core::UnwrapPlatformHandle(file, nullptr, &record) != ipc::core::kOk ||
      record.type != ipc::core::kPlatformHandleFd) {
    LOG(ERROR) << "the heap snapshot's file handle is not a file";
    if (file) ipc::core::Close(file);
    return false;
  }
  const int fd = static_cast<int>(record.value);
  const bool written = TakeHeapSnapshotToFile(frame_->isolate(), fd);
  ::close(fd);
  return written;
}

}  // namespace runtime
