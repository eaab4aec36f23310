// Reference counting of the graphics library.
//
// RefCountedObject is the shareable base with virtual functions: the count starts at 1, the thread
// that drops it to 0 calls Dispose(), whose base behaviour deletes the object. Classes without
// virtual functions (ColorSpace) provide Ref()/Unref() themselves. RefPtr holds one reference to
// either kind.
#ifndef BRONTILE_GRAPHICS_CORE_REF_COUNTED_H_
#define BRONTILE_GRAPHICS_CORE_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace graphics {

class RefCountedObject {
 public:
  RefCountedObject() = default;
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;
  virtual ~RefCountedObject() = default;

  void Ref() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      const_cast<RefCountedObject*>(this)->Dispose();
  }
  int32_t RefCountForTesting() const { return ref_count_.load(std::memory_order_relaxed); }
  bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

 protected:
  // Called exactly once, when the count drops to 0.
  virtual void Dispose() { delete this; }

 private:
  mutable std::atomic<int32_t> ref_count_{1};
};

// Holds one reference; a null RefPtr holds none. Construction from a raw pointer adopts the
// caller's reference; use RetainRef() to take a new one.
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  explicit RefPtr(T* adopted) : ptr_(adopted) {}
  RefPtr(const RefPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->Ref();
  }
  RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  RefPtr(RefPtr<U>&& other) noexcept : ptr_(other.release()) {}
  ~RefPtr() {
    if (ptr_) ptr_->Unref();
  }
  RefPtr& operator=(const RefPtr& other) {
    if (other.ptr_) other.ptr_->Ref();
    reset(other.ptr_);
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Replaces the held pointer by `adopted` (taking over its reference) and releases the old one
  // last, so that a reset to an object kept alive only by the old one is safe.
  void reset(T* adopted = nullptr) {
    T* old = std::exchange(ptr_, adopted);
    if (old) old->Unref();
  }
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
  void swap(RefPtr& other) { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const RefPtr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

template <typename T>
RefPtr<T> RetainRef(T* object) {
  if (object) object->Ref();
  return RefPtr<T>(object);
}

template <typename T, typename... Args>
RefPtr<T> MakeRef(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_REF_COUNTED_H_
