// Orders encoded audio and video frames from separate encoders by timestamp before they reach a
// container writer, and writes ordered frames into a WebM segment.
#ifndef BRONTILE_MEDIA_MUXERS_MUXER_FRAME_ORDERER_H_
#define BRONTILE_MEDIA_MUXERS_MUXER_FRAME_ORDERER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/audio/audio_stream_parameters.h"
#include "media/base/media_time.h"
#include "media/muxers/webm_segment_writer.h"

namespace media {

struct MuxerVideoParameters {
  int32_t width = 0;
  int32_t height = 0;
  double frame_rate = 0;
};

// Alternative 0 audio, 1 video; empty when the frame has been handed on.
using MuxerStreamParameters = std::variant<std::monostate, AudioStreamParameters, MuxerVideoParameters>;

struct EncodedMuxerFrame {
  MuxerStreamParameters params;
  std::optional<std::vector<uint8_t>> codec_description;
  std::string data;
  std::string alpha_data;
  bool is_key_frame = false;

  bool is_audio() const { return std::holds_alternative<AudioStreamParameters>(params); }
  bool is_video() const { return std::holds_alternative<MuxerVideoParameters>(params); }
};

EncodedMuxerFrame InitEncodedMuxerFrame(MuxerStreamParameters params,
                                        std::optional<std::vector<uint8_t>>& description,
                                        std::string& data, std::string& alpha_data,
                                        bool is_key_frame);
void DestroyEncodedMuxerFrame(EncodedMuxerFrame& frame);

// A WebM segment with one video and one audio track, and a one-shot failure flag that makes the
// next write fail (set when the caller's sink has failed).
struct WebmFrameWriter {
  WebmSegmentWriter segment;
  uint64_t video_track = 0;
  uint64_t audio_track = 0;
  bool fail_next_write = false;
};

// Drops the frame and answers false when the failure flag was set (clearing it).
bool WriteWebmFrame(WebmFrameWriter& writer, EncodedMuxerFrame& frame, int64_t relative_us);

class MuxerFrameOrderer {
 public:
  // Gets each frame in timestamp order with its timestamp relative to the recording's start;
  // false from it is passed back to the caller that queued the frame.
  using FrameSink = std::function<bool(EncodedMuxerFrame& frame, MediaTime relative)>;

  MuxerFrameOrderer(bool has_video, bool has_audio, MediaTime start, FrameSink sink);
  ~MuxerFrameOrderer();

  // False when the writer failed or the timestamp cannot be made relative to the start.
  bool QueueEncodedVideo(const MuxerVideoParameters& params, std::string data,
                         std::string alpha_data, std::optional<std::vector<uint8_t>> description,
                         MediaTime timestamp, bool is_key_frame);
  bool QueueEncodedAudio(const AudioStreamParameters& params, std::string data,
                         std::optional<std::vector<uint8_t>> description, MediaTime timestamp);
  // Hands on everything still queued, in timestamp order.
  bool Flush();

  size_t queued_video() const { return video_queue_.size(); }
  size_t queued_audio() const { return audio_queue_.size(); }

 private:
  struct Entry {
    EncodedMuxerFrame frame;
    MediaTime timestamp;
  };
  // Timestamps of one kind never go back: a frame earlier than the last one takes its time.
  struct TimestampState {
    std::optional<MediaTime> last;
    MediaTime Update(MediaTime relative);
  };
  bool Relative(MediaTime timestamp, MediaTime* relative) const;
  bool ProcessQueues(bool flush);

  bool has_video_;
  bool has_audio_;
  bool video_seen_ = false;
  bool audio_seen_ = false;
  TimestampState video_time_;
  TimestampState audio_time_;
  MediaTime start_;
  std::deque<Entry> audio_queue_;
  std::deque<Entry> video_queue_;
  FrameSink sink_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_MUXERS_MUXER_FRAME_ORDERER_H_
