#include "runtime/renderer/internal_page_binding.h"

#include <map>
#include <tuple>
#include <utility>

#include "engine/common/channel_message.h"
#include "runtime/common/frontend_host_interface.h"
#include "runtime/common/internal_page_interface.h"

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

// The live bindings by number: a function holds its binding's number, so that one outliving its
// binding finds none.
std::map<uint32_t, InternalPageBinding*>& BindingsByNumber() {
  static auto* bindings = new std::map<uint32_t, InternalPageBinding*>();
  return *bindings;
}

void Throw(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::TypeError(Text(isolate, message)));
}

void SendInternalPageMessage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return Throw(isolate, "The message name must be a string");
  v8::String::Utf8Value name(isolate, info[0]);
  if (static_cast<uint32_t>(name.length()) > kInternalPageMessageNameLimit) return Throw(isolate, "The message name is too long");
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> arguments = v8::Array::New(isolate, info.Length() - 1);
  for (int i = 1; i < info.Length(); ++i) {
    if (arguments->Set(context, i - 1, info[i]).IsNothing()) return;
  }
  // A value JSON cannot carry (a cycle, a BigInt) throws from here; undefined members drop out.
  v8::Local<v8::String> json;
  if (!v8::JSON::Stringify(context, arguments).ToLocal(&json)) return;
  v8::String::Utf8Value text(isolate, json);
  if (static_cast<uint32_t>(text.length()) > kInternalPageMessageArgumentsLimit) return Throw(isolate, "The message is too long");
  if (!info.Data()->IsUint32()) return;
  auto found = BindingsByNumber().find(info.Data().As<v8::Uint32>()->Value());
  if (found == BindingsByNumber().end()) return;
  found->second->Send(std::string(*name, name.length()), std::string(*text, text.length()));
}

}  // namespace

void InternalPageBinding::Attach(engine::RenderFrame* frame) { frame->AddObserver(new InternalPageBinding(frame)); }

bool InternalPageBinding::IsInternalPageDocument(const std::string& url) {
  return url.rfind(kInternalPageUrlPrefix, 0) == 0 && url.rfind(kFrontendPageUrlPrefix, 0) != 0;
}

InternalPageBinding::InternalPageBinding(engine::RenderFrame* frame) : frame_(frame) {
  static uint32_t next_number = 0;
  number_ = ++next_number;
  BindingsByNumber()[number_] = this;
}

InternalPageBinding::~InternalPageBinding() { BindingsByNumber().erase(number_); }

void InternalPageBinding::Send(const std::string& name, const std::string& arguments) {
  if (!host_.is_connected()) host_ = frame_->interface_provider()->GetInterface(kInternalPageMessageHostInterface);
  engine::PayloadWriter payload;
  payload.String(name).String(arguments);
  host_.Send(kInternalPageMessageSendMethod, std::move(payload));
}

void InternalPageBinding::OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {
  if (world_id != engine::kMainWorldId || !frame_->is_main_frame() || !IsInternalPageDocument(frame_->document_url()))
    return;
  // A new document talks to its handler over a new binding.
  host_.Reset();
  v8::Isolate* isolate = frame_->isolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::Local<v8::Function> send;
  if (!v8::Function::New(context, &SendInternalPageMessage, v8::Integer::NewFromUnsigned(isolate, number_)).ToLocal(&send))
    return;
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  std::ignore = object->Set(context, Text(isolate, kInternalPageMessageSendFunction), send);
  std::ignore = context->Global()->DefineOwnProperty(context, Text(isolate, kInternalPageMessageGlobal), object,
                                                     static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum));
}

void InternalPageBinding::OnFrameDestroyed() {
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace runtime
