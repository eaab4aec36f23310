/*
 * Moves a handful of parameter values between their in-memory types and their structs in an IPC
 * message. Readers follow a pointer field with Target, take offset 0 as null, check the struct or
 * array, then copy fields by offset; writers fill a new struct and link it into the caller's field
 * last. What null means differs by type: a text group array refuses it, the URL owner and the
 * scaled pair come back empty, and the scaled record comes back as a default one.
 */
#include "ipc/bindings/second_block/frame_link_values.h"

#include <utility>
#include <vector>

#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

bool ReadTextGroupRecord(const PayloadReader& r, uint64_t at, TextGroupRecord* out) {
  if (!r.Struct(at, 56)) return false;
  for (int i = 0; i < 3; ++i)
    if (!ReadTextStruct(r, at + 8 + 8 * i, &out->texts[i])) return false;
  out->first = r.Get<uint64_t>(at + 32);
  out->second = r.Get<uint64_t>(at + 40);
  uint64_t last = 0;
  // Offset 0 means the fourth text is absent and leaves `last` disengaged in a new record. Only a
  // present text engages it, so an empty text and no text stay apart.
  if (!r.Target(at + 48, &last)) return false;
  if (last == 0) return true;
  return ReadTextStruct(r, at + 48, &out->last.emplace());
}

bool ReadTextGroupArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<TextGroupRecord>>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 8, &count)) return false;
  // The records are built aside and moved in only after the last element has been read, so a
  // refused array leaves `*out` as it was. Null elements keep their index as null entries.
  std::vector<std::unique_ptr<TextGroupRecord>> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + 8 * uint64_t{i}, &element)) return false;
    if (element == 0) continue;
    records[i] = std::make_unique<TextGroupRecord>();
    if (!ReadTextGroupRecord(r, element, records[i].get())) return false;
  }
  *out = std::move(records);
  return true;
}

}  // namespace

bool ReadTextGroupListPair(const PayloadReader& r, uint64_t at, std::unique_ptr<TextGroupListPair>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](TextGroupListPair* pair) {
    return r.Struct(at, 24) && ReadTextGroupArray(r, at + 8, &pair->first) && ReadTextGroupArray(r, at + 16, &pair->second);
  });
}

bool ReadFrameLinkOptionalUrl(const PayloadReader& r, uint64_t field, FrameLinkOptionalUrl* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return ReadOptionalUrlRecord(r, at, out);
}
// A null owner writes nothing, while an owner of no URL writes a 16-byte struct whose link at 8
// stays unset. Dropping that struct would make the reader return a null owner instead.
void WriteFrameLinkOptionalUrl(const FrameLinkOptionalUrl& url, Message* m, uint32_t field) {
  if (!url) return;
  const uint32_t at = NewStruct(m, 16);
  if (*url) {
    PayloadFragment f{m};
    SerializeUrlStruct(**url, &f);
    LinkPointer(m, at + 8, f);
  }
  LinkPointer(m, field, PayloadFragment{m, at});
}

void SerializeScaledRecord(const ScaledRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 40);
  {
    PayloadFragment f{m};
    SerializeInt32Array(record.list, &f);
    LinkPointer(m, at + 8, f);
  }
  {
    PayloadFragment f{m};
    SerializeToken(record.token, &f);
    LinkPointer(m, at + 16, f);
  }
  Store(m, at + 24, record.value);
  Store(m, at + 28, record.count);
  Store(m, at + 32, record.scale);
  fragment->offset = at;
}
bool ReadFrameLinkScaledRecord(const PayloadReader& r, uint64_t field, FrameLinkScaledRecord* out) {
  uint64_t at = 0;
  *out = ScaledRecord{};
  return r.Target(field, &at) && (at == 0 || ReadScaledRecord(r, at, out));
}
void WriteFrameLinkScaledRecord(const FrameLinkScaledRecord& record, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeScaledRecord(record, &f);
  LinkPointer(m, field, f);
}

void MakeScaledPairRecord(ScaledPairRecord* record, int32_t first, int32_t second, float scale) {
  record->first = first;
  record->second = second;
  record->scale = scale;
}
// Makes no Struct check of its own: the caller must have validated 24 bytes at `at`, as
// ReadOptionalScaledPair does.
bool ReadScaledPair(const PayloadReader& r, uint64_t at, ScaledPairRecord* out) {
  out->first = r.Get<int32_t>(at + 8);
  out->second = r.Get<int32_t>(at + 12);
  out->scale = r.Get<float>(at + 16);
  out->marker = 1;
  return true;
}
bool ReadOptionalScaledPair(const PayloadReader& r, uint64_t field, OptionalScaledPair* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || (at != 0 && !r.Struct(at, 24))) return false;
  out->reset();
  return at == 0 || ReadScaledPair(r, at, &out->emplace());
}
void WriteOptionalScaledPair(const OptionalScaledPair& pair, Message* m, uint32_t field) {
  if (!pair) return;
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, pair->first);
  Store(m, at + 12, pair->second);
  Store(m, at + 16, pair->scale);
  LinkPointer(m, field, PayloadFragment{m, at});
}

}  // namespace ipc::bindings
