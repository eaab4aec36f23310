// The session's downloads (started from a URL, restored from stored facts) and its connection
// warm-up.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "engine/browser/download/download_manager.h"
#include "engine/browser/network_context.h"
#include "engine/common/page_url.h"
#include "net/base/url.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/session_converters.h"
#include "runtime/api/page/session_settling.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Tells the network log which feature asked for the request.
constexpr uint32_t kStartDownloadRequestTag = 0x4971f93;

constexpr char kHeaderMapMessage[] = "The headerMap option must map names to string";
constexpr char kRestoreIncompleteMessage[] = "A restored download needs a target, a urlList and a totalLength";
constexpr char kRestoreOffsetMessage[] = "The startOffset must be smaller than the totalLength";
constexpr char kWarmUpAddressMessage[] = "Option address must hold a valid URL, in the object.";
constexpr char kWarmUpCountMessage[] = "The socketCount must lie between 1 and 6";
// The lengths leave out the closing null; rewording either message to another length stops the
// build until the number here is updated.
static_assert(sizeof(kHeaderMapMessage) - 1 == 45 && sizeof(kWarmUpAddressMessage) - 1 == 52);

// An object of header names to string values, in name order; false for anything else.
bool ConvertValueToStringMap(v8::Isolate* isolate, v8::Local<v8::Value> value, std::map<std::string, std::string>* out) {
  // Goes through a wide map first, then turns each text back into a script string to reuse the
  // ordinary string conversion. The result is moved out only once every entry has converted, so on
  // failure the caller's map is unchanged.
  std::map<std::string, std::u16string> wide;
  if (!ConvertValueToWideStringMap(isolate, value, &wide)) return false;
  std::map<std::string, std::string> map;
  for (const auto& [name, text] : wide) {
    std::string narrow;
    if (!ConvertFromScript(isolate, WideStringToScript(isolate, text), &narrow)) return false;
    map[name] = std::move(narrow);
  }
  *out = std::move(map);
  return true;
}

}  // namespace

// Turns script milliseconds since 1970 into base::Time, whose internal value counts microseconds
// from an earlier epoch. NaN and 0 give the null time, and infinities or values too large to hold
// saturate at the ends of the range instead of overflowing.
base::Time DownloadStartTimeFromScript(double milliseconds_since_1970) {
  if (std::isnan(milliseconds_since_1970) || milliseconds_since_1970 == 0) return base::Time();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (std::isinf(milliseconds_since_1970))
    return base::Time::FromInternalValue(milliseconds_since_1970 > 0 ? kMax : kMin);
  const double micros = milliseconds_since_1970 * 1000.0;
  // Converting a double outside the int64 range is undefined, so the bounds are tested first;
  // 9.2e18 lies just under the int64 limit of about 9.223e18. An input of 1500 ms becomes 1500000
  // microseconds and takes the plain cast.
  int64_t since_1970 = micros >= 9.2e18 ? kMax : micros <= -9.2e18 ? kMin : static_cast<int64_t>(micros);
  // Saturated values go out as they are; adding the epoch offset to them would spoil the marker or
  // overflow.
  if (since_1970 == kMax || since_1970 == kMin) return base::Time::FromInternalValue(since_1970);
  constexpr int64_t kOffset = base::Time::kTimeTToMicrosecondsOffset;
  // Tests against the room left below the maximum, because doing the addition first could already
  // overflow.
  if (since_1970 > kMax - kOffset) return base::Time::FromInternalValue(kMax);
  return base::Time::FromInternalValue(since_1970 + kOffset);
}

void Session::StartDownload(std::string url, ScriptArguments* args) {
  if (!context_) return;
  std::map<std::string, std::string> headers;
  v8::Local<v8::Value> value;
  ScriptDictionary options = ScriptDictionary::CreateEmpty(args->isolate());
  // The options are optional, and a second argument that is no dictionary is ignored. Only a
  // headerMap that is present and does not convert raises an error, and it does so before any
  // request is made.
  if (args->GetNext(&value) && ConvertValueToDictionary(args->isolate(), value, &options)) {
    v8::Local<v8::Value> header_map;
    if (options.Get("headerMap", &header_map) && !ConvertValueToStringMap(args->isolate(), header_map, &headers)) {
      args->ThrowError(kHeaderMapMessage);
      return;
    }
  }
  auto params = std::make_unique<engine::DownloadParams>(net::Url::Parse(url).text(), base::WeakReference<engine::FrameHost>(),
                                                         kStartDownloadRequestTag);
  // The headers must be added before the parameters are moved into DownloadUrl, after which this
  // pointer is null.
  for (const auto& [name, text] : headers) engine::AddDownloadHeader(params.get(), name, text);
  engine::DownloadManager::ForContext(context_)->DownloadUrl(std::move(params));
}

void Session::RestoreDownload(v8::Local<v8::Object> options_object) {
  v8::Isolate* isolate = options_object->GetIsolate();
  if (!context_) return;
  ScriptDictionary options(isolate, options_object);
  engine::DownloadRecord record;
  std::vector<std::string> url_list;
  // Defaults to now, in the same script milliseconds the option uses, so both go through the one
  // conversion below.
  double started_at = base::Time::Now().ToJsTime();
  options.Get("target", &record.path);
  options.Get("urlList", &url_list);
  options.Get("mediaType", &record.mime_type);
  int64_t offset = 0;
  int64_t length = 0;
  options.Get("startOffset", &offset);
  options.Get("totalLength", &length);
  options.Get("modifiedStamp", &record.last_modified);
  options.Get("entityTag", &record.etag);
  options.Get("startedAt", &started_at);
  // Tested on the values and not on the keys, so an empty urlList or a totalLength of 0 is refused
  // just like a missing one.
  if (record.path.empty() || url_list.empty() || length == 0) {
    ScriptErrorThrower(isolate).ThrowError(kRestoreIncompleteMessage);
    return;
  }
  // At least one byte must remain to be fetched: 99 of 100 passes, 100 of 100 is refused.
  if (offset >= length) {
    ScriptErrorThrower(isolate).ThrowError(kRestoreOffsetMessage);
    return;
  }
  record.url_chain = std::move(url_list);
  record.received_bytes = offset;
  record.total_bytes = length;
  record.start_time = DownloadStartTimeFromScript(started_at);
  // The item is made once the method has returned, as the engine hands out its id.
  PostToMainThread(base::BindOnce(
      [](base::WeakReference<SessionContext> context, engine::DownloadRecord restored) {
        // The session's context can be destroyed before the posted task runs, which the weak
        // reference shows; the record is owned by the task and needs nothing from this call.
        if (!context) return;
        engine::DownloadManager::ForContext(context.get())->CreateDownloadItem(restored);
      },
      context_->GetWeakReference(), std::move(record)));
}

void Session::WarmUpConnections(v8::Local<v8::Object> options_object, ScriptArguments* args) {
  if (!context_) return;
  ScriptDictionary options(args->isolate(), options_object);
  std::string address;
  std::optional<engine::PageUrl> url;
  if (options.Get("address", &address)) url = engine::PageUrl::Parse(address);
  // The URL stays unset when the address is missing or does not parse. One that parses without a
  // host, such as a data URL, is refused too, as there is no server to connect to.
  if (!url || url->host().empty()) {
    args->ThrowError(kWarmUpAddressMessage);
    return;
  }
  int32_t count = 1;
  // One unsigned comparison covers both ends: 6 gives 5 and passes, 7 gives 6 and fails, and 0
  // gives -1, which wraps to 4294967295 and fails. Without the option the count stays 1.
  if (options.Get("socketCount", &count) && static_cast<uint32_t>(count - 1) >= 6) {
    args->ThrowError(kWarmUpCountMessage);
    return;
  }
  PostToMainThread(base::BindOnce(
      [](base::WeakReference<SessionContext> context, engine::PageUrl target, int32_t sockets) {
        if (!context) return;
        // The session's connection service opens them for the origin's own site, whose top-level
        // loads take them.
        context->GetDefaultStoragePartition();
        context->GetOrCreateConnectionService()->WarmUpConnections(
            target, {engine::ConnectionRequestForSite(target, sockets)});
      },
      context_->GetWeakReference(), std::move(*url), count));
}

}  // namespace runtime
