// An allocator whose vectors grow without value-initialising what they add: a vector of bytes or
// of trivial structs whose owner writes every element it asks for before reading it.
#ifndef BRONTILE_BASE_MEMORY_UNINITIALIZED_ALLOCATOR_H_
#define BRONTILE_BASE_MEMORY_UNINITIALIZED_ALLOCATOR_H_

#include <memory>
#include <new>
#include <utility>

namespace base {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  // Default-initialised: a trivial element is left as the memory held it.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_UNINITIALIZED_ALLOCATOR_H_
