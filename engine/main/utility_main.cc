#include "engine/main/utility_main.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "engine/common/frame_channel.h"
#include "engine/main/engine_client.h"
#include "engine/main/engine_main.h"
#include "engine/main/task_observers.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

FrameChannel* g_channel = nullptr;
base::RepeatingClosure* g_quit = nullptr;
std::optional<int> g_exit_code;

bool InviterIsGone(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

FrameChannel* GetUtilityProcessChannel() { return g_channel; }

void QuitUtilityProcess(int exit_code) {
  if (!g_exit_code) g_exit_code = exit_code;
  if (g_quit) g_quit->Run();
}

int UtilityProcessMain(const ProcessMainParams& params) {
  const std::string fd_text = params.command_line.GetSwitchValue(ipc::core::kEndpointSwitch);
  char* end = nullptr;
  const long fd = std::strtol(fd_text.c_str(), &end, 10);
  if (fd_text.empty() || !end || *end != '\0' || fd < 0) {
    LOG(ERROR) << "the utility process was started without its IPC endpoint";
    return 1;
  }
  // A utility process never outlives its browser.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (InviterIsGone(static_cast<int>(fd))) return 0;
  ipc::core::InitializeIpcCore();
  ipc::core::IpcSupport support;
  ipc::core::PlatformHandleRecord handle{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::TransportEndpointRecord endpoint{sizeof(ipc::core::TransportEndpointRecord), 0, 1, 0, &handle};
  ipc::core::IpcHandle invitation = 0;
  ipc::core::IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (ipc::core::AcceptInvitation(&endpoint, nullptr, &invitation) != ipc::core::kOk ||
      ipc::core::ExtractMessagePipeFromInvitation(invitation, &slot, sizeof(slot), nullptr, &pipe) !=
          ipc::core::kOk) {
    if (InviterIsGone(static_cast<int>(fd))) return 0;
    LOG(ERROR) << "the utility process cannot accept the browser's invitation";
    return 1;
  }
  ipc::core::Close(invitation);

  std::unique_ptr<base::MessageLoop> own_loop;
  if (!base::MessageLoop::Current()) own_loop = std::make_unique<base::MessageLoop>();
  // Every task of the thread runs between the observer calls (the script runtime's loop hears of
  // the work a task gave it).
  base::MessageLoop* loop = base::MessageLoop::Current();
  loop->SetCurrentTaskRunner(CreateObservedTaskRunner(loop->task_runner()));
  {
    base::RunLoop run_loop;
    base::RepeatingClosure quit = run_loop.QuitClosure();
    g_quit = &quit;
    auto channel = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kRenderer);
    g_channel = channel.get();
    channel->SetClosedCallback(base::BindOnce(
        [](base::RepeatingClosure quit, std::string reason) {
          if (!reason.empty()) LOG(ERROR) << "the browser's channel closed: " << reason;
          quit.Run();
        },
        quit));
    EngineClientBase* client = GetEngineClient();
    if (UtilityClient* utility = client ? client->utility : nullptr)
      utility->RegisterMainThreadServices(&channel->registry());
    if (!g_exit_code) run_loop.Run();
    // The services go with the channel, before the loop.
    g_channel = nullptr;
    channel.reset();
    g_quit = nullptr;
  }
  return g_exit_code.value_or(0);
}

}  // namespace engine
