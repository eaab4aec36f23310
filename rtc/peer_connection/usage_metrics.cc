/*
 * Turns the settings and descriptions of a connection into small integers and adds them as samples
 * to named histograms. The value functions do the mapping and depend on their arguments alone,
 * while the Record functions gather the inputs and pass each result to one shared helper together
 * with the histogram's boundary. A value function and the boundary given for its histogram
 * therefore have to change together. For transport statistics, the candidate pair and protocol are
 * classified by functions from other modules.
 */
#include "rtc/peer_connection/usage_metrics.h"

#include "rtc/peer_connection/candidate_pair_classification.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
namespace {

void Record(const char* name, int32_t boundary, int32_t sample) {
  AddHistogramSample(GetEnumerationHistogram(name, boundary), sample);
}

// Bits of '#' (35), '-' (45), '=' (61) and '_' (95), counted from character 35.
constexpr uint64_t kUnusualIceCharacters = (uint64_t{1} << (35 - 35)) | (uint64_t{1} << (45 - 35)) |
                                           (uint64_t{1} << (61 - 35)) | (uint64_t{1} << (95 - 35));

// The range test comes first because it keeps the shift between 0 and 60, inside the 64-bit mask.
// For '-' (45) the shift is 10 and that bit is set, so the result is true; 'a' (97) is out of
// range and is passed over.
bool HasUnusualCharacter(std::string_view text) {
  for (char c : text) {
    const int code = static_cast<unsigned char>(c);
    if (code >= 35 && code <= 95 && (kUnusualIceCharacters >> (code - 35) & 1)) return true;
  }
  return false;
}

}  // namespace

int32_t BundlePolicyUsageValue(int32_t bundle_policy) {
  return bundle_policy >= 0 && bundle_policy <= 2 ? bundle_policy : 3;
}

int32_t ProvisionalAnswerValue(std::optional<DescriptionType> local, std::optional<DescriptionType> remote) {
  // The local side is tested first, so two provisional answers give 1, not 2. An absent type
  // equals no enumerator and falls through to 0.
  if (local == DescriptionType::kProvisionalAnswer) return 1;
  if (remote == DescriptionType::kProvisionalAnswer) return 2;
  return 0;
}

bool IceCharactersValid(std::string_view ufrag, std::string_view pwd) {
  return !HasUnusualCharacter(ufrag) && !HasUnusualCharacter(pwd);
}

int32_t RtcpMuxPolicyUsageValue(int32_t rtcp_mux_policy) {
  if (rtcp_mux_policy == 0) return 1;
  if (rtcp_mux_policy == 1) return 0;
  return 2;
}

// Counts the sections by kind, then picks a value from the counts, the grouping and the semantics.
// One audio and two video sections in a bundle group give 6, or 8 under legacy semantics; the same
// sections without a group give 3 or 7.
int32_t BundleUsageValue(const SessionDescription& remote, SdpSemantics semantics) {
  int audio = 0, video = 0, data = 0;
  for (const MediaSectionEntry& entry : remote.contents()) {
    // An entry without a description has no kind to count.
    if (!entry.description) continue;
    switch (entry.description->type()) {
      case MediaType::kAudio: ++audio; break;
      case MediaType::kVideo: ++video; break;
      case MediaType::kData: ++data; break;
      default: break;
    }
  }
  const bool grouped = HasGroupWithSemantics(remote, kGroupSemanticsBundle);
  // Data sections matter just when there is neither audio nor video, and this case is settled
  // before the semantics are looked at. A data-only description gives 4 or 1 even under legacy
  // semantics.
  if (audio == 0 && video == 0) {
    if (data > 0) return grouped ? 4 : 1;
    return 0;
  }
  if (semantics == SdpSemantics::kLegacy) return grouped ? 8 : 7;
  if (audio <= 1 && video <= 1) return grouped ? 5 : 2;
  return grouped ? 6 : 3;
}

void RecordFirstConnectMetrics(const ConnectionConfiguration& configuration, const TypedSessionDescription& local,
                               const TypedSessionDescription& remote) {
  Record(kBundlePolicyHistogram, 3, BundlePolicyUsageValue(configuration.bundle_policy));
  Record(kProvisionalAnswerHistogram, 3, ProvisionalAnswerValue(local.type(), remote.type()));
  // Without a transport entry there are no credentials to judge, so no sample is added rather than
  // a misleading 1 for empty text.
  if (remote.description() && !remote.description()->transport_infos().empty()) {
    const TransportDescription& first = remote.description()->transport_infos().front().description;
    Record(kValidIceCharactersHistogram, 2, IceCharactersValid(first.ice_ufrag, first.ice_pwd) ? 1 : 0);
  }
  Record(kRtcpMuxPolicyHistogram, 2, RtcpMuxPolicyUsageValue(configuration.rtcp_mux_policy));
}

void RecordBundleUsage(const SessionDescription& remote, SdpSemantics semantics) {
  // The boundary 9 is one above the largest value, 8.
  Record(kBundleUsageHistogram, 9, BundleUsageValue(remote, semantics));
}

void RecordBestConnection(const TransportStats& stats) {
  for (const ChannelStats& channel : stats.channels) {
    for (const IceConnectionInfo& connection : channel.connections) {
      if (!connection.best_connection) continue;
      const IceCandidateRecord& local = connection.local;
      const int32_t pair = ClassifyCandidatePair(local, connection.remote);
      // The protocol is read from the local candidate alone; text that names no known protocol
      // gives nullopt, which matches neither branch below.
      const std::optional<CandidateProtocol> protocol = StringToCandidateProtocol(local.protocol);
      // Relayed candidates carry their relay protocol in the protocol text here: a relay reached
      // over TCP or TLS counts as TCP.
      if (protocol == CandidateProtocol::kTcp || protocol == CandidateProtocol::kTls) {
        Record(kCandidatePairTcpHistogram, kCandidatePairOverflow, pair);
      } else if (protocol == CandidateProtocol::kUdp) {
        Record(kCandidatePairUdpHistogram, kCandidatePairOverflow, pair);
      }
      if (local.address.ip.IsIPv4()) {
        Record(kAddressFamilyHistogram, 4, 2);
      } else if (local.address.ip.IsIPv6()) {
        Record(kAddressFamilyHistogram, 4, 3);
      }
      // Leaves both loops, so one call adds at most one pair sample and one family sample.
      return;
    }
  }
}

}  // namespace rtc
