// Promise rejections nothing handled, as a global hears them: a rejection still without a handler
// once the microtasks that could give it one have run raises `unhandledrejection` at its global
// (then the console's "Uncaught (in promise) ..." unless a listener prevented it), and a handler
// added later to one reported raises `rejectionhandled`. A page's frame and a worker's scope each
// hold one; their Global says how the events are raised there.
#ifndef BRONTILE_ENGINE_RENDERER_PROMISE_REJECTIONS_H_
#define BRONTILE_ENGINE_RENDERER_PROMISE_REJECTIONS_H_

#include <v8.h>

#include <vector>

#include "base/memory/weak_reference.h"

namespace engine {

class PromiseRejections {
 public:
  enum class Outcome {
    kNotPrevented,
    kPrevented,
    // The global went, or its script was stopped, while the event ran: no more notices.
    kStopped,
  };

  class Global {
   public:
    // Whether `context`, where a promise was rejected, is still a live one of the global's.
    virtual bool RejectionContextIsLive(v8::Local<v8::Context> /*context*/) { return true; }
    // Raises `type` ("unhandledrejection" or "rejectionhandled") for `promise` in `context`
    // (entered).
    virtual Outcome RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                        v8::Local<v8::Promise> promise, v8::Local<v8::Value> reason,
                                        bool cancelable) = 0;
    // A rejection whose event no listener prevented, for the console.
    virtual void ReportUnhandledRejection(v8::Local<v8::Context> context, v8::Local<v8::Value> reason) = 0;
    // After the notices of one task, unless one stopped them.
    virtual void RejectionNoticesRaised() {}

   protected:
    ~Global() = default;
  };

  PromiseRejections(v8::Isolate* isolate, Global* global) : isolate_(isolate), global_(global) {}
  PromiseRejections(const PromiseRejections&) = delete;
  PromiseRejections& operator=(const PromiseRejections&) = delete;

  // What the isolate's callback heard of a promise of `context`, one of the global's.
  void OnRejected(const v8::PromiseRejectMessage& message, v8::Local<v8::Context> context);
  // Forgets every rejection (the global's document went).
  void Clear();

 private:
  struct RejectedPromise {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
    v8::Global<v8::Context> context;
    // A notice of `rejectionhandled` (else of `unhandledrejection`).
    bool handled = false;
  };
  void Queue(v8::Local<v8::Promise> promise, v8::Local<v8::Value> reason, v8::Local<v8::Context> context,
             bool handled);
  void Notify();

  v8::Isolate* const isolate_;
  Global* const global_;
  // Rejections waiting for the task after the microtasks, and those reported (weak: a promise
  // the engine collects cannot be handled any more).
  std::vector<RejectedPromise> pending_;
  std::vector<v8::Global<v8::Promise>> reported_;
  bool notice_queued_ = false;
  base::WeakReferenceFactory<PromiseRejections> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PROMISE_REJECTIONS_H_
