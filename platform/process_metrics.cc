/*
 * Turns text from /proc and a few system calls into numbers. FieldValue parses the "name: value"
 * files and StatField the single line of a process's stat file. The memory and I/O queries are all
 * or nothing: if a required field is missing they return false and leave `out` alone. Only the CPU
 * usage keeps state, so each ProcessMetrics object measures between its own calls.
 */
#include "platform/process_metrics.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "base/files/file_path.h"
#include "base/files/file_util.h"

namespace platform {
namespace {

std::optional<std::string> ReadProc(const std::string& path) {
  return base::ReadFileToString(base::FilePath(path));
}

// The value of "name: value ..." lines (as /proc/meminfo and /proc/<pid>/status write them).
std::optional<uint64_t> FieldValue(const std::string& text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // The size test keeps the index of the colon in range, and the colon stops a name from
    // matching a longer one. "MemTotal:  16384 kB" yields 16384; the unit is not read.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      std::istringstream value{std::string(line.substr(name.size() + 1))};
      uint64_t number;
      if (value >> number) return number;
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The fields of /proc/self/stat after the command name, numbered as proc(5) numbers them.
std::optional<std::string> StatField(int number, const std::string& process = "self") {
  std::optional<std::string> stat = ReadProc("/proc/" + process + "/stat");
  if (!stat) return std::nullopt;
  // The command name may itself hold spaces and parentheses, so the last ')' ends it. In "7 (a) b)
  // S 1" the fields start at "S".
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  // The text starts at field 3, the state, so field 22 takes 20 reads.
  for (int i = 3; i <= number; ++i)
    if (!(fields >> field)) return std::nullopt;
  return field;
}

// Processor time of all the process's threads together, in whole microseconds.
base::TimeDelta CurrentCpuTime() {
  timespec ts = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return base::Microseconds(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace

std::unique_ptr<ProcessMetrics> ProcessMetrics::CreateCurrentProcessMetrics() {
  return std::unique_ptr<ProcessMetrics>(new ProcessMetrics);
}

double ProcessMetrics::GetPlatformIndependentCPUUsage() {
  base::TimeTicks now = base::TimeTicks::Now();
  base::TimeDelta cpu = CurrentCpuTime();
  double usage = 0;
  if (last_sample_time_) {
    int64_t wall_us = (now - *last_sample_time_).InMicroseconds();
    // 500 ms of processor time over 1000 ms gives 50. Several busy threads can exceed 100: two
    // running throughout give 200. The guard avoids dividing by zero when two calls fall in the
    // same microsecond.
    if (wall_us > 0) usage = 100.0 * static_cast<double>((cpu - last_cpu_time_).InMicroseconds()) / wall_us;
  }
  last_sample_time_ = now;
  last_cpu_time_ = cpu;
  return usage;
}

bool ProcessMetrics::GetIOCounters(IoCounters* out) const {
  std::optional<std::string> io = ReadProc("/proc/self/io");
  if (!io) return false;
  // rchar and wchar count bytes passed through read and write calls, including those that never
  // reach a disk. These fields offer nothing for the "other" counters, which are set to 0.
  std::optional<uint64_t> syscr = FieldValue(*io, "syscr"), syscw = FieldValue(*io, "syscw"),
                          rchar = FieldValue(*io, "rchar"), wchar = FieldValue(*io, "wchar");
  if (!syscr || !syscw || !rchar || !wchar) return false;
  *out = IoCounters{*syscr, *syscw, 0, *rchar, *wchar, 0};
  return true;
}

bool GetSystemMemoryInfo(SystemMemoryInfo* out) {
  std::optional<std::string> meminfo = ReadProc("/proc/meminfo");
  if (!meminfo) return false;
  std::optional<uint64_t> total = FieldValue(*meminfo, "MemTotal"), available = FieldValue(*meminfo, "MemAvailable"),
                          swap_total = FieldValue(*meminfo, "SwapTotal"), swap_free = FieldValue(*meminfo, "SwapFree");
  if (!total || !available || !swap_total || !swap_free) return false;
  *out = SystemMemoryInfo{*total, *available, *swap_total, *swap_free};
  return true;
}

bool GetProcessMemoryFootprint(pid_t pid, ProcessMemoryFootprint* out) {
  std::optional<std::string> status = ReadProc("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  // Shared memory is the sum of the file and shmem parts: 300 and 20 give 320. The peak, VmHWM, is
  // not required; without it the current resident set stands in.
  std::optional<uint64_t> rss = FieldValue(*status, "VmRSS"), anon = FieldValue(*status, "RssAnon"),
                          file = FieldValue(*status, "RssFile"), shmem = FieldValue(*status, "RssShmem");
  if (!rss || !anon || !file || !shmem) return false;
  *out = ProcessMemoryFootprint{*rss, *anon, *file + *shmem, FieldValue(*status, "VmHWM").value_or(*rss)};
  return true;
}

std::optional<base::Time> GetCurrentProcessCreationTime() { return GetProcessCreationTime(getpid()); }

std::optional<base::Time> GetProcessCreationTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // Field 22 is the start time in clock ticks since boot, so the boot time from /proc/stat is
  // needed to place it on the calendar.
  std::optional<std::string> start_ticks = StatField(22, std::to_string(pid));
  std::optional<std::string> stat = ReadProc("/proc/stat");
  if (!start_ticks || !stat) return std::nullopt;
  std::optional<uint64_t> boot_time;
  // The leading newline matches the name only at the start of a line; 7 is the length of the
  // searched text, so the number follows.
  size_t at = stat->find("\nbtime ");
  if (at != std::string::npos) boot_time = std::stoull(stat->substr(at + 7));
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (!boot_time || ticks_per_second <= 0) return std::nullopt;
  const uint64_t ticks = std::stoull(*start_ticks);
  // Boot at 1000 s, 250 ticks and 100 ticks per second give 1000000000 + 2500000 us. Multiplying
  // before dividing keeps the fraction of a second.
  const int64_t us = static_cast<int64_t>(*boot_time) * 1000000 +
                     static_cast<int64_t>(ticks) * 1000000 / ticks_per_second;
  return base::Time::FromUnixMicros(us);
}

std::string GetOperatingSystemVersion() {
  utsname name = {};
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace platform
