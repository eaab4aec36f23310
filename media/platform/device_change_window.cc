/*
 * Subscribes one notification target to the device classes of a fixed table and passes its
 * device-change messages to a handler. The constructor sets the observer, registers the classes
 * and keeps the handles; the destructor gives them back to the hub. Handles and table share their
 * order, so slot i belongs to row i.
 */
#include "media/platform/device_change_window.h"

#include "base/logging.h"

namespace media {

const std::vector<DeviceClassEntry>& DeviceClassTable() {
  // Allocated once and deliberately not freed, so the returned reference stays valid even during
  // static destruction at exit.
  static const std::vector<DeviceClassEntry>* const table = new std::vector<DeviceClassEntry>{
      {platform::kAudioDeviceInterfaceClass, 0},
      {platform::kVideoCaptureDeviceInterfaceClass, 1},
  };
  return *table;
}

std::optional<uint32_t> DeviceTypeOfClass(const platform::DeviceInterfaceClass& class_id) {
  for (const DeviceClassEntry& entry : DeviceClassTable())
    if (entry.class_id == class_id) return entry.device_type;
  return std::nullopt;
}

const platform::DeviceInterfaceClass& DeviceClassSkippedWithAudioSystem() {
  return platform::kAudioDeviceInterfaceClass;
}

void RegisterDeviceClassNotifications(std::vector<platform::DeviceNotificationHandle>& handles,
                                      platform::DeviceNotificationTarget* target,
                                      platform::DeviceNotificationHub& hub, bool audio_system_available) {
  const std::vector<DeviceClassEntry>& table = DeviceClassTable();
  CHECK_GE(handles.size(), table.size()) << "one handle slot per device class";
  for (size_t i = 0; i < table.size(); ++i) {
    // A skipped slot is left as it was, so the caller fills the vector with 0 first. With the
    // audio system available, slot 0 stays 0 and only slot 1 is registered.
    if (audio_system_available && table[i].class_id == DeviceClassSkippedWithAudioSystem()) continue;
    platform::DeviceInterfaceFilter filter;
    filter.class_id = table[i].class_id;
    handles[i] = hub.Register(target, filter);
  }
}

void RegisterDeviceClassNotifications(std::vector<platform::DeviceNotificationHandle>& handles,
                                      platform::DeviceNotificationTarget* target,
                                      platform::DeviceNotificationHub& hub) {
  RegisterDeviceClassNotifications(handles, target, hub, platform::AudioSystemAvailable());
}

DeviceChangeWindow::DeviceChangeWindow(platform::DeviceNotificationHub& hub, ChangeHandler handler)
    : DeviceChangeWindow(hub, std::move(handler), platform::AudioSystemAvailable()) {}

DeviceChangeWindow::DeviceChangeWindow(platform::DeviceNotificationHub& hub, ChangeHandler handler,
                                       bool audio_system_available)
    : hub_(hub), handler_(std::move(handler)), target_(std::make_unique<platform::DeviceNotificationTarget>()) {
  // The observer captures `this`, so the object must stay at its address. It is set before
  // registration, so a notice that comes during registration already finds it.
  target_->SetObserver([this](uint32_t message, uint32_t event, const platform::DeviceInterfaceNotice& notice) {
    Procedure(message, event, notice);
  });
  std::vector<platform::DeviceNotificationHandle> handles(DeviceClassTable().size(), 0);
  RegisterDeviceClassNotifications(handles, target_.get(), hub_, audio_system_available);
  handles_ = std::move(handles);
}

DeviceChangeWindow::~DeviceChangeWindow() {
  // Slots holding 0 were never registered. The target is a member and outlives this loop, so it
  // still exists while its handles are withdrawn.
  for (platform::DeviceNotificationHandle handle : handles_)
    if (handle) hub_.Unregister(handle);
  handles_.clear();
}

intptr_t DeviceChangeWindow::Procedure(uint32_t message, uint32_t event,
                                       const platform::DeviceInterfaceNotice& notice) {
  // With an empty handler, change messages get 0 like the others.
  if (message == platform::kDeviceChangeMessage && handler_) return handler_(event, notice);
  return 0;
}

}  // namespace media
