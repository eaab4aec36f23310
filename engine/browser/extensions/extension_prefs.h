// What a context's preferences keep about each extension: one dictionary per extension id under
// "extensions.settings", holding its state (enabled or disabled), its disable reasons and its
// install time (decimal microseconds since 1601) and the dynamic content scripts it keeps across
// sessions. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_PREFS_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_PREFS_H_

#include <set>
#include <string>

#include <json/value.h>

#include "base/time/time.h"
#include "engine/browser/extensions/context_services.h"

namespace engine {
class BrowserContext;
class PrefRegistry;
class PrefService;
}  // namespace engine

namespace engine::extensions {

inline constexpr char kExtensionSettingsPref[] = "extensions.settings";
inline constexpr char kInstallTimeKey[] = "install_time";
inline constexpr char kStateKey[] = "state";
inline constexpr char kDisableReasonsKey[] = "disable_reasons";
inline constexpr char kDynamicScriptsKey[] = "dynamic_scripts";

class ExtensionPrefs : public ContextService {
 public:
  // The context's, made on first use; null for a context without preferences or extension support.
  static ExtensionPrefs* Get(BrowserContext* context);
  static void RegisterPrefs(PrefRegistry* registry);

  explicit ExtensionPrefs(PrefService* prefs) : prefs_(prefs) {}

  void SetInstallTime(const std::string& extension_id, base::Time time);
  // The stored text; empty when none.
  std::string GetInstallTimeText(const std::string& extension_id) const;

  bool IsExtensionDisabled(const std::string& extension_id) const;
  std::set<int> GetDisableReasons(const std::string& extension_id) const;
  // Disables with the reason added to the ones it has.
  void AddDisableReason(const std::string& extension_id, int reason);
  void RemoveDisableReason(const std::string& extension_id, int reason);
  void SetExtensionEnabled(const std::string& extension_id);
  // The kept dynamic content scripts: a list of records (null when none are kept).
  Json::Value GetDynamicScripts(const std::string& extension_id) const;
  // An empty list removes the key.
  void SetDynamicScripts(const std::string& extension_id, Json::Value scripts);
  // Forgets everything about the extension (it was uninstalled).
  void DeleteExtensionPrefs(const std::string& extension_id);

  void Shutdown() override { prefs_ = nullptr; }

 private:
  template <typename Change>
  void Update(const std::string& extension_id, Change change);

  PrefService* prefs_;
};

// Makes ExtensionPrefs for contexts whose GetPrefs() answers a preference service.
class ExtensionPrefsFactory : public ContextServiceFactory {
 public:
  static ExtensionPrefsFactory* GetInstance();

 private:
  ExtensionPrefsFactory();
  std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const override;
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_PREFS_H_
