#ifndef SHADER_COMPILER_CORE_STRING_STREAM_H_
#define SHADER_COMPILER_CORE_STRING_STREAM_H_

#include <cstdint>
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace shc {

// The one text stream of the compiler, over a plain string. Numbers are always written the same
// way whatever locale the hosting process has set: integers in decimal, floating-point values in
// fixed notation with nine fraction digits ("1.500000000").
class StringStream {
 public:
  StringStream() = default;
  StringStream(const StringStream&) = delete;
  StringStream& operator=(const StringStream&) = delete;

  StringStream& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  StringStream& operator<<(const char* text) { return *this << std::string_view(text); }
  StringStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  StringStream& operator<<(char c) {
    text_.push_back(c);
    return *this;
  }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  StringStream& operator<<(T value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text_.append(buffer, result.ptr);
    return *this;
  }
  StringStream& operator<<(double value);
  StringStream& operator<<(float value) { return *this << static_cast<double>(value); }

  // Writes `value` right-aligned in a field of `width` characters, padded with blanks.
  StringStream& WriteAligned(std::string_view value, int width);
  StringStream& WriteAligned(uint64_t value, int width);

  // Writes a line end.
  StringStream& EndLine() {
    text_.push_back('\n');
    return *this;
  }

  // `count` copies of `c`.
  StringStream& Repeat(char c, size_t count) {
    text_.append(count, c);
    return *this;
  }
  // The length written so far; Truncate drops what was written after `length`.
  size_t size() const { return text_.size(); }
  void Truncate(size_t length) {
    if (length < text_.size()) text_.resize(length);
  }

  // Everything written so far; the stream is left unchanged.
  std::string str() const { return text_; }
  // Everything written so far, moved out; the stream is left empty.
  std::string Take() { return std::move(text_); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_STRING_STREAM_H_
