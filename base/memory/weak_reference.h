// Weak references: a WeakReference<T> reads as null once the object's WeakReferenceFactory is gone
// (or has invalidated its references). A callback bound to a weak receiver is dropped, not run,
// when the receiver is gone (see base/functional/callback.h).
//
//   class Page {
//     WeakReferenceFactory<Page> weak_factory_{this};   // the last member, so it goes first
//   };
//
// Invalidate and dereference on one sequence (the owner's); copying and passing references to
// other threads is fine, and testing validity from elsewhere is race-free but only advisory.
#ifndef BRONTILE_BASE_MEMORY_WEAK_REFERENCE_H_
#define BRONTILE_BASE_MEMORY_WEAK_REFERENCE_H_

#include <atomic>
#include <memory>

namespace base {

namespace internal {
struct WeakFlag {
  std::atomic<bool> valid{true};
};
}  // namespace internal

template <typename T>
class WeakReference {
 public:
  WeakReference() = default;
  WeakReference(std::nullptr_t) {}
  // A reference to a base class (or const) converts from one to a derived class.
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  WeakReference(const WeakReference<U>& other) : flag_(other.flag_), ptr_(other.ptr_) {}

  T* get() const { return flag_ && flag_->valid.load(std::memory_order_acquire) ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    flag_.reset();
    ptr_ = nullptr;
  }
  // False once the referent is certainly gone; true may be stale when asked off the owner's sequence.
  bool MaybeValid() const { return get() != nullptr; }

 private:
  template <typename U>
  friend class WeakReference;
  template <typename U>
  friend class WeakReferenceFactory;
  WeakReference(std::shared_ptr<const internal::WeakFlag> flag, T* ptr) : flag_(std::move(flag)), ptr_(ptr) {}

  std::shared_ptr<const internal::WeakFlag> flag_;
  T* ptr_ = nullptr;
};

template <typename T>
bool IsWeakReferenceValid(const WeakReference<T>& ref) {
  return ref.get() != nullptr;
}

template <typename T>
class WeakReferenceFactory {
 public:
  explicit WeakReferenceFactory(T* owner) : owner_(owner) {}
  WeakReferenceFactory(const WeakReferenceFactory&) = delete;
  WeakReferenceFactory& operator=(const WeakReferenceFactory&) = delete;
  ~WeakReferenceFactory() { InvalidateWeakReferences(); }

  WeakReference<T> GetWeakReference() {
    if (!flag_) flag_ = std::make_shared<internal::WeakFlag>();
    return WeakReference<T>(flag_, owner_);
  }
  // Every reference handed out so far becomes null; new ones can be taken afterwards.
  void InvalidateWeakReferences() {
    if (!flag_) return;
    flag_->valid.store(false, std::memory_order_release);
    flag_.reset();
  }
  bool HasWeakReferences() const { return flag_ && flag_.use_count() > 1; }

 private:
  T* owner_;
  std::shared_ptr<internal::WeakFlag> flag_;
};

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_WEAK_REFERENCE_H_
