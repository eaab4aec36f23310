/*
 * Tests the per-context resolver state: server health records, fallback periods, observer
 * notifications and the iterators that choose which server to ask. A test builds a session from a
 * small configuration and installs it with InvalidateSessionData, which sizes the health records
 * to its servers. Successes and failures are then reported against that session, and the tests
 * read the effect on availability, histograms and server order. Calls that name a session other
 * than the installed one must leave the records alone. No query is sent; outcomes are reported by
 * hand.
 */
#include "net/dns/lookup_context.h"

#include <gtest/gtest.h>

#include "base/feature_list.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/doh_provider_table.h"

namespace net::dns {
namespace {

IPEndpoint Endpoint(const char* literal, uint16_t port = 53) { return IPEndpoint(*IPAddress::FromLiteral(literal), port); }

base::RefPtr<DnsClientSession> MakeSession(size_t nameservers, size_t doh_servers,
                                           base::TimeDelta fallback = base::Seconds(1),
                                           SecureDnsMode mode = kSecureDnsOff) {
  ResolverConfig config;
  for (size_t i = 0; i < nameservers; ++i)
    config.nameservers.push_back(IPEndpoint(IPAddress(127, 0, 0, static_cast<uint8_t>(10 + i)), 53));
  for (size_t i = 0; i < doh_servers; ++i)
    config.doh_servers.push_back(*DohServerConfig::Parse("https://doh" + std::to_string(i) + ".example/q{?dns}"));
  config.fallback_period = fallback;
  config.secure_dns_mode = mode;
  return base::RefPtr<DnsClientSession>(new DnsClientSession(std::move(config), nullptr, nullptr));
}

// Keeps the flag of every "unavailable" call in order, so a test can check both how many came and
// whether each was due to a network change.
struct RecordingObserver : LookupContext::SecureDnsObserver {
  void OnSessionChanged() override { ++session_changes; }
  void OnSecureServersUnavailable(bool network_change) override { unavailable.push_back(network_change); }
  int session_changes = 0;
  std::vector<bool> unavailable;
};

struct DnsChangeRecorder : NetworkChangeNotifier::DnsObserver {
  void OnDnsChanged(bool from_system) override { changes.push_back(from_system); }
  std::vector<bool> changes;
};

// Makes the secure server at `index` available (a success), as the DoH attempts will.
void MarkAvailable(LookupContext& context, size_t index, DnsClientSession* session) {
  context.RecordServerSuccess(index, true, session);
}

// Pins the bucket layout for round-trip times, 351 sorted bounds with 1 at index 1 and 30000 at
// index 349. The last check requires one shared object, so repeated calls do not build the table
// again.
TEST(RttBucketsTest, Shape) {
  const std::vector<int32_t>& bounds = RttBuckets::Get().boundaries();
  ASSERT_EQ(bounds.size(), 351u);
  EXPECT_EQ(bounds[1], 1);
  EXPECT_EQ(bounds[349], 30000);
  EXPECT_TRUE(std::is_sorted(bounds.begin(), bounds.end()));
  EXPECT_EQ(&RttBuckets::Get(), &RttBuckets::Get());
}

// Installs a session, installs it again, replaces it, and finally removes it, checking at each
// step what is reset and what survives.
TEST(LookupContextTest, InvalidateSessionData) {
  base::MessageLoop loop;
  LookupContext context(nullptr, /*enable_caching=*/true);
  ASSERT_NE(context.host_cache(), nullptr);
  EXPECT_EQ(LookupContext(nullptr, false).host_cache(), nullptr);
  RecordingObserver observer;
  context.AddSecureDnsObserver(&observer);
  context.AddSecureDnsObserver(&observer);  // reported, not added twice

  base::RefPtr<DnsClientSession> session = MakeSession(2, 1);
  context.InvalidateSessionData(session.get(), false);
  // The observer was added twice, so a count of 1 shows that it is registered once.
  EXPECT_EQ(observer.session_changes, 1);
  EXPECT_EQ(observer.unavailable, std::vector<bool>{false});
  ASSERT_EQ(context.classic_server_health().size(), 2u);
  ASSERT_EQ(context.secure_server_health().size(), 1u);
  EXPECT_EQ(context.initial_fallback_period(), base::Seconds(1));
  // Seeded with two samples of the initial period.
  EXPECT_EQ(context.classic_server_health()[0].rtt_histogram->total_count(), 2);
  // A percentile is read from histogram buckets, so the 1000 ms samples come back as a value above
  // 960 and at most 1000 rather than as an exact number.
  EXPECT_LE(context.classic_server_health()[0].rtt_histogram->Percentile(99), 1000);
  EXPECT_GT(context.classic_server_health()[0].rtt_histogram->Percentile(99), 960);

  // The current session again: only the cache is invalidated, the statistics stay.
  context.RecordServerFailure(0, false, kErrDnsServerFailed, session.get());
  context.host_cache()->Set(LookupCacheKey(std::string("h.example"), 1, 0, 0, {}),
                            LookupCacheEntry(kOk, kEntrySourceDns), base::TimeTicks::Now(), base::Seconds(60));
  context.InvalidateSessionData(session.get(), false);
  EXPECT_EQ(context.classic_server_health()[0].last_failure_count, 1);
  EXPECT_EQ(context.host_cache()->Lookup(LookupCacheKey(std::string("h.example"), 1, 0, 0, {}), base::TimeTicks::Now()),
            nullptr);
  EXPECT_EQ(observer.session_changes, 1);

  // A new session with a network change: fresh records, and the flag reaches the observers.
  base::RefPtr<DnsClientSession> next = MakeSession(1, 2, base::Milliseconds(250));
  context.InvalidateSessionData(next.get(), true);
  EXPECT_EQ(context.classic_server_health()[0].last_failure_count, 0);
  EXPECT_EQ(context.secure_server_health().size(), 2u);
  EXPECT_EQ(observer.unavailable, (std::vector<bool>{false, true}));
  EXPECT_EQ(context.initial_fallback_period(), base::Milliseconds(250));

  // A failure reported for the old session is ignored.
  context.RecordServerFailure(0, false, kErrDnsServerFailed, session.get());
  EXPECT_EQ(context.classic_server_health()[0].last_failure_count, 0);

  // Without a session there are no servers: the records are emptied and the fallback period is
  // zero. Observers are told about this too, which makes the third change.
  context.InvalidateSessionData(nullptr, false);
  EXPECT_TRUE(context.classic_server_health().empty());
  EXPECT_EQ(context.initial_fallback_period(), base::TimeDelta());
  EXPECT_EQ(observer.session_changes, 3);
}

// The trial text holds one number of milliseconds per connection type, and Wi-Fi picks the third:
// 3000 for the maximum and 400 for the initial period. The type and both trials are set before the
// context is built, because the maximum is checked before any session exists.
TEST(LookupContextTest, FallbackPeriodsFromFieldTrials) {
  base::MessageLoop loop;
  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionWifi);
  base::ScopedFieldTrialGroup max_group(LookupContext::kMaxFallbackPeriodTrial, "1,2,3000");
  base::ScopedFieldTrialGroup initial_group(LookupContext::kInitialFallbackPeriodTrial, "10,20,400");
  LookupContext context(nullptr, false);
  EXPECT_EQ(context.max_fallback_period(), base::Seconds(3));
  base::RefPtr<DnsClientSession> session = MakeSession(2, 0);
  context.InvalidateSessionData(session.get(), false);
  // The trial's 400 ms takes the place of the 1 s in the session's own configuration.
  EXPECT_EQ(context.initial_fallback_period(), base::Milliseconds(400));
  // Doubling per round over the two servers, up to the maximum.
  base::TimeDelta first = context.NextClassicFallbackPeriod(0, 0, session.get());
  EXPECT_EQ(context.NextClassicFallbackPeriod(1, 1, session.get()), first);
  EXPECT_EQ(context.NextClassicFallbackPeriod(0, 2, session.get()), first + first);
  EXPECT_EQ(context.NextClassicFallbackPeriod(0, 20, session.get()), base::Seconds(3));
  // The override is process-wide state and would otherwise carry over into later tests.
  NetworkChangeNotifier::SetConnectionTypeForTesting(std::nullopt);
}

// Follows one secure server from available to unavailable and back, with the histograms and
// notifications this causes.
TEST(LookupContextTest, SecureServerFailures) {
  base::MessageLoop loop;
  base::RunLoop run_loop;
  DnsChangeRecorder dns_changes;
  NetworkChangeNotifier::AddDnsObserver(&dns_changes);
  LookupContext context(nullptr, false);
  RecordingObserver observer;
  context.AddSecureDnsObserver(&observer);
  base::RefPtr<DnsClientSession> session = MakeSession(1, 1, base::Seconds(1), kSecureDnsAutomatic);
  context.InvalidateSessionData(session.get(), false);
  // Drops what installing the session reported, so the checks below see the effect of the failures
  // alone.
  observer.unavailable.clear();
  MarkAvailable(context, 0, session.get());
  EXPECT_EQ(context.NumAvailableDohServers(session.get()), 1u);

  base::HistogramTester histograms;
  const std::string available = "Net.Dns.ResolverServer.SecureAvailable.Other.FailureError";
  const std::string unavailable = "Net.Dns.ResolverServer.SecureNotAvailable.Other.FailureError";
  // Nine failures in a row leave the server available and the tenth takes it out. The loop stops
  // at nine to pin that limit from below.
  for (int i = 0; i < 9; ++i) context.RecordServerFailure(0, true, kErrDnsServerFailed, session.get());
  EXPECT_TRUE(observer.unavailable.empty());
  EXPECT_EQ(histograms.GetBucketCount(available, 802), 9);
  context.RecordServerFailure(0, true, kErrDnsTimedOut, session.get());
  EXPECT_EQ(observer.unavailable, std::vector<bool>{false});
  EXPECT_EQ(context.NumAvailableDohServers(session.get()), 0u);
  // The eleventh failure finds the server already unavailable: it is counted in the other
  // histogram and the observers are not told again.
  context.RecordServerFailure(0, true, kErrDnsTimedOut, session.get());
  EXPECT_EQ(histograms.GetBucketCount(unavailable, 803), 1);
  EXPECT_EQ(observer.unavailable.size(), 1u) << "no further drop";

  // A classic failure records no histogram and leaves secure availability alone.
  MarkAvailable(context, 0, session.get());
  context.RecordServerFailure(0, false, kErrDnsServerFailed, session.get());
  EXPECT_EQ(context.NumAvailableDohServers(session.get()), 1u);
  EXPECT_EQ(histograms.GetTotalCount(available), 10) << "the tenth failure happened while available";

  // The notification of a non-system DNS change arrives on this sequence.
  run_loop.RunUntilIdle();
  EXPECT_EQ(dns_changes.changes, std::vector<bool>{false});
  // The recorder is a local object registered with a process-wide notifier, so it must be removed
  // before it goes out of scope.
  NetworkChangeNotifier::RemoveDnsObserver(&dns_changes);

  // Upgrade status: available after failures -> 1.
  context.EmitUpgradeStatusMetrics();
  EXPECT_EQ(histograms.GetBucketCount("Net.Dns.ResolverServer.SecureUpgrades.Other.Status", 1), 1);
}

// Checks which servers a provider's logging wish applies to, then the order in which the classic
// iterator offers servers.
TEST(LookupContextTest, ExtraLoggingAndClassicIterator) {
  base::MessageLoop loop;
  const DohProviderRecord* alder = nullptr;
  for (const DohProviderRecord* row : GetDohProviderTable())
    if (row->provider == "Alder") alder = row;
  ResolverConfig config;
  // The first address belongs to the Alder row and the second to none that asks for logging, so
  // index 0 gives true and index 1 false. The secure server below is taken from the same row.
  config.nameservers = {Endpoint("192.0.2.10"), Endpoint("203.0.113.10")};
  config.doh_servers = {alder->doh_server_config};
  config.attempts = 2;
  base::RefPtr<DnsClientSession> session(new DnsClientSession(config, nullptr, nullptr));
  LookupContext context(nullptr, false);
  context.InvalidateSessionData(session.get(), false);
  // The row's feature is disabled, and still it counts.
  EXPECT_TRUE(context.ProviderWantsExtraLogging(0, true, session.get()));
  EXPECT_TRUE(context.ProviderWantsExtraLogging(0, false, session.get()));
  EXPECT_FALSE(context.ProviderWantsExtraLogging(1, false, session.get()));

  // Drains an iterator into a list. AttemptAvailable is asked before each step, so the list ends
  // when the attempts are used up: two servers with two attempts give 0, 1, 0, 1.
  auto order = [&](std::unique_ptr<DnsServerIterator> it) {
    std::vector<size_t> out;
    while (it->AttemptAvailable()) out.push_back(it->GetNextAttemptIndex());
    return out;
  };
  EXPECT_EQ(order(context.GetClassicDnsIterator(config, session.get())), (std::vector<size_t>{0, 1, 0, 1}));
  context.RecordServerFailure(0, false, kErrDnsTimedOut, session.get());
  EXPECT_EQ(order(context.GetClassicDnsIterator(config, session.get())), (std::vector<size_t>{1, 0, 1, 0}))
      << "failing servers last";
  EXPECT_TRUE(order(context.GetDohIterator(config, kSecureDnsAutomatic, session.get())).empty())
      << "automatic mode asks no server that is not available";

  ResolverConfig rotating = config;
  rotating.rotate = true;
  rotating.attempts = 1;
  // A new session is installed for the rotating configuration, which also clears the failure
  // recorded above; otherwise server 0 would still be sorted last.
  base::RefPtr<DnsClientSession> rotate_session(new DnsClientSession(rotating, nullptr, nullptr));
  context.InvalidateSessionData(rotate_session.get(), false);
  EXPECT_EQ(order(context.GetClassicDnsIterator(rotating, rotate_session.get())), (std::vector<size_t>{0, 1}));
  // Each new iterator starts one server further on, so the start position outlives a single
  // iterator. These two checks depend on being the first two iterators made for this session.
  EXPECT_EQ(order(context.GetClassicDnsIterator(rotating, rotate_session.get())), (std::vector<size_t>{1, 0}));
}

// Three secure servers with two attempts each. Secure mode asks unavailable servers too, giving
// six attempts, while automatic mode asks just the available ones, so it gives none at first and
// two once server 2 has succeeded.
TEST(LookupContextTest, DohIteratorOrder) {
  base::MessageLoop loop;
  ResolverConfig config;
  for (const char* name : {"a", "b", "c"})
    config.doh_servers.push_back(*DohServerConfig::Parse(std::string("https://") + name + ".test/dns-query{?dns}"));
  config.doh_attempts = 2;
  base::RefPtr<DnsClientSession> session(new DnsClientSession(config, nullptr, nullptr));
  LookupContext context(nullptr, false);
  context.InvalidateSessionData(session.get(), false);
  auto order = [&](SecureDnsMode mode) {
    std::vector<size_t> out;
    std::unique_ptr<DnsServerIterator> it = context.GetDohIterator(config, mode, session.get());
    while (it->AttemptAvailable()) out.push_back(it->GetNextAttemptIndex());
    return out;
  };
  EXPECT_EQ(order(kSecureDnsSecure), (std::vector<size_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_TRUE(order(kSecureDnsAutomatic).empty());
  MarkAvailable(context, 2, session.get());
  EXPECT_EQ(order(kSecureDnsSecure), (std::vector<size_t>{2, 0, 1, 2, 0, 1})) << "available servers first";
  EXPECT_EQ(order(kSecureDnsAutomatic), (std::vector<size_t>{2, 2}));
  // Another session's iterator knows nothing of this one's health.
  base::RefPtr<DnsClientSession> other(new DnsClientSession(config, nullptr, nullptr));
  // The configuration is identical and server 2 is available in the installed session, yet this
  // iterator offers nothing in automatic mode, because health belongs to the session and not to
  // the server's address.
  std::unique_ptr<DnsServerIterator> it = context.GetDohIterator(config, kSecureDnsAutomatic, other.get());
  EXPECT_FALSE(it->AttemptAvailable());
}

}  // namespace
}  // namespace net::dns
