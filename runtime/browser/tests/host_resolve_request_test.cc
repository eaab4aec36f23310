// Host lookups of script through the engine's real network service: answered by the system's
// resolver, by the built-in DNS client asking dnsmasq, or not at all when the resolver goes away,
// and each request completes exactly once and is freed afterwards.
#include "runtime/browser/net/host_resolve_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/browser/network_service.h"
#include "net/base/net_errors.h"
#include "net/tests/dns_test_server.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// What one request reported. The error starts at 1, so an outcome that was never filled in does
// not pass for a success, and the calls are counted so that a second completion shows.
struct Outcome {
  int calls = 0;
  int32_t error = 1;
  std::vector<std::string> addresses;
};

// Runs lookups on a message loop of its own thread, against a network service made fresh for each
// test. The service, the session registry and the count of live requests are shared by the
// process, so both ends of a test reset them.
class HostResolveRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::ResetNetworkService(); }
  void TearDown() override {
    // Sessions go before the service they use. Dropping the service can still queue completions,
    // so the loop runs once more before the live requests are counted; counting earlier would
    // report requests that were about to be freed.
    GetSessionContextRegistry().clear();
    engine::ResetNetworkService();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(HostResolveRequest::live_count(), 0) << "a request was not freed";
  }

  // Starts a request as its callers do: one reference for the start, dropped right after.
  void Start(SessionContext* session, std::string host, Outcome* outcome,
             std::unique_ptr<net::dns::LookupParameters> options = nullptr) {
    // The callback keeps a raw pointer to the outcome, which must live until the request
    // completes.
    auto request = base::MakeRefCounted<HostResolveRequest>(
        session, std::move(host), std::move(options),
        base::BindOnce(
            [](Outcome* out, int32_t error, std::optional<net::dns::AddressList> addresses) {
              ++out->calls;
              out->error = error;
              // A failed lookup brings no list, so the addresses stay empty. Ports are dropped, as
              // the lookup is about hosts.
              if (addresses)
                for (const net::IPEndpoint& endpoint : addresses->endpoints)
                  out->addresses.push_back(endpoint.address().ToString());
            },
            outcome));
    // The local reference ends with this function, so from here on the request has to be kept
    // alive by its own pending lookup.
    request->StartHostResolve();
  }
  // Waits (bounded) for the outcome.
  void Wait(const Outcome& outcome) {
    // At most 500 rounds of 10 ms, about five seconds. Running out of time is not reported here;
    // the caller notices it because calls is still 0.
    for (int i = 0; i < 500 && outcome.calls == 0; ++i) {
      // The completion arrives as a task on this thread, so sleeping alone would never let it in.
      base::RunLoop().RunUntilIdle();
      if (outcome.calls == 0) usleep(10000);
    }
  }

  base::MessageLoop loop_;
};

TEST_F(HostResolveRequestTest, SessionLookupsThroughTheSystemResolver) {
  SessionContext* session = GetOrCreateSessionContext("hosts", true, {});
  Outcome literal, missing;
  // Both requests are under way before either is waited for, so they must not disturb each other.
  // The waits can come in any order, since Wait returns at once for a finished outcome.
  Start(session, "127.0.0.1", &literal);
  // The top-level name "invalid" is reserved and does not exist, so this lookup fails on any
  // properly set up machine.
  Start(session, "bars.invalid", &missing);
  Wait(literal);
  Wait(missing);
  EXPECT_EQ(literal.calls, 1);
  EXPECT_EQ(literal.error, net::kOk);
  EXPECT_THAT(literal.addresses, ElementsAre("127.0.0.1"));
  EXPECT_EQ(missing.calls, 1);
  EXPECT_EQ(missing.error, net::kErrNameNotResolved);
  EXPECT_TRUE(missing.addresses.empty());
}

// Without a session (and outside a utility process) the process's own context resolves.
TEST_F(HostResolveRequestTest, WithoutASessionTheProcessContextResolves) {
  // Must exist before the request starts, because with a null session it is the context that does
  // the lookup.
  CreateProcessNetworkContextHolder(nullptr);
  Outcome outcome;
  auto options = std::make_unique<net::dns::LookupParameters>();
  // Asks for IPv6 addresses, to match the literal "::1" and to show that the options reach the
  // resolver.
  options->query_type = net::dns::DnsQueryType::kAaaa;
  Start(nullptr, "::1", &outcome, std::move(options));
  Wait(outcome);
  EXPECT_EQ(outcome.error, net::kOk);
  EXPECT_THAT(outcome.addresses, ElementsAre("::1"));
  DeleteProcessNetworkContextHolder();
}

TEST_F(HostResolveRequestTest, BuiltInClientAsksDnsmasq) {
  net::test::DnsmasqServer server;
  // The first line makes dnsmasq answer for lane.test itself and not forward the question; the
  // second gives the one name its address. That address is from a range reserved for
  // documentation, so finding it in the result shows that this server was the one that answered.
  ASSERT_TRUE(server.Start({"local=/lane.test/", "host-record=only.lane.test,192.0.2.77"}));
  engine::NetworkService* service = engine::GetNetworkService();
  engine::StubResolverConfig config;
  config.built_in_resolver = true;
  // The client and its name server are set before the session is made and the lookup starts, so
  // that the first question already goes to dnsmasq.
  service->ConfigureStubHostResolver(config);
  service->SetDnsConfigOverrides(net::test::OverridesEverythingFor(server.endpoint()));
  auto options = std::make_unique<net::dns::LookupParameters>();
  options->query_type = net::dns::DnsQueryType::kA;
  // Limits the lookup to DNS, so the hosts file or another source cannot answer in its place.
  options->source = net::dns::kSourceDns;
  Outcome outcome;
  Start(GetOrCreateSessionContext("dns", true, {}), "only.lane.test", &outcome, std::move(options));
  Wait(outcome);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, net::kOk);
  EXPECT_THAT(outcome.addresses, ElementsAre("192.0.2.77"));
}

// A resolver that goes away without answering: one completion with kErrNameNotResolved, then the request
// is freed (TearDown counts).
TEST_F(HostResolveRequestTest, ResolverGoneUnansweredCompletesOnceWithFailure) {
  // A name server that never answers.
  int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel choose a free one at bind; getsockname then reads it
  // back for the resolver's configuration.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The socket is bound but never read. Questions sent to it are taken in silently, whereas a
  // closed port could be reported as unreachable and end the lookup early.
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  engine::NetworkService* service = engine::GetNetworkService();
  engine::StubResolverConfig config;
  config.built_in_resolver = true;
  service->ConfigureStubHostResolver(config);
  service->SetDnsConfigOverrides(
      net::test::OverridesEverythingFor(net::IPEndpoint(*net::IPAddress::FromLiteral("127.0.0.1"), ntohs(address.sin_port))));
  auto options = std::make_unique<net::dns::LookupParameters>();
  options->source = net::dns::kSourceDns;
  Outcome outcome;
  Start(GetOrCreateSessionContext("silent", true, {}), "never.lane.test", &outcome, std::move(options));
  // One pass of the loop carries the lookup to the service. It has to be pending there before the
  // service is reset, or the test would not cover an unanswered one.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(service->pending_lookup_count(), 1u);
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(HostResolveRequest::live_count(), 1) << "the open connection holds the request";

  // Drops the resolver while the lookup is open; the request has to learn of this from its lost
  // connection, since no answer will come.
  engine::ResetNetworkService();
  Wait(outcome);
  // A further pass gives a second completion the chance to show up before the calls are counted.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, net::kErrNameNotResolved);
  EXPECT_TRUE(outcome.addresses.empty());
  // Kept open to the end, so the port cannot start refusing questions while the lookup waits.
  close(silent);
}

}  // namespace
}  // namespace runtime
