// A page's promise rejections nothing handled: once the microtasks that could still handle one
// have run, the window of the promise's world hears `unhandledrejection` (a PromiseRejectionEvent),
// and one no listener prevented goes to the console as "Uncaught (in promise) ..."; a handler added
// after that raises `rejectionhandled`. Contexts of the script runtime keep its own handling.
#include <node.h>

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"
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
  v8::Isolate* isolate = promise->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context;
  RenderFrame* frame = PageFrameOf(promise, &context);
  if (!frame) return node::PromiseRejectCallback(message);
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler: {
      RejectedPromise rejected;
      rejected.promise.Reset(isolate, promise);
      rejected.reason.Reset(isolate, message.GetValue().IsEmpty() ? v8::Undefined(isolate).As<v8::Value>()
                                                                 : message.GetValue());
      rejected.context.Reset(isolate, context);
      frame->rejections_pending_.push_back(std::move(rejected));
      frame->QueueRejectionNotice();
      return;
    }
    case v8::kPromiseHandlerAddedAfterReject: {
      auto pending = std::find_if(frame->rejections_pending_.begin(), frame->rejections_pending_.end(),
                                  [&](const RejectedPromise& r) { return r.promise == promise; });
      if (pending != frame->rejections_pending_.end()) {
        frame->rejections_pending_.erase(pending);
        return;
      }
      auto reported = std::find_if(frame->rejections_reported_.begin(), frame->rejections_reported_.end(),
                                   [&](const v8::Global<v8::Promise>& p) { return p == promise; });
      if (reported == frame->rejections_reported_.end()) return;
      frame->rejections_reported_.erase(reported);
      RejectedPromise handled;
      handled.promise.Reset(isolate, promise);
      handled.reason.Reset(isolate, promise->Result());
      handled.context.Reset(isolate, context);
      handled.handled = true;
      frame->rejections_pending_.push_back(std::move(handled));
      frame->QueueRejectionNotice();
      return;
    }
    default:
      return;
  }
}

void RenderFrame::QueueRejectionNotice() {
  if (rejection_notice_queued_) return;
  rejection_notice_queued_ = true;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<RenderFrame> weak) {
                                             if (RenderFrame* frame = weak.get()) frame->NotifyRejectedPromises();
                                           },
                                           weak_factory_.GetWeakReference()));
}

void RenderFrame::NotifyRejectedPromises() {
  rejection_notice_queued_ = false;
  std::vector<RejectedPromise> pending = std::move(rejections_pending_);
  rejections_pending_.clear();
  // Promises the engine collected since they were reported are forgotten.
  std::erase_if(rejections_reported_, [](const v8::Global<v8::Promise>& p) { return p.IsEmpty(); });
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  for (RejectedPromise& rejected : pending) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = rejected.context.Get(isolate_);
    const int world = WorldIdOf(context);
    if (world < 0 || ScriptContextOf(world) != context) continue;
    v8::Local<v8::Promise> promise = rejected.promise.Get(isolate_);
    if (!rejected.handled && promise->HasHandler()) continue;
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> reason = rejected.reason.Get(isolate_);
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    std::ignore = init->Set(context, PageText(isolate_, "cancelable"), v8::Boolean::New(isolate_, !rejected.handled));
    std::ignore = init->Set(context, PageText(isolate_, "promise"), promise);
    std::ignore = init->Set(context, PageText(isolate_, "reason"), reason);
    v8::Local<v8::Object> event;
    const bool fired = PagePlatform::Fire(context, v8::Local<v8::Value>(),
                                          rejected.handled ? "rejectionhandled" : "unhandledrejection",
                                          "PromiseRejectionEvent", init)
                           .ToLocal(&event);
    if (!weak) return;
    if (rejected.handled) continue;
    v8::Local<v8::Value> prevented;
    if (!(fired && event->Get(context, PageText(isolate_, "defaultPrevented")).ToLocal(&prevented) &&
          prevented->IsTrue())) {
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
    v8::Global<v8::Promise> reported(isolate_, promise);
    reported.SetWeak();
    rejections_reported_.push_back(std::move(reported));
  }
}

}  // namespace engine
