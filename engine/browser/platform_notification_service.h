// The embedder's service behind a page's notifications, and the engine's dispatcher that takes
// their events back to the frame that showed them. A page's frame binds
// kNotificationServiceInterface (engine/common/notification_messages.h); its receiver
// (CreateNotificationServiceReceiver) hands Show and Close to the service of the frame's browser
// context under the notification's id, "<renderer process id>:<routing id>:<token>", so a frame
// reaches only its own notifications. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_PLATFORM_NOTIFICATION_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_PLATFORM_NOTIFICATION_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "graphics/core/bitmap.h"

namespace engine {

class ChannelReceiver;
class FrameHost;

// What a page's notification asks to show.
struct PlatformNotificationData {
  std::u16string title;
  std::u16string body;
  std::string tag;
  std::string icon_url;
  bool silent = false;
  bool require_interaction = false;
};

// What the engine loaded for it (no icon is fetched here: the icon stays empty).
struct NotificationResources {
  graphics::Bitmap icon;
};

struct NotificationScheduleRecord {
  int64_t latest_time = 0;
};

class PlatformNotificationService {
 public:
  virtual ~PlatformNotificationService() = default;
  // Shows a notification of `frame` that lives as long as its page does.
  virtual void DisplayWebNotification(FrameHost* frame, const std::string& id, const std::string& origin,
                                      const std::string& scope, const PlatformNotificationData& data,
                                      const NotificationResources& resources) = 0;
  virtual void CloseWebNotification(const std::string& id) = 0;
  // Whether the frame's page may show notifications.
  virtual void RequestWebNotificationPermission(FrameHost* frame, base::BoundCallback<void(bool)> answer) = 0;
  // The latest time a notification may be scheduled for.
  virtual NotificationScheduleRecord ReadScheduleLimit() = 0;
};

class NotificationEventDispatcher {
 public:
  static NotificationEventDispatcher* GetInstance();

  // Events of `id` go to the frame's token from now on.
  void RegisterNonPersistentNotification(const std::string& id, int32_t process_id, uint32_t routing_id,
                                         uint32_t token);
  void DispatchNonPersistentShowEvent(const std::string& id);
  void DispatchNonPersistentClickEvent(const std::string& id, base::OnceClosure done);
  // The last event of the notification (so is the error event).
  void DispatchNonPersistentCloseEvent(const std::string& id, base::OnceClosure done);
  void DispatchNonPersistentErrorEvent(const std::string& id);
  // The notification is gone: nothing more of it reaches the frame.
  void UnregisterNonPersistentNotification(const std::string& id) { targets_.erase(id); }
  size_t registered_count() const { return targets_.size(); }

 private:
  struct Target {
    int32_t process_id = 0;
    uint32_t routing_id = 0;
    uint32_t token = 0;
  };
  void Dispatch(const std::string& id, int32_t kind, bool last);
  std::map<std::string, Target> targets_;
};

// The receiver of a frame's kNotificationServiceInterface.
std::unique_ptr<ChannelReceiver> CreateNotificationServiceReceiver(FrameHost* frame);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PLATFORM_NOTIFICATION_SERVICE_H_
