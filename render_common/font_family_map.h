// A per-script font-family map of the page preferences: script codes (8-bit) to family names
// (UTF-16), each script once, in script order (bytes compared as unsigned, as std::string orders
// them). The entries live in one block of 16-bit units, the first kInlineUnits of it inside the map
// itself, so a map of a script or two costs no allocation; the wire's map struct is read straight
// into the block and written straight from it.
#ifndef BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_
#define BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/bindings/runtime/in_order_run.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common {

class FontFamilyMap {
 public:
  struct Entry {
    std::string_view script;
    std::u16string_view family;
    bool operator==(const Entry&) const = default;
  };

  class Iterator {
   public:
    using value_type = Entry;
    using reference = Entry;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    Iterator() = default;
    Entry operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class FontFamilyMap;
    explicit Iterator(const char16_t* at) : at_(at) {}
    const char16_t* at_ = nullptr;
  };
  using const_iterator = Iterator;
  using iterator = Iterator;

  FontFamilyMap() = default;
  // Of equal scripts the first is kept.
  FontFamilyMap(std::initializer_list<std::pair<std::string_view, std::u16string_view>> entries);
  FontFamilyMap(const FontFamilyMap& other);
  FontFamilyMap(FontFamilyMap&& other) noexcept;
  FontFamilyMap& operator=(const FontFamilyMap& other);
  FontFamilyMap& operator=(FontFamilyMap&& other) noexcept;
  ~FontFamilyMap();

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Keeps the block for the next entries.
  void clear() {
    units_ = 0;
    count_ = 0;
    last_ = 0;
  }
  Iterator begin() const { return Iterator(data()); }
  Iterator end() const { return Iterator(data() + units_); }

  std::optional<std::u16string_view> Find(std::string_view script) const;
  bool contains(std::string_view script) const { return Find(script).has_value(); }
  // The script's family; a script the map lacks ends the process.
  std::u16string_view at(std::string_view script) const;
  // Gives the script this family, whether or not it had one.
  void Set(std::string_view script, std::u16string_view family);
  // Adds the entry unless the script has a family already; whether it was added.
  bool Add(std::string_view script, std::u16string_view family);

  bool operator==(const FontFamilyMap& other) const;

  // For readers: adds the entry as Add does, the family given as `family_units` 16-bit units
  // stored little-endian at `family_bytes`.
  bool AddFromBytes(std::string_view script, const uint8_t* family_bytes, size_t family_units);

 private:
  static constexpr size_t kInlineUnits = 24;

  char16_t* data() { return heap_ ? heap_ : inline_; }
  const char16_t* data() const { return heap_ ? heap_ : inline_; }
  // Where `script` is, or where it would go (`*found` tells which).
  size_t Locate(std::string_view script, bool* found) const;
  // Makes room for `units` units at `at`, moving what follows.
  char16_t* Open(size_t at, size_t units);
  void Reserve(size_t units);
  void CopyFrom(const FontFamilyMap& other);
  void TakeFrom(FontFamilyMap* other);
  template <typename CopyFamily>
  bool Insert(std::string_view script, size_t family_units, bool replace, CopyFamily copy_family);

  size_t units_ = 0;                // units in use
  size_t capacity_ = kInlineUnits;  // units the block holds
  size_t count_ = 0;
  size_t last_ = 0;  // where the last entry starts
  char16_t* heap_ = nullptr;  // null: the block is inline_
  char16_t inline_[kInlineUnits];
};

void PrintTo(const FontFamilyMap& map, std::ostream* os);

// The wire's map struct {24, 0; +8 array of pointers to the scripts' byte arrays, +16 array of
// pointers to the families' 16-bit text structs}, read and written as the bindings' native map
// readers do (the same checks in the same order; a null map empties `out`; of equal scripts the
// first is kept). The writer writes the whole map in one allocation of the message.
bool ReadFontFamilyMapWire(const ipc::bindings::PayloadReader& r, uint64_t field, FontFamilyMap* out);
// The same map in a record's run, laid out as the writer lays it out (the struct, the key array,
// each key's bytes, the value array, each value's struct and units): what ReadFontFamilyMapWire
// reads from it; false for any other layout, the map then left to ReadFontFamilyMapWire.
bool ReadFontFamilyMapWireRun(ipc::bindings::InOrderRun& run, uint64_t field, FontFamilyMap* out);
void SerializeFontFamilyMapWire(const FontFamilyMap& map, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_
