// The older report-style statistics of a connection: the tracks it was told of, and, at each
// update, the session, transport, candidate, certificate, bandwidth, data-channel and per-stream
// reports gathered across the signaling, network and worker threads into one store. The store
// lives on the signaling thread; network-side and worker-side parts run in blocking calls.
#ifndef BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_
#define BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/stats/legacy_report.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

class MediaTrack;
class RtcPeerConnection;
class TransceiverProxy;

// Value numbers of the reports (the numbering the older interface's readers know).
namespace legacy_value {
inline constexpr int32_t kActiveConnection = 0;
inline constexpr int32_t kBytesSent = 4;  // bytes received, in receiver reports
inline constexpr int32_t kBytesReceivedOnPair = 5;
inline constexpr int32_t kCodecImplementation = 6;
inline constexpr int32_t kDataChannelId = 9;
inline constexpr int32_t kMediaType = 13;
inline constexpr int32_t kPacketsLost = 14;
inline constexpr int32_t kPacketsReceived = 15;
inline constexpr int32_t kPacketsSent = 16;
inline constexpr int32_t kDataChannelProtocol = 17;
inline constexpr int32_t kQpSum = 18;
inline constexpr int32_t kReadable = 19;
inline constexpr int32_t kSelectedCandidatePairId = 20;
inline constexpr int32_t kSsrc = 21;
inline constexpr int32_t kDataChannelState = 22;
inline constexpr int32_t kTransportId = 26;
inline constexpr int32_t kSentPingRequestsTotal = 27;
inline constexpr int32_t kSentConsentRequests = 28;
inline constexpr int32_t kSentPingResponses = 29;
inline constexpr int32_t kRecvPingRequests = 30;
inline constexpr int32_t kRecvPingResponses = 31;
inline constexpr int32_t kSentStunKeepaliveRequests = 32;
inline constexpr int32_t kRecvStunKeepaliveResponses = 33;
inline constexpr int32_t kStunKeepaliveRttTotal = 34;
inline constexpr int32_t kStunKeepaliveRttSquaredTotal = 35;
inline constexpr int32_t kActualEncBitrate = 37;
inline constexpr int32_t kAvailableReceiveBandwidth = 39;
inline constexpr int32_t kAvailableSendBandwidth = 40;
inline constexpr int32_t kBucketDelay = 43;
inline constexpr int32_t kFramesDecoded = 44;
inline constexpr int32_t kCandidateIpAddress = 45;
inline constexpr int32_t kCandidateNetworkType = 46;
inline constexpr int32_t kCandidatePortNumber = 47;
inline constexpr int32_t kCandidatePriority = 48;
inline constexpr int32_t kCandidateTransportType = 49;
inline constexpr int32_t kCandidateType = 50;
inline constexpr int32_t kChannelId = 51;
inline constexpr int32_t kCodecName = 52;
inline constexpr int32_t kComponent = 53;
inline constexpr int32_t kDataChannelLabel = 98;
inline constexpr int32_t kInitiator = 93;
inline constexpr int32_t kLocalAddress = 99;
inline constexpr int32_t kLocalCandidateId = 100;
inline constexpr int32_t kLocalCandidateType = 101;
inline constexpr int32_t kLocalCertificateId = 102;
inline constexpr int32_t kRemoteAddress = 111;
inline constexpr int32_t kRemoteCandidateId = 112;
inline constexpr int32_t kRemoteCandidateType = 113;
inline constexpr int32_t kRemoteCertificateId = 114;
inline constexpr int32_t kPacketsReceivedOnPair = 126;
inline constexpr int32_t kPacketsDiscardedOnSend = 129;
inline constexpr int32_t kRetransmitBitrate = 125;
inline constexpr int32_t kSrtpCipher = 131;
inline constexpr int32_t kTargetEncBitrate = 133;
inline constexpr int32_t kTrackId = 135;
inline constexpr int32_t kTransmitBitrate = 136;
inline constexpr int32_t kTransportType = 137;
inline constexpr int32_t kWritable = 138;
inline constexpr int32_t kAudioUnderruns = 139;
inline constexpr int32_t kLocalCandidateRelayProtocol = 140;
inline constexpr int32_t kDtlsCipher = 68;
inline constexpr int32_t kFrameWidthSent = 88;
inline constexpr int32_t kFrameHeightSent = 80;
// Media figures of the per-stream reports.
inline constexpr int32_t kAudioInputLevel = 2;  // senders: the last frame's peak, 0 to 32767
inline constexpr int32_t kTotalAudioEnergy = 23;
inline constexpr int32_t kTotalSamplesDuration = 24;  // seconds
inline constexpr int32_t kJitterReceived = 57;        // milliseconds
inline constexpr int32_t kAudioOutputLevel = 74;      // receivers: the last frame's peak, 0 to 1
inline constexpr int32_t kLastPacketReceived = 94;    // video receivers: milliseconds of the arrival clock
// Frame, sequence and retransmission figures of the per-stream reports (the engine's stream record
// members of the same meaning feed them).
inline constexpr int32_t kAudioCurrentDelayMs = 3;        // audio receivers: the last frame's assembly
inline constexpr int32_t kVideoFramesReceived = 10;
inline constexpr int32_t kFramesSent = 11;                // video senders
inline constexpr int32_t kAudioTotalAssemblyDelay = 36;   // seconds
inline constexpr int32_t kLayerCount = 38;
inline constexpr int32_t kPacketsRetransmittedSent = 41;
inline constexpr int32_t kRetransmissionEnabled = 42;     // bit 1 of the stream's state flags
inline constexpr int32_t kSending = 56;                   // bit 0 of the stream's state flags
inline constexpr int32_t kVideoFrameRateReceived = 58;
inline constexpr int32_t kAudioFramesReceived = 59;
inline constexpr int32_t kAudioFramesPlayedOut = 60;
inline constexpr int32_t kAudioPacketsLost = 61;          // by sequence number
inline constexpr int32_t kAudioPacketsDuplicated = 62;
inline constexpr int32_t kAudioPacketsReordered = 63;
inline constexpr int32_t kAudioPacketsRetransmitted = 64;
inline constexpr int32_t kPacketsDropped = 65;            // audio receivers: packets no codec took
inline constexpr int32_t kAudioFramesIncomplete = 66;
inline constexpr int32_t kBytesRetransmittedSent = 73;
inline constexpr int32_t kRetransmissionRequests = 77;
inline constexpr int32_t kVideoFramesDelivered = 78;
inline constexpr int32_t kTotalFrameBytesReceived = 79;   // video receivers
inline constexpr int32_t kVideoFramesIncomplete = 81;
inline constexpr int32_t kFrameRateSent = 82;
inline constexpr int32_t kVideoPacketsLost = 83;          // by sequence number
inline constexpr int32_t kAverageFrameBytesSent = 84;
inline constexpr int32_t kVideoPacketsDuplicated = 85;
inline constexpr int32_t kVideoPacketsReordered = 86;
inline constexpr int32_t kMaxFrameBytesSent = 87;
inline constexpr int32_t kVideoPacketsRetransmitted = 89;
inline constexpr int32_t kLastFrameBytesSent = 90;
inline constexpr int32_t kSimulcast = 91;                 // more than one layer
inline constexpr int32_t kPacketsHeldForRetransmission = 92;
inline constexpr int32_t kLastFrameBytes = 96;            // receivers
inline constexpr int32_t kMaxFrameBytes = 97;             // audio receivers and senders
inline constexpr int32_t kVideoMaxFrameBytes = 103;
inline constexpr int32_t kVideoMaxPacketsPerFrame = 104;
inline constexpr int32_t kMaxPacketsPerFrameSent = 105;
inline constexpr int32_t kRetransmissionMisses = 107;     // asked for packets no longer held
inline constexpr int32_t kVideoMaxInterFrameDelayMs = 108;
inline constexpr int32_t kAudioMaxInterFrameDelay = 109;  // seconds
inline constexpr int32_t kAudioMaxPacketsPerFrame = 110;
inline constexpr int32_t kVideoMaxAssemblyDelayMs = 115;
inline constexpr int32_t kAudioLevelAverage = 127;        // the root of energy over duration
inline constexpr int32_t kAudioFrameRate = 128;
inline constexpr int32_t kAudioPacketLossFraction = 130;
inline constexpr int32_t kVideoCurrentDelayMs = 132;      // the last frame's assembly
// Certificate reports.
inline constexpr int32_t kFingerprint = 141;
inline constexpr int32_t kFingerprintAlgorithm = 142;
}  // namespace legacy_value

// A certificate as the reports show it.
struct LegacyCertificateStats {
  std::string fingerprint;
  std::string fingerprint_algorithm;
};

// What the network thread gathers for the session reports.
struct LegacySessionStats {
  struct Transport {
    std::string name;
    TransportStats stats;
    std::optional<LegacyCertificateStats> local_certificate;
    std::optional<LegacyCertificateStats> remote_certificate;
  };
  std::vector<CandidateStats> pooled_candidates;
  std::vector<Transport> transports;
  std::map<std::string, std::string> transport_names_by_mid;
  bool initial_offerer = false;
};

// What the media side's call says of bandwidth.
struct LegacyBandwidthRecord {
  int32_t available_send_bandwidth = 0;
  int32_t available_receive_bandwidth = 0;
  int32_t target_encode_bitrate = 0;
  int32_t actual_encode_bitrate = 0;
  int32_t retransmit_bitrate = 0;
  int32_t transmit_bitrate = 0;
  int64_t bucket_delay = 0;
};

// Told of the reports of a GetLegacyStats request, on the signaling thread.
class LegacyStatsObserver {
 public:
  virtual ~LegacyStatsObserver() = default;
  virtual void OnComplete(const std::vector<const LegacyReport*>& reports) = 0;
};

class LegacyReportCollector {
 public:
  // `connection` may be null for a collector used on its own (no extraction runs then).
  explicit LegacyReportCollector(RtcPeerConnection* connection) : connection_(connection) {}

  // A local or remote track: audio and video kinds get a track report; other kinds are ignored.
  void NoteTrack(const MediaTrack& track);
  // The same for a track of a kind known to be audio or video.
  void NoteTrackOfKnownKind(const MediaTrack& track);
  bool KnowsTrack(const std::string& id) const { return track_reports_.count(id) != 0; }
  // A local audio track sent on `ssrc`.
  void AddLocalAudioTrackReport(std::shared_ptr<MediaTrack> track, uint32_t ssrc);

  // Without a track, every report; with one, the session report, the track's report and the SSRC
  // reports naming it (nothing past the session report when the track has no report).
  void CollectLegacyReportsForTrack(const MediaTrack* track, std::vector<const LegacyReport*>* out) const;

  // The update entry: gathers session, bandwidth and media reports at the current time. Level 0
  // (standard) or 1 (debug) is the caller's; both gather the same.
  void UpdateStats(int32_t level);

  // The steps of an update (signaling thread).
  std::map<std::string, std::string> ExtractSessionReports();
  void ExtractBandwidthReport();
  void ExtractMediaReports(const std::map<std::string, std::string>& transport_names_by_mid);
  void ExtractVideoSourceReports();
  void RefreshLocalAudioTrackReports(bool has_remote_audio);
  void BuildSessionReports(const LegacySessionStats& stats);
  void WriteBandwidthReport(const LegacyBandwidthRecord& record);

  // Network thread: the data channels' reports into `collection`.
  static void ExtractDataChannelReports(const std::vector<DataChannelStatsRecord>& channels, double timestamp,
                                        LegacyReportStore* collection);

  LegacyReport* PrepareSsrcReport(bool local, uint32_t ssrc, const std::string& track_id,
                                  const LegacyReportId& transport_id, LegacyDirection direction);
  LegacyReport* AddCandidateReport(const CandidateStats& stats, bool local);
  LegacyReport* AddCandidatePairReport(const std::string& transport_name, int32_t component, int32_t index,
                                       const LegacyReportId& channel_id, const IceConnectionInfo& record);

  static const char* CandidateTypeToStatsText(std::string_view type);
  static const char* AdapterKindToStatsText(int32_t kind);
  static const char* DataChannelStateToStatsText(DataChannelState state);

  LegacyReportStore& store() { return store_; }
  const LegacyReportStore& store() const { return store_; }
  RtcPeerConnection* connection() const { return connection_; }
  double timestamp() const { return timestamp_; }
  void set_timestamp(double timestamp) { timestamp_ = timestamp; }
  // Receivers' bytes leave out header bytes when set.
  bool standard_bytes() const { return standard_bytes_; }
  void set_standard_bytes(bool standard) { standard_bytes_ = standard; }
  // The session id of the session report (the connection's, or a collector's own).
  std::string session_id() const;
  void set_session_id_for_testing(std::string id) { session_id_ = std::move(id); }

 private:
  LegacySessionStats GatherSessionStatsOnNetwork(const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers,
                                                 const std::optional<std::string>& data_transport_name,
                                                 const std::optional<std::string>& data_section_id);

  RtcPeerConnection* const connection_;
  LegacyReportStore store_;
  std::map<std::string, LegacyReport*> track_reports_;
  std::vector<std::pair<std::shared_ptr<MediaTrack>, uint32_t>> local_audio_tracks_;
  double timestamp_ = 0;
  bool standard_bytes_ = false;
  std::string session_id_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_
