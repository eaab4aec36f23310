// Thread-bound proxies: calls from any thread run on the owner thread and hand back their
// results; a call on the owner thread runs inline; a blocking call into a thread that waits on the
// caller is caught (in builds with DCHECKs) instead of hanging.
#include "rtc/peer_connection/thread_bound_proxy.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// Notes the thread of every call; only ever touched on its owner thread (ThreadSanitizer would
// see any other use).
class Probe {
 public:
  int Add(int a, int b) { return Seen(), a + b; }
  std::string Echo(const std::string& text) { return Seen(), text; }
  RtcErrorRecord Refuse(int n) { return Seen(), RtcErrorRecord(RtcErrorType::kBadArgument, "refused " + std::to_string(n)); }
  std::vector<int> Count(size_t n) {
    Seen();
    std::vector<int> list(n);
    for (size_t i = 0; i < n; ++i) list[i] = static_cast<int>(i);
    return list;
  }
  const std::vector<std::thread::id>& seen() const { return seen_; }

 private:
  void Seen() { seen_.push_back(std::this_thread::get_id()); }
  std::vector<std::thread::id> seen_;
};

class ProbeProxy final : public ThreadBoundProxy<Probe> {
 public:
  using ThreadBoundProxy::ThreadBoundProxy;
  int Add(int a, int b) {
    RTC_PROXY_TRACE("ProbeProxy::Add");
    return Marshal(&Probe::Add, a, b);
  }
  std::string Echo(const std::string& text) {
    RTC_PROXY_TRACE("ProbeProxy::Echo");
    return Marshal(&Probe::Echo, text);
  }
  RtcErrorRecord Refuse(int n) {
    RTC_PROXY_TRACE("ProbeProxy::Refuse");
    return Marshal(&Probe::Refuse, n);
  }
  std::vector<int> Count(size_t n) {
    RTC_PROXY_TRACE("ProbeProxy::Count");
    return Marshal(&Probe::Count, n);
  }
};

TEST(ThreadBoundProxyTest, CallsFromFourThreadsRunOnTheOwnerAndReturnIntact) {
  std::shared_ptr<RtcThread> owner = RtcThread::Create("rtc-owner");
  auto proxy = std::make_shared<ProbeProxy>(owner.get(), std::make_shared<Probe>());
  constexpr int kCalls = 300;
  std::vector<std::thread> callers;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string text = "caller " + std::to_string(t) + " call " + std::to_string(i);
        const RtcErrorRecord refused = proxy->Refuse(i);
        if (proxy->Add(i, t) != i + t || proxy->Echo(text) != text || proxy->Count(i % 7).size() != size_t(i % 7) ||
            refused.type() != RtcErrorType::kBadArgument || refused.message() != "refused " + std::to_string(i)) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  const std::vector<std::thread::id> seen = BlockingCall(*owner, [&] { return proxy->internal()->seen(); });
  const std::thread::id owner_id = BlockingCall(*owner, [] { return std::this_thread::get_id(); });
  EXPECT_EQ(seen.size(), 4u * kCalls * 4);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), owner_id), static_cast<long>(seen.size()));
}

TEST(ThreadBoundProxyTest, OnTheOwnerThreadACallRunsInline) {
  SimulatedTaskQueue owner(0);
  owner.AdvanceTo(0);  // this thread is the queue's
  auto proxy = std::make_shared<ProbeProxy>(&owner, std::make_shared<Probe>());
  EXPECT_EQ(proxy->Add(2, 3), 5);
  EXPECT_EQ(proxy->Refuse(4).message(), "refused 4");
  EXPECT_TRUE(owner.posted().empty());
  EXPECT_EQ(proxy->internal()->seen(), std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

// Transceiver operations through their proxies from four threads at once, while the signaling
// thread owns the transceivers.
TEST(ThreadBoundProxyTest, TransceiverOperationsFromFourThreads) {
  ConnectionEnv env;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
  std::vector<std::shared_ptr<RtpTransceiverInterface>> transceivers;
  for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
    auto added = env.OnSignaling([&] { return connection->AddTransceiver(kind, TransceiverInit()); });
    ASSERT_TRUE(added.ok());
    transceivers.push_back(added.MoveValue());
  }
  const std::string audio_sender = transceivers[0]->sender()->id();
  std::vector<int> failures(4, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        RtpTransceiverInterface& transceiver = *transceivers[(t + i) % 2];
        const int32_t direction = (t + i) % 4;
        bool ok = !transceiver.mid() && transceiver.SetDirectionWithError(direction).ok() &&
                  transceiver.direction() <= TransceiverDirection::kInactive;
        const std::vector<HeaderExtensionCapability> extensions = transceiver.GetHeaderExtensionsToNegotiate();
        ok = ok && !extensions.empty() && transceiver.SetHeaderExtensionsToNegotiate(extensions).ok();
        CodecCapability bogus;
        bogus.name = "bogus";
        bogus.kind = transceiver.media_type();
        const RtcErrorRecord refused = transceiver.SetCodecPreferences({bogus});
        ok = ok && refused.type() == RtcErrorType::kForbiddenChange &&
             refused.message() == "The codec bogus is not one of ours";
        ok = ok && transceiver.SetDirectionWithError(9).type() == RtcErrorType::kBadArgument;
        ok = ok && transceivers[0]->sender()->id() == audio_sender;
        if (!ok) ++failures[t];
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The notes of who waits on whom end with their calls: the reverse call afterwards is fine.
TEST(BlockingCallTest, NotesEndWithTheirCalls) {
  std::shared_ptr<RtcThread> a = RtcThread::Create("rtc-a");
  std::shared_ptr<RtcThread> b = RtcThread::Create("rtc-b");
  EXPECT_EQ(BlockingCall(*a, [&] { return BlockingCall(*b, [] { return 1; }); }), 1);
  EXPECT_EQ(BlockingCall(*b, [&] { return BlockingCall(*a, [] { return 2; }); }), 2);
  // A chain of three waits is no cycle either.
  std::shared_ptr<RtcThread> c = RtcThread::Create("rtc-c");
  EXPECT_EQ(BlockingCall(*a, [&] { return BlockingCall(*b, [&] { return BlockingCall(*c, [] { return 3; }); }); }), 3);
}

TEST(BlockingCallDeathTest, AProxyCallIntoAThreadBlockedOnTheCallerFails) {
#if !DCHECK_IS_ON()
  GTEST_SKIP() << "the waits are noted only in builds with DCHECKs";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::shared_ptr<RtcThread> signaling = RtcThread::Create("rtc-signaling");
        std::shared_ptr<RtcThread> network = RtcThread::Create("rtc-network");
        auto proxy = std::make_shared<ProbeProxy>(signaling.get(), std::make_shared<Probe>());
        // The signaling thread blocks on the network thread, which calls back through the proxy.
        BlockingCall(*signaling, [&] { BlockingCall(*network, [&] { proxy->Add(1, 2); }); });
      },
      "from rtc-network into rtc-signaling.*rtc-signaling is blocked on rtc-network");
  // Through a third thread the cycle is found as well.
  EXPECT_DEATH(
      {
        std::shared_ptr<RtcThread> signaling = RtcThread::Create("rtc-signaling");
        std::shared_ptr<RtcThread> network = RtcThread::Create("rtc-network");
        std::shared_ptr<RtcThread> worker = RtcThread::Create("rtc-worker");
        BlockingCall(*signaling,
                     [&] { BlockingCall(*network, [&] { BlockingCall(*worker, [&] { BlockingCall(*signaling, [] {}); }); }); });
      },
      "from rtc-worker into rtc-signaling");
#endif
}

}  // namespace
}  // namespace rtc
