// The names a session context keeps on disk and reads from the command line and its options.
#ifndef BRONTILE_RUNTIME_BROWSER_SESSION_NAMES_H_
#define BRONTILE_RUNTIME_BROWSER_SESSION_NAMES_H_

namespace runtime {

// Under the session base directory (path key 11002): the directory of named persistent sessions.
inline constexpr char kPartitionsDirName[] = "Partitions";
// In a persistent session's data directory: its preference file.
inline constexpr char kSessionPrefsFileName[] = "config.json";
// Switches: no HTTP cache for any session; the disk cache's maximum size in bytes.
inline constexpr char kDisableHttpCacheSwitch[] = "disable-http-cache";
inline constexpr char kDiskCacheSizeSwitch[] = "disk-cache-size";
// The session option that decides the HTTP cache, over the switch.
inline constexpr char kCacheOptionKey[] = "cache";

// Session preferences.
inline constexpr char kFileChooserDefaultPathPref[] = "file_chooser.default_path";
inline constexpr char kDownloadDefaultDirectoryPref[] = "download.default_directory";
inline constexpr char kDevToolsFileSystemPathsPref[] = "devtools.file_system_paths";
inline constexpr char kAcceptLanguagesPref[] = "intl.accepted_languages";
// The salt of the device identifiers pages see; renewed when the session's cookies are cleared.
inline constexpr char kRandomTokenPref[] = "media.device_identifiers_salt";

// The fields of device descriptions the device choosers build and the device grants match on:
// two integers and a string for USB and HID devices, one string for serial ports.
inline constexpr char kDeviceVendorIdKey[] = "vendorId";
inline constexpr char kDeviceProductIdKey[] = "productId";
inline constexpr char kDeviceSerialNumberKey[] = "serialNumber";
inline constexpr char kDevicePortIdKey[] = "deviceId";
// The instance id under which a recognisable serial port is stored.
inline constexpr char kSerialPersistentIdKey[] = "persistentDeviceId";

static_assert(sizeof(kPartitionsDirName) - 1 == 10 && sizeof(kSessionPrefsFileName) - 1 == 11 &&
              sizeof(kCacheOptionKey) - 1 == 5 && sizeof(kFileChooserDefaultPathPref) - 1 == 25 &&
              sizeof(kDownloadDefaultDirectoryPref) - 1 == 26 && sizeof(kDevToolsFileSystemPathsPref) - 1 == 26 &&
              sizeof(kAcceptLanguagesPref) - 1 == 23 && sizeof(kRandomTokenPref) - 1 == 29);

// Session events.
inline constexpr char kSessionDownloadEvent[] = "download-item";
inline constexpr char kDictionaryInitializedEvent[] = "spellcheck-dictionary-initialized";
inline constexpr char kDictionaryDownloadBeginEvent[] = "spellcheck-dictionary-download-begin";
inline constexpr char kDictionaryDownloadSuccessEvent[] = "spellcheck-dictionary-download-success";
inline constexpr char kDictionaryDownloadFailureEvent[] = "spellcheck-dictionary-download-failure";
inline constexpr char kExtensionLoadedEvent[] = "extension-loaded";
inline constexpr char kExtensionUnloadedEvent[] = "extension-unloaded";
inline constexpr char kExtensionReadyEvent[] = "extension-ready";
// On the application object, with each new session.
inline constexpr char kSessionOpenedEvent[] = "session-opened";

// The session module's messages.
inline constexpr char kSessionConstructionMessage[] = "Sessions are made by the session module only";
inline constexpr char kSessionNotReadyMessage[] = "No session can be made before the app is ready";
inline constexpr char kSessionEmptyPathMessage[] = "The session path is missing";
inline constexpr char kSessionRelativePathMessage[] = "The session path must be absolute";

static_assert(sizeof(kSessionDownloadEvent) - 1 == 13 && sizeof(kDictionaryInitializedEvent) - 1 == 33 &&
              sizeof(kDictionaryDownloadBeginEvent) - 1 == 36 && sizeof(kDictionaryDownloadSuccessEvent) - 1 == 38 &&
              sizeof(kDictionaryDownloadFailureEvent) - 1 == 38 && sizeof(kExtensionLoadedEvent) - 1 == 16 &&
              sizeof(kExtensionUnloadedEvent) - 1 == 18 && sizeof(kExtensionReadyEvent) - 1 == 15 &&
              sizeof(kSessionConstructionMessage) - 1 == 44 && sizeof(kSessionNotReadyMessage) - 1 == 46 &&
              sizeof(kSessionEmptyPathMessage) - 1 == 27 && sizeof(kSessionRelativePathMessage) - 1 == 33);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_NAMES_H_
