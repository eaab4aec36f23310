// The session's stored data and the calls into its network context: storage clearing by kind,
// quota class and origin, the HTTP cache, the network context's purges and the network profile.
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "absl/strings/ascii.h"
#include "engine/browser/network_context.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_partition.h"
#include "engine/common/page_url.h"
#include "engine/common/storage_key.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/session_settling.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// The masks a clear request starts with: everything.
struct ClearMasks {
  uint32_t storage = engine::kStorageAll;
  uint32_t quota = engine::kQuotaAll;
};
constexpr ClearMasks kDefaultClearMasks;

struct MaskName {
  std::string_view text;
  uint32_t bit;
};

// Storage types by name (matched after ASCII lower-casing, length first).
constexpr MaskName kStorageTypeNames[] = {
    {"cookies", engine::kStorageCookies},           {"filesystem", engine::kStorageFileSystems},
    {"indexdb", engine::kStorageIndexedDb},         {"localstorage", engine::kStorageLocalStorage},
    {"shadercache", engine::kStorageShaderCache},   {"websql", engine::kStorageWebSql},
    {"serviceworkers", engine::kStorageServiceWorkers}, {"cachestorage", engine::kStorageCacheStorage},
};
constexpr MaskName kQuotaTypeNames[] = {
    {"temporary", engine::kQuotaTemporary},
    {"syncable", engine::kQuotaSyncable},
};

template <size_t N>
uint32_t MaskOfNames(const std::vector<std::string>& entries, const MaskName (&names)[N]) {
  uint32_t mask = 0;
  for (const std::string& entry : entries) {
    const std::string lower = absl::AsciiStrToLower(entry);
    for (const MaskName& name : names)
      if (name.text.size() == lower.size() && name.text == lower) mask |= name.bit;
  }
  return mask;
}

// The whole time range: the null time to the largest one.
constexpr base::Time kNullTime;
constexpr base::Time kMaxTime = base::Time::FromInternalValue(std::numeric_limits<int64_t>::max());

// Milliseconds as the profile's delay, in microseconds: saturated at both ends, NaN as 0.
base::TimeDelta ProfileDelay(double milliseconds) {
  if (std::isnan(milliseconds)) return base::TimeDelta();
  const double micros = milliseconds * 1000.0;
  if (micros >= 9223372036854775807.0) return base::TimeDelta::Max();
  if (micros <= -9223372036854775808.0) return base::TimeDelta::FromMicroseconds(std::numeric_limits<int64_t>::min());
  return base::TimeDelta::FromMicroseconds(static_cast<int64_t>(micros));
}

// The message of setCacheFolder's refusal (51 characters).
constexpr std::string_view kCacheFolderMessage = "The path must be absolute to be used for the cache.";
static_assert(kCacheFolderMessage.size() == 51);

}  // namespace

v8::Local<v8::Value> Session::EraseStorage(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  engine::StorageKey key;
  ClearMasks masks = kDefaultClearMasks;
  v8::Local<v8::Value> value;
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (!args->is_property_call() && args->GetNext(&value) && ConvertValueToDictionary(isolate, value, &options)) {
    std::string url;
    bool names_no_origin = false;
    if (ScriptDictionaryGet(options, "originUrl", &url)) {
      std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
      if (parsed) key = engine::MakeStorageKeyForUrl(*parsed);
      // A URL of no origin ("nope", "about:blank") must not widen the request to every origin.
      names_no_origin = key.empty();
    }
    std::vector<std::string> types;
    if (ScriptDictionaryGet(options, "storageTypes", &types)) masks.storage = MaskOfNames(types, kStorageTypeNames);
    std::vector<std::string> quotas;
    if (ScriptDictionaryGet(options, "quotaTypes", &quotas)) masks.quota = MaskOfNames(quotas, kQuotaTypeNames);
    if (names_no_origin) masks = {0, 0};
  }
  if (!context_) {
    ResolveScriptPromiseWithUndefined(promise);
    return handle;
  }
  engine::StoragePartition* partition = context_->GetDefaultStoragePartition();
  if (masks.storage & engine::kStorageCookies) RenewRandomTokenPreference(context_->prefs());
  partition->ClearData(masks.storage, masks.quota, key, kNullTime, kMaxTime, ResolveWhenDone(std::move(promise)));
  return handle;
}

void Session::FlushStorage() {
  if (context_) context_->GetDefaultStoragePartition()->Flush();
}

namespace {

// The common shape of the network context's operations: a promise, the context of the default
// partition, the operation with a completion that owns the promise.
template <typename Operation>
v8::Local<v8::Value> RunOnNetworkContext(v8::Isolate* isolate, SessionContext* context, Operation operation) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  engine::NetworkContext* network = context ? context->GetDefaultStoragePartition()->GetNetworkContext() : nullptr;
  if (!network) {
    ResolveScriptPromiseWithUndefined(promise);
    return handle;
  }
  operation(network, std::move(promise));
  return handle;
}

}  // namespace

v8::Local<v8::Value> Session::MeasureCacheSize() {
  return RunOnNetworkContext(isolate_, context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->ComputeHttpCacheSize(kNullTime, kMaxTime, ResolveWithSizeWhenDone(std::move(promise)));
  });
}

v8::Local<v8::Value> Session::PurgeCache() {
  return RunOnNetworkContext(isolate_, context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->ClearHttpCache(kNullTime, kMaxTime, ResolveWhenDone(std::move(promise)));
  });
}

v8::Local<v8::Value> Session::NetworkTaskAlpha() {
  return RunOnNetworkContext(isolate_, context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->CloseIdleConnections(ResolveWhenDone(std::move(promise)));
  });
}

v8::Local<v8::Value> Session::PurgeUnfilteredNetworkData(ScriptArguments* args) {
  return RunOnNetworkContext(args->isolate(), context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->ClearHttpAuthCache({}, ResolveWhenDone(std::move(promise)));
  });
}

v8::Local<v8::Value> Session::PurgeNetworkDataRange() {
  return RunOnNetworkContext(isolate_, context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->ClearConnectionErrorReports(kNullTime, kMaxTime, {}, ResolveWhenDone(std::move(promise)));
  });
}

v8::Local<v8::Value> Session::NetworkTaskBeta() {
  return RunOnNetworkContext(isolate_, context_, [](engine::NetworkContext* network, ScriptPromise promise) {
    network->ClearHostCache(ResolveWhenDone(std::move(promise)));
  });
}

void Session::SetNetworkProfile(v8::Local<v8::Object> object) {
  if (!context_) return;
  ScriptDictionary options(isolate_, object);
  auto conditions = std::make_unique<engine::NetworkConditions>();
  options.Get("disconnected", &conditions->offline);
  // A delay of exactly 0 keeps the default; NaN counts as given (and becomes 0).
  if (double delay = 0; ScriptDictionaryGet(options, "delay", &delay) && delay != 0)
    conditions->latency = ProfileDelay(delay);
  options.Get("downlinkRate", &conditions->download_throughput);
  options.Get("uplinkRate", &conditions->upload_throughput);
  context_->GetDefaultStoragePartition()->GetNetworkContext()->SetNetworkConditions(token_, std::move(conditions));
}

void Session::ClearNetworkProfile() {
  if (!context_) return;
  context_->GetDefaultStoragePartition()->GetNetworkContext()->SetNetworkConditions(
      token_, std::make_unique<engine::NetworkConditions>());
}

void Session::SetCacheFolder(ScriptArguments* args) {
  engine::HttpCacheService* cache = context_ ? context_->GetDefaultStoragePartition()->GetHttpCacheService() : nullptr;
  if (!cache) return;
  v8::Local<v8::Value> value;
  base::FilePath path;
  if (args->GetNext(&value) && ConvertValueToFilePath(args->isolate(), value, &path) && path.IsAbsolute()) {
    cache->SetDirectory(path, 0);
    return;
  }
  args->ThrowError(kCacheFolderMessage);
}

v8::Local<v8::Value> Session::PurgeUrlData(v8::Local<v8::Object> object) {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!context_) {
    ResolveScriptPromiseWithUndefined(promise);
    return handle;
  }
  ScriptDictionary options(isolate_, object);
  std::vector<std::string> urls;
  ScriptDictionaryGet(options, "urlSet", &urls);
  // The data of an origin goes when one of the listed URLs is of that origin.
  std::set<std::string> origins;
  for (const std::string& text : urls)
    if (std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text)) origins.insert(url->Origin());
  engine::StoragePartition::OriginMatcher matcher;
  if (!urls.empty())
    matcher = base::BindRepeating([](const std::set<std::string>& set, const std::string& origin) { return set.contains(origin); },
                                  std::move(origins));
  context_->GetDefaultStoragePartition()->ClearDataForOrigins(std::move(matcher), kNullTime, kMaxTime,
                                                              ResolveWhenDone(std::move(promise)));
  return handle;
}

}  // namespace runtime
