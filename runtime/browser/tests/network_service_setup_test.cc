// The browser's network set-up with the real engine network service: each new service is
// configured by the browser hooks (authentication preferences from switches, stub resolver from
// features, a new process context; the settings over the service's control pipe), the process
// context's factories survive the service being made again, and sessions fill their contexts'
// parameters through their session network service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "engine/browser/network_service.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/net/session_network_service.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/browser/session_context.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Installs the browser hooks as the engine client, makes real network services in the test process
// and reads back the configuration they were given. SetUp replaces process-wide state (session
// directory, command line, feature list, engine client) and TearDown puts it back, so the tests
// may change switches freely. A service takes its switches and features while it is being made,
// which is why tests set those first and then call RemakeService. The later tests work from the
// process context's holder and from sessions, and compare their parameters with what the switches,
// preferences and session data call for.
class NetworkServiceSetupTest : public ::testing::Test {
 protected:
  // The order matters: the old service is dropped and the hooks become the client before the core
  // starts, so that a service made from here on is configured by these hooks. CoreBeforeThreads
  // comes last because it brings up the process context holder that the tests ask for.
  void SetUp() override {
    // The service's settings travel over its control pipe.
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    // A full copy, because tests append switches straight to the process's own command line.
    saved_command_line_ = *base::CommandLine::ForCurrentProcess();
    // The list is taken out and kept rather than dropped, since RemakeService installs lists of
    // its own and the process's must come back in TearDown.
    saved_features_ = base::FeatureList::ClearInstanceForTesting();
    engine::ResetNetworkService();
    client_.browser = &hooks_;
    previous_client_ = engine::GetEngineClient();
    engine::SetEngineClient(&client_);
    core_.SetUpLocalState();
    core_.CoreBeforeThreads();
  }
  // Takes things down from the top: sessions first, while the core and the service they use still
  // exist, then the core with its holder, then the service. The client is put back before the
  // fixture dies because client_ and hooks_ are members and the engine would otherwise keep a
  // pointer to them.
  void TearDown() override {
    GetSessionContextRegistry().clear();
    core_.CoreAfterMainLoop();
    engine::ResetNetworkService();
    engine::SetEngineClient(previous_client_);
    base::FeatureList::ClearInstanceForTesting();
    // A process that had no feature list before the test is left without one.
    if (saved_features_) base::FeatureList::SetInstance(std::move(saved_features_));
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }
  // A new service, configured under these features.
  engine::NetworkService* RemakeService(const std::string& enable, const std::string& disable = "") {
    // The features are in place before the reset, and the service is made last. With the reset
    // alone the new service would be configured under the previous list. The pointer returned is
    // good until the service is reset again.
    base::FeatureList::ClearInstanceForTesting();
    EXPECT_TRUE(base::FeatureList::InitializeInstance(enable, disable));
    engine::ResetNetworkService();
    return engine::GetNetworkService();
  }
  // Null between CoreAfterMainLoop and the next CoreBeforeThreads, so tests that stop the core
  // must not go through it in that time.
  ProcessNetworkContextHolder* holder() { return GetProcessNetworkContextHolder(); }

  // Declared first and so destroyed last: the core, the hooks and the client below go while there
  // is still a message loop.
  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  // Holds no program until SetUp copies the process's command line into it.
  base::CommandLine saved_command_line_{base::CommandLine::NO_PROGRAM};
  std::unique_ptr<base::FeatureList> saved_features_;
  BrowserProcessCore core_;
  BrowserHooks hooks_;
  engine::EngineClientBase client_;
  engine::EngineClientBase* previous_client_ = nullptr;
};

// Each row makes a service under its own features and reads the resolver configuration back.
// AsyncDns alone decides the built-in resolver, and DnsOverHttps decides the mode: with Fallback
// true or not given it is automatic, with Fallback false it is secure.
TEST_F(NetworkServiceSetupTest, StubResolverFollowsTheFeatures) {
  const struct {
    const char* enable;
    const char* disable;
    net::dns::SecureDnsMode mode;
    std::vector<std::string> servers;
    bool built_in;
  } kCases[] = {
      // Off: no secure DNS, whatever the templates say.
      {"AsyncDns", "DnsOverHttps", net::dns::kSecureDnsOff, {}, true},
      {"", "", net::dns::kSecureDnsOff, {}, false},
      // On without templates: a mode, no servers.
      {"DnsOverHttps:Fallback/true", "", net::dns::kSecureDnsAutomatic, {}, false},
      {"DnsOverHttps:Fallback/false", "", net::dns::kSecureDnsSecure, {}, false},
      {"DnsOverHttps", "", net::dns::kSecureDnsAutomatic, {}, false},
      // On with templates: parsed ones become the servers, others leave none.
      {"DnsOverHttps:Fallback/false/Templates/https%3A%2F%2Fdns.test%2Fq{?dns},AsyncDns", "",
       net::dns::kSecureDnsSecure, {"https://dns.test/q{?dns}"}, true},
      {"DnsOverHttps:Templates/not a template", "", net::dns::kSecureDnsAutomatic, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.enable) + " / " + c.disable);
    // Remade in each round, so nothing of the row before can show through. The reference taken
    // next points into this service and ends with it.
    engine::NetworkService* service = RemakeService(c.enable, c.disable);
    const engine::StubResolverConfig& config = service->stub_resolver_config();
    EXPECT_EQ(config.secure_dns_mode, c.mode);
    std::vector<std::string> servers;
    // Flattened to strings so that one comparison checks the number of servers, their order and
    // their text.
    for (const net::dns::DohServerConfig& server : config.doh_config.servers()) servers.push_back(server.server_template());
    EXPECT_EQ(servers, c.servers);
    EXPECT_EQ(config.built_in_resolver, c.built_in);
    // These last three checks do not depend on the row: the features leave the additional query
    // types, the first-party sets mode and the control pipe alone.
    EXPECT_TRUE(config.additional_dns_query_types);
    EXPECT_EQ(service->params().first_party_sets_mode, 1);
    EXPECT_TRUE(service->has_control_receiver());
  }
}

// Runs through no switches, one switch and three together. The two Negotiate switches both disable
// something but end in fields of opposite sense: one turns negotiate_disable_cname_lookup to true,
// the other turns enable_negotiate_port to false.
TEST_F(NetworkServiceSetupTest, AuthenticationPreferencesFollowTheSwitches) {
  const struct {
    // Name and value pairs; a switch that takes no value has an empty one.
    std::vector<std::pair<std::string, std::string>> switches;
    std::string servers;
    std::string delegates;
    bool no_cname_lookup;
    bool port;
  } kCases[] = {
      {{}, "", "", false, true},
      {{{kDisableNegotiatePortSwitch, ""}}, "", "", false, false},
      {{{kAuthServerAllowlistSwitch, "*.corp"},
        {kAuthDelegateAllowlistSwitch, "sso.corp"},
        {kDisableNegotiateCnameLookupSwitch, ""}},
       "*.corp", "sso.corp", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.servers + (c.port ? " port" : " no port"));
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    // The switches go onto a fresh copy of the saved command line, so the port switch of the
    // second row is gone when the third runs.
    for (const auto& [name, value] : c.switches) base::CommandLine::ForCurrentProcess()->AppendSwitch(name, value);
    // The reference reaches into the service, which lives on until the next round resets it.
    const engine::HttpAuthPreferences& preferences = RemakeService("")->http_auth_preferences();
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(preferences.allowed_schemes);
    EXPECT_THAT(*preferences.allowed_schemes, ElementsAre("basic", "digest", "ntlm", "negotiate"));
    EXPECT_EQ(preferences.server_allowlist, c.servers);
    EXPECT_EQ(preferences.delegate_allowlist, c.delegates);
    EXPECT_EQ(preferences.negotiate_disable_cname_lookup, c.no_cname_lookup);
    EXPECT_EQ(preferences.enable_negotiate_port, c.port);
    // What no switch sets keeps its default.
    EXPECT_FALSE(preferences.delegate_by_kdc_policy);
    EXPECT_TRUE(preferences.basic_over_http_enabled);
    EXPECT_TRUE(preferences.allow_default_credentials);
  }
}

// A session's new allow-list replaces the first list only: the command line's delegate list, the
// allowed schemes and the rest stay as the service has them.
TEST_F(NetworkServiceSetupTest, AnAuthAllowListKeepsTheRestOfThePreferences) {
  // The three switches must be there before the service is made; they give it values that differ
  // from the defaults, so a field wrongly reset by the later call would show.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kAuthServerAllowlistSwitch, "*.corp");
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kAuthDelegateAllowlistSwitch, "sso.corp");
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDisableNegotiatePortSwitch, "");
  engine::NetworkService* service = RemakeService("");
  // No switch carries this name. It is set on the service directly, so preferences built afresh
  // from the command line would lose it and the check below would fail.
  service->SetGssapiLibraryName("libgss.so");
  SetAuthServerAllowList(service, "*.example.com,intranet");
  const engine::HttpAuthPreferences& preferences = service->http_auth_preferences();
  EXPECT_EQ(preferences.server_allowlist, "*.example.com,intranet");
  EXPECT_EQ(preferences.delegate_allowlist, "sso.corp");
  ASSERT_TRUE(preferences.allowed_schemes);
  EXPECT_THAT(*preferences.allowed_schemes, ElementsAre("basic", "digest", "ntlm", "negotiate"));
  EXPECT_EQ(preferences.gssapi_library_name, "libgss.so");
  EXPECT_FALSE(preferences.negotiate_disable_cname_lookup);
  EXPECT_FALSE(preferences.enable_negotiate_port);
  // An empty list empties the first list only.
  SetAuthServerAllowList(service, "");
  // Read through the service again, so the check does not depend on the earlier reference still
  // naming the current preferences.
  EXPECT_EQ(service->http_auth_preferences().server_allowlist, "");
  EXPECT_EQ(service->http_auth_preferences().delegate_allowlist, "sso.corp");
  // There is nothing to read back here: the call has to return without touching the null service.
  SetAuthServerAllowList(nullptr, "ignored");
}

// The first language carries no weight and each later one gets 0.1 less, down to a floor of 0.1:
// in the twelve-letter row j reaches 0.1 and k and l stay there. A regional tag brings its bare
// language in after the last neighbour of the same language, so de-CH,fr puts de at 0.9 and fr at
// 0.8. Underscores become hyphens, blanks and empty items vanish, and repeats are dropped whatever
// their case.
TEST(AcceptLanguageHeaderTest, ListsBecomeWeightedHeaders) {
  const struct {
    const char* languages;
    const char* header;
  } kCases[] = {
      {"", ""},
      {"en", "en"},
      {"de-CH", "de-CH,de;q=0.9"},
      {"de_CH", "de-CH,de;q=0.9"},
      {"de-CH,fr", "de-CH,de;q=0.9,fr;q=0.8"},
      // A bare language named later is not repeated after its regional tag.
      {"en-GB,en-US,en", "en-GB,en-US;q=0.9,en;q=0.8"},
      {" fr , ,it ", "fr,it;q=0.9"},
      {"a,b,c,d,e,f,g,h,i,j,k,l", "a,b;q=0.9,c;q=0.8,d;q=0.7,e;q=0.6,f;q=0.5,g;q=0.4,h;q=0.3,i;q=0.2,j;q=0.1,k;q=0.1,l;q=0.1"},
      {"fr,FR", "fr"},
  };
  // The input is printed on failure, as several rows share one expected header.
  for (const auto& c : kCases) EXPECT_EQ(GenerateAcceptLanguageHeader(c.languages), c.header) << c.languages;
}

// Records how a load ended.
class RecordingClient : public engine::UrlLoaderClient {
 public:
  // The remote holds a weak reference, so a loader that outlives this client finds it gone instead
  // of calling into freed memory.
  engine::UrlLoaderClientRemote Bind() { return engine::UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }
  void OnReceiveRedirect(const engine::RedirectInfo&, const engine::UrlResponseHead&) override { events.push_back("redirect"); }
  void OnReceiveResponse(const engine::UrlResponseHead&) override { events.push_back("response"); }
  // The chunk is written into the event, so a test can compare content and order in one list.
  void OnReceiveBodyChunk(std::string chunk) override { events.push_back("body " + chunk); }
  void OnComplete(const engine::UrlLoaderCompletionStatus& status) override {
    events.push_back("complete " + std::to_string(status.error_code));
  }
  // The end a client sees when no loader will answer; no completion status comes with it.
  void OnLoaderGone() override { events.push_back("gone"); }
  std::vector<std::string> events;

 private:
  // The last member, so it is destroyed first and the weak references are void before the event
  // list goes.
  base::WeakReferenceFactory<engine::UrlLoaderClient> weak_factory_{this};
};

// Follows the holder through three states: a running service, a service that was lost and made
// again, and a core that has stopped. What was taken in one state is held into the next to see
// what survives.
TEST_F(NetworkServiceSetupTest, ProcessContextIsMadeAgainWithItsService) {
  engine::NetworkService* service = engine::GetNetworkService();
  engine::NetworkContext* context = holder()->GetProcessNetworkContext();
  ASSERT_NE(context, nullptr);
  // Asking the holder for its context has made exactly one in the service.
  EXPECT_EQ(service->context_count(), 1u);
  // The process context: the process's user agent, no cache, the local state's proxy preference.
  EXPECT_EQ(context->params().user_agent, hooks_.GetUserAgent());
  EXPECT_FALSE(context->params().http_cache_enabled);
  EXPECT_TRUE(context->params().cookie_manager_params);
  // The shared pointer is kept across the reset, so the later comparison is of the same record and
  // not merely of equal contents.
  std::shared_ptr<const std::vector<std::string>> cors_exempt_headers = context->params().cors_exempt_headers;
  ASSERT_TRUE(cors_exempt_headers);
  // Held by reference count past the reset. The old factory therefore still occupies its address,
  // and the inequality further down cannot fail because memory was reused.
  base::RefPtr<engine::UrlLoaderFactory> factory = holder()->GetProcessUrlLoaderFactory();
  EXPECT_EQ(holder()->GetProcessUrlLoaderFactory(), factory);
  base::RefPtr<SharedProcessLoaderFactory> shared = holder()->GetSharedProcessLoaderFactory();

  // The service is lost: its context goes with it; the next factory is made over the new one.
  engine::ResetNetworkService();
  // No service exists at this moment. This one call has to make the service, the context in it and
  // the factory over that context.
  base::RefPtr<engine::UrlLoaderFactory> again = holder()->GetProcessUrlLoaderFactory();
  EXPECT_NE(again, factory);
  // Looks without creating. A plain GetNetworkService would make a service itself and hide a
  // holder that had not.
  engine::NetworkService* remade = engine::GetNetworkServiceIfExists();
  ASSERT_NE(remade, nullptr);
  EXPECT_EQ(remade->context_count(), 1u);
  ASSERT_NE(holder()->GetProcessNetworkContext(), nullptr);
  // Every context shares the shell's one record.
  EXPECT_EQ(holder()->GetProcessNetworkContext()->params().cors_exempt_headers, cors_exempt_headers);

  // A shared handle taken before the holder went closes the ends it is given afterwards.
  core_.CoreAfterMainLoop();
  EXPECT_EQ(GetProcessNetworkContextHolder(), nullptr);
  RecordingClient client;
  // The shared handle is still referenced here although its holder is gone. Both ends passed in
  // must be disposed of, not kept waiting.
  shared->CreateLoader(engine::PendingUrlLoaderReceiver(), engine::ResourceRequest(), client.Bind());
  // The client hears of the closed end through the message loop, so pending tasks have to run
  // before the events are read.
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(client.events, ElementsAre("gone"));
  // The synchronous way through the same handle has no client to notify and reports the failure in
  // its result.
  EXPECT_EQ(shared->Load("file:///").error, net::kErrFailed);
  EXPECT_EQ(remade->context_count(), 0u) << "the holder let its context go";
  // TearDown stops the core once more, so it is started again to leave the fixture as the other
  // tests do.
  core_.CoreBeforeThreads();
}

// Drives the process context through its control pipe instead of by direct calls, which shows that
// messages sent on the proxy arrive at the context and answers come back.
TEST_F(NetworkServiceSetupTest, ProcessContextServesItsControlInterfaceToTheHoldersProxy) {
  ipc::bindings::NetworkContextControlProxy* proxy = holder()->EnsureNetworkContextControlProxy();
  ASSERT_NE(proxy, nullptr);
  // A second request returns the existing proxy; the pipe is not bound anew while the context is
  // the same.
  EXPECT_EQ(holder()->EnsureNetworkContextControlProxy(), proxy);
  engine::NetworkContext* context = holder()->GetProcessNetworkContext();
  EXPECT_TRUE(context->has_control_receiver());
  // A factory bound through the proxy, then a proxy lookup whose answer comes after it.
  ipc::core::IpcHandle remote = 0, receiver = 0;
  // The receiver end moves into the endpoint handed to the proxy. The remote end stays with the
  // test, which closes it after the lookup.
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &remote, &receiver), ipc::core::kOk);
  std::optional<ipc::bindings::LoaderFactoryParams> params = ipc::bindings::LoaderFactoryParams{};
  proxy->BindNewLoaderFactory(ipc::bindings::InterfaceEndpoint(receiver), params);
  base::RunLoop loop;
  std::optional<std::string> proxies;
  // Starts at a value other than kOk, so an answer that never wrote it could not pass for success.
  int32_t error = 1;
  ipc::bindings::ProxyLookupRequest request{"https://a.test/"};
  // The callback writes to locals through bare pointers. That holds because loop.Run below does
  // not return until the callback has quit the loop.
  proxy->LookUpProxyForUrl(request, base::BindOnce(
                                        [](int32_t* e, std::optional<std::string>* p, base::RunLoop* l, int32_t net_error,
                                           std::optional<std::string> list) {
                                          *e = net_error;
                                          *p = std::move(list);
                                          l->Quit();
                                        },
                                        &error, &proxies, &loop));
  loop.Run();
  EXPECT_EQ(error, net::kOk);
  EXPECT_EQ(proxies, "DIRECT");
  ipc::core::Close(remote);
  // A context made again gets a new binding.
  engine::ResetNetworkService();
  // The reset took the context with it, so this call makes a service, a context and a binding
  // before it returns.
  ipc::bindings::NetworkContextControlProxy* again = holder()->EnsureNetworkContextControlProxy();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(holder()->GetProcessNetworkContext()->has_control_receiver());
}

// Fills parameters for one session in memory and one on disk, then fills the same structure a
// second time. The first part shows what depends on storage, the second that nothing is left over
// from the earlier configuration.
TEST_F(NetworkServiceSetupTest, SessionParametersFromTheSession) {
  // Set before any parameters are filled, since the sessions have no languages of their own: de-CH
  // becomes the header de-CH,de;q=0.9.
  core_.SetAppLocale("de-CH");
  SessionContext* memory = GetOrCreateSessionContext("memory", true, {});
  SessionContext* disk = GetOrCreateSessionContext("persist:disk", false, {});
  for (SessionContext* session : {memory, disk}) {
    SCOPED_TRACE(session->IsSessionInMemory() ? "in memory" : "on disk");
    engine::NetworkContextParams params;
    engine::CertVerifierParams verifier;
    GetSessionNetworkService(session)->FillNetworkContextParams(&params, &verifier);
    // Without its own user agent a session gets the process's.
    EXPECT_EQ(params.user_agent, hooks_.GetUserAgent());
    EXPECT_EQ(params.accept_language, "de-CH,de;q=0.9");
    EXPECT_TRUE(params.http_cache_enabled);
    EXPECT_TRUE(params.initial_proxy_config);
    EXPECT_TRUE(params.proxy_config_client);
    EXPECT_TRUE(params.cert_verifier_creation_params);
    EXPECT_TRUE(params.cors_exempt_headers);
    EXPECT_EQ(params.in_memory, session->IsSessionInMemory());
    // A session in memory must not name any place on disk: no file paths, an empty data path, and
    // a cache that is enabled but given no size.
    if (session->IsSessionInMemory()) {
      EXPECT_EQ(params.file_paths, nullptr);
      EXPECT_EQ(params.max_cache_size, 0);
      EXPECT_TRUE(params.data_path.empty());
    } else {
      // Asserted because the lines below follow the pointer.
      ASSERT_NE(params.file_paths, nullptr);
      const base::FilePath& path = session->GetSessionDataPath();
      EXPECT_EQ(params.file_paths->data_directory, path.Append(kNetworkDataDirectoryName));
      // The session's own directory is the unsandboxed path, while the network data and the cache
      // lie in directories under it.
      EXPECT_EQ(params.file_paths->unsandboxed_data_path, path);
      EXPECT_EQ(params.file_paths->http_cache_directory, path.Append(kHttpCacheDirectoryName));
      EXPECT_EQ(params.file_paths->cookie_database_name, base::FilePath(kCookieDatabaseName));
      // The migration preference is not set yet; it is switched on before the last fill below,
      // where the flag is expected to be true.
      EXPECT_FALSE(params.file_paths->trigger_migration);
    }
  }

  // Configured twice: every owned record is new, and the session keeps only the newest TLS client.
  disk->SetSessionUserAgent("Own/1");
  // One structure serves both fills on purpose, so the second call has to replace what the first
  // one left in it.
  engine::NetworkContextParams params;
  engine::CertVerifierParams verifier;
  SessionNetworkService* service = GetSessionNetworkService(disk);
  service->FillNetworkContextParams(&params, &verifier);
  // Kept as an address to compare with. The record belongs to params and must not be read through
  // this pointer after the second fill.
  const engine::NetworkContextParams::FilePaths* first_paths = params.file_paths.get();
  const auto* first_verifier = params.cert_verifier_creation_params.get();
  ASSERT_TRUE(params.ssl_config_client.is_valid());
  // Moved out so that the first client's end stays alive here. Had it stayed in params, the second
  // fill would overwrite it and there would be no pipe left to watch.
  engine::PendingSslConfigClient first_tls = std::move(params.ssl_config_client);
  ASSERT_TRUE(core_.GetLocalStatePrefs()->SetBoolean(kNetworkDataMigrationPref, true));
  service->FillNetworkContextParams(&params, &verifier);
  EXPECT_NE(params.file_paths.get(), first_paths);
  EXPECT_NE(params.cert_verifier_creation_params.get(), first_verifier);
  EXPECT_TRUE(params.ssl_config_client.is_valid());
  // The session holds the newest client only: the first one's pipe is closed.
  EXPECT_TRUE(disk->ssl_settings_client_bound());
  // An endpoint is put on the saved end to learn the state of its peer. The close is noticed
  // through the task runner, hence the wait for closed rather than a direct check.
  auto first = ipc::bindings::Endpoint::Create(first_tls.Take(), ipc::bindings::ConfigUpdateClientInfo(),
                                               base::GetCurrentSequencedTaskRunner());
  first->Start(nullptr);
  EXPECT_TRUE(engine::testing::RunUntil([&] { return first->closed(); }));
  // The session's own user agent now takes the place of the process's, which the first part saw.
  EXPECT_EQ(params.user_agent, "Own/1");
  EXPECT_TRUE(params.file_paths->trigger_migration);
}

// The session's context follows its proxy preference, the switches' configuration included.
TEST_F(NetworkServiceSetupTest, SessionContextsHearProxyChanges) {
  // Appended before the session is made, because the context starts with the switches'
  // configuration and is expected to hold it without any preference change.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kProxyServersSwitch, "switch:1");
  SessionContext* session = GetOrCreateSessionContext("proxied", true, {});
  engine::NetworkContext* context = session->GetNetworkContext();
  EXPECT_EQ(context->proxy_config(), net::ProxyConfig::FixedServers("switch:1", ""));
  // No loop runs between a preference change and the check that follows it: the monitor passes the
  // new configuration to the context during SetValue.
  session->in_memory_prefs()->SetValue(
      engine::kProxyPrefName, engine::ProxyConfigToPrefValue(net::ProxyConfig::FixedServers("http=h:2", "")), 0);
  EXPECT_EQ(context->proxy_config(), net::ProxyConfig::FixedServers("http=h:2", ""));
  session->in_memory_prefs()->SetValue(engine::kProxyPrefName, engine::ProxyPrefValueForMode(engine::kProxyPrefDirect),
                                       0);
  EXPECT_EQ(context->proxy_config(), net::ProxyConfig::Direct());
  // The two changes went over one connection; a changed preference must not add another.
  EXPECT_EQ(GetSessionNetworkService(session)->proxy_config_monitor()->connection_count(), 1u);

  // TLS settings reach the context over the connection its parameters carried.
  auto tls13 = std::make_unique<ipc::bindings::IpcValue80>();
  // The record's number is not the protocol number: 1 here arrives in the context as 0x0304, which
  // is TLS 1.3.
  tls13->first_number = 1;
  session->ReplaceSslSettings(std::move(tls13));
  EXPECT_EQ(context->ssl_config().version_min, 0x0304);
}

}  // namespace
}  // namespace runtime
