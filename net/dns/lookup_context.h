// The host-lookup state of one network context: its lookup cache, the health of each server of
// the current DNS session, the fallback periods transactions wait before asking the next server,
// and the observers of secure-DNS availability. Lives on the network sequence.
#ifndef BRONTILE_NET_DNS_LOOKUP_CONTEXT_H_
#define BRONTILE_NET_DNS_LOOKUP_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/dns/dns_session.h"
#include "net/dns/lookup_cache.h"
#include "net/http/url_request_context.h"

namespace net::dns {

// Round-trip times in milliseconds: 351 boundaries (350 buckets), exponential from 1 to 30000,
// shared by every server record and built once.
class RttBuckets {
 public:
  static constexpr size_t kBoundaryCount = 351;
  static const RttBuckets& Get();
  const std::vector<int32_t>& boundaries() const { return boundaries_; }
  // The bucket holding `value`.
  size_t BucketOf(int32_t value) const;

 private:
  RttBuckets();
  std::vector<int32_t> boundaries_;
};

class RttSamples {
 public:
  RttSamples();
  void Accumulate(int32_t value_ms, int32_t count);
  int64_t total_count() const { return total_; }
  // The lower boundary of the bucket that holds the sample at `percentile` (0-100); 0 when empty.
  int32_t Percentile(double percentile) const;

 private:
  std::vector<int32_t> counts_;
  int64_t total_ = 0;
};

struct ServerHealth {
  explicit ServerHealth(base::TimeDelta initial_fallback_period);

  int32_t last_failure_count = 0;
  bool current_connection_success = false;
  base::TimeTicks last_failure;
  base::TimeTicks last_success;
  bool has_failed_previously = false;
  std::unique_ptr<RttSamples> rtt_histogram;
};

// Offers the servers a transaction may try next.
class DnsServerIterator {
 public:
  virtual ~DnsServerIterator() = default;
  virtual bool AttemptAvailable() = 0;
  // The index of the server to ask next; AttemptAvailable() must be true.
  virtual size_t GetNextAttemptIndex() = 0;
};

class LookupContext {
 public:
  // A secure server stops being available after this many failures in a row.
  static constexpr int32_t kAutomaticModeFailureLimit = 10;
  static constexpr base::TimeDelta kDefaultMaxFallbackPeriod = base::Seconds(5);
  // The group of these field trials gives per-connection-type periods (milliseconds, by type).
  static constexpr char kMaxFallbackPeriodTrial[] = "DnsMaxFallbackPeriodByConnectionType";
  static constexpr char kInitialFallbackPeriodTrial[] = "DnsInitialFallbackPeriodByConnectionType";

  class SecureDnsObserver {
   public:
    virtual ~SecureDnsObserver() = default;
    virtual void OnSessionChanged() = 0;
    virtual void OnSecureServersUnavailable(bool network_change) = 0;
  };

  // `url_request_context` (not owned) carries the context's DNS-over-HTTPS requests.
  LookupContext(UrlRequestContext* url_request_context, bool enable_caching);
  LookupContext(const LookupContext&) = delete;
  LookupContext& operator=(const LookupContext&) = delete;
  virtual ~LookupContext();

  LookupCache* host_cache() { return host_cache_.get(); }
  // Null once the URL request context is gone.
  UrlRequestContext* url_request_context() const { return url_request_context_.get(); }
  void set_url_request_context(UrlRequestContext* context) {
    url_request_context_ = context ? context->GetWeakReference() : base::WeakReference<UrlRequestContext>();
  }

  std::unique_ptr<DnsServerIterator> GetClassicDnsIterator(const ResolverConfig& config, DnsClientSession* session);
  // In secure mode every DoH server each round, the available ones first; in automatic mode only
  // the available ones. Each server at most the configuration's DoH attempts.
  std::unique_ptr<DnsServerIterator> GetDohIterator(const ResolverConfig& config, SecureDnsMode mode,
                                                    DnsClientSession* session);

  void RecordServerFailure(size_t server_index, bool is_secure, int error, DnsClientSession* session);
  void RecordServerSuccess(size_t server_index, bool is_secure, DnsClientSession* session);
  void RecordRtt(size_t server_index, bool is_secure, base::TimeDelta rtt, DnsClientSession* session);

  // How long attempt number `attempt` (0-based, over all servers) waits before the next server:
  // the server's usual round-trip time, doubled for each round over the servers, at most the
  // maximum fallback period.
  base::TimeDelta NextClassicFallbackPeriod(size_t server_index, int attempt, DnsClientSession* session);

  // How long a DoH attempt of `server_index` waits before the next server: the server's usual
  // round-trip time, at most the maximum fallback period.
  base::TimeDelta NextDohFallbackPeriod(size_t server_index, DnsClientSession* session);

  bool GetDohServerAvailability(size_t server_index, const DnsClientSession* session) const;
  size_t NumAvailableDohServers(const DnsClientSession* session) const;
  bool IsCurrentSession(const DnsClientSession* session) const;

  void AddSecureDnsObserver(SecureDnsObserver* observer);
  void RemoveSecureDnsObserver(SecureDnsObserver* observer);
  bool HasSecureDnsObserver(const SecureDnsObserver* observer) const;

  void InvalidateSessionData(DnsClientSession* new_session, bool network_change);
  void EmitUpgradeStatusMetrics();
  bool ProviderWantsExtraLogging(size_t server_index, bool is_secure, DnsClientSession* session) const;

  base::TimeDelta initial_fallback_period() const { return initial_fallback_period_; }
  base::TimeDelta max_fallback_period() const { return max_fallback_period_; }
  const std::vector<ServerHealth>& classic_server_health() const { return classic_server_health_; }
  const std::vector<ServerHealth>& secure_server_health() const { return secure_server_health_; }
  base::OneShotTimer& upgrade_metrics_timer() { return upgrade_metrics_timer_; }

  base::WeakReference<LookupContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  std::vector<ServerHealth>& HealthList(bool is_secure) {
    return is_secure ? secure_server_health_ : classic_server_health_;
  }
  static bool ServerAvailable(const ServerHealth& health);
  static std::vector<const struct DohProviderRecord*> ProviderRowsOf(size_t server_index, bool is_secure,
                                                                     const DnsClientSession* session);
  std::string ProviderId(size_t server_index, bool is_secure, const DnsClientSession* session) const;

  base::WeakReference<UrlRequestContext> url_request_context_;
  std::unique_ptr<LookupCache> host_cache_;
  base::TimeDelta max_fallback_period_;
  std::vector<SecureDnsObserver*> secure_dns_observers_;
  base::WeakReference<DnsClientSession> current_session_;
  const DnsClientSession* current_session_pointer_ = nullptr;
  base::TimeDelta initial_fallback_period_;
  std::vector<ServerHealth> classic_server_health_;
  std::vector<ServerHealth> secure_server_health_;
  base::OneShotTimer upgrade_metrics_timer_;
  base::WeakReferenceFactory<LookupContext> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_LOOKUP_CONTEXT_H_
