// The window list with real platform windows (each test has a window model of its own).
#include "runtime/browser/window_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/common/tests/script_test.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Records what the list tells it; `on_all_closed` runs inside that notification.
class RecordingObserver : public WindowListObserver {
 public:
  // Registers itself for its whole lifetime, so a test only has to declare it; observers hear each
  // notification in the order they were made.
  RecordingObserver(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {
    AddWindowListObserver(this);
  }
  ~RecordingObserver() override { RemoveWindowListObserver(this); }
  void WindowRemoved(ListedWindow*) override { log_->push_back(name_ + ":removed"); }
  void WindowCloseCancelled(ListedWindow*) override { log_->push_back(name_ + ":cancelled"); }
  void AllWindowsClosed() override {
    // The entry is logged before the callback runs, because the callback may delete this observer;
    // no member is touched after it.
    log_->push_back(name_ + ":all-closed");
    if (on_all_closed) on_all_closed();
  }
  std::function<void()> on_all_closed;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Runs `on_close_request` when its window is asked to close.
class CloseRequestObserver : public NativeWindowObserver {
 public:
  // Leaves `*prevent` as it came, so watching a window does not stop its close.
  void OnCloseRequested(bool* prevent) override {
    ++requests;
    if (on_close_request) on_close_request();
  }
  int requests = 0;
  std::function<void()> on_close_request;
};

class WindowListTest : public test::ScriptTest {
 protected:
  // Making a window already puts it in the list; tests need no call of their own for that.
  std::unique_ptr<WidgetWindow> Make() {
    return std::make_unique<WidgetWindow>(ScriptDictionary::CreateEmpty(isolate()), nullptr, &model_);
  }
  // Windows hold a pointer to the model and observers one to the log. Both are fixture members, so
  // they outlive the locals of a test body.
  platform::WindowModel model_;
  std::vector<std::string> log_;
};

TEST_F(WindowListTest, RemovalNotifiesEvenForAWindowThatIsNotThere) {
  EXPECT_TRUE(IsWindowListEmpty());
  CloseAllWindows();
  RecordingObserver observer("o", &log_);
  auto window = Make();
  // Listed twice, gone after one removal.
  AddWindowToList(window.get());
  // One entry from Make() and one from the explicit add: duplicates are kept.
  EXPECT_EQ(GetWindows().size(), 2u);
  window->CloseImmediately();
  EXPECT_TRUE(IsWindowListEmpty());
  // Nothing is left to remove, yet the second removed and all-closed pair in the log comes from
  // this call.
  RemoveWindowFromList(window.get());
  EXPECT_THAT(log_, ElementsAre("o:removed", "o:all-closed", "o:removed", "o:all-closed"));
}

TEST_F(WindowListTest, AWindowClosedOrDestroyedByAnotherIsNotAskedAgain) {
  auto first = Make();
  auto destroyed = Make();
  auto closed = Make();
  CloseRequestObserver first_requests, destroyed_requests, closed_requests;
  first->AddObserver(&first_requests);
  destroyed->AddObserver(&destroyed_requests);
  closed->AddObserver(&closed_requests);
  // Changes the list while CloseAllWindows() is still working through it. The zero counts below
  // depend on `first` being asked before the other two.
  first_requests.on_close_request = [&] {
    // Must come before the reset, after which there is no window to unregister from.
    destroyed->RemoveObserver(&destroyed_requests);
    destroyed.reset();
    closed->CloseImmediately();
  };
  CloseAllWindows();
  EXPECT_EQ(first_requests.requests, 1);
  EXPECT_EQ(destroyed_requests.requests, 0);
  EXPECT_EQ(closed_requests.requests, 0);
  EXPECT_TRUE(first->IsClosed());
  EXPECT_TRUE(IsWindowListEmpty());
  // The request observers were declared after the windows and die before them, so they are taken
  // off here.
  first->RemoveObserver(&first_requests);
  closed->RemoveObserver(&closed_requests);
}

TEST_F(WindowListTest, AnObserverRemovingItselfDoesNotDisturbTheOthers) {
  auto a = std::make_unique<RecordingObserver>("a", &log_);
  RecordingObserver b("b", &log_);
  // `a` deletes itself in the middle of the all-closed round; `b`, registered after it, must still
  // get its turn.
  a->on_all_closed = [&] { a.reset(); };
  auto window = Make();
  window->CloseImmediately();
  EXPECT_THAT(log_, ElementsAre("a:removed", "b:removed", "a:all-closed", "b:all-closed"));
  EXPECT_EQ(a, nullptr);
}

TEST_F(WindowListTest, APreventedCloseIsReportedAsCancelled) {
  RecordingObserver observer("o", &log_);
  auto window = Make();
  struct Refuse : NativeWindowObserver {
    void OnCloseRequested(bool* prevent) override { *prevent = true; }
  } refuse;
  window->AddObserver(&refuse);
  CloseAllWindows();
  EXPECT_FALSE(window->IsClosed());
  // A refused close leaves the window listed, so neither a removal nor all-closed is logged.
  EXPECT_THAT(log_, ElementsAre("o:cancelled"));
  window->RemoveObserver(&refuse);
}

}  // namespace
}  // namespace runtime
