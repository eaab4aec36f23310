// The root view and menu bar of real platform windows (each test has a window model of its own):
// layout, accelerators, the Alt-key behaviour, submenus and the modal rule, read back from what the
// window model keeps for its state file.
#include "runtime/win/window_root_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/common/keyboard_layout.h"
#include "engine/views/widget.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "platform/window/window_styles.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Records the commands it runs.
class CommandLog : public views::SimpleMenuModel::Delegate {
 public:
  void ExecuteCommand(int32_t command_id, int32_t event_flags) override { commands.push_back(command_id); }
  bool IsCommandIdEnabled(int32_t command_id) const override { return command_id != kDisabled; }
  static constexpr int32_t kDisabled = 99;
  std::vector<int32_t> commands;
};

// A menu model whose command 12 keeps its accelerator to itself.
class Model : public views::SimpleMenuModel {
 public:
  using views::SimpleMenuModel::SimpleMenuModel;
  bool ShouldRegisterAcceleratorAt(size_t index) const override { return GetCommandIdAt(index) != 12; }
};

// A focusable view in the place of a page.
class ContentView : public views::View {
 public:
  ContentView() {
    set_owned_by_holder();
    SetFocusBehavior(FocusBehavior::kAlways);
  }
};

class WindowRootViewTest : public test::ScriptTest {
 protected:
  // The menu: "&File" {Open (Ctrl+O), a disabled item (Ctrl+D), an item that keeps its Ctrl+U},
  // "&Edit" {Copy, Reopen (Ctrl+O)}, "e&xit" (a command).
  void SetUp() override {
    test::ScriptTest::SetUp();
    file_.AddItem(11, u"Open");
    file_.SetAcceleratorAt(0, views::Accelerator('O', views::kEventFlagControlDown));
    file_.AddItem(CommandLog::kDisabled, u"Disabled");
    file_.SetAcceleratorAt(1, views::Accelerator('D', views::kEventFlagControlDown));
    file_.AddItem(12, u"Unregistered");
    file_.SetAcceleratorAt(2, views::Accelerator('U', views::kEventFlagControlDown));
    edit_.AddItem(21, u"Copy");
    edit_.AddItem(22, u"Reopen");
    edit_.SetAcceleratorAt(1, views::Accelerator('O', views::kEventFlagControlDown));
    menu_.AddSubMenu(1, u"&File", &file_);
    menu_.AddSubMenu(2, u"&Edit", &edit_);
    menu_.AddItem(3, u"e&xit");
  }

  // A shown window of 400x300 with the content view, made from the options' script text.
  std::unique_ptr<WidgetWindow> Make(const std::string& options = "({})", WidgetWindow* parent = nullptr) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    auto window = std::make_unique<WidgetWindow>(dictionary, parent, &model_);
    SetClientSize(window.get(), 400, 300);
    window->SetContentView(&content_);
    return window;
  }

  // Bounds whose client area (inside the desktop's frame, if any) is width x height.
  void SetClientSize(WidgetWindow* window, int32_t width, int32_t height) {
    const platform::WindowHandle h = window->handle();
    const bool framed = model_.HasSystemFrame(h);
    window->SetBounds(framed ? platform::AdjustRectForStyle({0, 0, width, height}, model_.GetStyle(h), model_.GetExStyle(h))
                             : WindowRect{0, 0, width, height},
                      false);
  }

  // The views the model keeps for the window, as "name x,y wxh" (hidden ones with " hidden").
  std::vector<std::string> Views(const WidgetWindow& window) {
    std::vector<std::string> out;
    for (const platform::WindowViewRecord& r : model_.GetViewRecords(window.handle())) {
      out.push_back(r.name + " " + std::to_string(r.bounds.x) + "," + std::to_string(r.bounds.y) + " " +
                    std::to_string(r.bounds.width) + "x" + std::to_string(r.bounds.height) +
                    (r.visible ? "" : " hidden"));
    }
    return out;
  }
  std::string Focused(const WidgetWindow& window) { return model_.GetFocusedViewName(window.handle()); }

  static engine::NativeKeyboardEvent Key(int32_t type, int32_t key_code, int32_t modifiers) {
    engine::NativeKeyboardEvent event;
    event.type = type;
    engine::SetKeyCode(&event, key_code);
    event.modifiers = modifiers;
    return event;
  }
  static void PressAlt(WidgetWindow* window) {
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, engine::kVkeyMenu, engine::kAltKey));
    window->HandleKeyboardEvent(Key(engine::kKeyUp, engine::kVkeyMenu, 0));
  }

  platform::WindowModel model_;
  CommandLog log_;
  Model file_{&log_};
  Model edit_{&log_};
  Model menu_{&log_};
  ContentView content_;
};

TEST_F(WindowRootViewTest, TheContentViewSitsBelowAVisibleMenuBarAndFillsTheWindowWithoutIt) {
  std::unique_ptr<WidgetWindow> window = Make();
  window->Show();
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "content 0,0 400x300"));
  EXPECT_EQ(Focused(*window), "content");

  window->SetMenu(&menu_);
  EXPECT_TRUE(window->IsMenuBarVisible());
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "menuBar 0,0 400x20", "content 0,20 400x280"));
  WindowMenuBar* bar = window->root_view()->menu_bar();
  ASSERT_EQ(bar->button_count(), 3u);
  EXPECT_EQ(bar->button(1)->GetText(), u"Edit");
  EXPECT_EQ(bar->button(1)->tag(), 1);
  EXPECT_EQ(bar->button(0)->text_color(), kMenuTextColor);
  EXPECT_EQ(bar->GetAccessibleRole(), kMenuBarAccessibleRole);

  window->SetMenuBarVisible(false);
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "menuBar 0,0 0x0 hidden", "content 0,0 400x300"));
  window->SetMenuBarVisible(true);
  // A window shorter than the bar leaves the content no height.
  SetClientSize(window.get(), 400, 12);
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x12", "menuBar 0,0 400x20", "content 0,20 400x0"));

  window->SetMenu(nullptr);
  EXPECT_FALSE(window->root_view()->HasMenuBar());
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x12", "content 0,0 400x12"));
}

TEST_F(WindowRootViewTest, AcceleratorsRunEnabledItemsAndAFramelessWindowGetsNoBar) {
  for (const char* options : {"({})", "({ frame: false })"}) {
    SCOPED_TRACE(options);
    log_.commands.clear();
    std::unique_ptr<WidgetWindow> window = Make(options);
    window->Show();
    window->SetMenu(&menu_);
    EXPECT_EQ(window->root_view()->HasMenuBar(), std::string(options) == "({})");
    // Ctrl+O goes to the later item that has it, Ctrl+D to a disabled item, Ctrl+U to one that
    // keeps its accelerator.
    EXPECT_EQ(window->root_view()->accelerator_count(), 2u);
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'O', engine::kControlKey));
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'D', engine::kControlKey));
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'U', engine::kControlKey));
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'O', 0));
    EXPECT_THAT(log_.commands, ElementsAre(22));
    // Without a menu the accelerators are gone.
    window->SetMenu(nullptr);
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'O', engine::kControlKey));
    EXPECT_THAT(log_.commands, ElementsAre(22));
    window.reset();
  }
}

TEST_F(WindowRootViewTest, AltAloneShowsAndFocusesTheBarAndAgainHidesItAndGivesTheFocusBack) {
  std::unique_ptr<WidgetWindow> window = Make("({ autoHideMenuBar: true })");
  window->Show();
  window->SetMenu(&menu_);
  EXPECT_TRUE(window->IsMenuBarShownOnAlt());
  EXPECT_FALSE(window->IsMenuBarVisible());
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "menuBar 0,0 0x0 hidden", "content 0,0 400x300"));
  EXPECT_EQ(Focused(*window), "content");

  PressAlt(window.get());
  EXPECT_TRUE(window->IsMenuBarVisible());
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "menuBar 0,0 400x20", "content 0,20 400x280"));
  EXPECT_EQ(Focused(*window), "menuBar");
  EXPECT_TRUE(window->root_view()->menu_bar()->button(0)->show_underline());

  PressAlt(window.get());
  EXPECT_FALSE(window->IsMenuBarVisible());
  EXPECT_THAT(Views(*window), ElementsAre("root 0,0 400x300", "menuBar 0,0 0x0 hidden", "content 0,0 400x300"));
  EXPECT_EQ(Focused(*window), "content");

  // A letter between Alt's press and release takes the toggle away.
  window->HandleKeyboardEvent(Key(engine::kRawKeyDown, engine::kVkeyMenu, engine::kAltKey));
  window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'Q', engine::kAltKey));
  window->HandleKeyboardEvent(Key(engine::kKeyUp, engine::kVkeyMenu, 0));
  EXPECT_FALSE(window->IsMenuBarVisible());
  EXPECT_FALSE(window->root_view()->alt_pressed());

  // Showing the bar, then losing the activation, hides it again.
  PressAlt(window.get());
  EXPECT_TRUE(window->IsMenuBarVisible());
  window->Focus(false);
  EXPECT_FALSE(window->IsMenuBarVisible());
}

TEST_F(WindowRootViewTest, AltLetterOpensTheSubmenuWhoseLabelMarksIt) {
  struct Case {
    const char* name;
    int32_t modifiers;
    bool opens;
  } cases[] = {
      {"left alt", engine::kAltKey | engine::kIsLeft, true},
      {"right alt", engine::kAltKey | engine::kIsRight, true},
      {"alt with caps lock", engine::kAltKey | engine::kCapsLockOn, true},
      {"right alt with num lock", engine::kAltKey | engine::kIsRight | engine::kNumLockOn, true},
      {"ctrl alt", engine::kAltKey | engine::kControlKey, false},
      {"alt shift", engine::kAltKey | engine::kShiftKey, false},
      {"no alt", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WidgetWindow> window = Make("({ autoHideMenuBar: true })");
    window->Show();
    window->SetMenu(&menu_);
    window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'F', c.modifiers));
    views::Widget* widget = window->widget();
    EXPECT_EQ(widget->active_menu_runner() != nullptr, c.opens);
    EXPECT_EQ(window->IsMenuBarVisible(), c.opens);
    if (c.opens) {
      ASSERT_NE(widget->active_menu_runner(), nullptr);
      const views::MenuRecord* record = widget->active_menu_runner()->record();
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(record->items.size(), 3u);
      EXPECT_EQ(record->items[0].label, u"Open");
      EXPECT_EQ(record->source_type, views::MenuSourceType::kKeyboard);
      EXPECT_TRUE(record->first_item_selected);
      EXPECT_EQ(record->run_flags, views::MenuRunner::kHasMnemonics | views::MenuRunner::kContextMenu);
      ASSERT_NE(window->root_view()->menu_bar()->active_runner(), nullptr);
      EXPECT_EQ(window->root_view()->menu_bar()->active_runner()->open_button_tag(), 0);
      EXPECT_EQ(Focused(*window), "menuBar");
      // Choosing the item closes the menu and the bar gives the focus back.
      EXPECT_TRUE(widget->active_menu_runner()->SelectItem({0}));
      EXPECT_EQ(widget->active_menu_runner(), nullptr);
      EXPECT_EQ(Focused(*window), "content");
      EXPECT_FALSE(window->IsMenuBarVisible());
    }
  }
  EXPECT_THAT(log_.commands, ElementsAre(11, 11, 11, 11));
}

TEST_F(WindowRootViewTest, MnemonicsAreUpperCaseLettersOrTheExactCodeUnit) {
  MenuBarButton lower(u"e&xit", kMenuBarBackgroundColor, {});
  EXPECT_EQ(lower.accelerator(), u'X');
  EXPECT_EQ(lower.GetText(), u"exit");
  // Under the marked letter: from the width of the text before it to the width up to its end.
  EXPECT_EQ(lower.underline_span(),
            std::make_pair(views::GetStringWidth(u"e", lower.font()), views::GetStringWidth(u"ex", lower.font())));
  MenuBarButton digit(u"&1 recent", kMenuBarBackgroundColor, {});
  EXPECT_EQ(digit.accelerator(), u'1');
  MenuBarButton none(u"Plain && simple", kMenuBarBackgroundColor, {});
  EXPECT_EQ(none.accelerator(), 0);
  EXPECT_EQ(none.GetText(), u"Plain & simple");
  // The highlight stands out against the bar's light grey.
  EXPECT_EQ(lower.ink_drop_base_color(), views::ColorWithAlpha(0xFF000000, 129));

  std::unique_ptr<WidgetWindow> window = Make();
  window->SetMenu(&menu_);
  WindowMenuBar* bar = window->root_view()->menu_bar();
  EXPECT_TRUE(bar->HasAcceleratorKey(u'X'));
  EXPECT_FALSE(bar->HasAcceleratorKey(u'x'));
  EXPECT_FALSE(bar->HasAcceleratorKey(0));
  // Alt+X runs the command item at once (no submenu to open).
  window->HandleKeyboardEvent(Key(engine::kRawKeyDown, 'X', engine::kAltKey));
  EXPECT_THAT(log_.commands, ElementsAre(3));
}

TEST_F(WindowRootViewTest, MovingThePointerToTheNeighbouringButtonOpensItsSubmenu) {
  std::unique_ptr<WidgetWindow> window = Make();
  window->Show();
  window->SetMenu(&menu_);
  WindowMenuBar* bar = window->root_view()->menu_bar();
  views::MouseEvent click(views::kEventMousePressed, {}, {}, views::kEventFlagLeftMouseButton);
  bar->button(0)->Activate(&click);
  SubmenuRunner* runner = bar->active_runner();
  ASSERT_NE(runner, nullptr);
  EXPECT_FALSE(runner->opened_by_keyboard());
  const views::Rect file_bounds = bar->button(0)->GetBoundsInScreen();
  ASSERT_NE(runner->menu_runner(), nullptr);
  ASSERT_NE(runner->menu_runner()->record(), nullptr);
  EXPECT_EQ(runner->menu_runner()->record()->anchor.height(), file_bounds.height() - 1);
  EXPECT_EQ(runner->menu_runner()->record()->source_type, views::MenuSourceType::kMouse);

  // Over its own button nothing happens; over "Edit" the open menu is cancelled from a task and
  // "Edit" opens; over the command item "exit" nothing happens.
  runner->menu_runner()->DispatchPointerMoved(file_bounds.CenterPoint());
  const views::Rect edit_bounds = bar->button(1)->GetBoundsInScreen();
  runner->menu_runner()->DispatchPointerMoved(edit_bounds.CenterPoint());
  EXPECT_EQ(bar->active_runner(), runner);
  RunMainThreadTasks();
  ASSERT_NE(bar->active_runner(), nullptr);
  EXPECT_EQ(bar->active_runner()->open_button_tag(), 1);
  const auto& history = window->widget()->menu_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]->outcome, views::MenuRecord::Outcome::kCancelled);
  EXPECT_EQ(history[1]->items[0].label, u"Copy");
  ASSERT_NE(bar->active_runner()->menu_runner(), nullptr);
  bar->active_runner()->menu_runner()->DispatchPointerMoved(bar->button(2)->GetBoundsInScreen().CenterPoint());
  RunMainThreadTasks();
  EXPECT_EQ(window->widget()->menu_history().size(), 2u);
  ASSERT_NE(bar->active_runner(), nullptr);
  EXPECT_EQ(bar->active_runner()->open_button_tag(), 1);
  // The window closing closes the open submenu with it.
  window->CloseImmediately();
  EXPECT_EQ(window->widget()->menu_history().back()->outcome, views::MenuRecord::Outcome::kCancelled);
  EXPECT_EQ(model_.windows().size(), 0u);
}

TEST_F(WindowRootViewTest, AModalChildHoldsItsParentDisabledOncePerShownWindow) {
  std::unique_ptr<WidgetWindow> parent = Make();
  parent->Show();
  Run("globalThis.modal = { modal: true }");
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate());
  ConvertValueToDictionary(isolate(), Run("modal"), &options);
  auto first = std::make_unique<WidgetWindow>(options, parent.get(), &model_);
  auto second = std::make_unique<WidgetWindow>(options, parent.get(), &model_);

  // Shown twice, hidden once: the parent comes back.
  first->Show();
  first->Show();
  EXPECT_FALSE(parent->IsEnabled());
  first->Hide();
  EXPECT_TRUE(parent->IsEnabled());
  EXPECT_EQ(parent->modal_child_count(), 0);

  // Two modal children: disabled until both went; the application's wish waits for them.
  first->Show();
  second->Show();
  first->Hide();
  parent->SetEnabled(true);
  EXPECT_FALSE(parent->IsEnabled());
  second->CloseImmediately();
  EXPECT_TRUE(parent->IsEnabled());
  EXPECT_TRUE(parent->IsFocused());
  parent->SetEnabled(false);
  EXPECT_FALSE(parent->IsEnabled());
  first->Show();
  first->Hide();
  EXPECT_FALSE(parent->IsEnabled());
}

// Answers `code` for the points above `below_y`, and records what it was asked.
class StripProvider : public WindowHitTestProvider {
 public:
  StripProvider(int32_t code, int32_t below_y) : code_(code), below_y_(below_y) {}
  int32_t HitTestWindowPoint(const WindowPoint& point) override {
    asked.push_back(point);
    return point.y < below_y_ ? code_ : 0;
  }
  std::vector<WindowPoint> asked;

 private:
  int32_t code_;
  int32_t below_y_;
};

TEST_F(WindowRootViewTest, HitTestProvidersAnswerBeforeTheFrameInTheirOrder) {
  std::unique_ptr<WidgetWindow> window = Make();
  StripProvider drag(views::kHitCaption, 30), edge(views::kHitLeft, 60);
  window->AddHitTestProvider(&drag);
  window->AddHitTestProvider(&edge);
  window->AddHitTestProvider(&drag);
  EXPECT_EQ(window->hit_test_providers().size(), 2u);
  EXPECT_EQ(window->WidgetHitTest({10, 5}), views::kHitCaption);
  EXPECT_EQ(window->WidgetHitTest({10, 40}), views::kHitLeft);
  EXPECT_EQ(window->WidgetHitTest({10, 100}), views::kHitClient);
  EXPECT_EQ(window->WidgetHitTest({10, 1000}), views::kHitNowhere);
  EXPECT_EQ(drag.asked.size(), 3u);
  window->RemoveHitTestProvider(&drag);
  EXPECT_EQ(window->WidgetHitTest({10, 5}), views::kHitLeft);
  window->RemoveHitTestProvider(&edge);
  EXPECT_EQ(window->WidgetHitTest({10, 5}), views::kHitClient);
}

}  // namespace
}  // namespace runtime
