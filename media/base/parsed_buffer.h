// Parsed media buffers: encoded frames as container parsers emit them, with decode timestamp,
// decoder configuration, stream type, track and an optional preroll chain; the stream information a
// parser reports; and the helpers that merge per-track queues and build subsample entries.
#ifndef BRONTILE_MEDIA_BASE_PARSED_BUFFER_H_
#define BRONTILE_MEDIA_BASE_PARSED_BUFFER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/base/media_helpers.h"
#include "media/base/media_time.h"

namespace media {

class ParsedMediaBuffer;
using ParsedBufferRef = std::shared_ptr<ParsedMediaBuffer>;
using ParsedBufferQueue = std::deque<ParsedBufferRef>;
// Track id -> the buffers of that track in parse order.
using BufferQueueMap = std::map<int32_t, ParsedBufferQueue>;

class ParsedMediaBuffer : public EncodedMediaBuffer {
 public:
  // Copies the bytes; without data the buffer is end of stream and keeps the base's duration,
  // with data the duration starts as no time.
  static ParsedBufferRef Create(const uint8_t* data, size_t size, bool is_key_frame,
                                StreamType stream_type, int32_t track_id);
  ~ParsedMediaBuffer() override;

  // These three also set every buffer of the preroll chain.
  void SetTimestamp(MediaTime timestamp);
  void SetDecodeTimestamp(MediaTime timestamp);
  void SetConfigId(int32_t config_id);

  MediaTime decode_timestamp() const { return decode_timestamp_; }
  int32_t config_id() const { return config_id_; }
  StreamType stream_type() const { return stream_type_; }
  int32_t track_id() const { return track_id_; }
  const ParsedBufferRef& preroll() const { return preroll_; }
  void set_preroll(ParsedBufferRef preroll) { preroll_ = std::move(preroll); }
  bool flag() const { return flag_; }
  void set_flag(bool flag) { flag_ = flag; }

 private:
  ParsedMediaBuffer(StreamType stream_type, int32_t track_id);

  MediaTime decode_timestamp_ = MediaTime::NoTime();
  int32_t config_id_ = -1;
  StreamType stream_type_;
  int32_t track_id_;
  ParsedBufferRef preroll_;
  bool flag_ = false;
};

enum class StreamLiveness : int32_t { kUnknown = 0, kRecorded = 1, kLive = 2 };

struct ParsedStreamInfo {
  explicit ParsedStreamInfo(MediaTime duration) : duration(duration) {}

  MediaTime duration;  // infinite when unknown
  int64_t timeline_offset = 0;
  StreamLiveness liveness = StreamLiveness::kUnknown;
  int32_t detected_audio_track_count = 0;
  int32_t detected_video_track_count = 0;
};

// Merges the track queues into `out` in decode-timestamp order, audio first on ties. False when a
// buffer would go before the last merged one; the input queues are not changed.
bool MergeBufferQueues(const BufferQueueMap& queues, ParsedBufferQueue& out);

struct ByteRange {
  size_t start = 0;
  size_t end = 0;
};
// Turns the protected ranges of the sample [sample_start, sample_end) into subsample entries. The
// ranges must be ordered and inside the sample.
std::vector<SubsampleEntry> BuildSubsampleEntries(size_t sample_start, size_t sample_end,
                                                  const std::vector<ByteRange>& protected_ranges);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_PARSED_BUFFER_H_
