// ICE-server entry equality, the configuration update of a running connection, candidate-pair
// classification and the usage metrics.
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "gtest/gtest.h"
#include "rtc/peer_connection/candidate_pair_classification.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/usage_metrics.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Most checks here are tables whose rows vary one input and give the expected result. Entry
// equality, pair classification and the metrics are plain function calls, and what the metrics
// record is read back through a HistogramTester. The update tests run a connection from
// ConnectionEnv: the update goes in on the signaling thread, while the restart count and candidate
// filter are read on the network thread. A refused or failed update must leave the stored
// configuration as it was.
TEST(IceServerEntryTest, EveryFieldCountsAndTextsCompareAsBytes) {
  IceServerEntry base;
  base.uri = "stun:a.example";
  base.urls = {"stun:b.example", "stun:c.example"};
  base.username = "User";
  base.password = "secret";
  base.tls_alpn_protocols = {"h2", "webrtc"};
  struct Case {
    const char* name;
    void (*change)(IceServerEntry&);
  };
  // One field changes per row. A swap counts as a difference, so lists are compared in order and
  // not as sets.
  const Case cases[] = {
      {"urls reordered", [](IceServerEntry& e) { std::swap(e.urls[0], e.urls[1]); }},
      {"username case", [](IceServerEntry& e) { e.username = "user"; }},
      {"single url", [](IceServerEntry& e) { e.uri += "x"; }},
      {"certificate policy", [](IceServerEntry& e) { e.tls_cert_policy = 1; }},
      {"alpn reordered", [](IceServerEntry& e) { std::swap(e.tls_alpn_protocols[0], e.tls_alpn_protocols[1]); }},
      {"a curve more", [](IceServerEntry& e) { e.tls_elliptic_curves.push_back("P-256"); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so the changes do not add up.
    IceServerEntry changed = base;
    c.change(changed);
    EXPECT_FALSE(IceServerEntriesEqual(base, changed)) << c.name;
  }
  EXPECT_TRUE(IceServerEntriesEqual(base, base));
  EXPECT_TRUE(IceServerEntriesEqual(IceServerEntry{}, IceServerEntry{}));
}

// A connection whose controller counts the ICE restarts it was asked for.
class ConfigurationUpdateTest : public ::testing::Test {
 protected:
  // The count runs from the connection's creation and is read on the network thread, where its
  // controller is used.
  uint64_t Restarts(const std::shared_ptr<RtcPeerConnection>& connection) {
    return env_.OnNetwork([&] { return connection->transport_controller()->ice_restart_requests(); });
  }
  RtcErrorRecord Update(const std::shared_ptr<RtcPeerConnection>& connection, const ConnectionConfiguration& c) {
    return env_.OnSignaling([&] { return connection->SetConfiguration(c); });
  }
  ConnectionEnv env_;
};

TEST_F(ConfigurationUpdateTest, RestartsFollowServersPoliciesAndSurfacing) {
  ConnectionConfiguration stun;
  stun.ice_servers = {IceServerEntry{}};
  stun.ice_servers[0].urls = {"stun:127.0.0.1:3478"};
  struct Case {
    const char* name;
    int32_t policy_before;
    int32_t policy_after;
    bool surfacing;
    bool servers_change;
    bool restart;
  };
  // Policy 3 lets all candidates through and 1 relayed ones alone. With surfacing on, widening
  // from 1 to 3 needs no restart, but narrowing from 3 to 1 still does; with it off, widening
  // restarts too. A changed server list restarts even when the policy stays at 3.
  const Case cases[] = {
      {"same configuration", 3, 3, false, false, false},
      {"relay to all, surfacing", 1, 3, true, false, false},
      {"all to relay, surfacing", 3, 1, true, false, true},
      {"relay to all, no surfacing", 1, 3, false, false, true},
      {"servers change", 3, 3, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfiguration before;
    before.ice_transport_policy = c.policy_before;
    before.surface_ice_candidates_on_ice_transport_type_changed = c.surfacing;
    // A new connection per row starts the restart count at zero.
    std::shared_ptr<RtcPeerConnection> connection = env_.CreateOrDie(before);
    // Surfacing is the same before and after, so just the policy and the servers can cause a
    // restart.
    ConnectionConfiguration after = before;
    after.ice_transport_policy = c.policy_after;
    if (c.servers_change) after.ice_servers = stun.ice_servers;
    ASSERT_TRUE(Update(connection, after).ok());
    EXPECT_EQ(Restarts(connection), c.restart ? 1u : 0u);
    EXPECT_EQ(connection->configuration().ice_transport_policy, c.policy_after);
    // The filter must follow the policy in every row, also where no restart was asked for.
    EXPECT_EQ(env_.OnNetwork([&] { return connection->port_allocator()->candidate_filter(); }),
              CandidateFilterOfPolicy(c.policy_after));
    env_.Destroy(connection);
  }
}

TEST_F(ConfigurationUpdateTest, RefusalsLeaveTheConfigurationAsItWas) {
  std::shared_ptr<RtcPeerConnection> connection = env_.CreateOrDie();
  ConnectionConfiguration c = connection->configuration();
  // The largest size accepted; 65536 below is refused. Storing it first also gives the later
  // checks a value that a refused update could visibly disturb.
  c.ice_candidate_pool_size = 65535;
  EXPECT_TRUE(Update(connection, c).ok());
  EXPECT_EQ(connection->configuration().ice_candidate_pool_size, 65535);

  struct Case {
    const char* name;
    void (*change)(ConnectionConfiguration&);
    RtcErrorType type;
    // Zero means the length is not checked. Where it is given, rewording the message means
    // changing the number.
    size_t message_length;
  };
  const Case cases[] = {
      {"pool size 65536", [](ConnectionConfiguration& x) { x.ice_candidate_pool_size = 65536; },
       RtcErrorType::kValueOutOfRange, 0},
      {"negative pool size", [](ConnectionConfiguration& x) { x.ice_candidate_pool_size = -1; },
       RtcErrorType::kValueOutOfRange, 0},
      {"bundle policy", [](ConnectionConfiguration& x) { x.bundle_policy = 1; }, RtcErrorType::kForbiddenChange, 50},
      {"semantics", [](ConnectionConfiguration& x) { x.sdp_semantics = SdpSemantics::kLegacy; },
       RtcErrorType::kForbiddenChange, 50},
      {"weak interval above the strong one",
       [](ConnectionConfiguration& x) {
         // Weak connectivity may not be checked at longer intervals than strong: 20 against 10 is
         // refused.
         x.ice_check_interval_strong_connectivity_ms = 10;
         x.ice_check_interval_weak_connectivity_ms = 20;
       },
       RtcErrorType::kValueOutOfRange, 0},
      {"relay without credentials",
       [](ConnectionConfiguration& x) {
         // A turn URL needs a username and password, and this entry has neither.
         x.ice_servers = {IceServerEntry{}};
         x.ice_servers[0].urls = {"turn:127.0.0.1"};
       },
       RtcErrorType::kBadArgument, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Starts from the stored configuration, so the row's change is the one reason for a refusal.
    ConnectionConfiguration changed = connection->configuration();
    test.change(changed);
    const RtcErrorRecord error = Update(connection, changed);
    EXPECT_EQ(error.type(), test.type);
    if (test.message_length) {
      EXPECT_EQ(error.message().size(), test.message_length);
    }
    // Rows are picked by their name: one with "pool" in it expects an empty message, so renaming a
    // row can add or drop this check.
    if (std::string_view(test.name).find("pool") != std::string_view::npos) {
      EXPECT_EQ(error.message(), "");
    }
    // The same four values after each row: no refusal may store part of its change.
    EXPECT_EQ(connection->configuration().bundle_policy, 0);
    EXPECT_EQ(connection->configuration().sdp_semantics, SdpSemantics::kPerTransceiver);
    EXPECT_EQ(connection->configuration().ice_candidate_pool_size, 65535);
    EXPECT_TRUE(connection->configuration().ice_servers.empty());
  }
  // A closed connection refuses even the configuration it already has.
  env_.OnSignaling([&] { connection->Close(); });
  EXPECT_EQ(Update(connection, connection->configuration()).type(), RtcErrorType::kWrongState);
}

// The allocator of this connection gathers on a host name, which it refuses to be configured
// with: the filter the update set first goes back, and the stored configuration stays.
TEST_F(ConfigurationUpdateTest, AFailedNetworkApplySetsTheNetworkSideBack) {
  ConnectionDependencies dependencies = env_.Dependencies();
  dependencies.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"localhost"});
  auto created = env_.Create(ConnectionConfiguration(), std::move(dependencies));
  ASSERT_TRUE(created.ok());
  std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
  ConnectionConfiguration relay_only = connection->configuration();
  relay_only.ice_transport_policy = 1;
  // A second change besides the policy. It starts unset and must be unset again after the failure,
  // so the update is undone as a whole.
  relay_only.ice_check_min_interval_ms = 500;
  const RtcErrorRecord error = Update(connection, relay_only);
  EXPECT_EQ(error.type(), RtcErrorType::kInternalFailure);
  EXPECT_EQ(error.message().size(), 47u);
  EXPECT_EQ(connection->configuration().ice_transport_policy, 3);
  EXPECT_FALSE(connection->configuration().ice_check_min_interval_ms);
  // Back to the filter for policy 3, although the update had already put the one for policy 1 in
  // place.
  EXPECT_EQ(env_.OnNetwork([&] { return connection->port_allocator()->candidate_filter(); }),
            CandidateFilterOfPolicy(3));
  // Going from 3 to 1 asks for a restart when it succeeds; a failed update must not.
  EXPECT_EQ(Restarts(connection), 0u);
}

// An empty ip leaves the address unset, which with a hostname makes an unresolved candidate. Other
// text must be a valid IP literal, because the parsed result is dereferenced unchecked.
IceCandidateRecord Host(const std::string& ip, const std::string& hostname = "") {
  IceCandidateRecord candidate;
  candidate.type = std::string(kLocalPortType);
  candidate.protocol = "udp";
  if (!ip.empty()) candidate.address.ip = *net::IPAddress::FromLiteral(ip);
  candidate.address.hostname = hostname;
  return candidate;
}

// Keeps one fixed address, so these candidates differ by type alone.
IceCandidateRecord OfType(std::string_view type) {
  IceCandidateRecord candidate = Host("203.0.113.9");
  candidate.type = std::string(type);
  return candidate;
}

TEST(CandidatePairTest, TypesAndHostAddressClasses) {
  struct Case {
    const char* name;
    IceCandidateRecord local;
    IceCandidateRecord remote;
    int32_t value;
  };
  // Two hosts are split further by address: private with private gives 15, private with public 16,
  // public with public 18. The type text is compared with its case, so "Local" is not a host and
  // its pair lands on 24, the same value as two peer-reflexive candidates.
  const Case cases[] = {
      {"public host, unresolved host", Host("8.8.8.8"), Host("", "peer.local"), 23},
      {"relay, peer-reflexive", OfType(kRelayPortType), OfType(kPrflxPortType), 11},
      {"two peer-reflexive", OfType(kPrflxPortType), OfType(kPrflxPortType), 24},
      {"host text in another case", OfType("Local"), Host("10.0.0.1"), 24},
      {"two private hosts", Host("192.168.1.2"), Host("10.1.2.3"), 15},
      {"link-local and unique-local are private", Host("169.254.1.1"), Host("fd00::1"), 15},
      {"a named address with an IP counts as resolved", Host("8.8.8.8", "peer.local"), Host("8.8.4.4"), 18},
      {"server-reflexive, host", OfType(kStunPortType), Host("10.0.0.1"), 4},
      {"private, public", Host("172.16.0.1"), Host("1.1.1.1"), 16},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyCandidatePair(c.local, c.remote), c.value) << c.name;
}

// Builds an answer with one transport entry and no media section, which is enough for the
// credential check.
std::unique_ptr<TypedSessionDescription> RemoteWithCredentials(const std::string& ufrag, const std::string& pwd) {
  auto description = std::make_unique<SessionDescription>();
  TransportInfo info;
  info.content_name = "0";
  info.description.ice_ufrag = ufrag;
  info.description.ice_pwd = pwd;
  description->transport_infos().push_back(std::move(info));
  return std::make_unique<TypedSessionDescription>(DescriptionType::kAnswer, std::move(description));
}

TEST(UsageMetricsTest, FirstConnectMetricsAndIceCharacters) {
  struct Case {
    std::string ufrag;
    std::string pwd;
    int valid;
  };
  const ConnectionConfiguration configuration;
  const TypedSessionDescription local(DescriptionType::kOffer, std::make_unique<SessionDescription>());
  // ICE allows letters, digits, "+" and "/". One bad character in either text makes the pair
  // invalid, as "=" and "_" do here; empty texts hold none and count as valid.
  for (const Case& c : {Case{"abcd", "pass=word", 0}, Case{"", "", 1}, Case{"ab_c", "x", 0}, Case{"a+/b", "c", 1}}) {
    // Counts from its creation on, so each case sees its own records alone.
    base::HistogramTester histograms;
    RecordFirstConnectMetrics(configuration, local, *RemoteWithCredentials(c.ufrag, c.pwd));
    EXPECT_EQ(histograms.GetBucketCount(kValidIceCharactersHistogram, c.valid), 1) << c.ufrag << " " << c.pwd;
    EXPECT_EQ(histograms.GetBucketCount(kProvisionalAnswerHistogram, 0), 1);
    EXPECT_EQ(histograms.GetBucketCount(kRtcpMuxPolicyHistogram, 0), 1);
  }
  base::HistogramTester histograms;
  // Without a transport entry there are no credentials to judge, and nothing is recorded rather
  // than a 0.
  const TypedSessionDescription no_transport(DescriptionType::kAnswer, std::make_unique<SessionDescription>());
  RecordFirstConnectMetrics(configuration, local, no_transport);
  EXPECT_EQ(histograms.GetTotalCount(kValidIceCharactersHistogram), 0);
  // A provisional second type gives 1 after another provisional one and 2 after an answer.
  EXPECT_EQ(ProvisionalAnswerValue(DescriptionType::kProvisionalAnswer, DescriptionType::kProvisionalAnswer), 1);
  EXPECT_EQ(ProvisionalAnswerValue(DescriptionType::kAnswer, DescriptionType::kProvisionalAnswer), 2);
  // 7 is no known policy and gets a value of its own.
  EXPECT_EQ(BundlePolicyUsageValue(7), 3);
  EXPECT_EQ(RtcpMuxPolicyUsageValue(0), 1);
}

TEST(UsageMetricsTest, BundleUsageOfSectionKindsGroupsAndSemantics) {
  struct Case {
    std::vector<MediaType> kinds;
    bool grouped;
    SdpSemantics semantics;
    int32_t value;
  };
  // Data alone is 4 with the group and 1 without. A second section of the same kind matters: audio
  // with video is 5, two videos are 6. Under the legacy semantics a single grouped audio section
  // gives 8.
  const Case cases[] = {
      {{MediaType::kData}, true, SdpSemantics::kPerTransceiver, 4},
      {{MediaType::kData}, false, SdpSemantics::kPerTransceiver, 1},
      {{}, true, SdpSemantics::kPerTransceiver, 0},
      {{MediaType::kAudio, MediaType::kAudio}, false, SdpSemantics::kPerTransceiver, 3},
      {{MediaType::kAudio, MediaType::kVideo}, true, SdpSemantics::kPerTransceiver, 5},
      {{MediaType::kAudio}, true, SdpSemantics::kLegacy, 8},
      {{MediaType::kVideo, MediaType::kVideo}, true, SdpSemantics::kPerTransceiver, 6},
  };
  for (const Case& c : cases) {
    SessionDescription remote;
    SectionGroup bundle{std::string(kGroupSemanticsBundle), {}};
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      std::unique_ptr<MediaSectionDescription> section;
      // A kind other than these three would leave section null.
      if (c.kinds[i] == MediaType::kAudio) section = std::make_unique<AudioSectionDescription>();
      if (c.kinds[i] == MediaType::kVideo) section = std::make_unique<VideoSectionDescription>();
      if (c.kinds[i] == MediaType::kData) section = std::make_unique<DataSectionDescription>();
      // The index serves as the section's name and goes into the group as well; the two must match
      // for the group to cover the section.
      AddMediaSection(remote, std::to_string(i), MediaProtocolKind::kRtp, false, std::move(section));
      bundle.names.push_back(std::to_string(i));
    }
    // Without this the names collected above go unused. The row with no kinds adds a group with no
    // names and still expects 0.
    if (c.grouped) remote.groups().push_back(bundle);
    base::HistogramTester histograms;
    RecordBundleUsage(remote, c.semantics);
    EXPECT_EQ(histograms.GetBucketCount(kBundleUsageHistogram, c.value), 1) << c.value;
  }
}

TEST(UsageMetricsTest, OnlyTheFirstBestConnectionIsRecorded) {
  TransportStats stats;
  stats.channels.resize(2);
  // Its best_connection flag is left unset, and it comes first in the list, so taking the first
  // entry without looking at the flag would record the wrong pair.
  IceConnectionInfo not_best;
  not_best.local = Host("::1");
  not_best.remote = Host("::1");
  IceConnectionInfo first;
  first.best_connection = true;
  first.local = Host("192.168.0.2");
  first.remote = Host("10.0.0.2");
  // The copy keeps the best flag. With tcp and an IPv6 address, recording this one as well would
  // show in the TCP histogram and raise the family total to 2.
  IceConnectionInfo second = first;
  second.local = Host("2001:db8::5");
  second.local.protocol = "tcp";
  stats.channels[0].connections = {not_best, first};
  stats.channels[1].connections = {second};
  base::HistogramTester histograms;
  RecordBestConnection(stats);
  EXPECT_EQ(histograms.GetBucketCount(kCandidatePairUdpHistogram, 15), 1);
  EXPECT_EQ(histograms.GetTotalCount(kCandidatePairTcpHistogram), 0);
  EXPECT_EQ(histograms.GetBucketCount(kAddressFamilyHistogram, 2), 1);
  EXPECT_EQ(histograms.GetTotalCount(kAddressFamilyHistogram), 1);

  // A local host name still unresolved records the pair but no family.
  first.local = Host("", "me.local");
  // The list holds a copy, so the changed candidate has to be stored again.
  stats.channels[0].connections = {first};
  // A new tester, so the family recorded by the first call is not counted here.
  base::HistogramTester unresolved;
  RecordBestConnection(stats);
  EXPECT_EQ(unresolved.GetBucketCount(kCandidatePairUdpHistogram, 20), 1);
  EXPECT_EQ(unresolved.GetTotalCount(kAddressFamilyHistogram), 0);
}

}  // namespace
}  // namespace rtc
