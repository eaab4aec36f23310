// Loading a decryption library once per process: its entry points, the load statistics, the
// enabled interface versions, and the record of what a decryption module supports.
#ifndef BRONTILE_MEDIA_DECRYPTION_LIBRARY_LOADER_H_
#define BRONTILE_MEDIA_DECRYPTION_LIBRARY_LOADER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/native_library.h"
#include "base/time/time.h"
#include "media/decryption/library_interface.h"

namespace media {

inline constexpr std::string_view kLibraryHistogramPrefix = "Media.EME.Cdm";
// --decryption-interface-version=N enables only version N.
inline constexpr std::string_view kInterfaceVersionSwitch = "decryption-interface-version";
inline constexpr std::string_view kLibraryVersionCrashKey = "cdm-version";

enum class LibraryLoadResult : int { kSuccess = 0, kFileMissing = 1, kLoadFailed = 2,
                                     kEntryPointMissing = 3, kMaxValue = 4 };

struct VideoCodecCapability {
  std::set<int32_t> profiles;
  bool clear_lead_supported = true;
  bool operator==(const VideoCodecCapability&) const = default;
};
struct DecryptionCapability {
  std::set<int32_t> audio_codecs;
  std::map<int32_t, VideoCodecCapability> video_codecs;
  std::set<int32_t> encryption_schemes;
  std::set<int32_t> session_types;
  bool operator==(const DecryptionCapability&) const = default;
};

void RecordLoadOutcome(std::string_view prefix, LibraryLoadResult result);
void RecordLoadError(std::string_view prefix, const base::NativeLibraryLoadError& error);
void RecordLoadDuration(std::string_view prefix, base::TimeDelta duration);
bool IsInterfaceVersionEnabled(int version);

class DecryptionLibraryLoader {
 public:
  DecryptionLibraryLoader() = default;
  DecryptionLibraryLoader(const DecryptionLibraryLoader&) = delete;
  DecryptionLibraryLoader& operator=(const DecryptionLibraryLoader&) = delete;
  ~DecryptionLibraryLoader();

  // Once per loader. Only an absolute path to a regular file that others cannot write is loaded.
  bool LoadDecryptionLibrary(const std::string& path);

  bool initialized() const { return initialized_; }
  library::CreateInstanceFunction create_instance() const { return create_instance_; }
  bool loaded() const { return library_ != nullptr; }

 private:
  bool initialized_ = false;
  std::string path_;
  base::NativeLibrary library_ = nullptr;
  base::NativeLibraryLoadError load_error_;
  library::InitializeModuleFunction initialize_module_ = nullptr;
  library::DeinitializeModuleFunction deinitialize_module_ = nullptr;
  library::CreateInstanceFunction create_instance_ = nullptr;
  library::GetVersionFunction get_version_ = nullptr;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_LIBRARY_LOADER_H_
