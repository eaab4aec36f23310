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
// more than one processor, and the machine's runnable threads (the kernel's count in /proc/loadavg,
// read again at most every kRunnableCountAgeMilliseconds and smoothed over the readings) leave
// some of its processors idle. On a busy machine such a wait takes a processor that another
// thread needs (the answering side's among them); on one processor it holds off the answer it
// waits for.
inline constexpr int64_t kRunnableCountAgeMilliseconds = 200;
bool ProcessorsToSpare();
// ProcessorsToSpare's parts. The smoothed count, in sixteenths of a thread, after a reading of
// `runnable` (`average` -1 before the first reading): each reading moves it a quarter of the way.
int64_t SmoothedRunnableCount(int64_t average, long runnable);
// Whether that count (the reading thread among it) leaves processors to spare among `online`: the
// other threads are fewer than three quarters of them.
bool RunnableCountLeavesProcessorsToSpare(int64_t average, long online);

// Tests fix the answers; none goes back to the machine's.
void SetAmountOfPhysicalMemoryForTesting(std::optional<uint64_t> bytes);
void SetLowEndDeviceForTesting(std::optional<bool> low_end);
void SetProcessorsToSpareForTesting(std::optional<bool> spare);

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_SYS_INFO_H_
