// The menu module (process._linkedBinding('brontile_browser_menu')): the NativeMenu class, whose
// index-based methods fill and query a ScriptMenu's model and show it as a popup over a window,
// and Menu, the framework's application-facing menu class over it (runtime/js/menu.js).
//
//   addItemAt(index, commandId, label)            addCheckItemAt(index, commandId, label)
//   addRadioItemAt(index, commandId, label, groupId)  addSeparatorAt(index)
//   addSubmenuAt(index, commandId, label, submenu)     setItemIcon(index, image)
//   setItemText2/1/3(index, text)   removeAllItems()   indexOfCommand(commandId) (-1: none)
//   itemCount()  commandIdAt(i)  labelAt(i)  itemText2At(i)  itemText1At(i)  itemCheckedAt(i)
//   itemEnabledAt(i)  itemExtraFlagAt(i)  itemVisibleAt(i)  acceleratorTextAt(i)
//   showPopup(window, x, y, positioningItem, sourceType, callback)   hidePopup(windowId)
//
// Arguments that are missing or do not convert raise the argument error naming their position;
// an index outside the menu (0..itemCount() for insertions, below itemCount() otherwise) raises a
// RangeError. Either way the method does nothing. A submenu stays alive as long as the menu it was
// added to holds it (until removeAllItems).
#ifndef BRONTILE_RUNTIME_API_MENU_MENU_MODULE_H_
#define BRONTILE_RUNTIME_API_MENU_MENU_MODULE_H_

#include <v8.h>

namespace runtime {

inline constexpr char kMenuModuleName[] = "brontile_browser_menu";
void RegisterMenuModule();
void InitMenuModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                    void* priv);

// The class's function template (built once per isolate) and its function in the current context.
v8::Local<v8::FunctionTemplate> GetMenuFunctionTemplate(v8::Isolate* isolate);
v8::Local<v8::Function> GetMenuConstructor(v8::Isolate* isolate);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_MENU_MENU_MODULE_H_
