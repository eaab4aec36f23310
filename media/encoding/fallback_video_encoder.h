// A video encoder that starts on a main encoder and, the first time an encode on it fails, moves
// for good to a fallback encoder made by a factory. The frame that failed is encoded again on the
// fallback, so callers see a failure only when the fallback cannot be made or fails itself.
//
// While the fallback initialises, calls are held and run in order once it is ready. When it cannot
// be made or its initialisation fails, every held call is answered once with that failure and every
// later call fails at once with it.
#ifndef BRONTILE_MEDIA_ENCODING_FALLBACK_VIDEO_ENCODER_H_
#define BRONTILE_MEDIA_ENCODING_FALLBACK_VIDEO_ENCODER_H_

#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_reference.h"
#include "media/encoding/video_encoder.h"

namespace media {

class FallbackVideoEncoder final : public VideoEncoder {
 public:
  using CreateFallbackCallback = base::BoundCallback<std::unique_ptr<VideoEncoder>()>;

  FallbackVideoEncoder(std::unique_ptr<VideoEncoder> main, CreateFallbackCallback create_fallback);
  ~FallbackVideoEncoder() override;

  void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                  OutputCallback output, DoneCallback done) override;
  void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) override;
  void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                     DoneCallback done) override;
  void Flush(DoneCallback done) override;

  bool using_fallback() const { return use_fallback_; }

 private:
  struct PendingEncode {
    DoneCallback done;
    VideoFrameRef frame;
    VideoEncodeOptions options;
  };
  // A call held while the fallback initialises.
  struct HeldCall {
    enum class Kind { kEncode, kChangeOptions, kFlush } kind = Kind::kEncode;
    VideoFrameRef frame;
    VideoEncodeOptions encode_options;
    VideoEncoderOptions options;
    OutputCallback output;
    DoneCallback done;
  };

  void OnMainEncodeDone(std::shared_ptr<PendingEncode> pending, MediaStatus status);
  void FallbackEncode(PendingEncode pending);
  void OnFallbackInitialized(MediaStatus status);
  void OnInfo(const EncoderInfo& info);
  void OnOutput(VideoEncoderOutput output);
  // Answers the call at once when no fallback can serve, else holds it until the fallback is ready.
  void HoldOrRefuse(HeldCall call);

  std::unique_ptr<VideoEncoder> encoder_;
  bool use_fallback_ = false;
  bool fallback_initialized_ = false;
  // Set when no fallback can serve: the factory gave none, or its initialisation failed.
  std::optional<MediaStatus> fallback_failure_;
  std::vector<HeldCall> pending_encodes_;
  CreateFallbackCallback create_fallback_;
  int32_t profile_ = 0;
  VideoEncoderOptions init_options_;
  InfoCallback info_callback_;
  OutputCallback output_callback_;
  base::WeakReferenceFactory<FallbackVideoEncoder> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_FALLBACK_VIDEO_ENCODER_H_
