// The values of the GPU host and GPU service interfaces that are written by hand (wire forms in
// ipc/bindings/defs/render_gpu/gpu_host_and_service_interfaces.toml): the GPU configuration's
// records and capability flags as gpu/config/gpu_info_wire.h reads and writes them, the two-way
// integer union, the mode-value map, the record that owns a platform descriptor, the four-state
// mode converter and the small helpers of the same block (value-and-flag arrays, 64-bit arrays,
// the remote-or-record value).
//
// Included by the generated bindings header: nothing here may name a generated record.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_GPU_GPU_INTERFACE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_RENDER_GPU_GPU_INTERFACE_VALUES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
#include "gpu/config/gpu_info_wire.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

// The four-state mode of the GPU service, 0 to 3 both natively and on the wire. A native value
// outside is reported as an impossible case and written as 0; a wire value outside is reported
// the same way and refused.
uint32_t FourStateModeToWire(int32_t mode);
bool FourStateModeFromWire(uint32_t wire, int32_t* mode);

namespace render {

// The six channel capability flags: bits 0 to 5 of byte 8 of a 16-byte struct.
using GpuChannelCapabilityFlags = std::array<bool, 6>;
using gpu::ReadGpuChannelCapabilityFlags;
using gpu::SerializeGpuChannelCapabilityFlags;

// The two-way integer union: empty, or alternative 1 or 2 (wire tags 0 and 1) holding an i32, in
// which gpu::kTwoWayNullValue (0x80000000) stands for no value and travels as a null data word.
using TwoWayIntUnion = gpu::TwoWayIntValue;
using gpu::ReadTwoWayIntUnion;
using gpu::SerializeTwoWayIntUnion;
// Inlined, the union is written at the fragment's offset (already allocated, an empty value left
// as 16 zero bytes); otherwise 16 bytes are allocated for a value that is not empty, whose offset
// the fragment receives.
void WriteTwoWayIntUnion(const TwoWayIntUnion& value, PayloadFragment* fragment, bool inlined);

// The mode-value map: modes 0 to 4 to 64-bit values, sorted by mode, each mode once.
struct ModeValueEntry {
  int32_t mode = 0;
  uint64_t value = 0;
  bool operator==(const ModeValueEntry&) const = default;
};
using ModeValueMap = std::vector<ModeValueEntry>;
// The keys of the array at `array` (a u32 array); a key above 4 is reported as an impossible
// case and fails the read.
bool ReadModeKeyArray(const PayloadReader& r, uint64_t array, std::vector<int32_t>* keys);
// The map struct at `map` ({24, 0; +8 keys, +16 values}); 0 reads as success and leaves `out` as
// it was. Key and value counts must agree; the first of a repeated key wins.
bool ReadModeValueMap(const PayloadReader& r, uint64_t map, ModeValueMap* out);
void WriteModeValueMap(const ModeValueMap& map, PayloadFragment* fragment);
inline void SerializeModeValueMap(const ModeValueMap& map, PayloadFragment* fragment) {
  WriteModeValueMap(map, fragment);
}

// A record that owns a platform descriptor {u64 value, descriptor, u32 word}; on the wire
// {24, 0; +8 handle, +12 word, +16 value}. Moving takes the descriptor (a valid one held before
// is closed); destroying closes a valid one.
struct RecordWithOwnedHandle {
  uint64_t value = 0;
  PlatformFile file;
  uint32_t word = 0;
};
void MoveRecordWithOwnedHandle(RecordWithOwnedHandle* destination, RecordWithOwnedHandle* source);
void DestroyRecordWithOwnedHandle(RecordWithOwnedHandle* record);
// The writer moves the descriptor into the message.
void SerializeRecordWithOwnedHandle(RecordWithOwnedHandle& record, PayloadFragment* fragment);
// Allocates the record into `out` and reads it; false for a struct that does not fit or a handle
// that is not a descriptor.
bool ReadRecordWithOwnedHandle(const PayloadReader& r, uint64_t at, std::unique_ptr<RecordWithOwnedHandle>* out);

// An array of 64-bit values {8 + 8n, n}; the fragment receives it.
void WriteU64Array(const std::vector<uint64_t>& values, PayloadFragment* fragment);

// The value-and-flag entries of an array of pointers to {24, 0; +8 i64, +16 bit 0}: a count
// unlike the vector's size gives a vector of fresh entries; a null element leaves its entry; a
// null array leaves the vector. False for an array or element that does not fit.
struct ValueFlagEntry {
  int64_t value = 0;
  bool flag = false;
  bool operator==(const ValueFlagEntry&) const = default;
};
bool ReadValueFlagArray(const PayloadReader& r, uint64_t field, std::vector<ValueFlagEntry>* out);

// A remote, or a record {u32, u64 word, text, u32}.
struct WordTextRecord {
  uint32_t first = 0;
  uint64_t word = 0;
  std::string text;
  uint32_t last = 0;
};
struct RemoteOrRecord {
  uint32_t tag = 0;  // 0: remote, 1: record
  std::unique_ptr<InterfaceEndpoint> remote;
  std::unique_ptr<WordTextRecord> record;
};
// Makes `value` hold `record` (the word, text and last value swapped in; `record` is left empty),
// dropping a remote it held.
void SetRemoteOrRecordRecord(RemoteOrRecord* value, WordTextRecord* record);
// A fresh value (tag 0 with an empty remote), then SetRemoteOrRecordRecord.
void MakeRemoteOrRecordWithRecord(std::unique_ptr<RemoteOrRecord>* out, WordTextRecord* record);

}  // namespace render
}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RENDER_GPU_GPU_INTERFACE_VALUES_H_
