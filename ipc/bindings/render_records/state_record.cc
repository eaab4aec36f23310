/*
 * Reads, writes and dismantles nested state records, and holds several separate helpers for
 * painted values, code names, URLs, the locale and a limit derived from memory size. A state
 * record is read recursively with a depth count that stops hostile or runaway nesting, while its
 * teardown uses an explicit list instead of recursion. The serializer mirrors the reader's
 * offsets, so the two must change together. The memory limit is computed on request and kept in
 * globals, which the two getters then read.
 */
#include "ipc/bindings/render_records/state_record.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/feature_list.h"
#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/render/geometry_readers.h"
#include "ipc/bindings/render_records/visual_operation_records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "render_common/startup/identifier_tables.h"

namespace ipc::bindings::render {
namespace {

// The root is read at depth 0 and a child may be read while its parent's depth is below this, so
// the deepest record accepted is 200 levels under the root.
constexpr int kMaxStateNesting = 200;

// `last` is the highest value accepted. Anything above it fails and leaves `out` as it was.
bool ReadClosedMode(uint32_t wire, uint32_t last, int32_t* out) {
  if (wire > last) return false;
  *out = static_cast<int32_t>(wire);
  return true;
}

// Passes wire value 0 through the mode's own reader, so a fresh record has the mode that a zero on
// the wire would give.
int32_t DefaultOf(bool (*read)(uint32_t, int32_t*)) {
  int32_t value = 0;
  read(0, &value);
  return value;
}

// A null pointer succeeds and leaves the optional empty; only a bad pointer or block counts as
// failure.
bool ReadPair(const PayloadReader& r, uint64_t field, std::optional<std::pair<int32_t, int32_t>>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->reset();
  if (at == 0) return true;
  if (!r.Struct(at, 16)) return false;
  *out = std::pair(r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12));
  return true;
}

bool ReadOptionalRect(const PayloadReader& r, uint64_t field, std::optional<RectValue>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->reset();
  // The target address serves just for the null test, since ReadIntRect takes the field itself.
  // The optional is filled before the read, so after a failure it may hold a rectangle that must
  // not be used.
  return at == 0 || ReadIntRect(r, field, &out->emplace());
}

bool ReadStateInto(const PayloadReader& r, uint64_t at, OwnedStateRecord* out, int depth);

bool ReadChild(const PayloadReader& r, uint64_t at, OwnedStateRecord* out, int depth) {
  return depth < kMaxStateNesting && ReadStateInto(r, at, out, depth + 1);
}

bool ReadStateInto(const PayloadReader& r, uint64_t at, OwnedStateRecord* out, int depth) {
  if (!r.Struct(at, 88)) return false;
  out->id = r.Get<int32_t>(at + 8);
  if (!ReadStateModeA(r.Get<uint32_t>(at + 12), &out->mode_a) || !ReadStateModeB(r.Get<uint32_t>(at + 16), &out->mode_b) ||
      !ReadStateModeC(r.Get<uint32_t>(at + 20), &out->mode_c))
    return false;
  out->word = r.Get<uint32_t>(at + 24);
  if (!r.OptionalString(at + 32, &out->name)) return false;
  // Unlike pair B, pair A is not optional in the record: a null pointer leaves the value it
  // already had.
  std::optional<std::pair<int32_t, int32_t>> pair_a;
  if (!ReadPair(r, at + 40, &pair_a)) return false;
  if (pair_a) out->pair_a = *pair_a;
  if (!ReadPair(r, at + 48, &out->pair_b)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 28);
  // Bit i becomes flag i, so 0x05 sets flags 0 and 2. The upper four bits are ignored.
  for (int i = 0; i < 4; ++i) out->flags[i] = (bits >> i) & 1;
  if (!ReadOptionalRect(r, at + 56, &out->rect_a) || !ReadOptionalRect(r, at + 64, &out->rect_b)) return false;
  out->word_1 = r.Get<int32_t>(at + 72);
  out->word_2 = r.Get<int32_t>(at + 76);
  uint64_t children = 0;
  if (!r.Target(at + 80, &children)) return false;
  if (children == 0) {
    out->children.clear();
    return true;
  }
  // The lambda carries the current depth through the generic array reader, which has no parameter
  // for it; without that the nesting limit could not be applied.
  return ReadOwnedRecordArray(r, children, &out->children,
                              [depth](const PayloadReader& rr, uint64_t c, OwnedStateRecord* child) {
                                return ReadChild(rr, c, child, depth);
                              });
}

std::optional<bool> g_second_list_for_testing;
constexpr base::Feature kCodeNameSecondList{"CodeNameSecondList", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr std::array<std::string_view, 6> kFirstNames = {"aurora", "breeze", "cinder", "delta", "ember", "fjord"};
constexpr std::array<std::string_view, 6> kSecondNames = {"garnet", "harbor", "iris", "juniper", "kestrel", "lumen"};

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// 0 doubles as "not computed yet", which is what ComputeMemoryDerivedLimit tests.
std::atomic<float> g_memory_limit{0.0f};
std::atomic<uint64_t> g_physical_mib{0};
std::mutex g_memory_mutex;

}  // namespace

bool ReadStateModeA(uint32_t wire, int32_t* out) { return ReadClosedMode(wire, 3, out); }
bool ReadStateModeB(uint32_t wire, int32_t* out) { return ReadClosedMode(wire, 2, out); }
bool ReadStateModeC(uint32_t wire, int32_t* out) { return ReadClosedMode(wire, 5, out); }

OwnedStateRecord::OwnedStateRecord() { InitOwnedStateRecordHeader(this); }

// Sets the id and the three modes and nothing else, so on a record already in use the other
// members keep their values.
void InitOwnedStateRecordHeader(OwnedStateRecord* out) {
  out->id = 0;
  out->mode_a = DefaultOf(ReadStateModeA);
  out->mode_b = DefaultOf(ReadStateModeB);
  out->mode_c = DefaultOf(ReadStateModeC);
}

// Children move to a list and die one at a time with their own children already taken out, so a
// deep tree can't exhaust the stack. Null children are skipped. The id, modes, words, flags and
// pair A keep their values.
void DestroyOwnedStateRecord(OwnedStateRecord* record) {
  std::vector<std::unique_ptr<OwnedStateRecord>> pending = std::move(record->children);
  while (!pending.empty()) {
    std::unique_ptr<OwnedStateRecord> child = std::move(pending.back());
    pending.pop_back();
    if (!child) continue;
    for (auto& grandchild : child->children) pending.push_back(std::move(grandchild));
  }
  record->children.clear();
  record->rect_b.reset();
  record->rect_a.reset();
  record->pair_b.reset();
  record->name.reset();
}

// The slot receives the new record even when reading fails, and that record may be partly filled,
// so callers must go by the return value. Any old record is emptied with the iterative teardown
// before it is replaced.
bool ReadOwnedStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedStateRecord>* slot) {
  auto record = std::make_unique<OwnedStateRecord>();
  const bool read = ReadStateInto(r, at, record.get(), 0);
  if (*slot) DestroyOwnedStateRecord(slot->get());
  *slot = std::move(record);
  return read;
}

void SerializeOwnedStateRecord(const OwnedStateRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 88);
  fragment->offset = s;
  // Id and modes lie side by side on the wire, so one 16-byte copy fills +8 to +23.
  const int32_t words[4] = {record.id, record.mode_a, record.mode_b, record.mode_c};
  std::memcpy(m->data() + s + 8, words, 16);
  std::memcpy(m->data() + s + 24, &record.word, 4);
  uint8_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= record.flags[i] ? 1u << i : 0u;
  m->data()[s + 28] = bits;
  std::memcpy(m->data() + s + 72, &record.word_1, 4);
  std::memcpy(m->data() + s + 76, &record.word_2, 4);
  // A block is 8 bytes of header plus 4 per value, padded to a multiple of 8 when the count is
  // odd. A pair takes 16 bytes, the size ReadPair asks for, and a rectangle takes 24.
  auto box = [m, s](uint32_t field, const int32_t* values, uint32_t count) {
    const uint32_t at = AllocateBlock(m, 8 + 4 * count + (count % 2 ? 4 : 0));
    std::memcpy(m->data() + at + 8, values, 4 * count);
    LinkPointer(m, s + field, PayloadFragment{m, at});
  };
  if (record.name) {
    PayloadFragment name{m};
    SerializeStringAsByteArray(*record.name, &name);
    LinkPointer(m, s + 32, name);
  }
  // Pair A is written every time because the record can't express its absence; pair B and the
  // rectangles get a block only if present.
  const int32_t pair_a[2] = {record.pair_a.first, record.pair_a.second};
  box(40, pair_a, 2);
  if (record.pair_b) {
    const int32_t pair_b[2] = {record.pair_b->first, record.pair_b->second};
    box(48, pair_b, 2);
  }
  for (auto [field, rect] : {std::pair{56u, &record.rect_a}, std::pair{64u, &record.rect_b}}) {
    if (!*rect) continue;
    const int32_t values[4] = {(*rect)->x, (*rect)->y, (*rect)->width, (*rect)->height};
    box(field, values, 4);
  }
  if (!record.children.empty()) {
    const uint32_t array = AllocateElementArray(m, record.children.size(), 8);
    LinkPointer(m, s + 80, PayloadFragment{m, array});
    for (size_t i = 0; i < record.children.size(); ++i) {
      // A null child keeps its place in the array as an element that is never linked, so later
      // children keep their index.
      if (!record.children[i]) continue;
      PayloadFragment child{m};
      SerializeOwnedStateRecord(*record.children[i], &child);
      LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), child);
    }
  }
}

// The kind decides whether the image members count. For any other kind this function and the next
// two return null, 0 and the default scale, whatever those members hold.
graphics::RefPtr<graphics::ImmutableImage> MakePaintedValueImage(const PaintedValue& value) {
  return value.kind == kPaintedImageKind ? value.image : nullptr;
}

uint64_t PaintedValueImageId(const PaintedValue& value) {
  return value.kind == kPaintedImageKind ? value.image_id : 0;
}

float PaintedValueScale(const PaintedValue& value) {
  return value.kind == kPaintedImageKind ? value.scale : kDefaultPaintedScale;
}

bool ReadPaintedValue(const PayloadReader& r, uint64_t at, PaintedValue* out) {
  if (!r.Struct(at, 32)) return false;
  const uint32_t kind = r.Get<uint32_t>(at + 8);
  // Other kinds carry no further data that is read here: the value is reset to its defaults and
  // only the kind is kept.
  if (kind != kPaintedImageKind) {
    *out = PaintedValue();
    out->kind = kind;
    return true;
  }
  uint64_t image_at = 0, id_at = 0;
  graphics::RefPtr<graphics::ImmutableImage> image;
  if (!r.Target(at + 24, &image_at) || !ReadRgbaImageStruct(r, image_at, &image)) return false;
  if (!r.Target(at + 16, &id_at) || (id_at != 0 && !r.Struct(id_at, 16))) return false;
  // The id is stored as two 32-bit halves, low half first: 1 and 2 give 0x200000001. A null id
  // pointer gives 0. `out` is written only after this point, so a failed image or id leaves it
  // alone.
  const uint64_t id = id_at ? (r.Get<uint32_t>(id_at + 8) | uint64_t{r.Get<uint32_t>(id_at + 12)} << 32) : 0;
  out->kind = kind;
  out->image = std::move(image);
  out->image_id = id;
  out->scale = r.Get<float>(at + 12);
  return true;
}

// Accepts either a prefixed name with at least one ASCII letter and nothing but letters after it,
// or an exact entry of the active list, ignoring case. "ext-Foo" passes, while "ext-" and "ext-a1"
// do not. At version level 2 or below, "lab-" is no prefix and the text must be on the list.
bool IsCodeNameAccepted(std::string_view text, int32_t version_level, bool* prefixed) {
  const bool first = StartsWithIgnoringCase(text, "ext-");
  if (first || (version_level > 2 && StartsWithIgnoringCase(text, "lab-"))) {
    // Set as soon as a prefix is seen, even if the rest is then refused, and never set to false,
    // so the caller must initialise it.
    if (prefixed) *prefixed = true;
    const std::string_view rest = text.substr(4);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
  }
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // A test override wins over the feature. The feature is still queried each time, because the
  // argument of value_or is evaluated either way.
  const bool second = g_second_list_for_testing.value_or(base::FeatureList::IsEnabled(kCodeNameSecondList));
  const auto& names = second ? kSecondNames : kFirstNames;
  return std::find(names.begin(), names.end(), lower) != names.end();
}

void SetCodeNameSecondListForTesting(std::optional<bool> second) { g_second_list_for_testing = second; }

bool IsUrlAllowedForKind(const net::Url& url, int32_t kind) {
  auto matches = [&] {
    switch (kind) {
      case 0: return url.SchemeIs("http") || url.SchemeIs("https");
      case 1: return url.SchemeIs("file");
      case 2: return url.SchemeIs("data");
      case 3: return url.SchemeIs("brontile-archive");
      default: return false;
    }
  };
  // The last test: a URL that names something after its scheme.
  auto usable = [&] { return url.is_valid() && !url.content().empty(); };
  if (kind == 1 || matches()) return usable();
  // For kind 3, a URL of some other scheme can still pass if its scheme is a registered text.
  if (kind == 3) return render_common::IsRegisteredText(url.scheme()) && usable();
  return false;
}

std::string ReplaceHyphensWithUnderscores(std::string text) {
  std::replace(text.begin(), text.end(), '-', '_');
  return text;
}

std::string LocaleTextWithUnderscores() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides, even if its value is "C"; later ones
    // are not consulted then.
    if (value && *value) {
      locale = value;
      break;
    }
  }
  // Drops the encoding and modifier, so "de_DE.UTF-8@euro" becomes "de_DE". A text that starts
  // with '.' ends up empty and takes the default below.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") locale = "en-US";
  return ReplaceHyphensWithUnderscores(std::move(locale));
}

uint64_t RoundToNearerPowerOfTwo(uint64_t mib) {
  if (mib < 2) return mib;
  uint64_t lower = 1;
  while (lower <= mib / 2) lower <<= 1;
  // `lower` is now the largest power of two not above `mib`. A tie goes down: 6 lies 2 from both 4
  // and 8 and gives 4, while 7 gives 8.
  if (lower == mib) return mib;
  const uint64_t upper = lower << 1;
  return mib - lower <= upper - mib ? lower : upper;
}

// The lock lets one thread compute at a time, and later calls return at once when a positive limit
// exists. If the system reports no memory size, the limit stays 0 and the next call tries again.
void ComputeMemoryDerivedLimit() {
  std::lock_guard<std::mutex> lock(g_memory_mutex);
  if (g_memory_limit.load() > 0) return;
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  const uint64_t bytes = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
  const uint64_t mib = bytes >> 20;
  // Stored before the limit, so a thread that sees a positive limit also sees the memory size. The
  // size kept here is the unrounded one; only the limit uses the rounded value.
  g_physical_mib = mib;
  const float limit = static_cast<float>(RoundToNearerPowerOfTwo(mib)) * kMemoryLimitFactor;
  g_memory_limit = std::min(limit, kMemoryLimitMaximum);
}

// Both getters return 0 until ComputeMemoryDerivedLimit has run; they never start the computation
// themselves.
float MemoryDerivedLimit() { return g_memory_limit.load(); }
uint64_t PhysicalMemoryMiB() { return g_physical_mib.load(); }

}  // namespace ipc::bindings::render
