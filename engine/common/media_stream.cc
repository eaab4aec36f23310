/*
 * Turns capture targets into text ids and back. Parsing picks a form by its prefix and hands the
 * rest to ParsePair, which must use up the whole text. DesktopMediaId passes pages on to the
 * page-capture functions, so that form is written and read in one place.
 */
#include "engine/common/media_stream.h"

#include <charconv>

namespace engine {
namespace {

constexpr std::string_view kScreenPrefix = "screen:";
constexpr std::string_view kWindowPrefix = "window:";
constexpr std::string_view kPageCapturePrefix = "page-capture:";
constexpr std::string_view kNoLocalEchoSuffix = ":no-local-echo";

// A whole decimal number of `text` (an optional '-' and digits, nothing else).
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  // "12x" stops short of the end, and a number too large for T sets the error, so both fail.
  return error == std::errc() && at == end;
}

// "<a>:<b>" into two numbers.
template <typename T>
bool ParsePair(std::string_view text, T* first, T* second) {
  // Splits at the first colon: in "1:2:3" the second part is "2:3", which fails as a number,
  // though *first is already written.
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), first) &&
         ParseNumber(text.substr(colon + 1), second);
}

}  // namespace

std::string DesktopMediaId::ToString() const {
  switch (type) {
    case kScreen:
      return std::string(kScreenPrefix) + std::to_string(id) + ":" + std::to_string(window_id);
    case kWindow:
      return std::string(kWindowPrefix) + std::to_string(id) + ":" + std::to_string(window_id);
    case kPage:
      // The id holds no echo setting, so a text with that suffix loses it when parsed and written
      // again.
      return PageCaptureIdText(page.render_process_id, page.main_frame_routing_id, false);
    case kNone:
      break;
  }
  return std::string();
}

DesktopMediaId DesktopMediaId::Parse(std::string_view text) {
  DesktopMediaId parsed;
  if (text.starts_with(kScreenPrefix) || text.starts_with(kWindowPrefix)) {
    const bool screen = text.starts_with(kScreenPrefix);
    // Both prefixes are seven characters long, so one size serves either. Failure returns a fresh
    // id because parsed.id may already be set.
    if (!ParsePair<int64_t>(text.substr(kScreenPrefix.size()), &parsed.id, &parsed.window_id)) return {};
    parsed.type = screen ? kScreen : kWindow;
    return parsed;
  }
  bool disable_local_echo = false;
  if (ParsePageCaptureId(text, &parsed.page.render_process_id, &parsed.page.main_frame_routing_id,
                         &disable_local_echo)) {
    parsed.type = kPage;
    return parsed;
  }
  return {};
}

std::string PageCaptureIdText(int32_t render_process_id, int32_t routing_id, bool disable_local_echo) {
  std::string text = std::string(kPageCapturePrefix) + std::to_string(render_process_id) + ":" +
                     std::to_string(routing_id);
  if (disable_local_echo) text += kNoLocalEchoSuffix;
  return text;
}

bool ParsePageCaptureId(std::string_view text, int32_t* render_process_id, int32_t* routing_id,
                        bool* disable_local_echo) {
  if (!text.starts_with(kPageCapturePrefix)) return false;
  text.remove_prefix(kPageCapturePrefix.size());
  // The suffix comes off first, since its colon would make ParsePair refuse the routing id.
  const bool no_echo = text.ends_with(kNoLocalEchoSuffix);
  if (no_echo) text.remove_suffix(kNoLocalEchoSuffix.size());
  int32_t process = 0, routing = 0;
  if (!ParsePair<int32_t>(text, &process, &routing)) return false;
  *render_process_id = process;
  *routing_id = routing;
  *disable_local_echo = no_echo;
  return true;
}

}  // namespace engine
