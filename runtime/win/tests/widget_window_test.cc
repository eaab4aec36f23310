// The platform window's rules over the window model (each test has a model of its own): the styles
// a window is made with, read back from the model's state-file text, size constraints, opacity,
// full screen, the stacking order with the taskbar's layer, backdrops, the enable rule, menus on
// windows that keep their content size, background colours, source ids, and the frameless frame
// view's hit tests and sizes.
#include "runtime/win/widget_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/common/keyboard_layout.h"
#include "engine/views/event.h"
#include "engine/views/menu_model.h"
#include "platform/window/window_styles.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/frameless_frame_view.h"
#include "runtime/win/window_root_view.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Counts the full-screen and always-on-top notifications of a window.
class NotificationCounter : public NativeWindowObserver {
 public:
  void OnEnterFullScreen() override { ++entered; }
  void OnLeaveFullScreen() override { ++left; }
  void OnAlwaysOnTopChanged() override { ++on_top_changes; }
  int entered = 0;
  int left = 0;
  int on_top_changes = 0;
};

class WidgetWindowTest : public test::ScriptTest {
 protected:
  std::unique_ptr<WidgetWindow> Make(const std::string& options = "({})", WidgetWindow* parent = nullptr) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    return std::make_unique<WidgetWindow>(dictionary, parent, &model_);
  }

  // The state-file entry of the window (the model lists windows in creation order).
  Json::Value Entry(const WidgetWindow& window) {
    Json::Value state;
    Json::Reader().parse(model_.StateAsJson(), state);
    const std::vector<platform::WindowHandle> handles = model_.windows();
    for (size_t i = 0; i < handles.size(); ++i)
      if (handles[i] == window.handle()) return state["windows"][static_cast<int>(i)];
    return Json::Value();
  }
  static std::vector<std::string> Names(const Json::Value& list) {
    std::vector<std::string> names;
    for (const Json::Value& name : list) names.push_back(name.asString());
    return names;
  }
  // Where the window stands in the stacking order relative to the taskbar: -1 above, +1 below.
  int SideOfTaskbar(const WidgetWindow& window) {
    const auto& stack = model_.stacking_order();
    const auto at = std::find(stack.begin(), stack.end(), window.handle());
    const auto taskbar = std::find(stack.begin(), stack.end(), platform::kTaskbarWindow);
    return at < taskbar ? -1 : 1;
  }

  platform::WindowModel model_;
};

TEST_F(WidgetWindowTest, CreationOptionsGiveSizesStylesAndFrames) {
  struct Case {
    const char* options;
    int32_t width;
    int32_t height;
    std::vector<std::string> style;
    std::vector<std::string> ex_style;
    bool frame;
  };
  const std::vector<std::string> all = {"caption", "thick-frame", "minimize-box", "maximize-box"};
  const std::vector<std::string> boxes = {"minimize-box", "maximize-box"};
  const Case cases[] = {
      {"({})", 800, 600, all, {}, true},
      {"({ width: 0, height: 300 })", 0, 300, all, {}, true},
      {"({ width: -5, height: 0 })", 0, 0, all, {}, true},
      {"({ frame: false })", 800, 600, all, {}, false},
      {"({ frame: false, thickFrame: false })", 800, 600, boxes, {}, false},
      // A transparent window has no thick frame, whatever the option says.
      {"({ frame: false, transparent: true, thickFrame: true })", 800, 600, boxes, {}, false},
      {"({ frame: false, resizable: false, minimizable: false })", 800, 600, {"caption", "maximize-box"}, {}, false},
      // A framed window without a thick frame loses only that bit.
      {"({ thickFrame: false })", 800, 600, {"caption", "minimize-box", "maximize-box"}, {}, true},
      {"({ type: 'toolbar' })", 800, 600, all, {"tool-window"}, true},
      {"({ type: 'Toolbar' })", 800, 600, all, {}, true},
      {"({ type: 'toolbar ' })", 800, 600, all, {}, true},
      // A title-bar style of its own builds no standard frame, even with the frame option on.
      {"({ frame: true, titleBarStyle: 'hidden' })", 800, 600, all, {}, false},
      // With a frame the content is the given size and the window larger by the frame.
      {"({ width: 400, height: 300, useContentSize: true })", 416, 339, all, {}, true},
      {"({ width: 400, height: 300, useContentSize: true, frame: false })", 400, 300, all, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::unique_ptr<WidgetWindow> window = Make(c.options);
    const Json::Value entry = Entry(*window);
    EXPECT_EQ(entry["width"].asInt(), c.width);
    EXPECT_EQ(entry["height"].asInt(), c.height);
    EXPECT_THAT(Names(entry["style"]), ElementsAreArray(c.style));
    EXPECT_THAT(Names(entry["exStyle"]), ElementsAreArray(c.ex_style));
    EXPECT_EQ(window->has_frame(), c.frame);
    // The desktop draws a framed window's frame; a frameless one draws its own.
    EXPECT_EQ(entry["systemFrame"].asBool(), c.frame);
    EXPECT_EQ(window->use_content_size(), std::string(c.options).find("useContentSize: true, frame") == std::string::npos &&
                                              std::string(c.options).find("useContentSize") != std::string::npos);
  }
  std::unique_ptr<WidgetWindow> content_sized = Make("({ width: 400, height: 300, useContentSize: true })");
  EXPECT_EQ(content_sized->GetContentSize(), (WindowSize{400, 300}));
  // Both conversions agree on the frame.
  const WindowRect window_bounds = content_sized->GetBounds();
  EXPECT_EQ(content_sized->WindowBoundsToContentBounds(window_bounds).width, 400);
  EXPECT_EQ(content_sized->ContentBoundsToWindowBounds({0, 0, 400, 300}), (WindowRect{-8, -31, 416, 339}));
}

TEST_F(WidgetWindowTest, ResizableOffThenOnRestoresTheContentConstraintsBefore) {
  std::unique_ptr<WidgetWindow> window = Make("({ width: 500, height: 400, useContentSize: true })");
  const SizeConstraints before{WindowSize{200, 100}, WindowSize{900, 700}};
  const int32_t told = window->widget()->size_constraint_changes();
  window->SetContentSizeConstraints(before);
  // The widget hears of new constraints; the window keeps its bounds.
  EXPECT_EQ(window->widget()->size_constraint_changes(), told + 1);
  EXPECT_EQ(window->GetContentSize(), (WindowSize{500, 400}));
  window->SetResizable(false);
  EXPECT_FALSE(window->IsResizable());
  EXPECT_THAT(Names(Entry(*window)["style"]), ElementsAre("caption", "minimize-box", "maximize-box"));
  EXPECT_EQ(window->GetContentSizeConstraints(), (SizeConstraints{WindowSize{500, 400}, WindowSize{500, 400}}));
  window->SetResizable(true);
  EXPECT_TRUE(window->IsResizable());
  EXPECT_EQ(window->GetContentSizeConstraints(), before);
  EXPECT_THAT(Names(Entry(*window)["style"]), ElementsAre("caption", "thick-frame", "minimize-box", "maximize-box"));

  // Without a thick frame the widget is not told.
  std::unique_ptr<WidgetWindow> thin = Make("({ thickFrame: false })");
  const int32_t thin_told = thin->widget()->size_constraint_changes();
  thin->SetContentSizeConstraints(before);
  EXPECT_EQ(thin->widget()->size_constraint_changes(), thin_told);

  // Window constraints alone are turned into content constraints less the frame.
  std::unique_ptr<WidgetWindow> other = Make();
  EXPECT_EQ(other->GetContentSizeConstraints(), SizeConstraints{});
  other->SetMinimumSize({300, 200});
  EXPECT_EQ(other->GetContentSizeConstraints(), (SizeConstraints{WindowSize{284, 161}, std::nullopt}));
  // A fixed-size window's bounds become its window constraints.
  other->SetResizable(false);
  other->SetBounds({0, 0, 640, 480}, false);
  const NativeWindow& base = *other;
  EXPECT_EQ(base.GetMinimumSize(), (WindowSize{640, 480}));
  EXPECT_EQ(base.GetMaximumSize(), (WindowSize{640, 480}));
}

TEST_F(WidgetWindowTest, OpacityIsClampedAndMakesTheWindowLayered) {
  std::unique_ptr<WidgetWindow> window = Make();
  EXPECT_EQ(window->GetOpacity(), 1.0);
  EXPECT_FALSE(Entry(*window).isMember("alpha"));
  struct Case {
    double opacity;
    double stored;
    int alpha;
  } cases[] = {{-0.5, 0, 0}, {2.0, 1.0, 255}, {0.5, 0.5, 127}, {1.0, 1.0, 255}};
  for (const Case& c : cases) {
    window->SetOpacity(c.opacity);
    EXPECT_EQ(window->GetOpacity(), c.stored) << c.opacity;
    EXPECT_EQ(Entry(*window)["alpha"].asInt(), c.alpha) << c.opacity;
  }
  EXPECT_THAT(Names(Entry(*window)["exStyle"]), ElementsAre("layered"));
  // Ignoring the mouse adds transparent; taking it back keeps the layered style of the opacity.
  window->SetIgnoreMouseEvents(true, false);
  EXPECT_THAT(Names(Entry(*window)["exStyle"]), ElementsAre("layered", "transparent"));
  window->SetIgnoreMouseEvents(false, false);
  EXPECT_THAT(Names(Entry(*window)["exStyle"]), ElementsAre("layered"));
  std::unique_ptr<WidgetWindow> plain = Make();
  plain->SetIgnoreMouseEvents(true, false);
  plain->SetIgnoreMouseEvents(false, false);
  EXPECT_THAT(Names(Entry(*plain)["exStyle"]), ElementsAre());
  plain->SetExcludeFromCapture(true);
  EXPECT_EQ(Entry(*plain)["displayAffinity"].asInt(), 0x11);
  EXPECT_THAT(Names(Entry(*plain)["exStyle"]), ElementsAre("layered"));
}

TEST_F(WidgetWindowTest, FullScreenFollowsItsPermissionAndTheThickFrame) {
  // Not allowed: nothing happens and nobody hears of it.
  std::unique_ptr<WidgetWindow> window = Make();
  NotificationCounter counter;
  window->AddObserver(&counter);
  window->Show();
  window->SetFullScreenAllowed(false);
  window->SetFullScreen(true);
  EXPECT_FALSE(window->IsFullScreen());
  EXPECT_EQ(counter.entered, 0);
  EXPECT_EQ(window->last_window_state(), kShowStateNormal);
  // Allowed: each change is reported once.
  window->SetFullScreenAllowed(true);
  window->SetFullScreen(true);
  EXPECT_TRUE(window->IsFullScreen());
  EXPECT_EQ(window->last_window_state(), kShowStateFullScreen);
  window->SetFullScreen(false);
  EXPECT_FALSE(window->IsFullScreen());
  EXPECT_EQ(counter.entered, 1);
  EXPECT_EQ(counter.left, 1);
  window->RemoveObserver(&counter);

  // Without a thick frame full screen is the display's bounds, and leaving restores the bounds.
  std::unique_ptr<WidgetWindow> thin = Make("({ frame: false, thickFrame: false, width: 300, height: 200 })");
  NotificationCounter thin_counter;
  thin->AddObserver(&thin_counter);
  thin->SetBounds({40, 50, 300, 200}, false);
  thin->SetFullScreen(true);
  EXPECT_EQ(thin->GetBounds(), (WindowRect{0, 0, 1920, 1080}));
  EXPECT_EQ(thin->restore_bounds(), (WindowRect{40, 50, 300, 200}));
  thin->SetFullScreen(false);
  EXPECT_EQ(thin->GetBounds(), (WindowRect{40, 50, 300, 200}));
  EXPECT_EQ(thin_counter.entered, 1);
  EXPECT_EQ(thin_counter.left, 1);
  thin->RemoveObserver(&thin_counter);
}

TEST_F(WidgetWindowTest, TransparentWindowsMaximizeToTheWorkAreaAndRestoreTheirBounds) {
  std::unique_ptr<WidgetWindow> window = Make("({ frame: false, transparent: true })");
  window->Show();
  window->SetBounds({10, 20, 300, 200}, false);
  window->Maximize();
  EXPECT_TRUE(window->IsMaximized());
  EXPECT_EQ(window->GetBounds(), (WindowRect{0, 0, 1920, 1080}));
  EXPECT_EQ(window->GetNormalBounds(), (WindowRect{10, 20, 300, 200}));
  window->Unmaximize();
  EXPECT_FALSE(window->IsMaximized());
  EXPECT_EQ(window->GetBounds(), (WindowRect{10, 20, 300, 200}));
}

TEST_F(WidgetWindowTest, LevelsOfTheListSitBelowTheTaskbarAgainAfterEachActivation) {
  std::unique_ptr<WidgetWindow> other = Make();
  other->Show();
  for (const char* level : {"floating", "torn-off-menu", "modal-panel", "main-menu", "status"}) {
    SCOPED_TRACE(level);
    std::unique_ptr<WidgetWindow> window = Make();
    NotificationCounter counter;
    window->AddObserver(&counter);
    window->Show();
    window->SetAlwaysOnTop(true, level, 0);
    EXPECT_TRUE(window->IsAlwaysOnTop());
    EXPECT_TRUE(window->below_taskbar_level());
    EXPECT_EQ(SideOfTaskbar(*window), 1);
    EXPECT_EQ(Entry(*window)["alwaysOnTop"].asString(), level);
    // The desktop raises an activated window to the top of its band; it goes below again.
    other->Focus(true);
    window->Focus(true);
    EXPECT_TRUE(window->IsFocused());
    EXPECT_EQ(SideOfTaskbar(*window), 1);
    // Still above the windows that are not on top.
    const auto& stack = model_.stacking_order();
    EXPECT_LT(std::find(stack.begin(), stack.end(), window->handle()), std::find(stack.begin(), stack.end(), other->handle()));
    window->SetAlwaysOnTop(true, level, 0);
    EXPECT_EQ(counter.on_top_changes, 1);
    window->RemoveObserver(&counter);
  }
  for (const char* level : {"screen-saver", "pop-up-menu", "normal", "Floating", ""}) {
    SCOPED_TRACE(level);
    std::unique_ptr<WidgetWindow> window = Make();
    window->Show();
    window->SetAlwaysOnTop(true, level, 0);
    EXPECT_FALSE(window->below_taskbar_level());
    EXPECT_EQ(SideOfTaskbar(*window), -1);
    window->SetAlwaysOnTop(false, level, 0);
    EXPECT_FALSE(window->IsAlwaysOnTop());
    EXPECT_EQ(SideOfTaskbar(*window), 1);
  }
}

TEST_F(WidgetWindowTest, BackdropsByNameAndTheCaptionColourTheyGive) {
  struct Name {
    const char* name;
    uint32_t value;
  } names[] = {{"mica", 2}, {"acrylic", 3}, {"tabbed", 4}, {"none", 1}, {"", 0}, {"Mica", 0}, {"MICA", 0}, {"mica ", 0}, {"auto", 0}};
  for (const Name& n : names) EXPECT_EQ(SystemBackdropFromName(n.name), n.value) << n.name;

  struct Case {
    const char* options;
    const char* material;
    uint32_t caption;
  } cases[] = {
      {"({ frame: false })", "mica", platform::kCaptionColorNone},
      {"({})", "mica", platform::kCaptionColorDefault},
      {"({ frame: false })", "none", platform::kCaptionColorDefault},
      {"({ frame: false })", "Mica", platform::kCaptionColorDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.material);
    std::unique_ptr<WidgetWindow> window = Make(c.options);
    window->SetSystemBackdrop(c.material);
    EXPECT_EQ(Entry(*window)["backdrop"].asUInt(), SystemBackdropFromName(c.material));
    EXPECT_EQ(Entry(*window)["captionColor"].asUInt(), c.caption);
    EXPECT_EQ(window->system_backdrop(), c.material);
  }
  // A desktop without system backdrops keeps the name only.
  model_.set_supports_system_backdrop(false);
  std::unique_ptr<WidgetWindow> window = Make("({ frame: false })");
  window->SetSystemBackdrop("mica");
  EXPECT_FALSE(Entry(*window).isMember("backdrop"));
  EXPECT_FALSE(Entry(*window).isMember("captionColor"));
  EXPECT_EQ(window->system_backdrop(), "mica");
}

TEST_F(WidgetWindowTest, TheEnableRuleWaitsForModalChildrenAndTheCountNeverGoesBelowZero) {
  std::unique_ptr<WidgetWindow> parent = Make();
  parent->Show();
  std::unique_ptr<WidgetWindow> child = Make("({ modal: true })", parent.get());
  child->Show();
  EXPECT_FALSE(parent->IsEnabled());
  parent->SetEnabled(true);
  EXPECT_FALSE(parent->IsEnabled());
  EXPECT_FALSE(Entry(*parent)["enabled"].asBool());
  child->Hide();
  EXPECT_TRUE(parent->IsEnabled());
  child->Hide();
  EXPECT_EQ(parent->modal_child_count(), 0);
  // The application's own wish holds without modal children.
  parent->SetEnabled(false);
  EXPECT_FALSE(parent->IsEnabled());
  parent->SetEnabled(true);
  EXPECT_TRUE(parent->IsEnabled());
}

TEST_F(WidgetWindowTest, AMenuOnAUseContentSizeWindowKeepsTheContentSize) {
  views::SimpleMenuModel menu(nullptr);
  menu.AddItem(1, u"&File");
  std::unique_ptr<WidgetWindow> window = Make("({ width: 400, height: 300, useContentSize: true })");
  const WindowRect before = window->GetBounds();
  window->SetMenu(&menu);
  EXPECT_TRUE(window->IsMenuBarVisible());
  EXPECT_EQ(window->GetContentSize(), (WindowSize{400, 300}));
  EXPECT_EQ(window->GetBounds().height, before.height + kMenuBarHeight);
  EXPECT_EQ(window->GetBounds().width, before.width);
  // Without use-content-size the window keeps its size and the content shrinks.
  std::unique_ptr<WidgetWindow> plain = Make("({ width: 400, height: 300 })");
  const WindowSize content = plain->GetContentSize();
  plain->SetMenu(&menu);
  EXPECT_EQ(plain->GetBounds().height, 300);
  EXPECT_EQ(plain->GetContentSize().height, content.height - kMenuBarHeight);
}

// Full screen is the content alone: the menu bar goes while the window is full screen (by the
// application or by the desktop) and comes back with its return, unless the application chose
// otherwise meanwhile; a bar that Alt shows keeps its own rules.
TEST_F(WidgetWindowTest, TheMenuBarGoesWhileTheWindowIsFullScreen) {
  views::SimpleMenuModel menu(nullptr);
  menu.AddItem(1, u"&File");
  std::unique_ptr<WidgetWindow> window = Make("({ width: 400, height: 300 })");
  window->SetMenu(&menu);
  ASSERT_TRUE(window->IsMenuBarVisible());
  window->SetFullScreen(true);
  EXPECT_FALSE(window->IsMenuBarVisible());
  window->SetFullScreen(false);
  EXPECT_TRUE(window->IsMenuBarVisible());
  // The desktop's full screen.
  model_.SetShowState(window->handle(), platform::WindowShowState::kFullScreen);
  EXPECT_FALSE(window->IsMenuBarVisible());
  model_.SetShowState(window->handle(), platform::WindowShowState::kNormal);
  EXPECT_TRUE(window->IsMenuBarVisible());
  // The application's choice while full screen stands.
  window->SetFullScreen(true);
  window->SetMenuBarVisible(true);
  EXPECT_TRUE(window->IsMenuBarVisible());
  window->SetFullScreen(false);
  EXPECT_TRUE(window->IsMenuBarVisible());
  window->SetFullScreen(true);
  window->SetMenuBarVisible(false);
  window->SetFullScreen(false);
  EXPECT_FALSE(window->IsMenuBarVisible());
  window->SetMenuBarVisible(true);
  // Minimized from full screen and back, the bar stays away until the window leaves full screen.
  window->SetFullScreen(true);
  model_.SetShowState(window->handle(), platform::WindowShowState::kMinimized);
  EXPECT_FALSE(window->IsMenuBarVisible());
  model_.SetShowState(window->handle(), platform::WindowShowState::kFullScreen);
  EXPECT_FALSE(window->IsMenuBarVisible());
  window->SetFullScreen(false);
  EXPECT_TRUE(window->IsMenuBarVisible());

  std::unique_ptr<WidgetWindow> hiding = Make("({ width: 400, height: 300, autoHideMenuBar: true })");
  hiding->SetMenu(&menu);
  ASSERT_FALSE(hiding->IsMenuBarVisible());
  hiding->SetFullScreen(true);
  hiding->SetFullScreen(false);
  EXPECT_FALSE(hiding->IsMenuBarVisible());
}

TEST_F(WidgetWindowTest, WindowSettingsStayWithTheirWindow) {
  std::unique_ptr<WidgetWindow> first = Make();
  std::unique_ptr<WidgetWindow> second = Make();
  first->SetBackgroundColor(0xFF102030);
  EXPECT_EQ(Entry(*first)["backgroundColor"].asString(), "#FF102030");
  EXPECT_FALSE(Entry(*second).isMember("backgroundColor"));
  second->SetBackgroundColor(0x80FFFFFF);
  EXPECT_EQ(Entry(*first)["backgroundColor"].asString(), "#FF102030");
  EXPECT_EQ(first->GetBackgroundColor(), 0xFF102030u);

  first->SetCloseAllowed(false);
  EXPECT_FALSE(first->IsCloseAllowed());
  EXPECT_TRUE(second->IsCloseAllowed());
  EXPECT_FALSE(Entry(*first)["closeItem"].asBool());
  first->SetMinimizeAllowed(false);
  EXPECT_FALSE(first->IsMinimizeAllowed());
  first->SetMaximizeAllowed(false);
  EXPECT_THAT(Names(Entry(*first)["style"]), ElementsAre("caption", "thick-frame"));
  first->SetTaskbarButtonHidden(true);
  EXPECT_FALSE(Entry(*first)["taskbarButton"].asBool());
  first->FlashFrame(true);
  EXPECT_TRUE(Entry(*first)["flashing"].asBool());
  first->SetHasShadow(false);
  EXPECT_FALSE(first->HasShadow());
  EXPECT_TRUE(second->HasShadow());
  // A window that may not activate takes no focus and leaves the taskbar.
  second->Show();
  second->SetActivatable(false);
  EXPECT_FALSE(second->IsActivatable());
  EXPECT_FALSE(second->IsFocused());
  EXPECT_THAT(Names(Entry(*second)["exStyle"]), ElementsAre("no-activate"));
  EXPECT_FALSE(Entry(*second)["taskbarButton"].asBool());
  // Bounds set while the user moves the window are kept as pending and applied too.
  first->set_is_moving(true);
  first->SetBounds({5, 6, 300, 200}, false);
  EXPECT_EQ(first->pending_bounds(), (WindowRect{5, 6, 300, 200}));
  EXPECT_EQ(first->GetBounds(), (WindowRect{5, 6, 300, 200}));
}

TEST_F(WidgetWindowTest, SourceIdsNameTheWindowAndPlaceOthersBelowIt) {
  std::unique_ptr<WidgetWindow> owner = Make();
  std::unique_ptr<WidgetWindow> owned = Make("({})", owner.get());
  std::unique_ptr<WidgetWindow> window = Make();
  EXPECT_EQ(owned->GetSourceId(), "window:" + std::to_string(owned->handle()) + ":0");
  // Below the named window's root owner.
  EXPECT_TRUE(window->PlaceBelowSourceWindow(owned->GetSourceId()));
  const auto& stack = model_.stacking_order();
  EXPECT_EQ(std::find(stack.begin(), stack.end(), window->handle()) - std::find(stack.begin(), stack.end(), owner->handle()), 1);
  EXPECT_FALSE(window->PlaceBelowSourceWindow("screen:1:0"));
  EXPECT_FALSE(window->PlaceBelowSourceWindow("window:9999:0"));
  window->RaiseToTop();
  EXPECT_EQ(stack[1], window->handle());
}

TEST_F(WidgetWindowTest, TheFramelessFrameAnswersItsBordersAndSizes) {
  std::unique_ptr<WidgetWindow> window = Make("({ frame: false, width: 400, height: 300 })");
  window->Show();
  auto* frame = dynamic_cast<FramelessFrameView*>(window->widget()->frame_view());
  ASSERT_NE(frame, nullptr);
  window->widget()->RunPendingLayout();
  ASSERT_EQ(frame->size(), (views::Size{400, 300}));
  struct Point {
    int32_t x, y;
    int32_t code;
  } points[] = {{0, 150, views::kHitLeft},         {399, 150, views::kHitRight},     {200, 0, views::kHitTop},
                {200, 299, views::kHitBottom},     {2, 2, views::kHitTopLeft},       {15, 1, views::kHitTopLeft},
                {17, 1, views::kHitTop},           {398, 298, views::kHitBottomRight}, {200, 150, views::kHitClient},
                {5, 150, views::kHitClient}};
  for (const Point& p : points) EXPECT_EQ(frame->NonClientHitTest({p.x, p.y}), p.code) << p.x << "," << p.y;

  // Maximized or full screen: no border.
  window->Maximize();
  window->widget()->RunPendingLayout();
  EXPECT_EQ(frame->NonClientHitTest({0, 150}), views::kHitClient);
  window->Restore();
  window->SetFullScreen(true);
  window->widget()->RunPendingLayout();
  EXPECT_EQ(frame->NonClientHitTest({0, 0}), views::kHitClient);
  window->SetFullScreen(false);
  window->widget()->RunPendingLayout();
  // A window that cannot resize answers client at its border.
  window->SetResizable(false);
  EXPECT_EQ(frame->NonClientHitTest({0, 150}), views::kHitClient);
  EXPECT_EQ(frame->ResizeBorderHitTest({0, 150}), views::kHitNowhere);
  window->SetResizable(true);
  EXPECT_EQ(frame->ResizeBorderHitTestWithInsets({30, 150}, views::Insets::All(40)), views::kHitLeft);

  // Empty client rectangles become 1×1.
  EXPECT_EQ(frame->GetWindowBoundsForClientBounds(views::Rect(3, 4, 0, 50)), views::Rect(3, 4, 1, 1));
  EXPECT_EQ(frame->GetWindowBoundsForClientBounds(views::Rect(3, 4, 50, 0)), views::Rect(3, 4, 1, 1));
  EXPECT_EQ(frame->GetWindowBoundsForClientBounds(views::Rect(3, 4, 50, 60)), views::Rect(3, 4, 50, 60));
  // The maximum is unlimited until both sides are set.
  EXPECT_EQ(frame->GetMaximumSize(), (views::Size{kUnlimitedFrameSize, kUnlimitedFrameSize}));
  window->SetMaximumSize({500, 0});
  EXPECT_EQ(frame->GetMaximumSize(), (views::Size{kUnlimitedFrameSize, kUnlimitedFrameSize}));
  window->SetMaximumSize({500, 400});
  EXPECT_EQ(frame->GetMaximumSize(), (views::Size{500, 400}));
  window->SetMinimumSize({120, 80});
  EXPECT_EQ(frame->GetMinimumSize(), (views::Size{120, 80}));
  // A frame that outlives its window answers for nothing of it.
  FramelessFrameView detached;
  detached.AttachFramelessFrame(nullptr, nullptr);
  EXPECT_EQ(detached.ResizeBorderHitTest({0, 0}), views::kHitNowhere);
  EXPECT_EQ(detached.GetMaximumSize(), (views::Size{kUnlimitedFrameSize, kUnlimitedFrameSize}));
}

TEST_F(WidgetWindowTest, AMousePressEndsAnAltPress) {
  views::SimpleMenuModel menu(nullptr);
  menu.AddItem(1, u"&File");
  std::unique_ptr<WidgetWindow> window = Make("({ autoHideMenuBar: true })");
  window->Show();
  window->SetMenu(&menu);
  engine::NativeKeyboardEvent alt;
  alt.type = engine::kRawKeyDown;
  engine::SetKeyCode(&alt, engine::kVkeyMenu);
  alt.modifiers = engine::kAltKey;
  window->HandleKeyboardEvent(alt);
  EXPECT_TRUE(window->root_view()->alt_pressed());
  window->widget()->OnMouseEvent(
      views::MouseEvent(views::kEventMousePressed, views::PointF(5, 5), views::PointF(5, 5), 0, 0));
  EXPECT_FALSE(window->root_view()->alt_pressed());
}

// The window's own hit test (its providers) comes before the frameless frame's border.
class CornerProvider : public WindowHitTestProvider {
 public:
  int32_t HitTestWindowPoint(const WindowPoint& point) override {
    return point.x < 50 && point.y < 50 ? views::kHitCaption : 0;
  }
};

TEST_F(WidgetWindowTest, TheWindowsOwnHitTestComesBeforeTheBorder) {
  std::unique_ptr<WidgetWindow> window = Make("({ frame: false, width: 400, height: 300 })");
  window->Show();
  window->widget()->RunPendingLayout();
  auto* frame = dynamic_cast<FramelessFrameView*>(window->widget()->frame_view());
  ASSERT_NE(frame, nullptr);
  CornerProvider provider;
  window->AddHitTestProvider(&provider);
  EXPECT_EQ(frame->NonClientHitTest({0, 0}), views::kHitCaption);
  EXPECT_EQ(frame->NonClientHitTest({0, 150}), views::kHitLeft);
  window->Maximize();
  window->widget()->RunPendingLayout();
  EXPECT_EQ(frame->NonClientHitTest({0, 0}), views::kHitCaption);
  window->RemoveHitTestProvider(&provider);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

class FlagPage : public AttachedPage {
 public:
  explicit FlagPage(bool flag) : flag(flag) {}
  bool GetAttachedPageFlag() const override { return flag; }
  bool flag;
};

TEST_F(WidgetWindowTest, TheNativeWidgetHearsWhetherEveryAttachedPageMayBeThrottled) {
  std::unique_ptr<WidgetWindow> window = Make();
  views::NativeWidget* native = window->widget()->native_widget();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->kind(), views::NativeWidget::Kind::kEmbedder);
  FlagPage throttled(true), busy(false);
  window->AttachPage(&throttled);
  EXPECT_TRUE(native->allows_page_throttling());
  window->AttachPage(&busy);
  EXPECT_FALSE(native->allows_page_throttling());
  EXPECT_FALSE(window->attached_pages_flag());
  window->DetachPage(&busy);
  EXPECT_TRUE(native->allows_page_throttling());
  window->DetachPage(&throttled);
}

// Refuses every close request and counts them.
class CloseRefuser : public NativeWindowObserver {
 public:
  void OnCloseRequested(bool* prevent) override {
    ++requests;
    *prevent = true;
  }
  int requests = 0;
};

// The window owns its widget and the widget's delegate: each of the delegate's answers is the
// window's, a close request through the window model reaches the window's observers, and the
// widget goes with its window.
TEST_F(WidgetWindowTest, WindowOwnsItsWidgetAndAnswersForItsDelegate) {
  auto window = Make("({width: 300, height: 200})");
  views::Widget* widget = window->GetWidget();
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->widget_delegate(), window->widget_delegate());
  EXPECT_EQ(window->widget_delegate()->window(), window.get());
  views::WidgetDelegate* delegate = widget->widget_delegate();
  EXPECT_EQ(delegate->GetContentsView(), window->root_view());

  window->SetTitle("Owned");
  EXPECT_EQ(delegate->GetWindowTitle(), u"Owned");
  window->SetContentSizeConstraints({WindowSize{120, 90}, WindowSize{400, 300}});
  EXPECT_EQ(delegate->GetMinimumSize(), (views::Size{120, 90}));
  EXPECT_EQ(delegate->GetMaximumSize(), (views::Size{400, 300}));
  EXPECT_TRUE(delegate->CanResize());
  EXPECT_TRUE(delegate->CanMaximize());
  window->SetMaximizeAllowed(false);
  EXPECT_TRUE(delegate->CanResize());
  EXPECT_FALSE(delegate->CanMaximize());
  window->SetResizable(false);
  EXPECT_FALSE(delegate->CanResize());
  window->SetMinimizeAllowed(false);
  EXPECT_FALSE(delegate->CanMinimize());

  CloseRefuser refuser;
  window->AddObserver(&refuser);
  window->Close();
  EXPECT_EQ(refuser.requests, 1);
  EXPECT_FALSE(window->IsWindowClosed());
  EXPECT_FALSE(widget->IsClosed());
  window->RemoveObserver(&refuser);

  base::WeakReference<views::Widget> weak_widget = widget->GetWeakReference();
  const platform::WindowHandle handle = window->handle();
  window.reset();
  EXPECT_FALSE(weak_widget);
  EXPECT_FALSE(model_.Exists(handle));
}

}  // namespace
}  // namespace runtime
