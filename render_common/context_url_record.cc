/*
 * Moves a ContextUrlRecord to and from a 128-byte wire struct and writes it out as a trace
 * dictionary. The writer puts scalars straight into the struct and gives strings, lists and nested
 * structs blocks of their own, linked from fixed pointer slots. The reader uses the same offsets,
 * so a changed slot must change on both sides. It stops at the first bad field, and it checks the
 * ranges of the two kinds and the mode, which the writer does not. The trace functions only read
 * the record and put placeholders where they do not show a value.
 */
#include "render_common/context_url_record.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "render_common/wire_writing.h"

namespace render_common {

namespace wire = ipc::bindings;
using wire_writing::LinkString;
using wire_writing::LinkTextStruct;
using wire_writing::Put;
using wire_writing::WriteBox;

namespace {

// The last slot is the pointer at offset 120, and its 8 bytes end the struct at 128. A field added
// after it must raise this size, which the writer allocates and the reader checks.
constexpr uint32_t kRecordSize = 128;

// Both ends are included: with a last of 2, the values 0, 1 and 2 pass while -1 and 3 fail.
bool InRange(int32_t value, int32_t last) { return value >= 0 && value <= last; }

// Returns the offset of a 16-byte struct whose one pointer, at 8, leads to the array. Offsets
// rather than addresses are held across the two allocations, and data() is asked for only after
// them.
uint32_t WriteSharedList(const SharedValueList& list, wire::Message* m) {
  const uint32_t s = wire::AllocateBlock(m, 16);
  const uint32_t array = wire::AllocateElementArray(m, list.values.size(), 4);
  // The elements start after the array's 8-byte header; three values copy 12 bytes. An empty
  // vector may have a null data(), which must not reach memcpy, so the array is then left with no
  // elements.
  if (!list.values.empty()) std::memcpy(m->data() + array + 8, list.values.data(), list.values.size() * 4);
  wire::LinkOffset(m, s + 8, array);
  return s;
}

// A null field is a valid absent list, while a present list with no elements gives a non-null,
// empty one. On failure `*out` is left as it was, since it is assigned only after the whole list
// has been read.
bool ReadSharedList(const wire::PayloadReader& r, uint64_t field, std::shared_ptr<const SharedValueList>* out) {
  uint64_t s = 0;
  if (!r.Target(field, &s)) return false;
  if (s == 0) {
    out->reset();
    return true;
  }
  auto list = std::make_shared<SharedValueList>();
  // The array is read as unsigned words and then converted to int32_t with the bits kept, so
  // 0xFFFFFFFF becomes -1.
  std::vector<uint32_t> values;
  if (!r.Struct(s, 16) || !wire::Read32BitArrayToVector(r, s + 8, &values)) return false;
  list->values.assign(values.begin(), values.end());
  *out = std::move(list);
  return true;
}

}  // namespace

void SerializeContextUrlRecord(const ContextUrlRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, kRecordSize);
  fragment->offset = at;
  // One byte carries the three flags in bits 0 to 2: flag_1 and flag_3 set with flag_2 clear gives
  // 5.
  m->data()[at + 8] = (record.flag_1 ? 1 : 0) | (record.flag_2 ? 2 : 0) | (record.flag_3 ? 4 : 0);
  Put(m, at + 12, record.kind_1);
  LinkString(m, at + 16, record.text_1);
  LinkString(m, at + 24, record.text_2);
  LinkString(m, at + 32, record.text_3);
  // A null list gets no block and no link, which keeps it distinct from an empty list.
  if (record.shared_1) wire::LinkOffset(m, at + 40, WriteSharedList(*record.shared_1, m));
  LinkString(m, at + 48, record.text_4);
  Put(m, at + 56, record.mode);
  LinkTextStruct(m, at + 64, record.url);
  // A null owned_url is written just as an empty one is, and a null owned_value on the next line
  // just as a 0 is, so a reader cannot tell these cases apart. Code that needs the difference must
  // not rely on it surviving the wire.
  LinkTextStruct(m, at + 72, record.owned_url ? *record.owned_url : std::string());
  wire::LinkOffset(m, at + 80, WriteBox<int64_t>(m, record.owned_value ? *record.owned_value : 0));
  // Here absence is kept: a box is made only for a set value, so a set 0 and an unset value differ
  // on the wire.
  if (record.optional_value) wire::LinkOffset(m, at + 88, WriteBox<int32_t>(m, *record.optional_value));
  {
    // The pair is serialized through its own fragment over the same message, which then supplies
    // the target for the pointer at 96.
    wire::PayloadFragment f{m};
    SerializeFlagSetPair(record.flag_sets, &f);
    wire::LinkPointer(m, at + 96, f);
  }
  {
    // Written even when `present` is 0, with the presence word carried as data at 32 rather than
    // shown by a null pointer.
    const uint32_t value = wire::AllocateBlock(m, 40);
    LinkString(m, value + 8, record.engine_value.text);
    Put(m, value + 16, record.engine_value.first);
    Put(m, value + 24, record.engine_value.second);
    Put(m, value + 32, record.engine_value.present);
    wire::LinkOffset(m, at + 104, value);
  }
  // The slot at 60 fills the four bytes between mode, at 56, and the first pointer after it, at
  // 64. Only the order of writing follows the record's fields; the place is fixed.
  Put(m, at + 60, record.kind_2);
  LinkString(m, at + 112, record.text_5);
  if (record.shared_2) wire::LinkOffset(m, at + 120, WriteSharedList(*record.shared_2, m));
}

bool ReadContextUrlRecord(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<ContextUrlRecord>* out) {
  auto record = std::make_unique<ContextUrlRecord>();
  // The raw pointer stays valid after the move below, which passes on ownership without moving the
  // record itself.
  ContextUrlRecord* x = record.get();
  *out = std::move(record);
  // Must come before any Get on the record, because Get returns a bare value and has no way to
  // report a failure.
  if (!r.Struct(at, kRecordSize)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 8);
  x->flag_1 = flags & 1;
  x->kind_1 = r.Get<int32_t>(at + 12);
  if (!InRange(x->kind_1, 2)) return false;
  if (!r.String(at + 16, &x->text_1) || !r.String(at + 24, &x->text_2) || !r.String(at + 32, &x->text_3)) return false;
  x->flag_2 = flags & 2;
  x->flag_3 = flags & 4;
  if (!ReadSharedList(r, at + 40, &x->shared_1) || !r.String(at + 48, &x->text_4)) return false;
  x->mode = r.Get<int32_t>(at + 56);
  if (!InRange(x->mode, 11)) return false;
  uint64_t target = 0;
  if (!r.Target(at + 64, &target)) return false;
  // A null url is accepted and leaves the text empty. `target` serves only as the null test here,
  // since ReadTextStruct takes the field's position and not the struct's.
  if (target != 0 && !wire::ReadTextStruct(r, at + 64, &x->url)) return false;
  if (!r.Target(at + 72, &target)) return false;
  if (target == 0) {
    x->owned_url.reset();
  } else {
    x->owned_url = std::make_unique<std::string>();
    if (!wire::ReadTextStruct(r, at + 72, x->owned_url.get())) return false;
  }
  if (!r.Target(at + 80, &target)) return false;
  // A null pointer leaves owned_value null; otherwise the 16-byte box holds the number after its
  // 8-byte header.
  if (target != 0) {
    if (!r.Struct(target, 16)) return false;
    x->owned_value = std::make_unique<int64_t>(r.Get<int64_t>(target + 8));
  }
  if (!r.Target(at + 88, &target)) return false;
  if (target == 0) {
    x->optional_value.reset();
  } else {
    x->optional_value.emplace();
    if (!r.Struct(target, 16)) return false;
    x->optional_value = r.Get<int32_t>(target + 8);
  }
  if (!r.Target(at + 96, &target)) return false;
  // A null pointer keeps the pair as the new record made it, and the same goes for engine_value
  // below.
  if (target != 0 && !ReadFlagSetPair(r, target, &x->flag_sets)) return false;
  if (!r.Target(at + 104, &target)) return false;
  if (target != 0) {
    if (!r.Struct(target, 40) || !r.String(target + 8, &x->engine_value.text)) return false;
    x->engine_value.first = r.Get<int64_t>(target + 16);
    x->engine_value.second = r.Get<int64_t>(target + 24);
    // The whole word is kept without a range check; the trace writer compares it with 0 only, so 2
    // counts as present just as 1 does.
    x->engine_value.present = r.Get<uint32_t>(target + 32);
  }
  x->kind_2 = r.Get<int32_t>(at + 60);
  if (!InRange(x->kind_2, 2)) return false;
  return r.String(at + 112, &x->text_5) && ReadSharedList(r, at + 120, &x->shared_2);
}

void WriteTextAsTraceEntry(std::string_view text, tracing::TraceArgWriter* writer) {
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  tracing::TraceArgWriter entry = tracing::AddTraceArgDictionaryEntry(&dictionary, kTextEntryKey);
  tracing::WriteTraceArgString(&entry, text);
}

// Null and empty stay apart in a trace: null becomes a pointer value of 0, an empty string a
// string. The overload below does the same for a null number and a 0.
void WriteOwnedToTrace(tracing::TraceArgWriter* writer, const std::string* value) {
  if (value) {
    tracing::WriteTraceArgString(writer, *value);
  } else {
    tracing::WriteTraceArgPointer(writer, 0);
  }
}

void WriteOwnedToTrace(tracing::TraceArgWriter* writer, const int64_t* value) {
  if (value) {
    tracing::WriteTraceArgInt(writer, *value);
  } else {
    tracing::WriteTraceArgPointer(writer, 0);
  }
}

void WriteOptionalToTrace(tracing::TraceArgWriter* writer, const ContextEngineValue& value) {
  // Tested before the dictionary is begun, so the writer receives either the null pointer value or
  // the dictionary, not both.
  if (value.present == 0) {
    tracing::WriteTraceArgPointer(writer, 0);
    return;
  }
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  tracing::TraceArgWriter text = tracing::AddTraceArgDictionaryEntry(&dictionary, "text");
  tracing::WriteTraceArgString(&text, value.text);
  tracing::TraceArgWriter first = tracing::AddTraceArgDictionaryEntry(&dictionary, "first");
  tracing::WriteTraceArgInt(&first, value.first);
  tracing::TraceArgWriter second = tracing::AddTraceArgDictionaryEntry(&dictionary, "second");
  tracing::WriteTraceArgInt(&second, value.second);
}

void WriteContextUrlRecordToTrace(const ContextUrlRecord& record, tracing::TraceArgWriter* writer) {
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  // The helpers below share this one dictionary by reference, so entries are added in the order of
  // the calls.
  auto entry = [&](const char* key) { return tracing::AddTraceArgDictionaryEntry(&dictionary, key); };
  auto boolean = [&](const char* key, bool value) {
    tracing::TraceArgWriter e = entry(key);
    tracing::WriteTraceArgBool(&e, value);
  };
  auto integer = [&](const char* key, int64_t value) {
    tracing::TraceArgWriter e = entry(key);
    tracing::WriteTraceArgInt(&e, value);
  };
  auto text = [&](const char* key, const std::string& value) {
    tracing::TraceArgWriter e = entry(key);
    tracing::WriteTraceArgString(&e, value);
  };
  // Keeps the key but hides the content, so a null list or an unset optional_value looks the same
  // in the trace as a filled one.
  auto untraced = [&](const char* key) { text(key, kUntracedValue); };
  boolean("flag_1", record.flag_1);
  integer("kind_1", record.kind_1);
  text("text_1", record.text_1);
  text("text_2", record.text_2);
  text("text_3", record.text_3);
  boolean("flag_2", record.flag_2);
  boolean("flag_3", record.flag_3);
  untraced("shared_1");
  text("text_4", record.text_4);
  integer("mode", record.mode);
  text("url", record.url);
  {
    tracing::TraceArgWriter e = entry("owned_url");
    // The type of the pointer from get() picks the overload, and a null one is passed on as it is,
    // so no check is needed here.
    WriteOwnedToTrace(&e, record.owned_url.get());
  }
  {
    tracing::TraceArgWriter e = entry("owned_value");
    WriteOwnedToTrace(&e, record.owned_value.get());
  }
  untraced("optional_value");
  untraced("flag_sets");
  {
    tracing::TraceArgWriter e = entry("engine_value");
    WriteOptionalToTrace(&e, record.engine_value);
  }
  integer("kind_2", record.kind_2);
  text("text_5", record.text_5);
  untraced("shared_2");
}

}  // namespace render_common
