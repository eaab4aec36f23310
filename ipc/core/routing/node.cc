/*
 * Keeps the table of links from this node to others and obtains missing links through brokers.
 * EstablishLink asks a broker, whose request handlers end in IntroduceNodes; both introduced nodes
 * then record the new link in TakeIntroduction, which runs the waiting callbacks. Lost links leave
 * through DropConnection, and losing the broker of a non-broker node empties the whole table
 * through ForgetAllConnections. The tables are guarded by lock_, which is not recursive, so
 * callbacks and calls that send, activate or deactivate run only after it is released, working on
 * references copied or moved out under it.
 */
#include "ipc/core/routing/node.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {

Ref<Node> Node::Create(NodeType type, const DriverTable* driver, const NodeOptions* options) {
  return Ref<Node>::Adopt(new Node(type, driver, options));
}

Node::Node(NodeType type, const DriverTable* driver, const NodeOptions* options)
    : ApiObject(kNode), type_(type), driver_(driver) {
  if (options) {
    // Copies no more than the caller's struct holds: a size of 8 brings in only the size field and
    // leaves flags at 0, while a size of 24 is cut to the 16 bytes known here. The size field is
    // then overwritten with the local one.
    std::memcpy(&options_, options, std::min<uint64_t>(options->size, sizeof(options_)));
  }
  options_.size = sizeof(options_);
  // Other node types keep a default id until AddConnection takes the one their broker link
  // carries.
  if (type_ == NodeType::kBroker) id_ = GenerateRandomId();
}

Node::~Node() = default;

NodeId Node::GetId() {
  std::lock_guard guard(lock_);
  return id_;
}

Ref<NodeLink> Node::GetBrokerLink() {
  std::lock_guard guard(lock_);
  return broker_link_;
}

NodeId Node::GenerateRandomId() {
  uint64_t words[2] = {0, 0};
  driver_->generate_random_bytes(sizeof(words), words, 0, nullptr);
  return {words[0], words[1]};
}

// Replaces a connection already held under the same id, unlike TakeIntroduction, which keeps the
// existing one.
bool Node::AddConnection(const NodeId& id, Connection connection) {
  std::vector<LinkCallback> waiters;
  Ref<NodeLink> broker;
  {
    std::unique_lock lock(lock_);
    // The lock is given up while the old link is dropped, so another thread may insert the same id
    // meanwhile. The lookup is repeated until the slot is seen empty under the lock that also
    // covers the insertion.
    for (;;) {
      auto it = connections_.find(id);
      if (it == connections_.end()) break;
      Ref<NodeLink> old = it->second.link;
      lock.unlock();
      DropConnection(kApiContext, old.get());
      lock.lock();
    }
    Ref<NodeLink> link = connection.link;
    connections_.emplace(id, std::move(connection));
    const NodeType remote = link->remote_type();
    // Between two brokers neither adopts the other's id or becomes its broker link. The entry in
    // other_brokers_ is what EstablishLink later goes through to ask for introductions.
    if (type_ == NodeType::kBroker && remote == NodeType::kBroker) {
      other_brokers_[id] = link;
      return true;
    }
    if (remote == NodeType::kBroker) {
      broker_link_ = link;
      id_ = link->local_id();
      waiters = std::move(broker_link_waiters_);
      broker_link_waiters_.clear();
      broker = link;
    }
  }
  for (LinkCallback& waiter : waiters) waiter(broker);
  return true;
}

void Node::DropConnection(CallContext context, NodeLink* link) {
  bool lost_broker = false;
  std::vector<NodeId> pending;
  // Erasing the table entry and clearing the members below may release the last other reference,
  // yet the link is still used afterwards.
  Ref<NodeLink> keep(link);
  {
    std::lock_guard guard(lock_);
    auto it = connections_.find(link->remote_id());
    // Matching the pointer as well as the id keeps a late drop of a replaced link from removing
    // its successor, and makes a second drop of the same link do nothing.
    if (it == connections_.end() || it->second.link.get() != link) return;
    connections_.erase(it);
    if (broker_link_.get() == link) {
      broker_link_ = nullptr;
      lost_broker = true;
    } else if (link->remote_type() == NodeType::kBroker) {
      other_brokers_.erase(link->remote_id());
    }
    if (allocation_delegate_.get() == link) allocation_delegate_ = nullptr;
    // Only the ids are copied, because IntroductionFailed takes lock_ itself and may erase records
    // from this map.
    for (const auto& [id, record] : pending_introductions_) pending.push_back(id);
  }
  link->Deactivate(context);
  // After the link's own routes learnt of the loss: every message that came over it is in.
  for (Ref<Router>& router : TakeLinkLossWatchers(&link->remote_id())) {
    router->ReleaseBypassHold(context);
  }
  if (lost_broker) {
    ForgetAllConnections();
  } else {
    for (const NodeId& id : pending) IntroductionFailed(link, id);
  }
}

// The check and the registration share one hold of lock_. DropConnection erases the connection
// under that lock before it collects watchers, so a watcher accepted here cannot miss the loss.
bool Node::WatchLinkLoss(const NodeId& id, Ref<Router> router) {
  std::lock_guard guard(lock_);
  if (!connections_.contains(id)) return false;
  link_loss_watchers_.emplace_back(id, std::move(router));
  return true;
}

void Node::UnwatchLinkLoss(const NodeId& id, Router* router) {
  // Declared before the guard so that it is destroyed after it: the router reference is released
  // with lock_ no longer held. One call removes one registration, so a router registered twice
  // needs two.
  Ref<Router> taken;
  std::lock_guard guard(lock_);
  for (auto it = link_loss_watchers_.begin(); it != link_loss_watchers_.end(); ++it) {
    if (it->first == id && it->second.get() == router) {
      taken = std::move(it->second);
      link_loss_watchers_.erase(it);
      return;
    }
  }
}

std::vector<Ref<Router>> Node::TakeLinkLossWatchers(const NodeId* id) {
  std::vector<Ref<Router>> taken;
  std::lock_guard guard(lock_);
  // A link to the node may have come back meanwhile: its watchers stay.
  if (id && connections_.contains(*id)) return taken;
  std::erase_if(link_loss_watchers_, [&](std::pair<NodeId, Ref<Router>>& watcher) {
    if (id && !(watcher.first == *id)) return false;
    taken.push_back(std::move(watcher.second));
    return true;
  });
  return taken;
}

Ref<NodeLink> Node::GetLink(const NodeId& id) {
  std::lock_guard guard(lock_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.link;
}

Node::LinkAndBroker Node::GetLinkAndBroker(const NodeId& id) {
  std::lock_guard guard(lock_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return {};
  return {it->second.link, it->second.broker, true};
}

// The callback runs before this returns when the link exists or there is nobody to ask (then with
// null). Otherwise it is kept until TakeIntroduction delivers a link, or until refusals or the
// loss of connections end the wait with null.
void Node::EstablishLink(const NodeId& id, LinkCallback callback) {
  std::vector<Ref<NodeLink>> ask;
  {
    std::unique_lock lock(lock_);
    if (auto it = connections_.find(id); it != connections_.end()) {
      Ref<NodeLink> link = it->second.link;
      lock.unlock();
      callback(std::move(link));
      return;
    }
    if (type_ != NodeType::kBroker && broker_link_) {
      ask.push_back(broker_link_);
    } else {
      // Only brokers fill other_brokers_, so a non-broker without a broker link ends up with
      // nobody to ask.
      for (const auto& [broker_id, link] : other_brokers_) ask.push_back(link);
    }
    if (ask.empty()) {
      lock.unlock();
      callback(nullptr);
      return;
    }
    auto [it, inserted] = pending_introductions_.try_emplace(id);
    if (inserted) {
      it->second = std::make_unique<PendingIntroduction>();
      // The full set is stored before the first request goes out, since a refusal may arrive while
      // the loop below is still sending and must not pass for the last one.
      for (const Ref<NodeLink>& link : ask) it->second->asked.insert(link->remote_id());
    }
    it->second->callbacks.push_back(std::move(callback));
    // A request for this id is already under way; the callback just joins its record.
    if (!inserted) return;
  }
  for (const Ref<NodeLink>& link : ask) link->AskForIntroduction(id);
}

void Node::WaitForBrokerLink(LinkCallback callback) {
  Ref<NodeLink> broker;
  {
    std::lock_guard guard(lock_);
    if (!broker_link_) {
      // AddConnection runs these once a broker link is there; Close discards them without running
      // them.
      broker_link_waiters_.push_back(std::move(callback));
      return;
    }
    broker = broker_link_;
  }
  callback(std::move(broker));
}

void Node::AllocateSharedMemory(uint64_t size, std::function<void(SharedRegion)> callback) {
  Ref<NodeLink> delegate;
  {
    std::lock_guard guard(lock_);
    delegate = allocation_delegate_;
  }
  if (delegate) {
    delegate->RequestMemory(size, std::move(callback));
    return;
  }
  callback(SharedRegion::Allocate(driver_, size));
}

void Node::SetAllocationDelegate(Ref<NodeLink> link) {
  std::lock_guard guard(lock_);
  allocation_delegate_ = std::move(link);
}

bool Node::HandleIntroductionRequest(Ref<NodeLink> requester_link, const NodeId& id) {
  if (id == requester_link->remote_id() || id == GetId()) {
    // A node is never introduced to itself, nor to its own broker.
    requester_link->SendIntroductionRejected(id);
    return true;
  }
  LinkAndBroker target = GetLinkAndBroker(id);
  if (!target.found && requester_link->remote_type() == NodeType::kBroker) {
    // Another broker asks only for what this broker knows itself; asking further would let
    // two brokers wait on each other.
    requester_link->SendIntroductionRejected(id);
    return true;
  }
  if (!target.found) {
    // Not connected to the target: try to reach it through other brokers, then answer.
    Ref<Node> self(this);
    // TakeIntroduction enters the link in the table before running callbacks, so the repeated call
    // normally finds the target. The captured references keep the node and the requester's link
    // alive until then.
    EstablishLink(id, [self, requester_link, id](Ref<NodeLink> link) {
      if (link) {
        self->HandleIntroductionRequest(requester_link, id);
      } else {
        requester_link->SendIntroductionRejected(id);
      }
    });
    return true;
  }
  const bool requester_is_broker = requester_link->remote_type() == NodeType::kBroker;
  if (target.link == target.broker && requester_is_broker) return true;
  // The target belongs to another broker's network. Of the two brokers, only the one on side 0 of
  // their link makes the introduction itself; the other passes the request across.
  if (target.link != target.broker && target.broker && !requester_is_broker &&
      target.broker->side() != 0) {
    target.broker->SendBrokerIntroductionRequest(requester_link->remote_id(), id);
    return true;
  }
  IntroduceNodes(requester_link.get(), target.link.get());
  return true;
}

void Node::HandleIntroductionRequestFromBroker(Ref<NodeLink> broker_link,
                                               const NodeId& requester_id,
                                               const NodeId& target_id) {
  LinkAndBroker target = GetLinkAndBroker(target_id);
  if (!target.found) {
    Ref<Node> self(this);
    EstablishLink(target_id, [self, broker_link, requester_id, target_id](Ref<NodeLink> link) {
      if (link) {
        self->HandleIntroductionRequestFromBroker(broker_link, requester_id, target_id);
      } else if (Ref<NodeLink> requester = self->GetLink(requester_id)) {
        requester->SendIntroductionRejected(target_id);
      }
    });
    return;
  }
  Ref<NodeLink> requester = GetLink(requester_id);
  if (requester) {
    IntroduceNodes(requester.get(), target.link.get());
  } else {
    target.link->SendIntroductionRejected(requester_id);
  }
}

void Node::IntroduceNodes(NodeLink* link_a, NodeLink* link_b) {
  // Ordering by id makes both directions of a request share one key and fixes the sides. For ids 3
  // and 7, requests made as (7, 3) or (3, 7) both give the key {3, 7}, with side 0 going to node
  // 3.
  if (link_b->remote_id() < link_a->remote_id()) std::swap(link_a, link_b);
  const std::pair<NodeId, NodeId> key{link_a->remote_id(), link_b->remote_id()};
  {
    std::lock_guard guard(lock_);
    // Nodes that ask for each other at the same moment get one introduction, not two. The key
    // lasts only for this call, so a later request starts afresh.
    if (!introductions_in_progress_.insert(key).second) return;
  }
  RegionWithMapping region = LinkMemory::CreatePrimaryRegion(this);
  if (!region.is_valid()) {
    link_a->SendIntroductionRejected(link_b->remote_id());
    link_b->SendIntroductionRejected(link_a->remote_id());
  } else {
    auto [transport_a, transport_b] =
        TransportObject::CreatePair(driver_, link_a->transport(), link_b->transport());
    // Both ends need their own handle to the same region, and the duplicate must be made before
    // the original is moved into the first offer.
    SharedRegion copy = region.region.Duplicate();
    link_a->OfferIntroduction(link_b->remote_id(), 0, link_b->remote_type(),
                              link_b->remote_protocol_version(), transport_a,
                              std::move(region.region));
    link_b->OfferIntroduction(link_a->remote_id(), 1, link_a->remote_type(),
                              link_a->remote_protocol_version(), transport_b, std::move(copy));
  }
  std::lock_guard guard(lock_);
  introductions_in_progress_.erase(key);
}

void Node::TakeIntroduction(Ref<NodeLink> introducer_link, const NodeId& id, uint8_t side,
                            NodeType remote_type, uint32_t remote_protocol_version,
                            Ref<TransportObject> transport, Ref<LinkMemory> memory) {
  Ref<NodeLink> link =
      NodeLink::CreateInactive(Ref<Node>(this), side, introducer_link->local_id(), id,
                               remote_type, remote_protocol_version, transport, memory);
  std::unique_ptr<PendingIntroduction> record;
  {
    std::lock_guard guard(lock_);
    // The broker link may have gone while the offer was on its way; a link recorded now would
    // outlive the clearing done by ForgetAllConnections.
    if (type_ != NodeType::kBroker && !broker_link_) return;
    if (id == id_) return;  // an offer to connect to this node itself
    if (!connections_.emplace(id, Connection{link, introducer_link}).second) return;
    if (auto it = pending_introductions_.find(id); it != pending_introductions_.end()) {
      record = std::move(it->second);
      pending_introductions_.erase(it);
    }
  }
  // Activated only once it is in the table, so that handlers looking up the sender by id, such as
  // AcceptRelayedDelivery, can find it.
  link->Activate();
  if (record) {
    for (LinkCallback& callback : record->callbacks) callback(link);
  }
}

// Counts one asked broker out, and fails the request only when none is left. With two brokers
// asked, the first refusal just shrinks the set and the second runs the callbacks with null. A
// link that was never asked changes nothing while others remain.
void Node::IntroductionFailed(NodeLink* link, const NodeId& id) {
  std::unique_ptr<PendingIntroduction> record;
  {
    std::lock_guard guard(lock_);
    auto it = pending_introductions_.find(id);
    if (it == pending_introductions_.end()) return;
    it->second->asked.erase(link->remote_id());
    if (!it->second->asked.empty()) return;
    record = std::move(it->second);
    pending_introductions_.erase(it);
  }
  for (LinkCallback& callback : record->callbacks) callback(nullptr);
}

// Repacks the request for its destination: the id at offset 8 changes from destination to source,
// while payload and driver objects carry over. False means the payload or objects could not be
// read; a destination without a link merely drops the message and returns true.
bool Node::RelayToDestination(const NodeId& source_id, WireMessage& relay_request) {
  Ref<NodeLink> destination = GetLink(relay_request.GetNodeId(8));
  if (!destination) return true;
  auto inner = relay_request.GetArray(relay_request.Get<uint32_t>(24), 1);
  if (!inner) return false;
  std::vector<DriverHandle> objects;
  if (!relay_request.TakeReceivedDriverObjects(relay_request.Get<uint64_t>(32), &objects)) {
    return false;
  }
  WireMessage delivery = NewMessage(kRelayedDelivery);
  delivery.SetNodeId(8, source_id);
  const uint32_t array = delivery.AllocateArray(1, inner->count);
  // memcpy requires valid pointers even for a length of zero, so an empty payload skips it.
  if (inner->count) std::memcpy(delivery.ArrayData(array), inner->data, inner->count);
  delivery.Set<uint32_t>(24, array);
  delivery.Set<uint64_t>(32, delivery.AttachDriverObjects(std::move(objects)));
  destination->Transmit(delivery);
  return true;
}

bool Node::AcceptRelayedDelivery(WireMessage& delivery) {
  Ref<NodeLink> source = GetLink(delivery.GetNodeId(8));
  if (!source) return true;
  return source->AcceptRelayedMessage(delivery);
}

void Node::ForgetAllConnections() {
  std::unordered_map<NodeId, Connection, NodeIdHash> connections;
  {
    std::lock_guard guard(lock_);
    connections.swap(connections_);
    broker_link_ = nullptr;
    allocation_delegate_ = nullptr;
    other_brokers_.clear();
    // A non-broker's id came with its broker link and goes with it; a broker keeps the id it
    // generated.
    if (type_ != NodeType::kBroker) id_ = NodeId{};
  }
  for (auto& [id, connection] : connections) connection.link->Deactivate(kApiContext);
  for (Ref<Router>& router : TakeLinkLossWatchers(nullptr)) router->ReleaseBypassHold(kApiContext);
  std::unordered_map<NodeId, std::unique_ptr<PendingIntroduction>, NodeIdHash> pending;
  {
    std::lock_guard guard(lock_);
    // Taken only after links are deactivated and watchers told, so requests added during those
    // calls are also answered with null.
    pending.swap(pending_introductions_);
  }
  for (auto& [id, record] : pending) {
    for (LinkCallback& callback : record->callbacks) callback(nullptr);
  }
}

void Node::Close() {
  std::vector<LinkCallback> waiters;
  {
    std::lock_guard guard(lock_);
    waiters.swap(broker_link_waiters_);
  }
  ForgetAllConnections();
  // Destroys the waiters uncalled and outside lock_, unlike pending introductions, whose callbacks
  // do run with null.
  waiters.clear();
}

size_t Node::num_connections_for_testing() {
  std::lock_guard guard(lock_);
  return connections_.size();
}

}  // namespace ipc::routing
