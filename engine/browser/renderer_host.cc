#include "engine/browser/renderer_host.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "base/path_service.h"

#include "base/command_line.h"
#include "base/environment.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"
#include "engine/browser/engine_receivers.h"
#include "engine/common/frame_messages.h"
#include "engine/common/interface_routing.h"
#include "engine/common/plugin_container_messages.h"
#include "engine/main/engine_client.h"
#include "engine/main/process_types.h"
#include "engine/main/tracing_controller.h"
#include "ipc/core/core.h"
#include "media/base/media_helpers.h"

namespace engine {
namespace {

std::atomic<int> g_next_renderer_id{1};

// The thread renderer connections were made on, for their error reports.
std::mutex& ErrorRunnerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<base::SequencedTaskRunner>& ErrorRunner() {
  static auto* runner = new std::shared_ptr<base::SequencedTaskRunner>;
  return *runner;
}

// The connection of renderer `context` refused what it sent (any thread).
void OnRendererConnectionError(uint64_t context, const char* text, size_t length) {
  std::shared_ptr<base::SequencedTaskRunner> runner;
  {
    std::lock_guard hold(ErrorRunnerLock());
    runner = ErrorRunner();
  }
  if (!runner) return;
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](int id, std::string why) {
                         if (RendererHost* host = RendererHost::FromId(id))
                           host->Kill("the renderer's connection refused what it sent: " + why);
                       },
                       static_cast<int>(context), std::string(text ? text : "", text ? length : 0)));
}

std::map<int, RendererHost*>& LiveHosts() {
  static auto* hosts = new std::map<int, RendererHost*>();
  return *hosts;
}

// The renderer children started and not yet reaped, each with a pidfd, which names the child
// even after its pid could have been handed to another process.
std::mutex& ChildrenLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::map<pid_t, int>& Children() {
  static auto* children = new std::map<pid_t, int>();
  return *children;
}

void RememberChild(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;
  std::lock_guard guard(ChildrenLock());
  Children()[pid] = pidfd;
  static std::once_flag at_exit;
  // An exit that skips the main loop's end (a script's process.exit) ends them too.
  std::call_once(at_exit, [] { std::atexit(&EndRendererProcesses); });
}

void ForgetChild(pid_t pid) {
  std::lock_guard guard(ChildrenLock());
  auto found = Children().find(pid);
  if (found == Children().end()) return;
  ::close(found->second);
  Children().erase(found);
}

// Whether the child ended within `timeout_ms` (a child that has ended reads as ended, reaped or not).
bool WaitForChildEnd(int pidfd, int timeout_ms) {
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// The wait status of the child, reaped; -1 when another waiter reaped it.
int ReapChild(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  ForgetChild(pid);
  return result == pid ? status : -1;
}

// How long a renderer whose host is gone may take to end by itself before it is ended. A child
// built with a sanitizer checks itself as it ends (the leak check stops and reads every thread),
// which on a loaded machine can outlast the plain grace: it is not cut off in the middle.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOrphanGraceMs = 20000;
#else
constexpr int kOrphanGraceMs = 2000;
#endif
// The TLS library's own switch for its set-up when it loads.
constexpr char kTlsLibraryImplicitInitVariable[] = "GNUTLS_NO_IMPLICIT_INIT";
// How long a renderer asked to shut down may take before it is killed.
constexpr int64_t kShutdownGraceMicroseconds = 1'000'000;

base::FilePath CurrentExecutable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return base::FilePath("/proc/self/exe");
  return base::FilePath(std::string(path, static_cast<size_t>(n)));
}

}  // namespace

const char* TerminationStatusName(uint32_t status) {
  static constexpr const char* kNames[] = {"clean-exit", "abnormal-exit", "killed", "crashed",
                                           "running",    "launch-failed", "oom",    "integrity-failure"};
  return status < std::size(kNames) ? kNames[status] : nullptr;
}

RendererGoneInfo RendererGoneInfoFromWaitStatus(int renderer_id, int wait_status) {
  RendererGoneInfo info;
  info.renderer_id = renderer_id;
  if (WIFEXITED(wait_status)) {
    info.exit_code = WEXITSTATUS(wait_status);
    // The spawned child answers 127 when this executable could not be run.
    info.status = info.exit_code == 0     ? kTerminationNormal
                  : info.exit_code == 127 ? kTerminationLaunchFailed
                                          : kTerminationAbnormal;
  } else if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    info.exit_code = 128 + signal;
    switch (signal) {
      case SIGSEGV:
      case SIGBUS:
      case SIGILL:
      case SIGFPE:
      case SIGABRT:
      case SIGTRAP:
      case SIGSYS:
        info.status = kTerminationCrashed;
        break;
      default:
        info.status = kTerminationKilled;
    }
  } else {
    info.status = kTerminationAbnormal;
  }
  info.abnormal = info.status != kTerminationNormal;
  return info;
}

RendererHost::RendererHost(ipc::core::IpcHandle pipe) : id_(g_next_renderer_id++) {
  channel_ = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kBrowser);
  channel_->SetClosedCallback(base::BindOnce(&RendererHost::OnChannelClosed, weak_factory_.GetWeakReference()));
  renderer_ = channel_->BindRemote(kRendererInterface);
  exposed_.BindPrimary(std::make_unique<ChannelInterfaceRequestSink>(channel_->BindRemote(kInterfaceRequestsInterface)));
  LiveHosts()[id_] = this;
  // What the renderer asks for through its router and brokers, each on a pipe of its own, is bound
  // as this channel binds it.
  channel_->registry().AddInterface(
      kInterfaceRequestsInterface,
      ServeInterfaceRequests(base::BindRepeating(
          [](base::WeakReference<RendererHost> host, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
            return host ? host->channel_->BindLocalInterface(name) : nullptr;
          },
          weak_factory_.GetWeakReference())));
  // The engine's own process interfaces; the embedder's may replace them.
  channel_->registry().AddInterface(
      kPluginContainerHostInterface,
      base::BindRepeating([](int32_t id) { return CreatePluginContainerHostReceiver(id); }, id_));
  EngineClientBase* client = GetEngineClient();
  if (BrowserClient* browser = client ? client->browser : nullptr) {
    browser->RegisterProcessBinders(this, &channel_->registry());
    browser->RegisterProcessAssociatedBinder(this, &associated_registry_);
  }
  channel_->SetFallbackBinder(base::BindRepeating(
      [](base::WeakReference<RendererHost> host, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
        if (!host) return nullptr;
        if (host->associated_registry_.HasInterface(name)) return host->associated_registry_.Bind(name);
        EngineClientBase* client = GetEngineClient();
        BrowserClient* browser = client ? client->browser : nullptr;
        return browser ? browser->BindProcessReceiver(host.get(), name) : nullptr;
      },
      weak_factory_.GetWeakReference()));
}

RendererHost::~RendererHost() {
  if (process_.IsValid()) {
    // The channel closes with the host and the child ends by itself; one that does not, soon, is
    // ended. Either way it is reaped, not left to the system.
    const pid_t pid = process_.Pid();
    process_.Release();
    std::thread([pid] {
      int pidfd = -1;
      {
        std::lock_guard guard(ChildrenLock());
        auto found = Children().find(pid);
        if (found != Children().end()) pidfd = ::dup(found->second);
      }
      if (pidfd >= 0) {
        if (!WaitForChildEnd(pidfd, kOrphanGraceMs)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ::close(pidfd);
      }
      ReapChild(pid);
    }).detach();
  }
  LiveHosts().erase(id_);
  ForgetRendererReports(id_);
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) observer->RenderProcessHostDestroyed(this);
}

void RendererHost::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void RendererHost::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void RendererHost::ReportReady() {
  if (ready_reported_ || !alive_) return;
  ready_reported_ = true;
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) observer->RenderProcessReady(this);
}

void RegisterChildProcessPathProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::PathService::RegisterProvider(
        [](int key, base::FilePath* out) {
          if (key != kChildProcessExecutableKey) return false;
          *out = CurrentExecutable();
          return true;
        },
        kChildProcessExecutableKey, kChildProcessExecutableKey + 1);
  });
}

std::vector<RendererHost*> RendererHost::GetAllLive() {
  std::vector<RendererHost*> hosts;
  for (const auto& [id, host] : LiveHosts()) hosts.push_back(host);
  return hosts;
}

RendererHost* RendererHost::FromId(int id) {
  auto found = LiveHosts().find(id);
  return found == LiveHosts().end() ? nullptr : found->second;
}

std::unique_ptr<RendererHost> RendererHost::Launch(PageContents* page) {
  EngineClientBase* client = GetEngineClient();
  BrowserClient* browser = client ? client->browser : nullptr;
  const int id = g_next_renderer_id.load();
  if (browser && page) browser->RememberLaunchingPage(page, id);
  std::unique_ptr<RendererHost> host = LaunchChild(id);
  if (browser && page && !host) browser->RememberLaunchingPage(nullptr, id);
  return host;
}

std::unique_ptr<RendererHost> RendererHost::LaunchChild(int id) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    LOG(ERROR) << "cannot make the renderer's socket pair: " << std::strerror(errno);
    return nullptr;
  }
  base::CommandLine command_line(CurrentExecutable());
  command_line.AppendSwitch(kProcessTypeSwitch, kRendererProcessType);
  command_line.AppendSwitch(ipc::core::kEndpointSwitch, "3");
  command_line.AppendSwitch(kRendererClientIdSwitch, std::to_string(id));
  int trace_hub_end = -1, trace_child_end = -1;
  if (MakeChildTraceSockets(&trace_hub_end, &trace_child_end))
    AppendChildTraceSwitches(&command_line);
  // Tests: the first renderer started breaks the protocol once.
  static std::atomic<bool> corruption_handed{false};
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(kCorruptRendererMessageSwitch) &&
      !corruption_handed.exchange(true)) {
    const base::CommandLine* browser_line = base::CommandLine::ForCurrentProcess();
    const std::string kind = browser_line->GetSwitchValue(kCorruptRendererMessageSwitch);
    command_line.AppendSwitch(kCorruptNextMessageSwitch, kind.empty() ? std::string("payload") : kind);
  }
  // Whether a page's media may start without the user's activation is the browser's setting (its
  // switch, which the application may append): the renderer decides play() by it.
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(media::kAutoplayPolicySwitch)) {
    command_line.AppendSwitch(media::kAutoplayPolicySwitch,
                              base::CommandLine::ForCurrentProcess()->GetSwitchValue(media::kAutoplayPolicySwitch));
  }
  EngineClientBase* client = GetEngineClient();
  if (client && client->browser) client->browser->AppendChildProcessSwitches(&command_line, id);
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  if (trace_child_end >= 0) options.fds_to_remap.emplace_back(trace_child_end, kTraceProducerFd);
  // A renderer opens no TLS connections: the TLS library's set-up as it loads is skipped (what uses
  // it there, the media library's network input, sets it up itself), which leaves about 0.8 MiB less
  // resident at rest. A setting of the user's own stays as it is.
  if (!base::GetEnv(kTlsLibraryImplicitInitVariable)) options.environment[kTlsLibraryImplicitInitVariable] = std::string("1");
  base::Process process = base::LaunchProcess(command_line, options);
  ::close(sockets[1]);
  if (trace_child_end >= 0) ::close(trace_child_end);
  if (!process.IsValid()) {
    LOG(ERROR) << "cannot start a renderer: " << std::strerror(errno);
    ::close(sockets[0]);
    if (trace_hub_end >= 0) ::close(trace_hub_end);
    return nullptr;
  }
  if (trace_hub_end >= 0) ServeChildTraceProducer(trace_hub_end, process.Pid());
  RememberChild(process.Pid());
  ipc::core::IpcHandle pipe = 0;
  if (!InviteChildProcess(sockets[0], &pipe, id)) {
    LOG(ERROR) << "cannot invite the renderer onto the message pipes";
    const pid_t pid = process.Pid();
    process.Terminate(true, true);
    ForgetChild(pid);
    return nullptr;
  }
  std::unique_ptr<RendererHost> host(new RendererHost(pipe));
  host->process_ = std::move(process);
  return host;
}

bool InviteChildProcess(int socket, ipc::core::IpcHandle* pipe, int renderer_id) {
  if (renderer_id != 0) {
    std::lock_guard hold(ErrorRunnerLock());
    if (!ErrorRunner()) ErrorRunner() = base::GetCurrentSequencedTaskRunner();
  }
  ipc::core::IpcHandle invitation = 0;
  const uint32_t slot = 0;
  ipc::core::PlatformHandleRecord handle{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(socket)};
  ipc::core::TransportEndpointRecord endpoint{sizeof(ipc::core::TransportEndpointRecord), 0, 1, 0, &handle};
  if (ipc::core::CreateInvitation(nullptr, &invitation) != ipc::core::kOk ||
      ipc::core::AttachMessagePipeToInvitation(invitation, &slot, sizeof(slot), nullptr, pipe) != ipc::core::kOk ||
      ipc::core::SendInvitation(invitation, nullptr, &endpoint, renderer_id ? OnRendererConnectionError : nullptr,
                                static_cast<uint64_t>(renderer_id), nullptr) != ipc::core::kOk) {
    if (invitation) ipc::core::Close(invitation);
    ::close(socket);
    return false;
  }
  return true;
}

std::unique_ptr<RendererHost> RendererHost::CreateInProcess(ipc::core::IpcHandle* renderer_end) {
  ipc::core::IpcHandle browser_end = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &browser_end, renderer_end) != ipc::core::kOk) return nullptr;
  return std::unique_ptr<RendererHost>(new RendererHost(browser_end));
}

bool RendererHost::CreateFrame(uint32_t routing_id, ipc::core::IpcHandle renderer_end, bool opened_by_script,
                               const std::string& opener_url) {
  PayloadWriter payload;
  payload.U32(routing_id).Handle(renderer_end).Bool(opened_by_script).String(opened_by_script ? opener_url : "");
  return renderer_.Send(kCreateFrameMethod, std::move(payload));
}

bool RendererHost::Shutdown(int32_t exit_code) {
  if (!alive_ || !process_.IsValid()) return false;
  PayloadWriter payload;
  payload.I32(exit_code);
  if (!renderer_.Send(kShutdownMethod, std::move(payload))) return false;
  base::PostDelayedTaskToRunner(
      base::GetCurrentTaskRunner(), base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<RendererHost> host) {
            // The channel's end takes the process: one still held has not gone yet.
            if (RendererHost* live = host.get(); live && live->process_.IsValid())
              live->process_.Terminate(/*force=*/true, /*wait=*/false);
          },
          weak_factory_.GetWeakReference()),
      kShutdownGraceMicroseconds);
  return true;
}

bool RendererHost::Kill(std::string reason) {
  if (!alive_) return false;
  kill_reason_ = std::move(reason);
  LOG(ERROR) << "renderer " << id_ << " ended by the browser: " << kill_reason_;
  if (!process_.IsValid()) channel_->Close();
  OnChannelClosed(kill_reason_);
  return true;
}

void RendererHost::OnChannelClosed(std::string reason) {
  if (!alive_) return;
  alive_ = false;
  // A reason without a kill's own is the channel's: the renderer broke the protocol. (Kill has
  // said its reason already.)
  if (!reason.empty() && kill_reason_.empty()) {
    LOG(ERROR) << "renderer " << id_ << " sent a bad message: " << reason;
    kill_reason_ = "the renderer sent a bad message: " + reason;
  }
  if (!process_.IsValid()) {
    // An in-process renderer: nothing to wait for, and no code to tell.
    RendererGoneInfo info;
    info.renderer_id = id_;
    return OnExited(info);
  }
  base::Process process = std::move(process_);
  if (!reason.empty()) process.Terminate(/*force=*/true, /*wait=*/false);
  const pid_t pid = process.Pid();
  // The wait status itself, not only its code: a signal tells a kill from a crash.
  process.Release();
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](int renderer_id, pid_t child) {
            const int status = ReapChild(child);
            if (status == -1) {
              RendererGoneInfo unknown;
              unknown.renderer_id = renderer_id;
              unknown.status = kTerminationAbnormal;
              unknown.abnormal = true;
              return unknown;
            }
            return RendererGoneInfoFromWaitStatus(renderer_id, status);
          },
          id_, pid),
      base::BindOnce(&RendererHost::OnExited, weak_factory_.GetWeakReference()));
}

void RendererHost::OnExited(RendererGoneInfo info) {
  if (!kill_reason_.empty()) {
    // Ended by the browser, whatever the child managed before the signal landed.
    info.status = kTerminationKilled;
    info.abnormal = true;
    info.kill_reason = kill_reason_;
  }
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) observer->RenderProcessExited(this, info);
  if (client_) client_->OnRendererGone(info);
}

void EndRendererProcesses() {
  std::lock_guard guard(ChildrenLock());
  for (const auto& [pid, pidfd] : Children()) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    // Ended is enough: a child not yet reaped goes with this process.
    WaitForChildEnd(pidfd, 1000);
  }
}

}  // namespace engine
