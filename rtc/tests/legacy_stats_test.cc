// The legacy statistics: the report store, the collector's report builders on their own, and a
// live call of two connections over 127.0.0.1 whose reports are checked against the SDP.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/metrics/histogram.h"
#include "capture/synthetic_device.h"
#include "gtest/gtest.h"
#include "rtc/capture_source/capture_track_source.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/usage_metrics.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/stats/legacy_media_reports.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/tests/live_call_support.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

namespace lv = legacy_value;

// Builds a UDP candidate for component 1. The parsed address is dereferenced at once, so ip has to
// be a valid IP literal; a text that doesn't parse gives no address to read.
IceCandidateRecord Candidate(const std::string& type, const std::string& ip, uint16_t port, uint32_t priority) {
  IceCandidateRecord candidate;
  candidate.component = 1;
  candidate.protocol = "udp";
  candidate.type = type;
  candidate.address.ip = *net::IPAddress::FromLiteral(ip);
  candidate.address.port = port;
  candidate.priority = priority;
  return candidate;
}

// Walks one session report through the store's four ways in. Insert creates and answers null for
// an id already held, FindOrAdd hands back the existing report with its values, and ReplaceOrAdd
// hands back the same object emptied. Pointers are compared rather than contents, because callers
// keep them across such calls.
TEST(LegacyReportStoreTest, FindInsertAndReplaceKeepOrderAndIdentity) {
  LegacyReportStore store;
  const LegacyReportId session = LegacyReportId::Typed(LegacyReportKind::kSession, "s");
  LegacyReport* first = store.Insert(session);
  ASSERT_NE(first, nullptr);
  first->AddInt(lv::kComponent, 1);
  EXPECT_EQ(store.Insert(session), nullptr);
  EXPECT_EQ(store.FindOrAdd(session), first);
  EXPECT_TRUE(first->Find(lv::kComponent));
  // A second report is needed for the order check below: with a single report, one moved to the
  // end by the replacement would still be at begin().
  store.FindOrAdd(LegacyReportId::BandwidthEstimation());
  EXPECT_EQ(store.ReplaceOrAdd(session), first);
  EXPECT_FALSE(first->Find(lv::kComponent)) << "replacing empties the report";
  EXPECT_EQ(store.begin()->get(), first) << "and keeps its place";
  // Ids of one kind differ by every part they are made of.
  const std::set<std::string> texts = {
      LegacyReportId::Component("t", 1).ToString(),
      LegacyReportId::Component("t", 2).ToString(),
      LegacyReportId::CandidatePair("t", 1, 0).ToString(),
      LegacyReportId::WithDirection(LegacyReportKind::kSsrc, "5", LegacyDirection::kSend).ToString(),
      LegacyReportId::WithDirection(LegacyReportKind::kSsrc, "5", LegacyDirection::kReceive).ToString(),
      LegacyReportId::WithDirection(LegacyReportKind::kRemoteSsrc, "5", LegacyDirection::kSend).ToString(),
      LegacyReportId::Candidate(true, "c").ToString(),
      LegacyReportId::Candidate(false, "c").ToString(),
  };
  // The set merges equal texts, so two ids that printed alike would leave seven entries. Among the
  // near misses are the two components of "t", the two directions of ssrc 5, and its send report
  // against the remote report with the same number and direction.
  EXPECT_EQ(texts.size(), 8u);
}

// Two channels go through the extraction, one with a stream id and one without. Reports are keyed
// by internal_id, not by stream id, which is why the second channel can still be found although
// its stream id was never set to a real one.
TEST(LegacyReportCollectorTest, DataChannelsWithoutAnIdHaveNoIdValue) {
  LegacyReportStore collection;
  std::vector<DataChannelStatsRecord> channels(2);
  channels[0].internal_id = 1;
  channels[0].label = "chat";
  channels[0].stream_id = 3;
  channels[0].state = DataChannelState::kOpen;
  channels[1].internal_id = 2;
  channels[1].label = "late";
  // With -1 the channel has no stream id yet. The report has to leave the value out; writing -1
  // would look like an id to a reader of the report.
  channels[1].stream_id = -1;
  LegacyReportCollector::ExtractDataChannelReports(channels, 5.0, &collection);
  const LegacyReport* with_id = collection.Find(LegacyReportId::TypedInteger(LegacyReportKind::kDataChannel, 1));
  const LegacyReport* without = collection.Find(LegacyReportId::TypedInteger(LegacyReportKind::kDataChannel, 2));
  ASSERT_TRUE(with_id && without);
  EXPECT_EQ(with_id->Get<int32_t>(lv::kDataChannelId), 3);
  EXPECT_EQ(with_id->Get<LegacyFixedText>(lv::kDataChannelState), LegacyFixedText{"open"});
  EXPECT_FALSE(without->Find(lv::kDataChannelId));
  EXPECT_EQ(without->Get<std::string>(lv::kDataChannelLabel), "late");
  EXPECT_EQ(without->timestamp(), 5.0);
}

// One transport, one channel: a suite 0 writes no cipher name; a candidate seen again keeps its
// first values and has only its timestamp and keepalive figures refreshed.
TEST(LegacyReportCollectorTest, SessionReportsFollowTheSuitesAndKeepFirstCandidateValues) {
  // No connection is needed: the session id is set by hand and everything else comes from the
  // stats built below, so the test covers the report building alone.
  LegacyReportCollector collector(nullptr);
  collector.set_session_id_for_testing("77");
  LegacySessionStats stats;
  LegacySessionStats::Transport transport;
  transport.name = "0";
  ChannelStats channel;
  channel.component = 1;
  channel.srtp_suite = 0;
  // The cipher name is filled in although the suite is 0. That proves the suite decides whether
  // the name is written: once it becomes 1 below, this same text turns up in the report.
  channel.srtp_cipher = "AES_CM_128_HMAC_SHA1_80";
  channel.tls_suite = 0xc02b;
  channel.tls_cipher = "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256";
  CandidateStats local;
  local.candidate = Candidate(std::string(kLocalPortType), "127.0.0.1", 4000, 100);
  local.adapter_kind = kAdapterKindLoopback;
  local.stun = StunProbeStats{1, 1, 2.0, 4.0};
  channel.candidates.push_back(local);
  IceConnectionInfo pair;
  pair.local = local.candidate;
  // This candidate stands only in the pair, not in channel.candidates, so the remote candidate
  // report looked up at the end has to come from the connection record.
  pair.remote = Candidate(std::string(kPrflxPortType), "127.0.0.1", 5000, 90);
  pair.best_connection = true;
  pair.bytes_sent = 10;
  channel.connections.push_back(pair);
  transport.stats.channels.push_back(channel);
  stats.transports.push_back(transport);

  // The timestamp is set before each build because the reports are stamped with the collector's
  // current time. The two builds use 1.0 and 2.0 so that a refreshed report can be told from a
  // stale one.
  collector.set_timestamp(1.0);
  collector.BuildSessionReports(stats);
  const LegacyReport* component = collector.store().Find(LegacyReportId::Component("0", 1));
  ASSERT_NE(component, nullptr);
  EXPECT_FALSE(component->Find(lv::kSrtpCipher));
  EXPECT_EQ(component->Get<std::string>(lv::kDtlsCipher), channel.tls_cipher);
  // The pair marked best_connection is the first of channel 1 on transport "0", which gives the id
  // parts "0", 1 and 0. The component names it as its selected pair, and the pair names the
  // component in return through its channel id.
  EXPECT_EQ(component->Get<LegacyReportId>(lv::kSelectedCandidatePairId), LegacyReportId::CandidatePair("0", 1, 0));
  const LegacyReport* pair_report = collector.store().Find(LegacyReportId::CandidatePair("0", 1, 0));
  ASSERT_NE(pair_report, nullptr);
  EXPECT_EQ(pair_report->Get<int64_t>(lv::kBytesSent), 10);
  EXPECT_EQ(pair_report->Get<LegacyReportId>(lv::kChannelId), LegacyReportId::Component("0", 1));

  // The same candidate again, with another priority and newer keepalive figures.
  stats.transports[0].stats.channels[0].srtp_suite = 1;
  // The priority is changed here and in the pair's own copy of the local candidate below. Both
  // lead to the same candidate report, and neither may overwrite the 100 of the first build.
  stats.transports[0].stats.channels[0].candidates[0].candidate.priority = 999;
  stats.transports[0].stats.channels[0].candidates[0].stun = StunProbeStats{5, 4, 8.0, 16.0};
  stats.transports[0].stats.channels[0].connections[0].local.priority = 999;
  collector.set_timestamp(2.0);
  collector.BuildSessionReports(stats);
  // The pointer was taken before the second build. Reading the new cipher through it also shows
  // that a rebuild updates the report in place and doesn't put another object in the store.
  EXPECT_EQ(component->Get<std::string>(lv::kSrtpCipher), "AES_CM_128_HMAC_SHA1_80");
  const LegacyReport* candidate =
      collector.store().Find(LegacyReportId::Candidate(true, CandidateStatsId(local.candidate)));
  ASSERT_NE(candidate, nullptr);
  // After the second build one report holds values of both ages: the priority stays at 100
  // although 999 was passed in, while the keepalive requests go from 1 to 5 and the timestamp from
  // 1.0 to 2.0.
  EXPECT_EQ(candidate->Get<int32_t>(lv::kCandidatePriority), 100);
  EXPECT_EQ(candidate->Get<LegacyFixedText>(lv::kCandidateNetworkType), LegacyFixedText{"loopback"});
  EXPECT_EQ(candidate->Get<int64_t>(lv::kSentStunKeepaliveRequests), 5);
  EXPECT_EQ(candidate->timestamp(), 2.0);
  const LegacyReport* remote = collector.store().Find(LegacyReportId::Candidate(false, CandidateStatsId(pair.remote)));
  ASSERT_NE(remote, nullptr);
  EXPECT_FALSE(remote->Find(lv::kCandidateNetworkType)) << "only local candidates name their adapter";
  EXPECT_EQ(remote->Get<LegacyFixedText>(lv::kCandidateType), LegacyFixedText{"peerreflexive"});
}

// Shows what a request for one track picks out of the store: nothing while there is no session
// report, the session report alone for a track the collector has no report for, and session, track
// and ssrc reports, in that order, for a known track.
TEST(LegacyReportCollectorTest, TrackReportsCollectTheSessionTrackAndItsSsrcReports) {
  LegacyReportCollector collector(nullptr);
  collector.set_session_id_for_testing("9");
  const std::shared_ptr<MediaTrack> audio = MediaTrack::Create("audio", "a1");
  const MediaTrack unknown("video", "v9");
  const MediaTrack other("screen", "x1");
  // Tracks of a kind other than audio or video, here "screen", are not taken up, and the collector
  // goes on saying that it doesn't know them.
  collector.NoteTrack(other);
  EXPECT_FALSE(collector.KnowsTrack("x1"));
  collector.AddLocalAudioTrackReport(audio, 42);
  std::vector<const LegacyReport*> out;
  collector.CollectLegacyReportsForTrack(&unknown, &out);
  EXPECT_TRUE(out.empty());
  collector.store().FindOrAdd(LegacyReportId::Typed(LegacyReportKind::kSession, "9"));
  collector.PrepareSsrcReport(true, 42, "a1", LegacyReportId::Component("0", 1), LegacyDirection::kSend);
  // This second ssrc report belongs to track "b2". It is there to be left out: the request for
  // "a1" below must return three reports, not four.
  collector.PrepareSsrcReport(true, 43, "b2", LegacyReportId::Component("0", 1), LegacyDirection::kSend);
  collector.CollectLegacyReportsForTrack(&unknown, &out);
  ASSERT_EQ(out.size(), 1u) << "only the session report for a track without a report";
  // Cleared so that the count of three below covers the next call alone and not the session report
  // collected just before.
  out.clear();
  collector.CollectLegacyReportsForTrack(audio.get(), &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1]->id().kind(), LegacyReportKind::kTrack);
  EXPECT_EQ(out[2]->Get<int64_t>(lv::kSsrc), 42);
}

// The media reports as a gatherer writes them from the media engine's records.
TEST(LegacyMediaReportsTest, ReceiversWithoutSsrcAndUnderrunCounts) {
  // One underrun count from the media engine and what the session report should then hold; nullopt
  // means that no session report is created at all.
  struct Case {
    int32_t underruns;
    std::optional<int32_t> written;
  };
  // Just -1 and 0 are held back. The case -2 shows that the rule isn't "positive counts only": it
  // is written as it is, like 3.
  for (const Case& c : {Case{-1, std::nullopt}, Case{0, std::nullopt}, Case{-2, -2}, Case{3, 3}}) {
    SCOPED_TRACE(c.underruns);
    LegacyReportCollector collector(nullptr);
    collector.set_session_id_for_testing("1");
    std::unique_ptr<ChannelStatsGatherer> gatherer = CreateChannelStatsGatherer(MediaType::kAudio);
    gatherer->transport_name = "0";
    // A receiver without an SSRC is looked up under 0, both for its track id here and in the id of
    // its report, which is therefore the receive report of ssrc "0".
    gatherer->receiver_track_ids = {{0, "unsignalled"}};
    MediaStreamInfo receiver;  // no SSRC yet
    receiver.payload_bytes = 100;
    receiver.header_bytes = 12;
    receiver.codec_name = "opus";
    gatherer->info.receivers.push_back(receiver);
    MediaStreamInfo sender;
    sender.local_ssrcs = {7};
    // Two remote entries with different times, so the check below can tell which one supplied the
    // timestamp: the first gives 1234, the second would give 5678.
    sender.remote_stats = {{1234, 0, 0}, {5678, 0, 0}};
    gatherer->info.senders.push_back(sender);
    gatherer->info.underrun_count = c.underruns;
    gatherer->WriteReports(collector);

    const LegacyReport* received = collector.store().Find(
        LegacyReportId::WithDirection(LegacyReportKind::kSsrc, "0", LegacyDirection::kReceive));
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->Get<std::string>(lv::kTrackId), "unsignalled");
    // 100 payload bytes and 12 header bytes make 112. Received bytes are stored under kBytesSent
    // as well; the direction in the report's id tells which way they went.
    EXPECT_EQ(received->Get<int64_t>(lv::kBytesSent), 112) << "header bytes count unless the standard flag is set";
    EXPECT_EQ(received->Get<LegacyFixedText>(lv::kMediaType), LegacyFixedText{"audio"});
    EXPECT_EQ(received->Get<LegacyReportId>(lv::kTransportId), LegacyReportId::Component("0", 1));
    // The receiver has no remote_stats, so no remote report may appear for it, unlike the sender
    // with ssrc 7, which has two entries and gets one.
    EXPECT_FALSE(collector.store().Find(
        LegacyReportId::WithDirection(LegacyReportKind::kRemoteSsrc, "0", LegacyDirection::kReceive)));
    const LegacyReport* remote = collector.store().Find(
        LegacyReportId::WithDirection(LegacyReportKind::kRemoteSsrc, "7", LegacyDirection::kSend));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->timestamp(), 1234.0) << "the first remote entry's time";
    EXPECT_FALSE(remote->Find(lv::kBytesSent));
    // Nothing else in this test creates the session report, so its mere presence shows whether the
    // underrun count was written.
    const LegacyReport* session = collector.store().Find(LegacyReportId::Typed(LegacyReportKind::kSession, "1"));
    if (c.written) {
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->Get<int32_t>(lv::kAudioUnderruns), *c.written);
    } else {
      EXPECT_EQ(session, nullptr);
    }
  }
}

// Compares the bandwidth report of an open connection with that of a closed one. Everything runs
// in one task on the signaling thread, so nothing else on that thread can come between the two
// extractions and the Close.
TEST(LegacyReportCollectorTest, AClosedConnectionWritesNoBandwidthReport) {
  ConnectionEnv env;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
  env.OnSignaling([&] {
    LegacyReportCollector collector(connection.get());
    collector.ExtractBandwidthReport();
    EXPECT_TRUE(collector.store().Find(LegacyReportId::BandwidthEstimation()));
    connection->Close();
    // A fresh collector is needed here, since the first one's store already holds a bandwidth
    // report from before the Close and would make the check meaningless.
    LegacyReportCollector after(connection.get());
    after.ExtractBandwidthReport();
    EXPECT_FALSE(after.store().Find(LegacyReportId::BandwidthEstimation()));
  });
}

// Turns the asynchronous answer of GetLegacyStats into something a test can wait for. OnComplete
// fills reports_ and sets done_ under the lock, Wait blocks on done_, and reports() reads the
// result. done_ is not reset, so one observer serves one request; a second Wait would return at
// once with the first answer.
class RecordingLegacyObserver final : public LegacyStatsObserver {
 public:
  void OnComplete(const std::vector<const LegacyReport*>& reports) override {
    std::vector<LegacyReport> copies;
    // The observer is given pointers, so the reports themselves are copied; the test can then read
    // them after the callback has returned, whatever becomes of the originals. The copying happens
    // before the lock is taken, which keeps the locked part short.
    for (const LegacyReport* report : reports) copies.push_back(*report);
    std::lock_guard guard(lock_);
    reports_ = std::move(copies);
    done_ = true;
    changed_.notify_all();
  }
  // Returns false if no answer comes within ten seconds. The predicate covers an answer that
  // arrived before the wait began, as well as spurious wakeups.
  bool Wait() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return done_; });
  }
  // Hands out a copy made under the lock, so the caller's list is independent of the observer and
  // may outlive it.
  std::vector<LegacyReport> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LegacyReport> reports_;
  bool done_ = false;
};

// The ports of the a=candidate lines of an SDP text.
std::set<std::string> CandidatePorts(const std::string& sdp) {
  std::set<std::string> ports;
  size_t at = 0;
  // Each round handles one candidate line, from the match to its newline. The set drops repeated
  // ports, so the size of the result counts distinct ports and not lines.
  while ((at = sdp.find("a=candidate:", at)) != std::string::npos) {
    const size_t end = sdp.find('\n', at);
    std::vector<std::string> fields;
    std::string field;
    for (char c : sdp.substr(at, end - at)) {
      if (c == ' ' || c == '\r') {
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    if (!field.empty()) fields.push_back(field);
    if (fields.size() > 5) ports.insert(fields[5]);
    // For a last line without a newline, end is npos: the substr above then takes the rest of the
    // text, and the next find, starting at npos, finds nothing and ends the loop.
    at = end;
  }
  return ports;
}

// Polls a condition up to 200 times with 10 ms between tries, so it gives up after about two
// seconds plus the time the condition itself takes. It blocks the calling thread, so the awaited
// work has to go on in other threads.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes the reports as a JSON list in their given order. Values are keyed by their number in
// decimal, because JSON member names are strings; the names of the constants don't appear in the
// output.
Json::Value ToJson(const std::vector<LegacyReport>& reports) {
  Json::Value list(Json::arrayValue);
  for (const LegacyReport& report : reports) {
    Json::Value entry(Json::objectValue);
    entry["id"] = report.id().ToString();
    entry["kind"] = static_cast<int32_t>(report.id().kind());
    entry["timestamp"] = report.timestamp();
    Json::Value values(Json::objectValue);
    for (const auto& [name, value] : report.values()) {
      Json::Value& out = values[std::to_string(name)];
      // Gives each alternative of the value a JSON type: fixed texts and report ids become
      // strings, 64-bit integers and floats are converted explicitly, and what is left (strings,
      // bools, 32-bit integers) is assigned as it is. An alternative added to the variant lands in
      // that last branch and must be assignable to a Json::Value.
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, LegacyFixedText>) {
              out = v.text;
            } else if constexpr (std::is_same_v<T, LegacyReportId>) {
              out = v.ToString();
            } else if constexpr (std::is_same_v<T, int64_t>) {
              out = Json::Int64(v);
            } else if constexpr (std::is_same_v<T, float>) {
              out = static_cast<double>(v);
            } else {
              out = v;
            }
          },
          value);
    }
    entry["values"] = values;
    list.append(entry);
  }
  return list;
}

// Connects two peers, sends five audio frames from side 0 to side 1, and checks the legacy reports
// of both. The caller's reports are compared with the candidate lines of the SDP, with each other
// through the ids they refer to, and with the exact packet and byte counts of what was sent.
TEST(LegacyStatsLiveCallTest, ReportsOfAConnectedCallMatchItsDescriptions) {
  // Made before the call connects, since the samples checked below are recorded while the
  // connection comes up.
  base::HistogramTester histograms;
  LiveCall call;
  ASSERT_TRUE(call.Connect());
  // Connectivity posted each side's transport metrics to the network thread: two loopback (so
  // public) host candidates over UDP, IPv4.
  call.OnSignaling([] {});
  // The empty task queues up behind the posted metrics, so by the time it has run they are in the
  // histograms. Without it the counts below could be read too early.
  call.OnNetwork([] {});
  // At least one sample for each side, and then the total must equal this bucket's count, which
  // rules out samples in any other bucket. The exact number is left open.
  EXPECT_GE(histograms.GetBucketCount(kCandidatePairUdpHistogram, 18), 2);
  EXPECT_EQ(histograms.GetTotalCount(kCandidatePairUdpHistogram),
            histograms.GetBucketCount(kCandidatePairUdpHistogram, 18));
  EXPECT_EQ(histograms.GetTotalCount(kAddressFamilyHistogram),
            histograms.GetBucketCount(kAddressFamilyHistogram, 2));
  // Five audio frames from the caller; the callee's receiver counts them.
  MediaSectionChannel* sending = call.Channel(0, "0");
  MediaSectionChannel* receiving = call.Channel(1, "0");
  ASSERT_TRUE(sending && receiving);
  // What the offer/answer code does once a description pair is applied; the stand-in does not.
  call.OnWorker([&] {
    sending->EnableMediaOnWorker();
    receiving->EnableMediaOnWorker();
  });
  const std::vector<uint8_t> frame(300, 0x5a);
  // Turning media on isn't enough by itself: the sender may not be sending yet. A frame handed
  // over too early could miss the count of five that later checks rely on.
  ASSERT_TRUE(WaitUntil([&] { return call.OnWorker([&] { return sending->sender().sending(); }); }));
  // A frame of 300 bytes fits one packet, hence the expected 1. Five frames therefore make five
  // packets, the number that both sides' reports must show further down.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(call.OnWorker([&] { return sending->sender().SendFrame(1000, frame); }), 1);
  }
  ASSERT_TRUE(WaitUntil([&] {
    return call.OnWorker([&] { return receiving->receiver().packets_received(); }) >= 5;
  }));
  // The answer took the active end, so the caller is the DTLS server.
  DtlsRole caller_role = DtlsRole::kClient;
  // Both variables start with the opposite of the expected role, so a call that returned true
  // without writing its result would fail the checks below.
  DtlsRole callee_role = DtlsRole::kServer;
  EXPECT_TRUE(call.OnSignaling([&] { return call.connection(0)->GetTlsRole("0", &caller_role); }));
  EXPECT_TRUE(call.OnSignaling([&] { return call.connection(1)->GetTlsRole("1", &callee_role); }));
  EXPECT_EQ(caller_role, DtlsRole::kServer);
  EXPECT_EQ(callee_role, DtlsRole::kClient);
  // Both DTLS handshakes finish after ICE; wait until the caller's channels name their ciphers.
  RecordingLegacyObserver* last = nullptr;
  // Keeps every observer alive until the test ends, since each request holds a raw pointer to its
  // own.
  std::vector<std::unique_ptr<RecordingLegacyObserver>> observers;
  std::vector<LegacyReport> reports;
  // Up to 100 requests with 50 ms between them, about five seconds plus the requests themselves.
  // If the ciphers never appear the loop just ends, and the component checks below report what is
  // absent from the last list.
  for (int attempt = 0; attempt < 100; ++attempt) {
    observers.push_back(std::make_unique<RecordingLegacyObserver>());
    last = observers.back().get();
    ASSERT_TRUE(call.OnSignaling([&] { return call.connection(0)->GetLegacyStats(last, nullptr, 0); }));
    ASSERT_TRUE(last->Wait());
    reports = last->reports();
    size_t ciphered = 0;
    for (const LegacyReport& report : reports) {
      // Adds one for each component report that has both an SRTP cipher and a remote certificate.
      // Two are awaited because the audio and the video section each have a transport of their own
      // with one component.
      ciphered += report.id().kind() == LegacyReportKind::kComponent && report.Find(lv::kSrtpCipher) &&
                  report.Find(lv::kRemoteCertificateId);
    }
    if (ciphered == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // With the variable set, the two descriptions and the last list of reports are written there for
  // inspection outside the test. The directory has to exist already, as ofstream doesn't create
  // one; the test's outcome doesn't depend on these files.
  if (const char* out = std::getenv("BRONTILE_LEGACY_STATS_OUT")) {
    std::ofstream(std::string(out) + "/offer.sdp") << call.offer_sdp();
    std::ofstream(std::string(out) + "/answer.sdp") << call.answer_sdp();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = " ";
    std::ofstream(std::string(out) + "/legacy.json") << Json::writeString(writer, ToJson(reports));
  }

  const std::set<std::string> caller_ports = CandidatePorts(call.offer_sdp());
  const std::set<std::string> callee_ports = CandidatePorts(call.answer_sdp());
  // Two distinct ports for each side, one for each media section. The candidate reports below are
  // matched against these sets, so an empty or short set would make those checks fail for the
  // wrong reason.
  ASSERT_EQ(caller_ports.size(), 2u);
  ASSERT_EQ(callee_ports.size(), 2u);
  std::map<LegacyReportKind, int> counts;
  std::set<std::string> ids;
  // All ids are gathered in a pass of their own first, because a report may refer to one that
  // comes later in the list.
  for (const LegacyReport& report : reports) ids.insert(report.id().ToString());
  for (const LegacyReport& report : reports) {
    ++counts[report.id().kind()];
    SCOPED_TRACE(report.id().ToString());
    // Every id value names a report of the list.
    for (const auto& [name, value] : report.values()) {
      // Values of other types give a null pointer here and are skipped; only those that hold a
      // report id are looked up.
      if (const auto* id = std::get_if<LegacyReportId>(&value)) {
        EXPECT_TRUE(ids.count(id->ToString())) << name;
      }
    }
    switch (report.id().kind()) {
      case LegacyReportKind::kSession:
        EXPECT_EQ(report.Get<bool>(lv::kInitiator), true);
        break;
      case LegacyReportKind::kComponent:
        EXPECT_EQ(report.Get<int32_t>(lv::kComponent), 1);
        EXPECT_TRUE(report.Find(lv::kLocalCertificateId));
        EXPECT_TRUE(report.Find(lv::kRemoteCertificateId));
        EXPECT_TRUE(report.Find(lv::kSrtpCipher));
        EXPECT_TRUE(report.Find(lv::kDtlsCipher));
        EXPECT_TRUE(report.Find(lv::kSelectedCandidatePairId));
        break;
      case LegacyReportKind::kLocalCandidate:
      case LegacyReportKind::kRemoteCandidate: {
        const bool local = report.id().kind() == LegacyReportKind::kLocalCandidate;
        // An equality and not an implication: local candidates must have a network type and remote
        // ones must not, since a side knows only its own adapters.
        EXPECT_EQ(report.Find(lv::kCandidateNetworkType) != nullptr, local);
        EXPECT_EQ(report.Get<std::string>(lv::kCandidateIpAddress), "127.0.0.1");
        const std::optional<std::string> port = report.Get<std::string>(lv::kCandidatePortNumber);
        ASSERT_TRUE(port);
        // The callee's candidates reach the caller as peer-reflexive ones first when its checks
        // come before its description; their ports are those of its candidate lines either way.
        EXPECT_TRUE((local ? caller_ports : callee_ports).count(*port)) << *port;
        for (int32_t name : {lv::kCandidatePriority, lv::kCandidateType, lv::kCandidateTransportType}) {
          EXPECT_TRUE(report.Find(name)) << name;
        }
        break;
      }
      case LegacyReportKind::kCandidatePair:
        // Only the presence of these values is checked, since several of them, such as discarded
        // packets, may well be zero on a loopback call.
        for (int32_t name : {lv::kActiveConnection, lv::kReadable, lv::kWritable, lv::kChannelId, lv::kLocalCandidateId,
                             lv::kRemoteCandidateId, lv::kBytesSent, lv::kBytesReceivedOnPair, lv::kPacketsSent,
                             lv::kPacketsReceivedOnPair, lv::kPacketsDiscardedOnSend, lv::kSentPingRequestsTotal,
                             lv::kSentConsentRequests, lv::kSentPingResponses, lv::kRecvPingRequests,
                             lv::kRecvPingResponses, lv::kLocalAddress, lv::kLocalCandidateType, lv::kRemoteAddress,
                             lv::kRemoteCandidateType, lv::kTransportType, lv::kLocalCandidateRelayProtocol}) {
          EXPECT_TRUE(report.Find(name)) << name;
        }
        // A reported pair must have had at least one of its connectivity checks answered. The
        // value is dereferenced directly, relying on its being present as the loop above expects.
        EXPECT_GT(*report.Get<int64_t>(lv::kRecvPingResponses), 0);
        break;
      case LegacyReportKind::kBandwidth:
        for (int32_t name : {lv::kAvailableSendBandwidth, lv::kAvailableReceiveBandwidth, lv::kTargetEncBitrate,
                             lv::kActualEncBitrate, lv::kRetransmitBitrate, lv::kTransmitBitrate, lv::kBucketDelay}) {
          EXPECT_TRUE(report.Find(name)) << name;
        }
        break;
      default:
        break;
    }
  }
  // The caller's send report of its audio stream carries the engine's figures.
  const auto ssrc_report = [](const std::vector<LegacyReport>& list, const std::string& id) -> const LegacyReport* {
    for (const LegacyReport& report : list) {
      if (report.id().ToString() == id) return &report;
    }
    return nullptr;
  };
  const LegacyReport* sent = ssrc_report(reports, "ssrc_1000_send");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Get<int32_t>(lv::kPacketsSent), 5);
  EXPECT_EQ(sent->Get<std::string>(lv::kCodecName), "opus");
  // Five payloads of 300 bytes are 1,500; the count must be larger because the header bytes are
  // included.
  EXPECT_GT(*sent->Get<int64_t>(lv::kBytesSent), 5 * 300);
  EXPECT_EQ(sent->Get<LegacyReportId>(lv::kTransportId), LegacyReportId::Component("0", 1));
  // The callee's list is requested only now, after the receiver was seen to have all five packets,
  // so exact counts can be expected. The observer is a local, and the Wait keeps it in scope until
  // the answer is in.
  RecordingLegacyObserver callee;
  ASSERT_TRUE(call.OnSignaling([&] { return call.connection(1)->GetLegacyStats(&callee, nullptr, 0); }));
  ASSERT_TRUE(callee.Wait());
  const std::vector<LegacyReport> callee_reports = callee.reports();
  const LegacyReport* received = ssrc_report(callee_reports, "ssrc_1000_recv");
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->Get<int32_t>(lv::kPacketsReceived), 5);
  EXPECT_EQ(received->Get<int64_t>(lv::kFramesDecoded), 5);
  // Five packets of 320 bytes each, 1,600 in all, again stored under kBytesSent although they were
  // received.
  EXPECT_EQ(received->Get<int64_t>(lv::kBytesSent), 5 * (300 + 12 + 8)) << "payload and header bytes";

  EXPECT_EQ(counts[LegacyReportKind::kSession], 1);
  EXPECT_EQ(counts[LegacyReportKind::kComponent], 2);
  EXPECT_EQ(counts[LegacyReportKind::kLocalCandidate], 2);
  // Lower bounds for remote candidates and pairs, because the timing of the checks against the
  // descriptions can add entries. The local side is fixed at two candidates, one for each section.
  EXPECT_GE(counts[LegacyReportKind::kRemoteCandidate], 2);
  EXPECT_GE(counts[LegacyReportKind::kCandidatePair], 2);
  EXPECT_EQ(counts[LegacyReportKind::kBandwidth], 1);
  EXPECT_EQ(counts[LegacyReportKind::kCertificate], 2) << "each side's one certificate";
}

}  // namespace
}  // namespace rtc

namespace rtc {
namespace {

// What a GetLegacyStats request of `side` answers.
std::vector<LegacyReport> LegacyReportsOf(LiveCall& call, int side) {
  // The observer lives until Wait returns, so it is still there when the answer comes in. EXPECT
  // is used because ASSERT can't be used in a function that returns a value.
  auto observer = std::make_unique<RecordingLegacyObserver>();
  EXPECT_TRUE(call.OnSignaling([&] { return call.connection(side)->GetLegacyStats(observer.get(), nullptr, 0); }));
  EXPECT_TRUE(observer->Wait());
  return observer->reports();
}

// Returns a pointer into the list it was given, or null if the stream has no report in that
// direction. The list has to outlive the pointer, so callers keep it in a named variable.
const LegacyReport* SsrcReport(const std::vector<LegacyReport>& reports, uint32_t ssrc, LegacyDirection direction) {
  const LegacyReportId id =
      LegacyReportId::WithDirection(LegacyReportKind::kSsrc, std::to_string(ssrc), direction);
  for (const LegacyReport& report : reports) {
    if (report.id() == id) return &report;
  }
  return nullptr;
}

// Runs a call with real sources on the caller's side, a synthetic camera and a computed sine tone,
// and checks that the stream reports of both sides are filled. The order matters: media on, sinks
// set, tracks bound, frames sent and received, two resends asked for, the camera stopped, and only
// then the reports read.
TEST(LegacyStatsLiveCallTest, ACameraAndAnAudioSourceFillTheStreamReports) {
  LiveCall call;
  ASSERT_TRUE(call.Connect());
  constexpr uint32_t kAudioSsrc = 1000, kVideoSsrc = 1001;  // the caller's, as its offer signals them
  MediaSectionChannel* audio_out = call.Channel(0, "0");
  MediaSectionChannel* video_out = call.Channel(0, "1");
  MediaSectionChannel* audio_in = call.Channel(1, "0");
  MediaSectionChannel* video_in = call.Channel(1, "1");
  ASSERT_TRUE(audio_out && video_out && audio_in && video_in);
  call.OnWorker([&] {
    for (MediaSectionChannel* channel : {audio_out, video_out, audio_in, video_in}) channel->EnableMediaOnWorker();
  });
  // The callee plays what it receives: each receiver hands its whole frames on.
  std::atomic<int> played{0};
  // Set before any frame is sent, so that frames count as delivered from the first one on. The
  // records below expect the delivered figures of both receivers to be non-zero.
  call.OnWorker([&] {
    for (MediaSectionChannel* channel : {audio_in, video_in}) {
      channel->receiver().SetFrameSink([&played](uint32_t, std::vector<uint8_t>) { ++played; });
    }
  });
  ASSERT_TRUE(WaitUntil([&] {
    return call.OnWorker([&] { return audio_out->sender().sending() && video_out->sender().sending(); });
  }));

  // The caller's tracks, as the handler would bind them: a synthetic camera and a microphone.
  capture::SyntheticDeviceSettings camera;
  camera.device_id = "synthetic-camera";
  camera.supported_formats = {{320, 240, 30.0f, capture::kCapturePixelI420}};
  std::shared_ptr<CaptureTrackSource> source = CaptureTrackSource::Start(
      capture::SyntheticDeviceFactory::CreateDeviceWithSettings(camera, nullptr),
      {camera.supported_formats[0], capture::kBufferKindSharedMemory},
      [&call, video_out](std::span<const uint8_t> frame, const capture::CaptureFormat&) {
        // No encoders here.
        // Its first 2,500 bytes stand for its coded frame: three packets.
        std::vector<uint8_t> coded(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), 2500));
        // The frame is handed to the worker thread, where this test makes all its calls on the
        // media senders. The copy above gives the task bytes that don't depend on the capture
        // buffer.
        call.OnWorker([&] { video_out->sender().SendFrame(kVideoSsrc, coded); });
      });
  ASSERT_TRUE(source);
  std::shared_ptr<MediaTrack> camera_track = MediaTrack::Create("video", "caller-video");
  camera_track->set_video_source(source);
  std::shared_ptr<MediaTrack> microphone = MediaTrack::Create("audio", "caller-audio");
  call.OnSignaling([&] {
    for (const std::shared_ptr<TransceiverProxy>& transceiver : call.connection(0)->transceivers()->transceivers()) {
      // Takes the first sender of each transceiver, which means that each one must have at least
      // one. Its media type decides between microphone and camera.
      RtpSender* sender = transceiver->internal()->senders().front()->internal();
      const bool audio = sender->media_type() == MediaType::kAudio;
      EXPECT_TRUE(sender->SetTrack(audio ? microphone : camera_track));
      // The sender gets the ssrc under which its frames are sent, so that the track bound here and
      // the engine's figures belong to the same stream. The track id and the frame size checked
      // below depend on that link.
      sender->set_ssrc(audio ? kAudioSsrc : kVideoSsrc);
    }
  });

  // Half a second of a 440 Hz sine at half of full scale, in 20 ms frames.
  const SectionCodec codec = call.OnWorker([&] { return audio_out->sender().send_parameters().codecs.front(); });
  // At least one channel, even if the codec states none; with zero the loop below would produce
  // empty frames.
  const int32_t channels = std::max<int32_t>(static_cast<int32_t>(codec.channels), 1);
  // A fiftieth of a second, which is 20 ms: 960 samples at a clock rate of 48,000.
  const int32_t samples = codec.clock_rate / 50;
  constexpr int kAudioFrames = 25;
  for (int f = 0; f < kAudioFrames; ++f) {
    std::vector<uint8_t> frame;
    for (int32_t i = 0; i < samples; ++i) {
      // Time runs on from frame to frame through f * samples, so the wave has no jump at the frame
      // borders and keeps the same peak.
      const double t = static_cast<double>(f * samples + i) / codec.clock_rate;
      // 16383 is half of the largest 16-bit sample, 32767. The level, energy and output level
      // checks further down all follow from this peak.
      const int16_t value = static_cast<int16_t>(std::lround(16383 * std::sin(2 * M_PI * 440 * t)));
      for (int32_t c = 0; c < channels; ++c) {
        // Low byte first, then the high byte: 16-bit little-endian samples, with the same value
        // repeated for each channel.
        frame.push_back(static_cast<uint8_t>(value & 0xff));
        frame.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
      }
    }
    EXPECT_GT(call.OnWorker([&] { return audio_out->sender().SendFrame(kAudioSsrc, frame); }), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return source->frames() >= 5; })) << source->error();
  // Waits at the receiving end too, as frames sent are not yet frames received. All 25 audio
  // frames must be in, because the duration and level of the whole tone are compared; for video
  // three are enough. The lists are checked for entries before the first one is read, since a
  // receiver may have none early on.
  ASSERT_TRUE(WaitUntil([&] {
    return call.OnWorker([&] {
      MediaEngineInfo audio, video;
      audio_in->receiver().GetStats(&audio, true);
      video_in->receiver().GetStats(&video, true);
      return !audio.receivers.empty() && audio.receivers[0].frames >= kAudioFrames && !video.receivers.empty() &&
             video.receivers[0].frames >= 3;
    });
  }));
  // The peer asks for two packets again: one held, one long gone.
  call.OnWorker([&] {
    // The packets still held for resending. The assertion inside the lambda leaves only the lambda
    // when it fails, which is enough to keep back() and front() from being called on an empty
    // list.
    const std::vector<uint16_t> held = video_out->sender().HeldSequenceNumbers(kVideoSsrc);
    ASSERT_FALSE(held.empty());
    video_out->sender().ResendPacket(kVideoSsrc, held.back());
    // A number far behind the oldest held packet. The cast wraps it into 16 bits like a sequence
    // number: 200 - 1000 is -800, which becomes 64736. This request counts as a miss, the one
    // before it as a resend.
    video_out->sender().ResendPacket(kVideoSsrc, static_cast<uint16_t>(held.front() - 1000));
  });
  // No more camera frames from here on, so the video figures stand still while the two sides are
  // asked one after the other.
  source->Stop();

  const std::vector<LegacyReport> sent = LegacyReportsOf(call, 0);
  const LegacyReport* audio_sent = SsrcReport(sent, kAudioSsrc, LegacyDirection::kSend);
  const LegacyReport* video_sent = SsrcReport(sent, kVideoSsrc, LegacyDirection::kSend);
  ASSERT_TRUE(audio_sent && video_sent);
  // On the sending side the level is an integer on the 16-bit scale, so the peak itself is
  // expected, give or take 2 for rounding and for samples that don't hit the crest exactly.
  EXPECT_NEAR(audio_sent->Get<int32_t>(lv::kAudioInputLevel).value_or(0), 16383, 2);
  // 25 frames of 0.02 seconds make 0.5 seconds; the small tolerance allows for float rounding in
  // the sum.
  EXPECT_NEAR(audio_sent->Get<float>(lv::kTotalSamplesDuration).value_or(0), kAudioFrames * 0.02, 1e-4);
  // A peak of one half for the whole half second.
  EXPECT_NEAR(audio_sent->Get<float>(lv::kTotalAudioEnergy).value_or(0), 0.25 * kAudioFrames * 0.02, 1e-3);
  EXPECT_EQ(audio_sent->Get<std::string>(lv::kTrackId), "caller-audio");  // the id its offer signals
  // The camera's frame size comes from the track's capture source.
  EXPECT_EQ(video_sent->Get<int32_t>(lv::kFrameWidthSent), 320);
  EXPECT_EQ(video_sent->Get<int32_t>(lv::kFrameHeightSent), 240);
  // One camera frame alone makes three packets. The upper end is open because the number of frames
  // captured before the stop varies.
  EXPECT_GE(video_sent->Get<int32_t>(lv::kPacketsSent).value_or(0), 3);

  const std::vector<LegacyReport> received = LegacyReportsOf(call, 1);
  const LegacyReport* audio_received = SsrcReport(received, kAudioSsrc, LegacyDirection::kReceive);
  const LegacyReport* video_received = SsrcReport(received, kVideoSsrc, LegacyDirection::kReceive);
  ASSERT_TRUE(audio_received && video_received);
  // The same peak as on the sending side, but here as a fraction of full scale: 16383 / 32767 is
  // about 0.5.
  EXPECT_NEAR(audio_received->Get<float>(lv::kAudioOutputLevel).value_or(0), 0.5, 1e-3);
  EXPECT_NEAR(audio_received->Get<float>(lv::kTotalSamplesDuration).value_or(0), kAudioFrames * 0.02, 1e-4);
  EXPECT_GT(audio_received->Get<float>(lv::kTotalAudioEnergy).value_or(0), 0);
  // Not an equality, because a frame of raw samples can be larger than a packet: 960 samples in
  // two channels are 3,840 bytes and have to be split.
  EXPECT_GE(audio_received->Get<int32_t>(lv::kPacketsReceived).value_or(0), kAudioFrames);
  // The frames went out at once while their timestamps say 20 ms apart: the transit times differ.
  EXPECT_GT(audio_received->Get<int32_t>(lv::kJitterReceived).value_or(0), 0);
  EXPECT_GT(video_received->Get<int64_t>(lv::kLastPacketReceived).value_or(0), 0);
  EXPECT_GE(video_received->Get<int64_t>(lv::kFramesDecoded).value_or(0), 3);

  // Every value of the stream reports, and the engine member behind it; those of media that flowed
  // are non-zero (losses, duplicates, delays and misses may be zero on a clean loopback call).
  struct Value {
    // One expected value of a report. It is found by its number alone; member serves only the
    // failure message, and flowed says whether the value must also differ from zero.
    int32_t number;
    const char* member;
    bool flowed;
  };
  // Ties a list of expected values to one report. The pointer leads into the lists sent and
  // received above, which stay in scope to the end of the test.
  struct Record {
    const char* name;
    const LegacyReport* report;
    std::vector<Value> values;
  };
  // The table works with plain value numbers, so renumbering a constant makes this test fail even
  // if the code still agrees with itself. A number can mean the same in several reports, such as 4
  // for payload and header bytes. An entry changed to true has to be one that this call surely
  // makes non-zero.
  const std::vector<Record> records = {
      {"audio receiver",
       audio_received,
       {{52, "codec_name", true},
        {74, "audio_level", true},
        {127, "total_audio_energy / total_samples_duration, rooted", true},
        {128, "frame_rate", true},
        {130, "packets_lost_by_sequence / packets_expected", false},
        {36, "total_assembly_delay_seconds", false},
        {109, "max_inter_frame_delay_seconds", false},
        {23, "total_audio_energy", true},
        {24, "total_samples_duration", true},
        {57, "jitter_seconds", true},
        {59, "frames", true},
        {60, "frames_delivered", true},
        {61, "packets_lost_by_sequence", false},
        {62, "packets_duplicated", false},
        {63, "packets_reordered", false},
        {64, "packets_retransmitted", false},
        {66, "frames_incomplete", false},
        {96, "last_frame_bytes", true},
        {97, "max_frame_bytes", true},
        {14, "remote_stats.packets_lost", false},
        {15, "packets", true},
        {110, "max_packets_per_frame", true},
        {3, "last_assembly_delay_seconds", false},
        {4, "payload_bytes + header_bytes", true},
        {44, "frames", true},
        {13, "(audio)", true}}},
      {"audio sender",
       audio_sent,
       {{52, "codec_name", true},
        {4, "payload_bytes + header_bytes", true},
        {23, "total_audio_energy", true},
        {24, "total_samples_duration", true},
        {2, "audio_level", true},
        {97, "max_frame_bytes", true},
        {14, "remote_stats.packets_lost", false},
        {16, "packets", true},
        {13, "(audio)", true}}},
      {"video receiver",
       video_received,
       {{52, "codec_name", true},
        {6, "(no implementation)", true},
        {4, "payload_bytes + header_bytes", true},
        {44, "frames", true},
        {79, "frame_bytes", true},
        {57, "jitter_seconds", false},
        {58, "frame_rate", true},
        {78, "frames_delivered", true},
        {81, "frames_incomplete", false},
        {83, "packets_lost_by_sequence", false},
        {85, "packets_duplicated", false},
        {86, "packets_reordered", false},
        {89, "packets_retransmitted", false},
        {96, "last_frame_bytes", true},
        {103, "max_frame_bytes", true},
        {104, "max_packets_per_frame", true},
        {14, "remote_stats.packets_lost", false},
        {15, "packets", true},
        {108, "max_inter_frame_delay_seconds", false},
        {115, "max_assembly_delay_seconds", false},
        {132, "last_assembly_delay_seconds", false},
        {10, "frames", true},
        {13, "(video)", true},
        {94, "last_packet_received_ms", true},
        {55, "(real-time)", true}}},
      {"video sender",
       video_sent,
       {{52, "codec_name", true},
        {4, "payload_bytes + header_bytes", true},
        {6, "(no implementation)", true},
        {42, "state_flags bit 1 (retransmission)", false},
        {56, "state_flags bit 0 (sending)", true},
        {91, "layer_count > 1", false},
        {38, "layer_count", true},
        {41, "packets_retransmitted", false},
        {73, "bytes_retransmitted", false},
        {77, "retransmission_requests", true},
        {82, "frame_rate", true},
        {84, "average_frame_bytes", true},
        {87, "max_frame_bytes", true},
        {90, "last_frame_bytes", true},
        {105, "max_packets_per_frame", true},
        {14, "remote_stats.packets_lost", false},
        {16, "packets", true},
        {107, "retransmission_misses", true},
        {11, "frames", true},
        {92, "packets_held", true},
        {13, "(video)", true},
        {55, "(real-time)", true}}},
  };
  // Tells whether a value is the empty one of its type: an empty string or text, false, or zero.
  const auto is_zero = [](const LegacyValue& value) {
    return std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return v.empty();
          } else if constexpr (std::is_same_v<T, LegacyFixedText>) {
            return std::string_view(v.text).empty();
          } else if constexpr (std::is_same_v<T, LegacyReportId>) {
            // A report id has no zero form, so it always counts as filled.
            return false;
          } else {
            return v == T{};
          }
        },
        value);
  };
  for (const Record& record : records) {
    for (const Value& value : record.values) {
      SCOPED_TRACE(std::string(record.name) + " value " + std::to_string(value.number) + " (" + value.member + ")");
      const LegacyValue* written = record.report->Find(value.number);
      // Every listed value has to be present, even one that may be zero. The assertion stops the
      // test before the null pointer could be dereferenced below.
      ASSERT_NE(written, nullptr);
      if (value.flowed) {
        EXPECT_FALSE(is_zero(*written));
      }
    }
  }
  // Three packets a frame, every frame whole, and the two retransmission requests of the peer.
  EXPECT_EQ(video_received->Get<int32_t>(lv::kVideoMaxPacketsPerFrame), 3);
  EXPECT_EQ(video_received->Get<int32_t>(lv::kVideoFramesIncomplete), 0);
  // The request that was served and the one that missed both count as requests.
  EXPECT_EQ(video_sent->Get<int32_t>(lv::kRetransmissionRequests), 2);
  // The size of a frame before it is split into packets, with no headers: the 2,500 bytes cut from
  // each camera frame.
  EXPECT_EQ(video_sent->Get<int32_t>(lv::kMaxFrameBytesSent), 2500);
  EXPECT_EQ(audio_received->Get<int32_t>(lv::kAudioPacketsLost), 0);
  EXPECT_FALSE(audio_received->Find(lv::kPacketsDropped)) << "added only when packets were dropped";
}

}  // namespace
}  // namespace rtc
