// The codec maps record a process control message carries, with its writer and reader.
//
// Wire struct (48 bytes, validated by ValidateCodecMapsRecord): +8 bit 0 flag_one, bit 1
// flag_two, bit 2 optional_count present; +12 optional_count; +16 codec_counts; +24, +32, +40
// map_one to map_three. Each map is {24, 0; +8 keys array, +16 values array} with equal counts.
// codec_counts' keys are 4-byte slots each holding a video codec (0 to 10) as the payload of a
// pickled 32-bit value, its values an i32 array; the other maps have i32 keys and values that are
// pointers to {16, 0; +8 i32} (a null one reads as 0).
#ifndef BRONTILE_IPC_BINDINGS_RENDER_CODEC_MAPS_RECORD_H_
#define BRONTILE_IPC_BINDINGS_RENDER_CODEC_MAPS_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

// A map kept sorted by key, one entry per key.
template <typename K>
using SortedIntMap = std::vector<std::pair<K, int32_t>>;

struct CodecMapsRecord {
  bool flag_one = false;
  bool flag_two = false;
  SortedIntMap<uint32_t> codec_counts;  // video codec -> count
  std::optional<int32_t> optional_count;
  SortedIntMap<int32_t> map_one;
  SortedIntMap<int32_t> map_two;
  SortedIntMap<int32_t> map_three;
  bool operator==(const CodecMapsRecord&) const = default;
};

// Writes the 48-byte struct and its maps; a map of more entries than the wire can count ends the
// process.
void WriteCodecMapsRecord(const CodecMapsRecord& record, PayloadFragment* fragment);
// Reads the struct at `at` into a new record that replaces `*out` whatever the result. A codec
// key outside 0 to 10 or a value array unlike its keys fails the read; the first of a repeated
// key wins.
bool ReadCodecMapsRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<CodecMapsRecord>* out);

// The names the generated interface code calls.
inline void SerializeCodecMapsRecord(CodecMapsRecord& record, PayloadFragment* fragment) {
  WriteCodecMapsRecord(record, fragment);
}

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_CODEC_MAPS_RECORD_H_
