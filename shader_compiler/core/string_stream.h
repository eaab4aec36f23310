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
    Append(text.data(), text.size());
    return *this;
  }
  StringStream& operator<<(const char* text) { return *this << std::string_view(text); }
  StringStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  StringStream& operator<<(char c) {
    if (size_ == text_.size()) [[unlikely]] Grow(1);
    text_[size_++] = c;
    return *this;
  }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  StringStream& operator<<(T value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    Append(buffer, static_cast<size_t>(result.ptr - buffer));
    return *this;
  }
  StringStream& operator<<(double value);
  StringStream& operator<<(float value) { return *this << static_cast<double>(value); }

  // Writes `value` right-aligned in a field of `width` characters, padded with blanks.
  StringStream& WriteAligned(std::string_view value, int width);
  StringStream& WriteAligned(uint64_t value, int width);

  // Writes a line end.
  StringStream& EndLine() { return *this << '\n'; }

  // `count` copies of `c`.
  StringStream& Repeat(char c, size_t count) {
    if (count > text_.size() - size_) [[unlikely]] Grow(count);
    std::char_traits<char>::assign(text_.data() + size_, count, c);
    size_ += count;
    return *this;
  }
  // The length written so far; Truncate drops what was written after `length`.
  size_t size() const { return size_; }
  void Truncate(size_t length) {
    if (length < size_) size_ = length;
  }

  // Everything written so far; the stream is left unchanged.
  std::string str() const { return std::string(text_.data(), size_); }
  // Everything written so far, moved out; the stream is left empty.
  std::string Take() {
    text_.resize(size_);
    size_ = 0;
    std::string text = std::move(text_);
    text_.clear();
    return text;
  }
  std::string_view view() const { return std::string_view(text_.data(), size_); }

 private:
  // Text is written into room made ahead (`text_` is as long as the room, the text its first
  // `size_` bytes), so that a write is a bounds test and a copy.
  void Append(const char* data, size_t length) {
    if (length > text_.size() - size_) [[unlikely]] Grow(length);
    std::char_traits<char>::copy(text_.data() + size_, data, length);
    size_ += length;
  }
  // Makes room for `length` more bytes, at least doubling it.
  [[gnu::noinline]] void Grow(size_t length) {
    const size_t needed = size_ + length;
    const size_t doubled = text_.size() * 2 + 32;
    text_.resize(needed > doubled ? needed : doubled);
  }

  std::string text_;
  size_t size_ = 0;
};

// Appends a signed 32-bit integer in decimal.
inline StringStream& AppendIntegerToStream(StringStream& stream, int32_t value) { return stream << value; }

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_STRING_STREAM_H_
