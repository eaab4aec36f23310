// Nodes joined over in-memory transports, for the routing tests.
#ifndef BRONTILE_IPC_TESTS_ROUTING_TEST_UTIL_H_
#define BRONTILE_IPC_TESTS_ROUTING_TEST_UTIL_H_

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/core/routing/box.h"
#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/memory_driver.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing::testing {

inline const DriverTable* Driver() { return MemoryDriver::Get(); }

struct Client {
  Ref<Node> node;
  std::vector<Ref<Router>> portals;         // this client's initial portals
  std::vector<Ref<Router>> broker_portals;  // the broker's ends of them
  uint64_t client_end = 0;                  // transport ends
  uint64_t broker_end = 0;
};

// A broker and the clients connected to it.
class Network {
 public:
  Network()
      : live_at_start_(MemoryDriver::NumLiveHandles()),
        broker_(Node::Create(NodeType::kBroker, Driver())) {}
  ~Network() {
    for (Client& c : clients_) {
      for (auto& p : c.portals) p->Close();
      for (auto& p : c.broker_portals) p->Close();
      c.node->Close();
    }
    broker_->Close();
    clients_.clear();
    broker_ = nullptr;
    // Every transport, region and mapping is closed once the nodes are gone: nothing is kept
    // alive by a reference cycle.
    EXPECT_EQ(MemoryDriver::NumLiveHandles(), live_at_start_);
  }

  Node* broker() { return broker_.get(); }

  Client& Connect(size_t client_portals = 1, size_t broker_portals = 1, uint32_t flags = 0) {
    Client& c = clients_.emplace_back();
    c.node = Node::Create(NodeType::kNormal, Driver());
    std::tie(c.broker_end, c.client_end) = MemoryDriver::CreateTransportPair(true);
    for (size_t i = 0; i < client_portals; ++i) c.portals.push_back(Router::Create());
    for (size_t i = 0; i < broker_portals; ++i) c.broker_portals.push_back(Router::Create());
    EXPECT_EQ(ConnectAttempt::Create(broker_,
                                     TransportObject::Create(DriverHandle(Driver(), c.broker_end)),
                                     0, c.broker_portals, nullptr),
              kOk);
    EXPECT_EQ(ConnectAttempt::Create(c.node,
                                     TransportObject::Create(DriverHandle(Driver(), c.client_end)),
                                     kConnectToBroker | flags, c.portals, nullptr),
              kOk);
    return c;
  }

 private:
  const size_t live_at_start_;
  Ref<Node> broker_;
  std::deque<Client> clients_;
};

// Introduces `a` to the node `b` through their broker and returns a's link.
inline Ref<NodeLink> Introduce(Node* a, Node* b) {
  Ref<NodeLink> result;
  a->EstablishLink(b->GetId(), [&](Ref<NodeLink> link) { result = std::move(link); });
  return result;
}

// Joins two routers over an existing node link pair, the way a moved portal's route does.
inline void JoinAcross(NodeLink* link_a, NodeLink* link_b, Router* a, Router* b,
                       uint64_t* number_out = nullptr) {
  const uint64_t number = link_a->memory()->AllocateRouteLinkNumber();
  Ref<NodeRouteLink> ra = link_a->AddRemoteRouterLink(number, {}, RouteLinkType::kDirect,
                                                      link_a->side(), Ref<Router>(a));
  Ref<NodeRouteLink> rb = link_b->AddRemoteRouterLink(number, {}, RouteLinkType::kDirect,
                                                      link_b->side(), Ref<Router>(b));
  ASSERT_TRUE(ra && rb);
  a->SetOutwardLink(kApiContext, ra);
  b->SetOutwardLink(kApiContext, rb);
  if (number_out) *number_out = number;
}

inline uint32_t PutText(Router* router, const std::string& text,
                        std::vector<Ref<ApiObject>> objects = {}) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return router->Put(Parcel::Bytes(bytes, bytes + text.size()), objects);
}

inline std::string Text(const Parcel& parcel) {
  return std::string(parcel.data.begin(), parcel.data.end());
}

inline Ref<ApiObject> BoxedBlob(const std::string& contents, bool restricted = false) {
  return ObjectBox::Create(DriverHandle(Driver(), MemoryDriver::CreateBlob(contents, restricted)));
}

inline std::string BlobIn(const Ref<ApiObject>& object) {
  if (!object || object->kind() != ApiObject::kBox) return {};
  auto* box = static_cast<ObjectBox*>(object.get());
  if (box->contents_type() != ObjectBox::kDriverObject) return {};
  return MemoryDriver::GetBlob(box->driver_object().handle());
}

// Turns a message this test built into one as a peer would deliver it.
inline WireMessage AsReceived(WireMessage& built) {
  WireMessage received;
  std::vector<DriverHandle> objects = std::move(built.driver_objects());
  built.driver_objects().clear();
  EXPECT_TRUE(received.AdoptReceived(built.data(), built.size(), objects));
  return received;
}

// The message inside a frame of the in-memory transport: {id, sequence number}.
struct FrameInfo {
  uint8_t id;
  uint64_t sequence_number;
};
inline FrameInfo ReadFrame(const uint8_t* frame, size_t size) {
  uint32_t num_objects;
  std::memcpy(&num_objects, frame + 4, 4);
  const size_t at = (8 + 8 * size_t{num_objects} + 7) & ~size_t{7};
  FrameInfo info{frame[at + 2], 0};
  std::memcpy(&info.sequence_number, frame + at + 8, 8);
  return info;
}

}  // namespace ipc::routing::testing

#endif  // BRONTILE_IPC_TESTS_ROUTING_TEST_UTIL_H_
