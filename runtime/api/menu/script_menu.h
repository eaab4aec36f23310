// The native object behind every NativeMenu script object. It owns the menu's model, answers the
// model's questions by calling hooks on its own script object (commandChecked, commandEnabled,
// commandVisible, runCommand, beforeOpen, acceleratorFor, registersAccelerator, commandExtraFlag;
// the framework's menu script defines them), emits "opening" and "closing" with one event object
// each, and pins its script object while the menu is shown. The platform menu class derives from
// it and shows and hides popups. Main thread only.
//
// A hook that throws, or answers with the wrong type, gives the default answer: false for the
// yes/no questions, no accelerator for acceleratorFor.
#ifndef BRONTILE_RUNTIME_API_MENU_SCRIPT_MENU_H_
#define BRONTILE_RUNTIME_API_MENU_SCRIPT_MENU_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "runtime/api/menu/menu_model.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

class WindowObject;

// Event and hook names.
inline constexpr char kMenuEventOpening[] = "opening";
inline constexpr char kMenuEventClosing[] = "closing";
inline constexpr char kMenuHookInit[] = "initMenu";

// {shiftKey, ctrlKey, altKey, metaKey} of the toolkit's event flags, and triggeredByAccelerator as
// given: for a menu command, whether its accelerator ran it (kEventFlagFromAccelerator), not a
// click or the menu's own keys.
v8::Local<v8::Object> BuildKeyModifierDictionary(v8::Isolate* isolate, int32_t event_flags,
                                                 bool triggered_by_accelerator);

class ScriptMenu : public EngineWrappable<ScriptMenu>, public MenuModelDelegate, public MenuModelObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit ScriptMenu(v8::Isolate* isolate);
  ~ScriptMenu() override;

  MenuModel* model() const { return model_.get(); }
  v8::Isolate* isolate() const { return isolate_; }
  // The menu this one was last inserted into as a submenu (null once that menu is gone).
  ScriptMenu* parent() const { return parent_.get(); }
  void set_parent(ScriptMenu* parent);
  bool is_pinned() const { return !pin_.IsEmpty(); }

  // Shows the menu over the window at (x, y) of its client area (-1 in either: at the cursor),
  // `positioning_item` under the point when the platform can; `closed` runs once when the popup
  // closes. A window without its native window drops `closed` and shows nothing.
  virtual void ShowPopup(WindowObject* window, int32_t x, int32_t y, int32_t positioning_item, int32_t source_type,
                         base::OnceClosure closed) = 0;
  // Closes the popup this menu shows over the window with that id, if any.
  virtual void HidePopup(int32_t window_id) = 0;
  // The display text of the item's accelerator (the delegate's, with its default); empty without.
  virtual std::u16string GetMenuAcceleratorTextAt(size_t index) const;

  // Calls the named hook of the menu's script object with no arguments (nothing without one).
  static void CallMenuHookNoArgs(v8::Isolate* isolate, ScriptMenu* menu, const char* hook);
  // Emits `name` with a new event object on the menu's script object; whether a listener
  // prevented the default (false without a script object).
  static bool EmitMenuEvent(ScriptMenu* menu, const char* name);
  // A callback for the platform's popup code that holds the menu's script object until it runs
  // (or is destroyed unrun) and then runs `closed`. Without a script object it does nothing.
  static base::OnceClosure WrapPopupClosedCallback(ScriptMenu* menu, base::OnceClosure closed);

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

  base::WeakReference<ScriptMenu> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  // MenuModelDelegate:
  bool IsCommandIdChecked(int32_t command_id) const override;
  bool IsCommandIdEnabled(int32_t command_id) const override;
  bool IsCommandIdVisible(int32_t command_id) const override;
  void ExecuteCommand(int32_t command_id, int32_t event_flags) override;
  void MenuWillShow(views::SimpleMenuModel* source) override;
  bool GetAcceleratorForCommandIdWithParams(int32_t command_id, bool use_default,
                                            KeyboardAccelerator* accelerator) const override;
  bool ShouldRegisterAcceleratorForCommandId(int32_t command_id) const override;
  bool GetCommandExtraFlag(int32_t command_id) const override;

  // MenuModelObserver:
  void OnMenuWillShow(MenuModel* source) override;
  void OnMenuWillClose(MenuModel* source) override;

  // Runs ask(isolate, wrapper) under a handle scope in the wrapper's context; `fallback` when the
  // menu has no script object.
  template <typename R, typename Ask>
  R WithWrapper(R fallback, Ask&& ask) const;
  bool AskBooleanHook(const char* hook, int32_t command_id) const;

  v8::Isolate* isolate_;
  v8::Global<v8::Object> pin_;
  std::unique_ptr<MenuModel> model_;
  base::WeakReference<ScriptMenu> parent_;
  base::WeakReferenceFactory<ScriptMenu> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_MENU_SCRIPT_MENU_H_
