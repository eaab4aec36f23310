// The work behind lookups that nothing local answered: admitted by the manager's dispatcher, a job
// runs its remaining tasks in order (the system resolver; the resolver's own DNS client, one
// transaction per query type merged into one entry; multicast DNS; NAT64 synthesis of an IPv4 literal), sorts the addresses, stores the answer in the
// cache and completes every request attached to it. Requests with equal keys share one job.
#ifndef BRONTILE_NET_DNS_LOOKUP_JOB_H_
#define BRONTILE_NET_DNS_LOOKUP_JOB_H_

#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_reference.h"
#include "net/dns/dns_lookup_task.h"
#include "net/dns/dns_session.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/multicast_lookup_task.h"
#include "net/dns/nat64_lookup_task.h"
#include "net/dns/system_lookup.h"

namespace net::dns {

class LookupJob final : public PriorityDispatcher::Job, public DnsLookupTask::Delegate {
 public:
  // How long successful system answers, and DNS answers without a time to live, stay cached.
  static constexpr base::TimeDelta kDefaultCacheTtl = base::Seconds(60);

  LookupJob(HostLookupManager* manager, LookupJobKey key, LookupTaskList tasks, LookupCache* cache, int priority,
            NetLogWithSource net_log);
  ~LookupJob() override;

  void AddRequest(LookupRequest* request);
  void CancelRequest(LookupRequest* request);
  // Queues the job with the dispatcher (or runs it when admitted at once).
  void Schedule();
  void Start() override;
  void RunNextTask();

  // The closure that aborts a running insecure DNS task: with a system fallback left the job goes
  // on with it; otherwise (unless only fallbacks are to be aborted) the requests fail with `error`.
  base::OnceClosure GetAbortInsecureDnsTaskClosure(int error, bool fallback_only);
  void Abort(int error);
  // Answers from the hosts table when it can; true when the job completed.
  bool ServeFromHostsTable();

  bool is_running() const { return running_; }
  int64_t target_network() const { return -1; }
  const LookupJobKey& key() const { return key_; }
  size_t num_requests() const { return requests_.size(); }
  size_t transaction_slots() const { return transaction_slots_; }

 private:
  void StartSystemTask();
  void OnSystemTaskComplete(int result, int os_error, SystemAddressList list);
  void StartDnsTask(bool secure);
  // NAT64: the IPv4 literal of the key embedded in the prefix of each AAAA answer for the
  // well-known name; the literal itself without one.
  void StartNat64Task();
  // Multicast DNS through the manager's client; a client that cannot listen fails the task later,
  // never inside the start.
  void StartMulticastTask();
  void OnMulticastTaskComplete(LookupCacheEntry entry);
  void OnNat64TaskComplete(int result);
  // DnsLookupTask::Delegate.
  void OnDnsTaskComplete(std::vector<std::pair<DnsQueryType, LookupCacheEntry>> entries) override;
  int32_t DnsTaskPriority() const override { return priority_; }
  void OnDnsTransactionFinished() override;
  // An insecure DNS task's further transactions each take a dispatcher slot of their own: the job
  // asks for one at the head of its priority and starts the next transaction when it gets it.
  void ScheduleForTransaction();
  void ReleaseTransactionSlots();
  void SortAndComplete(LookupCacheEntry entry, bool cache_it, base::TimeDelta ttl);
  void CompleteRequests(const LookupCacheEntry& entry, bool secure);
  void KillDnsTask();

  HostLookupManager* manager_;
  LookupJobKey key_;
  LookupTaskList tasks_;
  LookupCache* cache_;
  int priority_;
  NetLogWithSource net_log_;
  std::vector<LookupRequest*> requests_;
  bool scheduled_ = false;
  bool running_ = false;
  // Queued for, and holding, the slots of the insecure DNS task's further transactions.
  bool queued_for_transaction_ = false;
  size_t transaction_slots_ = 0;
  bool completing_ = false;
  // The DNS task: one transaction per query type.
  std::unique_ptr<DnsLookupTask> dns_task_;
  bool dns_task_running_ = false;
  bool dns_task_secure_ = false;
  // The task under way, whose answer completes the requests.
  std::optional<LookupTaskKind> current_task_;
  int dns_task_error_ = 0;
  std::unique_ptr<SystemLookupTask> system_task_;
  std::unique_ptr<Nat64LookupTask> nat64_task_;
  std::unique_ptr<MulticastLookupTask> multicast_task_;
  base::WeakReferenceFactory<LookupJob> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_JOB_H_
