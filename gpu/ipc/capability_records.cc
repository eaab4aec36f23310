/*
 * Writes and reads the two capability records as pickles, and wraps them as blobs for messages.
 * Values carry no names or tags in the pickle, so each reader must take them in exactly the order
 * and width its writer used. The short record also holds variable lists, whose counts are compared
 * with the bytes left before memory is reserved. The long record is a fixed run of numbers and has
 * no counts. The readers fill the caller's record as they go, so a failed read can leave it partly
 * changed.
 */
#include "gpu/ipc/capability_records.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"

namespace gpu::ipc {
namespace {

constexpr size_t kEntryBytes = 8;      // two pickled i32
// The smallest size a keyed pair can take, 4 bytes of key and 4 of count, which makes it a lower
// bound for checking the number of pairs.
constexpr size_t kMinPairBytes = 8;    // a key and an empty list's count

void WriteCount(base::Pickle* pickle, size_t count) {
  // Counts are read back as signed and refused when negative, so a larger size ends the process
  // instead of being written.
  CHECK_LE(count, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  pickle->WriteInt32(static_cast<int32_t>(count));
}

void WriteEntries(base::Pickle* pickle, const std::vector<CapabilityEntry>& entries) {
  WriteCount(pickle, entries.size());
  for (const CapabilityEntry& entry : entries) WritePickledCapabilityEntry(pickle, entry);
}

// A count of 0 to 0x0fffffff whose entries the remaining bytes can hold; then the entries, read
// in place into a vector of that size.
bool ReadEntries(base::PickleIterator* it, std::vector<CapabilityEntry>* out) {
  int32_t count = 0;
  if (!it->ReadInt32(&count) || count < 0 || count > kMaxCapabilityEntries) return false;
  // Computed in 64 bits so the product cannot wrap. A count of 3 needs 24 remaining bytes; with 20
  // left the read fails before the vector is resized.
  if (static_cast<uint64_t>(count) * kEntryBytes > it->RemainingBytes()) return false;
  out->resize(static_cast<size_t>(count));
  for (CapabilityEntry& entry : *out) {
    if (!ReadPickledCapabilityEntry(it, &entry)) return false;
  }
  return true;
}

bool ReadBoolValue(base::PickleIterator* it, bool* out) { return it->ReadBool(out); }

template <size_t N>
void WriteInts(base::Pickle* pickle, const std::array<int32_t, N>& values) {
  for (int32_t v : values) pickle->WriteInt32(v);
}
// The length comes from the array type and is not in the pickle, so changing N on one side shifts
// every value behind it. Elements read before a failure keep their new values.
template <size_t N>
bool ReadInts(base::PickleIterator* it, std::array<int32_t, N>* values) {
  for (int32_t& v : *values) {
    if (!it->ReadInt32(&v)) return false;
  }
  return true;
}

}  // namespace

void WritePickledCapabilityEntry(base::Pickle* pickle, const CapabilityEntry& entry) {
  pickle->WriteInt32(entry.first);
  pickle->WriteInt32(entry.second);
}

bool ReadPickledCapabilityEntry(base::PickleIterator* it, CapabilityEntry* out) {
  return it->ReadInt32(&out->first) && it->ReadInt32(&out->second);
}

void WritePickledIntGroup18(base::Pickle* pickle, const std::array<int32_t, 18>& group) {
  WriteInts(pickle, group);
}

bool ReadPickledIntGroup18(base::PickleIterator* it, std::array<int32_t, 18>* out) {
  return ReadInts(it, out);
}

// The statement order below is the wire format. Moving a line, or adding a field in the middle,
// must be matched in ReadPickledShortCapabilities.
void WritePickledShortCapabilities(base::Pickle* pickle, const ShortCapabilityRecord& record) {
  pickle->WriteInt32(record.count_a);
  pickle->WriteInt32(record.count_b);
  pickle->WriteBool(record.flag00);
  for (bool flag : record.flag01_to_15) pickle->WriteBool(flag);
  // Flag 17 goes before flag 16, and flags 25 and 26 before 23 and 24.
  pickle->WriteBool(record.flag17);
  pickle->WriteBool(record.flag16);
  for (bool flag : record.flag18_to_22) pickle->WriteBool(flag);
  pickle->WriteBool(record.flag25);
  pickle->WriteBool(record.flag26);
  pickle->WriteBool(record.flag23);
  pickle->WriteBool(record.flag24);
  pickle->WriteInt32(record.value_a);
  pickle->WriteInt32(record.value_b);
  pickle->WriteInt64(record.format_mask);
  WriteEntries(pickle, record.entries);
  // The keyed lists follow as a pair count, then for each pair its key and a complete counted
  // list.
  WriteCount(pickle, record.entries_by_key.size());
  for (const auto& [key, entries] : record.entries_by_key) {
    pickle->WriteInt32(key);
    WriteEntries(pickle, entries);
  }
  pickle->WriteString(record.text);
}

bool ReadPickledShortCapabilities(base::PickleIterator* it, ShortCapabilityRecord* out) {
  // Short-circuit evaluation runs the reads from left to right, so the order of the conditions is
  // the pickle order.
  if (!it->ReadInt32(&out->count_a) || !it->ReadInt32(&out->count_b) ||
      !ReadBoolValue(it, &out->flag00)) {
    return false;
  }
  for (bool& flag : out->flag01_to_15) {
    if (!ReadBoolValue(it, &flag)) return false;
  }
  if (!ReadBoolValue(it, &out->flag17) || !ReadBoolValue(it, &out->flag16)) return false;
  for (bool& flag : out->flag18_to_22) {
    if (!ReadBoolValue(it, &flag)) return false;
  }
  if (!ReadBoolValue(it, &out->flag25) || !ReadBoolValue(it, &out->flag26) ||
      !ReadBoolValue(it, &out->flag23) || !ReadBoolValue(it, &out->flag24) ||
      !it->ReadInt32(&out->value_a) || !it->ReadInt32(&out->value_b)) {
    return false;
  }
  int64_t mask = 0;
  // The cast turns a negative mask into a huge unsigned number, so one comparison refuses both
  // negative masks and bits above code 16.
  if (!it->ReadInt64(&mask) || static_cast<uint64_t>(mask) >= kFormatMaskLimit) return false;
  out->format_mask = mask;
  if (!ReadEntries(it, &out->entries)) return false;

  int32_t pairs = 0;
  if (!it->ReadInt32(&pairs) || pairs < 0) return false;
  if (static_cast<uint64_t>(pairs) * kMinPairBytes > it->RemainingBytes()) return false;
  // Pairs are read into a local vector, so a failure among them cannot leave the record with
  // unsorted or repeated keys.
  std::vector<std::pair<int32_t, std::vector<CapabilityEntry>>> read(static_cast<size_t>(pairs));
  for (auto& [key, entries] : read) {
    if (!it->ReadInt32(&key) || !ReadEntries(it, &entries)) return false;
  }
  // Sorting first is needed because std::unique drops only neighbouring repeats. Wire keys 5, 2, 5
  // become 2, 5, 5 and then 2, 5, with the list of the earlier 5. A plain sort could put the later
  // 5 in front.
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys the first on the wire survives (the sort kept their order).
  read.erase(std::unique(read.begin(), read.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }),
             read.end());
  out->entries_by_key = std::move(read);
  // The text comes last, so if it cannot be read the keyed entries have already been replaced.
  return it->ReadString(&out->text);
}

// Writes the members one after another with no counts, skipping local_values. The order must stay
// in step with ReadPickledLongCapabilities.
void WritePickledLongCapabilities(base::Pickle* pickle, const LongCapabilityRecord& record) {
  WritePickledIntGroup18(pickle, record.group_a);
  WritePickledIntGroup18(pickle, record.group_b);
  pickle->WriteInt32(record.single);
  WriteInts(pickle, record.eight);
  WriteInts(pickle, record.six_a);
  for (const LongCapabilityPair& pair : record.pairs) {
    pickle->WriteInt64(pair.wide);
    pickle->WriteInt32(pair.narrow);
  }
  WriteInts(pickle, record.six_b);
  pickle->WriteInt64(record.wide_a);
  // The float travels as its 32-bit pattern, so it comes back bit for bit, NaN patterns and
  // negative zero included.
  pickle->WriteUInt32(std::bit_cast<uint32_t>(record.real));
  WriteInts(pickle, record.three);
  pickle->WriteInt64(record.wide_b);
  WriteInts(pickle, record.eleven);
  for (bool b : record.bools) pickle->WriteBool(b);
}

bool ReadPickledLongCapabilities(base::PickleIterator* it, LongCapabilityRecord* out) {
  if (!ReadPickledIntGroup18(it, &out->group_a) || !ReadPickledIntGroup18(it, &out->group_b) ||
      !it->ReadInt32(&out->single) || !ReadInts(it, &out->eight) || !ReadInts(it, &out->six_a)) {
    return false;
  }
  for (LongCapabilityPair& pair : out->pairs) {
    if (!it->ReadInt64(&pair.wide) || !it->ReadInt32(&pair.narrow)) return false;
  }
  // The bits are read into an integer first and become a float only after this group of reads has
  // succeeded.
  uint32_t real_bits = 0;
  if (!ReadInts(it, &out->six_b) || !it->ReadInt64(&out->wide_a) || !it->ReadUInt32(&real_bits)) {
    return false;
  }
  out->real = std::bit_cast<float>(real_bits);
  if (!ReadInts(it, &out->three) || !it->ReadInt64(&out->wide_b) || !ReadInts(it, &out->eleven)) {
    return false;
  }
  for (bool& b : out->bools) {
    if (!it->ReadBool(&b)) return false;
  }
  return true;
}

bool IsFormatInMask(uint32_t code, const ShortCapabilityRecord& record) {
  // Keeps the shift below the 64-bit width, where it would be undefined. With the default mask
  // 0x20f0, code 13 gives 1 and code 8 gives 0.
  if (code > 16) return false;
  return (static_cast<uint64_t>(record.format_mask) >> code) & 1;
}

void SerializeShortCapabilityBlob(const ShortCapabilityRecord& record,
                                  ::ipc::bindings::PayloadFragment* fragment) {
  ::ipc::bindings::SerializePickledRecord(record, fragment);
}

void SerializeLongCapabilityBlob(const LongCapabilityRecord& record,
                                 ::ipc::bindings::PayloadFragment* fragment) {
  ::ipc::bindings::SerializePickledRecord(record, fragment);
}

bool ReadShortCapabilityBlob(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             ShortCapabilityRecord* out) {
  return ::ipc::bindings::ReadPickledRecord(r, at, out);
}

bool ReadLongCapabilityBlob(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            LongCapabilityRecord* out) {
  return ::ipc::bindings::ReadPickledRecord(r, at, out);
}

}  // namespace gpu::ipc
