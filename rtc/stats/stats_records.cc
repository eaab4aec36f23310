/*
 * Builds statistics records, gathers them in a snapshot and turns them into JSON text. Each
 * record's constructor registers the addresses of its own members in one list, and that list
 * drives lookup by name, JSON output and copying, so its order is also the output order. A
 * snapshot owns its records in a map sorted by id; adding or merging never replaces a record
 * already there. Rendering runs from the snapshot through each record to its set members, and all
 * of them append to one shared string. The functions at the end build the textual ids used as keys
 * and convert microsecond times to the units the records report.
 */
#include "rtc/stats/stats_records.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rtc {

namespace stats_json {
namespace {

// The longest 64-bit results, such as -9223372036854775808, take 20 characters, so 24 bytes
// suffice and to_chars cannot run out of room. It writes no terminator, which is why the text is
// appended as a pointer range.
template <typename Int>
void AppendInteger(std::string* out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

}  // namespace

// Pass literals and other const char* text to AppendQuoted, not AppendValue: overload resolution
// prefers the built-in pointer-to-bool conversion over building a std::string, so the output would
// be true instead of the text.
void AppendValue(std::string* out, bool value) { out->append(value ? "true" : "false"); }
void AppendValue(std::string* out, int32_t value) { AppendInteger(out, value); }
void AppendValue(std::string* out, uint32_t value) { AppendInteger(out, value); }
void AppendValue(std::string* out, int64_t value) { AppendInteger(out, value); }
void AppendValue(std::string* out, uint64_t value) { AppendInteger(out, value); }

// NaN and the infinities must be caught first, because to_chars would write them as bare words
// that are not valid JSON.
void AppendValue(std::string* out, double value) {
  if (std::isnan(value)) {
    out->append("\"NaN\"");
    return;
  }
  if (std::isinf(value)) {
    out->append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return;
  }
  // Without a format argument, to_chars gives the shortest text that reads back as the same
  // double, independent of locale: 0.1 becomes 0.1 and a million becomes 1e+06. That form needs at
  // most 24 characters.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

// Copies unescaped stretches in one piece instead of byte by byte: plain_from marks the start of
// the stretch not yet written. For a"b, the quote at index 1 flushes a, writes the escape and
// moves plain_from to 2; the final append then writes b. Empty text gives just the two quotes.
void AppendQuoted(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up, as in UTF-8 sequences, above the 0x20 test, so
    // they pass through unchanged. With a signed char they would be negative, be taken for control
    // characters and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out->append(escaped, sizeof(escaped));
      }
    }
  }
  out->append(text.data() + plain_from, text.size() - plain_from);
  out->push_back('"');
}

void AppendValue(std::string* out, const std::string& value) { AppendQuoted(out, value); }

// Keys come out in the map's sorted order, so equal maps give equal text. An empty map gives {}.
void AppendValue(std::string* out, const std::map<std::string, double>& value) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, number] : value) {
    if (!first) out->push_back(',');
    first = false;
    AppendQuoted(out, key);
    out->push_back(':');
    AppendValue(out, number);
  }
  out->push_back('}');
}

}  // namespace stats_json

// Scans in registration order and also answers members that are unset, so a caller must check
// is_set() before using the value.
const StatsMemberBase* StatsRecord::FindMember(std::string_view name) const {
  for (const StatsMemberBase* member : members_) {
    if (name == member->name()) return member;
  }
  return nullptr;
}

// Type, id and timestamp are always written, so each later member can simply lead with a comma. A
// record with nothing set is still a complete object with those three fields.
void StatsRecord::AppendJson(std::string* out) const {
  out->append("{\"type\":");
  stats_json::AppendQuoted(out, type());
  out->append(",\"id\":");
  stats_json::AppendQuoted(out, id_);
  out->append(",\"timestamp\":");
  stats_json::AppendValue(out, timestamp_us_);
  for (const StatsMemberBase* member : members_) {
    if (!member->is_set()) continue;
    out->append(",\"");
    out->append(member->name());  // member names are fixed identifiers: nothing to escape
    out->append("\":");
    member->AppendJson(out);
  }
  out->push_back('}');
}

// NewEmpty runs the constructor of the same concrete kind, so both member lists have the same
// length and order, and equal indexes mean the same member with the same value type. AssignFrom
// relies on that for its unchecked static_cast. Unset members stay unset in the copy.
std::unique_ptr<StatsRecord> StatsRecord::Copy() const {
  std::unique_ptr<StatsRecord> copy = NewEmpty(id_, timestamp_us_);
  for (size_t i = 0; i < members_.size(); ++i) {
    // The list holds pointers to const, but the members belong to the new, non-const record, so
    // writing through the cast is well defined.
    const_cast<StatsMemberBase*>(copy->members_[i])->AssignFrom(*members_[i]);
  }
  return copy;
}

// Registration has to happen in the constructor body, when the members already exist. The stored
// addresses stay valid because records can be neither copied nor moved. A member left out of this
// list would be missing from the JSON, from FindMember and from Copy.
CodecStatsRecord::CodecStatsRecord(std::string id, int64_t timestamp_us) : StatsRecord(std::move(id), timestamp_us) {
  Register({&transport_id, &payload_type, &mime_type, &clock_rate, &channels, &sdp_fmtp_line});
}

// Base constructors run first, so these four members precede those of any derived stream kind in
// the list and in the JSON.
RtpStreamStatsRecord::RtpStreamStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&ssrc, &kind, &transport_id, &codec_id});
}

ReceivedRtpStreamStatsRecord::ReceivedRtpStreamStatsRecord(std::string id, int64_t timestamp_us)
    : RtpStreamStatsRecord(std::move(id), timestamp_us) {
  Register({&jitter, &packets_lost});
}

// The list continues after the two base levels: ssrc, kind, transport_id, codec_id, then jitter
// and packets_lost, then these.
InboundRtpStatsRecord::InboundRtpStatsRecord(std::string id, int64_t timestamp_us)
    : ReceivedRtpStreamStatsRecord(std::move(id), timestamp_us) {
  Register({&playout_id, &track_identifier, &mid, &remote_id, &packets_received, &packets_discarded,
            &fec_packets_received, &fec_packets_discarded, &bytes_received, &header_bytes_received,
            &retransmitted_packets_received, &retransmitted_bytes_received, &rtx_ssrc, &fec_ssrc,
            &last_packet_received_timestamp, &jitter_buffer_delay, &jitter_buffer_target_delay,
            &jitter_buffer_minimum_delay, &jitter_buffer_emitted_count, &total_samples_received, &concealed_samples,
            &silent_concealed_samples, &concealment_events, &inserted_samples_for_deceleration,
            &removed_samples_for_acceleration, &audio_level, &total_audio_energy, &total_samples_duration,
            &frames_received, &frame_width, &frame_height, &frames_per_second, &frames_decoded, &key_frames_decoded,
            &frames_dropped, &total_decode_time, &total_processing_delay, &total_assembly_time,
            &frames_assembled_from_multiple_packets, &total_inter_frame_delay, &total_squared_inter_frame_delay,
            &pause_count, &total_pauses_duration, &freeze_count, &total_freezes_duration, &content_type,
            &estimated_playout_timestamp, &decoder_implementation, &fir_count, &pli_count, &nack_count, &qp_sum,
            &goog_timing_frame_info, &power_efficient_decoder, &total_corruption_probability_events});
}

OutboundRtpStatsRecord::OutboundRtpStatsRecord(std::string id, int64_t timestamp_us)
    : RtpStreamStatsRecord(std::move(id), timestamp_us) {
  Register({&media_source_id, &remote_id, &mid, &rid, &packets_sent, &retransmitted_packets_sent, &bytes_sent,
            &header_bytes_sent, &retransmitted_bytes_sent, &target_bitrate, &frames_encoded, &key_frames_encoded,
            &total_encode_time, &total_encoded_bytes_target, &frame_width, &frame_height, &frames_per_second,
            &frames_sent, &huge_frames_sent, &total_packet_send_delay, &quality_limitation_reason,
            &quality_limitation_durations, &quality_limitation_resolution_changes, &content_type,
            &encoder_implementation, &fir_count, &pli_count, &nack_count, &qp_sum, &active, &power_efficient_encoder,
            &scalability_mode, &rtx_ssrc});
}

RemoteInboundRtpStatsRecord::RemoteInboundRtpStatsRecord(std::string id, int64_t timestamp_us)
    : ReceivedRtpStreamStatsRecord(std::move(id), timestamp_us) {
  Register({&local_id, &round_trip_time, &fraction_lost, &total_round_trip_time, &round_trip_time_measurements});
}

RemoteOutboundRtpStatsRecord::RemoteOutboundRtpStatsRecord(std::string id, int64_t timestamp_us)
    : RtpStreamStatsRecord(std::move(id), timestamp_us) {
  Register({&packets_sent, &bytes_sent, &local_id, &remote_timestamp, &reports_sent, &round_trip_time,
            &round_trip_time_measurements, &total_round_trip_time});
}

// Audio and video sources both append their own members after these two.
MediaSourceStatsRecord::MediaSourceStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&track_identifier, &kind});
}

AudioSourceStatsRecord::AudioSourceStatsRecord(std::string id, int64_t timestamp_us)
    : MediaSourceStatsRecord(std::move(id), timestamp_us) {
  Register({&audio_level, &total_audio_energy, &total_samples_duration, &echo_return_loss,
            &echo_return_loss_enhancement});
}

VideoSourceStatsRecord::VideoSourceStatsRecord(std::string id, int64_t timestamp_us)
    : MediaSourceStatsRecord(std::move(id), timestamp_us) {
  Register({&width, &height, &frames, &frames_per_second});
}

AudioPlayoutStatsRecord::AudioPlayoutStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&kind, &synthesized_samples_duration, &synthesized_samples_events, &total_samples_duration,
            &total_playout_delay, &total_samples_count});
}

RtcDataChannelStatsRecord::RtcDataChannelStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&label, &protocol, &data_channel_identifier, &state, &messages_sent, &bytes_sent, &messages_received,
            &bytes_received});
}

TransportStatsRecord::TransportStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&bytes_sent, &packets_sent, &bytes_received, &packets_received, &rtcp_transport_stats_id, &dtls_state,
            &selected_candidate_pair_id, &local_certificate_id, &remote_certificate_id, &tls_version, &dtls_cipher,
            &dtls_role, &srtp_cipher, &selected_candidate_pair_changes, &ice_role, &ice_local_username_fragment,
            &ice_state});
}

CandidatePairStatsRecord::CandidatePairStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&transport_id, &local_candidate_id, &remote_candidate_id, &state, &priority, &nominated, &writable,
            &packets_sent, &packets_received, &bytes_sent, &bytes_received, &total_round_trip_time,
            &current_round_trip_time, &available_outgoing_bitrate, &available_incoming_bitrate, &requests_received,
            &requests_sent, &responses_received, &responses_sent, &consent_requests_sent, &packets_discarded_on_send,
            &bytes_discarded_on_send, &last_packet_received_timestamp, &last_packet_sent_timestamp});
}

// The parameter has a different name from the member is_remote, so the body can reach the member
// without this->.
IceCandidateStatsRecord::IceCandidateStatsRecord(std::string id, int64_t timestamp_us, bool remote)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&transport_id, &is_remote, &network_type, &ip, &address, &port, &protocol, &relay_protocol,
            &candidate_type, &priority, &url, &foundation, &related_address, &related_port, &username_fragment,
            &tcp_type, &vpn, &network_adapter_type});
  // Assigning marks the member as set, so isRemote is present even in a record fresh from
  // NewEmpty, unlike the other members.
  is_remote = remote;
}

CertificateStatsRecord::CertificateStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&fingerprint, &fingerprint_algorithm, &base64_certificate, &issuer_certificate_id});
}

PeerConnectionStatsRecord::PeerConnectionStatsRecord(std::string id, int64_t timestamp_us)
    : StatsRecord(std::move(id), timestamp_us) {
  Register({&data_channels_opened, &data_channels_closed});
}

std::shared_ptr<StatsSnapshot> StatsSnapshot::Create(int64_t timestamp_us) {
  return std::make_shared<StatsSnapshot>(timestamp_us);
}

// The map's transparent comparator, std::less<>, lets a string_view be looked up without building
// a std::string. The pointer is borrowed: the snapshot keeps ownership.
const StatsRecord* StatsSnapshot::Find(std::string_view id) const {
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second.get();
}

StatsRecord* StatsSnapshot::Find(std::string_view id) {
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second.get();
}

// Answers a borrowed pointer to the stored record, or null for a null input or an id already
// taken. Map nodes do not move, so the pointer survives later additions.
StatsRecord* StatsSnapshot::Add(std::unique_ptr<StatsRecord> record) {
  if (!record) return nullptr;
  // The id is copied out before the record is moved into the map; the key is then a string of its
  // own, separate from the record's.
  std::string id = record->id();
  // try_emplace leaves its arguments untouched when the key exists, so a refused record is still
  // held by the parameter and is destroyed on return.
  auto [at, inserted] = records_.try_emplace(std::move(id), std::move(record));
  return inserted ? at->second.get() : nullptr;
}

// merge relinks map nodes without copying or moving records, so pointers to them stay valid,
// though those moved now belong to this snapshot. This snapshot's timestamp does not change.
void StatsSnapshot::TakeRecordsFrom(StatsSnapshot& other) {
  records_.merge(other.records_);
}

std::string StatsSnapshot::ToJson() const {
  std::string out;
  // 384 bytes per record is only a size hint to cut down reallocation; longer output still grows
  // the string. The 2 covers the outer braces, which are the whole result for an empty snapshot.
  out.reserve(records_.size() * 384 + 2);
  out.push_back('{');
  bool first = true;
  for (const auto& [id, record] : records_) {
    if (!first) out.push_back(',');
    first = false;
    stats_json::AppendQuoted(&out, id);
    out.push_back(':');
    record->AppendJson(&out);
  }
  out.push_back('}');
  return out;
}

// Any value other than kAudio reads as video. The result is a string literal, so callers must not
// free it.
const char* StatsMediaKindText(StatsMediaKind kind) { return kind == StatsMediaKind::kAudio ? "audio" : "video"; }

namespace {

void AppendDecimal(std::string* out, uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

void AppendSigned(std::string* out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

std::string PrefixedId(std::string_view prefix, std::string_view rest) {
  std::string id;
  id.reserve(prefix.size() + rest.size());
  id.append(prefix);
  id.append(rest);
  return id;
}

// With direction I, transport id Taudio1, audio and SSRC 1234 this gives ITaudio1_A1234. The 16
// spare bytes cover the direction, the underscore, the kind letter and up to 10 SSRC digits.
std::string RtpStreamId(char direction, std::string_view transport_id, StatsMediaKind kind, uint32_t ssrc) {
  std::string id;
  id.reserve(transport_id.size() + 16);
  id.push_back(direction);
  id.append(transport_id);
  id.push_back('_');
  id.push_back(kind == StatsMediaKind::kAudio ? 'A' : 'V');
  AppendDecimal(&id, ssrc);
  return id;
}

// No transport id goes in, so the result depends on the prefix, kind and SSRC alone: RI, audio and
// 1234 give RIA1234.
std::string RemoteRtpId(std::string_view prefix, StatsMediaKind kind, uint32_t ssrc) {
  std::string id(prefix);
  id.push_back(kind == StatsMediaKind::kAudio ? 'A' : 'V');
  AppendDecimal(&id, ssrc);
  return id;
}

// The two ends of the int64 range stand for unbounded times. The conversions below test for them
// before any arithmetic, as dividing them would give large but finite numbers.
constexpr int64_t kSpanPlusInfinity = std::numeric_limits<int64_t>::max();
constexpr int64_t kSpanMinusInfinity = std::numeric_limits<int64_t>::min();

}  // namespace

// The name audio with component 1 gives Taudio1, the form that stream and codec ids can then embed
// as their transport id.
std::string TransportStatsId(std::string_view transport_name, int32_t component) {
  std::string id = PrefixedId("T", transport_name);
  AppendSigned(&id, component);
  return id;
}

std::string CandidateStatsRecordId(std::string_view candidate_id) { return PrefixedId("N", candidate_id); }

// Ids abc and def give CPabc_def; swapping local and remote gives a different id.
std::string CandidatePairStatsId(std::string_view local_candidate_id, std::string_view remote_candidate_id) {
  std::string id = PrefixedId("CP", local_candidate_id);
  id.push_back('_');
  id.append(remote_candidate_id);
  return id;
}

std::string CertificateStatsId(std::string_view fingerprint) { return PrefixedId("CF", fingerprint); }

std::string DataChannelStatsId(uint32_t internal_number) {
  std::string id("D");
  AppendDecimal(&id, internal_number);
  return id;
}

// Direction I, transport Taudio1, payload type 111 and parameters minptime=10 give
// CITaudio1_111_minptime=10. Codecs that differ only in their format parameters therefore get
// separate records.
std::string CodecStatsId(char direction, std::string_view transport_id, int32_t payload_type,
                         std::string_view fmtp_text) {
  std::string id;
  id.reserve(transport_id.size() + fmtp_text.size() + 16);
  id.push_back('C');
  id.push_back(direction);
  id.append(transport_id);
  id.push_back('_');
  AppendSigned(&id, payload_type);
  // Without parameters the id ends at the payload type, with no trailing underscore.
  if (!fmtp_text.empty()) {
    id.push_back('_');
    id.append(fmtp_text);
  }
  return id;
}

// Differs from the outbound id only in the first letter, which keeps the two directions apart when
// transport, kind and SSRC are equal.
std::string InboundRtpStatsId(std::string_view transport_id, StatsMediaKind kind, uint32_t ssrc) {
  return RtpStreamId('I', transport_id, kind, ssrc);
}

std::string OutboundRtpStatsId(std::string_view transport_id, StatsMediaKind kind, uint32_t ssrc) {
  return RtpStreamId('O', transport_id, kind, ssrc);
}

std::string RemoteInboundRtpStatsId(StatsMediaKind kind, uint32_t ssrc) { return RemoteRtpId("RI", kind, ssrc); }

std::string RemoteOutboundRtpStatsId(StatsMediaKind kind, uint32_t ssrc) { return RemoteRtpId("RO", kind, ssrc); }

// Video with attachment 3 gives SV3; the kind letter separates audio and video sources that share
// a number.
std::string MediaSourceStatsId(StatsMediaKind kind, uint32_t attachment) {
  std::string id("S");
  id.push_back(kind == StatsMediaKind::kAudio ? 'A' : 'V');
  AppendDecimal(&id, attachment);
  return id;
}

// 1500000 gives 1.5; negative spans keep their sign.
double SpanMicrosToSeconds(int64_t span_us) {
  if (span_us == kSpanPlusInfinity) return std::numeric_limits<double>::infinity();
  if (span_us == kSpanMinusInfinity) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(span_us) / 1e6;
}

// Rounds in integers, so the result is a whole number of milliseconds: 1499 gives 1 and 1500 gives
// 2.
double PointMicrosToRoundedMillis(int64_t point_us) {
  if (point_us == kSpanPlusInfinity) return std::numeric_limits<double>::infinity();
  if (point_us == kSpanMinusInfinity) return -std::numeric_limits<double>::infinity();
  // Floor division, then up when the remainder is at least half a millisecond.
  int64_t ms = point_us / 1000;
  int64_t rest = point_us % 1000;
  // C++ division truncates toward zero, so negative times need this step to become a floor with a
  // remainder from 0 to 999. For -1500 the pair -1 and -500 becomes -2 and 500, which then rounds
  // up to -1; -1501 becomes -2 and 499 and stays at -2.
  if (rest < 0) {
    rest += 1000;
    --ms;
  }
  if (rest >= 500) ++ms;
  return static_cast<double>(ms);
}

// Keeps the fraction that PointMicrosToRoundedMillis drops: 1500 gives 1.5 here and 2 there.
double PointMicrosToMillis(int64_t point_us) {
  if (point_us == kSpanPlusInfinity) return std::numeric_limits<double>::infinity();
  if (point_us == kSpanMinusInfinity) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(point_us) * 0.001;
}

}  // namespace rtc
