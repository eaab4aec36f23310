// The id registry's reading rules beyond its fields, and its list helpers.
#include "ipc/bindings/render/id_registry.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

// A pair id of 0 (both halves 0) names nothing.
bool PairIdIsNonZero(const PairId& id) { return id.first != 0 || id.second != 0; }

// Sequence numbers travel only with both numbers set and a token; a missing token counts as {0, 0}.
bool SequenceNumbersAreSet(const RegistrySequenceNumbers& numbers) {
  return numbers.first != 0 && numbers.second != 0 && numbers.token && !IsZeroToken(*numbers.token);
}

// A rect with a negative width or height describes nothing that can be drawn.
bool RectSizeIsNotNegative(const SubmittedRect& rect) { return rect.width >= 0 && rect.height >= 0; }

}  // namespace ipc::bindings

namespace ipc::bindings::render {
namespace {

// Reads the 64-bit value at +8 of the 16-byte struct of every present element.
template <typename Accept>
bool ReadBoxedWordArray(const PayloadReader& r, uint64_t array, std::vector<uint64_t>* out, Accept accept) {
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) *out = std::vector<uint64_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) continue;
    if (!r.Struct(element, 16)) return false;
    const uint64_t value = r.Get<uint64_t>(element + 8);
    if (!accept(value)) return false;
    out->at(i) = value;
  }
  return true;
}

}  // namespace

void WriteRecordPointerArray32(std::vector<RegistryListEntry>& entries, PayloadFragment* fragment) {
  // The array's byte length must fit its 32-bit size word.
  CHECK(entries.size() <= 0x1ffffffeu);
  SerializeRecordPointerArray(entries, fragment,
                              [](RegistryListEntry& entry, PayloadFragment* f) { SerializeRegistryListEntry(entry, f); });
}

bool ReadNonZeroIdArray(const PayloadReader& r, uint64_t array, std::vector<uint64_t>* out) {
  return ReadBoxedWordArray(r, array, out, [](uint64_t id) { return id != 0; });
}

bool ReadValuePointerArray(const PayloadReader& r, uint64_t array, std::vector<uint64_t>* out) {
  return ReadBoxedWordArray(r, array, out, [](uint64_t) { return true; });
}

void WriteWrappedWordPair(uint64_t first, uint64_t second, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t outer = m->Allocate(16);
  InitStructHeader<16>(m->data() + outer);
  fragment->offset = outer;
  const uint32_t inner = m->Allocate(24);
  InitStructHeader<24>(m->data() + inner);
  std::memcpy(m->data() + inner + 8, &first, 8);
  std::memcpy(m->data() + inner + 16, &second, 8);
  LinkPointer(m, outer + 8, PayloadFragment{m, inner});
}

}  // namespace ipc::bindings::render
