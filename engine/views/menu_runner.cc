#include "engine/views/menu_runner.h"

#include <deque>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/views/screen.h"
#include "engine/views/widget.h"

namespace views {
namespace {

// Submenus deeper than this are not recorded (a model that contains itself).
constexpr int kMaxRecordedDepth = 16;

std::vector<MenuItemRecord> RecordItems(MenuModel* model, int depth) {
  std::vector<MenuItemRecord> items;
  if (!model || depth > kMaxRecordedDepth) return items;
  const size_t count = model->GetItemCount();
  for (size_t i = 0; i < count; ++i) {
    MenuItemRecord item;
    item.type = model->GetTypeAt(i);
    item.command_id = model->GetCommandIdAt(i);
    item.label = model->GetLabelAt(i);
    item.checked = model->IsItemCheckedAt(i);
    item.enabled = model->IsEnabledAt(i);
    item.visible = model->IsVisibleAt(i);
    item.accelerator = model->GetAcceleratorTextAt(i);
    if (item.type == MenuModel::kTypeSubmenu) item.submenu = RecordItems(model->GetSubmenuModelAt(i), depth + 1);
    items.push_back(std::move(item));
  }
  return items;
}

bool FindCommand(MenuModel* model, int32_t command_id, std::vector<size_t>* path, int depth) {
  if (!model || depth > kMaxRecordedDepth) return false;
  for (size_t i = 0; i < model->GetItemCount(); ++i) {
    path->push_back(i);
    MenuModel::ItemType type = model->GetTypeAt(i);
    if (type == MenuModel::kTypeSubmenu) {
      if (FindCommand(model->GetSubmenuModelAt(i), command_id, path, depth + 1)) return true;
    } else if (type != MenuModel::kTypeSeparator && model->GetCommandIdAt(i) == command_id) {
      return true;
    }
    path->pop_back();
  }
  return false;
}

MenuRunner::PresenterFactory& Presenters() {
  static auto* factory = new MenuRunner::PresenterFactory();
  return *factory;
}

std::deque<ScriptedMenuChoice>& ScriptedChoices() {
  static auto* choices = new std::deque<ScriptedMenuChoice>();
  return *choices;
}

}  // namespace

void MenuRunner::SetPresenterFactory(PresenterFactory factory) { Presenters() = std::move(factory); }

void MenuRunner::QueueScriptedChoice(ScriptedMenuChoice choice) { ScriptedChoices().push_back(std::move(choice)); }
void MenuRunner::ClearScriptedChoices() { ScriptedChoices().clear(); }
size_t MenuRunner::GetScriptedChoiceCount() { return ScriptedChoices().size(); }

void MenuRunner::ApplyScriptedChoice(ScriptedMenuChoice choice) {
  if (!running_) return;  // closed meanwhile
  if (choice.cancel) {
    Cancel();
    return;
  }
  bool chosen = choice.path.empty() ? SelectCommand(choice.command_id, choice.event_flags)
                                    : SelectItem(choice.path, choice.event_flags);
  if (!chosen) {
    LOG(WARNING) << "a scripted menu choice names no item that can be chosen; the menu is cancelled";
    Cancel();
  }
}

MenuRunner::MenuRunner(MenuModel* model, int32_t run_flags, base::RepeatingClosure on_menu_closed)
    : model_(model ? model->GetWeakReference() : nullptr),
      run_flags_(run_flags),
      on_menu_closed_(std::move(on_menu_closed)) {}

MenuRunner::~MenuRunner() {
  if (running_) Close(MenuRecord::Outcome::kDestroyed, /*notify=*/false);
}

void MenuRunner::RunMenuAt(Widget* parent, View* menu_button, const Rect& anchor, int32_t anchor_position,
                           MenuSourceType source_type) {
  if (running_) {
    LOG(WARNING) << "a menu runner that is showing its menu was asked to run it again";
    return;
  }
  MenuModel* model = model_.get();
  if (!model) {
    LOG(ERROR) << "a menu runner without a model cannot run";
    return;
  }
  if (parent && parent->IsClosed()) return;
  model->MenuWillShow();
  auto record = std::make_shared<MenuRecord>();
  record->items = RecordItems(model, 0);
  record->anchor = anchor;
  record->anchor_position = anchor_position;
  record->source_type = source_type;
  record->run_flags = run_flags_;
  record->has_menu_button = menu_button != nullptr;
  record->first_item_selected = source_type == MenuSourceType::kKeyboard;
  record_ = record;
  running_ = true;
  widget_ = parent;
  // Another menu over the widget closes now (its callback runs).
  if (parent) parent->OnMenuRunStarting(this, record);
  auto& choices = ScriptedChoices();
  if (running_ && !choices.empty() && base::HasCurrentTaskRunner()) {
    ScriptedMenuChoice choice = std::move(choices.front());
    choices.pop_front();
    base::GetCurrentTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(&MenuRunner::ApplyScriptedChoice, weak_factory_.GetWeakReference(), std::move(choice)));
    return;
  }
  // A person chooses: the menu shows on the display.
  if (running_ && Presenters()) {
    std::unique_ptr<MenuPresenter> presenter = Presenters()(this);
    if (running_) presenter_ = std::move(presenter);
  }
}

void MenuRunner::Cancel() {
  if (running_) Close(MenuRecord::Outcome::kCancelled, /*notify=*/true);
}

void MenuRunner::OnWidgetGone() {
  widget_ = nullptr;  // not told of the close: it is going
  if (running_) Close(MenuRecord::Outcome::kCancelled, /*notify=*/true);
}

void MenuRunner::Close(MenuRecord::Outcome outcome, bool notify) {
  if (!running_) return;
  running_ = false;
  record_->outcome = outcome;
  if (std::unique_ptr<MenuPresenter> presenter = std::move(presenter_)) {
    presenter->Hide();
    // The presenter may be the caller (a pick it made): it goes once the call is over.
    if (base::HasCurrentTaskRunner())
      base::GetCurrentTaskRunner()->DeleteSoon(base::SourceLocation::Current(), std::move(presenter));
  }
  if (widget_) widget_->OnMenuRunEnded(this);
  widget_ = nullptr;
  if (MenuModel* model = model_.get()) model->MenuWillClose();
  if (notify && on_menu_closed_) {
    // A copy: the callback may delete the runner.
    base::RepeatingClosure callback = on_menu_closed_;
    callback.Run();
  }
}

bool MenuRunner::SelectItem(const std::vector<size_t>& path, int32_t event_flags) {
  MenuModel* model = model_.get();
  if (!running_ || !model || path.empty()) return false;
  for (size_t step = 0; step < path.size(); ++step) {
    size_t index = path[step];
    if (index >= model->GetItemCount() || !model->IsVisibleAt(index) || !model->IsEnabledAt(index)) return false;
    MenuModel::ItemType type = model->GetTypeAt(index);
    bool last = step + 1 == path.size();
    if (!last) {
      if (type != MenuModel::kTypeSubmenu || !model->GetSubmenuModelAt(index)) return false;
      model = model->GetSubmenuModelAt(index);
      continue;
    }
    if (type != MenuModel::kTypeCommand && type != MenuModel::kTypeCheck && type != MenuModel::kTypeRadio) {
      return false;
    }
  }
  size_t index = path.back();
  record_->picked_path = path;
  record_->picked_command_id = model->GetCommandIdAt(index);
  record_->picked_event_flags = event_flags;
  base::WeakReference<MenuModel> chosen_model = model->GetWeakReference();
  base::RepeatingClosure callback = on_menu_closed_;
  Close(MenuRecord::Outcome::kPicked, /*notify=*/false);
  // The menu is closed: the command runs, then the closed callback (either may delete us).
  if (MenuModel* m = chosen_model.get()) m->ActivatedAt(index, event_flags);
  if (callback) callback.Run();
  return true;
}

bool MenuRunner::SelectCommand(int32_t command_id, int32_t event_flags) {
  std::vector<size_t> path;
  if (!running_ || !FindCommand(model_.get(), command_id, &path, 0)) return false;
  return SelectItem(path, event_flags);
}

bool MenuRunner::NavigateSibling(int32_t direction) {
  return running_ && listener_ && listener_->OnMenuNavigateSibling(this, direction);
}

void MenuRunner::DispatchPointerMoved(const Point& screen_point) {
  if (!running_) return;
  Screen::Get().SetCursorScreenPoint(screen_point);
  if (listener_) listener_->OnMenuPointerMoved(this, screen_point);
}

}  // namespace views
