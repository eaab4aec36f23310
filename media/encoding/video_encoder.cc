/*
 * Holds the helpers an encoder calls around its codec: they test and map the incoming frame,
 * choose a thread count and a layer count, work out the frame's duration, time the codec call for
 * tracing and turn colour ids into code points. They are free functions without shared state,
 * apart from the trace object, which measures its own lifetime. MakeEncoderInputReadable has to
 * come before pixels are read, as it may swap the frame for a mapped one.
 */
#include "media/encoding/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "media/base/media_trace.h"

namespace media {

int TemporalLayersOf(const VideoEncoderOptions& options) {
  if (!options.scalability_mode) return 1;
  switch (*options.scalability_mode) {
    case kScalabilityL1T2:
      return 2;
    case kScalabilityL1T3:
      return 3;
    default:
      return 1;
  }
}

bool IsEncoderInputFormat(int32_t format) {
  // Each accepted format is a set bit of the mask: 1, 6, 10, 11, 27 and 28. The range test must
  // come first, because a shift by a negative count or by 32 or more is undefined.
  return format >= 0 && format <= 28 && ((0x18000C42u >> format) & 1u) != 0;
}

bool IsPlanarYuvEncoderFormat(int32_t format) {
  return format == kPixelFormatI420 || format == kPixelFormatI420A || format == kPixelFormatNV12 ||
         format == kPixelFormatNV12A;
}

MediaStatus MakeRefusedFrameStatus(const VideoFrame& frame, const std::source_location& location) {
  MediaStatus status = MakeEncoderStatus(kEncoderFailedEncode, "Unexpected frame format.", location);
  status.data()->data.insert_or_assign(kEncoderFrameMappableKey, MediaValue(IsVideoFrameMappable(frame)));
  status.data()->data.insert_or_assign(kEncoderFrameHasGpuBufferKey,
                                       MediaValue(frame.has_gpu_memory_buffer()));
  status.data()->data.insert_or_assign(kEncoderPixelFormatKey, MediaValue(frame.format()));
  return status;
}

MediaStatus MakeEncoderInputReadable(VideoFrameRef* frame, const std::source_location& location) {
  if (!*frame) return MakeEncoderStatus(kEncoderFailedEncode, "No frame provided for encoding.", location);
  if (!IsEncoderInputFormat((*frame)->format()) ||
      !(IsVideoFrameMappable(**frame) || (*frame)->has_gpu_memory_buffer())) {
    return MakeRefusedFrameStatus(**frame, location);
  }
  // The caller's reference is replaced only once mapping has worked; on failure it still names the
  // original frame.
  if ((*frame)->has_gpu_memory_buffer()) {
    VideoFrameRef mapped = MapGpuMemoryBufferFrame(*frame);
    if (!mapped) {
      return MakeEncoderStatus(kEncoderFailedEncode, "Failed to map the frame's GPU memory buffer.", location);
    }
    *frame = std::move(mapped);
  }
  return MediaStatus();
}

unsigned EncoderThreadsFor(int width) {
  // hardware_concurrency may return 0 when the count is not known, hence the floor of 1. A
  // 1280-wide frame wants 4 threads but gets 2 on a two-core machine.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = width >= 1920 ? 8 : width >= 1280 ? 4 : width >= 640 ? 2 : 1;
  return std::min(wanted, cores);
}

// The category is looked up once, so the destructor can't use a begin time that was not taken if
// tracing is switched on in between. Only a view of the name is kept, so its text must outlive
// this object.
ScopedEncodeTrace::ScopedEncodeTrace(std::string_view name, int64_t timestamp_us)
    : name_(name), timestamp_us_(timestamp_us), on_(IsMediaTraceCategoryOn()) {
  if (on_) begin_ = std::chrono::steady_clock::now();
}

ScopedEncodeTrace::~ScopedEncodeTrace() {
  if (!on_) return;
  const std::string timestamp = std::to_string(timestamp_us_);
  MediaTraceEvent event{MediaTracePhase::kComplete, name_, static_cast<uint64_t>(timestamp_us_), "timestamp", timestamp};
  event.duration_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin_).count();
  EmitMediaTraceEvent(event);
}

int64_t EncoderFrameDurationUs(const VideoFrame& frame, const VideoEncoderOptions& options) {
  if (frame.metadata().frame_duration_us && *frame.metadata().frame_duration_us > 0) {
    return *frame.metadata().frame_duration_us;
  }
  const double rate = options.framerate && *options.framerate > 0 ? *options.framerate : 30.0;
  const double duration = std::round(1e6 / rate);
  // 30 frames a second gives 33333. A rate above two million would round to 0, so the result is
  // held at 1 or more.
  return duration < 1 ? 1 : static_cast<int64_t>(duration);
}

// Each id is an index into its table, so the tables must stay in the order of the enums: matrix
// index 2 gives code point 1 and index 3 gives 4. An id past the end of its table leaves that
// field at its default.
VideoColorDescription ColorSpaceToCodePoints(const VideoColorSpace& color_space) {
  static constexpr uint8_t kPrimaries[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22};
  static constexpr uint8_t kTransfers[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  static constexpr uint8_t kMatrices[] = {255, 0, 1, 4, 5, 6, 7, 8, 9, 10, 11};
  VideoColorDescription points;
  const auto primaries = static_cast<size_t>(color_space.primaries);
  const auto transfer = static_cast<size_t>(color_space.transfer);
  const auto matrix = static_cast<size_t>(color_space.matrix);
  if (primaries < std::size(kPrimaries)) points.primaries = kPrimaries[primaries];
  if (transfer < std::size(kTransfers)) points.transfer = kTransfers[transfer];
  if (matrix < std::size(kMatrices)) points.matrix = kMatrices[matrix];
  points.range = static_cast<uint8_t>(color_space.range);
  return points;
}

}  // namespace media
