#include "render_common/policy_declaration_list.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace render_common {

PolicyDeclaration PolicyDeclarationList::Declaration::ToDeclaration() const {
  PolicyDeclaration d(feature);
  d.flag_a = flag_a;
  d.flag_b = flag_b;
  d.sources.assign(sources.begin(), sources.end());
  d.self_origin = self_origin;
  return d;
}

PolicyDeclarationList::PolicyDeclarationList(std::initializer_list<PolicyDeclaration> declarations) {
  for (const PolicyDeclaration& d : declarations) push_back(d);
}

PolicyDeclarationList::PolicyDeclarationList(const std::vector<PolicyDeclaration>& declarations) {
  for (const PolicyDeclaration& d : declarations) push_back(d);
}

uint32_t PolicyDeclarationList::ShareOrigin(const net::Origin& origin) {
  if (!origins_.empty() && *origins_.back().origin == origin) return static_cast<uint32_t>(origins_.size() - 1);
  origins_.push_back({origin, origin.Serialize()});
  return static_cast<uint32_t>(origins_.size() - 1);
}

void PolicyDeclarationList::push_back(const PolicyDeclaration& declaration) {
  Entry e;
  e.feature = declaration.feature;
  e.flag_a = declaration.flag_a;
  e.flag_b = declaration.flag_b;
  e.first_source = static_cast<uint32_t>(sources_.size());
  e.source_count = static_cast<uint32_t>(declaration.sources.size());
  sources_.insert(sources_.end(), declaration.sources.begin(), declaration.sources.end());
  if (declaration.self_origin) e.origin = ShareOrigin(*declaration.self_origin);
  entries_.push_back(e);
}

void PolicyDeclarationList::clear() {
  entries_.clear();
  sources_.clear();
  origins_.clear();
}

std::vector<PolicyDeclaration> PolicyDeclarationList::ToDeclarations() const {
  std::vector<PolicyDeclaration> out;
  out.reserve(size());
  for (const Declaration d : *this) out.push_back(d.ToDeclaration());
  return out;
}

bool PolicyDeclarationList::operator==(const PolicyDeclarationList& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    const Declaration a = (*this)[i], b = other[i];
    if (a.feature != b.feature || a.flag_a != b.flag_a || a.flag_b != b.flag_b ||
        !std::ranges::equal(a.sources, b.sources))
      return false;
  }
  return true;
}

// --- reading -----------------------------------------------------------------------------------

PolicyDeclarationListReading::PolicyDeclarationListReading(PolicyDeclarationList* list) : list_(list) {
  list->entries_.clear();
  list->sources_taken_ = 0;
  list->origins_taken_ = 0;
}

PolicyDeclarationListReading::~PolicyDeclarationListReading() {
  // What an earlier read left past this one's sources and origins goes.
  list_->sources_.resize(list_->sources_taken_);
  list_->origins_.resize(list_->origins_taken_);
}

void PolicyDeclarationListReading::Begin(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n) {
  list_->entries_.resize(n);
  // Growing the one vector of sources declaration by declaration would move every source read
  // so far at each step; the room they take is known from the arrays' counts. Sources held twice
  // (arrays shared between declarations, which only a reader that makes no claims takes) count
  // once for each: no more room is made than the message could hold sources.
  uint64_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 0, sources = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at) || at == 0 || !r.Has(at, 32) ||
        !r.Target(at + 16, &sources) || sources == 0 || !r.Has(sources, 8))
      continue;
    count += r.Get<uint32_t>(sources + 4);
  }
  const uint64_t most = r.message()->size() / 8;
  list_->sources_.reserve(static_cast<size_t>(std::min(count, most)));
}

bool PolicyDeclarationList::GrowSources(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  sources_.resize(static_cast<size_t>(end));
  return true;
}

bool PolicySelfOriginReader::SetAnother() {
  PolicyDeclarationList& list = *list_;
  std::optional<std::string>& text = list.origin_text_;
  // The next origin of an earlier read, when it is this tuple origin, is kept as it is; an opaque
  // one is parsed each time, so each "null" stays a fresh origin of its own.
  const uint32_t next = list.origins_taken_;
  if (next < list.origins_.size()) {
    PolicyDeclarationList::SharedOrigin& slot = list.origins_[next];
    if (slot.origin->opaque() || *slot.text != *text) {
      std::optional<net::Origin> origin = net::Origin::FromSerialized(*text);
      if (!origin) return false;
      slot.origin = std::move(origin);
      slot.text.swap(text);
    }
  } else {
    std::optional<net::Origin> origin = net::Origin::FromSerialized(*text);
    if (!origin) return false;
    list.origins_.emplace_back();
    list.origins_.back().origin = std::move(origin);
    list.origins_.back().text.swap(text);
  }
  list.entries_[entry_].origin = next;
  list.origins_taken_ = next + 1;
  return true;
}

}  // namespace render_common
