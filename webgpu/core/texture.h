// The core's texture object: the descriptor's fields and the internal usage, which adds to the
// client's usage what the device's copy and clear workarounds need from the start. Validation of
// the descriptor comes before construction, back-end storage after it.
#ifndef BRONTILE_WEBGPU_CORE_TEXTURE_H_
#define BRONTILE_WEBGPU_CORE_TEXTURE_H_

#include <bitset>
#include <cstdint>
#include <string>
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
// Set while a texture made from imported memory may be used (between begin and end access).
inline constexpr uint8_t kGpuTextureStateHasAccess = 4;

// Aspects, array layers and mip levels of a texture.
struct GpuSubresourceRange {
  uint8_t aspects = 0;
  uint32_t base_array_layer = 0;
  uint32_t layer_count = 0;
  uint32_t base_mip_level = 0;
  uint32_t level_count = 0;
};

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

class GpuTexture : public GpuResourceObject {
 public:
  // Copies `descriptor`, computes the internal usage and registers the texture on `device`.
  // `descriptor` has been validated: its format and view formats are known formats.
  GpuTexture(GpuDevice* device, const WGPUTextureDescriptor& descriptor);

  GpuObjectType GetType() const override { return GpuObjectType::Texture; }

  // The imported memory the texture was made from, while that memory lives; null otherwise.
  GpuRef<ImportedTextureMemory> source_memory() const;
  bool made_from_imported_memory() const { return static_cast<bool>(source_memory_); }
  // Made from imported memory: the memory (held weakly) and its contents (held), which outlive the
  // memory object while textures refer to them.
  void set_source_memory(GpuWeakRef memory, GpuRef<GpuRefCounted> contents) {
    source_memory_ = std::move(memory);
    source_contents_ = std::move(contents);
  }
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
  bool has_access() const { return (state_ & kGpuTextureStateHasAccess) != 0; }
  void set_has_access(bool on) {
    state_ = on ? (state_ | kGpuTextureStateHasAccess) : (state_ & ~kGpuTextureStateHasAccess);
  }
  // Every aspect, layer and level.
  GpuSubresourceRange full_range() const;
  void SetContentInitialized(const GpuSubresourceRange& range, bool initialized);
  // True when every subresource of `range` is initialised.
  bool IsContentInitialized(const GpuSubresourceRange& range) const;
  // Type name, ` "label"` when labelled, then ` of ` and the imported memory's description when the
  // texture was made from a labelled memory that still lives.
  void FormatForMessage(std::string& out) const override;
  // Layers × mips × aspects.
  uint32_t subresource_count() const;
  // One flag per subresource, index (aspect slot × layers + layer) × mips + mip.
  std::vector<bool>& content_initialized() { return content_initialized_; }
  const std::vector<bool>& content_initialized() const { return content_initialized_; }

  bool flag = false;
  uint64_t counter = 0;
  GpuListHead list;

 private:
  GpuWeakRef source_memory_;
  GpuRef<GpuRefCounted> source_contents_;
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

// The description of a texture inside messages (what FormatForMessage writes).
void DescribeTexture(const GpuTexture& texture, std::string& out);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_TEXTURE_H_
