// A client of the desktop's notification service on the session bus (org.freedesktop.Notifications
// at /org/freedesktop/Notifications, through sd-bus). The bus is served on a thread of the client;
// answers and the service's signals are posted to the thread that connected. Main thread only.
#ifndef BRONTILE_PLATFORM_NOTIFICATIONS_NOTIFICATION_SERVICE_H_
#define BRONTILE_PLATFORM_NOTIFICATIONS_NOTIFICATION_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"

namespace platform {

inline constexpr char kNotificationServiceName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationDefaultAction[] = "default";
inline constexpr char kNotificationReplyAction[] = "inline-reply";

// Pixels for the "image-data" hint: 8-bit RGBA rows, not premultiplied.
struct NotificationImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The arguments of one Notify call.
struct NotificationRequest {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  // Key and label pairs.
  std::vector<std::pair<std::string, std::string>> actions;
  std::optional<uint8_t> urgency;  // 0 low, 1 normal, 2 critical
  bool suppress_sound = false;
  std::string sound_name;
  std::optional<NotificationImage> image;
  // An image file, for the "image-path" hint.
  std::string image_path;
  int32_t expire_timeout = -1;  // -1: the service decides; 0: never
};

class NotificationServiceObserver {
 public:
  virtual void OnActionInvoked(uint32_t id, const std::string& key) = 0;
  virtual void OnNotificationClosed(uint32_t id, uint32_t reason) = 0;
  virtual void OnNotificationReplied(uint32_t id, const std::string& text) = 0;

 protected:
  virtual ~NotificationServiceObserver() = default;
};

class NotificationService {
 public:
  // Null when no session bus can be reached (DBUS_SESSION_BUS_ADDRESS, else the user's bus).
  static std::unique_ptr<NotificationService> Connect(NotificationServiceObserver* observer);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Sends Notify; `answer` gets the service's id, or 0 and the error answer's text.
  using NotifyAnswer = base::BoundCallback<void(uint32_t id, const std::string& error)>;
  void Notify(const NotificationRequest& request, NotifyAnswer answer);
  // Sends CloseNotification (errors are ignored).
  void CloseNotification(uint32_t id);

 private:
  struct Bus;
  NotificationService(std::shared_ptr<Bus> bus);

  std::shared_ptr<Bus> bus_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_NOTIFICATIONS_NOTIFICATION_SERVICE_H_
