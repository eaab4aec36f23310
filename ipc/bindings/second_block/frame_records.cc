/*
 * Converts frames, with their metadata, passes, draw items and resources, and a set of related
 * records between memory and message structs. Writers reserve a parent, write its children after
 * it and link them by offset; readers follow links through size checks and return false at the
 * first bad value. A frame's passes are read before its metadata because the last pass, the root,
 * bounds some of the metadata's elements. The two common draw item kinds are written as blocks of
 * fixed layout, which the reader recognises and copies without following links. Rejections that
 * carry a text go to a process-wide observer.
 */
#include "ipc/bindings/second_block/frame_records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/second_block/frame_wire.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/service_block.h"

namespace ipc::bindings {
namespace {

using namespace frame_wire;

std::atomic<uint64_t> g_unexpected_reports{0};

void LogRejection(const char* text) { LOG(ERROR) << "frame rejected: " << text; }
// Holds a callable function at all times: it starts as LogRejection, and SetFrameRejectionObserver
// swaps a null argument for LogRejection, so Reject can call what it loads without a null test.
std::atomic<void (*)(const char*)> g_rejection_observer{&LogRejection};

// Returns false so that a reader can write `return Reject(text)`, reporting and failing in one
// step. Refusals that return plain false reach no observer.
bool Reject(const char* text) {
  g_rejection_observer.load()(text);
  return false;
}

// --- writing ------------------------------------------------------------------------------------

template <typename T>
int64_t WritePlainArray(Message* m, const std::vector<T>& items) {
  // The count is checked before it is narrowed to 32 bits and multiplied. The first header word
  // counts the header itself: three 8-byte items give 8 + 24 = 32 bytes and a count of 3. An empty
  // vector still makes an 8-byte array, so the field that links it is not null.
  CheckCount(items.size());
  const uint32_t n = static_cast<uint32_t>(items.size());
  const uint32_t bytes = 8 + static_cast<uint32_t>(sizeof(T)) * n;
  const uint32_t at = m->Allocate(bytes);
  Put<uint32_t>(m, at, bytes);
  Put<uint32_t>(m, at + 4, n);
  if (n != 0) std::memcpy(m->data() + at + 8, items.data(), sizeof(T) * n);
  return at;
}

void Write2(Message* m, uint32_t field, uint32_t a, uint32_t b) {
  const uint32_t at = Reserve(m, 16);
  Put(m, at + 8, a);
  Put(m, at + 12, b);
  LinkOffset(m, field, at);
}
void WritePairF(Message* m, uint32_t field, const FramePairF& p) {
  const uint32_t at = Reserve(m, 16);
  Put(m, at + 8, p.x);
  Put(m, at + 12, p.y);
  LinkOffset(m, field, at);
}
void WritePairI(Message* m, uint32_t field, const FramePairI& p) {
  Write2(m, field, static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
}
template <typename Rect>
void WriteRect(Message* m, uint32_t field, const Rect& rect) {
  const uint32_t at = Reserve(m, 24);
  Put(m, at + 8, rect.x);
  Put(m, at + 12, rect.y);
  Put(m, at + 16, rect.width);
  Put(m, at + 20, rect.height);
  LinkOffset(m, field, at);
}
void WriteU64Struct(Message* m, uint32_t field, uint64_t value) {
  const uint32_t at = Reserve(m, 16);
  Put(m, at + 8, value);
  LinkOffset(m, field, at);
}
void WriteU32Struct(Message* m, uint32_t field, uint32_t value) {
  const uint32_t at = Reserve(m, 16);
  Put(m, at + 8, value);
  LinkOffset(m, field, at);
}
void WriteTime(Message* m, uint32_t field, int64_t time) {
  WriteU64Struct(m, field, static_cast<uint64_t>(time));
}
void WriteToken(Message* m, uint32_t field, const FrameToken& token) {
  PayloadFragment fragment{m};
  SerializeToken(token, &fragment);
  LinkPointer(m, field, fragment);
}
void WriteTransform(Message* m, uint32_t field, const FrameTransform& transform) {
  const uint32_t at = Reserve(m, 72);
  std::memcpy(m->data() + at + 8, transform.data(), 64);
  LinkOffset(m, field, at);
}
void WriteNestedValue(Message* m, uint32_t field, uint32_t tag, uint64_t data) {
  const uint32_t at = Reserve(m, 24);
  Put(m, at + 8, tag);
  Put(m, at + 16, data);
  LinkOffset(m, field, at);
}

// Works with offsets, not addresses: each nested reservation can move the message's buffer, so a
// pointer taken from `m->data()` before the ids or the rect were written could dangle. The other
// writers here follow the same rule.
void WriteElement(const FrameElement& element, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 32);
  Put(m, at + 8, element.pass_reference_kind);
  LinkOffset(m, at + 16, WritePlainArray(m, element.ids));
  WriteRect(m, at + 24, element.rect);
  fragment->offset = at;
}

int64_t WriteElementArray(Message* m, const std::vector<FrameElement>& elements) {
  return WritePointerArray(m, elements, WriteElement);
}

// Flag 0 goes to the lowest bit: {true, false, true} with a count of 3 gives 0b101, or 5. The
// result is one byte, so `count` must not exceed 8.
uint8_t BitsOf(const bool* flags, int count) {
  uint8_t bits = 0;
  for (int i = 0; i < count; ++i) bits |= static_cast<uint8_t>(flags[i] ? 1u << i : 0);
  return bits;
}

// --- reading ------------------------------------------------------------------------------------

[[gnu::always_inline]] inline bool ReadPairF(const PayloadReader& r, uint64_t field, FramePairF* out) {
  uint64_t at = 0;
  if (!Field(r, field, 16, &at)) return false;
  // A null field succeeds and leaves `*out` alone. The other small struct readers below do the
  // same, so a value's default is whatever the caller put there before the read, and objects that
  // are reused have to be reset first.
  if (at != 0) *out = {r.Get<float>(at + 8), r.Get<float>(at + 12)};
  return true;
}
[[gnu::always_inline]] inline bool ReadPairI(const PayloadReader& r, uint64_t field, FramePairI* out) {
  uint64_t at = 0;
  if (!Field(r, field, 16, &at)) return false;
  if (at != 0) *out = {r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12)};
  return true;
}
template <typename Rect, typename V>
[[gnu::always_inline]] inline bool ReadRect(const PayloadReader& r, uint64_t field, Rect* out) {
  uint64_t at = 0;
  if (!Field(r, field, 24, &at)) return false;
  if (at != 0) {
    *out = {r.Get<V>(at + 8), r.Get<V>(at + 12), r.Get<V>(at + 16), r.Get<V>(at + 20)};
  }
  return true;
}
[[gnu::always_inline]] inline bool ReadRectF(const PayloadReader& r, uint64_t field, FrameRectF* out) {
  return ReadRect<FrameRectF, float>(r, field, out);
}
[[gnu::always_inline]] inline bool ReadRectI(const PayloadReader& r, uint64_t field, FrameRectI* out) {
  return ReadRect<FrameRectI, int32_t>(r, field, out);
}
// T sets how many bytes are taken from offset 8. The struct is 16 bytes either way, so one
// template serves 4-byte ids as well as 8-byte ids and times.
template <typename T>
[[gnu::always_inline]] inline bool ReadScalarStruct(const PayloadReader& r, uint64_t field, T* out) {
  uint64_t at = 0;
  if (!Field(r, field, 16, &at)) return false;
  if (at != 0) *out = r.Get<T>(at + 8);
  return true;
}
bool ReadToken(const PayloadReader& r, uint64_t field, FrameToken* out) {
  uint64_t at = 0;
  if (!Field(r, field, 24, &at)) return false;
  return at == 0 || ReadTokenStruct(r, at, out);
}
bool ReadTransform(const PayloadReader& r, uint64_t field, FrameTransform* out) {
  uint64_t at = 0;
  if (!Field(r, field, 72, &at)) return false;
  if (at != 0) std::memcpy(out->data(), r.message()->data() + at + 8, 64);
  return true;
}

// An array of pointers: `*count` elements whose offsets `element(i)` gives (0 for null). A null
// array has count 0.
bool PointerArray(const PayloadReader& r, uint64_t field, uint64_t* at, uint32_t* count) {
  *count = 0;
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Array(*at, 8, count);
}
// Element i of the pointer array at `array`: its struct offset, 0 for null.
bool ArrayElement(const PayloadReader& r, uint64_t array, uint32_t i, uint64_t* at) {
  // The index is widened before the multiplication: in 32 bits, 8 * i would wrap to 0 at i =
  // 536870912 and name the wrong element.
  return r.Target(array + 8 + 8 * uint64_t{i}, at);
}

// Unlike the small struct readers, this one does not leave `out` alone for null: it empties it, as
// a present array of no items does. The vector is resized only after Array has accepted the count
// for items of this size.
template <typename T>
bool ReadPlainArray(const PayloadReader& r, uint64_t field, std::vector<T>* out) {
  uint64_t at = 0;
  uint32_t n = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(at, sizeof(T), &n)) return false;
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), r.message()->data() + at + 8, sizeof(T) * n);
  return true;
}

// Resizes `out` to the wire count and reads every non-null element with `read`.
template <typename T, typename Reader>
bool ReadValueArray(const PayloadReader& r, uint64_t field, std::vector<T>* out, Reader read) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!PointerArray(r, field, &array, &n)) return false;
  // A vector that already has the right length is kept, so its elements are read over and a null
  // pointer leaves the old element in place. Any other length starts from new elements. Callers
  // that need defaults for nulls must pass an empty or freshly made vector.
  if (out->size() != n) *out = std::vector<T>(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!ArrayElement(r, array, i, &at)) return false;
    if (at != 0 && !read(r, at, &(*out)[i])) return false;
  }
  return true;
}

bool ReadElement(const PayloadReader& r, uint64_t at, FrameElement* out) {
  if (!r.Struct(at, 32)) return false;
  out->pass_reference_kind = r.Get<int32_t>(at + 8);
  return ReadPlainArray(r, at + 16, &out->ids) && ReadRectI(r, at + 24, &out->rect);
}

bool ReadElementArray(const PayloadReader& r, uint64_t field, std::vector<FrameElement>* out) {
  return ReadValueArray(r, field, out, ReadElement);
}

// `first` is optional and `second` is not: a null link at 8 disengages `first`, while Required
// refuses a null at 16.
bool ReadPairedElement(const PayloadReader& r, uint64_t at, PairedElement* out) {
  if (!r.Struct(at, 24)) return false;
  uint64_t first = 0;
  if (!Field(r, at + 8, 32, &first)) return false;
  if (first == 0) {
    out->first.reset();
  } else {
    if (!out->first) out->first.emplace();
    if (!ReadElement(r, first, &*out->first)) return false;
  }
  uint64_t second = 0;
  return Required(r, at + 16, 32, &second) && ReadElement(r, second, &out->second);
}

// A time that must be present when `at` is; negative times are the caller's concern.
bool ReadTime(const PayloadReader& r, uint64_t field, int64_t* out) {
  return ReadScalarStruct(r, field, out);
}

bool ReadTimingPair(const PayloadReader& r, uint64_t at, TimingPair* out) {
  if (!r.Struct(at, 32)) return false;
  out->value = r.Get<uint32_t>(at + 16);
  out->flag = r.Get<uint8_t>(at + 20) & 1;
  return ReadTime(r, at + 8, &out->first_time) && ReadTime(r, at + 24, &out->second_time);
}

bool ReadAux(const PayloadReader& r, uint64_t at, FrameAuxRecord* out) {
  if (!r.Struct(at, 64)) return false;
  out->value = r.Get<double>(at + 16);
  out->flag = r.Get<uint8_t>(at + 56) & 1;
  return ReadPairF(r, at + 8, &out->pair) && ReadScalarStruct(r, at + 24, &out->number) &&
         ReadTime(r, at + 32, &out->first_time) && ReadRectF(r, at + 40, &out->rect) &&
         ReadTime(r, at + 48, &out->second_time);
}

bool ReadNestedValue(const PayloadReader& r, uint64_t at, NestedFrameValue* out) {
  if (!r.Struct(at, 24)) return false;
  const uint32_t tag = r.Get<uint32_t>(at + 8);
  // The tag is 32 bits on the wire and 8 in memory. Refusing larger ones keeps the cast exact; 256
  // would otherwise arrive as 0.
  if (tag > 0xff) return false;
  *out = {static_cast<uint8_t>(tag), r.Get<uint64_t>(at + 16)};
  return true;
}

// Kinds 0 to 5 pass, the range WriteRoundedBoundsRecord sends. The four radii are links at 24, 32,
// 40 and 48, which fill the 56-byte struct to its end; a null one keeps the pair that `out`
// already has.
bool ReadRoundedBounds(const PayloadReader& r, uint64_t at, RoundedBounds* out) {
  if (!r.Struct(at, 56)) return false;
  out->kind = r.Get<uint32_t>(at + 8);
  if (out->kind > 5) return false;
  if (!ReadRectF(r, at + 16, &out->rect)) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ReadPairF(r, at + 24 + 8 * i, &out->radii[i])) return false;
  }
  return true;
}

// Payload D's flags: wire bit i is the item's bit kDrawItemFlagBits[i].
constexpr int kDrawItemFlagBits[6] = {2, 0, 1, 3, 5, 4};

// Walks the six wire bits and fetches each from its packed place. Packed 0b000101 has bits 0 and 2
// set; the table puts packed bit 2 at wire bit 0 and packed bit 0 at wire bit 1, giving 0b000011.
// Packed bits 6 and 7 are dropped.
uint8_t PackedToWireFlags(uint8_t packed) {
  uint8_t wire = 0;
  for (int i = 0; i < 6; ++i) wire |= static_cast<uint8_t>(((packed >> kDrawItemFlagBits[i]) & 1) << i);
  return wire;
}
// Reads the same table the other way: wire 0b000011 becomes packed 0b000101. The table must stay a
// permutation of 0 to 5, or two flags would share a bit and a round trip would lose one.
uint8_t WireToPackedFlags(uint8_t wire) {
  uint8_t packed = 0;
  for (int i = 0; i < 6; ++i) packed |= static_cast<uint8_t>(((wire >> i) & 1) << kDrawItemFlagBits[i]);
  return packed;
}

// The item's payload of its kind, appended to the pass's (room for `remaining` more of them is
// reserved with the first).
template <typename T>
[[gnu::always_inline]] inline T& NewPayload(std::vector<T>& payloads, DrawItem* item, uint32_t remaining) {
  // `remaining` is an upper bound, since it counts items of other kinds too, so a first
  // reservation covers the rest of the pass. A reused pass still has capacity and grows as a
  // vector does. The index is taken before the append, and the returned reference should not be
  // kept past the next one.
  if (payloads.capacity() == 0) payloads.reserve(remaining);
  item->payload = static_cast<uint32_t>(payloads.size());
  return payloads.emplace_back();
}

// The rect and two flags go to the item and the rest to the payload. The flag bits sit in one byte
// at 64 and the opacity at 68, the same two halves that FillItemA packs into one word.
bool ReadPayloadA(const PayloadReader& r, uint64_t p, DrawItem* item, DrawPayloadA* a) {
  if (!ReadScalarStruct(r, p + 8, &a->wide_id) || !ReadScalarStruct(r, p + 16, &a->id) ||
      !ReadRectF(r, p + 24, &item->rect) || !ReadPairI(r, p + 32, &a->offset) ||
      !ReadPairF(r, p + 40, &a->first_pair) || !ReadPairF(r, p + 48, &a->second_pair) ||
      !ReadRectF(r, p + 56, &a->clip)) {
    return false;
  }
  const uint8_t bits = r.Get<uint8_t>(p + 64);
  item->flags[0] = bits & 1;
  item->flags[1] = bits & 2;
  a->opacity = r.Get<float>(p + 68);
  return true;
}

// The paired elements must be present; the rect may be null and then stays at the item's default.
// Three flags come from the low bits of the byte at 24.
bool ReadPayloadC(const PayloadReader& r, uint64_t p, DrawItem* item, PairedElement* c) {
  uint64_t paired = 0;
  if (!Required(r, p + 8, 24, &paired) || !ReadPairedElement(r, paired, c) ||
      !ReadRectF(r, p + 16, &item->rect)) {
    return false;
  }
  const uint8_t bits = r.Get<uint8_t>(p + 24);
  for (int i = 0; i < 3; ++i) item->flags[i] = bits & (1 << i);
  return true;
}

// Both modes are checked as 32-bit values before anything is stored, because `mode` is then
// narrowed to a byte. The wire flags are cut to six bits before they are permuted.
bool ReadPayloadD(const PayloadReader& r, uint64_t p, DrawItem* item, DrawPayloadD* d) {
  const uint32_t mode = r.Get<uint32_t>(p + 28);
  const uint32_t second_mode = r.Get<uint32_t>(p + 80);
  if (mode > kMaxDrawItemMode || second_mode > kMaxDrawItemMode) return false;
  d->packed_flags = WireToPackedFlags(r.Get<uint8_t>(p + 24) & 0x3f);
  d->mode = static_cast<uint8_t>(mode);
  d->second_mode = second_mode;
  if (!ReadScalarStruct(r, p + 8, &d->id) || !ReadPairI(r, p + 16, &d->offset) ||
      !ReadPairF(r, p + 32, &d->first_pair) || !ReadPairF(r, p + 40, &d->second_pair) ||
      !ReadRectF(r, p + 48, &item->rect)) {
    return false;
  }
  // Exactly four floats.
  uint64_t quad = 0;
  uint32_t n = 0;
  if (!r.Target(p + 56, &quad) || quad == 0 || !r.Array(quad, 4, &n) || n != 4) return false;
  // The copy has a fixed length, so the test for a count of exactly 4 is what keeps it inside the
  // array.
  std::memcpy(d->quad, r.message()->data() + quad + 8, sizeof(d->quad));
  uint64_t nested = 0;
  if (!Field(r, p + 64, 24, &nested) || (nested != 0 && !ReadNestedValue(r, nested, &d->nested))) {
    return false;
  }
  uint64_t clip = 0;
  // Field is used first to tell null from present; ReadRectI then follows the same link again to
  // fill the engaged rect. Null has to disengage it, as no clip and an empty clip differ.
  if (!Field(r, p + 72, 24, &clip)) return false;
  if (clip == 0) {
    d->clip_rect.reset();
  } else {
    d->clip_rect.emplace();
    if (!ReadRectI(r, p + 72, &*d->clip_rect)) return false;
  }
  // The tail: a flag and exactly two bytes.
  uint64_t tail = 0, bytes = 0;
  if (!Required(r, p + 88, 24, &tail)) return false;
  d->tail_flag = r.Get<uint8_t>(tail + 8) & 1;
  if (!r.Target(tail + 16, &bytes) || bytes == 0 || !r.Array(bytes, 1, &n) || n != 2) return false;
  d->tail_bytes[0] = r.Get<uint8_t>(bytes + 8);
  d->tail_bytes[1] = r.Get<uint8_t>(bytes + 9);
  return true;
}

// Payload blocks A and B as WriteItemA and WriteItemB lay them out: {item, payload, the
// payload's structs in field order}, every struct header {size, 0} and every link the distance to
// its struct. A block whose fixed words are all these passes every check of the reader below, so
// its values are read straight from their places; any other layout goes through the checks.
struct FixedWord {
  uint32_t at;
  uint64_t word;
};
// A link holds the distance from its own field to the target: the payload's first link sits at 32
// and its struct at 96, so the word is 64. Being relative, the whole table holds wherever the
// block lands in the message.
constexpr uint64_t LinkWord(uint32_t field, uint32_t target) { return target - field; }
// 24 for the item, 72 for the payload and 128 for its seven structs, five of 16 bytes and two of
// 24.
constexpr uint32_t kItemABytes = 224;
constexpr uint32_t kItemBBytes = 72;
// Each row pairs an offset in the block with its constant 8 bytes: first the item and payload
// headers with the item's link, then the payload's seven links, then the headers of the structs
// they reach. Words that carry values, such as the kind at 8 and the flags at 88, must stay out of
// the table, since the reader requires an exact match.
constexpr FixedWord kItemAFixed[] = {
    {0, 24}, {16, LinkWord(16, 24)}, {24, 72},
    {32, LinkWord(32, 96)}, {40, LinkWord(40, 112)}, {48, LinkWord(48, 128)}, {56, LinkWord(56, 152)},
    {64, LinkWord(64, 168)}, {72, LinkWord(72, 184)}, {80, LinkWord(80, 200)},
    {96, 16}, {112, 16}, {128, 24}, {152, 16}, {168, 16}, {184, 16}, {200, 24}};
// A header {24, 0} read as one little-endian word is just 24.
constexpr FixedWord kItemBFixed[] = {{0, 24}, {16, LinkWord(16, 24)}, {24, 24}, {32, LinkWord(32, 48)}, {48, 24}};

[[gnu::always_inline]] inline uint64_t WordFrom(const uint8_t* b, uint32_t at) {
  uint64_t word;
  std::memcpy(&word, b + at, 8);
  return word;
}
template <size_t N, size_t... I>
[[gnu::always_inline]] inline void PutFixedWords(uint8_t* b, const FixedWord (&words)[N], std::index_sequence<I...>) {
  ((std::memcpy(b + words[I].at, &words[I].word, 8)), ...);
}
template <size_t N>
[[gnu::always_inline]] inline void PutFixedWords(uint8_t* b, const FixedWord (&words)[N]) {
  PutFixedWords(b, words, std::make_index_sequence<N>());
}
// The fixed words as the reader compares them: two that follow each other as one 16-byte pair.
struct FixedRun {
  uint32_t at = 0;
  bool pair = false;
  uint64_t first = 0, second = 0;
};
template <size_t N>
struct FixedRuns {
  FixedRun runs[N];
  size_t count = 0;
};
// Merges neighbours at compile time. In the A table the words at 16 and 24 make one pair, and the
// word at 80 stays single because the next is at 96; 17 words become 13 runs. `++i` skips the word
// just taken as the second half.
template <size_t N>
constexpr FixedRuns<N> RunsOf(const FixedWord (&words)[N]) {
  FixedRuns<N> out;
  for (size_t i = 0; i < N; ++i) {
    FixedRun& run = out.runs[out.count++];
    run.at = words[i].at;
    run.first = words[i].word;
    if (i + 1 < N && words[i + 1].at == words[i].at + 8) {
      run.pair = true;
      run.second = words[++i].word;
    }
  }
  return out;
}
constexpr auto kItemARuns = RunsOf(kItemAFixed);
constexpr auto kItemBRuns = RunsOf(kItemBFixed);
using WordPair = uint64_t __attribute__((vector_size(16)));
template <const auto& kRuns, size_t... I>
[[gnu::always_inline]] inline bool HasFixedRuns(const uint8_t* b, std::index_sequence<I...>) {
  // Differences are gathered with XOR and OR and looked at once at the end: a wrong bit in any
  // word leaves a nonzero bit in one of the two accumulators. The caller must have shown that the
  // whole block lies in the message, since nothing here is bounds-checked.
  WordPair pairs = {0, 0};
  uint64_t singles = 0;
  const auto compare = [&](const FixedRun& run) __attribute__((always_inline)) {
    if (run.pair) {
      WordPair v;
      std::memcpy(&v, b + run.at, 16);
      pairs |= v ^ WordPair{run.first, run.second};
    } else {
      singles |= WordFrom(b, run.at) ^ run.first;
    }
  };
  (compare(kRuns.runs[I]), ...);
  return (singles | pairs[0] | pairs[1]) == 0;
}
template <const auto& kRuns>
[[gnu::always_inline]] inline bool HasFixedRuns(const uint8_t* b) {
  return HasFixedRuns<kRuns>(b, std::make_index_sequence<kRuns.count>());
}
template <typename T>
[[gnu::always_inline]] inline T ValueAt(const uint8_t* b, uint32_t at) {
  T v;
  std::memcpy(&v, b + at, sizeof(T));
  return v;
}
template <typename Rect, typename V>
[[gnu::always_inline]] inline Rect RectAt(const uint8_t* b, uint32_t at) {
  return {ValueAt<V>(b, at + 8), ValueAt<V>(b, at + 12), ValueAt<V>(b, at + 16), ValueAt<V>(b, at + 20)};
}

// The two below make their item (and payload) whole in the uninitialised slots they are given.
bool ReadItemAInPlace(const uint8_t* b, DrawItem* slot, DrawPayloadA* payload_slot, uint32_t payload) {
  // The item is completed in a local and copied into the slot whole, so the uninitialised slot is
  // never read. The caller has matched the fixed words already, which is why the offsets below can
  // be constants.
  DrawItem item;
  item.kind = 0;
  item.payload = payload;
  item.rect = RectAt<FrameRectF, float>(b, 128);
  const uint8_t bits = b[88];
  item.flags[0] = bits & 1;
  item.flags[1] = bits & 2;
  ::new (slot) DrawItem(item);
  DrawPayloadA a;
  a.wide_id = ValueAt<uint64_t>(b, 104);
  a.id = ValueAt<uint32_t>(b, 120);
  a.opacity = ValueAt<float>(b, 92);
  // Pairs and rects are their two and four 32-bit values in wire order (see FillItemA).
  std::memcpy(&a.offset, b + 160, sizeof(a.offset));
  std::memcpy(&a.first_pair, b + 176, sizeof(a.first_pair));
  std::memcpy(&a.second_pair, b + 192, sizeof(a.second_pair));
  std::memcpy(&a.clip, b + 208, sizeof(a.clip));
  ::new (payload_slot) DrawPayloadA(a);
  return true;
}

bool ReadItemBInPlace(const uint8_t* b, DrawItem* slot) {
  DrawItem item;
  item.kind = 1;
  item.flags[0] = b[40] & 1;
  item.rect = RectAt<FrameRectF, float>(b, 48);
  ::new (slot) DrawItem(item);
  return true;
}

// The slots a pass's items are read into: its item list's block, uninitialised past what has
// been read.
struct ItemSlots {
  DrawItem* items;
  DrawPayloadA* payloads_a;
  // Slots handed out so far, which is also the index the next payload A gets. It reaches the list
  // only through SetRead, after all items of the pass have been read.
  uint32_t payload_a_count = 0;
};

// Into item slot `slot` of `pass`, which holds its payload (a payload A in the next payload
// slot); `remaining` items of the pass are still to be read, this one included. A refused item
// may leave its slots half-written: the caller drops the pass.
// `data` and `size` are the message's, read once by the caller (the stores into the item could
// otherwise be taken to change them).
[[gnu::always_inline]] inline bool ReadDrawItem(const PayloadReader& r, const uint8_t* data, uint64_t size, uint64_t at,
                                                DrawItem* slot, ItemSlots* slots, DrawPass* pass, uint32_t remaining) {
  // The writer's layouts first: one bound and the fixed words stand for every check below.
  if (at % 8 == 0 && at <= size && kItemBBytes <= size - at) {
    const uint8_t* b = data + at;
    const uint32_t kind = ValueAt<uint32_t>(b, 8);
    if (kind == 1 && HasFixedRuns<kItemBRuns>(b)) return ReadItemBInPlace(b, slot);
    if (kind == 0 && kItemABytes <= size - at && HasFixedRuns<kItemARuns>(b)) {
      // The index is claimed only once the layout has matched; an item that goes on to the checked
      // path has claimed nothing yet and takes its slot there.
      const uint32_t payload = slots->payload_a_count++;
      return ReadItemAInPlace(b, slot, slots->payloads_a + payload, payload);
    }
  }
  // Any other layout lands here, including a valid item whose structs sit in another order. The
  // slot gets a default item first because the checked readers leave fields alone where a link is
  // null.
  DrawItem* item = ::new (slot) DrawItem();
  if (!r.Struct(at, 24)) return false;
  item->kind = r.Get<uint32_t>(at + 8);
  // Payload struct sizes by kind, in the order A, B, C, D. The bound on `kind` is tested before
  // the table is indexed, and the chosen size is what lets the payload readers take fields without
  // checking the payload struct again.
  static constexpr uint32_t kPayloadSizes[kMaxDrawItemKind + 1] = {72, 24, 32, 96};
  uint64_t p = 0;
  if (item->kind > kMaxDrawItemKind || !Required(r, at + 16, kPayloadSizes[item->kind], &p)) return false;
  switch (item->kind) {
    case 0: {
      item->payload = slots->payload_a_count++;
      return ReadPayloadA(r, p, item, ::new (slots->payloads_a + item->payload) DrawPayloadA());
    }
    case 1:
      item->flags[0] = r.Get<uint8_t>(p + 16) & 1;
      return ReadRectF(r, p + 8, &item->rect);
    case 2:
      return ReadPayloadC(r, p, item, &NewPayload(pass->payloads_c, item, remaining));
    default:
      return ReadPayloadD(r, p, item, &NewPayload(pass->payloads_d, item, remaining));
  }
}

// The outside rect test of the frame's root bounds: `rect` lies within `bounds`.
bool RectWithin(const FrameRectI& bounds, const FrameRectI& rect) {
  // The sums are made in 64 bits because x + width can pass the 32-bit range. Touching the far
  // edge is allowed: in bounds {0, 0, 100, 50} a rect with x 90 and width 10 ends at 100 and
  // passes, while width 11 ends at 101 and does not.
  if (rect.width < 0 || rect.height < 0) return false;
  const int64_t right = int64_t{rect.x} + rect.width;
  const int64_t bottom = int64_t{rect.y} + rect.height;
  return rect.x >= bounds.x && rect.y >= bounds.y && right <= int64_t{bounds.x} + bounds.width &&
         bottom <= int64_t{bounds.y} + bounds.height;
}

int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}
// Shrinks a size so that origin + size still fits in 32 bits: origin 2147483640 with size 100 ends
// at the limit 2147483647 and gives 7. Sizes that fit come back unchanged, and a negative size
// gives 0.
int32_t SaturatedExtent(int32_t origin, int32_t size) {
  const int64_t extent = int64_t{SaturatingAdd(origin, size)} - origin;
  return extent > 0 ? static_cast<int32_t>(extent) : 0;
}

// The bitmap's release routine: drops the read-only mapping its pixels lie in.
void ReleaseMapping(void* /*pixels*/, void* mapping) {
  // Gives back the one reference that ReadBitmapRecord hands over with `mapping.release()`.
  // Dropping it anywhere else as well could free the mapping while the bitmap still points into
  // it.
  static_cast<core::SharedBufferMapping*>(mapping)->Release();
}

// Payloads A and B with their nested structs in one reservation, laid out as reserving them one
// after the other would: {item, payload, the payload's structs in field order}, the fixed words
// those of kItemAFixed / kItemBFixed. Every 8-byte word of the block is written (padding as
// zero), so the block needs no clearing first.
void WordAt(uint8_t* b, uint32_t at, uint64_t word) { std::memcpy(b + at, &word, 8); }
// FillItemA and the in-place reader copy these types as raw bytes, so each must be exactly its
// 32-bit values with no padding.
static_assert(sizeof(FrameRectF) == 16 && sizeof(FramePairF) == 8 && sizeof(FramePairI) == 8);
template <typename T>
[[gnu::always_inline]] inline void CopyAt(uint8_t* b, uint32_t at, const T& value) {
  std::memcpy(b + at, &value, sizeof(T));
}
template <typename A, typename B>
uint64_t Pack(A low, B high) {
  static_assert(sizeof(A) == 4 && sizeof(B) == 4);
  uint32_t l, h;
  std::memcpy(&l, &low, 4);
  std::memcpy(&h, &high, 4);
  return l | uint64_t{h} << 32;
}
// Into the block at `b`, kItemABytes long.
[[gnu::always_inline]] inline void FillItemA(uint8_t* b, const DrawItem& item, const DrawPayloadA& a) {
  // Constants go in first, then the value words between them. Together they cover all 224 bytes,
  // which they must, since the block comes from AllocateUnfilled and a skipped word would go out
  // with whatever was there.
  PutFixedWords(b, kItemAFixed);
  WordAt(b, 8, item.kind);
  WordAt(b, 88, Pack(uint32_t{BitsOf(item.flags, 2)}, a.opacity));
  WordAt(b, 104, a.wide_id);
  // The 32-bit id is widened to a full word so that the 4 bytes after it go out as zero.
  WordAt(b, 120, a.id);
  // Rects and pairs are their four and two 32-bit values in wire order.
  CopyAt(b, 136, item.rect);
  CopyAt(b, 160, a.offset);
  CopyAt(b, 176, a.first_pair);
  CopyAt(b, 192, a.second_pair);
  CopyAt(b, 208, a.clip);
}
[[gnu::always_inline]] inline uint32_t WriteItemA(const DrawItem& item, const DrawPayloadA& a, Message* m) {
  const uint32_t at = m->AllocateUnfilled(kItemABytes);
  FillItemA(m->data() + at, item, a);
  return at;
}

// Into the block at `b`, kItemBBytes long.
[[gnu::always_inline]] inline void FillItemB(uint8_t* b, const DrawItem& item) {
  PutFixedWords(b, kItemBFixed);
  WordAt(b, 8, item.kind);
  WordAt(b, 40, item.flags[0] ? 1 : 0);
  CopyAt(b, 56, item.rect);
}
[[gnu::always_inline]] inline uint32_t WriteItemB(const DrawItem& item, Message* m) {
  const uint32_t at = m->AllocateUnfilled(kItemBBytes);
  FillItemB(m->data() + at, item);
  return at;
}

}  // namespace

// Callers carry on after the report: writers with a substitute value, ReadFrameMetadataRecord by
// refusing the record.
void ReportUnexpectedFrameValue() {
  g_unexpected_reports.fetch_add(1);
  base::ReportNotReached();
}
uint64_t UnexpectedFrameValueReports() { return g_unexpected_reports.load(); }

void SetFrameRejectionObserver(void (*observer)(const char* text)) {
  g_rejection_observer.store(observer != nullptr ? observer : &LogRejection);
}

// Aux records are compared by content: both absent, or both present and equal. The test that both
// are null or both are not also keeps `*b.aux` from being taken on a null.
bool operator==(const FrameMetadata& a, const FrameMetadata& b) {
  const bool same_aux = (a.aux == nullptr) == (b.aux == nullptr) && (!a.aux || *a.aux == *b.aux);
  return same_aux && a.scale == b.scale && a.first_pair == b.first_pair &&
         a.after_pair == b.after_pair && a.second_pair == b.second_pair && a.kind == b.kind &&
         std::equal(a.flags, a.flags + 4, b.flags) && a.rect == b.rect &&
         a.elements == b.elements && a.paired == b.paired && a.timing == b.timing &&
         a.more_elements == b.more_elements && a.stamp == b.stamp && a.sequence == b.sequence &&
         a.flag_after_sequence == b.flag_after_sequence && a.optional_value == b.optional_value &&
         a.last_value == b.last_value && a.mode == b.mode && a.optional_time == b.optional_time &&
         a.pass_references == b.pass_references && a.bounded_elements == b.bounded_elements &&
         a.last_flag == b.last_flag;
}

// A null object and an empty one count as equal, because the wire cannot tell them apart: the
// writer sends no array for either, and the reader makes an object only when there are bytes.
bool operator==(const FilterStep& a, const FilterStep& b) {
  const bool same_object = (a.object == nullptr || a.object->empty())
                               ? (b.object == nullptr || b.object->empty())
                               : (b.object != nullptr && *a.object == *b.object);
  return same_object && a.kind == b.kind && a.amount == b.amount && a.offset == b.offset &&
         std::equal(a.values, a.values + 4, b.values) && a.nested == b.nested &&
         a.number == b.number && a.mode == b.mode && a.shape == b.shape;
}

// DrawItemList copies items and payloads with memcpy and frees its block without running
// destructors; both are allowed only while these types stay trivial. Adding a vector or string
// member to either breaks the build here.
static_assert(std::is_trivially_copyable_v<DrawItem> && std::is_trivially_destructible_v<DrawItem>);
static_assert(std::is_trivially_copyable_v<DrawPayloadA> && std::is_trivially_destructible_v<DrawPayloadA>);
// Payloads lie at the start of the block and items right behind the last payload slot. The first
// condition aligns the payloads in memory from plain operator new, the second aligns the items at
// every capacity.
static_assert(alignof(DrawPayloadA) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
              sizeof(DrawPayloadA) % alignof(DrawItem) == 0);

DrawItemList::DrawItemList(const DrawItemList& other) { *this = other; }

// A block that is large enough is reused. Clearing first means Reallocate has no old items to
// carry over, and the raw copies then replace the contents. Payload indices stay right because the
// payloads keep their order.
DrawItemList& DrawItemList::operator=(const DrawItemList& other) {
  if (this == &other) return *this;
  clear();
  if (capacity_ < other.size_) Reallocate(other.size_);
  if (other.size_ != 0) std::memcpy(items(), other.items(), sizeof(DrawItem) * other.size_);
  if (other.payload_count_ != 0) {
    std::memcpy(payloads(), other.payloads(), sizeof(DrawPayloadA) * other.payload_count_);
  }
  size_ = other.size_;
  payload_count_ = other.payload_count_;
  return *this;
}

DrawItemList::DrawItemList(DrawItemList&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      payload_count_(std::exchange(other.payload_count_, 0)) {}

DrawItemList& DrawItemList::operator=(DrawItemList&& other) noexcept {
  // Without this test a self-move would free the block and then take back a pointer to it.
  if (this == &other) return *this;
  ::operator delete(block_);
  block_ = std::exchange(other.block_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  size_ = std::exchange(other.size_, 0);
  payload_count_ = std::exchange(other.payload_count_, 0);
  return *this;
}

DrawItemList::~DrawItemList() { ::operator delete(block_); }

// Moves to a block of exactly `capacity` slots, which must be at least the current size. Items
// start after all payload slots, so their offset depends on the capacity: growing from 4 to 8
// moves them from 4 to 8 payload sizes in. That is why the two arrays are copied separately.
// Pointers and references into the old block are dead afterwards.
void DrawItemList::Reallocate(uint32_t capacity) {
  auto* block = static_cast<std::byte*>(::operator new(kSlotBytes * size_t{capacity}));
  if (payload_count_ != 0) std::memcpy(block, payloads(), sizeof(DrawPayloadA) * payload_count_);
  if (size_ != 0) std::memcpy(block + sizeof(DrawPayloadA) * capacity, items(), sizeof(DrawItem) * size_);
  ::operator delete(block_);
  block_ = block;
  capacity_ = capacity;
}

DrawItem& DrawItemList::Append(bool with_payload_a) {
  // Capacity goes 0, 4, 8, 16 and so on; the 64-bit arithmetic keeps the doubling from wrapping
  // before it is capped. One capacity serves both arrays, and since a payload A does not come
  // without an item, payload slots cannot run out first.
  if (size_ == capacity_) {
    CHECK(capacity_ < std::numeric_limits<uint32_t>::max()) << "draw item list full";
    Reallocate(static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(uint64_t{capacity_} * 2, 4), std::numeric_limits<uint32_t>::max())));
  }
  DrawItem* item = ::new (items() + size_++) DrawItem();
  if (with_payload_a) {
    ::new (payloads() + payload_count_) DrawPayloadA();
    item->payload = payload_count_++;
  }
  return *item;
}

// What the reader needs of a list beyond its public face.
struct DrawItemListAccess {
  // Empties `list`, with room for `n` items and as many payloads A (the block is kept when it
  // has it), and returns its slots.
  static ItemSlots PrepareForRead(DrawItemList* list, uint32_t n) {
    // Clearing before growing saves copying old items. The size stays 0 until SetRead, so a read
    // that fails halfway leaves an empty list and not one with unread slots.
    list->clear();
    if (list->capacity_ < n) list->Reallocate(n);
    return {list->items(), list->payloads()};
  }
  // The first `n` item slots and the slots' payloads A are read.
  static void SetRead(DrawItemList* list, uint32_t n, const ItemSlots& slots) {
    list->size_ = n;
    list->payload_count_ = slots.payload_a_count;
  }
};

// Payload A is handed out by the list, C and D by their own vectors; kind 1 and unknown kinds get
// none. The returned reference may be dead after a later AddItem, since the list can grow and move
// its block.
DrawItem& DrawPass::AddItem(uint32_t kind) {
  DrawItem& item = items.Append(kind == 0);
  item.kind = kind;
  if (kind == 2) {
    item.payload = static_cast<uint32_t>(payloads_c.size());
    payloads_c.emplace_back();
  } else if (kind == 3) {
    item.payload = static_cast<uint32_t>(payloads_d.size());
    payloads_d.emplace_back();
  }
  return item;
}

// Payloads are compared by content, not by index, so the two items may name different slots. An
// index past its payloads makes the items unequal here, where the writer would end the process.
bool DrawPass::SameItem(size_t i, const DrawPass& other, size_t j) const {
  const DrawItem& a = items[i];
  const DrawItem& b = other.items[j];
  if (a.kind != b.kind || !(a.rect == b.rect) || !std::equal(a.flags, a.flags + 3, b.flags)) return false;
  const auto same = [&](const auto& mine, const auto& theirs) {
    return a.payload < mine.size() && b.payload < theirs.size() && mine[a.payload] == theirs[b.payload];
  };
  switch (a.kind) {
    case 0:
      return same(payloads_a(), other.payloads_a());
    case 2:
      return same(payloads_c, other.payloads_c);
    case 3:
      return same(payloads_d, other.payloads_d);
    default:
      return true;
  }
}

bool operator==(const DrawPass& a, const DrawPass& b) {
  if (a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!a.SameItem(i, b, i)) return false;
  }
  return a.id == b.id && a.output_rect == b.output_rect && a.damage_rect == b.damage_rect &&
         a.transform == b.transform && a.filters == b.filters &&
         a.backdrop_filters == b.backdrop_filters && a.bounds == b.bounds && a.token == b.token &&
         a.value == b.value && a.number == b.number &&
         std::equal(a.flags, a.flags + 4, b.flags) && a.fifth_flag == b.fifth_flag &&
         a.states == b.states;
}

bool operator==(const FrameRecord& a, const FrameRecord& b) {
  if (a.passes.size() != b.passes.size()) return false;
  for (size_t i = 0; i < a.passes.size(); ++i) {
    if ((a.passes[i] == nullptr) != (b.passes[i] == nullptr)) return false;
    if (a.passes[i] && !(*a.passes[i] == *b.passes[i])) return false;
  }
  return a.metadata == b.metadata && a.resources == b.resources;
}

// --- writers ------------------------------------------------------------------------------------

void WriteSequencedTokenId(const SequencedTokenId& id, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 24);
  Put(m, at + 8, id.first);
  Put(m, at + 12, id.second);
  WriteToken(m, at + 16, id.token);
  fragment->offset = at;
}

void WriteStampRecord(const StampValue& stamp, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  for (int i = 0; i < 3; ++i) Put(m, at + 8 + 8 * i, stamp.values[i]);
  Put<uint8_t>(m, at + 32, stamp.flag ? 1 : 0);
  fragment->offset = at;
}

void WritePairedElementRecord(const PairedElement& element, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 24);
  // An absent `first` leaves the link at 8 as reserved, which ReadPairedElement reads as null;
  // `second` is written in either case because its reader demands it.
  if (element.first) {
    PayloadFragment first{m};
    WriteElement(*element.first, &first);
    LinkOffset(m, at + 8, first.offset);
  }
  PayloadFragment second{m};
  WriteElement(element.second, &second);
  LinkOffset(m, at + 16, second.offset);
  fragment->offset = at;
}

void WriteTimingPairRecord(const TimingPair& timing, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 32);
  WriteTime(m, at + 8, timing.first_time);
  Put(m, at + 16, timing.value);
  Put<uint8_t>(m, at + 20, timing.flag ? 1 : 0);
  WriteTime(m, at + 24, timing.second_time);
  fragment->offset = at;
}

void WriteFrameAuxRecord(const FrameAuxRecord* aux, PayloadFragment* fragment) {
  if (aux == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 64);
  WritePairF(m, at + 8, aux->pair);
  Put(m, at + 16, aux->value);
  WriteU32Struct(m, at + 24, static_cast<uint32_t>(aux->number));
  WriteTime(m, at + 32, aux->first_time);
  WriteRect(m, at + 40, aux->rect);
  WriteTime(m, at + 48, aux->second_time);
  Put<uint8_t>(m, at + 56, aux->flag ? 1 : 0);
  fragment->offset = at;
}

void WriteElementListRecord(const std::vector<FrameElement>& elements, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 16);
  LinkOffset(m, at + 8, WriteElementArray(m, elements));
  fragment->offset = at;
}

void WriteFrameMetadataRecord(const FrameMetadata& md, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 136);
  Put(m, at + 8, md.scale);
  Put(m, at + 12, md.after_pair);
  WritePairF(m, at + 16, md.first_pair);
  WritePairF(m, at + 24, md.second_pair);
  Put<uint32_t>(m, at + 32, md.kind);
  // Bits 0 to 3 are the four flags, 4 is the flag after the sequence, 5 says that the optional
  // value is present and 6 is the last flag. Bit 5 is needed because the value at 92 is written as
  // 0.0 when absent, which is also a possible real value.
  uint8_t bits = BitsOf(md.flags, 4);
  if (md.flag_after_sequence) bits |= 1 << 4;
  if (md.optional_value) bits |= 1 << 5;
  if (md.last_flag) bits |= 1 << 6;
  Put(m, at + 36, bits);
  WriteRect(m, at + 40, md.rect);
  LinkOffset(m, at + 48, WriteElementArray(m, md.elements));
  LinkOffset(m, at + 56, WritePointerArray(m, md.paired, WritePairedElementRecord));
  PayloadFragment timing{m};
  WriteTimingPairRecord(md.timing, &timing);
  LinkOffset(m, at + 64, timing.offset);
  LinkOffset(m, at + 72, WriteElementArray(m, md.more_elements));
  PayloadFragment stamp{m};
  WriteStampRecord(md.stamp, &stamp);
  LinkOffset(m, at + 80, stamp.offset);
  Put(m, at + 88, md.sequence);
  Put(m, at + 92, md.optional_value.value_or(0.0f));
  Put(m, at + 96, md.last_value);
  // The reader refuses a mode above the maximum, so a bad one is reported and sent as 0, and the
  // rest of the frame can still get through.
  uint32_t mode = md.mode;
  if (mode > kMaxFrameMetadataMode) {
    ReportUnexpectedFrameValue();
    mode = 0;
  }
  Put(m, at + 100, mode);
  if (md.optional_time) WriteTime(m, at + 104, *md.optional_time);
  PayloadFragment aux{m};
  WriteFrameAuxRecord(md.aux.get(), &aux);
  LinkOffset(m, at + 112, aux.offset);
  LinkOffset(m, at + 120, WriteElementArray(m, md.pass_references));
  PayloadFragment list{m};
  WriteElementListRecord(md.bounded_elements, &list);
  LinkOffset(m, at + 128, list.offset);
  fragment->offset = at;
}

// Fields that the step's kind does not use are written as fixed defaults, whatever the step holds:
// the offset counts for kinds 9 and 15, the values for 9, the bytes for 12, the nested value for
// 10, the number for 11 and the shape for 14. Stale members of those fields therefore do not reach
// the wire.
void WriteFilterStepRecord(const FilterStep& step, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint8_t kind = step.kind;
  const uint32_t at = Reserve(m, 64);
  uint32_t wire_kind = kind;
  if (wire_kind > kMaxFilterStepKind) {
    ReportUnexpectedFrameValue();
    wire_kind = 0;
  }
  Put(m, at + 8, wire_kind);
  const bool no_amount = kind == 10 || kind == 12 || kind == 14;
  Put(m, at + 12, no_amount ? 0.0f : step.amount);
  WritePairI(m, at + 16, (kind == 9 || kind == 15) ? step.offset : FramePairI{});
  const uint32_t values = Reserve(m, 24);
  if (kind == 9) std::memcpy(m->data() + values + 8, step.values, 16);
  LinkOffset(m, at + 24, values);
  // The shared object: a reference held while its bytes are written.
  const uint32_t blob = Reserve(m, 16);
  if (kind == 12) {
    const std::shared_ptr<const std::vector<uint8_t>> object = step.object;
    if (object != nullptr && !object->empty()) {
      // The array's byte size is 8 plus the data and is kept in 32 bits. The largest size let
      // through, 0xfffffff7, gives 0xffffffff; one byte more would wrap to 0.
      CHECK(object->size() < 0xfffffff8u) << "filter object of " << object->size() << " bytes";
      LinkOffset(m, blob + 8, WritePlainArray(m, *object));
    }
  }
  LinkOffset(m, at + 32, blob);
  // ReadFilterStepRecord accepts a nested value only with tag 20, so the constant here and the one
  // there must change together.
  if (kind == 10) WriteNestedValue(m, at + 40, 20, step.nested);
  Put<int32_t>(m, at + 48, kind == 11 ? step.number : 0);
  uint32_t mode = 3;
  if (kind == 8) {
    mode = step.mode;
    if (mode > 3) {
      ReportUnexpectedFrameValue();
      mode = 3;
    }
  }
  Put(m, at + 52, mode);
  static const std::vector<FrameRectI> kNoShape;
  LinkOffset(m, at + 56,
             WritePointerArray(m, kind == 14 ? step.shape : kNoShape,
                               [](const FrameRectI& rect, PayloadFragment* f) {
                                 const uint32_t r = Reserve(f->message, 24);
                                 Put(f->message, r + 8, rect.x);
                                 Put(f->message, r + 12, rect.y);
                                 Put(f->message, r + 16, rect.width);
                                 Put(f->message, r + 20, rect.height);
                                 f->offset = r;
                               }));
  fragment->offset = at;
}

void WriteRoundedBoundsRecord(const RoundedBounds& bounds, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 56);
  uint32_t kind = bounds.kind;
  if (kind > 5) {
    ReportUnexpectedFrameValue();
    kind = 0;
  }
  Put(m, at + 8, kind);
  WriteRect(m, at + 16, bounds.rect);
  for (int i = 0; i < 4; ++i) WritePairF(m, at + 24 + 8 * i, bounds.radii[i]);
  fragment->offset = at;
}

namespace {

void WriteItemCD(const DrawPass& pass, const DrawItem& item, PayloadFragment* fragment);

[[noreturn, gnu::cold, gnu::noinline]] void PayloadMissing(const DrawItem& item, size_t count) {
  LOG(FATAL) << "draw item of kind " << item.kind << " names payload " << item.payload << " of " << count;
  std::abort();
}

// The payload an item of `pass` names; an index past the kind's payloads ends the process.
template <typename Payloads>
[[gnu::always_inline]] inline const auto& PayloadOf(const Payloads& payloads, const DrawItem& item) {
  if (item.payload >= payloads.size()) [[unlikely]] PayloadMissing(item, payloads.size());
  return payloads[item.payload];
}

// Payloads A and B, the common ones, inline in the pass's item loop.
[[gnu::always_inline]] inline void WriteDrawItem(const DrawPass& pass, const DrawItem& item, PayloadFragment* fragment) {
  if (item.kind == 0) {
    fragment->offset = WriteItemA(item, PayloadOf(pass.payloads_a(), item), fragment->message);
  } else if (item.kind == 1) {
    fragment->offset = WriteItemB(item, fragment->message);
  } else {
    WriteItemCD(pass, item, fragment);
  }
}

}  // namespace

void WriteDrawItemRecord(const DrawPass& pass, const DrawItem& item, PayloadFragment* fragment) {
  WriteDrawItem(pass, item, fragment);
}

namespace {

// Payloads C and D, and an unknown kind as the empty payload B.
void WriteItemCD(const DrawPass& pass, const DrawItem& item, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 24);
  Put(m, at + 8, item.kind);
  if (item.kind == 2) {
    const uint32_t p = Reserve(m, 32);
    PayloadFragment paired{m};
    WritePairedElementRecord(PayloadOf(pass.payloads_c, item), &paired);
    LinkOffset(m, p + 8, paired.offset);
    WriteRect(m, p + 16, item.rect);
    Put(m, p + 24, BitsOf(item.flags, 3));
    LinkOffset(m, at + 16, p);
  } else if (item.kind == 3) {
    const DrawPayloadD& d = PayloadOf(pass.payloads_d, item);
    const uint32_t p = Reserve(m, 96);
    WriteU32Struct(m, p + 8, d.id);
    WritePairI(m, p + 16, d.offset);
    Put(m, p + 24, PackedToWireFlags(d.packed_flags));
    uint32_t mode = d.mode & 3;
    if (mode > kMaxDrawItemMode) {
      ReportUnexpectedFrameValue();
      mode = 0;
    }
    Put(m, p + 28, mode);
    WritePairF(m, p + 32, d.first_pair);
    WritePairF(m, p + 40, d.second_pair);
    WriteRect(m, p + 48, item.rect);
    // 24 bytes in all, 8 of header and 16 of data, with a count of 4, which the reader insists on.
    const uint32_t quad = m->Allocate(24);
    Put<uint32_t>(m, quad, 24);
    Put<uint32_t>(m, quad + 4, 4);
    std::memcpy(m->data() + quad + 8, d.quad, sizeof(d.quad));
    LinkOffset(m, p + 56, quad);
    WriteNestedValue(m, p + 64, d.nested.kind, d.nested.data);
    if (d.clip_rect) WriteRect(m, p + 72, *d.clip_rect);
    uint32_t second_mode = d.second_mode;
    if (second_mode > kMaxDrawItemMode) {
      ReportUnexpectedFrameValue();
      second_mode = 0;
    }
    Put(m, p + 80, second_mode);
    const uint32_t tail = Reserve(m, 24);
    Put<uint8_t>(m, tail + 8, d.tail_flag ? 1 : 0);
    const uint32_t bytes = m->Allocate(10);
    Put<uint32_t>(m, bytes, 10);
    Put<uint32_t>(m, bytes + 4, 2);
    std::memcpy(m->data() + bytes + 8, d.tail_bytes, 2);
    LinkOffset(m, tail + 16, bytes);
    LinkOffset(m, p + 88, tail);
    LinkOffset(m, at + 16, p);
  } else {
    // An unknown kind goes as the empty payload B.
    ReportUnexpectedFrameValue();
    // Overwrites the kind put above, so the receiver sees a well-formed kind 1 item with an empty
    // rect and no flag.
    Put<uint32_t>(m, at + 8, 1);
    const uint32_t p = Reserve(m, 24);
    WriteRect(m, p + 8, FrameRectF{});
    LinkOffset(m, at + 16, p);
  }
  fragment->offset = at;
}

}  // namespace

namespace {

// The pass's item array. When every item is of payload A or B (most passes), their blocks take
// one reservation, laid out as reserving them one by one would.
int64_t WriteDrawItems(Message* m, const DrawPass& pass) {
  const DrawItemList& items = pass.items;
  // Adds up the block sizes first. One item of another kind sets the sum to its maximum, which,
  // like a real sum past 32 bits, sends the whole array down the item-by-item path.
  uint64_t bytes = 0;
  for (const DrawItem& item : items) {
    if (item.kind > 1) {
      bytes = ~uint64_t{0};
      break;
    }
    bytes += item.kind == 0 ? kItemABytes : kItemBBytes;
  }
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    return WritePointerArray(m, items, [&pass](const DrawItem& item, PayloadFragment* f) __attribute__((always_inline)) {
      WriteDrawItem(pass, item, f);
    });
  }
  CheckCount(items.size());
  const auto n = static_cast<uint32_t>(items.size());
  // The loop below writes every pointer of the array.
  const uint32_t at = m->AllocateUnfilled(8 + 8 * n);
  Put<uint32_t>(m, at, 8 + 8 * n);
  Put<uint32_t>(m, at + 4, n);
  uint32_t block = m->AllocateUnfilled(static_cast<uint32_t>(bytes));
  // Nothing reserves from here on: the buffer stays where it is. The pass's block is taken once
  // (the stores into the message could otherwise be taken to move it).
  uint8_t* data = m->data();
  const DrawItem* const item_slots = items.begin();
  const std::span<const DrawPayloadA> payloads_a = pass.payloads_a();
  for (uint32_t i = 0; i < n; ++i) {
    const DrawItem& item = item_slots[i];
    const uint32_t field = at + 8 + 8 * i;
    // `block` walks the items' reservation while `field` walks the array. If the items start right
    // behind a 32-byte array, the first link is 32 - 8 = 24 and the second, after an A item, is
    // 256 - 16 = 240. The array is reserved first, so the distance is positive.
    WordAt(data, field, block - field);
    if (item.kind == 0) {
      FillItemA(data + block, item, PayloadOf(payloads_a, item));
      block += kItemABytes;
    } else {
      FillItemB(data + block, item);
      block += kItemBBytes;
    }
  }
  return at;
}

}  // namespace

void WritePassStateList(const std::vector<uint32_t>& states, PayloadFragment* fragment) {
  Message* m = fragment->message;
  fragment->offset = WritePointerArray(m, states, [](uint32_t state, PayloadFragment* f) {
    const uint32_t s = Reserve(f->message, 16);
    Put(f->message, s + 8, state);
    f->offset = s;
  });
}

void WriteDrawPassRecord(const DrawPass* pass, PayloadFragment* fragment) {
  // A null pass writes nothing; ReadFrame refuses a frame that holds one.
  if (pass == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 112);
  WriteU64Struct(m, at + 8, pass->id);
  WriteRect(m, at + 16, pass->output_rect);
  WriteRect(m, at + 24, pass->damage_rect);
  WriteTransform(m, at + 32, pass->transform);
  LinkOffset(m, at + 40, WritePointerArray(m, pass->filters, WriteFilterStepRecord));
  LinkOffset(m, at + 48, WritePointerArray(m, pass->backdrop_filters, WriteFilterStepRecord));
  if (pass->bounds) {
    PayloadFragment bounds{m};
    WriteRoundedBoundsRecord(*pass->bounds, &bounds);
    LinkOffset(m, at + 56, bounds.offset);
  }
  // The token is two structs deep: the field leads to a 16-byte holder, whose link at 8 leads to
  // the token.
  const uint32_t token_holder = Reserve(m, 16);
  WriteToken(m, token_holder + 8, pass->token);
  LinkOffset(m, at + 64, token_holder);
  // The 64-bit value travels as two 32-bit words, low first: 0x100000002 is sent as 2 and 1, and
  // ReadDrawPass joins them again.
  Write2(m, at + 72, static_cast<uint32_t>(pass->value), static_cast<uint32_t>(pass->value >> 32));
  WriteU32Struct(m, at + 80, pass->number);
  Put<uint8_t>(m, at + 88, BitsOf(pass->flags, 4) | (pass->fifth_flag ? 1 << 4 : 0));
  LinkOffset(m, at + 96, WriteDrawItems(m, *pass));
  PayloadFragment states{m};
  WritePassStateList(pass->states, &states);
  LinkOffset(m, at + 104, states.offset);
  fragment->offset = at;
}

void WriteFrameRecord(const FrameRecord& frame, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 32);
  PayloadFragment metadata{m};
  WriteFrameMetadataRecord(frame.metadata, &metadata);
  LinkOffset(m, at + 8, metadata.offset);
  // Each id travels in a 16-byte struct of its own behind a pointer array, and not as a plain
  // array of numbers.
  LinkOffset(m, at + 16, WritePointerArray(m, frame.resources, [](uint64_t id, PayloadFragment* f) {
               const uint32_t s = Reserve(f->message, 16);
               Put(f->message, s + 8, id);
               f->offset = s;
             }));
  LinkOffset(m, at + 24,
             WritePointerArray(m, frame.passes,
                               [](const std::unique_ptr<DrawPass>& pass, PayloadFragment* f) {
                                 WriteDrawPassRecord(pass.get(), f);
                               }));
  fragment->offset = at;
}

void WriteRegionEntryRecord(const RegionEntry& entry, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  Put(m, at + 8, entry.first);
  Put(m, at + 12, entry.second);
  WritePairI(m, at + 16, entry.offset);
  WriteRect(m, at + 24, entry.rect);
  WriteTransform(m, at + 32, entry.transform);
  fragment->offset = at;
}

void WriteRegionEntryArray(const std::vector<RegionEntry>& entries, PayloadFragment* fragment) {
  fragment->offset = WritePointerArray(fragment->message, entries, WriteRegionEntryRecord);
}

void WriteRegionListRecord(const RegionList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  Put(m, at + 8, list.first);
  Put(m, at + 12, list.second);
  WriteRect(m, at + 16, list.rect);
  WriteTransform(m, at + 24, list.transform);
  PayloadFragment entries{m};
  WriteRegionEntryArray(list.entries, &entries);
  LinkOffset(m, at + 32, entries.offset);
  fragment->offset = at;
}

void WriteIdentifiedRectRecord(const IdentifiedRect& rect, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 48);
  WriteU64Struct(m, at + 8, rect.id);
  Put(m, at + 16, rect.first);
  Put(m, at + 20, rect.second);
  WriteRect(m, at + 24, rect.rect);
  Put(m, at + 32, rect.third);
  const uint32_t holder = Reserve(m, 16);
  WriteNestedValue(m, holder + 8, rect.nested.kind, rect.nested.data);
  LinkOffset(m, at + 40, holder);
  fragment->offset = at;
}

void WriteBitmapRecord(const graphics::ImageDescription& description, uint64_t stride,
                       SharedRegion* pixels, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 32);
  const uint32_t d = Reserve(m, 24);
  Put(m, d + 8, description.width);
  Put(m, d + 12, description.height);
  Put(m, d + 16, description.color_type());
  Put(m, d + 20, description.alpha_type());
  LinkOffset(m, at + 8, d);
  Put(m, at + 16, stride);
  PayloadFragment region{m};
  if (pixels != nullptr) SerializeSharedRegion(*pixels, &region);
  LinkOffset(m, at + 24, region.offset);
  fragment->offset = at;
}

// --- readers ------------------------------------------------------------------------------------

bool ReadSequencedTokenId(const PayloadReader& r, uint64_t at, SequencedTokenId* out) {
  if (!r.Struct(at, 24)) return false;
  out->first = r.Get<uint32_t>(at + 8);
  out->second = r.Get<uint32_t>(at + 12);
  return ReadToken(r, at + 16, &out->token);
}

bool ReadStampRecord(const PayloadReader& r, uint64_t at, StampValue* out) {
  if (!r.Struct(at, 40)) return false;
  for (int i = 0; i < 3; ++i) out->values[i] = r.Get<uint64_t>(at + 8 + 8 * i);
  out->flag = r.Get<uint8_t>(at + 32) & 1;
  return true;
}

bool ReadFrameMetadataRecord(const PayloadReader& r, uint64_t at, FrameMetadata* out) {
  if (!r.Struct(at, 136)) return false;
  // "Not positive" includes NaN and infinities: the compositor divides by the scale.
  const float scale = r.Get<float>(at + 8);
  if (!std::isfinite(scale) || !(scale > 0)) return Reject(kBadScaleText);
  out->scale = scale;
  if (!ReadPairF(r, at + 16, &out->first_pair)) return false;
  if (!std::isfinite(out->first_pair.x) || !std::isfinite(out->first_pair.y)) return false;
  out->after_pair = r.Get<float>(at + 12);
  // Starts from the current value so that a null link keeps it, and is stored back only after both
  // halves pass.
  FramePairF second = out->second_pair;
  if (!ReadPairF(r, at + 24, &second)) return false;
  for (float* v : {&second.x, &second.y}) {
    // Negative, infinite or NaN halves refuse the record. Small ones are not an error but become
    // 0, and the threshold itself counts as small.
    if (!std::isfinite(*v) || *v < 0) return false;
    if (!(*v > kFramePairThreshold)) *v = 0;
  }
  out->second_pair = second;
  out->sequence = r.Get<uint32_t>(at + 88);
  // A sequence of 0 is refused, so a sender has to set it before the frame is written.
  if (out->sequence == 0) return false;
  const uint32_t kind = r.Get<uint32_t>(at + 32);
  if (kind > kMaxFrameMetadataKind) return false;
  out->kind = static_cast<uint8_t>(kind);
  if (!ReadRectF(r, at + 40, &out->rect)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 36);
  for (int i = 0; i < 4; ++i) out->flags[i] = bits & (1 << i);
  out->flag_after_sequence = bits & (1 << 4);
  out->last_flag = bits & (1 << 6);
  out->last_value = r.Get<float>(at + 96);
  // The value at 92 counts only with bit 5 set. With the bit clear the member is left alone, which
  // relies on ReadFrameRecord having made the metadata new.
  if (bits & (1 << 5)) out->optional_value = r.Get<float>(at + 92);
  uint64_t time = 0;
  if (!Field(r, at + 104, 16, &time)) return false;
  if (time == 0) {
    out->optional_time.reset();
  } else {
    if (!out->optional_time) out->optional_time = 0;
    *out->optional_time = r.Get<int64_t>(time + 8);
    if (*out->optional_time < 0) return false;
  }
  if (!ReadElementArray(r, at + 48, &out->elements) ||
      !ReadValueArray(r, at + 56, &out->paired, ReadPairedElement) ||
      !ReadElementArray(r, at + 72, &out->more_elements) ||
      !ReadElementArray(r, at + 120, &out->pass_references)) {
    return false;
  }
  uint64_t timing = 0;
  if (!Field(r, at + 64, 32, &timing) || (timing != 0 && !ReadTimingPair(r, timing, &out->timing))) {
    return false;
  }
  uint64_t stamp = 0;
  if (!Field(r, at + 80, 40, &stamp) || (stamp != 0 && !ReadStampRecord(r, stamp, &out->stamp))) {
    return false;
  }
  const uint32_t mode = r.Get<uint32_t>(at + 100);
  if (mode > kMaxFrameMetadataMode) {
    ReportUnexpectedFrameValue();
    return false;
  }
  out->mode = static_cast<uint8_t>(mode);
  uint64_t aux = 0;
  if (!Field(r, at + 112, 64, &aux)) return false;
  if (aux == 0) {
    out->aux.reset();
  } else {
    if (!out->aux) out->aux = std::make_unique<FrameAuxRecord>();
    if (!ReadAux(r, aux, out->aux.get())) return false;
  }
  uint64_t list = 0;
  if (!Field(r, at + 128, 16, &list)) return false;
  if (list == 0) return true;
  return ReadElementArray(r, list + 8, &out->bounded_elements);
}

bool ReadFilterStepRecord(const PayloadReader& r, uint64_t at, FilterStep* out) {
  if (!r.Struct(at, 64)) return false;
  const uint32_t kind = r.Get<uint32_t>(at + 8);
  if (kind > kMaxFilterStepKind) return false;
  *out = FilterStep{};
  // The step was reset just above, so links that are null below mean defaults and not leftovers of
  // a reused vector element.
  out->kind = static_cast<uint8_t>(kind);
  out->amount = r.Get<float>(at + 12);
  if (!ReadPairI(r, at + 16, &out->offset)) return false;
  uint64_t values = 0;
  if (!Field(r, at + 24, 24, &values)) return false;
  if (values != 0) std::memcpy(out->values, r.message()->data() + values + 8, 16);
  uint64_t blob = 0;
  if (!Field(r, at + 32, 16, &blob)) return false;
  if (blob != 0) {
    // The object is made only when it has bytes (the writer always sends its holder).
    uint64_t bytes = 0;
    uint32_t n = 0;
    if (!r.Target(blob + 8, &bytes)) return false;
    if (bytes != 0) {
      if (!r.Array(bytes, 1, &n)) return false;
      // Present but empty bytes are treated as none, which keeps `object` null and agrees with the
      // equality of FilterStep.
      if (n != 0) {
        const uint8_t* first = r.message()->data() + bytes + 8;
        out->object = std::make_shared<const std::vector<uint8_t>>(first, first + n);
      }
    }
  }
  uint64_t nested = 0;
  if (!Field(r, at + 40, 24, &nested)) return false;
  if (nested != 0) {
    if (r.Get<uint32_t>(nested + 8) != 20) return false;
    out->nested = r.Get<uint64_t>(nested + 16);
  }
  out->number = r.Get<int32_t>(at + 48);
  const uint32_t mode = r.Get<uint32_t>(at + 52);
  // Kind 8 takes modes 0 to 2. For other kinds the writer's filler 3 is accepted and then stored
  // as 0.
  if (mode > (kind == 8 ? 2u : 3u)) return false;
  out->mode = kind == 8 ? mode : 0;
  return ReadValueArray(r, at + 56, &out->shape,
                        [](const PayloadReader& rr, uint64_t a, FrameRectI* rect) {
                          if (!rr.Struct(a, 24)) return false;
                          *rect = {rr.Get<int32_t>(a + 8), rr.Get<int32_t>(a + 12),
                                   rr.Get<int32_t>(a + 16), rr.Get<int32_t>(a + 20)};
                          return true;
                        });
}

namespace {

// A held pass as a new one, its item block and payload vectors kept for the next read.
void ResetHeldPass(DrawPass* p) {
  // The buffers are moved out before the pass is overwritten, as the assignment would otherwise
  // free them, and are moved back empty. Their capacity is then used again by PrepareForRead and
  // NewPayload.
  DrawItemList items = std::move(p->items);
  std::vector<PairedElement> payloads_c = std::move(p->payloads_c);
  std::vector<DrawPayloadD> payloads_d = std::move(p->payloads_d);
  *p = DrawPass();
  items.clear();
  payloads_c.clear();
  payloads_d.clear();
  p->items = std::move(items);
  p->payloads_c = std::move(payloads_c);
  p->payloads_d = std::move(payloads_d);
}

// The `n` items of the pointer array at `items` into `p`'s list. Apart from the pass's other
// members, so that the loop keeps its values in registers.
[[gnu::noinline]] bool ReadDrawItems(const PayloadReader& r, uint64_t items, uint32_t n, DrawPass* p) {
  // The list has room for `n` items and `n` payloads A before the loop begins. A pass of n items
  // cannot use more, so the slots stay put while they are filled.
  ItemSlots slots = DrawItemListAccess::PrepareForRead(&p->items, n);
  // The array lies in the message (PointerArray bounded it), so each element's field does too.
  const uint8_t* data = r.message()->data();
  const uint64_t size = r.message()->size();
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t field = items + 8 + 8 * uint64_t{i};
    // Reads the link directly instead of through Target, which makes the tests below the check on
    // it. `offset > size` comes before the sum so that a huge offset cannot wrap `field + offset`
    // back into range.
    const uint64_t offset = ValueAt<uint64_t>(data, static_cast<uint32_t>(field));
    // A null item, one outside the message or one off the 8-byte grid is refused.
    if (offset == 0 || offset > size || field + offset > size || (field + offset) % 8 != 0 ||
        !ReadDrawItem(r, data, size, field + offset, slots.items + i, &slots, p, n - i)) {
      return false;
    }
  }
  // Only now do the items become part of the list; the early return above leaves it empty.
  DrawItemListAccess::SetRead(&p->items, n, slots);
  return true;
}

bool ReadDrawPass(const PayloadReader& r, uint64_t at, DrawPass* p) {
  if (!r.Struct(at, 112)) return false;
  if (!ReadScalarStruct(r, at + 8, &p->id) || !ReadRectI(r, at + 16, &p->output_rect) ||
      !ReadRectI(r, at + 24, &p->damage_rect) || !ReadTransform(r, at + 32, &p->transform) ||
      !ReadValueArray(r, at + 40, &p->filters, ReadFilterStepRecord) ||
      !ReadValueArray(r, at + 48, &p->backdrop_filters, ReadFilterStepRecord)) {
    return false;
  }
  uint64_t bounds = 0;
  if (!Field(r, at + 56, 56, &bounds)) return false;
  // A null link leaves `bounds` disengaged, since ReadDrawPassRecord supplies a new or reset pass.
  if (bounds != 0) {
    p->bounds.emplace();
    if (!ReadRoundedBounds(r, bounds, &*p->bounds)) return false;
  }
  uint64_t holder = 0;
  if (!Field(r, at + 64, 16, &holder) || (holder != 0 && !ReadToken(r, holder + 8, &p->token))) {
    return false;
  }
  uint64_t value = 0;
  if (!Field(r, at + 72, 16, &value)) return false;
  if (value != 0) {
    p->value = r.Get<uint32_t>(value + 8) | uint64_t{r.Get<uint32_t>(value + 12)} << 32;
  }
  if (!ReadScalarStruct(r, at + 80, &p->number)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 88);
  for (int i = 0; i < 4; ++i) p->flags[i] = bits & (1 << i);
  p->fifth_flag = bits & (1 << 4);
  uint64_t items = 0;
  uint32_t n = 0;
  // A null item array gives n = 0 and an empty list. PointerArray's bound on the array is what
  // lets ReadDrawItems load the links directly.
  if (!PointerArray(r, at + 96, &items, &n) || !ReadDrawItems(r, items, n, p)) return false;
  return ReadValueArray(r, at + 104, &p->states,
                        [](const PayloadReader& rr, uint64_t a, uint32_t* state) {
                          if (!rr.Struct(a, 16)) return false;
                          *state = rr.Get<uint32_t>(a + 8);
                          return true;
                        });
}

}  // namespace

bool ReadDrawPassRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<DrawPass>* out) {
  // A pass already held is reset, not replaced, so its buffers serve the next read too. On failure
  // the owner is emptied, because a refused item may leave the pass half-written.
  if (*out == nullptr) {
    *out = std::make_unique<DrawPass>();
  } else {
    ResetHeldPass(out->get());
  }
  if (!ReadDrawPass(r, at, out->get())) {
    out->reset();
    return false;
  }
  return true;
}

namespace {

bool ReadFrame(const PayloadReader& r, uint64_t at, FrameRecord* out) {
  if (!r.Struct(at, 32)) return false;
  // 1. Passes.
  uint64_t passes = 0;
  uint32_t n = 0;
  if (!PointerArray(r, at + 24, &passes, &n)) return false;
  while (n == 0 && !out->passes.empty()) out->passes.pop_back();
  // Passes still held from an earlier read stay at their index and are reused by
  // ReadDrawPassRecord; new places start null, and surplus passes are destroyed.
  out->passes.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t pass = 0;
    if (!ArrayElement(r, passes, i, &pass)) return false;
    // A null pass is refused, which lets the later steps dereference each pass without a test.
    if (pass == 0 || !ReadDrawPassRecord(r, pass, &out->passes[i])) return false;
  }
  // 2, 3. The last pass is the root; its output must not be empty.
  if (out->passes.empty()) return Reject(kEmptyPassListText);
  const FrameRectI root = out->passes.back()->output_rect;
  if (root.width == 0 || root.height == 0) return Reject(kEmptyRootOutputText);
  // 4. Metadata.
  uint64_t metadata = 0;
  if (!Field(r, at + 8, 136, &metadata)) return false;
  if (metadata != 0 && !ReadFrameMetadataRecord(r, metadata, &out->metadata)) return false;
  // 5. Every pass reference names a pass of the frame.
  for (const FrameElement& element : out->metadata.pass_references) {
    // Only elements of kind 0 are looked at, and id 0 is skipped. Other ids must match one of the
    // frame's passes, found by a plain scan, so all passes have to be read before this step.
    if (element.pass_reference_kind != 0) continue;
    for (uint64_t id : element.ids) {
      if (id == 0) continue;
      bool found = false;
      for (const auto& pass : out->passes) found = found || pass->id == id;
      if (!found) return false;
    }
  }
  // 6. Bounded elements lie within the root's output.
  const FrameRectI bounds{0, 0, root.width, root.height};
  // The bounds start at 0, not at the root's own corner: a root output of {10, 20, 100, 50} gives
  // {0, 0, 100, 50}, so the elements are taken relative to it.
  for (const FrameElement& element : out->metadata.bounded_elements) {
    if (!RectWithin(bounds, element.rect)) return false;
  }
  // 7. Resources.
  if (!ReadValueArray(r, at + 16, &out->resources,
                      [](const PayloadReader& rr, uint64_t a, uint64_t* id) {
                        if (!rr.Struct(a, 16)) return false;
                        *id = rr.Get<uint64_t>(a + 8);
                        return true;
                      })) {
    return Reject(kUnreadableResourcesText);
  }
  return true;
}

}  // namespace

bool ReadFrameRecord(const PayloadReader& r, uint64_t at, FrameRecord* out) {
  // The members a read leaves alone where the wire has nothing read as new; held passes are
  // made new by their own read.
  out->metadata = FrameMetadata();
  out->resources.clear();
  if (!ReadFrame(r, at, out)) {
    // A refused frame leaves an empty record and not a half-read one. The held passes go too, so
    // the next read allocates new ones.
    out->passes.clear();
    out->metadata = FrameMetadata();
    out->resources.clear();
    return false;
  }
  return true;
}

bool ReadRegionEntryArray(const PayloadReader& r, uint64_t field, std::vector<RegionEntry>* out) {
  return ReadValueArray(r, field, out, [](const PayloadReader& rr, uint64_t a, RegionEntry* e) {
    if (!rr.Struct(a, 40)) return false;
    e->first = rr.Get<uint32_t>(a + 8);
    e->second = rr.Get<uint32_t>(a + 12);
    return ReadPairI(rr, a + 16, &e->offset) && ReadRectI(rr, a + 24, &e->rect) &&
           ReadTransform(rr, a + 32, &e->transform);
  });
}

bool ReadRegionListRecord(const PayloadReader& r, uint64_t at, RegionList* out) {
  if (!r.Struct(at, 40)) return false;
  out->first = r.Get<uint32_t>(at + 8);
  out->second = r.Get<uint32_t>(at + 12);
  return ReadRectI(r, at + 16, &out->rect) && ReadTransform(r, at + 24, &out->transform) &&
         ReadRegionEntryArray(r, at + 32, &out->entries);
}

bool ReadOptionalRegionList(const PayloadReader& r, uint64_t field, std::optional<RegionList>* out) {
  return ReadOptionalEngineValue(r, field, out, ReadRegionListRecord);
}

bool ReadIdentifiedRectRecord(const PayloadReader& r, uint64_t at, IdentifiedRect* out) {
  if (!r.Struct(at, 48)) return false;
  uint64_t id = 0;
  if (!Field(r, at + 8, 16, &id)) return false;
  if (id != 0) {
    out->id = r.Get<uint64_t>(id + 8);
    // Id 0 is refused when sent, while an absent id leaves the member alone.
    if (out->id == 0) return false;
  }
  uint64_t rect = 0;
  if (!Field(r, at + 24, 24, &rect)) return false;
  if (rect != 0) {
    const int32_t x = r.Get<int32_t>(rect + 8), y = r.Get<int32_t>(rect + 12);
    const int32_t width = r.Get<int32_t>(rect + 16), height = r.Get<int32_t>(rect + 20);
    if (width < 0 || height < 0) return false;
    out->rect = {x, y, SaturatedExtent(x, width), SaturatedExtent(y, height)};
  }
  uint64_t holder = 0;
  if (!Field(r, at + 40, 16, &holder)) return false;
  if (holder != 0) {
    uint64_t nested = 0;
    if (!Field(r, holder + 8, 24, &nested)) return false;
    // A holder without a nested value resets it; no holder at all leaves it as it was.
    if (nested == 0) {
      out->nested = NestedFrameValue{};
    } else if (!ReadNestedValue(r, nested, &out->nested)) {
      return false;
    }
  }
  out->first = r.Get<int32_t>(at + 16);
  out->second = r.Get<int32_t>(at + 20);
  out->third = r.Get<int32_t>(at + 32);
  return true;
}

bool ReadBitmapRecord(const PayloadReader& r, uint64_t at, graphics::Bitmap* out) {
  if (!r.Struct(at, 32)) return false;
  graphics::ImageDescription description;
  uint64_t d = 0;
  if (!Field(r, at + 8, 24, &d)) return false;
  if (d != 0) {
    const int32_t color_type = r.Get<int32_t>(d + 16);
    const int32_t alpha_type = r.Get<int32_t>(d + 20);
    if (color_type < 0 || color_type > graphics::kRgba10x6ColorType || alpha_type < 0 ||
        alpha_type > graphics::kLastAlphaType) {
      return false;
    }
    description = graphics::MakeImageDescription(r.Get<int32_t>(d + 8), r.Get<int32_t>(d + 12),
                                                 color_type, alpha_type);
  }
  const uint64_t stride = r.Get<uint64_t>(at + 16);
  const int32_t bpp = graphics::BytesPerPixelForColorType(description.color_type());
  // Widths are multiplied in 64 bits, where the product of two 32-bit values cannot wrap. At 4
  // bytes per pixel a width of 100 needs a stride of at least 400, and 402 is refused because it
  // is not a whole number of pixels. A color type without a positive pixel size skips these tests.
  if (bpp > 0) {
    if (description.width < 0) return false;
    if (uint64_t(bpp) * uint64_t(description.width) > stride) return false;
    if (stride % uint64_t(bpp) != 0) return false;
  }
  SharedRegion region;
  if (!ReadSharedRegion(r, at + 24, false, &region)) return false;
  *out = graphics::Bitmap();
  // No region is not an error: the bitmap then gets its format and stride but no pixels.
  if (!region.valid()) return graphics::SetBitmapFormat(out, description, stride);
  // The receiver only reads the pixels: a write through the mapping faults.
  core::Ref<core::SharedBufferMapping> mapping = MapSharedRegionReadOnly(region);
  if (!mapping) return false;
  const uint64_t needed = graphics::ComputeImageByteSize(description, stride);
  // The region must be as large as the described image, or reading the pixels would run past the
  // mapping. The value that marks a size as invalid is tested first.
  if (needed == graphics::kInvalidByteSize || region.size() < needed) return false;
  // A refused install calls the release routine itself.
  uint8_t* pixels = mapping->address();
  // The mapping's reference passes to the bitmap here, to be dropped by ReleaseMapping. `pixels`
  // was taken beforehand because `mapping` gives up its pointer in this very call, and arguments
  // have no fixed order of evaluation.
  return graphics::InstallBitmapPixels(out, description, pixels, stride, &ReleaseMapping,
                                       mapping.release());
}

// --- handle-backed entries and timing records -----------------------------------------------

void WriteHandleBackedEntry(const HandleBackedEntry& entry, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  WriteU32Struct(m, at + 8, entry.id);
  const uint32_t counters = Reserve(m, 32);
  Put<uint8_t>(m, counters + 8, entry.flag ? 1 : 0);
  Put<int32_t>(m, counters + 12, entry.kind);
  Put(m, counters + 16, entry.first_counter);
  Put(m, counters + 24, entry.second_counter);
  LinkOffset(m, at + 16, counters);
  // The message takes a second reference to the buffer (shared, or a private copy when buffers
  // are not shared); the entry keeps its own.
  SharedRegion second;
  if (entry.buffer != nullptr) second = ShareOrCopySharedRegion(*entry.buffer);
  // With no valid buffer the link at 24 stays null, and the reader then gives the entry a null
  // `buffer`.
  if (second.valid()) {
    const uint32_t handle = Reserve(m, 16);
    // The handle leaves `second` and goes into the message's handle list; the struct carries only
    // what AppendHandle returns for it.
    Put(m, handle + 8, m->AppendHandle(second.release()));
    LinkOffset(m, at + 24, handle);
  }
  Put(m, at + 32, entry.count);
  Put<uint8_t>(m, at + 36, entry.second_flag ? 1 : 0);
  fragment->offset = at;
}

void WriteHandleBackedEntryArray(const std::vector<HandleBackedEntry>& entries,
                                 PayloadFragment* fragment) {
  fragment->offset = WritePointerArray(fragment->message, entries, WriteHandleBackedEntry);
}

bool ReadHandleBackedEntry(const PayloadReader& r, uint64_t at, HandleBackedEntry* out) {
  if (!r.Struct(at, 40)) return false;
  if (!ReadScalarStruct(r, at + 8, &out->id)) return false;
  uint64_t counters = 0;
  if (!Required(r, at + 16, 32, &counters)) return false;
  out->flag = r.Get<uint8_t>(counters + 8) & 1;
  const int32_t kind = r.Get<int32_t>(counters + 12);
  // The kind is 32 bits on the wire and 8 signed bits in memory, so values outside -128 to 127 are
  // refused instead of cut.
  if (kind < -128 || kind > 127) return false;
  out->kind = static_cast<int8_t>(kind);
  out->first_counter = r.Get<uint64_t>(counters + 16);
  out->second_counter = r.Get<uint64_t>(counters + 24);
  uint64_t handle = 0;
  if (!Field(r, at + 24, 16, &handle)) return false;
  // Dropped whether or not a new one follows, so a reused element does not keep its old buffer
  // when none is sent.
  out->buffer.reset();
  if (handle != 0) {
    IpcHandle buffer = 0;
    if (!r.Handle(handle + 8, &buffer) || buffer == 0) return false;
    // These entries carry the handle alone: the size is the shared buffer's own.
    out->buffer = std::make_shared<SharedRegion>(buffer, 0);
    // The region is first built with size 0 only to look up its core object, then rebuilt with the
    // size found there. `release()` moves the handle across, so the two owners do not both hold
    // it. If the lookup finds nothing, the size stays 0.
    if (const core::SharedMemoryRegion* core = SharedRegionCore(*out->buffer)) {
      *out->buffer = SharedRegion(out->buffer->release(), core->size);
    }
  }
  out->count = r.Get<int32_t>(at + 32);
  out->second_flag = r.Get<uint8_t>(at + 36) & 1;
  return true;
}

bool ReadHandleBackedEntryArray(const PayloadReader& r, uint64_t field,
                                std::vector<HandleBackedEntry>* out) {
  return ReadValueArray(r, field, out, ReadHandleBackedEntry);
}

void WriteTimePairRecord(const int64_t (&pair)[2], PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 24);
  WriteTime(m, at + 8, pair[0]);
  WriteTime(m, at + 16, pair[1]);
  fragment->offset = at;
}

void WriteTimingDetailRecord(const TimingDetail& detail, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 64);
  WriteTime(m, at + 8, detail.first);
  WriteTime(m, at + 16, detail.second);
  Put(m, at + 24, detail.value);
  for (int i = 0; i < 4; ++i) WriteTime(m, at + 32 + 8 * i, detail.rest[i]);
  fragment->offset = at;
}

void WriteFrameTimingRecord(const FrameTiming& timing, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  WriteTime(m, at + 8, timing.first);
  WriteTime(m, at + 16, timing.second);
  PayloadFragment pair{m};
  WriteTimePairRecord(timing.pair, &pair);
  LinkOffset(m, at + 24, pair.offset);
  PayloadFragment detail{m};
  WriteTimingDetailRecord(timing.detail, &detail);
  LinkOffset(m, at + 32, detail.offset);
  fragment->offset = at;
}

bool ReadTimingDetailRecord(const PayloadReader& r, uint64_t at, TimingDetail* out) {
  if (!r.Struct(at, 64)) return false;
  out->value = r.Get<int32_t>(at + 24);
  if (!ReadTime(r, at + 8, &out->first) || !ReadTime(r, at + 16, &out->second)) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ReadTime(r, at + 32 + 8 * i, &out->rest[i])) return false;
  }
  return true;
}

bool ReadFrameTimingRecord(const PayloadReader& r, uint64_t at, FrameTiming* out) {
  if (!r.Struct(at, 40)) return false;
  if (!ReadTime(r, at + 8, &out->first) || !ReadTime(r, at + 16, &out->second)) return false;
  uint64_t pair = 0;
  if (!Field(r, at + 24, 24, &pair)) return false;
  if (pair != 0 && (!ReadTime(r, pair + 8, &out->pair[0]) || !ReadTime(r, pair + 16, &out->pair[1]))) {
    return false;
  }
  uint64_t detail = 0;
  return Field(r, at + 32, 64, &detail) && (detail == 0 || ReadTimingDetailRecord(r, detail, &out->detail));
}

void WriteWideElementArray(const std::vector<FrameToken>& elements, PayloadFragment* fragment) {
  fragment->offset = WritePointerArray(fragment->message, elements, SerializeToken);
}

// Differs from ReadValueArray in starting from a new vector each time, so a null element reads as
// a default token even when `out` had the same length before. `out` is replaced before the
// elements are read, and a failure among them leaves it part filled.
bool ReadWideElementArray(const PayloadReader& r, uint64_t field, std::vector<FrameToken>* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!PointerArray(r, field, &array, &n)) return false;
  *out = std::vector<FrameToken>(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!ArrayElement(r, array, i, &at)) return false;
    if (at != 0 && !ReadTokenStruct(r, at, &(*out)[i])) return false;
  }
  return true;
}

// The token is read into a local and stored only on success. A null link still succeeds, and
// `*out` then becomes a default token instead of keeping its old value.
bool ReadOptionalWideValue(const PayloadReader& r, uint64_t at, FrameToken* out) {
  if (!r.Struct(at, 16)) return false;
  FrameToken token;
  if (!ReadToken(r, at + 8, &token)) return false;
  *out = token;
  return true;
}

}  // namespace ipc::bindings
