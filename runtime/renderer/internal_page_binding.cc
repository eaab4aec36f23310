/*
 * Gives internal pages a global function that sends a named message with JSON arguments to the
 * browser. Attach puts an observer on the frame, which installs the function in each matching
 * main-world context. A call is checked and serialised first; only then is the binding found by
 * its number and Send asked to pass both texts on.
 */
#include "runtime/renderer/internal_page_binding.h"

#include <utility>

#include "engine/common/channel_message.h"
#include "runtime/common/frontend_host_interface.h"
#include "runtime/common/internal_page_interface.h"
#include "runtime/renderer/numbered_binding.h"

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

using Bindings = NumberedBindings<InternalPageBinding>;

void Throw(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::TypeError(Text(isolate, message)));
}

void SendInternalPageMessage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return Throw(isolate, "The message name must be a string");
  v8::String::Utf8Value name(isolate, info[0]);
  // The limit counts UTF-8 bytes, not characters; a name of exactly the limit passes.
  if (static_cast<uint32_t>(name.length()) > kInternalPageMessageNameLimit) return Throw(isolate, "The message name is too long");
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The arguments after the name move down one place: ("a", 1, "b") gives [1,"b"], and ("a") alone
  // gives []. An undefined argument becomes null, since an array keeps its places.
  v8::Local<v8::Array> arguments = v8::Array::New(isolate, info.Length() - 1);
  for (int i = 1; i < info.Length(); ++i) {
    // A failed Set has already left an exception pending for the page, so nothing more is thrown.
    if (arguments->Set(context, i - 1, info[i]).IsNothing()) return;
  }
  // A value JSON cannot carry (a cycle, a BigInt) throws from here; undefined members drop out.
  v8::Local<v8::String> json;
  if (!v8::JSON::Stringify(context, arguments).ToLocal(&json)) return;
  v8::String::Utf8Value text(isolate, json);
  // Measured on the finished JSON, so brackets, quotes and escapes count too.
  if (static_cast<uint32_t>(text.length()) > kInternalPageMessageArgumentsLimit) return Throw(isolate, "The message is too long");
  // Looked up only after Stringify, which can run page code such as toJSON; no binding pointer is
  // held while that code runs.
  if (InternalPageBinding* binding = Bindings::Find(info.Data()))
    binding->Send(std::string(*name, name.length()), std::string(*text, text.length()));
}

}  // namespace

void InternalPageBinding::Attach(engine::RenderFrame* frame) { frame->AddObserver(new InternalPageBinding(frame)); }

bool InternalPageBinding::IsInternalPageDocument(const std::string& url) {
  // The second test keeps front-end pages out even where their URL also starts with the internal
  // prefix.
  return url.rfind(kInternalPageUrlPrefix, 0) == 0 && url.rfind(kFrontendPageUrlPrefix, 0) != 0;
}

InternalPageBinding::InternalPageBinding(engine::RenderFrame* frame) : frame_(frame), number_(Bindings::Add(this)) {}

InternalPageBinding::~InternalPageBinding() { Bindings::Remove(number_); }

void InternalPageBinding::Send(const std::string& name, const std::string& arguments) {
  // Connects on the first message of a document, since OnScriptContextReady resets the channel,
  // and again after a disconnect.
  if (!host_.is_connected()) host_ = frame_->interface_provider()->GetInterface(kInternalPageMessageHostInterface);
  engine::PayloadWriter payload;
  // The name is written before the arguments, and the receiver has to read them in that order.
  payload.String(name).String(arguments);
  host_.Send(kInternalPageMessageSendMethod, std::move(payload));
}

void InternalPageBinding::OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {
  if (world_id != engine::kMainWorldId || !frame_->is_main_frame() || !IsInternalPageDocument(frame_->document_url()))
    return;
  // A new document talks to its handler over a new binding.
  host_.Reset();
  InstallNumberedGlobalFunction(context, kInternalPageMessageGlobal, kInternalPageMessageSendFunction,
                                &SendInternalPageMessage, number_);
}

void InternalPageBinding::OnFrameDestroyed() {
  // The observer leaves the frame's list before it is deleted; its destructor then removes the
  // number from Bindings, so functions still held by scripts find nothing.
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace runtime
