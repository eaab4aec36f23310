// Display duplication: capturing a display device directly. Here the devices are the X display's
// RandR monitors (by their names); without an X display with RandR 1.5 it is not supported. Main
// thread only (the process's X connection).
#ifndef BRONTILE_PLATFORM_SCREEN_DISPLAY_DUPLICATION_H_
#define BRONTILE_PLATFORM_SCREEN_DISPLAY_DUPLICATION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class DisplayDuplication {
 public:
  static bool IsSupported();
  // The display devices' names, in the order of the screen's displays (the primary first); false
  // when they cannot be read (the X display went, or does not answer).
  static bool GetDeviceNames(std::vector<std::string>* names);
  // The id of the display that shows the device `name`; 0 for no such device.
  static int64_t DisplayIdFromDeviceName(const std::u16string& name);
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SCREEN_DISPLAY_DUPLICATION_H_
