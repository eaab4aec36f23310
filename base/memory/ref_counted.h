// Intrusive, thread-safe reference counting.
//
//   class Frame : public base::RefCountedThreadSafe<Frame> { ... };
//   base::RefPtr<Frame> frame = base::MakeRefCounted<Frame>(...);
//
// The count starts at 0; the first RefPtr takes the first reference. The last Release deletes the
// object, on whichever thread drops it. A class may keep its destructor private and befriend
// RefCountedThreadSafe<T>, so only the last release can destroy it.
#ifndef BRONTILE_BASE_MEMORY_REF_COUNTED_H_
#define BRONTILE_BASE_MEMORY_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/logging.h"

namespace base {

template <typename T>
class RefCountedThreadSafe {
 public:
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

  void AddRef() const {
    int32_t before = count_.fetch_add(1, std::memory_order_relaxed);
    CHECK_GE(before, 0);
    CHECK_LT(before, INT32_MAX);
  }
  void Release() const {
    int32_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
    CHECK_GT(before, 0);
    if (before == 1) delete static_cast<const T*>(this);
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;

 private:
  mutable std::atomic<int32_t> count_{0};
};

// An owning pointer that holds one reference.
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  explicit RefPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U>
  RefPtr(RefPtr<U> other) : object_(other.release_unreferenced()) {}
  ~RefPtr() { reset(); }

  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const RefPtr& other) const { return object_ == other.object_; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }

  // Gives up the pointer together with the reference it holds (for converting moves).
  T* release_unreferenced() { return std::exchange(object_, nullptr); }

 private:
  template <typename U>
  friend class RefPtr;
  T* object_ = nullptr;
};

template <typename T, typename... Args>
RefPtr<T> MakeRefCounted(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_REF_COUNTED_H_
