/*
 * Checks a buffer descriptor and turns it into a GpuBuffer known to the device. DeviceCreateBuffer
 * runs the descriptor checks unless the skip-validation toggle is on, widens the usage for
 * internal needs, gets host memory if the buffer starts out mapped, and then tracks it. Errors are
 * returned rather than reported, and they leave `out` untouched.
 */
#include <string>

#include "absl/strings/str_format.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

constexpr uint32_t kKnownBufferUsages = 0x3FF;

GpuErrorPtr ValidateBufferDescriptor(const GpuDevice& device, const WGPUBufferDescriptor& descriptor) {
  if (descriptor.nextInChain)
    return GPU_ERROR(GpuErrorKind::Validation, "A buffer descriptor takes no chained records.", kCheckCreateBufferChain);
  const uint32_t usage = descriptor.usage;
  if (usage == 0 || (usage & ~kKnownBufferUsages) != 0)
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("Buffer usage (0x%x) is not a valid usage.", usage),
                     kCheckCreateBufferUsage);
  // MapRead may stand alone or with CopyDst. MapRead | CopyDst leaves no bits after the mask and
  // passes; MapRead | MapWrite leaves MapWrite and fails here.
  if ((usage & WGPUBufferUsage_MapRead) && (usage & ~(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst)))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Buffer usage (0x%x) combines MapRead with usages other than CopyDst.", usage),
                     kCheckCreateBufferMapUsage);
  if ((usage & WGPUBufferUsage_MapWrite) && (usage & ~(WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc)))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Buffer usage (0x%x) combines MapWrite with usages other than CopySrc.", usage),
                     kCheckCreateBufferMapUsage);
  if (descriptor.size > device.limits().maxBufferSize)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Buffer size (%u) exceeds the maximum buffer size (%u).", descriptor.size,
                                     device.limits().maxBufferSize),
                     kCheckCreateBufferSize);
  // The multiple of 4 matters only for mapping at creation: size 10 is accepted unmapped and
  // refused mapped, while size 0 passes both ways.
  if (descriptor.mappedAtCreation && descriptor.size % 4 != 0)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Buffer size (%u) mapped at creation is not a multiple of 4.", descriptor.size),
                     kCheckCreateBufferMappedSize);
  return nullptr;
}

}  // namespace

GpuErrorPtr DeviceCreateBuffer(GpuDevice* device, const WGPUBufferDescriptor& descriptor, GpuRef<GpuBuffer>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = ValidateBufferDescriptor(*device, descriptor))
      return GPU_PASS_ERROR(std::move(error), kCheckBufferCreate);
  }
  // Indirect and copy-destination buffers are written by the implementation's own compute passes.
  uint32_t usage = descriptor.usage;
  // The bit is added after validation, so it is not measured against kKnownBufferUsages, and the
  // client's descriptor stays as it was written.
  if (usage & (WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_QueryResolve))
    usage |= kGpuInternalStorageBufferUsage;
  auto buffer =
      GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device, descriptor.size, usage, descriptor.label ? descriptor.label : ""));
  if (descriptor.mappedAtCreation) buffer->AllocateHostMemory();
  buffer->TrackInDevice();
  out = std::move(buffer);
  return nullptr;
}

}  // namespace webgpu
