// Warms up a browser context's connections: opens idle connections to servers ahead of the loads
// that will use them, in the network context of the context's storage partition. Each request
// names the server (an origin), how many connections, and the network partition the loads that
// take them belong to. An optional delegate hears of each warm-up that went out. Browser UI
// thread only.
#ifndef BRONTILE_ENGINE_BROWSER_CONNECTION_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_CONNECTION_SERVICE_H_

#include <cstdint>
#include <vector>

#include "engine/common/page_url.h"
#include "net/base/network_partition_key.h"

namespace engine {

class BrowserContext;

// The most connections one request opens.
inline constexpr int32_t kMaxWarmUpConnections = 6;

struct ConnectionRequest {
  // The server's origin, as a URL.
  PageUrl origin;
  int32_t count = 1;
  net::NetworkPartitionKey partition_key;
};

// The request a warm-up of `url` makes by default: `count` connections to its origin, in the
// partition of that origin's own site (whose top-level loads take them).
ConnectionRequest ConnectionRequestForSite(const PageUrl& url, int32_t count);

class ConnectionService {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // `url` was warmed up with `request`.
    virtual void OnConnectionsWarmedUp(const PageUrl& url, const ConnectionRequest& request) = 0;
  };

  // Neither is owned; both outlive the service.
  ConnectionService(Delegate* delegate, BrowserContext* context);
  ConnectionService(const ConnectionService&) = delete;
  ConnectionService& operator=(const ConnectionService&) = delete;
  ~ConnectionService();

  // Opens the requests' connections for `url`; answers how many requests went out. A request
  // without a host or with a count outside 1 to kMaxWarmUpConnections opens nothing; a context
  // without a network context opens nothing at all.
  size_t WarmUpConnections(const PageUrl& url, const std::vector<ConnectionRequest>& requests);

  BrowserContext* context() const { return context_; }

 private:
  Delegate* const delegate_;
  BrowserContext* const context_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CONNECTION_SERVICE_H_
