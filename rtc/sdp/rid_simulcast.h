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
// Payload types are 0 to 127, each given once, in one list before any restriction; a restriction
// is named once.
RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text);
// Restrictions in key order, a value only when it is not empty.
std::string SerializeRidDescription(const RidDescription& rid);

// "send <alternatives>[ recv <alternatives>]" in either order; streams separated by ";", the
// alternatives of one stream by ",", a paused layer marked "~".
// Every failure is a syntax error (type 5) naming what is wrong; nothing partly parsed is returned.
RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text);
std::string SerializeSimulcastDescription(const SimulcastDescription& simulcast);
// One direction's layer list: groups separated by ";", the layers of a group by ",". Identifiers
// are only checked to be present; an empty group or identifier fails.
RtcValueOrError<SimulcastLayerList> ParseSimulcastLayerList(std::string_view text);
// Exchanges two results, error and value alike.
void SwapSimulcastLayerResults(RtcValueOrError<SimulcastLayerList>& a, RtcValueOrError<SimulcastLayerList>& b);
// Whether a text may be a restriction identifier: RFC 8851 allows letters, digits, "-" and "_";
// we also cap it at 255 bytes.
bool IsValidRidName(std::string_view name);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_RID_SIMULCAST_H_
