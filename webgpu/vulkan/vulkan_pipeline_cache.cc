/*
 * Keeps a driver pipeline cache across runs through the device's blob store, under a key naming
 * the physical device. Initialization loads the stored bytes, discards them if their header
 * belongs to another device, and creates the handle; storing reads the driver's current data back
 * and saves it under the same key. Failure to create the cache is only logged and leaves a null
 * handle, which storing and destruction both accept.
 */
#include "webgpu/vulkan/vulkan_pipeline_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_queue.h"

namespace webgpu {

// Writes the 16 UUID bytes as 32 hex digits, then the two ids, padded to at least four digits:
// 0x12 and 0xabcd end the key with ":0012:abcd".
std::string VulkanPipelineCacheKey(const VkPhysicalDeviceProperties& properties) {
  std::string key = "vulkan-pipeline-cache:";
  char hex[3];
  for (uint8_t byte : properties.pipelineCacheUUID) {
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    key += hex;
  }
  char ids[32];
  std::snprintf(ids, sizeof(ids), ":%04x:%04x", properties.vendorID, properties.deviceID);
  return key + ids;
}

// The size is checked before the header is copied out, and copying avoids relying on the alignment
// of the stored bytes. The header's own length must also lie between the structure's size and the
// blob's.
bool VulkanPipelineCacheBlobMatches(const void* data, size_t size, const VkPhysicalDeviceProperties& properties) {
  VkPipelineCacheHeaderVersionOne header;
  if (!data || size < sizeof(header)) return false;
  std::memcpy(&header, data, sizeof(header));
  return header.headerSize >= sizeof(header) && header.headerSize <= size &&
         header.headerVersion == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && header.vendorID == properties.vendorID &&
         header.deviceID == properties.deviceID &&
         std::memcmp(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

VulkanPipelineCache::VulkanPipelineCache(VulkanDevice* device)
    : GpuObjectBase(device), vulkan_device_(device), key_(VulkanPipelineCacheKey(device->properties().properties)) {}

// Deletion is handed over with the queue's pending serial when both the deletion list and the
// queue exist; otherwise the handle is destroyed immediately.
VulkanPipelineCache::~VulkanPipelineCache() {
  if (handle_ == VK_NULL_HANDLE) return;
  VulkanDeferredDeletions* deferred = vulkan_device_->deferred_deletions();
  VulkanQueue* queue = vulkan_device_->vulkan_queue();
  if (deferred && queue)
    deferred->DeleteWhenUnused(handle_, queue->pending_serial());
  else
    vulkan_device_->procs().vkDestroyPipelineCache(vulkan_device_->handle(), handle_, nullptr);
}

void InitializeVulkanPipelineCache(VulkanPipelineCache& cache) {
  VulkanDevice& device = *cache.vulkan_device_;
  // Declared outside the lookup because the create info points into its bytes, which must stay
  // alive until vkCreatePipelineCache returns. Without a blob store it stays empty.
  ScopedDeferredCall blob;
  if (VulkanBlobCache* store = device.options().blob_cache) blob = store->Load(cache.key_);
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = static_cast<size_t>(blob.size());
  info.pInitialData = blob.data();
  if (blob.size() > 0 &&
      !VulkanPipelineCacheBlobMatches(blob.data(), static_cast<size_t>(blob.size()), device.properties().properties)) {
    device.EmitLog(kGpuLogInfo, "The stored Vulkan pipeline cache is not this driver's; it starts empty.");
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
  }
  cache.handle_ = VK_NULL_HANDLE;
  if (GpuErrorPtr error =
          CheckVulkanResult(device.procs().vkCreatePipelineCache(device.handle(), &info, nullptr, &cache.handle_),
                            "vkCreatePipelineCache")) {
    // Resets whatever the failed call may have written, so that later code sees no cache.
    cache.handle_ = VK_NULL_HANDLE;
    error = GPU_PASS_ERROR(std::move(error), kCheckVulkanPipelineCacheCreate);
    device.EmitLog(kGpuLogInfo, FormatGpuErrorMessage(*error));
    return;
  }
  SetVulkanObjectDebugNameFor(device.debug_name_target(), cache.handle_, "PipelineCache", "");
  // The blob's bytes are released when it goes out of scope here.
}

GpuErrorPtr StoreVulkanPipelineCache(VulkanPipelineCache& cache) {
  VulkanDevice& device = *cache.vulkan_device_;
  VulkanBlobCache* store = device.options().blob_cache;
  // Having no store or no handle counts as success, and the driver is not called.
  if (!store || cache.handle_ == VK_NULL_HANDLE) return nullptr;
  const VulkanProcedureTable& p = device.procs();
  // The first call, with a null buffer, asks only for the size. The second overwrites it with the
  // bytes actually written, so that count is stored rather than the buffer's length: if 4096 was
  // announced and 4000 written, 4000 bytes are saved.
  size_t size = 0;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkGetPipelineCacheData(device.handle(), cache.handle_, &size, nullptr),
                                            "vkGetPipelineCacheData"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanPipelineCacheStore);
  std::vector<uint8_t> data(size);
  VkResult result = p.vkGetPipelineCacheData(device.handle(), cache.handle_, &size, data.data());
  // The cache may have grown between the two calls: what fitted is a valid, smaller cache.
  if (result == VK_INCOMPLETE) result = VK_SUCCESS;
  if (GpuErrorPtr error = CheckVulkanResult(result, "vkGetPipelineCacheData"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanPipelineCacheStore);
  store->Store(cache.key_, data.data(), size);
  return nullptr;
}

}  // namespace webgpu
