// Readers and writers the media bindings share beyond one interface: arrays of sizes, optional
// sizes, sorted id sets and the flattened layer bitrates of an encoder's allocation. Readers
// return false at the first refused element and leave partly filled outputs to the caller, which
// reports the refusal; writers stop the process rather than write a malformed message.
//   size {16, 0; +8 i32 width, +12 i32 height};
//   sorted id sets {40, 0; +8 i32 list*, +16 i32 set*, +24 i32 list*, +32 i32 list*}.
#ifndef BRONTILE_MEDIA_IPC_MEDIA_BLOCK_READERS_H_
#define BRONTILE_MEDIA_IPC_MEDIA_BLOCK_READERS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/encoding/video_bitrate_allocation.h"
#include "tracing/core/trace_arg_writer.h"

namespace media {

using SizeList = std::vector<::ipc::bindings::Size>;

// An array of pointers to size structs at `array` (0 clears the vector). The vector is resized to
// the count first; a null element stays {0, 0}; a negative side refuses the array.
bool ReadSizeArray(const ::ipc::bindings::PayloadReader& r, uint64_t array, SizeList* out);
// An array of pointers {8 + 8n, n}, each to a size struct; a count past the wire form ends the process.
void WriteSizeArray(const SizeList& sizes, ::ipc::bindings::PayloadFragment* fragment);
// The size struct the pointer field designates: null empties the optional; otherwise it becomes
// present ({0, 0} first when it was empty) and the struct is read into it. A negative side refuses.
bool ReadOptionalSize(const ::ipc::bindings::PayloadReader& r, uint64_t field, std::optional<::ipc::bindings::Size>* out);

// Stable sort, then duplicates removed.
void SortUniqueInt32(std::vector<int32_t>* list);

struct SortedIdSets {
  std::vector<int32_t> first;
  std::set<int32_t> set;
  std::vector<int32_t> second;
  std::vector<int32_t> third;
  bool operator==(const SortedIdSets&) const = default;
};
// The struct at `at`: its three lists, each sorted without duplicates, and its set.
bool ReadSortedIdSets(const ::ipc::bindings::PayloadReader& r, uint64_t at, SortedIdSets* out);

// Layer bitrates, spatial layer first, until their running sum reaches the allocation's sum.
std::vector<uint32_t> FlattenLayerBitrates(const VideoBitrateAllocation& allocation);

// Message fields described inside a trace argument: an int32 as a trace integer; an optional
// int32 as its integer, or a null pointer value when absent; a list of int32 as a dictionary of
// its elements named by their index (the argument writer has no array form).
void TraceInt32Field(tracing::TraceArgWriter* writer, int32_t value);
void TraceOptionalInt32Field(tracing::TraceArgWriter* writer, const std::optional<int32_t>& value);
void TraceInt32ListField(tracing::TraceArgWriter* writer, const std::vector<int32_t>& values);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_MEDIA_BLOCK_READERS_H_
