// A page's promise rejections nothing handled: once the microtasks that could still handle one
// have run, the window of the promise's world hears `unhandledrejection` (a PromiseRejectionEvent),
// and one no listener prevented goes to the console as "Uncaught (in promise) ..."; a handler added
// after that raises `rejectionhandled`. Contexts of the script runtime keep its own handling.
#include <node.h>

#include <algorithm>
#include <string>

#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

namespace {

// The promise's context when it is the live context of one of a frame's worlds.
RenderFrame* PageFrameOf(v8::Local<v8::Promise> promise, v8::Local<v8::Context>* context) {
  if (!promise->GetCreationContext().ToLocal(context)) return nullptr;
  if (node::GetCurrentEnvironment(*context)) return nullptr;
  RenderFrame* frame = RenderFrame::ForContext(*context);
  if (!frame) return nullptr;
  const int world = RenderFrame::WorldIdOf(*context);
  return world >= 0 && frame->ScriptContextOf(world) == *context ? frame : nullptr;
}

}  // namespace

void RenderFrame::InstallPromiseRejectionTracking() {
  isolate_->SetPromiseRejectCallback(&RenderFrame::OnPromiseRejected);
}

void RenderFrame::OnPromiseRejected(v8::PromiseRejectMessage message) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  v8::HandleScope handles(promise->GetIsolate());
  v8::Local<v8::Context> context;
  RenderFrame* frame = PageFrameOf(promise, &context);
  if (!frame) return node::PromiseRejectCallback(message);
  frame->rejections_.OnRejected(message, context);
}

bool RenderFrame::RejectionContextIsLive(v8::Local<v8::Context> context) {
  const int world = WorldIdOf(context);
  return world >= 0 && ScriptContextOf(world) == context;
}

PromiseRejections::Outcome RenderFrame::RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                                            v8::Local<v8::Promise> promise,
                                                            v8::Local<v8::Value> reason, bool cancelable) {
  v8::Isolate* isolate = isolate_;
  v8::Local<v8::Object> init = v8::Object::New(isolate);
  std::ignore = init->Set(context, PageText(isolate, "cancelable"), v8::Boolean::New(isolate, cancelable));
  std::ignore = init->Set(context, PageText(isolate, "promise"), promise);
  std::ignore = init->Set(context, PageText(isolate, "reason"), reason);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  v8::Local<v8::Object> event;
  const bool fired =
      PagePlatform::Fire(context, v8::Local<v8::Value>(), type, "PromiseRejectionEvent", init).ToLocal(&event);
  if (!weak) return PromiseRejections::Outcome::kStopped;
  v8::Local<v8::Value> prevented;
  return fired && event->Get(context, PageText(isolate, "defaultPrevented")).ToLocal(&prevented) && prevented->IsTrue()
             ? PromiseRejections::Outcome::kPrevented
             : PromiseRejections::Outcome::kNotPrevented;
}

void RenderFrame::ReportUnhandledRejection(v8::Local<v8::Context> context, v8::Local<v8::Value> reason) {
  uint32_t line = 0;
  std::string source;
  v8::Local<v8::Message> message = v8::Exception::CreateMessage(isolate_, reason);
  if (!message.IsEmpty()) {
    line = static_cast<uint32_t>(std::max(0, message->GetLineNumber(context).FromMaybe(0)));
    v8::String::Utf8Value name(isolate_, message->GetScriptResourceName());
    if (*name) source.assign(*name, name.length());
  }
  v8::String::Utf8Value text(isolate_, reason);
  AddConsoleMessage(ConsoleLevel::kError,
                    "Uncaught (in promise) " + (*text ? std::string(*text, text.length()) : std::string()), line,
                    source);
}

}  // namespace engine
