// Runs a software video decoder on a sequence of the thread pool for the codecs and frame widths
// where decoding is expensive, and on the caller's sequence otherwise. The wrapped decoder must
// run its callbacks directly (not post them): results reach the caller on its own sequence
// through this wrapper. All calls on the caller's (media) sequence.
#ifndef BRONTILE_MEDIA_FILTERS_OFFLOADING_VIDEO_DECODER_H_
#define BRONTILE_MEDIA_FILTERS_OFFLOADING_VIDEO_DECODER_H_

#include <memory>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_helpers.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"

namespace media {

class WorkerPoolVideoDecoder : public VideoDecoderBase {
 public:
  // Frames narrower than `min_width`, and codecs not in `codecs`, are decoded on the caller's
  // sequence. `offload_runner` is the sequence to offload to; null makes one of the thread pool
  // on first use.
  WorkerPoolVideoDecoder(int32_t min_width, std::vector<VideoCodec> codecs,
                         std::unique_ptr<VideoDecoderBase> decoder,
                         std::shared_ptr<base::SequencedTaskRunner> offload_runner = nullptr);
  WorkerPoolVideoDecoder(const WorkerPoolVideoDecoder&) = delete;
  WorkerPoolVideoDecoder& operator=(const WorkerPoolVideoDecoder&) = delete;
  ~WorkerPoolVideoDecoder() override;

  int32_t min_width() const { return min_width_; }
  const std::vector<VideoCodec>& codecs() const { return codecs_; }

  DecoderType GetDecoderType() const override;
  void Initialize(const VideoStreamConfig& config, bool low_delay, DecryptionModuleContext* context,
                  DecoderDoneCallback done, OutputCallback output,
                  DecoderWaitingCallback waiting) override;
  void Decode(EncodedBufferRef buffer, DecoderDoneCallback done) override;
  bool NeedsBitstreamConversion() const override;
  int GetMaxDecodeRequests() const override;

  bool offloaded() const { return offloaded_; }

 private:
  // What lives on the offload sequence while offloading.
  struct OffloadRecord {
    std::unique_ptr<bool> cancelled = std::make_unique<bool>(false);
    std::unique_ptr<VideoDecoderBase> decoder;
  };

  static void RunOffloadedInit(VideoDecoderBase* decoder, VideoStreamConfig config, bool low_delay,
                               DecryptionModuleContext* context, DecoderDoneCallback done,
                               OutputCallback output, DecoderWaitingCallback waiting);
  bool ShouldOffload(const VideoStreamConfig& config) const;

  const int32_t min_width_;
  const std::vector<VideoCodec> codecs_;
  bool initialized_ = false;
  bool offloaded_ = false;
  std::unique_ptr<OffloadRecord> offload_;
  // Given at construction or made on first use; offload_runner_ is set once it is used.
  std::shared_ptr<base::SequencedTaskRunner> given_runner_;
  std::shared_ptr<base::SequencedTaskRunner> offload_runner_;
  base::WeakReferenceFactory<WorkerPoolVideoDecoder> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_OFFLOADING_VIDEO_DECODER_H_
