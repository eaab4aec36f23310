// ScopedDeferredCall: two 64-bit values (a data pointer and a size) with an owned callable that
// runs once when the holder is destroyed or overwritten. Compiled shader bytecode and blobs of the
// blob cache travel in it, the callable releasing the storage they live in.
#ifndef BRONTILE_WEBGPU_CORE_DEFERRED_CALL_H_
#define BRONTILE_WEBGPU_CORE_DEFERRED_CALL_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "webgpu/core/gpu_error.h"

namespace webgpu {

class ScopedDeferredCall {
 public:
  static constexpr size_t kInlineSize = 24;

  ScopedDeferredCall() = default;
  // ConstructScopedDeferredCall: stores the values and the callable (inline when it fits).
  template <typename F>
  ScopedDeferredCall(const void* data, uint64_t size, F&& callable) : data_(data), size_(size) {
    using Callable = std::decay_t<F>;
    ops_ = &kOps<Callable>;
    if constexpr (FitsInline<Callable>()) {
      callable_ = new (inline_) Callable(std::forward<F>(callable));
    } else {
      callable_ = new Callable(std::forward<F>(callable));
    }
  }
  ScopedDeferredCall(ScopedDeferredCall&& other) noexcept;
  ScopedDeferredCall& operator=(ScopedDeferredCall&& other) noexcept;
  ScopedDeferredCall(const ScopedDeferredCall&) = delete;
  ScopedDeferredCall& operator=(const ScopedDeferredCall&) = delete;
  ~ScopedDeferredCall();

  const void* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool has_callable() const { return callable_ != nullptr; }
  bool callable_is_inline() const { return callable_ == static_cast<const void*>(inline_); }

 private:
  friend void MoveConstructScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source);
  friend void MoveAssignScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source);
  friend void RunAndDestroyScopedDeferredCall(ScopedDeferredCall& holder);

  struct Ops {
    void (*run)(void* callable);
    // Moves an inline callable into `to` and destroys the source.
    void (*move_inline)(void* from, void* to);
    void (*destroy)(void* callable, bool is_inline);
  };
  template <typename C>
  static constexpr bool FitsInline() {
    return sizeof(C) <= kInlineSize && alignof(C) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<C>;
  }
  template <typename C>
  static constexpr Ops kOps = {
      [](void* c) { (*static_cast<C*>(c))(); },
      [](void* from, void* to) {
        if constexpr (FitsInline<C>()) {
          new (to) C(std::move(*static_cast<C*>(from)));
          static_cast<C*>(from)->~C();
        }
      },
      [](void* c, bool is_inline) {
        if (is_inline)
          static_cast<C*>(c)->~C();
        else
          delete static_cast<C*>(c);
      },
  };

  const void* data_ = nullptr;
  uint64_t size_ = 0;
  alignas(std::max_align_t) unsigned char inline_[kInlineSize];
  void* callable_ = nullptr;  // inline_ or the heap
  const Ops* ops_ = nullptr;
};

// Copies the values, takes over the source's callable; the source is left without one.
void MoveConstructScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source);
// Runs and destroys the target's callable first, then moves as above. Assigning a holder to itself
// changes nothing.
void MoveAssignScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source);
// Runs the callable once, if any, and destroys it.
void RunAndDestroyScopedDeferredCall(ScopedDeferredCall& holder);

// A fallible source of bytes (a cached blob, a file).
class GpuByteSource {
 public:
  virtual ~GpuByteSource() = default;
  virtual GpuErrorPtr GetSize(uint64_t* size) = 0;
  virtual GpuErrorPtr GetBytes(const void** bytes) = 0;
};

// Backtrace constants of CopySourceIntoByteBlock's two steps.
inline constexpr int32_t kPassByteSourceSize = 129;
inline constexpr int32_t kPassByteSourceBytes = 132;

// Fills `out` with a copy of the source's bytes in a block of its own (empty for size 0).
GpuErrorPtr CopySourceIntoByteBlock(GpuByteSource& source, ScopedDeferredCall& out);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_DEFERRED_CALL_H_
