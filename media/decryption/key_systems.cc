/*
 * Matches key-system names and keeps the registry of the available ones. Init sets the codec masks
 * and asks the provider; the answer reaches OnSupportedKeySystems, at once or later, which filters
 * it, adds Clear Key and runs the waiting callbacks. updating_ is true in between and makes
 * AddUpdateCallback queue instead of calling. The registry has no lock, so its calls must not
 * overlap.
 */
#include "media/decryption/key_systems.h"

#include "media/base/media_support_provider.h"

namespace media {

bool IsClearKeyKeySystem(std::string_view key_system) { return key_system == kClearKeyKeySystem; }

bool IsSubKeySystemOf(std::string_view key_system, std::string_view base) {
  // The dot keeps names that merely begin alike apart: with base com.drevolinth, com.drevolinth.a
  // matches and com.drevolintha does not.
  const std::string prefix = std::string(base) + ".";
  return key_system.substr(0, prefix.size()) == prefix;
}

bool IsExternalClearKeyKeySystem(std::string_view key_system) {
  return key_system == kExternalClearKeyKeySystem ||
         IsSubKeySystemOf(key_system, kExternalClearKeyKeySystem);
}

std::string KeySystemNameForMetrics(std::string_view key_system,
                                    std::optional<bool> hardware_secure) {
  if (IsClearKeyKeySystem(key_system)) return "ClearKey";
  if (key_system == kSarnovalKeySystem) {
    std::string name = "Sarnoval";
    if (hardware_secure) {
      name += kMetricsSecuritySeparator;
      name += *hardware_secure ? kMetricsHardwareSecure : kMetricsSoftwareSecure;
    }
    return name;
  }
  return "Unknown";
}

int KeySystemIdForMetrics(std::string_view key_system) {
  if (IsClearKeyKeySystem(key_system)) return 1;
  if (key_system == kSarnovalKeySystem) return 2;
  return 0;
}

KeySystemRegistry& KeySystemRegistry::Get() {
  // Not deleted, so the `this` held by the callback in Init stays valid until the process ends.
  static KeySystemRegistry* registry = new KeySystemRegistry();
  return *registry;
}

void KeySystemRegistry::Init() {
  container_codec_masks_["audio/webm"] = kEmeCodecOpus | kEmeCodecVorbis;  // 0x3
  container_codec_masks_["video/webm"] =
      kEmeCodecVp8 | kEmeCodecVp9Profile0 | kEmeCodecVp9Profile2 | kEmeCodecAv1;  // 0x4004C
  container_codec_masks_["audio/mp4"] = kEmeCodecOpus | kEmeCodecAac | kEmeCodecFlac;  // 0x20011
  // Bits 3, 5 to 13, 18 and 19: AC-3, E-AC-3, MPEG-H and DTS audio are included, while Opus, AAC
  // and FLAC are not.
  container_codec_masks_["video/mp4"] = 0xC3FE8;  // VP9, AVC, HEVC, Dolby Vision, AV1 and more
  // Set before the provider is asked, because the answer may come inside the call and clears the
  // flag.
  updating_ = true;
  MediaSupportProvider* provider = GetMediaSupportProvider();
  if (!provider) {
    OnSupportedKeySystems({});
    return;
  }
  auto done = [this](KeySystemInfos infos) { OnSupportedKeySystems(std::move(infos)); };
  if (auto* source = dynamic_cast<KeySystemInfoSource*>(provider)) {
    source->GetSupportedKeySystemInfos(std::move(done));
    return;
  }
  KeySystemInfos infos;
  for (std::string& name : provider->GetSupportedKeySystems())
    infos.push_back(std::make_unique<KeySystemInfo>(std::move(name)));
  done(std::move(infos));
}

void KeySystemRegistry::OnSupportedKeySystems(KeySystemInfos infos) {
  updating_ = false;
  infos.push_back(std::make_unique<KeySystemInfo>(std::string(kClearKeyKeySystem)));
  key_systems_.clear();
  for (auto& info : infos) {
    const std::string& name = info->base_name();
    if (IsClearKeyKeySystem(name) || name == kSarnovalKeySystem ||
        IsExternalClearKeyKeySystem(name) || IsSubKeySystemOf(name, kCastingKeySystemNamespace) ||
        name.starts_with(kUntrustedKeySystemPrefix)) {
      key_systems_.push_back(std::move(info));
    }
  }
  std::vector<std::function<void()>> callbacks;
  // Swapped out so that the loop walks a list no callback can change; updating_ is already false,
  // so a callback added meanwhile runs at once.
  callbacks.swap(update_callbacks_);
  for (auto& callback : callbacks) callback();
}

void KeySystemRegistry::AddUpdateCallback(std::function<void()> callback) {
  if (!updating_) {
    callback();
    return;
  }
  update_callbacks_.push_back(std::move(callback));
}

// The pointer belongs to the registry and is good until the next OnSupportedKeySystems or reset. A
// plain KeySystemInfo accepts its base name only, so sub key systems need an override of
// IsSupportedKeySystem.
const KeySystemInfo* KeySystemRegistry::FindKeySystemInfo(std::string_view key_system) const {
  for (const auto& info : key_systems_) {
    const std::string& base = info->base_name();
    if ((base == key_system || IsSubKeySystemOf(key_system, base)) &&
        info->IsSupportedKeySystem(key_system))
      return info.get();
  }
  return nullptr;
}

uint32_t KeySystemRegistry::ContainerCodecMask(std::string_view container_mime_type) const {
  auto it = container_codec_masks_.find(container_mime_type);
  return it == container_codec_masks_.end() ? 0 : it->second;
}

void KeySystemRegistry::ResetForTesting() {
  updating_ = false;
  update_callbacks_.clear();
  key_systems_.clear();
  container_codec_masks_.clear();
}

}  // namespace media
