// The root view of a platform window and its menu bar. The root view is what the window's widget
// shows: the window's content view and, for a framed window with a menu, the menu bar across the
// top (20 units high). It registers the menu items' accelerators with the widget's focus manager
// and carries the menu bar's Alt-key behaviour: in show-on-Alt mode Alt alone shows the bar and
// moves the focus into it, and again hides it and gives the focus back; Alt+letter opens the
// submenu whose label marks that letter; the mnemonic underlines follow Alt while the bar shows.
// The bar has one button per top-level item and opens submenus through a SubmenuRunner over the
// toolkit's menu runner. UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOW_ROOT_VIEW_H_
#define BRONTILE_RUNTIME_WIN_WINDOW_ROOT_VIEW_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/input_events.h"
#include "engine/views/controls.h"
#include "engine/views/focus_manager.h"
#include "engine/views/menu_model.h"
#include "engine/views/menu_runner.h"
#include "engine/views/view.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {

class WidgetWindow;
class WindowMenuBar;

inline constexpr int32_t kMenuBarHeight = 20;
inline constexpr views::Color kMenuBarBackgroundColor = 0xFFE9E9E9;
// The desktop's menu text colour (the system colour of menu text).
inline constexpr views::Color kMenuTextColor = 0xFF000000;
// The accessibility role of a menu bar.
inline constexpr int32_t kMenuBarAccessibleRole = 123;

class WindowRootView : public views::View {
 public:
  explicit WindowRootView(WidgetWindow* window);
  ~WindowRootView() override;
  const char* GetClassName() const override { return "WindowRootView"; }

  // The view the window shows below the menu bar (kept by its owner; null: none).
  void SetContentView(views::View* view);
  views::View* content_view() const { return content_view_.view(); }

  // A model gives the window its accelerators and, on a framed window, its menu bar; null takes
  // both away. The model must outlive its use here (or be replaced first).
  void SetMenu(views::MenuModel* model);
  bool HasMenuBar() const { return menu_bar_ != nullptr; }
  int32_t MenuBarHeight() const { return kMenuBarHeight; }
  WindowMenuBar* menu_bar() const { return menu_bar_.get(); }
  void SetMenuBarShownOnAlt(bool shown_on_alt) { shown_on_alt_ = shown_on_alt; }
  bool IsMenuBarShownOnAlt() const { return shown_on_alt_; }
  void SetMenuBarVisible(bool visible);
  bool IsMenuBarVisible() const { return menu_bar_visible_; }
  bool alt_pressed() const { return alt_pressed_; }

  // Every keyboard event the accelerators left: true when the bar took it (Alt+letter opened a
  // submenu), so that it goes no further.
  bool HandleMenuBarKey(const engine::KeyboardInputEvent& event);
  // A key nobody else took: F10 alone (going down) opens the bar's first menu as Alt and its
  // mnemonic do, the bar shown first when hidden; true when it did.
  bool HandleUnhandledMenuBarKey(const engine::KeyboardInputEvent& event);
  // The menu bar let the focus go: the view that had it before gets it back.
  void RestoreFocusAfterMenuBar();
  // The window was deactivated, or the mouse went down in it.
  void ClearAltPressed() { alt_pressed_ = false; }
  // The accelerators the menu registered, in their order.
  size_t accelerator_count() const { return accelerators_.size(); }

  void Layout() override;
  bool AcceleratorPressed(const views::Accelerator& accelerator) override;

 private:
  struct MenuItemRef {
    size_t index = 0;
    base::WeakReference<views::MenuModel> model;
  };
  void BuildAccelerators(views::MenuModel* model);
  void RegisterAccelerators();
  void UnregisterAccelerators();
  void ShowMenuBar(bool visible);
  bool HasContentView() const { return content_view_.view() != nullptr; }
  void RememberFocus();

  WidgetWindow* window_;
  std::unique_ptr<WindowMenuBar> menu_bar_;
  bool shown_on_alt_ = false;
  bool menu_bar_visible_ = false;
  bool alt_pressed_ = false;
  std::map<views::Accelerator, MenuItemRef> accelerators_;
  // Remembers the view that had the focus before the menu bar took it.
  std::unique_ptr<views::ViewTracker> focus_keeper_;
  views::ViewTracker content_view_;
};

// One button of the menu bar, for a top-level item; its tag is the item's index.
class MenuBarButton : public views::LabelButton {
 public:
  MenuBarButton(const std::u16string& label, views::Color background, PressedCallback callback);
  const char* GetClassName() const override { return "MenuBarButton"; }

  // The mnemonic character (upper case for a to z), 0 without one.
  char16_t accelerator() const { return accelerator_; }
  void SetShowUnderline(bool show);
  bool show_underline() const { return show_underline_; }
  // The text widths up to the start and to the end of the mnemonic character.
  std::pair<int32_t, int32_t> underline_span() const { return underline_span_; }
  void SetTextColor(views::Color color);
  views::Color text_color() const { return text_color_; }
  views::Color background_color() const { return background_color_; }
  // The highlight colour of the ink drop: a contrast colour of the background.
  views::Color ink_drop_base_color() const;

 protected:
  void OnPaintContents(views::Canvas* canvas) override;

 private:
  char16_t accelerator_ = 0;
  bool show_underline_ = false;
  std::pair<int32_t, int32_t> underline_span_;
  views::Color text_color_ = 0xFF000000;
  views::Color background_color_;
};

class SubmenuRunner;

class WindowMenuBar : public views::AccessiblePaneView, public NativeWindowObserver {
 public:
  WindowMenuBar(WidgetWindow* window, WindowRootView* root_view);
  ~WindowMenuBar() override;
  const char* GetClassName() const override { return "WindowMenuBar"; }

  void SetMenu(views::MenuModel* model);
  views::MenuModel* model() const { return model_.get(); }
  void SetAcceleratorUnderlines(bool show);
  bool HasAcceleratorKey(char16_t key) const;
  void ActivateAcceleratorKey(char16_t key);
  // The first top-level item with a submenu opens it as from the keyboard; false when none does.
  bool ActivateFirstMenu();
  // The submenu button under a point of the screen: its model and the button; none elsewhere.
  std::optional<std::pair<views::MenuModel*, MenuBarButton*>> FindSubmenuButtonAt(const views::Point& screen_point);
  // The press of the button for item `index`.
  void OpenSubmenu(size_t index, const views::Event& event);
  void UpdateColors();
  MenuBarButton* button(size_t index) const;
  size_t button_count() const { return children().size(); }
  views::Color background_color() const { return background_color_; }
  // The open submenu's runner (null when none is open).
  SubmenuRunner* active_runner() const { return runner_.get(); }
  // The runner tells the bar that its menu closed, after taking itself back from the bar.
  std::unique_ptr<SubmenuRunner> TakeRunner(SubmenuRunner* runner) {
    return runner_.get() == runner ? std::move(runner_) : nullptr;
  }
  void OnSubmenuClosed();

  bool AcceleratorPressed(const views::Accelerator& accelerator) override;

 protected:
  void OnPaneFocusChanged(bool has_focus) override;
  // NativeWindowObserver: the window's state changed.
  void OnWindowFocus() override { UpdateColorsAndUnderlines(); }
  void OnWindowBlur() override { UpdateColorsAndUnderlines(); }

 private:
  void UpdateColorsAndUnderlines();

  views::Color background_color_ = kMenuBarBackgroundColor;
  base::WeakReference<NativeWindow> window_;
  WindowRootView* root_view_;
  base::WeakReference<views::MenuModel> model_;
  std::unique_ptr<SubmenuRunner> runner_;
  bool alt_registered_ = false;
  base::WeakReferenceFactory<WindowMenuBar> weak_factory_{this};
};

// Runs one submenu of the menu bar; while it is open, the pointer moving onto another submenu
// button closes it and opens that one.
class SubmenuRunner : public views::MenuRunnerListener {
 public:
  explicit SubmenuRunner(WindowMenuBar* menu_bar);
  ~SubmenuRunner() override;

  void RunSubmenu(views::MenuModel* submenu, MenuBarButton* button, views::MenuSourceType source_type);
  int32_t open_button_tag() const { return open_button_tag_; }
  bool opened_by_keyboard() const { return opened_by_keyboard_; }
  views::MenuRunner* menu_runner() const { return menu_runner_.get(); }

  // views::MenuRunnerListener:
  void OnMenuPointerMoved(views::MenuRunner* runner, const views::Point& screen_point) override;
  // Left and Right at the top of the open menu: the bar's previous or next menu opens in its place
  // (from the keyboard: its first item highlighted).
  bool OnMenuNavigateSibling(views::MenuRunner* runner, int32_t direction) override;

 private:
  void OnMenuClosed();

  WindowMenuBar* menu_bar_;
  int32_t open_button_tag_ = -1;
  std::unique_ptr<views::MenuRunner> menu_runner_;
  base::WeakReference<views::View> pending_button_;
  bool pending_by_keyboard_ = false;
  bool opened_by_keyboard_ = false;
  base::WeakReferenceFactory<SubmenuRunner> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOW_ROOT_VIEW_H_
