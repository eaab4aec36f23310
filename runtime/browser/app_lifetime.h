// The browser process's lifetime object: it decides when the application quits (asking its
// observers first), closes or destroys the windows, shuts down exactly once and then ends the main
// loop by posting the loop's quit closure. It also marks the application ready, resolves the
// script promise that waits for readiness and raises the start-up notifications. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_APP_LIFETIME_H_
#define BRONTILE_RUNTIME_BROWSER_APP_LIFETIME_H_

#include <v8.h>

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "platform/shell/app_shell.h"
#include "runtime/browser/observer_list.h"
#include "runtime/browser/window_list.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/variant_value.h"

namespace runtime {

class AppLifetimeObserver : public CheckedObserver {
 public:
  virtual ~AppLifetimeObserver() = default;
  // May set *prevent to stop a quit request.
  virtual void OnQuitRequested(bool* prevent) {}
  // May set *prevent to stop the quit that follows the closing of the last window.
  virtual void OnAboutToQuit(bool* prevent) {}
  virtual void OnAllWindowsClosed() {}
  virtual void OnQuit() {}
  virtual void OnLaunchStarting() {}
  virtual void OnLaunched(VariantValue launch_info) {}
  virtual void OnAccessibilitySupportChanged() {}
  virtual void OnBeforeMainLoop() {}
  virtual void OnBeforeThreads() {}
};

class AppLifetime : public WindowListObserver {
 public:
  AppLifetime();
  AppLifetime(const AppLifetime&) = delete;
  AppLifetime& operator=(const AppLifetime&) = delete;
  ~AppLifetime() override;

  void AddObserver(AppLifetimeObserver* observer) { observers_.AddObserver(observer); }
  void RemoveObserver(AppLifetimeObserver* observer) { observers_.RemoveObserver(observer); }

  // A quit request: the observers may prevent it; then the windows are asked to close.
  void Quit();
  // An exit request with a code: no observer can prevent it. Before the main loop has been handed
  // over it ends the process at once with the code.
  void Exit(int32_t code);
  // The script form: the first argument as a signed 32-bit integer, 0 when absent or not a number.
  void Exit(const v8::FunctionCallbackInfo<v8::Value>& args);
  void FocusFirstWindow();
  // The promise that settles when the application is ready (the same one on every call).
  v8::Local<v8::Promise> GetReadyPromise(v8::Isolate* isolate);

  void NotifyBeforeThreads();
  void NotifyLaunchStart();
  void NotifyReady(VariantValue launch_info);
  void NotifyBeforeMainLoop();
  void NotifyAccessibilityChanged();
  void SetQuitClosure(base::OnceClosure quit_closure);

  int32_t badge_count() const { return badge_count_; }
  void set_badge_count(int32_t count) { badge_count_ = count; }
  const VariantValue& about_panel_options() const { return about_panel_options_; }
  void set_about_panel_options(VariantValue options) { about_panel_options_ = std::move(options); }
  // The desktop shell's side of the application (recent documents, jump lists, login items...),
  // made on first use for the user-data directory and the application's name of that moment.
  platform::AppShell* GetAppShell();

  bool is_quitting() const { return is_quitting_; }
  bool is_exiting() const { return is_exiting_; }
  bool is_ready() const { return is_ready_; }
  bool is_shut_down() const { return is_shut_down_; }

  // WindowListObserver:
  void WindowCloseCancelled(ListedWindow* window) override;
  void AllWindowsClosed() override;

 private:
  bool QuitRequested();
  void FinalQuitCheck();
  void Shutdown();
  static void PostQuitClosure(base::OnceClosure closure);

  bool is_quitting_ = false;
  ObserverList<AppLifetimeObserver> observers_;
  bool is_exiting_ = false;
  bool is_ready_ = false;
  bool is_shut_down_ = false;
  base::OnceClosure quit_closure_;
  std::unique_ptr<ScriptPromise> ready_promise_;
  VariantValue launch_info_;
  int32_t badge_count_ = 0;
  VariantValue about_panel_options_;
  std::unique_ptr<platform::AppShell> app_shell_;
  // The application the command line named (its folder, archive or script, absolute as at the
  // start); empty when it ships with the executable.
  std::string launch_location_;
};

// The lifetime object of the browser's stages object; null when there is none.
AppLifetime* GetAppLifetime();
bool IsAppReady();
bool IsAppShutDown();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_APP_LIFETIME_H_
