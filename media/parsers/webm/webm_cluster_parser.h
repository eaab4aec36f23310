// The Cluster elements of a WebM stream: blocks of the chosen audio and video tracks become parsed
// buffers with timestamps, durations, key flags, side data, discard padding and decryption
// records. Each track holds back its last buffer until its duration is known; buffers are released
// in decode order up to a bound that keeps the tracks consistent.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CLUSTER_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CLUSTER_PARSER_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/parsed_buffer.h"
#include "media/parsers/webm/webm_list_parser.h"

namespace media {

class WebmClusterParser : public WebmParserClient {
 public:
  WebmClusterParser(int64_t timecode_scale_ns, int32_t audio_track_number,
                    std::optional<MediaTime> audio_default_duration, int32_t video_track_number,
                    std::optional<MediaTime> video_default_duration,
                    std::set<int64_t> ignored_tracks, std::string audio_key_id,
                    std::string video_key_id, AudioCodec audio_codec, MediaEventLog* log);
  ~WebmClusterParser() override;

  // Bytes consumed, 0 when more are needed, or -1 on error. Call `GetBuffers` after each call.
  int Parse(const uint8_t* data, int size);
  void GetBuffers(BufferQueueMap* buffers);
  bool ClusterEnded() const { return cluster_ended_; }
  std::optional<MediaTime> cluster_start_time() const { return cluster_start_time_; }
  // Drops the held buffers and any partly parsed cluster.
  void Reset();

  // The duration an Opus packet's TOC gives, or none.
  std::optional<MediaTime> ReadOpusDuration(const uint8_t* data, int size);

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnBinary(int32_t id, const uint8_t* data, int size) override;

 private:
  class Track {
   public:
    Track(int32_t track_number, StreamType type, std::optional<MediaTime> default_duration,
          MediaEventLog* log);
    bool AddBuffer(ParsedBufferRef buffer);
    void ApplyDurationEstimateIfNeeded();
    // Moves queued buffers below `bound` to the ready ring.
    void ExtractReady(MediaTime bound);
    void Reset();
    std::optional<MediaTime> waiting_decode_timestamp() const;

    int32_t track_number() const { return track_number_; }
    std::optional<MediaTime> default_duration() const { return default_duration_; }
    std::deque<ParsedBufferRef>& ready() { return ready_; }

   private:
    bool QueueBuffer(ParsedBufferRef buffer);

    int32_t messages_ = 0;
    int32_t track_number_;
    StreamType type_;
    std::deque<ParsedBufferRef> queued_;
    ParsedBufferRef waiting_;
    std::deque<ParsedBufferRef> ready_;
    std::optional<MediaTime> default_duration_;
    std::optional<MediaTime> estimated_next_duration_;
    MediaEventLog* log_;
  };

  bool ParseBlock(bool simple, const uint8_t* data, int size, const uint8_t* additional,
                  int additional_size, int64_t duration, int64_t discard_padding, bool key_hint);
  bool OnBlock(bool simple, int32_t track_number, int16_t timecode, int64_t duration,
               const uint8_t* data, int size, const uint8_t* additional, int additional_size,
               int64_t discard_padding, bool key_frame);
  void ClearBlockGroup();
  void LimitedMessage(const std::string& text);

  int32_t duration_messages_ = 0;
  double multiplier_;
  std::set<int64_t> ignored_tracks_;
  std::string audio_key_id_;
  std::string video_key_id_;
  AudioCodec audio_codec_;
  WebmListParser parser_;
  std::optional<int64_t> last_block_timecode_;
  std::vector<uint8_t> block_data_;
  bool has_block_ = false;
  int64_t block_duration_ = -1;
  int64_t block_add_id_ = -1;
  std::vector<uint8_t> block_additional_;
  bool has_block_additional_ = false;
  std::optional<int64_t> discard_padding_;
  bool reference_block_ = false;
  int64_t cluster_timecode_ = -1;
  std::optional<MediaTime> cluster_start_time_;
  bool cluster_ended_ = false;
  Track audio_;
  Track video_;
  std::optional<MediaTime> ready_bound_;
  MediaEventLog* log_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CLUSTER_PARSER_H_
