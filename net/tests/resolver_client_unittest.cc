/*
 * Tests how a resolver client turns a system configuration, overrides and a table of DoH providers
 * into its effective configuration, and which transactions that allows. The building blocks come
 * first: applying overrides, the provider table with its lookups, and delays read from a field
 * trial group. The client tests then push configurations through SetSystemConfig() and read the
 * outcome from the effective configuration, the session, the histograms and the net log. Features,
 * trial groups and histograms are watched or changed through scoped objects, which must be alive
 * during the calls they are meant to affect.
 */
#include "net/dns/resolver_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/feature_list.h"
#include "base/metrics/histogram.h"
#include "net/base/net_log.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/doh_provider_table.h"

namespace net::dns {
namespace {

IPEndpoint Endpoint(const char* literal, uint16_t port = 53) { return IPEndpoint(*IPAddress::FromLiteral(literal), port); }

// Each call builds an equal configuration from scratch, which lets the session test set the same
// one twice and expect no change.
ResolverConfig ValidConfig() {
  ResolverConfig config;
  config.nameservers = {Endpoint("127.0.0.1")};
  config.search = {"a.example"};
  return config;
}

// The pointer is the table's own entry, so it compares equal to the rows the lookups return. An
// unknown provider gives null.
const DohProviderRecord* Row(const std::string& id) {
  for (const DohProviderRecord* row : GetDohProviderTable())
    if (row->provider == id) return row;
  return nullptr;
}

TEST(DnsConfigOverridesTest, ApplyTo) {
  ResolverConfig base = ValidConfig();
  // The unhandled-options flag and the hosts tell a partial override from a complete one below: a
  // partial one lets them through from the base, a complete one does not.
  base.unhandled_options = true;
  base.hosts.Insert({"h.example", kAddressFamilyIPv4}, *IPAddress::FromLiteral("192.0.2.9"));
  base.doh_servers = {*DohServerConfig::Parse("https://doh.base.example/dns-query{?dns}")};

  EXPECT_EQ(DnsConfigOverrides().ApplyTo(base), base);

  DnsConfigOverrides doh_only;
  doh_only.doh_servers = DohServerList{*DohServerConfig::Parse("https://doh.new.example/q{?dns}")};
  ResolverConfig changed = doh_only.ApplyTo(base);
  EXPECT_EQ(changed.doh_servers, *doh_only.doh_servers);
  // Comparing with a copy of the base in which one field was replaced shows that no other compared
  // field moved.
  ResolverConfig expected = base;
  expected.doh_servers = *doh_only.doh_servers;
  EXPECT_EQ(changed, expected);
  // Clearing the list leaves the optional set, so it still overrides: the result has no DoH
  // servers instead of the base's one.
  doh_only.doh_servers->clear();
  EXPECT_TRUE(doh_only.ApplyTo(base).doh_servers.empty());

  DnsConfigOverrides all;
  all.nameservers = std::vector<IPEndpoint>{Endpoint("127.0.0.2")};
  all.dns_over_tls_active = false;
  // What counts is that a value is present, not what it is: false, an empty string and an empty
  // list all override.
  all.dns_over_tls_hostname = "";
  all.search = std::vector<std::string>{};
  all.append_to_multi_label_name = true;
  all.ndots = 3;
  all.fallback_period = base::Seconds(2);
  all.attempts = 1;
  all.doh_attempts = 1;
  all.rotate = false;
  all.use_local_ipv6 = false;
  all.doh_servers = DohServerList{};
  all.secure_dns_mode = kSecureDnsOff;
  all.allow_dns_over_https_upgrade = false;
  EXPECT_FALSE(all.OverridesAll()) << "clear hosts is still false";
  ResolverConfig partial = all.ApplyTo(base);
  EXPECT_TRUE(partial.unhandled_options);
  EXPECT_EQ(partial.hosts.size(), 1u);
  // With this last flag the overrides are complete and nothing of the base is kept, so the hosts
  // are empty and the unhandled-options flag returns to false.
  all.clear_hosts = true;
  EXPECT_TRUE(all.OverridesAll());
  ResolverConfig full = all.ApplyTo(base);
  EXPECT_FALSE(full.unhandled_options);
  EXPECT_TRUE(full.hosts.empty());
  EXPECT_EQ(full.ndots, 3);
  EXPECT_TRUE(base.unhandled_options) << "the base is unchanged";
}

// List order is significant in comparisons, and an absent list differs from an empty one, because
// the first keeps the base's value and the second replaces it.
TEST(DnsConfigOverridesTest, EqualityAndMoves) {
  DnsConfigOverrides a;
  a.search = std::vector<std::string>{"x", "y"};
  DnsConfigOverrides b;
  b.search = std::vector<std::string>{"y", "x"};
  EXPECT_NE(a, b);
  DnsConfigOverrides absent;
  DnsConfigOverrides empty_list;
  empty_list.search = std::vector<std::string>{};
  EXPECT_NE(absent, empty_list);

  // A moved-from std::optional stays engaged and holds a moved-from value. The source therefore
  // ends with present but empty fields and would still override a base with them.
  DnsConfigOverrides source = a;
  source.dns_over_tls_hostname = "dot.example";
  DnsConfigOverrides moved(std::move(source));
  EXPECT_EQ(*moved.search, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(source.search.has_value()) << "the moved-from list stays present";
  EXPECT_TRUE(source.search->empty());
  ASSERT_TRUE(source.dns_over_tls_hostname.has_value());
  EXPECT_TRUE(source.dns_over_tls_hostname->empty());

  DnsConfigOverrides target;
  target.ndots = 4;
  DnsConfigOverrides nothing;
  // Move assignment replaces the whole object instead of merging: the absent ndots wipes out the
  // 4.
  target = std::move(nothing);
  EXPECT_FALSE(target.ndots.has_value());
}

// The totals pin the table's contents, so adding or editing a row means updating them. The two
// address counts must add up to the row count, here 19 + 3 = 22.
TEST(DohProviderTableTest, RowsAndCounts) {
  const DohProviderRows& table = GetDohProviderTable();
  ASSERT_EQ(table.size(), kDohProviderCount);
  int global = 0, countries = 0, extra = 0, with_addresses = 0, without = 0, dot = 0, doh_addresses = 0;
  std::set<std::string> features;
  for (const DohProviderRecord* row : table) {
    global += row->display_globally;
    countries += !row->display_countries.empty();
    extra += row->logging_level == DohLoggingLevel::kExtra;
    if (row->ip_addresses.empty()) {
      ++without;
    } else {
      ++with_addresses;
      EXPECT_GE(row->ip_addresses.size(), 2u);
      EXPECT_LE(row->ip_addresses.size(), 4u);
    }
    dot += !row->dns_over_tls_hostnames.empty();
    if (!row->doh_server_config.endpoints().empty()) {
      ++doh_addresses;
      ASSERT_EQ(row->doh_server_config.endpoints().size(), 1u);
      // Where a DoH server lists addresses, they form a single group of four in ascending order.
      const std::vector<IPAddress>& group = row->doh_server_config.endpoints()[0];
      EXPECT_EQ(group.size(), 4u);
      EXPECT_TRUE(std::is_sorted(group.begin(), group.end()));
    }
    // This needs the default feature state, so no scoped feature list may be active here.
    EXPECT_FALSE(base::FeatureList::IsEnabled(*row->feature)) << row->provider;
    features.insert(row->feature->name);
  }
  EXPECT_EQ(global, 5);
  EXPECT_EQ(countries, 5);
  EXPECT_EQ(extra, 4);
  EXPECT_EQ(with_addresses, 19);
  EXPECT_EQ(without, 3);
  EXPECT_EQ(dot, 14);
  EXPECT_EQ(doh_addresses, 1);
  // The set drops duplicates, so a size equal to the row count proves that no two rows share a
  // feature name.
  EXPECT_EQ(features.size(), kDohProviderCount);
}

TEST(DohProviderTableTest, BuiltOnceAcrossThreads) {
  std::atomic<const DohProviderRows*> seen[8];
  std::vector<std::thread> threads;
  // The lambda's reference binds to the array element, not to the loop variable, so each thread
  // writes its own slot. The joins come before the slots are read, and a table built twice would
  // show up as differing addresses.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &GetDohProviderTable(); });
  for (std::thread& thread : threads) thread.join();
  for (auto& slot : seen) EXPECT_EQ(slot.load(), &GetDohProviderTable());
}

TEST(DohProviderTableTest, Lookups) {
  const DohProviderRecord* stub = Row("LocalStub");
  const DohProviderRecord* alder = Row("Alder");
  ASSERT_TRUE(stub && alder);
  std::vector<IPEndpoint> servers = {Endpoint("127.0.0.53"), Endpoint("127.0.0.54", 5353), Endpoint("127.0.0.1")};
  // The upgrade lookup honours each row's feature, while the plain lookup by name server ignores
  // it. The same servers therefore give nothing here and a match on the next line.
  EXPECT_TRUE(FindDohUpgradeProviders(servers).empty()) << "features start disabled";
  EXPECT_FALSE(FindDohProvidersByNameServer(servers[0]).empty()) << "feature not consulted";

  base::ScopedFeatureList features;
  // Just the stub's feature is turned on. Alder's stays off, which is why its DoT host name finds
  // nothing below.
  features.InitAndEnableFeature(*stub->feature);
  EXPECT_EQ(FindDohUpgradeProviders(servers), DohProviderRows{stub});
  // This address alone matches no provider even with the feature on, so the stub was found through
  // one of the other two servers.
  EXPECT_TRUE(FindDohUpgradeProviders({Endpoint("127.0.0.1")}).empty());
  EXPECT_TRUE(FindDohProvidersByDotHostname("dot.alder.example").empty());

  DohServerList list;
  ProviderRowsToServerList({stub, alder}, &list);
  ASSERT_EQ(list.size(), 2u);
  // The server list keeps the order of the rows passed in.
  EXPECT_EQ(list[1], alder->doh_server_config);
}

// The group name is itself the data: comma-separated milliseconds indexed by connection type, so
// type 1 of "100,200,300" is 200 ms. A missing group, an index outside the list, or an entry that
// is empty or not a number gives the fallback. The largest 64-bit count saturates to
// TimeDelta::Max() instead of wrapping.
TEST(DelayForConnectionTypeTest, ReadsTheGroup) {
  constexpr char kTrial[] = "TestDelayTrial";
  // No group contains 7, so a result of 7 ms can come from the fallback alone.
  const base::TimeDelta fallback = base::Milliseconds(7);
  EXPECT_EQ(DelayForConnectionType(kTrial, fallback, 1), fallback) << "no group";
  const struct {
    const char* group;
    int type;
    base::TimeDelta expected;
  } cases[] = {
      {"100,200,300", 1, base::Milliseconds(200)},
      {"100,200,300", 0, base::Milliseconds(100)},
      {"100,200,300", 3, fallback},
      {"100,200,300", -1, fallback},
      {"100,soon,300", 1, fallback},
      {"100,,300", 1, fallback},
      {"9223372036854775807", 0, base::TimeDelta::Max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " @" + std::to_string(c.type));
    // The group lasts for one iteration, which lets the next one give the same trial another
    // group.
    base::ScopedFieldTrialGroup group(kTrial, c.group);
    EXPECT_EQ(DelayForConnectionType(kTrial, fallback, c.type), c.expected);
  }
}

// One client is carried through the whole test, so the steps depend on their order: insecure DNS,
// once enabled, and the later overrides stay in force to the end.
TEST(ResolverClientTest, EffectiveConfigAndSession) {
  std::unique_ptr<ResolverClient> client = CreateResolverClient(nullptr);
  EXPECT_FALSE(client->CanUseSecureTransactions());
  EXPECT_FALSE(client->CanUseInsecureTransactions());
  EXPECT_TRUE(client->InsecureFallbackPreferred());
  EXPECT_EQ(client->CurrentSession(), nullptr);
  EXPECT_EQ(client->EffectiveHosts(), nullptr);

  // The setter returns whether the effective configuration changed. Setting an equal one returns
  // false and must keep the session, as the pointer comparison below checks.
  EXPECT_TRUE(client->SetSystemConfig(ValidConfig()));
  DnsClientSession* first = client->CurrentSession();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(client->transaction_factory(), nullptr);
  EXPECT_FALSE(client->SetSystemConfig(ValidConfig()));
  EXPECT_EQ(client->CurrentSession(), first);
  EXPECT_FALSE(client->CanUseInsecureTransactions()) << "insecure DNS is off";

  client->SetInsecureEnabled(true, false);
  EXPECT_TRUE(client->CanUseInsecureTransactions());
  // The limit is 16 failures: after 15 the client still does not prefer the fallback, and the next
  // one tips it.
  for (int i = 0; i < 15; ++i) client->IncrementInsecureFallbackFailures();
  EXPECT_FALSE(client->InsecureFallbackPreferred());
  client->IncrementInsecureFallbackFailures();
  EXPECT_TRUE(client->InsecureFallbackPreferred());

  // A change resets the failures and replaces the session; ReplaceSession keeps the configuration.
  DnsConfigOverrides overrides;
  overrides.ndots = 2;
  EXPECT_TRUE(client->SetConfigOverrides(overrides));
  EXPECT_EQ(client->insecure_fallback_failures(), 0);
  EXPECT_EQ(client->EffectiveConfig()->ndots, 2);
  EXPECT_FALSE(client->SetConfigOverrides(overrides));
  // Copied by value, so the comparison does not depend on the pointed-to configuration outliving
  // the old session.
  const ResolverConfig before = *client->EffectiveConfig();
  client->ReplaceSession();
  EXPECT_EQ(*client->EffectiveConfig(), before);

  // Unhandled options without DoH servers leave no effective configuration.
  ResolverConfig unhandled = ValidConfig();
  // The ndots override is still set but is not a complete one, so the unhandled-options flag
  // passes through it.
  unhandled.unhandled_options = true;
  EXPECT_TRUE(client->SetSystemConfig(unhandled));
  EXPECT_EQ(client->CurrentSession(), nullptr);
  EXPECT_FALSE(client->CanUseInsecureTransactions());
  EXPECT_FALSE(client->CanUseSecureTransactions());
  // Clearing the system configuration reports no change because the effective one was already
  // gone: the comparison is made on the result, not on the input.
  EXPECT_FALSE(client->SetSystemConfig(std::nullopt));

  // Active DNS over TLS and unhandled options each rule out insecure transactions, although these
  // were enabled above. With a DoH server present the configuration is kept all the same, so
  // secure transactions work.
  for (bool dot_active : {true, false}) {
    ResolverConfig config = ValidConfig();
    (dot_active ? config.dns_over_tls_active : config.unhandled_options) = true;
    config.doh_servers = {*DohServerConfig::Parse("https://doh.example/q{?dns}")};
    client->SetSystemConfig(config);
    EXPECT_FALSE(client->CanUseInsecureTransactions());
    EXPECT_TRUE(client->CanUseSecureTransactions());
  }
}

// An upgrade takes automatic mode, the permission flag and a provider row whose feature is on.
// Each block makes its own client and histogram tester, so its counts come from its own
// SetSystemConfig() call.
TEST(ResolverClientTest, AutomaticUpgrade) {
  const DohProviderRecord* stub = Row("LocalStub");
  const DohProviderRecord* alder = Row("Alder");
  ResolverConfig config;
  config.nameservers = {Endpoint("127.0.0.53")};
  config.secure_dns_mode = kSecureDnsAutomatic;
  config.allow_dns_over_https_upgrade = true;

  {
    // A disabled row upgrades nothing.
    std::unique_ptr<ResolverClient> client = CreateResolverClient(nullptr);
    base::HistogramTester histograms;
    client->SetSystemConfig(config);
    EXPECT_TRUE(client->EffectiveConfig()->doh_servers.empty());
    EXPECT_EQ(histograms.GetBucketCount(kNameServerRoutableHistogram, 0), 1);
    // Bucket 0 records that no upgrade was found; the next block, with the row enabled, lands in
    // bucket 1.
    EXPECT_EQ(histograms.GetBucketCount(kNameServerUpgradeHistogram, 0), 1);
  }
  base::ScopedFeatureList features;
  // Both rows stay enabled for the remaining blocks. The next one still gets just the stub's
  // server, since its name server is not one of Alder's.
  features.InitWithFeatures({*stub->feature, *alder->feature}, {});
  {
    std::unique_ptr<ResolverClient> client = CreateResolverClient(nullptr);
    base::HistogramTester histograms;
    client->SetSystemConfig(config);
    EXPECT_EQ(client->EffectiveConfig()->doh_servers, DohServerList{stub->doh_server_config});
    EXPECT_TRUE(client->CanUseSecureTransactions());
    EXPECT_EQ(histograms.GetBucketCount(kNameServerUpgradeHistogram, 1), 1);
  }
  {
    // A DoT host name takes that path even with name servers of a known provider.
    ResolverConfig dot = config;
    // The capitals check that the host name matches regardless of case. The name server still
    // belongs to the stub, so getting Alder's server and no name server sample shows which path
    // ran.
    dot.dns_over_tls_hostname = "DOT.alder.example";
    std::unique_ptr<ResolverClient> client = CreateResolverClient(nullptr);
    base::HistogramTester histograms;
    client->SetSystemConfig(dot);
    EXPECT_EQ(client->EffectiveConfig()->doh_servers, DohServerList{alder->doh_server_config});
    EXPECT_EQ(histograms.GetBucketCount(kDotUpgradeHistogram, 1), 1);
    EXPECT_EQ(histograms.GetTotalCount(kNameServerUpgradeHistogram), 0);
  }
  {
    // Off mode, or no upgrade allowed: no change, and the other two samples.
    ResolverConfig off = config;
    // Both rows are enabled here, so the empty server list is due to the mode.
    off.secure_dns_mode = kSecureDnsOff;
    std::unique_ptr<ResolverClient> client = CreateResolverClient(nullptr);
    base::HistogramTester histograms;
    client->SetSystemConfig(off);
    EXPECT_TRUE(client->EffectiveConfig()->doh_servers.empty());
    EXPECT_EQ(histograms.GetBucketCount(kHasDohServersHistogram, 0), 1);
    EXPECT_EQ(histograms.GetBucketCount(kUnhandledOptionsHistogram, 0), 1);
  }
}

TEST(ResolverClientTest, PresetAddressesAndLogDescription) {
  std::unique_ptr<ResolverClient> client = CreateResolverClient(NetLog::Get());
  // Before any configuration is set there are no DoH servers to match, so the result is absent.
  EXPECT_FALSE(client->PresetAddresses({"https", "doh.example", 443}));
  ResolverConfig config = ValidConfig();
  config.doh_servers = {
      *DohServerConfig::Parse("https://bare.example/dns-query?token=secret{&dns}"),
      *DohServerConfig::Parse("https://doh.example:8443/u/secret/dns-query{?dns}",
                              {{*IPAddress::FromLiteral("127.0.0.7"), *IPAddress::FromLiteral("::1")}}),
  };
  // The observer has to exist before the configuration is set, or it would miss the change entry.
  RecordingNetLogObserver observer;
  client->SetSystemConfig(config);

  // A known server without addresses gives a present, empty list, which differs from the absent
  // result for an unknown server.
  EXPECT_EQ(client->PresetAddresses({"https", "bare.example", 443}), std::vector<IPEndpoint>{}) << "no groups";
  EXPECT_EQ(client->PresetAddresses({"https", "doh.example", 8443}),
            (std::vector<IPEndpoint>{Endpoint("127.0.0.7", 8443), Endpoint("::1", 8443)}));
  // Scheme, host and port must all match: this server listens on 8443, so 443 finds nothing, and
  // neither does http.
  EXPECT_FALSE(client->PresetAddresses({"https", "doh.example", 443}));
  EXPECT_FALSE(client->PresetAddresses({"http", "doh.example", 8443}));

  std::vector<NetLogEntry> changes = observer.EntriesOfType(kNetLogEventDnsConfigChanged);
  ASSERT_EQ(changes.size(), 1u);
  std::string text = changes[0].params.toStyledString();
  // The word "secret" sits in one template's query and in the other's path. The log may show the
  // origin with its port but neither of those parts.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("https://doh.example:8443"), std::string::npos) << text;
}

}  // namespace
}  // namespace net::dns
