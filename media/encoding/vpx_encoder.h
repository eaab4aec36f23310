// The software VP8 and VP9 encoder over libvpx: real-time one-pass encoding of I420, NV12 and
// 32-bit RGB frames (converted and scaled to the configured size when needed), VP9 profile 2 at
// 10 bits, one, two or three temporal layers, per-frame quantizers and key-frame requests.
#ifndef BRONTILE_MEDIA_ENCODING_VPX_ENCODER_H_
#define BRONTILE_MEDIA_ENCODING_VPX_ENCODER_H_

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <memory>
#include <vector>

#include "media/encoding/video_encoder.h"

namespace media {

// Releases a codec context through the function stored beside it (none before the codec is up).
struct VpxCodecHolder {
  void operator()(vpx_codec_ctx_t* codec) const {
    if (deleter) deleter(codec);
  }
  void (*deleter)(vpx_codec_ctx_t*) = nullptr;
};

class VpxEncoder final : public VideoEncoder {
 public:
  VpxEncoder() = default;
  ~VpxEncoder() override;

  void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                  OutputCallback output, DoneCallback done) override;
  void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) override;
  void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                     DoneCallback done) override;
  void Flush(DoneCallback done) override;

  // The codec's configuration as last set (tests read the layer pattern and quantizer range).
  const vpx_codec_enc_cfg_t& config() const { return config_; }
  // The quantizer (0 to 63) the codec used for the last frame; -1 before any or without a codec.
  int LastQuantizer();

 private:
  MediaStatus Configure(const VideoEncoderOptions& options, vpx_codec_enc_cfg_t& config) const;
  MediaStatus EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options);
  MediaStatus ApplyQuantizer(const std::optional<int32_t>& quantizer);
  void ApplyColorSpace(const VideoColorSpace& color_space);
  void Drain(int32_t temporal_id, int64_t timestamp_us, const VideoColorSpace& color_space);
  VideoFrameRef ScratchFrame(int32_t format, int64_t timestamp_us);
  MediaStatus LibraryStatus(uint16_t code, const char* what, vpx_codec_err_t error,
                            const std::source_location& location = std::source_location::current());

  std::unique_ptr<vpx_codec_ctx_t, VpxCodecHolder> codec_;
  vpx_codec_enc_cfg_t config_{};
  vpx_image_t image_{};
  bool image_allocated_ = false;
  int image_bit_depth_ = 8;
  int32_t profile_ = 0;
  VideoEncoderOptions options_;
  VideoColorSpace last_color_space_;
  int64_t last_timestamp_ = 0;
  VideoFrameRef frame_pool_;
  std::vector<uint8_t> conversion_scratch_;
  unsigned temporal_counter_ = 0;
  // Whether the quantizer range is narrowed to one frame's quantizer.
  bool quantizer_pinned_ = false;
  OutputCallback output_callback_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_VPX_ENCODER_H_
