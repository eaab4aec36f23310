// The update-notifier module (process._linkedBinding('brontile_browser_update_notifier')): one
// event emitter, `updateNotifier`, through which the main script hears of application updates and
// asks for one to be installed. It is the process's updater delegate while it lives. This platform
// has no native update back end: checks find nothing and installing does nothing, except that
// quitAndInstall() closes the windows first.
//
//   updateNotifier.checkNow()          asks the back end to check (nothing here)
//   updateNotifier.getSourceURL()      the URL updates come from ("" here)
//   updateNotifier.setSource(options)  where updates come from (not read here)
//   updateNotifier.quitAndInstall()    "before-install-quit", then every window is asked to close;
//                                       once none is left the back end installs
//
// Events: "checking", "update-found", "no-update", "update-ready" (event, notes, name, Date,
// URL, a function that quits and installs, once) and "before-install-quit". Main thread only.
#ifndef BRONTILE_RUNTIME_API_UPDATE_NOTIFIER_MODULE_H_
#define BRONTILE_RUNTIME_API_UPDATE_NOTIFIER_MODULE_H_

#include <v8.h>

#include <cstdint>
#include <string>

#include "base/memory/weak_reference.h"
#include "runtime/browser/auto_updater_delegate.h"
#include "runtime/browser/window_list.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

inline constexpr char kUpdateNotifierModuleName[] = "brontile_browser_update_notifier";
inline constexpr char kUpdateNotifierExportKey[] = "updateNotifier";

void RegisterUpdateNotifierModule();

// The native update back end: this platform's does nothing.
class UpdateBackEnd {
 public:
  virtual ~UpdateBackEnd() = default;
  virtual void CheckForUpdates() {}
  virtual std::string GetSourceUrl() { return std::string(); }
  virtual void SetSource() {}
  virtual void QuitAndInstall() {}
};
// Tests: the back end the notifier uses (null: the platform's).
void SetUpdateBackEndForTesting(UpdateBackEnd* back_end);

class UpdateNotifierObject : public EngineWrappable<UpdateNotifierObject>,
                             public AutoUpdaterDelegate,
                             public WindowListObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // The object with its wrapper (empty when none can be made; the object is gone then).
  static v8::Local<v8::Object> Create(v8::Isolate* isolate, UpdateNotifierObject** object = nullptr);

  ~UpdateNotifierObject() override;
  const char* GetTypeName() override { return kWrapperInfo.type_name; }

  // Emits "before-install-quit"; with no window open the back end installs at once, otherwise every
  // window is asked to close and the back end installs once the last one has. A second call while
  // windows are closing asks them again without listening twice.
  void QuitAndInstallUpdate();
  bool waiting_for_windows() const { return waiting_for_windows_; }

  // AutoUpdaterDelegate:
  void OnCheckingForUpdate() override;
  void OnUpdateAvailable() override;
  void OnUpdateNotAvailable() override;
  void OnUpdateDownloaded(const std::string& release_notes, const std::string& release_name, int64_t release_time,
                          const std::string& update_url) override;

  // WindowListObserver:
  void AllWindowsClosed() override;

  base::WeakReference<UpdateNotifierObject> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 protected:
  v8::MaybeLocal<v8::Object> GetOrCreateUpdaterWrapper(v8::Isolate* isolate) override { return GetWrapper(isolate); }

 private:
  explicit UpdateNotifierObject(v8::Isolate* isolate);
  // Emits on the wrapper (nothing without one) a fresh event and `extra` after it.
  void EmitUpdaterEvent(const char* name, std::vector<v8::Local<v8::Value>> extra = {});

  v8::Isolate* isolate_;
  bool waiting_for_windows_ = false;
  base::WeakReferenceFactory<UpdateNotifierObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_UPDATE_NOTIFIER_MODULE_H_
