// One node's end of a connection to one other node.
#ifndef BRONTILE_IPC_CORE_ROUTING_NODE_LINK_H_
#define BRONTILE_IPC_CORE_ROUTING_NODE_LINK_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/parcel.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/router_link.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class LinkMemory;
class Node;
class Router;
class WireMessage;

// Message ids. 0 to 67 as listed are fixed by the protocol; the rest are this system's own.
enum MessageId : uint8_t {
  kBrokerGreeting = 0,
  kClientGreeting = 1,
  kClientReferral = 2,
  kReferralAccepted = 3,
  kReferralDeclined = 4,
  kReferredClientGreeting = 5,
  kReferredClientWelcome = 6,
  kBrokerToBrokerGreeting = 7,
  kIntroductionRequest = 10,
  kIntroductionOffer = 11,
  kBrokerIntroductionRequest = 12,
  kIntroductionRejected = 13,
  kAddBlockBuffer = 14,
  kParcelTransfer = 20,
  kParcelDriverObjects = 21,
  kRouteClosed = 22,
  kRouteMessage23 = 23,
  kRouteDisconnected = 24,
  kRouteMessage30 = 30,
  kRouteMessage31 = 31,
  kRouteMessage32 = 32,
  kRouteMessage33 = 33,
  kRouteMessage34 = 34,
  kRouteMessage35 = 35,
  kRouteMessage36 = 36,
  kMemoryRequest = 64,
  kMemoryGrant = 65,
  kRelayRequest = 66,
  kRelayedDelivery = 67,
};

// Parameter block size of each message id; 0 for ids this system does not know.
uint32_t ParamsSizeOf(uint8_t id);
// A new message of `id` with its parameter block of the listed size, and room for `capacity`
// bytes of arrays after it.
WireMessage NewMessage(uint8_t id, size_t capacity = 0);

// Type codes of the objects of a ParcelTransfer.
enum ParcelObjectCode : uint32_t {
  kObjectPortal = 0,
  kObjectBoxedAttached = 1,
  kObjectBoxedRelayed = 2,
  kObjectSubparcel = 3,
};

// Objects per parcel. More cannot come from this node; a peer's counts above it are refused.
inline constexpr uint32_t kMaxParcelObjects = 4096;
// Bytes per parcel. A parcel travels in one transport frame, whatever its route is when it is
// put, so a bigger one is refused at Put (OutOfRange) before it takes a sequence number: a number
// given to a parcel that then cannot be sent would hold back every later parcel of its route.
// The frame limit of the socket transport (64 MiB) less room for the parcel's own fields and
// objects.
inline constexpr uint64_t kMaxParcelDataBytes = (uint64_t{64} << 20) - (uint64_t{64} << 10);

class NodeLink : public TransportListener {
 public:
  enum State : uint32_t { kInactive = 0, kActive = 1, kDeactivated = 2 };

  static Ref<NodeLink> CreateActive(Ref<Node> node, uint8_t side, const NodeId& local_id,
                                    const NodeId& remote_id, NodeType remote_type,
                                    uint32_t remote_protocol_version,
                                    Ref<TransportObject> transport, Ref<LinkMemory> memory);
  static Ref<NodeLink> CreateInactive(Ref<Node> node, uint8_t side, const NodeId& local_id,
                                      const NodeId& remote_id, NodeType remote_type,
                                      uint32_t remote_protocol_version,
                                      Ref<TransportObject> transport, Ref<LinkMemory> memory);

  void Activate();
  void Deactivate(CallContext context);

  Node* node() const { return node_.get(); }
  uint8_t side() const { return side_; }
  const NodeId& local_id() const { return local_id_; }
  const NodeId& remote_id() const { return remote_id_; }
  NodeType remote_type() const { return remote_type_; }
  uint32_t remote_protocol_version() const { return remote_protocol_version_; }
  TransportObject* transport() const { return transport_.get(); }
  LinkMemory* memory() const { return memory_.get(); }
  State state();

  // Sends `message` over the transport with the next sequence number, or relays it through the
  // broker when the transport cannot carry its driver objects.
  void Transmit(WireMessage& message);

  void AskForIntroduction(const NodeId& id);
  void OfferIntroduction(const NodeId& id, uint8_t side, NodeType remote_type,
                         uint32_t remote_protocol_version, Ref<TransportObject> transport_end,
                         SharedRegion memory);
  using ReferralCallback = std::function<void(Ref<NodeLink>, uint32_t num_initial_portals)>;
  void ReferClient(Ref<TransportObject> transport_end, uint32_t num_initial_portals,
                   ReferralCallback callback);
  void RequestMemory(uint64_t size, std::function<void(SharedRegion)> callback);
  void RelayMessage(const NodeId& destination, WireMessage& message);
  void SendRouteMessage31(const NodeId& id, uint64_t route_link_number, uint64_t a, uint64_t b,
                          const FragmentDescriptor& fragment);
  void SendAddBlockBuffer(uint64_t buffer_id, uint32_t block_size, SharedRegion region);
  void SendIntroductionRejected(const NodeId& id);
  void SendBrokerIntroductionRequest(const NodeId& requester, const NodeId& target);

  // Routes over this link.
  Ref<NodeRouteLink> AddRemoteRouterLink(uint64_t route_link_number, LinkStateRef link_state,
                                         RouteLinkType type, uint8_t side, Ref<Router> router);
  void RemoveRemoteRouterLink(uint64_t route_link_number);
  Ref<Router> GetRouter(uint64_t route_link_number);
  size_t num_routes_for_testing();

  // Turns a parcel into ParcelTransfer messages (plus ParcelDriverObjects when its driver
  // objects must be relayed). False when the parcel cannot cross this link; nothing is sent.
  bool TransmitParcel(NodeRouteLink& route_link, std::unique_ptr<Parcel> parcel);

  // Incoming paths handled by the link itself.
  bool AcceptRelayedMessage(WireMessage& message);
  bool OnReferralAccepted(WireMessage& message);

  // TransportListener.
  bool OnTransportMessage(WireMessage& message) override;
  void OnTransportError() override;

  // Dispatches one received message by id (also used for relayed inner messages).
  bool Dispatch(WireMessage& message);

 private:
  NodeLink(Ref<Node> node, uint8_t side, const NodeId& local_id, const NodeId& remote_id,
           NodeType remote_type, uint32_t remote_protocol_version, Ref<TransportObject> transport,
           Ref<LinkMemory> memory, State state);
  ~NodeLink() override;

  bool OnIntroductionRequest(WireMessage& message);
  bool OnIntroductionOffer(WireMessage& message);
  bool OnBrokerIntroductionRequest(WireMessage& message);
  bool OnIntroductionRejected(WireMessage& message);
  bool OnClientReferral(WireMessage& message);
  bool OnReferralDeclined(WireMessage& message);
  // Removes and answers the callback of the referral `id`; empty when there is none.
  ReferralCallback TakeReferral(uint64_t id);
  bool OnMemoryRequest(WireMessage& message);
  bool OnMemoryGrant(WireMessage& message);
  bool OnAddBlockBuffer(WireMessage& message);
  bool OnRelayRequest(WireMessage& message);
  bool OnRelayedDelivery(WireMessage& message);
  bool OnParcelTransfer(WireMessage& message);
  bool OnParcelDriverObjects(WireMessage& message);
  bool OnRouteClosed(WireMessage& message);
  bool OnRouteDisconnected(WireMessage& message);
  bool OnRoute23(WireMessage& message);
  bool OnRoute30(WireMessage& message);
  bool OnRoute31(WireMessage& message);
  bool OnRoute32(WireMessage& message);
  bool OnRoute33(WireMessage& message);
  bool OnRoute34(WireMessage& message);
  bool OnRoute35(WireMessage& message);

  bool ContinueParcel(uint64_t route_link_number, std::unique_ptr<Parcel> parcel,
                      size_t num_relayed);
  bool JoinWithRelayedObjects(uint64_t route_link_number, std::unique_ptr<Parcel> parcel);
  bool JoinWithParcel(uint64_t route_link_number, std::unique_ptr<Parcel> objects);
  bool MergeObjects(uint64_t route_link_number, std::unique_ptr<Parcel> parcel,
                    std::unique_ptr<Parcel> objects);
  bool AcceptParcel(uint64_t route_link_number, std::unique_ptr<Parcel> parcel);
  std::pair<Ref<NodeRouteLink>, Ref<Router>> LookupRoute(uint64_t route_link_number);
  // The line a message this link refuses is logged with.
  void LogRefusal(uint8_t message_id);
  // A message that waited (for a buffer still to come) and is refused once it goes on: the link
  // ends as it does for one refused when it came.
  void DropForLateRefusal(uint8_t message_id);
  uint32_t SendMessage(WireMessage& message);  // straight over the transport, numbered

  struct RouteEntry {
    Ref<NodeRouteLink> link;
    Ref<Router> router;
  };
  using ParcelKey = std::pair<uint64_t, uint64_t>;  // route link number, sequence number
  struct PartialParcel {
    std::map<uint32_t, std::unique_ptr<Parcel>> slots;
    uint32_t num_subparcels = 0;
  };
  // A parcel waiting for relayed objects, or relayed objects waiting for their parcel.
  struct AwaitingHalf {
    std::unique_ptr<Parcel> parcel;
    bool is_objects = false;
  };

  const Ref<Node> node_;
  const uint8_t side_;
  const NodeId local_id_;
  const NodeId remote_id_;
  const NodeType remote_type_;
  const uint32_t remote_protocol_version_;
  const Ref<TransportObject> transport_;
  Ref<LinkMemory> memory_;
  std::mutex lock_;
  State state_;
  std::atomic<uint64_t> next_sequence_number_{0};
  std::unordered_map<uint64_t, RouteEntry> route_links_;
  std::unordered_map<uint32_t, std::deque<std::function<void(SharedRegion)>>> memory_requests_;
  std::map<ParcelKey, AwaitingHalf> parcels_awaiting_objects_;
  std::map<ParcelKey, PartialParcel> partial_parcels_;
  uint64_t next_referral_id_ = 0;
  std::unordered_map<uint64_t, ReferralCallback> referrals_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_NODE_LINK_H_
