#include "runtime/api/page/page_event_args.h"

#include <cstring>

#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {

v8::Local<v8::String> DispositionToScript(v8::Isolate* isolate, int32_t disposition) {
  // Indexed by disposition - 1. A single existing tab reads as the current one, a pop-up as a
  // new window.
  static constexpr const char* kNames[] = {
      kCurrentTabDisposition, kCurrentTabDisposition, "foreground-tab", "background-tab",
      "new-window",           "new-window",           "save-to-disk",
  };
  const char* name = kOtherDisposition;
  if (disposition >= 1 && disposition <= 7) name = kNames[disposition - 1];
  return StringToScript(isolate, name);
}

v8::Local<v8::Array> UrlSetToScript(v8::Isolate* isolate, const std::set<std::string>& urls) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(urls.size()));
  uint32_t index = 0;
  for (const std::string& url : urls) array->Set(context, index++, StringToScript(isolate, url)).Check();
  return handles.Escape(array);
}

v8::Local<v8::Object> ReferrerToScript(v8::Isolate* isolate, const PageReferrer& referrer) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  object->Set(context, StringToScript(isolate, "url"), StringToScript(isolate, referrer.url)).Check();
  object->Set(context, StringToScript(isolate, "policy"), StringToScript(isolate, referrer.policy)).Check();
  return handles.Escape(object);
}

v8::Local<v8::Value> RequestBodyToScript(v8::Isolate* isolate, const RequestBody* body) {
  if (!body) return v8::Null(isolate);
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(body->elements.size()));
  uint32_t index = 0;
  for (const std::string& element : body->elements) {
    v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate, element.size());
    if (!element.empty()) std::memcpy(bytes->Data(), element.data(), element.size());
    v8::Local<v8::Object> entry = v8::Object::New(isolate);
    entry->Set(context, StringToScript(isolate, "type"), StringToScript(isolate, "rawData")).Check();
    entry->Set(context, StringToScript(isolate, "bytes"), bytes).Check();
    array->Set(context, index++, entry).Check();
  }
  return handles.Escape(array);
}

namespace internal {

v8::Local<v8::Value> EventArg(v8::Isolate* isolate, int32_t value) { return v8::Integer::New(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, bool value) { return v8::Boolean::New(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, float value) { return v8::Number::New(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, std::string_view value) { return StringToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, std::u16string_view value) {
  return WideStringToScript(isolate, value);
}
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const PageUrl& value) { return StringToScript(isolate, value.spec); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, WindowOpenDisposition value) {
  return DispositionToScript(isolate, static_cast<int32_t>(value));
}
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const PageReferrer& value) { return ReferrerToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const RequestBody* value) { return RequestBodyToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const std::set<std::string>& value) {
  return UrlSetToScript(isolate, value);
}
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Size& value) { return SizeToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Point& value) { return PointToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Rect& value) { return RectToScript(isolate, value); }
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const engine::SerializedValueMessage& value) {
  return DeserializeScriptValueFromMessage(isolate, value);
}
v8::Local<v8::Value> EventArg(v8::Isolate*, v8::Local<v8::Value> value) { return value; }
v8::Local<v8::Value> EventArg(v8::Isolate*, v8::Local<v8::Array> value) { return value; }

v8::Local<v8::Value> EventName(v8::Isolate* isolate, std::string_view name) {
  return StringToScriptSymbol(isolate, name);
}

v8::Local<v8::Value> CallEmit(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                              std::vector<v8::Local<v8::Value>> args) {
  return CallScriptMethodWithArgs(isolate, receiver, kEmitMethodName, std::move(args));
}

}  // namespace internal
}  // namespace runtime
