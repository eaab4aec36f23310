/*
 * Serves one frame's cookie calls from a pipe, against a cookie store it does not own. Each call
 * first goes through IsFramesRequest, which compares the sites it names with the frame's; a
 * mismatch closes the endpoint and the call's callback is dropped without running. Calls that pass
 * reach the store with one shared set of options, so reads and writes follow the same rules.
 */
#include "engine/browser/scoped_cookie_access.h"

#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/cookies/cookie_store_records.h"

namespace engine {

std::string CookieSiteOf(const std::string& url_or_origin) {
  std::optional<net::CookieUrl> url = net::ParseCookieUrl(url_or_origin);
  if (!url || url->host.empty()) return {};
  return url->scheme + "://" + net::RegistrableDomain(url->host);
}

// The store is kept as a plain pointer and must outlive this receiver.
ScopedCookieAccessReceiver::ScopedCookieAccessReceiver(net::CookieStore* store, std::string frame_site,
                                                       ipc::core::IpcHandle pipe)
    : store_(store), frame_site_(std::move(frame_site)) {
  endpoint_ = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::ScopedCookieAccessInfo(),
                                              base::GetCurrentSequencedTaskRunner());
  endpoint_->Start(&stub_);
}

ScopedCookieAccessReceiver::~ScopedCookieAccessReceiver() { endpoint_->Close(); }

// All three names must reduce to the frame's site. The empty check matters: unparsable names also
// reduce to an empty string and would otherwise equal an empty frame site. `ordinal` is the call's
// number, used in the report.
bool ScopedCookieAccessReceiver::IsFramesRequest(uint32_t ordinal, const std::string& url,
                                                 const ipc::bindings::SiteRecord& site, const std::string& origin) {
  if (!frame_site_.empty() && CookieSiteOf(url) == frame_site_ && CookieSiteOf(site.site) == frame_site_ &&
      CookieSiteOf(origin) == frame_site_) {
    return true;
  }
  ++refused_;
  ipc::bindings::ReportBadRequest("brontile.network.ScopedCookieAccess", ordinal,
                                  "the request names another site than its frame's");
  endpoint_->Close();
  return false;
}

// HttpOnly cookies stay hidden from these calls. The strict same-site context relies on
// IsFramesRequest having matched the sites first.
net::CookieOptions ScopedCookieAccessReceiver::ScriptOptions() const {
  net::CookieOptions options;
  options.include_httponly = false;
  options.same_site_context = net::CookieSameSiteContext::kSameSiteStrict;
  return options;
}

// Without options each cookie the store returns for the URL is listed. With the name "id", mode 1
// keeps "id" and "idx", any other mode just "id".
void ScopedCookieAccessReceiver::QueryCookies(std::string url, ipc::bindings::SiteRecord site, std::string origin,
                                              bool, bool, std::optional<ipc::bindings::CookieQueryOptions> options,
                                              QueryCookiesCallback callback) {
  if (!IsFramesRequest(0, url, site, origin)) return;
  std::vector<ipc::bindings::CookieWithAccessResult> cookies;
  for (const net::CanonicalCookie& cookie : store_->GetCookiesForUrl(url, ScriptOptions())) {
    // Match mode 1 takes names that start with the options' name, any other the name itself.
    if (options && (options->match_mode == 1 ? !cookie.name.starts_with(options->name) : cookie.name != options->name))
      continue;
    cookies.push_back({ipc::bindings::CookieRecordFromCanonical(cookie), {}});
  }
  std::move(callback).Run(std::move(cookies));
}

void ScopedCookieAccessReceiver::StoreCookieRecord(ipc::bindings::CookieRecord cookie, std::string url,
                                                   ipc::bindings::SiteRecord site, std::string origin, bool,
                                                   std::optional<uint64_t>, StoreCookieRecordCallback callback) {
  if (!IsFramesRequest(1, url, site, origin)) return;
  net::CookieInclusionStatus status;
  std::unique_ptr<net::CanonicalCookie> made = ipc::bindings::CanonicalCookieFromRecord(cookie, &status);
  // When no cookie could be made from the record and the status still says include, a failure
  // reason is added, so the caller is not told that the cookie was stored.
  if (made) status = store_->SetCanonicalCookie(std::move(made), url, ScriptOptions());
  else if (status.IsInclude()) status.Add(net::CookieExclusionReason::kFailureToStore);
  std::move(callback).Run(ipc::bindings::AccessResultFromStatus(status));
}

void ScopedCookieAccessReceiver::WatchCookies(std::string url, ipc::bindings::SiteRecord site, std::string origin,
                                              bool, ipc::bindings::InterfaceEndpoint listener,
                                              WatchCookiesCallback callback) {
  if (!IsFramesRequest(2, url, site, origin)) return;
  // The listener is handed to `watchers_` before the reply, so the caller hears back once it is
  // registered.
  watchers_.Add(std::move(listener), url, std::nullopt);
  std::move(callback).Run();
}

void ScopedCookieAccessReceiver::StoreCookieText(std::string url, ipc::bindings::SiteRecord site, std::string origin,
                                                 bool, std::string text, StoreCookieTextCallback callback) {
  if (!IsFramesRequest(3, url, site, origin)) return;
  // The store's result is not passed on: the reply is the same whether or not the cookie was
  // accepted.
  store_->SetCookieFromLine(url, text, ScriptOptions());
  std::move(callback).Run();
}

void ScopedCookieAccessReceiver::GetCookieText(std::string url, ipc::bindings::SiteRecord site, std::string origin,
                                               bool, bool, bool, GetCookieTextCallback callback) {
  if (!IsFramesRequest(4, url, site, origin)) return;
  std::move(callback).Run(0, std::nullopt, store_->GetCookieHeader(url, ScriptOptions()));
}

void ScopedCookieAccessReceiver::CookiesEnabled(std::string url, ipc::bindings::SiteRecord site, std::string origin,
                                                bool, CookiesEnabledCallback callback) {
  if (!IsFramesRequest(5, url, site, origin)) return;
  // The answer does not depend on the store; a caller naming another site gets no answer at all.
  std::move(callback).Run(true);
}

}  // namespace engine
