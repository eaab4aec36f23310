/*
 * Reads and writes sizes, size lists and id sets in message payloads, flattens layer bitrates and
 * describes int32 fields for tracing. The size and id set readers follow a pointer field with
 * Target and validate the block with Struct or Array before fetching values from it; a new reader
 * must keep that order. Both size readers rely on ReadSizeAt for the sign check.
 */
#include "media/ipc/media_block_readers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "media/ipc/media_fields.h"

namespace media {

using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::Size;

namespace {

bool ReadSizeAt(const PayloadReader& r, uint64_t at, Size* out) {
  if (!r.Struct(at, 16)) return false;
  const int32_t w = r.Get<int32_t>(at + 8), h = r.Get<int32_t>(at + 12);
  if (w < 0 || h < 0) return false;
  *out = {w, h};
  return true;
}

// The i32 array the pointer field at `field` designates (null: empty).
bool ReadInt32ListField(const PayloadReader& r, uint64_t field, std::vector<int32_t>* out) {
  uint64_t array = 0;
  return r.Target(field, &array) && ReadWireInt32Array(r, array, out);
}

}  // namespace

bool ReadSizeArray(const PayloadReader& r, uint64_t array, SizeList* out) {
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  // A reused vector keeps its old elements through the resize, which is why a null element is
  // assigned {} explicitly below.
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    // Element 2's pointer sits at array + 24. The index is widened so that the product is computed
    // in 64 bits.
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) {
      (*out)[i] = {};
      continue;
    }
    if (!ReadSizeAt(r, element, &(*out)[i])) return false;
  }
  return true;
}

void WriteSizeArray(const SizeList& sizes, PayloadFragment* fragment) {
  // The bound leaves room for the 8-byte header, so 8 + 8n still fits in 32 bits.
  CHECK_LE(uint64_t{sizes.size()} * 8, uint64_t{0xfffffff0}) << "size list too long for the wire";
  Message* m = fragment->message;
  const uint32_t array = ::ipc::bindings::AllocateElementArray(m, sizes.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint32_t at = ::ipc::bindings::AllocateBlock(m, 16);
    std::memcpy(m->data() + at + 8, &sizes[i].width, 4);
    std::memcpy(m->data() + at + 12, &sizes[i].height, 4);
    ::ipc::bindings::LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), PayloadFragment{m, at});
  }
}

bool ReadOptionalSize(const PayloadReader& r, uint64_t field, std::optional<Size>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  // On a refusal, an optional that was already present keeps its old size, and one that was empty
  // is left holding {0, 0}.
  if (!out->has_value()) out->emplace();
  return ReadSizeAt(r, at, &**out);
}

void SortUniqueInt32(std::vector<int32_t>* list) {
  // std::unique drops only adjacent duplicates, so the sort must come first: 3, 1, 3 becomes 1, 3,
  // 3 and then 1, 3.
  std::stable_sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
}

bool ReadSortedIdSets(const PayloadReader& r, uint64_t at, SortedIdSets* out) {
  if (at == 0 || !r.Struct(at, 40)) return false;
  std::vector<int32_t> first, set, second, third;
  // A null list reads as empty, though a null struct is refused. Everything goes into locals
  // first, so a refusal leaves the output untouched.
  if (!ReadInt32ListField(r, at + 8, &first) || !ReadInt32ListField(r, at + 16, &set) ||
      !ReadInt32ListField(r, at + 24, &second) || !ReadInt32ListField(r, at + 32, &third)) {
    return false;
  }
  SortUniqueInt32(&first);
  SortUniqueInt32(&second);
  SortUniqueInt32(&third);
  out->first = std::move(first);
  // std::set orders its elements and drops duplicates itself, so this list skips SortUniqueInt32.
  out->set = std::set<int32_t>(set.begin(), set.end());
  out->second = std::move(second);
  out->third = std::move(third);
  return true;
}

std::vector<uint32_t> FlattenLayerBitrates(const VideoBitrateAllocation& allocation) {
  std::vector<uint32_t> out;
  const uint64_t total = allocation.GetSumBps();
  uint64_t sum = 0;
  // Zeros before the last needed layer are kept so that positions still identify layers, and those
  // after it are dropped. With a total of 150 and layers 100, 0, 50, 0, the result is 100, 0, 50;
  // a total of 0 gives an empty list.
  for (size_t s = 0; s < VideoBitrateAllocation::kMaxSpatialLayers && sum < total; ++s) {
    for (size_t t = 0; t < VideoBitrateAllocation::kMaxTemporalLayers && sum < total; ++t) {
      const uint32_t bps = allocation.GetLayerBitrate(s, t);
      out.push_back(bps);
      sum += bps;
    }
  }
  return out;
}

void TraceInt32Field(tracing::TraceArgWriter* writer, int32_t value) { tracing::WriteTraceArgInt(writer, value); }

void TraceOptionalInt32Field(tracing::TraceArgWriter* writer, const std::optional<int32_t>& value) {
  if (value) {
    tracing::WriteTraceArgInt(writer, *value);
  } else {
    // Keeps an absent value distinct from a present 0 in the trace.
    tracing::WriteTraceArgPointer(writer, 0);
  }
}

void TraceInt32ListField(tracing::TraceArgWriter* writer, const std::vector<int32_t>& values) {
  tracing::TraceArgDictionaryWriter list;
  tracing::BeginTraceArgDictionary(writer, &list);
  for (size_t i = 0; i < values.size(); ++i) {
    // The named string keeps the c_str() pointer valid until the entry's value is written.
    const std::string name = std::to_string(i);
    tracing::TraceArgWriter entry = tracing::AddTraceArgDictionaryEntry(&list, name.c_str());
    tracing::WriteTraceArgInt(&entry, values[i]);
  }
}

}  // namespace media
