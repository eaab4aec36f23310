#include "render_common/commit_params_record.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>

#include "base/logging.h"
#include "base/pickle.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/in_order_run.h"
#include "ipc/bindings/runtime/response_records.h"

namespace render_common {

// The text d as the generated writer takes it: the pickled text of the record's own string.
struct PickledTextOf {
  const std::string& text;
};
// A PickledText as SerializePickledRecord writes it, in one block: {16, 0; +8 the byte array
// right behind}, {8 + p, p}, and its p bytes, the pickle's payload: the text's length as 32 bits,
// its bytes, zeros up to a multiple of 4 (and on to the array's end). Its bytes (a multiple of 8):
uint64_t PickledTextBytes(const std::string& text) {
  const uint64_t payload = 4 + ((uint64_t{text.size()} + 3) & ~uint64_t{3});
  return (24 + payload + 7) & ~uint64_t{7};
}
// Writes them at `p`, every byte (a text of at most 2^31 - 1 bytes).
void PutPickledText(uint8_t* p, const std::string& text) {
  const size_t n = text.size();
  const uint32_t payload = static_cast<uint32_t>(4 + ((n + 3) & ~size_t{3}));
  // The last word first: the zeros past the text (under 8 bytes) lie in it, and whatever of it
  // belongs to the headers or the text is written over below.
  const uint64_t zero = 0;
  std::memcpy(p + PickledTextBytes(text) - 8, &zero, 8);
  const uint64_t head[2] = {16, 8};
  std::memcpy(p, head, 16);
  const uint32_t array_head[3] = {8 + payload, payload, static_cast<uint32_t>(n)};
  std::memcpy(p + 16, array_head, 12);
  if (n) std::memcpy(p + 28, text.data(), n);
}

// Written (found by argument lookup from the generated writer) as ipc::bindings::SerializePickledRecord
// writes a PickledText, without a pickle in between.
void SerializePickledRecord(const PickledTextOf& value, ipc::bindings::PayloadFragment* fragment) {
  ipc::bindings::Message* m = fragment->message;
  CHECK(value.text.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      << "a pickled run of " << value.text.size() << " bytes";
  const uint32_t at = m->AllocateUnfilled(static_cast<uint32_t>(PickledTextBytes(value.text)));
  PutPickledText(m->data() + at, value.text);
  fragment->offset = at;
}

}  // namespace render_common

// The members of CommitParamsRecord held in another form than CommitParamsWire's: an absent URL
// with kind goes as an empty URL of kind 0, the text d as the pickled text.
template <>
struct ipc::bindings::NativeWireValue<ipc::bindings::UrlWithKindWire, std::optional<render_common::UrlWithKind>> {
  static const render_common::UrlWithKind& Get(const std::optional<render_common::UrlWithKind>& value) {
    static const render_common::UrlWithKind kAbsent;
    return value ? *value : kAbsent;
  }
};
template <>
struct ipc::bindings::NativeWireValue<ipc::bindings::PickledText, std::string> {
  static render_common::PickledTextOf Get(const std::string& text) { return {text}; }
};
template <>
struct ipc::bindings::NativeWireRead<ipc::bindings::UrlWithKindWire, std::optional<render_common::UrlWithKind>> {
  template <typename ReadWire>
  static bool Read(std::optional<render_common::UrlWithKind>* out, ReadWire read) {
    if (!*out) out->emplace();
    return read(&**out);
  }
};
template <>
struct ipc::bindings::NativeWireRead<ipc::bindings::PickledText, std::string> {
  template <typename ReadWire>
  static bool Read(std::string* out, ReadWire read) {
    ipc::bindings::PickledText text;
    if (!read(&text)) return false;
    *out = std::move(text.text);
    return true;
  }
};

// Its rules, each applied as its member is read: a URL kind outside 0..kUrlKindMax reads as
// kUrlKindDefault; the small kind is checked whole (a value whose low byte alone is in range,
// 0x10A, is refused), kind b against its range.
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 40> {
  static bool Apply(render_common::CommitParamsRecord* r) {
    int32_t& kind = r->url_with_kind->kind;
    if (kind < 0 || kind > render_common::kUrlKindMax) kind = render_common::kUrlKindDefault;
    return true;
  }
};
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 48> {
  static bool Apply(const render_common::CommitParamsRecord* r) {
    return r->small_kind >= 0 && r->small_kind <= render_common::kCommitSmallKindMax;
  }
};
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 84> {
  static bool Apply(const render_common::CommitParamsRecord* r) {
    return r->kind_b >= 0 && r->kind_b <= render_common::kCommitKindBMax;
  }
};

namespace render_common {

namespace wire = ipc::bindings;

// The record read as the runs of objects its writer lays out (ipc/bindings/runtime/in_order_run.h):
// the struct and what its members point to, each object where the one before it ends, up to the
// declaration array; the declarations' block (PolicyDeclarationListReading::ReadBlockInRun); and
// from the map on, the rest. Each object is checked by its place alone and claimed with its run.
// False, with nothing decided and nothing claimed past `at`, at the first object laid out another
// way and at anything the generated reader would refuse or read otherwise (a rule refusing a
// value, a map whose keys are not in ascending order): ReadCommitParamsWireInto then reads the
// record with its own checks. What this accepts, that reader accepts and reads the same.
bool ReadCommitParamsRecordInOneRun(const wire::PayloadReader& r, uint64_t at, CommitParamsRecord* out) {
  wire::InOrderRun run;
  if (at % 8 != 0 || !run.Begin(r, at, 192)) return false;
  out->first_value = run.Get<uint64_t>(at + 8);
  out->second_value = run.Get<uint64_t>(at + 16);
  if (!wire::RunString(run, at + 24, &out->text_a) || !wire::RunText(run, at + 32, &out->url_a)) return false;
  // {24, 0; +8 the URL's text struct, +16 the kind}.
  uint64_t url_with_kind = 0;
  if (!run.Struct(at + 40, 24, &url_with_kind)) return false;
  UrlWithKind& url = out->url_with_kind ? *out->url_with_kind : out->url_with_kind.emplace();
  if (!wire::RunText(run, url_with_kind + 8, &url.url)) return false;
  url.kind = run.Get<int32_t>(url_with_kind + 16);
  if (url.kind < 0 || url.kind > kUrlKindMax) url.kind = kUrlKindDefault;
  out->small_kind = run.Get<int32_t>(at + 48);
  if (out->small_kind < 0 || out->small_kind > kCommitSmallKindMax) return false;
  const uint32_t switches = run.Get<uint8_t>(at + 52);
  out->flag_a = (switches & 1) != 0;
  out->flag_b = (switches & 2) != 0;
  out->flag_c = (switches & 4) != 0;
  out->flag_d = (switches & 8) != 0;
  out->flag_e = (switches & 16) != 0;
  out->flag_f = (switches & 32) != 0;
  if (!wire::RunString(run, at + 56, &out->text_b) || !wire::RunString(run, at + 64, &out->text_c)) return false;
  out->third_value = run.Get<uint64_t>(at + 72);
  out->int_a = run.Get<int32_t>(at + 80);
  out->kind_b = run.Get<int32_t>(at + 84);
  if (out->kind_b < 0 || out->kind_b > kCommitKindBMax) return false;
  out->int_b = run.Get<int32_t>(at + 144);
  // The pickled text: {16, 0; +8 the byte array}, the array's bytes the pickle's payload, read
  // as the pickled record's reader reads it.
  uint64_t pickled = 0, pickled_bytes = 0;
  uint32_t pickled_count = 0;
  if (!run.Struct(at + 88, 16, &pickled) || !run.Array(pickled + 8, 1, &pickled_bytes, &pickled_count)) return false;
  std::span<const uint8_t> payload;
  if (!wire::PickledValuePayload(r, pickled_bytes, &payload)) return false;
  base::PickleIterator pickle(payload, r.message()->handle_count());
  if (!pickle.ReadString(&out->text_d)) return false;
  // The boxed value {16, 0; +8 the value}.
  uint64_t box = 0;
  if (!run.Struct(at + 96, 16, &box)) return false;
  out->value_a = run.Get<uint64_t>(box + 8);
  if (!wire::RunOptionalText(run, at + 104, &out->url_b) || !wire::RunString(run, at + 112, &out->text_e))
    return false;
  // The declarations: their array of pointers ends this run, their block follows it.
  uint64_t array = 0;
  uint32_t n = 0;
  if (!run.Array(at + 120, 8, &array, &n)) return false;
  uint64_t block_end = 0;
  {
    PolicyDeclarationListReading reading(&out->declarations);
    if (!reading.ReadBlockInRun(r, array, n, &block_end)) return false;
  }
  // The map {24, 0; +8 the keys, +16 the values} where the block ends: the rest's run begins there.
  // (Its run claims nothing as it goes: the runs are claimed in order at the end.)
  const uint64_t map = (block_end + 7) & ~uint64_t{7};
  wire::InOrderRun rest;
  if (run.Get<uint64_t>(at + 128) != map - (at + 128) || !rest.Begin(wire::PayloadReader(r.message(), false), map, 24))
    return false;
  // A claiming reader holds the map struct to its exact header.
  if (r.claims() && rest.Get<uint64_t>(map) != 24) return false;
  uint64_t keys = 0, values = 0;
  uint32_t key_count = 0, value_count = 0;
  if (!rest.Array(map + 8, 4, &keys, &key_count) || !rest.Array(map + 16, 8, &values, &value_count) ||
      key_count != value_count)
    return false;
  std::vector<std::pair<int32_t, std::string>>& texts = out->texts_by_id;
  texts.resize(key_count);
  for (uint32_t i = 0; i < key_count; ++i) {
    texts[i].first = rest.Get<int32_t>(keys + 8 + uint64_t{i} * 4);
    // Keys strictly ascending, as the writer sends them; the general reader sorts any others.
    if (i > 0 && !(texts[i - 1].first < texts[i].first)) return false;
    if (!wire::RunString(rest, values + 8 + uint64_t{i} * 8, &texts[i].second)) return false;
  }
  uint64_t ints = 0;
  uint32_t int_count = 0;
  if (!rest.Array(at + 136, 4, &ints, &int_count)) return false;
  out->ints.resize(int_count);
  if (int_count) std::memcpy(out->ints.data(), rest.data() + ints + 8, size_t{int_count} * 4);
  // Tokens {24, 0; +8 high, +16 low}; times {16, 0; +8 the value}.
  uint64_t token = 0;
  if (!rest.Struct(at + 152, 24, &token)) return false;
  out->token_a = {rest.Get<uint64_t>(token + 8), rest.Get<uint64_t>(token + 16)};
  if (rest.IsNull(at + 160)) {
    out->token_b.reset();
  } else {
    if (!rest.Struct(at + 160, 24, &token)) return false;
    out->token_b = wire::Token{rest.Get<uint64_t>(token + 8), rest.Get<uint64_t>(token + 16)};
  }
  for (const auto& [field, time_out] : {std::pair{at + 168, &out->time_a}, std::pair{at + 176, &out->time_b},
                                     std::pair{at + 184, &out->time_c}}) {
    if (rest.IsNull(field)) {
      time_out->reset();
      continue;
    }
    uint64_t value = 0;
    if (!rest.Struct(field, 16, &value)) return false;
    *time_out = rest.Get<int64_t>(value + 8);
  }
  // Each run begins at or after the end of the one before it.
  run.Commit(r);
  r.Claim(array + 8 + uint64_t{n} * 8, block_end - (array + 8 + uint64_t{n} * 8));
  rest.Commit(r);
  return true;
}

namespace {

constexpr uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
// A text's byte array: {8 + n, n}, its bytes, zeros up to a multiple of 8.
uint64_t ByteArrayBytes(const std::string& text) { return 8 + RoundUp8(text.size()); }
[[gnu::always_inline]] inline void PutByteArray(uint8_t* p, const std::string& text) {
  // A string's buffer holds capacity() + 1 bytes: with a capacity of 15 or more, 16 of them.
  policy_wire_internal::WriteTextBlock(p, text.data(), static_cast<uint32_t>(text.size()), text.capacity() >= 15);
}
// A text struct {16, 0; +8 the byte array right behind} and the array.
uint64_t TextStructBytes(const std::string& text) { return 16 + ByteArrayBytes(text); }
[[gnu::always_inline]] inline void PutTextStruct(uint8_t* p, const std::string& text) {
  const uint64_t words[2] = {16, 8};
  std::memcpy(p, words, 16);
  PutByteArray(p + 16, text);
}
// Each word stored on its own (a block of them built first and copied would be read back as
// wider loads than the stores that made it).
template <typename... Words>
[[gnu::always_inline]] inline void PutWords(uint8_t* p, Words... words) {
  size_t i = 0;
  ((std::memcpy(p + 8 * i++, &words, 8)), ...);
}
// A header {bytes, count} as one word.
constexpr uint64_t HeaderWord(uint64_t bytes, uint64_t count) { return bytes | count << 32; }

// Past this many bytes a part of the record goes through the generated writer, whose checks end
// the process for a text or an array too long for a message.
constexpr uint64_t kMostInOneWrite = uint64_t{1} << 30;

}  // namespace

// The record in the objects and the order the generated writer (SerializeCommitParamsWireFrom)
// gives it, byte for byte, with two allocations around the declarations' own: the struct with the
// objects its members up to the declarations point to, each right behind the one before it; the
// declarations as their list writes them; then the map (its struct, its keys, its array of values
// and each value), the integers, the tokens and the times. The generated writer is kept for a
// record whose parts would pass kMostInOneWrite bytes.
void WriteCommitParamsRecord(const CommitParamsRecord* record, wire::PayloadFragment* fragment) {
  if (!record) return;
  const CommitParamsRecord& r = *record;
  const UrlWithKind& url_with_kind = wire::NativeWireValue<wire::UrlWithKindWire, std::optional<UrlWithKind>>::Get(
      r.url_with_kind);
  const uint64_t head_bytes = 192 + ByteArrayBytes(r.text_a) + TextStructBytes(r.url_a) + 24 +
                              TextStructBytes(url_with_kind.url) + ByteArrayBytes(r.text_b) + ByteArrayBytes(r.text_c) +
                              PickledTextBytes(r.text_d) + 16 + (r.url_b ? TextStructBytes(*r.url_b) : 0) +
                              ByteArrayBytes(r.text_e);
  const uint64_t key_count = r.texts_by_id.size();
  uint64_t tail_bytes = 24 + RoundUp8(8 + key_count * 4) + 8 + key_count * 8 + RoundUp8(8 + uint64_t{r.ints.size()} * 4) +
                        24 + (r.token_b ? 24 : 0) + (r.time_a ? 16 : 0) + (r.time_b ? 16 : 0) + (r.time_c ? 16 : 0);
  for (const auto& [key, text] : r.texts_by_id) tail_bytes += ByteArrayBytes(text);
  if (head_bytes > kMostInOneWrite || tail_bytes > kMostInOneWrite || r.text_d.size() > kMostInOneWrite) [[unlikely]] {
    wire::SerializeCommitParamsWireFrom(r, fragment);
    return;
  }
  wire::Message* const m = fragment->message;
  const uint64_t s = m->AllocateUnfilled(static_cast<uint32_t>(head_bytes));
  fragment->offset = static_cast<int64_t>(s);
  // The struct's every word, one by one (the message's bytes may move as it grows); each pointer
  // the distance from its field to its object, 0 (null) for an absent member.
  auto field = [m, s](uint64_t offset, uint64_t value) { std::memcpy(m->data() + s + offset, &value, 8); };
  auto link = [&field, s](uint64_t offset, uint64_t object) { field(offset, object - (s + offset)); };
  field(0, 192);
  field(8, r.first_value);
  field(16, r.second_value);
  field(48, uint64_t{static_cast<uint32_t>(r.small_kind)} |
                uint64_t{uint32_t{r.flag_a} | uint32_t{r.flag_b} << 1 | uint32_t{r.flag_c} << 2 | uint32_t{r.flag_d} << 3 |
                         uint32_t{r.flag_e} << 4 | uint32_t{r.flag_f} << 5}
                    << 32);
  field(72, r.third_value);
  field(80, uint64_t{static_cast<uint32_t>(r.int_a)} | uint64_t{static_cast<uint32_t>(r.kind_b)} << 32);
  field(144, uint64_t{static_cast<uint32_t>(r.int_b)});
  uint64_t at = s + 192;
  {
    uint8_t* const p = m->data();
    // The object the field at `offset` points to, written at `at` by `put`, `bytes` long.
    const auto object = [&](uint64_t offset, uint64_t bytes, auto put) {
      link(offset, at);
      put(p + at);
      at += bytes;
    };
    const auto byte_array = [&](uint64_t offset, const std::string& text) {
      object(offset, ByteArrayBytes(text), [&](uint8_t* to) { PutByteArray(to, text); });
    };
    const auto text_struct = [&](uint64_t offset, const std::string& text) {
      object(offset, TextStructBytes(text), [&](uint8_t* to) { PutTextStruct(to, text); });
    };
    byte_array(24, r.text_a);
    text_struct(32, r.url_a);
    // {24, 0; +8 the URL's text struct right behind, +16 the kind}.
    object(40, 24 + TextStructBytes(url_with_kind.url), [&](uint8_t* to) {
      PutWords(to, uint64_t{24}, uint64_t{16}, uint64_t{static_cast<uint32_t>(url_with_kind.kind)});
      PutTextStruct(to + 24, url_with_kind.url);
    });
    byte_array(56, r.text_b);
    byte_array(64, r.text_c);
    object(88, PickledTextBytes(r.text_d), [&](uint8_t* to) { PutPickledText(to, r.text_d); });
    // The boxed value {16, 0; +8 the value}.
    object(96, 16, [&](uint8_t* to) { PutWords(to, uint64_t{16}, r.value_a); });
    field(104, 0);
    if (r.url_b) text_struct(104, *r.url_b);
    byte_array(112, r.text_e);
  }
  {
    wire::PayloadFragment declarations{m};
    SerializeRecordPointerElements(r.declarations.wire_declarations(), &declarations, 0, 0);
    link(120, static_cast<uint64_t>(declarations.offset));
  }
  at = m->AllocateUnfilled(static_cast<uint32_t>(tail_bytes));
  uint8_t* const p = m->data();
  // The map {24, 0; +8 the keys right behind, +16 the values after them}; the keys {8 + 4k, k}
  // and zeros up to a multiple of 8; the values {8 + 8k, k}, each a pointer to its text's byte
  // array, the arrays after them in order.
  link(128, at);
  const uint64_t keys = at + 24, keys_bytes = RoundUp8(8 + key_count * 4), values = keys + keys_bytes;
  PutWords(p + at, uint64_t{24}, uint64_t{16}, 8 + keys_bytes);
  PutWords(p + keys + keys_bytes - 8, uint64_t{0});
  PutWords(p + keys, HeaderWord(8 + key_count * 4, key_count));
  PutWords(p + values, HeaderWord(8 + key_count * 8, key_count));
  at = values + 8 + key_count * 8;
  for (uint64_t i = 0; i < key_count; ++i) {
    const auto& [key, text] = r.texts_by_id[i];
    std::memcpy(p + keys + 8 + i * 4, &key, 4);
    const uint64_t field = values + 8 + i * 8;
    PutWords(p + field, at - field);
    PutByteArray(p + at, text);
    at += ByteArrayBytes(text);
  }
  // The integers {8 + 4n, n}, zeros up to a multiple of 8.
  link(136, at);
  const uint64_t int_count = r.ints.size(), ints_bytes = RoundUp8(8 + int_count * 4);
  PutWords(p + at + ints_bytes - 8, uint64_t{0});
  PutWords(p + at, HeaderWord(8 + int_count * 4, int_count));
  if (int_count) std::memcpy(p + at + 8, r.ints.data(), int_count * 4);
  at += ints_bytes;
  // Tokens {24, 0; +8 high, +16 low}; times {16, 0; +8 the value}.
  link(152, at);
  PutWords(p + at, uint64_t{24}, r.token_a.high, r.token_a.low);
  at += 24;
  field(160, 0);
  field(168, 0);
  field(176, 0);
  field(184, 0);
  if (r.token_b) {
    link(160, at);
    PutWords(p + at, uint64_t{24}, r.token_b->high, r.token_b->low);
    at += 24;
  }
  for (const auto& [field, time] : {std::pair{168, &r.time_a}, std::pair{176, &r.time_b}, std::pair{184, &r.time_c}}) {
    if (!*time) continue;
    link(field, at);
    PutWords(p + at, uint64_t{16}, static_cast<uint64_t>(**time));
    at += 16;
  }
}

bool ReadCommitParamsRecord(const wire::PayloadReader& reader, uint64_t at, std::unique_ptr<CommitParamsRecord>* out) {
  if (*out) {
    // The one member a read may leave as it was: the boxed value, which a reader that makes no
    // claims takes from a null box as the default.
    (*out)->value_a = 0;
  } else {
    *out = std::make_unique<CommitParamsRecord>();
  }
  if (ReadCommitParamsRecordInOneRun(reader, at, out->get()) || wire::ReadCommitParamsWireInto(reader, at, out->get()))
    return true;
  out->reset();
  return false;
}

bool ReadOptionalCommitParamsRecord(const wire::PayloadReader& reader, uint64_t field,
                                    std::unique_ptr<CommitParamsRecord>* out) {
  uint64_t target = 0;
  if (!reader.Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  return ReadCommitParamsRecord(reader, target, out);
}

}  // namespace render_common
