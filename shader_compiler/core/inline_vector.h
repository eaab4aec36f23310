/*
 * Keeps elements contiguous in a buffer that starts inside the object and moves to the heap once
 * more than N are needed. `data_` points at whichever buffer is current, and comparing it with the
 * inline storage tells whether there is a heap block to free. Slots below `count_` hold live
 * objects and the rest are raw memory, so elements are made with placement new and destroyed
 * explicitly. Copies and moves go through `CopyFrom` and `MoveFrom`, which expect an empty target.
 * Growth, and moves out of inline storage, relocate elements, so earlier pointers and iterators no
 * longer hold.
 */
#ifndef SHADER_COMPILER_CORE_INLINE_VECTOR_H_
#define SHADER_COMPILER_CORE_INLINE_VECTOR_H_

#include "base/logging.h"
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <utility>


namespace shc {

// The compiler's growable array with room for N elements inline. Appending to a full vector grows
// it to twice max(capacity, 1); `Reserve` allocates exactly what it is asked for.
template <typename T, size_t N>
class InlineVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() = default;
  InlineVector(std::initializer_list<T> items) {
    Reserve(items.size());
    for (const T& item : items) Push(item);
  }
  // The template below never counts as a copy constructor, so the same-size case needs its own;
  // the same holds for the move pair.
  InlineVector(const InlineVector& other) { CopyFrom(other); }
  template <size_t M>
  InlineVector(const InlineVector<T, M>& other) {
    CopyFrom(other);
  }
  InlineVector(InlineVector&& other) noexcept { MoveFrom(std::move(other)); }
  template <size_t M>
  InlineVector(InlineVector<T, M>&& other) {
    MoveFrom(std::move(other));
  }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      // Clear keeps the current buffer, so CopyFrom allocates only when the source has more
      // elements than it can hold. The self test matters because Clear would destroy the source.
      Clear();
      CopyFrom(other);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      Clear();
      // MoveFrom may overwrite `data_` with the source's pointer, so a heap block still held here
      // would leak.
      ReleaseHeap();
      MoveFrom(std::move(other));
    }
    return *this;
  }
  ~InlineVector() {
    Clear();
    ReleaseHeap();
  }

  size_t Length() const { return count_; }
  size_t size() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  bool empty() const { return count_ == 0; }
  size_t Capacity() const { return capacity_; }
  bool IsInline() const { return data_ == InlineData(); }

  T& operator[](size_t i) {
    CHECK(i < count_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    CHECK(i < count_);
    return data_[i];
  }
  T& Front() { return data_[0]; }
  const T& Front() const { return data_[0]; }
  T& Back() { return data_[count_ - 1]; }
  const T& Back() const { return data_[count_ - 1]; }

  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::span<const T> Span() const { return {data_, count_}; }

  void Push(const T& value) { Emplace(value); }
  void Push(T&& value) { Emplace(std::move(value)); }
  template <typename... Args>
  T& Emplace(Args&&... args) {
    // With N = 0 the capacities run 2, 4, 8; with N = 3 the fourth element brings 6.
    if (count_ == capacity_) Grow(2 * (capacity_ > 0 ? capacity_ : 1));
    T* slot = new (data_ + count_) T(std::forward<Args>(args)...);
    ++count_;
    return *slot;
  }
  void Pop() {
    CHECK(count_ > 0);
    data_[--count_].~T();
  }

  // Makes room for at least `n` elements, allocating exactly `n` when it must allocate.
  void Reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  // Destroys elements beyond `n`, or appends default-made ones up to `n`.
  void Resize(size_t n) {
    Reserve(n);
    while (count_ > n) Pop();
    // `T()` value-initializes, so plain numbers start at zero. `count_` rises only after each
    // construction, so it never covers an unbuilt slot.
    for (; count_ < n; ++count_) new (data_ + count_) T();
  }
  void Clear() {
    for (size_t i = 0; i < count_; ++i) data_[i].~T();
    count_ = 0;
  }

  bool operator==(const InlineVector& other) const {
    if (count_ != other.count_) return false;
    for (size_t i = 0; i < count_; ++i) {
      if (!(data_[i] == other.data_[i])) return false;
    }
    return true;
  }

 private:
  template <typename, size_t>
  friend class InlineVector;

  T* InlineData() { return reinterpret_cast<T*>(storage_); }
  const T* InlineData() const { return reinterpret_cast<const T*>(storage_); }

  void Grow(size_t new_capacity) {
    T* fresh = Allocate(new_capacity);
    for (size_t i = 0; i < count_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    // The old block can go only after its elements are moved out, and ReleaseHeap resets `data_`
    // and `capacity_`, so the new values must be set after it.
    ReleaseHeap();
    data_ = fresh;
    capacity_ = new_capacity;
  }
  static T* Allocate(size_t n) {
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
    } else {
      return static_cast<T*>(::operator new(n * sizeof(T)));
    }
  }
  static void Deallocate(T* p) {
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      ::operator delete(p);
    }
  }
  void ReleaseHeap() {
    if (data_ != InlineData()) {
      Deallocate(data_);
      data_ = InlineData();
      capacity_ = N;
    }
  }
  template <size_t M>
  void CopyFrom(const InlineVector<T, M>& other) {
    Reserve(other.count_);
    for (size_t i = 0; i < other.count_; ++i) new (data_ + i) T(other.data_[i]);
    count_ = other.count_;
  }
  template <size_t M>
  void MoveFrom(InlineVector<T, M>&& other) {
    // A heap block is taken whole only if the capacity stays at least N. A vector with M = 2 and a
    // heap capacity of 4, moved into one with N = 8, has its elements moved one by one into inline
    // storage instead.
    if (!other.IsInline() && (M == N || other.capacity_ > N)) {
      // Take over the heap storage.
      data_ = other.data_;
      capacity_ = other.capacity_;
      count_ = other.count_;
      // The source must forget the block, or both destructors would free it.
      other.data_ = other.InlineData();
      other.capacity_ = M;
      other.count_ = 0;
      return;
    }
    Reserve(other.count_);
    for (size_t i = 0; i < other.count_; ++i) new (data_ + i) T(std::move(other.data_[i]));
    count_ = other.count_;
    other.Clear();
  }

  alignas(T) std::byte storage_[N == 0 ? 1 : N * sizeof(T)];
  T* data_ = InlineData();
  uint64_t count_ = 0;
  uint64_t capacity_ = N;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_INLINE_VECTOR_H_
