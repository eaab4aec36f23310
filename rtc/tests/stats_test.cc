// The standard statistics: records and snapshots, the producers of each kind, and the collector
// on the simulated clock, over a source the tests fill.
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "json/json.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/stats/stats_producers.h"
#include "rtc/stats/stats_records.h"
#include "tracing/testing/trace_session.h"

namespace rtc {
namespace {

// Statistics records, the producers that fill them and the collector that merges them are checked
// against input made up by the tests. Record and network tests call the producers directly on a
// snapshot, while stream, source and data channel tests run a whole collection through
// CollectorFixture. There TableSource and TableTransceiver return whatever their public fields
// hold, so a test fills them before it asks for a snapshot. Queued work runs only when the test
// advances the simulated queue. Two collector tests use a real network thread instead, to exercise
// waiting between threads.
constexpr int64_t kStart = 1'000'000;
// Records are stamped with this fixed time, while the age of the cache is measured on the queue's
// clock, which begins at kStart. As the two differ, a mix-up of the clocks shows in the
// timestamps.
constexpr int64_t kNow = 5'000'000;

// A parse error is reported with the reader's message but does not end the test; the caller then
// goes on with whatever value the reader left.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// A transceiver whose answers the test sets.
class TableTransceiver final : public StatsTransceiver {
 public:
  explicit TableTransceiver(StatsMediaKind kind) : kind_(kind) {}
  StatsMediaKind kind() const override { return kind_; }
  // Until SetChannel has been called this returns false and leaves both outputs untouched, which
  // stands for a transceiver that has no channel yet.
  bool ChannelOnNetwork(std::string* mid, std::string* transport_name) override {
    if (!mid_) return false;
    *mid = *mid_;
    *transport_name = transport_;
    return true;
  }
  // The numbers are copied out even when send_ok is false, so the collector has to go by the
  // return value and not by what it finds in the output. ReceiveStatsOnWorker works the same way.
  bool SendStatsOnWorker(ChannelSideStats* out) override {
    *out = send;
    return send_ok;
  }
  bool ReceiveStatsOnWorker(ChannelSideStats* out) override {
    *out = receive;
    return receive_ok;
  }
  std::vector<StatsSenderView> SendersOnWorker() override { return senders; }
  std::vector<StatsReceiverView> ReceiversOnWorker() override { return receivers; }
  std::optional<int32_t> CurrentDirection() override { return direction; }

  void SetChannel(std::string mid, std::string transport) {
    mid_ = std::move(mid);
    transport_ = std::move(transport);
  }

  ChannelSideStats send;
  ChannelSideStats receive;
  bool send_ok = true;
  bool receive_ok = true;
  std::vector<StatsSenderView> senders;
  std::vector<StatsReceiverView> receivers;
  // The playout test below treats 0 and 2 as directions that receive and 1 and 3 as ones that do
  // not; nullopt means that no direction has been agreed.
  std::optional<int32_t> direction = 0;

 private:
  StatsMediaKind kind_;
  std::optional<std::string> mid_;
  std::string transport_;
};

// The source behind the collector tests. Besides answering from its fields it counts collections
// and local certificate queries and keeps the transport names last asked for, so a test can tell a
// cached answer from a fresh one.
class TableSource final : public StatsSource {
 public:
  std::vector<std::shared_ptr<StatsTransceiver>> Transceivers() override {
    // Called once per collection, so this counter stays put when a request is answered from the
    // cache or joins a collection that is already running.
    ++collections;
    return {transceivers.begin(), transceivers.end()};
  }
  std::optional<std::string> SctpTransportName() override { return sctp_name; }
  std::optional<uint32_t> DataChannelsOpened() override { return 1; }
  std::optional<uint32_t> DataChannelsClosed() override { return std::nullopt; }
  std::vector<DataChannelStatsRecord> DataChannelStats() override { return data_channels; }
  // Names without an entry in `transports` are left out of the answer instead of getting an empty
  // one. A test that sets no transports still gets its stream records, but no transport records.
  StatsTransportsByName TransportStatsByNames(const std::set<std::string>& names) override {
    asked_names = names;
    // The hook runs on the thread that asks, which lets a test block the network part of a
    // collection at this point.
    if (on_transport_stats) on_transport_stats();
    StatsTransportsByName out;
    for (const std::string& name : names) {
      auto found = transports.find(name);
      if (found != transports.end()) out.emplace(name, found->second);
    }
    return out;
  }
  std::unique_ptr<CertificateStats> LocalCertificateStats(const std::string& name) override {
    ++certificate_queries;
    auto stats = std::make_unique<CertificateStats>();
    // The fingerprint is made from the transport name, for example "L:a" for "a", so every
    // transport has a certificate of its own and its record can be looked up by name.
    stats->fingerprint = "L:" + name;
    stats->fingerprint_algorithm = "sha-256";
    stats->base64_certificate = "AAAA";
    return stats;
  }
  std::unique_ptr<CertificateStats> RemoteCertificateStats(const std::string&) override { return nullptr; }
  CallStatsInput CallStats() override { return call; }
  std::optional<AudioDeviceStats> GetAudioDeviceStats() override { return device; }

  std::vector<std::shared_ptr<TableTransceiver>> transceivers;
  std::optional<std::string> sctp_name;
  std::vector<DataChannelStatsRecord> data_channels;
  StatsTransportsByName transports;
  CallStatsInput call;
  std::optional<AudioDeviceStats> device;
  std::function<void()> on_transport_stats;
  std::set<std::string> asked_names;
  int collections = 0;
  int certificate_queries = 0;
};

// A default channel counts as the RTP component: for a transport named "a" its record gets the id
// "Ta1".
StatsTransportInput OneChannelTransport() {
  StatsTransportInput transport;
  transport.channels.emplace_back();
  return transport;
}

// The source, a collector over it on one simulated queue standing for all three threads, and the
// answers the requests got.
struct CollectorFixture {
  CollectorFixture() : queue(kStart) {
    // The same queue is passed as the signaling, network and worker thread. The first clock
    // follows the queue, so advancing it ages the cache; the second always gives kNow, so
    // timestamps can be compared exactly.
    collector = std::make_shared<StatsCollector>(&source, &queue, &queue, &queue, kDefaultStatsCacheLifetimeUs,
                                                 StatsClocks{[this] { return queue.NowMicros(); },
                                                             [] { return kNow; }});
  }
  StatsRequest Request() {
    return StatsRequest::ForAll([this](std::shared_ptr<const StatsSnapshot> s) { answers.push_back(std::move(s)); });
  }
  // Advancing by zero runs the tasks that are due without moving the clock, so collecting does not
  // age the cache. Exactly one new answer is expected, and the newest is returned, or null if
  // there has never been one.
  std::shared_ptr<const StatsSnapshot> Collect() {
    const size_t before = answers.size();
    collector->GetSnapshot(Request());
    queue.AdvanceBy(0);
    EXPECT_EQ(answers.size(), before + 1);
    return answers.empty() ? nullptr : answers.back();
  }

  // The queue and the source are declared before the collector, which holds plain pointers to
  // both. Members are destroyed in reverse order, so the two outlive the fixture's reference to
  // the collector.
  SimulatedTaskQueue queue;
  TableSource source;
  std::shared_ptr<StatsCollector> collector;
  std::vector<std::shared_ptr<const StatsSnapshot>> answers;
};

TEST(StatsRecordsTest, UnsetMembersAreLeftOutAndTryAddKeepsTheFirst) {
  auto snapshot = StatsSnapshot::Create(kNow);
  auto first = std::make_unique<RtcDataChannelStatsRecord>(DataChannelStatsId(3), kNow);
  first->label = "first";
  first->bytes_sent = 0;  // zero is a value: it is rendered
  ASSERT_NE(snapshot->TryAdd(std::move(first)), nullptr);
  auto second = std::make_unique<RtcDataChannelStatsRecord>(DataChannelStatsId(3), kNow);
  second->label = "second";
  // The id is already taken, so the new record is refused with a null result and the size stays at
  // one. The caller can't get the refused record back, since it was moved in.
  EXPECT_EQ(snapshot->TryAdd(std::move(second)), nullptr);
  ASSERT_EQ(snapshot->size(), 1u);
  const auto* kept = snapshot->FindAs<RtcDataChannelStatsRecord>("D3");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept->label, "first");

  const Json::Value json = Parse(snapshot->ToJson());
  const Json::Value& record = json["D3"];
  EXPECT_EQ(record["type"].asString(), "data-channel");
  EXPECT_EQ(record["id"].asString(), "D3");
  EXPECT_EQ(record["timestamp"].asInt64(), kNow);
  EXPECT_EQ(record["bytesSent"].asUInt64(), 0u);
  // A member that was never set has no key at all in the JSON, in contrast to bytesSent, whose
  // zero was set explicitly.
  EXPECT_FALSE(record.isMember("protocol"));
  EXPECT_FALSE(record.isMember("dataChannelIdentifier"));
  EXPECT_EQ(record.getMemberNames().size(), 5u);  // type, id, timestamp, label, bytesSent

  EXPECT_TRUE(CollectRecordsOfKind<CodecStatsRecord>(*snapshot).empty());
  EXPECT_EQ(CollectRecordsOfKind<RtcDataChannelStatsRecord>(*snapshot).size(), 1u);
}

TEST(StatsRecordsTest, JsonEscapesTextsAndWritesNonFiniteNumbersAsTexts) {
  auto snapshot = StatsSnapshot::Create(kNow);
  // The id holds a quote, a backslash, a line feed and a control character. It is written twice,
  // as the object's key and as the record's "id", and both places have to be escaped.
  auto pair = std::make_unique<CandidatePairStatsRecord>("CP\"a\\b\n\x01", kNow);
  pair->total_round_trip_time = std::numeric_limits<double>::infinity();
  pair->current_round_trip_time = -std::numeric_limits<double>::infinity();
  pair->available_outgoing_bitrate = 0.125;
  pair->state = std::string("tab\there");
  snapshot->Add(std::move(pair));
  const Json::Value json = Parse(snapshot->ToJson());
  const Json::Value& record = json["CP\"a\\b\n\x01"];
  EXPECT_EQ(record["id"].asString(), "CP\"a\\b\n\x01");
  EXPECT_EQ(record["state"].asString(), "tab\there");
  // JSON has no literal for infinity, so such numbers are written as texts. A finite number such
  // as 0.125 stays a number.
  EXPECT_EQ(record["totalRoundTripTime"].asString(), "Infinity");
  EXPECT_EQ(record["currentRoundTripTime"].asString(), "-Infinity");
  EXPECT_DOUBLE_EQ(record["availableOutgoingBitrate"].asDouble(), 0.125);
}

TEST(StatsRecordsTest, TakeRecordsFromLeavesTakenIdsBehind) {
  auto into = StatsSnapshot::Create(kNow);
  auto from = StatsSnapshot::Create(kNow);
  into->Add(std::make_unique<TransportStatsRecord>("T01", kNow));
  from->Add(std::make_unique<TransportStatsRecord>("T01", kNow));
  from->Add(std::make_unique<TransportStatsRecord>("T11", kNow));
  // Only T11 moves, since T01 is already present in the target. That makes two records there and
  // leaves one behind, where it is still owned by the source snapshot.
  into->TakeRecordsFrom(*from);
  EXPECT_EQ(into->size(), 2u);
  EXPECT_EQ(from->size(), 1u);
}

TEST(StatsRecordsTest, IdsOfDifferentKindsNeverMeet) {
  // Nearly all the ids are built from the same zeros and the same transport, so only the parts
  // that name the kind can keep them apart. Two kinds sharing a prefix would make the set smaller
  // than the list.
  const std::vector<std::string> ids = {
      TransportStatsId("0", 1),        CandidateStatsRecordId("0"),  CandidatePairStatsId("0", "0"),
      CertificateStatsId("0"),         DataChannelStatsId(0),        CodecStatsId('I', "T01", 0, ""),
      CodecStatsId('O', "T01", 0, ""), InboundRtpStatsId("T01", StatsMediaKind::kAudio, 0),
      OutboundRtpStatsId("T01", StatsMediaKind::kAudio, 0), RemoteInboundRtpStatsId(StatsMediaKind::kAudio, 0),
      RemoteOutboundRtpStatsId(StatsMediaKind::kAudio, 0),  MediaSourceStatsId(StatsMediaKind::kAudio, 0),
      kAudioPlayoutStatsId,            kPeerConnectionStatsId};
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(InboundRtpStatsId("T01", StatsMediaKind::kVideo, 1234), "IT01_V1234");
}

TEST(StatsRecordsTest, UnitConversions) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The two extremes of the 64-bit range stand for an unbounded span and become infinities, not
  // very large numbers of seconds.
  EXPECT_EQ(SpanMicrosToSeconds(kMax), kInf);
  EXPECT_EQ(SpanMicrosToSeconds(kMin), -kInf);
  EXPECT_DOUBLE_EQ(SpanMicrosToSeconds(1'500'000), 1.5);
  struct Case {
    int64_t us;
    double ms;
  };
  // Halves round towards positive infinity: 1500 us become 2 ms, but -1500 become -1 and -500
  // become 0. Rounding halves away from zero would give -2 and -1 in the negative cases.
  for (const Case& c : std::vector<Case>{{1500, 2}, {1499, 1}, {-1500, -1}, {-1501, -2}, {-500, 0}, {0, 0},
                                         {kMax, kInf}, {kMin, -kInf}}) {
    EXPECT_EQ(PointMicrosToRoundedMillis(c.us), c.ms) << c.us;
  }
}

TEST(StatsCodecTest, CodecIdsEndInThePayloadTypeOrTheFormatParameters) {
  auto snapshot = StatsSnapshot::Create(kNow);
  StatsCodecParameters opus{"opus", StatsMediaKind::kAudio, 48000, 2, {}, 111};
  const std::string bare = LinkCodecRecord(kNow, 'I', "T01", opus, *snapshot);
  EXPECT_EQ(bare, "CIT01_111");
  const auto* record = snapshot->FindAs<CodecStatsRecord>(bare);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->sdp_fmtp_line.has_value());
  EXPECT_EQ(*record->mime_type, "audio/opus");
  EXPECT_EQ(*record->channels, 2u);

  // The parameters are listed here with useinbandfec first, yet both the id and the fmtp line come
  // out in order of name. The same set of parameters therefore leads to the same id.
  opus.parameters = {{"useinbandfec", "1"}, {"minptime", "10"}};
  const std::string with = LinkCodecRecord(kNow, 'O', "T01", opus, *snapshot);
  EXPECT_EQ(with, "COT01_111_minptime=10;useinbandfec=1");
  EXPECT_EQ(*snapshot->FindAs<CodecStatsRecord>(with)->sdp_fmtp_line, "minptime=10;useinbandfec=1");
  // A second call with the same codec returns the id of the existing record and adds none, so the
  // snapshot still holds two: the bare one and the one with parameters.
  EXPECT_EQ(LinkCodecRecord(kNow, 'O', "T01", opus, *snapshot), with);
  EXPECT_EQ(snapshot->size(), 2u);
}

// Network side.

StatsCandidate Candidate(std::string id, std::string type, int32_t port) {
  StatsCandidate candidate;
  candidate.id = std::move(id);
  candidate.type = std::move(type);
  candidate.protocol = "udp";
  candidate.ip = "127.0.0.1";
  candidate.port = port;
  candidate.priority = 100;
  return candidate;
}

TEST(NetworkStatsTest, ACandidateInSeveralPairsAndTheListHasOneRecord) {
  StatsChannelInput channel;
  // L is used by both pairs and appears in the channel's own list as well, while G is only in the
  // list. Three mentions of L and one of G must come to two local records.
  StatsCandidate local = Candidate("L", "local", 1000);
  for (const char* remote : {"R1", "R2"}) {
    StatsConnectionInput connection;
    connection.local = local;
    connection.remote = Candidate(remote, "local", 2000);
    channel.connections.push_back(connection);
  }
  channel.candidates.push_back({local});
  channel.candidates.push_back(Candidate("G", "local", 1001));
  StatsTransportsByName transports{{"a", StatsTransportInput{{channel}}}};
  auto snapshot = StatsSnapshot::Create(kNow);
  ProduceCandidatePairRecords(kNow, transports, {}, *snapshot);
  EXPECT_EQ(CollectRecordsOfKind<LocalCandidateStatsRecord>(*snapshot).size(), 2u);
  EXPECT_EQ(CollectRecordsOfKind<RemoteCandidateStatsRecord>(*snapshot).size(), 2u);
  const auto pairs = CollectRecordsOfKind<CandidatePairStatsRecord>(*snapshot);
  ASSERT_EQ(pairs.size(), 2u);
  for (const CandidatePairStatsRecord* pair : pairs) {
    // Candidate records put an N before the candidate's id, so L becomes NL. Both pairs link to
    // that one record.
    EXPECT_EQ(*pair->local_candidate_id, "NL");
    EXPECT_EQ(*pair->transport_id, "Ta1");
    EXPECT_NE(snapshot->Find(*pair->remote_candidate_id), nullptr);
  }
  const auto* remote = snapshot->FindAs<RemoteCandidateStatsRecord>("NR1");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(*remote->is_remote);
  EXPECT_FALSE(remote->network_type.has_value());  // local candidates only
}

TEST(NetworkStatsTest, OnlyTheSelectedPairCarriesPositiveBitrates) {
  struct Case {
    bool selected;
    int32_t send;
    int32_t receive;
    bool outgoing;
    bool incoming;
  };
  // A bitrate is reported only if the pair is selected and the value is above zero, and each
  // direction is judged by itself: with 0 and 2000 only the incoming one is set.
  for (const Case& c : std::vector<Case>{{false, 1000, 2000, false, false},
                                         {true, 1000, 2000, true, true},
                                         {true, 0, 2000, false, true},
                                         {true, -1, 0, false, false}}) {
    StatsConnectionInput connection;
    connection.selected = c.selected;
    connection.local = Candidate("L", "local", 1);
    connection.remote = Candidate("R", "local", 2);
    // The record reports differences of these counters: 10 packets less 3 discarded gives 7 sent,
    // and 9 pings less the 4 before the first response gives 5 consent requests.
    connection.sent_total_packets = 10;
    connection.sent_discarded_packets = 3;
    connection.sent_ping_requests_total = 9;
    connection.sent_ping_requests_before_first_response = 4;
    // 2500 us are 2.5 ms, which the rounding to whole milliseconds turns into 3.
    connection.last_data_sent_us = 2'500;
    StatsChannelInput channel;
    channel.connections = {connection};
    auto snapshot = StatsSnapshot::Create(kNow);
    ProduceCandidatePairRecords(kNow, {{"a", StatsTransportInput{{channel}}}}, CallStatsInput{c.send, c.receive},
                                *snapshot);
    const auto* pair = snapshot->FindAs<CandidatePairStatsRecord>(CandidatePairStatsId("L", "R"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->available_outgoing_bitrate.has_value(), c.outgoing);
    EXPECT_EQ(pair->available_incoming_bitrate.has_value(), c.incoming);
    EXPECT_EQ(*pair->packets_sent, 7u);
    EXPECT_EQ(*pair->consent_requests_sent, 5u);
    EXPECT_EQ(*pair->last_packet_sent_timestamp, 3.0);
    EXPECT_FALSE(pair->current_round_trip_time.has_value());
  }
}

TEST(NetworkStatsTest, TransportRecordsLinkRtcpPairAndCertificates) {
  StatsChannelInput rtp;
  rtp.component = kStatsRtpComponent;
  rtp.tls_version = 0xFEFD;
  rtp.dtls_role = 1;
  rtp.srtp_crypto_suite = 1;
  rtp.srtp_crypto_suite_name = "AES_CM_128_HMAC_SHA1_80";
  rtp.tls_cipher_suite = 0xC02B;
  rtp.tls_cipher_suite_name = "";  // a suite without a name leaves dtlsCipher out
  StatsConnectionInput selected;
  selected.selected = true;
  selected.local = Candidate("L", "local", 1);
  selected.remote = Candidate("R", "local", 2);
  rtp.connections = {selected};
  StatsChannelInput rtcp;
  rtcp.component = kStatsRtcpComponent;
  // One transport has separate RTP and RTCP channels, the other a single channel for both. Only
  // the first can link from its RTP record to an RTCP record.
  StatsTransportsByName transports{{"split", StatsTransportInput{{rtp, rtcp}}},
                                   {"muxed", OneChannelTransport()}};
  CertificatesByName certificates;
  // Only "split" has a certificate, and only a local one, so the remote link and both links of
  // "muxed" have to stay unset.
  certificates["split"].local = std::make_unique<CertificateStats>(CertificateStats{"AA", "sha-256", "x", nullptr});
  auto snapshot = StatsSnapshot::Create(kNow);
  ProduceTransportRecords(kNow, transports, certificates, *snapshot);

  const auto* split_rtp = snapshot->FindAs<TransportStatsRecord>("Tsplit1");
  const auto* split_rtcp = snapshot->FindAs<TransportStatsRecord>("Tsplit2");
  const auto* muxed = snapshot->FindAs<TransportStatsRecord>("Tmuxed1");
  ASSERT_TRUE(split_rtp && split_rtcp && muxed);
  EXPECT_EQ(*split_rtp->rtcp_transport_stats_id, "Tsplit2");
  // The link goes one way, from the RTP record to the RTCP record; the RTCP record does not point
  // back or to itself.
  EXPECT_FALSE(split_rtcp->rtcp_transport_stats_id.has_value());
  EXPECT_FALSE(muxed->rtcp_transport_stats_id.has_value());
  EXPECT_EQ(*split_rtp->tls_version, "FEFD");
  EXPECT_FALSE(muxed->tls_version.has_value());
  EXPECT_EQ(*split_rtp->dtls_role, "server");
  // The muxed channel is left at its defaults, which come out as "unknown" for the roles and "new"
  // for the DTLS state, while an unset TLS version is left out.
  EXPECT_EQ(*muxed->dtls_role, "unknown");
  EXPECT_EQ(*split_rtp->srtp_cipher, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_FALSE(split_rtp->dtls_cipher.has_value());
  EXPECT_EQ(*split_rtp->selected_candidate_pair_id, CandidatePairStatsId("L", "R"));
  EXPECT_FALSE(split_rtcp->selected_candidate_pair_id.has_value());
  EXPECT_EQ(*split_rtp->local_certificate_id, "CFAA");
  // Certificates are kept by transport name and not by component, so the RTP and the RTCP record
  // link to the same one.
  EXPECT_EQ(*split_rtcp->local_certificate_id, "CFAA");
  EXPECT_FALSE(split_rtp->remote_certificate_id.has_value());
  EXPECT_FALSE(muxed->local_certificate_id.has_value());
  EXPECT_EQ(*muxed->ice_role, "unknown");
  EXPECT_EQ(*muxed->dtls_state, "new");
}

TEST(NetworkStatsTest, CertificateChainsStopAtACertificateAlreadyPresent) {
  auto chain = [](std::vector<std::string> prints) {
    std::unique_ptr<CertificateStats> head;
    // The chain is built from its far end: each certificate takes ownership of the previous head
    // as its issuer. For {"leaf1", "root"} root is made first, and leaf1 is returned holding it.
    for (auto it = prints.rbegin(); it != prints.rend(); ++it) {
      auto next = std::make_unique<CertificateStats>(CertificateStats{*it, "sha-256", "B64", std::move(head)});
      head = std::move(next);
    }
    return head;
  };
  auto snapshot = StatsSnapshot::Create(kNow);
  ProduceCertificateChainRecords(kNow, *chain({"leaf1", "root"}), *snapshot);
  ProduceCertificateChainRecords(kNow, *chain({"leaf2", "root"}), *snapshot);
  ProduceCertificateChainRecords(kNow, *chain({"leaf1", "other"}), *snapshot);  // present at once: nothing
  // The first chain adds leaf1 and root, the second only leaf2, and the third nothing, which makes
  // three records.
  EXPECT_EQ(snapshot->size(), 3u);
  EXPECT_EQ(*snapshot->FindAs<CertificateStatsRecord>("CFleaf1")->issuer_certificate_id, "CFroot");
  // The walk ends at the certificate already present: the last new one keeps no issuer link.
  EXPECT_FALSE(snapshot->FindAs<CertificateStatsRecord>("CFleaf2")->issuer_certificate_id.has_value());
  EXPECT_FALSE(snapshot->FindAs<CertificateStatsRecord>("CFroot")->issuer_certificate_id.has_value());
  EXPECT_EQ(snapshot->Find("CFother"), nullptr);
}

TEST(NetworkStatsTest, LocalCandidateTypeRules) {
  struct Case {
    const char* type;
    const char* relay_protocol;
    int32_t network;
    bool relay_set;
    bool url_set;
    const char* adapter;
  };
  // All rows carry the same URL, so whether the record has one depends on the candidate's type and
  // relay protocol. The stun row shows that the two members are separate: it keeps its URL but
  // drops the relay protocol.
  for (const Case& c : std::vector<Case>{{"relay", "", kStatsNetworkWifi, true, true, "wifi"},
                                         {"prflx", "tls", kStatsNetworkCellular4g, true, true, "cellular4g"},
                                         {"prflx", "", kStatsNetworkEthernet, false, false, "ethernet"},
                                         {"stun", "udp", kStatsNetworkVpn, false, true, "cellular"},
                                         {"local", "udp", kStatsNetworkLoopback, false, false, "loopback"}}) {
    SCOPED_TRACE(c.type);
    StatsCandidate candidate = Candidate("C", c.type, 5);
    candidate.relay_protocol = c.relay_protocol;
    candidate.network_type = c.network;
    // This is used only in the VPN row, where the adapter type names the network beneath the
    // tunnel, "cellular", and the vpn member tells that there is a tunnel. The other rows name
    // their own network.
    candidate.underlying_network_type = kStatsNetworkCellular;
    candidate.url = "stun:example.org";
    candidate.tcp_type = "active";  // udp: left out
    auto snapshot = StatsSnapshot::Create(kNow);
    const std::string id = ProduceCandidateRecord(kNow, candidate, true, "Ta1", *snapshot);
    const auto* record = snapshot->FindAs<LocalCandidateStatsRecord>(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->relay_protocol.has_value(), c.relay_set);
    EXPECT_EQ(record->url.has_value(), c.url_set);
    EXPECT_EQ(*record->network_adapter_type, c.adapter);
    EXPECT_EQ(*record->vpn, c.network == kStatsNetworkVpn);
    EXPECT_FALSE(record->tcp_type.has_value());
    EXPECT_FALSE(record->related_address.has_value());
    EXPECT_EQ(*record->ip, *record->address);
    EXPECT_EQ(*record->candidate_type, CandidateTypeToStatsType(c.type));
  }
  EXPECT_EQ(CandidateTypeToStatsType("local"), "host");
  EXPECT_EQ(CandidateTypeToStatsType("stun"), "srflx");
}

// RTP streams, media sources and playout, through a whole collection.

StatsCodecsByPayloadType Codecs(StatsMediaKind kind, int32_t payload_type, uint32_t clock_rate) {
  StatsCodecParameters codec{kind == StatsMediaKind::kAudio ? "opus" : "VP8", kind, clock_rate, std::nullopt, {},
                             payload_type};
  // The map is keyed by payload type, through which a stream's payload_type finds its codec. A
  // stream whose number differs from the key would get no codec link.
  return {{payload_type, codec}};
}

// Builds the audio transceiver that many tests share: SSRC 11 is sent, 22 is received, and both
// use payload type 111. The numbers are chosen so that each unit conversion in the records gives a
// round result.
std::shared_ptr<TableTransceiver> AudioTransceiver(std::string mid, std::string transport) {
  auto transceiver = std::make_shared<TableTransceiver>(StatsMediaKind::kAudio);
  transceiver->SetChannel(std::move(mid), std::move(transport));
  VoiceSenderStats sender;
  sender.ssrcs = {11};
  sender.payload_type = 111;
  sender.audio_level = 16384;
  sender.echo_return_loss = 3;
  ReportBlockData own;
  own.source_ssrc = 11;
  own.fraction_lost = 64;
  own.arrival_time_us = 4'000'000;
  own.rtt_count = 1;
  own.last_rtt_us = 20'000;
  own.jitter = 480;
  // A copy of the same report block for an SSRC that no sender here uses. It differs only in the
  // SSRC, so any link missing from its record is missing for that reason.
  ReportBlockData stranger = own;
  stranger.source_ssrc = 99;
  sender.report_blocks = {own, stranger};
  transceiver->send.voice.senders = {sender};
  transceiver->send.voice.send_codecs = Codecs(StatsMediaKind::kAudio, 111, 48000);
  VoiceReceiverStats receiver;
  receiver.ssrcs = {22};
  receiver.payload_type = 111;
  RemoteSenderReport report;
  // This time is in milliseconds while the report block's is in microseconds: 4'200 has to appear
  // as 4'200'000 in the remote record.
  report.arrival_time_ms = 4'200;
  report.packets_sent = 7;
  receiver.last_sender_report = report;
  VoiceReceiverStats unbound;  // no SSRC yet: no record
  transceiver->receive.voice.receivers = {receiver, unbound};
  transceiver->receive.voice.receive_codecs = Codecs(StatsMediaKind::kAudio, 111, 48000);
  auto track = std::make_shared<StatsTrack>();
  track->id = "mic";
  track->kind = "audio";
  // The second value of a sender view is the number in its media source's id: 1 leads to "SA1".
  // The second sender has neither an SSRC nor a track.
  transceiver->senders = {{11, 1, track}, {0, 2, nullptr}};
  // The receiver names no SSRC, yet its track identifier is expected on the record of stream 22.
  transceiver->receivers = {{std::nullopt, "remote-mic"}};
  return transceiver;
}

TEST(RtpStreamStatsTest, AudioStreamsLinkTheirCodecsSourcesAndRemoteRecords) {
  CollectorFixture f;
  f.source.transceivers = {AudioTransceiver("0", "a")};
  StatsTransportInput transport = OneChannelTransport();
  // With an RTCP channel present, the remote-inbound record links to Ta2, while the stream records
  // keep to Ta1.
  transport.channels.push_back(StatsChannelInput{.component = kStatsRtcpComponent});
  f.source.transports = {{"a", transport}};
  std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();
  ASSERT_TRUE(snapshot);

  const std::string outbound_id = OutboundRtpStatsId("Ta1", StatsMediaKind::kAudio, 11);
  const std::string inbound_id = InboundRtpStatsId("Ta1", StatsMediaKind::kAudio, 22);
  const auto* outbound = snapshot->Find(outbound_id)->Cast<OutboundRtpStatsRecord>();
  const auto* inbound = snapshot->Find(inbound_id)->Cast<InboundRtpStatsRecord>();
  ASSERT_TRUE(outbound && inbound);
  EXPECT_EQ(CollectRecordsOfKind<InboundRtpStatsRecord>(*snapshot).size(), 1u);
  EXPECT_EQ(*outbound->codec_id, "COTa1_111");
  EXPECT_EQ(*inbound->codec_id, "CITa1_111");
  EXPECT_EQ(*outbound->media_source_id, "SA1");
  EXPECT_EQ(*inbound->track_identifier, "remote-mic");
  EXPECT_EQ(*inbound->mid, "0");

  // The report block of the stream's own SSRC links both ways; the RTCP transport carries it.
  const auto* remote_in = snapshot->Find(*outbound->remote_id)->Cast<RemoteInboundRtpStatsRecord>();
  ASSERT_NE(remote_in, nullptr);
  EXPECT_EQ(*remote_in->local_id, outbound_id);
  EXPECT_EQ(*remote_in->transport_id, "Ta2");
  EXPECT_EQ(*remote_in->codec_id, "COTa1_111");
  // Jitter is counted in RTP clock ticks: 480 at the codec's 48000 Hz are 0.01 s. The fraction
  // lost is in 256ths, so 64 gives 0.25, and 20'000 us of round trip are 0.02 s.
  EXPECT_DOUBLE_EQ(*remote_in->jitter, 0.01);
  EXPECT_DOUBLE_EQ(*remote_in->fraction_lost, 0.25);
  EXPECT_DOUBLE_EQ(*remote_in->round_trip_time, 0.02);
  // The record carries the arrival time of the report and not the time of the snapshot, so its
  // timestamp differs from kNow.
  EXPECT_EQ(remote_in->timestamp_us(), 4'000'000);
  // One for an SSRC without an outbound record links nowhere.
  const auto* stranger = snapshot->Find(RemoteInboundRtpStatsId(StatsMediaKind::kAudio, 99))
                             ->Cast<RemoteInboundRtpStatsRecord>();
  ASSERT_NE(stranger, nullptr);
  EXPECT_FALSE(stranger->local_id.has_value());
  EXPECT_FALSE(stranger->transport_id.has_value());
  EXPECT_FALSE(stranger->codec_id.has_value());
  // Jitter can't be turned into seconds without the clock rate of a codec, so it is left out here.
  // The packet loss needs no codec and is still reported.
  EXPECT_FALSE(stranger->jitter.has_value());
  EXPECT_TRUE(stranger->packets_lost.has_value());

  const auto* remote_out = snapshot->Find(*inbound->remote_id)->Cast<RemoteOutboundRtpStatsRecord>();
  ASSERT_NE(remote_out, nullptr);
  EXPECT_EQ(*remote_out->local_id, inbound_id);
  EXPECT_EQ(remote_out->timestamp_us(), 4'200'000);
  EXPECT_EQ(*remote_out->codec_id, "CITa1_111");

  // The sender with a track has a media source; the one without has none.
  const auto sources = CollectRecordsOfKind<MediaSourceStatsRecord>(*snapshot);
  ASSERT_EQ(sources.size(), 1u);
  // The list is typed by the common base of audio and video sources. The cast relies on the only
  // sender with a track being an audio one.
  const auto* source = static_cast<const AudioSourceStatsRecord*>(sources[0]);
  EXPECT_EQ(source->id(), "SA1");
  EXPECT_DOUBLE_EQ(*source->audio_level, 16384 / kFullScaleAudioLevel);
  EXPECT_EQ(*source->echo_return_loss, 3);
  EXPECT_EQ(*source->track_identifier, "mic");
}

TEST(RtpStreamStatsTest, PlayoutIdOnlyWithDeviceStatisticsWhileReceiving) {
  struct Case {
    bool device;
    std::optional<int32_t> direction;
    bool linked;
  };
  for (const Case& c : std::vector<Case>{{true, 0, true},
                                         {true, 2, true},
                                         {true, 1, false},
                                         {true, 3, false},
                                         {true, std::nullopt, false},
                                         {false, 0, false}}) {
    SCOPED_TRACE(c.direction.value_or(-1));
    CollectorFixture f;
    // No transports are filled in, so the source returns none for "a". The inbound record is still
    // made, because it needs only the transceiver's transport name.
    auto transceiver = AudioTransceiver("0", "a");
    transceiver->direction = c.direction;
    f.source.transceivers = {transceiver};
    if (c.device) f.source.device = AudioDeviceStats{0.5, 2, 10, 0.25, 480000};
    std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();
    const auto* inbound = snapshot->Find(InboundRtpStatsId("Ta1", StatsMediaKind::kAudio, 22))
                              ->Cast<InboundRtpStatsRecord>();
    ASSERT_NE(inbound, nullptr);
    EXPECT_EQ(inbound->playout_id.has_value(), c.linked);
    const auto* playout = snapshot->Find(kAudioPlayoutStatsId);
    // The playout record depends on the device alone and exists even when nothing is received.
    // Only the link from the stream also depends on the direction.
    EXPECT_EQ(playout != nullptr, c.device);
    if (c.linked) {
      EXPECT_EQ(*inbound->playout_id, playout->id());
    }
  }
}

TEST(RtpStreamStatsTest, VideoStreamsShareCodecsAndLeaveOutNonPositiveSizes) {
  CollectorFixture f;
  auto transceiver = std::make_shared<TableTransceiver>(StatsMediaKind::kVideo);
  transceiver->SetChannel("1", "v");
  VideoReceiverStats receiver;
  receiver.payload_type = 96;
  receiver.frame_height = 480;
  receiver.frames_per_second = 0;
  // The FID group pairs SSRC 31 with its retransmission stream 32. The FEC-FR group holds just one
  // SSRC, so there is no second one to report as the FEC stream.
  receiver.ssrc_groups = {{"FID", {31, 32}}, {"FEC-FR", {31}}};
  receiver.ssrcs = {31};
  // The copy keeps the payload type, so both streams must link to the same codec record. It adds a
  // width, to show that an unset width is left out of the first stream alone.
  VideoReceiverStats second = receiver;
  second.ssrcs = {41};
  second.frame_width = 640;
  transceiver->receive.video.receivers = {receiver, second};
  transceiver->receive.video.receive_codecs = Codecs(StatsMediaKind::kVideo, 96, 90000);
  VideoSenderStats sender;
  sender.ssrcs = {51};
  sender.payload_type = 96;
  sender.ssrc_groups = {{"FID", {51, 52}}};
  // Durations go in as milliseconds and come out as seconds, 1500 as 1.5. Reasons without an
  // entry, such as bandwidth, are listed with 0 instead of being left out.
  sender.quality_limitation_durations_ms = {{QualityLimitation::kCpu, 1500}};
  sender.frames = 30;
  sender.framerate_input = 29.5;
  transceiver->send.video.senders = {sender};
  transceiver->send.video.send_codecs = Codecs(StatsMediaKind::kVideo, 96, 90000);
  auto track = std::make_shared<StatsTrack>();
  track->id = "cam";
  track->kind = "video";
  // A false return means that the source has no numbers, so the record gets no width. The frame
  // count and rate come from the sender's statistics and are reported all the same.
  track->video_source = [](VideoSourceStats*) { return false; };
  transceiver->senders = {{51, 4, track}};
  f.source.transceivers = {transceiver};
  std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();

  EXPECT_EQ(CollectRecordsOfKind<CodecStatsRecord>(*snapshot).size(), 2u);  // one per direction
  const auto* first = snapshot->Find(InboundRtpStatsId("Tv1", StatsMediaKind::kVideo, 31))->Cast<InboundRtpStatsRecord>();
  const auto* other = snapshot->Find(InboundRtpStatsId("Tv1", StatsMediaKind::kVideo, 41))->Cast<InboundRtpStatsRecord>();
  ASSERT_TRUE(first && other);
  EXPECT_EQ(*first->codec_id, *other->codec_id);
  EXPECT_FALSE(first->frame_width.has_value());
  EXPECT_EQ(*other->frame_width, 640u);
  EXPECT_EQ(*first->frame_height, 480u);
  EXPECT_FALSE(first->frames_per_second.has_value());
  EXPECT_EQ(*first->rtx_ssrc, 32u);
  EXPECT_FALSE(first->fec_ssrc.has_value());
  EXPECT_FALSE(first->playout_id.has_value());
  const auto* outbound = snapshot->Find(OutboundRtpStatsId("Tv1", StatsMediaKind::kVideo, 51))->Cast<OutboundRtpStatsRecord>();
  ASSERT_NE(outbound, nullptr);
  EXPECT_EQ(*outbound->rtx_ssrc, 52u);
  EXPECT_EQ(*outbound->media_source_id, "SV4");
  EXPECT_EQ(*outbound->quality_limitation_reason, "none");
  EXPECT_EQ(outbound->quality_limitation_durations->at("cpu"), 1.5);
  EXPECT_EQ(outbound->quality_limitation_durations->at("bandwidth"), 0);
  const auto* source = static_cast<const VideoSourceStatsRecord*>(snapshot->Find("SV4"));
  EXPECT_FALSE(source->width.has_value());  // the source reported failure
  EXPECT_EQ(*source->frames, 30u);
  EXPECT_EQ(*source->frames_per_second, 29.5);
}

TEST(MediaSourceStatsTest, ProcessorEchoValuesReplaceOnlyWhatTheyReport) {
  CollectorFixture f;
  auto transceiver = AudioTransceiver("0", "a");
  // The sender's own statistics now hold 3 for the loss and 7 for the enhancement. The processor
  // below sets only the loss, so 9 replaces the 3 and the 7 stays.
  transceiver->send.voice.senders[0].echo_return_loss_enhancement = 7;
  auto track = std::make_shared<StatsTrack>();
  track->id = "mic";
  track->kind = "audio";
  track->audio_processor = [](AudioProcessorStats* stats) {
    stats->echo_return_loss = 9;
    return true;
  };
  // Copying the track copies its processor callback too, so the sender without an SSRC still gets
  // echo values, although it has no sender statistics to take an audio level from.
  auto unsent = std::make_shared<StatsTrack>(*track);
  unsent->id = "quiet";
  transceiver->senders = {{11, 1, track}, {0, 2, unsent}};
  f.source.transceivers = {transceiver};
  std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();
  const auto* sent = static_cast<const AudioSourceStatsRecord*>(snapshot->Find("SA1"));
  EXPECT_EQ(*sent->echo_return_loss, 9);
  EXPECT_EQ(*sent->echo_return_loss_enhancement, 7);
  // Without an SSRC only the track's own members and the processor's values.
  const auto* quiet = static_cast<const AudioSourceStatsRecord*>(snapshot->Find("SA2"));
  ASSERT_NE(quiet, nullptr);
  EXPECT_FALSE(quiet->audio_level.has_value());
  EXPECT_EQ(*quiet->echo_return_loss, 9);
  EXPECT_EQ(*quiet->kind, "audio");
}

// The collector.

TEST(StatsCollectorTest, RequestsDuringACollectionAndInsideTheLifetimeShareOneSnapshot) {
  CollectorFixture f;
  f.collector->GetSnapshot(f.Request());
  // The first call already did the signaling part of the collection before returning; only the
  // part posted to the queue is left.
  EXPECT_EQ(f.collector->outstanding_parts(), 1);  // the network part is still queued
  f.collector->GetSnapshot(f.Request());           // joins the running collection
  EXPECT_TRUE(f.answers.empty());
  f.queue.AdvanceBy(0);
  ASSERT_EQ(f.answers.size(), 2u);
  // The pointers are compared, not the contents: both requests got the very same snapshot object.
  EXPECT_EQ(f.answers[0], f.answers[1]);
  EXPECT_EQ(f.source.collections, 1);
  EXPECT_EQ(f.collector->outstanding_parts(), 0);
  EXPECT_EQ(f.answers[0]->timestamp_us(), kNow);
  EXPECT_NE(f.answers[0]->Find(kPeerConnectionStatsId), nullptr);

  // At exactly the lifetime the cached snapshot is still answered, from a posted task.
  f.queue.AdvanceBy(kDefaultStatsCacheLifetimeUs);
  f.collector->GetSnapshot(f.Request());
  // A cached answer is not given from inside GetSnapshot either, so a requester never has its
  // callback run before the call returns.
  EXPECT_EQ(f.answers.size(), 2u);
  f.queue.AdvanceBy(0);
  ASSERT_EQ(f.answers.size(), 3u);
  EXPECT_EQ(f.answers[2], f.answers[0]);
  EXPECT_EQ(f.source.collections, 1);

  // One microsecond later it is stale: a new collection.
  f.queue.AdvanceBy(1);
  f.collector->GetSnapshot(f.Request());
  f.queue.AdvanceBy(0);
  ASSERT_EQ(f.answers.size(), 4u);
  EXPECT_NE(f.answers[3], f.answers[0]);
  // The count confirms that the stale snapshot led to a real collection and was not just copied
  // into a new object.
  EXPECT_EQ(f.source.collections, 2);

  // A cleared cache collects again at once.
  f.collector->ClearCache();
  f.Collect();
  EXPECT_EQ(f.source.collections, 3);
}

TEST(StatsCollectorTest, ATransceiverWithoutChannelAndAFailingChannelQuery) {
  CollectorFixture f;
  auto bare = std::make_shared<TableTransceiver>(StatsMediaKind::kVideo);
  auto failing = AudioTransceiver("0", "a");
  failing->send_ok = false;
  f.source.transceivers = {bare, failing};
  f.source.sctp_name = "data";
  f.collector->GetSnapshot(f.Request());
  // The infos have to be read before the queue advances. They are filled during the call to
  // GetSnapshot, in the order of the transceivers, and are gone once the parts are merged.
  ASSERT_EQ(f.collector->transceiver_infos().size(), 2u);
  const TransceiverStatsInfo& info = f.collector->transceiver_infos()[0];
  EXPECT_FALSE(info.mid.has_value());
  EXPECT_FALSE(info.transport_name.has_value());
  EXPECT_EQ(info.kind, StatsMediaKind::kVideo);
  f.queue.AdvanceBy(0);
  ASSERT_EQ(f.answers.size(), 1u);
  // The names come from the transceivers that have a channel and from the SCTP transport. The bare
  // transceiver adds nothing, not even an empty name.
  EXPECT_EQ(f.source.asked_names, (std::set<std::string>{"a", "data"}));
  EXPECT_TRUE(f.collector->transceiver_infos().empty());  // cleared by the merge
  const StatsSnapshot& snapshot = *f.answers[0];
  // The failed send query costs the outbound records and the remote-inbound ones made from the
  // sender's report blocks. The receive query is judged separately and still yields its single
  // stream.
  EXPECT_TRUE(CollectRecordsOfKind<OutboundRtpStatsRecord>(snapshot).empty());
  EXPECT_EQ(CollectRecordsOfKind<InboundRtpStatsRecord>(snapshot).size(), 1u);
  EXPECT_TRUE(CollectRecordsOfKind<RemoteInboundRtpStatsRecord>(snapshot).empty());
}

TEST(StatsCollectorTest, CertificatesOfTransportsAddedLaterAreCollected) {
  CollectorFixture f;
  f.source.transceivers = {AudioTransceiver("0", "a")};
  f.source.transports = {{"a", OneChannelTransport()}, {"b", OneChannelTransport()}};
  std::shared_ptr<const StatsSnapshot> first = f.Collect();
  EXPECT_NE(first->Find(CertificateStatsId("L:a")), nullptr);
  EXPECT_EQ(f.source.certificate_queries, 1);

  // The second transceiver brings in transport "b", for which no certificate has been fetched. A
  // cache that was looked at only as a whole would leave Tb1 without its certificate link.
  f.source.transceivers.push_back(AudioTransceiver("1", "b"));
  f.queue.AdvanceBy(kDefaultStatsCacheLifetimeUs + 1);  // stale, not cleared: the certificate cache stays
  std::shared_ptr<const StatsSnapshot> second = f.Collect();
  EXPECT_NE(second->Find(CertificateStatsId("L:a")), nullptr);
  const auto* transport = second->Find("Tb1")->Cast<TransportStatsRecord>();
  ASSERT_NE(transport, nullptr);
  ASSERT_TRUE(transport->local_certificate_id.has_value());
  EXPECT_NE(second->Find(*transport->local_certificate_id), nullptr);
  EXPECT_EQ(f.source.certificate_queries, 2);  // "a" came from the cache
}

TEST(StatsCollectorTest, TheMergeNeverWaitsOnTheSignalingThread) {
  // The network part needs the signaling thread (a blocking call onto it). A merge that waited
  // for the network part there would never return.
  SimulatedTaskQueue signaling(kStart);
  std::shared_ptr<RtcThread> network = RtcThread::Create("stats-network");
  TableSource source;
  source.transceivers = {AudioTransceiver("0", "a")};
  std::atomic<bool> reached_signaling{false};
  // The hook runs on the network thread and stays blocked until the signaling queue runs its task.
  // That queue moves only when the loop below advances it.
  source.on_transport_stats = [&] { BlockingCall(signaling, [&] { reached_signaling = true; }); };
  auto collector = std::make_shared<StatsCollector>(&source, &signaling, network.get(), &signaling,
                                                    kDefaultStatsCacheLifetimeUs, StatsClocks{});
  std::vector<std::shared_ptr<const StatsSnapshot>> answers;
  // The answers need no lock: they are delivered on the signaling queue, which the test thread
  // itself runs.
  collector->GetSnapshot(StatsRequest::ForAll([&](std::shared_ptr<const StatsSnapshot> s) { answers.push_back(s); }));
  EXPECT_TRUE(answers.empty());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The network thread works in real time, so the queue has to be advanced again and again: once
  // to let the blocking call through and later to run the merge. The limit turns a deadlock into a
  // failed assertion.
  while (answers.empty() && std::chrono::steady_clock::now() < limit) {
    signaling.AdvanceBy(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(reached_signaling);
  EXPECT_NE(answers[0]->Find(OutboundRtpStatsId("Ta1", StatsMediaKind::kAudio, 11)), nullptr);
  EXPECT_EQ(collector->outstanding_parts(), 0);
  // The network thread is stopped while the source and the signaling queue, which its tasks use,
  // still exist. The source is declared after the thread and would be destroyed before it.
  network->Stop();
}

TEST(StatsCollectorTest, WaitingForAPendingRequestFinishesTheCollection) {
  SimulatedTaskQueue signaling(kStart);
  std::shared_ptr<RtcThread> network = RtcThread::Create("stats-network");
  TableSource source;
  auto collector = std::make_shared<StatsCollector>(&source, &signaling, network.get(), &signaling,
                                                    kDefaultStatsCacheLifetimeUs, StatsClocks{});
  int answers = 0;
  collector->GetSnapshot(StatsRequest::ForAll([&](std::shared_ptr<const StatsSnapshot>) { ++answers; }));
  // The signaling queue has not been advanced at this point, so the answer can't come from a task
  // posted there: the waiting call itself has to complete the collection.
  collector->WaitForPendingRequest();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(collector->outstanding_parts(), 0);
  network->Stop();
  signaling.AdvanceBy(0);  // the merge task the network part posted finds nothing to do
  // The count is still one, so the request was not answered a second time by the late task.
  EXPECT_EQ(answers, 1);
}

TEST(StatsCollectorTest, ASenderViewHoldsItsStreamsAndWhatTheyLinkTo) {
  CollectorFixture f;
  f.source.transceivers = {AudioTransceiver("0", "a")};
  f.source.transports = {{"a", OneChannelTransport()}};
  std::shared_ptr<const StatsSnapshot> view;
  // The sender is chosen by its media kind and the number 1, the same one that appears in SA1, and
  // not by its SSRC.
  f.collector->GetSnapshot(StatsRequest::ForSender(StatsMediaKind::kAudio, 1, [&](auto s) { view = s; }));
  f.queue.AdvanceBy(0);
  ASSERT_TRUE(view);
  std::set<std::string> ids;
  for (const auto& [id, record] : *view) ids.insert(id);
  const std::string outbound = OutboundRtpStatsId("Ta1", StatsMediaKind::kAudio, 11);
  // The view begins at the sender's stream and follows the links: codec, media source, transport,
  // that transport's certificate and the report about SSRC 11. The inbound stream 22 and the
  // report for SSRC 99 are not reached and must be absent.
  EXPECT_EQ(ids, (std::set<std::string>{outbound, "COTa1_111", "SA1", "Ta1", CertificateStatsId("L:a"),
                                        RemoteInboundRtpStatsId(StatsMediaKind::kAudio, 11)}));
}

TEST(StatsCollectorTest, EachMergedSnapshotIsTracedAsJsonWhenItsCategoryRecords) {
  tracing::testing::StartInProcessTracing();
  CollectorFixture f;
  f.source.transceivers = {AudioTransceiver("0", "a")};
  f.Collect();  // not recorded: the category is off
  tracing::testing::RecordingTraceSession session({kStatsTraceCategory});
  // Without this the next request would be answered from the cache. An event is written per merge,
  // so there would be none to read.
  f.collector->ClearCache();
  std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();
  std::vector<std::string> reports;
  for (const tracing::testing::RecordedEvent& event : session.StopAndRead()) {
    if (event.name == "StatsCollector::Snapshot") {
      EXPECT_EQ(event.type, 3u);
      EXPECT_EQ(event.arg_names, std::vector<std::string>{"report"});
      reports.insert(reports.end(), event.string_args.begin(), event.string_args.end());
    }
  }
  // Comparing the whole list checks two things: there was exactly one event, and its text is the
  // JSON of the snapshot that the requester received.
  EXPECT_EQ(reports, std::vector<std::string>{snapshot->ToJson()});
}

TEST(DataChannelStatsTest, AChannelWithoutAnIdHasAStateButNoIdentifier) {
  CollectorFixture f;
  DataChannelStatsRecord waiting;
  waiting.internal_id = 4;
  // A stream id of -1 means that none has been assigned, so the identifier is left out. Zero is a
  // valid id and has to be reported, as the second channel shows.
  waiting.stream_id = -1;
  waiting.label = "chat";
  DataChannelStatsRecord open = waiting;
  open.internal_id = 5;
  open.stream_id = 0;
  open.state = DataChannelState::kOpen;
  f.source.data_channels = {waiting, open};
  std::shared_ptr<const StatsSnapshot> snapshot = f.Collect();
  // The records are named after the internal id, which a channel has from the start, so D4 can be
  // found although it has no stream id.
  const auto* first = snapshot->Find("D4")->Cast<RtcDataChannelStatsRecord>();
  const auto* second = snapshot->Find("D5")->Cast<RtcDataChannelStatsRecord>();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->data_channel_identifier.has_value());
  EXPECT_EQ(*first->state, "connecting");
  EXPECT_EQ(*second->data_channel_identifier, 0);
  EXPECT_EQ(*second->state, "open");
}

}  // namespace
}  // namespace rtc
