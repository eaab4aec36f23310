// Small helpers for the objects the implementation makes for its own passes (bind group layouts and
// bind groups from compact entry lists), and the string read of the byte streams its caches keep.
#ifndef BRONTILE_WEBGPU_CORE_INTERNAL_BIND_GROUPS_H_
#define BRONTILE_WEBGPU_CORE_INTERNAL_BIND_GROUPS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

enum GpuInternalHelperCheck : int32_t {
  kCheckStreamStringLength = 3201,
  kCheckStreamStringBytes = 3202,
  kCheckStreamReadPastEnd = 3203,
  kCheckInternalLayoutCreate = 3204,
  kCheckInternalBindGroupCreate = 3205,
};

// One entry of an internal bind group. When `has_extension` is set, `extension` is the entry's
// chain (an external texture).
struct InternalBindGroupEntry {
  uint32_t binding = 0;
  GpuSampler* sampler = nullptr;
  GpuTextureView* texture_view = nullptr;
  GpuBuffer* buffer = nullptr;
  bool has_extension = false;
  WGPUExternalTextureBindingEntry extension{{nullptr, WGPUSType_ExternalTextureBindingEntry}, nullptr};
  uint64_t offset = 0;
  uint64_t size = WGPU_WHOLE_SIZE;
};

// Builds the descriptor (no chain, no label) from `entries` and asks the device for the layout.
GpuErrorPtr MakeInternalBindGroupLayout(GpuDevice* device, const std::vector<WGPUBindGroupLayoutEntry>& entries,
                                        bool allow_internal, GpuRef<GpuBindGroupLayout>& out);

// The descriptors MakeInternalBindGroup hands to the device, built from compact entries. The
// descriptor points into `entries` (and into the compact entries' extension records).
struct InternalBindGroupDescriptor {
  std::vector<WGPUBindGroupEntry> entries;
  WGPUBindGroupDescriptor descriptor{};
};
void BuildInternalBindGroupDescriptor(GpuBindGroupLayout* layout, const std::vector<InternalBindGroupEntry>& entries,
                                      InternalBindGroupDescriptor& out);

// Builds the descriptor and asks the device for the bind group; `mode` is passed through.
GpuErrorPtr MakeInternalBindGroup(GpuDevice* device, GpuBindGroupLayout* layout,
                                  const std::vector<InternalBindGroupEntry>& entries, GpuUsageValidationMode mode,
                                  GpuRef<GpuBindGroup>& out);

// A byte stream of cached state, read front to back.
class GpuStreamReader {
 public:
  virtual ~GpuStreamReader() = default;
  virtual GpuErrorPtr ReadU64(uint64_t& value) = 0;
  // Points `data` at the next `size` bytes (a read of 0 bytes still asks the stream).
  virtual GpuErrorPtr ReadBytes(size_t size, const uint8_t*& data) = 0;
};

// Over bytes in memory; a 64-bit value is 8 little-endian bytes. Reading past the end is a
// validation error and leaves the position where it was.
class GpuMemoryStreamReader : public GpuStreamReader {
 public:
  GpuMemoryStreamReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  GpuErrorPtr ReadU64(uint64_t& value) override;
  GpuErrorPtr ReadBytes(size_t size, const uint8_t*& data) override;
  size_t position() const { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A 64-bit length, then that many bytes (NUL bytes included) replace `out`.
GpuErrorPtr ReadStreamString(GpuStreamReader& stream, std::string& out);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_INTERNAL_BIND_GROUPS_H_
