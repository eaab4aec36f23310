// The front of an object that lives on one thread: each operation of a proxy runs the same
// operation of the inner object on the owner thread and hands its result back. A call made on the
// owner thread runs inline; from another thread it is posted there while the caller waits.
//
//   class TransceiverProxy : public RtpTransceiverInterface, public ThreadBoundProxy<RtpTransceiver> {
//     std::optional<std::string> mid() const override {
//       RTC_PROXY_TRACE("TransceiverProxy::mid");
//       return Marshal(&RtpTransceiver::mid);
//     }
//   };
//
// Handed out as a counted reference (std::shared_ptr) that keeps the inner object alive. Some
// proxies also have a secondary thread (a connection's network thread) for the few operations
// that belong there (MarshalSecondary).
#ifndef BRONTILE_RTC_PEER_CONNECTION_THREAD_BOUND_PROXY_H_
#define BRONTILE_RTC_PEER_CONNECTION_THREAD_BOUND_PROXY_H_

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "rtc/base/rtc_thread.h"
#include "tracing/client/trace_event.h"

// The trace scope of one proxy operation; `name` must be a literal (each call site has its own).
#define RTC_PROXY_TRACE(name) TRACE_EVENT0("rtc", name)

namespace rtc {

template <typename Inner>
class ThreadBoundProxy {
 public:
  ThreadBoundProxy(RtcTaskQueue* owner, std::shared_ptr<Inner> inner, RtcTaskQueue* secondary = nullptr)
      : owner_(owner), secondary_(secondary), inner_(std::move(inner)) {
    CHECK(owner_);
    CHECK(inner_);
  }
  virtual ~ThreadBoundProxy() = default;
  ThreadBoundProxy(const ThreadBoundProxy&) = delete;
  ThreadBoundProxy& operator=(const ThreadBoundProxy&) = delete;

  RtcTaskQueue* owner_thread() const { return owner_; }
  RtcTaskQueue* secondary_thread() const { return secondary_; }
  // The inner object, for code that already runs on the owner thread.
  Inner* internal() const { return inner_.get(); }
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 protected:
  // Runs `method` of the inner object with `args` (passed on by reference) on the owner thread and
  // returns its result by value.
  template <typename Method, typename... Args>
  auto Marshal(Method method, Args&&... args) const {
    return MarshalOn(*owner_, method, std::forward<Args>(args)...);
  }
  template <typename Method, typename... Args>
  auto MarshalSecondary(Method method, Args&&... args) const {
    CHECK(secondary_);
    return MarshalOn(*secondary_, method, std::forward<Args>(args)...);
  }
  // The same on a thread the caller names (an operation that may run wherever it is asked).
  template <typename Method, typename... Args>
  auto MarshalOn(RtcTaskQueue& thread, Method method, Args&&... args) const {
    Inner* inner = inner_.get();
    // By value: a reference into the inner object must not escape to the caller's thread.
    using Result = std::decay_t<std::invoke_result_t<Method, Inner*, Args&&...>>;
    return BlockingCall(
        thread, [&]() -> Result { return std::invoke(method, inner, std::forward<Args>(args)...); },
        base::SourceLocation::Current());
  }
  // Runs `f(inner)` on the owner thread: for operations whose arguments need moving in.
  template <typename F>
  auto MarshalWith(F&& f, const base::SourceLocation& from = base::SourceLocation::Current()) const {
    Inner* inner = inner_.get();
    using Result = std::decay_t<decltype(f(*inner))>;
    return BlockingCall(*owner_, [&]() -> Result { return f(*inner); }, from);
  }

 private:
  RtcTaskQueue* const owner_;
  RtcTaskQueue* const secondary_;
  const std::shared_ptr<Inner> inner_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_THREAD_BOUND_PROXY_H_
