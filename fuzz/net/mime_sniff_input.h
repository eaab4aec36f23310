// The response sniffing rule: the first input byte picks the declared type, the rest is the body's
// first bytes. The rule decides for network schemes only, always gives a type, and keeps declared
// text as text or binary. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_MIME_SNIFF_INPUT_H_
#define BRONTILE_FUZZ_NET_MIME_SNIFF_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/http/http_util.h"

namespace fuzz {

inline void FeedMimeSniff(const uint8_t* data, size_t size) {
  static constexpr std::string_view kDeclared[] = {"", "text/plain", "unknown/unknown", "application/unknown",
                                                   "*/*", "TEXT/PLAIN", "text/html", "application/octet-stream"};
  if (size == 0) return;
  const std::string_view declared = kDeclared[data[0] % std::size(kDeclared)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  FUZZ_ASSERT(!net::ShouldSniffMimeType("file", declared));
  if (!net::ShouldSniffMimeType("https", declared)) return;
  const std::string type = net::SniffDeclaredMimeType(declared, body);
  FUZZ_ASSERT(!type.empty());
  if (declared == "text/plain" || declared == "TEXT/PLAIN") {
    FUZZ_ASSERT(type == "text/plain" || type == "application/octet-stream");
  } else {
    FUZZ_ASSERT(type == net::SniffMimeType(body));
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_MIME_SNIFF_INPUT_H_
