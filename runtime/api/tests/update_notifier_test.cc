// The update notifier over windows of the test's own: quitting to install closes the windows first,
// and the back end installs once they are gone, however often it was asked.
#include "runtime/api/update_notifier_module.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logging.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

class CountingBackEnd : public UpdateBackEnd {
 public:
  void QuitAndInstall() override { ++installs; }
  int installs = 0;
};

// A window that leaves the list when asked to close, unless it holds on.
class TestWindow : public ListedWindow {
 public:
  explicit TestWindow(bool holds_on) : holds_on_(holds_on) { AddWindowToList(this); }
  ~TestWindow() override {
    if (!closed_) RemoveWindowFromList(this);
  }
  void Close() override {
    ++close_requests;
    if (holds_on_) return NotifyWindowCloseCancelled(this);
    CloseImmediately();
  }
  void CloseImmediately() override {
    if (closed_) return;
    closed_ = true;
    RemoveWindowFromList(this);
  }
  bool IsClosed() const override { return closed_; }
  bool IsVisible() const override { return true; }
  void Focus(bool) override {}
  base::WeakReference<ListedWindow> GetWeakReference() override { return weak_factory_.GetWeakReference(); }
  void set_holds_on(bool holds_on) { holds_on_ = holds_on; }

  int close_requests = 0;

 private:
  bool holds_on_;
  bool closed_ = false;
  base::WeakReferenceFactory<ListedWindow> weak_factory_{this};
};

class UpdateNotifierTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    SetEventEmitterPrototype(isolate(), Run("require('events').prototype").As<v8::Object>());
    SetUpdateBackEndForTesting(&back_end_);
    SetGlobal("notifier", UpdateNotifierObject::Create(isolate(), &notifier_));
    Run("globalThis.heard = []; for (const name of ['before-install-quit', 'checking', 'update-ready'])"
        "  notifier.on(name, (event, ...rest) => heard.push([name, ...rest.map((v) => typeof v === 'function' ? 'fn' : v instanceof Date ? v.toISOString() : v)]));");
  }
  void TearDown() override {
    SetUpdateBackEndForTesting(nullptr);
    ScriptTest::TearDown();
  }
  std::string Heard() { return RunAs<std::string>("JSON.stringify(heard.splice(0))"); }

  CountingBackEnd back_end_;
  UpdateNotifierObject* notifier_ = nullptr;
};

TEST_F(UpdateNotifierTest, WithoutWindowsInstallsAtOnce) {
  ASSERT_NE(notifier_, nullptr);
  EXPECT_EQ(GetAutoUpdaterDelegate(), notifier_);
  EXPECT_EQ(RunAs<std::string>("notifier.getSourceURL()"), "");
  Run("notifier.checkNow(); notifier.setSource({ url: 'https://updates.test/' }); notifier.quitAndInstall()");
  EXPECT_EQ(Heard(), R"([["before-install-quit"]])");
  EXPECT_EQ(back_end_.installs, 1);
  EXPECT_FALSE(notifier_->waiting_for_windows());
}

TEST_F(UpdateNotifierTest, OpenWindowsCloseFirstAndTheObserverIsAddedOnce) {
  TestWindow keeps(/*holds_on=*/true);
  {
    TestWindow closes(/*holds_on=*/false);
    Run("notifier.quitAndInstall()");
    EXPECT_EQ(closes.close_requests, 1);
    EXPECT_TRUE(closes.IsClosed());
  }
  EXPECT_EQ(keeps.close_requests, 1);
  EXPECT_EQ(back_end_.installs, 0);
  EXPECT_TRUE(notifier_->waiting_for_windows());
  // Asked again while the window holds on: asked to close again, still one observer (the window
  // list reports a second registration of one observer as a programming error).
  int double_registrations = 0;
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    if (message.find("NOTREACHED") != std::string_view::npos) ++double_registrations;
    return false;
  });
  Run("notifier.quitAndInstall()");
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(double_registrations, 0);
  EXPECT_EQ(keeps.close_requests, 2);
  EXPECT_EQ(Heard(), R"([["before-install-quit"],["before-install-quit"]])");
  keeps.set_holds_on(false);
  keeps.Close();
  EXPECT_EQ(back_end_.installs, 1);
  EXPECT_FALSE(notifier_->waiting_for_windows());
}

TEST_F(UpdateNotifierTest, DelegateNotificationsBecomeEvents) {
  notifier_->OnCheckingForUpdate();
  // 2026-01-01T00:00:00Z in microseconds since 1601.
  const int64_t release = (int64_t{1767225600} + int64_t{11644473600}) * 1000000;
  notifier_->OnUpdateDownloaded("notes", "2.0", release, "https://updates.test/2.0");
  EXPECT_EQ(Heard(), R"([["checking"],["update-ready","notes","2.0","2026-01-01T00:00:00.000Z","https://updates.test/2.0","fn"]])");
  // The function given with "update-ready" quits and installs, once.
  notifier_->OnUpdateDownloaded("", "", release, "");
  Run("heard.length = 0; notifier.once('update-ready', (e, a, b, c, d, fn) => { fn(); fn(); })");
  notifier_->OnUpdateDownloaded("", "", release, "");
  EXPECT_EQ(back_end_.installs, 1);
}

}  // namespace
}  // namespace runtime
