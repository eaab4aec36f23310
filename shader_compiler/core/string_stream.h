#ifndef SHADER_COMPILER_CORE_STRING_STREAM_H_
#define SHADER_COMPILER_CORE_STRING_STREAM_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace shc {

// The one text stream of the compiler. Its number formatting is fixed at construction (classic
// locale, fixed notation, nine fraction digits), so every stage writes numbers the same way
// whatever locale the hosting process has set.
class StringStream {
 public:
  StringStream();
  StringStream(const StringStream&) = delete;
  StringStream& operator=(const StringStream&) = delete;

  StringStream& operator<<(std::string_view text) {
    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
  }
  StringStream& operator<<(const char* text) { return *this << std::string_view(text); }
  StringStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  StringStream& operator<<(char c) {
    stream_.put(c);
    return *this;
  }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  StringStream& operator<<(T value) {
    if constexpr (std::is_signed_v<T>) {
      stream_ << static_cast<int64_t>(value);
    } else {
      stream_ << static_cast<uint64_t>(value);
    }
    return *this;
  }
  StringStream& operator<<(double value) {
    stream_ << value;
    return *this;
  }
  StringStream& operator<<(float value) { return *this << static_cast<double>(value); }

  // Writes `value` right-aligned in a field of `width` characters, padded with blanks.
  StringStream& WriteAligned(std::string_view value, int width);
  StringStream& WriteAligned(uint64_t value, int width);

  // Writes the stream's new-line character and flushes.
  StringStream& EndLine() {
    stream_ << std::endl;
    return *this;
  }

  // Everything written so far; the stream is left unchanged.
  std::string str() const { return stream_.str(); }

  std::ostream& stream() { return stream_; }

 private:
  std::stringstream stream_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_STRING_STREAM_H_
