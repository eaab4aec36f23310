// Close and destruction of a connection, its data-channel transport set-up, the ICE state that
// follows the transports' connectivity and the queries that read descriptions and transports.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/tests/live_call_support.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Members are destroyed in reverse order, so the environment goes before the observer that its
// connections report to. Keep observer_ declared ahead of env_.
class ConnectionCloseTest : public ::testing::Test {
 protected:
  // A connection that told `observer_`, with a certificate so that its sections get DTLS.
  std::shared_ptr<RtcPeerConnection> Make(bool with_offer = false) {
    ConnectionDependencies dependencies = env_.Dependencies();
    // Passed as a plain pointer, so the fixture's observer has to outlive the connection.
    dependencies.observer = &observer_;
    ConnectionConfiguration configuration;
    configuration.certificates = {certificate_};
    auto created = env_.Create(configuration, std::move(dependencies));
    CHECK(created.ok()) << created.error().message();
    std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
    // With an offer, an audio and a video transceiver are added first and a local offer is applied
    // to them, all in one signaling task. The connection then has sections 0 and 1 with their
    // transports; without it there is no description at all.
    if (with_offer) {
      env_.OnSignaling([&] {
        for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
          CHECK(connection->AddTransceiver(kind, TransceiverInit()).ok());
        }
        connection->SetLocalDescription(CallDescription(DescriptionType::kOffer, *certificate_, 10, "local"),
                                        [](RtcErrorRecord result) { CHECK(result.ok()) << result.message(); });
      });
    }
    return connection;
  }
  // Runs an empty task on each thread to let earlier posted work finish. The network thread comes
  // first, so that what it passes on to the signaling thread is covered by the second wait.
  void Flush() {
    env_.OnNetwork([] {});
    env_.OnSignaling([] {});
  }

  std::shared_ptr<RtcCertificate> certificate_ = RtcCertificate::Generate();
  CallObserver observer_;
  ConnectionEnv env_;
};

TEST_F(ConnectionCloseTest, CloseTellsTheObserverOnceAndEndsTheTransports) {
  std::shared_ptr<RtcPeerConnection> connection = Make(true);
  const std::set<std::string> names = {"0", "1"};
  // Shows that both transports exist before the close, so that the count of 0 afterwards means
  // something.
  EXPECT_EQ(env_.OnNetwork([&] { return connection->GetTransportStatsByNames(names).size(); }), 2u);
  // Closing twice in a row must have the effect of closing once, which is why the checks below
  // count notifications instead of merely looking for them.
  env_.OnSignaling([&] {
    connection->Close();
    connection->Close();
  });
  const std::vector<IceConnectionState> states = observer_.ice_states();
  // Counted because other ICE states may have been reported earlier; the connection states, by
  // contrast, must consist of kClosed alone.
  EXPECT_EQ(std::count(states.begin(), states.end(), IceConnectionState::kClosed), 1);
  EXPECT_EQ(observer_.connection_states(), std::vector<PeerConnectionState>{PeerConnectionState::kClosed});
  ASSERT_EQ(observer_.usage_reports().size(), 1u);
  // The report is a set of bits, so one bit is tested and the others are left open.
  EXPECT_TRUE(observer_.usage_reports()[0] & kUsageCloseCalled);
  EXPECT_TRUE(connection->IsClosed());
  EXPECT_EQ(connection->connection_state(), PeerConnectionState::kClosed);
  EXPECT_EQ(connection->standardized_ice_connection_state(), IceConnectionState::kClosed);
  // The transports are gone after the close, although the connection object still exists and
  // answers queries.
  EXPECT_EQ(env_.OnNetwork([&] { return connection->GetTransportStatsByNames(names).size(); }), 0u);
  for (const std::shared_ptr<RtpTransceiverInterface>& transceiver : connection->GetTransceivers()) {
    EXPECT_TRUE(transceiver->stopped());
  }
  // Closed, the connection refuses what needs it open.
  auto channel = env_.OnSignaling([&] { return connection->CreateDataChannel("late", nullptr); });
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().type(), RtcErrorType::kWrongState);
  // The text is checked by its length and its last four characters, so any rewording of the
  // message has to be matched here.
  EXPECT_EQ(channel.error().message().size(), 51u);
  EXPECT_TRUE(channel.error().message().ends_with("sed."));
  // Taken after the close and its checks, so that destroying a closed connection can be shown to
  // add no further event.
  const size_t heard = observer_.event_count();
  env_.Destroy(connection);
  EXPECT_EQ(observer_.event_count(), heard);
}

// The request's answer is a task posted to the signaling thread, which Close blocks: Close takes
// the answer itself, and the task finds nothing left to do.
TEST_F(ConnectionCloseTest, CloseWithAStatisticsRequestPendingReturns) {
  std::shared_ptr<RtcPeerConnection> connection = Make(true);
  int answers = 0;
  size_t transports = 0;
  // Both requests and the close happen within one signaling task. The answer posted to that thread
  // cannot run in between, so the requests are certainly still pending when Close begins.
  env_.OnSignaling([&] {
    connection->stats_collector()->RequestTransportStats([&](std::map<std::string, TransportStats> stats) {
      ++answers;
      transports = stats.size();
    });
    // Made while the first is outstanding. Both callbacks must be called, which gives the two
    // answers counted below.
    connection->stats_collector()->RequestTransportStats([&](std::map<std::string, TransportStats>) { ++answers; });
    EXPECT_TRUE(connection->stats_collector()->has_pending_request());
    connection->Close();
    // Checked inside the task, directly after Close returns: the callbacks ran during the call and
    // not at some later time.
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(connection->stats_collector()->has_pending_request());
  });
  // Lets the task that was posted for the answer run. The count must stay at 2, or a callback has
  // been called twice.
  Flush();
  EXPECT_EQ(answers, 2);
  // The first callback received both transports, so Close collected the statistics before the
  // transports ended.
  EXPECT_EQ(transports, 2u);
}

TEST_F(ConnectionCloseTest, IceStateFollowsTheTransportsConnectivity) {
  // Made without an offer, so there are no transports of its own and the states come from the
  // notifications sent here.
  std::shared_ptr<RtcPeerConnection> connection = Make();
  // Checking, then completed: connected comes first.
  connection->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kChecking));
  // One notification gives two reported states: the jump from checking to completed is filled in
  // with connected.
  connection->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kCompleted));
  // The notifications are handled on another thread's time, so the observer is read after the
  // wait.
  Flush();
  EXPECT_EQ(observer_.ice_states(), (std::vector<IceConnectionState>{IceConnectionState::kChecking,
                                                                       IceConnectionState::kConnected,
                                                                       IceConnectionState::kCompleted}));
  EXPECT_TRUE(connection->usage().events() & kUsageIceConnected);
  // Connecting again after completed is a disconnection; after a failure it changes nothing.
  connection->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kChecking));
  connection->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kFailed));
  connection->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kChecking));
  Flush();
  // The observer's list is cumulative, so the first three states appear again. The three
  // notifications since then add two entries: disconnected and failed.
  EXPECT_EQ(observer_.ice_states(),
            (std::vector<IceConnectionState>{IceConnectionState::kChecking, IceConnectionState::kConnected,
                                             IceConnectionState::kCompleted, IceConnectionState::kDisconnected,
                                             IceConnectionState::kFailed}));
}

// The offer has sections 0 and 1, so 9 names no transport and the set-up fails. The id is kept
// once for the signaling side and once for the network side, and a failure must leave neither
// behind.
TEST_F(ConnectionCloseTest, DataTransportSetUpWithoutOneLeavesBothIdsUnset) {
  std::shared_ptr<RtcPeerConnection> connection = Make(true);
  EXPECT_FALSE(env_.OnSignaling([&] { return connection->SetUpDataChannelTransport("9"); }));
  EXPECT_FALSE(connection->data_channel_section_id());
  // The network side's copy is read on the network thread.
  EXPECT_FALSE(env_.OnNetwork([&] { return connection->network_data_channel_section_id().has_value(); }));
  EXPECT_TRUE(connection->data_channel_transport_name().empty());
}

TEST_F(ConnectionCloseTest, DescriptionQueriesAndLegacyRequests) {
  // Without any description, there is no section to find and no role to report, so both queries
  // return false.
  std::shared_ptr<RtcPeerConnection> bare = Make();
  int32_t index = -1;
  DtlsRole role = DtlsRole::kClient;
  EXPECT_FALSE(env_.OnSignaling([&] { return bare->GetLocalCandidateSectionIndex("0", &index); }));
  EXPECT_FALSE(env_.OnSignaling([&] { return bare->GetTlsRole("0", &role); }));

  std::shared_ptr<RtcPeerConnection> offered = Make(true);
  EXPECT_TRUE(env_.OnSignaling([&] { return offered->GetLocalCandidateSectionIndex("1", &index); }));
  EXPECT_EQ(index, 1);
  // One past the last section of the offer, which has 0 and 1.
  EXPECT_FALSE(env_.OnSignaling([&] { return offered->GetLocalCandidateSectionIndex("2", &index); }));
  EXPECT_FALSE(env_.OnSignaling([&] { return offered->GetTlsRole("0", &role); })) << "no remote description yet";

  // Stores the number of reports, so a count still at 0 means either that no answer came or that
  // it was empty.
  struct Observer final : LegacyStatsObserver {
    void OnComplete(const std::vector<const LegacyReport*>& reports) override { count = reports.size(); }
    size_t count = 0;
  } legacy;
  const MediaTrack unknown("audio", "nobody");
  // A request needs an observer to answer to, and a track, if given, must be known to the
  // connection. A null track is accepted and asks without naming one.
  EXPECT_FALSE(env_.OnSignaling([&] { return offered->GetLegacyStats(nullptr, nullptr, 0); }));
  EXPECT_FALSE(env_.OnSignaling([&] { return offered->GetLegacyStats(&legacy, &unknown, 0); }));
  EXPECT_TRUE(env_.OnSignaling([&] { return offered->GetLegacyStats(&legacy, nullptr, 0); }));
  // Waits for the reports before the count is read, and while the local observer still exists.
  Flush();
  EXPECT_GT(legacy.count, 0u) << "the session, transports and candidates are reported";
}

// Dropping a connection is not the same as closing it: no closed state is announced and no usage
// report is made.
TEST_F(ConnectionCloseTest, DestructionWithoutCloseTellsNothing) {
  std::shared_ptr<RtcPeerConnection> connection = Make(true);
  // Events from setting up the offer may still be on their way. They have to arrive before the
  // count is taken, or they would look like events of the destruction.
  Flush();
  const size_t heard = observer_.event_count();
  env_.Destroy(connection);
  Flush();
  EXPECT_EQ(observer_.event_count(), heard);
  EXPECT_TRUE(observer_.usage_reports().empty());
}

// The marker is "Disabled" at the start of the value, compared by case: "Disabled,x" counts, while
// "Disable" is one letter short and "disabled" starts with the wrong case. A trial that is not
// set, such as E, does not count either.
TEST(FieldTrialTest, OnlyValuesStartingWithTheMarkerCount) {
  MapSettingsSource trials({{"A", "Disabled"}, {"B", "Disabled,x"}, {"C", "Disable"}, {"D", "disabled"}});
  EXPECT_TRUE(FieldTrialStartsWithMarker(trials, "A"));
  EXPECT_TRUE(FieldTrialStartsWithMarker(trials, "B"));
  EXPECT_FALSE(FieldTrialStartsWithMarker(trials, "C"));
  EXPECT_FALSE(FieldTrialStartsWithMarker(trials, "D"));
  EXPECT_FALSE(FieldTrialStartsWithMarker(trials, "E"));
}

}  // namespace
}  // namespace rtc
