// The native records that keep a bound callback alive behind a script function.
//
// A holder owns one reference to a counted callback state. The function template keeps the
// holder's External strongly as its data value; the holder keeps it weakly. When the engine finds
// the External unreachable the holder is deleted in the second weak pass, and with it its
// reference on the callback state. No other path deletes a holder.
#ifndef BRONTILE_RUNTIME_COMMON_CALLBACK_HOLDER_H_
#define BRONTILE_RUNTIME_COMMON_CALLBACK_HOLDER_H_

#include <v8.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

// A bound callback with an atomic reference count. Other threads may hold references; it runs on
// the isolate's thread only. A call through a bound function takes no reference of its own: the
// function is reachable while it runs, so its holder (and the holder's reference) outlives the
// call.
class CallbackStateBase {
 public:
  CallbackStateBase(const CallbackStateBase&) = delete;
  CallbackStateBase& operator=(const CallbackStateBase&) = delete;

  // Adding to a dead (count 0) or saturated state is a broken invariant.
  void AddRef() {
    int32_t previous = refs_.fetch_add(1, std::memory_order_relaxed);
    CHECK(previous > 0 && previous < INT32_MAX) << "callback state count " << previous;
  }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t ref_count_for_testing() const { return refs_.load(); }

 protected:
  CallbackStateBase() = default;
  virtual ~CallbackStateBase() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

template <typename Sig>
class CallbackState;

// Runs through one direct call of a per-functor thunk; the functor lives in the derived record.
template <typename R, typename... Args>
class CallbackState<R(Args...)> : public CallbackStateBase {
 public:
  R Run(Args... args) const { return thunk_(this, std::forward<Args>(args)...); }

  template <typename F>
  static CallbackState* Create(F&& functor);

 protected:
  using Thunk = R (*)(const CallbackState*, Args&&...);
  explicit CallbackState(Thunk thunk) : thunk_(thunk) {}

 private:
  Thunk thunk_;
};

template <typename F, typename R, typename... Args>
class FunctorCallbackState final : public CallbackState<R(Args...)> {
 public:
  explicit FunctorCallbackState(F functor)
      : CallbackState<R(Args...)>(&Invoke), functor_(std::move(functor)) {}

 private:
  static R Invoke(const CallbackState<R(Args...)>* state, Args&&... args) {
    return static_cast<const FunctorCallbackState*>(state)->functor_(std::forward<Args>(args)...);
  }
  F functor_;
};

template <typename R, typename... Args>
template <typename F>
CallbackState<R(Args...)>* CallbackState<R(Args...)>::Create(F&& functor) {
  return new FunctorCallbackState<std::decay_t<F>, R, Args...>(std::forward<F>(functor));
}

// Holds one counted reference; the reference of a newly made state is adopted.
class CallbackStateRef {
 public:
  CallbackStateRef() = default;
  static CallbackStateRef Adopt(CallbackStateBase* state) { return CallbackStateRef(state); }
  CallbackStateRef(const CallbackStateRef& other) : state_(other.state_) {
    if (state_) state_->AddRef();
  }
  CallbackStateRef(CallbackStateRef&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  CallbackStateRef& operator=(CallbackStateRef other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CallbackStateRef() {
    if (state_) state_->Release();
  }
  CallbackStateBase* get() const { return state_; }

 private:
  explicit CallbackStateRef(CallbackStateBase* state) : state_(state) {}
  CallbackStateBase* state_ = nullptr;
};

namespace internal {

// Set once per process, before the first holder exists, when ReadExternalPointer may read the
// pointer straight from the External's body.
extern std::atomic<bool> g_inline_external_read;

}  // namespace internal

// The pointer of an External. The engine's accessor is an out-of-line call, which is a good part
// of the cost of a call into a bound function; with this engine's layout the pointer is the first
// word after the object header, read inline. The first holder made in the process checks that
// the two agree (VerifyInlineExternalRead) and the accessor is used when they do not.
inline void* ReadExternalPointerInline(v8::Local<v8::Value> external) {
  using I = v8::internal::Internals;
  return I::ReadRawField<void*>(*reinterpret_cast<v8::internal::Address*>(*external),
                                I::kJSObjectHeaderSize);
}
inline void* ReadExternalPointer(v8::Local<v8::Value> external) {
  if (internal::g_inline_external_read.load(std::memory_order_relaxed)) [[likely]] {
    return ReadExternalPointerInline(external);
  }
  return external.As<v8::External>()->Value();
}

class ScriptCallbackHolder {
 public:
  ScriptCallbackHolder(const ScriptCallbackHolder&) = delete;
  ScriptCallbackHolder& operator=(const ScriptCallbackHolder&) = delete;
  virtual ~ScriptCallbackHolder();

  // The External that stands for this holder; empty once the engine cleared it.
  v8::Local<v8::External> GetHeldScriptHandle(v8::Isolate* isolate) const;

  // The holder behind a call: the data value of the function's template, set by the binders and
  // never seen by script.
  static ScriptCallbackHolder* FromData(v8::Local<v8::Value> data) {
    DCHECK(!data.IsEmpty() && data->IsExternal()) << "bound function without its holder";
    return static_cast<ScriptCallbackHolder*>(ReadExternalPointer(data));
  }

 protected:
  explicit ScriptCallbackHolder(v8::Isolate* isolate);

 private:
  static void OnFirstWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info);
  static void OnSecondWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info);

  v8::Isolate* isolate_;
  v8::Global<v8::External> handle_;
};

// Behind a method of an engine-wrappable class.
class MethodCallbackHolder final : public ScriptCallbackHolder {
 public:
  MethodCallbackHolder(v8::Isolate* isolate, CallbackStateRef callback, InvokerOptions options)
      : ScriptCallbackHolder(isolate), callback_(std::move(callback)), options_(options) {}

  CallbackStateBase* callback() const { return callback_.get(); }
  const CallbackStateRef& callback_ref() const { return callback_; }
  const InvokerOptions& options() const { return options_; }

 private:
  ~MethodCallbackHolder() override = default;
  CallbackStateRef callback_;
  InvokerOptions options_;
};

// Behind a plain function or a method of a script-constructible class.
class FunctionCallbackHolder final : public ScriptCallbackHolder {
 public:
  // Bit 0: the receiver (the call's holder) is the first parameter.
  static constexpr int32_t kReceiverIsFirstArgument = 1;

  FunctionCallbackHolder(v8::Isolate* isolate, CallbackStateRef callback, int32_t flags)
      : ScriptCallbackHolder(isolate), callback_(std::move(callback)), flags_(flags) {}

  CallbackStateBase* callback() const { return callback_.get(); }
  const CallbackStateRef& callback_ref() const { return callback_; }
  int32_t flags() const { return flags_; }

  // A plain function or member function bound as a value is also kept here, so that its call
  // handler reaches it with one load from the holder instead of going through the state's thunk
  // and functor. The state stays the owner of the binding; this is a copy of what it calls.
  template <typename T>
  void SetDirectTarget(T target) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(direct_target_));
    std::memcpy(direct_target_, &target, sizeof(T));
  }
  template <typename T>
  T direct_target() const {
    T target;
    std::memcpy(&target, direct_target_, sizeof(T));
    return target;
  }

 private:
  ~FunctionCallbackHolder() override = default;
  CallbackStateRef callback_;
  int32_t flags_;
  // Wide enough for a member function pointer {function, this-adjustment}.
  alignas(void*) unsigned char direct_target_[2 * sizeof(void*)] = {};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_CALLBACK_HOLDER_H_
