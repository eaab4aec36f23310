// A binder handed to one of the engine's binder tables, held by a reference-counted holder: the
// table's callback keeps one reference, and each call takes another for as long as it runs, so
// the binder outlives a call that replaces it in its table. A holder called with no reference
// left, or with its count at the maximum, is corrupt: the process stops at once.
#ifndef BRONTILE_RUNTIME_BROWSER_BINDER_HOLDER_H_
#define BRONTILE_RUNTIME_BROWSER_BINDER_HOLDER_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/common/frame_channel.h"

namespace engine {
class FrameHost;
}

namespace runtime {

template <typename Signature>
class BinderHolder;

template <typename R, typename... Args>
class BinderHolder<R(Args...)> {
 public:
  explicit BinderHolder(base::RepeatingCallback<R(Args...)> binder) : binder_(std::move(binder)) {}
  BinderHolder(const BinderHolder&) = delete;
  BinderHolder& operator=(const BinderHolder&) = delete;

  void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t reference_count() const { return refs_.load(std::memory_order_acquire); }

  R Run(Args... args) const {
    const int32_t count = refs_.load(std::memory_order_acquire);
    if (count <= 0 || count == std::numeric_limits<int32_t>::max()) __builtin_trap();
    base::RefPtr<const BinderHolder> hold(this);
    return binder_.Run(std::forward<Args>(args)...);
  }

 private:
  ~BinderHolder() = default;
  const base::RepeatingCallback<R(Args...)> binder_;
  mutable std::atomic<int32_t> refs_{0};
};

// The callback a table keeps: it holds the holder of `binder`.
template <typename R, typename... Args>
base::RepeatingCallback<R(Args...)> HoldBinder(base::RepeatingCallback<R(Args...)> binder) {
  base::RefPtr<const BinderHolder<R(Args...)>> holder(new BinderHolder<R(Args...)>(std::move(binder)));
  return base::BindRepeating(
      [](const base::RefPtr<const BinderHolder<R(Args...)>>& holder, Args... args) {
        return holder->Run(std::forward<Args>(args)...);
      },
      std::move(holder));
}

// A frame's binder for its table: a held binder that keeps the frame as a checked pointer and runs
// `bind` while the frame still exists; once the frame is gone it drops the request.
using FrameReceiverBinder = std::unique_ptr<engine::ChannelReceiver> (*)(engine::FrameHost*);
engine::InterfaceRegistry::Binder HoldFrameBinder(engine::FrameHost* frame, FrameReceiverBinder bind);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BINDER_HOLDER_H_
