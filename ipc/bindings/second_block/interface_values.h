// The hand-written values that the second block's receiver, origin, URL, surface, lookup and
// factory interfaces carry (the `hval`, `hval?` and `harr?` parameter kinds of their definitions):
// each type T has `bool ReadT(const PayloadReader&, uint64_t field, T*)`, which reads the pointer
// field at `field` (a null pointer as the comment says) with bounds checks of its own, and
// `void WriteT(T&, Message*, uint64_t field)`, which writes the value behind a new block and links
// the field (or leaves it 0). Wire forms, {size, version} headers first:
//
//   URL, origin         {16, 0; +8 text bytes}                          (wire_values.h's rules)
//   text16              {16, 0; +8 array of 16-bit units}
//   rect                {24, 0; +8 x, +12 y, +16 width, +20 height}     (i32 each)
//   packed value        {16, 0; +8 u16, +10 u8, +11 u8}
//   handle box          {16, 0; +8 handle index}
//   lookup result       {40, 0; +8 i32 first, +12 i32 second, +16 text16?, +24 i32 third,
//                        +32 pointer? to {16, 0; +8 i32}}
//   int pair and text   {24, 0; +8 u32, +12 u32, +16 text bytes}
//   URL text entry      {24, 0; +8 URL struct, +16 text bytes}
//   entry holder        {24, 0; +8 URL text entry, +16 text bytes}
//   surface kind        {16, 0; +8 u32 kind, +12 f32 scale}
//   surface record      {24, 0; +8 u32 id, +16 text bytes}
//   link info           {24, 0; +8 URL struct, +16 four bools in bits 0-3}
//   peer record         {128, 0; +8 pointer to {16, 0; +8 i32, +12 i32}, +16 bits 0-1,
//                        +24 and +32 pointers to {16, 0; +8 i32, +12 i32}, +40 u64, +48 i32}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INTERFACE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INTERFACE_VALUES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/render_records/state_record.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "tracing/core/trace_arg_writer.h"

namespace ipc::bindings {

// A URL; a null pointer reads as the empty URL, which is written as null.
using UrlValueField = net::Url;
bool ReadUrlValueField(const PayloadReader& r, uint64_t field, UrlValueField* out);
void WriteUrlValueField(UrlValueField& url, Message* m, uint64_t field);

// An origin; a null pointer reads as a fresh default origin.
using OriginField = net::Origin;
bool ReadOriginField(const PayloadReader& r, uint64_t field, OriginField* out);
void WriteOriginField(OriginField& origin, Message* m, uint64_t field);

// A 16-bit text; a null pointer reads as the empty text. Always written.
using Text16Field = std::u16string;
bool ReadText16Field(const PayloadReader& r, uint64_t field, Text16Field* out);
void WriteText16Field(Text16Field& text, Message* m, uint64_t field);

// The text16 struct at `at` whose array holds at most `limit` units: a longer one is refused
// before anything is copied.
bool ReadLimitedText16Struct(const PayloadReader& r, uint64_t at, uint32_t limit, std::u16string* out);

// A surface rect: refused with a negative width or height; its far edges saturate at the i32
// range and the extent is what is left up to them. A null pointer reads as {0, 0, 0, 0}.
using SurfaceRect = RectValue;
bool NormalizeSurfaceRect(SurfaceRect* rect);
bool ReadSurfaceRect(const PayloadReader& r, uint64_t field, SurfaceRect* out);
void WriteSurfaceRect(SurfaceRect& rect, Message* m, uint64_t field);

// The packed value: u16 | (u8 << 16) | (u8 << 24), engaged only when the pointer is set.
using PackedValue = std::optional<uint32_t>;
bool ReadPackedValue(const PayloadReader& r, uint64_t field, PackedValue* out);
void WritePackedValue(PackedValue& value, Message* m, uint64_t field);

// An item that may hold a platform handle; it owns the handle until it is written or released.
class HandleItem {
 public:
  HandleItem() = default;
  explicit HandleItem(IpcHandle handle) : handle_(handle) {}
  HandleItem(HandleItem&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  HandleItem& operator=(HandleItem&& other) noexcept;
  ~HandleItem();
  bool has_handle() const { return handle_ != 0; }
  IpcHandle handle() const { return handle_; }
  IpcHandle Release() { return std::exchange(handle_, 0); }

 private:
  IpcHandle handle_ = 0;
};
// A handle box; a null pointer reads as an item without handle, which is written as null.
bool ReadHandleItem(const PayloadReader& r, uint64_t field, HandleItem* out);
void WriteHandleItem(HandleItem& item, Message* m, uint64_t field);
// An array of handle boxes (null elements are items without handles); a null array reads as an
// empty list. Always written: {8 + 8 n, n} and one pointer per item.
using HandleItemList = std::vector<HandleItem>;
bool ReadHandleItemList(const PayloadReader& r, uint64_t field, HandleItemList* out);
void WriteHandleItemList(HandleItemList& items, Message* m, uint64_t field);

// A nullable array of texts: null reads as an empty vector; always written.
using StringVector = std::vector<std::string>;
bool ReadStringVector(const PayloadReader& r, uint64_t field, StringVector* out);
void WriteStringVector(StringVector& strings, Message* m, uint64_t field);

// The lookup interface's result record, owned through a pointer.
struct LookupResultRecord {
  int32_t first = 0;
  std::u16string text;
  int32_t second = 0;
  int32_t third = 0;
  std::optional<int32_t> value;
  bool operator==(const LookupResultRecord&) const = default;
};
// Allocates a record, fills it and installs it in the slot (destroying the previous one) even
// when a nested read failed, which returns false; a null pointer empties the slot.
using LookupResultSlot = std::unique_ptr<LookupResultRecord>;
bool ReadLookupResultSlot(const PayloadReader& r, uint64_t field, LookupResultSlot* out);
void WriteLookupResultSlot(LookupResultSlot& record, Message* m, uint64_t field);

// {u32, u32, text}: read into a local {0, 1, empty} and exchanged with the destination; a null
// pointer leaves the destination as it was.
struct IntPairTextRecord {
  uint32_t first = 0;
  uint32_t second = 1;
  std::string text;
  bool operator==(const IntPairTextRecord&) const = default;
};
void SwapIntPairAndString(IntPairTextRecord* record, IntPairTextRecord* local);
bool ReadIntPairTextRecord(const PayloadReader& r, uint64_t field, IntPairTextRecord* out);
void WriteIntPairTextRecord(IntPairTextRecord& record, Message* m, uint64_t field);

// The URL entry interface's records.
struct UrlTextEntry {
  net::Url url;
  std::string text;
};
struct UrlTextEntryHolder {
  std::unique_ptr<UrlTextEntry> entry;
  std::string text;
};
// Destroyed member by member from the last to the first (the declaration order reversed).
struct UrlEntryDetails {
  std::unique_ptr<UrlTextEntry> entry;
  std::string first;
  std::string second;
  std::string third;
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> pairs;
};
// {string, optional string}: the string first; the optional becomes engaged only when its
// pointer is set (a present empty text gives an engaged empty string) and is reset when absent;
// the pair is then swapped into the destination. Wire {24, 0; +8 text, +16 text?}.
struct StringAndOptionalString {
  std::string text;
  std::optional<std::string> option;
};
bool ReadStringAndOptionalString(const PayloadReader& r, uint64_t at, StringAndOptionalString* out);
void SwapStringAndOptionalString(StringAndOptionalString* record, StringAndOptionalString* local);
struct TextListWithOption {
  std::vector<std::string> texts;
  std::optional<std::string> option;
  std::vector<UrlTextEntry> entries;
};

// Owned records: a null pointer reads as a null owner (and a null owner is written as null).
using OwnedUrlTextEntry = std::unique_ptr<UrlTextEntry>;
bool ReadOwnedUrlTextEntry(const PayloadReader& r, uint64_t field, OwnedUrlTextEntry* out);
void WriteOwnedUrlTextEntry(OwnedUrlTextEntry& entry, Message* m, uint64_t field);
using OwnedUrlTextEntryHolder = std::unique_ptr<UrlTextEntryHolder>;
bool ReadOwnedUrlTextEntryHolder(const PayloadReader& r, uint64_t field, OwnedUrlTextEntryHolder* out);
void WriteOwnedUrlTextEntryHolder(OwnedUrlTextEntryHolder& holder, Message* m, uint64_t field);
// An array of owned entries: the vector takes the wire count and every slot is read again (a null
// wire element leaves a null owner, a present one a new entry); the first failing element fails
// the read. A null array reads as an empty vector.
using UrlTextEntryList = std::vector<std::unique_ptr<UrlTextEntry>>;
bool ReadUrlTextEntryList(const PayloadReader& r, uint64_t field, UrlTextEntryList* out);
void WriteUrlTextEntryList(UrlTextEntryList& entries, Message* m, uint64_t field);

// The surface interface's records.
struct SurfaceKindRecord {
  uint32_t kind = 0;
  float scale = 1.0f;
  bool operator==(const SurfaceKindRecord&) const = default;
};
// The fixed default a received kind record starts from.
inline constexpr SurfaceKindRecord kDefaultSurfaceKindRecord{};
bool ReadSurfaceKindRecord(const PayloadReader& r, uint64_t field, SurfaceKindRecord* out);
void WriteSurfaceKindRecord(SurfaceKindRecord& record, Message* m, uint64_t field);
struct SurfaceRecord {
  uint32_t id = 0;
  std::string label;
};
using OwnedSurfaceRecord = std::unique_ptr<SurfaceRecord>;
bool ReadOwnedSurfaceRecord(const PayloadReader& r, uint64_t field, OwnedSurfaceRecord* out);
void WriteOwnedSurfaceRecord(OwnedSurfaceRecord& record, Message* m, uint64_t field);

// The surface peer's link information: the URL first, then four bools (bits 0 to 3).
struct SurfaceLinkInfo {
  std::unique_ptr<net::Url> url;
  bool first = false;
  bool second = false;
  bool third = false;
  bool fourth = false;
};
using OwnedSurfaceLinkInfo = std::unique_ptr<SurfaceLinkInfo>;
bool ReadOwnedSurfaceLinkInfo(const PayloadReader& r, uint64_t field, OwnedSurfaceLinkInfo* out);
// Nothing is written for a null owner (the field stays 0).
void WriteOwnedSurfaceLinkInfo(OwnedSurfaceLinkInfo& info, Message* m, uint64_t field);

// The 128-byte record of the surface peer's second method.
struct IntPair {
  int32_t first = 0;
  int32_t second = 0;
  bool operator==(const IntPair&) const = default;
};
struct PeerRecord128 {
  IntPair nested;
  bool visible = false;
  bool focused = false;
  IntPair origin;
  IntPair extent;
  uint64_t sequence = 0;
  int32_t scale_percent = 100;
  bool operator==(const PeerRecord128&) const = default;
};
bool ReadPeerRecord128(const PayloadReader& r, uint64_t field, PeerRecord128* out);
void WritePeerRecord128(PeerRecord128& record, Message* m, uint64_t field);

// A native optional {i32, i32} as a nullable {16, 0; +8, +12}: nothing is reserved for a
// disengaged value (the field stays 0).
void WriteOptionalIntPair(const std::optional<IntPair>& value, Message* m, uint64_t field);

// A struct {16, 0; +8 byte array} whose bytes are a whole serialized message (header first): the
// inner message is validated with `validate` and handed to `read`. The received message is never
// written: the bytes are copied into a message of their own first. False for a null struct, bytes
// that hold no message, or a failed validation or read.
bool ReadEmbeddedMessage(const PayloadReader& r, uint64_t field, bool (*validate)(Message*),
                         const std::function<bool(Message*)>& read);

// A painted value (kind 45 carries an image) as the 32-byte struct its reader takes
// (render::ReadPaintedValue), linked at the pointer field `field`: +8 the kind, +12 the value's
// scale (the default for other kinds), +16 {16, 0; +8, +12 the image id's low and high words}
// (zero for other kinds), +24 the image {24, 0; +8 i32 width, +12 i32 height, +16 RGBA bytes,
// premultiplied}, null for other kinds and for a value without an image or whose pixels are
// neither RGBA nor BGRA 32-bit.
using FloatPairRecord = render::PaintedValue;
void WriteFloatPairRecord(const FloatPairRecord& record, Message* m, uint64_t field);

// A surface's state as a trace argument: a dictionary of its name, then its six flags in order.
struct SurfaceFlagsRecord {
  std::string name;
  bool flags[6] = {false, false, false, false, false, false};
};
inline constexpr const char* kSurfaceFlagKeys[6] = {"visible", "focused", "occluded", "throttled", "opaque",
                                                    "detached"};
void WriteFlagsTrace(const SurfaceFlagsRecord& record, tracing::TraceArgWriter* writer);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INTERFACE_VALUES_H_
