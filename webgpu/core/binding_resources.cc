#include "webgpu/core/binding_resources.h"

#include "absl/strings/str_format.h"

namespace webgpu {
namespace {
constexpr int32_t kCheckObjectDevice = 1;
constexpr int32_t kCheckObjectError = 2;
constexpr int32_t kCheckTextureUsage = 3;

}  // namespace

GpuErrorPtr ValidateDeviceObject(const GpuDevice* device, const GpuApiObjectBase* object) {
  if (object->device() != device)
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("%s is associated with another device.", object),
                     kCheckObjectDevice);
  const auto* resource = dynamic_cast<const GpuResourceObject*>(object);
  if (resource && resource->is_error())
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("%s is invalid.", object), kCheckObjectError);
  return nullptr;
}

GpuErrorPtr ValidateCanUseAs(const GpuTexture& texture, uint32_t usage, GpuUsageValidationMode mode) {
  const uint32_t have = mode == GpuUsageValidationMode::Internal ? texture.internal_usage() : texture.usage();
  if ((have & usage) != usage)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Usage (0x%x) of %s doesn't include 0x%x.", have,
                                     static_cast<const GpuApiObjectBase*>(&texture), usage),
                     kCheckTextureUsage);
  return nullptr;
}

GpuBindGroupLayout::GpuBindGroupLayout(GpuDevice* device, std::vector<GpuBindingInfo> bindings,
                                       GpuExternalTextureExpansion external, uint32_t unexpanded_count, std::string label)
    : GpuResourceObject(device, std::move(label)),
      bindings_(std::move(bindings)),
      external_(std::move(external)),
      unexpanded_count_(unexpanded_count) {
  for (uint32_t i = 0; i < bindings_.size(); ++i) {
    binding_map_[bindings_[i].binding] = i;
    if (bindings_[i].kind == GpuBindingKind::Buffer) ++buffer_count_;
  }
}

std::string GpuBindGroupLayout::EntriesToString() const {
  std::string out = "[";
  bool first = true;
  for (const auto& [binding, index] : binding_map_) {
    absl::StrAppendFormat(&out, "%s%s", first ? "" : ", ", bindings_[index]);
    first = false;
  }
  return out + "]";
}

}  // namespace webgpu
