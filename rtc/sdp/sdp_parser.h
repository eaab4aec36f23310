// The whole-description SDP parse: the session part, every media section (its m= line, the kind
// of section it makes, its lines, and its assembly into the description), then the candidates
// attached. A failed parse leaves the signaling description untouched.
#ifndef BRONTILE_RTC_SDP_SDP_PARSER_H_
#define BRONTILE_RTC_SDP_SDP_PARSER_H_

#include <string_view>

#include "rtc/sdp/session_description.h"
#include "rtc/sdp/signaling_description.h"

namespace rtc {

bool ParseSdpDescription(std::string_view text, SignalingSessionDescription* description, SdpErrorReport* error);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_PARSER_H_
