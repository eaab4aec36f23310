// The browser's side of one renderer process: it starts the child (this executable again, with
// the renderer process type), invites it onto the message-pipe core, keeps the process's control
// channel and reports the child's end. Ids count 1, 2, ... in this process; they are the engine's
// process ids, not the system's.
#ifndef BRONTILE_ENGINE_BROWSER_RENDERER_HOST_H_
#define BRONTILE_ENGINE_BROWSER_RENDERER_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/process/process.h"
#include "engine/common/frame_channel.h"
#include "engine/common/interface_routing.h"

namespace engine {

inline constexpr char kRendererClientIdSwitch[] = "renderer-client-id";

// The path key of the executable children are started from (this program); served once
// RegisterChildProcessPathProvider has run.
inline constexpr int kChildProcessExecutableKey = 4000;
void RegisterChildProcessPathProvider();

struct RendererGoneInfo {
  int renderer_id = 0;
  // The child's exit code (128 + the signal when a signal ended it); -1 when it is unknown.
  int exit_code = -1;
  // Ended by a signal or with a non-zero code.
  bool abnormal = false;
  // Why the browser ended it (RendererHost::Kill); empty when it ended by itself.
  std::string kill_reason;
  // How it ended: 0 clean exit, 1 non-zero exit, 2 killed (SIGKILL, SIGTERM, SIGINT, SIGHUP and
  // the other signals that stop a program on request), 3 crashed (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
  // SIGABRT, SIGTRAP, SIGSYS), 5 could not be started (exit code 127 from the spawned child).
  uint32_t status = 0;
};

inline constexpr uint32_t kTerminationNormal = 0;
inline constexpr uint32_t kTerminationAbnormal = 1;
inline constexpr uint32_t kTerminationKilled = 2;
inline constexpr uint32_t kTerminationCrashed = 3;
inline constexpr uint32_t kTerminationLaunchFailed = 5;

// The script name of a termination status ("clean-exit", "abnormal-exit", "killed", "crashed",
// "running", "launch-failed", "oom", "integrity-failure"); null for another value.
const char* TerminationStatusName(uint32_t status);

// The termination of a child from its wait status (as waitpid reports it).
RendererGoneInfo RendererGoneInfoFromWaitStatus(int renderer_id, int wait_status);

// Invites the child at the other end of `socket` (taken over) onto the message pipes: `pipe` is the
// browser's end of the process channel. False, with the socket closed, when it cannot be sent.
// `renderer_id` (not 0): what the connection refuses of the child (a frame past its bounds, a
// message its reader found malformed) ends that renderer (RendererHost::Kill), from the thread
// the invitation was sent on.
bool InviteChildProcess(int socket, ipc::core::IpcHandle* pipe, int renderer_id = 0);


class BrowserContext;
class PageContents;

// Ends every renderer child still running and returns once each has ended (1 s at most each): the
// browser's exit leaves none behind. Also run at exit.
void EndRendererProcesses();

class RendererHost {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    virtual void OnRendererGone(const RendererGoneInfo& info) = 0;
  };

  // Watches the process behind the host: ready once it is started (after the embedder's
  // RenderProcessHostCreated hook), exited when it ends, and the host's own destruction.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void RenderProcessReady(RendererHost* host) {}
    virtual void RenderProcessExited(RendererHost* host, const RendererGoneInfo& info) {}
    virtual void RenderProcessHostDestroyed(RendererHost* host) {}
  };

  // Starts a renderer child, for `page` when given (the embedder hears of it before it is asked for
  // the child's switches); null when it cannot be started.
  static std::unique_ptr<RendererHost> Launch(PageContents* page = nullptr);
  // The live host with that id; null when there is none. UI thread.
  static RendererHost* FromId(int id);
  // The live hosts, by id. UI thread.
  static std::vector<RendererHost*> GetAllLive();
  // A renderer run by the caller in this process: `renderer_end` receives the renderer end of the
  // process channel (the test harness runs a render thread on it).
  static std::unique_ptr<RendererHost> CreateInProcess(ipc::core::IpcHandle* renderer_end);

  RendererHost(const RendererHost&) = delete;
  RendererHost& operator=(const RendererHost&) = delete;
  // Closing the channel lets the child end (exit code 0); a child still there 2 s later is
  // killed. Either way it is reaped.
  ~RendererHost();

  int id() const { return id_; }
  // The system's process id; 0 for an in-process renderer.
  base::ProcessId pid() const { return process_.IsValid() ? process_.Pid() : 0; }
  bool is_alive() const { return alive_; }
  void SetClient(Client* client) { client_ = client; }
  // Asks a renderer child to exit with `exit_code`; one still running a second later is killed.
  // False (nothing done) for an in-process renderer or one that has ended.
  bool Shutdown(int32_t exit_code);
  // Ends the renderer at once because of `reason` (it broke the protocol, or hung): its client and
  // observers hear it gone once, as killed, with the reason. False (nothing done) once it has
  // ended. An in-process renderer loses its channel.
  bool Kill(std::string reason);
  // The browser context of the page the process serves; null until a page takes the host.
  BrowserContext* browser_context() const { return browser_context_; }
  void set_browser_context(BrowserContext* context) { browser_context_ = context; }
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  // Tells the observers that the process is up; once, by whoever made the host.
  void ReportReady();

  // The interfaces the renderer may bind on its process channel, and those asked for when the
  // first registry has no such name (see BrowserClient::RegisterProcessBinders).
  InterfaceRegistry* interface_registry() { return &channel_->registry(); }
  InterfaceRegistry* associated_registry() { return &associated_registry_; }
  // Binds an interface the renderer offers on its process channel.
  ChannelRemote BindRendererInterface(std::string_view name) { return channel_->BindRemote(name); }
  // Asks the renderer for an interface its client exposed (RendererClient::ExposeInterfacesToBrowser),
  // on a pipe of its own; the remote disconnects when the renderer has no binder for it or drops it.
  PipeRemote GetExposedInterface(std::string_view name) { return exposed_.GetInterface(name); }

  // Hands the renderer end of a frame's channel to the renderer. A frame opened by script shows an
  // initial empty document with `opener_url` until its first commit.
  bool CreateFrame(uint32_t routing_id, ipc::core::IpcHandle renderer_end, bool opened_by_script = false,
                   const std::string& opener_url = std::string());

 private:
  explicit RendererHost(ipc::core::IpcHandle pipe);
  // Starts the child whose host will get renderer id `id`.
  static std::unique_ptr<RendererHost> LaunchChild(int id);
  void OnChannelClosed(std::string reason);
  void OnExited(RendererGoneInfo info);

  const int id_;
  base::Process process_;
  std::unique_ptr<FrameChannel> channel_;
  InterfaceRegistry associated_registry_;
  ChannelRemote renderer_;
  InterfaceRequestRouter exposed_{nullptr};
  Client* client_ = nullptr;
  BrowserContext* browser_context_ = nullptr;
  std::vector<Observer*> observers_;
  bool alive_ = true;
  std::string kill_reason_;
  bool ready_reported_ = false;
  base::WeakReferenceFactory<RendererHost> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_RENDERER_HOST_H_
