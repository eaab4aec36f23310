// The standard statistics of two connections that call each other over 127.0.0.1: every link
// names a record of the same snapshot, and the JSON reads in Python without a null member.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/tests/live_call_support.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {
namespace {

// Two live peer connections call each other over loopback, exchange media frames, and the
// offerer's statistics are checked against the links between records, a Python JSON reader and
// openssl. SnapshotOf turns the collector's asynchronous request into a blocking one, and
// ConnectedSnapshot repeats it until both transports are ready. The order matters: Connect comes
// first, then ConnectedSnapshot, then SendFrames, because media needs the finished handshakes.
// Requests start on the signaling thread, channels are switched and fed on the worker thread, and
// the test thread waits for both.
std::shared_ptr<const StatsSnapshot> SnapshotOf(LiveCall& call, int side) {
  std::shared_ptr<const StatsSnapshot> answer;
  std::mutex lock;
  std::condition_variable arrived;
  call.OnSignaling([&] {
    call.connection(side)->stats_collector()->GetSnapshot(StatsRequest::ForAll([&](auto snapshot) {
      std::lock_guard guard(lock);
      answer = std::move(snapshot);
      arrived.notify_all();
    }));
  });
  // The predicate is tested before the first sleep, so an answer that came while OnSignaling was
  // still running is not missed. After ten seconds without an answer the result is null, which
  // callers have to check.
  std::unique_lock guard(lock);
  arrived.wait_for(guard, std::chrono::seconds(10), [&] { return answer != nullptr; });
  return answer;
}

// The offerer's snapshot once both its transports name their remote certificates (the DTLS
// handshakes end after ICE); the statistics cache is cleared between attempts.
std::shared_ptr<const StatsSnapshot> ConnectedSnapshot(LiveCall& call) {
  std::shared_ptr<const StatsSnapshot> snapshot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Without this, a request made within the cache lifetime would get the previous snapshot back,
    // and the loop would keep looking at the same unfinished state.
    call.OnSignaling([&] { call.connection(0)->stats_collector()->ClearCache(); });
    snapshot = SnapshotOf(call, 0);
    if (!snapshot) return nullptr;
    size_t ready = 0;
    for (const TransportStatsRecord* transport : CollectRecordsOfKind<TransportStatsRecord>(*snapshot)) {
      // The boolean adds one for a transport that has both its remote certificate and a selected
      // pair, so 2 means that audio and video are both ready.
      ready += transport->remote_certificate_id.has_value() && transport->selected_candidate_pair_id.has_value();
    }
    if (ready == 2) return snapshot;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After 100 attempts the last snapshot is returned although it is not ready. Callers therefore
  // can't take a non-null result as proof of a finished handshake.
  return snapshot;
}

// Runs Python's json on `path`: "ok" when it reads and no member anywhere is null.
std::string CheckWithPython(const std::string& path) {
  // The path stands between single quotes in the shell command, so it must not contain one itself.
  // Standard error joins the output, so a failed comparison with "ok" shows Python's message, such
  // as "null member".
  const std::string command =
      "python3 -c \"import json,sys\n"
      "def walk(v):\n"
      "    if v is None: sys.exit('null member')\n"
      "    if isinstance(v, dict): [walk(x) for x in v.values()]\n"
      "    if isinstance(v, list): [walk(x) for x in v]\n"
      "walk(json.load(open(sys.argv[1])))\n"
      "print('ok')\" '" + path + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing line ends are removed, so that "ok\n" compares equal to "ok". If the pipe could not
  // be opened the text is empty, which also counts as a failure.
  return out;
}

// The list is gathered on the signaling thread and leaves out transceivers that have no channel
// yet. The pointers are not owned: they are good only while the call keeps its channels.
std::vector<MediaSectionChannel*> ChannelsOf(LiveCall& call, int side) {
  return call.OnSignaling([&] {
    std::vector<MediaSectionChannel*> found;
    for (const auto& transceiver : call.connection(side)->transceivers()->transceivers()) {
      if (MediaSectionChannel* channel = transceiver->internal()->channel()) found.push_back(channel);
    }
    return found;
  });
}

// Both sides' channels send and receive (the stand-in offer/answer code starts neither), and
// every sender sends frames that the media engine packetizes.
void SendFrames(LiveCall& call) {
  // Both sides are switched on in a loop of their own, before the first frame is sent. In a single
  // loop side 0 would send while side 1 was not yet receiving.
  for (int side : {0, 1}) {
    std::vector<MediaSectionChannel*> channels = ChannelsOf(call, side);
    BlockingCall(*call.connection(side)->worker_thread(), [&] {
      for (MediaSectionChannel* channel : channels) {
        channel->sender().SetSending(true);
        channel->receiver().SetReceiving(true);
      }
    });
  }
  for (int side : {0, 1}) {
    std::vector<MediaSectionChannel*> channels = ChannelsOf(call, side);
    BlockingCall(*call.connection(side)->worker_thread(), [&] {
      const std::vector<uint8_t> frame(3000, 0x5a);
      for (MediaSectionChannel* channel : channels) {
        for (uint32_t ssrc : channel->sender().send_ssrcs()) {
          // Refused (-1) while the channel's transport is not yet ready to send; the caller repeats.
          for (int i = 0; i < 5; ++i) channel->sender().SendFrame(ssrc, frame);
        }
      }
    });
  }
}

TEST(StatsLiveCallTest, EveryLinkNamesARecordAndTheJsonReadsInPython) {
  LiveCall call;
  ASSERT_TRUE(call.Connect());
  ConnectedSnapshot(call);  // both handshakes done: the SRTP sessions can carry media
  // Until the peer's packets have arrived on both inbound streams.
  std::shared_ptr<const StatsSnapshot> snapshot;
  // Frames are sent again in each round, since earlier ones may have been refused or may still be
  // on their way when the snapshot is taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    SendFrames(call);
    snapshot = ConnectedSnapshot(call);
    ASSERT_TRUE(snapshot);
    size_t received = 0;
    for (const InboundRtpStatsRecord* inbound : CollectRecordsOfKind<InboundRtpStatsRecord>(*snapshot)) {
      // The comparison binds tighter than the addition, so each stream with at least one packet
      // adds one, however many packets it has.
      received += *inbound->packets_received > 0;
    }
    if (received == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(snapshot);
  const std::string json = snapshot->ToJson();

  std::string dir;
  // When the variable is set, its directory receives the snapshot and also both session
  // descriptions; otherwise only the snapshot is written, to the test's temporary directory.
  if (const char* out = std::getenv("BRONTILE_STATS_OUT")) {
    dir = out;
    std::ofstream(dir + "/offer.sdp") << call.offer_sdp();
    std::ofstream(dir + "/answer.sdp") << call.answer_sdp();
  } else {
    dir = ::testing::TempDir();
  }
  const std::string json_path = dir + "/snapshot.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(json_path) << json;
  EXPECT_EQ(CheckWithPython(json_path), "ok");

  std::map<std::string, int> kinds;
  size_t links = 0;
  for (const auto& [id, record] : *snapshot) {
    ++kinds[record->type()];
    for (const StatsMemberBase* member : record->members()) {
      const std::string_view name = member->name();
      // A link is recognized by a name ending in "Id", such as "transportId". The length test has
      // to come before substr, because the subtraction would wrap around for a shorter name.
      if (!member->is_set() || name.size() < 2 || name.substr(name.size() - 2) != "Id") continue;
      ASSERT_EQ(member->kind(), StatsValueKind::kText) << name;
      // The cast is valid only because the kind was asserted to be text just above.
      const std::string& target = static_cast<const StatsMember<std::string>*>(member)->value();
      EXPECT_NE(snapshot->Find(target), nullptr) << id << "." << name << " = " << target;
      ++links;
    }
  }
  // This keeps the loop from passing without having checked anything, for instance if the members'
  // naming changed.
  EXPECT_GT(links, 10u);
  EXPECT_EQ(kinds["peer-connection"], 1);
  EXPECT_EQ(kinds["transport"], 2);  // audio and video, RTCP multiplexed
  EXPECT_EQ(kinds["certificate"], 2);
  EXPECT_GE(kinds["candidate-pair"], 2);
  EXPECT_GE(kinds["local-candidate"], 2);
  EXPECT_GE(kinds["remote-candidate"], 2);
  EXPECT_EQ(kinds["outbound-rtp"], 2);
  EXPECT_EQ(kinds["inbound-rtp"], 2);
  // Codec records are separate per direction: two media kinds times sending and receiving make
  // four.
  EXPECT_EQ(kinds["codec"], 4);
  for (const InboundRtpStatsRecord* inbound : CollectRecordsOfKind<InboundRtpStatsRecord>(*snapshot)) {
    EXPECT_GT(*inbound->packets_received, 0u) << inbound->id();
  }
  for (const OutboundRtpStatsRecord* outbound : CollectRecordsOfKind<OutboundRtpStatsRecord>(*snapshot)) {
    EXPECT_GT(*outbound->packets_sent, 0u) << outbound->id();
    EXPECT_FALSE(outbound->media_source_id.has_value());  // senders without tracks have no media source
  }
  for (const TransportStatsRecord* transport : CollectRecordsOfKind<TransportStatsRecord>(*snapshot)) {
    EXPECT_EQ(*transport->dtls_state, "connected");
    EXPECT_EQ(*transport->tls_version, "FEFD");
    EXPECT_TRUE(transport->srtp_cipher.has_value());
    EXPECT_TRUE(transport->dtls_cipher.has_value());
    EXPECT_EQ(*transport->ice_role, "controlling");
  }
  for (const LocalCandidateStatsRecord* candidate : CollectRecordsOfKind<LocalCandidateStatsRecord>(*snapshot)) {
    EXPECT_EQ(*candidate->ip, "127.0.0.1");
    EXPECT_EQ(*candidate->network_adapter_type, "loopback");
    EXPECT_EQ(*candidate->candidate_type, "host");
  }
}

TEST(StatsLiveCallTest, ACallSharingOneCertificateHasOneCertificateRecord) {
  LiveCall call(/*share_certificate=*/true);
  ASSERT_TRUE(call.Connect());
  std::shared_ptr<const StatsSnapshot> snapshot = ConnectedSnapshot(call);
  ASSERT_TRUE(snapshot);
  const auto certificates = CollectRecordsOfKind<CertificateStatsRecord>(*snapshot);
  ASSERT_EQ(certificates.size(), 1u);
  for (const TransportStatsRecord* transport : CollectRecordsOfKind<TransportStatsRecord>(*snapshot)) {
    EXPECT_EQ(*transport->local_certificate_id, certificates[0]->id());
    // Both ends present the same certificate, so the local and the remote link meet in one record
    // instead of two with equal ids.
    EXPECT_EQ(*transport->remote_certificate_id, certificates[0]->id());
  }
  EXPECT_TRUE(certificates[0]->base64_certificate.has_value());
}

TEST(StatsLiveCallTest, CertificateRecordsCarryWhatOpenSslReadsBack) {
  LiveCall call;
  ASSERT_TRUE(call.Connect());
  std::shared_ptr<const StatsSnapshot> snapshot = ConnectedSnapshot(call);
  ASSERT_TRUE(snapshot);
  const auto certificates = CollectRecordsOfKind<CertificateStatsRecord>(*snapshot);
  ASSERT_EQ(certificates.size(), 2u);
  for (const CertificateStatsRecord* certificate : certificates) {
    SCOPED_TRACE(certificate->id());
    ASSERT_TRUE(certificate->base64_certificate.has_value());
    // The DER, wrapped as PEM, through openssl: its SHA-256 fingerprint is the record's.
    const std::string pem_path = ::testing::TempDir() + "/stats_certificate.pem";
    {
      // The inner scope closes the stream, so the whole certificate is on disk before openssl
      // reads it.
      std::ofstream pem(pem_path);
      pem << "-----BEGIN CERTIFICATE-----\n";
      // PEM text has 64 characters to a line, and substr shortens the last one by itself: 1000
      // characters give 15 full lines and one of 40.
      for (size_t at = 0; at < certificate->base64_certificate->size(); at += 64) {
        pem << certificate->base64_certificate->substr(at, 64) << "\n";
      }
      pem << "-----END CERTIFICATE-----\n";
    }
    std::string out;
    if (FILE* pipe = popen(("openssl x509 -noout -fingerprint -sha256 -in '" + pem_path + "' 2>&1").c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
      pclose(pipe);
    }
    // openssl prints the fingerprint after an equals sign. Searching with that sign makes the
    // match begin at the start of the value rather than somewhere inside it.
    EXPECT_NE(out.find("=" + *certificate->fingerprint), std::string::npos) << out;
    EXPECT_EQ(*certificate->fingerprint_algorithm, "sha-256");
  }
}

}  // namespace
}  // namespace rtc
