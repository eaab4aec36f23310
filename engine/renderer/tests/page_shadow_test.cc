// Shadow trees in a page: attaching them, their scoped queries and markup, declarative ones from
// the page's markup, slots and their assignment, events crossing hosts, focus inside a shadow
// tree, and customized built-in elements.
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using ShadowPage = testing::ScriptPage;
using testing::ScriptCase;

// Runs JavaScript snippets inside a page built from a markup string and compares the text each one
// yields with an expected string. Most tests build a page, require that it loaded, and hand a
// table of cases to one shared loop, which runs them top to bottom in that same page. Cases
// therefore build on each other: DOM changes, listeners and registered elements stay, and objects
// needed later are kept on window, such as root, seen, log or rating. Two tests await a single
// longer script instead, because what they check is delivered in microtasks.
template <size_t N>
void RunCases(ShadowPage& page, const ScriptCase (&cases)[N]) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one failed case can bring down later ones
  // that rely on what it should have set up; look at the first failure before the rest. The script
  // is streamed into the message because a table entry has no other name.
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// The first case leaves the open root on window.root, and the cases after it read that root, so it
// has to stay first. The span with id other gets its closed root midway, and the error case counts
// on that: its second attachShadow() on other fails because a root is already there, not because a
// span can't have one.
TEST(PageShadowTest, AttachShadowMakesAScopedTreeOfItsHost) {
  // The id light is used twice on purpose of the lookup checks: on a P in the host's children and,
  // once the first case has run, on a SPAN in the shadow tree. Asking the root for it must give
  // SPAN and asking the document must give P, so a lookup that leaked across the boundary would
  // show the wrong tag.
  ShadowPage page("<body><div id=host><p id=light>light</p></div><span id=other></span><input id=field></body>");
  // Scripts run against a page that did not load would report nothing but confusing mismatches, so
  // the test ends here instead.
  ASSERT_TRUE(page.loaded());
  // Results are mostly arrays put through join(), which writes null and undefined as empty text.
  // In the expected ",,1,SPAN,inner,2,P,false" the two leading gaps are the document's failed
  // lookups of inner, 1 is the lone P outside the shadow tree, and 2 is the root's own P and SPAN.
  // A trailing comma likewise stands for a last value of null, as with root.parentNode. An
  // expected string must keep those commas to hold the right number of values.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); window.root = host.attachShadow({mode: 'open'}); "
       "root.innerHTML = '<p id=inner class=x>in</p><span id=light>dup</span>'; "
       "[root instanceof ShadowRoot, root instanceof DocumentFragment, String(root), root.host === host, root.mode, "
       "root.nodeType, root.nodeName, host.shadowRoot === root, root.delegatesFocus, root.slotAssignment].join()",
       "true,true,[object ShadowRoot],true,open,11,#document-fragment,true,false,named"},
      // The document's queries never enter the shadow tree; the root's stay in it.
      {"[document.querySelector('#inner'), document.getElementById('inner'), document.querySelectorAll('p').length, "
       "root.getElementById('light').tagName, root.querySelector('.x').id, root.querySelectorAll('p, span').length, "
       "document.getElementById('light').tagName, document.body.innerHTML.includes('inner')].join()",
       ",,1,SPAN,inner,2,P,false"},
      // Roots and connection go through the host.
      {"const inner = root.getElementById('inner'); "
       "[inner.getRootNode() === root, inner.getRootNode({composed: true}) === document, inner.isConnected, "
       "inner.ownerDocument === document, root.isConnected, inner.parentNode === root, root.parentNode].join()",
       "true,true,true,true,true,true,"},
      {"const host = document.getElementById('host'); host.remove(); "
       "const r = [root.getElementById('inner').isConnected, host.shadowRoot === root]; document.body.prepend(host); "
       "r.concat(root.getElementById('inner').isConnected).join()",
       "false,true,true"},
      // Closed roots are the attacher's alone; a second root, or one on an element that may not
      // have one, is refused.
      {"const c = document.getElementById('other').attachShadow({mode: 'closed'}); c.innerHTML = '<b>x</b>'; "
       "[document.getElementById('other').shadowRoot, c.mode, c.querySelector('b').getRootNode() === c].join()",
       ",closed,true"},
      {"const errors = []; for (const [target, init] of [['host', {mode: 'open'}], ['other', {mode: 'open'}], "
       "['field', {mode: 'open'}], ['host', {}], ['host', {mode: 'wide'}], ['host', {mode: 'open', slotAssignment: 'x'}]]) "
       "{ try { document.getElementById(target).attachShadow(init); errors.push('none'); } catch (e) { errors.push(e.name); } } "
       "try { document.createElement('x-widget').attachShadow({mode: 'open'}); errors.push('ok'); } catch (e) { errors.push(e.name); } "
       "try { document.createElement('font-face').attachShadow({mode: 'open'}); errors.push('ok'); } catch (e) { errors.push(e.name); } "
       "errors.join()",
       "NotSupportedError,NotSupportedError,NotSupportedError,TypeError,TypeError,TypeError,ok,NotSupportedError"},
      // A shadow root is never inserted anywhere, nor a host into its own shadow tree.
      {"const host = document.getElementById('host'); const tries = []; "
       "for (const f of [() => document.body.append(root), () => root.append(host), () => root.firstChild.append(host), "
       "() => root.cloneNode(true)]) { try { f(); tries.push('none'); } catch (e) { tries.push(e.name); } } "
       "tries.concat(root.childNodes.length, host.parentNode === document.body).join()",
       "HierarchyRequestError,HierarchyRequestError,HierarchyRequestError,NotSupportedError,2,true"},
      // Markup leaves shadow roots out unless asked for them.
      {"const d = document.createElement('div'); const s = d.attachShadow({mode: 'open', serializable: true}); "
       "s.innerHTML = '<i>s</i>'; d.innerHTML = '<b>light</b>'; const o = document.createElement('section'); "
       "o.append(d); const closed = o.appendChild(document.createElement('span')).attachShadow({mode: 'closed'}); "
       "closed.innerHTML = '<u>c</u>'; "
       "[o.innerHTML, o.getHTML(), o.getHTML({serializableShadowRoots: true}), "
       "o.getHTML({shadowRoots: [closed]}), d.cloneNode(true).shadowRoot].join('|')",
       "<div><b>light</b></div><span></span>|<div><b>light</b></div><span></span>|"
       "<div><template shadowrootmode=\"open\" shadowrootserializable=\"\"><i>s</i></template><b>light</b></div><span></span>|"
       "<div><b>light</b></div><span><template shadowrootmode=\"closed\"><u>c</u></template></span>|"},
  };
  // In the attachShadow() error case, bad options on a host that already has a root give
  // TypeError, not NotSupportedError: the options are converted before the element is looked at.
  // The refused insertions must also change nothing, hence the closing check for 2 child nodes and
  // an unmoved host. In the markup case the serializable option writes out just the root marked
  // so, while the shadowRoots list writes out just the closed root named in it; the template comes
  // ahead of the host's light children.
  RunCases(page, cases);
}

// A template with shadowrootmode in the page's markup becomes its parent's shadow root; innerHTML
// and DOMParser keep it a template, setHTMLUnsafe and parseHTMLUnsafe read it as the page does.
TEST(PageShadowTest, DeclarativeShadowRootsComeFromThePagesMarkup) {
  // Each block isolates one rule. Host a nests one declarative root inside another; c offers two
  // templates to one host; d has a permitted host but an unknown mode; e has a good mode but a ul,
  // which can't be a host. So 3 templates stay visible to the document: the second one in c and
  // those in d and e. The two under a and the first in c are used up as roots.
  ShadowPage page(
      "<body><div id=a><template shadowrootmode=open shadowrootdelegatesfocus><slot></slot><p id=p>in</p>"
      "<span id=b><template shadowrootmode=closed><i>deep</i></template></span></template><em>light</em></div>"
      "<div id=c><template shadowrootmode=open>first</template><template shadowrootmode=open>second</template></div>"
      "<p id=d><template shadowrootmode=sideways>stays</template></p>"
      "<ul id=e><template shadowrootmode=open>not a host</template></ul></body>");
  ASSERT_TRUE(page.loaded());
  // Order matters for host c: its text "first" is read before a later case calls attachShadow() on
  // it, which empties the root. That call returns the same root object with 0 children, and a
  // repeat throws because the root no longer counts as declarative. For the template in d, the
  // unknown mode reads back as empty text; writing 'CLOSED' stores the attribute exactly as given,
  // while the property reads it as closed. Setting these properties doesn't turn the template into
  // a root.
  const ScriptCase cases[] = {
      {"const a = document.getElementById('a'); const s = a.shadowRoot; "
       "[s.mode, s.delegatesFocus, a.children.length, a.firstElementChild.tagName, s.getElementById('p').textContent, "
       "s.getElementById('b').shadowRoot, document.querySelectorAll('template').length].join()",
       "open,true,1,EM,in,,3"},
      // One shadow root per host: the second template stays; so does one of an unknown mode or
      // under an element that may not be a host.
      {"const c = document.getElementById('c'); "
       "[c.shadowRoot.textContent, c.children.length, c.firstElementChild.content.textContent, "
       "document.getElementById('d').shadowRoot, document.getElementById('d').firstElementChild.tagName, "
       "document.getElementById('e').shadowRoot].join()",
       "first,1,second,,TEMPLATE,"},
      {"const t = document.getElementById('d').firstElementChild; const r = [t.shadowRootMode, t.shadowRootDelegatesFocus]; "
       "t.shadowRootMode = 'CLOSED'; t.shadowRootClonable = true; "
       "r.concat(t.shadowRootMode, t.getAttribute('shadowrootmode'), t.hasAttribute('shadowrootclonable')).join()",
       ",false,closed,CLOSED,true"},
      // attachShadow() over a declarative root of its mode takes it over, emptied.
      {"const c = document.getElementById('c'); const old = c.shadowRoot; const again = c.attachShadow({mode: 'open'}); "
       "const r = [again === old, again.childNodes.length]; "
       "try { c.attachShadow({mode: 'open'}); r.push('none'); } catch (e) { r.push(e.name); } r.join()",
       "true,0,NotSupportedError"},
      {"const x = document.createElement('div'); x.innerHTML = '<div><template shadowrootmode=open>t</template></div>'; "
       "const y = document.createElement('div'); y.setHTMLUnsafe('<div><template shadowrootmode=open>t</template></div>'); "
       "const parsed = new DOMParser().parseFromString('<div id=h><template shadowrootmode=open>t</template></div>', 'text/html'); "
       "const unsafe = Document.parseHTMLUnsafe('<div id=h><template shadowrootmode=open>t</template><script>window.ran = 1</script></div>'); "
       "[x.firstChild.shadowRoot, x.firstChild.children.length, y.firstChild.shadowRoot.textContent, y.firstChild.children.length, "
       "parsed.getElementById('h').shadowRoot, unsafe.getElementById('h').shadowRoot.textContent, window.ran].join()",
       ",1,t,0,,t,"},
  };
  // The last case sets four parsers side by side. With innerHTML the inner div has no root and 1
  // child, the template; with setHTMLUnsafe() it has a root holding "t" and 0 children. DOMParser
  // gives no root and parseHTMLUnsafe() gives one. The final empty value is window.ran: the script
  // element in the parsed document must not have run.
  RunCases(page, cases);
}

TEST(PageShadowTest, SlotsTakeTheHostsChildrenByName) {
  // The host's children are written without spaces between them, since a whitespace text node
  // would also go to the unnamed slot and change the expected "text+b". The i element names a slot
  // that the shadow tree doesn't have, so it ends up with no assigned slot at all.
  ShadowPage page(
      "<body><div id=host><span slot=title id=t>Title</span>text<b id=b>bold</b><i slot=nowhere id=n></i></div>"
      "<div id=manual><em id=m1>1</em><em id=m2>2</em></div></body>");
  ASSERT_TRUE(page.loaded());
  // With two unnamed slots the first in tree order takes everything: sd gets "text+b" and sd2 gets
  // nothing. Slot se has no assigned nodes, so assignedNodes() is empty, and only the flatten
  // option brings out its fallback "f". The helper ids() falls back to the text for nodes without
  // an id, which is how the bare text node shows up in the results.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); window.root = host.attachShadow({mode: 'open'}); "
       "root.innerHTML = '<slot name=title id=st>fallback</slot><slot id=sd></slot><slot id=sd2></slot><slot name=empty id=se><u>f</u></slot>'; "
       "const ids = (list) => list.map((n) => n.id || n.textContent).join('+'); const st = root.getElementById('st'), "
       "sd = root.getElementById('sd'), sd2 = root.getElementById('sd2'), se = root.getElementById('se'); "
       "[ids(st.assignedNodes()), ids(sd.assignedNodes()), ids(sd.assignedElements()), ids(sd2.assignedNodes()), "
       "ids(se.assignedNodes()), ids(se.assignedNodes({flatten: true})), document.getElementById('t').assignedSlot === st, "
       "document.getElementById('n').assignedSlot, document.getElementById('t').slot, st.name].join()",
       "t,text+b,b,,,f,true,,title,title"},
      // A slot assigned to a slot of another shadow tree is replaced by what it holds when flattened.
      {"const outer = document.createElement('div'); outer.innerHTML = '<p id=deep>deep</p>'; "
       "const inner = document.createElement('div'); const os = outer.attachShadow({mode: 'open'}); os.append(inner); "
       "inner.innerHTML = '<slot id=pass></slot>'; const is = inner.attachShadow({mode: 'open'}); is.innerHTML = '<slot id=end></slot>'; "
       "const end = is.getElementById('end'); "
       "[end.assignedNodes().map((n) => n.id).join(), end.assignedNodes({flatten: true}).map((n) => n.id).join()].join('|')",
       "pass|deep"},
      // Closed shadow roots keep their slots to themselves.
      {"const h = document.createElement('div'); h.innerHTML = '<b>x</b>'; const c = h.attachShadow({mode: 'closed'}); "
       "c.innerHTML = '<slot></slot>'; [h.firstChild.assignedSlot, c.firstChild.assignedNodes().length].join()",
       ",1"},
      // Manual assignment: only what assign() gave, of the host's children, the last assign() winning.
      {"const host = document.getElementById('manual'); const r = host.attachShadow({mode: 'open', slotAssignment: 'manual'}); "
       "r.innerHTML = '<slot id=one></slot><slot id=two></slot>'; const one = r.getElementById('one'), two = r.getElementById('two'); "
       "const m1 = document.getElementById('m1'), m2 = document.getElementById('m2'); const stray = document.createElement('em'); "
       "const ids = (s) => s.assignedNodes().map((n) => n.id || 'stray').join('+') || '-'; const out = [ids(one)]; "
       "one.assign(m2, m1, stray); out.push(ids(one)); two.assign(m1); out.push(ids(one), ids(two), m1.assignedSlot === two); "
       "host.append(stray); out.push(ids(one)); "
       "try { one.assign('text'); out.push('none'); } catch (e) { out.push(e.name); } out.join()",
       "-,m2+m1,m2,m1,true,m2+stray,TypeError"},
  };
  // In the manual case, assign(m2, m1, stray) yields "m2+m1": the order is that of the arguments,
  // not of the tree, and stray is left out because it isn't a child of the host yet. Giving m1 to
  // the second slot takes it from the first, leaving "m2". Appending stray to the host then makes
  // the first slot "m2+stray" without another assign() call, so a slot has to remember nodes that
  // are not eligible at the time.
  RunCases(page, cases);
}

// A single listener on the root hears all the slots, because slotchange bubbles. It is added
// before the slots exist, so the first assignment is heard too. The number after each colon is
// read while the event is handled, so it is the slot's count after all the changes of that round,
// not after the first one.
TEST(PageShadowTest, SlotchangeComesOncePerMicrotaskForEachChangedSlot) {
  ShadowPage page("<body><div id=host><span slot=a>1</span></div></body>");
  ASSERT_TRUE(page.loaded());
  // Each await null lets the pending slotchange microtask run before the next bar is pushed, so
  // the bars split the record into rounds. Round one has only a:1, as b and d start empty. Two
  // nodes then arrive in b for one b:2. Moving x gives a:2 and b:1. Renaming slot b to a gives b:0
  // and nothing for a: the earlier slot of that name keeps its nodes and the renamed one gets
  // none. Bare text finally reaches the unnamed slot as d:1.
  EXPECT_EQ(page.Await(
                "const host = document.getElementById('host'); const root = host.attachShadow({mode: 'open'}); "
                "const heard = []; root.addEventListener('slotchange', (e) => heard.push(e.target.id + ':' + e.target.assignedNodes().length)); "
                "root.innerHTML = '<slot name=a id=a></slot><slot name=b id=b></slot><slot id=d></slot>'; "
                "await null; heard.push('|'); "
                // Three changes to slot b in one task: one event.
                "const x = document.createElement('i'); x.slot = 'b'; host.append(x); "
                "host.append(Object.assign(document.createElement('i'), {slot: 'b'})); x.slot = 'b'; "
                "await null; heard.push('|'); "
                // Moving a node between slots tells both; a change that moves nothing tells none.
                "x.slot = 'a'; await null; heard.push('|'); x.setAttribute('title', 't'); "
                "root.getElementById('b').name = 'a'; await null; heard.push('|'); "
                "host.append('text'); await null; return heard.join(' ');"),
            "a:1 | b:2 | a:2 b:1 | b:0 | d:1");
}

TEST(PageShadowTest, EventsAreRetargetedAtEachHost) {
  // The span is a light child of the host, so once the shadow tree has a slot its events pass
  // through that tree, while the input stays outside and serves as a relatedTarget from another
  // tree.
  ShadowPage page("<body><div id=host><span id=light>light</span></div><input id=outside></body>");
  ASSERT_TRUE(page.loaded());
  // The composed ping reaches all five listeners, with btn as target inside the tree and host from
  // the host upwards. The second ping is not composed and stops at the root, so only btn and root
  // are added. Once dispatch is over its target is null and its path has length 0, which gives the
  // ending "||0". The listeners stay for the next case, which empties seen first. There a ping
  // that isn't composed still visits wrap and root, because its own target lies outside the shadow
  // tree.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); window.root = host.attachShadow({mode: 'open'}); "
       "root.innerHTML = '<div id=wrap><button id=btn>b</button><slot></slot></div>'; "
       "const name = (n) => n === window ? 'window' : n === document ? 'document' : n === root ? 'root' : n.id || n.nodeName; "
       "window.seen = []; window.note = (where) => (e) => seen.push(where + '>' + name(e.target)); "
       "for (const [n, where] of [[root.getElementById('btn'), 'btn'], [root, 'root'], [host, 'host'], [document.body, 'body'], [window, 'window']]) "
       "n.addEventListener('ping', note(where)); "
       "const btn = root.getElementById('btn'); let path; btn.addEventListener('ping', (e) => { path = e.composedPath().map(name).join('/'); }, {once: true}); "
       "btn.dispatchEvent(new Event('ping', {bubbles: true, composed: true})); "
       "const ev = new Event('ping', {bubbles: true}); btn.dispatchEvent(ev); "
       "[seen.join(' '), path, ev.target, ev.composedPath().length].join('|')",
       "btn>btn root>btn host>host body>host window>host btn>btn root>btn|btn/wrap/root/host/BODY/HTML/document/window||0"},
      // A slotted node's way goes through its slot; closed trees are hidden from the outside.
      {"seen.length = 0; root.getElementById('wrap').addEventListener('ping', note('wrap')); "
       "const light = document.getElementById('light'); let outer, inner; "
       "light.addEventListener('ping', (e) => { inner = e.composedPath().map((n) => n.id || n.nodeName).join('/'); }); "
       "document.body.addEventListener('ping', (e) => { outer = e.composedPath().length; }); "
       "light.dispatchEvent(new Event('ping', {bubbles: true})); [seen.join(' '), inner].join('|')",
       "wrap>light root>light host>light body>light window>light|light/SLOT/wrap/#document-fragment/host/BODY/HTML/#document/"},
      {"const h = document.createElement('p'); document.body.append(h); const c = h.attachShadow({mode: 'closed'}); "
       "c.innerHTML = '<b>x</b>'; let inside, outside, target; c.firstChild.addEventListener('tap', (e) => { inside = e.composedPath().length; }); "
       "document.addEventListener('tap', (e) => { outside = e.composedPath().map((n) => n.nodeName || 'window').join('/'); target = e.target === h; }); "
       "c.firstChild.dispatchEvent(new Event('tap', {bubbles: true, composed: true})); [inside, outside, target].join('|')",
       "7|P/BODY/HTML/#document/window|true"},
      // relatedTarget is seen from each node's tree; outside the host a move within it is not heard.
      {"const btn = root.getElementById('btn'); const wrap = root.getElementById('wrap'); const heard = []; "
       "const listen = (n, id) => n.addEventListener('mouseover', (e) => heard.push(id + ':' + (e.relatedTarget && (e.relatedTarget.id || 'root')))); "
       "listen(btn, 'btn'); listen(document.getElementById('host'), 'host'); "
       "btn.dispatchEvent(new MouseEvent('mouseover', {bubbles: true, composed: true, relatedTarget: wrap})); heard.push('|'); "
       "btn.dispatchEvent(new MouseEvent('mouseover', {bubbles: true, composed: true, relatedTarget: document.getElementById('outside')})); "
       "heard.join(' ')",
       "btn:wrap | btn:outside host:outside"},
  };
  // In the closed case the listener inside sees 7 entries: the b, the root, the P, BODY, HTML, the
  // document and window. The one on the document sees 5, without the b and the root. In the
  // mouseover case a move from wrap to btn looks from the host like a move from the host to
  // itself, so the host's listener must stay silent; with outside as relatedTarget the two differ
  // and the host hears it.
  RunCases(page, cases);
}

// Focus is looked at from both sides of the boundary: the document names the host as its active
// element, while the root names the real input. The host's focus listener runs even though focus
// events don't bubble, since the host is the event's target as seen from the outer tree.
TEST(PageShadowTest, FocusInsideAShadowTreeIsTheHostsToTheDocument) {
  ShadowPage page("<body><div id=host></div><div id=delegate></div><input id=outside></body>");
  ASSERT_TRUE(page.loaded());
  // The second case needs the focus left inside the tree by the first: moving it to outside must
  // clear root.activeElement, seen as the empty value after the comma. In the delegating host the
  // span can't take focus and the button is disabled, so the focus skips both and lands on the
  // input first, with the host still reported as the document's active element.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); window.root = host.attachShadow({mode: 'open'}); "
       "root.innerHTML = '<input id=inner>'; window.heard = []; "
       "host.addEventListener('focus', (e) => heard.push('host-focus:' + e.target.id)); "
       "document.addEventListener('focusin', (e) => heard.push('doc-focusin:' + e.target.id)); "
       "root.getElementById('inner').focus(); "
       "[document.activeElement === host, root.activeElement && root.activeElement.id, host.matches(':focus'), "
       "root.querySelector(':focus') && root.querySelector(':focus').id, heard.join(' ')].join()",
       "true,inner,true,inner,host-focus:host doc-focusin:host"},
      {"document.getElementById('outside').focus(); [document.activeElement.id, root.activeElement].join()", "outside,"},
      // A host that delegates focus hands it to its first focusable element.
      {"const d = document.getElementById('delegate'); const s = d.attachShadow({mode: 'open', delegatesFocus: true}); "
       "s.innerHTML = '<span>text</span><button disabled>no</button><input id=first><input id=second>'; d.focus(); "
       "[document.activeElement === d, s.activeElement.id].join()",
       "true,first"},
  };
  RunCases(page, cases);
}

TEST(PageShadowTest, CustomizedBuiltInElementsUpgradeAndMatchDefined) {
  // The p inside the shadow tree carries is=fancy-button although that name is later defined for
  // button elements, so it must stay a plain p. The box inside the declarative root checks that
  // defining a name upgrades elements in shadow trees too, not just those the document's queries
  // can find.
  ShadowPage page(
      "<body><button is=fancy-button id=parsed>p</button><fancy-box id=box></fancy-box>"
      "<div id=host><template shadowrootmode=open><fancy-box id=inner></fancy-box><p is=fancy-button id=wrong></p></template></div></body>");
  ASSERT_TRUE(page.loaded());
  // The first case has to run before any define() call, as it checks that parsed and box are not
  // yet :defined. In the second, the log shows the order: defining fancy-button connects parsed,
  // defining fancy-box reaches box and then inner, and appending made logs "connected:new" because
  // it has no id. Its data-x is set after that. Note that built shows an is attribute in its
  // markup though it came from new, and that createElement('fancy-button') without the is option
  // gives no FancyButton.
  const ScriptCase cases[] = {
      {"[document.querySelectorAll(':defined').length > 0, document.getElementById('parsed').matches(':defined'), "
       "document.getElementById('box').matches(':not(:defined)'), document.body.matches(':defined')].join()",
       "true,false,true,true"},
      {"window.log = []; class FancyButton extends HTMLButtonElement { "
       "connectedCallback() { log.push('connected:' + (this.id || 'new')); } "
       "static get observedAttributes() { return ['data-x']; } attributeChangedCallback(n, o, v) { log.push(n + '=' + v); } "
       "get fancy() { return true; } } "
       "customElements.define('fancy-button', FancyButton, {extends: 'button'}); "
       "class FancyBox extends HTMLElement { connectedCallback() { log.push('box:' + this.id); } } "
       "customElements.define('fancy-box', FancyBox); "
       "const parsed = document.getElementById('parsed'); const made = document.createElement('button', {is: 'fancy-button'}); "
       "const built = new FancyButton(); const plain = document.createElement('fancy-button'); "
       "document.body.append(made); made.setAttribute('data-x', '1'); "
       "[parsed instanceof FancyButton, parsed.fancy, parsed.matches(':defined'), made instanceof FancyButton, made.outerHTML, "
       "built.outerHTML, built instanceof HTMLButtonElement, plain instanceof FancyButton, "
       "document.getElementById('host').shadowRoot.getElementById('inner') instanceof FancyBox, "
       "document.getElementById('host').shadowRoot.getElementById('wrong') instanceof FancyButton, "
       "customElements.getName(FancyButton), log.join(' ')].join('|')",
       "true|true|true|true|<button is=\"fancy-button\" data-x=\"1\"></button>|<button is=\"fancy-button\"></button>|true|false|true|false|"
       "fancy-button|connected:parsed box:box box:inner connected:new data-x=1"},
      // Markup that script sets upgrades as it goes into the document, shadow trees included.
      {"log.length = 0; const root = document.getElementById('host').shadowRoot; "
       "root.innerHTML = '<button is=fancy-button id=later></button>'; "
       "[root.getElementById('later').fancy, log.join(' ')].join('|')",
       "true|connected:later"},
      {"const errors = []; for (const [name, base] of [['x-one', 'x-two'], ['x-three', 'nosuchthing']]) "
       "{ try { customElements.define(name, class extends HTMLElement {}, {extends: base}); errors.push('none'); } catch (e) { errors.push(e.name); } } "
       "class Plain extends HTMLElement { static get disabledFeatures() { return ['shadow']; } } customElements.define('x-plain', Plain); "
       "try { new Plain().attachShadow({mode: 'open'}); errors.push('none'); } catch (e) { errors.push(e.name); } "
       "try { customElements.define('x-span', class extends HTMLSpanElement {}, {extends: 'span'}); "
       "errors.push(document.createElement('span', {is: 'x-span'}).attachShadow({mode: 'open'}) instanceof ShadowRoot); } catch (e) { errors.push(e.name); } "
       "errors.join()",
       "NotSupportedError,NotSupportedError,NotSupportedError,true"},
  };
  // The last case tries two bad bases for extends: x-two is itself a valid custom element name and
  // nosuchthing is no known element, and both give NotSupportedError. A class that lists shadow in
  // disabledFeatures can't attach a root, while a customized span still can. Names stay registered
  // for the life of the page, so a new case here needs names not used above.
  RunCases(page, cases);
}

// MutationObserver and Range see what happens inside a shadow tree as anywhere else; observing
// the host does not see into it.
TEST(PageShadowTest, ObserversAndRangesWorkInsideShadowTrees) {
  ShadowPage page("<body><div id=host>light</div></body>");
  ASSERT_TRUE(page.loaded());
  // The paragraph is put in before either observer starts, so its insertion isn't recorded. The
  // range covers offsets 6 to 11 of "hello world"; inserting three characters at 0 must move it to
  // 9 to 14, so it still reads "world". That edit and the appended br give one characterData and
  // one childList record for the root's observer. No "host:" entry may appear, even with subtree
  // set. Observer callbacks are microtasks, so the await has to come before the records are read.
  EXPECT_EQ(page.Await(
                "const host = document.getElementById('host'); const root = host.attachShadow({mode: 'open'}); "
                "root.innerHTML = '<p id=p>hello world</p>'; const records = []; "
                "new MutationObserver((list) => { for (const r of list) records.push('root:' + r.type); }).observe(root, {subtree: true, childList: true, characterData: true}); "
                "new MutationObserver((list) => { for (const r of list) records.push('host:' + r.type); }).observe(host, {subtree: true, childList: true}); "
                "const p = root.getElementById('p'); const range = document.createRange(); "
                "range.setStart(p.firstChild, 6); range.setEnd(p.firstChild, 11); "
                "p.firstChild.insertData(0, '>> '); p.append(document.createElement('br')); "
                "await null; return [records.join(' '), range.toString(), range.startContainer.getRootNode() === root].join('|');"),
            "root:characterData root:childList|world|true");
}

// Selectors inside a shadow tree see its host above its top elements, featureless: :host,
// :host() and :host-context() match it there and nowhere else; a pseudo-element such as
// ::slotted() parses and matches no element.
TEST(PageShadowTest, HostSelectorsMatchTheHostFromInsideItsTree) {
  // The dark class sits on body and the section is the host's parent, so :host-context() has to
  // climb out of the shadow tree to match them. The card class is on the host itself, for :host()
  // with an argument.
  ShadowPage page("<body class=dark><section id=outer><div id=host class=card><span slot=title id=light>t</span></div></section></body>");
  ASSERT_TRUE(page.loaded());
  // The helper ids() writes "-" for an empty result, so a selector that matches nothing is still
  // visible between the bars. A bare ':host' gives "-" because querySelectorAll() returns only
  // nodes below the root, and 'div > p' gives "-" because a plain type selector can't see the
  // host, though the host is a div. In the second case ':host > b' fails as b sits one level
  // deeper, and the selector list still finds 1 element through its '#outer > div' half.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); window.root = host.attachShadow({mode: 'open'}); "
       "root.innerHTML = '<p id=top><b id=deep>x</b></p><slot name=title id=slot></slot>'; "
       "const ids = (sel) => Array.from(root.querySelectorAll(sel), (e) => e.id).join(' ') || '-'; "
       "[ids(':host > p'), ids(':host b'), ids(':host(.card) > p'), ids(':host(.other) > p'), ids(':host(div#host) p > b'), "
       "ids(':host-context(.dark) p'), ids(':host-context(section) > slot'), ids(':host-context(.light) p'), "
       "ids(':is(:host) > p'), ids('div > p'), ids(':host'), ids(':host p + slot')].join('|')",
       "top|deep|top|-|deep|top|slot|-|top|-|-|slot"},
      // matches() and closest() inside the tree; the host itself is no :host to the document.
      {"const deep = root.getElementById('deep'); "
       "[deep.matches(':host b'), deep.matches(':host > b'), deep.closest(':host p').id, "
       "root.getElementById('top').matches(':host(.card) > *'), host.matches(':host'), "
       "document.querySelector(':host'), document.querySelectorAll(':host div, #outer > div').length].join()",
       "true,false,top,true,false,,1"},
      // Pseudo-elements parse (the old one-colon ones too) and match nothing.
      {"const r = []; for (const sel of ['::slotted(span)', '::slotted(*)', 'p::before', 'p:after', '::part(label)', "
       "'p::first-line', '::slotted(span) b', '::slotted()', '::slotted(a b)', '::nothing', ':host(a b)', ':state()', "
       "':host(', 'p::before.x']) { try { r.push(root.querySelectorAll(sel).length + (document.body.matches(sel) ? '+' : '')); } "
       "catch (e) { r.push(e.name); } } r.join()",
       "0,0,0,0,0,0,SyntaxError,SyntaxError,SyntaxError,SyntaxError,SyntaxError,SyntaxError,SyntaxError,SyntaxError"},
  };
  // Of the 14 selectors in the last case, the first six parse and give 0; a "+" after the zero
  // would mean that body matched. The other eight must throw SyntaxError: among them a combinator
  // after ::slotted(), an empty or compound-breaking argument, an unknown pseudo-element, an
  // unclosed parenthesis and a class after ::before.
  RunCases(page, cases);
}

// A host whose shadow root is clonable is copied with a copy of its root (mode, options and whole
// tree, nested clonable roots too), even by a shallow cloneNode(); other roots stay behind.
TEST(PageShadowTest, AClonableShadowRootIsCopiedWithItsHost) {
  // Three hosts cover the choices: one gets its clonable root from script, plain gets a root
  // without the option, and declared gets the option from the shadowrootclonable attribute in the
  // markup.
  ShadowPage page("<body><div id=host><p>light</p></div><div id=plain></div>"
                  "<div id=declared><template shadowrootmode=open shadowrootclonable><i>from markup</i></template></div></body>");
  ASSERT_TRUE(page.loaded());
  // The nested root is copied only because it was itself attached as clonable, and the copy must
  // be a new object, hence the expected false when the two are compared. copy.innerHTML shows the
  // nested div as empty, since plain markup leaves roots out; the copied content is read through
  // the div's shadowRoot instead. The shallow clone has 0 children of its own yet a full shadow
  // tree with "in". The template's content is checked separately, as it hangs off the template and
  // not among its children.
  const ScriptCase cases[] = {
      {"const host = document.getElementById('host'); "
       "const root = host.attachShadow({mode: 'open', clonable: true, delegatesFocus: true, serializable: true}); "
       "root.innerHTML = '<span id=inner>in</span><div id=nested></div><template><b>t</b></template>'; "
       "root.getElementById('nested').attachShadow({mode: 'open', clonable: true}).innerHTML = '<em>deepest</em>'; "
       "document.getElementById('plain').attachShadow({mode: 'open'}).innerHTML = '<u>kept</u>'; "
       "const deep = host.cloneNode(true), shallow = host.cloneNode(false); "
       "const copy = deep.shadowRoot; "
       "[copy !== root, copy.host === deep, copy.mode, copy.clonable, copy.delegatesFocus, copy.serializable, copy.innerHTML, "
       "deep.innerHTML, shallow.shadowRoot.getElementById('inner').textContent, shallow.childNodes.length, "
       "copy.querySelector('template').content.firstChild.outerHTML, copy.getElementById('nested').shadowRoot.innerHTML, "
       "copy.getElementById('nested').shadowRoot === root.getElementById('nested').shadowRoot, "
       "document.getElementById('plain').cloneNode(true).shadowRoot, "
       "document.getElementById('declared').cloneNode(true).shadowRoot.innerHTML].join('|')",
       "true|true|open|true|true|true|<span id=\"inner\">in</span><div id=\"nested\"></div><template><b>t</b></template>|"
       "<p>light</p>|in|0|<b>t</b>|<em>deepest</em>|false||<i>from markup</i>"},
      // The copy's root is a shadow root of its own: changing it leaves the original as it was.
      {"const host = document.getElementById('host'); const deep = host.cloneNode(true); "
       "deep.shadowRoot.getElementById('inner').textContent = 'changed'; document.body.append(deep); "
       "[host.shadowRoot.getElementById('inner').textContent, deep.shadowRoot.getElementById('inner').isConnected, "
       "document.getElementById('inner')].join()",
       "in,true,"},
  };
  // The second case appends a clone that also has the id host. It goes to the end of body, so
  // getElementById('host') still finds the original, which comes earlier in the tree; a case added
  // after it should keep that in mind.
  RunCases(page, cases);
}

// attachInternals(): custom states matched by :state(), and a form-associated element as one of
// its form's controls, with its value in the form's data, its validity and its callbacks.
TEST(PageShadowTest, ElementInternalsGiveCustomElementsStatesAndFormControls) {
  // The rating has two labels, one by its for attribute and one by wrapping it, and they are
  // expected in tree order: by-for, then around. The second star-rating lies outside the form, so
  // its form is null and its upgrade logs no formAssociatedCallback, which leaves
  // "form:form:rating" as the sole entry.
  ShadowPage page("<body><form id=form><label for=rating id=by-for>Rating</label>"
                  "<label id=around>Stars <star-rating id=rating name=stars></star-rating></label>"
                  "<input name=note value=n></form><star-rating id=outside></star-rating><div id=plain></div></body>");
  ASSERT_TRUE(page.loaded());
  // The first case stores rating, internals and log on window for the rest of the table. In the
  // second, a string value is sent under the element's name as stars=4, while a FormData sends its
  // own names a and b. The entry appended to that FormData afterwards must not show up, so
  // setFormValue() has to take a copy. While disabled the element sends nothing, but the value is
  // kept: removing the attribute brings back stars=5. The log is sliced from 1 to skip the entry
  // left by the upgrade.
  const ScriptCase cases[] = {
      {"window.log = []; class StarRating extends HTMLElement { static formAssociated = true; "
       "constructor() { super(); this.internals = this.attachInternals(); this.attachShadow({mode: 'closed'}).innerHTML = '<b id=anchor>*</b>'; } "
       "formAssociatedCallback(form) { log.push('form:' + (form ? form.id : null) + ':' + this.id); } "
       "formResetCallback() { log.push('reset:' + this.id); } "
       "formDisabledCallback(disabled) { log.push('disabled:' + disabled); } } "
       "customElements.define('star-rating', StarRating); "
       "class Toggle extends HTMLElement { constructor() { super(); this.internals = this.attachInternals(); } } "
       "customElements.define('x-toggle', Toggle); "
       "window.rating = document.getElementById('rating'); window.internals = rating.internals; "
       "[String(internals), internals.form.id, internals.labels.length, internals.labels[0].id, internals.labels[1].id, "
       "document.getElementById('outside').internals.form, internals.shadowRoot.firstChild.id, rating.shadowRoot, "
       "document.forms.form.elements.length, document.forms.form.elements[0] === rating, "
       "document.getElementById('by-for').control === rating, log.join(' ')].join('|')",
       "[object ElementInternals]|form|2|by-for|around||anchor||2|true|true|form:form:rating"},
      // setFormValue() reaches the form's data: a text or file under the element's name, a
      // FormData's own entries, nothing for null or while disabled.
      {"const entries = () => Array.from(new FormData(document.forms.form), ([k, v]) => k + '=' + (typeof v === 'string' ? v : v.name)).join('&'); "
       "const r = [entries()]; internals.setFormValue('4'); r.push(entries()); "
       "const data = new FormData(); data.append('a', '1'); data.append('b', new File(['x'], 'f.txt')); internals.setFormValue(data); "
       "data.append('later', 'no'); r.push(entries()); internals.setFormValue(null); r.push(entries()); "
       "internals.setFormValue('5'); rating.setAttribute('disabled', ''); r.push(entries()); rating.removeAttribute('disabled'); "
       "r.push(entries(), log.slice(1).join(' ')); r.join('|')",
       "note=n|stars=4&note=n|a=1&b=f.txt&note=n|note=n|note=n|stars=5&note=n|disabled:true disabled:false"},
      // setValidity() is the element's validity; the form's checks see it and fire invalid at it.
      {"let invalid = 0; rating.addEventListener('invalid', () => ++invalid); "
       "const r = [internals.willValidate, internals.validity.valid, internals.checkValidity()]; "
       "internals.setValidity({valueMissing: true}, 'Pick a rating.', rating.internals.shadowRoot.firstChild); "
       "r.push(internals.validity.valid, internals.validity.valueMissing, internals.validationMessage, internals.checkValidity(), "
       "document.forms.form.checkValidity(), invalid); "
       "for (const f of [() => internals.setValidity({customError: true}), () => internals.setValidity({badInput: true}, 'x', document.body), "
       "() => internals.setValidity(5)]) { try { f(); r.push('ok'); } catch (e) { r.push(e.name); } } "
       "internals.setValidity({}); r.push(internals.validity.valid, internals.validationMessage === ''); "
       "rating.setAttribute('readonly', ''); r.push(internals.willValidate); rating.removeAttribute('readonly'); "
       "document.forms.form.reset(); r.push(log.pop()); r.join()",
       "true,true,true,false,true,Pick a rating.,false,false,2,TypeError,NotFoundError,TypeError,true,true,false,reset:rating"},
      // Custom states: a set that :state() selects by.
      {"const states = internals.states; states.add('checked'); states.add('big').add('checked'); "
       "const r = [String(states), states.size, states.has('big'), [...states].join(' '), "
       "document.querySelectorAll(':state(checked)').length, rating.matches('star-rating:state(big):not(:state(small))'), "
       "document.querySelector('label :state(checked)') === rating]; "
       "states.delete('big'); r.push(rating.matches(':state(big)'), states.size); states.clear(); "
       "r.push(document.querySelectorAll(':state(checked)').length); r.join()",
       "[object CustomStateSet],2,true,checked big,1,true,true,false,1,0"},
      // Moving it to another form, or out of any, tells its class.
      {"log.length = 0; const other = document.createElement('form'); other.id = 'other'; document.body.append(other); "
       "other.append(rating); rating.remove(); document.forms.form.prepend(rating); log.join(' ')",
       "form:other:rating form:null:rating form:form:rating"},
      // Only an autonomous custom element has internals, once, and only a form-associated one the
      // form members.
      {"const r = []; const toggle = document.createElement('x-toggle'); "
       "for (const f of [() => document.getElementById('plain').attachInternals(), () => rating.attachInternals(), "
       "() => toggle.internals.form, () => toggle.internals.setFormValue('x'), "
       "() => { customElements.define('x-button', class extends HTMLButtonElement {}, {extends: 'button'}); "
       "document.createElement('button', {is: 'x-button'}).attachInternals(); }, "
       "() => { class Off extends HTMLElement { static disabledFeatures = ['internals']; } customElements.define('x-off', Off); new Off().attachInternals(); }]) "
       "{ try { f(); r.push('ok'); } catch (e) { r.push(e.name + ': ' + e.message); } } "
       "toggle.internals.states.add('on'); r.push(toggle.matches(':state(on)')); r.join('\\n')",
       "NotSupportedError: Failed to execute 'attachInternals' on 'HTMLElement': Unable to attach ElementInternals to non-custom elements.\n"
       "NotSupportedError: Failed to execute 'attachInternals' on 'HTMLElement': ElementInternals for the specified element was already attached.\n"
       "NotSupportedError: Failed to read the 'form' property from 'ElementInternals': The target element is not a form-associated custom element.\n"
       "NotSupportedError: Failed to execute 'setFormValue' on 'ElementInternals': The target element is not a form-associated custom element.\n"
       "NotSupportedError: Failed to execute 'attachInternals' on 'HTMLElement': Unable to attach ElementInternals to a customized built-in element.\n"
       "NotSupportedError: Failed to execute 'attachInternals' on 'HTMLElement': ElementInternals is disabled by disabledFeature static field.\n"
       "true"},
  };
  // The invalid count of 2 comes from one failing checkValidity() on the internals and one on the
  // form; the earlier passing check fires nothing. A flag without a message gives TypeError, and
  // an anchor outside the element gives NotFoundError. The state case must precede the moving
  // case, because it finds rating inside a label, and the later prepend() to the form takes it out
  // of there. Going straight from one form to another logs a single callback, with no null
  // between. The last case compares whole error messages, so their wording is part of what is
  // tested.
  RunCases(page, cases);
}

}  // namespace
}  // namespace engine
