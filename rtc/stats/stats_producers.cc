/*
 * Turns the inputs of one collection into linked records of a snapshot. ProduceSignalingRecords
 * writes the connection, media-source and playout records; ProduceNetworkRecords writes
 * certificates, candidates with their pairs, transports, and then the streams with their codecs.
 * Records refer to one another by id, and both ends of a link build the id with the same function,
 * so a link can be set before its target exists or while another thread produces it. A few steps
 * do look their target up in the snapshot: transports must therefore come before streams, and
 * outbound records before the remote inbound ones that answer them.
 */
#include "rtc/stats/stats_producers.h"

#include <cstdio>
#include <utility>

#include "base/logging.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/sdp_line_helpers.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/transport/data_channel_hub.h"

namespace rtc {

namespace {

constexpr char kInboundTaken[] = "Failed to add the inbound RTP record: its id is taken";
constexpr char kRemoteOutboundTaken[] = "Failed to add the remote outbound RTP record: its id is taken";
constexpr char kOutboundTaken[] = "Failed to add the outbound RTP record: its id is taken";

// The table is indexed by the numbers documented at StatsChannelInput::dtls_state, so its order is
// part of the contract. The bound in the range test has to grow with the table; a number outside
// it reads as "new".
const char* DtlsStateName(int32_t state) {
  static constexpr const char* kNames[] = {"new", "connecting", "connected", "closed", "failed"};
  return state >= 0 && state < 5 ? kNames[state] : "new";
}

const char* IceStateName(int32_t state) {
  static constexpr const char* kNames[] = {"new",          "checking", "connected", "completed",
                                           "disconnected", "failed",   "closed"};
  return state >= 0 && state < 7 ? kNames[state] : "new";
}

const char* IceRoleName(int32_t role) {
  if (role == 0) return "controlling";
  if (role == 1) return "controlled";
  return "unknown";
}

// Indexed by StatsConnectionInput::state, so 1 gives "in-progress". A number outside the table
// falls back to the first state and does not read past the end.
const char* PairStateName(int32_t state) {
  static constexpr const char* kNames[] = {"waiting", "in-progress", "succeeded", "failed"};
  return state >= 0 && state < 4 ? kNames[state] : "waiting";
}

// The coarse network type: the cellular generations fold into one name, and loopback and wildcard
// networks count as "unknown". AdapterTypeName keeps those apart, so a 4G candidate is "cellular"
// here and "cellular4g" there.
const char* NetworkTypeName(int32_t type) {
  switch (type) {
    case kStatsNetworkEthernet: return "ethernet";
    case kStatsNetworkWifi: return "wifi";
    case kStatsNetworkCellular:
    case kStatsNetworkCellular2g:
    case kStatsNetworkCellular3g:
    case kStatsNetworkCellular4g:
    case kStatsNetworkCellular5g: return "cellular";
    case kStatsNetworkVpn: return "vpn";
    default: return "unknown";
  }
}

const char* AdapterTypeName(int32_t type) {
  switch (type) {
    case kStatsNetworkEthernet: return "ethernet";
    case kStatsNetworkWifi: return "wifi";
    case kStatsNetworkCellular: return "cellular";
    case kStatsNetworkCellular2g: return "cellular2g";
    case kStatsNetworkCellular3g: return "cellular3g";
    case kStatsNetworkCellular4g: return "cellular4g";
    case kStatsNetworkCellular5g: return "cellular5g";
    case kStatsNetworkVpn: return "vpn";
    case kStatsNetworkLoopback: return "loopback";
    case kStatsNetworkAny: return "wildcard";
    default: return "unknown";
  }
}

const char* QualityLimitationName(QualityLimitation reason) {
  switch (reason) {
    case QualityLimitation::kNone: return "none";
    case QualityLimitation::kCpu: return "cpu";
    case QualityLimitation::kBandwidth: return "bandwidth";
    case QualityLimitation::kOther: return "other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator is left out.
  return "other";
}

std::string FmtpText(const std::map<std::string, std::string>& parameters) {
  std::string text;
  // On failure, whatever was written so far is dropped. The empty text then goes into the codec's
  // id as well, and LinkCodecRecord leaves the fmtp line absent.
  if (!WriteFmtpParameters(parameters, &text)) return std::string();
  return text;
}

// The members the sender and receiver routines fill for every stream.
void FillCommonSend(const SenderStreamCommon& record, OutboundRtpStatsRecord& out) {
  // The caller must have skipped records without SSRCs, since front() of an empty vector is
  // undefined. The first SSRC names the stream in its id too, so the member and the id agree.
  out.ssrc = record.ssrcs.front();
  // The engine counts in 64 bits and this member gets 32, so the value wraps modulo 2^32 on a very
  // long stream: 4294967297 packets would read as 1.
  out.packets_sent = static_cast<uint32_t>(record.packets_sent);
  out.bytes_sent = record.bytes_sent;
  out.header_bytes_sent = record.header_bytes_sent;
  out.retransmitted_packets_sent = record.retransmitted_packets_sent;
  out.retransmitted_bytes_sent = record.retransmitted_bytes_sent;
  out.nack_count = record.nack_count;
  out.active = record.active;
}

void FillCommonReceive(const ReceiverStreamCommon& record, InboundRtpStatsRecord& out) {
  out.ssrc = record.ssrcs.front();
  out.packets_received = static_cast<uint32_t>(record.packets_received);
  out.packets_lost = record.packets_lost;
  out.packets_discarded = record.packets_discarded;
  out.bytes_received = record.bytes_received;
  out.header_bytes_received = record.header_bytes_received;
  out.nack_count = record.nack_count;
  // The engine reports this jitter in milliseconds and the record holds seconds: 30 becomes 0.03.
  // The jitter of a report block is in RTP timestamp units instead and goes through
  // JitterToSpanMicros.
  out.jitter = static_cast<double>(record.jitter_ms) / 1000.0;
  if (record.last_packet_received_us) out.last_packet_received_timestamp = PointMicrosToMillis(*record.last_packet_received_us);
  if (record.estimated_playout_ntp_ms) {
    out.estimated_playout_timestamp = static_cast<double>(*record.estimated_playout_ntp_ms);
  }
}

template <typename Codecs>
const StatsCodecParameters* FindCodec(const Codecs& codecs, const std::optional<int32_t>& payload_type) {
  // A stream whose payload type is not known yet, or is not in the negotiated codecs, gets no
  // codec link. The returned pointer refers into the map of the caller.
  if (!payload_type) return nullptr;
  auto found = codecs.find(*payload_type);
  return found == codecs.end() ? nullptr : &found->second;
}

bool Receives(const std::optional<int32_t>& direction) {
  // Of the numbers documented at StatsTransceiver::CurrentDirection, 0 (send-receive) and 2
  // (receive-only) receive. Before a direction is known the answer is false.
  return direction && (*direction == 0 || *direction == 2);
}

// The steps both media kinds share: inbound records (with `fill_inbound` for the kind's own
// members), outbound records (with `fill_outbound`), and remote inbound records from the report
// blocks of the senders. `after_inbound` runs for each added inbound record.
template <typename Info, typename FillIn, typename AfterIn, typename FillOut>
void ProduceStreamRecords(int64_t timestamp_us, const TransceiverStatsInfo& info, const Info& media,
                          StatsMediaKind kind, StatsSnapshot& snapshot, FillIn fill_inbound, AfterIn after_inbound,
                          FillOut fill_outbound) {
  // Both optionals are dereferenced unchecked here and on the next line. The audio and video
  // routines return early when either is missing, and a new caller has to do the same.
  const std::string& mid = *info.mid;
  // Streams hang on the RTP component's transport, even where RTCP has a component of its own.
  // ProduceRemoteInboundRecord finds the RTCP one through this transport's record.
  const std::string transport_id = TransportStatsId(*info.transport_name, kStatsRtpComponent);
  const char* kind_text = StatsMediaKindText(kind);
  for (const auto& receiver : media.receivers) {
    // The record's id is built from the first SSRC, so a stream that has none yet cannot be named
    // and is left out of the snapshot. This also covers the front() calls in the fill routines.
    if (receiver.ssrcs.empty()) continue;
    auto inbound = std::make_unique<InboundRtpStatsRecord>(
        InboundRtpStatsId(transport_id, kind, receiver.ssrcs.front()), timestamp_us);
    FillCommonReceive(receiver, *inbound);
    inbound->transport_id = transport_id;
    inbound->mid = mid;
    inbound->kind = std::string(kind_text);
    if (const StatsCodecParameters* codec = FindCodec(media.receive_codecs, receiver.payload_type)) {
      // The letter goes into the codec's id, which keeps the receive and send codecs of one
      // payload type apart. The codec record joins the snapshot here, before the stream does, and
      // stays there even if the stream's id turns out to be taken.
      inbound->codec_id = LinkCodecRecord(timestamp_us, 'I', transport_id, *codec, snapshot);
    }
    fill_inbound(receiver, *inbound);
    if (std::optional<std::string> track = info.index.TrackIdOf(receiver)) inbound->track_identifier = *track;
    // TryAdd takes ownership, so `inbound` is empty from here on and later steps must use `added`.
    // When the id is already taken the stream is logged and skipped, and `after_inbound` does not
    // run, so no remote record is made that points at the wrong stream.
    InboundRtpStatsRecord* added = snapshot.TryAdd(std::move(inbound));
    if (!added) {
      LOG(ERROR) << kInboundTaken;
      continue;
    }
    after_inbound(receiver, *added);
  }
  // Holds plain pointers to records the snapshot owns, so that a report block can be matched to
  // its stream and the stream changed afterwards. It lives no longer than this call, and a stream
  // whose id was taken is not in it.
  std::map<std::string, OutboundRtpStatsRecord*> outbound_by_id;
  for (const auto& sender : media.senders) {
    if (sender.ssrcs.empty()) continue;
    auto outbound = std::make_unique<OutboundRtpStatsRecord>(
        OutboundRtpStatsId(transport_id, kind, sender.ssrcs.front()), timestamp_us);
    FillCommonSend(sender, *outbound);
    outbound->transport_id = transport_id;
    outbound->mid = mid;
    outbound->kind = std::string(kind_text);
    // Zero or less means that no target is set, and the member stays absent so that a reader does
    // not take it for a target of 0 bit/s.
    if (sender.target_bitrate && *sender.target_bitrate > 0) outbound->target_bitrate = *sender.target_bitrate;
    if (const StatsCodecParameters* codec = FindCodec(media.send_codecs, sender.payload_type)) {
      outbound->codec_id = LinkCodecRecord(timestamp_us, 'O', transport_id, *codec, snapshot);
    }
    // Only the id is written; the record it names comes from ProduceMediaSourceRecords in the
    // signaling part. AttachmentOf answers just for senders with a track, the same condition under
    // which that record is made, so the link does not dangle.
    if (std::optional<uint32_t> attachment = info.index.AttachmentOf(sender)) {
      outbound->media_source_id = MediaSourceStatsId(kind, *attachment);
    }
    fill_outbound(sender, *outbound);
    OutboundRtpStatsRecord* added = snapshot.TryAdd(std::move(outbound));
    if (!added) {
      LOG(ERROR) << kOutboundTaken;
      continue;
    }
    outbound_by_id.emplace(added->id(), added);
  }
  // A second pass, because a block is matched by its own source SSRC and not by the sender entry
  // that lists it. If sender A lists a block about the stream of sender B, B's outbound record
  // must already be in the map.
  for (const auto& sender : media.senders) {
    for (const ReportBlockData& block : sender.report_blocks) {
      snapshot.Add(ProduceRemoteInboundRecord(transport_id, block, kind, outbound_by_id, snapshot));
    }
  }
}

}  // namespace

void ProduceDataChannelRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot) {
  for (const DataChannelStatsRecord& entry : collector.source()->DataChannelStats()) {
    auto record = std::make_unique<RtcDataChannelStatsRecord>(
        DataChannelStatsId(static_cast<uint32_t>(entry.internal_id)), timestamp_us);
    record->label = entry.label;
    record->protocol = entry.protocol;
    // A negative stream id means that none is assigned yet, so the identifier stays absent; 0 is a
    // valid stream id and is reported.
    if (entry.stream_id >= 0) record->data_channel_identifier = entry.stream_id;
    record->state = std::string(DataChannelStateName(entry.state));
    record->messages_sent = static_cast<uint32_t>(entry.messages_sent);
    record->bytes_sent = entry.bytes_sent;
    record->messages_received = static_cast<uint32_t>(entry.messages_received);
    record->bytes_received = entry.bytes_received;
    snapshot.Add(std::move(record));
  }
}

// Walks from the leaf to its issuers and writes one record per certificate, each linked to the
// next one up. The certificates stay owned by the caller, and the walk ends at the certificate
// without an issuer.
void ProduceCertificateChainRecords(int64_t timestamp_us, const CertificateStats& leaf, StatsSnapshot& snapshot) {
  CertificateStatsRecord* previous = nullptr;
  for (const CertificateStats* at = &leaf; at; at = at->issuer.get()) {
    std::string id = CertificateStatsId(at->fingerprint);
    // The id comes from the fingerprint, so the same certificate can turn up again, for example
    // when several transports share the local one. Its chain was walked the first time, and the
    // walk stops here.
    if (snapshot.Find(id)) break;
    auto record = std::make_unique<CertificateStatsRecord>(id, timestamp_us);
    record->fingerprint = at->fingerprint;
    record->fingerprint_algorithm = at->fingerprint_algorithm;
    if (!at->base64_certificate.empty()) record->base64_certificate = at->base64_certificate;
    // The link is set on the child only now, when the issuer is known to get a record of its own.
    // `previous` points to a record the snapshot already owns.
    if (previous) previous->issuer_certificate_id = id;
    previous = static_cast<CertificateStatsRecord*>(snapshot.Add(std::move(record)));
  }
}

void ProduceTransportRecords(int64_t timestamp_us, const StatsTransportsByName& transports,
                             const CertificatesByName& certificates, StatsSnapshot& snapshot) {
  for (const auto& [name, transport] : transports) {
    // The RTCP component is searched for first because the RTP channel may precede it in the list,
    // and its record needs the id. Without a separate RTCP component the id stays empty and no
    // link is written.
    std::string rtcp_id;
    for (const StatsChannelInput& channel : transport.channels) {
      if (channel.component == kStatsRtcpComponent) {
        rtcp_id = TransportStatsId(name, kStatsRtcpComponent);
        break;
      }
    }
    std::string local_certificate_id;
    std::string remote_certificate_id;
    if (auto found = certificates.find(name); found != certificates.end()) {
      // The id is computed from the fingerprint just as ProduceCertificateChainRecords does it, so
      // no lookup is needed. The certificates belong to the transport as a whole, and the records
      // of both components link to the same pair.
      if (found->second.local) local_certificate_id = CertificateStatsId(found->second.local->fingerprint);
      if (found->second.remote) remote_certificate_id = CertificateStatsId(found->second.remote->fingerprint);
    }
    for (const StatsChannelInput& channel : transport.channels) {
      auto record = std::make_unique<TransportStatsRecord>(TransportStatsId(name, channel.component), timestamp_us);
      record->bytes_sent = channel.bytes_sent;
      record->packets_sent = channel.packets_sent;
      record->bytes_received = channel.bytes_received;
      record->packets_received = channel.packets_received;
      record->dtls_state = std::string(DtlsStateName(channel.dtls_state));
      record->ice_role = std::string(IceRoleName(channel.ice_role));
      record->ice_local_username_fragment = channel.ice_local_username_fragment;
      record->ice_state = std::string(IceStateName(channel.ice_state));
      // The id is put together from the two candidates as in ProduceCandidatePairRecords, so both
      // routines must keep the order local, then remote. If no connection is selected the member
      // stays absent.
      for (const StatsConnectionInput& connection : channel.connections) {
        if (connection.selected) {
          record->selected_candidate_pair_id = CandidatePairStatsId(connection.local.id, connection.remote.id);
        }
      }
      if (!local_certificate_id.empty()) record->local_certificate_id = local_certificate_id;
      if (!remote_certificate_id.empty()) record->remote_certificate_id = remote_certificate_id;
      // Only the other component points to the RTCP one; the RTCP record itself carries no such
      // link. ProduceRemoteInboundRecord reads this member to place the peer's reports on the
      // right transport.
      if (!rtcp_id.empty() && channel.component != kStatsRtcpComponent) record->rtcp_transport_stats_id = rtcp_id;
      if (channel.tls_version != 0) {
        char hex[8];
        // The mask limits the text to four hex digits, which fit the buffer with the terminator. A
        // version of 0xFEFD gives "FEFD", and 0 was ruled out above as meaning no version.
        std::snprintf(hex, sizeof(hex), "%04X", channel.tls_version & 0xFFFF);
        record->tls_version = std::string(hex);
      }
      // An absent role is written as "unknown" and not left out, so this member is always present.
      // Any role other than 0 counts as server.
      if (!channel.dtls_role) {
        record->dtls_role = std::string("unknown");
      } else {
        record->dtls_role = std::string(*channel.dtls_role == 0 ? "client" : "server");
      }
      // A suite is reported only when both its number and its name are known. The SRTP suite below
      // follows the same rule.
      if (channel.tls_cipher_suite != 0 && !channel.tls_cipher_suite_name.empty()) {
        record->dtls_cipher = channel.tls_cipher_suite_name;
      }
      if (channel.srtp_crypto_suite != 0 && !channel.srtp_crypto_suite_name.empty()) {
        record->srtp_cipher = channel.srtp_crypto_suite_name;
      }
      record->selected_candidate_pair_changes = channel.selected_candidate_pair_changes;
      snapshot.Add(std::move(record));
    }
  }
}

void ProduceCandidatePairRecords(int64_t timestamp_us, const StatsTransportsByName& transports,
                                 const CallStatsInput& call, StatsSnapshot& snapshot) {
  for (const auto& [name, transport] : transports) {
    for (const StatsChannelInput& channel : transport.channels) {
      const std::string transport_id = TransportStatsId(name, channel.component);
      for (const StatsConnectionInput& connection : channel.connections) {
        auto pair = std::make_unique<CandidatePairStatsRecord>(
            CandidatePairStatsId(connection.local.id, connection.remote.id), timestamp_us);
        pair->transport_id = transport_id;
        // The candidate records are made while the pair is being filled, and the returned id is
        // usable whether the record is new or was already there. A local candidate that takes part
        // in five pairs is recorded once and linked five times.
        pair->local_candidate_id = ProduceCandidateRecord(timestamp_us, connection.local, true, transport_id, snapshot);
        pair->remote_candidate_id =
            ProduceCandidateRecord(timestamp_us, connection.remote, false, transport_id, snapshot);
        pair->state = std::string(PairStateName(connection.state));
        pair->priority = connection.priority;
        pair->nominated = connection.nominated;
        pair->writable = connection.writable;
        // The total includes the discarded packets: 120 in total with 5 discarded gives 115 sent,
        // and the 5 are reported separately below. Both counts are unsigned, so the discarded ones
        // must not exceed the total or the result wraps to a huge number.
        pair->packets_sent = connection.sent_total_packets - connection.sent_discarded_packets;
        pair->packets_received = connection.packets_received;
        pair->bytes_sent = connection.sent_total_bytes;
        pair->bytes_received = connection.recv_total_bytes;
        pair->total_round_trip_time = static_cast<double>(connection.total_round_trip_time_ms) / 1000.0;
        // Before the first measurement there is no current round trip, and the member stays
        // absent. The total above is written regardless and is then 0.
        if (connection.current_round_trip_time_ms) {
          pair->current_round_trip_time = static_cast<double>(*connection.current_round_trip_time_ms) / 1000.0;
        }
        // The bandwidth estimates apply to the call and not to a single pair, so only a selected
        // pair carries them. An estimate of 0 means there is none yet and is left out.
        if (connection.selected) {
          if (call.send_bandwidth_bps > 0) pair->available_outgoing_bitrate = static_cast<double>(call.send_bandwidth_bps);
          if (call.recv_bandwidth_bps > 0) pair->available_incoming_bitrate = static_cast<double>(call.recv_bandwidth_bps);
        }
        pair->requests_received = connection.recv_ping_requests;
        pair->requests_sent = connection.sent_ping_requests_total;
        pair->responses_received = connection.recv_ping_responses;
        pair->responses_sent = connection.sent_ping_responses;
        // Checks sent after the first response serve to keep consent alive, so they are what
        // remains of the total: 20 requests, 3 of them before the first response, give 17. The
        // part must not exceed the total, since both are unsigned.
        pair->consent_requests_sent =
            connection.sent_ping_requests_total - connection.sent_ping_requests_before_first_response;
        pair->packets_discarded_on_send = connection.sent_discarded_packets;
        pair->bytes_discarded_on_send = connection.sent_discarded_bytes;
        if (connection.last_data_received_us) {
          pair->last_packet_received_timestamp = PointMicrosToRoundedMillis(*connection.last_data_received_us);
        }
        if (connection.last_data_sent_us) {
          pair->last_packet_sent_timestamp = PointMicrosToRoundedMillis(*connection.last_data_sent_us);
        }
        snapshot.Add(std::move(pair));
      }
      // Comes after the pairs and adds the local candidates that no pair uses. Those already
      // recorded through a pair are found by id and left as they are.
      for (const StatsCandidate& candidate : channel.candidates) {
        ProduceCandidateRecord(timestamp_us, candidate, true, transport_id, snapshot);
      }
    }
  }
}

// Translates the port type names of the candidate code into those of the statistics; an unknown
// name passes through unchanged. In that case the result views the argument's own characters, so
// the argument must outlive it.
std::string_view CandidateTypeToStatsType(std::string_view type) {
  if (type == kLocalPortType) return kCandidateHost;
  if (type == kStunPortType) return kCandidateSrflx;
  if (type == kPrflxPortType) return kCandidatePrflx;
  if (type == kRelayPortType) return kCandidateRelay;
  return type;
}

std::string ProduceCandidateRecord(int64_t timestamp_us, const StatsCandidate& candidate, bool is_local,
                                   const std::string& transport_id, StatsSnapshot& snapshot) {
  std::string id = CandidateStatsRecordId(candidate.id);
  // The first call for a candidate decides its content, including the transport it is linked to
  // and whether it is a local or a remote record. Later calls return the same id and change
  // nothing.
  if (snapshot.Find(id)) return id;
  std::unique_ptr<IceCandidateStatsRecord> record;
  if (is_local) {
    record = std::make_unique<LocalCandidateStatsRecord>(id, timestamp_us);
  } else {
    record = std::make_unique<RemoteCandidateStatsRecord>(id, timestamp_us);
  }
  record->transport_id = transport_id;
  // The network, relay and adapter details are written for local candidates only. Those members
  // stay absent on a remote one.
  if (is_local) {
    record->network_type = std::string(NetworkTypeName(candidate.network_type));
    const std::string_view type = CandidateTypeToStatsType(candidate.type);
    // A peer-reflexive candidate counts as relayed when it has a relay protocol, and then gets
    // that protocol and the server's URL. A server-reflexive one has a URL but no relay protocol;
    // a host candidate gets neither, even if the input holds a value.
    if (type == "relay" || (type == "prflx" && !candidate.relay_protocol.empty())) {
      record->relay_protocol = candidate.relay_protocol;
      if (!candidate.url.empty()) record->url = candidate.url;
    } else if (type == "srflx") {
      if (!candidate.url.empty()) record->url = candidate.url;
    }
    // For a VPN the adapter type names the network underneath. A VPN over Wi-Fi therefore has
    // network type "vpn", the VPN flag set and adapter type "wifi"; without a VPN both types come
    // from the same value.
    const bool vpn = candidate.network_type == kStatsNetworkVpn;
    record->vpn = vpn;
    record->network_adapter_type =
        std::string(AdapterTypeName(vpn ? candidate.underlying_network_type : candidate.network_type));
  }
  record->ip = candidate.ip;
  record->address = candidate.ip;
  record->port = candidate.port;
  record->protocol = candidate.protocol;
  record->candidate_type = std::string(CandidateTypeToStatsType(candidate.type));
  // ICE keeps candidate priorities below 2^31, so the conversion to a signed number preserves
  // them.
  record->priority = static_cast<int32_t>(candidate.priority);
  record->foundation = candidate.foundation;
  // Port 0 stands for no related address, as with a host candidate. Address and port are written
  // together or not at all.
  if (candidate.related_port != 0) {
    record->related_address = candidate.related_ip;
    record->related_port = candidate.related_port;
  }
  record->username_fragment = candidate.username_fragment;
  if (candidate.protocol == "tcp") record->tcp_type = candidate.tcp_type;
  snapshot.Add(std::move(record));
  return id;
}

void ProduceNetworkRecords(StatsCollector& collector, int64_t timestamp_us, const StatsTransportsByName& transports,
                           const CertificatesByName& certificates, StatsSnapshot& snapshot) {
  // The order of the steps matters from the transports on: the stream routines look up the
  // transport record to place remote inbound records. With the streams first, that lookup would
  // find nothing and those records would lack their transport link.
  for (const auto& [name, pair] : certificates) {
    if (pair.local) ProduceCertificateChainRecords(timestamp_us, *pair.local, snapshot);
    if (pair.remote) ProduceCertificateChainRecords(timestamp_us, *pair.remote, snapshot);
  }
  ProduceCandidatePairRecords(timestamp_us, transports, collector.call_stats(), snapshot);
  ProduceTransportRecords(timestamp_us, transports, certificates, snapshot);
  // Each transceiver is handled by itself. One without a mid, a transport name or figures of its
  // kind adds nothing, as the two routines return at once.
  for (const TransceiverStatsInfo& info : collector.transceiver_infos()) {
    if (info.kind == StatsMediaKind::kAudio) {
      ProduceAudioStreamRecords(collector, timestamp_us, info, snapshot);
    } else {
      ProduceVideoStreamRecords(collector, timestamp_us, info, snapshot);
    }
  }
}

void ProduceMediaSourceRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot) {
  for (const TransceiverStatsInfo& info : collector.transceiver_infos()) {
    for (const StatsSenderView& sender : info.index.senders()) {
      // A sender without a track has no source to describe. One with a track but no SSRC still
      // gets its record, with the engine's figures left out.
      if (!sender.track) continue;
      const StatsTrack& track = *sender.track;
      std::unique_ptr<MediaSourceStatsRecord> record;
      if (track.kind == "audio") {
        auto audio = std::make_unique<AudioSourceStatsRecord>(
            MediaSourceStatsId(StatsMediaKind::kAudio, sender.attachment), timestamp_us);
        if (sender.ssrc != 0) {
          if (const VoiceSenderStats* voice = info.index.VoiceSenderBySsrc(sender.ssrc)) {
            // The engine's level runs from 0 to 32767 and the record's from 0 to 1, so 8192
            // becomes about 0.25.
            audio->audio_level = static_cast<double>(voice->audio_level) / kFullScaleAudioLevel;
            audio->total_audio_energy = voice->total_input_energy;
            audio->total_samples_duration = voice->total_input_duration;
            if (voice->echo_return_loss) audio->echo_return_loss = *voice->echo_return_loss;
            if (voice->echo_return_loss_enhancement) {
              audio->echo_return_loss_enhancement = *voice->echo_return_loss_enhancement;
            }
          }
        }
        // Runs after the engine's figures on purpose: an echo value that the track's own processor
        // fills in replaces the one from the voice sender. A value it leaves absent keeps what was
        // written above.
        if (track.audio_processor) {
          AudioProcessorStats processor;
          track.audio_processor(&processor);
          if (processor.echo_return_loss) audio->echo_return_loss = *processor.echo_return_loss;
          if (processor.echo_return_loss_enhancement) {
            audio->echo_return_loss_enhancement = *processor.echo_return_loss_enhancement;
          }
        }
        record = std::move(audio);
      } else {
        auto video = std::make_unique<VideoSourceStatsRecord>(
            MediaSourceStatsId(StatsMediaKind::kVideo, sender.attachment), timestamp_us);
        VideoSourceStats source;
        // The first test matters because calling an empty std::function throws. Without a source,
        // or when the source reports nothing, width and height stay absent and are not shown as 0.
        if (track.video_source && track.video_source(&source)) {
          video->width = static_cast<uint32_t>(source.input_width);
          video->height = static_cast<uint32_t>(source.input_height);
        }
        // SSRC 0 means that nothing is being sent yet, so there is no stream record to search for.
        // The frame count and rate come from the sender's figures, the size above from the track's
        // source.
        if (sender.ssrc != 0) {
          if (const VideoSenderStats* sent = info.index.VideoSenderBySsrc(sender.ssrc)) {
            video->frames = sent->frames;
            video->frames_per_second = sent->framerate_input;
          }
        }
        record = std::move(video);
      }
      record->track_identifier = track.id;
      record->kind = track.kind;
      snapshot.Add(std::move(record));
    }
  }
}

void ProduceAudioPlayoutRecord(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot) {
  const std::optional<AudioDeviceStats>& device = collector.audio_device_stats();
  // No figures from the audio device means no playout record. ProduceAudioStreamRecords tests the
  // same value before it links to this record, so the two conditions have to stay alike.
  if (!device) return;
  auto record = std::make_unique<AudioPlayoutStatsRecord>(kAudioPlayoutStatsId, timestamp_us);
  record->kind = std::string("audio");
  record->synthesized_samples_duration = device->synthesized_samples_duration;
  record->synthesized_samples_events = device->synthesized_samples_events;
  record->total_samples_duration = device->total_samples_duration;
  record->total_playout_delay = device->total_playout_delay;
  record->total_samples_count = device->total_samples_count;
  snapshot.Add(std::move(record));
}

void ProduceSignalingRecords(StatsCollector& collector, int64_t timestamp_us, StatsSnapshot& snapshot) {
  auto connection = std::make_unique<PeerConnectionStatsRecord>(kPeerConnectionStatsId, timestamp_us);
  // An absent count means that channels are not being counted. It leaves the member absent, while
  // a count of 0 is reported as 0.
  if (std::optional<uint32_t> opened = collector.source()->DataChannelsOpened()) {
    connection->data_channels_opened = *opened;
  }
  if (std::optional<uint32_t> closed = collector.source()->DataChannelsClosed()) {
    connection->data_channels_closed = *closed;
  }
  snapshot.Add(std::move(connection));
  ProduceMediaSourceRecords(collector, timestamp_us, snapshot);
  ProduceAudioPlayoutRecord(collector, timestamp_us, snapshot);
}

void ProduceAudioStreamRecords(StatsCollector& collector, int64_t timestamp_us, const TransceiverStatsInfo& info,
                               StatsSnapshot& snapshot) {
  // ProduceStreamRecords dereferences the mid and the transport name, so this test is its
  // precondition as well as the way out for a transceiver without a channel or voice figures.
  if (!info.mid || !info.transport_name || !info.index.voice()) return;
  // An inbound stream links to the playout record only if that record exists and the transceiver
  // currently receives. A send-only or inactive transceiver has no playout link, and neither does
  // one whose direction is not known yet.
  const bool playout = collector.audio_device_stats().has_value() && Receives(info.current_direction);
  const std::string transport_id = TransportStatsId(*info.transport_name, kStatsRtpComponent);
  ProduceStreamRecords(
      timestamp_us, info, *info.index.voice(), StatsMediaKind::kAudio, snapshot,
      [&](const VoiceReceiverStats& receiver, InboundRtpStatsRecord& inbound) {
        inbound.total_samples_received = receiver.total_samples_received;
        inbound.concealed_samples = receiver.concealed_samples;
        inbound.silent_concealed_samples = receiver.silent_concealed_samples;
        inbound.concealment_events = receiver.concealment_events;
        inbound.inserted_samples_for_deceleration = receiver.inserted_samples_for_deceleration;
        inbound.removed_samples_for_acceleration = receiver.removed_samples_for_acceleration;
        // The engine uses a negative level for "none". It is left out, since after the division it
        // would look like a measured level.
        if (receiver.audio_level >= 0) {
          inbound.audio_level = static_cast<double>(receiver.audio_level) / kFullScaleAudioLevel;
        }
        inbound.total_audio_energy = receiver.total_output_energy;
        inbound.total_samples_duration = receiver.total_output_duration;
        inbound.jitter_buffer_emitted_count = receiver.jitter_buffer_emitted_count;
        inbound.fec_packets_received = receiver.fec_packets_received;
        inbound.fec_packets_discarded = receiver.fec_packets_discarded;
        inbound.jitter_buffer_delay = receiver.jitter_buffer_delay_seconds;
        inbound.jitter_buffer_target_delay =
            static_cast<double>(receiver.jitter_buffer_target_delay_count < 0 ? 0
                                                                              : receiver.jitter_buffer_target_delay_count);
        inbound.jitter_buffer_minimum_delay = static_cast<double>(receiver.jitter_buffer_minimum_delay_ms) / 1000.0;
        if (playout) inbound.playout_id = std::string(kAudioPlayoutStatsId);
      },
      [&](const VoiceReceiverStats& receiver, InboundRtpStatsRecord& inbound) {
        // Without a sender report from the peer there is nothing to say about its side, and the
        // inbound record stays without a remote link.
        if (!receiver.last_sender_report) return;
        const RemoteSenderReport& report = *receiver.last_sender_report;
        const uint32_t ssrc = receiver.ssrcs.empty() ? 0 : receiver.ssrcs.front();
        // The record is stamped with the arrival of the report and not with the time of the
        // collection, so a reader can tell how old the peer's figures are. Arrival is in
        // milliseconds and records take microseconds: 1500 becomes 1500000.
        auto remote = std::make_unique<RemoteOutboundRtpStatsRecord>(
            RemoteOutboundRtpStatsId(StatsMediaKind::kAudio, ssrc), report.arrival_time_ms * 1000);
        remote->ssrc = ssrc;
        remote->kind = std::string("audio");
        remote->transport_id = transport_id;
        // The codec link is copied from the inbound record, because both records describe the same
        // stream. It must therefore be set before this step runs, which ProduceStreamRecords
        // ensures.
        if (inbound.codec_id.has_value()) remote->codec_id = *inbound.codec_id;
        remote->packets_sent = report.packets_sent;
        remote->bytes_sent = report.bytes_sent;
        remote->local_id = inbound.id();
        if (report.remote_timestamp_ms) remote->remote_timestamp = static_cast<double>(*report.remote_timestamp_ms);
        remote->reports_sent = report.reports_sent;
        if (report.round_trip_time_us) remote->round_trip_time = SpanMicrosToSeconds(*report.round_trip_time_us);
        remote->round_trip_time_measurements = static_cast<uint64_t>(report.round_trip_time_measurements);
        remote->total_round_trip_time = SpanMicrosToSeconds(report.total_round_trip_time_us);
        // The link back is set only once the remote record is really in the snapshot. This id
        // holds the kind and the SSRC but no transport, so the same SSRC on two transports
        // collides; the second is logged and its inbound record stays unlinked.
        if (RemoteOutboundRtpStatsRecord* added = snapshot.TryAdd(std::move(remote))) {
          inbound.remote_id = added->id();
        } else {
          LOG(ERROR) << kRemoteOutboundTaken;
        }
      },
      [](const VoiceSenderStats&, OutboundRtpStatsRecord&) {});
}

void ProduceVideoStreamRecords(StatsCollector&, int64_t timestamp_us, const TransceiverStatsInfo& info,
                               StatsSnapshot& snapshot) {
  if (!info.mid || !info.transport_name || !info.index.video()) return;
  ProduceStreamRecords(
      timestamp_us, info, *info.index.video(), StatsMediaKind::kVideo, snapshot,
      [](const VideoReceiverStats& receiver, InboundRtpStatsRecord& inbound) {
        // Before the first frame the size and rate are 0, which means unknown, so they are left
        // out. The frame counters below are true counts and are written even at 0.
        if (receiver.frame_width > 0) inbound.frame_width = static_cast<uint32_t>(receiver.frame_width);
        if (receiver.frame_height > 0) inbound.frame_height = static_cast<uint32_t>(receiver.frame_height);
        if (receiver.frames_per_second > 0) inbound.frames_per_second = static_cast<double>(receiver.frames_per_second);
        inbound.frames_received = receiver.frames_received;
        inbound.frames_decoded = receiver.frames_decoded;
        inbound.key_frames_decoded = receiver.key_frames_decoded;
        inbound.frames_dropped = receiver.frames_dropped;
        inbound.fir_count = receiver.firs_sent;
        inbound.pli_count = receiver.plis_sent;
        if (receiver.qp_sum) inbound.qp_sum = *receiver.qp_sum;
        if (receiver.timing_frame_info) inbound.goog_timing_frame_info = *receiver.timing_frame_info;
        inbound.total_decode_time = SpanMicrosToSeconds(receiver.total_decode_time_us);
        inbound.total_processing_delay = SpanMicrosToSeconds(receiver.total_processing_delay_us);
        inbound.total_assembly_time = SpanMicrosToSeconds(receiver.total_assembly_time_us);
        inbound.frames_assembled_from_multiple_packets = receiver.frames_assembled_from_multiple_packets;
        inbound.total_inter_frame_delay = receiver.total_inter_frame_delay;
        inbound.total_squared_inter_frame_delay = receiver.total_squared_inter_frame_delay;
        inbound.pause_count = receiver.pause_count;
        inbound.total_pauses_duration = static_cast<double>(receiver.total_pauses_duration_ms) / 1000.0;
        inbound.freeze_count = receiver.freeze_count;
        inbound.total_freezes_duration = static_cast<double>(receiver.total_freezes_duration_ms) / 1000.0;
        inbound.jitter_buffer_minimum_delay = static_cast<double>(receiver.minimum_delay_ms) / 1000.0;
        // Only screen sharing is named; for other content the member stays absent. Outbound
        // streams follow the same rule.
        if (receiver.content_type == VideoContentKind::kScreenshare) inbound.content_type = std::string("screenshare");
        if (receiver.decoder_implementation) inbound.decoder_implementation = *receiver.decoder_implementation;
        if (receiver.power_efficient_decoder) inbound.power_efficient_decoder = *receiver.power_efficient_decoder;
        for (const SsrcGroupInput& group : receiver.ssrc_groups) {
          // A usable group pairs the media SSRC with one repair SSRC, so the group {1000, 1001}
          // with "FID" gives a retransmission SSRC of 1001. Groups of another size are passed
          // over, which also keeps the index below in range.
          if (group.ssrcs.size() != 2) continue;
          if (group.semantics == "FID") inbound.rtx_ssrc = group.ssrcs[1];
          if (group.semantics == "FEC-FR") inbound.fec_ssrc = group.ssrcs[1];
        }
      },
      [](const VideoReceiverStats&, InboundRtpStatsRecord&) {},
      [](const VideoSenderStats& sender, OutboundRtpStatsRecord& outbound) {
        outbound.fir_count = sender.firs_received;
        outbound.pli_count = sender.plis_received;
        if (sender.qp_sum) outbound.qp_sum = *sender.qp_sum;
        outbound.frames_encoded = sender.frames_encoded;
        outbound.key_frames_encoded = sender.key_frames_encoded;
        outbound.total_encode_time = static_cast<double>(sender.total_encode_time_ms) / 1000.0;
        outbound.total_encoded_bytes_target = sender.total_encoded_bytes_target;
        if (sender.send_frame_width > 0) outbound.frame_width = static_cast<uint32_t>(sender.send_frame_width);
        if (sender.send_frame_height > 0) outbound.frame_height = static_cast<uint32_t>(sender.send_frame_height);
        if (sender.frames_per_second > 0) outbound.frames_per_second = static_cast<double>(sender.frames_per_second);
        outbound.frames_sent = sender.frames_sent;
        outbound.huge_frames_sent = sender.huge_frames_sent;
        outbound.quality_limitation_reason = std::string(QualityLimitationName(sender.quality_limitation_reason));
        std::map<std::string, double> durations;
        // Goes over the enumerators and not over the engine's map, so the four reasons are present
        // even if a reason never applied. With only 2500 ms of CPU limitation the result is cpu
        // 2.5 and the other three 0.
        for (QualityLimitation reason : {QualityLimitation::kNone, QualityLimitation::kCpu,
                                         QualityLimitation::kBandwidth, QualityLimitation::kOther}) {
          auto found = sender.quality_limitation_durations_ms.find(reason);
          const int64_t ms = found == sender.quality_limitation_durations_ms.end() ? 0 : found->second;
          durations[QualityLimitationName(reason)] = static_cast<double>(ms) / 1000.0;
        }
        outbound.quality_limitation_durations = std::move(durations);
        outbound.quality_limitation_resolution_changes = sender.quality_limitation_resolution_changes;
        if (sender.content_type == VideoContentKind::kScreenshare) outbound.content_type = std::string("screenshare");
        if (sender.encoder_implementation) outbound.encoder_implementation = *sender.encoder_implementation;
        if (sender.rid) outbound.rid = *sender.rid;
        if (sender.power_efficient_encoder) outbound.power_efficient_encoder = *sender.power_efficient_encoder;
        if (sender.scalability_mode) outbound.scalability_mode = *sender.scalability_mode;
        for (const SsrcGroupInput& group : sender.ssrc_groups) {
          // A sender with several layers can hold one retransmission group per layer, so the group
          // must begin with this record's first SSRC. For SSRCs {10, 20} and the groups {10, 11}
          // and {20, 21} the answer is 11.
          if (group.semantics == "FID" && group.ssrcs.size() >= 2 && group.ssrcs[0] == sender.ssrcs.front()) {
            outbound.rtx_ssrc = group.ssrcs[1];
          }
        }
      });
}

// Builds the peer's view of one sending stream from a report block and ties it to the outbound
// record. It also writes to that outbound record, setting its remote id, and leaves adding the
// returned record to the caller.
std::unique_ptr<RemoteInboundRtpStatsRecord> ProduceRemoteInboundRecord(
    const std::string& transport_id, const ReportBlockData& block, StatsMediaKind kind,
    const std::map<std::string, OutboundRtpStatsRecord*>& outbound, StatsSnapshot& snapshot) {
  auto record = std::make_unique<RemoteInboundRtpStatsRecord>(RemoteInboundRtpStatsId(kind, block.source_ssrc),
                                                              block.arrival_time_us);
  record->ssrc = block.source_ssrc;
  record->kind = std::string(StatsMediaKindText(kind));
  record->packets_lost = block.cumulative_lost;
  // The loss is an 8-bit fraction of 256: 64 gives 0.25, and the largest value, 255, gives just
  // under 1.
  record->fraction_lost = static_cast<double>(static_cast<float>(block.fraction_lost) / 256.0f);
  // Without a measurement the last round trip has no meaning and stays absent. The total and the
  // number of measurements are still written, so a reader can divide them only after checking that
  // the number is not 0.
  if (block.rtt_count != 0) record->round_trip_time = SpanMicrosToSeconds(block.last_rtt_us);
  record->total_round_trip_time = SpanMicrosToSeconds(block.sum_rtt_us);
  record->round_trip_time_measurements = static_cast<uint32_t>(block.rtt_count);
  const std::string outbound_id = OutboundRtpStatsId(transport_id, kind, block.source_ssrc);
  auto found = outbound.find(outbound_id);
  // A block can refer to an SSRC that is not the first of a stream and so has no outbound record.
  // It is still reported, but without links and without jitter, whose unit depends on the stream's
  // codec.
  if (found == outbound.end()) return record;
  OutboundRtpStatsRecord& local = *found->second;
  record->local_id = outbound_id;
  local.remote_id = record->id();
  if (const TransportStatsRecord* transport = snapshot.FindAs<TransportStatsRecord>(transport_id)) {
    // Reports arrive over the RTCP component where there is a separate one, so the record names
    // that transport. Where RTP and RTCP share one, it takes the outbound stream's transport. If
    // the transport has no record in the snapshot, the member stays absent.
    if (transport->rtcp_transport_stats_id.has_value()) {
      record->transport_id = *transport->rtcp_transport_stats_id;
    } else if (local.transport_id.has_value()) {
      record->transport_id = *local.transport_id;
    }
  }
  if (local.codec_id.has_value()) {
    if (const CodecStatsRecord* codec = snapshot.FindAs<CodecStatsRecord>(*local.codec_id)) {
      record->codec_id = codec->id();
      // The jitter counts ticks of the codec's clock and cannot be turned into seconds without the
      // rate. With no rate, or a rate of 0, it is left out.
      if (codec->clock_rate.has_value() && *codec->clock_rate != 0) {
        record->jitter = SpanMicrosToSeconds(JitterToSpanMicros(block.jitter, *codec->clock_rate));
      }
    }
  }
  return record;
}

// Returns the id of the codec's record and creates the record on first use, so streams that share
// a codec link to one record and only codecs in use are listed. The id covers direction,
// transport, payload type and format parameters; a change in one of these makes a separate record.
std::string LinkCodecRecord(int64_t timestamp_us, char direction, const std::string& transport_id,
                            const StatsCodecParameters& codec, StatsSnapshot& snapshot) {
  const std::string fmtp = FmtpText(codec.parameters);
  std::string id = CodecStatsId(direction, transport_id, codec.payload_type, fmtp);
  if (snapshot.Find(id)) return id;
  auto record = std::make_unique<CodecStatsRecord>(id, timestamp_us);
  record->transport_id = transport_id;
  record->payload_type = static_cast<uint32_t>(codec.payload_type);
  record->mime_type = CodecMimeType(codec);
  if (codec.clock_rate) record->clock_rate = *codec.clock_rate;
  if (codec.channels) record->channels = *codec.channels;
  // The text that went into the id is reused here, so the id and the line agree. A codec without
  // parameters has no line at all.
  if (!fmtp.empty()) record->sdp_fmtp_line = fmtp;
  snapshot.Add(std::move(record));
  return id;
}

// Joins the kind's text, a slash and the codec's name; the kind "audio" and the name "opus" give
// "audio/opus". The name keeps its spelling.
std::string CodecMimeType(const StatsCodecParameters& codec) {
  std::string text = StatsMediaKindText(codec.kind);
  text.push_back('/');
  text.append(codec.name);
  return text;
}

int64_t JitterToSpanMicros(uint32_t jitter, uint32_t clock_rate) {
  // A floating-point division by 0 would give infinity or not-a-number, and converting that to an
  // integer is undefined, so the rate is tested first.
  if (clock_rate == 0) return 0;
  // Ticks divided by ticks per second, scaled to microseconds: 480 at 48000 Hz gives 10000, that
  // is 10 ms. The product is formed in double because in 32 bits it would overflow from 4295 ticks
  // on. The conversion drops the fraction.
  return static_cast<int64_t>(static_cast<double>(jitter) * 1e6 / static_cast<double>(clock_rate));
}

}  // namespace rtc
