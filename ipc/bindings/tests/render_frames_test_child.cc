// The far process of the page set-up interface test: accepts the invitation on the socket named
// on its command line and, as a caller of PageSetupInterface on slot 0, sends
//   1. SetUpPage with every optional of the page setup record engaged;
//   2. SetUpFrame with every optional of the frame setup record engaged;
//   3. SetUpFrame whose frame token is {0, 0} (refused by the parent's reader);
//   4. BindReceiverWithRecord with the receiving end of a fresh pipe, after writing a message
//      into its other end;
// then closes the pipe. Exit code 0 when everything was sent.
#include <cstdlib>
#include <memory>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"
#include "render_common/tests/frame_setup_samples.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

void CallPageSetup(IpcHandle pipe, base::Thread* thread, int* failures, base::WaitableEvent* done) {
  auto caller = Endpoint::Create(pipe, PageSetupInterfaceInfo(), thread->task_runner());
  caller->Start(nullptr);
  PageSetupProxy proxy(caller);
  proxy.SetUpPage(render_common::testing::FullPage());
  proxy.SetUpFrame(render_common::testing::FullFrame());
  auto zero = render_common::testing::FullFrame();
  zero->frame_token = {0, 0};
  proxy.SetUpFrame(std::move(zero));
  IpcHandle ours = 0, theirs = 0;
  if (core::CreateMessagePipe(nullptr, &ours, &theirs) != core::kOk) ++*failures;
  Message hello(0x1001, 0);
  if (!hello.WriteTo(ours)) ++*failures;
  proxy.BindReceiverWithRecord(InterfaceEndpoint(theirs), render_common::testing::FullFrame());
  core::Close(ours);
  caller->Close();
  done->Signal();
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(core::kEndpointSwitch).c_str());
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  core::PlatformHandleRecord socket{sizeof(core::PlatformHandleRecord), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(fd)};
  core::TransportEndpointRecord endpoint{sizeof(core::TransportEndpointRecord), 0, 1, 0, &socket};
  IpcHandle invitation = 0;
  if (core::AcceptInvitation(&endpoint, nullptr, &invitation) != core::kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != core::kOk) {
    return 4;
  }
  core::Close(invitation);
  base::Thread thread("child caller");
  thread.Start();
  int failures = 0;
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(CallPageSetup, pipe, &thread, &failures, &done));
  done.Wait();
  thread.Stop();
  return failures == 0 ? 0 : 10 + failures;
}
