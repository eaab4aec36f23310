// The script service of real utility processes of the executable, driven from this test as the
// browser: the start call's arguments, a second start request, the service dropped while its
// script still runs, and a child still running when the browser process's services end.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "engine/browser/browser_process.h"
#include "engine/browser/network_context.h"
#include "engine/browser/shutdown_notifier.h"
#include "engine/browser/utility_process_host.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "engine/common/utility_start_params.h"
#include "ipc/core/core.h"

namespace runtime {
namespace {

std::optional<engine::RendererGoneInfo> g_gone;
base::RepeatingClosure* g_quit_on_gone = nullptr;

void RecordGone(const engine::UtilityProcessInfo&, const engine::RendererGoneInfo& gone) {
  g_gone = gone;
  if (g_quit_on_gone) g_quit_on_gone->Run();
}

class UtilityScriptServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool core = ipc::core::InitializeIpcCore();
    ASSERT_TRUE(core);
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    engine::UtilityProcessHost::SetGoneHandler(&RecordGone);
  }
  void TearDown() override { engine::UtilityProcessHost::SetGoneHandler(nullptr); }

  base::FilePath Script(const std::string& name, const std::string& text) {
    base::FilePath path = temp_.GetPath().Append(name);
    EXPECT_TRUE(base::WriteFile(path, text));
    return path;
  }

  // A start call for `script` with `args`; `port` receives the browser's end of its port.
  engine::PayloadWriter StartCall(const base::FilePath& script, std::vector<std::string> args,
                                  engine::MessagePortEndpoint* port) {
    engine::UtilityStartParams params;
    params.script_path = script;
    params.script_args = std::move(args);
    auto [mine, theirs] = engine::MessagePortEndpoint::CreatePair();
    *port = std::move(mine);
    params.port = std::move(theirs);
    engine::PayloadWriter payload;
    engine::WriteUtilityStartParams(&params, &payload);
    return payload;
  }

  base::MessageLoop loop_;
  ipc::core::IpcSupport support_;
  base::ScopedTempDir temp_;
};

TEST_F(UtilityScriptServiceTest, SecondStartIsIgnoredAndDroppingTheServiceEndsTheChild) {
  const base::FilePath argv_file = temp_.GetPath().Append("argv.json");
  const base::FilePath first = Script("first.js", R"JS(
require('fs').writeFileSync(process.argv[1], JSON.stringify(process.argv));
require('brontile').openParentPort().postMessage('up');
setInterval(() => {}, 1000);
)JS");
  const base::FilePath second = Script("second.js", "require('fs').writeFileSync(process.argv[1], 'ran');\n");

  engine::UtilityProcessOptions options;
  options.executable = base::FilePath(BRONTILE_EXECUTABLE);
  options.service_name = engine::kUtilityScriptServiceName;
  std::unique_ptr<engine::UtilityProcessHost> host = engine::UtilityProcessHost::Launch(std::move(options));
  ASSERT_TRUE(host);

  engine::MessagePortEndpoint first_port;
  engine::ChannelRemote first_service = host->BindService(engine::kUtilityScriptServiceName);
  std::optional<std::string> first_reply;
  ASSERT_TRUE(first_service.Call(engine::kStartScriptMethod,
                                 StartCall(first, {argv_file.value(), "more"}, &first_port),
                                 base::BindOnce([](std::optional<std::string>* out, std::string reply) { *out = reply; },
                                                &first_reply)));
  // The first script is up once its port speaks.
  ASSERT_TRUE(engine::WaitForPipe(first_port.handle()));
  engine::TransferableValueMessage message;
  EXPECT_EQ(engine::ReadPortMessage(first_port.handle(), &message), engine::PortMessageRead::kMessage);

  // The executable's own path first, then the arguments given.
  std::string argv;
  ASSERT_TRUE(base::ReadFileToString(argv_file, &argv));
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath(BRONTILE_EXECUTABLE, resolved));
  EXPECT_EQ(argv, "[\"" + std::string(resolved) + "\",\"" + argv_file.value() + "\",\"more\"]");

  // A second start on the same process is dropped unanswered and runs nothing.
  const base::FilePath marker = temp_.GetPath().Append("second-ran");
  engine::MessagePortEndpoint second_port;
  engine::ChannelRemote second_service = host->BindService(engine::kUtilityScriptServiceName);
  std::optional<std::string> second_reply;
  {
    base::RunLoop run_loop;
    ASSERT_TRUE(second_service.Call(engine::kStartScriptMethod, StartCall(second, {marker.value()}, &second_port),
                                    base::BindOnce(
                                        [](std::optional<std::string>* out, base::RepeatingClosure quit,
                                           std::string reply) {
                                          *out = reply;
                                          quit.Run();
                                        },
                                        &second_reply, run_loop.QuitClosure())));
    run_loop.Run();
  }
  ASSERT_TRUE(second_reply.has_value());
  EXPECT_EQ(*second_reply, "");
  EXPECT_FALSE(first_reply.has_value());
  EXPECT_FALSE(base::PathExists(marker));

  // Dropping the first script's service stops its runtime, and the process ends by itself, cleanly.
  {
    base::RunLoop run_loop;
    base::RepeatingClosure quit = run_loop.QuitClosure();
    g_quit_on_gone = &quit;
    first_service.Reset();
    run_loop.Run();
    g_quit_on_gone = nullptr;
  }
  ASSERT_TRUE(g_gone.has_value());
  EXPECT_EQ(g_gone->exit_code, 0);
  EXPECT_EQ(g_gone->status, engine::kTerminationNormal);
  EXPECT_FALSE(host->is_running());
  EXPECT_FALSE(host->Terminate());
}

// The browser process as far as the utility hosts see it: its notice of the end of its services.
class EndingBrowserProcess : public engine::BrowserProcess {
 public:
  engine::PrefService* GetLocalStatePrefs() override { return nullptr; }
  base::RefPtr<engine::UrlLoaderFactory> GetSystemUrlLoaderFactory() override { return nullptr; }
  const std::string& GetAppLocale() override { return locale_; }
  engine::ShutdownNotifier* GetShutdownNotifier() override { return &notifier_; }

 private:
  std::string locale_;
  engine::ShutdownNotifier notifier_;
};

// A child whose script would run on is asked to end when the browser process's services end;
// one launched without a browser process is left running.
TEST_F(UtilityScriptServiceTest, ChildStillRunningEndsWithTheBrowserProcess) {
  const base::FilePath script = Script("forever.js", R"JS(
require('brontile').openParentPort().postMessage('up');
setInterval(() => {}, 1000);
)JS");
  const auto launch_running = [&](engine::MessagePortEndpoint* port, engine::ChannelRemote* service) {
    engine::UtilityProcessOptions options;
    options.executable = base::FilePath(BRONTILE_EXECUTABLE);
    options.service_name = engine::kUtilityScriptServiceName;
    std::unique_ptr<engine::UtilityProcessHost> host = engine::UtilityProcessHost::Launch(std::move(options));
    if (!host) return host;
    *service = host->BindService(engine::kUtilityScriptServiceName);
    service->Call(engine::kStartScriptMethod, StartCall(script, {}, port), base::BindOnce([](std::string) {}));
    EXPECT_TRUE(engine::WaitForPipe(port->handle()));
    return host;
  };

  engine::MessagePortEndpoint unowned_port;
  engine::ChannelRemote unowned_service;
  std::unique_ptr<engine::UtilityProcessHost> unowned = launch_running(&unowned_port, &unowned_service);
  ASSERT_TRUE(unowned);

  auto browser_process = std::make_unique<EndingBrowserProcess>();
  engine::MessagePortEndpoint port;
  engine::ChannelRemote service;
  std::unique_ptr<engine::UtilityProcessHost> host = launch_running(&port, &service);
  ASSERT_TRUE(host);
  EXPECT_EQ(browser_process->GetShutdownNotifier()->subscribed(), 1u);

  g_gone.reset();
  {
    base::RunLoop run_loop;
    base::RepeatingClosure quit = run_loop.QuitClosure();
    g_quit_on_gone = &quit;
    browser_process.reset();
    run_loop.Run();
    g_quit_on_gone = nullptr;
  }
  ASSERT_TRUE(g_gone.has_value());
  EXPECT_EQ(g_gone->status, engine::kTerminationKilled);
  EXPECT_FALSE(host->is_running());
  EXPECT_TRUE(unowned->is_running());
  EXPECT_TRUE(unowned->Terminate());
}

}  // namespace
}  // namespace runtime
