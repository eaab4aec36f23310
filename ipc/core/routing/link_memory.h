// The memory two nodes of a node link share: the primary region and added block buffers.
#ifndef BRONTILE_IPC_CORE_ROUTING_LINK_MEMORY_H_
#define BRONTILE_IPC_CORE_ROUTING_LINK_MEMORY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ipc/core/routing/block_allocator.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/router_link.h"

namespace ipc::routing {

class Node;
class NodeLink;

class LinkMemory : public RefCounted {
 public:
  static constexpr uint64_t kPrimaryRegionSize = 0x20000;
  static constexpr size_t kNumInitialLinkStates = 12;
  static constexpr uint32_t kInitialLinkStatesOffset = 256;
  static constexpr uint64_t kInitialRouteLinkCounter = 12;

  struct Area {
    uint32_t offset;
    uint32_t size;
    uint32_t block_size;
  };
  static constexpr Area kPrimaryAreas[6] = {
      {1024, 94976, 64},    {96000, 2304, 256},   {98304, 4096, 512},
      {102400, 4096, 1024}, {106496, 8192, 2048}, {114688, 16384, 4096},
  };

  // A new primary region with its header and block areas written, or an empty record.
  static RegionWithMapping CreatePrimaryRegion(Node* node);
  // None when the mapping is smaller than a primary region.
  static Ref<LinkMemory> Create(Ref<Node> node, RegionMapping primary);

  LinkStateRef GetInitialLinkState(size_t index);
  void AllocateLinkState(std::function<void(LinkStateRef)> callback);
  bool AddBlockBuffer(uint64_t buffer_id, uint32_t block_size, RegionMapping mapping);
  void WaitForBuffer(uint64_t buffer_id, std::function<void()> callback);
  void RequestCapacity(uint32_t block_size, std::function<void(bool)> callback);
  void SetNodeLink(Ref<NodeLink> link);
  // The link is gone for good: pending waiters and capacity requests are destroyed uncalled,
  // which also lets go of the objects they hold.
  void Shutdown();

  // A fresh route link number, unique across both sides of the link.
  uint64_t AllocateRouteLinkNumber();
  // Resolves a state descriptor: the reference has no address while its buffer is missing.
  // None (a null descriptor) when the descriptor does not lie inside a mapped buffer.
  LinkStateRef GetLinkState(const FragmentDescriptor& descriptor);
  // The bytes of a fragment, or null when it does not lie inside a mapped buffer.
  const uint8_t* ResolveFragment(const FragmentDescriptor& descriptor);
  bool IsBufferMapped(uint64_t buffer_id);
  SharedBufferPool& pool() { return pool_; }
  uint8_t* primary_base() const { return primary_base_; }

 private:
  LinkMemory(Ref<Node> node, RegionMapping primary);
  ~LinkMemory() override;

  std::atomic<uint64_t>& NextBufferId();
  std::atomic<uint64_t>& RouteLinkCounter();
  void CapacityReady(uint32_t block_size, bool ok);
  void OnCapacityRegion(uint32_t block_size, SharedRegion region);

  const Ref<Node> node_;
  SharedBufferPool pool_;
  uint8_t* primary_base_ = nullptr;
  uint64_t primary_size_ = 0;
  std::mutex lock_;
  Ref<NodeLink> node_link_;
  std::unordered_map<uint32_t, std::vector<std::function<void(bool)>>> capacity_requests_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_LINK_MEMORY_H_
