// The decoder side of the remote video decoder tests, in a process of its own: accepts the
// invitation on the socket named on its command line and serves RemoteVideoDecoder on slot 0 with
// the FFmpeg video decoder until the pipe closes.
//
// AttachChannels gives it the frame sink (the remote) and the descriptor the encoded bytes come
// through; each DecodeBuffer's bytes (its count of them) are read from that descriptor, the first
// flag marks a key frame and the second the end of the stream. Decoded frames go to the sink in
// shared memory as they come; the reply of a decode follows its frames.
// Exit code 0 when the pipe closed.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"
#include "media/ffmpeg/ffmpeg_video_decoder.h"
#include "media/ipc/media_report_records.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

// On the wire a null pointer means success, so callers test the pointer and not a code. Any other
// status is copied into a record that owns its message string.
media::OptionalMediaStatus ToWireStatus(const media::MediaStatus& status) {
  if (status.is_ok()) return nullptr;
  return std::make_unique<media::MediaStatusData>("decoder", status.code(),
                                                  std::string(status.message()), 0);
}

// Reads exactly `size` bytes; false when the descriptor ends first.
bool ReadExactly(int fd, std::vector<uint8_t>* out, size_t size) {
  // A stream socket may hand over fewer bytes than asked for, so the loop continues behind what
  // has arrived: after 300 of 1000 bytes the next read asks for 700 at position 300. A result of 0
  // is the end of the stream and a negative one an error; both give false, with the vector already
  // at full size. A size of 0 succeeds without a read. The call blocks its thread until the bytes
  // are there.
  out->resize(size);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, out->data() + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Calls arrive on the thread whose task runner the endpoint was made with, so the members have no
// lock. The order needed is AttachChannels, which supplies the bytes and the sink, then
// ConfigureDecoder, then the buffers.
class DecoderService : public RemoteVideoDecoder {
 public:
  explicit DecoderService(base::Thread* thread) : thread_(thread) {}
  ~DecoderService() override {
    // The endpoint is null if AttachChannels was never called.
    if (sink_endpoint_) sink_endpoint_->Close();
  }

  void QueryDecoderSupport(QueryDecoderSupportCallback callback) override {
    // The answer is fixed and given before the method returns; it does not use decoder_, so it can
    // be asked for before ConfigureDecoder.
    std::move(callback).Run({{0, 3, 16, 16, 4096, 2304, true, false}},
                            static_cast<int32_t>(media::DecoderType::kFFmpegVideo));
  }
  void AttachChannels(UnboundAssociatedRemote, InterfaceEndpoint client, UnboundReceiver, PlatformFile handle,
                      std::unique_ptr<media::TokenWithId>, media::VideoColorSpace) override {
    // The service takes over the descriptor, and release() hands the pipe to the new endpoint.
    // Start gets no stub because this side only calls out to the sink and serves nothing on that
    // pipe.
    data_ = std::move(handle);
    sink_endpoint_ = Endpoint::Create(client.release(), VideoFrameSinkInfo(), thread_->task_runner());
    sink_endpoint_->Start(nullptr);
    sink_ = std::make_unique<VideoFrameSinkProxy>(sink_endpoint_);
  }
  void ConfigureDecoder(media::VideoStreamConfig config, bool low_delay, std::optional<Token128>,
                        ConfigureDecoderCallback callback) override {
    // Each call builds a new decoder and drops the previous one. The number of decode requests is
    // fetched while the callback is being bound, before Initialize runs, and travels in the reply
    // next to the status.
    decoder_ = std::make_unique<media::FfmpegBasedVideoDecoder>(nullptr);
    decoder_->Initialize(
        config, low_delay, nullptr,
        base::BindOnce(
            [](ConfigureDecoderCallback callback, int32_t requests, media::MediaStatus status) {
              std::move(callback).Run(ToWireStatus(status), false, requests,
                                      static_cast<int32_t>(media::DecoderType::kFFmpegVideo));
            },
            std::move(callback), decoder_->GetMaxDecodeRequests()),
        base::BindRepeating([](DecoderService* self, media::VideoFrameRef frame) { self->Deliver(std::move(frame)); },
                            this),
        {});
  }
  void DecodeBuffer(std::unique_ptr<media::MediaBufferRecord> record, DecodeBufferCallback callback) override {
    media::EncodedBufferRef buffer;
    // An end-of-stream record carries no bytes, so the descriptor is left untouched.
    if (record->second_flag) {
      buffer = media::EncodedMediaBuffer::CreateEndOfStream();
    } else {
      std::vector<uint8_t> bytes;
      // The negative check has to come before the cast: -1 as a 64-bit size would ask for
      // 18446744073709551615 bytes. The tests run left to right, so nothing is read when there is
      // no decoder or the count is negative.
      if (!decoder_ || record->count < 0 || !ReadExactly(data_.get(), &bytes, static_cast<size_t>(record->count))) {
        std::move(callback).Run(std::make_unique<media::MediaStatusData>("decoder", 1, "no bytes", 0));
        return;
      }
      // The buffer gets its own copy, as the local vector is gone when this block ends while the
      // decoder may keep the buffer.
      buffer = media::EncodedMediaBuffer::CopyFrom(bytes.data(), bytes.size());
      buffer->set_timestamp(media::MediaTime::Microseconds(record->timestamp));
      buffer->set_is_key_frame(record->first_flag);
    }
    decoder_->Decode(std::move(buffer),
                     base::BindOnce([](DecodeBufferCallback callback, media::MediaStatus status) {
                       std::move(callback).Run(ToWireStatus(status));
                     }, std::move(callback)));
  }
  void Acknowledge(AcknowledgeCallback callback) override { std::move(callback).Run(); }
  void SendAuxiliaryRecord(AuxiliaryRecord) override {}

 private:
  void Deliver(media::VideoFrameRef frame) {
    // Without AttachChannels there is nowhere to send a frame, and it is dropped.
    if (!sink_) return;
    std::optional<Token128> token;
    sink_->DeliverFrame(frame, true, token);
  }

  // Borrowed from Serve, which stops the thread after the service is gone.
  base::Thread* thread_;
  PlatformFile data_;
  std::shared_ptr<Endpoint> sink_endpoint_;
  std::unique_ptr<VideoFrameSinkProxy> sink_;
  // Declared last and so destroyed first: its output callback holds a raw pointer to the service
  // and ends in sink_, which must still exist at that point.
  std::unique_ptr<media::FfmpegBasedVideoDecoder> decoder_;
};

// The main thread only waits here; the service, stub and endpoint are created on the decoder
// thread, to whose task runner the endpoint is bound. The posted task writes to locals of this
// function through pointers, which works because Serve does not return before both events are
// signalled. The close handler is set before Start, so a pipe that closes at once is still
// noticed.
int Serve(IpcHandle pipe) {
  base::Thread thread("decoder");
  thread.Start();
  base::WaitableEvent closed;
  std::unique_ptr<DecoderService> service;
  std::unique_ptr<RemoteVideoDecoderStub> stub;
  std::shared_ptr<Endpoint> endpoint;
  thread.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](IpcHandle pipe, base::Thread* thread, std::unique_ptr<DecoderService>* service,
             std::unique_ptr<RemoteVideoDecoderStub>* stub, std::shared_ptr<Endpoint>* endpoint,
             base::WaitableEvent* closed) {
            *service = std::make_unique<DecoderService>(thread);
            *stub = std::make_unique<RemoteVideoDecoderStub>(service->get());
            *endpoint = Endpoint::Create(pipe, RemoteVideoDecoderInfo(), thread->task_runner());
            (*endpoint)->set_close_handler([closed] { closed->Signal(); });
            (*endpoint)->Start(stub->get());
          },
          pipe, &thread, &service, &stub, &endpoint, &closed));
  closed.Wait();
  base::WaitableEvent done;
  // Taken down on the thread that uses them, and in this order: the endpoint dispatches to the
  // stub, which holds a raw pointer to the service, so the endpoint goes first.
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(
                                     [](std::unique_ptr<DecoderService>* service, std::shared_ptr<Endpoint>* endpoint,
                                        base::WaitableEvent* done) {
                                       endpoint->reset();
                                       service->reset();
                                       done->Signal();
                                     },
                                     &service, &endpoint, &done));
  done.Wait();
  thread.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  // The switch holds the number of an inherited descriptor as decimal text.
  const int fd = std::atoi(command_line.GetSwitchValue(ipc::core::kEndpointSwitch).c_str());
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  // Both records begin with their own size. The endpoint record only points at the socket record,
  // so that one has to live until AcceptInvitation returns.
  ipc::core::PlatformHandleRecord socket{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::TransportEndpointRecord endpoint{sizeof(ipc::core::TransportEndpointRecord), 0, 1, 0, &socket};
  IpcHandle invitation = 0;
  // Each failing start-up step has an exit code of its own (2, 3 and 4), which tells the parent
  // how far the child got.
  if (ipc::core::AcceptInvitation(&endpoint, nullptr, &invitation) != ipc::core::kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  // The pipe's name is the four bytes of slot, so the parent must have attached it under the same
  // 32-bit 0.
  if (ipc::core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != ipc::core::kOk) {
    return 4;
  }
  // The extracted pipe is a separate handle and stays open after the invitation is closed.
  ipc::core::Close(invitation);
  return Serve(pipe);
}
