/*
 * Checks the life of message port endpoints: creation in pairs, taking and returning the pipe
 * handle, retirement, moves, sharing and conversion. Each test first installs a CountingHandleOps,
 * which tallies the closes of each handle, and several add a LoggingPortObserver, whose event list
 * shows the ids and sequence numbers reported. Both register themselves globally when constructed
 * and unregister when destroyed, so they are declared before the ports and outlive them. Where
 * closes are totalled at the end, an inner block ends the ports' lives first.
 */
#include "render_common/messaging/message_port.h"

#include <gtest/gtest.h>

#include <thread>

#include "ipc/core/core.h"
#include "render_common/tests/messaging_test_util.h"

namespace render_common {
namespace {

using testing::CountingHandleOps;
using testing::LoggingPortObserver;
using Event = LoggingPortObserver::Event;

// The state starts zeroed, so a query that leaves it untouched reads as a peer that is still open.
bool PeerClosed(IpcHandle handle) {
  ipc::core::HandleSignalsState state{};
  ipc::core::QueryHandleSignals(handle, &state);
  return (state.satisfied & ipc::core::kSignalPeerClosed) != 0;
}

TEST(MessagePortTest, PairLifeEventsReachTheObserver) {
  CountingHandleOps ops;
  LoggingPortObserver observer;
  {
    MessagePortPair pair;
    CreateMessagePortPair(&pair);
    ASSERT_NE(pair.first.pipe_handle, 0u);
    EXPECT_TRUE(pair.first.has_id());
    EXPECT_TRUE(pair.second.has_id());
    EXPECT_NE(pair.first.id, pair.second.id);
    EXPECT_EQ(pair.first.sequence_number, 1u);
    EXPECT_EQ(pair.second.sequence_number, 1u);
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0], (Event{"created", pair.first.id}));
    EXPECT_EQ(observer.events[1], (Event{"created-second", pair.second.id}));
    // Copied because destroying the pair clears the ids, and the expected events below still need
    // them.
    const PortId first = pair.first.id, second = pair.second.id;
    observer.events.clear();
    DestroyMessagePortPair(&pair);
    // The second endpoint first, each at sequence 1.
    EXPECT_EQ(observer.events, (std::vector<Event>{{"retired", second, 1}, {"retired", first, 1}}));
    EXPECT_FALSE(pair.first.has_id());
  }
  // By now the pair's destructor has run too; a second close of a handle that
  // DestroyMessagePortPair had closed would be counted here as a foreign one.
  ops.ExpectEachMadeHandleClosedOnce();
}

TEST(MessagePortTest, TakeReportsTheSequenceAndCountsIt) {
  CountingHandleOps ops;
  LoggingPortObserver observer;
  MessagePortPair pair;
  CreateMessagePortPair(&pair);
  const IpcHandle made = pair.first.pipe_handle;
  const PortId id = pair.first.id;
  observer.events.clear();
  // Taking hands the pipe to the caller but leaves the endpoint its id. The event carries the
  // sequence before the step, 1, while the endpoint moves on to 2; 77 is the caller's context,
  // passed through to the observer.
  const IpcHandle taken = TakeMessagePortHandle(&pair.first, 77);
  EXPECT_EQ(taken, made);
  EXPECT_EQ(pair.first.pipe_handle, 0u);
  EXPECT_EQ(pair.first.sequence_number, 2u);
  EXPECT_EQ(pair.first.id, id);
  EXPECT_EQ(observer.events, (std::vector<Event>{{"taken", id, 1, 77}}));
  observer.events.clear();
  DestroyMessagePortEndpoint(&pair.first);
  // The id alone is enough for retirement to be reported, even with no handle left to close.
  EXPECT_EQ(observer.events, (std::vector<Event>{{"retired", id, 2}}));
  EXPECT_EQ(ops.closes(made), 0);  // the handle was taken
  // The endpoint no longer owns this handle, so the test has to close it.
  ops.Close(taken);
}

TEST(MessagePortTest, AttachingANullHandleGivesALivePipeWithAClosedPeer) {
  CountingHandleOps ops;
  LoggingPortObserver observer;
  MessagePortPair pair;
  CreateMessagePortPair(&pair);
  IpcHandle taken = TakeMessagePortHandle(&pair.first, 0);
  ops.Close(taken);
  observer.events.clear();
  IpcHandle none = 0;
  AttachHandleToMessagePortEndpoint(&pair.first, &none);
  ASSERT_NE(pair.first.pipe_handle, 0u);
  EXPECT_TRUE(PeerClosed(pair.first.pipe_handle));
  // The take moved the sequence from 1 to 2, so the attach reports 2 and leaves 3: both steps
  // report the number first and then count it.
  EXPECT_EQ(observer.events, (std::vector<Event>{{"returned", pair.first.id, 2}}));
  EXPECT_EQ(pair.first.sequence_number, 3u);

  // A real handle goes back in; the endpoint's earlier one is closed.
  const IpcHandle earlier = pair.first.pipe_handle;
  IpcHandle again = TakeMessagePortHandle(&pair.second, 0);
  AttachHandleToMessagePortEndpoint(&pair.first, &again);
  // Attaching zeroes the caller's variable, as the endpoint now owns the handle; a caller that
  // kept the number could close it a second time.
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(ops.closes(earlier), 1);
}

TEST(MessagePortTest, EndpointsWithoutIdAreNeverReported) {
  CountingHandleOps ops;
  LoggingPortObserver observer;
  IpcHandle a = 0, b = 0;
  ASSERT_TRUE(ops.CreatePipe(&a, &b));
  {
    MessagePortEndpoint endpoint;
    endpoint.pipe_handle = a;
    ResetMessagePortEndpoint(&endpoint);  // no id: nothing, the handle stays open
    EXPECT_EQ(endpoint.pipe_handle, a);
    EXPECT_EQ(ops.closes(a), 0);
  }
  // The destructor closes what the reset left alone, and the empty event list shows that it does
  // so unreported.
  EXPECT_EQ(ops.closes(a), 1);
  EXPECT_TRUE(observer.events.empty());
  ops.Close(b);
}

TEST(MessagePortTest, SelfMoveAssignment) {
  CountingHandleOps ops;
  // Without an id the endpoint keeps everything.
  IpcHandle a = 0, b = 0;
  ASSERT_TRUE(ops.CreatePipe(&a, &b));
  MessagePortEndpoint plain;
  plain.pipe_handle = a;
  // The move goes through a pointer because compilers warn of a plain self-move.
  MessagePortEndpoint* self = &plain;
  plain = std::move(*self);
  EXPECT_EQ(plain.pipe_handle, a);
  // One that qualifies for retirement ends up empty, its handle closed once.
  MessagePortPair pair;
  CreateMessagePortPair(&pair);
  const IpcHandle first = pair.first.pipe_handle;
  MessagePortEndpoint* same = &pair.first;
  pair.first = std::move(*same);
  EXPECT_EQ(pair.first.pipe_handle, 0u);
  EXPECT_FALSE(pair.first.has_id());
  EXPECT_EQ(pair.first.sequence_number, 0u);
  EXPECT_EQ(ops.closes(first), 1);
  // No endpoint ever owned b, so the test closes it; a is still held by plain, whose destructor
  // closes it.
  ops.Close(b);
}

TEST(MessagePortTest, MoveLeavesTheSourceEmpty) {
  CountingHandleOps ops;
  {
    MessagePortPair pair;
    CreateMessagePortPair(&pair);
    const PortId id = pair.first.id;
    MessagePortEndpoint moved(std::move(pair.first));
    EXPECT_EQ(moved.id, id);
    // A moved-from endpoint has no handle, no id and sequence 0, so its destructor has nothing to
    // close or report.
    EXPECT_EQ(pair.first.pipe_handle, 0u);
    EXPECT_FALSE(pair.first.has_id());
    EXPECT_EQ(pair.first.sequence_number, 0u);
    MessagePortEndpoint assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.id, id);
    EXPECT_EQ(moved.pipe_handle, 0u);
  }
  // One handle passed through pair.first, moved and assigned; a single close shows that only the
  // last of them still owned it.
  ops.ExpectEachMadeHandleClosedOnce();
}

TEST(MessagePortTest, SharedHandlesCountReferences) {
  CountingHandleOps ops;
  {
    MessagePortPair pair;
    CreateMessagePortPair(&pair);
    const IpcHandle first = pair.first.pipe_handle;
    MessagePortHandle one;
    MakeSharedMessagePortEndpoint(&one, &pair.first);
    EXPECT_EQ(pair.first.pipe_handle, 0u);
    EXPECT_EQ(one.holder()->reference_count.load(), 1);
    // Copying a handle shares the holder and adds a reference; it does not duplicate the pipe.
    MessagePortHandle two = one;
    EXPECT_EQ(one.holder()->reference_count.load(), 2);
    // The count falls from 2 to 1 here, so the pipe stays open; the release of the second handle
    // takes it to 0 and closes the pipe.
    ReleaseSharedMessagePortEndpoint(&one);
    EXPECT_TRUE(one.is_null());
    EXPECT_EQ(ops.closes(first), 0);
    ReleaseSharedMessagePortEndpoint(&two);
    EXPECT_EQ(ops.closes(first), 1);
    ReleaseSharedMessagePortEndpoint(&two);  // a null handle does nothing
  }
  ops.ExpectEachMadeHandleClosedOnce();
}

TEST(MessagePortTest, EndpointsAndHandlesConvertBothWays) {
  CountingHandleOps ops;
  {
    MessagePortPair pair;
    CreateMessagePortPair(&pair);
    const PortId first = pair.first.id, second = pair.second.id;
    std::vector<MessagePortEndpoint> endpoints;
    endpoints.push_back(std::move(pair.first));
    // An empty endpoint keeps its place in both directions, so the results line up by index:
    // first, empty, second.
    endpoints.push_back(MessagePortEndpoint());
    endpoints.push_back(std::move(pair.second));
    std::vector<MessagePortHandle> handles = PortHandlesFromEndpoints(std::move(endpoints));
    ASSERT_EQ(handles.size(), 3u);
    std::vector<MessagePortEndpoint> back = EndpointsFromPortHandles(handles);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].id, first);
    EXPECT_FALSE(back[1].has_id());
    EXPECT_EQ(back[2].id, second);
    // The handles keep their holders, now empty.
    EXPECT_FALSE(handles[0].holder()->endpoint.has_id());
    EXPECT_EQ(handles[0].holder()->endpoint.pipe_handle, 0u);
  }
  ops.ExpectEachMadeHandleClosedOnce();
}

TEST(MessagePortTest, RacingTakesGiveOneEndpoint) {
  CountingHandleOps ops;
  MessagePortPair pair;
  CreateMessagePortPair(&pair);
  MessagePortHandle handle;
  MakeSharedMessagePortEndpoint(&handle, &pair.first);
  MessagePortEndpoint a, b;
  // Each thread gets its own handle copy and writes its own endpoint, so the holder behind the
  // copies is what they race for.
  MessagePortHandle copy_a = handle, copy_b = handle;
  std::thread one([&] { a = copy_a.TakeEndpoint(); });
  std::thread two([&] { b = copy_b.TakeEndpoint(); });
  one.join();
  two.join();
  // The flags differ only when exactly one thread got the endpoint; two winners or no winner would
  // make them equal.
  EXPECT_NE(a.has_id(), b.has_id());
}

}  // namespace
}  // namespace render_common
