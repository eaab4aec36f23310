// Binding native functions and methods to script functions.
//
//   SetDictionaryMethod<&Function>(exports, "name")        a module function
//   SetTemplateMethod<&Window::Method>(builder, "name")    a method of a script-constructible class
//   CreateMethodTemplate(isolate, &Image::Method, opts)    a method of an engine-wrappable class
//   WrapNativeCallbackAsFunction(isolate, callback, once)  a native callback handed to script
//
// The first two also take the function as a value (SetDictionaryMethod(exports, "name",
// &Function)), or any callable (SetDictionaryFunction<Sig>); those are kept by a holder that owns
// a counted callback state. Calls of any callable go through the state; a function or member
// function given as a value is called from the holder's own copy of its pointer, and the
// template-argument forms go straight to the function.
//
// A call from script finds its holder in the function template's data value, extracts the native
// parameters one by one (every one, even after an earlier one failed; each failure raises its
// argument error), and runs the callback only when all of them converted. Parameters of these
// types are supplied by the binding layer and take no script argument: v8::Isolate*,
// ScriptArguments*, ScriptErrorThrower. A std::optional<T> parameter is empty when its argument
// is absent or undefined.
#ifndef BRONTILE_RUNTIME_COMMON_FUNCTION_BINDING_H_
#define BRONTILE_RUNTIME_COMMON_FUNCTION_BINDING_H_

#include <v8.h>

#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/functional/callback.h"
#include "runtime/common/callback_holder.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {

// The TypeError text of a one-time function called a second time.
inline constexpr std::string_view kOneTimeCalledTwiceMessage =
    "One-time callback must not be called twice.";
static_assert(kOneTimeCalledTwiceMessage.size() == 43);

namespace internal {

template <typename T>
using ArgStorage = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
inline constexpr bool kIsWrappedObjectPointer =
    std::is_pointer_v<T> && std::is_base_of_v<WrappedObjectBase, std::remove_pointer_t<T>>;
// A script-constructible object is only ever the receiver of its class's methods.
template <typename... Args>
inline constexpr bool kNoWrappedObjectParameters = !(kIsWrappedObjectPointer<ArgStorage<Args>> || ...);

// Raises the destroyed-object TypeError when the call's holder is a destroyed wrapper.
bool CheckReceiverAlive(ScriptArguments* args);

// How one parameter of a function bound with flags (SetDictionaryMethod, SetTemplateMethod) is
// produced. `first` tells the first parameter, which takes the receiver when the flags say so.
template <typename T, typename Enable = void>
struct FunctionParameter {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, T* out) {
    if (first && (flags & FunctionCallbackHolder::kReceiverIsFirstArgument)) {
      if (!CheckReceiverAlive(args)) return false;
      if (!args->GetHolderAs(out)) {
        args->ThrowArgumentsConversionError();
        return false;
      }
      return true;
    }
    if (!args->GetNext(out)) {
      args->ThrowArgumentsConversionError();
      return false;
    }
    return true;
  }
};

template <typename T>
bool GetSuppliedParameter(ScriptArguments* args, int32_t flags, bool first) {
  if (first && (flags & FunctionCallbackHolder::kReceiverIsFirstArgument))
    return CheckReceiverAlive(args);
  return true;
}

template <>
struct FunctionParameter<v8::Isolate*> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, v8::Isolate** out) {
    *out = args->isolate();
    return GetSuppliedParameter<v8::Isolate*>(args, flags, first);
  }
};

template <>
struct FunctionParameter<ScriptArguments*> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, ScriptArguments** out) {
    *out = args;
    return GetSuppliedParameter<ScriptArguments*>(args, flags, first);
  }
};

template <>
struct FunctionParameter<ScriptErrorThrower> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, ScriptErrorThrower* out) {
    *out = ScriptErrorThrower(args->isolate());
    return GetSuppliedParameter<ScriptErrorThrower>(args, flags, first);
  }
};

template <typename T>
struct FunctionParameter<std::optional<T>> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, std::optional<T>* out) {
    if (args->is_property_call() || args->next() >= args->Length()) return true;
    if (args->At(args->next())->IsUndefined()) {
      args->Skip();
      return true;
    }
    T value{};
    if (!FunctionParameter<T>::Get(args, flags, first, &value)) return false;
    *out = std::move(value);
    return true;
  }
};

// The receiver of a method of a script-constructible class: the native object in the holder's
// internal field 0. The receiver check of the method's template guarantees its class.
template <typename T>
struct FunctionParameter<T*, std::enable_if_t<std::is_base_of_v<WrappedObjectBase, T>>> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, T** out) {
    DCHECK(first && (flags & FunctionCallbackHolder::kReceiverIsFirstArgument))
        << "a wrapped object parameter is only the receiver";
    // One read serves as the destroyed-receiver check and the unwrapping. The method's receiver
    // check guarantees an instance of the class, whose instance template has the one field.
    auto* base = static_cast<WrappedObjectBase*>(ReadReceiverPointer(args->GetHolder()));
    if (!base) {
      args->ThrowTypeError(kDestroyedObjectMessage);
      return false;
    }
    *out = static_cast<T*>(base);
    return true;
  }
};

// Extracts the parameters and runs `run` with them (inside a microtasks scope outside the browser
// process), setting a non-void result as the return value.
template <typename R, typename... Args, typename Run, size_t... I>
void InvokeWithParameters(ScriptArguments* args, int32_t flags, const Run& run,
                          std::index_sequence<I...>) {
  std::tuple<ArgStorage<Args>...> values;
  bool ok = true;
  if constexpr (sizeof...(Args) > 0) {
    // A braced list evaluates in order: every parameter is extracted, even after a failure.
    bool results[] = {FunctionParameter<ArgStorage<Args>>::Get(args, flags, I == 0,
                                                                &std::get<I>(values))...};
    for (bool result : results) ok = ok && result;
  }
  if (!ok) return;
  auto call = [&] {
    if constexpr (std::is_void_v<R>) {
      run(std::move(std::get<I>(values))...);
    } else {
      args->Return(run(std::move(std::get<I>(values))...));
    }
  };
  // The browser process skips its checkpoint here, so its scope would hold nothing.
  if (IsBrowserProcess()) {
    call();
    return;
  }
  MicrotaskCheckpointScope microtasks(args->isolate(),
                                      args->GetHolderCreationContext()->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/true);
  call();
}

template <typename R, typename... Args>
void FunctionCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  auto* holder = static_cast<FunctionCallbackHolder*>(ScriptCallbackHolder::FromData(info.Data()));
  auto* callback = static_cast<CallbackState<R(Args...)>*>(holder->callback());
  InvokeWithParameters<R, Args...>(
      &args, holder->flags(),
      [callback](auto&&... values) -> R {
        return callback->Run(std::forward<decltype(values)>(values)...);
      },
      std::index_sequence_for<Args...>{});
}

// Call handlers of a plain function or member function bound as a value: the holder keeps the
// pointer itself (SetDirectTarget), so the call does not go through the state.
template <typename R, typename... Args>
void FunctionPointerCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  auto* holder = static_cast<FunctionCallbackHolder*>(ScriptCallbackHolder::FromData(info.Data()));
  auto* function = holder->direct_target<R (*)(Args...)>();
  InvokeWithParameters<R, Args...>(
      &args, holder->flags(),
      [function](auto&&... values) -> R { return function(std::forward<decltype(values)>(values)...); },
      std::index_sequence_for<Args...>{});
}

template <typename Method, typename R, typename C, typename... Args>
void MethodPointerCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  auto* holder = static_cast<FunctionCallbackHolder*>(ScriptCallbackHolder::FromData(info.Data()));
  Method method = holder->direct_target<Method>();
  InvokeWithParameters<R, C*, Args...>(
      &args, holder->flags(),
      [method](C* self, auto&&... values) -> R {
        return (self->*method)(std::forward<decltype(values)>(values)...);
      },
      std::index_sequence_for<C*, Args...>{});
}

// Call handlers of functions and methods given as template arguments: no holder to read, no
// callback state to go through.
template <auto Function, typename R, typename... Args>
void StaticFunctionCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  InvokeWithParameters<R, Args...>(
      &args, 0,
      [](auto&&... values) -> R { return Function(std::forward<decltype(values)>(values)...); },
      std::index_sequence_for<Args...>{});
}

template <auto Method, typename R, typename C, typename... Args>
void StaticMethodCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  InvokeWithParameters<R, C*, Args...>(
      &args, FunctionCallbackHolder::kReceiverIsFirstArgument,
      [](C* self, auto&&... values) -> R {
        return (self->*Method)(std::forward<decltype(values)>(values)...);
      },
      std::index_sequence_for<C*, Args...>{});
}

template <auto Function, typename R, typename... Args>
v8::FunctionCallback StaticFunctionHandlerFor(R (*)(Args...)) {
  static_assert(kNoWrappedObjectParameters<Args...>);
  return &StaticFunctionCallHandler<Function, R, Args...>;
}
template <auto Method, typename R, typename C, typename... Args>
v8::FunctionCallback StaticMethodHandlerFor(R (C::*)(Args...)) {
  static_assert(kNoWrappedObjectParameters<Args...>);
  return &StaticMethodCallHandler<Method, R, C, Args...>;
}
template <auto Method, typename R, typename C, typename... Args>
v8::FunctionCallback StaticMethodHandlerFor(R (C::*)(Args...) const) {
  static_assert(kNoWrappedObjectParameters<Args...>);
  return &StaticMethodCallHandler<Method, R, C, Args...>;
}
template <typename R, typename C, typename... Args>
C* MethodClass(R (C::*)(Args...));
template <typename R, typename C, typename... Args>
C* MethodClass(R (C::*)(Args...) const);

// The receiver-checked method template of a script-constructible class, over `holder` (none for
// a method given as a template argument).
v8::Local<v8::FunctionTemplate> CreateReceiverCheckedTemplate(ObjectTemplateBuilder& builder,
                                                              v8::FunctionCallback handler,
                                                              FunctionCallbackHolder* holder);

// A function template over a new holder of `state` (whose reference it adopts).
v8::Local<v8::FunctionTemplate> CreateFunctionTemplate(v8::Isolate* isolate,
                                                       v8::FunctionCallback handler,
                                                       CallbackStateBase* state, int32_t flags,
                                                       v8::Local<v8::Signature> signature);
// A function template over `holder`, which the engine then owns through the holder's External.
v8::Local<v8::FunctionTemplate> CreateHolderTemplate(v8::Isolate* isolate,
                                                     v8::FunctionCallback handler,
                                                     FunctionCallbackHolder* holder,
                                                     v8::Local<v8::Signature> signature);

// Method parameters (CreateMethodTemplate): the receiver, then script arguments.
template <typename T>
bool GetMethodParameter(ScriptArguments* args, const InvokerOptions& options, int32_t index, T* out) {
  if (FunctionParameter<T>::Get(args, 0, false, out)) return true;
  // FunctionParameter raised the reader's generic error; name the parameter instead.
  ThrowArgumentIndexConversionError(*args, options, index);
  return false;
}
template <>
inline bool GetMethodParameter<v8::Isolate*>(ScriptArguments* args, const InvokerOptions&, int32_t,
                                             v8::Isolate** out) {
  *out = args->isolate();
  return true;
}
template <>
inline bool GetMethodParameter<ScriptArguments*>(ScriptArguments* args, const InvokerOptions&,
                                                 int32_t, ScriptArguments** out) {
  *out = args;
  return true;
}
template <>
inline bool GetMethodParameter<ScriptErrorThrower>(ScriptArguments* args, const InvokerOptions&,
                                                   int32_t, ScriptErrorThrower* out) {
  *out = ScriptErrorThrower(args->isolate());
  return true;
}

template <typename T>
bool GetMethodReceiver(ScriptArguments* args, const InvokerOptions& options, T** out) {
  v8::Local<v8::Value> value;
  if (options.receiver_is_first_argument) {
    value = args->GetHolder();
  } else if (!args->GetNext(&value)) {
    ThrowArgumentIndexConversionError(*args, options, 0);
    return false;
  }
  T* object = UnwrapScriptObjectAs<T>(args->isolate(), value);
  if (!object) {
    ThrowArgumentIndexConversionError(*args, options, 0);
    return false;
  }
  *out = object;
  return true;
}

template <typename R, typename T, typename... Args, size_t... I>
void InvokeMethodCallback(ScriptArguments* args, std::index_sequence<I...>) {
  auto* holder = static_cast<MethodCallbackHolder*>(ScriptCallbackHolder::FromData(args->GetData()));
  const InvokerOptions& options = holder->options();
  T* receiver = nullptr;
  std::tuple<ArgStorage<Args>...> values;
  bool ok = GetMethodReceiver<T>(args, options, &receiver);
  if constexpr (sizeof...(Args) > 0) {
    bool results[] = {GetMethodParameter<ArgStorage<Args>>(args, options, static_cast<int32_t>(I + 1),
                                                           &std::get<I>(values))...};
    for (bool result : results) ok = ok && result;
  }
  if (!ok) return;
  auto* callback = static_cast<CallbackState<R(T*, Args...)>*>(holder->callback());
  if constexpr (std::is_void_v<R>) {
    callback->Run(receiver, std::move(std::get<I>(values))...);
  } else {
    args->Return(callback->Run(receiver, std::move(std::get<I>(values))...));
  }
}

template <typename R, typename T, typename... Args>
void MethodCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  InvokeMethodCallback<R, T, Args...>(&args, std::index_sequence_for<Args...>{});
}

v8::Local<v8::FunctionTemplate> CreateMethodTemplateFor(v8::Isolate* isolate,
                                                        v8::FunctionCallback handler,
                                                        CallbackStateBase* state,
                                                        const InvokerOptions& options);

template <typename T>
struct MemberFunctionTraits;
template <typename R, typename C, typename... Args>
struct MemberFunctionTraits<R (C::*)(Args...)> {
  using Class = C;
  using Result = R;
};
template <typename R, typename C, typename... Args>
struct MemberFunctionTraits<R (C::*)(Args...) const> {
  using Class = C;
  using Result = R;
};

}  // namespace internal

// Stores name -> a new function bound to `function` on the dictionary's object. Returns the
// engine's success flag of the store. The function may be called with `new`.
template <typename R, typename... Args>
bool SetDictionaryMethod(ScriptDictionary& dictionary, std::string_view name, R (*function)(Args...)) {
  static_assert(internal::kNoWrappedObjectParameters<Args...>);
  v8::Isolate* isolate = dictionary.isolate();
  auto* holder = new FunctionCallbackHolder(
      isolate, CallbackStateRef::Adopt(CallbackState<R(Args...)>::Create(function)), 0);
  holder->SetDirectTarget(function);
  v8::Local<v8::FunctionTemplate> tmpl = internal::CreateHolderTemplate(
      isolate, &internal::FunctionPointerCallHandler<R, Args...>, holder, v8::Local<v8::Signature>());
  return dictionary.SetFunctionFromTemplate(name, tmpl);
}

// The same with the function as a template argument, SetDictionaryMethod<&Function>(exports,
// "name"): the call goes straight to the function, without a callback state in between. This is
// the form for module functions.
template <auto Function>
bool SetDictionaryMethod(ScriptDictionary& dictionary, std::string_view name) {
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(
      dictionary.isolate(), internal::StaticFunctionHandlerFor<Function>(Function));
  return dictionary.SetFunctionFromTemplate(name, tmpl);
}

// A function template, without receiver, over any callable with an explicit signature.
template <typename Sig, typename F>
v8::Local<v8::FunctionTemplate> CreateFunctionTemplateFor(v8::Isolate* isolate, F&& function) {
  return [&]<typename R, typename... Args>(R (*)(Args...)) {
    static_assert(internal::kNoWrappedObjectParameters<Args...>);
    auto* state = CallbackState<R(Args...)>::Create(std::forward<F>(function));
    return internal::CreateFunctionTemplate(isolate, &internal::FunctionCallHandler<R, Args...>, state, 0,
                                            v8::Local<v8::Signature>());
  }(static_cast<Sig*>(nullptr));
}

// The same for any callable with an explicit signature.
template <typename Sig, typename F>
bool SetDictionaryFunction(ScriptDictionary& dictionary, std::string_view name, F&& function) {
  return dictionary.SetFunctionFromTemplate(
      name, CreateFunctionTemplateFor<Sig>(dictionary.isolate(), std::forward<F>(function)));
}

// Adds a method of a script-constructible class (derived from WrappedObjectBase) to the
// prototype the builder fills. The builder must have been made over the class's constructor
// template: the method then refuses receivers of other classes with the engine's TypeError, and
// raises the destroyed-object TypeError on a wrapper whose native object is gone.
template <typename R, typename C, typename... Args>
ObjectTemplateBuilder& SetTemplateMethod(ObjectTemplateBuilder& builder, std::string_view name,
                                         R (C::*method)(Args...)) {
  static_assert(std::is_base_of_v<WrappedObjectBase, C>);
  static_assert(internal::kNoWrappedObjectParameters<Args...>);
  auto* state = CallbackState<R(C*, Args...)>::Create(
      [method](C* self, Args... args) -> R { return (self->*method)(std::forward<Args>(args)...); });
  auto* holder = new FunctionCallbackHolder(builder.isolate(), CallbackStateRef::Adopt(state),
                                            FunctionCallbackHolder::kReceiverIsFirstArgument);
  holder->SetDirectTarget(method);
  return builder.SetTemplateValue(
      name, internal::CreateReceiverCheckedTemplate(
                builder, &internal::MethodPointerCallHandler<R (C::*)(Args...), R, C, Args...>,
                holder));
}

// The same with the method as a template argument, SetTemplateMethod<&Window::Close>(builder,
// "close"): the call goes straight to the method. This is the form for class prototypes.
template <auto Method>
ObjectTemplateBuilder& SetTemplateMethod(ObjectTemplateBuilder& builder, std::string_view name) {
  using C = std::remove_pointer_t<decltype(internal::MethodClass(Method))>;
  static_assert(std::is_base_of_v<WrappedObjectBase, C>);
  return builder.SetTemplateValue(
      name, internal::CreateReceiverCheckedTemplate(
                builder, internal::StaticMethodHandlerFor<Method>(Method), nullptr));
}

// A method template of an engine-wrappable class T over a bound callback R(T*, Args...). The
// receiver is the holder (options.receiver_is_first_argument) or the first argument, unwrapped
// with T's wrapper-type record; calling the function with `new` raises the engine's error.
template <typename T, typename R, typename... Args>
v8::Local<v8::FunctionTemplate> CreateMethodTemplate(v8::Isolate* isolate,
                                                     std::function<R(T*, Args...)> callback,
                                                     InvokerOptions options) {
  static_assert(internal::kNoWrappedObjectParameters<Args...>);
  auto* state = CallbackState<R(T*, Args...)>::Create(std::move(callback));
  return internal::CreateMethodTemplateFor(isolate, &internal::MethodCallHandler<R, T, Args...>,
                                           state, options);
}

template <typename T, typename R, typename... Args>
v8::Local<v8::FunctionTemplate> CreateMethodTemplate(v8::Isolate* isolate,
                                                     base::RepeatingCallback<R(T*, Args...)> callback,
                                                     InvokerOptions options) {
  static_assert(internal::kNoWrappedObjectParameters<Args...>);
  auto* state = CallbackState<R(T*, Args...)>::Create(
      [callback = std::move(callback)](T* self, Args... args) -> R {
        return callback.Run(self, std::forward<Args>(args)...);
      });
  return internal::CreateMethodTemplateFor(isolate, &internal::MethodCallHandler<R, T, Args...>,
                                           state, options);
}

template <typename R, typename T, typename... Args>
v8::Local<v8::FunctionTemplate> CreateMethodTemplate(v8::Isolate* isolate, R (T::*method)(Args...),
                                                     InvokerOptions options) {
  return CreateMethodTemplate<T, R, Args...>(
      isolate,
      std::function<R(T*, Args...)>(
          [method](T* self, Args... args) -> R { return (self->*method)(std::forward<Args>(args)...); }),
      options);
}

template <typename R, typename T, typename... Args>
v8::Local<v8::FunctionTemplate> CreateMethodTemplate(v8::Isolate* isolate,
                                                     R (T::*method)(Args...) const,
                                                     InvokerOptions options) {
  return CreateMethodTemplate<T, R, Args...>(
      isolate,
      std::function<R(T*, Args...)>(
          [method](T* self, Args... args) -> R { return (self->*method)(std::forward<Args>(args)...); }),
      options);
}

// Turns a native callback into an anonymous script function. The callback receives the reader
// positioned at the first script argument. With `one_time` the function runs once: a second call
// raises a TypeError and the callback is already released. Returns an empty handle only when the
// engine cannot make the function.
using ScriptArgumentsCallback = base::RepeatingCallback<void(ScriptArguments*)>;
v8::Local<v8::Function> WrapNativeCallbackAsFunction(v8::Isolate* isolate,
                                                     ScriptArgumentsCallback callback, bool one_time);
// A one-time function over a callback that runs at most once.
v8::Local<v8::Function> WrapOnceCallbackAsFunction(v8::Isolate* isolate,
                                                   base::BoundCallback<void(ScriptArguments*)> once);
// A function of the current context over a callback that runs at most once: later calls do
// nothing and raise nothing. The callback (and what it holds) goes with the function.
v8::Local<v8::Function> OnceCallbackToScriptFunction(v8::Isolate* isolate,
                                                     base::BoundCallback<void(ScriptArguments*)> once);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_FUNCTION_BINDING_H_
