// The decisions the extension interfaces leave to the embedder: the runtime interface's (reloads,
// update checks, opening pages, platform facts, restarting the device) and the management
// interface's (launching apps, enable prompts, uninstall dialogs, icons, update addresses). The
// embedder's browser client makes one runtime delegate per context and its API client the
// management delegate; the engine owns them. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_DELEGATES_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_DELEGATES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/extensions/extension.h"

namespace engine::extensions {

// The runtime interface's platform facts, as its enumerations number them.
struct PlatformInfo {
  // 1 mac, 2 win, 5 linux, 6 android.
  int32_t os = 0;
  // 1 arm, 2 arm64, 3 x86-32, 4 x86-64.
  int32_t arch = 0;
  // The same family for the second architecture: 1 arm, 2 x86-32, 3 x86-64.
  int32_t second_arch = 0;
  bool operator==(const PlatformInfo&) const = default;
};

// What an update check found.
enum class UpdateCheckStatus : int32_t { kNoUpdate = 0, kThrottled = 1, kUpdateAvailable = 2 };
struct UpdateCheckResult {
  UpdateCheckStatus status = UpdateCheckStatus::kNoUpdate;
  // The new version when one is available.
  std::string version;
};

// The build's names for the runtime interface: operating system ("linux", ...), architecture
// ("x86-64", ...) and second architecture (the same family).
std::string GetBuildOsName();
std::string GetBuildArchName();
std::string GetBuildSecondArchName();

class RuntimeApiDelegate {
 public:
  using UpdateCheckCallback = base::BoundCallback<void(UpdateCheckResult)>;
  virtual ~RuntimeApiDelegate() = default;
  virtual void ReloadExtension(const std::string& extension_id) = 0;
  // False when no check is made; `callback` runs once either way.
  virtual bool CheckForUpdates(const std::string& extension_id, UpdateCheckCallback callback) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual bool GetPlatformInfo(PlatformInfo* info) = 0;
  // False with `error` set when the device is not restarted.
  virtual bool RestartDevice(std::string* error) = 0;
};

// The answer an enable prompt gives.
enum class EnablePromptResult : int32_t { kAccepted = 0, kAborted = 1, kRefused = 2 };

// Returned for an enable request; owned by the caller.
class EnablePrompt {
 public:
  virtual ~EnablePrompt() = default;
};
// Returned for an uninstall request; owned by the caller.
class UninstallDialog {
 public:
  virtual ~UninstallDialog() = default;
};

class ManagementApiDelegate {
 public:
  using EnablePromptCallback = base::BoundCallback<void(EnablePromptResult)>;
  virtual ~ManagementApiDelegate() = default;
  // `launch_container` is what the caller asked to open it in.
  virtual bool LaunchAppFunctionDelegate(const Extension& extension, int32_t launch_container) = 0;
  virtual std::string GetFullLaunchUrl(const Extension& extension) = 0;
  virtual std::unique_ptr<EnablePrompt> SetEnabledFunctionDelegate(const std::string& extension_id, bool enabled,
                                                                   bool user_gesture,
                                                                   EnablePromptCallback callback) = 0;
  virtual std::unique_ptr<UninstallDialog> UninstallFunctionDelegate(const std::string& extension_id,
                                                                     bool show_confirm_dialog) = 0;
  // The address of the extension's icon of `icon_size` pixels through the engine's icon page.
  virtual std::string GetIconUrl(const Extension& extension, int32_t icon_size, int32_t match, bool grayscale) = 0;
  virtual std::string GetEffectiveUpdateUrl(const Extension& extension) = 0;
};

// The engine's icon page: <base><id>/<size>/<match>, "?grayscale=true" appended for a gray icon.
inline constexpr char kExtensionIconPageUrl[] = "brontile://extension-icon/";
inline constexpr char kGrayscaleIconQuery[] = "?grayscale=true";

// What the app-launch recorder counted: the launch source and the extension's kind of each
// launch, newest last.
struct AppLaunchRecord {
  int32_t source = 0;
  int32_t kind = 0;
};
void RecordAppLaunch(int32_t source, int32_t kind);
// The page an app opens with: its launch page's URL ("app.launch": "local_path" inside the
// package, "web_url" as written); empty for an extension that is no app.
std::string GetAppLaunchUrl(const Extension& extension);
std::vector<AppLaunchRecord> GetAppLaunchRecords();

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_DELEGATES_H_
