// Renders one demuxed video stream. It owns the decoding stream that delivers decoded frames and
// the frame selector that queues them and picks the frame for each display refresh. A display sink
// (not owned) calls the render callback once per refresh on its own thread; the client hears of
// buffering, statistics, configuration, natural size, opacity, frame rate, the end of the stream
// and errors. The renderer keeps the decoding stream reading while the queue is below its limits,
// declares have-enough and have-nothing, and counts decoded and dropped frames.
//
// The renderer lives on its task runner. One lock guards the selector, the limits, the counters
// and the state, which the render callback also reads; what the render callback asks of the task
// runner (reading, metadata notices, the have-nothing transition) is posted there.
#ifndef BRONTILE_MEDIA_RENDERERS_VIDEO_RENDERER_H_
#define BRONTILE_MEDIA_RENDERERS_VIDEO_RENDERER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/functional/cancelable_callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/encoding/frame_rate_estimator.h"
#include "media/playback/decoding_stream.h"
#include "media/renderers/audio_renderer.h"
#include "media/renderers/buffering_state.h"
#include "media/renderers/renderer_report_sink.h"
#include "media/renderers/video_display_sink.h"
#include "media/renderers/video_frame_selector.h"

namespace media {

// Live streams render with a single buffered frame.
inline constexpr base::Feature kVideoRendererLowDelay{"VideoRendererLowDelay", base::FEATURE_ENABLED_BY_DEFAULT};
// Carries the initial buffering size (frames, 3 to 10, default 4).
inline constexpr base::Feature kVideoRendererBuffering{"VideoRendererBuffering",
                                                       base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kVideoInitialBufferingParam[] = "initial_buffering_frames";
inline constexpr int64_t kMinInitialBufferingFrames = 3;
inline constexpr int64_t kDefaultInitialBufferingFrames = 4;
inline constexpr int64_t kMaxInitialBufferingFrames = 10;
// Queues of more frames than this never read and always count as enough.
inline constexpr size_t kMaxQueuedVideoFrames = 23;
// A latency hint never asks for more buffered frames than this.
inline constexpr int32_t kMaxLatencyHintFrames = 24;
inline constexpr int64_t kFirstFramePaintDelayUs = 250000;

inline constexpr char kLowDelayNotice[] = "Video is rendered in low-delay mode.";
inline constexpr char kLatencyHintMaxNote[] = "clamped to the maximum of 24 frames";
inline constexpr char kLatencyHintMinNote[] = "clamped to the minimum of 1 frame";
inline constexpr char kVideoDroppedFramesTrace[] = "VideoFramesDropped";

// The renderer's source of "now".
using RendererTickClock = AudioTickClock;

enum class VideoRendererState : int32_t {
  kUninitialized = 0,
  kInitializing = 1,
  kFlushing = 2,
  kFlushed = 3,
  kPlaying = 4,
};

class VideoRenderer : public VideoRenderCallback {
 public:
  using CreateDecodersCallback = VideoDecodingStream::Selector::CreateDecodersCallback;

  VideoRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner, VideoDisplaySink* sink,
                CreateDecodersCallback create_decoders, bool drop_frames, MediaEventLog* media_log,
                int32_t player_id = 0, const RendererTickClock* tick_clock = &DefaultAudioTickClock());
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;
  ~VideoRenderer() override;

  // Whether frames that are late by the time they would show are dropped.
  bool drop_frames() const { return drop_frames_; }

  // Ends with status 0 or 15 (the decoding stream failed), as a task posted to this sequence; 5
  // when the renderer goes first.
  void StartVideoRendererInit(DemuxedStream* stream, DecryptionModuleContext* context,
                              RendererReportSink* client, MediaToWallClockCallback wall_clock,
                              StatusCallback done);
  void StartVideoPlayingFrom(int64_t time_us);
  void OnVideoTimeProgressing();
  void OnVideoTimeStopped();
  // Drops the queue and resets the decoding stream for a seek; `done` runs in the flushed state.
  void FlushVideoRenderer(base::OnceClosure done);
  void SetVideoLatencyHint(std::optional<int64_t> hint_us);

  // The render callback (the sink's thread).
  VideoFrameRef RenderVideoForInterval(int64_t start_us, int64_t end_us, int32_t mode) override;
  int64_t QueryPreferredRenderInterval() override;

  // Read by tests and the owner.
  VideoRendererState state();
  RendererBufferingState buffering_state();
  uint64_t minimum_buffered_frames();
  uint64_t maximum_buffered_frames();
  uint64_t initial_buffering_size() const { return initial_buffering_size_; }
  bool low_delay();
  bool sink_started();
  size_t frames_queued();
  uint64_t effective_frame_count();
  bool received_end_of_stream();
  bool painted_first_frame();
  bool read_pending();
  // Decoded and dropped frames not reported yet.
  PlaybackStatistics pending_statistics();
  // The frame selector's cadence and how many renders it marked as glitches.
  RenderCadence current_cadence();
  uint64_t glitched_renders();

 private:
  void FinishVideoRendererInit(MediaStatus status);
  void OnVideoStreamInitialized(bool success);
  void OnVideoConfigChange(const VideoStreamConfig& config);
  void ForwardVideoStatistics(const PlaybackStatistics& record);
  void AttemptVideoRead();
  void CheckVideoMetadataAndRead(int32_t pixel_format, MediaSize natural_size);
  void UpdateVideoStatistics(bool force);
  void UpdateLatencyHintCaps(int64_t average_duration_us);
  void ReportVideoBufferingState(RendererBufferingState state);
  void LogVideoBufferingEvent(RendererBufferingState state, BufferingChangeReason reason);
  void TransitionVideoToHaveEnough();
  void TransitionVideoToHaveNothing();
  int64_t GetMediaTimeAsWallClock();
  void OnVideoFrameReady(DecodeReadResult<VideoStreamKind> result);
  void MaybeFinishVideoPlayback(bool time_progressing);
  void RemoveFramesForUnderflow();
  void PaintFirstVideoFrame();
  void GiveMetadataNotices(int32_t pixel_format, MediaSize natural_size);
  void ReportFrameRate();
  void OnVideoDecodingStreamReset();
  void StopSinkForTimeStop();
  // Posted notices to the client.
  void NotifyEnded();
  void NotifyError(MediaStatus status);
  void NotifyFrameRate(std::optional<int32_t> frames_per_second);
  bool HaveEnoughData() const;
  int64_t FrameEnd(const VideoFrame& frame) const;

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  VideoDisplaySink* sink_;
  bool sink_started_ = false;
  VideoStreamConfig current_config_;
  std::mutex lock_;
  RendererReportSink* client_ = nullptr;
  std::unique_ptr<VideoDecodingStream> decoding_stream_;
  DemuxedStream* demuxed_stream_ = nullptr;
  MediaEventLog* media_log_;
  int32_t player_id_;
  bool low_delay_ = false;
  bool received_end_of_stream_ = false;
  bool rendered_end_of_stream_ = false;
  VideoRendererState state_ = VideoRendererState::kUninitialized;
  CreateDecodersCallback create_decoders_;
  bool pending_read_ = false;
  bool drop_frames_;
  RendererBufferingState buffering_state_ = RendererBufferingState::kHaveNothing;
  StatusCallback init_callback_;
  base::OnceClosure flush_callback_;
  MediaToWallClockCallback wall_clock_;
  int64_t start_time_us_ = 0;
  PlaybackStatistics statistics_ = InitMediaCounterRecord();
  const RendererTickClock* tick_clock_;
  std::unique_ptr<VideoFrameSelector> selector_;
  bool was_background_rendering_ = false;
  bool time_progressing_ = false;
  bool have_rendered_frames_ = false;
  MediaSize last_natural_size_;
  bool last_opaque_ = false;
  int64_t fallback_frame_duration_us_ = 0;
  bool painted_first_frame_ = false;
  // The sink has rendered since playback last started: frames may have aged.
  bool rendering_started_ = false;
  uint64_t glitched_renders_ = 0;
  base::CancelableClosure delayed_first_frame_paint_;
  uint64_t initial_buffering_size_;
  uint64_t minimum_buffered_frames_;
  uint64_t maximum_buffered_frames_;
  int64_t last_render_time_us_ = 0;
  int64_t last_frame_ready_time_us_ = 0;
  FrameRateEstimator frame_rate_estimator_;
  std::optional<int32_t> last_reported_frame_rate_;
  std::optional<int64_t> latency_hint_us_;
  bool latency_hint_logged_ = false;
  base::WeakReferenceFactory<VideoRenderer> weak_factory_{this};
  base::WeakReferenceFactory<VideoRenderer> cancel_on_flush_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_VIDEO_RENDERER_H_
