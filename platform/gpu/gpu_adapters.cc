/*
 * Describes the machine's GPUs through Vulkan. GetGpuAdapterSystem() hands out the Vulkan system,
 * or one set for testing; its factories come from CreateVulkanFactory(), which shares a single
 * process-wide loader and instance. A factory reads all devices while it is created and afterwards
 * answers from that copy without calling Vulkan. DescribeDevice() joins the basic properties with
 * the driver, LUID and PCI details the device offers, and packs driver versions of different
 * layouts into one 64-bit form.
 */
#include "platform/gpu/gpu_adapters.h"

#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"

namespace platform {

uint64_t PackDriverVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (uint64_t{a & 0xffff} << 48) | (uint64_t{b & 0xffff} << 32) | (uint64_t{c & 0xffff} << 16) |
         uint64_t{d & 0xffff};
}

std::optional<uint64_t> MesaDriverVersion(std::string_view driver_info) {
  constexpr std::string_view kPrefix = "Mesa ";
  if (driver_info.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = driver_info.substr(kPrefix.size());
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0;
  size_t i = 0;
  while (count < 4) {
    if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') break;
    uint64_t value = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(rest[i] - '0');
      // A part that does not fit its 16-bit field rejects the whole text instead of being cut.
      // Testing after each digit also keeps `value` from overflowing on a long run of digits.
      if (value > 0xffff) return std::nullopt;
      ++i;
    }
    parts[count++] = static_cast<uint32_t>(value);
    // Anything but a dot ends the version. A trailing dot does no harm: "23." leaves the loop at
    // its next test with one part read.
    if (i >= rest.size() || rest[i] != '.') break;
    ++i;
  }
  if (count == 0) return std::nullopt;
  return PackDriverVersion(parts[0], parts[1], parts[2], parts[3]);
}

// Vulkan leaves the layout of driverVersion to the vendor, so the vendor id selects the split.
uint64_t VulkanDriverVersion(uint32_t vendor_id, uint32_t v) {
  switch (vendor_id) {
    case 0x10de:  // NVIDIA
      // Fields of 10, 8, 8 and 6 bits: 0x85CD80C0 is 535.54.3.0.
      return PackDriverVersion(v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
    case 0x8086:  // Intel
      // The low 14 bits are the second part: 1656899 is 101 * 16384 + 2115, so 101.2115.
      return PackDriverVersion(v >> 14, v & 0x3fff, 0, 0);
    default:
      // Vulkan's own version layout of 10, 10 and 12 bits: 0x00402003 is 1.2.3.
      return PackDriverVersion(v >> 22, (v >> 12) & 0x3ff, v & 0xfff, 0);
  }
}

namespace {

// The functions this file calls, taken from the loader.
struct VulkanFunctions {
  // This one comes from the library itself and the others are obtained through it.
  // enumerate_instance_version and properties2 may stay null, so they are tested before use.
  PFN_vkGetInstanceProcAddr get_instance_proc = nullptr;
  PFN_vkCreateInstance create_instance = nullptr;
  PFN_vkEnumerateInstanceVersion enumerate_instance_version = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties properties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties device_extensions = nullptr;
};

// Reads a hexadecimal sysfs attribute ("0x1234\n"); 0 when absent.
uint32_t ReadSysfsHex(const std::string& device_dir, const char* name) {
  std::string text;
  if (!base::ReadFileToString(base::FilePath(device_dir + "/" + name), &text)) return 0;
  // strtoul in base 16 accepts the "0x" prefix and stops at the newline. Text that is not a number
  // gives 0, the same as a missing file.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

struct VulkanDevice {
  AdapterDescription description;
  std::optional<uint64_t> driver_version;
};

// Holds a snapshot, so an index means the same device for the factory's whole life. Devices that
// appear later show up only in a new factory.
class VulkanAdapterFactory : public GpuAdapterFactory {
 public:
  explicit VulkanAdapterFactory(std::vector<VulkanDevice> devices) : devices_(std::move(devices)) {}

  // False past the last device, with `out` untouched, so counting up from 0 until false visits
  // them all.
  bool EnumAdapter(uint32_t index, AdapterDescription* out) override {
    if (index >= devices_.size()) return false;
    *out = devices_[index].description;
    return true;
  }
  std::optional<uint64_t> UserModeDriverVersion(uint32_t index) override {
    if (index >= devices_.size()) return std::nullopt;
    return devices_[index].driver_version;
  }
  bool SupportsPreferenceQuery() override { return false; }
  bool AdapterByPreference(AdapterPreference, AdapterDescription*) override { return false; }

 private:
  std::vector<VulkanDevice> devices_;
};

// Asks for the count, then for the list. A failure of either call, including a list that grew in
// between (VK_INCOMPLETE), counts as the extension being absent.
bool HasDeviceExtension(const VulkanFunctions& vk, VkPhysicalDevice device, const char* name) {
  uint32_t count = 0;
  if (vk.device_extensions(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vk.device_extensions(device, nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
  }
  return false;
}

// Starts with what Vulkan 1.0 gives, which is already a usable answer, and returns it as it is
// when the newer query is not available. The second part adds to that or replaces it.
VulkanDevice DescribeDevice(const VulkanFunctions& vk, VkPhysicalDevice device, bool has_properties2) {
  VulkanDevice out;
  VkPhysicalDeviceProperties properties{};
  vk.properties(device, &properties);
  AdapterDescription& d = out.description;
  d.description = properties.deviceName;
  d.vendor_id = properties.vendorID;
  d.device_id = properties.deviceID;
  out.driver_version = VulkanDriverVersion(properties.vendorID, properties.driverVersion);
  if (!has_properties2 || !vk.properties2) return out;

  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceIDProperties ids{};
  ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
  VkPhysicalDevicePCIBusInfoPropertiesEXT pci{};
  pci.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
  const bool has_pci = HasDeviceExtension(vk, device, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
  // Driver properties are core from 1.2; older devices leave the chain link out.
  const bool has_driver = properties.apiVersion >= VK_API_VERSION_1_2 ||
                          HasDeviceExtension(vk, device, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);
  VkPhysicalDeviceProperties2 all{};
  all.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // `next` points at the pNext field where the next struct is to be linked. The chain becomes all,
  // ids, driver, pci, with unsupported structs left out.
  void** next = &all.pNext;
  *next = &ids;
  next = &ids.pNext;
  if (has_driver) {
    *next = &driver;
    next = &driver.pNext;
  }
  // This is the last link, so `next` need not move on. A struct added after it would need the same
  // step as the driver's.
  if (has_pci) *next = &pci;
  vk.properties2(device, &all);

  // The 8 bytes carry meaning only when the driver sets this flag; otherwise the description keeps
  // its initial LUID. The first four bytes are the low part.
  if (ids.deviceLUIDValid) {
    std::memcpy(&d.luid.low_part, ids.deviceLUID, 4);
    std::memcpy(&d.luid.high_part, ids.deviceLUID + 4, 4);
  }
  if (has_driver) {
    // Ends the text inside the array whatever the driver wrote, because the conversion to
    // string_view searches for the null character.
    driver.driverInfo[VK_MAX_DRIVER_INFO_SIZE - 1] = '\0';
    // Mesa's version from the text replaces the decoded number; for other drivers the number
    // stays.
    if (auto mesa = MesaDriverVersion(driver.driverInfo)) out.driver_version = mesa;
  }
  // A software device has no PCI function of its own to look up. For the others the address forms
  // the sysfs path: domain 0, bus 1, device 0, function 0 is "0000:01:00.0".
  if (has_pci && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) {
    char dir[96];
    std::snprintf(dir, sizeof(dir), "/sys/bus/pci/devices/%04x:%02x:%02x.%x", pci.pciDomain, pci.pciBus,
                  pci.pciDevice, pci.pciFunction);
    d.revision = ReadSysfsHex(dir, "revision");
    // The device id takes the upper half and the vendor id the lower: 0x1234 and 0x10de give
    // 0x123410de. An attribute that cannot be read adds 0.
    d.subsystem_id = (ReadSysfsHex(dir, "subsystem_device") << 16) |
                     (ReadSysfsHex(dir, "subsystem_vendor") & 0xffff);
  }
  return out;
}

// The loader, one instance and the functions taken from them, made on first use and kept for the
// process: neither the loader nor the drivers it loads are built to be unloaded and loaded again
// within one process. Null when there is no loader or it makes no instance.
struct VulkanState {
  VulkanFunctions vk;
  VkInstance instance = VK_NULL_HANDLE;
  bool has_properties2 = false;
  std::mutex lock;  // enumerations one at a time
};

// Goes from library to global functions to instance to instance functions, since each stage is
// looked up through the one before. A missing required piece gives null.
VulkanState* CreateVulkanState() {
  void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto state = std::make_unique<VulkanState>();
  VulkanFunctions& vk = state->vk;
  vk.get_instance_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
  if (!vk.get_instance_proc) return nullptr;
  // Without an instance the loader hands out just the few global functions, among them
  // vkCreateInstance; the rest are looked up further down with the instance.
  auto global = [&](const char* name) { return vk.get_instance_proc(VK_NULL_HANDLE, name); };
  vk.create_instance = reinterpret_cast<PFN_vkCreateInstance>(global("vkCreateInstance"));
  vk.enumerate_instance_version =
      reinterpret_cast<PFN_vkEnumerateInstanceVersion>(global("vkEnumerateInstanceVersion"));
  if (!vk.create_instance) return nullptr;
  uint32_t instance_version = VK_API_VERSION_1_0;
  // A Vulkan 1.0 loader does not have this function, so the version stays 1.0 when the lookup
  // gives null.
  if (vk.enumerate_instance_version) vk.enumerate_instance_version(&instance_version);
  state->has_properties2 = instance_version >= VK_API_VERSION_1_1;

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "gpu adapters";
  // The version asked for has to agree with has_properties2, because
  // vkGetPhysicalDeviceProperties2 is core from 1.1.
  application.apiVersion = state->has_properties2 ? VK_API_VERSION_1_1 : VK_API_VERSION_1_0;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &application;
  if (vk.create_instance(&create, nullptr, &state->instance) != VK_SUCCESS) return nullptr;
  auto function = [&](const char* name) { return vk.get_instance_proc(state->instance, name); };
  vk.enumerate_devices =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(function("vkEnumeratePhysicalDevices"));
  vk.properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(function("vkGetPhysicalDeviceProperties"));
  vk.properties2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(function("vkGetPhysicalDeviceProperties2"));
  vk.device_extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
      function("vkEnumerateDeviceExtensionProperties"));
  if (!vk.enumerate_devices || !vk.properties || !vk.device_extensions) return nullptr;
  // Ownership goes to the static pointer in CreateVulkanFactory(), which never deletes it.
  return state.release();
}

// Reads every physical device once: the session answers from what it read.
std::unique_ptr<GpuAdapterFactory> CreateVulkanFactory() {
  // Made once, and a failure is remembered too: without a usable loader each later call returns
  // null at once.
  static VulkanState* const state = CreateVulkanState();
  if (!state) return nullptr;
  std::lock_guard<std::mutex> hold(state->lock);
  std::vector<VulkanDevice> devices;
  uint32_t count = 0;
  // No devices, or a failed enumeration, still gives a factory, just an empty one. Null is kept
  // for Vulkan itself being unavailable.
  if (state->vk.enumerate_devices(state->instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    std::vector<VkPhysicalDevice> physical(count);
    const VkResult result = state->vk.enumerate_devices(state->instance, &count, physical.data());
    // VK_INCOMPLETE means that more devices exist than were counted; those written are valid, and
    // `count` now holds their number.
    if (result == VK_SUCCESS || result == VK_INCOMPLETE) {
      for (uint32_t i = 0; i < count; ++i) {
        devices.push_back(DescribeDevice(state->vk, physical[i], state->has_properties2));
      }
    }
  }
  return std::make_unique<VulkanAdapterFactory>(std::move(devices));
}

class VulkanAdapterSystem : public GpuAdapterSystem {
 public:
  std::unique_ptr<GpuAdapterFactory> CreateFactory() override { return CreateVulkanFactory(); }
  std::optional<AdapterDescription> GlDeviceAdapter() override { return std::nullopt; }
};

std::atomic<GpuAdapterSystem*> g_testing_system{nullptr};

}  // namespace

// The pointer stays owned by this side and the caller must not delete it. The Vulkan system is
// made on the first call that finds no testing system.
GpuAdapterSystem* GetGpuAdapterSystem() {
  if (GpuAdapterSystem* system = g_testing_system.load()) return system;
  static VulkanAdapterSystem vulkan;
  return &vulkan;
}

// Passing null brings the Vulkan system back. Ownership stays with the caller, so `system` must
// live until it is replaced and no longer used.
void SetGpuAdapterSystemForTesting(GpuAdapterSystem* system) { g_testing_system.store(system); }

}  // namespace platform
