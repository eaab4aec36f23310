// A list of permissions-policy declarations held in one block: the source expressions of every
// declaration side by side in one vector (a declaration is a range of it), and each self origin
// held once for the declarations that share it, with its serialisation beside it. A read into a
// list that already holds declarations reuses its storage (strings, vectors, parsed origins), so
// a record read again and again into the same list allocates nothing once it has grown.
//
// The commit parameters carry their declarations this way; a list converts to and from
// PolicyDeclaration, the form the rest of the policy code takes.
#ifndef BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_
#define BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "net/base/origin.h"
#include "render_common/policy_declaration.h"
#include "render_common/policy_features.h"

namespace render_common {

class PolicyDeclarationReader;
class PolicySourceRangeReader;
class PolicySelfOriginReader;

class PolicyDeclarationList {
 public:
  // One declaration as the list holds it; valid until the list changes.
  struct Declaration {
    int32_t feature;
    bool flag_a;
    bool flag_b;
    std::span<const PolicySourceExpression> sources;
    const std::optional<net::Origin>& self_origin;

    // A PolicyDeclaration of its own (no endpoint, no extra value); also the implicit conversion,
    // so code written for PolicyDeclaration reads the list unchanged.
    PolicyDeclaration ToDeclaration() const;
    operator PolicyDeclaration() const { return ToDeclaration(); }
  };

  // A declaration as its generated writer takes it: the self origin as its serialisation.
  struct WireDeclaration {
    int32_t feature;
    bool flag_a;
    bool flag_b;
    std::span<const PolicySourceExpression> sources;
    const std::optional<std::string>& self_origin;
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

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Declaration operator[](size_t i) const {
    const Entry& e = entries_[i];
    return {e.feature, e.flag_a, e.flag_b, sources_of(e),
            e.origin == kNoOrigin ? kAbsentOrigin : origins_[e.origin].origin};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends a copy of `declaration` (its endpoint and extra value, which never travel, are left
  // out); a self origin equal to the last one the list holds is shared with it.
  void push_back(const PolicyDeclaration& declaration);
  // Empties the list; its storage is kept for the next declarations.
  void clear();
  std::vector<PolicyDeclaration> ToDeclarations() const;

  // Every declaration's sources, in declaration order.
  std::span<const PolicySourceExpression> all_sources() const { return sources_; }
  // How many self origins the list holds (declarations sharing one count it once).
  size_t self_origin_count() const { return origins_.size(); }

  // Feature, flags and sources, declaration by declaration; self origins take no part (as
  // PolicyDeclaration's equality).
  bool operator==(const PolicyDeclarationList& other) const;

  WireDeclarations wire_declarations() const { return {this}; }
  WireDeclaration wire_declaration(size_t i) const {
    const Entry& e = entries_[i];
    return {e.feature, e.flag_a, e.flag_b, sources_of(e),
            e.origin == kNoOrigin ? kAbsentText : origins_[e.origin].text};
  }

 private:
  friend class PolicyDeclarationReader;
  friend class PolicySourceRangeReader;
  friend class PolicySelfOriginReader;
  friend class PolicyDeclarationListReading;

  static constexpr uint32_t kNoOrigin = ~uint32_t{0};
  struct Entry {
    int32_t feature = 0;
    bool flag_a = false;
    bool flag_b = false;
    uint32_t first_source = 0;
    uint32_t source_count = 0;
    uint32_t origin = kNoOrigin;
  };
  struct SharedOrigin {
    std::optional<net::Origin> origin;  // always set
    std::optional<std::string> text;    // its serialisation, always set
  };

  static inline const std::optional<net::Origin> kAbsentOrigin{};
  static inline const std::optional<std::string> kAbsentText{};
  std::span<const PolicySourceExpression> sources_of(const Entry& e) const {
    return {sources_.data() + e.first_source, e.source_count};
  }

  // Room for the sources of a read up to `end` (false past 2^32 - 1 of them).
  bool GrowSources(uint64_t end);
  // The index of a shared origin for `origin`: the last one when they are equal, else a new one.
  uint32_t ShareOrigin(const net::Origin& origin);

  std::vector<Entry> entries_;
  std::vector<PolicySourceExpression> sources_;
  std::vector<SharedOrigin> origins_;
  // A read's state: the sources and origins taken so far (the vectors may hold more, from an
  // earlier read, until it ends), and the self-origin text being read.
  uint32_t sources_taken_ = 0;
  uint32_t origins_taken_ = 0;
  std::optional<std::string> origin_text_;
};

// --- reading, driven by the generated reader of the declaration array ------------------------
//
// The generated ReadPolicyDeclarationWireInto reads each declaration into a
// PolicyDeclarationReader: feature and flags into the list's entry, the sources through the
// overload of ReadRecordPointerArray below (into the list's one vector of sources), the self
// origin through NativeWireRead (shared with the declaration before it when its text is the
// same tuple origin's). Every check of the generated reader is made, in its order.

// A read of the whole list: begins it over `n` declarations, each a default one until read, and
// when it goes, whether the read was completed or not, leaves the list holding exactly what was
// read.
class PolicyDeclarationListReading {
 public:
  explicit PolicyDeclarationListReading(PolicyDeclarationList* list);
  ~PolicyDeclarationListReading();
  PolicyDeclarationListReading(const PolicyDeclarationListReading&) = delete;
  PolicyDeclarationListReading& operator=(const PolicyDeclarationListReading&) = delete;
  // `n` declarations, each a default one until read, behind the array of pointers at `array`
  // (its count and bounds checked). Room is made for their sources at once: their counts are
  // looked up first, bounds-checked, claiming nothing (so in any order).
  void Begin(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n);

 private:
  PolicyDeclarationList* list_;
};

class PolicySourceRangeReader {
 public:
  PolicySourceRangeReader(PolicyDeclarationList* list, uint32_t entry) : list_(list), entry_(entry) {}
  // `n` more sources for the declaration: `*first` is the first of them, valid until the next
  // call. False when the list would hold more than 2^32 - 1.
  bool Take(uint32_t n, PolicySourceExpression** first) {
    PolicyDeclarationList& list = *list_;
    const uint64_t begin = list.sources_taken_, end = begin + n;
    if (end > list.sources_.size() && !list.GrowSources(end)) return false;
    PolicyDeclarationList::Entry& e = list.entries_[entry_];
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

class PolicySelfOriginReader {
 public:
  PolicySelfOriginReader(PolicyDeclarationList* list, uint32_t entry) : list_(list), entry_(entry) {}
  std::optional<std::string>* text() const { return &list_->origin_text_; }
  // Takes the text read: none, or a serialised origin ("null": a fresh opaque one each time);
  // false for any other text.
  bool Set() {
    PolicyDeclarationList& list = *list_;
    uint32_t& origin = list.entries_[entry_].origin;
    if (!list.origin_text_) {
      origin = PolicyDeclarationList::kNoOrigin;
      return true;
    }
    // The same tuple origin as the declaration before it: shared.
    const uint32_t taken = list.origins_taken_;
    if (taken > 0) {
      const PolicyDeclarationList::SharedOrigin& last = list.origins_[taken - 1];
      if (!last.origin->opaque() && *last.text == *list.origin_text_) {
        origin = taken - 1;
        return true;
      }
    }
    return SetAnother();
  }

 private:
  // A self origin unlike the last one taken.
  bool SetAnother();

  PolicyDeclarationList* list_;
  uint32_t entry_;
};

class PolicyDeclarationReader {
 public:
  PolicyDeclarationReader(PolicyDeclarationList* list, uint32_t entry)
      : feature(list->entries_[entry].feature),
        flag_a(list->entries_[entry].flag_a),
        flag_b(list->entries_[entry].flag_b),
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
  reading.Begin(r, array, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    if (at == 0) continue;
    PolicyDeclarationReader declaration(out, i);
    if (!read(r, at, &declaration)) return false;
  }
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
  PolicySourceExpression* sources = nullptr;
  if (!out->Take(n, &sources)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    if (at == 0) {
      sources[i] = PolicySourceExpression{};
      continue;
    }
    if (!read(r, at, &sources[i])) return false;
  }
  return true;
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
template <>
struct ipc::bindings::NativeWireRead<std::optional<std::string>, render_common::PolicySelfOriginReader> {
  template <typename ReadWire>
  static bool Read(render_common::PolicySelfOriginReader* out, ReadWire read) {
    return read(out->text()) && out->Set();
  }
};
// A declaration's feature must be a built-in one, as PolicyDeclaration's.
template <>
struct ipc::bindings::NativeReadRule<render_common::PolicyDeclarationReader, 8> {
  static bool Apply(const render_common::PolicyDeclarationReader* d) {
    return render_common::IsKnownPermissionsPolicyFeature(d->feature);
  }
};

#endif  // BRONTILE_RENDER_COMMON_POLICY_DECLARATION_LIST_H_
