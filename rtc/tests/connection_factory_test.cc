// The connection factory and the thread proxies in front of it and of its connections: defaults
// for what a connection's dependencies leave out, the media call's settings, and calls from other
// threads landing on the signaling thread with their results intact. Run under ThreadSanitizer
// too: the proxies are the only way the test threads reach a connection.
#include "rtc/factory/connection_factory.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Tests here reach a connection along one path: test thread, proxy, signaling thread, and the
// result back the same way. The fixture builds a context, a factory over it, and then connections
// through Create, and it keeps references to those until its destructor runs. State behind the
// proxies is fetched with OnSignaling, which returns after the lambda has run. Derived fixtures
// change just the context's settings or leave the media call factory out. The bit rate parser is
// checked apart from all this, as a plain function.
class FactoryFixture : public ::testing::Test {
 protected:
  // TEST_F constructs a fixture without arguments, hence the defaults; a derived fixture passes
  // its own values from a default constructor.
  explicit FactoryFixture(std::map<std::string, std::string> settings = {}, bool with_call_factory = true) {
    SharedRtcContext::Options options;
    options.settings = std::move(settings);
    context_ = SharedRtcContext::Create(options);
    // An ASSERT cannot be used in a constructor, and the steps below all need the context.
    CHECK(context_);
    ConnectionFactoryDependencies dependencies;
    dependencies.context = context_;
    if (with_call_factory) dependencies.call_factory = CreateDefaultMediaCallFactory();
    // Injected whatever the settings say, so a call without a controller shows the setting at work
    // and not a missing controller.
    dependencies.transport_controller = std::make_shared<CallComponent>();
    factory_ = CreateConnectionFactory(std::move(dependencies));
  }
  // Connections go before the factory that made them, and the context goes after this body with
  // the other members. The observer is declared first and so destroyed last, after the connections
  // that were given its address.
  ~FactoryFixture() override {
    connections_.clear();
    factory_.reset();
  }

  // Sets the observer alone, so that whatever else a connection has must come from the factory.
  // The pointer is borrowed: a connection made with it must not outlive the fixture.
  ConnectionDependencies Dependencies() {
    ConnectionDependencies dependencies;
    dependencies.observer = &observer_;
    return dependencies;
  }
  // A failure is recorded here and comes back as null, so callers assert on the pointer before
  // using it.
  std::shared_ptr<ConnectionProxy> Create(const ConnectionConfiguration& configuration,
                                          ConnectionDependencies dependencies) {
    auto created = factory_->CreateConnection(configuration, std::move(dependencies));
    EXPECT_TRUE(created.ok()) << created.error().message();
    if (!created.ok()) return nullptr;
    // The list takes its copy first, because MoveValue on the next line gives the pointer away.
    connections_.push_back(created.value());
    return created.MoveValue();
  }
  // Plain auto makes the result a value: a lambda returning a reference to signaling-thread state
  // yields a copy here, while a pointer passes through as it is. Captures by reference are fine,
  // since the caller waits.
  template <typename F>
  auto OnSignaling(F&& f) {
    return BlockingCall(*context_->signaling_thread(), std::forward<F>(f));
  }
  // A null call stays null through the static_cast, which is what the fixture without a call
  // factory checks for.
  const ConfiguredMediaCall* CallOf(const ConnectionProxy& proxy) {
    return OnSignaling([&] { return static_cast<const ConfiguredMediaCall*>(proxy.internal()->call()); });
  }

  RecordingObserver observer_;
  std::shared_ptr<SharedRtcContext> context_;
  std::shared_ptr<FactoryProxy> factory_;
  std::vector<std::shared_ptr<ConnectionProxy>> connections_;
};

TEST_F(FactoryFixture, DefaultsFillWhatTheDependenciesLeaveOut) {
  ConnectionConfiguration configuration;
  configuration.min_port = 41000;
  configuration.max_port = 41999;
  configuration.port_allocator_flags = 0x40;
  configuration.excluded_networks = {"tun0"};
  std::shared_ptr<ConnectionProxy> proxy = Create(configuration, Dependencies());
  ASSERT_TRUE(proxy);
  OnSignaling([&] {
    const PortAllocator* allocator = proxy->internal()->port_allocator();
    EXPECT_EQ(allocator->min_port(), 41000);
    EXPECT_EQ(allocator->max_port(), 41999);
    // Masked, because the allocator may hold flag bits the configuration did not ask for.
    EXPECT_EQ(allocator->flags() & 0x40u, 0x40u);
    EXPECT_EQ(allocator->excluded_networks(), std::vector<std::string>{"tun0"});
    EXPECT_EQ(allocator->host_addresses(), std::vector<std::string>{"127.0.0.1"});
  });
  const ConfiguredMediaCall* call = CallOf(*proxy);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->configuration().network_thread, context_->network_thread());
  EXPECT_TRUE(call->configuration().event_log);
  EXPECT_TRUE(call->configuration().media_state);
  // Its setting is off: the injected controller stays out.
  EXPECT_FALSE(call->configuration().transport_controller);
}

TEST_F(FactoryFixture, ARangeWhoseMinimumIsAboveItsMaximumIsIgnoredButTheFlagsAreSet) {
  ConnectionConfiguration configuration;
  // 5000 is above 4000, so neither end is taken over: both stay 0 and are not swapped or clamped.
  // The flags do not depend on the range being usable.
  configuration.min_port = 5000;
  configuration.max_port = 4000;
  configuration.port_allocator_flags = 0x100;
  std::shared_ptr<ConnectionProxy> proxy = Create(configuration, Dependencies());
  ASSERT_TRUE(proxy);
  OnSignaling([&] {
    const PortAllocator* allocator = proxy->internal()->port_allocator();
    EXPECT_EQ(allocator->min_port(), 0);
    EXPECT_EQ(allocator->max_port(), 0);
    EXPECT_EQ(allocator->flags() & 0x100u, 0x100u);
  });
}

TEST_F(FactoryFixture, ACallersAllocatorGetsTheOptionAndExclusionsButNotTheRangeOrFlags) {
  ConnectionConfiguration configuration;
  configuration.min_port = 41000;
  configuration.max_port = 41010;
  configuration.port_allocator_flags = 0x100;
  configuration.excluded_networks = {"wg0", "tun1"};
  ConnectionDependencies dependencies = Dependencies();
  // The caller's allocator is used in place of a default one. The range from 41000 and bit 0x100
  // must then leave no trace, while the excluded networks still arrive, in their order.
  dependencies.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"127.0.0.1"});
  std::shared_ptr<ConnectionProxy> proxy = Create(configuration, std::move(dependencies));
  ASSERT_TRUE(proxy);
  OnSignaling([&] {
    const PortAllocator* allocator = proxy->internal()->port_allocator();
    EXPECT_EQ(allocator->min_port(), 0);
    EXPECT_EQ(allocator->flags() & 0x100u, 0u);
    EXPECT_EQ(allocator->excluded_networks(), (std::vector<std::string>{"wg0", "tun1"}));
  });
}

// The default allocator's range is where the candidates are gathered.
TEST_F(FactoryFixture, CandidatesAreGatheredInTheConfiguredPortRange) {
  ConnectionConfiguration configuration;
  // Fifty ports, 43150 to 43199; the checks below allow both ends.
  configuration.min_port = 43150;
  configuration.max_port = 43199;
  std::shared_ptr<ConnectionProxy> proxy = Create(configuration, Dependencies());
  ASSERT_TRUE(proxy);
  // Candidates are gathered per media section, so the offer needs at least one.
  ASSERT_TRUE(proxy->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  // Carries the outcome from the signaling thread to the test thread. Each path through the
  // callbacks sets it once; a second set_value would throw.
  std::promise<RtcErrorRecord> applied;
  proxy->CreateOffer({}, [&](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> offer) {
    if (!offer.ok()) return applied.set_value(offer.error());
    // The callback runs on the signaling thread, where the proxy runs the call inline.
    proxy->SetLocalDescription(offer.MoveValue(), [&](RtcErrorRecord result) { applied.set_value(result); });
  });
  // Waiting here also keeps proxy and applied alive while the callbacks hold references to them.
  const RtcErrorRecord result = applied.get_future().get();
  ASSERT_TRUE(result.ok()) << result.message();
  // Gathering goes on after the description is applied, so the test polls every 5 ms for up to 10
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (observer_.candidate_count() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Fatal on purpose: with an empty list the loop below would pass without checking a port.
  ASSERT_GT(observer_.candidate_count(), 0u);
  for (const auto& [mid, candidate] : observer_.candidates()) {
    EXPECT_GE(candidate.address.port, 43150) << mid;
    EXPECT_LE(candidate.address.port, 43199) << mid;
  }
}

TEST_F(FactoryFixture, AFailedCreationIsReturnedUnchanged) {
  ConnectionDependencies dependencies;  // no observer
  // Called on the factory directly, since Create would turn the expected failure into a test
  // failure.
  auto created = factory_->CreateConnection({}, std::move(dependencies));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().type(), RtcErrorType::kBadArgument);
  EXPECT_FALSE(created.has_value());
  EXPECT_FALSE(created.error().message().empty());
}

TEST_F(FactoryFixture, AConnectionsOwnSettingsSetItsCallsBitRates) {
  ConnectionDependencies dependencies = Dependencies();
  // The fixture's context has no settings, so the 5'000'000 below can come just from this source.
  // Minimum and start are not named and keep 30'000 and 300'000.
  dependencies.settings = std::make_shared<MapSettingsSource>(
      std::map<std::string, std::string>{{std::string(kCallBitrateSetting), "max:5Mbps"}});
  std::shared_ptr<ConnectionProxy> proxy = Create({}, std::move(dependencies));
  ASSERT_TRUE(proxy);
  const ConfiguredMediaCall* call = CallOf(*proxy);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->configuration().min_bitrate_bps, 30'000);
  EXPECT_EQ(call->configuration().start_bitrate_bps, 300'000);
  EXPECT_EQ(call->configuration().max_bitrate_bps, 5'000'000);
}

TEST(CallBitratesTest, OverridesOnlyWhatTheSettingNames) {
  struct Case {
    const char* value;
    int32_t min, start, max;
  };
  // A bare number is in bits per second, kbps multiplies by 1'000 and Mbps by 1'000'000.
  // 99999999Mbps is 99'999'999'000'000, which like 9000000000 ends at the largest int32 once
  // saturated.
  const Case cases[] = {
      {"", 30'000, 300'000, 2'000'000},
      {"start:500kbps", 30'000, 500'000, 2'000'000},
      {"min:10000,max:1Mbps", 10'000, 300'000, 1'000'000},
      {"max:9000000000", 30'000, 300'000, 2'147'483'647},
      {"max:99999999Mbps", 30'000, 300'000, 2'147'483'647},
      // Unknown keys and values that are not rates are skipped; the rest still applies.
      {"rate:1kbps,min:fast,start:1bps,max:-5", 30'000, 1, 2'000'000},
      {",,min:7kbps,", 7'000, 300'000, 2'000'000},
  };
  for (const Case& c : cases) {
    // The three rates are not forced into order: start:1bps gives 1 although the minimum stays at
    // 30'000.
    const CallBitrates rates = ParseCallBitrates(c.value);
    EXPECT_EQ(SaturateToInt32(rates.min_bps), c.min) << c.value;
    EXPECT_EQ(SaturateToInt32(rates.start_bps), c.start) << c.value;
    EXPECT_EQ(SaturateToInt32(rates.max_bps), c.max) << c.value;
  }
  // The lower end saturates too.
  EXPECT_EQ(SaturateToInt32(-9'000'000'000), -2'147'483'648LL);
}

// One value goes on after the enabling word and still counts as enabled; the other stops a letter
// short of it.
class EnabledControllerFixture : public FactoryFixture {
 protected:
  EnabledControllerFixture()
      : FactoryFixture({{std::string(kInjectedTransportControlSetting), "Enabled-with-extras"}, {"Short", "Enable"}}) {}
};

TEST_F(EnabledControllerFixture, TheInjectedControllerReachesTheCallWhenItsSettingIsEnabled) {
  std::shared_ptr<ConnectionProxy> proxy = Create({}, Dependencies());
  ASSERT_TRUE(proxy);
  const ConfiguredMediaCall* call = CallOf(*proxy);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->configuration().transport_controller);
  OnSignaling([&] {
    EXPECT_TRUE(factory_->internal()->IsFieldTrialEnabled(kInjectedTransportControlSetting));
    // Six characters of the enabling word are not enough.
    EXPECT_FALSE(factory_->internal()->IsFieldTrialEnabled("Short"));
    // A name the settings do not hold reads as not enabled.
    EXPECT_FALSE(factory_->internal()->IsFieldTrialEnabled("Unset"));
  });
}

TEST_F(EnabledControllerFixture, OnlyTheContextsSettingsDecideTheController) {
  ConnectionDependencies dependencies = Dependencies();
  // Contradicts the context's setting for this connection alone. The controller still gets in,
  // unlike the bit rates, which a connection's own source does set.
  dependencies.settings = std::make_shared<MapSettingsSource>(
      std::map<std::string, std::string>{{std::string(kInjectedTransportControlSetting), "Disabled"}});
  std::shared_ptr<ConnectionProxy> proxy = Create({}, std::move(dependencies));
  ASSERT_TRUE(proxy);
  const ConfiguredMediaCall* call = CallOf(*proxy);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->configuration().transport_controller);
}

class NoCallFactoryFixture : public FactoryFixture {
 protected:
  NoCallFactoryFixture() : FactoryFixture({}, false) {}
};

TEST_F(NoCallFactoryFixture, AConnectionIsMadeWithoutAMediaCall) {
  std::shared_ptr<ConnectionProxy> proxy = Create({}, Dependencies());
  ASSERT_TRUE(proxy);
  // The connection itself is complete; just its call is null.
  EXPECT_EQ(CallOf(*proxy), nullptr);
}

TEST_F(FactoryFixture, ACallOnTheSignalingThreadRunsInline) {
  std::shared_ptr<ConnectionProxy> proxy = Create({}, Dependencies());
  ASSERT_TRUE(proxy);
  // Posting to the thread it runs on and waiting would never return.
  const size_t count = OnSignaling([&] {
    EXPECT_TRUE(proxy->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
    return proxy->GetTransceivers().size();
  });
  EXPECT_EQ(count, 1u);
}

TEST_F(FactoryFixture, CallsFromOtherThreadsReturnAfterTheSignalingThreadRanThem) {
  std::shared_ptr<ConnectionProxy> proxy = Create({}, Dependencies());
  ASSERT_TRUE(proxy);
  std::vector<std::thread> callers;
  // Atomic because the four callers may add to it at the same time.
  std::atomic<int> added{0};
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, since the loop changes it while the threads run. 0 and 2 add
    // video, 1 and 3 audio.
    callers.emplace_back([&, i] {
      if (proxy->AddTransceiver(i % 2 ? MediaType::kAudio : MediaType::kVideo, TransceiverInit()).ok()) ++added;
    });
  }
  // The threads refer to locals of this test, so they are joined before the results are read.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(added.load(), 4);
  EXPECT_EQ(proxy->GetTransceivers().size(), 4u);
  // An error's message crosses intact.
  const RtcErrorRecord refused = proxy->RemoveTrack(nullptr);
  EXPECT_FALSE(refused.ok());
  // The same refusal taken without the proxy gives the type and message to compare with.
  const RtcErrorRecord direct = OnSignaling([&] { return proxy->internal()->RemoveTrack(nullptr); });
  EXPECT_EQ(refused.type(), direct.type());
  EXPECT_EQ(refused.message(), direct.message());
  EXPECT_FALSE(refused.message().empty());
  // An enum, a pointer and an optional, each with the value of a connection that has negotiated
  // nothing.
  EXPECT_EQ(proxy->signaling_state(), SignalingState::kStable);
  EXPECT_EQ(proxy->local_description(), nullptr);
  EXPECT_EQ(proxy->network_data_channel_section_id(), std::nullopt);
}

// Counts its own destruction in a counter it does not own, which must outlive it. The counter is
// atomic because the candidate may be freed on another thread than the one reading it.
class CountedCandidate final : public SdpIceCandidate {
 public:
  explicit CountedCandidate(std::atomic<int>* freed) : SdpIceCandidate("0", 0, IceCandidateRecord()), freed_(freed) {}
  ~CountedCandidate() override { ++*freed_; }

 private:
  std::atomic<int>* freed_;
};

TEST_F(FactoryFixture, ACandidateTheConnectionDoesNotKeepIsFreed) {
  std::shared_ptr<ConnectionProxy> proxy = Create({}, Dependencies());
  ASSERT_TRUE(proxy);
  std::atomic<int> freed{0};
  std::promise<RtcErrorRecord> reply;
  // No remote description yet: the candidate is refused.
  proxy->AddIceCandidate(std::make_unique<CountedCandidate>(&freed), [&](RtcErrorRecord result) { reply.set_value(result); });
  const RtcErrorRecord result = reply.get_future().get();
  EXPECT_FALSE(result.ok());
  // Read after the reply, so the candidate must be gone by then: zero would mean it was kept or
  // leaked, two that it was freed twice.
  EXPECT_EQ(freed.load(), 1);
}

TEST_F(FactoryFixture, TheFactoryProxyRunsOnTheSignalingThreadFromAnyThread) {
  std::shared_ptr<ConnectionProxy> made;
  std::thread caller([&] {
    auto created = factory_->CreateConnection({}, Dependencies());
    // A failure leaves made null and is caught after the join, where an ASSERT can end the test.
    if (created.ok()) made = created.MoveValue();
  });
  caller.join();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->owner_thread(), context_->signaling_thread());
  EXPECT_EQ(made->secondary_thread(), context_->network_thread());
  // Dropped here, on the test thread: the connection itself goes on its signaling thread.
  made.reset();
}

}  // namespace
}  // namespace rtc
