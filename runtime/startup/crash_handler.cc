#include "runtime/startup/crash_handler.h"

#include <charconv>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/logging.h"

namespace runtime {

bool ParseCrashClientRecord(std::string_view text, CrashClientRecord* out) {
  base::ProcessId pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return false;
  out->client_process = pid;
  return true;
}

int RunCrashHandlerMain(const base::CommandLine& command_line, const base::FilePath& dump_dir,
                        std::string_view process_type_switch, std::string_view dump_dir_switch) {
  if (dump_dir.empty() || !base::DirectoryExists(dump_dir)) {
    LOG(ERROR) << "the crash handler has no crash-dump directory";
    return 1;
  }
  std::string report;
  for (const auto& [name, value] : command_line.GetSwitches()) {
    if (name == process_type_switch || name == dump_dir_switch) continue;
    report += name + "=" + value + "\n";
  }
  base::FilePath file = dump_dir.Append("crash-handler-" + std::to_string(base::GetCurrentProcessId()) + ".txt");
  if (!base::WriteFile(file, report)) {
    LOG(ERROR) << "the crash handler cannot write " << file.value();
    return 1;
  }
  return 0;
}

}  // namespace runtime
