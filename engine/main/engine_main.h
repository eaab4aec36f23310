// The engine's main routine: every process that is neither a script runtime nor a crash handler
// enters the engine through RunEngineMain. The runner sets the process up through the embedder's
// start-up delegate in a fixed order, installs the clients of the process's role, runs the main
// routine of the process type (the browser main when the type switch is absent, otherwise a child
// main, which the delegate may claim first) and shuts down.
//
// Exit codes: an initialise step answers -1 to go on; any value of 0 or more ends the process with
// that value.
#ifndef BRONTILE_ENGINE_MAIN_ENGINE_MAIN_H_
#define BRONTILE_ENGINE_MAIN_ENGINE_MAIN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/command_line.h"
#include "base/functional/callback.h"
#include "engine/main/engine_client.h"

namespace engine {

class StartupDelegate;

struct SandboxInfo {
  void* broker_services = nullptr;
  void* target_services = nullptr;
};

// Built by the process entry and moved into the runner; moving clears the source.
struct EngineMainParams {
  EngineMainParams() = default;
  explicit EngineMainParams(StartupDelegate* delegate) : delegate(delegate) {}
  EngineMainParams(EngineMainParams&& other) noexcept { *this = std::move(other); }
  EngineMainParams& operator=(EngineMainParams&& other) noexcept;
  EngineMainParams(const EngineMainParams&) = delete;
  EngineMainParams& operator=(const EngineMainParams&) = delete;
  ~EngineMainParams();

  StartupDelegate* delegate = nullptr;
  uint64_t instance = 0;
  SandboxInfo* sandbox_info = nullptr;
  base::OnceClosure first_callback;
  base::OnceClosure second_callback;
  // The browser path stops after its set-up and answers -1.
  bool minimal_browser = false;
};

// What a process's main routine is handed.
struct ProcessMainParams {
  explicit ProcessMainParams(const base::CommandLine& command_line) : command_line(command_line) {}
  ProcessMainParams(ProcessMainParams&&) noexcept = default;
  ProcessMainParams& operator=(ProcessMainParams&&) noexcept = default;

  base::CommandLine command_line;
  SandboxInfo* sandbox_info = nullptr;
  bool hand_on = false;
  base::OnceClosure first_callback;
  base::OnceClosure second_callback;
  // Filled on the browser path from the IPC support.
  std::unique_ptr<std::string> startup_data;
};

// Where a hook is asked: index 0 in the browser (flag: the parameters carry a first callback),
// index 1 in a child (flag false).
struct Invocation {
  bool flag = false;
  uint64_t index = 0;
};

// Alternative 0: the exit code of a process type the delegate ran itself; alternative 1: the
// parameters back, for the engine's own main routine.
using ClaimResult = std::variant<int32_t, ProcessMainParams>;

// The embedder. Every decision that is the framework's own is made in these hooks; the runner
// fixes their order and what each result does.
class StartupDelegate {
 public:
  virtual ~StartupDelegate() = default;

  virtual EngineClientBase* CreateEngineClient() = 0;
  virtual void RunBasicStartup(std::optional<int32_t>* exit_code) {}
  virtual void RunPreSandboxStartup() {}
  virtual void OnSandboxReady(const std::string& process_type) {}
  virtual void RunPreBrowserMain(std::optional<int32_t>* exit_code) {}
  virtual void RunPostEarlyInit(std::optional<int32_t>* exit_code, Invocation invocation) {}
  virtual void OnProcessExiting(const std::string& process_type) {}
  virtual bool WantsFeatureSetup(Invocation invocation) { return invocation.index == 1; }
  virtual bool WantsIpcCoreInit(Invocation invocation) { return invocation.index == 1; }
  virtual ClaimResult RunClaimedProcessType(const std::string& process_type, ProcessMainParams params) {
    return ClaimResult(std::in_place_index<1>, std::move(params));
  }
  virtual std::string_view GetEngineDataName() { return {}; }
  // The result returned when process-wide data or the sandbox cannot be set up.
  virtual int32_t OnFatalInitialization() { return 1; }
  // Whether the process installs a console control handler (no effect on Linux).
  virtual bool WantsControlHandler() { return false; }

  // The role clients; the delegate owns what it returns (a second call replaces and frees the
  // first).
  virtual BrowserClient* CreateBrowserClient() { return nullptr; }
  virtual GpuClient* CreateGpuClient() { return nullptr; }
  virtual RendererClient* CreateRendererClient() { return nullptr; }
  virtual UtilityClient* CreateUtilityClient() { return nullptr; }
};

// The value of the process-type switch ("" in the browser).
std::string GetProcessType(const base::CommandLine& command_line);

class EngineMainRunner {
 public:
  EngineMainRunner();
  EngineMainRunner(const EngineMainRunner&) = delete;
  EngineMainRunner& operator=(const EngineMainRunner&) = delete;
  // Shuts down first when initialised and not yet shut down.
  ~EngineMainRunner();

  int Initialize(EngineMainParams params);
  int Run();
  void Shutdown();

  // Stores the parameters of a second entry into the main routine of this process.
  void Reinitialize(EngineMainParams params);

  bool initialized() const { return initialized_; }
  bool is_shutdown() const { return shut_down_; }

 private:
  friend int RunBrowserMain(EngineMainRunner* runner, ProcessMainParams params, bool minimal_browser);
  class ExitRegistry;
  struct IpcSupport {};
  struct BrowserService {};

  bool browser_main_started_ = false;
  std::unique_ptr<BrowserService> browser_service_;
  std::unique_ptr<IpcSupport> ipc_support_;
  bool initialized_ = false;
  bool shut_down_ = false;
  bool hand_on_ = false;
  StartupDelegate* delegate_ = nullptr;
  std::unique_ptr<ExitRegistry> exit_registry_;
  std::optional<EngineMainParams> stored_params_;
};

// Destroys a present value, moves the new one in.
void EmplaceEngineMainParams(std::optional<EngineMainParams>* slot, EngineMainParams params);

// The render thread's main routine, which the renderer library provides (it alone links the script
// engine): once set, the renderer main routine runs it after the client's start hook.
using RenderThreadEntry = int (*)(const ProcessMainParams& params);
void SetRenderThreadEntry(RenderThreadEntry entry);

int RunEngineMain(EngineMainParams params);
int RunEngineProcess(EngineMainParams params, EngineMainRunner* runner);
void InstallRoleClients(const std::string& process_type, StartupDelegate* delegate);
int RunBrowserMain(EngineMainRunner* runner, ProcessMainParams params, bool minimal_browser);
int RunBrowserProcessMain(ProcessMainParams params, StartupDelegate* delegate);
int RunChildProcessMain(const std::string& process_type, ProcessMainParams params,
                        StartupDelegate* delegate);

// Engine settings the main routine reads from its switches (absent when the switch is absent or
// its value does not parse).
std::optional<int> GetNumericEngineSetting();
std::optional<float> GetDecimalEngineSetting();
// The process type the runner recorded ("" in the browser) and whether the child set-up ran.
const std::string& GetRecordedProcessType();
// The data name the script engine was told to load ("" for its default), once loaded.
const std::optional<std::string>& GetLoadedEngineDataName();

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_ENGINE_MAIN_H_
