// The compositor pieces of a process without a GPU: shared memory for plane resources (memfd
// regions), a resource provider that keeps what it imported and gives it back on request, and a
// GPU context that records what is asked of it (texture-backed frames take the GPU branch against
// it; nothing is drawn).
#ifndef BRONTILE_MEDIA_RENDERERS_COMPOSITING_SOFTWARE_COMPOSITOR_H_
#define BRONTILE_MEDIA_RENDERERS_COMPOSITING_SOFTWARE_COMPOSITOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/renderers/compositing/compositor_types.h"

namespace media::compositing {

// Shared memory from memfd regions mapped into this process, with ids counting up from 1.
class MemfdSharedMemoryReporter final : public SharedMemoryReporter {
 public:
  ~MemfdSharedMemoryReporter() override;
  uint8_t* AllocateSharedMemory(size_t bytes, uint64_t* id) override;
  void FreeSharedMemory(uint8_t* memory, size_t bytes, uint64_t id) override;
  // The descriptor of region `id` (to hand to another process), or -1.
  int RegionFd(uint64_t id) const;
  size_t live_regions() const { return regions_.size(); }

 private:
  uint64_t next_id_ = 1;
  std::map<uint64_t, int> regions_;
};

class SoftwareResourceProvider final : public ResourceProvider {
 public:
  struct Imported {
    ExportedResource resource;
    ResourceReleaseCallback release;
  };
  uint32_t ImportResource(const ExportedResource& resource,
                          ResourceReleaseCallback release) override;
  // The compositor keeps using removed resources until it returns them.
  void RemoveImportedResource(uint32_t id) override;
  // Gives back every removed resource (its release callback runs with `token` and `lost`).
  void ReturnRemoved(const GpuSyncToken& token, bool lost);
  const Imported* Find(uint32_t id) const;
  size_t imported_count() const { return imported_.size(); }
  size_t removed_count() const { return removed_.size(); }

 private:
  uint32_t next_id_ = 1;
  std::map<uint32_t, Imported> imported_;
  std::vector<Imported> removed_;
};

// A GPU context that writes down every call; textures are names it makes up.
class RecordingContextProvider final : public ContextProvider, public GpuContextInterface {
 public:
  struct Write {
    TextureName texture;
    ResourceFormat format;
    MediaSize size;
    uint32_t stride;
    uint32_t row_length;
    uint32_t alignment;
    std::vector<uint8_t> bytes;  // size.height rows of `stride` bytes (the last one shortened)
  };

  explicit RecordingContextProvider(bool raster_enabled, ContextCapabilities capabilities = {})
      : raster_enabled_(raster_enabled), capabilities_(capabilities) {}

  // ContextProvider.
  bool raster_enabled() const override { return raster_enabled_; }
  GpuContextInterface* raster_interface() override { return raster_enabled_ ? this : nullptr; }
  GpuContextInterface* gl_interface() override { return this; }
  ContextCapabilities capabilities() const override { return capabilities_; }
  TextureName CreateTexture(MediaSize size, ResourceFormat format,
                            const VideoColorSpace& color_space) override;
  void DestroyTexture(const TextureName& texture) override;

  // GpuContextInterface.
  void WaitSyncToken(const GpuSyncToken& token) override;
  void GenerateSyncToken(GpuSyncToken* token) override;
  void CopyTexture(const TextureName& source, const TextureName& destination, uint32_t target,
                   MediaSize size) override;
  uint32_t BeginTextureAccess(const TextureName& texture, uint32_t mode) override;
  void CopySubTexture(uint32_t source_handle, uint32_t destination_handle, uint32_t target,
                      MediaSize size) override;
  void EndTextureAccess(uint32_t handle) override;
  void DeleteTextureHandle(uint32_t handle) override;
  void WritePixels(const TextureName& texture, ResourceFormat format, MediaSize size,
                   const uint8_t* data, uint32_t stride, uint32_t row_length,
                   uint32_t alignment) override;

  // One line per call, e.g. "wait 7", "copy 1->3", "access 1 0x8af6".
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<Write>& writes() const { return writes_; }
  size_t live_textures() const { return live_textures_; }
  void ClearCalls() {
    calls_.clear();
    writes_.clear();
  }

 private:
  const bool raster_enabled_;
  const ContextCapabilities capabilities_;
  uint32_t next_texture_ = 1;
  uint64_t next_release_ = 1;
  uint32_t next_handle_ = 1;
  size_t live_textures_ = 0;
  std::vector<std::string> calls_;
  std::vector<Write> writes_;
};

// The number in a name RecordingContextProvider made (its first four bytes).
uint32_t RecordedTextureNumber(const TextureName& name);

}  // namespace media::compositing

#endif  // BRONTILE_MEDIA_RENDERERS_COMPOSITING_SOFTWARE_COMPOSITOR_H_
