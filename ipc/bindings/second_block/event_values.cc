/*
 * Reads and writes the values events carry: tagged ids, optional unions, image and size lists,
 * origins, URLs with a kind, and plain lists. Pointer-array readers resolve the array and its
 * count first, then walk its 8-byte slots; some build a new list and others fill the caller's
 * vector in place, which decides what a failed read leaves behind. List and size writers link a
 * block into its field first and then fill it by offset. Inline values have no pointer: they
 * occupy 16 bytes at a given offset, and a size word of 0 marks them absent.
 */
#include "ipc/bindings/second_block/event_values.h"

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "render_common/commit_params_record.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// The array of 8-byte slots behind `field` with its count; `array` is 0 for null.
bool SlotArray(const PayloadReader& r, uint64_t field, uint64_t* array, uint32_t* count) {
  *count = 0;
  // Null succeeds with count 0, so callers loop zero times and do not use the array offset.
  return r.Target(field, array) && (*array == 0 || r.Array(*array, 8, count));
}

// The list-reader family: rebuilt for another count, kept for the same one; null elements skipped.
template <typename T, typename Read>
bool ReadPointerList(const PayloadReader& r, uint64_t field, std::vector<T>* out, Read read) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!SlotArray(r, field, &array, &count)) return false;
  // For an equal count the old elements stay, and a null slot then keeps its old value: {5, 6}
  // read from {7, null} gives {7, 6}. After a change of count it would give {7, 0}.
  if (out->size() != count) std::vector<T>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    CHECK_LT(i, out->size());
    uint64_t at = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &at)) return false;
    // A failure returns at once, with the elements before this one already overwritten.
    if (at != 0 && !read(at, &(*out)[i])) return false;
  }
  return true;
}

uint32_t LinkedStruct(Message* m, uint64_t field, uint32_t size) {
  const uint32_t at = NewStruct(m, size);
  // Linked while its members are still unset; the caller stores them through the returned offset.
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  return at;
}

uint32_t LinkedSlots(Message* m, uint64_t field, size_t count) {
  // The largest count whose byte size fits 32 bits: 8 + 8 * 0x1ffffffe is 0xfffffff8, while one
  // more slot would wrap to 0.
  CHECK_LE(count, size_t{0x1ffffffe}) << "pointer array too long for a message";
  const uint32_t n = static_cast<uint32_t>(count);
  const uint32_t array = m->Allocate(8 + 8 * n);
  // The size word covers the header too: 3 slots give {32, 3}. The slots are not stored here, and
  // the caller fills them.
  Store<uint32_t>(m, array, 8 + 8 * n);
  Store<uint32_t>(m, array + 4, n);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
  return array;
}

}  // namespace

bool ReadTaggedIdValue(const PayloadReader& r, uint64_t at, TaggedIdValue* out) {
  if (!r.Has(at, 16)) return false;
  *out = TaggedIdValue{};
  // Absent is a success with `present` false. A bad tag below also leaves this default value, but
  // returns false.
  if (r.Get<uint32_t>(at) == 0) return true;
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  if (tag > 1) return false;
  *out = TaggedIdValue{tag, static_cast<uint32_t>(r.Get<uint64_t>(at + 8)), true};
  return true;
}
void WriteTaggedIdValue(const TaggedIdValue& value, Message* m, uint32_t at) {
  // Nothing is stored for an absent value; the reader sees it as absent only if the size word was
  // already 0.
  if (!value.present) return;
  Store<uint32_t>(m, at, 16);
  Store<uint32_t>(m, at + 4, value.tag);
  Store<uint64_t>(m, at + 8, value.value);
}

bool ReadOptionalUnionValue(const PayloadReader& r, uint64_t at, OptionalUnionValue* out) {
  if (!r.Has(at, 16)) return false;
  // Size 0 is settled here as an empty value, so ReadUnionValue is called just for a union that is
  // there.
  if (r.Get<uint32_t>(at) == 0) {
    *out = base::VariantValue();
    return true;
  }
  return ReadUnionValue(r, at, out);
}
void WriteOptionalUnionValue(const OptionalUnionValue& value, Message* m, uint32_t at) {
  // The fragment starts at the caller's slot because the union is inline there, with no pointer to
  // link afterwards.
  PayloadFragment f{m, at};
  WriteUnionValue(value, &f, true);
}

bool ReadImageBitmapList(const PayloadReader& r, uint64_t field, ImageBitmapList* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!SlotArray(r, field, &array, &count)) return false;
  // Read into a separate list, so the caller's list changes only when every bitmap was read.
  ImageBitmapList list(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadFrameBitmap(r, array + 8 + uint64_t{i} * 8, &list[i])) return false;
  }
  *out = std::move(list);
  return true;
}
void WriteImageBitmapList(ImageBitmapList& list, Message* m, uint64_t field) {
  // An empty list becomes a zero-count array, not a null pointer.
  const uint32_t array = LinkedSlots(m, field, list.size());
  for (size_t i = 0; i < list.size(); ++i) WriteFrameBitmap(list[i], m, static_cast<uint32_t>(array + 8 + 8 * i));
}

bool ReadImageSizeList(const PayloadReader& r, uint64_t field, ImageSizeList* out) {
  return ReadSizeArray(r, field, out);
}
void WriteImageSizeList(ImageSizeList& list, Message* m, uint64_t field) {
  const uint32_t array = LinkedSlots(m, field, list.size());
  // Each slot serves as the pointer field of its own 16-byte size struct.
  for (size_t i = 0; i < list.size(); ++i) WriteImageSizeValue(list[i], m, array + 8 + 8 * i);
}

bool ReadImageSizeValue(const PayloadReader& r, uint64_t field, ImageSizeValue* out) {
  uint64_t at = 0;
  // Null passes and reads as {0, 0}; a bad pointer or struct returns before the output is touched.
  if (!r.Target(field, &at) || (at != 0 && !r.Struct(at, 16))) return false;
  *out = at ? ImageSizeValue{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12)} : ImageSizeValue{0, 0};
  return true;
}
void WriteImageSizeValue(ImageSizeValue& size, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 16);
  Store(m, at + 8, size.first);
  Store(m, at + 12, size.second);
}

bool ReadOptionalOriginValue(const PayloadReader& r, uint64_t field, OptionalOriginValue* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  // Engaged before the origin is read, so a failing origin struct leaves an engaged value, whereas
  // a bad pointer above leaves the old one.
  out->emplace();
  return ReadOriginStruct(r, at, &**out);
}
void WriteOptionalOriginValue(OptionalOriginValue& origin, Message* m, uint64_t field) {
  if (!origin) return;
  PayloadFragment f{m};
  WriteOriginStruct(*origin, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

UrlWithKindRecord MakeUrlWithKindRecord(const net::Url& url, int32_t kind) { return UrlWithKindRecord{url, kind}; }

bool ReadUrlWithKindRecord(const PayloadReader& r, uint64_t at, UrlWithKindRecord* out) {
  if (!r.Struct(at, 24)) return false;
  UrlWithKindRecord record;
  if (!ReadUrlField(r, at + 8, &record.url)) return false;
  const int32_t kind = r.Get<int32_t>(at + 16);
  // A kind outside 0 to kUrlKindMax is replaced by the default and does not fail the read, so
  // callers get a kind in range or that default.
  record.kind = kind >= 0 && kind <= render_common::kUrlKindMax ? kind : render_common::kUrlKindDefault;
  *out = std::move(record);
  return true;
}
void WriteUrlWithKindRecord(const UrlWithKindRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  fragment->offset = at;
  // An invalid URL is left out and its pointer stays unlinked, but the kind is still sent.
  if (record.url.is_valid()) {
    PayloadFragment url{m};
    SerializeUrlStruct(record.url, &url);
    LinkPointer(m, at + 8, url);
  }
  Store(m, at + 16, record.kind);
}

void WriteUrlWithKindTrace(const UrlWithKindRecord& record, tracing::TraceArgWriter* writer) {
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  tracing::TraceArgWriter url = tracing::AddTraceArgDictionaryEntry(&dictionary, "url");
  // Only the origin is traced; the URL's path and query do not reach the trace.
  tracing::WriteTraceArgString(&url, net::Origin::Create(record.url).Serialize());
  tracing::TraceArgWriter kind = tracing::AddTraceArgDictionaryEntry(&dictionary, "kind");
  tracing::WriteTraceArgInt(&kind, record.kind);
}

bool ReadInt64StructList(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out) {
  return ReadPointerList(r, field, out, [&](uint64_t at, int64_t* value) { return ReadInt64Struct(r, at, value); });
}

bool ReadStringStructList(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  return ReadPointerList(r, field, out, [&](uint64_t at, std::string* text) { return ReadTextStructAt(r, at, text); });
}

bool ReadU64List(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array) || (array != 0 && !r.Array(array, 8, &count))) return false;
  if (out->size() != count) std::vector<uint64_t>(count).swap(*out);
  // The slots hold the numbers themselves, not pointers, so 0 is an ordinary value and every
  // element is overwritten.
  for (uint32_t i = 0; i < count; ++i) (*out)[i] = r.Get<uint64_t>(array + 8 + uint64_t{i} * 8);
  return true;
}

bool ReadLargeRecordList(const PayloadReader& r, uint64_t field, std::vector<UrlOriginTreeRecord>* out) {
  return ReadPointerList(r, field, out, [&](uint64_t at, UrlOriginTreeRecord* tree) { return ReadUrlOriginTreeRecord(r, at, tree); });
}

void WriteWordPairStruct(const std::optional<std::pair<uint64_t, uint64_t>>& pair, PayloadFragment* fragment) {
  // An absent pair leaves the fragment as the caller set it up, with no block allocated.
  if (!pair) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, pair->first);
  Store(m, at + 16, pair->second);
  fragment->offset = at;
}

}  // namespace ipc::bindings
