// The presenter's ownership of its notifications, over a presenter whose notifications record
// what they are told.
#include "runtime/browser/notifications/notification_presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Notifications and delegates write to this one log, so a test can check the order of calls across
// both. It is global, so a test has to start from a cleared log.
std::vector<std::string> g_log;

class RecordingNotification : public Notification {
 public:
  using Notification::Notification;
  void Show(const NotificationOptions& options) override { g_log.push_back("show " + notificationId()); }
  void Dismiss() override { g_log.push_back("dismiss " + notificationId()); }
};

// Only the factory is replaced, so the ownership under test is the base presenter's own.
class RecordingPresenter : public NotificationPresenter {
 protected:
  std::unique_ptr<Notification> CreateNotificationObject(NotificationDelegate* delegate) override {
    return std::make_unique<RecordingNotification>(delegate, this);
  }
};

class RecordingDelegate : public NotificationDelegate {
 public:
  explicit RecordingDelegate(std::string name) : name_(std::move(name)) {}
  void NotificationDestroyed() override { g_log.push_back(name_ + " destroyed"); }
  void NotificationFailed(const std::string& error) override { g_log.push_back(name_ + " failed " + error); }
  void NotificationSettled() override { g_log.push_back(name_ + " settled"); }
  // std::to_string turns the bool into a number, so false is logged as "closed 0".
  void NotificationClosed(bool removed) override { g_log.push_back(name_ + " closed " + std::to_string(removed)); }

 private:
  std::string name_;
};

class NotificationPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  // The delegates outlive the presenter and what it still holds.
  RecordingDelegate first_delegate{"first"}, second_delegate{"second"}, delegate{"d"};
  // Members are destroyed in reverse order, so the presenter has to stay below the delegates: the
  // notifications it deletes on its way out still call NotificationDestroyed on them.
  RecordingPresenter presenter_;
};

TEST_F(NotificationPresenterTest, ACloseByIdDismissesTheFirstMatchOnlyAndKeepsItUntilItReportsClosed) {
  auto first = CreatePresenterNotification(&presenter_, &first_delegate, "same");
  auto second = CreatePresenterNotification(&presenter_, &second_delegate, "same");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->notificationId(), "same");
  // Pointer order decides which one is first.
  auto [earlier, later] = first.get() < second.get() ? std::pair(first, second) : std::pair(second, first);

  CloseNotificationWithId(&presenter_, "nobody");
  EXPECT_THAT(g_log, IsEmpty());
  CloseNotificationWithId(&presenter_, "same");
  EXPECT_THAT(g_log, ElementsAre("dismiss same"));
  // The set shrinks at the close request, before any report from the notification.
  EXPECT_THAT(presenter_.notifications(), ElementsAre(later.get()));
  // Out of the set, still owned and alive until the platform reports the close.
  ASSERT_TRUE(earlier);
  // The report deletes the dismissed notification, so its weak reference turns false while its
  // namesake stays in place.
  earlier->NotifyDelegateClosed(true);
  EXPECT_FALSE(earlier);
  EXPECT_TRUE(later);
}

TEST_F(NotificationPresenterTest, ReportsReachTheDelegateAndTheRemovingOnesDelete) {
  auto failing = CreatePresenterNotification(&presenter_, &delegate, "a");
  // The failure is reported first and the deletion follows within the same call, which is why "d
  // destroyed" comes second in the log.
  failing->NotificationFailedAndRemove("no service");
  EXPECT_FALSE(failing);
  auto settled = CreatePresenterNotification(&presenter_, &delegate, "b");
  settled->NotifyDelegateAndRemove();
  EXPECT_FALSE(settled);
  auto closed = CreatePresenterNotification(&presenter_, &delegate, "c");
  // Here the report marks the notification closed and leaves it alive; Destroy then deletes it and
  // logs the last "d destroyed".
  closed->NotifyDelegateClosed(false);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->isClosed());
  closed->Destroy();
  EXPECT_FALSE(closed);
  EXPECT_THAT(g_log, ElementsAre("d failed no service", "d destroyed", "d settled", "d destroyed", "d closed 0",
                                 "d destroyed"));
  EXPECT_THAT(presenter_.notifications(), IsEmpty());
}

TEST_F(NotificationPresenterTest, ANotificationWithoutADelegateFailsClosesAndGoesQuietly) {
  auto failing = CreatePresenterNotification(&presenter_, nullptr, "a");
  failing->NotificationFailedAndRemove("error");
  auto closed = CreatePresenterNotification(&presenter_, nullptr, "b");
  // No Destroy call follows this report, yet the notification has to be gone by the end of the
  // test.
  closed->NotifyDelegateClosed(true);
  auto discarded = CreatePresenterNotification(&presenter_, nullptr, "c");
  discarded->DiscardNotification();
  EXPECT_FALSE(failing || closed || discarded);
  // The empty log also shows that DiscardNotification deletes without calling Dismiss.
  EXPECT_THAT(g_log, IsEmpty());
}

// This test does without the fixture because the presenter has to die halfway through it, so it
// also clears the log itself.
TEST(NotificationPresenterLifetimeTest, DeletingThePresenterDeletesLiveAndDismissedNotifications) {
  g_log.clear();
  RecordingDelegate live_delegate("live"), dismissed_delegate("dismissed");
  // The weak references sit outside the block so that they can still be asked once the presenter
  // is gone.
  base::WeakReference<Notification> live, dismissed;
  {
    RecordingPresenter presenter;
    live = CreatePresenterNotification(&presenter, &live_delegate, "live");
    dismissed = CreatePresenterNotification(&presenter, &dismissed_delegate, "gone");
    CloseNotificationWithId(&presenter, "gone");
    // This drops "dismiss gone", so that whatever the log holds afterwards comes from the
    // presenter's destruction.
    g_log.clear();
  }
  EXPECT_FALSE(live || dismissed);
  // The order in which the two are deleted is left open.
  EXPECT_THAT(g_log, ::testing::UnorderedElementsAre("live destroyed", "dismissed destroyed"));
}

}  // namespace
}  // namespace runtime
