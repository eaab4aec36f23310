// The browser's side of one utility process: it starts this executable again with the utility
// process type, invites it onto the message-pipe core and keeps the process's control channel, on
// which the child offers its services by name. Standard input is always /dev/null; standard output
// and error are each a descriptor the caller hands over (the null device or a pipe's write end) or
// the browser's own. A pidfd names the child from its start: the exit watch waits on it (and reaps
// the child), and termination signals through it, so a process id handed on to another process
// after the child ended is never touched. A child still running when the browser process's
// services end (BrowserProcess::GetShutdownNotifier) is asked to end then.
#ifndef BRONTILE_ENGINE_BROWSER_UTILITY_PROCESS_HOST_H_
#define BRONTILE_ENGINE_BROWSER_UTILITY_PROCESS_HOST_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/process/process.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/shutdown_notifier.h"
#include "engine/common/frame_channel.h"

namespace engine {

// The switch that names the service the child was started for, and the one that carries its
// display name (both for the process list; the child reads neither).
inline constexpr char kUtilityServiceNameSwitch[] = "utility-service-name";
inline constexpr char kUtilityDisplayNameSwitch[] = "utility-display-name";

struct UtilityProcessOptions {
  // The program to start; empty: this one.
  base::FilePath executable;
  // The service the child is started for (the shutdown pass compares it).
  std::string service_name;
  std::string display_name;
  // The runtime arguments of the child's script (the start call carries them; kept for the
  // process list).
  std::vector<std::string> runtime_args;
  // Empty: the browser's.
  base::FilePath current_directory;
  // With `has_environment`, the child's whole environment; otherwise it inherits the browser's.
  std::map<std::string, std::string> environment;
  bool has_environment = false;
  // Descriptors given to the child as its standard output and error; -1 leaves it the browser's.
  // The options own them: the launch closes them in this process.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Runs once, as a task of its own after Launch returned, with the started child's process id.
  base::BoundCallback<void(base::ProcessId)> launched;
};

struct UtilityProcessInfo {
  base::ProcessId pid = 0;
  std::string service_name;
  std::string display_name;
};

class UtilityProcessHost {
 public:
  // Told of every utility child that ends (while its host lives), on the UI thread: its process
  // id, service and how it ended. The browser core finishes the child's script object by the id.
  using GoneHandler = void (*)(const UtilityProcessInfo& info, const RendererGoneInfo& gone);
  static void SetGoneHandler(GoneHandler handler);

  // Null when the child cannot be started (logged); the options' descriptors are closed either way.
  static std::unique_ptr<UtilityProcessHost> Launch(UtilityProcessOptions options);
  // Every live host, in launch order.
  static std::vector<UtilityProcessHost*> LiveHosts();
  // The shutdown pass after the main loop: every running child started for `service_name` is
  // reported to the gone handler as ended with exit code 0.
  static void ReportRunningAsEnded(std::string_view service_name);

  UtilityProcessHost(const UtilityProcessHost&) = delete;
  UtilityProcessHost& operator=(const UtilityProcessHost&) = delete;
  // Closes the channel; a child still there 2 s later is killed. Either way it is reaped.
  ~UtilityProcessHost();

  const UtilityProcessInfo& info() const { return info_; }
  base::ProcessId pid() const { return info_.pid; }
  bool is_running() const { return running_; }
  // Binds the service the child registered under `name`. Calls made before the child bound its
  // side wait on the channel.
  ChannelRemote BindService(std::string_view name) { return channel_->BindRemote(name); }
  // What the browser offers the child on the control channel.
  InterfaceRegistry* registry() { return &channel_->registry(); }
  // Runs once after the gone handler has heard of the child's end (not when the host goes first).
  void SetExitedCallback(base::OnceClosure callback) { exited_callback_ = std::move(callback); }
  // Asks the system to end the child (SIGTERM through the pidfd). False once it has ended or when
  // the signal cannot be sent.
  bool Terminate();

 private:
  UtilityProcessHost(ipc::core::IpcHandle pipe, base::Process process, int pidfd, UtilityProcessInfo info);
  void WatchExit();
  void OnExited(RendererGoneInfo gone);

  std::unique_ptr<FrameChannel> channel_;
  base::Process process_;
  // Owned; shared with the exit watch, which holds a duplicate.
  int pidfd_ = -1;
  UtilityProcessInfo info_;
  bool running_ = true;
  base::OnceClosure exited_callback_;
  // A child still running when the browser process's services end is asked to end.
  ShutdownNotifier::Subscription shutdown_subscription_;
  base::WeakReferenceFactory<UtilityProcessHost> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_UTILITY_PROCESS_HOST_H_
