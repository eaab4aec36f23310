// The GPU side of the connector test: serves GpuServiceConnector on the one invitation pipe and
// answers each channel request with a fresh message pipe end, records of its own (one feature
// status out of range: 6) and the flags 0, 2 and 5. Exits when the parent closes the pipe.
#include <unistd.h>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

class ChildConnector : public GpuServiceConnector {
 public:
  void PassReceiverFirst(UnboundReceiver) override {}
  void PassReceiverSecond(UnboundReceiver) override {}
  void PassReceiverThird(UnboundReceiver) override {}
  void SetUpGpuChannel(SetUpGpuChannelCallback callback) override {
    IpcHandle near = 0, far = 0;
    core::CreateMessagePipe(nullptr, &near, &far);
    core::Close(far);
    gpu::GpuInfoRecord info;
    info.gl_renderer = "child renderer";
    info.primary_device.vendor_id = 0x10de;
    info.other_devices.resize(2);
    info.other_devices[1].vendor_id = 0x8086;
    gpu::GpuFeatureInfoRecord features;
    features.status[0] = static_cast<gpu::GpuFeatureStatus>(6);
    features.status[1] = gpu::kGpuFeatureStatusBlocklisted;
    features.enabled_workaround_ids = {3, 7};
    features.disabled_extensions = "ext_a ext_b";
    std::move(callback).Run(77, near, std::move(info), std::move(features),
                            ConnectorCapabilityFlags{true, false, true, false, false, true});
  }
};

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  using namespace ipc::bindings;
  base::CommandLine::Init(argc, argv);
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  IpcHandle pipe = 0;
  if (const int failed = testing::AcceptInvitationPipes(1, &pipe)) return failed;
  base::Thread thread("child connector");
  if (!thread.Start()) return 5;
  ChildConnector connector;
  GpuServiceConnectorStub stub(&connector);
  std::shared_ptr<Endpoint> endpoint;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoint = Endpoint::Create(pipe, GpuServiceConnectorInfo(), thread.task_runner());
    endpoint->set_close_handler([] { ::_exit(0); });
    endpoint->Start(&stub);
  }));
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
