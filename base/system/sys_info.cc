#include "base/system/sys_info.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/command_line.h"

namespace base {

namespace {
// 0: the machine's answer; otherwise the test's value plus one.
std::atomic<uint64_t> g_memory_override{0};
// -1: the machine's answer; 0 or 1: the test's.
std::atomic<int> g_low_end_override{-1};
std::atomic<int> g_spare_override{-1};

int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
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

bool ProcessorsToSpare() {
  const int forced = g_spare_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  static const int processors = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return CPU_COUNT(&set);
  }();
  static const long online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  if (processors < 2) return false;
  static std::atomic<int64_t> read_at{0};
  static std::atomic<bool> spare{false};
  const int64_t now = MonotonicNanoseconds();
  int64_t last = read_at.load(std::memory_order_relaxed);
  if (last && now - last < kRunnableCountAgeMilliseconds * 1'000'000) return spare.load(std::memory_order_relaxed);
  // One thread reads it; the others go by the last reading meanwhile.
  if (!read_at.compare_exchange_strong(last, now)) return spare.load(std::memory_order_relaxed);
  // The smoothed count (in sixteenths), -1 before the first reading; the reading thread's alone.
  // Readings further apart than a few ages say nothing of each other: the next one starts again.
  static std::atomic<int64_t> average{-1};
  if (now - last > 5 * kRunnableCountAgeMilliseconds * 1'000'000) average.store(-1, std::memory_order_relaxed);
  bool found = false;
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[128];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size > 0) {
      text[size] = 0;
      // "1.00 0.50 0.25 3/400 1234": the fourth field's first number counts the runnable threads.
      double one, five, fifteen;
      long runnable = 0, threads = 0;
      if (std::sscanf(text, "%lf %lf %lf %ld/%ld", &one, &five, &fifteen, &runnable, &threads) == 5) {
        const int64_t now_counted = SmoothedRunnableCount(average.load(std::memory_order_relaxed), runnable);
        average.store(now_counted, std::memory_order_relaxed);
        found = RunnableCountLeavesProcessorsToSpare(now_counted, online);
      }
    }
  }
  spare.store(found, std::memory_order_relaxed);
  return found;
}

int64_t SmoothedRunnableCount(int64_t average, long runnable) {
  const int64_t sample = std::max<long>(0, runnable) * 16;
  if (average < 0) return sample;
  // A quarter of the new reading: one burst of threads moves the count by a quarter of its size.
  return average + (sample - average) / 4;
}

bool RunnableCountLeavesProcessorsToSpare(int64_t average, long online) {
  // The reading thread is one of those counted: the others, fewer than three quarters of the
  // processors, leave a quarter idle for the answering side and whoever else needs one.
  const int64_t others = std::max<int64_t>(0, average - 16);
  return others * 4 < static_cast<int64_t>(online) * 3 * 16;
}

void SetAmountOfPhysicalMemoryForTesting(std::optional<uint64_t> bytes) {
  g_memory_override.store(bytes ? *bytes + 1 : 0);
}

void SetLowEndDeviceForTesting(std::optional<bool> low_end) {
  g_low_end_override.store(low_end ? (*low_end ? 1 : 0) : -1);
}

void SetProcessorsToSpareForTesting(std::optional<bool> spare) {
  g_spare_override.store(spare ? (*spare ? 1 : 0) : -1);
}

}  // namespace base
