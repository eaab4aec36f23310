// DNS over HTTPS against the Python responder (data/doh_test_server.py) on 127.0.0.1 over TLS:
// attempts and their results, secure transactions over several servers, probes, and the DNS
// task's transaction start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_lookup_task.h"
#include "net/dns/doh_attempt.h"
#include "net/dns/doh_probe_runner.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_context.h"
#include "net/dns/lookup_request.h"
#include "net/dns/resolver_client.h"
#include "net/dns/secure_dns_probe_request.h"
#include "net/http/http_client.h"
#include "net/http/url_request_context.h"
#include "net/tests/dns_test_server.h"
#include "net/tests/http_test_server.h"
#include "net/tests/test_util.h"
#include "net/tests/transaction_runner.h"

namespace net::dns {
namespace {

using test::Outcome;
using test::TransactionRunner;

// The middle part of the name tells why the probe sequence began; the tests below wait on these
// counts to learn that a probe has ended.
constexpr char kProbeSuccess[] = "Net.DNS.ProbeSequence.ConfigChange.Success.AttemptTime";
constexpr char kProbeFailure[] = "Net.DNS.ProbeSequence.ConfigChange.Failure.AttemptTime";
constexpr char kProbeNetworkSuccess[] = "Net.DNS.ProbeSequence.NetworkChange.Success.AttemptTime";

// Runs the loop until `done` holds, looking every 10 ms, at most `limit`; false when it never did.
bool RunUntil(const std::function<bool()>& done, base::TimeDelta limit = base::Seconds(20)) {
  // The condition is looked at before the deadline, so one that already holds returns true without
  // running the loop. Each turn gets its own RunLoop, ended by a delayed task, and other posted
  // work runs meanwhile. The limit is checked between turns, so the wait can overrun it slightly.
  base::TimeTicks end = base::TimeTicks::Now() + limit;
  while (!done()) {
    if (base::TimeTicks::Now() > end) return false;
    base::RunLoop run_loop;
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                          base::Milliseconds(10));
    run_loop.Run();
  }
  return true;
}

// One line of the responder's log: the HTTP method, the path with its query, and the DNS message
// in hex, two digits a byte.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query_hex;
};

// One responder, its certificate (for 127.0.0.1 and doh.test) trusted through SSL_CERT_FILE.
class DohResponder {
 public:
  // With an upstream, its address is passed on to the script; without one the script gets no such
  // option. Failures are reported with EXPECT because the ASSERT macros cannot be used in a
  // constructor.
  explicit DohResponder(const std::string& upstream = {}) {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    cert_ = dir_.GetPath().value() + "/cert.pem";
    key_ = dir_.GetPath().value() + "/key.pem";
    log_ = dir_.GetPath().value() + "/requests.log";
    // The key is left unencrypted (-nodes) so that the server can load it without a passphrase.
    // Both names go into subjectAltName, since tests connect by address and as doh.test and each
    // must match the certificate.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=IP:127.0.0.1,DNS:doh.test -keyout '" + key_ + "' -out '" + cert_ +
                          "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "openssl req failed";
    // The variable belongs to the whole process, so two responders alive at once would replace
    // each other's certificate. The destructor removes it.
    setenv("SSL_CERT_FILE", cert_.c_str(), 1);
    std::vector<std::string> argv = {"python3", test::DataPath("doh_test_server.py"), "--tls", cert_, key_,
                                     "--log", log_};
    if (!upstream.empty()) {
      argv.push_back("--upstream");
      argv.push_back(upstream);
    }
    // Started last, because its arguments name the certificate and key files that the command
    // above has to write first.
    server_ = std::make_unique<testing::ChildServer>(argv);
    EXPECT_GT(server_->port(), 0) << "the responder did not start";
  }
  ~DohResponder() { unsetenv("SSL_CERT_FILE"); }

  // The flag picks the method through the template: true appends "{?dns}" and gives GET, false
  // leaves it off and gives POST.
  std::string Template(const std::string& path, bool get, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(server_->port()) + path + (get ? "{?dns}" : "");
  }
  // The endpoints are preset addresses for the server's host, needed when the host is a name,
  // since the fixture's resolver answers none.
  DohServerConfig Server(const std::string& path, bool get = false, const std::string& host = "127.0.0.1",
                         DohServerConfig::EndpointGroups endpoints = {}) const {
    std::optional<DohServerConfig> server = DohServerConfig::Parse(Template(path, get, host), std::move(endpoints));
    EXPECT_TRUE(server);
    return *server;
  }
  // Reads the whole log again at each call, so the result covers everything since the responder
  // started or since ClearRequests, in log order.
  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      LoggedRequest request;
      // Fields are split at white space; one that is missing from the line stays an empty string.
      fields >> request.method >> request.path >> request.query_hex;
      out.push_back(request);
    }
    return out;
  }
  void ClearRequests() const { std::ofstream(log_, std::ios::trunc); }

 private:
  // Declared before server_ and so destroyed after it: the certificate, key and log files outlast
  // the object that runs the server using them.
  base::ScopedTempDir dir_;
  std::string cert_, key_, log_;
  std::unique_ptr<testing::ChildServer> server_;
};

// One attempt is the default, so a server that fails gets a single request and tests can count the
// log exactly.
ResolverConfig SecureConfig(std::vector<DohServerConfig> servers, int doh_attempts = 1) {
  ResolverConfig config;
  config.doh_servers = std::move(servers);
  config.doh_attempts = doh_attempts;
  config.secure_dns_mode = kSecureDnsSecure;
  return config;
}

// A plain lookup of the test: no name resolves (nothing leaves the machine).
int32_t NothingResolves(const std::string&, std::vector<std::string>*) { return kErrNameNotResolved; }

class DohTest : public ::testing::Test {
 protected:
  // The context takes a pointer to client_, which must therefore be declared first. With the
  // resolver bound here, only an address literal or preset addresses can lead to a server.
  DohTest() : request_context_(&client_, base::BindRepeating(&NothingResolves)) {}

  base::MessageLoop loop_;
  HttpClient client_;
  UrlRequestContext request_context_;
};

TEST(DohHelpersTest, Base64UrlAndTemplates) {
  // The inputs leave zero, one and two bytes after the last full group of three, to show that no
  // padding is added. The non-ASCII ones reach the two characters in which base64url differs: fb
  // ff splits into the six-bit values 62, 63 and 60, which are "-", "_" and "8".
  struct {
    std::string bytes;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xff\xbf", "-_-_"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}), c.encoded);
  }
  EXPECT_EQ(ExpandDohTemplate("https://d.test/q{?dns}", "AAE"), "https://d.test/q?dns=AAE");
  EXPECT_EQ(ExpandDohTemplate("https://d.test/q{?dns}", std::nullopt), "https://d.test/q");
  EXPECT_EQ(ExpandDohTemplate("https://d.test/q{?dns", "x"), "");
  // Logs never carry the path or query of a template.
  EXPECT_EQ(DohServerForLog("https://d.test/user-token/q{?dns}"), "https://d.test:443");
  EXPECT_EQ(DohServerForLog("https://d.test:8443/q?key=secret"), "https://d.test:8443");
}

TEST_F(DohTest, GetAndPostSendTheSameQuery) {
  DohResponder responder;
  // GET: the query as base64url without padding in "dns".
  TransactionRunner get(SecureConfig({responder.Server("/dns-query", true)}), &request_context_);
  EXPECT_EQ(get.Run("host.test", DnsQueryType::kA, true).answers, "192.0.2.1");
  // POST: a failing first server, then the second; both get byte-identical bodies, identifier 0.
  TransactionRunner post(SecureConfig({responder.Server("/fail"), responder.Server("/dns-query")}),
                         &request_context_);
  Outcome outcome = post.Run("host.test", DnsQueryType::kA, true);
  EXPECT_EQ(outcome.rv, kOk);
  EXPECT_EQ(outcome.answers, "192.0.2.1");
  // The callback must come later from the loop, not from within Start, where the caller may not be
  // ready for it.
  EXPECT_FALSE(outcome.ran_inside_start);

  std::vector<LoggedRequest> requests = responder.Requests();
  // One GET, then one POST to each server. An exact count also shows that the failing server was
  // not tried twice.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  // Skips the five characters of "?dns=" to leave the encoded message alone.
  std::string dns = requests[0].path.substr(requests[0].path.find("?dns=") + 5);
  EXPECT_EQ(dns.find('='), std::string::npos) << dns;
  EXPECT_EQ(dns.find_first_of("+/"), std::string::npos) << dns;
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/fail");
  EXPECT_EQ(requests[2].path, "/dns-query");
  EXPECT_EQ(requests[1].query_hex, requests[2].query_hex);
  // The identifier is the first two bytes of a DNS message, hence four hex digits. Keeping it at 0
  // makes equal queries equal byte for byte, which lets HTTP caches work with them.
  EXPECT_EQ(requests[1].query_hex.substr(0, 4), "0000") << "identifier 0";
  EXPECT_EQ(requests[0].query_hex, requests[1].query_hex) << "GET and POST carry the same query";
  // The log has two hex digits a byte, so 128 bytes are 256 characters.
  EXPECT_EQ(requests[1].query_hex.size() % 256, 0u) << "padded to a multiple of 128 bytes";
  // The first server's failure is on record.
  EXPECT_EQ(post.context().secure_server_health()[0].last_failure_count, 1);
  // One success is enough for the second server to count as available in this session.
  EXPECT_TRUE(post.context().GetDohServerAvailability(1, post.session()));
}

// Each row pairs a canned reply with the result it must give. Faults of the HTTP exchange (status,
// media type, size, redirect) all end as a malformed response, while a DNS error code in a sound
// reply keeps its own result. Two rows turn on the server's host name: doh.invalid cannot be
// resolved by the fixture, and doh.test works only through its preset address.
TEST_F(DohTest, ResultsOfResponses) {
  DohResponder responder;
  struct Case {
    const char* name;
    DohServerConfig server;
    int expected;
    DnsQueryType type = DnsQueryType::kA;
  } cases[] = {
      {"empty 200 body", responder.Server("/empty"), kErrDnsMalformedResponse},
      {"Content-Length 65536", responder.Server("/big"), kErrDnsMalformedResponse},
      {"wrong media type", responder.Server("/wrong-type"), kErrDnsMalformedResponse},
      {"HTTP 500", responder.Server("/fail"), kErrDnsMalformedResponse},
      {"a redirect is not followed", responder.Server("/redirect"), kErrDnsMalformedResponse},
      {"rcode 3", responder.Server("/nx"), kErrNameNotResolved},
      {"rcode 2", responder.Server("/servfail"), kErrDnsServerFailed},
      {"unresolvable server host", responder.Server("/dns-query", true, "doh.invalid"),
       kErrDnsSecureResolverHostnameNotResolved},
      {"preset addresses answer the server's host", responder.Server("/dns-query", true, "doh.test",
                                                                       {{IPAddress(127, 0, 0, 1)}}),
       kOk, DnsQueryType::kAaaa},
      {"TXT by POST", responder.Server("/dns-query"), kOk, DnsQueryType::kTxt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner for each row, so the failures recorded for one server do not affect the next.
    TransactionRunner runner(SecureConfig({c.server}), &request_context_);
    Outcome outcome = runner.Run("host.test", c.type, true);
    EXPECT_EQ(outcome.rv, c.expected);
  }
}

TEST_F(DohTest, AttemptNetLogCarriesNoTemplatePath) {
  DohResponder responder;
  // Has to exist before the transaction runs, or the entries to be checked would be missed.
  RecordingNetLogObserver log;
  TransactionRunner runner(SecureConfig({responder.Server("/dns-query/secret-token", true)}), &request_context_);
  runner.Run("host.test", DnsQueryType::kA, true);
  std::vector<NetLogEntry> attempts = log.EntriesOfType(kNetLogEventDohAttempt);
  // One attempt leaves two entries. The "hostname" in the first is the name being looked up, not
  // the host of the server.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].params["hostname"].asString(), "host.test");
  for (const NetLogEntry& entry : log.EntriesOfType(kNetLogEventDnsTransactionAttempt))
    EXPECT_EQ(entry.params["protocol"].asString(), "https");
  // Searches each recorded entry as text, whatever its type, so a new parameter that carries the
  // template's path fails here too.
  for (const NetLogEntry& entry : log.entries())
    EXPECT_EQ(entry.params.toStyledString().find("secret-token"), std::string::npos);
}

TEST_F(DohTest, UnavailableServersByMode) {
  DohResponder responder;
  // Server 0 answers but is not available; server 1 fails but is.
  ResolverConfig config = SecureConfig({responder.Server("/dns-query"), responder.Server("/fail")});
  // Both modes start from the same state, so the difference in requests comes from the mode alone.
  // Automatic mode uses available servers only, while secure mode also falls back to the others
  // after them.
  for (SecureDnsMode mode : {kSecureDnsAutomatic, kSecureDnsSecure}) {
    SCOPED_TRACE(mode);
    // The responder is shared by both passes; without this the second would also see the requests
    // of the first.
    responder.ClearRequests();
    TransactionRunner runner(config, &request_context_);
    // Marks server 1 available in this runner's session without sending anything. Server 0 has no
    // success on record and so stays unavailable.
    runner.context().RecordServerSuccess(1, true, runner.session());
    Outcome outcome = runner.Run("host.test", DnsQueryType::kA, true, mode);
    std::vector<std::string> paths;
    for (const LoggedRequest& request : responder.Requests()) paths.push_back(request.path);
    if (mode == kSecureDnsAutomatic) {
      // The lookup fails although server 0 could have answered, since this mode does not ask it.
      EXPECT_EQ(outcome.rv, kErrDnsMalformedResponse);
      EXPECT_EQ(paths, std::vector<std::string>{"/fail"});
    } else {
      EXPECT_EQ(outcome.rv, kOk);
      // The available server goes first despite its higher index; the unavailable one is asked
      // only after that fails.
      EXPECT_EQ(paths, (std::vector<std::string>{"/fail", "/dns-query"}));
    }
  }
}

// The histograms serve as the signal that a probe has ended, and their counts run on through both
// blocks. In each block the probe runner is declared after the transaction runner whose context it
// uses, so it is destroyed first.
TEST_F(DohTest, ProbeRunner) {
  DohResponder responder;
  base::HistogramTester histograms;
  // Only CNAMEs: no success, a failure sample, the next probe scheduled.
  {
    TransactionRunner runner(SecureConfig({responder.Server("/cname-only")}), &request_context_);
    std::unique_ptr<DohProbeRunner> probes = runner.factory().CreateDohProbeRunner(&runner.context());
    // False means the sequence is counted under ConfigChange, the name both waits rely on.
    probes->Start(false);
    ASSERT_TRUE(RunUntil([&] { return histograms.GetTotalCount(kProbeFailure) == 1; }));
    EXPECT_FALSE(runner.context().GetDohServerAvailability(0, runner.session()));
    // The round-trip histogram starts with two seed samples. A failed probe adds none, while the
    // successful one below brings the total to 3.
    EXPECT_EQ(runner.context().secure_server_health()[0].rtt_histogram->total_count(), 2) << "only the seed";
    EXPECT_EQ(histograms.GetTotalCount(kProbeSuccess), 0);
    EXPECT_EQ(probes->GetDelayUntilNextProbeForTesting(0), DohProbeRunner::kFirstRetryDelay);
    // Runs the next probe now instead of waiting for the retry delay to pass.
    probes->FireProbeForTesting(0);
    // The count includes the first failure, so 2 means that the second probe has ended.
    ASSERT_TRUE(RunUntil([&] { return histograms.GetTotalCount(kProbeFailure) == 2; }));
    EXPECT_EQ(probes->GetDelayUntilNextProbeForTesting(0), DohProbeRunner::kFirstRetryDelay + DohProbeRunner::kFirstRetryDelay) << "growing";
    // The probe sent by Start and the one fired by hand.
    EXPECT_EQ(probes->ProbeCountForTesting(0), 2u);
  }
  // An answer with an address: success, a round-trip sample, the server available, no more probes.
  {
    TransactionRunner runner(SecureConfig({responder.Server("/dns-query", true)}), &request_context_);
    std::unique_ptr<DohProbeRunner> probes = runner.factory().CreateDohProbeRunner(&runner.context());
    probes->Start(false);
    ASSERT_TRUE(RunUntil([&] { return histograms.GetTotalCount(kProbeSuccess) == 1; }));
    EXPECT_TRUE(runner.context().GetDohServerAvailability(0, runner.session()));
    EXPECT_EQ(runner.context().secure_server_health()[0].rtt_histogram->total_count(), 3);
    // A zero delay stands for no probe being scheduled.
    EXPECT_EQ(probes->GetDelayUntilNextProbeForTesting(0), base::TimeDelta());
    std::vector<LoggedRequest> requests = responder.Requests();
    ASSERT_FALSE(requests.empty());
    // The log still holds the requests of the first block, so only the last one belongs to this
    // server.
    EXPECT_EQ(requests.back().method, "GET");
  }
}

// Follows one request through changes of configuration and network. It may be started before there
// is a server to probe, and it replaces its runner when the manager moves to a new session, so the
// pointer from runner_for_testing should be read afresh after each change.
TEST_F(DohTest, SecureDnsProbeRequest) {
  DohResponder responder;
  base::HistogramTester histograms;
  HostLookupManager manager({}, NetLog::Get());
  // A context that is gone: -26 and no runner.
  {
    auto context = std::make_unique<LookupContext>(&request_context_, false);
    std::unique_ptr<SecureDnsProbeRequest> request = manager.CreateSecureDnsProbeRequest(context.get());
    // Destroyed between creation and Start, which must notice this and return an error without
    // touching the context.
    context.reset();
    EXPECT_EQ(request->Start(), kErrContextShutDown);
    EXPECT_EQ(request->runner_for_testing(), nullptr);
  }
  LookupContext context(&request_context_, false);
  // Registration is what connects the context to the manager's session changes, so it comes before
  // the first configuration.
  manager.RegisterLookupContext(&context);
  ResolverConfig config = test::ConfigFor({IPEndpoint(IPAddress(127, 0, 0, 1), 9)});
  manager.OnSystemConfigChanged(config);
  std::unique_ptr<SecureDnsProbeRequest> request = manager.CreateSecureDnsProbeRequest(&context);
  // With no server to probe the request still reports pending, as it stays alive and waits for a
  // later configuration.
  EXPECT_EQ(request->Start(), kErrPending);
  EXPECT_EQ(request->runner_for_testing(), nullptr) << "no DoH server";
  // The configuration gains one: a runner, started, whose probe makes the server available.
  config.doh_servers = {responder.Server("/dns-query")};
  manager.OnSystemConfigChanged(config);
  ASSERT_NE(request->runner_for_testing(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return histograms.GetTotalCount(kProbeSuccess) == 1; }));
  EXPECT_TRUE(context.GetDohServerAvailability(0, manager.resolver_client()->CurrentSession()));
  // Losing the network gives a new session: a new sequence, counted as a network change.
  manager.OnConnectionTypeChanged(kConnectionNone);
  ASSERT_NE(request->runner_for_testing(), nullptr);
  // The network-change histogram has had no sample until now, so a count of 1 can come only from
  // the new sequence.
  ASSERT_TRUE(RunUntil([&] { return histograms.GetTotalCount(kProbeNetworkSuccess) == 1; }));
  // The request goes before its context is deregistered, and that happens before the context,
  // declared after the manager, is destroyed.
  request.reset();
  manager.DeregisterLookupContext(&context);
}

// Stands in for the owner of a task: it reports a fixed priority and takes over the entries handed
// to it on completion.
class RecordingDelegate final : public DnsLookupTask::Delegate {
 public:
  void OnDnsTaskComplete(std::vector<std::pair<DnsQueryType, LookupCacheEntry>> entries) override {
    results = std::move(entries);
  }
  int32_t DnsTaskPriority() const override { return 3; }
  std::vector<std::pair<DnsQueryType, LookupCacheEntry>> results;
};

// An HTTPS record is looked up under a name that depends on the port. For https on 8443 the name
// is "_8443._https.host.test", on 443 it is the bare host, and the brackets of an IPv6 literal are
// dropped.
TEST(DnsLookupTaskTest, HttpsQueryNames) {
  base::MessageLoop loop;
  HostLookupManager manager({}, NetLog::Get());
  manager.OnSystemConfigChanged(test::ConfigFor({IPEndpoint(IPAddress(127, 0, 0, 1), 9)}));
  // No request context is needed, because the tasks below run with secure DNS off and send nothing
  // over HTTPS.
  LookupContext context(nullptr, false);
  struct {
    SchemeHostPort target;
    const char* expected_name;
    uint16_t expected_port;
  } cases[] = {
      {{"https", "host.test", 8443}, "_8443._https.host.test", 8443},
      {{"https", "host.test", 443}, "host.test", 443},
      {{"https", "[::1]", 443}, "::1", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_name);
    // Declared before the task, which holds a pointer to it, so that it outlives the task.
    RecordingDelegate delegate;
    QueryTypeSet types;
    types.Put(DnsQueryType::kHttps);
    types.Put(DnsQueryType::kA);
    SystemWallClock clock;
    SystemTickClock ticks;
    DnsLookupTask task(manager.resolver_client(), c.target, context.GetWeakReference(), false, kSecureDnsOff,
                       &delegate, NetLogWithSource(), false, types, clock, ticks);
    // Start begins a single transaction; with two types one remains, and the owner has to ask for
    // it through StartNextTransaction.
    ASSERT_TRUE(task.Start());
    EXPECT_EQ(task.num_transactions_in_progress(), 1u);
    ASSERT_EQ(task.num_additional_transactions_needed(), 1u);
    task.StartNextTransaction();
    EXPECT_EQ(task.num_additional_transactions_needed(), 0u);
    std::vector<DnsLookupTask::TransactionInfo> started = task.TransactionsForTesting();
    ASSERT_EQ(started.size(), 2u);
    // The address query comes first although kHttps was put into the set before kA: the order is
    // the task's, not that of insertion.
    EXPECT_EQ(started[0].type, DnsQueryType::kA);
    // Only the HTTPS query carries the target's port; an address query has 0 there.
    EXPECT_EQ(started[0].request_port, 0);
    EXPECT_EQ(started[1].type, DnsQueryType::kHttps);
    EXPECT_EQ(started[1].host_name, c.expected_name);
    EXPECT_EQ(started[1].request_port, c.expected_port);
  }
  // Records of the task.
  Json::Value params = DnsLookupTask::ExtractionFailureParams(ExtractionError::kNameMismatch, DnsQueryType::kAaaa);
  // The error is logged as a number and the type as a name, so renumbering the error enum changes
  // the log and breaks this check.
  EXPECT_EQ(params["extraction_error"].asInt(), 3);
  EXPECT_EQ(params["dns_query_type"].asString(), "AAAA");
  base::HistogramTester histograms;
  DnsLookupTask::RecordHistogram("A", "Secure", 105);
  // The type and the mode passed in become parts of the histogram's name.
  EXPECT_EQ(histograms.GetBucketCount("Net.DNS.LookupTask.Type.A.Completion.Secure", 105), 1);
}

// The case file through secure transactions against `doh_template`, by GET and by POST.
void RunDohCases(const std::string& cases, const std::string& doh_template, UrlRequestContext* request_context) {
  // Dropping the variable gives the POST form of the same server, so both passes of the loop ask
  // the same responder.
  std::string post_template = ExpandDohTemplate(doh_template, std::nullopt);
  for (const std::string& server_template : {doh_template, post_template}) {
    SCOPED_TRACE(server_template);
    std::optional<DohServerConfig> server = DohServerConfig::Parse(server_template);
    // Leaves only this helper when it fails; the calling test goes on.
    ASSERT_TRUE(server);
    test::RunCaseFile(
        cases,
        [&](const test::DnsCase& c) {
          // Built anew for each case, since the search suffixes and ndots come from the case and
          // decide which full names are tried.
          ResolverConfig config = SecureConfig({*server});
          config.search = c.suffixes;
          config.ndots = c.ndots;
          return config;
        },
        /*secure=*/true, request_context);
  }
}

TEST_F(DohTest, CasesThroughResponderOverDnsmasq) {
  test::DnsmasqServer dnsmasq;
  // The local= zones are answered by dnsmasq itself and not forwarded, so names without a record
  // there fail without leaving the machine. multi.a is given twice in order to have two addresses.
  ASSERT_TRUE(dnsmasq.Start({
      "local=/a/", "local=/b/", "local=/y/", "host-record=x.b,10.0.0.2", "host-record=x.y,10.0.1.1",
      "host-record=multi.a,10.0.0.3", "host-record=multi.a,10.0.0.4", "host-record=v6.a,2001:db8::1",
      "txt-record=t.a,\"hello\",\"world\"",
  }));
  // The server has to be running by now, because its endpoint is passed to the responder as
  // upstream.
  DohResponder responder(dnsmasq.endpoint().ToString());
  RunDohCases(test::DataPath("dns_cases.txt"), responder.Template("/dns-query", true), &request_context_);
}

// A lookup in secure mode runs the job's secure task: both address types go to the DoH server at
// once, and the answer merges them.
TEST_F(DohTest, SecureTaskOfALookupJob) {
  test::DnsmasqServer dnsmasq;
  ASSERT_TRUE(dnsmasq.Start({"local=/a/", "host-record=dual.a,192.0.2.44,2001:db8::44"}));
  DohResponder responder(dnsmasq.endpoint().ToString());
  HostLookupManager manager({}, NetLog::Get());
  // The test expects an IPv6 query as well, and that must not depend on the connectivity of the
  // machine it runs on.
  manager.set_probe_source_lookup_for_testing(test::GloballyReachable());
  LookupContext context(&request_context_, /*enable_caching=*/true);
  manager.RegisterLookupContext(&context);
  // Has to come before the request is started, as it supplies both the DoH server and the secure
  // mode.
  manager.OnSystemConfigChanged(SecureConfig({responder.Server("/dns-query")}));
  std::unique_ptr<LookupRequest> request = manager.CreateLookupRequest(LookupTarget("dual.a", 443), {}, {},
                                                                       std::nullopt, &context, context.host_cache());
  base::RunLoop run_loop;
  int result = 1;
  // The pending result shows that the lookup was not answered on the spot, so the result arrives
  // through the callback, which ends the loop.
  ASSERT_EQ(request->Start(base::BindOnce(
                [](int* out, base::RunLoop* loop, int r) {
                  *out = r;
                  loop->Quit();
                },
                &result, &run_loop)),
            kErrPending);
  run_loop.Run();
  ASSERT_EQ(result, kOk);
  std::vector<std::string> addresses;
  for (const IPEndpoint& endpoint : request->GetAddressResults()->endpoints)
    addresses.push_back(endpoint.address().ToString());
  // The two answers may be merged in either order, so they are sorted before the comparison.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.44", "2001:db8::44"}));
  // One request for A and one for AAAA; a repeated query or a fallback would raise the count.
  EXPECT_EQ(responder.Requests().size(), 2u) << "one secure transaction per type";
  manager.DeregisterLookupContext(&context);
}

// BRONTILE_DOH_TEMPLATE=<template> BRONTILE_DOH_CA=<PEM> BRONTILE_DNS_CASES=<file>: the cases
// against that DoH server.
TEST_F(DohTest, CasesFromEnvironment) {
  const char* doh_template = std::getenv("BRONTILE_DOH_TEMPLATE");
  const char* ca = std::getenv("BRONTILE_DOH_CA");
  const char* cases = std::getenv("BRONTILE_DNS_CASES");
  // All three variables are needed; with any of them unset the test is skipped and does not fail.
  if (!doh_template || !ca || !cases) GTEST_SKIP() << "BRONTILE_DOH_TEMPLATE, BRONTILE_DOH_CA or BRONTILE_DNS_CASES unset";
  setenv("SSL_CERT_FILE", ca, 1);
  // The fixture's context resolves no names, so a template with a host name would fail with it.
  // This one is built without that resolver.
  UrlRequestContext system_context(&client_);
  RunDohCases(cases, doh_template, &system_context);
  // Keeps the given certificates from being used by tests that run later in the same process.
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace net::dns
