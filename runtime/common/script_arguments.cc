#include "runtime/common/script_arguments.h"

#include <string>

namespace runtime {
namespace {

void ThrowTypeErrorInto(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::TypeError(StringToScript(isolate, message)));
}

}  // namespace

v8::Local<v8::Value> ScriptArguments::At(int32_t index) const {
  if (is_property_call_ || index < 0 || index >= function_info_->Length())
    return v8::Undefined(isolate_);
  return (*function_info_)[index];
}

v8::Local<v8::Context> ScriptArguments::GetHolderCreationContext() const {
  v8::Local<v8::Object> holder = GetHolder();
  v8::Local<v8::Context> context;
  if (!holder.IsEmpty() && holder->GetCreationContext().ToLocal(&context)) return context;
  return isolate_->GetCurrentContext();
}

bool ScriptArguments::Skip() {
  if (is_property_call_ || next_ >= function_info_->Length()) {
    insufficient_arguments_ = true;
    return false;
  }
  ++next_;
  return true;
}

void ScriptArguments::ThrowArgumentsConversionError() const {
  std::string message;
  if (is_property_call_) {
    message = "A property access passes no arguments";
  } else if (insufficient_arguments_) {
    message = "Missing argument at index " + std::to_string(next_);
  } else {
    message = "Argument at index " + std::to_string(next_ - 1) + " has the wrong type";
  }
  ThrowTypeErrorInto(isolate_, message);
}

void ScriptArguments::ThrowTypeError(std::string_view message) const {
  ThrowTypeErrorInto(isolate_, message);
}

void ScriptArguments::ThrowError(std::string_view message) const {
  isolate_->ThrowException(v8::Exception::Error(StringToScript(isolate_, message)));
}

void ScriptArguments::Return(bool value) {
  if (is_property_call_)
    property_info_->GetReturnValue().Set(value);
  else
    function_info_->GetReturnValue().Set(value);
}

void ScriptArguments::Return(int32_t value) {
  if (is_property_call_)
    property_info_->GetReturnValue().Set(value);
  else
    function_info_->GetReturnValue().Set(value);
}

void ScriptArguments::SetReturnValue(v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return;  // keeps the engine's default
  if (is_property_call_)
    property_info_->GetReturnValue().Set(value);
  else
    function_info_->GetReturnValue().Set(value);
}

void ThrowArgumentIndexConversionError(const ScriptArguments& args, const InvokerOptions& options,
                                       int32_t index) {
  if (index == 0) {
    std::string message = "Receiver is not ";
    message += options.receiver_type_name ? std::string("a ") + options.receiver_type_name + " object"
                                          : std::string("of the expected type");
    args.ThrowTypeError(message);
    return;
  }
  if (args.is_property_call()) {
    args.ThrowTypeError("A property access passes no arguments");
    return;
  }
  // Script-visible position: without a receiver-first holder the receiver is argument 0 itself.
  int32_t position = options.receiver_is_first_argument ? index - 1 : index;
  if (position >= args.Length())
    args.ThrowTypeError("Missing argument at index " + std::to_string(position));
  else
    args.ThrowTypeError("Argument at index " + std::to_string(position) + " has the wrong type");
}

void SkipArgumentAndThrowError(ScriptArguments& args) {
  args.Skip();
  args.ThrowArgumentsConversionError();
}

void ThrowArgumentsError(const ScriptArguments& args, std::string_view message) {
  args.ThrowError(message);
}

}  // namespace runtime
