// A page's notification options, and the delegates of displayed notifications, which go with
// their notifications however those end.
#include "runtime/browser/web_notification_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace runtime {
namespace {

// Shows nothing and reports nothing back, so a notification ends only when the test or its
// presenter ends it.
class QuietNotification : public Notification {
 public:
  using Notification::Notification;
  void Show(const NotificationOptions&) override {}
  void Dismiss() override {}
};

class QuietPresenter : public NotificationPresenter {
 public:
  // Clears what is still live while the object is still a QuietPresenter; virtual calls made from
  // a base destructor would no longer reach this class.
  ~QuietPresenter() override { DeleteAllNotifications(); }

 protected:
  std::unique_ptr<Notification> CreateNotificationObject(NotificationDelegate* delegate) override {
    return std::make_unique<QuietNotification>(delegate, this);
  }
};

TEST(WebNotificationServiceTest, OptionsOfAPagesNotification) {
  engine::PlatformNotificationData data;
  data.title = u"T";
  data.body = u"B";
  data.tag = "tag";
  data.icon_url = "https://example.test/i.png";
  // Silence is the OR of the page's own flag and force_silent, so either one alone is enough.
  // Requiring interaction leaves silence alone and turns the timeout to "never".
  const struct {
    bool silent, require_interaction, force_silent;
    bool want_silent;
    std::u16string want_timeout;
  } cases[] = {
      {false, false, false, false, u""},
      {true, false, false, true, u""},
      {false, false, true, true, u""},  // the page's contents force silence
      {false, true, false, false, u"never"},
  };
  for (const auto& c : cases) {
    // data is shared by all rows, so both flags are written each time and nothing carries over
    // from the row before.
    data.silent = c.silent;
    data.require_interaction = c.require_interaction;
    const NotificationOptions options = WebNotificationOptions(data, engine::NotificationResources(), c.force_silent);
    EXPECT_EQ(options.title, u"T");
    EXPECT_EQ(options.body, u"B");
    EXPECT_EQ(options.tag, "tag");
    EXPECT_EQ(options.iconUrl, "https://example.test/i.png");
    EXPECT_EQ(options.silent, c.want_silent);
    EXPECT_FALSE(options.hasReply);
    EXPECT_EQ(options.timeoutType, c.want_timeout);
  }
}

TEST(WebNotificationServiceTest, EachDelegateGoesWithItsNotification) {
  // The count is shared by the whole process, so the checks compare with its starting value rather
  // than with zero.
  const int32_t before = WebNotificationDelegate::live_count();
  {
    QuietPresenter presenter;
    // The test never deletes the delegate it allocates here; the counts below show that it is
    // freed along with its notification.
    auto make = [&](const std::string& id) {
      return CreatePresenterNotification(&presenter, new WebNotificationDelegate(id), id);
    };
    base::WeakReference<Notification> failed = make("1:1:1");
    base::WeakReference<Notification> closed = make("1:1:2");
    base::WeakReference<Notification> discarded = make("1:1:3");
    make("1:1:4");  // still live when the presenter goes
    failed->NotificationFailedAndRemove("no service");
    closed->NotifyDelegateClosed(true);
    discarded->DiscardNotification();
    // The weak references turn null once their notifications are destroyed, whether by failure,
    // closing or discarding.
    EXPECT_FALSE(failed || closed || discarded);
    // Four were made and three have ended, which leaves one.
    EXPECT_EQ(WebNotificationDelegate::live_count(), before + 1);
  }
  EXPECT_EQ(WebNotificationDelegate::live_count(), before);
}

}  // namespace
}  // namespace runtime
