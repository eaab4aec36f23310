// The standard statistics of a connection: records of the public statistics dictionaries (codec,
// RTP streams, media source, audio playout, data channel, transport, candidate pair, candidates,
// certificate, peer connection), each with an id unique in its snapshot, a timestamp in
// microseconds and members that are unset until a producer sets them. A snapshot holds the
// records of one collection and renders them as JSON.
//
//   std::shared_ptr<StatsSnapshot> snapshot = StatsSnapshot::Create(now_us);
//   auto channel = std::make_unique<RtcDataChannelStatsRecord>(DataChannelStatsId(7), now_us);
//   channel->label = "chat";
//   snapshot->Add(std::move(channel));
//   std::string json = snapshot->ToJson();
#ifndef BRONTILE_RTC_STATS_STATS_RECORDS_H_
#define BRONTILE_RTC_STATS_STATS_RECORDS_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc {

enum class StatsValueKind { kBool, kInt32, kUint32, kInt64, kUint64, kDouble, kText, kTextToDouble };

// A named value that may be unset. Unset means not available: it is never rendered, and it is
// distinct from zero or an empty text.
class StatsMemberBase {
 public:
  explicit StatsMemberBase(const char* name) : name_(name) {}
  virtual ~StatsMemberBase() = default;
  StatsMemberBase(const StatsMemberBase&) = delete;
  StatsMemberBase& operator=(const StatsMemberBase&) = delete;

  const char* name() const { return name_; }
  bool is_set() const { return set_; }
  virtual StatsValueKind kind() const = 0;
  // Appends the value as JSON; only called for set members.
  virtual void AppendJson(std::string* out) const = 0;
  // Takes the value and presence of a member of the same value type.
  virtual void AssignFrom(const StatsMemberBase& other) = 0;

 protected:
  const char* const name_;
  bool set_ = false;
};

template <typename T>
struct StatsValueKindOf;
template <> struct StatsValueKindOf<bool> { static constexpr StatsValueKind kValue = StatsValueKind::kBool; };
template <> struct StatsValueKindOf<int32_t> { static constexpr StatsValueKind kValue = StatsValueKind::kInt32; };
template <> struct StatsValueKindOf<uint32_t> { static constexpr StatsValueKind kValue = StatsValueKind::kUint32; };
template <> struct StatsValueKindOf<int64_t> { static constexpr StatsValueKind kValue = StatsValueKind::kInt64; };
template <> struct StatsValueKindOf<uint64_t> { static constexpr StatsValueKind kValue = StatsValueKind::kUint64; };
template <> struct StatsValueKindOf<double> { static constexpr StatsValueKind kValue = StatsValueKind::kDouble; };
template <> struct StatsValueKindOf<std::string> { static constexpr StatsValueKind kValue = StatsValueKind::kText; };
template <> struct StatsValueKindOf<std::map<std::string, double>> {
  static constexpr StatsValueKind kValue = StatsValueKind::kTextToDouble;
};

namespace stats_json {
void AppendValue(std::string* out, bool value);
void AppendValue(std::string* out, int32_t value);
void AppendValue(std::string* out, uint32_t value);
void AppendValue(std::string* out, int64_t value);
void AppendValue(std::string* out, uint64_t value);
// Finite values as numbers; the infinities and NaN (which JSON has no number for) as the texts
// "Infinity", "-Infinity" and "NaN".
void AppendValue(std::string* out, double value);
void AppendValue(std::string* out, const std::string& value);
void AppendValue(std::string* out, const std::map<std::string, double>& value);
void AppendQuoted(std::string* out, std::string_view text);
}  // namespace stats_json

template <typename T>
class StatsMember final : public StatsMemberBase {
 public:
  explicit StatsMember(const char* name) : StatsMemberBase(name) {}

  StatsMember& operator=(T value) {
    value_ = std::move(value);
    set_ = true;
    return *this;
  }
  void Reset() {
    value_ = T();
    set_ = false;
  }
  bool has_value() const { return set_; }
  // The value; only meaningful when set.
  const T& value() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }
  std::optional<T> ValueOrNone() const { return set_ ? std::optional<T>(value_) : std::nullopt; }

  StatsValueKind kind() const override { return StatsValueKindOf<T>::kValue; }
  void AppendJson(std::string* out) const override { stats_json::AppendValue(out, value_); }
  void AssignFrom(const StatsMemberBase& other) override {
    const auto& same = static_cast<const StatsMember<T>&>(other);
    value_ = same.value_;
    set_ = same.set_;
  }

 private:
  T value_{};
};

// One record of one statistics kind. Made with its id and timestamp; owned by its snapshot once
// added. The type text is one shared constant per kind and is compared by address.
class StatsRecord {
 public:
  StatsRecord(std::string id, int64_t timestamp_us) : id_(std::move(id)), timestamp_us_(timestamp_us) {}
  virtual ~StatsRecord() = default;
  StatsRecord(const StatsRecord&) = delete;
  StatsRecord& operator=(const StatsRecord&) = delete;

  virtual const char* type() const = 0;
  const std::string& id() const { return id_; }
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  // Every member of the kind, set or not, in the kind's order.
  const std::vector<const StatsMemberBase*>& members() const { return members_; }
  // The member of that name, or null.
  const StatsMemberBase* FindMember(std::string_view name) const;
  // {"type":…,"id":…,"timestamp":…, then each set member}.
  void AppendJson(std::string* out) const;
  // A record of the same kind with the same id, timestamp and members.
  std::unique_ptr<StatsRecord> Copy() const;

  template <typename T>
  const T* Cast() const {
    return type() == T::kType ? static_cast<const T*>(this) : nullptr;
  }
  template <typename T>
  T* Cast() {
    return type() == T::kType ? static_cast<T*>(this) : nullptr;
  }

 protected:
  void Register(std::initializer_list<const StatsMemberBase*> members) { members_.insert(members_.end(), members); }
  // An unset record of the same kind.
  virtual std::unique_ptr<StatsRecord> NewEmpty(std::string id, int64_t timestamp_us) const = 0;

 private:
  std::string id_;
  int64_t timestamp_us_;
  std::vector<const StatsMemberBase*> members_;
};

// Defines the type constant and the type() answer of a record kind.
#define BRONTILE_STATS_RECORD_TYPE(text)    \
  static constexpr char kType[] = text;     \
  const char* type() const override { return kType; }
// Defines how a record kind makes an unset record of its own kind.
#define BRONTILE_STATS_RECORD_EMPTY(Kind)                                                      \
  std::unique_ptr<StatsRecord> NewEmpty(std::string id, int64_t timestamp_us) const override { \
    return std::make_unique<Kind>(std::move(id), timestamp_us);                                \
  }

struct CodecStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("codec")
  BRONTILE_STATS_RECORD_EMPTY(CodecStatsRecord)
  CodecStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> transport_id{"transportId"};
  StatsMember<uint32_t> payload_type{"payloadType"};
  StatsMember<std::string> mime_type{"mimeType"};
  StatsMember<uint32_t> clock_rate{"clockRate"};
  StatsMember<uint32_t> channels{"channels"};
  StatsMember<std::string> sdp_fmtp_line{"sdpFmtpLine"};
};

// The members every RTP stream record starts with.
struct RtpStreamStatsRecord : StatsRecord {
  RtpStreamStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<uint32_t> ssrc{"ssrc"};
  StatsMember<std::string> kind{"kind"};
  StatsMember<std::string> transport_id{"transportId"};
  StatsMember<std::string> codec_id{"codecId"};
};

// The received-stream members the inbound and remote-inbound kinds share.
struct ReceivedRtpStreamStatsRecord : RtpStreamStatsRecord {
  ReceivedRtpStreamStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<double> jitter{"jitter"};
  StatsMember<int32_t> packets_lost{"packetsLost"};
};

struct InboundRtpStatsRecord final : ReceivedRtpStreamStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("inbound-rtp")
  BRONTILE_STATS_RECORD_EMPTY(InboundRtpStatsRecord)
  InboundRtpStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> playout_id{"playoutId"};
  StatsMember<std::string> track_identifier{"trackIdentifier"};
  StatsMember<std::string> mid{"mid"};
  StatsMember<std::string> remote_id{"remoteId"};
  StatsMember<uint32_t> packets_received{"packetsReceived"};
  StatsMember<uint64_t> packets_discarded{"packetsDiscarded"};
  StatsMember<uint64_t> fec_packets_received{"fecPacketsReceived"};
  StatsMember<uint64_t> fec_packets_discarded{"fecPacketsDiscarded"};
  StatsMember<uint64_t> bytes_received{"bytesReceived"};
  StatsMember<uint64_t> header_bytes_received{"headerBytesReceived"};
  StatsMember<uint64_t> retransmitted_packets_received{"retransmittedPacketsReceived"};
  StatsMember<uint64_t> retransmitted_bytes_received{"retransmittedBytesReceived"};
  StatsMember<uint32_t> rtx_ssrc{"rtxSsrc"};
  StatsMember<uint32_t> fec_ssrc{"fecSsrc"};
  StatsMember<double> last_packet_received_timestamp{"lastPacketReceivedTimestamp"};
  StatsMember<double> jitter_buffer_delay{"jitterBufferDelay"};
  StatsMember<double> jitter_buffer_target_delay{"jitterBufferTargetDelay"};
  StatsMember<double> jitter_buffer_minimum_delay{"jitterBufferMinimumDelay"};
  StatsMember<uint64_t> jitter_buffer_emitted_count{"jitterBufferEmittedCount"};
  StatsMember<uint64_t> total_samples_received{"totalSamplesReceived"};
  StatsMember<uint64_t> concealed_samples{"concealedSamples"};
  StatsMember<uint64_t> silent_concealed_samples{"silentConcealedSamples"};
  StatsMember<uint64_t> concealment_events{"concealmentEvents"};
  StatsMember<uint64_t> inserted_samples_for_deceleration{"insertedSamplesForDeceleration"};
  StatsMember<uint64_t> removed_samples_for_acceleration{"removedSamplesForAcceleration"};
  StatsMember<double> audio_level{"audioLevel"};
  StatsMember<double> total_audio_energy{"totalAudioEnergy"};
  StatsMember<double> total_samples_duration{"totalSamplesDuration"};
  StatsMember<uint32_t> frames_received{"framesReceived"};
  StatsMember<uint32_t> frame_width{"frameWidth"};
  StatsMember<uint32_t> frame_height{"frameHeight"};
  StatsMember<double> frames_per_second{"framesPerSecond"};
  StatsMember<uint32_t> frames_decoded{"framesDecoded"};
  StatsMember<uint32_t> key_frames_decoded{"keyFramesDecoded"};
  StatsMember<uint32_t> frames_dropped{"framesDropped"};
  StatsMember<double> total_decode_time{"totalDecodeTime"};
  StatsMember<double> total_processing_delay{"totalProcessingDelay"};
  StatsMember<double> total_assembly_time{"totalAssemblyTime"};
  StatsMember<uint32_t> frames_assembled_from_multiple_packets{"framesAssembledFromMultiplePackets"};
  StatsMember<double> total_inter_frame_delay{"totalInterFrameDelay"};
  StatsMember<double> total_squared_inter_frame_delay{"totalSquaredInterFrameDelay"};
  StatsMember<uint32_t> pause_count{"pauseCount"};
  StatsMember<double> total_pauses_duration{"totalPausesDuration"};
  StatsMember<uint32_t> freeze_count{"freezeCount"};
  StatsMember<double> total_freezes_duration{"totalFreezesDuration"};
  StatsMember<std::string> content_type{"contentType"};
  StatsMember<double> estimated_playout_timestamp{"estimatedPlayoutTimestamp"};
  StatsMember<std::string> decoder_implementation{"decoderImplementation"};
  StatsMember<uint32_t> fir_count{"firCount"};
  StatsMember<uint32_t> pli_count{"pliCount"};
  StatsMember<uint32_t> nack_count{"nackCount"};
  StatsMember<uint64_t> qp_sum{"qpSum"};
  StatsMember<std::string> goog_timing_frame_info{"googTimingFrameInfo"};
  StatsMember<bool> power_efficient_decoder{"powerEfficientDecoder"};
  StatsMember<uint64_t> total_corruption_probability_events{"totalCorruptionProbabilityEvents"};
};

struct OutboundRtpStatsRecord final : RtpStreamStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("outbound-rtp")
  BRONTILE_STATS_RECORD_EMPTY(OutboundRtpStatsRecord)
  OutboundRtpStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> media_source_id{"mediaSourceId"};
  StatsMember<std::string> remote_id{"remoteId"};
  StatsMember<std::string> mid{"mid"};
  StatsMember<std::string> rid{"rid"};
  StatsMember<uint32_t> packets_sent{"packetsSent"};
  StatsMember<uint64_t> retransmitted_packets_sent{"retransmittedPacketsSent"};
  StatsMember<uint64_t> bytes_sent{"bytesSent"};
  StatsMember<uint64_t> header_bytes_sent{"headerBytesSent"};
  StatsMember<uint64_t> retransmitted_bytes_sent{"retransmittedBytesSent"};
  StatsMember<double> target_bitrate{"targetBitrate"};
  StatsMember<uint32_t> frames_encoded{"framesEncoded"};
  StatsMember<uint32_t> key_frames_encoded{"keyFramesEncoded"};
  StatsMember<double> total_encode_time{"totalEncodeTime"};
  StatsMember<uint64_t> total_encoded_bytes_target{"totalEncodedBytesTarget"};
  StatsMember<uint32_t> frame_width{"frameWidth"};
  StatsMember<uint32_t> frame_height{"frameHeight"};
  StatsMember<double> frames_per_second{"framesPerSecond"};
  StatsMember<uint32_t> frames_sent{"framesSent"};
  StatsMember<uint32_t> huge_frames_sent{"hugeFramesSent"};
  StatsMember<double> total_packet_send_delay{"totalPacketSendDelay"};
  StatsMember<std::string> quality_limitation_reason{"qualityLimitationReason"};
  StatsMember<std::map<std::string, double>> quality_limitation_durations{"qualityLimitationDurations"};
  StatsMember<uint32_t> quality_limitation_resolution_changes{"qualityLimitationResolutionChanges"};
  StatsMember<std::string> content_type{"contentType"};
  StatsMember<std::string> encoder_implementation{"encoderImplementation"};
  StatsMember<uint32_t> fir_count{"firCount"};
  StatsMember<uint32_t> pli_count{"pliCount"};
  StatsMember<uint32_t> nack_count{"nackCount"};
  StatsMember<uint64_t> qp_sum{"qpSum"};
  StatsMember<bool> active{"active"};
  StatsMember<bool> power_efficient_encoder{"powerEfficientEncoder"};
  StatsMember<std::string> scalability_mode{"scalabilityMode"};
  StatsMember<uint32_t> rtx_ssrc{"rtxSsrc"};
};

struct RemoteInboundRtpStatsRecord final : ReceivedRtpStreamStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("remote-inbound-rtp")
  BRONTILE_STATS_RECORD_EMPTY(RemoteInboundRtpStatsRecord)
  RemoteInboundRtpStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> local_id{"localId"};
  StatsMember<double> round_trip_time{"roundTripTime"};
  StatsMember<double> fraction_lost{"fractionLost"};
  StatsMember<double> total_round_trip_time{"totalRoundTripTime"};
  StatsMember<uint32_t> round_trip_time_measurements{"roundTripTimeMeasurements"};
};

struct RemoteOutboundRtpStatsRecord final : RtpStreamStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("remote-outbound-rtp")
  BRONTILE_STATS_RECORD_EMPTY(RemoteOutboundRtpStatsRecord)
  RemoteOutboundRtpStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<uint64_t> packets_sent{"packetsSent"};
  StatsMember<uint64_t> bytes_sent{"bytesSent"};
  StatsMember<std::string> local_id{"localId"};
  StatsMember<double> remote_timestamp{"remoteTimestamp"};
  StatsMember<uint64_t> reports_sent{"reportsSent"};
  StatsMember<double> round_trip_time{"roundTripTime"};
  StatsMember<uint64_t> round_trip_time_measurements{"roundTripTimeMeasurements"};
  StatsMember<double> total_round_trip_time{"totalRoundTripTime"};
};

// The members both media-source kinds start with; the two kinds share the type text.
struct MediaSourceStatsRecord : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("media-source")
  MediaSourceStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> track_identifier{"trackIdentifier"};
  StatsMember<std::string> kind{"kind"};
};

struct AudioSourceStatsRecord final : MediaSourceStatsRecord {
  BRONTILE_STATS_RECORD_EMPTY(AudioSourceStatsRecord)
  AudioSourceStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<double> audio_level{"audioLevel"};
  StatsMember<double> total_audio_energy{"totalAudioEnergy"};
  StatsMember<double> total_samples_duration{"totalSamplesDuration"};
  StatsMember<double> echo_return_loss{"echoReturnLoss"};
  StatsMember<double> echo_return_loss_enhancement{"echoReturnLossEnhancement"};
};

struct VideoSourceStatsRecord final : MediaSourceStatsRecord {
  BRONTILE_STATS_RECORD_EMPTY(VideoSourceStatsRecord)
  VideoSourceStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<uint32_t> width{"width"};
  StatsMember<uint32_t> height{"height"};
  StatsMember<uint32_t> frames{"frames"};
  StatsMember<double> frames_per_second{"framesPerSecond"};
};

struct AudioPlayoutStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("media-playout")
  BRONTILE_STATS_RECORD_EMPTY(AudioPlayoutStatsRecord)
  AudioPlayoutStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> kind{"kind"};
  StatsMember<double> synthesized_samples_duration{"synthesizedSamplesDuration"};
  StatsMember<uint64_t> synthesized_samples_events{"synthesizedSamplesEvents"};
  StatsMember<double> total_samples_duration{"totalSamplesDuration"};
  StatsMember<double> total_playout_delay{"totalPlayoutDelay"};
  StatsMember<uint64_t> total_samples_count{"totalSamplesCount"};
};

// The data-channel kind (the hub's own figures are its DataChannelStatsRecord).
struct RtcDataChannelStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("data-channel")
  BRONTILE_STATS_RECORD_EMPTY(RtcDataChannelStatsRecord)
  RtcDataChannelStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> label{"label"};
  StatsMember<std::string> protocol{"protocol"};
  StatsMember<int32_t> data_channel_identifier{"dataChannelIdentifier"};
  StatsMember<std::string> state{"state"};
  StatsMember<uint32_t> messages_sent{"messagesSent"};
  StatsMember<uint64_t> bytes_sent{"bytesSent"};
  StatsMember<uint32_t> messages_received{"messagesReceived"};
  StatsMember<uint64_t> bytes_received{"bytesReceived"};
};

struct TransportStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("transport")
  BRONTILE_STATS_RECORD_EMPTY(TransportStatsRecord)
  TransportStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<uint64_t> bytes_sent{"bytesSent"};
  StatsMember<uint64_t> packets_sent{"packetsSent"};
  StatsMember<uint64_t> bytes_received{"bytesReceived"};
  StatsMember<uint64_t> packets_received{"packetsReceived"};
  StatsMember<std::string> rtcp_transport_stats_id{"rtcpTransportStatsId"};
  StatsMember<std::string> dtls_state{"dtlsState"};
  StatsMember<std::string> selected_candidate_pair_id{"selectedCandidatePairId"};
  StatsMember<std::string> local_certificate_id{"localCertificateId"};
  StatsMember<std::string> remote_certificate_id{"remoteCertificateId"};
  StatsMember<std::string> tls_version{"tlsVersion"};
  StatsMember<std::string> dtls_cipher{"dtlsCipher"};
  StatsMember<std::string> dtls_role{"dtlsRole"};
  StatsMember<std::string> srtp_cipher{"srtpCipher"};
  StatsMember<uint32_t> selected_candidate_pair_changes{"selectedCandidatePairChanges"};
  StatsMember<std::string> ice_role{"iceRole"};
  StatsMember<std::string> ice_local_username_fragment{"iceLocalUsernameFragment"};
  StatsMember<std::string> ice_state{"iceState"};
};

struct CandidatePairStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("candidate-pair")
  BRONTILE_STATS_RECORD_EMPTY(CandidatePairStatsRecord)
  CandidatePairStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> transport_id{"transportId"};
  StatsMember<std::string> local_candidate_id{"localCandidateId"};
  StatsMember<std::string> remote_candidate_id{"remoteCandidateId"};
  StatsMember<std::string> state{"state"};
  StatsMember<uint64_t> priority{"priority"};
  StatsMember<bool> nominated{"nominated"};
  StatsMember<bool> writable{"writable"};
  StatsMember<uint64_t> packets_sent{"packetsSent"};
  StatsMember<uint64_t> packets_received{"packetsReceived"};
  StatsMember<uint64_t> bytes_sent{"bytesSent"};
  StatsMember<uint64_t> bytes_received{"bytesReceived"};
  StatsMember<double> total_round_trip_time{"totalRoundTripTime"};
  StatsMember<double> current_round_trip_time{"currentRoundTripTime"};
  StatsMember<double> available_outgoing_bitrate{"availableOutgoingBitrate"};
  StatsMember<double> available_incoming_bitrate{"availableIncomingBitrate"};
  StatsMember<uint64_t> requests_received{"requestsReceived"};
  StatsMember<uint64_t> requests_sent{"requestsSent"};
  StatsMember<uint64_t> responses_received{"responsesReceived"};
  StatsMember<uint64_t> responses_sent{"responsesSent"};
  StatsMember<uint64_t> consent_requests_sent{"consentRequestsSent"};
  StatsMember<uint64_t> packets_discarded_on_send{"packetsDiscardedOnSend"};
  StatsMember<uint64_t> bytes_discarded_on_send{"bytesDiscardedOnSend"};
  StatsMember<double> last_packet_received_timestamp{"lastPacketReceivedTimestamp"};
  StatsMember<double> last_packet_sent_timestamp{"lastPacketSentTimestamp"};
};

// The members both candidate kinds have; isRemote is fixed by the kind.
struct IceCandidateStatsRecord : StatsRecord {
  IceCandidateStatsRecord(std::string id, int64_t timestamp_us, bool is_remote);
  StatsMember<std::string> transport_id{"transportId"};
  StatsMember<bool> is_remote{"isRemote"};
  StatsMember<std::string> network_type{"networkType"};
  StatsMember<std::string> ip{"ip"};
  StatsMember<std::string> address{"address"};
  StatsMember<int32_t> port{"port"};
  StatsMember<std::string> protocol{"protocol"};
  StatsMember<std::string> relay_protocol{"relayProtocol"};
  StatsMember<std::string> candidate_type{"candidateType"};
  StatsMember<int32_t> priority{"priority"};
  StatsMember<std::string> url{"url"};
  StatsMember<std::string> foundation{"foundation"};
  StatsMember<std::string> related_address{"relatedAddress"};
  StatsMember<int32_t> related_port{"relatedPort"};
  StatsMember<std::string> username_fragment{"usernameFragment"};
  StatsMember<std::string> tcp_type{"tcpType"};
  StatsMember<bool> vpn{"vpn"};
  StatsMember<std::string> network_adapter_type{"networkAdapterType"};
};

struct LocalCandidateStatsRecord final : IceCandidateStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("local-candidate")
  BRONTILE_STATS_RECORD_EMPTY(LocalCandidateStatsRecord)
  LocalCandidateStatsRecord(std::string id, int64_t timestamp_us)
      : IceCandidateStatsRecord(std::move(id), timestamp_us, false) {}
};

struct RemoteCandidateStatsRecord final : IceCandidateStatsRecord {
  BRONTILE_STATS_RECORD_TYPE("remote-candidate")
  BRONTILE_STATS_RECORD_EMPTY(RemoteCandidateStatsRecord)
  RemoteCandidateStatsRecord(std::string id, int64_t timestamp_us)
      : IceCandidateStatsRecord(std::move(id), timestamp_us, true) {}
};

struct CertificateStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("certificate")
  BRONTILE_STATS_RECORD_EMPTY(CertificateStatsRecord)
  CertificateStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<std::string> fingerprint{"fingerprint"};
  StatsMember<std::string> fingerprint_algorithm{"fingerprintAlgorithm"};
  StatsMember<std::string> base64_certificate{"base64Certificate"};
  StatsMember<std::string> issuer_certificate_id{"issuerCertificateId"};
};

struct PeerConnectionStatsRecord final : StatsRecord {
  BRONTILE_STATS_RECORD_TYPE("peer-connection")
  BRONTILE_STATS_RECORD_EMPTY(PeerConnectionStatsRecord)
  PeerConnectionStatsRecord(std::string id, int64_t timestamp_us);
  StatsMember<uint32_t> data_channels_opened{"dataChannelsOpened"};
  StatsMember<uint32_t> data_channels_closed{"dataChannelsClosed"};
};

#undef BRONTILE_STATS_RECORD_TYPE
#undef BRONTILE_STATS_RECORD_EMPTY

// The records of one collection, keyed by id, in id order. Shared between threads through counted
// references; the last one destroys the records.
class StatsSnapshot {
 public:
  static std::shared_ptr<StatsSnapshot> Create(int64_t timestamp_us);
  explicit StatsSnapshot(int64_t timestamp_us) : timestamp_us_(timestamp_us) {}
  StatsSnapshot(const StatsSnapshot&) = delete;
  StatsSnapshot& operator=(const StatsSnapshot&) = delete;

  int64_t timestamp_us() const { return timestamp_us_; }
  size_t size() const { return records_.size(); }
  const StatsRecord* Find(std::string_view id) const;
  StatsRecord* Find(std::string_view id);
  template <typename T>
  T* FindAs(std::string_view id) {
    StatsRecord* record = Find(id);
    return record ? record->Cast<T>() : nullptr;
  }
  // For ids that cannot be present yet; a record whose id is taken is dropped and the one
  // present stays (null is answered then).
  StatsRecord* Add(std::unique_ptr<StatsRecord> record);
  // The record, or null when its id is taken (the new record is destroyed, the first stays).
  template <typename T>
  T* TryAdd(std::unique_ptr<T> record) {
    return static_cast<T*>(Add(std::move(record)));
  }
  // Moves every record of `other` here; records whose ids are present here stay in `other`.
  void TakeRecordsFrom(StatsSnapshot& other);

  using Records = std::map<std::string, std::unique_ptr<StatsRecord>, std::less<>>;
  Records::const_iterator begin() const { return records_.begin(); }
  Records::const_iterator end() const { return records_.end(); }

  // {"<id>":{record},...} in id order.
  std::string ToJson() const;

 private:
  const int64_t timestamp_us_;
  Records records_;
};

// Every record of kind T, in iteration order.
template <typename T>
std::vector<const T*> CollectRecordsOfKind(const StatsSnapshot& snapshot) {
  std::vector<const T*> found;
  for (const auto& [id, record] : snapshot) {
    if (record->type() == T::kType) found.push_back(static_cast<const T*>(record.get()));
  }
  return found;
}

enum class StatsMediaKind : int32_t { kAudio = 0, kVideo = 1 };
// "audio" or "video".
const char* StatsMediaKindText(StatsMediaKind kind);

// Ids. Each kind has a prefix of its own, so ids of different kinds never meet.
inline constexpr int32_t kStatsRtpComponent = 1;
inline constexpr int32_t kStatsRtcpComponent = 2;
inline constexpr char kAudioPlayoutStatsId[] = "AP";
inline constexpr char kPeerConnectionStatsId[] = "P";
// "T", the name, the component.
std::string TransportStatsId(std::string_view transport_name, int32_t component);
// "N" and the candidate's own id.
std::string CandidateStatsRecordId(std::string_view candidate_id);
// "CP", the local and the remote candidate's ids.
std::string CandidatePairStatsId(std::string_view local_candidate_id, std::string_view remote_candidate_id);
// "CF" and the fingerprint.
std::string CertificateStatsId(std::string_view fingerprint);
// "D" and the channel's internal number.
std::string DataChannelStatsId(uint32_t internal_number);
// "C", "I" or "O", the transport id, "_", the payload type, and "_" and the format parameters
// when there are any.
std::string CodecStatsId(char direction, std::string_view transport_id, int32_t payload_type,
                         std::string_view fmtp_text);
// "I" or "O", the transport id, "_", "A" or "V", the SSRC.
std::string InboundRtpStatsId(std::string_view transport_id, StatsMediaKind kind, uint32_t ssrc);
std::string OutboundRtpStatsId(std::string_view transport_id, StatsMediaKind kind, uint32_t ssrc);
// "RI" or "RO", "A" or "V", the SSRC.
std::string RemoteInboundRtpStatsId(StatsMediaKind kind, uint32_t ssrc);
std::string RemoteOutboundRtpStatsId(StatsMediaKind kind, uint32_t ssrc);
// "S", "A" or "V", the sender's attachment number.
std::string MediaSourceStatsId(StatsMediaKind kind, uint32_t attachment);

// Unit conversions. A span in microseconds as seconds, its saturated ends as the infinities.
double SpanMicrosToSeconds(int64_t span_us);
// A point in time in microseconds as milliseconds, rounded half up (also below zero); the
// saturated ends as the infinities.
double PointMicrosToRoundedMillis(int64_t point_us);
// Not rounded: microseconds × 0.001, the saturated ends as the infinities.
double PointMicrosToMillis(int64_t point_us);

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_RECORDS_H_
