// Brokers, clients, introductions, relaying and the checks on what peers send.
#include <gtest/gtest.h>

#include "ipc/tests/routing_test_util.h"

namespace ipc::routing::testing {
namespace {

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
  EXPECT_EQ(broker_link->side(), 1);
  Ref<NodeLink> from_broker = net.broker()->GetLink(a.node->GetId());
  ASSERT_TRUE(from_broker);
  EXPECT_EQ(from_broker->side(), 0);
  EXPECT_EQ(from_broker->remote_type(), NodeType::kNormal);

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
  Client& three_to_two = net.Connect(3, 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(three_to_two.portals[i]->GetOutwardLinkForTesting());
  PortalStatus status{sizeof(status)};
  three_to_two.portals[2]->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  EXPECT_EQ(PutText(three_to_two.portals[2].get(), "x"), kNotFound);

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
  EXPECT_NE(link, a.node->GetBrokerLink());
  Ref<NodeLink> back = b.node->GetLink(a.node->GetId());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->remote_id(), a.node->GetId());
  EXPECT_NE(link->side(), back->side());

  // Known now: answered at once, with the same link and nothing sent.
  Ref<NodeLink> again;
  a.node->EstablishLink(b.node->GetId(), [&](Ref<NodeLink> l) { again = l; });
  EXPECT_EQ(again, link);

  // A node the broker does not know: the broker says so and the callback gets none.
  bool called = false;
  a.node->EstablishLink(NodeId{5, 5}, [&](Ref<NodeLink> l) {
    called = true;
    EXPECT_FALSE(l);
  });
  EXPECT_TRUE(called);
}

TEST(NetworkTest, NodesWithNobodyToAskAnswerNoneAtOnce) {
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
  Ref<NodeLink> ba = b.node->GetLink(a.node->GetId());
  Ref<Router> ra = Router::Create();
  Ref<Router> rb = Router::Create();
  JoinAcross(ab.get(), ba.get(), ra.get(), rb.get());

  std::vector<FrameInfo> direct;
  std::vector<FrameInfo> via_broker;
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
  MemoryDriver::SetFilter(ab->transport()->driver_handle().handle(), nullptr);
  MemoryDriver::SetFilter(a.node->GetBrokerLink()->transport()->driver_handle().handle(), nullptr);

  ASSERT_EQ(direct.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(direct[i].id, kParcelTransfer);
    EXPECT_EQ(direct[i].sequence_number, direct[0].sequence_number + i) << "dense numbering";
  }
  ASSERT_EQ(via_broker.size(), 1u);
  EXPECT_EQ(via_broker[0].id, kRelayRequest);

  Parcel parcel;
  ASSERT_EQ(rb->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "first");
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
  ASSERT_EQ(ConnectAttempt::Create(a.node, TransportObject::Create(DriverHandle(Driver(), a_end)),
                                   kConnectShareBroker, {pa},
                                   [&](Ref<NodeLink> link) { a_side = link; }, &kind),
            kOk);
  EXPECT_EQ(kind, ConnectAttempt::Kind::kClientRefersPeer);
  ASSERT_EQ(ConnectAttempt::Create(c, TransportObject::Create(DriverHandle(Driver(), c_end)),
                                   kConnectViaReferral, {pc}, nullptr, &kind),
            kOk);
  EXPECT_EQ(kind, ConnectAttempt::Kind::kClientViaReferral);

  ASSERT_TRUE(a_side);
  EXPECT_EQ(a_side->remote_id(), c->GetId());
  EXPECT_FALSE(c->GetId().is_zero());
  ASSERT_TRUE(c->GetBrokerLink());
  EXPECT_EQ(c->GetBrokerLink()->remote_id(), net.broker()->GetId());
  ASSERT_TRUE(c->GetLink(a.node->GetId()));

  ASSERT_EQ(PutText(pa.get(), "hello c"), kOk);
  Parcel parcel;
  ASSERT_EQ(pc->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "hello c");
  pa->Close();
  pc->Close();
  c->Close();
}

TEST(NetworkTest, RefusedMessages) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> ab = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(ab);
  Ref<NodeLink> to_broker = a.node->GetBrokerLink();

  struct Case {
    const char* what;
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
  bad_index.Set<uint32_t>(20, 3);
  cases.push_back({"driver object index out of range", to_broker.get(), std::move(bad_index)});
  WireMessage tiny_buffer = NewMessage(kAddBlockBuffer);
  tiny_buffer.Set<uint32_t>(16, 64);
  tiny_buffer.Set<uint32_t>(
      20, tiny_buffer.AttachDriverObject(SharedRegion::Allocate(Driver(), 64).TakeMemory()));
  cases.push_back({"block buffer without room for blocks", to_broker.get(), std::move(tiny_buffer)});
  WireMessage huge_memory = NewMessage(kMemoryRequest);
  huge_memory.Set<uint32_t>(8, 0xffffffffu);
  cases.push_back({"memory request of 4 GiB", to_broker.get(), std::move(huge_memory)});

  for (Case& c : cases) {
    WireMessage received = AsReceived(c.message);
    EXPECT_FALSE(c.link->Dispatch(received)) << c.what;
  }
  // Unknown ids and routes that are not registered are dropped, not refused.
  WireMessage unknown(200, 16);
  WireMessage received = AsReceived(unknown);
  EXPECT_TRUE(to_broker->Dispatch(received));
  WireMessage closed = NewMessage(kRouteClosed);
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
  auto delivery = [&](size_t inner_size, uint8_t inner_id) {
    WireMessage m = NewMessage(kRelayedDelivery);
    m.SetNodeId(8, b.node->GetId());
    const uint32_t array = m.AllocateArray(1, inner_size);
    if (inner_size > 2) m.ArrayData(array)[2] = inner_id;
    if (inner_size > 0) m.ArrayData(array)[0] = 24;
    m.Set<uint32_t>(24, array);
    return AsReceived(m);
  };
  WireMessage ignored = delivery(40, 5);
  EXPECT_TRUE(to_broker->Dispatch(ignored));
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
  uint64_t number = 0;
  JoinAcross(ab.get(), ba.get(), ra.get(), rb.get(), &number);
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
  m.Set<uint64_t>(24, number + 100);
  WireMessage received = AsReceived(m);
  EXPECT_TRUE(ba->Dispatch(received));
  ra->Close();
  rb->Close();
}

TEST(NetworkTest, BadFrameDisconnectsThePeer) {
  Network net;
  Client& a = net.Connect();
  ASSERT_TRUE(a.node->GetBrokerLink());
  // Garbage straight from the broker's end of the transport.
  const uint8_t garbage[16] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  const size_t bad_before = MemoryDriver::BadFrameCount();
  ASSERT_EQ(Driver()->transmit(a.broker_end, garbage, sizeof(garbage), nullptr, 0, 0, nullptr), kOk);
  EXPECT_EQ(MemoryDriver::BadFrameCount(), bad_before + 1);
  EXPECT_FALSE(a.node->GetBrokerLink());
  EXPECT_TRUE(a.node->GetId().is_zero());  // a node without its broker forgets its id
  PortalStatus status{sizeof(status)};
  a.portals[0]->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
}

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
  const uint32_t result = ConnectAttempt::Create(
      broker, TransportObject::Create(DriverHandle(Driver(), t0)), 0, {}, nullptr);
  MemoryDriver::FailSharedMemory(false);
  EXPECT_EQ(result, kResourceExhausted);

  // A transport that cannot be activated fails the attempt and closes its portals.
  Ref<Node> client = Node::Create(NodeType::kNormal, Driver());
  Ref<Router> portal = Router::Create();
  bool called = false;
  MemoryDriver::FailNextActivation();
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

}  // namespace
}  // namespace ipc::routing::testing
