// SmallFunction: a type-erased callable with three pointers of inline room, shared by the shader
// compiler and the 2-D graphics GPU back end.
#ifndef BRONTILE_BASE_FUNCTIONAL_SMALL_FUNCTION_H_
#define BRONTILE_BASE_FUNCTIONAL_SMALL_FUNCTION_H_

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <typename Signature>
class SmallFunction;

// The identity of a callable's type, as SmallFunction::TargetType reports it.
using CallableTypeId = const void*;
template <typename Fn>
CallableTypeId CallableTypeOf() {
  static const char tag = 0;
  return &tag;
}

// A copyable, movable, type-erased callable with room for three pointers inline: callables whose
// captures fit are stored in place, larger ones on the heap. Moving or swapping never allocates:
// an inline callable is relocated into the other buffer, a heap one changes owner by pointer.
template <typename R, typename... Args>
class SmallFunction<R(Args...)> {
 public:
  static constexpr size_t kInlineSize = 3 * sizeof(void*);

  SmallFunction() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, SmallFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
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
    if (ops_) ops_->copy(storage_, other.storage_);
  }
  SmallFunction(SmallFunction&& other) noexcept : ops_(other.ops_) {
    if (ops_) ops_->relocate(storage_, other.storage_);
    other.ops_ = nullptr;
  }
  SmallFunction& operator=(const SmallFunction& other) {
    if (this != &other) {
      Reset();
      ops_ = other.ops_;
      if (ops_) ops_->copy(storage_, other.storage_);
    }
    return *this;
  }
  SmallFunction& operator=(SmallFunction&& other) noexcept {
    if (this != &other) {
      Reset();
      ops_ = other.ops_;
      if (ops_) ops_->relocate(storage_, other.storage_);
      other.ops_ = nullptr;
    }
    return *this;
  }
  ~SmallFunction() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  // Whether the callable lives on the heap.
  bool IsHeapAllocated() const { return ops_ && ops_->heap; }

  R operator()(Args... args) const { return ops_->call(storage_, std::forward<Args>(args)...); }

  // The type identity of the held callable (null when empty).
  CallableTypeId TargetType() const { return ops_ ? ops_->type() : nullptr; }
  // The held callable when it is an `Fn`, else null.
  template <typename Fn>
  const Fn* Target() const {
    if (TargetType() != CallableTypeOf<Fn>()) return nullptr;
    return static_cast<const Fn*>(ops_->target(storage_));
  }

  // Exchanges the contents of two callables without allocating.
  void Swap(SmallFunction& other) noexcept {
    if (this == &other) return;
    alignas(void*) unsigned char temporary[kInlineSize];
    if (ops_) ops_->relocate(temporary, storage_);
    if (other.ops_) other.ops_->relocate(storage_, other.storage_);
    if (ops_) ops_->relocate(other.storage_, temporary);
    std::swap(ops_, other.ops_);
  }

 private:
  struct Ops {
    R (*call)(const void* storage, Args... args);
    void (*copy)(void* to, const void* from);
    // Moves the callable to `to`, leaving `from` without one.
    void (*relocate)(void* to, void* from);
    void (*destroy)(void* storage);
    const void* (*target)(const void* storage);
    CallableTypeId (*type)();
    bool heap;
  };
  template <typename Fn>
  static constexpr bool FitsInline() {
    return sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(void*) && std::is_nothrow_copy_constructible_v<Fn>;
  }
  template <typename Fn>
  struct InlineOps {
    static R Call(const void* storage, Args... args) {
      return (*static_cast<const Fn*>(storage))(std::forward<Args>(args)...);
    }
    static void Copy(void* to, const void* from) { new (to) Fn(*static_cast<const Fn*>(from)); }
    static void Relocate(void* to, void* from) {
      Fn* source = static_cast<Fn*>(from);
      if constexpr (std::is_nothrow_move_constructible_v<Fn>) {
        new (to) Fn(std::move(*source));
      } else {
        new (to) Fn(*source);
      }
      source->~Fn();
    }
    static void Destroy(void* storage) { static_cast<Fn*>(storage)->~Fn(); }
    static const void* Target(const void* storage) { return storage; }
    static constexpr Ops kOps{&Call, &Copy, &Relocate, &Destroy, &Target, &CallableTypeOf<Fn>, false};
  };
  template <typename Fn>
  struct HeapOps {
    static R Call(const void* storage, Args... args) {
      return (**static_cast<Fn* const*>(storage))(std::forward<Args>(args)...);
    }
    static void Copy(void* to, const void* from) { *static_cast<Fn**>(to) = new Fn(**static_cast<Fn* const*>(from)); }
    static void Relocate(void* to, void* from) { std::memcpy(to, from, sizeof(Fn*)); }
    static void Destroy(void* storage) { delete *static_cast<Fn**>(storage); }
    static const void* Target(const void* storage) { return *static_cast<Fn* const*>(storage); }
    static constexpr Ops kOps{&Call, &Copy, &Relocate, &Destroy, &Target, &CallableTypeOf<Fn>, true};
  };

  void Reset() {
    if (ops_) ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(void*) mutable unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

// Exchanges the contents of two callables.
template <typename Signature>
void SwapCallables(SmallFunction<Signature>& a, SmallFunction<Signature>& b) noexcept {
  a.Swap(b);
}

// Exchanges a callable member for another for a scope and puts the saved one back at its end.
// Scopes nest like the loops that open them.
template <typename Signature>
class ScopedCallableOverride {
 public:
  ScopedCallableOverride(SmallFunction<Signature>& member, SmallFunction<Signature> callable)
      : member_(member), saved_(std::move(callable)) {
    SwapCallables(member_, saved_);
  }
  ~ScopedCallableOverride() { SwapCallables(member_, saved_); }
  ScopedCallableOverride(const ScopedCallableOverride&) = delete;
  ScopedCallableOverride& operator=(const ScopedCallableOverride&) = delete;

 private:
  SmallFunction<Signature>& member_;
  SmallFunction<Signature> saved_;
};

}  // namespace base

#endif  // BRONTILE_BASE_FUNCTIONAL_SMALL_FUNCTION_H_
