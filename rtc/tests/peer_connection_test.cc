// Creating and initialising connections, and the ICE server URLs of their configurations.
#include "rtc/peer_connection/peer_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/peer_connection/ice_server_parser.h"
#include "rtc/peer_connection/stand_in_offer_answer_handler.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Dependencies that say when they are released, and a handler maker that counts its calls: a
// refused creation must release everything and build nothing.
struct Released {
  // Both release counts go up in a destructor, so they count objects let go, not objects made.
  // They are atomic so that a release on a thread other than the test's is still counted
  // correctly.
  std::atomic<int> allocators{0};
  std::atomic<int> legacy_resolvers{0};
  std::atomic<int> handlers_made{0};
};

// Writes to its Released through a raw pointer when it is destroyed, so the counters must outlive
// every allocator that points at them.
class NotingAllocator final : public PortAllocator {
 public:
  explicit NotingAllocator(Released* released) : PortAllocator({"127.0.0.1"}), released_(released) {}
  ~NotingAllocator() override { ++released_->allocators; }

 private:
  Released* released_;
};

class NotingLegacyResolver final : public LegacyAsyncResolverFactory {
 public:
  explicit NotingLegacyResolver(Released* released) : released_(released) {}
  ~NotingLegacyResolver() override { ++released_->legacy_resolvers; }
  // Answers before returning, with an empty address list, so no lookup takes place and a caller
  // sees its callback run inside its own call.
  void Resolve(const std::string&, int32_t, std::function<void(std::vector<SocketAddress>)> done) override {
    done({});
  }

 private:
  Released* released_;
};

TEST(CreatePeerConnectionTest, RefusalsReleaseEverythingAndBuildNothing) {
  // One refused creation: the flags say which dependencies are handed over and whether the ICE
  // intervals conflict, and the rest is the expected error. Only the end of the message is
  // compared, so its opening words are free to change.
  struct Case {
    const char* name;
    bool allocator, observer, new_resolver, legacy_resolver, bad_ice_settings;
    RtcErrorType type;
    const char* message_end;
  };
  const Case cases[] = {
      {"no allocator", false, true, false, false, false, RtcErrorType::kBadArgument, "port allocator given"},
      {"no observer", true, false, false, true, false, RtcErrorType::kBadArgument, "observer"},
      {"both resolver kinds", true, true, true, true, false, RtcErrorType::kBadArgument, "resolver given"},
      {"weak interval longer than strong", true, true, false, false, true, RtcErrorType::kValueOutOfRange, ""},
  };
  ConnectionEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case and declared before the dependencies: the destructors and the factory
    // lambda below reach it by address, and locals are destroyed in reverse order.
    Released released;
    ConnectionConfiguration configuration;
    // The weak interval of 500 ms exceeds the strong one of 100 ms, which is refused as out of
    // range. The other cases keep the default intervals, so their refusal comes from the
    // dependencies alone.
    if (c.bad_ice_settings) {
      configuration.ice_check_interval_strong_connectivity_ms = 100;
      configuration.ice_check_interval_weak_connectivity_ms = 500;
    }
    ConnectionDependencies dependencies;
    // The observer is lent by the environment and not owned by the dependencies, so no release is
    // counted for it.
    if (c.observer) dependencies.observer = &env.observer();
    if (c.allocator) dependencies.allocator = std::make_unique<NotingAllocator>(&released);
    if (c.new_resolver) dependencies.async_dns_resolver_factory = CreateDefaultResolverFactory();
    if (c.legacy_resolver) dependencies.legacy_resolver_factory = std::make_unique<NotingLegacyResolver>(&released);
    dependencies.offer_answer_handler_factory = [&released](PeerConnectionInternal* connection,
                                                            const ConnectionConfiguration& configuration,
                                                            ConnectionDependencies& deps, SharedRtcContext* context) {
      ++released.handlers_made;
      return CreateStandInOfferAnswerHandler(connection, configuration, deps, context);
    };
    auto created = env.Create(configuration, std::move(dependencies));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().type(), c.type);
    EXPECT_TRUE(created.error().message().ends_with(c.message_end)) << created.error().message();
    EXPECT_EQ(released.handlers_made, 0);
    // The moved-from dependencies are still in scope here, so a count of 1 means the refused
    // creation itself destroyed what it was given. Where the case gave none, the count must stay
    // 0.
    EXPECT_EQ(released.allocators, c.allocator ? 1 : 0);
    EXPECT_EQ(released.legacy_resolvers, c.legacy_resolver ? 1 : 0);
  }
}

TEST(CreatePeerConnectionTest, OnlyTheOldResolverKindIsWrappedAndServes) {
  ConnectionEnv env;
  Released released;
  ConnectionDependencies dependencies = env.Dependencies();
  dependencies.legacy_resolver_factory = std::make_unique<NotingLegacyResolver>(&released);
  auto created = env.Create({}, std::move(dependencies));
  ASSERT_TRUE(created.ok()) << created.error().message();
  std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
  ASSERT_NE(connection->resolver_factory(), nullptr);
  EXPECT_EQ(released.legacy_resolvers, 0);  // the adapter owns it now
  // The wrapped resolver lives exactly as long as the connection: its count was still 0 after
  // creation and becomes 1 only once the connection is destroyed.
  env.Destroy(connection);
  EXPECT_EQ(released.legacy_resolvers, 1);
}

// More than 32 relay servers: one warning and the first 32 kept, each with the logging id; the
// allocator is given exactly those.
TEST(CreatePeerConnectionTest, RelayServersAreCappedAt32) {
  ConnectionEnv env;
  // The two sides of the limit: 32 relays all fit without a warning, while with 33 the last one,
  // relay32, is dropped and one warning is logged.
  for (int count : {32, 33}) {
    SCOPED_TRACE(count);
    ConnectionConfiguration configuration;
    configuration.turn_logging_id = "log-id";
    for (int i = 0; i < count; ++i) {
      IceServerEntry entry;
      entry.urls = {"turn:relay" + std::to_string(i) + ".example:3478"};
      entry.username = "user";
      entry.password = "secret";
      configuration.ice_servers.push_back(entry);
    }
    IceServerEntry stun;
    // Listed after the relays, so the STUN usage event checked below shows that entries behind the
    // 32nd relay are still read and that a STUN server takes no place under the cap.
    stun.urls = {"stun:stun.example"};
    configuration.ice_servers.push_back(stun);

    // Has to exist before the connection is created, because the warning is logged during
    // creation.
    LogLines warnings(base::LOG_WARNING);
    std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie(configuration);
    EXPECT_EQ(warnings.CountContaining("relay servers"), count > 32 ? 1u : 0u);
    // The allocator is read on the network thread. The lambda returns the list by value, so the
    // checks below work on a copy and need no further hop.
    const std::vector<RelayServerConfig> relays =
        env.OnNetwork([&] { return connection->port_allocator()->relays(); });
    ASSERT_EQ(relays.size(), 32u);
    // Position i must hold relay i, from relay0 to relay31, which proves that the first ones are
    // kept and in their configured order.
    for (size_t i = 0; i < relays.size(); ++i) {
      EXPECT_EQ(relays[i].address.host, "relay" + std::to_string(i) + ".example");
      EXPECT_EQ(relays[i].turn_logging_id, "log-id");
    }
    // An exact comparison, not a mask test: any further usage event recorded during creation would
    // fail it.
    EXPECT_EQ(env.OnSignaling([&] { return connection->usage().events(); }),
              kUsageRelayServerAdded | kUsageStunServerAdded);
    env.Destroy(connection);
  }
}

TEST(CreatePeerConnectionTest, LegacySemanticsStartsWithAudioThenVideo) {
  struct Case {
    SdpSemantics semantics;
    size_t warnings;
    std::vector<MediaType> kinds;
  };
  const Case cases[] = {
      {SdpSemantics::kLegacy, 1, {MediaType::kAudio, MediaType::kVideo}},
      {SdpSemantics::kPerTransceiver, 0, {}},
  };
  ConnectionEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.semantics));
    ConnectionConfiguration configuration;
    configuration.sdp_semantics = c.semantics;
    LogLines warnings(base::LOG_WARNING);
    std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie(configuration);
    EXPECT_EQ(warnings.CountContaining("legacy semantics"), c.warnings);
    // An ASSERT inside the lambda returns from the lambda only. A wrong transceiver count
    // therefore skips the loop that would index past the expected kinds, and the connection is
    // still destroyed below.
    env.OnSignaling([&] {
      // Bound by reference on purpose: copying the vector would add a reference to each proxy and
      // break the use_count check below.
      const auto& transceivers = connection->transceivers()->transceivers();
      ASSERT_EQ(transceivers.size(), c.kinds.size());
      for (size_t i = 0; i < transceivers.size(); ++i) {
        EXPECT_EQ(transceivers[i]->internal()->media_type(), c.kinds[i]);
        EXPECT_EQ(transceivers[i].use_count(), 1);  // a new proxy starts with one reference
        EXPECT_EQ(transceivers[i]->owner_thread(), connection->signaling_thread());
      }
      EXPECT_EQ(connection->IsUnifiedMode(), c.semantics == SdpSemantics::kPerTransceiver);
    });
    env.Destroy(connection);
  }
}

// The usage report waits for the configured delay, 60000 ms without one, on the signaling
// thread's clock (a simulated one here).
TEST(CreatePeerConnectionTest, UsageReportIsDueAfterTheReportDelay) {
  struct Case {
    std::optional<int32_t> delay_ms;
    int64_t due_ms;
  };
  for (const Case c : {Case{std::nullopt, 60000}, Case{1500, 1500}}) {
    SCOPED_TRACE(c.due_ms);
    // The queue counts in microseconds and starts at 0, so a task's due time equals its delay:
    // 1500 ms is expected at 1500000. The threads are put together by hand here because the
    // signaling thread has to be this simulated queue.
    SimulatedTaskQueue signaling(0);
    signaling.AdvanceTo(0);  // this thread runs the simulated queue
    std::shared_ptr<RtcThread> network = RtcThread::Create("rtc-network");
    std::shared_ptr<RtcThread> worker = RtcThread::Create("rtc-worker");
    auto context = SharedRtcContext::CreateWithThreads(&signaling, network.get(), worker.get(),
                                                       RtcMediaEngine::CreateDefault());
    RecordingObserver observer;
    ConnectionConfiguration configuration;
    configuration.report_usage_pattern_delay_ms = c.delay_ms;
    ConnectionDependencies dependencies;
    dependencies.observer = &observer;
    dependencies.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"127.0.0.1"});
    auto created = CreatePeerConnection(context, {}, nullptr, nullptr, configuration, std::move(dependencies));
    ASSERT_TRUE(created.ok()) << created.error().message();
    std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
    const auto posted = signaling.posted();
    // Exactly one task may be due at the report time. Other tasks may be posted, but none at that
    // same instant.
    EXPECT_EQ(std::count_if(posted.begin(), posted.end(), [&](const auto& p) { return p.first == c.due_ms * 1000; }), 1);
    // One microsecond early, at 1499999 for the 1500 ms case, nothing may have been reported; the
    // next step, to 1500000, brings the report.
    signaling.AdvanceTo(c.due_ms * 1000 - 1);
    EXPECT_TRUE(observer.usage_reports().empty());
    signaling.AdvanceTo(c.due_ms * 1000);
    EXPECT_EQ(observer.usage_reports().size(), 1u);
    // Ten times the delay leaves room for a repeating timer to fire again, so an unchanged count
    // shows that the report is not rescheduled.
    signaling.AdvanceTo(10 * c.due_ms * 1000);
    EXPECT_EQ(observer.usage_reports().size(), 1u);  // once
    // The connection goes before the context, and both go while the queue, the threads and the
    // observer they were given by plain pointer still exist.
    connection.reset();
    context.reset();
  }
}

TEST(CreatePeerConnectionTest, InitialisationKeepsTheConfigurationAndBuildsTheController) {
  ConnectionEnv env;
  ConnectionConfiguration configuration;
  configuration.bundle_policy = 1;
  // Checked below by its effect: with this policy the allocator's candidate filter must be the
  // relay one.
  configuration.ice_transport_policy = 1;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie(configuration);
  env.OnSignaling([&] {
    EXPECT_EQ(connection->configuration().bundle_policy, 1);
    EXPECT_NE(connection->legacy_collector(), nullptr);
    ASSERT_NE(connection->stats_collector(), nullptr);
    EXPECT_EQ(connection->stats_collector()->cache_lifetime_us(), 50000);
    EXPECT_NE(connection->offer_answer_handler(), nullptr);
    EXPECT_FALSE(connection->encryption());  // neither a certificate nor a generator
  });
  // The transport controller and the allocator are read on the network thread, unlike the members
  // above, which are read on the signaling thread.
  env.OnNetwork([&] {
    ASSERT_NE(connection->transport_controller(), nullptr);
    EXPECT_EQ(connection->transport_controller()->config().bundle_policy, 1);
    EXPECT_EQ(connection->port_allocator()->candidate_filter(), kCandidateFilterRelay);
  });
}

// Rows for refused URLs name only the first two fields; the rest are zero-initialised and never
// read, because the loop moves on after a refusal.
struct UrlCase {
  const char* url;
  RtcErrorType type;
  bool relay;
  const char* host;
  int32_t port;
  // Compared for relays only; in the STUN rows it is just a filler.
  RelayProtocol protocol;
};

// The rows fix these rules: schemes ignore case, the default port is 3478 for stun and turn and
// 5349 for stuns and turns, an IPv6 host loses its brackets, and ports 0 and 65536 are refused. A
// transport query is refused on stun; turn takes tcp but not sctp, and turns stays TLS with tcp
// and refuses udp.
TEST(IceServerParserTest, UrlsFollowTheirSchemes) {
  const UrlCase cases[] = {
      {"stun:stun.example.org", RtcErrorType::kOk, false, "stun.example.org", 3478, RelayProtocol::kUdp},
      {"stuns:stun.example.org", RtcErrorType::kOk, false, "stun.example.org", 5349, RelayProtocol::kUdp},
      {"STUN:192.0.2.7:3479", RtcErrorType::kOk, false, "192.0.2.7", 3479, RelayProtocol::kUdp},
      {"stun:[2001:db8::1]:19302", RtcErrorType::kOk, false, "2001:db8::1", 19302, RelayProtocol::kUdp},
      {"turn:relay.example", RtcErrorType::kOk, true, "relay.example", 3478, RelayProtocol::kUdp},
      {"turn:relay.example:80?transport=tcp", RtcErrorType::kOk, true, "relay.example", 80, RelayProtocol::kTcp},
      {"turns:relay.example", RtcErrorType::kOk, true, "relay.example", 5349, RelayProtocol::kTls},
      {"turns:[::1]?transport=tcp", RtcErrorType::kOk, true, "::1", 5349, RelayProtocol::kTls},
      {"stun:host?transport=udp", RtcErrorType::kMalformedText},
      {"stun:host:0", RtcErrorType::kMalformedText},
      {"stun:host:65536", RtcErrorType::kMalformedText},
      {"stun:host:", RtcErrorType::kMalformedText},
      {"stun:", RtcErrorType::kMalformedText},
      {"stun://host", RtcErrorType::kMalformedText},
      {"stun:user@host", RtcErrorType::kMalformedText},
      {"stun:[::1", RtcErrorType::kMalformedText},
      {"stun:[not-v6]", RtcErrorType::kMalformedText},
      {"http:host", RtcErrorType::kMalformedText},
      {"host", RtcErrorType::kMalformedText},
      {"turn:relay.example?transport=sctp", RtcErrorType::kMalformedText},
      {"turns:relay.example?transport=udp", RtcErrorType::kMalformedText},
  };
  // Complete credentials, so that a refused relay URL is refused for its text and not for a
  // missing password.
  IceServerEntry entry;
  entry.username = "user";
  entry.password = "secret";
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    // New containers for each URL, so the sizes below count what this one URL added.
    StunServerSet stun;
    std::vector<RelayServerConfig> relays;
    const RtcErrorRecord error = ParseIceServerUrl(entry, c.url, &stun, &relays);
    EXPECT_EQ(error.type(), c.type) << error.message();
    if (!error.ok()) {
      EXPECT_TRUE(stun.empty() && relays.empty());
      continue;
    }
    ASSERT_EQ(stun.size() + relays.size(), 1u);
    const ServerAddress address = c.relay ? relays.at(0).address : *stun.begin();
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    if (c.relay) {
      EXPECT_EQ(relays[0].protocol, c.protocol);
      EXPECT_EQ(relays[0].username, "user");
    }
  }
}

TEST(IceServerParserTest, RelaysNeedCredentialsAndEntriesNeedUrls) {
  StunServerSet stun;
  std::vector<RelayServerConfig> relays;
  IceServerEntry no_password;
  // The order matters: the STUN URL is accepted before the relay URL fails for want of a password,
  // and it stays in the output. A failed ParseIceServers can thus leave partial results behind,
  // unlike a single refused URL.
  no_password.urls = {"stun:fine.example", "turn:relay.example"};
  no_password.username = "user";
  EXPECT_EQ(ParseIceServers({no_password}, &stun, &relays).type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(stun.size(), 1u);  // what came before the failure
  // An entry without URLs is an error in itself, of a different type from missing credentials.
  EXPECT_EQ(ParseIceServers({IceServerEntry{}}, &stun, &relays).type(), RtcErrorType::kMalformedText);
}

// Every line of every corpus file either reads as one server or is refused leaving none.
TEST(IceServerParserTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_ICE_SERVER_URL_CORPUS");
  // Unset and empty are treated alike: the test is skipped, not failed, where no corpus is
  // configured.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_ICE_SERVER_URL_CORPUS is not set";
  IceServerEntry entry;
  entry.username = "user";
  entry.password = "secret";
  size_t lines = 0, accepted = 0;
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    // Built from pointer and size, so zero bytes in a corpus file reach the parser instead of
    // ending the text. Lines are split at the newline only, which leaves a carriage return in the
    // line.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      StunServerSet stun;
      std::vector<RelayServerConfig> relays;
      const bool ok = ParseIceServerUrl(entry, line, &stun, &relays).ok();
      accepted += ok;
      // The parser has to be all or nothing for any input: an accepted line adds exactly one
      // server to one of the two lists, a refused one adds none.
      EXPECT_EQ(stun.size() + relays.size(), ok ? 1u : 0u) << line;
    }
  });
  // Without these two checks a wrong or empty corpus directory would pass with nothing parsed.
  EXPECT_GT(files, 0u);
  EXPECT_GT(lines, 0u);
  EXPECT_LE(accepted, lines);
}

}  // namespace
}  // namespace rtc
