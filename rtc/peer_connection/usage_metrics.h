// How a connection is used, recorded in process-wide histograms: its policies, provisional
// answers, unusual ICE credential characters, how its sections were grouped, and which kind of
// candidate pair and address family carried the best connection. Each value function is what its
// histogram records; the Record functions look the histograms up by name at every use.
#ifndef BRONTILE_RTC_PEER_CONNECTION_USAGE_METRICS_H_
#define BRONTILE_RTC_PEER_CONNECTION_USAGE_METRICS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "rtc/peer_connection/connection_configuration.h"
#include "rtc/peer_connection/typed_description.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

inline constexpr char kBundlePolicyHistogram[] = "Rtc.PeerConnection.BundlePolicyUse";
inline constexpr char kProvisionalAnswerHistogram[] = "Rtc.PeerConnection.ProvisionalAnswerUse";
inline constexpr char kValidIceCharactersHistogram[] = "Rtc.PeerConnection.ValidIceUfragPwd";
inline constexpr char kRtcpMuxPolicyHistogram[] = "Rtc.PeerConnection.RtcpMuxPolicyUse";
inline constexpr char kBundleUsageHistogram[] = "Rtc.PeerConnection.BundleUsedKind";
inline constexpr char kCandidatePairTcpHistogram[] = "Rtc.PeerConnection.CandidatePairTypeOverTcp";
inline constexpr char kCandidatePairUdpHistogram[] = "Rtc.PeerConnection.CandidatePairTypeOverUdp";
inline constexpr char kAddressFamilyHistogram[] = "Rtc.PeerConnection.IpAddrFamily";

// Bundle policy 0, 1, 2 as themselves, anything else 3.
int32_t BundlePolicyUsageValue(int32_t bundle_policy);
// 1 when the local description is a provisional answer, else 2 when the remote one is, else 0.
int32_t ProvisionalAnswerValue(std::optional<DescriptionType> local, std::optional<DescriptionType> remote);
// Whether neither text holds '#', '-', '=' or '_'.
bool IceCharactersValid(std::string_view ufrag, std::string_view pwd);
// Negotiate (0) → 1, require (1) → 0, anything else 2.
int32_t RtcpMuxPolicyUsageValue(int32_t rtcp_mux_policy);
// 0 to 8 from the remote description's section kinds, its bundle group and the semantics.
int32_t BundleUsageValue(const SessionDescription& remote, SdpSemantics semantics);

// The first four histograms; an ICE-character sample only when the remote description has a
// transport entry (its first one is read).
void RecordFirstConnectMetrics(const ConnectionConfiguration& configuration, const TypedSessionDescription& local,
                               const TypedSessionDescription& remote);
void RecordBundleUsage(const SessionDescription& remote, SdpSemantics semantics);
// The pair kind and address family of the first best connection of `stats`; later ones are
// ignored. A local candidate over neither UDP nor TCP records no pair kind; an address that is
// neither IPv4 nor IPv6 records no family.
void RecordBestConnection(const TransportStats& stats);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_USAGE_METRICS_H_
