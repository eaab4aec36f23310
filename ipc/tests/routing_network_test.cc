// Brokers, clients, introductions, relaying and the checks on what peers send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

#include "fuzz/corpus_files.h"
#include "fuzz/ipc/node_link_input.h"
#include "ipc/tests/routing_test_util.h"

namespace ipc::routing::testing {
namespace {

// Runs brokers and clients in one process over an in-memory driver and checks how they link,
// introduce each other, pass parcels and treat malformed input. Most tests start from a Network,
// whose Connect() gives a client with portals joined to the broker's. They then either make
// ordinary calls and read what comes out at the far end, or build a WireMessage by hand, turn it
// into its received form with AsReceived and give it to NodeLink::Dispatch. A false result from
// Dispatch is a refusal, while true covers handled, parked and dropped messages alike, so state is
// often checked as well. Results are read straight after the call, which relies on the driver
// delivering frames before it returns unless an endpoint is paused or filtered.
TEST(NetworkTest, HandshakeAssignsIdsAndJoinsInitialPortals) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  const NodeId broker_id = net.broker()->GetId();
  EXPECT_FALSE(broker_id.is_zero());
  EXPECT_FALSE(a.node->GetId().is_zero());
  EXPECT_NE(a.node->GetId(), b.node->GetId());
  EXPECT_NE(a.node->GetId(), broker_id);

  Ref<NodeLink> broker_link = a.node->GetBrokerLink();
  ASSERT_TRUE(broker_link);
  EXPECT_EQ(broker_link->remote_id(), broker_id);
  EXPECT_EQ(broker_link->local_id(), a.node->GetId());
  EXPECT_EQ(broker_link->remote_type(), NodeType::kBroker);
  // The two ends of one link hold opposite sides: the client's end is 1 and the broker's, checked
  // below, is 0.
  EXPECT_EQ(broker_link->side(), 1);
  Ref<NodeLink> from_broker = net.broker()->GetLink(a.node->GetId());
  ASSERT_TRUE(from_broker);
  EXPECT_EQ(from_broker->side(), 0);
  EXPECT_EQ(from_broker->remote_type(), NodeType::kNormal);

  // One parcel goes up from a and another comes down to b, so both directions are covered and a
  // parcel crossing over to the wrong client would show.
  ASSERT_EQ(PutText(a.portals[0].get(), "to broker"), kOk);
  ASSERT_EQ(PutText(b.broker_portals[0].get(), "to b"), kOk);
  Parcel parcel;
  ASSERT_EQ(a.broker_portals[0]->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "to broker");
  ASSERT_EQ(b.portals[0]->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "to b");
}

TEST(NetworkTest, InitialPortalsBeyondThePeersCountAreClosed) {
  Network net;
  // The client brings 3 portals and the broker 2. Indexes 0 and 1 pair up and get outward links,
  // while index 2 has no partner and must end as if its peer had closed.
  Client& three_to_two = net.Connect(3, 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(three_to_two.portals[i]->GetOutwardLinkForTesting());
  PortalStatus status{sizeof(status)};
  three_to_two.portals[2]->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  // Putting into a portal whose peer is gone reports kNotFound instead of queueing a parcel that
  // could never be delivered.
  EXPECT_EQ(PutText(three_to_two.portals[2].get(), "x"), kNotFound);

  // With 0 portals on the broker's side no index has a partner, so all three take the closed path.
  Client& none = net.Connect(3, 0);
  for (auto& portal : none.portals) {
    portal->QueryStatus(&status);
    EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  }
}

TEST(NetworkTest, IntroductionGivesADirectLinkBothWays) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> link = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->remote_id(), b.node->GetId());
  // The direct link is an additional one: it must not be the broker link handed back under another
  // name.
  EXPECT_NE(link, a.node->GetBrokerLink());
  Ref<NodeLink> back = b.node->GetLink(a.node->GetId());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->remote_id(), a.node->GetId());
  // Only the difference matters here. Which of the two gets side 0 is left open, but two ends with
  // the same side would break the pairing.
  EXPECT_NE(link->side(), back->side());

  // Known now: answered at once, with the same link and nothing sent.
  Ref<NodeLink> again;
  // The result is read right after the call, so the callback has to run inside EstablishLink when
  // the link already exists.
  a.node->EstablishLink(b.node->GetId(), [&](Ref<NodeLink> l) { again = l; });
  EXPECT_EQ(again, link);

  // A node the broker does not know: the broker says so and the callback gets none.
  bool called = false;
  a.node->EstablishLink(NodeId{5, 5}, [&](Ref<NodeLink> l) {
    called = true;
    EXPECT_FALSE(l);
  });
  // Without this flag the test would also pass if the callback were never run, since the check
  // inside it would then be skipped.
  EXPECT_TRUE(called);
}

TEST(NetworkTest, ConcurrentRequestsForOneNodeShareOneIntroduction) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  int requests = 0;
  // A filter sees the frames its endpoint sends, and returning true lets them through. This one
  // only counts introduction requests leaving a.
  MemoryDriver::SetFilter(a.client_end, [&](const uint8_t* f, size_t n) {
    if (ReadFrame(f, n).id == kIntroductionRequest) ++requests;
    return true;
  });
  // Pausing holds what comes in to a, not what it sends. The request still leaves and is counted,
  // while the introduction stays pending long enough for the second call to find it.
  MemoryDriver::SetPaused(a.client_end, true);  // the broker's offer waits
  std::vector<Ref<NodeLink>> got;
  for (int i = 0; i < 2; ++i) {
    a.node->EstablishLink(b.node->GetId(), [&](Ref<NodeLink> link) { got.push_back(link); });
  }
  // The second call must join the pending introduction instead of sending another request, and
  // neither callback may run before the offer is handled.
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(got.empty());
  // Resuming delivers the held offer, which completes both waiting callbacks with the same link.
  MemoryDriver::SetPaused(a.client_end, false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
  // The filter refers to requests, which is destroyed before net. Clearing it keeps frames sent
  // while net is torn down from reaching a dead local.
  MemoryDriver::SetFilter(a.client_end, nullptr);
}

TEST(NetworkTest, NodesWithNobodyToAskAnswerNoneAtOnce) {
  // The first node has no broker link and the second is a broker with no other broker to ask. In
  // both cases waiting would never end, so the callback must run with no link before EstablishLink
  // returns.
  Ref<Node> lonely = Node::Create(NodeType::kNormal, Driver());
  Ref<Node> broker = Node::Create(NodeType::kBroker, Driver());
  for (Node* node : {lonely.get(), broker.get()}) {
    bool called = false;
    node->EstablishLink(NodeId{1, 2}, [&](Ref<NodeLink> link) {
      called = true;
      EXPECT_FALSE(link);
    });
    EXPECT_TRUE(called);
  }
}

TEST(NetworkTest, ObjectTheLinkCannotCarryIsRelayedThroughTheBroker) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> ab = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(ab);
  // This is the same connection seen from b. JoinAcross needs both ends, because each router is
  // bound to the link object of its own node.
  Ref<NodeLink> ba = b.node->GetLink(a.node->GetId());
  Ref<Router> ra = Router::Create();
  Ref<Router> rb = Router::Create();
  JoinAcross(ab.get(), ba.get(), ra.get(), rb.get());

  std::vector<FrameInfo> direct;
  std::vector<FrameInfo> via_broker;
  // Both filters sit on a's sending endpoints, one for the direct link and one for the broker
  // link, so together they record which way each frame of the three parcels leaves.
  MemoryDriver::SetFilter(ab->transport()->driver_handle().handle(),
                          [&](const uint8_t* f, size_t n) {
                            direct.push_back(ReadFrame(f, n));
                            return true;
                          });
  MemoryDriver::SetFilter(a.node->GetBrokerLink()->transport()->driver_handle().handle(),
                          [&](const uint8_t* f, size_t n) {
                            via_broker.push_back(ReadFrame(f, n));
                            return true;
                          });

  ASSERT_EQ(PutText(ra.get(), "first"), kOk);
  // A restricted object crosses only a broker's transports.
  ASSERT_EQ(PutText(ra.get(), "second", {BoxedBlob("secret", true)}), kOk);
  ASSERT_EQ(PutText(ra.get(), "third", {BoxedBlob("plain")}), kOk);
  // The recording ends before the checks, and the filters must go in any case because they refer
  // to local vectors that die before net.
  MemoryDriver::SetFilter(ab->transport()->driver_handle().handle(), nullptr);
  MemoryDriver::SetFilter(a.node->GetBrokerLink()->transport()->driver_handle().handle(), nullptr);

  // Three parcels give three frames on the direct link, and the second one costs a relay request
  // on top. Its transfer keeps its place among the others while the object takes the way through
  // the broker.
  ASSERT_EQ(direct.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(direct[i].id, kParcelTransfer);
    // Numbers are compared with the first recorded frame, as the link may have sent frames before.
    // If the first is n, the others must be n + 1 and n + 2: the relay may neither use up a number
    // nor leave a gap.
    EXPECT_EQ(direct[i].sequence_number, direct[0].sequence_number + i) << "dense numbering";
  }
  ASSERT_EQ(via_broker.size(), 1u);
  EXPECT_EQ(via_broker[0].id, kRelayRequest);

  Parcel parcel;
  ASSERT_EQ(rb->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "first");
  // The second parcel depends on two paths, yet it must come out whole and in its turn, ahead of
  // the third, which needed no relay.
  ASSERT_EQ(rb->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "second");
  ASSERT_EQ(parcel.objects.size(), 1u);
  EXPECT_EQ(BlobIn(parcel.objects[0]), "secret");
  ASSERT_EQ(rb->Get(&parcel), kOk);
  EXPECT_EQ(BlobIn(parcel.objects[0]), "plain");
  ra->Close();
  rb->Close();
}

TEST(NetworkTest, ReferredPeerJoinsThroughTheBroker) {
  Network net;
  Client& a = net.Connect();
  auto [a_end, c_end] = MemoryDriver::CreateTransportPair(true);
  Ref<Router> pa = Router::Create();
  Ref<Router> pc = Router::Create();
  Ref<Node> c = Node::Create(NodeType::kNormal, Driver());
  Ref<NodeLink> a_side;
  ConnectAttempt::Kind kind;
  // A kOk here means only that the attempt has started. The link reaches a_side later, once the
  // node at the other end has made its own attempt.
  ASSERT_EQ(ConnectAttempt::Create(a.node, TransportObject::Create(DriverHandle(Driver(), a_end)),
                                   kConnectShareBroker, {pa},
                                   [&](Ref<NodeLink> link) { a_side = link; }, &kind),
            kOk);
  EXPECT_EQ(kind, ConnectAttempt::Kind::kClientRefersPeer);
  // Nobody gives c a transport to the broker. It holds only the other end of a's pair, so its id
  // and its broker link can come only through a's referral. It passes no callback, and the outcome
  // is read from the node instead.
  ASSERT_EQ(ConnectAttempt::Create(c, TransportObject::Create(DriverHandle(Driver(), c_end)),
                                   kConnectViaReferral, {pc}, nullptr, &kind),
            kOk);
  EXPECT_EQ(kind, ConnectAttempt::Kind::kClientViaReferral);

  ASSERT_TRUE(a_side);
  EXPECT_EQ(a_side->remote_id(), c->GetId());
  EXPECT_FALSE(c->GetId().is_zero());
  ASSERT_TRUE(c->GetBrokerLink());
  EXPECT_EQ(c->GetBrokerLink()->remote_id(), net.broker()->GetId());
  // The referral must leave c with two links, one to the broker and one to the node that referred
  // it.
  ASSERT_TRUE(c->GetLink(a.node->GetId()));

  ASSERT_EQ(PutText(pa.get(), "hello c"), kOk);
  Parcel parcel;
  ASSERT_EQ(pc->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "hello c");
  pa->Close();
  pc->Close();
  // c was created outside net, so the test closes it itself.
  c->Close();
}

TEST(NetworkTest, RefusedMessages) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> ab = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(ab);
  // Dispatch treats a message as coming from the link's remote node. Giving one to ab therefore
  // plays b as the sender, and giving one to to_broker plays the broker.
  Ref<NodeLink> to_broker = a.node->GetBrokerLink();

  struct Case {
    const char* what;
    // Not owned: ab and to_broker hold the links for as long as the table is in use.
    NodeLink* link;
    WireMessage message;
  };
  std::vector<Case> cases;
  // Only a broker introduces, declines referrals and delivers relayed messages.
  cases.push_back({"offer from a non-broker", ab.get(), NewMessage(kIntroductionOffer)});
  cases.push_back({"declined referral from a non-broker", ab.get(), NewMessage(kReferralDeclined)});
  cases.push_back({"relayed delivery from a non-broker", ab.get(), NewMessage(kRelayedDelivery)});
  // Only a broker is asked for introductions and relaying.
  cases.push_back({"introduction request to a client", to_broker.get(),
                   NewMessage(kIntroductionRequest)});
  cases.push_back({"relay request to a client", to_broker.get(), NewMessage(kRelayRequest)});
  // Answers nobody asked for.
  cases.push_back({"unknown referral", to_broker.get(), NewMessage(kReferralAccepted)});
  cases.push_back({"unknown memory grant", to_broker.get(), NewMessage(kMemoryGrant)});
  cases.push_back({"greeting on a live link", to_broker.get(), NewMessage(kBrokerGreeting)});
  // A parameter block shorter than its id requires.
  cases.push_back({"short block", to_broker.get(), WireMessage(kRouteClosed, 16)});
  // Peer indexes and counts are checked before use.
  WireMessage bad_index = NewMessage(kAddBlockBuffer);
  bad_index.Set<uint32_t>(16, 64);
  // No driver object is attached to this message, so index 3 points past the end of an empty list.
  bad_index.Set<uint32_t>(20, 3);
  cases.push_back({"driver object index out of range", to_broker.get(), std::move(bad_index)});
  WireMessage tiny_buffer = NewMessage(kAddBlockBuffer);
  tiny_buffer.Set<uint32_t>(16, 64);
  // AttachDriverObject moves the memory into the message and returns the index that the parameter
  // has to carry. By plain division 64 bytes would hold one 64-byte block, but it must be refused
  // all the same.
  tiny_buffer.Set<uint32_t>(
      20, tiny_buffer.AttachDriverObject(SharedRegion::Allocate(Driver(), 64).TakeMemory()));
  cases.push_back({"block buffer without room for blocks", to_broker.get(), std::move(tiny_buffer)});
  WireMessage huge_memory = NewMessage(kMemoryRequest);
  // The largest value a 32-bit size can hold, 4 GiB less one byte. It has to be turned down by its
  // size and not by trying to allocate it.
  huge_memory.Set<uint32_t>(8, 0xffffffffu);
  cases.push_back({"memory request of 4 GiB", to_broker.get(), std::move(huge_memory)});

  // Only the return value is looked at here. What a refusal does to the link is checked in
  // MessagesThatWaitForABufferAreRefusedOnceItComes and BadFrameDisconnectsThePeer.
  for (Case& c : cases) {
    WireMessage received = AsReceived(c.message);
    EXPECT_FALSE(c.link->Dispatch(received)) << c.what;
  }
  // Unknown ids and routes that are not registered are dropped, not refused.
  WireMessage unknown(200, 16);
  WireMessage received = AsReceived(unknown);
  EXPECT_TRUE(to_broker->Dispatch(received));
  WireMessage closed = NewMessage(kRouteClosed);
  // Route 999 was never registered on this link. A close for such a route is harmless to drop, and
  // ending the link over it would punish a peer whose route is merely gone on this side.
  closed.Set<uint64_t>(8, 999);
  received = AsReceived(closed);
  EXPECT_TRUE(to_broker->Dispatch(received));
}

TEST(NetworkTest, RelayedDeliveryChecksItsInnerMessage) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  ASSERT_TRUE(Introduce(a.node.get(), b.node.get()));
  Ref<NodeLink> to_broker = a.node->GetBrokerLink();
  // Builds a relayed delivery that names b as the source and carries an inner message of
  // inner_size bytes as an array. Byte 0 of the inner message is set to 24 and byte 2 to its id.
  // The size guards let a caller ask for an inner message too short to hold them.
  auto delivery = [&](size_t inner_size, uint8_t inner_id) {
    WireMessage m = NewMessage(kRelayedDelivery);
    m.SetNodeId(8, b.node->GetId());
    const uint32_t array = m.AllocateArray(1, inner_size);
    if (inner_size > 2) m.ArrayData(array)[2] = inner_id;
    if (inner_size > 0) m.ArrayData(array)[0] = 24;
    m.Set<uint32_t>(24, array);
    return AsReceived(m);
  };
  // Here the inner message is longer than the 24 in its first byte and has id 5. The outer
  // delivery is well formed, so it is accepted.
  WireMessage ignored = delivery(40, 5);
  EXPECT_TRUE(to_broker->Dispatch(ignored));
  // 23 bytes is one less than the 24 its first byte claims, so the inner message is cut short. The
  // next case has exactly 24 and gets past that check, only to fail for having nothing after them.
  WireMessage short_inner = delivery(23, 21);
  EXPECT_FALSE(to_broker->Dispatch(short_inner));
  WireMessage broken_inner = delivery(24, 21);  // no parameter block
  EXPECT_FALSE(to_broker->Dispatch(broken_inner));
}

TEST(NetworkTest, RouteMessage31RefusesBadStateDescriptors) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> ab = Introduce(a.node.get(), b.node.get());
  Ref<NodeLink> ba = b.node->GetLink(a.node->GetId());
  Ref<Router> ra = Router::Create();
  Ref<Router> rb = Router::Create();
  // JoinAcross writes the number of the new route here. The messages below must name that route,
  // or they would be dropped before their descriptor counted.
  uint64_t number = 0;
  JoinAcross(ab.get(), ba.get(), ra.get(), rb.get(), &number);
  // Each case changes one value of buffer 0, offset 256, size 64: a size one byte short, an offset
  // 4 bytes past a multiple of 64, and a buffer id with all bits set.
  struct Case {
    uint64_t buffer;
    uint32_t offset;
    uint32_t size;
  } cases[] = {{0, 256, 63}, {0, 260, 64}, {~uint64_t{0}, 256, 64}};
  for (const Case& c : cases) {
    WireMessage m = NewMessage(kRouteMessage31);
    m.SetNodeId(8, a.node->GetId());
    m.Set<uint64_t>(24, number);
    m.Set<uint64_t>(48, c.buffer);
    m.Set<uint32_t>(56, c.offset);
    m.Set<uint32_t>(60, c.size);
    WireMessage received = AsReceived(m);
    EXPECT_FALSE(ba->Dispatch(received)) << c.size << " " << c.offset;
  }
  // Naming a route that is not registered drops the message.
  WireMessage m = NewMessage(kRouteMessage31);
  m.SetNodeId(8, a.node->GetId());
  // No route has this number on the link, so the result turns from a refusal into a silent drop.
  m.Set<uint64_t>(24, number + 100);
  WireMessage received = AsReceived(m);
  EXPECT_TRUE(ba->Dispatch(received));
  ra->Close();
  rb->Close();
}

// Messages whose bytes or link state lie in a buffer of the link that has not come yet wait for
// it, and are then taken or refused as if they had come after it: one refused then ends the link
// to the node that sent it, with the line a refusal logs, instead of being dropped unheard (an
// offer of a direct link dropped so leaves its sender writing over a route nobody reads).
TEST(NetworkTest, MessagesThatWaitForABufferAreRefusedOnceItComes) {
  // The primary region is buffer 0 and buffers added later count up from 1, so a new link has
  // nothing under id 9 and a message naming it must wait.
  constexpr uint64_t kLateBuffer = 9;
  constexpr uint32_t kLateSize = 65536;
  // With 64 bytes at offset 512 the state ends at 576, well inside the buffer, so the first case
  // is refused only for its sender. Offset 65536 starts just past the end, and 65528 + 64 = 65592
  // runs 56 bytes over it. The third case fits too, but its route is gone by the time the buffer
  // comes.
  struct Case {
    const char* what;
    uint8_t id;
    uint32_t offset;  // of the link state or bytes in the late buffer
    bool refused;
  } cases[] = {
      {"offer from a node the router's link does not name", kRouteMessage31, 512, true},
      {"offer whose link state lies past the buffer", kRouteMessage31, kLateSize, true},
      {"offer for a route that closed meanwhile", kRouteMessage31, 512, false},
      {"parcel whose bytes lie past the buffer", kParcelTransfer, kLateSize - 8, true},
  };
  for (const Case& c : cases) {
    // Each case gets its own network, because a refusal ends the link between a and b.
    Network net;
    Client& a = net.Connect();
    Client& b = net.Connect();
    ASSERT_TRUE(Introduce(a.node.get(), b.node.get()));
    Ref<NodeLink> ba = b.node->GetLink(a.node->GetId());
    Ref<NodeLink> b_broker = b.node->GetBrokerLink();
    ASSERT_TRUE(ba && b_broker);
    Ref<RouterLink> outward = b.portals[0]->GetOutwardLinkForTesting();
    ASSERT_TRUE(outward && outward->AsNodeRouteLink());
    // The offer names b's existing link by the broker's node id and this number, although the
    // message itself arrives over the link from a. That mismatch is what the first case is about.
    const uint64_t route = outward->AsNodeRouteLink()->route_link_number();

    WireMessage m = NewMessage(c.id);
    if (c.id == kRouteMessage31) {
      // From a, for b's portal whose outward link runs to the broker.
      m.SetNodeId(8, b_broker->remote_id());
      m.Set<uint64_t>(24, route);
      // The number for the replacing route comes from the memory of the link between a and b,
      // since that is the link the route would run over.
      m.Set<uint64_t>(40, ba->memory()->AllocateRouteLinkNumber());
      m.Set<uint64_t>(48, kLateBuffer);
      m.Set<uint32_t>(56, c.offset);
      m.Set<uint32_t>(60, 64);
    } else {
      m.Set<uint64_t>(8, route);
      // Marks the parcel's bytes as lying in shared memory; the buffer id, offset and size follow
      // in the next fields.
      m.Set<uint32_t>(28, 1);
      m.Set<uint64_t>(32, kLateBuffer);
      m.Set<uint32_t>(40, c.offset);
      m.Set<uint32_t>(44, 64);
    }
    WireMessage received = AsReceived(m);
    // True means only that the message was parked. Its contents cannot be judged until the buffer
    // is mapped.
    ASSERT_TRUE(ba->Dispatch(received)) << c.what;
    if (!c.refused) {
      // Both ends of the portal's route close: an offer for it has nothing left to replace.
      b.portals[0]->Close();
      b.broker_portals[0]->Close();
    }

    std::mutex lock;
    std::vector<std::string> lines;
    // Installed after the message was parked, so the lines collected come from the buffer's
    // arrival. The handler refers to locals and is removed before they are read or destroyed. The
    // mutex covers logging from other threads.
    base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
      std::lock_guard guard(lock);
      lines.emplace_back(message);
      return true;
    });
    SharedRegion region = SharedRegion::Allocate(Driver(), kLateSize);
    RegionMapping mapping = region.Map();
    // The block layout has to be written before the memory is handed over, because the receiver
    // starts using the region as a pool as soon as it arrives.
    FixedBlockAllocator(mapping.bytes(), kLateSize, 256).InitializeRegion();
    WireMessage add = NewMessage(kAddBlockBuffer);
    add.Set<uint64_t>(8, kLateBuffer);
    add.Set<uint32_t>(16, 256);
    add.Set<uint32_t>(20, add.AttachDriverObject(region.TakeMemory()));
    WireMessage add_received = AsReceived(add);
    // The buffer message itself is good and is accepted even when it releases a parked message
    // that is then refused. That refusal shows only in the lost link and the log line.
    EXPECT_TRUE(ba->Dispatch(add_received)) << c.what;
    base::SetLogMessageHandler(nullptr);

    // Compares two truths: the link must be gone exactly in the cases marked refused, and still be
    // there in the others.
    EXPECT_EQ(b.node->GetLink(a.node->GetId()) == nullptr, c.refused) << c.what;
    const std::string line = "sent a message of id " + std::to_string(c.id) + " that is malformed";
    const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& text) {
      return text.find(line) != std::string::npos;
    });
    EXPECT_EQ(logged, c.refused) << c.what;
    // A refusal ends only the link the message came over: the portal's route, over the broker,
    // is untouched.
    if (c.refused) {
      EXPECT_EQ(b.portals[0]->GetOutwardLinkForTesting(), outward) << c.what;
    }
  }
}

TEST(NetworkTest, BadFrameDisconnectsThePeer) {
  Network net;
  Client& a = net.Connect();
  ASSERT_TRUE(a.node->GetBrokerLink());
  // Garbage straight from the broker's end of the transport.
  const uint8_t garbage[16] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  // The counter is shared by the whole process and other tests raise it too, so only the
  // difference counts.
  const size_t bad_before = MemoryDriver::BadFrameCount();
  // Goes to the driver directly, since TransportObject would wrap the bytes in a proper message.
  ASSERT_EQ(Driver()->transmit(a.broker_end, garbage, sizeof(garbage), nullptr, 0, 0, nullptr), kOk);
  EXPECT_EQ(MemoryDriver::BadFrameCount(), bad_before + 1);
  EXPECT_FALSE(a.node->GetBrokerLink());
  EXPECT_TRUE(a.node->GetId().is_zero());  // a node without its broker forgets its id
  PortalStatus status{sizeof(status)};
  a.portals[0]->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
}

// Both sides pass kConnectToBroker, the flag with which a normal node becomes a client. From a
// broker it gives kBrokerMeetsBroker, and the link appears once both ends have made their
// attempts.
TEST(NetworkTest, BrokersMeetEachOther) {
  Ref<Node> first = Node::Create(NodeType::kBroker, Driver());
  Ref<Node> second = Node::Create(NodeType::kBroker, Driver());
  auto [t0, t1] = MemoryDriver::CreateTransportPair(true);
  Ref<Router> p0 = Router::Create();
  Ref<Router> p1 = Router::Create();
  ConnectAttempt::Kind kind;
  ASSERT_EQ(ConnectAttempt::Create(first, TransportObject::Create(DriverHandle(Driver(), t0)),
                                   kConnectToBroker, {p0}, nullptr, &kind),
            kOk);
  EXPECT_EQ(kind, ConnectAttempt::Kind::kBrokerMeetsBroker);
  ASSERT_EQ(ConnectAttempt::Create(second, TransportObject::Create(DriverHandle(Driver(), t1)),
                                   kConnectToBroker, {p1}, nullptr),
            kOk);
  Ref<NodeLink> link = first->GetLink(second->GetId());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->remote_type(), NodeType::kBroker);
  ASSERT_EQ(PutText(p0.get(), "peer broker"), kOk);
  Parcel parcel;
  ASSERT_EQ(p1->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "peer broker");
  p0->Close();
  p1->Close();
  first->Close();
  second->Close();
}

TEST(NetworkTest, BrokerWithoutSharedMemoryRefusesToConnect) {
  Ref<Node> broker = Node::Create(NodeType::kBroker, Driver());
  auto [t0, t1] = MemoryDriver::CreateTransportPair(true);
  MemoryDriver::FailSharedMemory(true);
  // The result is stored so that the failure switch is off again before anything is checked; left
  // on, it would break the tests that follow.
  const uint32_t result = ConnectAttempt::Create(
      broker, TransportObject::Create(DriverHandle(Driver(), t0)), 0, {}, nullptr);
  MemoryDriver::FailSharedMemory(false);
  EXPECT_EQ(result, kResourceExhausted);

  // A transport that cannot be activated fails the attempt and closes its portals.
  Ref<Node> client = Node::Create(NodeType::kNormal, Driver());
  Ref<Router> portal = Router::Create();
  bool called = false;
  MemoryDriver::FailNextActivation();
  // The caller hears of this failure in three ways: the error returned, the callback run with no
  // link, and the portal reporting a closed peer. A portal left open would wait for a peer that
  // cannot come.
  EXPECT_EQ(ConnectAttempt::Create(client, TransportObject::Create(DriverHandle(Driver(), t1)),
                                   kConnectToBroker, {portal},
                                   [&](Ref<NodeLink> link) {
                                     called = true;
                                     EXPECT_FALSE(link);
                                   }),
            kConnectFailed);
  EXPECT_TRUE(called);
  PortalStatus status{sizeof(status)};
  portal->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
}

TEST(NetworkTest, BrokerLinkWaitersRunInOrderWithTheAssignedId) {
  Network net;
  std::vector<int> order;
  Client& c = net.Connect(0, 0);  // connects at once: register waiters on a second node
  Ref<Node> late = Node::Create(NodeType::kNormal, Driver());
  NodeId seen;
  // Registered before late has any transport, so the waiters really have to be kept. The id is
  // read inside the callback, which shows it is already assigned when waiters run.
  late->WaitForBrokerLink([&](Ref<NodeLink> link) {
    order.push_back(1);
    seen = link->local_id();
  });
  late->WaitForBrokerLink([&](Ref<NodeLink>) { order.push_back(2); });
  auto [b_end, c_end] = MemoryDriver::CreateTransportPair(true);
  ASSERT_EQ(ConnectAttempt::Create(Ref<Node>(net.broker()),
                                   TransportObject::Create(DriverHandle(Driver(), b_end)), 0, {},
                                   nullptr),
            kOk);
  // The broker has made its attempt but late has not yet taken its end, so no waiter may run.
  EXPECT_TRUE(order.empty());
  ASSERT_EQ(ConnectAttempt::Create(late, TransportObject::Create(DriverHandle(Driver(), c_end)),
                                   kConnectToBroker, {}, nullptr),
            kOk);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(seen, late->GetId());
  EXPECT_NE(seen, c.node->GetId());
  late->Close();
}

TEST(NetworkTest, ReferralAnswersReachOnlyTheirCallback) {
  Network net;
  Client& a = net.Connect();
  Ref<NodeLink> to_broker = a.node->GetBrokerLink();
  std::vector<std::pair<int, bool>> answers;
  std::vector<uint64_t> far_ends;
  for (int i = 0; i < 2; ++i) {
    auto [near, far] = MemoryDriver::CreateTransportPair(true);
    far_ends.push_back(far);
    // Referrals are numbered from 0 in the order of these calls, so the answer carrying 1 below
    // belongs to the second callback. The far ends stay unused and are kept only to be released at
    // the end.
    to_broker->ReferClient(TransportObject::Create(DriverHandle(Driver(), near)), 1,
                           [&, i](Ref<NodeLink> link, uint32_t portals) {
                             answers.push_back({i, link != nullptr});
                             EXPECT_EQ(portals, 0u);
                           });
  }
  WireMessage declined = NewMessage(kReferralDeclined);
  declined.Set<uint64_t>(8, 1);
  WireMessage received = AsReceived(declined);
  EXPECT_TRUE(to_broker->Dispatch(received));
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}}));
  // The first answer used up the referral. The same message again matches nothing pending, so it
  // is refused and no callback runs a second time.
  received = AsReceived(declined);
  EXPECT_FALSE(to_broker->Dispatch(received));  // no longer pending

  // An answer whose region cannot be mapped: no link, 0 portals, and still accepted.
  WireMessage accepted = NewMessage(kReferralAccepted);
  accepted.Set<uint64_t>(8, 0);
  // The answer claims 3 portals, but without a region there is no link to carry them, so the
  // callback must see 0.
  accepted.Set<uint32_t>(20, 3);
  auto [unused_near, unused_far] = MemoryDriver::CreateTransportPair();
  far_ends.push_back(unused_far);
  accepted.Set<uint32_t>(40, accepted.AttachDriverObject(DriverHandle(Driver(), unused_near)));
  accepted.Set<uint32_t>(44, kNoDriverObject);
  received = AsReceived(accepted);
  EXPECT_TRUE(to_broker->Dispatch(received));
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}, {0, false}}));
  // These are bare handles that nobody owns. Wrapping each in a DriverHandle and resetting it
  // closes it.
  for (uint64_t far : far_ends) DriverHandle(Driver(), far).reset();
}

TEST(NetworkTest, OfferForAConnectedNodeKeepsTheExistingLink) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> existing = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(existing);
  RegionWithMapping region = LinkMemory::CreatePrimaryRegion(net.broker());
  WireMessage offer = NewMessage(kIntroductionOffer);
  offer.SetNodeId(8, b.node->GetId());
  offer.Set<uint8_t>(25, 1);
  offer.Set<uint32_t>(32, offer.AttachDriverObject(region.region.TakeMemory()));
  auto [t0, t1] = MemoryDriver::CreateTransportPair();
  offer.Set<uint32_t>(36, offer.AttachDriverObject(DriverHandle(Driver(), t0)));
  WireMessage received = AsReceived(offer);
  EXPECT_TRUE(a.node->GetBrokerLink()->Dispatch(received));
  // Replacing the link would strand the routes already bound to it, so the offer is accepted but
  // its transport goes unused.
  EXPECT_EQ(a.node->GetLink(b.node->GetId()), existing);
  EXPECT_FALSE(MemoryDriver::IsLive(t0));  // the unused transport was closed
  DriverHandle(Driver(), t1).reset();

  // An offer whose region is too small for link memory is refused.
  WireMessage small = NewMessage(kIntroductionOffer);
  // This id has no link yet, so the offer cannot be settled by keeping an existing one and its
  // region has to be looked at.
  small.SetNodeId(8, NodeId{9, 9});
  small.Set<uint32_t>(32, small.AttachDriverObject(SharedRegion::Allocate(Driver(), 4096).TakeMemory()));
  received = AsReceived(small);
  EXPECT_FALSE(a.node->GetBrokerLink()->Dispatch(received));
}

TEST(LinkMemoryNetworkTest, ExhaustedBlocksGrowThePoolOnBothSides) {
  for (uint32_t flags : {0u, kConnectInheritBroker}) {
    Network net;
    Client& client = net.Connect(1, 1, flags);
    LinkMemory* memory = client.node->GetBrokerLink()->memory();
    // The blocks are not given back on purpose: once a null address comes, the next request for 64
    // bytes can only be met by growing the pool.
    while (memory->pool().AllocateBlock(64).address) {
    }
    LinkStateRef state;
    memory->AllocateLinkState([&](LinkStateRef s) { state = std::move(s); });
    ASSERT_FALSE(state.is_null()) << "flags " << flags;
    // The first buffer added after the primary region, which is 0.
    EXPECT_EQ(state.descriptor.buffer_id, 1u);
    EXPECT_NE(state.state, nullptr);
    LinkMemory* broker_side = net.broker()->GetLink(client.node->GetId())->memory();
    // A descriptor holds a buffer id and an offset, so it means something to the other node only
    // if that node has mapped the same buffer. Equal capacities show that both pools took in the
    // new blocks.
    EXPECT_TRUE(broker_side->IsBufferMapped(1));
    EXPECT_EQ(broker_side->pool().GetCapacity(64), memory->pool().GetCapacity(64));
  }
}

TEST(LinkMemoryNetworkTest, ParcelBytesInSharedFragments) {
  Network net;
  Client& client = net.Connect();
  Ref<NodeLink> link = client.node->GetBrokerLink();
  Router* portal = client.portals[0].get();
  // Builds a parcel whose bytes lie in shared memory. The route field is left as NewMessage makes
  // it, which leads to the client's first portal. Sequence numbers must follow on from each other
  // for the portal to hand the parcels out.
  auto fragment_parcel = [](uint64_t sequence, uint64_t buffer, uint32_t offset, uint32_t size) {
    WireMessage m = NewMessage(kParcelTransfer);
    m.Set<uint64_t>(16, sequence);
    m.Set<uint32_t>(28, 1);
    m.Set<uint64_t>(32, buffer);
    m.Set<uint32_t>(40, offset);
    m.Set<uint32_t>(44, size);
    return AsReceived(m);
  };
  // In the primary region, which both sides map.
  SharedBufferPool::Block block = link->memory()->pool().AllocateBlock(256);
  ASSERT_NE(block.address, nullptr);
  std::memcpy(block.address, "in shared memory", 16);
  WireMessage m = fragment_parcel(0, 0, block.offset, 16);
  EXPECT_TRUE(link->Dispatch(m));
  Parcel parcel;
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "in shared memory");
  // Receiving the parcel gives its block back to the pool, so the next request of the same size
  // gets the same address. A block kept by the receiver would be lost to both sides.
  EXPECT_EQ(link->memory()->pool().AllocateBlock(256).address, block.address) << "freed";

  // Starts 8 bytes before the end of the primary region and asks for 64, so it runs 56 bytes over.
  m = fragment_parcel(1, 0, LinkMemory::kPrimaryRegionSize - 8, 64);
  EXPECT_FALSE(link->Dispatch(m));  // beyond the buffer

  // A buffer that has not arrived yet: the parcel waits for it.
  m = fragment_parcel(1, 9, 512, 5);
  EXPECT_TRUE(link->Dispatch(m));
  // Accepted by the link but not yet readable: the portal must say that nothing is there instead
  // of handing out a parcel without its bytes.
  EXPECT_EQ(portal->Get(&parcel), kShouldWait);
  SharedRegion region = SharedRegion::Allocate(Driver(), 65536);
  RegionMapping mapping = region.Map();
  FixedBlockAllocator(mapping.bytes(), 65536, 256).InitializeRegion();
  std::memcpy(mapping.bytes() + 512, "later", 5);
  WireMessage add = NewMessage(kAddBlockBuffer);
  add.Set<uint64_t>(8, 9);
  add.Set<uint32_t>(16, 256);
  add.Set<uint32_t>(20, add.AttachDriverObject(region.TakeMemory()));
  WireMessage received = AsReceived(add);
  EXPECT_TRUE(link->Dispatch(received));
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "later");

  // One that never arrives: the parked parcel goes with the link.
  m = fragment_parcel(2, 10, 0, 5);
  EXPECT_TRUE(link->Dispatch(m));
}

TEST(NetworkTest, IntroductionWaitsForEveryAskedBroker) {
  Ref<Node> hub = Node::Create(NodeType::kBroker, Driver());
  Ref<Node> others[2] = {Node::Create(NodeType::kBroker, Driver()),
                         Node::Create(NodeType::kBroker, Driver())};
  for (int i = 0; i < 2; ++i) {
    auto [t0, t1] = MemoryDriver::CreateTransportPair(true);
    ASSERT_EQ(ConnectAttempt::Create(hub, TransportObject::Create(DriverHandle(Driver(), t0)),
                                     kConnectToBroker, {}, nullptr),
              kOk);
    ASSERT_EQ(ConnectAttempt::Create(others[i],
                                     TransportObject::Create(DriverHandle(Driver(), t1)),
                                     kConnectToBroker, {}, nullptr),
              kOk);
  }
  // The second broker's answers are held back.
  Ref<NodeLink> second = hub->GetLink(others[1]->GetId());
  ASSERT_TRUE(second);
  // Filters act on the sender, so this takes the second broker's own end of the connection. The
  // hub's requests still reach it, but its answers are lost.
  const uint64_t second_far =
      others[1]->GetLink(hub->GetId())->transport()->driver_handle().handle();
  MemoryDriver::SetFilter(second_far, [](const uint8_t*, size_t) { return false; });
  int calls = 0;
  const NodeId unknown{3, 4};
  for (int i = 0; i < 2; ++i) {
    hub->EstablishLink(unknown, [&](Ref<NodeLink> link) {
      ++calls;
      EXPECT_FALSE(link);
    });
  }
  // One refusal is not enough, since the node might be known to the broker that has not answered
  // yet.
  EXPECT_EQ(calls, 0) << "the first broker said no; the second has not answered";
  WireMessage rejected = NewMessage(kIntroductionRejected);
  rejected.SetNodeId(8, unknown);
  WireMessage received = AsReceived(rejected);
  // Takes the place of the answer the filter swallowed. As the last one outstanding it settles the
  // introduction, and both callers waiting for the node are told at once.
  EXPECT_TRUE(second->Dispatch(received));
  EXPECT_EQ(calls, 2);
  MemoryDriver::SetFilter(second_far, nullptr);
  for (auto& node : others) node->Close();
  hub->Close();
}

TEST(NetworkTest, NoNodeIsIntroducedToItself) {
  Network net;
  Client& a = net.Connect();
  Ref<NodeLink> link = Introduce(a.node.get(), a.node.get());
  EXPECT_FALSE(link);
  // Counting the links makes sure that no link of the node to itself was left behind, even though
  // the callback got none.
  EXPECT_EQ(a.node->num_connections_for_testing(), 1u);  // just the broker
}

TEST(NetworkTest, GreetingWithoutAUsableRegionFailsTheConnection) {
  Ref<Node> client = Node::Create(NodeType::kNormal, Driver());
  auto [fake_broker, client_end] = MemoryDriver::CreateTransportPair(true);
  Ref<Router> portal = Router::Create();
  bool called = false;
  ASSERT_EQ(ConnectAttempt::Create(client,
                                   TransportObject::Create(DriverHandle(Driver(), client_end)),
                                   kConnectToBroker, {portal},
                                   [&](Ref<NodeLink> link) {
                                     called = true;
                                     EXPECT_FALSE(link);
                                   }),
            kOk);
  const size_t bad_before = MemoryDriver::BadFrameCount();
  // The test holds the broker's end itself and plays the broker, so it can send a greeting that a
  // real one would not.
  Ref<TransportObject> broker_side = TransportObject::Create(DriverHandle(Driver(), fake_broker));
  WireMessage greeting = NewMessage(kBrokerGreeting);
  greeting.SetNodeId(8, NodeId{1, 1});
  greeting.SetNodeId(24, NodeId{2, 2});
  greeting.Set<uint32_t>(44, 1);
  // The greeting names no region for the link's memory, and without one the client cannot set up
  // the link.
  greeting.Set<uint32_t>(48, kNoDriverObject);
  // Sending succeeds even though the client refuses the greeting. The refusal shows in the bad
  // frame count and in the failed attempt.
  ASSERT_TRUE(broker_side->Transmit(greeting));
  EXPECT_EQ(MemoryDriver::BadFrameCount(), bad_before + 1);
  EXPECT_TRUE(called);
  // The greeting carried ids, but none of them may stay with a client whose connection failed.
  EXPECT_TRUE(client->GetId().is_zero());
  PortalStatus status{sizeof(status)};
  portal->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
}

// Every file of $BRONTILE_NODE_LINK_CORPUS (a byte picking the direction, the framing and the
// attached objects, then a peer's bytes) through the fuzzer's pair of nodes.
TEST(NodeLinkCorpusTest, EveryFileIsTakenOrRefused) {
  const char* directory = std::getenv("BRONTILE_NODE_LINK_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_NODE_LINK_CORPUS is not set";
  // Files may be taken or refused; neither outcome is checked one by one. The count must be above
  // 0, so that a wrong or empty directory fails instead of passing with nothing fed.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedNodeLinkFrame), 0u);
}

}  // namespace
}  // namespace ipc::routing::testing
