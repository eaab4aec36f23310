// Render passes recorded from the core's command stream into the recording context's command buffer
// (framebuffer, clear values, default dynamic state, render commands and bundles); the barriers that
// bring a pass's buffers and textures into the states it uses; the host-access barriers of
// mappable buffers; and the VkDescriptorSetLayout of a bind group layout.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_RENDER_PASS_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_RENDER_PASS_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/pass_usage.h"
#include "webgpu/vulkan/vulkan_pipelines.h"
#include "webgpu/vulkan/vulkan_resources.h"

namespace webgpu {

GpuErrorPtr InitializeVulkanBindGroupLayout(VulkanBindGroupLayout& layout);
void DestroyVulkanBindGroupLayout(VulkanBindGroupLayout& layout);

// What every command of one render pass shares (its bundles' commands too).
struct VulkanRenderCommandState {
  VulkanDescriptorSetTracker tracker;
  VulkanDevice* device = nullptr;
  VulkanRecordingContext* context = nullptr;
  GpuRenderPipeline* pipeline = nullptr;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  struct {
    bool dirty = true;
    float min = 0.0f;
    float max = 1.0f;
  } depth_range;
  // The first failure to make a Vulkan object a command needs; later commands still record.
  GpuErrorPtr error;
};

// The viewport of a set-viewport command: y flipped (a negative height); a width of 0 becomes x 0,
// width 1 and height 0.
VkViewport VulkanViewportOf(const SetViewportCmd& viewport);
// The debug label's colour.
inline constexpr float kVulkanDebugLabelColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// Reads `stream` up to and including the end of the pass begun by `begin`.
GpuErrorPtr RecordVulkanRenderPass(GpuCommandStream& stream, VulkanRecordingContext& context,
                                   VulkanDevice& device, const BeginRenderPassCmd& begin);
void EncodeVulkanRenderCommand(VulkanRenderCommandState& state, GpuCommandStream& stream, uint32_t id);
GpuErrorPtr TransitionVulkanPassResources(VulkanDevice& device, VulkanRecordingContext& context,
                                          const GpuSyncScopeUsage& usage);
void RecordMappableBufferBarriers(VulkanDevice& device, VulkanRecordingContext& context,
                                  const std::vector<GpuBuffer*>& buffers);

inline constexpr int32_t kCheckVulkanBindGroupLayoutCreate = 1391;
inline constexpr int32_t kCheckVulkanRenderPassBegin = 1392;
inline constexpr int32_t kCheckVulkanRenderPassRecord = 1393;
inline constexpr int32_t kCheckVulkanFramebufferCreate = 1394;
inline constexpr int32_t kCheckVulkanPassTransitions = 1395;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_RENDER_PASS_H_
