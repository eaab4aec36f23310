// The browser process's stage object. The engine's browser main routine creates it through the
// browser client, calls its stages once each around the main loop and deletes it. It owns the
// browser process's framework state: the script-runtime bindings, the script-engine environment,
// the runtime environment and the lifetime object, and keeps the exit code that the application
// may set once the main loop is about to run. One instance per process.
#ifndef BRONTILE_RUNTIME_BROWSER_BROWSER_MAIN_STAGES_H_
#define BRONTILE_RUNTIME_BROWSER_BROWSER_MAIN_STAGES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/browser/developer_tools/debugging_server.h"
#include "engine/main/engine_client.h"
#include "engine/views/toolkit.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/icon_manager.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/ui_toolkit_delegate.h"
#include "runtime/renderer/process_bindings.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {

// The exit code of a start refused before any of the application's code ran (the reason is told
// on stderr).
inline constexpr int kRefusedStartExitCode = 1;

class BrowserMainStages : public engine::BrowserStages, public WindowListObserver {
 public:
  BrowserMainStages();
  BrowserMainStages(const BrowserMainStages&) = delete;
  BrowserMainStages& operator=(const BrowserMainStages&) = delete;
  ~BrowserMainStages() override;

  // Stores the code and gives it to the engine's main loop as its result; false (nothing changed)
  // until the main loop has been handed over.
  bool SetExitCode(int32_t code);
  // The stored code, 0 while there is none.
  int32_t GetExitCode() const { return exit_code_.value_or(0); }

  AppLifetime* app_lifetime() const { return app_lifetime_.get(); }
  UiToolkitDelegate* ui_toolkit_delegate() const { return ui_toolkit_delegate_.get(); }
  views::ToolkitProcess* toolkit_process() const { return toolkit_process_.get(); }
  BrowserProcessCore* browser_process_core() const { return browser_process_core_.get(); }
  RuntimeBindings* runtime_bindings() const { return runtime_bindings_.get(); }
  IsolateEnvironment* isolate_environment() const { return isolate_environment_.get(); }
  RuntimeEnvironment* script_environment() const { return script_environment_.get(); }
  // Made on first request.
  IconManager* GetIconManager();

  // engine::BrowserStages:
  int EarlySetup() override;
  void ScriptSetup() override;
  void SetUpUiToolkit() override;
  int PrepareThreads() override;
  void AfterThreadsCreated() override;
  void SetUpProcessServices() override;
  int PrepareMainLoop() override;
  void HandOverMainLoop(base::RunLoop& run_loop) override;
  void TearDownAfterMainLoop() override;
  void FinalTearDown() override;

  // WindowListObserver: the last window closed while not quitting; with the script done too, the
  // application quits.
  void AllWindowsClosed() override;

 private:
  // Makes the script environment and loads the application's code.
  void RunScriptSetup();
  // The extension steps of PrepareMainLoop and FinalTearDown (extensions/extension_stages.cc).
  void SetUpExtensions();
  void TearDownExtensionClient();
  // Emits 'exit' on the process object, as the runtime does before it ends, once; the listeners'
  // process.exitCode becomes the exit code.
  void EmitExitEvent();

  std::unique_ptr<UiToolkitDelegate> ui_toolkit_delegate_;
  std::unique_ptr<views::ToolkitProcess> toolkit_process_;
  std::optional<int32_t> exit_code_;
  bool exit_code_set_ = false;
  bool exit_event_emitted_ = false;
  std::unique_ptr<RuntimeBindings> runtime_bindings_;
  // The framework's methods of the main script's process object (process.crash() and the figures).
  std::unique_ptr<ProcessBindings> process_bindings_;
  std::unique_ptr<IsolateEnvironment> isolate_environment_;
  RuntimeEnvironmentHandle script_environment_;
  // The runtime's own modules' cache data, kept for the next start (with a prepared heap only).
  std::unique_ptr<RuntimeModuleCodeCache> module_cache_;
  std::unique_ptr<AppLifetime> app_lifetime_;
  std::unique_ptr<BrowserProcessCore> browser_process_core_;
  std::unique_ptr<IconManager> icon_manager_;
  std::unique_ptr<ExtensionSupport> extension_support_;
  std::unique_ptr<ExtensionBrowserHooks> extension_browser_client_;
  // The remote-debugging endpoint, open while the main loop runs when the port switch is given.
  std::unique_ptr<engine::DebuggingServer> debugging_server_;
};

// The process's stage object; null before it is made and after it is deleted.
BrowserMainStages* GetBrowserMainStages();

// The views toolkit's localised integer: resource 400 of the bundle read as a decimal number (what
// the parser made of it, 0 when there is no bundle).
int32_t ReadLocalizedInteger();
// The resource the toolkit's integer comes from.
inline constexpr int32_t kLocalizedIntegerResourceId = 400;

// The media layer's localised texts: the names of the default (id 0) and communications (id 1)
// audio devices; empty for any other id.
void ProvideMediaString(std::u16string* out, int32_t id);
// Posts a quit request to the browser's main thread, from any thread.
void PostQuitToMainThread();
// The quit request posted there.
void QuitApplication();

// Opens the remote-debugging endpoint when the command line has the port switch; null otherwise
// or when it cannot listen. Says where it listens on the standard error stream.
std::unique_ptr<engine::DebuggingServer> OpenDebugEndpoint();

// The switch naming the locale of the resource bundle.
inline constexpr char kLocaleSwitch[] = "lang";

// The user's locale from the environment (LC_ALL, LC_MESSAGES, then LANG) as a language tag
// ("de-AT"); "en-US" when none is set or it is "C" or "POSIX".
std::string GetConfiguredLocaleFromEnvironment();
// The application's locale: the locale switch's value when given, else the resources' locale.
std::string ChooseAppLocale();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BROWSER_MAIN_STAGES_H_
