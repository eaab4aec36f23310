#include "shader_compiler/core/string_stream.h"


namespace shc {

StringStream& StringStream::operator<<(double value) {
  // The longest fixed text of a double: 309 integer digits, the point, nine digits and a sign.
  char buffer[330];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 9);
  text_.append(buffer, result.ptr);
  return *this;
}

StringStream& StringStream::WriteAligned(std::string_view value, int width) {
  for (int pad = width - static_cast<int>(value.size()); pad > 0; --pad) text_.push_back(' ');
  return *this << value;
}

StringStream& StringStream::WriteAligned(uint64_t value, int width) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return WriteAligned(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)), width);
}

}  // namespace shc
