// Transport events on their way from the network thread to the connection, and the callbacks
// that must not outlive it.
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/tests/peer_connection_test_support.h"
#include "rtc/transport/ice_transport.h"

namespace rtc {
namespace {

constexpr char kHandshakeErrorHistogram[] = "Rtc.PeerConnection.DtlsHandshakeFailures";

// A state notification relayed while the connection lives runs on the signaling thread; one
// whose task only runs after the connection was destroyed does nothing.
TEST(EventRelayTest, StateNotificationsReachOnlyALiveConnection) {
  for (bool destroy_first : {false, true}) {
    SCOPED_TRACE(destroy_first);
    ConnectionEnv env;
    std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
    RtcPeerConnection* raw = connection.get();
    env.OnSignaling([&] {
      // Queued behind this task on the signaling thread, which may destroy the connection first.
      env.OnNetwork([&] { raw->RelayStateNotification(0, static_cast<int32_t>(IceConnectionState::kChecking)); });
      if (destroy_first) env.Destroy(connection);
    });
    env.OnSignaling([] {});  // the relayed task has run
    const std::vector<IceConnectionState> states = env.observer().ice_states();
    if (destroy_first) {
      EXPECT_TRUE(states.empty());
    } else {
      EXPECT_EQ(states, std::vector<IceConnectionState>{IceConnectionState::kChecking});
      EXPECT_EQ(env.OnSignaling([&] { return connection->ice_connection_state(); }), IceConnectionState::kChecking);
    }
  }
}

// A stand-in data transport: the hub only needs the interface to hand it over.
class IdleDataTransport final : public DataChannelTransport {
 public:
  RtcErrorRecord OpenStream(int32_t) override { return RtcErrorRecord::Ok(); }
  RtcErrorRecord ResetStream(int32_t) override { return RtcErrorRecord::Ok(); }
  RtcErrorRecord SendData(int32_t, DataMessageKind, const DataChannelSettings&, std::span<const uint8_t>) override {
    return RtcErrorRecord::Ok();
  }
  bool IsReadyToSend() const override { return false; }
  void SetDataSink(DataChannelSink* sink) override { sink_ = sink; }
  DataChannelSink* sink_ = nullptr;
};

TEST(EventRelayTest, SectionTransportChangesReachTheDataSectionOnly) {
  struct Case {
    const char* name;
    bool with_dtls;
    bool handed_over;
    const char* posted_name;
  };
  const Case cases[] = {
      {"nobody", true, false, ""},  // no channel and not the data section: nothing happens
      {"data", false, true, ""},    // the data transport goes to the hub; no name to post
      {"data", true, true, "data-ice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.with_dtls ? " with DTLS" : ""));
    ConnectionEnv env;
    std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
    IdleDataTransport data;
    const bool answer = env.OnNetwork([&] {
      connection->set_network_data_channel_section_id("data");
      std::shared_ptr<DtlsTransportHandle> dtls;
      if (c.with_dtls) {
        std::shared_ptr<IceTransport> ice =
            IceTransport::Create("data-ice", 1, *SocketAddress::Parse("127.0.0.1:0"), &env.network());
        dtls = std::make_shared<DtlsTransportHandle>(std::move(ice), nullptr);
      }
      const bool result = connection->OnSectionTransportChanged(c.name, nullptr, dtls, &data);
      return result;
    });
    EXPECT_TRUE(answer);
    env.OnSignaling([] {});  // anything posted has run
    EXPECT_EQ(data.sink_ != nullptr, c.handed_over);
    EXPECT_EQ(env.OnSignaling([&] { return connection->data_channel_transport_name(); }), c.posted_name);
    env.OnNetwork([&] { connection->data_channel_hub()->SetDataTransport(nullptr); });
  }
}

TEST(EventRelayTest, HandshakeErrorsAfterTheConnectionAreDropped) {
  ConnectionEnv env;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
  std::function<void(int32_t)> report = env.OnSignaling([&] { return connection->MakeHandshakeErrorCallback(); });
  base::HistogramTester histograms;
  env.OnNetwork([&] { report(1); });
  EXPECT_EQ(histograms.GetBucketCount(kHandshakeErrorHistogram, 1), 1);
  env.Destroy(connection);
  report(1);
  EXPECT_EQ(histograms.GetTotalCount(kHandshakeErrorHistogram), 1);
}

TEST(EventRelayTest, RemoteCandidatesTheControllerRefusesOnlyWarn) {
  ConnectionEnv env;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
  IceCandidateRecord candidate;
  candidate.component = 1;
  candidate.protocol = "udp";
  candidate.type = "host";
  LogLines warnings(base::LOG_WARNING);
  env.OnSignaling([&] { connection->AddRemoteCandidate("no-such-section", candidate); });
  env.OnNetwork([] {});
  EXPECT_EQ(warnings.CountContaining("No transport for the candidates of no-such-section", base::LOG_WARNING), 1u);
}

}  // namespace
}  // namespace rtc
