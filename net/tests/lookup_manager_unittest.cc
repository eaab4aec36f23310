/*
 * Tests the lookup manager together with what sits around it: requests, jobs, the system lookup
 * task, reachability probes, address synthesis, rule mapping and the per-context resolver. Most
 * tests use a harness that joins a message loop, a manager and a context, with the system resolver
 * and the probes replaced so results do not depend on the machine. A request first tries local
 * answers such as literals, the cache and the hosts table, and becomes a job when none fits; jobs
 * then reach a scripted or dnsmasq server. Tests that change process-wide settings, such as the
 * connection type, put them back before they end.
 */
#include "net/dns/host_lookup_manager.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/feature_list.h"
#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/context_resolver.h"
#include "net/dns/doh_provider_table.h"
#include "net/dns/lookup_job.h"
#include "net/dns/lookup_request.h"
#include "net/dns/nat64.h"
#include "net/dns/rule_mapped_resolver.h"
#include "net/dns/system_lookup.h"
#include "net/tests/dns_test_server.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

IPAddress Address(const char* literal) { return *IPAddress::FromLiteral(literal); }

QueryTypeSet Types(std::initializer_list<DnsQueryType> types) {
  QueryTypeSet set;
  for (DnsQueryType type : types) set.Put(type);
  return set;
}

// A system procedure of the test: every lookup fails with -105 (nothing leaves the machine).
class NotFoundProc final : public SystemLookupProc {
 public:
  int Resolve(const std::string&, int32_t, int32_t, SystemAddressList*, int* os_error, int64_t) override {
    ++calls;
    *os_error = EAI_NONAME;
    return kErrNameNotResolved;
  }
  // Atomic because a system lookup may run on a worker thread while the test reads the count on
  // its own.
  std::atomic<int> calls{0};
};

// One manager with one registered, caching context. The loop is the first member, so the manager
// is built on a thread that already has a sequence and is destroyed before the loop is.
struct Harness {
  explicit Harness(HostLookupOptions options = {}) : manager(options, NetLog::Get()), context(nullptr, true) {
    proc = std::make_shared<NotFoundProc>();
    manager.system_params_for_testing().resolver_proc = proc;
    // Makes the probes report a globally reachable address. Tests about reachability replace this
    // with a lookup of their own.
    manager.set_probe_source_lookup_for_testing(test::GloballyReachable());
    manager.RegisterLookupContext(&context);
  }
  // Deregisters while both objects still exist. The members are destroyed in reverse order, the
  // context before the manager, so the manager would otherwise be left with a pointer to a context
  // that is gone.
  ~Harness() { manager.DeregisterLookupContext(&context); }

  // Passes the context's own cache, so requests made through one harness share cached answers.
  std::unique_ptr<LookupRequest> Request(LookupTarget target, LookupParameters parameters = {}) {
    return manager.CreateLookupRequest(std::move(target), {}, NetLogWithSource(), parameters, &context,
                                       context.host_cache());
  }
  // Starts and waits (bounded by the request's own work) for the result.
  int Resolve(LookupRequest* request) {
    base::RunLoop run_loop;
    int result = 1;
    int rv = request->Start(base::BindOnce(
        [](int* out, base::RunLoop* loop, int r) {
          *out = r;
          loop->Quit();
        },
        &result, &run_loop));
    if (rv != kErrPending) return rv;
    run_loop.Run();
    return result;
  }
  // Builds the key that the manager would use for a job, for tests that call its planning steps
  // without creating a request.
  LookupJobKey Key(LookupCacheTarget target, QueryTypeSet types, int32_t source = kSourceAny, uint32_t flags = 0) {
    LookupJobKey key(&context);
    key.target = std::move(target);
    key.query_types = types;
    key.source = source;
    key.flags = flags;
    return key;
  }

  base::MessageLoop loop;
  HostLookupManager manager;
  LookupContext context;
  std::shared_ptr<NotFoundProc> proc;
};

std::vector<int> Tasks(const LookupTaskList& list) { return std::vector<int>(list.begin(), list.end()); }

// Joins the addresses in the order of the result, without ports. The string is empty when the
// request has no address results, so a failed lookup compares unequal instead of crashing.
std::string Addresses(const LookupRequest& request) {
  if (!request.GetAddressResults()) return "";
  std::vector<std::string> out;
  for (const IPEndpoint& endpoint : request.GetAddressResults()->endpoints) out.push_back(endpoint.address().ToString());
  return absl::StrJoin(out, ",");
}

// Compares the full list of task numbers, so a task that is added, dropped or moved fails the
// case. Only the plan is built here; no task is run.
TEST(LocalAnswersTest, TaskPlans) {
  Harness h;
  const struct {
    const char* name;
    const char* host;
    QueryTypeSet types;
    int32_t cache_usage;
    int32_t policy;
    std::vector<int> expected;
  } cases[] = {
      {"local domain", "foo.local", Types({DnsQueryType::kA, DnsQueryType::kAaaa}), kCacheAllowed, kPolicyAllow, {4, 9, 0}},
      {"local domain, TXT", "foo.local", Types({DnsQueryType::kTxt}), kCacheAllowed, kPolicyAllow, {4, 9, 3}},
      {"bootstrap, cache disallowed", "foo.local", Types({DnsQueryType::kA}), kCacheDisallowed, kPolicyBootstrap, {7, 9, 0}},
      {"bootstrap", "host.example", Types({DnsQueryType::kA}), kCacheAllowed, kPolicyBootstrap, {5, 7, 6, 9, 0}},
      {"cache disallowed", "host.example", Types({DnsQueryType::kA}), kCacheDisallowed, kPolicyAllow, {9, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LookupTaskList tasks;
    h.manager.BuildTaskSequence(h.Key(std::string(c.host), c.types), c.cache_usage, c.policy, &tasks);
    EXPECT_EQ(Tasks(tasks), c.expected);
  }
  LookupTaskList mdns;
  // The host has no .local ending, but asking for the multicast source gives the same plan, 4, 9,
  // 3, as the TXT lookup of foo.local above.
  h.manager.BuildTaskSequence(h.Key(std::string("h.example"), Types({DnsQueryType::kA}), kSourceMulticastDns),
                              kCacheAllowed, kPolicyAllow, &mdns);
  EXPECT_EQ(Tasks(mdns), (std::vector<int>{4, 9, 3}));
  LookupTaskList local_only;
  // With the local-only source the plan ends after the local steps. Nothing follows the 9, so a
  // miss can't turn into a query.
  h.manager.BuildTaskSequence(h.Key(std::string("h.example"), Types({DnsQueryType::kA}), kSourceLocalOnly),
                              kCacheAllowed, kPolicyAllow, &local_only);
  EXPECT_EQ(Tasks(local_only), (std::vector<int>{4, 9}));
}

// Checks the answers that are given without a job, in the order of address literals, refused
// names, localhost and the hosts table.
TEST(LocalAnswersTest, LiteralsNamesAndHosts) {
  Harness h;
  std::optional<EntryStaleness> staleness;
  // Parses the host as a literal first and passes the result along, so the same helper serves both
  // literals and names.
  auto answer = [&](const std::string& host, QueryTypeSet types, uint32_t flags = 0) {
    LookupTaskList tasks;
    std::optional<IPAddress> ip = IPAddress::FromLiteral(host);
    return h.manager.AnswerLocally(false, h.Key(host, types, kSourceAny, flags), ip, kCacheAllowed, kPolicyAllow,
                                   kSourceAny, NetLogWithSource(), h.context.host_cache(), &tasks, &staleness);
  };
  // An IPv4 literal can't satisfy a request for AAAA alone, so this is an error. With A in the set
  // the literal itself is the answer, with port 0.
  EXPECT_EQ(answer("127.0.0.1", Types({DnsQueryType::kAaaa})).error, kErrNameNotResolved);
  LookupCacheEntry literal = answer("127.0.0.1", Types({DnsQueryType::kA, DnsQueryType::kAaaa}));
  ASSERT_EQ(literal.ip_endpoints.size(), 1u);
  EXPECT_EQ(literal.ip_endpoints[0], IPEndpoint(IPAddress(127, 0, 0, 1), 0));

  // Too long: refused before the cache is asked (the stored entry gets no hit).
  std::string long_name;
  while (long_name.size() < 4097) long_name += "a.";
  // Two characters are added at a time, so the loop ends at 4098. Cutting one off gives exactly
  // 4097.
  long_name.resize(4097);
  LookupCacheKey long_key = HostLookupManager::MakeCacheKey(h.Key(long_name, Types({DnsQueryType::kA})), false);
  // The stored entry is a success. Had the cache been asked, the answer would be kOk and the entry
  // would have a hit.
  h.context.host_cache()->Set(long_key, LookupCacheEntry(kOk, {IPEndpoint(IPAddress(192, 0, 2, 1), 0)}, {}, 1),
                              h.manager.tick_clock()->NowTicks(), base::Seconds(60));
  EXPECT_EQ(answer(long_name, Types({DnsQueryType::kA})).error, kErrNameNotResolved);
  // Reading through this method counts no hit of its own, so a total of 0 really shows that the
  // name was refused earlier.
  EXPECT_EQ(h.context.host_cache()->LookupIgnoringSecure(long_key, base::TimeTicks(), false)->total_hits, 0);
  EXPECT_EQ(answer("", Types({DnsQueryType::kA})).error, kErrNameNotResolved);

  // localhost names, any case, with a final dot.
  for (const char* name : {"localhost", "LOCALHOST.", "a.b.localhost", "x.Localhost"}) {
    SCOPED_TRACE(name);
    LookupCacheEntry local = answer(name, Types({DnsQueryType::kA, DnsQueryType::kAaaa}));
    EXPECT_EQ(local.error, kOk);
    EXPECT_EQ(local.ip_endpoints.size(), 2u);
  }
  // The name merely begins with localhost; what counts is the last label. A cache miss here means
  // that no local source had an answer, which is different from a refusal.
  EXPECT_EQ(answer("localhost.example", Types({DnsQueryType::kA})).error, kErrDnsCacheMiss);

  // The hosts table (answered only when DNS, not the system resolver, would go next): {A} with
  // IPv6 dropped is asked again with AAAA.
  h.manager.SetInsecureDnsEnabled(true, true);
  ResolverConfig config;
  config.nameservers = {IPEndpoint(IPAddress(127, 0, 0, 1), 9)};
  config.hosts.Insert({"both.example", kAddressFamilyIPv4}, IPAddress(127, 0, 0, 1));
  config.hosts.Insert({"both.example", kAddressFamilyIPv6}, Address("::1"));
  h.manager.OnSystemConfigChanged(config);
  // The table holds the lower-case name and is asked in mixed case, so the match must ignore case.
  // The request names A alone, yet the flag makes it return ::1 as well, ahead of the IPv4
  // address.
  LookupCacheEntry hosts = answer("Both.Example", Types({DnsQueryType::kA}), kLookupFlagIpv6Dropped);
  EXPECT_EQ(hosts.error, kOk);
  EXPECT_EQ(hosts.ip_endpoints, (std::vector<IPEndpoint>{IPEndpoint(Address("::1"), 0), IPEndpoint(IPAddress(127, 0, 0, 1), 0)}));
  EXPECT_EQ(hosts.source, kEntrySourceHosts);
}

// Covers the three sources of the limits: an explicit option, the trial text, and the default of
// 64 jobs with nothing reserved.
TEST(HostLookupManagerTest, DispatchLimits) {
  HostLookupOptions five;
  five.max_concurrent_resolves = 5;
  {
    base::ScopedFieldTrialGroup group(kDispatchLimitsTrial, "1,1,1,1,1,1,10");
    EXPECT_EQ(ComputeDispatchLimits(five).total_jobs, 5u) << "no trial read";
  }
  EXPECT_EQ(ComputeDispatchLimits({}).total_jobs, 64u);
  // The text holds six reserved counts and then the total. A total equal to the sum is accepted if
  // the first count is not zero: 2+0+0+0+0+1 = 3 of 3 passes. With a first count of 0, the sum 5
  // of 5 is refused and 5 of 6 passes, since some slot must stay unreserved for that priority.
  const struct {
    const char* group;
    std::array<size_t, 6> reserved;
    size_t total;
  } cases[] = {
      {"1,1,1,1,1,1,10", {1, 1, 1, 1, 1, 1}, 10},
      {" 2 , 0,0,0,0,1 , 3", {2, 0, 0, 0, 0, 1}, 3},
      {"0,1,1,1,1,1,6", {0, 1, 1, 1, 1, 1}, 6},
      {"0,1,1,1,1,1,5", {}, 64},
      {"1,1,1,1,1,6", {}, 64},
      {"1,1,1,x,1,1,10", {}, 64},
      {"1,1,1,-1,1,1,10", {}, 64},
      {"1,1,1,,1,1,10", {}, 64},
      {"5,0,0,0,0,0,4", {}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    base::ScopedFieldTrialGroup group(kDispatchLimitsTrial, c.group);
    // Bad text is refused as a whole. A wrong number of fields, a letter, a negative number, an
    // empty field or a sum above the total leads to the default, not to a partly used list; spaces
    // around numbers are accepted.
    DispatchLimits limits = ComputeDispatchLimits({});
    EXPECT_EQ(limits.reserved_slots, c.reserved);
    EXPECT_EQ(limits.total_jobs, c.total);
  }
}

struct SessionObserver : LookupContext::SecureDnsObserver {
  void OnSessionChanged() override { ++changes; }
  void OnSecureServersUnavailable(bool network_change) override { unavailable.push_back(network_change); }
  int changes = 0;
  std::vector<bool> unavailable;
};

// Losing the connection must replace the DNS session even though the configuration is unchanged,
// and must make cached answers unusable.
TEST(HostLookupManagerTest, NoConnectionReplacesTheSession) {
  Harness h;
  ResolverConfig config;
  config.nameservers = {IPEndpoint(IPAddress(127, 0, 0, 1), 9)};
  config.doh_servers = {*DohServerConfig::Parse("https://doh.example/q{?dns}")};
  h.manager.OnSystemConfigChanged(config);
  DnsClientSession* before = h.manager.resolver_client()->CurrentSession();
  ASSERT_TRUE(h.context.IsCurrentSession(before));
  // The raw pointer may dangle once the session is replaced. The weak reference is what the test
  // can still ask afterwards.
  base::WeakReference<DnsClientSession> weak_before = before->GetWeakReference();
  // Added after the first configuration is applied, so it records the replacement alone.
  SessionObserver observer;
  h.context.AddSecureDnsObserver(&observer);
  LookupCacheKey key(std::string("cached.example"), 1, 0, 0, {});
  h.context.host_cache()->Set(key, LookupCacheEntry(kOk, 1), h.manager.tick_clock()->NowTicks(), base::Seconds(60));

  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionNone);
  // The change reaches the manager through its sequence, so the loop must run before the new
  // session can be seen.
  base::RunLoop().RunUntilIdle();
  DnsClientSession* after = h.manager.resolver_client()->CurrentSession();
  EXPECT_FALSE(weak_before) << "the old session is gone";
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(h.context.IsCurrentSession(after));
  EXPECT_EQ(observer.unavailable, std::vector<bool>{true}) << "invalidated with the network-change flag";
  // The entry was stored for 60 s and has not expired; it is the network change that hides it.
  EXPECT_EQ(h.context.host_cache()->Lookup(key, h.manager.tick_clock()->NowTicks()), nullptr);
  NetworkChangeNotifier::SetConnectionTypeForTesting(std::nullopt);
  base::RunLoop().RunUntilIdle();
  // The observer is declared after the harness and is therefore destroyed first, so it has to be
  // taken off the context here.
  h.context.RemoveSecureDnsObserver(&observer);
}

// A manager bound to a network starts from that network's connection type; an unbound one from
// the system's, and it follows the system's changes even where it has no sequence of its own.
TEST(HostLookupManagerTest, ConstructionTakesTheConnectionTypeOfItsNetwork) {
  // The unresponsive delay tells which type the manager applied: 1 s per type number, plus one.
  base::ScopedFieldTrialGroup delays(kUnresponsiveDelayTrial, "1000,2000,3000,4000,5000,6000,7000,8000,9000");
  constexpr int64_t kNetwork = 4242;
  // Both types are set before a manager exists, because the test is about what the constructor
  // reads.
  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionWifi);
  NetworkChangeNotifier::SetNetworkConnectionTypeForTesting(kNetwork, kConnectionNone);
  {
    base::MessageLoop loop;
    HostLookupManager system({}, nullptr);
    // Wi-Fi has type number 2, so the third delay, 3000 ms, applies. The bound network has no
    // connection, type number 6, which selects the seventh, 7000 ms.
    EXPECT_EQ(system.system_params().unresponsive_delay, base::Milliseconds(3000));
    HostLookupManager bound({}, nullptr, kNetwork);
    EXPECT_EQ(bound.system_params().unresponsive_delay, base::Milliseconds(7000));
    // A bound manager does not follow the system's type.
    NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionUnknown);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(system.system_params().unresponsive_delay, base::Milliseconds(1000));
    EXPECT_EQ(bound.system_params().unresponsive_delay, base::Milliseconds(7000));
  }
  {
    // No message loop: no sequence on this thread.
    HostLookupManager system({}, nullptr);
    // The type is still kConnectionUnknown from the block above, number 0, so the first delay
    // applies.
    EXPECT_EQ(system.system_params().unresponsive_delay, base::Milliseconds(1000));
    NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionWifi);
    // No loop runs between the change and this check: without a sequence the manager is told
    // inside the setter's own call.
    EXPECT_EQ(system.system_params().unresponsive_delay, base::Milliseconds(3000));
  }
  NetworkChangeNotifier::SetNetworkConnectionTypeForTesting(kNetwork, std::nullopt);
  NetworkChangeNotifier::SetConnectionTypeForTesting(std::nullopt);
  // A handle that names no interface is a network without a connection.
  EXPECT_EQ(NetworkChangeNotifier::GetConnectionTypeOfNetwork(kNetwork), kConnectionNone);
}

// Runs the same pending lookup twice and changes a different setting each time. Both changes must
// abort the running DNS task.
TEST(HostLookupManagerTest, InsecureSettingChangesAbortInsecureTasks) {
  for (bool switch_additional_types : {false, true}) {
    SCOPED_TRACE(switch_additional_types ? "additional types switched" : "insecure DNS off");
    HostLookupOptions options;
    options.insecure_dns_client_enabled = true;
    Harness h(options);
    // A server that never answers keeps the DNS task running.
    test::ScriptedUdpServer silent([](const std::string&) { return std::vector<std::string>{}; });
    ResolverConfig config;
    config.nameservers = {silent.endpoint()};
    // Long enough that the task neither times out nor retries during the test, so its end can be
    // put down to the setting.
    config.fallback_period = base::Seconds(30);
    h.manager.OnSystemConfigChanged(config);
    LookupParameters parameters;
    parameters.source = kSourceDns;  // no system fallback
    std::unique_ptr<LookupRequest> request = h.Request(LookupTarget("slow.example", 80), parameters);
    base::RunLoop run_loop;
    int result = 1;
    ASSERT_EQ(request->Start(base::BindOnce(
                  [](int* out, base::RunLoop* loop, int r) {
                    *out = r;
                    loop->Quit();
                  },
                  &result, &run_loop)),
              kErrPending);
    EXPECT_EQ(h.manager.job_count(), 1u);
    if (switch_additional_types) {
      // Insecure DNS stays on and the additional types are switched off. The other branch does the
      // reverse, so each pass changes one value.
      h.manager.SetInsecureDnsEnabled(true, false);
    } else {
      h.manager.SetInsecureDnsEnabled(false, true);
    }
    run_loop.Run();
    // The caller sees the general error, while the precise reason stays available through
    // GetResolveErrorInfo.
    EXPECT_EQ(result, kErrNameNotResolved) << "-21 collapses for the caller";
    EXPECT_EQ(request->GetResolveErrorInfo().error, kErrNetworkChanged);
    EXPECT_EQ(h.manager.job_count(), 0u);
    EXPECT_EQ(h.manager.dispatcher().GetLimits().total_jobs, 64u) << "the dispatcher is restored";
  }
}

// Checks the small value helpers that requests rely on: host names without brackets, the
// collapsing of errors, and the conversion of endpoints into an address list.
TEST(LookupRequestTest, TargetsAndErrors) {
  const struct {
    LookupTarget target;
    const char* expected;
  } cases[] = {
      {LookupTarget(SchemeHostPort{"https", "[::1]", 443}), "::1"},
      {LookupTarget("[::1]", 443), "[::1]"},
      {LookupTarget(SchemeHostPort{"https", "[]", 443}), "[]"},
      {LookupTarget(SchemeHostPort{"https", "host.example", 443}), "host.example"},
  };
  // Brackets are removed when the target has a scheme and they enclose something: [::1] becomes
  // ::1. A plain host target keeps them, and so does the empty pair [].
  for (const auto& c : cases) EXPECT_EQ(c.target.HostnameWithoutBrackets(), c.expected);
  LookupTarget moved_from(SchemeHostPort{"https", "h.example", 1});
  LookupTarget moved(std::move(moved_from));
  EXPECT_EQ(moved.scheme_host_port().host, "h.example");
  // The moved-from target must really be empty, so that a stale host can't be used by mistake.
  EXPECT_TRUE(moved_from.scheme_host_port().host.empty());

  // The listed codes pass through unchanged, and the codes in the next line all become -105. The
  // original code has to be kept elsewhere if it is needed.
  for (int passes : {0, -1, -105, -106, -809}) EXPECT_EQ(CollapseLookupError(passes), passes);
  for (int collapses : {-3, -2, -21, -26, -800, -802, -804}) EXPECT_EQ(CollapseLookupError(collapses), -105);

  std::vector<EndpointResult> all_with_protocols(1);
  all_with_protocols[0].ip_endpoints = {IPEndpoint(IPAddress(192, 0, 2, 1), 443)};
  all_with_protocols[0].metadata.supported_protocols = {"h2"};
  // Endpoints that name protocols are skipped when the plain address list is made. Here that is
  // the one endpoint given, so the list is empty although it had an address.
  EXPECT_TRUE(EndpointsToAddressList(all_with_protocols, {"a.example"}).endpoints.empty());
}

// Covers requests that finish inside Start. Their callbacks fail the test when run, because a
// result that is returned directly must not be delivered a second time.
TEST(LookupRequestTest, LocalPaths) {
  Harness h;
  // No context: -105 with -26 in the details.
  {
    auto context = std::make_unique<LookupContext>(nullptr, false);
    std::unique_ptr<LookupRequest> request =
        h.manager.CreateLookupRequest(LookupTarget("h.example", 80), {}, NetLogWithSource(), {}, context.get(), nullptr);
    // The context goes away between creating the request and starting it, so the request must
    // notice that instead of using a dead pointer.
    context.reset();
    EXPECT_EQ(request->Start(base::BindOnce([](int) { ADD_FAILURE(); })), kErrNameNotResolved);
    EXPECT_EQ(request->GetResolveErrorInfo().error, kErrContextShutDown);
  }
  // Local only and nothing local answers: -804, no job.
  {
    LookupParameters parameters;
    parameters.source = kSourceLocalOnly;
    std::unique_ptr<LookupRequest> request = h.Request(LookupTarget("nowhere.example", 80), parameters);
    // The precise code comes back here, although CollapseLookupError would turn -804 into -105: a
    // local-only caller needs to tell "not known locally" from "does not exist".
    EXPECT_EQ(request->Start(base::BindOnce([](int) { ADD_FAILURE(); })), kErrDnsCacheMiss);
    EXPECT_EQ(h.manager.job_count(), 0u);
    EXPECT_EQ(h.proc->calls, 0);
  }
  // A speculative request answered from the cache: 0 and no results.
  LookupCacheKey key(std::string("cached.example"), 0, 0, 0, {});
  h.context.host_cache()->Set(key, LookupCacheEntry(kOk, {IPEndpoint(IPAddress(192, 0, 2, 5), 0)}, {}, 1),
                              h.manager.tick_clock()->NowTicks(), base::Seconds(60));
  LookupParameters speculative;
  speculative.is_speculative = true;
  std::unique_ptr<LookupRequest> guess = h.Request(LookupTarget("cached.example", 443), speculative);
  EXPECT_EQ(guess->Start(base::BindOnce([](int) { ADD_FAILURE(); })), kOk);
  EXPECT_FALSE(guess->GetAddressResults().has_value());
  // The same, not speculative: the cached address with the target's port.
  std::unique_ptr<LookupRequest> plain = h.Request(LookupTarget("cached.example", 443));
  EXPECT_EQ(plain->Start(base::BindOnce([](int) { ADD_FAILURE(); })), kOk);
  ASSERT_TRUE(plain->GetAddressResults());
  // The cache stores port 0, and 443 is filled in for this request.
  EXPECT_EQ(plain->GetAddressResults()->endpoints, std::vector<IPEndpoint>{IPEndpoint(IPAddress(192, 0, 2, 5), 443)});
  EXPECT_EQ(h.proc->calls, 0);
}

// A resolver that records what reaches it.
class RecordingResolver final : public HostResolver {
 public:
  std::unique_ptr<ResolveHostRequest> CreateRequest(HostPortPair host, NetworkPartitionKey, NetLogWithSource,
                                                    std::optional<LookupParameters>) override {
    seen->push_back(host.host + ":" + std::to_string(host.port));
    // The request finishes at once with kOk, so a result of kOk in the table below means that the
    // wrapped resolver was reached.
    return std::make_unique<FailingRequest>(kOk);
  }
  // Not owned. The test's vector is declared before the resolver and so outlives it.
  std::vector<std::string>* seen;
};

// Checks which rule applies to a host and port, and whether the call ends in the mapper or goes on
// to the wrapped resolver.
TEST(RuleMappedResolverTest, NotFoundAndRewrites) {
  std::vector<std::string> seen;
  auto wrapped = std::make_unique<RecordingResolver>();
  wrapped->seen = &seen;
  RuleMappedResolver resolver(std::move(wrapped));
  ASSERT_TRUE(resolver.SetRulesFromString(
      "MAP blocked.example ^NOTFOUND, MAP *.gone.example ^NOTFOUND:1, MAP longer.example ^NOTFOUNDX, "
      "MAP cased.example ^notfound, EXCLUDE keep.test, MAP *.test 127.0.0.1:8080, MAP ported.example:81 other.example"));
  // The ^NOTFOUND target is matched exactly, case included, with an optional port: ^NOTFOUNDX and
  // ^notfound are ordinary host names and are passed on. Host patterns ignore case. EXCLUDE wins
  // over the wildcard that would match keep.test, a target without a port keeps the request's
  // port, and a rule for port 81 leaves port 82 alone.
  const struct {
    const char* host;
    uint16_t port;
    int start_result;  // of the returned request
    const char* reached;  // what the wrapped resolver saw, or nullptr
  } cases[] = {
      {"blocked.example", 80, kErrNameNotResolved, nullptr},
      {"BLOCKED.example", 443, kErrNameNotResolved, nullptr},
      {"a.gone.example", 5, kErrNameNotResolved, nullptr},
      {"longer.example", 80, kOk, "^NOTFOUNDX:80"},
      {"cased.example", 80, kOk, "^notfound:80"},
      {"keep.test", 80, kOk, "keep.test:80"},
      {"x.test", 80, kOk, "127.0.0.1:8080"},
      {"ported.example", 81, kOk, "other.example:81"},
      {"ported.example", 82, kOk, "ported.example:82"},
      {"plain.example", 80, kOk, "plain.example:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The vector is shared by all cases, so it must be empty before each one for the comparison
    // with a single host to work.
    seen.clear();
    std::unique_ptr<ResolveHostRequest> request = resolver.CreateRequest({c.host, c.port}, {}, {}, std::nullopt);
    EXPECT_EQ(request->Start(base::BindOnce([](int) {})), c.start_result);
    EXPECT_EQ(seen, c.reached ? std::vector<std::string>{c.reached} : std::vector<std::string>{});
  }
  // A rule that lacks its target and an unknown verb are both rejected, and the caller learns this
  // from the return value.
  EXPECT_FALSE(resolver.SetRulesFromString("MAP only-one-word"));
  EXPECT_FALSE(resolver.SetRulesFromString("REWRITE a b"));
}

// A task runner whose delayed tasks run only when the test says so; it keeps their delays.
class ManualTaskRunner final : public base::SequencedTaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task, base::TimeDelta delay) override {
    pending.emplace_back(delay, std::move(task));
    delays.push_back(delay);
    return true;
  }
  // Claims to be the current sequence, so code that checks where it runs accepts calls from the
  // test.
  bool RunsTasksInCurrentSequence() const override { return true; }
  // The task is taken off the queue before it runs, because running it may post the next one into
  // the same queue. The delay is ignored and the oldest task goes first.
  void RunNext() {
    ASSERT_FALSE(pending.empty());
    base::OnceClosure task = std::move(pending.front().second);
    pending.pop_front();
    std::move(task).Run();
  }
  std::deque<std::pair<base::TimeDelta, base::OnceClosure>> pending;
  // Unlike `pending`, this list keeps the delays of tasks that have already run, so the whole
  // series can be compared at the end.
  std::vector<base::TimeDelta> delays;
};

// Answers only the third attempt; the first two hang until released.
class ThirdAttemptProc final : public SystemLookupProc {
 public:
  int Resolve(const std::string&, int32_t, int32_t, SystemAddressList* out, int* os_error, int64_t) override {
    // Attempts run on different worker threads, and the atomic increment gives each its own
    // number. Numbers go by arrival, so whichever call comes third succeeds.
    int call = calls++;
    if (call == 2) {
      out->endpoints = {IPEndpoint(IPAddress(192, 0, 2, 9), 0)};
      return kOk;
    }
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate covers a release that comes before the wait begins, as well as spurious
    // wake-ups. Ten seconds is the upper limit, so a failing test can't block a worker for good.
    released.wait_for(hold, std::chrono::seconds(10), [this] { return release; });
    *os_error = EAI_AGAIN;
    return kErrNameNotResolved;
  }
  void Release() {
    // The flag is changed under the same mutex that the waiters hold when they test it; otherwise
    // a waiter could check it, miss the signal and sleep until the limit.
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
    released.notify_all();
  }
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
};

// Checks the default retry settings and the log record of a failed attempt.
TEST(SystemLookupTest, ParametersAndRecords) {
  // The marker asks for the default of 4 retries, while an explicit count such as 1 is kept as
  // given.
  SystemLookupParams defaults(nullptr, SystemLookupParams::kDefaultRetryMarker);
  EXPECT_EQ(defaults.max_retry_attempts, 4u);
  EXPECT_EQ(defaults.unresponsive_delay, base::Seconds(6));
  EXPECT_EQ(defaults.retry_factor, 2);
  EXPECT_EQ(SystemLookupParams(nullptr, 1).max_retry_attempts, 1u);

  // Attempt number 0 and system error 0 mean "not set", so both fields are left out and the record
  // holds just the net error.
  Json::Value first = SystemLookupFailureRecord(0, kErrNameNotResolved, 0);
  EXPECT_EQ(first.getMemberNames(), std::vector<std::string>{"net_error"});
  Json::Value later = SystemLookupFailureRecord(3, kErrNameNotResolved, EAI_NONAME);
  EXPECT_EQ(later["attempt_number"].asInt(), 3);
  EXPECT_EQ(later["os_error"].asInt(), EAI_NONAME);
  EXPECT_EQ(later["os_error_string"].asString(), gai_strerror(EAI_NONAME));
  // An unsigned 0xffffffff does not fit the signed JSON field and is held at 2147483647 instead of
  // becoming negative.
  EXPECT_EQ(SystemLookupFailureRecord(0xffffffffu, -2, 0)["attempt_number"].asInt(), 2147483647);
}

// Checks the retry timing with a hand-driven timer and real worker threads, and that a task logs
// its end exactly once.
TEST(SystemLookupTest, RetriesAtGrowingDelaysAndLogs) {
  base::MessageLoop loop;
  // Two attempts block their threads, so at least three workers are needed for the third attempt
  // to run at all.
  base::ThreadPool workers("os-lookup-test", 4);
  auto timers = std::make_shared<ManualTaskRunner>();
  auto proc = std::make_shared<ThirdAttemptProc>();
  SystemLookupParams params(proc, SystemLookupParams::kDefaultRetryMarker);
  params.worker_runner = workers.task_runner();
  params.timer_runner = timers;
  RecordingNetLogObserver log;
  NetLogWithSource net_log = NetLogWithSource::Make(NetLog::Get(), 1);
  {
    // Destroyed before it completes (its reply has not run): the end of its event is written.
    SystemLookupParams quick = params;
    quick.resolver_proc = std::make_shared<NotFoundProc>();
    SystemLookupTask early("h.example", 0, 0, quick, net_log);
    // The task is destroyed at the end of this block. Its callback must not run afterwards, even
    // if a worker still finishes the lookup.
    early.Start(base::BindOnce([](int, int, SystemAddressList) { ADD_FAILURE(); }));
  }
  std::vector<NetLogEntry> ends;
  for (const NetLogEntry& entry : log.EntriesOfType(kNetLogEventSystemLookupTask))
    if (entry.phase == NetLogPhase::kEnd) ends.push_back(entry);
  EXPECT_EQ(ends.size(), 1u);
  // The first task has posted a timer of its own. Without this reset RunNext would run that stale
  // timer and the list of delays would have one item too many.
  timers->pending.clear();
  timers->delays.clear();

  base::RunLoop run_loop;
  int result = 1;
  SystemAddressList list;
  // Held by pointer so the test can destroy it at a chosen moment and compare the log before and
  // after.
  auto task_holder = std::make_unique<SystemLookupTask>("h.example", 0, 0, params, net_log);
  SystemLookupTask& task = *task_holder;
  task.Start(base::BindOnce(
      [](int* out, SystemAddressList* out_list, base::RunLoop* quit, int rv, int, SystemAddressList answer) {
        *out = rv;
        *out_list = std::move(answer);
        quit->Quit();
      },
      &result, &list, &run_loop));
  timers->RunNext();  // the unresponsive delay passed: a second attempt
  timers->RunNext();  // and a third
  // Each delay is the previous one times the retry factor of 2, starting at 6 s. There are three
  // because the third attempt also sets a timer when it starts.
  EXPECT_EQ(timers->delays, (std::vector<base::TimeDelta>{base::Seconds(6), base::Seconds(12), base::Seconds(24)}));
  run_loop.Run();
  // Lets the two blocked workers finish now, so that the thread pool does not have to wait for
  // their time limit when it is destroyed.
  proc->Release();
  EXPECT_EQ(result, kOk);
  EXPECT_EQ(list.endpoints, std::vector<IPEndpoint>{IPEndpoint(IPAddress(192, 0, 2, 9), 0)});
  EXPECT_EQ(task.attempts_started(), 3u);
  size_t ends_after_completion = 0;
  for (const NetLogEntry& entry : log.EntriesOfType(kNetLogEventSystemLookupTask))
    ends_after_completion += entry.phase == NetLogPhase::kEnd;
  task_holder.reset();
  size_t ends_after_destruction = 0;
  for (const NetLogEntry& entry : log.EntriesOfType(kNetLogEventSystemLookupTask))
    ends_after_destruction += entry.phase == NetLogPhase::kEnd;
  EXPECT_EQ(ends_after_destruction, ends_after_completion) << "a completed task writes no second end";
}

// Compares the system lookup with the getent tool for a name from this machine's hosts file, so no
// DNS server is needed for the match.
TEST(SystemLookupTest, GetAddrInfoAgreesWithGetent) {
  std::ifstream hosts("/etc/hosts");
  std::string line, name;
  // Stops at the first line that maps an IPv4 address to a name. Text after a # is cut off first,
  // and lines with fewer than two fields are passed over.
  while (name.empty() && std::getline(hosts, line)) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields = absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty());
    if (fields.size() >= 2 && IPAddress::FromLiteral(fields[0]) && IPAddress::FromLiteral(fields[0])->IsIPv4())
      name = fields[1];
  }
  if (name.empty()) GTEST_SKIP() << "/etc/hosts lists no IPv4 name";
  std::string output;
  ASSERT_TRUE(base::GetAppOutput({"getent", "ahosts", name}, &output));
  std::vector<std::string> expected;
  std::istringstream lines(output);
  while (std::getline(lines, line)) {
    std::string address = line.substr(0, line.find_first_of(" \t"));
    // getent prints an address once per socket type. Repeats are dropped while the order of first
    // appearance is kept, because the order is compared as well.
    if (!address.empty() && std::find(expected.begin(), expected.end(), address) == expected.end())
      expected.push_back(address);
  }
  SystemAddressList list;
  int os_error = 0;
  ASSERT_EQ(SystemGetAddrInfo(name, kAddressFamilyUnspecified, 0, &list, &os_error), kOk) << gai_strerror(os_error);
  std::vector<std::string> got;
  for (const IPEndpoint& endpoint : list.endpoints) got.push_back(endpoint.address().ToString());
  EXPECT_EQ(got, expected) << name;
  EXPECT_EQ(SystemGetAddrInfo("name.invalid", kAddressFamilyUnspecified, kLookupFlagLoopbackOnly, &list, &os_error),
            kErrNameNotResolved);
  // The system's own error code must be reported beside the net error, as the failure record above
  // has a field for it.
  EXPECT_NE(os_error, 0);
}

// Data for the dnsmasq server. The local= lines make it answer for a, b and y itself, so unknown
// names there end in NXDOMAIN instead of being forwarded to another server.
const std::vector<std::string> kManagerDnsmasqData = {
    "local-ttl=300",   "local=/a/",       "local=/b/",
    "local=/y/",       "host-record=x.b,10.0.0.2",
    "host-record=x.y,10.0.1.1",
    "host-record=multi.a,10.0.0.3",
    "host-record=multi.a,10.0.0.4",
    "host-record=v6.a,2001:db8::1",
    "host-record=dual.a,192.0.2.44,2001:db8::44",
    "txt-record=t.a,\"hello\",\"world\"",
};

ResolverConfig ManagerConfig(const IPEndpoint& server, std::vector<std::string> search = {}, int ndots = 1) {
  ResolverConfig config;
  config.nameservers = {server};
  config.search = std::move(search);
  config.ndots = ndots;
  return config;
}

// Runs whole lookups against a real server and uses its query log to prove which of them reached
// the network.
TEST(HostLookupManagerTest, ResolvesThroughDnsmasq) {
  test::DnsmasqServer server;
  ASSERT_TRUE(server.Start(kManagerDnsmasqData));
  HostLookupOptions options;
  options.insecure_dns_client_enabled = true;
  Harness h(options);
  ResolverConfig config = ManagerConfig(server.endpoint());
  config.hosts.Insert({"pinned.a", kAddressFamilyIPv4}, IPAddress(192, 0, 2, 200));
  h.manager.OnSystemConfigChanged(config);

  // A and AAAA merge into one address list.
  std::unique_ptr<LookupRequest> dual = h.Request(LookupTarget("dual.a", 443));
  EXPECT_EQ(h.Resolve(dual.get()), kOk);
  std::string addresses = Addresses(*dual);
  // The two transactions may finish in either order, so both orders of the merged list are
  // accepted.
  EXPECT_TRUE(addresses == "192.0.2.44,2001:db8::44" || addresses == "2001:db8::44,192.0.2.44") << addresses;
  EXPECT_EQ(dual->GetAddressResults()->endpoints[0].port(), 443);
  std::vector<std::string> queries = server.Queries(2);
  // Sorted because A and AAAA are asked in parallel and may arrive in either order.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"A dual.a", "AAAA dual.a"}));

  // A second lookup comes from the cache, a hosts-table name from the table: no query.
  std::unique_ptr<LookupRequest> again = h.Request(LookupTarget("dual.a", 80));
  EXPECT_EQ(h.Resolve(again.get()), kOk);
  EXPECT_EQ(again->GetAddressResults()->endpoints.size(), 2u);
  std::unique_ptr<LookupRequest> pinned = h.Request(LookupTarget("pinned.a", 80));
  EXPECT_EQ(h.Resolve(pinned.get()), kOk);
  EXPECT_EQ(Addresses(*pinned), "192.0.2.200");
  // A last name that is asked marks the end of the log.
  std::unique_ptr<LookupRequest> marker = h.Request(LookupTarget("x.b", 80));
  EXPECT_EQ(h.Resolve(marker.get()), kOk);
  // Two queries for dual.a and two for x.b make four. Had the cached or the pinned name been
  // asked, its queries would stand before those of x.b and take places 2 and 3.
  queries = server.Queries(4);
  ASSERT_EQ(queries.size(), 4u) << absl::StrJoin(queries, "; ");
  std::sort(queries.begin() + 2, queries.end());
  EXPECT_EQ(std::vector<std::string>(queries.begin() + 2, queries.end()),
            (std::vector<std::string>{"A x.b", "AAAA x.b"}));

  // NXDOMAIN from DNS is not asked of the system resolver.
  std::unique_ptr<LookupRequest> missing = h.Request(LookupTarget("missing.a", 80));
  EXPECT_EQ(h.Resolve(missing.get()), kErrNameNotResolved);
  // An answer that the name does not exist is final, so the system resolver must not have been
  // called for it.
  EXPECT_EQ(h.proc->calls, 0);
}

// Lines of types A, AAAA and "-" (both families) of a case file, each through a manager whose
// system configuration names `server` with the line's suffixes and dots threshold.
void RunManagerCases(const IPEndpoint& server, const std::string& path) {
  int ran = 0;
  for (const test::DnsCase& c : test::ReadDnsCases(path)) {
    LookupParameters parameters;
    if (c.type == "A") {
      parameters.query_type = DnsQueryType::kA;
    } else if (c.type == "AAAA") {
      parameters.query_type = DnsQueryType::kAaaa;
    } else if (c.type != "-") {
      continue;
    }
    SCOPED_TRACE(c.line);
    HostLookupOptions options;
    options.insecure_dns_client_enabled = true;
    // A new harness per line means an empty cache, so the result of one case can't answer the
    // next.
    Harness h(options);
    h.manager.OnSystemConfigChanged(ManagerConfig(server, c.suffixes, c.ndots));
    std::unique_ptr<LookupRequest> request = h.Request(LookupTarget(c.host, 80), parameters);
    int rv = h.Resolve(request.get());
    std::string got;
    if (rv != kOk) {
      // A failure is written as text, for example error:-105, so that errors and addresses can
      // share one expected column.
      got = "error:" + std::to_string(rv);
    } else {
      std::vector<std::string> answers;
      for (const IPEndpoint& endpoint : request->GetAddressResults()->endpoints)
        answers.push_back(endpoint.address().ToString());
      // Sorted as strings, so the expected column must list its addresses in the same string order
      // and not in the order of the answer.
      std::sort(answers.begin(), answers.end());
      got = absl::StrJoin(answers, ",");
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(h.proc->calls, 0) << "answered by DNS alone";
    ++ran;
  }
  // Guards against a case file that is empty or holds other types alone, which would otherwise
  // pass without testing anything.
  EXPECT_GT(ran, 0);
}

TEST(HostLookupManagerTest, CasesAgainstDnsmasq) {
  test::DnsmasqServer server;
  ASSERT_TRUE(server.Start(kManagerDnsmasqData));
  RunManagerCases(server.endpoint(), test::DataPath("dns_cases.txt"));
}

TEST(HostLookupManagerTest, CasesFromEnvironment) {
  std::optional<IPEndpoint> server = test::DnsServerFromEnvironment();
  if (!server) GTEST_SKIP() << "BRONTILE_DNS_SERVER and BRONTILE_DNS_CASES are not set";
  RunManagerCases(*server, std::getenv("BRONTILE_DNS_CASES"));
}

class ManualTickClock final : public TickClock {
 public:
  base::TimeTicks NowTicks() const override { return now; }
  // Starts well above zero, so a time of "now" can't be mistaken for an unset one. The tests move
  // it forward by assignment.
  base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000'000);
};

// The probe's local address, by destination family: what the system would choose.
struct ProbeSources {
  std::optional<IPAddress> ipv6, ipv4;
  int calls = 0;
  IPEndpoint last;
  // The returned function captures this object, so a later change to ipv6 or ipv4 takes effect at
  // the next probe. The object must therefore stay where it is for as long as the manager may
  // probe.
  ProbeSourceLookup Lookup() {
    return [this](const IPEndpoint& destination) {
      ++calls;
      last = destination;
      return destination.address().IsIPv6() ? ipv6 : ipv4;
    };
  }
};

// Checks which local addresses count as globally reachable, and then how long an IPv6 result is
// reused.
TEST(HostLookupManagerTest, ReachabilityProbes) {
  const struct {
    const char* local;
    bool reachable;
  } kCases[] = {
      {"2001:db8::1", true},
      {"2001:0:4136::1", false},  // Teredo
      {"fe80::1", false},
      {"192.0.2.10", true},
      {"169.254.1.1", false},
      {nullptr, false},  // no route
  };
  // Declared before the harness, so the clock outlives the manager that holds a pointer to it.
  ManualTickClock clock;
  HostLookupOptions options;
  options.ipv6_probe_address = "2001:db8:ffff::9";
  Harness h(options);
  ProbeSources sources;
  h.manager.set_probe_source_lookup_for_testing(sources.Lookup());
  for (const auto& c : kCases) {
    // Both families get the same value. The destination below is IPv6, so the ipv6 field is the
    // one read, even when it holds an IPv4 address.
    sources.ipv6 = sources.ipv4 = c.local ? IPAddress::FromLiteral(c.local) : std::nullopt;
    EXPECT_EQ(h.manager.ProbeGlobalReachability(*IPAddress::FromLiteral("2001:db8:ffff::1")) == kOk, c.reachable)
        << (c.local ? c.local : "none");
  }

  // The IPv6 result is kept 1,000,999 us: a check 500 ms later reuses it, 1,001 ms later probes again.
  h.manager.set_tick_clock_for_testing(&clock);
  sources.calls = 0;
  sources.ipv6 = IPAddress::FromLiteral("2001:db8::1");
  EXPECT_EQ(h.manager.CheckIpv6Reachability(NetLogWithSource(), base::BindOnce([](int) {})), kOk);
  EXPECT_EQ(sources.calls, 1);
  EXPECT_EQ(sources.last.address().ToString(), "2001:db8:ffff::9") << "the probe's destination is an option";
  EXPECT_TRUE(h.manager.last_ipv6_probe_result());
  // The system would now give a link-local address, which counts as unreachable. The cached result
  // hides this until the next real probe, which is how the test tells the two apart.
  sources.ipv6 = IPAddress::FromLiteral("fe80::1");
  clock.now = clock.now + base::Milliseconds(500);
  h.manager.CheckIpv6Reachability(NetLogWithSource(), base::BindOnce([](int) {}));
  EXPECT_EQ(sources.calls, 1);
  EXPECT_TRUE(h.manager.last_ipv6_probe_result()) << "cached";
  // The clock now stands 1501 ms after the first probe, past the time a result is kept, so the
  // second probe runs and sees the new address.
  clock.now = clock.now + base::Milliseconds(1001);
  h.manager.CheckIpv6Reachability(NetLogWithSource(), base::BindOnce([](int) {}));
  EXPECT_EQ(sources.calls, 2);
  EXPECT_FALSE(h.manager.last_ipv6_probe_result());
}

// The port comes from a feature parameter and must lie between 1 and 65535. With 0, 70000, -1 or a
// letter, and also with no parameter or with the feature off, 443 is used.
TEST(HostLookupManagerTest, ProbePortFromFeature) {
  const struct {
    bool enabled;
    const char* port;  // null: no parameter
    uint16_t expected;
  } kCases[] = {
      {false, "53", 443}, {true, nullptr, 443}, {true, "53", 53}, {true, "65535", 65535},
      {true, "0", 443},   {true, "70000", 443}, {true, "-1", 443}, {true, "x", 443},
  };
  Harness h;
  ProbeSources sources;
  sources.ipv6 = IPAddress::FromLiteral("2001:db8::1");
  h.manager.set_probe_source_lookup_for_testing(sources.Lookup());
  for (const auto& c : kCases) {
    base::ScopedFeatureList features;
    // A local feature object with the same name as the one the manager reads; the name is what
    // links the two.
    const base::Feature feature{"DnsReachabilityProbePort", base::FEATURE_DISABLED_BY_DEFAULT};
    if (c.enabled && c.port)
      features.InitAndEnableFeatureWithParameters(feature, {{"port", c.port}});
    else if (c.enabled)
      features.InitAndEnableFeature(feature);
    else
      features.InitAndDisableFeature(feature);
    // The return value does not matter here. The call is made so that the lookup records the
    // destination, whose port is then checked.
    h.manager.ProbeGlobalReachability(Address("2001:db8:ffff::1"));
    EXPECT_EQ(sources.last.port(), c.expected) << c.enabled << " " << (c.port ? c.port : "none");
  }
}

// With the option off, Wi-Fi skips the IPv6 probe and the result stays false, although the
// prepared address would have counted as reachable.
TEST(HostLookupManagerTest, NoIpv6ProbeOnWifiUnlessAsked) {
  HostLookupOptions options;
  options.check_ipv6_on_wifi = false;
  Harness h(options);
  ProbeSources sources;
  sources.ipv6 = IPAddress::FromLiteral("2001:db8::1");
  h.manager.set_probe_source_lookup_for_testing(sources.Lookup());
  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionWifi);
  h.manager.CheckIpv6Reachability(NetLogWithSource(), base::BindOnce([](int) {}));
  NetworkChangeNotifier::SetConnectionTypeForTesting(std::nullopt);
  EXPECT_EQ(sources.calls, 0);
  EXPECT_FALSE(h.manager.last_ipv6_probe_result());
}

// Checks that embedding an IPv4 address in a prefix and finding the prefix length in an answer fit
// together for the six lengths.
TEST(Nat64Test, PrefixesAndEmbedding) {
  // RFC 6052's examples: 192.0.2.33 in each prefix length.
  const struct {
    const char* prefix;
    int length;
    const char* embedded;
  } kCases[] = {
      {"2001:db8::", 32, "2001:db8:c000:221::"},
      {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
      {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
      {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
      {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
      {"2001:db8:122:344::", 96, "2001:db8:122:344::c000:221"},
  };
  const IPAddress ipv4 = *IPAddress::FromLiteral("192.0.2.33");
  for (const auto& c : kCases) {
    const IPAddress prefix = *IPAddress::FromLiteral(c.prefix);
    // The byte after the first 64 bits stays zero, so an address that crosses it is split. For
    // length 40, c0 00 02 fills bytes 5 to 7, byte 8 is 0 and 21 goes into byte 9, which reads
    // 2001:db8:1c0:2:21::.
    std::optional<IPAddress> embedded = EmbedIpv4InNat64Prefix(ipv4, prefix, c.length);
    ASSERT_TRUE(embedded) << c.length;
    EXPECT_EQ(embedded->ToString(), c.embedded) << c.length;
    // The gateway's answer for the well-known name shows the prefix length.
    EXPECT_EQ(Nat64PrefixLength(*EmbedIpv4InNat64Prefix(IPAddress(192, 0, 0, 170), prefix, c.length)), c.length);
    EXPECT_EQ(Nat64PrefixLength(*EmbedIpv4InNat64Prefix(IPAddress(192, 0, 0, 171), prefix, c.length)), c.length);
  }
  // A length of 0 means that neither well-known address was found. An IPv4 address gives 0 as
  // well, since there is no prefix to look for.
  EXPECT_EQ(Nat64PrefixLength(*IPAddress::FromLiteral("2001:db8::1")), 0);
  EXPECT_EQ(Nat64PrefixLength(IPAddress(192, 0, 0, 170)), 0);
  // 33 is not one of the supported lengths, so the result is empty instead of a wrongly placed
  // address.
  EXPECT_FALSE(EmbedIpv4InNat64Prefix(ipv4, *IPAddress::FromLiteral("2001:db8::"), 33));

  // The well-known prefix against Python's own reading of it.
  const IPAddress answer = *IPAddress::FromLiteral("64:ff9b::c000:aa");
  std::string python;
  ASSERT_TRUE(base::GetAppOutput({test::Python(), "-c",
                                  "import ipaddress; print(ipaddress.IPv6Address(int(ipaddress.IPv6Address('64:ff9b::'))"
                                  " | int(ipaddress.IPv4Address('198.51.100.1'))))"},
                                 &python));
  EXPECT_EQ(EmbedIpv4InNat64Prefix(*IPAddress::FromLiteral("198.51.100.1"), answer, Nat64PrefixLength(answer))
                    ->ToString() + "\n",
            python);
}

// Follows an IPv4 literal on a network where just IPv6 reaches out. The manager asks for the
// well-known name, takes the prefix from its AAAA answers and embeds the literal in it.
TEST(HostLookupManagerTest, Nat64SynthesisThroughDnsmasq) {
  test::DnsmasqServer server;
  // Two answers that embed to one address; "none.a" has no AAAA answer.
  ASSERT_TRUE(server.Start({"local=/a/", "host-record=ipv4only.a,64:ff9b::c000:aa",
                            "host-record=ipv4only.a,64:ff9b::c000:ab", "host-record=none.a,192.0.0.170"}));
  base::ScopedFeatureList features;
  features.InitFromCommandLine("DnsNat64ForIpv4Literals", "");
  for (const char* name : {"ipv4only.a", "none.a"}) {
    SCOPED_TRACE(name);
    HostLookupOptions options;
    options.insecure_dns_client_enabled = true;
    options.nat64_well_known_name = name;
    Harness h(options);
    ProbeSources sources;
    // The ipv4 field stays empty, so the IPv4 probe finds no route and the literal can't be used
    // as it is.
    sources.ipv6 = IPAddress::FromLiteral("2001:db8::1");  // IPv4 reaches nothing beyond the link
    h.manager.set_probe_source_lookup_for_testing(sources.Lookup());
    h.manager.OnSystemConfigChanged(ManagerConfig(server.endpoint()));
    std::unique_ptr<LookupRequest> request = h.Request(LookupTarget("198.51.100.1", 443));
    ASSERT_EQ(h.Resolve(request.get()), kOk);
    ASSERT_EQ(request->GetAddressResults()->endpoints.size(), 1u) << Addresses(*request);
    EXPECT_EQ(Addresses(*request), std::string(name) == "none.a" ? "198.51.100.1" : "64:ff9b::c633:6401");
    EXPECT_EQ(request->GetAddressResults()->endpoints[0].port(), 443);

    // Where IPv4 reaches further, the literal is the answer without asking.
    sources.ipv4 = IPAddress::FromLiteral("192.0.2.10");
    // A different literal from before, so the synthesized result of the first request can't be
    // what answers it.
    std::unique_ptr<LookupRequest> direct = h.Request(LookupTarget("198.51.100.2", 443));
    EXPECT_EQ(h.Resolve(direct.get()), kOk);
    EXPECT_EQ(Addresses(*direct), "198.51.100.2");
  }
}

// Runs the loop until `done` holds (at most ten seconds).
bool RunUntilTrue(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    base::RunLoop loop;
    // Ends this turn of the loop after 20 ms, so `done` is tested again even when nothing else
    // happens; 500 turns make the ten seconds.
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), loop.QuitClosure(),
                                                           base::Milliseconds(20));
    loop.Run();
  }
  // Tests once more, because the condition may have come true during the last turn.
  return done();
}

TEST(ContextResolverTest, SharedJobsAndShutdown) {
  test::DnsmasqServer server;
  ASSERT_TRUE(server.Start(kManagerDnsmasqData));
  HostLookupOptions options;
  options.insecure_dns_client_enabled = true;
  Harness h(options);
  h.manager.OnSystemConfigChanged(ManagerConfig(server.endpoint()));
  // Declared after the harness and so destroyed before the manager it points to.
  ContextResolver resolver(&h.manager, /*enable_caching=*/true);

  // Two requests for one name at once share one job: one query per type reaches the server.
  int first = 1, second = 1;
  auto keep = [](int* out, int r) { *out = r; };
  std::unique_ptr<LookupRequest> a = resolver.CreateLookupRequest(LookupTarget("multi.a", 80), {}, {}, std::nullopt);
  std::unique_ptr<LookupRequest> b = resolver.CreateLookupRequest(LookupTarget("multi.a", 443), {}, {}, std::nullopt);
  ASSERT_EQ(a->Start(base::BindOnce(keep, &first)), kErrPending);
  ASSERT_EQ(b->Start(base::BindOnce(keep, &second)), kErrPending);
  // The requests differ in port alone. The port is not part of what is asked, so one job serves
  // both, and each gets its own port filled in afterwards.
  EXPECT_EQ(h.manager.job_count(), 1u);
  ASSERT_TRUE(RunUntilTrue([&] { return first != 1 && second != 1; }));
  EXPECT_EQ(first, kOk);
  EXPECT_EQ(second, kOk);
  EXPECT_EQ(b->GetAddressResults()->endpoints[0].port(), 443);
  std::vector<std::string> queries = server.Queries(2);
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"A multi.a", "AAAA multi.a"}));

  // Shutting down: a request still waiting completes (its reason kErrContextShutDown), later
  // requests and probe requests fail with it when started.
  int waiting = 1;
  std::unique_ptr<LookupRequest> pending = resolver.CreateLookupRequest(LookupTarget("x.b", 80), {}, {}, std::nullopt);
  ASSERT_EQ(pending->Start(base::BindOnce(keep, &waiting)), kErrPending);
  resolver.OnShutdown();
  // No loop runs in between, so the callback is called inside OnShutdown. This waiting request
  // gets the general error and keeps the reason in its details, while requests made later return
  // the reason from Start.
  EXPECT_EQ(waiting, kErrNameNotResolved);
  EXPECT_EQ(pending->GetResolveErrorInfo().error, kErrContextShutDown);
  EXPECT_EQ(resolver.CreateLookupRequest(LookupTarget("x.b", 80), {}, {}, std::nullopt)->Start(base::BindOnce([](int) {})),
            kErrContextShutDown);
  EXPECT_EQ(resolver.CreateRequest({"x.b", 80}, {}, {}, std::nullopt)->Start(base::BindOnce([](int) {})),
            kErrContextShutDown);
  EXPECT_EQ(resolver.CreateProbeRequest()->Start(), kErrContextShutDown);
}

// An insecure DNS task holds one dispatcher slot per transaction: with one slot its second
// transaction waits at the head of the queue (before a job that came earlier), and the first one's
// slot goes to it when it finishes; with two slots both run at once.
TEST(LookupJobTest, InsecureTransactionsTakeSlotsOfTheirOwn) {
  test::DnsmasqServer server;
  ASSERT_TRUE(server.Start(kManagerDnsmasqData));
  for (size_t slots : {1u, 2u}) {
    SCOPED_TRACE(slots);
    HostLookupOptions options;
    options.insecure_dns_client_enabled = true;
    options.max_concurrent_resolves = slots;
    Harness h(options);
    h.manager.OnSystemConfigChanged(ManagerConfig(server.endpoint()));
    // The server and its log are shared by both passes, so the number of earlier queries is noted
    // to cut them off below.
    const size_t before = server.Queries().size();
    int first = 1, second = 1;
    auto keep = [](int* out, int r) { *out = r; };
    std::unique_ptr<LookupRequest> a = h.Request(LookupTarget("dual.a", 80));
    ASSERT_EQ(a->Start(base::BindOnce(keep, &first)), kErrPending);
    // With one slot the A transaction runs and AAAA is queued; with two slots both run and the
    // queue is empty. This is checked before the second request adds jobs of its own.
    EXPECT_EQ(h.manager.dispatcher().num_running(), slots);
    EXPECT_EQ(h.manager.dispatcher().num_queued(), slots == 1 ? 1u : 0u);
    std::unique_ptr<LookupRequest> b = h.Request(LookupTarget("x.b", 80));
    ASSERT_EQ(b->Start(base::BindOnce(keep, &second)), kErrPending);
    ASSERT_TRUE(RunUntilTrue([&] { return first != 1 && second != 1; }));
    EXPECT_EQ(first, kOk);
    EXPECT_EQ(second, kOk);
    EXPECT_NE(Addresses(*a).find("192.0.2.44"), std::string::npos);
    EXPECT_NE(Addresses(*a).find("2001:db8::44"), std::string::npos);
    // Each slot must be given back. One that was kept would lower the number of lookups the
    // manager can run from then on.
    EXPECT_EQ(h.manager.dispatcher().num_running(), 0u);
    EXPECT_EQ(h.manager.dispatcher().num_queued(), 0u);
    std::vector<std::string> queries = server.Queries(before + 4);
    queries.erase(queries.begin(), queries.begin() + static_cast<std::ptrdiff_t>(before));
    // With one slot the order is fixed: AAAA for dual.a comes before the job for x.b that was
    // already waiting. With two slots the order may vary, so the count alone is checked.
    if (slots == 1)
      EXPECT_EQ(queries, (std::vector<std::string>{"A dual.a", "AAAA dual.a", "A x.b", "AAAA x.b"})) << "one at a time";
    else
      EXPECT_EQ(queries.size(), 4u);
  }
}

// Covers the mapping from address family to query type, the choice of upgrade providers and the
// weakly held URL request context.
TEST(ContextResolverTest, Helpers) {
  EXPECT_EQ(FamilyToQueryType(kAddressFamilyIPv4), DnsQueryType::kA);
  EXPECT_EQ(FamilyToQueryType(kAddressFamilyIPv6), DnsQueryType::kAaaa);
  EXPECT_EQ(FamilyToQueryType(kAddressFamilyUnspecified), DnsQueryType::kUnspecified);
  // An unknown family is treated as unspecified, so the lookup can go on.
  EXPECT_EQ(FamilyToQueryType(7), DnsQueryType::kUnspecified) << "reported, not fatal";

  // Upgrade providers: by name server in order, then table order, each row once, enabled rows only.
  auto row = [](std::string_view id) -> const DohProviderRecord* {
    for (const DohProviderRecord* r : GetDohProviderTable())
      if (r->provider == id) return r;
    return nullptr;
  };
  auto endpoint = [](const char* literal, uint16_t port = 53) { return IPEndpoint(Address(literal), port); };
  const DohProviderRecord* alder = row("Alder");
  const DohProviderRecord* birch = row("Birch");
  ASSERT_TRUE(alder && birch);
  base::ScopedFeatureList features;
  features.InitWithFeatures({*alder->feature, *birch->feature}, {});
  const struct {
    std::vector<IPEndpoint> servers;
    DohProviderRows rows;
  } kCases[] = {
      {{endpoint("192.0.2.20"), endpoint("192.0.2.10")}, {birch, alder}},
      {{endpoint("192.0.2.10"), endpoint("192.0.2.20"), endpoint("192.0.2.11"), endpoint("2001:db8:b::21", 853)},
       {alder, birch}},
      {{endpoint("192.0.2.30"), endpoint("192.0.2.11")}, {alder}},  // Cedar's feature is off
      {{endpoint("127.0.0.1")}, {}},
      {{}, {}},
  };
  for (const auto& c : kCases) {
    // The rows are compared by provider name, so a failure prints readable names instead of
    // pointers.
    DohProviderRows found = FindDohUpgradeProviders(c.servers);
    std::vector<std::string> got, want;
    for (const DohProviderRecord* r : found) got.push_back(r->provider);
    for (const DohProviderRecord* r : c.rows) want.push_back(r->provider);
    EXPECT_EQ(got, want) << (c.servers.empty() ? "none" : c.servers[0].ToString());
  }

  // The URL request context is held weakly: once it is gone the lookup context has none.
  base::MessageLoop loop;
  HostLookupManager manager({}, NetLog::Get());
  ContextResolver resolver(&manager, /*enable_caching=*/false);
  EXPECT_EQ(resolver.lookup_context()->url_request_context(), nullptr);
  auto first = std::make_unique<UrlRequestContext>(nullptr);
  UrlRequestContext second(nullptr);
  resolver.SetUrlRequestContext(first.get());
  EXPECT_EQ(resolver.lookup_context()->url_request_context(), first.get());
  // Destroys the context without telling the resolver. The next check would return a dangling
  // pointer if the resolver had kept a plain one.
  first.reset();
  EXPECT_EQ(resolver.lookup_context()->url_request_context(), nullptr);
  resolver.SetUrlRequestContext(&second);
  EXPECT_EQ(resolver.lookup_context()->url_request_context(), &second);
  // Passing null takes the context away while it still exists, the second way back to having none.
  resolver.SetUrlRequestContext(nullptr);
  EXPECT_EQ(resolver.lookup_context()->url_request_context(), nullptr);
}

}  // namespace
}  // namespace net::dns
