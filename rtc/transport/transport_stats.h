// What a section's transport says of itself for statistics: per ICE component, the candidates it
// gathered, its candidate pairs and the negotiated SRTP and TLS suites. Made on the network thread
// by SectionTransportController::GetTransportStats.
#ifndef BRONTILE_RTC_TRANSPORT_TRANSPORT_STATS_H_
#define BRONTILE_RTC_TRANSPORT_TRANSPORT_STATS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/ice_transport.h"

namespace rtc {

// The STUN keepalive figures of a server-reflexive candidate, when a server was probed.
struct StunProbeStats {
  uint64_t requests_sent = 0;
  uint64_t responses_received = 0;
  double rtt_total_ms = 0;
  double rtt_squared_total_ms = 0;
};

// Network adapter kinds of a candidate: 0 unknown, 1 ethernet, 2 wifi, 3 cellular, 4 vpn,
// 5 loopback.
inline constexpr int32_t kAdapterKindUnknown = 0;
inline constexpr int32_t kAdapterKindLoopback = 5;

struct CandidateStats {
  IceCandidateRecord candidate;
  int32_t adapter_kind = kAdapterKindUnknown;
  std::optional<StunProbeStats> stun;
};

struct ChannelStats {
  int32_t component = 1;
  int32_t srtp_suite = 0;  // 0: none negotiated
  std::string srtp_cipher;
  int32_t tls_suite = 0;
  std::string tls_cipher;
  std::vector<CandidateStats> candidates;  // gathered locally
  std::vector<IceConnectionInfo> connections;
};

struct TransportStats {
  std::string transport_name;
  std::vector<ChannelStats> channels;
};

// A stable id of a candidate for reports: its type, protocol, address and port.
std::string CandidateStatsId(const IceCandidateRecord& candidate);

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_TRANSPORT_STATS_H_
