// Key-system names: which ones are recognised, how sub key systems match, the names and numbers
// they are reported under in metrics, and the process-wide registry of available key systems.
#ifndef BRONTILE_MEDIA_DECRYPTION_KEY_SYSTEMS_H_
#define BRONTILE_MEDIA_DECRYPTION_KEY_SYSTEMS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

inline constexpr std::string_view kClearKeyKeySystem = "org.w3.clearkey";
inline constexpr std::string_view kSarnovalKeySystem = "com.sarnoval.alpha";
inline constexpr std::string_view kExternalClearKeyKeySystem = "org.brontile.externalclearkey";
inline constexpr std::string_view kCastingKeySystemNamespace = "com.drevolinth";
// Key systems under this prefix come from embedders that vouch for nothing.
inline constexpr std::string_view kUntrustedKeySystemPrefix = "x-";
inline constexpr std::string_view kMetricsSecuritySeparator = "@";
inline constexpr std::string_view kMetricsHardwareSecure = "HardwareSecure";
inline constexpr std::string_view kMetricsSoftwareSecure = "SoftwareSecure";

// Bits of a container's encrypted-media codec mask.
enum EmeCodecBit : uint32_t {
  kEmeCodecOpus = 1u << 0,
  kEmeCodecVorbis = 1u << 1,
  kEmeCodecVp8 = 1u << 2,
  kEmeCodecVp9Profile0 = 1u << 3,
  kEmeCodecAac = 1u << 4,
  kEmeCodecAvc1 = 1u << 5,
  kEmeCodecVp9Profile2 = 1u << 6,
  kEmeCodecHevcProfileMain = 1u << 7,
  kEmeCodecDolbyVisionAvc = 1u << 8,
  kEmeCodecDolbyVisionHevc = 1u << 9,
  kEmeCodecAc3 = 1u << 10,
  kEmeCodecEac3 = 1u << 11,
  kEmeCodecMpegH = 1u << 12,
  kEmeCodecHevcProfileMain10 = 1u << 13,
  kEmeCodecFlac = 1u << 17,
  kEmeCodecAv1 = 1u << 18,
  kEmeCodecDts = 1u << 19,
};

bool IsClearKeyKeySystem(std::string_view key_system);
// True when `key_system` is `base` followed by "." and more.
bool IsSubKeySystemOf(std::string_view key_system, std::string_view base);
bool IsExternalClearKeyKeySystem(std::string_view key_system);
// "ClearKey", "Sarnoval" (with "@HardwareSecure" or "@SoftwareSecure" when the flag is given) or
// "Unknown".
std::string KeySystemNameForMetrics(std::string_view key_system,
                                    std::optional<bool> hardware_secure = std::nullopt);
// 1 Clear Key, 2 Sarnoval, 0 anything else.
int KeySystemIdForMetrics(std::string_view key_system);

// What the embedder knows of one key system.
class KeySystemInfo {
 public:
  explicit KeySystemInfo(std::string base_name) : base_name_(std::move(base_name)) {}
  virtual ~KeySystemInfo() = default;
  const std::string& base_name() const { return base_name_; }
  virtual bool IsSupportedKeySystem(std::string_view key_system) const {
    return key_system == base_name_;
  }

 private:
  std::string base_name_;
};
using KeySystemInfos = std::vector<std::unique_ptr<KeySystemInfo>>;

// A media support provider that also implements this answers with full infos; one that does not
// answers with the names of GetSupportedKeySystems, each a plain info.
class KeySystemInfoSource {
 public:
  virtual ~KeySystemInfoSource() = default;
  virtual void GetSupportedKeySystemInfos(std::function<void(KeySystemInfos)> done) = 0;
};

class KeySystemRegistry {
 public:
  static KeySystemRegistry& Get();
  KeySystemRegistry() = default;
  KeySystemRegistry(const KeySystemRegistry&) = delete;
  KeySystemRegistry& operator=(const KeySystemRegistry&) = delete;

  // Registers the container codec masks and asks the media support provider for its key systems.
  void Init();
  void OnSupportedKeySystems(KeySystemInfos infos);
  // The callback runs once, when the outstanding update completes (at once when none is).
  void AddUpdateCallback(std::function<void()> callback);
  const KeySystemInfo* FindKeySystemInfo(std::string_view key_system) const;

  bool updating() const { return updating_; }
  size_t key_system_count() const { return key_systems_.size(); }
  // 0 for a container without a mask.
  uint32_t ContainerCodecMask(std::string_view container_mime_type) const;
  void ResetForTesting();

 private:
  bool updating_ = false;
  std::vector<std::function<void()>> update_callbacks_;
  KeySystemInfos key_systems_;
  std::map<std::string, uint32_t, std::less<>> container_codec_masks_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_KEY_SYSTEMS_H_
