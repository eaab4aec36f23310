// Descriptor sets on Mesa's CPU driver: 100,000 allocations and returns per iteration through the
// layout's allocator (sets taken from pools made in advance, returned under a serial that completes
// 64 sets later), against vkAllocateDescriptorSets and vkFreeDescriptorSets of one set each from a
// pool that frees single sets. Same layout (2 uniform buffers, 2 sampled images, 1 sampler) in both.
// Ratio Allocator/Direct, goal at most 0.2. Read with interleaved repetitions on a shared machine:
//   --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "webgpu/vulkan/vulkan_descriptor_allocator.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace {

using namespace webgpu;

// Both benchmarks run this many allocate and return pairs per timed iteration, so their times
// compare directly. It isn't a multiple of kSetsPerSerial: 100,000 is 1,562 groups of 64 and 32
// sets over.
constexpr int kSetsPerIteration = 100000;
constexpr int kSetsPerSerial = 64;

// Instance, adapter, device and set layout that both benchmarks use. The constructor returns early
// at the first step that fails, which leaves ok false, so callers must test ok before they touch
// device or layout.
struct Fixture {
  std::shared_ptr<VulkanInstanceState> instance = std::make_shared<VulkanInstanceState>();
  std::shared_ptr<VulkanAdapter> adapter = std::make_shared<VulkanAdapter>();
  GpuRef<VulkanDevice> device;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  // Descriptors per type in one set, summed over the bindings: 2 uniform buffers, 2 sampled
  // images, 1 sampler. The allocator and the direct pool are both sized from it.
  std::map<VkDescriptorType, uint32_t> counts;
  bool ok = false;

  Fixture() {
    // The set-up calls return something that tests true on failure, hence the bare return.
    if (InitializeVulkanInstance(*instance, VulkanInstanceOptions{}, VulkanDriverKind::Lavapipe)) return;
    if (instance->physical_devices.empty()) return;
    if (InitializeVulkanAdapter(*adapter, instance->procs, instance->physical_devices[0], instance->global)) return;
    device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, {}, instance, adapter));
    if (InitializeVulkanDevice(*device, {})) return;
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    };
    // Adding with += keeps the totals right if two bindings share a type.
    for (const auto& b : bindings) counts[b.descriptorType] += b.descriptorCount;
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = 3;
    info.pBindings = bindings;
    // Set last, so ok means that every step before it succeeded too.
    ok = device->procs().vkCreateDescriptorSetLayout(device->handle(), &info, nullptr, &layout) == VK_SUCCESS;
  }
  ~Fixture() {
    // After an early return device may be null; a non-null layout proves that it was created.
    if (layout != VK_NULL_HANDLE) device->procs().vkDestroyDescriptorSetLayout(device->handle(), layout, nullptr);
  }
};

Fixture& GetFixture() {
  // The final 0 keeps a value already in the environment. This has to come before the fixture is
  // built, because the Vulkan loader looks at the variable when an instance is made.
  setenv("VK_ICD_FILENAMES", kVulkanLavapipeIcdFile, 0);
  // Built once, on the first call from either benchmark; a failed set-up is kept as well and not
  // tried again.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_Allocator(benchmark::State& state) {
  Fixture& f = GetFixture();
  if (!f.ok) {
    state.SkipWithError("no Vulkan device on the CPU driver");
    return;
  }
  auto allocator =
      GpuRef<LayoutDescriptorAllocator>::Adopt(new LayoutDescriptorAllocator(f.device.get(), f.layout, f.counts));
  // Starting at 1 makes the first FinishReturns call pass 0, a serial that no set was returned
  // under.
  uint64_t serial = 1;
  for (auto _ : state) {
    for (int i = 0; i < kSetsPerIteration; ++i) {
      auto set = allocator->Allocate();
      if (!set.ok()) {
        state.SkipWithError("allocation failed");
        return;
      }
      benchmark::DoNotOptimize(set.value.set);
      allocator->Return(set.value, serial);
      // After each 64th set the previous serial is finished, not the current one: sets returned
      // under serial 5 wait until the group under serial 6 is complete. The 32 sets left at the
      // end of an iteration keep their serial, so the next iteration's first group holds 96 and at
      // most 160 sets are waiting at once.
      if (i % kSetsPerSerial == kSetsPerSerial - 1) allocator->FinishReturns(serial++ - 1);
    }
  }
  state.counters["pools"] = static_cast<double>(allocator->pools().size());
  state.SetItemsProcessed(state.iterations() * kSetsPerIteration);
}
BENCHMARK(BM_Allocator)->Unit(benchmark::kMillisecond);

void BM_Direct(benchmark::State& state) {
  Fixture& f = GetFixture();
  if (!f.ok) {
    state.SkipWithError("no Vulkan device on the CPU driver");
    return;
  }
  const VulkanProcedureTable& p = f.device->procs();
  const VkDevice device = f.device->handle();
  std::vector<VkDescriptorPoolSize> sizes;
  // Room for 128 full sets, to match maxSets below: 256 uniform buffers, 256 sampled images, 128
  // samplers.
  for (const auto& [type, count] : f.counts) sizes.push_back({type, count * 128});
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Vulkan allows vkFreeDescriptorSets only on pools created with this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 128;
  info.poolSizeCount = static_cast<uint32_t>(sizes.size());
  info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (p.vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    state.SkipWithError("vkCreateDescriptorPool failed");
    return;
  }
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &f.layout;
  for (auto _ : state) {
    for (int i = 0; i < kSetsPerIteration; ++i) {
      VkDescriptorSet set = VK_NULL_HANDLE;
      if (p.vkAllocateDescriptorSets(device, &allocate, &set) != VK_SUCCESS) {
        state.SkipWithError("vkAllocateDescriptorSets failed");
        break;
      }
      benchmark::DoNotOptimize(set);
      // The set goes back at once, with no serial to wait for, since no GPU work refers to it; the
      // pool holds one live set at a time.
      p.vkFreeDescriptorSets(device, pool, 1, &set);
    }
  }
  p.vkDestroyDescriptorPool(device, pool, nullptr);
  state.SetItemsProcessed(state.iterations() * kSetsPerIteration);
}
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond);

}  // namespace
