// The manifest keys and API permissions the extension layer knows, in one place. A manifest key
// outside the list loads with an install warning; a permission outside the list is kept on the
// extension (a later interface may know it) and warned about.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_MANIFEST_KEYS_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_MANIFEST_KEYS_H_

#include <algorithm>
#include <iterator>
#include <string_view>

namespace engine::extensions {

inline constexpr char kManifestFileName[] = "manifest.json";
inline constexpr char kLocalesDirName[] = "_locales";
inline constexpr char kMessagesFileName[] = "messages.json";

namespace manifest_keys {
inline constexpr char kManifestVersion[] = "manifest_version";
inline constexpr char kName[] = "name";
inline constexpr char kVersion[] = "version";
inline constexpr char kDefaultLocale[] = "default_locale";
inline constexpr char kImport[] = "import";
inline constexpr char kImportId[] = "id";
inline constexpr char kPermissions[] = "permissions";
inline constexpr char kOptionalPermissions[] = "optional_permissions";
inline constexpr char kHostPermissions[] = "host_permissions";
inline constexpr char kExport[] = "export";
inline constexpr char kApp[] = "app";
inline constexpr char kAppLaunch[] = "launch";
inline constexpr char kAppLaunchLocalPath[] = "local_path";
inline constexpr char kAppLaunchWebUrl[] = "web_url";
inline constexpr char kTheme[] = "theme";
inline constexpr char kHandledTypes[] = "mime_types";
// The page of the extension that shows a handled type's stream through the internal plugin.
inline constexpr char kHandledTypesPage[] = "mime_types_handler";
inline constexpr char kBackground[] = "background";
inline constexpr char kBackgroundServiceWorker[] = "service_worker";
// The page the extension adds to the developer tools.
inline constexpr char kDevToolsPage[] = "devtools_page";
}  // namespace manifest_keys

inline constexpr std::string_view kKnownManifestKeys[] = {
    "action",          "app",              "author",           "background",       "browser_action",
    "commands",        "content_scripts",  "content_security_policy",
    "default_locale",  "description",      "devtools_page",    "export",
    "externally_connectable", "homepage_url", "host_permissions", "icons",
    "import",          "incognito",        "key",              "manifest_version",
    "mime_types",      "mime_types_handler", "minimum_version",  "name",             "offline_enabled",  "optional_permissions",
    "options_page",    "options_ui",       "permissions",      "short_name",
    "theme",           "version",          "version_name",     "web_accessible_resources",
};

inline constexpr std::string_view kKnownPermissions[] = {
    "activeTab",  "alarms",        "audioCapture",  "clipboardRead", "clipboardWrite", "contextMenus", "cookies",
    "debugger",   "declarativeNetRequest", "downloads", "fileSystem", "history", "idle",
    "management", "nativeMessaging", "notifications", "viewerPrivate", "resourcesPrivate", "scripting",
    "storage",    "tabs",          "unlimitedStorage", "videoCapture", "webNavigation", "webRequest", "webRequestBlocking",
};

inline bool IsKnownManifestKey(std::string_view key) {
  return std::find(std::begin(kKnownManifestKeys), std::end(kKnownManifestKeys), key) != std::end(kKnownManifestKeys);
}
inline bool IsKnownPermission(std::string_view permission) {
  return std::find(std::begin(kKnownPermissions), std::end(kKnownPermissions), permission) != std::end(kKnownPermissions);
}

// Where an extension came from.
enum ManifestLocation : int {
  kInvalidLocation = 0,
  kComponentLocation = 5,
  kUnpackedLocation = 8,
};

// Creation flags, passed through from the caller.
enum CreationFlags : int {
  kNoFlags = 0,
  kRequireKey = 1,
  kAllowFileAccess = 4,
  kFollowSymlinksAnywhere = 32,
};

// What a manifest makes of its extension (Extension::kind()).
enum ExtensionKind : int {
  kKindUnknown = 0,
  kKindExtension = 1,
  kKindTheme = 2,
  // An app whose launch page is on the web ("app": {"launch": {"web_url"}}).
  kKindHostedApp = 4,
  // An app whose launch page is inside its package ("app": {"launch": {"local_path"}}); the
  // session does not list these.
  kKindPackagedApp = 5,
  // A module other extensions import ("export").
  kKindSharedModule = 7,
};

// Why an extension left the registry.
enum UnloadReason : int {
  kUnloadUndefined = 0,
  kUnloadDisable = 1,
  kUnloadUpdate = 2,
  kUnloadUninstall = 3,
  kUnloadTerminate = 4,
  kUnloadContextShutdown = 6,
};

// Disable reasons kept in the extension preferences.
enum DisableReason : int {
  kDisableUserAction = 1,
  kDisablePermissionsIncrease = 2,
  kDisableReload = 4,
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_MANIFEST_KEYS_H_
