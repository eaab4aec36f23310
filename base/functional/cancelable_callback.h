// A callback that can be cancelled after it was handed out: callback() gives a forwarder that runs
// the wrapped callback until Cancel() (or the destruction of this object), after which running the
// forwarder does nothing. Use on one sequence.
#ifndef BRONTILE_BASE_FUNCTIONAL_CANCELABLE_CALLBACK_H_
#define BRONTILE_BASE_FUNCTIONAL_CANCELABLE_CALLBACK_H_

#include <utility>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"

namespace base {

template <typename Signature>
class CancelableCallback;

template <typename... A>
class CancelableCallback<void(A...)> {
 public:
  CancelableCallback() = default;
  explicit CancelableCallback(RepeatingCallback<void(A...)> callback) { Reset(std::move(callback)); }
  CancelableCallback(const CancelableCallback&) = delete;
  CancelableCallback& operator=(const CancelableCallback&) = delete;

  // Forwarders handed out earlier stop working; new ones forward to `callback`.
  void Reset(RepeatingCallback<void(A...)> callback) {
    weak_factory_.InvalidateWeakReferences();
    callback_ = std::move(callback);
    forwarder_ = callback_.is_null()
                     ? RepeatingCallback<void(A...)>()
                     : BindRepeating(&CancelableCallback::Forward, weak_factory_.GetWeakReference());
  }
  void Cancel() { Reset(nullptr); }
  bool IsCancelled() const { return callback_.is_null(); }

  // Null once cancelled.
  const RepeatingCallback<void(A...)>& callback() const { return forwarder_; }

 private:
  void Forward(A... args) {
    RepeatingCallback<void(A...)> keep = callback_;  // running may Reset() this object
    keep.Run(std::forward<A>(args)...);
  }

  RepeatingCallback<void(A...)> callback_;
  RepeatingCallback<void(A...)> forwarder_;
  WeakReferenceFactory<CancelableCallback> weak_factory_{this};
};

using CancelableClosure = CancelableCallback<void()>;

}  // namespace base

#endif  // BRONTILE_BASE_FUNCTIONAL_CANCELABLE_CALLBACK_H_
