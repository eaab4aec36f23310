// The core's texture object: the descriptor's fields and the internal usage, which adds to the
// client's usage what the device's copy and clear workarounds need from the start. Validation of
// the descriptor comes before construction, back-end storage after it.
#ifndef BRONTILE_WEBGPU_CORE_TEXTURE_H_
#define BRONTILE_WEBGPU_CORE_TEXTURE_H_

#include <bitset>
#include <cstdint>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/format_table.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// Implementation usage bits that accompany StorageBinding.
inline constexpr uint32_t kGpuInternalStorageUsage = 0x08000000;
inline constexpr uint32_t kGpuInternalReadOnlyStorageUsage = 0x10000000;

// Lifetime states (the low two bits of a texture's state).
inline constexpr uint8_t kGpuTextureStateAlive = 1;
inline constexpr uint8_t kGpuTextureLifetimeMask = 3;

// The class of formats toggle 65 applies to: uncompressed signed normalised colour formats.
bool IsSnormColorFormat(const GpuFormatRecord& format);

// The usage a texture needs internally: `usage` (the client's usage with a chained internal usage)
// plus what the device's toggles add for `format`.
uint32_t ComputeTextureInternalUsage(const GpuDevice& device, const GpuFormatRecord& format, uint32_t dimension,
                                     uint32_t depth_or_array_layers, uint32_t mip_level_count, uint32_t usage);

class ImportedTextureMemory;

// Minimal intrusive list head; points to itself while empty.
struct GpuListHead {
  GpuListHead* prev = this;
  GpuListHead* next = this;
  bool empty() const { return next == this; }
};

class GpuTexture : public GpuApiObjectBase {
 public:
  // Copies `descriptor`, computes the internal usage and registers the texture on `device`.
  // `descriptor` has been validated: its format and view formats are known formats.
  GpuTexture(GpuDevice* device, const WGPUTextureDescriptor& descriptor);

  GpuObjectType GetType() const override { return GpuObjectType::Texture; }

  ImportedTextureMemory* source_memory() const { return source_memory_; }
  void set_source_memory(ImportedTextureMemory* memory) { source_memory_ = memory; }
  uint32_t dimension() const { return dimension_; }
  const GpuFormatRecord& format() const { return *format_; }
  WGPUTextureFormat format_code() const { return format_code_; }
  // Bit `format - 1` for each view format other than the texture's own.
  const std::bitset<128>& view_formats() const { return view_formats_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t depth_or_array_layers() const { return depth_or_array_layers_; }
  // 1 for a 3D texture.
  uint32_t array_layer_count() const;
  uint32_t mip_level_count() const { return mip_level_count_; }
  uint32_t sample_count() const { return sample_count_; }
  uint32_t usage() const { return usage_; }
  uint32_t internal_usage() const { return internal_usage_; }
  uint8_t state() const { return state_; }
  uint8_t lifetime_state() const { return state_ & kGpuTextureLifetimeMask; }
  void set_state(uint8_t state) { state_ = state; }
  // Layers × mips × aspects.
  uint32_t subresource_count() const;
  // One flag per subresource, index (aspect slot × layers + layer) × mips + mip.
  std::vector<bool>& content_initialized() { return content_initialized_; }
  const std::vector<bool>& content_initialized() const { return content_initialized_; }

  bool flag = false;
  uint64_t counter = 0;
  GpuListHead list;

 private:
  ImportedTextureMemory* source_memory_ = nullptr;
  uint32_t dimension_;
  const GpuFormatRecord* format_;
  std::bitset<128> view_formats_;
  uint32_t width_;
  uint32_t height_;
  uint32_t depth_or_array_layers_;
  uint32_t mip_level_count_;
  uint32_t sample_count_;
  uint32_t usage_;
  uint32_t internal_usage_;
  uint8_t state_ = kGpuTextureStateAlive;
  WGPUTextureFormat format_code_;
  std::vector<bool> content_initialized_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_TEXTURE_H_
