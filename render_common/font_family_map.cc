#include "render_common/font_family_map.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "base/logging.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

// An entry: its script's size and its family's size (32 bits each, two units apiece), the
// script's bytes two to a unit (an odd last byte padded with zero), then the family's units.
constexpr size_t kEntryHead = 4;

size_t ScriptUnits(size_t bytes) { return (bytes + 1) / 2; }

struct Sizes {
  uint32_t script;
  uint32_t family;
};

Sizes SizesAt(const char16_t* at) {
  Sizes sizes;
  std::memcpy(&sizes, at, sizeof(sizes));
  return sizes;
}

size_t EntryUnits(Sizes sizes) { return kEntryHead + ScriptUnits(sizes.script) + sizes.family; }

std::string_view ScriptAt(const char16_t* at, Sizes sizes) {
  return {reinterpret_cast<const char*>(at + kEntryHead), sizes.script};
}

std::u16string_view FamilyAt(const char16_t* at, Sizes sizes) {
  return {at + kEntryHead + ScriptUnits(sizes.script), sizes.family};
}

// `units` 16-bit units from `from` (any alignment; units in memory order) to `to`.
void CopyUnits(char16_t* to, const void* from, size_t units) {
  if (units) std::memcpy(to, from, units * sizeof(char16_t));
}

// Writes an entry's head and script at `at`; the family's units follow at the returned place.
char16_t* WriteHead(char16_t* at, std::string_view script, size_t family_units) {
  const Sizes sizes{static_cast<uint32_t>(script.size()), static_cast<uint32_t>(family_units)};
  std::memcpy(at, &sizes, sizeof(sizes));
  char16_t* script_at = at + kEntryHead;
  const size_t script_units = ScriptUnits(script.size());
  if (script_units) script_at[script_units - 1] = 0;
  if (!script.empty()) std::memcpy(script_at, script.data(), script.size());
  return script_at + script_units;
}

}  // namespace

FontFamilyMap::Entry FontFamilyMap::Iterator::operator*() const {
  const Sizes sizes = SizesAt(at_);
  return {ScriptAt(at_, sizes), FamilyAt(at_, sizes)};
}

FontFamilyMap::Iterator& FontFamilyMap::Iterator::operator++() {
  at_ += EntryUnits(SizesAt(at_));
  return *this;
}

FontFamilyMap::FontFamilyMap(std::initializer_list<std::pair<std::string_view, std::u16string_view>> entries) {
  for (const auto& [script, family] : entries) Add(script, family);
}

FontFamilyMap::FontFamilyMap(const FontFamilyMap& other) { CopyFrom(other); }

FontFamilyMap::FontFamilyMap(FontFamilyMap&& other) noexcept { TakeFrom(&other); }

FontFamilyMap& FontFamilyMap::operator=(const FontFamilyMap& other) {
  if (this != &other) {
    clear();
    CopyFrom(other);
  }
  return *this;
}

FontFamilyMap& FontFamilyMap::operator=(FontFamilyMap&& other) noexcept {
  if (this != &other) {
    delete[] heap_;
    heap_ = nullptr;
    capacity_ = kInlineUnits;
    TakeFrom(&other);
  }
  return *this;
}

FontFamilyMap::~FontFamilyMap() { delete[] heap_; }

void FontFamilyMap::CopyFrom(const FontFamilyMap& other) {
  Reserve(other.units_);
  if (other.units_) std::memcpy(data(), other.data(), other.units_ * sizeof(char16_t));
  units_ = other.units_;
  count_ = other.count_;
  last_ = other.last_;
}

void FontFamilyMap::TakeFrom(FontFamilyMap* other) {
  if (other->heap_) {
    heap_ = other->heap_;
    capacity_ = other->capacity_;
    other->heap_ = nullptr;
    other->capacity_ = kInlineUnits;
  } else if (other->units_) {
    std::memcpy(inline_, other->inline_, other->units_ * sizeof(char16_t));
  }
  units_ = other->units_;
  count_ = other->count_;
  last_ = other->last_;
  other->clear();
}

void FontFamilyMap::Reserve(size_t units) {
  if (units <= capacity_) return;
  const size_t capacity = std::max(units, capacity_ * 2);
  char16_t* block = new char16_t[capacity];
  if (units_) std::memcpy(block, data(), units_ * sizeof(char16_t));
  delete[] heap_;
  heap_ = block;
  capacity_ = capacity;
}

char16_t* FontFamilyMap::Open(size_t at, size_t units) {
  Reserve(units_ + units);
  char16_t* block = data();
  if (at < units_) std::memmove(block + at + units, block + at, (units_ - at) * sizeof(char16_t));
  units_ += units;
  return block + at;
}

size_t FontFamilyMap::Locate(std::string_view script, bool* found) const {
  *found = false;
  if (count_ == 0) return 0;
  const char16_t* block = data();
  // Entries mostly come in order: past the last one is the usual place.
  const int against_last = script.compare(ScriptAt(block + last_, SizesAt(block + last_)));
  if (against_last > 0) return units_;
  if (against_last == 0) {
    *found = true;
    return last_;
  }
  size_t at = 0;
  while (at < last_) {
    const Sizes sizes = SizesAt(block + at);
    const int order = script.compare(ScriptAt(block + at, sizes));
    if (order <= 0) {
      *found = order == 0;
      return at;
    }
    at += EntryUnits(sizes);
  }
  return last_;
}

template <typename CopyFamily>
bool FontFamilyMap::Insert(std::string_view script, size_t family_units, bool replace, CopyFamily copy_family) {
  CHECK_LE(script.size(), size_t{0xFFFFFFFF}) << "script code too long for a font-family map";
  CHECK_LE(family_units, size_t{0xFFFFFFFF}) << "family name too long for a font-family map";
  bool found = false;
  const size_t at = Locate(script, &found);
  const size_t units = kEntryHead + ScriptUnits(script.size()) + family_units;
  if (found) {
    if (!replace) return false;
    // The entry gets its new size: what follows moves by the difference.
    const size_t old_units = EntryUnits(SizesAt(data() + at));
    if (units > old_units) {
      Open(at + old_units, units - old_units);
    } else if (units < old_units) {
      char16_t* block = data();
      std::memmove(block + at + units, block + at + old_units, (units_ - at - old_units) * sizeof(char16_t));
      units_ -= old_units - units;
    }
    if (at < last_) last_ = last_ + units - old_units;
    copy_family(WriteHead(data() + at, script, family_units));
    return true;
  }
  char16_t* entry = Open(at, units);
  if (at == units_ - units) {
    last_ = at;
  } else if (count_ > 0) {
    last_ += units;
  }
  ++count_;
  copy_family(WriteHead(entry, script, family_units));
  return true;
}

void FontFamilyMap::Set(std::string_view script, std::u16string_view family) {
  Insert(script, family.size(), true, [&](char16_t* to) { CopyUnits(to, family.data(), family.size()); });
}

bool FontFamilyMap::Add(std::string_view script, std::u16string_view family) {
  return Insert(script, family.size(), false, [&](char16_t* to) { CopyUnits(to, family.data(), family.size()); });
}

bool FontFamilyMap::AddFromBytes(std::string_view script, const uint8_t* family_bytes, size_t family_units) {
  // A reader's entries mostly come in script order: one past the last goes straight at the end.
  if (script.size() <= 0xFFFFFFFF && family_units <= 0xFFFFFFFF &&
      (count_ == 0 || script.compare(ScriptAt(data() + last_, SizesAt(data() + last_))) > 0)) {
    const size_t at = units_;
    char16_t* entry = Open(at, kEntryHead + ScriptUnits(script.size()) + family_units);
    CopyUnits(WriteHead(entry, script, family_units), family_bytes, family_units);
    last_ = at;
    ++count_;
    return true;
  }
  return Insert(script, family_units, false, [&](char16_t* to) { CopyUnits(to, family_bytes, family_units); });
}

std::optional<std::u16string_view> FontFamilyMap::Find(std::string_view script) const {
  bool found = false;
  const size_t at = Locate(script, &found);
  if (!found) return std::nullopt;
  return FamilyAt(data() + at, SizesAt(data() + at));
}

std::u16string_view FontFamilyMap::at(std::string_view script) const {
  const std::optional<std::u16string_view> family = Find(script);
  CHECK(family.has_value()) << "no font family for script " << script;
  return *family;
}

bool FontFamilyMap::operator==(const FontFamilyMap& other) const {
  // One block for each set of entries: equal maps hold equal units (padding is always zero).
  return count_ == other.count_ && units_ == other.units_ &&
         (units_ == 0 || std::memcmp(data(), other.data(), units_ * sizeof(char16_t)) == 0);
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

uint64_t Rounded(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// Where the bytes of each of a map's `count` scripts are in the message: a few held here, more on
// the heap.
class KeyPlaces {
 public:
  struct Place {
    uint64_t at;
    uint32_t size;
  };
  explicit KeyPlaces(uint32_t count) {
    if (count > std::size(kept_)) {
      more_.resize(count);
      places_ = more_.data();
    }
  }
  Place& operator[](uint32_t i) { return places_[i]; }

 private:
  Place kept_[16];
  std::vector<Place> more_;
  Place* places_ = kept_;
};

void PutWords(uint8_t* at, uint32_t first, uint32_t second) {
  const uint32_t words[2] = {first, second};
  std::memcpy(at, words, 8);
}

void PutOffset(uint8_t* base, uint64_t field, uint64_t target) {
  const uint64_t relative = target - field;
  std::memcpy(base + field, &relative, 8);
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
  // Where each script's bytes are (a null script is empty).
  KeyPlaces key_bytes(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t text = 0;
    uint32_t n = 0;
    if (!ElementPresent(r, keys, i) || !r.Target(keys + 8 + uint64_t{i} * 8, &text)) return false;
    if (text != 0 && !r.Array(text, 1, &n)) return false;
    key_bytes[i] = {text + 8, n};
  }
  if (!r.Target(map + 16, &values) || values == 0 || !r.Array(values, 8, &value_count)) return false;
  if (value_count != count) return false;
  const uint8_t* bytes = r.message()->data();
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
    const std::string_view script(reinterpret_cast<const char*>(bytes + key_bytes[i].at), key_bytes[i].size);
    out->AddFromBytes(script, n ? bytes + array + 8 : nullptr, n);
  }
  return true;
}

bool ReadFontFamilyMapWireRun(wire::InOrderRun& run, uint64_t field, FontFamilyMap* out) {
  out->clear();
  if (run.IsNull(field)) return true;
  uint64_t map = 0, keys = 0, values = 0;
  uint32_t count = 0, value_count = 0;
  if (!run.Struct(field, 24, &map) || run.Get<uint32_t>(map) != 24 || run.Get<uint32_t>(map + 4) != 0 ||
      !run.Array(map + 8, 8, &keys, &count)) {
    return false;
  }
  KeyPlaces key_bytes(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* bytes = nullptr;
    bool readable = false;
    if (!run.Bytes(keys + 8 + uint64_t{i} * 8, &bytes, &key_bytes[i].size, &readable)) return false;
    key_bytes[i].at = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(bytes) - run.data());
  }
  if (!run.Array(map + 16, 8, &values, &value_count) || value_count != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t holder = 0, units = 0;
    uint32_t n = 0;
    if (!run.Struct(values + 8 + uint64_t{i} * 8, 16, &holder) || !run.Array(holder + 8, 2, &units, &n)) return false;
    const std::string_view script(reinterpret_cast<const char*>(run.data() + key_bytes[i].at), key_bytes[i].size);
    out->AddFromBytes(script, n ? run.data() + units + 8 : nullptr, n);
  }
  return true;
}

void SerializeFontFamilyMapWire(const FontFamilyMap& map, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const size_t count = map.size();
  CHECK_LE(count, size_t{0x1FFFFFFE}) << "string array too long for a message";
  // The struct, the script array, each script's bytes, the family array, each family's struct and
  // units, in that order and in one allocation: the bytes the writers of each piece would write.
  uint64_t total = 24 + 8 + 8 * uint64_t{count} + 8 + 8 * uint64_t{count};
  for (const FontFamilyMap::Entry entry : map) {
    CHECK_LE(entry.script.size(), size_t{0xFFFFFFF7}) << "string too long for a message";
    CHECK_LE(entry.family.size(), size_t{0x7FFFFFFB}) << "16-bit string too long for a message";
    total += Rounded(8 + entry.script.size()) + 16 + Rounded(8 + 2 * uint64_t{entry.family.size()});
  }
  CHECK_LE(total, uint64_t{0xFFFFFFF0}) << "font-family map too large for a message";
  const uint32_t s = m->AllocateUnfilled(static_cast<uint32_t>(total));
  uint8_t* base = m->data();
  const uint32_t n = static_cast<uint32_t>(count);
  const uint64_t keys = s + 24;
  PutWords(base + s, 24, 0);
  PutOffset(base, s + 8, keys);
  PutWords(base + keys, static_cast<uint32_t>(8 + 8 * uint64_t{n}), n);
  uint64_t next = keys + 8 + 8 * uint64_t{n};
  uint32_t i = 0;
  for (const FontFamilyMap::Entry entry : map) {
    const uint64_t size = 8 + entry.script.size();
    std::memset(base + next + Rounded(size) - 8, 0, 8);
    PutWords(base + next, static_cast<uint32_t>(size), static_cast<uint32_t>(entry.script.size()));
    if (!entry.script.empty()) std::memcpy(base + next + 8, entry.script.data(), entry.script.size());
    PutOffset(base, keys + 8 + 8 * uint64_t{i++}, next);
    next += Rounded(size);
  }
  const uint64_t values = next;
  PutOffset(base, s + 16, values);
  PutWords(base + values, static_cast<uint32_t>(8 + 8 * uint64_t{n}), n);
  next = values + 8 + 8 * uint64_t{n};
  i = 0;
  for (const FontFamilyMap::Entry entry : map) {
    PutWords(base + next, 16, 0);
    const uint64_t pointer = 8;  // the units' array right after the struct
    std::memcpy(base + next + 8, &pointer, 8);
    PutOffset(base, values + 8 + 8 * uint64_t{i++}, next);
    const uint64_t array = next + 16;
    const uint64_t size = 8 + 2 * uint64_t{entry.family.size()};
    std::memset(base + array + Rounded(size) - 8, 0, 8);
    PutWords(base + array, static_cast<uint32_t>(size), static_cast<uint32_t>(entry.family.size()));
    if (!entry.family.empty()) std::memcpy(base + array + 8, entry.family.data(), entry.family.size() * 2);
    next = array + Rounded(size);
  }
  fragment->offset = s;
}

}  // namespace render_common
