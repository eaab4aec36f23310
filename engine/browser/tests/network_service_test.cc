// The engine's network service and contexts: contexts go with their service, host lookups answer
// once (or tell of the lost connection), a child's host resolver lives no longer than its
// context, and the proxy monitor brings each context every change of its preference.
#include "engine/browser/network_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "engine/browser/proxy_config_monitor.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

// Records each answer as "<error> <addresses>" or "disconnected".
class RecordingResolveClient : public ResolveHostClient {
 public:
  // The remote gets only a weak reference, so a lookup still under way does not keep the client
  // alive; a client on a test's stack may go first.
  ResolveHostClientRemote Bind() { return ResolveHostClientRemote(weak_factory_.GetWeakReference()); }
  void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                             const std::optional<net::dns::AddressList>& addresses,
                             const std::optional<std::vector<net::dns::EndpointResult>>&) override {
    std::string text = std::to_string(error_info.error);
    if (addresses)
      for (const net::IPEndpoint& endpoint : addresses->endpoints) text += " " + endpoint.address().ToString();
    answers.push_back(text);
  }
  void OnResolveHostDisconnected() override { answers.push_back("disconnected"); }
  std::vector<std::string> answers;

 private:
  // Declared last so that it is destroyed first: the weak references are cut before answers goes.
  base::WeakReferenceFactory<ResolveHostClient> weak_factory_{this};
};

// The service is one object for the whole process, so it is reset on both sides of a test: none
// begins with another's contexts or host cache. The message loop is a member, so it exists before
// SetUp runs and is still there when TearDown drops the service.
class NetworkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetworkService(); }
  void TearDown() override { ResetNetworkService(); }
  base::MessageLoop loop_;
};

// A lookup the system answers is kept in the host cache, which a context empties.
TEST_F(NetworkServiceTest, AContextEmptiesTheHostCache) {
  // The buffer starts zeroed and gethostname is told of one byte less, so the name ends in a NUL
  // even if a long one is cut off.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  NetworkService* service = GetNetworkService();
  base::WeakReference<NetworkContext> context = service->CreateNetworkContext({});
  // Answered on this thread once the system's lookup is done.
  struct QuittingClient : RecordingResolveClient {
    void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                               const std::optional<net::dns::AddressList>& addresses,
                               const std::optional<std::vector<net::dns::EndpointResult>>& endpoints) override {
      // The answer is recorded before the loop quits, so answers has its entry by the time Run
      // returns below.
      RecordingResolveClient::OnResolveHostComplete(result, error_info, addresses, endpoints);
      loop.Quit();
    }
    base::RunLoop loop;
  } client;
  context->ResolveHost(net::dns::LookupTarget(name, 0), {}, std::nullopt, client.Bind());
  client.loop.Run();
  ASSERT_FALSE(client.answers.empty());
  if (client.answers[0].rfind("0 ", 0) != 0) GTEST_SKIP() << "the host's own name does not resolve here";
  EXPECT_GT(service->host_cache_size(), 0u);
  bool done = false;
  // The callback writes through a pointer to the local flag, so the loop is run until idle while
  // done is still in scope.
  context->ClearHostCache(base::BindOnce([](bool* done) { *done = true; }, &done));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(service->host_cache_size(), 0u);
}

TEST_F(NetworkServiceTest, ContextsAndLookupsGoWithTheService) {
  NetworkService* service = GetNetworkService();
  EXPECT_EQ(GetNetworkService(), service);
  base::WeakReference<NetworkContext> context = service->CreateNetworkContext({});
  ASSERT_TRUE(context);
  RecordingResolveClient client;
  context->ResolveHost(net::dns::LookupTarget("127.0.0.1", 0), {}, std::nullopt, client.Bind());
  // An empty name is a failed lookup, not a crash or a silence: it answers with
  // kErrNameNotResolved and no address, after the literal's answer, in the order asked.
  context->ResolveHost(net::dns::LookupTarget("", 0), {}, std::nullopt, client.Bind());
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(client.answers, ElementsAre("0 127.0.0.1", std::to_string(net::kErrNameNotResolved)));
  EXPECT_EQ(service->pending_lookup_count(), 0u);

  // A child's resolver works while its context lives; then its clients hear the connection close.
  base::RefPtr<NetworkContext::HostResolverHandle> resolver = context->CreateHostResolver();
  resolver->ResolveHost(net::dns::LookupTarget("::1", 0), {}, std::nullopt, client.Bind());
  base::RunLoop().RunUntilIdle();
  // The test holds the context by a weak reference but the resolver by a counted one. So the reset
  // ends the context and turns that reference false, while the resolver object stays callable with
  // nothing behind it.
  ResetNetworkService();
  EXPECT_FALSE(context) << "the service's contexts go with it";
  EXPECT_EQ(GetNetworkServiceIfExists(), nullptr);
  // The same question that was answered "0 ::1" above now brings "disconnected", so a caller that
  // asks too late still hears something and does not wait forever.
  resolver->ResolveHost(net::dns::LookupTarget("::1", 0), {}, std::nullopt, client.Bind());
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(client.answers, ElementsAre("0 127.0.0.1", std::to_string(net::kErrNameNotResolved), "0 ::1",
                                          "disconnected"));
}

TEST_F(NetworkServiceTest, ProxyMonitorUpdatesItsContexts) {
  auto registry = base::MakeRefCounted<PrefRegistry>();
  // The proxy preference is registered before the service is created from the registry. The
  // command line's store is kept in a variable because the test changes that layer directly later
  // on.
  RegisterProxyPrefs(registry.get());
  auto command_line = base::MakeRefCounted<InMemoryPrefStore>();
  PrefServiceFactory factory;
  factory.set_command_line_prefs(command_line);
  factory.set_user_prefs(base::MakeRefCounted<InMemoryPrefStore>());
  std::unique_ptr<PrefService> prefs = factory.Create(registry);
  ProxyConfigMonitor monitor(prefs.get());

  NetworkContextParams first_params;
  // This fills in the starting configuration and ties the params to the monitor, so it has to come
  // before they are moved into a context. The check of initial_proxy_config also needs to precede
  // that move.
  monitor.AddToNetworkContextParams(&first_params);
  EXPECT_EQ(first_params.initial_proxy_config, net::ProxyConfig::Direct());
  auto first = std::make_unique<NetworkContext>(std::move(first_params));
  // A change before the second context exists reaches it when it is made.
  NetworkContextParams second_params;
  monitor.AddToNetworkContextParams(&second_params);
  const net::ProxyConfig fixed = net::ProxyConfig::FixedServers("http=h:1", "");
  // Both cases are covered by one change: the first context exists and hears it at once, without a
  // turn of the loop, while the second is still only a set of params.
  command_line->SetValue(kProxyPrefName, ProxyConfigToPrefValue(fixed), 0);
  EXPECT_EQ(first->proxy_config(), fixed);
  NetworkContext second(std::move(second_params));
  EXPECT_EQ(second.proxy_config(), fixed);

  // A context that went is forgotten at the next change; the others still hear.
  first.reset();
  // Set writes the user's layer, which lies under the command line's. The effective value stays
  // the fixed servers until RemoveValue takes the upper layer away, and only then does auto-detect
  // show through.
  prefs->Set(kProxyPrefName, ProxyPrefValueForMode(kProxyPrefAutoDetect));
  EXPECT_EQ(second.proxy_config(), fixed) << "the command line's layer wins";
  command_line->RemoveValue(kProxyPrefName, 0);
  EXPECT_EQ(second.proxy_config().mode, net::ProxyConfig::Mode::kAutoDetect);
  // Two params were tied to the monitor; the one of the destroyed first context has been dropped,
  // which leaves 1.
  EXPECT_EQ(monitor.connection_count(), 1u);
}


// The control interface reaches the service over a pipe: the settings it serves arrive as sent
// (DNS-over-HTTPS servers with their endpoint groups among them), a resolver mode the stub's
// reader refuses changes nothing, and a create-context call makes a context.
class NetworkServiceControlTest : public NetworkServiceTest {
 protected:
  // The base's SetUp comes first because it resets the service: a pointer fetched before it would
  // be stale. The receiver end of the pipe then goes to the service, and the other end becomes the
  // endpoint the proxy sends through.
  void SetUp() override {
    testing::EnsureIpcCoreForTests();
    NetworkServiceTest::SetUp();
    service_ = GetNetworkService();
    ipc::core::IpcHandle receiver = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &remote_pipe_, &receiver), ipc::core::kOk);
    service_->BindControlReceiver(receiver);
    remote_ = ipc::bindings::Endpoint::Create(remote_pipe_, ipc::bindings::NetworkServiceControlInfo(),
                                              base::GetCurrentSequencedTaskRunner());
    remote_->Start(nullptr);
    proxy_ = std::make_unique<ipc::bindings::NetworkServiceControlProxy>(remote_);
  }
  // The sending end is closed while the service still exists; the base's TearDown then drops the
  // service, after which service_ must not be used.
  void TearDown() override {
    remote_->Close();
    NetworkServiceTest::TearDown();
  }
  // Not owned: it points at the process-wide service and is valid from SetUp until TearDown.
  NetworkService* service_ = nullptr;
  ipc::core::IpcHandle remote_pipe_ = 0;
  // Shared with the proxy, and kept here so that a test can also send a message it has built by
  // hand.
  std::shared_ptr<ipc::bindings::Endpoint> remote_;
  std::unique_ptr<ipc::bindings::NetworkServiceControlProxy> proxy_;
};

TEST_F(NetworkServiceControlTest, SettingsArriveAsSentAndARefusedModeChangesNothing) {
  net::dns::DohServerList servers;
  servers.push_back(*net::dns::DohServerConfig::Parse(
      "https://dns.test/q{?dns}", {{*net::IPAddress::FromLiteral("192.0.2.1"), *net::IPAddress::FromLiteral("2001:db8::1")}, {}}));
  servers.push_back(*net::dns::DohServerConfig::Parse("https://post.test/q"));
  const net::dns::DohConfig doh(servers);
  std::optional<ipc::bindings::DohServerList> wire = DohConfigToWire(doh);
  ASSERT_EQ(wire->servers.size(), 2u);
  // Each endpoint group becomes one text with its addresses joined by commas. The empty second
  // group stays as an empty string, so the number and order of groups survive the trip.
  EXPECT_EQ(wire->servers[0].endpoints, (std::vector<std::string>{"192.0.2.1,2001:db8::1", ""}));
  EXPECT_EQ(wire->servers[1].options, 1u);  // POST: no {?dns} in the template
  proxy_->SendConfigureStubHostResolver(true, false, net::dns::kSecureDnsSecure, wire);
  HttpAuthPreferences preferences;
  preferences.allowed_schemes = std::vector<std::string>{"basic"};
  preferences.server_allowlist = "*.corp";
  preferences.enable_negotiate_port = false;
  preferences.gssapi_library_name = "libgss.so";
  std::optional<ipc::bindings::ListsAndTextsRecord> auth = HttpAuthPreferencesToWire(preferences);
  proxy_->SendConfigureHttpAuthPreferences(auth);
  std::optional<ipc::bindings::ServiceSettingsRecord> settings =
      NetworkServiceParamsToWire({{"LANG=C", "EMPTY="}, 1});
  settings->entries.emplace_back();  // an empty entry names nothing
  proxy_->SendSetParams(settings);
  // The calls wait in the pipe until they are served here, so the settings can be checked straight
  // afterwards without running the loop.
  service_->ServePendingControlCalls();

  const StubResolverConfig& config = service_->stub_resolver_config();
  EXPECT_TRUE(config.built_in_resolver);
  EXPECT_FALSE(config.additional_dns_query_types);
  EXPECT_EQ(config.secure_dns_mode, net::dns::kSecureDnsSecure);
  EXPECT_EQ(config.doh_config, doh);
  EXPECT_EQ(service_->http_auth_preferences(), preferences);
  // Three entries were sent and two arrive: "EMPTY=" is a variable with an empty value and is
  // kept, while the entry with no content is dropped.
  EXPECT_THAT(service_->params().environment, ElementsAre("LANG=C", "EMPTY="));
  EXPECT_EQ(service_->params().first_party_sets_mode, 1);

  // Mode 3 is refused by the stub's reader: the message goes unserved and the pipe is dropped.
  ipc::bindings::Message bad(ipc::bindings::kNetworkServiceControl_ConfigureStubHostResolverId, 0);
  std::optional<ipc::bindings::DohServerList> none;
  // The message is first written with a valid mode 0. Its other fields differ from the settings in
  // force (built-in resolver false, no servers), so a message applied in part would show in the
  // checks below.
  ipc::bindings::SerializeNetworkServiceControl_ConfigureStubHostResolver_Params(&bad, false, true, 0, none);
  const uint32_t mode = 3;
  // The mode lies at byte 12 of the payload; only its four bytes are overwritten, so the rest of
  // the message stays well formed.
  std::memcpy(bad.payload() + 12, &mode, 4);
  ASSERT_TRUE(remote_->Send(std::move(bad)));
  service_->ServePendingControlCalls();
  EXPECT_TRUE(service_->stub_resolver_config().built_in_resolver);
  EXPECT_EQ(service_->stub_resolver_config().doh_config, doh);
}

TEST_F(NetworkServiceControlTest, CreateContextMakesAContextWithTheDefaults) {
  ipc::core::IpcHandle context_remote = 0, context_receiver = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &context_remote, &context_receiver), ipc::core::kOk);
  std::optional<ipc::bindings::NetworkContextSetup> setup(std::in_place);
  setup->p0.emplace();
  setup->t0 = "ignored";
  proxy_->SendCreateNetworkContext(ipc::bindings::InterfaceEndpoint(context_receiver), setup);
  // Without its setup too.
  ipc::core::IpcHandle second_remote = 0, second_receiver = 0;
  // The test keeps the remote end of each pipe until the contexts have been counted, and closes
  // both itself; the receiver ends are handed over with the calls.
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &second_remote, &second_receiver), ipc::core::kOk);
  std::optional<ipc::bindings::NetworkContextSetup> none;
  proxy_->SendCreateNetworkContext(ipc::bindings::InterfaceEndpoint(second_receiver), none);
  service_->ServePendingControlCalls();
  // One context for the call with a setup and one for the call without: a missing setup is not a
  // reason to refuse.
  EXPECT_EQ(service_->context_count(), 2u);
  ipc::core::Close(context_remote);
  ipc::core::Close(second_remote);
}

}  // namespace
}  // namespace engine
