#include "runtime/browser/net/proxy_lookup_queue.h"

#include "net/base/network_partition_key.h"

namespace runtime {

ProxyLookupQueue::ProxyLookupQueue(engine::NetworkContext* network_context)
    : network_context_(network_context ? network_context->GetWeakReference() : nullptr) {}

ProxyLookupQueue::~ProxyLookupQueue() = default;

void ProxyLookupQueue::QueueProxyLookup(std::string url, Callback callback) {
  pending_.push_back({std::move(url), std::move(callback)});
  if (!in_flight_ && !completing_) StartNextProxyLookup();
}

void ProxyLookupQueue::StartNextProxyLookup() {
  in_flight_ = true;
  engine::ProxyLookupClientRemote client(receiver_.GetWeakReference());
  engine::NetworkContext* context = network_context_.get();
  // Without its network context the remote goes unanswered, which reads as a lost connection.
  if (context) context->LookUpProxyForUrl(pending_.front().url, net::NetworkPartitionKey(), std::move(client));
}

void ProxyLookupQueue::OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) {
  receiver_.InvalidateWeakReferences();
  in_flight_ = false;
  if (pending_.empty()) return;
  ProxyLookupRequest request = std::move(pending_.front());
  pending_.pop_front();
  std::string answer = proxy_info ? proxy_info->ToPacString() : std::string();
  if (request.callback) {
    // The queue stays alive while its own callback runs, even if that drops the last owner.
    base::RefPtr<ProxyLookupQueue> keep(this);
    completing_ = true;
    std::move(request.callback).Run(std::move(answer));
    completing_ = false;
    if (!pending_.empty() && !in_flight_) StartNextProxyLookup();
    return;
  }
  if (!pending_.empty()) StartNextProxyLookup();
}

}  // namespace runtime
