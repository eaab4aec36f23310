// One participant of the routing layer, normally one per process.
#ifndef BRONTILE_IPC_CORE_ROUTING_NODE_H_
#define BRONTILE_IPC_CORE_ROUTING_NODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ipc/core/routing/api_object.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class LinkMemory;
class NodeLink;
class Router;
class WireMessage;

struct NodeOptions {
  uint64_t size;
  uint64_t flags;
};
static_assert(sizeof(NodeOptions) == 16);

class Node : public ApiObject {
 public:
  struct Connection {
    Ref<NodeLink> link;
    Ref<NodeLink> broker;  // the responsible broker link, if any
  };
  using LinkCallback = std::function<void(Ref<NodeLink>)>;

  static Ref<Node> Create(NodeType type, const DriverTable* driver,
                          const NodeOptions* options = nullptr);

  NodeType type() const { return type_; }
  const DriverTable* driver() const { return driver_; }
  const NodeOptions& options() const { return options_; }

  NodeId GetId();
  Ref<NodeLink> GetBrokerLink();
  NodeId GenerateRandomId();

  bool AddConnection(const NodeId& id, Connection connection);
  void DropConnection(CallContext context, NodeLink* link);
  Ref<NodeLink> GetLink(const NodeId& id);
  struct LinkAndBroker {
    Ref<NodeLink> link;
    Ref<NodeLink> broker;
    bool found = false;
  };
  LinkAndBroker GetLinkAndBroker(const NodeId& id);
  void EstablishLink(const NodeId& id, LinkCallback callback);
  // Has `router` told (ReleaseBypassHold) once the link to node `id` is gone. False, and nothing
  // kept, when there is no such link now.
  bool WatchLinkLoss(const NodeId& id, Ref<Router> router);
  void UnwatchLinkLoss(const NodeId& id, Router* router);
  void WaitForBrokerLink(LinkCallback callback);
  void AllocateSharedMemory(uint64_t size, std::function<void(SharedRegion)> callback);
  void SetAllocationDelegate(Ref<NodeLink> link);

  // Broker side of introductions.
  bool HandleIntroductionRequest(Ref<NodeLink> requester_link, const NodeId& id);
  void HandleIntroductionRequestFromBroker(Ref<NodeLink> broker_link, const NodeId& requester_id,
                                           const NodeId& target_id);
  void IntroduceNodes(NodeLink* link_a, NodeLink* link_b);
  // Receiving side of introductions.
  void TakeIntroduction(Ref<NodeLink> introducer_link, const NodeId& id, uint8_t side,
                        NodeType remote_type, uint32_t remote_protocol_version,
                        Ref<TransportObject> transport, Ref<LinkMemory> memory);
  void IntroductionFailed(NodeLink* link, const NodeId& id);

  bool RelayToDestination(const NodeId& source_id, WireMessage& relay_request);
  bool AcceptRelayedDelivery(WireMessage& delivery);

  void ForgetAllConnections();
  // Disconnects every link (what closing the node's handle does).
  void Close();

  size_t num_connections_for_testing();

 private:
  struct PendingIntroduction {
    std::unordered_set<NodeId, NodeIdHash> asked;
    std::vector<LinkCallback> callbacks;
  };

  Node(NodeType type, const DriverTable* driver, const NodeOptions* options);
  // The watchers of the link to `id` (of every link when null) once no such link is left.
  std::vector<Ref<Router>> TakeLinkLossWatchers(const NodeId* id);
  ~Node() override;

  const NodeType type_;
  const DriverTable* const driver_;
  NodeOptions options_{};
  std::mutex lock_;
  NodeId id_;
  Ref<NodeLink> broker_link_;
  Ref<NodeLink> allocation_delegate_;
  std::unordered_map<NodeId, Connection, NodeIdHash> connections_;
  std::unordered_map<NodeId, std::unique_ptr<PendingIntroduction>, NodeIdHash>
      pending_introductions_;
  std::set<std::pair<NodeId, NodeId>> introductions_in_progress_;
  std::vector<LinkCallback> broker_link_waiters_;
  std::unordered_map<NodeId, Ref<NodeLink>, NodeIdHash> other_brokers_;
  std::vector<std::pair<NodeId, Ref<Router>>> link_loss_watchers_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_NODE_H_
