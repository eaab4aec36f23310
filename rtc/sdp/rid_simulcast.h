// The values of the rid (RFC 8851) and simulcast (RFC 8853) attributes, without their "a=rid:" and
// "a=simulcast:" prefixes.
#ifndef BRONTILE_RTC_SDP_RID_SIMULCAST_H_
#define BRONTILE_RTC_SDP_RID_SIMULCAST_H_

#include <string>
#include <string_view>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// "<rid> send|recv[ pt=96,97][;key[=value]...]" (restrictions after a blank when no payload types).
RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text);
// Restrictions in key order, a value only when it is not empty.
std::string SerializeRidDescription(const RidDescription& rid);

// "send <alternatives>[ recv <alternatives>]" in either order; streams separated by ";", the
// alternatives of one stream by ",", a paused layer marked "~".
RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text);
std::string SerializeSimulcastDescription(const SimulcastDescription& simulcast);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_RID_SIMULCAST_H_
