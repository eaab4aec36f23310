// HTTP helpers that loaders share: the standard reason phrases, the Range request header, the
// Content-Type header's parts, and the MIME type of a file by its extension or by its first bytes.
#ifndef BRONTILE_NET_HTTP_HTTP_UTIL_H_
#define BRONTILE_NET_HTTP_HTTP_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// "OK" for 200, "Not Found" for 404, ...; "" for a code without a standard phrase.
std::string_view HttpStatusReasonPhrase(int32_t status_code);

// One range of a Range header: "first-last", "first-" (last < 0) or "-suffix" (first < 0).
struct HttpByteRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t suffix_length = -1;

  // Turns the range into absolute bounds inside a resource of `size` bytes (a "first-" range ends
  // at the last byte, a suffix range takes the last bytes); false when it cannot be satisfied.
  bool ComputeBounds(int64_t size);
};

// Parses a Range header value ("bytes=0-99, 200-"); false when it is malformed or names another
// unit. Each range has first <= last when both are given.
bool ParseRangeHeader(std::string_view value, std::vector<HttpByteRange>* ranges);

// The MIME type and charset of a Content-Type value ("text/plain; charset=latin1"), both lower
// case; an absent part leaves its output unchanged, and so does a value without a type/subtype.
void ParseContentType(std::string_view value, std::string* mime_type, std::string* charset);

// The type of a file extension given without its dot ("html" -> "text/html"), letter case
// ignored; null for an extension the table does not hold.
std::optional<std::string> MimeTypeFromExtension(std::string_view extension);

// The type that the first bytes of a resource show (markup, images, media, PDF, plain text),
// "application/octet-stream" for bytes that look binary and "text/plain" for text.
std::string SniffMimeType(std::string_view first_bytes);

// Whether a response of `scheme` declared as `mime_type` must have its type sniffed: network
// responses ("http", "https") with no type, a type that says it is unknown ("unknown/unknown",
// "application/unknown", "*/*") or "text/plain". Letter case ignored. A download's
// "application/octet-stream" is kept as it is.
bool ShouldSniffMimeType(std::string_view scheme, std::string_view mime_type);
// The type of a response declared as `mime_type` whose body begins with `first_bytes`: a
// "text/plain" response stays text unless its bytes look binary ("application/octet-stream"); any
// other goes by SniffMimeType.
std::string SniffDeclaredMimeType(std::string_view mime_type, std::string_view first_bytes);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_HTTP_UTIL_H_
