/*
 * Lays out a window's content below an optional menu bar, maps accelerators to menu items, and
 * turns keys, clicks and pointer moves into open submenus. Keyboard and mouse both end in a
 * button's activation, whose callback runs WindowMenuBar::OpenSubmenu; that activates a plain item
 * or hands a submenu to a fresh SubmenuRunner. When the menu closes, the runner takes itself out
 * of the bar, has the focus restored and then activates a neighbouring button if one is pending.
 * Menu models are kept as weak references, so a menu may go away while the bar or the accelerator
 * map still refers to it.
 */
#include "runtime/win/window_root_view.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "base/location.h"
#include "engine/views/command_flags.h"
#include "base/task/task_runner.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/canvas.h"
#include "engine/views/layout.h"
#include "engine/views/text_shaper.h"
#include "engine/views/widget.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// Modifier bits of a key event that do not change what Alt+letter means.
constexpr int32_t kLockAndSideBits = engine::kCapsLockOn | engine::kNumLockOn | engine::kIsLeft;
// Leaves the left and right bits in place, so the second modifier test in HandleMenuBarKey can ask
// for exactly Alt plus the right-side bit.
constexpr int32_t kLockBits = engine::kCapsLockOn | engine::kNumLockOn;

// The toolkit's flags of an accelerator's modifiers, for the model's activation.
int32_t EventFlagsOfAccelerator(const views::Accelerator& accelerator) { return accelerator.modifiers(); }

bool IsAltKey(const engine::KeyboardInputEvent& event) { return engine::KeyCodeOf(event) == engine::kVkeyMenu; }

// Black or white, whichever stands out more against `background`, at the given alpha.
views::Color ContrastColor(views::Color background, uint8_t alpha) {
  const int32_t r = (background >> 16) & 0xFF, g = (background >> 8) & 0xFF, b = background & 0xFF;
  // The weights add up to 1000, so luma stays within 0 to 255. The bar's grey 0xE9E9E9 has 233 in
  // each channel, giving 233 and therefore black.
  const int32_t luma = (r * 299 + g * 587 + b * 114) / 1000;
  return views::ColorWithAlpha(luma >= 128 ? 0xFF000000u : 0xFFFFFFFFu, alpha);
}

}  // namespace

// WindowRootView

WindowRootView::WindowRootView(WidgetWindow* window)
    : window_(window), focus_keeper_(std::make_unique<views::ViewTracker>()) {
  set_owned_by_holder();
}

WindowRootView::~WindowRootView() {
  focus_keeper_.reset();
  // The focus manager was given this view as the accelerators' target, so the registration has to
  // end before the view does.
  UnregisterAccelerators();
  accelerators_.clear();
  if (menu_bar_) {
    // The bar is both a child view and held by menu_bar_, so it leaves the child list before the
    // pointer destroys it.
    if (menu_bar_->parent()) RemoveChildView(menu_bar_.get());
    menu_bar_.reset();
  }
  window_ = nullptr;
}

// The old view is only detached, not deleted, since its owner keeps it. Passing the current view
// again neither removes nor adds it and just lays out anew. With null, Layout returns at once
// because there is nothing to place.
void WindowRootView::SetContentView(views::View* view) {
  if (views::View* old = content_view_.view(); old && old != view && old->parent() == this) RemoveChildView(old);
  content_view_.SetView(view);
  // Index 0 puts the content ahead of the menu bar in the child order, even when the bar was added
  // first.
  if (view && view->parent() != this) AddChildViewAtRaw(view, 0);
  InvalidateLayout();
  Layout();
}

void WindowRootView::UnregisterAccelerators() {
  if (views::FocusManager* manager = GetFocusManager()) manager->UnregisterAccelerators(this);
}

void WindowRootView::RegisterAccelerators() {
  views::FocusManager* manager = GetFocusManager();
  if (!manager) return;
  for (const auto& [accelerator, item] : accelerators_)
    manager->RegisterAccelerator(accelerator, views::AcceleratorManager::Priority::kNormal, this);
}

// Fills accelerators_ and registers nothing; SetMenu does that afterwards. If File holds Open and
// Edit, to its right, holds Find, both with the same accelerator, Edit is walked first, Find takes
// the entry, and try_emplace leaves it alone when Open comes up.
void WindowRootView::BuildAccelerators(views::MenuModel* model) {
  // Of the items with one accelerator, the last in the menu's order (submenus where they sit) takes
  // it. The walk goes backwards, so the first item seen keeps it, and without recursion, so however
  // deep the menus nest the stack does not grow. A submenu several menus hold is walked once, at
  // its last place: its items could take nothing at an earlier one.
  // The script the items' hooks run may change or drop menus on the way: a menu that went is left.
  struct Step {
    base::WeakReference<views::MenuModel> model;
    size_t next;  // items before it are still to be seen
  };
  std::vector<Step> pending;
  // Pointers in this set are only compared, never followed. It also ends the walk when a menu
  // contains itself through its submenus.
  std::unordered_set<const views::MenuModel*> seen;
  if (model && seen.insert(model).second) pending.push_back({model->GetWeakReference(), model->GetItemCount()});
  while (!pending.empty()) {
    // This reference is invalid once a submenu is pushed, because the vector may reallocate.
    // Nothing reads it after the push.
    Step& step = pending.back();
    views::MenuModel* from = step.model.get();
    if (!from || step.next == 0) {
      pending.pop_back();
      continue;
    }
    // Counting down before any of the checks means that every turn makes progress, whichever way
    // it ends.
    const size_t i = --step.next;
    // A menu may have shrunk since its count was taken. Positions past the new end are skipped
    // until the countdown reaches items that exist.
    if (i >= from->GetItemCount()) continue;
    if (from->GetTypeAt(i) == views::MenuModel::kTypeSubmenu) {
      views::MenuModel* submenu = from->GetSubmenuModelAt(i);
      if (submenu && seen.insert(submenu).second)
        pending.push_back({submenu->GetWeakReference(), submenu->GetItemCount()});
      continue;
    }
    views::Accelerator accelerator;
    if (from->GetAcceleratorAt(i, &accelerator) && from->ShouldRegisterAcceleratorAt(i))
      accelerators_.try_emplace(accelerator, MenuItemRef{i, from->GetWeakReference()});
  }
}

// A second model reuses the existing bar and replaces its buttons. The old accelerators are
// unregistered before the map is rebuilt, and the new ones registered only once it is complete, so
// the focus manager's entries match the map.
void WindowRootView::SetMenu(views::MenuModel* model) {
  if (model) {
    UnregisterAccelerators();
    accelerators_.clear();
    BuildAccelerators(model);
    RegisterAccelerators();
    if (window_ && window_->has_frame()) {
      if (!menu_bar_) {
        menu_bar_ = std::make_unique<WindowMenuBar>(window_, this);
        menu_bar_->set_owned_by_holder();
      }
      // In show-on-Alt mode the new bar stays hidden until a key or SetMenuBarVisible shows it.
      // Without a content view it is not shown here either.
      if (!shown_on_alt_ && HasContentView() && !menu_bar_visible_) ShowMenuBar(true);
      menu_bar_->SetMenu(model);
      Layout();
    }
    return;
  }
  UnregisterAccelerators();
  accelerators_.clear();
  if (HasContentView() && menu_bar_visible_) ShowMenuBar(false);
  // ShowMenuBar(false) is skipped when the content view has gone, though the bar may still be a
  // child. This covers that case before the bar is destroyed.
  if (menu_bar_ && menu_bar_->parent()) RemoveChildView(menu_bar_.get());
  menu_bar_.reset();
  menu_bar_visible_ = false;
  Layout();
}

// Needs a live menu_bar_, which the callers make sure of, and a real change of state. The flag is
// set first because Layout reads it, and because a RestoreFocusAfterMenuBar that runs during the
// removal then sees the bar as hidden and does not hide it twice.
void WindowRootView::ShowMenuBar(bool visible) {
  menu_bar_visible_ = visible;
  if (visible)
    AddChildViewRaw(menu_bar_.get());
  else
    RemoveChildView(menu_bar_.get());
  Layout();
}

void WindowRootView::SetMenuBarVisible(bool visible) {
  if (!HasContentView() || !menu_bar_ || visible == menu_bar_visible_) return;
  ShowMenuBar(visible);
}

// Has to run before the bar takes the focus; afterwards it would record one of the bar's own
// buttons. Without a focus manager it stores null, and nothing is restored later.
void WindowRootView::RememberFocus() {
  views::FocusManager* manager = GetFocusManager();
  focus_keeper_->SetView(manager ? manager->GetFocusedView() : nullptr);
}

// An Alt press spans two calls: the key going down sets alt_pressed_, and the key coming up acts
// only if the flag is still set. With Alt down, Tab down, Alt up, the Tab reaches the last step
// and clears the flag, so the release does nothing to the bar.
bool WindowRootView::HandleMenuBarKey(const engine::KeyboardInputEvent& event) {
  if (!menu_bar_) return false;
  const bool key_down = event.type == engine::kRawKeyDown;
  const bool key_up = event.type == engine::kKeyUp;
  // 1. The underlines follow Alt while the bar shows.
  if (menu_bar_visible_ && IsAltKey(event)) menu_bar_->SetAcceleratorUnderlines(key_down);
  // 2. Alt+letter opens the submenu whose label marks the letter.
  if (key_down && engine::KeyCodeOf(event) >= 'A' && engine::KeyCodeOf(event) <= 'Z' &&
      ((event.modifiers & ~kLockAndSideBits) == engine::kAltKey ||
       (event.modifiers & ~kLockBits) == (engine::kAltKey | engine::kIsRight)) &&
      menu_bar_->HasAcceleratorKey(static_cast<char16_t>(engine::KeyCodeOf(event)))) {
    // The bar has to be in the view tree before it can take the focus, so it is shown first.
    if (!menu_bar_visible_ && HasContentView()) ShowMenuBar(true);
    RememberFocus();
    menu_bar_->SetPaneFocusAndFocusDefault();
    menu_bar_->ActivateAcceleratorKey(static_cast<char16_t>(engine::KeyCodeOf(event)));
    return true;
  }
  // 3. Alt goes down.
  if (key_down && IsAltKey(event)) {
    alt_pressed_ = true;
    // Alt going down is only noted. False lets the key travel on to the content.
    return false;
  }
  // 4. Alt alone comes up.
  if (key_up && IsAltKey(event) && alt_pressed_) {
    alt_pressed_ = false;
    // In show-on-Alt mode this toggles the bar: a hidden bar appears and gets the focus below, a
    // visible one goes and the focus step is skipped. In the other mode the bar stays as it is,
    // and Alt only moves the focus into it if it shows.
    if (shown_on_alt_ && HasContentView()) ShowMenuBar(!menu_bar_visible_);
    RememberFocus();
    if (menu_bar_visible_) {
      menu_bar_->SetPaneFocusAndFocusDefault();
      // Step 1 switched the underlines off for this same key-up if the bar was already showing.
      // With the focus in the bar they have to be on again.
      menu_bar_->SetAcceleratorUnderlines(true);
    }
    return false;
  }
  // 5. Anything else ends an Alt press.
  alt_pressed_ = false;
  return false;
}

// The modifier mask leaves out the lock keys, so Caps Lock or Num Lock does not stop F10, while
// Shift, Control, Alt, Meta or AltGr does.
bool WindowRootView::HandleUnhandledMenuBarKey(const engine::KeyboardInputEvent& event) {
  if (!menu_bar_ || event.type != engine::kRawKeyDown || engine::KeyCodeOf(event) != engine::kVkeyF1 + 9 ||
      (event.modifiers & (engine::kShiftKey | engine::kControlKey | engine::kAltKey | engine::kMetaKey |
                          engine::kAltGrKey)) != 0)
    return false;
  // The search for a submenu comes before any change, so with a menu of plain items only, F10
  // neither shows the bar nor moves the focus. A model that has gone counts as having no submenu.
  views::MenuModel* model = menu_bar_->model();
  bool has_menu = false;
  for (size_t i = 0; model && i < model->GetItemCount(); ++i)
    has_menu = has_menu || model->GetTypeAt(i) == views::MenuModel::kTypeSubmenu;
  if (!has_menu) return false;
  // Ends a pending Alt press, so a later Alt release is not taken for Alt alone.
  alt_pressed_ = false;
  if (!menu_bar_visible_ && HasContentView()) ShowMenuBar(true);
  RememberFocus();
  menu_bar_->SetPaneFocusAndFocusDefault();
  return menu_bar_->ActivateFirstMenu();
}

// May run twice for one closing menu, from OnPaneFocusChanged and from OnSubmenuClosed. The second
// run asks for the same view again and finds an Alt-shown bar already hidden.
void WindowRootView::RestoreFocusAfterMenuBar() {
  if (views::View* kept = focus_keeper_->view()) {
    if (views::FocusManager* manager = GetFocusManager())
      manager->SetFocusedViewWithReason(kept, views::FocusManager::FocusChangeReason::kFocusRestore);
  }
  if (shown_on_alt_ && HasContentView() && menu_bar_visible_) ShowMenuBar(false);
}

void WindowRootView::Layout() {
  views::View* content = content_view_.view();
  if (!content) return;
  const int32_t w = std::max(0, width()), h = std::max(0, height());
  if (menu_bar_ && menu_bar_visible_) {
    menu_bar_->SetBounds(0, 0, w, kMenuBarHeight);
    // In an 800 by 600 window the bar takes 800 by 20 and the content 800 by 580 from y = 20. A
    // window 15 high would give the content -5, which the maximum turns into 0.
    content->SetBounds(0, kMenuBarHeight, w, std::max(0, h - kMenuBarHeight));
  } else {
    if (menu_bar_) menu_bar_->SetBounds(0, 0, 0, 0);
    content->SetBounds(0, 0, w, h);
  }
  views::View::Layout();
  // Reported last, so the window sees the bounds just set.
  if (window_) window_->ReportViewState();
}

// False means the key was not used: the accelerator is unknown, its menu has gone, or the item is
// disabled. Enabled state is asked at each press, so an item enabled later works without
// rebuilding the map.
bool WindowRootView::AcceleratorPressed(const views::Accelerator& accelerator) {
  auto it = accelerators_.find(accelerator);
  if (it == accelerators_.end()) return false;
  views::MenuModel* model = it->second.model.get();
  if (!model || !model->IsEnabledAt(it->second.index)) return false;
  // The extra flag lets the model tell an accelerator from a click, which passes 0 in OpenSubmenu.
  model->ActivatedAt(it->second.index, EventFlagsOfAccelerator(accelerator) | views::kEventFlagFromAccelerator);
  return true;
}

// MenuBarButton

MenuBarButton::MenuBarButton(const std::u16string& label, views::Color background, PressedCallback callback)
    : views::LabelButton(std::move(callback)), background_color_(background) {
  // Position stays -1 when the label marks no character, which leaves accelerator_ at 0. For the
  // text "Edit" with position 1 and span 1, the accelerator is 'D' and the underline runs from the
  // width of "E" to the width of "Ed".
  int32_t position = -1, span = 0;
  std::u16string text = views::RemoveMnemonicMarkers(label, &position, &span);
  SetText(text);
  SetFocusBehavior(FocusBehavior::kAlways);
  if (position >= 0 && span > 0) {
    char16_t c = text[position];
    // Only a to z are folded, to match the key codes 'A' to 'Z' that HandleMenuBarKey looks up.
    // Any other marked character is kept as it is.
    accelerator_ = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    underline_span_ = {views::GetStringWidth(std::u16string_view(text).substr(0, position), font()),
                       views::GetStringWidth(std::u16string_view(text).substr(0, position + span), font())};
  }
}

void MenuBarButton::SetShowUnderline(bool show) {
  // Alt events and focus changes set this repeatedly, so an unchanged value must not cause a
  // repaint.
  if (show_underline_ == show) return;
  show_underline_ = show;
  SchedulePaint();
}

void MenuBarButton::SetTextColor(views::Color color) {
  // Kept apart from the label's own colour because OnPaintContents draws the underline with it.
  text_color_ = color;
  SetEnabledTextColor(color);
}

views::Color MenuBarButton::ink_drop_base_color() const { return ContrastColor(background_color_, 129); }

void MenuBarButton::OnPaintContents(views::Canvas* canvas) {
  views::LabelButton::OnPaintContents(canvas);
  if (!show_underline_ || accelerator_ == 0) return;
  const views::Rect contents = GetContentsBounds();
  // Just below the baseline of the label as the canvas draws it (centred on the contents).
  int32_t y = contents.y() + font().GetHeight() - 1;
  // With contents 20 high, ascent 11 and descent 3, the baseline lies at (20 - 14) / 2 + 11 = 14
  // and the line is drawn at 15. If shaping fails, the estimate from the font height stands.
  views::ShapedText shaped;
  if (views::ShapeText(GetText(), font().family, float(font().size), &shaped))
    y = contents.y() +
        static_cast<int32_t>(std::round((contents.height() - (shaped.ascent + shaped.descent)) / 2 + shaped.ascent)) + 1;
  canvas->FillRect(views::Rect(contents.x() + underline_span_.first, y,
                               underline_span_.second - underline_span_.first, 1),
                   text_color_);
}

// WindowMenuBar

WindowMenuBar::WindowMenuBar(WidgetWindow* window, WindowRootView* root_view)
    : window_(window->GetNativeWindowWeakReference()), root_view_(root_view) {
  SetLayoutManager(std::make_unique<views::BoxLayout>(views::BoxLayout::Orientation::kHorizontal));
  SetBackground(views::CreateSolidBackground(background_color_));
  SetAccessibleRole(kMenuBarAccessibleRole);
  window->AddObserver(this);
  UpdateColors();
}

WindowMenuBar::~WindowMenuBar() {
  // The runner holds a plain pointer to this bar, so it goes first, while the bar is still whole.
  runner_.reset();
  // The window may be destroyed before the bar. The weak reference is then null and there is
  // nothing to unregister from.
  if (NativeWindow* window = window_.get()) window->RemoveObserver(this);
  root_view_ = nullptr;
}

// Makes one button for every item, whatever its type, so a button's position and tag both equal
// the item's index at this moment. The model may change later without the buttons following, which
// is why other methods compare a tag with the current item count.
void WindowMenuBar::SetMenu(views::MenuModel* model) {
  model_ = model ? model->GetWeakReference() : base::WeakReference<views::MenuModel>();
  RemoveAllChildViews();
  if (model) {
    for (size_t i = 0; i < model->GetItemCount(); ++i) {
      auto button = std::make_unique<MenuBarButton>(
          model->GetLabelAt(i), background_color_,
          base::BindRepeating(
              [](base::WeakReference<WindowMenuBar> bar, size_t index, const views::Event& event) {
                // The callback holds the bar weakly, so a press that arrives after the bar has
                // gone does nothing.
                if (bar) bar->OpenSubmenu(index, event);
              },
              weak_factory_.GetWeakReference(), i));
      button->set_tag(static_cast<int32_t>(i));
      AddChildView(std::move(button));
    }
  }
  // Runs after the buttons exist and model_ is set, as it needs both.
  UpdateColors();
  InvalidateLayout();
  Layout();
}

MenuBarButton* WindowMenuBar::button(size_t index) const {
  // The cast relies on SetMenu adding nothing but MenuBarButton children. A child of another type
  // here would break every loop over the buttons.
  return index < children().size() ? static_cast<MenuBarButton*>(children()[index]) : nullptr;
}

void WindowMenuBar::SetAcceleratorUnderlines(bool show) {
  for (size_t i = 0; i < button_count(); ++i) button(i)->SetShowUnderline(show);
}

bool WindowMenuBar::HasAcceleratorKey(char16_t key) const {
  // Zero is what a button without a mnemonic reports, so without this test it would match such
  // buttons.
  if (key == 0) return false;
  for (size_t i = 0; i < button_count(); ++i)
    if (button(i)->accelerator() == key) return true;
  return false;
}

void WindowMenuBar::ActivateAcceleratorKey(char16_t key) {
  for (size_t i = 0; i < button_count(); ++i) {
    if (button(i)->accelerator() == key) {
      // The event type matters: OpenSubmenu reads a key press as a keyboard source. If two labels
      // mark the same letter, the first button wins and the loop stops there.
      views::KeyEvent event(views::kEventKeyPressed, key, views::kEventFlagAltDown);
      button(i)->Activate(&event);
      return;
    }
  }
}

bool WindowMenuBar::ActivateFirstMenu() {
  views::MenuModel* model = model_.get();
  if (!model) return false;
  for (size_t i = 0; i < button_count(); ++i) {
    const size_t index = static_cast<size_t>(button(i)->tag());
    // Passes over plain items, and over buttons whose index the model no longer has.
    if (index >= model->GetItemCount() || model->GetTypeAt(index) != views::MenuModel::kTypeSubmenu) continue;
    views::KeyEvent event(views::kEventKeyPressed, engine::kVkeyF1 + 9, 0);
    button(i)->Activate(&event);
    return true;
  }
  return false;
}

std::optional<std::pair<views::MenuModel*, MenuBarButton*>> WindowMenuBar::FindSubmenuButtonAt(
    const views::Point& screen_point) {
  views::MenuModel* model = model_.get();
  if (!model) return std::nullopt;
  for (size_t i = 0; i < button_count(); ++i) {
    MenuBarButton* b = button(i);
    // Copied afresh for each button, since the conversion changes the point in place.
    views::Point local = screen_point;
    views::View::ConvertPointFromScreen(b, &local);
    const size_t index = static_cast<size_t>(b->tag());
    if (b->HitTestPoint(local) && index < model->GetItemCount() &&
        model->GetTypeAt(index) == views::MenuModel::kTypeSubmenu)
      return std::make_pair(model, b);
  }
  return std::nullopt;
}

void WindowMenuBar::OpenSubmenu(size_t index, const views::Event& event) {
  SetAcceleratorUnderlines(pane_has_focus());
  views::MenuModel* model = model_.get();
  if (!model) return;
  // Moves the focus to the root view only when it lies outside both the root view itself and the
  // bar. A focused bar button keeps it, so keyboard use of the bar is not interrupted.
  if (root_view_ && !root_view_->HasFocus() && !Contains(GetFocusManager() ? GetFocusManager()->GetFocusedView() : nullptr))
    root_view_->RequestFocus();
  if (index < model->GetItemCount() && model->GetTypeAt(index) == views::MenuModel::kTypeSubmenu) {
    MenuBarButton* b = nullptr;
    for (size_t i = 0; i < button_count(); ++i)
      if (button(i)->tag() == static_cast<int32_t>(index)) b = button(i);
    const views::MenuSourceType source = event.type() == views::kEventKeyPressed || event.type() == views::kEventKeyReleased
                                             ? views::MenuSourceType::kKeyboard
                                             : views::MenuSourceType::kMouse;
    // A new runner replaces the old one (whose menu the new run closes as replaced).
    std::unique_ptr<SubmenuRunner> old = std::move(runner_);
    // The old runner stays alive in a local until this call ends, so its close callback can still
    // run. By then runner_ holds the new one, TakeRunner gives the old one nothing, and it leaves
    // the focus alone.
    runner_ = std::make_unique<SubmenuRunner>(this);
    runner_->RunSubmenu(model->GetSubmenuModelAt(index), b, source);
    return;
  }
  model->ActivatedAt(index, 0);
}

void WindowMenuBar::OnSubmenuClosed() {
  RemovePaneFocus();
  // Does not wait for a change of pane focus, so a menu opened with the mouse also leads to the
  // restore. If the pane still has the focus, nothing is given back yet.
  if (root_view_ && !pane_has_focus()) root_view_->RestoreFocusAfterMenuBar();
}

void WindowMenuBar::UpdateColors() {
  if (!model_) return;
  for (size_t i = 0; i < button_count(); ++i) button(i)->SetTextColor(kMenuTextColor);
}

void WindowMenuBar::UpdateColorsAndUnderlines() {
  UpdateColors();
  SetAcceleratorUnderlines(pane_has_focus());
}

void WindowMenuBar::OnPaneFocusChanged(bool has_focus) {
  // The flag keeps Alt from being registered twice. It is set only when a focus manager was there,
  // so otherwise the next gain of focus tries again.
  if (has_focus && !alt_registered_) {
    // Alt while the bar has the focus leaves it, as Escape does.
    if (views::FocusManager* manager = GetFocusManager()) {
      manager->RegisterAccelerator(views::Accelerator(engine::kVkeyMenu, views::kEventFlagAltDown),
                                   views::AcceleratorManager::Priority::kHigh, this);
      alt_registered_ = true;
    }
  }
  if (!has_focus && alt_registered_) {
    // The pane's own keys went with the pane focus; the Alt key goes with them.
    alt_registered_ = false;
  }
  SetAcceleratorUnderlines(has_focus);
  if (!has_focus && root_view_) root_view_->RestoreFocusAfterMenuBar();
}

bool WindowMenuBar::AcceleratorPressed(const views::Accelerator& accelerator) {
  // Alt is passed on as Escape, so both keys leave the bar by the same path in the base class.
  // Other keys go through unchanged.
  if (accelerator.key_code() == engine::kVkeyMenu && pane_has_focus()) {
    return views::AccessiblePaneView::AcceleratorPressed(views::Accelerator(engine::kVkeyEscape, 0));
  }
  return views::AccessiblePaneView::AcceleratorPressed(accelerator);
}

// SubmenuRunner

SubmenuRunner::SubmenuRunner(WindowMenuBar* menu_bar) : menu_bar_(menu_bar) {}

// Members are destroyed in reverse order, so weak_factory_, declared last, goes before
// menu_runner_. A close callback during teardown then finds a null reference instead of a
// half-destroyed runner.
SubmenuRunner::~SubmenuRunner() = default;

void SubmenuRunner::RunSubmenu(views::MenuModel* submenu, MenuBarButton* button, views::MenuSourceType source_type) {
  if (!submenu || !button) return;
  views::Rect anchor = button->GetBoundsInScreen();
  // The anchor is one unit shorter than the button, 19 for a height of 20. The maximum keeps an
  // empty button from giving -1.
  anchor = views::Rect(anchor.x(), anchor.y(), anchor.width(), std::max(0, anchor.height() - 1));
  if (source_type == views::MenuSourceType::kKeyboard) opened_by_keyboard_ = true;
  // Both ways of moving to another menu compare against this tag to tell the open button from its
  // neighbours.
  open_button_tag_ = button->tag();
  menu_runner_ = std::make_unique<views::MenuRunner>(
      submenu, views::MenuRunner::kHasMnemonics | views::MenuRunner::kContextMenu,
      base::BindRepeating([](base::WeakReference<SubmenuRunner> self) { if (self) self->OnMenuClosed(); },
                          weak_factory_.GetWeakReference()));
  menu_runner_->set_listener(this);
  menu_runner_->RunMenuAt(button->GetWidget(), button, anchor, views::MenuRunner::kAnchorTopRight, source_type);
}

void SubmenuRunner::OnMenuPointerMoved(views::MenuRunner* runner, const views::Point& screen_point) {
  if (opened_by_keyboard_) {
    // The first pointer event after a keyboard open only ends the keyboard mode.
    opened_by_keyboard_ = false;
    return;
  }
  auto found = menu_bar_->FindSubmenuButtonAt(screen_point);
  if (!found || found->second->tag() == open_button_tag_) return;
  // One posted task is enough. If the pointer crosses a second button before the task runs, only
  // the target changes, and the last button reached is the one that opens.
  const bool had_pending = pending_button_.get() != nullptr;
  pending_button_ = found->second->GetWeakReference();
  if (had_pending || !base::HasCurrentTaskRunner()) return;
  base::GetCurrentTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<SubmenuRunner> self) {
            // The runner may have gone or been replaced before the task runs, hence the weak
            // reference.
            if (self && self->menu_runner_) self->menu_runner_->Cancel();
          },
          weak_factory_.GetWeakReference()));
}

bool SubmenuRunner::OnMenuNavigateSibling(views::MenuRunner* runner, int32_t direction) {
  views::MenuModel* model = menu_bar_->model();
  const size_t count = menu_bar_->button_count();
  if (!model || count < 2 || !menu_runner_) return false;
  size_t at = 0;
  while (at < count && menu_bar_->button(at)->tag() != open_button_tag_) ++at;
  // The bar may have been refilled while the menu was open, so that no button carries the tag any
  // more.
  if (at == count) return false;
  // With four buttons and the first one open, going right tries 1, 2, 3 and going left tries 3, 2,
  // 1. The open button itself is never tried; if no other has an enabled submenu, the result is
  // false.
  for (size_t step = 1; step < count; ++step) {
    MenuBarButton* next = menu_bar_->button((at + count + (direction > 0 ? step : count - step)) % count);
    const size_t index = static_cast<size_t>(next->tag());
    if (index >= model->GetItemCount() || model->GetTypeAt(index) != views::MenuModel::kTypeSubmenu ||
        !model->IsEnabledAt(index))
      continue;
    pending_button_ = next->GetWeakReference();
    pending_by_keyboard_ = true;
    // The pending button is set before this call because OnMenuClosed reads it. No member is
    // touched afterwards, since closing can destroy this runner.
    menu_runner_->Cancel();
    return true;
  }
  return false;
}

void SubmenuRunner::OnMenuClosed() {
  WindowMenuBar* bar = menu_bar_;
  base::WeakReference<views::View> pending = pending_button_;
  const bool by_keyboard = pending_by_keyboard_;
  // The bar gives this runner up; it goes when this call ends.
  std::unique_ptr<SubmenuRunner> self = bar->TakeRunner(this);
  // A runner replaced by the next one tells nobody.
  if (!self) return;
  bar->OnSubmenuClosed();
  // Looked up only after the bar has dealt with the closing, so a button removed meanwhile reads
  // as null and nothing opens.
  if (views::View* button = pending.get()) {
    if (by_keyboard) {
      // Only the event type counts here: it makes OpenSubmenu choose the keyboard source, so the
      // next runner again ignores the first pointer move.
      views::KeyEvent key(views::kEventKeyPressed, 0, 0);
      static_cast<MenuBarButton*>(button)->Activate(&key);
    } else {
      static_cast<MenuBarButton*>(button)->Activate();
    }
  }
}

}  // namespace runtime
