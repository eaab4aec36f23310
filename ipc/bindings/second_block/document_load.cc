/*
 * Decodes three large records (document load, load request, load start) from message payloads,
 * with the nested records and flag maps they contain. Each public reader hands ReadIntoNewRecord a
 * function that checks the struct's size, then fills the members in number order and stops at the
 * first failure. Null pointer fields are treated in one of three ways: they fail the read, leave
 * the member as it was, or empty an owner or optional; the helper chosen for a field decides
 * which. The request body is a raw pointer released by hand, and the tree readers call each other
 * with a depth limit.
 */
#include "ipc/bindings/second_block/document_load.h"

#include <utility>

#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

// The struct behind the pointer field at `field`: false when out of bounds; *at is 0 for null.
bool Behind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Null counts as success, so a caller has to test *at before reading through it.
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

// `byte` is a payload offset and `bit` runs from 0 to 7: a byte of 0x24 has bits 2 and 5 set.
bool Bit(const PayloadReader& r, uint64_t byte, int bit) { return (r.Get<uint8_t>(byte) >> bit) & 1; }

// A URL or origin struct behind `field` into an optional: null disengages.
bool ReadOptionalUrl(const PayloadReader& r, uint64_t field, std::optional<net::Url>* out) {
  return ReadOptionalNestedRecord(r, field, out, ReadUrlStruct);
}

bool ReadOptionalOrigin(const PayloadReader& r, uint64_t field, std::optional<net::Origin>* out) {
  return ReadOptionalNestedRecord(r, field, out, ReadOriginStruct);
}

bool ReadUrlArray(const PayloadReader& r, uint64_t field, std::vector<net::Url>* out) {
  // The callback receives the slot holding the pointer, not its target, so it resolves the pointer
  // itself. One null URL fails the whole array.
  return ReadArraySlots(r, field, out, [](const PayloadReader& reader, uint64_t slot, net::Url* url) {
    uint64_t at = 0;
    return reader.Target(slot, &at) && at != 0 && ReadUrlStruct(reader, at, url);
  });
}

// Null leaves *out alone, so in a freshly made record the member keeps its default.
bool ReadBoxedInt64(const PayloadReader& r, uint64_t field, int64_t* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && (at == 0 || ReadInt64Struct(r, at, out));
}

bool ReadPartitionKey(const PayloadReader& r, uint64_t field, render_common::StoragePartitionKey* out) {
  uint64_t at = 0;
  if (!Behind(r, field, 16, &at)) return false;
  // An absent key is accepted and leaves *out unchanged; a present one must deserialize, or the
  // read fails.
  if (at == 0) return true;
  std::string text;
  if (!r.String(at + 8, &text)) return false;
  std::optional<render_common::StoragePartitionKey> key = render_common::DeserializeStoragePartitionKey(text);
  if (!key) return false;
  *out = std::move(*key);
  return true;
}

// Reads an owned record behind `field` with `read(r, at, record*)`: null empties the owner.
template <typename T, typename Read>
bool ReadOwned(const PayloadReader& r, uint64_t field, std::unique_ptr<T>* owner, Read read) {
  // `read` has to check the struct's size itself, since only the pointer is resolved here. The new
  // record is installed before it is filled, so after a failure the owner holds a partly read one.
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    owner->reset();
    return true;
  }
  *owner = std::make_unique<T>();
  return read(r, at, owner->get());
}

bool ReadEntry(const PayloadReader& r, uint64_t at, DocumentEntryRecord* out) {
  // The comma expression makes the assignment count as true; without it an entry whose value is 0
  // would fail the read.
  return r.Struct(at, 24) && r.String(at + 8, &out->name) && (out->value = r.Get<int64_t>(at + 16), true);
}

bool ReadElement(const PayloadReader& r, uint64_t at, DocumentElement* out) {
  if (!r.Struct(at, 24)) return false;
  out->kind = r.Get<int32_t>(at + 8);
  return r.String(at + 16, &out->text);
}

bool ReadWordBlock(const PayloadReader& r, uint64_t at, WordBlockRecord* out) {
  if (!r.Struct(at, 24)) return false;
  out->word = r.Get<uint32_t>(at + 8);
  // The block is allocated before the bytes are read, so a record read with success has a non-null
  // block, even for an empty array.
  out->block = std::make_unique<std::vector<uint8_t>>();
  return DeserializeByteArrayOrClear(r, at + 16, out->block.get());
}

bool ReadUrlLists(const PayloadReader& r, uint64_t at, UrlListsRecord* out) {
  return r.Struct(at, 32) && DeserializeStringArrayOrClear(r, at + 8, &out->names) &&
         ReadUrlArray(r, at + 16, &out->first) && ReadUrlArray(r, at + 24, &out->second);
}

// Half of the tree recursion: a node reads its detail here, and the detail reads its child nodes
// one level deeper. `depth` is that of the owning node, and this is the one place where it grows.
bool ReadDetailChildren(const PayloadReader& r, uint64_t at, TreeDetailRecord* out, int depth) {
  return r.Struct(at, 32) && r.String(at + 8, &out->text) && DeserializeStringArrayOrClear(r, at + 16, &out->names) &&
         ReadTreeNodeArray(r, at + 24, &out->children, depth + 1);
}

}  // namespace

// --- maps of flags ------------------------------------------------------------------------------

bool ReadTextFlagMapSorted(const PayloadReader& r, uint64_t field, TextFlagMapEntries* out) {
  // Reading goes through a local map, so *out keeps its old content when the wire map is bad.
  TextFlagMap read;
  if (!ReadTextFlagMap(r, field, &read)) return false;
  TextFlagMapEntries pairs;
  pairs.reserve(read.size());
  for (TextFlagEntry& e : read) pairs.emplace_back(std::move(e.text), e.flag);
  // The order is that of std::string's operator<, by character value and not by locale; "B" comes
  // before "a".
  SortKeepingFirstOfEqualKeys(&pairs, [](const std::string& a, const std::string& b) { return a < b; });
  *out = std::move(pairs);
  return true;
}

// Works like ReadTextFlagMapSorted with integer keys: *out changes only on success. The comparison
// is signed, so key -1 sorts before key 0.
bool ReadIdFlagMap(const PayloadReader& r, uint64_t field, IdFlagMap* out) {
  NumberFlagMap read;
  if (!ReadNumberFlagMap(r, field, &read)) return false;
  IdFlagMap pairs;
  pairs.reserve(read.size());
  for (const NumberFlagEntry& e : read) pairs.emplace_back(e.key, e.flag);
  SortKeepingFirstOfEqualKeys(&pairs, [](int32_t a, int32_t b) { return a < b; });
  *out = std::move(pairs);
  return true;
}

// --- nested records -----------------------------------------------------------------------------

bool ReadValueTripleRecord(const PayloadReader& r, uint64_t at, ValueTripleRecord* out) {
  if (!r.Struct(at, 40)) return false;
  for (int i = 0; i < 3; ++i) {
    // The three boxed values sit at offsets 8, 16 and 24. A null box leaves its entry as it was
    // and does not fail the triple.
    if (!ReadBoxedInt64(r, at + 8 + 8 * i, &out->values[i])) return false;
  }
  out->first = r.Get<uint32_t>(at + 32);
  out->second = r.Get<uint32_t>(at + 36);
  return true;
}

// The texts are copied, while the detail changes owner and may be null for a node without one.
TreeNodeRecord::TreeNodeRecord(int32_t v, const std::optional<std::string>& first,
                               const std::optional<std::string>& second, const std::optional<std::string>& third,
                               std::unique_ptr<TreeDetailRecord> d)
    : value(v), texts{first, second, third}, detail(std::move(d)) {}
// A node owns its detail and the detail owns its children, so this destroys the whole subtree
// recursively.
TreeNodeRecord::~TreeNodeRecord() = default;

TreeDetailRecord::TreeDetailRecord(const std::string& t, std::vector<std::string>&& n,
                                   std::vector<std::unique_ptr<TreeNodeRecord>>&& c)
    : text(t), names(std::move(n)), children(std::move(c)) {}

bool ReadTreeNodeRecord(const PayloadReader& r, uint64_t at, TreeNodeRecord* out, int depth) {
  // The depth test comes before any read and bounds the recursion, and with it the stack used. The
  // root has depth 0, so kMaxTreeDepth + 1 levels of nodes are accepted and a deeper tree fails as
  // a whole.
  if (depth > kMaxTreeDepth || !r.Struct(at, 48)) return false;
  out->value = r.Get<int32_t>(at + 8);
  for (int i = 0; i < 3; ++i) {
    if (!r.OptionalString(at + 16 + 8 * i, &out->texts[i])) return false;
  }
  // `depth` is passed on unchanged; ReadDetailChildren adds the one for the next level.
  return ReadOwned(r, at + 40, &out->detail, [depth](const PayloadReader& reader, uint64_t d, TreeDetailRecord* detail) {
    return ReadDetailChildren(reader, d, detail, depth);
  });
}

// `depth` is the level of the elements themselves, not of their parent. The last callback handles
// a null element by emptying its slot, so code that walks the children has to expect null owners.
bool ReadTreeNodeArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<TreeNodeRecord>>* out,
                       int depth) {
  return ReadPointerArrayInto(
      r, field, out,
      [depth](const PayloadReader& reader, uint64_t at, std::unique_ptr<TreeNodeRecord>* slot) {
        *slot = std::make_unique<TreeNodeRecord>();
        return ReadTreeNodeRecord(reader, at, slot->get(), depth);
      },
      [](std::unique_ptr<TreeNodeRecord>* slot) { slot->reset(); });
}

bool ReadScaledRecord(const PayloadReader& r, uint64_t at, ScaledRecord* out) {
  if (!r.Struct(at, 40) || !Read32BitArrayToVector2(r, at + 8, &out->list)) return false;
  uint64_t token = 0;
  // A null token pointer is allowed and leaves the token member untouched; a token that is present
  // must be readable.
  if (!r.Target(at + 16, &token) || (token != 0 && !ReadTokenStruct(r, token, &out->token))) return false;
  out->value = r.Get<uint32_t>(at + 24);
  out->count = r.Get<int32_t>(at + 28);
  out->scale = r.Get<float>(at + 32);
  // A negative count rejects the record, but only after the fields have been stored, so *out must
  // not be used after a false result.
  return out->count >= 0;
}

bool ReadOptionalDetailRecord(const PayloadReader& r, uint64_t at, OptionalDetailRecord* out) {
  if (!r.Struct(at, 24)) return false;
  out->state = r.Get<uint32_t>(at + 8);
  // States 0 and 1 are the only ones accepted; a 2 fails the read, though it has already been
  // stored.
  return out->state <= 1 && r.String(at + 16, &out->text);
}

void DestroyOptionalDetailRecord(OptionalDetailRecord* record) { record->text.clear(); }

void DestroyUrlListsRecord(UrlListsRecord* record) {
  record->second.clear();
  record->first.clear();
  record->names.clear();
}

// --- the document load record -------------------------------------------------------------------

void InitDocumentLoadRecord(DocumentLoadRecord* record) { *record = DocumentLoadRecord{}; }

// Releases what the record holds but is no full reset: numbers, flags, the two partition keys and
// the token keep their values. InitDocumentLoadRecord is the call that restores the defaults.
void DestroyDocumentLoadRecord(DocumentLoadRecord* record) {
  // Reverse member order; owners and optionals release what they hold.
  record->text_53.reset();
  record->five_flags.reset();
  record->url_lists.reset();
  record->token_pair.reset();
  record->tree.reset();
  record->detail.reset();
  record->id_flags.clear();
  record->value_45.reset();
  record->scaled.reset();
  record->text_42.clear();
  record->text_39.clear();
  record->more_urls.clear();
  record->wide_lists.reset();
  record->word_block.reset();
  record->numbers.clear();
  record->names.clear();
  record->policy = render_common::FramePolicyRecord{};
  record->elements.clear();
  record->triple.reset();
  record->text_flags.clear();
  record->text_12.clear();
  record->text_10.clear();
  record->url_9 = net::Url();
  record->text_8.clear();
  record->entries.clear();
  record->response_heads.clear();
  record->urls.clear();
  record->origin.reset();
}

namespace {

bool ReadDocumentLoadMembers(const PayloadReader& r, uint64_t at, DocumentLoadRecord* d) {
  // This one check covers each fixed offset used below; the last pointer field starts at 296 and
  // ends at 304.
  if (!r.Struct(at, 304)) return false;
  // Thirteen flags share these two bytes, with bits handed out in member order: flag_4 is bit 0 of
  // byte 32, flag_30 its bit 7, and flag_31 starts over at bit 0 of byte 33.
  const uint64_t b32 = at + 32, b33 = at + 33;
  if (!ReadOptionalOrigin(r, at + 8, &d->origin) || !ReadPartitionKey(r, at + 16, &d->first_key) ||
      !ReadPartitionKey(r, at + 24, &d->second_key))
    return false;
  d->flag_4 = Bit(r, b32, 0);
  if (!ReadUrlArray(r, at + 40, &d->urls)) return false;
  // A null response head is accepted and leaves an empty owner in the list, unlike the entries
  // read next.
  if (!ReadPointerArrayInto(
          r, at + 48, &d->response_heads,
          [](const PayloadReader& reader, uint64_t head, std::unique_ptr<UrlResponseHead>* slot) {
            return DeserializeUrlResponseHead(reader, head, slot);
          },
          [](std::unique_ptr<UrlResponseHead>* slot) { slot->reset(); }))
    return false;
  // A null entry fails the list.
  if (!ReadArraySlots(r, at + 56, &d->entries, [](const PayloadReader& reader, uint64_t slot, DocumentEntryRecord* e) {
        uint64_t entry = 0;
        return reader.Target(slot, &entry) && entry != 0 && ReadEntry(reader, entry, e);
      }))
    return false;
  if (!r.String(at + 64, &d->text_8) || !ReadUrlField(r, at + 72, &d->url_9) || !r.String(at + 80, &d->text_10))
    return false;
  d->flag_11 = Bit(r, b32, 1);
  if (!r.String(at + 88, &d->text_12)) return false;
  // The wire order is not the member order: 32-bit values are paired to fill 8-byte slots. This
  // one shares its slot with the flag bytes, value_23 sits beside value_18, and value_43 beside
  // value_35.
  d->value_13 = r.Get<uint32_t>(at + 36);
  if (!ReadTextFlagMapSorted(r, at + 96, &d->text_flags)) return false;
  d->flag_15 = Bit(r, b32, 2);
  d->value_16 = r.Get<int32_t>(at + 104);
  d->value_17 = r.Get<int32_t>(at + 108);
  d->value_18 = r.Get<uint32_t>(at + 112);
  d->flag_19 = Bit(r, b32, 3);
  d->flag_20 = Bit(r, b32, 4);
  d->flag_21 = Bit(r, b32, 5);
  if (!ReadOwned(r, at + 120, &d->triple, ReadValueTripleRecord)) return false;
  d->value_23 = r.Get<uint32_t>(at + 116);
  uint64_t token = 0;
  // Null leaves the token as it was; the same rule holds for the policy further down.
  if (!r.Target(at + 128, &token) || (token != 0 && !ReadTokenStruct(r, token, &d->token))) return false;
  if (!ReadPointerArrayInto(
          r, at + 136, &d->elements,
          [](const PayloadReader& reader, uint64_t e, std::unique_ptr<DocumentElement>* slot) {
            *slot = std::make_unique<DocumentElement>();
            return ReadElement(reader, e, slot->get());
          },
          [](std::unique_ptr<DocumentElement>* slot) { slot->reset(); }))
    return false;
  d->flag_26 = Bit(r, b32, 6);
  d->value_27 = r.Get<int64_t>(at + 144);
  uint64_t policy = 0;
  if (!r.Target(at + 152, &policy) || (policy != 0 && !render_common::ReadFramePolicyRecord(r, policy, &d->policy)))
    return false;
  if (!DeserializeStringArrayOrClear(r, at + 160, &d->names)) return false;
  d->flag_30 = Bit(r, b32, 7);
  d->flag_31 = Bit(r, b33, 0);
  if (!Read32BitArrayToVector2(r, at + 168, &d->numbers)) return false;
  d->flag_33 = Bit(r, b33, 1);
  if (!ReadOwned(r, at + 176, &d->word_block, ReadWordBlock)) return false;
  d->value_35 = r.Get<int32_t>(at + 184);
  // ReadWideTextValueLists takes the owner itself and not a record already made, so ReadOwned does
  // not fit and null is handled here. The five flags below follow the same pattern.
  uint64_t wide = 0;
  if (!r.Target(at + 192, &wide)) return false;
  if (wide == 0) {
    d->wide_lists.reset();
  } else if (!ReadWideTextValueLists(r, wide, &d->wide_lists)) {
    return false;
  }
  if (!ReadUrlArray(r, at + 200, &d->more_urls) || !ReadBoxedInt64(r, at + 208, &d->value_38) ||
      !r.String(at + 216, &d->text_39))
    return false;
  d->flag_40 = Bit(r, b33, 2);
  d->flag_41 = Bit(r, b33, 3);
  if (!r.String(at + 224, &d->text_42)) return false;
  d->value_43 = r.Get<uint32_t>(at + 188);
  if (!ReadOptionalNestedRecord(r, at + 232, &d->scaled, ReadScaledRecord)) return false;
  if (!ReadOptionalNestedRecord(r, at + 240, &d->value_45, [](const PayloadReader& reader, uint64_t v, uint32_t* out) {
        return ReadValue32Struct(reader, v, out);
      }))
    return false;
  if (!ReadIdFlagMap(r, at + 248, &d->id_flags)) return false;
  if (!ReadOptionalNestedRecord(r, at + 256, &d->detail, ReadOptionalDetailRecord)) return false;
  // The tree's root enters at depth 0, the value from which kMaxTreeDepth is counted.
  if (!ReadOwned(r, at + 264, &d->tree, [](const PayloadReader& reader, uint64_t n, TreeNodeRecord* node) {
        return ReadTreeNodeRecord(reader, n, node, 0);
      }))
    return false;
  d->flag_49 = Bit(r, b33, 4);
  if (!ReadOptionalNestedRecord(r, at + 272, &d->token_pair, render_common::ReadTwoNestedRecords)) return false;
  if (!ReadOwned(r, at + 280, &d->url_lists, ReadUrlLists)) return false;
  uint64_t five = 0;
  if (!r.Target(at + 288, &five)) return false;
  if (five == 0) {
    d->five_flags.reset();
  } else if (!ReadFiveFlagRecord(r, five, &d->five_flags)) {
    return false;
  }
  // With the other members stored, the outcome of this last optional text decides the result.
  return r.OptionalString(at + 296, &d->text_53);
}

}  // namespace

bool ReadDocumentLoadRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<DocumentLoadRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](DocumentLoadRecord* out) { return ReadDocumentLoadMembers(r, at, out); });
}

// --- the load request record --------------------------------------------------------------------

LoadRequestRecord::~LoadRequestRecord() { ReleaseSharedRequestBody(std::exchange(body, nullptr)); }

// Rebuilds the record in place: the destructor releases the body and the other members, then a new
// object is constructed at the same address. The record must therefore be a live object on entry,
// not raw memory.
void InitLoadRequestRecord(LoadRequestRecord* record) {
  record->~LoadRequestRecord();
  new (record) LoadRequestRecord();
}

void DestroyLoadRequestRecord(LoadRequestRecord* record) {
  record->values.clear();
  // The exchange nulls the pointer before the release, so the destructor, which releases the body
  // too, does not release the same one again.
  ReleaseSharedRequestBody(std::exchange(record->body, nullptr));
  record->url_kind.reset();
  record->second_url.reset();
  record->initiator.reset();
}

namespace {

bool ReadUrlKind(const PayloadReader& r, uint64_t at, UrlKindRecord* out) {
  if (!r.Struct(at, 24) || !ReadUrlField(r, at + 8, &out->url)) return false;
  const uint32_t kind = r.Get<uint32_t>(at + 16);
  // An unknown kind is replaced, not refused: 8 stays 8, while 9 and above become 1 and the read
  // goes on.
  out->kind = kind <= 8 ? kind : 1;
  return true;
}

bool ReadLoadRequestMembers(const PayloadReader& r, uint64_t at, LoadRequestRecord* q) {
  // Covers the fixed offsets below, up to value_22 at 128; the last four bytes are not read.
  if (!r.Struct(at, 136)) return false;
  if (!ReadUrlField(r, at + 8, &q->url) || !ReadOptionalOrigin(r, at + 16, &q->initiator) ||
      !ReadOptionalUrl(r, at + 24, &q->second_url) || !ReadOwned(r, at + 32, &q->url_kind, ReadUrlKind))
    return false;
  q->value_5 = r.Get<uint32_t>(at + 40);
  q->value_6 = r.Get<uint32_t>(at + 44);
  uint64_t flags = 0;
  if (!r.Target(at + 48, &flags) || (flags != 0 && !render_common::ReadFlagSetPair(r, flags, &q->flag_sets)))
    return false;
  // Five flags share byte 56, in member order: flag_8, flag_14, flag_15, flag_16 and flag_20 are
  // bits 0 to 4.
  q->flag_8 = Bit(r, at + 56, 0);
  if (!ReadUrlField(r, at + 64, &q->url_9) || !ReadBoxedInt64(r, at + 72, &q->value_10) || !r.String(at + 80, &q->method))
    return false;
  uint64_t body = 0;
  if (!Behind(r, at + 88, 16, &body)) return false;
  // The old body goes before the wire pointer is looked at, so a null pointer leaves the request
  // without a body.
  ReleaseSharedRequestBody(std::exchange(q->body, nullptr));
  if (body != 0) {
    // The new body is attached to the record before it is filled; if its bytes cannot be read, the
    // record still holds it and its destructor releases it.
    q->body = new SharedRequestBody();
    if (!DeserializeByteArrayOrClear(r, body + 8, &q->body->bytes)) return false;
  }
  uint64_t numbers = 0;
  if (!Behind(r, at + 96, 24, &numbers)) return false;
  // Reset first, so a null pointer gives the default text and numbers and not those of an earlier
  // read.
  q->text_numbers = TextTwoNumbers{};
  if (numbers != 0) {
    if (!r.String(numbers + 8, &q->text_numbers.text)) return false;
    q->text_numbers.first = r.Get<uint32_t>(numbers + 16);
    q->text_numbers.second = r.Get<uint32_t>(numbers + 20);
  }
  q->flag_14 = Bit(r, at + 56, 1);
  q->flag_15 = Bit(r, at + 56, 2);
  q->flag_16 = Bit(r, at + 56, 3);
  q->value_17 = r.Get<uint32_t>(at + 60);
  if (!Read32BitArrayToVector2(r, at + 104, &q->values) || !r.String(at + 112, &q->text_19)) return false;
  q->flag_20 = Bit(r, at + 56, 4);
  if (!ReadBoxedInt64(r, at + 120, &q->value_21)) return false;
  q->value_22 = r.Get<uint32_t>(at + 128);
  return true;
}

}  // namespace

bool ReadLoadRequestRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<LoadRequestRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](LoadRequestRecord* out) { return ReadLoadRequestMembers(r, at, out); });
}

// --- the load start record ----------------------------------------------------------------------

bool ReadOptionalTypedToken(const PayloadReader& r, uint64_t at, std::optional<TypedToken>* out) {
  // The token lies two pointers deep: the field points to a 16-byte holder, and the holder to the
  // token struct. A null holder means no token, but a null pointer inside a holder is an error.
  uint64_t holder = 0;
  if (!r.Target(at, &holder)) return false;
  if (holder == 0) {
    out->reset();
    return true;
  }
  // The optional is engaged before the token is known to be good, so after a failure it may be
  // engaged without holding the wire's token.
  if (!out->has_value()) out->emplace();
  uint64_t inner = 0;
  Token read;
  if (!r.Struct(holder, 16) || !r.Target(holder + 8, &inner) || inner == 0 || !ReadTokenStruct(r, inner, &read))
    return false;
  // An all-zero token is refused: absence is expressed by the null holder alone.
  if (IsZeroToken(read)) return false;
  **out = read;
  return true;
}

void CopyStartOptionRecord(StartOptionRecord* target, const StartOptionRecord& source) { *target = source; }
void DestroyStartOptionRecord(StartOptionRecord* record) { record->text.clear(); }
void DestroyValueWithOptionals(ValueWithOptionals* record) {
  record->last.reset();
  record->list.clear();
  record->text.reset();
}

void InitLoadStartRecord(LoadStartRecord* record) { *record = LoadStartRecord{}; }

// Sets each numbered member, so the record may have been used before. `values` changes owner and
// may be null; the URLs and texts are copied.
void MakeLoadStartRecord(LoadStartRecord* record, const std::optional<TypedToken>& token, const std::string& text_2,
                         uint32_t value_3, bool flag_4, uint32_t value_5, uint32_t value_6, bool flag_7, bool flag_8,
                         uint32_t value_9, const net::Url& url_10, const std::string& text_11, const net::Url& url_12,
                         std::optional<StartOptionRecord> option, std::unique_ptr<ValueWithOptionals> values,
                         const std::optional<StartWindowRecord>& window, int64_t value_16, int64_t value_17,
                         uint32_t value_18, bool flag_19, bool flag_20, bool flag_21) {
  record->token = token;
  record->text_2 = text_2;
  record->value_3 = value_3;
  record->flag_4 = flag_4;
  record->value_5 = value_5;
  record->value_6 = value_6;
  record->flag_7 = flag_7;
  record->flag_8 = flag_8;
  record->value_9 = value_9;
  record->url_10 = url_10;
  record->text_11 = text_11;
  record->url_12 = url_12;
  // Reset and engaged anew, so the copy goes into a fresh record and nothing of an earlier option
  // remains. The parameter is a copy of its own, and clearing its text below does not reach the
  // caller.
  record->option.reset();
  if (option) {
    record->option.emplace();
    CopyStartOptionRecord(&*record->option, *option);
    DestroyStartOptionRecord(&*option);
  }
  // Frees the values the record held before; a null argument leaves it with none.
  record->values = std::move(values);
  record->window = window;
  record->value_16 = value_16;
  record->value_17 = value_17;
  record->value_18 = value_18;
  record->flag_19 = flag_19;
  record->flag_20 = flag_20;
  record->flag_21 = flag_21;
}

// Works from the later members back to the earlier ones. The token, the window and the plain
// numbers and flags are not touched; InitLoadStartRecord resets those as well.
void DestroyLoadStartRecord(LoadStartRecord* record) {
  if (record->values) DestroyValueWithOptionals(record->values.get());
  record->values.reset();
  if (record->option) DestroyStartOptionRecord(&*record->option);
  record->option.reset();
  record->url_12 = net::Url();
  record->text_11.clear();
  record->url_10 = net::Url();
  record->text_2.clear();
}

namespace {

// The two texts may be null and then become disengaged optionals.
bool ReadValueWithOptionals(const PayloadReader& r, uint64_t at, ValueWithOptionals* out) {
  return r.Struct(at, 32) && r.OptionalString(at + 8, &out->text) && DeserializeStringArrayOrClear(r, at + 16, &out->list) &&
         r.OptionalString(at + 24, &out->last);
}

bool ReadLoadStartMembers(const PayloadReader& r, uint64_t at, LoadStartRecord* s) {
  // 112 bytes reach exactly to the end of the last pointer field, at 104. A bad token ends the
  // read before any other member is set.
  if (!r.Struct(at, 112) || !ReadOptionalTypedToken(r, at + 8, &s->token) || !r.String(at + 16, &s->text_2)) return false;
  s->value_3 = r.Get<uint32_t>(at + 24);
  // Six flags share byte 28, again in member order: flag_4, flag_7 and flag_8 are bits 0 to 2, and
  // flag_19 to flag_21 are bits 3 to 5.
  s->flag_4 = Bit(r, at + 28, 0);
  s->value_5 = r.Get<uint32_t>(at + 32);
  s->value_6 = r.Get<uint32_t>(at + 36);
  s->flag_7 = Bit(r, at + 28, 1);
  s->flag_8 = Bit(r, at + 28, 2);
  s->value_9 = r.Get<uint32_t>(at + 40);
  if (!ReadUrlField(r, at + 48, &s->url_10) || !r.String(at + 56, &s->text_11) || !ReadUrlField(r, at + 64, &s->url_12))
    return false;
  if (!ReadOptionalNestedRecord(r, at + 72, &s->option, [](const PayloadReader& reader, uint64_t o, StartOptionRecord* out) {
        return reader.Struct(o, 16) && reader.String(o + 8, &out->text);
      }))
    return false;
  // Null empties the owner, so `values` must be tested before use, as DestroyLoadStartRecord does.
  if (!ReadOwned(r, at + 80, &s->values, ReadValueWithOptionals)) return false;
  if (!ReadOptionalNestedRecord(r, at + 88, &s->window, [](const PayloadReader& reader, uint64_t w, StartWindowRecord* out) {
        // The size check has to come before the braces below, which read both halves at fixed
        // offsets 8 and 12.
        if (!reader.Struct(w, 16)) return false;
        *out = {reader.Get<int32_t>(w + 8), reader.Get<int32_t>(w + 12)};
        return true;
      }))
    return false;
  // A null box is no error for either value and leaves the member at its default.
  if (!ReadBoxedInt64(r, at + 96, &s->value_16) || !ReadBoxedInt64(r, at + 104, &s->value_17)) return false;
  // Stored far ahead of its turn on the wire, in the slot it shares with value_9 at 40.
  s->value_18 = r.Get<uint32_t>(at + 44);
  s->flag_19 = Bit(r, at + 28, 3);
  s->flag_20 = Bit(r, at + 28, 4);
  s->flag_21 = Bit(r, at + 28, 5);
  return true;
}

}  // namespace

bool ReadLoadStartRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<LoadStartRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](LoadStartRecord* out) { return ReadLoadStartMembers(r, at, out); });
}

}  // namespace ipc::bindings
