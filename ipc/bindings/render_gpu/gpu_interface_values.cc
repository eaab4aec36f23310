/*
 * Converts GPU interface values to and from message bytes and manages the two values here that own
 * something, a platform descriptor and a remote-or-record pair. Writers allocate a struct, fill it
 * by offset and leave that offset in the fragment; readers check a block before reading its
 * fields. Unlike a reader that builds a local copy, several of these fill `out` as they go, so
 * after a failure it may be partly changed. Out-of-range modes are reported in both directions,
 * but writing falls back to 0 while reading fails.
 */
#include "ipc/bindings/render_gpu/gpu_interface_values.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

// Mode 3 travels as 3, with no shift; mode 5 is reported and arrives as 0, just like a real 0.
uint32_t FourStateModeToWire(int32_t mode) {
  if (mode < 0 || mode > 3) {
    base::ReportNotReached();
    return 0;
  }
  return static_cast<uint32_t>(mode);
}

bool FourStateModeFromWire(uint32_t wire, int32_t* mode) {
  if (wire > 3) {
    base::ReportNotReached();
    return false;
  }
  *mode = static_cast<int32_t>(wire);
  return true;
}

namespace render {
namespace {

uint32_t AllocateStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  return at;
}

// The type of `value` decides how many bytes are written, so callers must pass the exact wire
// width. Copying bytes puts no alignment demand on `at`, but the space must already be allocated.
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// The modes of the map's keys, natively and on the wire alike.
uint32_t ModeKeyToWire(int32_t mode) {
  if (mode < 0 || mode > 4) {
    base::ReportNotReached();
    return 0;
  }
  return static_cast<uint32_t>(mode);
}

}  // namespace

void WriteTwoWayIntUnion(const TwoWayIntUnion& value, PayloadFragment* fragment, bool inlined) {
  Message* m = fragment->message;
  if (!inlined) {
    // The fragment is left untouched, so it carries no offset for an empty value.
    if (value.alternative() == 0) return;
    fragment->offset = m->Allocate(16);
  }
  SerializeTwoWayIntUnion(value, m, static_cast<uint32_t>(fragment->offset));
}

bool ReadModeKeyArray(const PayloadReader& r, uint64_t array, std::vector<int32_t>* keys) {
  uint32_t count = 0;
  if (!r.Array(array, 4, &count)) return false;
  // `keys` is resized before the keys are checked, so after a failure it holds a partly filled
  // array.
  keys->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = r.Get<uint32_t>(array + 8 + uint64_t{i} * 4);
    // Compared while still unsigned, so 0xFFFFFFFF is refused and does not become -1.
    if (key > 4) {
      base::ReportNotReached();
      return false;
    }
    (*keys)[i] = static_cast<int32_t>(key);
  }
  return true;
}

// Takes the struct's own offset, already resolved, not the offset of a pointer field.
bool ReadModeValueMap(const PayloadReader& r, uint64_t map, ModeValueMap* out) {
  if (map == 0) return true;
  uint64_t keys_at = 0;
  uint64_t values_at = 0;
  if (!r.Struct(map, 24) || !r.Target(map + 8, &keys_at) || !r.Target(map + 16, &values_at) ||
      keys_at == 0 || values_at == 0) {
    return false;
  }
  std::vector<int32_t> keys;
  if (!ReadModeKeyArray(r, keys_at, &keys)) return false;
  std::vector<uint64_t> values;
  // ReadScalarArray takes the pointer field, so `values_at` serves only for the null test above.
  // `out` is cleared after this last check, which keeps it intact on failure.
  if (!ReadScalarArray(r, map + 16, &values) || values.size() != keys.size()) return false;
  out->clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    // Binary search for the first entry not below the key keeps `out` sorted whatever the wire
    // order. Keys 3, 1, 3 with values 30, 10, 31 give {1, 10}, {3, 30}: the second 3 finds its
    // mode present and is skipped.
    auto place = std::lower_bound(out->begin(), out->end(), keys[i],
                                  [](const ModeValueEntry& e, int32_t k) { return e.mode < k; });
    if (place != out->end() && place->mode == keys[i]) continue;
    out->insert(place, ModeValueEntry{keys[i], values[i]});
  }
  return true;
}

void WriteModeValueMap(const ModeValueMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  CHECK(map.size() <= 0x1ffffffe) << "mode-value map too long for the wire";
  const uint32_t at = AllocateStruct(m, 24);
  fragment->offset = at;
  std::vector<uint32_t> keys;
  std::vector<uint64_t> values;
  keys.reserve(map.size());
  values.reserve(map.size());
  // Both arrays are filled in one pass so that index i means the same entry in each, which is how
  // the reader pairs them.
  for (const ModeValueEntry& e : map) {
    keys.push_back(ModeKeyToWire(e.mode));
    values.push_back(e.value);
  }
  PayloadFragment key_array{m};
  SerializeScalarArray(keys, &key_array);
  LinkPointer(m, at + 8, key_array);
  PayloadFragment value_array{m};
  SerializeScalarArray(values, &value_array);
  LinkPointer(m, at + 16, value_array);
}

// Only the descriptor leaves `source`; its value and word are copied and stay readable there.
void MoveRecordWithOwnedHandle(RecordWithOwnedHandle* destination, RecordWithOwnedHandle* source) {
  destination->value = source->value;
  destination->file = std::move(source->file);
  destination->word = source->word;
}

// Releases the descriptor only: the record's memory, value and word remain.
void DestroyRecordWithOwnedHandle(RecordWithOwnedHandle* record) { record->file.reset(); }

// `record` is not const because its descriptor is moved out. The 4-byte word fills the gap between
// the handle at +8 and the 8-byte value at +16.
void SerializeRecordWithOwnedHandle(RecordWithOwnedHandle& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateStruct(m, 24);
  fragment->offset = at;
  SerializePlatformHandle(&record.file, m, at + 8);
  Put(m, at + 12, record.word);
  Put(m, at + 16, record.value);
}

// The new record replaces whatever `out` owned before any check, so on failure `out` is not null
// but holds a default or partly read record.
bool ReadRecordWithOwnedHandle(const PayloadReader& r, uint64_t at, std::unique_ptr<RecordWithOwnedHandle>* out) {
  *out = std::make_unique<RecordWithOwnedHandle>();
  if (!r.Struct(at, 24)) return false;
  (*out)->word = r.Get<uint32_t>(at + 12);
  (*out)->value = r.Get<uint64_t>(at + 16);
  return ReadPlatformHandle(r, at + 8, &(*out)->file);
}

void WriteU64Array(const std::vector<uint64_t>& values, PayloadFragment* fragment) {
  // The sum is taken in 64 bits so that it cannot wrap before the comparison. The largest count
  // that passes is 0x1ffffffd, giving 0xfffffff0 bytes.
  CHECK(8 + uint64_t{values.size()} * 8 < 0xfffffff1u) << "64-bit array too long for the wire";
  SerializeScalarArray(values, fragment);
}

bool ReadValueFlagArray(const PayloadReader& r, uint64_t field, std::vector<ValueFlagEntry>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  if (!r.Array(array, 8, &count)) return false;
  // A vector that already has the right size is reused, so a null element keeps the entry's
  // earlier value, not a default.
  if (out->size() != count) *out = std::vector<ValueFlagEntry>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) continue;
    if (!r.Struct(element, 24)) return false;
    ValueFlagEntry& entry = out->at(i);
    entry.value = r.Get<int64_t>(element + 8);
    // Only bit 0 counts: a byte of 2 reads as false, 3 as true.
    entry.flag = (r.Get<uint8_t>(element + 16) & 1) != 0;
  }
  return true;
}

// `record` must not be the one `value` already holds, since the held record is cleared or replaced
// before the swap. A held record is reused when the tag is 1.
void SetRemoteOrRecordRecord(RemoteOrRecord* value, WordTextRecord* record) {
  if (value->tag != 1 || value->record == nullptr) {
    value->remote.reset();
    value->tag = 1;
    value->record = std::make_unique<WordTextRecord>();
  }
  WordTextRecord& held = *value->record;
  // Cleared first, so that the swaps hand zeros and an empty text back to `record`.
  held.word = 0;
  held.text.clear();
  held.last = 0;
  std::swap(held.word, record->word);
  std::swap(held.text, record->text);
  std::swap(held.last, record->last);
  // The swapped-in string was cleared but may still have its old buffer, so a newly built empty
  // one takes its place.
  record->text = std::string();
}

void MakeRemoteOrRecordWithRecord(std::unique_ptr<RemoteOrRecord>* out, WordTextRecord* record) {
  *out = std::make_unique<RemoteOrRecord>();
  (*out)->remote = std::make_unique<InterfaceEndpoint>();
  // The tag is still 0 here, so the call drops the remote just made and ends with tag 1 and a
  // record.
  SetRemoteOrRecordRecord(out->get(), record);
}

}  // namespace render
}  // namespace ipc::bindings
