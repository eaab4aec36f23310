// The menu module with a real script engine and runtime: NativeMenu's methods and their errors,
// the hooks, popups over real window objects (chosen from on the views menu runner), the lifetime
// of menus and submenus across collections, and the framework's Menu class.
#include "runtime/api/menu/menu_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/strings/utf.h"
#include "engine/views/event.h"
#include "engine/views/screen.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "runtime/api/menu/menu_model.h"
#include "runtime/api/menu/popup_menu.h"
#include "runtime/api/menu/script_menu.h"
#include "runtime/api/window_object.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/event_emitter_module.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

class MenuModuleTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    v8::Local<v8::Object> emitter = v8::Object::New(isolate());
    InitEventEmitterModule(emitter, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("emitterBinding", emitter);
    ASSERT_FALSE(Run("emitterBinding.registerEmitterPrototype(require('events').prototype)").IsEmpty()) << last_error();
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitMenuModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("menuModule", exports);
    SetGlobal("PlainWindow", WindowObject::GetClassTemplate(isolate())->GetFunction(context()).ToLocalChecked());
    ASSERT_FALSE(Run(R"JS(
      globalThis.NativeMenu = menuModule.NativeMenu;
      globalThis.Menu = menuModule.Menu;
      globalThis.log = [];
      globalThis.check = (fn) => { try { fn(); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } };
      globalThis.win = new PlainWindow({ show: false, x: 100, y: 50 });
      // Logs the hooks and events of a menu as "<name>:<argument count>".
      globalThis.record = (menu) => {
        for (const name of ['opening', 'closing'])
          menu.on(name, (...args) => log.push(name + ':' + args.length + ':' + (typeof args[0].preventDefault)));
        menu.beforeOpen = () => log.push('beforeOpen');
        menu.runCommand = (event, id) => log.push('run:' + id + ':' + JSON.stringify(event));
        return menu;
      };
    )JS").IsEmpty()) << last_error();
  }

  // The native menu of a script menu (the handle goes at once: it would hold the menu).
  PopupMenu* MenuOf(const char* expression) {
    v8::HandleScope handles(isolate());
    return static_cast<PopupMenu*>(UnwrapScriptObjectAs<ScriptMenu>(isolate(), Run(expression)));
  }
  int32_t WindowId() { return static_cast<int32_t>(RunAs<double>("win.id")); }
  std::string Log() { return RunAs<std::string>("JSON.stringify(log)"); }
};

TEST_F(MenuModuleTest, ItemsAreAddressedByIndexAndTextsFollowTheirCommand) {
  EXPECT_EQ(RunAs<std::string>(R"JS(
    const m = new NativeMenu();
    m.addItemAt(0, 10, 'ten');
    m.addCheckItemAt(1, 20, 'twenty');
    m.setItemText1(1, 'sub');
    m.setItemText2(1, 'tip');
    m.addItemAt(0, 5, 'five');
    m.addSeparatorAt(3);
    m.addRadioItemAt(4, 30, 'radio', 30);
    JSON.stringify([m.itemCount(), m.indexOfCommand(99), m.indexOfCommand(20), m.labelAt(2), m.commandIdAt(0),
                    m.itemText1At(2), m.itemText2At(2), m.itemText1At(0), m.labelAt(3)]);
  )JS"),
            R"([5,-1,2,"twenty",5,"sub","tip","",""])");
  EXPECT_EQ(RunAs<double>("m.removeAllItems(); m.itemCount()"), 0);
  EXPECT_TRUE(RunAs<bool>("m instanceof NativeMenu && m instanceof require('events')"));
}

TEST_F(MenuModuleTest, BadArgumentsAndIndexesOutsideTheMenuRaiseAndChangeNothing) {
  Run("const m = new NativeMenu(); m.addItemAt(0, 1, 'one');");
  const std::pair<const char*, const char*> cases[] = {
      {"m.labelAt(1)", "RangeError: Index 1 is out of range: the menu has 1 item"},
      {"m.addItemAt(2, 2, 'two')", "RangeError: Index 2 is out of range: the menu has 1 item"},
      {"m.addSeparatorAt(-1)", "RangeError: Index -1 is out of range"},
      {"m.setItemText1(5, 'x')", "RangeError"},
      {"m.acceleratorTextAt(1)", "RangeError"},
      {"m.itemEnabledAt(1.5)", "TypeError"},
      {"m.addItemAt(0, 2)", "TypeError"},
      {"m.addSubmenuAt(0, 2, 'sub', {})", "TypeError"},
      {"m.addSubmenuAt(0, 2, 'self', m)", "TypeError: A menu cannot hold itself"},
      {"m.setItemIcon(0, 42)", "TypeError"},
      {"NativeMenu.prototype.itemCount.call({})", "TypeError: Receiver is not a NativeMenu object"},
      {"m.showPopup(win, 0, 0, 0, 'mouse')", "TypeError"},
      {"m.showPopup({}, 0, 0, 0, 'mouse', () => {})", "TypeError"},
      {"m.showPopup(win, 0, 0, 0, 'sideways', () => {})", "TypeError"},
      {"m.showPopup(win, 0, 0, 0, 'mouse', 'not a function')", "TypeError"},
  };
  for (const auto& [call, error] : cases) {
    SCOPED_TRACE(call);
    EXPECT_THAT(RunAs<std::string>(std::string("check(() => ") + call + ")"), HasSubstr(error));
  }
  EXPECT_EQ(RunAs<double>("m.itemCount()"), 1);
  // The five-argument call names the missing callback.
  EXPECT_THAT(RunAs<std::string>("check(() => m.showPopup(win, 0, 0, 0, 'mouse'))"), HasSubstr("5"));
  EXPECT_EQ(MenuOf("m")->popup_count(), 0u);
  EXPECT_EQ(RunAs<std::string>("m.setItemIcon(0, null); check(() => m.setItemText3(0, 'three'))"), "no error");
}

TEST_F(MenuModuleTest, HooksAnswerTheModelAndFailuresGiveTheDefault) {
  // A throwing hook is the runtime's uncaught exception, as a throwing listener is.
  EXPECT_EQ(RunAs<std::string>(R"JS(
    process.on('uncaughtException', (error) => log.push('uncaught: ' + error.message));
    const m = new NativeMenu();
    m.addCheckItemAt(0, 1, 'one');
    m.addItemAt(1, 2, 'two');
    m.commandEnabled = (id) => { if (id === 1) throw new Error('broken hook'); return true; };
    m.commandChecked = (id) => (id === 1 ? 'yes' : true);
    m.commandVisible = (id) => id === 2;
    m.commandExtraFlag = (id) => id === 2;
    m.acceleratorFor = (id, useDefault) => (id === 1 ? 'Ctrl+Bogus' : useDefault ? 'Ctrl+!' : 'Ctrl+A');
    JSON.stringify([m.itemEnabledAt(0), m.itemEnabledAt(1), m.itemCheckedAt(0), m.itemVisibleAt(0),
                    m.itemVisibleAt(1), m.itemExtraFlagAt(0), m.itemExtraFlagAt(1),
                    m.acceleratorTextAt(0), m.acceleratorTextAt(1)]);
  )JS"),
            R"([false,true,false,false,true,false,true,"","Ctrl+!"])");
  EXPECT_EQ(Log(), R"(["uncaught: broken hook"])");
  // A menu without hooks answers false and has no accelerators.
  EXPECT_EQ(RunAs<std::string>(
                "const bare = new NativeMenu(); bare.addItemAt(0, 1, 'x');"
                "JSON.stringify([bare.itemEnabledAt(0), bare.itemExtraFlagAt(0), bare.acceleratorTextAt(0)])"),
            R"([false,false,""])");
}

TEST_F(MenuModuleTest, APopupIsOpenUntilAChoiceAndItsCallbackRunsOnceAfterTheCommand) {
  Run(R"JS(
    const m = record(new NativeMenu());
    m.commandEnabled = m.commandVisible = () => true;
    m.addItemAt(0, 10, 'ten');
    m.addItemAt(1, 20, 'twenty');
    m.showPopup(win, 10, 20, 0, 'mouse', (...args) => log.push('callback:' + args.length));
  )JS");
  PopupMenu* menu = MenuOf("m");
  views::MenuRunner* runner = menu->GetPopupRunner(WindowId());
  ASSERT_NE(runner, nullptr);
  EXPECT_TRUE(menu->is_pinned());
  const views::MenuRecord* record = runner->record();
  // The point from the content's origin, inside the window's frame (8 by 31 here).
  EXPECT_EQ(record->anchor, views::Rect(118, 101, 0, 0));
  EXPECT_EQ(record->source_type, views::MenuSourceType::kMouse);
  ASSERT_EQ(record->items.size(), 2u);
  EXPECT_EQ(record->items[1].label, u"twenty");
  EXPECT_EQ(Log(), R"(["beforeOpen","opening:1:function"])");

  ASSERT_TRUE(runner->SelectCommand(20, views::kEventFlagControlDown));
  EXPECT_EQ(Log(), R"(["beforeOpen","opening:1:function","closing:1:function",)"
                   R"("run:20:{\"shiftKey\":false,\"ctrlKey\":true,\"altKey\":false,\"metaKey\":false,\"triggeredByAccelerator\":false}",)"
                   R"("callback:0"])");
  EXPECT_EQ(menu->popup_count(), 0u);
  EXPECT_FALSE(menu->is_pinned());
  // Hiding a popup that is not there does nothing.
  Run("m.hidePopup(win.id); m.hidePopup(12345);");
  EXPECT_EQ(RunAs<double>("log.length"), 5);
}

TEST_F(MenuModuleTest, ShowingAgainOverTheWindowClosesTheFirstPopupAndTheWindowsCloseClosesTheSecond) {
  Run(R"JS(
    const m = record(new NativeMenu());
    m.addItemAt(0, 1, 'one');
    m.showPopup(win, -1, -1, 0, 'keyboard', () => log.push('first closed'));
    m.showPopup(win, 5, 5, 0, 'touch', () => log.push('second closed'));
  )JS");
  PopupMenu* menu = MenuOf("m");
  EXPECT_EQ(menu->popup_count(), 1u);
  EXPECT_TRUE(menu->is_pinned());
  EXPECT_EQ(menu->GetPopupRunner(WindowId())->record()->source_type, views::MenuSourceType::kTouch);
  Run("win.destroy()");
  EXPECT_EQ(Log(), R"(["beforeOpen","opening:1:function","closing:1:function","first closed",)"
                   R"("beforeOpen","opening:1:function","closing:1:function","second closed"])");
  EXPECT_EQ(menu->popup_count(), 0u);
  EXPECT_FALSE(menu->is_pinned());
  // A closed window shows nothing and drops the callback.
  Run("m.showPopup(win, 0, 0, 0, 'mouse', () => log.push('never'))");
  EXPECT_EQ(menu->popup_count(), 0u);
  EXPECT_EQ(RunAs<double>("log.length"), 8);
}

TEST_F(MenuModuleTest, PopupsRunOverTheWindowsWidgetAtTheContentViewOrTheCursor) {
  WindowObject* window = FindWindowObjectById(isolate(), WindowId());
  ASSERT_NE(window, nullptr);
  views::Widget* widget = window->native_window()->GetWidget();
  ASSERT_NE(widget, nullptr);
  views::Screen::Get().SetCursorScreenPoint({321, 123});
  Run(R"JS(
    globalThis.m = record(new NativeMenu());
    m.addItemAt(0, 1, 'one');
    m.showPopup(win, -1, 7, 0, 'mouse', () => log.push('at cursor closed'));
  )JS");
  PopupMenu* menu = MenuOf("m");
  views::MenuRunner* first = menu->GetPopupRunner(WindowId());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->record()->anchor, views::Rect(321, 123, 0, 0));
  EXPECT_EQ(first->widget(), widget);
  EXPECT_EQ(widget->active_menu_runner(), first);
  EXPECT_EQ(first->run_flags(), views::MenuRunner::kContextMenu | views::MenuRunner::kHasMnemonics);

  // A second popup over the window takes the first one's place.
  Run("m.showPopup(win, 10, 20, 0, 'mouse', () => log.push('second closed'))");
  views::MenuRunner* second = menu->GetPopupRunner(WindowId());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(menu->popup_count(), 1u);
  EXPECT_EQ(widget->active_menu_runner(), second);
  views::Point origin;
  views::View::ConvertPointToScreen(window->native_window()->GetContentView(), &origin);
  EXPECT_EQ(second->record()->anchor, views::Rect(origin.x + 10, origin.y + 20, 0, 0));
  EXPECT_THAT(Log(), HasSubstr("at cursor closed"));

  // Closing by an id without a popup answers false and changes nothing.
  EXPECT_FALSE(menu->ClosePopupAt(WindowId() + 1000));
  EXPECT_EQ(widget->active_menu_runner(), second);

  // A menu that goes while its popup is open closes it; the callback never runs.
  Run("log.length = 0");
  delete menu;
  EXPECT_EQ(widget->active_menu_runner(), nullptr);
  ASSERT_FALSE(widget->menu_history().empty());
  EXPECT_EQ(widget->menu_history().back()->outcome, views::MenuRecord::Outcome::kDestroyed);
  RunMainThreadTasks();
  EXPECT_EQ(Log(), "[]");
  EXPECT_EQ(MenuOf("m"), nullptr);
}

TEST_F(MenuModuleTest, AMenuDroppedDuringItsPopupLivesUntilItClosesAndCanBeCollectedAfterwards) {
  Run(R"JS(
    (() => {
      const m = record(new NativeMenu());
      m.addItemAt(0, 1, 'one');
      m.showPopup(win, 0, 0, 0, 'mouse', () => log.push('closed'));
      globalThis.ref = new WeakRef(m);
    })();
  )JS");
  isolate()->ClearKeptObjects();
  CollectGarbage();
  EXPECT_TRUE(RunAs<bool>("ref.deref() !== undefined"));
  isolate()->ClearKeptObjects();
  Run("win.destroy()");
  EXPECT_EQ(Log(), R"(["beforeOpen","opening:1:function","closing:1:function","closed"])");
  isolate()->ClearKeptObjects();
  CollectGarbage();
  EXPECT_TRUE(RunAs<bool>("ref.deref() === undefined"));
}

TEST_F(MenuModuleTest, ASubmenuLivesAsLongAsTheMenuThatHoldsIt) {
  Run(R"JS(
    const parent = new NativeMenu();
    parent.commandEnabled = parent.commandVisible = () => true;
    (() => {
      const child = new NativeMenu();
      child.addItemAt(0, 7, 'inner');
      parent.addSubmenuAt(0, 2, 'more', child);
      globalThis.childRef = new WeakRef(child);
    })();
  )JS");
  isolate()->ClearKeptObjects();
  CollectGarbage();
  ASSERT_TRUE(RunAs<bool>("childRef.deref() !== undefined"));
  EXPECT_EQ(MenuOf("childRef.deref()")->parent(), MenuOf("parent"));
  Run("parent.showPopup(win, 0, 0, 0, 'mouse', () => {})");
  views::MenuRunner* runner = MenuOf("parent")->GetPopupRunner(WindowId());
  ASSERT_NE(runner, nullptr);
  ASSERT_EQ(runner->record()->items.at(0).submenu.size(), 1u);
  EXPECT_EQ(runner->record()->items[0].submenu[0].label, u"inner");
  Run("parent.hidePopup(win.id); parent.removeAllItems();");
  isolate()->ClearKeptObjects();
  CollectGarbage();
  EXPECT_TRUE(RunAs<bool>("childRef.deref() === undefined"));
}

TEST_F(MenuModuleTest, TheFrameworksMenuClassAnswersForItsItems) {
  Run(R"JS(
    const menu = new Menu();
    menu.on('opening', () => log.push('opening'));
    menu.append({ id: 'open', label: 'Open', accelerator: 'CmdOrCtrl+O', sublabel: 'a file',
                  click: (item, event, owner) => log.push('clicked ' + item.id + ' ' + event.shiftKey + ' ' +
                                                            event.triggeredByAccelerator + ' ' + (owner === menu)) });
    menu.append({ type: 'separator' });
    menu.append({ id: 'wrap', label: 'Wrap', type: 'checkbox', accelerator: 'Ctrl+!' });
    menu.append({ id: 'a', label: 'A', type: 'radio', checked: true });
    menu.append({ id: 'b', label: 'B', type: 'radio' });
    menu.append({ id: 'off', label: 'Off', enabled: false, visible: false, accelerator: 'nonsense+' });
    menu.append({ label: 'More', submenu: [{ id: 'deep', label: 'Deep' }] });
  )JS");
  EXPECT_EQ(RunAs<std::string>(
                "JSON.stringify([menu instanceof Menu, menu instanceof NativeMenu, menu.itemCount(), menu.labelAt(0),"
                " menu.itemText1At(0), menu.acceleratorTextAt(0), menu.acceleratorTextAt(2), menu.acceleratorTextAt(5),"
                " menu.itemEnabledAt(5), menu.itemVisibleAt(5), menu.itemCheckedAt(3), menu.itemCheckedAt(4),"
                " menu.getItemById('deep').label, menu.getItemById('nothing')])"),
            R"([true,true,7,"Open","a file","Ctrl+O","Ctrl+!","",false,false,true,false,"Deep",null])");
  Run("menu.popup({ window: win, callback: () => log.push('done') })");
  views::MenuRunner* runner = MenuOf("menu")->GetPopupRunner(WindowId());
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->record()->source_type, views::MenuSourceType::kMouse);
  ASSERT_TRUE(runner->SelectCommand(static_cast<int32_t>(RunAs<double>("menu.getItemById('b').commandId"))));
  Run("menu.popup({ window: win, x: 1, y: 2 })");
  ASSERT_TRUE(MenuOf("menu")->GetPopupRunner(WindowId())->SelectItem({0}, views::kEventFlagShiftDown));
  Run("menu.popup({ window: win })");
  ASSERT_TRUE(MenuOf("menu")->GetPopupRunner(WindowId())->SelectItem({2}));
  EXPECT_EQ(Log(), R"(["opening","done","opening","clicked open true false true","opening"])");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(['a', 'b', 'wrap'].map((id) => menu.getItemById(id).checked))"),
            "[false,true,true]");
  // A disabled or hidden item cannot be chosen.
  Run("menu.popup({ window: win })");
  EXPECT_FALSE(MenuOf("menu")->GetPopupRunner(WindowId())->SelectItem({5}));
  EXPECT_THAT(RunAs<std::string>("check(() => menu.insert(99, { label: 'x' }))"), HasSubstr("RangeError"));
  EXPECT_THAT(RunAs<std::string>("check(() => menu.append({ type: 'wheel' }))"), HasSubstr("TypeError"));
  EXPECT_THAT(RunAs<std::string>("check(() => menu.popup({}))"), HasSubstr("TypeError"));
}

TEST_F(MenuModuleTest, AWindowsAcceleratorMapRunsTheMenusItemsThroughTheirHooks) {
  Run(R"JS(
    const menu = Menu.buildFromTemplate([
      { id: 'zoom', label: 'Zoom', accelerator: 'Ctrl+=', click: (item) => log.push(item.id) },
      { id: 'quiet', label: 'Quiet', accelerator: 'Ctrl+Q', registerAccelerator: false, click: () => log.push('quiet') },
      { label: 'More', submenu: [{ id: 'deep', label: 'Deep', accelerator: 'Ctrl+=',
                                   click: (item, event) => log.push(item.id + ' ' + event.triggeredByAccelerator) },
                                 { id: 'off', label: 'Off', accelerator: 'Alt+F4', enabled: false }] },
    ]);
  )JS");
  MenuAcceleratorMap map;
  BuildMenuAcceleratorMap(&map, MenuOf("menu")->model());
  auto trigger = [&](const char* text) {
    KeyboardAccelerator accelerator;
    EXPECT_TRUE(ParseAcceleratorText(text, &accelerator)) << text;
    return TriggerMenuAccelerator(&map, accelerator);
  };
  EXPECT_EQ(map.size(), 2u);  // Ctrl+= (the submenu's, visited last) and Alt+F4
  EXPECT_TRUE(trigger("Ctrl+="));
  EXPECT_FALSE(trigger("Alt+F4"));
  EXPECT_FALSE(trigger("Ctrl+Q"));
  // Run by its accelerator, and said so.
  EXPECT_EQ(Log(), R"(["deep true"])");
}

TEST_F(MenuModuleTest, KeyModifierDictionaryReadsTheModifierBitsAndTheAcceleratorAsGiven) {
  const struct {
    int32_t flags;
    bool accelerator;
    const char* json;
  } kCases[] = {
      {0, false, R"({"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":false,"triggeredByAccelerator":false})"},
      {views::kEventFlagShiftDown | views::kEventFlagAltDown, true,
       R"({"shiftKey":true,"ctrlKey":false,"altKey":true,"metaKey":false,"triggeredByAccelerator":true})"},
      {views::kEventFlagCommandDown | views::kEventFlagIsRepeat, false,
       R"({"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":true,"triggeredByAccelerator":false})"},
      {views::kEventFlagControlDown | views::kEventFlagForwardMouseButton, false,
       R"({"shiftKey":false,"ctrlKey":true,"altKey":false,"metaKey":false,"triggeredByAccelerator":false})"},
  };
  for (const auto& c : kCases) {
    SetGlobal("modifiers", BuildKeyModifierDictionary(isolate(), c.flags, c.accelerator));
    EXPECT_EQ(RunAs<std::string>("JSON.stringify(modifiers)"), c.json) << c.flags;
  }
}

}  // namespace
}  // namespace runtime
