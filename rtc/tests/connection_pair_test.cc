// Two connections on threads of their own negotiate through descriptions the test builds and
// reach each other over 127.0.0.1: the transport states their controllers aggregate arrive at the
// observers on the signaling threads.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Each side has its own environment and connection, and the test plays the signaling channel
// between them: it applies offer and answer to both, waits for gathering to end, then hands each
// side's candidates to the other. Calls on a connection run on its signaling thread, and the
// observers' recorded histories are polled until the expected state shows up. The order matters,
// as candidates are taken from what an observer has recorded so far.
template <typename T>
bool Has(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct Side {
  explicit Side(std::shared_ptr<RtcCertificate> cert) : certificate(std::move(cert)) {
    ConnectionConfiguration configuration;
    configuration.certificates = {certificate};
    connection = env.CreateOrDie(configuration);
    // Audio first, then video, to go with the two sections of the descriptions.
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      EXPECT_TRUE(env.OnSignaling([&] { return connection->AddTransceiver(kind, TransceiverInit()); }).ok());
    }
  }
  RtcErrorRecord Apply(bool local, std::unique_ptr<TypedSessionDescription> description) {
    return env.OnSignaling([&] {
      // Starts as a failure, so a callback that has not run when the set call returns reads as an
      // error and not as success.
      RtcErrorRecord outcome(RtcErrorType::kInternalFailure, "no answer");
      auto done = [&](RtcErrorRecord result) { outcome = std::move(result); };
      if (local) {
        connection->SetLocalDescription(std::move(description), done);
      } else {
        connection->SetRemoteDescription(std::move(description), done);
      }
      return outcome;
    });
  }
  // The other side's gathered candidates, as remote candidates here.
  void TakeCandidates(Side& other) {
    for (const auto& [mid, record] : other.env.observer().candidates()) {
      env.OnSignaling([&] {
        // Mid "0" is section 0 and the other mid is section 1, which holds for two sections and no
        // more.
        connection->AddIceCandidate(std::make_unique<SdpIceCandidate>(mid, mid == "0" ? 0 : 1, record),
                                    [](RtcErrorRecord result) { EXPECT_TRUE(result.ok()) << result.message(); });
      });
    }
  }

  // Declared first, so it exists before the constructor uses it and is destroyed after the
  // connection.
  ConnectionEnv env;
  std::shared_ptr<RtcCertificate> certificate;
  std::shared_ptr<RtcPeerConnection> connection;
};

TEST(ConnectionPairTest, AggregateStatesReachTheObservers) {
  Side offerer(RtcCertificate::Generate());
  Side answerer(RtcCertificate::Generate());
  auto offer = MakeTwoSectionDescription(DescriptionType::kOffer, *offerer.certificate, ConnectionRole::kActpass);
  auto answer = MakeTwoSectionDescription(DescriptionType::kAnswer, *answerer.certificate, ConnectionRole::kActive);
  // Each side takes ownership of what it applies, so the first gets a clone and the second the
  // original.
  ASSERT_TRUE(offerer.Apply(true, offer->Clone()).ok());
  ASSERT_TRUE(answerer.Apply(false, std::move(offer)).ok());
  ASSERT_TRUE(answerer.Apply(true, answer->Clone()).ok());
  ASSERT_TRUE(offerer.Apply(false, std::move(answer)).ok());

  for (Side* side : {&offerer, &answerer}) {
    ASSERT_TRUE(WaitFor([&] { return Has(side->env.observer().gathering_states(), IceGatheringState::kComplete); },
                        std::chrono::seconds(10)));
    // The whole history is compared: a repeated or extra state fails too.
    EXPECT_EQ(side->env.observer().gathering_states(),
              (std::vector<IceGatheringState>{IceGatheringState::kGathering, IceGatheringState::kComplete}));
    EXPECT_EQ(side->env.observer().candidate_count(), 2u);  // one host candidate per section
  }
  // Taken after both sides finished gathering, so the difference comes from the added candidates:
  // two of them, two clears.
  const uint64_t clears_before = offerer.env.OnSignaling([&] { return offerer.connection->stats_collector()->cache_clears(); });
  offerer.TakeCandidates(answerer);
  answerer.TakeCandidates(offerer);
  // Each candidate added clears the statistics cache before its caller hears.
  EXPECT_EQ(offerer.env.OnSignaling([&] { return offerer.connection->stats_collector()->cache_clears(); }),
            clears_before + answerer.env.observer().candidate_count());

  for (Side* side : {&offerer, &answerer}) {
    ASSERT_TRUE(WaitFor([&] { return Has(side->env.observer().connection_states(), PeerConnectionState::kConnected); },
                        std::chrono::seconds(15)));
    const std::vector<IceConnectionState> ice = side->env.observer().ice_states();
    ASSERT_TRUE(Has(ice, IceConnectionState::kConnected));
    // The first state reported must be checking; a jump straight to connected would fail.
    EXPECT_EQ(ice.front(), IceConnectionState::kChecking);
    // The history shows that connected was reached, this that the connection is still there.
    EXPECT_EQ(side->env.OnSignaling([&] { return side->connection->ice_connection_state(); }),
              IceConnectionState::kConnected);
    EXPECT_EQ(side->env.OnSignaling([&] { return side->connection->usage().events(); }) & kUsageIceConnected,
              kUsageIceConnected);
  }
}

}  // namespace
}  // namespace rtc
