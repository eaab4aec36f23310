// The records the statistics stores keep in their database, and their encoding there: one
// (tag, length, value) triple per present field, absent fields left out, so a record read back
// knows which fields were written. Numbers are little-endian; a list is a run of nested records
// under one tag. Decoding refuses anything that does not read exactly (a short field, a length that
// runs past the end, a known tag of the wrong size) and skips tags it does not know.
#ifndef BRONTILE_MEDIA_DECODE_STATS_STORED_RECORDS_H_
#define BRONTILE_MEDIA_DECODE_STATS_STORED_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// The record of one video description in the decode-statistics database.
struct StoredDecodeStats {
  enum Field : uint32_t {
    kFramesDecoded = 1,
    kFramesDropped = 2,
    kFramesPowerEfficient = 4,
    kLastWriteDate = 8,
    kUnweightedAverageDroppedRatio = 16,
    kUnweightedAverageEfficientRatio = 32,
    kUnweightedPlaybackCount = 64,
  };

  bool has(Field field) const { return (present & field) != 0; }
  void set_frames_decoded(uint64_t v) { frames_decoded = v; present |= kFramesDecoded; }
  void set_frames_dropped(uint64_t v) { frames_dropped = v; present |= kFramesDropped; }
  void set_frames_power_efficient(uint64_t v) { frames_power_efficient = v; present |= kFramesPowerEfficient; }
  void set_last_write_date(double v) { last_write_date = v; present |= kLastWriteDate; }
  void set_unweighted_average_dropped_ratio(double v) { unweighted_average_dropped_ratio = v; present |= kUnweightedAverageDroppedRatio; }
  void set_unweighted_average_efficient_ratio(double v) { unweighted_average_efficient_ratio = v; present |= kUnweightedAverageEfficientRatio; }
  void set_unweighted_playback_count(uint64_t v) { unweighted_playback_count = v; present |= kUnweightedPlaybackCount; }

  std::string Encode() const;
  // False (and `out` untouched) when `bytes` is not a record.
  static bool Decode(std::string_view bytes, StoredDecodeStats* out);
  bool operator==(const StoredDecodeStats&) const = default;

  uint32_t present = 0;
  uint64_t frames_decoded = 0;
  uint64_t frames_dropped = 0;
  uint64_t frames_power_efficient = 0;
  double last_write_date = 0;  // milliseconds since 1970-01-01 UTC
  double unweighted_average_dropped_ratio = 0;
  double unweighted_average_efficient_ratio = 0;
  uint64_t unweighted_playback_count = 0;
};

// One measurement of a real-time video stream.
struct StoredRealtimeVideoEntry {
  enum Field : uint32_t {
    kTimestamp = 1,
    kFramesProcessed = 2,
    kKeyFramesProcessed = 4,
    kP99ProcessingTimeMs = 8,
  };

  bool has(Field field) const { return (present & field) != 0; }
  void set_timestamp(double v) { timestamp = v; present |= kTimestamp; }
  void set_frames_processed(uint32_t v) { frames_processed = v; present |= kFramesProcessed; }
  void set_key_frames_processed(uint32_t v) { key_frames_processed = v; present |= kKeyFramesProcessed; }
  void set_p99_processing_time_ms(float v) { p99_processing_time_ms = v; present |= kP99ProcessingTimeMs; }
  bool operator==(const StoredRealtimeVideoEntry&) const = default;

  uint32_t present = 0;
  double timestamp = 0;  // milliseconds since 1970-01-01 UTC
  uint32_t frames_processed = 0;
  uint32_t key_frames_processed = 0;
  float p99_processing_time_ms = 0;
};

// The measurements of one real-time stream configuration, newest first.
struct StoredRealtimeVideoStats {
  std::string Encode() const;
  static bool Decode(std::string_view bytes, StoredRealtimeVideoStats* out);
  bool operator==(const StoredRealtimeVideoStats&) const = default;

  std::vector<StoredRealtimeVideoEntry> entries;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_STORED_RECORDS_H_
