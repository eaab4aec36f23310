// Pipeline layouts: the check of a pipeline layout's bind group layouts, and the automatic layout of
// a pipeline made without one, inferred from its stages' reflection.
#ifndef BRONTILE_WEBGPU_CORE_AUTOMATIC_LAYOUT_H_
#define BRONTILE_WEBGPU_CORE_AUTOMATIC_LAYOUT_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/shader_module.h"

namespace webgpu {

inline constexpr uint32_t kGpuMaxBindGroups = 4;

enum GpuPipelineLayoutCheck : int32_t {
  kCheckPipelineLayoutGroupCount = 2901,
  kCheckPipelineLayoutObject = 2902,
  kCheckPipelineLayoutToken = 2903,
  kCheckAutoLayoutForbidden = 2904,
  kCheckAutoLayoutMerge = 2905,
  kCheckAutoLayoutCreate = 2906,
  kCheckAutoLayoutPipelineLayout = 2907,
  kCheckPipelineLayoutBindingCounts = 2908,
  kCheckPipelineLayoutStorageFormat = 2909,
  kCheckPipelineLayoutStorageCapability = 2910,
  kCheckPipelineLayoutStorageLayout = 2911,
  kCheckPipelineLayoutGroups = 2912,
  kCheckAutoLayoutGroupDescriptor = 2913,
  kCheckCreatePipelineLayout = 2914,
};

class GpuPipelineLayout : public GpuApiObjectBase {
 public:
  GpuPipelineLayout(GpuDevice* device, std::vector<GpuRef<GpuBindGroupLayout>> groups, uint64_t token)
      : GpuApiObjectBase(device, ""), groups_(std::move(groups)), token_(token) {}
  GpuObjectType GetType() const override { return GpuObjectType::PipelineLayout; }
  const std::vector<GpuRef<GpuBindGroupLayout>>& groups() const { return groups_; }
  uint64_t compatibility_token() const { return token_; }

 private:
  std::vector<GpuRef<GpuBindGroupLayout>> groups_;
  uint64_t token_;
};

// At most four layouts, each of the device and made for `token` (0 for explicit layouts), whose
// bindings together stay within the device's per-stage and per-layout limits.
GpuErrorPtr CheckPipelineLayoutGroups(const GpuDevice& device, uint32_t count, GpuBindGroupLayout* const* layouts,
                                      uint64_t token);

// The chained pixel-local storage (each attachment's format usable as a storage attachment, and
// the storage layout rule), then the groups.
GpuErrorPtr CheckPipelineLayoutDescriptor(const GpuDevice& device, const WGPUPipelineLayoutDescriptor& descriptor,
                                          uint64_t token);

// An explicit pipeline layout (token 0), checked unless the device skips validation.
GpuErrorPtr CreatePipelineLayout(GpuDevice* device, const WGPUPipelineLayoutDescriptor& descriptor,
                                 GpuRef<GpuPipelineLayout>& out);

// One stage of a pipeline.
struct GpuStageRecord {
  const GpuShaderModule* module = nullptr;
  std::string entry_point;
  GpuShaderStage stage = GpuShaderStage::kCompute;
};

// The inferred layout entries, per group by binding number.
using GpuInferredGroups = std::array<std::map<uint32_t, WGPUBindGroupLayoutEntry>, kGpuMaxBindGroups>;

// Infers and merges the entries of every stage. Stages name entry points their modules have.
GpuErrorPtr InferPipelineLayoutEntries(const std::vector<GpuStageRecord>& stages, GpuInferredGroups& out);

// The automatic layout: four bind group layouts (the empty ones too) of a new compatibility token,
// and a pipeline layout of the groups up to the last non-empty one.
GpuErrorPtr MakeAutomaticPipelineLayout(GpuDevice* device, const std::vector<GpuStageRecord>& stages,
                                        GpuRef<GpuPipelineLayout>& out);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_AUTOMATIC_LAYOUT_H_
