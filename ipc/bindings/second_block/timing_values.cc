/*
 * Reads and writes the timing values by hand at fixed byte offsets: the pickled span as two
 * consecutive integers, the two pair types as small structs behind a pointer field. A pair reader
 * follows the pointer, settles null first, bounds-checks the struct and then takes its fields. The
 * pair writers do the reverse: they allocate, fill in the header and payload, and link the pointer
 * last. A value that stands for null is written by leaving the field unlinked.
 */
#include "ipc/bindings/second_block/timing_values.h"

#include <cstring>

#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

void WritePickle(const TimingPickledSpan& span, base::Pickle* pickle) {
  pickle->WriteInt64(span.start);
  pickle->WriteInt64(span.length);
}

bool ReadPickle(base::PickleIterator* it, TimingPickledSpan* out) {
  // Reads in the order WritePickle wrote; if the second read fails, start has already been
  // overwritten.
  return it->ReadInt64(&out->start) && it->ReadInt64(&out->length);
}

bool ReadTimingModePair(const PayloadReader& r, uint64_t field, TimingModePair* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    *out = {0, 0};
    return true;
  }
  *out = {0, 1};
  int32_t mode = 0;
  // The struct check comes before the field at +8 is read. A mode of 4 is refused with *out left
  // at {0, 1}, so callers must go by the result.
  if (!r.Struct(at, 16) || !ReadNativeEnumField(r, at + 8, &mode) || mode < 0 || mode > 3) return false;
  out->first = mode;
  return true;
}

void WriteTimingModePair(const TimingModePair& pair, Message* m, uint32_t field) {
  // Only {0, 0} becomes null: {2, 0} is written as a struct and reads back as {2, 1}.
  if (pair == TimingModePair{0, 0}) return;
  const uint32_t s = m->Allocate(16);
  InitStructHeader<16>(m->data() + s);
  WriteNativeEnumField(pair.first, m, s + 8);
  LinkPointer(m, field, PayloadFragment{m, s});
}

bool ReadTimingOptionalPair(const PayloadReader& r, uint64_t field, TimingOptionalPair* out) {
  uint64_t holder = 0, pair = 0;
  if (!r.Target(field, &holder)) return false;
  out->reset();
  if (holder == 0) return true;
  if (!r.Struct(holder, 16) || !r.Target(holder + 8, &pair)) return false;
  // Engaged before the inner pointer is tested, so a null pair stays distinct from a null holder.
  out->emplace();
  if (pair == 0) return true;
  if (!r.Struct(pair, 16)) return false;
  **out = std::pair(r.Get<int32_t>(pair + 8), r.Get<int32_t>(pair + 12));
  return true;
}

void WriteTimingOptionalPair(const TimingOptionalPair& pair, Message* m, uint32_t field) {
  if (!pair) return;
  const uint32_t s = m->Allocate(16);
  InitStructHeader<16>(m->data() + s);
  // An engaged but empty value still gets its holder, with the pointer at +8 left unlinked.
  if (*pair) {
    const uint32_t p = m->Allocate(16);
    InitStructHeader<16>(m->data() + p);
    std::memcpy(m->data() + p + 8, &(*pair)->first, 4);
    std::memcpy(m->data() + p + 12, &(*pair)->second, 4);
    LinkPointer(m, s + 8, PayloadFragment{m, p});
  }
  LinkPointer(m, field, PayloadFragment{m, s});
}

bool CheckTimingLayout(const TimingLayout& layout) {
  return !layout.size || (layout.size->width >= 0 && layout.size->height >= 0);
}

}  // namespace ipc::bindings
