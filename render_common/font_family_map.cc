#include "render_common/font_family_map.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "base/logging.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

uint64_t Rounded(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

template <typename T>
T Load(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

void PutWords(unsigned char* at, uint32_t first, uint32_t second) {
  const uint32_t words[2] = {first, second};
  std::memcpy(at, words, 8);
}

void PutOffset(unsigned char* base, uint64_t field, uint64_t target) {
  const uint64_t relative = target - field;
  std::memcpy(base + field, &relative, 8);
}

// The block's places: the struct at 0, the script array at 24, the family array where the
// struct's second pointer names it.
constexpr uint64_t kScripts = 24;

uint64_t TargetOf(const unsigned char* block, uint64_t field) { return field + Load<uint64_t>(block + field); }
uint64_t FamiliesOf(const unsigned char* block) { return TargetOf(block, 16); }

std::string_view ScriptOf(const unsigned char* block, uint32_t i) {
  const uint64_t text = TargetOf(block, kScripts + 8 + uint64_t{i} * 8);
  return {reinterpret_cast<const char*>(block + text + 8), Load<uint32_t>(block + text + 4)};
}

std::u16string_view FamilyOf(const unsigned char* block, uint64_t families, uint32_t i) {
  // The family's struct {16, 0; +8 units} with its units right after it.
  const uint64_t units = TargetOf(block, families + 8 + uint64_t{i} * 8) + 16;
  return {reinterpret_cast<const char16_t*>(block + units + 8), Load<uint32_t>(block + units + 4)};
}

uint64_t BlockBytes(const FontFamilyMap::Piece* pieces, uint32_t count) {
  uint64_t total = 24 + 8 + 8 * uint64_t{count} + 8 + 8 * uint64_t{count};
  for (uint32_t i = 0; i < count; ++i) {
    CHECK_LE(pieces[i].script_size, uint32_t{0xFFFFFFF7}) << "string too long for a message";
    CHECK_LE(pieces[i].units, uint32_t{0x7FFFFFFB}) << "16-bit string too long for a message";
    total += Rounded(8 + uint64_t{pieces[i].script_size}) + 16 + Rounded(8 + 2 * uint64_t{pieces[i].units});
  }
  return total;
}

// The struct, the script array, each script's bytes, the family array, each family's struct and
// units, in that order from `base` (8-aligned), padding zeroed: the bytes the writers of each
// piece write.
void WriteBlock(unsigned char* base, const FontFamilyMap::Piece* pieces, uint32_t n) {
  PutWords(base, 24, 0);
  PutOffset(base, 8, kScripts);
  PutWords(base + kScripts, static_cast<uint32_t>(8 + 8 * uint64_t{n}), n);
  uint64_t next = kScripts + 8 + 8 * uint64_t{n};
  for (uint32_t i = 0; i < n; ++i) {
    const std::string_view script = pieces[i].script();
    const uint64_t size = 8 + script.size();
    std::memset(base + next + Rounded(size) - 8, 0, 8);
    PutWords(base + next, static_cast<uint32_t>(size), static_cast<uint32_t>(script.size()));
    if (!script.empty()) std::memcpy(base + next + 8, script.data(), script.size());
    PutOffset(base, kScripts + 8 + 8 * uint64_t{i}, next);
    next += Rounded(size);
  }
  const uint64_t families = next;
  PutOffset(base, 16, families);
  PutWords(base + families, static_cast<uint32_t>(8 + 8 * uint64_t{n}), n);
  next = families + 8 + 8 * uint64_t{n};
  for (uint32_t i = 0; i < n; ++i) {
    PutWords(base + next, 16, 0);
    const uint64_t pointer = 8;  // the units' array right after the struct
    std::memcpy(base + next + 8, &pointer, 8);
    PutOffset(base, families + 8 + 8 * uint64_t{i}, next);
    const uint64_t array = next + 16;
    const uint64_t size = 8 + 2 * uint64_t{pieces[i].units};
    std::memset(base + array + Rounded(size) - 8, 0, 8);
    PutWords(base + array, static_cast<uint32_t>(size), pieces[i].units);
    if (pieces[i].units) std::memcpy(base + array + 8, pieces[i].family, size_t{pieces[i].units} * 2);
    next = array + Rounded(size);
  }
}

FontFamilyMap::Piece MakePiece(std::string_view script, std::u16string_view family) {
  CHECK_LE(script.size(), size_t{0xFFFFFFF7}) << "string too long for a message";
  CHECK_LE(family.size(), size_t{0x7FFFFFFB}) << "16-bit string too long for a message";
  return {script.data(), family.data(), static_cast<uint32_t>(script.size()), static_cast<uint32_t>(family.size())};
}

// Pieces in script order, of equal scripts the first kept: how many are kept.
uint32_t SortKeepingFirst(FontFamilyMap::Piece* pieces, uint32_t count) {
  bool in_order = true;
  for (uint32_t i = 1; i < count && in_order; ++i) in_order = pieces[i - 1].script().compare(pieces[i].script()) < 0;
  if (in_order) return count;
  // A stable sort keeps equal scripts in their order: the first of each is the one kept.
  using Piece = FontFamilyMap::Piece;
  std::stable_sort(pieces, pieces + count, [](const Piece& a, const Piece& b) { return a.script() < b.script(); });
  return static_cast<uint32_t>(
      std::unique(pieces, pieces + count, [](const Piece& a, const Piece& b) { return a.script() == b.script(); }) -
      pieces);
}

}  // namespace

FontFamilyMap::Entry FontFamilyMap::Iterator::operator*() const {
  return {ScriptOf(block_, index_), FamilyOf(block_, FamiliesOf(block_), index_)};
}

FontFamilyMap::FontFamilyMap(std::initializer_list<std::pair<std::string_view, std::u16string_view>> entries) {
  std::vector<Piece> pieces;
  pieces.reserve(entries.size());
  for (const auto& [script, family] : entries) pieces.push_back(MakePiece(script, family));
  CHECK(BuildFromAnyOrder(pieces.data(), static_cast<uint32_t>(pieces.size())))
      << "font-family map too large for a message";
}

FontFamilyMap::FontFamilyMap(const FontFamilyMap& other) { CopyFrom(other); }

FontFamilyMap::FontFamilyMap(FontFamilyMap&& other) noexcept { TakeFrom(&other); }

FontFamilyMap& FontFamilyMap::operator=(const FontFamilyMap& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

FontFamilyMap& FontFamilyMap::operator=(FontFamilyMap&& other) noexcept {
  if (this != &other) {
    if (heap_) ::operator delete(heap_);
    heap_ = nullptr;
    capacity_ = kInlineBytes;
    TakeFrom(&other);
  }
  return *this;
}

FontFamilyMap::~FontFamilyMap() {
  if (heap_) ::operator delete(heap_);
}

void FontFamilyMap::CopyFrom(const FontFamilyMap& other) {
  Reserve(other.bytes_);
  if (other.bytes_) std::memcpy(data(), other.data(), other.bytes_);
  bytes_ = other.bytes_;
  count_ = other.count_;
}

void FontFamilyMap::TakeFrom(FontFamilyMap* other) {
  if (other->heap_) {
    heap_ = other->heap_;
    capacity_ = other->capacity_;
    other->heap_ = nullptr;
    other->capacity_ = kInlineBytes;
  } else if (other->bytes_) {
    std::memcpy(inline_, other->inline_, other->bytes_);
  }
  bytes_ = other->bytes_;
  count_ = other->count_;
  other->clear();
}

void FontFamilyMap::Reserve(uint64_t bytes) {
  bytes_ = 0;
  count_ = 0;
  if (bytes <= capacity_) return;
  const uint64_t capacity = std::max<uint64_t>(bytes, uint64_t{capacity_} * 2);
  if (heap_) ::operator delete(heap_);
  heap_ = nullptr;
  heap_ = static_cast<unsigned char*>(::operator new(capacity));
  capacity_ = static_cast<uint32_t>(capacity);
}

bool FontFamilyMap::Build(const Piece* pieces, uint32_t count) {
  if (count == 0) {
    clear();
    return true;
  }
  const uint64_t bytes = BlockBytes(pieces, count);
  if (bytes > kMostBytes) {
    clear();
    return false;
  }
  Reserve(bytes);
  WriteBlock(data(), pieces, count);
  bytes_ = static_cast<uint32_t>(bytes);
  count_ = count;
  return true;
}

bool FontFamilyMap::BuildFromAnyOrder(Piece* pieces, uint32_t count) {
  return Build(pieces, SortKeepingFirst(pieces, count));
}

void FontFamilyMap::SetEach(std::span<const std::pair<std::string_view, std::u16string_view>> entries) {
  if (entries.empty()) return;
  // Given last to first, so that of equal scripts the first kept is the one given last.
  std::vector<Piece> given;
  given.reserve(entries.size());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    given.push_back(MakePiece(it->first, it->second));
  }
  const uint32_t n = SortKeepingFirst(given.data(), static_cast<uint32_t>(given.size()));
  // Merged with the held entries, a given one in place of a held one of the same script.
  std::vector<Piece> merged;
  merged.reserve(count_ + n);
  const unsigned char* block = data();
  const uint64_t families = count_ ? FamiliesOf(block) : 0;
  uint32_t held = 0, next = 0;
  while (held < count_ || next < n) {
    const std::string_view held_script = held < count_ ? ScriptOf(block, held) : std::string_view();
    const int order = held == count_ ? 1 : next == n ? -1 : held_script.compare(given[next].script());
    if (order < 0) {
      merged.push_back(MakePiece(held_script, FamilyOf(block, families, held)));
      ++held;
      continue;
    }
    merged.push_back(given[next++]);
    if (order == 0) ++held;
  }
  FontFamilyMap built;
  CHECK(built.Build(merged.data(), static_cast<uint32_t>(merged.size()))) << "font-family map too large for a message";
  *this = std::move(built);
}

uint32_t FontFamilyMap::Locate(std::string_view script, bool* found) const {
  const unsigned char* block = data();
  uint32_t low = 0, high = count_;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const int order = ScriptOf(block, middle).compare(script);
    if (order == 0) {
      *found = true;
      return middle;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *found = false;
  return low;
}

void FontFamilyMap::Set(std::string_view script, std::u16string_view family) {
  const std::pair<std::string_view, std::u16string_view> entry{script, family};
  SetEach({&entry, 1});
}

bool FontFamilyMap::Add(std::string_view script, std::u16string_view family) {
  if (contains(script)) return false;
  Set(script, family);
  return true;
}

std::optional<std::u16string_view> FontFamilyMap::Find(std::string_view script) const {
  bool found = false;
  const uint32_t at = Locate(script, &found);
  if (!found) return std::nullopt;
  return FamilyOf(data(), FamiliesOf(data()), at);
}

std::u16string_view FontFamilyMap::at(std::string_view script) const {
  const std::optional<std::u16string_view> family = Find(script);
  CHECK(family.has_value()) << "no font family for script " << script;
  return *family;
}

bool FontFamilyMap::operator==(const FontFamilyMap& other) const {
  // One block for each set of entries: equal maps hold equal bytes (padding is always zero).
  return count_ == other.count_ && bytes_ == other.bytes_ &&
         (bytes_ == 0 || std::memcmp(data(), other.data(), bytes_) == 0);
}

void PrintTo(const FontFamilyMap& map, std::ostream* os) {
  *os << "{";
  const char* separator = "";
  for (const FontFamilyMap::Entry entry : map) {
    *os << separator << '"' << entry.script << "\": \"";
    for (const char16_t unit : entry.family) {
      if (unit >= 0x20 && unit < 0x7f) {
        *os << static_cast<char>(unit);
      } else {
        *os << "\\u" << std::hex << static_cast<uint32_t>(unit) << std::dec;
      }
    }
    *os << '"';
    separator = ", ";
  }
  *os << "}";
}

namespace {

// A map struct at `map`; a claiming reader holds it to the validator's exact {24, 0} header.
bool MapStruct(const wire::PayloadReader& r, uint64_t map) {
  return r.Struct(map, 24) && (!r.claims() || (r.Get<uint32_t>(map) == 24 && r.Get<uint32_t>(map + 4) == 0));
}

// Element `i` of a pointer array at `array`: a claiming reader refuses a null one, as the map's
// validator does.
bool ElementPresent(const wire::PayloadReader& r, uint64_t array, uint32_t i) {
  return !r.claims() || r.Get<uint64_t>(array + 8 + uint64_t{i} * 8) != 0;
}

// The entries of a map being read, as places in the message: a few held here, more on the heap.
class Pieces {
 public:
  explicit Pieces(uint32_t count) {
    if (count > std::size(kept_)) {
      more_.resize(count);
      pieces_ = more_.data();
    }
  }
  FontFamilyMap::Piece& operator[](uint32_t i) { return pieces_[i]; }
  FontFamilyMap::Piece* data() { return pieces_; }

 private:
  FontFamilyMap::Piece kept_[16];
  std::vector<FontFamilyMap::Piece> more_;
  FontFamilyMap::Piece* pieces_ = kept_;
};

// The bytes after a text ending at `end` (an offset into an 8-aligned block copied from `from`) to
// the next multiple of 8, zeroed. The word is loaded from the source, not from the block just
// stored, which a load would wait on.
void ZeroPaddingAfter(unsigned char* block, const unsigned char* from, uint64_t end) {
  const unsigned kept = end & 7;
  if (kept == 0) return;
  const uint64_t at = end & ~uint64_t{7};
  uint64_t bytes = Load<uint64_t>(from + at);
  bytes &= (uint64_t{1} << (8 * kept)) - 1;
  std::memcpy(block + at, &bytes, 8);
}

// A map laid out exactly as WriteBlock lays it out, found in one pass over its bytes.
constexpr uint32_t kMostFoundWhole = 16;
struct WrittenBlock {
  uint64_t map;  // where the block begins
  uint64_t end;  // where its last object ends
  uint32_t count;
  uint32_t partial;  // how many of `ends` there are
  // Relative to the block, the end of each text but the last family whose last word holds
  // padding.
  uint32_t ends[2 * kMostFoundWhole];
};

// Whether the map the pointer field at `field` names begins where the run goes on and is its
// block: the struct {24, 0; +8 the script array right after it, +16 the family array}, the script
// array {8 + 8n, n} and each script's byte array {8 + size, size} after it, the scripts strictly in
// order, the family array {8 + 8n, n} and each family's struct {16, 0; +8 its units right after
// it} with its units {8 + 2u, u}, each object where the one before it ends, rounded up to 8, and
// inside the message. These are the checks the run makes object by object, each header held to
// what the writer writes; a map of no script or of more than kMostFoundWhole is left to them.
bool FindWrittenBlock(const wire::InOrderRun& run, uint64_t field, WrittenBlock* b) {
  uint64_t map = 0;
  if (!run.Expect(field, &map)) return false;
  const uint8_t* data = run.data();
  const uint64_t size = run.size();
  const auto word = [&](uint64_t at) { return run.Get<uint64_t>(at); };
  if (size - map < 32 || word(map) != 24 || word(map + 8) != 16) return false;
  const uint32_t n = run.Get<uint32_t>(map + 28);
  if (n == 0 || n > kMostFoundWhole || run.Get<uint32_t>(map + 24) != 8 + 8 * n) return false;
  uint64_t next = map + 32 + 8 * uint64_t{n};
  uint32_t partial = 0;
  std::string_view before;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t pointer = map + 32 + 8 * uint64_t{i};
    if (next > size - 8 || word(pointer) != next - pointer) return false;
    const uint32_t bytes = run.Get<uint32_t>(next + 4);
    if (run.Get<uint32_t>(next) != 8 + uint64_t{bytes} || bytes > size - next - 8) return false;
    const std::string_view script(reinterpret_cast<const char*>(data + next + 8), bytes);
    if (i > 0 && before.compare(script) >= 0) return false;
    before = script;
    const uint64_t end = next + 8 + bytes;
    b->ends[partial] = static_cast<uint32_t>(end - map);
    partial += (end & 7) != 0;
    next = Rounded(end);
  }
  if (next > size - 8 || word(map + 16) != next - (map + 16) ||
      word(next) != ((uint64_t{n} << 32) | (8 + 8 * uint64_t{n}))) {
    return false;
  }
  const uint64_t families = next;
  next = families + 8 + 8 * uint64_t{n};
  uint64_t end = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t pointer = families + 8 + 8 * uint64_t{i};
    if (next > size - 24 || word(pointer) != next - pointer || word(next) != 16 || word(next + 8) != 8) return false;
    const uint64_t units = next + 16;
    const uint32_t count = run.Get<uint32_t>(units + 4);
    if (run.Get<uint32_t>(units) != 8 + 2 * uint64_t{count} || 2 * uint64_t{count} > size - units - 8) return false;
    end = units + 8 + 2 * uint64_t{count};
    if (i + 1 < n) {
      b->ends[partial] = static_cast<uint32_t>(end - map);
      partial += (end & 7) != 0;
    }
    next = Rounded(end);
  }
  b->map = map;
  b->end = end;
  b->count = n;
  b->partial = partial;
  return true;
}

}  // namespace

bool ReadFontFamilyMapWire(const wire::PayloadReader& r, uint64_t field, FontFamilyMap* out) {
  out->clear();
  uint64_t map = 0, keys = 0, values = 0;
  uint32_t count = 0, value_count = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) return true;
  if (!MapStruct(r, map)) return false;
  if (!r.Target(map + 8, &keys) || keys == 0 || !r.Array(keys, 8, &count)) return false;
  const uint8_t* bytes = r.message()->data();
  // Where each script's bytes are (a null script is empty).
  Pieces pieces(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t text = 0;
    uint32_t n = 0;
    if (!ElementPresent(r, keys, i) || !r.Target(keys + 8 + uint64_t{i} * 8, &text)) return false;
    if (text != 0 && !r.Array(text, 1, &n)) return false;
    pieces[i].script_bytes = n ? reinterpret_cast<const char*>(bytes + text + 8) : nullptr;
    pieces[i].script_size = n;
  }
  if (!r.Target(map + 16, &values) || values == 0 || !r.Array(values, 8, &value_count)) return false;
  if (value_count != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // The family's text struct {16, 0; +8 array of units}, read as PayloadReader::String16 reads it.
    uint64_t holder = 0, array = 0;
    uint32_t n = 0;
    if (!ElementPresent(r, values, i) || !r.Target(values + 8 + uint64_t{i} * 8, &holder)) return false;
    if (holder != 0) {
      if (!r.Struct(holder, 16) || !r.Target(holder + 8, &array)) return false;
      if (array == 0) {
        if (r.claims()) return false;
      } else if (!r.Array(array, 2, &n)) {
        return false;
      }
    }
    pieces[i].family = n ? bytes + array + 8 : nullptr;
    pieces[i].units = n;
  }
  // Entries sharing their bytes (which only a reader that does not claim follows) can make a map
  // too large for any message: refused.
  return out->BuildFromAnyOrder(pieces.data(), count);
}

bool ReadFontFamilyMapWireRun(wire::InOrderRun& run, uint64_t field, FontFamilyMap* out) {
  out->clear();
  if (run.IsNull(field)) return true;
  // The writer's own layout, checked in one pass: the map's bytes copied whole as its block, the
  // padding after each text zeroed.
  WrittenBlock found;
  if (FindWrittenBlock(run, field, &found)) {
    const uint64_t used = found.end - found.map;
    const uint64_t block_bytes = Rounded(used);
    out->Reserve(block_bytes);
    unsigned char* block = out->data();
    const unsigned char* base = run.data() + found.map;
    std::memset(block + block_bytes - 8, 0, 8);  // what the last object leaves of its last word
    std::memcpy(block, base, used);
    for (uint32_t k = 0; k < found.partial; ++k) ZeroPaddingAfter(block, base, found.ends[k]);
    out->bytes_ = static_cast<uint32_t>(block_bytes);
    out->count_ = found.count;
    run.Advance(found.end);
    return true;
  }
  // Any other layout the run accepts, object by object.
  uint64_t map = 0, keys = 0, values = 0;
  uint32_t count = 0, value_count = 0;
  if (!run.Struct(field, 24, &map) || run.Get<uint32_t>(map) != 24 || run.Get<uint32_t>(map + 4) != 0 ||
      !run.Array(map + 8, 8, &keys, &count)) {
    return false;
  }
  // Whether the map's bytes are the block its entries make: every header as the writer writes it,
  // the scripts in order.
  bool as_block = run.Get<uint32_t>(keys) == 8 + 8 * uint64_t{count};
  Pieces pieces(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* bytes = nullptr;
    uint32_t n = 0;
    bool readable = false;
    if (!run.Bytes(keys + 8 + uint64_t{i} * 8, &bytes, &n, &readable)) return false;
    pieces[i].script_bytes = bytes;
    pieces[i].script_size = n;
    const uint64_t text = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(bytes) - run.data()) - 8;
    as_block &= run.Get<uint32_t>(text) == 8 + uint64_t{n};
    if (i > 0 && as_block) as_block = pieces[i - 1].script().compare(pieces[i].script()) < 0;
  }
  if (!run.Array(map + 16, 8, &values, &value_count) || value_count != count) return false;
  as_block &= run.Get<uint32_t>(values) == 8 + 8 * uint64_t{count};
  uint64_t end = values + 8 + 8 * uint64_t{count};
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t holder = 0, units = 0;
    uint32_t n = 0;
    if (!run.Struct(values + 8 + uint64_t{i} * 8, 16, &holder) || !run.Array(holder + 8, 2, &units, &n)) return false;
    pieces[i].family = run.data() + units + 8;
    pieces[i].units = n;
    as_block &= (run.Get<uint64_t>(holder) == 16) & (run.Get<uint32_t>(units) == 8 + 2 * uint64_t{n});
    end = units + 8 + 2 * uint64_t{n};
  }
  if (!as_block) return out->BuildFromAnyOrder(pieces.data(), count);
  if (count == 0) return true;
  // The map's bytes are its block: copied whole, the padding after each text zeroed.
  const uint64_t used = end - map;
  const uint64_t block_bytes = Rounded(used);
  out->Reserve(block_bytes);
  unsigned char* block = out->data();
  std::memset(block + block_bytes - 8, 0, 8);  // what the last object leaves of its last word
  std::memcpy(block, run.data() + map, used);
  const unsigned char* base = run.data() + map;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* script = reinterpret_cast<const unsigned char*>(pieces[i].script_bytes);
    const auto* family = static_cast<const unsigned char*>(pieces[i].family);
    ZeroPaddingAfter(block, base, static_cast<uint64_t>(script - base) + pieces[i].script_size);
    // The last family's padding is the block's last word, zeroed above (and maybe past the
    // message's end).
    if (i + 1 < count) {
      ZeroPaddingAfter(block, base, static_cast<uint64_t>(family - base) + 2 * uint64_t{pieces[i].units});
    }
  }
  out->bytes_ = static_cast<uint32_t>(block_bytes);
  out->count_ = count;
  return true;
}

uint32_t SerializeFontFamilyMapWire(const FontFamilyMap& map, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  if (map.count_ == 0) {
    // The struct and two empty arrays.
    const uint32_t s = m->AllocateUnfilled(40);
    WriteBlock(m->data() + s, nullptr, 0);
    fragment->offset = s;
    return s;
  }
  const uint32_t s = m->AllocateUnfilled(map.bytes_);
  std::memcpy(m->data() + s, map.data(), map.bytes_);
  fragment->offset = s;
  return s;
}

}  // namespace render_common
