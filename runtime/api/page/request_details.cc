#include "runtime/api/page/request_details.h"

#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include <absl/strings/match.h>

#include "base/strings/string_util.h"
#include "engine/browser/page_contents.h"
#include "net/base/net_errors.h"
#include "net/http/content_disposition.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/request_filter.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

constexpr char kContentDispositionName[] = "content-disposition";
constexpr char kAttachmentWord[] = "attachment";
constexpr char kInlineWord[] = "inline";
constexpr char kFileNamePrefix[] = "; filename=";
constexpr char kQuote[] = "\"";

// Defines `key`; a fresh plain object takes every property, so a refusal is not reported further.
void Define(ScriptDictionary& details, std::string_view key, v8::Local<v8::Value> value) {
  SetDictionaryValueByString(details, key, value);
}

}  // namespace

double TimeToScriptMilliseconds(base::Time time) {
  const int64_t us = time.ToInternalValue();
  if (us == 0) return 0;
  if (us == std::numeric_limits<int64_t>::max()) return std::numeric_limits<double>::infinity();
  if (us == std::numeric_limits<int64_t>::min()) return -std::numeric_limits<double>::infinity();
  int64_t since_1970 = 0;
  if (__builtin_sub_overflow(us, base::Time::kTimeTToMicrosecondsOffset, &since_1970))
    since_1970 = std::numeric_limits<int64_t>::min();
  return static_cast<double>(since_1970) / 1000000.0 * 1000.0;
}

std::string RebuildContentDisposition(std::string_view value) {
  const net::ContentDisposition parsed = net::ParseContentDisposition(value);
  return std::string(parsed.is_attachment() ? kAttachmentWord : kInlineWord) + kFileNamePrefix + kQuote +
         parsed.filename + kQuote;
}

v8::Local<v8::Value> ResponseHeaderLinesToScript(v8::Isolate* isolate, const engine::HttpResponseHeaders& headers) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Names exactly as received: lines whose names differ in letter case get lists of their own.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [name, value] : headers.lines()) {
    std::string text = value;
    if (absl::EqualsIgnoreCase(base::AbslView(name), kContentDispositionName) && !value.empty())
      text = RebuildContentDisposition(value);
    auto [it, inserted] = lists.try_emplace(name);
    if (inserted) order.push_back(name);
    it->second.push_back(std::move(text));
  }
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  for (const std::string& name : order) {
    const std::vector<std::string>& values = lists[name];
    v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
      std::ignore = array->CreateDataProperty(context, static_cast<uint32_t>(i), StringToScript(isolate, values[i]));
    std::ignore = object->CreateDataProperty(context, StringToScript(isolate, name), array);
  }
  return object;
}

void FillRequestDetails(ScriptDictionary& details, const InterceptedRequestInfo& info) {
  v8::Isolate* isolate = details.isolate();
  Define(details, kDetailsIdKey, ConvertToScript(isolate, info.id));
  Define(details, kDetailsUrlKey, StringToScript(isolate, info.url));
  Define(details, kDetailsMethodKey, StringToScript(isolate, info.method));
  Define(details, kDetailsTimeKey, v8::Number::New(isolate, TimeToScriptMilliseconds(base::Time::Now())));
  Define(details, kDetailsTypeKey, StringToScript(isolate, ResourceTypeName(info.resource_type)));
  if (!info.response_text.empty()) Define(details, kDetailsPeerAddressKey, StringToScript(isolate, info.response_text));
  if (const engine::HttpResponseHeaders* headers = info.response_headers.get()) {
    Define(details, kDetailsCachedKey, v8::Boolean::New(isolate, info.response_flag));
    Define(details, kDetailsStatusLineKey, StringToScript(isolate, headers->status_line()));
    Define(details, kDetailsStatusCodeKey, v8::Integer::New(isolate, headers->response_code()));
    Define(details, kDetailsResponseHeadersKey, ResponseHeaderLinesToScript(isolate, *headers));
  }
  engine::FrameHost* frame =
      engine::FrameHost::FromId(info.process_id, static_cast<uint32_t>(info.frame_routing_id));
  if (!frame) return;
  // Read again on every access: null once the frame is gone.
  SetDictionaryGetter(isolate, details.object(), kDetailsFrameKey, info.process_id,
                      static_cast<uint32_t>(info.frame_routing_id), v8::None);
  PageObject* page = FindPageObjectForContents(frame->page());
  if (!page) return;
  v8::Local<v8::Object> wrapper;
  if (page->GetWrapper(isolate).ToLocal(&wrapper)) Define(details, kDetailsPageKey, wrapper);
  Define(details, kDetailsPageIdKey, v8::Integer::New(isolate, GetPageObjectId(page)));
}

void FillRequestRecordDetails(ScriptDictionary& details, const engine::ResourceRequest& request) {
  v8::Isolate* isolate = details.isolate();
  Define(details, kDetailsReferrerKey, StringToScript(isolate, request.referrer.spec()));
  if (request.body) Define(details, kDetailsBodyKey, RequestBodyToScript(isolate, request.body));
}

void FillRequestDetailsWithHeaders(ScriptDictionary& details, const InterceptedRequestInfo& info,
                                   const engine::ResourceRequest& request, const engine::HttpRequestHeaders& headers) {
  FillRequestDetails(details, info);
  FillRequestRecordDetails(details, request);
  Define(details, kDetailsRequestHeadersKey, HeaderPairsToScript(details.isolate(), headers));
}

}  // namespace runtime
