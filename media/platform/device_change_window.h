// The media platform's device-change window: a hidden notification target registered for the
// audio and video-capture device classes, whose change messages go to a handler.
#ifndef BRONTILE_MEDIA_PLATFORM_DEVICE_CHANGE_WINDOW_H_
#define BRONTILE_MEDIA_PLATFORM_DEVICE_CHANGE_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/devices/device_notifications.h"

namespace media {

// The device categories, in table order: {class, device type 0 audio, 1 video capture}.
struct DeviceClassEntry {
  platform::DeviceInterfaceClass class_id;
  uint32_t device_type;
};
const std::vector<DeviceClassEntry>& DeviceClassTable();
// The device type of a class of the table (0 audio, 1 video capture); nullopt for another class.
std::optional<uint32_t> DeviceTypeOfClass(const platform::DeviceInterfaceClass& class_id);

// The class left to the audio layer when the audio system is available: it watches its own
// devices.
const platform::DeviceInterfaceClass& DeviceClassSkippedWithAudioSystem();

// Registers `target` on `hub` for every class of the table, one handle per slot (0 when skipped
// or when the registration fails). `handles` holds at least one slot per table entry.
void RegisterDeviceClassNotifications(std::vector<platform::DeviceNotificationHandle>& handles,
                                      platform::DeviceNotificationTarget* target,
                                      platform::DeviceNotificationHub& hub, bool audio_system_available);
// The same with the audio system's availability asked once of the platform.
void RegisterDeviceClassNotifications(std::vector<platform::DeviceNotificationHandle>& handles,
                                      platform::DeviceNotificationTarget* target,
                                      platform::DeviceNotificationHub& hub);

class DeviceChangeWindow {
 public:
  // (event type, event data) -> the message's result.
  using ChangeHandler = std::function<intptr_t(uint32_t event, const platform::DeviceInterfaceNotice&)>;

  // Registers with the availability asked of the platform.
  DeviceChangeWindow(platform::DeviceNotificationHub& hub, ChangeHandler handler);
  DeviceChangeWindow(platform::DeviceNotificationHub& hub, ChangeHandler handler, bool audio_system_available);
  // Unregisters every registered handle.
  ~DeviceChangeWindow();
  DeviceChangeWindow(const DeviceChangeWindow&) = delete;
  DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

  const std::vector<platform::DeviceNotificationHandle>& handles() const { return handles_; }
  // The window itself; its observer is this object's procedure.
  platform::DeviceNotificationTarget& target() { return *target_; }

  // The window procedure: change messages go to the handler, every other message gets 0.
  intptr_t Procedure(uint32_t message, uint32_t event, const platform::DeviceInterfaceNotice& notice);

 private:
  platform::DeviceNotificationHub& hub_;
  ChangeHandler handler_;
  std::unique_ptr<platform::DeviceNotificationTarget> target_;
  std::vector<platform::DeviceNotificationHandle> handles_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLATFORM_DEVICE_CHANGE_WINDOW_H_
