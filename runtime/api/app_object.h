// The application object of the browser process: the script object that the application's main
// script gets from the framework's application module. It turns the browser's lifetime
// notifications, certificate requests and child-process changes into events on its wrapper, reads
// back whether a listener prevented the default and carries out the default otherwise. One per
// process (GetAppObject); main thread only.
//
// Events (the listener's first argument is always the event object):
//   "before-quit"            a quit was requested; preventDefault() keeps the application running
//   "will-quit"              the windows are closed and the application is about to quit;
//                            preventDefault() stops the quit
//   "window-all-closed"      the last window closed while not quitting
//   "quit" (exitCode)        the application is shutting down with that exit code
//   "will-finish-launching"  start-up is about to finish
//   "ready" (launchInfo)     the application is ready
//   "accessibility-support-changed" (enabled)
//   "child-process-gone" (details)  {type, reason, exitCode, serviceName, name?}
//   "certificate-error" (page, url, error, certificate, callback(allow), isMainFrame)
//                            preventDefault() leaves the decision to callback; otherwise denied
//   "select-client-certificate" (page, hostAndPort, certificates, callback(certificate))
//                            preventDefault() leaves the choice to callback; otherwise the first
//                            identity is used, and none when there is none
//   "second-instance" (argv, workingDirectory, additionalData)
#ifndef BRONTILE_RUNTIME_API_APP_OBJECT_H_
#define BRONTILE_RUNTIME_API_APP_OBJECT_H_

#include <v8.h>

#include "engine/browser/gpu_data_manager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/browser/single_instance_lock.h"
#include "platform/process_metrics.h"
#include "runtime/api/certificate.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/process_metrics_record.h"
#include "runtime/common/renderer_switches.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

// The registered name of the application module; its exports hold the object under "app".
inline constexpr char kAppModuleName[] = "brontile_browser_app";
void RegisterAppModule();
void InitAppModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                   v8::Local<v8::Context> context, void* priv);

// Process types of the metrics table.
inline constexpr int32_t kProcessTypeBrowser = 2;
inline constexpr int32_t kProcessTypeRenderer = 3;
inline constexpr int32_t kProcessTypeUtility = 6;
inline constexpr int32_t kProcessTypeGpu = 9;

// A child process as the engine reports it.
struct ChildProcessData {
  int32_t process_type = 0;
  std::u16string name;
  std::string service_name;
  int32_t id = 0;
  int32_t pid = 0;
};

// How a child process ended.
struct ChildProcessTermination {
  // 0 normal, 1 abnormal exit, 2 killed, 3 crashed, 4 still running, 5 launch failed, 6 out of
  // memory, 7 integrity failure.
  uint32_t status = 0;
  int32_t exit_code = 0;
};

// The text of a termination status; "" (and a report) for an unknown one.
std::string TerminationStatusToString(uint32_t status);

// The environment variable that makes the application count as packaged whatever its executable.
inline constexpr char kForceIsPackagedVariable[] = "BRONTILE_FORCE_IS_PACKAGED";
// The country of the user's locale, two letters, or "".
std::string GetLocaleCountryCode();
// Whether the application runs as a packaged one: forced by kForceIsPackagedVariable, else
// whenever its executable is not called "brontile".
bool IsPackagedApp();

class AppObject : public BrowserHooksDelegate,
                  public EngineWrappable<AppObject>,
                  public AppLifetimeObserver,
                  public engine::GpuDataObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  AppObject(const AppObject&) = delete;
  AppObject& operator=(const AppObject&) = delete;
  ~AppObject() override;

  const std::map<int32_t, ProcessMetricsRecord>& process_metrics() const { return process_metrics_; }
  const base::FilePath& app_path() const { return app_path_; }

  bool hardware_acceleration_disabled() const { return hardware_acceleration_disabled_; }
  bool domain_blocking_for_3d_disabled() const { return domain_blocking_for_3d_disabled_; }
  bool HasSingleInstanceLock() const { return single_instance_lock_ != nullptr; }

  // Child-process observer part.
  void ChildProcessLaunched(const ChildProcessData& data);
  void ChildProcessDisconnected(const ChildProcessData& data);
  void ChildProcessEnded(const ChildProcessData& data, const ChildProcessTermination& termination);

  // A second instance of the application reported to this one. Returns whether this instance
  // keeps running.
  bool OnSecondInstance(std::vector<std::string> argv, base::FilePath working_directory,
                        std::vector<uint8_t> additional_data);

  // BrowserHooksDelegate:
  void RenderProcessReady(int32_t host_id, int32_t pid) override;
  void RenderProcessGone(int32_t host_id) override;
  void RenderProcessEnded(int32_t host_id, int32_t pid, uint32_t status, int32_t exit_code) override;
  void OnCertificateError(engine::PageContents* page, int32_t error_code, CertificateRef certificate,
                          const std::string& request_url, bool is_main_frame,
                          base::BoundCallback<void(int32_t)> callback) override;
  std::function<void()> OnSelectClientCertificate(
      engine::PageContents* page, const std::string& host_and_port, ClientIdentityList identities,
      std::unique_ptr<ClientCertificateDelegate> delegate) override;
  // Raises "create-window" (event, opener URL, target URL, user gesture); a listener refuses the
  // window by preventing the default. Without a script side there is nobody to ask: refused.
  bool OnCanCreateWindow(engine::FrameHost* opener, const std::string& opener_url, const std::string& target_url,
                         bool user_gesture, bool* no_script_access) override;

  // AppLifetimeObserver:
  void OnQuitRequested(bool* prevent) override;
  void OnAboutToQuit(bool* prevent) override;
  void OnAllWindowsClosed() override;
  void OnQuit() override;
  void OnLaunchStarting() override;
  void OnLaunched(VariantValue launch_info) override;
  void OnAccessibilitySupportChanged() override;
  void OnBeforeMainLoop() override;
  void OnBeforeThreads() override;
  // engine::GpuDataObserver: "gpu-info-update" and "gpu-collection-done" (true).
  void OnGpuInfoUpdate() override;
  void OnGpuCollectionEnded(bool complete) override;

  // EngineWrappable:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                    v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  friend AppObject& GetAppObject();
  friend void InitAppModule(v8::Local<v8::Object>, v8::Local<v8::Value>, v8::Local<v8::Context>, void*);
  AppObject();

  // Emits `name` with an event object and `args` on the wrapper; whether a listener prevented the
  // default. Nothing is emitted, and nothing prevented, while the object has no wrapper.
  bool Emit(const char* name, std::vector<v8::Local<v8::Value>> args = {});
  void AddProcessMetric(int32_t id, ProcessMetricsRecord record);
  void RemoveProcessMetric(int32_t id);
  void EmitChildProcessGone(const ChildProcessData& data, const ChildProcessTermination& termination);

  // The prototype: the emitter-derived template and the entries in their order.
  WrappableTemplateBuilder GetAppObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl);
  WrappableTemplateBuilder BuildAppObjectPrototype(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl);

  // Script methods.
  void SetAppPath(const base::FilePath& path) { app_path_ = path; }
  base::FilePath GetAppPath() const override { return app_path_; }
  base::FilePath GetNamedPath(ScriptErrorThrower thrower, const std::string& name);
  void SetNamedPath(ScriptErrorThrower thrower, const std::string& name, const base::FilePath& path);
  void SetLogsPath(ScriptErrorThrower thrower, std::optional<base::FilePath> path);
  v8::Local<v8::Value> GetLoginItemSettings(ScriptArguments* args);
  v8::Local<v8::Value> GetJumpListSettings(v8::Isolate* isolate);
  v8::Local<v8::Value> SetJumpList(v8::Local<v8::Value> value, ScriptArguments* args);
  std::string GetSystemLocale(ScriptErrorThrower thrower);
  bool RequestSingleInstanceLock(ScriptArguments* args);
  void ReleaseSingleInstanceLock();
  bool RelaunchApp(ScriptArguments* args);
  void SetAccessibilitySupportEnabled(ScriptErrorThrower thrower, bool enabled);
  void DisableHardwareAcceleration(ScriptErrorThrower thrower);
  void DisableDomainBlockingFor3DAPIs(ScriptErrorThrower thrower);
  v8::Local<v8::Value> GetFileIcon(const base::FilePath& path, ScriptArguments* args);
  v8::Local<v8::Value> GetAppMetrics(v8::Isolate* isolate);
  v8::Local<v8::Value> GetGpuFeatureStatus(v8::Isolate* isolate);
  v8::Local<v8::Value> GetGpuInfo(v8::Isolate* isolate, const std::string& info_type);
  void EnableSandboxSwitch(ScriptErrorThrower thrower);
  v8::Local<v8::Value> SetProxyConfig(ScriptArguments* args);
  v8::Local<v8::Value> ResolveProxyForUrl(ScriptArguments* args);

  base::FilePath app_path_;
  std::unique_ptr<engine::SingleInstanceLock> single_instance_lock_;
  // The lock was taken before the engine's threads ran: its listening starts before the main loop.
  bool listen_when_ready_ = false;
  bool hardware_acceleration_disabled_ = false;
  bool domain_blocking_for_3d_disabled_ = false;
  // Loads of file icons hold it weakly; they are dropped with the object.
  std::shared_ptr<int> icon_task_tracker_ = std::make_shared<int>(0);
  std::map<int32_t, ProcessMetricsRecord> process_metrics_;
  AppLifetime* lifetime_ = nullptr;
  // The isolate of the wrapper, once the script side asked for the object.
  v8::Isolate* wrapper_isolate_ = nullptr;
};

// The process's application object, made once, on first use, by whichever thread asks first. It
// belongs to its script wrapper once it has one; the script side ending with the process ends it.
AppObject& GetAppObject();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_APP_OBJECT_H_
