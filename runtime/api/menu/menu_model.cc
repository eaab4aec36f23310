#include "runtime/api/menu/menu_model.h"

#include <utility>

#include "engine/views/command_flags.h"
#include "engine/views/event.h"

namespace runtime {

int32_t AcceleratorModifiersToEventFlags(int32_t modifiers) {
  int32_t flags = 0;
  if (modifiers & kAcceleratorShift) flags |= views::kEventFlagShiftDown;
  if (modifiers & kAcceleratorControl) flags |= views::kEventFlagControlDown;
  if (modifiers & kAcceleratorAlt) flags |= views::kEventFlagAltDown;
  if (modifiers & kAcceleratorCommand) flags |= views::kEventFlagCommandDown;
  if (modifiers & kAcceleratorAltGr) flags |= views::kEventFlagAltGrDown;
  return flags;
}

views::Accelerator ToToolkitAccelerator(const KeyboardAccelerator& accelerator) {
  return views::Accelerator(accelerator.key_code, AcceleratorModifiersToEventFlags(accelerator.modifiers));
}

bool MenuModelDelegate::GetAcceleratorForCommandId(int32_t command_id, views::Accelerator* accelerator) const {
  KeyboardAccelerator ours;
  if (!GetAcceleratorForCommandIdWithParams(command_id, true, &ours)) return false;
  *accelerator = ToToolkitAccelerator(ours);
  return true;
}

MenuModel::MenuModel(MenuModelDelegate* delegate) : views::SimpleMenuModel(delegate), delegate_(delegate) {}

MenuModel::~MenuModel() { set_delegate(nullptr); }

void MenuModel::set_delegate(MenuModelDelegate* delegate) {
  delegate_ = delegate;
  views::SimpleMenuModel::set_delegate(delegate);
}

std::map<int32_t, std::u16string>& MenuModel::TextMap(ExtraText which) {
  switch (which) {
    case ExtraText::kFirst:
      return first_text_map_;
    case ExtraText::kSecond:
      return second_text_map_;
    case ExtraText::kThird:
      break;
  }
  return third_text_map_;
}

const std::map<int32_t, std::u16string>& MenuModel::TextMap(ExtraText which) const {
  return const_cast<MenuModel*>(this)->TextMap(which);
}

void MenuModel::SetExtraTextAt(ExtraText which, size_t index, std::u16string text) {
  if (index >= GetItemCount()) return;
  TextMap(which)[GetCommandIdAt(index)] = std::move(text);
}

std::u16string MenuModel::GetExtraTextAt(ExtraText which, size_t index) const {
  if (index >= GetItemCount()) return {};
  const auto& map = TextMap(which);
  auto it = map.find(GetCommandIdAt(index));
  return it == map.end() ? std::u16string() : it->second;
}

void MenuModel::SetIconAt(size_t index, engine::image::ImageValue icon) {
  if (index >= GetItemCount()) return;
  icons_[GetCommandIdAt(index)] = std::move(icon);
}

engine::image::ImageValue MenuModel::GetIconAt(size_t index) const {
  if (index >= GetItemCount()) return {};
  auto it = icons_.find(GetCommandIdAt(index));
  return it == icons_.end() ? engine::image::ImageValue() : it->second;
}

bool MenuModel::GetMenuItemAccelerator(size_t index, bool use_default, KeyboardAccelerator* accelerator) const {
  if (!delegate_ || index >= GetItemCount()) return false;
  return delegate_->GetAcceleratorForCommandIdWithParams(GetCommandIdAt(index), use_default, accelerator);
}

std::u16string MenuModel::GetAcceleratorTextAt(size_t index) const {
  KeyboardAccelerator accelerator;
  if (index >= GetItemCount() || GetTypeAt(index) == kTypeSeparator ||
      !GetMenuItemAccelerator(index, true, &accelerator))
    return {};
  return accelerator.GetDisplayText();
}

bool MenuModel::ShouldRegisterMenuAccelerator(size_t index) const {
  if (!delegate_ || index >= GetItemCount()) return true;
  return delegate_->ShouldRegisterAcceleratorForCommandId(GetCommandIdAt(index));
}

bool MenuModel::GetCommandExtraFlagAt(size_t index) const {
  if (!delegate_ || index >= GetItemCount()) return true;
  return delegate_->GetCommandExtraFlag(GetCommandIdAt(index));
}

MenuModel* MenuModel::GetSubmenuModel(size_t index) const { return dynamic_cast<MenuModel*>(GetSubmenuModelAt(index)); }

void MenuModel::MenuWillShow() {
  base::WeakReference<views::MenuModel> self = GetWeakReference();
  views::SimpleMenuModel::MenuWillShow();
  if (!self.get()) return;
  observers_.ForEach([this](MenuModelObserver* observer) { observer->OnMenuWillShow(this); });
}

void MenuModel::MenuWillClose() {
  base::WeakReference<views::MenuModel> self = GetWeakReference();
  views::SimpleMenuModel::MenuWillClose();
  if (!self.get()) return;
  observers_.ForEach([this](MenuModelObserver* observer) { observer->OnMenuWillClose(this); });
}

namespace {

// Models deeper than this are not walked (a menu that contains itself).
constexpr int kMaxMenuDepth = 16;

void AddMenuAccelerators(MenuAcceleratorMap* map, MenuModel* model, int depth) {
  if (!model || depth > kMaxMenuDepth) return;
  for (size_t i = 0; i < model->GetItemCount(); ++i) {
    if (model->GetTypeAt(i) == views::MenuModel::kTypeSubmenu) {
      AddMenuAccelerators(map, model->GetSubmenuModel(i), depth + 1);
      continue;
    }
    KeyboardAccelerator accelerator;
    if (model->ShouldRegisterMenuAccelerator(i) && model->GetMenuItemAccelerator(i, true, &accelerator))
      (*map)[accelerator] = MenuItemReference{i, model->GetWeakReference()};
  }
}

}  // namespace

void BuildMenuAcceleratorMap(MenuAcceleratorMap* map, MenuModel* model) { AddMenuAccelerators(map, model, 0); }

bool TriggerMenuAccelerator(MenuAcceleratorMap* map, const KeyboardAccelerator& accelerator) {
  auto it = map->find(accelerator);
  if (it == map->end()) return false;
  views::MenuModel* model = it->second.model.get();
  if (!model) {
    map->erase(it);  // its menu is gone
    return false;
  }
  const size_t index = it->second.index;
  if (index >= model->GetItemCount() || !model->IsEnabledAt(index)) return false;
  model->ActivatedAt(index, AcceleratorModifiersToEventFlags(accelerator.modifiers) | views::kEventFlagFromAccelerator);
  return true;
}

}  // namespace runtime
