// A response head as it comes off the wire: the status line, then one "Name: value" line per
// header (folded continuation lines joined to the header before them), ended by an empty line.
// The builder takes the lines one at a time, as the transfer delivers them, and keeps every header
// line in received order (the same name may come more than once).
#ifndef BRONTILE_NET_HTTP_HTTP_RESPONSE_HEAD_H_
#define BRONTILE_NET_HTTP_HTTP_RESPONSE_HEAD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct HttpResponseHead {
  // "HTTP/1.1 200 OK", without the line break.
  std::string status_line;
  int32_t status_code = 0;
  std::string reason;
  uint16_t major_version = 1;
  uint16_t minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of `name` (ASCII case ignored); null when absent.
  const std::string* FindHeader(std::string_view name) const;
};

class HttpResponseHeadBuilder {
 public:
  enum class State { kStatusLine, kHeaders, kComplete, kInvalid };

  // Takes one line, with or without its CR LF. A line beginning with "HTTP/" where a status line
  // is due starts a head; an empty line ends it. A status line that does not parse, or header
  // bytes before any status line, make the head invalid (the builder then ignores the rest until
  // Reset).
  State AddLine(std::string_view line);
  void Reset();

  State state() const { return state_; }
  const HttpResponseHead& head() const { return head_; }
  HttpResponseHead TakeHead();

 private:
  State state_ = State::kStatusLine;
  HttpResponseHead head_;
};

// Header names compare without regard to ASCII case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// "HTTP/<major>.<minor> <code> [reason]" with a three-digit code. False, `out` untouched, otherwise.
bool ParseStatusLine(std::string_view line, HttpResponseHead* out);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_HTTP_RESPONSE_HEAD_H_
