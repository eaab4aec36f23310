/*
 * Owns notifications as raw pointers in one of two sets, live or dismissed, while creators get
 * only a weak reference. Closing by id moves a notification from the first set to the second.
 * Reports tell the delegate first, then those that end the notification erase it from its set and
 * delete it.
 */
#include "runtime/browser/notifications/notification_presenter.h"

#include <utility>

namespace runtime {

Notification::Notification(NotificationDelegate* delegate, NotificationPresenter* presenter)
    : delegate_(delegate), presenter_(presenter) {}

Notification::~Notification() {
  // The derived part is already destroyed here, so the delegate must not call Show or Dismiss from
  // this report.
  if (delegate_) delegate_->NotificationDestroyed();
  weak_factory_.InvalidateWeakReferences();
  delegate_ = nullptr;
  presenter_ = nullptr;
}

void Notification::Destroy() { RemoveNotification(presenter_, this); }

void Notification::NotificationFailedAndRemove(const std::string& error) {
  if (delegate_) delegate_->NotificationFailed(error);
  RemoveNotification(presenter_, this);
}

void Notification::NotifyDelegateAndRemove() {
  if (delegate_) delegate_->NotificationSettled();
  RemoveNotification(presenter_, this);
}

void Notification::NotifyDelegateClosed(bool remove) {
  if (delegate_) delegate_->NotificationClosed(remove);
  // Matters when `remove` is false: the object stays owned, and a later Dismiss can tell it has
  // already closed.
  isClosed_ = true;
  if (remove) RemoveNotification(presenter_, this);
}

void Notification::DiscardNotification() { RemoveNotification(presenter_, this); }

NotificationPresenter::NotificationPresenter() = default;

NotificationPresenter::~NotificationPresenter() { DeleteAllNotifications(); }

void NotificationPresenter::DeleteAllNotifications() {
  // Each goes out of the sets before it is deleted, so a delegate that looks finds the others only.
  for (std::set<Notification*>* owned : {&notifications_, &dismissed_}) {
    // Starts from begin() each round, because a delegate told of the deletion may change the set.
    while (!owned->empty()) {
      Notification* notification = *owned->begin();
      owned->erase(owned->begin());
      delete notification;
    }
  }
}

base::WeakReference<Notification> CreatePresenterNotification(NotificationPresenter* presenter,
                                                              NotificationDelegate* delegate, const std::string& id) {
  Notification* notification = presenter->CreateNotificationObject(delegate).release();
  notification->set_notification_id(id);
  presenter->notifications_.insert(notification);
  return notification->GetWeakReference();
}

void CloseNotificationWithId(NotificationPresenter* presenter, const std::string& id) {
  for (Notification* notification : presenter->notifications_) {
    if (notification->notificationId() != id) continue;
    // Out of the set first: Dismiss may report at once.
    presenter->notifications_.erase(notification);
    // Still owned here, so a removal from within Dismiss finds and deletes it.
    presenter->dismissed_.insert(notification);
    notification->Dismiss();
    // The erase invalidated the loop's iterator, so the loop must end here. With two notifications
    // sharing an id, a second call closes the other.
    return;
  }
}

// A pointer in neither set is ignored, so a nested call during deletion cannot delete twice.
void RemoveNotification(NotificationPresenter* presenter, Notification* notification) {
  if (!presenter || !notification) return;
  // Only a notification of this presenter is deleted.
  if (presenter->notifications_.erase(notification) == 0 && presenter->dismissed_.erase(notification) == 0) return;
  delete notification;
}

}  // namespace runtime
