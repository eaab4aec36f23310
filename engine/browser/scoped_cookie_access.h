// The cookies of one requesting frame served as the ScopedCookieAccess interface. The receiver is
// bound for that frame's site: every request names a URL, a site and an origin, and one that names
// any other site (in any of the three) is a bad message: nothing is read or stored, no reply is
// sent and the pipe is closed. Script access: http-only cookies are neither shown nor written.
// Runs on the network context's sequence; the store outlives it.
#ifndef BRONTILE_ENGINE_BROWSER_SCOPED_COOKIE_ACCESS_H_
#define BRONTILE_ENGINE_BROWSER_SCOPED_COOKIE_ACCESS_H_

#include <memory>
#include <optional>
#include <string>

#include "engine/browser/cookie_service.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/core/core.h"
#include "net/cookies/cookie_store.h"

namespace engine {

// "scheme://registrable-domain" of a URL or an origin; empty when it has no host.
std::string CookieSiteOf(const std::string& url_or_origin);

class ScopedCookieAccessReceiver : public ipc::bindings::ScopedCookieAccessDefaults {
 public:
  // Serves `pipe` (taken over) for a frame of `frame_site` (a CookieSiteOf form).
  ScopedCookieAccessReceiver(net::CookieStore* store, std::string frame_site, ipc::core::IpcHandle pipe);
  ScopedCookieAccessReceiver(const ScopedCookieAccessReceiver&) = delete;
  ScopedCookieAccessReceiver& operator=(const ScopedCookieAccessReceiver&) = delete;
  ~ScopedCookieAccessReceiver() override;

  bool closed() const { return endpoint_->closed(); }
  size_t refused() const { return refused_; }

  void QueryCookies(std::string url, ipc::bindings::SiteRecord site, std::string origin, bool flag_a, bool flag_b,
                    std::optional<ipc::bindings::CookieQueryOptions> options, QueryCookiesCallback callback) override;
  void StoreCookieRecord(ipc::bindings::CookieRecord cookie, std::string url, ipc::bindings::SiteRecord site,
                         std::string origin, bool flag, std::optional<uint64_t> status,
                         StoreCookieRecordCallback callback) override;
  void WatchCookies(std::string url, ipc::bindings::SiteRecord site, std::string origin, bool flag,
                    ipc::bindings::InterfaceEndpoint listener, WatchCookiesCallback callback) override;
  void StoreCookieText(std::string url, ipc::bindings::SiteRecord site, std::string origin, bool flag,
                       std::string text, StoreCookieTextCallback callback) override;
  void GetCookieText(std::string url, ipc::bindings::SiteRecord site, std::string origin, bool flag_a, bool flag_b,
                     bool flag_c, GetCookieTextCallback callback) override;
  void CookiesEnabled(std::string url, ipc::bindings::SiteRecord site, std::string origin, bool flag,
                      CookiesEnabledCallback callback) override;

 private:
  // Whether the request is the frame's; a request that is not is reported and the pipe closed.
  bool IsFramesRequest(uint32_t ordinal, const std::string& url, const ipc::bindings::SiteRecord& site,
                       const std::string& origin);
  net::CookieOptions ScriptOptions() const;

  net::CookieStore* store_;
  std::string frame_site_;
  ipc::bindings::ScopedCookieAccessStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
  CookieChangeWatchers watchers_{store_};
  size_t refused_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SCOPED_COOKIE_ACCESS_H_
