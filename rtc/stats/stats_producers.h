// The producers of the standard statistics: each turns one kind of input into records of a
// snapshot, linked through the id routines of stats_records.h. The network-side ones run on the
// network thread, the media-source and playout ones on the signaling thread, during one
// collection of a StatsCollector.
#ifndef BRONTILE_RTC_STATS_STATS_PRODUCERS_H_
#define BRONTILE_RTC_STATS_STATS_PRODUCERS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "rtc/stats/stats_inputs.h"
#include "rtc/stats/stats_records.h"

namespace rtc {

class StatsCollector;

// Network side.
void ProduceDataChannelRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot);
void ProduceCertificateChainRecords(int64_t timestamp_us, const CertificateStats& leaf, StatsSnapshot& snapshot);
void ProduceTransportRecords(int64_t timestamp_us, const StatsTransportsByName& transports,
                             const CertificatesByName& certificates, StatsSnapshot& snapshot);
void ProduceCandidatePairRecords(int64_t timestamp_us, const StatsTransportsByName& transports,
                                 const CallStatsInput& call, StatsSnapshot& snapshot);
// The id of the candidate's record, made when the snapshot has none yet.
std::string ProduceCandidateRecord(int64_t timestamp_us, const StatsCandidate& candidate, bool is_local,
                                   const std::string& transport_id, StatsSnapshot& snapshot);
// The standard's candidate type of a candidate record's type ("local" is "host", "stun" is
// "srflx", "prflx" and "relay" stay); the text itself for any other.
std::string_view CandidateTypeToStatsType(std::string_view type);
// Certificates, candidates and pairs, transports, then each transceiver's RTP streams.
void ProduceNetworkRecords(StatsCollector& collector, int64_t timestamp_us, const StatsTransportsByName& transports,
                           const CertificatesByName& certificates, StatsSnapshot& snapshot);

// Signaling side.
void ProduceMediaSourceRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot);
void ProduceAudioPlayoutRecord(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot);
// The peer-connection record, the media sources and the playout record.
void ProduceSignalingRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot);

// RTP streams and codecs.
void ProduceAudioStreamRecords(StatsCollector& collector, int64_t timestamp_us, const TransceiverStatsInfo& info,
                               StatsSnapshot& snapshot);
void ProduceVideoStreamRecords(StatsCollector& collector, int64_t timestamp_us, const TransceiverStatsInfo& info,
                               StatsSnapshot& snapshot);
// A remote-inbound record for one report block, linked to the outbound record of its SSRC when
// `outbound` has one.
std::unique_ptr<RemoteInboundRtpStatsRecord> ProduceRemoteInboundRecord(
    const std::string& transport_id, const ReportBlockData& block, StatsMediaKind kind,
    const std::map<std::string, OutboundRtpStatsRecord*>& outbound, StatsSnapshot& snapshot);
// The id of the codec record of (direction, transport, codec), made when the snapshot has none.
std::string LinkCodecRecord(int64_t timestamp_us, char direction, const std::string& transport_id,
                            const StatsCodecParameters& codec, StatsSnapshot& snapshot);
// "audio/opus", "video/VP8", ...
std::string CodecMimeType(const StatsCodecParameters& codec);
// A report block's jitter (RTP timestamp units) at `clock_rate`, as a span in microseconds.
int64_t JitterToSpanMicros(uint32_t jitter, uint32_t clock_rate);

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_PRODUCERS_H_
