/*
 * Begins one access to a texture shared through DXGI. The request is checked against the shared
 * texture's state, the wait fences are imported, a new texture is made over the shared resource,
 * and only then is the keyed mutex taken and the access counted. A null result leaves
 * `access_count` and `acquired_mutex` as they were, so a failed begin has nothing to end.
 */
#include "webgpu/d3d/shared_dxgi_texture.h"

#include "base/logging.h"
#include "webgpu/core/format_table.h"

namespace webgpu {

namespace {

void Log(const char* text) { base::LogMessage(__FILE__, __LINE__, kGpuErrorLogLevel).stream() << text; }

}  // namespace

GpuRef<GpuTexture> BeginSharedDxgiTextureAccess(SharedDxgiTexture& shared, const SharedDxgiTextureAccessRequest& request) {
  if (!shared.device_link) {
    Log(kSharedTextureInvalidated);
    return nullptr;
  }
  GpuDevice& device = *shared.device_link;
  // A single bit outside the mask refuses the access: with allowed usage 0x5, a request for 0x6
  // leaves 0x2 and fails.
  if ((request.usage & ~shared.allowed_usage) != 0) {
    Log(kSharedTextureUsageNotAllowed);
    return nullptr;
  }
  if ((device.GetFormat(shared.format).aspects & (kGpuAspectPlane0 | kGpuAspectPlane1)) && !request.initialized) {
    HandleDeviceError(device,
                      GPU_ERROR(GpuErrorKind::Validation, kSharedTextureUninitializedMultiPlanar,
                                kCheckSharedTextureMultiPlanar),
                      0, WGPUDeviceLostReason_Undefined);
    return nullptr;
  }

  // Declared at function scope because `descriptor` may point to its chain until the creation call
  // below.
  WGPUTextureInternalUsageDescriptor internal_usage{};
  internal_usage.chain.sType = WGPUSType_TextureInternalUsageDescriptor;
  internal_usage.internalUsage = shared.internal_usage;
  WGPUTextureDescriptor descriptor{};
  descriptor.nextInChain = shared.internal_usage != 0 ? &internal_usage.chain : nullptr;
  descriptor.usage = request.usage;
  descriptor.dimension = shared.dimension;
  descriptor.size = shared.size;
  descriptor.format = shared.format;
  descriptor.mipLevelCount = shared.mip_level_count;
  descriptor.sampleCount = shared.sample_count;
  descriptor.viewFormatCount = shared.view_formats.size();
  descriptor.viewFormats = shared.view_formats.data();

  std::vector<D3DRef<D3DSharedFence>> fences;
  for (const SharedFenceEntry& entry : request.wait_fences) {
    D3DRef<D3DSharedFence> fence;
    if (GpuErrorPtr error = shared.device->ImportFence(entry, fence)) {
      Log(kSharedTextureFenceImportFailed);
      return nullptr;  // the fences imported so far go with `fences`
    }
    fences.push_back(std::move(fence));
  }

  GpuRef<GpuTexture> texture;
  if (GpuErrorPtr error = shared.device->CreateExternalTexture(descriptor, shared.resource, std::move(fences),
                                                               request.pass_through, request.initialized, texture)) {
    HandleDeviceError(device, GPU_PASS_ERROR(std::move(error), kCheckSharedTextureCreate), 0,
                      WGPUDeviceLostReason_Undefined);
    return nullptr;
  }

  // Overlapping accesses share one acquisition: the first finds a count of 0 and takes the mutex,
  // a second finds 1 and skips it. Coming last, the acquisition needs no undoing when an earlier
  // step fails.
  if (shared.keyed_mutex && shared.access_count == 0) {
    if (shared.keyed_mutex->AcquireSync(0, kDxgiInfinite) < 0) {
      Log(kSharedTextureAcquireFailed);
      return nullptr;  // the new texture is released here
    }
    shared.acquired_mutex = shared.keyed_mutex;
  }
  ++shared.access_count;
  return texture;
}

}  // namespace webgpu
