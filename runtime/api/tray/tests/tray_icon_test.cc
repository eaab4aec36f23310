// Notification-area icons and their host without a desktop: ids, the observer walk, events posted
// for an icon that goes, and the host's own hover tracking.
#include "runtime/api/tray/tray_icon.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"

namespace runtime {
namespace {

// Exercises tray icons by raising host events, running the message loop and comparing what the
// observers heard. Recorder turns each callback into a line of text in a log shared through a
// pointer, and its hooks let a test act from inside a callback. The fixture makes its own loop the
// browser thread's runner, which the host posts its events to. The host is one object for the
// whole process, so its id counter and hover state carry over from test to test.
class Recorder : public NativeTrayIconObserver {
 public:
  explicit Recorder(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  std::function<void()> on_click;
  std::function<void()> on_left;

  void OnClick(int32_t, const Rect&, const Point& cursor) override {
    Add("click " + std::to_string(cursor.x) + "," + std::to_string(cursor.y));
    if (on_click) on_click();
  }
  void OnClickTwice(int32_t, const Rect&) override { Add("click-twice"); }
  void OnAlternateClick(int32_t, const Rect&) override { Add("alternate-click"); }
  void OnWheelClick(int32_t, const Rect&) override { Add("wheel-click"); }
  void OnNoticeShown() override { Add("notice-shown"); }
  void OnNoticeClicked() override { Add("notice-clicked"); }
  void OnNoticeClosed() override { Add("notice-closed"); }
  void OnPointerEntered(int32_t, const Point&) override { Add("pointer-entered"); }
  void OnPointerLeft(int32_t, const Point&) override {
    Add("pointer-left");
    if (on_left) on_left();
  }
  void OnPointerMoved(int32_t, const Point&) override { Add("pointer-moved"); }

 private:
  // The name prefix lets several recorders share one log, so a comparison also checks the order in
  // which they were called.
  void Add(const std::string& what) { log_->push_back(name_ + " " + what); }
  std::vector<std::string>* log_;
  std::string name_;
};

class TrayIconTest : public ::testing::Test {
 protected:
  // Runs before any icon exists: the host connects to the bus once, in its constructor, so a later
  // change of the variable would have no effect on it.
  static void SetUpTestSuite() {
    // No desktop: the host has no bus, and icons still work.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  void SetUp() override { base::SetBrowserThreadTaskRunner(loop_.task_runner()); }
  // Cleared while loop_ still exists, so the global runner never outlives the loop behind it.
  void TearDown() override { base::SetBrowserThreadTaskRunner(nullptr); }

  base::MessageLoop loop_;
  std::vector<std::string> log_;
};

TEST_F(TrayIconTest, IdsStartAtThreeAndTheHostOnlyForgetsIcons) {
  auto first = std::make_unique<NativeTrayIcon>(std::nullopt);
  auto second = std::make_unique<NativeTrayIcon>(std::nullopt);
  // The counter never goes back, so these exact ids hold only while no earlier test in the process
  // has made an icon.
  EXPECT_EQ(first->id(), 3);
  EXPECT_EQ(second->id(), 4);
  EXPECT_EQ(TrayIconHost::Get()->bus(), nullptr);
  // Deleted by their owner, once each; the host raises nothing for a forgotten id.
  const int32_t id = first->id();
  first.reset();
  // The id is looked up before anything is posted, so for a forgotten icon no task is even queued.
  TrayIconHost::Get()->RaiseForTest(id, TrayHostEvent::kLeftPress);
  base::RunLoop().RunUntilIdle();
  second->SetHoverText(std::string(200, 'x'));
  EXPECT_EQ(second->hover_text(), std::u16string(127, u'x'));
  // A surrogate pair at the cut is not split.
  second->SetHoverText(std::string(126, 'x') + "\xF0\x9F\x98\x80");
  // The emoji takes two UTF-16 units, making 128 in all; a cut at 127 would end on its first half,
  // so the cut moves back to 126.
  EXPECT_EQ(second->hover_text(), std::u16string(126, u'x'));
  // Only an icon docked in an X system tray has bounds.
  EXPECT_EQ(second->GetBounds(), Rect());
}

TEST_F(TrayIconTest, HostEventsBecomeTheIconsNotifications) {
  NativeTrayIcon icon(std::nullopt);
  Recorder recorder(&log_, "r");
  icon.AddObserver(&recorder);
  struct Case {
    TrayHostEvent event;
    const char* reported;  // null: nothing
  };
  // The icon has no menu here; with one set, a right press or context menu event would open it
  // instead of reaching the observers.
  const Case cases[] = {
      {TrayHostEvent::kLeftPress, "r click 5,6"},
      {TrayHostEvent::kLeftDoubleClick, "r click-twice"},
      {TrayHostEvent::kMiddlePress, "r wheel-click"},
      {TrayHostEvent::kMiddleDoubleClick, "r wheel-click"},
      {TrayHostEvent::kRightPress, "r alternate-click"},
      {TrayHostEvent::kContextMenu, "r alternate-click"},
      {TrayHostEvent::kRightDoubleClick, nullptr},
      {TrayHostEvent::kNoticeShown, "r notice-shown"},
      {TrayHostEvent::kNoticeClicked, "r notice-clicked"},
      {TrayHostEvent::kNoticeTimedOut, "r notice-closed"},
      {TrayHostEvent::kNoticeHidden, nullptr},
  };
  for (const Case& c : cases) {
    log_.clear();
    TrayIconHost::Get()->RaiseForTest(icon.id(), c.event, Point{5, 6});
    EXPECT_TRUE(log_.empty()) << "delivered from a posted task, not in the raise";
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(log_, c.reported ? std::vector<std::string>{c.reported} : std::vector<std::string>{})
        << static_cast<int>(c.event);
  }
}

TEST_F(TrayIconTest, ObserversRemovedDuringAWalkAreNotCalledAndAQueuedClickOfAGoneIconIsDropped) {
  auto icon = std::make_unique<NativeTrayIcon>(std::nullopt);
  Recorder first(&log_, "first"), second(&log_, "second"), third(&log_, "third");
  icon->AddObserver(&first);
  icon->AddObserver(&second);
  icon->AddObserver(&third);
  // Removal during a walk only empties the slots, so the indexes stay valid; the list is compacted
  // once the outermost walk ends.
  first.on_click = [&] {
    icon->RemoveObserver(&first);
    icon->RemoveObserver(&second);
  };
  TrayIconHost::Get()->RaiseForTest(icon->id(), TrayHostEvent::kLeftPress);
  // Queued before the first click is delivered, yet it reaches only the third recorder, because
  // observers are read when the task runs.
  TrayIconHost::Get()->RaiseForTest(icon->id(), TrayHostEvent::kLeftPress);
  base::RunLoop().RunUntilIdle();
  // The observer that stays is still reached in the walk that removed the others.
  EXPECT_EQ(log_, (std::vector<std::string>{"first click 0,0", "third click 0,0", "third click 0,0"}));

  log_.clear();
  icon->AddObserver(&second);
  TrayIconHost::Get()->RaiseForTest(icon->id(), TrayHostEvent::kLeftPress);
  // The queued task holds a weak reference, which is null by the time it runs; two observers were
  // still registered to log the click otherwise.
  icon.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log_.empty());
}

TEST_F(TrayIconTest, APointerMoveEntersAndTheHoverCheckReportsTheLeave) {
  NativeTrayIcon icon(std::nullopt);
  NativeTrayIcon other(std::nullopt);
  Recorder on_icon(&log_, "icon"), on_other(&log_, "other");
  icon.AddObserver(&on_icon);
  other.AddObserver(&on_other);
  // The hover check is a delayed task, so the loop runs until the last expected event quits it
  // rather than until idle.
  base::RunLoop run;
  on_other.on_left = [&] { run.Quit(); };
  TrayIconHost::Get()->RaiseForTest(icon.id(), TrayHostEvent::kPointerMove, Point{1, 1});
  // Moving straight to the other icon posts a leave for the first, but no enter for the second: an
  // enter is posted only when no hover check is running, and the first move started one.
  TrayIconHost::Get()->RaiseForTest(other.id(), TrayHostEvent::kPointerMove, Point{1, 1});
  run.Run();
  // Bounds are empty here, so the cursor is never within an icon: no moves, and the check's
  // first run reports the leave of the hovered icon.
  EXPECT_EQ(log_, (std::vector<std::string>{"icon pointer-entered", "icon pointer-left", "other pointer-left"}));
}

}  // namespace
}  // namespace runtime
