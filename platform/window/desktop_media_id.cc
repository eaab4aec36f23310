#include "platform/window/desktop_media_id.h"

#include <charconv>

namespace platform {
namespace {

bool ParseNumber(std::string_view digits, int64_t* out) {
  if (digits.empty()) return false;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

DesktopMediaId ParseDesktopMediaId(std::string_view text) {
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string_view kind = text.substr(0, first);
  DesktopMediaId parsed;
  if (kind == "screen")
    parsed.type = DesktopMediaId::kTypeScreen;
  else if (kind == "window")
    parsed.type = DesktopMediaId::kTypeWindow;
  else
    return {};
  if (!ParseNumber(text.substr(first + 1, second - first - 1), &parsed.id) ||
      !ParseNumber(text.substr(second + 1), &parsed.window_id))
    return {};
  return parsed;
}

std::string DesktopMediaIdToString(const DesktopMediaId& id) {
  const char* kind = id.type == DesktopMediaId::kTypeScreen   ? "screen"
                     : id.type == DesktopMediaId::kTypeWindow ? "window"
                                                              : nullptr;
  if (!kind) return {};
  return std::string(kind) + ":" + std::to_string(id.id) + ":" + std::to_string(id.window_id);
}

}  // namespace platform
