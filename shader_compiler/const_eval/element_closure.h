/*
 * Holds one copyable callable of a given signature in a fixed-size object, without virtual
 * functions. The constructor builds the callable in `storage_`, or stores a pointer to a heap copy
 * there, and picks the matching static table. Calls, copies and destruction go through `ops_`; a
 * null `ops_` means the object is empty and `storage_` holds nothing.
 */
#ifndef SHADER_COMPILER_CONST_EVAL_ELEMENT_CLOSURE_H_
#define SHADER_COMPILER_CONST_EVAL_ELEMENT_CLOSURE_H_

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace shc {

template <typename Signature>
class SmallFunction;

// A copyable, type-erased callable with room for three pointers inline: callables whose captures
// fit are stored in place, larger ones on the heap.
template <typename R, typename... Args>
class SmallFunction<R(Args...)> {
 public:
  static constexpr size_t kInlineSize = 3 * sizeof(void*);

  SmallFunction() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, SmallFunction>)
  SmallFunction(F&& f) {  // NOLINT: implicit like the standard function wrapper
    using Fn = std::decay_t<F>;
    if constexpr (FitsInline<Fn>()) {
      new (storage_) Fn(std::forward<F>(f));
      ops_ = &InlineOps<Fn>::kOps;
    } else {
      *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
      ops_ = &HeapOps<Fn>::kOps;
    }
  }
  SmallFunction(const SmallFunction& other) : ops_(other.ops_) {
    // An inline callable is copy-constructed in place and a heap one gets its own allocation, so
    // two functions do not share a callable.
    if (ops_) ops_->copy(storage_, other.storage_);
  }
  SmallFunction& operator=(const SmallFunction& other) {
    if (this != &other) {
      // The old callable must be destroyed before its bytes are reused; the check above keeps
      // self-assignment from destroying its own source.
      Reset();
      ops_ = other.ops_;
      if (ops_) ops_->copy(storage_, other.storage_);
    }
    return *this;
  }
  ~SmallFunction() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  // Whether the callable lives on the heap.
  bool IsHeapAllocated() const { return ops_ && ops_->heap; }

  // There is no empty check, so the caller must know that a callable is held.
  R operator()(Args... args) const { return ops_->call(storage_, std::forward<Args>(args)...); }

 private:
  struct Ops {
    R (*call)(const void* storage, Args... args);
    void (*copy)(void* to, const void* from);
    void (*destroy)(void* storage);
    bool heap;
  };
  template <typename Fn>
  static constexpr bool FitsInline() {
    // With 8-byte pointers this allows 24 bytes: three captured pointers stay inline, a fourth
    // moves the callable to the heap. A copy constructor that may throw does so too.
    return sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(void*) && std::is_nothrow_copy_constructible_v<Fn>;
  }
  template <typename Fn>
  struct InlineOps {
    static R Call(const void* storage, Args... args) {
      return (*static_cast<const Fn*>(storage))(std::forward<Args>(args)...);
    }
    static void Copy(void* to, const void* from) { new (to) Fn(*static_cast<const Fn*>(from)); }
    static void Destroy(void* storage) { static_cast<Fn*>(storage)->~Fn(); }
    static constexpr Ops kOps{&Call, &Copy, &Destroy, false};
  };
  template <typename Fn>
  struct HeapOps {
    static R Call(const void* storage, Args... args) {
      return (**static_cast<Fn* const*>(storage))(std::forward<Args>(args)...);
    }
    static void Copy(void* to, const void* from) { *static_cast<Fn**>(to) = new Fn(**static_cast<Fn* const*>(from)); }
    static void Destroy(void* storage) { delete *static_cast<Fn**>(storage); }
    static constexpr Ops kOps{&Call, &Copy, &Destroy, true};
  };

  void Reset() {
    if (ops_) ops_->destroy(storage_);
    // Clearing the table marks the object empty, so a later Reset does not destroy twice.
    ops_ = nullptr;
  }

  alignas(void*) mutable unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_ELEMENT_CLOSURE_H_
