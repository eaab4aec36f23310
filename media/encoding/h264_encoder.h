// The software H.264 encoder over OpenH264: Baseline, Main and High, one to three temporal layers,
// the frames' colour description in the sequence header, and output either as Annex B or as
// length-prefixed units with the avcC record on each configuration change.
#ifndef BRONTILE_MEDIA_ENCODING_H264_ENCODER_H_
#define BRONTILE_MEDIA_ENCODING_H264_ENCODER_H_

#include <wels/codec_api.h>

#include <memory>
#include <vector>

#include "media/bitstream/annexb_to_avc.h"
#include "media/encoding/video_encoder.h"

namespace media {

class H264VideoEncoder final : public VideoEncoder {
 public:
  H264VideoEncoder() = default;
  ~H264VideoEncoder() override;

  void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                  OutputCallback output, DoneCallback done) override;
  void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) override;
  void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                     DoneCallback done) override;
  void Flush(DoneCallback done) override;

  // Whether outputs are converted to length-prefixed units (the options did not ask for Annex B).
  bool has_annexb_converter() const { return annexb_converter_ != nullptr; }

 private:
  void FillParams(int32_t profile, const VideoEncoderOptions& options, const VideoColorDescription& points,
                  SEncParamExt& params) const;
  MediaStatus EncodeFrame(VideoFrameRef frame, const VideoEncodeOptions& options);
  void DestroyEncoder();

  ISVCEncoder* encoder_ = nullptr;
  bool encoder_initialized_ = false;
  int32_t profile_ = 0;
  VideoEncoderOptions options_;
  VideoColorSpace color_space_;
  std::unique_ptr<AnnexBToAvcConverter> annexb_converter_;
  VideoFrameRef frame_pool_;
  std::vector<uint8_t> conversion_scratch_;
  OutputCallback output_callback_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_H264_ENCODER_H_
