// The menu model of the application's script menus: the toolkit's simple menu model with three
// per-command text maps, a per-command icon, a delegate that answers the framework's added
// questions (accelerators, whether to register them, an extra flag) and observers that hear when
// the menu is about to show and when it has closed. Beside it, the accelerator map a window
// builds from a menu to run the item that carries a pressed accelerator. Main thread only.
#ifndef BRONTILE_RUNTIME_API_MENU_MENU_MODEL_H_
#define BRONTILE_RUNTIME_API_MENU_MENU_MODEL_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/common/image/image_value.h"
#include "engine/views/menu_model.h"
#include "runtime/browser/observer_list.h"
#include "runtime/common/accelerator.h"

namespace runtime {

class MenuModel;

// The toolkit's event flags of an accelerator's modifiers, and back.
int32_t AcceleratorModifiersToEventFlags(int32_t modifiers);
views::Accelerator ToToolkitAccelerator(const KeyboardAccelerator& accelerator);

// The toolkit delegate's questions, and the framework's.
class MenuModelDelegate : public views::SimpleMenuModel::Delegate {
 public:
  // The accelerator of the command; `use_default` asks for the one it has by default too.
  virtual bool GetAcceleratorForCommandIdWithParams(int32_t command_id, bool use_default,
                                                    KeyboardAccelerator* accelerator) const = 0;
  // Whether a window registers the command's accelerator.
  virtual bool ShouldRegisterAcceleratorForCommandId(int32_t command_id) const = 0;
  // A further yes/no question about the command.
  virtual bool GetCommandExtraFlag(int32_t command_id) const = 0;

  bool GetAcceleratorForCommandId(int32_t command_id, KeyboardAccelerator* accelerator) const {
    return GetAcceleratorForCommandIdWithParams(command_id, false, accelerator);
  }
  // The toolkit's form (the accelerator a shown menu lists beside the item).
  bool GetAcceleratorForCommandId(int32_t command_id, views::Accelerator* accelerator) const override;
};

class MenuModelObserver : public CheckedObserver {
 public:
  virtual ~MenuModelObserver() = default;
  virtual void OnMenuWillShow(MenuModel* source) {}
  virtual void OnMenuWillClose(MenuModel* source) {}
};

class MenuModel : public views::SimpleMenuModel {
 public:
  enum class ExtraText : int32_t { kFirst = 1, kSecond = 2, kThird = 3 };

  // `delegate` may be null; it must outlive the model or be cleared first (set_delegate).
  explicit MenuModel(MenuModelDelegate* delegate);
  ~MenuModel() override;

  MenuModelDelegate* menu_delegate() const { return delegate_; }
  void set_delegate(MenuModelDelegate* delegate);

  // The text stored under the command id of the item at `index` (follows the command when items
  // move); empty for a command without one, or an index without an item.
  void SetExtraTextAt(ExtraText which, size_t index, std::u16string text);
  std::u16string GetExtraTextAt(ExtraText which, size_t index) const;
  std::u16string GetMenuItemTextFromFirstMap(size_t index) const { return GetExtraTextAt(ExtraText::kFirst, index); }
  std::u16string GetMenuItemTextFromSecondMap(size_t index) const { return GetExtraTextAt(ExtraText::kSecond, index); }

  // The icon of the item's command (empty when it has none).
  void SetIconAt(size_t index, engine::image::ImageValue icon);
  engine::image::ImageValue GetIconAt(size_t index) const;

  // The delegate's accelerator for the item's command; false without a delegate.
  bool GetMenuItemAccelerator(size_t index, bool use_default, KeyboardAccelerator* accelerator) const;
  // The accelerator as the menu module writes it ("Ctrl+Shift+N", a shifted character as itself:
  // "Ctrl++").
  std::u16string GetAcceleratorTextAt(size_t index) const override;
  // The delegate's answers for the item's command; true without a delegate.
  bool ShouldRegisterMenuAccelerator(size_t index) const;
  bool GetCommandExtraFlagAt(size_t index) const;
  // The item's submenu when it is one of these models.
  MenuModel* GetSubmenuModel(size_t index) const;

  // Observers hear after the toolkit model's own step (the delegate's will-show question first).
  void AddObserver(MenuModelObserver* observer) { observers_.AddObserver(observer); }
  void RemoveObserver(MenuModelObserver* observer) { observers_.RemoveObserver(observer); }
  bool HasObserver(const MenuModelObserver* observer) const { return observers_.HasObserver(observer); }

  // views::SimpleMenuModel:
  bool ShouldRegisterAcceleratorAt(size_t index) const override { return ShouldRegisterMenuAccelerator(index); }
  void MenuWillShow() override;
  void MenuWillClose() override;

 private:
  std::map<int32_t, std::u16string>& TextMap(ExtraText which);
  const std::map<int32_t, std::u16string>& TextMap(ExtraText which) const;

  MenuModelDelegate* delegate_;
  std::map<int32_t, std::u16string> first_text_map_;
  std::map<int32_t, std::u16string> third_text_map_;
  std::map<int32_t, std::u16string> second_text_map_;
  std::map<int32_t, engine::image::ImageValue> icons_;
  ObserverList<MenuModelObserver> observers_;
};

// The menu item that carries each accelerator of a menu and its submenus. The models are held
// weakly: an entry whose model is gone is skipped.
struct MenuItemReference {
  size_t index = 0;
  base::WeakReference<views::MenuModel> model;
};
using MenuAcceleratorMap = std::map<KeyboardAccelerator, MenuItemReference>;

// Adds the accelerators of the model's items, submenus depth first in item order; a later item
// with an equal accelerator replaces the earlier one. Items whose accelerator is not registered
// (ShouldRegisterMenuAccelerator) are left out.
void BuildMenuAcceleratorMap(MenuAcceleratorMap* map, MenuModel* model);
// Runs the item bound to the accelerator when its model is alive and reports the item enabled,
// with the accelerator's modifiers as the event flags; false otherwise.
bool TriggerMenuAccelerator(MenuAcceleratorMap* map, const KeyboardAccelerator& accelerator);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_MENU_MENU_MODEL_H_
