/*
 * Converts response-side values to and from the offsets-and-pointers layout of an IPC message.
 * Writers allocate a block, fill it through its offset, build children in their own fragments and
 * then link those into the parent's pointer words. Readers go the other way: a PayloadReader
 * resolves a pointer field to an address, checks the struct or array there, and only then are
 * values copied out. Unions sit inline in space their owner has already allocated, so their
 * functions take an address instead of a fragment. Handles are the exception to plain copying:
 * writing or reading one moves ownership.
 */
#include "ipc/bindings/runtime/response_records.h"

#include <unistd.h>

#include "ipc/bindings/runtime/records_support.h"

namespace ipc::bindings {

namespace {

// Positions in a message are kept as offsets, and data() is fetched anew for each write. A raw
// pointer held across an Allocate call would dangle if the buffer moved.
void Put32(Message* m, uint64_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }

}  // namespace

// Sets only the size word; the second header word is left as Allocate returned it. The size counts
// the 8 header bytes, so a struct with one 8-byte member asks for 16.
uint32_t AllocateBlock(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  Put32(m, at, size);
  return at;
}

uint32_t AllocateElementArray(Message* m, size_t count, uint32_t width) {
  if (width == 8) {
    // The largest pointer count whose byte size still fits the 32-bit size word: 8 + 0x1FFFFFFE *
    // 8 is 0xFFFFFFF8, while one more pointer would make 0x100000000.
    CHECK_LE(count, size_t{0x1FFFFFFE}) << "array of " << count << " pointers for a message";
  }
  // Computed in 64 bits so that the check below sees the real size before it is narrowed. Three
  // 4-byte values give 8 + 3 * 4 = 20, stored as the size word with 3 after it.
  const uint64_t bytes = 8 + uint64_t{count} * width;
  CHECK_LE(bytes, uint64_t{0xFFFFFFFF}) << "array of " << count << " elements for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  Put32(m, at, static_cast<uint32_t>(bytes));
  Put32(m, at + 4, static_cast<uint32_t>(count));
  return at;
}

// The offset is handed back twice, as the return value and in the fragment; the fragment is what a
// caller passes to LinkPointer.
uint32_t SerializeTimeStruct(int64_t value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  std::memcpy(m->data() + at + 8, &value, 8);
  fragment->offset = at;
  return at;
}

bool ReadTimeStruct(const PayloadReader& r, uint64_t field, int64_t* out) {
  uint64_t at = 0;
  // The order of these tests matters: Target fills `at`, zero stands for a null pointer, and
  // Struct must accept the 16 bytes before Get reads inside them. A failure leaves `out`
  // untouched.
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 16)) return false;
  *out = r.Get<int64_t>(at + 8);
  return true;
}

// Two 64-bit words follow the header, high at +8 and low at +16, hence a struct of 24 bytes. A
// null pointer is a failure.
bool ReadRequiredToken(const PayloadReader& r, uint64_t field, Token* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 24)) return false;
  out->high = r.Get<uint64_t>(at + 8);
  out->low = r.Get<uint64_t>(at + 16);
  return true;
}

// --- platform handles --------------------------------------------------------------------------

void PlatformFile::reset() {
  // Descriptor 0 is a valid one, so the test is for negative values. Setting -1 afterwards makes a
  // second reset, or the destructor after a reset, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ownership of the descriptor leaves `file` on each path: to the message handle when the wrap
// succeeds, to close() when it fails.
void SerializePlatformHandle(PlatformFile* file, Message* m, uint32_t field) {
  IpcHandle handle = 0;
  if (file->valid()) {
    // The record states its own size in its first member; ReadPlatformHandle fills that member in
    // the same way before unwrapping.
    const core::PlatformHandleRecord record{sizeof(record), core::kPlatformHandleFd,
                                            static_cast<uint64_t>(file->get())};
    if (core::WrapPlatformHandle(&record, nullptr, &handle) == core::kOk) {
      file->release();  // the message handle owns the descriptor now
    } else {
      LOG(ERROR) << "a descriptor the message core cannot wrap";
      handle = 0;
    }
  }
  // After a successful wrap the holder is already empty and this does nothing. After a failed one
  // it closes the descriptor, which would otherwise stay open in the sender.
  file->reset();
  // Runs in every case, with 0 when there is nothing to send, so the field is written even for an
  // empty holder.
  WriteHandle(m, field, &handle);
}

bool ReadPlatformHandle(const PayloadReader& r, uint64_t field, PlatformFile* out) {
  IpcHandle handle = 0;
  // Handle takes the handle out of the message, so from here on this function must either pass it
  // on or close it.
  if (!r.Has(field, 4) || !r.Handle(field, &handle)) return false;
  // An empty field is a success, and whatever descriptor `out` held before is closed.
  if (handle == 0) {
    out->reset();
    return true;
  }
  core::PlatformHandleRecord record{sizeof(record), 0, 0};
  if (core::UnwrapPlatformHandle(handle, nullptr, &record) != core::kOk) {
    core::Close(handle);  // not a wrapped descriptor
    return false;
  }
  if (record.type != core::kPlatformHandleFd) return false;  // the wrapper held nothing
  *out = PlatformFile(static_cast<int>(record.value));
  return true;
}

// --- pickles -----------------------------------------------------------------------------------

void SerializePickle(const base::Pickle& pickle, PayloadFragment* fragment) {
  // The struct is allocated before its byte array, so it comes first in the message. A 12-byte
  // payload gives a 16-byte struct followed by an array headed {20, 12}.
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  fragment->offset = at;
  const uint32_t array = AllocateElementArray(m, pickle.payload_size(), 1);
  // An empty pickle still gets an array, headed {8, 0}; only the copy is skipped.
  if (pickle.payload_size() != 0) {
    std::memcpy(m->data() + array + 8, pickle.payload(), pickle.payload_size());
  }
  LinkPointer(m, at + 8, PayloadFragment{m, array});
}

bool PickledValuePayload(const PayloadReader& r, uint64_t array,
                         std::span<const uint8_t>* payload) {
  // The array's size word n + 8, read as a pickle header, would claim n payload bytes: the view
  // takes exactly those, so neither the size word nor anything past the array is touched.
  // The array is read in place but not claimed: the validator checks the struct holding it
  // by its header alone and never visits the array.
  if (array % 8 != 0 || !r.Has(array, 8)) return false;
  const uint32_t n = r.Get<uint32_t>(array + 4);
  // The sum is made in 64 bits: a count of 0xFFFFFFFF needs 0x100000007 bytes, which 32-bit
  // arithmetic would wrap to 7 and let through. Has then checks that the whole claimed size lies
  // in the message.
  if (r.Get<uint32_t>(array) < 8 + uint64_t{n} || !r.Has(array, r.Get<uint32_t>(array))) return false;
  const uint32_t size_word = r.Get<uint32_t>(array);
  if (size_word < 8) return false;
  // The view's length comes from the size word, with the 8 header bytes taken off: a size word of
  // 20 gives 12 payload bytes.
  const uint32_t payload_size = size_word - 8;
  if (payload_size < n) return false;
  *payload = std::span<const uint8_t>(r.message()->data() + array + 8, payload_size);
  return true;
}

// Expects a struct address that is not zero; ReadPickledRecord turns a null one away before
// calling. The array behind +8 is required.
bool PickledPayload(const PayloadReader& r, uint64_t at, std::span<const uint8_t>* payload) {
  uint64_t array = 0;
  if (!r.Struct(at, 16) || !r.Target(at + 8, &array) || array == 0) return false;
  return PickledValuePayload(r, array, payload);
}

// Pickle fields carry no names, so the order kind, text, data is the format. ReadPickle below must
// change together with it.
void WritePickle(const PickledNativeRecord& record, base::Pickle* pickle) {
  pickle->WriteInt32(record.kind);
  pickle->WriteString(record.text);
  pickle->WriteData(record.data.data(), record.data.size());
}

bool ReadPickle(base::PickleIterator* it, PickledNativeRecord* out) {
  // Filled as a local and moved out at the end, so a pickle that breaks off midway leaves `out` as
  // it was.
  PickledNativeRecord record;
  if (!it->ReadInt32(&record.kind) || !it->ReadString(&record.text) ||
      !it->ReadData(&record.data)) {
    return false;
  }
  *out = std::move(record);
  return true;
}

// The number of lines goes before the lines, because the reader has no other sign of where they
// end. Each line is two strings, name first; repeated names and the order of lines survive.
void WritePickle(const ResponseHeadersRecord& headers, base::Pickle* pickle) {
  pickle->WriteString(headers.status_line);
  pickle->WriteUInt32(static_cast<uint32_t>(headers.lines.size()));
  for (const auto& [name, value] : headers.lines) {
    pickle->WriteString(name);
    pickle->WriteString(value);
  }
}

bool ReadPickle(base::PickleIterator* it, ResponseHeadersRecord* out) {
  ResponseHeadersRecord headers;
  uint32_t count = 0;
  if (!it->ReadString(&headers.status_line) || !it->ReadUInt32(&count)) return false;
  // The count comes from the message, so nothing is reserved from it. The loop stops at the first
  // string that cannot be read, however large the count claims to be.
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!it->ReadString(&name) || !it->ReadString(&value)) return false;
    headers.lines.emplace_back(std::move(name), std::move(value));
  }
  *out = std::move(headers);
  return true;
}

void WritePickle(int32_t value, base::Pickle* pickle) { pickle->WriteInt32(value); }
bool ReadPickle(base::PickleIterator* it, int32_t* out) { return it->ReadInt32(out); }

// --- URL vectors ------------------------------------------------------------------------------

void SerializeUrlArray(const std::vector<std::string>& urls, PayloadFragment* fragment) {
  SerializeTextStructArray(urls, fragment);
}

bool ReadUrlArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(
      r, field, out, [](const PayloadReader& reader, uint64_t at, std::string* url) {
        // Called for non-null elements only, since the array reader applies the null rule itself.
        return reader.Struct(at, 16) && ReadRequiredString(reader, at + 8, url);
      });
}

// --- maps --------------------------------------------------------------------------------------

bool ReadMapString(const PayloadReader& r, uint64_t at, std::string* out) {
  // Cleared first, so that a null element accepted below reads as an empty string and not as an
  // earlier value.
  out->clear();
  // The values of a map of texts are never null on the wire (their validator's params refuse
  // null elements): only a claiming reader, which makes those checks, refuses one.
  if (at == 0) return !r.claims();
  uint32_t n = 0;
  if (!r.Array(at, 1, &n)) return false;
  // The length is the array's count, so zero bytes inside the text are kept.
  out->assign(reinterpret_cast<const char*>(r.message()->data() + at + 8), n);
  return true;
}

bool ReadSiteList(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  return ReadSiteValueList(r, field, out, [](const PayloadReader& r, uint64_t at, std::string* site) {
    // A site nests one struct deeper than a URL: its +8 leads to the origin, which holds the text.
    // That is why ReadTextStruct is used here and not ReadRequiredString.
    return r.Struct(at, 16) && ReadTextStruct(r, at + 8, site);
  });
}

// Unlike the optional number arrays further down, a null array is a failure here.
bool DeserializeInt64Array(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
  if (out->size() != n) *out = std::vector<int64_t>(n);
  // Elements start after the 8-byte array header, so the first three are at +8, +16 and +24.
  for (uint32_t i = 0; i < n; ++i) (*out)[i] = r.Get<int64_t>(array + 8 + uint64_t{i} * 8);
  return true;
}

void SerializeSiteInt64Map(const SiteInt64Map& map, PayloadFragment* fragment) {
  // The same bound AllocateElementArray sets for 8-byte elements, tested before anything is
  // allocated.
  CHECK_LT(map.size(), size_t{0x1fffffff}) << "site-keyed map too long for a message";
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  // Each key is a separate struct reached through a pointer slot. The resulting order is map
  // struct, keys array, key structs, values array.
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment key{m};
    SerializeSiteStruct(map[i].first, &key);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i * 8), key);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  // The values are plain numbers, so they are copied straight into the array's slots with nothing
  // to link.
  for (size_t i = 0; i < map.size(); ++i) {
    std::memcpy(m->data() + values + 8 + i * 8, &map[i].second, 8);
  }
  LinkPointer(m, at + 16, PayloadFragment{m, values});
}

bool ReadSiteInt64Map(const PayloadReader& r, uint64_t field, SiteInt64Map* out) {
  uint64_t map = 0;
  if (!r.Target(field, &map)) return false;
  // A null map succeeds without clearing `out`, where ReadInt32KeyedMap and ReadOriginKeyedMap
  // would empty it. Callers that reuse a map keep its old entries.
  if (map == 0) return true;
  if (!r.Struct(map, 24)) return false;
  // Both lists are temporaries, so `out` changes only once keys and values have been read and
  // their counts agree.
  std::vector<std::string> keys;
  std::vector<int64_t> values;
  if (!ReadSiteList(r, map + 8, &keys) || !DeserializeInt64Array(r, map + 16, &values) ||
      keys.size() != values.size()) {
    return false;
  }
  // Sorts by key and keeps the first of equal keys: keys b, a, b with values 1, 2, 3 become (a,
  // 2), (b, 1). The strings are moved out of `keys`.
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

// A null origin is refused, so a single null key fails the whole origin-keyed map.
bool ReadMapOrigin(const PayloadReader& r, uint64_t at, std::string* out) {
  return at != 0 && r.Struct(at, 16) && ReadRequiredString(r, at + 8, out);
}

// Copies the keys but hands back only the address and count of the values, because their type and
// reader belong to the caller, ReadInt32KeyedMap.
bool ReadMapKeys(const PayloadReader& r, uint64_t map, std::vector<int32_t>* keys,
                 uint64_t* values_array, uint32_t* values_count) {
  uint64_t keys_array = 0;
  uint32_t key_count = 0;
  // The map struct is checked before its two pointer fields are followed, and both arrays must be
  // there, even for an empty map.
  if (!r.Struct(map, 24) || !r.Target(map + 8, &keys_array) ||
      !r.Target(map + 16, values_array) || keys_array == 0 || *values_array == 0 ||
      !r.Array(keys_array, 4, &key_count) || !r.Array(*values_array, 8, values_count)) {
    return false;
  }
  // A claiming reader holds the map struct to its exact header, as its validator does.
  if (r.claims() && (r.Get<uint32_t>(map) != 24 || r.Get<uint32_t>(map + 4) != 0)) return false;
  // Keys and values pair up one to one; a map whose counts differ is refused, not trusted.
  if (key_count != *values_count) return false;
  keys->resize(key_count);
  if (key_count != 0) std::memcpy(keys->data(), r.message()->data() + keys_array + 8, size_t{key_count} * 4);
  return true;
}

// --- hand-written members ----------------------------------------------------------------------

void SerializeOptionalInt32Box(const OptionalInt32Box& value, PayloadFragment* fragment) {
  // An absent value allocates nothing and leaves the fragment as it was passed in.
  if (!value) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  // Copies 4 bytes into an 8-byte slot; the upper half stays zero as allocated.
  std::memcpy(m->data() + at + 8, &*value, 4);
  fragment->offset = at;
}

bool ReadOptionalInt32Box(const PayloadReader& r, uint64_t field, OptionalInt32Box* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(at, 16)) return false;
  const int32_t value = r.Get<int32_t>(at + 8);
  // The range is tested before `out` is assigned, so a value such as 5 or -1 is refused and the
  // earlier one stays.
  if (value < 0 || value > 4) return false;
  *out = value;
  return true;
}

void SerializeInt32AndFlag(const Int32AndFlag& value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  std::memcpy(m->data() + at + 8, &value.value, 4);
  // The flag shares the 8 bytes after the header with the value: value at +8, flag in the lowest
  // bit at +12.
  SetBit(m, at + 12, 0, value.flag);
  fragment->offset = at;
}

bool ReadInt32AndFlag(const PayloadReader& r, uint64_t field, Int32AndFlag* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 16)) return false;
  out->value = r.Get<int32_t>(at + 8);
  // Only bit 0 counts: a byte of 3 reads as true and a byte of 2 as false.
  out->flag = (r.Get<uint8_t>(at + 12) & 1) != 0;
  return true;
}

void SerializeOptionalFlaggedStringList(const OptionalFlaggedStringList& list,
                                        PayloadFragment* fragment) {
  if (!list) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  // Both flags live in one byte: 1 for the first alone, 2 for the second alone, 3 for both. The
  // reader below uses the same masks.
  SetBit(m, at + 16, 0, list->flag_a);
  SetBit(m, at + 16, 1, list->flag_b);
  PayloadFragment strings{m};
  SerializeStringArray(list->strings, &strings);
  LinkPointer(m, at + 8, strings);
}

bool ReadOptionalFlaggedStringList(const PayloadReader& r, uint64_t field,
                                   OptionalFlaggedStringList* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(at, 24)) return false;
  // Built aside, so that a bad string array leaves `out` with its old list.
  FlaggedStringList list;
  if (!DeserializeStringArray(r, at + 8, &list.strings)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 16);
  list.flag_a = (bits & 1) != 0;
  list.flag_b = (bits & 2) != 0;
  *out = std::move(list);
  return true;
}

void SerializeEngineValueList(EngineValueList& values, PayloadFragment* fragment) {
  // The overload for vectors of optionals is chosen: it skips disengaged elements, whose slots
  // stay null, and passes the lambda the bare string.
  SerializeRecordPointerArray(values, fragment, [](const std::string& text, PayloadFragment* f) {
    SerializeTextStruct(text, f);
  });
}

bool ReadEngineValueList(const PayloadReader& r, uint64_t field, EngineValueList* out) {
  // kEmpty turns a null pointer into std::nullopt and engages an element before reading it, so the
  // lambda has a string to fill. A failure partway leaves `out` resized and partly read.
  return ReadRecordPointerArray<NullElement::kEmpty>(
      r, field, out, [](const PayloadReader& reader, uint64_t at, std::string* text) {
        return reader.Struct(at, 16) && ReadRequiredString(reader, at + 8, text);
      });
}

// --- unions -----------------------------------------------------------------------------------

// The union's size word and tag; false for a union outside the message.
bool ReadUnionTextRecord(const PayloadReader& r, uint64_t field, UnionTextRecord* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && at != 0 && r.Struct(at, 16) && r.String(at + 8, &out->text);
}

// Writes the record out of line and points `field` at it. Both record-carrying unions pass their
// data word at +8 as `field`.
void SerializeUnionTextRecord(const UnionTextRecord& record, Message* m, uint32_t field) {
  const uint32_t at = AllocateBlock(m, 16);
  PayloadFragment text{m};
  SerializeStringAsByteArray(record.text, &text);
  LinkPointer(m, at + 8, text);
  LinkPointer(m, field, PayloadFragment{m, at});
}

// Fills in a union inside space already allocated; the data word at +8 is left to the caller. The
// nonzero size is what marks the union as present, since readers take 0 as null.
void SetUnionHeader(Message* m, uint32_t at, int32_t tag) {
  Put32(m, at, 16);
  Put32(m, at + 4, static_cast<uint32_t>(tag));
}

void SerializeLocationValue(LocationValue& location, Message* m, uint32_t at) {
  // The path is the fallback: an empty location, with handle 0, is also sent as tag 1 with
  // whatever path it has.
  if (location.IsPath()) {
    SetUnionHeader(m, at, 1);
    PayloadFragment path{m};
    SerializeString16(location.path, &path);
    LinkPointer(m, at + 8, path);
    return;
  }
  SetUnionHeader(m, at, 0);
  // The message keeps handles in a list of its own, and the data word holds only the index.
  const uint32_t index = m->AppendHandle(static_cast<IpcHandle>(location.handle));
  // The message owns the handle now. Zeroing it also turns the location into a path, so writing
  // the same object a second time sends tag 1.
  location.handle = 0;
  Put32(m, at + 8, index);
}

bool ReadLocationValue(const PayloadReader& r, uint64_t at, LocationValue* out) {
  uint32_t size = 0, tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) return true;
  // Both alternatives are read into a fresh value, so a failure keeps `out` as it was and no old
  // path survives next to a new handle.
  LocationValue value;
  if (tag == 1) {
    if (!r.String16(at + 8, &value.path)) return false;
    value.handle = 0;
  } else if (tag == 0) {
    IpcHandle handle = 0;
    // Taking the handle empties its place in the message, so reading the same location twice does
    // not give the same result.
    if (!r.Handle(at + 8, &handle)) return false;
    // A taken handle that cannot stand as a location's handle word stays a path-less location.
    value.handle = static_cast<int64_t>(handle);
  } else {
    return false;
  }
  *out = std::move(value);
  return true;
}

bool ReadLocationValue(const PayloadReader& r, uint64_t at, std::optional<LocationValue>* out) {
  uint32_t size = 0, tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  // Engaged before the read, so a failed read can leave a default location behind. The call below
  // picks the plain overload, which reads the header again.
  if (!*out) out->emplace();
  return ReadLocationValue(r, at, &**out);
}

void SerializeOutsideTextList(const OutsideTextList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  fragment->offset = at;
  PayloadFragment texts{m};
  SerializeStringArray(list.texts, &texts);
  LinkPointer(m, at + 8, texts);
}

bool ReadOutsideTextList(const PayloadReader& r, uint64_t field, OutsideTextList* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Cleared as soon as the pointer resolves, so a null pointer gives an empty list and a bad
  // struct does not bring the old texts back.
  out->texts.clear();
  if (at == 0) return true;
  return r.Struct(at, 16) && DeserializeStringArrayOrClear(r, at + 8, &out->texts);
}

// Only tag 0 is ever written. The bytes go into an array of their own, linked from the data word.
void SerializeBytesUnion(const std::vector<uint8_t>& bytes, Message* m, uint32_t at) {
  SetUnionHeader(m, at, 0);
  PayloadFragment array{m};
  SerializeByteArray(bytes, &array);
  LinkPointer(m, at + 8, array);
}

bool ReadBytesUnion(const PayloadReader& r, uint64_t at, std::vector<uint8_t>* out) {
  uint32_t size = 0, tag = 0;
  if (!UnionHeader(r, at, &size, &tag) || size == 0 || tag != 0) return false;
  return DeserializeByteArray(r, at + 8, out);
}

// The record is owned through a unique_ptr, so a copy needs a new record of its own. Every member
// is copied, whichever one the tag selects.
FlagRecordOrStringUnion::FlagRecordOrStringUnion(const FlagRecordOrStringUnion& other)
    : tag(other.tag),
      flag(other.flag),
      record(other.record ? std::make_unique<UnionTextRecord>(*other.record) : nullptr),
      text(other.text) {}

FlagRecordOrStringUnion& FlagRecordOrStringUnion::operator=(const FlagRecordOrStringUnion& other) {
  // The temporary makes this a move assignment, so the operator does not call itself. The copy is
  // complete before the target changes, so an exception while copying leaves the target intact.
  if (this != &other) *this = FlagRecordOrStringUnion(other);
  return *this;
}

bool FlagRecordOrStringUnion::operator==(const FlagRecordOrStringUnion& other) const {
  // Records compare by content: two missing ones are equal, one missing and one present are not.
  // Members the tag does not select count too, so two flag unions with different leftover texts
  // are unequal.
  const bool same_record =
      record ? (other.record && *record == *other.record) : !other.record;
  return tag == other.tag && flag == other.flag && same_record && text == other.text;
}

bool ReadFlagRecordOrStringUnion(const PayloadReader& r, uint64_t at,
                                 std::unique_ptr<FlagRecordOrStringUnion>* out) {
  uint32_t size = 0;
  uint32_t tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  // Built aside and moved into `out` only after the chosen alternative has been read.
  auto fresh = std::make_unique<FlagRecordOrStringUnion>();
  fresh->tag = static_cast<int32_t>(tag);
  switch (tag) {
    case 0:
      // The flag is the lowest bit of the data word itself, with no pointer to follow.
      fresh->flag = (r.Get<uint64_t>(at + 8) & 1) != 0;
      break;
    case 1:
      fresh->record = std::make_unique<UnionTextRecord>();
      if (!ReadUnionTextRecord(r, at + 8, fresh->record.get())) return false;
      break;
    case 2: {
      uint64_t text = 0;
      // The pointer is resolved once just to refuse a null text, then String reads through the
      // same field.
      if (!r.Target(at + 8, &text) || text == 0 || !r.String(at + 8, &fresh->text)) return false;
      break;
    }
    default:
      return false;
  }
  *out = std::move(fresh);
  return true;
}

void SerializeFlagRecordOrStringUnion(const FlagRecordOrStringUnion& u, Message* m, uint32_t at) {
  SetUnionHeader(m, at, u.tag);
  if (u.tag == 0) {
    // Written as a full 64-bit word, so the 63 bits above the flag are zero.
    const uint64_t data = u.flag ? 1 : 0;
    std::memcpy(m->data() + at + 8, &data, 8);
  } else if (u.tag == 1) {
    CHECK(u.record) << "a record union without its record";
    SerializeUnionTextRecord(*u.record, m, at + 8);
  } else {
    // The last branch takes tag 2 only; another tag ends the process rather than sending a union
    // the reader would refuse.
    CHECK_EQ(u.tag, 2) << "a flag, record or string union of an unknown tag";
    PayloadFragment text{m};
    SerializeStringAsByteArray(u.text, &text);
    LinkPointer(m, at + 8, text);
  }
}

bool ReadStringPairOrEngineRecordUnion(const PayloadReader& r, uint64_t at,
                                       std::unique_ptr<StringPairOrEngineRecordUnion>* out) {
  uint32_t size = 0;
  uint32_t tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  auto fresh = std::make_unique<StringPairOrEngineRecordUnion>();
  fresh->tag = static_cast<int32_t>(tag);
  if (tag == 0) {
    uint64_t pair = 0;
    // The data word leads to a separate 24-byte struct with the two strings at +8 and +16. It is
    // checked before either string is read.
    if (!r.Target(at + 8, &pair) || pair == 0 || !r.Struct(pair, 24) ||
        !r.String(pair + 8, &fresh->pair.first) || !r.String(pair + 16, &fresh->pair.second)) {
      return false;
    }
  } else if (tag == 1) {
    fresh->record = std::make_unique<UnionTextRecord>();
    if (!ReadUnionTextRecord(r, at + 8, fresh->record.get())) return false;
  } else {
    return false;
  }
  *out = std::move(fresh);
  return true;
}

void SerializeStringPairOrEngineRecordUnion(const StringPairOrEngineRecordUnion& u, Message* m,
                                            uint32_t at) {
  SetUnionHeader(m, at, u.tag);
  if (u.tag == 0) {
    // Three blocks hang off the union: the pair struct, then the first text, then the second. The
    // pair is linked into the data word last.
    const uint32_t pair = AllocateBlock(m, 24);
    PayloadFragment first{m}, second{m};
    SerializeStringAsByteArray(u.pair.first, &first);
    LinkPointer(m, pair + 8, first);
    SerializeStringAsByteArray(u.pair.second, &second);
    LinkPointer(m, pair + 16, second);
    LinkPointer(m, at + 8, PayloadFragment{m, pair});
  } else {
    // One check covers both ways to get here wrongly: an unknown tag, and tag 1 without a record.
    CHECK(u.tag == 1 && u.record) << "a pair or record union of an unknown tag";
    SerializeUnionTextRecord(*u.record, m, at + 8);
  }
}

// --- arrays of plain numbers -------------------------------------------------------------------

namespace {

// The element type sets the width that Array is asked to check and the number of bytes copied:
// three int16_t values are 6 bytes from +8.
template <typename T>
bool ReadNumbers(const PayloadReader& r, uint64_t array, std::vector<T>* out) {
  uint32_t n = 0;
  if (!r.Array(array, sizeof(T), &n)) return false;
  // On a differing count the storage is replaced, so pointers into the old vector become invalid;
  // on an equal count they stay good.
  if (out->size() != n) {
    std::vector<T> fresh(n);
    out->swap(fresh);
  }
  // An empty vector may return a null data(), which must not reach memcpy.
  if (n != 0) std::memcpy(out->data(), r.message()->data() + array + 8, size_t{n} * sizeof(T));
  return true;
}

// Takes a pointer field and resolves it, where ReadNumbers takes the address of the array itself.
// Passing one for the other would read the wrong bytes as a header.
template <typename T>
bool ReadOptionalNumbers(const PayloadReader& r, uint64_t field, std::vector<T>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return ReadNumbers(r, array, out);
}

}  // namespace

bool ReadInt16ArrayIntoNewVector(const PayloadReader& r, uint64_t array,
                                 std::vector<int16_t>* out) {
  return ReadNumbers(r, array, out);
}
bool ReadInt32ArrayIntoNewVector(const PayloadReader& r, uint64_t array,
                                 std::vector<int32_t>* out) {
  return ReadNumbers(r, array, out);
}
bool ReadOptionalInt16Array(const PayloadReader& r, uint64_t field, std::vector<int16_t>* out) {
  return ReadOptionalNumbers(r, field, out);
}
bool ReadOptionalInt32Array(const PayloadReader& r, uint64_t field, std::vector<int32_t>* out) {
  return ReadOptionalNumbers(r, field, out);
}
bool ReadOptionalUint64Array(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out) {
  return ReadOptionalNumbers(r, field, out);
}
bool DeserializeInt32Array(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  uint32_t n = 0;
  if (!r.Array(array, 4, &n)) return false;
  // Resizes in place, unlike ReadNumbers: going from 10 values to 3 keeps the existing allocation.
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), r.message()->data() + array + 8, size_t{n} * 4);
  return true;
}

// --- tracing ------------------------------------------------------------------------------------

void WriteTraceArgId(TraceArgSink* sink, uint64_t id) {
  constexpr int kScopes = 5;
  // Each scope opened here is closed after the value is written; the two loops share one constant
  // so that they stay balanced.
  for (int i = 0; i < kScopes; ++i) sink->BeginScope();
  // The sink takes signed integers, so an identifier of 2^63 or more is written as a negative
  // number: all bits set gives -1.
  sink->WriteInt(static_cast<int64_t>(id));
  for (int i = 0; i < kScopes; ++i) sink->EndScope();
}

}  // namespace ipc::bindings
