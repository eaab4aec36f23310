// A lookup job's multicast DNS task: one multicast query per wanted query type (HTTPS aside), each
// answer turned into a cache entry, the entries merged once every query is over. Network sequence.
#ifndef BRONTILE_NET_DNS_MULTICAST_LOOKUP_TASK_H_
#define BRONTILE_NET_DNS_MULTICAST_LOOKUP_TASK_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/multicast_client.h"

namespace net::dns {

class MulticastLookupTask {
 public:
  using CompletionCallback = base::BoundCallback<void(LookupCacheEntry)>;

  MulticastLookupTask(MulticastClient* client, std::string host, QueryTypeSet types);
  ~MulticastLookupTask();

  // Runs the queries; `callback` gets the merged entry: the answers, or the first failure when no
  // query was answered. Never called from within Start().
  void Start(CompletionCallback callback);
  // The query types asked for, in increasing order.
  std::vector<DnsQueryType> query_types() const;

  static LookupCacheEntry ParseMulticastAnswer(int result, DnsQueryType type, const ParsedRecord* record);
  // An empty host (the root) gives kErrNameNotResolved.
  static LookupCacheEntry HostnameAnswer(const std::string& host, uint16_t port);

 private:
  struct Transaction {
    DnsQueryType type;
    std::optional<LookupCacheEntry> results;
    std::unique_ptr<MulticastQuery> query;
  };
  void OnResult(size_t index, int result, const ParsedRecord* record);
  void MaybeComplete();

  MulticastClient* client_;
  std::string host_;
  std::vector<Transaction> transactions_;
  CompletionCallback callback_;
  bool starting_ = false;
  base::WeakReferenceFactory<MulticastLookupTask> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_MULTICAST_LOOKUP_TASK_H_
