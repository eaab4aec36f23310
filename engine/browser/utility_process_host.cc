/*
 * Starts a child program on one end of a socket pair, invites it onto the message pipes and
 * follows it by pidfd until it ends. A host exists only once the invitation has succeeded. A
 * detached thread then waits for the child, reaps it and posts the outcome back to the launching
 * sequence, where a weak reference drops it if the host has gone. The list of hosts and the gone
 * handler are process-wide and have no lock, so they belong to one thread.
 */
#include "engine/browser/utility_process_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_process.h"
#include "engine/main/engine_client.h"
#include "engine/main/engine_main.h"
#include "engine/main/process_types.h"
#include "engine/main/tracing_controller.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

UtilityProcessHost::GoneHandler g_gone_handler = nullptr;

// Allocated once and never freed, so a host destroyed late in process exit can still take itself
// off the list.
std::vector<UtilityProcessHost*>& Hosts() {
  static auto* hosts = new std::vector<UtilityProcessHost*>();
  return *hosts;
}

// How long a child whose host is gone may take to end by itself before it is ended; longer for a
// child built with a sanitizer, whose checks at its end are not cut off in the middle.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOrphanGraceMs = 20000;
#else
constexpr int kOrphanGraceMs = 2000;
#endif

// This program, as renderers are started from.
base::FilePath CurrentExecutable() {
  // The provider has to be registered before its key is looked up. If that gives no path,
  // /proc/self/exe leads to the running program.
  RegisterChildProcessPathProvider();
  base::FilePath path;
  if (!base::PathService::Get(kChildProcessExecutableKey, &path)) path = base::FilePath("/proc/self/exe");
  return path;
}

// Setting -1 makes a second call harmless; closing the same number twice could hit a descriptor
// opened in between.
void CloseIfOpen(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Waits on the pidfd until the child has ended, then reaps it: its wait status, or -1 when
// another waiter reaped it first.
int WaitAndReap(int pidfd, pid_t pid) {
  // The pidfd becomes readable when the child ends, and a signal that interrupts the wait only
  // restarts it. Until it is reaped, an ended child keeps its process id, so the waitpid below
  // cannot mean another process.
  pollfd entry{pidfd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result == pid ? status : -1;
}

}  // namespace

void UtilityProcessHost::SetGoneHandler(GoneHandler handler) { g_gone_handler = handler; }

// A copy, so hosts may come and go while a caller loops over it; a pointer in it is good only
// while its host lives.
std::vector<UtilityProcessHost*> UtilityProcessHost::LiveHosts() { return Hosts(); }

// Only the report is made: the child gets no signal and its host still counts as running.
void UtilityProcessHost::ReportRunningAsEnded(std::string_view service_name) {
  for (UtilityProcessHost* host : LiveHosts()) {
    if (!host->running_ || host->info_.service_name != service_name || host->info_.pid <= 0) continue;
    RendererGoneInfo ended;
    ended.exit_code = 0;
    if (g_gone_handler) g_gone_handler(host->info_, ended);
  }
}

std::unique_ptr<UtilityProcessHost> UtilityProcessHost::Launch(UtilityProcessOptions options) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    LOG(ERROR) << "cannot make the utility process's socket pair: " << std::strerror(errno);
    CloseIfOpen(&options.stdout_fd);
    CloseIfOpen(&options.stderr_fd);
    return nullptr;
  }
  base::CommandLine command_line(options.executable.empty() ? CurrentExecutable() : options.executable);
  command_line.AppendSwitch(kProcessTypeSwitch, kUtilityProcessType);
  // The number must match the descriptor that the child's socket end is remapped to below.
  command_line.AppendSwitch(ipc::core::kEndpointSwitch, "3");
  command_line.AppendSwitch(kUtilityServiceNameSwitch, options.service_name);
  if (!options.display_name.empty()) command_line.AppendSwitch(kUtilityDisplayNameSwitch, options.display_name);
  EngineClientBase* client = GetEngineClient();
  if (client && client->browser) client->browser->AppendChildProcessSwitches(&command_line, 0);
  // A program of another's cannot trace into the hub.
  int trace_hub_end = -1, trace_child_end = -1;
  if (options.executable.empty() && MakeChildTraceSockets(&trace_hub_end, &trace_child_end))
    AppendChildTraceSwitches(&command_line);
  base::LaunchOptions launch;
  launch.null_stdin = true;
  launch.fds_to_remap.emplace_back(sockets[1], 3);
  if (trace_child_end >= 0) launch.fds_to_remap.emplace_back(trace_child_end, kTraceProducerFd);
  if (options.stdout_fd >= 0) launch.fds_to_remap.emplace_back(options.stdout_fd, 1);
  if (options.stderr_fd >= 0) launch.fds_to_remap.emplace_back(options.stderr_fd, 2);
  launch.current_directory = options.current_directory;
  // The flag decides, not the map's size: with the flag set, an empty map still replaces the
  // inherited environment.
  if (options.has_environment) {
    launch.clear_environment = true;
    for (const auto& [name, value] : options.environment) launch.environment[name] = value;
  }
  base::Process process = base::LaunchProcess(command_line, launch);
  // Saved at once, because the close calls that follow may overwrite errno before it is logged.
  // The child's end is closed here so that the browser does not keep it open itself, which would
  // hide the child's end-of-file.
  const int launch_errno = errno;
  ::close(sockets[1]);
  CloseIfOpen(&trace_child_end);
  CloseIfOpen(&options.stdout_fd);
  CloseIfOpen(&options.stderr_fd);
  if (!process.IsValid()) {
    LOG(ERROR) << "cannot start a utility process: " << std::strerror(launch_errno);
    ::close(sockets[0]);
    CloseIfOpen(&trace_hub_end);
    return nullptr;
  }
  if (trace_hub_end >= 0) ServeChildTraceProducer(trace_hub_end, process.Pid());
  trace_hub_end = -1;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.Pid(), 0));
  ipc::core::IpcHandle pipe = 0;
  // Without a pidfd the condition below skips the invitation, which would otherwise have been
  // handed this socket.
  if (pidfd < 0) ::close(sockets[0]);
  if (pidfd < 0 || !InviteChildProcess(sockets[0], &pipe)) {
    LOG(ERROR) << "cannot invite the utility process onto the message pipes";
    if (pidfd >= 0) ::close(pidfd);
    // No exit watch has been started yet to reap the child, so it is ended by force and waited for
    // here.
    process.Terminate(/*force=*/true, /*wait=*/true);
    return nullptr;
  }
  UtilityProcessInfo info{process.Pid(), options.service_name, options.display_name};
  std::unique_ptr<UtilityProcessHost> host(new UtilityProcessHost(pipe, std::move(process), pidfd, std::move(info)));
  host->WatchExit();
  BrowserProcess* browser_process = GetBrowserProcess();
  if (ShutdownNotifier* notifier = browser_process ? browser_process->GetShutdownNotifier() : nullptr) {
    // The callback holds a plain pointer to the host, so the subscription must not outlive it; it
    // is kept as a member for that.
    host->shutdown_subscription_ =
        notifier->Subscribe(base::BindOnce([](UtilityProcessHost* host) { host->Terminate(); }, host.get()));
  }
  if (options.launched) {
    // Posted rather than called, so the caller already has the host when it runs. The task carries
    // only the process id and does not need the host to be alive.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](base::BoundCallback<void(base::ProcessId)> launched,
                          base::ProcessId pid) { std::move(launched).Run(pid); },
                       std::move(options.launched), host->pid()));
  }
  return host;
}

UtilityProcessHost::UtilityProcessHost(ipc::core::IpcHandle pipe, base::Process process, int pidfd,
                                       UtilityProcessInfo info)
    : channel_(std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kBrowser)),
      process_(std::move(process)),
      pidfd_(pidfd),
      info_(std::move(info)) {
  Hosts().push_back(this);
}

// Weak references go first, so an exit already posted finds no host and runs neither the gone
// handler nor the exited callback.
UtilityProcessHost::~UtilityProcessHost() {
  weak_factory_.InvalidateWeakReferences();
  Hosts().erase(std::remove(Hosts().begin(), Hosts().end(), this), Hosts().end());
  channel_.reset();
  // The exit watch reaps the child; one that does not end by itself soon after its channel closed
  // is ended.
  if (running_ && pidfd_ >= 0) {
    // The thread outlives this object and `pidfd_` is closed below, so it needs a descriptor of
    // its own.
    const int pidfd = ::dup(pidfd_);
    if (pidfd >= 0) {
      std::thread([pidfd] {
        pollfd entry{pidfd, POLLIN, 0};
        int ready;
        do {
          ready = ::poll(&entry, 1, kOrphanGraceMs);
        } while (ready < 0 && errno == EINTR);
        // Zero means the time ran out. With a grace of 2000 ms, a child that ends after 300 ms
        // makes poll return 1 and gets no signal; one still there at 2000 ms is killed.
        if (ready == 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ::close(pidfd);
      }).detach();
    }
  }
  process_.Release();
  CloseIfOpen(&pidfd_);
}

void UtilityProcessHost::WatchExit() {
  const int pidfd = ::dup(pidfd_);
  const pid_t pid = process_.Pid();
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  // Taken here, on the host's own sequence; the thread only carries it to the posted task, which
  // tests it back on that sequence.
  base::WeakReference<UtilityProcessHost> weak = weak_factory_.GetWeakReference();
  std::thread([pidfd, pid, runner, weak]() mutable {
    const int status = WaitAndReap(pidfd, pid);
    ::close(pidfd);
    RendererGoneInfo gone;
    // Another waiter took the status, so how the child ended cannot be known; it is reported as
    // abnormal.
    if (status == -1) {
      gone.status = kTerminationAbnormal;
      gone.abnormal = true;
    } else {
      gone = RendererGoneInfoFromWaitStatus(0, status);
    }
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(&UtilityProcessHost::OnExited, std::move(weak), gone));
  }).detach();
}

void UtilityProcessHost::OnExited(RendererGoneInfo gone) {
  // The state is cleared before anyone is told, so a `Terminate` from within a handler returns
  // false instead of signalling.
  running_ = false;
  // The process is reaped: its id may name another process from now on.
  process_.Release();
  CloseIfOpen(&pidfd_);
  // The gone handler may destroy this host, so no member is touched after it without this check.
  base::WeakReference<UtilityProcessHost> alive = weak_factory_.GetWeakReference();
  if (g_gone_handler) g_gone_handler(info_, gone);
  if (alive && exited_callback_) std::move(exited_callback_).Run();
}

// True means the signal was sent, not that the child has ended: it may take its time, and the host
// counts as running until `OnExited`.
bool UtilityProcessHost::Terminate() {
  if (!running_ || pidfd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0;
}

}  // namespace engine
