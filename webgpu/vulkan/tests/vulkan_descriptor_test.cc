// Descriptor sets of one layout on Mesa's CPU driver: pool shapes, hand-out order, returns that wait
// for their serial, layouts beyond the pool budget, and a failing allocation.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "webgpu/vulkan/tests/vulkan_test_device.h"
#include "webgpu/vulkan/vulkan_descriptor_allocator.h"

namespace webgpu {
namespace {

// The expected counts follow a budget of 512 descriptors per pool: a set of 3 + 2 = 5 descriptors
// gives 512 / 5 = 102 sets, hence 2 * 102 = 204 images and 3 * 102 = 306 buffers.
TEST(VulkanDescriptorShapeTest, SetsPerPoolFromTheBudget) {
  const struct {
    std::map<VkDescriptorType, uint32_t> counts;
    uint16_t sets;
    // Listed in the key order of the counts map, so by enum value: sampled images come before
    // uniform buffers although the case names them second.
    std::vector<std::pair<VkDescriptorType, uint32_t>> sizes;
  } cases[] = {
      {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2}},
       102,
       {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 204}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 306}}},
      {{}, 512, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}}},  // no descriptors: one, not multiplied
      {{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512}}, 1, {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512}}},
      // Beyond the budget a pool still holds one set (a pool of none is invalid).
      {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1000}}, 1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1000}}},
  };
  for (const auto& c : cases) {
    std::vector<VkDescriptorPoolSize> sizes;
    uint16_t sets = 0;
    ComputeDescriptorPoolShape(c.counts, sizes, sets);
    EXPECT_EQ(sets, c.sets);
    // A fatal check, since the loop below indexes both lists by the same i.
    ASSERT_EQ(sizes.size(), c.sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i].type, c.sizes[i].first);
      EXPECT_EQ(sizes[i].descriptorCount, c.sizes[i].second);
    }
  }
}

class VulkanDescriptorTest : public VulkanLavapipeDeviceTest {
 protected:
  void SetUp() override {
    VulkanLavapipeDeviceTest::SetUp();
    // The base SetUp can skip or fail without leaving this function, so both outcomes are tested
    // here before a device is made.
    if (IsSkipped() || HasFatalFailure()) return;
    device_ = MakeDevice();
    ASSERT_TRUE(device_);
  }
  void TearDown() override {
    // Layouts go while the device still exists, because destroying them needs its handle. The
    // tests hold their allocators in locals, which are gone by now. If no device was made, the
    // list is empty and the null device_ is not touched.
    for (VkDescriptorSetLayout layout : layouts_)
      device_->procs().vkDestroyDescriptorSetLayout(device_->handle(), layout, nullptr);
    device_ = nullptr;
    VulkanLavapipeDeviceTest::TearDown();
  }

  // A layout of one binding per entry, each of `count` descriptors; the counts per type are added up.
  VkDescriptorSetLayout MakeLayout(const std::vector<std::pair<VkDescriptorType, uint32_t>>& bindings,
                                   std::map<VkDescriptorType, uint32_t>& counts) {
    std::vector<VkDescriptorSetLayoutBinding> list;
    for (const auto& [type, count] : bindings) {
      // The binding number is the list size before the push, so bindings are numbered 0, 1, 2 in
      // the order given.
      list.push_back({static_cast<uint32_t>(list.size()), type, count, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
      // Two bindings of one type share a map entry: 1000 storage buffer bindings of 1 end up as a
      // single count of 1000.
      counts[type] += count;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(list.size());
    info.pBindings = list.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(device_->procs().vkCreateDescriptorSetLayout(device_->handle(), &info, nullptr, &layout), VK_SUCCESS);
    layouts_.push_back(layout);
    return layout;
  }

  GpuRef<LayoutDescriptorAllocator> MakeAllocator(const std::vector<std::pair<VkDescriptorType, uint32_t>>& bindings) {
    std::map<VkDescriptorType, uint32_t> counts;
    VkDescriptorSetLayout layout = MakeLayout(bindings, counts);
    return GpuRef<LayoutDescriptorAllocator>::Adopt(new LayoutDescriptorAllocator(device_.get(), layout, counts));
  }

  GpuRef<VulkanDevice> device_;
  std::vector<VkDescriptorSetLayout> layouts_;
};

// The 102 sets of pool 0 are handed out from index 101 down to 0. Set 103 finds no pool with room,
// so pool 1 is opened and starts at 101 again.
TEST_F(VulkanDescriptorTest, PoolsAreFilledHighestIndexFirstAndGrowWhenFull) {
  auto allocator = MakeAllocator({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2}});
  ASSERT_EQ(allocator->sets_per_pool(), 102);
  std::vector<AllocatedDescriptorSet> sets;
  for (int i = 0; i < 102; ++i) {
    auto set = AllocateDescriptorSet(*allocator);
    ASSERT_TRUE(set.ok()) << set.error->message;
    sets.push_back(set.value);
  }
  EXPECT_EQ(sets.front().index, 101);
  EXPECT_EQ(sets.back().index, 0);
  EXPECT_NE(sets.front().set, sets.back().set);
  EXPECT_EQ(allocator->pools().size(), 1u);
  EXPECT_TRUE(allocator->available_pools().empty());  // the full pool left the list
  auto next = AllocateDescriptorSet(*allocator);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value.pool, 1u);
  EXPECT_EQ(next.value.index, 101);
}

TEST_F(VulkanDescriptorTest, ReturnedSetIsReusedOnlyAfterItsSerialCompletes) {
  auto allocator = MakeAllocator({{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256}});  // two sets per pool
  auto a = AllocateDescriptorSet(*allocator);
  auto b = AllocateDescriptorSet(*allocator);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(allocator->available_pools().empty());
  // Serial 7 stands for the last use of the set. Finishing serial 6 must leave the return pending,
  // or the set could be rewritten while still in use.
  allocator->Return(a.value, 7);
  FinishDescriptorSetReturns(*allocator, 6);
  EXPECT_EQ(allocator->pending_return_count(), 1u);
  EXPECT_TRUE(allocator->available_pools().empty());
  auto c = AllocateDescriptorSet(*allocator);  // from a new pool, not the returned set
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value.pool, 1u);
  // Pool 1 still has one free set, so pool 0 joins the list behind it when serial 7 completes.
  FinishDescriptorSetReturns(*allocator, 7);
  EXPECT_EQ(allocator->pending_return_count(), 0u);
  // Pool 0 is available again, and last in the list, so it is used first.
  EXPECT_EQ(allocator->available_pools().back(), 0u);
  auto d = AllocateDescriptorSet(*allocator);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value.pool, a.value.pool);
  EXPECT_EQ(d.value.index, a.value.index);
  EXPECT_EQ(d.value.set, a.value.set);
}

TEST_F(VulkanDescriptorTest, LayoutsWithoutDescriptorsOrBeyondTheBudgetAllocate) {
  auto empty = MakeAllocator({});
  auto set = AllocateDescriptorSet(*empty);
  ASSERT_TRUE(set.ok()) << set.error->message;
  // With no descriptors to divide by, the whole budget of 512 becomes the number of sets, and the
  // highest index is 511.
  EXPECT_EQ(set.value.index, 511);

  std::vector<std::pair<VkDescriptorType, uint32_t>> bindings(1000, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1});
  auto large = MakeAllocator(bindings);
  // 1000 descriptors exceed 512, so each pool holds a single set. Every allocation therefore opens
  // the next pool, and the index stays 0.
  EXPECT_EQ(large->sets_per_pool(), 1);
  for (uint32_t i = 0; i < 2; ++i) {
    auto one = AllocateDescriptorSet(*large);
    ASSERT_TRUE(one.ok()) << one.error->message;
    EXPECT_EQ(one.value.pool, i);
    EXPECT_EQ(one.value.index, 0);
  }
}

PFN_vkAllocateDescriptorSets g_real_allocate = nullptr;
// Stands in for the driver's entry point and leaves the output handles unwritten, so the caller
// has only the result code to go by.
VKAPI_ATTR VkResult VKAPI_CALL FailingAllocate(VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
  return VK_ERROR_OUT_OF_POOL_MEMORY;
}

TEST_F(VulkanDescriptorTest, FailedSetAllocationDestroysThePoolAndKeepsNoRecord) {
  auto allocator = MakeAllocator({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}});
  g_real_allocate = device_->procs().vkAllocateDescriptorSets;
  device_->mutable_procs().vkAllocateDescriptorSets = FailingAllocate;
  auto set = AllocateDescriptorSet(*allocator);
  // Restored before the first ASSERT, which could leave the test early, and because the retry
  // needs the real procedure.
  device_->mutable_procs().vkAllocateDescriptorSets = g_real_allocate;
  ASSERT_NE(set.error, nullptr);
  EXPECT_EQ(set.error->message, "vkAllocateDescriptorSets failed with VK_ERROR_OUT_OF_POOL_MEMORY");
  EXPECT_TRUE(allocator->pools().empty());
  EXPECT_TRUE(allocator->available_pools().empty());
  auto retry = AllocateDescriptorSet(*allocator);
  ASSERT_TRUE(retry.ok());
  // Pool number 0 shows that the failed attempt used up no pool index.
  EXPECT_EQ(retry.value.pool, 0u);
}

}  // namespace
}  // namespace webgpu
