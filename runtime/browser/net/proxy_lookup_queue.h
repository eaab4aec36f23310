// Answers "which proxy would the network layer use for this URL" for one owner (the browser
// process, or a session), one question at a time: lookups wait in order, and only the front one
// is in flight at the network context. Each callback gets the proxy list's text form ("DIRECT",
// "PROXY host:port;DIRECT", ...), or the empty text when the lookup failed or its connection
// was lost. Callbacks of lookups still waiting when the queue goes never run.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_

#include <deque>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"

namespace runtime {

class ProxyLookupQueue : public base::RefCountedThreadSafe<ProxyLookupQueue>, public engine::ProxyLookupClient {
 public:
  using Callback = base::BoundCallback<void(std::string)>;

  // The network context is not owned; once it is gone, lookups answer the empty text.
  explicit ProxyLookupQueue(engine::NetworkContext* network_context);

  void QueueProxyLookup(std::string url, Callback callback);

  size_t pending_count() const { return pending_.size(); }
  bool is_looking_up() const { return in_flight_; }

 private:
  friend class base::RefCountedThreadSafe<ProxyLookupQueue>;
  ~ProxyLookupQueue() override;

  struct ProxyLookupRequest {
    std::string url;
    Callback callback;
  };

  void StartNextProxyLookup();
  // engine::ProxyLookupClient: the answer, or the lost connection (net::kErrAborted).
  void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) override;

  std::deque<ProxyLookupRequest> pending_;
  // The front request is at the network context.
  bool in_flight_ = false;
  // A callback is running: a lookup it queues waits for it to return.
  bool completing_ = false;
  base::WeakReference<engine::NetworkContext> network_context_;
  // The lookup's receiver: reset when an answer arrives, so a late disconnect is dropped.
  base::WeakReferenceFactory<engine::ProxyLookupClient> receiver_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_
