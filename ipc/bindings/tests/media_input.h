// One arbitrary input for the media block's readers and stubs: the first byte picks the target
// (low four bits, modulo the count) and, for the stubs, whether the message goes through an
// endpoint's validation first (bit 7); the rest is the payload. Shared by the fuzzer and the
// corpus test.
//
// Targets: 0 frame metadata, 1 command-stream creation parameters, 2 command-stream state (each a
// top struct validated, then read when valid; with bit 7 read without validation), 3 the client
// sink's stub, 4 the command-stream interface's stub, then pickles over the payload: 5 audio
// stream parameters, 6 the point list, 7 the short capability record, 8 the long one, 9 the
// enumeration readers one after the other; 10 the colour space (validated unless bit 7); 11 a video
// frame, validated, then its metadata and colour space read by their readers; 12 the GPU
// channel's stub, 13 the audio stream factory's stub (both picking the method by the next byte);
// 14 a GPU image request box and 15 a labelled float record list (validated unless bit 7, then
// read).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_

#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/ipc/stub_feed.h"
#include "gpu/ipc/capability_records.h"
#include "gpu/ipc/command_stream_records.h"
#include "gpu/ipc/gpu_requests.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/validation_context.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/frame_metadata.h"
#include "media/ipc/pickled_media_params.h"
#include "media/ipc/value_records.h"

namespace ipc::bindings::testing {

class NullClientSink : public CommandStreamClientSink {
 public:
  void DeliverText(std::string) override {}
  void DeliverMode(int32_t) override {}
  void DeliverLossCodes(int32_t, int32_t) override {}
  void DeliverBytes(std::vector<uint8_t>) override {}
  void DeliverSignalReply(int32_t, CommandStreamState) override {}
};

class NullCommandStream : public CommandStreamInterface {
 public:
  void SetRingBuffer(int32_t) override {}
  void RegisterTransferBuffer(int32_t, SharedRegion) override {}
  void SubmitHandleRecord(int32_t, PlatformFile) override {}
  void QueryWithReply(QueryWithReplyCallback callback) override { std::move(callback).Run(0); }
  void SignalFenceToken(FenceToken, int32_t) override {}
  void SubmitValuePair(int32_t, int32_t) override {}
};

// The GPU side of the channel: every call dropped, replies never sent.
class NullGpuChannel : public GpuChannelInterface {
 public:
  void ChannelNoticeA() override {}
  void ChannelNoticeB() override {}
  void GetChannelToken(GetChannelTokenCallback) override {}
  void FlushChannel(FlushChannelCallback) override {}
  void CreateCommandStream(StreamInitParams, int32_t, media::SharedMemoryRegionValue,
                           PendingAssociated, PendingAssociated,
                           CreateCommandStreamCallback) override {}
  void DestroyCommandStream(int32_t, DestroyCommandStreamCallback) override {}
  void SubmitRecordWithValue(SubmittedRecord, uint64_t) override {}
  void DeliverQueuedRequests(gpu::ipc::QueuedRequestList) override {}
  void CreateGpuMemoryBuffer(Size, gpu::ipc::ImageFormat, int32_t,
                             CreateGpuMemoryBufferCallback) override {}
  void QueryByTextureName(gpu::ipc::SharedTextureName, QueryByTextureNameCallback) override {}
  void SubmitIdWithReceiver(int32_t, PendingAssociated, SubmitIdWithReceiverCallback) override {}
  void AttachRemoteToTextureName(InterfaceEndpoint, gpu::ipc::SharedTextureName,
                                 AttachRemoteToTextureNameCallback) override {}
  void QueryWithThreeValues(int32_t, int32_t, int32_t, QueryWithThreeValuesCallback) override {}
  void WaitForReadPosition(int32_t, int32_t, int32_t, int32_t,
                           WaitForReadPositionCallback) override {}
};

class NullAudioStreamFactory : public AudioStreamFactory {
 public:
  void CreateStreamWithMemory(InterfaceEndpoint, InterfaceEndpoint, InterfaceEndpoint,
                              InterfaceEndpoint, uint32_t, std::string,
                              media::AudioStreamParameters, bool, media::SharedMemoryRegionValue,
                              std::optional<SubmittedRecord>,
                              CreateStreamWithMemoryCallback) override {}
  void SetTokenText(Token128, std::string) override {}
  void CreateStream(InterfaceEndpoint, PendingAssociated, InterfaceEndpoint, std::string,
                    media::AudioStreamParameters, Token128, CreateStreamCallback) override {}
  void BindAssociatedObserver(PendingAssociated, Token128) override {}
  void CreateStreamWithValue(InterfaceEndpoint, InterfaceEndpoint, InterfaceEndpoint, uint32_t,
                             media::AudioStreamParameters, Token128,
                             CreateStreamWithValueCallback) override {}
};

// A GPU image request box {24, 0; +8 the request union} and its request.
inline bool ReadGpuImageRequestBox(const PayloadReader& r, uint64_t at,
                                   gpu::ipc::GpuImageRequestKind* out) {
  return r.Struct(at, 24) && gpu::ipc::ReadGpuImageRequestKind(r, at + 8, out);
}

// The payload as the top struct of a message; validated unless `unchecked`, then read by `read`.
template <typename T>
void ValidateAndRead(bool (*validator)(const void*, ValidationContext*),
                     bool (*read)(const PayloadReader&, uint64_t, T*), const uint8_t* data,
                     size_t size, bool unchecked) {
  Message m(0, 0);
  const uint32_t at = m.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(m.data() + at, data, size);
  if (!unchecked) {
    ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    if (!validator(m.payload(), &context)) return;
  }
  PayloadReader reader(&m);
  T out;
  read(reader, kMessageHeaderSize, &out);
}

// A validated video frame's parts that have readers: its metadata and colour space.
inline bool ReadVideoFrameParts(const PayloadReader& r, uint64_t at, int*) {
  uint64_t metadata = 0;
  uint64_t color_space = 0;
  if (!r.Target(at + 64, &metadata) || !r.Target(at + 72, &color_space)) return false;
  media::FrameMetadataRecord record;
  media::VideoColorSpace space;
  return ReadFrameMetadataRecord(r, metadata, &record) &&
         media::ReadColorSpacePayload(r, color_space, &space);
}

inline void FeedMediaInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t pick = data[0];
  const bool bit7 = (pick & 0x80) != 0;
  ++data;
  --size;
  base::PickleIterator pickle(std::span<const uint8_t>(data, size), 0);
  switch (pick & 0x0f) {
    case 0:
      ValidateAndRead<FrameMetadataRecord>(&ValidateFrameMetadataPayload, &ReadFrameMetadataRecord,
                                           data, size, bit7);
      break;
    case 1:
      ValidateAndRead<StreamInitParams>(&ValidateStreamInitParams, &ReadStreamInitParams, data,
                                        size, bit7);
      break;
    case 2:
      ValidateAndRead<CommandStreamState>(&ValidateCommandStreamStatePayload,
                                          &ReadCommandStreamState, data, size, bit7);
      break;
    case 3:
      if (size == 0) return;
      fuzzing::FeedStub<CommandStreamClientSinkStub, NullClientSink>(
          CommandStreamClientSinkInfo(), data[0], bit7, data + 1, size - 1);
      break;
    case 4:
      if (size == 0) return;
      fuzzing::FeedStub<CommandStreamInterfaceStub, NullCommandStream>(
          CommandStreamInterfaceInfo(), data[0], bit7, data + 1, size - 1);
      break;
    case 5: {
      media::AudioStreamParameters params;
      media::ReadPickledAudioParameters(&pickle, &params);
      break;
    }
    case 6: {
      std::vector<media::AudioPoint> points;
      media::ReadPickledPointList(&pickle, &points);
      break;
    }
    case 7: {
      gpu::ipc::ShortCapabilityRecord record;
      gpu::ipc::ReadPickledShortCapabilities(&pickle, &record);
      break;
    }
    case 8: {
      gpu::ipc::LongCapabilityRecord record;
      gpu::ipc::ReadPickledLongCapabilities(&pickle, &record);
      break;
    }
    case 9: {
      int32_t value = 0;
      for (auto read : {&media::ReadPickledEnumMax21, &media::ReadPickledVideoProfile,
                        &media::ReadPickledPixelFormat, &media::ReadPickledVideoCodec}) {
        read(&pickle, &value);
      }
      break;
    }
    case 10:
      ValidateAndRead<media::VideoColorSpace>(&ValidateColorSpacePayload,
                                              &media::ReadColorSpacePayload, data, size, bit7);
      break;
    case 11:
      ValidateAndRead<int>(&ValidateVideoFramePayload, &ReadVideoFrameParts, data, size, false);
      break;
    case 12:
      if (size == 0) return;
      fuzzing::FeedStub<GpuChannelInterfaceStub, NullGpuChannel>(GpuChannelInterfaceInfo(),
                                                                 data[0], bit7, data + 1, size - 1);
      break;
    case 13:
      if (size == 0) return;
      fuzzing::FeedStub<AudioStreamFactoryStub, NullAudioStreamFactory>(
          AudioStreamFactoryInfo(), data[0], bit7, data + 1, size - 1);
      break;
    case 14:
      ValidateAndRead<gpu::ipc::GpuImageRequestKind>(&ValidateGpuImageRequestPayload,
                                                     &ReadGpuImageRequestBox, data, size, bit7);
      break;
    case 15:
      ValidateAndRead<media::LabelledFloatRecordList>(&ValidateLabelledFloatRecordList,
                                                      &media::ReadLabelledFloatRecordList, data,
                                                      size, bit7);
      break;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_
