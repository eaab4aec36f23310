/*
 * Converts media fields between native values and message bytes, mainly those that travel as
 * pickles. An enumeration's four bytes are presented again as a pickle payload and handed to a
 * range-checking pickle reader, so a single field and an array element of the same kind pass the
 * same test. Array readers copy the wire values out of the message first and convert them
 * afterwards. The value list writer works the other way: it allocates blocks in the message and
 * returns the outer struct's offset through the fragment.
 */
#include "media/ipc/media_fields.h"

#include <cstring>

#include "base/logging.h"

namespace media {
namespace {

bool ReadRangeThroughPickle(int32_t value, bool (*read)(base::PickleIterator*, int32_t*),
                            int32_t* out) {
  // The field's 4 bytes are the payload of a pickle {size 4, value}.
  uint8_t payload[4];
  std::memcpy(payload, &value, 4);
  // The iterator views the local buffer, so `read` has to finish with it before this function
  // returns.
  base::PickleIterator it(std::span<const uint8_t>(payload, 4), 0);
  return read(&it, out);
}

bool ReadEnumArray(const PayloadReader& r, uint64_t array,
                   bool (*read)(base::PickleIterator*, int32_t*), std::vector<int32_t>* out) {
  std::vector<int32_t> wire;
  if (!ReadWireInt32Array(r, array, &wire)) return false;
  // A vector that already has the right size keeps its elements. If element 2 of 5 is refused,
  // elements 3 and 4 still hold the caller's old values; after a replacement they would be zero.
  if (out->size() != wire.size()) *out = std::vector<int32_t>(wire.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!ReadRangeThroughPickle(wire[i], read, &(*out)[i])) return false;
  }
  return true;
}

}  // namespace

void WriteNativeEnumField(int32_t value, uint8_t* field) {
  base::Pickle pickle;
  pickle.WriteInt32(value);
  // Bounds the copy below, which would otherwise run past the caller's four bytes.
  CHECK_LE(pickle.payload_size(), 4u) << "a native enumeration field holds 4 bytes";
  std::memset(field, 0, 4);
  std::memcpy(field, pickle.payload(), pickle.payload_size());
}

bool ReadNativeEnumMax21(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledEnumMax21, out);
}

bool ReadNativeEnumMax19(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledEnumMax19, out);
}
bool ReadNativeEnumMax2(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledEnumMax2, out);
}
bool ReadNativeEnumMax1(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledEnumMax1, out);
}
bool ReadNativeVideoProfile(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledVideoProfile, out);
}
bool ReadNativePixelFormat(int32_t field_value, int32_t* out) {
  return ReadRangeThroughPickle(field_value, &ReadPickledPixelFormat, out);
}

void SerializeNativeAudioParameters(const AudioStreamParameters& params,
                                    PayloadFragment* fragment) {
  ::ipc::bindings::SerializePickledRecord(params, fragment);
}

bool ReadNativeBlobStruct(const PayloadReader& r, uint64_t at, AudioStreamParameters* out) {
  // A view of the array's bytes: the message keeps its header as it came.
  return ::ipc::bindings::ReadPickledRecord(r, at, out);
}

bool ReadWireInt32Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* wire) {
  wire->clear();
  if (array == 0) return true;
  uint32_t count = 0;
  // The count comes from the message, so it is checked against the message's bounds before it
  // decides how much to allocate.
  if (!r.Array(array, 4, &count)) return false;
  wire->resize(count);
  // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
  if (count != 0) {
    std::memcpy(wire->data(), r.message()->data() + array + 8, size_t{count} * 4);
  }
  return true;
}

bool ReadNativeVideoProfileArray(const PayloadReader& r, uint64_t array,
                                 std::vector<int32_t>* out) {
  return ReadEnumArray(r, array, &ReadPickledVideoProfile, out);
}

bool ReadNativeEnumMax21Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadEnumArray(r, array, &ReadPickledEnumMax21, out);
}

bool ReadNativeEnumMax2Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  return ReadEnumArray(r, array, &ReadPickledEnumMax2, out);
}

void SerializeValueListStruct(const base::VariantValue::List& list, PayloadFragment* fragment) {
  using ::ipc::bindings::Message;
  Message* m = fragment->message;
  // Keeps the 32-bit size below from wrapping: 0x0fffffff values need 0xfffffff8 bytes, while
  // 0x10000000 would add 2^32.
  CHECK_LT(list.size(), size_t{0x10000000}) << "value list too long for the wire";
  const uint32_t holder = ::ipc::bindings::AllocateBlock(m, 16);
  const uint32_t count = static_cast<uint32_t>(list.size());
  const uint32_t array = m->Allocate(8 + 16 * count);
  const uint32_t header[2] = {8 + 16 * count, count};
  std::memcpy(m->data() + array, header, 8);
  for (uint32_t i = 0; i < count; ++i) {
    // Unions lie side by side after the 8-byte header, so element 2 starts at array + 40.
    // Positions are kept as offsets and data() is asked for again at each write, so no pointer is
    // held across an allocation.
    const uint32_t at = array + 8 + 16 * i;
    std::memset(m->data() + at, 0, 16);
    PayloadFragment element{m, static_cast<int64_t>(at)};
    ::ipc::bindings::SerializeValueUnion(list[i], &element, /*inlined=*/true);
  }
  ::ipc::bindings::LinkPointer(m, holder + 8, PayloadFragment{m, static_cast<int64_t>(array)});
  // Callers link to the holder struct, not to the array behind it.
  fragment->offset = holder;
}

void CopyAssignClonedRecord136(std::unique_ptr<MediaStatusData>* destination,
                               const std::unique_ptr<MediaStatusData>& source) {
  // Cloning comes before the destination is touched, so the copy is still taken from a live record
  // when both arguments are the same pointer.
  std::unique_ptr<MediaStatusData> copy = source ? CloneMediaStatusData(*source) : nullptr;
  std::unique_ptr<MediaStatusData> old = std::move(*destination);
  *destination = std::move(copy);
  old.reset();
}

}  // namespace media
