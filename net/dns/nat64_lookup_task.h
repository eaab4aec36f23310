// A lookup job's NAT64 task: the IPv4 literal of the job turned into the addresses a NAT64 gateway
// gives it. It looks up the well-known IPv4-only name for AAAA answers through the manager's own
// lookups, takes the NAT64 prefix of each answer and embeds the literal in it; without a usable
// answer the literal itself (port 0) is the result. A state loop of three steps: resolve, resolve
// complete, synthesise. Network sequence.
#ifndef BRONTILE_NET_DNS_NAT64_LOOKUP_TASK_H_
#define BRONTILE_NET_DNS_NAT64_LOOKUP_TASK_H_

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/base/net_errors.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/lookup_types.h"
#include "net/base/net_log.h"

namespace net::dns {

class HostLookupManager;
class LookupCache;
class LookupContext;
class LookupRequest;

class Nat64LookupTask {
 public:
  using CompletionCallback = base::BoundCallback<void(int)>;

  Nat64LookupTask(std::string host, NetworkPartitionKey partition_key, NetLogWithSource net_log,
                  LookupContext* context, LookupCache* cache, base::WeakReference<HostLookupManager> manager);
  ~Nat64LookupTask();

  // Runs the state loop; kErrPending when the lookup goes on (`callback` then gets the result),
  // else the result at once (and `callback` is not run). kErrFailed when the manager is gone.
  int Start(CompletionCallback callback);
  // What the task found: the synthesised endpoints, or the literal alone.
  const LookupCacheEntry& results() const { return results_; }

 private:
  enum State : int32_t { kStateResolve = 0, kStateResolveComplete = 1, kStateSynthesize = 2, kStateNone = 3 };

  int DoLoop(int result);
  int DoResolve();
  int DoResolveComplete(int result);
  int DoSynthesize();
  void OnIoComplete(int result);

  std::string host_;
  NetworkPartitionKey partition_key_;
  NetLogWithSource net_log_;
  LookupContext* context_;
  LookupCache* cache_;
  CompletionCallback callback_;
  base::WeakReference<HostLookupManager> manager_;
  int32_t next_state_ = kStateNone;
  std::unique_ptr<LookupRequest> request_;
  LookupCacheEntry results_{kOk, kEntrySourceUnknown};
  base::WeakReferenceFactory<Nat64LookupTask> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_NAT64_LOOKUP_TASK_H_
