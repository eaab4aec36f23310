/*
 * Runs the application's life from launch to the end of the main loop and tells observers of each
 * step. Quit asks the observers, closes the windows, asks once more when the last has gone, and
 * then shuts down; Exit skips both questions and destroys the windows. Three flags, for quitting,
 * exiting and shut down, decide what the closing of the last window means. Shutdown ends the main
 * loop by posting the quit closure, whichever of the two comes first.
 */
#include "runtime/browser/app_lifetime.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files/file_util.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/task/task_runner.h"
#include "engine/browser/renderer_host.h"
#include "platform/dialog/dialog_runner.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/saved_command_line.h"
#include "runtime/common/script_converter.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {
// The user-data directory's path key.
constexpr int kUserDataDirKey = 1001;
}  // namespace

AppLifetime::AppLifetime() {
  // The start-up script runs the first argument that is not a switch; it is resolved here as the
  // script resolves it, against the directory the process started in.
  const std::vector<std::string> arguments = SavedCommandLineArgumentsUtf8();
  // Index 0 is the program itself. Only the first argument that is not a switch is considered,
  // even if it cannot be resolved.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with('-')) continue;
    std::error_code error;
    // Started in /home/a/b, "../app/" becomes /home/a/app: made absolute, normalised, then
    // stripped of its trailing slash. A lone "/" is kept.
    std::string location = std::filesystem::absolute(arguments[i], error).lexically_normal().string();
    while (location.size() > 1 && location.back() == '/') location.pop_back();
    if (!error) launch_location_ = std::move(location);
    break;
  }
  AddWindowListObserver(this);
  SetApplicationReadyQuery(&IsAppReady);
}

AppLifetime::~AppLifetime() {
  RemoveWindowListObserver(this);
  ready_promise_.reset();
}

// Built on first use, so the name and paths are the ones known at that moment; later calls return
// the same object.
platform::AppShell* AppLifetime::GetAppShell() {
  if (!app_shell_) {
    base::FilePath user_data;
    base::PathService::Get(kUserDataDirKey, &user_data);
    base::FilePath executable;
    base::PathService::Get(base::FILE_EXE, &executable);
    std::string name;
    GetAppName(&name);
    platform::AppShellPaths paths = platform::GetDefaultAppShellPaths(user_data, executable, std::move(name));
    if (!launch_location_.empty()) paths.launch_arguments.push_back(launch_location_);
    app_shell_ = std::make_unique<platform::AppShell>(std::move(paths));
  }
  return app_shell_.get();
}

// Null while there are no main stages, so callers must check; the two queries below then answer
// false.
AppLifetime* GetAppLifetime() {
  BrowserMainStages* stages = GetBrowserMainStages();
  return stages ? stages->app_lifetime() : nullptr;
}

bool IsAppReady() {
  AppLifetime* lifetime = GetAppLifetime();
  return lifetime && lifetime->is_ready();
}

bool IsAppShutDown() {
  AppLifetime* lifetime = GetAppLifetime();
  return lifetime && lifetime->is_shut_down();
}

bool AppLifetime::QuitRequested() {
  bool prevent = false;
  // The observers share one flag, and a veto does not keep the others from being asked.
  observers_.ForEach([&](AppLifetimeObserver* o) { o->OnQuitRequested(&prevent); });
  return !prevent;
}

void AppLifetime::Quit() {
  if (is_quitting_) return;
  is_quitting_ = QuitRequested();
  if (!is_quitting_) return;
  // Open dialogs (a page's alert, the main script's message box) answer as cancelled first: a
  // page waiting on its alert could not close.
  if (const size_t closed = platform::CloseAllDialogProcesses())
    LOG(INFO) << closed << " dialog(s) closed as the application quits";
  // With no window open, nothing would report the last one closing, so the final check is made
  // directly.
  if (IsWindowListEmpty())
    FinalQuitCheck();
  else
    CloseAllWindows();
}

// The observers' second chance to stop a quit, after the windows have closed. A veto clears the
// quitting flag, so the application runs on and a later Quit starts afresh.
void AppLifetime::FinalQuitCheck() {
  if (is_shut_down_) return;
  bool prevent = false;
  observers_.ForEach([&](AppLifetimeObserver* o) { o->OnAboutToQuit(&prevent); });
  if (prevent)
    is_quitting_ = false;
  else
    Shutdown();
}

void AppLifetime::Exit(int32_t code) {
  BrowserMainStages* stages = GetBrowserMainStages();
  if (!stages || !stages->SetExitCode(code)) {
    // Before the main loop has been handed over there is no orderly way out; the renderers
    // started so far end first all the same.
    std::fflush(nullptr);
    engine::EndRendererProcesses();
    // This call runs no destructors or exit handlers, which is why the streams are flushed
    // beforehand.
    std::_Exit(code);
  }
  is_quitting_ = true;
  is_exiting_ = true;
  if (IsWindowListEmpty())
    Shutdown();
  else
    DestroyAllWindows();
}

void AppLifetime::Exit(const v8::FunctionCallbackInfo<v8::Value>& args) {
  int32_t code = 0;
  // A missing argument or one that does not convert to an integer gives exit code 0.
  if (args.Length() > 0 && !ScriptConverter<int32_t>::FromScript(args.GetIsolate(), args[0], &code))
    code = 0;
  Exit(code);
}

void AppLifetime::AllWindowsClosed() {
  // Exiting is tested first because Exit sets both flags; the other order would let an observer
  // veto an exit.
  if (is_exiting_)
    Shutdown();
  else if (is_quitting_)
    FinalQuitCheck();
  else
    observers_.ForEach([](AppLifetimeObserver* o) { o->OnAllWindowsClosed(); });
}

// One window that refuses to close calls off the whole quit, so closing the remaining windows
// later counts as an ordinary close.
void AppLifetime::WindowCloseCancelled(ListedWindow* window) {
  if (is_quitting_) is_quitting_ = false;
}

void AppLifetime::Shutdown() {
  if (is_shut_down_) return;
  // Set before the observers run, so a call back into Shutdown returns at once and OnQuit is sent
  // once.
  is_shut_down_ = true;
  is_quitting_ = true;
  observers_.ForEach([](AppLifetimeObserver* o) { o->OnQuit(); });
  if (!quit_closure_.is_null()) PostQuitClosure(std::move(quit_closure_));
}

// The closure is posted rather than run in place, so the code that asked for the shutdown finishes
// first.
void AppLifetime::PostQuitClosure(base::OnceClosure closure) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  CHECK(runner) << "the main thread has no task runner to end its loop on";
  runner->PostTask(base::SourceLocation::Current(), std::move(closure));
}

void AppLifetime::SetQuitClosure(base::OnceClosure quit_closure) {
  // Shutdown may come before the main loop has handed over its closure; it is then posted at once,
  // as Shutdown will not run again to do so.
  if (is_shut_down_) {
    PostQuitClosure(std::move(quit_closure));
    return;
  }
  quit_closure_ = std::move(quit_closure);
}

void AppLifetime::NotifyBeforeThreads() {
  observers_.ForEach([](AppLifetimeObserver* o) { o->OnBeforeThreads(); });
}

void AppLifetime::NotifyLaunchStart() {
  observers_.ForEach([](AppLifetimeObserver* o) { o->OnLaunchStarting(); });
}

void AppLifetime::NotifyBeforeMainLoop() {
  observers_.ForEach([](AppLifetimeObserver* o) { o->OnBeforeMainLoop(); });
}

void AppLifetime::NotifyAccessibilityChanged() {
  observers_.ForEach([](AppLifetimeObserver* o) { o->OnAccessibilitySupportChanged(); });
}

void AppLifetime::NotifyReady(VariantValue launch_info) {
  base::FilePath user_data;
  // A directory that cannot be made is not fatal here; whoever needs it reports that.
  if (base::PathService::Get(kUserDataDirKey, &user_data)) base::CreateDirectory(user_data);
  // Set before the promise and the observers, so whoever reacts to either already finds the
  // application ready.
  is_ready_ = true;
  if (ready_promise_) ResolveScriptPromiseWithUndefined(*ready_promise_);
  observers_.ForEach([&](AppLifetimeObserver* o) { o->OnLaunched(launch_info); });
}

// The promise is made on first request and shared by later ones. Asked for before launch, it is
// resolved by NotifyReady; asked for afterwards, it is resolved here.
v8::Local<v8::Promise> AppLifetime::GetReadyPromise(v8::Isolate* isolate) {
  if (!ready_promise_) {
    ready_promise_ = std::make_unique<ScriptPromise>(isolate);
    if (is_ready_) ResolveScriptPromiseWithUndefined(*ready_promise_);
  }
  return ready_promise_->GetHandle();
}

// Takes the first visible window in list order; hidden windows are not brought up, and with none
// visible nothing happens.
void AppLifetime::FocusFirstWindow() {
  std::vector<ListedWindow*> windows = GetWindows();
  for (ListedWindow* window : windows) {
    if (window->IsVisible()) {
      window->Focus(true);
      return;
    }
  }
}

}  // namespace runtime
