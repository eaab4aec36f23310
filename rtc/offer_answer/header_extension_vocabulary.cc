/*
 * Answers questions about header-extension URIs, finds entries in an extension list, and builds
 * the default capability lists for audio and video. A capability turns into a list entry through
 * ToHeaderExtension. Entries are then looked up by URI under an encryption filter, since one list
 * may hold a plain and an encrypted entry for the same URI.
 */
#include "rtc/offer_answer/header_extension_vocabulary.h"

#include <algorithm>
#include <array>

namespace rtc {
namespace {

// Membership here is what makes an extension encryptable: a URI declared in the header but missing
// from this table never gets an encrypted twin.
constexpr std::array<std::string_view, 17> kKnownUris = {
    kAudioLevelUri,      kCsrcAudioLevelUri,   kTimestampOffsetUri,   kAbsSendTimeUri,
    kAbsoluteCaptureTimeUri, kVideoOrientationUri, kTransportWideCc01Uri, kTransportWideCc02Uri,
    kPlayoutDelayUri,    kVideoContentTypeUri, kVideoTimingUri,       kColorSpaceUri,
    kGenericFrameDescriptor00Uri, kDependencyDescriptorUri, kMidUri, kRidUri,
    kRepairedRidUri,
};

HeaderExtensionCapability Capability(std::string_view uri, int32_t id,
                                     TransceiverDirection direction = TransceiverDirection::kSendRecv) {
  return {std::string(uri), id, 0, direction};
}

}  // namespace

bool IsEncryptableHeaderExtension(std::string_view uri) {
  return std::find(kKnownUris.begin(), kKnownUris.end(), uri) != kKnownUris.end();
}

bool IsSectionIdentityHeaderExtension(std::string_view uri) {
  return uri == kMidUri || uri == kRidUri || uri == kRepairedRidUri;
}

// The result points into `extensions`, so it is valid only while that vector is not changed.
const HeaderExtensionEntry* FindHeaderExtensionByUri(const std::vector<HeaderExtensionEntry>& extensions,
                                                     std::string_view uri, EncryptionFilter filter) {
  const HeaderExtensionEntry* unencrypted = nullptr;
  for (const HeaderExtensionEntry& extension : extensions) {
    if (extension.uri != uri) continue;
    switch (filter) {
      case EncryptionFilter::kDiscardEncrypted:
        if (!extension.encrypt) return &extension;
        break;
      case EncryptionFilter::kPreferEncrypted:
        if (extension.encrypt) return &extension;
        // Only the first plain match is remembered, and the scan goes on, since an encrypted entry
        // further down must still win.
        if (!unencrypted) unencrypted = &extension;
        break;
      case EncryptionFilter::kRequireEncrypted:
        if (extension.encrypt) return &extension;
        break;
    }
  }
  return filter == EncryptionFilter::kPreferEncrypted ? unencrypted : nullptr;
}

HeaderExtensionEntry ToHeaderExtension(const HeaderExtensionCapability& capability) {
  return {capability.uri, capability.preferred_id.value_or(0), false};
}

// An extension in both default lists has the same id in both, such as 2 for absolute send time,
// and no id stands for two URIs. All ids lie within 1 to 14, so they fit the one-byte form.
std::vector<HeaderExtensionCapability> DefaultAudioHeaderExtensions() {
  return {
      Capability(kAudioLevelUri, 1),
      Capability(kAbsSendTimeUri, 2),
      Capability(kTransportWideCc01Uri, 3),
      Capability(kMidUri, 4),
      Capability(kAbsoluteCaptureTimeUri, 5, TransceiverDirection::kStopped),
  };
}

std::vector<HeaderExtensionCapability> DefaultVideoHeaderExtensions() {
  return {
      Capability(kTimestampOffsetUri, 6),
      Capability(kAbsSendTimeUri, 2),
      Capability(kVideoOrientationUri, 7),
      Capability(kTransportWideCc01Uri, 3),
      Capability(kPlayoutDelayUri, 8),
      Capability(kVideoContentTypeUri, 9),
      Capability(kVideoTimingUri, 10),
      Capability(kColorSpaceUri, 11),
      Capability(kMidUri, 4),
      Capability(kRidUri, 12),
      Capability(kRepairedRidUri, 13),
      Capability(kDependencyDescriptorUri, 14, TransceiverDirection::kStopped),
      Capability(kAbsoluteCaptureTimeUri, 5, TransceiverDirection::kStopped),
  };
}

}  // namespace rtc
