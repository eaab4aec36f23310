// What takes the focus: an element the page's style sheets hide (display: none at or around it,
// visibility hidden) or that is inert is passed by Tab and refused by focus(), as the hidden
// attribute's are; and the modifiers a key event names beyond the four (AltGr as AltGraph).
#include <string>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using testing::ScriptCase;

constexpr char kPage[] =
    "<style>.gone { display: none } .ghost { visibility: hidden } .ghost .back { visibility: visible }</style>"
    "<body><button id=a>a</button><div class=gone><button id=b>b</button></div>"
    "<button id=c class=ghost>c</button><div class=ghost><button id=d class=back>d</button></div>"
    "<div inert><button id=e>e</button></div><button id=f style='display: none'>f</button>"
    "<input id=g hidden><button id=h>h</button>"
    "<script>window.keys = []; addEventListener('keydown', (e) => keys.push([e.key, e.code, e.altKey, "
    "e.getModifierState('AltGraph'), e.getModifierState('Alt'), e.getModifierState('CapsLock')].join(':')), true);"
    "addEventListener('keypress', (e) => keys.push('press ' + e.key), true);</script>";

class FocusPage : public testing::ScriptPage {
 public:
  FocusPage() : ScriptPage(kPage) {}
  void Send(KeyboardInputEvent event) {
    const std::string count = Run("String(keys.length)");
    harness().OnBrowser([&] { harness().page()->ForwardWidgetInputEvent(event); });
    EXPECT_TRUE(testing::RunUntil([&] { return Run("String(keys.length)") != count; }));
  }
  void Key(int32_t code, int32_t modifiers = 0, int32_t dom_key = 0) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = code;
    event.modifiers = modifiers;
    SetDomCode(&event, UsLayoutKeyboardCodeToDomCode(static_cast<uint8_t>(code)));
    if (dom_key) SetDomKey(&event, dom_key);
    Send(event);
  }
  std::string Active() { return Run("document.activeElement.id"); }
};

TEST(PageFocusTest, WhatTheStyleHidesOrInertHoldsTakesNoFocus) {
  FocusPage page;
  ASSERT_TRUE(page.loaded());
  page.Run("document.getElementById('a').focus()");
  std::string order;
  for (int i = 0; i < 2; ++i) {
    page.Key(kVkeyTab);
    order += page.Active() + " ";
  }
  page.Key(kVkeyTab, kShiftKey);
  order += page.Active();
  EXPECT_EQ(order, "d h d");
  const ScriptCase cases[] = {
      {"const ids = ['b', 'c', 'e', 'f', 'g']; ids.map((id) => { document.getElementById(id).focus(); "
       "return document.activeElement.id; }).join()",
       "d,d,d,d,d"},
      // What the style shows again takes the focus, at once.
      {"const b = document.getElementById('b'); b.parentNode.className = ''; b.focus(); document.activeElement.id", "b"},
      {"const e = document.getElementById('e'); e.parentNode.inert = false; e.focus(); document.activeElement.id", "e"},
      {"const f = document.getElementById('f'); f.style.display = 'inline'; f.focus(); document.activeElement.id", "f"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// AltGr comes as the right Alt's code with the AltGr modifier: its key is AltGraph, which
// getModifierState names while it is down, and Alt it is not; what it picks still types.
TEST(PageFocusTest, AltGrIsAltGraphAndItsCharactersType) {
  FocusPage page;
  ASSERT_TRUE(page.loaded());
  page.Run("const field = document.createElement('input'); field.id = 'field'; document.body.append(field); field.focus()");
  page.Key(kVkeyRightMenu, kAltGrKey | kIsRight, kDomKeyAltGraph);
  page.Key(0x51, kAltGrKey | kCapsLockOn, DomKeyFromCharacter(U'@'));
  KeyboardInputEvent typed;
  typed.type = kChar;
  typed.modifiers = kAltGrKey;
  typed.text[0] = u'@';
  page.Send(typed);
  EXPECT_EQ(page.Run("keys.join(' | ')"),
            "AltGraph:AltRight:false:true:false:false | @:KeyQ:false:true:false:true | press @");
  EXPECT_EQ(page.Run("field.value"), "@");
  EXPECT_EQ(page.Run("const e = new KeyboardEvent('keydown', { modifierAltGraph: true, altKey: true });"
                     "[e.getModifierState('AltGraph'), e.getModifierState('Alt'), e.getModifierState('Fn'), "
                     "e.getModifierState('Bogus'), 'modifierAltGraph' in e].join()"),
            "true,true,false,false,false");
}

}  // namespace
}  // namespace engine
