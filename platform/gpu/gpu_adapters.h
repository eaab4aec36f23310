// The machine's display adapters as the GPU configuration layer sees them: an enumeration session
// (adapters by index, each one's user-mode driver version, the adapter the system would pick for a
// power preference) and the adapter behind the GL layer's device.
//
// On Linux the session is a Vulkan instance loaded at run time from libvulkan.so.1: one adapter per
// physical device in the loader's order. Ids come from the device's properties, revision and
// subsystem from sysfs by its PCI address (0 for a device without one, such as a CPU renderer), the
// LUID only when the driver says it is valid. The driver version is the driver's release: for Mesa
// the version in `driverInfo` ("Mesa 22.3.6 (LLVM ...)" gives 22.3.6.0), otherwise `driverVersion`
// decoded by its vendor's rule. There is no system preference query and no Direct3D device here, so
// those answer none.
#ifndef BRONTILE_PLATFORM_GPU_GPU_ADAPTERS_H_
#define BRONTILE_PLATFORM_GPU_GPU_ADAPTERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The locally unique id of an adapter: {low part, high part}; both 0 means none.
struct AdapterLuid {
  uint32_t low_part = 0;
  int32_t high_part = 0;
  bool operator==(const AdapterLuid&) const = default;
  bool IsZero() const { return low_part == 0 && high_part == 0; }
};

struct AdapterDescription {
  std::string description;  // the adapter's name
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsystem_id = 0;  // subsystem device id << 16 | subsystem vendor id
  uint32_t revision = 0;
  AdapterLuid luid;
};

enum class AdapterPreference { kHighPerformance, kMinimumPower };

// One enumeration session; lives for one collection call.
class GpuAdapterFactory {
 public:
  virtual ~GpuAdapterFactory() = default;
  // The adapter at `index`; false after the last one (or on any error).
  virtual bool EnumAdapter(uint32_t index, AdapterDescription* out) = 0;
  // The adapter's user-mode driver version as four 16-bit parts, most significant first, in one
  // 64-bit word; none when it cannot be had.
  virtual std::optional<uint64_t> UserModeDriverVersion(uint32_t index) = 0;
  // Whether the session can ask which adapter the system picks for a preference.
  virtual bool SupportsPreferenceQuery() = 0;
  virtual bool AdapterByPreference(AdapterPreference preference, AdapterDescription* out) = 0;
};

class GpuAdapterSystem {
 public:
  virtual ~GpuAdapterSystem() = default;
  // A new session; null when the system has no adapter interface.
  virtual std::unique_ptr<GpuAdapterFactory> CreateFactory() = 0;
  // The adapter behind the device the GL layer renders with; none when there is no such device.
  virtual std::optional<AdapterDescription> GlDeviceAdapter() = 0;
};

// The process's system: the Vulkan one unless a test installed another (not owned; null restores).
GpuAdapterSystem* GetGpuAdapterSystem();
void SetGpuAdapterSystemForTesting(GpuAdapterSystem* system);

// Four 16-bit parts in one word, most significant first; parts above 0xffff are cut to 16 bits.
uint64_t PackDriverVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// The release in a Mesa `driverInfo` text ("Mesa 22.3.6 (LLVM 15.0.6)"): up to four numbers after
// "Mesa ", missing ones 0. None for a text that does not name Mesa's release.
std::optional<uint64_t> MesaDriverVersion(std::string_view driver_info);
// `driverVersion` of a Vulkan device by its vendor's rule: NVIDIA 10.8.8.6 bits, Intel 18.14 bits
// (two parts), others the Vulkan version layout (major.minor.patch).
uint64_t VulkanDriverVersion(uint32_t vendor_id, uint32_t driver_version);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_GPU_GPU_ADAPTERS_H_
