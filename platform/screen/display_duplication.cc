/*
 * Answers each question about display devices by asking the X server again, so no list is held
 * between calls and each call waits for replies.
 */
#include "platform/screen/display_duplication.h"

#include <optional>

#include "base/strings/utf.h"
#include "platform/screen/x_screen_displays.h"
#include "platform/x11/x_connection.h"

namespace platform {

bool DisplayDuplication::IsSupported() { return ReadXMonitorNames(x11::XConnection::Get()).has_value(); }

bool DisplayDuplication::GetDeviceNames(std::vector<std::string>* names) {
  std::optional<std::vector<XMonitorName>> monitors = ReadXMonitorNames(x11::XConnection::Get());
  // A server with no usable monitor gives an empty list and fails here, even though IsSupported is
  // true for it.
  if (!monitors || monitors->empty()) return false;
  for (const XMonitorName& monitor : *monitors) names->push_back(monitor.name);
  return true;
}

int64_t DisplayDuplication::DisplayIdFromDeviceName(const std::u16string& name) {
  std::optional<std::vector<XMonitorName>> monitors = ReadXMonitorNames(x11::XConnection::Get());
  const std::string wanted = base::Utf16ToUtf8(name);
  if (monitors)
    for (const XMonitorName& monitor : *monitors)
      if (monitor.name == wanted) return monitor.display_id;
  return 0;
}

}  // namespace platform
