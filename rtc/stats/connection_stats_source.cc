/*
 * Translates a connection's live state into the plain input records of the statistics collector.
 * Small converters at the top turn codecs, streams, remote reports, candidates and certificates
 * into those records, and the source's methods walk the connection's transceivers, transports and
 * call to feed them. Media figures take a second step: `Transceivers()` hands out wrapper objects,
 * which must first pick up their channel on the network thread before their worker-thread methods
 * can read the media engine. Sender attachment numbers are the one state that the source keeps
 * between calls.
 */
#include "rtc/stats/connection_stats_source.h"

#include <openssl/evp.h>

#include <algorithm>
#include <unordered_map>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/transport/dtls_transport.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/section_transport_controller.h"
#include "rtc/transport/section_transport_set.h"

namespace rtc {

namespace {

// Clock rate and channel count are written only when positive, and channels only for audio, so an
// unknown figure keeps the record's default instead of being reported as zero.
StatsCodecsByPayloadType ConvertCodecs(MediaType kind, const std::map<int32_t, SectionCodec>& codecs) {
  StatsCodecsByPayloadType out;
  for (const auto& [payload_type, codec] : codecs) {
    StatsCodecParameters parameters;
    parameters.name = codec.name;
    parameters.kind = kind == MediaType::kAudio ? StatsMediaKind::kAudio : StatsMediaKind::kVideo;
    if (codec.clock_rate > 0) parameters.clock_rate = static_cast<uint32_t>(codec.clock_rate);
    if (kind == MediaType::kAudio && codec.channels > 0) parameters.channels = codec.channels;
    parameters.parameters = codec.params;
    parameters.payload_type = payload_type;
    out.emplace(payload_type, std::move(parameters));
  }
  return out;
}

template <typename Record>
void FillSend(const MediaStreamInfo& stream, Record* record) {
  record->ssrcs = stream.local_ssrcs;
  // A negative payload type means that none is known, and the record's field then stays as it was.
  if (stream.payload_type >= 0) record->payload_type = stream.payload_type;
  record->packets_sent = stream.packets;
  record->bytes_sent = stream.payload_bytes;
  record->header_bytes_sent = stream.header_bytes;
}

template <typename Record>
void FillReceive(const MediaStreamInfo& stream, Record* record) {
  record->ssrcs = stream.local_ssrcs;
  if (stream.payload_type >= 0) record->payload_type = stream.payload_type;
  record->packets_received = static_cast<int64_t>(stream.packets);
  record->packets_discarded = stream.packets_dropped;
  record->bytes_received = stream.payload_bytes;
  record->header_bytes_received = stream.header_bytes;
}

ReportBlockData ConvertRemote(uint32_t ssrc, const MediaRemoteStats& remote) {
  ReportBlockData block;
  block.source_ssrc = ssrc;
  // The loss fraction becomes a count of 256ths: 0.25 gives 64. Clamping to 255/256 first makes a
  // total loss 255, since 256 would not fit the byte.
  block.fraction_lost = static_cast<uint8_t>(std::clamp(remote.fraction_lost, 0.0f, 255.0f / 256.0f) * 256.0f);
  block.cumulative_lost = remote.packets_lost;
  // Milliseconds become microseconds here.
  block.arrival_time_us = remote.timestamp_ms * 1000;
  return block;
}

// Adapter kind 0, which the callers below pass when they know no adapter, falls to the default and
// becomes the unknown network.
int32_t BitOfAdapterKind(int32_t adapter_kind) {
  switch (adapter_kind) {
    case 1: return kStatsNetworkEthernet;
    case 2: return kStatsNetworkWifi;
    case 3: return kStatsNetworkCellular;
    case 4: return kStatsNetworkVpn;
    case kAdapterKindLoopback: return kStatsNetworkLoopback;
    default: return kStatsNetworkUnknown;
  }
}

// The numbers are not consecutive, as failed is 5, so a plain cast of the enum could not replace
// this switch.
int32_t IceStateIndex(IceTransportState state) {
  switch (state) {
    case IceTransportState::kNew: return 0;
    case IceTransportState::kChecking: return 1;
    case IceTransportState::kConnected: return 2;
    case IceTransportState::kFailed: return 5;
  }
  return 0;
}

// RFC 8445 section 6.1.2.3, from the controlling side's candidate priority G and the other D.
uint64_t PairPriority(uint32_t g, uint32_t d) {
  // Both values are widened to 64 bits before the shift and the doubling, which would overflow in
  // 32 bits. With g = 5 and d = 3 the result is (3 << 32) + 10 + 1, and with the two swapped it is
  // (3 << 32) + 10, so the argument order matters only in the last bit.
  const uint64_t low = std::min(g, d);
  const uint64_t high = std::max(g, d);
  return (low << 32) + 2 * high + (g > d ? 1 : 0);
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::string();
  // Every started group of 3 bytes takes 4 characters, and `EVP_EncodeBlock` also writes a
  // terminating NUL, hence the extra byte. For 4 input bytes the buffer has 9 characters, the
  // returned length is 8, and the resize below cuts the NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

// The PEM body: the certificate's DER in base64.
std::string Base64OfPem(const std::string& pem) {
  std::string out;
  size_t at = 0;
  while (at < pem.size()) {
    size_t end = pem.find('\n', at);
    // A last line without a newline still counts. `at` then moves one past the end of the text,
    // which ends the loop.
    if (end == std::string::npos) end = pem.size();
    std::string_view line(pem.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The BEGIN and END marker lines start with five dashes and are dropped. The remaining lines
    // are joined without breaks, giving one continuous base64 string.
    if (!line.empty() && line.substr(0, 5) != "-----") out.append(line);
    at = end + 1;
  }
  return out;
}

// One transceiver as the collector sees it, built on a snapshot of its senders and receivers.
// `ChannelOnNetwork` has to run before the worker methods: until it has found a channel, the two
// media queries return false and the senders keep the SSRC they were built with.
class ConnectionStatsTransceiver final : public StatsTransceiver {
 public:
  ConnectionStatsTransceiver(RtcPeerConnection* connection, std::shared_ptr<TransceiverProxy> transceiver,
                             std::vector<StatsSenderView> senders, std::vector<StatsReceiverView> receivers)
      : connection_(connection),
        transceiver_(std::move(transceiver)),
        kind_(transceiver_->internal()->media_type()),
        senders_(std::move(senders)),
        receivers_(std::move(receivers)) {}

  StatsMediaKind kind() const override {
    return kind_ == MediaType::kVideo ? StatsMediaKind::kVideo : StatsMediaKind::kAudio;
  }

  bool ChannelOnNetwork(std::string* mid, std::string* transport_name) override {
    // The channel is read anew on each call, so a transceiver that has lost its channel clears the
    // pointer for the worker methods as well.
    channel_ = transceiver_->internal()->channel();
    if (!channel_) return false;
    *mid = channel_->mid();
    SectionTransportController* controller = connection_->transport_controller();
    // When there is no controller, or it has no set for this mid, the mid itself serves as the
    // transport name.
    SectionTransportSet* set = controller ? controller->GetTransportSet(channel_->mid()) : nullptr;
    *transport_name = set ? set->transport_name() : channel_->mid();
    return true;
  }

  bool SendStatsOnWorker(ChannelSideStats* out) override {
    if (!channel_) return false;
    MediaEngineInfo info;
    // On failure `out` is left untouched, because the conversion runs only after the engine has
    // answered.
    if (!channel_->sender().GetStats(&info)) return false;
    ConvertMediaEngineInfo(kind_, info, true, out);
    return true;
  }

  bool ReceiveStatsOnWorker(ChannelSideStats* out) override {
    if (!channel_) return false;
    MediaEngineInfo info;
    // The second argument is false here, whereas the legacy reports pass true to include the
    // unsignalled stream.
    if (!channel_->receiver().GetStats(&info, false)) return false;
    ConvertMediaEngineInfo(kind_, info, false, out);
    return true;
  }

  std::vector<StatsSenderView> SendersOnWorker() override {
    if (channel_) {
      const std::vector<uint32_t> ssrcs = channel_->sender().send_ssrcs();
      // Senders and SSRCs are paired by position, and the shorter list sets the limit. With three
      // senders and two SSRCs, the third sender keeps its previous value.
      for (size_t i = 0; i < senders_.size() && i < ssrcs.size(); ++i) senders_[i].ssrc = ssrcs[i];
    }
    return senders_;
  }

  std::vector<StatsReceiverView> ReceiversOnWorker() override { return receivers_; }

  std::optional<int32_t> CurrentDirection() override {
    // No direction is reported until one has been set. Otherwise the enumerator's number is passed
    // on, so the collector depends on the order of `TransceiverDirection`.
    std::optional<TransceiverDirection> direction = transceiver_->internal()->current_direction();
    if (!direction) return std::nullopt;
    return static_cast<int32_t>(*direction);
  }

 private:
  // Not owned: the connection has to outlive this object.
  RtcPeerConnection* const connection_;
  // Must stay declared before `kind_`, whose initializer reads through this member after the
  // constructor's parameter has been moved from.
  const std::shared_ptr<TransceiverProxy> transceiver_;
  const MediaType kind_;
  MediaSectionChannel* channel_ = nullptr;  // read on the network thread, used on the worker
  std::vector<StatsSenderView> senders_;
  std::vector<StatsReceiverView> receivers_;
};

}  // namespace

// Fills just the part of `out` that matches the kind and direction, so one call for sending and
// one for receiving can share the same record. Streams are appended to what is there, while the
// codec maps are replaced.
void ConvertMediaEngineInfo(MediaType kind, const MediaEngineInfo& info, bool sending, ChannelSideStats* out) {
  if (kind == MediaType::kAudio) {
    if (sending) {
      for (const MediaStreamInfo& stream : info.senders) {
        VoiceSenderStats record;
        FillSend(stream, &record);
        // A report block has to name the stream it is about, and the first local SSRC does that. A
        // stream without any SSRC gets no blocks, which also keeps `front()` off an empty vector.
        if (!stream.local_ssrcs.empty()) {
          for (const MediaRemoteStats& remote : stream.remote_stats) {
            record.report_blocks.push_back(ConvertRemote(stream.local_ssrcs.front(), remote));
          }
        }
        out->voice.senders.push_back(std::move(record));
      }
      out->voice.send_codecs = ConvertCodecs(kind, info.send_codecs);
    } else {
      for (const MediaStreamInfo& stream : info.receivers) {
        VoiceReceiverStats record;
        FillReceive(stream, &record);
        out->voice.receivers.push_back(std::move(record));
      }
      out->voice.receive_codecs = ConvertCodecs(kind, info.receive_codecs);
      // The underrun count belongs to the device and not to one stream, so it is set once, outside
      // the loop.
      out->voice.device_underrun_count = info.underrun_count;
    }
    return;
  }
  if (sending) {
    for (const MediaStreamInfo& stream : info.senders) {
      VideoSenderStats record;
      FillSend(stream, &record);
      // The encoded, sent and total frame fields all take the same counter, narrowed to 32 bits.
      record.frames_encoded = static_cast<uint32_t>(stream.frames);
      record.frames_sent = static_cast<uint32_t>(stream.frames);
      record.frames = static_cast<uint32_t>(stream.frames);
      if (!stream.local_ssrcs.empty()) {
        for (const MediaRemoteStats& remote : stream.remote_stats) {
          record.report_blocks.push_back(ConvertRemote(stream.local_ssrcs.front(), remote));
        }
      }
      out->video.senders.push_back(std::move(record));
    }
    out->video.send_codecs = ConvertCodecs(kind, info.send_codecs);
  } else {
    for (const MediaStreamInfo& stream : info.receivers) {
      VideoReceiverStats record;
      FillReceive(stream, &record);
      record.frames_received = static_cast<uint32_t>(stream.frames);
      out->video.receivers.push_back(std::move(record));
    }
    out->video.receive_codecs = ConvertCodecs(kind, info.receive_codecs);
  }
}

StatsCandidate ConvertCandidate(const IceCandidateRecord& candidate, int32_t adapter_kind) {
  StatsCandidate out;
  // The id comes from the candidate alone, without the adapter kind. The transport statistics rely
  // on this when they look up a connection's local candidate among the channel's candidates.
  out.id = CandidateStatsId(candidate);
  out.protocol = candidate.protocol;
  out.ip = candidate.address.HostText();
  out.port = candidate.address.port;
  out.priority = candidate.priority;
  out.username_fragment = candidate.username;
  out.type = candidate.type;
  out.network_type = BitOfAdapterKind(adapter_kind);
  out.foundation = candidate.foundation;
  out.related_ip = candidate.related_address.HostText();
  out.related_port = candidate.related_address.port;
  out.tcp_type = candidate.tcptype;
  return out;
}

// Builds new wrappers on each call, so tracks and senders are as they were at that moment. A
// connection without a transceiver registry gives an empty list.
std::vector<std::shared_ptr<StatsTransceiver>> ConnectionStatsSource::Transceivers() {
  std::vector<std::shared_ptr<StatsTransceiver>> out;
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return out;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : registry->transceivers()) {
    RtpTransceiver* inner = transceiver->internal();
    std::vector<StatsSenderView> senders;
    for (const std::shared_ptr<SenderProxy>& sender : inner->senders()) {
      const RtpSender* key = sender->internal();
      // A sender seen before keeps its number, and the counter advances only when an entry was
      // added. Two senders get 1 and 2 on the first call, the same on the next, and a third one
      // added later gets 3.
      auto [at, added] = attachments_.try_emplace(key, next_attachment_);
      if (added) ++next_attachment_;
      StatsSenderView view;
      view.attachment = at->second;
      if (std::shared_ptr<MediaTrack> track = sender->internal()->track()) {
        auto stats_track = std::make_shared<StatsTrack>();
        stats_track->id = track->id();
        stats_track->kind = track->kind();
        if (std::shared_ptr<VideoTrackSource> source = track->video_source()) {
          // The lambda holds its own shared pointer to the source, so the size can still be asked
          // for after the track has let go of it.
          stats_track->video_source = [source](VideoSourceStats* stats) {
            return source->GetInputSize(&stats->input_width, &stats->input_height);
          };
        }
        view.track = std::move(stats_track);
      }
      senders.push_back(std::move(view));
    }
    std::vector<StatsReceiverView> receivers;
    for (const std::shared_ptr<ReceiverProxy>& receiver : inner->receivers()) {
      StatsReceiverView view;
      // A receiver without a track is still listed, with its track id left at the default, so the
      // list keeps the order and length of the receivers.
      if (std::shared_ptr<MediaTrack> track = receiver->internal()->track()) view.track_id = track->id();
      receivers.push_back(std::move(view));
    }
    out.push_back(std::make_shared<ConnectionStatsTransceiver>(connection_, transceiver, std::move(senders),
                                                               std::move(receivers)));
  }
  return out;
}

// A name is given only if a data channel section has been set up and its transport name is not
// empty. The collector can thus tell "no transport" from a real name.
std::optional<std::string> ConnectionStatsSource::SctpTransportName() {
  if (!connection_->data_channel_section_id()) return std::nullopt;
  const std::string& name = connection_->data_channel_transport_name();
  if (name.empty()) return std::nullopt;
  return name;
}

std::vector<DataChannelStatsRecord> ConnectionStatsSource::DataChannelStats() {
  DataChannelHub* hub = connection_->data_channel_hub();
  return hub ? hub->CollectChannelStats() : std::vector<DataChannelStatsRecord>();
}

StatsTransportsByName ConnectionStatsSource::TransportStatsByNames(const std::set<std::string>& names) {
  StatsTransportsByName out;
  SectionTransportController* controller = connection_->transport_controller();
  for (const auto& [name, stats] : connection_->GetTransportStatsByNames(names)) {
    // The set may be null even though statistics exist for the name. The ICE and DTLS fields then
    // keep their defaults, and the channel's counters are still reported.
    SectionTransportSet* set = controller ? controller->GetTransportSet(name) : nullptr;
    // The entry is created before the channel loop, so a transport without channels still appears
    // in the result.
    StatsTransportInput& transport = out[name];
    for (const ChannelStats& channel : stats.channels) {
      StatsChannelInput input;
      input.component = channel.component;
      input.srtp_crypto_suite = channel.srtp_suite;
      input.srtp_crypto_suite_name = channel.srtp_cipher;
      input.tls_cipher_suite = channel.tls_suite;
      input.tls_cipher_suite_name = channel.tls_cipher;
      // Filled from this channel's candidates before the connections are visited, because a
      // connection's own record of its local candidate has no adapter kind to read here.
      std::unordered_map<std::string, int32_t> adapter_by_id;
      for (const CandidateStats& candidate : channel.candidates) {
        input.candidates.push_back(ConvertCandidate(candidate.candidate, candidate.adapter_kind));
        adapter_by_id[input.candidates.back().id] = candidate.adapter_kind;
      }
      IceTransport* ice = nullptr;
      DtlsTransport* dtls = nullptr;
      if (set) {
        const bool rtcp = channel.component == kStatsRtcpComponent;
        // The RTCP component has its own ICE and DTLS transports. Either pointer may be null, and
        // each later use checks for that.
        ice = rtcp ? set->rtcp_ice_transport().get() : set->ice_transport().get();
        const std::shared_ptr<DtlsTransportHandle>& handle = rtcp ? set->rtcp_dtls() : set->rtp_dtls();
        dtls = handle ? handle->dtls() : nullptr;
      }
      const bool controlling = ice && ice->role() == IceRole::kControlling;
      for (const IceConnectionInfo& info : channel.connections) {
        StatsConnectionInput connection;
        connection.selected = info.best_connection;
        connection.writable = info.writable;
        connection.nominated = info.nominated;
        connection.sent_total_bytes = info.bytes_sent;
        // Failed packets count as attempts: with 10 sent and 2 failed, the total is 12 and the
        // discarded count is 2.
        connection.sent_total_packets = info.packets_sent + info.packets_failed;
        connection.sent_discarded_packets = info.packets_failed;
        connection.sent_ping_requests_total = info.requests_sent;
        // The consent requests are taken off the total, so 8 requests of which 5 were for consent
        // leave 3.
        connection.sent_ping_requests_before_first_response = info.requests_sent - info.consent_requests_sent;
        connection.sent_ping_responses = info.responses_sent;
        connection.recv_total_bytes = info.bytes_received;
        connection.packets_received = info.packets_received;
        connection.recv_ping_requests = info.requests_received;
        connection.recv_ping_responses = info.responses_received;
        // A local candidate that is not in the channel's list gets adapter kind 0, reported as
        // unknown. The remote side is given 0 in any case.
        auto adapter = adapter_by_id.find(CandidateStatsId(info.local));
        connection.local = ConvertCandidate(info.local, adapter == adapter_by_id.end() ? 0 : adapter->second);
        connection.remote = ConvertCandidate(info.remote, 0);
        // Writable wins over everything else. A connection that is not writable is 1 once it has
        // sent a request, and 0 before that.
        connection.state = info.writable ? 2 : (info.requests_sent > 0 ? 1 : 0);
        // `PairPriority` expects the controlling side's priority first, which is the local one
        // only when this end controls. Without an ICE transport this end is taken as controlled.
        connection.priority = controlling ? PairPriority(info.local.priority, info.remote.priority)
                                          : PairPriority(info.remote.priority, info.local.priority);
        // The channel's totals are sums over its connections. Here `packets_sent` leaves out the
        // failed packets, unlike the connection's own total above.
        input.bytes_sent += info.bytes_sent;
        input.bytes_received += info.bytes_received;
        input.packets_sent += info.packets_sent;
        input.packets_received += info.packets_received;
        input.connections.push_back(std::move(connection));
      }
      if (ice) {
        input.ice_role = static_cast<int32_t>(ice->role());
        input.ice_local_username_fragment = ice->local_credentials().ufrag;
        input.ice_state = IceStateIndex(ice->state());
      }
      if (dtls) {
        input.dtls_state = static_cast<int32_t>(dtls->state());
        // Role and TLS version may not be known yet, and the fields are then left at their
        // defaults.
        if (std::optional<DtlsRole> role = dtls->role()) input.dtls_role = static_cast<int32_t>(*role);
        if (std::optional<uint16_t> version = dtls->GetTlsVersion()) input.tls_version = *version;
      }
      transport.channels.push_back(std::move(input));
    }
  }
  return out;
}

// The controller holds one local certificate for all its transports, so the name serves only to
// check that the transport exists. A null result means that there is no such transport, no
// certificate or no fingerprint.
std::unique_ptr<CertificateStats> ConnectionStatsSource::LocalCertificateStats(const std::string& transport_name) {
  SectionTransportController* controller = connection_->transport_controller();
  if (!controller || !controller->GetTransportSet(transport_name) || !controller->local_certificate()) return nullptr;
  const std::shared_ptr<RtcCertificate>& certificate = controller->local_certificate();
  std::optional<CertificateFingerprint> fingerprint = certificate->Fingerprint();
  if (!fingerprint) return nullptr;
  auto stats = std::make_unique<CertificateStats>();
  stats->fingerprint = fingerprint->GetRfc8122Text();
  stats->fingerprint_algorithm = fingerprint->algorithm;
  stats->base64_certificate = Base64OfPem(certificate->CertificatePem());
  return stats;
}

std::unique_ptr<CertificateStats> ConnectionStatsSource::RemoteCertificateStats(const std::string& transport_name) {
  SectionTransportController* controller = connection_->transport_controller();
  SectionTransportSet* set = controller ? controller->GetTransportSet(transport_name) : nullptr;
  // The peer's certificate is taken from the RTP side's DTLS transport, also when RTCP has a
  // transport of its own.
  if (!set || !set->rtp_dtls() || !set->rtp_dtls()->dtls()) return nullptr;
  DtlsTransport* dtls = set->rtp_dtls()->dtls();
  std::optional<CertificateFingerprint> fingerprint = dtls->GetPeerFingerprint();
  if (!fingerprint) return nullptr;
  auto stats = std::make_unique<CertificateStats>();
  stats->fingerprint = fingerprint->GetRfc8122Text();
  stats->fingerprint_algorithm = fingerprint->algorithm;
  // The peer's certificate comes as raw DER and has to be encoded, whereas the local one is PEM
  // that already holds base64 text.
  stats->base64_certificate = Base64(dtls->GetPeerCertificateDer());
  return stats;
}

CallStatsInput ConnectionStatsSource::CallStats() {
  CallStatsInput out;
  // Without a call, the estimates stay at the defaults of `CallStatsInput`.
  if (MediaCall* call = connection_->call()) {
    const MediaCallStats stats = call->GetStats();
    out.send_bandwidth_bps = stats.send_bandwidth_bps;
    out.recv_bandwidth_bps = stats.receive_bandwidth_bps;
  }
  return out;
}

}  // namespace rtc
