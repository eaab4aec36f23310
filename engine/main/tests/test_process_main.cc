// A process that enters the engine's main routine with a delegate that reports, one line each on
// standard output, the clients it creates, the main routine that runs and the exit hook.
//   --basic-exit=N     basic start-up answers exit code N
//   --browser-result=N the browser's main loop ends with result code N
//   --minimal-browser  the browser path stops after its set-up
//   --report-hooks     every start-up hook reports its call as well
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/task/message_loop.h"
#include "engine/main/browser_main_loop.h"
#include "engine/main/engine_main.h"

namespace {

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class Stages : public engine::BrowserStages {
 public:
  int EarlySetup() override {
    Report("browser-main");
    return 0;
  }
  void HandOverMainLoop(base::RunLoop& run_loop) override {
    const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
    if (command_line.HasSwitch("browser-result"))
      engine::BrowserMainLoop::Get()->SetResultCode(
          std::atoi(command_line.GetSwitchValue("browser-result").c_str()));
    base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(), run_loop.QuitClosure());
  }
  void TearDownAfterMainLoop() override { Report("browser-teardown"); }
};

class Browser : public engine::BrowserClient {
 public:
  std::unique_ptr<engine::BrowserStages> CreateBrowserMainStages() override {
    return std::make_unique<Stages>();
  }
};
class Gpu : public engine::GpuClient {
 public:
  int GpuProcessStarted() override {
    Report("gpu-main");
    return 0;
  }
};
class Renderer : public engine::RendererClient {
 public:
  int RenderProcessStarted() override {
    Report("renderer-main");
    return 0;
  }
};
class Utility : public engine::UtilityClient {
 public:
  int UtilityProcessStarted() override {
    Report("utility-main");
    return 0;
  }
};

class Delegate : public engine::StartupDelegate {
 public:
  engine::EngineClientBase* CreateEngineClient() override {
    Report("engine-client");
    engine_client_ = std::make_unique<engine::EngineClientBase>();
    return engine_client_.get();
  }
  void RunBasicStartup(std::optional<int32_t>* exit_code) override {
    Hook("basic");
    const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
    if (command_line.HasSwitch("basic-exit"))
      *exit_code = std::atoi(command_line.GetSwitchValue("basic-exit").c_str());
  }
  void RunPreSandboxStartup() override { Hook("pre-sandbox"); }
  void OnSandboxReady(const std::string&) override { Hook("sandbox-ready"); }
  bool WantsFeatureSetup(engine::Invocation invocation) override {
    Hook(std::string("features:") + Where(invocation));
    return engine::StartupDelegate::WantsFeatureSetup(invocation);
  }
  bool WantsIpcCoreInit(engine::Invocation invocation) override {
    Hook(std::string("ipc:") + Where(invocation));
    return engine::StartupDelegate::WantsIpcCoreInit(invocation);
  }
  void RunPreBrowserMain(std::optional<int32_t>*) override { Hook("pre-browser-main"); }
  void RunPostEarlyInit(std::optional<int32_t>*, engine::Invocation invocation) override {
    Hook(std::string("post-early-init:") + Where(invocation));
  }
  void OnProcessExiting(const std::string& type) override { Report("exiting:" + type); }
  std::string_view GetEngineDataName() override {
    Report("engine-data");
    return {};
  }
  engine::ClaimResult RunClaimedProcessType(const std::string& type,
                                            engine::ProcessMainParams params) override {
    Hook("claim:" + type);
    if (type == "relauncher") {
      Report("relauncher-main");
      return engine::ClaimResult(std::in_place_index<0>, 23);
    }
    return engine::ClaimResult(std::in_place_index<1>, std::move(params));
  }
  engine::BrowserClient* CreateBrowserClient() override {
    Report("browser-client");
    browser_ = std::make_unique<Browser>();
    return browser_.get();
  }
  engine::GpuClient* CreateGpuClient() override {
    Report("gpu-client");
    gpu_ = std::make_unique<Gpu>();
    return gpu_.get();
  }
  engine::RendererClient* CreateRendererClient() override {
    Report("renderer-client");
    renderer_ = std::make_unique<Renderer>();
    return renderer_.get();
  }
  engine::UtilityClient* CreateUtilityClient() override {
    Report("utility-client");
    utility_ = std::make_unique<Utility>();
    return utility_.get();
  }

 private:
  static void Hook(const std::string& line) {
    if (base::CommandLine::ForCurrentProcess()->HasSwitch("report-hooks")) Report(line);
  }
  static const char* Where(engine::Invocation invocation) {
    return invocation.index == 0 ? "browser" : "child";
  }

  std::unique_ptr<engine::EngineClientBase> engine_client_;
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<Gpu> gpu_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Utility> utility_;
};

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  Delegate delegate;
  engine::EngineMainParams params(&delegate);
  params.minimal_browser = base::CommandLine::ForCurrentProcess()->HasSwitch("minimal-browser");
  int code = engine::RunEngineMain(std::move(params));
  engine::SetEngineClient(nullptr);
  return code;
}
