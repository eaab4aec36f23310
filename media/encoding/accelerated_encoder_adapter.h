// A video encoder over an encode accelerator. The accelerator is started with the first frame,
// whose format decides the input format; frames are copied (and scaled or converted) into pooled
// shared-memory input buffers or, on the GPU-memory-buffer path, into pooled two-plane 4:2:0 GPU
// memory buffers made by the adapter's buffer service, two output bitstream buffers circulate, and each finished buffer
// becomes one encoded output (length-prefixed H.264 or H.265 with its decoder configuration record
// when the options do not ask for Annex B).
#ifndef BRONTILE_MEDIA_ENCODING_ACCELERATED_ENCODER_ADAPTER_H_
#define BRONTILE_MEDIA_ENCODING_ACCELERATED_ENCODER_ADAPTER_H_

#include <deque>
#include <memory>
#include <vector>

#include "media/bitstream/annexb_to_avc.h"
#include "media/bitstream/annexb_to_hevc.h"
#include "media/encoding/encode_accelerator.h"
#include "media/encoding/video_encoder.h"

namespace media {

class AcceleratedEncoderAdapter final : public VideoEncoder, public VideoEncodeAccelerator::Client {
 public:
  enum State : int32_t { kWaitingForFirstFrame = 1, kInitializing = 2, kReady = 3, kError = 4 };
  // 1: always GPU memory buffers, 2: always shared memory, anything else: chosen per frame.
  enum InputBufferMode : int32_t { kPerFrame = 0, kAlwaysGpuMemoryBuffer = 1, kAlwaysSharedMemory = 2 };

  // Without a buffer service the GPU-memory-buffer path has no buffers and fails its frames.
  explicit AcceleratedEncoderAdapter(std::unique_ptr<VideoEncodeAccelerator> accelerator,
                                     int32_t input_buffer_mode = kPerFrame, bool gpu_scaling = false,
                                     std::shared_ptr<GpuMemoryBufferService> buffer_service = nullptr);
  ~AcceleratedEncoderAdapter() override;

  void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                  OutputCallback output, DoneCallback done) override;
  void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) override;
  void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                     DoneCallback done) override;
  void Flush(DoneCallback done) override;

  // The accelerator's client.
  void RequireBitstreamBuffers(unsigned input_count, MediaSize input_coded_size,
                               size_t output_buffer_size) override;
  void BitstreamBufferReady(int32_t buffer_id, const BitstreamBufferMetadata& metadata) override;
  void NotifyError(MediaStatus status) override;
  void FlushDone(bool success) override;

  int32_t state() const { return state_; }
  // The failure that ended the encoder (success while it works).
  const MediaStatus& error_status() const { return error_; }
  size_t output_buffer_count() const { return output_buffers_.size(); }
  size_t output_buffer_size() const { return output_buffers_.empty() ? 0 : output_buffers_[0]->size(); }
  const GpuMemoryBufferPool* gpu_input_pool() const { return gpu_input_pool_.get(); }

 private:
  struct PendingEncode {
    DoneCallback done;
    VideoFrameRef frame;
    VideoEncodeOptions options;
  };
  struct ActiveEncode {
    DoneCallback done;
    int64_t timestamp_us = 0;
    VideoColorSpace color_space;
  };

  void InitializeWithFirstFrame(const VideoFrame& frame);
  void OnInitializationDone(MediaStatus status);
  void OnError(MediaStatus status);
  void CompleteFlush(MediaStatus status);
  MediaStatus PrepareSharedMemoryFrame(const VideoFrame& frame, VideoFrameRef& out);
  MediaStatus PrepareGpuMemoryBufferFrame(const VideoFrame& frame, VideoFrameRef& out);

  std::unique_ptr<VideoEncodeAccelerator> accelerator_;
  int32_t state_ = 0;
  VideoEncoderOptions options_;
  int32_t profile_ = -1;
  int32_t input_format_ = 0;
  std::vector<PendingEncode> pending_encodes_;
  std::deque<ActiveEncode> active_encodes_;
  std::vector<std::shared_ptr<SharedMemoryRegion>> output_buffers_;
  MediaSize required_input_size_;
  std::shared_ptr<SharedMemoryPool> input_pool_;
  std::shared_ptr<GpuMemoryBufferService> buffer_service_;
  std::shared_ptr<GpuMemoryBufferPool> gpu_input_pool_;
  std::vector<uint8_t> conversion_scratch_;
  std::unique_ptr<AnnexBToAvcConverter> h264_converter_;
  std::unique_ptr<AnnexBToHevcConverter> h265_converter_;
  VideoColorSpace last_color_space_;
  OutputCallback output_callback_;
  std::optional<bool> flush_supported_;
  DoneCallback flush_done_;
  int32_t input_buffer_mode_;
  bool gpu_scaling_;
  MediaStatus error_;
  MediaEventLog media_log_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_ACCELERATED_ENCODER_ADAPTER_H_
