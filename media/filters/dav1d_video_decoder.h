// The software AV1 decoder over libdav1d: one buffer may yield any number of pictures, each bound
// to a VideoFrame without copying (the picture lives as long as its frame). All calls on the
// decoder's sequence.
#ifndef BRONTILE_MEDIA_FILTERS_DAV1D_VIDEO_DECODER_H_
#define BRONTILE_MEDIA_FILTERS_DAV1D_VIDEO_DECODER_H_

#include <memory>

#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"

struct Dav1dContext;

namespace media {

// The thread count asked for at a coded height (before the recommended-count clamp).
int Dav1dDesiredThreadCount(int coded_height);
// The frame-size limit of the decoder, in pixels.
inline constexpr unsigned kDav1dFrameSizeLimit = 0x10000000;

class Dav1dBasedVideoDecoder : public VideoDecoderBase {
 public:
  enum class State : int32_t { kUninitialized = 0, kNormal = 1, kDecodeFinished = 2, kError = 3 };

  // `bind_callbacks` false (the offloaded mode): completions run at once on the calling thread
  // instead of being posted to it.
  explicit Dav1dBasedVideoDecoder(std::unique_ptr<MediaEventLog> log, bool bind_callbacks = true);
  Dav1dBasedVideoDecoder(const Dav1dBasedVideoDecoder&) = delete;
  Dav1dBasedVideoDecoder& operator=(const Dav1dBasedVideoDecoder&) = delete;
  ~Dav1dBasedVideoDecoder() override;

  DecoderType GetDecoderType() const override { return DecoderType::kDav1dVideo; }
  void Initialize(const VideoStreamConfig& config, bool low_delay, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  void Reset(base::OnceClosure done);
  // Pictures are bound to frames, so many may be outstanding; the decoder has its own threads.
  int GetMaxDecodeRequests() const override { return 1; }

  State state() const { return state_; }
  // The settings of the open decoder (valid after a successful initialisation).
  int threads() const { return threads_; }
  int max_frame_delay() const { return max_frame_delay_; }

  // One buffer (the end-of-stream buffer drains); false on a failure (logged).
  bool DecodeDav1dBuffer(const EncodedBufferRef& buffer);

 private:
  void Finish(DecoderDoneCallback done, MediaStatus status);
  void CloseDecoder();

  std::unique_ptr<MediaEventLog> media_log_;
  const bool bind_callbacks_;
  State state_ = State::kUninitialized;
  OutputCallback output_callback_;
  VideoStreamConfig config_;
  Dav1dContext* decoder_ = nullptr;
  int threads_ = 0;
  int max_frame_delay_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_DAV1D_VIDEO_DECODER_H_
