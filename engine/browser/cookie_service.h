// A network context's cookie store served as the CookieService interface: listing (all cookies,
// or those a URL would receive together with the ones it would not and why), storing, deleting by
// filter, flushing, further receivers and change listeners. Every change listener hears each
// change of the store it asked for, in the order the store made them. Runs on the context's
// sequence; the store outlives it.
#ifndef BRONTILE_ENGINE_BROWSER_COOKIE_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_COOKIE_SERVICE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser/network_object_holder.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/core/core.h"
#include "net/cookies/cookie_store.h"

namespace engine {

// The change listeners of one store: each hears the changes of the cookies it watches (those a
// request to its URL could see, of its name, or all), in the store's order, until its pipe closes.
class CookieChangeWatchers {
 public:
  explicit CookieChangeWatchers(net::CookieStore* store) : store_(store) {}
  CookieChangeWatchers(const CookieChangeWatchers&) = delete;
  CookieChangeWatchers& operator=(const CookieChangeWatchers&) = delete;
  ~CookieChangeWatchers();

  void Add(ipc::bindings::InterfaceEndpoint listener, std::optional<std::string> url,
           std::optional<std::string> name);
  size_t size() const { return listeners_.size(); }

 private:
  struct Listener {
    std::shared_ptr<ipc::bindings::Endpoint> endpoint;
    std::optional<std::string> url;
    std::optional<std::string> name;
  };
  void OnStoreChange(const net::CookieChangeInfo& change);

  net::CookieStore* store_;
  std::vector<Listener> listeners_;
  std::unique_ptr<net::CookieChangeSubscription> subscription_;
};

class CookieServiceReceiver : public ipc::bindings::CookieServiceDefaults, public NetworkObject {
 public:
  // Serves `pipe` (taken over) on the current sequence.
  CookieServiceReceiver(net::CookieStore* store, ipc::core::IpcHandle pipe);
  CookieServiceReceiver(const CookieServiceReceiver&) = delete;
  CookieServiceReceiver& operator=(const CookieServiceReceiver&) = delete;
  ~CookieServiceReceiver() override;

  // Whether every pipe it served has closed.
  bool idle() const;
  // Serves now, on this sequence, the calls its pipes hold.
  void DispatchPending();
  size_t listener_count() const { return watchers_.size(); }

  void ListAllCookies(ListAllCookiesReply reply) override;
  // Included: what a request to the URL sends, in sending order; excluded: every other cookie
  // of the store with the reasons the store gives.
  void ListCookiesForUrl(std::string url, ipc::bindings::CookieOptions options,
                         ipc::bindings::CookiePartitionKeyCollection keys,
                         ListCookiesForUrlCallback callback) override;
  void StoreCookie(ipc::bindings::CookieRecord cookie, std::string source_url, ipc::bindings::CookieOptions options,
                   StoreCookieCallback callback) override;
  // Null takes nothing.
  void RemoveMatchingCookies(std::optional<ipc::bindings::CookieDeletionFilter> filter,
                             RemoveMatchingCookiesCallback callback) override;
  void WatchUrlCookies(std::string url, std::optional<std::string> name,
                       ipc::bindings::InterfaceEndpoint listener) override;
  void WatchAllCookies(ipc::bindings::InterfaceEndpoint listener) override;
  void BindCookieServiceReceiver(ipc::bindings::InterfaceEndpoint receiver) override;
  void FlushToStorage(FlushToStorageCallback callback) override;

 private:
  void Serve(ipc::core::IpcHandle pipe);

  net::CookieStore* store_;
  ipc::bindings::CookieServiceStub stub_{this};
  std::vector<std::shared_ptr<ipc::bindings::Endpoint>> endpoints_;
  CookieChangeWatchers watchers_{store_};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_COOKIE_SERVICE_H_
