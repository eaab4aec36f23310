#include "base/system/sys_info.h"

#include <unistd.h>

#include <atomic>

#include "base/command_line.h"

namespace base {

namespace {
// 0: the machine's answer; otherwise the test's value plus one.
std::atomic<uint64_t> g_memory_override{0};
// -1: the machine's answer; 0 or 1: the test's.
std::atomic<int> g_low_end_override{-1};
}  // namespace

uint64_t AmountOfPhysicalMemory() {
  if (const uint64_t forced = g_memory_override.load()) return forced - 1;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

bool IsLowEndDevice() {
  const int forced = g_low_end_override.load();
  if (forced >= 0) return forced == 1;
  if (CommandLine::ForCurrentProcess()->HasSwitch(kEnableLowEndDeviceModeSwitch)) return true;
  const uint64_t memory = AmountOfPhysicalMemory();
  return memory != 0 && memory <= kLowEndMemoryLimitBytes;
}

void SetAmountOfPhysicalMemoryForTesting(std::optional<uint64_t> bytes) {
  g_memory_override.store(bytes ? *bytes + 1 : 0);
}

void SetLowEndDeviceForTesting(std::optional<bool> low_end) {
  g_low_end_override.store(low_end ? (*low_end ? 1 : 0) : -1);
}

}  // namespace base
