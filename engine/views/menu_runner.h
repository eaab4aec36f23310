// Running menus. A run records the menu (its items with their state, the anchor, the source and
// flags) on the runner and in the widget's menu history; where the window layer installed a
// presenter factory, the presenter shows it on the display (a window of its own) and makes the
// choices a person makes there. The menu stays open until an item is chosen (SelectItem,
// SelectCommand: a person's pick through the presenter, or the scripted choice of a test or of an
// automation driver), it is cancelled, another menu runs over the same widget (the first one is
// closed as replaced) or its runner is deleted. A chosen item is activated on its model with the
// event flags of the choice; the closed callback runs after every close except the runner's
// deletion.
#ifndef BRONTILE_ENGINE_VIEWS_MENU_RUNNER_H_
#define BRONTILE_ENGINE_VIEWS_MENU_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/views/event.h"
#include "engine/views/geometry.h"
#include "engine/views/menu_model.h"

namespace views {

class MenuRunner;
class View;
class Widget;

struct MenuItemRecord {
  MenuModel::ItemType type = MenuModel::kTypeCommand;
  int32_t command_id = 0;
  std::u16string label;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  // The accelerator's shortcut text (empty without one).
  std::u16string accelerator;
  std::vector<MenuItemRecord> submenu;
};

struct MenuRecord {
  enum class Outcome : int32_t { kOpen = 0, kPicked = 1, kCancelled = 2, kReplaced = 3, kDestroyed = 4 };
  // The items as they were when the menu opened.
  std::vector<MenuItemRecord> items;
  // Screen rectangle the menu is anchored at, and the anchor position (a MenuRunner::Anchor*).
  Rect anchor;
  int32_t anchor_position = 0;
  MenuSourceType source_type = MenuSourceType::kNone;
  int32_t run_flags = 0;
  bool has_menu_button = false;
  // A menu opened from the keyboard starts with its first item selected.
  bool first_item_selected = false;
  Outcome outcome = Outcome::kOpen;
  // The indices from the top menu to the chosen item, its command id and the flags of the choice.
  std::vector<size_t> picked_path;
  int32_t picked_command_id = -1;
  int32_t picked_event_flags = 0;
};

// A choice made for the next menu that opens (over any widget): by path, else by command id, or a
// cancel.
struct ScriptedMenuChoice {
  std::vector<size_t> path;
  int32_t command_id = -1;
  int32_t event_flags = 0;
  bool cancel = false;
};

class MenuRunnerListener {
 public:
  virtual ~MenuRunnerListener() = default;
  // The pointer moved (in screen coordinates) while the menu is open.
  virtual void OnMenuPointerMoved(MenuRunner* runner, const Point& screen_point) {}
  // Left (-1) or Right (+1) at the top level of the menu: a menu bar opens its neighbour's menu in
  // place of this one. False: nothing to go to.
  virtual bool OnMenuNavigateSibling(MenuRunner* runner, int32_t direction) { return false; }
};

// Shows a running menu on the display and turns what a person does there into the runner's
// choices. Made by the installed factory when a run starts (not for a run a scripted choice
// answers); hidden at once when the run ends, and deleted from a later task.
class MenuPresenter {
 public:
  virtual ~MenuPresenter() = default;
  // The run ended: the menu leaves the display now.
  virtual void Hide() = 0;
};

class MenuRunner {
 public:
  enum RunFlags : int32_t {
    kNoFlags = 0,
    kHasMnemonics = 1,
    kIsNested = 2,
    kForDrop = 4,
    kContextMenu = 8,
    kComboboxMenu = 16,
    kShouldShowMnemonics = 32,
  };
  enum AnchorPosition : int32_t {
    kAnchorTopLeft = 0,
    kAnchorTopRight = 1,
    kAnchorBottomCenter = 2,
  };

  // `model` must outlive the runs (a run whose model went away cannot be chosen from).
  MenuRunner(MenuModel* model, int32_t run_flags, base::RepeatingClosure on_menu_closed = {});
  MenuRunner(const MenuRunner&) = delete;
  MenuRunner& operator=(const MenuRunner&) = delete;
  // Closes an open menu without running the closed callback.
  ~MenuRunner();

  // Opens the menu over `parent` (may be null: the run is recorded on the runner only). A runner
  // that is already running ignores the request.
  void RunMenuAt(Widget* parent, View* menu_button, const Rect& anchor, int32_t anchor_position,
                 MenuSourceType source_type);
  bool IsRunning() const { return running_; }
  // Closes an open menu; the closed callback runs.
  void Cancel();

  // Chooses the item at `path` (indices from the top menu through submenus). Refused (false, the
  // menu stays open) unless the menu is open and every step is a visible, enabled item, the inner
  // ones submenus and the last one a command, check or radio item.
  bool SelectItem(const std::vector<size_t>& path, int32_t event_flags = 0);
  // Chooses the first item with the command id (depth first).
  bool SelectCommand(int32_t command_id, int32_t event_flags = 0);
  // Queues a choice for a later run: each run takes the oldest one and makes it from a task posted
  // to the thread's loop, so that the menu is open for what the caller does after RunMenuAt. A
  // choice that names no item that can be chosen cancels the menu. A thread without a loop keeps
  // its choices queued. Main thread only.
  static void QueueScriptedChoice(ScriptedMenuChoice choice);
  static void ClearScriptedChoices();
  static size_t GetScriptedChoiceCount();

  // Tells the listener of a pointer move while the menu is open.
  void DispatchPointerMoved(const Point& screen_point);
  // Asks the listener to go to the neighbouring menu (see MenuRunnerListener).
  bool NavigateSibling(int32_t direction);

  // The factory of the presenters that show menus (empty: menus are only recorded). Main thread.
  using PresenterFactory = std::function<std::unique_ptr<MenuPresenter>(MenuRunner* runner)>;
  static void SetPresenterFactory(PresenterFactory factory);
  MenuPresenter* presenter() const { return presenter_.get(); }
  void set_listener(MenuRunnerListener* listener) { listener_ = listener; }

  int32_t run_flags() const { return run_flags_; }
  MenuModel* model() const { return model_.get(); }
  // The last run (null before the first).
  const MenuRecord* record() const { return record_.get(); }
  Widget* widget() const { return widget_; }

 private:
  friend class Widget;
  void CancelForReplacement() { Close(MenuRecord::Outcome::kReplaced, true); }
  void OnWidgetGone();
  void ApplyScriptedChoice(ScriptedMenuChoice choice);
  // Ends the run; `notify` runs the closed callback (last: it may delete the runner).
  void Close(MenuRecord::Outcome outcome, bool notify);

  base::WeakReference<MenuModel> model_;
  int32_t run_flags_;
  base::RepeatingClosure on_menu_closed_;
  MenuRunnerListener* listener_ = nullptr;
  bool running_ = false;
  Widget* widget_ = nullptr;
  std::shared_ptr<MenuRecord> record_;
  std::unique_ptr<MenuPresenter> presenter_;
  base::WeakReferenceFactory<MenuRunner> weak_factory_{this};
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_MENU_RUNNER_H_
