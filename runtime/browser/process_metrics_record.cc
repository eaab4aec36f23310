/*
 * Reads a process's memory use, state, start time and confinement by its pid, and throws the
 * reading away when the pid may no longer be the same process. A record opens a pidfd when it is
 * built and keeps it until it is closed or moved on. The queries read under the pid first and ask
 * the pidfd afterwards: if the process is still there, its pid cannot have been reused in between.
 * Swapping the two steps would leave a gap in which another process could be read.
 */
#include "runtime/browser/process_metrics_record.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "base/files/file_path.h"
#include "base/files/file_util.h"

namespace runtime {
namespace {

std::string ProcFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// The first number after "<field>:" at the start of a line of `text`; null when absent.
std::optional<uint64_t> ReadField(std::string_view text, std::string_view field) {
  // `at` is the start of the next line. A last line without a newline sets it to size() + 1, which
  // ends the loop.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The length test keeps `line[field.size()]` in range, and the colon test stops a name from
    // matching a longer one: "Seccomp" must not take the "Seccomp_filters:" line.
    if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') continue;
    std::string_view rest = line.substr(field.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    uint64_t value = 0;
    // Parsing stops at the first character that is no digit, so "2048 kB" gives 2048. No digits,
    // or a number too large for 64 bits, gives null.
    auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || ptr == rest.data()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The "Uid:" line's second number: the effective uid.
std::optional<uint64_t> ReadEffectiveUid(std::string_view status) {
  // The newline ties the match to the start of a line; `at + 5` below steps over "\nUid:".
  size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + 5);
  rest = rest.substr(0, rest.find('\n'));
  int index = 0;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty()) break;
    uint64_t value = 0;
    auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc()) return std::nullopt;
    // For "1000 0 1000 1000" the first pass reads 1000 at index 0 and the second returns 0.
    if (index++ == 1) return value;
    // Without this step the second pass would read the first number, the real uid, again.
    rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
  }
  return std::nullopt;
}

// `text` may be filled even when the result is false, so use it only after true.
bool ReadProcFile(const ProcessMetricsRecord& record, const char* name, std::string* text) {
  if (!record.has_process()) return false;
  if (!base::ReadFileToString(base::FilePath(ProcFile(record.pid(), name)), text)) return false;
  // Read under the pid: it was this process's only when the process is still there now.
  return record.IsProcessAlive();
}

}  // namespace

ProcessMetricsRecord::ProcessMetricsRecord(int32_t process_type, pid_t pid,
                                           std::unique_ptr<platform::ProcessMetrics> metrics,
                                           std::string service_name, std::string name)
    : process_type_(process_type),
      pid_(pid),
      metrics_(std::move(metrics)),
      service_name_(std::move(service_name)),
      name_(std::move(name)) {
  if (pid > 0) {
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) pidfd_ = static_cast<int>(fd);
  }
}

// The source keeps its pid but gives up the descriptor, so its destructor closes nothing and
// has_process() turns false.
ProcessMetricsRecord::ProcessMetricsRecord(ProcessMetricsRecord&& other) noexcept
    : process_type_(other.process_type_),
      pid_(other.pid_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      metrics_(std::move(other.metrics_)),
      service_name_(std::move(other.service_name_)),
      name_(std::move(other.name_)) {}

ProcessMetricsRecord& ProcessMetricsRecord::operator=(ProcessMetricsRecord&& other) noexcept {
  // Without this test a self-assignment would close the descriptor the record goes on using.
  if (this == &other) return *this;
  if (pidfd_ >= 0) close(pidfd_);
  process_type_ = other.process_type_;
  pid_ = other.pid_;
  pidfd_ = std::exchange(other.pidfd_, -1);
  metrics_ = std::move(other.metrics_);
  service_name_ = std::move(other.service_name_);
  name_ = std::move(other.name_);
  return *this;
}

ProcessMetricsRecord::~ProcessMetricsRecord() {
  if (pidfd_ >= 0) close(pidfd_);
}

bool ProcessMetricsRecord::IsProcessAlive() const {
  if (pidfd_ < 0) return false;
  // Signal 0 only asks; a process of another user refuses it yet is there.
  return syscall(SYS_pidfd_send_signal, pidfd_, 0, nullptr, 0) == 0 || errno == EPERM;
}

ProcessMemoryCounters GetProcessMemoryInfo(const ProcessMetricsRecord& record) {
  std::string status;
  std::string rollup;
  if (!ReadProcFile(record, "status", &status) || !ReadProcFile(record, "smaps_rollup", &rollup)) return {};
  // A line "VmRSS: 2048 kB" ends as 2097152 bytes. One missing field makes the whole answer zero,
  // so a partial reading is never returned.
  std::optional<uint64_t> rss = ReadField(status, "VmRSS");
  std::optional<uint64_t> peak = ReadField(status, "VmHWM");
  std::optional<uint64_t> clean = ReadField(rollup, "Private_Clean");
  std::optional<uint64_t> dirty = ReadField(rollup, "Private_Dirty");
  if (!rss || !peak || !clean || !dirty) return {};
  // The files give KiB.
  return {*rss * 1024, *peak * 1024, (*clean + *dirty) * 1024};
}

bool IsProcessRunning(const ProcessMetricsRecord& record) {
  std::string status;
  if (!ReadProcFile(record, "status", &status)) return false;
  const size_t at = status.find("\nState:");
  if (at == std::string::npos) return false;
  // `at + 7` steps over "\nState:". A zombie still passes IsProcessAlive(), so only this letter
  // tells it from a running process.
  const size_t letter = status.find_first_not_of(" \t", at + 7);
  return letter != std::string::npos && status[letter] != 'Z' && status[letter] != 'X';
}

std::optional<base::Time> GetProcessCreationTime(const ProcessMetricsRecord& record) {
  if (!record.has_process()) return std::nullopt;
  std::optional<base::Time> created = platform::GetProcessCreationTime(record.pid());
  // Read under the pid: it was this process's only when the process is still there now.
  if (!created || !record.IsProcessAlive()) return std::nullopt;
  return created;
}

int32_t GetProcessIntegrityLevel(const ProcessMetricsRecord& record) {
  std::string status;
  if (!ReadProcFile(record, "status", &status)) return kIntegrityUnknown;
  std::optional<uint64_t> seccomp = ReadField(status, "Seccomp");
  std::optional<uint64_t> no_new_privileges = ReadField(status, "NoNewPrivs");
  std::optional<uint64_t> uid = ReadEffectiveUid(status);
  // Only the uid is required: an absent seccomp or no-new-privileges field compares unequal, and
  // the uid then decides.
  if (!uid) return kIntegrityUnknown;
  // Mode 2 is a filter; a filtered process that cannot gain rights is confined, root or not.
  if (seccomp == 2u && no_new_privileges == 1u) return kIntegrityLow;
  if (*uid == 0) return kIntegrityHigh;
  return kIntegrityMedium;
}

}  // namespace runtime
