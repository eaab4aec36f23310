// Fakes that decoding-stream tests drive: a scripted demuxed stream, a decrypting stream and
// decoders whose initialisation, decodes and outputs the test controls.
#ifndef BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_DECODING_PARTS_H_
#define BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_DECODING_PARTS_H_

#include <deque>
#include <string>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include "base/task/task_runner.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/playback/demuxed_stream.h"

namespace media::testing {

// Keeps every record as one line: "<level or property or event>: <text>".
class RecordingMediaLog : public MediaEventLog {
 public:
  ~RecordingMediaLog() override { Detach(); }
  std::vector<std::string> lines;
  // The lines that start with `prefix`.
  std::vector<std::string> LinesWith(std::string_view prefix) const;

 protected:
  void AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record) override;
};

AudioStreamConfig TestAudioConfig(EncryptionScheme scheme = EncryptionScheme::kUnencrypted,
                                  int32_t codec_delay = 0);
VideoStreamConfig TestVideoConfig(EncryptionScheme scheme = EncryptionScheme::kUnencrypted,
                                  int32_t rotation = 0);
// A 4-byte buffer at `timestamp_us` lasting `duration_us`.
EncodedBufferRef TestBuffer(int64_t timestamp_us, int64_t duration_us = 10000,
                            bool key_frame = true);

// Answers reads from a script of results, as posted tasks. With holding on, or with the script
// run out, a read waits until the test answers it.
class FakeDemuxedStream : public DecryptingDemuxedStream {
 public:
  FakeDemuxedStream(StreamType type, std::shared_ptr<base::SequencedTaskRunner> runner);

  // ReadOk buffers are batched up to the read's count; the other results go alone, and
  // AddResult(kReadOk) gives an empty batch.
  void AddBuffer(EncodedBufferRef buffer);
  void AddResult(DemuxedReadStatus status);
  void set_hold_reads(bool hold) { hold_ = hold; }
  bool read_pending() const { return static_cast<bool>(pending_); }
  // Answers the waiting read from the script (which must not be empty).
  void AnswerPendingRead();

  void set_audio_config(const AudioStreamConfig& config) { audio_config_ = config; }
  void set_video_config(const VideoStreamConfig& config) { video_config_ = config; }
  void set_clear_lead(bool clear_lead) { clear_lead_ = clear_lead; }
  const std::vector<uint32_t>& read_counts() const { return read_counts_; }
  int bitstream_conversions() const { return bitstream_conversions_; }

  void Read(uint32_t count, DemuxedReadCallback done) override;
  AudioStreamConfig GetAudioStreamConfig() override { return audio_config_; }
  VideoStreamConfig GetVideoStreamConfig() override { return video_config_; }
  StreamType GetStreamType() const override { return type_; }
  SourceLiveness GetLiveness() const override { return SourceLiveness::kRecorded; }
  void EnableBitstreamConversion() override { ++bitstream_conversions_; }
  bool HasClearLead() const override { return clear_lead_; }
  void Reset(base::OnceClosure done) override {
    runner_->PostTask(base::SourceLocation::Current(), std::move(done));
  }

 private:
  struct Entry {
    DemuxedReadStatus status;
    EncodedBufferRef buffer;
  };
  void Answer(uint32_t count, DemuxedReadCallback done);

  StreamType type_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::deque<Entry> script_;
  bool hold_ = false;
  uint32_t pending_count_ = 0;
  DemuxedReadCallback pending_;
  AudioStreamConfig audio_config_ = TestAudioConfig();
  VideoStreamConfig video_config_ = TestVideoConfig();
  bool clear_lead_ = false;
  std::vector<uint32_t> read_counts_;
  int bitstream_conversions_ = 0;
};

// What one fake decoder was given, shared with the test (it outlives the decoder).
struct FakeDecoderLog {
  std::vector<int64_t> decoded;  // buffer timestamps in decode order; -1 for end of stream
  int initializations = 0;
  int destroyed = 0;
};

struct FakeDecoderBehaviour {
  DecoderType type = DecoderType::kTesting;
  bool init_ok = true;
  // The decode with this index (0-based) fails with `fail_code`.
  std::optional<int> fail_at;
  uint16_t fail_code = 3;
  // Decodes produce no output before the failing one.
  bool outputs = true;
  // Completions wait for ReleaseDecodes.
  bool hold_decodes = false;
  int max_decode_requests = 1;
  bool needs_conversion = false;
  bool platform = false;
  bool can_decrypt = false;
  bool can_read_without_stalling = true;
  // The initialisation waits for FinishHeldInitialize.
  bool hold_init = false;
};

// Shared by the audio and video fakes: decodes run synchronously, each buffer giving one output
// with its timestamp before the completion.
template <typename Base>
class FakeDecoder : public Base {
 public:
  FakeDecoder(FakeDecoderBehaviour behaviour, std::shared_ptr<FakeDecoderLog> log)
      : behaviour_(behaviour), log_(std::move(log)) {}
  ~FakeDecoder() override { ++log_->destroyed; }

  DecoderType GetDecoderType() const override { return behaviour_.type; }
  bool IsPlatformDecoder() const override { return behaviour_.platform; }
  bool CanDecrypt() const override { return behaviour_.can_decrypt; }
  bool NeedsBitstreamConversion() const override { return behaviour_.needs_conversion; }

  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  // Completes every held decode, oldest first.
  void ReleaseDecodes();
  void FinishHeldInitialize() { FinishInitialize(std::move(held_init_)); }
  // Delivers an output now, outside any decode.
  void EmitOutput(int64_t timestamp_us) { MakeOutput(timestamp_us); }

 protected:
  // Runs `done` with the behaviour's initialisation result (or keeps it while holding).
  void StartInitialize(DecoderDoneCallback done) {
    if (behaviour_.hold_init) {
      held_init_ = std::move(done);
      return;
    }
    FinishInitialize(std::move(done));
  }
  void FinishInitialize(DecoderDoneCallback done);
  virtual void MakeOutput(int64_t timestamp_us) = 0;

  FakeDecoderBehaviour behaviour_;
  std::shared_ptr<FakeDecoderLog> log_;

 private:
  int decodes_ = 0;
  DecoderDoneCallback held_init_;
  std::deque<std::pair<DecoderDoneCallback, MediaStatus>> held_;
};

class FakeAudioDecoder : public FakeDecoder<AudioDecoderBase> {
 public:
  using FakeDecoder::FakeDecoder;
  void Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  const AudioStreamConfig& config() const { return config_; }

 private:
  void MakeOutput(int64_t timestamp_us) override;
  AudioStreamConfig config_;
  OutputCallback output_;
};

class FakeVideoDecoder : public FakeDecoder<VideoDecoderBase> {
 public:
  using FakeDecoder::FakeDecoder;
  void Initialize(const VideoStreamConfig& config, bool low_delay,
                  DecryptionModuleContext* context, DecoderDoneCallback done,
                  OutputCallback output, DecoderWaitingCallback waiting) override;
  bool CanReadWithoutStalling() const override { return behaviour_.can_read_without_stalling; }
  int GetMaxDecodeRequests() const override { return behaviour_.max_decode_requests; }

 private:
  void MakeOutput(int64_t timestamp_us) override;
  OutputCallback output_;
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_PLAYBACK_TESTING_FAKE_DECODING_PARTS_H_
