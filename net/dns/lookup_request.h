// One caller's host lookup: made by the lookup manager, started once, it checks IPv6
// reachability, computes the effective parameters, tries the local answers and otherwise joins the
// job for its key; it then holds the results as endpoint results, aliases and an address list.
#ifndef BRONTILE_NET_DNS_LOOKUP_REQUEST_H_
#define BRONTILE_NET_DNS_LOOKUP_REQUEST_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "net/dns/host_lookup_manager.h"

namespace net::dns {

// The address list of the first endpoint result without application protocols, named by the
// aliases; empty when there is none.
AddressList EndpointsToAddressList(const std::vector<EndpointResult>& results, const std::set<std::string>& aliases);

class LookupRequest final : public ResolveHostRequest {
 public:
  enum State : int32_t {
    kStateIpv6Reachability = 0,
    kStateParameters = 1,
    kStateParametersComplete = 2,
    kStateAnswerLocally = 3,
    kStateStartJob = 4,
    kStateFinish = 5,
    kStateNone = 6,
  };

  LookupRequest(LookupTarget target, NetworkPartitionKey partition_key, NetLogWithSource net_log,
                std::optional<LookupParameters> parameters, base::WeakReference<LookupContext> context,
                LookupCache* cache, base::WeakReference<HostLookupManager> manager, const TickClock* tick_clock);
  ~LookupRequest() override;

  int Start(CompletionCallback callback) override;
  const std::optional<AddressList>& GetAddressResults() const override { return address_list_; }
  const std::optional<std::vector<EndpointResult>>& GetEndpointResults() const override { return endpoint_results_; }
  const std::optional<std::set<std::string>>& GetDnsAliasResults() const override { return aliases_; }
  ResolveErrorInfo GetResolveErrorInfo() const override { return error_info_; }
  const std::optional<EntryStaleness>& staleness() const { return staleness_; }
  // The job's task that answered (none for a local answer).
  std::optional<LookupTaskKind> answered_by() const { return answered_by_; }
  const std::optional<LookupCacheEntry>& results() const { return results_; }

  // From the job.
  void OnJobCompleted(const LookupCacheEntry& entry, bool secure, std::optional<LookupTaskKind> task = std::nullopt);
  void AttachToJob(LookupJob* job) { job_ = job; }
  void OnJobCancelled() { job_ = nullptr; }
  int32_t priority() const { return priority_; }
  const LookupParameters& parameters() const { return parameters_; }
  const NetLogWithSource& net_log() const { return net_log_; }
  bool complete() const { return complete_; }

 private:
  int DoLoop(int result);
  void OnIoComplete(int result);
  int DoIpv6Reachability();
  int DoParameters();
  int DoAnswerLocally();
  int DoStartJob();
  void SetResults(const LookupCacheEntry& entry);
  void Finish(int result);

  NetLogWithSource net_log_;
  LookupTarget target_;
  NetworkPartitionKey partition_key_;
  LookupParameters parameters_;
  base::WeakReference<LookupContext> context_;
  LookupCache* cache_;
  uint32_t request_flags_;
  int32_t priority_;
  LookupJobKey job_key_;
  std::optional<IPAddress> ip_address_;
  LookupTaskList tasks_;
  LookupJob* job_ = nullptr;
  base::WeakReference<HostLookupManager> manager_;
  CompletionCallback callback_;
  bool complete_ = false;
  bool started_ = false;
  bool only_ipv6_reachable_ = false;
  State next_state_ = kStateNone;
  std::optional<LookupCacheEntry> results_;
  std::optional<EntryStaleness> staleness_;
  std::optional<LookupTaskKind> answered_by_;
  std::optional<AddressList> address_list_;
  std::optional<std::vector<EndpointResult>> endpoint_results_;
  std::optional<std::set<std::string>> aliases_;
  ResolveErrorInfo error_info_;
  const TickClock* tick_clock_;
  base::TimeTicks request_time_;
  base::WeakReferenceFactory<LookupRequest> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_REQUEST_H_
