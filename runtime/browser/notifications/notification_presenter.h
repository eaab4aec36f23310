// The browser process's desktop notifications: the presenter that owns every live notification,
// the platform-neutral notification base that each platform notification derives from, the
// delegate through which a notification reports to whoever asked for it, and the options a
// notification is shown with. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_NOTIFICATION_PRESENTER_H_
#define BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_NOTIFICATION_PRESENTER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "graphics/core/bitmap.h"

namespace runtime {

class NotificationPresenter;

struct NotificationAction {
  std::u16string type;
  std::u16string text;
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

struct NotificationOptions {
  std::u16string title;
  std::u16string subtitle;
  std::u16string body;
  std::string tag;
  bool silent = false;
  std::string iconUrl;
  graphics::Bitmap icon;
  bool hasReply = false;
  std::u16string timeoutType;  // "never" keeps the notification until the user closes it
  std::u16string extraText;
  std::u16string sound;
  std::u16string urgency;  // "low", "normal", "critical"
  std::vector<NotificationAction> actions;
  std::u16string closeButtonText;
  std::u16string toastXml;
};

// Reports of a notification, each with a default that ignores it.
class NotificationDelegate {
 public:
  // The notification is being deleted.
  virtual void NotificationDestroyed() {}
  // Showing it failed; the notification is removed afterwards.
  virtual void NotificationFailed(const std::string& error) {}
  // The user clicked it.
  virtual void NotificationClick() {}
  // It is on screen.
  virtual void NotificationDisplayed() {}
  // Just before a platform notification removes itself.
  virtual void NotificationSettled() {}
  // It closed (`removed`: the notification removes itself now).
  virtual void NotificationClosed(bool removed) {}
  // The user sent a reply.
  virtual void NotificationReplied(const std::u16string& reply) {}
  // The user chose the action with this index.
  virtual void NotificationActionSelected(int32_t index) {}

 protected:
  virtual ~NotificationDelegate() = default;
};

class Notification {
 public:
  Notification(NotificationDelegate* delegate, NotificationPresenter* presenter);
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  // Tells the delegate, when there is one, that the notification goes.
  virtual ~Notification();

  virtual void Show(const NotificationOptions& options) = 0;
  // Takes the notification off the screen; it removes itself once the platform reports it closed.
  virtual void Dismiss() = 0;
  // Deletes the notification at once (RemoveNotification).
  virtual void Destroy();

  NotificationDelegate* delegate() const { return delegate_; }
  void set_delegate(NotificationDelegate* delegate) { delegate_ = delegate; }
  NotificationPresenter* presenter() const { return presenter_; }
  const std::string& notificationId() const { return notificationId_; }
  void set_notification_id(std::string id) { notificationId_ = std::move(id); }
  bool isClosed() const { return isClosed_; }
  base::WeakReference<Notification> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // What platform notifications call when something happens to them. Each of the removing ones
  // deletes the notification: nothing of it may be touched afterwards.
  void NotificationFailedAndRemove(const std::string& error);
  void NotifyDelegateAndRemove();
  void NotifyDelegateClosed(bool remove);
  void DiscardNotification();

 private:
  NotificationDelegate* delegate_;
  NotificationPresenter* presenter_;
  std::string notificationId_;
  bool isClosed_ = false;
  base::WeakReferenceFactory<Notification> weak_factory_{this};
};

class NotificationPresenter {
 public:
  NotificationPresenter();
  NotificationPresenter(const NotificationPresenter&) = delete;
  NotificationPresenter& operator=(const NotificationPresenter&) = delete;
  // Deletes every notification it still owns, live or dismissed.
  virtual ~NotificationPresenter();

  // The live notifications, by pointer value.
  const std::set<Notification*>& notifications() const { return notifications_; }

 protected:
  // Deletes every notification it owns (a platform presenter's destructor calls it first, while
  // what its notifications refer to still exists).
  void DeleteAllNotifications();
  // The platform's notification.
  virtual std::unique_ptr<Notification> CreateNotificationObject(NotificationDelegate* delegate) = 0;

 private:
  friend base::WeakReference<Notification> CreatePresenterNotification(NotificationPresenter*, NotificationDelegate*,
                                                                        const std::string&);
  friend void CloseNotificationWithId(NotificationPresenter*, const std::string&);
  friend void RemoveNotification(NotificationPresenter*, Notification*);

  std::set<Notification*> notifications_;
  // Taken out of the set by a close by id, still owned until they report their close.
  std::set<Notification*> dismissed_;
};

base::WeakReference<Notification> CreatePresenterNotification(NotificationPresenter* presenter,
                                                              NotificationDelegate* delegate, const std::string& id);
// Dismisses the first live notification, in pointer order, that carries the id; others stay.
void CloseNotificationWithId(NotificationPresenter* presenter, const std::string& id);
// Takes the notification out of the presenter and deletes it (only one the presenter owns).
void RemoveNotification(NotificationPresenter* presenter, Notification* notification);

// The desktop's presenter: notifications of the session bus's notification service. Null when no
// session bus can be reached.
std::unique_ptr<NotificationPresenter> CreatePlatformNotificationPresenter();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_NOTIFICATION_PRESENTER_H_
