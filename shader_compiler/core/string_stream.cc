#include "shader_compiler/core/string_stream.h"

#include <iomanip>
#include <locale>

namespace shc {

StringStream::StringStream() : stream_(std::ios_base::in | std::ios_base::out) {
  stream_.flags(stream_.flags() | std::ios_base::fixed | std::ios_base::showpoint);
  const std::locale& classic = std::locale::classic();
  stream_.imbue(classic);
  stream_.rdbuf()->pubimbue(classic);
  stream_.precision(9);
}

StringStream& StringStream::WriteAligned(std::string_view value, int width) {
  for (int pad = width - static_cast<int>(value.size()); pad > 0; --pad) stream_.put(' ');
  return *this << value;
}

StringStream& StringStream::WriteAligned(uint64_t value, int width) {
  return WriteAligned(std::string_view(std::to_string(value)), width);
}

}  // namespace shc
