// A rule of the restricted compatibility mode, checked at each draw and dispatch: all views of one
// texture that the current bind groups bind together must select the same part of it in the same
// way (format, dimension, mip levels and array layers).
#ifndef BRONTILE_WEBGPU_CORE_COMPAT_TEXTURE_VIEWS_H_
#define BRONTILE_WEBGPU_CORE_COMPAT_TEXTURE_VIEWS_H_

#include <array>
#include <cstdint>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

inline constexpr int32_t kCheckCompatTextureViews = 3301;

// What a draw or dispatch is about to use: the bind groups set at the first `group_count` slots of
// the current pipeline layout (a slot may be empty).
struct GpuDrawReadinessTracker {
  const GpuDevice* device = nullptr;
  uint32_t group_count = 0;
  std::array<GpuBindGroup*, 4> bind_groups{};
};

// In compatibility mode, puts a validation error naming the texture and its views into `slot` when
// two views of one texture differ; otherwise leaves `slot` as it was.
void CheckCompatibilityModeTextureViews(const GpuDrawReadinessTracker& tracker, GpuErrorPtr& slot);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMPAT_TEXTURE_VIEWS_H_
