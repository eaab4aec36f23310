// A list of permissions-policy declarations held in one block: the declarations' objects as they
// are written behind their array of pointers (each declaration's struct, its source array, each
// source's struct and texts, the self origin's struct and text), with an entry for each
// declaration (its feature, flags, where its struct lies) and each self origin parsed once for the
// declarations that share it, with its serialisation beside it. A source is read where it lies in
// the block each time it is asked for; nothing else holds it. A read into a list that already
// holds declarations reuses its storage (the block, the entries, parsed origins), so a record read
// again and again into the same list allocates nothing once it has grown.
//
// A write is the array of pointers and one copy of the block. A list built by code writes each
// declaration's objects into it as it is added; a read of declarations laid out as the list
// writes them copies their bytes once, padding zeroed, but for declarations whose bytes repeat
// those of the one before them but for their feature and flags (one allowlist for many
// features): those share its bytes, and the write copies them again for each; a read of any other
// layout reads them one by one (their sources into a vector of their own, their texts into the
// block's storage) and then lays out the block. Both write the same bytes for the same
// declarations.
//
// The commit parameters carry their declarations this way; a list converts to and from
// PolicyDeclaration, the form the rest of the policy code takes. A source's third text, which
// never travels, is not held.
#ifndef BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_
#define BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/small_copy.h"
#include "base/memory/uninitialized_allocator.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/in_order_run.h"
#include "net/base/origin.h"
#include "render_common/policy_declaration.h"
#include "render_common/policy_features.h"

namespace render_common {

class PolicyDeclarationReader;
class PolicySourceRangeReader;
class PolicySourceTextReader;
class PolicySelfOriginReader;

// A text of the list's block as its writer takes it: `size` bytes at `data`, with at least 16
// bytes of the block readable from `data` (the writer reads short texts as whole words).
struct PolicyBlockText {
  const char* data;
  uint32_t size;
};
// The 1 to 16 bytes at `text` (16 of them readable) as the words of a byte array's bytes at `p`,
// the padding zeroed in the word (little-endian).
[[gnu::always_inline]] inline void WriteShortTextWords(uint8_t* p, const char* text, uint32_t n) {
  uint64_t words[2];
  std::memcpy(words, text, 16);
  // The first `k` (1 to 8) bytes of a word, the others zero.
  auto first_bytes = [](uint64_t word, uint32_t k) { return k >= 8 ? word : word & ((uint64_t{1} << (8 * k)) - 1); };
  const uint64_t first = first_bytes(words[0], n);
  std::memcpy(p, &first, 8);
  if (n > 8) {
    const uint64_t second = first_bytes(words[1], n - 8);
    std::memcpy(p + 8, &second, 8);
  }
}

// Written as a byte array (found by argument lookup from the generated writer): the bytes
// ipc::bindings::SerializeStringAsByteArray writes for the same text, a text of up to 16 bytes
// as whole words.
[[noreturn]] void PolicyBlockTextTooLong();
[[gnu::always_inline]] inline void SerializeStringAsByteArray(const PolicyBlockText& text,
                                                              ipc::bindings::PayloadFragment* fragment) {
  const uint32_t n = text.size;
  if (n > 0xFFFFFFF7u) [[unlikely]]
    PolicyBlockTextTooLong();
  ipc::bindings::Message* m = fragment->message;
  const uint32_t bytes = 8 + n;
  const uint32_t at = m->AllocateUnfilled(bytes);
  uint8_t* p = m->data() + at;
  const uint32_t header[2] = {bytes, n};
  std::memcpy(p, header, 8);
  fragment->offset = at;
  if (std::endian::native == std::endian::little && n <= 16) {
    if (n) WriteShortTextWords(p + 8, text.data, n);
    return;
  }
  const uint64_t zero = 0;
  std::memcpy(p + ((uint64_t{bytes} + 7) & ~uint64_t{7}) - 8, &zero, 8);
  if (n) std::memcpy(p + 8, text.data, n);
}

// A self origin's serialisation as the list holds it: in place up to kInline bytes (as most are),
// on the heap past them. 16 bytes may be read from its start.
class PolicyOriginText {
 public:
  static constexpr size_t kInline = 40;
  PolicyOriginText() = default;
  explicit PolicyOriginText(std::string_view text) { assign(text); }
  const char* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }
  void assign(std::string_view text) {
    if (text.size() <= kInline) {
      if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
      heap_.clear();
    } else {
      // A string's buffer holds capacity() + 1 bytes: more than 16 here.
      heap_.assign(text);
    }
    size_ = text.size();
  }

 private:
  // 16 bytes readable past the start of any text held in place.
  char inline_[kInline + 16] = {};
  size_t size_ = 0;
  std::string heap_;
};
// Written (found by argument lookup from the generated writer) as ipc::bindings::SerializeTextStruct
// writes it: the struct and its byte array in one block when the text is short.
[[gnu::always_inline]] inline void SerializeTextStruct(const PolicyOriginText& text,
                                                       ipc::bindings::PayloadFragment* fragment) {
  const size_t n = text.size();
  if (std::endian::native == std::endian::little && n <= 16) {
    ipc::bindings::Message* m = fragment->message;
    // {16, 0; +8 the text 8 bytes on}, then {8 + n, n} and the bytes.
    const uint32_t at = m->AllocateUnfilled(n > 8 ? 40 : n > 0 ? 32 : 24);
    uint8_t* p = m->data() + at;
    const uint64_t words[2] = {16, 8};
    std::memcpy(p, words, 16);
    const uint32_t header[2] = {static_cast<uint32_t>(8 + n), static_cast<uint32_t>(n)};
    std::memcpy(p + 16, header, 8);
    if (n) WriteShortTextWords(p + 24, text.data(), static_cast<uint32_t>(n));
    fragment->offset = at;
    return;
  }
  ipc::bindings::SerializeTextStruct(std::string(text.view()), fragment);
}
// A declaration's self origin for its generated writer: none, or its serialisation.
struct PolicySelfOriginText {
  const PolicyOriginText* text;
  explicit operator bool() const { return text != nullptr; }
  const PolicyOriginText& operator*() const { return *text; }
};

class PolicyDeclarationList {
 public:
  // One source as the list holds it: its two texts as ranges of the list's block of text.
  // Trivial, so that room for a read's sources is made without a constructor for each; `Source{}`
  // is all zeros.
  struct Source {
    uint32_t first_at;
    uint32_t first_size;
    uint32_t second_at;
    uint32_t second_size;
    int32_t number;
    bool flag_1;
    bool flag_2;
  };
  // A source with its texts; valid until the list changes.
  struct SourceView {
    std::string_view first;
    std::string_view second;
    int32_t number;
    bool flag_1;
    bool flag_2;

    // A PolicySourceExpression of its own (no third text); also the implicit conversion.
    PolicySourceExpression ToSource() const;
    operator PolicySourceExpression() const { return ToSource(); }
    bool operator==(const SourceView&) const = default;
  };
  // One declaration's sources; valid until the list changes. A list that holds its block reads
  // them where they lie in it, decoding each source as it is asked for; one that holds only its
  // texts (a read's block would have passed 2^32 - 1 bytes) from its vector of sources.
  class Sources {
   public:
    class Iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = SourceView;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const Sources* sources, size_t i) : sources_(sources), i_(i) {}
      SourceView operator*() const { return (*sources_)[i_]; }
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++i_;
        return before;
      }
      bool operator==(const Iterator& other) const { return i_ == other.i_; }

     private:
      const Sources* sources_ = nullptr;
      size_t i_ = 0;
    };

    // The sources of the array whose header is at `array` of a block.
    static Sources InBlock(const uint8_t* array, size_t size) { return Sources(array, nullptr, size, nullptr); }
    // `size` held sources at `held`, their texts ranges of `text`.
    static Sources Held(const Source* held, size_t size, const char* text) {
      return Sources(nullptr, held, size, text);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    SourceView operator[](size_t i) const {
      if (array_) return InBlockAt(i);
      const Source& s = held_[i];
      return {{text_ + s.first_at, s.first_size}, {text_ + s.second_at, s.second_size}, s.number, s.flag_1,
              s.flag_2};
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size_}; }
    // Source by source, texts compared.
    bool operator==(const Sources& other) const;

   private:
    Sources(const uint8_t* array, const Source* held, size_t size, const char* text)
        : array_(array), held_(held), size_(size), text_(text) {}
    // Source `i` read where it lies in the block, as its writer lays it out: its pointer at
    // 8 + 8i of the array; {32, 0; +8 the first text's byte array 24 bytes on, +16 the second's,
    // +24 the number, +28 the flags}; each byte array {8 + k, k} and its bytes.
    SourceView InBlockAt(size_t i) const {
      auto load = [](const uint8_t* p, auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      const uint8_t* const field = array_ + 8 + i * 8;
      const uint8_t* const s = field + load(field, uint64_t{});
      const uint8_t* const second = s + 16 + load(s + 16, uint64_t{});
      const uint32_t flags = load(s + 28, uint32_t{});
      return {{reinterpret_cast<const char*>(s + 40), load(s + 36, uint32_t{})},
              {reinterpret_cast<const char*>(second + 8), load(second + 4, uint32_t{})},
              load(s + 24, int32_t{}),
              (flags & 1) != 0,
              (flags & 2) != 0};
    }

    const uint8_t* array_;  // the block's source array, or null
    const Source* held_;
    size_t size_;
    const char* text_;
  };

  // One declaration as the list holds it; valid until the list changes.
  struct Declaration {
    int32_t feature;
    bool flag_a;
    bool flag_b;
    Sources sources;
    const std::optional<net::Origin>& self_origin;

    // A PolicyDeclaration of its own (no endpoint, no extra value); also the implicit conversion,
    // so code written for PolicyDeclaration reads the list unchanged.
    PolicyDeclaration ToDeclaration() const;
    operator PolicyDeclaration() const { return ToDeclaration(); }
  };

  // A declaration as its generated writer takes it: the texts as ranges of the block, the self
  // origin as its serialisation.
  struct WireSource {
    PolicyBlockText first;
    PolicyBlockText second;
    int32_t number;
    bool flag_1;
    bool flag_2;
  };
  struct WireSources {
    Sources sources;
    size_t size() const { return sources.size(); }
    WireSource operator[](size_t i) const {
      const SourceView s = sources[i];
      return {{s.first.data(), static_cast<uint32_t>(s.first.size())},
              {s.second.data(), static_cast<uint32_t>(s.second.size())},
              s.number,
              s.flag_1,
              s.flag_2};
    }
  };
  struct WireDeclaration {
    int32_t feature;
    bool flag_a;
    bool flag_b;
    WireSources sources;
    PolicySelfOriginText self_origin;
  };
  struct WireDeclarations {
    const PolicyDeclarationList* list;
    size_t size() const { return list->size(); }
    WireDeclaration operator[](size_t i) const { return list->wire_declaration(i); }
  };

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Declaration;
    using difference_type = std::ptrdiff_t;
    Iterator(const PolicyDeclarationList* list, size_t i) : list_(list), i_(i) {}
    Declaration operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const PolicyDeclarationList* list_;
    size_t i_;
  };

  PolicyDeclarationList() = default;
  PolicyDeclarationList(std::initializer_list<PolicyDeclaration> declarations);
  explicit PolicyDeclarationList(const std::vector<PolicyDeclaration>& declarations);

  size_t size() const { return storage_.entry_count(); }
  bool empty() const { return storage_.entry_count() == 0; }
  Declaration operator[](size_t i) const {
    const Entry& e = storage_.entries()[i];
    const Head head = head_of(e);
    return {head.feature, head.flag_a, head.flag_b, sources_of(e),
            e.origin == kNoOrigin ? kAbsentOrigin : origins_[e.origin].origin};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends a copy of `declaration` (its endpoint and extra value and its sources' third texts,
  // which never travel, are left out); a self origin equal to the last one the list holds is
  // shared with it.
  void push_back(const PolicyDeclaration& declaration);
  // Empties the list; its storage is kept for the next declarations.
  void clear();
  std::vector<PolicyDeclaration> ToDeclarations() const;

  // How many sources the declarations hold together.
  size_t source_count() const;
  // How many self origins the list holds (declarations sharing one count it once).
  size_t self_origin_count() const { return origins_.size(); }

  // Feature, flags and sources, declaration by declaration; self origins take no part (as
  // PolicyDeclaration's equality).
  bool operator==(const PolicyDeclarationList& other) const;

  // Whether the list holds its declarations' objects as one block, and so writes them with one
  // copy (WriteBlock); a list holds only its texts after a read whose block would pass 2^32 - 1
  // bytes, and then writes object by object.
  bool holds_block() const { return holds_block_; }
  // The array of pointers and the declarations' objects at a new end of the message, each
  // declaration's bytes after the one before it: its offset, as a generated writer's.
  uint32_t WriteBlock(ipc::bindings::Message* m) const;
  // The bytes WriteBlock writes.
  uint64_t block_write_size() const { return 8 + uint64_t{storage_.entry_count()} * 8 + text_used_; }

  WireDeclarations wire_declarations() const { return {this}; }
  WireDeclaration wire_declaration(size_t i) const {
    const Entry& e = storage_.entries()[i];
    const Head head = head_of(e);
    return {head.feature, head.flag_a, head.flag_b, {sources_of(e)},
            {e.origin == kNoOrigin ? nullptr : &origins_[e.origin].text}};
  }

 private:
  friend class PolicyDeclarationReader;
  friend class PolicySourceRangeReader;
  friend class PolicySourceTextReader;
  friend class PolicySelfOriginReader;
  friend class PolicyDeclarationListReading;

  static constexpr uint32_t kNoOrigin = ~uint32_t{0};
  // Bytes the block of text holds past the end of its last text, so that 16 bytes can be read
  // from the start of any text.
  static constexpr size_t kTextSlack = 16;
  // The room a read makes for its block with its entries, a declaration (ReadBlockInRun).
  static constexpr uint64_t kBlockGuess = 512;
  // Trivial, so that room for a read's declarations is made without a constructor for each; a
  // declaration made or read as a default one starts as kDefaultEntry. While the list holds its
  // block, a declaration's objects are the `bytes` at `block_at` of it, but for its feature and
  // flags, which are the entry's: declarations read as repeating the one before them share its
  // bytes (their own, the same but for the feature and flags, are not copied).
  struct Entry {
    int32_t feature;
    bool flag_a;
    bool flag_b;
    uint32_t first_source;  // in sources_, while the list holds only its texts
    uint32_t source_count;
    uint32_t origin;
    uint32_t block_at;  // its struct in the block
    uint32_t bytes;     // its objects' bytes there, up to a multiple of 8
  };
  static constexpr Entry kDefaultEntry{0, false, false, 0, 0, kNoOrigin, 0, 0};
  struct SharedOrigin {
    // Provided, so that one made in place is not zeroed whole before its members' initialisers.
    SharedOrigin() {}
    std::optional<net::Origin> origin;  // always set
    PolicyOriginText text;              // its serialisation
  };
  // The self origins: the first in place (most lists have one), the others in a vector.
  class Origins {
   public:
    size_t size() const { return first_ ? 1 + more_.size() : 0; }
    bool empty() const { return !first_; }
    SharedOrigin& operator[](size_t i) { return i == 0 ? *first_ : more_[i - 1]; }
    const SharedOrigin& operator[](size_t i) const { return i == 0 ? *first_ : more_[i - 1]; }
    SharedOrigin& back() { return (*this)[size() - 1]; }
    SharedOrigin& emplace_back() { return first_ ? more_.emplace_back() : first_.emplace(); }
    // The first `n` kept (no more than there are).
    void resize(size_t n) {
      if (n == 0) first_.reset();
      more_.resize(n > 0 ? n - 1 : 0);
    }
    void clear() { resize(0); }

   private:
    std::optional<SharedOrigin> first_;
    std::vector<SharedOrigin> more_;
  };

  static inline const std::optional<net::Origin> kAbsentOrigin{};
  const char* text() const { return reinterpret_cast<const char*>(texts_.data()); }
  Sources sources_of(const Entry& e) const {
    // In the block a declaration's source array lies right behind its 32-byte struct.
    if (holds_block_) return Sources::InBlock(block() + e.block_at + 32, e.source_count);
    return Sources::Held(sources_.data() + e.first_source, e.source_count, text());
  }
  const uint8_t* block() const { return storage_.text(); }
  // A declaration's feature and flags.
  struct Head {
    int32_t feature;
    bool flag_a;
    bool flag_b;
  };
  static Head head_of(const Entry& e) { return {e.feature, e.flag_a, e.flag_b}; }

  // Room for the sources of a read up to `end` (false past 2^32 - 1 of them).
  bool GrowSources(uint64_t end);
  // `n` bytes at `bytes` appended to the texts of a list that holds only its texts: `*at` is
  // where they begin. With `readable` (16 bytes readable at `bytes`) a text of up to 16 bytes is
  // copied as two words (what lies past it lands in the slack, which the next text overwrites).
  // False when the texts would pass 2^32 - 1 bytes.
  [[gnu::always_inline]] bool AppendText(const char* bytes, uint32_t n, uint32_t* at, bool readable = false) {
    const uint64_t begin = texts_used_;
    if (begin + n + kTextSlack > texts_.size() && !GrowTexts(begin + n)) return false;
    char* to = reinterpret_cast<char*>(texts_.data()) + begin;
    if (readable && n <= 16) std::memcpy(to, bytes, 16);
    else if (n) base::CopySmallBytes(to, bytes, n);
    *at = static_cast<uint32_t>(begin);
    texts_used_ = static_cast<uint32_t>(begin + n);
    return true;
  }
  bool GrowTexts(uint64_t end);
  // Room in the block up to `end` (false past 2^32 - 1 bytes); it grows by doubling.
  bool GrowBlock(uint64_t end);
  // A source as it is written into the block: its texts (`readable`: 16 bytes may be read from
  // each), number and flags.
  struct SourceTexts {
    const char* first;
    uint32_t first_size;
    const char* second;
    uint32_t second_size;
    int32_t number;
    bool flag_1;
    bool flag_2;
    bool readable;
  };
  // Declaration `e`'s objects written at the end of the block, the source at(j) for each of its
  // `e->source_count` sources (which become ranges of the block), the self origin's text
  // `origin`; false when the block would pass 2^32 - 1 bytes.
  template <typename SourceAt>
  bool AppendObjects(Entry* e, SourceAt at, const PolicyOriginText* origin);
  // The block laid out from the texts a read one by one left in the block of characters; false
  // (the list as it was) when it would pass 2^32 - 1 bytes.
  bool BuildBlock();
  // The index of a shared origin for `origin`: the last one when they are equal, else a new one.
  uint32_t ShareOrigin(const net::Origin& origin);

  // The entries and the block in one allocation: room for `entry_room` entries, then
  // `text_room` bytes of the block (8-aligned), neither zeroed when made: a read writes every
  // entry it makes room for (a default declaration is kDefaultEntry), and only the bytes of texts
  // are read, but for the writer's whole words, which mask what lies past a text. Growing either
  // keeps what both hold.
  class Storage {
   public:
    Storage() = default;
    Storage(const Storage& other);
    Storage& operator=(const Storage& other);
    Storage(Storage&& other) noexcept
        : bytes_(std::move(other.bytes_)),
          entry_room_(std::exchange(other.entry_room_, 0)),
          entry_count_(std::exchange(other.entry_count_, 0)),
          text_room_(std::exchange(other.text_room_, 0)) {}
    Storage& operator=(Storage&& other) noexcept {
      bytes_ = std::move(other.bytes_);
      entry_room_ = std::exchange(other.entry_room_, 0);
      entry_count_ = std::exchange(other.entry_count_, 0);
      text_room_ = std::exchange(other.text_room_, 0);
      return *this;
    }

    size_t entry_count() const { return entry_count_; }
    size_t entry_room() const { return entry_room_; }
    Entry* entries() { return reinterpret_cast<Entry*>(bytes_.get()); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(bytes_.get()); }
    // `n` entries, those past the ones held left unset.
    void ResizeEntries(size_t n) {
      if (n > entry_room_) Reserve(n, text_room_);
      entry_count_ = static_cast<uint32_t>(n);
    }
    void PushEntry(const Entry& e) {
      if (entry_count_ == entry_room_) Reserve(std::max<size_t>(8, size_t{entry_room_} * 2), text_room_);
      entries()[entry_count_++] = e;
    }
    void ClearEntries() { entry_count_ = 0; }

    size_t text_room() const { return text_room_; }
    uint8_t* text() { return bytes_ ? bytes_.get() + TextAt(entry_room_) : nullptr; }
    const uint8_t* text() const { return bytes_ ? bytes_.get() + TextAt(entry_room_) : nullptr; }
    // Room for `bytes` of the block.
    void GrowText(size_t bytes) {
      if (bytes > text_room_) Reserve(entry_room_, bytes);
    }
    // Room for `entries` and `text` bytes at once: one allocation where both must grow.
    void Reserve(size_t entries, size_t text);

   private:
    // Where the block begins behind room for `entries`.
    static size_t TextAt(size_t entries) { return (entries * sizeof(Entry) + 7) & ~size_t{7}; }

    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t entry_room_ = 0;
    uint32_t entry_count_ = 0;
    size_t text_room_ = 0;
  };

  Storage storage_;
  // The sources, grown without being zeroed: a read writes every source it makes room for (a
  // default source is Source{}). They are held only while the list holds only its texts; a list
  // that holds its block holds none.
  std::vector<Source, base::UninitializedAllocator<Source>> sources_;
  // The block: text_used_ bytes of storage_'s, a multiple of 8; past them it holds at least
  // kTextSlack more bytes.
  uint32_t text_used_ = 0;
  // Whether some declarations share the bytes of another (read as repeating it): the block then
  // holds no bytes of theirs, and a write lays them out one by one. Without, every declaration's
  // objects lie in the block where the write puts them, its feature and flags among them.
  bool shares_bytes_ = false;
  // While a read goes object by object, and in a list that holds only its texts, every source's
  // texts (texts_used_ bytes; past them at least kTextSlack more), left uninitialised when they
  // grow: only the bytes of texts are read, but for the writer's whole words, which mask what
  // lies past a text.
  struct TextByte {
    TextByte() {}
    char c;
  };
  static_assert(sizeof(TextByte) == 1);
  std::vector<TextByte> texts_;
  uint32_t texts_used_ = 0;
  bool holds_block_ = true;
  Origins origins_;
  // A read's state: the sources and origins taken so far (the vectors may hold more, from an
  // earlier read, until it ends).
  uint32_t sources_taken_ = 0;
  uint32_t origins_taken_ = 0;
};

// --- reading, driven by the generated reader of the declaration array ------------------------
//
// The generated ReadPolicyDeclarationWireInto reads each declaration into a
// PolicyDeclarationReader: feature and flags into the list's entry, the sources through the
// overload of ReadRecordPointerArray below (into the list's one vector of sources, each source
// through a PolicySourceReader whose texts go to the block of text), the self origin through
// the overload of ReadOptionalTextStruct below (shared with the declaration before it when its
// text is the same tuple origin's). Every check of the generated reader is made, in its order.
// Declarations laid out exactly as the list's writer lays them out are read all at once by
// PolicyDeclarationListReading::ReadBlock instead; otherwise a declaration laid out in order is
// read by ReadInOrder, its objects checked as one run (ipc/bindings/runtime/in_order_run.h), and
// any other layout goes to the generated reader.

// A read of the whole list: begins it over `n` declarations, each a default one until read, and
// when it goes, whether the read was completed or not, leaves the list holding exactly what was
// read (a completed one-by-one read with its block laid out).
class PolicyDeclarationListReading {
 public:
  explicit PolicyDeclarationListReading(PolicyDeclarationList* list);
  ~PolicyDeclarationListReading();
  PolicyDeclarationListReading(const PolicyDeclarationListReading&) = delete;
  PolicyDeclarationListReading& operator=(const PolicyDeclarationListReading&) = delete;
  // The `n` declarations behind the array of pointers at `array` (its count and bounds checked)
  // taken as the list's block, when they and everything they point to lie exactly as the list's
  // writer lays them out: the first declaration right behind the array, each object where the
  // one before it ends (rounded up to 8), each header giving exactly its object's bytes, nothing
  // null but absent self origins; a declaration whose bytes repeat those of the last one checked
  // object by object, but for its feature and flags, is checked with one compare and shares that
  // one's bytes. The others' bytes are copied once with their padding zeroed (the unused bits of
  // the flag words, the bytes after each text), the sources read where they lie in them (where a
  // list has more than a few runs of such repeats, the bytes of the later runs are copied too).
  // False, with the list as the read began, at the
  // first object laid out any other way and at anything the generated reader refuses: the caller
  // then reads the declarations one by one (Begin and ReadInOrder), which gives the same read and
  // the same refusals.
  bool ReadBlock(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n);
  // The same for a caller that reads the block as a part of a run of objects it claims itself
  // (ipc/bindings/runtime/in_order_run.h): nothing is claimed, and `*end` is where the block's
  // last object ends (the next object begins at the next multiple of 8).
  bool ReadBlockInRun(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n, uint64_t* end);
  // The read is complete.
  void Done() { done_ = true; }
  // `n` declarations, each a default one until read, behind the array of pointers at `array`
  // (its count and bounds checked). Room is made for their sources at once: their counts are
  // looked up first, bounds-checked, claiming nothing (so in any order).
  void Begin(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n);

  // Declaration `i`, the struct at `at` (a target of the array), read when it and everything it
  // points to lie one after another as the list's writer lays them out (the struct, its source
  // array, each source's struct and texts, the self origin's struct and text), each object's
  // bounds and claim checked against the end of the one before. At the first object laid out
  // another way (a gap, an overlap, an object out of order, a null where the writer writes
  // none) the list is left as before the declaration and kNotInOrder tells the caller to read it
  // with the generated reader's checks. kRefused where that reader would refuse it too: an
  // unknown feature, an empty first text, a self origin that does not parse, a list past its
  // limits.
  enum class InOrder { kRead, kRefused, kNotInOrder };
  InOrder ReadInOrder(const ipc::bindings::PayloadReader& r, uint64_t at, uint32_t i);

 private:
  // Declarations that repeat the one before them, read by ReadBlockInRun; out of line, so that
  // its loop keeps its own registers.
  struct Model;
  struct Repeats;
  [[gnu::noinline]] static Repeats ReadRepeats(const uint8_t* data, uint64_t size, const Model& model, uint64_t at,
                                               uint64_t field, PolicyDeclarationList::Entry* out, uint32_t most);
  // A block read given up: the list as the read began. False.
  [[gnu::cold]] bool NotTaken();
  // Declaration `i` back to a default one, the list's sources and texts to where they stood.
  [[gnu::cold]] InOrder Rewind(uint32_t i, uint32_t sources_taken, uint32_t text_used);
  // The padding of the block ReadBlock copied zeroed: the flag words past their bits, the bytes
  // after each text.
  [[gnu::cold]] void ZeroPadding();

  PolicyDeclarationList* list_;
  bool done_ = false;
};

class PolicySourceRangeReader {
 public:
  PolicySourceRangeReader(PolicyDeclarationList* list, uint32_t entry) : list_(list), entry_(entry) {}
  PolicyDeclarationList* list() const { return list_; }
  // `n` more sources for the declaration: `*first` is the first of them, valid until the next
  // call. False when the list would hold more than 2^32 - 1.
  bool Take(uint32_t n, PolicyDeclarationList::Source** first) {
    PolicyDeclarationList& list = *list_;
    const uint64_t begin = list.sources_taken_, end = begin + n;
    if (end > list.sources_.size() && !list.GrowSources(end)) return false;
    PolicyDeclarationList::Entry& e = list.storage_.entries()[entry_];
    e.first_source = static_cast<uint32_t>(begin);
    e.source_count = n;
    list.sources_taken_ = static_cast<uint32_t>(end);
    *first = list.sources_.data() + begin;
    return true;
  }

 private:
  PolicyDeclarationList* list_;
  uint32_t entry_;
};

// One text of a source, read into the list's block of text.
class PolicySourceTextReader {
 public:
  PolicySourceTextReader(PolicyDeclarationList* list, uint32_t* at, uint32_t* size)
      : list_(list), at_(at), size_(size) {}
  uint32_t size() const { return *size_; }
  // Takes the `n` bytes at `bytes` (`readable`: 16 bytes may be read there); false when the
  // block would pass 2^32 - 1 bytes.
  [[gnu::always_inline]] bool Set(const char* bytes, uint32_t n, bool readable) {
    if (!list_->AppendText(bytes, n, at_, readable)) return false;
    *size_ = n;
    return true;
  }

 private:
  PolicyDeclarationList* list_;
  uint32_t* at_;
  uint32_t* size_;
};

// A required text read into the list's block (found by argument lookup from the generated reader):
// the checks of ipc::bindings::ReadRequiredString, in its order.
[[gnu::always_inline]] inline bool ReadRequiredString(const ipc::bindings::PayloadReader& r, uint64_t field,
                                                      PolicySourceTextReader* out) {
  uint64_t at = 0;
  uint32_t n = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Array(at, 1, &n)) return false;
  return out->Set(reinterpret_cast<const char*>(r.message()->data() + at + 8), n, r.Has(at + 8, 16));
}

// One source as the generated ReadPolicySourceExpressionWireInto reads it: number and flags into
// the list's source, the texts into its block.
class PolicySourceReader {
 public:
  PolicySourceReader(PolicyDeclarationList* list, PolicyDeclarationList::Source* source)
      : first(list, &source->first_at, &source->first_size),
        second(list, &source->second_at, &source->second_size),
        number(source->number),
        flag_1(source->flag_1),
        flag_2(source->flag_2) {}
  PolicySourceTextReader first;
  PolicySourceTextReader second;
  int32_t& number;
  bool& flag_1;
  bool& flag_2;
};

class PolicySelfOriginReader {
 public:
  PolicySelfOriginReader(PolicyDeclarationList* list, uint32_t entry) : list_(list), entry_(entry) {}
  // No self origin.
  void SetAbsent() { list_->storage_.entries()[entry_].origin = PolicyDeclarationList::kNoOrigin; }
  // The `n` bytes at `bytes`: a serialised origin ("null": a fresh opaque one each time); false
  // for any other text.
  bool SetText(const char* bytes, uint32_t n) {
    PolicyDeclarationList& list = *list_;
    // The same tuple origin as the declaration before it: shared, the text compared where it lies.
    const uint32_t taken = list.origins_taken_;
    if (taken > 0) {
      const PolicyDeclarationList::SharedOrigin& last = list.origins_[taken - 1];
      if (!last.origin->opaque() && last.text.size() == n && std::memcmp(last.text.data(), bytes, n) == 0) {
        list.storage_.entries()[entry_].origin = taken - 1;
        return true;
      }
    }
    return SetAnother(std::string_view(bytes, n));
  }

 private:
  // A self origin unlike the last one taken.
  bool SetAnother(std::string_view text);

  PolicyDeclarationList* list_;
  uint32_t entry_;
};

// An optional text struct read as a self origin (found by argument lookup from the generated
// reader): the checks of ipc::bindings::ReadOptionalTextStruct, in its order, the text taken
// where it lies in the message.
[[gnu::always_inline]] inline bool ReadOptionalTextStruct(const ipc::bindings::PayloadReader& r, uint64_t field,
                                                          PolicySelfOriginReader* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->SetAbsent();
    return true;
  }
  if (!r.Struct(at, 16)) return false;
  uint64_t text = 0;
  if (!r.Target(at + 8, &text)) return false;
  // A claiming reader holds the text to its validator, which requires it; another reads a null
  // one as empty.
  if (text == 0) return !r.claims() && out->SetText("", 0);
  uint32_t n = 0;
  if (!r.Array(text, 1, &n)) return false;
  return out->SetText(reinterpret_cast<const char*>(r.message()->data() + text + 8), n);
}

class PolicyDeclarationReader {
 public:
  PolicyDeclarationReader(PolicyDeclarationList* list, uint32_t entry)
      : feature(list->storage_.entries()[entry].feature),
        flag_a(list->storage_.entries()[entry].flag_a),
        flag_b(list->storage_.entries()[entry].flag_b),
        sources(list, entry),
        self_origin(list, entry) {}
  int32_t& feature;
  bool& flag_a;
  bool& flag_b;
  PolicySourceRangeReader sources;
  PolicySelfOriginReader self_origin;
};

// The declaration array at the pointer field `field` (found by argument lookup from the generated
// reader): null empties the list, a null element reads as a default declaration; false at the
// first failing declaration.
template <ipc::bindings::NullElement rule, typename Reader>
bool ReadRecordPointerArray(const ipc::bindings::PayloadReader& r, uint64_t field, PolicyDeclarationList* out,
                            Reader read) {
  static_assert(rule == ipc::bindings::NullElement::kReset, "a null declaration reads as a default one");
  PolicyDeclarationListReading reading(out);
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  uint32_t n = 0;
  if (!r.Array(array, 8, &n)) return false;
  if (reading.ReadBlock(r, array, n)) return true;
  reading.Begin(r, array, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    if (at == 0) continue;
    const PolicyDeclarationListReading::InOrder in_order = reading.ReadInOrder(r, at, i);
    if (in_order == PolicyDeclarationListReading::InOrder::kRead) continue;
    if (in_order == PolicyDeclarationListReading::InOrder::kRefused) return false;
    PolicyDeclarationReader declaration(out, i);
    if (!read(r, at, &declaration)) return false;
  }
  reading.Done();
  return true;
}

// A declaration's source array at `field`: null gives none, a null element a default source.
template <ipc::bindings::NullElement rule, typename Reader>
bool ReadRecordPointerArray(const ipc::bindings::PayloadReader& r, uint64_t field, PolicySourceRangeReader* out,
                            Reader read) {
  static_assert(rule == ipc::bindings::NullElement::kReset, "a null source reads as a default one");
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  uint32_t n = 0;
  if (!r.Array(array, 8, &n)) return false;
  PolicyDeclarationList::Source* sources = nullptr;
  if (!out->Take(n, &sources)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    if (at == 0) {
      sources[i] = PolicyDeclarationList::Source{};
      continue;
    }
    PolicySourceReader source(out->list(), &sources[i]);
    if (!read(r, at, &source)) return false;
  }
  return true;
}

// A declaration's sources and the list's declarations, written (found by argument lookup from the
// generated writer) as the generated writers write an array of pointers and each record behind
// it: each array, then each element's struct with what it points to, in the order and with the
// bytes those writers give them, but in one block.
namespace policy_wire_internal {
// A byte array's block: {8 + n, n}, the bytes, zeros up to a multiple of 8.
constexpr uint64_t TextBlockSize(uint64_t n) { return 8 + ((n + 7) & ~uint64_t{7}); }
// Writes the block of the `n` bytes at `text` at `p`; with `readable`, 16 bytes may be read from
// `text`.
[[gnu::always_inline]] inline void WriteTextBlock(uint8_t* p, const char* text, uint32_t n, bool readable) {
  const uint32_t header[2] = {8 + n, n};
  std::memcpy(p, header, 8);
  if (std::endian::native == std::endian::little && n <= 16 && readable) {
    if (n) WriteShortTextWords(p + 8, text, n);
    return;
  }
  if (n == 0) return;
  const uint64_t zero = 0;
  std::memcpy(p + TextBlockSize(n) - 8, &zero, 8);
  std::memcpy(p + 8, text, n);
}
// The bytes of a declaration's array of sources and the sources.
inline uint64_t SourcesBlockSize(const PolicyDeclarationList::WireSources& sources) {
  uint64_t total = 8 + uint64_t{sources.size()} * 8;
  for (size_t i = 0; i < sources.size(); ++i) {
    const PolicyDeclarationList::WireSource source = sources[i];
    total += 32 + TextBlockSize(source.first.size) + TextBlockSize(source.second.size);
  }
  return total;
}
// Writes them at `array`: SourcesBlockSize bytes, which it returns.
inline uint64_t WriteSourcesBlock(uint8_t* base, uint64_t array, const PolicyDeclarationList::WireSources& sources) {
  const size_t n = sources.size();
  const uint32_t head[2] = {static_cast<uint32_t>(8 + n * 8), static_cast<uint32_t>(n)};
  std::memcpy(base + array, head, 8);
  uint64_t at = array + 8 + uint64_t{n} * 8;
  for (size_t i = 0; i < n; ++i) {
    const PolicyDeclarationList::WireSource source = sources[i];
    const uint64_t field = array + 8 + uint64_t{i} * 8;
    const uint64_t to_source = at - field;
    std::memcpy(base + field, &to_source, 8);
    uint8_t* p = base + at;
    const uint64_t first_block = TextBlockSize(source.first.size);
    // {32, 0}; +8 the first text 24 bytes on; +16 the second after it; +24 the number; +28 the
    // flags, the rest of the word zero.
    const uint64_t words[3] = {32, 24, 16 + first_block};
    std::memcpy(p, words, 24);
    const uint32_t tail[2] = {static_cast<uint32_t>(source.number),
                              uint32_t{source.flag_1} | uint32_t{source.flag_2} << 1};
    std::memcpy(p + 24, tail, 8);
    WriteTextBlock(p + 32, source.first.data, source.first.size, true);
    WriteTextBlock(p + 32 + first_block, source.second.data, source.second.size, true);
    at += 32 + first_block + TextBlockSize(source.second.size);
  }
  return at - array;
}
void SerializeSourcesOneByOne(const PolicyDeclarationList::WireSources& sources,
                              ipc::bindings::PayloadFragment* fragment);
void SerializeDeclarationsOneByOne(const PolicyDeclarationList::WireDeclarations& declarations,
                                   ipc::bindings::PayloadFragment* fragment);
// Past this many bytes the blocks go one by one, with the checks of the writers they stand for.
inline constexpr uint64_t kMostInOneBlock = uint64_t{1} << 30;
}  // namespace policy_wire_internal

template <typename Present, typename Writer>
void SerializeRecordPointerElements(const PolicyDeclarationList::WireSources& sources,
                                    ipc::bindings::PayloadFragment* fragment, Present, Writer) {
  namespace internal = policy_wire_internal;
  const uint64_t total = internal::SourcesBlockSize(sources);
  if (total > internal::kMostInOneBlock) [[unlikely]] {
    internal::SerializeSourcesOneByOne(sources, fragment);
    return;
  }
  ipc::bindings::Message* m = fragment->message;
  const uint32_t array = m->AllocateUnfilled(static_cast<uint32_t>(total));
  internal::WriteSourcesBlock(m->data(), array, sources);
  fragment->offset = array;
}

template <typename Present, typename Writer>
void SerializeRecordPointerElements(const PolicyDeclarationList::WireDeclarations& declarations,
                                    ipc::bindings::PayloadFragment* fragment, Present, Writer) {
  const PolicyDeclarationList& list = *declarations.list;
  if (list.holds_block() && list.block_write_size() <= policy_wire_internal::kMostInOneBlock) [[likely]] {
    fragment->offset = list.WriteBlock(fragment->message);
    return;
  }
  policy_wire_internal::SerializeDeclarationsOneByOne(declarations, fragment);
}

}  // namespace render_common

// Written: the list's declarations as the generated writer takes them.
template <>
struct ipc::bindings::NativeWireValue<std::vector<ipc::bindings::PolicyDeclarationWire>,
                                      render_common::PolicyDeclarationList> {
  static const render_common::PolicyDeclarationList::WireDeclarations Get(
      const render_common::PolicyDeclarationList& list) {
    return list.wire_declarations();
  }
};
// A declaration's feature must be a built-in one and a source's first text set, as
// PolicyDeclaration's.
template <>
struct ipc::bindings::NativeReadRule<render_common::PolicyDeclarationReader, 8> {
  static bool Apply(const render_common::PolicyDeclarationReader* d) {
    return render_common::IsKnownPermissionsPolicyFeature(d->feature);
  }
};
template <>
struct ipc::bindings::NativeReadRule<render_common::PolicySourceReader, 24> {
  static bool Apply(const render_common::PolicySourceReader* source) { return source->first.size() != 0; }
};

#endif  // BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_
