// How script calls reach the native methods of the window layer's classes (windows, their
// statics and the classes built on them).
//
//   SetWindowMethod<&WindowObject::Close>(builder, "close");       a method of the class
//   SetWindowGetter<&WindowObject::GetId>(builder, "id");          a read-only property
//   SetWindowStatic<&FindWindowById>(isolate, constructor, "findById");  a static of the class
//
// Every bound method has one of the call shapes below (checked when it is bound). A call reads its
// receiver, which must be a live instance of the class the method was bound for: a destroyed one
// raises the destroyed-object TypeError, any other value (another class's wrapper included) the
// standard argument error. Then each argument is read and converted in order; every one is read
// even after one failed, and the method runs only when all of them converted. Main thread only.
#ifndef BRONTILE_RUNTIME_API_WINDOW_CALL_H_
#define BRONTILE_RUNTIME_API_WINDOW_CALL_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "runtime/api/script_value_helpers.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/callback_holder.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/persistent_object_ref.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {

class ChildViewObject;

// The call shapes: what a method takes after its receiver and what it answers. A ScriptArguments*
// parameter lets the method read optional trailing arguments itself.
namespace window_call_shapes {
using S1 = void();
using S2 = bool();
using S3 = void(bool);
using S4 = void(WindowRect, ScriptArguments*);
using S5 = WindowRect();
using S6 = void(int32_t, int32_t, ScriptArguments*);
using S7 = std::vector<int32_t>();
using S8 = void(int32_t, int32_t);
using S9 = void(double, ScriptArguments*);
using S10 = void(std::string, ScriptArguments*);
using S11 = void(bool, ScriptArguments*);
using S12 = void(std::string);
using S13 = std::string();
using S14 = std::string(ScriptArguments*);
using S15 = void(double);
using S16 = double();
using S17 = void(std::vector<WindowRect>);
using S18 = void(v8::Isolate*, v8::Local<v8::Value>);
using S19 = void(ChildViewObject*);
using S20 = v8::Local<v8::Value>();
using S21 = void(engine::image::ImageValue, std::string);
using S22 = void(std::vector<PersistentObjectRef>);
using S23 = void(PersistentObjectRef);
using S24 = std::vector<v8::Local<v8::Value>>();
using S25 = v8::Local<v8::Value>(ScriptArguments*);
using S26 = bool(ScriptArguments*);
using S27 = bool(uint32_t, WindowMessageCallback);
using S28 = bool(uint32_t);
using S29 = void(uint32_t);
using S30 = bool(WindowRect);
using S31 = bool(std::string);
using S32 = void(ScriptDictionary);
using S33 = int32_t();
// The page window's options method: the options and the call's arguments, for its own errors.
using OptionsWithArguments = void(ScriptDictionary, ScriptArguments*);
// Statics take the isolate first and have no receiver.
using Static1 = v8::Local<v8::Value>(v8::Isolate*, int32_t);
using Static2 = v8::Local<v8::Value>(v8::Isolate*);
using All = std::tuple<S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15, S16, S17, S18,
                       S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31, S32, S33, OptionsWithArguments, Static1, Static2>;
}  // namespace window_call_shapes

template <typename Sig, typename Shapes = window_call_shapes::All>
inline constexpr bool kIsWindowCallShape = false;
template <typename Sig, typename... Shapes>
inline constexpr bool kIsWindowCallShape<Sig, std::tuple<Shapes...>> = (std::is_same_v<Sig, Shapes> || ...);

// The text of the Error raised when a window class is called without `new`.
inline constexpr std::string_view kConstructorWithoutNewMessage = "Must be called with 'new'";
static_assert(kConstructorWithoutNewMessage.size() == 25);

namespace internal {

// Reads one argument of a shape. On failure the standard argument error has been raised.
template <typename T>
struct WindowCallArgument {
  static bool Get(ScriptArguments* args, T* out) {
    if (args->GetNext(out)) return true;
    args->ThrowArgumentsConversionError();
    return false;
  }
};

template <>
struct WindowCallArgument<ScriptArguments*> {
  static bool Get(ScriptArguments* args, ScriptArguments** out) {
    *out = args;
    return true;
  }
};

template <>
struct WindowCallArgument<v8::Isolate*> {
  static bool Get(ScriptArguments* args, v8::Isolate** out) {
    *out = args->isolate();
    return true;
  }
};

// Takes the next argument as it is; false (insufficient) when none is left.
bool TakeNextArgument(ScriptArguments* args, v8::Local<v8::Value>* out);
bool ReadRectArgument(ScriptArguments* args, WindowRect* out);
bool ReadRectListArgument(ScriptArguments* args, std::vector<WindowRect>* out);
bool ReadObjectArgument(ScriptArguments* args, PersistentObjectRef* out);
bool ReadObjectListArgument(ScriptArguments* args, std::vector<PersistentObjectRef>* out);
bool ReadDictionaryArgument(ScriptArguments* args, ScriptDictionary* out);
bool ReadMessageCallbackArgument(ScriptArguments* args, WindowMessageCallback* out);
bool ReadImageArgument(ScriptArguments* args, engine::image::ImageValue* out);
// A live instance of a child-view class (child_view_object.h).
bool ReadChildViewArgument(ScriptArguments* args, ChildViewObject** out);

// A script value is taken as it is; a missing one reads as undefined.
template <>
struct WindowCallArgument<v8::Local<v8::Value>> {
  static bool Get(ScriptArguments* args, v8::Local<v8::Value>* out) {
    if (!TakeNextArgument(args, out)) *out = v8::Undefined(args->isolate());
    return true;
  }
};
template <>
struct WindowCallArgument<WindowRect> {
  static bool Get(ScriptArguments* args, WindowRect* out) { return ReadRectArgument(args, out); }
};
template <>
struct WindowCallArgument<std::vector<WindowRect>> {
  static bool Get(ScriptArguments* args, std::vector<WindowRect>* out) { return ReadRectListArgument(args, out); }
};
template <>
struct WindowCallArgument<PersistentObjectRef> {
  static bool Get(ScriptArguments* args, PersistentObjectRef* out) { return ReadObjectArgument(args, out); }
};
template <>
struct WindowCallArgument<std::vector<PersistentObjectRef>> {
  static bool Get(ScriptArguments* args, std::vector<PersistentObjectRef>* out) {
    return ReadObjectListArgument(args, out);
  }
};
template <>
struct WindowCallArgument<ScriptDictionary> {
  static bool Get(ScriptArguments* args, ScriptDictionary* out) { return ReadDictionaryArgument(args, out); }
};
template <>
struct WindowCallArgument<ChildViewObject*> {
  static bool Get(ScriptArguments* args, ChildViewObject** out) { return ReadChildViewArgument(args, out); }
};
template <>
struct WindowCallArgument<engine::image::ImageValue> {
  static bool Get(ScriptArguments* args, engine::image::ImageValue* out) { return ReadImageArgument(args, out); }
};
template <>
struct WindowCallArgument<WindowMessageCallback> {
  static bool Get(ScriptArguments* args, WindowMessageCallback* out) {
    return ReadMessageCallbackArgument(args, out);
  }
};

// Storage for a parameter before the call; a ScriptDictionary has no empty state of its own.
template <typename T>
struct WindowCallSlot {
  T value{};
};
template <>
struct WindowCallSlot<ScriptDictionary> {
  ScriptDictionary value{nullptr, v8::Local<v8::Object>()};
};

// Results.
template <typename R>
inline void ReturnWindowCallResult(ScriptArguments* args, R&& value) {
  using T = std::decay_t<R>;
  v8::Isolate* isolate = args->isolate();
  if constexpr (std::is_same_v<T, WindowRect>) {
    args->Return(WindowRectToScript(isolate, value));
  } else if constexpr (std::is_same_v<T, std::vector<v8::Local<v8::Value>>>) {
    args->Return(ValueVectorToScriptArray(isolate, value));
  } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
    std::vector<v8::Local<v8::Value>> numbers;
    numbers.reserve(value.size());
    for (int32_t number : value) numbers.push_back(v8::Integer::New(isolate, number));
    args->Return(ValueVectorToScriptArray(isolate, numbers));
  } else if constexpr (std::is_same_v<T, v8::Local<v8::Value>>) {
    args->Return(value);
  } else if constexpr (std::is_same_v<T, double>) {
    args->Return(v8::Number::New(isolate, value));
  } else {
    args->Return(value);
  }
}

// The record behind one bound function: the class of its receivers (empty for a static) and the
// class's name for error texts.
class WindowCallHolder final : public ScriptCallbackHolder {
 public:
  WindowCallHolder(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> receiver_class,
                   const char* receiver_type_name)
      : ScriptCallbackHolder(isolate), receiver_type_name_(receiver_type_name) {
    if (!receiver_class.IsEmpty()) receiver_class_.Reset(isolate, receiver_class);
  }
  bool receiver_is_this() const { return !receiver_class_.IsEmpty(); }
  v8::Local<v8::FunctionTemplate> receiver_class(v8::Isolate* isolate) const { return receiver_class_.Get(isolate); }
  const char* receiver_type_name() const { return receiver_type_name_; }

 private:
  ~WindowCallHolder() override = default;
  const char* receiver_type_name_;
  v8::Global<v8::FunctionTemplate> receiver_class_;
};


// The call's receiver: a live instance of the holder's class. The class comes first: a wrapper of
// another class holds a native object of another type in the same field. A receiver that is not an
// instance raises the destroyed-object TypeError when it is an object without a live native one (a
// plain object), and the standard argument error otherwise; an instance whose native object is
// gone raises the TypeError. Null after an error.
WrappedObjectBase* RejectWindowReceiver(ScriptArguments* args, const WindowCallHolder& holder,
                                        v8::Local<v8::Value> receiver);

inline WrappedObjectBase* GetWindowReceiver(ScriptArguments* args, const WindowCallHolder& holder) {
  v8::Local<v8::Value> receiver;
  if (holder.receiver_is_this()) {
    receiver = args->GetThis();
  } else if (!TakeNextArgument(args, &receiver)) {
    args->ThrowArgumentsConversionError();
    return nullptr;
  }
  if (!holder.receiver_class(args->isolate())->HasInstance(receiver))
    return RejectWindowReceiver(args, holder, receiver);
  // An instance of the class: a plain API object with the one internal field.
  auto* object = static_cast<WrappedObjectBase*>(ReadReceiverPointer(receiver.As<v8::Object>()));
  if (!object) args->ThrowTypeError(kDestroyedObjectMessage);
  return object;
}

// Reads the receiver (unless C is void: a static) and the arguments, then runs `Target::Run` with
// them and sets its result. `Target` is the bound method or function itself, so the call goes
// straight to it.
template <typename Target, typename C, typename R, typename... Args, size_t... I>
void RunWindowCall(ScriptArguments* args, std::index_sequence<I...>) {
  v8::Local<v8::Value> data = args->GetData();
  CHECK(!data.IsEmpty() && data->IsExternal()) << "a window method without its holder";
  auto* holder = static_cast<WindowCallHolder*>(ReadExternalPointer(data));
  C* receiver = nullptr;
  bool ok = true;
  if constexpr (!std::is_void_v<C>) {
    receiver = static_cast<C*>(GetWindowReceiver(args, *holder));
    if (!receiver) return;
  }
  std::tuple<WindowCallSlot<std::decay_t<Args>>...> values;
  if constexpr (sizeof...(Args) > 0) {
    // A braced list runs in order: every argument is read, even after a failure.
    bool results[] = {WindowCallArgument<std::decay_t<Args>>::Get(args, &std::get<I>(values).value)...};
    for (bool result : results) ok = ok && result;
  }
  if (!ok) return;
  auto call = [&] {
    if constexpr (std::is_void_v<R>)
      Target::Run(receiver, std::move(std::get<I>(values).value)...);
    else
      ReturnWindowCallResult(args, Target::Run(receiver, std::move(std::get<I>(values).value)...));
  };
  // The browser process runs its microtasks itself; elsewhere the call is a microtasks scope.
  if (IsBrowserProcess()) {
    call();
    return;
  }
  MicrotaskCheckpointScope microtasks(args->isolate(), args->GetHolderCreationContext()->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/true);
  call();
}

template <auto Method>
struct MethodTarget {
  template <typename C, typename... Values>
  static decltype(auto) Run(C* receiver, Values&&... values) {
    return (receiver->*Method)(std::forward<Values>(values)...);
  }
};

template <auto Function>
struct FunctionTarget {
  template <typename... Values>
  static decltype(auto) Run(void*, Values&&... values) {
    return Function(std::forward<Values>(values)...);
  }
};

template <typename Target, typename C, typename R, typename... Args>
void WindowCallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  RunWindowCall<Target, C, R, Args...>(&args, std::index_sequence_for<Args...>{});
}

template <typename Target, typename C, typename R>
void WindowGetterHandler(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  RunWindowCall<Target, C, R>(&args, std::index_sequence<>{});
}

v8::Local<v8::FunctionTemplate> CreateWindowCallTemplate(v8::Isolate* isolate, v8::FunctionCallback handler,
                                                         v8::Local<v8::FunctionTemplate> receiver_class,
                                                         const char* receiver_type_name);
v8::Local<v8::External> CreateWindowGetterData(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> receiver_class,
                                               const char* receiver_type_name);

}  // namespace internal

// Adds a method of class C to the prototype the builder fills; the builder must be made over C's
// constructor template, and C names its class in `static constexpr char kClassName[]`.
template <auto Method>
ObjectTemplateBuilder& SetWindowMethod(ObjectTemplateBuilder& builder, std::string_view name) {
  return [&]<typename R, typename C, typename... Args>(R (C::*)(Args...)) -> ObjectTemplateBuilder& {
    static_assert(kIsWindowCallShape<R(Args...)>, "a window method must have one of the call shapes");
    static_assert(std::is_base_of_v<WrappedObjectBase, C>);
    CHECK(!builder.constructor().IsEmpty()) << "window methods need their class's constructor template";
    return builder.SetTemplateValue(
        name, internal::CreateWindowCallTemplate(
                  builder.isolate(), &internal::WindowCallHandler<internal::MethodTarget<Method>, C, R, Args...>,
                  builder.constructor(), C::kClassName));
  }(Method);
}

// Adds a read-only property of class C whose value the method answers (a shape without
// arguments).
template <auto Method>
ObjectTemplateBuilder& SetWindowGetter(ObjectTemplateBuilder& builder, std::string_view name) {
  return [&]<typename R, typename C>(R (C::*)()) -> ObjectTemplateBuilder& {
    static_assert(kIsWindowCallShape<R()>, "a window property must have one of the call shapes");
    static_assert(!std::is_void_v<R>);
    CHECK(!builder.constructor().IsEmpty()) << "window properties need their class's constructor template";
    return builder.SetTemplateNativeGetter(
        name, &internal::WindowGetterHandler<internal::MethodTarget<Method>, C, R>,
        internal::CreateWindowGetterData(builder.isolate(), builder.constructor(), C::kClassName));
  }(Method);
}

// Puts a static function on a class's constructor function. A failure to store it is a broken
// invariant.
template <auto Function>
void SetWindowStatic(v8::Isolate* isolate, v8::Local<v8::Function> constructor, std::string_view name) {
  [&]<typename R, typename... Args>(R (*)(Args...)) {
    static_assert(kIsWindowCallShape<R(Args...)>, "a window static must have one of the call shapes");
    v8::Local<v8::FunctionTemplate> tmpl = internal::CreateWindowCallTemplate(
        isolate, &internal::WindowCallHandler<internal::FunctionTarget<Function>, void, R, Args...>,
        v8::Local<v8::FunctionTemplate>(), nullptr);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Function> function = tmpl->GetFunction(context).ToLocalChecked();
    CHECK(constructor->Set(context, StringToScriptSymbol(isolate, name), function).FromMaybe(false))
        << "cannot add the static " << name;
  }(Function);
}

// The constructor call handler of a window class: refuses calls without `new`, runs `Construct`
// with the call's arguments and passes on what it threw. A construction that produced no object
// raises the standard argument error.
using WindowConstructor = WrappedObjectBase* (*)(ScriptArguments* args);
void DispatchWindowConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, WindowConstructor construct);

template <WindowConstructor Construct>
void WindowConstructorHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  DispatchWindowConstructor(info, Construct);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_WINDOW_CALL_H_
