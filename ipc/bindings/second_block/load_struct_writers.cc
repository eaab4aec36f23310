/*
 * Lays out load-related records as structs in a message payload and reads some of them back. A
 * writer that takes a fragment allocates its outer block first and hands its position back through
 * the fragment; nested blocks follow behind it and are tied in with LinkPointer. Variants that
 * take a field number wrap this: they fill a local fragment, then link the field to it. Positions
 * are kept as payload offsets, so they stay usable while later allocations extend the message.
 * Readers resolve a pointer with Target, check the block with Struct, and then fetch plain numbers
 * with Get. Remotes and handles are moved into the message, so their records cannot be written a
 * second time with the same content.
 */
#include "ipc/bindings/second_block/load_struct_writers.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/validation/initializers.h"
#include "render_common/renderer_settings.h"

namespace ipc::bindings {

namespace {

using devices::NewStruct;
using devices::PutAt;

using devices::LinkString;

void LinkOrigin(Message* m, uint64_t field, const net::Origin& origin) {
  PayloadFragment f{m};
  WriteOriginStruct(origin, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// A site travels as a 16-byte struct whose pointer at +8 leads to the site's origin. ReadSite is
// the inverse and rebuilds the site from that origin.
void LinkSite(Message* m, uint64_t field, const net::SchemefulSite& site) {
  const uint32_t at = AllocateBlock(m, 16);
  LinkOrigin(m, at + 8, site.ToOrigin());
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
}

// The map struct {24, 0; keys, values} of a map keyed by `K` whose values are remotes: keys
// through `write_key`, remotes moved out as interface fields, both in the map's order.
template <typename K, typename WriteKey>
void LinkRemoteMap(Message* m, uint64_t field, std::map<K, UnboundRemote>& map, WriteKey write_key) {
  // An array of n pointers takes 8 + 8n bytes. With n = 0x1ffffffe that is 0xfffffff8, which still
  // fits 32 bits; with n = 0x1fffffff it would be 0x100000000 and wrap to 0.
  CHECK_LT(map.size(), size_t{0x1fffffff}) << "too many remotes for one map";
  const uint32_t at = AllocateBlock(m, 24);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  uint32_t i = 0;
  // Key i goes to slot keys + 8 + 8i, so the third key sits at +24. The value loop below walks the
  // same unchanged map, which is what pairs key i with remote i on the wire.
  for (const auto& [key, remote] : map) write_key(m, keys + 8 + 8 * i++, key);
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  LinkPointer(m, at + 16, PayloadFragment{m, values});
  i = 0;
  for (auto& [key, remote] : map) SerializeRemoteWithVersion(&remote, m, values + 8 + 8 * i++);
  // The remotes were given up in the loop above, so the entries are dropped as well. This has to
  // come after both loops, since each of them needs the full map.
  map.clear();
}

// Null is refused at both levels, the site struct and the origin inside it. The destination is
// assigned only after the origin has been read, so a failed read leaves it as it was.
bool ReadSite(const PayloadReader& r, uint64_t field, net::SchemefulSite* out) {
  uint64_t at = 0, origin = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 16) || !r.Target(at + 8, &origin) || origin == 0) {
    return false;
  }
  net::Origin value;
  if (!ReadOriginStruct(r, origin, &value)) return false;
  *out = net::SchemefulSite(value);
  return true;
}

}  // namespace

// --- texts cut before writing ---------------------------------------------------------------------

std::string_view CutTextForWriting(std::string_view text) {
  // A text of exactly the limit passes uncut. Past this test the text is longer than the limit, so
  // text[end] below is a valid index from the start.
  if (text.size() <= kMaxWrittenTextBytes) return text;
  size_t end = kMaxWrittenTextBytes;
  // Byte `end` is the first one dropped: while it continues a sequence, the sequence it belongs
  // to would be split, so the cut moves back to that sequence's lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  // The result is a view into the caller's text, which must outlive it. If a three-byte character
  // starts one byte before the limit, the cut moves back by one and drops that character whole; a
  // text of nothing but continuation bytes ends up empty.
  return text.substr(0, end);
}

// --- text pair map --------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> SortedUniqueTextPairs(
    std::vector<std::pair<std::string, std::string>> pairs) {
  // Stability decides which duplicate survives: equal keys stay in source order and unique keeps
  // the first of each run. {b,1}, {a,2}, {b,3} sorts to {a,2}, {b,1}, {b,3} and ends as {a,2},
  // {b,1}.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              pairs.end());
  return pairs;
}

// The count is used for the size check and the reservation; how many records are copied depends on
// first and last. The destination is cleared before copying, so the source range must not lie
// inside it.
void CopyFourTextRecordList(std::vector<FourTextRecord>* destination, const FourTextRecord* first,
                            const FourTextRecord* last, size_t count) {
  CHECK(count <= destination->max_size()) << "a list of " << count << " four-text records";
  destination->clear();
  destination->reserve(count);
  for (const FourTextRecord* record = first; record != last; ++record) destination->push_back(*record);
}

void SwapNumberTextRecords(NumberTextRecord* a, NumberTextRecord* b) {
  std::swap(a->kind, b->kind);
  a->text.swap(b->text);
  std::swap(a->number, b->number);
}

void WriteTextPairMapStruct(const TextPairMapSource& source, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 16);
  // Keys and values are both written from this one sorted copy, so their counts and positions
  // agree and the source stays untouched. An empty source still gets a map struct with two empty
  // arrays.
  const auto pairs = SortedUniqueTextPairs(source.pairs);
  const uint32_t map = AllocateBlock(m, 24);
  LinkPointer(m, at + 8, PayloadFragment{m, map});
  const uint32_t keys = AllocateElementArray(m, pairs.size(), 8);
  LinkPointer(m, map + 8, PayloadFragment{m, keys});
  for (size_t i = 0; i < pairs.size(); ++i) LinkString(m, keys + 8 + 8 * i, pairs[i].first);
  const uint32_t values = AllocateElementArray(m, pairs.size(), 8);
  LinkPointer(m, map + 16, PayloadFragment{m, values});
  for (size_t i = 0; i < pairs.size(); ++i) LinkString(m, values + 8 + 8 * i, pairs[i].second);
}

// --- remote bundle and remote-and-handle pair ------------------------------------------------------

void WriteRemoteBundle(std::unique_ptr<RemoteBundleRecord>& bundle, PayloadFragment* fragment) {
  // A null bundle returns before a block is allocated, so the fragment stays as the caller passed
  // it.
  if (!bundle) return;
  Message* m = fragment->message;
  // Layout: default remote at +8, map by name at +16, map by origin at +24, flag in bit 0 at +32.
  // Afterwards the bundle still exists, but both of its maps are empty.
  const uint32_t at = NewStruct(fragment, 40);
  SerializeRemoteWithVersion(&bundle->default_remote, m, at + 8);
  LinkRemoteMap(m, at + 16, bundle->by_name,
                [](Message* msg, uint32_t slot, const std::string& key) { LinkString(msg, slot, key); });
  LinkRemoteMap(m, at + 24, bundle->by_origin,
                [](Message* msg, uint32_t slot, const net::Origin& key) { LinkOrigin(msg, slot, key); });
  SetBit(m, at + 32, 0, bundle->flag);
}

void WriteRemoteAndHandle(std::unique_ptr<RemoteAndHandleRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 24);
  SerializeRemoteWithVersion(&record->remote, m, at + 8);
  // The item gives up the handle before it is written, so the record no longer owns it when it is
  // destroyed later.
  IpcHandle handle = record->handle.Release();
  WriteHandle(m, at + 16, &handle);
}

// Here `at` is the already resolved position of the struct, not of a pointer field, and 0 means
// null. A failed read still replaces the owner's record with a partly filled one, so callers must
// go by the return value.
bool ReadNullableRemoteAndHandle(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteAndHandleRecord>* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  auto record = std::make_unique<RemoteAndHandleRecord>();
  IpcHandle handle = 0;
  // The checks stop at the first failure, so the handle is read last and stays 0 if the struct or
  // the remote was refused.
  const bool ok = r.Struct(at, 24) && ReadRemoteWithVersion(r, at + 8, &record->remote, false) &&
                  r.Handle(at + 16, &handle);
  // Done whatever the outcome, so that a handle already taken from the message has an owner that
  // releases it.
  record->handle = HandleItem(handle);
  *owner = std::move(record);
  return ok;
}

// --- two-value text record -------------------------------------------------------------------------

void WriteTwoValueTextRecord(const TwoValueTextRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 32);
  PutAt(m, at + 8, record.first);
  PutAt(m, at + 12, record.second);
  // Presence decides, not length: a present but empty text is still written, while an absent one
  // leaves its pointer field alone for OptionalString to read as absent.
  if (record.first_text) LinkString(m, at + 16, *record.first_text);
  if (record.second_text) LinkString(m, at + 24, *record.second_text);
}

// Everything is collected in a local record and moved out at the end, so a refused text leaves the
// destination unchanged.
bool ReadTwoValueTextRecordAt(const PayloadReader& r, uint64_t at, TwoValueTextRecord* out) {
  TwoValueTextRecord record;
  if (!r.Struct(at, 32) || !r.OptionalString(at + 16, &record.first_text) ||
      !r.OptionalString(at + 24, &record.second_text)) {
    return false;
  }
  // Get reports no failure of its own; these reads rely on the Struct check above having covered
  // all 32 bytes.
  record.first = r.Get<int32_t>(at + 8);
  record.second = r.Get<int32_t>(at + 12);
  *out = std::move(record);
  return true;
}

bool ReadTwoValueTextRecord(const PayloadReader& r, uint64_t field, TwoValueTextRecord* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // A null pointer counts as success and leaves the destination as it was, so the caller's initial
  // values act as the default.
  return at == 0 || ReadTwoValueTextRecordAt(r, at, out);
}

void WriteTwoValueTextRecord(TwoValueTextRecord& record, Message* m, uint64_t field) {
  PayloadFragment f{m};
  WriteTwoValueTextRecord(static_cast<const TwoValueTextRecord&>(record), &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// --- the document load record's lists and the value holder -----------------------------------------

void WriteEntryList(const std::vector<DocumentEntryRecord>& entries, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, entries.size(), 8);
  // An element array is not made by NewStruct, so the fragment's offset is set by hand; without it
  // the caller could not link the list.
  fragment->offset = array;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t at = AllocateBlock(m, 24);
    LinkString(m, at + 8, entries[i].name);
    PutAt(m, at + 16, entries[i].value);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), PayloadFragment{m, at});
  }
}

void WriteResponseHeadList(std::vector<std::unique_ptr<UrlResponseHead>>& heads, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, heads.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < heads.size(); ++i) {
    // A fresh fragment per element keeps a null head from being linked to the previous head's
    // block. The array keeps its full count, so the other heads stay at their index.
    PayloadFragment head{m};
    if (heads[i]) SerializeUrlResponseHead(*heads[i], &head);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), head);
  }
}

void WriteValueHolder(std::unique_ptr<ValueHolderRecord>& holder, PayloadFragment* fragment) {
  if (!holder) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 24);
  // The inner record is optional on its own: without it the pointer at +8 is not linked, yet the
  // remote at +16 is still written.
  if (const ValueHolderInner* inner = holder->inner.get()) {
    const uint32_t in = AllocateBlock(m, 40);
    LinkPointer(m, at + 8, PayloadFragment{m, in});
    PayloadFragment text{m};
    WriteTwoValueTextRecord(inner->text, &text);
    LinkPointer(m, in + 8, text);
    PutAt(m, in + 16, inner->first);
    const uint32_t elements = AllocateElementArray(m, inner->elements.size(), 8);
    LinkPointer(m, in + 24, PayloadFragment{m, elements});
    for (size_t i = 0; i < inner->elements.size(); ++i) {
      // A null element keeps its slot, unlinked, so the elements after it do not shift.
      if (!inner->elements[i]) continue;
      const uint32_t element = AllocateBlock(m, 24);
      PutAt(m, element + 8, inner->elements[i]->kind);
      LinkString(m, element + 16, inner->elements[i]->text);
      LinkPointer(m, static_cast<uint32_t>(elements + 8 + 8 * i), PayloadFragment{m, element});
    }
    PutAt(m, in + 32, inner->second);
    PutAt(m, in + 36, inner->third);
    // The three flags share the word at +20, between the number at +16 and the array pointer at
    // +24.
    SetBit(m, in + 20, 0, inner->a);
    SetBit(m, in + 20, 1, inner->b);
    SetBit(m, in + 20, 2, inner->c);
  }
  SerializeRemoteWithVersion(&holder->remote, m, at + 16);
}

// --- storage partition key -------------------------------------------------------------------------

void WriteStoragePartitionKey(const StoragePartitionKey& key, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 48);
  LinkOrigin(m, at + 8, key.origin);
  LinkSite(m, at + 16, key.top_level_site);
  // Without a nonce the pointer at +24 is not linked, and the reader takes a zero target there as
  // no nonce.
  if (key.nonce) {
    const uint32_t token = AllocateBlock(m, 24);
    PutAt(m, token + 8, key.nonce->high);
    PutAt(m, token + 16, key.nonce->low);
    LinkPointer(m, at + 24, PayloadFragment{m, token});
  }
  PutAt<uint32_t>(m, at + 32, static_cast<uint32_t>(key.ancestor_bit));
  // The key as partitioning makes it: its site is the partitioned site, its value the partitioned
  // value.
  StoragePartitionKey derived = key;
  // Only the copy changes. A key with site A and partitioned site B therefore carries A at +16 and
  // B at +40, and its two ancestor values sit side by side at +32 and +36.
  derived.top_level_site = derived.top_level_site_if_partitioned;
  derived.ancestor_bit = derived.ancestor_bit_if_partitioned;
  PutAt<uint32_t>(m, at + 36, static_cast<uint32_t>(derived.ancestor_bit));
  LinkSite(m, at + 40, derived.top_level_site);
}

bool ReadStoragePartitionKeyStruct(const PayloadReader& r, uint64_t at, StoragePartitionKey* out) {
  uint64_t origin_at = 0, token_at = 0;
  net::Origin origin;
  net::SchemefulSite site, partitioned_site;
  std::optional<render_common::PartitionNonce> nonce;
  // The origin and both sites are required; the nonce is the one pointer that may be null.
  if (!r.Struct(at, 48) || !r.Target(at + 8, &origin_at) || origin_at == 0 || !ReadOriginStruct(r, origin_at, &origin) ||
      !ReadSite(r, at + 16, &site) || !r.Target(at + 24, &token_at) || !ReadSite(r, at + 40, &partitioned_site)) {
    return false;
  }
  if (token_at != 0) {
    if (!r.Struct(token_at, 24)) return false;
    nonce = render_common::PartitionNonce{r.Get<uint64_t>(token_at + 8), r.Get<uint64_t>(token_at + 16)};
  }
  // The parts are gathered in locals, and MakeStoragePartitionKey decides whether they form a key;
  // its answer is the result of the read.
  return render_common::MakeStoragePartitionKey(origin, site, partitioned_site, nonce, r.Get<int32_t>(at + 32),
                                                r.Get<int32_t>(at + 36), out);
}

bool ReadPartitionKeyField(const PayloadReader& r, uint64_t field, StoragePartitionKey* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  return at == 0 || ReadStoragePartitionKeyStruct(r, at, out);
}

void WritePartitionKeyField(StoragePartitionKey& key, Message* m, uint64_t field) {
  PayloadFragment f{m};
  WriteStoragePartitionKey(key, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// --- user-agent metadata ---------------------------------------------------------------------------

bool ReadUserAgentMetadataField(const PayloadReader& r, uint64_t field, UserAgentMetadataRecord* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Null succeeds without touching the destination, as with the partition key field.
  if (at == 0) return true;
  // The wire form is read completely before it is converted, so a failed read does not reach the
  // destination.
  UserAgentMetadataWire wire;
  if (!ReadUserAgentMetadataWire(r, at, &wire)) return false;
  render_common::UserAgentMetadataFromWire(&wire, out);
  return true;
}

void WriteUserAgentMetadataField(UserAgentMetadataRecord& metadata, Message* m, uint64_t field) {
  UserAgentMetadataWire wire = render_common::UserAgentMetadataToWire(metadata);
  PayloadFragment f{m};
  SerializeUserAgentMetadataWire(wire, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

}  // namespace ipc::bindings
