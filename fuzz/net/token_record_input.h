// The token store's stored rows through their record parsers: the input's first byte picks the
// record kind (StoredToken, IssuerConfig, TopLevelConfig, RedemptionRecord,
// IssuerTopLevelPairConfig), the rest is the row's bytes as the database hands them back. A row
// that parses writes bytes that parse back to the same record, and writing that record again gives
// the same bytes. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_TOKEN_RECORD_INPUT_H_
#define BRONTILE_FUZZ_NET_TOKEN_RECORD_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/tokens/token_records.h"

namespace fuzz {

template <typename Record>
bool CheckStoredRecord(std::string_view bytes) {
  Record record;
  if (!record.Parse(bytes)) return false;
  const std::string written = record.Serialize();
  Record again;
  FUZZ_ASSERT(again.Parse(written));
  FUZZ_ASSERT(again == record);
  FUZZ_ASSERT(again.Serialize() == written);
  return true;
}

// Whether the row parsed.
inline bool FeedTokenRecord(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      return CheckStoredRecord<net::StoredToken>(bytes);
    case 1:
      return CheckStoredRecord<net::IssuerConfig>(bytes);
    case 2:
      return CheckStoredRecord<net::TopLevelConfig>(bytes);
    case 3:
      return CheckStoredRecord<net::RedemptionRecord>(bytes);
    default:
      return CheckStoredRecord<net::IssuerTopLevelPairConfig>(bytes);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_TOKEN_RECORD_INPUT_H_
