#include "runtime/common/script_promise.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "runtime/common/main_thread.h"
#include "runtime/common/process_kind.h"

namespace runtime {
namespace {

// Promises whose settling task was dropped off the main thread. Their handles cannot be disposed
// on a thread that does not own the isolate, so they are kept here for the rest of the process.
void KeepStrandedPromise(ScriptPromise* promise) {
  static std::mutex lock;
  static auto* stranded = new std::vector<std::unique_ptr<ScriptPromise>>();
  std::lock_guard guard(lock);
  stranded->emplace_back(promise);
}

// A promise on its way to the main thread. It is destroyed with the task that carries it, on the
// main thread; should the last owner be another thread (the task was dropped), it is stranded.
struct PendingPromise {
  explicit PendingPromise(ScriptPromise* p) : promise(p) {}
  PendingPromise(const PendingPromise&) = delete;
  PendingPromise& operator=(const PendingPromise&) = delete;
  ~PendingPromise() {
    if (IsOnBrowserMainThread()) {
      delete promise;
    } else {
      KeepStrandedPromise(promise);
    }
  }
  ScriptPromise* promise;
};

}  // namespace

ScriptPromise::ScriptPromise(v8::Isolate* isolate) : isolate_(isolate) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  CHECK(v8::Promise::Resolver::New(context).ToLocal(&resolver)) << "no promise resolver";
  context_.Reset(isolate, context);
  resolver_.Reset(isolate, resolver);
}

ScriptPromise::ScriptPromise(ScriptPromise&& other) noexcept
    : isolate_(std::exchange(other.isolate_, nullptr)),
      context_(std::move(other.context_)),
      resolver_(std::move(other.resolver_)) {}

ScriptPromise& ScriptPromise::operator=(ScriptPromise&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  isolate_ = std::exchange(other.isolate_, nullptr);
  context_ = std::move(other.context_);
  resolver_ = std::move(other.resolver_);
  return *this;
}

ScriptPromise::~ScriptPromise() { Reset(); }

void ScriptPromise::Reset() {
  resolver_.Reset();
  context_.Reset();
  isolate_ = nullptr;
}

v8::Local<v8::Promise> ScriptPromise::GetHandle() const { return GetResolver()->GetPromise(); }

v8::Local<v8::Context> ScriptPromise::GetContext() const {
  return context_.IsEmpty() ? v8::Local<v8::Context>() : context_.Get(isolate_);
}

v8::Local<v8::Promise::Resolver> ScriptPromise::GetResolver() const {
  return resolver_.IsEmpty() ? v8::Local<v8::Promise::Resolver>() : resolver_.Get(isolate_);
}

v8::Maybe<bool> ResolveScriptPromiseWithUndefined(ScriptPromise& promise) {
  return internal::SettleScriptPromise(promise, true, [](v8::Isolate* isolate) {
    return v8::Undefined(isolate).As<v8::Value>();
  });
}

v8::Maybe<bool> ResolveScriptPromiseWithHandle(ScriptPromise& promise, v8::Local<v8::Value> value) {
  return internal::SettleScriptPromise(promise, true, [&](v8::Isolate*) { return value; });
}

v8::Maybe<bool> RejectScriptPromiseWithValue(ScriptPromise& promise, v8::Local<v8::Value> value) {
  return internal::SettleScriptPromise(promise, false, [&](v8::Isolate*) { return value; });
}

v8::Maybe<bool> RejectScriptPromiseWithError(ScriptPromise& promise, std::string_view message) {
  return internal::SettleScriptPromise(promise, false, [&](v8::Isolate* isolate) {
    return v8::Exception::Error(StringToScript(isolate, message));
  });
}

void ResolveScriptPromiseOnMainThread(ScriptPromise promise, const base::SourceLocation& from) {
  if (promise.IsEmpty()) return;
  if (IsBrowserProcess() && !IsOnBrowserMainThread()) {
    auto pending = std::make_unique<PendingPromise>(new ScriptPromise(std::move(promise)));
    if (!PostToBrowserMainThread(from, base::BindOnce(
                                           [](std::unique_ptr<PendingPromise> task) {
                                             ScriptPromise settling = std::move(*task->promise);
                                             ResolveScriptPromiseWithUndefined(settling);
                                           },
                                           std::move(pending))))
      LOG(WARNING) << "promise left pending: no main thread to settle it on";
    return;
  }
  ResolveScriptPromiseWithUndefined(promise);
}

v8::Local<v8::Promise> CreateResolvedScriptPromise(v8::Isolate* isolate) {
  v8::EscapableHandleScope scope(isolate);
  ScriptPromise promise(isolate);
  ResolveScriptPromiseWithUndefined(promise);
  return scope.Escape(promise.GetHandle());
}

}  // namespace runtime
