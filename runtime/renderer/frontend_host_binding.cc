/*
 * Gives the front end's page a global function that forwards strings to the browser. Attach puts
 * an observer on the frame; when a matching main-world context is ready, the observer installs the
 * function with only its number attached. A call looks that number up in Bindings and, if the
 * binding still exists, goes on to Send, which connects the channel when needed.
 */
#include "runtime/renderer/frontend_host_binding.h"

#include <memory>
#include <utility>

#include "engine/common/channel_message.h"
#include "runtime/common/frontend_host_interface.h"
#include "runtime/renderer/numbered_binding.h"

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

using Bindings = NumberedBindings<FrontendHostBinding>;

void SendMessageToEmbedder(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // Other values are refused, not converted: passing 5 throws a TypeError.
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(Text(isolate, "The message must be a string")));
    return;
  }
  FrontendHostBinding* binding = Bindings::Find(info.Data());
  // The number is no longer registered once the binding is destroyed; a late call then does
  // nothing.
  if (!binding) return;
  v8::String::Utf8Value text(isolate, info[0]);
  // The explicit length keeps NUL characters inside the text, and a failed conversion becomes an
  // empty string.
  binding->Send(std::string(*text ? *text : "", text.length()));
}

}  // namespace

void FrontendHostBinding::Attach(engine::RenderFrame* frame) { frame->AddObserver(new FrontendHostBinding(frame)); }

bool FrontendHostBinding::IsFrontendDocument(const std::string& url) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return url.rfind(kFrontendPageUrlPrefix, 0) == 0;
}

// The number is taken once per frame, so functions installed for successive documents all lead to
// this binding.
FrontendHostBinding::FrontendHostBinding(engine::RenderFrame* frame) : frame_(frame), number_(Bindings::Add(this)) {}

FrontendHostBinding::~FrontendHostBinding() { Bindings::Remove(number_); }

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
  InstallNumberedGlobalFunction(context, kFrontendHostGlobal, kFrontendHostSendFunction, &SendMessageToEmbedder,
                                number_);
}

void FrontendHostBinding::OnFrameDestroyed() {
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace runtime
