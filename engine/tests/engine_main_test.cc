#include "engine/engine_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "engine/process_types.h"

namespace engine {
namespace {

class RecordingDelegate : public EngineMainDelegate {
 public:
  EngineClientBase* CreateEngineClient() override { return Note("engine-client", &client_); }
  std::optional<int> OnEarlyStartup() override {
    Note("early");
    return early_exit;
  }
  BrowserClientBase* CreateBrowserHooksClient() override { return Note("browser", &browser_); }
  GpuClientBase* CreateGpuClient() override { return Note("gpu", &gpu_); }
  RendererClientBase* CreateRendererClient() override { return Note("renderer", &renderer_); }
  UtilityClientBase* CreateUtilityClient() override { return Note("utility", &utility_); }
  std::string_view GetBrowserSnapshotFileName() override {
    Note("snapshot");
    return {};
  }
  void OnBeforeSandbox() override { Note("before-sandbox"); }
  void OnSandboxReady(const std::string&) override { Note("sandbox-ready"); }
  bool WantsFeatureList(InvokedIn kind) override {
    Note(kind.index() == 0 ? "features:browser" : "features:child");
    return false;
  }
  bool WantsIpcSetup(InvokedIn) override { return false; }
  std::optional<int> OnBeforeBrowserMain() override {
    Note("before-browser-main");
    return std::nullopt;
  }
  std::variant<int, EngineMainParams> RunClaimedProcessType(const std::string& type, EngineMainParams params) override {
    Note("claim:" + type);
    if (type == "claimed") return 7;
    return params;
  }

  std::vector<std::string> calls;
  std::optional<int> early_exit;

 private:
  struct Renderer : RendererClientBase {
    bool IsSandboxed() const override { return false; }
  };
  template <typename T>
  T* Note(const std::string& call, T* object) {
    calls.push_back(call);
    return object;
  }
  void Note(const std::string& call) { calls.push_back(call); }

  EngineClientBase client_;
  BrowserClientBase browser_;
  GpuClientBase gpu_;
  Renderer renderer_;
  UtilityClientBase utility_;
};

class EngineMainTest : public ::testing::Test {
 protected:
  void UseCommandLine(std::vector<const char*> argv) {
    base::CommandLine::Reset();
    base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
  }
  void TearDown() override { base::CommandLine::Reset(); }
};

TEST_F(EngineMainTest, BrowserProcessRunsTheHooksInOrder) {
  UseCommandLine({"brontile"});
  RecordingDelegate delegate;
  RegisterProcessMainRoutine("", [](EngineMainParams) { return 4; });
  EXPECT_EQ(RunEngineMain(EngineMainParams(&delegate)), 4);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"engine-client", "early", "browser", "snapshot", "before-sandbox",
                                                      "sandbox-ready", "features:browser", "before-browser-main",
                                                      "claim:"}));
}

TEST_F(EngineMainTest, RoleClientsFollowTheTypeAndTheSwitches) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> clients;
  } cases[] = {
      {{"brontile", "--type=renderer"}, {"renderer"}},
      {{"brontile", "--type=utility"}, {"utility"}},
      {{"brontile", "--type=renderer", "--single-process"}, {"gpu", "renderer", "utility"}},
      {{"brontile", "--gpu-in-process"}, {"browser", "gpu"}},
  };
  RegisterProcessMainRoutine("renderer", [](EngineMainParams) { return 0; });
  RegisterProcessMainRoutine("utility", [](EngineMainParams) { return 0; });
  RegisterProcessMainRoutine("", [](EngineMainParams) { return 0; });
  for (const Case& c : cases) {
    UseCommandLine(c.argv);
    RecordingDelegate delegate;
    RunEngineMain(EngineMainParams(&delegate));
    std::vector<std::string> clients;
    for (const std::string& call : delegate.calls)
      if (call == "browser" || call == "gpu" || call == "renderer" || call == "utility") clients.push_back(call);
    EXPECT_EQ(clients, c.clients) << c.argv.back();
  }
}

TEST_F(EngineMainTest, EarlyExitCodeAndClaimedTypes) {
  UseCommandLine({"brontile", "--type=claimed"});
  RecordingDelegate claimed;
  EXPECT_EQ(RunEngineMain(EngineMainParams(&claimed)), 7);

  UseCommandLine({"brontile"});
  RecordingDelegate early;
  early.early_exit = 5;
  EXPECT_EQ(RunEngineMain(EngineMainParams(&early)), 5);
  EXPECT_EQ(early.calls, (std::vector<std::string>{"engine-client", "early"}));
}

TEST_F(EngineMainTest, UnclaimedUnknownTypeEndsTheProcess) {
  UseCommandLine({"brontile", "--type=nonesuch"});
  RecordingDelegate delegate;
  EXPECT_DEATH(RunEngineMain(EngineMainParams(&delegate)), "nonesuch");
}

TEST_F(EngineMainTest, TypeWithoutARoutineFails) {
  UseCommandLine({"brontile", "--type=gpu-process"});
  RecordingDelegate delegate;
  EXPECT_EQ(RunEngineMain(EngineMainParams(&delegate)), 1);
}

}  // namespace
}  // namespace engine
