#include "ipc/bindings/runtime/values.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "base/memory/small_copy.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

namespace {

void Put32(Message* m, uint64_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }
void Put64(Message* m, uint64_t at, uint64_t v) { std::memcpy(m->data() + at, &v, 8); }

// An array header {8 + count * width, count} and room for the elements.
uint32_t AllocateArray(Message* m, uint64_t count, uint32_t width) {
  const uint64_t bytes = 8 + count * width;
  CHECK_LE(bytes, uint64_t{0xFFFFFFFF}) << "array too large for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  Put32(m, at, static_cast<uint32_t>(bytes));
  Put32(m, at + 4, static_cast<uint32_t>(count));
  return at;
}

uint32_t AllocateStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  Put64(m, at, size);  // {size, version 0}, as the initialisers write it
  return at;
}

constexpr int kMaxValueDepth = 100;

// The failures of the text writers' size checks, out of line: a check's message in a writer's own
// body gives it a frame of several hundred bytes and saves every register it uses, on each call.
[[noreturn, gnu::noinline, gnu::cold]] void TextTooLong(size_t n) {
  CHECK_LE(n, size_t{0xFFFFFFF7}) << "string too long for a message";
  std::abort();
}
[[noreturn, gnu::noinline, gnu::cold]] void Text16TooLong(size_t n) {
  CHECK_LE(n, size_t{0x7FFFFFFB}) << "16-bit string too long for a message";
  std::abort();
}

// A byte array of `text`: its block taken unfilled and every byte written (the last word zeroed
// first, the header and the bytes then over it).
[[gnu::always_inline]] inline uint32_t WriteStringAsByteArray(const std::string& text, PayloadFragment* fragment) {
  const size_t n = text.size();
  if (n > size_t{0xFFFFFFF7}) [[unlikely]] TextTooLong(n);
  Message* m = fragment->message;
  const uint32_t bytes = static_cast<uint32_t>(8 + n);
  const uint32_t at = m->AllocateUnfilled(bytes);
  uint8_t* p = m->data() + at;
  const uint64_t zero = 0;
  std::memcpy(p + ((uint64_t{bytes} + 7) & ~uint64_t{7}) - 8, &zero, 8);
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(n)};
  std::memcpy(p, header, 8);
  if (n) base::CopySmallBytes(p + 8, text.data(), n);
  fragment->offset = at;
  return at;
}

[[gnu::noinline]] uint32_t WriteLongStringAsByteArray(const std::string& text, PayloadFragment* fragment) {
  return WriteStringAsByteArray(text, fragment);
}

}  // namespace

// Most members of most records are strings, and most of those short: a text of up to 32 bytes in a
// message with the room is written with no call and no register saved; a longer one (its copy a
// call) or one the message must grow for, out of line.
uint32_t SerializeStringAsByteArray(const std::string& text, PayloadFragment* fragment) {
  const size_t n = text.size();
  const Message* m = fragment->message;
  if (n > 32 || ((uint64_t{8 + n} + 7) & ~uint64_t{7}) > m->capacity() - m->size()) [[unlikely]] {
    return WriteLongStringAsByteArray(text, fragment);
  }
  return WriteStringAsByteArray(text, fragment);
}

uint32_t SerializeByteArray(const std::vector<uint8_t>& bytes, PayloadFragment* fragment) {
  CHECK_LE(bytes.size(), size_t{0xFFFFFFF7}) << "byte array too long for a message";
  Message* m = fragment->message;
  const uint32_t at = AllocateArray(m, bytes.size(), 1);
  if (!bytes.empty()) std::memcpy(m->data() + at + 8, bytes.data(), bytes.size());
  fragment->offset = at;
  return at;
}

uint32_t SerializeStringArray(const std::vector<std::string>& strings, PayloadFragment* fragment) {
  CHECK_LE(strings.size(), size_t{0x1FFFFFFE}) << "string array too long for a message";
  Message* m = fragment->message;
  const uint32_t array = AllocateArray(m, strings.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < strings.size(); ++i) {
    PayloadFragment element{m};
    LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), SerializeStringAsByteArray(strings[i], &element));
  }
  return array;
}

uint32_t SerializeString16(const std::u16string& text, PayloadFragment* fragment) {
  // The struct and its array in order, every byte written: {16, 0}, the array 8 bytes on, then
  // {8 + 2n, n}, the units and zeros up to the next 8 bytes.
  Message* m = fragment->message;
  const uint32_t at = m->AllocateUnfilled(16);
  const uint64_t words[2] = {16, 8};
  std::memcpy(m->data() + at, words, 16);
  fragment->offset = at;
  if (text.size() > size_t{0x7FFFFFFB}) [[unlikely]] Text16TooLong(text.size());
  const uint32_t bytes = static_cast<uint32_t>(8 + text.size() * 2);
  const uint32_t array = m->AllocateUnfilled(bytes);
  uint8_t* p = m->data() + array;
  const uint64_t zero = 0;
  std::memcpy(p + ((uint64_t{bytes} + 7) & ~uint64_t{7}) - 8, &zero, 8);
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(text.size())};
  std::memcpy(p, header, 8);
  if (!text.empty()) base::CopySmallBytes(p + 8, text.data(), text.size() * 2);
  return at;
}

namespace {

// A dynamic value's blocks are written through a cursor into the room the message buffer has past
// its end, every byte written, padding included, and then allocated at once. When they don't fit,
// their size is added up (and the wire limits checked: no block beyond them fits any buffer), the
// room made, and they are written again. The blocks and their order are those of one allocation
// per block: a value's union, then depth first what it points to.

inline void Store64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }
// A pointer field holds the distance from itself to its target.
inline void Link(uint8_t* field, const uint8_t* target) { Store64(field, uint64_t(target - field)); }

// A byte array of `n` bytes: {8 + n, n}, the bytes, zeros up to a multiple of 8.
constexpr uint64_t BytesBlockSize(uint64_t n) { return 8 + ((n + 7) & ~uint64_t{7}); }

inline uint64_t CheckedStringBlockSize(size_t n) {
  CHECK_LE(n, size_t{0xFFFFFFF7}) << "string too long for a message";
  return BytesBlockSize(n);
}

uint64_t DictionaryBlocksSize(const VariantValue::Dict& dict);
uint64_t ListBlocksSize(const VariantValue::List& list);

// What the blocks behind a value's union take.
inline uint64_t ValueBlocksSize(const VariantValue& value) {
  switch (value.type()) {
    case VariantValue::Type::kNone:
    case VariantValue::Type::kBoolean:
    case VariantValue::Type::kInteger:
    case VariantValue::Type::kDouble:
      return 0;
    case VariantValue::Type::kString:
      return CheckedStringBlockSize(value.GetString().size());
    case VariantValue::Type::kBinary: {
      const size_t n = value.GetBlob().size();
      CHECK_LE(n, size_t{0xFFFFFFF7}) << "byte array too long for a message";
      return BytesBlockSize(n);
    }
    case VariantValue::Type::kDictionary:
      return 16 + DictionaryBlocksSize(value.GetDict());
    case VariantValue::Type::kList:
      return ListBlocksSize(value.GetList());
  }
  return 0;
}

// The list struct, the array of unions, the elements' blocks.
uint64_t ListBlocksSize(const VariantValue::List& list) {
  CHECK_LT(list.size(), size_t{0x10000000}) << "list too long for a message";
  uint64_t bytes = 16 + 8 + uint64_t{list.size()} * 16;
  for (const VariantValue& element : list) bytes += ValueBlocksSize(element);
  return bytes;
}

// The map struct, the keys array, the keys, the values array, the values' blocks.
uint64_t DictionaryBlocksSize(const VariantValue::Dict& dict) {
  CHECK_LT(dict.size(), size_t{0x10000000}) << "dictionary too large for a message";
  uint64_t bytes = 24 + 8 + uint64_t{dict.size()} * 8 + 8 + uint64_t{dict.size()} * 16;
  for (const auto& [key, value] : dict) {
    bytes += CheckedStringBlockSize(key.size()) + ValueBlocksSize(value);
  }
  return bytes;
}

// The first word of a value union: {16, tag}.
constexpr uint64_t UnionHead(VariantValue::Type type) {
  return uint64_t{16} | uint64_t{static_cast<uint32_t>(type)} << 32;
}

// The writers below take the cursor where their blocks go and the end of the room they may fill,
// and return the cursor past what they wrote, or null when the blocks would not fit: the caller
// then makes room for the size the functions above give and writes them again.

// Whether `bytes` more fit between `at` and `limit`.
[[gnu::always_inline]] inline bool Fits(const uint8_t* at, const uint8_t* limit, uint64_t bytes) {
  return bytes <= static_cast<uint64_t>(limit - at);
}

// {8 + n, n}, the bytes, zeros up to a multiple of 8, in room the caller has made sure of.
[[gnu::always_inline]] inline uint8_t* PutBytes(uint8_t* at, const void* bytes, size_t n) {
  const size_t padded = (n + 7) & ~size_t{7};
  // The last word of the block first, so that the padding after the bytes reads as zeros; for no
  // bytes that is the header's word, written next.
  Store64(at + padded, 0);
  // {8 + n, n} as one multiply-add: a block that fits a message has n < 2^32 - 8, so the low
  // half never carries into the count.
  Store64(at, uint64_t{n} * 0x100000001u + 8);
  base::CopySmallBytes(at + 8, bytes, n);
  return at + 8 + padded;
}

// The same where the block may not fit before `limit`: null then.
[[gnu::always_inline]] inline uint8_t* WriteBytes(uint8_t* at, const uint8_t* limit,
                                                  const void* bytes, size_t n) {
  // The block's end compared with the limit as addresses: `n` is the size of bytes in memory, so
  // the sum cannot wrap.
  const uintptr_t end = reinterpret_cast<uintptr_t>(at) + 8 + ((n + 7) & ~size_t{7});
  if (end > reinterpret_cast<uintptr_t>(limit)) [[unlikely]] {
    return nullptr;
  }
  return PutBytes(at, bytes, n);
}

// {8 + count * width, count}; the elements are the caller's.
inline void WriteArrayHeader(uint8_t* at, size_t count, uint32_t width) {
  Store64(at, (8 + uint64_t{count} * width) | uint64_t{count} << 32);
}

uint8_t* WriteDictionaryStruct(const VariantValue::Dict& dict, uint8_t* cursor,
                               const uint8_t* limit);
uint8_t* WriteListStruct(const VariantValue::List& list, uint8_t* cursor, const uint8_t* limit);

// What WriteUnion<true> returns for a value it leaves to a loop that may make calls (a list, a
// dictionary, more than 32 bytes to copy). It and null are the only "addresses" up to 1.
inline uint8_t* NeedsCall() { return reinterpret_cast<uint8_t*>(uintptr_t{1}); }
inline bool NeedsCallOrNull(const uint8_t* result) {
  return reinterpret_cast<uintptr_t>(result) <= 1;
}

// The 16-byte union at `slot`, then its blocks at `cursor`. Scalars, strings and byte arrays are
// written here, inline in the loops; dictionaries and lists by calls, unless `kNoCalls` (then they
// and long byte runs give NeedsCall()). Each case reads what it needs
// of the value before it stores anything: a store through the byte cursor may alias the value as
// far as the compiler knows, and would make it load the kind again (and test it again in the
// accessor).
template <bool kNoCalls = false>
[[gnu::always_inline]] inline uint8_t* WriteUnion(const VariantValue& value, uint8_t* slot,
                                                  uint8_t* cursor, const uint8_t* limit) {
  // Each kind stores its own constant head. Tests in a row rather than a switch: in a mixed
  // dictionary a branch per kind is predicted far better than one jump through a table.
  using Type = VariantValue::Type;
  const Type type = value.type();
  if (type == Type::kString) {
    const std::string& text = value.GetString();
    const char* bytes = text.data();
    const size_t n = text.size();
    if (kNoCalls && n > 32) return NeedsCall();
    Store64(slot, UnionHead(Type::kString));
    Link(slot + 8, cursor);
    return WriteBytes(cursor, limit, bytes, n);
  }
  if (type == Type::kInteger) {
    const uint64_t data = static_cast<uint32_t>(value.GetInt());
    Store64(slot, UnionHead(Type::kInteger));
    Store64(slot + 8, data);
    return cursor;
  }
  if (type == Type::kDouble) {
    const double d = value.GetDouble();
    Store64(slot, UnionHead(Type::kDouble));
    std::memcpy(slot + 8, &d, 8);
    return cursor;
  }
  if (type == Type::kBoolean) {
    const uint64_t data = value.GetBool() ? 1 : 0;
    Store64(slot, UnionHead(Type::kBoolean));
    Store64(slot + 8, data);
    return cursor;
  }
  if (type == Type::kBinary) {
    const VariantValue::Blob& blob = value.GetBlob();
    const uint8_t* bytes = blob.data();
    const size_t n = blob.size();
    if (kNoCalls && n > 32) return NeedsCall();
    Store64(slot, UnionHead(Type::kBinary));
    Link(slot + 8, cursor);
    return WriteBytes(cursor, limit, bytes, n);
  }
  if (kNoCalls && (type == Type::kList || type == Type::kDictionary)) return NeedsCall();
  if (type == Type::kList) {
    const VariantValue::List& list = value.GetList();
    Store64(slot, UnionHead(Type::kList));
    Link(slot + 8, cursor);
    return WriteListStruct(list, cursor, limit);
  }
  if (type == Type::kDictionary) {
    const VariantValue::Dict& dict = value.GetDict();
    Store64(slot, UnionHead(Type::kDictionary));
    Link(slot + 8, cursor);
    return WriteDictionaryStruct(dict, cursor, limit);
  }
  // None.
  Store64(slot, UnionHead(Type::kNone));
  Store64(slot + 8, 0);
  return cursor;
}

// The 24-byte map struct {24, 0}, then its two arrays and what they point to.
// No jump tables here or in the list's writer: GCC would turn WriteUnion's tests back into one.
#if defined(__clang__)
#define NO_JUMP_TABLES
#else
#define NO_JUMP_TABLES [[gnu::optimize("no-jump-tables")]]
#endif
NO_JUMP_TABLES uint8_t* WriteDictionary(const VariantValue::Dict& dict, uint8_t* cursor,
                                        const uint8_t* limit) {
  const size_t n = dict.size();
  if (!Fits(cursor, limit, 24 + 8 + uint64_t{n} * 8)) return nullptr;
  uint8_t* map = cursor;
  Store64(map, 24);
  uint8_t* keys = map + 24;
  WriteArrayHeader(keys, n, 8);
  Link(map + 8, keys);
  cursor = keys + 8 + n * 8;
  // The loops step an entry and a slot pointer, with no count besides.
  using Entry = VariantValue::Dict::value_type;
  const Entry* const end = dict.data() + n;
  const Entry* entry = dict.data();
  uint8_t* slot = keys + 8;
  // A key of up to 16 bytes takes at most 24. When the room holds that much for every key, such
  // keys need no test of their own; the first longer one goes on in the tested loop below.
  // Unrolled: the loops' own counting is a good part of the short blocks' cost.
  if (Fits(cursor, limit, uint64_t{n} * 24)) {
#pragma GCC unroll 8
    for (; entry != end; ++entry, slot += 8) {
      const char* bytes = entry->first.data();
      const size_t size = entry->first.size();
      if (size > 16) break;
      Link(slot, cursor);
      cursor = PutBytes(cursor, bytes, size);
    }
  }
#pragma GCC unroll 4
  for (; entry != end; ++entry, slot += 8) {
    Link(slot, cursor);
    cursor = WriteBytes(cursor, limit, entry->first.data(), entry->first.size());
    if (cursor == nullptr) return nullptr;
  }
  if (!Fits(cursor, limit, 8 + uint64_t{n} * 16)) return nullptr;
  uint8_t* values = cursor;
  WriteArrayHeader(values, n, 16);
  Link(map + 16, values);
  cursor = values + 8 + n * 16;
  slot = values + 8;
#pragma GCC unroll 2
  for (entry = dict.data(); entry != end; ++entry, slot += 16) {
    cursor = WriteUnion(entry->second, slot, cursor, limit);
    if (cursor == nullptr) return nullptr;
  }
  return cursor;
}

// The 16-byte dictionary struct {16, 0} and the map it points to.
[[gnu::noinline]] uint8_t* WriteDictionaryStruct(const VariantValue::Dict& dict, uint8_t* cursor,
                                                 const uint8_t* limit) {
  if (!Fits(cursor, limit, 16)) return nullptr;
  Store64(cursor, 16);
  Link(cursor + 8, cursor + 16);
  return WriteDictionary(dict, cursor + 16, limit);
}

// The unions of [element, end) at `slot` on, their blocks at `cursor`.
NO_JUMP_TABLES [[gnu::noinline]] uint8_t* WriteUnions(const VariantValue* element,
                                                      const VariantValue* end, uint8_t* slot,
                                                      uint8_t* cursor, const uint8_t* limit) {
  for (; element != end; ++element, slot += 16) {
    cursor = WriteUnion(*element, slot, cursor, limit);
    if (cursor == nullptr) return nullptr;
  }
  return cursor;
}

// The 16-byte list struct {16, 0}, the array of unions, then the elements' blocks. The loop makes
// no calls, so that it needs no registers saved: from the first element that needs one on, the
// rest of the list goes to WriteUnions (a jump, not a call).
NO_JUMP_TABLES [[gnu::noinline]] uint8_t* WriteListStruct(const VariantValue::List& list,
                                                          uint8_t* cursor, const uint8_t* limit) {
  // Read once: the stores below may alias the list.
  const VariantValue* element = list.data();
  const VariantValue* const end = element + list.size();
  const size_t n = list.size();
  if (!Fits(cursor, limit, 16 + 8 + uint64_t{n} * 16)) return nullptr;
  Store64(cursor, 16);
  uint8_t* array = cursor + 16;
  Link(cursor + 8, array);
  WriteArrayHeader(array, n, 16);
  cursor = array + 8 + n * 16;
  for (uint8_t* slot = array + 8; element != end; ++element, slot += 16) {
    uint8_t* next = WriteUnion<true>(*element, slot, cursor, limit);
    if (NeedsCallOrNull(next)) [[unlikely]] {
      if (next == nullptr) return nullptr;
      return WriteUnions(element, end, slot, cursor, limit);
    }
    cursor = next;
  }
  return cursor;
}
#undef NO_JUMP_TABLES

// Runs `write(cursor, limit)` at the end of the message, first in the room the buffer has. When
// the blocks don't fit there, `size()` gives their exact size (and checks the wire limits), the
// room is made and they are written again. Returns their offset.
template <typename Write, typename Size>
uint32_t WriteBlocks(Message* m, Write write, Size size) {
  const uint32_t at = m->size();
  if (m->capacity() != 0) {
    uint8_t* begin = m->data() + at;
    if (const uint8_t* end = write(begin, m->data() + m->capacity())) {
      m->AllocateUnfilled(static_cast<uint32_t>(end - begin));  // within the capacity: no move
      return at;
    }
  }
  const uint64_t bytes = size();
  CHECK_LE(bytes, uint64_t{0xFFFFFFF8}) << "message larger than 4 GiB";
  m->AllocateUnfilled(static_cast<uint32_t>(bytes));
  [[maybe_unused]] const uint8_t* end = write(m->data() + at, m->data() + m->capacity());
  DCHECK(end == m->data() + at + bytes);
  return at;
}

}  // namespace

void SerializeValueUnion(const VariantValue& value, PayloadFragment* fragment, bool inlined) {
  Message* m = fragment->message;
  if (inlined) {
    const uint32_t slot = static_cast<uint32_t>(fragment->offset);
    WriteBlocks(
        m,
        [&](uint8_t* cursor, const uint8_t* limit) {
          return WriteUnion(value, m->data() + slot, cursor, limit);
        },
        [&] { return ValueBlocksSize(value); });
    return;
  }
  fragment->offset = WriteBlocks(
      m,
      [&](uint8_t* cursor, const uint8_t* limit) {
        return Fits(cursor, limit, 16) ? WriteUnion(value, cursor, cursor + 16, limit) : nullptr;
      },
      [&] { return 16 + ValueBlocksSize(value); });
}

void SerializeValueDictionary(const VariantValue::Dict& dict, PayloadFragment* fragment) {
  fragment->offset = WriteBlocks(
      fragment->message,
      [&](uint8_t* cursor, const uint8_t* limit) { return WriteDictionary(dict, cursor, limit); },
      [&] { return DictionaryBlocksSize(dict); });
}

void SerializeValueDictionaryStruct(const VariantValue::Dict& dict, PayloadFragment* fragment) {
  fragment->offset = WriteBlocks(
      fragment->message,
      [&](uint8_t* cursor, const uint8_t* limit) {
        return WriteDictionaryStruct(dict, cursor, limit);
      },
      [&] { return 16 + DictionaryBlocksSize(dict); });
}

int32_t StatusCodeToWire(int32_t native_code) {
  if (native_code <= 0 && native_code >= -16) return native_code;
  if (native_code == -17) return -1;
  base::ReportNotReached();
  return -1;
}

bool StatusCodeFromWire(int32_t wire_code, int32_t* native_code) {
  if (wire_code <= 0 && wire_code >= -16) {
    *native_code = wire_code;
    return true;
  }
  base::ReportNotReached();
  return false;
}

void SerializeHandleBoxWithFlag(HandleBox* box, PayloadFragment* fragment) {
  if (!box->valid()) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateStruct(m, 16);
  fragment->offset = at;
  Put32(m, at + 8, m->AppendHandle(std::exchange(box->handle, 0)));
  m->data()[at + 12] = (m->data()[at + 12] & ~1u) | (box->flag ? 1 : 0);
}

// --- readers ------------------------------------------------------------------------------------

bool PayloadReader::String(uint64_t field, std::string* out) const {
  uint64_t target = 0;
  if (!Target(field, &target)) return false;
  if (target == 0) {
    out->clear();
    return true;
  }
  uint32_t n = 0;
  if (!Array(target, 1, &n)) return false;
  out->assign(reinterpret_cast<const char*>(message_->data() + target + 8), n);
  return true;
}

bool PayloadReader::OptionalString(uint64_t field, std::optional<std::string>* out) const {
  uint64_t target = 0;
  if (!Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return String(field, &**out);
}

bool PayloadReader::String16(uint64_t field, std::u16string* out) const {
  uint64_t holder = 0;
  if (!Target(field, &holder)) return false;
  out->clear();
  if (holder == 0) return true;
  uint64_t array = 0;
  uint32_t n = 0;
  if (!Struct(holder, 16) || !Target(holder + 8, &array)) return false;
  // The holder's array is required by its validator; other readers take a null one as empty.
  if (array == 0) return !claims_;
  if (!Array(array, 2, &n)) return false;
  out->resize(n);
  if (n) std::memcpy(out->data(), message_->data() + array + 8, size_t{n} * 2);
  return true;
}

bool PayloadReader::Handle(uint64_t field, IpcHandle* out) const {
  if (!Has(field, 4)) return false;
  const uint32_t index = Get<uint32_t>(field);
  *out = 0;
  if (index == kInvalidHandleIndex) return true;
  *out = message_->TakeHandle(index);
  return *out != 0;
}

bool PayloadReader::Value(uint64_t at, VariantValue* out, int depth) const {
  if (depth > kMaxValueDepth || !Has(at, 16)) return false;
  const uint32_t tag = Get<uint32_t>(at + 4);
  switch (tag) {
    case kValueTagNone:
      *out = VariantValue();
      return true;
    case kValueTagBool:
      *out = VariantValue((Get<uint8_t>(at + 8) & 1) != 0);
      return true;
    case kValueTagInt:
      *out = VariantValue(static_cast<int>(Get<int32_t>(at + 8)));
      return true;
    case kValueTagDouble:
      *out = VariantValue(Get<double>(at + 8));
      return true;
    case kValueTagString: {
      std::string text;
      if (!String(at + 8, &text)) return false;
      *out = VariantValue(std::move(text));
      return true;
    }
    case kValueTagBinary: {
      std::vector<uint8_t> bytes;
      if (!DeserializeByteArray(*this, at + 8, &bytes)) return false;
      *out = VariantValue(std::move(bytes));
      return true;
    }
    case kValueTagDictionary: {
      uint64_t holder = 0, map = 0;
      if (!Target(at + 8, &holder) || holder == 0 || !Struct(holder, 16) ||
          !Target(holder + 8, &map) || map == 0) {
        return false;
      }
      VariantValue::Dict dict;
      if (!Dictionary(map, &dict, depth + 1)) return false;
      *out = VariantValue(std::move(dict));
      return true;
    }
    case kValueTagList: {
      uint64_t holder = 0, array = 0;
      uint32_t n = 0;
      if (!Target(at + 8, &holder) || holder == 0 || !Struct(holder, 16) ||
          !Target(holder + 8, &array) || array == 0 || !Array(array, 16, &n)) {
        return false;
      }
      VariantValue::List list(n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!Value(array + 8 + uint64_t{i} * 16, &list[i], depth + 1)) return false;
      }
      *out = VariantValue(std::move(list));
      return true;
    }
  }
  return false;
}

bool PayloadReader::Dictionary(uint64_t map, VariantValue::Dict* out, int depth) const {
  uint64_t keys = 0, values = 0;
  uint32_t key_count = 0, value_count = 0;
  if (!Struct(map, 24) || !Target(map + 8, &keys) || !Target(map + 16, &values) || keys == 0 ||
      values == 0 || !Array(keys, 8, &key_count) || !Array(values, 16, &value_count) ||
      key_count != value_count) {
    return false;
  }
  // A peer may send the keys in any order and repeat them (the last one stays): the entries are
  // sorted once at the end, never inserted one by one into the middle.
  VariantValue::Dict::container_type entries(key_count);
  for (uint32_t i = 0; i < key_count; ++i) {
    if (!String(keys + 8 + uint64_t{i} * 8, &entries[i].first) ||
        !Value(values + 8 + uint64_t{i} * 16, &entries[i].second, depth)) {
      return false;
    }
  }
  *out = VariantValue::Dict(std::move(entries));
  return true;
}

namespace {

// The array loop the readers share: n from the wire, the vector rebuilt when its length differs.
template <typename T, typename Element>
bool ReadPointerArray(const PayloadReader& reader, uint64_t field, std::vector<T>* out,
                      Element element) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!reader.Target(field, &array) || array == 0 || !reader.Array(array, 8, &n)) return false;
  if (out->size() != n) *out = std::vector<T>(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!element(array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

}  // namespace

bool DeserializeStringArray(const PayloadReader& reader, uint64_t field,
                            std::vector<std::string>* out) {
  // Null elements are refused by the arrays' validators (a claiming reader refuses them too).
  return ReadPointerArray(reader, field, out, [&](uint64_t element, std::string* s) {
    return (!reader.claims() || reader.Get<uint64_t>(element) != 0) && reader.String(element, s);
  });
}

bool DeserializeStringArrayOrClear(const PayloadReader& reader, uint64_t field,
                                   std::vector<std::string>* out) {
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return DeserializeStringArray(reader, field, out);
}

namespace {

template <typename T>
bool Read32BitArray(const PayloadReader& reader, uint64_t field, std::vector<T>* out) {
  static_assert(sizeof(T) == 4);
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t n = 0;
  if (!reader.Array(array, 4, &n)) return false;
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), reader.message()->data() + array + 8, size_t{n} * 4);
  return true;
}

}  // namespace

bool Read32BitArrayToVector(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* out) {
  return Read32BitArray(reader, field, out);
}

bool Read32BitArrayToVector2(const PayloadReader& reader, uint64_t field, std::vector<int32_t>* out) {
  return Read32BitArray(reader, field, out);
}

bool DeserializeByteArray(const PayloadReader& reader, uint64_t field, std::vector<uint8_t>* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!reader.Target(field, &array) || array == 0 || !reader.Array(array, 1, &n)) return false;
  const uint8_t* begin = reader.message()->data() + array + 8;
  out->assign(begin, begin + n);
  return true;
}

bool DeserializeByteArrayOrClear(const PayloadReader& reader, uint64_t field,
                                 std::vector<uint8_t>* out) {
  uint64_t array = 0;
  if (!reader.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return DeserializeByteArray(reader, field, out);
}

bool DeserializeByteArrayList(const PayloadReader& reader, uint64_t field,
                              std::vector<std::vector<uint8_t>>* out) {
  return ReadPointerArray(reader, field, out, [&](uint64_t element, std::vector<uint8_t>* bytes) {
    uint64_t target = 0;
    if (!reader.Target(element, &target)) return false;
    if (target == 0) {
      bytes->clear();
      return true;
    }
    return DeserializeByteArray(reader, element, bytes);
  });
}

bool ReadHandleBoxValue(const PayloadReader& reader, uint64_t field, HandleBox* out) {
  uint64_t box = 0;
  if (!reader.Target(field, &box)) return false;
  *out = HandleBox();
  if (box == 0) return true;
  if (!reader.Struct(box, 16)) return false;
  out->flag = (reader.Get<uint8_t>(box + 12) & 1) != 0;
  return reader.Handle(box + 8, &out->handle) && out->valid();
}

bool ReadOptionalHandleBoxValue(const PayloadReader& reader, uint64_t field,
                                std::optional<HandleBox>* out) {
  uint64_t box = 0;
  if (!reader.Target(field, &box)) return false;
  if (box == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return ReadHandleBoxValue(reader, field, &**out);
}

}  // namespace ipc::bindings
