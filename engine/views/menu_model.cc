#include "engine/views/menu_model.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace views {

MenuModel::MenuModel() = default;
MenuModel::~MenuModel() = default;

bool MenuModel::FindCommand(int32_t command_id, MenuModel** model, size_t* index) {
  const size_t count = (*model)->GetItemCount();
  for (size_t i = 0; i < count; ++i) {
    MenuModel* submenu = (*model)->GetTypeAt(i) == kTypeSubmenu ? (*model)->GetSubmenuModelAt(i) : nullptr;
    if (submenu) {
      MenuModel* found = submenu;
      if (FindCommand(command_id, &found, index)) {
        *model = found;
        return true;
      }
    }
    if ((*model)->GetCommandIdAt(i) == command_id) {
      *index = i;
      return true;
    }
  }
  return false;
}

std::u16string MenuModel::GetAcceleratorTextAt(size_t index) const {
  Accelerator accelerator;
  return GetAcceleratorAt(index, &accelerator) ? accelerator.GetShortcutText() : std::u16string();
}

bool MenuModel::Holds(MenuModel* root, const MenuModel* model) {
  std::vector<MenuModel*> pending;
  if (root) pending.push_back(root);
  std::unordered_set<const MenuModel*> seen;
  while (!pending.empty()) {
    MenuModel* next = pending.back();
    pending.pop_back();
    if (next == model) return true;
    if (!seen.insert(next).second) continue;
    for (size_t i = 0; i < next->GetItemCount(); ++i) {
      if (next->GetTypeAt(i) != kTypeSubmenu) continue;
      if (MenuModel* submenu = next->GetSubmenuModelAt(i)) pending.push_back(submenu);
    }
  }
  return false;
}

SimpleMenuModel::SimpleMenuModel(Delegate* delegate) : delegate_(delegate) {}
SimpleMenuModel::~SimpleMenuModel() = default;

void SimpleMenuModel::AddItem(int32_t command_id, std::u16string label) {
  InsertItemAt(items_.size(), command_id, std::move(label));
}

void SimpleMenuModel::AddCheckItem(int32_t command_id, std::u16string label) {
  InsertCheckItemAt(items_.size(), command_id, std::move(label));
}

void SimpleMenuModel::AddRadioItem(int32_t command_id, std::u16string label, int32_t group_id) {
  InsertRadioItemAt(items_.size(), command_id, std::move(label), group_id);
}

void SimpleMenuModel::AddSeparator() { InsertSeparatorAt(items_.size()); }

void SimpleMenuModel::AddSubMenu(int32_t command_id, std::u16string label, MenuModel* submenu) {
  InsertSubMenuAt(items_.size(), command_id, std::move(label), submenu);
}

void SimpleMenuModel::InsertAt(size_t index, Item item) {
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(std::min(index, items_.size())), std::move(item));
}

void SimpleMenuModel::InsertItemAt(size_t index, int32_t command_id, std::u16string label) {
  InsertAt(index, {command_id, std::move(label), kTypeCommand});
}

void SimpleMenuModel::InsertCheckItemAt(size_t index, int32_t command_id, std::u16string label) {
  InsertAt(index, {command_id, std::move(label), kTypeCheck});
}

void SimpleMenuModel::InsertRadioItemAt(size_t index, int32_t command_id, std::u16string label, int32_t group_id) {
  InsertAt(index, {command_id, std::move(label), kTypeRadio, group_id});
}

void SimpleMenuModel::InsertSeparatorAt(size_t index) { InsertAt(index, {-1, {}, kTypeSeparator}); }

void SimpleMenuModel::InsertSubMenuAt(size_t index, int32_t command_id, std::u16string label, MenuModel* submenu) {
  Item item{command_id, std::move(label), kTypeSubmenu};
  item.submenu = submenu;
  InsertAt(index, std::move(item));
}

void SimpleMenuModel::RemoveItemAt(size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

void SimpleMenuModel::SetEnabledAt(size_t index, bool enabled) {
  if (index < items_.size()) items_[index].enabled = enabled;
}

void SimpleMenuModel::SetVisibleAt(size_t index, bool visible) {
  if (index < items_.size()) items_[index].visible = visible;
}

void SimpleMenuModel::SetAcceleratorAt(size_t index, const Accelerator& accelerator) {
  if (index >= items_.size()) return;
  items_[index].has_accelerator = true;
  items_[index].accelerator = accelerator;
}

int32_t SimpleMenuModel::GetIndexOfCommandId(int32_t command_id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].command_id == command_id) return static_cast<int32_t>(i);
  }
  return -1;
}

MenuModel::ItemType SimpleMenuModel::GetTypeAt(size_t index) const {
  const Item* item = ItemAt(index);
  return item ? item->type : kTypeSeparator;
}

int32_t SimpleMenuModel::GetCommandIdAt(size_t index) const {
  const Item* item = ItemAt(index);
  return item ? item->command_id : -1;
}

std::u16string SimpleMenuModel::GetLabelAt(size_t index) const {
  const Item* item = ItemAt(index);
  return item ? item->label : std::u16string();
}

bool SimpleMenuModel::IsItemCheckedAt(size_t index) const {
  const Item* item = ItemAt(index);
  if (!item || !delegate_ || (item->type != kTypeCheck && item->type != kTypeRadio)) return false;
  return delegate_->IsCommandIdChecked(item->command_id);
}

bool SimpleMenuModel::IsEnabledAt(size_t index) const {
  const Item* item = ItemAt(index);
  if (!item || !item->enabled) return false;
  return !delegate_ || item->type == kTypeSeparator || delegate_->IsCommandIdEnabled(item->command_id);
}

bool SimpleMenuModel::IsVisibleAt(size_t index) const {
  const Item* item = ItemAt(index);
  if (!item || !item->visible) return false;
  return !delegate_ || item->type == kTypeSeparator || delegate_->IsCommandIdVisible(item->command_id);
}

int32_t SimpleMenuModel::GetGroupIdAt(size_t index) const {
  const Item* item = ItemAt(index);
  return item ? item->group_id : -1;
}

bool SimpleMenuModel::GetAcceleratorAt(size_t index, Accelerator* accelerator) const {
  const Item* item = ItemAt(index);
  if (!item || item->type == kTypeSeparator) return false;
  if (item->has_accelerator) {
    *accelerator = item->accelerator;
    return true;
  }
  return delegate_ && delegate_->GetAcceleratorForCommandId(item->command_id, accelerator);
}

MenuModel* SimpleMenuModel::GetSubmenuModelAt(size_t index) const {
  const Item* item = ItemAt(index);
  return item ? item->submenu : nullptr;
}

void SimpleMenuModel::ActivatedAt(size_t index, int32_t event_flags) {
  const Item* item = ItemAt(index);
  if (item && delegate_) delegate_->ExecuteCommand(item->command_id, event_flags);
}

void SimpleMenuModel::MenuWillShow() {
  if (delegate_) delegate_->MenuWillShow(this);
}

void SimpleMenuModel::MenuWillClose() {
  if (delegate_) delegate_->MenuClosed(this);
}

}  // namespace views
