// What a new command stream can do, as the GPU process describes it in the creation reply: the
// short record (flags, a few numbers, two lists and a text) and the long record (a fixed block
// of numbers). Both travel as legacy pickles inside native blob structs; the pickle order is
// fixed here and is not the declaration order everywhere (see the writers).
#ifndef BRONTILE_GPU_IPC_CAPABILITY_RECORDS_H_
#define BRONTILE_GPU_IPC_CAPABILITY_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/pickle.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace gpu::ipc {

// The 8-byte element of the short record's lists: two 32-bit values.
struct CapabilityEntry {
  int32_t first = 0;
  int32_t second = 0;
  bool operator==(const CapabilityEntry&) const = default;
};
void WritePickledCapabilityEntry(base::Pickle* pickle, const CapabilityEntry& entry);
bool ReadPickledCapabilityEntry(base::PickleIterator* it, CapabilityEntry* out);

inline constexpr int64_t kDefaultFormatMask = 0x20f0;  // codes 4, 5, 6, 7 and 13
inline constexpr int64_t kFormatMaskLimit = 0x20000;   // one bit per code 0 to 16
inline constexpr int32_t kMaxCapabilityEntries = 0x0fffffff;

struct ShortCapabilityRecord {
  int32_t count_a = 0;
  int32_t count_b = 0;
  bool flag00 = false;
  uint8_t local_byte = 0;  // not carried by the pickle
  std::array<bool, 15> flag01_to_15{};
  bool flag16 = false;
  bool flag17 = false;
  std::array<bool, 5> flag18_to_22{};
  bool flag23 = false;
  bool flag24 = false;
  int32_t value_a = 2;
  int32_t value_b = 0;
  bool flag25 = true;
  bool flag26 = false;
  int64_t format_mask = kDefaultFormatMask;
  std::vector<CapabilityEntry> entries;
  // Sorted by key, keys unique.
  std::vector<std::pair<int32_t, std::vector<CapabilityEntry>>> entries_by_key;
  std::string text;
  bool operator==(const ShortCapabilityRecord&) const = default;
};

// A value pair of the long record.
struct LongCapabilityPair {
  int64_t wide = 0;
  int32_t narrow = 0;
  bool operator==(const LongCapabilityPair&) const = default;
};

struct LongCapabilityRecord {
  std::array<int32_t, 18> group_a{};
  std::array<int32_t, 18> group_b{};
  int32_t single = 0;
  std::array<int32_t, 8> eight{};
  std::array<int32_t, 2> local_values{};  // not carried by the pickle
  std::array<int32_t, 6> six_a{};
  std::array<LongCapabilityPair, 3> pairs{};
  std::array<int32_t, 6> six_b{};
  int64_t wide_a = 0;
  float real = 0.0f;
  std::array<int32_t, 3> three{};
  int64_t wide_b = 0;
  std::array<int32_t, 11> eleven{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  std::array<bool, 3> bools{};
  bool operator==(const LongCapabilityRecord&) const = default;
};

void WritePickledIntGroup18(base::Pickle* pickle, const std::array<int32_t, 18>& group);
bool ReadPickledIntGroup18(base::PickleIterator* it, std::array<int32_t, 18>* out);

void WritePickledShortCapabilities(base::Pickle* pickle, const ShortCapabilityRecord& record);
// Fails at the first value that cannot be read, a format mask of 0x20000 or more (or negative),
// an entry count outside 0 to 0x0fffffff or a pair count below 0, and a count whose elements the
// remaining bytes could not hold (checked before anything is allocated). A failing pair leaves
// the record's keyed entries as they were; of equal keys the first on the wire is kept.
bool ReadPickledShortCapabilities(base::PickleIterator* it, ShortCapabilityRecord* out);

void WritePickledLongCapabilities(base::Pickle* pickle, const LongCapabilityRecord& record);
// The same sequence; the two local values keep what the record held.
bool ReadPickledLongCapabilities(base::PickleIterator* it, LongCapabilityRecord* out);

// False for a code above 16; otherwise the code's bit of the mask.
bool IsFormatInMask(uint32_t code, const ShortCapabilityRecord& record);

// The generated pickled-record helpers find these by argument-dependent lookup.
inline void WritePickle(const ShortCapabilityRecord& record, base::Pickle* pickle) {
  WritePickledShortCapabilities(pickle, record);
}
inline bool ReadPickle(base::PickleIterator* it, ShortCapabilityRecord* out) {
  return ReadPickledShortCapabilities(it, out);
}
inline void WritePickle(const LongCapabilityRecord& record, base::Pickle* pickle) {
  WritePickledLongCapabilities(pickle, record);
}
inline bool ReadPickle(base::PickleIterator* it, LongCapabilityRecord* out) {
  return ReadPickledLongCapabilities(it, out);
}

// The records as native blob structs {16, 0; +8 byte array holding the pickle's payload}; the
// readers refuse an absent blob (at 0) and never write the message.
void SerializeShortCapabilityBlob(const ShortCapabilityRecord& record,
                                  ::ipc::bindings::PayloadFragment* fragment);
void SerializeLongCapabilityBlob(const LongCapabilityRecord& record,
                                 ::ipc::bindings::PayloadFragment* fragment);
bool ReadShortCapabilityBlob(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             ShortCapabilityRecord* out);
bool ReadLongCapabilityBlob(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            LongCapabilityRecord* out);

}  // namespace gpu::ipc

#endif  // BRONTILE_GPU_IPC_CAPABILITY_RECORDS_H_
