// The session's cookie change relay: owned by each session context, it watches every cookie of
// the context's network context through that context's cookie service (a change listener served
// on a pipe of its own) and passes every change to the callbacks subscribed to it (the session's
// cookies object), in the order the store made them, as their messages arrive. When the network
// context is remade, the relay watches the new one's cookies as soon as it exists; there is
// nothing to listen to in between. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_COOKIE_CHANGE_RELAY_H_
#define BRONTILE_RUNTIME_BROWSER_NET_COOKIE_CHANGE_RELAY_H_

#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "ipc/bindings/cookies/bindings.h"
#include "net/cookies/cookie_store.h"

namespace engine {
class NetworkContext;
}

namespace runtime {

class SessionContext;

class CookieChangeRelay {
 public:
  explicit CookieChangeRelay(SessionContext* context);
  CookieChangeRelay(const CookieChangeRelay&) = delete;
  CookieChangeRelay& operator=(const CookieChangeRelay&) = delete;
  // Destroying it from inside one of its own notifications is a failed invariant.
  ~CookieChangeRelay();

  // Listens to the store of a network context the session just made.
  void OnNetworkContextCreated(engine::NetworkContext* network_context);

  // Adds `callback` at the end of the list; dropping the subscription removes it again (only
  // emptied while a notification pass runs: it is not called again). A subscription that
  // outlives the relay does nothing.
  std::unique_ptr<net::CookieChangeSubscription> AddCookieChangeCallback(net::CookieChangeCallback callback);

  bool is_listening() const { return listener_ && !listener_->closed(); }

 private:
  class Subscription;
  class Listener;
  struct Entry {
    int id;
    net::CookieChangeCallback callback;
  };
  void OnCookieChange(const net::CookieChangeInfo& change);

  SessionContext* context_;
  // The cookie service the watch was asked of, and the listener's endpoint.
  std::shared_ptr<ipc::bindings::Endpoint> service_;
  std::unique_ptr<Listener> listener_stub_;
  std::shared_ptr<ipc::bindings::Endpoint> listener_;
  std::vector<Entry> callbacks_;
  int next_id_ = 1;
  bool notifying_ = false;
  base::WeakReferenceFactory<CookieChangeRelay> weak_factory_{this};
};

// What the session's cookies object subscribes with: every change of the session's cookies, on
// the main thread, until the subscription is dropped.
std::unique_ptr<net::CookieChangeSubscription> RegisterCookieChangeCallback(CookieChangeRelay* relay,
                                                                            net::CookieChangeCallback callback);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_COOKIE_CHANGE_RELAY_H_
