// Values the start-up code and the generated bindings put into a base::Pickle: strings, 32-bit
// values, a small enumeration and a list of URL records. Readers answer false on exhausted or
// malformed data and leave their output as it was; callers reject the whole message then.
#ifndef BRONTILE_ENGINE_COMMON_PICKLE_PARAMS_H_
#define BRONTILE_ENGINE_COMMON_PICKLE_PARAMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/pickle.h"
#include "net/base/url.h"

namespace engine {

// The enumeration's values are 0 to kSmallEnumMax.
inline constexpr int32_t kSmallEnumMax = 10;

struct UrlRecord {
  net::Url url;
  int64_t value = 0;
  std::string text;
};

void WriteStringToPickle(base::Pickle* pickle, const std::string& text);
bool ReadStringFromPickle(base::PickleIterator* iterator, std::string* out);
void WriteInt32ToPickle(base::Pickle* pickle, const int32_t* value);
bool ReadSmallEnumFromPickle(base::PickleIterator* iterator, int32_t* out);

// The count as a 32-bit value, then each record's URL text, value and text.
void WriteUrlRecordsToPickle(base::Pickle* pickle, const std::vector<UrlRecord>& records);
// Fails on a negative count, a record cut short or a URL that does not parse. The records are
// read one by one, so a count larger than the data can hold costs no more than the data.
bool ReadUrlRecordsFromPickle(base::PickleIterator* iterator, std::vector<UrlRecord>* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PICKLE_PARAMS_H_
