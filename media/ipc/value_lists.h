// The values of the three single-purpose sinks (ipc/bindings/defs/media/single_purpose_sinks.toml):
// a flagged list of 64-bit values {24, 0; +8 bit 0 flag, +16 array of i64} and a table of 64-bit
// pairs with two header values {32, 0; +8 i64 first, +16 i64 second, +24 map i64 -> i64}.
#ifndef BRONTILE_MEDIA_IPC_VALUE_LISTS_H_
#define BRONTILE_MEDIA_IPC_VALUE_LISTS_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace media {

struct FlaggedU64List {
  bool flag = false;
  std::vector<int64_t> values;
  bool operator==(const FlaggedU64List&) const = default;
};

struct ValueTable {
  int64_t first = 0;
  int64_t second = 0;
  // The map's pairs in wire order (a repeated key is kept as it came).
  std::vector<std::pair<int64_t, int64_t>> entries;
  bool operator==(const ValueTable&) const = default;
};

// The values array is always written, an empty list as an array of count 0.
void SerializeFlaggedU64List(const FlaggedU64List& list, ::ipc::bindings::PayloadFragment* fragment);
// The struct at `at` into a new list; an absent values array reads as an empty one.
bool ReadFlaggedU64List(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                        std::unique_ptr<FlaggedU64List>* out);

// Keys and values in the vector's order, both of count n.
void SerializeValueTable(const ValueTable& table, ::ipc::bindings::PayloadFragment* fragment);
// The struct at `at` into a new table: first, second, then the map (keys and values read into two
// vectors; only when both read and their counts agree are the pairs inserted, in wire order).
bool ReadValueTable(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<ValueTable>* out);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_VALUE_LISTS_H_
