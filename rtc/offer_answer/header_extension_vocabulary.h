// The RTP header extensions the offer/answer code knows (RFC 8285), each under the URI of its
// published definition; which of them may be sent encrypted (RFC 6904); the lookup of an
// extension by URI under an encryption filter; the capability records of transceivers and the
// media engine's default capability lists.
#ifndef BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_VOCABULARY_H_
#define BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_VOCABULARY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/offer_answer/transceiver_direction.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

inline constexpr std::string_view kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
inline constexpr std::string_view kCsrcAudioLevelUri = "urn:ietf:params:rtp-hdrext:csrc-audio-level";
inline constexpr std::string_view kTimestampOffsetUri = "urn:ietf:params:rtp-hdrext:toffset";
inline constexpr std::string_view kAbsSendTimeUri = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
inline constexpr std::string_view kAbsoluteCaptureTimeUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time";
inline constexpr std::string_view kVideoOrientationUri = "urn:3gpp:video-orientation";
inline constexpr std::string_view kTransportWideCc01Uri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::string_view kTransportWideCc02Uri =
    "http://www.webrtc.org/experiments/rtp-hdrext/transport-wide-cc-02";
inline constexpr std::string_view kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr std::string_view kVideoContentTypeUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type";
inline constexpr std::string_view kVideoTimingUri = "http://www.webrtc.org/experiments/rtp-hdrext/video-timing";
inline constexpr std::string_view kColorSpaceUri = "http://www.webrtc.org/experiments/rtp-hdrext/color-space";
inline constexpr std::string_view kGenericFrameDescriptor00Uri =
    "http://www.webrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00";
inline constexpr std::string_view kDependencyDescriptorUri =
    "https://aomediacodec.github.io/av1-rtp-spec/#dependency-descriptor-rtp-header-extension";
inline constexpr std::string_view kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr std::string_view kRepairedRidUri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
static_assert(kTransportWideCc01Uri.size() == 73 && kTransportWideCc02Uri.size() == 65);
static_assert(kDependencyDescriptorUri.size() == 87 && kGenericFrameDescriptor00Uri.size() == 72);
static_assert(kAbsoluteCaptureTimeUri.size() == 61);
static_assert(kMidUri.size() == 35 && kRidUri.size() == 45 && kRepairedRidUri.size() == 54);

// Every extension of the vocabulary may be encrypted; an unknown URI may not.
bool IsEncryptableHeaderExtension(std::string_view uri);
// The media-section identifier and the two RTP stream identifiers.
bool IsSectionIdentityHeaderExtension(std::string_view uri);

enum class EncryptionFilter : int32_t {
  kDiscardEncrypted = 0,  // only unencrypted entries
  kPreferEncrypted = 1,   // an encrypted entry, else an unencrypted one
  kRequireEncrypted = 2,  // only encrypted entries
};
const HeaderExtensionEntry* FindHeaderExtensionByUri(const std::vector<HeaderExtensionEntry>& extensions,
                                                     std::string_view uri, EncryptionFilter filter);

// One extension a transceiver may negotiate; stopped means not to be negotiated.
struct HeaderExtensionCapability {
  std::string uri;
  std::optional<int32_t> preferred_id;
  uint8_t preferred_encrypt = 0;  // handed on, not read by the factory
  TransceiverDirection direction = TransceiverDirection::kSendRecv;
  bool operator==(const HeaderExtensionCapability&) const = default;
};
// The extension a capability asks for: its URI and preferred id (0 when it has none, which the
// id pool replaces), unencrypted.
HeaderExtensionEntry ToHeaderExtension(const HeaderExtensionCapability& capability);

std::vector<HeaderExtensionCapability> DefaultAudioHeaderExtensions();
std::vector<HeaderExtensionCapability> DefaultVideoHeaderExtensions();

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_VOCABULARY_H_
