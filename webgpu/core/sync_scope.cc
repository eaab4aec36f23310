/*
 * Checks the usages gathered for one synchronisation scope and reports the first conflict, buffers
 * before textures, or null when there is none. Texture usages are tested at the coarsest level the
 * store holds as one value: a whole aspect, then a whole layer, then single mip levels.
 */
#include "webgpu/core/sync_scope.h"

#include "absl/strings/str_format.h"

namespace webgpu {
namespace {

// One writable bit alone passes, and so do several read-only bits. For textures, 0x5 has no bit in
// the writable mask and passes, while 0x6 has the writable 0x2 plus a second bit and fails.
bool InConflict(uint32_t usage, uint32_t writable) { return (usage & writable) != 0 && std::popcount(usage) >= 2; }

GpuErrorPtr TextureConflict(const GpuTexture* texture, uint32_t usage) {
  return GPU_ERROR(GpuErrorKind::Validation,
                   absl::StrFormat("%s usage (0x%x) includes writable usage and another usage in the same "
                                   "synchronization scope.",
                                   static_cast<const GpuApiObjectBase*>(texture), usage),
                   kCheckSyncScopeTexture);
}

// The exemption is for exactly these two bits; a third bit beside them makes the comparison fail,
// and the usage is then a conflict.
bool TextureUsageFails(uint32_t usage) {
  return usage != kGpuAttachmentWithResolveUsage && InConflict(usage, kGpuWritableTextureUsages);
}

}  // namespace

GpuErrorPtr ValidateSyncScopeUsage(const GpuSyncScopeUsage& usage) {
  for (size_t i = 0; i < usage.buffers.size(); ++i) {
    if (InConflict(usage.buffer_usages[i], kGpuWritableBufferUsages))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("%s usage (0x%x) includes writable usage and another usage in the same "
                                       "synchronization scope.",
                                       static_cast<const GpuApiObjectBase*>(usage.buffers[i]),
                                       usage.buffer_usages[i]),
                       kCheckSyncScopeBuffer);
  }
  for (size_t t = 0; t < usage.textures.size(); ++t) {
    const PerSubresourceStore<uint32_t>& store = usage.texture_usages[t];
    const uint32_t aspect_count = std::popcount(store.aspects());
    // `a` is a position among the texture's aspects, not an aspect bit.
    for (uint32_t a = 0; a < aspect_count; ++a) {
      if (store.AspectUniform(a)) {
        if (TextureUsageFails(store.AspectValue(a))) return TextureConflict(usage.textures[t], store.AspectValue(a));
        continue;
      }
      for (uint32_t layer = 0; layer < store.layer_count(); ++layer) {
        // A uniform layer keeps its single value for all levels, so reading level 0 covers it.
        const uint32_t levels = store.LayerUniform(a, layer) ? 1 : store.level_count();
        for (uint32_t level = 0; level < levels; ++level) {
          const uint32_t u = store.Get(a, layer, level);
          if (TextureUsageFails(u)) return TextureConflict(usage.textures[t], u);
        }
      }
    }
  }
  return nullptr;
}

}  // namespace webgpu
