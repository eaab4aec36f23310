#include "runtime/renderer/frontend_host_binding.h"

#include <memory>
#include <tuple>
#include <utility>

#include "engine/common/channel_message.h"
#include "runtime/common/frontend_host_interface.h"

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

// The binding's weak reference, kept by the function's data.
struct BindingData {
  base::WeakReference<FrontendHostBinding> binding;
  v8::Global<v8::Function> function;
};

void SendMessageToEmbedder(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(Text(isolate, "The message must be a string")));
    return;
  }
  auto* data = static_cast<BindingData*>(info.Data().As<v8::External>()->Value());
  FrontendHostBinding* binding = data->binding.get();
  if (!binding) return;
  v8::String::Utf8Value text(isolate, info[0]);
  binding->Send(std::string(*text ? *text : "", text.length()));
}

}  // namespace

void FrontendHostBinding::Attach(engine::RenderFrame* frame) { frame->AddObserver(new FrontendHostBinding(frame)); }

bool FrontendHostBinding::IsFrontendDocument(const std::string& url) {
  return url.rfind(kFrontendPageUrlPrefix, 0) == 0;
}

FrontendHostBinding::FrontendHostBinding(engine::RenderFrame* frame) : frame_(frame) {}

FrontendHostBinding::~FrontendHostBinding() { weak_factory_.InvalidateWeakReferences(); }

void FrontendHostBinding::Send(std::string message) {
  if (!host_.is_connected()) host_ = frame_->interface_provider()->GetInterface(kFrontendHostInterface);
  engine::PayloadWriter payload;
  payload.String(message);
  host_.Send(kFrontendHostMessageMethod, std::move(payload));
}

void FrontendHostBinding::OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {
  if (world_id != engine::kMainWorldId || !frame_->is_main_frame() || !IsFrontendDocument(frame_->document_url()))
    return;
  // A new document talks to the host over a new binding.
  host_.Reset();
  v8::Isolate* isolate = frame_->isolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  // The data lives as long as the function: freed when the function is collected.
  auto* data = new BindingData{weak_factory_.GetWeakReference(), {}};
  v8::Local<v8::Function> send;
  if (!v8::Function::New(context, &SendMessageToEmbedder, v8::External::New(isolate, data)).ToLocal(&send)) {
    delete data;
    return;
  }
  data->function.Reset(isolate, send);
  data->function.SetWeak(
      data, [](const v8::WeakCallbackInfo<BindingData>& info) { delete info.GetParameter(); },
      v8::WeakCallbackType::kParameter);
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  std::ignore = object->Set(context, Text(isolate, kFrontendHostSendFunction), send);
  std::ignore = context->Global()->DefineOwnProperty(context, Text(isolate, kFrontendHostGlobal), object,
                                                     static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum));
}

void FrontendHostBinding::OnFrameDestroyed() {
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace runtime
