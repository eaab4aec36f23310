/*
 * Hands out fixed-size blocks of CPU descriptors from heaps that are created on demand, and shares
 * filled sampler blocks between users with equal sampler lists. A cache lookup that misses takes a
 * block, writes the samplers into it and wraps it in an entry whose destructor returns the block.
 * The pool's own methods take no lock; the cache and the entry hold the pool's mutex around them.
 */
#include "webgpu/d3d12/d3d12_descriptors.h"

namespace webgpu {

CpuDescriptorPool::CpuDescriptorPool(D3D12DescriptorHeapDevice& device, uint32_t heap_type,
                                     uint32_t descriptors_per_block, uint32_t heap_size)
    : device_(device), heap_type_(heap_type), heap_size_(heap_size) {
  CHECK_GT(descriptors_per_block, 0u);
  increment_ = device.GetDescriptorHandleIncrementSize(heap_type);
  block_size_ = descriptors_per_block * increment_;
  CHECK_GT(block_size_, 0u);
  // In 64 bits and kept in 32: a heap of more than 65535 blocks keeps all of them.
  blocks_per_heap_ = static_cast<uint32_t>(uint64_t{increment_} * heap_size_ / block_size_);
  CHECK_GT(blocks_per_heap_, 0u);
}

// The heap is stored only after its creation succeeded, so a failure leaves the pool as it was.
GpuErrorPtr CpuDescriptorPool::Grow() {
  Heap heap;
  if (GpuErrorPtr error =
          CheckHResult(device_.CreateDescriptorHeap(heap_type_, heap_size_, heap.cpu_start), kCreateDescriptorHeapContext))
    return GPU_PASS_ERROR(std::move(error), kCheckDescriptorHeap);
  heap.free_blocks.reserve(blocks_per_heap_);
  for (uint32_t i = 0; i < blocks_per_heap_; ++i) heap.free_blocks.push_back(i);
  available_.push_back(static_cast<uint32_t>(pool_.size()));
  pool_.push_back(std::move(heap));
  return nullptr;
}

GpuErrorPtr CpuDescriptorPool::Take(CpuDescriptorBlock& out) {
  if (available_.empty()) {
    if (GpuErrorPtr error = Grow()) return GPU_PASS_ERROR(std::move(error), kCheckDescriptorGrow);
  }
  const uint32_t index = available_.back();
  Heap& heap = pool_[index];
  const uint32_t block = heap.free_blocks.back();
  heap.free_blocks.pop_back();
  // available_ lists just the heaps with a free block, so a heap leaves it along with its last
  // one.
  if (heap.free_blocks.empty()) available_.pop_back();
  out = {heap.cpu_start + uint64_t{block} * block_size_, index, true};
  return nullptr;
}

void CpuDescriptorPool::Return(CpuDescriptorBlock& block) {
  CHECK(block.valid);
  CHECK_LT(block.heap_index, pool_.size());
  Heap& heap = pool_[block.heap_index];
  // A used-up heap is not in available_. This has to be tested before the block is pushed, or the
  // heap would not be offered again.
  if (heap.free_blocks.empty()) available_.push_back(block.heap_index);
  heap.free_blocks.push_back(static_cast<uint32_t>((block.base - heap.cpu_start) / block_size_));
  // Clearing the handle makes a second Return of it fail the valid check.
  block = {};
}

SamplerDescriptorEntry::~SamplerDescriptorEntry() {
  {
    std::lock_guard lock(pool_.mutex());
    pool_.Return(block_);
  }
  auto found = cache_.entries_.find(samplers_);
  // A newer live entry may already stand under the same key; expired() keeps it from being erased.
  if (found != cache_.entries_.end() && found->second.expired()) cache_.entries_.erase(found);
}

GpuErrorPtr SamplerDescriptorCache::Acquire(const std::vector<uint64_t>& samplers, CpuDescriptorPool& pool,
                                            D3D12DescriptorHeapDevice& device,
                                            std::shared_ptr<SamplerDescriptorEntry>& out) {
  if (auto found = entries_.find(samplers); found != entries_.end()) {
    if (std::shared_ptr<SamplerDescriptorEntry> entry = found->second.lock()) {
      out = std::move(entry);
      return nullptr;
    }
  }
  CpuDescriptorBlock block;
  uint32_t increment = 0;
  {
    std::lock_guard lock(pool.mutex());
    if (GpuErrorPtr error = pool.Take(block)) return GPU_PASS_ERROR(std::move(error), kCheckSamplerBlock);
    increment = pool.increment();
  }
  for (size_t i = 0; i < samplers.size(); ++i) device.CreateSampler(samplers[i], block.base + i * increment);
  auto entry = std::make_shared<SamplerDescriptorEntry>(samplers, block, pool, *this);
  // The map holds a weak reference, so the block lives as long as its users.
  entries_[samplers] = entry;
  out = std::move(entry);
  return nullptr;
}

}  // namespace webgpu
