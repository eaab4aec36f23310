/*
 * Serves WebGPU from host memory, with one CPU physical device per connection and buffers that are
 * plain byte vectors. Discovery hands out the connection's cached physical device, which creates
 * the logical devices. A recorded copy waits in its device's pending list until submission runs
 * it. Clearing a destination is not queued: it happens at once, while the copy is being recorded.
 */
#include "webgpu/single_adapter/single_adapter.h"

#include <cstring>
#include <utility>

namespace webgpu {
namespace {

inline constexpr int32_t kCheckSingleAdapterInit = 2401;

class GpuSingleAdapterQueue : public GpuQueue {};

std::unique_ptr<GpuBackendConnection> ConnectSingleAdapterBackend(GpuInstance* instance) {
  return std::make_unique<GpuSingleAdapterConnection>(instance);
}

}  // namespace

void GpuHostBuffer::EnsureInitialized() {
  // The flag limits the clear to one run, so a second recorded copy does not wipe the buffer
  // again.
  if (initialized_) return;
  std::fill(data_.begin(), data_.end(), 0);
  initialized_ = true;
}

void GpuPendingBufferCopy::Execute() {
  // An empty vector may give a null data pointer, which memmove must not get even for zero bytes.
  if (size_ == 0) return;
  // Source and destination may be the same buffer with overlapping ranges, which memcpy does not
  // allow. Offsets are not checked here.
  std::memmove(destination_->data().data() + destination_offset_, source_->data().data() + source_offset_, size_);
}

void GpuSingleAdapterDevice::SubmitPendingOperations() {
  // Detaching the list first leaves the device's own list empty while the operations run; they are
  // destroyed on return.
  std::vector<std::unique_ptr<GpuPendingOperation>> operations = std::exchange(pending_, {});
  for (auto& operation : operations) operation->Execute();
}

GpuErrorPtr RecordPendingBufferCopy(GpuSingleAdapterDevice& device, GpuHostBuffer* source, uint64_t source_offset,
                                    GpuHostBuffer* destination, uint64_t destination_offset, uint64_t size) {
  if (device.IsToggleEnabled(kToggleLazyClearBufferBeforeCopy)) destination->EnsureInitialized();
  device.pending_operations().push_back(std::make_unique<GpuPendingBufferCopy>(
      source, GpuRef<GpuHostBuffer>(destination), source_offset, destination_offset, size));
  return nullptr;
}

GpuSingleAdapterPhysicalDevice::GpuSingleAdapterPhysicalDevice(GpuInstance* instance)
    : GpuPhysicalDevice(instance, kSingleAdapterBackendType, WGPUAdapterType_CPU) {
  info().name = "Single adapter (host memory)";
  info().driver_description = "Brontile CPU back end";
  subgroup_sizes().minSubgroupSize = 4;
  subgroup_sizes().maxSubgroupSize = 4;
}

GpuErrorPtr GpuSingleAdapterPhysicalDevice::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                                         GpuRef<GpuDevice>& out) {
  auto device = GpuRef<GpuSingleAdapterDevice>::Adopt(new GpuSingleAdapterDevice(adapter, descriptor));
  auto queue = GpuRef<GpuQueue>::Adopt(new GpuSingleAdapterQueue());
  if (GpuErrorPtr error = InitializeGpuDevice(*device, std::move(queue)))
    return GPU_PASS_ERROR(std::move(error), kCheckSingleAdapterInit);
  // Reached only on success, so a failed initialisation leaves the caller's reference untouched.
  out = GpuRef<GpuDevice>(device.get());
  return nullptr;
}

std::vector<GpuRef<GpuPhysicalDevice>> DiscoverSingleAdapter(GpuSingleAdapterConnection& connection,
                                                             const WGPURequestAdapterOptions& options) {
  if (options.forceFallbackAdapter != 0) return {};
  if (!connection.cached_)
    connection.cached_ = GpuRef<GpuPhysicalDevice>::Adopt(new GpuSingleAdapterPhysicalDevice(connection.instance()));
  return {connection.cached_};
}

std::vector<GpuRef<GpuPhysicalDevice>> GpuSingleAdapterConnection::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
  return DiscoverSingleAdapter(*this, options);
}

void RegisterSingleAdapterBackend() { RegisterGpuBackendConnectRoutine(&ConnectSingleAdapterBackend); }

}  // namespace webgpu
