/*
 * Reads an auction record from an IPC message, checking it on the way, and writes one back in the
 * same layout. An auction holds its params and the params hold component auctions, so the read
 * functions call each other, as do the write functions; a depth count stops the reading after one
 * level of components. Structure and rules are checked together, and a false result can leave the
 * output partly filled, so callers must not use it then. The writers check no rules. Offsets, flag
 * bits and union tags appear in both halves and must be changed together.
 */
#include "render_common/auction_record.h"

#include <cstring>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "render_common/wire_writing.h"

namespace render_common {

namespace wire = ipc::bindings;
using wire_writing::LinkString;
using wire_writing::LinkTextStruct;
using wire_writing::Put;
using wire_writing::WriteBox;

namespace {

// Both sizes include the 8-byte struct header, so the first field is at +8 and the last pointer,
// at +72, ends at 80.
constexpr uint32_t kAuctionSize = 80;
constexpr uint32_t kParamsSize = 80;

bool IsHttps(const AdOrigin& origin) { return origin.scheme == "https"; }

// The origin struct at `s` {16, 0; +8 text}.
bool ReadOriginAt(const wire::PayloadReader& r, uint64_t s, AdOrigin* out) {
  std::string text;
  // A null origin is refused, which makes the field required for callers that pass on the target
  // of a pointer unchecked.
  if (s == 0 || !r.Struct(s, 16) || !r.String(s + 8, &text)) return false;
  std::optional<AdOrigin> origin = OriginOfUrl(text);
  if (!origin) return false;
  *out = std::move(*origin);
  return true;
}

bool ReadOriginField(const wire::PayloadReader& r, uint64_t field, AdOrigin* out) {
  uint64_t s = 0;
  // Target succeeds on a null pointer and gives 0, so it is ReadOriginAt that turns a missing
  // origin into a failure.
  return r.Target(field, &s) && ReadOriginAt(r, s, out);
}

// Pointers to elements, resizing `out` to the wire count; a null array leaves it disengaged.
template <typename T, typename Read>
bool ReadPointerArray(const wire::PayloadReader& r, uint64_t field, std::optional<std::vector<T>>* out, Read read) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  // A null array and an empty one stay distinct: null disengages `out`, while a count of 0 engages
  // it with an empty list.
  if (array == 0) {
    out->reset();
    return true;
  }
  uint32_t n = 0;
  if (!r.Array(array, 8, &n)) return false;
  std::vector<T>& list = out->emplace();
  list.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    // Elements follow the 8-byte array header, so element 2 is at array + 24. The index is widened
    // before it is multiplied, so a large count cannot wrap in 32 bits. A null element fails the
    // whole read.
    if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !read(s, &list[i])) return false;
  }
  return true;
}

// Entries: 16-byte elements {key string pointer, f64}.
bool ReadEntries(const wire::PayloadReader& r, uint64_t field, std::optional<std::vector<PriorityEntry>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  uint32_t n = 0;
  if (!r.Array(array, 16, &n)) return false;
  std::vector<PriorityEntry>& list = out->emplace();
  list.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Element 1 starts at array + 24, with its key pointer there and its value at array + 32. The
    // value is taken as it comes, with no check of its range.
    const uint64_t element = array + 8 + uint64_t{i} * 16;
    if (!r.String(element, &list[i].key)) return false;
    list[i].value = r.Get<double>(element + 8);
  }
  return true;
}

// A pending-or-value union: tag 0 pending (data 0), tag 1 a value behind a nullable pointer.
template <typename ReadValue>
bool ReadPendingUnion(const wire::PayloadReader& r, uint64_t at, int32_t* kind, ReadValue read_value) {
  uint32_t size = 0, tag = 0;
  // A size of 0 is a null union, which is refused: the sender must choose one of the two states.
  if (!wire::UnionHeader(r, at, &size, &tag) || size == 0) return false;
  if (tag == 0) {
    if (r.Get<uint64_t>(at + 8) != 0) return false;
    *kind = kPendingValue;
    // The reader is called for the pending state too, so that it can clear a value left in `out`
    // by earlier use.
    return read_value(false);
  }
  if (tag != 1) {
    base::ReportNotReached();
    return false;
  }
  *kind = kPresentValue;
  return read_value(true);
}

bool StartsWithReservedPrefix(const std::string& key) {
  // sizeof counts the terminating NUL, hence the 1 taken off. A key shorter than the prefix does
  // not match.
  return key.compare(0, sizeof(kReservedPriorityPrefix) - 1, kReservedPriorityPrefix) == 0;
}

// Declared ahead because ReadParamsAt and ReadAuctionAt call each other.
bool ReadAuctionAt(const wire::PayloadReader& r, uint64_t at, AuctionRecord* out, int depth);

// `depth` is that of the auction these params belong to: 0 for the outer one, 1 for a component.
// The fields are read first and the rules between them checked at the end, since the rule for
// buyers depends on whether there are component auctions.
bool ReadParamsAt(const wire::PayloadReader& r, uint64_t at, AuctionParams* out, int depth) {
  if (!r.Struct(at, kParamsSize)) return false;
  if (!ReadPointerArray(r, at + 8, &out->buyers,
                        [&](uint64_t s, AdOrigin* origin) { return ReadOriginAt(r, s, origin); })) {
    return false;
  }
  if (!ReadPendingUnion(r, at + 16, &out->text.kind, [&](bool present) {
        out->text.value.reset();
        // Three outcomes are possible: pending, present with a text, and present with a null
        // pointer, which leaves the value empty but the kind kPresentValue.
        return !present || r.OptionalString(at + 16 + 8, &out->text.value);
      })) {
    return false;
  }
  if (!ReadPendingUnion(r, at + 32, &out->number.kind, [&](bool present) {
        out->number.value.reset();
        if (!present) return true;
        uint64_t s = 0;
        // An optional number travels as a pointer to its own 16-byte struct, the header and then
        // the value at +8, so that null can mean absent.
        if (!r.Target(at + 32 + 8, &s)) return false;
        if (s == 0) return true;
        if (!r.Struct(s, 16)) return false;
        out->number.value = r.Get<int64_t>(s + 8);
        return true;
      })) {
    return false;
  }
  if (!ReadPointerArray(r, at + 48, &out->per_buyer_priorities,
                        [&](uint64_t s, std::pair<AdOrigin, std::vector<PriorityEntry>>* entry) {
                          std::optional<std::vector<PriorityEntry>> entries;
                          if (!r.Struct(s, 24) || !ReadOriginField(r, s + 8, &entry->first) ||
                              !ReadEntries(r, s + 16, &entries)) {
                            return false;
                          }
                          // A buyer's null entry list becomes an empty one, so the two cannot be
                          // told apart after reading.
                          entry->second = entries ? std::move(*entries) : std::vector<PriorityEntry>();
                          return true;
                        })) {
    return false;
  }
  if (!ReadEntries(r, at + 56, &out->all_buyer_priorities) || !r.OptionalString(at + 64, &out->key_text)) return false;
  std::optional<std::vector<AuctionRecord>> components;
  // The lambda runs once for each element, so a component with a null or empty list of its own
  // passes, while one with even a single element fails at that element.
  if (!ReadPointerArray(r, at + 72, &components, [&](uint64_t s, AuctionRecord* component) {
        // A component's own components are refused below; never read deeper than that.
        return depth == 0 && ReadAuctionAt(r, s, component, depth + 1);
      })) {
    return false;
  }
  out->component_auctions = components ? std::move(*components) : std::vector<AuctionRecord>();

  // Buyers and component auctions exclude each other: with components, the buyers may only be
  // absent or an empty list. Without components, each buyer must be an https origin.
  if (!out->component_auctions.empty()) {
    if (out->buyers && !out->buyers->empty()) return false;
  } else if (out->buyers) {
    for (const AdOrigin& buyer : *out->buyers)
      if (!IsHttps(buyer)) return false;
  }
  // Keys with the reserved prefix are refused both in the per-buyer lists and in the list for all
  // buyers; one such key fails the whole record.
  if (out->per_buyer_priorities)
    for (const auto& [buyer, entries] : *out->per_buyer_priorities)
      for (const PriorityEntry& entry : entries)
        if (StartsWithReservedPrefix(entry.key)) return false;
  if (out->all_buyer_priorities)
    for (const PriorityEntry& entry : *out->all_buyer_priorities)
      if (StartsWithReservedPrefix(entry.key)) return false;
  for (const AuctionRecord& component : out->component_auctions)
    if (!component.params.component_auctions.empty()) return false;
  return true;
}

// Fields are read in one part and the rules between them checked in the next, after the params are
// complete. For a component this runs in full before the outer auction's rules, so a component
// must pass as an auction of its own and then also meet what the outer one asks of it.
bool ReadAuctionAt(const wire::PayloadReader& r, uint64_t at, AuctionRecord* out, int depth) {
  if (!r.Struct(at, kAuctionSize)) return false;
  if (!ReadOriginField(r, at + 8, &out->seller)) return false;
  if (!r.OptionalString(at + 16, &out->text)) return false;
  // The string read does not settle the encoding for this field, so it is checked here.
  if (out->text && !base::IsValidUtf8(*out->text)) return false;
  if (!wire::ReadOptionalTextStruct(r, at + 24, &out->decision_url) ||
      !wire::ReadOptionalTextStruct(r, at + 32, &out->second_seller_url)) {
    return false;
  }
  uint64_t params = 0;
  // The params are required: a null pointer fails the read.
  if (!r.Target(at + 40, &params) || params == 0 || !ReadParamsAt(r, params, &out->params, depth)) return false;
  // One byte holds two plain flags (1 and 8) and the presence of three optional numbers (2, 4 and
  // 16). With 18, which is 16 + 2, further_block and first_group_id are present and the rest are
  // unset. A number whose bit is clear is not read, whatever its slot holds.
  const uint8_t flags = r.Get<uint8_t>(at + 56);
  out->further_kind = r.Get<uint32_t>(at + 48);
  out->further_block.reset();
  if (flags & 16) out->further_block = r.Get<int32_t>(at + 52);
  out->first_flag = (flags & 1) != 0;
  out->first_group_id.reset();
  out->second_group_id.reset();
  if (flags & 2) out->first_group_id = r.Get<uint16_t>(at + 58);
  if (flags & 4) out->second_group_id = r.Get<uint16_t>(at + 60);
  out->second_flag = (flags & 8) != 0;
  std::vector<uint8_t> capability_bytes;
  if (!wire::DeserializeByteArrayOrClear(r, at + 64, &capability_bytes)) return false;
  out->capabilities.clear();
  // Only the two low bits are kept: a byte of 7 gives both capabilities and would be written back
  // as 3.
  for (uint8_t byte : capability_bytes)
    out->capabilities.push_back(((byte & 1) ? kFirstCapability : 0) | ((byte & 2) ? kSecondCapability : 0));
  uint64_t trailing = 0;
  if (!r.Target(at + 72, &trailing)) return false;
  out->trailing_value.reset();
  if (trailing != 0) {
    if (!r.Struct(trailing, 16)) return false;
    out->trailing_value = r.Get<int64_t>(trailing + 8);
  }

  const AuctionParams& p = out->params;
  // second_flag needs at least one buyer and a key text. Buyers in turn rule out component
  // auctions, as ReadParamsAt has checked.
  if (out->second_flag && (!p.buyers || p.buyers->empty() || !p.key_text)) return false;
  if (!IsHttps(out->seller)) return false;
  // Either the URL or the text is enough here, but not for an auction with components or for a
  // component, which both need the URL.
  if (!out->decision_url && !out->text) return false;
  if (!p.component_auctions.empty()) {
    if (!out->decision_url || out->second_flag) return false;
    for (const AuctionRecord& component : p.component_auctions)
      if (!component.decision_url) return false;
  }
  if (out->decision_url && !IsValidSellerUrl(out->seller, *out->decision_url)) return false;
  if (out->second_seller_url && !IsValidSellerUrl(out->seller, *out->second_seller_url)) return false;
  // With a further_kind of 0, first_flag must be off. With another kind, first_flag and
  // further_block exclude each other and a block may not be negative: kind 1 with block 5 passes
  // without the flag, and kind 1 with the flag passes without a block.
  if (out->further_kind == 0) return !out->first_flag;
  if (out->further_block) return !out->first_flag && *out->further_block >= 0;
  return true;
}

// --- writing ---------------------------------------------------------------------------------

void LinkEntries(wire::Message* m, uint32_t field, const std::vector<PriorityEntry>& entries) {
  const uint32_t array = wire::AllocateElementArray(m, entries.size(), 16);
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t element = static_cast<uint32_t>(array + 8 + i * 16);
    LinkString(m, element, entries[i].key);
    // The message is addressed by offset and data() is asked for again after LinkString, because a
    // pointer kept from before would go stale if adding the key moved the buffer.
    std::memcpy(m->data() + element + 8, &entries[i].value, 8);
  }
  wire::LinkOffset(m, field, array);
}

uint32_t WriteAuction(const AuctionRecord& record, wire::Message* m);

// Absent optionals are not written at all. The reader takes a zero pointer as absent, so this
// relies on a new block starting out as zeros.
uint32_t WriteParams(const AuctionParams& p, wire::Message* m) {
  const uint32_t at = wire::AllocateBlock(m, kParamsSize);
  if (p.buyers) {
    const uint32_t array = wire::AllocateElementArray(m, p.buyers->size(), 8);
    for (size_t i = 0; i < p.buyers->size(); ++i)
      LinkTextStruct(m, static_cast<uint32_t>(array + 8 + i * 8), (*p.buyers)[i].Serialize());
    wire::LinkOffset(m, at + 8, array);
  }
  // A present text without a value is written as tag 1 with the pointer left null, which keeps it
  // distinct from pending, tag 0.
  wire::SetUnionHeader(m, at + 16, p.text.kind == kPendingValue ? 0 : 1);
  if (p.text.kind != kPendingValue && p.text.value) LinkString(m, at + 16 + 8, *p.text.value);
  wire::SetUnionHeader(m, at + 32, p.number.kind == kPendingValue ? 0 : 1);
  if (p.number.kind != kPendingValue && p.number.value) {
    const uint32_t box = wire::AllocateBlock(m, 16);
    std::memcpy(m->data() + box + 8, &*p.number.value, 8);
    wire::LinkOffset(m, at + 32 + 8, box);
  }
  if (p.per_buyer_priorities) {
    const uint32_t array = wire::AllocateElementArray(m, p.per_buyer_priorities->size(), 8);
    for (size_t i = 0; i < p.per_buyer_priorities->size(); ++i) {
      const auto& [buyer, entries] = (*p.per_buyer_priorities)[i];
      const uint32_t s = wire::AllocateBlock(m, 24);
      LinkTextStruct(m, s + 8, buyer.Serialize());
      LinkEntries(m, s + 16, entries);
      wire::LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), s);
    }
    wire::LinkOffset(m, at + 48, array);
  }
  // An engaged but empty list still gets an array with a count of 0, so it does not read back as
  // absent.
  if (p.all_buyer_priorities) LinkEntries(m, at + 56, *p.all_buyer_priorities);
  if (p.key_text) LinkString(m, at + 64, *p.key_text);
  // Written even when there are no components. The reader treats null and empty alike here, so
  // nothing is lost by it.
  const uint32_t array = wire::AllocateElementArray(m, p.component_auctions.size(), 8);
  for (size_t i = 0; i < p.component_auctions.size(); ++i)
    wire::LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), WriteAuction(p.component_auctions[i], m));
  wire::LinkOffset(m, at + 72, array);
  return at;
}

uint32_t WriteAuction(const AuctionRecord& record, wire::Message* m) {
  const uint32_t at = wire::AllocateBlock(m, kAuctionSize);
  LinkTextStruct(m, at + 8, record.seller.Serialize());
  if (record.text) LinkString(m, at + 16, *record.text);
  if (record.decision_url) LinkTextStruct(m, at + 24, *record.decision_url);
  if (record.second_seller_url) LinkTextStruct(m, at + 32, *record.second_seller_url);
  wire::LinkOffset(m, at + 40, WriteParams(record.params, m));
  std::memcpy(m->data() + at + 48, &record.further_kind, 4);
  // An absent block is written as 0; bit 16 of the flags is what separates it from a real block 0.
  // The two group ids below work the same way with bits 2 and 4.
  const int32_t block = record.further_block.value_or(0);
  std::memcpy(m->data() + at + 52, &block, 4);
  // The bits must match those ReadAuctionAt tests, since the optional numbers are read only where
  // their bit is set.
  const uint8_t flags = (record.first_flag ? 1 : 0) | (record.first_group_id ? 2 : 0) |
                        (record.second_group_id ? 4 : 0) | (record.second_flag ? 8 : 0) |
                        (record.further_block ? 16 : 0);
  m->data()[at + 56] = flags;
  const uint16_t first = record.first_group_id.value_or(0), second = record.second_group_id.value_or(0);
  std::memcpy(m->data() + at + 58, &first, 2);
  std::memcpy(m->data() + at + 60, &second, 2);
  // One byte for each entry, in order, with the two capability constants mapped to bits 1 and 2;
  // other bits of an entry are dropped.
  std::vector<uint8_t> bytes;
  for (uint32_t bits : record.capabilities)
    bytes.push_back(((bits & kFirstCapability) ? 1 : 0) | ((bits & kSecondCapability) ? 2 : 0));
  wire::PayloadFragment capabilities{m};
  wire::SerializeByteArray(bytes, &capabilities);
  wire::LinkPointer(m, at + 64, capabilities);
  if (record.trailing_value) {
    const uint32_t box = wire::AllocateBlock(m, 16);
    std::memcpy(m->data() + box + 8, &*record.trailing_value, 8);
    wire::LinkOffset(m, at + 72, box);
  }
  return at;
}

}  // namespace

bool ReadAuctionParams(const wire::PayloadReader& r, uint64_t at, AuctionParams* out) {
  // Starts at depth 0, so these params may hold component auctions. Only the rules within the
  // params are checked, not those that need the seller or its URLs.
  return ReadParamsAt(r, at, out, 0);
}

bool ReadAuctionRecord(const wire::PayloadReader& r, uint64_t at, AuctionRecord* out) {
  return ReadAuctionAt(r, at, out, 0);
}

void SerializeAuctionRecord(const AuctionRecord& record, wire::PayloadFragment* fragment) {
  // The blocks go into the fragment's own message, and the fragment is left pointing at the outer
  // auction, which the caller still has to link from its own field.
  fragment->offset = WriteAuction(record, fragment->message);
}

}  // namespace render_common
