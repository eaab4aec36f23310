// Request and response header values a loader reads from pages and handlers: the first line as a
// Range header (resolved against a few sizes), the rest as a Content-Type value and as the first
// bytes of a body to sniff. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_HTTP_HEADERS_INPUT_H_
#define BRONTILE_FUZZ_NET_HTTP_HEADERS_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "net/http/http_util.h"

namespace fuzz {

inline void FeedHttpHeaders(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string_view range = text.substr(0, newline);
  const std::string_view rest = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  std::vector<net::HttpByteRange> ranges;
  if (net::ParseRangeHeader(range, &ranges)) {
    FUZZ_ASSERT(!ranges.empty());
    for (const net::HttpByteRange& parsed : ranges) {
      FUZZ_ASSERT(parsed.first >= 0 || parsed.suffix_length >= 0);
      FUZZ_ASSERT(parsed.last < 0 || parsed.last >= parsed.first);
      for (int64_t resource : {int64_t{0}, int64_t{1}, int64_t{1024}, int64_t{1} << 40}) {
        net::HttpByteRange bounds = parsed;
        if (!bounds.ComputeBounds(resource)) continue;
        FUZZ_ASSERT(bounds.first >= 0 && bounds.first <= bounds.last && bounds.last < resource);
      }
    }
  }

  std::string mime_type, charset;
  net::ParseContentType(rest, &mime_type, &charset);
  if (!mime_type.empty()) FUZZ_ASSERT(mime_type.find('/') != std::string::npos);
  for (char c : mime_type + charset) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
  FUZZ_ASSERT(!net::SniffMimeType(rest).empty());
  (void)net::MimeTypeFromExtension(rest);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_HTTP_HEADERS_INPUT_H_
