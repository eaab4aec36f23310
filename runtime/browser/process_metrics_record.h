// What the application object keeps per process for its metrics method: the process's type and
// names, a pidfd for it (so that a pid the system has handed to another process is never read as
// this one's), and the processor-usage sampler where there is one. With the queries that read the
// process's memory counters and its integrity level from /proc.
#ifndef BRONTILE_RUNTIME_BROWSER_PROCESS_METRICS_RECORD_H_
#define BRONTILE_RUNTIME_BROWSER_PROCESS_METRICS_RECORD_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/time/time.h"
#include "platform/process_metrics.h"

namespace runtime {

// The integrity levels.
enum IntegrityLevel : int32_t {
  kIntegrityUnknown = 0,
  kIntegrityUntrusted = 1,
  kIntegrityLow = 2,
  kIntegrityMedium = 3,
  kIntegrityHigh = 4,
};

class ProcessMetricsRecord {
 public:
  // Opens a pidfd for `pid`; a process that is gone (or a pid of 0 or less) leaves the record
  // without one, and its queries answer zeros.
  ProcessMetricsRecord(int32_t process_type, pid_t pid, std::unique_ptr<platform::ProcessMetrics> metrics,
                       std::string service_name, std::string name);
  ProcessMetricsRecord(ProcessMetricsRecord&& other) noexcept;
  ProcessMetricsRecord& operator=(ProcessMetricsRecord&& other) noexcept;
  ProcessMetricsRecord(const ProcessMetricsRecord&) = delete;
  ProcessMetricsRecord& operator=(const ProcessMetricsRecord&) = delete;
  // Closes the pidfd.
  ~ProcessMetricsRecord();

  int32_t process_type() const { return process_type_; }
  pid_t pid() const { return pid_; }
  bool has_process() const { return pidfd_ >= 0; }
  int pidfd() const { return pidfd_; }
  platform::ProcessMetrics* metrics() const { return metrics_.get(); }
  const std::string& service_name() const { return service_name_; }
  const std::string& name() const { return name_; }

  // Whether the process the pidfd names is still there (not yet reaped), so that what was read
  // under its pid was its own.
  bool IsProcessAlive() const;

 private:
  int32_t process_type_;
  pid_t pid_;
  int pidfd_ = -1;
  std::unique_ptr<platform::ProcessMetrics> metrics_;
  std::string service_name_;
  std::string name_;
};

// In bytes.
struct ProcessMemoryCounters {
  uint64_t working_set_size = 0;
  uint64_t peak_working_set_size = 0;
  uint64_t private_bytes = 0;
};

// The resident set and its peak (VmRSS, VmHWM of /proc/<pid>/status) and the pages private to the
// process (Private_Clean and Private_Dirty of /proc/<pid>/smaps_rollup); all zero when they cannot
// be read or the process is gone.
ProcessMemoryCounters GetProcessMemoryInfo(const ProcessMetricsRecord& record);

// 0 when /proc cannot be read for the process (or it is gone); 2 (low) under a seccomp filter with
// no-new-privileges, whatever its user; 4 (high) for effective uid 0; otherwise 3 (medium).
int32_t GetProcessIntegrityLevel(const ProcessMetricsRecord& record);

// Whether the process is there and has not ended: a process that has exited but is not yet reaped
// (a zombie) is not running.
bool IsProcessRunning(const ProcessMetricsRecord& record);

// When the process started; none when it is gone or /proc cannot tell.
std::optional<base::Time> GetProcessCreationTime(const ProcessMetricsRecord& record);

// True exactly for the untrusted and low levels.
inline bool IsSandboxedIntegrityLevel(int32_t level) {
  return level == kIntegrityUntrusted || level == kIntegrityLow;
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PROCESS_METRICS_RECORD_H_
