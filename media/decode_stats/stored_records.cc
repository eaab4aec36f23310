#include "media/decode_stats/stored_records.h"

#include <cstring>

namespace media {
namespace {

// A triple is a tag byte, a length (an unsigned LEB128 number of at most four bytes) and the value.
// A record's length is bounded by what the database hands over, so four bytes are plenty.
constexpr uint32_t kMaxLength = (1u << 28) - 1;

void PutLength(std::string* out, uint32_t length) {
  do {
    uint8_t byte = length & 0x7F;
    length >>= 7;
    if (length) byte |= 0x80;
    out->push_back(static_cast<char>(byte));
  } while (length);
}

template <typename T>
void PutField(std::string* out, uint8_t tag, T value) {
  static_assert(std::is_arithmetic_v<T>);
  out->push_back(static_cast<char>(tag));
  PutLength(out, sizeof(T));
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the tree is little-endian only (x86-64)
  out->append(bytes, sizeof(T));
}

void PutNested(std::string* out, uint8_t tag, const std::string& bytes) {
  out->push_back(static_cast<char>(tag));
  PutLength(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool done() const { return rest_.empty(); }

  // The next triple; false when the bytes end inside it.
  bool Next(uint8_t* tag, std::string_view* value) {
    if (rest_.empty()) return false;
    *tag = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (rest_.empty() || shift > 21) return false;
      const uint8_t byte = static_cast<uint8_t>(rest_[0]);
      rest_.remove_prefix(1);
      length |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    if (length > kMaxLength || length > rest_.size()) return false;
    *value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }

 private:
  std::string_view rest_;
};

template <typename T>
bool ReadValue(std::string_view value, T* out) {
  if (value.size() != sizeof(T)) return false;
  std::memcpy(out, value.data(), sizeof(T));
  return true;
}

enum DecodeTags : uint8_t {
  kTagFramesDecoded = 1,
  kTagFramesDropped = 2,
  kTagFramesPowerEfficient = 3,
  kTagLastWriteDate = 4,
  kTagUnweightedDropped = 5,
  kTagUnweightedEfficient = 6,
  kTagUnweightedCount = 7,
};

enum RealtimeTags : uint8_t {
  kTagEntry = 1,
  kTagTimestamp = 1,
  kTagFramesProcessed = 2,
  kTagKeyFramesProcessed = 3,
  kTagP99ProcessingTime = 4,
};

}  // namespace

std::string StoredDecodeStats::Encode() const {
  std::string out;
  if (has(kFramesDecoded)) PutField(&out, kTagFramesDecoded, frames_decoded);
  if (has(kFramesDropped)) PutField(&out, kTagFramesDropped, frames_dropped);
  if (has(kFramesPowerEfficient)) PutField(&out, kTagFramesPowerEfficient, frames_power_efficient);
  if (has(kLastWriteDate)) PutField(&out, kTagLastWriteDate, last_write_date);
  if (has(kUnweightedAverageDroppedRatio)) PutField(&out, kTagUnweightedDropped, unweighted_average_dropped_ratio);
  if (has(kUnweightedAverageEfficientRatio))
    PutField(&out, kTagUnweightedEfficient, unweighted_average_efficient_ratio);
  if (has(kUnweightedPlaybackCount)) PutField(&out, kTagUnweightedCount, unweighted_playback_count);
  return out;
}

bool StoredDecodeStats::Decode(std::string_view bytes, StoredDecodeStats* out) {
  StoredDecodeStats record;
  Reader reader(bytes);
  while (!reader.done()) {
    uint8_t tag;
    std::string_view value;
    if (!reader.Next(&tag, &value)) return false;
    bool ok = true;
    switch (tag) {
      case kTagFramesDecoded: ok = ReadValue(value, &record.frames_decoded); record.present |= kFramesDecoded; break;
      case kTagFramesDropped: ok = ReadValue(value, &record.frames_dropped); record.present |= kFramesDropped; break;
      case kTagFramesPowerEfficient:
        ok = ReadValue(value, &record.frames_power_efficient);
        record.present |= kFramesPowerEfficient;
        break;
      case kTagLastWriteDate: ok = ReadValue(value, &record.last_write_date); record.present |= kLastWriteDate; break;
      case kTagUnweightedDropped:
        ok = ReadValue(value, &record.unweighted_average_dropped_ratio);
        record.present |= kUnweightedAverageDroppedRatio;
        break;
      case kTagUnweightedEfficient:
        ok = ReadValue(value, &record.unweighted_average_efficient_ratio);
        record.present |= kUnweightedAverageEfficientRatio;
        break;
      case kTagUnweightedCount:
        ok = ReadValue(value, &record.unweighted_playback_count);
        record.present |= kUnweightedPlaybackCount;
        break;
      default: break;  // a field of a later version
    }
    if (!ok) return false;
  }
  *out = record;
  return true;
}

std::string StoredRealtimeVideoStats::Encode() const {
  std::string out;
  for (const StoredRealtimeVideoEntry& entry : entries) {
    std::string nested;
    if (entry.has(StoredRealtimeVideoEntry::kTimestamp)) PutField(&nested, kTagTimestamp, entry.timestamp);
    if (entry.has(StoredRealtimeVideoEntry::kFramesProcessed))
      PutField(&nested, kTagFramesProcessed, entry.frames_processed);
    if (entry.has(StoredRealtimeVideoEntry::kKeyFramesProcessed))
      PutField(&nested, kTagKeyFramesProcessed, entry.key_frames_processed);
    if (entry.has(StoredRealtimeVideoEntry::kP99ProcessingTimeMs))
      PutField(&nested, kTagP99ProcessingTime, entry.p99_processing_time_ms);
    PutNested(&out, kTagEntry, nested);
  }
  return out;
}

bool StoredRealtimeVideoStats::Decode(std::string_view bytes, StoredRealtimeVideoStats* out) {
  StoredRealtimeVideoStats record;
  Reader reader(bytes);
  while (!reader.done()) {
    uint8_t tag;
    std::string_view value;
    if (!reader.Next(&tag, &value)) return false;
    if (tag != kTagEntry) continue;
    StoredRealtimeVideoEntry entry;
    Reader fields(value);
    while (!fields.done()) {
      uint8_t field;
      std::string_view field_value;
      if (!fields.Next(&field, &field_value)) return false;
      bool ok = true;
      switch (field) {
        case kTagTimestamp:
          ok = ReadValue(field_value, &entry.timestamp);
          entry.present |= StoredRealtimeVideoEntry::kTimestamp;
          break;
        case kTagFramesProcessed:
          ok = ReadValue(field_value, &entry.frames_processed);
          entry.present |= StoredRealtimeVideoEntry::kFramesProcessed;
          break;
        case kTagKeyFramesProcessed:
          ok = ReadValue(field_value, &entry.key_frames_processed);
          entry.present |= StoredRealtimeVideoEntry::kKeyFramesProcessed;
          break;
        case kTagP99ProcessingTime:
          ok = ReadValue(field_value, &entry.p99_processing_time_ms);
          entry.present |= StoredRealtimeVideoEntry::kP99ProcessingTimeMs;
          break;
        default: break;
      }
      if (!ok) return false;
    }
    record.entries.push_back(entry);
  }
  *out = std::move(record);
  return true;
}

}  // namespace media
