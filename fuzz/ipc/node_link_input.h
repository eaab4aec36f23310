// Feeds peer bytes to a node over its transport: either a whole transport frame, or one
// routing-layer message framed with a few attached objects. Both directions are tried, so the
// handlers of a client and of a broker see the input. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_IPC_NODE_LINK_INPUT_H_
#define BRONTILE_FUZZ_IPC_NODE_LINK_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/memory_driver.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/router.h"

namespace fuzz {

inline void FeedNodeLinkFrame(const uint8_t* data, size_t size) {
  using namespace ipc::routing;
  if (size < 1) return;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const DriverTable* driver = MemoryDriver::Get();
  Ref<Node> broker = Node::Create(NodeType::kBroker, driver);
  Ref<Node> client = Node::Create(NodeType::kNormal, driver);
  auto [broker_end, client_end] = MemoryDriver::CreateTransportPair(true);
  Ref<Router> near = Router::Create();
  Ref<Router> far = Router::Create();
  ConnectAttempt::Create(broker, TransportObject::Create(DriverHandle(driver, broker_end)), 0,
                         {far}, nullptr);
  ConnectAttempt::Create(client, TransportObject::Create(DriverHandle(driver, client_end)),
                         kConnectToBroker, {near}, nullptr);

  const uint64_t from = (mode & 0x40) ? client_end : broker_end;
  std::vector<uint64_t> handles;
  for (int i = 0; i < (mode & 3); ++i) {
    uint64_t handle = 0;
    if (i == 2) {
      driver->allocate_shared_memory(0x20000, &handle, 0, nullptr);
    } else {
      handle = MemoryDriver::CreateBlob("object");
    }
    handles.push_back(handle);
  }
  std::vector<uint8_t> frame;
  if (mode & 0x80) {
    frame.assign(data, data + size);
  } else {
    const size_t objects = handles.size();
    const size_t header = (8 + 8 * objects + 7) & ~size_t{7};
    frame.assign(header + size, 0);
    const uint32_t bytes = static_cast<uint32_t>(size);
    const uint32_t count = static_cast<uint32_t>(objects);
    std::memcpy(&frame[0], &bytes, 4);
    std::memcpy(&frame[4], &count, 4);
    for (size_t i = 0; i < objects; ++i) {
      const uint32_t one = 1;
      std::memcpy(&frame[12 + 8 * i], &one, 4);
    }
    if (size) std::memcpy(&frame[header], data, size);
  }
  if (driver->transmit(from, frame.data(), frame.size(), handles.data(), handles.size(), 0,
                       nullptr) != 0) {
    for (uint64_t h : handles) driver->close(h, 0, nullptr);
  }

  near->Close();
  far->Close();
  client->Close();
  broker->Close();
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_IPC_NODE_LINK_INPUT_H_
