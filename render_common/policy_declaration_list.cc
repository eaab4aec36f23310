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

PolicyDeclarationList::Storage::Storage(const Storage& other) { *this = other; }

PolicyDeclarationList::Storage& PolicyDeclarationList::Storage::operator=(const Storage& other) {
  if (this == &other) return *this;
  Storage copy;
  copy.Reserve(other.entry_count_, other.text_room_);
  copy.entry_count_ = other.entry_count_;
  if (other.entry_count_) std::memcpy(copy.entries(), other.entries(), size_t{other.entry_count_} * sizeof(Entry));
  if (other.text_room_) std::memcpy(copy.text(), other.text(), other.text_room_);
  return *this = std::move(copy);
}

void PolicyDeclarationList::Storage::Reserve(size_t entries, size_t text) {
  entries = std::max<size_t>(entries, entry_room_);
  text = std::max(text, text_room_);
  if (entries == entry_room_ && text == text_room_) return;
  CHECK_LE(entries, size_t{std::numeric_limits<uint32_t>::max()}) << "too many policy declarations";
  // Not zeroed (see the class).
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[TextAt(entries) + text]);
  if (entry_count_) std::memcpy(bytes.get(), bytes_.get(), size_t{entry_count_} * sizeof(Entry));
  if (text_room_) std::memcpy(bytes.get() + TextAt(entries), this->text(), text_room_);
  bytes_ = std::move(bytes);
  entry_room_ = static_cast<uint32_t>(entries);
  text_room_ = text;
}

uint32_t PolicyDeclarationList::ShareOrigin(const net::Origin& origin) {
  if (!origins_.empty() && *origins_.back().origin == origin) return static_cast<uint32_t>(origins_.size() - 1);
  SharedOrigin& shared = origins_.emplace_back();
  shared.origin = origin;
  shared.text.assign(origin.Serialize());
  return static_cast<uint32_t>(origins_.size() - 1);
}

namespace {

using policy_wire_internal::TextBlockSize;

// The bytes of a text from `end` (where it ends) up to the next multiple of 8 zeroed, in a block
// that begins 8-aligned.
[[gnu::always_inline]] inline void ZeroPaddingAfter(uint8_t* block, uint64_t end) {
  if (const unsigned used = end & 7) {
    uint64_t word;
    std::memcpy(&word, block + (end - used), 8);
    word &= (uint64_t{1} << (8 * used)) - 1;
    std::memcpy(block + (end - used), &word, 8);
  }
}

// The value of type T at `at` of the message's bytes.
template <typename T>
[[gnu::always_inline]] inline T LoadAt(const uint8_t* data, uint64_t at) {
  T v;
  std::memcpy(&v, data + at, sizeof(T));
  return v;
}

// Whether the `n` bytes (at most 16) at `a` and at `b` are the same, 16 bytes readable at each.
[[gnu::always_inline]] inline bool SameShortBytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
  const uint64_t low = LoadAt<uint64_t>(a, 0) ^ LoadAt<uint64_t>(b, 0);
  const uint64_t high = LoadAt<uint64_t>(a, 8) ^ LoadAt<uint64_t>(b, 8);
  // The first `k` (0 to 8) bytes of a word.
  auto first_bytes = [](uint64_t k) { return k >= 8 ? ~uint64_t{0} : ~(~uint64_t{0} << (8 * k)); };
  return ((low & first_bytes(n)) | (high & first_bytes(n > 8 ? n - 8 : 0))) == 0;
}

}  // namespace

template <typename SourceAt>
bool PolicyDeclarationList::AppendObjects(Entry* e, SourceAt source_at, const PolicyOriginText* origin) {
  const uint32_t m = e->source_count;
  uint64_t sources_bytes = 8 + uint64_t{m} * 8;
  for (uint32_t j = 0; j < m; ++j) {
    const SourceTexts s = source_at(j);
    sources_bytes += 32 + TextBlockSize(s.first_size) + TextBlockSize(s.second_size);
  }
  const uint64_t bytes = 32 + sources_bytes + (origin ? 16 + TextBlockSize(origin->size()) : 0);
  const uint64_t at = text_used_;
  if (at + bytes + kTextSlack > storage_.text_room() && !GrowBlock(at + bytes)) return false;
  uint8_t* const block = storage_.text();
  e->block_at = static_cast<uint32_t>(at);
  e->bytes = static_cast<uint32_t>(bytes);
  // {32, 0}; +8 the feature; +12 the flags, the rest of the word zero; +16 the sources 16 bytes
  // on; +24 the self origin's text struct after them, or null.
  const uint32_t head[4] = {32, 0, static_cast<uint32_t>(e->feature), uint32_t{e->flag_a} | uint32_t{e->flag_b} << 1};
  std::memcpy(block + at, head, 16);
  const uint64_t links[2] = {16, origin ? 8 + sources_bytes : 0};
  std::memcpy(block + at + 16, links, 16);
  const uint64_t array = at + 32;
  const uint32_t array_head[2] = {static_cast<uint32_t>(8 + uint64_t{m} * 8), m};
  std::memcpy(block + array, array_head, 8);
  uint64_t next = array + 8 + uint64_t{m} * 8;
  for (uint32_t j = 0; j < m; ++j) {
    const SourceTexts s = source_at(j);
    const uint64_t field = array + 8 + uint64_t{j} * 8, to_source = next - field;
    std::memcpy(block + field, &to_source, 8);
    const uint64_t first_block = TextBlockSize(s.first_size);
    // {32, 0}; +8 the first text 24 bytes on; +16 the second after it; +24 the number; +28 the
    // flags, the rest of the word zero.
    const uint64_t words[3] = {32, 24, 16 + first_block};
    std::memcpy(block + next, words, 24);
    const uint32_t tail[2] = {static_cast<uint32_t>(s.number), uint32_t{s.flag_1} | uint32_t{s.flag_2} << 1};
    std::memcpy(block + next + 24, tail, 8);
    policy_wire_internal::WriteTextBlock(block + next + 32, s.first, s.first_size, s.readable);
    policy_wire_internal::WriteTextBlock(block + next + 32 + first_block, s.second, s.second_size, s.readable);
    next += 32 + first_block + TextBlockSize(s.second_size);
  }
  if (origin) {
    // {16, 0; +8 the text 8 bytes on}, then the text.
    const uint64_t words[2] = {16, 8};
    std::memcpy(block + next, words, 16);
    policy_wire_internal::WriteTextBlock(block + next + 16, origin->data(), static_cast<uint32_t>(origin->size()),
                                         true);
  }
  text_used_ = static_cast<uint32_t>(at + bytes);
  return true;
}

void PolicyDeclarationList::push_back(const PolicyDeclaration& declaration) {
  Entry e = kDefaultEntry;
  e.feature = declaration.feature;
  e.flag_a = declaration.flag_a;
  e.flag_b = declaration.flag_b;
  e.source_count = static_cast<uint32_t>(declaration.sources.size());
  for (const PolicySourceExpression& source : declaration.sources) {
    CHECK_LE(source.first.size(), size_t{0xFFFFFFFF}) << "policy source text too long";
    CHECK_LE(source.second.size(), size_t{0xFFFFFFFF}) << "policy source text too long";
  }
  if (declaration.self_origin) e.origin = ShareOrigin(*declaration.self_origin);
  if (holds_block_) {
    auto at = [&declaration](uint32_t j) {
      const PolicySourceExpression& source = declaration.sources[j];
      return SourceTexts{source.first.data(), static_cast<uint32_t>(source.first.size()), source.second.data(),
                         static_cast<uint32_t>(source.second.size()), source.number, source.flag_1, source.flag_2,
                         false};
    };
    CHECK(AppendObjects(&e, at, e.origin == kNoOrigin ? nullptr : &origins_[e.origin].text))
        << "policy declarations too long";
  } else {
    // A list that holds only its texts (a read's block would have been too long) keeps to them.
    e.first_source = static_cast<uint32_t>(sources_.size());
    for (const PolicySourceExpression& source : declaration.sources) {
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
  }
  storage_.PushEntry(e);
}

void PolicyDeclarationList::clear() {
  storage_.ClearEntries();
  shares_bytes_ = false;
  sources_.clear();
  text_used_ = 0;
  texts_used_ = 0;
  holds_block_ = true;
  origins_.clear();
}

bool PolicyDeclarationList::BuildBlock() {
  text_used_ = 0;
  // The texts hold kTextSlack bytes past their end: 16 bytes may be read from any text.
  const char* const from = text();
  // Each entry is written back once its objects are in the block (which may move the entries as
  // it grows).
  for (size_t i = 0; i < storage_.entry_count(); ++i) {
    Entry e = storage_.entries()[i];
    const Source* const read = sources_.data() + e.first_source;
    auto at = [read, from](uint32_t j) {
      const Source& s = read[j];
      return SourceTexts{from + s.first_at, s.first_size, from + s.second_at, s.second_size, s.number, s.flag_1,
                         s.flag_2, true};
    };
    // Too long: the list keeps to its texts (while it does, an entry's block place is not read).
    if (!AppendObjects(&e, at, e.origin == kNoOrigin ? nullptr : &origins_[e.origin].text)) {
      text_used_ = 0;
      return false;
    }
    storage_.entries()[i] = e;
  }
  // The sources are read from the block from now on.
  sources_.clear();
  shares_bytes_ = false;
  texts_ = {};
  texts_used_ = 0;
  holds_block_ = true;
  return true;
}

uint32_t PolicyDeclarationList::WriteBlock(ipc::bindings::Message* m) const {
  const size_t n = storage_.entry_count();
  const Entry* const entries = storage_.entries();
  const uint32_t array = m->AllocateUnfilled(static_cast<uint32_t>(block_write_size()));
  uint8_t* const p = m->data() + array;
  const uint32_t head[2] = {static_cast<uint32_t>(8 + n * 8), static_cast<uint32_t>(n)};
  std::memcpy(p, head, 8);
  // The declarations' objects right behind the array, each declaration's bytes after the one
  // before it: those lying one after another in the block with one copy, and those sharing the
  // bytes of the one before them (all alike but for their feature and flags) as copies of its copy,
  // each copy twice as long as the one before.
  uint8_t* const out = p + 8 + n * 8;
  const uint8_t* const block = this->block();
  if (!shares_bytes_) {
    // Each declaration's objects where they lie in the block, its feature and flags among them.
    for (size_t i = 0; i < n; ++i) {
      const uint64_t to_declaration = 8 * (n - i) + entries[i].block_at;
      std::memcpy(p + 8 + i * 8, &to_declaration, 8);
    }
    if (text_used_) std::memcpy(out, block, text_used_);
    return array;
  }
  uint64_t written = 0;
  for (size_t i = 0; i < n;) {
    const uint64_t begin = entries[i].block_at;
    uint64_t end = begin + entries[i].bytes;
    size_t j = i + 1;
    while (j < n && entries[j].block_at == end) end += entries[j++].bytes;
    std::memcpy(out + written, block + begin, end - begin);
    written += end - begin;
    const Entry& last = entries[j - 1];
    size_t k = j;
    while (k < n && entries[k].block_at == last.block_at && entries[k].bytes == last.bytes) ++k;
    if (k > j) {
      uint8_t* const first = out + written - last.bytes;
      const uint64_t total = uint64_t{k - j + 1} * last.bytes;
      for (uint64_t copied = last.bytes; copied < total;) {
        const uint64_t chunk = std::min(copied, total - copied);
        std::memcpy(first + copied, first, chunk);
        copied += chunk;
      }
      written += total - last.bytes;
    }
    i = k;
  }
  // Declaration i's pointer, at 8 + 8i, to its struct; its feature and flags word (the rest of the
  // word zero), +8 of it.
  uint64_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    const uint64_t to_declaration = 8 * (n - i) + at;
    std::memcpy(p + 8 + i * 8, &to_declaration, 8);
    const uint64_t feature_and_flags = uint64_t{static_cast<uint32_t>(e.feature)} |
                                       uint64_t{uint32_t{e.flag_a} | uint32_t{e.flag_b} << 1} << 32;
    std::memcpy(out + at + 8, &feature_and_flags, 8);
    at += e.bytes;
  }
  return array;
}

size_t PolicyDeclarationList::source_count() const {
  size_t n = 0;
  for (size_t i = 0; i < storage_.entry_count(); ++i) n += storage_.entries()[i].source_count;
  return n;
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
  list->storage_.ClearEntries();
  list->shares_bytes_ = false;
  list->text_used_ = 0;
  list->texts_used_ = 0;
  list->holds_block_ = true;
  list->sources_taken_ = 0;
  list->origins_taken_ = 0;
}

PolicyDeclarationListReading::~PolicyDeclarationListReading() {
  // What an earlier read left past this one's sources and origins goes.
  list_->sources_.resize(list_->sources_taken_);
  list_->origins_.resize(list_->origins_taken_);
  // A read one by one leaves only the texts: its block is laid out when it was completed.
  if (!list_->holds_block_ && done_) list_->BuildBlock();
}

void PolicyDeclarationListReading::Begin(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n) {
  list_->holds_block_ = false;
  // Growing the one vector of sources declaration by declaration would move every source read
  // so far at each step; the room they take is known from the arrays' counts. Sources held twice
  // (arrays shared between declarations, which only a reader that makes no claims takes) count
  // once for each: no more room is made than the message could hold sources.
  // (The array's elements are inside the message: the caller checked its count.)
  const uint8_t* const data = r.message()->data();
  const uint64_t size = r.message()->size();
  auto word = [data](uint64_t at) { return LoadAt<uint64_t>(data, at); };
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
  if (text > list_->texts_.size()) list_->texts_.resize(static_cast<size_t>(text));
  PolicyDeclarationList::Storage& storage = list_->storage_;
  storage.ResizeEntries(n);
  std::fill_n(storage.entries(), n, PolicyDeclarationList::kDefaultEntry);
}

bool PolicyDeclarationListReading::ReadBlock(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n) {
  // The block begins right behind the array; the claim of all it holds cannot fail once that of
  // its beginning has not.
  const uint64_t first = array + 8 + uint64_t{n} * 8;
  uint64_t end = 0;
  if (!r.Claim(first, 0) || !ReadBlockInRun(r, array, n, &end)) return false;
  if (!r.Claim(first, end - first)) return NotTaken();
  return true;
}

bool PolicyDeclarationListReading::NotTaken() {
  list_->storage_.ClearEntries();
  list_->shares_bytes_ = false;
  list_->text_used_ = 0;
  list_->texts_used_ = 0;
  list_->sources_taken_ = 0;
  list_->origins_taken_ = 0;
  return false;
}

// A declaration read object by object that the ones after it may repeat: its `size` bytes at `at`
// of the message, its last object ending `end` bytes on, its entry.
struct PolicyDeclarationListReading::Model {
  uint64_t at;
  uint64_t size;
  uint64_t end;
  const PolicyDeclarationList::Entry* entry;
};
struct PolicyDeclarationListReading::Repeats {
  uint32_t count;    // declarations read
  bool refused;      // one of them has a feature that is not a built-in one
  uint64_t padding;  // their flag words' bits past the two flags
  uint64_t next;     // where the object after the last of them must begin
  uint64_t end;      // where the last of them ends
};

// The declarations from the one at `at` on, the first one's pointer at `field` (at most `most` of
// them), for as long as each repeats the model's bytes, each object where the model's lies, but
// for its feature and flags, and begins where the one before it ends: each has the model's sources
// and self origin, its entry written at `out`. The caller has found the first one to repeat the
// model.
PolicyDeclarationListReading::Repeats PolicyDeclarationListReading::ReadRepeats(const uint8_t* data, uint64_t size,
                                                                             const Model& model, uint64_t at,
                                                                             uint64_t field,
                                                                             PolicyDeclarationList::Entry* out,
                                                                             uint32_t most) {
  const uint64_t head = LoadAt<uint64_t>(data, model.at);
  const uint8_t* const model_rest = data + model.at + 16;
  const uint64_t rest = model.size - 16;
  const PolicyDeclarationList::Entry entry = *model.entry;
  uint64_t padding = 0;
  uint32_t count = 0;
  for (; count < most; ++count, field += 8) {
    // The next one where the one before it ends, its first word and all from its third on the
    // model's.
    if (count != 0 && (LoadAt<uint64_t>(data, field) != at - field || at + model.size > size ||
                       LoadAt<uint64_t>(data, at) != head || std::memcmp(data + at + 16, model_rest, rest) != 0))
      break;
    // The feature and the flags word (the list reads them from its block).
    const int32_t feature = LoadAt<int32_t>(data, at + 8);
    if (!IsKnownPermissionsPolicyFeature(feature)) return {count, true, 0, 0, 0};
    const uint32_t flags = LoadAt<uint32_t>(data, at + 12);
    padding |= flags & ~3u;
    PolicyDeclarationList::Entry e = entry;
    e.feature = feature;
    e.flag_a = (flags & 1) != 0;
    e.flag_b = (flags & 2) != 0;
    out[count] = e;
    at += model.size;
  }
  return {count, false, padding, at, at - model.size + model.end};
}

bool PolicyDeclarationListReading::ReadBlockInRun(const ipc::bindings::PayloadReader& r, uint64_t array, uint32_t n,
                                                  uint64_t* block_end) {
  PolicyDeclarationList& list = *list_;
  const uint8_t* const data = r.message()->data();
  const uint64_t size = r.message()->size();
  auto word = [data](uint64_t at) { return LoadAt<uint64_t>(data, at); };
  auto round_up = [](uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; };
  // The bits the wire holds as padding, or-ed together: the flag words past their two bits, the
  // bytes after each text in its last word (the `n` bytes after the header at `text`).
  // The last word of a text's bytes (its header itself when it has none) lies inside its block,
  // and the bits past its `n % 8` bytes are padding (none when the text fills the word).
  uint64_t padding = 0;
  static constexpr uint64_t kPastBytes[8] = {0,
                                             ~uint64_t{0} << 8,
                                             ~uint64_t{0} << 16,
                                             ~uint64_t{0} << 24,
                                             ~uint64_t{0} << 32,
                                             ~uint64_t{0} << 40,
                                             ~uint64_t{0} << 48,
                                             ~uint64_t{0} << 56};
  auto text_padding = [&word, &round_up](uint64_t text, uint64_t n) {
    return word(text + round_up(n)) & kPastBytes[n & 7];
  };
  // What differs in a header {8 + k * width, k} read as one word from the exact one for its
  // count: 0 when its byte count is exactly that.
  auto inexact = [](uint64_t header, uint64_t width) { return (header & 0xFFFFFFFFu) ^ (8 + (header >> 32) * width); };
  // The array holds exactly its pointers (its count and bounds the caller checked, and claimed
  // it); the block begins right behind it.
  if (inexact(word(array), 8) != 0) return false;
  const uint64_t first = array + 8 + uint64_t{n} * 8;
  auto not_taken = [this] { return NotTaken(); };
  // Room for the declarations, each written whole below. Their sources are read where they lie in
  // the block: nothing is held for them. Where the entries must grow, room for the block is made
  // with them in one allocation: what is left of the message, up to a guess of kBlockGuess bytes a
  // declaration and kBlockGuess * 8 more (a larger block grows once at the end).
  PolicyDeclarationList::Storage& storage = list.storage_;
  if (n > storage.entry_room()) {
    const uint64_t guess = std::min(size - first, (uint64_t{n} + 8) * PolicyDeclarationList::kBlockGuess);
    storage.Reserve(n, std::max<uint64_t>(storage.text_room(), guess + PolicyDeclarationList::kTextSlack));
  }
  storage.ResizeEntries(n);
  PolicyDeclarationList::Entry* const entries = storage.entries();
  // The text of the last self origin taken (`last_origin_size` bytes at `last_origin_text` of the
  // message) when it is a tuple origin, which the next declaration shares when its text is the
  // same; 0 while there is none.
  uint64_t last_origin_text = 0, last_origin_size = 0;
  // The last declaration read object by object (`model_size` bytes at `model_at`, its last object
  // ending `model_end` bytes on), which the declarations after it may repeat: a declaration's
  // objects are mostly those of the one before it (one allowlist for many features), and a
  // declaration whose bytes are the model's but for its feature and flags lies as the model lies,
  // with the same sources and self origin. The model is one that can be shared (no self origin, or a
  // tuple origin). Its words that give the objects' places and counts are compared first, which
  // tells most declarations of their own at once; after a full compare that fails, the next tries
  // come 2, 4, 8, ... declarations on (`next_try`), and after one that holds, on the next one again.
  uint64_t model_at = 0, model_size = 0, model_end = 0;
  const PolicyDeclarationList::Entry* model = nullptr;
  uint64_t next_try = 0, try_skip = 1;
  // Where the next object must begin, and where the last one ended. Every object is checked to
  // lie inside the message before it is read; offsets stay far below 2^64 (each step adds at
  // most 2^32 + 48).
  uint64_t next = first, end = first;
  // The runs of declarations read as repeats of their model, whose bytes the block does not take
  // (their entries hold the model's place): the first kMostSkips of them.
  struct Skip {
    uint64_t begin, end;
  };
  static constexpr uint32_t kMostSkips = 8;
  Skip skips[kMostSkips];
  uint32_t skip_count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t field = array + 8 + uint64_t{i} * 8;
    const uint64_t at = next;
    if (word(field) != at - field) return not_taken();
    PolicyDeclarationList::Entry& e = entries[i];
    // The model's bytes again, but for the feature and flags: its first word and all from its
    // third on (the words that give the objects' places and counts first).
    if (model != nullptr && i >= next_try && at + model_size <= size && word(at) == word(model_at) &&
        word(at + 16) == word(model_at + 16) && word(at + 24) == word(model_at + 24) &&
        word(at + 32) == word(model_at + 32)) {
      if (std::memcmp(data + at + 40, data + model_at + 40, model_size - 40) == 0) {
        const Repeats repeats =
            ReadRepeats(data, size, {model_at, model_size, model_end, model}, at, field, &entries[i], n - i);
        if (repeats.refused) return not_taken();
        // Their bytes are not copied (where there are too many runs to note, the later ones are).
        if (skip_count < kMostSkips) skips[skip_count++] = {at, repeats.next};
        list.shares_bytes_ = true;
        i += repeats.count - 1;
        padding |= repeats.padding;
        end = repeats.end;
        next = repeats.next;
        try_skip = 1;
        continue;
      }
      // Lists whose declarations differ but in their texts: tried again after 2, 4, 8, ... more.
      try_skip *= 2;
      next_try = i + try_skip;
    }
    // {32, 0}; +8 the feature; +12 the flags; +16 the sources right behind; +24 the self origin
    // or null; then the source array's header {8 + 8m, m}.
    if (at + 40 > size || word(at) != 32 || word(at + 16) != 16) return not_taken();
    const uint64_t sources_at = at + 32, sources_header = word(sources_at), m = sources_header >> 32;
    if (inexact(sources_header, 8) != 0) return not_taken();
    e.block_at = static_cast<uint32_t>(at - first);
    std::memcpy(&e.feature, data + at + 8, 4);
    if (!IsKnownPermissionsPolicyFeature(e.feature)) return not_taken();
    const uint32_t flags = LoadAt<uint32_t>(data, at + 12);
    padding |= flags & ~3u;
    e.flag_a = (flags & 1) != 0;
    e.flag_b = (flags & 2) != 0;
    next = end = sources_at + 8 + m * 8;
    if (next > size) return not_taken();
    e.source_count = static_cast<uint32_t>(m);
    for (uint64_t j = 0; j < m; ++j) {
      const uint64_t source_field = sources_at + 8 + j * 8, source = next;
      // {32, 0}; +8 the first text right behind; +16 the second after it; +24 the number; +28
      // the flags; then the first text's header {8 + k, k}, k > 0, its bytes, and the second
      // text's header right after them.
      if (word(source_field) != source - source_field || source + 40 > size || word(source) != 32 ||
          word(source + 8) != 24)
        return not_taken();
      const uint64_t first_text = source + 32, first_header = word(first_text), first_size = first_header >> 32;
      if (inexact(first_header, 1) != 0 || first_size == 0) return not_taken();
      const uint64_t second_text = first_text + 8 + round_up(first_size);
      if (second_text + 8 > size || word(source + 16) != second_text - (source + 16)) return not_taken();
      const uint64_t second_header = word(second_text), second_size = second_header >> 32;
      end = second_text + 8 + second_size;
      next = round_up(end);
      if (inexact(second_header, 1) != 0 || next > size) return not_taken();
      padding |= (LoadAt<uint32_t>(data, source + 28) & ~3u) | text_padding(first_text, first_size) |
                 text_padding(second_text, second_size);
    }
    // The declaration read object by object becomes the model of the next ones.
    auto take_as_model = [&](bool shared) {
      model = shared ? &e : nullptr;
      model_at = at;
      model_size = next - at;
      model_end = end - at;
      e.bytes = static_cast<uint32_t>(model_size);
    };
    const uint64_t to_origin = word(at + 24);
    if (to_origin == 0) {
      e.origin = PolicyDeclarationList::kNoOrigin;
      take_as_model(true);
      continue;
    }
    // {16, 0; +8 the text right behind}, then the text's header {8 + k, k} and its bytes.
    const uint64_t origin = next, text = origin + 16;
    if (to_origin != origin - (at + 24)) return not_taken();
    // The objects of the last self origin taken again, byte for byte (a short text's 32 or 40
    // bytes, compared as words): the same tuple origin, shared, and nothing in them to check again.
    if (last_origin_text != 0 && last_origin_size <= 16) {
      const uint64_t bytes = 24 + round_up(last_origin_size), last = last_origin_text - 24;
      if (origin + bytes <= size) {
        uint64_t differ = 0;
        for (uint64_t k = 0; k < 32; k += 8) differ |= word(last + k) ^ word(origin + k);
        if (bytes > 32) differ |= word(last + 32) ^ word(origin + 32);
        if (differ == 0) {
          e.origin = list.origins_taken_ - 1;
          end = text + 8 + last_origin_size;
          next = origin + bytes;
          take_as_model(true);
          continue;
        }
      }
    }
    if (origin + 24 > size) return not_taken();
    if (word(origin) != 16 || word(origin + 8) != 8) return not_taken();
    const uint64_t text_header = word(text), text_size = text_header >> 32;
    if (inexact(text_header, 1) != 0) return not_taken();
    end = text + 8 + text_size;
    next = round_up(end);
    if (next > size) return not_taken();
    padding |= text_padding(text, text_size);
    // The same tuple origin as the last one taken: shared, the texts compared where they lie.
    // Origin texts are short: up to 16 bytes are compared as two words where both texts have
    // 16 bytes of the message behind them.
    if (last_origin_text != 0 && last_origin_size == text_size &&
        (text_size <= 16 && text + 24 <= size
             ? SameShortBytes(data + last_origin_text, data + text + 8, text_size)
             : std::memcmp(data + last_origin_text, data + text + 8, text_size) == 0)) {
      e.origin = list.origins_taken_ - 1;
      take_as_model(true);
      continue;
    }
    if (!PolicySelfOriginReader(&list, i).SetText(reinterpret_cast<const char*>(data + text + 8),
                                                  static_cast<uint32_t>(text_size)))
      return not_taken();
    const bool shared = !list.origins_[list.origins_taken_ - 1].origin->opaque();
    last_origin_text = shared ? text + 8 : 0;
    last_origin_size = text_size;
    // An opaque origin is a fresh one for each declaration: one holding it is no model.
    take_as_model(shared);
  }
  // Every object begins at or after the end of the one before it: one claim holds them all.
  *block_end = end;

  // One copy of the block (up to the end of the last text's word, inside the message) but for
  // the runs of repeats noted, then its padding zeroed where it holds anything.
  const uint64_t block_size = next - first;
  storage.GrowText(static_cast<size_t>(block_size + PolicyDeclarationList::kTextSlack));
  uint8_t* const block = storage.text();
  uint64_t from = first;
  for (uint32_t k = 0; k < skip_count; ++k) {
    std::memcpy(block + (from - first), data + from, skips[k].begin - from);
    from = skips[k].end;
  }
  if (next > from) std::memcpy(block + (from - first), data + from, next - from);
  list.text_used_ = static_cast<uint32_t>(block_size);
  if (padding != 0) [[unlikely]]
    ZeroPadding();
  return true;
}

void PolicyDeclarationListReading::ZeroPadding() {
  PolicyDeclarationList& list = *list_;
  uint8_t* const block = list.storage_.text();
  auto word = [block](uint64_t at) { return LoadAt<uint64_t>(block, at); };
  auto mask_flags = [block](uint64_t at) {
    const uint32_t flags = LoadAt<uint32_t>(block, at) & 3u;
    std::memcpy(block + at, &flags, 4);
  };
  // The byte array {8 + k, k} at `at`: zeros after its k bytes.
  auto zero_after_text = [block](uint64_t at) { ZeroPaddingAfter(block, at + 8 + LoadAt<uint32_t>(block, at + 4)); };
  for (size_t i = 0; i < list.storage_.entry_count(); ++i) {
    const PolicyDeclarationList::Entry& e = list.storage_.entries()[i];
    mask_flags(e.block_at + 12);
    // The source array right behind the struct; each source {32, 0; +8 the first text 24 bytes
    // on, +16 the second, +28 the flags}.
    const uint64_t array = e.block_at + 32;
    for (uint32_t j = 0; j < e.source_count; ++j) {
      const uint64_t field = array + 8 + uint64_t{j} * 8, source = field + word(field);
      mask_flags(source + 28);
      zero_after_text(source + 32);
      zero_after_text(source + 16 + word(source + 16));
    }
    // {16, 0; +8 the text 8 bytes on}.
    if (e.origin != PolicyDeclarationList::kNoOrigin) zero_after_text(e.block_at + 24 + word(e.block_at + 24) + 16);
  }
}

PolicyDeclarationListReading::InOrder PolicyDeclarationListReading::ReadInOrder(const ipc::bindings::PayloadReader& r,
                                                                               uint64_t at, uint32_t i) {
  PolicyDeclarationList& list = *list_;
  ipc::bindings::InOrderRun run;
  if (!run.Begin(r, at, 32)) return InOrder::kNotInOrder;
  // Where the list stands before the declaration, to go back to for the generated reader (the
  // self origin, read last, is taken only when nothing can fail after it).
  const uint32_t sources_taken = list.sources_taken_, text_used = list.texts_used_;
  auto not_in_order = [this, i, sources_taken, text_used] { return Rewind(i, sources_taken, text_used); };
  // In the generated reader's order: the feature and flags, the sources (each its first text,
  // then the second, the number and flags), the self origin.
  PolicyDeclarationList::Entry& e = list.storage_.entries()[i];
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
  list_->storage_.entries()[i] = PolicyDeclarationList::kDefaultEntry;
  list_->sources_taken_ = sources_taken;
  list_->texts_used_ = text_used;
  return InOrder::kNotInOrder;
}

bool PolicyDeclarationList::GrowSources(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  sources_.resize(static_cast<size_t>(end));
  return true;
}

bool PolicyDeclarationList::GrowTexts(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  // Doubling: texts are appended one by one. New texts start with room for a few sources.
  texts_.resize(static_cast<size_t>(std::max<uint64_t>({end + kTextSlack, uint64_t{texts_.size()} * 2, 256})));
  return true;
}

bool PolicyDeclarationList::GrowBlock(uint64_t end) {
  if (end > std::numeric_limits<uint32_t>::max()) return false;
  // Doubling: declarations are added one by one. A new block starts with room for a few.
  storage_.GrowText(static_cast<size_t>(std::max<uint64_t>({end + kTextSlack, uint64_t{storage_.text_room()} * 2, 256})));
  return true;
}

bool PolicySelfOriginReader::SetAnother(std::string_view text) {
  PolicyDeclarationList& list = *list_;
  // The next origin of an earlier read, when it is this tuple origin, is kept as it is; an opaque
  // one is parsed each time, so each "null" stays a fresh origin of its own.
  const uint32_t next = list.origins_taken_;
  if (next < list.origins_.size()) {
    PolicyDeclarationList::SharedOrigin& slot = list.origins_[next];
    if (slot.origin->opaque() || slot.text.view() != text) {
      std::optional<net::Origin> origin = net::Origin::FromSerialized(text);
      if (!origin) return false;
      slot.origin = std::move(origin);
      slot.text.assign(text);
    }
  } else {
    std::optional<net::Origin> origin = net::Origin::FromSerialized(text);
    if (!origin) return false;
    PolicyDeclarationList::SharedOrigin& slot = list.origins_.emplace_back();
    slot.origin = std::move(origin);
    slot.text.assign(text);
  }
  list.storage_.entries()[entry_].origin = next;
  list.origins_taken_ = next + 1;
  return true;
}

}  // namespace render_common
