// A texture made outside WebGPU (by another process or another Direct3D device) and shared with
// both Direct3D back ends. Each access begins with a fresh WebGPU texture over the shared resource,
// after the producer's fences have been imported and, for a resource behind a keyed mutex, after
// the first of the overlapping accesses took the mutex.
//
// The resource, fences and keyed mutex are our DXGI-shaped interfaces; the back end's device
// imports fences and makes the textures.
#ifndef BRONTILE_WEBGPU_D3D_SHARED_DXGI_TEXTURE_H_
#define BRONTILE_WEBGPU_D3D_SHARED_DXGI_TEXTURE_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/texture.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

// The shared ID3D11Resource or ID3D12Resource.
class D3DSharedResource : public D3DUnknown {};
// A fence of the producer, opened on our device.
class D3DSharedFence : public D3DUnknown {};
// IDXGIKeyedMutex.
class DxgiKeyedMutex : public D3DUnknown {
 public:
  virtual HResult AcquireSync(uint64_t key, uint32_t milliseconds) = 0;
};
inline constexpr uint32_t kDxgiInfinite = 0xFFFFFFFF;

// One fence to wait for: the producer's fence handle and the value it will reach.
struct SharedFenceEntry {
  uint64_t handle = 0;
  uint64_t value = 0;
};

// What a shared texture asks of its back end's device.
class SharedDxgiTextureDevice {
 public:
  virtual ~SharedDxgiTextureDevice() = default;
  virtual GpuErrorPtr ImportFence(const SharedFenceEntry& entry, D3DRef<D3DSharedFence>& out) = 0;
  virtual GpuErrorPtr CreateExternalTexture(const WGPUTextureDescriptor& descriptor, D3DRef<D3DSharedResource> resource,
                                            std::vector<D3DRef<D3DSharedFence>> wait_fences, bool pass_through,
                                            bool initialized, GpuRef<GpuTexture>& out) = 0;
};

struct SharedDxgiTexture {
  // Set while the shared texture is attached to a live device; null once it was invalidated.
  GpuDevice* device_link = nullptr;
  SharedDxgiTextureDevice* device = nullptr;
  D3DRef<D3DSharedResource> resource;
  D3DRef<DxgiKeyedMutex> keyed_mutex;  // null when the resource has none
  uint32_t allowed_usage = 0;
  uint32_t internal_usage = 0;  // usages the implementation needs besides the client's
  WGPUTextureDimension dimension = WGPUTextureDimension_2D;
  WGPUExtent3D size{1, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  std::vector<WGPUTextureFormat> view_formats;
  // Accesses begun and not ended yet.
  int32_t access_count = 0;
  // The keyed mutex while an access holds it (ending the last access releases it).
  D3DRef<DxgiKeyedMutex> acquired_mutex;
};

struct SharedDxgiTextureAccessRequest {
  bool initialized = false;  // the shared contents are valid
  uint32_t usage = 0;
  std::vector<SharedFenceEntry> wait_fences;
  bool pass_through = false;  // handed to the texture creation unchanged
};

inline constexpr char kSharedTextureInvalidated[] = "The shared texture isn't attached to a live device";
inline constexpr char kSharedTextureUsageNotAllowed[] = "The access asks for usages the texture lacks.";
inline constexpr char kSharedTextureUninitializedMultiPlanar[] =
    "An uninitialized access cannot begin on a multi-planar texture.";
inline constexpr char kSharedTextureFenceImportFailed[] = "Failed to import a fence of the shared texture.";
inline constexpr char kSharedTextureAcquireFailed[] = "Acquiring the keyed mutex of the texture failed.";
static_assert(sizeof(kSharedTextureInvalidated) - 1 == 50 && sizeof(kSharedTextureUsageNotAllowed) - 1 == 45);
static_assert(sizeof(kSharedTextureUninitializedMultiPlanar) - 1 == 63);
static_assert(sizeof(kSharedTextureFenceImportFailed) - 1 == 47 && sizeof(kSharedTextureAcquireFailed) - 1 == 48);

// A new texture for an access, or null when it cannot begin: an invalidated shared texture, a
// usage outside the allowed ones, a fence that cannot be imported and a keyed mutex that cannot be
// taken are logged; an uninitialized access to a multi-planar format is a Validation error the
// device handles.
GpuRef<GpuTexture> BeginSharedDxgiTextureAccess(SharedDxgiTexture& shared, const SharedDxgiTextureAccessRequest& request);

enum SharedDxgiTextureCheck : int32_t {
  kCheckSharedTextureMultiPlanar = 7121,
  kCheckSharedTextureCreate = 7122,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D_SHARED_DXGI_TEXTURE_H_
