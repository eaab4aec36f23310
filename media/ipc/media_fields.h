// Fields of the media payloads that are not plain payload structs: native enumeration fields (the
// value as a 4-byte pickle payload), native blobs (a pickle inside a byte array whose header is
// the pickle's), arrays of native enumerations and the dynamic value list.
// Readers return false on refusal and never write the message.
#ifndef BRONTILE_MEDIA_IPC_MEDIA_FIELDS_H_
#define BRONTILE_MEDIA_IPC_MEDIA_FIELDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/values/variant_value.h"
#include "ipc/bindings/render/media_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/base/media_status.h"
#include "media/ipc/pickled_media_params.h"

namespace media {

using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

// Writes `value` through an empty pickle into the 4-byte field: its little-endian i32.
void WriteNativeEnumField(int32_t value, uint8_t* field);
// Reads the field's value back through a pickle {4, value}; refused outside 0 to 21.
bool ReadNativeEnumMax21(int32_t field_value, int32_t* out);
// The same through the other pickle readers: 0 to 19, 0 to 2, 0 to 1, the video codec profile
// (-1 to 51) and the pixel format (0 to 39).
bool ReadNativeEnumMax19(int32_t field_value, int32_t* out);
bool ReadNativeEnumMax2(int32_t field_value, int32_t* out);
bool ReadNativeEnumMax1(int32_t field_value, int32_t* out);
bool ReadNativeVideoProfile(int32_t field_value, int32_t* out);
bool ReadNativePixelFormat(int32_t field_value, int32_t* out);

// The audio parameters as a native blob struct {16, 0; +8 byte array {8 + n, n} of the pickle's n
// payload bytes}.
void SerializeNativeAudioParameters(const AudioStreamParameters& params, PayloadFragment* fragment);
// The blob struct at `at` (0: absent, refused) read as a pickle of the array's n bytes; the array
// header keeps its 8 + n whether or not the read succeeds.
bool ReadNativeBlobStruct(const PayloadReader& r, uint64_t at, AudioStreamParameters* out);
// The stream record the same way, read by the stream record's pickle reader into a fresh record
// that replaces `out` only when the whole read succeeds: an absent struct, an array past the
// message or a pickle that reader refuses (short, or a kind or picture it does not accept) leaves
// `out` as it was.
bool ReadNativeStreamRecordBlob(const PayloadReader& r, uint64_t at,
                                ::ipc::bindings::render::StreamRecord* out);

// Arrays of i32 {8 + 4n, n} at `array` (0 reads as empty). A vector whose size differs from the
// count is replaced by count default elements first; elements are read in order and the first
// refusal returns false, those read before it staying in place.
bool ReadNativeVideoProfileArray(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out);
bool ReadNativeEnumMax21Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out);
bool ReadNativeEnumMax2Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out);
// The wire values of such an array (bounded by the message, so never more than it holds).
bool ReadWireInt32Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* wire);
template <typename Enum>
using EnumFromWire = bool (*)(int32_t wire, Enum* out);
template <typename Enum>
bool ReadEnumArrayByConverter(const PayloadReader& r, uint64_t array, EnumFromWire<Enum> convert,
                              std::vector<Enum>* out) {
  std::vector<int32_t> wire;
  if (!ReadWireInt32Array(r, array, &wire)) return false;
  if (out->size() != wire.size()) *out = std::vector<Enum>(wire.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!convert(wire[i], &(*out)[i])) return false;
  }
  return true;
}

// A list of dynamic values as a 16-byte struct whose field at 8 points to an array of 16-byte
// inline value unions {8 + 16n, n}; 0x10000000 values or more end the process.
void SerializeValueListStruct(const base::VariantValue::List& list, PayloadFragment* fragment);

// The destination gets a deep copy of the source's record, or null for an empty source; what it
// held before is destroyed once the new value is in place.
void CopyAssignClonedRecord136(std::unique_ptr<MediaStatusData>* destination,
                               const std::unique_ptr<MediaStatusData>& source);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_MEDIA_FIELDS_H_
