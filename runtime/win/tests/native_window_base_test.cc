// The window base over a recording platform window: the calls a set of options makes, the
// geometry helpers and the two forms of size constraints, and the observer notifications with
// their prevent flags, hit-test providers and attached pages.
#include "runtime/browser/window/native_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/browser/window_list.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string SizeText(const std::optional<WindowSize>& size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "-";
}

std::string ConstraintsText(const SizeConstraints& c) {
  return "min " + SizeText(c.minimum_size) + " max " + SizeText(c.maximum_size);
}

// A platform window that records the operations the base calls and has a frame of fixed insets.
class RecordingWindow : public NativeWindow {
 public:
  RecordingWindow(const ScriptDictionary& options, NativeWindow* parent) : NativeWindow(options, parent) {}
  ~RecordingWindow() override { NotifyWindowClosed(); }

  void Close() override { NotifyWindowCloseButtonClicked(); }
  void CloseImmediately() override {
    calls.push_back("close");
    NotifyWindowClosed();
  }
  bool IsVisible() const override { return visible_; }
  void Focus(bool focus) override {}
  bool IsFocused() const override { return false; }
  void Show() override {
    visible_ = true;
    calls.push_back("show");
  }
  void Hide() override { visible_ = false; }
  bool IsEnabled() const override { return true; }
  void SetEnabled(bool) override {}
  void Maximize() override {}
  void Unmaximize() override {}
  bool IsMaximized() const override { return false; }
  void Minimize() override {}
  void Restore() override {}
  bool IsMinimized() const override { return false; }
  void SetFullScreen(bool on) override { calls.push_back("fullscreen " + std::to_string(on)); }
  bool IsFullScreen() const override { return false; }
  void SetFullScreenable(bool on) override { calls.push_back("fullscreenable " + std::to_string(on)); }
  void SetBounds(const WindowRect& b, bool) override {
    bounds_ = b;
    calls.push_back("bounds " + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.width) +
                    "," + std::to_string(b.height));
  }
  WindowRect GetBounds() const override { return bounds_; }
  void Center() override { calls.push_back("center"); }
  void SetTitle(const std::string& title) override { calls.push_back("title"); }
  std::string GetTitle() const override { return {}; }
  void SetSizeConstraints(const SizeConstraints& c) override {
    NativeWindow::SetSizeConstraints(c);
    calls.push_back("constraints " + ConstraintsText(c));
  }
  void SetContentSizeConstraints(const SizeConstraints& c) override {
    NativeWindow::SetContentSizeConstraints(c);
    calls.push_back("content-constraints " + ConstraintsText(c));
  }
  void SetAlwaysOnTop(bool on, const std::string& level, int32_t relative) override {
    calls.push_back("top " + std::to_string(on) + " " + level + " " + std::to_string(relative));
  }
  void SetBackgroundColor(uint32_t argb) override {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", argb);
    calls.push_back(std::string("color ") + text);
  }
  void SetBackgroundMaterial(const std::string& material) override { calls.push_back("material " + material); }
  void SetWindowFlagA(bool on) override { calls.push_back("A " + std::to_string(on)); }
  void SetWindowFlagB(bool on) override { calls.push_back("B " + std::to_string(on)); }
  void SetWindowFlagC(bool on) override { calls.push_back("C " + std::to_string(on)); }
  void SetWindowFlagD(bool on) override { calls.push_back("D " + std::to_string(on)); }
  void SetWindowFlagE(bool on) override { calls.push_back("E " + std::to_string(on)); }
  void SetWindowFlagF(bool on) override { calls.push_back("F " + std::to_string(on)); }
  void SetWindowValue(double value) override { calls.push_back("value " + std::to_string(value)); }
  double GetWindowScaleFactor() const override { return scale; }
  WindowRect ContentBoundsToWindowBounds(const WindowRect& b) const override {
    return {b.x - 8, b.y - 31, b.width + 16, b.height + 39};
  }
  WindowRect WindowBoundsToContentBounds(const WindowRect& b) const override {
    return {b.x + 8, b.y + 31, std::max(0, b.width - 16), std::max(0, b.height - 39)};
  }
  bool ApplyAttachedPageState(bool all) override {
    widget_told.push_back(all);
    return true;
  }

  std::vector<std::string> calls;
  std::vector<bool> widget_told;
  double scale = 1.0;

 private:
  bool visible_ = false;
  WindowRect bounds_{0, 0, 1000, 600};
};

class NativeWindowBaseTest : public test::ScriptTest {
 protected:
  ScriptDictionary Options(const std::string& options) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    return dictionary;
  }
  std::unique_ptr<RecordingWindow> Make(const std::string& options = "({})", NativeWindow* parent = nullptr) {
    return std::make_unique<RecordingWindow>(Options(options), parent);
  }
};

TEST_F(NativeWindowBaseTest, OptionSetsGiveTheirCallSequences) {
  const std::string kNone = "constraints min 0x0 max -";
  struct Case {
    const char* options;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"({show: false})", {kNone, "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({x: 10, show: false})", {kNone, "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({x: 10, center: true, show: false})", {"center", kNone, "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({x: 10, y: 20, center: true})",
       {"bounds 10,20,1000,600", "bounds 10,20,1000,600", kNone, "fullscreenable 1", "color FFFFFFFF", "title",
        "show"}},
      {"({minWidth: -5, minHeight: 30, show: false})",
       {"constraints min 0x30 max -", "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({maxWidth: 0, show: false})",
       {"constraints min 0x0 max 2147483647x2147483647", "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({maxHeight: 300, useContentSize: true, show: false})",
       {"content-constraints min 0x0 max 2147483647x300", "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({fullscreen: true, fullscreenable: false, show: false})",
       {kNone, "fullscreenable 0", "fullscreen 1", "color FFFFFFFF", "title"}},
      {"({transparent: true, show: false})", {kNone, "fullscreenable 1", "color 00000000", "title"}},
      {"({backgroundMaterial: 'none', show: false})",
       {kNone, "fullscreenable 1", "material none", "color FFFFFFFF", "title"}},
      {"({backgroundMaterial: 'mica', show: false})",
       {kNone, "fullscreenable 1", "material mica", "color 00000000", "title"}},
      {"({backgroundColor: '#80112233', transparent: true, show: false})",
       {kNone, "fullscreenable 1", "color 80112233", "title"}},
      {"({backgroundColor: 'no colour', show: false})", {kNone, "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({alwaysOnTop: false, show: false})", {kNone, "fullscreenable 1", "color FFFFFFFF", "title"}},
      {"({resizable: false, movable: true, closable: false, opacity: 0.5, alwaysOnTop: true, skipTaskbar: true,"
       " hasShadow: false, kiosk: false, show: false})",
       {kNone, "A 0", "B 1", "F 0", "value 0.500000", "top 1 floating 0", "fullscreenable 1", "C 1", "D 0",
        "color FFFFFFFF", "title"}},
      {"({kiosk: true, resizable: 'no', show: false})",
       {kNone, "fullscreenable 1", "E 1", "color FFFFFFFF", "title"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto window = Make(c.options);
    window->InitFromOptions(Options(c.options));
    EXPECT_EQ(window->calls, c.calls);
  }
}

TEST_F(NativeWindowBaseTest, AnExistingMaximumIsKeptAndModalNeedsAParent) {
  auto window = Make();
  window->SetMaximumSize({500, 400});
  window->calls.clear();
  window->InitFromOptions(Options("({minWidth: 100, show: false})"));
  EXPECT_EQ(window->calls.front(), "constraints min 100x0 max 500x400");

  auto lone = Make("({modal: true})");
  EXPECT_FALSE(lone->is_modal());
  auto child = Make("({modal: true})", lone.get());
  EXPECT_TRUE(child->is_modal());
  EXPECT_FALSE(Make("({backgroundMaterial: 'none'})")->HasWindowStyleOverride());
}

TEST_F(NativeWindowBaseTest, GeometryHelpersSaturateAndNeverGoNegative) {
  auto window = Make();
  window->SetNativeWindowPosition({std::numeric_limits<int32_t>::max() - 647, 5}, false);
  EXPECT_EQ(window->GetBounds(), (WindowRect{std::numeric_limits<int32_t>::max() - 647, 5, 647, 600}));
  window->SetBounds({0, 0, 1000, 600}, false);
  window->SetNativeWindowSize({-5, 100}, false);
  EXPECT_EQ(window->GetBounds(), (WindowRect{0, 0, 0, 100}));
  window->SetNativeContentSize({300, 200}, false);
  EXPECT_EQ(window->GetBounds(), (WindowRect{0, 0, 316, 239}));
  EXPECT_EQ(window->GetContentSize(), (WindowSize{300, 200}));
}

TEST_F(NativeWindowBaseTest, ConstraintFormsConvertThroughTheFrame) {
  auto window = Make();
  // Nothing set: empty constraints and zero sizes.
  EXPECT_EQ(window->GetSizeConstraints(), SizeConstraints());
  EXPECT_EQ(window->GetContentSizeConstraints(), SizeConstraints());
  EXPECT_EQ(window->GetMinimumSize(), WindowSize());
  EXPECT_EQ(window->GetContentMaximumSize(), WindowSize());

  window->SetContentSizeConstraints({WindowSize{100, 50}, WindowSize{400, 300}});
  EXPECT_EQ(ConstraintsText(window->GetSizeConstraints()), "min 116x89 max 416x339");
  window->SetMinimumSize({200, 100});
  EXPECT_FALSE(window->content_size_constraints_set());
  EXPECT_EQ(ConstraintsText(window->GetSizeConstraints()), "min 200x100 max 416x339");
  EXPECT_EQ(ConstraintsText(window->GetContentSizeConstraints()), "min 184x61 max 400x300");
  EXPECT_EQ(window->GetContentMinimumSize(), (WindowSize{184, 61}));
}

TEST_F(NativeWindowBaseTest, ATransparentWindowsContentMaximumIsAtLeastSixtyFourDevicePixels) {
  auto window = Make("({transparent: true})");
  window->scale = 1.5;
  window->SetContentSizeConstraints({std::nullopt, WindowSize{10, 100}});
  EXPECT_EQ(window->GetContentMaximumSize(), (WindowSize{43, 100}));
  auto opaque = Make();
  opaque->SetContentSizeConstraints({std::nullopt, WindowSize{10, 10}});
  EXPECT_EQ(opaque->GetContentMaximumSize(), (WindowSize{10, 10}));
}

// Logs the notifications it hears under its name; optional actions run inside them.
class LoggingObserver : public NativeWindowObserver {
 public:
  LoggingObserver(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnCloseRequested(bool* prevent) override {
    log_->push_back(name_ + ":requested");
    if (prevent_request) *prevent = true;
  }
  void OnCloseConfirm(bool* prevent) override {
    log_->push_back(name_ + ":confirm");
    if (prevent_confirm) *prevent = true;
  }
  void OnWindowClosed() override { log_->push_back(name_ + ":closed"); }
  void OnWindowFocus() override {
    log_->push_back(name_ + ":focus");
    if (on_focus) on_focus();
  }
  void OnWindowResize() override { log_->push_back(name_ + ":resize"); }
  void OnOverlayRectChanged(const std::optional<WindowRect>&) override { log_->push_back(name_ + ":rect"); }
  bool prevent_request = false;
  bool prevent_confirm = false;
  std::function<void()> on_focus;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ListLog : public WindowListObserver {
 public:
  explicit ListLog(std::vector<std::string>* log) : log_(log) { AddWindowListObserver(this); }
  ~ListLog() override { RemoveWindowListObserver(this); }
  void WindowCloseCancelled(ListedWindow*) override { log_->push_back("list:cancelled"); }

 private:
  std::vector<std::string>* log_;
};

TEST_F(NativeWindowBaseTest, ObserversAddedOrRemovedDuringANotification) {
  std::vector<std::string> log;
  auto window = Make();
  LoggingObserver a("a", &log), b("b", &log), c("c", &log);
  window->AddObserver(&a);
  window->AddObserver(&b);
  a.on_focus = [&] {
    window->RemoveObserver(&a);
    window->AddObserver(&c);
  };
  window->NotifyWindowFocus();
  window->NotifyWindowFocus();
  EXPECT_THAT(log, ElementsAre("a:focus", "b:focus", "c:focus", "b:focus", "c:focus"));
  log.clear();
  window->NotifyWindowResize();
  EXPECT_THAT(log, ElementsAre("b:resize", "c:resize", "b:rect", "c:rect"));
  window->RemoveObserver(&b);
  window->RemoveObserver(&c);
}

TEST_F(NativeWindowBaseTest, PreventedClosesStopWhereTheyArePrevented) {
  std::vector<std::string> log;
  ListLog list(&log);
  auto window = Make();
  LoggingObserver o("o", &log);
  window->AddObserver(&o);
  o.prevent_request = true;
  window->NotifyWindowCloseButtonClicked();
  EXPECT_THAT(log, ElementsAre("o:requested", "list:cancelled"));
  log.clear();
  o.prevent_request = false;
  o.prevent_confirm = true;
  window->NotifyWindowCloseButtonClicked();
  EXPECT_THAT(log, ElementsAre("o:requested", "o:confirm"));
  EXPECT_FALSE(window->IsWindowClosed());
  log.clear();
  o.prevent_confirm = false;
  window->NotifyWindowCloseButtonClicked();
  EXPECT_THAT(log, ElementsAre("o:requested", "o:confirm", "o:closed"));
  EXPECT_THAT(window->calls, Contains("close"));
  // Already reported closed: destroying it tells nobody again.
  log.clear();
  window.reset();
  EXPECT_THAT(log, Not(Contains("o:closed")));
}

class Provider : public WindowHitTestProvider {
 public:
  explicit Provider(int32_t code) : code_(code) {}
  int32_t HitTestWindowPoint(const WindowPoint&) override { return code_; }

 private:
  int32_t code_;
};

class Page : public AttachedPage {
 public:
  explicit Page(bool flag) : flag(flag) {}
  bool GetAttachedPageFlag() const override { return flag; }
  bool flag;
};

TEST_F(NativeWindowBaseTest, ProvidersAreListedOnceAndPagesGiveTheWidgetTheirFlag) {
  auto window = Make();
  Provider none(0), caption(2);
  window->AddHitTestProvider(&none);
  window->AddHitTestProvider(&caption);
  window->AddHitTestProvider(&caption);
  EXPECT_EQ(window->hit_test_providers().size(), 2u);
  EXPECT_EQ(window->NonClientHitTest({1, 1}), 2);
  window->RemoveHitTestProvider(&caption);
  EXPECT_EQ(window->NonClientHitTest({1, 1}), 0);
  window->RemoveHitTestProvider(&none);
  EXPECT_TRUE(window->hit_test_providers().empty());

  Page throttled(true), busy(false);
  window->UpdateAttachedPageState();
  window->AttachPage(&throttled);
  window->AttachPage(&busy);
  busy.flag = true;
  window->UpdateAttachedPageState();
  window->DetachPage(&busy);
  window->DetachPage(&throttled);
  EXPECT_THAT(window->widget_told, ElementsAre(true, true, false, true, true, true));
  EXPECT_TRUE(window->attached_pages_flag());
}

}  // namespace
}  // namespace runtime
