// The stored-request harness's check, shared with its corpus test: whatever the bytes, the record
// is either the constructor's or a stored one (number_c 2), and its header names are unique
// without regard to ASCII case.
#ifndef BRONTILE_FUZZ_RENDER_COMMON_STORED_REQUEST_CHECKS_H_
#define BRONTILE_FUZZ_RENDER_COMMON_STORED_REQUEST_CHECKS_H_

#include <iterator>
#include <string_view>

#include "render_common/network/request_record_conversions.h"

namespace fuzz {

inline bool CheckStoredRequest(std::string_view bytes) {
  auto record = render_common::RequestRecordFromStoredMessage(bytes);
  if (!record || !record->linked_url) return false;
  if (record->number_c != 0 && record->number_c != 2) return false;
  if (record->number_c == 0 && !render_common::RequestRecordsEqual(*record, render_common::RequestRecord())) return false;
  const render_common::HeaderNameLess less;
  for (auto it = record->header_map.begin(); it != record->header_map.end(); ++it) {
    auto next = std::next(it);
    if (next != record->header_map.end() && !less(it->first, next->first)) return false;
  }
  return record->linked_url->kind >= 0 && record->linked_url->kind <= 3;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_STORED_REQUEST_CHECKS_H_
