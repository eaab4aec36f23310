// The codec list of an audio or video section as its lines are read: static audio payload types
// from the m= line, rtpmap names, fmtp parameters, rtcp-fb feedback, packetization and the packet
// times. The list keeps one codec per payload type; a codec with payload type -1 holds the
// feedback of "rtcp-fb:*" lines until the end of the section gives it to every codec.
#ifndef BRONTILE_RTC_SDP_CODEC_ATTRIBUTES_H_
#define BRONTILE_RTC_SDP_CODEC_ATTRIBUTES_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// RFC 3551's static audio payload types 0 to 18; reserved numbers have no name.
struct StaticPayloadType {
  std::string_view name;
  int32_t clock_rate;
  uint32_t channels;
};
extern const std::array<StaticPayloadType, 19> kStaticPayloadTypes;

// The one packetization word the video codecs know.
inline constexpr std::string_view kRawPacketization = "raw";

// Codec-list operations: one codec per payload type.
bool HasCodec(const std::vector<SectionCodec>& codecs, int32_t payload_type);
void AddOrReplaceCodec(std::vector<SectionCodec>& codecs, SectionCodec codec);
void UpdateCodecParameters(MediaSectionDescription& description, bool is_video, int32_t payload_type,
                           const std::map<std::string, std::string>& params);
void AddCodecFeedback(MediaSectionDescription& description, bool is_video, int32_t payload_type,
                      const FeedbackParam& feedback);

void CreateStaticPayloadCodecs(const std::vector<int32_t>& payload_types, MediaSectionDescription& audio);
// A copy of the listed codec, or a new one of that kind with an empty name.
SectionCodec GetCodecForPayloadType(bool is_video, const std::vector<SectionCodec>& codecs, int32_t payload_type);
void SetCodecPacketization(MediaSectionDescription& description, int32_t payload_type, std::string_view word);
std::optional<SectionCodec> TakeCodecWithoutPayloadType(std::vector<SectionCodec>& codecs);
void SetParameterOnAllCodecs(std::string_view name, std::string_view value, MediaSectionDescription& description);
void UpdateAudioCodec(int32_t payload_type, std::string_view name, int32_t clock_rate, uint32_t channels,
                      MediaSectionDescription& description);
void UpdateVideoCodecName(int32_t payload_type, std::string_view name, MediaSectionDescription& description);

// The attribute lines. Each returns false after reporting a failure.
bool ParseRtpmapAttribute(std::string_view line, MediaType media_type, const std::vector<int32_t>& payload_types,
                          MediaSectionDescription& description, SdpErrorReport* error);
// The fmtp value: payload type and parameters (pieces split at ";", trimmed, split at the first
// "="; a later name wins and is logged).
bool ParseFmtpParameters(std::string_view line, int32_t* payload_type, std::map<std::string, std::string>* params,
                         SdpErrorReport* error);
bool ParseFmtpAttribute(std::string_view line, MediaType media_type, MediaSectionDescription& description,
                        SdpErrorReport* error);
bool ParseRtcpFbAttribute(std::string_view line, MediaType media_type, MediaSectionDescription& description,
                          SdpErrorReport* error);
bool ParsePacketizationAttribute(std::string_view line, MediaSectionDescription& description, SdpErrorReport* error);

// Our end-of-section step for codecs: the wildcard feedback goes to every codec, and the codecs
// take the order of the m= line's formats (stably; those not on it keep their order at the end).
void FinishSectionCodecs(const std::vector<int32_t>& payload_types, MediaSectionDescription& description);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_CODEC_ATTRIBUTES_H_
