// Command buffers replayed into the device's recording context: copies, buffer clears and writes,
// compute passes (with each dispatch's barriers) and render passes; their submission; and the
// queue's own writes and read-backs of buffers and textures.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_COMMAND_BUFFER_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_COMMAND_BUFFER_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/vulkan/vulkan_device.h"

namespace webgpu {

struct VulkanRecordingContext;

// The implementation's own copies between buffers and textures, recorded into the encoder as given
// (the caller checked them).
void RecordCopyBufferToTexture(GpuCommandEncoder& encoder, const BufferCopyRecord& source,
                               const TextureCopyRecord& destination, const WGPUExtent3D& size);
void RecordCopyTextureToBuffer(GpuCommandEncoder& encoder, const TextureCopyRecord& source,
                               const BufferCopyRecord& destination, const WGPUExtent3D& size);

// Records every command of `buffer` into the pending recording context.
GpuErrorPtr RecordVulkanCommandBuffer(VulkanDevice& device, GpuCommandBuffer& buffer);
// Records the buffers in order, then submits the recording context.
GpuErrorPtr SubmitVulkanCommandBuffers(VulkanDevice& device, GpuCommandBuffer* const* buffers, size_t count);

// The queue's writes: recorded into the pending context, in order with the submissions around them.
GpuErrorPtr WriteVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, uint64_t offset, const void* data,
                              uint64_t size);
// `data` laid out as a buffer copy of `bytes_per_row` and `rows_per_image`.
GpuErrorPtr WriteVulkanTexture(VulkanDevice& device, const TextureCopyRecord& destination, const void* data,
                               uint64_t size, uint32_t bytes_per_row, uint32_t rows_per_image,
                               const WGPUExtent3D& copy_size);
// Submits what is pending, waits for the queue, then copies the buffer's bytes out.
GpuErrorPtr ReadVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                             std::vector<uint8_t>& out);

inline constexpr int32_t kCheckVulkanRecordCommands = 1801;
inline constexpr int32_t kCheckVulkanSubmitCommands = 1802;
inline constexpr int32_t kCheckVulkanWriteBuffer = 1803;
inline constexpr int32_t kCheckVulkanWriteTexture = 1804;
inline constexpr int32_t kCheckVulkanReadBuffer = 1805;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_COMMAND_BUFFER_H_
