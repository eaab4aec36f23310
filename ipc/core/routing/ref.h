// Intrusive reference counting for the routing layer's shared objects.
#ifndef BRONTILE_IPC_CORE_ROUTING_REF_H_
#define BRONTILE_IPC_CORE_ROUTING_REF_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace ipc::routing {

// Base of every counted object. The count starts at 1 (the creator's reference); the last
// Release destroys the object through its virtual destructor.
class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint32_t ref_count_for_testing() const { return ref_count_.load(std::memory_order_relaxed); }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<uint32_t> ref_count_{1};
};

// A counted reference. `Ref<T>::Adopt` takes over a reference the caller already owns; the
// constructor from a raw pointer takes a new one.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* ptr) : ptr_(ptr) {
    if (ptr_) ptr_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.ptr_) {}
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
  template <typename U>
  Ref(Ref<U>&& other) noexcept : ptr_(static_cast<T*>(other.release())) {}
  ~Ref() { reset(); }

  Ref& operator=(const Ref& other) {
    Ref copy(other);
    swap(copy);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref moved(std::move(other));
    swap(moved);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  static Ref Adopt(T* ptr) {
    Ref ref;
    ref.ptr_ = ptr;
    return ref;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const Ref& other) const { return ptr_ == other.ptr_; }
  bool operator==(const T* other) const { return ptr_ == other; }

  // Gives up the reference without releasing it.
  T* release() { return std::exchange(ptr_, nullptr); }
  void reset() {
    if (T* ptr = std::exchange(ptr_, nullptr)) ptr->Release();
  }
  void swap(Ref& other) { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_REF_H_
