#include "runtime/api/net/url_loader_object.h"

#include <node.h>
#include <tuple>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "base/logging.h"
#include "engine/browser/http_url_loader.h"
#include "net/base/net_errors.h"
#include "net/http/body_buffer_pool.h"
#include "runtime/api/certificate.h"
#include "runtime/api/certificate_converters.h"
#include "runtime/api/net/streaming_body_source.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/net/proxying_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/net/utility_network_hooks.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

// The engine's expose-gc switch (see CollectYoungGeneration); weak, so that an engine library
// that keeps it to itself leaves it null rather than failing the link.
namespace v8::internal {
extern bool FLAG_expose_gc __attribute__((weak));
}  // namespace v8::internal

namespace runtime {
namespace {

// Option keys.
constexpr char kMethodKey[] = "method";
constexpr char kUrlKey[] = "url";
constexpr char kReferrerKey[] = "referrer";
constexpr char kReferrerPolicyOptionKey[] = "referrerPolicy";
constexpr char kOriginKey[] = "origin";
constexpr char kUserActivationKey[] = "hasUserActivation";
constexpr char kModeKey[] = "mode";
constexpr char kDestinationKey[] = "destination";
constexpr char kCredentialsKey[] = "credentials";
constexpr char kExtraHeadersKey[] = "extraHeaders";
constexpr char kCacheKey[] = "cache";
constexpr char kSessionCookiesKey[] = "useSessionCookies";
constexpr char kBypassKey[] = "bypassCustomProtocolHandlers";
constexpr char kBodyKey[] = "body";
constexpr char kSessionKey[] = "session";
constexpr char kPartitionKey[] = "partition";
constexpr char kLendChunksKey[] = "lendChunks";
static_assert(sizeof(kUserActivationKey) - 1 == 17 && sizeof(kSessionCookiesKey) - 1 == 17 &&
              sizeof(kBypassKey) - 1 == 28 && sizeof(kReferrerPolicyOptionKey) - 1 == 14 &&
              sizeof(kExtraHeadersKey) - 1 == 12 && sizeof(kDestinationKey) - 1 == 11 &&
              sizeof(kCredentialsKey) - 1 == 11 && sizeof(kPartitionKey) - 1 == 9);

constexpr char kTrafficAnnotation[] = "script_url_loader";

// Request modes as the network numbers them.
constexpr EnumTableEntry kRequestModes[] = {
    {"cors", 2},
    {"navigate", 4},
    {"no-cors", 1},
    {"same-origin", 0},
};
static_assert(IsSortedEnumTable(kRequestModes));

// Request destinations (0 is the empty destination).
constexpr EnumTableEntry kRequestDestinations[] = {
    {"audio", 1},         {"audioworklet", 2}, {"document", 3},      {"embed", 4},         {"font", 5},
    {"frame", 6},         {"iframe", 7},       {"image", 8},         {"manifest", 9},      {"object", 10},
    {"paintworklet", 11}, {"report", 12},      {"script", 13},       {"serviceworker", 14}, {"sharedworker", 15},
    {"style", 16},        {"track", 17},       {"video", 18},        {"worker", 19},       {"xslt", 20},
};
static_assert(IsSortedEnumTable(kRequestDestinations) && std::size(kRequestDestinations) == 20);

constexpr EnumTableEntry kCredentialsModes[] = {
    {"include", engine::kCredentialsInclude},
    {"omit", engine::kCredentialsOmit},
    {"same-origin", engine::kCredentialsSameOrigin},
};
static_assert(IsSortedEnumTable(kCredentialsModes));

// Cache modes and the load flags each adds.
constexpr EnumTableEntry kCacheModes[] = {
    {"default", engine::kLoadNormal},
    {"force-cache", engine::kLoadSkipCacheValidation},
    {"no-cache", engine::kLoadValidateCache},
    {"no-store", engine::kLoadDisableCache},
    {"only-if-cached", engine::kLoadOnlyFromCache | engine::kLoadSkipCacheValidation},
    {"reload", engine::kLoadBypassCache},
};
static_assert(IsSortedEnumTable(kCacheModes));

template <size_t N>
bool FindEnum(const EnumTableEntry (&table)[N], std::string_view text, int32_t* out) {
  for (const EnumTableEntry& entry : table) {
    if (entry.text == text) {
      *out = entry.value;
      return true;
    }
  }
  return false;
}

bool RawValue(const ScriptDictionary& dictionary, std::string_view key, v8::Local<v8::Value>* out) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name = StringToScript(isolate, key);
  if (!dictionary.object()->Has(context, name).FromMaybe(false)) return false;
  return dictionary.object()->Get(context, name).ToLocal(out);
}

// An enumeration option: applied only when it is a string in the table.
template <size_t N>
void GetEnumOption(const ScriptDictionary& options, std::string_view key, const EnumTableEntry (&table)[N],
                   int32_t* out, bool* given = nullptr, EnumTextNormalizer normalizer = nullptr) {
  v8::Local<v8::Value> value;
  if (!RawValue(options, key, &value)) return;
  int32_t found = 0;
  if (!ConvertValueToEnumTable(options.isolate(), value, table, &found, std::move(normalizer))) return;
  *out = found;
  if (given) *given = true;
}

std::optional<engine::PageUrl> GetUrlOption(const ScriptDictionary& options, std::string_view key) {
  std::string text;
  if (!options.Get(key, &text)) return std::nullopt;
  return engine::PageUrl::Parse(text);
}

// Extra headers: an object of string names to string values; anything else applies none.
bool GetHeaderPairs(const ScriptDictionary& options, std::vector<std::pair<std::string, std::string>>* out) {
  v8::Isolate* isolate = options.isolate();
  v8::Local<v8::Value> value;
  if (!RawValue(options, kExtraHeadersKey, &value) || !value->IsObject()) return false;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Local<v8::Array> names;
  if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> name, header_value;
    if (!names->Get(context, i).ToLocal(&name) || !name->IsString()) return false;
    if (!object->Get(context, name).ToLocal(&header_value) || !header_value->IsString()) return false;
    pairs.emplace_back(*v8::String::Utf8Value(isolate, name), *v8::String::Utf8Value(isolate, header_value));
  }
  *out = std::move(pairs);
  return true;
}

v8::Local<v8::Value> RawHeadersToScript(v8::Isolate* isolate, const engine::HttpResponseHeaders* headers) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const size_t count = headers ? headers->lines().size() : 0;
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    ScriptDictionary line = ScriptDictionary::CreateEmpty(isolate);
    line.Set("key", headers->lines()[i].first);
    line.Set("value", headers->lines()[i].second);
    std::ignore = array->Set(context, static_cast<uint32_t>(i), line.object());
  }
  return array;
}

// The version, code and reason of a status line ("HTTP/1.1 200 OK").
void ParseStatusLine(const std::string& line, engine::HttpVersion* version, std::string* reason) {
  version->major = 1;
  version->minor = 1;
  if (line.rfind("HTTP/", 0) == 0 && line.size() > 5) {
    size_t dot = line.find('.', 5), space = line.find(' ', 5);
    if (dot != std::string::npos && dot < space) {
      version->major = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
      version->minor = static_cast<uint16_t>(std::atoi(line.c_str() + dot + 1));
    } else {
      version->major = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
      version->minor = 0;
    }
  }
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  *reason = second == std::string::npos ? std::string() : line.substr(second + 1);
}

v8::Local<v8::Object> ResponseInfoToScript(v8::Isolate* isolate, const engine::UrlResponseHead& head) {
  ScriptDictionary info = ScriptDictionary::CreateEmpty(isolate);
  const engine::HttpResponseHeaders* headers = head.headers.get();
  engine::HttpVersion version;
  std::string reason;
  if (headers) ParseStatusLine(headers->status_line(), &version, &reason);
  info.Set("statusCode", headers ? headers->response_code() : 200);
  info.Set("statusMessage", reason);
  info.SetValue("httpVersion", HttpVersionToScript(isolate, version));
  info.SetValue("headers", ResponseHeadersToScript(isolate, headers));
  info.SetValue("rawHeaders", RawHeadersToScript(isolate, headers));
  info.Set("mimeType", head.mime_type);
  return info.object();
}

// Chunks handed to script live until the engine collects their buffers, and the engine collects
// only once about 64 MiB of such memory has piled up (its fixed limit for memory outside the heap).
// A chunk the listener lets go of dies young, so a collection of the young generation alone gets
// it back, at a cost that follows the young objects still alive (a few, here) rather than the
// whole heap: every kYoungCollectionAfterBytes handed out (8 blocks) the young generation is
// collected, and a 256 MiB download holds about 2 MiB more than a lent one (every 4 blocks holds
// 1 MiB less, but its 256 collections, each waking the engine's helper threads, slowed the download
// by a fifth on a loaded machine). Chunks that outlive a young collection move to the old
// generation; should what script still holds grow by kFullCollectionAfterGrowth (a listener keeping
// chunks a while, or for good), the engine is told that garbage is likely, which starts an
// incremental collection of the whole heap. Where the young collection cannot be asked for, the
// whole heap is collected every kFullCollectionAfterBytes (16 blocks), which holds a few dozen
// blocks but marks the whole heap each time.
constexpr size_t kYoungCollectionAfterBytes = 2 * 1024 * 1024;
constexpr int64_t kFullCollectionAfterGrowth = 16 * 1024 * 1024;
constexpr size_t kFullCollectionAfterBytes = 4 * 1024 * 1024;

// The bytes of kept chunks whose buffers the engine has not collected yet, in this process.
std::atomic<int64_t> g_kept_chunk_bytes{0};

void CollectWholeHeapSoon(v8::Isolate* isolate) {
  isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kModerate);
  isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kNone);
}

// The engine's own way to a young-generation collection is its testing entry point, open only
// while its expose-gc switch is on; that switch also gives every context made while it is on, on
// any thread, a `gc` global. So the switch is turned on only while this isolate is the process's
// only one and no other can start (a worker's isolate registers on the platform before it makes a
// context), and off again from the collection's prologue, before any of the collection's work. A
// switch the application turned on itself (the engine-flags switch) is left on. False when the
// engine keeps the switch to itself (the weak reference above is then null) or another isolate
// exists: the caller collects the whole heap instead.
bool CollectYoungGeneration(v8::Isolate* isolate) {
  if (&v8::internal::FLAG_expose_gc == nullptr) return false;
  if (std::atomic_ref<bool>(v8::internal::FLAG_expose_gc).load(std::memory_order_relaxed)) {
    isolate->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
    return true;
  }
  return RunWhileIsolateIsAlone(isolate, [isolate] {
    std::atomic_ref<bool> exposed(v8::internal::FLAG_expose_gc);
    constexpr v8::Isolate::GCCallbackWithData kCloseSwitch = [](v8::Isolate*, v8::GCType, v8::GCCallbackFlags,
                                                                void*) {
      std::atomic_ref<bool>(v8::internal::FLAG_expose_gc).store(false, std::memory_order_relaxed);
    };
    isolate->AddGCPrologueCallback(kCloseSwitch, nullptr, v8::kGCTypeAll);
    exposed.store(true, std::memory_order_relaxed);
    isolate->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
    exposed.store(false, std::memory_order_relaxed);
    isolate->RemoveGCPrologueCallback(kCloseSwitch, nullptr);
  });
}

// Before a kept chunk of `size` bytes is handed out.
void NoteChunkHandedOut(v8::Isolate* isolate, size_t size) {
  static thread_local size_t handed_out = 0;
  // The least held since the last whole-heap collection was asked for.
  static thread_local int64_t held_low = 0;
  const int64_t held = g_kept_chunk_bytes.load();
  held_low = std::min(held_low, held);
  handed_out += size;
  if (handed_out < kYoungCollectionAfterBytes) return;
  if (held - held_low > kFullCollectionAfterGrowth) {
    handed_out = 0;
    held_low = held;
    CollectWholeHeapSoon(isolate);
    return;
  }
  if (CollectYoungGeneration(isolate)) {
    handed_out = 0;
    return;
  }
  if (handed_out < kFullCollectionAfterBytes) return;
  handed_out = 0;
  held_low = held;
  CollectWholeHeapSoon(isolate);
}

void ReturnKeptChunk(void*, size_t length, void* holder) {
  g_kept_chunk_bytes.fetch_sub(static_cast<int64_t>(length));
  std::unique_ptr<std::string> block(static_cast<std::string*>(holder));
  net::ReturnBodyBuffer(std::move(*block));
}

void ReturnLentChunk(void*, size_t, void* holder) {
  std::unique_ptr<std::string> block(static_cast<std::string*>(holder));
  net::ReturnBodyBuffer(std::move(*block));
}

// Running loaders keep the runtime's loop alive, so that an application whose script waits for a
// load is not taken for done: one referenced handle per loop while any loader of it runs. When the
// last one ends the handle is unreferenced and the loop woken, to find itself dry.
struct LoopHold {
  uv_async_t* handle = nullptr;
  int count = 0;
};
std::map<uv_loop_t*, LoopHold>& LoopHolds() {
  static auto* holds = new std::map<uv_loop_t*, LoopHold>();
  return *holds;
}

uv_loop_t* HoldLoop(v8::Isolate* isolate) {
  node::Environment* environment = GetRuntimeEnvironmentOfCurrentContext(isolate);
  uv_loop_t* loop = environment ? node::GetCurrentEventLoop(isolate) : nullptr;
  if (!loop) return nullptr;
  LoopHold& hold = LoopHolds()[loop];
  if (!hold.handle) {
    hold.handle = new uv_async_t();
    CHECK_EQ(uv_async_init(loop, hold.handle, nullptr), 0) << "cannot make the loaders' loop handle";
    uv_unref(reinterpret_cast<uv_handle_t*>(hold.handle));
    // The environment's end closes it, before its loop goes.
    node::AddEnvironmentCleanupHook(
        isolate,
        [](void* data) {
          auto* target = static_cast<uv_loop_t*>(data);
          auto found = LoopHolds().find(target);
          if (found == LoopHolds().end()) return;
          uv_close(reinterpret_cast<uv_handle_t*>(found->second.handle),
                   [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
          LoopHolds().erase(found);
        },
        loop);
  }
  if (hold.count++ == 0) uv_ref(reinterpret_cast<uv_handle_t*>(hold.handle));
  return loop;
}

void ReleaseLoop(uv_loop_t* loop) {
  auto found = LoopHolds().find(loop);
  if (found == LoopHolds().end() || found->second.count == 0) return;
  if (--found->second.count == 0) {
    uv_unref(reinterpret_cast<uv_handle_t*>(found->second.handle));
    uv_async_send(found->second.handle);
  }
}

}  // namespace

const WrapperTypeInfo ScriptUrlLoader::kWrapperInfo = {"URLLoader"};

bool ReferrerPolicyFromText(std::string text, int32_t* out) {
  // The standard's names in any letter case; the empty name is the default policy.
  LowerCaseAscii(&text);
  if (text.empty()) {
    *out = engine::kReferrerPolicyDefault;
    return true;
  }
  return ReferrerPolicyFromName(text, out);
}
bool RequestModeFromText(std::string_view text, int32_t* out) { return FindEnum(kRequestModes, text, out); }
bool RequestDestinationFromText(std::string_view text, int32_t* out) { return FindEnum(kRequestDestinations, text, out); }
bool CredentialsModeFromText(std::string_view text, int32_t* out) { return FindEnum(kCredentialsModes, text, out); }
bool CacheModeLoadFlags(std::string_view text, int32_t* out) { return FindEnum(kCacheModes, text, out); }

ScriptUrlLoader::ScriptUrlLoader(v8::Isolate* isolate, SessionContext* context, engine::ResourceRequest request,
                                 int32_t options, bool lend_chunks)
    : isolate_(isolate),
      session_context_(context),
      options_(options),
      lend_chunks_(lend_chunks),
      request_(std::move(request)) {
  if (!request_.trusted_params) request_.trusted_params.emplace();
  request_.trusted_params->observer = observer_factory_.GetWeakReference();
  request_.trusted_params->report_raw_headers = true;
  if (request_.url_chain.empty()) request_.url_chain.push_back(request_.url);
  StartScriptUrlLoader();
}

ScriptUrlLoader::~ScriptUrlLoader() { ReleasePins(); }

WrappableTemplateBuilder ScriptUrlLoader::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                   v8::Local<v8::ObjectTemplate> tmpl) {
  v8::Local<v8::ObjectTemplate> instance =
      GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount());
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = GetTypeName();
  return WrappableTemplateBuilder(isolate, GetTypeName(), instance)
      .SetMethod(kCancelMethodName,
                 CreateMethodTemplate(isolate, std::function([](ScriptUrlLoader* self) { self->CancelScriptUrlLoader(); }),
                                      options));
}

void ScriptUrlLoader::Pin(v8::Local<v8::Object> self, v8::Local<v8::Object> body_source) {
  self_pin_.Reset(isolate_, self);
  held_loop_ = HoldLoop(isolate_);
  if (!body_source.IsEmpty()) body_source_pin_.Reset(isolate_, body_source);
  // A load that ended before its object existed leaves nothing pinned.
  if (!loader_) ReleasePins();
}

void ScriptUrlLoader::ReleasePins() {
  self_pin_.Reset();
  body_source_pin_.Reset();
  if (uv_loop_t* loop = std::exchange(held_loop_, nullptr)) ReleaseLoop(loop);
}

void ScriptUrlLoader::StartScriptUrlLoader() {
  engine::ResourceRequest copy = request_;
  base::RefPtr<engine::UploadBody> body = std::move(copy.body);
  loader_ = engine::SimpleUrlLoader::Create(std::move(copy), kTrafficAnnotation, base::SourceLocation::Current());
  if (body) loader_->request()->body = body;
  loader_->SetAllowHttpErrorResults(true);
  loader_->SetUrlLoaderFactoryOptions(options_);
  loader_->SetRedirectCount(redirects_);
  base::WeakReference<ScriptUrlLoader> weak = weak_factory_.GetWeakReference();
  loader_->SetOnResponseStarted(base::BindRepeating(&ScriptUrlLoader::OnUrlLoaderResponseStarted, weak));
  loader_->SetOnRedirect(base::BindRepeating(&ScriptUrlLoader::OnUrlLoaderRedirect, weak));
  loader_->SetOnUploadProgress(base::BindRepeating(&ScriptUrlLoader::OnUrlLoaderUploadProgress, weak));
  loader_->SetOnDownloadProgress(base::BindRepeating(&ScriptUrlLoader::OnUrlLoaderDownloadProgress, weak));
  factory_ = GetUrlLoaderFactoryForUrl(request_.url);
  if (!factory_) {
    // No factory outside the browser process yet: the load fails as a network failure would.
    engine::SimpleUrlLoader* loader = loader_.get();
    (void)loader;
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce(&ScriptUrlLoader::OnComplete, weak, false));
    return;
  }
  loader_->DownloadAsStream(factory_, this);
}

base::RefPtr<engine::UrlLoaderFactory> ScriptUrlLoader::GetUrlLoaderFactoryForUrl(const engine::PageUrl& url) {
  if (!session_context_) {
    // A child script's loads go through the factory the browser handed its utility process.
    auto get = GetUtilityNetworkHooks().get_url_loader_factory;
    return IsUtilityProcess() && get ? get() : nullptr;
  }
  // The session's request hooks see the load as they see a page's: an intercepting factory goes
  // in front of whichever factory serves the URL.
  engine::LoaderFactoryMap factories;
  base::RefPtr<engine::UrlLoaderFactory>& factory = factories[url.scheme()];
  factory = GetSessionFactoryForUrl(url);
  WrapFactoriesForRequestHooks(session_context_, ProxiedLoadPurpose::kSubresource, -1, -1, &factories);
  return factory;
}

base::RefPtr<engine::UrlLoaderFactory> ScriptUrlLoader::GetSessionFactoryForUrl(const engine::PageUrl& url) {
  ProtocolRegistry* registry = GetContextProtocolRegistry(session_context_);
  if (!(options_ & kLoaderOptionBypassCustomProtocols)) {
    const std::string& scheme = url.scheme();
    if (registry->IsProtocolIntercepted(scheme)) {
      auto found = registry->interceptors().find(scheme);
      CHECK(found != registry->interceptors().end()) << "intercepted scheme without its handler";
      return CreateProtocolLoaderFactory(found->second.kind, found->second.handler);
    }
    if (registry->IsProtocolRegistered(scheme)) {
      auto found = registry->handlers().find(scheme);
      CHECK(found != registry->handlers().end()) << "registered scheme without its handler";
      return CreateProtocolLoaderFactory(found->second.kind, found->second.handler);
    }
  }
  if (url.scheme() == kLocalFileScheme) return CreateArchiveLoaderFactory();
  return session_context_->GetOrCreateUrlLoaderFactory();
}

bool ScriptUrlLoader::Emit(const char* name,
                           const std::function<std::vector<v8::Local<v8::Value>>(v8::Isolate*)>& args) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return false;
  v8::Context::Scope context_scope(wrapper->GetCreationContextChecked());
  EmitWithEvent(isolate_, wrapper, name, args(isolate_));
  return true;
}

void ScriptUrlLoader::OnUrlLoaderResponseStarted(const engine::PageUrl& final_url, const engine::UrlResponseHead& head) {
  Emit(kResponseStartedEvent, [&](v8::Isolate* isolate) {
    return std::vector<v8::Local<v8::Value>>{StringToScript(isolate, final_url.spec()), ResponseInfoToScript(isolate, head)};
  });
}

void ScriptUrlLoader::OnUrlLoaderRedirect(const engine::PageUrl& url_before, const engine::RedirectInfo& redirect,
                                          const engine::UrlResponseHead& head,
                                          std::vector<std::string>* headers_to_remove) {
  ++redirects_;
  base::WeakReference<ScriptUrlLoader> alive = weak_factory_.GetWeakReference();
  engine::SimpleUrlLoader* current = loader_.get();
  Emit(kRedirectEvent, [&](v8::Isolate* isolate) {
    return std::vector<v8::Local<v8::Value>>{RedirectInfoToScript(isolate, redirect),
                                             ResponseHeadersToScript(isolate, head.headers.get())};
  });
  // A listener cancelled (or the object went).
  if (!alive || !loader_ || loader_.get() != current) return;
  if (engine::IsNetworkScheme(redirect.new_url.scheme()) && engine::IsNetworkScheme(request_.url.scheme())) {
    // The loader follows it; keep our record in step for a later restart.
    if (engine::ApplyRedirectToMethodAndHeaders(redirect, *headers_to_remove, &request_.method, &request_.headers))
      request_.body = nullptr;
    request_.url = redirect.new_url;
    request_.site_for_cookies = redirect.new_site_for_cookies;
    request_.referrer = engine::PageUrl::Parse(redirect.new_referrer).value_or(engine::PageUrl());
    request_.url_chain.push_back(redirect.new_url);
    return;
  }
  if (engine::ApplyRedirectToMethodAndHeaders(redirect, *headers_to_remove, &request_.method, &request_.headers))
    request_.body = nullptr;
  request_.url = redirect.new_url;
  request_.site_for_cookies = redirect.new_site_for_cookies;
  request_.referrer = engine::PageUrl::Parse(redirect.new_referrer).value_or(engine::PageUrl());
  request_.referrer_policy = request_.referrer_policy;
  request_.url_chain.push_back(redirect.new_url);
  StartScriptUrlLoader();
}

void ScriptUrlLoader::OnUrlLoaderUploadProgress(uint64_t position, uint64_t total) {
  Emit(kUploadProgressEvent, [&](v8::Isolate* isolate) {
    return std::vector<v8::Local<v8::Value>>{v8::Number::New(isolate, static_cast<double>(position)),
                                             v8::Number::New(isolate, static_cast<double>(total))};
  });
}

void ScriptUrlLoader::OnUrlLoaderDownloadProgress(uint64_t current) {
  Emit(kDownloadProgressEvent, [&](v8::Isolate* isolate) {
    return std::vector<v8::Local<v8::Value>>{v8::Number::New(isolate, static_cast<double>(current))};
  });
}

void ScriptUrlLoader::OnDataReceived(std::string data, base::OnceClosure resume) {
  // A lent chunk's block comes back at resume; only kept ones pile up for the collector.
  if (!lend_chunks_) NoteChunkHandedOut(isolate_, data.size());
  Emit(kDataEvent, [&](v8::Isolate* isolate) {
    // The chunk's own bytes back the ArrayBuffer; when the buffer is collected (or detached, for a
    // lent chunk) its block goes back to the client's pool.
    auto* owned = new std::string(std::move(data));
    if (!lend_chunks_) g_kept_chunk_bytes.fetch_add(static_cast<int64_t>(owned->size()));
    std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        owned->data(), owned->size(), lend_chunks_ ? &ReturnLentChunk : &ReturnKeptChunk, owned);
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
    // The first call resumes; later ones do nothing. A lent chunk is detached first, which drops
    // the engine's hold on its block (script may have handed the bytes on by then, a transfer:
    // those stay until their new buffer goes).
    struct Resume {
      base::OnceClosure run;
      v8::Global<v8::ArrayBuffer> lent;
    };
    auto holder = std::make_shared<Resume>();
    holder->run = std::move(resume);
    if (lend_chunks_) holder->lent.Reset(isolate, buffer);
    v8::Local<v8::Function> resume_function = WrapNativeCallbackAsFunction(
        isolate,
        base::BindRepeating(
            [](std::shared_ptr<Resume> once, ScriptArguments* args) {
              if (!once->lent.IsEmpty()) {
                v8::Local<v8::ArrayBuffer> lent = once->lent.Get(args->isolate());
                once->lent.Reset();
                if (lent->IsDetachable() && !lent->WasDetached()) lent->Detach();
              }
              if (once->run) std::move(once->run).Run();
            },
            holder),
        false);
    return std::vector<v8::Local<v8::Value>>{buffer, resume_function};
  });
}

void ScriptUrlLoader::OnComplete(bool success) {
  const int32_t error = loader_ ? loader_->NetError() : net::kErrFailed;
  base::WeakReference<ScriptUrlLoader> alive = weak_factory_.GetWeakReference();
  // The loader goes first: nothing of it reaches script after the last event.
  std::unique_ptr<engine::SimpleUrlLoader> finished = std::move(loader_);
  if (success) {
    Emit(kFinishedEvent, [](v8::Isolate*) { return std::vector<v8::Local<v8::Value>>{}; });
  } else {
    const std::string text = net::ErrorToString(error == net::kOk ? net::kErrFailed : error);
    Emit(kErrorEvent, [&](v8::Isolate* isolate) { return std::vector<v8::Local<v8::Value>>{StringToScript(isolate, text)}; });
  }
  if (!alive) return;
  // Deleting the loader now would delete the caller of this method: later, on this sequence.
  if (finished) base::GetCurrentSequencedTaskRunner()->DeleteSoon(base::SourceLocation::Current(), std::move(finished));
  ReleasePins();
}

void ScriptUrlLoader::CancelScriptUrlLoader() {
  loader_.reset();
  ReleasePins();
}

void ScriptUrlLoader::OnAuthRequired(const engine::PageUrl& url, const net::HttpAuthChallengeInfo& info,
                                     AuthResponder responder) {
  if (!loader_) return;
  // The responder goes with the login function: called with a user name and a password it
  // answers them, called otherwise (or dropped) it declines.
  auto held = std::make_shared<AuthResponder>(std::move(responder));
  bool heard = false;
  Emit(kLoginEvent, [&](v8::Isolate* isolate) {
    v8::Local<v8::Function> login = WrapOnceCallbackAsFunction(
        isolate, base::BindOnce(
                     [](std::shared_ptr<AuthResponder> answer, ScriptArguments* args) {
                       if (!*answer) return;
                       std::u16string user, password;
                       v8::Local<v8::Value> first, second;
                       if (args->GetNext(&first) && args->GetNext(&second) &&
                           ConvertValueToWideString(args->isolate(), first, &user) &&
                           ConvertValueToWideString(args->isolate(), second, &password)) {
                         std::move(*answer).Run(net::HttpCredentials{
                             *v8::String::Utf8Value(args->isolate(), first), *v8::String::Utf8Value(args->isolate(), second)});
                       } else {
                         std::move(*answer).Run(std::nullopt);
                       }
                     },
                     held));
    return std::vector<v8::Local<v8::Value>>{AuthInfoToScript(isolate, info), login};
  });
  // No listener took the login function: nobody will answer, so the challenge is declined now.
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  bool has_listener = false;
  if (!wrapper.IsEmpty()) {
    v8::Context::Scope context_scope(wrapper->GetCreationContextChecked());
    v8::Local<v8::Value> count =
        CallScriptMethodWithArgs(isolate_, wrapper, "listenerCount", {StringToScript(isolate_, kLoginEvent)});
    has_listener = !count.IsEmpty() && count->IsNumber() && count.As<v8::Number>()->Value() > 0;
  }
  (void)heard;
  if (!has_listener && *held) std::move(*held).Run(std::nullopt);
}

void ScriptUrlLoader::OnCertificateError(const engine::PageUrl& url, int32_t net_error,
                                         base::BoundCallback<void(int32_t)> reply) {
  std::move(reply).Run(net_error);
}

base::WeakReference<engine::UrlLoaderNetworkObserver> ScriptUrlLoader::Clone() {
  return observer_factory_.GetWeakReference();
}

void CreateScriptUrlLoader(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !value->IsObject() || value->IsFunction()) {
    args->ThrowTypeError(kLoaderOptionsMessage);
    return;
  }
  ScriptDictionary options(isolate, value.As<v8::Object>());
  engine::ResourceRequest request;
  std::string method;
  if (options.Get(kMethodKey, &method)) request.method = method;
  if (std::optional<engine::PageUrl> url = GetUrlOption(options, kUrlKey)) request.url = *url;
  if (request.url.spec().empty() || request.url.scheme().empty()) {
    args->ThrowTypeError("Invalid URL");
    return;
  }
  if (std::optional<engine::PageUrl> site = engine::PageUrl::Parse(request.url.Origin())) request.site_for_cookies = *site;
  else request.site_for_cookies = request.url;
  // The application's own request is a top-level one: each place it is sent to is its own site.
  request.top_level_site = true;
  if (std::optional<engine::PageUrl> referrer = GetUrlOption(options, kReferrerKey)) request.referrer = *referrer;
  request.referrer_policy = engine::kReferrerPolicyDefault;
  std::string policy;
  if (options.Get(kReferrerPolicyOptionKey, &policy)) ReferrerPolicyFromText(policy, &request.referrer_policy);
  std::string origin;
  if (options.Get(kOriginKey, &origin) && !origin.empty()) {
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(origin);
    // An opaque origin for a text that is no URL.
    request.request_initiator = parsed ? parsed->Origin() : std::string("null");
  }
  bool user_activation = false;
  if (options.Get(kUserActivationKey, &user_activation)) {
    if (!request.trusted_params) request.trusted_params.emplace();
    request.trusted_params->has_user_activation = user_activation;
  }
  GetEnumOption(options, kModeKey, kRequestModes, &request.mode);
  GetEnumOption(options, kDestinationKey, kRequestDestinations, &request.destination);
  bool credentials_given = false;
  GetEnumOption(options, kCredentialsKey, kCredentialsModes, &request.credentials_mode, &credentials_given);
  std::vector<std::pair<std::string, std::string>> headers;
  if (GetHeaderPairs(options, &headers)) {
    for (const auto& [name, header_value] : headers) {
      if (!engine::IsValidHeaderName(name) || !engine::IsValidHeaderValue(header_value)) {
        args->ThrowTypeError(kLoaderHeaderMessage);
        return;
      }
    }
    for (const auto& [name, header_value] : headers) request.headers.SetHeader(name, header_value);
  }
  int32_t cache_flags = 0;
  GetEnumOption(options, kCacheKey, kCacheModes, &cache_flags);
  request.load_flags |= cache_flags;
  bool session_cookies = false;
  options.Get(kSessionCookiesKey, &session_cookies);
  int32_t options_word = kLoaderOptionSniffMimeType;
  if (!session_cookies && !credentials_given) {
    request.credentials_mode = engine::kCredentialsInclude;
    options_word |= kLoaderOptionBlockAllCookies;
  }
  bool bypass = false;
  if (options.Get(kBypassKey, &bypass) && bypass) options_word |= kLoaderOptionBypassCustomProtocols;
  bool lend_chunks = false;
  options.Get(kLendChunksKey, &lend_chunks);

  StreamingBodySource::Created body_source;
  v8::Local<v8::Value> body;
  if (RawValue(options, kBodyKey, &body)) {
    if (body->IsArrayBufferView()) {
      v8::Local<v8::ArrayBufferView> view = body.As<v8::ArrayBufferView>();
      std::vector<uint8_t> bytes(view->ByteLength());
      view->CopyContents(bytes.data(), bytes.size());
      request.body = base::MakeRefCounted<engine::UploadBody>();
      request.body->AppendBytes(std::move(bytes));
    } else if (body->IsFunction()) {
      body_source = StreamingBodySource::Create(isolate, body.As<v8::Function>());
      if (body_source.source) {
        request.body = base::MakeRefCounted<engine::UploadBody>();
        request.body->AppendStream(std::move(body_source.stream));
      }
    }
  }

  SessionContext* context = nullptr;
  if (IsBrowserProcess()) {
    v8::Local<v8::Value> session_value;
    Session* session = nullptr;
    if (RawValue(options, kSessionKey, &session_value)) session = UnwrapScriptObjectAs<Session>(isolate, session_value);
    if (!session) {
      std::string partition;
      options.Get(kPartitionKey, &partition);
      session = SessionFromPartition(isolate, partition).session;
    }
    context = session ? session->context() : nullptr;
    CHECK(context) << "a URL loader of the browser process without a session context";
  }

  auto* loader = new ScriptUrlLoader(isolate, context, std::move(request), options_word, lend_chunks);
  v8::Local<v8::Object> wrapper;
  if (!loader->GetWrapper(isolate).ToLocal(&wrapper)) return;
  loader->Pin(wrapper, body_source.wrapper);
  args->Return(v8::Local<v8::Value>(wrapper));
}

}  // namespace runtime
