// Facts about the machine: its physical memory and whether it counts as a low-end device.
#ifndef BRONTILE_BASE_SYSTEM_SYS_INFO_H_
#define BRONTILE_BASE_SYSTEM_SYS_INFO_H_

#include <cstdint>
#include <optional>

namespace base {

// Forces low-end mode whatever the memory.
inline constexpr char kEnableLowEndDeviceModeSwitch[] = "enable-low-end-device-mode";
// Machines with at most this much physical memory are low-end devices.
inline constexpr uint64_t kLowEndMemoryLimitBytes = uint64_t{512} * 1024 * 1024;

uint64_t AmountOfPhysicalMemory();
// The switch on the process command line, or at most 512 MiB of physical memory.
bool IsLowEndDevice();

// Tests fix the answers; none goes back to the machine's.
void SetAmountOfPhysicalMemoryForTesting(std::optional<uint64_t> bytes);
void SetLowEndDeviceForTesting(std::optional<bool> low_end);

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_SYS_INFO_H_
