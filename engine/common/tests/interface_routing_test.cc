/*
 * Sends named interface requests over real message pipes and checks where each one ends up: in a
 * registered binder, a primary remote, a fallback, or nowhere with its pipe closed. Binders append
 * tags to a log owned by the test, which shows who ran and how often, while the peer end kept by
 * the test shows whether the routed end was closed. Tests that make pipes call
 * EnsureIpcCoreForTests first. The last tests check plain functions for limits, ids and key order,
 * which need no pipes.
 */
#include "engine/common/interface_routing.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"

namespace engine {
namespace {

// Requests that went through a remote, by name.
class RecordingSink : public InterfaceRequestSink {
 public:
  // The log is borrowed, so it has to outlive the sink and whatever router holds it.
  explicit RecordingSink(std::vector<std::string>* log) : log_(log) {}
  bool is_bound() const override { return true; }
  bool SendBindRequest(std::string_view name, ipc::core::IpcHandle pipe) override {
    log_->push_back("primary:" + std::string(name));
    // The pipe arrives with the request and nothing here keeps it, so it is closed at once; the
    // test itself holds only the peer.
    ipc::core::Close(pipe);
    return true;
  }

 private:
  std::vector<std::string>* log_;
};

// Returns one end for the call under test to take over and leaves the other in *peer, which the
// test must close. The check is EXPECT because gtest's ASSERT cannot be used in a function that
// returns a value.
ipc::core::IpcHandle NewPipeEnd(ipc::core::IpcHandle* peer) {
  ipc::core::IpcHandle end = 0;
  EXPECT_EQ(ipc::core::CreateMessagePipe(nullptr, &end, peer), 0u);
  return end;
}

// Reads the signals as they are now, without waiting. Where the close happens on another thread or
// through a message loop, the caller must first wait for it or poll.
bool PeerClosed(ipc::core::IpcHandle end) {
  ipc::core::HandleSignalsState state{};
  EXPECT_EQ(ipc::core::QueryHandleSignals(end, &state), 0u);
  return (state.satisfied & ipc::core::kSignalPeerClosed) != 0;
}

// The binder records its tag and leaves the handle as it was, which means it did not take the
// pipe. It holds a raw pointer to the log and may run more than once.
InterfacePipeBinder LoggingBinder(std::vector<std::string>* log, std::string tag) {
  return base::BindRepeating(
      [](std::vector<std::string>* log, std::string tag, ipc::core::IpcHandle*) { log->push_back(tag); }, log,
      std::move(tag));
}

TEST(InterfaceRoutingTest, RouterSendsOverriddenNamesToTheEndpointAndTheRestToThePrimary) {
  testing::EnsureIpcCoreForTests();
  struct Case {
    bool primary_bound;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {true, "engine.Claimed", "override:engine.Claimed"},
      {true, "engine.Other", "primary:engine.Other"},
      {false, "engine.Claimed", "override:engine.Claimed"},
      // With no primary remote the endpoint gets the request; nothing is registered under the
      // name, so nobody binds it.
      {false, "engine.Other", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.primary_bound ? " bound" : " unbound"));
    // Declared before the router so that it is destroyed after it: both the override binder and
    // the sink point to it.
    std::vector<std::string> log;
    InterfaceRequestRouter router;
    // The override is registered in each case, bound or not, so only the name and the primary's
    // state decide the route.
    ASSERT_TRUE(router.override_endpoint()->RegisterOverrideName("engine.Claimed",
                                                                  LoggingBinder(&log, "override:engine.Claimed")));
    if (c.primary_bound) router.BindPrimary(std::make_unique<RecordingSink>(&log));
    ipc::core::IpcHandle peer = 0;
    const bool reached = router.ForwardToOwningRemote(c.name, NewPipeEnd(&peer));
    // An empty expected string stands for a request that nobody took. For "engine.Other" with a
    // primary bound, the call returns true and the log is exactly {"primary:engine.Other"}, so a
    // request delivered to both places would fail too.
    EXPECT_EQ(reached, !c.expected.empty());
    EXPECT_EQ(log, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
    ipc::core::Close(peer);
  }
}

TEST(InterfaceRoutingTest, OverrideNamesRegisterOnceAndUnregisterOnlyWhenPresent) {
  testing::EnsureIpcCoreForTests();
  std::vector<std::string> log;
  RouterOverrideEndpoint endpoint;
  EXPECT_FALSE(endpoint.UnregisterOverrideName("engine.Absent"));
  EXPECT_TRUE(endpoint.RegisterOverrideName("engine.A", LoggingBinder(&log, "first")));
  // A second registration is refused and does not replace the first: the run below logs "first".
  EXPECT_FALSE(endpoint.RegisterOverrideName("engine.A", LoggingBinder(&log, "second")));
  ipc::core::IpcHandle peers[2] = {0, 0};
  EXPECT_TRUE(endpoint.RunOverrideBinder("engine.A", NewPipeEnd(&peers[0])));
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_TRUE(endpoint.UnregisterOverrideName("engine.A"));
  // Once the name is gone the run reports false, and the log still holds its single entry.
  EXPECT_FALSE(endpoint.RunOverrideBinder("engine.A", NewPipeEnd(&peers[1])));
  EXPECT_EQ(log.size(), 1u);
  for (ipc::core::IpcHandle peer : peers) ipc::core::Close(peer);
}

TEST(InterfaceRoutingTest, ABinderThatKeepsThePipeOwnsItAndOneThatDoesNotHasItClosed) {
  testing::EnsureIpcCoreForTests();
  ThreadInterfaceBroker broker;
  ipc::core::IpcHandle kept = kNoPipe;
  // A binder takes the pipe by copying the handle out and writing kNoPipe back. Without that write
  // the broker would close a handle that the test still uses.
  broker.SetBinder("engine.Keeps", base::BindRepeating(
                                       [](ipc::core::IpcHandle* out, ipc::core::IpcHandle* pipe) {
                                         *out = *pipe;
                                         *pipe = kNoPipe;
                                       },
                                       &kept));
  broker.SetBinder("engine.Drops", base::BindRepeating([](ipc::core::IpcHandle*) {}));
  ipc::core::IpcHandle kept_peer = 0, dropped_peer = 0, unbound_peer = 0;
  const ipc::core::IpcHandle end = NewPipeEnd(&kept_peer);
  EXPECT_TRUE(broker.BrokerBindInterface("engine.Keeps", end));
  EXPECT_EQ(kept, end);
  EXPECT_TRUE(broker.BrokerBindInterface("engine.Drops", NewPipeEnd(&dropped_peer)));
  // No binder and no remote: the request reaches nobody.
  EXPECT_FALSE(broker.BrokerBindInterface("engine.Nobody", NewPipeEnd(&unbound_peer)));

  // The peer of a kept end still has it; the peers of the closed ends see them closed.
  EXPECT_FALSE(PeerClosed(kept_peer));
  // These can be read straight away because the broker closes an unclaimed pipe before
  // BrokerBindInterface returns.
  EXPECT_TRUE(PeerClosed(dropped_peer));
  EXPECT_TRUE(PeerClosed(unbound_peer));
  for (ipc::core::IpcHandle h : {kept, kept_peer, dropped_peer, unbound_peer}) ipc::core::Close(h);
}

// Exposed binders run on the sequence they were added with; a name without one has its pipe closed.
TEST(InterfaceRoutingTest, ExposedBindersRunOnTheirSequence) {
  testing::EnsureIpcCoreForTests();
  base::Thread thread("exposed");
  ASSERT_TRUE(thread.Start());
  // The binder gets a raw pointer to this promise and sets it on the other thread, so it must live
  // until that has happened. A promise can be set only once, so the binder may run only once.
  std::promise<std::thread::id> ran_on;
  BinderMap binders;
  binders.Add("engine.There",
              base::BindRepeating([](std::promise<std::thread::id>* ran_on,
                                     ipc::core::IpcHandle*) { ran_on->set_value(std::this_thread::get_id()); },
                                  &ran_on),
              thread.task_runner());
  EXPECT_TRUE(binders.Has("engine.There"));
  EXPECT_FALSE(binders.Has("engine.Nobody"));
  ipc::core::IpcHandle there_peer = 0, nobody_peer = 0;
  EXPECT_TRUE(binders.Bind("engine.There", NewPipeEnd(&there_peer)));
  EXPECT_FALSE(binders.Bind("engine.Nobody", NewPipeEnd(&nobody_peer)));
  EXPECT_TRUE(PeerClosed(nobody_peer));
  // The future may be fetched after the value was set, since the shared state keeps it.
  std::future<std::thread::id> ran = ran_on.get_future();
  const std::thread::id id = ran.get();
  // The promise is set inside the binder, before the pipe is closed. Stopping the thread lets that
  // task finish, so the peer check below does not race with the close.
  thread.Stop();
  EXPECT_NE(id, std::this_thread::get_id());
  // The binder left the pipe: it was closed after the call.
  EXPECT_TRUE(PeerClosed(there_peer));
  for (ipc::core::IpcHandle h : {there_peer, nobody_peer}) ipc::core::Close(h);
}

TEST(InterfaceRoutingTest, ThreadBrokerIsOnePerThread) {
  ThreadInterfaceBroker* here = &GetThreadInterfaceBroker();
  EXPECT_EQ(here, &GetThreadInterfaceBroker());
  ThreadInterfaceBroker* there = nullptr;
  // The join makes the write to there visible here. The pointer is only compared, never followed,
  // as its thread has ended by then.
  std::thread([&] { there = &GetThreadInterfaceBroker(); }).join();
  EXPECT_NE(here, there);
}

TEST(InterfaceRoutingTest, MalformedInterfaceRequestsCloseTheirChannelAndUnknownNamesTheirPipe) {
  testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  struct Case {
    const char* what;
    uint32_t method;
    bool name;
    bool pipe;
    const char* text;
    bool channel_closes;
  };
  const Case cases[] = {
      {"a request of another method", 1, true, true, "test.Known", true},
      {"a request without its pipe", 0, true, false, "test.Known", true},
      {"a request with an empty name", 0, true, true, "", true},
      {"a request without a name", 0, false, true, "", true},
      {"a name nothing serves", 0, true, true, "test.Unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::core::IpcHandle asking_end = 0, serving_end = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &asking_end, &serving_end), ipc::core::kOk);
    FrameChannel asking(asking_end, FrameChannel::Side::kRenderer);
    FrameChannel serving(serving_end, FrameChannel::Side::kBrowser);
    // A marker that the closed callback overwrites with its reason, so any other text means the
    // channel has closed.
    std::string closed_reason = "open";
    serving.SetClosedCallback(base::BindOnce([](std::string* out, std::string reason) { *out = reason; }, &closed_reason));
    // The factory returns null for whatever name it is asked, so even a well-formed request finds
    // no receiver.
    serving.registry().AddInterface(
        kInterfaceRequestsInterface,
        ServeInterfaceRequests(base::BindRepeating([](const std::string& name) -> std::unique_ptr<ChannelReceiver> {
          return nullptr;
        })));
    ChannelRemote requests = asking.BindRemote(kInterfaceRequestsInterface);
    ipc::core::IpcHandle peer = 0;
    PayloadWriter payload;
    // Leaving out a field makes the payload malformed, while an empty text still writes a name, so
    // "without a name" and "with an empty name" are separate cases.
    if (c.name) payload.String(c.text);
    if (c.pipe) payload.Handle(NewPipeEnd(&peer));
    ASSERT_TRUE(requests.Send(c.method, std::move(payload)));
    if (c.channel_closes) {
      // The message is handled later on the loop, so the test runs it until the reason changes.
      // The first row then expects "a malformed payload for method 1", the next three the same
      // with 0.
      EXPECT_TRUE(testing::RunUntil([&] { return closed_reason != "open"; }));
      EXPECT_EQ(closed_reason, "a malformed payload for method " + std::to_string(c.method));
    } else {
      // The request's pipe is closed; the channel stays.
      EXPECT_TRUE(testing::RunUntil([&] { return PeerClosed(peer); }));
      EXPECT_EQ(closed_reason, "open");
      EXPECT_FALSE(serving.is_closed());
    }
    // Still 0 in the row that sends no pipe.
    if (peer) ipc::core::Close(peer);
  }
}

class FallbackRegistry : public NamedReceiverRegistry {
 public:
  std::vector<std::string> unknown;

 protected:
  // Called for names with no handler. The name is dereferenced, so the receiver must carry one.
  void HandleUnknownRequest(GenericPendingReceiver receiver) override { unknown.push_back(*receiver.name); }
};

TEST(InterfaceRoutingTest, NamedRegistryKeepsTheFirstHandlerAndSendsRemovedNamesToTheFallback) {
  testing::EnsureIpcCoreForTests();
  std::vector<std::string> log;
  FallbackRegistry registry;
  EXPECT_TRUE(registry.SetNamedHandler("engine.A", LoggingBinder(&log, "first")));
  EXPECT_FALSE(registry.SetNamedHandler("engine.A", LoggingBinder(&log, "second")));
  // An empty binder means removal, and removing a name that was never set also succeeds.
  EXPECT_TRUE(registry.SetNamedHandler("engine.Absent", InterfacePipeBinder()));

  ipc::core::IpcHandle peers[2] = {0, 0};
  registry.DispatchNamedRequest(GenericPendingReceiver("engine.A", NewPipeEnd(&peers[0])));
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_TRUE(registry.SetNamedHandler("engine.A", InterfacePipeBinder()));
  registry.DispatchNamedRequest(GenericPendingReceiver("engine.A", NewPipeEnd(&peers[1])));
  EXPECT_EQ(log.size(), 1u);
  // Only the second dispatch, made after the removal, gets here; the first went to its handler.
  EXPECT_EQ(registry.unknown, std::vector<std::string>{"engine.A"});
  for (ipc::core::IpcHandle peer : peers) ipc::core::Close(peer);
}

TEST(InterfaceRoutingTest, GenericBinderMessagesReachTheRegistryAndAbsentReceiversAreDropped) {
  testing::EnsureIpcCoreForTests();
  std::vector<std::string> log;
  FallbackRegistry registry;
  EXPECT_TRUE(registry.SetNamedHandler("engine.A", LoggingBinder(&log, "bound")));
  // Messages pass from the stub to the adapter and on to the registry, each holding a pointer to
  // the next, so they are declared in the opposite order.
  GenericBinderRegistryAdapter adapter(&registry);
  ipc::bindings::GenericBinderInterfaceStub stub(&adapter);
  std::vector<int32_t> reports;
  ipc::bindings::SetBadMessageObserver(
      [&](const ipc::bindings::BadMessageReport& report) { reports.push_back(report.code); });
  ipc::core::IpcHandle peers[2] = {0, 0};
  struct Case {
    const char* name;
    ipc::core::IpcHandle* peer;
  };
  for (const Case& c : {Case{"engine.A", &peers[0]}, Case{"engine.Other", &peers[1]}, Case{nullptr, nullptr}}) {
    std::optional<ipc::bindings::GenericReceiverWire> receiver;
    // The null case leaves the receiver empty and makes no pipe, so its null peer is never used.
    if (c.name) receiver = ipc::bindings::GenericReceiverWire{c.name, ipc::bindings::InterfaceEndpoint(NewPipeEnd(c.peer))};
    ipc::bindings::Message message(ipc::bindings::kGenericBinderInterface_BindGenericReceiverId, 0);
    ipc::bindings::SerializeGenericBinderInterface_BindGenericReceiver_Params(&message, receiver);
    // Accept returns true even for the message with no receiver; that one shows up only as a
    // bad-message report.
    EXPECT_TRUE(stub.Accept(&message));
  }
  // The observer refers to the local reports, so it is removed before they go out of scope.
  ipc::bindings::SetBadMessageObserver(nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"bound"});
  EXPECT_EQ(registry.unknown, std::vector<std::string>{"engine.Other"});
  EXPECT_EQ(reports, std::vector<int32_t>{17});
  EXPECT_TRUE(PeerClosed(peers[0]));
  for (ipc::core::IpcHandle peer : peers) ipc::core::Close(peer);
}

TEST(InterfaceRoutingTest, LimitsHaveAFloorOf1024) {
  struct Case {
    uint64_t requested;
    int64_t param;
    uint32_t expected;
  };
  // Each result is the smaller of the two values, raised to 1024 and capped at the largest 32-bit
  // number. For 3000 and 5000 that is 3000; for 4000 and -7 the smaller is -7, giving 1024.
  const Case cases[] = {
      {100, 5000, 1024},  {100, 1 << 20, 1024}, {uint64_t{1} << 40, 5000, 5000}, {3000, 5000, 3000},
      {1025, 5000, 1025}, {4000, -7, 1024},     {uint64_t{1} << 40, int64_t{1} << 40, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " with " + std::to_string(c.param));
    EXPECT_EQ(LimitWithFloor1024(c.requested, c.param), c.expected);
  }
  EXPECT_EQ(LimitWithFloor1024(100), 1024u);
  EXPECT_GE(ParamWithFloor1024(), 1024);
}

TEST(InterfaceRoutingTest, ProcessScopedIdsShareTheHighHalfAndCountInTheLow) {
  const uint64_t a = NextProcessScopedId();
  const uint64_t b = NextProcessScopedId();
  EXPECT_EQ(a >> 32, b >> 32);
  // Subtracting as unsigned 32-bit gives 1 even when the low half wraps from 0xFFFFFFFF to 0. No
  // other thread may draw an id between the two calls.
  EXPECT_EQ(static_cast<uint32_t>(b) - static_cast<uint32_t>(a), 1u);
}

TEST(InterfaceRoutingTest, OptionalKeysCompareByText) {
  EXPECT_TRUE(CompareOptionalKeys(std::string("a"), std::string("b")));
  EXPECT_FALSE(CompareOptionalKeys(std::string("b"), std::string("a")));
  // Equal keys must not count as less, or the function could not order a sorted container.
  EXPECT_FALSE(CompareOptionalKeys(std::string("a"), std::string("a")));
}

}  // namespace
}  // namespace engine
