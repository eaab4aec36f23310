/*
 * Checks how a cache entry is built, expanded and written as JSON, and how the cache stores,
 * finds, evicts and lists such entries. Small helpers make keys and one-address entries, so a test
 * varies just the host, query type, secure flag or partition. Time is passed in as fixed tick
 * values, which lets a test step past an expiry without waiting. Entries go in through Set with a
 * lifetime and come back through Lookup, which respects expiry and network changes, or through
 * LookupIgnoringSecure, which also returns stale entries. The tests build their own caches, so no
 * state carries over between them.
 */
#include "net/dns/lookup_cache.h"

#include <gtest/gtest.h>

#include <limits>

#include "net/base/net_errors.h"
#include "net/dns/lookup_cache_entry.h"

namespace net::dns {
namespace {

IPEndpoint Endpoint(const char* literal, uint16_t port) { return IPEndpoint(*IPAddress::FromLiteral(literal), port); }

ConnectionMetadata Metadata(const char* target, const char* alpn) {
  ConnectionMetadata metadata;
  metadata.supported_protocols = {alpn};
  metadata.target_name = target;
  return metadata;
}

// The two zeros are the flags and the resolver source, as the field checks in the ListForm test
// show. The secure flag is set after construction because this constructor call does not take it;
// two keys that differ in it alone name separate cache entries.
LookupCacheKey Key(const std::string& host, int32_t query_type = 1, bool secure = false,
                   NetworkPartitionKey partition = {}) {
  LookupCacheKey key(host, query_type, 0, 0, std::move(partition));
  key.secure = secure;
  return key;
}

// The entry has port 0 and no lifetime of its own here; the tests give the lifetime as an argument
// to Set.
LookupCacheEntry AddressEntry(const char* literal) {
  return LookupCacheEntry(kOk, {Endpoint(literal, 0)}, {}, kEntrySourceDns);
}

// Walks through the conversion from resolved records to an entry: no records, metadata without
// data, an alias chain with data, and an error record. Internal time values are microseconds, so
// the start points are 1000 s of wall time and 5 s of ticks.
TEST(LookupCacheEntryTest, FromResolvedRecords) {
  const base::Time now = base::Time::FromInternalValue(1'000'000'000);
  const base::TimeTicks ticks = base::TimeTicks::FromInternalValue(5'000'000);

  // Nothing resolved: -105 with an unknown time to live, whatever the given source.
  LookupCacheEntry empty(ResolvedRecordSet(), now, ticks, kEntrySourceHosts);
  EXPECT_EQ(empty.error, kErrNameNotResolved);
  EXPECT_EQ(empty.ttl, base::Seconds(-1));
  EXPECT_EQ(empty.source, kEntrySourceHosts);

  // A metadata record with nothing in it and no data record.
  ResolvedRecordSet metadata_only;
  metadata_only.push_back(std::make_unique<ResolvedMetadataRecord>("h.example", DnsQueryType::kHttps, ticks + base::Seconds(30),
                                                                   now + base::Seconds(30), ResolvedRecordSource::kDns,
                                                                   ConnectionMetadataMap()));
  LookupCacheEntry no_metadata(std::move(metadata_only), now, ticks, kEntrySourceUnknown);
  // The HTTPS record was understood but brings no address, so the entry is still an error while
  // the compatibility list keeps one value for that record.
  EXPECT_EQ(no_metadata.error, kErrNameNotResolved);
  EXPECT_EQ(no_metadata.https_record_compatibility, std::vector<bool>{true});

  // Data with an alias chain: the shortest lifetime, aliases with targets, the data name canonical.
  ResolvedRecordSet answer;
  answer.push_back(std::make_unique<ResolvedAliasRecord>("alias.example", DnsQueryType::kA, ticks + base::Seconds(60),
                                                         now + base::Seconds(60), ResolvedRecordSource::kDns,
                                                         "target.example"));
  answer.push_back(std::make_unique<ResolvedDataRecord>(
      "target.example", DnsQueryType::kA, ticks + base::Seconds(20), now + base::Seconds(20), ResolvedRecordSource::kDns,
      std::vector<IPEndpoint>{Endpoint("192.0.2.1", 0)}, std::vector<std::string>{}, std::vector<HostPortPair>{}));
  LookupCacheEntry data(std::move(answer), now, ticks, kEntrySourceUnknown);
  EXPECT_EQ(data.error, kOk);
  // The alias lives 60 s and the data 20 s. The entry takes the smaller value, since serving it
  // longer would outlive one link of the chain.
  EXPECT_EQ(data.ttl, base::Seconds(20));
  // The source comes from the records, not from the kEntrySourceUnknown argument. The argument
  // counts when there is no record to ask, as in the first case.
  EXPECT_EQ(data.source, kEntrySourceDns);
  EXPECT_EQ(data.aliases, (std::set<std::string>{"alias.example", "target.example"}));
  // The alias name is in `aliases` but not here: the canonical name is the owner of the data
  // record at the end of the chain.
  EXPECT_EQ(data.canonical_names, std::set<std::string>{"target.example"});

  // An error record without any expiration has an unknown time to live; its source converts.
  ResolvedRecordSet failure;
  failure.push_back(std::make_unique<ResolvedErrorRecord>("x.example", DnsQueryType::kA, std::nullopt, std::nullopt,
                                                          ResolvedRecordSource::kUnknown, kErrDnsServerFailed));
  LookupCacheEntry failed(std::move(failure), now, ticks, kEntrySourceDns);
  EXPECT_EQ(failed.error, kErrDnsServerFailed);
  EXPECT_EQ(failed.ttl, base::Seconds(-1));
  EXPECT_EQ(failed.source, kEntrySourceUnknown);
}

// Covers how an entry is expanded for a caller, how default ports are filled in, and which fields
// equality looks at.
TEST(LookupCacheEntryTest, EndpointResultsDefaultPortsAndEquality) {
  LookupCacheEntry entry(kOk, {Endpoint("192.0.2.1", 0), Endpoint("192.0.2.2", 80)}, {}, kEntrySourceDns);
  // The metadata is keyed by the numbers 1, 2 and 3, and the results follow that order. The third
  // item targets other.example, which is not the canonical name, so it yields no result: two
  // matching items plus the plain fallback make 3.
  entry.endpoint_metadatas.emplace(1, Metadata("only.example", "h2"));
  entry.endpoint_metadatas.emplace(2, Metadata("only.example", "h3"));
  entry.endpoint_metadatas.emplace(3, Metadata("other.example", "h2"));
  entry.canonical_names = {"only.example"};
  std::vector<EndpointResult> results = entry.EndpointResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].metadata.supported_protocols, std::vector<std::string>{"h2"});
  EXPECT_EQ(results[1].metadata.supported_protocols, std::vector<std::string>{"h3"});
  // The last result has default metadata and the full address list, so a caller that can't use the
  // protocol-specific results still has something to connect to.
  EXPECT_EQ(results[2].metadata, ConnectionMetadata());
  EXPECT_EQ(results[2].ip_endpoints, entry.ip_endpoints);

  // With two canonical names the metadata can't be tied to one target, so both matching items drop
  // out and just the plain result is left.
  LookupCacheEntry two_names = entry;
  two_names.canonical_names.insert("second.example");
  EXPECT_EQ(two_names.EndpointResults().size(), 1u);
  EXPECT_TRUE(LookupCacheEntry(kErrNameNotResolved, kEntrySourceDns).EndpointResults().empty());

  // Port 0 means "not set". Given 443, the first address goes from 0 to 443 while the second keeps
  // 80; the host list follows the same rule, with 0 becoming 443 and 8080 staying.
  entry.hostnames = {{"srv.example", 0}, {"srv2.example", 8080}};
  LookupCacheEntry ported = entry.CopyWithDefaultPort(443);
  EXPECT_EQ(ported.ip_endpoints[0].port(), 443);
  EXPECT_EQ(ported.ip_endpoints[1].port(), 80);
  EXPECT_EQ(ported.hostnames[0].port, 443);
  EXPECT_EQ(ported.hostnames[1].port, 8080);

  // Lifetime, hit counts, pinning and source describe how the entry is kept rather than what was
  // resolved, so changing them leaves the contents equal. A text record is part of the answer and
  // breaks equality.
  LookupCacheEntry copy = entry;
  copy.ttl = base::Seconds(99);
  copy.total_hits = 7;
  copy.stale_hits = 2;
  copy.pinning = true;
  copy.source = kEntrySourceHosts;
  EXPECT_TRUE(entry.ContentsEqual(copy));
  copy.text_records = {"t"};
  EXPECT_FALSE(entry.ContentsEqual(copy));
}

// Pins the JSON field names and units: the expiration is a string of microseconds, the lifetime is
// a number of milliseconds (30 s gives 30000), and host names and their ports go into two parallel
// lists.
TEST(LookupCacheEntryTest, ValueForm) {
  LookupCacheEntry entry(kOk, {Endpoint("2001:db8::1", 443)}, {"a.example"}, kEntrySourceDns, base::Seconds(30));
  entry.expiration = base::TimeTicks::FromInternalValue(90'000'000);
  entry.network_changes = 3;
  entry.pinning = false;
  entry.hostnames = {{"srv.example", 5}};
  Json::Value with = entry.EntryToValue(true);
  EXPECT_EQ(with["expiration"].asString(), "90000000");
  EXPECT_EQ(with["ttl"].asInt(), 30000);
  EXPECT_EQ(with["network_changes"].asInt(), 3);
  EXPECT_FALSE(with["pinned"].asBool());
  EXPECT_EQ(with["ip_endpoints"][0]["endpoint_address"].asString(), "2001:db8::1");
  EXPECT_EQ(with["ip_endpoints"][0]["endpoint_port"].asInt(), 443);
  EXPECT_EQ(with["hostname_results"][0].asString(), "srv.example");
  EXPECT_EQ(with["host_ports"][0].asInt(), 5);

  // Without staleness the expiration is a wall-clock time.
  Json::Value without = entry.EntryToValue(false, base::Time::FromInternalValue(1'000'000),
                                           base::TimeTicks::FromInternalValue(80'000'000));
  // The entry expires at tick 90,000,000 and the ticks now read 80,000,000, so 10,000,000 us
  // remain. Added to the wall time of 1,000,000 this gives 11,000,000.
  EXPECT_EQ(without["expiration"].asString(), "11000000");
  EXPECT_FALSE(without.isMember("ttl"));

  entry.ttl = base::TimeDelta::Max();
  // An unlimited lifetime does not fit the integer field, so it is held at the 32-bit maximum
  // instead of wrapping.
  EXPECT_EQ(entry.EntryToValue(true)["ttl"].asInt(), std::numeric_limits<int32_t>::max());
  LookupCacheEntry error(kErrNameNotResolved, kEntrySourceDns);
  Json::Value error_value = error.EntryToValue(true);
  EXPECT_EQ(error_value["net_error"].asInt(), kErrNameNotResolved);
  EXPECT_FALSE(error_value.isMember("ip_endpoints"));
}

// Follows one entry through a hit, its expiry, a network change and a counter at its limit.
TEST(LookupCacheTest, FreshnessNetworkChangesAndHits) {
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000);
  // A maximum of zero turns storing off: Set is accepted but keeps nothing.
  LookupCache disabled(0);
  disabled.Set(Key("a.example"), AddressEntry("192.0.2.1"), now, base::Seconds(60));
  EXPECT_EQ(disabled.Lookup(Key("a.example"), now), nullptr);

  LookupCache cache(10);
  cache.Set(Key("a.example"), AddressEntry("192.0.2.1"), now, base::Seconds(60));
  const LookupCacheEntry* hit = cache.Lookup(Key("a.example"), now + base::Seconds(59));
  ASSERT_NE(hit, nullptr);
  // The hit is counted before the entry is returned, so the first lookup already reads 1.
  EXPECT_EQ(hit->total_hits, 1);
  // The end of the lifetime is exclusive: second 59 is a hit, second 60 is a miss.
  EXPECT_EQ(cache.Lookup(Key("a.example"), now + base::Seconds(60)), nullptr) << "expired";
  EXPECT_EQ(cache.Lookup(Key("a.example", 2), now), nullptr) << "another query type";
  // The entry expired 540 s earlier and is still returned, which also shows that the miss above
  // did not remove it.
  EXPECT_NE(cache.LookupIgnoringSecure(Key("a.example"), now + base::Seconds(600), false), nullptr);

  cache.OnNetworkChange();
  // Looked up at `now`, the entry still has its full 60 s, so the miss comes from the network
  // change alone.
  EXPECT_EQ(cache.Lookup(Key("a.example"), now), nullptr);

  // Hits saturate.
  cache.Set(Key("b.example"), AddressEntry("192.0.2.2"), now, base::Seconds(60));
  // Sets the counter to its limit directly, as reaching it through lookups would take over two
  // billion calls. The next hit must leave it there, because adding one would overflow a signed
  // integer.
  const_cast<LookupCacheEntry*>(cache.LookupIgnoringSecure(Key("b.example"), now, false))->total_hits =
      std::numeric_limits<int32_t>::max();
  EXPECT_EQ(cache.Lookup(Key("b.example"), now)->total_hits, std::numeric_limits<int32_t>::max());
}

TEST(LookupCacheTest, IgnoringSecureChoosesBetweenEntries) {
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(100'000'000);
  struct Case {
    const char* name;
    bool have_secure;
    bool have_insecure;
    base::TimeDelta secure_ttl;    // negative: stale at `now`
    base::TimeDelta insecure_ttl;
    bool network_change_between;   // the secure entry is stored after a network change
    const char* expected;          // address of the chosen entry, or nullptr
  } cases[] = {
      {"only secure", true, false, base::Seconds(60), {}, false, "192.0.2.1"},
      {"only insecure", false, true, {}, base::Seconds(60), false, "192.0.2.2"},
      {"fresh insecure beats stale secure", true, true, base::Seconds(-10), base::Seconds(60), false, "192.0.2.2"},
      {"both fresh: secure", true, true, base::Seconds(60), base::Seconds(60), false, "192.0.2.1"},
      {"both stale: secure", true, true, base::Seconds(-5), base::Seconds(-5), false, "192.0.2.1"},
      {"newer network wins even stale", true, true, base::Seconds(-5), base::Seconds(60), true, "192.0.2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupCache cache(10);
    // The order of these three steps matters: the insecure entry goes in before the network change
    // and the secure one after it. In the last case the secure entry expired 5 s ago and the
    // insecure one has 60 s left, yet the secure one wins because it belongs to the current
    // network.
    if (c.have_insecure) cache.Set(Key("h.example", 1, false), AddressEntry("192.0.2.2"), now, c.insecure_ttl);
    if (c.network_change_between) cache.OnNetworkChange();
    if (c.have_secure) cache.Set(Key("h.example", 1, true), AddressEntry("192.0.2.1"), now, c.secure_ttl);
    // The flag in the key must not influence the choice, so both forms of the key have to find the
    // same entry.
    for (bool secure_key : {false, true}) {
      const LookupCacheEntry* found = cache.LookupIgnoringSecure(Key("h.example", 1, secure_key), now, true);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->ip_endpoints[0].address().ToString(), c.expected);
    }
  }
  // Without ignoring, only the exact key counts.
  LookupCache cache(10);
  cache.Set(Key("h.example", 1, true), AddressEntry("192.0.2.1"), now, base::Seconds(60));
  EXPECT_EQ(cache.Lookup(Key("h.example", 1, false), now), nullptr);
  EXPECT_NE(cache.Lookup(Key("h.example", 1, false), now, true), nullptr);
}

// Steps a cache of three entries through its eviction rules. Counted from `now`, the first entries
// expire after 300, 10 and 100 s; adding new.example (200 s) pushes out short.example (10 s).
TEST(LookupCacheTest, EvictionAtTheMaximum) {
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(100'000'000);
  LookupCache cache(3);
  cache.Set(Key("long.example"), AddressEntry("192.0.2.1"), now, base::Seconds(300));
  cache.Set(Key("short.example"), AddressEntry("192.0.2.2"), now, base::Seconds(10));
  cache.Set(Key("mid.example"), AddressEntry("192.0.2.3"), now, base::Seconds(100));
  // Full and all fresh: the one expiring soonest goes.
  cache.Set(Key("new.example"), AddressEntry("192.0.2.4"), now, base::Seconds(200));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.LookupIgnoringSecure(Key("short.example"), now, false), nullptr);

  // An expired entry goes before the one expiring soonest.
  const base::TimeTicks later = now + base::Seconds(150);  // mid.example has expired
  cache.Set(Key("next.example"), AddressEntry("192.0.2.5"), later, base::Seconds(10));
  EXPECT_EQ(cache.LookupIgnoringSecure(Key("mid.example"), later, false), nullptr);
  EXPECT_NE(cache.LookupIgnoringSecure(Key("new.example"), later, false), nullptr);

  // An entry from before a network change goes first, though it expires last.
  cache.OnNetworkChange();
  cache.Set(Key("a1.example"), AddressEntry("192.0.2.6"), later, base::Seconds(1));
  // long, new and next, due at 300, 200 and 160 s, all predate the change, and a1 expires at 151
  // s. A size of 3 with long.example gone means that one old entry left and a1 stayed, though a1
  // is due first.
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.LookupIgnoringSecure(Key("long.example"), later, false), nullptr);

  // Replacing a stored key does not evict.
  cache.Set(Key("a1.example"), AddressEntry("192.0.2.7"), later, base::Seconds(1));
  EXPECT_EQ(cache.size(), 3u);
}

// Checks how keys are written to a list in two forms. A key built from scheme, host and port
// writes those fields, while a key with a bare host name has no scheme.
TEST(LookupCacheTest, ListForm) {
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(100'000'000);
  LookupCache cache(10);
  cache.Set(LookupCacheKey(SchemeHostPort{"https", "web.example", 443}, 7, 1, 2, NetworkPartitionKey()),
            AddressEntry("192.0.2.1"), now, base::Seconds(10));
  cache.Set(Key("plain.example", 1, true, NetworkPartitionKey("https://top.example", "https://frame.example")),
            AddressEntry("192.0.2.2"), now, base::Seconds(10));
  // The third partition argument is a nonce, which makes the key transient: it appears in the
  // second list below but not in the first.
  cache.Set(Key("transient.example", 1, false, NetworkPartitionKey("https://t.example", "https://t.example", "n1")),
            AddressEntry("192.0.2.3"), now, base::Seconds(10));

  Json::Value list(Json::arrayValue);
  cache.CacheToList(&list, true, false);
  ASSERT_EQ(list.size(), 2u) << "the transient key is left out";
  // Key order: query type first.
  EXPECT_EQ(list[0]["hostname"].asString(), "plain.example");
  EXPECT_FALSE(list[0].isMember("scheme"));
  EXPECT_TRUE(list[0]["secure"].asBool());
  EXPECT_EQ(list[0]["request_network_partition"][0].asString(), "https://top.example");
  EXPECT_EQ(list[1]["scheme"].asString(), "https");
  EXPECT_EQ(list[1]["port"].asInt(), 443);
  EXPECT_EQ(list[1]["dns_query_type"].asInt(), 7);
  EXPECT_EQ(list[1]["flags"].asInt(), 1);
  EXPECT_EQ(list[1]["host_resolver_source"].asInt(), 2);

  Json::Value debug(Json::arrayValue);
  cache.CacheToList(&debug, false, true);
  ASSERT_EQ(debug.size(), 3u);
  // The second form writes the partition as one readable string instead of an array. The transient
  // key has query type 1, so it comes before the type 7 key and takes index 1.
  EXPECT_EQ(debug[1]["request_network_partition"].asString(), "https://t.example https://t.example (with nonce n1)");
}

}  // namespace
}  // namespace net::dns
