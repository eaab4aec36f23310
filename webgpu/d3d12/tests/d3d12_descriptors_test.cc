// CPU descriptor pools over a fake heap device, and sampler blocks shared through the cache.
#include "webgpu/d3d12/d3d12_descriptors.h"

#include <gtest/gtest.h>

namespace webgpu {
namespace {

class FakeHeapDevice : public D3D12DescriptorHeapDevice {
 public:
  uint32_t increment = 32;
  std::vector<uint32_t> heap_sizes;
  std::vector<std::pair<uint64_t, uint64_t>> samplers;  // {sampler, handle}
  HResult next_result = kSOk;
  HResult CreateDescriptorHeap(uint32_t, uint32_t descriptors, uint64_t& cpu_start) override {
    if (next_result < 0) return next_result;
    heap_sizes.push_back(descriptors);
    cpu_start = 0x100000 * heap_sizes.size();
    return kSOk;
  }
  uint32_t GetDescriptorHandleIncrementSize(uint32_t) override { return increment; }
  void CreateSampler(uint64_t sampler, uint64_t handle) override { samplers.push_back({sampler, handle}); }
};

uint64_t Handle(uint32_t heap, uint32_t block, uint32_t block_size) { return 0x100000ull * (heap + 1) + uint64_t{block} * block_size; }

TEST(CpuDescriptorPoolTest, BlocksAndHeaps) {
  FakeHeapDevice device;
  CpuDescriptorPool pool(device, 0, 1, 8);
  std::vector<CpuDescriptorBlock> blocks(9);
  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(pool.Take(blocks[i]), nullptr);
    EXPECT_EQ(blocks[i].heap_index, 0u);
    EXPECT_EQ(blocks[i].base, Handle(0, 7 - i, 32));  // blocks 7, 6, ..., 0
  }
  EXPECT_EQ(pool.heap_count(), 1u);
  ASSERT_EQ(pool.Take(blocks[8]), nullptr);  // the ninth grows the pool
  EXPECT_EQ(blocks[8].heap_index, 1u);
  EXPECT_EQ(pool.heap_count(), 2u);
  EXPECT_EQ(device.heap_sizes, (std::vector<uint32_t>{8, 8}));

  // A block of the full heap comes back: that heap is available again and the block is reused.
  const uint64_t returned = blocks[3].base;
  pool.Return(blocks[3]);
  EXPECT_FALSE(blocks[3].valid);
  CpuDescriptorBlock again;
  ASSERT_EQ(pool.Take(again), nullptr);
  EXPECT_EQ(again.heap_index, 0u);
  EXPECT_EQ(again.base, returned);
  // Then the second heap's blocks (its stack top) follow.
  CpuDescriptorBlock next;
  ASSERT_EQ(pool.Take(next), nullptr);
  EXPECT_EQ(next.heap_index, 1u);
  EXPECT_EQ(next.base, Handle(1, 6, 32));
}

TEST(CpuDescriptorPoolTest, ManyBlocksPerHeapAndFailures) {
  FakeHeapDevice device;
  device.increment = 1;
  // 70000 blocks of one descriptor: more than 16 bits hold, all usable.
  CpuDescriptorPool big(device, 0, 1, 70000);
  EXPECT_EQ(big.blocks_per_heap(), 70000u);
  CpuDescriptorBlock first;
  ASSERT_EQ(big.Take(first), nullptr);
  EXPECT_EQ(first.base, 0x100000ull + 69999);
  EXPECT_EQ(big.heap_count(), 1u);

  FakeHeapDevice failing;
  failing.next_result = kEOutOfMemory;
  CpuDescriptorPool pool(failing, 0, 4, 64);
  CpuDescriptorBlock block;
  GpuErrorPtr error = pool.Take(block);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "ID3D12Device::CreateDescriptorHeap failed with E_OUTOFMEMORY (0x8007000E)");
  EXPECT_EQ(error->backtrace.size(), 3u);
  EXPECT_FALSE(block.valid);
  EXPECT_EQ(pool.heap_count(), 0u);
}

TEST(SamplerDescriptorCacheTest, SharedByOrder) {
  FakeHeapDevice device;
  CpuDescriptorPool pool(device, 1, 4, 16);
  SamplerDescriptorCache cache;
  std::shared_ptr<SamplerDescriptorEntry> a, b, c;
  ASSERT_EQ(cache.Acquire({11, 22}, pool, device, a), nullptr);
  ASSERT_EQ(cache.Acquire({11, 22}, pool, device, b), nullptr);
  EXPECT_EQ(a, b);  // the same samplers in the same order share one entry
  ASSERT_EQ(cache.Acquire({22, 11}, pool, device, c), nullptr);
  EXPECT_NE(a, c);
  EXPECT_EQ(cache.size(), 2u);
  // One CreateSampler per sampler and entry, at consecutive descriptors of the block.
  const uint64_t base = a->block().base;
  const uint64_t other = c->block().base;
  EXPECT_EQ(device.samplers, (std::vector<std::pair<uint64_t, uint64_t>>{
                                 {11, base}, {22, base + 32}, {22, other}, {11, other + 32}}));
  // The last reference gives the block back: the next entry reuses it.
  a.reset();
  EXPECT_EQ(cache.size(), 2u);
  b.reset();
  EXPECT_EQ(cache.size(), 1u);
  std::shared_ptr<SamplerDescriptorEntry> d;
  ASSERT_EQ(cache.Acquire({33}, pool, device, d), nullptr);
  EXPECT_EQ(d->block().base, base);
}

}  // namespace
}  // namespace webgpu
