/*
 * Takes a process of the engine from its start-up parameters to its exit code. RunEngineMain makes
 * a runner, and RunEngineProcess initializes it on the process's first call or hands it new
 * parameters on later ones, then runs it and shuts it down. Run takes the browser path for an
 * empty process type and otherwise looks up the child role's main routine by name; on both paths
 * the delegate may claim the process first. A negative result of Initialize means go on, while
 * zero or more is the exit code. The engine client, recorded process type and settings are globals
 * that outlive a runner.
 */
#include "engine/main/engine_main.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "engine/common/binding_tracing.h"
#include "engine/main/browser_main_loop.h"
#include "ipc/core/core.h"
#include "engine/main/process_types.h"
#include "engine/main/startup_tracing.h"
#include "engine/main/tracing_controller.h"
#include "engine/main/utility_main.h"
#include "render_common/policy/trial_validation.h"
#include "render_common/startup/scheme_registration.h"
#include "tracing/client/trace_event.h"

namespace engine {
namespace {

EngineClientBase* g_engine_client = nullptr;
// Set by the first RunEngineProcess call and never cleared, so a later call takes the Reinitialize
// path even with a new runner.
bool g_process_set_up = false;
std::optional<int> g_numeric_setting;
std::optional<float> g_decimal_setting;
std::string g_recorded_process_type;
std::optional<std::string> g_engine_data_name;
RenderThreadEntry g_render_thread_entry = nullptr;

const base::CommandLine& CurrentCommandLine() { return *base::CommandLine::ForCurrentProcess(); }

std::string CurrentProcessType() { return GetProcessType(CurrentCommandLine()); }

// The child roles' main routines: each runs with a message loop of its own and gives the role's
// client its start hook.
int RunGpuMain(ProcessMainParams params) {
  // Declared first so that the loop is there for the start hook and outlives the tasks the hook
  // posts, which RunUntilIdle drains before the code is returned.
  base::MessageLoop loop;
  ConnectTraceProducerToBrowser(params.command_line);
  GpuClient* client = GetEngineClient() ? GetEngineClient()->gpu : nullptr;
  int code = client ? client->GpuProcessStarted() : 0;
  base::RunLoop().RunUntilIdle();
  return code;
}
int RunRendererMain(ProcessMainParams params) {
  base::MessageLoop loop;
  RendererClient* client = GetEngineClient() ? GetEngineClient()->renderer : nullptr;
  int code = client ? client->RenderProcessStarted() : 0;
  base::RunLoop().RunUntilIdle();
  // The render thread entry runs only when the start hook answered 0 and SetRenderThreadEntry
  // installed one; otherwise the hook's code is the result.
  if (code == 0 && g_render_thread_entry) code = g_render_thread_entry(params);
  return code;
}
int RunUtilityMain(ProcessMainParams params) {
  base::MessageLoop loop;
  UtilityClient* client = GetEngineClient() ? GetEngineClient()->utility : nullptr;
  int code = client ? client->UtilityProcessStarted() : 0;
  base::RunLoop().RunUntilIdle();
  // A non-zero code from the start hook, 3 for instance, is returned as it is and the utility main
  // never starts.
  if (code == 0) code = UtilityProcessMain(params);
  return code;
}
// Plugin processes host no plugin of their own on Linux.
int RunPluginMain(ProcessMainParams params) { return 0; }

struct ChildMainEntry {
  const char* type;
  int (*main)(ProcessMainParams);
};
// Matched by exact name in RunChildProcessMain; a type without a row here can still be claimed by
// the delegate.
constexpr ChildMainEntry kChildMains[] = {
    {kPluginProcessType, RunPluginMain},
    {kUtilityProcessType, RunUtilityMain},
    {kRendererProcessType, RunRendererMain},
    {kGpuProcessType, RunGpuMain},
};

// Reads one setting per call: RunEngineProcess asks for the numeric one before Initialize, and
// Initialize asks for the decimal one. A value that is not accepted leaves the setting as it was,
// without an error.
void ReadEngineSettings(const base::CommandLine& command_line, bool decimal) {
  const char* name = decimal ? kDecimalSettingSwitch : kNumericSettingSwitch;
  if (!command_line.HasSwitch(name)) return;
  std::string text = command_line.GetSwitchValue(name);
  // An empty text would otherwise count as 0: the parser would stop at once on the terminating
  // null, which the checks below take as a full parse.
  if (text.empty()) return;
  char* end = nullptr;
  if (decimal) {
    double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2.5" is stored as 2.5f, while "2.5x" stops at the x and
    // stores nothing.
    if (end && *end == '\0') g_decimal_setting = static_cast<float>(value);
  } else {
    long value = std::strtol(text.c_str(), &end, 10);
    // The range is checked on the long before it is narrowed, so "3000000000" is dropped instead
    // of wrapping to a negative int.
    if (end && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX)
      g_numeric_setting = static_cast<int>(value);
  }
}

}  // namespace

// Closures registered to run when the process's engine shuts down, newest first.
class EngineMainRunner::ExitRegistry {
 public:
  ~ExitRegistry() {
    while (!closures_.empty()) {
      // The closure leaves the vector before it runs, so the vector may change meanwhile; one
      // appended during the run would be the next to go. With A then B registered, B runs before
      // A.
      base::OnceClosure closure = std::move(closures_.back());
      closures_.pop_back();
      std::move(closure).Run();
    }
  }
  std::vector<base::OnceClosure> closures_;
};

EngineClientBase* GetEngineClient() { return g_engine_client; }
void SetRenderThreadEntry(RenderThreadEntry entry) { g_render_thread_entry = entry; }
void SetEngineClient(EngineClientBase* client) { g_engine_client = client; }

std::optional<int> GetNumericEngineSetting() { return g_numeric_setting; }
std::optional<float> GetDecimalEngineSetting() { return g_decimal_setting; }
const std::string& GetRecordedProcessType() { return g_recorded_process_type; }
const std::optional<std::string>& GetLoadedEngineDataName() { return g_engine_data_name; }

std::string GetProcessType(const base::CommandLine& command_line) {
  return command_line.GetSwitchValue(kProcessTypeSwitch);
}

EngineMainParams& EngineMainParams::operator=(EngineMainParams&& other) noexcept {
  // Without this check a self-move would clear the object's own delegate, instance and
  // sandbox_info in the lines that reset the source.
  if (this == &other) return *this;
  delegate = other.delegate;
  instance = other.instance;
  sandbox_info = other.sandbox_info;
  first_callback = std::move(other.first_callback);
  second_callback = std::move(other.second_callback);
  minimal_browser = other.minimal_browser;
  other.delegate = nullptr;
  other.instance = 0;
  other.sandbox_info = nullptr;
  other.minimal_browser = false;
  return *this;
}

EngineMainParams::~EngineMainParams() {
  // Dropping the callbacks by hand fixes their order, first before second, whatever order the
  // members are declared in.
  first_callback = base::OnceClosure();
  second_callback = base::OnceClosure();
  sandbox_info = nullptr;
  delegate = nullptr;
}

// `params` is taken by value, so it stays intact while the old content of the slot is destroyed
// ahead of the new.
void EmplaceEngineMainParams(std::optional<EngineMainParams>* slot, EngineMainParams params) {
  slot->reset();
  slot->emplace(std::move(params));
}

EngineMainRunner::EngineMainRunner() = default;

EngineMainRunner::~EngineMainRunner() {
  // Covers a runner whose Initialize answered an exit code: RunEngineProcess returns then without
  // calling Shutdown, and the delegate still has to hear that the process exits.
  if (initialized_ && !shut_down_) Shutdown();
  stored_params_.reset();
  exit_registry_.reset();
  delegate_ = nullptr;
  ipc_support_.reset();
  // Released only here, after the IPC support; Shutdown leaves it alone.
  browser_service_.reset();
}

void EngineMainRunner::Reinitialize(EngineMainParams params) {
  // A null delegate in the new parameters keeps the one the runner already has.
  if (params.delegate) delegate_ = params.delegate;
  EmplaceEngineMainParams(&stored_params_, std::move(params));
}

int EngineMainRunner::Initialize(EngineMainParams params) {
  delegate_ = params.delegate;
  // The runner keeps the delegate in delegate_, so the stored parameters carry none.
  params.delegate = nullptr;
  CHECK(delegate_) << "the engine main routine needs a start-up delegate";
  EmplaceEngineMainParams(&stored_params_, std::move(params));
  // Set ahead of the early return below, so that the destructor shuts the runner down on that path
  // too.
  initialized_ = true;

  // Only a run without a first callback gets a registry of exit closures.
  if (stored_params_->first_callback.is_null()) exit_registry_ = std::make_unique<ExitRegistry>();

  // A client installed earlier is kept, and the delegate is then not asked for one.
  if (!GetEngineClient()) SetEngineClient(delegate_->CreateEngineClient());
  // Once per process: the trial policy comes from whichever client is installed when a token is
  // checked; the schemes from the client installed now.
  render_common::SetTrialPolicyGetter([]() -> const render_common::TrialPolicy* {
    EngineClientBase* client = GetEngineClient();
    return client ? client->GetTrialPolicy() : nullptr;
  });
  render_common::RegisterEngineSchemes(/*lock_registries=*/false, [](render_common::SchemeRegistrationLists* lists) {
    if (EngineClientBase* client = GetEngineClient()) client->AddEngineSchemes(lists);
  });

  std::optional<int32_t> basic_exit;
  delegate_->RunBasicStartup(&basic_exit);
  if (basic_exit) return *basic_exit;

  const base::CommandLine& command_line = CurrentCommandLine();
  std::string type = GetProcessType(command_line);
  g_recorded_process_type = type;
  ReadEngineSettings(command_line, /*decimal=*/true);

  InstallRoleClients(type, delegate_);
  // A child records from here on when its browser records: its first steps are in the trace.
  tracing::SetTrackEventProcessName(TraceProcessNameOf(type));
  if (!type.empty()) StartTraceProducerFromCommandLine(command_line);
  TRACE_EVENT0(kStartupTraceCategory, "EngineMainRunner::Initialize");

  if (type != kGpuProcessType) {
    std::string_view name = delegate_->GetEngineDataName();
    // Copied into a string, so the global does not depend on how long the delegate keeps the
    // characters behind the view.
    g_engine_data_name = std::string(name);
  }

  delegate_->RunPreSandboxStartup();

  // Linux runs without the platform sandbox: setting it up cannot fail.
  CHECK(stored_params_.has_value()) << "engine main parameters missing at sandbox set-up";
  delegate_->OnSandboxReady(type);
  return -1;
}

// Needs an engine client in place, and touches only the pointers whose role applies. An empty type
// with the in-process GPU switch gets browser and GPU clients; a renderer type with the all-roles
// switch gets GPU, renderer and utility clients but no browser client.
void InstallRoleClients(const std::string& type, StartupDelegate* delegate) {
  EngineClientBase* client = GetEngineClient();
  CHECK(client) << "no engine client to install role clients on";
  const base::CommandLine& command_line = CurrentCommandLine();
  bool all_roles = command_line.HasSwitch(kAllRolesSwitch);
  if (type.empty()) client->browser = delegate->CreateBrowserClient();
  if (type == kGpuProcessType || all_roles ||
      (type.empty() && command_line.HasSwitch(kInProcessGpuSwitch)))
    client->gpu = delegate->CreateGpuClient();
  if (type == kRendererProcessType || all_roles) client->renderer = delegate->CreateRendererClient();
  if (type == kUtilityProcessType || all_roles) client->utility = delegate->CreateUtilityClient();
}

int EngineMainRunner::Run() {
  const base::CommandLine& command_line = CurrentCommandLine();
  std::string type = GetProcessType(command_line);
  // The browser does its matching set-up in RunBrowserMain; the reserved type skips this block but
  // still goes through RunChildProcessMain.
  if (!type.empty() && type != kReservedProcessType) {
    Invocation child{false, 1};
    if (delegate_->WantsFeatureSetup(child) && !base::FeatureList::GetInstance())
      base::FeatureList::InitializeInstanceFromCurrentCommandLine();
    if (delegate_->WantsIpcCoreInit(child)) ipc::core::InitializeIpcCore();
    std::optional<int32_t> unused;
    delegate_->RunPostEarlyInit(&unused, child);
    g_recorded_process_type = type;
  }

  CHECK(stored_params_.has_value()) << "engine main parameters missing at run";
  ProcessMainParams main_params(command_line);
  // Everything needed later is taken out of the stored parameters before they are reset. They
  // serve one run: another Run without Reinitialize stops at the check above.
  main_params.first_callback = std::move(stored_params_->first_callback);
  main_params.second_callback = std::move(stored_params_->second_callback);
  main_params.hand_on = hand_on_;
  main_params.sandbox_info = stored_params_->sandbox_info;
  bool minimal_browser = stored_params_->minimal_browser;
  stored_params_.reset();

  if (type.empty()) return RunBrowserMain(this, std::move(main_params), minimal_browser);
  return RunChildProcessMain(type, std::move(main_params), delegate_);
}

int RunBrowserMain(EngineMainRunner* runner, ProcessMainParams params, bool minimal_browser) {
  TRACE_EVENT_INSTANT0(kStartupTraceCategory, "RunBrowserMain");
  if (runner->browser_main_started_) return -1;
  StartupDelegate* delegate = runner->delegate_;
  // The set-up is skipped once ipc_support_ exists. It is assigned last, so a code from either
  // delegate hook leaves it null and the browser main unstarted.
  if (!runner->ipc_support_) {
    Invocation browser{!params.first_callback.is_null(), 0};
    if (delegate->WantsFeatureSetup(browser) && !base::FeatureList::GetInstance())
      base::FeatureList::InitializeInstanceFromCurrentCommandLine();
    if (delegate->WantsIpcCoreInit(browser)) ipc::core::InitializeIpcCore();
    std::optional<int32_t> code;
    delegate->RunPreBrowserMain(&code);
    if (code) return *code;
    delegate->RunPostEarlyInit(&code, browser);
    if (code) return *code;
    runner->browser_service_ = std::make_unique<EngineMainRunner::BrowserService>();
    runner->ipc_support_ = std::make_unique<EngineMainRunner::IpcSupport>();
  }
  g_recorded_process_type.clear();
  // A minimal browser stops after the set-up, with browser_main_started_ still false.
  if (minimal_browser) return -1;
  runner->browser_main_started_ = true;
  params.startup_data = std::make_unique<std::string>();
  return RunBrowserProcessMain(std::move(params), delegate);
}

int RunBrowserProcessMain(ProcessMainParams params, StartupDelegate* delegate) {
  // The delegate either answers an exit code (index 0) or gives the parameters back (index 1) for
  // the engine's own main; any other state of the variant aborts.
  ClaimResult claimed = delegate->RunClaimedProcessType(std::string(), std::move(params));
  if (claimed.index() == 0) return std::get<0>(claimed);
  if (claimed.index() != 1) std::abort();
  return RunEngineBrowserMain(std::get<1>(std::move(claimed)));
}

int RunChildProcessMain(const std::string& type, ProcessMainParams params,
                        StartupDelegate* delegate) {
  for (const ChildMainEntry& entry : kChildMains) {
    if (type != entry.type) continue;
    // Moving the parameters inside the loop is sound because a matching row never leads to another
    // iteration: each way on from here returns or aborts.
    ClaimResult claimed = delegate->RunClaimedProcessType(type, std::move(params));
    if (claimed.index() == 0) return std::get<0>(claimed);
    if (claimed.index() != 1) std::abort();
    return entry.main(std::get<1>(std::move(claimed)));
  }
  ClaimResult claimed = delegate->RunClaimedProcessType(type, std::move(params));
  if (claimed.index() == 0) return std::get<0>(claimed);
  // Outside input (a command line anyone may type): a clear error and a plain exit, no abort.
  LOG(ERROR) << "unknown process type \"" << type << "\"";
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // flushed by hand first.
  std::fflush(stderr);
  std::_Exit(1);
}

void EngineMainRunner::Shutdown() {
  ipc_support_.reset();
  // The delegate hears of the exit after the IPC support is gone but before the exit closures run,
  // and its pointer is cleared only after both.
  if (delegate_) delegate_->OnProcessExiting(CurrentProcessType());
  exit_registry_.reset();
  delegate_ = nullptr;
  shut_down_ = true;
}

int RunEngineProcess(EngineMainParams params, EngineMainRunner* runner) {
  InstallBindingTraceHooks();
  if (g_process_set_up) {
    runner->Reinitialize(std::move(params));
  } else {
    g_process_set_up = true;
    const base::CommandLine& command_line = CurrentCommandLine();
    ReadEngineSettings(command_line, /*decimal=*/false);
    int code = runner->Initialize(std::move(params));
    // Zero counts as an exit code too, so a start-up that finished its work with 0 never reaches
    // Run.
    if (code >= 0) return code;
    StartTracingFromCommandLine(command_line);
  }
  int code = runner->Run();
  runner->Shutdown();
  // Tracing stops after Shutdown, so the exit hook and the exit closures have run by then.
  StopStartupTracing();
  return code;
}

int RunEngineMain(EngineMainParams params) {
  auto runner = std::make_unique<EngineMainRunner>();
  int code = RunEngineProcess(std::move(params), runner.get());
  // The runner is destroyed before the code is handed back, which completes any shutdown still
  // due.
  runner.reset();
  return code;
}

}  // namespace engine
