/*
 * Carries out the first exchange over a fresh transport and turns it into a node link with the
 * initial portals attached. Create picks one attempt subclass from the node type and flags, and
 * the greetings then settle ids, link memory and portal counts before a link is built. Finish
 * decides the race between a reply and a transport error, so the first event settles the attempt
 * and later ones are ignored. AcceptConnection ends a good attempt, Fail a bad one. Message fields
 * are addressed by byte offset, so a Connect and the OnTransportMessage that reads it must change
 * together.
 */
#include "ipc/core/routing/connector.h"

#include "base/logging.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {

namespace {

constexpr uint32_t kProtocolVersion = 0;

// The size test must pass before a fixed offset is read with Get. A longer parameter block is
// accepted, a shorter one is not.
bool IsGreeting(const WireMessage& m, uint8_t id) {
  return m.id() == id && m.params_size() >= ParamsSizeOf(id);
}

// Maps the region a peer sent and builds link memory over it; none when it cannot.
Ref<LinkMemory> MemoryFromMessage(Node* node, WireMessage& m, size_t index_offset) {
  DriverHandle handle;
  // The message holds an index at `index_offset`, not the object itself; the sender stored there
  // what AttachDriverObject returned.
  if (!m.TakeReceivedDriverObject(m.Get<uint32_t>(index_offset), &handle)) return nullptr;
  RegionMapping mapping = SharedRegion::FromHandle(std::move(handle)).Map();
  // Map also gives an empty mapping for an invalid region, so this one test covers a bad handle
  // and a failed map alike.
  if (!mapping.is_valid()) return nullptr;
  return LinkMemory::Create(Ref<Node>(node), std::move(mapping));
}

// A broker taking in a client. The broker draws the client's id and supplies the memory, so the
// client's answer only has to bring its version and portal count.
class BrokerAcceptsClient : public ConnectAttempt {
 public:
  BrokerAcceptsClient(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                      std::vector<Ref<Router>> portals, ConnectedCallback on_connected,
                      RegionWithMapping link_memory)
      : ConnectAttempt(std::move(node), std::move(transport), flags, std::move(portals),
                       std::move(on_connected)),
        local_id_(node_->GetId()),
        assigned_id_(node_->GenerateRandomId()),
        link_memory_(std::move(link_memory)) {}

  bool Connect() override {
    WireMessage m = NewMessage(kBrokerGreeting);
    m.SetNodeId(8, local_id_);
    m.SetNodeId(24, assigned_id_);
    m.Set<uint32_t>(40, kProtocolVersion);
    m.Set<uint32_t>(44, num_initial_portals_);
    // The region's handle leaves with the greeting, while its mapping stays in link_memory_ until
    // the client answers.
    m.Set<uint32_t>(48, m.AttachDriverObject(link_memory_.region.TakeMemory()));
    return SendGreeting(m);
  }

  bool OnTransportMessage(WireMessage& m) override {
    if (!IsGreeting(m, kClientGreeting)) return false;
    // True means that an error got here first. The late message then counts as handled, because
    // returning false would make the transport report the peer for bad activity.
    if (Finish()) return true;
    Ref<LinkMemory> memory = LinkMemory::Create(node_, std::move(link_memory_.mapping));
    if (!memory) return false;
    // The side that made the memory takes side 0; ClientToBroker builds its end as side 1. Offsets
    // 8 and 12 are the version and portal count written by ClientToBroker::Connect.
    Ref<NodeLink> link = NodeLink::CreateActive(node_, 0, local_id_, assigned_id_,
                                                NodeType::kNormal, m.Get<uint32_t>(8), transport_,
                                                std::move(memory));
    AcceptConnection(link, nullptr, m.Get<uint32_t>(12));
    return true;
  }

 private:
  const NodeId local_id_;
  const NodeId assigned_id_;
  RegionWithMapping link_memory_;
};

// Both brokers send the same greeting, each offering a region, and neither waits for the other.
// The ids alone then decide which region is used, so no further round is needed.
class BrokerMeetsBroker : public ConnectAttempt {
 public:
  BrokerMeetsBroker(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                    std::vector<Ref<Router>> portals, ConnectedCallback on_connected,
                    RegionWithMapping link_memory)
      : ConnectAttempt(std::move(node), std::move(transport), flags, std::move(portals),
                       std::move(on_connected)),
        local_id_(node_->GetId()),
        link_memory_(std::move(link_memory)) {}

  bool Connect() override {
    WireMessage m = NewMessage(kBrokerToBrokerGreeting);
    m.SetNodeId(8, local_id_);
    m.Set<uint32_t>(24, kProtocolVersion);
    m.Set<uint32_t>(28, num_initial_portals_);
    // The peer gets a duplicate and this side keeps its own region and mapping, since it is not
    // known until the peer's id arrives whose memory will be used.
    SharedRegion copy = link_memory_.region.Duplicate();
    m.Set<uint32_t>(32, m.AttachDriverObject(copy.TakeMemory()));
    return SendGreeting(m);
  }

  bool OnTransportMessage(WireMessage& m) override {
    if (!IsGreeting(m, kBrokerToBrokerGreeting)) return false;
    const NodeId remote_id = m.GetNodeId(8);
    // With equal ids the comparison below would put both brokers on side 1, each mapping the
    // other's region, so such a greeting is refused.
    if (remote_id == local_id_) return false;
    if (Finish()) return true;
    // The broker with the smaller id is side 0 and both use its region.
    const uint8_t side = local_id_ < remote_id ? 0 : 1;
    // With ids 5 and 9, broker 5 takes side 0 and its own mapping, while broker 9 takes side 1 and
    // maps the region whose index is at offset 32 of 5's greeting. The region that 9 offered stays
    // unused.
    Ref<LinkMemory> memory = side == 0
                                 ? LinkMemory::Create(node_, std::move(link_memory_.mapping))
                                 : MemoryFromMessage(node_.get(), m, 32);
    if (!memory) return false;
    Ref<NodeLink> link = NodeLink::CreateActive(node_, side, local_id_, remote_id,
                                                NodeType::kBroker, m.Get<uint32_t>(24),
                                                transport_, std::move(memory));
    AcceptConnection(link, nullptr, m.Get<uint32_t>(28));
    return true;
  }

 private:
  const NodeId local_id_;
  RegionWithMapping link_memory_;
};

// A client joining a broker directly. It announces only its version and portal count; its id and
// the link memory come from the broker's greeting.
class ClientToBroker : public ConnectAttempt {
 public:
  using ConnectAttempt::ConnectAttempt;

  bool Connect() override {
    WireMessage m = NewMessage(kClientGreeting);
    m.Set<uint32_t>(8, kProtocolVersion);
    m.Set<uint32_t>(12, num_initial_portals_);
    return SendGreeting(m);
  }

  bool OnTransportMessage(WireMessage& m) override {
    if (!IsGreeting(m, kBrokerGreeting)) return false;
    // Mapped before Finish on purpose: when the region is unusable the attempt is still open, so a
    // later transport error can run Fail and settle the callback and portals.
    Ref<LinkMemory> memory = MemoryFromMessage(node_.get(), m, 48);
    if (!memory) return false;
    if (Finish()) return true;
    // Offset 24 holds the id the broker assigned to this node and offset 8 the broker's own, so
    // local and remote are read in the reverse of their order in the message.
    Ref<NodeLink> link = NodeLink::CreateActive(node_, 1, m.GetNodeId(24), m.GetNodeId(8),
                                                NodeType::kBroker, m.Get<uint32_t>(40), transport_,
                                                std::move(memory));
    // Done before AcceptConnection, so that the delegate is in place when the connected callback
    // runs.
    if (flags_ & kConnectInheritBroker) node_->SetAllocationDelegate(link);
    // The peer is itself a broker, so the same link serves as the connection and as its
    // responsible broker.
    AcceptConnection(link, link, m.Get<uint32_t>(44));
    return true;
  }
};

// The referred node: its peer handed this transport to a broker, which answers the greeting.
class ClientViaReferral : public ConnectAttempt {
 public:
  using ConnectAttempt::ConnectAttempt;

  bool Connect() override {
    // Uses the offsets of the client greeting under a different id; ReferralAcceptor accepts only
    // this id.
    WireMessage m = NewMessage(kReferredClientGreeting);
    m.Set<uint32_t>(8, kProtocolVersion);
    m.Set<uint32_t>(12, num_initial_portals_);
    return SendGreeting(m);
  }

  bool OnTransportMessage(WireMessage& m) override {
    if (!IsGreeting(m, kReferredClientWelcome)) return false;
    // The welcome brings three objects: memory for the broker link (index at 68), a transport to
    // the referrer (72) and memory for the link to the referrer (76).
    Ref<LinkMemory> broker_memory = MemoryFromMessage(node_.get(), m, 68);
    Ref<LinkMemory> peer_memory = MemoryFromMessage(node_.get(), m, 76);
    DriverHandle peer_transport;
    // All three objects must be usable before Finish is called, so that a bad welcome leaves no
    // half-made connection and the attempt can still fail normally.
    if (!broker_memory || !peer_memory ||
        !m.TakeReceivedDriverObject(m.Get<uint32_t>(72), &peer_transport) ||
        !peer_transport.is_valid()) {
      return false;
    }
    if (Finish()) return true;
    const NodeId assigned = m.GetNodeId(8);
    const NodeId broker_id = m.GetNodeId(24);
    // The transport that carried the welcome becomes the broker link. The link to the referrer
    // runs over the transport delivered inside the welcome.
    Ref<NodeLink> broker = NodeLink::CreateActive(node_, 1, assigned, broker_id,
                                                  NodeType::kBroker, 0, transport_,
                                                  std::move(broker_memory));
    node_->AddConnection(broker_id, {broker, broker});
    // Starts inactive and is activated only after AcceptConnection, so the initial portals are
    // attached before traffic from the referrer is taken in.
    Ref<NodeLink> link = NodeLink::CreateInactive(
        node_, 1, assigned, m.GetNodeId(40), NodeType::kNormal, m.Get<uint32_t>(60),
        TransportObject::Create(std::move(peer_transport)), std::move(peer_memory));
    AcceptConnection(link, broker, m.Get<uint32_t>(64));
    link->Activate();
    return true;
  }
};

// A client that hands its transport to its broker and lets the broker bring in the peer. Nothing
// is sent over the transport from here; the finished link comes back through the ReferClient
// callback.
class ClientRefersPeer : public ConnectAttempt {
 public:
  using ConnectAttempt::ConnectAttempt;

  bool Connect() override {
    // The transport has no listener reference to this attempt in this mode, so the reference
    // captured by the callbacks is what keeps it alive after Create returns.
    Ref<ConnectAttempt> self(this);
    node_->WaitForBrokerLink([self, this](Ref<NodeLink> broker) {
      if (!broker) {
        Fail();
        return;
      }
      broker->ReferClient(transport_, num_initial_portals_,
                          [self, this, broker](Ref<NodeLink> link, uint32_t num_portals) {
                            if (Finish()) return;
                            // Settles the callback and portals as Fail does, but leaves the
                            // transport alone because it was passed to ReferClient.
                            if (!link) {
                              NotifyConnected(nullptr);
                              EstablishInitialPortals(nullptr, 0);
                              return;
                            }
                            AcceptConnection(link, broker, num_portals);
                          });
    });
    // Says only that the referral is under way. A missing broker or a declined referral is
    // reported through the connected callback, not through the result of Create.
    return true;
  }

  bool OnTransportMessage(WireMessage&) override { return false; }
};

// The broker's side of a referral.
class ReferralAcceptor : public ConnectAttempt {
 public:
  // Passes no flags, portals or callback to the base: the portals belong to the two clients.
  // AcceptConnection therefore only registers the link here, as there is no callback to run and no
  // portal to attach.
  ReferralAcceptor(Ref<Node> node, Ref<TransportObject> transport, Ref<NodeLink> referrer,
                   uint64_t referral_id, uint32_t referrer_portal_count,
                   RegionWithMapping link_memory, RegionWithMapping peer_memory)
      : ConnectAttempt(std::move(node), std::move(transport), 0, {}, nullptr),
        referral_id_(referral_id),
        referrer_portal_count_(referrer_portal_count),
        referrer_(std::move(referrer)),
        local_id_(node_->GetId()),
        assigned_id_(node_->GenerateRandomId()),
        link_memory_(std::move(link_memory)),
        peer_memory_(std::move(peer_memory)) {}

  bool Connect() override { return true; }

  bool OnTransportMessage(WireMessage& m) override {
    if (!IsGreeting(m, kReferredClientGreeting)) return false;
    if (Finish()) return true;
    Ref<LinkMemory> memory = LinkMemory::Create(node_, std::move(link_memory_.mapping));
    if (!memory) return false;
    Ref<NodeLink> link = NodeLink::CreateActive(node_, 0, local_id_, assigned_id_,
                                                NodeType::kNormal, 0, transport_, memory);
    AcceptConnection(link, nullptr, 0);
    // The pair is made against the two clients' existing transports, the referrer's first. Each
    // new end must travel over the transport it was paired with: referrer_end through referrer_,
    // referred_end through the new link.
    auto [referrer_end, referred_end] =
        TransportObject::CreatePair(node_->driver(), referrer_->transport(), transport_.get());

    WireMessage welcome = NewMessage(kReferredClientWelcome);
    welcome.SetNodeId(8, assigned_id_);
    welcome.SetNodeId(24, local_id_);
    welcome.SetNodeId(40, referrer_->remote_id());
    welcome.Set<uint32_t>(56, 0);
    welcome.Set<uint32_t>(60, referrer_->remote_protocol_version());
    welcome.Set<uint32_t>(64, referrer_portal_count_);
    welcome.Set<uint32_t>(68, welcome.AttachDriverObject(link_memory_.region.TakeMemory()));
    welcome.Set<uint32_t>(72, welcome.AttachDriverObject(referred_end->TakeHandle()));
    // Both clients map the same peer memory. The duplicate must be made before TakeMemory gives
    // the original to the referrer below.
    SharedRegion copy = peer_memory_.region.Duplicate();
    welcome.Set<uint32_t>(76, welcome.AttachDriverObject(copy.TakeMemory()));
    link->Transmit(welcome);

    // Passes on the version (8) and portal count (12) from the referred client's greeting, with
    // its new id, its end of the transport pair and the shared memory, so that the referrer can
    // build its own link.
    WireMessage accepted = NewMessage(kReferralAccepted);
    accepted.Set<uint64_t>(8, referral_id_);
    accepted.Set<uint32_t>(16, m.Get<uint32_t>(8));
    accepted.Set<uint32_t>(20, m.Get<uint32_t>(12));
    accepted.SetNodeId(24, assigned_id_);
    accepted.Set<uint32_t>(40, accepted.AttachDriverObject(referrer_end->TakeHandle()));
    accepted.Set<uint32_t>(44, accepted.AttachDriverObject(peer_memory_.region.TakeMemory()));
    referrer_->Transmit(accepted);
    return true;
  }

  // The base version would have no callback or portals to settle. What matters here is the
  // referrer, which is told that the referral has ended. After an acceptance Finish is already
  // true and no decline is sent.
  void OnTransportError() override {
    if (Finish()) return;
    WireMessage declined = NewMessage(kReferralDeclined);
    declined.Set<uint64_t>(8, referral_id_);
    referrer_->Transmit(declined);
    transport_->Deactivate();
    transport_->SetListener(nullptr);
  }

 private:
  const uint64_t referral_id_;
  const uint32_t referrer_portal_count_;
  const Ref<NodeLink> referrer_;
  const NodeId local_id_;
  const NodeId assigned_id_;
  RegionWithMapping link_memory_;
  RegionWithMapping peer_memory_;
};

}  // namespace

// A broker may pass kConnectToBroker or none of the three mode flags; another node must pass
// exactly one of them. For a non-broker, 1 and 9 (1 with kConnectInheritBroker) pass, while 0 and
// 3 (1 and 2 together) fail. kConnectInheritBroker is not looked at.
uint32_t CheckConnectFlags(NodeType type, uint32_t flags) {
  const bool broker = type == NodeType::kBroker;
  const bool to_broker = flags & kConnectToBroker;
  const bool via_referral = flags & kConnectViaReferral;
  const bool share = flags & kConnectShareBroker;
  if (share && (to_broker || via_referral || broker)) return kInvalidArgument;
  if ((via_referral || share) && (broker || to_broker)) return kInvalidArgument;
  if (!broker && !to_broker && !via_referral && !share) return kInvalidArgument;
  return kOk;
}

uint32_t ConnectAttempt::Create(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                                std::vector<Ref<Router>> initial_portals,
                                ConnectedCallback on_connected, Kind* kind_out) {
  Ref<NodeLink> broker_link = node->GetBrokerLink();
  if (CheckConnectFlags(node->type(), flags) != kOk) return kInvalidArgument;
  Ref<ConnectAttempt> attempt;
  Kind kind;
  if (node->type() == NodeType::kBroker) {
    RegionWithMapping memory = LinkMemory::CreatePrimaryRegion(node.get());
    // As with refused flags, no attempt exists yet, so the callback is not run and the caller
    // learns of the failure from the result alone.
    if (!memory.is_valid()) return kResourceExhausted;
    if (flags & kConnectToBroker) {
      kind = Kind::kBrokerMeetsBroker;
      attempt = Ref<ConnectAttempt>::Adopt(new BrokerMeetsBroker(
          node, transport, flags, std::move(initial_portals), std::move(on_connected),
          std::move(memory)));
    } else {
      kind = Kind::kBrokerAcceptsClient;
      attempt = Ref<ConnectAttempt>::Adopt(new BrokerAcceptsClient(
          node, transport, flags, std::move(initial_portals), std::move(on_connected),
          std::move(memory)));
    }
  } else if (flags & kConnectToBroker) {
    kind = Kind::kClientToBroker;
    attempt = Ref<ConnectAttempt>::Adopt(new ClientToBroker(
        node, transport, flags, std::move(initial_portals), std::move(on_connected)));
  } else if (flags & kConnectViaReferral) {
    kind = Kind::kClientViaReferral;
    attempt = Ref<ConnectAttempt>::Adopt(new ClientViaReferral(
        node, transport, flags, std::move(initial_portals), std::move(on_connected)));
  } else {
    // CheckConnectFlags has left kConnectShareBroker as the one possibility for this branch.
    kind = Kind::kClientRefersPeer;
    attempt = Ref<ConnectAttempt>::Adopt(new ClientRefersPeer(
        node, transport, flags, std::move(initial_portals), std::move(on_connected)));
  }
  // Filled before activation, so the caller learns the kind even when the connection then fails.
  if (kind_out) *kind_out = kind;
  // The listener must be in place before Connect sends the greeting, or an early reply would find
  // nobody. A shared transport is not activated here, because it goes to the broker.
  if (!(flags & kConnectShareBroker) && !attempt->ActivateTransport()) return kConnectFailed;
  return attempt->Connect() ? kOk : kConnectFailed;
}

void ConnectAttempt::AcceptReferral(Ref<Node> node, Ref<NodeLink> referrer_link,
                                    uint64_t referral_id, uint32_t referrer_portal_count,
                                    Ref<TransportObject> transport) {
  // One region serves the link between this broker and the referred node, the other the direct
  // link between the two clients.
  RegionWithMapping link_memory = LinkMemory::CreatePrimaryRegion(node.get());
  RegionWithMapping peer_memory = LinkMemory::CreatePrimaryRegion(node.get());
  if (!link_memory.is_valid() || !peer_memory.is_valid()) {
    WireMessage declined = NewMessage(kReferralDeclined);
    declined.Set<uint64_t>(8, referral_id);
    referrer_link->Transmit(declined);
    return;
  }
  Ref<ConnectAttempt> acceptor = Ref<ConnectAttempt>::Adopt(new ReferralAcceptor(
      node, transport, referrer_link, referral_id, referrer_portal_count, std::move(link_memory),
      std::move(peer_memory)));
  // The transport's listener reference keeps the acceptor alive once this function's own reference
  // is gone.
  acceptor->ActivateTransport();
}

// num_initial_portals_ is computed from the member initial_portals_, because the parameter has
// already been moved from. This relies on initial_portals_ being declared first in the class.
ConnectAttempt::ConnectAttempt(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                               std::vector<Ref<Router>> initial_portals,
                               ConnectedCallback on_connected)
    : node_(std::move(node)),
      transport_(std::move(transport)),
      flags_(flags),
      initial_portals_(std::move(initial_portals)),
      num_initial_portals_(static_cast<uint32_t>(initial_portals_.size())),
      on_connected_(std::move(on_connected)) {
  CHECK_LT(initial_portals_.size(), uint64_t{1} << 32);
}

ConnectAttempt::~ConnectAttempt() = default;

bool ConnectAttempt::ActivateTransport() {
  // Set before Activate, since activity may arrive as soon as the driver is started. The transport
  // and the attempt now hold references to each other until the listener is replaced or cleared.
  transport_->SetListener(Ref<ConnectAttempt>(this));
  if (transport_->Activate() != kOk) {
    Fail();
    return false;
  }
  return true;
}

// Returns the old value: the first caller gets false and goes on to settle the attempt, and each
// later caller gets true and must stop. The lock makes this hold across threads.
bool ConnectAttempt::Finish() {
  std::lock_guard guard(lock_);
  return std::exchange(finished_, true);
}

void ConnectAttempt::NotifyConnected(Ref<NodeLink> link) {
  ConnectedCallback callback;
  {
    std::lock_guard guard(lock_);
    callback = std::move(on_connected_);
    // A moved-from std::function has an unspecified state, so this assignment is what guarantees
    // that a second call finds no callback. The callback itself runs outside the lock, so it may
    // come back into this attempt without a deadlock.
    on_connected_ = nullptr;
  }
  if (callback) callback(std::move(link));
}

bool ConnectAttempt::SendGreeting(WireMessage& message) {
  message.set_sequence_number(0);
  return transport_->Transmit(message);
}

void ConnectAttempt::AcceptConnection(Ref<NodeLink> link, Ref<NodeLink> responsible_broker_link,
                                      uint32_t num_remote_portals) {
  // The order matters: the callback finds the connection already registered with the node, and the
  // portals are attached only after the callback has seen the link.
  node_->AddConnection(link->remote_id(), {link, std::move(responsible_broker_link)});
  NotifyConnected(link);
  EstablishInitialPortals(link.get(), num_remote_portals);
}

// Pairs portals by index, so that both ends give the same number to the same route. With 3 local
// portals and 2 remote ones, portals 0 and 1 get links and portal 2 is closed. A null link closes
// them all.
void ConnectAttempt::EstablishInitialPortals(NodeLink* link, uint32_t num_remote_portals) {
  // Taking the portals out makes a second call harmless: it finds an empty list.
  std::vector<Ref<Router>> portals = std::move(initial_portals_);
  initial_portals_.clear();
  const size_t n = link ? std::min<size_t>(num_remote_portals, portals.size()) : 0;
  for (size_t i = 0; i < n; ++i) {
    LinkStateRef state = link->memory()->GetInitialLinkState(i);
    Ref<NodeRouteLink> route = link->AddRemoteRouterLink(i, std::move(state),
                                                         RouteLinkType::kDirect, link->side(),
                                                         portals[i]);
    // Without a route the portal is told that it is disconnected, so that it does not wait on a
    // link that will not come.
    if (route) {
      portals[i]->SetOutwardLink(kNodeLinkContext, route);
    } else {
      portals[i]->OnRouteDisconnected(kNodeLinkContext, 2);
    }
  }
  for (size_t i = n; i < portals.size(); ++i) {
    portals[i]->AcceptRouteClosure(kNodeLinkContext, RouteLinkType::kDirect, 0);
  }
}

// Does not call Finish itself; an event handler that may race with a reply must do so first. The
// listener is cleared last because that drops the transport's reference to this attempt.
void ConnectAttempt::Fail() {
  NotifyConnected(nullptr);
  EstablishInitialPortals(nullptr, 0);
  transport_->Deactivate();
  transport_->SetListener(nullptr);
}

void ConnectAttempt::OnTransportError() {
  if (Finish()) return;
  Fail();
}

}  // namespace ipc::routing
