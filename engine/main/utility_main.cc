#include "engine/main/utility_main.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "engine/common/frame_channel.h"
#include "engine/main/child_invitation.h"
#include "engine/main/tracing_controller.h"
#include "engine/main/engine_client.h"
#include "engine/main/engine_main.h"
#include "engine/main/task_observers.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

FrameChannel* g_channel = nullptr;
base::RepeatingClosure* g_quit = nullptr;
std::optional<int> g_exit_code;

}  // namespace

FrameChannel* GetUtilityProcessChannel() { return g_channel; }

void QuitUtilityProcess(int exit_code) {
  if (!g_exit_code) g_exit_code = exit_code;
  if (g_quit) g_quit->Run();
}

int UtilityProcessMain(const ProcessMainParams& params) {
  // Started without a browser to serve (by hand, say): nothing to run.
  if (!params.command_line.HasSwitch(ipc::core::kEndpointSwitch)) return 0;
  std::optional<ipc::core::IpcSupport> support;
  ipc::core::IpcHandle pipe = 0;
  const int refused = AcceptBrowserInvitation(params.command_line, "utility process", &support, &pipe);
  if (refused >= 0) return refused;

  std::unique_ptr<base::MessageLoop> own_loop;
  if (!base::MessageLoop::Current()) own_loop = std::make_unique<base::MessageLoop>();
  // Every task of the thread runs between the observer calls (the script runtime's loop hears of
  // the work a task gave it).
  base::MessageLoop* loop = base::MessageLoop::Current();
  loop->SetCurrentTaskRunner(CreateObservedTaskRunner(loop->task_runner()));
  ConnectTraceProducerToBrowser(params.command_line);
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
