// Answers "which proxy would the network layer use for this URL" for one owner (the browser
// process, or a session), one question at a time: lookups wait in order, and only the front one
// is in flight at the network context. Each lookup gets a pipe of its own: the queue serves the
// proxy-lookup client interface on one end, and the network context's answer goes through the
// interface's proxy on the other. Each callback gets the proxy list's text form ("DIRECT",
// "PROXY host:port;DIRECT", ...), or the empty text when the lookup failed or its pipe closed
// unanswered (net::kErrAborted). Callbacks of lookups still waiting when the queue goes never run.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/records.h"

namespace runtime {

// A proxy list as the client interface carries it, and back. Servers of a kind the wire does not
// name are left out of the text.
ipc::bindings::ProxyListRecord ProxyListRecordOf(const net::ProxyList& list);
net::ProxyList ProxyListOf(const ipc::bindings::ProxyListRecord& record);

class ProxyLookupQueue : public base::RefCountedThreadSafe<ProxyLookupQueue>,
                         public ipc::bindings::ProxyLookupClient {
 public:
  using Callback = base::BoundCallback<void(std::string)>;

  // The network context is not owned; once it is gone, lookups answer the empty text.
  explicit ProxyLookupQueue(engine::NetworkContext* network_context);

  void QueueProxyLookup(std::string url, Callback callback);

  size_t pending_count() const { return pending_.size(); }
  bool is_looking_up() const { return in_flight_; }

  // The front lookup's answer: closes its client receiver, runs the oldest callback with the
  // list's text (empty when absent) and starts the next lookup.
  void CompleteProxyLookup(int32_t result, const std::optional<ipc::bindings::ProxyListRecord>& proxies);

  // Closes the sending end of the front lookup's pipe, as a lost network service would.
  void CloseLookupPipeForTesting();

 private:
  friend class base::RefCountedThreadSafe<ProxyLookupQueue>;
  class LookupSender;
  ~ProxyLookupQueue() override;

  struct ProxyLookupRequest {
    std::string url;
    Callback callback;
  };

  void StartNextProxyLookup();
  void CloseLookupPipe();
  // ipc::bindings::ProxyLookupClient, as the lookup's stub dispatches it.
  void OnProxyLookupComplete(int32_t result, std::optional<ipc::bindings::ProxyListRecord> proxies) override;

  std::deque<ProxyLookupRequest> pending_;
  // The front request is at the network context.
  bool in_flight_ = false;
  // A callback is running: a lookup it queues waits for it to return.
  bool completing_ = false;
  base::WeakReference<engine::NetworkContext> network_context_;
  // The front lookup's pipe: the client receiver served here and the network context's sender.
  ipc::bindings::ProxyLookupClientStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> receiver_;
  std::unique_ptr<LookupSender> sender_;
  base::WeakReferenceFactory<ProxyLookupQueue> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROXY_LOOKUP_QUEUE_H_
