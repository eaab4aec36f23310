// The web notification service: a page's notifications shown through the browser hooks'
// notification presenter once the page's session allows them, their clicks and closes sent back
// to the page by the engine's dispatcher. One per browser hooks object. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WEB_NOTIFICATION_SERVICE_H_
#define BRONTILE_RUNTIME_BROWSER_WEB_NOTIFICATION_SERVICE_H_

#include <cstdint>
#include <limits>
#include <string>

#include "engine/browser/platform_notification_service.h"
#include "runtime/browser/notifications/notification_presenter.h"

namespace runtime {

class BrowserHooks;

// What a displayed notification reports, for its id: displayed, clicked, closed and failed go to
// the engine's dispatcher as show, click, close and error. It goes with its notification.
class WebNotificationDelegate : public NotificationDelegate {
 public:
  explicit WebNotificationDelegate(std::string id);
  const std::string& id() const { return id_; }
  // Live delegates, for tests.
  static int32_t live_count();

  // NotificationDelegate:
  void NotificationDestroyed() override;
  void NotificationFailed(const std::string& error) override;
  void NotificationClick() override;
  void NotificationDisplayed() override;
  void NotificationClosed(bool removed) override;

 private:
  ~WebNotificationDelegate() override;
  std::string id_;
  bool closed_ = false;
  bool clicked_ = false;
};

class WebNotificationService : public engine::PlatformNotificationService {
 public:
  explicit WebNotificationService(BrowserHooks* hooks) : hooks_(hooks) {}

  // engine::PlatformNotificationService:
  void DisplayWebNotification(engine::FrameHost* frame, const std::string& id, const std::string& origin,
                              const std::string& scope, const engine::PlatformNotificationData& data,
                              const engine::NotificationResources& resources) override;
  void CloseWebNotification(const std::string& id) override;
  void RequestWebNotificationPermission(engine::FrameHost* frame, base::BoundCallback<void(bool)> answer) override;
  engine::NotificationScheduleRecord ReadScheduleLimit() override {
    return {std::numeric_limits<int64_t>::max()};
  }

 private:
  BrowserHooks* hooks_;
};

// The options a page's notification is shown with: force-silent wins over the page's silent
// flag; require interaction keeps it until the user closes it ("never").
NotificationOptions WebNotificationOptions(const engine::PlatformNotificationData& data,
                                           const engine::NotificationResources& resources, bool force_silent);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WEB_NOTIFICATION_SERVICE_H_
