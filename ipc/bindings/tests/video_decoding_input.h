// One arbitrary input for the decoder, frame sink, encoder profile, audio event and playback
// report bindings: the first byte picks the target (low four bits, modulo the count) and whether
// validation is skipped (bit 7); for the stubs the next byte picks the method; the rest is the
// payload. Shared by the fuzzer and the corpus test.
//
// Targets: 0 a stream configuration, 1 a media buffer, 2 a pipeline description, 3 a video
// configuration query, 4 an encoder profile (each a top struct validated unless bit 7, then read);
// the stubs of 5 the remote decoder, 6 the frame sink, 7 the encoder profile query, 8 the playback
// report sink, 9 the audio stream event sink, 10 the configuration reporter and 11 the token and
// fence token sink.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_VIDEO_DECODING_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_VIDEO_DECODING_INPUT_H_

#include <cstdint>
#include <memory>

#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/media_input.h"
#include "media/ipc/media_report_records.h"
#include "media/ipc/stream_config_payload.h"

namespace ipc::bindings::testing {

// Every call dropped; replies answered at once where a callback comes.
class NullRemoteVideoDecoder : public RemoteVideoDecoder {
 public:
  void QueryDecoderSupport(QueryDecoderSupportCallback callback) override { std::move(callback).Run({}, 0); }
  void AttachChannels(UnboundAssociatedRemote, InterfaceEndpoint, UnboundReceiver, PlatformFile,
                      std::unique_ptr<media::TokenWithId>, media::VideoColorSpace) override {}
  void ConfigureDecoder(media::VideoStreamConfig, bool, std::optional<Token128>,
                        ConfigureDecoderCallback callback) override {
    std::move(callback).Run(nullptr, false, 1, 0);
  }
  void DecodeBuffer(std::unique_ptr<media::MediaBufferRecord>, DecodeBufferCallback callback) override {
    std::move(callback).Run(nullptr);
  }
  void Acknowledge(AcknowledgeCallback callback) override { std::move(callback).Run(); }
  void SendAuxiliaryRecord(AuxiliaryRecord) override {}
};

class NullVideoFrameSink : public VideoFrameSink {
 public:
  void DeliverFrame(media::VideoFrameRef, bool, std::optional<Token128>) override {}
  void SetSinkMode(int32_t) override {}
  void SetSinkFlag(bool) override {}
};

class NullEncoderProfileQuery : public EncoderProfileQuery {
 public:
  void QueryEncoderInfo(QueryEncoderInfoCallback callback) override { std::move(callback).Run(); }
  void QueryEncoderProfiles(QueryEncoderProfilesCallback callback) override { std::move(callback).Run({}); }
};

class NullPlaybackReportSink : public PlaybackReportSink {
 public:
  void RecordKeyedDuration(int32_t, TimeDelta) override {}
  void RecordList(media::PlaybackList) override {}
  void RecordStatus(std::unique_ptr<media::MediaStatusData>) override {}
  void RecordPipelineInfo(std::unique_ptr<media::PlaybackPipelineInfo>) override {}
  void RecordFlag(bool) override {}
  void RecordDurationA(TimeDelta) override {}
  void RecordIntPair(int32_t, int32_t) override {}
  void RecordInt(int32_t) override {}
  void RecordIntWithDuration(int32_t, TimeDelta) override {}
  void RecordDurationB(TimeDelta) override {}
};

class NullAudioStreamEventSink : public AudioStreamEventSink {
 public:
  void NotifyStreamParameters(media::AudioStreamParameters, std::string) override {}
  void NotifyStreamSignalA() override {}
  void NotifyStreamSignalB() override {}
  void NotifyStreamSignalC() override {}
  void NotifyStreamSignalD() override {}
  void NotifyStreamValue(double) override {}
  void NotifyStreamTextA(std::string) override {}
  void NotifyStreamTextB(std::string) override {}
};

class NullVideoConfigReporter : public VideoConfigReporter {
 public:
  void ReportVideoConfig(std::unique_ptr<media::VideoConfigQueryRecord>) override {}
  void ReportValueTriple(std::optional<ValueTriple>) override {}
};

class NullTokenFenceSink : public TokenFenceSink {
 public:
  void DeliverTokenAndFenceToken(Token128, std::optional<FenceToken>) override {}
};

inline void FeedVideoDecodingInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t pick = data[0];
  const bool bit7 = (pick & 0x80) != 0;
  ++data;
  --size;
  const auto stub = [&](auto feed) {
    if (size != 0) feed(data[0], data + 1, size - 1);
  };
  switch ((pick & 0x0f) % 12) {
    case 0:
      ValidateAndRead<media::VideoStreamConfig>(&ValidateVideoStreamConfigPayload,
                                                &media::ReadVideoStreamConfig, data, size, bit7);
      break;
    case 1:
      ValidateAndRead<std::unique_ptr<media::MediaBufferRecord>>(&ValidateMediaBufferPayload,
                                                                 &media::ReadMediaBuffer, data, size, bit7);
      break;
    case 2:
      ValidateAndRead<std::unique_ptr<media::PlaybackPipelineInfo>>(
          &ValidatePlaybackPipelineInfoPayload, &media::ReadPlaybackPipelineInfo, data, size, bit7);
      break;
    case 3:
      ValidateAndRead<std::unique_ptr<media::VideoConfigQueryRecord>>(
          &ValidateVideoConfigQueryPayload, &media::ReadVideoConfigQueryRecord, data, size, bit7);
      break;
    case 4:
      ValidateAndRead<media::EncoderProfileRange>(&ValidateEncoderProfileRangePayload,
                                                  &media::ReadEncoderProfileRange, data, size, bit7);
      break;
    case 5:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<RemoteVideoDecoderStub, NullRemoteVideoDecoder>(RemoteVideoDecoderInfo(), m, bit7, p, n);
      });
      break;
    case 6:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<VideoFrameSinkStub, NullVideoFrameSink>(VideoFrameSinkInfo(), m, bit7, p, n);
      });
      break;
    case 7:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<EncoderProfileQueryStub, NullEncoderProfileQuery>(EncoderProfileQueryInfo(), m, bit7, p, n);
      });
      break;
    case 8:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<PlaybackReportSinkStub, NullPlaybackReportSink>(PlaybackReportSinkInfo(), m, bit7, p, n);
      });
      break;
    case 9:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<AudioStreamEventSinkStub, NullAudioStreamEventSink>(AudioStreamEventSinkInfo(), m, bit7,
                                                                              p, n);
      });
      break;
    case 10:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<VideoConfigReporterStub, NullVideoConfigReporter>(VideoConfigReporterInfo(), m, bit7, p, n);
      });
      break;
    case 11:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<TokenFenceSinkStub, NullTokenFenceSink>(TokenFenceSinkInfo(), m, bit7, p, n);
      });
      break;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_VIDEO_DECODING_INPUT_H_
