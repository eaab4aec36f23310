// The platform menu class: a ScriptMenu whose popups run on the views toolkit's menu runner over
// the window's widget, at a point of the window's content view (or at the cursor). A
// popup is state (the recorded items, the point, the window) until it closes: by HidePopup, by a
// choice made on its runner (MenuRunner::SelectCommand, a queued scripted choice), by another popup
// of the same menu over the same window, or by the window's close. Each popup's closed callback
// runs once, after the popup is gone. Main thread only.
#ifndef BRONTILE_RUNTIME_API_MENU_POPUP_MENU_H_
#define BRONTILE_RUNTIME_API_MENU_POPUP_MENU_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>

#include "engine/views/menu_runner.h"
#include "runtime/api/menu/script_menu.h"

namespace runtime {

class PopupMenu : public ScriptMenu {
 public:
  // The platform's creation function: a new menu with its script object, whose prototype is
  // `new_target`'s (a class derived from NativeMenu) when given; its initMenu hook has run. Empty
  // when no script object could be made.
  static v8::Local<v8::Object> Create(v8::Isolate* isolate, v8::Local<v8::Value> new_target);

  explicit PopupMenu(v8::Isolate* isolate);
  ~PopupMenu() override;

  // ScriptMenu:
  void ShowPopup(WindowObject* window, int32_t x, int32_t y, int32_t positioning_item, int32_t source_type,
                 base::OnceClosure closed) override;
  void HidePopup(int32_t window_id) override;
  // Closes the popup shown over the window with that id (its callback runs); false, with nothing
  // changed, when there is none.
  bool ClosePopupAt(int32_t window_id);

  // The runner of the popup shown over the window, null when there is none.
  views::MenuRunner* GetPopupRunner(int32_t window_id) const;
  size_t popup_count() const { return popups_.size(); }

 private:
  class Popup;
  void OnPopupClosed(int32_t window_id, const Popup* popup);

  std::map<int32_t, std::unique_ptr<Popup>> popups_;
  base::WeakReferenceFactory<PopupMenu> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_MENU_POPUP_MENU_H_
