// The check of one programmable stage of a pipeline: its module, entry point and stage, the layout
// (through the caller's compatibility check) and the values of the overridable constants.
#ifndef BRONTILE_WEBGPU_CORE_SHADER_STAGE_H_
#define BRONTILE_WEBGPU_CORE_SHADER_STAGE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "webgpu/core/gpu_error.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

enum GpuShaderStageCheck : int32_t {
  kCheckStageModule = 2801,
  kCheckStageNoEntryPoint = 2802,
  kCheckStageReflectionMessages = 2803,
  kCheckStageWrongStage = 2804,
  kCheckStageLayout = 2805,
  kCheckStageUnknownConstant = 2806,
  kCheckStageConstantNotFinite = 2807,
  kCheckStageConstantRange = 2808,
  kCheckStageDuplicateConstant = 2809,
  kCheckStageMissingConstants = 2810,
};

// Whether an entry point's bindings fit a pipeline layout; null when they do.
using GpuLayoutCompatibilityCheck = std::function<GpuErrorPtr(const EntryPointReflection&)>;

// `layout_check` may be empty (no layout given).
GpuErrorPtr CheckShaderStage(const GpuDevice& device, const GpuShaderModule& module, const std::string& entry_point,
                             uint32_t constant_count, const WGPUConstantEntry* constants,
                             const GpuLayoutCompatibilityCheck& layout_check, GpuShaderStage expected);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_SHADER_STAGE_H_
