// The DNS task of a lookup job: one transaction of the resolver's own DNS client per query type
// (secure or not), each answer turned into a lookup entry; when every transaction has finished
// the delegate gets the entries in the order of the query types.
#ifndef BRONTILE_NET_DNS_DNS_LOOKUP_TASK_H_
#define BRONTILE_NET_DNS_DNS_LOOKUP_TASK_H_

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <json/value.h>

#include "base/memory/weak_reference.h"
#include "net/base/clock.h"
#include "net/base/net_log.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/dns_session.h"
#include "net/dns/lookup_cache.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/lookup_types.h"
#include "net/dns/response_result_extractor.h"

namespace net::dns {

class LookupContext;
class ResolverClient;

inline constexpr int32_t kNetLogEventDnsTaskExtractionFailure = 402;

class DnsLookupTask {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The entries of every query type, in the order the transactions were made.
    virtual void OnDnsTaskComplete(std::vector<std::pair<DnsQueryType, LookupCacheEntry>> entries) = 0;
    // The priority transactions run at.
    virtual int32_t DnsTaskPriority() const = 0;
    // One transaction finished while others of the task are still to finish (called before the
    // task goes on; the delegate may start the next transaction from here).
    virtual void OnDnsTransactionFinished() {}
  };

  struct TransactionRequest {
    DnsQueryType type = DnsQueryType::kA;
    std::unique_ptr<QueryTransaction> transaction;
  };

  DnsLookupTask(ResolverClient* client, LookupCacheTarget target, base::WeakReference<LookupContext> context,
                bool secure, SecureDnsMode secure_dns_mode, Delegate* delegate, NetLogWithSource net_log,
                bool fallback_available, QueryTypeSet query_types, const WallClock& wall_clock,
                const TickClock& tick_clock);
  DnsLookupTask(const DnsLookupTask&) = delete;
  DnsLookupTask& operator=(const DnsLookupTask&) = delete;
  ~DnsLookupTask();

  // Plans a transaction for every query type with a DNS record type and starts the first; false
  // (nothing started) when there is none or the context is gone.
  bool Start();
  // The planned transactions not started yet, and the start of the next of them.
  size_t num_additional_transactions_needed() const { return planned_.size(); }
  void StartNextTransaction();
  void StartTransaction(TransactionRequest request);

  bool secure() const { return secure_; }
  size_t num_transactions_in_progress() const { return transactions_in_progress_.size(); }
  // The transactions in progress, for tests: query type, name asked and request port.
  struct TransactionInfo {
    DnsQueryType type;
    std::string host_name;
    uint16_t request_port;
  };
  std::vector<TransactionInfo> TransactionsForTesting() const;

  // The net-log parameters of a result that failed extraction.
  static Json::Value ExtractionFailureParams(ExtractionError error, DnsQueryType type);
  // One sample under "Net.DNS.LookupTask.Type." + part_one + ".Completion." + part_two.
  static void RecordHistogram(std::string_view part_one, std::string_view part_two, int64_t sample);

 private:
  struct InProgress {
    TransactionRequest request;
    uint16_t request_port = 0;
  };
  using InProgressList = std::list<InProgress>;

  void OnTransactionComplete(InProgressList::iterator position, uint16_t request_port, int result,
                             const ResponseMessage* response);

  ResolverClient* client_;
  LookupCacheTarget target_;
  base::WeakReference<LookupContext> context_;
  bool secure_;
  SecureDnsMode secure_dns_mode_;
  Delegate* delegate_;
  NetLogWithSource net_log_;
  InProgressList transactions_in_progress_;
  bool fallback_available_;
  QueryTypeSet query_types_;
  const WallClock& wall_clock_;
  const TickClock& tick_clock_;
  std::vector<std::pair<DnsQueryType, std::optional<LookupCacheEntry>>> results_;
  std::deque<DnsQueryType> planned_;
  base::WeakReferenceFactory<DnsLookupTask> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_LOOKUP_TASK_H_
