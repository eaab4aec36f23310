// The hand-written values of the event sinks and URL interfaces of the block
// (defs/second_block/event_and_url_interfaces.toml, defs/second_block/audio_and_text_interfaces.toml)
// and the record list helpers beside them.
//
// Wire forms:
//   TaggedIdValue        an inline union {u32 size, u32 tag, 64-bit data}: size 0 is absent
//                        (whatever the other words hold); tags 0 and 1 are the two kinds, the
//                        value the low 32 bits of the data; any other tag is refused
//   OptionalUnionValue   the inline dynamic-value union; size 0 reads as the empty value
//   ImageBitmapList      an array of pointers to bitmap structs (frame_host_values.h's
//                        FrameBitmap); null reads as empty
//   ImageSizeList        an array of pointers to size structs {16, 0; +8 width, +12 height};
//                        null reads as empty, a negative side fails the read
//   OptionalOriginValue  an origin struct {16, 0; +8 text} or null (disengaged)
//   UrlWithKindRecord    {24, 0; +8 URL struct or null, +16 i32 kind}: a kind outside 0 to 8 reads
//                        as 1
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_EVENT_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_EVENT_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "tracing/core/trace_arg_writer.h"

namespace ipc::bindings {

struct TaggedIdValue {
  uint32_t tag = 0;
  uint32_t value = 0;
  bool present = false;
  bool operator==(const TaggedIdValue&) const = default;
};
bool ReadTaggedIdValue(const PayloadReader& r, uint64_t at, TaggedIdValue* out);
void WriteTaggedIdValue(const TaggedIdValue& value, Message* m, uint32_t at);

using OptionalUnionValue = base::VariantValue;
bool ReadOptionalUnionValue(const PayloadReader& r, uint64_t at, OptionalUnionValue* out);
void WriteOptionalUnionValue(const OptionalUnionValue& value, Message* m, uint32_t at);

using ImageBitmapList = std::vector<graphics::Bitmap>;
bool ReadImageBitmapList(const PayloadReader& r, uint64_t field, ImageBitmapList* out);
void WriteImageBitmapList(ImageBitmapList& list, Message* m, uint64_t field);

using ImageSizeList = std::vector<std::pair<int32_t, int32_t>>;
bool ReadImageSizeList(const PayloadReader& r, uint64_t field, ImageSizeList* out);
void WriteImageSizeList(ImageSizeList& list, Message* m, uint64_t field);

// The preferred size of an image fetch {16, 0; +8 width, +12 height}, always written.
using ImageSizeValue = std::pair<int32_t, int32_t>;
bool ReadImageSizeValue(const PayloadReader& r, uint64_t field, ImageSizeValue* out);
void WriteImageSizeValue(ImageSizeValue& size, Message* m, uint64_t field);

using OptionalOriginValue = std::optional<net::Origin>;
bool ReadOptionalOriginValue(const PayloadReader& r, uint64_t field, OptionalOriginValue* out);
void WriteOptionalOriginValue(OptionalOriginValue& origin, Message* m, uint64_t field);

// A URL with its kind (0 to 8; 1 when the wire gives another).
struct UrlWithKindRecord {
  net::Url url;
  int32_t kind = 1;
  bool operator==(const UrlWithKindRecord& other) const { return url.text() == other.url.text() && kind == other.kind; }
};
UrlWithKindRecord MakeUrlWithKindRecord(const net::Url& url, int32_t kind);
// The struct at `at`; the destination is replaced only when the read succeeds.
bool ReadUrlWithKindRecord(const PayloadReader& r, uint64_t at, UrlWithKindRecord* out);
void WriteUrlWithKindRecord(const UrlWithKindRecord& record, PayloadFragment* fragment);
// A dictionary {"url": the URL's origin, "kind": the kind}. Only the origin goes into traces: a
// whole URL can carry credentials, tokens and private paths.
void WriteUrlWithKindTrace(const UrlWithKindRecord& record, tracing::TraceArgWriter* writer);

// The list readers over an array of pointers: a wire count unlike the list's size rebuilds it with
// that many default elements (the old ones destroyed), an equal count keeps it and overwrites the
// elements read; a null element is skipped (0 in a rebuilt list, the old value in a kept one). A
// null array empties the list. False at the first element that fails, those before it in place.
bool ReadInt64StructList(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out);
bool ReadStringStructList(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);
// An array of u64 copied in the same way.
bool ReadU64List(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out);
// URL and origin trees (event_and_url_interfaces.toml) in the same way: a null element stays default.
struct UrlOriginTreeRecord;
bool ReadLargeRecordList(const PayloadReader& r, uint64_t field, std::vector<UrlOriginTreeRecord>* out);

// An optional pair of 64-bit words as {24, 0; +8 first, +16 second}; nothing (the fragment's
// offset stays -1) when absent.
void WriteWordPairStruct(const std::optional<std::pair<uint64_t, uint64_t>>& pair, PayloadFragment* fragment);

// Destroys the elements after `end`, from the back.
template <typename T>
void TruncateRecordList(std::vector<T>* list, size_t end) {
  while (list->size() > end) list->pop_back();
}

// Inserts into a list of pairs kept sorted by key: the pair goes to `position`, later ones move one
// place on. The position of the inserted pair.
template <typename Key, typename Value>
size_t InsertKeyedPair(std::vector<std::pair<Key, Value>>* list, size_t position, Key key, Value value) {
  CHECK_LE(position, list->size()) << "keyed-list insert past the end";
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(position), {std::move(key), std::move(value)});
  return position;
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_EVENT_VALUES_H_
