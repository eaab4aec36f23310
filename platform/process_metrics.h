// Figures of processes and of the system, read from /proc.
#ifndef BRONTILE_PLATFORM_PROCESS_METRICS_H_
#define BRONTILE_PLATFORM_PROCESS_METRICS_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/time/time.h"

namespace platform {

struct IoCounters {
  uint64_t read_operations = 0;
  uint64_t write_operations = 0;
  uint64_t other_operations = 0;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
  uint64_t other_bytes = 0;
};

// All in KiB.
struct SystemMemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t swap_total = 0;
  uint64_t swap_free = 0;
};

// In KiB: resident set, memory private to the process, memory it shares, and the largest the
// resident set has been.
struct ProcessMemoryFootprint {
  uint64_t resident_set = 0;
  uint64_t private_footprint = 0;
  uint64_t shared_footprint = 0;
  uint64_t peak_resident_set = 0;
};

class ProcessMetrics {
 public:
  static std::unique_ptr<ProcessMetrics> CreateCurrentProcessMetrics();

  // Percent of one processor used since the previous call (0 on the first call).
  double GetPlatformIndependentCPUUsage();
  bool GetIOCounters(IoCounters* out) const;

 private:
  ProcessMetrics() = default;
  std::optional<base::TimeTicks> last_sample_time_;
  base::TimeDelta last_cpu_time_;
};

bool GetSystemMemoryInfo(SystemMemoryInfo* out);
bool GetProcessMemoryFootprint(pid_t pid, ProcessMemoryFootprint* out);
// When the current process started; none when it cannot be told.
std::optional<base::Time> GetCurrentProcessCreationTime();
// When the process `pid` started (the start time /proc gives it); none when it cannot be told.
std::optional<base::Time> GetProcessCreationTime(pid_t pid);
// "Linux 6.1.0-18-amd64".
std::string GetOperatingSystemVersion();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PROCESS_METRICS_H_
