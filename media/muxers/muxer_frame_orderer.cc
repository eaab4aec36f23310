/*
 * Merges encoded audio and video into one sequence by timestamp and turns ordered frames into WebM
 * blocks. Each queue call makes the timestamp relative to the start, keeps it from going backwards
 * within its kind, appends the frame and runs ProcessQueues, which passes frames to the sink while
 * the order is certain. A frame waits as long as the other kind is expected and has nothing
 * queued; Flush lifts that wait.
 */
#include "media/muxers/muxer_frame_orderer.h"

#include <limits>
#include <utility>

#include "base/logging.h"
#include "media/base/media_trace.h"

namespace media {
namespace {

void TraceFrame(std::string_view name, MediaTime timestamp, std::optional<bool> key_frame) {
  // Tested first so that the timestamp is turned into text only while tracing is on.
  if (!IsMediaTraceCategoryOn()) return;
  const std::string time = std::to_string(timestamp.InMicroseconds());
  MediaTraceEvent event{MediaTracePhase::kComplete, name, 0, "timestamp", time};
  if (key_frame) {
    event.arg2_name = "is_key_frame";
    event.arg2_value = *key_frame ? "true" : "false";
  }
  EmitMediaTraceEvent(event);
}

}  // namespace

// Moves the description, data and alpha data out of the caller's variables, so they must not be
// read for content afterwards.
EncodedMuxerFrame InitEncodedMuxerFrame(MuxerStreamParameters params,
                                        std::optional<std::vector<uint8_t>>& description,
                                        std::string& data, std::string& alpha_data,
                                        bool is_key_frame) {
  EncodedMuxerFrame frame;
  frame.params = std::move(params);
  frame.codec_description = std::move(description);
  frame.data = std::move(data);
  frame.alpha_data = std::move(alpha_data);
  frame.is_key_frame = is_key_frame;
  return frame;
}

void DestroyEncodedMuxerFrame(EncodedMuxerFrame& frame) { frame = EncodedMuxerFrame(); }

// The frame is emptied on every path, whether or not the write succeeds, so a caller cannot retry
// with the same object.
bool WriteWebmFrame(WebmFrameWriter& writer, EncodedMuxerFrame& frame, int64_t relative_us) {
  if (writer.fail_next_write) {
    writer.fail_next_write = false;
    DestroyEncodedMuxerFrame(frame);
    return false;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t ns = 0;
  // Saturates instead of wrapping: 1,500 us becomes 1,500,000 ns, while a product beyond 64 bits
  // becomes the largest or smallest value by sign. A negative result is then refused by the
  // segment writer.
  if (__builtin_mul_overflow(relative_us, int64_t{1000}, &ns)) ns = relative_us >= 0 ? kMax : kMin;
  // Track 0 stays for a frame with neither parameter kind, and the segment writer refuses it
  // because track numbers start at 1.
  uint64_t track = 0;
  if (frame.is_video()) track = writer.video_track;
  if (frame.is_audio()) track = writer.audio_track;
  const auto* data = reinterpret_cast<const uint8_t*>(frame.data.data());
  bool ok = false;
  if (!frame.alpha_data.empty()) {
    ok = writer.segment.AddFrameWithAdditional(
        data, frame.data.size(), reinterpret_cast<const uint8_t*>(frame.alpha_data.data()),
        frame.alpha_data.size(), 1, track, ns, frame.is_key_frame);
  } else {
    ok = writer.segment.AddFrame(data, frame.data.size(), track, ns, frame.is_key_frame);
  }
  DestroyEncodedMuxerFrame(frame);
  return ok;
}

MediaTime MuxerFrameOrderer::TimestampState::Update(MediaTime relative) {
  // Times 10, 30, 20 come out as 10, 30, 30. ProcessQueues relies on this: the front of a queue is
  // the earliest time that kind can still deliver.
  if (last && relative < *last) relative = *last;
  last = relative;
  return relative;
}

// The two flags name the kinds to wait for. If a declared kind never arrives, the other one stays
// queued until Flush.
MuxerFrameOrderer::MuxerFrameOrderer(bool has_video, bool has_audio, MediaTime start,
                                     FrameSink sink)
    : has_video_(has_video), has_audio_(has_audio), start_(start), sink_(std::move(sink)) {}

MuxerFrameOrderer::~MuxerFrameOrderer() = default;

bool MuxerFrameOrderer::Relative(MediaTime timestamp, MediaTime* relative) const {
  if (start_.is_infinite()) {
    // An infinite start leaves no time to measure from when the frame carries it too.
    if (timestamp == start_) return false;
    *relative = -start_;
    return true;
  }
  *relative = timestamp - start_;
  return true;
}

bool MuxerFrameOrderer::QueueEncodedVideo(const MuxerVideoParameters& params, std::string data,
                                          std::string alpha_data,
                                          std::optional<std::vector<uint8_t>> description,
                                          MediaTime timestamp, bool is_key_frame) {
  TraceFrame("QueueEncodedVideo", timestamp, is_key_frame);
  video_seen_ = true;
  // An empty frame counts as success but is dropped here, before it can clear the queue or move
  // the video clock.
  if (data.empty()) return true;
  // Until audio arrives, only the video from the latest key frame on is kept.
  if (has_audio_ && !audio_seen_ && is_key_frame) video_queue_.clear();
  MediaTime relative;
  if (!Relative(timestamp, &relative)) {
    LOG(ERROR) << "video frame at the infinite start time refused";
    return false;
  }
  EncodedMuxerFrame frame =
      InitEncodedMuxerFrame(params, description, data, alpha_data, is_key_frame);
  video_queue_.push_back({std::move(frame), video_time_.Update(relative)});
  return ProcessQueues(false);
}

bool MuxerFrameOrderer::QueueEncodedAudio(const AudioStreamParameters& params, std::string data,
                                          std::optional<std::vector<uint8_t>> description,
                                          MediaTime timestamp) {
  TraceFrame("QueueEncodedAudio", timestamp, std::nullopt);
  audio_seen_ = true;
  MediaTime relative;
  if (!Relative(timestamp, &relative)) {
    LOG(ERROR) << "audio frame at the infinite start time refused";
    return false;
  }
  std::string alpha;
  // Audio frames are all marked as key frames; the empty `alpha` exists because the parameter is a
  // reference.
  EncodedMuxerFrame frame = InitEncodedMuxerFrame(params, description, data, alpha, true);
  audio_queue_.push_back({std::move(frame), audio_time_.Update(relative)});
  return ProcessQueues(false);
}

// A frame queued after a flush may still carry an earlier time than one already handed on, so the
// order across kinds holds only up to this call.
bool MuxerFrameOrderer::Flush() { return ProcessQueues(true); }

bool MuxerFrameOrderer::ProcessQueues(bool flush) {
  for (;;) {
    std::deque<Entry>* from = nullptr;
    if (!video_queue_.empty() && !audio_queue_.empty()) {
      // Equal times put audio first. With audio at 0, 20, 40 and video at 33, the sink gets audio
      // 0 and 20, then video 33; audio 40 waits for the next video frame.
      from = audio_queue_.front().timestamp <= video_queue_.front().timestamp ? &audio_queue_
                                                                              : &video_queue_;
    } else if (!video_queue_.empty() && (flush || !has_audio_)) {
      from = &video_queue_;
    } else if (!audio_queue_.empty() && (flush || !has_video_)) {
      from = &audio_queue_;
    } else {
      return true;
    }
    // Taken off the queue before the sink runs, so a frame the sink refuses is gone, while those
    // behind it stay for the next call.
    Entry entry = std::move(from->front());
    from->pop_front();
    if (!sink_(entry.frame, entry.timestamp)) return false;
  }
}

}  // namespace media
