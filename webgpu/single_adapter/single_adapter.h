// The single-adapter back end: one CPU adapter whatever the system has, buffers in host memory,
// and copies recorded as the device's pending operations, run in recording order at submission.
// The core's back end for tests.
#ifndef BRONTILE_WEBGPU_SINGLE_ADAPTER_SINGLE_ADAPTER_H_
#define BRONTILE_WEBGPU_SINGLE_ADAPTER_SINGLE_ADAPTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "webgpu/core/adapter.h"
#include "webgpu/core/device.h"
#include "webgpu/core/instance.h"

namespace webgpu {

// The back-end type the connection reports.
inline constexpr WGPUBackendType kSingleAdapterBackendType = WGPUBackendType_Null;

class GpuHostBuffer : public GpuRefCounted {
 public:
  explicit GpuHostBuffer(uint64_t size) : data_(size) {}
  std::vector<uint8_t>& data() { return data_; }
  bool initialized() const { return initialized_; }
  void set_initialized(bool on) { initialized_ = on; }
  // Zeroes an uninitialised buffer and marks it initialised (run before a copy with toggle 3).
  void EnsureInitialized();

 private:
  std::vector<uint8_t> data_;
  bool initialized_ = false;
};

class GpuPendingOperation {
 public:
  virtual ~GpuPendingOperation() = default;
  virtual void Execute() = 0;
};

class GpuPendingBufferCopy : public GpuPendingOperation {
 public:
  GpuPendingBufferCopy(GpuHostBuffer* source, GpuRef<GpuHostBuffer> destination, uint64_t source_offset,
                       uint64_t destination_offset, uint64_t size)
      : source_(source),
        destination_(std::move(destination)),
        source_offset_(source_offset),
        destination_offset_(destination_offset),
        size_(size) {}
  void Execute() override;
  const GpuHostBuffer* source() const { return source_; }
  const GpuHostBuffer* destination() const { return destination_.get(); }

 private:
  GpuHostBuffer* source_;
  GpuRef<GpuHostBuffer> destination_;
  uint64_t source_offset_;
  uint64_t destination_offset_;
  uint64_t size_;
};

class GpuSingleAdapterDevice : public GpuDevice {
 public:
  using GpuDevice::GpuDevice;
  std::vector<std::unique_ptr<GpuPendingOperation>>& pending_operations() { return pending_; }
  // Runs the pending operations in recording order and empties the list.
  void SubmitPendingOperations();

 protected:
  ~GpuSingleAdapterDevice() override = default;

 private:
  std::vector<std::unique_ptr<GpuPendingOperation>> pending_;
};

// Records a copy of `size` bytes; bounds are the caller's validation. Always succeeds.
GpuErrorPtr RecordPendingBufferCopy(GpuSingleAdapterDevice& device, GpuHostBuffer* source, uint64_t source_offset,
                                    GpuHostBuffer* destination, uint64_t destination_offset, uint64_t size);

class GpuSingleAdapterPhysicalDevice : public GpuPhysicalDevice {
 public:
  explicit GpuSingleAdapterPhysicalDevice(GpuInstance* instance);
  GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) override;
};

class GpuSingleAdapterConnection : public GpuBackendConnection {
 public:
  explicit GpuSingleAdapterConnection(GpuInstance* instance) : GpuBackendConnection(instance, kSingleAdapterBackendType) {}
  std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions& options) override;

 private:
  friend std::vector<GpuRef<GpuPhysicalDevice>> DiscoverSingleAdapter(GpuSingleAdapterConnection& connection,
                                                                      const WGPURequestAdapterOptions& options);
  GpuRef<GpuPhysicalDevice> cached_;
};

// None when the request forces the fallback adapter; otherwise the one cached adapter, every time.
std::vector<GpuRef<GpuPhysicalDevice>> DiscoverSingleAdapter(GpuSingleAdapterConnection& connection,
                                                             const WGPURequestAdapterOptions& options);

// Adds this back end's connect routine to the instance's list (idempotent).
void RegisterSingleAdapterBackend();

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_SINGLE_ADAPTER_SINGLE_ADAPTER_H_
