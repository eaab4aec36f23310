// GraphicsString: the library's 8-bit character string. Copies share one reference-counted record
// and a writer copies it first when it is shared; every empty string points at one process-wide
// record that is never counted or freed. Edits that keep the length within its 4-byte allocation
// class (length >> 2) reuse a private record in place.
#ifndef BRONTILE_GRAPHICS_CORE_GRAPHICS_STRING_H_
#define BRONTILE_GRAPHICS_CORE_GRAPHICS_STRING_H_

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graphics {

struct GraphicsStringRecord {
  uint32_t length;
  std::atomic<int32_t> count;
  char characters[1];  // length characters and a NUL
};

class GraphicsString {
 public:
  GraphicsString();
  explicit GraphicsString(const char* text);
  GraphicsString(const char* characters, size_t length);
  GraphicsString(const GraphicsString& other);
  GraphicsString& operator=(const GraphicsString& other);
  ~GraphicsString();

  const char* c_str() const { return record_->characters; }
  size_t size() const { return record_->length; }
  bool empty() const { return record_->length == 0; }
  std::string_view view() const { return {record_->characters, record_->length}; }
  // For tests: the record and how many strings share it.
  const GraphicsStringRecord* record() const { return record_; }

 private:
  friend void SwapGraphicsStrings(GraphicsString* a, GraphicsString* b);
  friend void InitGraphicsStringFromChars(GraphicsString* string, const char* characters, size_t length);
  friend void AssignGraphicsString(GraphicsString* target, const GraphicsString& source);
  friend void SetGraphicsStringChars(GraphicsString* string, const char* characters, size_t length);
  friend char* GetWritableChars(GraphicsString* string);
  friend void InsertChars(GraphicsString* string, size_t offset, const char* characters, size_t length);
  friend void FormatGraphicsStringV(GraphicsString* string, const char* format, va_list arguments);
  GraphicsStringRecord* record_;
};

// The shared empty record.
const GraphicsStringRecord* EmptyGraphicsStringRecord();

void InitGraphicsStringFromText(GraphicsString* string, const char* text);
// Characters none with a non-zero length: a record of that length whose first byte and terminator
// are 0, the rest for the caller to fill.
void InitGraphicsStringFromChars(GraphicsString* string, const char* characters, size_t length);
void AssignGraphicsString(GraphicsString* target, const GraphicsString& source);
void SwapGraphicsStrings(GraphicsString* a, GraphicsString* b);
void SetGraphicsStringText(GraphicsString* string, const char* text);
// `length` is capped at 2^32 - 1.
void SetGraphicsStringChars(GraphicsString* string, const char* characters, size_t length);
bool GraphicsStringEquals(const GraphicsString& a, const GraphicsString& b);
// A text of none equals only an empty string.
bool GraphicsStringEqualsText(const GraphicsString& a, const char* text);
// The characters for writing: a shared record is copied first.
char* GetWritableChars(GraphicsString* string);
// The offset is capped at the length, the inserted length so that the total stays below 2^32.
void InsertText(GraphicsString* string, size_t offset, const char* text);
void InsertChars(GraphicsString* string, size_t offset, const char* characters, size_t length);
// The code point's UTF-8 bytes; nothing above U+10FFFF.
void InsertCodePoint(GraphicsString* string, size_t offset, uint32_t code_point);
void FormatGraphicsString(GraphicsString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FormatGraphicsStringV(GraphicsString* string, const char* format, va_list arguments);
void AppendFormatted(GraphicsString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
GraphicsString MakeFormattedString(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool TextEndsWithChar(const char* text, char character);
// Writes the decimal digits (and a minus sign) without a terminator; returns the end.
char* WriteDecimal(char* buffer, int32_t value);

// How many records were made, for tests of in-place reuse.
uint64_t GraphicsStringRecordsMadeForTesting();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_GRAPHICS_STRING_H_
