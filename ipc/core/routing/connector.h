// The first exchange between a node and a peer over a fresh transport.
#ifndef BRONTILE_IPC_CORE_ROUTING_CONNECTOR_H_
#define BRONTILE_IPC_CORE_ROUTING_CONNECTOR_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class Node;
class NodeLink;
class Router;
class WireMessage;

inline constexpr uint32_t kConnectToBroker = 1;
inline constexpr uint32_t kConnectViaReferral = 2;
inline constexpr uint32_t kConnectShareBroker = 4;
inline constexpr uint32_t kConnectInheritBroker = 8;  // make the broker the allocation delegate

// Checks the connect flags for a node of `type`: 0 or 3.
uint32_t CheckConnectFlags(NodeType type, uint32_t flags);

class ConnectAttempt : public TransportListener {
 public:
  using ConnectedCallback = std::function<void(Ref<NodeLink>)>;

  enum class Kind {
    kBrokerMeetsBroker,
    kBrokerAcceptsClient,
    kClientToBroker,
    kClientViaReferral,
    kClientRefersPeer,
  };

  // 0, 2 (activation or first send failed), 3 (invalid flags) or 8 (no link memory).
  static uint32_t Create(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                         std::vector<Ref<Router>> initial_portals,
                         ConnectedCallback on_connected, Kind* kind_out = nullptr);

  // The broker's side of a referral: takes over the referred node at the end of `transport`.
  static void AcceptReferral(Ref<Node> node, Ref<NodeLink> referrer_link, uint64_t referral_id,
                             uint32_t referrer_portal_count, Ref<TransportObject> transport);

  void OnTransportError() override;

 protected:
  ConnectAttempt(Ref<Node> node, Ref<TransportObject> transport, uint32_t flags,
                 std::vector<Ref<Router>> initial_portals, ConnectedCallback on_connected);
  ~ConnectAttempt() override;

  virtual bool Connect() = 0;
  bool ActivateTransport();
  void AcceptConnection(Ref<NodeLink> link, Ref<NodeLink> responsible_broker_link,
                        uint32_t num_remote_portals);
  void EstablishInitialPortals(NodeLink* link, uint32_t num_remote_portals);
  void Fail();
  // Runs `on_connected` once.
  void NotifyConnected(Ref<NodeLink> link);
  // Sends a handshake message straight over the transport.
  bool SendGreeting(WireMessage& message);
  // True once the attempt has finished (connected or failed); later events are ignored.
  bool Finish();

  const Ref<Node> node_;
  const Ref<TransportObject> transport_;
  const uint32_t flags_;
  std::vector<Ref<Router>> initial_portals_;
  // Announced in greetings; fixed at creation, since the portals may be attached before the
  // greeting is sent.
  const uint32_t num_initial_portals_;

 private:
  std::mutex lock_;
  ConnectedCallback on_connected_;
  bool finished_ = false;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_CONNECTOR_H_
