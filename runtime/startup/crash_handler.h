// The crash handler of crash-handler mode. This machine has no crash handler: its main routine is
// a stand-in that writes the report parameters it was given into the crash-dump directory.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_

#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/process/process.h"

namespace base {
class CommandLine;
}

namespace runtime {

// What the client hands the handler: the process to serve.
struct CrashClientRecord {
  base::ProcessId client_process = 0;
};

// The record's text is the client's process id in decimal.
bool ParseCrashClientRecord(std::string_view text, CrashClientRecord* out);

// Writes "crash-handler-<pid>.txt" into `dump_dir`: one "name=value" line per switch of the
// command line other than the two named ones, in name order. 0 on success, 1 when the directory is
// missing or the file cannot be written.
int RunCrashHandlerMain(const base::CommandLine& command_line, const base::FilePath& dump_dir,
                        std::string_view process_type_switch, std::string_view dump_dir_switch);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_HANDLER_H_
