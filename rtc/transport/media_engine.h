// The media engine's two ends of one media section, small and real: the sender packetizes the
// frames it is handed as RTP (the negotiated payload type, one SSRC per stream or restriction id,
// retransmission over RTX, and the mid and rid header extensions); the receiver takes what the
// demultiplexer routes to it, reassembles frames per SSRC and hands them to its sink. No encoders.
#ifndef BRONTILE_RTC_TRANSPORT_MEDIA_ENGINE_H_
#define BRONTILE_RTC_TRANSPORT_MEDIA_ENGINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/media_parameters.h"
#include "rtc/transport/rtp_packet.h"

namespace rtc {

inline constexpr char kMidExtensionUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr char kRidExtensionUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr char kRepairedRidExtensionUri[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

struct NetworkEndpointInfo {
  int32_t adapter_type = 0;
  uint16_t adapter_id = 0;
  uint16_t network_id = 0;
  bool relayed = false;
  bool operator==(const NetworkEndpointInfo&) const = default;
};

// The route packets take; the default one is all zero except no last sent packet (-1).
struct NetworkRouteInfo {
  bool connected = false;
  NetworkEndpointInfo local;
  NetworkEndpointInfo remote;
  int32_t last_sent_packet_id = -1;
  int32_t packet_overhead = 0;
  bool operator==(const NetworkRouteInfo&) const = default;
};

struct MediaPacketOptions {
  int32_t packet_id = -1;
};

// What the engine sends through: the section's channel.
class MediaNetworkInterface {
 public:
  virtual ~MediaNetworkInterface() = default;
  virtual bool SendMediaPacket(bool rtcp, std::span<const uint8_t> packet, const MediaPacketOptions& options) = 0;
};

// Settings of the sender that its receiver mirrors in its feedback: the SSRC its RTCP comes from,
// reduced-size RTCP, the remote estimate and NACK.
struct ReceiverFeedbackSettings {
  uint32_t local_ssrc = 0;
  bool rtcp_reduced_size = false;
  bool remote_estimate = false;
  bool nack_enabled = false;
};

// Whether two codecs are the same format: name (any case), clock rate and channels (0 and 1 are
// both mono).
bool CodecsMatch(const SectionCodec& a, const SectionCodec& b);

// Parameters with duplicate or out-of-range (0-127) payload types are refused.
bool ParametersAcceptable(const MediaChannelParameters& parameters);

// What the peer's RTCP reports said of a stream, when they came.
struct MediaRemoteStats {
  int64_t timestamp_ms = 0;
  int32_t packets_lost = 0;
  float fraction_lost = 0;
};

// One stream's figures as the sender or the receiver keeps them.
struct MediaStreamInfo {
  // The first SSRC names the stream; empty for the unsignalled stream before a packet bound it.
  std::vector<uint32_t> local_ssrcs;
  std::vector<MediaRemoteStats> remote_stats;
  std::string codec_name;
  int32_t payload_type = -1;
  uint64_t packets = 0;
  uint64_t payload_bytes = 0;
  uint64_t header_bytes = 0;
  uint64_t frames = 0;
  uint64_t packets_dropped = 0;  // received packets no codec took
  // Audio: the engine carries raw frames, read as 16-bit little-endian samples. The last frame's
  // peak level (0 to 1), the sum of level squared times duration, and the seconds of audio.
  double audio_level = 0;
  double total_audio_energy = 0;
  double total_samples_duration = 0;
  // Receivers: the RFC 3550 interarrival jitter (seconds) and when the last packet came (ms since
  // the epoch of the arrival clock; 0 before one).
  double jitter_seconds = 0;
  int64_t last_packet_received_ms = 0;

  // Whole frames: what the receiver assembled (or the sender packetized) and handed on.
  uint64_t frames_delivered = 0;   // receivers: frames handed to the sink (play-out or decoding)
  uint64_t frames_incomplete = 0;  // receivers: frames given up before their last packet came
  uint64_t frame_bytes = 0;        // payload bytes of whole frames
  uint32_t last_frame_bytes = 0;
  uint32_t max_frame_bytes = 0;
  uint32_t max_packets_per_frame = 0;
  double average_frame_bytes = 0;
  // Frames in the last second of the stream's clock (arrival clock for receivers).
  double frame_rate = 0;
  double max_inter_frame_delay_seconds = 0;
  // Receivers: from a frame's first packet to its last, summed, the largest and the last one's
  // (-1 before a frame was whole).
  double total_assembly_delay_seconds = 0;
  double max_assembly_delay_seconds = 0;
  double last_assembly_delay_seconds = -1;

  // Receivers: RTP sequence accounting (RFC 3550 appendix A.3) of the primary SSRCs; a repaired
  // packet fills the gap of the packet it repairs.
  int64_t packets_expected = 0;
  int64_t packets_lost_by_sequence = 0;
  uint64_t packets_duplicated = 0;
  uint64_t packets_reordered = 0;

  // Retransmission: receivers count the repaired packets taken; senders the packets sent again,
  // their bytes, the packets asked for and those asked for but no longer held.
  uint64_t packets_retransmitted = 0;
  uint64_t bytes_retransmitted = 0;
  uint64_t retransmission_requests = 0;
  uint64_t retransmission_misses = 0;

  // Senders: the stream's layers, the packets held for retransmission, and its state flags.
  uint32_t layer_count = 0;
  uint32_t packets_held = 0;
  uint32_t state_flags = 0;
  static constexpr uint32_t kSendingFlag = 1u << 0;
  static constexpr uint32_t kRetransmissionFlag = 1u << 1;
};

// Adds one audio frame of `codec` (16-bit samples, interleaved over its channels) to `figures`.
void AddAudioFrameLevel(std::span<const uint8_t> frame, const SectionCodec& codec, MediaStreamInfo& figures);

// A sender's or receiver's streams with the codecs they use, by payload type.
struct MediaEngineInfo {
  std::vector<MediaStreamInfo> senders;
  std::vector<MediaStreamInfo> receivers;
  std::map<int32_t, SectionCodec> send_codecs;
  std::map<int32_t, SectionCodec> receive_codecs;
  // Audio playout underruns as the playout side reports them: -1 none reported.
  int32_t underrun_count = -1;
};

class MediaEngineSender {
 public:
  explicit MediaEngineSender(MediaType kind);

  void SetNetworkInterface(MediaNetworkInterface* network) { network_ = network; }
  void SetReadyToSend(bool ready) { ready_to_send_ = ready; }
  bool ready_to_send() const { return ready_to_send_; }
  bool SetSendParameters(const SenderParametersRecord& parameters);
  const SenderParametersRecord& send_parameters() const { return parameters_; }
  void SetExtmapAllowMixed(bool allow) { extmap_allow_mixed_ = allow; }
  bool extmap_allow_mixed() const { return extmap_allow_mixed_; }
  // False for a source without SSRCs or with an SSRC in use already.
  bool AddSendStream(const MediaSourceDescription& source);
  // False for an SSRC that is no stream's first.
  bool RemoveSendStream(uint32_t ssrc);
  void SetSending(bool sending) { sending_ = sending; }
  bool sending() const { return sending_; }
  void OnNetworkRouteChanged(std::string_view transport_name, const NetworkRouteInfo& route);
  const NetworkRouteInfo& network_route() const { return route_; }
  ReceiverFeedbackSettings FeedbackSettings() const;

  // Packetizes one frame on the stream of `ssrc` (a first SSRC, or the SSRC of one of its
  // restriction ids) into packets of at most kMaxPayload bytes, the last one marked. The number
  // of packets sent, or -1 when it cannot send (not sending, no such stream, no codec).
  int SendFrame(uint32_t ssrc, std::span<const uint8_t> frame);
  // Sends a recent packet again on the stream's RTX SSRC (RFC 4588); false when it is gone or
  // the stream has no RTX.
  bool ResendPacket(uint32_t ssrc, uint16_t sequence_number);
  std::vector<uint32_t> send_ssrcs() const;
  // The sequence numbers of the packets of a layer held for sending again, oldest first.
  std::vector<uint16_t> HeldSequenceNumbers(uint32_t ssrc) const;
  // One record per send stream (its layers' SSRCs, the first layer's figures and those of its
  // other layers added), and the send codecs. Worker thread.
  bool GetStats(MediaEngineInfo* info) const;
  // What the peer's reports say of a stream (by its first SSRC); false for an unknown one.
  bool AddRemoteStats(uint32_t ssrc, const MediaRemoteStats& stats);

  static constexpr size_t kMaxPayload = 1100;

 private:
  struct Layer {
    uint32_t ssrc = 0;
    uint32_t rtx_ssrc = 0;
    std::string rid;
    uint16_t sequence_number = 0;
    uint16_t rtx_sequence_number = 0;
    uint32_t timestamp = 0;
    std::deque<std::vector<uint8_t>> history;
    uint64_t packets = 0, payload_bytes = 0, header_bytes = 0, frames = 0;
    MediaStreamInfo audio;  // its level figures only
    // Frame and retransmission figures (the members of MediaStreamInfo of the same names).
    uint64_t frame_bytes = 0;
    uint32_t last_frame_bytes = 0, max_frame_bytes = 0, max_packets_per_frame = 0;
    std::deque<int64_t> frame_times_us;  // the last second's frames, by the sender's clock
    double max_inter_frame_delay_seconds = 0;
    uint64_t packets_retransmitted = 0, bytes_retransmitted = 0;
    uint64_t retransmission_requests = 0, retransmission_misses = 0;
  };
  struct Stream {
    MediaSourceDescription source;
    std::vector<Layer> layers;
    std::vector<MediaRemoteStats> remote_stats;
  };
  Layer* FindLayer(uint32_t ssrc);
  std::vector<uint8_t> BuildPacket(const Layer& layer, uint8_t payload_type, uint16_t sequence_number,
                                   bool marker, uint32_t ssrc, bool repaired, std::span<const uint8_t> payload) const;

  MediaType kind_;
  MediaNetworkInterface* network_ = nullptr;
  bool ready_to_send_ = false;
  bool sending_ = false;
  bool extmap_allow_mixed_ = false;
  SenderParametersRecord parameters_;
  std::vector<Stream> streams_;
  NetworkRouteInfo route_;
  std::string transport_name_;
  uint32_t random_state_;
};

// Threads: packets arrive on the network thread (OnPacket), while the settings, the streams and
// the figures are set and read on the worker thread; the receiver's state is behind its own lock,
// and the frame sink is called outside it (under a lock of its own, so that once SetFrameSink
// returns the sink it replaced is not called again).
class MediaEngineReceiver {
 public:
  // A whole frame of one SSRC (the first SSRC of its stream for repaired packets).
  using FrameSink = std::function<void(uint32_t ssrc, std::vector<uint8_t> frame)>;

  explicit MediaEngineReceiver(MediaType kind) : kind_(kind) {}
  MediaType kind() const { return kind_; }

  void SetNetworkInterface(MediaNetworkInterface* network);
  bool SetReceiveParameters(const ReceiverParametersRecord& parameters);
  ReceiverParametersRecord receive_parameters() const;
  // A source without SSRCs stands for the streams whose SSRCs are not signalled (one at most: a
  // second such source takes its place).
  bool AddReceiveStream(const MediaSourceDescription& source);
  bool RemoveReceiveStream(uint32_t ssrc);
  void ResetUnsignaledReceiveStream();
  // Audio playout, or video reception: packets are taken only while on.
  void SetReceiving(bool receiving);
  bool receiving() const;
  void SetFeedbackSettings(const ReceiverFeedbackSettings& settings);
  ReceiverFeedbackSettings feedback_settings() const;
  // While the transport's routes change, packets of unknown SSRCs are not bound to the
  // unsignalled stream.
  void OnDemuxerCriteriaUpdatePending();
  void OnDemuxerCriteriaUpdateComplete();
  // Waits for a frame the old sink is taking: not to be called from the sink itself, and a sink
  // must not wait for a thread that may call this.
  void SetFrameSink(FrameSink sink);

  void OnPacket(const RtpPacketReceived& packet);

  bool has_unsignaled_stream() const;
  std::vector<uint32_t> receive_ssrcs() const;
  uint64_t packets_received() const;
  uint64_t packets_dropped() const;
  // One record per signalled stream and one for the unsignalled stream (its bound SSRCs, none
  // before a packet came), and the receive codecs. `include_unsignaled` false leaves that one out.
  bool GetStats(MediaEngineInfo* info, bool include_unsignaled) const;
  // The playout side's count of underruns (audio); -1 until it reports.
  void set_underrun_count(int32_t count);

 private:
  struct Assembly {
    uint32_t timestamp = 0;
    bool open = false;
    std::vector<uint8_t> bytes;
    int64_t first_arrival_us = 0;
    uint32_t packets = 0;
  };
  // Per primary SSRC: sequence numbers extended to 64 bits, the first and the highest seen, how
  // many distinct ones came, and those of the recent window (to tell duplicates).
  struct SequenceState {
    bool started = false;
    int64_t base = 0;
    int64_t highest = 0;
    int64_t distinct = 0;
    std::set<int64_t> recent;
  };
  // Per primary SSRC: when its last frames became whole.
  struct FrameClock {
    std::deque<int64_t> times_us;
  };
  // A frame a packet made whole, for the sink.
  struct WholeFrame {
    uint32_t ssrc = 0;
    std::vector<uint8_t> bytes;
  };
  // Under `lock_`: counts the packet and adds it to its frame; the frame it completes, if any.
  std::optional<WholeFrame> TakePacket(const RtpPacketReceived& packet);
  // Counts one arrival of `sequence_number`; false for a duplicate.
  bool NoteSequence(uint32_t ssrc, uint16_t sequence_number, bool repair, MediaStreamInfo& figures);
  void NoteWholeFrame(uint32_t ssrc, size_t bytes, uint32_t packets, int64_t first_arrival_us, int64_t arrival_us);
  const SectionCodec* CodecOf(uint8_t payload_type) const;
  void NoteArrival(uint32_t ssrc, const RtpPacketReceived& packet, const SectionCodec& codec, MediaStreamInfo& figures);
  // Audio levels of a whole frame (under `lock_`).
  void NoteFrameLevel(uint32_t ssrc, const SectionCodec& codec, const std::vector<uint8_t>& frame);

  const MediaType kind_;
  // Held while the sink runs and while it is replaced; taken before `lock_` when both are.
  std::mutex sink_lock_;
  FrameSink sink_;
  mutable std::mutex lock_;
  std::map<uint32_t, SequenceState> sequences_;
  std::map<uint32_t, FrameClock> frame_clocks_;

  // Per primary SSRC: the relative transit time of the last packet, in RTP units.
  struct Transit {
    bool known = false;
    int64_t transit = 0;
    double jitter = 0;  // RTP units
  };
  std::map<uint32_t, Transit> transits_;
  MediaNetworkInterface* network_ = nullptr;
  ReceiverParametersRecord parameters_;
  ReceiverFeedbackSettings feedback_;
  bool receiving_ = false;
  int pending_criteria_updates_ = 0;
  std::vector<MediaSourceDescription> streams_;
  std::optional<MediaSourceDescription> unsignaled_;
  std::set<uint32_t> unsignaled_ssrcs_;     // bound to the unsignalled stream on arrival
  std::map<uint32_t, uint32_t> rtx_to_primary_;
  std::map<uint32_t, Assembly> assemblies_;
  uint64_t packets_received_ = 0;
  uint64_t packets_dropped_ = 0;
  // Per primary SSRC.
  std::map<uint32_t, MediaStreamInfo> received_;
  int32_t underrun_count_ = -1;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_MEDIA_ENGINE_H_
