#include "runtime/common/script_converter.h"

#include "base/logging.h"

namespace runtime {

v8::Local<v8::String> StringToScript(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .FromMaybe(v8::Local<v8::String>());
}

v8::Local<v8::String> StringToScriptSymbol(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized,
                                 static_cast<int>(text.size()))
      .FromMaybe(v8::Local<v8::String>());
}

v8::Local<v8::String> WideStringToScript(v8::Isolate* isolate, std::u16string_view text) {
  return v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text.data()),
                                    v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .FromMaybe(v8::Local<v8::String>());
}

bool ScriptConverter<std::string>::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                              std::string* out) {
  if (!value->IsString()) return false;
  v8::Local<v8::String> text = value.As<v8::String>();
  std::string result(static_cast<size_t>(text->Utf8Length(isolate)), '\0');
  text->WriteUtf8(isolate, result.data(), static_cast<int>(result.size()), nullptr,
                  v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  *out = std::move(result);
  return true;
}

bool ScriptConverter<std::u16string>::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                                 std::u16string* out) {
  if (!value->IsString()) return false;
  v8::Local<v8::String> text = value.As<v8::String>();
  std::u16string result(static_cast<size_t>(text->Length()), u'\0');
  text->Write(isolate, reinterpret_cast<uint16_t*>(result.data()), 0,
              static_cast<int>(result.size()), v8::String::NO_NULL_TERMINATION);
  *out = std::move(result);
  return true;
}

}  // namespace runtime
