// The native side of a script promise: {isolate, creation context, resolver}. Move-only, exactly
// one owner; created by the native method that returns the promise, moved into whatever completes
// the work, settled once and destroyed by its last owner. A promise destroyed unsettled stays
// pending for ever.
//
// Every settle opens a handle scope and a MicrotaskCheckpointScope over the creation context's
// queue and enters that context. The typed resolvers (ResolveScriptPromiseWith) hold an
// EngineLockScope as well.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_PROMISE_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_PROMISE_H_

#include <v8.h>

#include <string>
#include <string_view>

#include "base/location.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/script_converter.h"

namespace runtime {

class ScriptPromise {
 public:
  // A new resolver in the isolate's current context; failing to make one ends the process.
  explicit ScriptPromise(v8::Isolate* isolate);
  ScriptPromise(ScriptPromise&& other) noexcept;
  ScriptPromise& operator=(ScriptPromise&& other) noexcept;
  ScriptPromise(const ScriptPromise&) = delete;
  ScriptPromise& operator=(const ScriptPromise&) = delete;
  ~ScriptPromise();

  v8::Isolate* isolate() const { return isolate_; }
  bool IsEmpty() const { return resolver_.IsEmpty(); }

  // The promise object to return to script.
  v8::Local<v8::Promise> GetHandle() const;
  v8::Local<v8::Context> GetContext() const;
  v8::Local<v8::Promise::Resolver> GetResolver() const;

 private:
  void Reset();

  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Promise::Resolver> resolver_;
};

v8::Maybe<bool> ResolveScriptPromiseWithUndefined(ScriptPromise& promise);
// Resolves with a script value as it is (a value of another context is the caller's business).
v8::Maybe<bool> ResolveScriptPromiseWithHandle(ScriptPromise& promise, v8::Local<v8::Value> value);
v8::Maybe<bool> RejectScriptPromiseWithValue(ScriptPromise& promise, v8::Local<v8::Value> value);
// Rejects with a new script Error with the UTF-8 message.
v8::Maybe<bool> RejectScriptPromiseWithError(ScriptPromise& promise, std::string_view message);

// Resolves with undefined on the browser's main thread: posted there from any other thread of the
// browser process (unsettled for ever if the task never runs), at once otherwise. `promise` is
// always left empty.
void ResolveScriptPromiseOnMainThread(
    ScriptPromise promise, const base::SourceLocation& from = base::SourceLocation::Current());

// A promise already resolved with undefined.
v8::Local<v8::Promise> CreateResolvedScriptPromise(v8::Isolate* isolate);

namespace internal {
// The settle sequence; `make_value` runs with the creation context entered.
template <typename MakeValue>
v8::Maybe<bool> SettleScriptPromise(ScriptPromise& promise, bool resolve, MakeValue&& make_value) {
  v8::Isolate* isolate = promise.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = promise.GetContext();
  TaskEntryScope task_entry(isolate, context);
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/false);
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Value> value = make_value(isolate);
  return resolve ? promise.GetResolver()->Resolve(context, value)
                 : promise.GetResolver()->Reject(context, value);
}
}  // namespace internal

// The typed resolvers: the value is converted in the creation context, under the engine lock.
template <typename T>
v8::Maybe<bool> ResolveScriptPromiseWith(ScriptPromise& promise, const T& value) {
  EngineLockScope lock(promise.isolate());
  return internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) {
    return ConvertToScript(isolate, value);
  });
}

// Resolves with the text as a script string; `success` gets the engine's answer.
inline void ResolveScriptPromiseWithString(ScriptPromise& promise, bool* success, const std::string& text) {
  v8::Maybe<bool> result = ResolveScriptPromiseWith(promise, text);
  if (success) *success = result.FromMaybe(false);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_PROMISE_H_
