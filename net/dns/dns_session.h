// The resolver's own DNS client: a session is a shared snapshot of the effective configuration
// with the query-id generator; its transaction factory makes query transactions. One transaction
// resolves one host name for one record type: it tries the names the search rules give in turn,
// and for each name asks the servers that the lookup context's server iterator offers, over UDP
// (and over TCP when a reply is truncated).
#ifndef BRONTILE_NET_DNS_DNS_SESSION_H_
#define BRONTILE_NET_DNS_DNS_SESSION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/base/clock.h"
#include "net/base/net_log.h"
#include "net/dns/opt_record_data.h"
#include "net/dns/resolver_config.h"
#include "net/dns/response_message.h"

namespace net {
class UrlRequestContext;
}

namespace net::dns {

class DnsServerIterator;
class DohProbeRunner;
class LookupContext;

// Yields a random integer in the closed range [min, max].
using RandomIntCallback = std::function<int(int min, int max)>;
// The process's random-number routine.
int RandomInt(int min, int max);

// Net-log event and source types of the DNS client.
inline constexpr int32_t kNetLogSourceDnsTransaction = 34;
inline constexpr int32_t kNetLogEventDnsTransaction = 393;
inline constexpr int32_t kNetLogEventDnsTransactionQuery = 394;
inline constexpr int32_t kNetLogEventDnsTransactionAttempt = 395;
inline constexpr int32_t kNetLogEventDnsTransactionResponse = 396;
inline constexpr int32_t kNetLogEventDnsConfigChanged = 383;

class DnsClientSession : public base::RefCountedThreadSafe<DnsClientSession> {
 public:
  DnsClientSession(ResolverConfig config, RandomIntCallback random_int, NetLog* net_log);

  const ResolverConfig& config() const { return config_; }
  NetLog* net_log() const { return net_log_; }
  // A fresh query identifier.
  uint16_t NextQueryId() const;
  // The server a rotating configuration starts at, one further each time.
  size_t NextFirstServerIndex();
  base::WeakReference<DnsClientSession> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  friend class base::RefCountedThreadSafe<DnsClientSession>;
  ~DnsClientSession();

  struct EventRecord {
    bool flag = false;
    std::deque<base::TimeTicks> queues[3];
    const TickClock* tick_clock = nullptr;
  };

  ResolverConfig config_;
  EventRecord events_;
  RandomIntCallback random_int_;
  NetLog* net_log_;
  size_t next_first_server_ = 0;
  base::WeakReferenceFactory<DnsClientSession> weak_factory_{this};
};

class DnsAttempt;

class QueryTransaction {
 public:
  // The result code and, when a server answered, its response (valid during the call).
  using ResponseCallback = base::BoundCallback<void(int result, const ResponseMessage* response)>;

  virtual ~QueryTransaction();

  const std::string& host_name() const { return host_name_; }
  uint16_t query_type() const { return qtype_; }
  // The names the search rules gave, dotted, in the order they are tried (for tests and logs).
  std::vector<std::string> QuestionNamesForTesting() const;

  // Starts the lookup; `callback` runs later, in a task of the current sequence, never inside Start.
  void Start(ResponseCallback callback);
  void SetRequestPriority(int32_t priority) { request_priority_ = priority; }

  struct AttemptResult {
    int rv;
    DnsAttempt* attempt;
  };
  AttemptResult StartQuery();

 private:
  friend class TransactionFactory;
  QueryTransaction(base::RefPtr<DnsClientSession> session, std::string host_name, uint16_t qtype,
                   const OptRecordData* opt, const NetLogWithSource& caller_log, bool secure, SecureDnsMode mode,
                   LookupContext* context, bool fast_timeout);

  int PrepareSearch();
  AttemptResult MakeAttempt();
  AttemptResult MakeDohAttempt();
  AttemptResult MakeTcpAttempt(const DnsAttempt& previous);
  void OnAttemptComplete(size_t attempt_index, int rv);
  void OnTimeout();
  // Runs the follow-ups of an attempt result; -1 while something is still outstanding.
  AttemptResult ProcessAttemptResult(AttemptResult result);
  bool MoreAttemptsAllowed() const;
  void StartTimer(base::TimeDelta delay);
  void DoCallback(AttemptResult result);
  void PostCompletion(AttemptResult result);
  void RunCompletion(int rv, DnsAttempt* attempt);
  void ClearAttempts(const DnsAttempt* keep);

  base::RefPtr<DnsClientSession> session_;
  std::string host_name_;
  uint16_t qtype_;
  const OptRecordData* opt_;
  bool secure_;
  SecureDnsMode secure_dns_mode_;
  ResponseCallback callback_;
  bool fast_timeout_;
  NetLogWithSource net_log_;
  std::deque<std::string> qnames_;
  size_t qnames_initial_size_ = 0;
  std::vector<std::unique_ptr<DnsAttempt>> attempts_;
  bool had_tcp_retry_ = false;
  std::unique_ptr<DnsServerIterator> iterator_;
  base::OneShotTimer timer_;
  base::TimeTicks start_time_;
  base::WeakReference<LookupContext> context_;
  base::WeakReference<UrlRequestContext> url_request_context_;
  int32_t request_priority_ = 2;
  bool started_ = false;
  bool completed_ = false;
  base::WeakReferenceFactory<QueryTransaction> weak_factory_{this};
};

class TransactionFactory {
 public:
  explicit TransactionFactory(base::RefPtr<DnsClientSession> session);
  virtual ~TransactionFactory();

  std::unique_ptr<QueryTransaction> CreateTransaction(std::string host_name, uint16_t qtype,
                                                      const NetLogWithSource& net_log, bool secure,
                                                      SecureDnsMode secure_dns_mode, LookupContext* context,
                                                      bool fast_timeout);
  // A runner that keeps the session's DoH servers probed for `context` (not started).
  std::unique_ptr<DohProbeRunner> CreateDohProbeRunner(LookupContext* context);
  // EDNS data added to every query from now on.
  void AddEdnsOption(std::unique_ptr<EdnsOption> option);
  const OptRecordData* opt() const { return opt_.get(); }
  DnsClientSession* session() const { return session_.get(); }

 private:
  base::RefPtr<DnsClientSession> session_;
  std::unique_ptr<OptRecordData> opt_;
  base::WeakReferenceFactory<TransactionFactory> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_SESSION_H_
