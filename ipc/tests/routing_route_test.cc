// Routers: the put path, queues, merging, traps, parcels across nodes and lost links.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "ipc/tests/routing_test_util.h"

namespace ipc::routing::testing {
namespace {

TEST(RouterTest, LocalPairNumbersParcelsAndDeliversThemAtOnce) {
  auto [a, b] = Router::CreatePair();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PutText(a.get(), "p" + std::to_string(i)), kOk);
  ASSERT_EQ(PutText(b.get(), "back"), kOk);
  Parcel parcel;
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(b->Get(&parcel), kOk);
    EXPECT_EQ(parcel.sequence_number, i);
    EXPECT_EQ(Text(parcel), "p" + std::to_string(i));
  }
  EXPECT_EQ(b->Get(&parcel), kShouldWait);
  ASSERT_EQ(a->Get(&parcel), kOk);
  EXPECT_EQ(parcel.sequence_number, 0u);

  // A parcel larger than the caller's room stays in place.
  ASSERT_EQ(PutText(a.get(), "twelve bytes"), kOk);
  size_t bytes = 0;
  size_t objects = 0;
  EXPECT_EQ(b->Get(&parcel, 4, 0, &bytes, &objects), kResourceExhausted);
  EXPECT_EQ(bytes, 12u);
  ASSERT_EQ(b->Get(&parcel, 12, 0), kOk);
  a->Close();
  b->Close();
}

// What the far router of a local link refuses (a parcel number it had, a final length below what
// it queued) is dropped with an error in the log; what it takes leaves none.
TEST(RouterTest, RefusalsOverALocalLinkAreLogged) {
  auto [a, b] = Router::CreatePair();
  ASSERT_EQ(PutText(a.get(), "p0"), kOk);
  Ref<RouterLink> link = a->GetOutwardLinkForTesting();
  ASSERT_TRUE(link);
  const auto parcel = [](uint64_t number, const std::string& text) {
    auto made = std::make_unique<Parcel>();
    made->sequence_number = number;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    made->data = Parcel::Bytes(bytes, bytes + text.size());
    return made;
  };
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"a number taken already", [&] { link->AcceptParcel(kApiContext, parcel(0, "again")); }, "refused parcel 0"},
      {"the next number", [&] { link->AcceptParcel(kApiContext, parcel(1, "p1")); }, nullptr},
      {"a final length below the queue", [&] { link->AcceptRouteClosure(kApiContext, 1); },
       "refused the route's final length 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
      if (severity >= base::LOG_ERROR) lines.emplace_back(message);
      return true;
    });
    c.send();
    base::SetLogMessageHandler(nullptr);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  Parcel got;
  ASSERT_EQ(b->Get(&got), kOk);
  EXPECT_EQ(Text(got), "p0");
  ASSERT_EQ(b->Get(&got), kOk);
  EXPECT_EQ(Text(got), "p1");
  EXPECT_EQ(b->Get(&got), kShouldWait);
  a->Close();
  b->Close();
}

TEST(RouterTest, PutsWithoutAnOutwardLinkWaitForIt) {
  Ref<Router> early = Router::Create();
  Ref<Router> peer = Router::Create();
  ASSERT_EQ(PutText(early.get(), "one"), kOk);
  ASSERT_EQ(PutText(early.get(), "two"), kOk);
  auto [e0, e1] = LocalLinkEnd::CreatePair(RouteLinkType::kDirect, true, early.get(), peer.get());
  peer->SetOutwardLink(kApiContext, e1);
  early->SetOutwardLink(kApiContext, e0);
  Parcel parcel;
  ASSERT_EQ(peer->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "one");
  ASSERT_EQ(peer->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "two");
  early->Close();
  peer->Close();
}

TEST(RouterTest, ClosedPeerThenDead) {
  auto [a, b] = Router::CreatePair();
  ASSERT_EQ(PutText(a.get(), "last words"), kOk);
  a->Close();
  PortalStatus status{sizeof(status)};
  b->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed);
  EXPECT_EQ(status.num_local_parcels, 1u);
  EXPECT_EQ(status.num_local_bytes, 10u);
  EXPECT_EQ(PutText(b.get(), "too late"), kNotFound);
  Parcel parcel;
  ASSERT_EQ(b->Get(&parcel), kOk);
  b->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  EXPECT_EQ(b->Get(&parcel), kFailedPrecondition);
  b->Close();
}

TEST(RouterTest, MergeJoinsTheTwoFarEnds) {
  auto [a, b] = Router::CreatePair();
  auto [c, d] = Router::CreatePair();
  EXPECT_EQ(Router::MergeRoutes(a.get(), a.get()), kInvalidArgument);
  EXPECT_EQ(Router::MergeRoutes(a.get(), b.get()), kInvalidArgument);
  ASSERT_EQ(Router::MergeRoutes(b.get(), c.get()), kOk);
  EXPECT_EQ(Router::MergeRoutes(b.get(), d.get()), kInvalidArgument);  // already bridged
  ASSERT_EQ(PutText(a.get(), "a to d"), kOk);
  ASSERT_EQ(PutText(d.get(), "d to a"), kOk);
  Parcel parcel;
  ASSERT_EQ(d->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "a to d");
  ASSERT_EQ(a->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "d to a");
  // Closing one far end reaches the other through the bridge.
  a->Close();
  PortalStatus status{sizeof(status)};
  d->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  d->Close();

  auto [e, f] = Router::CreatePair();
  auto [g, h] = Router::CreatePair();
  ASSERT_EQ(PutText(e.get(), "used"), kOk);
  EXPECT_EQ(Router::MergeRoutes(e.get(), g.get()), kFailedPrecondition);
  Parcel read;
  ASSERT_EQ(f->Get(&read), kOk);
  EXPECT_EQ(Router::MergeRoutes(f.get(), g.get()), kFailedPrecondition);  // f has read one
  for (auto* r : {e.get(), f.get(), g.get(), h.get()}) r->Close();
}

struct TrapRecord {
  std::atomic<int> fired{0};
  std::atomic<uint32_t> conditions{0};
  std::atomic<uint64_t> parcels{0};
};

void OnTrap(const TrapEvent* event) {
  auto* record = reinterpret_cast<TrapRecord*>(event->context);
  record->conditions = event->condition_flags;
  record->parcels = event->status.num_local_parcels;
  record->fired++;
}

TEST(RouterTest, TrapsRefuseWhatAlreadyHoldsAndFireOnce) {
  auto [a, b] = Router::CreatePair();
  TrapRecord record;
  const TrapConditions above_zero{sizeof(TrapConditions), kTrapAboveParcels, 0, 0, 0};
  ASSERT_EQ(b->InstallTrap(above_zero, OnTrap, reinterpret_cast<uintptr_t>(&record), nullptr,
                           nullptr),
            kOk);
  ASSERT_EQ(PutText(a.get(), "wake"), kOk);
  EXPECT_EQ(record.fired, 1);
  EXPECT_EQ(record.conditions, kTrapAboveParcels);
  EXPECT_EQ(record.parcels, 1u);
  ASSERT_EQ(PutText(a.get(), "again"), kOk);
  EXPECT_EQ(record.fired, 1);  // traps fire once

  uint32_t satisfied = 0;
  PortalStatus status{sizeof(status)};
  EXPECT_EQ(b->InstallTrap(above_zero, OnTrap, 0, &satisfied, &status), kFailedPrecondition);
  EXPECT_EQ(satisfied, kTrapAboveParcels);
  EXPECT_EQ(status.num_local_parcels, 2u);
  EXPECT_EQ(status.num_local_bytes, 9u);

  TrapRecord closed;
  const TrapConditions peer_closed{sizeof(TrapConditions), kTrapPeerClosed, 0, 0, 0};
  ASSERT_EQ(b->InstallTrap(peer_closed, OnTrap, reinterpret_cast<uintptr_t>(&closed), nullptr,
                           nullptr),
            kOk);
  a->Close();
  EXPECT_EQ(closed.fired, 1);
  EXPECT_EQ(closed.conditions, kTrapPeerClosed);
  b->Close();
}

TEST(RouterTest, TravelRules) {
  auto [a, b] = Router::CreatePair();
  auto [c, d] = Router::CreatePair();
  EXPECT_FALSE(a->CanTravelFrom(a.get()));
  EXPECT_FALSE(a->CanTravelFrom(b.get()));  // its own peer
  EXPECT_TRUE(a->CanTravelFrom(c.get()));
  PortalSet set{{c, a}};
  std::vector<Ref<Router>> collected;
  EXPECT_FALSE(Router::CollectRouters(set, b.get(), &collected));
  EXPECT_EQ(collected[0], c);
  EXPECT_FALSE(Router::CollectRouters(set, d.get(), &collected));  // c's peer is d
  PortalSet fine{{c}};
  EXPECT_TRUE(Router::CollectRouters(fine, a.get(), &collected));
  // The put path applies the same rule to portals and portal boxes.
  std::vector<Ref<ApiObject>> objects{ObjectBox::CreatePortalSet(std::make_unique<PortalSet>(
      PortalSet{{c}}))};
  EXPECT_EQ(d->Put({}, objects), kInvalidArgument);
  EXPECT_EQ(objects.size(), 1u);  // left with the caller
  for (auto* r : {a.get(), b.get(), c.get(), d.get()}) r->Close();
}

// A router link that records what the router hands it.
class RecordingLink : public RouterLink {
 public:
  RouteLinkType GetType() const override { return RouteLinkType::kDirect; }
  Ref<Router> GetLocalPeer() override { return nullptr; }
  void AcceptParcel(CallContext, std::unique_ptr<Parcel> parcel) override {
    sent.push_back(parcel->sequence_number);
  }
  void AcceptRouteClosure(CallContext, uint64_t length) override { closed_at = length; }
  void AcceptRouteDisconnected(CallContext) override {}
  void Detach() override { detached = true; }
  std::string Describe() const override { return "recording link"; }

  std::vector<uint64_t> sent;
  std::optional<uint64_t> closed_at;
  bool detached = false;
};

TEST(RouterTest, RetiringLinkCarriesTheParcelsBelowItsSendLimit) {
  Ref<Router> router = Router::Create();
  auto old_link = MakeRef<RecordingLink>();
  auto new_link = MakeRef<RecordingLink>();
  router->SetOutwardLink(kApiContext, old_link);
  ASSERT_EQ(PutText(router.get(), "0"), kOk);
  ASSERT_EQ(PutText(router.get(), "1"), kOk);
  ASSERT_TRUE(router->BeginRetiringOutwardLink(kApiContext, new_link));
  EXPECT_FALSE(router->BeginRetiringOutwardLink(kApiContext, new_link));  // one at a time
  ASSERT_EQ(PutText(router.get(), "2"), kOk);
  EXPECT_EQ(old_link->sent, (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(new_link->sent.empty()) << "held until the send limit is known";

  router->SetOutwardRetiringLimits(kApiContext, 3, std::nullopt);
  ASSERT_EQ(PutText(router.get(), "3"), kOk);
  EXPECT_EQ(old_link->sent, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(new_link->sent, (std::vector<uint64_t>{3}));
  EXPECT_FALSE(old_link->detached) << "the receive limit is not known yet";

  router->SetOutwardRetiringLimits(kApiContext, std::nullopt, 0);
  EXPECT_TRUE(old_link->detached);
  router->Close();
  EXPECT_EQ(new_link->closed_at, 4u);
  EXPECT_FALSE(old_link->closed_at);
}

// A parcel the queue refuses (its number came already, or it lies past the route's end) is
// refused to the link it came over, whichever queue it reaches; once the route is cut here,
// parcels still on their way are dropped quietly, as over a route that is gone.
TEST(RouterTest, ArrivingParcelsTheQueueRefusesAreRefusedUntilTheRouteIsCut) {
  for (const bool inbound : {true, false}) {
    Ref<Router> router = Router::Create();
    auto arrive = [&](uint64_t n) {
      auto parcel = std::make_unique<Parcel>();
      parcel->sequence_number = n;
      return inbound ? router->AcceptInboundParcel(kApiContext, std::move(parcel))
                     : router->TakeParcelForOutbound(kApiContext, std::move(parcel));
    };
    const char* side = inbound ? "inbound" : "outbound";
    EXPECT_TRUE(arrive(0)) << side;
    EXPECT_FALSE(arrive(0)) << side << ": a number that came already";
    EXPECT_TRUE(arrive(2)) << side << ": the gap before it is filled later";
    ASSERT_TRUE(router->AcceptRouteClosure(
        kApiContext, inbound ? RouteLinkType::kOutward : RouteLinkType::kInward, 3));
    EXPECT_FALSE(arrive(3)) << side << ": past the route's end";
    router->OnRouteDisconnected(kApiContext, inbound ? 2 : 1);
    EXPECT_TRUE(arrive(1)) << side << ": after the cut";
    EXPECT_TRUE(arrive(0)) << side << ": after the cut";
    router->Close();
  }
}

// The answers that end a proxy's removal (messages 32, 33 and 35) are out of place at a router
// that has nothing retiring; at one whose route was cut while the answer was on its way they are
// late, and taken without a word: a refusal would drop the link to an honest peer.
TEST(RouterTest, RemovalAnswersAreRefusedOutOfPlaceAndTakenAfterACut) {
  struct Answer {
    const char* name;
    std::function<bool(Router*)> send;
  };
  const Answer answers[] = {
      {"end proxying", [](Router* r) { return r->EndProxying(kNodeLinkContext, 2, 3); }},
      {"peer send limit", [](Router* r) { return r->AcceptPeerSendLimit(kNodeLinkContext, 2); }},
      {"end local proxying", [](Router* r) { return r->EndLocalProxying(kNodeLinkContext, 2); }},
  };
  for (const Answer& answer : answers) {
    for (const bool cut : {false, true}) {
      auto [a, b] = Router::CreatePair();
      ASSERT_EQ(PutText(a.get(), "0"), kOk);
      if (cut) a->OnRouteDisconnected(kApiContext, 2);
      EXPECT_EQ(answer.send(a.get()), cut) << answer.name << (cut ? " after a cut" : "");
      a->Close();
      b->Close();
    }
  }
}

uint64_t At(const RouteDescriptor& d, size_t offset) {
  uint64_t v;
  std::memcpy(&v, d.bytes + offset, 8);
  return v;
}

RouteDescriptor FreshDescriptor() {
  RouteDescriptor d{};
  std::memset(d.bytes + 16, 0xff, 8);
  return d;
}

TEST(RouterTest, DescribeMoveFillsTheRouteDescriptor) {
  Network net;
  Client& client = net.Connect(2, 2);
  Ref<NodeLink> link = client.node->GetBrokerLink();
  Router* moving = client.portals[0].get();
  ASSERT_EQ(PutText(moving, "one"), kOk);
  ASSERT_EQ(PutText(moving, "two"), kOk);
  ASSERT_EQ(PutText(client.broker_portals[0].get(), "in"), kOk);
  Parcel parcel;
  ASSERT_EQ(moving->Get(&parcel), kOk);
  const size_t routes = link->num_routes_for_testing();

  RouteDescriptor d = FreshDescriptor();
  moving->DescribeMove(kApiContext, link.get(), &d, true);
  EXPECT_GE(At(d, 8), LinkMemory::kInitialRouteLinkCounter);
  EXPECT_EQ(At(d, 16), ~uint64_t{0});
  EXPECT_EQ(At(d, 24), 0u);
  EXPECT_EQ(At(d, 40), 2u);  // next outbound
  EXPECT_EQ(At(d, 48), 1u);  // next inbound
  EXPECT_EQ(d.bytes[64], 0);
  EXPECT_EQ(At(d, 72), net.broker()->GetId().high);
  EXPECT_EQ(At(d, 80), net.broker()->GetId().low);
  EXPECT_EQ(At(d, 88), 0u);  // the outward route link number
  EXPECT_EQ(link->num_routes_for_testing(), routes + 1);

  // A router whose peer closed tells the final inbound length instead of offering a bypass.
  Router* closed = client.portals[1].get();
  ASSERT_EQ(PutText(client.broker_portals[1].get(), "x"), kOk);
  client.broker_portals[1]->Close();
  RouteDescriptor e = FreshDescriptor();
  closed->DescribeMove(kApiContext, link.get(), &e, true);
  EXPECT_EQ(e.bytes[64] & 1, 1);
  EXPECT_EQ(At(e, 0), 1u);
  EXPECT_EQ(At(e, 72), 0u);
}

TEST(RouteAcrossNodesTest, ConcurrentSendersArriveInSequenceOrder) {
  Network net;
  Client& client = net.Connect();
  Router* sender = client.portals[0].get();
  Router* receiver = client.broker_portals[0].get();
  constexpr int kSenders = 4;
  constexpr int kPerSender = 250;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        ASSERT_EQ(PutText(sender, std::to_string(s) + ":" + std::to_string(i)), kOk);
      }
    });
  }
  // Traffic the other way at the same time.
  threads.emplace_back([&] {
    for (int i = 0; i < kPerSender; ++i) ASSERT_EQ(PutText(receiver, "reply"), kOk);
  });
  std::vector<int> next(kSenders, 0);
  uint64_t expected = 0;
  while (expected < kSenders * kPerSender) {
    Parcel parcel;
    const uint32_t result = receiver->Get(&parcel);
    if (result == kShouldWait) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(parcel.sequence_number, expected++);
    const std::string text = Text(parcel);
    const int s = std::stoi(text.substr(0, text.find(':')));
    ASSERT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[s]++) << "sender " << s;
  }
  for (auto& t : threads) t.join();
  int replies = 0;
  Parcel parcel;
  while (sender->Get(&parcel) == kOk) ASSERT_EQ(parcel.sequence_number, uint64_t(replies++));
  EXPECT_EQ(replies, kPerSender);
}

TEST(RouteAcrossNodesTest, RelayedAndDirectParcelsFromManyThreadsKeepTheirOrder) {
  Network net;
  Client& a = net.Connect();
  Client& b = net.Connect();
  Ref<NodeLink> ab = Introduce(a.node.get(), b.node.get());
  ASSERT_TRUE(ab);
  Ref<Router> ra = Router::Create();
  Ref<Router> rb = Router::Create();
  JoinAcross(ab.get(), b.node->GetLink(a.node->GetId()).get(), ra.get(), rb.get());
  constexpr int kSenders = 3;
  constexpr int kPerSender = 100;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        const std::string text = std::to_string(s) + ":" + std::to_string(i);
        // Every other parcel carries an object that must go round through the broker.
        std::vector<Ref<ApiObject>> objects;
        if (i % 2) objects.push_back(BoxedBlob(text, true));
        ASSERT_EQ(PutText(ra.get(), text, std::move(objects)), kOk);
      }
    });
  }
  std::vector<int> next(kSenders, 0);
  for (uint64_t expected = 0; expected < kSenders * kPerSender;) {
    Parcel parcel;
    const uint32_t result = rb->Get(&parcel);
    if (result == kShouldWait) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(parcel.sequence_number, expected++);
    const std::string text = Text(parcel);
    const int s = std::stoi(text.substr(0, text.find(':')));
    const int i = std::stoi(text.substr(text.find(':') + 1));
    ASSERT_EQ(i, next[s]++);
    if (i % 2) {
      ASSERT_EQ(parcel.objects.size(), 1u);
      EXPECT_EQ(BlobIn(parcel.objects[0]), text);
    }
  }
  for (auto& t : threads) t.join();
  ra->Close();
  rb->Close();
}

TEST(RouteAcrossNodesTest, ObjectsThatCannotCrossANodeLinkAreRefusedAtThePut) {
  Network net;
  Client& client = net.Connect();
  std::vector<Ref<ApiObject>> objects{ObjectBox::CreateApplicationObject(1, 0, nullptr)};
  EXPECT_EQ(client.portals[0]->Put({}, objects), kUnimplemented);
  // The route is not held up: the next parcel still arrives.
  ASSERT_EQ(PutText(client.portals[0].get(), "next"), kOk);
  Parcel parcel;
  ASSERT_EQ(client.broker_portals[0]->Get(&parcel), kOk);
  EXPECT_EQ(parcel.sequence_number, 0u);
}

TEST(RouteAcrossNodesTest, ClosingAPortalReachesTheOtherNode) {
  Network net;
  Client& client = net.Connect();
  ASSERT_EQ(PutText(client.portals[0].get(), "bye"), kOk);
  client.portals[0]->Close();
  Router* far = client.broker_portals[0].get();
  PortalStatus status{sizeof(status)};
  far->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed);
  Parcel parcel;
  ASSERT_EQ(far->Get(&parcel), kOk);
  far->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  // Both ends are done with the route: the link no longer holds it.
  far->Close();
  EXPECT_EQ(net.broker()->GetLink(client.node->GetId())->num_routes_for_testing(), 0u);
  EXPECT_EQ(client.node->GetBrokerLink()->num_routes_for_testing(), 0u);
}

// Parcel messages for route 0 of a client's broker link, as the broker would send them.
WireMessage ParcelMessage(uint64_t sequence, uint32_t index, uint32_t count,
                          std::vector<uint32_t> codes, const std::string& data = "") {
  WireMessage m = NewMessage(kParcelTransfer);
  m.Set<uint64_t>(8, 0);
  m.Set<uint64_t>(16, sequence);
  m.Set<uint32_t>(24, index);
  m.Set<uint32_t>(28, count);
  const uint32_t bytes = m.AllocateArray(1, data.size());
  std::memcpy(m.ArrayData(bytes), data.data(), data.size());
  m.Set<uint32_t>(48, bytes);
  if (!codes.empty()) {
    const uint32_t array = m.AllocateArray(4, codes.size());
    std::memcpy(m.ArrayData(array), codes.data(), 4 * codes.size());
    m.Set<uint32_t>(52, array);
  }
  return m;
}

WireMessage DriverObjectsMessage(uint64_t sequence, std::vector<std::string> blobs) {
  WireMessage m = NewMessage(kParcelDriverObjects);
  m.Set<uint64_t>(8, 0);
  m.Set<uint64_t>(16, sequence);
  std::vector<DriverHandle> objects;
  for (const std::string& b : blobs) objects.emplace_back(Driver(), MemoryDriver::CreateBlob(b));
  m.Set<uint64_t>(24, m.AttachDriverObjects(std::move(objects)));
  return m;
}

TEST(ParcelReceiveTest, SubParcelsAreJoinedOnceEverySlotArrived) {
  Network net;
  Client& client = net.Connect();
  Ref<NodeLink> link = client.node->GetBrokerLink();
  Router* portal = client.portals[0].get();
  auto dispatch = [&](WireMessage m) {
    WireMessage received = AsReceived(m);
    return link->Dispatch(received);
  };
  Parcel parcel;
  EXPECT_TRUE(dispatch(ParcelMessage(0, 1, 3, {}, "sub 1")));
  EXPECT_FALSE(dispatch(ParcelMessage(0, 1, 3, {}, "again")));  // slot 1 is taken
  EXPECT_FALSE(dispatch(ParcelMessage(0, 3, 3, {})));           // no slot 3
  EXPECT_TRUE(dispatch(ParcelMessage(0, 2, 3, {}, "sub 2")));
  EXPECT_EQ(portal->Get(&parcel), kShouldWait);
  EXPECT_TRUE(dispatch(ParcelMessage(0, 0, 3, {kObjectSubparcel, kObjectSubparcel}, "main")));
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "main");
  ASSERT_EQ(parcel.objects.size(), 2u);
  for (const Ref<ApiObject>& object : parcel.objects) {
    ASSERT_EQ(object->kind(), ApiObject::kBox);
    EXPECT_NE(static_cast<ObjectBox*>(object.get())->portal_set(), nullptr);
  }

  // Whole parcels (0 or 1 sub-parcels) are delivered at once.
  EXPECT_TRUE(dispatch(ParcelMessage(1, 0, 0, {}, "whole")));
  EXPECT_TRUE(dispatch(ParcelMessage(2, 0, 1, {}, "whole too")));
  ASSERT_EQ(portal->Get(&parcel), kOk);
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "whole too");

  // More sub-parcel boxes than spare sub-parcels.
  EXPECT_TRUE(dispatch(ParcelMessage(3, 1, 2, {})));
  EXPECT_FALSE(dispatch(ParcelMessage(3, 0, 2, {kObjectSubparcel, kObjectSubparcel})));
  // Sub-parcel objects in a parcel that is not split.
  EXPECT_FALSE(dispatch(ParcelMessage(3, 0, 1, {kObjectSubparcel})));
  // A count no parcel of this node can have.
  EXPECT_FALSE(dispatch(ParcelMessage(4, 0, kMaxParcelObjects + 2, {})));
}

TEST(ParcelReceiveTest, RelayedObjectsJoinTheirParcelInEitherOrder) {
  Network net;
  Client& client = net.Connect();
  Ref<NodeLink> link = client.node->GetBrokerLink();
  Router* portal = client.portals[0].get();
  auto dispatch = [&](WireMessage m) {
    WireMessage received = AsReceived(m);
    return link->Dispatch(received);
  };
  Parcel parcel;
  EXPECT_TRUE(dispatch(ParcelMessage(0, 0, 1, {kObjectBoxedRelayed}, "parcel first")));
  EXPECT_EQ(portal->Get(&parcel), kShouldWait);
  EXPECT_TRUE(dispatch(DriverObjectsMessage(0, {"one"})));
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(BlobIn(parcel.objects[0]), "one");

  EXPECT_TRUE(dispatch(DriverObjectsMessage(1, {"two"})));
  EXPECT_FALSE(dispatch(DriverObjectsMessage(1, {"twice"})));
  EXPECT_TRUE(dispatch(ParcelMessage(1, 0, 1, {kObjectBoxedRelayed}, "objects first")));
  ASSERT_EQ(portal->Get(&parcel), kOk);
  EXPECT_EQ(BlobIn(parcel.objects[0]), "two");

  // Two empty entries and one object: refused, and the object is closed with the message.
  const size_t live = MemoryDriver::NumLiveHandles();
  EXPECT_TRUE(dispatch(ParcelMessage(2, 0, 1, {kObjectBoxedRelayed, kObjectBoxedRelayed})));
  EXPECT_FALSE(dispatch(DriverObjectsMessage(2, {"short"})));
  EXPECT_EQ(MemoryDriver::NumLiveHandles(), live);
  // Attached objects must match the codes exactly.
  WireMessage extra = ParcelMessage(3, 0, 1, {kObjectBoxedAttached});
  std::vector<DriverHandle> two;
  two.emplace_back(Driver(), MemoryDriver::CreateBlob("a"));
  two.emplace_back(Driver(), MemoryDriver::CreateBlob("b"));
  extra.Set<uint64_t>(64, extra.AttachDriverObjects(std::move(two)));
  EXPECT_FALSE(dispatch(std::move(extra)));
  EXPECT_FALSE(dispatch(ParcelMessage(3, 0, 1, {7})));  // an unknown object code
}

// Reads `count` parcels from `router` (spinning while none is there): numbered 0 up, texts
// "<tag>:<i>" in order.
void ExpectInOrder(Router* router, const std::string& tag, int count) {
  for (int i = 0; i < count;) {
    Parcel parcel;
    const uint32_t result = router->Get(&parcel);
    if (result == kShouldWait) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(parcel.sequence_number, uint64_t(i));
    ASSERT_EQ(Text(parcel), tag + ":" + std::to_string(i));
    ++i;
  }
}

void SendNumbered(Router* router, const std::string& tag, int from, int to) {
  for (int i = from; i < to; ++i) ASSERT_EQ(PutText(router, tag + ":" + std::to_string(i)), kOk);
}

TEST(BridgeRemovalTest, BothFarEndsHereAreJoinedAtOnceAndKeepTheOrder) {
  auto [a, b] = Router::CreatePair();
  auto [c, d] = Router::CreatePair();
  // Parcels sent before the merge still cross the bridge; the rest take the new link.
  SendNumbered(a.get(), "a", 0, 50);
  SendNumbered(d.get(), "d", 0, 70);
  ASSERT_EQ(Router::MergeRoutes(b.get(), c.get()), kOk);
  ASSERT_TRUE(a->GetOutwardLinkForTesting());
  EXPECT_EQ(a->GetOutwardLinkForTesting()->GetLocalPeer(), d);
  EXPECT_EQ(d->GetOutwardLinkForTesting()->GetLocalPeer(), a);
  EXPECT_FALSE(b->GetOutwardLinkForTesting());
  EXPECT_FALSE(c->GetOutwardLinkForTesting());
  std::thread from_a([&] { SendNumbered(a.get(), "a", 50, 400); });
  std::thread from_d([&] { SendNumbered(d.get(), "d", 70, 400); });
  ExpectInOrder(d.get(), "a", 400);
  ExpectInOrder(a.get(), "d", 400);
  from_a.join();
  from_d.join();
  a->Close();
  PortalStatus status{sizeof(status)};
  d->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  d->Close();
}

TEST(BridgeRemovalTest, BothFarEndsElsewhereConnectPastTheBridgeWhileBothSend) {
  Network net;
  Client& x = net.Connect();
  Client& y = net.Connect();
  Router* at_x = x.portals[0].get();
  Router* at_y = y.portals[0].get();
  constexpr int kCount = 600;
  std::thread from_x([&] { SendNumbered(at_x, "x", 0, kCount); });
  std::thread from_y([&] { SendNumbered(at_y, "y", 0, kCount); });
  // The broker's two ends are merged into a bridge while both far ends send.
  ASSERT_EQ(Router::MergeRoutes(x.broker_portals[0].get(), y.broker_portals[0].get()), kOk);
  ExpectInOrder(at_y, "x", kCount);
  ExpectInOrder(at_x, "y", kCount);
  from_x.join();
  from_y.join();
  // x's portal now reaches y's node directly.
  Ref<RouterLink> outward = at_x->GetOutwardLinkForTesting();
  ASSERT_TRUE(outward);
  ASSERT_NE(outward->AsNodeRouteLink(), nullptr);
  EXPECT_EQ(outward->AsNodeRouteLink()->node_link()->remote_id(), y.node->GetId());
  EXPECT_FALSE(x.broker_portals[0]->GetOutwardLinkForTesting());
  EXPECT_FALSE(y.broker_portals[0]->GetOutwardLinkForTesting());
  // A parcel after the change takes the direct link too.
  ASSERT_EQ(PutText(at_y, "after"), kOk);
  for (;;) {
    Parcel parcel;
    const uint32_t result = at_x->Get(&parcel);
    if (result == kShouldWait) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(Text(parcel), "after");
    break;
  }
}

// Two clients' routes are merged after the first closed (its closure is at the broker) and while
// the second's closure is held on the way: the first bridge router passes its closure over the
// bridge, and the second, passing it on, begins the bridge's removal. The second closure comes
// after that and ends every retiring link on its way; the bridge routers keep none of them, so
// nothing but the test holds either router once both far ends learnt of the other's closure.
TEST(BridgeRemovalTest, ClosuresCrossingTheBridgeAroundTheStartOfItsRemovalLeaveNoLinkBehind) {
  Network net;
  Client& x = net.Connect();
  Client& y = net.Connect();
  ASSERT_TRUE(Introduce(x.node.get(), y.node.get()));
  Router* bx = x.broker_portals[0].get();
  Router* by = y.broker_portals[0].get();
  SendNumbered(x.portals[0].get(), "x", 0, 3);
  x.portals[0]->Close();
  MemoryDriver::SetPaused(y.broker_end, true);
  SendNumbered(y.portals[0].get(), "y", 0, 2);
  y.portals[0]->Close();
  ASSERT_EQ(Router::MergeRoutes(bx, by), kOk);
  ASSERT_FALSE(bx->GetOutwardLinkForTesting());  // the removal began
  MemoryDriver::SetPaused(y.broker_end, false);
  EXPECT_EQ(bx->ref_count_for_testing(), 1u);
  EXPECT_EQ(by->ref_count_for_testing(), 1u);
}

TEST(LostLinkTest, QueueEndsAtTheGapAndThePortalReadsPeerClosedThenDead) {
  Network net;
  Client& client = net.Connect();
  Router* sender = client.broker_portals[0].get();
  Router* receiver = client.portals[0].get();
  // The broker's transport loses the parcel numbered 4.
  MemoryDriver::SetFilter(client.broker_end, [](const uint8_t* frame, size_t size) {
    uint32_t num_objects;
    std::memcpy(&num_objects, frame + 4, 4);
    const size_t at = (8 + 8 * size_t{num_objects} + 7) & ~size_t{7};
    uint64_t parcel_sequence;
    std::memcpy(&parcel_sequence, frame + at + 24 + 16, 8);
    return !(frame[at + 2] == kParcelTransfer && parcel_sequence == 4);
  });
  std::vector<uint64_t> late_blobs;
  for (int i = 0; i < 7; ++i) {
    std::vector<Ref<ApiObject>> objects;
    if (i >= 5) {
      const uint64_t blob = MemoryDriver::CreateBlob("late");
      late_blobs.push_back(blob);
      objects.push_back(ObjectBox::Create(DriverHandle(Driver(), blob)));
    }
    ASSERT_EQ(PutText(sender, std::to_string(i), std::move(objects)), kOk);
  }
  MemoryDriver::SetFilter(client.broker_end, nullptr);
  PortalStatus status{sizeof(status)};
  receiver->QueryStatus(&status);
  EXPECT_EQ(status.num_local_parcels, 4u);
  for (uint64_t blob : late_blobs) EXPECT_TRUE(MemoryDriver::IsLive(blob));

  MemoryDriver::InjectError(client.client_end);
  EXPECT_FALSE(client.node->GetBrokerLink());
  receiver->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed);
  EXPECT_EQ(status.num_local_parcels, 4u);
  for (uint64_t blob : late_blobs) EXPECT_FALSE(MemoryDriver::IsLive(blob)) << "5 and 6 dropped";
  EXPECT_EQ(PutText(receiver, "anyone?"), kNotFound);
  Parcel parcel;
  for (uint64_t i = 0; i < 4; ++i) {
    ASSERT_EQ(receiver->Get(&parcel), kOk);
    EXPECT_EQ(parcel.sequence_number, i);
  }
  receiver->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  EXPECT_EQ(receiver->Get(&parcel), kFailedPrecondition);
  EXPECT_TRUE(receiver->is_disconnected_for_testing());
  // The broker's side lost the link too.
  EXPECT_TRUE(sender->is_disconnected_for_testing());
}

// A message this node cannot serialise (its process has no descriptors left to copy an object
// into the frame) does not go missing while the route waits for it for good: the link ends, both
// nodes see it go, the receiver reads what came before and then the cut, and the object that
// could not go is closed.
TEST(LostLinkTest, AMessageThatCannotBeSerialisedEndsTheLink) {
  Network net;
  Client& client = net.Connect();
  Router* sender = client.broker_portals[0].get();
  Router* receiver = client.portals[0].get();
  ASSERT_EQ(PutText(sender, "before"), kOk);
  const uint64_t blob = MemoryDriver::CreateBlob("stuck");
  MemoryDriver::FailSerializing(true);
  PutText(sender, "with a blob", {ObjectBox::Create(DriverHandle(Driver(), blob))});
  MemoryDriver::FailSerializing(false);
  EXPECT_FALSE(MemoryDriver::IsLive(blob));
  EXPECT_FALSE(net.broker()->GetLink(client.node->GetId()));
  EXPECT_FALSE(client.node->GetBrokerLink());
  PortalStatus status{sizeof(status)};
  receiver->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed);
  EXPECT_EQ(status.num_local_parcels, 1u);
  Parcel parcel;
  ASSERT_EQ(receiver->Get(&parcel), kOk);
  EXPECT_EQ(Text(parcel), "before");
  receiver->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  EXPECT_TRUE(sender->is_disconnected_for_testing());
}

// A bridge between two clients, the second of which is asked to connect past it. Its direct
// link reaches the first client, which ends before it takes that link up: all it sent went to
// the bridge, and the second client loses the direct link before the broker learns of the end.
// The retiring link still brings those parcels (the broker passes them on once it sees the first
// client go), so the second client reads all of them before the route ends.
TEST(LostLinkTest, AFarEndThatEndsBeforeTakingUpTheDirectLinkLosesNothingItSent) {
  Network net;
  Client& sender = net.Connect();
  Client& receiver = net.Connect();
  Ref<NodeLink> direct = Introduce(sender.node.get(), receiver.node.get());
  ASSERT_TRUE(direct);
  // The sender never reads what comes over the link between the clients.
  const uint64_t sender_end = direct->transport()->driver_handle().handle();
  MemoryDriver::SetPaused(sender_end, true);
  // The first router given is the one whose far end connects past the bridge.
  ASSERT_EQ(Router::MergeRoutes(receiver.broker_portals[0].get(), sender.broker_portals[0].get()),
            kOk);
  Ref<RouterLink> outward = receiver.portals[0]->GetOutwardLinkForTesting();
  ASSERT_TRUE(outward && outward->AsNodeRouteLink());
  ASSERT_EQ(outward->AsNodeRouteLink()->node_link()->remote_id(), sender.node->GetId());
  constexpr int kCount = 20;
  SendNumbered(sender.portals[0].get(), "s", 0, kCount);
  sender.portals[0]->Close();
  // The sender's process ends: the receiver sees its direct link go first, then the broker.
  MemoryDriver::InjectError(sender_end);
  MemoryDriver::InjectError(sender.client_end);
  Router* at_receiver = receiver.portals[0].get();
  ExpectInOrder(at_receiver, "s", kCount);
  PortalStatus status{sizeof(status)};
  at_receiver->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
}

// A bridge between two clients that have a link of their own, whose frames are held up (or lost)
// on the way. One client is asked to connect past the bridge: it sends the first parcels over the
// bridge, the rest straight to the other client after its offer of a direct link, and ends. The
// broker passes on what it holds and cuts its side of the route before the other client has read
// the offer: that client still reads every parcel once the offer and the direct parcels come in,
// then the end of the route. When they never come and the link between the clients goes, the
// cut follows then.
TEST(LostLinkTest, ACutThatOvertakesTheOfferOfADirectLinkLosesNothingThatCameWithIt) {
  for (const bool offer_arrives : {true, false}) {
    Network net;
    Client* ends[2] = {&net.Connect(), &net.Connect()};
    Ref<NodeLink> links[2] = {Introduce(ends[0]->node.get(), ends[1]->node.get()),
                              ends[1]->node->GetLink(ends[0]->node->GetId())};
    ASSERT_TRUE(links[0] && links[1]);
    uint64_t link_ends[2];
    for (int i = 0; i < 2; ++i) {
      link_ends[i] = links[i]->transport()->driver_handle().handle();
      if (offer_arrives) {
        MemoryDriver::SetPaused(link_ends[i], true);
      } else {
        MemoryDriver::SetFilter(link_ends[i], [](const uint8_t*, size_t) { return false; });
      }
    }
    constexpr int kBefore = 5;
    constexpr int kCount = 20;
    SendNumbered(ends[0]->portals[0].get(), "s", 0, kBefore);
    SendNumbered(ends[1]->portals[0].get(), "s", 0, kBefore);
    ASSERT_EQ(Router::MergeRoutes(ends[0]->broker_portals[0].get(),
                                  ends[1]->broker_portals[0].get()),
              kOk);
    // The client that connected past the bridge has its direct link already.
    auto direct = [&](int i) {
      Ref<RouterLink> outward = ends[i]->portals[0]->GetOutwardLinkForTesting();
      return outward && outward->AsNodeRouteLink() &&
             outward->AsNodeRouteLink()->node_link() == links[i].get();
    };
    ASSERT_NE(direct(0), direct(1));
    const int s = direct(0) ? 0 : 1;
    Client& sender = *ends[s];
    Router* at_receiver = ends[1 - s]->portals[0].get();
    SendNumbered(sender.portals[0].get(), "s", kBefore, kCount);
    sender.portals[0]->Close();
    // The sender ends: the broker learns it first.
    MemoryDriver::InjectError(sender.client_end);
    PortalStatus status{sizeof(status)};
    at_receiver->QueryStatus(&status);
    EXPECT_EQ(status.flags, 0u) << "cut before the link between the clients went";
    MemoryDriver::InjectError(link_ends[s]);
    if (offer_arrives) MemoryDriver::SetPaused(link_ends[1 - s], false);
    ExpectInOrder(at_receiver, "s", offer_arrives ? kCount : kBefore);
    at_receiver->QueryStatus(&status);
    EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead) << offer_arrives;
  }
}

TEST(LostLinkTest, ForwardingAndBridgedRoutersPassTheCutOn) {
  // a - b merged with c - d, where d's link is lost: a learns it through the bridge (kept: with
  // both far ends here the merge would otherwise shortcut it at once).
  Router::SetBridgeRemovalEnabledForTesting(false);
  auto [a, b] = Router::CreatePair();
  auto [c, d] = Router::CreatePair();
  ASSERT_EQ(Router::MergeRoutes(b.get(), c.get()), kOk);
  ASSERT_EQ(PutText(a.get(), "queued"), kOk);
  Ref<RouterLink> c_outward = c->GetOutwardLinkForTesting();
  c->OnLinkDisconnected(kApiContext, c_outward.get());
  PortalStatus status{sizeof(status)};
  a->QueryStatus(&status);
  EXPECT_EQ(status.flags & kPortalPeerClosed, kPortalPeerClosed);
  EXPECT_TRUE(b->is_disconnected_for_testing());
  b->QueryStatus(&status);
  EXPECT_EQ(status.flags, 0u);  // a bridged router has no portal status of its own
  // A link the router no longer holds still cuts the route.
  Ref<Router> lone = Router::Create();
  auto [x, y] = LocalLinkEnd::CreatePair(RouteLinkType::kDirect, true, nullptr, nullptr);
  lone->OnLinkDisconnected(kApiContext, x.get());
  lone->QueryStatus(&status);
  EXPECT_EQ(status.flags, kPortalPeerClosed | kPortalDead);
  for (auto* r : {a.get(), d.get(), lone.get()}) r->Close();
  Router::SetBridgeRemovalEnabledForTesting(true);
}

}  // namespace
}  // namespace ipc::routing::testing
