// Metadata of an imported trace: entries by number, each a string or an integer.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_METADATA_TRACKER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_METADATA_TRACKER_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "trace_processor/util/string_interner.h"

namespace trace_processor {

enum MetadataEntry : uint32_t {
  kMetadataTraceUuid = 25,  // the trace's identifier, from the fingerprint of its first bytes
};

// The key an entry is exported under.
inline std::string MetadataEntryName(uint32_t entry) {
  switch (entry) {
    case kMetadataTraceUuid:
      return "trace_uuid";
    default:
      return "entry_" + std::to_string(entry);
  }
}

class MetadataTracker {
 public:
  // A JSON text, exported as the value it reads as.
  struct Json {
    StringId text = kNullStringId;
  };
  using Value = std::variant<StringId, int64_t, Json>;
  void SetString(uint32_t entry, StringId value) { entries_[entry] = value; }
  void SetInteger(uint32_t entry, int64_t value) { entries_[entry] = value; }
  // Entries named by the trace itself.
  void SetNamed(std::string key, Value value) { named_[std::move(key)] = value; }
  const std::map<std::string, Value>& named_entries() const { return named_; }
  const Value* Get(uint32_t entry) const {
    auto it = entries_.find(entry);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::map<uint32_t, Value>& entries() const { return entries_; }

 private:
  std::map<uint32_t, Value> entries_;
  std::map<std::string, Value> named_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_METADATA_TRACKER_H_
