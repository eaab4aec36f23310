// A per-script font-family map of the page preferences: script codes (8-bit) to family names
// (UTF-16), each script once, in script order (bytes compared as unsigned, as std::string orders
// them). The map holds its entries as the bytes of its wire struct, laid out as the writer lays
// them out (the struct, the script array, each script's bytes, the family array, each family's
// struct and units; every offset relative, so the block reads the same wherever it lies), the
// first kInlineBytes of it inside the map itself, so a map of a script or two costs no
// allocation: writing a map is one copy of its block, and a map read from such a layout is
// checked and copied whole.
#ifndef BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_
#define BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <span>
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
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class FontFamilyMap;
    Iterator(const unsigned char* block, uint32_t index) : block_(block), index_(index) {}
    const unsigned char* block_ = nullptr;
    uint32_t index_ = 0;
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
  // Keeps the block's room for the next entries.
  void clear() {
    bytes_ = 0;
    count_ = 0;
  }
  Iterator begin() const { return Iterator(data(), 0); }
  Iterator end() const { return Iterator(data(), count_); }

  std::optional<std::u16string_view> Find(std::string_view script) const;
  bool contains(std::string_view script) const { return Find(script).has_value(); }
  // The script's family; a script the map lacks ends the process.
  std::u16string_view at(std::string_view script) const;
  // Gives the script this family, whether or not it had one.
  void Set(std::string_view script, std::u16string_view family);
  // Adds the entry unless the script has a family already; whether it was added.
  bool Add(std::string_view script, std::u16string_view family);
  // Set for each entry, in order (of equal scripts the last given wins), with one rewrite of the
  // block.
  void SetEach(std::span<const std::pair<std::string_view, std::u16string_view>> entries);

  bool operator==(const FontFamilyMap& other) const;

  // For the readers: an entry to be written into a block, the script's `script_size` bytes at
  // `script_bytes` and the family's `units` 16-bit units stored little-endian at `family` (any
  // alignment). Left unset until filled, so that a reader's room for them costs nothing.
  struct Piece {
    const char* script_bytes;
    const void* family;
    uint32_t script_size;
    uint32_t units;
    std::string_view script() const { return {script_bytes, script_size}; }
  };

 private:
  friend bool ReadFontFamilyMapWire(const ipc::bindings::PayloadReader& r, uint64_t field, FontFamilyMap* out);
  friend bool ReadFontFamilyMapWireRun(ipc::bindings::InOrderRun& run, uint64_t field, FontFamilyMap* out);
  friend uint32_t SerializeFontFamilyMapWire(const FontFamilyMap& map, ipc::bindings::PayloadFragment* fragment);

  static constexpr uint32_t kInlineBytes = 136;
  static constexpr uint64_t kMostBytes = 0xFFFFFFF0;

  unsigned char* data() { return heap_ ? heap_ : inline_; }
  const unsigned char* data() const { return heap_ ? heap_ : inline_; }
  // The entry of `script`, or where it would go (`*found` tells which).
  uint32_t Locate(std::string_view script, bool* found) const;
  // Room for `bytes`; what the block held is dropped.
  void Reserve(uint64_t bytes);
  void CopyFrom(const FontFamilyMap& other);
  void TakeFrom(FontFamilyMap* other);
  // The map of `pieces`: in script order, each script once, none pointing into this map. False
  // (the map left empty) for a block larger than a message can hold.
  bool Build(const Piece* pieces, uint32_t count);
  // The same from pieces in any order, the first of equal scripts kept (`pieces` is reordered).
  bool BuildFromAnyOrder(Piece* pieces, uint32_t count);

  uint32_t bytes_ = 0;  // the block's size; 0 for a map without entries
  uint32_t count_ = 0;
  uint32_t capacity_ = kInlineBytes;
  unsigned char* heap_ = nullptr;  // null: the block is inline_
  alignas(8) unsigned char inline_[kInlineBytes];
};

void PrintTo(const FontFamilyMap& map, std::ostream* os);

// The wire's map struct {24, 0; +8 array of pointers to the scripts' byte arrays, +16 array of
// pointers to the families' 16-bit text structs}, read and written as the bindings' native map
// readers do (the same checks in the same order; a null map empties `out`; of equal scripts the
// first is kept; entries sharing their bytes, which only a reader that does not claim follows,
// are refused where the map would be larger than a message can hold). The writer copies the map's
// block into one allocation of the message.
bool ReadFontFamilyMapWire(const ipc::bindings::PayloadReader& r, uint64_t field, FontFamilyMap* out);
// The same map in a record's run, laid out as the writer lays it out (the struct, the key array,
// each key's bytes, the value array, each value's struct and units): what ReadFontFamilyMapWire
// reads from it; false for any other layout, the map then left to ReadFontFamilyMapWire. Keys in
// order, each header as the writer writes it, the map's bytes are taken as its block.
bool ReadFontFamilyMapWireRun(ipc::bindings::InOrderRun& run, uint64_t field, FontFamilyMap* out);
uint32_t SerializeFontFamilyMapWire(const FontFamilyMap& map, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FONT_FAMILY_MAP_H_
