// Portals that travel inside parcels across node links.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/tests/routing_test_util.h"

namespace ipc::routing::testing {
namespace {

// Takes the next parcel from `router`, waiting while another thread may still be sending.
bool GetNext(Router* router, Parcel* parcel) {
  // Polls instead of blocking. kShouldWait means that nothing is there yet, while any other
  // failure ends the wait at once. The bound on the number of turns makes a lost parcel fail the
  // test instead of hanging it.
  for (int spins = 0; spins < 2000000; ++spins) {
    const uint32_t result = router->Get(parcel);
    if (result == kOk) return true;
    if (result != kShouldWait) return false;
    std::this_thread::yield();
  }
  return false;
}

// Returns null unless the parcel carries exactly one object and that object is a portal. The
// parcel keeps its own reference too, so a reference count of 1 can be expected only after the
// parcel has been reused or destroyed.
Ref<Router> TakePortal(Parcel& parcel) {
  if (parcel.objects.size() != 1 || parcel.objects[0]->kind() != ApiObject::kPortal) return {};
  return Ref<Router>(static_cast<Router*>(parcel.objects[0].get()));
}

// One end of a pair moves from A to B to C while a thread keeps writing 3000 numbers into the end
// that stays. The sender is not paused for the moves, so parcels can be under way during each of
// them, and none may be lost, doubled or reordered.
TEST(PortalMoveTest, PortalMovedAcrossThreeNodesKeepsEveryParcelInOrder) {
  Network net;  // the broker is node A
  Client& b = net.Connect();
  Client& c = net.Connect();
  Ref<NodeLink> b_to_c = Introduce(b.node.get(), c.node.get());
  ASSERT_TRUE(b_to_c);
  Ref<NodeLink> c_to_b = c.node->GetLink(b.node->GetId());
  ASSERT_TRUE(c_to_b);
  Ref<Router> at_b = Router::Create();
  Ref<Router> at_c = Router::Create();
  // Gives B and C a pair of portals over their own link, so the second move does not have to be
  // carried by the broker.
  JoinAcross(b_to_c.get(), c_to_b.get(), at_b.get(), at_c.get());

  auto [moving, stays] = Router::CreatePair();
  constexpr int kCount = 3000;
  // A structured binding cannot be captured by name in C++17, so stays is copied into a capture of
  // its own. The copy also gives the thread its own reference.
  std::thread sender([&, stays = stays] {
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(PutText(stays.get(), std::to_string(i)), kOk);
  });
  std::vector<int> seen;
  // The limit up_to counts all numbers seen so far, not those of one call: 50 are read in A, then
  // 50 more in B to reach 100, and the rest in C. A failed read ends the loop silently and shows
  // up later in the size check.
  auto read_some = [&](Router* portal, size_t up_to) {
    Parcel parcel;
    while (seen.size() < up_to && GetNext(portal, &parcel)) seen.push_back(std::stoi(Text(parcel)));
  };
  read_some(moving.get(), 50);
  // A to B.
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "", {moving}), kOk);
  Parcel carrier;
  ASSERT_TRUE(GetNext(b.portals[0].get(), &carrier));
  Ref<Router> moved_once = TakePortal(carrier);
  ASSERT_TRUE(moved_once);
  read_some(moved_once.get(), 100);
  // B to C.
  ASSERT_EQ(PutText(at_b.get(), "", {moved_once}), kOk);
  ASSERT_TRUE(GetNext(at_c.get(), &carrier));
  Ref<Router> moved_twice = TakePortal(carrier);
  ASSERT_TRUE(moved_twice);
  read_some(moved_twice.get(), kCount);
  sender.join();
  ASSERT_EQ(seen.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
  // The proxies the moves left in A and in B have retired.
  EXPECT_EQ(moving->ref_count_for_testing(), 1u);
  // The one reference left is the test's own. The parcel carrier held another until the second
  // move overwrote it, so this count depends on carrier having been reused.
  EXPECT_EQ(moved_once->ref_count_for_testing(), 1u);
  Parcel extra;
  EXPECT_EQ(moved_twice->Get(&extra), kShouldWait);  // nothing twice

  // The moved end still talks back, and its closing reaches the end that stayed.
  ASSERT_EQ(PutText(moved_twice.get(), "back from C"), kOk);
  Parcel reply;
  ASSERT_TRUE(GetNext(stays.get(), &reply));
  EXPECT_EQ(Text(reply), "back from C");
  // The status is queried right after this call without waiting, so the close has to travel from C
  // to A before Close returns. The reply was read first, so stays has nothing left to deliver.
  moved_twice->Close();
  // The caller fills in the size of the structure before the query.
  PortalStatus status{sizeof(status)};
  stays->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  stays->Close();
  at_b->Close();
  at_c->Close();
}

TEST(PortalMoveTest, ProxyLeftByAMoveIsReleased) {
  Network net;
  Client& b = net.Connect();
  auto [moving, stays] = Router::CreatePair();
  // The text "before" is already queued when the portal moves, and "after" is written when it has
  // been sent off. The moved portal must deliver them in this order although they reach it in
  // different ways.
  ASSERT_EQ(PutText(stays.get(), "before"), kOk);
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "", {moving}), kOk);
  ASSERT_EQ(PutText(stays.get(), "after"), kOk);
  Parcel carrier;
  // A plain Get is enough because everything here runs on one thread: the parcel must have arrived
  // by the time PutText returns.
  ASSERT_EQ(b.portals[0]->Get(&carrier), kOk);
  Ref<Router> moved = TakePortal(carrier);
  ASSERT_TRUE(moved);
  ASSERT_EQ(PutText(moved.get(), "up"), kOk);
  for (const char* expected : {"before", "after"}) {
    Parcel parcel;
    ASSERT_TRUE(GetNext(moved.get(), &parcel));
    EXPECT_EQ(Text(parcel), expected);
  }
  Parcel up;
  ASSERT_TRUE(GetNext(stays.get(), &up));
  EXPECT_EQ(Text(up), "up");
  // Both ends now talk over one direct link; nothing but this test holds the old proxy.
  Ref<RouterLink> outward = stays->GetOutwardLinkForTesting();
  ASSERT_TRUE(outward);
  // A link that is not carried by a node link gives null here, so this shows that stays no longer
  // points to its old neighbour within the same node.
  EXPECT_TRUE(outward->AsNodeRouteLink());
  EXPECT_EQ(moving->ref_count_for_testing(), 1u);
  // One more parcel after the proxy has gone shows that the new link really carries data.
  ASSERT_EQ(PutText(stays.get(), "direct"), kOk);
  Parcel direct;
  ASSERT_TRUE(GetNext(moved.get(), &direct));
  EXPECT_EQ(Text(direct), "direct");
  moved->Close();
  stays->Close();
}

// Parcels are sent before, between and after the two moves. B passes the portal on without reading
// from it, so "1" has to get to C as well, ahead of the other two.
TEST(PortalMoveTest, ProxyBetweenTwoOtherNodesIsReleased) {
  Network net;  // A
  Client& b = net.Connect();
  Client& c = net.Connect();
  Ref<NodeLink> b_to_c = Introduce(b.node.get(), c.node.get());
  ASSERT_TRUE(b_to_c);
  Ref<Router> at_b = Router::Create();
  Ref<Router> at_c = Router::Create();
  JoinAcross(b_to_c.get(), c.node->GetLink(b.node->GetId()).get(), at_b.get(), at_c.get());
  auto [moving, stays] = Router::CreatePair();
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "", {moving}), kOk);
  Parcel carrier;
  ASSERT_TRUE(GetNext(b.portals[0].get(), &carrier));
  Ref<Router> at_b_end = TakePortal(carrier);
  ASSERT_TRUE(at_b_end);
  ASSERT_EQ(PutText(stays.get(), "1"), kOk);
  ASSERT_EQ(PutText(at_b.get(), "", {at_b_end}), kOk);
  ASSERT_EQ(PutText(stays.get(), "2"), kOk);
  ASSERT_TRUE(GetNext(at_c.get(), &carrier));
  Ref<Router> at_c_end = TakePortal(carrier);
  ASSERT_TRUE(at_c_end);
  ASSERT_EQ(PutText(at_c_end.get(), "up"), kOk);
  ASSERT_EQ(PutText(stays.get(), "3"), kOk);
  for (const char* expected : {"1", "2", "3"}) {
    Parcel parcel;
    ASSERT_TRUE(GetNext(at_c_end.get(), &parcel));
    EXPECT_EQ(Text(parcel), expected);
  }
  Parcel up;
  ASSERT_TRUE(GetNext(stays.get(), &up));
  EXPECT_EQ(Text(up), "up");
  // A's end now links straight to C: both proxies (in A and in B) are gone from the route.
  Ref<RouterLink> outward = stays->GetOutwardLinkForTesting();
  ASSERT_TRUE(outward && outward->AsNodeRouteLink());
  // Being a node link is not enough, since a route still going through B would have one too. The
  // remote id shows that it leads straight to C.
  EXPECT_EQ(outward->AsNodeRouteLink()->node_link()->remote_id(), c.node->GetId());
  EXPECT_EQ(moving->ref_count_for_testing(), 1u);
  EXPECT_EQ(at_b_end->ref_count_for_testing(), 1u);
  at_c_end->Close();
  stays->Close();
  at_b->Close();
  at_c->Close();
}

// In A, near is paired with bridge_local, and bridge_remote is A's end of a portal pair that leads
// to B. Merging the two bridge ends makes one route from near to far, and the bridge must then
// drop out of it.
TEST(PortalMoveTest, MergedRouteShedsItsBridge) {
  Network net;
  Client& b = net.Connect();
  auto [near, bridge_local] = Router::CreatePair();
  Ref<Router> bridge_remote = b.broker_portals[0];
  ASSERT_EQ(PutText(near.get(), "queued before the merge"), kOk);
  ASSERT_EQ(Router::MergeRoutes(bridge_local.get(), bridge_remote.get()), kOk);
  ASSERT_EQ(PutText(near.get(), "after"), kOk);
  // The client b holds the reference to this portal, so a raw pointer is enough here.
  Router* far = b.portals[0].get();
  ASSERT_EQ(PutText(far, "back"), kOk);
  for (const char* expected : {"queued before the merge", "after"}) {
    Parcel parcel;
    ASSERT_TRUE(GetNext(far, &parcel));
    EXPECT_EQ(Text(parcel), expected);
  }
  Parcel back;
  ASSERT_TRUE(GetNext(near.get(), &back));
  EXPECT_EQ(Text(back), "back");
  Ref<RouterLink> outward = near->GetOutwardLinkForTesting();
  ASSERT_TRUE(outward && outward->AsNodeRouteLink());
  // Only bridge_local is checked this way; b.broker_portals also holds bridge_remote, so its count
  // could not drop to 1.
  EXPECT_EQ(bridge_local->ref_count_for_testing(), 1u);
  ASSERT_EQ(PutText(near.get(), "direct"), kOk);
  Parcel direct;
  ASSERT_TRUE(GetNext(far, &direct));
  EXPECT_EQ(Text(direct), "direct");
  near->Close();
}

// The peer closes while one parcel is still unread, and only then does the portal move. Both the
// parcel and the closed state must arrive with it.
TEST(PortalMoveTest, PeerClosedTravelsWithTheMovedPortal) {
  Network net;
  Client& b = net.Connect();
  auto [moving, other] = Router::CreatePair();
  ASSERT_EQ(PutText(other.get(), "one"), kOk);
  other->Close();
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "", {moving}), kOk);
  Parcel carrier;
  ASSERT_EQ(b.portals[0]->Get(&carrier), kOk);
  Ref<Router> moved = TakePortal(carrier);
  ASSERT_TRUE(moved);
  Parcel parcel;
  ASSERT_TRUE(GetNext(moved.get(), &parcel));
  EXPECT_EQ(Text(parcel), "one");
  // Queried only after the last parcel has been taken, so the peer is closed and nothing is left
  // to read.
  PortalStatus status{sizeof(status)};
  moved->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  moved->Close();
}

struct ParcelFrame {
  uint64_t sequence_number;
  uint32_t subparcel_index;
  uint32_t num_subparcels;
};

// The ParcelTransfer fields of a frame of the in-memory transport, when it holds one.
bool ReadParcelFrame(const uint8_t* frame, size_t size, ParcelFrame* out) {
  // The frame has a 4-byte object count at offset 4 and 8 bytes for each object from offset 8 on;
  // the message follows at a multiple of 8. With two objects it starts at (8 + 16 + 7) & ~7 = 24.
  uint32_t num_objects;
  std::memcpy(&num_objects, frame + 4, 4);
  const size_t at = (8 + 8 * size_t{num_objects} + 7) & ~size_t{7};
  if (at + 24 > size || frame[at + 2] != kParcelTransfer) return false;
  // The first byte of the message is the length of its header, so the parameters are found
  // correctly behind a longer header too.
  const uint8_t* params = frame + at + frame[at];
  std::memcpy(&out->sequence_number, params + 16, 8);
  std::memcpy(&out->subparcel_index, params + 24, 4);
  std::memcpy(&out->num_subparcels, params + 28, 4);
  return true;
}

TEST(PortalMoveTest, PortalSetBoxesTravelAsSubparcelsBeforeTheirParcel) {
  Network net;
  Client& b = net.Connect();
  std::vector<ParcelFrame> frames;
  // The filter looks at each frame from the broker's end and returns true so that the frame still
  // goes through; the receiver's half of the test depends on that.
  MemoryDriver::SetFilter(b.broker_end, [&](const uint8_t* f, size_t n) {
    ParcelFrame frame;
    if (ReadParcelFrame(f, n, &frame)) frames.push_back(frame);
    return true;
  });
  auto [x0, x1] = Router::CreatePair();
  auto [y0, y1] = Router::CreatePair();
  auto set_of = [](Ref<Router> portal) {
    auto set = std::make_unique<PortalSet>();
    set->portals.push_back(std::move(portal));
    return Ref<ApiObject>(ObjectBox::CreatePortalSet(std::move(set)));
  };
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "two sets", {set_of(x1), set_of(y1)}), kOk);
  // The filter refers to the local frames, so it is removed before later traffic could be counted
  // or the vector goes away.
  MemoryDriver::SetFilter(b.broker_end, nullptr);
  // Two boxes and the parcel itself make three frames with one sequence number. They go out with
  // the indexes 1, 2, 0: the parcel comes last, after the boxes that belong to it.
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].sequence_number, frames[0].sequence_number);
    EXPECT_EQ(frames[i].num_subparcels, 3u);
  }
  EXPECT_EQ(frames[0].subparcel_index, 1u);
  EXPECT_EQ(frames[1].subparcel_index, 2u);
  EXPECT_EQ(frames[2].subparcel_index, 0u);

  // The receiver gets one parcel whose boxes hold the moved portals again.
  Parcel parcel;
  ASSERT_EQ(b.portals[0]->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "two sets");
  ASSERT_EQ(parcel.objects.size(), 2u);
  std::vector<Ref<Router>> arrived;
  // The boxes arrive in the order they were attached, so arrived[0] is the partner of x0 and
  // arrived[1] that of y0, as the two texts below confirm.
  for (Ref<ApiObject>& object : parcel.objects) {
    ASSERT_EQ(object->kind(), ApiObject::kBox);
    PortalSet* set = static_cast<ObjectBox*>(object.get())->portal_set();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->portals.size(), 1u);
    arrived.push_back(set->portals[0]);
  }
  ASSERT_EQ(PutText(x0.get(), "to x"), kOk);
  ASSERT_EQ(PutText(y0.get(), "to y"), kOk);
  Parcel got;
  ASSERT_TRUE(GetNext(arrived[0].get(), &got));
  EXPECT_EQ(Text(got), "to x");
  ASSERT_TRUE(GetNext(arrived[1].get(), &got));
  EXPECT_EQ(Text(got), "to y");
  for (Router* r : {x0.get(), y0.get(), arrived[0].get(), arrived[1].get()}) r->Close();
}

}  // namespace
}  // namespace ipc::routing::testing
