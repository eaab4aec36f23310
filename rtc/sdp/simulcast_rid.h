// The values of the simulcast (RFC 8853) and rid (RFC 8851) attributes, without their "a=name:"
// prefixes: written from and parsed into their records. Parse failures are MalformedText errors.
#ifndef BRONTILE_RTC_SDP_SIMULCAST_RID_H_
#define BRONTILE_RTC_SDP_SIMULCAST_RID_H_

#include <string>
#include <string_view>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// "send <list>", "recv <list>" or both, send first; empty for an empty description. A list is its
// alternatives joined by ";", each its layers joined by ",", a paused layer marked "~".
std::string SerializeSimulcastDescription(const SimulcastDescription& description);
RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text);
RtcValueOrError<SimulcastLayerList> ParseSimulcastLayerList(std::string_view text);

// "<rid> send|recv[ pt=<types>][;|' '<restrictions in key order>]".
std::string SerializeRidDescription(const RidDescription& description);
RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text);

// RFC 8851 rid-id: one or more letters, digits, hyphens and underscores.
bool IsLegalRidName(std::string_view name);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SIMULCAST_RID_H_
