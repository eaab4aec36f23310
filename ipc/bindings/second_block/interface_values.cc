/*
 * Reads and writes single field values of messages: URLs, origins, rectangles, handles, small
 * records, embedded messages and painted images. Readers bound the target struct first and then
 * decode fixed offsets. Several owned records go through ReadOwned, which installs a record only
 * once it has been read completely. Writers mostly start from LinkedStruct, which links the new
 * block at once, and then hang nested pieces from offsets inside it. Lists reuse the single-value
 * functions by treating each array slot as a pointer field. Blocks are held as offsets, and no raw
 * address into the message is kept across an allocation.
 */
#include "ipc/bindings/second_block/interface_values.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

// A new zero-filled struct of `size` bytes with its header, linked from `field`.
uint32_t LinkedStruct(Message* m, uint64_t field, uint32_t size) {
  // `data()` is asked only after Allocate, so the address belongs to the buffer that holds the new
  // block.
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  return at;
}

// The type of `value` decides how many bytes are written, which is why callers cast narrow members
// first. memcpy also makes the alignment of `at` irrelevant.
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// The struct a pointer field leads to: 0 for null, false when it lies outside or is too small.
bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Once this has passed with a non-null result, callers may use `r.Get` at any member offset
  // within `size` without further tests. They must still test for 0 themselves.
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Struct(*at, size);
}

// An array of `count` element pointers linked from `field` (a count above 0x1ffffffe is a broken
// invariant); `write(i, slot)` fills element i's pointer slot, or leaves it 0.
template <typename WriteElement>
void WritePointerArray(Message* m, uint64_t field, size_t count, WriteElement write) {
  // This is the largest count whose byte size fits in 32 bits: 8 + 8 * 0x1ffffffe is 0xfffffff8,
  // while one element more would wrap to 0.
  CHECK_LE(count, size_t{0x1ffffffe}) << "pointer array too long for a message";
  const uint32_t n = static_cast<uint32_t>(count);
  const uint32_t array = m->Allocate(8 + 8 * n);
  // The header is the byte size followed by the count: three elements give 32 and 3.
  Put(m, array, 8 + 8 * n);
  Put(m, array + 4, n);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
  // `write` may allocate further blocks; the slots are offsets and stay right when it does.
  for (uint32_t i = 0; i < n; ++i) write(i, array + 8 + uint64_t{i} * 8);
}

// An owned record behind the pointer field at `field`: null empties the owner; otherwise a new
// record filled by `fill(at, record)` is installed when it succeeds (a failed one is destroyed).
template <typename T, typename Fill>
bool ReadOwned(const PayloadReader& r, uint64_t field, uint32_t size, std::unique_ptr<T>* out, Fill fill) {
  uint64_t at = 0;
  // A failure here or in `fill` leaves `out` as it was; only null or a complete record changes it.
  if (!StructAt(r, field, size, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  auto record = std::make_unique<T>();
  if (!fill(at, record.get())) return false;
  *out = std::move(record);
  return true;
}

// Takes 64 bits so that callers can form sums of two 32-bit values without overflow: 2147483650
// comes back as 2147483647.
int32_t Saturated(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool ReadIntPairStruct(const PayloadReader& r, uint64_t field, IntPair* out) {
  uint64_t at = 0;
  // Null gives the pair 0, 0. The writer below does not use that short form: it sends a struct
  // even for two zeros.
  if (!StructAt(r, field, 16, &at)) return false;
  *out = at ? IntPair{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12)} : IntPair{};
  return true;
}

void WriteIntPairStruct(const IntPair& pair, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 16);
  Put(m, at + 8, pair.first);
  Put(m, at + 12, pair.second);
}

void WriteText(const std::string& text, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeStringAsByteArray(text, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// The empty URL travels as null, which reads back as it (an empty URL struct would not).
void WriteUrlText(const net::Url& url, Message* m, uint64_t field) {
  if (url.text().empty()) return;
  PayloadFragment f{m};
  SerializeUrlStruct(url, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// A URL text entry struct at `at` into a new entry.
bool ReadUrlTextEntryAt(const PayloadReader& r, uint64_t at, UrlTextEntry* out) {
  // `out` is filled in place and may keep its URL when the text fails. That does no harm because
  // ReadOwned, which calls this, destroys the half-read entry.
  if (!r.Struct(at, 24)) return false;
  return ReadUrlField(r, at + 8, &out->url) && r.String(at + 16, &out->text);
}

void WriteUrlTextEntry(const UrlTextEntry& entry, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 24);
  // An empty URL leaves +8 null, while the struct and its text are still written.
  WriteUrlText(entry.url, m, at + 8);
  WriteText(entry.text, m, at + 16);
}

}  // namespace

bool ReadUrlValueField(const PayloadReader& r, uint64_t field, UrlValueField* out) {
  return ReadUrlField(r, field, out);
}
void WriteUrlValueField(UrlValueField& url, Message* m, uint64_t field) { WriteUrlText(url, m, field); }

bool ReadOriginField(const PayloadReader& r, uint64_t field, OriginField* out) {
  uint64_t at = 0;
  // The size of the struct is left to ReadOriginStruct, so only the pointer is resolved here.
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    *out = net::Origin();
    return true;
  }
  return ReadOriginStruct(r, at, out);
}
void WriteOriginField(OriginField& origin, Message* m, uint64_t field) {
  PayloadFragment f{m};
  WriteOriginStruct(origin, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadText16Field(const PayloadReader& r, uint64_t field, Text16Field* out) { return r.String16(field, out); }
void WriteText16Field(Text16Field& text, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeString16(text, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// `at` is the struct itself, not a pointer field, and must not be null. `limit` counts 16-bit
// units, not bytes or characters.
bool ReadLimitedText16Struct(const PayloadReader& r, uint64_t at, uint32_t limit, std::u16string* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Struct(at, 16) || !r.Target(at + 8, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  // The limit is tested before the resize, so an excessive count allocates nothing. With a limit
  // of 10, a count of 11 fails and `out` keeps its old text.
  if (!r.Array(array, 2, &n) || n > limit) return false;
  out->resize(n);
  // The units begin after the 8-byte array header: a count of 5 copies 10 bytes. An empty array
  // has nothing to copy.
  if (n) std::memcpy(out->data(), r.message()->data() + array + 8, size_t{n} * 2);
  return true;
}

bool NormalizeSurfaceRect(SurfaceRect* rect) {
  // A negative size is refused rather than clamped, and the rectangle is then left unchanged.
  if (rect->width < 0 || rect->height < 0) return false;
  // The far edges are clamped to the 32-bit range and the size is derived from them again, so that
  // x + width can be computed later without overflow. With x = 2147483640 and width = 100, right
  // becomes 2147483647 and width becomes 7.
  const int32_t right = Saturated(int64_t{rect->x} + rect->width);
  const int32_t bottom = Saturated(int64_t{rect->y} + rect->height);
  rect->width = std::max(0, Saturated(int64_t{right} - rect->x));
  rect->height = std::max(0, Saturated(int64_t{bottom} - rect->y));
  return true;
}

bool ReadSurfaceRect(const PayloadReader& r, uint64_t field, SurfaceRect* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 24, &at)) return false;
  if (at == 0) {
    *out = SurfaceRect{};
    return true;
  }
  SurfaceRect rect{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12), r.Get<int32_t>(at + 16),
                   r.Get<int32_t>(at + 20)};
  // Work is done on a local copy, so a refused rectangle never reaches `out`.
  if (!NormalizeSurfaceRect(&rect)) return false;
  *out = rect;
  return true;
}
// The members go out as they are; normalizing is left to the reading side.
void WriteSurfaceRect(SurfaceRect& rect, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 24);
  Put(m, at + 8, rect.x);
  Put(m, at + 12, rect.y);
  Put(m, at + 16, rect.width);
  Put(m, at + 20, rect.height);
}

// The value is split into a 16-bit part and two bytes: 0x2211 at +8, 0x33 at +10 and 0x44 at +11
// give 0x44332211. WritePackedValue makes the same split.
bool ReadPackedValue(const PayloadReader& r, uint64_t field, PackedValue* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  *out = uint32_t{r.Get<uint16_t>(at + 8)} | (uint32_t{r.Get<uint8_t>(at + 10)} << 16) |
         (uint32_t{r.Get<uint8_t>(at + 11)} << 24);
  return true;
}
void WritePackedValue(PackedValue& value, Message* m, uint64_t field) {
  // An absent value stays null, whereas a value of 0 gets its own struct, so the two remain
  // distinct.
  if (!value) return;
  const uint32_t at = LinkedStruct(m, field, 16);
  Put(m, at + 8, static_cast<uint16_t>(*value & 0xFFFF));
  Put(m, at + 10, static_cast<uint8_t>((*value >> 16) & 0xFF));
  Put(m, at + 11, static_cast<uint8_t>(*value >> 24));
}

HandleItem& HandleItem::operator=(HandleItem&& other) noexcept {
  // Without this test a self-assignment would close the handle it is meant to keep.
  if (this != &other) {
    if (handle_) core::Close(handle_);
    // The source is set to 0, so one item alone will close this handle.
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}
HandleItem::~HandleItem() {
  // 0 stands for no handle, so moved-from items close nothing.
  if (handle_) core::Close(handle_);
}

bool ReadHandleItem(const PayloadReader& r, uint64_t field, HandleItem* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at)) return false;
  // Assigning an empty item also closes any handle `out` still held.
  if (at == 0) {
    *out = HandleItem();
    return true;
  }
  IpcHandle handle = 0;
  // A struct that is there must carry a real handle; absence is expressed by a null struct alone.
  if (!r.Handle(at + 8, &handle) || handle == 0) return false;
  *out = HandleItem(handle);
  return true;
}
void WriteHandleItem(HandleItem& item, Message* m, uint64_t field) {
  if (!item.has_handle()) return;
  const uint32_t at = LinkedStruct(m, field, 16);
  // The item gives up its handle before it goes into the message; otherwise its destructor would
  // close a handle the message now carries.
  IpcHandle handle = item.Release();
  WriteHandle(m, at + 8, &handle);
}

bool ReadHandleItemList(const PayloadReader& r, uint64_t field, HandleItemList* out) {
  return ReadArraySlots(r, field, out, ReadHandleItem);
}
void WriteHandleItemList(HandleItemList& items, Message* m, uint64_t field) {
  // Each slot is passed on as the item's pointer field. An item without a handle leaves its slot 0
  // and still counts.
  WritePointerArray(m, field, items.size(), [&](uint32_t i, uint64_t slot) { WriteHandleItem(items[i], m, slot); });
  // The items are gone once written, the last first.
  while (!items.empty()) items.pop_back();
}

bool ReadStringVector(const PayloadReader& r, uint64_t field, StringVector* out) {
  return DeserializeStringArrayOrClear(r, field, out);
}
void WriteStringVector(StringVector& strings, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeStringArray(strings, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadLookupResultSlot(const PayloadReader& r, uint64_t field, LookupResultSlot* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 40, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  auto record = std::make_unique<LookupResultRecord>();
  record->first = r.Get<int32_t>(at + 8);
  record->second = r.Get<int32_t>(at + 12);
  record->third = r.Get<int32_t>(at + 24);
  // The three numbers are already in the record, so they survive even when this text fails.
  bool ok = r.String16(at + 16, &record->text);
  uint64_t value = 0;
  // The number sits in a box of its own: a null box leaves `value` absent, which is not the same
  // as a box holding 0.
  if (ok) ok = StructAt(r, at + 32, 16, &value);
  if (ok && value != 0) record->value = r.Get<int32_t>(value + 8);
  // What was read stays, also after a failed nested read.
  *out = std::move(record);
  return ok;
}
void WriteLookupResultSlot(LookupResultSlot& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t at = LinkedStruct(m, field, 40);
  Put(m, at + 8, record->first);
  Put(m, at + 12, record->second);
  Put(m, at + 24, record->third);
  WriteText16Field(record->text, m, at + 16);
  // The box is written only for a present value, so that an absent one reads back as absent.
  if (record->value) {
    const uint32_t value = LinkedStruct(m, at + 32, 16);
    Put(m, value + 8, *record->value);
  }
}

// Used as the last step of a read: the finished local record goes into the target, and the old
// contents are destroyed with the local.
void SwapIntPairAndString(IntPairTextRecord* record, IntPairTextRecord* local) {
  std::swap(record->first, local->first);
  std::swap(record->second, local->second);
  record->text.swap(local->text);
}
bool ReadIntPairTextRecord(const PayloadReader& r, uint64_t field, IntPairTextRecord* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 24, &at)) return false;
  // Null succeeds and keeps whatever `out` held, unlike ReadSurfaceRect, which resets it.
  if (at == 0) return true;
  IntPairTextRecord local;
  local.first = r.Get<uint32_t>(at + 8);
  local.second = r.Get<uint32_t>(at + 12);
  // The text is the last thing that can fail, and `out` has not been touched yet.
  if (!r.String(at + 16, &local.text)) return false;
  SwapIntPairAndString(out, &local);
  return true;
}
void WriteIntPairTextRecord(IntPairTextRecord& record, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 24);
  Put(m, at + 8, record.first);
  Put(m, at + 12, record.second);
  WriteText(record.text, m, at + 16);
}

// Takes the offset of the struct, not of a pointer field. Both texts must be read before the swap,
// so a failure leaves `out` complete.
bool ReadStringAndOptionalString(const PayloadReader& r, uint64_t at, StringAndOptionalString* out) {
  if (!r.Struct(at, 24)) return false;
  StringAndOptionalString local;
  if (!r.String(at + 8, &local.text) || !r.OptionalString(at + 16, &local.option)) return false;
  SwapStringAndOptionalString(out, &local);
  return true;
}
void SwapStringAndOptionalString(StringAndOptionalString* record, StringAndOptionalString* local) {
  record->text.swap(local->text);
  record->option.swap(local->option);
}

bool ReadOwnedUrlTextEntry(const PayloadReader& r, uint64_t field, OwnedUrlTextEntry* out) {
  return ReadOwned(r, field, 24, out, [&](uint64_t at, UrlTextEntry* entry) { return ReadUrlTextEntryAt(r, at, entry); });
}
void WriteOwnedUrlTextEntry(OwnedUrlTextEntry& entry, Message* m, uint64_t field) {
  if (entry) WriteUrlTextEntry(*entry, m, field);
}

bool ReadOwnedUrlTextEntryHolder(const PayloadReader& r, uint64_t field, OwnedUrlTextEntryHolder* out) {
  // A holder that fails half-way is destroyed: its entry, then its text.
  return ReadOwned(r, field, 24, out, [&](uint64_t at, UrlTextEntryHolder* holder) {
    return ReadOwnedUrlTextEntry(r, at + 8, &holder->entry) && r.String(at + 16, &holder->text);
  });
}
void WriteOwnedUrlTextEntryHolder(OwnedUrlTextEntryHolder& holder, Message* m, uint64_t field) {
  if (!holder) return;
  const uint32_t at = LinkedStruct(m, field, 24);
  // A holder without an entry is still sent, with +8 left null, and the reader gives back a holder
  // whose entry is empty.
  if (holder->entry) WriteUrlTextEntry(*holder->entry, m, at + 8);
  WriteText(holder->text, m, at + 16);
}

bool ReadUrlTextEntryList(const PayloadReader& r, uint64_t field, UrlTextEntryList* out) {
  // Each slot is read as a pointer field, so a null slot becomes an empty owner at its index.
  return ReadArraySlots(r, field, out, ReadOwnedUrlTextEntry);
}
void WriteUrlTextEntryList(UrlTextEntryList& entries, Message* m, uint64_t field) {
  // Empty owners leave their slot 0: three entries with the middle one empty give a count of 3 and
  // a null slot 1.
  WritePointerArray(m, field, entries.size(), [&](uint32_t i, uint64_t slot) { WriteOwnedUrlTextEntry(entries[i], m, slot); });
}

bool ReadSurfaceKindRecord(const PayloadReader& r, uint64_t field, SurfaceKindRecord* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at)) return false;
  // Null does not give zeros but this default record; a struct that is there replaces both
  // members.
  SurfaceKindRecord record = kDefaultSurfaceKindRecord;
  if (at != 0) {
    record.kind = r.Get<uint32_t>(at + 8);
    record.scale = r.Get<float>(at + 12);
  }
  *out = record;
  return true;
}
void WriteSurfaceKindRecord(SurfaceKindRecord& record, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 16);
  Put(m, at + 8, record.kind);
  Put(m, at + 12, record.scale);
}

bool ReadOwnedSurfaceRecord(const PayloadReader& r, uint64_t field, OwnedSurfaceRecord* out) {
  // When the label fails, ReadOwned discards the record together with the id already read.
  return ReadOwned(r, field, 24, out, [&](uint64_t at, SurfaceRecord* record) {
    record->id = r.Get<uint32_t>(at + 8);
    return r.String(at + 16, &record->label);
  });
}
void WriteOwnedSurfaceRecord(OwnedSurfaceRecord& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t at = LinkedStruct(m, field, 24);
  Put(m, at + 8, record->id);
  WriteText(record->label, m, at + 16);
}

bool ReadOwnedSurfaceLinkInfo(const PayloadReader& r, uint64_t field, OwnedSurfaceLinkInfo* out) {
  return ReadOwned(r, field, 24, out, [&](uint64_t at, SurfaceLinkInfo* info) {
    uint64_t url = 0;
    // The URL is boxed twice: +8 leads to a 16-byte struct whose +8 leads to the URL. The outer
    // box keeps two cases apart: a null box means no URL object, and a box with a null inside
    // means an empty URL.
    if (!StructAt(r, at + 8, 16, &url)) return false;
    if (url != 0) {
      info->url = std::make_unique<net::Url>();
      if (!ReadUrlField(r, url + 8, info->url.get())) return false;
    }
    // Bits 0 to 3 are the four flags and the upper ones are ignored: 0x0A sets `second` and
    // `fourth`.
    const uint8_t bits = r.Get<uint8_t>(at + 16);
    info->first = bits & 1;
    info->second = (bits >> 1) & 1;
    info->third = (bits >> 2) & 1;
    info->fourth = (bits >> 3) & 1;
    return true;
  });
}
void WriteOwnedSurfaceLinkInfo(OwnedSurfaceLinkInfo& info, Message* m, uint64_t field) {
  if (!info) return;
  const uint32_t at = LinkedStruct(m, field, 24);
  if (info->url) {
    // {16, 0; +8 the pointer the URL writer returns}.
    const uint32_t url = LinkedStruct(m, at + 8, 16);
    WriteUrlText(*info->url, m, url + 8);
  }
  // The reference is taken only after the URL's blocks are allocated; nothing may be allocated
  // between here and its use. The upper four bits of the byte are kept.
  uint8_t& bits = m->data()[at + 16];
  bits = static_cast<uint8_t>((bits & ~0x0Fu) | (info->first ? 1 : 0) | (info->second ? 2 : 0) |
                              (info->third ? 4 : 0) | (info->fourth ? 8 : 0));
}

bool ReadPeerRecord128(const PayloadReader& r, uint64_t field, PeerRecord128* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 128, &at)) return false;
  // The result is collected in a local, so a failed pair leaves `out` alone, and a null field
  // gives the default record.
  PeerRecord128 record;
  if (at != 0) {
    const uint8_t bits = r.Get<uint8_t>(at + 16);
    record.visible = bits & 1;
    record.focused = (bits >> 1) & 1;
    record.sequence = r.Get<uint64_t>(at + 40);
    record.scale_percent = r.Get<int32_t>(at + 48);
    // Each pair may itself be null, which reads as 0, 0 and is no failure.
    if (!ReadIntPairStruct(r, at + 8, &record.nested) || !ReadIntPairStruct(r, at + 24, &record.origin) ||
        !ReadIntPairStruct(r, at + 32, &record.extent))
      return false;
  }
  *out = record;
  return true;
}
void WritePeerRecord128(PeerRecord128& record, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 128);
  // This reference must be used up before the pair writers below run, because they allocate.
  uint8_t& bits = m->data()[at + 16];
  bits = static_cast<uint8_t>((bits & ~0x03u) | (record.visible ? 1 : 0) | (record.focused ? 2 : 0));
  Put(m, at + 40, record.sequence);
  Put(m, at + 48, record.scale_percent);
  WriteIntPairStruct(record.nested, m, at + 8);
  WriteIntPairStruct(record.origin, m, at + 24);
  WriteIntPairStruct(record.extent, m, at + 32);
}

void WriteOptionalIntPair(const std::optional<IntPair>& value, Message* m, uint64_t field) {
  // An absent pair leaves the field null; calling the pair writer regardless would send a struct.
  if (value) WriteIntPairStruct(*value, m, field);
}

bool ReadEmbeddedMessage(const PayloadReader& r, uint64_t field, bool (*validate)(Message*),
                         const std::function<bool(Message*)>& read) {
  uint64_t at = 0, array = 0;
  uint32_t n = 0;
  // There is no form for an empty value: a null struct or a null byte array fails just like one
  // out of bounds.
  if (!StructAt(r, field, 16, &at) || at == 0 || !r.Target(at + 8, &array) || array == 0 ||
      !r.Array(array, 1, &n))
    return false;
  // The inner message is its own copy: the received bytes, perhaps in memory another process
  // shares, are read once and never written.
  Message inner(r.message()->data() + array + 8, n, {});
  // The order matters: the header must be known to be there before `validate` looks at the
  // message, and `read` runs only on a validated one. `inner` is destroyed on return, so `read`
  // must not keep the pointer.
  if (!inner.has_header() || !validate(&inner)) return false;
  return read(&inner);
}

namespace {

// The image as {24, 0; +8 width, +12 height, +16 RGBA bytes}; 0 when its pixels cannot be had
// as 32-bit RGBA.
uint32_t WritePaintedImage(const graphics::ImmutableImage& image, Message* m) {
  graphics::Bitmap bitmap;
  // All refusals come before the first Allocate, so an image that cannot be sent adds no bytes to
  // the message.
  if (!image.GetReadOnlyBitmap(&bitmap) || bitmap.pixels() == nullptr) return 0;
  const int32_t type = bitmap.color_type();
  if (type != graphics::kRgba8888ColorType && type != graphics::kBgra8888ColorType) return 0;
  const uint64_t width = static_cast<uint32_t>(bitmap.width()), height = static_cast<uint32_t>(bitmap.height());
  const uint64_t row = width * 4;
  // The byte count and its 8-byte header must fit a 32-bit array size. 20000 x 20000 pixels need
  // 1600000000 bytes and pass; 40000 x 40000 need 6400000000 and give 0.
  if (row * height > 0xfffffff0u - 8) return 0;
  const uint32_t at = m->Allocate(24);
  InitStructHeader(m->data() + at, 24);
  Put<int32_t>(m, at + 8, bitmap.width());
  Put<int32_t>(m, at + 12, bitmap.height());
  const uint32_t bytes = AllocateElementArray(m, static_cast<size_t>(row * height), 1);
  for (uint64_t y = 0; y < height; ++y) {
    // Source rows are `row_bytes()` apart, which may be more than width * 4, while the target is
    // packed. With a width of 3 and a source step of 16, 12 bytes are copied per row.
    const auto* source = static_cast<const uint8_t*>(bitmap.pixels()) + y * bitmap.row_bytes();
    uint8_t* target = m->data() + bytes + 8 + y * row;
    std::memcpy(target, source, row);
    if (type == graphics::kBgra8888ColorType) {
      // Swapping the first and third byte turns BGRA into RGBA: 10 20 30 FF becomes 30 20 10 FF.
      // The copy in the message is changed, not the bitmap.
      for (uint64_t x = 0; x < row; x += 4) std::swap(target[x], target[x + 2]);
    }
  }
  LinkPointer(m, at + 16, PayloadFragment{m, bytes});
  return at;
}

}  // namespace

void WriteFloatPairRecord(const FloatPairRecord& record, Message* m, uint64_t field) {
  const uint32_t at = m->Allocate(32);
  InitStructHeader(m->data() + at, 32);
  Put<uint32_t>(m, at + 8, record.kind);
  Put<float>(m, at + 12, render::PaintedValueScale(record));
  const uint64_t id = render::PaintedValueImageId(record);
  const uint32_t pair = m->Allocate(16);
  InitStructHeader(m->data() + pair, 16);
  // The 64-bit id travels as two words, the low one first: 0x0000000500000007 gives 7 at +8 and 5
  // at +12.
  Put<uint32_t>(m, pair + 8, static_cast<uint32_t>(id));
  Put<uint32_t>(m, pair + 12, static_cast<uint32_t>(id >> 32));
  LinkPointer(m, at + 16, PayloadFragment{m, pair});
  if (const graphics::RefPtr<graphics::ImmutableImage> image = render::MakePaintedValueImage(record)) {
    // Without an image, or with one that WritePaintedImage refuses, +24 stays null and the rest of
    // the record is still sent.
    if (const uint32_t written = WritePaintedImage(*image, m)) LinkPointer(m, at + 24, PayloadFragment{m, written});
  }
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
}

void WriteFlagsTrace(const SurfaceFlagsRecord& record, tracing::TraceArgWriter* writer) {
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  tracing::TraceArgWriter name = tracing::AddTraceArgDictionaryEntry(&dictionary, "name");
  tracing::WriteTraceArgString(&name, record.name);
  for (int i = 0; i < 6; ++i) {
    // Key and flag are paired by index, so the order of `kSurfaceFlagKeys` must follow that of
    // `record.flags`, and both need six elements.
    tracing::TraceArgWriter flag = tracing::AddTraceArgDictionaryEntry(&dictionary, kSurfaceFlagKeys[i]);
    tracing::WriteTraceArgBool(&flag, record.flags[i]);
  }
}

}  // namespace ipc::bindings
