/*
 * Turns the state of a peer connection into reports in one store, refreshed in place on each
 * UpdateStats pass. A pass takes a timestamp, gathers transport and data channel figures on the
 * network thread, then bandwidth figures on the worker thread, and writes them into the store back
 * on the calling thread. The session step comes first because its map from section id to transport
 * name feeds the media step. Reports are found again by id on the next pass, so the pointers given
 * out by CollectLegacyReportsForTrack show refreshed values later.
 */
#include "rtc/stats/legacy_report_collector.h"

#include <set>

#include "base/logging.h"
#include "base/time/time.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtc_certificate.h"
#include "tracing/client/trace_event.h"

namespace rtc {

namespace lv = legacy_value;

namespace {

constexpr const char kAudioKindText[] = "audio";
constexpr const char kVideoKindText[] = "video";

// The certificate report of `stats`, refreshed; its id.
LegacyReportId AddCertificateReport(LegacyReportStore& store, const LegacyCertificateStats& stats, double timestamp) {
  // The fingerprint is the id, so two transports using the same certificate share one report, and
  // the second call merely rewrites it.
  const LegacyReportId id = LegacyReportId::Typed(LegacyReportKind::kCertificate, stats.fingerprint);
  LegacyReport* report = store.ReplaceOrAdd(id);
  report->set_timestamp(timestamp);
  report->AddString(lv::kFingerprint, stats.fingerprint);
  report->AddString(lv::kFingerprintAlgorithm, stats.fingerprint_algorithm);
  return id;
}

}  // namespace

// Filters by kind before a report is made: a track that is neither audio nor video leaves the
// store untouched.
void LegacyReportCollector::NoteTrack(const MediaTrack& track) {
  if (track.kind() != kAudioKindText && track.kind() != kVideoKindText) return;
  NoteTrackOfKnownKind(track);
}

void LegacyReportCollector::NoteTrackOfKnownKind(const MediaTrack& track) {
  // The map keeps a plain pointer into store_, which owns the report. Noting the same track id
  // twice finds the same report again and changes nothing.
  track_reports_[track.id()] = store_.AddTrackReport(track.id());
}

// Makes the track report if there is none and remembers the track with its SSRC for
// RefreshLocalAudioTrackReports. An existing track report is left as it is, but the pair is still
// appended, so a repeated call adds a second entry.
void LegacyReportCollector::AddLocalAudioTrackReport(std::shared_ptr<MediaTrack> track, uint32_t ssrc) {
  if (!track) return;
  if (!store_.Find(LegacyReportId::Typed(LegacyReportKind::kTrack, track->id()))) {
    LegacyReport* report = store_.AddTrackReport(track->id());
    report->AddString(lv::kTrackId, track->id());
    track_reports_[track->id()] = report;
  }
  // The move comes last because the lines above still read the track's id. The stored shared_ptr
  // keeps the track alive for later refreshes.
  local_audio_tracks_.emplace_back(std::move(track), ssrc);
}

std::string LegacyReportCollector::session_id() const {
  // An id already held here wins over the handler's. Without a connection or handler, the held id
  // is returned even when it is empty.
  if (!session_id_.empty() || !connection_ || !connection_->offer_answer_handler()) return session_id_;
  return connection_->offer_answer_handler()->session_id();
}

// Appends to `out` without clearing it. The pointers belong to store_, so the caller must not free
// them, and a later UpdateStats changes the values behind them.
void LegacyReportCollector::CollectLegacyReportsForTrack(const MediaTrack* track,
                                                         std::vector<const LegacyReport*>* out) const {
  // A null track selects the whole store, in insertion order.
  if (!track) {
    for (const std::unique_ptr<LegacyReport>& report : store_) out->push_back(report.get());
    return;
  }
  if (const LegacyReport* session = store_.Find(LegacyReportId::Typed(LegacyReportKind::kSession, session_id()))) {
    out->push_back(session);
  }
  const LegacyReport* track_report = store_.Find(LegacyReportId::Typed(LegacyReportKind::kTrack, track->id()));
  // A track without a report still yields the session report, if there is one, but no stream
  // reports.
  if (!track_report) return;
  out->push_back(track_report);
  for (const std::unique_ptr<LegacyReport>& report : store_) {
    if (report->id().kind() != LegacyReportKind::kSsrc) continue;
    // Get returns nothing when the report has no track id or holds it as another type, and an
    // empty optional never equals the id, so such reports are skipped. Reports of kind kRemoteSsrc
    // were already passed over by the kind check.
    if (report->Get<std::string>(lv::kTrackId) == track->id()) out->push_back(report.get());
  }
}

// Runs one full pass and does nothing without a connection. The timestamp is taken once at the
// start, so reports stamped during the pass carry the same time even though the thread hops take a
// while.
void LegacyReportCollector::UpdateStats(int32_t level) {
  TRACE_EVENT0("rtc", "LegacyReportCollector::UpdateStats");
  (void)level;
  if (!connection_) return;
  // Milliseconds since the epoch, as the older interface gives them.
  timestamp_ = static_cast<double>(base::Time::Now().ToJsTime());
  // Must run before the media step, which needs the transport names it returns.
  const std::map<std::string, std::string> names = ExtractSessionReports();
  ExtractBandwidthReport();
  ExtractMediaReports(names);
  // Runs after the media step so that the frame sizes join the send reports already prepared for
  // those SSRCs.
  ExtractVideoSourceReports();
}

// Reads the transceivers and the data section on the calling thread, then makes one blocking hop
// to the network thread for the rest. Store updates wait until the hop is over.
std::map<std::string, std::string> LegacyReportCollector::ExtractSessionReports() {
  TRACE_EVENT0("rtc", "LegacyReportCollector::ExtractSessionReports");
  std::vector<std::shared_ptr<TransceiverProxy>> transceivers;
  if (connection_->IsConfiguredForMedia() && connection_->transceivers()) {
    transceivers = connection_->transceivers()->transceivers();
  }
  // A data transport name always comes with its section id.
  const std::optional<std::string> data_mid = connection_->data_channel_section_id();
  std::optional<std::string> data_name;
  if (data_mid) data_name = connection_->data_channel_transport_name();
  const double timestamp = timestamp_;
  std::vector<std::unique_ptr<LegacyReport>> channel_reports;
  // The call blocks until the lambda is done, which is what lets it capture locals by reference
  // and fill channel_reports.
  LegacySessionStats stats = BlockingCall(*connection_->network_thread(), [&] {
    LegacySessionStats gathered = GatherSessionStatsOnNetwork(transceivers, data_name, data_mid);
    // A store of its own keeps store_ untouched on the network thread; its reports are merged
    // after the hop.
    LegacyReportStore collection;
    ExtractDataChannelReports(connection_->data_channel_hub()->CollectChannelStats(), timestamp, &collection);
    channel_reports = collection.TakeAll();
    return gathered;
  });
  store_.Merge(std::move(channel_reports));
  BuildSessionReports(stats);
  return stats.transport_names_by_mid;
}

// Works in two stages: first it maps each section id to a transport name, then it asks for the
// figures of those transports and attaches the certificates. It returns plain data and writes no
// reports, so it can run off the signaling thread.
LegacySessionStats LegacyReportCollector::GatherSessionStatsOnNetwork(
    const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers,
    const std::optional<std::string>& data_transport_name, const std::optional<std::string>& data_section_id) {
  TRACE_EVENT0("rtc", "LegacyReportCollector::GatherSessionStatsOnNetwork");
  LegacySessionStats stats;
  // No candidates are pooled ahead of a description here: the pooled list stays empty.
  SectionTransportController* controller = connection_->transport_controller();
  // Without a controller, or before the role is known, this is false.
  stats.initial_offerer = controller && controller->initial_offerer().value_or(false);
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) {
    MediaSectionChannel* channel = transceiver->internal()->channel();
    // A transceiver without a channel has no section to map yet.
    if (!channel) continue;
    SectionTransportSet* set = controller ? controller->GetTransportSet(channel->mid()) : nullptr;
    // A section without a transport set falls back to its own id as the transport name.
    stats.transport_names_by_mid[channel->mid()] = set ? set->transport_name() : channel->mid();
  }
  if (data_transport_name && data_section_id) stats.transport_names_by_mid[*data_section_id] = *data_transport_name;
  std::set<std::string> names;
  // The set removes duplicates: if sections "0" and "1" both use transport "0", the figures are
  // asked for once.
  for (const auto& [mid, name] : stats.transport_names_by_mid) names.insert(name);
  const std::map<std::string, TransportStats> by_name = connection_->GetTransportStatsByNames(names);
  for (const auto& [name, transport] : by_name) {
    LegacySessionStats::Transport entry;
    entry.name = name;
    entry.stats = transport;
    // The local certificate belongs to the controller, so each transport entry gets the same one;
    // the remote one is read per transport from its DTLS peer.
    if (controller && controller->local_certificate()) {
      if (std::optional<CertificateFingerprint> local = controller->local_certificate()->Fingerprint()) {
        entry.local_certificate = LegacyCertificateStats{local->GetRfc8122Text(), local->algorithm};
      }
    }
    SectionTransportSet* set = controller ? controller->GetTransportSet(name) : nullptr;
    // Each link of this chain may be null, in which case the entry simply has no remote
    // certificate.
    if (set && set->rtp_dtls() && set->rtp_dtls()->dtls()) {
      if (std::optional<CertificateFingerprint> remote = set->rtp_dtls()->dtls()->GetPeerFingerprint()) {
        entry.remote_certificate = LegacyCertificateStats{remote->GetRfc8122Text(), remote->algorithm};
      }
    }
    stats.transports.push_back(std::move(entry));
  }
  return stats;
}

// Writes the session report, then for each transport its certificates, its components, and their
// candidates and pairs. Certificates come before components because the component reports refer to
// their ids.
void LegacyReportCollector::BuildSessionReports(const LegacySessionStats& stats) {
  LegacyReport* session = store_.ReplaceOrAdd(LegacyReportId::Typed(LegacyReportKind::kSession, session_id()));
  session->set_timestamp(timestamp_);
  session->AddBoolean(lv::kInitiator, stats.initial_offerer);
  for (const CandidateStats& candidate : stats.pooled_candidates) AddCandidateReport(candidate, true);
  for (const LegacySessionStats::Transport& transport : stats.transports) {
    std::optional<LegacyReportId> local_certificate;
    std::optional<LegacyReportId> remote_certificate;
    if (transport.local_certificate) {
      local_certificate = AddCertificateReport(store_, *transport.local_certificate, timestamp_);
    }
    if (transport.remote_certificate) {
      remote_certificate = AddCertificateReport(store_, *transport.remote_certificate, timestamp_);
    }
    for (const ChannelStats& channel : transport.stats.channels) {
      const LegacyReportId channel_id = LegacyReportId::Component(transport.name, channel.component);
      // This pointer is still used after the loops below add more reports. That works because the
      // store holds each report in its own allocation, so growth does not move it.
      LegacyReport* report = store_.ReplaceOrAdd(channel_id);
      report->set_timestamp(timestamp_);
      report->AddInt(lv::kComponent, channel.component);
      if (local_certificate) report->AddId(lv::kLocalCertificateId, *local_certificate);
      if (remote_certificate) report->AddId(lv::kRemoteCertificateId, *remote_certificate);
      // Both a suite number and a name are needed; until then the value is absent instead of
      // empty, since ReplaceOrAdd cleared the report.
      if (channel.srtp_suite != 0 && !channel.srtp_cipher.empty()) {
        report->AddString(lv::kSrtpCipher, channel.srtp_cipher);
      }
      if (channel.tls_suite != 0 && !channel.tls_cipher.empty()) {
        report->AddString(lv::kDtlsCipher, channel.tls_cipher);
      }
      // These candidates go before the pairs because they carry the real adapter kind. The pairs
      // pass kAdapterKindUnknown, and AddCandidateReport writes the network type only when it
      // first makes a report.
      for (const CandidateStats& candidate : channel.candidates) AddCandidateReport(candidate, true);
      for (size_t i = 0; i < channel.connections.size(); ++i) {
        // The pair's id uses its position in the list, so the third connection of component 1 on
        // transport "0" becomes "pair_0_1_2". The id names a place in this pass's list, not a
        // lasting connection.
        LegacyReport* pair = AddCandidatePairReport(transport.name, channel.component, static_cast<int32_t>(i),
                                                    channel_id, channel.connections[i]);
        if (channel.connections[i].best_connection) report->AddId(lv::kSelectedCandidatePairId, pair->id());
      }
    }
  }
}

// Describes a candidate once and then only refreshes it: address, port, priority, type and network
// type are written when the report is made, while the timestamp and the STUN figures are updated
// on later calls too. Local and remote candidates get different kinds of id, so the same candidate
// id on both sides gives two reports.
LegacyReport* LegacyReportCollector::AddCandidateReport(const CandidateStats& stats, bool local) {
  const IceCandidateRecord& candidate = stats.candidate;
  const LegacyReportId id = LegacyReportId::Candidate(local, CandidateStatsId(candidate));
  LegacyReport* report = store_.Find(id);
  if (!report) {
    // Insert cannot return null here, as Find has just shown the id to be free.
    report = store_.Insert(id);
    report->set_timestamp(timestamp_);
    if (local) report->AddFixedText(lv::kCandidateNetworkType, AdapterKindToStatsText(stats.adapter_kind));
    report->AddString(lv::kCandidateIpAddress, candidate.address.HostText());
    report->AddString(lv::kCandidatePortNumber, std::to_string(candidate.address.port));
    report->AddInt(lv::kCandidatePriority, static_cast<int32_t>(candidate.priority));
    report->AddFixedText(lv::kCandidateType, CandidateTypeToStatsText(candidate.type));
    report->AddString(lv::kCandidateTransportType, candidate.protocol);
  }
  report->set_timestamp(timestamp_);
  // Callers without STUN figures, such as the pair reports, leave earlier figures in place.
  if (local && stats.stun) {
    report->AddInt64(lv::kSentStunKeepaliveRequests, static_cast<int64_t>(stats.stun->requests_sent));
    report->AddInt64(lv::kRecvStunKeepaliveResponses, static_cast<int64_t>(stats.stun->responses_received));
    report->AddFloat(lv::kStunKeepaliveRttTotal, static_cast<float>(stats.stun->rtt_total_ms));
    report->AddFloat(lv::kStunKeepaliveRttSquaredTotal, static_cast<float>(stats.stun->rtt_squared_total_ms));
  }
  return report;
}

// Rebuilds the pair from scratch and links it to its component and to both candidate reports,
// making those if they are missing. The candidate calls may add to the store while `report` is
// held, which leaves its address unchanged.
LegacyReport* LegacyReportCollector::AddCandidatePairReport(const std::string& transport_name, int32_t component,
                                                            int32_t index, const LegacyReportId& channel_id,
                                                            const IceConnectionInfo& record) {
  LegacyReport* report = store_.ReplaceOrAdd(LegacyReportId::CandidatePair(transport_name, component, index));
  report->set_timestamp(timestamp_);
  report->AddBoolean(lv::kActiveConnection, record.best_connection);
  // Readable means that data or a check from the other side has arrived; answers to our own checks
  // do not count.
  report->AddBoolean(lv::kReadable, record.packets_received > 0 || record.requests_received > 0);
  report->AddBoolean(lv::kWritable, record.writable);
  report->AddId(lv::kChannelId, channel_id);
  // The id is copied out of the report, so it does not depend on the temporary CandidateStats.
  const LegacyReportId local_id =
      AddCandidateReport(CandidateStats{record.local, kAdapterKindUnknown, {}}, true)->id();
  const LegacyReportId remote_id =
      AddCandidateReport(CandidateStats{record.remote, kAdapterKindUnknown, {}}, false)->id();
  report->AddId(lv::kLocalCandidateId, local_id);
  report->AddId(lv::kRemoteCandidateId, remote_id);
  // The ten counters: bytes sent and received, packets sent and received, sends the socket
  // refused, checks sent, consent checks sent, answers sent, checks and answers received.
  const std::pair<int32_t, uint64_t> counters[] = {
      {lv::kBytesSent, record.bytes_sent},
      {lv::kBytesReceivedOnPair, record.bytes_received},
      {lv::kPacketsSent, record.packets_sent},
      {lv::kPacketsReceivedOnPair, record.packets_received},
      {lv::kPacketsDiscardedOnSend, record.packets_failed},
      {lv::kSentPingRequestsTotal, record.requests_sent},
      {lv::kSentConsentRequests, record.consent_requests_sent},
      {lv::kSentPingResponses, record.responses_sent},
      {lv::kRecvPingRequests, record.requests_received},
      {lv::kRecvPingResponses, record.responses_received},
  };
  // The counters are unsigned but the report holds signed 64-bit values, hence the cast.
  for (const auto& [name, value] : counters) report->AddInt64(name, static_cast<int64_t>(value));
  report->AddString(lv::kLocalAddress,
                    record.local.address.HostText() + ":" + std::to_string(record.local.address.port));
  report->AddString(lv::kLocalCandidateType, CandidateTypeToStatsText(record.local.type));
  report->AddString(lv::kRemoteAddress,
                    record.remote.address.HostText() + ":" + std::to_string(record.remote.address.port));
  report->AddString(lv::kRemoteCandidateType, CandidateTypeToStatsText(record.remote.type));
  report->AddString(lv::kTransportType, record.local.protocol);
  // Our candidates carry no relay protocol of their own: a relayed candidate's is its protocol.
  report->AddString(lv::kLocalCandidateRelayProtocol, record.local.type == kRelayPortType ? record.local.protocol : "");
  return report;
}

// Skips a closed connection, leaving the last bandwidth report as it was. Channels are picked on
// the calling thread, their engine figures are read on the worker thread, and the report is
// written after the hop.
void LegacyReportCollector::ExtractBandwidthReport() {
  if (connection_->offer_answer_handler() &&
      connection_->offer_answer_handler()->signaling_state() == SignalingState::kClosed) {
    return;
  }
  if (connection_->IsClosed()) return;
  LegacyBandwidthRecord record;
  std::vector<MediaSectionChannel*> video_channels;
  if (connection_->IsConfiguredForMedia() && connection_->transceivers()) {
    for (const std::shared_ptr<TransceiverProxy>& transceiver : connection_->transceivers()->transceivers()) {
      // Only video transceivers that already have a channel are asked, so audio adds nothing to
      // the bitrate sums.
      if (transceiver->internal()->media_type() != MediaType::kVideo) continue;
      if (MediaSectionChannel* channel = transceiver->internal()->channel()) video_channels.push_back(channel);
    }
  }
  BlockingCall(*connection_->worker_thread(), [&] {
    // Without a call the three figures keep the defaults of the record, and the report is still
    // written.
    if (MediaCall* call = connection_->call()) {
      const MediaCallStats stats = call->GetStats();
      record.available_send_bandwidth = stats.send_bandwidth_bps;
      record.available_receive_bandwidth = stats.receive_bandwidth_bps;
      record.bucket_delay = stats.pacer_delay_ms;
    }
    // Each video sender's bitrate: bytes sent so far, as bits, over the time it has sent.
    for (MediaSectionChannel* channel : video_channels) {
      // A fresh info for each channel keeps one channel's senders from being counted again with
      // the next.
      MediaEngineInfo info;
      channel->sender().GetStats(&info);
      for (const MediaStreamInfo& stream : info.senders) {
        record.transmit_bitrate += static_cast<int32_t>((stream.payload_bytes + stream.header_bytes) * 8);
        record.actual_encode_bitrate += static_cast<int32_t>(stream.payload_bytes * 8);
      }
    }
  });
  WriteBandwidthReport(record);
}

void LegacyReportCollector::WriteBandwidthReport(const LegacyBandwidthRecord& record) {
  // There is a single estimate id, so the store holds one bandwidth report with the latest
  // figures. It needs no clearing, because the same set of values is written each time.
  LegacyReport* report = store_.FindOrAdd(LegacyReportId::BandwidthEstimation());
  report->set_timestamp(timestamp_);
  report->AddInt(lv::kAvailableSendBandwidth, record.available_send_bandwidth);
  report->AddInt(lv::kAvailableReceiveBandwidth, record.available_receive_bandwidth);
  report->AddInt(lv::kTargetEncBitrate, record.target_encode_bitrate);
  report->AddInt(lv::kActualEncBitrate, record.actual_encode_bitrate);
  report->AddInt(lv::kRetransmitBitrate, record.retransmit_bitrate);
  report->AddInt(lv::kTransmitBitrate, record.transmit_bitrate);
  report->AddInt64(lv::kBucketDelay, record.bucket_delay);
}

// Finds or makes the report of one stream. `local` chooses the kind and `direction` the suffix, so
// a local SSRC 1234 that is sent gives "ssrc_1234_send". Older values are kept, unlike with
// ReplaceOrAdd, so a caller must overwrite what it wants changed.
LegacyReport* LegacyReportCollector::PrepareSsrcReport(bool local, uint32_t ssrc, const std::string& track_id,
                                                       const LegacyReportId& transport_id, LegacyDirection direction) {
  const LegacyReportId id =
      LegacyReportId::WithDirection(local ? LegacyReportKind::kSsrc : LegacyReportKind::kRemoteSsrc,
                                    std::to_string(ssrc), direction);
  LegacyReport* report = store_.Find(id);
  if (!report) report = store_.Insert(id);
  report->set_timestamp(timestamp_);
  // Stored as 64 bits because an SSRC can reach 4294967295, beyond the range of int32_t.
  report->AddInt64(lv::kSsrc, ssrc);
  // An empty track id does not erase one written earlier.
  if (!track_id.empty()) report->AddString(lv::kTrackId, track_id);
  report->AddId(lv::kTransportId, transport_id);
  return report;
}

// Adds the size of the source's frames to the send report of each video sender. The id is built
// just as PrepareSsrcReport does for a local send stream, so both write to one report; if there is
// none yet, it is made here.
void LegacyReportCollector::ExtractVideoSourceReports() {
  if (!connection_ || !connection_->transceivers()) return;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : connection_->transceivers()->transceivers()) {
    for (const std::shared_ptr<SenderProxy>& proxy : transceiver->internal()->senders()) {
      RtpSender* sender = proxy->internal();
      const std::shared_ptr<MediaTrack> track = sender->track();
      // An SSRC of 0 is skipped, so no report is made under that number, as are senders whose
      // track is missing, not video or without a source.
      if (sender->ssrc() == 0 || !track || track->kind() != "video" || !track->video_source()) continue;
      int32_t width = 0, height = 0;
      // When the source gives no size, nothing is written and any earlier size stays.
      if (!track->video_source()->GetInputSize(&width, &height)) continue;
      LegacyReport* report = store_.FindOrAdd(LegacyReportId::WithDirection(
          LegacyReportKind::kSsrc, std::to_string(sender->ssrc()), LegacyDirection::kSend));
      report->AddInt(lv::kFrameWidthSent, width);
      report->AddInt(lv::kFrameHeightSent, height);
    }
  }
}

void LegacyReportCollector::RefreshLocalAudioTrackReports(bool has_remote_audio) {
  for (const auto& [track, ssrc] : local_audio_tracks_) {
    LegacyReport* report = store_.Find(
        LegacyReportId::WithDirection(LegacyReportKind::kSsrc, std::to_string(ssrc), LegacyDirection::kSend));
    // This step never creates the send report, so one must have been prepared for the SSRC
    // beforehand; otherwise the entry is logged and skipped.
    if (!report) {
      LOG(ERROR) << "No send report for the local audio of " << ssrc;
      continue;
    }
    const std::optional<std::string> track_id = report->Get<std::string>(lv::kTrackId);
    // The SSRC's report may name another track, or none; it is then left alone, so that it is not
    // stamped on behalf of this one.
    if (!track_id || *track_id != track->id()) continue;
    // The track's own figures (input level, echo statistics) come from its audio source, which
    // the tracks here do not have; the report is only brought up to date.
    report->set_timestamp(timestamp_);
    (void)has_remote_audio;
  }
}

// Writes only to the given collection and takes the timestamp as an argument, which lets
// ExtractSessionReports run it on the network thread without touching store_.
void LegacyReportCollector::ExtractDataChannelReports(const std::vector<DataChannelStatsRecord>& channels,
                                                      double timestamp, LegacyReportStore* collection) {
  for (const DataChannelStatsRecord& channel : channels) {
    LegacyReport* report =
        collection->ReplaceOrAdd(LegacyReportId::TypedInteger(LegacyReportKind::kDataChannel, channel.internal_id));
    report->set_timestamp(timestamp);
    report->AddString(lv::kDataChannelLabel, channel.label);
    if (channel.stream_id >= 0) report->AddInt(lv::kDataChannelId, channel.stream_id);
    report->AddString(lv::kDataChannelProtocol, channel.protocol);
    report->AddFixedText(lv::kDataChannelState, DataChannelStateToStatsText(channel.state));
  }
}

// Returns string literals, as AddFixedText keeps the pointer and not a copy. A type that matches
// none of the four gives "unknown".
const char* LegacyReportCollector::CandidateTypeToStatsText(std::string_view type) {
  if (type == kLocalPortType) return "host";
  if (type == kStunPortType) return "serverreflexive";
  if (type == kPrflxPortType) return "peerreflexive";
  if (type == kRelayPortType) return "relayed";
  return "unknown";
}

const char* LegacyReportCollector::AdapterKindToStatsText(int32_t kind) {
  switch (kind) {
    case 1: return "lan";
    case 2: return "wlan";
    case 3: return "wwan";
    case 4: return "vpn";
    // Loopback is matched by its constant; kinds not listed here, and so any added later, fall
    // through to "unknown".
    case kAdapterKindLoopback: return "loopback";
    default: return "unknown";
  }
}

const char* LegacyReportCollector::DataChannelStateToStatsText(DataChannelState state) {
  // The result ends up in AddFixedText, so the name must live at least as long as the reports that
  // hold it.
  return DataChannelStateName(state);
}

}  // namespace rtc
