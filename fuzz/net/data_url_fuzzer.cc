// The data URL reader on arbitrary text: it answers false or a MIME type, charset and data, and a
// second reading of the same URL gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/base/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string mime, charset, bytes;
  const bool ok = net::ParseDataUrl(text, &mime, &charset, &bytes);
  std::string mime2, charset2, bytes2;
  if (net::ParseDataUrl(text, &mime2, &charset2, &bytes2) != ok) __builtin_trap();
  if (ok && (mime != mime2 || charset != charset2 || bytes != bytes2 || mime.empty())) __builtin_trap();
  return 0;
}
