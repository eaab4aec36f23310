// The pipeline cache on Mesa's CPU driver, with an in-memory blob cache standing in for the
// device's persistent one.
#include "webgpu/vulkan/vulkan_pipeline_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "webgpu/vulkan/tests/vulkan_test_device.h"

namespace webgpu {
namespace {

// Load hands out a private copy, so a blob in use stays valid when Store replaces the entry. The
// deferred call owns that copy and frees it, and it also counts the release through this, so the
// cache must outlive the calls it has returned.
class MemoryBlobCache : public VulkanBlobCache {
 public:
  ScopedDeferredCall Load(const std::string& key) override {
    // Counts misses too, so loads can be higher than releases.
    ++loads;
    auto it = blobs.find(key);
    if (it == blobs.end()) return ScopedDeferredCall();
    auto* copy = new std::vector<uint8_t>(it->second);
    return ScopedDeferredCall(copy->data(), copy->size(), [copy, this] {
      ++releases;
      delete copy;
    });
  }
  void Store(const std::string& key, const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    blobs[key].assign(bytes, bytes + size);
  }
  std::map<std::string, std::vector<uint8_t>> blobs;
  int loads = 0, releases = 0;
};

// Global because a Vulkan entry point has no argument through which a test could pass its own
// state.
struct CreateRecord {
  PFN_vkCreatePipelineCache real = nullptr;
  VkResult result = VK_SUCCESS;
  std::vector<size_t> sizes;
} g_create;

VKAPI_ATTR VkResult VKAPI_CALL RecordingCreate(VkDevice device, const VkPipelineCacheCreateInfo* info,
                                               const VkAllocationCallbacks* allocator, VkPipelineCache* out) {
  g_create.sizes.push_back(info->initialDataSize);
  // A forced failure returns before the driver is reached and leaves *out untouched.
  if (g_create.result != VK_SUCCESS) return g_create.result;
  return g_create.real(device, info, allocator, out);
}

class VulkanPipelineCacheTest : public VulkanLavapipeDeviceTest {
 protected:
  void SetUp() override {
    VulkanLavapipeDeviceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so it must be
    // checked here before a device is made.
    if (IsSkipped() || HasFatalFailure()) return;
    VulkanDeviceOptions options;
    options.blob_cache = &blobs_;
    device_ = MakeDevice(options);
    ASSERT_TRUE(device_);
    // Saves the driver's function before the table entry is replaced; taken afterwards, the
    // recorder would call itself. The assignment also clears results and sizes left by an earlier
    // test.
    g_create = CreateRecord{device_->procs().vkCreatePipelineCache};
    device_->mutable_procs().vkCreatePipelineCache = RecordingCreate;
    device_->SetLogSink([this](uint32_t type, std::string_view text) { log_.emplace_back(type, std::string(text)); });
  }
  void TearDown() override {
    if (device_) device_->mutable_procs().vkCreatePipelineCache = g_create.real;
    // Released here while log_ still exists: the sink writes to it, and as the later member it
    // would be destroyed before device_.
    device_ = nullptr;
    VulkanLavapipeDeviceTest::TearDown();
  }
  GpuRef<VulkanPipelineCache> NewCache() {
    // Adopt takes over the reference the new object starts with. Loading stored data and creating
    // the driver's cache is a separate step after construction.
    auto cache = GpuRef<VulkanPipelineCache>::Adopt(new VulkanPipelineCache(device_.get()));
    InitializeVulkanPipelineCache(*cache);
    return cache;
  }
  std::vector<uint8_t> DriverData(VkPipelineCache cache) {
    size_t size = 0;
    device_->procs().vkGetPipelineCacheData(device_->handle(), cache, &size, nullptr);
    std::vector<uint8_t> data(size);
    device_->procs().vkGetPipelineCacheData(device_->handle(), cache, &size, data.data());
    return data;
  }

  MemoryBlobCache blobs_;
  GpuRef<VulkanDevice> device_;
  std::vector<std::pair<uint32_t, std::string>> log_;
};

TEST_F(VulkanPipelineCacheTest, StartsEmptyAndRoundTripsThroughTheBlobCache) {
  auto first = NewCache();
  ASSERT_NE(first->handle(), VK_NULL_HANDLE);
  EXPECT_EQ(g_create.sizes, (std::vector<size_t>{0}));
  EXPECT_EQ(blobs_.loads, 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(first->key().rfind("vulkan-pipeline-cache:", 0), 0u);

  ASSERT_EQ(StoreVulkanPipelineCache(*first), nullptr);
  ASSERT_EQ(blobs_.blobs.count(first->key()), 1u);
  const std::vector<uint8_t> stored = blobs_.blobs[first->key()];
  EXPECT_FALSE(stored.empty());  // at least the driver's header
  EXPECT_EQ(stored, DriverData(first->handle()));

  auto second = NewCache();
  ASSERT_NE(second->handle(), VK_NULL_HANDLE);
  EXPECT_EQ(g_create.sizes.back(), stored.size());  // seeded from the stored blob
  // Two loads but one release: the first load found nothing and had no copy to free.
  EXPECT_EQ(blobs_.releases, 1);                    // and the blob released after creation
  EXPECT_EQ(DriverData(second->handle()), stored);
  EXPECT_TRUE(log_.empty());
}

TEST(VulkanPipelineCacheBlobTest, OnlyTheDriversOwnHeaderIsAccepted) {
  VkPhysicalDeviceProperties properties{};
  properties.vendorID = 0x10005;
  properties.deviceID = 7;
  for (uint8_t i = 0; i < VK_UUID_SIZE; ++i) properties.pipelineCacheUUID[i] = i;
  VkPipelineCacheHeaderVersionOne header{};
  header.headerSize = sizeof(header);
  header.headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  header.vendorID = properties.vendorID;
  header.deviceID = properties.deviceID;
  std::memcpy(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE);
  // The header takes 32 bytes, four 32-bit fields and a 16-byte UUID, and 16 bytes of payload
  // follow, which makes 48.
  std::vector<uint8_t> good(sizeof(header) + 16);
  std::memcpy(good.data(), &header, sizeof(header));
  EXPECT_TRUE(VulkanPipelineCacheBlobMatches(good.data(), good.size(), properties));
  const struct {
    const char* name;
    size_t byte;     // the header byte flipped; none when past the header
    size_t offered;  // bytes offered
  } bad[] = {
      {"short", sizeof(header), sizeof(header) - 1},
      {"header size past the blob", 0, sizeof(header)},  // 32 ^ 0x40 = 96
      {"version", 4, good.size()},
      {"vendor", 8, good.size()},
      {"device", 12, good.size()},
      {"uuid", 31, good.size()},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> blob = good;
    // The "short" case names byte 32, just past the header, so nothing is flipped and the offered
    // length of 31 alone causes the rejection. In the others the flipped byte falls in the named
    // field: 4 is the version, 8 the vendor, 12 the device and 31 the last UUID byte.
    if (c.byte < sizeof(header)) blob[c.byte] ^= 0x40;
    EXPECT_FALSE(VulkanPipelineCacheBlobMatches(blob.data(), c.offered, properties));
  }
  EXPECT_FALSE(VulkanPipelineCacheBlobMatches(nullptr, 0, properties));
}

TEST_F(VulkanPipelineCacheTest, DataOfAnotherDriverIsNeverPassedOn) {
  auto first = NewCache();
  ASSERT_EQ(StoreVulkanPipelineCache(*first), nullptr);
  // A reference into the map, so the change below alters what the next Load returns.
  std::vector<uint8_t>& stored = blobs_.blobs[first->key()];
  ASSERT_GE(stored.size(), 32u);
  // The UUID starts at byte 16, after the four 32-bit fields.
  stored[16] ^= 0xFF;  // another pipeline-cache UUID
  auto second = NewCache();
  EXPECT_NE(second->handle(), VK_NULL_HANDLE);
  // The foreign blob was found but not handed to the driver, so the cache is created with zero
  // bytes of initial data.
  EXPECT_EQ(g_create.sizes.back(), 0u);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].second, "The stored Vulkan pipeline cache is not this driver's; it starts empty.");
}

TEST_F(VulkanPipelineCacheTest, RejectedDataIsLoggedAndLeavesNoHandle) {
  // Set after SetUp, which resets the whole record.
  g_create.result = VK_ERROR_INITIALIZATION_FAILED;
  auto cache = NewCache();
  EXPECT_EQ(cache->handle(), VK_NULL_HANDLE);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].first, kGpuLogInfo);
  EXPECT_NE(log_[0].second.find("vkCreatePipelineCache failed with VK_ERROR_INITIALIZATION_FAILED"), std::string::npos)
      << log_[0].second;
  // Storing a cache without a handle counts as success and leaves the blob cache unchanged.
  EXPECT_EQ(StoreVulkanPipelineCache(*cache), nullptr);  // nothing to store
  EXPECT_TRUE(blobs_.blobs.empty());
}

}  // namespace
}  // namespace webgpu
