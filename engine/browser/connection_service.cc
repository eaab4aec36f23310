/*
 * Passes connection requests on to the network context of the browser context's storage partition,
 * and tells the delegate about each one passed on. The network context is looked up first, and
 * without it nothing is sent. A request that cannot be used is logged and skipped, and the others
 * still go.
 */
#include "engine/browser/connection_service.h"

#include <string>

#include "base/logging.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/network_context.h"
#include "engine/browser/storage_partition.h"

namespace engine {

ConnectionRequest ConnectionRequestForSite(const PageUrl& url, int32_t count) {
  const std::string site = url.scheme() + "://" + url.host();
  ConnectionRequest request;
  // A URL without an origin keeps itself (and opens nothing: it has no host).
  std::optional<PageUrl> origin = PageUrl::Parse(url.Origin());
  request.origin = origin ? *origin : url;
  request.count = count;
  request.partition_key = net::NetworkPartitionKey(site, site);
  return request;
}

ConnectionService::ConnectionService(Delegate* delegate, BrowserContext* context)
    : delegate_(delegate), context_(context) {}

ConnectionService::~ConnectionService() = default;

// Returns the number of requests passed on, not of connections: one request for 4 connections adds
// 1.
size_t ConnectionService::WarmUpConnections(const PageUrl& url, const std::vector<ConnectionRequest>& requests) {
  StoragePartition* partition = context_ ? StoragePartition::ForContext(context_) : nullptr;
  NetworkContext* network = partition ? partition->GetNetworkContext() : nullptr;
  if (!network) {
    LOG(WARNING) << "no network context to warm up connections for " << url.spec() << " in";
    return 0;
  }
  size_t sent = 0;
  for (const ConnectionRequest& request : requests) {
    // The limit itself is allowed; one more skips the whole request rather than trimming its
    // count.
    if (request.origin.host().empty() || request.count < 1 || request.count > kMaxWarmUpConnections) {
      LOG(WARNING) << "a warm-up of " << request.count << " connections to " << request.origin.spec()
                   << " opens nothing";
      continue;
    }
    network->PreconnectSockets(request.origin.Origin(), request.count, request.partition_key);
    ++sent;
    // Runs while the caller's list is being walked, so the delegate must not change that list.
    if (delegate_) delegate_->OnConnectionsWarmedUp(url, request);
  }
  return sent;
}

}  // namespace engine
