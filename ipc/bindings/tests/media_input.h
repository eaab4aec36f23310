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
// frame, validated, then its metadata and colour space read by their readers.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_

#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/ipc/stub_feed.h"
#include "gpu/ipc/capability_records.h"
#include "gpu/ipc/command_stream_records.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/validation_context.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/frame_metadata.h"
#include "media/ipc/pickled_media_params.h"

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
  switch ((pick & 0x0f) % 12) {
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
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_MEDIA_INPUT_H_
