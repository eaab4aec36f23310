/*
 * Checks objects and texture usages before use, resolves what a texture view selects, and gives
 * bind group layouts their derived data, hash and equality. A layout's constructor works out its
 * binding map and counts once from its records, which the hash, the counts and the message text
 * all read. Counts come from CountBindings, can be summed over layouts with
 * AccumulateBindingCounts, and are held against the device's limits by CheckBindingCounts. The
 * checks return null on success and otherwise a validation error for the first failure.
 */
#include "webgpu/core/binding_resources.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group.h"

namespace webgpu {
namespace {
constexpr int32_t kCheckObjectDevice = 1;
constexpr int32_t kCheckObjectError = 2;
constexpr int32_t kCheckTextureUsage = 3;

}  // namespace

// The object must not be null, as its device is read at once. The device is compared before the
// error state, so an error object of another device is reported as belonging elsewhere.
GpuErrorPtr ValidateDeviceObject(const GpuDevice* device, const GpuApiObjectBase* object) {
  if (object->device() != device)
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("%s is associated with another device.", object),
                     kCheckObjectDevice);
  // The error state is read through GpuResourceObject; an object of another class passes once its
  // device matches.
  const auto* resource = dynamic_cast<const GpuResourceObject*>(object);
  if (resource && resource->is_error())
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("%s is invalid.", object), kCheckObjectError);
  return nullptr;
}

GpuErrorPtr ValidateCanUseAs(const GpuTexture& texture, uint32_t usage, GpuUsageValidationMode mode) {
  const uint32_t have = mode == GpuUsageValidationMode::Internal ? texture.internal_usage() : texture.usage();
  // Every requested bit must be present, not just one: with have 0x4 and usage 0x6 the result is
  // 0x4, which fails. A usage of 0 passes.
  if ((have & usage) != usage)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Usage (0x%x) of %s doesn't include 0x%x.", have,
                                     static_cast<const GpuApiObjectBase*>(&texture), usage),
                     kCheckTextureUsage);
  return nullptr;
}

// Placeholders are resolved here, so the getters return concrete values. Aspects of 0 become those
// of the texture's own format, even when info.format names another one. Mip and layer ranges are
// stored as given, without a check against the texture.
GpuTextureView::GpuTextureView(GpuTexture* texture, const GpuTextureViewInfo& info, std::string label)
    : GpuResourceObject(static_cast<GpuDevice*>(texture->device()), std::move(label)),
      texture_(texture),
      aspects_(info.aspects ? info.aspects : texture->format().aspects),
      dimension_(info.dimension),
      format_(info.format != WGPUTextureFormat_Undefined ? info.format : texture->format_code()),
      base_mip_level_(info.base_mip_level),
      mip_level_count_(info.mip_level_count),
      base_array_layer_(info.base_array_layer),
      array_layer_count_(info.array_layer_count) {}

namespace {
// Cube counts as layered because its faces are array layers: for a texture of 6 layers, the
// constructor below selects 6 for a Cube view and 1 for a 2D view.
bool IsArrayDimension(WGPUTextureViewDimension dimension) {
  return dimension == WGPUTextureViewDimension_2DArray || dimension == WGPUTextureViewDimension_Cube ||
         dimension == WGPUTextureViewDimension_CubeArray;
}
}  // namespace

// The initializer is positional and must follow the field order of GpuTextureViewInfo; its last
// four values are all uint32_t, so swapping two would still compile.
GpuTextureView::GpuTextureView(GpuTexture* texture, uint8_t aspects, WGPUTextureViewDimension dimension,
                               uint32_t mip_level_count, std::string label)
    : GpuTextureView(texture,
                     GpuTextureViewInfo{WGPUTextureFormat_Undefined, dimension, aspects, 0, mip_level_count, 0,
                                        IsArrayDimension(dimension) ? texture->array_layer_count() : 1},
                     std::move(label)) {}

// Looks up the view's format, which may differ from the texture's.
const GpuFormatRecord& GpuTextureView::format() const {
  return static_cast<const GpuDevice*>(texture_->device())->GetFormat(format_);
}

// Halves per level, rounding down but not below 1: a 100x60 2D texture seen from level 3 gives
// 12x7, and from level 7 gives 1x1. Only a 3D texture's depth shrinks; otherwise the texture's
// full layer count is returned, whatever the view's array_layer_count(). The base level must be
// below 32 for the shift to be defined.
WGPUExtent3D GpuTextureView::MipSize() const {
  const GpuTexture& t = *texture_;
  auto level = [&](uint32_t size) { return std::max<uint32_t>(1, size >> base_mip_level_); };
  WGPUExtent3D size{level(t.width()), t.dimension() == WGPUTextureDimension_1D ? 1u : level(t.height()),
                    t.dimension() == WGPUTextureDimension_3D ? level(t.depth_or_array_layers())
                                                             : t.depth_or_array_layers()};
  return size;
}

GpuBindGroupLayout::GpuBindGroupLayout(GpuDevice* device, std::vector<GpuBindingInfo> bindings,
                                       GpuExternalTextureExpansion external, uint32_t unexpanded_count, std::string label)
    : GpuResourceObject(device, std::move(label)),
      bindings_(std::move(bindings)),
      external_(std::move(external)),
      unexpanded_count_(unexpanded_count) {
  // Reads the member, since the parameter has been moved from. Records numbered 7 and 2 at indices
  // 0 and 1 give the map {2: 1, 7: 0}. Binding numbers must be unique, as a repeat would overwrite
  // the earlier index.
  for (uint32_t i = 0; i < bindings_.size(); ++i) {
    binding_map_[bindings_[i].binding] = i;
    if (bindings_[i].kind == GpuBindingKind::Buffer) ++buffer_count_;
  }
  counts_ = CountBindings(bindings_);
}

GpuBindGroupLayout::~GpuBindGroupLayout() {
  // Runs in the destructor body, while the records and token that ContentHash and ContentEquals
  // read still exist.
  if (cached_) static_cast<GpuDevice*>(device())->caches()->bind_group_layouts.Erase(this);
}

// Must agree with ContentEquals: a field hashed here but ignored there would let equal layouts
// hash apart. The records are mixed in index order, and only the part that matches each kind is
// read.
size_t GpuBindGroupLayout::ContentHash() const {
  uint64_t hash = CombineContentHash(token_, bindings_.size());
  for (const GpuBindingInfo& info : bindings_) {
    hash = CombineContentHash(hash, info.binding);
    hash = CombineContentHash(hash, info.visibility);
    hash = CombineContentHash(hash, static_cast<uint32_t>(info.kind));
    switch (info.kind) {
      case GpuBindingKind::Buffer:
        hash = CombineContentHash(hash, info.buffer.type);
        // Reduced to 0 or 1, so that any two nonzero flags hash alike.
        hash = CombineContentHash(hash, info.buffer.hasDynamicOffset != 0);
        hash = CombineContentHash(hash, info.buffer.minBindingSize);
        break;
      case GpuBindingKind::Sampler: hash = CombineContentHash(hash, info.sampler.type); break;
      case GpuBindingKind::Texture:
        hash = CombineContentHash(hash, info.texture.sampleType);
        hash = CombineContentHash(hash, info.texture.viewDimension);
        hash = CombineContentHash(hash, info.texture.multisampled != 0);
        break;
      case GpuBindingKind::StorageTexture:
        hash = CombineContentHash(hash, info.storage_texture.access);
        hash = CombineContentHash(hash, info.storage_texture.format);
        hash = CombineContentHash(hash, info.storage_texture.viewDimension);
        break;
    }
  }
  return static_cast<size_t>(hash);
}

// Automatic layouts made for different pipelines stay unequal even with identical bindings;
// explicit ones share token 0 and compare by bindings alone.
bool GpuBindGroupLayout::ContentEquals(const GpuBindGroupLayout& other) const {
  return token_ == other.token_ && BindGroupLayoutsEqual(*this, other);
}

// A binding adds once to the total but once to each stage that sees it. A dynamic uniform buffer
// with visibility 0x3 gives total 1, dynamic_uniform_buffers 1, and uniform_buffers 1 in stages 0
// and 1.
GpuBindingCounts CountBindings(const std::vector<GpuBindingInfo>& bindings) {
  GpuBindingCounts counts;
  for (const GpuBindingInfo& info : bindings) {
    ++counts.total;
    if (info.kind == GpuBindingKind::Buffer && info.buffer.hasDynamicOffset) {
      // Every buffer type but Uniform counts as storage, including the internal storage type.
      if (info.buffer.type == WGPUBufferBindingType_Uniform)
        ++counts.dynamic_uniform_buffers;
      else
        ++counts.dynamic_storage_buffers;
    }
    for (uint32_t stage = 0; stage < 3; ++stage) {
      if (!(info.visibility & (1u << stage))) continue;
      GpuPerStageBindingCounts& c = counts.per_stage[stage];
      switch (info.kind) {
        case GpuBindingKind::Buffer:
          if (info.buffer.type == WGPUBufferBindingType_Uniform)
            ++c.uniform_buffers;
          else
            ++c.storage_buffers;
          break;
        case GpuBindingKind::Sampler: ++c.samplers; break;
        case GpuBindingKind::Texture: ++c.sampled_textures; break;
        case GpuBindingKind::StorageTexture: ++c.storage_textures; break;
      }
    }
  }
  return counts;
}

// Adds field by field, so a new count must be added here as well, or sums over several layouts
// would lack it.
void AccumulateBindingCounts(GpuBindingCounts& into, const GpuBindingCounts& counts) {
  into.total += counts.total;
  into.dynamic_uniform_buffers += counts.dynamic_uniform_buffers;
  into.dynamic_storage_buffers += counts.dynamic_storage_buffers;
  for (uint32_t stage = 0; stage < 3; ++stage) {
    GpuPerStageBindingCounts& a = into.per_stage[stage];
    const GpuPerStageBindingCounts& b = counts.per_stage[stage];
    a.sampled_textures += b.sampled_textures;
    a.samplers += b.samplers;
    a.storage_buffers += b.storage_buffers;
    a.storage_textures += b.storage_textures;
    a.uniform_buffers += b.uniform_buffers;
  }
}

// Reaching a limit is allowed: with a limit of 8, a count of 8 passes and 9 fails. The total is
// not compared here.
GpuErrorPtr CheckBindingCounts(const GpuDevice& device, const GpuBindingCounts& counts) {
  const GpuLimits& limits = device.limits();
  if (counts.dynamic_uniform_buffers > limits.maxDynamicUniformBuffersPerPipelineLayout)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The number of dynamic uniform buffers (%u) exceeds the maximum per pipeline "
                                     "layout (%u).",
                                     counts.dynamic_uniform_buffers, limits.maxDynamicUniformBuffersPerPipelineLayout),
                     kCheckBindingCountDynamicUniform);
  if (counts.dynamic_storage_buffers > limits.maxDynamicStorageBuffersPerPipelineLayout)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The number of dynamic storage buffers (%u) exceeds the maximum per pipeline "
                                     "layout (%u).",
                                     counts.dynamic_storage_buffers, limits.maxDynamicStorageBuffersPerPipelineLayout),
                     kCheckBindingCountDynamicStorage);
  // In the order of the visibility bits, which also index per_stage.
  static constexpr const char* kStages[] = {"vertex", "fragment", "compute"};
  for (uint32_t stage = 0; stage < 3; ++stage) {
    const GpuPerStageBindingCounts& c = counts.per_stage[stage];
    // Each row ties a count to its own limit, wording and code. Row order decides which error is
    // reported when several limits are exceeded, and an earlier stage comes before a later one.
    const struct {
      uint32_t count;
      uint32_t limit;
      const char* what;
      int32_t check;
    } rows[] = {
        {c.sampled_textures, limits.maxSampledTexturesPerShaderStage, "sampled textures",
         kCheckBindingCountSampledTextures},
        {c.samplers, limits.maxSamplersPerShaderStage, "samplers", kCheckBindingCountSamplers},
        {c.storage_buffers, limits.maxStorageBuffersPerShaderStage, "storage buffers", kCheckBindingCountStorageBuffers},
        {c.storage_textures, limits.maxStorageTexturesPerShaderStage, "storage textures",
         kCheckBindingCountStorageTextures},
        {c.uniform_buffers, limits.maxUniformBuffersPerShaderStage, "uniform buffers", kCheckBindingCountUniformBuffers},
    };
    for (const auto& row : rows)
      if (row.count > row.limit)
        return GPU_ERROR(GpuErrorKind::Validation,
                         absl::StrFormat("The number of %s (%u) in the %s stage exceeds the maximum per stage (%u).",
                                         row.what, row.count, kStages[stage], row.limit),
                         row.check);
  }
  return nullptr;
}

std::string GpuBindGroupLayout::EntriesToString() const {
  std::string out = "[";
  bool first = true;
  // Walks the map rather than the records, so the text is sorted by binding number, not by index.
  // A layout without bindings gives "[]".
  for (const auto& [binding, index] : binding_map_) {
    absl::StrAppendFormat(&out, "%s%s", first ? "" : ", ", bindings_[index]);
    first = false;
  }
  return out + "]";
}

}  // namespace webgpu
