#include "ipc/core/routing/link_memory.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"

namespace ipc::routing {

namespace {

constexpr uint64_t kRegionGranularity = 65536;

std::vector<FixedBlockAllocator> PrimaryAllocators(uint8_t* base) {
  std::vector<FixedBlockAllocator> allocators;
  for (const LinkMemory::Area& area : LinkMemory::kPrimaryAreas) {
    allocators.emplace_back(base + area.offset, area.size, area.block_size);
  }
  return allocators;
}

}  // namespace

RegionWithMapping LinkMemory::CreatePrimaryRegion(Node* node) {
  RegionWithMapping result;
  result.region = SharedRegion::Allocate(node->driver(), kPrimaryRegionSize);
  if (!result.region.is_valid()) return {};
  result.mapping = result.region.Map();
  if (!result.mapping.is_valid() || result.mapping.size() < kPrimaryRegionSize) return {};
  uint8_t* base = result.mapping.bytes();
  std::memset(base, 0, kPrimaryAreas[0].offset);
  const uint64_t next_buffer_id = 1;
  std::memcpy(base, &next_buffer_id, 8);
  std::memcpy(base + 8, &kInitialRouteLinkCounter, 8);
  for (const FixedBlockAllocator& allocator : PrimaryAllocators(base)) allocator.InitializeRegion();
  return result;
}

Ref<LinkMemory> LinkMemory::Create(Ref<Node> node, RegionMapping primary) {
  if (!primary.is_valid() || primary.size() < kPrimaryRegionSize) return nullptr;
  return Ref<LinkMemory>::Adopt(new LinkMemory(std::move(node), std::move(primary)));
}

LinkMemory::LinkMemory(Ref<Node> node, RegionMapping primary) : node_(std::move(node)) {
  primary_base_ = primary.bytes();
  primary_size_ = primary.size();
  CHECK(pool_.AddBuffer(0, std::move(primary), PrimaryAllocators(primary_base_)));
}

LinkMemory::~LinkMemory() {
  std::unordered_map<uint32_t, std::vector<std::function<void(bool)>>> pending;
  Ref<NodeLink> link;
  {
    std::lock_guard guard(lock_);
    pending.swap(capacity_requests_);
    link = std::move(node_link_);
  }
}

std::atomic<uint64_t>& LinkMemory::NextBufferId() {
  return *reinterpret_cast<std::atomic<uint64_t>*>(primary_base_);
}

std::atomic<uint64_t>& LinkMemory::RouteLinkCounter() {
  return *reinterpret_cast<std::atomic<uint64_t>*>(primary_base_ + 8);
}

uint64_t LinkMemory::AllocateRouteLinkNumber() {
  return RouteLinkCounter().fetch_add(1, std::memory_order_relaxed);
}

LinkStateRef LinkMemory::GetInitialLinkState(size_t index) {
  CHECK_LT(index, kNumInitialLinkStates) << "initial link state index out of range";
  const uint32_t offset = kInitialLinkStatesOffset + 64 * static_cast<uint32_t>(index);
  return {Ref<LinkMemory>(this), FragmentDescriptor{0, offset, 64},
          reinterpret_cast<RouterLinkState*>(primary_base_ + offset)};
}

LinkStateRef LinkMemory::GetLinkState(const FragmentDescriptor& descriptor) {
  if (!descriptor.IsValidLinkState()) return {};
  BufferSpan buffer = pool_.GetBuffer(descriptor.buffer_id);
  if (!buffer.address) return {Ref<LinkMemory>(this), descriptor, nullptr};
  if (uint64_t{descriptor.offset} + sizeof(RouterLinkState) > buffer.size) return {};
  return {Ref<LinkMemory>(this), descriptor,
          reinterpret_cast<RouterLinkState*>(buffer.address + descriptor.offset)};
}

const uint8_t* LinkMemory::ResolveFragment(const FragmentDescriptor& descriptor) {
  if (descriptor.is_null()) return nullptr;
  BufferSpan buffer = pool_.GetBuffer(descriptor.buffer_id);
  if (!buffer.address) return nullptr;
  if (uint64_t{descriptor.offset} + descriptor.size > buffer.size) return nullptr;
  return buffer.address + descriptor.offset;
}

bool LinkMemory::IsBufferMapped(uint64_t buffer_id) {
  return pool_.GetBuffer(buffer_id).address != nullptr;
}

void LinkMemory::AllocateLinkState(std::function<void(LinkStateRef)> callback) {
  SharedBufferPool::Block block = pool_.AllocateBlock(sizeof(RouterLinkState));
  if (block.address) {
    std::memset(block.address, 0, sizeof(RouterLinkState));
    callback({Ref<LinkMemory>(this), FragmentDescriptor{block.buffer_id, block.offset, 64},
              reinterpret_cast<RouterLinkState*>(block.address)});
    return;
  }
  Ref<LinkMemory> self(this);
  RequestCapacity(sizeof(RouterLinkState), [self, callback](bool ok) {
    if (ok) {
      self->AllocateLinkState(callback);
    } else {
      callback({});
    }
  });
}

bool LinkMemory::AddBlockBuffer(uint64_t buffer_id, uint32_t block_size, RegionMapping mapping) {
  if (!mapping.is_valid() || mapping.size() / block_size < 1) return false;
  FixedBlockAllocator allocator(mapping.bytes(), mapping.size(), block_size);
  return pool_.AddBuffer(buffer_id, std::move(mapping), {allocator});
}

void LinkMemory::WaitForBuffer(uint64_t buffer_id, std::function<void()> callback) {
  pool_.WaitForBuffer(buffer_id, std::move(callback));
}

void LinkMemory::RequestCapacity(uint32_t block_size, std::function<void(bool)> callback) {
  Ref<NodeLink> link;
  {
    std::lock_guard guard(lock_);
    auto [it, inserted] = capacity_requests_.try_emplace(block_size);
    it->second.push_back(std::move(callback));
    if (!inserted || !node_link_) return;
    link = node_link_;
  }
  const uint64_t size =
      (uint64_t{block_size} * 8 + kRegionGranularity - 1) / kRegionGranularity * kRegionGranularity;
  Ref<LinkMemory> self(this);
  node_->AllocateSharedMemory(size, [self, block_size](SharedRegion region) {
    self->OnCapacityRegion(block_size, std::move(region));
  });
}

void LinkMemory::OnCapacityRegion(uint32_t block_size, SharedRegion region) {
  RegionMapping mapping = region.Map();
  if (!mapping.is_valid() || mapping.size() / block_size < 2 ||
      mapping.size() / block_size >= 32768) {
    CapacityReady(block_size, false);
    return;
  }
  FixedBlockAllocator allocator(mapping.bytes(), mapping.size(), block_size);
  allocator.InitializeRegion();
  const uint64_t buffer_id = NextBufferId().fetch_add(1, std::memory_order_acq_rel);
  Ref<NodeLink> link;
  {
    std::lock_guard guard(lock_);
    link = node_link_;
  }
  if (link) link->SendAddBlockBuffer(buffer_id, block_size, std::move(region));
  const bool added = pool_.AddBuffer(buffer_id, std::move(mapping), {allocator});
  CapacityReady(block_size, added);
}

void LinkMemory::CapacityReady(uint32_t block_size, bool ok) {
  std::vector<std::function<void(bool)>> callbacks;
  {
    std::lock_guard guard(lock_);
    auto it = capacity_requests_.find(block_size);
    if (it == capacity_requests_.end()) return;
    callbacks = std::move(it->second);
    capacity_requests_.erase(it);
  }
  for (auto& callback : callbacks) callback(ok);
}

void LinkMemory::Shutdown() {
  SetNodeLink(nullptr);
  std::unordered_map<uint32_t, std::vector<std::function<void(bool)>>> pending;
  {
    std::lock_guard guard(lock_);
    pending.swap(capacity_requests_);
  }
  pool_.DropWaiters();
}

void LinkMemory::SetNodeLink(Ref<NodeLink> link) {
  std::vector<uint32_t> sizes;
  Ref<NodeLink> old;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(node_link_, link);
    if (link) {
      for (const auto& [size, callbacks] : capacity_requests_) sizes.push_back(size);
    }
  }
  old.reset();
  for (uint32_t size : sizes) {
    // Sends the request made before the link existed; the callback of an earlier waiter of the
    // same size is already queued.
    Ref<NodeLink> bound;
    {
      std::lock_guard guard(lock_);
      bound = node_link_;
    }
    if (!bound) break;
    const uint64_t bytes =
        (uint64_t{size} * 8 + kRegionGranularity - 1) / kRegionGranularity * kRegionGranularity;
    Ref<LinkMemory> self(this);
    node_->AllocateSharedMemory(bytes, [self, size](SharedRegion region) {
      self->OnCapacityRegion(size, std::move(region));
    });
  }
}

}  // namespace ipc::routing
