// Stored statistics records as the stores read them back from their database: bytes that may have
// been damaged on disk. Whatever decodes must encode and decode again to the same record.
#ifndef BRONTILE_FUZZ_DECODE_STATS_RECORD_INPUT_H_
#define BRONTILE_FUZZ_DECODE_STATS_RECORD_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "media/decode_stats/stored_records.h"

namespace fuzz {

inline void FeedStoredStatsRecord(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  media::StoredDecodeStats decode_stats;
  if (media::StoredDecodeStats::Decode(bytes, &decode_stats)) {
    media::StoredDecodeStats again;
    FUZZ_ASSERT(media::StoredDecodeStats::Decode(decode_stats.Encode(), &again));
    FUZZ_ASSERT(again.present == decode_stats.present);
    FUZZ_ASSERT(again.Encode() == decode_stats.Encode());
  }
  media::StoredRealtimeVideoStats realtime;
  if (media::StoredRealtimeVideoStats::Decode(bytes, &realtime)) {
    media::StoredRealtimeVideoStats again;
    FUZZ_ASSERT(media::StoredRealtimeVideoStats::Decode(realtime.Encode(), &again));
    FUZZ_ASSERT(again.entries.size() == realtime.entries.size());
    FUZZ_ASSERT(again.Encode() == realtime.Encode());
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DECODE_STATS_RECORD_INPUT_H_
