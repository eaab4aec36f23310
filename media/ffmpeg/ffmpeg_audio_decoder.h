// The software audio decoder: libavcodec decodes one unencrypted stream straight into pooled
// DecodedAudioBuffers, follows mid-stream rate and layout changes and hands the buffers, trimmed
// by the discard state, to the output callback. All calls on the decoder's sequence.
#ifndef BRONTILE_MEDIA_FFMPEG_FFMPEG_AUDIO_DECODER_H_
#define BRONTILE_MEDIA_FFMPEG_FFMPEG_AUDIO_DECODER_H_

#include <memory>

#include "base/task/task_runner.h"
#include "media/audio/audio_discard.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/ffmpeg/decoder_support.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/ffmpeg/packet_decode_loop.h"

namespace media {

using AudioDecoderState = FfmpegDecoderState;

inline constexpr char kFfmpegAudioDecoderName[] = "FfmpegBasedAudioDecoder";
// Data keys of the unsupported-profile status.
inline constexpr char kStatusDecoderKey[] = "decoder";
inline constexpr char kStatusProfileKey[] = "profile";
// The option that makes libavcodec mix down to one channel, for a mono output target.
inline constexpr char kMonoDownmixOptionKey[] = "downmix";
inline constexpr char kMonoDownmixOptionValue[] = "mono";

class FfmpegBasedAudioDecoder : public AudioDecoderBase {
 public:
  // `log` may be null; it must outlive the decoder.
  FfmpegBasedAudioDecoder(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                          MediaEventLog* log);
  FfmpegBasedAudioDecoder(const FfmpegBasedAudioDecoder&) = delete;
  FfmpegBasedAudioDecoder& operator=(const FfmpegBasedAudioDecoder&) = delete;
  ~FfmpegBasedAudioDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kFFmpegAudio; }
  void Initialize(const AudioStreamConfig& config, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  // Drops what the codec holds and starts again after a seek; `done` is posted.
  void Reset(base::OnceClosure done);

  AudioDecoderState state() const { return state_; }
  const AudioStreamConfig& config() const { return config_; }
  int ffmpeg_sample_format() const { return ffmpeg_sample_format_; }
  const AVCodecContext* codec_context() const { return codec_context_.get(); }
  const AudioDiscardState* discard_state() const { return discard_state_.get(); }

  // FFmpeg's buffer allocation and release callbacks.
  static int AllocateAudioFrameBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  static void ReleaseAudioFrameBuffer(void* opaque, uint8_t* data);

 private:
  bool ConfigureFfmpegAudioCodec(const AudioStreamConfig& config);
  void ReleaseFfmpegResources();
  void ResetDiscardState();
  MediaStatus DecodeFfmpegAudioBuffer(const EncodedMediaBuffer& buffer);
  bool RunFfmpegAudioDecode(const EncodedMediaBuffer& buffer);
  bool OnDecodedAudioFrame(const EncodedTimeInfo& timing, const EncodedMediaBuffer& buffer,
                           bool* frame_seen, AVFrame* frame);
  // The buffer's timing with the front discard that libavcodec applies itself taken out.
  EncodedTimeInfo TimingForDiscard(const EncodedMediaBuffer& buffer);
  void PostStatus(DecoderDoneCallback done, MediaStatus status) {
    PostDecoderStatus(std::move(done), std::move(status), task_runner_);
  }

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  OutputCallback output_callback_;
  AudioDecoderState state_ = AudioDecoderState::kUninitialized;
  AvCodecContextPtr codec_context_;
  AudioStreamConfig config_;
  int ffmpeg_sample_format_ = 0;
  std::unique_ptr<AudioDiscardState> discard_state_;
  // Frames at the start of the stream that libavcodec drops itself (the Opus pre-skip it reads from
  // the extra data); a container's front discard of the first buffer states the same frames.
  int64_t codec_front_skip_ = 0;
  MediaEventLog* media_log_;
  AudioMemoryPoolRef pool_ = std::make_shared<AudioMemoryPool>();
  std::unique_ptr<FfmpegPacketDecodeLoop> decoding_loop_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_FFMPEG_AUDIO_DECODER_H_
