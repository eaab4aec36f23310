// The framework's delegate of the engine's main routine: creates the framework's clients, sets
// the process up in the engine's hooks and claims the "relauncher" process type.
#ifndef BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_
#define BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/main/engine_main.h"
#include "runtime/utility/utility_client.h"
#include "runtime/browser/resource_loading.h"
#include "runtime/renderer/renderer_client.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/sandboxed_renderer_client.h"
#include "runtime/startup/engine_client.h"
#include "runtime/startup/gpu_process_hooks.h"

#include "runtime/common/renderer_switches.h"
#include "runtime/browser/browser_hooks.h"

#include "runtime/common/child_process_switches.h"  // kUserDataDirSwitch

namespace base {
class CommandLine;
}

namespace runtime {

inline constexpr char kRelauncherProcessType[] = "relauncher";
// Appended to the browser's own command line before the sandbox is set up.
inline constexpr char kBrowserProcessMarkerSwitch[] = "brontile-browser";
// Environment variables of early start-up.
inline constexpr char kStackDumpingEnvVar[] = "BRONTILE_ENABLE_STACK_DUMPING";
inline constexpr char kNoSandboxEnvVar[] = "BRONTILE_DISABLE_SANDBOX";
inline constexpr char kBrowserSnapshotFileName[] = "browser_engine_startup_data.bin";

// Installs the fatal-signal handler, which hands a crash to the connected crash handler (and writes
// the stack too when the stack-dumping variable asked for it). For a process that connected to a
// crash handler after start-up.
void EnableCrashHandlerHandoff();

// The relauncher's main routine; its exit code.
int RunRelauncherMain(engine::ProcessMainParams params);

// True with the enable-sandbox switch; otherwise true unless the no-sandbox switch is there.
bool IsSandboxEnabled(const base::CommandLine& command_line);

// Initialises the shared resource bundle for the locale and adds the framework's pack from the
// executable's directory; the locale loaded.
inline std::string LoadResourceBundle(const std::string& locale) { return LoadResourceBundleForLocale(locale); }

using GpuClient = GpuProcessHooks;

class StartupDelegate : public engine::StartupDelegate {
 public:
  StartupDelegate();
  ~StartupDelegate() override;

  engine::EngineClientBase* CreateEngineClient() override;
  void RunBasicStartup(std::optional<int32_t>* exit_code) override;
  engine::BrowserClient* CreateBrowserClient() override;
  engine::GpuClient* CreateGpuClient() override;
  engine::RendererClient* CreateRendererClient() override;
  engine::UtilityClient* CreateUtilityClient() override;
  std::string_view GetEngineDataName() override;
  void RunPreSandboxStartup() override;
  void OnSandboxReady(const std::string& process_type) override;
  // Children only: the browser sets both up itself in RunPreBrowserMain.
  bool WantsFeatureSetup(engine::Invocation invocation) override { return invocation.index == 1; }
  bool WantsIpcCoreInit(engine::Invocation invocation) override { return invocation.index == 1; }
  void RunPreBrowserMain(std::optional<int32_t>* exit_code) override;
  engine::ClaimResult RunClaimedProcessType(const std::string& process_type,
                                            engine::ProcessMainParams params) override;

  engine::BrowserClient* browser_client() const { return browser_client_.get(); }
  EngineClient* engine_client() const { return engine_client_.get(); }
  engine::GpuClient* gpu_client() const { return gpu_client_.get(); }
  engine::RendererClient* renderer_client() const { return renderer_client_.get(); }
  engine::UtilityClient* utility_client() const { return utility_client_.get(); }

 private:
  struct StartupObject {};
  // Destroyed in reverse order: the start-up object first, the browser client last.
  std::unique_ptr<BrowserHooks> browser_client_;
  std::unique_ptr<EngineClient> engine_client_;
  std::unique_ptr<engine::GpuClient> gpu_client_;
  std::unique_ptr<engine::RendererClient> renderer_client_;
  std::unique_ptr<engine::UtilityClient> utility_client_;
  std::unique_ptr<StartupObject> startup_object_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_STARTUP_DELEGATE_H_
