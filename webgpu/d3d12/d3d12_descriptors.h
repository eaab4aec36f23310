// CPU (non-shader-visible) descriptors for Direct3D 12: fixed-size blocks handed out from a
// growing pool of descriptor heaps, and sampler blocks shared by bind groups with the same samplers.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_DESCRIPTORS_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_DESCRIPTORS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "webgpu/core/gpu_error.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

// The device calls the pool makes (CreateDescriptorHeap with its CPU start handle, the increment).
class D3D12DescriptorHeapDevice {
 public:
  virtual ~D3D12DescriptorHeapDevice() = default;
  virtual HResult CreateDescriptorHeap(uint32_t type, uint32_t descriptors, uint64_t& cpu_start) = 0;
  virtual uint32_t GetDescriptorHandleIncrementSize(uint32_t type) = 0;
  // CreateSampler(description, handle); the description is the sampler's own.
  virtual void CreateSampler(uint64_t sampler, uint64_t handle) = 0;
};

struct CpuDescriptorBlock {
  uint64_t base = 0;  // the block's first CPU handle
  uint32_t heap_index = 0;
  bool valid = false;
};

class CpuDescriptorPool {
 public:
  CpuDescriptorPool(D3D12DescriptorHeapDevice& device, uint32_t heap_type, uint32_t descriptors_per_block,
                    uint32_t heap_size);

  GpuErrorPtr Take(CpuDescriptorBlock& out);
  GpuErrorPtr Grow();
  void Return(CpuDescriptorBlock& block);

  uint32_t increment() const { return increment_; }
  uint32_t blocks_per_heap() const { return blocks_per_heap_; }
  size_t heap_count() const { return pool_.size(); }
  std::mutex& mutex() { return mutex_; }

 private:
  struct Heap {
    uint64_t cpu_start = 0;
    std::vector<uint32_t> free_blocks;  // a stack; block numbers in 32 bits
  };
  D3D12DescriptorHeapDevice& device_;
  uint32_t heap_type_;
  uint32_t increment_;
  uint32_t block_size_;
  uint32_t heap_size_;
  uint32_t blocks_per_heap_;
  std::vector<uint32_t> available_;  // a stack of heaps with free blocks
  std::vector<Heap> pool_;
  std::mutex mutex_;
};

inline constexpr char kCreateDescriptorHeapContext[] = "ID3D12Device::CreateDescriptorHeap";

class SamplerDescriptorCache;

// A block of sampler descriptors shared by bind groups with the same samplers in the same order;
// the last reference gives the block back and leaves the cache.
class SamplerDescriptorEntry {
 public:
  SamplerDescriptorEntry(std::vector<uint64_t> samplers, CpuDescriptorBlock block, CpuDescriptorPool& pool,
                         SamplerDescriptorCache& cache)
      : samplers_(std::move(samplers)), block_(block), pool_(pool), cache_(cache) {}
  ~SamplerDescriptorEntry();
  const std::vector<uint64_t>& samplers() const { return samplers_; }
  const CpuDescriptorBlock& block() const { return block_; }

 private:
  std::vector<uint64_t> samplers_;
  CpuDescriptorBlock block_;
  CpuDescriptorPool& pool_;
  SamplerDescriptorCache& cache_;
};

class SamplerDescriptorCache {
 public:
  // The samplers of a bind group in binding order.
  GpuErrorPtr Acquire(const std::vector<uint64_t>& samplers, CpuDescriptorPool& pool, D3D12DescriptorHeapDevice& device,
                      std::shared_ptr<SamplerDescriptorEntry>& out);
  size_t size() const { return entries_.size(); }

 private:
  friend class SamplerDescriptorEntry;
  std::map<std::vector<uint64_t>, std::weak_ptr<SamplerDescriptorEntry>> entries_;
};

enum D3D12DescriptorCheck : int32_t {
  kCheckDescriptorHeap = 7501,
  kCheckDescriptorGrow = 7502,
  kCheckSamplerBlock = 7503,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_DESCRIPTORS_H_
