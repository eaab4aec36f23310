// Texture memory imported from outside the device (shared by another interface, device or
// process). Textures made from it may be used only between a begin-access and an end-access call:
// begin-access takes the fences to wait for and whether the contents are valid, end-access hands
// back every fence the producer must wait for and whether the contents were left valid. The back
// end's part of each call is a virtual operation.
#ifndef BRONTILE_WEBGPU_CORE_IMPORTED_TEXTURE_MEMORY_H_
#define BRONTILE_WEBGPU_CORE_IMPORTED_TEXTURE_MEMORY_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/texture.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

enum GpuImportedMemoryCheck : int32_t {
  kCheckBeginAccessDeviceAlive = 3101,
  kCheckBeginAccessTextureObject = 3102,
  kCheckBeginAccessFenceObject = 3103,
  kCheckBeginAccessOwnTexture = 3104,
  kCheckBeginAccessMultiPlanar = 3105,
  kCheckBeginAccessBackEnd = 3106,
  kCheckEndAccessBackEnd = 3107,
  kCheckEndAccessNoTexture = 3108,
  kCheckOwnTextureOtherMemory = 3109,
  kCheckOwnTextureAlreadyAccessed = 3110,
  kCheckDeviceNotAlive = 3111,
};

// A fence shared with the producer of imported memory.
class ImportedFence : public GpuResourceObject {
 public:
  explicit ImportedFence(GpuDevice* device, std::string label = {}) : GpuResourceObject(device, std::move(label)) {}
  GpuObjectType GetType() const override { return GpuObjectType::SharedFence; }
};

struct ImportedFenceValue {
  GpuRef<ImportedFence> fence;
  uint64_t signaled_value = 0;
};

// Shared by the memory and the textures made from it.
class ImportedTextureMemoryContents : public GpuRefCounted {
 public:
  explicit ImportedTextureMemoryContents(GpuRef<GpuRefCounted> owner = nullptr) : owner_(std::move(owner)) {}
  std::vector<ImportedFenceValue>& pending_fences() { return pending_fences_; }
  // Takes every pending fence out; the contents keep none.
  std::vector<ImportedFenceValue> AcquirePendingFences() { return std::exchange(pending_fences_, {}); }

 protected:
  // Releases the back end's reference, then the pending fences.
  ~ImportedTextureMemoryContents() override;

 private:
  std::vector<ImportedFenceValue> pending_fences_;
  GpuRef<GpuRefCounted> owner_;
};

class ImportedTextureMemory : public GpuApiObjectBase, public GpuWeakRefSupport {
 public:
  // `backing` is the back end's object behind the memory (may be null).
  ImportedTextureMemory(GpuDevice* device, std::string label, GpuRef<GpuRefCounted> backing = nullptr);
  GpuObjectType GetType() const override { return GpuObjectType::SharedTextureMemory; }

  GpuDevice* gpu_device() const { return static_cast<GpuDevice*>(device()); }
  ImportedTextureMemoryContents* contents() const { return contents_.get(); }

  // A texture of this memory: its source is this memory and its contents record is ours.
  GpuRef<GpuTexture> CreateTexture(const WGPUTextureDescriptor& descriptor);

  // The core's part of both calls; the back end's work runs inside. Errors are returned.
  GpuErrorPtr BeginAccess(GpuTexture* texture, const WGPUImportedTextureMemoryBeginAccessDescriptor& descriptor);
  // Fills `state` whatever the result.
  GpuErrorPtr EndAccess(GpuTexture* texture, WGPUImportedTextureMemoryEndAccessState& state);

  // The client's calls: an error goes to the device with a context line naming the call; false
  // then.
  bool ClientBeginAccess(GpuTexture* texture, const WGPUImportedTextureMemoryBeginAccessDescriptor& descriptor);
  bool ClientEndAccess(GpuTexture* texture, WGPUImportedTextureMemoryEndAccessState& state);

 protected:
  ~ImportedTextureMemory() override;

  // The memory's own check of a texture before begin-access: made from this memory and not
  // already accessed.
  virtual GpuErrorPtr CheckTextureForAccess(const GpuTexture& texture) const;
  // The back end's work. The defaults do nothing and hand back no fence.
  virtual GpuErrorPtr BeginAccessWork(GpuTexture& texture,
                                      const WGPUImportedTextureMemoryBeginAccessDescriptor& descriptor);
  // On success, `fence` may receive the fence the producer waits for.
  virtual GpuErrorPtr EndAccessWork(GpuTexture& texture, ImportedFenceValue& fence);

 private:
  GpuRef<GpuRefCounted> backing_;
  GpuRef<ImportedTextureMemoryContents> contents_;
};

// Releases the fences of an end-access state and frees its arrays; the state is empty afterwards.
void FreeImportedTextureMemoryEndAccessStateMembers(WGPUImportedTextureMemoryEndAccessState& state);

inline ImportedFence* FromApi(WGPUImportedFence fence) { return reinterpret_cast<ImportedFence*>(fence); }
inline WGPUImportedFence ToApi(ImportedFence* fence) { return reinterpret_cast<WGPUImportedFence>(fence); }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_IMPORTED_TEXTURE_MEMORY_H_
