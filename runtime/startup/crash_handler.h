// The crash handler of crash-handler mode: one per browser process, started by
// `crashReporting.start`. It serves the processes that connect to its socket (the browser at once,
// the renderers and utility processes it starts later): a process that receives a fatal signal
// hands it the crash (crash_client.h) and the handler writes a report of it into the crash-dump
// folder's "pending" folder (crash_report.h has the form), then uploads the pending reports when
// uploading is on. An accepted upload adds "<seconds since 1970>,<report id>" to "uploads.log"
// and moves the report to "uploaded"; one that fails stays pending for the next handler. The handler
// ends once the browser process has ended. Given a tracing socket, it records into the browser's
// recordings as the engine's children do, its serving thread answering their flushes.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/process/process.h"

namespace base {
class CommandLine;
}

namespace runtime {

inline constexpr char kPendingReportsDirName[] = "pending";
inline constexpr char kUploadedReportsDirName[] = "uploaded";
inline constexpr char kCrashReportExtension[] = ".report";
// With the rate limit on, no more uploads than this within an hour.
inline constexpr int kMaxUploadsPerHour = 10;

// What the client hands the handler: the process to serve.
struct CrashClientRecord {
  base::ProcessId client_process = 0;
};

// The record's text is the client's process id in decimal.
bool ParseCrashClientRecord(std::string_view text, CrashClientRecord* out);

// Writes "crash-handler-<pid>.txt" into `dump_dir`: one "name=value" line per switch of the
// command line other than the two named ones, in name order (an upload address without its
// credentials). Then uploads what is pending and serves the listening socket it was given until
// the client process ends. 0 on success, 1 when the directory is missing or the file cannot be
// written.
int RunCrashHandlerMain(const base::CommandLine& command_line, const base::FilePath& dump_dir,
                        std::string_view process_type_switch, std::string_view dump_dir_switch);

// Makes the report just written at `file` come after the last one a handler wrote, whose time
// `*last_written` holds (ns since 1970; 0 for none): a modification time no later than that one (the
// file system's clock ticks coarsely) is set 1 ns after it. `*last_written` becomes the report's.
void OrderAfterLastReport(const base::FilePath& file, int64_t* last_written);
// `reports` in the order they were written: by the second their names begin with
// ("<seconds>-<pid>-<random>.report"), then by their files' modification times, then by name.
void SortReportsInWritingOrder(std::vector<base::FilePath>* reports);

// `address` as "<file name>+0x<offset in the file>" by the mappings of /proc/<pid>/maps (`maps`
// is that file's text); "0x<address>" where no mapped file holds it.
std::string DescribeCodeAddress(std::string_view maps, uint64_t address);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_
