// The engine's main routine: every process that is neither a script runtime nor a crash handler
// enters the engine here. The runner drives start-up through the embedder's delegate in a fixed
// order, installs the clients of the process's role and runs the main routine of its type.
//
// Hook order: CreateEngineClient; OnEarlyStartup; the role clients (browser, GPU, renderer,
// utility as the type needs); GetBrowserSnapshotFileName; OnBeforeSandbox; OnSandboxReady; then
// in a child WantsFeatureList / WantsIpcSetup, in the browser OnBeforeBrowserMain; finally
// RunClaimedProcessType before the engine's own main routine for the type.
#ifndef BRONTILE_ENGINE_ENGINE_MAIN_H_
#define BRONTILE_ENGINE_ENGINE_MAIN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine_client.h"

namespace engine {

class EngineMainDelegate;

struct SandboxInfo {
  void* broker_services = nullptr;
  void* target_services = nullptr;
};

// Parameters handed from the process entry to the main routine. Move-only; moving clears the source.
struct EngineMainParams {
  explicit EngineMainParams(EngineMainDelegate* delegate) : delegate(delegate) {}
  EngineMainParams(EngineMainParams&& other) noexcept { *this = std::move(other); }
  EngineMainParams& operator=(EngineMainParams&& other) noexcept;
  EngineMainParams(const EngineMainParams&) = delete;
  EngineMainParams& operator=(const EngineMainParams&) = delete;

  EngineMainDelegate* delegate = nullptr;
  uintptr_t instance = 0;
  SandboxInfo* sandbox_info = nullptr;
  std::function<void()> first_callback;
  std::function<void()> second_callback;
  bool minimal_browser = false;
};

// Where a hook is asked: in the browser process (index 0) or in a child (index 1).
using InvokedIn = std::variant<std::monostate, std::monostate>;
inline InvokedIn InvokedInBrowser() { return InvokedIn(std::in_place_index<0>); }
inline InvokedIn InvokedInChild() { return InvokedIn(std::in_place_index<1>); }

class EngineMainDelegate {
 public:
  virtual ~EngineMainDelegate() = default;

  virtual EngineClientBase* CreateEngineClient() = 0;
  virtual std::optional<int> OnEarlyStartup() { return std::nullopt; }
  virtual BrowserClientBase* CreateBrowserHooksClient() { return nullptr; }
  virtual GpuClientBase* CreateGpuClient() { return nullptr; }
  virtual RendererClientBase* CreateRendererClient() { return nullptr; }
  virtual UtilityClientBase* CreateUtilityClient() { return nullptr; }
  virtual std::string_view GetBrowserSnapshotFileName() { return {}; }
  virtual void OnBeforeSandbox() {}
  virtual void OnSandboxReady(const std::string& process_type) {}
  virtual bool WantsFeatureList(InvokedIn kind) { return true; }
  virtual bool WantsIpcSetup(InvokedIn kind) { return true; }
  virtual std::optional<int> OnBeforeBrowserMain() { return std::nullopt; }
  // An exit code when the delegate ran the type itself, else the parameters back.
  virtual std::variant<int, EngineMainParams> RunClaimedProcessType(const std::string& process_type,
                                                                    EngineMainParams params) {
    return params;
  }
};

// The engine's own main routine of a process type ("" is the browser's).
using ProcessMainRoutine = std::function<int(EngineMainParams params)>;
// Registers the routine of a type; the last registration wins.
void RegisterProcessMainRoutine(std::string process_type, ProcessMainRoutine routine);

// The snapshot file the script engine was told to load ("" for its own default) by the last run.
std::string GetSelectedSnapshotFileName();

// Runs the process's main routine; its exit code. A type with no routine of the engine's and not
// claimed by the delegate ends with exit code 1 and an error line.
int RunEngineMain(EngineMainParams params);

}  // namespace engine

#endif  // BRONTILE_ENGINE_ENGINE_MAIN_H_
