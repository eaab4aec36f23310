// The pixel buffer updater's receiving side against a producer in another process: the binding
// tests' child sends a region one byte short of its pixels, then a real memfd region and damaged
// rects, and waits for each answer. The updater maps the region the child wrote, delivers the
// damaged pixels, refuses the short region and clips a rect beyond the surface to nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"
#include "runtime/browser/offscreen/pixel_buffer_updater_stub.h"
#include "runtime/browser/offscreen/tests/offscreen_test_support.h"

namespace runtime {
namespace {

using ipc::core::IpcHandle;

void EnsureBroker() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)done;
}

// The child with `mode` on its command line, and the pipe on slot 0 of its invitation.
IpcHandle LaunchProducer(const char* mode, base::Process* child) {
  int sockets[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  *child = base::LaunchProcess(
      {IPC_BINDINGS_TEST_CHILD_PATH, std::string("--") + ipc::core::kEndpointSwitch + "=3", mode}, options);
  ::close(sockets[1]);
  IpcHandle invitation = 0;
  EXPECT_EQ(ipc::core::CreateInvitation(nullptr, &invitation), ipc::core::kOk);
  const uint32_t slot = 0;
  IpcHandle pipe = 0;
  EXPECT_EQ(ipc::core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), ipc::core::kOk);
  ipc::core::PlatformHandleRecord handle{sizeof(handle), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(sockets[0])};
  ipc::core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  EXPECT_EQ(ipc::core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), ipc::core::kOk);
  return pipe;
}

uint32_t PixelAt(const graphics::Bitmap& frame, int32_t x, int32_t y) {
  const auto* row = static_cast<const uint8_t*>(frame.pixels()) + y * frame.row_bytes();
  return reinterpret_cast<const uint32_t*>(row)[x];
}

TEST(PixelBufferCrossProcessTest, TheChildsRegionMapsHereAndOnlyDamageInsideTheSurfaceIsDelivered) {
  EnsureBroker();
  std::vector<uint32_t> bad;
  ipc::bindings::SetBadMessageObserver(
      [&bad](const ipc::bindings::BadMessageReport& report) { bad.push_back(report.ordinal); });
  base::Process child;
  const IpcHandle pipe = LaunchProducer("--pixel-producer", &child);
  ASSERT_TRUE(child.IsValid());

  base::Thread thread("pixel buffer consumer");
  ASSERT_TRUE(thread.Start());
  testing::FrameRecorder recorder;
  recorder.keep = true;
  OffscreenSharedBufferUpdater updater(recorder.Callback());
  updater.SetActive(true);
  PixelBufferUpdaterStub stub(&updater);
  std::shared_ptr<ipc::bindings::Endpoint> endpoint;
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                      [](IpcHandle pipe, base::Thread* thread,
                                                                         PixelBufferUpdaterStub* stub,
                                                                         std::shared_ptr<ipc::bindings::Endpoint>* out,
                                                                         base::WaitableEvent* closed) {
                                                                        *out = ipc::bindings::Endpoint::Create(
                                                                            pipe,
                                                                            ipc::bindings::PixelBufferUpdaterInterfaceInfo(),
                                                                            thread->task_runner());
                                                                        (*out)->set_close_handler(
                                                                            [closed] { closed->Signal(); });
                                                                        (*out)->Start(stub);
                                                                      },
                                                                      pipe, &thread, &stub, &endpoint, &closed));
  // The child closes its end once every rect was answered.
  closed.Wait();
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0) << "a damaged rect went unanswered";
  thread.Stop();
  endpoint.reset();
  ipc::bindings::SetBadMessageObserver(nullptr);

  EXPECT_TRUE(bad.empty());
  // The rect after the short region found no canvas; the one at 0x7fffff00 lies outside the
  // surface: only the rect drawn over the good region is delivered, with the child's pixels.
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0].damage, (engine::ContentsRect{1, 1, 2, 1}));
  EXPECT_EQ(recorder.frames[0].width, 4);
  EXPECT_EQ(recorder.frames[0].height, 3);
  ASSERT_EQ(recorder.kept.size(), 1u);
  EXPECT_EQ(PixelAt(recorder.kept[0], 1, 1), 0xFF000101u);
  EXPECT_EQ(PixelAt(recorder.kept[0], 2, 1), 0xFF000102u);
  EXPECT_EQ(PixelAt(recorder.kept[0], 3, 2), 0xFF000203u);
}

}  // namespace
}  // namespace runtime
