// ToJson of a statistics snapshot of 100 transceivers (inbound, outbound, remote-inbound, codec
// and media-source records each, and the transports, pairs, candidates and certificates of the
// call), against building the same tree of values with JsonCpp and writing it compactly.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "rtc/stats/stats_producers.h"
#include "rtc/stats/stats_records.h"

namespace {

using namespace rtc;

// In microseconds, as timestamp_us() reads it back.
constexpr int64_t kNow = 1'700'000'000'000'000;

// Builds each round's records as separate objects, links them by id, and only then moves them into
// the snapshot. The values depend on nothing but the loop index, so both benchmarks serialise the
// same content.
std::shared_ptr<StatsSnapshot> MakeSnapshot() {
  auto snapshot = StatsSnapshot::Create(kNow);
  for (int t = 0; t < 100; ++t) {
    const std::string transport_id = TransportStatsId(std::to_string(t), kStatsRtpComponent);
    // Even rounds are audio and odd ones video, 50 of each.
    const StatsMediaKind kind = t % 2 ? StatsMediaKind::kVideo : StatsMediaKind::kAudio;
    // The step of 7 leaves room for the outbound stream at ssrc + 1: round 0 uses 1000000 and
    // 1000001, round 1 uses 1000007 and 1000008.
    const uint32_t ssrc = 1000000 + static_cast<uint32_t>(t) * 7;
    StatsCodecParameters codec{kind == StatsMediaKind::kAudio ? "opus" : "VP8", kind, 90000, std::nullopt,
                               {{"minptime", "10"}, {"useinbandfec", "1"}}, 96 + t % 10};
    auto inbound = std::make_unique<InboundRtpStatsRecord>(InboundRtpStatsId(transport_id, kind, ssrc), kNow);
    inbound->ssrc = ssrc;
    inbound->kind = std::string(StatsMediaKindText(kind));
    inbound->transport_id = transport_id;
    // The snapshot is passed in because the codec record gets there through this call; nothing
    // else here adds one. The returned id is the inbound record's link to it.
    inbound->codec_id = LinkCodecRecord(kNow, 'I', transport_id, codec, *snapshot);
    inbound->jitter = 0.0125;
    inbound->packets_lost = 3;
    inbound->mid = std::to_string(t);
    inbound->track_identifier = "remote-track-" + std::to_string(t);
    inbound->packets_received = 12345;
    inbound->bytes_received = 9876543;
    inbound->header_bytes_received = 123450;
    // The same instant as kNow but in milliseconds, moved on by one per round.
    inbound->last_packet_received_timestamp = 1.7e12 + t;
    inbound->jitter_buffer_delay = 12.5;
    inbound->jitter_buffer_emitted_count = 4567;
    inbound->total_samples_received = 48000 * 60;
    inbound->concealed_samples = 120;
    inbound->audio_level = 0.25;
    inbound->total_audio_energy = 0.7;
    inbound->total_samples_duration = 60.02;
    inbound->frames_decoded = 1800;
    inbound->nack_count = 2;
    auto outbound = std::make_unique<OutboundRtpStatsRecord>(OutboundRtpStatsId(transport_id, kind, ssrc + 1), kNow);
    outbound->ssrc = ssrc + 1;
    outbound->kind = std::string(StatsMediaKindText(kind));
    outbound->transport_id = transport_id;
    outbound->codec_id = LinkCodecRecord(kNow, 'O', transport_id, codec, *snapshot);
    // The source record below is created under this very id, so the reference resolves.
    outbound->media_source_id = MediaSourceStatsId(kind, static_cast<uint32_t>(t));
    outbound->mid = std::to_string(t);
    outbound->packets_sent = 23456;
    outbound->bytes_sent = 19876543;
    outbound->header_bytes_sent = 234560;
    outbound->target_bitrate = 1.5e6;
    outbound->frames_encoded = 1800;
    outbound->total_encode_time = 3.25;
    outbound->quality_limitation_reason = std::string("none");
    // The one map-valued member set here, which sends MemberValue through its kTextToDouble case.
    outbound->quality_limitation_durations =
        std::map<std::string, double>{{"bandwidth", 0}, {"cpu", 1.5}, {"none", 58.5}, {"other", 0}};
    outbound->active = true;
    // Describes the outbound stream from the far end, so it shares that stream's SSRC and codec.
    // It reads outbound's codec_id and id, so outbound must be filled first.
    auto remote = std::make_unique<RemoteInboundRtpStatsRecord>(RemoteInboundRtpStatsId(kind, ssrc + 1), kNow);
    remote->ssrc = ssrc + 1;
    remote->kind = std::string(StatsMediaKindText(kind));
    remote->transport_id = transport_id;
    remote->codec_id = *outbound->codec_id;
    remote->local_id = outbound->id();
    remote->round_trip_time = 0.021;
    remote->fraction_lost = 0.0039;
    remote->total_round_trip_time = 1.23;
    remote->round_trip_time_measurements = 57;
    // Closes the link in the other direction. It has to run before the moves below, which leave
    // both pointers null.
    outbound->remote_id = remote->id();
    auto source = std::make_unique<AudioSourceStatsRecord>(*outbound->media_source_id, kNow);
    source->track_identifier = "track-" + std::to_string(t);
    source->kind = std::string("audio");
    source->audio_level = 0.5;
    source->total_audio_energy = 1.25;
    source->total_samples_duration = 60;
    auto transport = std::make_unique<TransportStatsRecord>(transport_id, kNow);
    transport->bytes_sent = 20000000;
    transport->packets_sent = 24000;
    transport->bytes_received = 10000000;
    transport->packets_received = 13000;
    transport->dtls_state = std::string("connected");
    // The L and R names with the round number are used again for the pair's candidate ids and for
    // the candidates themselves, which keeps the three in step.
    transport->selected_candidate_pair_id = CandidatePairStatsId("L" + std::to_string(t), "R" + std::to_string(t));
    transport->tls_version = std::string("FEFD");
    transport->dtls_cipher = std::string("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256");
    transport->srtp_cipher = std::string("AES_CM_128_HMAC_SHA1_80");
    transport->ice_role = std::string("controlling");
    transport->ice_state = std::string("connected");
    auto pair = std::make_unique<CandidatePairStatsRecord>(*transport->selected_candidate_pair_id, kNow);
    pair->transport_id = transport_id;
    pair->local_candidate_id = CandidateStatsRecordId("L" + std::to_string(t));
    pair->remote_candidate_id = CandidateStatsRecordId("R" + std::to_string(t));
    pair->state = std::string("succeeded");
    // Far above 2^53, so it survives only as a 64-bit integer; a double would round it.
    pair->priority = 9115005270282354943ull;
    pair->nominated = true;
    pair->writable = true;
    pair->bytes_sent = 20000000;
    pair->total_round_trip_time = 0.5;
    pair->requests_sent = 40;
    snapshot->Add(std::move(inbound));
    snapshot->Add(std::move(outbound));
    snapshot->Add(std::move(remote));
    snapshot->Add(std::move(source));
    snapshot->Add(std::move(transport));
    snapshot->Add(std::move(pair));
    for (bool local : {true, false}) {
      StatsCandidate candidate;
      candidate.id = (local ? "L" : "R") + std::to_string(t);
      candidate.protocol = "udp";
      candidate.ip = "192.168.1." + std::to_string(t);
      candidate.port = 40000 + t;
      candidate.priority = 2122260223;
      candidate.type = "local";
      candidate.foundation = "1234567";
      candidate.username_fragment = "abcd";
      // Writes its record into the snapshot itself, so no Add follows.
      ProduceCandidateRecord(kNow, candidate, local, transport_id, *snapshot);
    }
  }
  return snapshot;
}

// Turns one member into a JsonCpp value by casting to the type its kind() names. A new kind needs
// a case here with the exactly matching StatsMember type, as static_cast checks nothing at run
// time. The caller must have made sure that the member is set.
Json::Value MemberValue(const StatsMemberBase& member) {
  switch (member.kind()) {
    case StatsValueKind::kBool: return static_cast<const StatsMember<bool>&>(member).value();
    case StatsValueKind::kInt32: return static_cast<const StatsMember<int32_t>&>(member).value();
    case StatsValueKind::kUint32: return static_cast<const StatsMember<uint32_t>&>(member).value();
    case StatsValueKind::kInt64:
      // The explicit Json type picks the constructor: where int64_t is long and Json::Int64 is
      // long long, the bare value would be ambiguous.
      return Json::Int64(static_cast<const StatsMember<int64_t>&>(member).value());
    case StatsValueKind::kUint64:
      return Json::UInt64(static_cast<const StatsMember<uint64_t>&>(member).value());
    case StatsValueKind::kDouble: return static_cast<const StatsMember<double>&>(member).value();
    case StatsValueKind::kText: return static_cast<const StatsMember<std::string>&>(member).value();
    case StatsValueKind::kTextToDouble: {
      // Starting as an object makes an empty map come out as {} and not null.
      Json::Value object(Json::objectValue);
      for (const auto& [key, value] : static_cast<const StatsMember<std::map<std::string, double>>&>(member).value()) {
        object[key] = value;
      }
      return object;
    }
  }
  // Reached only by a kind outside the cases above, and yields JSON null.
  return Json::Value();
}

// Builds the whole tree, writes it and destroys it on every call, so a timed iteration pays for
// all three. A snapshot with no records gives an empty object.
std::string JsonCppText(const StatsSnapshot& snapshot, const Json::StreamWriterBuilder& writer) {
  Json::Value root(Json::objectValue);
  for (const auto& [id, record] : snapshot) {
    // Indexing creates the entry as null, and the first named assignment turns it into an object.
    Json::Value& entry = root[id];
    entry["type"] = record->type();
    entry["id"] = record->id();
    entry["timestamp"] = Json::Int64(record->timestamp_us());
    for (const StatsMemberBase* member : record->members()) {
      // Unset members are left out altogether, not written as null.
      if (member->is_set()) entry[member->name()] = MemberValue(*member);
    }
  }
  return Json::writeString(writer, root);
}

// The snapshot is made once, ahead of the timed loop, so only ToJson and the release of its string
// are measured.
void BM_StatsToJson(benchmark::State& state) {
  std::shared_ptr<StatsSnapshot> snapshot = MakeSnapshot();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = snapshot->ToJson();
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  // Both benchmarks report records and bytes, so a difference in the size of their output shows up
  // beside the times.
  state.counters["records"] = static_cast<double>(snapshot->size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatsToJson);

void BM_JsonCppTree(benchmark::State& state) {
  std::shared_ptr<StatsSnapshot> snapshot = MakeSnapshot();
  // One builder serves all iterations, which keeps its set-up out of the timing.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = JsonCppText(*snapshot, writer);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["records"] = static_cast<double>(snapshot->size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonCppTree);

}  // namespace
