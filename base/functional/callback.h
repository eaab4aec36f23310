// Bound callbacks.
//
//   BoundCallback<R(Args...)>      one-shot and move-only: Run() consumes it (std::move(cb).Run(...)).
//   RepeatingCallback<R(Args...)>  copyable, runs any number of times; converts to a BoundCallback.
//   OnceClosure / RepeatingClosure the void() forms.
//
//   BindOnce(&Page::OnLoaded, weak_page, 7)   member function with a receiver and leading arguments
//   BindRepeating([](int a, int b) { ... }, 1)  lambda (not generic) or function pointer
//
// Both share a reference-counted bind state holding the functor and the bound arguments. A receiver
// may be a raw pointer, a std::shared_ptr or a WeakReference; with a WeakReference the call is
// dropped when the receiver is gone (such callbacks must return void). BindOnce moves its bound
// arguments into the call, so they may be move-only; BindRepeating passes them as lvalues.
#ifndef BRONTILE_BASE_FUNCTIONAL_CALLBACK_H_
#define BRONTILE_BASE_FUNCTIONAL_CALLBACK_H_

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "base/memory/weak_reference.h"

namespace base {

template <typename Signature>
class BoundCallback;
template <typename Signature>
class RepeatingCallback;

namespace internal {

template <typename... T>
struct TypeList {};

template <size_t N, typename List>
struct DropTypes;
template <typename... Ts>
struct DropTypes<0, TypeList<Ts...>> {
  using type = TypeList<Ts...>;
};
template <size_t N, typename T, typename... Ts>
  requires(N > 0)
struct DropTypes<N, TypeList<T, Ts...>> : DropTypes<N - 1, TypeList<Ts...>> {};

template <typename R, typename List>
struct MakeSignature;
template <typename R, typename... A>
struct MakeSignature<R, TypeList<A...>> {
  using type = R(A...);
};

// The return type and parameter list of what can be bound. For member functions the receiver is
// the first parameter.
template <typename F, typename = void>
struct FunctorTraits;
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
  using Return = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};
template <typename R, typename... A>
struct FunctorTraits<R(A...)> : FunctorTraits<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> {
  using Return = R;
  using Params = TypeList<C*, A...>;
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> {
  using Return = R;
  using Params = TypeList<const C*, A...>;
  static constexpr bool kIsMethod = true;
};
template <typename Sig>
struct LambdaTraits;
template <typename R, typename C, typename... A>
struct LambdaTraits<R (C::*)(A...) const> {
  using Return = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};
template <typename R, typename C, typename... A>
struct LambdaTraits<R (C::*)(A...)> : LambdaTraits<R (C::*)(A...) const> {};
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>> : LambdaTraits<decltype(&F::operator())> {};
template <typename R, typename... A>
struct FunctorTraits<BoundCallback<R(A...)>> : FunctorTraits<R (*)(A...)> {};
template <typename R, typename... A>
struct FunctorTraits<RepeatingCallback<R(A...)>> : FunctorTraits<R (*)(A...)> {};

template <typename T>
struct IsWeakReference : std::false_type {};
template <typename T>
struct IsWeakReference<WeakReference<T>> : std::true_type {};

template <typename T>
struct IsBoundCallback : std::false_type {};
template <typename S>
struct IsBoundCallback<BoundCallback<S>> : std::true_type {};

template <typename T>
struct IsRepeatingCallback : std::false_type {};
template <typename S>
struct IsRepeatingCallback<RepeatingCallback<S>> : std::true_type {};

class BindStateBase {
 public:
  virtual ~BindStateBase() = default;
  // True when running would do nothing (a weak receiver is gone).
  virtual bool IsCancelled() const = 0;
};

template <typename Signature>
class BindState;
template <typename R, typename... A>
class BindState<R(A...)> : public BindStateBase {
 public:
  // Runs the last time: bound arguments may be moved into the call.
  virtual R RunOnce(A... args) = 0;
  // Runs keeping the bound arguments (only states made by BindRepeating).
  virtual R RunRepeating(A... args) = 0;
};

template <typename F, typename Receiver, typename... Rest>
decltype(auto) InvokeWithReceiver(F&& f, Receiver&& receiver, Rest&&... rest) {
  if constexpr (IsWeakReference<std::decay_t<Receiver>>::value)
    return std::invoke(std::forward<F>(f), receiver.get(), std::forward<Rest>(rest)...);
  else
    return std::invoke(std::forward<F>(f), std::forward<Receiver>(receiver), std::forward<Rest>(rest)...);
}

template <typename F, typename... Args>
decltype(auto) InvokeFunctor(F&& f, Args&&... args) {
  using Functor = std::decay_t<F>;
  if constexpr (IsBoundCallback<Functor>::value)
    return std::move(f).Run(std::forward<Args>(args)...);
  else if constexpr (std::is_member_function_pointer_v<Functor>)
    return InvokeWithReceiver(std::forward<F>(f), std::forward<Args>(args)...);
  else if constexpr (IsRepeatingCallback<Functor>::value)
    return f.Run(std::forward<Args>(args)...);
  else
    return std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
}

template <bool kRepeating, typename Signature, typename Functor, typename... Bound>
class BindStateImpl;
template <bool kRepeating, typename R, typename... A, typename Functor, typename... Bound>
class BindStateImpl<kRepeating, R(A...), Functor, Bound...> final : public BindState<R(A...)> {
 public:
  template <typename F, typename... B>
  explicit BindStateImpl(F&& f, B&&... bound) : functor_(std::forward<F>(f)), bound_(std::forward<B>(bound)...) {}

  bool IsCancelled() const override {
    if constexpr (kHasWeakReceiver)
      return std::get<0>(bound_).get() == nullptr;
    else
      return false;
  }
  R RunOnce(A... args) override {
    return std::apply(
        [&](auto&&... bound) -> R {
          return static_cast<R>(InvokeFunctor(std::move(functor_), std::move(bound)..., std::forward<A>(args)...));
        },
        std::move(bound_));
  }
  R RunRepeating(A... args) override {
    if constexpr (kRepeating) {
      return std::apply(
          [&](auto&... bound) -> R {
            return static_cast<R>(InvokeFunctor(functor_, bound..., std::forward<A>(args)...));
          },
          bound_);
    } else {
      ((void)args, ...);
      NOTREACHED();
      std::abort();
    }
  }

 private:
  static constexpr bool kHasWeakReceiver = [] {
    if constexpr (sizeof...(Bound) > 0 && std::is_member_function_pointer_v<Functor>)
      return IsWeakReference<std::tuple_element_t<0, std::tuple<Bound...>>>::value;
    else
      return false;
  }();
  static_assert(!kHasWeakReceiver || std::is_void_v<R>, "a callback with a weak receiver must return void");

  Functor functor_;
  std::tuple<Bound...> bound_;
};

template <typename F, typename... Bound>
struct BindTraits {
  using Functor = std::decay_t<F>;
  using Traits = FunctorTraits<std::remove_pointer_t<Functor>>;
  using Unbound = typename DropTypes<sizeof...(Bound), typename Traits::Params>::type;
  using Signature = typename MakeSignature<typename Traits::Return, Unbound>::type;
};

}  // namespace internal

template <typename R, typename... A>
class BoundCallback<R(A...)> {
 public:
  using ResultType = R;
  BoundCallback() = default;
  BoundCallback(std::nullptr_t) {}
  BoundCallback(BoundCallback&&) noexcept = default;
  BoundCallback& operator=(BoundCallback&&) noexcept = default;
  BoundCallback(const BoundCallback&) = delete;
  BoundCallback& operator=(const BoundCallback&) = delete;
  // A repeating callback converts; the result shares its bind state and leaves it intact.
  BoundCallback(RepeatingCallback<R(A...)> other)
      : state_(std::move(other.state_)), repeating_(true) {}

  explicit BoundCallback(std::shared_ptr<internal::BindState<R(A...)>> state, bool repeating = false)
      : state_(std::move(state)), repeating_(repeating) {}

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() { state_.reset(); }
  // True when running would do nothing because a weak receiver is gone (or it is null).
  bool IsCancelled() const { return !state_ || state_->IsCancelled(); }
  bool MaybeValid() const { return !IsCancelled(); }

  // Runs once and leaves this callback null. Running a null callback is a programming error.
  R Run(A... args) && {
    CHECK(state_) << "running a null callback";
    std::shared_ptr<internal::BindState<R(A...)>> state = std::move(state_);
    if (state->IsCancelled()) {
      if constexpr (std::is_void_v<R>) return;
      else return R();
    }
    if (repeating_) return state->RunRepeating(std::forward<A>(args)...);
    return state->RunOnce(std::forward<A>(args)...);
  }

 private:
  std::shared_ptr<internal::BindState<R(A...)>> state_;
  bool repeating_ = false;
};

template <typename R, typename... A>
class RepeatingCallback<R(A...)> {
 public:
  using ResultType = R;
  RepeatingCallback() = default;
  RepeatingCallback(std::nullptr_t) {}
  explicit RepeatingCallback(std::shared_ptr<internal::BindState<R(A...)>> state) : state_(std::move(state)) {}

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() { state_.reset(); }
  bool IsCancelled() const { return !state_ || state_->IsCancelled(); }
  bool MaybeValid() const { return !IsCancelled(); }

  R Run(A... args) const {
    CHECK(state_) << "running a null callback";
    // Keep the state alive even if running resets this callback.
    std::shared_ptr<internal::BindState<R(A...)>> state = state_;
    if (state->IsCancelled()) {
      if constexpr (std::is_void_v<R>) return;
      else return R();
    }
    return state->RunRepeating(std::forward<A>(args)...);
  }
  // Two callbacks are equal when they share one bind state.
  bool operator==(const RepeatingCallback& other) const { return state_ == other.state_; }

 private:
  friend class BoundCallback<R(A...)>;
  std::shared_ptr<internal::BindState<R(A...)>> state_;
};

using OnceClosure = BoundCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;

template <typename F, typename... Bound>
auto BindOnce(F&& functor, Bound&&... bound) {
  using Traits = internal::BindTraits<F, Bound...>;
  using Signature = typename Traits::Signature;
  using State = internal::BindStateImpl<false, Signature, typename Traits::Functor, std::decay_t<Bound>...>;
  return BoundCallback<Signature>(std::make_shared<State>(std::forward<F>(functor), std::forward<Bound>(bound)...));
}

template <typename F, typename... Bound>
auto BindRepeating(F&& functor, Bound&&... bound) {
  static_assert(!internal::IsBoundCallback<std::decay_t<F>>::value, "a one-shot callback cannot repeat");
  using Traits = internal::BindTraits<F, Bound...>;
  using Signature = typename Traits::Signature;
  using State = internal::BindStateImpl<true, Signature, typename Traits::Functor, std::decay_t<Bound>...>;
  return RepeatingCallback<Signature>(
      std::make_shared<State>(std::forward<F>(functor), std::forward<Bound>(bound)...));
}

// A callback that does nothing.
inline RepeatingClosure DoNothing() {
  return BindRepeating([] {});
}

}  // namespace base

#endif  // BRONTILE_BASE_FUNCTIONAL_CALLBACK_H_
