// The frame records the frame-submission interfaces carry, with their writers and readers.
//
// Writers take the native record and a PayloadFragment, reserve their struct, write {size, 0}
// and the fields in offset order, reserving nested structs after their parent; the fragment ends
// with the struct's offset (-1 when nothing was written). Readers take the reader and the offset
// of the struct (or of the pointer field, for the optional ones), check bounds, counts and nulls
// themselves and return false at the first failing check; members already read stay in place
// (the frame and pass readers leave nothing of a refused record: see them).
//
// Wire forms (headers first; "->" a relative pointer, "?" nullable, "[]" an array of pointers):
//   token          {24, 0; +8 u64 high, +16 u64 low}
//   sequenced id   {24, 0; +8 u32 first, +12 u32 second, +16 -> token}
//   stamp          {40, 0; +8, +16, +24 u64, +32 bit 0 flag}
//   time           {16, 0; +8 i64 microseconds}
//   float pair     {16, 0; +8 f32, +12 f32}        int pair {16, 0; +8 i32, +12 i32}
//   float rect     {24, 0; +8 x, +12 y, +16 width, +20 height (f32)}; int rect the same in i32
//   id             {16, 0; +8 u32}                  wide id {16, 0; +8 u64}
//   transform      {72, 0; +8 sixteen f32, row by row}
//   nested value   {24, 0; +8 u32 tag, +16 u64 data}
//   element        {32, 0; +8 i32 pass-reference kind (0: its ids name passes), +16 -> array of
//                   u64 ids?, +24 -> int rect?}
//   paired         {24, 0; +8 -> element? (the optional first), +16 -> element}
//   timing pair    {32, 0; +8 -> time, +16 u32, +20 bit 0 flag, +24 -> time}
//   aux record     {64, 0; +8 -> float pair, +16 f64, +24 -> {16, 0; +8 i32}, +32 -> time,
//                   +40 -> float rect, +48 -> time, +56 bit 0 flag}
//   element list   {16, 0; +8 [] elements}
//   metadata       {136, 0; +8 f32 scale, +12 f32 after the first pair, +16 -> first pair,
//                   +24 -> second pair, +32 u32 kind, +36 flags (bits 0-3 the four flags, bit 4
//                   flag_after_sequence, bit 5 optional value present, bit 6 last_flag), +40 ->
//                   float rect, +48 [] elements, +56 [] paired, +64 -> timing pair, +72 []
//                   elements, +80 -> stamp, +88 u32 sequence, +92 f32 optional value (0.0 when
//                   absent), +96 f32, +100 u32 mode 0-6, +104 -> time?, +112 -> aux?, +120 []
//                   pass-reference elements, +128 -> element list (bounded elements)}
//   filter step    {64, 0; +8 u32 kind 0-15, +12 f32 amount (0.0 for kinds 10, 12, 14), +16 ->
//                   int pair (kinds 9, 15), +24 -> {24, 0; four f32} (kind 9), +32 -> {16, 0; +8
//                   bytes?} (kind 12), +40 -> nested value? tag 20 (kind 10), +48 i32 (kind 11),
//                   +52 u32 mode 0-2 (kind 8; 3 for the others), +56 [] int rects (kind 14)}
//   rounded bounds {56, 0; +8 u32 kind 0-5, +16 -> float rect, +24 .. +48 -> corner radii 0-3}
//   draw item      {24, 0; +8 u32 kind (0-3: payload A-D), +16 -> payload}
//     payload A    {72, 0; +8 -> wide id, +16 -> id, +24 -> float rect, +32 -> int pair, +40,
//                   +48 -> float pairs, +56 -> float rect, +64 bits 0-1, +68 f32}
//     payload B    {24, 0; +8 -> float rect, +16 bit 0}
//     payload C    {32, 0; +8 -> paired, +16 -> float rect, +24 bits 0-2}
//     payload D    {96, 0; +8 -> id, +16 -> int pair, +24 six flags, +28 u32 mode 0-2, +32,
//                   +40 -> float pairs, +48 -> float rect, +56 -> {24, 4} four f32, +64 ->
//                   nested value, +72 -> int rect?, +80 u32 mode 0-2, +88 -> {24, 0; +8 bit 0
//                   flag, +16 -> {10, 2} two bytes}}
//   draw pass      {112, 0; +8 -> wide id, +16 -> output rect, +24 -> damage rect, +32 ->
//                   transform, +40, +48 [] filter steps, +56 -> rounded bounds?, +64 -> {16, 0;
//                   +8 -> token}, +72 -> {16, 0; +8 u32 low, +12 u32 high}, +80 -> {16, 0; +8
//                   u32}, +88 bits 0-3 flags, bit 4 fifth flag, +96 [] draw items, +104 [] states
//                   {16, 0; +8 u32}}
//   frame          {32, 0; +8 -> metadata, +16 [] resources {16, 0; +8 u64}?, +24 [] passes?}
//   region entry   {40, 0; +8 u32, +12 u32, +16 -> int pair, +24 -> int rect, +32 -> transform}
//   region list    {40, 0; +8 u32, +12 u32, +16 -> int rect, +24 -> transform, +32 [] entries}
//   identified rect {48, 0; +8 -> wide id, +16 i32, +20 i32, +24 -> int rect?, +32 i32, +40 ->
//                   {16, 0; +8 -> nested value?}?}
//   image desc     {24, 0; +8 i32 width, +12 i32 height, +16 i32 colour type, +20 i32 alpha}
//   bitmap         {32, 0; +8 -> image description?, +16 u64 stride, +24 -> shared region?}
//
// Counts above kMaxFrameArrayCount end the process on write; unknown enumeration values are
// reported (ReportUnexpectedFrameValue) and written as the fallback each field names.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

inline constexpr uint32_t kMaxFrameArrayCount = 0x1ffffffe;

// A non-fatal report of an enumeration value outside its range (base::ReportNotReached); the
// count is for tests.
void ReportUnexpectedFrameValue();
uint64_t UnexpectedFrameValueReports();

// The frame records' tokens are the runtime's 128-bit token (the frame host link's too).
using FrameToken = Token;
struct SequencedTokenId {
  uint32_t first = 0;
  uint32_t second = 0;
  FrameToken token;
  bool operator==(const SequencedTokenId&) const = default;
};
struct StampValue {
  uint64_t values[3] = {0, 0, 0};
  bool flag = false;
  bool operator==(const StampValue&) const = default;
};
struct FramePairF {
  float x = 0, y = 0;
  bool operator==(const FramePairF&) const = default;
};
struct FramePairI {
  int32_t x = 0, y = 0;
  bool operator==(const FramePairI&) const = default;
};
struct FrameRectF {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRectF&) const = default;
};
struct FrameRectI {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRectI&) const = default;
};
// Row by row; identity by default.
using FrameTransform = std::array<float, 16>;
inline constexpr FrameTransform kIdentityFrameTransform = {1, 0, 0, 0, 0, 1, 0, 0,
                                                           0, 0, 1, 0, 0, 0, 0, 1};
struct NestedFrameValue {
  uint8_t kind = 0;
  uint64_t data = 0;
  bool operator==(const NestedFrameValue&) const = default;
};
struct FrameElement {
  int32_t pass_reference_kind = 0;
  std::vector<uint64_t> ids;
  FrameRectI rect;
  bool operator==(const FrameElement&) const = default;
};
struct PairedElement {
  std::optional<FrameElement> first;
  FrameElement second;
  bool operator==(const PairedElement&) const = default;
};
struct TimingPair {
  int64_t first_time = 0;
  uint32_t value = 0;
  bool flag = false;
  int64_t second_time = 0;
  bool operator==(const TimingPair&) const = default;
};
struct FrameAuxRecord {
  FramePairF pair;
  double value = 0;
  int32_t number = 0;
  int64_t first_time = 0;
  FrameRectF rect;
  int64_t second_time = 0;
  bool flag = false;
  bool operator==(const FrameAuxRecord&) const = default;
};

// The highest metadata kind and mode.
inline constexpr uint8_t kMaxFrameMetadataKind = 3;
inline constexpr uint8_t kMaxFrameMetadataMode = 6;
// Second-pair values at or below it read as 0.
inline constexpr float kFramePairThreshold = 1e-6f;

struct FrameMetadata {
  float scale = 1;
  FramePairF first_pair;
  float after_pair = 0;
  FramePairF second_pair;
  uint8_t kind = 0;
  bool flags[4] = {false, false, false, false};
  FrameRectF rect;
  std::vector<FrameElement> elements;
  std::vector<PairedElement> paired;
  TimingPair timing;
  std::vector<FrameElement> more_elements;
  StampValue stamp;
  uint32_t sequence = 1;
  bool flag_after_sequence = false;
  std::optional<float> optional_value;
  float last_value = 0;
  uint8_t mode = 0;
  std::optional<int64_t> optional_time;
  std::unique_ptr<FrameAuxRecord> aux;
  std::vector<FrameElement> pass_references;
  std::vector<FrameElement> bounded_elements;
  bool last_flag = false;
};
// Member by member, the auxiliary record by value.
bool operator==(const FrameMetadata& a, const FrameMetadata& b);

struct FilterStep {
  uint8_t kind = 0;  // 0-15
  float amount = 0;
  FramePairI offset;                 // kinds 9 and 15
  float values[4] = {0, 0, 0, 0};    // kind 9
  std::shared_ptr<const std::vector<uint8_t>> object;  // kind 12
  uint64_t nested = 0;               // kind 10
  int32_t number = 0;                // kind 11
  uint32_t mode = 0;                 // kind 8, 0-2
  std::vector<FrameRectI> shape;     // kind 14
};
bool operator==(const FilterStep& a, const FilterStep& b);
inline constexpr uint8_t kMaxFilterStepKind = 15;

struct RoundedBounds {
  uint32_t kind = 0;  // 0-5
  FrameRectF rect;
  FramePairF radii[4];
  bool operator==(const RoundedBounds&) const = default;
};

// The highest draw-item kind and the modes of payload D.
inline constexpr uint32_t kMaxDrawItemKind = 3;
inline constexpr uint8_t kMaxDrawItemMode = 2;

// Payload A's members beyond its item's own.
struct DrawPayloadA {
  uint64_t wide_id = 0;
  uint32_t id = 0;
  float opacity = 0;
  FramePairI offset;
  FramePairF first_pair, second_pair;
  FrameRectF clip;
  bool operator==(const DrawPayloadA&) const = default;
};
// Payload C's is its paired element (written as a default element when the item has none).
// Payload D's: the six flags are bit-fields of one byte in the item's own order (wire bit 0 is
// bit 2, wire bit 1 bit 0, wire bit 2 bit 1, wire bit 3 bit 3, wire bit 4 bit 5, wire bit 5 bit
// 4); `mode` is a two-bit field (0-2), `second_mode` 0-2.
struct DrawPayloadD {
  uint32_t id = 0;
  FramePairI offset;
  FramePairF first_pair, second_pair;
  uint8_t packed_flags = 0;
  uint8_t mode = 0;
  bool tail_flag = false;
  uint8_t tail_bytes[2] = {0, 0};
  uint32_t second_mode = 0;
  float quad[4] = {0, 0, 0, 0};
  NestedFrameValue nested;
  std::optional<FrameRectI> clip_rect;
  bool operator==(const DrawPayloadD&) const = default;
};

// A draw item: its kind, the members every kind has, and for payloads A, C and D the index of its
// payload among its pass's payloads of that kind (payload B is the rect and flags[0] alone).
struct DrawItem {
  // Provided, so that a value-initialised item only takes the member defaults below instead of
  // being zeroed as a whole first.
  DrawItem() {}
  uint32_t kind = 0;  // 0: payload A, 1: payload B, 2: payload C, 3: payload D
  uint32_t payload = 0;
  FrameRectF rect;
  bool flags[3] = {false, false, false};  // A: 0-1, B: 0, C: 0-2
};

// A pass's draw items and their payloads A, held in one block with room for as many payloads A
// as items (a payload A is only added with an item). Slots past the counts are uninitialised: a
// read fills the items and payloads it finds in place, and a list read again keeps its block
// when it has the room.
class DrawItemList {
 public:
  DrawItemList() = default;
  DrawItemList(const DrawItemList& other);
  DrawItemList& operator=(const DrawItemList& other);
  DrawItemList(DrawItemList&& other) noexcept;
  DrawItemList& operator=(DrawItemList&& other) noexcept;
  ~DrawItemList();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  DrawItem& operator[](size_t i) { return items()[i]; }
  const DrawItem& operator[](size_t i) const { return items()[i]; }
  DrawItem& back() { return items()[size_ - 1]; }
  const DrawItem& back() const { return items()[size_ - 1]; }
  DrawItem* begin() { return items(); }
  DrawItem* end() { return items() + size_; }
  const DrawItem* begin() const { return items(); }
  const DrawItem* end() const { return items() + size_; }
  std::span<DrawPayloadA> payloads_a() { return {payloads(), payload_count_}; }
  std::span<const DrawPayloadA> payloads_a() const { return {payloads(), payload_count_}; }

  // Appends a default item and, with `with_payload_a`, a default payload A the item names.
  DrawItem& Append(bool with_payload_a);
  void clear() { size_ = payload_count_ = 0; }

 private:
  friend struct DrawItemListAccess;
  // Payloads first (their 8-byte members), then the items.
  static constexpr size_t kSlotBytes = sizeof(DrawPayloadA) + sizeof(DrawItem);
  DrawPayloadA* payloads() const { return reinterpret_cast<DrawPayloadA*>(block_); }
  DrawItem* items() const { return reinterpret_cast<DrawItem*>(block_ + sizeof(DrawPayloadA) * capacity_); }
  // Room for `capacity` items, the counts' items and payloads kept.
  void Reallocate(uint32_t capacity);

  std::byte* block_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  uint32_t payload_count_ = 0;
};

struct DrawPass {
  uint64_t id = 0;
  FrameRectI output_rect;
  FrameRectI damage_rect;
  FrameTransform transform = kIdentityFrameTransform;
  std::vector<FilterStep> filters;
  std::vector<FilterStep> backdrop_filters;
  std::optional<RoundedBounds> bounds;
  FrameToken token;
  uint64_t value = 0;
  uint32_t number = 0;
  bool flags[4] = {false, false, false, false};
  bool fifth_flag = false;
  // The items with their payloads A; payloads C and D, rare, are held beside them. A null item
  // on the wire is refused. An item's payload index must name one of its kind's payloads when
  // the pass is written.
  DrawItemList items;
  std::vector<PairedElement> payloads_c;
  std::vector<DrawPayloadD> payloads_d;
  std::vector<uint32_t> states;

  std::span<DrawPayloadA> payloads_a() { return items.payloads_a(); }
  std::span<const DrawPayloadA> payloads_a() const { return items.payloads_a(); }
  // Appends an item of `kind` with a default payload of its own (an unknown kind gets none) and
  // returns it; the payload is payload_a/c/d(items.back()). The reference lasts until the next
  // item is added.
  DrawItem& AddItem(uint32_t kind);
  DrawPayloadA& payload_a(const DrawItem& item) { return payloads_a()[item.payload]; }
  PairedElement& payload_c(const DrawItem& item) { return payloads_c[item.payload]; }
  DrawPayloadD& payload_d(const DrawItem& item) { return payloads_d[item.payload]; }
  const DrawPayloadA& payload_a(const DrawItem& item) const { return payloads_a()[item.payload]; }
  const PairedElement& payload_c(const DrawItem& item) const { return payloads_c[item.payload]; }
  const DrawPayloadD& payload_d(const DrawItem& item) const { return payloads_d[item.payload]; }
  // Item `i` of this pass and item `j` of `other` have the same kind, members and payload.
  bool SameItem(size_t i, const DrawPass& other, size_t j) const;
};
// Items compare by their members and payloads, wherever the payloads are held.
bool operator==(const DrawPass& a, const DrawPass& b);

struct FrameRecord {
  FrameMetadata metadata;
  std::vector<uint64_t> resources;
  std::vector<std::unique_ptr<DrawPass>> passes;
};
bool operator==(const FrameRecord& a, const FrameRecord& b);

struct RegionEntry {
  uint32_t first = 0, second = 0;
  FramePairI offset;
  FrameRectI rect;
  FrameTransform transform = kIdentityFrameTransform;
  bool operator==(const RegionEntry&) const = default;
};
struct RegionList {
  uint32_t first = 0, second = 0;
  FrameRectI rect;
  FrameTransform transform = kIdentityFrameTransform;
  std::vector<RegionEntry> entries;
  bool operator==(const RegionList&) const = default;
};

struct IdentifiedRect {
  uint64_t id = 0;
  int32_t first = 0, second = 0;
  FrameRectI rect;
  int32_t third = 0;
  NestedFrameValue nested;
  bool operator==(const IdentifiedRect&) const = default;
};

// The rejection texts the frame readers report.
inline constexpr char kEmptyPassListText[] = "frame without passes";
inline constexpr char kEmptyRootOutputText[] = "root pass with an empty output rect";
inline constexpr char kUnreadableResourcesText[] = "frame resources unreadable";
inline constexpr char kBadScaleText[] = "frame scale not a positive finite number";
// Where the readers hand their rejection texts (tests watch; the default logs them).
void SetFrameRejectionObserver(void (*observer)(const char* text));

// --- writers ------------------------------------------------------------------------------------
void WriteSequencedTokenId(const SequencedTokenId& id, PayloadFragment* fragment);
void WriteStampRecord(const StampValue& stamp, PayloadFragment* fragment);
void WriteFrameMetadataRecord(const FrameMetadata& metadata, PayloadFragment* fragment);
void WritePairedElementRecord(const PairedElement& element, PayloadFragment* fragment);
void WriteTimingPairRecord(const TimingPair& timing, PayloadFragment* fragment);
void WriteFrameAuxRecord(const FrameAuxRecord* aux, PayloadFragment* fragment);
void WriteElementListRecord(const std::vector<FrameElement>& elements, PayloadFragment* fragment);
void WriteFilterStepRecord(const FilterStep& step, PayloadFragment* fragment);
void WriteRoundedBoundsRecord(const RoundedBounds& bounds, PayloadFragment* fragment);
// `item` is one of `pass`'s.
void WriteDrawItemRecord(const DrawPass& pass, const DrawItem& item, PayloadFragment* fragment);
void WriteDrawPassRecord(const DrawPass* pass, PayloadFragment* fragment);
void WritePassStateList(const std::vector<uint32_t>& states, PayloadFragment* fragment);
void WriteFrameRecord(const FrameRecord& frame, PayloadFragment* fragment);
void WriteRegionEntryRecord(const RegionEntry& entry, PayloadFragment* fragment);
void WriteRegionEntryArray(const std::vector<RegionEntry>& entries, PayloadFragment* fragment);
void WriteRegionListRecord(const RegionList& list, PayloadFragment* fragment);
void WriteIdentifiedRectRecord(const IdentifiedRect& rect, PayloadFragment* fragment);
// The region moves into the message; an empty one leaves +24 null.
void WriteBitmapRecord(const graphics::ImageDescription& description, uint64_t stride,
                       SharedRegion* pixels, PayloadFragment* fragment);

// --- readers ------------------------------------------------------------------------------------
bool ReadSequencedTokenId(const PayloadReader& r, uint64_t at, SequencedTokenId* out);
bool ReadStampRecord(const PayloadReader& r, uint64_t at, StampValue* out);
// Reads as into a new record whatever `*out` held; the passes it holds lend their storage. A
// refused read leaves `*out` empty (no passes, default metadata, no resources).
bool ReadFrameRecord(const PayloadReader& r, uint64_t at, FrameRecord* out);
bool ReadFrameMetadataRecord(const PayloadReader& r, uint64_t at, FrameMetadata* out);
// Reads as into a new pass; a pass `*out` holds is read again in place. A refused read leaves
// `*out` null.
bool ReadDrawPassRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<DrawPass>* out);
bool ReadFilterStepRecord(const PayloadReader& r, uint64_t at, FilterStep* out);
// A count that differs from the vector's size replaces it with that many default entries.
bool ReadRegionEntryArray(const PayloadReader& r, uint64_t field, std::vector<RegionEntry>* out);
bool ReadRegionListRecord(const PayloadReader& r, uint64_t at, RegionList* out);
// A null field disengages the list; otherwise it is engaged and read.
bool ReadOptionalRegionList(const PayloadReader& r, uint64_t field, std::optional<RegionList>* out);
bool ReadIdentifiedRectRecord(const PayloadReader& r, uint64_t at, IdentifiedRect* out);
// The pixels, when present, are the mapped region, released with the bitmap's storage.
bool ReadBitmapRecord(const PayloadReader& r, uint64_t at, graphics::Bitmap* out);
// An array of pointers to 128-bit elements (token structs): the vector is replaced by one of the
// wire count's default elements, then every non-null element is read; false at the first failure.
void WriteWideElementArray(const std::vector<FrameToken>& elements, PayloadFragment* fragment);
bool ReadWideElementArray(const PayloadReader& r, uint64_t field, std::vector<FrameToken>* out);

// --- handle-backed entries and timing records -----------------------------------------------
//   entry        {40, 0; +8 -> id, +16 -> counters {32, 0; +8 bit 0 flag, +12 i32 kind, +16 u64,
//                 +24 u64}, +24 -> {16, 0; +8 u32 handle index}? (the buffer), +32 i32 count,
//                 +36 bit 0 second flag}
//   frame timing {40, 0; +8 -> time, +16 -> time, +24 -> time pair, +32 -> timing detail}
//   time pair    {24, 0; +8 -> time, +16 -> time}
//   detail       {64, 0; +8 -> time, +16 -> time, +24 i32, +32 .. +56 -> times}
struct HandleBackedEntry {
  uint32_t id = 0;
  bool flag = false;
  int8_t kind = 0;
  uint64_t first_counter = 0;
  uint64_t second_counter = 0;
  // Shared with whoever else holds the buffer; may be empty.
  std::shared_ptr<SharedRegion> buffer;
  int32_t count = 0;
  bool second_flag = false;
};
// The message gets a second reference to the buffer: a duplicated handle on the same memory when
// buffers are shared (ShareRefCountedBuffers), else a copy in a region of its own. The entry keeps
// its buffer. The reader sizes the received buffer from its shared memory.
void WriteHandleBackedEntry(const HandleBackedEntry& entry, PayloadFragment* fragment);
void WriteHandleBackedEntryArray(const std::vector<HandleBackedEntry>& entries, PayloadFragment* fragment);
bool ReadHandleBackedEntry(const PayloadReader& r, uint64_t at, HandleBackedEntry* out);
// A count that differs from the vector's size replaces it with that many default entries; null
// elements stay default.
bool ReadHandleBackedEntryArray(const PayloadReader& r, uint64_t field, std::vector<HandleBackedEntry>* out);

struct TimingDetail {
  int64_t first = 0, second = 0;
  int32_t value = 0;
  int64_t rest[4] = {0, 0, 0, 0};
  bool operator==(const TimingDetail&) const = default;
};
struct FrameTiming {
  int64_t first = 0, second = 0;
  int64_t pair[2] = {0, 0};
  TimingDetail detail;
  bool operator==(const FrameTiming&) const = default;
};
void WriteFrameTimingRecord(const FrameTiming& timing, PayloadFragment* fragment);
void WriteTimePairRecord(const int64_t (&pair)[2], PayloadFragment* fragment);
void WriteTimingDetailRecord(const TimingDetail& detail, PayloadFragment* fragment);
// Null time pointers leave their native times unchanged.
bool ReadTimingDetailRecord(const PayloadReader& r, uint64_t at, TimingDetail* out);
// The same rule for the frame timing and its pair.
bool ReadFrameTimingRecord(const PayloadReader& r, uint64_t at, FrameTiming* out);
// {16, 0; +8 -> token}: null gives the all-zero token; `out` is written only on success.
bool ReadOptionalWideValue(const PayloadReader& r, uint64_t at, FrameToken* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_RECORDS_H_
