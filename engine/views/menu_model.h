// Menu models: what a menu shows (items by index: type, command id, label, checked and enabled
// state, accelerator, submenu) and what happens when an item is chosen. SimpleMenuModel keeps the
// items in a list and asks a delegate for the state of commands and to run them.
#ifndef BRONTILE_ENGINE_VIEWS_MENU_MODEL_H_
#define BRONTILE_ENGINE_VIEWS_MENU_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/accelerator.h"

namespace views {

class MenuModel {
 public:
  enum ItemType : int32_t {
    kTypeCommand = 0,
    kTypeCheck = 1,
    kTypeRadio = 2,
    kTypeSeparator = 3,
    kTypeButtonItem = 4,
    kTypeSubmenu = 5,
    kTypeTitle = 6,
  };

  MenuModel();
  virtual ~MenuModel();

  virtual size_t GetItemCount() const = 0;
  virtual ItemType GetTypeAt(size_t index) const = 0;
  virtual int32_t GetCommandIdAt(size_t index) const = 0;
  virtual std::u16string GetLabelAt(size_t index) const = 0;
  virtual bool IsItemCheckedAt(size_t index) const { return false; }
  virtual bool IsEnabledAt(size_t index) const { return true; }
  virtual bool IsVisibleAt(size_t index) const { return true; }
  // The radio group of a radio item (-1 for others).
  virtual int32_t GetGroupIdAt(size_t index) const { return -1; }
  // The accelerator shown beside the item; false when it has none.
  virtual bool GetAcceleratorAt(size_t index, Accelerator* accelerator) const { return false; }
  // The text a menu shows for the item's accelerator (empty when it has none): the accelerator's
  // shortcut text unless the model names it otherwise.
  virtual std::u16string GetAcceleratorTextAt(size_t index) const;
  // Whether a window that shows the menu takes the item's accelerator as its own.
  virtual bool ShouldRegisterAcceleratorAt(size_t index) const { return true; }
  // The submenu of a submenu item (null for others).
  virtual MenuModel* GetSubmenuModelAt(size_t index) const { return nullptr; }
  // The item was chosen; `event_flags` are the toolkit's flags of the event that chose it.
  virtual void ActivatedAt(size_t index, int32_t event_flags) = 0;
  virtual void MenuWillShow() {}
  virtual void MenuWillClose() {}

  // The model and index of the item with the command id, searching submenus depth first.
  static bool FindCommand(int32_t command_id, MenuModel** model, size_t* index);
  // Whether `model` is `root` or a menu below it (false for a null root). A submenu several menus
  // share is walked once.
  static bool Holds(MenuModel* root, const MenuModel* model);

  base::WeakReference<MenuModel> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  base::WeakReferenceFactory<MenuModel> weak_factory_{this};
};

class SimpleMenuModel : public MenuModel {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual bool IsCommandIdChecked(int32_t command_id) const { return false; }
    virtual bool IsCommandIdEnabled(int32_t command_id) const { return true; }
    virtual bool IsCommandIdVisible(int32_t command_id) const { return true; }
    virtual bool GetAcceleratorForCommandId(int32_t command_id, Accelerator* accelerator) const { return false; }
    virtual void ExecuteCommand(int32_t command_id, int32_t event_flags) = 0;
    virtual void MenuWillShow(SimpleMenuModel* source) {}
    virtual void MenuClosed(SimpleMenuModel* source) {}
  };

  // The delegate (may be null: items are then enabled, unchecked and do nothing) must outlive the
  // model or be cleared first.
  explicit SimpleMenuModel(Delegate* delegate);
  ~SimpleMenuModel() override;

  void set_delegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* delegate() const { return delegate_; }

  void AddItem(int32_t command_id, std::u16string label);
  void AddCheckItem(int32_t command_id, std::u16string label);
  void AddRadioItem(int32_t command_id, std::u16string label, int32_t group_id);
  void AddSeparator();
  // The submenu must outlive this model (or be removed first).
  void AddSubMenu(int32_t command_id, std::u16string label, MenuModel* submenu);
  // The same at `index` (the items from there on move down one); an index past the end appends.
  void InsertItemAt(size_t index, int32_t command_id, std::u16string label);
  void InsertCheckItemAt(size_t index, int32_t command_id, std::u16string label);
  void InsertRadioItemAt(size_t index, int32_t command_id, std::u16string label, int32_t group_id);
  void InsertSeparatorAt(size_t index);
  void InsertSubMenuAt(size_t index, int32_t command_id, std::u16string label, MenuModel* submenu);
  void RemoveItemAt(size_t index);
  void Clear() { items_.clear(); }
  void SetEnabledAt(size_t index, bool enabled);
  void SetVisibleAt(size_t index, bool visible);
  // The item's own accelerator (the delegate is asked when it has none).
  void SetAcceleratorAt(size_t index, const Accelerator& accelerator);
  // The index of the command (none: -1).
  int32_t GetIndexOfCommandId(int32_t command_id) const;

  size_t GetItemCount() const override { return items_.size(); }
  ItemType GetTypeAt(size_t index) const override;
  int32_t GetCommandIdAt(size_t index) const override;
  std::u16string GetLabelAt(size_t index) const override;
  bool IsItemCheckedAt(size_t index) const override;
  bool IsEnabledAt(size_t index) const override;
  bool IsVisibleAt(size_t index) const override;
  int32_t GetGroupIdAt(size_t index) const override;
  bool GetAcceleratorAt(size_t index, Accelerator* accelerator) const override;
  MenuModel* GetSubmenuModelAt(size_t index) const override;
  // Runs the delegate's command; an index past the end does nothing.
  void ActivatedAt(size_t index, int32_t event_flags) override;
  void MenuWillShow() override;
  void MenuWillClose() override;

 private:
  struct Item {
    int32_t command_id = 0;
    std::u16string label;
    ItemType type = kTypeCommand;
    int32_t group_id = -1;
    MenuModel* submenu = nullptr;
    bool enabled = true;
    bool visible = true;
    bool has_accelerator = false;
    Accelerator accelerator;
  };
  const Item* ItemAt(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }
  void InsertAt(size_t index, Item item);

  Delegate* delegate_;
  std::vector<Item> items_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_MENU_MODEL_H_
