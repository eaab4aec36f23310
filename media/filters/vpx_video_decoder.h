// The software VP8 and VP9 decoder over libvpx, with a second context for the alpha plane that a
// buffer's side data carries. Each picture is copied into a VideoFrame. All calls on the
// decoder's sequence.
#ifndef BRONTILE_MEDIA_FILTERS_VPX_VIDEO_DECODER_H_
#define BRONTILE_MEDIA_FILTERS_VPX_VIDEO_DECODER_H_

#include <memory>

#include "media/base/media_helpers.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace media {

// The colour description of a libvpx image's colour-space code, range and bit depth.
VideoColorDescription VpxImageColorDescription(int vpx_color_space, int vpx_range, int bit_depth);

class VpxBasedVideoDecoder : public VideoDecoderBase {
 public:
  enum class State : int32_t { kUninitialized = 0, kNormal = 1, kDecodeFinished = 2, kError = 3 };
  enum class AlphaDecodeStatus : int32_t { kProcessed = 0, kNoAlphaData = 1, kError = 2 };

  // `bind_callbacks` false (the offloaded mode): completions run at once instead of being posted.
  explicit VpxBasedVideoDecoder(bool bind_callbacks = true);
  VpxBasedVideoDecoder(const VpxBasedVideoDecoder&) = delete;
  VpxBasedVideoDecoder& operator=(const VpxBasedVideoDecoder&) = delete;
  ~VpxBasedVideoDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kVpxVideo; }
  void Initialize(const VideoStreamConfig& config, bool low_delay, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;

  State state() const { return state_; }

  // One buffer with data; *frame stays null when libvpx has no picture yet. False on an error.
  bool DecodeVpxFrame(const EncodedMediaBuffer& buffer, VideoFrameRef* frame);

 private:
  bool ConfigureDecoder(const VideoStreamConfig& config);
  AlphaDecodeStatus DecodeVpxAlphaPlane(const vpx_image* image, const vpx_image** alpha,
                                        const EncodedMediaBuffer& buffer);
  VideoFrameRef CopyImageToFrame(const vpx_image& image, const vpx_image* alpha) const;
  void CloseVpxDecoder();
  void Finish(DecoderDoneCallback done, MediaStatus status);

  const bool bind_callbacks_;
  State state_ = State::kUninitialized;
  OutputCallback output_callback_;
  VideoStreamConfig config_;
  std::unique_ptr<vpx_codec_ctx> main_context_;
  std::unique_ptr<vpx_codec_ctx> alpha_context_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_VPX_VIDEO_DECODER_H_
