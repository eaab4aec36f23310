// Custom elements as forms and assistive tools see them: the ARIA members of elements and of
// element internals, the form pseudo-classes of ordinary and form-associated controls, a
// fieldset's disabling heard by a form-associated element, and the registry's behaviour around
// definitions, upgrades, moves between documents and attribute changes.
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using CustomPage = testing::ScriptPage;
using testing::ScriptCase;

template <size_t N>
void RunCases(CustomPage& page, const ScriptCase (&cases)[N]) {
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

TEST(PageCustomElementsTest, AriaMembersReflectAttributesAndInternalsKeepDefaults) {
  CustomPage page("<body><div id=box role=group aria-label=Tools aria-labelledby='a  b missing'></div>"
                  "<span id=a>First</span><span id=b>Second</span><x-chip id=chip aria-label=Mine></x-chip></body>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      // Strings: the attribute or null; null removes it.
      {"const box = document.getElementById('box'); const r = [box.role, box.ariaLabel, box.ariaChecked]; "
       "box.ariaChecked = 'mixed'; box.ariaValueNow = 5; box.role = null; "
       "r.push(box.getAttribute('aria-checked'), box.getAttribute('aria-valuenow'), box.hasAttribute('role'), "
       "box.ariaAutoComplete = 'list', box.getAttribute('aria-autocomplete'), box.ariaRowIndexText = 'x', "
       "box.getAttribute('aria-rowindextext')); r.join()",
       "group,Tools,,mixed,5,false,list,list,x,x"},
      // Element references: the ids of the attribute in the tree, the same frozen list while they
      // stay; given elements set the attribute empty, and an attribute set later wins.
      {"const box = document.getElementById('box'); const list = box.ariaLabelledByElements; "
       "const r = [list.map((e) => e.id).join('+'), Object.isFrozen(list), list === box.ariaLabelledByElements, box.ariaOwnsElements]; "
       "const chip = document.getElementById('chip'); box.ariaDescribedByElements = [chip]; "
       "r.push(box.getAttribute('aria-describedby') === '', box.ariaDescribedByElements[0] === chip); "
       "chip.remove(); r.push(box.ariaDescribedByElements.length); document.body.append(chip); "
       "box.setAttribute('aria-describedby', 'b'); r.push(box.ariaDescribedByElements[0].id); "
       "box.ariaActiveDescendantElement = document.getElementById('a'); r.push(box.ariaActiveDescendantElement.id, "
       "box.getAttribute('aria-activedescendant') === ''); box.ariaActiveDescendantElement = null; "
       "r.push(box.hasAttribute('aria-activedescendant'), box.ariaActiveDescendantElement); "
       "try { box.ariaControlsElements = [1]; } catch (e) { r.push(e.name); } r.join()",
       "a+b,true,true,,true,true,0,b,a,true,false,,TypeError"},
      // Internals: defaults of their own, apart from the attributes.
      {"class Chip extends HTMLElement { constructor() { super(); this.internals = this.attachInternals(); "
       "this.internals.role = 'button'; this.internals.ariaLabel = 'Default'; this.internals.ariaPressed = false; } } "
       "customElements.define('x-chip', Chip); const chip = document.getElementById('chip'); const i = chip.internals; "
       "const r = [i.role, i.ariaLabel, i.ariaPressed, chip.role, chip.ariaLabel, chip.hasAttribute('aria-pressed'), i.ariaChecked]; "
       "i.ariaLabel = null; i.ariaLabelledByElements = [document.getElementById('a')]; "
       "r.push(i.ariaLabel, i.ariaLabelledByElements[0].id, i.ariaLabelledByElements === i.ariaLabelledByElements, "
       "chip.ariaLabelledByElements, chip.hasAttribute('aria-labelledby')); r.join()",
       "button,Default,false,,Mine,false,,,a,true,,false"},
  };
  RunCases(page, cases);
}

// Each selector against ordinary controls and form-associated custom elements: the ids it
// matches in tree order.
TEST(PageCustomElementsTest, FormPseudoClassesMatchControlsAndFormAssociatedElements) {
  CustomPage page(
      "<body><form id=f>"
      "<input id=text required><input id=filled value=x required><input id=plain><input id=ro readonly>"
      "<input id=check type=checkbox><input id=hidden type=hidden><input id=range type=range>"
      "<input id=mail type=email value=nope><input id=bogus type=bogus readonly>"
      "<textarea id=area></textarea><textarea id=roarea readonly required></textarea>"
      "<select id=sel required><option id=o1 value=''>none</option></select>"
      "<button id=btn>go</button><x-field id=ok></x-field>"
      "<fieldset id=set disabled><legend id=leg><input id=inlegend><x-field id=legfield></x-field></legend>"
      "<input id=under><x-field id=setfield></x-field><fieldset id=inner><input id=deep></fieldset></fieldset>"
      "<select id=sel2><optgroup id=grp disabled><option id=o2>a</option></optgroup><option id=o3 disabled>b</option></select>"
      "</form><div id=edit contenteditable><p id=para>x</p><span id=fixed contenteditable=false>y</span></div>"
      "<x-field id=lone disabled></x-field><x-other id=other disabled></x-other></body>");
  ASSERT_TRUE(page.loaded());
  page.Run(
      "class Field extends HTMLElement { static formAssociated = true; constructor() { super(); "
      "this.internals = this.attachInternals(); } } customElements.define('x-field', Field); "
      "customElements.define('x-other', class extends HTMLElement {}); "
      "window.ids = (selector) => Array.from(document.querySelectorAll(selector), (e) => e.id).filter(Boolean).join(' '); 0");
  const ScriptCase cases[] = {
      {"ids(':disabled')", "set under setfield inner deep grp o2 o3 lone"},
      {"ids('input:enabled, x-field:enabled, fieldset:enabled, optgroup:enabled, option:enabled')",
       "text filled plain ro check hidden range mail bogus o1 ok inlegend legfield"},
      {"ids(':required')", "text filled roarea sel"},
      {"ids('input:optional, textarea:optional, select:optional, x-field:optional')",
       "plain ro check mail bogus area inlegend under deep sel2"},
      {"ids(':read-write')", "text filled plain mail area inlegend edit para"},
      {"ids('input:read-only, textarea:read-only, x-field:read-only, p:read-only, span:read-only')",
       "ro check hidden range bogus roarea ok legfield under setfield deep fixed lone"},
      // Validity as the controls stand now; a fieldset or form holding an invalid one is invalid.
      {"ids(':invalid')", "f text mail sel"},
      {"ids('input:valid, x-field:valid, button:valid, fieldset:valid, textarea:valid')",
       "filled plain check range area btn ok set inlegend legfield inner"},
      {"document.getElementById('ok').internals.setValidity({customError: true}, 'no'); "
       "document.getElementById('btn').setCustomValidity('later'); "
       "document.getElementById('text').value = 'typed'; "
       "[ids('x-field:invalid, button:invalid'), document.getElementById('ok').matches(':invalid'), "
       "document.getElementById('text').matches(':valid'), document.getElementById('f').closest(':invalid') !== null, "
       "document.getElementById('deep').closest('fieldset:disabled').id].join('|')",
       "btn ok|true|true|true|inner"},
      // A control out of any tree is seen on its own.
      {"const loose = document.createElement('input'); loose.required = true; "
       "[loose.matches(':invalid'), loose.matches(':required:enabled:read-write')].join()",
       "true,true"},
  };
  RunCases(page, cases);
}

// A form-associated element hears formDisabledCallback whenever it becomes disabled or enabled:
// its own attribute, a fieldset's coming and going, moving in and out of one or into its first
// legend, and an upgrade inside a disabled one.
TEST(PageCustomElementsTest, FormDisabledCallbackFollowsFieldsets) {
  CustomPage page("<body><form><fieldset id=set disabled><legend id=leg>L</legend>"
                  "<x-field id=early></x-field></fieldset><fieldset id=open></fieldset></form></body>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"window.log = []; class Field extends HTMLElement { static formAssociated = true; "
       "formDisabledCallback(disabled) { log.push(this.id + ':' + disabled + ':' + this.matches(':disabled')); } } "
       "customElements.define('x-field', Field); log.join(' ')",
       "early:true:true"},
      {"log.length = 0; const set = document.getElementById('set'); const early = document.getElementById('early'); "
       "set.disabled = false; set.setAttribute('disabled', ''); set.setAttribute('disabled', 'again'); "
       "document.getElementById('open').append(early); document.getElementById('leg').append(early); set.append(early); "
       "early.setAttribute('disabled', ''); set.removeAttribute('disabled'); early.removeAttribute('disabled'); log.join(' ')",
       "early:false:false early:true:true early:false:false early:true:true early:false:false"},
      // What a legend put first holds stays enabled, and the legend it replaced disables its own;
      // taken away again, it gives them back. Emptying the fieldset enables what was in it.
      {"log.length = 0; const set = document.getElementById('set'); set.disabled = true; log.length = 0; "
       "const legend = document.createElement('legend'); const inside = document.createElement('x-field'); inside.id = 'inside'; "
       "legend.append(inside); set.prepend(legend); const first = document.getElementById('leg'); "
       "const held = document.createElement('x-field'); held.id = 'held'; first.append(held); legend.remove(); "
       "const before = inside.matches(':disabled'); set.innerHTML = ''; log.join(' ') + '|' + before",
       "held:true:true held:false:false early:false:false|false"},
  };
  RunCases(page, cases);
}

// The registry and the callbacks as the web has them, case by case.
TEST(PageCustomElementsTest, RegistryAndCallbacksBehaveAsOnTheWeb) {
  CustomPage page("<body><x-host id=h1><x-item id=i3></x-item></x-host><x-item id=i4></x-item>"
                  "<template id=tpl><x-item id=t1></x-item></template></body>");
  ASSERT_TRUE(page.loaded());
  page.Run("window.log = []; window.seen = (e) => e.id || e.localName; "
           "window.Item = class extends HTMLElement { static observedAttributes = ['a', 'b']; "
           "connectedCallback() { log.push('connected:' + seen(this)); } disconnectedCallback() { log.push('disconnected:' + seen(this)); } "
           "adoptedCallback(from, to) { log.push('adopted:' + seen(this) + ':' + (from === document) + ':' + (to === document)); } "
           "attributeChangedCallback(name, old, now, ns) { log.push(`attr:${seen(this)}:${name}:${old}:${now}:${ns}`); } }; "
           "const host = document.getElementById('h1'); host.attachShadow({mode: 'open'}).innerHTML = '<x-item id=i2></x-item>'; 0");
  const ScriptCase cases[] = {
      // whenDefined: one promise while waiting, the constructor once defined; a bad name rejects.
      {"window.waiting = customElements.whenDefined('x-item'); "
       "[waiting === customElements.whenDefined('x-item'), customElements.getName(Item), customElements.get('x-item')].join()",
       "true,,"},
      // A definition upgrades in shadow-including tree order: a host, its shadow tree, its children.
      {"log.length = 0; customElements.define('x-host', class extends HTMLElement { connectedCallback() { log.push('connected:' + this.id); } }); "
       "customElements.define('x-item', Item); "
       "[log.join(' '), customElements.getName(Item), String(customElements.getName(class {})), document.getElementById('t1') instanceof Item].join('|')",
       "connected:h1 connected:i2 connected:i3 connected:i4|x-item|null|false"},
      // Attribute callbacks: old and new values, once per set even of the same value, none for
      // removing what is not there, none for attributes not observed.
      {"log.length = 0; const e = document.getElementById('i4'); e.setAttribute('a', '1'); e.setAttribute('a', '1'); "
       "e.setAttribute('a', '2'); e.removeAttribute('b'); e.setAttribute('c', 'x'); e.toggleAttribute('b'); "
       "e.removeAttribute('a'); e.setAttributeNS(null, 'b', 'y'); log.join(' ')",
       "attr:i4:a:null:1:null attr:i4:a:1:1:null attr:i4:a:1:2:null attr:i4:b:null::null attr:i4:a:2:null:null "
       "attr:i4:b::y:null"},
      // Moving between documents: disconnected, adopted, then connected where it is connected.
      {"log.length = 0; const e = document.getElementById('i4'); const other = document.implementation.createHTMLDocument('x'); "
       "other.body.append(e); const parsed = new DOMParser().parseFromString('<p></p>', 'text/html'); "
       "parsed.adoptNode(e); document.body.append(e); log.join(' ')",
       "disconnected:i4 adopted:i4:true:false connected:i4 disconnected:i4 adopted:i4:false:false adopted:i4:false:true connected:i4"},
      // upgrade() takes a tree outside the document, shadow trees too, without connecting it.
      {"log.length = 0; const template = document.createElement('div'); template.innerHTML = '<x-later id=l1></x-later>'; "
       "customElements.define('x-later', class extends HTMLElement { constructor() { super(); log.push('made:' + this.id); } "
       "connectedCallback() { log.push('connected:' + this.id); } }); customElements.upgrade(template); "
       "const r = [log.join(' '), template.firstChild.constructor === customElements.get('x-later')]; "
       "try { customElements.upgrade('x'); } catch (e) { r.push(e.name); } r.join('|')",
       "made:l1|true|TypeError"},
      // Customized built-ins: the is value names the definition, the markup says it. Markup set
      // on an element outside the document waits for it to go in.
      {"class Fancy extends HTMLButtonElement {} customElements.define('fancy-button', Fancy, {extends: 'button'}); "
       "const made = document.createElement('button', {is: 'fancy-button'}); const direct = new Fancy(); "
       "const host = document.createElement('div'); host.innerHTML = '<button is=fancy-button></button>'; "
       "[made instanceof Fancy, direct.localName, direct.outerHTML, host.firstChild instanceof Fancy, "
       "customElements.getName(Fancy), document.createElement('fancy-button') instanceof Fancy].join()",
       "true,button,<button is=\"fancy-button\"></button>,false,fancy-button,false"},
  };
  RunCases(page, cases);
  EXPECT_EQ(page.Await("const [a, b] = await Promise.all([waiting, customElements.whenDefined('x-item')]); "
                       "let bad = ''; try { await customElements.whenDefined('nodash'); } catch (e) { bad = e.name; } "
                       "return [a === Item, b === Item, bad].join();"),
            "true,true,SyntaxError");
}

// Labels in tree order, whichever way each names its control; only labelable elements have them.
TEST(PageCustomElementsTest, LabelsComeInTreeOrder) {
  CustomPage page("<body><label id=l1>Around <x-field id=f></x-field></label><label id=l2 for=f>For</label>"
                  "<label id=l3 for=i>Input</label><label id=l4><input id=i></label><label id=l5 for=f>Again</label>"
                  "<label id=l6 for=h></label><input id=h type=hidden></body>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const ids = (list) => Array.from(list, (l) => l.id).join(' '); "
       "const before = document.getElementById('l2').control; "
       "customElements.define('x-field', class extends HTMLElement { static formAssociated = true; "
       "constructor() { super(); this.internals = this.attachInternals(); } }); "
       "const f = document.getElementById('f'); const i = document.getElementById('i'); "
       "[String(before), ids(f.internals.labels), ids(i.labels), String(document.getElementById('h').labels), "
       "document.getElementById('l1').control === f].join('|')",
       "null|l1 l2 l5|l3 l4|null|true"},
  };
  RunCases(page, cases);
}

}  // namespace
}  // namespace engine
