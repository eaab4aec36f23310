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

// The fields of device descriptions the device choosers build and the device grants match on:
// two integers and a string for USB and HID devices, one string for serial ports.
inline constexpr char kDeviceVendorIdKey[] = "vendorId";
inline constexpr char kDeviceProductIdKey[] = "productId";
inline constexpr char kDeviceSerialNumberKey[] = "serialNumber";
inline constexpr char kDevicePortIdKey[] = "deviceId";

static_assert(sizeof(kPartitionsDirName) - 1 == 10 && sizeof(kSessionPrefsFileName) - 1 == 11 &&
              sizeof(kCacheOptionKey) - 1 == 5 && sizeof(kFileChooserDefaultPathPref) - 1 == 25 &&
              sizeof(kDownloadDefaultDirectoryPref) - 1 == 26 && sizeof(kDevToolsFileSystemPathsPref) - 1 == 26 &&
              sizeof(kAcceptLanguagesPref) - 1 == 23);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_NAMES_H_
