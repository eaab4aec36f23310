// The interface every video encoder of the media stack implements, the options it is started
// with, the record it reports about itself once, its encoded outputs and its status codes.
//
// Every operation ends by running its completion callback exactly once with an encoder status
// (success is the null status). Encoded pictures leave through the output callback given at
// initialisation, in decode order.
#ifndef BRONTILE_MEDIA_ENCODING_VIDEO_ENCODER_H_
#define BRONTILE_MEDIA_ENCODING_VIDEO_ENCODER_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/media_status.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"

namespace media {

// Encoder status codes (10 to 12 are the frame conversion's, frame_conversion.h).
inline constexpr uint16_t kEncoderNotInitialized = 1;
inline constexpr uint16_t kEncoderInitializedTwice = 2;
inline constexpr uint16_t kEncoderFailedEncode = 3;
inline constexpr uint16_t kEncoderUnsupportedProfile = 4;
inline constexpr uint16_t kEncoderUnsupportedConfig = 6;
inline constexpr uint16_t kEncoderInitializationError = 7;
inline constexpr uint16_t kEncoderInvalidOutputBuffer = 17;

// Data keys the encoders attach to a status.
inline constexpr char kEncoderProfileKey[] = "profile";
inline constexpr char kEncoderLibraryErrorKey[] = "library_error";
inline constexpr char kEncoderFrameMappableKey[] = "frame_mappable";
inline constexpr char kEncoderFrameHasGpuBufferKey[] = "frame_has_gpu_memory_buffer";
inline constexpr char kEncoderPixelFormatKey[] = "pixel_format";

enum class EncoderBitrateMode : int32_t { kConstant = 0, kVariable = 1, kExternal = 2 };

struct EncoderBitrate {
  EncoderBitrateMode mode = EncoderBitrateMode::kConstant;
  uint32_t target_bps = 0;
  uint32_t peak_bps = 0;
};

// 0 one layer, 1 two temporal layers, 2 three temporal layers (one spatial layer each).
inline constexpr int32_t kScalabilityL1T1 = 0;
inline constexpr int32_t kScalabilityL1T2 = 1;
inline constexpr int32_t kScalabilityL1T3 = 2;
inline constexpr int32_t kContentHintCamera = 0;
inline constexpr int32_t kContentHintScreen = 1;
inline constexpr int32_t kLatencyRealtime = 0;

struct VideoEncoderOptions {
  std::optional<EncoderBitrate> bitrate;
  std::optional<double> framerate;
  MediaSize frame_size;
  std::optional<int32_t> keyframe_interval;
  int32_t latency_mode = kLatencyRealtime;
  std::optional<int32_t> scalability_mode;
  std::optional<int32_t> content_hint;
  bool h264_annexb = true;
};

// The number of temporal layers a scalability mode asks for (1 when absent or unknown).
int TemporalLayersOf(const VideoEncoderOptions& options);

struct VideoEncodeOptions {
  bool key_frame = false;
  std::optional<int32_t> quantizer;
};

struct EncoderResolutionBitrateLimit {
  int32_t frame_size_pixels = 0;
  int32_t min_start_bitrate_bps = 0;
  int32_t min_bitrate_bps = 0;
  int32_t max_bitrate_bps = 0;
};

// What an encoder reports about itself once, after a successful initialisation.
struct EncoderInfo {
  std::string implementation_name;
  std::optional<int32_t> frame_delay;
  std::optional<int32_t> input_capacity;
  bool supports_native_handle = true;
  bool has_trusted_rate_controller = false;
  bool is_hardware_accelerated = true;
  bool supports_simulcast = false;
  bool reports_average_qp = true;
  int32_t requested_resolution_alignment = 1;
  bool apply_alignment_to_all_simulcast_layers = false;
  bool supports_frame_size_change = false;
  std::vector<uint8_t> fps_allocation[5];
  std::vector<EncoderResolutionBitrateLimit> resolution_bitrate_limits;
};

// One encoded picture. `description` is set on a key frame whose format needs one out of band
// (the avcC record of length-prefixed H.264).
struct VideoEncoderOutput {
  std::vector<uint8_t> data;
  int64_t timestamp_us = 0;
  bool key_frame = false;
  int32_t temporal_id = 0;
  VideoColorSpace color_space;
  std::optional<std::vector<uint8_t>> description;
};

class VideoEncoder {
 public:
  using DoneCallback = base::BoundCallback<void(MediaStatus)>;
  using OutputCallback = base::RepeatingCallback<void(VideoEncoderOutput)>;
  using InfoCallback = base::RepeatingCallback<void(const EncoderInfo&)>;

  virtual ~VideoEncoder() = default;
  virtual void Initialize(int32_t profile, const VideoEncoderOptions& options, InfoCallback info,
                          OutputCallback output, DoneCallback done) = 0;
  virtual void Encode(VideoFrameRef frame, const VideoEncodeOptions& options, DoneCallback done) = 0;
  // Applies new options to a running encoder; the output callback may be replaced (null keeps it).
  virtual void ChangeOptions(const VideoEncoderOptions& options, OutputCallback output,
                             DoneCallback done) = 0;
  // Emits everything the codec still holds.
  virtual void Flush(DoneCallback done) = 0;
};

// Formats the software encoders take: I420, NV12 and the 32-bit RGB formats.
bool IsEncoderInputFormat(int32_t format);
// I420, I420A, NV12, NV12A: formats the encoders feed without conversion.
bool IsPlanarYuvEncoderFormat(int32_t format);
// The status of a refused frame: code 3 with the mappable, GPU-buffer and format entries.
MediaStatus MakeRefusedFrameStatus(const VideoFrame& frame,
                                   const std::source_location& location = std::source_location::current());
// The frame handed to a software encoder, made readable: refused when there is none, or when it is
// of a format the encoders do not take or neither mappable nor in a GPU memory buffer
// (MakeRefusedFrameStatus); a frame in a GPU memory buffer is replaced by its CPU mapping, held
// while the mapped view lives. The status is reported at `location`.
MediaStatus MakeEncoderInputReadable(VideoFrameRef* frame,
                                     const std::source_location& location = std::source_location::current());
// How many threads a software encoder codes a frame of this width with: more for wider frames, at
// most one a core.
unsigned EncoderThreadsFor(int width);
// The rate control the two software video encoders share, on their libraries' configurations
// (which name these fields alike): a target of a tenth of a bit per pixel of each frame at the
// options' frame rate (30 when none) unless the options give a bitrate, the end usage of the
// options' bitrate mode (`vbr` when none; the external mode opens the whole quantizer range to each
// frame's own), the buffer and shoot limits, and key frames at most the options' interval apart.
template <typename Config, typename EndUsage>
void SetSharedRateControl(const VideoEncoderOptions& options, int min_quantizer, int max_quantizer,
                          EndUsage vbr, EndUsage cbr, EndUsage external, Config& config) {
  const double pixels = double(options.frame_size.width) * options.frame_size.height;
  config.rc_undershoot_pct = 50;
  config.rc_overshoot_pct = 50;
  config.rc_buf_optimal_sz = 600;
  config.rc_buf_sz = 1000;
  const double rate = options.framerate && *options.framerate > 0 ? *options.framerate : 30.0;
  uint32_t target_bps = static_cast<uint32_t>(std::min(2e9, pixels * rate * 0.1));
  config.rc_end_usage = vbr;
  config.rc_min_quantizer = min_quantizer;
  config.rc_max_quantizer = max_quantizer;
  if (options.bitrate) {
    if (options.bitrate->target_bps > 0) target_bps = options.bitrate->target_bps;
    switch (options.bitrate->mode) {
      case EncoderBitrateMode::kConstant:
        config.rc_end_usage = cbr;
        break;
      case EncoderBitrateMode::kVariable:
        config.rc_end_usage = vbr;
        break;
      case EncoderBitrateMode::kExternal:
        config.rc_end_usage = external;
        config.rc_min_quantizer = 0;
        config.rc_max_quantizer = 63;
        break;
    }
  }
  config.rc_target_bitrate = std::max(1u, target_bps / 1000);
  config.kf_min_dist = 0;
  config.kf_max_dist = options.keyframe_interval && *options.keyframe_interval > 0
                           ? static_cast<unsigned>(*options.keyframe_interval)
                           : 10000;
}
// A complete event of the media trace category named `name`, with the frame's timestamp, covering
// the codec call that began at `begin` (nothing when the category is off).
class ScopedEncodeTrace {
 public:
  ScopedEncodeTrace(std::string_view name, int64_t timestamp_us);
  ~ScopedEncodeTrace();
  ScopedEncodeTrace(const ScopedEncodeTrace&) = delete;
  ScopedEncodeTrace& operator=(const ScopedEncodeTrace&) = delete;

 private:
  std::string_view name_;
  int64_t timestamp_us_;
  bool on_;
  std::chrono::steady_clock::time_point begin_;
};

// The code points of a colour space (primaries 0 and matrix 255 when not known).
VideoColorDescription ColorSpaceToCodePoints(const VideoColorSpace& color_space);
// The duration of a frame in microseconds: its own when it has one, else one frame period at the
// options' frame rate (30 frames a second when absent).
int64_t EncoderFrameDurationUs(const VideoFrame& frame, const VideoEncoderOptions& options);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_VIDEO_ENCODER_H_
