/*
 * Collects the distinct views of each texture across the bound groups, then compares them with the
 * first view met. One reference view is enough because equality of the compared fields is
 * transitive. The second pass follows a separate order list instead of the pointer-keyed map, so
 * the texture reported depends on binding order and not on addresses.
 */
#include "webgpu/core/compat_texture_views.h"

#include <map>
#include <vector>

#include "absl/strings/str_format.h"

namespace webgpu {
namespace {

bool SameSelection(const GpuTextureView& a, const GpuTextureView& b) {
  return a.format_code() == b.format_code() && a.dimension() == b.dimension() &&
         a.base_mip_level() == b.base_mip_level() && a.mip_level_count() == b.mip_level_count() &&
         a.base_array_layer() == b.base_array_layer() && a.array_layer_count() == b.array_layer_count();
}

}  // namespace

void CheckCompatibilityModeTextureViews(const GpuDrawReadinessTracker& tracker, GpuErrorPtr& slot) {
  if (!tracker.device || !tracker.device->compatibility_mode()) return;
  // Texture -> its distinct views, in the order met.
  std::map<const GpuTexture*, std::vector<GpuTextureView*>> views;
  std::vector<const GpuTexture*> order;
  // The second bound keeps a larger group_count from indexing past the fixed array.
  for (uint32_t g = 0; g < tracker.group_count && g < tracker.bind_groups.size(); ++g) {
    const GpuBindGroup* group = tracker.bind_groups[g];
    if (!group) continue;
    const GpuBindGroupLayout& layout = *group->layout();
    for (uint32_t i = 0; i < layout.binding_count(); ++i) {
      const GpuBindingKind kind = layout.info(i).kind;
      if (kind != GpuBindingKind::Texture && kind != GpuBindingKind::StorageTexture) continue;
      auto* view = dynamic_cast<GpuTextureView*>(group->resource(i));
      if (!view) continue;
      auto [it, inserted] = views.try_emplace(view->texture());
      if (inserted) order.push_back(view->texture());
      bool known = false;
      // One view bound at several places is kept once, so it is neither compared with itself nor
      // named twice in the error.
      for (const GpuTextureView* seen : it->second) known = known || seen == view;
      if (!known) it->second.push_back(view);
    }
  }
  for (const GpuTexture* texture : order) {
    std::vector<GpuTextureView*>& list = views[texture];
    for (size_t k = 1; k < list.size(); ++k) {
      // With views A, B and C where B matches A but C starts at another mip level, k = 2 fails and
      // the error lists all three. Distinct view objects with equal selections pass.
      if (SameSelection(*list[0], *list[k])) continue;
      // The copy converts each pointer to its base type; an array of derived pointers cannot stand
      // in for an array of base pointers.
      std::vector<GpuApiObjectBase*> objects(list.begin(), list.end());
      slot = GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("In compatibility mode, %s must not be bound through different views at once "
                                       "(%s differ in format, dimension, mip levels or array layers).",
                                       static_cast<const GpuApiObjectBase*>(texture),
                                       GpuObjectList{objects.data(), static_cast<uint32_t>(objects.size())}),
                       kCheckCompatTextureViews);
      return;
    }
  }
}

}  // namespace webgpu
