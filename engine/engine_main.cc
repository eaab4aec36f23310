/*
 * Drives a process from entry to exit code. RunEngineMain takes the delegate, publishes the engine
 * client, adds the role clients, then branches on the process type from the command line. The
 * delegate may run the type itself; otherwise the parameters come back and go to the routine
 * registered for that type. Routines must therefore be registered before RunEngineMain reaches
 * that lookup. The routine table and the snapshot name share one lock.
 */
#include "engine/engine_main.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "engine/ipc_startup.h"
#include "engine/process_types.h"

namespace engine {
namespace {

struct Routines {
  std::mutex lock;
  std::map<std::string, ProcessMainRoutine> by_type;
  std::string snapshot_file;
};

Routines& GetRoutines() {
  static Routines* routines = new Routines;
  return *routines;
}

std::string CurrentProcessType() {
  return base::CommandLine::ForCurrentProcess()->GetSwitchValue(kProcessTypeSwitch);
}

// The browser client depends on the empty type alone, while the all-roles switch adds the other
// three in whatever process has it. A browser started with only the in-process GPU switch gets the
// browser and GPU clients.
void InstallRoleClients(const std::string& type, EngineMainDelegate* delegate, EngineClientBase* client) {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const bool all_roles = command_line.HasSwitch(kAllRolesSwitch);
  if (type.empty()) client->browser = delegate->CreateBrowserHooksClient();
  if (type == kGpuProcessType || all_roles || (type.empty() && command_line.HasSwitch(kInProcessGpuSwitch)))
    client->gpu = delegate->CreateGpuClient();
  if (type == kRendererProcessType || all_roles) client->renderer = delegate->CreateRendererClient();
  if (type == kUtilityProcessType || all_roles) client->utility = delegate->CreateUtilityClient();
}

int RunEngineRoutine(const std::string& type, EngineMainParams params) {
  ProcessMainRoutine routine;
  {
    // The routine is copied out and the lock released before it runs. Called under the lock, it
    // would deadlock as soon as it asked for the snapshot name or registered a routine, since the
    // mutex is not recursive.
    Routines& routines = GetRoutines();
    std::lock_guard<std::mutex> hold(routines.lock);
    auto it = routines.by_type.find(type);
    if (it != routines.by_type.end()) routine = it->second;
  }
  if (!routine) {
    LOG(ERROR) << "this build has no main routine for the "
               << (type.empty() ? std::string(kBrowserProcessTypeName) : type) << " process";
    return 1;
  }
  return routine(std::move(params));
}

bool IsKnownChildType(const std::string& type) {
  return type == kPluginProcessType || type == kUtilityProcessType || type == kRendererProcessType ||
         type == kGpuProcessType;
}

}  // namespace

EngineMainParams& EngineMainParams::operator=(EngineMainParams&& other) noexcept {
  // Exchanging rather than moving guarantees an empty source, which a moved-from std::function
  // does not promise. It also makes self-assignment harmless: the value is taken out, the member
  // cleared, and the value put back.
  delegate = std::exchange(other.delegate, nullptr);
  instance = std::exchange(other.instance, 0);
  sandbox_info = std::exchange(other.sandbox_info, nullptr);
  first_callback = std::exchange(other.first_callback, nullptr);
  second_callback = std::exchange(other.second_callback, nullptr);
  minimal_browser = std::exchange(other.minimal_browser, false);
  return *this;
}

void RegisterProcessMainRoutine(std::string process_type, ProcessMainRoutine routine) {
  Routines& routines = GetRoutines();
  std::lock_guard<std::mutex> hold(routines.lock);
  routines.by_type[std::move(process_type)] = std::move(routine);
}

std::string GetSelectedSnapshotFileName() {
  Routines& routines = GetRoutines();
  std::lock_guard<std::mutex> hold(routines.lock);
  return routines.snapshot_file;
}

int RunEngineMain(EngineMainParams params) {
  // Taken out of the parameters, so what later reaches the delegate's claim hook or a routine
  // carries a null delegate.
  EngineMainDelegate* delegate = std::exchange(params.delegate, nullptr);
  CHECK(delegate) << "the engine main routine needs a delegate";

  // Initialisation.
  EngineClientBase* client = GetEngineClient();
  // A client installed beforehand is kept, and the delegate is then not asked for one.
  if (!client) {
    client = delegate->CreateEngineClient();
    SetEngineClient(client);
  }
  // Any value ends the run here, 0 included, before role clients are created. The global pointer
  // is cleared but the client is not deleted.
  if (std::optional<int> early = delegate->OnEarlyStartup()) {
    SetEngineClient(nullptr);
    return *early;
  }
  const std::string type = CurrentProcessType();
  if (client) InstallRoleClients(type, delegate, client);
  if (type != kGpuProcessType) {
    Routines& routines = GetRoutines();
    std::lock_guard<std::mutex> hold(routines.lock);
    // Copied into a string because the view may point at storage that does not last.
    routines.snapshot_file = std::string(delegate->GetBrowserSnapshotFileName());
  }
  delegate->OnBeforeSandbox();
  delegate->OnSandboxReady(type);

  // Run.
  int exit_code;
  if (type.empty()) {
    if (delegate->WantsFeatureList(InvokedInBrowser())) base::FeatureList::InitializeInstanceFromCurrentCommandLine();
    if (delegate->WantsIpcSetup(InvokedInBrowser())) InitializeIpcCore();
    // A returned 0 also ends the run; only an empty optional lets the browser's main routine
    // start.
    if (std::optional<int> code = delegate->OnBeforeBrowserMain()) {
      exit_code = *code;
    } else if (params.minimal_browser) {
      exit_code = -1;
    } else {
      // The parameters are moved in, so they must be taken back from the result: index 0 holds an
      // exit code, index 1 the parameters.
      std::variant<int, EngineMainParams> claimed = delegate->RunClaimedProcessType(type, std::move(params));
      exit_code = claimed.index() == 0 ? std::get<0>(claimed)
                                       : RunEngineRoutine(type, std::move(std::get<1>(claimed)));
    }
  } else if (type == kReservedProcessType) {
    // This type skips the feature list, the IPC set-up and the delegate's claim hook.
    exit_code = RunEngineRoutine(type, std::move(params));
  } else {
    if (delegate->WantsFeatureList(InvokedInChild())) base::FeatureList::InitializeInstanceFromCurrentCommandLine();
    if (delegate->WantsIpcSetup(InvokedInChild())) InitializeIpcCore();
    std::variant<int, EngineMainParams> claimed = delegate->RunClaimedProcessType(type, std::move(params));
    if (claimed.index() == 0) {
      exit_code = std::get<0>(claimed);
    } else {
      // An unclaimed type outside the four known ones stops the process here, while a known one
      // without a routine gets exit code 1 from RunEngineRoutine.
      CHECK(IsKnownChildType(type)) << "no main routine claims the process type " << type;
      exit_code = RunEngineRoutine(type, std::move(std::get<1>(claimed)));
    }
  }
  SetEngineClient(nullptr);
  return exit_code;
}

}  // namespace engine
