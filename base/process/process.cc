/*
 * Starts children with posix_spawn and collects their exits with waitpid. A Process owns one child
 * by its pid, and 0 means none: waiting successfully, releasing or moving from it resets the pid,
 * so an exit is collected once. A destroyed owner hands its child to a background thread.
 * GetAppOutput joins the parts: it launches with a pipe as standard output, reads to the end, then
 * waits.
 */
#include "base/process/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/logging.h"

namespace base {
namespace {

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child killed by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> ChildEnvironment(const LaunchOptions& options) {
  std::map<std::string, std::string> env;
  if (!options.clear_environment) env = GetEnvironmentMap();
  for (const auto& [name, value] : options.environment) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn call
// returns. The closing null marks the end of the array for exec.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessId GetCurrentProcessId() { return getpid(); }

int NumberOfProcessors() {
  cpu_set_t set;
  // The affinity mask respects limits such as taskset; the count of online processors serves only
  // when the mask cannot be read.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

Process::Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    this->~Process();
    pid_ = other.pid_;
    other.pid_ = 0;
  }
  return *this;
}

Process::~Process() {
  if (!IsValid()) return;
  // Collect the exit on a detached thread so that the child does not stay a zombie.
  std::thread([pid = pid_] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  pid_ = 0;
}

bool Process::WaitForExit(int* exit_code) {
  if (!IsValid()) return false;
  int status;
  pid_t result;
  do {
    result = waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return false;
  // Once collected, the pid may be given to an unrelated process, so it must not be signalled or
  // waited for again.
  pid_ = 0;
  if (exit_code) *exit_code = ExitCodeOf(status);
  return true;
}

bool Process::WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) {
  if (!IsValid()) return false;
  TimeTicks deadline = TimeTicks::Now() + timeout;
  TimeDelta pause = Milliseconds(1);
  while (true) {
    int status;
    // WNOHANG returns 0 while the child runs. The poll comes before the deadline check, so a zero
    // timeout still notices a child that has already ended.
    pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      pid_ = 0;
      if (exit_code) *exit_code = ExitCodeOf(status);
      return true;
    }
    if (result < 0 && errno != EINTR) return false;
    if (TimeTicks::Now() >= deadline) return false;
    std::this_thread::sleep_for(pause.ToChrono());
    // The pause doubles from 1 ms through 32 to 64 ms and stays there, so short runs are noticed
    // quickly and long waits cost few wakeups.
    if (pause < Milliseconds(50)) pause = pause * 2;
  }
}

bool Process::Terminate(bool force, bool wait) {
  if (!IsValid()) return false;
  if (kill(pid_, force ? SIGKILL : SIGTERM) != 0) return false;
  // After SIGTERM this blocks for as long as the child takes to exit. Without `wait` the pid is
  // kept, so the caller can still collect the exit.
  if (wait) return WaitForExit(nullptr);
  return true;
}

void Process::Release() { pid_ = 0; }

Process LaunchProcess(const std::vector<std::string>& argv, const LaunchOptions& options) {
  CHECK(!argv.empty()) << "launching a process needs a program";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order added, so a remap onto descriptor 0 replaces
  // /dev/null. Remaps also see earlier ones: after {5, 1}, a pair {1, 2} copies what was 5.
  if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [from, to] : options.fds_to_remap) {
    if (from == to) {
      // dup2 onto itself would keep close-on-exec set; a round trip through a spare number clears it.
      int spare = 1000 + to;
      posix_spawn_file_actions_adddup2(&actions, from, spare);
      posix_spawn_file_actions_adddup2(&actions, spare, to);
      posix_spawn_file_actions_addclose(&actions, spare);
    } else {
      posix_spawn_file_actions_adddup2(&actions, from, to);
    }
  }
  if (!options.current_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.current_directory.value().c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and no blocked signals.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> c_args = CStrings(args);
  std::vector<char*> c_env = CStrings(env);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    // posix_spawnp returns its error instead of setting errno. It is stored after the destroy
    // calls so that they cannot overwrite it.
    errno = error;
    return Process();
  }
  return Process(pid);
}

Process LaunchProcess(const CommandLine& command_line, const LaunchOptions& options) {
  return LaunchProcess(command_line.GetArgv(), options);
}

bool GetAppOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  LaunchOptions options;
  options.null_stdin = true;
  // If the parent runs with standard output closed, the pipe's write end may itself be 1;
  // LaunchProcess handles that equal pair.
  options.fds_to_remap.push_back({fds[1], 1});
  Process child = LaunchProcess(argv, options);
  int saved = errno;
  // The parent's write end must be closed before reading, or read would never report the end of
  // the output. close may change errno, hence the saved copy.
  close(fds[1]);
  if (!child.IsValid()) {
    close(fds[0]);
    errno = saved;
    return false;
  }
  output->clear();
  char buffer[4096];
  // Output is drained before waiting: a child that fills the pipe blocks until someone reads, and
  // waiting first would hang both.
  while (true) {
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int code = -1;
  bool waited = child.WaitForExit(&code);
  if (exit_code) *exit_code = code;
  return waited;
}

}  // namespace base
