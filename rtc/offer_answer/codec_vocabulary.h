// What the offer/answer code knows of codecs: the format names it treats specially, the codec
// tests (retransmission, redundancy, comfort noise, flexible FEC, media), parameter readers, the
// capability view of a codec, the codec match test (payload types play no part), the test whether
// two payload-type references name the same codec, the feedback intersection, and the H.264
// profile-level-id routine of RFC 6184 (level asymmetry) for answers.
//
// A section codec carries no media kind of its own: it has the kind of the list it stands in, so
// the routines that care take the kind.
#ifndef BRONTILE_RTC_OFFER_ANSWER_CODEC_VOCABULARY_H_
#define BRONTILE_RTC_OFFER_ANSWER_CODEC_VOCABULARY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {

using CodecList = std::vector<SectionCodec>;

// Format names; compared without regard to letter case.
inline constexpr std::string_view kRtxCodecName = "rtx";
inline constexpr std::string_view kComfortNoiseCodecName = "CN";
inline constexpr std::string_view kFlexfecCodecName = "flexfec-03";
inline constexpr std::string_view kUlpfecCodecName = "ulpfec";
inline constexpr std::string_view kOpusCodecName = "opus";
inline constexpr std::string_view kDtmfCodecName = "telephone-event";
inline constexpr std::string_view kVp8CodecName = "VP8";
inline constexpr std::string_view kVp9CodecName = "VP9";
inline constexpr std::string_view kAv1CodecName = "AV1";
inline constexpr std::string_view kH264CodecName = "H264";

// Format parameters read by name.
inline constexpr std::string_view kRtxAptParameter = "apt";
inline constexpr std::string_view kRtxTimeParameter = "rtx-time";
inline constexpr std::string_view kH264ProfileLevelIdParameter = "profile-level-id";
inline constexpr std::string_view kH264LevelAsymmetryParameter = "level-asymmetry-allowed";
inline constexpr std::string_view kH264PacketizationModeParameter = "packetization-mode";
inline constexpr std::string_view kVp9ProfileParameter = "profile-id";
inline constexpr std::string_view kAv1ProfileParameter = "profile";

bool CodecNameIs(const SectionCodec& codec, std::string_view name);
bool IsRtxCodec(const SectionCodec& codec);
bool IsRedCodec(const SectionCodec& codec);
bool IsComfortNoiseCodec(const SectionCodec& codec);
bool IsFlexfecCodec(const SectionCodec& codec);
// Neither RTX, RED, ULPFEC nor FlexFEC (comfort noise and DTMF count as media, as they carry
// their own payload).
bool IsMediaCodec(const SectionCodec& codec);

std::optional<std::string> GetCodecParameter(const SectionCodec& codec, std::string_view name);
// False when missing or not a decimal number.
bool GetCodecIntParameter(const SectionCodec& codec, std::string_view name, int32_t* value);
void SetCodecParameter(SectionCodec& codec, std::string_view name, std::string_view value);
// The codec of `codecs` with that payload type, or null.
const SectionCodec* FindCodecByPayloadType(const CodecList& codecs, int32_t payload_type);

// One codec preference of a transceiver, and what a codec looks like to one.
struct CodecCapability {
  std::string name;
  MediaType kind = MediaType::kAudio;
  std::optional<int32_t> clock_rate;
  std::optional<int32_t> channels;
  std::map<std::string, std::string> params;
  bool operator==(const CodecCapability&) const = default;
};
// Name, kind, clock rate (when set) and, for audio, the channel count (0 read as 1).
CodecCapability CodecCapabilityView(MediaType kind, const SectionCodec& codec);

// Same name (any case), clock rate and, for audio, channel count (0 read as 1); for H.264 the same
// profile and packetization mode, for VP9 and AV1 the same profile.
bool CodecsMatch(MediaType kind, const SectionCodec& a, const SectionCodec& b, const RtcSettingsSource& trials);
// Whether payload type `a_pt` of `a_list` and `b_pt` of `b_list` name codecs that match.
bool ReferencedCodecsMatch(MediaType kind, const CodecList& a_list, int32_t a_pt, const CodecList& b_list,
                           int32_t b_pt, const RtcSettingsSource& trials);
// Keeps the feedback entries of `codec` that `other` carries as well.
void IntersectFeedbackParams(SectionCodec& codec, const SectionCodec& other);

// H.264 profiles and levels (profile-level-id of RFC 6184).
enum class H264Profile : int32_t {
  kConstrainedBaseline,
  kBaseline,
  kMain,
  kExtended,
  kConstrainedHigh,
  kHigh,
  kPredictiveHigh444,
};
// level_idc values; level 1b has its own value and sorts between 1 and 1.1.
enum class H264Level : int32_t {
  k1b = 0,
  k1 = 10,
  k1_1 = 11,
  k1_2 = 12,
  k1_3 = 13,
  k2 = 20,
  k2_1 = 21,
  k2_2 = 22,
  k3 = 30,
  k3_1 = 31,
  k3_2 = 32,
  k4 = 40,
  k4_1 = 41,
  k4_2 = 42,
  k5 = 50,
  k5_1 = 51,
  k5_2 = 52,
};
struct H264ProfileLevelId {
  H264Profile profile = H264Profile::kConstrainedBaseline;
  H264Level level = H264Level::k3_1;
  bool operator==(const H264ProfileLevelId&) const = default;
};
// The six hex digits; absent for a malformed text or an unknown profile or level.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(std::string_view text);
// The parameter of a parameter map: the default (constrained baseline, level 3.1) when missing.
std::optional<H264ProfileLevelId> H264ProfileLevelIdOf(const std::map<std::string, std::string>& params);
// Six lower-case hex digits; absent for a combination that has none (1b with a high profile is
// written with level_idc 9).
std::optional<std::string> H264ProfileLevelIdToText(const H264ProfileLevelId& id);
bool H264LevelLess(H264Level a, H264Level b);

// The answer's profile-level-id (RFC 6184 section 8.2.2): nothing when neither side names one;
// else the offer's profile with our level when both allow level asymmetry, or the lower of the two
// levels when not. Profiles that differ leave the answer as it is (such codecs do not match).
void NegotiateH264Parameters(const std::map<std::string, std::string>& local,
                             const std::map<std::string, std::string>& offered,
                             std::map<std::string, std::string>* answer);

// A settings source over a fixed map; the empty source when built with nothing.
class MapSettingsSource : public RtcSettingsSource {
 public:
  MapSettingsSource() = default;
  explicit MapSettingsSource(const std::map<std::string, std::string>& values) : values_(values.begin(), values.end()) {}
  std::string Lookup(std::string_view key) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};
// Whether the value of `key` begins with "Disabled".
bool IsSettingDisabled(const RtcSettingsSource& source, std::string_view key);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_CODEC_VOCABULARY_H_
