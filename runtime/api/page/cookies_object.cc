#include "runtime/api/page/cookies_object.h"

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "runtime/browser/net/cookie_change_relay.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"

namespace runtime {
namespace {

using net::CookieExclusionReason;

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();

// The value under `key`, or empty when absent (or when reading throws).
v8::Local<v8::Value> ReadKey(v8::Isolate* isolate, v8::Local<v8::Object> object, std::string_view key) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  v8::TryCatch try_catch(isolate);
  if (!object->Get(context, StringToScript(isolate, key)).ToLocal(&value) || value->IsUndefined()) return {};
  return value;
}
std::optional<std::string> ReadString(v8::Isolate* isolate, v8::Local<v8::Object> object, std::string_view key) {
  v8::Local<v8::Value> value = ReadKey(isolate, object, key);
  if (value.IsEmpty() || !value->IsString()) return std::nullopt;
  std::string out;
  if (!ConvertFromScript(isolate, value, &out)) return std::nullopt;
  return out;
}
std::optional<bool> ReadBool(v8::Isolate* isolate, v8::Local<v8::Object> object, std::string_view key) {
  v8::Local<v8::Value> value = ReadKey(isolate, object, key);
  if (value.IsEmpty() || !value->IsBoolean()) return std::nullopt;
  return value->BooleanValue(isolate);
}
std::optional<double> ReadNumber(v8::Isolate* isolate, v8::Local<v8::Object> object, std::string_view key) {
  v8::Local<v8::Value> value = ReadKey(isolate, object, key);
  if (value.IsEmpty() || !value->IsNumber()) return std::nullopt;
  return value.As<v8::Number>()->Value();
}

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxTime : kMinTime;
  return out;
}

}  // namespace

const WrapperTypeInfo Cookies::kWrapperInfo = {kCookiesClassName};

std::string_view SameSiteToText(int32_t code) {
  switch (code) {
    case -1:
      return "unspecified";
    case 0:
      return "no_restriction";
    case 1:
      return "lax";
    case 2:
      return "strict";
    default:
      return "unknown";
  }
}

std::optional<int32_t> SameSiteFromText(std::string_view text) {
  for (int32_t code = -1; code <= 2; ++code)
    if (SameSiteToText(code) == text) return code;
  return std::nullopt;
}

std::string_view CookieChangeCauseToText(int32_t cause) {
  static constexpr std::string_view kWords[] = {"inserted", "explicit", "unknown-deletion", "overwrite",
                                                "expired",  "evicted",  "expired-overwrite"};
  return cause >= 0 && cause < 7 ? kWords[cause] : "unknown";
}

std::string_view CookieStatusToMessage(const net::CookieInclusionStatus& status) {
  if (status.Has(CookieExclusionReason::kHttpOnly)) return "An http-only cookie cannot be set or replaced here";
  if (status.Has(CookieExclusionReason::kSecureOnly)) return "A secure cookie needs a secure URL";
  if (status.Has(CookieExclusionReason::kFailureToStore)) return "The cookie could not be made or stored";
  if (status.Has(CookieExclusionReason::kInvalidDomain)) return "The cookie's URL or domain is not valid";
  if (status.Has(CookieExclusionReason::kInvalidPrefix)) return "The cookie's name prefix demands attributes it lacks";
  if (status.Has(CookieExclusionReason::kNonCookieableScheme)) return "The URL's scheme keeps no cookies";
  return "The cookie was refused";
}

int64_t SecondsToCookieTime(std::optional<double> seconds) {
  if (!seconds || std::isnan(*seconds)) return 0;
  if (*seconds == 0) return net::kUnixEpochTime;
  const double micros = *seconds * 1000000.0;
  int64_t time;
  if (micros >= 9223372036854775807.0) time = kMaxTime;
  else if (micros <= -9223372036854775808.0) time = kMinTime;
  else time = static_cast<int64_t>(micros);
  if (time == kMaxTime || time == kMinTime) return time;
  return SaturatedAdd(time, net::kUnixEpochTime);
}

double CookieTimeToSeconds(int64_t time) {
  if (time == kMaxTime) return std::numeric_limits<double>::infinity();
  if (time == kMinTime) return -std::numeric_limits<double>::infinity();
  const int64_t unix_micros = SaturatedAdd(time, -net::kUnixEpochTime);
  if (unix_micros == kMinTime) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(unix_micros) / 1000000.0;
}

bool MatchesDomainFilter(const std::string& filter_domain, const std::string& cookie_domain) {
  auto host_only = [](const std::string& domain) { return domain.empty() || domain[0] != '.'; };
  const std::string filter = host_only(filter_domain) ? "." + filter_domain : filter_domain;
  std::string sub = "." + (host_only(cookie_domain) ? cookie_domain : cookie_domain.substr(1));
  while (sub.size() >= filter.size()) {
    if (sub == filter) return true;
    const size_t dot = sub.find('.', 1);
    if (dot == std::string::npos) return false;
    sub.erase(0, dot);
  }
  return false;
}

v8::Local<v8::Object> CookieToScript(v8::Isolate* isolate, const net::CanonicalCookie& cookie) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> out = v8::Object::New(isolate);
  auto set = [&](std::string_view key, v8::Local<v8::Value> value) {
    std::ignore = out->Set(context, StringToScript(isolate, key), value);
  };
  set("name", StringToScript(isolate, cookie.name));
  set("value", StringToScript(isolate, cookie.value));
  set("domain", StringToScript(isolate, cookie.domain));
  set("exactHost", v8::Boolean::New(isolate, cookie.IsHostOnly()));
  set("path", StringToScript(isolate, cookie.path));
  set("secure", v8::Boolean::New(isolate, cookie.secure));
  set("httpOnly", v8::Boolean::New(isolate, cookie.http_only));
  set("session", v8::Boolean::New(isolate, !cookie.IsPersistent()));
  if (cookie.IsPersistent()) set("expirationDate", v8::Number::New(isolate, CookieTimeToSeconds(cookie.expiry)));
  set("sameSite", StringToScript(isolate, SameSiteToText(static_cast<int32_t>(cookie.same_site))));
  return out;
}

Cookies::Cookies(v8::Isolate* isolate, SessionContext* context)
    : isolate_(isolate), context_(context->GetWeakReference()) {
  if (CookieChangeRelay* relay = context->cookie_change_relay())
    subscription_ = RegisterCookieChangeCallback(
        relay, base::BindRepeating(
                   [](base::WeakReference<Cookies> self, const net::CookieChangeInfo& change) {
                     if (Cookies* live = self.get()) live->OnCookieChanged(change);
                   },
                   weak_factory_.GetWeakReference()));
}

Cookies::~Cookies() {
  subscription_.reset();
  if (service_) service_->Close();
  weak_factory_.InvalidateWeakReferences();
}

std::optional<ipc::bindings::CookieServiceProxy> Cookies::service() {
  SessionContext* context = context_.get();
  if (!context) return std::nullopt;
  if (!service_ || service_->closed()) {
    ipc::core::IpcHandle ours = 0, theirs = 0;
    if (ipc::core::CreateMessagePipe(nullptr, &ours, &theirs) != ipc::core::kOk) return std::nullopt;
    context->GetNetworkContext()->BindCookieService(theirs);
    service_ = ipc::bindings::Endpoint::Create(ours, ipc::bindings::CookieServiceInfo(),
                                               base::GetCurrentSequencedTaskRunner());
    service_->Start(nullptr);
  }
  return ipc::bindings::CookieServiceProxy(service_);
}

WrappableTemplateBuilder Cookies::GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) {
  v8::Local<v8::ObjectTemplate> instance =
      GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount());
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = GetTypeName();
  return WrappableTemplateBuilder(isolate, GetTypeName(), instance)
      .SetMethod("query", CreateMethodTemplate(isolate, std::function([](Cookies* self, v8::Isolate* isolate,
                                                                         v8::Local<v8::Object> filter) {
                                                   return self->Query(isolate, filter);
                                                 }),
                                                 options))
      .SetMethod("remove", CreateMethodTemplate(isolate, std::function([](Cookies* self, v8::Isolate* isolate,
                                                                          std::string url, std::string name) {
                                                    return self->Remove(isolate, std::move(url), std::move(name));
                                                  }),
                                                  options))
      .SetMethod("set", CreateMethodTemplate(isolate, std::function([](Cookies* self, v8::Isolate* isolate,
                                                                       v8::Local<v8::Object> details) {
                                                 return self->Set(isolate, details);
                                               }),
                                               options))
      .SetMethod("flush", CreateMethodTemplate(
                              isolate, std::function([](Cookies* self, v8::Isolate* isolate) { return self->Flush(isolate); }),
                              options));
}

namespace {

struct QueryFilter {
  std::optional<std::string> name, path, domain;
  std::optional<bool> secure, session, http_only;
  bool Takes(const net::CanonicalCookie& cookie) const {
    if (name && cookie.name != *name) return false;
    if (path && cookie.path != *path) return false;
    if (domain && !MatchesDomainFilter(*domain, cookie.domain)) return false;
    if (secure && cookie.secure != *secure) return false;
    if (session && *session != !cookie.IsPersistent()) return false;
    if (http_only && cookie.http_only != *http_only) return false;
    return true;
  }
};

void ResolveWithCookies(ScriptPromise promise, const QueryFilter& filter,
                        const std::vector<net::CanonicalCookie>& cookies) {
  (void)internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) -> v8::Local<v8::Value> {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> result = v8::Array::New(isolate);
    uint32_t index = 0;
    for (const net::CanonicalCookie& cookie : cookies) {
      if (filter.Takes(cookie)) std::ignore = result->Set(context, index++, CookieToScript(isolate, cookie));
    }
    return result;
  });
}

}  // namespace

v8::Local<v8::Promise> Cookies::Query(v8::Isolate* isolate, v8::Local<v8::Object> filter) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  const std::string url = ReadString(isolate, filter, "url").value_or("");
  QueryFilter taken;
  taken.name = ReadString(isolate, filter, "name");
  taken.path = ReadString(isolate, filter, "path");
  taken.domain = ReadString(isolate, filter, "domain");
  taken.secure = ReadBool(isolate, filter, "secure");
  taken.session = ReadBool(isolate, filter, "session");
  taken.http_only = ReadBool(isolate, filter, "httpOnly");
  std::optional<ipc::bindings::CookieServiceProxy> proxy = service();
  if (!proxy) {
    ResolveWithCookies(std::move(promise), taken, {});
    return handle;
  }
  if (url.empty()) {
    // The script's loop waits for the reply.
    ScriptLoopHold hold(isolate);
    proxy->ListAllCookies(base::BindOnce(
        [](ScriptPromise promise, QueryFilter taken, ScriptLoopHold, std::vector<net::CanonicalCookie> cookies) {
          ResolveWithCookies(std::move(promise), taken, cookies);
        },
        std::move(promise), std::move(taken), std::move(hold)));
    return handle;
  }
  // Every cookie a request to the URL would send, http-only ones included, from the same site.
  ipc::bindings::CookieOptions options =
      ipc::bindings::MakeCookieOptions(/*exclude_httponly=*/false, ipc::bindings::kCookieLevelStrict);
  ipc::bindings::CookiePartitionKeyCollection keys;
  ScriptLoopHold hold(isolate);
  proxy->ListCookiesForUrl(
      url, options, keys,
      base::BindOnce(
          [](ScriptPromise promise, QueryFilter taken, ScriptLoopHold,
             std::vector<ipc::bindings::CookieWithAccessResult> included,
             std::vector<ipc::bindings::CookieWithAccessResult>) {
            std::vector<net::CanonicalCookie> cookies;
            cookies.reserve(included.size());
            for (ipc::bindings::CookieWithAccessResult& entry : included)
              cookies.push_back(ipc::bindings::CanonicalCookieFieldsOf(std::move(entry.cookie)));
            ResolveWithCookies(std::move(promise), taken, cookies);
          },
          std::move(promise), std::move(taken), std::move(hold)));
  return handle;
}

v8::Local<v8::Promise> Cookies::Remove(v8::Isolate* isolate, std::string url, std::string name) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  std::optional<ipc::bindings::CookieServiceProxy> proxy = service();
  if (!proxy) {
    ResolveScriptPromiseOnMainThread(std::move(promise));
    return handle;
  }
  std::optional<ipc::bindings::CookieDeletionFilter> filter;
  filter.emplace();
  filter->url = std::move(url);
  filter->cookie_name = std::move(name);
  proxy->RemoveMatchingCookies(
      filter, base::BindOnce([](ScriptPromise promise, ScriptLoopHold,
                                uint32_t) { (void)ResolveScriptPromiseWithUndefined(promise); },
                             std::move(promise), ScriptLoopHold(isolate)));
  return handle;
}

v8::Local<v8::Promise> Cookies::Set(v8::Isolate* isolate, v8::Local<v8::Object> details) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  const std::optional<std::string> url = ReadString(isolate, details, "url");
  if (!url) {
    (void)RejectScriptPromiseWithError(promise, kCookieMissingUrlMessage);
    return handle;
  }
  const std::string name = ReadString(isolate, details, "name").value_or("");
  const std::string value = ReadString(isolate, details, "value").value_or("");
  const std::string domain = ReadString(isolate, details, "domain").value_or("");
  const std::string path = ReadString(isolate, details, "path").value_or("");
  const bool http_only = ReadBool(isolate, details, "httpOnly").value_or(false);
  int32_t same_site = 1;
  if (v8::Local<v8::Value> word = ReadKey(isolate, details, "sameSite"); !word.IsEmpty()) {
    std::string text;
    std::optional<int32_t> code;
    if (ConvertFromScript(isolate, word, &text)) code = SameSiteFromText(text);
    if (!code) {
      (void)RejectScriptPromiseWithError(
          promise, std::string(kCookieSameSiteLeading) + text + std::string(kCookieSameSiteTrailing));
      return handle;
    }
    same_site = *code;
  }
  const bool secure = ReadBool(isolate, details, "secure").value_or(same_site == 0);
  const bool party_scoped = ReadBool(isolate, details, "partyScoped").value_or(secure && same_site != 2);
  if (!net::ParseCookieUrl(*url)) {
    (void)RejectScriptPromiseWithError(
        promise, CookieStatusToMessage(net::CookieInclusionStatus(CookieExclusionReason::kInvalidDomain)));
    return handle;
  }
  const int64_t last_access = SecondsToCookieTime(ReadNumber(isolate, details, "lastAccessDate"));
  const int64_t expiry = SecondsToCookieTime(ReadNumber(isolate, details, "expirationDate"));
  const int64_t creation = SecondsToCookieTime(ReadNumber(isolate, details, "creationDate"));
  net::CookieInclusionStatus status;
  std::unique_ptr<net::CanonicalCookie> cookie = net::CreateSanitizedCookie(
      *url, name, value, domain, path, creation, expiry, last_access, secure, http_only,
      static_cast<net::CookieSameSite>(same_site), 1, party_scoped, &status);
  std::optional<ipc::bindings::CookieServiceProxy> proxy;
  if (cookie && cookie->IsCanonical()) proxy = service();
  if (proxy) {
    // An http-only cookie may be set (or replace one) only by a call that asks for it.
    ipc::bindings::CookieOptions options =
        ipc::bindings::MakeCookieOptions(/*exclude_httponly=*/!http_only, ipc::bindings::kCookieLevelStrict);
    ipc::bindings::CookieRecord record = ipc::bindings::CookieRecordFromCanonical(*cookie);
    proxy->StoreCookie(record, *url, options,
                       base::BindOnce(
                           [](ScriptPromise promise, ScriptLoopHold, ipc::bindings::CookieAccessResult result) {
                             const net::CookieInclusionStatus status = ipc::bindings::StatusFromAccessResult(result);
                             if (status.IsInclude()) (void)ResolveScriptPromiseWithUndefined(promise);
                             else (void)RejectScriptPromiseWithError(promise, CookieStatusToMessage(status));
                           },
                           std::move(promise), ScriptLoopHold(isolate)));
    return handle;
  }
  if (status.IsInclude()) status.Add(CookieExclusionReason::kFailureToStore);
  (void)RejectScriptPromiseWithError(promise, CookieStatusToMessage(status));
  return handle;
}

v8::Local<v8::Promise> Cookies::Flush(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  std::optional<ipc::bindings::CookieServiceProxy> proxy = service();
  if (!proxy) {
    ResolveScriptPromiseOnMainThread(std::move(promise));
    return handle;
  }
  proxy->FlushToStorage(base::BindOnce(
      [](ScriptPromise promise, ScriptLoopHold) { (void)ResolveScriptPromiseWithUndefined(promise); },
      std::move(promise), ScriptLoopHold(isolate)));
  return handle;
}

void Cookies::OnCookieChanged(const net::CookieChangeInfo& change) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper;
  if (!GetWrapper(isolate_).ToLocal(&wrapper)) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  const int32_t cause = static_cast<int32_t>(change.cause);
  EmitWithEvent(isolate_, wrapper, "change",
                {CookieToScript(isolate_, change.cookie), StringToScript(isolate_, CookieChangeCauseToText(cause)),
                 v8::Boolean::New(isolate_, cause != 0)});
}

CookiesHandle CreateCookieStoreObject(v8::Isolate* isolate, SessionContext* context) {
  auto* object = new Cookies(isolate, context);
  v8::Local<v8::Object> wrapper;
  // Without a wrapper the object is gone already.
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

}  // namespace runtime
