// What the statistics producers read: the media engine's per-stream figures as the standard
// collector sees them, the transports' figures per ICE component, certificates, and the source
// (a connection, or a test's own) that the collector asks for them on each of its threads.
#ifndef BRONTILE_RTC_STATS_STATS_INPUTS_H_
#define BRONTILE_RTC_STATS_STATS_INPUTS_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/stats/stats_records.h"
#include "rtc/transport/data_channel_hub.h"

namespace rtc {

// The audio level scale of the media engine: levels run from 0 to this.
inline constexpr double kFullScaleAudioLevel = 32767.0;

struct StatsCodecParameters {
  std::string name;
  StatsMediaKind kind = StatsMediaKind::kAudio;
  std::optional<uint32_t> clock_rate;
  std::optional<uint32_t> channels;
  std::map<std::string, std::string> parameters;
  int32_t payload_type = 0;
};
using StatsCodecsByPayloadType = std::map<int32_t, StatsCodecParameters>;

// One RTCP report block received for a sending stream.
struct ReportBlockData {
  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;  // 8-bit fixed point, /256
  int32_t cumulative_lost = 0;
  int64_t arrival_time_us = 0;
  int64_t last_rtt_us = 0;
  int64_t sum_rtt_us = 0;
  int64_t rtt_count = 0;
  uint32_t jitter = 0;  // in RTP timestamp units
};

struct SsrcGroupInput {
  std::string semantics;  // "FID", "FEC-FR", "SIM"
  std::vector<uint32_t> ssrcs;
};

// The members every sending stream has.
struct SenderStreamCommon {
  std::vector<uint32_t> ssrcs;
  std::optional<int32_t> payload_type;
  std::optional<double> target_bitrate;
  std::vector<ReportBlockData> report_blocks;
  uint64_t packets_sent = 0;
  uint64_t bytes_sent = 0;  // payload
  uint64_t header_bytes_sent = 0;
  uint64_t retransmitted_packets_sent = 0;
  uint64_t retransmitted_bytes_sent = 0;
  uint32_t nack_count = 0;
  bool active = true;
};

// The members every receiving stream has.
struct ReceiverStreamCommon {
  std::vector<uint32_t> ssrcs;
  std::optional<int32_t> payload_type;
  int32_t jitter_ms = 0;
  int64_t packets_received = 0;
  int32_t packets_lost = 0;
  uint64_t packets_discarded = 0;
  uint64_t bytes_received = 0;  // payload
  uint64_t header_bytes_received = 0;
  uint32_t nack_count = 0;
  std::optional<int64_t> last_packet_received_us;  // a point in time
  std::optional<int64_t> estimated_playout_ntp_ms;
};

struct VoiceSenderStats : SenderStreamCommon {
  int32_t audio_level = 0;  // 0..kFullScaleAudioLevel
  double total_input_energy = 0;
  double total_input_duration = 0;
  std::optional<double> echo_return_loss;
  std::optional<double> echo_return_loss_enhancement;
};

// The last sender report of the peer, as a receiver keeps it.
struct RemoteSenderReport {
  int64_t arrival_time_ms = 0;
  std::optional<int64_t> remote_timestamp_ms;
  uint64_t packets_sent = 0;
  uint64_t bytes_sent = 0;
  uint64_t reports_sent = 0;
  std::optional<int64_t> round_trip_time_us;
  int32_t round_trip_time_measurements = 0;
  int64_t total_round_trip_time_us = 0;
};

struct VoiceReceiverStats : ReceiverStreamCommon {
  int32_t audio_level = -1;  // negative: none
  double total_output_energy = 0;
  double total_output_duration = 0;
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  double jitter_buffer_delay_seconds = 0;
  int64_t jitter_buffer_target_delay_count = 0;  // clamped below at 0
  int64_t jitter_buffer_minimum_delay_ms = 0;
  std::optional<RemoteSenderReport> last_sender_report;
};

enum class VideoContentKind { kUnspecified, kScreenshare };
enum class QualityLimitation { kNone, kCpu, kBandwidth, kOther };

struct VideoSenderStats : SenderStreamCommon {
  uint32_t firs_received = 0;
  uint32_t plis_received = 0;
  std::optional<uint64_t> qp_sum;
  uint32_t frames_encoded = 0;
  uint32_t key_frames_encoded = 0;
  uint64_t total_encode_time_ms = 0;
  uint64_t total_encoded_bytes_target = 0;
  int32_t send_frame_width = 0;
  int32_t send_frame_height = 0;
  int32_t frames_per_second = 0;
  uint32_t frames_sent = 0;
  uint32_t huge_frames_sent = 0;
  QualityLimitation quality_limitation_reason = QualityLimitation::kNone;
  std::map<QualityLimitation, int64_t> quality_limitation_durations_ms;
  uint32_t quality_limitation_resolution_changes = 0;
  VideoContentKind content_type = VideoContentKind::kUnspecified;
  std::optional<std::string> encoder_implementation;
  std::optional<std::string> rid;
  std::optional<bool> power_efficient_encoder;
  std::optional<std::string> scalability_mode;
  std::vector<SsrcGroupInput> ssrc_groups;
  // Media-source inputs.
  uint32_t frames = 0;
  double framerate_input = 0;
};

struct VideoReceiverStats : ReceiverStreamCommon {
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  int32_t frames_per_second = 0;
  uint32_t frames_received = 0;
  uint32_t frames_decoded = 0;
  uint32_t key_frames_decoded = 0;
  uint32_t frames_dropped = 0;
  uint32_t firs_sent = 0;
  uint32_t plis_sent = 0;
  std::optional<uint64_t> qp_sum;
  std::optional<std::string> timing_frame_info;
  int64_t total_decode_time_us = 0;
  int64_t total_processing_delay_us = 0;
  int64_t total_assembly_time_us = 0;
  uint32_t frames_assembled_from_multiple_packets = 0;
  double total_inter_frame_delay = 0;
  double total_squared_inter_frame_delay = 0;
  uint32_t pause_count = 0;
  int64_t total_pauses_duration_ms = 0;
  uint32_t freeze_count = 0;
  int64_t total_freezes_duration_ms = 0;
  int64_t minimum_delay_ms = 0;
  VideoContentKind content_type = VideoContentKind::kUnspecified;
  std::optional<std::string> decoder_implementation;
  std::optional<bool> power_efficient_decoder;
  std::vector<SsrcGroupInput> ssrc_groups;
};

template <typename Sender, typename Receiver>
struct MediaInfoOf {
  std::vector<Sender> senders;
  std::vector<Receiver> receivers;
  StatsCodecsByPayloadType send_codecs;
  StatsCodecsByPayloadType receive_codecs;
  int32_t device_underrun_count = -1;
};
using VoiceMediaInfo = MediaInfoOf<VoiceSenderStats, VoiceReceiverStats>;
using VideoMediaInfo = MediaInfoOf<VideoSenderStats, VideoReceiverStats>;

// What one channel side reports; the side of the other direction stays empty.
struct ChannelSideStats {
  VoiceMediaInfo voice;
  VideoMediaInfo video;
};

// A track as statistics see it: its id and kind, and the optional processors behind it.
struct AudioProcessorStats {
  std::optional<double> echo_return_loss;
  std::optional<double> echo_return_loss_enhancement;
};
struct VideoSourceStats {
  int32_t input_width = 0;
  int32_t input_height = 0;
};
struct StatsTrack {
  std::string id;
  std::string kind;
  // False when the processor has nothing to say; null when the track has none.
  std::function<bool(AudioProcessorStats*)> audio_processor;
  std::function<bool(VideoSourceStats*)> video_source;
};

struct StatsSenderView {
  uint32_t ssrc = 0;  // 0: none
  uint32_t attachment = 0;
  std::shared_ptr<const StatsTrack> track;  // null: no track
};

struct StatsReceiverView {
  std::optional<uint32_t> ssrc;  // absent: the transceiver's only receiver
  std::string track_id;
};

// The media figures of one transceiver and the senders and receivers they belong to.
class MediaInfoIndex {
 public:
  MediaInfoIndex() = default;
  MediaInfoIndex(std::optional<VoiceMediaInfo> voice, std::optional<VideoMediaInfo> video,
                 std::vector<StatsSenderView> senders, std::vector<StatsReceiverView> receivers);

  const std::optional<VoiceMediaInfo>& voice() const { return voice_; }
  const std::optional<VideoMediaInfo>& video() const { return video_; }
  const std::vector<StatsSenderView>& senders() const { return senders_; }
  const std::vector<StatsReceiverView>& receivers() const { return receivers_; }
  // The stream record whose SSRCs hold `ssrc`, or null.
  const VoiceSenderStats* VoiceSenderBySsrc(uint32_t ssrc) const;
  const VideoSenderStats* VideoSenderBySsrc(uint32_t ssrc) const;
  // The attachment number of the sender with a track whose SSRC is the record's first.
  std::optional<uint32_t> AttachmentOf(const SenderStreamCommon& record) const;
  // The track id of the receiver of the record (by SSRC, else the only receiver without one).
  std::optional<std::string> TrackIdOf(const ReceiverStreamCommon& record) const;

 private:
  std::optional<VoiceMediaInfo> voice_;
  std::optional<VideoMediaInfo> video_;
  std::vector<StatsSenderView> senders_;
  std::vector<StatsReceiverView> receivers_;
};

// A transceiver as the collector asks it, each question on its thread.
class StatsTransceiver {
 public:
  virtual ~StatsTransceiver() = default;
  virtual StatsMediaKind kind() const = 0;
  // Network thread: the channel's mid and transport name; false without a channel.
  virtual bool ChannelOnNetwork(std::string* mid, std::string* transport_name) = 0;
  // Worker thread: the channel's send or receive side's figures; false when it cannot tell.
  virtual bool SendStatsOnWorker(ChannelSideStats* out) = 0;
  virtual bool ReceiveStatsOnWorker(ChannelSideStats* out) = 0;
  // Worker thread: the senders and receivers.
  virtual std::vector<StatsSenderView> SendersOnWorker() = 0;
  virtual std::vector<StatsReceiverView> ReceiversOnWorker() = 0;
  // Signaling thread: 0 send-receive, 1 send-only, 2 receive-only, 3 inactive, 4 stopped.
  virtual std::optional<int32_t> CurrentDirection() = 0;
};

// One transceiver for the length of one collection.
struct TransceiverStatsInfo {
  std::shared_ptr<StatsTransceiver> transceiver;
  StatsMediaKind kind = StatsMediaKind::kAudio;
  std::optional<std::string> mid;
  std::optional<std::string> transport_name;
  MediaInfoIndex index;
  std::optional<int32_t> current_direction;
};

// Candidates, as the producers read them.
inline constexpr int32_t kStatsNetworkUnknown = 0;
inline constexpr int32_t kStatsNetworkEthernet = 1;
inline constexpr int32_t kStatsNetworkWifi = 2;
inline constexpr int32_t kStatsNetworkCellular = 4;
inline constexpr int32_t kStatsNetworkVpn = 8;
inline constexpr int32_t kStatsNetworkLoopback = 16;
inline constexpr int32_t kStatsNetworkAny = 32;
inline constexpr int32_t kStatsNetworkCellular2g = 64;
inline constexpr int32_t kStatsNetworkCellular3g = 128;
inline constexpr int32_t kStatsNetworkCellular4g = 256;
inline constexpr int32_t kStatsNetworkCellular5g = 512;

struct StatsCandidate {
  std::string id;
  std::string protocol;
  std::string relay_protocol;
  std::string ip;
  int32_t port = 0;
  uint32_t priority = 0;
  std::string username_fragment;
  std::string type;  // the candidate record's: "local", "stun", "prflx", "relay"
  int32_t network_type = kStatsNetworkUnknown;
  int32_t underlying_network_type = kStatsNetworkUnknown;  // of a VPN
  std::string foundation;
  std::string related_ip;
  int32_t related_port = 0;
  std::string tcp_type;
  std::string url;
};

struct StatsConnectionInput {
  bool selected = false;
  bool writable = false;
  uint64_t sent_discarded_bytes = 0;
  uint64_t sent_total_bytes = 0;
  uint64_t sent_discarded_packets = 0;
  uint64_t sent_total_packets = 0;
  uint64_t sent_ping_requests_total = 0;
  uint64_t sent_ping_requests_before_first_response = 0;
  uint64_t sent_ping_responses = 0;
  uint64_t recv_total_bytes = 0;
  uint64_t packets_received = 0;
  uint64_t recv_ping_requests = 0;
  uint64_t recv_ping_responses = 0;
  StatsCandidate local;
  StatsCandidate remote;
  int32_t state = 0;  // 0 waiting, 1 in progress, 2 succeeded, 3 failed
  uint64_t priority = 0;
  bool nominated = false;
  uint64_t total_round_trip_time_ms = 0;
  std::optional<uint32_t> current_round_trip_time_ms;
  std::optional<int64_t> last_data_received_us;
  std::optional<int64_t> last_data_sent_us;
};

struct StatsChannelInput {
  int32_t component = kStatsRtpComponent;
  uint32_t tls_version = 0;  // 0: none
  int32_t srtp_crypto_suite = 0;
  std::string srtp_crypto_suite_name;
  int32_t tls_cipher_suite = 0;
  std::string tls_cipher_suite_name;
  std::optional<int32_t> dtls_role;  // 0 client, 1 server
  int32_t dtls_state = 0;            // 0 new, 1 connecting, 2 connected, 3 closed, 4 failed
  std::vector<StatsCandidate> candidates;
  std::vector<StatsConnectionInput> connections;
  uint32_t selected_candidate_pair_changes = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  int32_t ice_role = 2;  // 0 controlling, 1 controlled, 2 unknown
  std::string ice_local_username_fragment;
  int32_t ice_state = 0;  // new, checking, connected, completed, disconnected, failed, closed
};

struct StatsTransportInput {
  std::vector<StatsChannelInput> channels;
};
using StatsTransportsByName = std::map<std::string, StatsTransportInput>;

struct CertificateStats {
  std::string fingerprint;
  std::string fingerprint_algorithm;
  std::string base64_certificate;
  std::unique_ptr<CertificateStats> issuer;

  std::unique_ptr<CertificateStats> Copy() const;
};

struct CertificatePair {
  std::unique_ptr<CertificateStats> local;
  std::unique_ptr<CertificateStats> remote;

  CertificatePair Copy() const;
};
using CertificatesByName = std::map<std::string, CertificatePair>;

struct CallStatsInput {
  int32_t send_bandwidth_bps = 0;
  int32_t recv_bandwidth_bps = 0;
};

struct AudioDeviceStats {
  double synthesized_samples_duration = 0;
  uint64_t synthesized_samples_events = 0;
  double total_samples_duration = 0;
  double total_playout_delay = 0;
  uint64_t total_samples_count = 0;
};

// What the collector asks its owner, each on the thread named.
class StatsSource {
 public:
  virtual ~StatsSource() = default;
  // Signaling thread.
  virtual std::vector<std::shared_ptr<StatsTransceiver>> Transceivers() = 0;
  virtual std::optional<std::string> SctpTransportName() = 0;
  // Data channels that reached open, and that closed after; absent when not counted.
  virtual std::optional<uint32_t> DataChannelsOpened() = 0;
  virtual std::optional<uint32_t> DataChannelsClosed() = 0;
  // Network thread.
  virtual std::vector<DataChannelStatsRecord> DataChannelStats() = 0;
  virtual StatsTransportsByName TransportStatsByNames(const std::set<std::string>& names) = 0;
  virtual std::unique_ptr<CertificateStats> LocalCertificateStats(const std::string& transport_name) = 0;
  virtual std::unique_ptr<CertificateStats> RemoteCertificateStats(const std::string& transport_name) = 0;
  // Worker thread.
  virtual CallStatsInput CallStats() = 0;
  virtual std::optional<AudioDeviceStats> GetAudioDeviceStats() = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_INPUTS_H_
