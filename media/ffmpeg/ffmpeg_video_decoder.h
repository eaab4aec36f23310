// The software video decoder over libavcodec (H.264, VP8 and VP9; Theora and HEVC behind their
// feature switches): one buffer at a time through the send / receive loop, each picture copied
// into a VideoFrame of its pixel format. All calls on the decoder's sequence.
#ifndef BRONTILE_MEDIA_FFMPEG_FFMPEG_VIDEO_DECODER_H_
#define BRONTILE_MEDIA_FFMPEG_FFMPEG_VIDEO_DECODER_H_

#include <memory>

#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/ffmpeg/decoder_support.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/ffmpeg/packet_decode_loop.h"
#include "media/frames/video_frame.h"

namespace media {

// Whether the software video decoder takes the codec.
bool IsFfmpegVideoCodecSupported(VideoCodec codec);

class FfmpegBasedVideoDecoder : public VideoDecoderBase {
 public:
  using State = FfmpegDecoderState;

  explicit FfmpegBasedVideoDecoder(MediaEventLog* log);
  FfmpegBasedVideoDecoder(const FfmpegBasedVideoDecoder&) = delete;
  FfmpegBasedVideoDecoder& operator=(const FfmpegBasedVideoDecoder&) = delete;
  ~FfmpegBasedVideoDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kFFmpegVideo; }
  void Initialize(const VideoStreamConfig& config, bool low_delay, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  void Reset(base::OnceClosure done);
  int GetMaxDecodeRequests() const override { return 1; }

  State state() const { return state_; }
  const VideoStreamConfig& config() const { return config_; }

  // One buffer; false on a failure (logged).
  bool DecodeVideoBuffer(const EncodedMediaBuffer& buffer);

 private:
  bool ConfigureDecoder(const VideoStreamConfig& config, bool low_delay);
  void ReleaseFfmpegResources();
  bool OnNewFrame(AVFrame* frame);
  void PostStatus(DecoderDoneCallback done, MediaStatus status) {
    PostDecoderStatus(std::move(done), std::move(status));
  }

  MediaEventLog* media_log_;
  State state_ = State::kUninitialized;
  OutputCallback output_callback_;
  VideoStreamConfig config_;
  AvCodecContextPtr codec_context_;
  std::unique_ptr<FfmpegPacketDecodeLoop> decoding_loop_;
  bool low_delay_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_FFMPEG_VIDEO_DECODER_H_
