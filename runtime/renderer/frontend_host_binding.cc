#include "runtime/renderer/frontend_host_binding.h"

#include <map>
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

// The live bindings by number. A function holds its binding's number, not a pointer: nothing is
// allocated per function, and a function that outlives its binding finds none.
std::map<uint32_t, FrontendHostBinding*>& BindingsByNumber() {
  static auto* bindings = new std::map<uint32_t, FrontendHostBinding*>();
  return *bindings;
}

void SendMessageToEmbedder(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(Text(isolate, "The message must be a string")));
    return;
  }
  if (!info.Data()->IsUint32()) return;
  auto found = BindingsByNumber().find(info.Data().As<v8::Uint32>()->Value());
  if (found == BindingsByNumber().end()) return;
  FrontendHostBinding* binding = found->second;
  v8::String::Utf8Value text(isolate, info[0]);
  binding->Send(std::string(*text ? *text : "", text.length()));
}

}  // namespace

void FrontendHostBinding::Attach(engine::RenderFrame* frame) { frame->AddObserver(new FrontendHostBinding(frame)); }

bool FrontendHostBinding::IsFrontendDocument(const std::string& url) {
  return url.rfind(kFrontendPageUrlPrefix, 0) == 0;
}

FrontendHostBinding::FrontendHostBinding(engine::RenderFrame* frame) : frame_(frame) {
  static uint32_t next_number = 0;
  number_ = ++next_number;
  BindingsByNumber()[number_] = this;
}

FrontendHostBinding::~FrontendHostBinding() { BindingsByNumber().erase(number_); }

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
  v8::Local<v8::Function> send;
  if (!v8::Function::New(context, &SendMessageToEmbedder, v8::Integer::NewFromUnsigned(isolate, number_)).ToLocal(&send))
    return;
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
