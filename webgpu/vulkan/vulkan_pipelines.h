// Render and compute pipelines as VkPipelines: each stage's SPIR-V module for the pipeline's layout,
// the fixed-function state from the pipeline's descriptor, and a render pass of its attachments.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINES_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINES_H_

#include "webgpu/core/pipelines.h"
#include "webgpu/vulkan/vulkan_device.h"

namespace webgpu {

class VulkanPipeline : public GpuBackendPart {
 public:
  VulkanPipeline(VulkanDevice* device, VkPipeline handle, VkPipelineLayout layout)
      : device_(device), handle_(handle), layout_(layout) {}
  ~VulkanPipeline() override;
  VkPipeline handle() const { return handle_; }
  VkPipelineLayout layout() const { return layout_; }

 private:
  VulkanDevice* device_;
  VkPipeline handle_;
  VkPipelineLayout layout_;  // the pipeline layout's, which outlives the pipeline
};

// Made on first use; null with `error` set when a stage or the pipeline could not be made.
VulkanPipeline* GetVulkanRenderPipeline(VulkanDevice& device, GpuRenderPipeline* pipeline, GpuErrorPtr* error);
VulkanPipeline* GetVulkanComputePipeline(VulkanDevice& device, GpuComputePipeline* pipeline, GpuErrorPtr* error);

VkFormat VulkanVertexFormatOf(uint32_t format);
VkCompareOp VulkanCompareOpOf(uint32_t function);

inline constexpr int32_t kCheckVulkanRenderPipelineStage = 1701;
inline constexpr int32_t kCheckVulkanRenderPipelineCreate = 1702;
inline constexpr int32_t kCheckVulkanComputePipelineStage = 1703;
inline constexpr int32_t kCheckVulkanComputePipelineCreate = 1704;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINES_H_
