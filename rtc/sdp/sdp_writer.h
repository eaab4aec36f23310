// The SDP writer: a signaling description as SDP text, session lines first, then one media
// section per entry in order. It never fails; odd values take the fallbacks of each line.
#ifndef BRONTILE_RTC_SDP_SDP_WRITER_H_
#define BRONTILE_RTC_SDP_SDP_WRITER_H_

#include <string>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

class SignalingSessionDescription;

// The texts the writer fixes.
inline constexpr char kOriginUser[] = "-";
inline constexpr char kSessionName[] = "-";
inline constexpr char kOriginAddress[] = "127.0.0.1";
inline constexpr int32_t kRtcpComponent = 2;
inline constexpr int32_t kVideoClockRate = 90000;

// Empty when the signaling description holds no session description.
std::string WriteSdpText(const SignalingSessionDescription& description);
// Appends one section; nothing for an absent entry.
void WriteMediaSectionSdp(const MediaSectionEntry* entry, const TransportInfo* transport, uint32_t media_type,
                          const std::vector<IceCandidateRecord>& candidates, int32_t msid_signaling, std::string* out);
void StartSdpLine(char type, std::string_view value, std::string* out);
// The value of one candidate attribute, user fragment included; empty for an unknown type.
std::string IceCandidateRecordToText(const IceCandidateRecord& candidate);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_WRITER_H_
