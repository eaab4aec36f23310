// The GPU side of the GPU channel tests, in a process of its own: accepts the invitation on the
// socket named on its command line and serves GpuChannelInterface on slot 0 until the pipe
// closes, answering from tables.
//
// With --served it serves through the generated stub:
//   GetChannelToken     {0x1111, 0x2222}
//   CreateCommandStream result 1, a short record {count_a = route id, text "stream <route id>",
//                       entries {{1, 2}}, keyed entries {3: {{4, 5}}}} and a long record
//                       {single = 77, wide_a = shared state size}; route id 9 answers result 3
//   CreateGpuMemoryBuffer a fresh shared-memory buffer (id 42) whose rows lie stride = row bytes
//                       + 64 apart, byte c of row r holding (7 r + c) & 0xff and the padding 0xee;
//                       a multi-plane format gets a packed buffer; usage 1 (scan-out) the same
//                       padded rows in a memfd passed as the handle's descriptor (id 43); another
//                       unsupported usage an empty handle
//   WaitForReadPosition {read position = end, marker = start, release count = route id,
//                       generation = ring change count}
//   QueryWithThreeValues the number of queued requests delivered so far, times 100, plus their
//                       dependencies
//   QueryByTextureName  whether the name's first byte is 0xab; the other replies true.
// With --raw it answers without the stub, from a table of replies by method id, each written by
// the generated reply writer and then patched: GetChannelToken without a token, CreateCommandStream
// with result 4, WaitForReadPosition without a state, QueryWithThreeValues with the flags of the
// last CreateCommandStream request times 256 plus those of the last CreateGpuMemoryBuffer
// request; the others as written.
// Exit code 0 when the pipe closed as expected.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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

class ServedChannel : public GpuChannelInterface {
 public:
  void ChannelNoticeA() override {}
  void ChannelNoticeB() override {}
  void GetChannelToken(GetChannelTokenCallback callback) override {
    std::move(callback).Run(Token128{0x1111, 0x2222});
  }
  void FlushChannel(FlushChannelCallback callback) override { std::move(callback).Run(); }
  void CreateCommandStream(StreamInitParams, int32_t route_id,
                           media::SharedMemoryRegionValue shared_state, PendingAssociated,
                           PendingAssociated, CreateCommandStreamCallback callback) override {
    gpu::ipc::ShortCapabilityRecord short_caps;
    short_caps.count_a = route_id;
    short_caps.text = "stream " + std::to_string(route_id);
    short_caps.entries = {{1, 2}};
    short_caps.entries_by_key = {{3, {{4, 5}}}};
    gpu::ipc::LongCapabilityRecord long_caps;
    long_caps.single = 77;
    long_caps.wide_a = static_cast<int64_t>(shared_state.size());
    std::move(callback).Run(route_id == 9 ? 3 : 1, short_caps, long_caps);
  }
  void DestroyCommandStream(int32_t, DestroyCommandStreamCallback callback) override {
    std::move(callback).Run();
  }
  void SubmitRecordWithValue(SubmittedRecord, uint64_t) override {}
  void DeliverQueuedRequests(gpu::ipc::QueuedRequestList requests) override {
    for (const auto& request : requests) {
      ++delivered;
      if (request) dependencies += static_cast<int32_t>(request->dependencies.size());
    }
  }
  void CreateGpuMemoryBuffer(Size size, gpu::ipc::ImageFormat format, int32_t usage,
                             CreateGpuMemoryBufferCallback callback) override {
    const uint32_t* code = std::get_if<uint32_t>(&format);
    gpu::ipc::PixelBufferFormat pixels;
    if (code != nullptr && gpu::ipc::ReadFormatCode(static_cast<int32_t>(*code), &pixels) &&
        usage == gpu::ipc::kUsageScanout &&
        gpu::ipc::FormatPlaneCount(static_cast<uint32_t>(pixels)) == 1) {
      std::move(callback).Run(PaddedFileBuffer(size, pixels));
      return;
    }
    if (code == nullptr || !gpu::ipc::ReadFormatCode(static_cast<int32_t>(*code), &pixels) ||
        !gpu::ipc::IsSharedMemoryUsageSupported(usage)) {
      std::move(callback).Run(media::BufferHandleRecord{});
      return;
    }
    const gpu::ipc::BufferSize buffer_size{size.width, size.height};
    const auto plane_count = gpu::ipc::FormatPlaneCount(static_cast<uint32_t>(pixels));
    if (plane_count != 1) {
      std::move(callback).Run(gpu::ipc::AllocateSharedMemoryHandle(42, buffer_size, pixels, usage));
      return;
    }
    const uint64_t row = gpu::ipc::FormatRowBytes(size.width, static_cast<uint32_t>(pixels), 0);
    const uint64_t stride = row + 64;
    media::BufferHandleRecord handle;
    handle.kind = media::kBufferKindSharedMemory;
    handle.id = 42;
    handle.stride = static_cast<int32_t>(stride);
    handle.region = SharedRegion::Create(stride * static_cast<uint64_t>(size.height));
    if (uint8_t* bytes = handle.region.Map()) {
      for (int32_t r = 0; r < size.height; ++r) {
        uint8_t* line = bytes + stride * static_cast<uint64_t>(r);
        for (uint64_t c = 0; c < stride; ++c) {
          line[c] = c < row ? static_cast<uint8_t>((7 * r + c) & 0xff) : 0xee;
        }
      }
      SharedRegion::Unmap(bytes);
    }
    std::move(callback).Run(std::move(handle));
  }
  static media::BufferHandleRecord PaddedFileBuffer(Size size, gpu::ipc::PixelBufferFormat pixels) {
    const uint64_t row = gpu::ipc::FormatRowBytes(size.width, static_cast<uint32_t>(pixels), 0);
    const uint64_t stride = row + 64;
    const uint64_t bytes = stride * static_cast<uint64_t>(size.height);
    media::BufferHandleRecord handle;
    const int fd = memfd_create("gpu-buffer", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return handle;
    handle.kind = media::kBufferKindPlatformHandle;
    handle.id = 43;
    handle.stride = static_cast<int32_t>(stride);
    handle.platform_handle = PlatformFile(fd);
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return handle;
    auto* pixels_out = static_cast<uint8_t*>(mapped);
    for (int32_t r = 0; r < size.height; ++r) {
      uint8_t* line = pixels_out + stride * static_cast<uint64_t>(r);
      for (uint64_t c = 0; c < stride; ++c) {
        line[c] = c < row ? static_cast<uint8_t>((7 * r + c) & 0xff) : 0xee;
      }
    }
    ::munmap(mapped, bytes);
    return handle;
  }
  void QueryByTextureName(gpu::ipc::SharedTextureName name,
                          QueryByTextureNameCallback callback) override {
    std::move(callback).Run(name[0] == 0xab);
  }
  void SubmitIdWithReceiver(int32_t, PendingAssociated,
                            SubmitIdWithReceiverCallback callback) override {
    std::move(callback).Run(true);
  }
  void AttachRemoteToTextureName(InterfaceEndpoint, gpu::ipc::SharedTextureName,
                                 AttachRemoteToTextureNameCallback callback) override {
    std::move(callback).Run(true);
  }
  void QueryWithThreeValues(int32_t, int32_t, int32_t,
                            QueryWithThreeValuesCallback callback) override {
    std::move(callback).Run(delivered * 100 + dependencies);
  }
  void WaitForReadPosition(int32_t route_id, int32_t ring_change_count, int32_t start, int32_t end,
                           WaitForReadPositionCallback callback) override {
    CommandStreamState state;
    state.read_position = end;
    state.marker = start;
    state.release_count = static_cast<uint64_t>(route_id);
    state.generation = static_cast<uint32_t>(ring_change_count);
    std::move(callback).Run(state);
  }

  int32_t delivered = 0;
  int32_t dependencies = 0;
};

int Serve(IpcHandle pipe) {
  base::Thread thread("gpu side");
  thread.Start();
  ServedChannel channel;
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
  return 0;
}

void Patch64(Message& m, uint32_t at, uint64_t value) { std::memcpy(m.data() + at, &value, 8); }

// The raw side: one reply per request, from the table below.
int ServeRaw(IpcHandle pipe) {
  uint32_t last_buffer_flags = 0;
  uint32_t last_stream_flags = 0;
  for (;;) {
    Message request;
    const uint32_t result = Message::ReadFrom(pipe, &request, nullptr);
    if (result == core::kShouldWait) {
      std::this_thread::yield();
      continue;
    }
    if (result != core::kOk) return 0;  // the parent closed the pipe
    if (!request.has_header() || request.interface_id() != 0) continue;  // control messages
    if (!request.expects_response()) continue;
    const uint32_t id = request.method_id();
    Message reply(id, kMessageIsResponse | (request.is_sync() ? kMessageIsSync : 0));
    constexpr uint32_t kTop = kMessageHeaderSize;
    switch (id) {
      case kGpuChannelInterface_GetChannelTokenId: {
        Token128 token{5, 6};
        SerializeGpuChannelInterface_GetChannelToken_ResponseParams(&reply, token);
        Patch64(reply, kTop + 8, 0);
        break;
      }
      case kGpuChannelInterface_CreateCommandStreamId: {
        last_stream_flags = request.flags();
        SerializeGpuChannelInterface_CreateCommandStream_ResponseParams(
            &reply, 1, gpu::ipc::ShortCapabilityRecord{}, gpu::ipc::LongCapabilityRecord{});
        const uint32_t four = 4;
        std::memcpy(reply.data() + kTop + 8, &four, 4);
        break;
      }
      case kGpuChannelInterface_WaitForReadPositionId: {
        CommandStreamState state;
        state.marker = 12;
        SerializeGpuChannelInterface_WaitForReadPosition_ResponseParams(&reply, state);
        Patch64(reply, kTop + 8, 0);
        break;
      }
      case kGpuChannelInterface_CreateGpuMemoryBufferId: {
        last_buffer_flags = request.flags();
        media::BufferHandleRecord empty;
        SerializeGpuChannelInterface_CreateGpuMemoryBuffer_ResponseParams(&reply, empty);
        break;
      }
      case kGpuChannelInterface_QueryWithThreeValuesId:
        SerializeGpuChannelInterface_QueryWithThreeValues_ResponseParams(
            &reply, static_cast<int32_t>(last_stream_flags * 256 + last_buffer_flags));
        break;
      case kGpuChannelInterface_FlushChannelId:
        SerializeGpuChannelInterface_FlushChannel_ResponseParams(&reply);
        break;
      default:
        continue;  // not in the table: never answered
    }
    reply.set_request_id(request.request_id());
    reply.set_trace_id(request.trace_id());
    if (!reply.WriteTo(pipe)) return 0;
  }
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
  if (command_line.HasSwitch("raw")) return ServeRaw(pipe);
  return Serve(pipe);
}
