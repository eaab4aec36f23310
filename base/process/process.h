// Child processes: launch, wait, terminate, and run-to-completion with captured output.
//
//   Process child = LaunchProcess({"/bin/sh", "-c", "exit 3"}, LaunchOptions());
//   int code; child.WaitForExit(&code);   // code == 3
//
// Exit codes: the status given to exit(); a child ended by a signal reports 128 + the signal.
#ifndef BRONTILE_BASE_PROCESS_PROCESS_H_
#define BRONTILE_BASE_PROCESS_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"

namespace base {

class CommandLine;

using ProcessId = pid_t;
ProcessId GetCurrentProcessId();
// Processors this process may run on.
int NumberOfProcessors();

struct LaunchOptions {
  // Variables to set (a value) or remove (no value) in the child's copy of this environment.
  std::map<std::string, std::optional<std::string>> environment;
  // Start the child with only `environment` rather than a copy of ours.
  bool clear_environment = false;
  // Empty: the parent's current directory.
  FilePath current_directory;
  // Descriptors handed to the child, as (parent descriptor, number in the child). Descriptors
  // opened close-on-exec (all of base's) do not reach the child otherwise.
  std::vector<std::pair<int, int>> fds_to_remap;
  // Give the child /dev/null as standard input.
  bool null_stdin = false;
};

class Process {
 public:
  Process() = default;
  explicit Process(ProcessId pid) : pid_(pid) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child that was neither waited for nor released is left running; its exit is collected
  // in the background so that it does not linger as a zombie.
  ~Process();

  bool IsValid() const { return pid_ > 0; }
  ProcessId Pid() const { return pid_; }

  // Blocks until the child ends. False when there is no child to wait for.
  bool WaitForExit(int* exit_code);
  // False when the child is still running after `timeout` (it keeps running).
  bool WaitForExitWithTimeout(TimeDelta timeout, int* exit_code);
  // Sends SIGTERM (or SIGKILL when `force`); with `wait`, collects the exit as well.
  bool Terminate(bool force, bool wait);
  // Forgets the child without waiting.
  void Release();

 private:
  ProcessId pid_ = 0;
};

// Starts `argv[0]` (looked up in PATH when it has no "/") with the arguments. An invalid Process
// when it cannot be started (errno tells why).
Process LaunchProcess(const std::vector<std::string>& argv, const LaunchOptions& options);
Process LaunchProcess(const CommandLine& command_line, const LaunchOptions& options);

// Runs the command to completion and returns its standard output; false when it could not start.
// `exit_code` receives the exit code (a non-zero exit still returns true).
bool GetAppOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code = nullptr);

}  // namespace base

#endif  // BRONTILE_BASE_PROCESS_PROCESS_H_
