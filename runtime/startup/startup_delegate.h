// The framework's delegate of the engine's main routine: creates the framework's clients, sets
// the process up in the engine's hooks and claims the "relauncher" process type.
#ifndef BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_
#define BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine_main.h"
#include "runtime/startup/engine_client.h"

namespace base {
class CommandLine;
}

namespace runtime {

inline constexpr char kRelauncherProcessType[] = "relauncher";
inline constexpr char kUserDataDirSwitch[] = "user-data-path";
inline constexpr char kEnableSandboxSwitch[] = "enable-sandbox";
inline constexpr char kNoSandboxSwitch[] = "disable-sandbox";
// Appended to the browser's own command line before the sandbox is set up.
inline constexpr char kBrowserProcessMarkerSwitch[] = "brontile-browser";
// Environment variables of early start-up.
inline constexpr char kStackDumpingEnvVar[] = "BRONTILE_ENABLE_STACK_DUMPING";
inline constexpr char kNoSandboxEnvVar[] = "BRONTILE_DISABLE_SANDBOX";
inline constexpr char kBrowserSnapshotFileName[] = "browser_engine_startup_data.bin";
inline constexpr char kResourcePackFileName[] = "resources.pak";

// The relauncher's main routine; its exit code.
int RunRelauncherMain(engine::EngineMainParams params);

// True with the enable-sandbox switch; otherwise true unless the no-sandbox switch is there.
bool IsSandboxEnabled(const base::CommandLine& command_line);

// Initialises the shared resource bundle for the locale and adds the framework's pack from the
// executable's directory; the locale loaded.
std::string LoadResourceBundle(const std::string& locale);

class FullRendererClient : public engine::RendererClientBase {
 public:
  bool IsSandboxed() const override { return false; }
};
class SandboxedRendererClient : public engine::RendererClientBase {
 public:
  bool IsSandboxed() const override { return true; }
};
class UtilityClient : public engine::UtilityClientBase {};
class GpuClient : public engine::GpuClientBase {};
class BrowserHooksClient : public engine::BrowserClientBase {};

class StartupDelegate : public engine::EngineMainDelegate {
 public:
  StartupDelegate();
  ~StartupDelegate() override;

  engine::EngineClientBase* CreateEngineClient() override;
  std::optional<int> OnEarlyStartup() override;
  engine::BrowserClientBase* CreateBrowserHooksClient() override;
  engine::GpuClientBase* CreateGpuClient() override;
  engine::RendererClientBase* CreateRendererClient() override;
  engine::UtilityClientBase* CreateUtilityClient() override;
  std::string_view GetBrowserSnapshotFileName() override;
  void OnBeforeSandbox() override;
  void OnSandboxReady(const std::string& process_type) override;
  bool WantsFeatureList(engine::InvokedIn kind) override { return kind.index() == 1; }
  bool WantsIpcSetup(engine::InvokedIn kind) override { return kind.index() == 1; }
  std::optional<int> OnBeforeBrowserMain() override;
  std::variant<int, engine::EngineMainParams> RunClaimedProcessType(const std::string& process_type,
                                                                    engine::EngineMainParams params) override;

  engine::BrowserClientBase* browser_client() const { return browser_client_.get(); }
  EngineClient* engine_client() const { return engine_client_.get(); }
  engine::GpuClientBase* gpu_client() const { return gpu_client_.get(); }
  engine::RendererClientBase* renderer_client() const { return renderer_client_.get(); }
  engine::UtilityClientBase* utility_client() const { return utility_client_.get(); }

 private:
  struct StartupObject {};
  // Destroyed in reverse order: the start-up object first, the browser client last.
  std::unique_ptr<engine::BrowserClientBase> browser_client_;
  std::unique_ptr<EngineClient> engine_client_;
  std::unique_ptr<engine::GpuClientBase> gpu_client_;
  std::unique_ptr<engine::RendererClientBase> renderer_client_;
  std::unique_ptr<engine::UtilityClientBase> utility_client_;
  std::unique_ptr<StartupObject> startup_object_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_
