#include "runtime/browser/web_notification_service.h"

#include <utility>

#include "runtime/browser/browser_hooks.h"

namespace runtime {
namespace {

int32_t g_live_delegates = 0;

}  // namespace

int32_t WebNotificationDelegate::live_count() { return g_live_delegates; }

WebNotificationDelegate::WebNotificationDelegate(std::string id) : id_(std::move(id)) { ++g_live_delegates; }

WebNotificationDelegate::~WebNotificationDelegate() { --g_live_delegates; }

// The notification's last call: the delegate goes with it, and the page hears nothing more of it.
void WebNotificationDelegate::NotificationDestroyed() {
  // A clicked notification goes from the screen with its object: that is its close.
  if (clicked_ && !closed_)
    engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentCloseEvent(id_, base::BindOnce([] {}));
  else
    engine::NotificationEventDispatcher::GetInstance()->UnregisterNonPersistentNotification(id_);
  delete this;
}

void WebNotificationDelegate::NotificationFailed(const std::string&) {
  closed_ = true;
  engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentErrorEvent(id_);
}

void WebNotificationDelegate::NotificationClick() {
  clicked_ = true;
  engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentClickEvent(id_, base::BindOnce([] {}));
}

void WebNotificationDelegate::NotificationDisplayed() {
  engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentShowEvent(id_);
}

void WebNotificationDelegate::NotificationClosed(bool) {
  if (closed_) return;
  closed_ = true;
  engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentCloseEvent(id_, base::BindOnce([] {}));
}

NotificationOptions WebNotificationOptions(const engine::PlatformNotificationData& data,
                                           const engine::NotificationResources& resources, bool force_silent) {
  NotificationOptions options;
  options.title = data.title;
  options.body = data.body;
  options.tag = data.tag;
  options.iconUrl = data.icon_url;
  options.icon = resources.icon;
  options.silent = force_silent || data.silent;
  options.hasReply = false;
  if (data.require_interaction) options.timeoutType = u"never";
  return options;
}

void WebNotificationService::DisplayWebNotification(engine::FrameHost* frame, const std::string& id,
                                                    const std::string&, const std::string&,
                                                    const engine::PlatformNotificationData& data,
                                                    const engine::NotificationResources& resources) {
  NotificationPresenter* presenter = hooks_->GetOrCreateNotificationPresenter();
  // Nothing can show it (no notification service runs): the page's notification reports an error.
  if (!presenter) return engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentErrorEvent(id);
  // A live notification of the same id gives way to the new one.
  CloseNotificationWithId(presenter, id);
  base::WeakReference<Notification> notification =
      CreatePresenterNotification(presenter, new WebNotificationDelegate(id), id);
  if (!notification) return engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentErrorEvent(id);
  hooks_->RequestNotificationPermission(
      frame, base::BindOnce(
                 [](base::WeakReference<Notification> notification, graphics::Bitmap icon,
                    engine::PlatformNotificationData data, bool allowed, bool force_silent) {
                   Notification* alive = notification.get();
                   if (!alive) return;
                   if (!allowed) {
                     // Refused: nothing is shown, and the page's notification reports an error.
                     engine::NotificationEventDispatcher::GetInstance()->DispatchNonPersistentErrorEvent(
                         alive->notificationId());
                     return alive->DiscardNotification();
                   }
                   alive->Show(WebNotificationOptions(data, engine::NotificationResources{icon}, force_silent));
                 },
                 notification, resources.icon, data));
}

void WebNotificationService::CloseWebNotification(const std::string& id) {
  if (NotificationPresenter* presenter = hooks_->GetOrCreateNotificationPresenter())
    CloseNotificationWithId(presenter, id);
}

void WebNotificationService::RequestWebNotificationPermission(engine::FrameHost* frame,
                                                              base::BoundCallback<void(bool)> answer) {
  hooks_->RequestNotificationPermission(
      frame, base::BindOnce([](base::BoundCallback<void(bool)> answer, bool allowed, bool) { std::move(answer).Run(allowed); },
                            std::move(answer)));
}

}  // namespace runtime
