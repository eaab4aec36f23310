#include "runtime/common/script_error_thrower.h"

#include "runtime/common/script_converter.h"

namespace runtime {

void ScriptErrorThrower::ThrowError(std::string_view message) const {
  v8::Local<v8::Value> error = v8::Exception::Error(StringToScript(isolate_, message));
  if (isolate_->IsExecutionTerminating()) return;
  isolate_->ThrowException(error);
}

void ScriptErrorThrower::ThrowTypeError(std::string_view message) const {
  v8::Local<v8::Value> error = v8::Exception::TypeError(StringToScript(isolate_, message));
  if (isolate_->IsExecutionTerminating()) return;
  isolate_->ThrowException(error);
}

}  // namespace runtime
