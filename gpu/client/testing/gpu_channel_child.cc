// The GPU end of the GPU client's channel tests, in a process of its own: accepts the invitation
// on the socket named by the endpoint switch and serves GpuChannelInterface through the generated
// stub until the pipe closes. It records the queued requests it is delivered and answers
// QueryWithThreeValues(what) with:
//   0 requests delivered, 1 their dependencies, 2 write-position requests, 3 the last write
//   position, 4 upload regions registered, 5 destroys, 6 markers, 7 the last marker's
//   dependencies, 8 release-transfer-buffer requests, 9 flushes answered, 10 waits for a read
//   position, 11 transfer buffers registered, 12 command streams destroyed, 13 write-position
//   requests with an id that did not rise above the previous one's (ids of 0 are not counted),
//   14 a hash of the route and write position of every write-position request in the order they
//   were delivered (h = h * 31 + route * 65599 + position, in 32 bits).
// A command stream it creates publishes its state in the client's shared block: SetRingBuffer(id)
// counts a ring change with read position id; SignalFenceToken publishes the token's release
// count and answers with the signal id (release count 666: an id the client never asked for); a
// wait on the current ring reads to its end, one on another ring is answered as it stands.
// With --control=<fd> a flush first writes one byte to that socket and answers only once it has
// read one back, so the test can hold a flush open. CreateGpuMemoryBuffer answers a shared-memory
// buffer, or an empty handle for a usage shared memory cannot serve. The exit code is the number
// of requests delivered (modulo 256).
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <cstdlib>
#include <map>
#include <memory>
#include <variant>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "gpu/client/command_stream_client.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

// One command stream: its shared block and the client's callbacks.
class Stream : public CommandStreamInterface {
 public:
  Stream(SharedRegion block, int32_t* counts) : block_(std::move(block)), counts_(counts) {
    memory_ = block_.Map();
  }
  ~Stream() override { SharedRegion::Unmap(memory_); }
  void SetRingBuffer(int32_t id) override {
    ++state_.ring_change_count;
    state_.read_position = id;
    Publish();
  }
  void RegisterTransferBuffer(int32_t, SharedRegion) override { ++counts_[11]; }
  void SubmitHandleRecord(int32_t, PlatformFile) override {}
  void QueryWithReply(QueryWithReplyCallback callback) override { std::move(callback).Run(0); }
  void SignalFenceToken(FenceToken token, int32_t signal_id) override {
    state_.release_count = token.release_count;
    Publish();
    if (client) client->DeliverSignalReply(token.release_count == 666 ? signal_id + 1000 : signal_id, state_);
  }
  void SubmitValuePair(int32_t, int32_t) override {}
  CommandStreamState Wait(int32_t count, int32_t end) {
    ++counts_[10];
    if (count == state_.ring_change_count) {
      state_.read_position = end;
      Publish();
    }
    return state_;
  }

  std::unique_ptr<CommandStreamClientSinkProxy> client;
  std::shared_ptr<Endpoint> stream_endpoint;
  std::unique_ptr<CommandStreamInterfaceStub> stub;

 private:
  // Into the buffer the client is not reading, the other slot of it, then the latest words.
  void Publish() {
    ++state_.generation;
    if (memory_ == nullptr) return;
    auto word = [&](uint32_t at) { return reinterpret_cast<std::atomic<int32_t>*>(memory_ + at); };
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int32_t buffer = word(128)->load() != 0 ? 0 : 1;
    const int32_t slot = word(136 + 4 * buffer)->load() != 0 ? 0 : 1;
    uint8_t* at = memory_ + 64 * buffer + 32 * slot;
    gpu::client::WriteCommandStreamState(at, state_);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    word(136 + 4 * buffer)->store(slot);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    word(132)->store(buffer);
  }

  SharedRegion block_;
  uint8_t* memory_ = nullptr;
  int32_t* counts_;
  CommandStreamState state_;
};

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
  void CreateCommandStream(StreamInitParams, int32_t route_id, media::SharedMemoryRegionValue block,
                           PendingAssociated stream, PendingAssociated client,
                           CreateCommandStreamCallback callback) override {
    auto served = std::make_unique<Stream>(std::move(block), counts);
    served->stub = std::make_unique<CommandStreamInterfaceStub>(served.get());
    served->stream_endpoint = stream.Bind(CommandStreamInterfaceInfo(), served->stub.get());
    if (auto far = client.Bind(CommandStreamClientSinkInfo(), nullptr)) {
      served->client = std::make_unique<CommandStreamClientSinkProxy>(far);
    }
    streams_[route_id] = std::move(served);
    std::move(callback).Run(0, gpu::ipc::ShortCapabilityRecord{}, gpu::ipc::LongCapabilityRecord{});
  }
  void DestroyCommandStream(int32_t route_id, DestroyCommandStreamCallback callback) override {
    ++counts[12];
    streams_.erase(route_id);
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
          if (*position) {
            order_hash_ = order_hash_ * 31 + static_cast<uint32_t>(stream->route_id) * 65599 +
                          static_cast<uint32_t>((*position)->write_position);
            counts[14] = static_cast<int32_t>(order_hash_);
            counts[3] = (*position)->write_position;
            const int32_t id = (*position)->request_id;
            if (id != 0) {
              if (id <= last_position_id_) ++counts[13];
              last_position_id_ = id;
            }
          }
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
    std::move(callback).Run(what >= 0 && what < 15 ? counts[what] : -1);
  }
  void WaitForReadPosition(int32_t route_id, int32_t count, int32_t, int32_t end,
                           WaitForReadPositionCallback callback) override {
    auto it = streams_.find(route_id);
    std::move(callback).Run(it == streams_.end() ? CommandStreamState{} : it->second->Wait(count, end));
  }

  int32_t counts[15] = {};

 private:
  const int control_;
  int32_t last_position_id_ = 0;
  uint32_t order_hash_ = 0;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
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
