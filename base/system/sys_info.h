// Facts about the machine: its physical memory, whether it counts as a low-end device, and whether
// it has processors to spare for a wait that does not sleep.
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

// Whether a thread may look for something about to come without sleeping: the process may run on
// more than one processor, and fewer threads are runnable on the machine (the kernel's count in
// /proc/loadavg, read again at most every kRunnableCountAgeMilliseconds) than half of its
// processors. On a busy machine such a wait takes a processor that another thread needs (the
// answering side's among them); on one processor it holds off the answer it waits for.
inline constexpr int64_t kRunnableCountAgeMilliseconds = 200;
bool ProcessorsToSpare();

// Tests fix the answers; none goes back to the machine's.
void SetAmountOfPhysicalMemoryForTesting(std::optional<uint64_t> bytes);
void SetLowEndDeviceForTesting(std::optional<bool> low_end);
void SetProcessorsToSpareForTesting(std::optional<bool> spare);

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_SYS_INFO_H_
