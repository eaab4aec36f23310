// The software AV1 encoder over libaom: real-time one-pass encoding of I420, NV12 and 32-bit RGB
// frames (converted and scaled to the configured size when needed), one, two or three temporal
// layers, per-frame quantizers, key-frame requests and the frames' colour description.
#ifndef BRONTILE_MEDIA_ENCODING_AV1_ENCODER_H_
#define BRONTILE_MEDIA_ENCODING_AV1_ENCODER_H_

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <memory>
#include <vector>

#include "media/encoding/video_encoder.h"

namespace media {

struct AomCodecDeleter {
  void operator()(aom_codec_ctx_t* codec) const {
    aom_codec_destroy(codec);
    delete codec;
  }
};

class Av1VideoEncoder final : public VideoEncoder {
 public:
  Av1VideoEncoder() = default;
  ~Av1VideoEncoder() override = default;

  void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                  OutputCallback output, DoneCallback done) override;
  void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) override;
  void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                     DoneCallback done) override;
  void Flush(DoneCallback done) override;

  const aom_codec_enc_cfg_t& config() const { return config_; }
  // The presentation time the next frame gets: the sum of all earlier frames' durations.
  int64_t pts_counter() const { return pts_counter_; }
  // The quantizer (0 to 63) of the last frame; -1 without a codec.
  int LastQuantizer();

 private:
  MediaStatus Configure(const VideoEncoderOptions& options, aom_codec_enc_cfg_t& config) const;
  MediaStatus EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options);
  MediaStatus TemporalLayer(bool key_frame, int32_t& layer_id);
  MediaStatus ApplyQuantizer(const std::optional<int32_t>& quantizer);
  void ApplyColorSpace(const VideoColorSpace& color_space);
  void Drain(int32_t temporal_id, int64_t timestamp_us, const VideoColorSpace& color_space);
  MediaStatus LibraryStatus(uint16_t code, const char* what, aom_codec_err_t error,
                            const std::source_location& location = std::source_location::current());

  std::unique_ptr<aom_codec_ctx_t, AomCodecDeleter> codec_;
  aom_codec_enc_cfg_t config_{};
  aom_image_t image_{};
  MediaSize coded_size_;
  VideoEncoderOptions options_;
  VideoFrameRef frame_pool_;
  std::vector<uint8_t> conversion_scratch_;
  int64_t last_timestamp_ = 0;
  VideoColorSpace last_color_space_;
  int64_t pts_counter_ = 0;
  int temporal_layers_ = 1;
  unsigned temporal_counter_ = 0;
  bool quantizer_pinned_ = false;
  OutputCallback output_callback_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_AV1_ENCODER_H_
