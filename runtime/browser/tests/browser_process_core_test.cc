#include "runtime/browser/browser_process_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/browser/prefs/json_pref_store.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/system_loads.h"
#include "engine/main/engine_client.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Runs `closure` when it goes: shows what a member's release sees.
struct OnRelease {
  explicit OnRelease(std::function<void()> closure) : closure(std::move(closure)) {}
  OnRelease(OnRelease&& other) noexcept : closure(std::exchange(other.closure, nullptr)) {}
  ~OnRelease() {
    if (closure) closure();
  }
  std::function<void()> closure;
};

class BrowserProcessCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy lookups answer over pipes of the process's core, as start-up makes it.
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    saved_command_line_ = *base::CommandLine::ForCurrentProcess();
  }
  void TearDown() override {
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }
  base::FilePath local_state_path() const { return dir_.GetPath().Append(kLocalStateFileName); }

  base::ScopedTempDir dir_;
  base::CommandLine saved_command_line_{base::CommandLine::NO_PROGRAM};
  base::MessageLoop loop_;
};

TEST_F(BrowserProcessCoreTest, PublishedUntilDestructionStarts) {
  EXPECT_EQ(GetBrowserProcessCore(), nullptr);
  auto core = std::make_unique<BrowserProcessCore>();
  EXPECT_EQ(GetBrowserProcessCore(), core.get());
  EXPECT_EQ(engine::GetBrowserProcess(), core.get());
  EXPECT_EQ(core->GetLocalStatePrefs(), nullptr);
  EXPECT_EQ(core->GetCommandLinePrefStore(), nullptr);
  EXPECT_EQ(core->GetSystemUrlLoaderFactory(), nullptr);

  // A lookup left waiting is released with the queue, after the slot was cleared.
  bool seen_null = false;
  ProxyLookupQueue* queue = core->GetOrCreateProxyLookupQueue();
  EXPECT_EQ(core->GetOrCreateProxyLookupQueue(), queue);
  for (int i = 0; i < 2; ++i)
    queue->QueueProxyLookup("http://a/", base::BindOnce([](OnRelease, std::string) {},
                                                         OnRelease([&] { seen_null = !GetBrowserProcessCore(); })));
  core.reset();
  EXPECT_TRUE(seen_null);
}

TEST_F(BrowserProcessCoreTest, LocalStateLayers) {
  ASSERT_TRUE(base::WriteFile(local_state_path(),
                              R"({"proxy": {"mode": "fixed_servers", "server": "file:1", "bypass_list": ""}, "other": [1]})"));
  {
    // Without switches the file's configuration applies.
    BrowserProcessCore core;
    core.SetUpLocalState();
    ASSERT_NE(core.GetLocalStatePrefs(), nullptr);
    EXPECT_EQ(core.GetCommandLinePrefStore()->GetValue(engine::kProxyPrefName), nullptr);
    EXPECT_EQ(engine::ReadProxyConfig(*core.GetLocalStatePrefs()), net::ProxyConfig::FixedServers("file:1", ""));
  }
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kProxyServersSwitch, "switch:2");
  BrowserProcessCore core;
  core.SetUpLocalState();
  engine::PrefService* prefs = core.GetLocalStatePrefs();
  EXPECT_TRUE(prefs->IsSetOnCommandLine(engine::kProxyPrefName));
  EXPECT_EQ(engine::ReadProxyConfig(*prefs), net::ProxyConfig::FixedServers("switch:2", ""));
  // What the application stores in the command-line layer overrides the switches.
  core.GetCommandLinePrefStore()->SetValue(engine::kProxyPrefName,
                                           engine::ProxyConfigToPrefValue(net::ProxyConfig::Direct()), 0);
  EXPECT_EQ(engine::ReadProxyConfig(*prefs), net::ProxyConfig::Direct());
  // The command-line layer never reaches the file.
  ASSERT_TRUE(prefs->SetBoolean(engine::kBuiltInDnsClientPrefName, true));
  core.CoreAfterMainLoop();
  std::optional<Json::Value> written = engine::JsonPrefStore::ParsePrefs(*base::ReadFileToString(local_state_path()));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["proxy"]["server"].asString(), "file:1");
  EXPECT_EQ((*written)["other"][0].asInt(), 1);
  EXPECT_TRUE((*written)["network"]["built_in_dns_client"].asBool());
}

TEST_F(BrowserProcessCoreTest, DamagedLocalStateIsKeptAside) {
  ASSERT_TRUE(base::WriteFile(local_state_path(), "{\"proxy\": "));
  BrowserProcessCore core;
  core.SetUpLocalState();
  ASSERT_NE(core.GetLocalStatePrefs(), nullptr);
  EXPECT_EQ(engine::ReadProxyConfig(*core.GetLocalStatePrefs()), net::ProxyConfig::Direct());
  EXPECT_EQ(base::ReadFileToString(base::FilePath(local_state_path().value() + ".bad")), std::string("{\"proxy\": "));
}

// The process network context: made once, kept when it exists, gone after the main loop.
TEST_F(BrowserProcessCoreTest, NetworkContextHolderLifetime) {
  BrowserProcessCore core;
  core.SetUpLocalState();
  ProcessNetworkContextHolder* existing = CreateProcessNetworkContextHolder(core.GetLocalStatePrefs());
  core.CoreBeforeThreads();
  EXPECT_EQ(core.GetNetworkContextManager(), existing);
  EXPECT_TRUE(engine::ProcessSecurityPolicy::GetInstance()->IsWebSafeScheme(kExtensionScheme));
  base::RefPtr<engine::UrlLoaderFactory> factory = core.GetSystemUrlLoaderFactory();
  ASSERT_TRUE(factory);
  ASSERT_TRUE(base::WriteFile(dir_.GetPath().Append("page.html"), "<p>hi</p>"));
  EXPECT_EQ(factory->Load("file://" + dir_.GetPath().Append("page.html").value()).body, "<p>hi</p>");
  core.CoreAfterMainLoop();
  EXPECT_EQ(core.GetNetworkContextManager(), nullptr);
  // The handle outlives the holder and fails its loads from then on.
  EXPECT_EQ(factory->Load("file:///").error, net::kErrFailed);
}

// Which fields exist after each step (the shutdown notice from construction on, the same one
// throughout), and the teardown order: the instance service goes first while the network
// observer it was made after is still there; the notice runs once the command-line layer went,
// with the local state still there.
TEST_F(BrowserProcessCoreTest, FieldsByStepAndTeardownOrder) {
  auto core = std::make_unique<BrowserProcessCore>();
  BrowserProcessCore* raw = core.get();
  struct Fields {
    bool local_state, command_line, tracker, observer, instance_service;
    bool operator==(const Fields&) const = default;
  };
  engine::ShutdownNotifier* const notifier = raw->GetShutdownNotifier();
  ASSERT_NE(notifier, nullptr);
  const auto fields = [&] {
    return Fields{raw->GetLocalStatePrefs() != nullptr, raw->GetCommandLinePrefStore() != nullptr,
                  raw->network_tracker() != nullptr, raw->network_observer() != nullptr,
                  raw->instance_service() != nullptr};
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    Fields expected;
  } steps[] = {
      {"constructed", [] {}, {false, false, false, false, false}},
      {"local state", [&] { raw->SetUpLocalState(); }, {true, true, false, false, false}},
      {"before threads", [&] { raw->CoreBeforeThreads(); }, {true, true, false, false, false}},
      {"before main loop", [&] { raw->CoreBeforeMainLoop(); }, {true, true, true, true, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_TRUE(fields() == step.expected);
    EXPECT_EQ(raw->GetShutdownNotifier(), notifier);
  }

  // The service minted the instance when it was made; every later request answers that one.
  engine::InstanceService* service = raw->instance_service();
  const std::string minted = service->instance();
  EXPECT_EQ(minted.size(), 32u);
  std::vector<std::string> answers;
  auto first = service->GetInstance(base::BindOnce([&](std::string id) { answers.push_back(id); }));
  { auto dropped = service->GetInstance(base::BindOnce([&](std::string id) { answers.push_back("dropped " + id); })); }
  auto second = service->GetInstance(base::BindOnce([&](std::string id) { answers.push_back(id); }));
  EXPECT_TRUE(answers.empty());  // answered on a later task
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(answers, ElementsAre(minted, minted));

  // A request still waiting at teardown is released with the service: the slot is already clear,
  // the observer (released after the service) still there.
  bool slot_clear = false, observer_alive = false;
  auto waiting = service->GetInstance(base::BindOnce([](OnRelease, std::string) {}, OnRelease([&] {
    slot_clear = GetBrowserProcessCore() == nullptr;
    observer_alive = raw->network_observer() != nullptr;
  })));
  struct AtNotice {
    bool ran = false, slot_clear = false, command_line = true, network = true, local_state = false;
  } at_notice;
  engine::ShutdownNotifier::Subscription subscription = notifier->Subscribe(base::BindOnce(
      [](AtNotice* seen, BrowserProcessCore* raw) {
        *seen = {true, GetBrowserProcessCore() == nullptr, raw->GetCommandLinePrefStore() != nullptr,
                 raw->instance_service() || raw->network_observer() || raw->network_tracker(),
                 raw->GetLocalStatePrefs() != nullptr};
      },
      &at_notice, raw));
  raw->CoreAfterMainLoop();
  core.reset();
  EXPECT_TRUE(slot_clear);
  EXPECT_TRUE(observer_alive);
  EXPECT_TRUE(at_notice.ran);
  EXPECT_TRUE(at_notice.slot_clear);
  EXPECT_FALSE(at_notice.command_line);
  EXPECT_FALSE(at_notice.network);
  EXPECT_TRUE(at_notice.local_state);
}

// The engine's own loads ask the browser hooks for the system loader factory, which answer the
// browser-process object's; the object's load manager is made on the first call, stays the same
// object and goes last at teardown, ending the loads still running.
TEST_F(BrowserProcessCoreTest, SystemLoadsGoThroughTheHooksAndTheLazyManager) {
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  BrowserHooks hooks;
  engine::EngineClientBase client;
  client.browser = &hooks;
  engine::SetEngineClient(&client);
  struct Result {
    int32_t error = 1;
    std::string body;
  };
  const auto record = [](Result* result, base::RunLoop* loop) {
    return base::BindOnce(
        [](Result* result, base::RunLoop* loop, int32_t error, std::string body) {
          *result = {error, std::move(body)};
          if (loop) loop->Quit();
        },
        result, loop);
  };

  // Without the browser-process object there is no factory: the load fails at once, cleanly.
  EXPECT_EQ(hooks.ForwardToBrowserProcessObject(), nullptr);
  Result refused;
  engine::StartSystemLoad(server.Url("/sized?n=10"), record(&refused, nullptr));
  EXPECT_EQ(refused.error, net::kErrFailed);
  EXPECT_EQ(refused.body, "");

  auto core = std::make_unique<BrowserProcessCore>();
  BrowserProcessCore* raw = core.get();
  core->SetUpLocalState();
  core->CoreBeforeThreads();
  ASSERT_NE(hooks.ForwardToBrowserProcessObject(), nullptr);
  engine::SystemLoadManager* manager = core->GetOrCreateLazyManager();
  ASSERT_NE(manager, nullptr);
  Result loaded;
  base::RunLoop loop;
  engine::StartSystemLoad(server.Url("/sized?n=300"), record(&loaded, &loop));
  EXPECT_EQ(manager->running(), 1u);
  loop.Run();
  EXPECT_EQ(loaded.error, 0);
  EXPECT_EQ(loaded.body, net::testing::ServerPattern(300));
  EXPECT_EQ(manager->running(), 0u);
  EXPECT_EQ(core->GetOrCreateLazyManager(), manager);

  Result failed;
  engine::StartSystemLoad("not a url", record(&failed, nullptr));
  EXPECT_EQ(failed.error, net::kErrInvalidUrl);

  // A load still running at teardown ends with the manager, after every other member went.
  Result aborted;
  bool rest_gone = false;
  engine::StartSystemLoad(server.Url("/sized?n=10"),
                          base::BindOnce(
                              [](Result* result, bool* rest_gone, BrowserProcessCore* raw, int32_t error, std::string) {
                                result->error = error;
                                *rest_gone = !GetBrowserProcessCore() && !raw->GetLocalStatePrefs() &&
                                             !raw->GetCommandLinePrefStore() && !raw->instance_service() &&
                                             !raw->GetShutdownNotifier();
                              },
                              &aborted, &rest_gone, raw));
  core.reset();
  EXPECT_EQ(aborted.error, net::kErrAborted);
  EXPECT_TRUE(rest_gone);
  DeleteProcessNetworkContextHolder();
  engine::SetEngineClient(nullptr);
}

TEST(InstanceServiceTest, KnownInstanceIsReusedAndAFreshOneDiffers) {
  base::MessageLoop loop;
  engine::InstanceService known({"0123456789abcdef0123456789abcdef", "other"});
  std::string answer;
  auto subscription = known.GetInstance(base::BindOnce([&](std::string id) { answer = id; }));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answer, "0123456789abcdef0123456789abcdef");
  engine::InstanceService a({}), b({});
  (void)a.GetInstance(base::BindOnce([](std::string) {}));
  (void)b.GetInstance(base::BindOnce([](std::string) {}));
  EXPECT_NE(a.instance(), b.instance());
  // An answer queued when its service goes is never run.
  bool ran = false;
  {
    engine::InstanceService gone({});
    subscription = gone.GetInstance(base::BindOnce([&](std::string) { ran = true; }));
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(ran);
}

// The application's proxy lookups answer from the local state, in order, one at a time.
TEST_F(BrowserProcessCoreTest, ProxyLookupsAnswerFromTheLocalState) {
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kProxyServersSwitch, "http=h:8080;https=s:443");
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kProxyBypassSwitch, "*.internal");
  BrowserProcessCore core;
  core.SetUpLocalState();
  core.CoreBeforeThreads();
  ProxyLookupQueue* queue = core.GetOrCreateProxyLookupQueue();
  std::vector<std::string> answers;
  base::RunLoop run_loop;
  auto record = [&](std::string answer) {
    answers.push_back(answer);
    if (answers.size() == 4) run_loop.Quit();
  };
  for (const char* url : {"http://a.com/", "https://a.com/", "http://db.internal/", "ftp://a.com/"})
    queue->QueueProxyLookup(url, base::BindOnce(record));
  EXPECT_TRUE(queue->is_looking_up());
  EXPECT_EQ(queue->pending_count(), 4u);
  run_loop.Run();
  EXPECT_THAT(answers, ElementsAre("PROXY h:8080", "PROXY s:443", "DIRECT", "DIRECT"));
  EXPECT_FALSE(queue->is_looking_up());
  core.CoreAfterMainLoop();
}

}  // namespace
}  // namespace runtime
