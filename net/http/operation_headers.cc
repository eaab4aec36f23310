/*
 * Edits and searches header lines by name, ASCII case ignored, with linear scans of the list.
 */
#include "net/http/operation_headers.h"

#include "net/http/http_response_head.h"

namespace net {

void SetRequestHeader(RequestHeaderList* headers, std::string_view name, std::string_view value) {
  for (auto& [key, current] : *headers) {
    if (EqualsIgnoringAsciiCase(key, name)) {
      // Only the value changes: the line keeps its place and the spelling of the name it was first
      // set with.
      current = std::string(value);
      return;
    }
  }
  headers->emplace_back(std::string(name), std::string(value));
}

// The pointer leads into `headers` and goes stale once the list is changed.
const std::string* FindRequestHeader(const RequestHeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoringAsciiCase(key, name)) return &value;
  return nullptr;
}

void RemoveRequestHeader(RequestHeaderList* headers, std::string_view name) {
  std::erase_if(*headers, [name](const auto& line) { return EqualsIgnoringAsciiCase(line.first, name); });
}

void RemoveResponseHeader(HttpResponseHead* response, std::string_view name) {
  std::erase_if(response->headers, [name](const auto& line) { return EqualsIgnoringAsciiCase(line.first, name); });
}

}  // namespace net
