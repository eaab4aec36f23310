/*
 * Converts a RendererSettingsRecord to and from a 168-byte wire struct whose pointer fields lead
 * to separately laid out strings, lists and nested structs. Reading first tries a single pass over
 * objects laid out in the writer's order, then falls back to a reader that checks each object by
 * itself; both end in the same decoder for flags, modes and numbers. The writer goes straight from
 * the record, so byte offsets appear in the writer, in both readers and in the pair table, and
 * must be changed together. Null pointers can leave members as they were, so a record has to be
 * initialised before it is read into.
 */
#include "render_common/renderer_settings.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/in_order_run.h"
#include "render_common/wire_writing.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;
using wire_writing::LinkString;
using wire_writing::Put;

// Copies each text, because the source is const and stays in use; PairsFromWire moves them
// instead.
std::vector<wire::UaTextPairWire> PairsToWire(const std::vector<UserAgentTextPair>& pairs) {
  std::vector<wire::UaTextPairWire> out;
  out.reserve(pairs.size());
  for (const UserAgentTextPair& p : pairs) out.push_back({p.first, p.second});
  return out;
}

// Steals the strings out of the wire pairs. The wire list keeps its length, but its texts must not
// be relied on afterwards.
std::vector<UserAgentTextPair> PairsFromWire(std::vector<wire::UaTextPairWire>* pairs) {
  std::vector<UserAgentTextPair> out;
  out.reserve(pairs->size());
  for (wire::UaTextPairWire& p : *pairs) out.push_back({std::move(p.first), std::move(p.second)});
  return out;
}

// Metadata is engaged on the wire only when the value has it, so "no metadata" stays distinct from
// metadata whose members are all empty.
wire::UserAgentOverrideWire OverrideToWire(const UserAgentOverride& value) {
  wire::UserAgentOverrideWire out;
  out.user_agent = value.user_agent;
  if (value.metadata) out.metadata = UserAgentMetadataToWire(*value.metadata);
  return out;
}

// Replaces both parts of the override and consumes the wire value. Absent metadata clears what the
// record held, so an old block cannot survive next to a new user agent text.
void OverrideFromWire(wire::UserAgentOverrideWire* in, UserAgentOverride* out) {
  out->user_agent = std::move(in->user_agent);
  if (!in->metadata) {
    out->metadata.reset();
    return;
  }
  // emplace() first destroys any metadata already there and builds a fresh one, which the call
  // then fills by moving from the wire value.
  UserAgentMetadataFromWire(&*in->metadata, &out->metadata.emplace());
}

// The plain members after the pointed-to ones, in the wire record's order: a mode A of 4 or more
// is reported and refuses, a mode B of 5 or more is set to 0 and refuses.
bool ReadModesSwitchesAndNumbers(const wire::PayloadReader& r, uint64_t at, RendererSettingsRecord* out) {
  // Fifteen flags are packed in two bytes: flags 1 to 8 are bits 0 to 7 of the byte at 8, flags 9
  // to 15 are bits 0 to 6 of the byte at 9. A byte at 8 of 5 (binary 101) sets flag_1 and flag_3
  // and clears the other six. The top bit of the byte at 9 is ignored.
  const uint8_t bits_8 = r.Get<uint8_t>(at + 8);
  const uint8_t bits_9 = r.Get<uint8_t>(at + 9);
  const uint32_t mode_a = r.Get<uint32_t>(at + 12);
  const uint32_t mode_b = r.Get<uint32_t>(at + 16);
  out->flag_1 = bits_8 & 1;
  out->flag_2 = bits_8 & 2;
  // Must precede the cast and the store: a refused mode A leaves mode_a and everything assigned
  // below as it was, with only flag_1 and flag_2 already written.
  if (mode_a >= kRendererModeACount) {
    base::ReportNotReached();
    return false;
  }
  out->mode_a = static_cast<int32_t>(mode_a);
  out->flag_3 = bits_8 & 4;
  out->flag_4 = bits_8 & 8;
  if (mode_b >= kRendererModeBCount) {
    out->mode_b = 0;
    return false;
  }
  out->mode_b = static_cast<int32_t>(mode_b);
  out->flag_5 = bits_8 & 16;
  // Five 4-byte colours at 20, 24, 28, 32 and 36; they end at 40, where the optional value's
  // pointer begins.
  for (int i = 0; i < 5; ++i) out->colours[i] = r.Get<uint32_t>(at + 20 + 4 * i);
  out->flag_6 = bits_8 & 32;
  out->flag_7 = bits_8 & 64;
  out->flag_8 = bits_8 & 128;
  out->flag_9 = bits_9 & 1;
  out->flag_10 = bits_9 & 2;
  out->flag_11 = bits_9 & 4;
  out->number_1 = r.Get<uint16_t>(at + 10);
  out->number_2 = r.Get<uint16_t>(at + 56);
  out->flag_12 = bits_9 & 8;
  out->flag_13 = bits_9 & 16;
  out->number_3 = r.Get<int32_t>(at + 144);
  out->number_4 = r.Get<int32_t>(at + 148);
  out->number_5 = r.Get<int32_t>(at + 152);
  out->number_6 = r.Get<int32_t>(at + 156);
  out->flag_14 = bits_9 & 32;
  out->flag_15 = bits_9 & 64;
  return true;
}

// Where each text-and-number pair lies in the settings' struct: its text's pointer, its number.
struct PairPlace {
  // Both are byte offsets from the start of the settings struct. The text offset is that of a
  // pointer field, the number offset that of the int32 itself.
  uint32_t text, number;
  TextWithNumber RendererSettingsRecord::*pair;
};
// Text and number of a pair are not neighbours: pair_1 has its number at 60 and its text pointer
// at 88, pair_2 has them at 104 and 96. The rows follow the order in which the writer emits the
// texts, which the single-pass reader depends on.
constexpr PairPlace kPairPlaces[] = {{88, 60, &RendererSettingsRecord::pair_1},
                                     {96, 104, &RendererSettingsRecord::pair_2},
                                     {112, 108, &RendererSettingsRecord::pair_3},
                                     {120, 128, &RendererSettingsRecord::pair_4},
                                     {136, 132, &RendererSettingsRecord::pair_5}};
}  // namespace

// The initialiser is positional, so the arguments must follow the wire struct's member order.
// Exchanging two neighbouring texts would still compile and would silently swap their values.
ipc::bindings::UserAgentMetadataWire UserAgentMetadataToWire(const UserAgentMetadata& m) {
  return ipc::bindings::UserAgentMetadataWire{PairsToWire(m.pair_list_1), PairsToWire(m.pair_list_2),
                                              m.text_1, m.text_2, m.text_3, m.text_4, m.text_5,
                                              m.flag_1, m.text_6, m.flag_2, m.text_7};
}

// Takes over the lists and texts of the wire value, which should be discarded afterwards; only the
// two flags are copied.
void UserAgentMetadataFromWire(ipc::bindings::UserAgentMetadataWire* w, UserAgentMetadata* m) {
  m->pair_list_1 = PairsFromWire(&w->pair_list_1);
  m->pair_list_2 = PairsFromWire(&w->pair_list_2);
  m->text_1 = std::move(w->text_1);
  m->text_2 = std::move(w->text_2);
  m->text_3 = std::move(w->text_3);
  m->text_4 = std::move(w->text_4);
  m->text_5 = std::move(w->text_5);
  m->flag_1 = w->flag_1;
  m->text_6 = std::move(w->text_6);
  m->flag_2 = w->flag_2;
  m->text_7 = std::move(w->text_7);
}

// Compares every member, so a field added to the record must be added here too, or records
// differing only in it will count as equal.
bool RendererSettingsRecordsEqual(const RendererSettingsRecord& a, const RendererSettingsRecord& b) {
  return a.flag_1 == b.flag_1 && a.flag_2 == b.flag_2 && a.mode_a == b.mode_a &&
         a.flag_3 == b.flag_3 && a.flag_4 == b.flag_4 && a.mode_b == b.mode_b &&
         a.flag_5 == b.flag_5 && std::equal(a.colours, a.colours + 5, b.colours) &&
         a.flag_6 == b.flag_6 && a.optional_value == b.optional_value && a.flag_7 == b.flag_7 &&
         a.flag_8 == b.flag_8 && a.flag_9 == b.flag_9 && a.flag_10 == b.flag_10 &&
         a.flag_11 == b.flag_11 && a.text_1 == b.text_1 && a.number_1 == b.number_1 &&
         a.number_2 == b.number_2 && a.text_list == b.text_list && a.flag_12 == b.flag_12 &&
         UserAgentOverridesEqual(a.user_agent_override, b.user_agent_override) &&
         a.text_2 == b.text_2 && a.flag_13 == b.flag_13 && a.pair_1 == b.pair_1 &&
         a.pair_2 == b.pair_2 && a.pair_3 == b.pair_3 && a.pair_4 == b.pair_4 &&
         a.pair_5 == b.pair_5 && a.number_3 == b.number_3 && a.number_4 == b.number_4 &&
         a.number_5 == b.number_5 && a.number_6 == b.number_6 && a.flag_14 == b.flag_14 &&
         a.flag_15 == b.flag_15 && a.number_list == b.number_list;
}

// Restores the defaults, which are not all zero: mode_a becomes 2 and flags 1, 2, 7, 8, 11 and 14
// become true. It also drops texts that a later read would keep on a null pointer.
void InitRendererSettingsRecord(RendererSettingsRecord* record) {
  *record = RendererSettingsRecord();
}

void CopyRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src) {
  *dst = src;
}

void AssignRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src) {
  if (dst != &src) *dst = src;
}

void MoveAssignRendererSettingsRecord(RendererSettingsRecord* dst, RendererSettingsRecord* src) {
  // Without this test, moving a record onto itself would reach the clearing below and wipe its own
  // texts and lists.
  if (dst == src) return;
  *dst = std::move(*src);
  // A moved-from string or vector need not be empty: make the source's so.
  src->text_1.clear();
  src->text_list.clear();
  src->user_agent_override.user_agent.clear();
  src->user_agent_override.metadata.reset();
  src->text_2.clear();
  for (TextWithNumber* pair : {&src->pair_1, &src->pair_2, &src->pair_3, &src->pair_4,
                               &src->pair_5}) {
    pair->text.clear();
  }
  src->number_list.clear();
}

// Swapping with an empty temporary gives the storage back, where clear() could keep the capacity.
// Members are released in reverse order of declaration. Flags, modes and numbers keep their
// values, and the record is still a valid object whose destructor can run.
void DestroyRendererSettingsRecord(RendererSettingsRecord* record) {
  std::vector<uint16_t>().swap(record->number_list);
  for (TextWithNumber* pair : {&record->pair_5, &record->pair_4, &record->pair_3, &record->pair_2,
                               &record->pair_1}) {
    std::u16string().swap(pair->text);
  }
  std::string().swap(record->text_2);
  record->user_agent_override.metadata.reset();
  std::string().swap(record->user_agent_override.user_agent);
  std::vector<std::string>().swap(record->text_list);
  std::string().swap(record->text_1);
}

bool ReadRendererSettingsRecord(const wire::PayloadReader& r, uint64_t at, RendererSettingsRecord* out) {
  // The second reader runs only when the first returns false. Whatever the first had stored by
  // then is overwritten, since the second reads the same fields again from the start. If both
  // fail, the record may be partly filled and should not be used.
  return ReadRendererSettingsRecordRun(r, at, out) || ReadRendererSettingsRecordByObject(r, at, out);
}

// Visits the pointers in the order the writer allocates their targets: 40, 48, 64, 72, 80, the
// pairs, then 160. Reordering either side would send ordinary messages to the slower reader.
bool ReadRendererSettingsRecordRun(const wire::PayloadReader& r, uint64_t at, RendererSettingsRecord* out) {
  wire::InOrderRun run;
  if (at % 8 != 0 || !run.Begin(r, at, 168)) return false;
  // A mode out of its range is left to the general reader, which reports and refuses it.
  const uint32_t mode_a = r.Get<uint32_t>(at + 12);
  const uint32_t mode_b = r.Get<uint32_t>(at + 16);
  if (mode_a >= kRendererModeACount || mode_b >= kRendererModeBCount) return false;
  uint64_t t = 0;
  if (run.IsNull(at + 40)) {
    out->optional_value.reset();
  } else {
    if (!run.Struct(at + 40, 16, &t)) return false;
    out->optional_value = run.Get<int64_t>(t + 8);
  }
  if (!wire::RunString(run, at + 48, &out->text_1)) return false;
  if (run.IsNull(at + 64)) {
    out->text_list.clear();
  } else {
    uint32_t n = 0;
    if (!run.Array(at + 64, 8, &t, &n)) return false;
    // A list that already has n entries is kept and each entry is overwritten; any other length
    // starts from a new list.
    if (out->text_list.size() != n) out->text_list = std::vector<std::string>(n);
    // Entry pointers follow the 8-byte array header, 8 bytes each: entry 2 lies at t + 24. The
    // 64-bit factor keeps the product from wrapping.
    for (uint32_t i = 0; i < n; ++i)
      if (!wire::RunString(run, t + 8 + uint64_t{i} * 8, &out->text_list[i])) return false;
  }
  // An override with metadata is left to the general reader.
  if (!run.IsNull(at + 72)) {
    // The metadata pointer is tested before the text is read, so an override left to the other
    // reader has not touched the record.
    if (!run.Struct(at + 72, 24, &t) || !run.IsNull(t + 16) ||
        !wire::RunString(run, t + 8, &out->user_agent_override.user_agent)) {
      return false;
    }
    // Null metadata on the wire means none, so metadata from an earlier read must go.
    out->user_agent_override.metadata.reset();
  }
  if (!wire::RunString(run, at + 80, &out->text_2)) return false;
  // A null text keeps the pair's text; its number is always read.
  for (const PairPlace& place : kPairPlaces) {
    TextWithNumber& pair = out->*place.pair;
    if (!run.IsNull(at + place.text)) {
      uint64_t units = 0;
      uint32_t n = 0;
      // A UTF-16 text is a 16-byte struct whose pointer at 8 leads to an array of 2-byte units. A
      // text of 5 units copies 10 bytes from just behind the array's 8-byte header.
      if (!run.Struct(at + place.text, 16, &t) || !run.Array(t + 8, 2, &units, &n)) return false;
      pair.text.resize(n);
      if (n) std::memcpy(pair.text.data(), run.data() + units + 8, size_t{n} * 2);
    }
    pair.number = r.Get<int32_t>(at + place.number);
  }
  if (run.IsNull(at + 160)) {
    out->number_list.clear();
  } else {
    uint32_t n = 0;
    if (!run.Array(at + 160, 2, &t, &n)) return false;
    out->number_list.resize(n);
    if (n) std::memcpy(out->number_list.data(), run.data() + t + 8, size_t{n} * 2);
  }
  // The modes are in range (checked above): this refuses and reports nothing.
  ReadModesSwitchesAndNumbers(r, at, out);
  // Comes last: each failure above returns before it, so an abandoned run is not committed and the
  // other reader starts afresh.
  run.Commit(r);
  return true;
}

bool ReadRendererSettingsRecordByObject(const wire::PayloadReader& r, uint64_t at, RendererSettingsRecord* out) {
  // The wire record's checks in its order, each member read straight into the record; the modes
  // are judged once the whole struct has been read, as over the wire record.
  if (!r.Struct(at, 168)) return false;
  uint64_t t = 0;
  if (!r.Target(at + 40, &t)) return false;
  // Cleared before the null test, so a null pointer disengages a value left from an earlier read.
  out->optional_value.reset();
  if (t != 0) {
    wire::Int64ValueWire value;
    if (!wire::ReadInt64ValueWire(r, t, &value)) return false;
    out->optional_value = value.value;
  }
  if (!wire::ReadRequiredString(r, at + 48, &out->text_1) ||
      !wire::DeserializeStringArrayOrClear(r, at + 64, &out->text_list) || !r.Target(at + 72, &t)) {
    return false;
  }
  // Reads into a temporary first; the record's override changes only once the whole nested struct
  // has been accepted.
  if (t != 0) {
    wire::UserAgentOverrideWire override_wire;
    if (!wire::ReadUserAgentOverrideWire(r, t, &override_wire)) return false;
    OverrideFromWire(&override_wire, &out->user_agent_override);
  }
  if (!wire::ReadRequiredString(r, at + 80, &out->text_2)) return false;
  // A null text keeps the pair's text; its number is always read.
  for (const PairPlace& place : kPairPlaces) {
    TextWithNumber& pair = out->*place.pair;
    if (!r.Target(at + place.text, &t)) return false;
    // String16 is given the pointer field's position, not the target t, which serves here only to
    // detect null.
    if (t != 0 && !r.String16(at + place.text, &pair.text)) return false;
    pair.number = r.Get<int32_t>(at + place.number);
  }
  if (!r.Target(at + 160, &t)) return false;
  if (t == 0) {
    out->number_list.clear();
  } else {
    uint32_t n = 0;
    // The array header is checked before n is used, so neither the resize nor the copy below works
    // from an unchecked count.
    if (!r.Array(t, 2, &n)) return false;
    out->number_list.resize(n);
    if (n) std::memcpy(out->number_list.data(), r.message()->data() + t + 8, size_t{n} * 2);
  }
  return ReadModesSwitchesAndNumbers(r, at, out);
}

// Mode 2 gives 2, while 4 or -1 is reported and gives 0. The result therefore always passes the
// range check in ReadModesSwitchesAndNumbers.
uint32_t RendererModeAToWire(int32_t mode) {
  if (mode >= 0 && static_cast<uint32_t>(mode) < kRendererModeACount) return static_cast<uint32_t>(mode);
  base::ReportNotReached();
  return 0;
}

uint32_t RendererModeBToWire(int32_t mode) {
  // Native and wire values of mode B are the same five numbers.
  static constexpr uint32_t kWire[kRendererModeBCount] = {0, 1, 2, 3, 4};
  if (mode >= 0 && static_cast<uint32_t>(mode) < kRendererModeBCount) return kWire[mode];
  base::ReportNotReached();
  return 0;
}

uint32_t SerializeRendererSettingsStruct(const RendererSettingsRecord& r,
                                         wire::PayloadFragment* fragment) {
  // The wire record's writer's steps in its order, straight from the record (the same bytes).
  wire::Message* m = fragment->message;
  // The struct is remembered by offset and m->data() is asked for again at each write, so no
  // pointer is held across the later allocations.
  const uint32_t s = m->Allocate(168);
  wire::InitStructHeader<168>(m->data() + s);
  fragment->offset = s;
  // Mirrors the decoding in ReadModesSwitchesAndNumbers bit for bit: flag_1 and flag_3 alone give
  // 1 + 4 = 5.
  const uint8_t bits_8 = (r.flag_1 ? 1 : 0) | (r.flag_2 ? 2 : 0) | (r.flag_3 ? 4 : 0) | (r.flag_4 ? 8 : 0) |
                         (r.flag_5 ? 16 : 0) | (r.flag_6 ? 32 : 0) | (r.flag_7 ? 64 : 0) | (r.flag_8 ? 128 : 0);
  const uint8_t bits_9 = (r.flag_9 ? 1 : 0) | (r.flag_10 ? 2 : 0) | (r.flag_11 ? 4 : 0) | (r.flag_12 ? 8 : 0) |
                         (r.flag_13 ? 16 : 0) | (r.flag_14 ? 32 : 0) | (r.flag_15 ? 64 : 0);
  m->data()[s + 8] = bits_8;
  m->data()[s + 9] = bits_9;
  Put(m, s + 12, RendererModeAToWire(r.mode_a));
  Put(m, s + 16, RendererModeBToWire(r.mode_b));
  std::memcpy(m->data() + s + 20, r.colours, sizeof(r.colours));
  Put(m, s + 10, r.number_1);
  Put(m, s + 56, r.number_2);
  Put(m, s + 60, r.pair_1.number);
  Put(m, s + 104, r.pair_2.number);
  Put(m, s + 108, r.pair_3.number);
  Put(m, s + 128, r.pair_4.number);
  Put(m, s + 132, r.pair_5.number);
  Put(m, s + 144, r.number_3);
  Put(m, s + 148, r.number_4);
  Put(m, s + 152, r.number_5);
  Put(m, s + 156, r.number_6);
  // An object is allocated and linked only for an engaged value, so an engaged 0 stays different
  // from no value.
  if (r.optional_value) {
    wire::Int64ValueWire value{*r.optional_value};
    wire::SerializeLinked(m, s + 40, [&](wire::PayloadFragment* f) { return wire::SerializeInt64ValueWire(value, f); });
  }
  // Linked even when the text is empty, because both readers require this pointer and the one at
  // 80.
  LinkString(m, s + 48, r.text_1);
  {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, s + 64, wire::SerializeStringArray(r.text_list, &f));
  }
  {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, s + 72, wire::SerializeUserAgentOverrideWireFrom(r.user_agent_override, &f));
  }
  LinkString(m, s + 80, r.text_2);
  // The offsets repeat the text column of kPairPlaces and must change with it; the numbers stored
  // above use its other column.
  for (const auto& [field, pair] : {std::pair{88u, &r.pair_1}, std::pair{96u, &r.pair_2}, std::pair{112u, &r.pair_3},
                                    std::pair{120u, &r.pair_4}, std::pair{136u, &r.pair_5}}) {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, s + field, wire::SerializeString16(pair->text, &f));
  }
  // Bounds the size before it is narrowed to 32 bits. The largest count let through is 2147483639,
  // giving 8 + 2 * 2147483639 = 4294967286 bytes, which still fits a uint32_t.
  CHECK(r.number_list.size() <= (0xFFFFFFF7u - 8) / 2) << "array too long for the wire";
  const uint32_t bytes = static_cast<uint32_t>(8 + 2 * r.number_list.size());
  const uint32_t list = m->Allocate(bytes);
  // The array header is the size in bytes, header included, then the element count: three numbers
  // give 14 and 3.
  Put(m, list, bytes);
  Put(m, list + 4, static_cast<uint32_t>(r.number_list.size()));
  if (!r.number_list.empty()) std::memcpy(m->data() + list + 8, r.number_list.data(), r.number_list.size() * 2);
  wire::LinkOffset(m, s + 160, list);
  return s;
}

// On failure the caller's override is untouched, since it is assigned only after the whole struct
// has been read.
bool ReadUserAgentOverride(const wire::PayloadReader& reader, uint64_t at,
                           UserAgentOverride* out) {
  wire::UserAgentOverrideWire in;
  if (!wire::ReadUserAgentOverrideWire(reader, at, &in)) return false;
  OverrideFromWire(&in, out);
  return true;
}

// Goes through a temporary wire copy of the value, unlike the settings writer, which serialises
// its override directly.
void SerializeUserAgentOverride(const UserAgentOverride& value, wire::PayloadFragment* fragment) {
  wire::UserAgentOverrideWire out = OverrideToWire(value);
  wire::SerializeUserAgentOverrideWire(out, fragment);
}

}  // namespace render_common
