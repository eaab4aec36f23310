/*
 * Turns V8's promise-reject callbacks into page events raised from a later task, with one task
 * posted for a whole batch. OnRejected puts new rejections, and handlers that come late, into
 * pending_ through Queue; Notify then takes the batch, drops what was handled meanwhile and asks
 * the Global to raise the rest. A promise whose unhandledrejection was raised moves to reported_,
 * which is what lets a later handler produce rejectionhandled.
 */
#include "engine/renderer/promise_rejections.h"

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"

namespace engine {

void PromiseRejections::OnRejected(const v8::PromiseRejectMessage& message, v8::Local<v8::Context> context) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      Queue(promise, message.GetValue().IsEmpty() ? v8::Undefined(isolate_).As<v8::Value>() : message.GetValue(),
            context, false);
      return;
    case v8::kPromiseHandlerAddedAfterReject: {
      auto pending = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const RejectedPromise& r) { return r.promise == promise; });
      // Still waiting for its notice: the page hears neither of the two events for this promise.
      if (pending != pending_.end()) {
        pending_.erase(pending);
        return;
      }
      auto reported =
          std::find_if(reported_.begin(), reported_.end(), [&](const v8::Global<v8::Promise>& p) { return p == promise; });
      if (reported == reported_.end()) return;
      reported_.erase(reported);
      Queue(promise, promise->Result(), context, true);
      return;
    }
    default:
      return;
  }
}

void PromiseRejections::Clear() {
  pending_.clear();
  reported_.clear();
}

void PromiseRejections::Queue(v8::Local<v8::Promise> promise, v8::Local<v8::Value> reason,
                              v8::Local<v8::Context> context, bool handled) {
  RejectedPromise rejected;
  rejected.promise.Reset(isolate_, promise);
  rejected.reason.Reset(isolate_, reason);
  rejected.context.Reset(isolate_, context);
  rejected.handled = handled;
  pending_.push_back(std::move(rejected));
  if (notice_queued_) return;
  notice_queued_ = true;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<PromiseRejections> weak) {
                                             if (PromiseRejections* rejections = weak.get()) rejections->Notify();
                                           },
                                           weak_factory_.GetWeakReference()));
}

void PromiseRejections::Notify() {
  notice_queued_ = false;
  // Taken out first, because listeners may reject more promises: those go into the emptied
  // pending_ and, with notice_queued_ already false, get a task of their own.
  std::vector<RejectedPromise> pending = std::move(pending_);
  pending_.clear();
  // Promises the engine collected since they were reported are forgotten.
  std::erase_if(reported_, [](const v8::Global<v8::Promise>& p) { return p.IsEmpty(); });
  for (RejectedPromise& rejected : pending) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = rejected.context.Get(isolate_);
    if (!global_->RejectionContextIsLive(context)) continue;
    v8::Local<v8::Promise> promise = rejected.promise.Get(isolate_);
    // A handler added while earlier events of this batch ran found nothing in pending_ to erase,
    // so it is noticed here.
    if (!rejected.handled && promise->HasHandler()) continue;
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> reason = rejected.reason.Get(isolate_);
    // The global (and this with it) may be gone once the event ran.
    const Outcome outcome = global_->RaiseRejectionEvent(
        context, rejected.handled ? "rejectionhandled" : "unhandledrejection", promise, reason, !rejected.handled);
    // The rest of the batch is dropped without touching a member.
    if (outcome == Outcome::kStopped) return;
    if (rejected.handled) continue;
    if (outcome == Outcome::kNotPrevented) global_->ReportUnhandledRejection(context, reason);
    v8::Global<v8::Promise> reported(isolate_, promise);
    // Weak, so that the list keeps no promise alive; a collected one's handle turns empty and the
    // next Notify erases it.
    reported.SetWeak();
    reported_.push_back(std::move(reported));
  }
  global_->RejectionNoticesRaised();
}

}  // namespace engine
