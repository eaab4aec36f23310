// The Content-Disposition parser and the file-name generator on arbitrary header values: the name
// is never empty, never a path and never hidden, and a second reading gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http/content_disposition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const net::ContentDisposition first = net::ParseContentDisposition(text);
  const net::ContentDisposition second = net::ParseContentDisposition(text);
  if (first.filename != second.filename || first.type != second.type) __builtin_trap();
  const std::string name = net::GenerateFileName(first, text, "download");
  if (name.empty() || name.size() > 255 || name.front() == '.') __builtin_trap();
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  }
  return 0;
}
