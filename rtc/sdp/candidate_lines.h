// ICE candidate lines (RFC 8839): one a=candidate line of a description, or a candidate alone as
// signalling trickles it, read into an IceCandidateRecord and written back.
#ifndef BRONTILE_RTC_SDP_CANDIDATE_LINES_H_
#define BRONTILE_RTC_SDP_CANDIDATE_LINES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// The candidate types as the records hold them, and their SDP texts.
inline constexpr std::string_view kLocalPortType = "local";
inline constexpr std::string_view kStunPortType = "stun";
inline constexpr std::string_view kPrflxPortType = "prflx";
inline constexpr std::string_view kRelayPortType = "relay";
inline constexpr std::string_view kCandidateHost = "host";
inline constexpr std::string_view kCandidateSrflx = "srflx";
inline constexpr std::string_view kCandidatePrflx = "prflx";
inline constexpr std::string_view kCandidateRelay = "relay";

// Transport protocols of candidates: udp, tcp and tls (TCP-based), read in any case.
enum class CandidateProtocol { kUdp, kTcp, kTls };
std::optional<CandidateProtocol> StringToCandidateProtocol(std::string_view name);
std::string_view CandidateProtocolName(CandidateProtocol protocol);

// RFC 6544 TCP candidate types.
inline constexpr std::string_view kTcpCandidateActive = "active";
inline constexpr std::string_view kTcpCandidatePassive = "passive";
inline constexpr std::string_view kTcpCandidateSimultaneousOpen = "so";

// `raw`: a stand-alone candidate rather than a line of a description. On failure the record is
// left unchanged and the failure reported with the line.
bool ParseCandidateLine(std::string_view text, IceCandidateRecord* candidate, SdpErrorReport* error, bool raw);
// One line per record of a known type, each ended by CR LF; other records are skipped.
void WriteCandidateLines(const std::vector<IceCandidateRecord>& candidates, bool include_ufrag, std::string* out);
// The candidate's line without the a= prefix and the line break, user fragment included.
bool IceCandidateToSdpLine(const SdpIceCandidate& candidate, std::string* out);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_CANDIDATE_LINES_H_
