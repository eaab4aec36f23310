/*
 * Turns received lines into a status line, its numbers and an ordered header list. AddLine is a
 * small state machine: a line that ParseStatusLine accepts opens a head, header lines fill it and
 * an empty line completes it. A status line after completion starts over, so an interim head gives
 * way to the one that follows. A bad status line leaves the builder invalid until Reset or
 * TakeHead returns it to the start.
 */
#include "net/http/http_response_head.h"

#include "absl/strings/match.h"
#include "base/strings/string_util.h"

namespace net {
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::AbslView(a), base::AbslView(b));
}

namespace {

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The line feed goes first because it stands after the carriage return; a line ended by a line
// feed alone works too.
std::string_view StripLineBreak(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Three digits at most keep the value within 999, so it fits sixteen bits. Empty text fails, which
// refuses versions such as "1." and ".1".
bool ParseVersionNumber(std::string_view text, uint16_t* out) {
  if (text.empty() || text.size() > 3) return false;
  uint16_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = static_cast<uint16_t>(value * 10 + (c - '0'));
  }
  *out = value;
  return true;
}

}  // namespace

// The pointer leads into `headers` and holds only until that list changes or the head goes away.
const std::string* HttpResponseHead::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoringAsciiCase(key, name)) return &value;
  return nullptr;
}

bool ParseStatusLine(std::string_view line, HttpResponseHead* out) {
  line = StripLineBreak(line);
  if (line.substr(0, 5) != "HTTP/") return false;
  // A CR or another control character inside the line is no status line (lines ended by CR alone
  // arrive as one).
  for (char c : line)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  std::string_view rest = line.substr(5);
  size_t space = rest.find(' ');
  std::string_view version = rest.substr(0, space);
  uint16_t major = 0, minor = 0;
  size_t dot = version.find('.');
  if (dot == std::string_view::npos) {
    // "HTTP/2 200" carries no minor number.
    if (!ParseVersionNumber(version, &major)) return false;
  } else if (!ParseVersionNumber(version.substr(0, dot), &major) ||
             !ParseVersionNumber(version.substr(dot + 1), &minor)) {
    return false;
  }
  // Without a space, `space + 1` would wrap to 0 and the version would be read again as the code.
  if (space == std::string_view::npos) return false;
  rest = rest.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 3) return false;
  int32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    code = code * 10 + (rest[i] - '0');
  }
  // "200" with nothing after it passes with an empty reason, while "2000" fails.
  if (rest.size() > 3 && rest[3] != ' ') return false;
  out->status_line.assign(line);
  out->status_code = code;
  out->reason.assign(TrimSpaces(rest.substr(3)));
  out->major_version = major;
  out->minor_version = minor;
  out->headers.clear();
  return true;
}

HttpResponseHeadBuilder::State HttpResponseHeadBuilder::AddLine(std::string_view line) {
  line = StripLineBreak(line);
  switch (state_) {
    case State::kStatusLine:
    case State::kComplete:
      // A further head (after an interim 1xx response) starts with its own status line.
      if (line.empty() && state_ == State::kStatusLine) return state_;
      head_ = HttpResponseHead();
      state_ = ParseStatusLine(line, &head_) ? State::kHeaders : State::kInvalid;
      return state_;
    case State::kHeaders:
      if (line.empty()) {
        state_ = State::kComplete;
        return state_;
      }
      // Tested before the colon search, because a continuation may itself hold a colon.
      if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the value before it.
        if (!head_.headers.empty()) {
          std::string& value = head_.headers.back().second;
          std::string_view more = TrimSpaces(line);
          if (!more.empty()) {
            if (!value.empty()) value += ' ';
            value.append(more);
          }
        }
        return state_;
      }
      // Only the first colon splits, so "Host: a:80" gives the value "a:80".
      if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        std::string_view name = TrimSpaces(line.substr(0, colon));
        if (!name.empty()) head_.headers.emplace_back(std::string(name), std::string(TrimSpaces(line.substr(colon + 1))));
      }
      // A line without a colon carries no header and is dropped.
      return state_;
    case State::kInvalid:
      return state_;
  }
  return state_;
}

void HttpResponseHeadBuilder::Reset() {
  state_ = State::kStatusLine;
  head_ = HttpResponseHead();
}

// The state is not checked: a head still being filled is handed over as it stands. Reset then
// gives the moved-from member defined contents again.
HttpResponseHead HttpResponseHeadBuilder::TakeHead() {
  HttpResponseHead head = std::move(head_);
  Reset();
  return head;
}

}  // namespace net
