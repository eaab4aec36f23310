/*
 * Implements copy-on-write strings over counted heap records. Copying a string shares its record;
 * an edit writes in place when the record has one owner and the new length fits, and otherwise
 * builds a new record, points the string at it and then releases the old one. Formatting goes
 * through a stack buffer or a record of its own before the target string changes. Code that
 * touches a count has to leave the shared empty record out.
 */
#include "graphics/core/graphics_string.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "graphics/core/fatal_error.h"
#include "graphics/core/numeric_helpers.h"

namespace graphics {
namespace {

constexpr uint64_t kMaxLength = 0xFFFFFFFFu;
constexpr size_t kStackFormat = 1024;

// Repeats the field order of GraphicsStringRecord, because Empty() casts one to the other. Retain
// and Release pass it by, so its count stays 0; the zeroed characters give c_str() its terminator.
struct EmptyRecord {
  uint32_t length = 0;
  std::atomic<int32_t> count{0};
  char characters[4] = {};
};
EmptyRecord g_empty;
std::atomic<uint64_t> g_records_made{0};

GraphicsStringRecord* Empty() { return reinterpret_cast<GraphicsStringRecord*>(&g_empty); }

bool IsEmptyRecord(const GraphicsStringRecord* record) { return record == Empty(); }

// 8 bytes for length and count, then the characters and a NUL, rounded up to a multiple of 4.
// Length 3 gives 15 & ~3 = 12, and lengths 4 to 7 all give 16, which is why an edit that keeps
// length >> 2 fits the same block.
size_t AllocationSize(uint64_t length) { return size_t((length + 12) & ~uint64_t{3}); }

// A private record of `length` (> 0) holding `characters` when given.
GraphicsStringRecord* MakeRecord(const char* characters, uint64_t length) {
  if (length > kMaxLength)
    ReportGraphicsFatalError("a graphics string of " + std::to_string(length) + " characters cannot be made");
  auto* record = static_cast<GraphicsStringRecord*>(std::malloc(AllocationSize(length)));
  if (!record) ReportGraphicsFatalError("out of memory for a graphics string");
  record->length = uint32_t(length);
  // malloc returns raw memory, so the atomic has to be constructed in place. The 1 is the
  // reference of the string that will hold the record.
  new (&record->count) std::atomic<int32_t>(1);
  record->characters[0] = 0;
  record->characters[length] = 0;
  if (characters) std::memcpy(record->characters, characters, size_t(length));
  g_records_made.fetch_add(1, std::memory_order_relaxed);
  return record;
}

// Relaxed is enough here: the caller already reaches the record through a string that holds a
// reference, so it cannot be freed meanwhile.
void Retain(GraphicsStringRecord* record) {
  if (!IsEmptyRecord(record)) record->count.fetch_add(1, std::memory_order_relaxed);
}

void Release(GraphicsStringRecord* record) {
  if (IsEmptyRecord(record)) return;
  // The release half publishes this owner's last use, and the acquire half lets the owner that
  // drops the final reference see the others' uses finished before it frees the block.
  if (record->count.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(record);
}

// The acquire load pairs with the decrement in Release, so a former co-owner's reads are finished
// before the caller writes in place. The empty record never counts as private.
bool IsPrivate(const GraphicsStringRecord* record) {
  return !IsEmptyRecord(record) && record->count.load(std::memory_order_acquire) == 1;
}

}  // namespace

const GraphicsStringRecord* EmptyGraphicsStringRecord() { return Empty(); }

uint64_t GraphicsStringRecordsMadeForTesting() { return g_records_made.load(); }

GraphicsString::GraphicsString() : record_(Empty()) {}

GraphicsString::GraphicsString(const char* text) : record_(Empty()) { SetGraphicsStringText(this, text); }

GraphicsString::GraphicsString(const char* characters, size_t length) : record_(Empty()) {
  InitGraphicsStringFromChars(this, characters, length);
}

GraphicsString::GraphicsString(const GraphicsString& other) : record_(other.record_) { Retain(record_); }

GraphicsString& GraphicsString::operator=(const GraphicsString& other) {
  AssignGraphicsString(this, other);
  return *this;
}

GraphicsString::~GraphicsString() { Release(record_); }

void InitGraphicsStringFromText(GraphicsString* string, const char* text) { SetGraphicsStringText(string, text); }

void InitGraphicsStringFromChars(GraphicsString* string, const char* characters, size_t length) {
  if (length == 0) {
    SetGraphicsStringChars(string, nullptr, 0);
    return;
  }
  // A fresh record is made even when the old one would fit. A length above 2^32 - 1 is fatal here,
  // whereas SetGraphicsStringChars caps it.
  GraphicsStringRecord* record = MakeRecord(characters, length);
  GraphicsStringRecord* old = string->record_;
  string->record_ = record;
  Release(old);
}

void AssignGraphicsString(GraphicsString* target, const GraphicsString& source) {
  // Covers self-assignment and strings that already share a record, with no change to the count.
  if (target->record_ == source.record_) return;
  Retain(source.record_);
  GraphicsStringRecord* old = target->record_;
  target->record_ = source.record_;
  Release(old);
}

void SwapGraphicsStrings(GraphicsString* a, GraphicsString* b) { std::swap(a->record_, b->record_); }

void SetGraphicsStringText(GraphicsString* string, const char* text) {
  SetGraphicsStringChars(string, text, text ? std::strlen(text) : 0);
}

void SetGraphicsStringChars(GraphicsString* string, const char* characters, size_t length) {
  const uint64_t n = std::min<uint64_t>(length, kMaxLength);
  GraphicsStringRecord* old = string->record_;
  if (n == 0) {
    string->record_ = Empty();
    Release(old);
    return;
  }
  // Shrinking also reuses the block, but capacity is judged from the current length, not from what
  // was allocated. From length 5, a new length of 7 stays in place (both give 1 after the shift),
  // while 8 needs a new record.
  if (IsPrivate(old) && (n >> 2) <= (uint64_t(old->length) >> 2)) {
    // memmove, since the new characters may be a part of this same record.
    if (characters) std::memmove(old->characters, characters, size_t(n));
    old->characters[n] = 0;
    old->length = uint32_t(n);
    return;
  }
  // The old record is released after the copy, as `characters` may point into it.
  string->record_ = MakeRecord(characters, n);
  Release(old);
}

bool GraphicsStringEquals(const GraphicsString& a, const GraphicsString& b) {
  if (a.record() == b.record()) return true;
  // With sizes equal, the bytes are compared by length, so a NUL inside the string does not end
  // the comparison.
  if (a.size() != b.size()) return false;
  return std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool GraphicsStringEqualsText(const GraphicsString& a, const char* text) {
  if (!text) return a.empty();
  const size_t length = std::strlen(text);
  return a.size() == length && std::memcmp(a.c_str(), text, length) == 0;
}

// The pointer holds until the string is next changed. An empty string yields the shared record's
// own characters, so the caller must have a non-zero length before writing.
char* GetWritableChars(GraphicsString* string) {
  GraphicsStringRecord* record = string->record_;
  if (!IsEmptyRecord(record) && record->count.load(std::memory_order_acquire) != 1) {
    string->record_ = MakeRecord(record->characters, record->length);
    Release(record);
  }
  return string->record_->characters;
}

void InsertText(GraphicsString* string, size_t offset, const char* text) {
  if (text) InsertChars(string, offset, text, std::strlen(text));
}

void InsertChars(GraphicsString* string, size_t offset, const char* characters, size_t length) {
  if (length == 0) return;
  GraphicsStringRecord* old = string->record_;
  const uint64_t current = old->length;
  // Capped so that `total` cannot pass 2^32 - 1; a string already that long takes nothing more.
  const uint64_t inserted = std::min<uint64_t>(length, kMaxLength - current);
  if (inserted == 0) return;
  const uint64_t at = std::min<uint64_t>(offset, current);
  const uint64_t total = current + inserted;
  // Inserting "XY" at 2 into a private "abcde" gives total 7, the same class as 5, so "cde" moves
  // up two places and the result is "abXYcde". Three characters would make 8 and take the path
  // below.
  if (IsPrivate(old) && (total >> 2) == (current >> 2)) {
    char* chars = old->characters;
    std::memmove(chars + at + inserted, chars + at, size_t(current - at));
    if (inserted == 1)
      chars[at] = characters[0];
    else
      std::memcpy(chars + at, characters, size_t(inserted));
    chars[total] = 0;
    old->length = uint32_t(total);
    return;
  }
  // Head, inserted characters and tail are copied in turn into a record of the full length; the
  // old one supplies two of them and so is released last.
  GraphicsStringRecord* record = MakeRecord(nullptr, total);
  std::memcpy(record->characters, old->characters, size_t(at));
  std::memcpy(record->characters + at, characters, size_t(inserted));
  std::memcpy(record->characters + at + inserted, old->characters + at, size_t(current - at));
  record->characters[total] = 0;
  string->record_ = record;
  Release(old);
}

void InsertCodePoint(GraphicsString* string, size_t offset, uint32_t code_point) {
  char bytes[4];
  const int count = EncodeUtf8(code_point, bytes);
  if (count > 0) InsertChars(string, offset, bytes, size_t(count));
}

namespace {

// Formats into `buffer` (1024 bytes) or, for a longer result, straight into `longer`'s record;
// false on an encoding error.
bool FormatInto(char* buffer, GraphicsString* longer, std::string_view* out, const char* format,
                va_list arguments) {
  va_list again;
  // The first vsnprintf uses up `arguments`; a long result needs a second pass over the same
  // values.
  va_copy(again, arguments);
  const int needed = std::vsnprintf(buffer, kStackFormat, format, arguments);
  bool ok = true;
  if (needed < 0) {
    LOG(WARNING) << "a graphics string's format could not be applied";
    ok = false;
  } else if (size_t(needed) < kStackFormat) {
    *out = {buffer, size_t(needed)};
  } else {
    // vsnprintf reports the length without the NUL, so 1023 characters still fit the buffer and
    // 1024 come here. The new record has a single owner, so GetWritableChars returns it uncopied,
    // with room for the NUL.
    InitGraphicsStringFromChars(longer, nullptr, size_t(needed));
    std::vsnprintf(GetWritableChars(longer), size_t(needed) + 1, format, again);
    *out = longer->view();
  }
  va_end(again);
  return ok;
}

}  // namespace

// The string is changed after formatting ends, so an argument may point at its own characters. A
// long result is swapped in without another copy; an encoding error leaves the string empty.
void FormatGraphicsStringV(GraphicsString* string, const char* format, va_list arguments) {
  char buffer[kStackFormat];
  GraphicsString longer;
  std::string_view formatted;
  if (!FormatInto(buffer, &longer, &formatted, format, arguments))
    SetGraphicsStringChars(string, nullptr, 0);
  else if (longer.empty())
    SetGraphicsStringChars(string, formatted.data(), formatted.size());
  else
    SwapGraphicsStrings(string, &longer);
}

void FormatGraphicsString(GraphicsString* string, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatGraphicsStringV(string, format, arguments);
  va_end(arguments);
}

void AppendFormatted(GraphicsString* string, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // An empty string can take over a long result's record, which saves the copy made by
  // InsertChars. In the other branch an encoding error leaves the text as it was.
  if (string->empty()) {
    FormatGraphicsStringV(string, format, arguments);
  } else {
    char buffer[kStackFormat];
    GraphicsString longer;
    std::string_view formatted;
    if (FormatInto(buffer, &longer, &formatted, format, arguments))
      InsertChars(string, string->size(), formatted.data(), formatted.size());
  }
  va_end(arguments);
}

GraphicsString MakeFormattedString(const char* format, ...) {
  GraphicsString out;
  va_list arguments;
  va_start(arguments, format);
  FormatGraphicsStringV(&out, format, arguments);
  va_end(arguments);
  return out;
}

bool TextEndsWithChar(const char* text, char character) {
  if (!text || !*text) return false;
  return text[std::strlen(text) - 1] == character;
}

// The buffer needs room for up to 11 characters, as in -2147483648. Digits come out lowest first,
// so they are collected in `scratch` and written backwards.
char* WriteDecimal(char* buffer, int32_t value) {
  uint32_t magnitude = uint32_t(value);
  if (value < 0) {
    *buffer++ = '-';
    // Negating in unsigned arithmetic also works for the smallest int32, whose magnitude
    // 2147483648 has no signed 32-bit form.
    magnitude = 0u - magnitude;
  }
  char scratch[10];
  int count = 0;
  do {
    scratch[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) *buffer++ = scratch[--count];
  return buffer;
}

}  // namespace graphics
