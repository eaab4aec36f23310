/*
 * Ranks adapters by preference, rounds their limits into tiers, creates devices and answers
 * adapter requests. An adapter adds its toggles and tier choice to a shared physical device, and
 * both device creation and limit queries go through to that device. Sorting compares device type
 * first and back end second. Errors travel as owned pointers, null meaning success, and
 * DeliverAdapterRequest turns a request's outcome into one callback.
 */
#include "webgpu/core/adapter.h"

#include <algorithm>
#include <utility>

#include "webgpu/core/instance.h"

namespace webgpu {

// The default for back ends that do not override it: it reports an error and leaves the output
// untouched.
GpuErrorPtr GpuPhysicalDevice::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                            GpuRef<GpuDevice>& out) {
  return MakeUnimplementedError(__func__, kCheckAdapterCreateDevice);
}

// A null physical device is accepted here and gives a null instance. The adapter takes its own
// reference to the instance because the physical device keeps only a raw pointer.
GpuAdapter::GpuAdapter(GpuPhysicalDevice* physical_device, bool core_feature_level, GpuToggleSet toggles,
                       WGPUPowerPreference power_preference)
    : physical_device_(physical_device),
      core_feature_level_(core_feature_level),
      toggles_(toggles),
      power_preference_(power_preference),
      instance_(physical_device ? physical_device->instance() : nullptr) {}

// Defined here because the header only forward-declares GpuInstance, while releasing the reference
// to it needs the full type.
GpuAdapter::~GpuAdapter() = default;

// Requires a physical device, although the constructor accepts null.
GpuErrorPtr GpuAdapter::CreateDevice(const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) {
  if (GpuErrorPtr error = physical_device_->CreateDevice(this, descriptor, out))
    return GPU_PASS_ERROR(std::move(error), kCheckAdapterCreateDevice);
  return nullptr;
}

// The preference only swaps the two GPU types; a CPU adapter ranks behind both either way.
uint8_t GpuAdapterTypePriority(WGPUAdapterType type, bool high_performance) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU: return high_performance ? 0 : 1;
    case WGPUAdapterType_IntegratedGPU: return high_performance ? 1 : 0;
    case WGPUAdapterType_CPU: return 2;
    default: return 3;
  }
}

uint32_t GpuBackendPriority(WGPUBackendType backend) {
  switch (backend) {
    case WGPUBackendType_Vulkan: return 0;
    case WGPUBackendType_Metal: return 1;
    case WGPUBackendType_D3D12: return 2;
    case WGPUBackendType_D3D11: return 3;
    case WGPUBackendType_OpenGLES: return 4;
    case WGPUBackendType_OpenGL: return 5;
    default: return 6;  // the null back end, the single-adapter back end and anything else
  }
}

// With high performance, a discrete OpenGL adapter (0, 5) comes before an integrated Vulkan one
// (1, 0); without it the integrated one wins, 0 against 1. Equal pairs give false both ways, as
// std::sort requires. Both adapters need a physical device.
bool AdapterOrderBefore(const GpuAdapter& a, const GpuAdapter& b, bool high_performance) {
  const GpuPhysicalDevice& pa = *a.physical_device();
  const GpuPhysicalDevice& pb = *b.physical_device();
  uint8_t ta = GpuAdapterTypePriority(pa.adapter_type(), high_performance);
  uint8_t tb = GpuAdapterTypePriority(pb.adapter_type(), high_performance);
  if (ta != tb) return ta < tb;
  return GpuBackendPriority(pa.backend_type()) < GpuBackendPriority(pb.backend_type());
}

void SortGpuAdapters(std::vector<GpuRef<GpuAdapter>>& adapters, WGPUPowerPreference preference) {
  // Any other preference, including an undefined one, favours integrated GPUs.
  bool high_performance = preference == WGPUPowerPreference_HighPerformance;
  // The sort is not stable, so adapters equal in type and back end may end up in either order.
  std::sort(adapters.begin(), adapters.end(), [high_performance](const GpuRef<GpuAdapter>& a, const GpuRef<GpuAdapter>& b) {
    return AdapterOrderBefore(*a, *b, high_performance);
  });
}

namespace {

// The largest tier value not above `value`; below the lowest tier, the value itself.
template <typename T, size_t N>
T Tier(T value, const T (&tiers)[N]) {
  // Zero marks that no tier fits, so tiers must be non-zero; they need not be sorted. With 8192
  // and 16384, a value of 10000 gives 8192, while 4096 stays 4096.
  T best = 0;
  for (T tier : tiers)
    if (tier <= value && tier > best) best = tier;
  return best ? best : value;
}

// The smallest tier value not below `value` (alignments: smaller is better).
template <typename T, size_t N>
T TierUp(T value, const T (&tiers)[N]) {
  // With tiers 32 to 256, an alignment of 48 gives 64, while 512 lies above them all and stays as
  // it is.
  T best = 0;
  for (T tier : tiers)
    if (tier >= value && (best == 0 || tier < best)) best = tier;
  return best ? best : value;
}

}  // namespace

GpuLimits ApplyLimitTiers(const GpuLimits& in) {
  static constexpr uint32_t kDimension[] = {8192, 16384};
  static constexpr uint64_t kStorageBinding[] = {134217728, 1073741824, 2147483647, 4294967292};
  static constexpr uint64_t kBufferSize[] = {268435456, 1073741824, 2147483648, 4294967296};
  static constexpr uint32_t kWorkgroupStorage[] = {16384, 32768, 49152, 65536};
  static constexpr uint32_t kInvocations[] = {256, 1024};
  static constexpr uint32_t kAlignment[] = {32, 64, 128, 256};
  // Starts from a full copy, so limits without a tier keep their reported value. Maximums go down
  // and alignments up, so a tiered adapter does not promise more than the device reported: an
  // offset aligned to 64 also suits a device that needs 32.
  GpuLimits out = in;
  out.maxTextureDimension1D = Tier(in.maxTextureDimension1D, kDimension);
  out.maxTextureDimension2D = Tier(in.maxTextureDimension2D, kDimension);
  out.maxStorageBufferBindingSize = Tier(in.maxStorageBufferBindingSize, kStorageBinding);
  out.maxBufferSize = Tier(in.maxBufferSize, kBufferSize);
  out.maxComputeWorkgroupStorageSize = Tier(in.maxComputeWorkgroupStorageSize, kWorkgroupStorage);
  out.maxComputeInvocationsPerWorkgroup = Tier(in.maxComputeInvocationsPerWorkgroup, kInvocations);
  out.minUniformBufferOffsetAlignment = TierUp(in.minUniformBufferOffsetAlignment, kAlignment);
  out.minStorageBufferOffsetAlignment = TierUp(in.minStorageBufferOffsetAlignment, kAlignment);
  return out;
}

bool GetAdapterLimits(GpuAdapter& adapter, GpuSupportedLimits& out) {
  GpuPhysicalDevice& physical = *adapter.physical_device();
  // Tiers are applied to a copy; the physical device's limits are shared by its adapters and stay
  // as reported.
  const GpuLimits limits = adapter.tiered_limits() ? ApplyLimitTiers(physical.limits()) : physical.limits();
  const bool subgroups = adapter.toggles().test(kToggleAllowUnsafeApis);
  return FillSupportedLimits(adapter.instance(), limits, subgroups ? &physical.subgroup_sizes() : nullptr, out,
                             kCheckAdapterLimitsChain, __func__);
}

void DeliverAdapterRequest(GpuErrorPtr error, GpuRef<GpuAdapter> adapter, WGPURequestAdapterCallback callback,
                           void* userdata) {
  // An error wins over an adapter: if both are given, the adapter's reference is dropped on
  // return.
  if (error) {
    std::string text = FormatGpuErrorMessage(*error);
    // The text is a local string, so the callback has to copy the message if it wants to keep it.
    callback(WGPURequestAdapterStatus_Error, nullptr, text.c_str(), userdata);
    return;
  }
  if (adapter) {
    // Detach gives up the reference without releasing it, so the client now owns it and must
    // release it.
    callback(WGPURequestAdapterStatus_Success, reinterpret_cast<WGPUAdapter>(adapter.Detach()), nullptr, userdata);
    return;
  }
  callback(WGPURequestAdapterStatus_Unavailable, nullptr, nullptr, userdata);
}

}  // namespace webgpu
