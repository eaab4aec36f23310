// The message forms of the GPU information record, the feature status record and the channel's
// capability flags, with their readers and writers.
//
// Every struct starts with {u32 byte size, u32 version}; a pointer is a 64-bit offset from its own
// field (0 for null); an array is {u32 byte size, u32 count} and its elements (one pointer per
// element for structs). Layouts, by byte offset:
//   GpuInfoRecord (224): 8 duration*, 16 flag byte (platform flags 1-4, command line, 5, 8, 9),
//     17 bit 0 platform flag 10, 20 u32 reset strategy, 24 device*, 32 device*[], 40-136 thirteen
//     strings, 144 GL implementation*, 152 string, 160 diagnostics node*, 168 u32 D3D level,
//     172 u32 Vulkan version, 184/192/200 capability records A/B/C [], 176 support block*,
//     208 u32 platform count, 216 extra info*.
//   GpuDeviceRecord (80): 8 vendor, 12 device, 16 subsystem, 20 revision, 24 bit 0 active,
//     28 auxiliary value, 32 vendor text, 40 device text, 48 driver vendor, 56 driver version,
//     64 LUID*, 72 u32 GPU preference (0-3).
//   AdapterLuid (16): 8 high part, 12 low part. Duration (16): 8 i64 microseconds.
//   GlImplementationParts (16): 8 gl, 12 translation. SupportLevelBlock (32): 8 two flag bits,
//     12-24 four levels (0-3). CapabilityRecordA (32): 8-24 five u32, 28 bit 0 flag.
//   CapabilityRecordB (40): 8-32 seven u32. CapabilityRecordC (40): 8 kind (0-2), 16 size*,
//     24 size*, 32 sub kinds u32[] (each 0-2); RecordSize (16): 8 width, 12 height.
//   Extra info (16): 8 byte array*.
//   GpuFeatureInfoRecord (64): 8 status u32[12] (each 0-5), 16 workaround ids i32[], 24 and 32
//     strings, 40 applied blocklist entries u32[], 48 applied workaround entries u32[], 56 byte
//     codes u32[] (each 0-16).
//   Channel capability flags (16): 8 six flag bits.
//
// The readers check every offset and size themselves (PayloadReader), so they are safe on bytes
// that were never validated. A failed read leaves the target record as it was.
#ifndef BRONTILE_GPU_CONFIG_GPU_INFO_WIRE_H_
#define BRONTILE_GPU_CONFIG_GPU_INFO_WIRE_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace gpu {

inline constexpr uint32_t kGpuInfoWireSize = 224;
inline constexpr uint32_t kGpuDeviceWireSize = 80;
inline constexpr uint32_t kGpuFeatureInfoWireSize = 64;

// The extra-info block as it travels: its component's bytes, kept as they came.
class GpuExtraInfoBytes : public GpuExtraInfo {
 public:
  GpuExtraInfoBytes() = default;
  explicit GpuExtraInfoBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::unique_ptr<GpuExtraInfo> Clone() const override { return std::make_unique<GpuExtraInfoBytes>(bytes_); }
  std::vector<uint8_t> Serialize() const override { return bytes_; }
  bool Deserialize(const std::vector<uint8_t>& bytes) override {
    bytes_ = bytes;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

using ipc::bindings::PayloadReader;

// Readers of the struct at offset `at` of the reader's message.
bool ReadGpuInfoRecord(const PayloadReader& reader, uint64_t at, GpuInfoRecord* record);
bool ReadGpuDeviceRecord(const PayloadReader& reader, uint64_t at, GpuDeviceRecord* device);
bool ReadAdapterLuid(const PayloadReader& reader, uint64_t at, AdapterLuid* luid);
bool ReadGpuFeatureInfoRecord(const PayloadReader& reader, uint64_t at, GpuFeatureInfoRecord* record);
// The six flags, in bit order.
bool ReadGpuChannelCapabilityFlags(const PayloadReader& reader, uint64_t at, std::array<bool, 6>* flags);

// Array readers of the pointer field at `field`.
// Status codes 0-5: the vector takes the count; a larger code fails at once.
bool ReadGpuFeatureStatusArray(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* codes);
// Values 0-2; a larger one is reported as an impossible case and fails.
bool ReadSmallEnumArray(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* values);
// Arrays of nested records: resized (to fresh records) when the count differs, null elements
// keep their record. A null array empties the vector.
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<GpuDeviceRecord>* out);
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordA>* out);
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordB>* out);
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordC>* out);
// Strings as views into the message; null elements are empty; each must be valid UTF-8.
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<std::string_view>* out);

// A two-way value: alternative 0 (none), 1 or 2, each holding a 32-bit value. On the wire a
// 16-byte union {size, tag 0 or 1, pointer to a struct with the value at 8}; a null struct stands
// for kTwoWayNullValue.
inline constexpr int32_t kTwoWayNullValue = INT32_MIN;
class TwoWayIntValue {
 public:
  TwoWayIntValue() = default;
  static TwoWayIntValue First(int32_t value) { return TwoWayIntValue(1, value); }
  static TwoWayIntValue Second(int32_t value) { return TwoWayIntValue(2, value); }
  int alternative() const { return alternative_; }
  // Throws std::bad_variant_access when the value holds another alternative.
  int32_t first() const;
  int32_t second() const;

 private:
  TwoWayIntValue(int alternative, int32_t value) : alternative_(alternative), value_(value) {}
  int alternative_ = 0;
  int32_t value_ = 0;
};
// The union at `at`: a null union (size 0) gives alternative 0; a tag other than 0 or 1 fails.
bool ReadTwoWayIntUnion(const PayloadReader& reader, uint64_t at, TwoWayIntValue* value);
// Writes the 16 bytes at `at` (already allocated in the fragment's message).
void SerializeTwoWayIntUnion(const TwoWayIntValue& value, ipc::bindings::Message* message, uint32_t at);

// Writers; `fragment` receives the struct's offset.
void SerializeGpuInfoRecord(const GpuInfoRecord& record, ipc::bindings::PayloadFragment* fragment);
void SerializeGpuDeviceRecord(const GpuDeviceRecord& device, ipc::bindings::PayloadFragment* fragment);
void SerializeGpuFeatureInfoRecord(const GpuFeatureInfoRecord& record, ipc::bindings::PayloadFragment* fragment);
void SerializeGpuChannelCapabilityFlags(const std::array<bool, 6>& flags, ipc::bindings::PayloadFragment* fragment);

// The number of entries of the built-in blocklist and workaround list (indices must be below).
size_t BuiltInBlocklistEntryCount();
size_t BuiltInWorkaroundListEntryCount();
bool CheckBlocklistEntryIndices(const std::vector<uint32_t>& indices);
bool CheckWorkaroundListEntryIndices(const std::vector<uint32_t>& indices);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_INFO_WIRE_H_
