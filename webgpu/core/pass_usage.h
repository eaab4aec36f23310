// What a pass touches and how: the tracker gathers every buffer, texture subresource, external
// texture and (in render passes) query of one synchronisation scope or pass; acquiring turns it into
// flat lists sorted by object address, which the command buffer keeps and the back ends read for
// their barriers, and leaves the tracker empty for the next scope.
#ifndef BRONTILE_WEBGPU_CORE_PASS_USAGE_H_
#define BRONTILE_WEBGPU_CORE_PASS_USAGE_H_

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/sync_scope.h"
#include "webgpu/core/texture.h"

namespace webgpu {

// One flag per query of a query set.
using GpuQueryAvailability = std::vector<bool>;

struct GpuRenderPassUsage {
  GpuSyncScopeUsage scope;
  std::vector<GpuQuerySet*> query_sets;
  std::vector<GpuQueryAvailability> query_availabilities;  // parallel to `query_sets`
};

// A compute pass: one scope per dispatch, and every resource the pass referenced, dispatched or not.
struct GpuComputePassUsage {
  std::vector<GpuSyncScopeUsage> dispatch_usages;
  std::vector<GpuBuffer*> referenced_buffers;
  std::vector<GpuTexture*> referenced_textures;
  std::vector<GpuExternalTexture*> referenced_external_textures;
};

class PassUsageTracker {
 public:
  // Usages combine by OR.
  void BufferUsedAs(GpuBuffer* buffer, uint32_t usage);
  // `range` names aspects of the texture's format.
  void TextureRangeUsedAs(GpuTexture* texture, const GpuSubresourceRange& range, uint32_t usage);
  void AddExternalTexture(GpuExternalTexture* texture);
  // Marks query `index` of `query_set` as written in the pass; its list starts all false with one
  // flag per query when the set is first seen.
  void TrackQueryAvailability(GpuQuerySet* query_set, uint32_t index);

  bool empty() const {
    return buffers_.empty() && textures_.empty() && external_textures_.empty() && queries_.empty();
  }

 private:
  friend GpuSyncScopeUsage AcquireSyncScopeUsage(PassUsageTracker& tracker);
  friend GpuRenderPassUsage AcquireRenderPassUsage(PassUsageTracker& tracker);

  std::map<GpuBuffer*, uint32_t> buffers_;
  std::map<GpuTexture*, PerSubresourceStore<uint32_t>> textures_;
  std::set<GpuExternalTexture*> external_textures_;
  std::map<GpuQuerySet*, GpuQueryAvailability> queries_;
};

// The buffers, textures and external textures in address order; the texture stores are moved out.
// Empties those three containers of the tracker.
GpuSyncScopeUsage AcquireSyncScopeUsage(PassUsageTracker& tracker);
// As AcquireSyncScopeUsage, then the query sets in address order with a copy of their lists.
// Empties the whole tracker.
GpuRenderPassUsage AcquireRenderPassUsage(PassUsageTracker& tracker);

// Destroy the records' arrays and free their storage (the records stay, empty).
void DestroyTextureUsageArray(std::vector<PerSubresourceStore<uint32_t>>& array);
void DestroySyncScopeUsage(GpuSyncScopeUsage& usage);
void DestroyComputePassUsage(GpuComputePassUsage& usage);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_PASS_USAGE_H_
