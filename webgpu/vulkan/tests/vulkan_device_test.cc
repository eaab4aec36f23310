// Device creation: queue family, extension names, the feature chain, driver messages as error
// details, the memory allocator and deferred destruction; then the same on Mesa's CPU driver.
#include "webgpu/vulkan/vulkan_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "webgpu/vulkan/tests/vulkan_test_device.h"
#include "webgpu/vulkan/vulkan_backend.h"

namespace webgpu {
namespace {

using E = VulkanDeviceExtension;

// Only the flags matter to the cases below. The other fields stay zero, apart from a queue count
// of 1.
VkQueueFamilyProperties Family(VkQueueFlags flags) {
  VkQueueFamilyProperties family{};
  family.queueFlags = flags;
  family.queueCount = 1;
  return family;
}

// One family must carry both bits, and the first such family wins: in the first case index 2 is
// taken although index 3 qualifies too. Graphics and compute split over two families give -1, as
// does an empty list.
TEST(VulkanDeviceTest, QueueFamilyNeedsGraphicsAndCompute) {
  constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
  const struct {
    std::vector<VkQueueFlags> flags;
    int32_t expected;
  } cases[] = {
      {{G | T, C, G | C | T, G | C}, 2},  // the graphics-only family comes first, the later one has both
      {{G | C}, 0},
      {{G, C | T}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    std::vector<VkQueueFamilyProperties> families;
    for (VkQueueFlags f : c.flags) families.push_back(Family(f));
    EXPECT_EQ(ChooseVulkanQueueFamily(families), c.expected);
  }
}

// The second argument is a packed Vulkan version, with the major number from bit 22 and the minor
// from bit 12, so the three calls ask for 1.0, 1.1 and 1.3. Maintenance1 became core in 1.1 and
// driver properties in 1.2, which is why they drop out in turn, while the swapchain extension is
// never core.
TEST(VulkanDeviceTest, ExtensionsCoreAtTheDeviceVersionAreNotNamed) {
  const VulkanDeviceExtensionSet set = VulkanExtensionBit(E::Maintenance1) | VulkanExtensionBit(E::Swapchain) |
                                       VulkanExtensionBit(E::DriverProperties) |
                                       VulkanExtensionBit(E::GetPhysicalDeviceProperties2);
  // Copies into strings so that the comparison is by text. Comparing const char* would compare
  // addresses.
  auto names = [](const std::vector<const char*>& list) {
    std::vector<std::string> out(list.begin(), list.end());
    return out;
  };
  // The instance extension mirrored in the device set is never a device extension name.
  EXPECT_EQ(names(VulkanDeviceExtensionNames(set, 0x400000)),
            (std::vector<std::string>{"VK_KHR_maintenance1", "VK_KHR_driver_properties", "VK_KHR_swapchain"}));
  EXPECT_EQ(names(VulkanDeviceExtensionNames(set, 0x401000)),
            (std::vector<std::string>{"VK_KHR_driver_properties", "VK_KHR_swapchain"}));
  EXPECT_EQ(names(VulkanDeviceExtensionNames(set, 0x403000)), (std::vector<std::string>{"VK_KHR_swapchain"}));
}

// Counts the VkBool32 members of VkPhysicalDeviceFeatures that are on.
int EnabledCount(const VkPhysicalDeviceFeatures& features) {
  // Works because the struct consists of VkBool32 members alone, so it can be read as an array of
  // them without padding.
  const VkBool32* values = reinterpret_cast<const VkBool32*>(&features);
  int count = 0;
  for (size_t i = 0; i < sizeof(features) / sizeof(VkBool32); ++i) count += values[i] ? 1 : 0;
  return count;
}

// An adapter with the extension bits that the chain tests need. Zero initialisation and the
// integer dot product have their bit set but no feature value, so a test that finds their structs
// in the chain knows that the extension bit alone put them there.
VulkanFeatureChain AllAvailable() {
  VulkanFeatureChain available;
  available.extensions =
      VulkanExtensionBit(E::GetPhysicalDeviceProperties2) | VulkanExtensionBit(E::SubgroupSizeControl) |
      VulkanExtensionBit(E::ZeroInitializeWorkgroupMemory) | VulkanExtensionBit(E::ShaderIntegerDotProduct) |
      VulkanExtensionBit(E::Robustness2) | VulkanExtensionBit(E::ShaderSubgroupUniformControlFlow);
  available.subgroup_size_control.subgroupSizeControl = VK_TRUE;
  available.robustness2.robustBufferAccess2 = VK_TRUE;
  available.features.samplerAnisotropy = VK_TRUE;
  return available;
}

// Two sources feed the chain. The adapter's extension bits bring in most structs, while the
// shader_f16 request adds both the float16 and the 16-bit storage struct, for which AllAvailable
// sets no bit. The order is part of the expectation.
TEST(VulkanDeviceTest, FeatureChainOrderAndContent) {
  VulkanRequestedFeatures request;
  request.shader_f16 = true;
  request.subgroup_uniform_control_flow = true;
  VulkanDeviceCreateChain chain;
  BuildVulkanDeviceFeatures(AllAvailable(), request, chain);
  EXPECT_EQ(chain.chained, (std::vector<VkStructureType>{
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ZERO_INITIALIZE_WORKGROUP_MEMORY_FEATURES,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_UNIFORM_CONTROL_FLOW_FEATURES_KHR}));
  // The chain as the driver walks it matches the list.
  ASSERT_EQ(chain.next, &chain.features2);
  // Vulkan requires pEnabledFeatures to be null when VkPhysicalDeviceFeatures2 is in the pNext
  // chain, so the core features travel in features2 alone.
  EXPECT_EQ(chain.enabled, nullptr);
  std::vector<VkStructureType> walked;
  // The walk starts behind features2, which is the head of the chain and is not named in the
  // chained list.
  for (auto* s = static_cast<const VkBaseInStructure*>(chain.features2.pNext); s; s = s->pNext)
    walked.push_back(s->sType);
  EXPECT_EQ(walked, chain.chained);
  EXPECT_TRUE(chain.used.subgroup_size_control.subgroupSizeControl);  // copied as the adapter reports it
  EXPECT_TRUE(chain.used.robustness2.robustBufferAccess2);
  EXPECT_TRUE(chain.used.shader_float16_int8.shaderFloat16);
  EXPECT_TRUE(chain.used.storage_16bit.storageInputOutput16);
  // Follows the request, whose robustness is on unless cleared: AllAvailable does not report this
  // feature.
  EXPECT_TRUE(chain.features2.features.robustBufferAccess);
  // The whole struct is compared, so what the device records as used cannot differ in any core
  // feature from what the driver is given.
  EXPECT_EQ(std::memcmp(&chain.features2.features, &chain.used.features, sizeof(VkPhysicalDeviceFeatures)), 0);
}

// Feature structs can only be chained through VkPhysicalDeviceFeatures2, which needs this
// extension. Without it the core features go in by the plain pointer, and even the f16 and control
// flow requests add nothing to the chain.
TEST(VulkanDeviceTest, WithoutProperties2OnlyTheCoreFeaturesArePassed) {
  VulkanFeatureChain available = AllAvailable();
  available.extensions &= ~VulkanExtensionBit(E::GetPhysicalDeviceProperties2);
  VulkanRequestedFeatures request;
  request.shader_f16 = true;
  request.subgroup_uniform_control_flow = true;
  VulkanDeviceCreateChain chain;
  BuildVulkanDeviceFeatures(available, request, chain);
  EXPECT_EQ(chain.next, nullptr);
  // The pointer leads into chain.used, so chain has to outlive the device creation call that reads
  // it.
  EXPECT_EQ(chain.enabled, &chain.used.features);
  EXPECT_TRUE(chain.chained.empty());
  EXPECT_FALSE(chain.used.robustness2.robustBufferAccess2);  // not enabled, so not reported as enabled
  EXPECT_FALSE(chain.used.shader_float16_int8.shaderFloat16);
  // The extension set is kept in full. Only the feature values are held back.
  EXPECT_EQ(chain.used.extensions, available.extensions);
}

// Each row switches on one request and names the one core feature that must follow. Availability
// is deliberately left blank for these features, so the values can only come from the request.
TEST(VulkanDeviceTest, FeaturesFollowTheRequest) {
  VulkanFeatureChain available;
  available.extensions = VulkanExtensionBit(E::GetPhysicalDeviceProperties2);
  struct Case {
    const char* name;
    void (*set)(VulkanRequestedFeatures&);
    // A pointer to member, so the loop can read a different feature for each row with the same
    // expression.
    VkBool32 VkPhysicalDeviceFeatures::*feature;
  };
  const Case cases[] = {
      {"bc", [](VulkanRequestedFeatures& r) { r.texture_compression_bc = true; },
       &VkPhysicalDeviceFeatures::textureCompressionBC},
      {"etc2", [](VulkanRequestedFeatures& r) { r.texture_compression_etc2 = true; },
       &VkPhysicalDeviceFeatures::textureCompressionETC2},
      {"astc", [](VulkanRequestedFeatures& r) { r.texture_compression_astc = true; },
       &VkPhysicalDeviceFeatures::textureCompressionASTC_LDR},
      {"depth clip", [](VulkanRequestedFeatures& r) { r.depth_clip_control = true; },
       &VkPhysicalDeviceFeatures::depthClamp},
      {"dual source", [](VulkanRequestedFeatures& r) { r.dual_source_blending = true; },
       &VkPhysicalDeviceFeatures::dualSrcBlend},
  };
  // Robustness is on by default and would add robustBufferAccess to the count, so it is cleared
  // for the base and for every row copied from it.
  VulkanRequestedFeatures none;
  none.robustness = false;
  VulkanDeviceCreateChain base;
  BuildVulkanDeviceFeatures(available, none, base);
  EXPECT_EQ(EnabledCount(base.used.features), 6);  // the six always on
  EXPECT_FALSE(base.used.features.robustBufferAccess);
  EXPECT_TRUE(base.chained.empty());
  // Set after the base was built, so the base count stays at 6. From here on anisotropy is on in
  // each row, since it follows the adapter and not the request.
  available.features.samplerAnisotropy = VK_TRUE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VulkanRequestedFeatures request = none;
    c.set(request);
    VulkanDeviceCreateChain chain;
    BuildVulkanDeviceFeatures(available, request, chain);
    EXPECT_TRUE(chain.used.features.*c.feature);
    EXPECT_TRUE(chain.used.features.samplerAnisotropy);
    // Six always on, plus anisotropy, plus the requested one make 8. The exact count also catches
    // a request that switches on a second feature.
    EXPECT_EQ(EnabledCount(chain.used.features), 8);
  }
}

// A device that was never initialised: its pending messages alone.
class VulkanDeviceMessagesTest : public ::testing::Test {
 protected:
  // The routing flag belongs to the instance, not to the device, so it is set on the shared state
  // that the new device is given.
  GpuRef<VulkanDevice> MakeDevice(bool route) {
    instance_->route_messages_to_devices = route;
    return GpuRef<VulkanDevice>::Adopt(
        new VulkanDevice(nullptr, GpuDeviceDescriptor{}, instance_, std::make_shared<VulkanAdapter>()));
  }
  // Held by the fixture as well as by the device, so the logged messages can still be read after
  // the device is released.
  std::shared_ptr<VulkanInstanceState> instance_ = std::make_shared<VulkanInstanceState>();
};

TEST_F(VulkanDeviceMessagesTest, ErrorsTakeThePendingMessagesNewestFirst) {
  auto device = MakeDevice(true);
  for (const char* message : {"first", "second", "third"}) PushVulkanDebugMessage(*device, message);
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "failed", 1);
  AppendVulkanDebugMessages(*device, *error);
  EXPECT_EQ(error->details, (std::vector<std::string>{"third", "second", "first"}));
  // The first error took the messages with it. A second one gets none, so no driver message is
  // reported twice.
  GpuErrorPtr next = GPU_ERROR(GpuErrorKind::Internal, "failed again", 1);
  AppendVulkanDebugMessages(*device, *next);
  EXPECT_TRUE(next->details.empty());
}

TEST_F(VulkanDeviceMessagesTest, MessagesStayWhenTheInstanceDoesNotRouteThem) {
  auto device = MakeDevice(false);
  PushVulkanDebugMessage(*device, "kept");
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "failed", 1);
  AppendVulkanDebugMessages(*device, *error);
  EXPECT_TRUE(error->details.empty());
  // Dropping the reference is what moves the pending message to the instance's log, so this has to
  // come before the log is read.
  device = nullptr;
  // Released with the device, they reach the log instead of vanishing.
  auto logged = instance_->TakeLoggedMessages();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].second, "kept");
}

// Both limits are passed at once: three messages too many, each twice the allowed length. The kept
// ones are cut to kMaxLength, and the three surplus ones are replaced by a single line that counts
// them, which makes kMaxMessages + 1 details.
TEST_F(VulkanDeviceMessagesTest, ManyMessagesAreCappedAndCounted) {
  auto device = MakeDevice(true);
  for (size_t i = 0; i < VulkanPendingMessages::kMaxMessages + 3; ++i)
    PushVulkanDebugMessage(*device, std::string(VulkanPendingMessages::kMaxLength * 2, 'x'));
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "failed", 1);
  AppendVulkanDebugMessages(*device, *error);
  ASSERT_EQ(error->details.size(), VulkanPendingMessages::kMaxMessages + 1);
  EXPECT_EQ(error->details[0].size(), VulkanPendingMessages::kMaxLength);
  // The count comes last, after the messages themselves, which are listed newest first.
  EXPECT_EQ(error->details.back(), "3 further driver messages were dropped.");
}

// Blocks are an eighth of the heap, up to 64 MiB: 256 MiB / 8 = 32 MiB for type 0, while 4 GiB / 8
// = 512 MiB is held to 64 MiB for types 1 and 2. Those two share heap 1 but still get a
// sub-allocator each.
TEST(VulkanMemoryTest, OneSubAllocatorPerMemoryTypeSizedByItsHeap) {
  std::vector<VkMemoryHeap> heaps = {{VkDeviceSize{256} << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT},
                                     {VkDeviceSize{4} << 30, 0}};
  std::vector<VkMemoryType> types = {
      {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0},
      {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1},
      {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
       1}};
  // No procedure is filled in, so nothing in this test may get as far as a driver call, the
  // failing allocation at the end included.
  VulkanProcedureTable procs;
  VulkanMemoryAllocator allocator(&procs, VK_NULL_HANDLE, types, heaps, 64);
  ASSERT_EQ(allocator.sub_allocator_count(), 3u);
  const VkDeviceSize expected_heap[] = {heaps[0].size, heaps[1].size, heaps[1].size};
  const VkDeviceSize expected_block[] = {VkDeviceSize{32} << 20, VkDeviceSize{64} << 20, VkDeviceSize{64} << 20};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(allocator.sub_allocator(i).memory_type(), i);
    EXPECT_EQ(allocator.sub_allocator(i).heap_size(), expected_heap[i]);
    EXPECT_EQ(allocator.sub_allocator(i).block_size(), expected_block[i]);
    EXPECT_EQ(allocator.sub_allocator(i).block_count(), 0u);  // nothing allocated before the first request
  }
  constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  // The arguments are the mask of allowed types, the required properties and the preferred ones. A
  // preference only decides between types that have what is required: with type 2 masked out, type
  // 1 is still accepted. No match at all gives -1.
  EXPECT_EQ(allocator.FindMemoryType(0b111, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0), 0);
  EXPECT_EQ(allocator.FindMemoryType(0b111, kHost, VK_MEMORY_PROPERTY_HOST_CACHED_BIT), 2);
  EXPECT_EQ(allocator.FindMemoryType(0b011, kHost, VK_MEMORY_PROPERTY_HOST_CACHED_BIT), 1);  // preferred not allowed
  EXPECT_EQ(allocator.FindMemoryType(0b001, kHost, 0), -1);
  // Size, alignment and type mask. Only type 0 is allowed and it is not host visible, so the
  // request fails before any memory is asked for.
  VkMemoryRequirements requirements{256, 256, 0b001};
  auto none = allocator.Allocate(requirements, kHost, 0, true);
  ASSERT_NE(none.error, nullptr);
  EXPECT_EQ(none.error->kind, GpuErrorKind::OutOfMemory);
}

// Memory handed out by a fake driver: distinct handles, a record of what was freed.
struct FakeMemory {
  // Starts above zero because a zero handle would be VK_NULL_HANDLE. Counting up keeps every
  // handle distinct, which lets the test tell blocks apart.
  uint64_t next = 0x1000;
  std::vector<VkDeviceSize> allocated;
  // In the order of the calls, so a test can check which block went first.
  std::vector<uint64_t> freed;
} g_memory;
VKAPI_ATTR VkResult VKAPI_CALL FakeAllocate(VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                                            VkDeviceMemory* out) {
  g_memory.allocated.push_back(info->allocationSize);
  *out = reinterpret_cast<VkDeviceMemory>(g_memory.next++);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeFree(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
  g_memory.freed.push_back(reinterpret_cast<uint64_t>(memory));
}

TEST(VulkanMemoryTest, SubAllocationsReuseFreedRangesAndFreeEmptyBlocks) {
  // The record is global because the Vulkan entry points carry no user pointer. It is reset here
  // so that a repeated run starts with empty lists.
  g_memory = FakeMemory{};
  VulkanProcedureTable procs;
  procs.vkAllocateMemory = FakeAllocate;
  procs.vkFreeMemory = FakeFree;
  // 8 MiB heap: 1 MiB blocks, requests above 512 KiB are dedicated.
  VulkanMemorySubAllocator sub(&procs, VK_NULL_HANDLE, 0, VkDeviceSize{8} << 20, 256);
  constexpr VkDeviceSize K = 1024;
  auto take = [&](VkDeviceSize size, VkDeviceSize alignment) {
    auto a = sub.Allocate(size, alignment, false);
    EXPECT_TRUE(a.ok());
    return a.value;
  };
  // With a granularity of 256, a takes bytes 0 to 256 and b, 300 rounded up to 512, takes 1024 to
  // 1536. The bytes from 256 to 1024 stay free, and c lands at their start.
  auto a = take(100, 1);     // rounded up to the granularity
  auto b = take(300, 1024);  // aligned past a
  auto c = take(256, 1);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.size, 256u);
  EXPECT_EQ(b.offset, 1024u);
  EXPECT_EQ(c.offset, 256u);  // the gap a's alignment left is used first
  EXPECT_EQ(g_memory.allocated, (std::vector<VkDeviceSize>{K * K}));
  sub.Free(a);
  sub.Free(c);
  // Neither freed range could hold 512 bytes alone. Offset 0 is only possible if a's 256 bytes
  // were joined with the free space behind them.
  auto d = take(512, 1);  // a's and c's ranges, merged
  EXPECT_EQ(d.offset, 0u);
  // 600 KiB is above half a block, so it gets memory of exactly its own size instead of a place in
  // a 1 MiB block.
  auto big = take(600 * K, 1);
  EXPECT_EQ(big.block, VulkanMemoryAllocation::kDedicated);
  EXPECT_EQ(g_memory.allocated.back(), 600 * K);
  // Exactly half a block is still sub-allocated. Behind b there are 1048576 - 1536 = 1047040
  // bytes, enough for one request of 524288 but not for two, so r2 needs a new block.
  auto r1 = take(512 * K, 1);  // fits behind b in the first block
  auto r2 = take(512 * K, 1);  // does not: a second block
  EXPECT_EQ(r1.memory, d.memory);
  EXPECT_NE(r2.memory, d.memory);
  // The first block and r2's. The dedicated allocation is not counted.
  EXPECT_EQ(sub.block_count(), 2u);
  // The order decides the record checked below: big is released at once, while the first block
  // goes only with r1, the last allocation in it.
  for (const auto& allocation : {big, b, d, r1}) sub.Free(allocation);
  EXPECT_EQ(sub.block_count(), 1u);  // the first block was left empty and freed
  EXPECT_EQ(g_memory.freed,
            (std::vector<uint64_t>{reinterpret_cast<uint64_t>(big.memory), reinterpret_cast<uint64_t>(d.memory)}));
  // The remaining block is used before a new one is made, so no fourth allocation reaches the
  // driver.
  auto again = take(K, 1);  // beside r2
  EXPECT_EQ(again.memory, r2.memory);
  sub.Free(again);
  sub.Free(r2);
  EXPECT_EQ(sub.block_count(), 0u);
  // The dedicated memory and both blocks: everything the fake driver handed out has been returned.
  EXPECT_EQ(g_memory.freed.size(), 3u);
}

// On Mesa's CPU driver.

TEST_F(VulkanLavapipeDeviceTest, DeviceHasItsQueueFeaturesAndProcedures) {
  for (bool robust : {true, false}) {
    SCOPED_TRACE(robust);
    GpuDeviceDescriptor descriptor;
    // Setting toggle 6 switches robust buffer access off, so the loop covers the default and the
    // opposite.
    descriptor.toggles.set(6, !robust);
    auto device = MakeDevice({}, descriptor);
    ASSERT_TRUE(device);
    EXPECT_NE(device->handle(), VK_NULL_HANDLE);
    EXPECT_TRUE(device->queue_families()[device->queue_family()].queueFlags & VK_QUEUE_GRAPHICS_BIT);
    EXPECT_TRUE(device->queue_families()[device->queue_family()].queueFlags & VK_QUEUE_COMPUTE_BIT);
    EXPECT_EQ(device->features().features.robustBufferAccess != 0, robust);
    EXPECT_TRUE(device->features().features.fragmentStoresAndAtomics);
    EXPECT_EQ(device->features().extensions, adapter_->info.features.extensions);
    EXPECT_NE(device->procs().vkCmdDraw, nullptr);
    ASSERT_NE(device->vulkan_queue(), nullptr);
    EXPECT_NE(device->vulkan_queue()->handle(), VK_NULL_HANDLE);
    // A command buffer is ready for recording as soon as the device exists, before any work is
    // submitted.
    EXPECT_NE(device->vulkan_queue()->recording_context().command_buffer, VK_NULL_HANDLE);
    EXPECT_EQ(device->memory_allocator()->sub_allocator_count(), device->memory_types().size());
    EXPECT_EQ(device->state(), GpuDeviceState::kAlive);
  }
}

// Goes through the backend-neutral classes: the Vulkan adapter is wrapped as a physical device,
// that as a GpuAdapter, and its CreateDevice makes the device.
TEST_F(VulkanLavapipeDeviceTest, CoreAdapterCreatesAVulkanDevice) {
  GpuRef<VulkanPhysicalDevice> physical;
  GpuErrorPtr error = CreateVulkanPhysicalDevice(nullptr, instance_, adapter_, physical);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  EXPECT_EQ(physical->backend_type(), WGPUBackendType_Vulkan);
  EXPECT_EQ(physical->adapter_type(), WGPUAdapterType_CPU);
  EXPECT_EQ(physical->info().name, adapter_->name);
  // Mesa's CPU driver names its vendor and its architecture through the name tables.
  EXPECT_EQ(physical->info().vendor_id, 0x10005u);
  EXPECT_EQ(physical->info().vendor_name, "mesa");
  EXPECT_EQ(physical->info().architecture_name, "llvmpipe");
  EXPECT_EQ(physical->limits().maxBindingsPerBindGroup, GpuLimits{}.maxBindingsPerBindGroup);
  auto adapter = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(physical.get(), true, {}, WGPUPowerPreference_Undefined));
  GpuRef<GpuDevice> device;
  error = adapter->CreateDevice(GpuDeviceDescriptor{}, device);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  // The cast is valid because the physical device reported the Vulkan backend above, so its
  // devices are VulkanDevice objects.
  auto* vulkan = static_cast<VulkanDevice*>(device.get());
  EXPECT_NE(vulkan->handle(), VK_NULL_HANDLE);
  EXPECT_EQ(vulkan->adapter(), adapter.get());
}

TEST_F(VulkanLavapipeDeviceTest, CoreInstanceOffersTheVulkanAdapters) {
  // Has to come before the enumeration, which can only offer adapters of backends that are
  // registered.
  RegisterVulkanBackend();
  auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  ASSERT_EQ(InitializeGpuInstance(*instance, nullptr), nullptr);
  WGPURequestAdapterOptions options{};
  options.backendType = WGPUBackendType_Vulkan;
  options.forceFallbackAdapter = 1;
  auto adapters = EnumerateGpuAdapters(*instance, &options);
  ASSERT_EQ(adapters.size(), 1u);  // the CPU driver alone
  EXPECT_EQ(adapters[0]->physical_device()->adapter_type(), WGPUAdapterType_CPU);
  options.forceFallbackAdapter = 0;
  auto all = EnumerateGpuAdapters(*instance, &options);
  ASSERT_GE(all.size(), 2u);                                                 // the system loader's and the CPU driver's
  EXPECT_EQ(all.back()->physical_device(), adapters[0]->physical_device());  // made once
  GpuRef<GpuDevice> device;
  GpuErrorPtr error = all[0]->CreateDevice(GpuDeviceDescriptor{}, device);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  EXPECT_NE(static_cast<VulkanDevice*>(device.get())->handle(), VK_NULL_HANDLE);
  // Released before the logs are read, so messages raised while the device is torn down are caught
  // as well.
  device = nullptr;
  auto* connection =
      static_cast<VulkanGpuBackendConnection*>(GetOrConnectGpuBackend(*instance, WGPUBackendType_Vulkan));
  // Creating and releasing the device must leave no message in either driver's log.
  for (VulkanDriverKind kind : {VulkanDriverKind::System, VulkanDriverKind::Lavapipe})
    EXPECT_TRUE(connection->vulkan().instance(kind)->TakeLoggedMessages().empty());
}

PFN_vkGetDeviceProcAddr g_real_get_device_proc = nullptr;
// Hides a single procedure and passes every other name on to the real lookup, which sits in a
// global because a Vulkan entry point cannot capture anything.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcWithoutDraw(VkDevice device, const char* name) {
  if (std::strcmp(name, "vkCmdDraw") == 0) return nullptr;
  return g_real_get_device_proc(device, name);
}

TEST_F(VulkanLavapipeDeviceTest, MissingDeviceProcedureFailsTheDeviceAndLeavesNothing) {
  g_real_get_device_proc = instance_->procs.vkGetDeviceProcAddr;
  instance_->procs.vkGetDeviceProcAddr = GetDeviceProcWithoutDraw;
  auto device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, {}, instance_, adapter_));
  GpuErrorPtr error = InitializeVulkanDevice(*device, {});
  // Put back before the first ASSERT, so that an early return cannot leave the shared procedure
  // table with the replacement in it.
  instance_->procs.vkGetDeviceProcAddr = g_real_get_device_proc;
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Missing procedure vkCmdDraw");
  // The backtrace runs from the inside out: the check that found the missing procedure is at the
  // front, and the outermost step that passed the error on is at the back.
  EXPECT_EQ(error->backtrace.front().line, kCheckVulkanDeviceProcs);
  EXPECT_EQ(error->backtrace.back().line, kCheckVulkanDeviceInit);
  // The failure leaves the device without a queue, so releasing it below has to cope with a partly
  // built object.
  EXPECT_EQ(device->vulkan_queue(), nullptr);
  device = nullptr;  // the VkDevice goes; the validation layer would report anything left
}

TEST_F(VulkanLavapipeDeviceTest, DriverErrorsAboutADeviceObjectBecomeItsErrorDetails) {
  // Without the layer nobody reports the wrong call below, and there would be no message to find.
  if (!validation_layer()) GTEST_SKIP() << "the validation layer is not installed (vulkan-validationlayers)";
  auto device = MakeDevice();
  ASSERT_TRUE(device);
  auto pair = AcquireCommandPoolAndBuffer(*device->vulkan_queue());
  ASSERT_TRUE(pair.ok());
  // The first end is valid and must succeed, so that the message can only come from the second.
  ASSERT_EQ(device->procs().vkEndCommandBuffer(pair.value.buffer), VK_SUCCESS);
  (void)device->procs().vkEndCommandBuffer(pair.value.buffer);  // not recording: the layer reports it
  // Destroying the pool frees its command buffer too. It happens before the details are read, so
  // the count of 1 also covers this call.
  device->procs().vkDestroyCommandPool(device->handle(), pair.value.pool, nullptr);
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "failed", 1);
  AppendVulkanDebugMessages(*device, *error);
  ASSERT_EQ(error->details.size(), 1u);
  EXPECT_NE(error->details[0].find("vkEndCommandBuffer"), std::string::npos) << error->details[0];
}

// Serials are kept in rising groups. The semaphore queued for serial 1 arrives after serial 3 and
// joins that group: deleting it later than needed is harmless, deleting it early would not be.
// Hence Tick(1) frees nothing, Tick(2) frees one and Tick(3) the other two.
TEST_F(VulkanLavapipeDeviceTest, DeferredDeletionsWaitForTheirSerial) {
  auto device = MakeDevice();
  ASSERT_TRUE(device);
  VulkanDeferredDeletions& deferred = *device->deferred_deletions();
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  VkSemaphore semaphores[3];
  for (VkSemaphore& s : semaphores)
    ASSERT_EQ(device->procs().vkCreateSemaphore(device->handle(), &info, nullptr, &s), VK_SUCCESS);
  deferred.DeleteWhenUnused(semaphores[0], 2);
  deferred.DeleteWhenUnused(semaphores[1], 3);
  deferred.DeleteWhenUnused(semaphores[2], 1);  // an older serial joins the newest group
  // A null handle is ignored, so the count below is 3 and not 4.
  deferred.DeleteWhenUnused(VkSemaphore{VK_NULL_HANDLE}, 1);
  EXPECT_EQ(deferred.PendingCount(), 3u);
  deferred.Tick(1);
  EXPECT_EQ(deferred.PendingCount(), 3u);
  deferred.Tick(2);
  EXPECT_EQ(deferred.PendingCount(), 2u);
  deferred.Tick(3);
  EXPECT_EQ(deferred.PendingCount(), 0u);
}

TEST_F(VulkanLavapipeDeviceTest, MemoryIsCarvedFromBlocksAndFreed) {
  auto device = MakeDevice();
  ASSERT_TRUE(device);
  const VulkanProcedureTable& p = device->procs();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 1000;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  VkBuffer buffers[2];
  VulkanMemoryAllocation allocations[2];
  VulkanMemoryAllocator& allocator = *device->memory_allocator();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(p.vkCreateBuffer(device->handle(), &info, nullptr, &buffers[i]), VK_SUCCESS);
    VkMemoryRequirements requirements;
    p.vkGetBufferMemoryRequirements(device->handle(), buffers[i], &requirements);
    auto allocation = allocator.Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, true);
    ASSERT_TRUE(allocation.ok()) << allocation.error->message;
    allocations[i] = allocation.value;
    // Vulkan requires the bind offset to be a multiple of the buffer's alignment. The offset
    // counts from the start of the block, not of the allocation.
    EXPECT_EQ(allocations[i].offset % requirements.alignment, 0u);
    ASSERT_NE(allocations[i].mapped, nullptr);
    ASSERT_EQ(p.vkBindBufferMemory(device->handle(), buffers[i], allocations[i].memory, allocations[i].offset),
              VK_SUCCESS);
    // The pointer already includes the allocation's offset. If it led to the start of the block,
    // the second fill would overwrite the first, which the check of byte 999 below would show.
    std::memset(allocations[i].mapped, 0x10 + i, 1000);
  }
  EXPECT_EQ(allocations[0].memory, allocations[1].memory);  // one block
  EXPECT_GE(allocations[1].offset, allocations[0].offset + 1000);
  EXPECT_EQ(allocations[0].mapped[999], 0x10);  // the second did not overwrite the first
  const uint32_t type = allocations[0].memory_type;
  EXPECT_EQ(allocator.sub_allocator(type).block_count(), 1u);
  for (int i = 0; i < 2; ++i) {
    // Each buffer goes before its memory, because freeing the second allocation empties the block
    // and returns it to the driver.
    p.vkDestroyBuffer(device->handle(), buffers[i], nullptr);
    allocator.Free(allocations[i]);
  }
  EXPECT_EQ(allocator.sub_allocator(type).block_count(), 0u);

  // Larger than half a block: an allocation of its own.
  VkMemoryRequirements big{allocator.sub_allocator(type).block_size(), 64, 1u << type};
  auto dedicated = allocator.Allocate(big, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, false);
  ASSERT_TRUE(dedicated.ok());
  EXPECT_EQ(dedicated.value.block, VulkanMemoryAllocation::kDedicated);
  EXPECT_EQ(dedicated.value.offset, 0u);
  // Dedicated memory does not count as a block, so the number stays at 0 while the allocation is
  // alive.
  EXPECT_EQ(allocator.sub_allocator(type).block_count(), 0u);
  allocator.Free(dedicated.value);
}

}  // namespace
}  // namespace webgpu
