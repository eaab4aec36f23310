#include "net/dns/lookup_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/doh_provider_table.h"

namespace net::dns {
namespace {

constexpr char kHistogramPrefix[] = "Net.Dns.ResolverServer";
constexpr char kAvailableWord[] = "SecureAvailable";
constexpr char kUnavailableWord[] = "SecureNotAvailable";
constexpr char kFailureSuffix[] = "FailureError";
constexpr char kUpgradePrefix[] = "Net.Dns.ResolverServer.SecureUpgrades";
constexpr char kUpgradeSuffix[] = "Status";
constexpr double kRttPercentile = 99;

int32_t PeriodToSampleMs(base::TimeDelta period) {
  int64_t ms = period.InMilliseconds();
  CHECK(ms >= std::numeric_limits<int32_t>::min() && ms <= std::numeric_limits<int32_t>::max())
      << "fallback period does not fit a sample";
  return static_cast<int32_t>(ms);
}

// Classic servers in order, starting at the session's next index when rotating, each up to the
// configuration's attempts; servers that failed last time come after those that did not, the
// one that failed longest ago first.
class ClassicServerIterator final : public DnsServerIterator {
 public:
  ClassicServerIterator(size_t server_count, size_t first, int attempts, const std::vector<ServerHealth>& health)
      : times_returned_(server_count, 0), max_times_(std::max(attempts, 0)) {
    for (size_t i = 0; i < server_count; ++i) {
      size_t index = (first + i) % server_count;
      (health[index].last_failure_count > 0 ? failing_ : healthy_).push_back(index);
    }
    std::stable_sort(failing_.begin(), failing_.end(), [&health](size_t a, size_t b) {
      return health[a].last_failure < health[b].last_failure;
    });
    order_ = healthy_;
    order_.insert(order_.end(), failing_.begin(), failing_.end());
  }

  bool AttemptAvailable() override { return returned_ < order_.size() * static_cast<size_t>(max_times_); }

  size_t GetNextAttemptIndex() override {
    CHECK(AttemptAvailable());
    size_t index = order_[returned_ % order_.size()];
    ++returned_;
    ++times_returned_[index];
    return index;
  }

 private:
  std::vector<int> times_returned_;
  int max_times_;
  std::vector<size_t> healthy_;
  std::vector<size_t> failing_;
  std::vector<size_t> order_;
  size_t returned_ = 0;
};

// DoH servers in rounds: each round the available servers in configuration order, then (in
// secure mode) the unavailable ones; at most `attempts` rounds.
class DohServerIterator final : public DnsServerIterator {
 public:
  DohServerIterator(std::vector<bool> available, int attempts, bool include_unavailable)
      : max_rounds_(static_cast<size_t>(std::max(attempts, 0))) {
    for (size_t i = 0; i < available.size(); ++i)
      if (available[i]) order_.push_back(i);
    if (include_unavailable) {
      for (size_t i = 0; i < available.size(); ++i)
        if (!available[i]) order_.push_back(i);
    }
  }

  bool AttemptAvailable() override { return !order_.empty() && returned_ < order_.size() * max_rounds_; }

  size_t GetNextAttemptIndex() override {
    CHECK(AttemptAvailable());
    return order_[returned_++ % order_.size()];
  }

 private:
  size_t max_rounds_;
  std::vector<size_t> order_;
  size_t returned_ = 0;
};

class NoServerIterator final : public DnsServerIterator {
 public:
  bool AttemptAvailable() override { return false; }
  size_t GetNextAttemptIndex() override {
    NOTREACHED();
    return 0;
  }
};

}  // namespace

RttBuckets::RttBuckets() {
  // 0, 1, then exponential steps (each at least one more) up to 30000, then the overflow bound.
  constexpr int32_t kMin = 1;
  constexpr int32_t kMax = 30000;
  constexpr size_t kBuckets = kBoundaryCount - 1;
  boundaries_.reserve(kBoundaryCount);
  boundaries_.push_back(0);
  boundaries_.push_back(kMin);
  double log_max = std::log(static_cast<double>(kMax));
  int32_t current = kMin;
  for (size_t index = 2; index < kBuckets; ++index) {
    double log_current = std::log(static_cast<double>(current));
    double log_next = log_current + (log_max - log_current) / static_cast<double>(kBuckets - index);
    int32_t next = static_cast<int32_t>(std::lround(std::exp(log_next)));
    current = std::max(next, current + 1);
    boundaries_.push_back(current);
  }
  boundaries_.push_back(std::numeric_limits<int32_t>::max());
  CHECK_EQ(boundaries_.size(), kBoundaryCount);
}

const RttBuckets& RttBuckets::Get() {
  static const RttBuckets* buckets = new RttBuckets;
  return *buckets;
}

size_t RttBuckets::BucketOf(int32_t value) const {
  if (value < 0) return 0;
  auto it = std::upper_bound(boundaries_.begin(), boundaries_.end(), value);
  size_t bucket = static_cast<size_t>(it - boundaries_.begin()) - 1;
  return std::min(bucket, boundaries_.size() - 2);
}

RttSamples::RttSamples() : counts_(RttBuckets::kBoundaryCount - 1, 0) {}

void RttSamples::Accumulate(int32_t value_ms, int32_t count) {
  counts_[RttBuckets::Get().BucketOf(value_ms)] += count;
  total_ += count;
}

int32_t RttSamples::Percentile(double percentile) const {
  if (total_ == 0) return 0;
  double target = static_cast<double>(total_) * percentile / 100.0;
  int64_t seen = 0;
  for (size_t bucket = 0; bucket < counts_.size(); ++bucket) {
    seen += counts_[bucket];
    if (static_cast<double>(seen) >= target && counts_[bucket] > 0) return RttBuckets::Get().boundaries()[bucket];
  }
  return RttBuckets::Get().boundaries()[counts_.size() - 1];
}

ServerHealth::ServerHealth(base::TimeDelta initial_fallback_period) : rtt_histogram(std::make_unique<RttSamples>()) {
  rtt_histogram->Accumulate(PeriodToSampleMs(initial_fallback_period), 2);
}

LookupContext::LookupContext(UrlRequestContext* url_request_context, bool enable_caching)
    : url_request_context_(url_request_context ? url_request_context->GetWeakReference()
                                               : base::WeakReference<UrlRequestContext>()),
      host_cache_(enable_caching ? CreateDefaultLookupCache() : nullptr),
      max_fallback_period_(DelayForConnectionType(kMaxFallbackPeriodTrial, kDefaultMaxFallbackPeriod,
                                                  NetworkChangeNotifier::GetConnectionType())) {}

LookupContext::~LookupContext() = default;

bool LookupContext::IsCurrentSession(const DnsClientSession* session) const {
  return session && current_session_.get() == session && current_session_pointer_ == session;
}

std::unique_ptr<DnsServerIterator> LookupContext::GetClassicDnsIterator(const ResolverConfig& config,
                                                                       DnsClientSession* session) {
  size_t count = config.nameservers.size();
  if (count == 0) return std::make_unique<NoServerIterator>();
  size_t first = config.rotate && session ? session->NextFirstServerIndex() % count : 0;
  std::vector<ServerHealth> placeholder;
  const std::vector<ServerHealth>* health = &classic_server_health_;
  if (!IsCurrentSession(session) || classic_server_health_.size() != count) {
    for (size_t i = 0; i < count; ++i) placeholder.emplace_back(config.fallback_period);
    health = &placeholder;
  }
  return std::make_unique<ClassicServerIterator>(count, first, config.attempts, *health);
}

std::unique_ptr<DnsServerIterator> LookupContext::GetDohIterator(const ResolverConfig& config, SecureDnsMode mode,
                                                                DnsClientSession* session) {
  size_t count = config.doh_servers.size();
  if (count == 0) return std::make_unique<NoServerIterator>();
  std::vector<bool> available(count, false);
  if (IsCurrentSession(session) && secure_server_health_.size() == count) {
    for (size_t i = 0; i < count; ++i) available[i] = ServerAvailable(secure_server_health_[i]);
  }
  return std::make_unique<DohServerIterator>(std::move(available), config.doh_attempts,
                                             mode == kSecureDnsSecure);
}

bool LookupContext::ServerAvailable(const ServerHealth& health) {
  return health.last_failure_count < kAutomaticModeFailureLimit && health.current_connection_success;
}

bool LookupContext::GetDohServerAvailability(size_t server_index, const DnsClientSession* session) const {
  if (!IsCurrentSession(session)) return false;
  CHECK_LT(server_index, secure_server_health_.size());
  return ServerAvailable(secure_server_health_[server_index]);
}

size_t LookupContext::NumAvailableDohServers(const DnsClientSession* session) const {
  if (!IsCurrentSession(session)) return 0;
  return static_cast<size_t>(std::count_if(secure_server_health_.begin(), secure_server_health_.end(),
                                           [](const ServerHealth& health) { return ServerAvailable(health); }));
}

DohProviderRows LookupContext::ProviderRowsOf(size_t server_index, bool is_secure, const DnsClientSession* session) {
  const ResolverConfig& config = session->config();
  if (is_secure) {
    CHECK_LT(server_index, config.doh_servers.size());
    return FindDohProvidersByServer(config.doh_servers[server_index]);
  }
  CHECK_LT(server_index, config.nameservers.size());
  return FindDohProvidersByNameServer(config.nameservers[server_index]);
}

std::string LookupContext::ProviderId(size_t server_index, bool is_secure, const DnsClientSession* session) const {
  DohProviderRows rows = ProviderRowsOf(server_index, is_secure, session);
  return rows.empty() ? "Other" : rows.front()->provider;
}

void LookupContext::RecordServerFailure(size_t server_index, bool is_secure, int error, DnsClientSession* session) {
  if (!IsCurrentSession(session)) return;
  if (is_secure) {
    CHECK_LT(server_index, secure_server_health_.size());
    std::string name = std::string(kHistogramPrefix) + "." +
                       (ServerAvailable(secure_server_health_[server_index]) ? kAvailableWord : kUnavailableWord) +
                       "." + ProviderId(server_index, true, session) + "." + kFailureSuffix;
    base::RecordHistogramSample(name, std::abs(static_cast<int64_t>(error)));
  }
  size_t available_before = NumAvailableDohServers(session);
  std::vector<ServerHealth>& list = HealthList(is_secure);
  CHECK_LT(server_index, list.size());
  ServerHealth& health = list[server_index];
  ++health.last_failure_count;
  health.last_failure = base::TimeTicks::Now();
  health.has_failed_previously = true;
  size_t available_after = NumAvailableDohServers(session);
  if (available_after < available_before) {
    std::vector<SecureDnsObserver*> observers = secure_dns_observers_;
    for (SecureDnsObserver* observer : observers) {
      if (std::find(secure_dns_observers_.begin(), secure_dns_observers_.end(), observer) !=
          secure_dns_observers_.end())
        observer->OnSecureServersUnavailable(false);
    }
    if (available_after == 0) NetworkChangeNotifier::TriggerNonSystemDnsChange();
  }
}

void LookupContext::RecordServerSuccess(size_t server_index, bool is_secure, DnsClientSession* session) {
  if (!IsCurrentSession(session)) return;
  std::vector<ServerHealth>& list = HealthList(is_secure);
  CHECK_LT(server_index, list.size());
  ServerHealth& health = list[server_index];
  health.last_failure_count = 0;
  health.current_connection_success = true;
  health.last_failure = base::TimeTicks();
  health.last_success = base::TimeTicks::Now();
}

void LookupContext::RecordRtt(size_t server_index, bool is_secure, base::TimeDelta rtt, DnsClientSession* session) {
  if (!IsCurrentSession(session)) return;
  std::vector<ServerHealth>& list = HealthList(is_secure);
  CHECK_LT(server_index, list.size());
  int64_t ms = std::clamp<int64_t>(rtt.InMilliseconds(), 0, std::numeric_limits<int32_t>::max());
  list[server_index].rtt_histogram->Accumulate(static_cast<int32_t>(ms), 1);
}

base::TimeDelta LookupContext::NextClassicFallbackPeriod(size_t server_index, int attempt, DnsClientSession* session) {
  base::TimeDelta base_period;
  size_t server_count = 1;
  if (IsCurrentSession(session) && server_index < classic_server_health_.size()) {
    base_period = base::Milliseconds(classic_server_health_[server_index].rtt_histogram->Percentile(kRttPercentile));
    server_count = classic_server_health_.size();
  } else if (session) {
    base_period = session->config().fallback_period;
    server_count = std::max<size_t>(session->config().nameservers.size(), 1);
  }
  int doublings = std::min<int>(attempt / static_cast<int>(server_count), 30);
  base::TimeDelta period = base_period;
  for (int i = 0; i < doublings && period < max_fallback_period_; ++i) period = period + period;
  return std::min(period, max_fallback_period_);
}

base::TimeDelta LookupContext::NextDohFallbackPeriod(size_t server_index, DnsClientSession* session) {
  base::TimeDelta period = session ? session->config().fallback_period : kDefaultMaxFallbackPeriod;
  if (IsCurrentSession(session) && server_index < secure_server_health_.size())
    period = base::Milliseconds(secure_server_health_[server_index].rtt_histogram->Percentile(kRttPercentile));
  return std::min(period, max_fallback_period_);
}

void LookupContext::AddSecureDnsObserver(SecureDnsObserver* observer) {
  if (std::find(secure_dns_observers_.begin(), secure_dns_observers_.end(), observer) !=
      secure_dns_observers_.end()) {
    base::ReportNotReached();
    return;
  }
  secure_dns_observers_.push_back(observer);
}

void LookupContext::RemoveSecureDnsObserver(SecureDnsObserver* observer) { std::erase(secure_dns_observers_, observer); }

bool LookupContext::HasSecureDnsObserver(const SecureDnsObserver* observer) const {
  return std::find(secure_dns_observers_.begin(), secure_dns_observers_.end(), observer) !=
         secure_dns_observers_.end();
}

void LookupContext::InvalidateSessionData(DnsClientSession* new_session, bool network_change) {
  if (host_cache_) host_cache_->OnNetworkChange();
  if (new_session && IsCurrentSession(new_session)) return;

  current_session_.reset();
  current_session_pointer_ = nullptr;
  upgrade_metrics_timer_.Stop();
  classic_server_health_.clear();
  secure_server_health_.clear();
  initial_fallback_period_ = base::TimeDelta();
  ConnectionType type = NetworkChangeNotifier::GetConnectionType();
  max_fallback_period_ = DelayForConnectionType(kMaxFallbackPeriodTrial, kDefaultMaxFallbackPeriod, type);

  auto notify = [this](auto call) {
    std::vector<SecureDnsObserver*> observers = secure_dns_observers_;
    for (SecureDnsObserver* observer : observers) {
      if (std::find(secure_dns_observers_.begin(), secure_dns_observers_.end(), observer) !=
          secure_dns_observers_.end())
        call(observer);
    }
  };

  if (!new_session) {
    notify([](SecureDnsObserver* o) { o->OnSessionChanged(); });
    return;
  }
  current_session_ = new_session->GetWeakReference();
  current_session_pointer_ = new_session;
  const ResolverConfig& config = new_session->config();
  initial_fallback_period_ = DelayForConnectionType(kInitialFallbackPeriodTrial, config.fallback_period, type);
  for (size_t i = 0; i < config.nameservers.size(); ++i) classic_server_health_.emplace_back(initial_fallback_period_);
  for (size_t i = 0; i < config.doh_servers.size(); ++i) secure_server_health_.emplace_back(initial_fallback_period_);
  CHECK_EQ(classic_server_health_.size(), config.nameservers.size());
  CHECK_EQ(secure_server_health_.size(), config.doh_servers.size());

  notify([](SecureDnsObserver* o) { o->OnSessionChanged(); });
  if (!secure_server_health_.empty())
    notify([network_change](SecureDnsObserver* o) { o->OnSecureServersUnavailable(network_change); });
}

void LookupContext::EmitUpgradeStatusMetrics() {
  DnsClientSession* session = current_session_.get();
  CHECK(session) << "upgrade status metrics need a current session";
  if (session->config().secure_dns_mode != kSecureDnsAutomatic) return;
  for (size_t i = 0; i < secure_server_health_.size(); ++i) {
    const ServerHealth& health = secure_server_health_[i];
    int status;
    if (ServerAvailable(health)) {
      status = health.has_failed_previously ? 1 : 0;
    } else if (!health.last_success.is_null()) {
      status = 2;
    } else if (!health.last_failure.is_null()) {
      status = 3;
    } else {
      continue;
    }
    base::RecordHistogramEnumeration(
        std::string(kUpgradePrefix) + "." + ProviderId(i, true, session) + "." + kUpgradeSuffix, status, 4);
  }
}

bool LookupContext::ProviderWantsExtraLogging(size_t server_index, bool is_secure, DnsClientSession* session) const {
  DohProviderRows rows = ProviderRowsOf(server_index, is_secure, session);
  return std::any_of(rows.begin(), rows.end(),
                     [](const DohProviderRecord* row) { return row->logging_level == DohLoggingLevel::kExtra; });
}

}  // namespace net::dns
