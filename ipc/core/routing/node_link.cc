/*
 * Carries routes between two nodes over one transport, packing operations into numbered messages
 * and unpacking them at the far end. Sending runs from a typed method through NewMessage to
 * Transmit, which uses the transport or, when that cannot carry the message, has the broker relay
 * it. Receiving runs from OnTransportMessage through Dispatch to a handler, whose false result
 * ends the link. A parcel can arrive in several pieces, so it may pass through joining and
 * gathering steps before a router gets it. lock_ guards the state, the route table, pending
 * callbacks and waiting pieces, and is released before routers, the node or callbacks are called.
 */
#include "ipc/core/routing/node_link.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/core/routing/box.h"
#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_text.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {

namespace {

// The largest region a peer may ask this node to allocate for it.
constexpr uint64_t kMaxRequestedMemory = 64u << 20;

// A fragment takes 16 bytes in a message: an 8-byte buffer id, a 4-byte offset and a 4-byte size.
// In kRouteMessage31 it starts at 48 and so ends at 64, the size ParamsSizeOf gives for that id.
// WriteFragment must keep the same layout.
FragmentDescriptor ReadFragment(const WireMessage& m, size_t offset) {
  return {m.Get<uint64_t>(offset), m.Get<uint32_t>(offset + 8), m.Get<uint32_t>(offset + 12)};
}

void WriteFragment(WireMessage& m, size_t offset, const FragmentDescriptor& f) {
  m.Set<uint64_t>(offset, f.buffer_id);
  m.Set<uint32_t>(offset + 8, f.offset);
  m.Set<uint32_t>(offset + 12, f.size);
}

}  // namespace

// Gives the parameter size in bytes, counted from offset 0 although the first field sits at 8:
// kRouteClosed has 8-byte fields at 8 and 16, hence 24. Zero means an unknown id, which NewMessage
// treats as fatal and Dispatch ignores. A new message id needs an entry here before it can be sent
// or received.
uint32_t ParamsSizeOf(uint8_t id) {
  switch (id) {
    case kBrokerGreeting: return 56;
    case kClientGreeting: return 16;
    case kClientReferral: return 24;
    case kReferralAccepted: return 48;
    case kReferralDeclined: return 16;
    case kReferredClientGreeting: return 16;
    case kReferredClientWelcome: return 80;
    case kBrokerToBrokerGreeting: return 40;
    case kIntroductionRequest: return 24;
    case kIntroductionOffer: return 40;
    case kBrokerIntroductionRequest: return 40;
    case kIntroductionRejected: return 24;
    case kAddBlockBuffer: return 24;
    case kParcelTransfer: return 72;
    case kParcelDriverObjects: return 32;
    case kRouteClosed: return 24;
    case kRouteMessage23: return 16;
    case kRouteDisconnected: return 16;
    case kRouteMessage30: return 48;
    case kRouteMessage31: return 64;
    case kRouteMessage32: return 32;
    case kRouteMessage33: return 24;
    case kRouteMessage34: return 48;
    case kRouteMessage35: return 24;
    case kRouteMessage36: return 16;
    case kMemoryRequest: return 16;
    case kMemoryGrant: return 16;
    case kRelayRequest: return 40;
    case kRelayedDelivery: return 40;
    default: return 0;
  }
}

WireMessage NewMessage(uint8_t id, size_t capacity) {
  const uint32_t size = ParamsSizeOf(id);
  CHECK_GT(size, 0u) << "unknown message id " << int{id};
  WireMessage message(id, size, capacity);
  // These three messages carry a fragment, so they start out with a default one. TransmitParcel
  // leaves it in place and sends the data as an array in the message; the receiver reads that
  // array when the fragment is null.
  switch (id) {
    case kRouteMessage31:
      WriteFragment(message, 48, FragmentDescriptor{});
      break;
    case kRouteMessage34:
      WriteFragment(message, 24, FragmentDescriptor{});
      break;
    case kParcelTransfer:
      WriteFragment(message, 32, FragmentDescriptor{});
      break;
    default:
      break;
  }
  return message;
}

// The link starts in kActive and the transport is not activated here, so this suits a transport
// that the caller has running or starts itself. The listener is set after construction because it
// needs a Ref to the finished link.
Ref<NodeLink> NodeLink::CreateActive(Ref<Node> node, uint8_t side, const NodeId& local_id,
                                     const NodeId& remote_id, NodeType remote_type,
                                     uint32_t remote_protocol_version,
                                     Ref<TransportObject> transport, Ref<LinkMemory> memory) {
  Ref<NodeLink> link = Ref<NodeLink>::Adopt(
      new NodeLink(std::move(node), side, local_id, remote_id, remote_type,
                   remote_protocol_version, std::move(transport), std::move(memory), kActive));
  link->transport_->SetListener(link);
  if (link->memory_) link->memory_->SetNodeLink(link);
  return link;
}

// Sets neither the listener nor the memory's link; Activate does both. Until then routes can
// already be added, since AddRemoteRouterLink refuses only a deactivated link, while Deactivate
// has no effect.
Ref<NodeLink> NodeLink::CreateInactive(Ref<Node> node, uint8_t side, const NodeId& local_id,
                                       const NodeId& remote_id, NodeType remote_type,
                                       uint32_t remote_protocol_version,
                                       Ref<TransportObject> transport, Ref<LinkMemory> memory) {
  return Ref<NodeLink>::Adopt(new NodeLink(std::move(node), side, local_id, remote_id,
                                           remote_type, remote_protocol_version,
                                           std::move(transport), std::move(memory), kInactive));
}

// Only stores its arguments. Handing out a Ref to this object has to wait until the factory has
// adopted it.
NodeLink::NodeLink(Ref<Node> node, uint8_t side, const NodeId& local_id, const NodeId& remote_id,
                   NodeType remote_type, uint32_t remote_protocol_version,
                   Ref<TransportObject> transport, Ref<LinkMemory> memory, State state)
    : node_(std::move(node)),
      side_(side),
      local_id_(local_id),
      remote_id_(remote_id),
      remote_type_(remote_type),
      remote_protocol_version_(remote_protocol_version),
      transport_(std::move(transport)),
      memory_(std::move(memory)),
      state_(state) {}

NodeLink::~NodeLink() = default;

NodeLink::State NodeLink::state() {
  std::lock_guard guard(lock_);
  return state_;
}

// The listener and the memory's link are in place before the transport starts, so a message that
// arrives at once finds its handler. The state turns kActive first as well, because Deactivate
// does nothing in any other state and a failed start could then not be cleaned up.
void NodeLink::Activate() {
  transport_->SetListener(Ref<NodeLink>(this));
  if (memory_) memory_->SetNodeLink(Ref<NodeLink>(this));
  {
    std::lock_guard guard(lock_);
    if (state_ != kInactive) return;
    state_ = kActive;
  }
  if (transport_->Activate() != kOk) Deactivate(kApiContext);
}

// Runs its body once: the first caller moves the state from kActive to kDeactivated, and later or
// concurrent callers return. The state changes and the table is emptied under one lock, so
// AddRemoteRouterLink cannot slip a route in afterwards that would miss its disconnect.
void NodeLink::Deactivate(CallContext context) {
  // Dropping the routes, the node's connection and the listener may release the last outside
  // references to this link; this one keeps it alive to the end of the method.
  Ref<NodeLink> keep(this);
  std::unordered_map<uint64_t, RouteEntry> routes;
  {
    std::lock_guard guard(lock_);
    if (state_ != kActive) return;
    state_ = kDeactivated;
    routes.swap(route_links_);
  }
  // The routers are told from the swapped-out table with lock_ free, so they may call back into
  // this link. A lookup by number already finds nothing at this point.
  for (auto& [number, entry] : routes) entry.router->OnLinkDisconnected(context, entry.link.get());
  routes.clear();
  node_->DropConnection(context, this);
  transport_->Deactivate();
  transport_->SetListener(nullptr);
  if (memory_) memory_->Shutdown();
}

// Numbers the messages that go directly over this transport. One that is relayed gets no number
// from this link; the relay request around it is numbered by the broker link. The counter is
// atomic, so concurrent senders get different numbers without taking lock_.
uint32_t NodeLink::SendMessage(WireMessage& message) {
  message.set_sequence_number(next_sequence_number_.fetch_add(1, std::memory_order_relaxed));
  return transport_->Send(message);
}

// Returns nothing, so callers cannot tell whether a message left. A refused send may deactivate
// the link from inside this call, which takes lock_ and calls routers: do not call it with lock_
// held.
void NodeLink::Transmit(WireMessage& message) {
  if (transport_->CanTransmit(message)) {
    const uint32_t result = SendMessage(message);
    // A transport that is gone loses what is sent after it went; its end reaches this link too.
    if (result == kOk || result == kFailedPrecondition) return;
    // Parcels too big for a frame are refused before they get here: a refusal now is this node
    // failing to carry the message (descriptors or memory used up). The peer would see it as a
    // message that never came and wait for it for good, so the link ends here: both sides see it
    // go, and every route over it is cut.
    LOG(ERROR) << "the transport refused a message of " << message.size() << " bytes (id "
               << int{message.id()} << ", result " << result << "): the link is closed";
    Deactivate(kApiContext);
    return;
  }
  Ref<NodeLink> broker = node_->GetBrokerLink();
  // RelayMessage ends in Transmit on the broker link. Without the comparison with this, a broker
  // link whose transport cannot carry a message would wrap it again and again without end.
  if (broker && broker.get() != this) broker->RelayMessage(remote_id_, message);
  // Without a broker the message cannot travel at all and is dropped.
}

// Ask only over a link to a broker: any other node refuses the request in OnIntroductionRequest,
// and the refusal ends the link.
void NodeLink::AskForIntroduction(const NodeId& id) {
  WireMessage m = NewMessage(kIntroductionRequest);
  m.SetNodeId(8, id);
  Transmit(m);
}

// Gives away both the transport end and the memory, whose handles move into the message. The
// receiver takes the offer only from a link whose remote type is broker, and refuses a side or a
// type above 1.
void NodeLink::OfferIntroduction(const NodeId& id, uint8_t side, NodeType remote_type,
                                 uint32_t remote_protocol_version,
                                 Ref<TransportObject> transport_end, SharedRegion memory) {
  WireMessage m = NewMessage(kIntroductionOffer);
  m.SetNodeId(8, id);
  m.Set<uint8_t>(24, side);
  m.Set<uint8_t>(25, static_cast<uint8_t>(remote_type));
  m.Set<uint16_t>(26, 0);
  m.Set<uint32_t>(28, remote_protocol_version);
  m.Set<uint32_t>(32, m.AttachDriverObject(memory.TakeMemory()));
  m.Set<uint32_t>(36, m.AttachDriverObject(transport_end->TakeHandle()));
  Transmit(m);
}

// The callback is stored before the message goes out, so an answer that comes back quickly finds
// it. The answer carries the same id, and TakeReferral uses it to pick the callback.
void NodeLink::ReferClient(Ref<TransportObject> transport_end, uint32_t num_initial_portals,
                           ReferralCallback callback) {
  uint64_t id = 0;
  {
    std::lock_guard guard(lock_);
    for (;;) {
      id = next_referral_id_++;
      // The callback is passed as a copy on purpose: an emplace that fails because the id is taken
      // may already have consumed a moved argument, and the next round still needs it.
      if (referrals_.emplace(id, callback).second) break;
    }
  }
  WireMessage m = NewMessage(kClientReferral);
  m.Set<uint64_t>(8, id);
  m.Set<uint32_t>(16, num_initial_portals);
  m.Set<uint32_t>(20, m.AttachDriverObject(transport_end->TakeHandle()));
  Transmit(m);
}

// Grants carry a size and no request id, so callbacks wait in one queue per size. Two requests for
// 65536 bytes queue two callbacks, and the first grant of 65536 runs the older one. The CHECK
// protects only the cast to 32 bits; the peer's OnMemoryRequest refuses 0 and anything over 64 MiB
// (67108864), which costs the link.
void NodeLink::RequestMemory(uint64_t size, std::function<void(SharedRegion)> callback) {
  CHECK_LT(size, uint64_t{1} << 32) << "memory request too large";
  {
    std::lock_guard guard(lock_);
    memory_requests_[static_cast<uint32_t>(size)].push_back(std::move(callback));
  }
  WireMessage m = NewMessage(kMemoryRequest);
  m.Set<uint32_t>(8, static_cast<uint32_t>(size));
  Transmit(m);
}

// Called on the broker's link with a message meant for another node. The complete message, header
// included, is copied as a byte array because AcceptRelayedMessage rebuilds it from those bytes.
// Driver handles cannot travel as bytes, so they move to the relay request and the original
// message is left without them.
void NodeLink::RelayMessage(const NodeId& destination, WireMessage& message) {
  WireMessage relay = NewMessage(kRelayRequest);
  relay.SetNodeId(8, destination);
  const uint32_t array = relay.AllocateArray(1, message.size());
  std::memcpy(relay.ArrayData(array), message.data(), message.size());
  relay.Set<uint32_t>(24, array);
  std::vector<DriverHandle> objects = std::move(message.driver_objects());
  message.driver_objects().clear();
  relay.Set<uint64_t>(32, relay.AttachDriverObjects(std::move(objects)));
  Transmit(relay);
}

// The node id and route number name a route on the receiver's link to that other node, not on this
// one. OnRoute31 reads a as the peer count and b as the number of the new route, which is then set
// up on the link that carried the message.
void NodeLink::SendRouteMessage31(const NodeId& id, uint64_t route_link_number, uint64_t a,
                                  uint64_t b, const FragmentDescriptor& fragment) {
  WireMessage m = NewMessage(kRouteMessage31);
  m.SetNodeId(8, id);
  m.Set<uint64_t>(24, route_link_number);
  m.Set<uint64_t>(32, a);
  m.Set<uint64_t>(40, b);
  WriteFragment(m, 48, fragment);
  Transmit(m);
}

// The receiver refuses the buffer, and with it the link, unless block_size is a power of two of at
// least 8 and the region holds 2 to 32767 blocks. A region of 65536 bytes with blocks of 64 gives
// 1024 and passes. When the transport cannot carry the region, the message goes through the
// broker, and AcceptRelayedMessage lets this id in.
void NodeLink::SendAddBlockBuffer(uint64_t buffer_id, uint32_t block_size, SharedRegion region) {
  WireMessage m = NewMessage(kAddBlockBuffer);
  m.Set<uint64_t>(8, buffer_id);
  m.Set<uint32_t>(16, block_size);
  m.Set<uint32_t>(20, m.AttachDriverObject(region.TakeMemory()));
  Transmit(m);
}

void NodeLink::SendIntroductionRejected(const NodeId& id) {
  WireMessage m = NewMessage(kIntroductionRejected);
  m.SetNodeId(8, id);
  Transmit(m);
}

// Both ends must be brokers, or the receiver refuses it. The requester comes first at 8 and the
// target at 24; swapping them would ask for the introduction the wrong way round.
void NodeLink::SendBrokerIntroductionRequest(const NodeId& requester, const NodeId& target) {
  WireMessage m = NewMessage(kBrokerIntroductionRequest);
  m.SetNodeId(8, requester);
  m.SetNodeId(24, target);
  Transmit(m);
}

// Returns null when the link is deactivated or the number is taken, and the existing route then
// stays as it was. Callers must check for null, because the router is not reachable through this
// link in that case.
Ref<NodeRouteLink> NodeLink::AddRemoteRouterLink(uint64_t route_link_number,
                                                 LinkStateRef link_state, RouteLinkType type,
                                                 uint8_t side, Ref<Router> router) {
  auto link = MakeRef<NodeRouteLink>(Ref<NodeLink>(this), route_link_number, side, type,
                                     std::move(link_state));
  std::lock_guard guard(lock_);
  if (state_ == kDeactivated) return nullptr;
  if (!route_links_.emplace(route_link_number, RouteEntry{link, std::move(router)}).second) {
    return nullptr;
  }
  return link;
}

// Does nothing for an unknown number. The router is not told about the removal;
// OnRouteDisconnected makes that call itself.
void NodeLink::RemoveRemoteRouterLink(uint64_t route_link_number) {
  RouteEntry entry;  // released after the lock: dropping it may destroy its router
  std::lock_guard guard(lock_);
  auto it = route_links_.find(route_link_number);
  if (it == route_links_.end()) return;
  entry = std::move(it->second);
  route_links_.erase(it);
}

Ref<Router> NodeLink::GetRouter(uint64_t route_link_number) {
  return LookupRoute(route_link_number).second;
}

// Hands out references taken under the lock, so the link and the router outlive a removal that
// happens right after it. Both are null when there is no such route. The route handlers answer
// that case with true, since a message can cross with the removal of its route and must not cost
// the whole link.
std::pair<Ref<NodeRouteLink>, Ref<Router>> NodeLink::LookupRoute(uint64_t route_link_number) {
  std::lock_guard guard(lock_);
  auto it = route_links_.find(route_link_number);
  if (it == route_links_.end()) return {};
  return {it->second.link, it->second.router};
}

size_t NodeLink::num_routes_for_testing() {
  std::lock_guard guard(lock_);
  return route_links_.size();
}

// Sends in a fixed order: sub-parcels for portal sets, then driver objects that must go apart,
// then the parcel itself, and last the completion of the portal moves. False means the parcel was
// refused; true means it was handed to Transmit, not that it arrived.
bool NodeLink::TransmitParcel(NodeRouteLink& route_link, std::unique_ptr<Parcel> parcel) {
  // Portals, boxes of driver objects and boxes of portal sets can cross a node link: refuse
  // anything else before anything is taken out of the parcel.
  size_t num_portals = 0;
  size_t num_sets = 0;
  for (const Ref<ApiObject>& object : parcel->objects) {
    if (!object) return false;
    if (object->kind() == ApiObject::kPortal) {
      ++num_portals;
      continue;
    }
    if (object->kind() != ApiObject::kBox) return false;
    auto* box = static_cast<ObjectBox*>(object.get());
    // A portal-set box that has lost its set does not match here and falls to the check below,
    // which refuses the parcel.
    if (box->contents_type() == ObjectBox::kPortalSet && box->portal_set()) {
      ++num_sets;
      continue;
    }
    if (box->contents_type() != ObjectBox::kDriverObject) return false;
  }
  if (parcel->objects.size() > kMaxParcelObjects) return false;
  // A sub-parcel does not split again.
  if (parcel->subparcel_index != 0 && num_sets != 0) return false;

  // Every portal set travels as a sub-parcel of its own, sent before the main parcel (which is
  // sub-parcel 0).
  uint32_t num_subparcels = parcel->subparcel_index != 0 ? parcel->num_subparcels : 1;
  // For objects [portal, set A, set B] this makes num_subparcels 3: the portals of A travel as
  // sub-parcel 1, those of B as 2, and the main parcel stays 0. All three share one sequence
  // number, by which the receiver collects them, and it matches sets to boxes by order.
  // Sub-parcels are made in object order for that reason.
  if (num_sets != 0) {
    std::vector<std::unique_ptr<Parcel>> subparcels;
    for (const Ref<ApiObject>& object : parcel->objects) {
      if (object->kind() != ApiObject::kBox) continue;
      auto* box = static_cast<ObjectBox*>(object.get());
      if (box->contents_type() != ObjectBox::kPortalSet) continue;
      auto sub = std::make_unique<Parcel>();
      for (const Ref<Router>& portal : box->portal_set()->portals) sub->objects.emplace_back(portal);
      subparcels.push_back(std::move(sub));
    }
    CHECK_LT(subparcels.size(), size_t{0xfffffffe});
    num_subparcels = static_cast<uint32_t>(subparcels.size() + 1);
    for (size_t i = 0; i < subparcels.size(); ++i) {
      subparcels[i]->sequence_number = parcel->sequence_number;
      subparcels[i]->num_subparcels = num_subparcels;
      subparcels[i]->subparcel_index = static_cast<uint32_t>(i + 1);
      if (!TransmitParcel(route_link, std::move(subparcels[i]))) return false;
    }
    // The portals moved with the sub-parcels; the boxes here only hold their places.
    for (const Ref<ApiObject>& object : parcel->objects) {
      if (object->kind() != ApiObject::kBox) continue;
      auto* box = static_cast<ObjectBox*>(object.get());
      if (box->contents_type() == ObjectBox::kPortalSet) box->SetPortalSet(nullptr);
    }
  }

  // Room for the arrays appended below, so the message is allocated once.
  size_t capacity = 8 + parcel->data.size() + 8;
  // With 100 data bytes and 3 objects, one of them a portal, the data part is 8 + 100 + 8 = 116
  // bytes and this adds 16 + 12 + 8 = 36 plus one RouteDescriptor.
  if (!parcel->objects.empty()) {
    capacity += 16 + 4 * parcel->objects.size() + 8 + sizeof(RouteDescriptor) * num_portals;
  }
  WireMessage m = NewMessage(kParcelTransfer, capacity);
  m.Set<uint64_t>(8, route_link.route_link_number());
  m.Set<uint64_t>(16, parcel->sequence_number);
  m.Set<uint32_t>(60, 0);
  bool relay = false;
  std::vector<DriverHandle> driver_objects;
  // This loop must finish before the codes are written below: a single driver object that cannot
  // cross this transport sends every driver object of the parcel the other way, and the code for
  // their boxes depends on that. The emptied boxes stay in the list to hold their places.
  for (const Ref<ApiObject>& object : parcel->objects) {
    if (object->kind() != ApiObject::kBox) continue;
    auto* box = static_cast<ObjectBox*>(object.get());
    if (box->contents_type() != ObjectBox::kDriverObject) continue;
    if (!box->driver_object().CanTransmitOver(transport_->driver_handle())) relay = true;
    driver_objects.push_back(box->TakeDriverObject());
  }
  m.Set<uint32_t>(24, parcel->subparcel_index);
  m.Set<uint32_t>(28, num_subparcels);

  m.Set<uint32_t>(48, m.AppendByteArray(parcel->data.data(), parcel->data.size()));

  // Keeps the moved routers, with the inward links DescribeMove handed back, until the parcel has
  // been sent.
  std::vector<std::pair<Ref<Router>, Ref<RouterLink>>> moved;
  if (!parcel->objects.empty()) {
    const uint32_t codes = m.AllocateArray(4, parcel->objects.size());
    const uint32_t routes = num_portals ? m.AllocateArray(sizeof(RouteDescriptor), num_portals) : 0;
    size_t portal_index = 0;
    for (size_t i = 0; i < parcel->objects.size(); ++i) {
      const Ref<ApiObject>& object = parcel->objects[i];
      uint32_t code;
      if (object->kind() == ApiObject::kPortal) {
        code = kObjectPortal;
        RouteDescriptor descriptor{};
        std::memset(descriptor.bytes + 16, 0xff, 8);
        Ref<Router> router(static_cast<Router*>(object.get()));
        Ref<RouterLink> inward;
        // The descriptor is all the receiver gets to rebuild the router. OnParcelTransfer reads
        // the number of the new route from its bytes 8 to 15.
        router->DescribeMove(kApiContext, this, &descriptor, false, &inward);
        std::memcpy(m.ArrayData(routes) + sizeof(RouteDescriptor) * portal_index++,
                    descriptor.bytes, sizeof(RouteDescriptor));
        moved.emplace_back(std::move(router), std::move(inward));
      } else if (static_cast<ObjectBox*>(object.get())->contents_type() ==
                 ObjectBox::kPortalSet) {
        code = kObjectSubparcel;
      } else {
        code = relay ? kObjectBoxedRelayed : kObjectBoxedAttached;
      }
      std::memcpy(m.ArrayData(codes) + 4 * i, &code, 4);
    }
    m.Set<uint32_t>(52, codes);
    m.Set<uint32_t>(56, routes);
  }
  // The two messages may arrive in either order, so both carry the route number and the sequence
  // number, and the receiver holds the first until the second comes. Sub-parcels built above
  // contain portals only, so they have no second half that could clash under the same key.
  if (relay) {
    WireMessage objects = NewMessage(kParcelDriverObjects);
    objects.Set<uint64_t>(8, route_link.route_link_number());
    objects.Set<uint64_t>(16, parcel->sequence_number);
    objects.Set<uint64_t>(24, objects.AttachDriverObjects(std::move(driver_objects)));
    Transmit(objects);
  } else if (!driver_objects.empty()) {
    m.Set<uint64_t>(64, m.AttachDriverObjects(std::move(driver_objects)));
  }
  Transmit(m);
  // Only now may parcels follow the moved portals over their new route links.
  for (auto& [router, inward] : moved) router->CompleteMove(kApiContext, std::move(inward));
  return true;
}

// Sets the meaning of every handler's result: false for a message that is malformed or not allowed
// from this peer, true for one that was handled or may be ignored. Returning false for a harmless
// race would cut all routes over the link.
bool NodeLink::OnTransportMessage(WireMessage& message) {
  if (Dispatch(message)) return true;
  // The transport ends the link on a refusal, and with it every route over it.
  LogRefusal(message.id());
  return false;
}

void NodeLink::LogRefusal(uint8_t message_id) {
  // Worth a line: an honest peer must never cause one.
  LOG(ERROR) << "node " << NodeIdToText(remote_id_) << " sent a message of id " << int{message_id}
             << " that is malformed or not allowed from it: the link to it is dropped";
}

// For work that continues after its handler has returned true, such as a parcel waiting for a
// buffer. The transport no longer sees a result then, so the link has to close itself.
void NodeLink::DropForLateRefusal(uint8_t message_id) {
  {
    std::lock_guard guard(lock_);
    if (state_ != kActive) return;  // ended meanwhile: nothing to refuse
  }
  LogRefusal(message_id);
  Deactivate(kNodeLinkContext);
}

// May come after this side has closed the link already; Deactivate then returns at once.
void NodeLink::OnTransportError() { Deactivate(kNodeLinkContext); }

// An unknown id is skipped and the link lives on, while a known id that has no case below is
// refused.
bool NodeLink::Dispatch(WireMessage& message) {
  const uint32_t required = ParamsSizeOf(message.id());
  if (required == 0) return true;  // an id this system does not know: ignored
  // Lets the handlers read their fixed offsets without further checks. A kRouteClosed of 20 bytes
  // is refused because 24 are needed; one of 32 passes and its extra bytes are not read.
  if (message.params_size() < required) return false;
  switch (message.id()) {
    case kIntroductionRequest: return OnIntroductionRequest(message);
    case kIntroductionOffer: return OnIntroductionOffer(message);
    case kBrokerIntroductionRequest: return OnBrokerIntroductionRequest(message);
    case kIntroductionRejected: return OnIntroductionRejected(message);
    case kClientReferral: return OnClientReferral(message);
    case kReferralAccepted: return OnReferralAccepted(message);
    case kReferralDeclined: return OnReferralDeclined(message);
    case kAddBlockBuffer: return OnAddBlockBuffer(message);
    case kParcelTransfer: return OnParcelTransfer(message);
    case kParcelDriverObjects: return OnParcelDriverObjects(message);
    case kRouteClosed: return OnRouteClosed(message);
    case kRouteMessage23: return OnRoute23(message);
    case kRouteDisconnected: return OnRouteDisconnected(message);
    case kRouteMessage30: return OnRoute30(message);
    case kRouteMessage31: return OnRoute31(message);
    case kRouteMessage32: return OnRoute32(message);
    case kRouteMessage33: return OnRoute33(message);
    case kRouteMessage34: return OnRoute34(message);
    case kRouteMessage35: return OnRoute35(message);
    case kRouteMessage36: return true;  // nothing to do for it here
    case kMemoryRequest: return OnMemoryRequest(message);
    case kMemoryGrant: return OnMemoryGrant(message);
    case kRelayRequest: return OnRelayRequest(message);
    case kRelayedDelivery: return OnRelayedDelivery(message);
    default:
      // Greetings belong to the handshake; on an established link they are not acceptable.
      return false;
  }
}

bool NodeLink::OnIntroductionRequest(WireMessage& m) {
  if (node_->type() != NodeType::kBroker) return false;
  return node_->HandleIntroductionRequest(Ref<NodeLink>(this), m.GetNodeId(8));
}

// Taken only from a broker, and checked in full before the node hears of it: side and type must be
// 0 or 1, the latter because it is cast to NodeType, and both handles must be usable. The offsets
// mirror OfferIntroduction, with the memory at 32 and the transport at 36.
bool NodeLink::OnIntroductionOffer(WireMessage& m) {
  if (remote_type_ != NodeType::kBroker) return false;
  const uint8_t side = m.Get<uint8_t>(24);
  const uint8_t type = m.Get<uint8_t>(25);
  if (side > 1 || type > 1) return false;
  DriverHandle memory_handle;
  DriverHandle transport_handle;
  if (!m.TakeReceivedDriverObject(m.Get<uint32_t>(32), &memory_handle) ||
      !m.TakeReceivedDriverObject(m.Get<uint32_t>(36), &transport_handle)) {
    return false;
  }
  SharedRegion region = SharedRegion::FromHandle(std::move(memory_handle));
  RegionMapping mapping = region.Map();
  if (!mapping.is_valid()) return false;
  Ref<LinkMemory> memory = LinkMemory::Create(Ref<Node>(node_), std::move(mapping));
  if (!memory || !transport_handle.is_valid()) return false;
  node_->TakeIntroduction(Ref<NodeLink>(this), m.GetNodeId(8), side, static_cast<NodeType>(type),
                          m.Get<uint32_t>(28), TransportObject::Create(std::move(transport_handle)),
                          std::move(memory));
  return true;
}

bool NodeLink::OnBrokerIntroductionRequest(WireMessage& m) {
  if (node_->type() != NodeType::kBroker || remote_type_ != NodeType::kBroker) return false;
  node_->HandleIntroductionRequestFromBroker(Ref<NodeLink>(this), m.GetNodeId(8), m.GetNodeId(24));
  return true;
}

bool NodeLink::OnIntroductionRejected(WireMessage& m) {
  if (remote_type_ != NodeType::kBroker) return false;
  node_->IntroductionFailed(this, m.GetNodeId(8));
  return true;
}

// Tells two failures apart. A bad object index is a malformed message and is refused; an object
// that arrived without a valid handle is answered with kReferralDeclined, and the link stays. The
// answer repeats the referral id so that the other side can find its callback.
bool NodeLink::OnClientReferral(WireMessage& m) {
  if (node_->type() != NodeType::kBroker) return false;
  DriverHandle transport;
  if (!m.TakeReceivedDriverObject(m.Get<uint32_t>(20), &transport)) return false;
  if (!transport.is_valid()) {
    WireMessage answer = NewMessage(kReferralDeclined);
    answer.Set<uint64_t>(8, m.Get<uint64_t>(8));
    Transmit(answer);
    return true;
  }
  ConnectAttempt::AcceptReferral(Ref<Node>(node_), Ref<NodeLink>(this), m.Get<uint64_t>(8),
                                 m.Get<uint32_t>(16),
                                 TransportObject::Create(std::move(transport)));
  return true;
}

// Removes the callback while holding the lock, so it can run once at most: a second answer with
// the same id gets null, and its handler refuses the message. The caller runs it with the lock
// free.
NodeLink::ReferralCallback NodeLink::TakeReferral(uint64_t id) {
  std::lock_guard guard(lock_);
  auto it = referrals_.find(id);
  if (it == referrals_.end()) return nullptr;
  ReferralCallback callback = std::move(it->second);
  referrals_.erase(it);
  return callback;
}

// An id nobody is waiting for is refused. Once the callback has been taken it must run, so later
// failures are reported through it instead of through the result.
bool NodeLink::OnReferralAccepted(WireMessage& m) {
  if (remote_type_ != NodeType::kBroker) return false;
  ReferralCallback callback = TakeReferral(m.Get<uint64_t>(8));
  if (!callback) return false;
  DriverHandle transport_handle;
  DriverHandle memory_handle;
  Ref<NodeLink> link;
  if (m.TakeReceivedDriverObject(m.Get<uint32_t>(40), &transport_handle) &&
      m.TakeReceivedDriverObject(m.Get<uint32_t>(44), &memory_handle) &&
      transport_handle.is_valid()) {
    RegionMapping mapping = SharedRegion::FromHandle(std::move(memory_handle)).Map();
    Ref<LinkMemory> memory =
        mapping.is_valid() ? LinkMemory::Create(Ref<Node>(node_), std::move(mapping)) : nullptr;
    if (memory) {
      link = CreateInactive(Ref<Node>(node_), 0, local_id_, m.GetNodeId(24), NodeType::kNormal, 0,
                            TransportObject::Create(std::move(transport_handle)),
                            std::move(memory));
    }
  }
  // Bad handles or memory that cannot be mapped fail this referral alone; the link to the broker
  // continues.
  if (!link) {
    callback(nullptr, 0);
    return true;
  }
  // The callback gets the link before it is activated, so it can attach its routes before the
  // first message for them is delivered.
  callback(link, m.Get<uint32_t>(20));
  link->Activate();
  return true;
}

bool NodeLink::OnReferralDeclined(WireMessage& m) {
  if (remote_type_ != NodeType::kBroker) return false;
  ReferralCallback callback = TakeReferral(m.Get<uint64_t>(8));
  if (!callback) return false;
  callback(nullptr, 0);
  return true;
}

// The size comes from the peer, hence the limit before anything is allocated. The grant repeats
// it, since the requester finds its waiting callback by size.
bool NodeLink::OnMemoryRequest(WireMessage& m) {
  const uint32_t size = m.Get<uint32_t>(8);
  if (size == 0 || size > kMaxRequestedMemory) return false;
  Ref<NodeLink> self(this);
  // The callback holds a reference to this link, so the link is still there if the memory is
  // provided later.
  node_->AllocateSharedMemory(size, [self, size](SharedRegion region) {
    WireMessage grant = NewMessage(kMemoryGrant);
    grant.Set<uint32_t>(8, size);
    grant.Set<uint32_t>(12, grant.AttachDriverObject(region.TakeMemory()));
    self->Transmit(grant);
  });
  return true;
}

// A grant that nobody asked for is refused. A queue is erased as soon as it is empty and
// RequestMemory fills it under the same lock, so one that is found has a front element. The
// callback runs outside the lock and may therefore request memory again.
bool NodeLink::OnMemoryGrant(WireMessage& m) {
  DriverHandle handle;
  if (!m.TakeReceivedDriverObject(m.Get<uint32_t>(12), &handle)) return false;
  std::function<void(SharedRegion)> callback;
  {
    std::lock_guard guard(lock_);
    auto it = memory_requests_.find(m.Get<uint32_t>(8));
    if (it == memory_requests_.end()) return false;
    callback = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) memory_requests_.erase(it);
  }
  callback(SharedRegion::FromHandle(std::move(handle)));
  return true;
}

bool NodeLink::OnAddBlockBuffer(WireMessage& m) {
  const uint64_t buffer_id = m.Get<uint64_t>(8);
  const uint32_t block_size = m.Get<uint32_t>(16);
  DriverHandle handle;
  if (!m.TakeReceivedDriverObject(m.Get<uint32_t>(20), &handle) || !handle.is_valid()) {
    return false;
  }
  // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32 and is
  // refused. Zero would pass that test, so the lower limit catches it, and this must come before
  // the division below.
  if (block_size < 8 || (block_size & (block_size - 1)) != 0) return false;
  SharedRegion region = SharedRegion::FromHandle(std::move(handle));
  const uint64_t blocks = region.size() / block_size;
  if (blocks < 2 || blocks >= 32768) return false;
  RegionMapping mapping = region.Map();
  if (!mapping.is_valid() || !memory_) return false;
  return memory_->AddBlockBuffer(buffer_id, block_size, std::move(mapping));
}

// The sender is given as the id of this link's peer, not as something read from the message, so a
// node cannot relay in the name of another.
bool NodeLink::OnRelayRequest(WireMessage& m) {
  if (node_->type() != NodeType::kBroker) return false;
  return node_->RelayToDestination(remote_id_, m);
}

bool NodeLink::OnRelayedDelivery(WireMessage& m) {
  if (remote_type_ != NodeType::kBroker) return false;
  return node_->AcceptRelayedDelivery(m);
}

// Unpacks what RelayMessage packed: the original bytes as an array at 24 and its handles at 32. It
// bypasses Dispatch, so it repeats the check of the parameter size before calling a handler.
bool NodeLink::AcceptRelayedMessage(WireMessage& m) {
  auto inner = m.GetArray(m.Get<uint32_t>(24), 1);
  // The header must be complete before the id is read from its third byte.
  if (!inner || inner->count < WireMessage::kHeaderSize) return false;
  const uint8_t id = inner->data[2];
  // These two ids are the ones taken by relay. Others are dropped without a refusal, and the
  // handles are not taken out for them.
  if (id != kParcelDriverObjects && id != kAddBlockBuffer) return true;
  std::vector<DriverHandle> objects;
  if (!m.TakeReceivedDriverObjects(m.Get<uint64_t>(32), &objects)) return false;
  WireMessage rebuilt;
  if (!rebuilt.AdoptReceived(inner->data, inner->count, objects)) return false;
  if (rebuilt.params_size() < ParamsSizeOf(id)) return false;
  return id == kParcelDriverObjects ? OnParcelDriverObjects(rebuilt) : OnAddBlockBuffer(rebuilt);
}

// Rebuilds a parcel in three steps: one object per code, then the data from the message or a
// shared fragment, then ContinueParcel. Routes are registered while the codes are read, so a
// refusal halfway leaves some in the table; ending the link clears them.
bool NodeLink::OnParcelTransfer(WireMessage& m) {
  auto parcel = std::make_unique<Parcel>();
  const uint64_t number = m.Get<uint64_t>(8);
  parcel->sequence_number = m.Get<uint64_t>(16);
  parcel->subparcel_index = m.Get<uint32_t>(24);
  parcel->num_subparcels = m.Get<uint32_t>(28);
  // At most one sub-parcel for each permitted object, plus the main parcel.
  if (parcel->num_subparcels > kMaxParcelObjects + 1) return false;

  auto codes = m.GetArray(m.Get<uint32_t>(52), 4);
  if (!codes || codes->count > kMaxParcelObjects) return false;
  std::vector<DriverHandle> attached;
  if (!m.TakeReceivedDriverObjects(m.Get<uint64_t>(64), &attached)) return false;
  size_t next_attached = 0;
  size_t num_relayed = 0;
  auto routes = m.GetArray(m.Get<uint32_t>(56), sizeof(RouteDescriptor));
  size_t next_route = 0;
  // Handles and route descriptors are used up in the order of the codes. For [attached, portal,
  // attached], two handles and one descriptor must have come: running out is refused inside the
  // loop, and leftovers are refused after it.
  for (size_t i = 0; i < codes->count; ++i) {
    uint32_t code;
    std::memcpy(&code, codes->data + 4 * i, 4);
    switch (code) {
      case kObjectBoxedAttached:
        if (next_attached == attached.size()) return false;
        parcel->objects.push_back(ObjectBox::Create(std::move(attached[next_attached++])));
        break;
      case kObjectBoxedRelayed:
        // The empty reference marks a place that MergeObjects fills when the relayed objects are
        // there.
        parcel->objects.emplace_back();
        ++num_relayed;
        break;
      case kObjectSubparcel:
        // Filled from a sub-parcel when the parcel is complete.
        parcel->objects.push_back(ObjectBox::CreatePortalSet(nullptr));
        break;
      case kObjectPortal: {
        if (!routes || next_route >= routes->count) return false;
        RouteDescriptor descriptor;
        std::memcpy(descriptor.bytes, routes->data + sizeof(RouteDescriptor) * next_route++,
                    sizeof(RouteDescriptor));
        uint64_t route_number;
        std::memcpy(&route_number, descriptor.bytes + 8, 8);
        Ref<Router> router = Router::CreateFromDescriptor(descriptor);
        if (!router) return false;
        // Null here means that the number from the peer is already in use or the link has ended; a
        // descriptor cannot take over an existing route.
        Ref<NodeRouteLink> outward = AddRemoteRouterLink(route_number, LinkStateRef{},
                                                         RouteLinkType::kOutward, 1, router);
        if (!outward) return false;
        router->SetOutwardLink(kNodeLinkContext, std::move(outward));
        parcel->objects.push_back(std::move(router));
        break;
      }
      default:
        return false;
    }
  }
  if (next_attached != attached.size()) return false;
  if (routes && next_route != routes->count) return false;
  // Objects that travel as sub-parcels need a parcel split into sub-parcels, one each.
  size_t num_subparcel_objects = 0;
  for (size_t i = 0; i < codes->count; ++i) {
    uint32_t code;
    std::memcpy(&code, codes->data + 4 * i, 4);
    if (code == kObjectSubparcel) ++num_subparcel_objects;
  }
  // AcceptParcel collects sub-parcels only when the count is 2 or more. With a smaller count the
  // box would reach the router without its portal set.
  if (num_subparcel_objects > 0 && parcel->num_subparcels < 2) return false;

  const FragmentDescriptor fragment = ReadFragment(m, 32);
  if (fragment.is_null()) {
    auto data = m.GetArray(m.Get<uint32_t>(48), 1);
    if (!data) return false;
    parcel->data.assign(data->data, data->data + data->count);
    return ContinueParcel(number, std::move(parcel), num_relayed);
  }
  if (!memory_) return false;
  if (memory_->IsBufferMapped(fragment.buffer_id)) {
    const uint8_t* bytes = memory_->ResolveFragment(fragment);
    if (!bytes) return false;
    // The bytes are copied out before the block is freed, since a freed block can be reused for
    // other data.
    parcel->data.assign(bytes, bytes + fragment.size);
    memory_->pool().FreeBlock(fragment.buffer_id, fragment.offset);
    return ContinueParcel(number, std::move(parcel), num_relayed);
  }
  // The buffer has not arrived yet: continue once it has.
  Ref<NodeLink> self(this);
  // The shared pointer keeps the lambda copyable, which a captured unique_ptr would not. The
  // parcel is moved out when the lambda runs, so it is good for one run.
  auto shared = std::make_shared<std::unique_ptr<Parcel>>(std::move(parcel));
  memory_->WaitForBuffer(fragment.buffer_id, [self, shared, fragment, number, num_relayed] {
    std::unique_ptr<Parcel> parcel = std::move(*shared);
    const uint8_t* bytes = self->memory_->ResolveFragment(fragment);
    if (!bytes) {
      self->DropForLateRefusal(kParcelTransfer);
      return;
    }
    parcel->data.assign(bytes, bytes + fragment.size);
    self->memory_->pool().FreeBlock(fragment.buffer_id, fragment.offset);
    if (!self->ContinueParcel(number, std::move(parcel), num_relayed)) {
      self->DropForLateRefusal(kParcelTransfer);
    }
  });
  return true;
}

// Both paths out of OnParcelTransfer, immediate and delayed, meet here once the data is in place.
bool NodeLink::ContinueParcel(uint64_t number, std::unique_ptr<Parcel> parcel,
                              size_t num_relayed) {
  if (num_relayed > 0) return JoinWithRelayedObjects(number, std::move(parcel));
  return AcceptParcel(number, std::move(parcel));
}

// Uses a Parcel merely as a carrier for the boxes and the sequence number that JoinWithParcel
// needs; it does not reach a router itself.
bool NodeLink::OnParcelDriverObjects(WireMessage& m) {
  std::vector<DriverHandle> handles;
  if (!m.TakeReceivedDriverObjects(m.Get<uint64_t>(24), &handles)) return false;
  if (handles.size() > kMaxParcelObjects) return false;
  auto objects = std::make_unique<Parcel>();
  objects->sequence_number = m.Get<uint64_t>(16);
  for (DriverHandle& handle : handles) objects->objects.push_back(ObjectBox::Create(std::move(handle)));
  return JoinWithParcel(m.Get<uint64_t>(8), std::move(objects));
}

// Together with JoinWithParcel this pairs two messages that may come in either order. If the
// parcel with sequence number 9 on route 5 comes first, it is stored under {5, 9} with is_objects
// false; the objects then find it, take it out and merge. Finding a half of one's own kind means a
// duplicate, which is refused.
bool NodeLink::JoinWithRelayedObjects(uint64_t number, std::unique_ptr<Parcel> parcel) {
  std::unique_ptr<Parcel> objects;
  {
    std::lock_guard guard(lock_);
    const ParcelKey key{number, parcel->sequence_number};
    auto it = parcels_awaiting_objects_.find(key);
    if (it == parcels_awaiting_objects_.end()) {
      parcels_awaiting_objects_.emplace(key, AwaitingHalf{std::move(parcel), false});
      return true;
    }
    if (!it->second.is_objects) return false;  // a second parcel with this number
    objects = std::move(it->second.parcel);
    parcels_awaiting_objects_.erase(it);
  }
  // Outside the lock, because AcceptParcel takes it again.
  return MergeObjects(number, std::move(parcel), std::move(objects));
}

bool NodeLink::JoinWithParcel(uint64_t number, std::unique_ptr<Parcel> objects) {
  std::unique_ptr<Parcel> parcel;
  {
    std::lock_guard guard(lock_);
    const ParcelKey key{number, objects->sequence_number};
    auto it = parcels_awaiting_objects_.find(key);
    if (it == parcels_awaiting_objects_.end()) {
      parcels_awaiting_objects_.emplace(key, AwaitingHalf{std::move(objects), true});
      return true;
    }
    if (it->second.is_objects) return false;  // objects for this parcel came twice
    parcel = std::move(it->second.parcel);
    parcels_awaiting_objects_.erase(it);
  }
  return MergeObjects(number, std::move(parcel), std::move(objects));
}

// Fills the empty places in order, and the counts must match exactly. For [portal, empty, empty],
// two objects go to places 1 and 2; one object runs out at the second gap, and three pass the
// first check but leave one over, so both are refused.
bool NodeLink::MergeObjects(uint64_t number, std::unique_ptr<Parcel> parcel,
                            std::unique_ptr<Parcel> objects) {
  if (objects->objects.size() > parcel->objects.size()) return false;
  size_t next = 0;
  for (Ref<ApiObject>& entry : parcel->objects) {
    if (entry) continue;
    if (next == objects->objects.size()) return false;
    entry = std::move(objects->objects[next++]);
  }
  if (next != objects->objects.size()) return false;
  return AcceptParcel(number, std::move(parcel));
}

// The last step before a router. A parcel of a split set waits in partial_parcels_ until its whole
// group is there, and the call that brings the last piece delivers the lot.
bool NodeLink::AcceptParcel(uint64_t number, std::unique_ptr<Parcel> parcel) {
  auto [route_link, router] = LookupRoute(number);
  if (!router) return true;  // the route is gone: the parcel is dropped
  if (parcel->num_subparcels >= 2) {
    std::vector<std::unique_ptr<Parcel>> spares;
    {
      std::lock_guard guard(lock_);
      const ParcelKey key{number, parcel->sequence_number};
      auto [it, inserted] = partial_parcels_.try_emplace(key);
      PartialParcel& partial = it->second;
      // The first piece to arrive, whichever index it has, fixes how many are expected.
      if (inserted) partial.num_subparcels = parcel->num_subparcels;
      const uint32_t index = parcel->subparcel_index;
      if (index >= partial.num_subparcels || partial.slots.contains(index)) {
        // Without this, a refused first piece would leave an empty group behind.
        if (inserted) partial_parcels_.erase(it);
        return false;
      }
      partial.slots.emplace(index, std::move(parcel));
      // Indexes are below the count and not repeated, so reaching the count means that 0 to count
      // - 1 are all present.
      if (partial.slots.size() < partial.num_subparcels) return true;
      // Moved out before the erase, because partial refers to the entry that the erase destroys.
      PartialParcel complete = std::move(partial);
      partial_parcels_.erase(it);
      parcel = std::move(complete.slots.begin()->second);  // slot 0
      for (auto s = std::next(complete.slots.begin()); s != complete.slots.end(); ++s) {
        spares.push_back(std::move(s->second));
      }
    }
    // The pieces after slot 0 go to the empty portal-set boxes in order: with three pieces,
    // sub-parcel 1 fills the first such box and sub-parcel 2 the second. More boxes than pieces,
    // or more pieces than boxes, is refused.
    size_t next = 0;
    for (Ref<ApiObject>& object : parcel->objects) {
      if (!object || object->kind() != ApiObject::kBox) continue;
      auto* box = static_cast<ObjectBox*>(object.get());
      if (box->contents_type() != ObjectBox::kPortalSet || box->portal_set()) continue;
      if (next == spares.size()) return false;
      auto set = std::make_unique<PortalSet>();
      for (Ref<ApiObject>& portal : spares[next]->objects) {
        if (!portal || portal->kind() != ApiObject::kPortal) return false;
        set->portals.push_back(Ref<Router>(static_cast<Router*>(portal.get())));
        portal.reset();  // the box holds it now, not the spare parcel
      }
      ++next;
      box->SetPortalSet(std::move(set));
    }
    if (next != spares.size()) return false;
  }
  parcel->source_link = Ref<NodeLink>(this);
  // The direction depends on the link the parcel came over. From an outward link it is inbound for
  // this router; from an inward link it is on its way out and the router passes it on.
  if (!FacesInward(route_link->GetType())) {
    return router->AcceptInboundParcel(kNodeLinkContext, std::move(parcel));
  }
  return router->TakeParcelForOutbound(kNodeLinkContext, std::move(parcel));
}

// The type of the link goes along so the router can tell from which side the closure came.
bool NodeLink::OnRouteClosed(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  return router->AcceptRouteClosure(kNodeLinkContext, link->GetType(), m.Get<uint64_t>(16));
}

bool NodeLink::OnRouteDisconnected(WireMessage& m) {
  const uint64_t number = m.Get<uint64_t>(8);
  auto [link, router] = LookupRoute(number);
  if (!router) return true;
  // Kept while the router waits for a direct link the cut may have overtaken.
  if (router->HoldCutForBypass(kNodeLinkContext, link.get())) return true;
  // The route leaves the table before the router reacts, so a lookup during that call no longer
  // finds it. The local references keep link and router alive meanwhile.
  RemoveRemoteRouterLink(number);
  router->OnLinkDisconnected(kNodeLinkContext, link.get());
  return true;
}

bool NodeLink::OnRoute23(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (router) router->Flush(kNodeLinkContext, 1);
  return true;
}

// The router's verdict becomes the handler's result, so a request it rejects ends the link just as
// a malformed message does.
bool NodeLink::OnRoute30(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  return router->ConnectPastProxy(kNodeLinkContext, link.get(), m.GetNodeId(24),
                                  m.Get<uint64_t>(40));
}

bool NodeLink::OnRoute31(WireMessage& m) {
  // Two links are involved: the router is looked up on the link to the node named in the message,
  // but its new direct link runs over this one, where the message arrived. If the other link or
  // the route is gone, the offer is moot and is ignored.
  Ref<NodeLink> other = node_->GetLink(m.GetNodeId(8));
  if (!other) return true;
  Ref<Router> router = other->GetRouter(m.Get<uint64_t>(24));
  if (!router) return true;
  const FragmentDescriptor fragment = ReadFragment(m, 48);
  if (!fragment.IsValidLinkState() || !memory_) return false;
  const uint64_t new_number = m.Get<uint64_t>(40);
  const uint64_t peer_count = m.Get<uint64_t>(32);
  if (!memory_->IsBufferMapped(fragment.buffer_id)) {
    // A link state in a buffer of a new link that this side has not mapped yet: the offer waits
    // for it, and is then taken or refused as one that came with its buffer in place. A refused
    // offer would leave the offering side sending over a link nobody here reads.
    Ref<NodeLink> self(this);
    // The lambda holds the router itself, not its number, so the offer still reaches it if the old
    // route is removed during the wait.
    memory_->WaitForBuffer(fragment.buffer_id, [self, router, fragment, new_number, peer_count] {
      LinkStateRef state = self->memory_ ? self->memory_->GetLinkState(fragment) : LinkStateRef();
      if (state.is_null() || !router->AcceptDirectLink(kNodeLinkContext, self.get(), new_number,
                                                       std::move(state), peer_count)) {
        self->DropForLateRefusal(kRouteMessage31);
      }
    });
    return true;
  }
  LinkStateRef state = memory_->GetLinkState(fragment);
  if (state.is_null()) return false;
  return router->AcceptDirectLink(kNodeLinkContext, this, new_number, std::move(state), peer_count);
}

bool NodeLink::OnRoute32(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  return router->EndProxying(kNodeLinkContext, m.Get<uint64_t>(16), m.Get<uint64_t>(24));
}

bool NodeLink::OnRoute33(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  return router->AcceptPeerSendLimit(kNodeLinkContext, m.Get<uint64_t>(16));
}

// Like OnRoute31, but the router is found on this same link, and the link state has to resolve at
// once: a null state is refused. The new number is at 16, the fragment at 24 and the count at 40.
bool NodeLink::OnRoute34(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  const FragmentDescriptor fragment = ReadFragment(m, 24);
  if (!fragment.IsValidLinkState() || !memory_) return false;
  LinkStateRef state = memory_->GetLinkState(fragment);
  if (state.is_null()) return false;
  return router->AcceptDirectLink(kNodeLinkContext, this, m.Get<uint64_t>(16), std::move(state),
                                  m.Get<uint64_t>(40));
}

bool NodeLink::OnRoute35(WireMessage& m) {
  auto [link, router] = LookupRoute(m.Get<uint64_t>(8));
  if (!router) return true;
  return router->EndLocalProxying(kNodeLinkContext, m.Get<uint64_t>(16));
}

}  // namespace ipc::routing
