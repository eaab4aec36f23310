/*
 * Writes and reads small values and URL record lists in a pickle. Reader and writer must agree on
 * field order. The readers that check values fill locals first and assign the caller's output
 * after the last check.
 */
#include "engine/common/pickle_params.h"

#include <utility>

namespace engine {

void WriteStringToPickle(base::Pickle* pickle, const std::string& text) { pickle->WriteString(text); }

bool ReadStringFromPickle(base::PickleIterator* iterator, std::string* out) { return iterator->ReadString(out); }

// `value` is dereferenced unchecked, so it must not be null.
void WriteInt32ToPickle(base::Pickle* pickle, const int32_t* value) { pickle->WriteInt32(*value); }

// Accepts 0 to 10 inclusive; 11 or -1 fails.
bool ReadSmallEnumFromPickle(base::PickleIterator* iterator, int32_t* out) {
  int32_t value = 0;
  if (!iterator->ReadInt32(&value) || value < 0 || value > kSmallEnumMax) return false;
  *out = value;
  return true;
}

void WriteUrlRecordsToPickle(base::Pickle* pickle, const std::vector<UrlRecord>& records) {
  pickle->WriteInt32(static_cast<int32_t>(records.size()));
  for (const UrlRecord& record : records) {
    pickle->WriteString(record.url.text());
    pickle->WriteInt64(record.value);
    pickle->WriteString(record.text);
  }
}

bool ReadUrlRecordsFromPickle(base::PickleIterator* iterator, std::vector<UrlRecord>* out) {
  int32_t count = 0;
  // A count of 0 is valid and leaves `out` empty.
  if (!iterator->ReadInt32(&count) || count < 0) return false;
  // Not sized from the peer's count: each record must be in the data before it takes room.
  std::vector<UrlRecord> records;
  for (int32_t i = 0; i < count; ++i) {
    std::string url_text;
    UrlRecord record;
    if (!iterator->ReadString(&url_text) || !iterator->ReadInt64(&record.value) || !iterator->ReadString(&record.text))
      return false;
    // One URL that does not parse rejects the whole list, including records already read.
    record.url = net::Url::Parse(url_text);
    if (!record.url.is_valid()) return false;
    records.push_back(std::move(record));
  }
  *out = std::move(records);
  return true;
}

}  // namespace engine
