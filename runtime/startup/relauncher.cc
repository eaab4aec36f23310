/*
 * Restarts the application through a helper process: the old process launches the relauncher and
 * blocks until it reports ready, and the relauncher waits for the old process to exit before
 * replacing itself with the new program. The old pid travels in an environment variable and the
 * ready signal is one byte on a pipe at a fixed descriptor. The order matters: the relauncher must
 * hold a descriptor for the old process before it signals, since the old process may exit from
 * then on.
 */
#include "runtime/startup/relauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/environment.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/process/process.h"
#include "base/strings/utf.h"
#include "platform/process_arguments.h"

namespace runtime {
namespace {

constexpr std::u16string_view kQuotedCharacters = u" \t\n\v\"";

// A backslash alone does not call for quotes, so a\b is passed through unchanged.
bool NeedsQuoting(std::u16string_view argument) {
  return argument.find_first_of(kQuotedCharacters) != std::u16string_view::npos;
}

// A descriptor that refers to `pid` while it lives; -1 when it cannot be had.
int OpenProcessDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The readiness pipe is there: named on the command line and a pipe (not a file this process
// opened in its place).
bool HasReadyPipe(const std::vector<std::u16string>& arguments) {
  bool named = false;
  // Starts after the program and the type argument, and stops at the separator so that an
  // application argument with the same text does not count.
  for (size_t i = 2; i < arguments.size() && arguments[i] != kRelauncherSeparator; ++i)
    named |= arguments[i] == kRelauncherReadyArg;
  struct stat info {};
  return named && fstat(kRelauncherReadyFd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens the old process, tells it the relauncher is ready, then waits until it has exited.
void WaitForRelaunchParent(bool signal_ready) {
  int parent_fd = -1;
  const std::optional<std::string> parent_text = base::GetEnv(kRelauncherParentEnvVar);
  // Removed at once because execve hands on this environment, and the new instance must not
  // inherit the old pid.
  base::UnsetEnv(kRelauncherParentEnvVar);
  const pid_t parent = parent_text ? static_cast<pid_t>(std::atoi(parent_text->c_str())) : 0;
  // A missing or non-numeric value gives 0, and pid 1 is what an orphan may see as its parent, so
  // neither is waited for.
  if (parent > 1) {
    parent_fd = OpenProcessDescriptor(parent);
    // Once the old process is gone this one has another parent, and the pid may name another
    // process: nothing to wait for then.
    if (parent_fd >= 0 && getppid() != parent) {
      close(parent_fd);
      parent_fd = -1;
    }
  }
  if (parent_fd < 0) LOG(ERROR) << "relauncher: the parent process cannot be opened";
  // Signalled even when the parent could not be opened, so that the old process does not sit out
  // its timeout.
  if (signal_ready) {
    const char ready = 'r';
    ssize_t ignored = write(kRelauncherReadyFd, &ready, 1);
    (void)ignored;
    close(kRelauncherReadyFd);
  }
  if (parent_fd < 0) return;
  // A process descriptor becomes readable when its process exits; the wait has no time limit and
  // resumes after a signal.
  pollfd exited{parent_fd, POLLIN, 0};
  while (poll(&exited, 1, -1) < 0 && errno == EINTR) {
  }
  close(parent_fd);
}

}  // namespace

std::u16string ArgvToCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  for (const std::u16string& argument : arguments) {
    if (!line.empty()) line += u' ';
    if (argument.empty() || !NeedsQuoting(argument)) {
      line += argument;
      continue;
    }
    line += u'"';
    for (size_t i = 0; i < argument.size();) {
      if (argument[i] == u'\\') {
        // Backslashes are special only in front of a quote, so a whole run is counted before it is
        // written. For a\"b the run of 1 becomes 2, then the quote adds its own backslash, giving
        // "a\\\"b"; in a b\c the single backslash stays single.
        size_t run = 0;
        while (i < argument.size() && argument[i] == u'\\') {
          ++run;
          ++i;
        }
        // Before a quote, or before the closing quote, each backslash is written twice.
        const bool doubled = i == argument.size() || argument[i] == u'"';
        line.append(doubled ? run * 2 : run, u'\\');
        continue;
      }
      if (argument[i] == u'"') line += u'\\';
      line += argument[i++];
    }
    line += u'"';
  }
  return line;
}

// Returns true once the relauncher has been launched, even if it never reports ready; false means
// that no pipe or no process could be made.
bool StartRelauncher(const std::string& executable, const std::vector<std::u16string>& relauncher_arguments,
                     const std::vector<std::u16string>& app_arguments) {
  std::vector<std::string> argv = {executable, base::Utf16ToUtf8(kRelauncherTypeArg),
                                   base::Utf16ToUtf8(kRelauncherReadyArg)};
  for (const std::u16string& argument : relauncher_arguments) argv.push_back(base::Utf16ToUtf8(argument));
  argv.push_back(base::Utf16ToUtf8(kRelauncherSeparator));
  for (const std::u16string& argument : app_arguments) argv.push_back(base::Utf16ToUtf8(argument));

  int ready[2];
  // Close-on-exec keeps the original pipe ends out of the relauncher, which gets only the write
  // end remapped to the fixed descriptor.
  if (pipe2(ready, O_CLOEXEC) != 0) {
    LOG(ERROR) << "could not start relauncher";
    return false;
  }
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(ready[1], kRelauncherReadyFd);
  options.environment[kRelauncherParentEnvVar] = std::to_string(getpid());
  base::Process relauncher = base::LaunchProcess(argv, options);
  // With this copy closed, the relauncher holds the write end, so its early death ends the poll
  // below with a hang-up instead of a full timeout.
  close(ready[1]);
  if (!relauncher.IsValid()) {
    close(ready[0]);
    LOG(ERROR) << "could not start relauncher";
    return false;
  }
  // It ends this process's life as the new instance: nothing here waits for it.
  relauncher.Release();
  pollfd readable{ready[0], POLLIN, 0};
  int polled;
  while ((polled = poll(&readable, 1, kRelauncherReadyTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) LOG(WARNING) << "the relauncher did not get ready in " << kRelauncherReadyTimeoutMs << " ms";
  close(ready[0]);
  return true;
}

// The running executable serves as the relauncher; the program to start afterwards is the first of
// app_arguments.
bool RelaunchApplication(const std::vector<std::u16string>& app_arguments) {
  base::FilePath executable;
  if (!base::PathService::Get(base::FILE_EXE, &executable)) {
    LOG(ERROR) << "cannot find exe path";
    return false;
  }
  return StartRelauncher(executable.value(), {}, app_arguments);
}

int RunRelauncherWithArguments(const std::vector<std::u16string>& arguments) {
  // Four is the least that can work: program, type, separator and the program to start.
  if (arguments.size() < 4 || arguments[1] != kRelauncherTypeArg) {
    LOG(ERROR) << "relaunch needs --type=relauncher and four arguments.";
    return 1;
  }
  WaitForRelaunchParent(HasReadyPipe(arguments));
  std::vector<std::u16string> relauncher_arguments;
  std::vector<std::string> app_arguments;
  bool in_app_arguments = false;
  for (size_t i = 2; i < arguments.size(); ++i) {
    // Only the first separator divides the list; later ones go to the application as ordinary
    // arguments.
    if (in_app_arguments) {
      app_arguments.push_back(base::Utf16ToUtf8(arguments[i]));
    } else if (arguments[i] == kRelauncherSeparator) {
      in_app_arguments = true;
    } else {
      relauncher_arguments.push_back(arguments[i]);
    }
  }
  if (app_arguments.empty()) {
    LOG(ERROR) << "no program to start";
    return 1;
  }
  // The pointers refer into app_arguments, which must stay unchanged until execve; the list has to
  // end with a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : app_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Does not search PATH, so the first application argument must be a path. On success it never
  // returns and the new instance keeps this pid; the lines below run only on failure.
  execve(argv[0], argv.data(), environ);
  LOG(ERROR) << "could not start program: " << app_arguments[0] << ": " << base::LastSystemErrorText();
  return 1;
}

int RunRelauncher() {
  std::vector<std::u16string> arguments;
  platform::GetProcessWideArguments(&arguments);
  return RunRelauncherWithArguments(arguments);
}

}  // namespace runtime
