// The id of a capture source of the desktop, as text: "<kind>:<id>:<second id>", the kinds "screen"
// and "window", both ids decimal 64-bit integers ("window:<window handle>:0" names a window).
#ifndef BRONTILE_PLATFORM_WINDOW_DESKTOP_MEDIA_ID_H_
#define BRONTILE_PLATFORM_WINDOW_DESKTOP_MEDIA_ID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct DesktopMediaId {
  static constexpr int32_t kTypeNone = 0;
  static constexpr int32_t kTypeScreen = 1;
  static constexpr int32_t kTypeWindow = 2;
  int32_t type = kTypeNone;
  int64_t id = 0;
  int64_t window_id = 0;
  friend bool operator==(const DesktopMediaId&, const DesktopMediaId&) = default;
};

// The id a text names; type none (and both ids 0) for anything that is not exactly such an id.
DesktopMediaId ParseDesktopMediaId(std::string_view text);
// The text of an id of type screen or window ("" for type none).
std::string DesktopMediaIdToString(const DesktopMediaId& id);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_DESKTOP_MEDIA_ID_H_
