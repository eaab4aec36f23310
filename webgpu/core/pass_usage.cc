/*
 * Collects the usages of one scope or pass in containers keyed by object address, then flattens
 * them into parallel arrays. Recording merges: a repeated buffer or texture ORs its usage bits
 * into what is there, and a repeated query sets its flag again. Acquiring walks the ordered
 * containers, so index i of an object list and of its usage list belong to the same object, and
 * clears what it took. The destroy functions at the end give back the storage of finished records.
 */
#include "webgpu/core/pass_usage.h"

#include <bit>
#include <utility>

namespace webgpu {

// The first mention of a buffer creates its entry with usage 0, so the OR works without a separate
// insert. Usage 0x4 followed by 0x8 leaves 0xC.
void PassUsageTracker::BufferUsedAs(GpuBuffer* buffer, uint32_t usage) { buffers_[buffer] |= usage; }

void PassUsageTracker::TextureRangeUsedAs(GpuTexture* texture, const GpuSubresourceRange& range, uint32_t usage) {
  const uint8_t aspects = texture->format().aspects;
  auto it = textures_.find(texture);
  if (it == textures_.end()) {
    // Built on the first touch only, for the whole texture and with usage 0 throughout, so
    // subresources that the pass does not name still read as unused.
    it = textures_
             .emplace(texture, PerSubresourceStore<uint32_t>(aspects, static_cast<uint16_t>(texture->array_layer_count()),
                                                             static_cast<uint8_t>(texture->mip_level_count()), 0u))
             .first;
  }
  PerSubresourceStore<uint32_t>& store = it->second;
  // Walks the five aspect bits 0x01 to 0x10 and updates the store once per aspect present in the
  // range, because the store is addressed by aspect index and not by mask.
  for (uint32_t bit = 1; bit < 0x20; bit <<= 1) {
    if (!(range.aspects & bit)) continue;
    store.Update(store.AspectIndex(static_cast<uint8_t>(bit)), range.base_array_layer, range.layer_count,
                 range.base_mip_level, range.level_count, [usage](uint32_t& value) { value |= usage; });
  }
}

void PassUsageTracker::AddExternalTexture(GpuExternalTexture* texture) { external_textures_.insert(texture); }

void PassUsageTracker::TrackQueryAvailability(GpuQuerySet* query_set, uint32_t index) {
  auto it = queries_.find(query_set);
  if (it == queries_.end()) it = queries_.emplace(query_set, GpuQueryAvailability(query_set->count(), false)).first;
  // Indexing a vector<bool> is unchecked, so an index at or past the set's query count stops the
  // process here rather than writing outside the list.
  CHECK_LT(index, it->second.size());
  it->second[index] = true;
}

GpuSyncScopeUsage AcquireSyncScopeUsage(PassUsageTracker& tracker) {
  GpuSyncScopeUsage usage;
  usage.buffers.reserve(tracker.buffers_.size());
  usage.buffer_usages.reserve(tracker.buffers_.size());
  usage.textures.reserve(tracker.textures_.size());
  usage.texture_usages.reserve(tracker.textures_.size());
  usage.external_textures.reserve(tracker.external_textures_.size());
  for (const auto& [buffer, buffer_usage] : tracker.buffers_) {
    usage.buffers.push_back(buffer);
    usage.buffer_usages.push_back(buffer_usage);
  }
  for (auto& [texture, store] : tracker.textures_) {
    usage.textures.push_back(texture);
    // The stores are moved, which leaves the map holding moved-from values; the clear below must
    // follow before the tracker records again.
    usage.texture_usages.push_back(std::move(store));
  }
  for (GpuExternalTexture* texture : tracker.external_textures_) usage.external_textures.push_back(texture);
  tracker.buffers_.clear();
  tracker.textures_.clear();
  tracker.external_textures_.clear();
  return usage;
}

GpuRenderPassUsage AcquireRenderPassUsage(PassUsageTracker& tracker) {
  GpuRenderPassUsage usage;
  GpuSyncScopeUsage scope = AcquireSyncScopeUsage(tracker);
  usage.scope.buffers = std::move(scope.buffers);
  usage.scope.buffer_usages = std::move(scope.buffer_usages);
  usage.scope.textures = std::move(scope.textures);
  usage.scope.texture_usages = std::move(scope.texture_usages);
  usage.scope.external_textures = std::move(scope.external_textures);
  // The lists have been moved out by now; this drops whatever storage the local record may still
  // hold.
  DestroySyncScopeUsage(scope);
  usage.query_sets.reserve(tracker.queries_.size());
  usage.query_availabilities.reserve(tracker.queries_.size());
  for (const auto& [query_set, availability] : tracker.queries_) {
    usage.query_sets.push_back(query_set);
    // The tracker's entry is const in this loop, so the flags are copied; the clear below then
    // discards the originals.
    usage.query_availabilities.push_back(availability);
  }
  tracker.queries_.clear();
  return usage;
}

void DestroyTextureUsageArray(std::vector<PerSubresourceStore<uint32_t>>& array) {
  // Swapping with an empty temporary frees the capacity as well, which clear() would keep.
  std::vector<PerSubresourceStore<uint32_t>>().swap(array);
}

void DestroySyncScopeUsage(GpuSyncScopeUsage& usage) {
  std::vector<GpuBuffer*>().swap(usage.buffers);
  std::vector<uint32_t>().swap(usage.buffer_usages);
  std::vector<GpuTexture*>().swap(usage.textures);
  DestroyTextureUsageArray(usage.texture_usages);
  std::vector<GpuExternalTexture*>().swap(usage.external_textures);
}

void DestroyComputePassUsage(GpuComputePassUsage& usage) {
  std::vector<GpuBuffer*>().swap(usage.referenced_buffers);
  std::vector<GpuTexture*>().swap(usage.referenced_textures);
  std::vector<GpuExternalTexture*>().swap(usage.referenced_external_textures);
  // Each dispatch's own arrays go first, then the vector that holds the dispatch records.
  for (GpuSyncScopeUsage& scope : usage.dispatch_usages) DestroySyncScopeUsage(scope);
  std::vector<GpuSyncScopeUsage>().swap(usage.dispatch_usages);
}

}  // namespace webgpu
