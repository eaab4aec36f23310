// The framework's answers to the extension runtime and management interfaces. The framework
// reloads extensions through its own extension system, has no update service, opens no pages,
// never restarts the device, launches no apps and shows no prompts or dialogs; every request still
// gets its answer. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_HOST_DELEGATES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_HOST_DELEGATES_H_

#include <memory>
#include <string>

#include "engine/browser/extensions/api_delegates.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

// The refusal every restart request gets.
inline constexpr char kRestartRefusedMessage[] = "Brontile does not restart the device for extensions.";
// The launch source the app-launch recorder hears for a launch request.
inline constexpr int kExtensionApiLaunchSource = 12;

class RuntimeHostDelegate : public engine::extensions::RuntimeApiDelegate {
 public:
  explicit RuntimeHostDelegate(engine::BrowserContext* context) : context_(context) {}
  ~RuntimeHostDelegate() override { context_ = nullptr; }

  // Through the context's ExtensionSystemService.
  void ReloadExtension(const std::string& extension_id) override;
  // No check is made: false, and `callback` hears "no update" at once.
  bool CheckForUpdates(const std::string& extension_id, UpdateCheckCallback callback) override;
  // Logged; nothing opens.
  void OpenUrl(const std::string& url) override;
  // The build's platform; false (after a report) for a name the interface has no value for.
  bool GetPlatformInfo(engine::extensions::PlatformInfo* info) override;
  // Always false with kRestartRefusedMessage.
  bool RestartDevice(std::string* error) override;

 private:
  engine::BrowserContext* context_;
};

// The platform facts of the runtime interface for the given names; false where a name has no value
// (the members before it stay set).
bool FillPlatformInfo(const std::string& os, const std::string& arch, const std::string& second_arch,
                      engine::extensions::PlatformInfo* info);

class EnablePromptStub : public engine::extensions::EnablePrompt {};
class UninstallDialogStub : public engine::extensions::UninstallDialog {};

class ManagementHostDelegate : public engine::extensions::ManagementApiDelegate {
 public:
  // Recorded (source 12 and the extension's kind); nothing is launched. True.
  bool LaunchAppFunctionDelegate(const engine::extensions::Extension& extension, int32_t launch_container) override;
  std::string GetFullLaunchUrl(const engine::extensions::Extension& extension) override;
  // No prompt is shown: `callback` hears "refused" at once.
  std::unique_ptr<engine::extensions::EnablePrompt> SetEnabledFunctionDelegate(const std::string& extension_id,
                                                                               bool enabled, bool user_gesture,
                                                                               EnablePromptCallback callback) override;
  // Nothing is shown or uninstalled.
  std::unique_ptr<engine::extensions::UninstallDialog> UninstallFunctionDelegate(const std::string& extension_id,
                                                                                 bool show_confirm_dialog) override;
  // <icon page><id>/<size>/<match>, with the grayscale query when asked for.
  std::string GetIconUrl(const engine::extensions::Extension& extension, int32_t icon_size, int32_t match,
                         bool grayscale) override;
  // Always empty.
  std::string GetEffectiveUpdateUrl(const engine::extensions::Extension& extension) override { return std::string(); }
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_HOST_DELEGATES_H_
