#include "shader_compiler/core/string_stream.h"


namespace shc {

StringStream& StringStream::operator<<(double value) {
  // The longest fixed text of a double: 309 integer digits, the point, nine digits and a sign.
  char buffer[330];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 9);
  Append(buffer, static_cast<size_t>(result.ptr - buffer));
  return *this;
}

StringStream& StringStream::WriteAligned(std::string_view value, int width) {
  const int pad = width - static_cast<int>(value.size());
  if (pad > 0) Repeat(' ', static_cast<size_t>(pad));
  return *this << value;
}

StringStream& StringStream::WriteAligned(uint64_t value, int width) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return WriteAligned(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)), width);
}

}  // namespace shc
