#include "render_common/policy_declaration_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/logging.h"

namespace render_common {

void PolicyBlockTextTooLong() {
  LOG(FATAL) << "string too long for a message";
  std::abort();
}

void policy_wire_internal::SerializeSourcesOneByOne(const PolicyDeclarationList::WireSources& sources,
                                                    ipc::bindings::PayloadFragment* fragment) {
  ipc::bindings::SerializeRecordPointerElements(
      sources, fragment, [](const auto&) { return true; },
      [](const PolicyDeclarationList::WireSource& source, ipc::bindings::PayloadFragment* f) {
        ipc::bindings::SerializePolicySourceExpressionWireFrom(source, f);
      });
}

void policy_wire_internal::SerializeDeclarationsOneByOne(const PolicyDeclarationList::WireDeclarations& declarations,
                                                         ipc::bindings::PayloadFragment* fragment) {
  ipc::bindings::SerializeRecordPointerElements(
      declarations, fragment, [](const auto&) { return true; },
      [](const PolicyDeclarationList::WireDeclaration& declaration, ipc::bindings::PayloadFragment* f) {
        ipc::bindings::SerializePolicyDeclarationWireFrom(declaration, f);
      });
}

PolicySourceExpression PolicyDeclarationList::SourceView::ToSource() const {
  PolicySourceExpression source;
  source.first = first;
  source.second = second;
  source.number = number;
  source.flag_1 = flag_1;
  source.flag_2 = flag_2;
  return source;
}

bool PolicyDeclarationList::Sources::operator==(const Sources& other) const {
  if (size_ != other.size_) return false;
  for (size_t i = 0; i < size_; ++i)
    if (!((*this)[i] == other[i])) return false;
  return true;
}

PolicyDeclaration PolicyDeclarationList::Declaration::ToDeclaration() const {
  PolicyDeclaration d(feature);
  d.flag_a = flag_a;
  d.flag_b = flag_b;
  d.sources.reserve(sources.size());
  for (const SourceView source : sources) d.sources.push_back(source.ToSource());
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
  for (const PolicySourceExpression& source : declaration.sources) {
    CHECK_LE(source.first.size(), size_t{0xFFFFFFFF}) << "policy source text too long";
    CHECK_LE(source.second.size(), size_t{0xFFFFFFFF}) << "policy source text too long";
    Source s{};
    s.first_size = static_cast<uint32_t>(source.first.size());
    s.second_size = static_cast<uint32_t>(source.second.size());
    s.number = source.number;
    s.flag_1 = source.flag_1;
    s.flag_2 = source.flag_2;
    CHECK(AppendText(source.first.data(), s.first_size, &s.first_at) &&
          AppendText(source.second.data(), s.second_size, &s.second_at))
        << "policy source texts too long";
    sources_.push_back(s);
  }
  if (declaration.self_origin) e.origin = ShareOrigin(*declaration.self_origin);
  entries_.push_back(e);
}

void PolicyDeclarationList::clear() {
  entries_.clear();
  sources_.clear();
  text_used_ = 0;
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
    if (a.feature != b.feature || a.flag_a != b.flag_a || a.flag_b != b.flag_b || !(a.sources == b.sources))
      return false;
  }
  return true;
}

// --- reading -----------------------------------------------------------------------------------

PolicyDeclarationListReading::PolicyDeclarationListReading(PolicyDeclarationList* list) : list_(list) {
  list->entries_.clear();
  list->text_used_ = 0;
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
  // (The array's elements are inside the message: the caller checked its count.)
  const uint8_t* const data = r.message()->data();
  const uint64_t size = r.message()->size();
  auto word = [data](uint64_t at) {
    uint64_t v;
    std::memcpy(&v, data + at, 8);
    return v;
  };
  uint64_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // A declaration inside the message whose source array's header is too.
    const uint64_t field = array + 8 + uint64_t{i} * 8, offset = word(field);
    if (offset == 0 || offset > size || size - field < offset || size - (field + offset) < 32) continue;
    const uint64_t sources_field = field + offset + 16, sources_offset = word(sources_field);
    if (sources_offset == 0 || sources_offset > size || size - sources_field < sources_offset ||
        size - (sources_field + sources_offset) < 8)
      continue;
    uint32_t sources_count;
    std::memcpy(&sources_count, data + sources_field + sources_offset + 4, 4);
    count += sources_count;
  }
  // They are made at once (the read's end trims what it did not take).
  const uint64_t most = r.message()->size() / 8;
  list_->sources_.resize(static_cast<size_t>(std::min(count, most)));
  // Their texts, at a guess of 32 bytes a source (no more than the message holds): the block
  // grows by doubling past it.
  const uint64_t text = std::min(count * 32, uint64_t{r.message()->size()}) + PolicyDeclarationList::kTextSlack;
  if (text > list_->text_.size()) list_->text_.resize(static_cast<size_t>(text));
}

PolicyDeclarationListReading::InOrder PolicyDeclarationListReading::ReadInOrder(const ipc::bindings::PayloadReader& r,
                                                                               uint64_t at, uint32_t i) {
  PolicyDeclarationList& list = *list_;
  ipc::bindings::InOrderRun run;
  if (!run.Begin(r, at, 32)) return InOrder::kNotInOrder;
  // Where the list stands before the declaration, to go back to for the generated reader (the
  // self origin, read last, is taken only when nothing can fail after it).
  const uint32_t sources_taken = list.sources_taken_, text_used = list.text_used_;
  auto not_in_order = [this, i, sources_taken, text_used] { return Rewind(i, sources_taken, text_used); };
  // In the generated reader's order: the feature and flags, the sources (each its first text,
  // then the second, the number and flags), the self origin.
  PolicyDeclarationList::Entry& e = list.entries_[i];
  e.feature = run.Get<int32_t>(at + 8);
  if (!IsKnownPermissionsPolicyFeature(e.feature)) return InOrder::kRefused;
  const uint8_t flags = run.Get<uint8_t>(at + 12);
  e.flag_a = (flags & 1) != 0;
  e.flag_b = (flags & 2) != 0;
  if (!run.IsNull(at + 16)) {
    uint64_t array = 0;
    uint32_t n = 0;
    if (!run.Array(at + 16, 8, &array, &n)) return not_in_order();
    PolicyDeclarationList::Source* sources = nullptr;
    if (!PolicySourceRangeReader(&list, i).Take(n, &sources)) return InOrder::kRefused;
    for (uint32_t j = 0; j < n; ++j) {
      uint64_t source = 0;
      if (!run.Struct(array + 8 + uint64_t{j} * 8, 32, &source)) return not_in_order();
      PolicyDeclarationList::Source& s = sources[j];
      const char* bytes = nullptr;
      uint32_t size = 0;
      bool readable = false;
      if (!run.Bytes(source + 8, &bytes, &size, &readable)) return not_in_order();
      if (!list.AppendText(bytes, size, &s.first_at, readable)) return InOrder::kRefused;
      s.first_size = size;
      if (!run.Bytes(source + 16, &bytes, &size, &readable)) return not_in_order();
      if (!list.AppendText(bytes, size, &s.second_at, readable)) return InOrder::kRefused;
      s.second_size = size;
      s.number = run.Get<int32_t>(source + 24);
      const uint8_t source_flags = run.Get<uint8_t>(source + 28);
      s.flag_1 = (source_flags & 1) != 0;
      s.flag_2 = (source_flags & 2) != 0;
      // A source's first text must be set (checked where the generated reader checks it).
      if (s.first_size == 0) return InOrder::kRefused;
    }
  }
  if (run.IsNull(at + 24)) {
    e.origin = PolicyDeclarationList::kNoOrigin;
  } else {
    uint64_t origin = 0;
    const char* bytes = nullptr;
    uint32_t size = 0;
    bool readable = false;
    if (!run.Struct(at + 24, 16, &origin) || !run.Bytes(origin + 8, &bytes, &size, &readable)) return not_in_order();
    if (!PolicySelfOriginReader(&list, i).SetText(bytes, size)) return InOrder::kRefused;
  }
  run.Commit(r);
  return InOrder::kRead;
}

PolicyDeclarationListReading::InOrder PolicyDeclarationListReading::Rewind(uint32_t i, uint32_t sources_taken,
                                                                          uint32_t text_used) {
  list_->entries_[i] = PolicyDeclarationList::Entry{};
  list_->sources_taken_ = sources_taken;
  list_->text_used_ = text_used;
  return InOrder::kNotInOrder;
}

bool PolicyDeclarationList::GrowSources(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  sources_.resize(static_cast<size_t>(end));
  return true;
}

bool PolicyDeclarationList::GrowText(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  // Doubling: texts are appended one by one. A new block starts with room for a few sources.
  text_.resize(static_cast<size_t>(std::max<uint64_t>({end + kTextSlack, uint64_t{text_.size()} * 2, 256})));
  return true;
}

bool PolicySelfOriginReader::SetAnother(std::string_view text) {
  PolicyDeclarationList& list = *list_;
  // The next origin of an earlier read, when it is this tuple origin, is kept as it is; an opaque
  // one is parsed each time, so each "null" stays a fresh origin of its own.
  const uint32_t next = list.origins_taken_;
  if (next < list.origins_.size()) {
    PolicyDeclarationList::SharedOrigin& slot = list.origins_[next];
    if (slot.origin->opaque() || *slot.text != text) {
      std::optional<net::Origin> origin = net::Origin::FromSerialized(text);
      if (!origin) return false;
      slot.origin = std::move(origin);
      slot.text->assign(text);
    }
  } else {
    std::optional<net::Origin> origin = net::Origin::FromSerialized(text);
    if (!origin) return false;
    list.origins_.emplace_back();
    list.origins_.back().origin = std::move(origin);
    list.origins_.back().text.emplace(text);
  }
  list.entries_[entry_].origin = next;
  list.origins_taken_ = next + 1;
  return true;
}

}  // namespace render_common
