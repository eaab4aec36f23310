// The reader of one native call's arguments. It lives on the native stack for one call, takes the
// script arguments one by one, converts them and raises the binding layer's standard argument
// errors.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_ARGUMENTS_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_ARGUMENTS_H_

#include <v8.h>

#include <cstdint>
#include <string_view>

#include "runtime/common/script_converter.h"

namespace runtime {

class ScriptArguments {
 public:
  explicit ScriptArguments(const v8::FunctionCallbackInfo<v8::Value>& info)
      : isolate_(info.GetIsolate()), function_info_(&info), is_property_call_(false) {}
  explicit ScriptArguments(const v8::PropertyCallbackInfo<v8::Value>& info)
      : isolate_(info.GetIsolate()), property_info_(&info), is_property_call_(true) {}
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;

  v8::Isolate* isolate() const { return isolate_; }
  bool is_property_call() const { return is_property_call_; }
  bool insufficient_arguments() const { return insufficient_arguments_; }
  int32_t next() const { return next_; }

  // The receiver of the call (the engine's holder).
  v8::Local<v8::Object> GetHolder() const {
    return is_property_call_ ? property_info_->Holder() : function_info_->Holder();
  }
  // The call's `this`: for an accessor found on a prototype, the object it was read from (the
  // holder is then the prototype).
  v8::Local<v8::Value> GetThis() const {
    return is_property_call_ ? v8::Local<v8::Value>(property_info_->This())
                             : v8::Local<v8::Value>(function_info_->This());
  }
  // The data value the function template or accessor was made with.
  v8::Local<v8::Value> GetData() const {
    return is_property_call_ ? property_info_->Data() : function_info_->Data();
  }
  int32_t Length() const { return is_property_call_ ? 0 : function_info_->Length(); }
  // Argument `index`; undefined when it lies outside [0, Length()).
  v8::Local<v8::Value> At(int32_t index) const;
  // The context in which the receiver was created (the current context when it has none).
  v8::Local<v8::Context> GetHolderCreationContext() const;

  // Takes and converts the next argument. Fails, marks the arguments insufficient and leaves
  // next() unchanged when none is left (always in a property access); a failed conversion fails
  // with next() already past the argument.
  template <typename T>
  bool GetNext(T* out) {
    if (is_property_call_ || next_ >= function_info_->Length()) {
      insufficient_arguments_ = true;
      return false;
    }
    v8::Local<v8::Value> value = (*function_info_)[next_++];
    return ConvertFromScript(isolate_, value, out);
  }

  // Converts the receiver.
  template <typename T>
  bool GetHolderAs(T* out) const {
    return ConvertFromScript(isolate_, v8::Local<v8::Value>(GetHolder()), out);
  }

  // Steps over the next argument; false, marking the arguments insufficient, when none is left.
  bool Skip();

  // The standard argument error for the reader's current state: arguments insufficient, the
  // argument just taken failed to convert, or the call was a property access.
  void ThrowArgumentsConversionError() const;
  void ThrowTypeError(std::string_view message) const;
  void ThrowError(std::string_view message) const;

  template <typename T>
  void Return(const T& value) {
    SetReturnValue(ConvertToScript(isolate_, value));
  }
  void Return(v8::Local<v8::Value> value) { SetReturnValue(value); }
  void Return(bool value);
  void Return(int32_t value);
  void Return(std::string_view text) { SetReturnValue(StringToScript(isolate_, text)); }
  void Return(const char* text) { Return(std::string_view(text)); }

 private:
  void SetReturnValue(v8::Local<v8::Value> value);

  v8::Isolate* isolate_;
  union {
    const v8::FunctionCallbackInfo<v8::Value>* function_info_;
    const v8::PropertyCallbackInfo<v8::Value>* property_info_;
  };
  int32_t next_ = 0;
  bool insufficient_arguments_ = false;
  bool is_property_call_;
};

// What a method binder keeps about its receiver.
struct InvokerOptions {
  // The receiver is the call's holder; otherwise it is taken from the first argument.
  bool receiver_is_first_argument = false;
  // The wrapped class's name, for error texts.
  const char* receiver_type_name = nullptr;
};

// The conversion error for the parameter at `index` of a method (the receiver is 0).
void ThrowArgumentIndexConversionError(const ScriptArguments& args, const InvokerOptions& options,
                                       int32_t index);

// Skips the next argument, then raises the standard conversion error naming it. For hand-written
// call handlers that find the next argument of the wrong type.
void SkipArgumentAndThrowError(ScriptArguments& args);

// Throws a script Error (not a TypeError) with the UTF-8 message. Unlike ScriptErrorThrower it does
// not test whether script execution is being terminated.
void ThrowArgumentsError(const ScriptArguments& args, std::string_view message);

// The TypeError text raised when a method is called on a wrapper whose native object is gone.
inline constexpr std::string_view kDestroyedObjectMessage = "Object has been destroyed";
static_assert(kDestroyedObjectMessage.size() == 25);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_ARGUMENTS_H_
