// The GPU end of the GPU client's channel tests, in a process of its own: accepts the invitation
// on the socket named by the endpoint switch and serves GpuChannelInterface through the generated
// stub until the pipe closes. It records the queued requests it is delivered and answers
// QueryWithThreeValues(what) with:
//   0 requests delivered, 1 their dependencies, 2 write-position requests, 3 the last write
//   position, 4 upload regions registered, 5 destroys, 6 markers, 7 the last marker's
//   dependencies, 8 release-transfer-buffer requests, 9 flushes answered.
// With --control=<fd> a flush first writes one byte to that socket and answers only once it has
// read one back, so the test can hold a flush open. CreateGpuMemoryBuffer answers a shared-memory
// buffer, or an empty handle for a usage shared memory cannot serve. The exit code is the number
// of requests delivered (modulo 256).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <variant>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

class RecordingChannel : public GpuChannelInterface {
 public:
  explicit RecordingChannel(int control) : control_(control) {}
  void ChannelNoticeA() override {}
  void ChannelNoticeB() override {}
  void GetChannelToken(GetChannelTokenCallback callback) override {
    std::move(callback).Run(Token128{1, 2});
  }
  void FlushChannel(FlushChannelCallback callback) override {
    if (control_ >= 0) {
      char byte = 'f';
      if (::write(control_, &byte, 1) != 1 || ::read(control_, &byte, 1) != 1) std::exit(90);
    }
    ++counts[9];
    std::move(callback).Run();
  }
  void CreateCommandStream(StreamInitParams, int32_t, media::SharedMemoryRegionValue,
                           PendingAssociated, PendingAssociated,
                           CreateCommandStreamCallback callback) override {
    std::move(callback).Run(0, gpu::ipc::ShortCapabilityRecord{}, gpu::ipc::LongCapabilityRecord{});
  }
  void DestroyCommandStream(int32_t, DestroyCommandStreamCallback callback) override {
    std::move(callback).Run();
  }
  void SubmitRecordWithValue(SubmittedRecord, uint64_t) override {}
  void DeliverQueuedRequests(gpu::ipc::QueuedRequestList requests) override {
    for (const auto& request : requests) {
      ++counts[0];
      if (!request) continue;
      counts[1] += static_cast<int32_t>(request->dependencies.size());
      if (const auto* stream = std::get_if<gpu::ipc::CommandStreamRequest>(&request->params)) {
        if (!stream->kind) continue;
        if (const auto* position =
                std::get_if<std::optional<gpu::ipc::WritePositionRequest>>(&*stream->kind)) {
          ++counts[2];
          if (*position) counts[3] = (*position)->write_position;
        } else if (stream->kind->index() == 1) {
          ++counts[8];
        }
        continue;
      }
      const auto& image = std::get<gpu::ipc::GpuImageRequestKind>(request->params);
      if (image.index() == gpu::ipc::kGpuImageRegion) ++counts[4];
      if (image.index() == gpu::ipc::kGpuImageDestroy) ++counts[5];
      if (image.index() == gpu::ipc::kGpuImageFlag) {
        ++counts[6];
        counts[7] = static_cast<int32_t>(request->dependencies.size());
      }
    }
  }
  void CreateGpuMemoryBuffer(Size size, gpu::ipc::ImageFormat format, int32_t usage,
                             CreateGpuMemoryBufferCallback callback) override {
    const uint32_t* code = std::get_if<uint32_t>(&format);
    gpu::ipc::PixelBufferFormat pixels;
    if (code == nullptr || !gpu::ipc::ReadFormatCode(static_cast<int32_t>(*code), &pixels) ||
        !gpu::ipc::IsSharedMemoryUsageSupported(usage)) {
      std::move(callback).Run(media::BufferHandleRecord{});
      return;
    }
    std::move(callback).Run(
        gpu::ipc::AllocateSharedMemoryHandle(7, {size.width, size.height}, pixels, usage));
  }
  void QueryByTextureName(gpu::ipc::SharedTextureName, QueryByTextureNameCallback callback) override {
    std::move(callback).Run(false);
  }
  void SubmitIdWithReceiver(int32_t, PendingAssociated, SubmitIdWithReceiverCallback callback) override {
    std::move(callback).Run(false);
  }
  void AttachRemoteToTextureName(InterfaceEndpoint, gpu::ipc::SharedTextureName,
                                 AttachRemoteToTextureNameCallback callback) override {
    std::move(callback).Run(false);
  }
  void QueryWithThreeValues(int32_t what, int32_t, int32_t,
                            QueryWithThreeValuesCallback callback) override {
    std::move(callback).Run(what >= 0 && what < 10 ? counts[what] : -1);
  }
  void WaitForReadPosition(int32_t, int32_t, int32_t, int32_t,
                           WaitForReadPositionCallback callback) override {
    std::move(callback).Run(CommandStreamState{});
  }

  int32_t counts[10] = {};

 private:
  const int control_;
};

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(core::kEndpointSwitch).c_str());
  const int control = command_line.HasSwitch("control")
                          ? std::atoi(command_line.GetSwitchValue("control").c_str())
                          : -1;
  if (!core::InitializeIpcCore()) return 252;
  core::IpcSupport support;
  core::PlatformHandleRecord socket{sizeof(core::PlatformHandleRecord), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(fd)};
  core::TransportEndpointRecord endpoint_record{sizeof(core::TransportEndpointRecord), 0, 1, 0,
                                                &socket};
  IpcHandle invitation = 0;
  if (core::AcceptInvitation(&endpoint_record, nullptr, &invitation) != core::kOk) return 253;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != core::kOk) {
    return 254;
  }
  core::Close(invitation);

  base::Thread thread("gpu end");
  thread.Start();
  RecordingChannel channel(control);
  GpuChannelInterfaceStub stub(&channel);
  base::WaitableEvent closed;
  std::shared_ptr<Endpoint> endpoint;
  thread.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](IpcHandle pipe, base::Thread* thread, GpuChannelInterfaceStub* stub,
             std::shared_ptr<Endpoint>* endpoint, base::WaitableEvent* closed) {
            *endpoint = Endpoint::Create(pipe, GpuChannelInterfaceInfo(), thread->task_runner());
            (*endpoint)->set_close_handler([closed] { closed->Signal(); });
            (*endpoint)->Start(stub);
          },
          pipe, &thread, &stub, &endpoint, &closed));
  closed.Wait();
  thread.Stop();
  endpoint.reset();
  return channel.counts[0] & 0xff;
}
