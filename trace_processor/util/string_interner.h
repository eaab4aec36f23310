// The strings of an imported trace: each distinct text gets a 32-bit id once (0 is the null
// string). Texts of 1024 bytes or more are large: kept one by one, never deduplicated, with ids that
// have bit 31 set.
#ifndef BRONTILE_TRACE_PROCESSOR_UTIL_STRING_INTERNER_H_
#define BRONTILE_TRACE_PROCESSOR_UTIL_STRING_INTERNER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "trace_processor/util/open_hash_map.h"

namespace trace_processor {

using StringId = uint32_t;
inline constexpr StringId kNullStringId = 0;

class StringInterner {
 public:
  static constexpr size_t kLargeStringSize = 1024;
  static constexpr StringId kLargeStringBit = 0x80000000u;

  StringInterner();
  StringInterner(const StringInterner&) = delete;
  StringInterner& operator=(const StringInterner&) = delete;

  // The text's id; a large text gets a new id each time.
  StringId Intern(std::string_view text);
  StringId InsertLargeString(std::string_view text);
  // The id of a regular text interned before, without interning it.
  std::optional<StringId> Find(std::string_view text) const;
  // The text of an id handed out (the empty text for 0).
  std::string_view Get(StringId id) const;
  size_t regular_count() const { return texts_.size(); }
  size_t large_count() const { return large_.size(); }

 private:
  std::deque<std::string> texts_;  // id - 1; addresses stay put
  OpenHashMap<std::string_view, StringId> ids_;
  std::vector<std::unique_ptr<std::string>> large_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_STRING_INTERNER_H_
