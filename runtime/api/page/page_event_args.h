// Page events that carry values: each member converts its native values in a fixed order and
// calls the page wrapper's emit method with (name, event, values...). The result is what the emit
// method returned, or false when a listener threw.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_ARGS_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_ARGS_H_

#include <v8.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/page_delegate_records.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/serialized_value_message.h"
#include "runtime/common/geometry_converters.h"

namespace runtime {

// The emit method of every script object that emits events.
inline constexpr char kEmitMethodName[] = "emit";

// A URL as the page reports it: its text, valid or not.
struct PageUrl {
  std::string spec;
};

// Where a page asks new content to open (the engine's); only 1 to 7 have names of their own.
using WindowOpenDisposition = engine::WindowOpenDisposition;

// Names of the dispositions without a quoted name of their own.
inline constexpr char kCurrentTabDisposition[] = "default";
inline constexpr char kOtherDisposition[] = "other";

// The referrer of a request: its URL and policy name.
struct PageReferrer {
  std::string url;
  std::string policy;
};

// A request body: its pieces of bytes, in order. A request without one passes null.
struct RequestBody {
  std::vector<std::string> elements;
};

v8::Local<v8::String> DispositionToScript(v8::Isolate* isolate, int32_t disposition);
// An array of the URLs' texts in the set's order.
v8::Local<v8::Array> UrlSetToScript(v8::Isolate* isolate, const std::set<std::string>& urls);
// {url, policy}.
v8::Local<v8::Object> ReferrerToScript(v8::Isolate* isolate, const PageReferrer& referrer);
// Null without a body; otherwise an array of {type: "rawData", bytes} (ArrayBuffers).
v8::Local<v8::Value> RequestBodyToScript(v8::Isolate* isolate, const RequestBody* body);

namespace internal {

v8::Local<v8::Value> EventArg(v8::Isolate* isolate, int32_t value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, bool value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, float value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, std::string_view value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, std::u16string_view value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const PageUrl& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, WindowOpenDisposition value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const PageReferrer& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const RequestBody* value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const std::set<std::string>& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Size& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Point& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const Rect& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, const engine::SerializedValueMessage& value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, v8::Local<v8::Value> value);
v8::Local<v8::Value> EventArg(v8::Isolate* isolate, v8::Local<v8::Array> value);

// An event's name, internalized: the emit method looks its listeners up by it.
v8::Local<v8::Value> EventName(v8::Isolate* isolate, std::string_view name);

v8::Local<v8::Value> CallEmit(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::vector<v8::Local<v8::Value>> args);

}  // namespace internal

// (name, event, values in the order given).
template <typename... Values>
v8::Local<v8::Value> CallEmitWithEventValues(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                             std::string_view name, v8::Local<v8::Object> event,
                                             const Values&... values) {
  std::vector<v8::Local<v8::Value>> args;
  args.reserve(2 + sizeof...(Values));
  args.push_back(internal::EventName(isolate, name));
  args.push_back(event);
  (args.push_back(internal::EventArg(isolate, values)), ...);
  return internal::CallEmit(isolate, receiver, std::move(args));
}

// The members, by the values they carry after the event object.
inline v8::Local<v8::Value> CallEmitWithEventStringMessage(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, std::string_view channel, const engine::SerializedValueMessage& message) {
  return CallEmitWithEventValues(isolate, receiver, name, event, channel, message);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlBoolIntInt(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, bool flag, int32_t a, int32_t b) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, flag, a, b);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlIntStringBoolIntInt(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, int32_t a, std::string_view text, bool flag, int32_t b, int32_t c) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, a, text, flag, b, c);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlIntString(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, int32_t a, std::string_view text) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, a, text);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlBool(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, bool flag) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, flag);
}
inline v8::Local<v8::Value> CallEmitWithEventIntStringUrlBoolIntInt(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, int32_t a, std::string_view text, const PageUrl& url, bool flag, int32_t b, int32_t c) {
  return CallEmitWithEventValues(isolate, receiver, name, event, a, text, url, flag, b, c);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlSet(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const std::set<std::string>& urls) {
  return CallEmitWithEventValues(isolate, receiver, name, event, urls);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlBoolBool(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, bool a, bool b) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, a, b);
}
inline v8::Local<v8::Value> CallEmitWithEventIntStringStringBool(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, int32_t a, std::string_view text, std::string_view text2, bool flag) {
  return CallEmitWithEventValues(isolate, receiver, name, event, a, text, text2, flag);
}
inline v8::Local<v8::Value> CallEmitWithEventStringView(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, std::string_view text) {
  return CallEmitWithEventValues(isolate, receiver, name, event, text);
}
inline v8::Local<v8::Value> CallEmitWithEventSize(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const Size& size) {
  return CallEmitWithEventValues(isolate, receiver, name, event, size);
}
inline v8::Local<v8::Value> CallEmitWithEventI32String16I32String16(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, int32_t a, std::u16string_view text, int32_t b, std::u16string_view text2) {
  return CallEmitWithEventValues(isolate, receiver, name, event, a, text, b, text2);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlStringDispositionStringReferrerBody(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, std::string_view frame_name, WindowOpenDisposition disposition, std::string_view features, const PageReferrer& referrer, const RequestBody* body) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, frame_name, disposition, features, referrer, body);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlStringStringDispositionReferrerBody(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, std::string_view frame_name, std::string_view features, WindowOpenDisposition disposition, const PageReferrer& referrer, const RequestBody* body) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, frame_name, features, disposition, referrer, body);
}
inline v8::Local<v8::Value> CallEmitWithEventValueDispositionBoolI32sUrlStringReferrerStringBody(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, v8::Local<v8::Value> page, WindowOpenDisposition disposition, bool user_gesture, int32_t x, int32_t y, int32_t width, int32_t height, const PageUrl& url, std::string_view frame_name, const PageReferrer& referrer, std::string_view features, const RequestBody* body) {
  return CallEmitWithEventValues(isolate, receiver, name, event, page, disposition, user_gesture, x, y, width, height, url, frame_name, referrer, features, body);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlTextDispositionTextReferrerBody(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, std::string_view frame_name, WindowOpenDisposition disposition, std::string_view features, const PageReferrer& referrer, const RequestBody* body) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, frame_name, disposition, features, referrer, body);
}
inline v8::Local<v8::Value> CallEmitWithEventUrl(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url);
}
inline v8::Local<v8::Value> CallEmitWithEventText(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, std::string_view text) {
  return CallEmitWithEventValues(isolate, receiver, name, event, text);
}
inline v8::Local<v8::Value> CallEmitWithEventString16String16(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, std::u16string_view a, std::u16string_view b) {
  return CallEmitWithEventValues(isolate, receiver, name, event, a, b);
}
inline v8::Local<v8::Value> CallEmitWithEventOnly(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event) {
  return CallEmitWithEventValues(isolate, receiver, name, event);
}
inline v8::Local<v8::Value> CallEmitWithEventBoolI32I32(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, bool flag, int32_t a, int32_t b) {
  return CallEmitWithEventValues(isolate, receiver, name, event, flag, a, b);
}
inline v8::Local<v8::Value> CallEmitWithEventI32TextUrlBoolI32I32(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, int32_t a, std::string_view text, const PageUrl& url, bool flag, int32_t b, int32_t c) {
  return CallEmitWithEventValues(isolate, receiver, name, event, a, text, url, flag, b, c);
}
inline v8::Local<v8::Value> CallEmitWithEventUrlBoolBoolI32I32(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, const PageUrl& url, bool a, bool b, int32_t c, int32_t d) {
  return CallEmitWithEventValues(isolate, receiver, name, event, url, a, b, c, d);
}
inline v8::Local<v8::Value> CallEmitWithEventBoolStringMessage(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, bool internal, std::string_view channel, const engine::SerializedValueMessage& message) {
  return CallEmitWithEventValues(isolate, receiver, name, event, internal, channel, message);
}
inline v8::Local<v8::Value> CallEmitWithEventBoolStringValuePorts(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name, v8::Local<v8::Object> event, bool internal, std::string_view channel, v8::Local<v8::Value> value, v8::Local<v8::Array> ports) {
  return CallEmitWithEventValues(isolate, receiver, name, event, internal, channel, value, ports);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_ARGS_H_
